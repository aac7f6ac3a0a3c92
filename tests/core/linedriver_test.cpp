// The line-scanning driver, seen through a fake reader that records what it is
// offered (lines, start indexes, reader bits, thresholds, directions) and a fake
// clock for the time-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// ---- Pages made by code ----

struct Page {
    // Owns the pixels that bm.bmBits points to. The vector must not be resized after the
    // constructor, and a copied Page would still point at the pixels of the first one.
    std::vector<uint8_t> bits;
    QVBitmap bm{};
    Page(int width, int height, int bpp) : bits() {
        bm.bmWidth = width;
        bm.bmHeight = height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = uint16_t(bpp);
        // One-bit rows are padded to 32 bits and other rows to four bytes, one byte per pixel: 120
        // pixels take 16 bytes at 1 bit and 120 bytes at 8 bits.
        bm.bmWidthBytes = bpp == 1 ? ((width + 31) / 32) * 4 : ((width + 3) / 4) * 4;
        // Starts as a white page: white is a clear bit at 1 bit per pixel, but 255 at 8 bits.
        bits.assign(size_t(bm.bmWidthBytes) * height, bpp == 1 ? 0 : 255);
        bm.bmBits = bits.data();
    }
    // Storage row y (0 = bottom row), x from the left.
    void set_black(int x, int y) {
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
        uint8_t *row = bits.data() + size_t(bm.bmWidthBytes) * y;
        if (bm.bmBitsPixel == 1)
            row[x / 8] |= uint8_t(0x80 >> (x % 8));
        else
            row[x] = 0;
    }
    // Every storage row gets the same runs, white first.
    void fill_rows(const std::vector<int> &runs) {
        // Entries with an odd position are black. Runs past the right edge are cut off, and a list
        // that ends early leaves the rest of the row white, which lengthens a last white run up to
        // the edge.
        for (int y = 0; y < bm.bmHeight; ++y) {
            int x = 0;
            for (size_t k = 0; k < runs.size(); ++k) {
                for (int n = 0; n < runs[k] && x < bm.bmWidth; ++n, ++x)
                    if (k & 1) set_black(x, y);
            }
        }
    }
    // 3-pixel checkerboard: every row and every column has many runs.
    void checkerboard() {
        // A line of 120 pixels crosses 40 squares and so has 40 runs, enough to pass the run count
        // test that the driver makes before it offers a line.
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x)
                if (((x / 3) + (y / 3)) & 1) set_black(x, y);
    }
};

// ---- The fake reader and the fake clock ----

struct Call {
    // One record per reader call. The session fields are copied at the moment of the call because
    // the driver changes them from line to line.
    int reader;  // position in the installed table
    int row, x, index, runCount, quietSize, symbolRuns;
    int passDirection, reversed, slope, halfStep, level, single, retest, hitCount, fastScan;
    std::vector<uint16_t> runs;
};

// The driver takes plain function pointers, which cannot carry a test's own data, so the fakes
// report and get their orders through these globals. SetUp resets them for each test.
std::vector<Call> g_calls;
// Decides what a fake reader returns: 0 for nothing read, otherwise a read. When it is empty the
// readers find nothing.
std::function<int(BarcodeState *, const QvReaderCall *, int reader)> g_behaviour;
int64_t g_now = 0;
// Time stands still unless a test sets g_now, so time-outs fall on an exact line.
int64_t fake_clock() { return g_now; }

// The call does not say which table entry it is meant for, so each entry gets its own
// instantiation and N tells them apart.
template <int N>
int fake_read(BarcodeState *s, const QvReaderCall *c) {
    Call call;
    call.reader = N;
    call.row = c->row;
    call.x = c->x;
    call.index = int(c->index);
    call.runCount = int(c->runCount);
    call.quietSize = c->quietSize;
    call.symbolRuns = c->symbolRuns;
    call.passDirection = s->passDirection;
    call.reversed = s->bReversedRuns;
    call.slope = s->skewSlope;
    call.halfStep = s->bHalfStep;
    call.level = s->thresholdLevel;
    call.single = s->bSingleThreshold;
    call.retest = s->runningRetest;
    call.hitCount = s->rowHitFlags[1];
    call.fastScan = s->rowHitFlags[2];
    // The runs are copied, as the pointer refers to a buffer of the caller that the next line may
    // overwrite.
    call.runs.assign(c->runs, c->runs + c->runCount);
    // Recorded before the behaviour runs, so a record shows the session as the driver set it, not
    // what the fake changes in it during the same call.
    g_calls.push_back(call);
    return g_behaviour ? g_behaviour(s, c, N) : 0;
}

// Builds a table entry that calls fake_read<n>, with n from 0 to 13. All entries name ReadCode39
// as their option, which SetUp turns on. A bit of 0 stands for a reader without a reader bit; code
// is what the driver reports for a read, disable an option that switches the entry off, and twoD
// marks it for the earlier two-dimensional time-out.
QvLinearReaderEntry entry(int n, int bit, int code = 1, u16 BarcodeOptions::*disable = nullptr, uint8_t twoD = 0) {
    static const QV_DISPATCH_READER fns[] = {fake_read<0>, fake_read<1>, fake_read<2>, fake_read<3>,
                                             fake_read<4>, fake_read<5>, fake_read<6>, fake_read<7>,
                                             fake_read<8>, fake_read<9>, fake_read<10>, fake_read<11>,
                                             fake_read<12>, fake_read<13>};
    return QvLinearReaderEntry{"fake", bit, &BarcodeOptions::ReadCode39, disable, twoD, int16_t(code), fns[n]};
}

// Counts calls of the driver's hooks; DataBar calls also keep their start index, as that reader is
// reached through a hook and not through the table.
struct HookCounts {
    int qrReset = 0, release = 0, unread = 0, dmRegions = 0, dmTried = 0, workerError = 0, databar = 0;
    std::vector<int> databarIndexes;
};
HookCounts g_hookCounts;
int g_databarReturn = 0;

// The entries are matched to the fields by position, so the null ones must stay in place; a shift
// would count the wrong hook.
const QvLineHooks kCountingHooks = {
    [](BarcodeState *, const QvReaderCall *c) {
        ++g_hookCounts.databar;
        g_hookCounts.databarIndexes.push_back(int(c->index));
        return g_databarReturn;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](BarcodeState *) { ++g_hookCounts.qrReset; },
    [](BarcodeState *) { ++g_hookCounts.release; },
    [](BarcodeState *) { ++g_hookCounts.unread; },
    [](BarcodeState *) { ++g_hookCounts.dmRegions; },
    [](BarcodeState *) { ++g_hookCounts.dmTried; },
    [](BarcodeState *) { ++g_hookCounts.workerError; },
};

// Gives each test a fresh session and a driver with fake readers, hooks and clock. The starting
// options reduce the driver to its main loop, with each scanned line offered once in the forward
// direction, so a test sees only the feature it turns on.
class LineDriver : public ::testing::Test {
protected:
    BarcodeState *s = nullptr;
    BarcodeOptions *o = nullptr;
    std::vector<QvLinearReaderEntry> table;

