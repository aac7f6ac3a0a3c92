// PDF417 turned by 5 to 40 degrees off a right angle, on a page of text, as a
// scanned document shows it. The page's skew estimate follows the text, so the
// page is read at 0 degrees and the symbol's rows cross the scan lines: a
// straight line meets two rows within one character. Each set is drawn from a
// seed of its own, read grey and 1-bit through the page driver, and must read
// at least its count and give no value that is not its symbol's.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Printable;

// The values the page driver reads with PDF417 on (and the defaults).
std::vector<std::string> ReadPage(const kbtest::Page &page, bool grey) {
    BarcodeState *s = _qv_create_session();
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    s->pOptions->ReadPDF417 = 1;
    s->pOptions->TimeOut = 0;
    s->MaxThreads = 1;
    kbtest::PixelBuffer buffer = grey ? kbtest::ToGrey8(page) : kbtest::To1Bit(page);
    QVBitmap bm = buffer.bitmap();
    char **values = nullptr, **types = nullptr;
    QVReadBarCodeFromBitmap(s, &bm, 300.0f, &values, &types, 0);
    std::vector<std::string> out;
    for (int i = 0; i < s->nFound.load(); ++i) {
        const BarcodeResult *r = s->ppFound[i];
        if (r->pszType && std::string(r->pszType) == "PDF417") out.push_back(r->pszValue ? r->pszValue : "");
    }
    _qv_free_session(s);
    return out;
}

double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * double(rng() % 10001) / 10000.0; }

struct Set {
    const char *name;
    double tiltLo, tiltHi;      // degrees off the right angle, either way
    double moduleLo, moduleHi;  // pixels a module after the box filter
    bool upsideDown;            // 180 degrees and the tilt, else any right angle
    int rightAngle;             // unless upside down: this right angle, or -1 for any
    int count;                  // images, each read grey and 1-bit
    int atLeast;                // reads of the 2 x count
};

// A symbol of random printable text, turned and pasted on a page of text.
kbtest::Page Draw(const Set &set, std::mt19937 &rng, std::string &truth, double &angle) {
    kbtest::Symbol sym;
    double module = 0;
    while (!sym.ok()) {
        kbtest::SymbolOptions so;
        so.quietModules = 2;
        so.option2 = 2 + int(rng() % 4);
        truth.clear();
        for (int i = 0, n = 10 + int(rng() % 40); i < n; ++i) truth += char(32 + rng() % 95);
        module = Uniform(rng, set.moduleLo, set.moduleHi);
        // zint draws whole pixels a module; the box filter makes the fraction.
        sym = kbtest::RenderSymbol(BARCODE_PDF417, truth, int(std::ceil(module)), so);
    }
    kbtest::Page small = kbtest::PageWithSymbol(sym);
    const double f = module / std::ceil(module);
    small = kbtest::Resize(small, int(std::lround(small.width * f)), int(std::lround(small.height * f)));
    kbtest::Symbol turned;
    turned.width = small.width;
    turned.height = small.height;
    turned.grey = small.grey;
    const double off = Uniform(rng, set.tiltLo, set.tiltHi) * (rng() % 2 ? 1 : -1);
    angle = (set.upsideDown ? 180 : set.rightAngle >= 0 ? set.rightAngle : 90 * int(rng() % 4)) + off;
    kbtest::Page page = kbtest::MakePage(1400, 1100);
    EXPECT_TRUE(kbtest::PasteAtRandom(page, turned, angle, rng));
    kbtest::AddTextClutter(page, rng());
    kbtest::AddNoise(page, 8, rng());
    return page;
}

TEST(Pdf417TextPages, TurnedSymbolsAmongTextReadTheirCountAndNoOtherValue) {
    // Counts before a symbol found on a straight line was read again along
    // its rows: 2, 0 and 0.
    const Set sets[] = {
        {"turned 8-25 degrees, 2.5-4.5 px", 8, 25, 2.5, 4.5, false, -1, 12, 15},
        {"turned 25-40 degrees, 3-4.5 px", 25, 40, 3.0, 4.5, false, -1, 12, 12},
        {"upside down, turned 10-29 degrees, 2.5-4.5 px", 10, 29, 2.5, 4.5, true, -1, 10, 18},
        {"a quarter turn back, turned 20-33 degrees, 2.8-4.2 px", 20, 33, 2.8, 4.2, false, 270, 12, 17},
    };
    for (size_t k = 0; k < sizeof sets / sizeof sets[0]; ++k) {
        const Set &set = sets[k];
        std::mt19937 rng(unsigned(104729 * (k + 1)));
        int read = 0;
        for (int i = 0; i < set.count; ++i) {
            std::string truth;
            double angle = 0;
            const kbtest::Page page = Draw(set, rng, truth, angle);
            for (bool grey : {true, false}) {
                bool hit = false;
                for (const std::string &v : ReadPage(page, grey)) {
                    EXPECT_EQ(Printable(v), Printable(truth))
                        << set.name << ", image " << i << " at " << angle << (grey ? " grey" : " 1-bit");
                    hit = hit || v == truth;
                }
                read += hit;
            }
        }
        std::printf("%s: %d of %d\n", set.name, read, 2 * set.count);
        EXPECT_GE(read, set.atLeast) << set.name << " (set " << k << ")";
    }
}

}  // namespace
