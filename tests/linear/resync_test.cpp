// The resync engine over synthetic rows of a made-up symbology: a character is
// a bar of v pixels (3..7), a space of 10 - v, a bar of 2 and a gap of 3, so
// every character is 15 pixels wide and its value is its first bar.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/linear.h"

namespace {

const int kWidth = 400, kHeight = 100;
const int kPitch = 15;
// The symbol: characters 0..4 were read on row 40 from x = 50.
const int kSymbol[] = {5, 3, 7, 4, 6, 3, 5, 7, 4, 6, 5, 3};
const int kX0 = 50, kRow = 40, kRead = 5;

struct Page {
    std::vector<uint8_t> bits;
    QVBitmap bm{};
    Page() {
        bm.bmWidth = kWidth;
        bm.bmHeight = kHeight;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        bm.bmWidthBytes = ((kWidth + 31) / 32) * 4;
        bits.assign(size_t(bm.bmWidthBytes) * kHeight, 0);
        bm.bmBits = bits.data();
    }
    void clear() { std::fill(bits.begin(), bits.end(), uint8_t(0)); }
    void bar(int line, int x, int width) {
        uint8_t *row = bits.data() + size_t(bm.bmWidthBytes) * line;
        for (int k = x; k < x + width && k < kWidth; ++k) row[k / 8] |= uint8_t(0x80 >> (k % 8));
    }
    // The symbol on driver row `row` (bitmap line nLines - row) from x0; with
    // cutAfter >= 0 the character after that many is unreadable and the rest
    // is left out.
    void draw(int row, int x0, int cutAfter = -1) {
        const int line = kHeight - row;
        const int n = cutAfter >= 0 ? cutAfter + 1 : int(sizeof(kSymbol) / sizeof(kSymbol[0]));
        for (int k = 0; k < n; ++k) {
            const int x = x0 + k * kPitch;
            const int v = k == cutAfter ? 1 : kSymbol[k];
            bar(line, x, v);
            bar(line, x + 10, 2);
        }
    }
};

struct CharCall {
    int runIndex, firstChar;
};
std::vector<CharCall> g_charCalls;

int read_char(BarcodeState *, BarInfo *b, int h) {
    g_charCalls.push_back({h, b->bFirstChar});
    b->adjustment = 0;
    if (h < 1 || h + 3 > b->runCount) return -1;
    const int v = b->pRuns[h];
    if (v < 3 || v > 7 || b->pRuns[h + 1] != 10 - v || b->pRuns[h + 2] != 2) return -1;
    return v;
}

std::vector<int> rows_tried(const std::string &trace) {
    std::vector<int> rows;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        int row;
        if (sscanf(line.c_str(), "Row %d, runs are:", &row) == 1) rows.push_back(row);
    }
    return rows;
}

class Resync : public ::testing::Test {
protected:
    BarcodeState *s = nullptr;
    Page page;
    std::vector<uint16_t> currentRuns = std::vector<uint16_t>(64, 5);
    BarInfo b;
    std::string tracePath;