    void SetUp() override {
        s = _qv_create_session();
        o = s->pOptions;
        // These globals outlive a test, so they are cleared before the driver can call a fake.
        g_calls.clear();
        g_behaviour = nullptr;
        g_hookCounts = HookCounts();
        g_databarReturn = 0;
        g_now = 0;
        s->startClock = 0;
        _qv_line_driver_set_clock(fake_clock);
        _qv_line_driver_set_hooks(&kCountingHooks);
        // 0 means no time-out, so tests that do not care about time never run into one.
        o->TimeOut = 0;
        o->UseFastScan = 0;
        o->ReadCode39 = 1;
        o->ReadDatabar = 0;
        // A page marked as deskewed gets no skew lines; tests of the skew loop set this back to 0.
        s->DeskewMode = 1;
        // No second pass over every twelfth line: each scanned line is offered once.
        o->MinSpaceBarWidth = 2;
        // Orientation 5 scans the rows of the bitmap, and 10 its columns.
        s->passOrientation = 5;
        s->bForwardPass = 1;
        s->bBackwardPass = 0;
        install({entry(0, 0x40)});
    }
    // Readers, hooks and clock are set without naming a session, so they would stay in force after
    // this test. They are taken back before the session is freed and before the fixture's table is
    // destroyed.
    void TearDown() override {
        _qv_line_driver_set_readers(nullptr, 0);
        _qv_line_driver_set_hooks(nullptr);
        _qv_line_driver_set_clock(nullptr);
        g_behaviour = nullptr;
        _qv_free_session(s);
    }
    // The entries are moved into a member first, so the address handed to the driver stays valid
    // until the next install() or the end of the test.
    void install(std::vector<QvLinearReaderEntry> entries) {
        table = std::move(entries);
        _qv_line_driver_set_readers(table.data(), int(table.size()));
    }
    // Line indexes (i = nLines - 1 - row) of the dispatches, first start index only.
    std::vector<int> lines_offered(int nLines, bool onlyFast = false) const {
        std::vector<int> out;
        for (const Call &c : g_calls)
            if (c.index == 1 && (!onlyFast || c.fastScan)) out.push_back(nLines - 1 - c.row);
        return out;
    }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- Line selection ----

TEST_F(LineDriver, MainLinesFollowLineJumpOrderAndTheNineLinesAfterARead) {
    struct Case {
        int orientation, lineJump, dataMatrix, atTop, readLine;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // The edge case of the documentation: a read on line 10 forces 11..19.
        {5, 5, 0, 0, 10, {5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25, 30, 35}},
        {5, 5, 0, 0, -1, {5, 10, 15, 20, 25, 30, 35}},
        // A read near the end runs into the last line, no further.
        {5, 10, 0, 0, 30, {10, 20, 30, 31, 32, 33, 34, 35}},
        // Top of page: descending, so the nine lines after a read lie below it.
        {5, 10, 0, 1, 20, {30, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10}},
        // DataMatrix: every line 0..nLines-1, from the top in the horizontal pass...
        {5, 10, 1, 0, -1, {30, 20, 10, 0}},
        // ...and from the first column up in the vertical pass.
        {10, 10, 1, 0, -1, {0, 10, 20, 30}},
        // The vertical pass reads the other way round.
        {10, 10, 0, 0, -1, {30, 20, 10}},
        {10, 10, 0, 1, -1, {10, 20, 30}},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        // 40 lines in the pass orientation, long enough lines for the run gate.
        Page page(c.orientation == 5 ? 120 : 40, c.orientation == 5 ? 40 : 120, 1);
        page.checkerboard();
        g_calls.clear();
        o->LineJump = c.lineJump;
        o->ReadDataMatrix = u16(c.dataMatrix);
        o->BarcodesAtTopOfPage = u16(c.atTop);
        s->passOrientation = u16(c.orientation);
        // Turns the line index into the row the reader sees. A readLine of -1 would give row 40,
        // and the behaviour tests for it as well.
        const int readRow = 39 - c.readLine;
        // Captures the loop's locals by reference, so it may only be called during this pass of
        // the loop; the next pass or TearDown replaces it.
        g_behaviour = [&](BarcodeState *, const QvReaderCall *call, int) {
            return c.readLine >= 0 && call->row == readRow && call->index == 1 ? 1 : 0;
        };
        QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
        EXPECT_EQ(lines_offered(40), c.expected) << "case " << n;
    }
}

// A LineJump of 0 or below is taken as 1, which keeps the loop moving. Even then the first three
// and last four lines of the page are not scanned.
TEST_F(LineDriver, LineJumpBelowOneScansEveryLine) {
    Page page(120, 40, 1);
    page.checkerboard();
    std::vector<int> every;
    for (int i = 3; i <= 35; ++i) every.push_back(i);
    for (int jump : {0, -3, 1}) {
        g_calls.clear();
        o->LineJump = jump;
        QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
        EXPECT_EQ(lines_offered(40), every) << "LineJump " << jump;
    }
}

TEST_F(LineDriver, CodabarReadForcesNoLinesAfterIt) {
    // Codabar's success clears the line result: no forced lines after it.
    install({entry(0, 0x20, 0)});
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 5;
    g_behaviour = [](BarcodeState *, const QvReaderCall *call, int) { return call->row == 29 ? 1 : 0; };
    QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
    EXPECT_EQ(lines_offered(40), (std::vector<int>{5, 10, 15, 20, 25, 30, 35}));
}

TEST_F(LineDriver, SkewSlopesFollowToleranceSpeedAndHalfSteps) {
    // The slope indexes stand for +1, -1, +2, -2, +3, -3 and so on. SkewSpeed is the step through
    // them, and the last index is added if the step misses it. Slopes of +1 and -1 scan their line
    // a second time with the half step set.
    struct Case {
        int tolerance, speed, orientation, scanDirection, deskew;
        std::vector<std::pair<int, int>> expected;  // (slope, half step) per scanned line
    };
    const Case cases[] = {
        // 6 skew lines, step 3: slope indexes 0, 3, 5 (the last index always comes).
        {2, 3, 5, 15, 0, {{1, 0}, {1, 1}, {-2, 0}, {-3, 0}}},
        // step 4: 0, 4, 5.
        {2, 4, 5, 15, 0, {{1, 0}, {1, 1}, {3, 0}, {-3, 0}}},
        // step 1: all six; only the slopes +1 and -1 get the half-step line.
        {2, 1, 5, 15, 0, {{1, 0}, {1, 1}, {-1, 0}, {-1, 1}, {2, 0}, {-2, 0}, {3, 0}, {-3, 0}}},
        // SkewSpeed 0 must not stand still.
        {1, 0, 5, 15, 0, {{1, 0}, {1, 1}, {-1, 0}, {-1, 1}}},
        {1, 3, 5, 15, 1, {}},  // a deskewed page has no skew lines
        {0, 1, 5, 15, 0, {}},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        Page page(120, 120, 1);
        page.checkerboard();
        g_calls.clear();
        o->SkewTolerance = c.tolerance;
        o->SkewSpeed = u16(c.speed);
        o->ScanDirection = u16(c.scanDirection);
        s->DeskewMode = u16(c.deskew);
        s->passOrientation = u16(c.orientation);
        o->LineJump = 100000;  // no main line lies on a multiple
        o->SkewLineJump = 60;
        QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
        // One line per slope: index 60, in the middle of the page (row 59).
        std::vector<std::pair<int, int>> got;
        for (const Call &call : g_calls)
            if (call.index == 1 && call.row == 59) got.push_back({call.slope, call.halfStep});
        EXPECT_EQ(got, c.expected) << "case " << n;
    }
}

TEST_F(LineDriver, SkewLineCountByToleranceAndPass) {
    // The count does not grow evenly with the tolerance, and values outside 0 to 5 act like the
    // nearest end. At tolerance 5 the vertical pass gets 16 lines when ScanDirection is 10 or 2,
    // but 10 lines when it is 15 or 4, values that share a bit with 5.
    struct Case {
        int tolerance, orientation, scanDirection, deskew, expected;
    };
    const Case cases[] = {
        {0, 5, 15, 0, 0},  {1, 5, 15, 0, 2},   {2, 5, 15, 0, 6},   {3, 5, 15, 0, 8},
        {4, 5, 15, 0, 10}, {5, 5, 15, 0, 16},  {5, 10, 15, 0, 10}, {5, 10, 10, 0, 16},
        {5, 10, 2, 0, 16}, {5, 10, 4, 0, 10},  {5, 5, 15, 1, 0},   {9, 5, 15, 0, 16},
        {-1, 5, 15, 0, 0},
    };
    // No page is needed, as the count depends only on options and on the pass settings of the
    // session.
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        o->SkewTolerance = c.tolerance;
        o->ScanDirection = u16(c.scanDirection);
        s->passOrientation = u16(c.orientation);
        s->DeskewMode = u16(c.deskew);
        EXPECT_EQ(_qv_skew_line_count(s), c.expected) << "case " << n;
    }
}

