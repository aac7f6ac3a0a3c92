// PDF417 and MicroPDF417 seen at an angle, as photographs show them: corners
// moved by 5 to 12 % of the size, module widths that change along a row and
// down a column, rows that are not parallel, fractional module sizes, blur,
// small tilts, text around, grey and 1-bit pages. Each set is drawn from a seed
// of its own and read through the page driver; it must read at least its count
// and give no value that is not its symbol's. The start test's pieces that a
// symbol seen at an angle needs are checked on runs.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "matrix/pdf417.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Printable;

struct Read {
    std::string value, type;
};

// The page through the page driver on one thread, PDF417 and MicroPDF417 on.
std::vector<Read> ReadPage(const kbtest::Page &page, bool grey) {
    BarcodeState *s = _qv_create_session();
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    s->pOptions->ReadPDF417 = 1;
    s->pOptions->ReadMicroPDF417 = 1;
    s->MaxThreads = 1;
    kbtest::PixelBuffer buffer = grey ? kbtest::ToGrey8(page) : kbtest::To1Bit(page);
    QVBitmap bm = buffer.bitmap();
    char **values = nullptr, **types = nullptr;
    QVReadBarCodeFromBitmap(s, &bm, 300.0f, &values, &types, 0);
    std::vector<Read> out;
    for (int i = 0; i < s->nFound.load(); ++i) {
        const BarcodeResult *r = s->ppFound[i];
        out.push_back({r->pszValue ? r->pszValue : "", r->pszType ? r->pszType : ""});
    }
    _qv_free_session(s);
    return out;
}

std::string RandomText(std::mt19937 &rng, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += char(32 + rng() % 95);
    return t;
}

double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * double(rng() % 10001) / 10000.0; }

kbtest::Page AddBorder(const kbtest::Page &in, int b) {
    kbtest::Page out = kbtest::MakePage(in.width + 2 * b, in.height + 2 * b);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.at(x + b, y + b) = in.at(x, y);
    return out;
}

struct Set {
    const char *name;
    int symbology;
    int maxDataColumns;       // zint's option2 from 1 (MicroPDF417) or 2 up to this
    int minText, maxText;     // characters of printable ASCII
    double moduleLo, moduleHi;  // pixels a module after the box filter
    double shareLo, shareHi;  // each corner moved by this share of the width and height
    double tilt;              // degrees, either way, before the corners move
    int blur;                 // box blur radius (3 passes), 0 none
    bool textAround;          // pasted on a page of text
    int count;                // images
    int atLeast;              // of them read, grey and 1-bit together
};

// One image of a set: the symbol, its value, the page.
kbtest::Page Draw(const Set &set, std::mt19937 &rng, std::string &truth) {
    kbtest::Symbol sym;
    while (!sym.ok()) {
        kbtest::SymbolOptions so;
        so.quietModules = 2;
        so.option2 = set.symbology == BARCODE_MICROPDF417 ? 1 + int(rng() % unsigned(set.maxDataColumns))
                                                          : 2 + int(rng() % unsigned(set.maxDataColumns - 1));
        truth = RandomText(rng, set.minText + int(rng() % unsigned(set.maxText - set.minText + 1)));
        sym = kbtest::RenderSymbol(set.symbology, truth, 4, so);
    }
    const double module = Uniform(rng, set.moduleLo, set.moduleHi);
    kbtest::Page page = kbtest::PageWithSymbol(sym, 0, set.tilt == 0 ? 0 : Uniform(rng, -set.tilt, set.tilt));
    page = kbtest::Resize(page, int(std::lround(page.width * module / 4)), int(std::lround(page.height * module / 4)));
    page = kbtest::Perspective(page, Uniform(rng, set.shareLo, set.shareHi), rng);
    if (set.blur) kbtest::BoxBlur(page, set.blur);
    if (!set.textAround) return AddBorder(page, 20 + int(rng() % 11));
    kbtest::Page text = kbtest::MakePage(page.width + 260, page.height + 200);
    const kbtest::Symbol warped = [&] {
        kbtest::Symbol w;
        w.width = page.width;
        w.height = page.height;
        w.grey = page.grey;
        return w;
    }();
    kbtest::Paste(text, warped, 130, 100);
    kbtest::AddTextClutter(text, rng(), 12);
    return text;
}

