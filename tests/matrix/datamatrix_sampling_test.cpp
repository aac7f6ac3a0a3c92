// The DataMatrix grid sampler votes the data modules after the finder and clock
// modules when no trace is written, and for a grid that fails counts their dark
// share only until its side of 20 % is known. With a trace file open it samples
// in the documented order, every module as it comes. Both must agree on every
// trial: whether the grid passes, its modules and dark share when it does, and
// the side of 20 % when it does not (the only thing the size trials ask of it).
#include <gtest/gtest.h>
#include <zint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/trace.h"
#include "matrix/datamatrix.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

struct Trial {
    int passes;
    int darkPercent;
    uint8_t timerErrors;
    std::vector<uint8_t> grid;
};

class DataMatrixSampling : public ::testing::Test {
protected:
    void SetUp() override {
        s = _qv_create_session();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override {
        _qv_trace_close(s);
        s->pGreyBitmap = nullptr;
        s->ppGreyRows = nullptr;
        _qv_free_session(s);
    }
    // The page as the readers see it: grey rows from the top, a horizontal pass.
    void Show(const kbtest::Page &p) {
        page = p;
        rows.clear();
        for (int y = 0; y < page.height; ++y) rows.push_back(&page.grey[size_t(y) * size_t(page.width)]);
        grey = QVBitmap{0, page.width, page.height, page.width, 1, 8, page.grey.data()};
        s->pGreyBitmap = &grey;
        s->ppGreyRows = rows.data();
        s->passOrientation = 5;
        s->bReversedRuns = 0;
        s->greyThreshold2D = 0;
        s->nLines = page.height;
        s->lineLength = page.width;
    }
    // One trial of corners a, b, c (d completed) as columns x rows, as the size
    // trials set it up (window, then the doubled grid for small modules).
    Trial Sample(DmPoint a, DmPoint b, DmPoint c, double module, int columns, int rows_, int inverted) {
        std::unique_ptr<DmBar> bar(new DmBar);
        _dm_init_bar(bar.get());
        bar->a = a;
        bar->b = b;
        bar->c = c;
        bar->d = DmPoint{a.x + b.x - c.x, a.y + b.y - c.y};
        bar->moduleSize = module;
        bar->inverted = inverted;
        bar->offsetX = bar->offsetY = -1;
        int minX = a.x, minY = a.y;
        for (const DmPoint &p : {b, c, bar->d}) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
        }
        bar->winX = bar->voteX = std::max(0, minX - 5);
        bar->winY = bar->voteY = std::max(0, minY - 5);
        _dm_apply_scale(bar.get());
        bar->sizeIndex = _dm_size_index(rows_, columns);
        const DmSize *z = _dm_size(bar->sizeIndex);
        EXPECT_NE(z, nullptr) << columns << "x" << rows_;
        if (!z) return Trial{};
        bar->columns = columns;
        bar->rows = rows_;
        bar->dataWidth = columns - 2 * z->regionsAcross;
        bar->dataHeight = rows_ - 2 * z->regionsDown;
        bar->darkPercent = 100;
        Trial t;
        t.passes = createDataGrid(s, bar.get());
        t.darkPercent = bar->darkPercent;
        t.timerErrors = bar->timerErrors;
        if (t.passes) t.grid.assign(bar->grid, bar->grid + bar->dataWidth * bar->dataHeight);
        return t;
    }
    BarcodeState *s = nullptr;
    kbtest::Page page;
    std::vector<uint8_t *> rows;
    QVBitmap grey{};
};