TEST_F(LineDriver, SkewLinesReachBeyondThePageByTheSlopeOffset) {
    // The trace shows every line index the skew loop visits, scanned or not.
    struct Case {
        // lo is the first and hi the last line visited, in scan order, so lo is the larger one
        // when scanning from the top of the page. For slope index 1, 120 / 8 = 15 widens the range
        // 0 to 39 to -15 to 54, which makes 70 lines.
        int orientation, width, height, atTop;
        int lo[2], hi[2];  // line range of slope index 0 and 1
    };
    const Case cases[] = {
        // Offset = bitmap width x k / 8: 15 for k 1.
        {5, 120, 40, 0, {0, -15}, {39, 54}},
        // Top of page: the same lines, descending.
        {5, 120, 40, 1, {39, 54}, {0, -15}},
        // The vertical pass also takes the bitmap width (here nLines) for the offset.
        {10, 40, 120, 0, {0, -5}, {39, 44}},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        Page page(c.width, c.height, 1);
        page.checkerboard();
        const std::string path = ::testing::TempDir() + "linedriver_skew_trace.txt";
        ASSERT_TRUE(_qv_trace_open(s, path.c_str()));
        s->DeskewMode = 0;
        s->passOrientation = u16(c.orientation);
        o->BarcodesAtTopOfPage = u16(c.atTop);
        o->SkewTolerance = 1;  // slopes +1 (k 0) and -1 (k 1)
        o->SkewSpeed = 1;
        // The driver writes the corrected value back into the options, which is checked after the
        // scan.
        o->SkewLineJump = 0;  // below 1: every skew line
        o->LineJump = 100000;
        QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
        // Closed before it is read, so that all lines have reached the file.
        _qv_trace_close(s);
        EXPECT_EQ(o->SkewLineJump, 1);
        const std::string text = read_file(path);
        remove(path.c_str());
        for (int k = 0; k < 2; ++k) {
            // The start values lie far outside any line index, so a slope that leaves no trace
            // cannot match by chance.
            int count = 0, first = 1 << 30, last = -(1 << 30);
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                // Lines of the trace that do not have this form give fewer than two numbers and
                // are passed over.
                int i, kk;
                if (sscanf(line.c_str(), "Process row %d (skew) %d", &i, &kk) == 2 && kk == k) {
                    if (count == 0) first = i;
                    last = i;
                    ++count;
                }
            }
            // The count together with the first and last index shows that no line between them is
            // left out or visited twice.
            EXPECT_EQ(count, std::abs(c.hi[k] - c.lo[k]) + 1) << "case " << n << " k " << k;
            EXPECT_EQ(first, c.lo[k]) << "case " << n << " k " << k;
            EXPECT_EQ(last, c.hi[k]) << "case " << n << " k " << k;
        }
    }
}

// The pre-scan takes one row from the top and one from the bottom per cycle and moves both inwards
// by FastScanLineJump: 35 and 4, 31 and 8, 27 and 12, 23 and 16. The next pair, 19 and 20, would
// have crossed, so it stops.
TEST_F(LineDriver, FastPreScanWorksFromBothEndsAndScansNeighboursOfNewCandidates) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->UseFastScan = 1;
    o->MultipleRead = 0;
    o->FastScanLineJump = 4;
    o->LineJump = 1000;  // keep the main loop quiet
    // A new candidate on row 31 (the high row of the second cycle).
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int) {
        // Raises the count without storing a barcode, which is enough to look like a new candidate
        // to the driver.
        if (st->rowHitFlags[2] && call->row == 31 && call->index == 1) ++st->nCandidates;
        return 0;
    };
    QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
    std::vector<int> rows;
    for (const Call &c : g_calls)
        if (c.index == 1 && c.fastScan) rows.push_back(c.row);
    // The candidate on row 31 brings in the neighbours of both rows of that cycle, from four below
    // to three above: 27 to 34 and 4 to 11. Rows already scanned are not remembered, so row 27
    // comes again as the high row of the next cycle.
    const std::vector<int> expected = {35, 4,                                      // low 4
                                       31, 27, 28, 29, 30, 32, 33, 34, 8, 4, 5, 6, 7, 9, 10, 11,  // low 8
                                       27, 12, 23, 16};
    EXPECT_EQ(rows, expected);
    // Nothing wanted was found: the pre-scan's partial reads are dropped.
    EXPECT_EQ(s->nCandidates, 0);
    EXPECT_EQ(s->rowHitFlags[2], 0);
}

// Works with real entries in the candidate store, where the test above only raises the counter.
// Setting nCandidates back is not enough; the dropped slots must also lose their confidence.
TEST_F(LineDriver, FastPreScanReleasesTheCandidatesItAddedToTheStore) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->UseFastScan = 1;
    o->MultipleRead = 0;
    o->FastScanLineJump = 4;
    o->LineJump = 1000;
    int added = 0;
    g_behaviour = [&](BarcodeState *st, const QvReaderCall *call, int) {
        if (st->rowHitFlags[2] && call->index == 1 && (call->row == 31 || call->row == 12)) {
            const int before = st->nCandidates;
            _qv_add_row_bar_code(st, "12345", "CODE39", call->row, call->x, call->x + 60);
            // Counts what the store really took in, as adding a barcode need not create a new
            // candidate.
            added += st->nCandidates - before;
        }
        return 0;
    };
    QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
    // Without this check the loop over the released slots could pass by testing nothing.
    ASSERT_GT(added, 0);
    EXPECT_EQ(s->nCandidates, 0);
    EXPECT_EQ(s->nFound.load(), 0);
    // The session is new, so the added candidates occupy the slots from 0 on.
    for (int k = 0; k < added; ++k) EXPECT_EQ(s->pCandidates[k].confidence, 0) << k;
}

TEST_F(LineDriver, PageLimitCountsTheTwoWayPartnersBarcodes) {
    Page page(120, 40, 1);
    page.checkerboard();
    BarcodeState *partner = _qv_create_session();
    partner->nFound = 1;
    s->pPartner = partner;
    o->MultipleRead = 1;
    o->MaxBarcodesPerPage = 2;
    o->LineJump = 1;
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int) {
        if (39 - call->row == 12 && call->index == 1) st->nFound = st->nFound + 1;
        return 0;
    };
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &page.bm, 300.0f), 1);
    const std::vector<int> lines = lines_offered(40);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), 12);
    EXPECT_EQ(s->bAbort.load(), 0);  // a page limit stops this pass only
    // The link is removed before the partner is freed, so the session does not keep a pointer to
    // freed memory.
    s->pPartner = nullptr;
    _qv_free_session(partner);
}

