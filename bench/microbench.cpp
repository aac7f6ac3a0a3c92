// Micro-benchmarks of the hot inner steps on one A4 page at 300 dpi: the runs of
// every line (1-bit rows and columns, grey rows) and one whole pass of the line
// driver. Run: ./build-bench/bench/kb_microbench

#include <benchmark/benchmark.h>

#include <vector>

#include "core/linedriver.h"
#include "core/runs.h"
#include "core/state.h"
#include "platform/winlike.h"
#include "support/symbol_page.h"

namespace {

// A document page with a few linear symbols and text around them.
const kbtest::Page &DocumentPage() {
    static const kbtest::Page page = [] {
        kbtest::Page p = kbtest::MakePage(2480, 3508);
        kbtest::SymbolOptions o;
        o.heightModules = 50;
        kbtest::Paste(p, kbtest::RenderSymbol(8 /* Code 39 */, "KB-2026-0042", 3, o), 300, 400);
        kbtest::Paste(p, kbtest::RenderSymbol(20 /* Code 128 */, "Invoice 88213/7", 3, o), 1200, 2900);
        kbtest::Paste(p, kbtest::RenderSymbol(13 /* EAN-13 */, "501234567890", 3, o), 1600, 600, 90);
        kbtest::AddTextClutter(p, 7);
        kbtest::AddNoise(p, 10, 11);
        return p;
    }();
    return page;
}

struct Pass {
    BarcodeState *s = _qv_create_session();
    ~Pass() { _qv_free_session(s); }
    void set(const QVBitmap &bm, int orientation) {
        s->passOrientation = (u16)orientation;
        s->lineLength = orientation == 5 ? bm.bmWidth : bm.bmHeight;
        s->nLines = orientation == 5 ? bm.bmHeight : bm.bmWidth;
        s->scanWindow[0] = 0;
        s->scanWindow[1] = bm.bmHeight;
        s->scanWindow[2] = bm.bmWidth;
        s->scanWindow[3] = 0;
        s->skewSlope = 0;
        s->bHalfStep = 0;
        s->bReversedRuns = 0;
    }
};

void RunsOfEveryLine(benchmark::State &st, kbtest::PixelBuffer buffer, int orientation) {
    QVBitmap bm = buffer.bitmap();
    Pass pass;
    pass.set(bm, orientation);
    pass.s->thresholdLevel = 50;
    std::vector<uint16_t> runs((size_t)pass.s->lineLength + 10);
    for (auto _ : st) {
        long total = 0;
        for (int line = 0; line < pass.s->nLines; line++)
            total += _qv_get_full_line_runs(pass.s, &bm, line, runs.data(), 0);
        benchmark::DoNotOptimize(total);
    }
    st.counters["lines/s"] = benchmark::Counter((double)pass.s->nLines, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RunsMonoRows(benchmark::State &st) { RunsOfEveryLine(st, kbtest::To1Bit(DocumentPage()), 5); }
void BM_RunsMonoColumns(benchmark::State &st) { RunsOfEveryLine(st, kbtest::To1Bit(DocumentPage()), 10); }
void BM_RunsGreyRows(benchmark::State &st) { RunsOfEveryLine(st, kbtest::ToGrey8(DocumentPage()), 5); }

// One horizontal pass of the line driver over the 1-bit page, both directions.
void BM_LineDriverPass(benchmark::State &st) {
    kbtest::PixelBuffer buffer = kbtest::To1Bit(DocumentPage());
    QVBitmap bm = buffer.bitmap();
    for (auto _ : st) {
        Pass pass;
        pass.set(bm, 5);
        pass.s->bForwardPass = 1;
        pass.s->bBackwardPass = 1;
        pass.s->startClock = _pl_clock_ms();
        benchmark::DoNotOptimize(QVScanBarCodeFromBitmap(pass.s, &bm, 300.0f));
    }
}

}  // namespace

BENCHMARK(BM_RunsMonoRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsMonoColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsGreyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineDriverPass)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
