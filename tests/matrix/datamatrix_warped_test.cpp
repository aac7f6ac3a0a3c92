// DataMatrix symbols away from square: photographed at an angle (each corner of
// the image moved by a share of its size), at fractional module sizes, turned by
// any angle, blurred, thresholded to one bit, alone or on pages of text. Each
// table row draws its images from a fixed seed, counts the images whose own value
// came out and checks that no image gives any other value: a wrong value is worse
// than a miss.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kavrelbarcode.h"
#include "support/matrix_instance.h"
#include "support/symbol_page.h"

namespace {

double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * (rng() % 100001) / 100000.0; }

std::string RandomText(std::mt19937 &rng, int lo, int hi) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./ ";
    const int n = lo + int(rng() % unsigned(hi - lo + 1));
    std::string s;
    for (int i = 0; i < n; ++i) s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

kbtest::Symbol AsSymbol(const kbtest::Page &page) {
    kbtest::Symbol s;
    s.width = page.width;
    s.height = page.height;
    s.grey = page.grey;
    return s;
}

struct Case {
    const char *name;
    int images;
    int atLeast;               // images read, at least
    double moduleLo, moduleHi;  // pixels a module, drawn whole by zint and box-resized
    double cornersLo, cornersHi;  // share of the image's size each corner moves; 0: none
    double angleLo, angleHi;   // degrees, either way
    int textLo, textHi;        // characters of data (the symbol's size follows)
    bool mono;                 // thresholded to one bit
    int blur;                  // box blur radius (0: none)
    bool onTextPage;           // pasted on an A4 page of text at 200 dpi
};

// Texts of 6 to 36 characters make symbols of 14 x 14 to 26 x 26; of 40 to 80,
// 32 x 32 to 44 x 44 with four data regions.
const Case kCases[] = {
    {"corners moved 12 %, 4 degrees, 2.5 px, grey", 60, 57, 2.5, 2.5, 0.12, 0.12, 4, 4, 6, 36, false, 0, false},
    {"corners moved 5-12 %, any angle, 2.5-4 px, grey", 40, 40, 2.5, 4.0, 0.05, 0.12, 0, 180, 6, 36, false, 0, false},
    {"corners moved 5-12 %, any angle, 3-4 px, 1-bit", 40, 39, 3.0, 4.0, 0.05, 0.12, 0, 180, 6, 36, true, 0, false},
    {"corners moved 8 %, 4-5 px, blurred, grey", 30, 30, 4.0, 5.0, 0.08, 0.08, 0, 20, 6, 36, false, 1, false},
    {"corners moved 8 %, 3.5 px, four regions, grey", 20, 20, 3.5, 3.5, 0.08, 0.08, 0, 10, 40, 80, false, 0, false},
    {"corners moved 5-10 %, 3-4 px, text page, grey", 20, 19, 3.0, 4.0, 0.05, 0.10, 0, 30, 6, 36, false, 0, true},
    {"corners moved 5-10 %, 3-4 px, text page, 1-bit", 20, 18, 3.0, 4.0, 0.05, 0.10, 0, 30, 6, 36, true, 0, true},
    {"1.5 px, any angle, grey", 16, 6, 1.5, 1.5, 0, 0, 0, 180, 6, 36, false, 0, false},
    {"1.5 px, any angle, 1-bit", 16, 2, 1.5, 1.5, 0, 0, 0, 180, 6, 36, true, 0, false},
    {"2 px, any angle, grey", 16, 16, 2.0, 2.0, 0, 0, 0, 180, 6, 36, false, 0, false},
    {"2 px, any angle, 1-bit", 16, 16, 2.0, 2.0, 0, 0, 0, 180, 6, 36, true, 0, false},
};