// One barcode is wanted when MultipleRead is off or when the page limit is 1. MultipleRead with a
// limit of 0 means no limit, so there the pre-scan is left out. A jump of 4 gives four cycles of
// two rows, which makes 8.
TEST_F(LineDriver, FastPreScanRunsOnlyWhenOneBarcodeIsWanted) {
    struct Case {
        int useFast, multiple, maxPerPage, dataMatrix, jump;
        int expectedFastLines;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 4, 8},   {1, 1, 1, 0, 4, 8},  {1, 1, 0, 0, 4, 0}, {0, 0, 0, 0, 4, 0},
        {1, 0, 0, 1, 4, 0},   // DataMatrix reading has no pre-scan
        {1, 0, 0, 0, 0, 38},  // FastScanLineJump 0 reads as 1: rows 38, 1, 37, 2, ... 20, 19
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        Page page(120, 40, 1);
        page.checkerboard();
        g_calls.clear();
        o->UseFastScan = u16(c.useFast);
        o->MultipleRead = u16(c.multiple);
        o->MaxBarcodesPerPage = u16(c.maxPerPage);
        o->ReadDataMatrix = u16(c.dataMatrix);
        o->FastScanLineJump = u16(c.jump);
        o->LineJump = 1000;
        QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
        EXPECT_EQ(int(lines_offered(40, true).size()), c.expectedFastLines) << "case " << n;
    }
}

TEST_F(LineDriver, FastPreScanKeepsItsReadsWhenItFoundWhatIsWanted) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->UseFastScan = 1;
    o->MultipleRead = 0;
    o->FastScanLineJump = 4;
    // With a step of 1 the main loop would offer many lines if it ran, so the short list at the
    // end proves that it did not.
    o->LineJump = 1;
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int) {
        if (call->row == 4 && call->index == 1) {
            ++st->nCandidates;
            // A found barcode, unlike a mere candidate, is what makes the driver keep the result
            // and stop.
            st->nFound = 1;  // promoted
            return 1;
        }
        return 0;
    };
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &page.bm, 300.0f), 1);
    EXPECT_EQ(s->nCandidates, 1);
    // The root session is told to stop and the main loop never runs; the stop
    // test comes after the neighbours of the reading row (rows 0..7; row 0 is
    // bitmap line 40, outside the page, and has no runs to offer).
    EXPECT_EQ(s->bAbort.load(), 1);
    EXPECT_EQ(lines_offered(40), (std::vector<int>{39 - 35, 39 - 4, 39 - 1, 39 - 2, 39 - 3, 39 - 5, 39 - 6, 39 - 7}));
}

TEST_F(LineDriver, ConsecutiveResyncLinesAreCounted) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 1;
    // Lines 10..14 ask for a resync (as the engine marks rowHitFlags[0]).
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int) {
        const int i = 39 - call->row;
        if (i >= 10 && i <= 14) st->rowHitFlags[0] = 1;
        return 0;
    };
    QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
    std::vector<int> seen;
    for (const Call &c : g_calls) {
        const int i = 39 - c.row;
        if (c.index == 1 && i >= 9 && i <= 16) seen.push_back(c.hitCount);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 0}));
}

// A size other than 0 is taken as it is, even 1. With 0 the expected zone is 9 hundredths of the
// resolution and at least 10: 300 dpi gives 27, while 96 dpi would give 8 and is raised to 10. A
// resolution that is no number or absurdly large also ends at 10.
TEST_F(LineDriver, QuietZoneFromSizeOrResolution) {
    struct Case {
        int size;
        float dpi;
        int expected;
    };
    const Case cases[] = {
        {0, 96.0f, 10}, {0, 300.0f, 27}, {0, 200.0f, 18}, {0, 0.0f, 10}, {7, 300.0f, 7},
        {1, 96.0f, 1},  {0, NAN, 10},    {0, 1.0e30f, 10},
    };
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 1000;
    o->ReadDataMatrix = 1;  // line 0 is then scanned
    for (const Case &c : cases) {
        g_calls.clear();
        o->QuietZoneSize = u16(c.size);
        QVScanBarCodeFromBitmap(s, &page.bm, c.dpi);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls[0].quietSize, c.expected) << c.size << " " << c.dpi;
        EXPECT_EQ(s->quietZone, c.expected);
    }
}

// Both early exits return 0 even though the session already holds two barcodes, and the second one
// comes before the first hook of a scan.
TEST_F(LineDriver, TooFewLinesOrAnExpiredTimeOutScanNothing) {
    Page small(120, 3, 1);
    small.checkerboard();
    s->nFound = 2;
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &small.bm, 300.0f), 0);
    EXPECT_TRUE(g_calls.empty());

    // Clears what the first call may have counted, so the last check concerns the second call
    // alone.
    g_hookCounts = HookCounts();
    Page page(120, 40, 1);
    page.checkerboard();
    o->TimeOut = 100;
    g_now = 101;
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &page.bm, 300.0f), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_hookCounts.qrReset, 0);
}