TEST(Pdf417Perspective, SymbolsSeenAtAnAngleReadTheirCountAndNoOtherValue) {
    // Counts before the column walks followed each column's own width and
    // drift, the stop patterns were measured at their own scale and rows were
    // taken from neighbouring columns: 57, 39, 47, 10, 15, 18 and 43.
    const Set sets[] = {
        {"PDF417, corners 10 %, 2 px", BARCODE_PDF417, 7, 10, 60, 2.0, 2.0, 0.10, 0.10, 0, 0, false, 60, 94},
        {"PDF417, wide, corners 10 %, 2 px", BARCODE_PDF417, 10, 60, 200, 2.0, 2.0, 0.10, 0.10, 0, 0, false, 40, 56},
        {"PDF417, corners 5-12 %, 2-3 px", BARCODE_PDF417, 6, 8, 40, 2.0, 3.0, 0.05, 0.12, 0, 0, false, 50, 88},
        {"MicroPDF417, corners 5-12 %, 2-3 px", BARCODE_MICROPDF417, 4, 8, 40, 2.0, 3.0, 0.05, 0.12, 0, 0, false, 50, 79},
        {"PDF417, corners 8 %, 3 deg, blurred, 2.5 px", BARCODE_PDF417, 6, 10, 60, 2.5, 2.5, 0.08, 0.08, 3, 1, false, 40, 31},
        {"MicroPDF417, corners 8 %, 3 deg, blurred, 2.5-3 px", BARCODE_MICROPDF417, 4, 8, 30, 2.5, 3.0, 0.08, 0.08, 3, 1, false, 40, 40},
        {"PDF417 on text, corners 5-12 %, 2.2-3 px", BARCODE_PDF417, 6, 10, 60, 2.2, 3.0, 0.05, 0.12, 0, 0, true, 40, 65},
    };
    for (size_t k = 0; k < sizeof sets / sizeof sets[0]; ++k) {
        const Set &set = sets[k];
        std::mt19937 rng(unsigned(7919 * (k + 1)));
        int read = 0;
        for (int i = 0; i < set.count; ++i) {
            std::string truth;
            const kbtest::Page page = Draw(set, rng, truth);
            for (bool grey : {true, false}) {
                bool hit = false;
                for (const Read &r : ReadPage(page, grey)) {
                    EXPECT_EQ(Printable(r.value), Printable(truth)) << set.name << ", image " << i << (grey ? " grey" : " 1-bit");
                    hit = hit || r.value == truth;
                }
                read += hit;
            }
        }
        std::printf("%s: %d of %d\n", set.name, read, 2 * set.count);
        EXPECT_GE(read, set.atLeast) << set.name << " (set " << k << ")";
    }
}

TEST(Pdf417Perspective, TiltedSymbolsStillReadAtEveryAngle) {
    // Scanned documents turn a symbol by any angle: every one of these must
    // read. Upside down and tilted by a few degrees more (165 to 209) they did
    // not, until a symbol found on a straight line was read again along its
    // rows.
    std::mt19937 rng(4242);
    int read = 0, images = 0;
    for (int angle = 0; angle < 360; angle += 15) {
        kbtest::SymbolOptions so;
        so.quietModules = 2;
        so.option2 = 1 + int(rng() % 5);
        const std::string truth = RandomText(rng, 10 + int(rng() % 40));
        const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_PDF417, truth, 3, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        const kbtest::Page page = kbtest::PageWithSymbol(sym, 20, angle + Uniform(rng, 0, 14));
        for (bool grey : {true, false}) {
            ++images;
            bool hit = false;
            for (const Read &r : ReadPage(page, grey)) {
                EXPECT_EQ(Printable(r.value), Printable(truth)) << "angle " << angle;
                hit = hit || r.value == truth;
            }
            read += hit;
            EXPECT_TRUE(hit) << "angle " << angle << (grey ? " grey" : " 1-bit");
        }
    }
    EXPECT_EQ(read, images);
}

class Pdf417AngleParts : public kbtest::SessionTest {
protected:
    void Configure() override { kbtest::SetUpHorizontalPass(s, false); }
};

// Runs of one line from module widths, each scaled by the module width the
// position along the line gives (from `left` to `right` pixels a module).
std::vector<uint16_t> Stretched(const std::vector<int> &modules, double left, double right) {
    int total = 0;
    for (int m : modules) total += m;
    std::vector<uint16_t> runs;
    double at = 0, px = 0;
    double edge = 0;
    for (int m : modules) {
        at += m;
        const double f = at / total;
        // The position of each edge: the integral of a module width that
        // changes linearly along the row.
        px = left * at + (right - left) * f * at / 2;
        runs.push_back(uint16_t(std::lround(px) - std::lround(edge)));
        edge = px;
    }
    return runs;
}

TEST_F(Pdf417AngleParts, StartTestCountsColumnsWhenTheStopIsAtAnotherScale) {
    // A row of real symbols whose module width changes from the start pattern
    // to the stop pattern, as in a photograph; the line ends in a quiet zone.
    struct Case {
        int columns;        // zint's data columns
        double left, right;  // pixels a module at the start and at the stop
        int nColumns;       // columns with the row indicators, -1 no start
    };
    const Case cases[] = {
        {3, 2.0, 2.0, 5},  {3, 2.0, 1.6, 5},  {3, 2.0, 2.5, 5}, {6, 2.0, 1.5, 8},
        {6, 3.0, 3.9, 8},  {8, 2.4, 2.0, 10}, {8, 2.0, 2.7, 10},
        // A stop a third wider than the start's module is none of this symbol's.
        {3, 2.0, 4.0, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        kbtest::SymbolOptions opt;
        opt.option2 = c.columns;
        opt.quietModules = 2;
        const std::vector<int> modules =
            kbtest::MiddleRowModules(kbtest::RenderSymbol(BARCODE_PDF417, "Seen at an angle", 1, opt));
        ASSERT_GT(modules.size(), 20u);
        std::vector<uint16_t> runs = {40};
        const std::vector<uint16_t> row = Stretched(std::vector<int>(modules.begin() + 1, modules.end() - 1), c.left, c.right);
        runs.insert(runs.end(), row.begin(), row.end());
        runs.push_back(60);
        Pdf417Symbol sym;
        std::memset(static_cast<void *>(&sym), 0, sizeof sym);
        sym.startRunIndex = 1;
        sym.xStart = 40;
        const int r = _pdf417_start_stop_test(&sym, runs.data(), s, int(runs.size()), 0);
        if (c.nColumns < 0) {
            EXPECT_TRUE(r != 0 || sym.nColumns != c.columns + 2) << i;
            continue;
        }
        ASSERT_EQ(r, 0) << i;
        EXPECT_EQ(sym.bCompact, 0) << i;
        EXPECT_EQ(sym.nColumns, c.nColumns) << i;
    }
}

}  // namespace
