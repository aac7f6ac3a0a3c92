// Codabar end to end: zint symbols on page bitmaps, scanned by the line driver
// with the library's own reader table and the default readers on, and in TIFF
// files through the public interface.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/linear_pages.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

using kbtest::Found;
using kbtest::Pixels;

// What zint prints: start, data (with the check character when asked), stop.
std::string ZintText(const std::string &data, int option2) {
    zint_symbol *sym = ZBarcode_Create();
    sym->symbology = BARCODE_CODABAR;
    sym->option_2 = option2;
    std::string out;
    // An encode result of 5 or more is an error in zint and leaves the string empty; lower results
    // are success or a warning. The text is copied before ZBarcode_Delete frees the symbol that
    // holds it.
    if (ZBarcode_Encode(sym, reinterpret_cast<const unsigned char *>(data.data()), int(data.size())) < 5)
        out = reinterpret_cast<const char *>(sym->text);
    ZBarcode_Delete(sym);
    return out;
}

// The value with ShowCodabarStartStop 1: the start in lower case, the stop
// from the stop entries (A, B, C, D read as t, n, *, e).
std::string AsRead(const std::string &printed) {
    std::string v = printed;
    // Only the two ends change: A12345B becomes a12345n, as B is index 1 of the stop entries. The
    // text must not be empty and must begin and end with one of A to D, or the index leaves the
    // table.
    v.front() = char(v.front() - 'A' + 'a');
    v.back() = "tn*e"[v.back() - 'A'];
    return v;
}

kbtest::Symbol Render(const std::string &data, int px, int option2 = 0) {
    kbtest::SymbolOptions so;
    so.option2 = option2;
    so.heightModules = 30;
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODABAR, data, px, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

class CodabarPages : public kbtest::OrientedPagesTest {
protected:
    void Configure() override { o->TimeOut = 0; }
};

TEST_F(CodabarPages, SeededRandomValuesReadExactlyWithAndWithoutCheckCharacter) {
    // The fixed seed gives the same sixty values in each run. The draws use gen() % n and no
    // standard distribution, whose results may differ between libraries.
    std::mt19937 gen(2026);
    const char *set = "0123456789-$:/.+";
    for (int n = 0; n < 60; ++n) {
        std::string data(1, "ABCD"[gen() % 4]);
        const int length = 5 + int(gen() % 12);
        for (int k = 0; k < length; ++k) data += set[gen() % 16];
        data += "ABCD"[gen() % 4];
        // zint's modulo-16 character (2: shown in its text), read as data.
        const int check = n % 3 == 2 ? 2 : 0;
        // The size repeats every 5 values and the check character every 3, so fifteen values in a
        // row pair each size with and without the check character.
        const int px = 1 + n % 5;
        const std::string printed = ZintText(data, check);
        SCOPED_TRACE("value " + std::to_string(n) + " <" + printed + "> at " + std::to_string(px));
        // AsRead takes the first and the last character, so an empty text has to end the test
        // here.
        ASSERT_FALSE(printed.empty());
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(data, px, check), 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].type, "CODABAR");
        EXPECT_EQ(found[0].value, AsRead(printed));
    }
}

TEST_F(CodabarPages, StartAndStopAsShowCodabarStartStopAsks) {
    struct Case {
        int show;
        std::string value;
    };
    // For the printed A12345B, 0 drops both ends, 1 gives the lower-case start and the stop entry
    // n, 2 the same in upper case, 3 the letters as printed; 7 reads like 1. One page serves all
    // five, so only the option can change the value.
    const Case cases[] = {{0, "12345"}, {1, "a12345n"}, {2, "A12345N"}, {3, "A12345B"}, {7, "a12345n"}};
    const kbtest::Page page = kbtest::PageWithSymbol(Render("A12345B", 3), 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.show);
        o->ShowCodabarStartStop = u16(c.show);
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, c.value);
    }
    // The stop pattern of C reads as '*' and with 3 as C again.
    o->ShowCodabarStartStop = 1;
    std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render("D98765C", 3), 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "d98765*");
    o->ShowCodabarStartStop = 3;
    found = ScanPage(kbtest::PageWithSymbol(Render("D98765C", 3), 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "D98765C");
}

TEST_F(CodabarPages, ShortSymbolsNeedMoreThanMinLengthPlusTwoCharacters) {
    struct Case {
        int minLength;
        std::string data;
        bool read;
    };
    // The count includes start and stop and must be above MinLength + 2: A12345B has 7 and passes
    // 4 + 2, A1234B has exactly 6 and fails. A12B goes from unread to read as MinLength drops from
    // 2 to 1.
    const Case cases[] = {
        {4, "A12345B", true}, {4, "A1234B", false}, {2, "A123B", true}, {2, "A12B", false}, {1, "A12B", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.minLength) + " " + c.data);
        o->MinLength = u16(c.minLength);
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(c.data, 3), 20));
        EXPECT_EQ(found.size(), c.read ? 1u : 0u);
    }
}