TEST_F(LineDriver, TimeOutStopsAfterTheCurrentLineAndSkipsTheEndSteps) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 1;
    o->TimeOut = 1000;
    // With 100 percent the two-dimensional share ends together with the whole time-out, which
    // leaves a single limit to test.
    o->TwoDTimeOutPcnt = 100;
    g_behaviour = [](BarcodeState *, const QvReaderCall *call, int) {
        if (39 - call->row == 7 && call->index == 1) g_now = 1001;
        return 0;
    };
    // Set beforehand to show that a timed-out scan returns the barcodes found so far and not 0.
    s->nFound = 3;
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &page.bm, 300.0f), 3);
    EXPECT_EQ(lines_offered(40), (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(s->bTimedOut.load(), 1);
    EXPECT_EQ(g_hookCounts.unread, 0);
    EXPECT_EQ(g_hookCounts.dmRegions, 0);
    EXPECT_EQ(g_hookCounts.dmTried, 0);
}

// The counterpart of the time-out test above: when the loop reaches its end, each closing step
// runs exactly once.
TEST_F(LineDriver, EndStepsRunOnceAfterACompleteScan) {
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 10;
    o->MultipleRead = 1;
    EXPECT_EQ(QVScanBarCodeFromBitmap(s, &page.bm, 300.0f), 0);
    EXPECT_EQ(g_hookCounts.qrReset, 1);
    EXPECT_EQ(g_hookCounts.release, 1);
    EXPECT_EQ(g_hookCounts.unread, 1);
    EXPECT_EQ(g_hookCounts.dmRegions, 1);
    EXPECT_EQ(g_hookCounts.dmTried, 1);
    EXPECT_GT(g_hookCounts.workerError, 0);  // first step of every time-out test
}

TEST_F(LineDriver, TwoDimensionalReadersStopAtTheirShareOfTheTimeOut) {
    // The second reader is two-dimensional and has no reader bit, so the measured symbol length
    // does not keep it from being offered.
    install({entry(0, 0x40), entry(1, 0, 10, nullptr, 1)});
    Page page(120, 40, 1);
    page.checkerboard();
    o->LineJump = 1;
    o->TimeOut = 1000;
    o->TwoDTimeOutPcnt = 80;
    g_behaviour = [](BarcodeState *, const QvReaderCall *call, int reader) {
        // 80 percent of 1000 is 800, so 850 is past the two-dimensional share but within the whole
        // time-out. The linear reader goes on to the last line.
        if (reader == 0 && 39 - call->row == 10 && call->index == 1) g_now = 850;
        return 0;
    };
    QVScanBarCodeFromBitmap(s, &page.bm, 300.0f);
    int last2D = -1, lastLinear = -1;
    for (const Call &c : g_calls) {
        if (c.index != 1) continue;
        (c.reader == 1 ? last2D : lastLinear) = 39 - c.row;
    }
    EXPECT_EQ(last2D, 10);  // offered on the line where the share ran out, not after
    EXPECT_EQ(lastLinear, 35);
    EXPECT_EQ(s->b2DTimedOut.load(), 1);
}

// ---- Time-out and stop tests ----

TEST_F(LineDriver, TimeOutArithmetic) {
    // The function returns 1 only when more than TimeOut has passed; reaching a limit exactly does
    // not count. Past the two-dimensional share it returns 0 but already sets both flags: with
    // 1000 and 80 percent that is from 801 on. A share of 0 percent is used up after the first
    // tick.
    struct Case {
        int32_t timeOut;
        int pcnt;
        int64_t elapsed;
        int expected, timedOut, timedOut2D;
    };
    const Case cases[] = {
        {1000, 80, 700, 0, 0, 0},
        {1000, 80, 800, 0, 0, 0},
        {1000, 80, 801, 0, 1, 1},
        {1000, 80, 1000, 0, 1, 1},
        {1000, 80, 1001, 1, 1, 0},
        {0, 80, 1000000000, 0, 0, 0},  // 0: no time-out
        // Long time-outs: TimeOut x 2DTimeOutPcnt needs more than 32 bits.
        {2000000000, 80, 1500000000, 0, 0, 0},
        {2000000000, 80, 1700000000, 0, 1, 1},
        {2000000000, 100, 3000000000LL, 1, 1, 0},
        {1000, 0, 1, 0, 1, 1},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        o->TimeOut = c.timeOut;
        o->TwoDTimeOutPcnt = u16(c.pcnt);
        // The function sets the flags but the test must clear them, or a case would see those of
        // the one before.
        s->bTimedOut = 0;
        s->b2DTimedOut = 0;
        // A start other than 0 shows that the elapsed time is compared and not the clock itself.
        s->startClock = 5000;
        g_now = 5000 + c.elapsed;
        EXPECT_EQ(_qv_check_timeout(s), c.expected) << "case " << n;
        EXPECT_EQ(s->bTimedOut.load(), c.timedOut) << "case " << n;
        EXPECT_EQ(s->b2DTimedOut.load(), c.timedOut2D) << "case " << n;
    }
}

TEST_F(LineDriver, StopConditions) {
    // With a page limit, the barcodes since the start of the page count, plus those of the
    // partner: 3 found with 1 before the page makes 2. Without MultipleRead a single barcode in
    // the session or its partner is enough, and then the root session is told to abort as well.
    struct Case {
        int abort, rootAbort, maxPerPage, multiple, found, foundBefore, partner, partnerFound;
        int expected, rootAbortAfter;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        {0, 1, 0, 1, 0, 0, 0, 0, 1, 1},
        {0, 0, 0, 1, 5, 0, 1, 5, 0, 0},  // no limit with MultipleRead
        {0, 0, 2, 1, 3, 1, 0, 0, 1, 0},  // two on this page
        {0, 0, 2, 1, 2, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 1, 0, 0, 1, 1},  // the first barcode stops every worker
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 2, 1, 1, 0, 1, 1, 1, 0},  // with the two-way partner's one
        {0, 0, 2, 1, 1, 1, 1, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        // The root is a session of its own here, so its abort flag can be told apart from that of
        // the scanning session.
        BarcodeState *root = _qv_create_session();
        BarcodeState *partner = _qv_create_session();
        s->pRootSession = root;
        s->pPartner = c.partner ? partner : nullptr;
        s->bAbort = uint8_t(c.abort);
        root->bAbort = uint8_t(c.rootAbort);
        o->MaxBarcodesPerPage = u16(c.maxPerPage);
        o->MultipleRead = u16(c.multiple);
        s->nFound = c.found;
        s->nFoundBeforePage = c.foundBefore;
        partner->nFound = c.partnerFound;
        EXPECT_EQ(_qv_scan_done(s), c.expected) << "case " << n;
        EXPECT_EQ(root->bAbort.load(), c.rootAbortAfter) << "case " << n;
        // The session becomes its own root and loses its partner before both are freed, so that
        // TearDown does not meet a dangling pointer.
        s->pRootSession = s;
        s->pPartner = nullptr;
        _qv_free_session(root);
        _qv_free_session(partner);
    }
}

// ---- Thresholds, directions and runs of one line ----

TEST_F(LineDriver, GreyLinesAreReadAtTheLevelsOfTheirGroups) {
    // ColorProcessingLevel sets the number of passes: 1, 2, 3 and 5 give 1, 3, 6 and 12. Where the
    // sequence starts depends on the row: row 30 begins at 23, and row 11 at 76, which is the
    // sixth level for row 30, and goes on from there with 7 and 53.
    struct Case {
        int row, level, colorThreshold, slope, dataMatrix, readAt;
        std::vector<int> expectedLevels;
        std::vector<int> expectedSingle;
    };
    const Case cases[] = {
        {30, 3, 0, 0, 0, -1, {23, 38, 69, 30, 61, 76}, {0, 0, 0, 0, 0, 0}},
        {30, 3, 0, 1, 0, -1, {23, 38, 69}, {0, 0, 0}},  // a skewed line: one group less
        {30, 3, 0, 0, 0, 38, {23, 38}, {0, 0}},         // a read ends the line
        {30, 3, 100, 0, 0, -1, {23}, {0}},              // a fixed threshold: one pass
        {30, 1, 0, 0, 0, -1, {23}, {0}},
        {30, 5, 0, 0, 0, -1, {23, 38, 69, 30, 61, 76, 7, 53, 92, 15, 46, 84}, std::vector<int>(12, 0)},
        {11, 2, 0, 0, 0, -1, {76, 7, 53}, {0, 0, 0}},         // the level index wraps at 12
        {30, 2, 0, 0, 1, -1, {50, 23, 38, 69}, {1, 0, 0, 0}},  // DataMatrix: first a pass at 50
    };
    Page page(120, 40, 8);
    page.checkerboard();
    // _qv_scan_row is called directly, so the test fills in the page fields that a full scan would
    // have set up.
    s->pScanBitmap = &page.bm;
    s->nLines = 40;
    s->lineLength = 120;
    s->scanWindow[0] = 0;
    s->scanWindow[1] = 40;
    s->scanWindow[2] = 120;
    s->scanWindow[3] = 0;
    s->bNeedsThreshold = 1;
    // Allocated after the page sizes are in the session, as the session is all the function gets.
    // The second buffer, for merged runs, can stay null because MinSpaceBarWidth is 2. The buffers
    // belong to the test and are released with free().
    QvLineBuffers buffers{_qv_alloc_runs(s), nullptr};
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        g_calls.clear();
        o->ColorProcessingLevel = u16(c.level);
        o->ColorThreshold = u16(c.colorThreshold);
        o->ReadDataMatrix = u16(c.dataMatrix);
        s->skewSlope = c.slope;
        g_behaviour = [&](BarcodeState *st, const QvReaderCall *call, int) {
            return call->index == 1 && st->thresholdLevel == c.readAt ? 1 : 0;
        };
        // The pair names the direction codes for the forward and the backward pass.
        const int result = _qv_scan_row(s, &buffers, c.row, QvDirectionPair{1, 4});
        std::vector<int> levels, single;
        for (const Call &call : g_calls)
            if (call.index == 1) {
                levels.push_back(call.level);
                single.push_back(call.single);
            }
        EXPECT_EQ(levels, c.expectedLevels) << "case " << n;
        EXPECT_EQ(single, c.expectedSingle) << "case " << n;
        // A read gives the result code of the table entry, which is 1 for the fake installed by
        // SetUp.
        EXPECT_EQ(result, c.readAt >= 0 ? 1 : 0) << "case " << n;
    }
    s->skewSlope = 0;
    free(buffers.runs);
}

