// DataMatrix symbols as scanners and cameras hand them over: turned by any angle,
// at fractional module sizes (zint symbols box-resized), blurred, thresholded to
// one bit, on pages of text, and seen in perspective. Each table row draws its
// images from a fixed seed, counts the reads and checks that no image gives a
// value other than its own: a wrong value is worse than a miss.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kavrelbarcode.h"
#include "support/matrix_instance.h"
#include "support/symbol_page.h"

namespace {

struct Scanned {
    int reads = 0;     // images whose own value came out
    int wrong = 0;     // DATAMATRIX results with any other value
    std::string notes;  // the wrong values, for the failure message
};

double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * (rng() % 100001) / 100000.0; }

std::string RandomText(std::mt19937 &rng) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./ ";
    const int n = 6 + int(rng() % 30);
    std::string s;
    for (int i = 0; i < n; ++i) s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

// The symbol alone (its quiet zone of `quietModules`) at `module` pixels a module:
// drawn by zint at a whole size and box-resized to the fraction.
kbtest::Page SymbolAt(const std::string &text, double module, int quietModules) {
    kbtest::SymbolOptions o;
    o.option3 = DM_SQUARE;
    o.quietModules = quietModules;
    const int drawn = std::max(2, int(std::ceil(module)) * 2);
    const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DATAMATRIX, text, drawn, o);
    if (!sym.ok()) return kbtest::Page();
    const kbtest::Page page = kbtest::PageWithSymbol(sym);
    const double f = module / drawn;
    return kbtest::Resize(page, std::max(1, int(std::lround(page.width * f))),
                          std::max(1, int(std::lround(page.height * f))));
}

kbtest::Symbol AsSymbol(const kbtest::Page &page) {
    kbtest::Symbol s;
    s.width = page.width;
    s.height = page.height;
    s.grey = page.grey;
    return s;
}

class DataMatrixTilted : public ::testing::Test {
protected:
    void SetUp() override {
        inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        kbtest::ReadDataMatrixOnly(inst);
        // Counts that do not hang on the machine's speed (sanitised builds run
        // many times slower).
        mtSetTimeOut(inst, 0);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst); }

    void Scan(const kbtest::Page &page, bool mono, const std::string &truth, Scanned &tally) {
        kbtest::PixelBuffer buffer =
            mono ? kbtest::To1Bit(page, kbtest::RowOrder::TopDown) : kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        const int n = mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1,
                                               uint16_t(buffer.bitsPerPixel), buffer.bytes.data());
        bool read = false;
        for (int i = 1; i <= n; ++i) {
            const std::string type = mtGetBarStringType(inst, int16_t(i));
            const std::string value = mtGetBarString(inst, int16_t(i));
            if (type != "DATAMATRIX") continue;
            if (value == truth) {
                read = true;
            } else {
                ++tally.wrong;
                tally.notes += "[" + value + " for " + truth + "] ";
            }
        }
        if (read) ++tally.reads;
    }

    BarcodeInstance *inst = nullptr;
};

// One row of conditions: how many images, and the least number of them read.
struct Row {
    const char *name;
    int images;
    int atLeast;
};

TEST_F(DataMatrixTilted, OnTextPagesOffSquare) {
    // A4 at 200 dpi, one symbol of 2.5 to 4 px a module turned 5 to 40 degrees
    // either way, text all around it; half grey (lightly blurred), half 1-bit.
    const Row row = {"text pages, 5-40 degrees", 20, 9};
    std::mt19937 rng(3401);
    Scanned tally;
    for (int i = 0; i < row.images; ++i) {
        const std::string text = RandomText(rng);
        const kbtest::Page small = SymbolAt(text, Uniform(rng, 2.5, 4.0), 2);
        ASSERT_GT(small.width, 0);
        const double angle = Uniform(rng, 5, 40) * (rng() % 2 ? 1 : -1);
        kbtest::Page page = kbtest::MakePage(1654, 2339);
        const int x = 100 + int(rng() % 1200), y = 100 + int(rng() % 1900);
        kbtest::Paste(page, AsSymbol(small), x, y, angle);
        kbtest::AddTextClutter(page, uint32_t(rng()), 10);
        kbtest::BoxBlur(page, 1);
        Scan(page, i % 2 == 1, text, tally);
    }
    std::printf("%s: %d of %d\n", row.name, tally.reads, row.images);
    EXPECT_EQ(tally.wrong, 0) << tally.notes;
    EXPECT_GE(tally.reads, row.atLeast);
}

TEST_F(DataMatrixTilted, SmallModulesAndAnyAngle) {
    struct Case {
        Row row;
        double moduleLo, moduleHi;
        double angleLo, angleHi;  // degrees, either way
        bool mono;
        int blur;
    };
    static const Case kCases[] = {
        {{"1.5 px a module, grey", 8, 6}, 1.5, 1.5, 0, 5, false, 0},
        {{"1.5 px a module, 1-bit", 16, 8}, 1.5, 1.5, 0, 5, true, 0},
        {{"2 px a module, 1-bit, any angle", 16, 15}, 2.0, 2.0, 0, 180, true, 0},
    };
    for (size_t c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
        const Case &k = kCases[c];
        std::mt19937 rng(3402 + unsigned(c));
        Scanned tally;
        for (int i = 0; i < k.row.images; ++i) {
            const std::string text = RandomText(rng);
            const kbtest::Page small = SymbolAt(text, Uniform(rng, k.moduleLo, k.moduleHi), 2);
            ASSERT_GT(small.width, 0);
            const double angle = Uniform(rng, k.angleLo, k.angleHi) * (rng() % 2 ? 1 : -1);
            kbtest::Page page = kbtest::PageWithSymbol(AsSymbol(small), 20, angle);
            if (k.blur) kbtest::BoxBlur(page, k.blur);
            Scan(page, k.mono, text, tally);
        }
        std::printf("%s: %d of %d\n", k.row.name, tally.reads, k.row.images);
        EXPECT_EQ(tally.wrong, 0) << "case " << c << ": " << tally.notes;
        EXPECT_GE(tally.reads, k.row.atLeast) << "case " << c << " (" << k.row.name << ")";
    }
}

TEST_F(DataMatrixTilted, InPerspective) {
    // 2.5 px a module, turned 4 degrees, each corner of the image (symbol and a
    // quiet zone of two modules) moved by 12 % of its size in a direction of its own.
    const Row row = {"corners moved 12 %, 4 degrees, 2.5 px", 100, 97};
    std::mt19937 rng(3404);
    Scanned tally;
    for (int i = 0; i < row.images; ++i) {
        const std::string text = RandomText(rng);
        const kbtest::Page small = SymbolAt(text, 2.5, 2);
        ASSERT_GT(small.width, 0);
        const kbtest::Page turned = kbtest::PageWithSymbol(AsSymbol(small), 0, rng() % 2 ? 4.0 : -4.0);
        const kbtest::Page warped = kbtest::Perspective(turned, 0.12, rng);
        kbtest::Page page = kbtest::PageWithSymbol(AsSymbol(warped), 20);
        Scan(page, false, text, tally);
    }
    std::printf("%s: %d of %d\n", row.name, tally.reads, row.images);
    EXPECT_EQ(tally.wrong, 0) << tally.notes;
    EXPECT_GE(tally.reads, row.atLeast);
}

}  // namespace