TEST_F(CodabarPages, FractionalModulesRotationsNoiseAndTruncation) {
    using Look = kbtest::PageLook;
    const Look looks[] = {
        {2, 1.3, 0, 0, Pixels::Grey},  {2, 1.6, 0, 20, Pixels::Grey}, {4, 0.7, 0, 0, Pixels::Grey},
        {2, 1.0, 90, 0, Pixels::Mono}, {3, 1.0, 180, 0, Pixels::Mono}, {2, 1.0, 270, 0, Pixels::Mono},
        {3, 1.0, 0, 80, Pixels::Grey}, {3, 1.0, 2.5, 0, Pixels::Grey},
    };
    for (size_t l = 0; l < sizeof looks / sizeof looks[0]; ++l) {
        const Look &look = looks[l];
        SCOPED_TRACE("look " + std::to_string(l));
        const kbtest::Page page = kbtest::LookPage(Render("C40156$-31D", look.px), look, uint32_t(300 + l));
        const std::vector<Found> found = ScanPage(page, look.pixels, kbtest::LookOrientation(look));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "c40156$-31e");
    }
    const kbtest::Symbol sym = Render("A0123456789B", 3);
    // The last 3 modules, the last 12 or about the right half are missing. What is left must give
    // no value at all, not a shorter one.
    for (int keep : {sym.modulesWide - 3, sym.modulesWide - 12, sym.modulesWide / 2}) {
        SCOPED_TRACE("modules kept " + std::to_string(keep));
        const std::vector<Found> found = ScanPage(kbtest::CutSymbolPage(sym, keep));
        EXPECT_TRUE(found.empty()) << found.front().value;
    }
}

TEST(CodabarFiles, Group4AndGreyTiffAtEveryRightAngle) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("codabar.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetShowCodabarStartStop(instance, 0);
    for (int angle : {0, 90, 180, 270})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::to_string(angle) + (grey ? " grey" : " g4"));
            kbtest::Page page = kbtest::PageWithSymbol(Render("B31-41$59:26/53.58+97D", 2), 60, angle);
            kbtest::AddNoise(page, 10, 3u);
            ASSERT_EQ(kbtest::ScanAsTiff(instance, path, page, grey), 1);
            EXPECT_STREQ(mtGetBarStringType(instance, 1), "CODABAR");
            EXPECT_STREQ(mtGetBarString(instance, 1), "31-41$59:26/53.58+97");
        }
    mtDestroyBarcodeInstance(instance);
}

}  // namespace

namespace {

TEST_F(CodabarPages, TiltedLowSymbolIsFollowedAcrossRows) {
    // The run with 0 must find nothing: it proves that the symbol cannot be read along a single
    // row, so the success with 1 is due to following the bars.
    for (int skewed : {1, 0}) {
        SCOPED_TRACE(skewed);
        kbtest::SymbolOptions so;
        so.heightModules = 12;
        kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODABAR, "A0123456789-$:/.+0123B", 2, so);
        ASSERT_TRUE(sym.ok());
        const std::vector<Found> found = ScanTiltedSymbol(sym, skewed);
        if (!skewed) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "a0123456789-$:/.+0123n");
        EXPECT_EQ(s->ppFound[0]->resultFlags & QV_FLAG_RESYNC, QV_FLAG_RESYNC);
    }
}

}  // namespace

namespace {

// The page's columns [left, right): a symbol cut by the page's edge.
kbtest::Page Columns(const kbtest::Page &page, int left, int right) {
    kbtest::Page out = kbtest::MakePage(right - left, page.height);
    for (int y = 0; y < page.height; ++y)
        for (int x = left; x < right; ++x) out.at(x - left, y) = page.at(x, y);
    return out;
}

// Drawn at 2 pixels a module, box-filtered down to `module` pixels, with a
// white border of 25 pixels, turned by angle.
kbtest::Page FractionalPage(const std::string &data, double module, double angle = 0) {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODABAR, data, 2, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    const kbtest::Page drawn = kbtest::PageWithSymbol(sym, 0, angle);
    const kbtest::Page small = kbtest::Resize(drawn, int(drawn.width * module / 2 + 0.5), int(drawn.height * module / 2 + 0.5));
    kbtest::Page page = kbtest::MakePage(small.width + 50, small.height + 50);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) page.at(x + 25, y + 25) = small.at(x, y);
    return page;
}

TEST_F(CodabarPages, FractionalModulesGiveNoWrongValue) {
    // Codabar has no check character: a character taken for another is a
    // wrong value. Thin bars beside wide narrow spaces turned ':', '/', '.'
    // and '+' into digits, and digits into each other, at 1.3 to 1.7 pixels
    // a module.
    const char *const data[] = {"C/.$::.:3$:.C", "D+0+68$162+2D", "A12+34/56:78.90B"};
    for (const char *d : data) {
        int read = 0;
        for (int step = 0; step <= 30; ++step) {
            const double module = 1.0 + 0.05 * step;
            SCOPED_TRACE(std::string(d) + " at " + std::to_string(module));
            const std::vector<Found> found = ScanPage(FractionalPage(d, module), Pixels::Grey);
            for (const Found &f : found) EXPECT_EQ(f.value, AsRead(d));
            if (!found.empty()) ++read;
            // From 2.25 pixels a module on no element is in doubt.
            if (module >= 2.25) {
                EXPECT_EQ(found.size(), 1u);
            }
        }
        EXPECT_GE(read, 16) << d;
    }
}

TEST_F(CodabarPages, CutAndTiltedSymbolsGiveNoShorterValue) {
    // A symbol cut by the page's edge, or crossed at a slant, ends in
    // characters followed by white; the last of them is no stop, and its
    // start-like neighbours give no shorter value.
    const std::string data = "D43537/0-26$C";
    for (double angle : {0.0, 12.0, -12.0, 24.0})
        for (double module : {1.8, 2.4, 3.0}) {
            const kbtest::Page page = FractionalPage(data, module, angle);
            for (int cut = 30; cut <= 80; cut += 10) {
                SCOPED_TRACE("angle " + std::to_string(angle) + " module " + std::to_string(module) + " cut at " +
                             std::to_string(cut) + "%");
                const int at = page.width * cut / 100;
                for (const kbtest::Page &part : {Columns(page, 0, at), Columns(page, at, page.width)})
                    for (const Found &f : ScanPage(part, Pixels::Grey))
                        EXPECT_EQ(f.value, AsRead(data));
            }
        }
}

}  // namespace