// Only two colours exist on a 1-bit page, so one pass is made and marked as a single threshold,
// whatever ColorProcessingLevel says.
TEST_F(LineDriver, BilevelLinesTakeOnePass) {
    Page page(120, 40, 1);
    page.checkerboard();
    s->pScanBitmap = &page.bm;
    s->nLines = 40;
    s->lineLength = 120;
    s->bNeedsThreshold = 1;  // ignored on a 1-bit page
    o->ColorProcessingLevel = 5;
    QvLineBuffers buffers{_qv_alloc_runs(s), nullptr};
    _qv_scan_row(s, &buffers, 5, QvDirectionPair{1, 4});
    EXPECT_EQ(lines_offered(40).size(), 1u);
    EXPECT_EQ(g_calls[0].single, 1);
    QvLineBuffers none{nullptr, nullptr};  // the heap was exhausted
    // Without a run buffer the line is given up with -1 instead of 0, which would mean that
    // nothing was read.
    EXPECT_EQ(_qv_scan_row(s, &none, 5, QvDirectionPair{1, 4}), -1);
    free(buffers.runs);
}

// A row of 120 pixels: 25 runs, two of its spaces 1 pixel wide.
const std::vector<int> kRowRuns = {12, 3, 1, 2, 4, 3, 2, 5, 3, 2, 2, 4, 1, 3, 2, 2, 3, 4, 2, 3, 2, 5, 3, 2, 45};
// The same row with the spaces below 2 pixels closed into the bars around them.
const std::vector<int> kRowRunsMerged = {12, 6, 4, 3, 2, 5, 3, 2, 2, 8, 2, 2, 3, 4, 2, 3, 2, 5, 3, 2, 45};

// Rows that are a multiple of 12 are offered again with narrow spaces merged into the bars: the
// space of 1 between bars of 3 and 2 makes one bar of 6. Each version of the line goes through its
// directions before the next version follows. If MinSpaceBarWidth has merged the spaces already, a
// second pass would bring nothing new and is left out.
TEST_F(LineDriver, LinesAreOfferedForwardThenReversedAndEveryTwelfthMerged) {
    struct Case {
        int forward, backward, row, minSpace;
        std::vector<std::vector<int>> expectedRuns;
        std::vector<int> expectedDirections;
    };
    // The dispatcher drops the last run of an odd count.
    auto trimmed = [](std::vector<int> v) {
        // A line that starts and ends white has an odd count, so the closing white run goes: 25
        // runs become 24. For the reversed line this removes what was the left margin.
        if (v.size() % 2) v.pop_back();
        return v;
    };
    const std::vector<int> forward = trimmed(kRowRuns);
    const std::vector<int> reversed = trimmed(std::vector<int>(kRowRuns.rbegin(), kRowRuns.rend()));
    const std::vector<int> merged = trimmed(kRowRunsMerged);
    const std::vector<int> mergedReversed = trimmed(std::vector<int>(kRowRunsMerged.rbegin(), kRowRunsMerged.rend()));
    const Case cases[] = {
        {1, 0, 5, 0, {forward}, {1}},
        {0, 1, 5, 0, {reversed}, {4}},
        {1, 1, 5, 0, {forward, reversed}, {1, 4}},
        {1, 0, 12, 0, {forward, merged}, {1, 1}},
        {1, 1, 24, 0, {forward, reversed, merged, mergedReversed}, {1, 4, 1, 4}},
        {1, 0, 12, 2, {merged}, {1}},  // spaces already merged: no second pass
    };
    Page page(120, 40, 1);
    page.fill_rows(kRowRuns);
    s->pScanBitmap = &page.bm;
    s->nLines = 40;
    s->lineLength = 120;
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        // Here the second buffer is needed, as it holds the merged copy of the line.
        QvLineBuffers buffers{_qv_alloc_runs(s), _qv_alloc_runs(s)};
        g_calls.clear();
        s->bForwardPass = u16(c.forward);
        s->bBackwardPass = u16(c.backward);
        o->MinSpaceBarWidth = u16(c.minSpace);
        o->MinLength = 3;  // 17 runs suffice
        _qv_scan_row_runs(s, &buffers, c.row, QvDirectionPair{1, 4});
        std::vector<std::vector<int>> runs;
        std::vector<int> dirs;
        for (const Call &call : g_calls)
            if (call.index == 1) {
                runs.push_back(std::vector<int>(call.runs.begin(), call.runs.end()));
                dirs.push_back(call.passDirection);
                // bReversedRuns is not a plain flag: in the backward direction it holds the line
                // length of 120, in the forward direction 0.
                EXPECT_EQ(call.reversed, call.passDirection == 4 ? 120 : 0) << "case " << n;
            }
        EXPECT_EQ(runs, c.expectedRuns) << "case " << n;
        EXPECT_EQ(dirs, c.expectedDirections) << "case " << n;
        free(buffers.runs);
        free(buffers.merged);
    }
}

// The limit grows with MinLength: 17 runs pass at a length of 3, while at 4 a line with 19 is
// still turned down and one with 21 passes.
TEST_F(LineDriver, RunCountGateBeforeDispatch) {
    struct Case {
        int bars, minLength, patch;
        bool dispatched;
    };
    // A line of n bars has 2n + 1 runs.
    const Case cases[] = {
        {9, 4, 0, false},  {10, 4, 0, true},  // 19 and 21 runs
        {8, 3, 0, true},   {7, 3, 0, false},  // 17 and 15 runs
        {1, 4, 1, true},                      // Patch codes take any line
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        // The last space joins the white rest of the row, so it ends as one run and the count
        // stays 2n + 1.
        std::vector<int> runs = {10};
        for (int b = 0; b < c.bars; ++b) {
            runs.push_back(2);
            runs.push_back(3);
        }
        Page page(120, 40, 1);
        page.fill_rows(runs);
        s->pScanBitmap = &page.bm;
        s->nLines = 40;
        s->lineLength = 120;
        o->MinLength = u16(c.minLength);
        o->ReadPatchCodes = u16(c.patch);
        QvLineBuffers buffers{_qv_alloc_runs(s), nullptr};
        g_calls.clear();
        _qv_scan_row_runs(s, &buffers, 5, QvDirectionPair{1, 4});
        EXPECT_EQ(!g_calls.empty(), c.dispatched) << "case " << n;
        free(buffers.runs);
    }
}

// ---- Dispatch of one line's runs ----

class Dispatch : public LineDriver {
protected:
    // The line handed to the dispatcher. Element 0 is the white margin, so bars have odd indexes,
    // and these are the possible start indexes.
    std::vector<uint16_t> runs;
    void SetUp() override {
        LineDriver::SetUp();
        // A full scan works out the quiet zone; these tests skip that step and must set it
        // themselves.
        s->quietZone = 10;
        // Otherwise the first barcode would end the line and the later start indexes could not be
        // seen.
        o->MultipleRead = 1;
    }
    int16_t dispatch() { return _qv_dispatch_row(s, 7, runs.data(), int(runs.size())); }
    std::vector<int> indexes(int reader = -1) const {
        std::vector<int> out;
        for (const Call &c : g_calls)
            if (reader < 0 || c.reader == reader) out.push_back(c.index);
        return out;
    }
};

// A quiet zone, a symbol of n runs (bars 2, spaces 3), a trailing quiet zone.
std::vector<uint16_t> symbol_line(int n) {
    // n must be odd. Then the symbol ends with a bar, the 60 is a white run, and the total of n +
    // 3 runs is even, so the dispatcher trims nothing.
    std::vector<uint16_t> r = {40};
    for (int k = 0; k < n; ++k) r.push_back(k & 1 ? 3 : 2);
    r.push_back(60);
    r.push_back(2);
    return r;
}

