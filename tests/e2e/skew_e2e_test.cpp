// Tilted symbols end to end: zint Code 39 and Code 128 symbols pasted at an
// angle onto a page, read through the page driver with the skew estimate and
// the rotated scans, their rectangles mapped back onto the page.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// Code 39 and Code 128 symbols are drawn at known angles, read with QVReadBarCodeFromBitmap, and
// checked by their text and, in the table test, by where the reported rectangle lies. The two name
// lists are joined into a new vector that the fixture hands to SessionTest, while Configure turns
// on the two symbologies. A read takes a bitmap obtained from a pixel buffer, and that buffer
// stays in scope until the results have been checked.
std::vector<std::string> Names() {
    std::vector<std::string> names = kbtest::kCode39Names;
    names.insert(names.end(), kbtest::kCode128Names.begin(), kbtest::kCode128Names.end());
    return names;
}

class TiltedSymbols : public kbtest::SessionTest {
protected:
    // Names is a free function, so it can be called here before the base class has been
    // constructed.
    TiltedSymbols() : SessionTest(Names()) {}
    void Configure() override {
        o->TimeOut = 0;
        o->ReadCode39 = 1;
        o->ReadCode128 = 1;
    }
    // The read call fills these two in. Only entries below its return value may be used, so the
    // count is checked before any indexing.
    char **values = nullptr;
    char **types = nullptr;
};

TEST_F(TiltedSymbols, ReadAndMappedBackOntoThePage) {
    struct Case {
        int symbology;
        const char *data;
        double angle;
        double scale;  // module size after resizing
        bool grey;
    } cases[] = {
        {BARCODE_CODE39, "TILT03", 3, 2, false},    {BARCODE_CODE39, "TILT10", 10, 2, false},
        {BARCODE_CODE39, "TILT17", 17, 2.6, false}, {BARCODE_CODE39, "TILT30", 30, 2, true},
        {BARCODE_CODE39, "TILT45", 45, 2.6, false}, {BARCODE_CODE128, "Tilt 128", 17, 2, true},
        {BARCODE_CODE128, "Tilt -30", -30, 2.6, false}, {BARCODE_CODE39, "TILT-10", -10, 2, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " " << c.data << " at " << c.angle);
        kbtest::SymbolOptions opt;
        opt.heightModules = 30;
        kbtest::Symbol sym = kbtest::RenderSymbol(c.symbology, c.data, 2, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page = kbtest::MakePage(360, 320);
        // Symbols are drawn at 2 pixels a module, so the factor is scale / 2. A scale of 2 keeps
        // the 360 by 320 page as it is, and 2.6 makes it 468 by 416.
        kbtest::Paste(page, sym, 20, 20, c.angle);
        // Fractional module sizes, as a scan at another resolution gives them.
        page = kbtest::Resize(page, int(page.width * c.scale / 2), int(page.height * c.scale / 2));
        // Taken after the resize, because the reader reports rectangles in pixels of the resized
        // page.
        const kbtest::PlacedSymbol placed = page.symbols[0];
        kbtest::PixelBuffer buffer = c.grey ? kbtest::ToGrey8(page) : kbtest::To1Bit(page);
        QVBitmap bm = buffer.bitmap();
        const int n = QVReadBarCodeFromBitmap(s, &bm, 200.0f, &values, &types, 0);
        EXPECT_EQ(n, 1);
        if (n != 1) continue;
        EXPECT_STREQ(values[0], c.data);
        int32_t l, t, r, b;
        EXPECT_EQ(_qv_get_result_rect(s, 0, &l, &t, &r, &b), 1);
        // The rectangle lies on the symbol as it sits on the page.
        const int slack = 12;
        EXPECT_GE(l, placed.left - slack);
        EXPECT_LE(r, placed.right + slack);
        EXPECT_GE(t, placed.top - slack);
        EXPECT_LE(b, placed.bottom + slack);
        const int cx = (l + r) / 2, cy = (t + b) / 2;
        const int px = (placed.left + placed.right) / 2, py = (placed.top + placed.bottom) / 2;
        // The edge checks above limit how far the rectangle may reach outside the symbol; this one
        // keeps it centred. For a symbol from 100 to 300, left must be at least 88, right at most
        // 312, and the centre between 150 and 250.
        EXPECT_NEAR(cx, px, placed.width() / 4);
        EXPECT_NEAR(cy, py, placed.height() / 4);
    }
}

TEST_F(TiltedSymbols, TwoSymbolsAtDifferentAnglesWithMultipleRead) {
    // Both symbols are wanted from one page, so the scan must go on after the first.
    o->MultipleRead = 1;
    s->DeskewMode = 4;
    kbtest::SymbolOptions opt;
    opt.heightModules = 30;
    kbtest::Page page = kbtest::MakePage(700, 420);
    kbtest::Symbol a = kbtest::RenderSymbol(BARCODE_CODE39, "LEFT30", 2, opt);
    kbtest::Symbol b = kbtest::RenderSymbol(BARCODE_CODE39, "RIGHT0", 2, opt);
    ASSERT_TRUE(a.ok() && b.ok());
    kbtest::Paste(page, a, 10, 30, 30);
    kbtest::Paste(page, b, 380, 150, 0);
    kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
    QVBitmap bm = buffer.bitmap();
    const int n = QVReadBarCodeFromBitmap(s, &bm, 200.0f, &values, &types, 0);
    // Has to stop the test on a wrong count, since the range below takes two entries from values.
    ASSERT_EQ(n, 2);
    std::vector<std::string> got(values, values + 2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"LEFT30", "RIGHT0"}));
}

}  // namespace
