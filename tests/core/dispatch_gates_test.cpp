// The dispatcher does not call a reader at a start index that the reader's own
// first test refuses. Each such refusal must be one of the reader's: at every
// index the dispatcher passes over, the reader itself returns 0 and records
// nothing. Checked on lines of real symbols (where the readers would read with
// the measured length) and on random lines.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/state.h"
#include "core/trace.h"
#include "support/linear_lines.h"

namespace {

struct Line {
    const char *what;
    std::vector<uint16_t> runs;
};

std::vector<Line> TestLines() {
    std::vector<Line> lines;
    const struct {
        int symbology;
        const char *data;
        int px;
    } kSymbols[] = {
        {BARCODE_CODE39, "A", 3},
        {BARCODE_CODE39, "KB-42", 2},
        {BARCODE_CODABAR, "A1B", 3},
        {BARCODE_CODABAR, "A40156B", 2},
        {BARCODE_PDF417, "Kavrel", 3},
        {BARCODE_CODE128, "Invoice 7", 2},
        {BARCODE_CODE93, "KB-93", 2},
        {BARCODE_C25IATA, "1234", 3},
        {BARCODE_C25IND, "123456", 2},
        {BARCODE_DBAR_OMN, "0950110153001", 2},
        {BARCODE_DBAR_LTD, "0950110153001", 2},
        {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345", 2},
    };
    for (const auto &k : kSymbols) {
        std::vector<int> modules = kbtest::ZintBarModules(k.symbology, k.data);
        if (modules.empty()) continue;
        lines.push_back({k.data, kbtest::WidenModules(modules, k.px, 40, 40)});
    }
    std::mt19937 rng(1117);
    for (int n = 0; n < 40; ++n) {
        Line line{"random", {}};
        const int count = 1 + int(rng() % 80);
        for (int k = 0; k < count; ++k) line.runs.push_back(uint16_t(rng() % (k % 7 == 0 ? 60 : 12)));
        lines.push_back(line);
    }
    return lines;
}

class DispatchGates : public kbtest::SessionTest {
protected:
    void Configure() override {
        kbtest::SetUpHorizontalPass(s, true, 10);
        s->lineLength = 4000;
    }
};

TEST_F(DispatchGates, EveryIndexPassedOverIsOneTheReaderRefuses) {
    const std::vector<std::string> names = {"Code 39",     "Codabar", "PDF417", "MicroPDF417",
                                            "Code 93",     "IATA 2 of 5", "Industrial 2 of 5"};
    const std::vector<QvLinearReaderEntry> entries = kbtest::WiredReaders(names);
    ASSERT_EQ(entries.size(), names.size());
    const std::vector<Line> lines = TestLines();
    for (const QvLinearReaderEntry &e : entries) {
        int refused = 0;
        for (size_t n = 0; n < lines.size(); ++n) {
            std::vector<uint16_t> runs = lines[n].runs;
            runs.resize(runs.size() + 10, 0);
            const unsigned count = unsigned(lines[n].runs.size());
            for (unsigned index = 1; index <= count + 1; index += 2) {
                for (int symbolRuns : {0, 3, 18, 19, 22, 23, 24, 26, 27, 28, 30, 31, 37, 41, int(count)}) {
                    for (int reversed : {0, 1}) {
                        const QvReaderCall call = {7, 40, runs.data(), index, count, 10, symbolRuns};
                        if (!_qv_dispatch_gate_refuses(&e, &call)) continue;
                        ++refused;
                        s->bReversedRuns = uint16_t(reversed ? 4000 : 0);
                        s->retestFlags = 0;
                        s->lastRunIndex = -1;
                        const int candidates = s->nCandidates, found = s->nFound;
                        const std::vector<uint16_t> before = runs;
                        ASSERT_EQ(e.read(s, &call), 0)
                            << e.name << " read what the dispatch passes over: line " << n << " (" << lines[n].what
                            << ") index " << index << " symbol runs " << symbolRuns;
                        EXPECT_EQ(s->retestFlags, 0) << e.name << " line " << n << " index " << index;
                        EXPECT_EQ(s->lastRunIndex, -1) << e.name << " line " << n << " index " << index;
                        EXPECT_EQ(s->nCandidates, candidates) << e.name;
                        EXPECT_EQ(int(s->nFound), found) << e.name;
                        EXPECT_EQ(runs, before) << e.name << " line " << n << " index " << index;
                    }
                }
            }
        }
        EXPECT_GT(refused, 100) << e.name << ": the dispatch has no gate for it";
    }
}

TEST_F(DispatchGates, DataBarIsPassedOverOnlyWhereItRefuses) {
    s->pOptions->ReadDatabar = 1;
    QV_DISPATCH_READER databar = _qv_wired_line_hooks()->databar;
    ASSERT_NE(databar, nullptr);
    int refused = 0, offered = 0;
    for (const Line &line : TestLines()) {
        std::vector<uint16_t> runs = line.runs;
        runs.resize(runs.size() + 10, 0);
        const unsigned count = unsigned(line.runs.size());
        for (unsigned index = 1; index < count; index += 2) {
            const QvReaderCall call = {7, 40, runs.data(), index, count, 10, 0};
            if (!_qv_dispatch_databar_refuses(&call)) {
                ++offered;
                continue;
            }
            ++refused;
            const int halves = s->nDatabarHalves, segments = s->nDatabarSegments, candidates = s->nCandidates;
            ASSERT_EQ(databar(s, &call), 0) << line.what << " index " << index;
            EXPECT_EQ(s->nDatabarHalves, halves) << line.what << " index " << index;
            EXPECT_EQ(s->nDatabarSegments, segments) << line.what << " index " << index;
            EXPECT_EQ(s->nCandidates, candidates) << line.what << " index " << index;
        }
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(offered, 0);
}

TEST_F(DispatchGates, ReadersWithoutAnEntryTestOfTheirOwnAreAlwaysCalled) {
    // Readers whose first test needs more than the dispatch holds, and entries
    // that call some other function, are never passed over.
    std::vector<uint16_t> runs(40, 1);
    const QvReaderCall call = {7, 40, runs.data(), 1, 30, 10, 0};
    for (const QvLinearReaderEntry &e : kbtest::WiredReaders({"Code 128", "Interleaved 2 of 5", "EAN-13"}))
        EXPECT_EQ(_qv_dispatch_gate_refuses(&e, &call), 0) << e.name;
    QvLinearReaderEntry fake = kbtest::WiredReaders({"Code 39"}).at(0);
    fake.read = [](BarcodeState *, const QvReaderCall *) { return 1; };
    EXPECT_EQ(_qv_dispatch_gate_refuses(&fake, &call), 0);
}

// Dispatches row 7 of the runs with a trace file open and returns what the
// readers traced ("" when the file could not be opened).
std::string TracedDispatch(BarcodeState *s, std::vector<uint16_t> &buffer, int runCount, const char *name) {
    const std::string path = ::testing::TempDir() + name;
    if (!_qv_trace_open(s, path.c_str())) return std::string();
    _qv_dispatch_row(s, 7, buffer.data(), runCount);
    _qv_trace_close(s);
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return text;
}

TEST(DispatchGatesTraced, Code93IsCalledWhereItRefusesWhenATraceFileIsOpen) {
    // Code 93 traces each start index before its own test, so with a trace
    // file open the dispatch calls it also where it would refuse: run 4 of
    // the start index after the quiet zone is narrower than run 0.
    kbtest::ScopedReaders readers({"Code 93"});
    BarcodeState *s = _qv_create_session();
    kbtest::SetUpHorizontalPass(s, false, 10);
    s->pOptions->ReadCode93 = 1;
    s->pOptions->MultipleRead = 1;
    const std::vector<uint16_t> runs = {40, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 40, 5};
    s->lineLength = 0;
    for (uint16_t w : runs) s->lineLength += w;
    std::vector<uint16_t> buffer = runs;
    buffer.resize(runs.size() + 10, 0);
    const QvReaderCall call = {7, 40, buffer.data(), 1, unsigned(runs.size() - 1), 10, 0};
    const std::vector<QvLinearReaderEntry> code93 = kbtest::WiredReaders({"Code 93"});
    ASSERT_EQ(_qv_dispatch_gate_refuses(&code93.at(0), &call), 1);
    const std::string text = TracedDispatch(s, buffer, int(runs.size()), "dispatch_gates_code93_trace.txt");
    EXPECT_NE(text.find("Start of code93 check, index is 1,"), std::string::npos) << text;
    _qv_free_session(s);
}

TEST(DispatchGatesTraced, BarOnly2Of5FormsAreCalledWhereTheyRefuseWhenATraceFileIsOpen) {
    // They trace each start index before their own test too: a symbol length
    // of 21 runs is no IATA form (7 + 10 a digit) and one digit of the
    // Industrial form, and both are offered at it.
    const struct {
        const char *reader;
        const char *traceLine;
    } cases[] = {
        {"IATA 2 of 5", "Start of Code25 at Index 1, quiet_size is 10"},
        {"Industrial 2 of 5", "Start of Code25 Industrial at Index 1, quiet_size is 10"},
    };
    for (const auto &c : cases) {
        kbtest::ScopedReaders readers({c.reader});
        BarcodeState *s = _qv_create_session();
        kbtest::SetUpHorizontalPass(s, false, 10);
        s->pOptions->ReadCode25ni = 1;
        s->pOptions->MultipleRead = 1;
        std::vector<uint16_t> runs = {40};
        runs.insert(runs.end(), 21, 3);
        runs.insert(runs.end(), {40, 3, 3, 40, 5});
        s->lineLength = 0;
        for (uint16_t w : runs) s->lineLength += w;
        std::vector<uint16_t> buffer = runs;
        buffer.resize(runs.size() + 10, 0);
        const QvReaderCall call = {7, 40, buffer.data(), 1, unsigned(runs.size() - 1), 10, 21};
        const std::vector<QvLinearReaderEntry> entry = kbtest::WiredReaders({c.reader});
        ASSERT_EQ(_qv_dispatch_gate_refuses(&entry.at(0), &call), 1) << c.reader;
        const std::string text = TracedDispatch(s, buffer, int(runs.size()), "dispatch_gates_bar_only_trace.txt");
        EXPECT_NE(text.find(c.traceLine), std::string::npos) << c.reader << "\n" << text;
        _qv_free_session(s);
    }
}

// ---- The readers a line offers to ----

int g_readerCalls[2];

TEST(DispatchReaders, EachLineOffersTheReadersThatAreOnAndInstalledAtItsStart) {
    // What a line derives from the readers that are on is kept for the next
    // line: a reader switched off, or a new table installed where the last one
    // was, must show on the very next line.
    std::vector<QvLinearReaderEntry> table = {
        {"first", 0, &BarcodeOptions::ReadCode39, nullptr, 0, 1,
         [](BarcodeState *, const QvReaderCall *) { return ++g_readerCalls[0], 0; }},
        {"second", 0x40, &BarcodeOptions::ReadCodabar, nullptr, 0, 1,
         [](BarcodeState *, const QvReaderCall *) { return ++g_readerCalls[1], 0; }},
    };
    _qv_line_driver_set_readers(table.data(), int(table.size()));
    BarcodeState *s = _qv_create_session();
    kbtest::SetUpHorizontalPass(s, false, 10);
    BarcodeOptions *o = s->pOptions;
    o->MultipleRead = 1;
    std::vector<uint16_t> runs = {40, 3, 3, 6, 3, 3, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 40, 5};
    s->lineLength = 0;
    for (uint16_t w : runs) s->lineLength += w;
    runs.resize(runs.size() + 10, 0);
    const int count = int(runs.size()) - 10;
    const struct {
        int code39, codabar;
        bool swapReads;  // the table's read functions exchanged, then installed again
        int calls0, calls1;
    } kCases[] = {
        {1, 1, false, 1, 1},
        {0, 1, false, 0, 1},
        {1, 0, false, 1, 0},
        {0, 1, false, 0, 1},
        // The same readers on, in a new table at the same place: "second" now calls the first function.
        {0, 1, true, 1, 0},
        {0, 0, false, 0, 0},
        {1, 1, false, 1, 1},
    };
    for (size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
        const auto &c = kCases[n];
        if (c.swapReads) {
            std::swap(table[0].read, table[1].read);
            _qv_line_driver_set_readers(table.data(), int(table.size()));
        }
        o->ReadCode39 = u16(c.code39);
        o->ReadCodabar = u16(c.codabar);
        g_readerCalls[0] = g_readerCalls[1] = 0;
        _qv_dispatch_row(s, 7, runs.data(), count);
        EXPECT_EQ(g_readerCalls[0] > 0, c.calls0 > 0) << "case " << n;
        EXPECT_EQ(g_readerCalls[1] > 0, c.calls1 > 0) << "case " << n;
    }
    _qv_line_driver_set_readers(nullptr, 0);
    _qv_free_session(s);
}

// ---- The measured symbol length, on long lines ----

struct Offered {
    unsigned index;
    int symbolRuns;
    std::vector<int32_t> stats[4];  // runStartStats as the reader saw them
};
std::vector<Offered> g_offered;

// The walk from a start index as the driver describes it, run by run to the end.
int ReferenceSymbolRuns(const std::vector<uint16_t> &runs, int start, int count, int quiet) {
    int limit = 7 * int(runs[size_t(start)]);
    int widest = 0, narrowest = INT_MAX;
    int j = 0;
    for (; start + j < count; ++j) {
        const int w = runs[size_t(start + j)];
        if ((j & 1) && j > 20) {
            if (w > 2 * widest) return j;
            if (w < narrowest / 3) return j - 1;
        }
        widest = std::max(widest, w);
        narrowest = std::min(narrowest, w);
        if (w > limit) {
            limit = j < 4 ? quiet : std::max(limit, quiet);
            if (w > limit) return j;
        }
    }
    return j;
}

TEST(DispatchMeasure, SymbolLengthOfEveryStartIndexOnLongLines) {
    static const QvLinearReaderEntry kRecorder[] = {
        {"recorder", 0, &BarcodeOptions::ReadCode39, nullptr, 0, 1,
         [](BarcodeState *s, const QvReaderCall *c) {
             Offered o{c->index, c->symbolRuns, {}};
             for (int k = 0; k < 4; ++k) o.stats[k].assign(s->runStartStats[k], s->runStartStats[k] + 30);
             g_offered.push_back(o);
             return 0;
         }},
    };
    _qv_line_driver_set_readers(kRecorder, 1);
    BarcodeState *s = _qv_create_session();
    kbtest::SetUpHorizontalPass(s, false, 10);
    s->pOptions->ReadCode39 = 1;
    s->pOptions->MultipleRead = 1;
    std::mt19937 rng(2055);
    int offered = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Text-like lines: narrow runs, some wider, now and then a quiet zone
        // or a very wide or very narrow space.
        const int quiet = 5 + int(rng() % 25);
        s->quietZone = quiet;
        std::vector<uint16_t> runs;
        const int n = 2 + int(rng() % 500);
        const int narrowMax = 2 + int(rng() % 8);
        for (int k = 0; k < n; ++k) {
            const unsigned pick = rng() % 100;
            int w = 1 + int(rng() % unsigned(narrowMax));
            if (pick < 6) w = quiet + int(rng() % 40);
            else if (pick < 9) w = int(rng() % 3);
            else if (pick < 12) w = narrowMax * 3 + int(rng() % 20);
            runs.push_back(uint16_t(w));
        }
        s->lineLength = 0;
        for (uint16_t w : runs) s->lineLength += w;
        std::vector<uint16_t> buffer = runs;
        buffer.resize(runs.size() + 10, 0);
        g_offered.clear();
        _qv_dispatch_row(s, 7, buffer.data(), int(runs.size()));
        const int count = int(runs.size()) & ~1;
        // The recorder reads nothing, so every start index after a space at
        // least as wide as the quiet zone is offered, and no other.
        std::vector<unsigned> expected, got;
        for (int i = 0; i < count; i += 2)
            if (i == 0 || runs[size_t(i)] >= quiet) expected.push_back(unsigned(i + 1));
        for (const Offered &o : g_offered) got.push_back(o.index);
        ASSERT_EQ(got, expected) << "trial " << trial;
        for (const Offered &o : g_offered) {
            ASSERT_EQ(o.symbolRuns, ReferenceSymbolRuns(runs, int(o.index), count, quiet))
                << "trial " << trial << " index " << o.index;
            // The statistics of the runs walked: widest, narrowest, sum and
            // the sum of every second run back to the start.
            int widest = 0, narrowest = INT_MAX, sum = 0;
            for (int k = 0; k < std::min(o.symbolRuns, 30); ++k) {
                const int w = runs[size_t(o.index) + size_t(k)];
                widest = std::max(widest, w);
                narrowest = std::min(narrowest, w);
                sum += w;
                int alternate = 0;
                for (int e = k; e >= 0; e -= 2) alternate += runs[size_t(o.index) + size_t(e)];
                const int32_t expected[4] = {widest, narrowest, sum, alternate};
                for (int t = 0; t < 4; ++t)
                    ASSERT_EQ(o.stats[t][size_t(k)], expected[t])
                        << "trial " << trial << " index " << o.index << " statistic " << t << " run " << k;
            }
            ++offered;
        }
    }
    _qv_line_driver_set_readers(nullptr, 0);
    _qv_free_session(s);
    EXPECT_GT(offered, 1000);
}

}  // namespace