// The five bits in 0x2162 are offered at every symbol length; the other seven only when the number
// of runs fits. A symbol of 19 runs adds 0x210, that is 0x200 and 0x10, and one of 5 runs adds
// nothing.
TEST_F(Dispatch, ReaderBitsFollowTheMeasuredSymbolLength) {
    const int bitList[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    std::vector<QvLinearReaderEntry> entries;
    // Entry k carries bit k of the list, so the reader number in a record leads back to its bit.
    for (int k = 0; k < 12; ++k) entries.push_back(entry(k, bitList[k]));
    install(entries);
    struct Case {
        int j, bits;
    };
    const Case cases[] = {
        {13, 0x200},  {17, 0x8},    {19, 0x210},  {21, 0x4},    {23, 0x8},    {31, 0x1014},
        {33, 0x1000}, {43, 0x810},  {59, 0x408},  {73, 0x410},  {91, 0x414},  {5, 0},
    };
    for (const Case &c : cases) {
        runs = symbol_line(c.j);
        g_calls.clear();
        dispatch();
        int bits = 0;
        for (const Call &call : g_calls)
            if (call.index == 1) {
                bits |= bitList[call.reader];
                EXPECT_EQ(call.symbolRuns, c.j);
                EXPECT_EQ(call.x, 40);
            }
        EXPECT_EQ(bits, c.bits | 0x2162) << "j " << c.j;
    }
    // A one-pixel quiet zone offers every index to every reader.
    s->quietZone = 1;
    // The white runs are 40, 3, 3 and 60. With a quiet zone of 1 they all qualify, and the length
    // filter no longer holds any reader back.
    runs = symbol_line(5);
    g_calls.clear();
    dispatch();
    EXPECT_EQ(indexes().size(), 12u * 4);  // indexes 1, 3, 5, 7: every white run is a quiet zone
}

TEST_F(Dispatch, SymbolLengthStopsAtTheTrailingQuietZoneOrAnOddSpace) {
    struct Case {
        std::vector<uint16_t> runs;
        int j;
    };
    // Offsets count from the first bar, so the run added after the 21 sixes has index 22 and
    // offset 21. Its 13 is just above twice 6, and the 1 in the next list is below 6 / 3 = 2.
    std::vector<uint16_t> wide = {40};
    for (int k = 0; k < 21; ++k) wide.push_back(6);
    wide.push_back(13);  // a space at offset 21 wider than twice the widest
    wide.push_back(6);
    wide.push_back(40);
    std::vector<uint16_t> narrow = {40};
    for (int k = 0; k < 23; ++k) narrow.push_back(6);
    narrow.push_back(1);  // a space at offset 23 below a third of the narrowest: one run less
    narrow.push_back(6);
    narrow.push_back(40);
    // Runs up to 7 x the first bar (14) belong to the symbol.
    std::vector<uint16_t> early = {40, 2, 3, 2, 9, 2, 12, 2, 40};
    // A wider bar among the first four runs lowers the limit to the quiet zone (10).
    std::vector<uint16_t> wideBar = {40, 2, 3, 15, 3, 2, 40};
    const Case cases[] = {
        {symbol_line(7), 7}, {wide, 21}, {narrow, 22}, {early, 7}, {wideBar, 2},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        runs = cases[n].runs;
        // Makes the count even, or the dispatcher would drop the closing run that is meant to end
        // the symbol.
        if (runs.size() % 2) runs.push_back(1);
        g_calls.clear();
        dispatch();
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls[0].symbolRuns, cases[n].j) << "case " << n;
    }
}

// For each length k the tables hold the widest run, the narrowest run, the sum, and the sum of
// every second run back from k. For the runs 2, 3, 4, 1, 5, 2 the last table reads 2, 3, 2 + 4 =
// 6, 3 + 1 = 4, 6 + 5 = 11 and 4 + 2 = 6.
TEST_F(Dispatch, RunStatisticsOfTheStartIndex) {
    runs = {40, 2, 3, 4, 1, 5, 2, 60, 2};
    runs.push_back(1);
    int widest[6], narrowest[6], sum[6], alt[6];
    g_behaviour = [&](BarcodeState *st, const QvReaderCall *call, int) {
        if (call->index == 1)
            for (int k = 0; k < 6; ++k) {
                // Copied during the call, as the tables describe the current start index and later
                // ones may replace them.
                widest[k] = st->runStartStats[0][k];
                narrowest[k] = st->runStartStats[1][k];
                sum[k] = st->runStartStats[2][k];
                alt[k] = st->runStartStats[3][k];
            }
        return 0;
    };
    dispatch();
    const int eWidest[6] = {2, 3, 4, 4, 5, 5}, eNarrowest[6] = {2, 2, 2, 1, 1, 1};
    const int eSum[6] = {2, 5, 9, 10, 15, 17}, eAlt[6] = {2, 3, 6, 4, 11, 6};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(widest[k], eWidest[k]) << k;
        EXPECT_EQ(narrowest[k], eNarrowest[k]) << k;
        EXPECT_EQ(sum[k], eSum[k]) << k;
        EXPECT_EQ(alt[k], eAlt[k]) << k;
    }
}

// x is the sum of the runs before the start index, so it grows by 22 per step of two. After a read
// that ends at run 5, the next start is 7, because white run 6 lies outside the symbol. If the
// symbol ends with run 6 itself, that space is used up and the next start is 9.
TEST_F(Dispatch, StartIndexesFollowQuietZonesAndEarlierReads) {
    // Whites of 20 (quiet) everywhere.
    runs = {20, 2, 20, 2, 20, 2, 20, 2, 20, 2, 20, 2};
    struct Case {
        int returnAt1;       // what the reader returns at index 1
        int lastRunIndex;    // what it sets there (-1: nothing)
        std::vector<int> indexes;
        std::vector<int> xs;
    };
    const Case cases[] = {
        {0, -1, {1, 3, 5, 7, 9, 11}, {20, 42, 64, 86, 108, 130}},
        {6, -1, {1, 7, 9, 11}, {20, 86, 108, 130}},  // indexes below the returned 6 are barred
        {1, 5, {1, 7, 9, 11}, {20, 86, 108, 130}},   // goes on after the symbol's last run
        {1, 6, {1, 9, 11}, {20, 108, 130}},          // ... also when that run is a space
        {1, 0, {1, 3, 5, 7, 9, 11}, {20, 42, 64, 86, 108, 130}},  // below the start: ignored
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        g_calls.clear();
        g_behaviour = [&](BarcodeState *st, const QvReaderCall *call, int) {
            if (call->index != 1) return 0;
            // lastRunIndex is how a reader tells the dispatcher where its symbol ended, apart from
            // its return value.
            if (c.lastRunIndex >= 0) st->lastRunIndex = c.lastRunIndex;
            return c.returnAt1;
        };
        dispatch();
        std::vector<int> xs;
        for (const Call &call : g_calls) xs.push_back(call.x);
        EXPECT_EQ(indexes(), c.indexes) << "case " << n;
        EXPECT_EQ(xs, c.xs) << "case " << n;
    }
}

TEST_F(Dispatch, NarrowSpacesAreSkippedUnlessAReaderAskedForARetest) {
    // Reader 0 (Code 39's bit) sees its start two runs on; reader 1 has another
    // bit; reader 2 has no bit.
    install({entry(0, 0x40), entry(1, 0x100), entry(2, 0)});
    // Only indexes 1 and 9 follow a white run of at least 10; 3, 5, 7 and 11 follow one of 2.
    runs = {20, 2, 2, 2, 2, 2, 2, 2, 20, 2, 2, 2};
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int reader) {
        // The request is made once, so it holds for the next start index only: index 3 is offered
        // to the asking reader, while 5 and 7 are skipped again.
        if (reader == 0 && call->index == 1) st->retestFlags = 0x40;
        return 0;
    };
    dispatch();
    std::vector<std::pair<int, int>> got;  // (reader, index) with retest marks
    std::vector<int> retests;
    for (const Call &c : g_calls) {
        got.push_back({c.reader, c.index});
        retests.push_back(c.retest);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 1}, {2, 1}, {0, 3},  // retest of reader 0 only
                                                       {0, 9}, {1, 9}, {2, 9}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(retests, (std::vector<int>{0, 0, 0, 1, 0, 0, 0}));
}