TEST_F(DataMatrixSampling, LateDataVotesAgreeWithTheTracedOrder) {
    const kbtest::TempDir traceDir;  // the trace goes with it, also when the test fails
    const std::string tracePath = traceDir.File("sampling_trace.txt");
    struct Case {
        const char *data;
        int modulePx;
        int version;  // zint size; 0: smallest
    };
    const Case cases[] = {
        {"Kavrel sampling", 5, 0},  // tracking (modules above 3 pixels)
        {"A grid on a doubled raster", 3, 0},
        {"0123456789012345678901234567890123456789", 4, 8},  // 24 x 24
        {"Two data regions across: 32 x 32 and more room", 3, 10},
    };
    std::mt19937 gen(20261227);
    int passed = 0, failedLow = 0, failedHigh = 0;
    for (size_t ci = 0; ci < sizeof cases / sizeof cases[0]; ++ci) {
        const Case &c = cases[ci];
        kbtest::SymbolOptions o;
        o.option2 = c.version;
        o.quietModules = 4;
        const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DATAMATRIX, c.data, c.modulePx, o);
        ASSERT_TRUE(sym.ok()) << ci << " " << sym.error;
        kbtest::Page p = kbtest::MakePage(sym.width + 260, sym.height + 120);
        kbtest::AddTextClutter(p, 7 + uint32_t(ci));
        const kbtest::PlacedSymbol placed = kbtest::Paste(p, sym, 40, 30);
        kbtest::AddNoise(p, 20, 11 + uint32_t(ci));
        Show(p);
        // The symbol's own corners (its L at the left and bottom), then the same
        // nudged, then corners thrown over the text beside it.
        const int left = placed.left + sym.marginPx, top = placed.top + sym.marginPx;
        const int right = placed.right - sym.marginPx - 1, bottom = placed.bottom - sym.marginPx - 1;
        const int n = sym.modulesWide;
        std::vector<std::vector<DmPoint>> corners = {{{left, top}, {right, bottom}, {left, bottom}}};
        std::uniform_int_distribution<int> nudge(-3, 3);
        for (int k = 0; k < 12; ++k)
            corners.push_back({{left + nudge(gen), top + nudge(gen)},
                               {right + nudge(gen), bottom + nudge(gen)},
                               {left + nudge(gen), bottom + nudge(gen)}});
        std::uniform_int_distribution<int> anyX(0, p.width - 1), anyY(0, p.height - 1);
        for (int k = 0; k < 12; ++k)
            corners.push_back({{anyX(gen), anyY(gen)}, {anyX(gen), anyY(gen)}, {anyX(gen), anyY(gen)}});
        const int sizes[] = {n, n - 2, n + 2};
        for (size_t k = 0; k < corners.size(); ++k)
            for (int size : sizes) {
                if (_dm_size_index(size, size) < 0) continue;
                for (int inverted = 0; inverted < 2; ++inverted) {
                    const std::vector<DmPoint> &q = corners[k];
                    const Trial fast = Sample(q[0], q[1], q[2], c.modulePx, size, size, inverted);
                    ASSERT_EQ(_qv_trace_open(s, tracePath.c_str()), 1);
                    const Trial traced = Sample(q[0], q[1], q[2], c.modulePx, size, size, inverted);
                    _qv_trace_close(s);
                    const std::string what = "case " + std::to_string(ci) + " corners " + std::to_string(k) +
                                             " size " + std::to_string(size) + " inverted " +
                                             std::to_string(inverted);
                    ASSERT_EQ(fast.passes, traced.passes) << what;
                    if (traced.passes) {
                        ++passed;
                        EXPECT_EQ(fast.darkPercent, traced.darkPercent) << what;
                        EXPECT_EQ(fast.timerErrors, traced.timerErrors) << what;
                        EXPECT_EQ(fast.grid, traced.grid) << what;
                    } else {
                        ++(traced.darkPercent < 20 ? failedLow : failedHigh);
                        EXPECT_EQ(fast.darkPercent < 20, traced.darkPercent < 20)
                            << what << ": " << fast.darkPercent << " against " << traced.darkPercent;
                    }
                }
            }
    }
    // Every path was taken.
    EXPECT_GT(passed, 0);
    EXPECT_GT(failedLow, 0);
    EXPECT_GT(failedHigh, 0);
}

}  // namespace