    void SetUp() override {
        s = _qv_create_session();
        s->pOptions->ResyncChars = 3;
        s->pOptions->ResyncRows = 10;
        s->pOptions->MinResyncs = 3;
        s->pOptions->SkewedLinear = 1;
        s->passOrientation = 5;
        s->passDirection = 1;
        s->nLines = kHeight;
        s->lineLength = kWidth;
        s->pScanBitmap = &page.bm;
        s->bReversedRuns = 0;
        s->skewSlope = 0;
        s->bHalfStep = 0;
        s->rowHitFlags[0] = 0;
        s->rowHitFlags[1] = 2;  // the third consecutive line that asks
        s->rowHitFlags[2] = 0;
        g_charCalls.clear();
        memset(&b, 0xA5, sizeof(b));  // a stack record starts with whatever was there
        _qv_init_barinfo(s, &b);
        start_symbol(kRead);
        tracePath = ::testing::TempDir() + "resync_trace_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        ASSERT_TRUE(_qv_trace_open(s, tracePath.c_str()));
    }
    void TearDown() override {
        _qv_free_barinfo_runs(&b);
        _qv_resync_drop_saved_runs(&b);
        _qv_trace_close(s);
        remove(tracePath.c_str());
        _qv_free_session(s);
    }
    // A reader that has read characters 0..count-1 on row kRow and is stuck.
    void start_symbol(int count) {
        _qv_free_barinfo_runs(&b);
        _qv_init_barinfo(s, &b);
        b.runsPerChar = 3;
        b.runsPerStep = 4;
        b.pReadChar = read_char;
        b.iRow = b.firstRow = kRow;
        b.xStart = kX0;
        b.pRuns = currentRuns.data();
        b.runCount = int(currentRuns.size());
        b.runIndex = b.resumeRunIndex = 1 + 4 * count;
        b.avgCharWidth = float(kPitch);
        b.bFirstChar = 0;
        set_read(count);
    }
    void set_read(int count) {
        b.count = count;
        for (int k = 0; k < count; ++k) {
            b.chars[k] = char(kSymbol[k]);
            b.charX[k % b.resyncChars] = kX0 + k * kPitch;
        }
        b.xChar = kX0 + count * kPitch;
    }
    std::string trace() {
        _qv_trace_flush(s);
        std::ifstream in(tracePath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Resync, GatesKeepResyncToSymbolsSeenOnSeveralLines) {
    struct Case {
        const char *what;
        int skewedLinear, enabled, hitLines, fastScan, countAtResync, count, unknown;
        int expected, marked;
    };
    const Case cases[] = {
        {"all gates open", 1, 1, 2, 0, 0, 5, 0, 1, 1},
        {"SkewedLinear off", 0, 1, 2, 0, 0, 5, 0, 0, 0},
        {"resync disabled", 1, 0, 2, 0, 0, 5, 0, 0, 0},
        {"second line that asks", 1, 1, 1, 0, 0, 5, 0, 0, 1},
        {"first line that asks", 1, 1, 0, 0, 0, 5, 0, 0, 1},
        {"fast pre-scan needs no earlier lines", 1, 1, 0, 1, 0, 5, 0, 1, 1},
        {"nothing new since the last resync", 1, 1, 2, 0, 5, 5, 0, 0, 1},
        {"fewer characters than ResyncChars", 1, 1, 2, 0, 0, 2, 0, 0, 1},
        {"an unknown character", 1, 1, 2, 0, 0, 5, 1, 0, 1},
    };
    page.draw(kRow + 10, kX0 + 3);  // the symbol on the row 10 row numbers up
    for (const Case &c : cases) {
        start_symbol(c.count);
        s->pOptions->SkewedLinear = u16(c.skewedLinear);
        b.bResyncEnabled = uint8_t(c.enabled);
        s->rowHitFlags[0] = 0;
        s->rowHitFlags[1] = uint8_t(c.hitLines);
        s->rowHitFlags[2] = uint8_t(c.fastScan);
        b.countAtResync = c.countAtResync;
        b.unknownCount = c.unknown;
        g_charCalls.clear();
        EXPECT_EQ(_qv_resync(s, &b), c.expected) << c.what;
        EXPECT_EQ(s->rowHitFlags[0], c.marked) << c.what;
        if (!c.expected) {
            EXPECT_TRUE(g_charCalls.empty()) << c.what;
            EXPECT_EQ(b.pRuns, currentRuns.data()) << c.what;
            EXPECT_EQ(b.iRow, kRow) << c.what;
        }
    }
}

TEST_F(Resync, SuccessMovesTheReadingToTheRowThatHoldsTheLastCharacters) {
    page.draw(kRow + 10, kX0 + 3);  // 3 pixels further right, 10 row numbers up (offset -10)
    ASSERT_EQ(_qv_resync(s, &b), 1);
    EXPECT_EQ(b.iRow, kRow + 10);
    EXPECT_EQ(b.firstRow, kRow);
    EXPECT_EQ(b.resyncStride, -10);
    EXPECT_EQ(b.reportFlags & QV_FLAG_RESYNC, QV_FLAG_RESYNC);
    EXPECT_EQ(b.countAtResync, kRead);
    // Reading goes on with the character after the last one read, at its
    // place on the new row.
    EXPECT_EQ(int(b.currentChar), kSymbol[kRead]);
    EXPECT_EQ(b.xChar, kX0 + 3 + kRead * kPitch);
    ASSERT_GT(b.runIndex, 0);
    ASSERT_LT(b.runIndex, b.runCount);
    EXPECT_EQ(b.runIndex % 2, 1);
    EXPECT_EQ(b.pRuns[b.runIndex], kSymbol[kRead]);
    EXPECT_EQ(b.resumeRunIndex, b.runIndex);
    EXPECT_FLOAT_EQ(b.slope, 0.3f);  // x moved by -3 relative to the reference over -10 rows
    EXPECT_EQ(b.bOwnsRuns, 1);
    EXPECT_NE(b.pRuns, currentRuns.data());
    EXPECT_EQ(b.bSavedOwnsRuns, 0);
    // The runs are the new row's, counted from the line's start.
    int x = 0;
    for (int k = 0; k < b.runIndex; ++k) x += b.pRuns[k];
    EXPECT_EQ(x, b.xChar);
    EXPECT_NE(trace().find("Resync success - new row is 50"), std::string::npos);
}

TEST_F(Resync, OffsetsAreTriedNegativeThenPositiveAndFartherWhileASequenceShows) {
    struct Case {
        const char *what;
        int stride;
        std::vector<std::pair<int, int>> drawn;  // (row, cutAfter), -1 the whole symbol
        int resyncRows;
        std::vector<int> rowsTried;
        int expected;
    };
    const Case cases[] = {
        {"only on the positive side", 0, {{kRow - 10, -1}}, 10, {50, 60, 30}, 1},
        {"nowhere", 0, {}, 10, {50, 60, 30, 20}, 0},
        {"the last stride first, then not again", -10, {{kRow + 20, -1}}, 10, {50, 60}, 1},
        {"a positive stride", 20, {{kRow - 20, -1}}, 10, {20}, 1},
        // Rows that hold the last characters but nothing readable after them
        // carry the sweep beyond MinResyncs.
        {"a sequence leads on", 0, {{kRow + 10, 5}, {kRow + 20, 5}, {kRow + 30, -1}}, 10, {50, 60, 70}, 1},
        {"a gap ends the sweep", 0, {{kRow + 10, 5}, {kRow + 30, -1}}, 10, {50, 60, 30, 20}, 0},
        {"ResyncRows 0 tries no row", 0, {{kRow + 10, -1}}, 0, {}, 0},
        {"ResyncRows 5", 0, {{kRow + 5, -1}}, 5, {45}, 1},
    };
    for (const Case &c : cases) {
        page.clear();
        for (const auto &d : c.drawn) page.draw(d.first, kX0 + 2, d.second);
        _qv_trace_close(s);
        ASSERT_TRUE(_qv_trace_open(s, tracePath.c_str()));  // start an empty trace
        s->pOptions->ResyncRows = u16(c.resyncRows);
        start_symbol(kRead);
        b.resyncStride = c.stride;
        EXPECT_EQ(_qv_resync(s, &b), c.expected) << c.what;
        EXPECT_EQ(rows_tried(trace()), c.rowsTried) << c.what;
        if (!c.expected) {
            // Nothing changed for the reader.
            EXPECT_EQ(b.pRuns, currentRuns.data()) << c.what;
            EXPECT_EQ(b.runCount, int(currentRuns.size())) << c.what;
            EXPECT_EQ(b.bOwnsRuns, 0) << c.what;
            EXPECT_EQ(b.iRow, kRow) << c.what;
            EXPECT_EQ(b.reportFlags, 0) << c.what;
        }
    }
}

TEST_F(Resync, SecondResyncOfTheSameSymbolKeepsOrReleasesTheFirstRowsRuns) {
    page.draw(kRow + 10, kX0 + 2);
    ASSERT_EQ(_qv_resync(s, &b), 1);
    uint16_t *firstRows = b.pRuns;
    ASSERT_EQ(b.bOwnsRuns, 1);

    // The reader reads one more character on the new row, then is stuck again
    // with nothing anywhere near: its runs stay the engine's first buffer.
    b.chars[kRead] = char(kSymbol[kRead]);
    b.charX[kRead % b.resyncChars] = b.xChar;
    b.count = kRead + 1;
    b.xChar += kPitch;
    EXPECT_EQ(_qv_resync(s, &b), 0);
    EXPECT_EQ(b.pRuns, firstRows);
    EXPECT_EQ(b.bOwnsRuns, 1);
    EXPECT_EQ(b.iRow, kRow + 10);

    // A symbol 10 rows further on: the first buffer is released (the sanitizer
    // build sees any leak or double release).
    page.draw(kRow + 20, kX0 + 4);
    b.count = kRead + 1;
    b.countAtResync = 0;
    EXPECT_EQ(_qv_resync(s, &b), 1);
    EXPECT_EQ(b.iRow, kRow + 20);
    EXPECT_EQ(b.resyncStride, -10);
    EXPECT_EQ(int(b.currentChar), kSymbol[kRead + 1]);
    EXPECT_EQ(b.bSavedOwnsRuns, 0);
}

TEST_F(Resync, FirstCharacterFlagWhileTheWindowStartsTheSymbol) {
    // count == ResyncChars: the window begins with the symbol's first character.
    page.draw(kRow + 10, kX0 + 2);
    start_symbol(3);
    ASSERT_EQ(_qv_resync(s, &b), 1);
    EXPECT_EQ(b.bFirstChar, 0);  // back to what it was
    // Trials with nothing matched yet read with the flag set; the rest without.
    bool sawSet = false, sawClear = false;
    for (const CharCall &c : g_charCalls) (c.firstChar ? sawSet : sawClear) = true;
    EXPECT_TRUE(sawSet);
    EXPECT_TRUE(sawClear);
    EXPECT_EQ(int(b.currentChar), kSymbol[3]);
}

TEST_F(Resync, AFoundBarcodeAroundThePointIsNotFollowed) {
    page.draw(kRow + 10, kX0 + 2);
    BarcodeGeometry g{};
    GEOM_LEFT(g) = 0;
    GEOM_TOP(g) = 0;
    GEOM_RIGHT(g) = kWidth;
    GEOM_BOTTOM(g) = kHeight;
    std::vector<char> value(8192, 0);
    strcpy(value.data(), "FOUND");
    ASSERT_GE(_qv_add_2d_bar_code(s, value.data(), "QRCODE", g, kRow, 0, 100), 0);
    EXPECT_EQ(_qv_resync(s, &b), 0);
    EXPECT_TRUE(g_charCalls.empty());
}

TEST_F(Resync, InitClearsTheReadingStateAndBoundsResyncChars) {
    struct Case {
        int resyncChars, expected;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {3, 3}, {20, 20}, {21, 20}, {65535, 20}};
    for (const Case &c : cases) {
        s->pOptions->ResyncChars = u16(c.resyncChars);
        s->pOptions->ResyncRows = 7;
        s->pOptions->MinResyncs = 4;
        BarInfo info;
        memset(&info, 0x5A, sizeof(info));
        _qv_init_barinfo(s, &info);
        EXPECT_EQ(info.resyncChars, c.expected) << c.resyncChars;
        EXPECT_EQ(info.resyncRows, 7);
        EXPECT_EQ(info.minResyncs, 4);
        EXPECT_EQ(info.bResyncEnabled, 1);
        EXPECT_EQ(info.count, 0);
        EXPECT_EQ(info.unknownCount, 0);
        EXPECT_EQ(info.reportFlags, 0);
        EXPECT_EQ(info.countAtResync, 0);
        EXPECT_EQ(info.resyncStride, 0);
        EXPECT_EQ(info.adjustment, 0);
        EXPECT_EQ(info.bOwnsRuns, 0);
        EXPECT_EQ(info.bSavedOwnsRuns, 0);
        EXPECT_EQ(info.slope, 0.0f);
        EXPECT_EQ(info.avgCharWidth, 0.0f);
        // Releasing right after init is safe.
        _qv_free_barinfo_runs(&info);
        _qv_resync_drop_saved_runs(&info);
    }
}

TEST_F(Resync, CharactersBeforeTheWindowAreNotReadAndChangeNothing) {
    // The last characters drawn shifted by `shift` on the row 10 row numbers
    // up: they are found within half a character pitch of where they were
    // read (tolerance 7 here), and nowhere else. Without a trace file the
    // trials pass over the characters that begin before that reach; with one
    // they read them all. Both must end the same way.
    const struct {
        int shift, expected;
    } cases[] = {{-9, 0}, {-8, 0}, {-7, 0}, {-6, 1}, {-1, 1}, {0, 1}, {3, 1}, {6, 1}, {7, 0}, {8, 0}};
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const int shift = cases[k].shift;
        page.clear();
        page.draw(kRow + 10, kX0 + shift);
        struct Outcome {
            int result, iRow, runIndex, currentChar, xChar, stride, calls;
            float slope;
        } seen[2];
        for (int traced = 0; traced < 2; ++traced) {
            _qv_trace_close(s);
            if (traced) {
                ASSERT_TRUE(_qv_trace_open(s, tracePath.c_str()));
            }
            start_symbol(kRead);
            g_charCalls.clear();
            const int result = _qv_resync(s, &b);
            seen[traced] = {result,        b.iRow,         b.runIndex,          int(b.currentChar),
                            b.xChar,       b.resyncStride, int(g_charCalls.size()), b.slope};
        }
        const Outcome &quiet = seen[0], &traced = seen[1];
        EXPECT_EQ(traced.result, cases[k].expected) << "case " << k;
        EXPECT_EQ(quiet.result, traced.result) << "case " << k;
        EXPECT_EQ(quiet.iRow, traced.iRow) << "case " << k;
        EXPECT_EQ(quiet.runIndex, traced.runIndex) << "case " << k;
        EXPECT_EQ(quiet.currentChar, traced.currentChar) << "case " << k;
        EXPECT_EQ(quiet.xChar, traced.xChar) << "case " << k;
        EXPECT_EQ(quiet.stride, traced.stride) << "case " << k;
        EXPECT_FLOAT_EQ(quiet.slope, traced.slope) << "case " << k;
        EXPECT_LT(quiet.calls, traced.calls) << "case " << k;
        if (traced.result) {
            EXPECT_EQ(traced.currentChar, kSymbol[kRead]) << "case " << k;
            EXPECT_EQ(traced.xChar, kX0 + shift + kRead * kPitch) << "case " << k;
        }
    }
}

TEST_F(Resync, ACharacterReaderThatStandsStillDoesNotHangTheSweep) {
    page.draw(kRow + 10, kX0 + 2);
    b.pReadChar = [](BarcodeState *, BarInfo *info, int) {
        info->adjustment = 40;  // claims a character wider than any step
        return 5;
    };
    _qv_resync(s, &b);  // must return; the result does not matter
    SUCCEED();
}

}  // namespace
