// Code 128, GS1-128 and short Code 128 end to end: zint symbols on page bitmaps,
// scanned by the line driver in both directions of the horizontal pass, with
// the Code 128 readers in its dispatch table.
#include <gtest/gtest.h>
#include <zint.h>

#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/code128.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;
using kbtest::Printable;

// The text the readers give for data zint encodes: control characters and DEL
// come out as spaces.
std::string Expected(const std::string &data) {
    std::string out;
    for (unsigned char c : data) out += (c < 32 || c == 127) ? ' ' : char(c);
    return out;
}

enum class Pixels { Mono, Grey };

class Code128Pages : public kbtest::SessionTest {
protected:
    Code128Pages() : SessionTest(kbtest::kCode128Names) {}
    void Configure() override {
        o->ReadCode128 = 1;
        kbtest::SetUpHorizontalPass(s, true);
    }
    // Scans the page in a fresh scan and returns the found barcodes.
    std::vector<Found> ScanPage(const kbtest::Page &page, Pixels pixels = Pixels::Mono) {
        _qv_init_results(s);
        s->nFoundBeforePage = 0;
        kbtest::PixelBuffer buffer = pixels == Pixels::Mono ? kbtest::To1Bit(page) : kbtest::ToGrey8(page);
        QVBitmap bm = buffer.bitmap();
        // The page driver's resolution: reads of one symbol lie within MinSeparation.
        kbtest::ScanWholeBitmap(s, &bm, 300.0f, pixels == Pixels::Grey);
        return kbtest::FoundList(s);
    }
};

kbtest::Symbol Render(int symbology, const std::string &data, int px) {
    kbtest::SymbolOptions opt;
    opt.heightModules = 20;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, opt);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

TEST_F(Code128Pages, SymbolsAtOneToFivePixelsWithInkSpreadAndNoise) {
    struct Case {
        int symbology;
        std::string data;
        const char *type;
        std::string value;
    };
    const Case cases[] = {
        {BARCODE_CODE128, "Kavrel 128", "CODE128", "Kavrel 128"},
        {BARCODE_CODE128, "0123456789012345", "CODE128", "0123456789012345"},
        {BARCODE_CODE128, std::string("AB\x01\x02" "cd1234", 10), "CODE128", "AB  cd1234"},
        {BARCODE_GS1_128, "[01]09501101530003[10]LOT7[21]42", "GS1-128", "0109501101530003" "10LOT7\x01" "2142"},
    };
    struct Look {
        int px, spread, noise;
        Pixels pixels;
    };
    const Look looks[] = {
        {1, 0, 0, Pixels::Mono}, {2, 0, 0, Pixels::Mono}, {3, 0, 0, Pixels::Mono}, {4, 0, 0, Pixels::Mono},
        {5, 0, 0, Pixels::Mono}, {3, 1, 0, Pixels::Mono}, {3, -1, 0, Pixels::Mono}, {5, 1, 0, Pixels::Mono},
        {5, -1, 0, Pixels::Mono}, {2, 0, 60, Pixels::Grey}, {4, 0, 90, Pixels::Grey}, {4, 1, 60, Pixels::Grey},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        for (size_t l = 0; l < sizeof looks / sizeof looks[0]; ++l) {
            const Case &c = cases[i];
            const Look &look = looks[l];
            SCOPED_TRACE("case " + std::to_string(i) + " look " + std::to_string(l));
            kbtest::Page page = kbtest::PageWithSymbol(Render(c.symbology, c.data, look.px), 20);
            kbtest::SpreadInk(page, look.spread, true);
            if (look.noise) kbtest::AddNoise(page, look.noise, uint32_t(1000 + 17 * i + l));
            const std::vector<Found> found = ScanPage(page, look.pixels);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].type, c.type);
            EXPECT_EQ(Printable(found[0].value), Printable(c.value));
            EXPECT_EQ(found[0].direction, 1);
        }
}

TEST_F(Code128Pages, ReversedSymbolIsReadRightToLeft) {
    for (int px : {1, 3}) {
        SCOPED_TRACE(px);
        kbtest::Page page = kbtest::PageWithSymbol(Render(BARCODE_CODE128, "Upside down", px), 20, 180);
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Upside down");
        EXPECT_EQ(found[0].direction, 4);
        // Without the reversed direction it is not read at all.
        s->bBackwardPass = 0;
        EXPECT_TRUE(ScanPage(page).empty());
        s->bBackwardPass = 1;
    }
}

