// Micro-benchmarks of the hot inner steps, and the floor a whole-page scan is
// measured against.
//
//   kb_microbench [benchmark options]   the steps on one A4 page at 300 dpi: the
//       runs of every line (1-bit rows and columns, grey rows and columns), one
//       line-driver pass, and a whole-page scan of the same page, 1-bit and grey,
//       beside the runs of every row and column of that page
//   kb_microbench --pages FILE...       for TIFF pages (the benchmark's corpus):
//       per page kind, the mean time of a whole-page scan of the page as the
//       library loads it, beside the runs of every row and column of that page
//
// The floor: a scan reads every row and every column at least once, so the
// runs of all of them are what no scan can go below.

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/properties.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "files/tiff_loader.h"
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

// The runs of every line of one orientation, as a pass reads them (grey
// columns through the pass's column copy, made within the time).
long RunsOfLines(Pass &pass, const QVBitmap &bm, int orientation, std::vector<uint16_t> &runs) {
    pass.set(bm, orientation);
    pass.s->thresholdLevel = 50;
    runs.resize((size_t)pass.s->lineLength + 10);
    if (orientation == 10) _qv_begin_column_pass(pass.s, &bm);
    long total = 0;
    for (int line = 0; line < pass.s->nLines; line++)
        total += _qv_get_full_line_runs(pass.s, &bm, line, runs.data(), 0);
    if (orientation == 10) _qv_end_column_pass(pass.s);
    return total;
}

void RunsOfEveryLine(benchmark::State &st, kbtest::PixelBuffer buffer, int orientation) {
    QVBitmap bm = buffer.bitmap();
    Pass pass;
    std::vector<uint16_t> runs;
    for (auto _ : st) benchmark::DoNotOptimize(RunsOfLines(pass, bm, orientation, runs));
    pass.set(bm, orientation);
    st.counters["lines/s"] = benchmark::Counter((double)pass.s->nLines, benchmark::Counter::kIsIterationInvariantRate);
}

void RunsOfEveryRowAndColumn(benchmark::State &st, kbtest::PixelBuffer buffer) {
    QVBitmap bm = buffer.bitmap();
    Pass pass;
    std::vector<uint16_t> runs;
    for (auto _ : st) {
        benchmark::DoNotOptimize(RunsOfLines(pass, bm, 5, runs));
        benchmark::DoNotOptimize(RunsOfLines(pass, bm, 10, runs));
    }
}

// The whole road of one page from a bitmap: preparation, both passes with every
// built reader, the page finish. The settings are the benchmark's (those the
// reading benchmark gives the library, set through the same property
// operation its setters end in): every built reader on, one thread, so that
// the scan's processor time is this thread's.
struct Scanner {
    BarcodeState *s = _qv_create_session();
    Scanner() {
        static const struct {
            uint16_t id;
            uint16_t value;
        } kSettings[] = {
            {21, 1},   // ShowCheckDigit
            {19, 1},   // ReadUPCA
            {35, 0},   // ConvertUPCEToEAN13
            {76, 1},   // ReadCode93
            {47, 1},   // ReadPDF417
            {83, 1},   // ReadQRCode
            {65, 1},   // ReadDataMatrix
            {69, 1},   // ReadDatabar
            {116, 1},  // MaxThreads
        };
        for (const auto &setting : kSettings) _qv_set_property(s, setting.id, &setting.value);
    }
    ~Scanner() { _qv_free_session(s); }
    int scan(QVBitmap *bm, float dpi, uint16_t photometric) {
        char **values = nullptr, **types = nullptr;
        return QVReadBarCodeFromBitmap(s, bm, dpi, &values, &types, photometric);
    }
};

void WholePageScan(benchmark::State &st, kbtest::PixelBuffer buffer) {
    QVBitmap bm = buffer.bitmap();
    Scanner scanner;
    for (auto _ : st) benchmark::DoNotOptimize(scanner.scan(&bm, 300.0f, 0));
}

void BM_RunsMonoRows(benchmark::State &st) { RunsOfEveryLine(st, kbtest::To1Bit(DocumentPage()), 5); }
void BM_RunsMonoColumns(benchmark::State &st) { RunsOfEveryLine(st, kbtest::To1Bit(DocumentPage()), 10); }
void BM_RunsGreyRows(benchmark::State &st) { RunsOfEveryLine(st, kbtest::ToGrey8(DocumentPage()), 5); }
void BM_RunsGreyColumns(benchmark::State &st) { RunsOfEveryLine(st, kbtest::ToGrey8(DocumentPage()), 10); }
void BM_RunsEveryRowAndColumnMono(benchmark::State &st) { RunsOfEveryRowAndColumn(st, kbtest::To1Bit(DocumentPage())); }
void BM_RunsEveryRowAndColumnGrey(benchmark::State &st) {
    RunsOfEveryRowAndColumn(st, kbtest::ToGrey8(DocumentPage()));
}
void BM_WholePageScanMono(benchmark::State &st) { WholePageScan(st, kbtest::To1Bit(DocumentPage())); }
void BM_WholePageScanGrey(benchmark::State &st) { WholePageScan(st, kbtest::ToGrey8(DocumentPage())); }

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