// A read stops the remaining entries at that start index, and the result is the code from the
// table, not the 1 that the reader returned. In the case of reader 3 the time-out keeps it from
// being called at all, so its read never happens and the result is 0.
TEST_F(Dispatch, ReadersRunInTableOrderUntilOneReads) {
    install({entry(0, 0x40, 1), entry(1, 0x2000, 11), entry(2, 0x2, 7, &BarcodeOptions::ReadEAN13),
             entry(3, 0x100, 10, nullptr, 1)});
    runs = symbol_line(7);
    struct Case {
        int reads;  // reader that reads at index 1, -1 none
        int ean13, timedOut2D;
        std::vector<int> called;
        int result;
    };
    const Case cases[] = {
        {-1, 0, 0, {0, 1, 2, 3}, 0},
        {1, 0, 0, {0, 1}, 11},
        {-1, 1, 0, {0, 1, 3}, 0},  // switched off by another option (UPC-A under EAN-13)
        {3, 0, 1, {0, 1, 2}, 0},   // two-dimensional readers after their time-out
        {2, 0, 0, {0, 1, 2}, 7},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        g_calls.clear();
        o->ReadEAN13 = u16(c.ean13);
        s->b2DTimedOut = u16(c.timedOut2D);
        g_behaviour = [&](BarcodeState *, const QvReaderCall *call, int reader) {
            return call->index == 1 && reader == c.reads ? 1 : 0;
        };
        const int result = dispatch();
        std::vector<int> called;
        for (const Call &call : g_calls)
            if (call.index == 1) called.push_back(call.reader);
        EXPECT_EQ(called, c.called) << "case " << n;
        EXPECT_EQ(result, c.result) << "case " << n;
    }
}

// A call that strikes the two-dimensional share of the time-out passes over
// the two-dimensional readers after it at that start index and at every later
// one, and no other reader.
TEST_F(Dispatch, TwoDimensionalTimeOutStruckByACall) {
    install({entry(0, 0x40, 1), entry(1, 0x100, 10, nullptr, 1), entry(2, 0x2, 10, nullptr, 1),
             entry(3, 0x2000, 11)});
    runs = {20, 2, 20, 2, 20, 2};
    o->TimeOut = 1000;
    o->TwoDTimeOutPcnt = 50;
    struct Case {
        int striker;  // the reader whose call at index 1 passes the share
        std::vector<std::pair<int, int>> calls;  // (reader, index)
    };
    const Case cases[] = {
        {-1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 5}, {1, 5}, {2, 5}, {3, 5}}},
        {1, {{0, 1}, {1, 1}, {3, 1}, {0, 3}, {3, 3}, {0, 5}, {3, 5}}},
        {0, {{0, 1}, {3, 1}, {0, 3}, {3, 3}, {0, 5}, {3, 5}}},
        {3, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 3}, {3, 3}, {0, 5}, {3, 5}}},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        g_calls.clear();
        g_now = 0;
        s->b2DTimedOut = 0;
        s->bTimedOut = 0;
        g_behaviour = [&](BarcodeState *st, const QvReaderCall *call, int reader) {
            if (call->index == 1 && reader == c.striker) {
                g_now = 600;
                _qv_check_timeout(st);
            }
            return 0;
        };
        EXPECT_EQ(dispatch(), 0) << "case " << n;
        std::vector<std::pair<int, int>> got;
        for (const Call &call : g_calls) got.push_back({call.reader, call.index});
        EXPECT_EQ(got, c.calls) << "case " << n;
    }
}

// The last read of a line decides the result. A read with code 0 therefore wipes an earlier 1, and
// a later 1 replaces the 0.
TEST_F(Dispatch, CodabarClearsTheResultCode) {
    install({entry(0, 0x40, 1), entry(1, 0x20, 0)});
    runs = {20, 2, 20, 2, 20, 2, 20, 2};
    struct Case {
        int first, second;  // readers that read at index 1 and index 5
        int result;
    };
    const Case cases[] = {{0, 1, 0}, {1, 0, 1}, {0, -1, 1}, {1, -1, 0}};
    for (const Case &c : cases) {
        g_behaviour = [&](BarcodeState *, const QvReaderCall *call, int reader) {
            if (call->index == 1) return reader == c.first ? 1 : 0;
            if (call->index == 5) return reader == c.second ? 1 : 0;
            return 0;
        };
        EXPECT_EQ(dispatch(), c.result) << c.first << " " << c.second;
    }
}

// An odd count loses its last white run. With ReadShortCode128 a line of 26 runs also loses its
// last pair, while one of 25 still ends at 24.
TEST_F(Dispatch, RunCountIsTrimmedToWhiteBarPairs) {
    struct Case {
        int count, shortCode128, expected;
    };
    const Case cases[] = {{25, 0, 24}, {26, 0, 26}, {26, 1, 24}, {25, 1, 24}};
    for (const Case &c : cases) {
        // All runs are as wide as a quiet zone, so every odd index is offered and the last one
        // shows where the line was cut.
        runs.assign(size_t(c.count), 20);
        o->ReadShortCode128 = u16(c.shortCode128);
        g_calls.clear();
        dispatch();
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls[0].runCount, c.expected) << c.count;
        EXPECT_EQ(g_calls.back().index, c.expected - 1) << c.count;
    }
}

// The stop test comes after a start index has been tried. That is why index 3 is still recorded,
// and why a later dispatch with nFound already at 1 gets as far as index 1.
TEST_F(Dispatch, WithoutMultipleReadTheFirstBarcodeEndsTheLine) {
    o->MultipleRead = 0;
    runs = {20, 2, 20, 2, 20, 2, 20, 2};
    g_behaviour = [](BarcodeState *st, const QvReaderCall *call, int) {
        if (call->index == 3) st->nFound = 1;
        return 0;
    };
    dispatch();
    EXPECT_EQ(indexes(), (std::vector<int>{1, 3}));
    g_calls.clear();
    dispatch();  // a later dispatch of the same line tries its first index only
    EXPECT_EQ(indexes(), (std::vector<int>{1}));
}

// The white runs before indexes 1, 3, 5 and 7 are 20, 3, 20 and 5. Bit 0x40 of DatabarOptions
// leaves only those with at least the quiet zone of 10. A read is reported as 11 and does not end
// the line, as index 5 is still offered after it.
TEST_F(Dispatch, DataBarIsOfferedFirstAtQuietOrAnyIndexes) {
    o->ReadDatabar = 1;
    runs = {20, 2, 3, 2, 20, 2, 5, 2};
    struct Case {
        int options, databarReturn;
        std::vector<int> databarIndexes;
        int result;
    };
    const Case cases[] = {
        {0, 0, {1, 3, 5, 7}, 0},
        {0x40, 0, {1, 5}, 0},   // only after a quiet zone (or at the line's start)
        {0x40, 1, {1, 5}, 11},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case &c = cases[n];
        g_hookCounts = HookCounts();
        g_databarReturn = c.databarReturn;
        o->DatabarOptions = u16(c.options);
        EXPECT_EQ(dispatch(), c.result) << "case " << n;
        EXPECT_EQ(g_hookCounts.databarIndexes, c.databarIndexes) << "case " << n;
    }
}

// The time-out is tested before the first start index, so not even one reader is called.
TEST_F(Dispatch, TimedOutLinesAreNotDispatched) {
    o->TimeOut = 10;
    g_now = 11;
    runs = symbol_line(7);
    EXPECT_EQ(dispatch(), 0);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