class DataMatrixWarped : public ::testing::Test {
protected:
    void SetUp() override {
        inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        kbtest::ReadDataMatrixOnly(inst);
        // Counts that do not hang on the machine's speed.
        mtSetTimeOut(inst, 0);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst); }

    // 1 when the image gave its own value; wrong values are counted apart.
    int Scan(const kbtest::Page &page, bool mono, const std::string &truth, int *wrong, std::string *notes) {
        kbtest::PixelBuffer buffer =
            mono ? kbtest::To1Bit(page, kbtest::RowOrder::TopDown) : kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        const int n = mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1,
                                               uint16_t(buffer.bitsPerPixel), buffer.bytes.data());
        int read = 0;
        for (int i = 1; i <= n; ++i) {
            const std::string type = mtGetBarStringType(inst, int16_t(i));
            const std::string value = mtGetBarString(inst, int16_t(i));
            if (type != "DATAMATRIX") continue;
            if (value == truth) {
                read = 1;
            } else {
                ++*wrong;
                *notes += "[" + value + " for " + truth + "] ";
            }
        }
        return read;
    }

    BarcodeInstance *inst = nullptr;
};

kbtest::Page Draw(const Case &k, std::mt19937 &rng, std::string *text) {
    *text = RandomText(rng, k.textLo, k.textHi);
    const double module = Uniform(rng, k.moduleLo, k.moduleHi);
    kbtest::SymbolOptions o;
    o.option3 = DM_SQUARE;
    o.quietModules = 2;
    const int drawn = std::min(8, std::max(2, int(std::ceil(module)) * 2));
    const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DATAMATRIX, *text, drawn, o);
    if (!sym.ok()) return kbtest::Page();
    const kbtest::Page big = kbtest::PageWithSymbol(sym);
    const double f = module / drawn;
    kbtest::Page small = kbtest::Resize(big, std::max(1, int(std::lround(big.width * f))),
                                        std::max(1, int(std::lround(big.height * f))));
    const double angle = Uniform(rng, k.angleLo, k.angleHi) * (rng() % 2 ? 1 : -1);
    if (k.cornersHi > 0) {
        // Turned first, then seen from aside: the corners move on the turned image.
        const kbtest::Page turned = kbtest::PageWithSymbol(AsSymbol(small), 0, angle);
        small = kbtest::Perspective(turned, Uniform(rng, k.cornersLo, k.cornersHi), rng);
    }
    kbtest::Page page;
    if (k.onTextPage) {
        page = kbtest::MakePage(1654, 2339);
        const int x = 100 + int(rng() % 1200), y = 100 + int(rng() % 1900);
        kbtest::Paste(page, AsSymbol(small), x, y, 0);
        kbtest::AddTextClutter(page, uint32_t(rng()), 10);
    } else {
        page = kbtest::PageWithSymbol(AsSymbol(small), 20, k.cornersHi > 0 ? 0 : angle);
    }
    if (k.blur) kbtest::BoxBlur(page, k.blur);
    return page;
}

TEST_F(DataMatrixWarped, ReadsAwayFromSquare) {
    const bool verbose = std::getenv("KB_TEST_VERBOSE") != nullptr;
    for (size_t c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
        const Case &k = kCases[c];
        std::mt19937 rng(3450 + unsigned(c));
        int reads = 0, wrong = 0;
        std::string notes;
        for (int i = 0; i < k.images; ++i) {
            std::string text;
            const kbtest::Page page = Draw(k, rng, &text);
            ASSERT_GT(page.width, 0) << "case " << c;
            const int r = Scan(page, k.mono, text, &wrong, &notes);
            if (verbose) std::fprintf(stderr, "case %zu image %d: %s\n", c, i, r ? "read" : "missed");
            reads += r;
        }
        std::printf("%s: %d of %d\n", k.name, reads, k.images);
        EXPECT_EQ(wrong, 0) << "case " << c << ": " << notes;
        EXPECT_GE(reads, k.atLeast) << "case " << c << " (" << k.name << ")";
    }
}

}  // namespace