// The duplicate rules of the page finish over the found list of a long scan:
// 5,000 results, 5 on each of 1,000 pages (every page of a file takes its turn
// at this, with the results of every page before it).
void BM_RemoveDuplicates5000(benchmark::State &st) {
    Scanner scanner;
    BarcodeState *s = scanner.s;
    s->pOptions->MultipleRead = 1;
    const int n = 5000;
    std::vector<char> texts(size_t(n) * 16);
    for (int k = 0; k < n; k++) {
        if (_qv_reserve_results(s, k) != 0) return;
        BarcodeResult &r = s->pCandidates[k];
        char *value = &texts[size_t(k) * 16];
        std::snprintf(value, 16, "V%d", k % 7);
        r.pszValue = value;
        r.pszType = const_cast<char *>("CODE128");
        r.position.page = uint16_t(k / 5);
        r.position.left = 100 * (k % 5);
        r.position.right = r.position.left + 80;
        r.position.top = 300 * (k % 5);
        r.position.bottom = r.position.top + 40;
        r.position.passDirection = 1;
        r.resultIndex = k;
        s->ppFound[k] = &r;
    }
    s->nCandidates = n;
    for (auto _ : st) {
        for (int k = 0; k < n; k++) {
            s->pCandidates[k].confidence = 5;
            s->pCandidates[k].foundIndex = k;
            s->ppFound[k] = &s->pCandidates[k];
        }
        s->nFound.store(n);
        _qv_remove_duplicates(s);
        benchmark::DoNotOptimize(s->nFound.load());
    }
    // The texts are the benchmark's, not the store's.
    for (int k = 0; k < n; k++) s->pCandidates[k].pszValue = s->pCandidates[k].pszType = nullptr;
    s->nFound.store(0);
}

// ---- The floor of corpus pages ----

// Processor time of this thread: what a busy machine's other work does not
// lengthen.
double ThreadCpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of a few timings: the page's own cost, not the machine's noise.
template <class F>
double BestOf(int times, F f) {
    double best = 1e30;
    for (int k = 0; k < times; k++) {
        const double t0 = ThreadCpuSeconds();
        f();
        best = std::min(best, ThreadCpuSeconds() - t0);
    }
    return best;
}

struct KindTotals {
    int pages = 0;
    double scan = 0, floor = 0;
};

int FloorOfPages(int argc, char **argv) {
    TIFFSetWarningHandler(nullptr);
    std::map<std::string, KindTotals> kinds;
    Scanner scanner;
    Pass pass;
    std::vector<uint16_t> runs;
    for (int i = 0; i < argc; i++) {
        TIFF *tif = TIFFOpen(argv[i], "r");
        if (!tif) continue;
        float dpi = 0;
        uint16_t photometric = 0;
        QVBitmap *bm = _QVLoadTifPage(scanner.s, tif, &dpi, &photometric);
        TIFFClose(tif);
        if (!bm) continue;
        // The scan as the file road runs it once the page is loaded.
        const double scan = BestOf(3, [&] { scanner.scan(bm, dpi, photometric); });
        const double floor = BestOf(3, [&] {
            RunsOfLines(pass, *bm, 5, runs);
            RunsOfLines(pass, *bm, 10, runs);
        });
        KindTotals &k = kinds[bm->bmBitsPixel == 1 ? "1-bit" : "grey"];
        k.pages++;
        k.scan += scan;
        k.floor += floor;
        std::free(bm->bmBits);
        std::free(bm);
    }
    for (auto &kv : kinds) {
        const KindTotals &k = kv.second;
        std::printf("%s\t%d\t%.2f\t%.2f\n", kv.first.c_str(), k.pages, 1000 * k.scan / k.pages,
                    1000 * k.floor / k.pages);
    }
    return kinds.empty() ? 1 : 0;
}

// Prints, after the benchmarks, each whole-page scan as a multiple of the runs
// of every row and column of the same page (processor times: both run on one
// thread, and a busy machine stretches wall time, not these).
class FloorReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &r : reports)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ms_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(reports);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *kind : {"Mono", "Grey"}) {
            auto scan = ms_.find(std::string("BM_WholePageScan") + kind);
            auto floor = ms_.find(std::string("BM_RunsEveryRowAndColumn") + kind);
            if (scan == ms_.end() || floor == ms_.end() || floor->second <= 0) continue;
            std::printf("whole-page scan, %s page: %.1f ms = %.2f x the runs of every row and column (%.1f ms)\n",
                        kind[0] == 'M' ? "1-bit" : "grey", scan->second, scan->second / floor->second, floor->second);
        }
    }

private:
    std::map<std::string, double> ms_;
};

}  // namespace

BENCHMARK(BM_RunsMonoRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsMonoColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsGreyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsGreyColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineDriverPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsEveryRowAndColumnMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePageScanMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsEveryRowAndColumnGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePageScanGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveDuplicates5000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--pages") == 0) return FloorOfPages(argc - 2, argv + 2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