TEST_F(Code128Pages, TiltedSymbolIsFollowedAcrossRows) {
    // A low, wide symbol turned so far that no scan line crosses it whole: the
    // reading goes on on the rows the bars have moved to.
    kbtest::SymbolOptions opt;
    opt.heightModules = 8;
    const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE128, "Tilted Code 128 symbol", 2, opt);
    ASSERT_TRUE(sym.ok());
    s->DeskewMode = 1;
    for (double angle : {4.0, -4.0}) {
        SCOPED_TRACE(angle);
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20, angle);
        const std::vector<Found> found = ScanPage(page, Pixels::Grey);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Tilted Code 128 symbol");
        EXPECT_EQ(s->ppFound[0]->resultFlags & QV_FLAG_RESYNC, QV_FLAG_RESYNC);
    }
}

TEST_F(Code128Pages, SeededRandomValuesReadExactly) {
    // Values that zint encodes in all three sets, with SHIFT and code changes:
    // digit runs, printable ASCII, control characters.
    std::mt19937 gen(128);
    auto pick = [&](int lo, int hi) { return lo + int(gen() % uint32_t(hi - lo + 1)); };
    int checked = 0;
    for (int n = 0; n < 100; ++n) {
        std::string data;
        const int pieces = pick(1, 4);
        for (int p = 0; p < pieces; ++p) {
            const int kind = pick(0, 2);
            const int length = pick(1, 8);
            for (int k = 0; k < length; ++k) {
                if (kind == 0)
                    data += char('0' + pick(0, 9));
                else if (kind == 1)
                    data += char(pick(32, 126));
                else
                    data += char(pick(0, 31));
            }
        }
        const int px = 1 + n % 3;
        SCOPED_TRACE("value " + std::to_string(n) + " <" + Printable(data) + "> at " + std::to_string(px));
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(BARCODE_CODE128, data, px), 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].type, "CODE128");
        EXPECT_EQ(Printable(found[0].value), Printable(Expected(data)));
        ++checked;
    }
    EXPECT_EQ(checked, 100);
}

TEST_F(Code128Pages, WrongCheckCharacterAndTruncatedSymbolsAreNotRead) {
    const std::string data = "Not this one";
    const int px = 3;
    const kbtest::Symbol good = Render(BARCODE_CODE128, data, px);
    ASSERT_EQ(ScanPage(kbtest::PageWithSymbol(good, 20)).size(), 1u);  // the symbol itself reads

    // The check character (the 11 modules before the 13 of the stop) redrawn as
    // other values.
    const int checkModule = good.modulesWide - 13 - 11;
    for (int v : {0, 17, 42, 63, 101}) {
        SCOPED_TRACE("check value " + std::to_string(v));
        kbtest::Symbol bad = good;
        const uint8_t *w = _code128_widths(v);
        int module = checkModule;
        for (int e = 0; e < 6; ++e)
            for (int m = 0; m < w[e]; ++m, ++module)
                for (int y = bad.marginPx; y < bad.height - bad.marginPx; ++y)
                    for (int x = 0; x < px; ++x)
                        bad.grey[size_t(y) * bad.width + bad.marginPx + module * px + x] = (e & 1) ? 255 : 0;
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(bad, 20));
        EXPECT_TRUE(found.empty()) << found.front().value;
    }

    // Cut off at the right: in the stop, just before it, in the middle of the data.
    for (int keep : {good.modulesWide - 5, good.modulesWide - 13, good.modulesWide / 2}) {
        SCOPED_TRACE("modules kept " + std::to_string(keep));
        kbtest::Page page = kbtest::PageWithSymbol(good, 20);
        kbtest::FillRect(page, 20 + good.marginPx + keep * px, 0, page.width, page.height, 255);
        const std::vector<Found> found = ScanPage(page);
        EXPECT_TRUE(found.empty()) << found.front().value;
    }
}

TEST_F(Code128Pages, ShortCode128BetweenQuietZones) {
    // Two set C characters (one value and its check) and a single 2-module bar,
    // drawn from the patterns at 3 pixels per module in front of a margin.
    o->ReadShortCode128 = 1;
    o->ReadCode128 = 0;
    const int px = 3, height = 60;
    struct Case {
        int value;
        const char *text;
    };
    const Case cases[] = {{42, "42"}, {7, "07"}, {99, "99"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> modules;
        for (int v : {c.value, c.value}) {  // one value is its own check
            const uint8_t *w = _code128_widths(v);
            modules.insert(modules.end(), w, w + 6);
        }
        modules.push_back(2);
        int width = 0;
        for (int m : modules) width += m * px;
        kbtest::Page page = kbtest::MakePage(width + 120, height);
        int x = 60;
        for (size_t k = 0; k < modules.size(); ++k) {
            if (!(k & 1)) kbtest::FillRect(page, x, 10, x + modules[k] * px, height - 10, 0);
            x += modules[k] * px;
        }
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].type, "SHORTCODE128");
        EXPECT_EQ(found[0].value, c.text);
    }
}

}  // namespace
