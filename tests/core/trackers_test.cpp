// The line trackers on hand-made runs: the DataMatrix clock-track search (what it
// hands on and what it refuses), the DataMatrix edge regions (which bars open one,
// the corner block handed over at the end) and the UNREAD regions (the barcode
// test, the rectangle of each pass, the switches).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "core/trackers.h"

namespace {

struct Track {
    int row, x, length, modules, runIndex;
};
std::vector<Track> g_tracks;
int RecordTrack(BarcodeState *, int row, int x, int length, int modules, int runIndex) {
    g_tracks.push_back({row, x, length, modules, runIndex});
    return 0;
}

std::vector<std::vector<int>> g_regions;
int RecordRegion(BarcodeState *, const int corners[8]) {
    g_regions.emplace_back(corners, corners + 8);
    return 0;
}

class Trackers : public ::testing::Test {
protected:
    void SetUp() override {
        s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        o = s->pOptions;
        o->DataMatrixParams[0] = 4;
        o->DataMatrixParams[1] = 5;
        o->DataMatrixParams[2] = 5;
        s->quietZone = 10;
        s->nLines = 1000;
        s->lineLength = 1000;
        s->passOrientation = 5;
        s->passDirection = 1;
        g_tracks.clear();
        g_regions.clear();
    }
    void TearDown() override {
        _qv_free_unread_regions(s);
        _qv_free_dm_edge_regions(s);
        _qv_free_session(s);
    }
    std::vector<Track> Tracks(const std::vector<uint16_t> &runs) {
        g_tracks.clear();
        _qv_find_dm_clock_track(s, 7, runs.data(), int(runs.size()), RecordTrack);
        return g_tracks;
    }
    BarcodeState *s = nullptr;
    BarcodeOptions *o = nullptr;
};

std::vector<uint16_t> Runs(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint16_t> Repeat(uint16_t width, int n) { return std::vector<uint16_t>(size_t(n), width); }
// n pairs of runs a, b: with a narrow first run, a stretch that opens no track.
std::vector<uint16_t> Pairs(uint16_t a, uint16_t b, int n) {
    std::vector<uint16_t> out;
    for (int k = 0; k < n; ++k) {
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

TEST_F(Trackers, ClockTrackSearch) {
    struct Case {
        const char *what;
        std::vector<uint16_t> runs;
        int tracks;       // calls of the reader
        int runIndex;     // of the first call
        int modules;      // of the first call
    };
    const Case cases[] = {
        // Period 12, tolerance 5, least run 2: a track at run 1 of 12 runs.
        {"twelve runs of 6 after a wide space", Runs({{40}, Repeat(6, 12)}), 1, 1, 13},
        {"a run of 20 after three runs of 6 ends the walk at k = 2",
         Runs({{40}, Repeat(6, 3), {20}, Repeat(6, 3), {40}, Repeat(3, 4)}), 0, 0, 0},
        {"three accepted runs are too few", Runs({{40}, Repeat(8, 4), {40}, Repeat(3, 6)}), 0, 0, 0},
        {"four accepted runs of 8 are enough", Runs({{40}, Repeat(8, 5), {40}, Repeat(3, 6)}), 1, 1, 5},
        {"runs of 4 need seven accepted", Runs({{40}, Repeat(4, 7), {40}, Repeat(3, 6)}), 0, 0, 0},
        {"seven accepted runs of 4", Runs({{40}, Repeat(4, 8), {40}, Repeat(3, 6)}), 1, 1, 8},
        {"no quiet zone within 145 runs", Runs({{40}, Repeat(7, 200)}), 0, 0, 0},
        {"a track needs a quiet zone before it", Runs({{40}, {3, 2, 3}, Repeat(6, 12)}), 0, 0, 0},
        {"a light first run: inverted", Runs({{0}, {30}, Repeat(6, 12), {40}}), 1, 2, 12},
        // Long stretches without a quiet zone are passed over in blocks: the
        // track after them keeps its run index and x, and a space of exactly the
        // quiet zone still opens one.
        {"a track after 16 runs that open nothing", Runs({Pairs(1, 9, 8), {10}, Repeat(6, 12)}), 1, 17, 13},
        {"a track after 31 runs that open nothing", Runs({Pairs(1, 9, 15), {1}, {10}, Repeat(6, 12)}), 1, 32, 13},
        {"a track after 40 runs that open nothing", Runs({Pairs(1, 9, 20), {10}, Repeat(6, 12)}), 1, 41, 13},
        {"a space one pixel short of the quiet zone", Runs({Pairs(1, 9, 20), {9}, Repeat(6, 12)}), 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<Track> t = Tracks(c.runs);
        ASSERT_EQ(int(t.size()), c.tracks) << c.what;
        if (c.tracks == 0) continue;
        EXPECT_EQ(t[0].runIndex, c.runIndex) << c.what;
        EXPECT_EQ(t[0].modules, c.modules) << c.what;
        EXPECT_EQ(t[0].row, 7) << c.what;
        int x = 0;
        for (int k = 0; k < c.runIndex; ++k) x += c.runs[size_t(k)];
        EXPECT_EQ(t[0].x, x) << c.what;
        // The length covers one module per counted run: the module size comes out whole.
        EXPECT_EQ(t[0].length % t[0].modules, 0) << c.what;
    }
}

TEST_F(Trackers, EdgeRegionsOpenOnlyAtIsolatedBars) {
    struct Case {
        int prevSpace, nextSpace;
        bool opens;
    };
    const Case cases[] = {{0, 0, true}, {11, 0, true}, {0, 11, true}, {11, 11, true},
                          {10, 40, false}, {40, 10, false}, {5, 5, false}};
    for (const Case &c : cases) {
        _qv_add_dm_edge_run(s, 500, 100, 30, c.nextSpace, c.prevSpace, RecordRegion);
        EXPECT_EQ(s->pDmEdgeRegions != nullptr, c.opens) << c.prevSpace << " " << c.nextSpace;
        _qv_free_dm_edge_regions(s);
    }
}

TEST_F(Trackers, EdgeRegionOfADiamondHandsItsFourCorners) {
    o->ReadDataMatrix = 1;
    o->SkewedDatamatrix = 1;
    s->bSingleThreshold = 1;
    s->skewSlope = 0;
    s->bHalfStep = 0;
    // A square turned 45 degrees: lines 300 to 340, widest (80) at line 320, centred on 400.
    for (int line = 300; line <= 340; ++line) {
        const int half = 40 - (line > 320 ? line - 320 : 320 - line) * 2;
        const int w = half < 1 ? 2 : 2 * half;
        const std::vector<uint16_t> runs = {uint16_t(400 - w / 2), uint16_t(w), uint16_t(1000 - 400 - w + w / 2)};
        _qv_scan_dm_edges(s, line, runs.data(), int(runs.size()), RecordRegion);
    }
    EXPECT_TRUE(g_regions.empty());
    _qv_read_dm_edge_regions(s, RecordRegion);
    ASSERT_EQ(g_regions.size(), 1u);
    const std::vector<int> &c = g_regions[0];
    EXPECT_EQ(c[1], 300);  // lowest line
    EXPECT_EQ(c[5], 340);  // highest line
    EXPECT_EQ(c[3], 320);  // rightmost point's line
    EXPECT_EQ(c[7], 320);  // leftmost point's line
    EXPECT_EQ(c[2], 439);  // last dark pixel of the widest bar
    EXPECT_EQ(c[6], 360);
    EXPECT_EQ(s->pDmEdgeRegions, nullptr);

    // Off on slanted lines and without SkewedDatamatrix.
    s->skewSlope = 1;
    const std::vector<uint16_t> runs = {300, 50, 650};
    _qv_scan_dm_edges(s, 10, runs.data(), 3, RecordRegion);
    EXPECT_EQ(s->pDmEdgeRegions, nullptr);
    s->skewSlope = 0;
    o->SkewedDatamatrix = 0;
    _qv_scan_dm_edges(s, 10, runs.data(), 3, RecordRegion);
    EXPECT_EQ(s->pDmEdgeRegions, nullptr);
}

// Lines first..last where every line inside a bar group shows a long bar at
// 100..300 and every other line a white line; groups of `period` lines alternate,
// and the last line is a bar line.
void OfferStripes(BarcodeState *s, int first, int last, int period) {
    for (int line = first; line <= last; ++line) {
        std::vector<uint16_t> runs;
        if (((line - first) / period) % 2 == 0 || line == last)
            runs = {100, 200, uint16_t(s->lineLength - 300)};
        else
            runs = {uint16_t(s->lineLength)};
        _qv_scan_unread_runs(s, line, runs.data(), int(runs.size()));
    }
}

TEST_F(Trackers, UnreadRegions) {
    struct Case {
        const char *what;
        int report, first, last, period;
        int direction;
        bool reported;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {"horizontal pass, lines 50 to 400", 1, 50, 400, 10, 1, true, 100, 600, 300, 950},
        {"vertical pass, lines 50 to 400", 1, 50, 400, 10, 2, true, 50, 100, 400, 300},
        {"a span of 300 lines is too short", 1, 50, 350, 10, 1, false, 0, 0, 0, 0},
        {"more than 100 bars", 1, 0, 820, 4, 1, false, 0, 0, 0, 0},
        {"ReportUnreadBarcodes 0", 0, 50, 400, 10, 1, false, 0, 0, 0, 0},
        {"QR Code UNREAD only", 4, 50, 400, 10, 1, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        _qv_init_results(s);
        o->ReportUnreadBarcodes = uint16_t(c.report);
        o->MinSeparation = 0;
        s->passDirection = uint16_t(c.direction);
        OfferStripes(s, c.first, c.last, c.period);
        if (!(c.report & 1)) {
            EXPECT_EQ(s->pUnreadRegions, nullptr) << c.what;
        }
        _qv_report_unread(s);
        EXPECT_EQ(s->pUnreadRegions, nullptr) << c.what;
        ASSERT_EQ(s->nCandidates, c.reported ? 1 : 0) << c.what;
        if (!c.reported) continue;
        const BarcodeResult &r = s->pCandidates[0];
        EXPECT_STREQ(r.pszType, "UNREAD") << c.what;
        EXPECT_STREQ(r.pszValue, "UNREAD") << c.what;
        EXPECT_EQ(r.resultFlags, 0x400) << c.what;
        EXPECT_EQ(r.quality, 0) << c.what;
        EXPECT_EQ(r.foundIndex, -1) << c.what;  // only the page-end rescue reports it
        EXPECT_EQ(r.position.left, c.left) << c.what;
        EXPECT_EQ(r.position.top, c.top) << c.what;
        EXPECT_EQ(r.position.right, c.right) << c.what;
        EXPECT_EQ(r.position.bottom, c.bottom) << c.what;
    }
}

}  // namespace
