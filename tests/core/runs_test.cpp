// Scan lines into run lengths: 1-bit and grey rows and columns, skewed lines,
// oversampling, chunked thresholds, the run operations, the run cache, the skew
// offset, the edge follower and the clearing of short black runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

using Runs = std::vector<int>;

std::string show(const Runs &r) {
    std::string s;
    for (int v : r) s += std::to_string(v) + " ";
    return s;
}

Runs take(const uint16_t *runs, int count) { return Runs(runs, runs + (count > 0 ? count : 0)); }

// A page in storage order (row 0 is the image's bottom row). Padding bytes
// hold noise so that a builder that reads past the width shows it.
struct Page {
    QVBitmap bm{};
    std::vector<uint8_t> px;
    Page(int w, int h, int bpp, int stride = 0, uint8_t fill = 0) {
        if (stride <= 0) stride = bpp == 1 ? ((w + 31) / 32) * 4 : ((w + 3) / 4) * 4;
        px.assign((size_t)stride * h, fill);
        if (bpp == 1 && fill == 0) {
            // Garbage in the bits past the width of every row.
            for (int y = 0; y < h; ++y)
                for (int x = w; x < stride * 8; ++x)
                    if ((x * 7 + y) % 3 == 0) px[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
        bm.bmWidth = w;
        bm.bmHeight = h;
        bm.bmWidthBytes = stride;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = (uint16_t)bpp;
        bm.bmBits = px.data();
    }
    uint8_t *row(int y) { return px.data() + (size_t)y * bm.bmWidthBytes; }
    void bit(int x, int y, bool on) {
        uint8_t m = (uint8_t)(0x80 >> (x % 8));
        if (on)
            row(y)[x / 8] |= m;
        else
            row(y)[x / 8] &= (uint8_t)~m;
    }
    bool bitAt(int x, int y) const {
        return (px[(size_t)y * bm.bmWidthBytes + x / 8] >> (7 - x % 8)) & 1;
    }
    // '#' black, anything else white, from x = 0.
    void monoRow(int y, const std::string &pattern) {
        for (int x = 0; x < (int)pattern.size(); ++x) bit(x, y, pattern[x] == '#');
    }
    void greyRow(int y, const std::vector<int> &v) {
        for (size_t x = 0; x < v.size(); ++x) row(y)[x] = (uint8_t)v[x];
    }
};

struct Session {
    BarcodeState *s = _qv_create_session();
    ~Session() { _qv_free_session(s); }
    BarcodeState *operator->() { return s; }
    void pass(const Page &p, int orientation) {
        s->passOrientation = (u16)orientation;
        s->lineLength = orientation == 5 ? p.bm.bmWidth : p.bm.bmHeight;
        s->nLines = orientation == 5 ? p.bm.bmHeight : p.bm.bmWidth;
        s->scanWindow[0] = 0;
        s->scanWindow[1] = p.bm.bmHeight;
        s->scanWindow[2] = p.bm.bmWidth;
        s->scanWindow[3] = 0;
    }
    void slope(int k, int half = 0) {
        s->skewSlope = k;
        s->bHalfStep = half;
    }
    Runs line(const Page &p, int line, int start = -1, int end = -1, int useCache = 0) {
        std::vector<uint16_t> buf((size_t)s->lineLength + 10, 0xBEEF);
        int n = _qv_get_line_runs(s, &p.bm, line, buf.data(), useCache, start, end);
        return take(buf.data(), n);
    }
};

int sum(const Runs &r) {
    int t = 0;
    for (int v : r) t += v;
    return t;
}

// Plain pixel-by-pixel readings of a 1-bit row and column, the yardstick for
// the word-at-a-time builders.
bool refSteps(const BarcodeState *s, int p) {
    int a = s->skewSlope < 0 ? -s->skewSlope : s->skewSlope;
    if (a == 0) return false;
    if (s->bHalfStep && (p / 8) % 2 == 1) return false;
    return (s->skewMasks[a] >> (7 - p % 8)) & 1;
}

Runs refMonoRow(const BarcodeState *s, const Page &p, int row, int start) {
    const int w = p.bm.bmWidth, h = p.bm.bmHeight;
    const int d = s->skewSlope > 0 ? 1 : (s->skewSlope < 0 ? -1 : 0);
    Runs r;
    int last = 0, colour = 0, y = row;
    for (int x = start < 8 ? 0 : start / 8 * 8; x < w; ++x) {
        int b = (y >= 0 && y < h) ? p.bitAt(x, y) : 0;
        if (b != colour) {
            r.push_back(x - last);
            last = x;
            colour = b;
        }
        if (refSteps(s, x)) {
            y += d;
            if ((d <= 0 && y <= 0) || (d >= 0 && y >= h - 1)) break;
        }
    }
    if ((int)r.size() >= w) {
        r.resize(w);
        return r;
    }
    r.push_back(w - last);
    return r;
}

Runs refMonoColumn(const BarcodeState *s, const Page &p, int column) {
    const int w = p.bm.bmWidth, h = p.bm.bmHeight;
    const int d = s->skewSlope > 0 ? 1 : (s->skewSlope < 0 ? -1 : 0);
    Runs r;
    int last = 0, colour = 0, c = column;
    for (int pos = 0; pos < h; ++pos) {
        int b = (c >= 0 && c < w) ? p.bitAt(c, h - 1 - pos) : 0;
        if (b != colour) {
            r.push_back(pos - last);
            last = pos;
            colour = b;
        }
        if (refSteps(s, pos)) c += d;
    }
    r.push_back(h - last);
    return r;
}

// Random 1-bit content with runs of every scale, from single pixels to whole words.
void fillRandom(Page &p, std::mt19937 &rng) {
    const int w = p.bm.bmWidth;
    for (int y = 0; y < p.bm.bmHeight; ++y) {
        int scale = 1 << (rng() % 7);
        bool on = rng() & 1;
        for (int x = 0; x < w;) {
            int len = 1 + (int)(rng() % (unsigned)scale);
            for (int k = 0; k < len && x < w; ++k, ++x) p.bit(x, y, on);
            on = !on;
        }
    }
}

// The runs of a line read from its far end, the way reversal should give them:
// reverse the pixels and build again.
Runs mirrored(const Runs &r, int length) {
    std::vector<int> px;
    for (size_t i = 0; i < r.size(); ++i)
        for (int k = 0; k < r[i]; ++k) px.push_back((int)(i & 1));
    EXPECT_EQ((int)px.size(), length);
    Runs m;
    int last = 0, colour = 0;
    for (int x = 0; x < length; ++x) {
        int b = px[length - 1 - x];
        if (b != colour) {
            m.push_back(x - last);
            last = x;
            colour = b;
        }
    }
    m.push_back(length - last);
    return m;
}

// What a reversed buffer holds as a line: the counted entries plus the zero or
// the old first run that reversal moves past them, without a trailing zero.
Runs reversedLine(const std::vector<uint16_t> &buf, int count) {
    int n = (count & 1) ? count : count + 1;
    Runs r(buf.begin(), buf.begin() + n);
    if (r.size() > 1 && r.back() == 0) r.pop_back();
    return r;
}

// ---------------------------------------------------------------------------

TEST(Runs, BufferHasRoomForTheWorstLinePlusReversal) {
    Session s;
    s->lineLength = 100;
    RunBuffer b = _qv_alloc_runs(s.s);
    ASSERT_NE(b, nullptr);
    b[109] = 1;  // the sanitizer build flags a short buffer
    free(b);
}

struct MonoRowCase {
    const char *pattern;
    Runs expected;
};

TEST(Runs, StraightMonoRows) {
    static const MonoRowCase cases[] = {
        {"................", {16}},
        {"################", {0, 16}},          // black start: first run 0
        {"#...............", {0, 1, 15}},
        {"...............#", {15, 1}},          // ends black: even count
        {"....####....##..", {4, 4, 4, 2, 2}},
        {"#.#.#.#.#.#.#.#.", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // the width cap
        {".#.#.#.#.#.#.#.#", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const MonoRowCase &c = cases[i];
        Page p(16, 4, 1);
        p.monoRow(2, c.pattern);
        Session s;
        s.pass(p, 5);
        EXPECT_EQ(s.line(p, 2), c.expected) << i << " " << c.pattern;
    }
}

TEST(Runs, MonoRowStartIsRoundedDownToAByte) {
    // 1-bit rows sample from the byte that holds start; what lies before it
    // reads white, and positions still count from the line's start.
    Page p(40, 3, 1);
    p.monoRow(1, "##.#....##....##....####....####....####");
    Session s;
    s.pass(p, 5);
    EXPECT_EQ(s.line(p, 1, 20, 25), (Runs{20, 4, 4, 4, 4, 4}));
    EXPECT_EQ(s.line(p, 1, 7, -1), (Runs{0, 2, 1, 1, 4, 2, 4, 2, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(s.line(p, 1, 8, -1), (Runs{8, 2, 4, 2, 4, 4, 4, 4, 4, 4}));
}

TEST(Runs, TraceLinesOfALineBuild) {
    Page p(40, 3, 1);
    Session s;
    s.pass(p, 5);
    std::string name = ::testing::TempDir() + "runs_trace.txt";
    ASSERT_NE(_qv_trace_open(s.s, name.c_str()), 0);
    s.line(p, 1, 20, 25);
    s.line(p, 1);  // start 0: only the line's own trace
    s->UseRunCache = 1;
    s.line(p, 2, -1, -1, 1);
    s.line(p, 2, -1, -1, 1);  // from the cache: nothing traced
    _qv_trace_close(s.s);
    FILE *f = fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    fclose(f);
    remove(name.c_str());
    EXPECT_EQ(text,
              "start = 20, end = 25\n"
              "start = 20, end = 25, width 40, widthBytes = 8\n"
              "start = -1, end = -1\n"
              "start = -1, end = -1\n");
}

struct SkewRowCase {
    int slope, half, startRow;
    Runs expected;
};

TEST(Runs, SkewedMonoRows) {
    // Storage rows alternate white (even) and black (odd), so every row step
    // shows as a colour change.
    Page p(64, 8, 1);
    for (int y = 1; y < 8; y += 2) p.monoRow(y, std::string(64, '#'));
    static const SkewRowCase cases[] = {
        // Slope 1 steps after 7, 15, 23, ...; stepping onto the top row (7) ends
        // the line and the white run in progress reaches the end.
        {1, 0, 2, {8, 8, 8, 8, 32}},
        // A half step uses the mask only in every other group of 8: after 7, 23, 39, 55.
        {1, 1, 2, {8, 16, 16, 16, 8}},
        {-1, 1, 5, {0, 8, 16, 16, 16, 8}},
        // Slope 2 (mask 0x11) steps after 3 and 7 of every 8.
        {2, 0, 2, {4, 4, 4, 4, 48}},
        {0, 0, 3, {0, 64}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const SkewRowCase &c = cases[i];
        Session s;
        s.pass(p, 5);
        s.slope(c.slope, c.half);
        EXPECT_EQ(s.line(p, c.startRow), c.expected) << i;
    }
}

TEST(Runs, SkewedMonoRowEndsOnStepOntoTheBottomRow) {
    // Row 5 moving down at slope -8 reads rows 5, 4, 3, 2, 1 and ends when it
    // steps onto row 0: the black run in progress reaches the end, row 0's
    // white is never read.
    Page p(64, 10, 1);
    for (int y = 1; y <= 5; ++y) p.monoRow(y, std::string(64, '#'));
    Session s;
    s.pass(p, 5);
    s.slope(-8);
    EXPECT_EQ(s.line(p, 5), (Runs{0, 64}));
}

TEST(Runs, MonoLinesOffThePageReadWhite) {
    Page p(50, 20, 1, 0, 0xFF);  // every pixel black
    Session s;
    s.pass(p, 5);
    // Straight rows above and below the page (the driver's bitmap line nLines
    // is one past the top row).
    EXPECT_EQ(s.line(p, 20), (Runs{50}));
    EXPECT_EQ(s.line(p, -1), (Runs{50}));
    // A skewed row below the page moving up comes in: 8 x 3 white positions
    // at slope 1 (rows -3, -2, -1) before row 0.
    s.slope(1);
    EXPECT_EQ(s.line(p, -3), (Runs{24, 26}));
    // Moving away it ends at once.
    s.slope(-1);
    EXPECT_EQ(s.line(p, -3), (Runs{50}));
    s.slope(0);
    s.pass(p, 10);
    EXPECT_EQ(s.line(p, -1), (Runs{20}));
    EXPECT_EQ(s.line(p, 50), (Runs{20}));
    // A column left of the page moving right comes in after 8 positions at slope 1.
    s.slope(1);
    EXPECT_EQ(s.line(p, -1), (Runs{8, 12}));
    s.slope(-1);
    EXPECT_EQ(s.line(p, -1), (Runs{20}));
    // Leaving the page on the right: white from there on.
    s.slope(8);
    EXPECT_EQ(s.line(p, 45), (Runs{0, 5, 15}));
}

TEST(Runs, MonoColumnsReadFromTheTopRowDown) {
    Page p(12, 10, 1);
    // Column 3, image top first: storage rows 9..0 = b b w w w b w w w b
    for (int y : {9, 8, 4, 0}) p.bit(3, y, true);
    Session s;
    s.pass(p, 10);
    EXPECT_EQ(s.line(p, 3), (Runs{0, 2, 3, 1, 3, 1}));
    EXPECT_EQ(s.line(p, 4), (Runs{10}));
}

TEST(Runs, OversampledRowsVoteOverThreeRows) {
    Page p(16, 10, 1);
    p.monoRow(2, "####....##......");
    p.monoRow(5, "##..##..##......");
    p.monoRow(8, "#...####........");
    Session s;
    s.pass(p, 5);
    s->pOptions->UseOverSampling = 1;
    // Two of rows 2, 5 and 8.
    EXPECT_EQ(s.line(p, 5), (Runs{0, 2, 2, 2, 2, 2, 6}));
    // Within 3 rows of either edge there is nothing to vote with.
    EXPECT_EQ(s.line(p, 2), Runs{});
    EXPECT_EQ(s.line(p, 7), Runs{});
    EXPECT_EQ(s.line(p, 3).size(), 1u);
    EXPECT_EQ(s.line(p, 6).size(), 1u);
    // Skewed rows are never oversampled: row 5 for 8 pixels, then white rows.
    s.slope(1);
    EXPECT_EQ(s.line(p, 5, 0, -1), (Runs{0, 2, 2, 2, 10}));
}

TEST(Runs, WordBuilderMatchesPixelReadingOnRandomRows) {
    std::mt19937 rng(20261227);
    for (int width = 1; width <= 200; ++width) {
        // Tight rows (what binarisation makes) and 4-byte rows.
        for (int stride : {(width - 1) / 8 + 1, ((width + 31) / 32) * 4}) {
            Page p(width, 12, 1, stride);
            fillRandom(p, rng);
            Session s;
            s.pass(p, 5);
            for (int trial = 0; trial < 6; ++trial) {
                int start = (int)(rng() % (unsigned)(width + 1));
                int k = trial < 2 ? 0 : (int)(rng() % 17) - 8;
                int half = (k == 1 || k == -1) ? (int)(rng() & 1) : 0;
                int row = (int)(rng() % 16) - 2;
                s.slope(k, half);
                std::vector<uint16_t> buf((size_t)width + 10);
                int n = _qv_mono_row_runs(s.s, &p.bm, row, buf.data(), start, -1);
                Runs want = refMonoRow(s.s, p, row, start);
                ASSERT_EQ(take(buf.data(), n), want)
                    << "width " << width << " stride " << stride << " start " << start << " slope " << k
                    << " half " << half << " row " << row;
            }
        }
    }
}

TEST(Runs, ColumnBuilderMatchesPixelReadingOnRandomPages) {
    // Read from the page itself, and from the packed copy of a vertical pass
    // (in whole bytes of rows, and bit by bit in the rows left at the bottom).
    std::mt19937 rng(77);
    for (int height = 1; height <= 180; ++height) {
        const int width = height <= 90 ? 37 : 1 + (int)(rng() % 80);
        Page p(width, height, 1);
        fillRandom(p, rng);
        Session s;
        s.pass(p, 10);
        if (height > 90) _qv_begin_column_pass(s.s, &p.bm);
        for (int trial = 0; trial < 8; ++trial) {
            int k = trial == 0 ? 0 : (int)(rng() % 17) - 8;
            int half = (k == 1 || k == -1) ? (int)(rng() & 1) : 0;
            int column = (int)(rng() % (unsigned)(width + 8)) - 4;
            s.slope(k, half);
            Runs got = s.line(p, column);
            ASSERT_EQ(got, refMonoColumn(s.s, p, column))
                << "height " << height << " column " << column << " slope " << k << " half " << half;
        }
        _qv_end_column_pass(s.s);
    }
}

TEST(Runs, InvariantsOnRandomLines) {
    // Runs start white, every run after the first is at least one pixel, they
    // add up to the line's length (1-bit rows: unless cut at width runs), and
    // the reversed runs are those of the mirrored line.
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 400; ++trial) {
        int w = 1 + (int)(rng() % 150), h = 1 + (int)(rng() % 40);
        bool grey = trial & 1;
        Page p(w, h, grey ? 8 : 1);
        if (grey) {
            for (auto &v : p.px) v = (uint8_t)(rng() % 4 == 0 ? rng() % 256 : (rng() & 1) * 200 + 20);
        } else {
            fillRandom(p, rng);
        }
        int orientation = (trial & 2) ? 10 : 5;
        Session s;
        s.pass(p, orientation);
        s->thresholdLevel = 7 + (int)(rng() % 86);
        s->pOptions->ColorChunks = 1;
        int nl = orientation == 5 ? h : w;
        int line = (int)(rng() % (unsigned)nl);
        Runs fwd = s.line(p, line);
        const int len = s->lineLength;
        ASSERT_FALSE(fwd.empty()) << trial;
        for (size_t i = 1; i < fwd.size(); ++i) ASSERT_GT(fwd[i], 0) << trial << " run " << i << ": " << show(fwd);
        bool capped = !grey && orientation == 5 && (int)fwd.size() == w;
        if (capped) continue;
        ASSERT_EQ(sum(fwd), len) << trial << ": " << show(fwd);

        // Reversal in place, and the line read with bReversedRuns set.
        std::vector<uint16_t> buf((size_t)len + 10);
        std::copy(fwd.begin(), fwd.end(), buf.begin());
        _qv_reverse_runs(buf.data(), (int)fwd.size());
        Runs want = mirrored(fwd, len);
        ASSERT_EQ(reversedLine(buf, (int)fwd.size()), want) << trial << ": " << show(fwd);

        s->bReversedRuns = (u16)len;
        s->greyThreshold2D = 0;
        std::vector<uint16_t> rb((size_t)len + 10);
        int n = _qv_get_full_line_runs(s.s, &p.bm, line, rb.data(), 0);
        ASSERT_EQ(n, (int)fwd.size()) << trial;
        ASSERT_EQ(reversedLine(rb, n), want) << trial;
    }
}

// ---------------------------------------------------------------------------
// Grey lines

struct ThresholdCase {
    std::vector<int> line;
    int chunks, colorThreshold, grey2DIn, level, minDiff;
    Runs expected;
    int grey2DOut;
};

TEST(Runs, GreyThresholdsPerChunk) {
    static const ThresholdCase cases[] = {
        // All values within MinThresholdDiff: 128 in every chunk.
        {{100, 104, 110, 101, 107, 109, 100, 103, 105, 110}, 3, 0, 0, 50, 20, {0, 10}, 128},
        {{140, 144, 150, 141, 147, 149, 140, 143, 145, 150}, 3, 0, 0, 50, 20, {10}, 128},
        // Ten pixels in three chunks are 4, 4 and 2 pixels: thresholds 50, 150, 60.
        {{10, 90, 10, 90, 110, 190, 110, 190, 60, 60}, 3, 0, 0, 50, 0, {0, 1, 1, 1, 1, 1, 1, 1, 3}, 86},
        // ColorThreshold overrides the level and every chunk.
        {{99, 100, 20, 250, 101, 0}, 2, 100, 0, 92, 30, {0, 1, 1, 1, 2, 1}, 100},
        // A threshold carried in greyThreshold2D applies when ColorThreshold is 0.
        {{60, 70, 80, 90}, 1, 0, 75, 7, 30, {0, 2, 2}, 75},
        // Integer arithmetic, truncating: 3 + 7 x 53 / 100 = 6.
        {{3, 10, 5, 6}, 1, 0, 0, 53, 0, {0, 1, 1, 1, 1}, 6},
        // Chunks of len / n + 1 use up 10 pixels in five chunks; the sixth is
        // empty (threshold 255 - 255 x 53 / 100 = 120) and still counts in the mean.
        {{0, 200, 0, 200, 0, 200, 0, 200, 0, 200}, 6, 0, 0, 53, 30, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 108},
        // Twenty chunks on ten pixels: ten of one pixel (128: no contrast within
        // one pixel), ten empty (120).
        {{0, 200, 0, 200, 0, 200, 0, 200, 0, 200}, 20, 0, 0, 53, 30, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 124},
        {{0, 200, 0, 200, 0, 200, 0, 200, 0, 200}, 20, 150, 0, 53, 30, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 150},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ThresholdCase &c = cases[i];
        Session s;
        s->pOptions->ColorChunks = (u16)c.chunks;
        s->pOptions->ColorThreshold = (u16)c.colorThreshold;
        s->pOptions->MinThresholdDiff = (u16)c.minDiff;
        s->greyThreshold2D = c.grey2DIn;
        s->thresholdLevel = c.level;
        std::vector<uint8_t> line(c.line.begin(), c.line.end());
        std::vector<uint16_t> buf(line.size() + 10);
        int n = _qv_grey_line_to_runs(s.s, line.data(), (int)line.size(), buf.data());
        EXPECT_EQ(take(buf.data(), n), c.expected) << i;
        EXPECT_EQ(s->greyThreshold2D, c.grey2DOut) << i;
    }
}

TEST(Runs, StraightGreyRowsKeepToTheWindowRows) {
    Page p(8, 6, 8, 0, 255);
    for (int y = 0; y < 6; ++y) p.greyRow(y, {255, 0, 0, 255, 255, 255, 0, 255});
    Session s;
    s.pass(p, 5);
    s->thresholdLevel = 50;
    s->scanWindow[0] = 2;
    s->scanWindow[1] = 4;  // rows 1..3
    s->scanWindow[2] = 5;
    s->scanWindow[3] = 1;
    // Inside the window's rows the whole row is taken, columns outside it too.
    EXPECT_EQ(s.line(p, 1), (Runs{1, 2, 3, 1, 1}));
    EXPECT_EQ(s.line(p, 3), (Runs{1, 2, 3, 1, 1}));
    EXPECT_EQ(s.line(p, 0), Runs{});
    EXPECT_EQ(s.line(p, 4), Runs{});
}

TEST(Runs, SkewedGreyRowFromAStartPosition) {
    // A black page: sampled from start 20 the row is white up to 15 (start
    // rounded down to 16) and the page's own pixels from there on.
    Page p(64, 40, 8, 0, 0);
    for (int y = 0; y < 40; ++y) p.row(y)[40] = 255;  // one white column
    Session s;
    s.pass(p, 5);
    s->thresholdLevel = 50;
    s.slope(1);
    Runs r = s.line(p, 10, 20, -1);
    EXPECT_EQ(r, (Runs{16, 24, 1, 23}));
    // Along a reversed line the bounds count from the far end: (0, 44) there is
    // (20, 64) here, and the runs come back reversed (an even count keeps its
    // count, so the far white run falls outside it).
    s->bReversedRuns = 64;
    EXPECT_EQ(s.line(p, 10, 0, 44), (Runs{0, 23, 1, 24}));
}

TEST(Runs, SkewedGreyRowsAndTheWindow) {
    // Rows 0..19 black; the window keeps rows 5..14 and columns 8..23.
    Page p(32, 20, 8, 0, 0);
    p.px.assign(p.px.size(), 0);
    p.row(10)[31] = 255;
    Session s;
    s.pass(p, 5);
    s->thresholdLevel = 50;
    s->pOptions->MinThresholdDiff = 0;
    s->scanWindow[0] = 8;
    s->scanWindow[1] = 15;
    s->scanWindow[2] = 23;  // inclusive for rows
    s->scanWindow[3] = 5;
    // Slope 8 from row 10 reaches row 15 (outside, on the side it moves to)
    // after position 4: the line ends there.
    s.slope(8);
    EXPECT_EQ(s.line(p, 10), (Runs{32}));
    s.slope(1);
    // Slope 1 from row 10: rows 10, 11, 12, 13 for positions 0..31; columns 8..23 taken.
    EXPECT_EQ(s.line(p, 10), (Runs{8, 16, 8}));
    // From row 3 moving up it skips until it comes into the window's rows (row 5 at 16).
    EXPECT_EQ(s.line(p, 3), (Runs{16, 8, 8}));
    // Far off the page it stays white rather than turning grey.
    s.slope(-1);
    EXPECT_EQ(s.line(p, -50), (Runs{32}));
    EXPECT_EQ(s.line(p, 60), (Runs{32}));
}

TEST(Runs, LowContrastGreyLinesTakeTheirMean) {
    Page p(16, 16, 8, 0, 0);
    for (auto &v : p.px) v = 100;
    p.row(8)[3] = 110;
    Session s;
    s.pass(p, 5);
    s->thresholdLevel = 50;
    s->pOptions->MinThresholdDiff = 20;
    s.slope(1);
    // The mean (100) of what was sampled from 8 on covers the whole row, also
    // the white start that was not sampled; then 128 per chunk makes it black.
    EXPECT_EQ(s.line(p, 8, 8, -1), (Runs{0, 16}));
    s.pass(p, 10);
    EXPECT_EQ(s.line(p, 3, 8, -1), (Runs{0, 16}));
    // A line that sampled nothing has no mean: it stays white.
    s.pass(p, 5);
    s.slope(-1);
    EXPECT_EQ(s.line(p, -50), (Runs{16}));
    s.pass(p, 10);
    s.slope(1);
    EXPECT_EQ(s.line(p, 40), (Runs{16}));
}

TEST(Runs, GreyRowHalfStepMovesEvery16Positions) {
    // Storage rows alternate black (even) and white (odd); a grey row at slope
    // 1 with a half step moves after positions 0, 16, 32, ...
    Page p(48, 12, 8);
    for (int y = 0; y < 12; ++y) std::memset(p.row(y), y % 2 ? 255 : 0, 48);
    Session s;
    s.pass(p, 5);
    s->thresholdLevel = 50;
    s.slope(1, 1);
    EXPECT_EQ(s.line(p, 4), (Runs{0, 1, 16, 16, 15}));
    s.slope(-1, 1);
    EXPECT_EQ(s.line(p, 5), (Runs{1, 16, 16, 15}));
}

TEST(Runs, GreyColumns) {
    // Column 4 is black on storage rows 0..9, column 5 on rows 10..19.
    Page p(10, 20, 8, 0, 0);
    for (auto &v : p.px) v = 255;
    for (int y = 0; y < 10; ++y) p.row(y)[4] = 0;
    for (int y = 10; y < 20; ++y) p.row(y)[5] = 0;
    Session s;
    s.pass(p, 10);
    s->thresholdLevel = 50;
    // From the top row down: column 4 is white for 10 positions, then black.
    EXPECT_EQ(s.line(p, 4), (Runs{10, 10}));
    EXPECT_EQ(s.line(p, 5), (Runs{0, 10, 10}));
    // Sampled from 8 (bounds are rounded down to a byte) to 14.
    EXPECT_EQ(s.line(p, 4, 9, 14), (Runs{10, 4, 6}));
    // Off the page (left, straight) or right moving right: all white.
    EXPECT_EQ(s.line(p, -1), (Runs{20}));
    EXPECT_EQ(s.line(p, 10), (Runs{20}));
    // Half step: one step to the right after positions 0 and 16.
    s.slope(1, 1);
    EXPECT_EQ(s.line(p, 4), (Runs{1, 9, 10}));
    // The window's columns are left-inclusive, right-exclusive.
    s.slope(0);
    s->scanWindow[0] = 4;
    s->scanWindow[2] = 5;
    EXPECT_EQ(s.line(p, 4), (Runs{10, 10}));
    EXPECT_EQ(s.line(p, 5), (Runs{20}));
    // Rows outside the window are skipped.
    s->scanWindow[3] = 5;
    EXPECT_EQ(s.line(p, 4), (Runs{10, 5, 5}));
}

// A vertical pass reads grey columns from a transposed copy: every column,
// straight or skewed, bounded or reversed, inside or outside any window, must
// give the runs read from the page itself.
TEST(Runs, GreyColumnsOfThePassCopyAreThoseOfThePage) {
    std::mt19937 rng(991);
    for (int trial = 0; trial < 60; ++trial) {
        // Wide pages take several bands of columns, and bands are given up.
        const int w = 1 + (int)(rng() % (trial % 3 == 1 ? 700 : 70)), h = 1 + (int)(rng() % 90);
        const int stride = ((w + 3) / 4) * 4 + (trial % 3 == 0 ? 4 : 0);
        Page p(w, h, 8, stride, 255);
        for (auto &v : p.px) v = (uint8_t)(rng() % 3 == 0 ? rng() % 256 : (rng() & 1) * 190 + 30);
        Session plain, copied;
        plain.pass(p, 10);
        copied.pass(p, 10);
        _qv_begin_column_pass(copied.s, &p.bm);
        // From k = 25 on, straight columns at one level for the whole line
        // (the level of an earlier pass, or ColorThreshold), now and then
        // of too little contrast.
        for (int k = 0; k < 40; ++k) {
            int slope = k < 5 || k >= 25 ? 0 : (int)(rng() % 17) - 8;
            int half = (slope == 1 || slope == -1) ? (int)(rng() & 1) : 0;
            int win[4] = {0, h, w, 0};
            if (rng() % 3 == 0) {
                win[0] = (int)(rng() % (unsigned)(w + 4)) - 2;
                win[2] = win[0] + (int)(rng() % (unsigned)(w + 2));
                win[3] = (int)(rng() % (unsigned)(h + 4)) - 2;
                win[1] = win[3] + (int)(rng() % (unsigned)(h + 2));
            }
            int start = rng() % 4 == 0 ? (int)(rng() % (unsigned)(h + 1)) : -1;
            int end = rng() % 4 == 0 ? (int)(rng() % (unsigned)(h + 1)) : -1;
            int column = (int)(rng() % (unsigned)(w + 6)) - 3;
            u16 reversed = rng() % 3 == 0 ? (u16)h : 0;
            for (Session *s : {&plain, &copied}) {
                s->s->skewSlope = slope;
                s->s->bHalfStep = half;
                std::memcpy(s->s->scanWindow, win, sizeof win);
                s->s->thresholdLevel = 7 + (int)(k * 13 % 86);
                s->s->greyThreshold2D = k < 25 || k % 5 == 0 ? 0 : (k * 41 + trial * 7) % 300;
                if (k >= 25) {
                    s->s->pOptions->ColorThreshold = u16(k % 5 == 0 ? (k * 29 + trial) % 270 : 0);
                    s->s->pOptions->MinThresholdDiff = u16(k % 3 == 0 ? 60 + (trial * 11) % 200 : 0);
                    s->s->pOptions->ColorChunks = u16(k % 4 == 1 ? 3 : 1);
                }
                s->s->bReversedRuns = reversed;
            }
            Runs want = plain.line(p, column, start, end);
            Runs got = copied.line(p, column, start, end);
            ASSERT_EQ(got, want) << "trial " << trial << " column " << column << " slope " << slope << " half "
                                 << half << " window " << win[0] << "," << win[1] << "," << win[2] << ","
                                 << win[3] << " start " << start << " end " << end << " reversed " << reversed;
            EXPECT_EQ(copied->greyThreshold2D, plain->greyThreshold2D) << trial;
        }
        _qv_end_column_pass(copied.s);
    }
}

TEST(Runs, ColumnCopyIsMadeAgainAfterThePageChanges) {
    Page p(6, 12, 8, 0, 255);
    for (int y = 0; y < 12; ++y) p.row(y)[2] = 0;
    Session s, other;
    s.pass(p, 10);
    other.pass(p, 10);
    s->thresholdLevel = 50;
    other->thresholdLevel = 50;
    _qv_begin_column_pass(s.s, &p.bm);
    EXPECT_EQ(s.line(p, 2), (Runs{0, 12}));
    // Found symbols blanked in place: the copy follows once it is invalidated.
    for (int y = 0; y < 6; ++y) p.row(y)[2] = 255;
    _qv_invalidate_column_copy(s.s);
    EXPECT_EQ(s.line(p, 2), (Runs{0, 6, 6}));
    // Another session, or another page of the same size, reads the page itself.
    for (int y = 0; y < 12; ++y) p.row(y)[3] = 0;
    EXPECT_EQ(other.line(p, 3), (Runs{0, 12}));
    Page q(6, 12, 8, 0, 255);
    EXPECT_EQ(s.line(q, 2), (Runs{12}));
    _qv_end_column_pass(s.s);
    EXPECT_EQ(s.line(p, 3), (Runs{0, 12}));
}

// The thresholding pixel by pixel, as the rule reads, against the builder.
TEST(Runs, GreyThresholdingMatchesPixelByPixel) {
    std::mt19937 rng(5150);
    for (int trial = 0; trial < 500; ++trial) {
        const int len = (int)(rng() % 300);
        std::vector<uint8_t> line((size_t)len);
        const int scale = 1 + (int)(rng() % 12);
        for (int i = 0; i < len;) {
            uint8_t v = (uint8_t)(rng() % 256);
            for (int k = 0; k < scale && i < len; ++k, ++i) line[(size_t)i] = v;
        }
        const int chunks = 1 + (int)(rng() % 9);
        const int colorThreshold = rng() % 4 == 0 ? (int)(rng() % 320) : 0;
        const int level = 7 + (int)(rng() % 86);
        const int minDiff = (int)(rng() % 60);
        Session s;
        s->pOptions->ColorChunks = (u16)chunks;
        s->pOptions->ColorThreshold = (u16)colorThreshold;
        s->pOptions->MinThresholdDiff = (u16)minDiff;
        s->thresholdLevel = level;
        s->greyThreshold2D = rng() % 5 == 0 ? (int)(rng() % 256) : 0;
        const int fixed = colorThreshold ? colorThreshold : s->greyThreshold2D;

        Runs want;
        long total = 0;
        int last = 0, colour = 0;
        const int size = len / chunks + 1;
        for (int c = 0; c < chunks; ++c) {
            int b = std::min(c * size, len), e = c == chunks - 1 ? len : std::min(b + size, len);
            int lo = 255, hi = 0;
            for (int i = b; i < e; ++i) lo = std::min(lo, (int)line[(size_t)i]), hi = std::max(hi, (int)line[(size_t)i]);
            int thr = fixed ? fixed : (e > b && hi - lo < minDiff) ? 128 : lo + (hi - lo) * level / 100;
            total += thr;
            for (int i = b; i < e; ++i) {
                int black = line[(size_t)i] < thr;
                if (black != colour) want.push_back(i - last), last = i, colour = black;
            }
        }
        want.push_back(len - last);

        std::vector<uint16_t> buf((size_t)len + 10);
        int n = _qv_grey_line_to_runs(s.s, line.data(), len, buf.data());
        ASSERT_EQ(take(buf.data(), n), want) << "trial " << trial << " len " << len << " chunks " << chunks;
        ASSERT_EQ(s->greyThreshold2D, (int)(total / chunks)) << trial;
    }
}

TEST(Runs, OnlyPassOrientationsFiveAndTenGiveRuns) {
    Page p(16, 4, 1, 0, 0xFF);
    Session s;
    s.pass(p, 5);
    s->passOrientation = 7;
    EXPECT_EQ(s.line(p, 1), Runs{});
    EXPECT_EQ(s->greyThreshold2D, 0);
}

// ---------------------------------------------------------------------------
// Run operations

struct MergeCase {
    Runs in;
    int minWidth;
    Runs expected;
};

TEST(Runs, MergeShortRuns) {
    static const MergeCase cases[] = {
        {{5, 3, 1, 3, 5}, 2, {5, 7, 5}},
        {{5, 3, 1, 3, 5}, 1, {5, 3, 1, 3, 5}},
        {{5, 3, 1, 3, 5}, 0, {5, 3, 1, 3, 5}},
        // The line ends black: the last run is copied after being merged.
        {{4, 2, 1, 3}, 2, {4, 6, 3}},
        // Consecutive short spaces all join the same bar.
        {{5, 2, 1, 2, 1, 2, 5}, 2, {5, 8, 5}},
        // First and last runs are never merged.
        {{1, 3, 5}, 4, {1, 3, 5}},
        {{5, 3, 1}, 4, {5, 3, 1}},
        {{6, 3, 4, 2, 3, 1, 7}, 4, {6, 3, 4, 6, 7}},
        // A line of one run stays one run.
        {{7}, 5, {7}},
        {{0, 9}, 5, {0, 9}},
        {{}, 5, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const MergeCase &c = cases[i];
        std::vector<uint16_t> buf(c.in.begin(), c.in.end());
        buf.resize(buf.size() + 2);
        int n = _qv_merge_short_runs(buf.data(), (int)c.in.size(), (uint16_t)c.minWidth);
        EXPECT_EQ(take(buf.data(), n), c.expected) << i << ": " << show(c.in);
    }
}

struct ReverseCase {
    Runs in;
    Runs expected;  // the counted entries and the one after them
};

TEST(Runs, ReverseRuns) {
    static const ReverseCase cases[] = {
        {{4, 2, 6}, {6, 2, 4}},
        // Even count: a zero run first, so the line again starts white; the old
        // first run falls outside the count.
        {{3, 2, 6, 4}, {0, 4, 6, 2, 3}},
        {{0, 5}, {0, 5, 0}},
        {{9}, {9}},
        {{}, {0}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ReverseCase &c = cases[i];
        std::vector<uint16_t> buf(c.in.begin(), c.in.end());
        buf.resize(buf.size() + 1, 0xBEEF);
        _qv_reverse_runs(buf.data(), (int)c.in.size());
        EXPECT_EQ(take(buf.data(), (int)c.expected.size()), c.expected) << i;
    }
}

TEST(Runs, ReverseRunsOfEveryLengthUpToSeventy) {
    // Long lists are turned several entries at a time: every length, odd and
    // even, against a plain reversal, and the entry after the line untouched.
    for (int count = 0; count <= 70; ++count) {
        std::vector<uint16_t> buf(count + 2, 0xBEEF);
        for (int i = 0; i < count; ++i) buf[i] = (uint16_t)(1 + i * 7);
        std::vector<uint16_t> want(buf.begin(), buf.begin() + count);
        if (count % 2 == 0) want.push_back(0);
        std::reverse(want.begin(), want.end());
        _qv_reverse_runs(buf.data(), count);
        const int n = (int)want.size();
        EXPECT_EQ(std::vector<uint16_t>(buf.begin(), buf.begin() + n), want) << "count " << count;
        EXPECT_EQ(buf[n], 0xBEEF) << "count " << count;
    }
}

// ---------------------------------------------------------------------------
// Run cache

int cacheSize(BarcodeState *s) {
    int n = 0;
    for (RunCache *c = s->pRunCache; c; c = c->pNext) ++n;
    return n;
}

TEST(Runs, CacheHoldsAtMost1002LinesOldestFirst) {
    Session s;
    uint16_t runs[3] = {1, 2, 3};
    for (int line = 0; line < QV_RUN_CACHE_MAX; ++line) ASSERT_EQ(_qv_cache_runs(s.s, runs, 3, line), 0);
    EXPECT_EQ(cacheSize(s.s), 1002);
    EXPECT_EQ(s->pRunCache->line, 0);
    // The 1003rd line empties the cache first.
    EXPECT_EQ(_qv_cache_runs(s.s, runs, 2, 5000), 0);
    ASSERT_EQ(cacheSize(s.s), 1);
    EXPECT_EQ(s->pRunCache->line, 5000);
    EXPECT_EQ(s->pRunCache->nRuns, 2);
    _qv_flush_run_cache(s.s);
    EXPECT_EQ(s->pRunCache, nullptr);
    EXPECT_EQ(_qv_cache_runs(s.s, runs, 0, 1), 0);  // an empty line is a line too
    EXPECT_EQ(cacheSize(s.s), 1);
}

TEST(Runs, CachedLinesAreReturnedUntilFlushed) {
    Page p(16, 4, 1);
    p.monoRow(1, "....####........");
    Session s;
    s.pass(p, 5);
    s->UseRunCache = 1;
    EXPECT_EQ(s.line(p, 1, -1, -1, 1), (Runs{4, 4, 8}));
    EXPECT_EQ(cacheSize(s.s), 1);
    p.monoRow(1, "##..............");
    // Keyed by line only: the old runs come back.
    EXPECT_EQ(s.line(p, 1, -1, -1, 1), (Runs{4, 4, 8}));
    // Without useCache, or with UseRunCache off, the line is built again.
    EXPECT_EQ(s.line(p, 1, -1, -1, 0), (Runs{0, 2, 14}));
    s->UseRunCache = 0;
    EXPECT_EQ(s.line(p, 1, -1, -1, 1), (Runs{0, 2, 14}));
    s->UseRunCache = 1;
    _qv_flush_run_cache(s.s);
    EXPECT_EQ(s.line(p, 1, -1, -1, 1), (Runs{0, 2, 14}));
    EXPECT_EQ(cacheSize(s.s), 1);
    // The first node of a line wins.
    uint16_t other[1] = {16};
    _qv_cache_runs(s.s, other, 1, 1);
    EXPECT_EQ(s.line(p, 1, -1, -1, 1), (Runs{0, 2, 14}));
}

TEST(Runs, FullCacheFindsEveryLineAndTheFirstNodeOfEach) {
    // Lines spread over the whole int range, negative ones too, a full list,
    // a line cached twice, then the wipe by the 1003rd line.
    Page p(16, 4, 1);
    Session s;
    s.pass(p, 5);
    s->UseRunCache = 1;
    auto key = [](int k) { return (k & 1 ? -1 : 1) * k * 4099; };
    for (int k = 0; k < QV_RUN_CACHE_MAX - 1; ++k) {
        uint16_t runs[1] = {(uint16_t)(k + 1)};
        ASSERT_EQ(_qv_cache_runs(s.s, runs, 1, key(k)), 0);
    }
    uint16_t again[1] = {7777};
    ASSERT_EQ(_qv_cache_runs(s.s, again, 1, key(500)), 0);
    ASSERT_EQ(cacheSize(s.s), QV_RUN_CACHE_MAX);
    for (int k = 0; k < QV_RUN_CACHE_MAX - 1; ++k)
        ASSERT_EQ(s.line(p, key(k), -1, -1, 1), (Runs{(uint16_t)(k + 1)})) << "k " << k;
    EXPECT_EQ(cacheSize(s.s), QV_RUN_CACHE_MAX);
    // A line not held (off the page: one white run) fills the 1003rd node.
    EXPECT_EQ(s.line(p, 12345, -1, -1, 1), (Runs{16}));
    ASSERT_EQ(cacheSize(s.s), 1);
    EXPECT_EQ(s.line(p, key(3), -1, -1, 1), (Runs{16}));
    EXPECT_EQ(s.line(p, 12345, -1, -1, 1), (Runs{16}));
    EXPECT_EQ(cacheSize(s.s), 2);
}

TEST(Runs, CachedLineLongerThanTheBufferIsRebuilt) {
    // A row cached in a horizontal pass must not be copied into the shorter
    // buffer of a vertical pass that asks for the same line index.
    Page p(200, 8, 1);
    Session s;
    s->UseRunCache = 1;
    std::vector<uint16_t> many(150, 1);
    _qv_cache_runs(s.s, many.data(), 150, 3);
    s.pass(p, 10);
    EXPECT_EQ(s.line(p, 3, -1, -1, 1), (Runs{8}));
}

// ---------------------------------------------------------------------------
// Skew offset and the edge follower

struct SkewOffsetCase {
    int slope, half, reversed, x, row, expected;
};

TEST(Runs, SkewOffset) {
    static const SkewOffsetCase cases[] = {
        {2, 0, 0, 40, 100, 90},
        {2, 0, 200, 40, 100, 60},  // x measured back from the reversed line's end
        {0, 0, 0, 40, 100, 100},
        {1, 1, 0, 40, 100, 97},   // 97.5: a half step halves the slope
        {-3, 0, 0, 10, 5, 8},     // 8.75
        {3, 0, 0, 5, 0, -1},      // -1.875 truncates toward zero
        {8, 0, 0, 20, 1, -19},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const SkewOffsetCase &c = cases[i];
        Session s;
        s.slope(c.slope, c.half);
        s->bReversedRuns = (u16)c.reversed;
        EXPECT_EQ(_qv_skew_offset(s.s, c.x, c.row), c.expected) << i;
    }
}

// A bar 4 wide, a space 4 wide, a second bar, leaning one pixel right every two
// rows up the image, on storage rows 5..24 of a 64 x 30 page.
struct EdgePage : Page {
    // jump: extra shift of storage rows 20..24.
    explicit EdgePage(int jump = 0) : Page(64, 30, 1) {
        for (int y = 5; y <= 24; ++y) {
            int x0 = barStart(y) + (y >= 20 ? jump : 0);
            for (int x = x0; x < x0 + 4; ++x) bit(x, y, true);
            for (int x = x0 + 8; x < x0 + 12; ++x) bit(x, y, true);
        }
    }
    static int barStart(int y) { return 20 + (y - 5) / 2; }
};

TEST(Runs, EdgeFollowerTracksABarAcrossRows) {
    EdgePage p;
    Session s;
    s.pass(p, 5);
    s->pScanBitmap = &p.bm;
    // Driver row r is storage row nLines - r; start on storage row 15.
    int fr = -1, fx = -1, lr = -1, lx = -1;
    ASSERT_EQ(_qv_follow_edge(s.s, 15, EdgePage::barStart(15), &fr, &fx, &lr, &lx), 0);
    // Up to storage row 24 (row 6); it stops on row 5, the first without the bar.
    EXPECT_EQ(fr, 5);
    EXPECT_EQ(fx, EdgePage::barStart(24));
    EXPECT_EQ(lr, 26);
    EXPECT_EQ(lx, EdgePage::barStart(5));
}

TEST(Runs, EdgeFollowerStopsWhereTheBarWidthChanges) {
    EdgePage p;
    for (int y = 20; y <= 24; ++y)
        for (int x = EdgePage::barStart(y); x < EdgePage::barStart(y) + 8; ++x) p.bit(x, y, true);
    Session s;
    s.pass(p, 5);
    s->pScanBitmap = &p.bm;
    int fr = -1, fx = -1, lr = -1, lx = -1;
    ASSERT_EQ(_qv_follow_edge(s.s, 15, EdgePage::barStart(15), &fr, &fx, &lr, &lx), 0);
    EXPECT_EQ(fr, 10);  // storage row 20 is 8 wide
    EXPECT_EQ(fx, EdgePage::barStart(19));
    EXPECT_EQ(lr, 26);
}

TEST(Runs, EdgeFollowerAcceptsEdgesWithinTwoPixels) {
    struct {
        int jump, firstRow;
    } cases[] = {{2, 5}, {-2, 5}, {3, 10}};
    for (auto &c : cases) {
        EdgePage p(c.jump);
        Session s;
        s.pass(p, 5);
        s->pScanBitmap = &p.bm;
        int fr = -1, fx = -1, lr = -1, lx = -1;
        ASSERT_EQ(_qv_follow_edge(s.s, 15, EdgePage::barStart(15), &fr, &fx, &lr, &lx), 0) << c.jump;
        EXPECT_EQ(fr, c.firstRow) << c.jump;
        EXPECT_EQ(lr, 26) << c.jump;
    }
}

TEST(Runs, EdgeFollowerWithoutAnEdgeLeavesItsOutputs) {
    EdgePage p;
    Session s;
    s.pass(p, 5);
    s->pScanBitmap = &p.bm;
    struct {
        int row, x;
    } cases[] = {{15, 60}, {0, 27}, {-3, 27}, {28, 27}};
    for (auto &c : cases) {
        int fr = -7, fx = -7, lr = -7, lx = -7;
        EXPECT_EQ(_qv_follow_edge(s.s, c.row, c.x, &fr, &fx, &lr, &lx), -1) << c.row << " " << c.x;
        EXPECT_EQ(fr + fx + lr + lx, -28);
    }
    s->pScanBitmap = nullptr;
    int a, b, c, d;
    EXPECT_EQ(_qv_follow_edge(s.s, 15, 27, &a, &b, &c, &d), -1);
}

// ---------------------------------------------------------------------------
// Short black runs in a packed row

struct ShortRunCase {
    const char *in;  // one character per bit, '#' set
    int minLength;
    const char *expected;
};

std::vector<uint8_t> pack(const std::string &bits) {
    std::vector<uint8_t> b((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '#') b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return b;
}

std::string unpack(const std::vector<uint8_t> &b) {
    std::string s;
    for (size_t i = 0; i < b.size() * 8; ++i) s += (b[i / 8] >> (7 - i % 8)) & 1 ? '#' : '.';
    return s;
}

// The follower reads each row only up to the runs around the edge it looks
// for; on pages of slanted bars with noise, in both orientations, 1-bit and
// grey, forward and reversed, it must end where reading whole lines ends
// (which it still does while a trace file is open).
TEST(Runs, EdgeFollowerOnPartLinesEndsWhereWholeLinesEnd) {
    const std::string tracePath = testing::TempDir() + "kb_edge_follow_trace.txt";
    std::mt19937 rng(3131);
    int found = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const bool grey = trial & 1;
        const int w = 40 + (int)(rng() % 60), h = 30 + (int)(rng() % 50);
        Page p(w, h, grey ? 8 : 1, 0, grey ? 255 : 0);
        // Bars 3 to 6 pixels wide drifting by up to a pixel a row, some noise.
        const int drift = (int)(rng() % 3) - 1;
        for (int y = 0; y < h; ++y)
            for (int b = 0; b < 6; ++b) {
                const int x0 = 4 + b * 11 + (y * drift) / 4, x1 = x0 + 3 + b % 4;
                for (int x = x0; x < x1 && x < w; ++x)
                    if (x >= 0 && rng() % 23 != 0) {
                        if (grey)
                            p.row(y)[x] = (uint8_t)(20 + rng() % 40);
                        else
                            p.bit(x, y, true);
                    }
            }
        const int orientation = (trial & 2) ? 10 : 5;
        for (int k = 0; k < 6; ++k) {
            const int nLines = orientation == 5 ? h : w;
            const int row = 1 + (int)(rng() % (unsigned)(nLines - 1));
            const int x = (int)(rng() % (unsigned)(orientation == 5 ? w : h));
            const u16 reversed = (k & 1) ? (u16)(orientation == 5 ? w : h) : 0;
            int out[2][4];
            int ret[2];
            for (int traced = 0; traced < 2; ++traced) {
                Session s;
                s.pass(p, orientation);
                s->pScanBitmap = &p.bm;
                s->thresholdLevel = 50;
                s->bReversedRuns = reversed;
                if (traced) {
                    ASSERT_NE(_qv_trace_open(s.s, tracePath.c_str()), 0);
                }
                for (int &v : out[traced]) v = -7;
                ret[traced] = _qv_follow_edge(s.s, row, x, &out[traced][0], &out[traced][1], &out[traced][2],
                                              &out[traced][3]);
                if (traced) _qv_trace_close(s.s);
            }
            ASSERT_EQ(ret[0], ret[1]) << "trial " << trial << " row " << row << " x " << x;
            for (int v = 0; v < 4; ++v)
                ASSERT_EQ(out[0][v], out[1][v]) << "trial " << trial << " row " << row << " x " << x << " output " << v;
            if (ret[0] == 0) ++found;
        }
    }
    EXPECT_GT(found, 20);  // the cases do follow edges
    std::remove(tracePath.c_str());
}

TEST(Runs, RemoveShortBlackRuns) {
    static const ShortRunCase cases[] = {
        {".##.....", 3, "........"},
        {".###....", 3, ".###...."},  // exactly minLength stays
        {"#.......", 2, "........"},
        {".....###", 5, ".....###"},  // reaches the end of the row: kept
        {"......##.#.##...", 3, "................"},
        {"......########..", 9, "................"},  // across a byte boundary
        {"..############################....", 30, "...................................."},
        {"..############################....", 28, "..############################...."},
        {"#.#.#.#.", 1, "#.#.#.#."},
        {"#.#.#.#.", 0, "#.#.#.#."},
        {"########", 9, "########"},
        {"........########........#.......", 2, "........########................"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ShortRunCase &c = cases[i];
        std::string in = c.in;
        std::vector<uint8_t> bytes = pack(in);
        Session s;
        _qv_remove_short_black_runs(s.s, bytes.data(), (int)bytes.size(), (uint16_t)c.minLength);
        std::string want = c.expected;
        want.resize(bytes.size() * 8, '.');
        EXPECT_EQ(unpack(bytes), want) << i << " " << c.in;
    }
}

}  // namespace

namespace {

// One threshold for the whole line, pixel by pixel, as the rule reads.
Runs refOneLevel(const std::vector<uint8_t> &line, int thr) {
    Runs want;
    int last = 0, colour = 0;
    for (int i = 0; i < (int)line.size(); ++i) {
        int black = line[(size_t)i] < thr;
        if (black != colour) want.push_back(i - last), last = i, colour = black;
    }
    want.push_back((int)line.size() - last);
    return want;
}

}  // namespace

// Lines cut one after the other that mark the same pixels black share their
// runs; a line that differs from the one before in a single pixel, at the
// start, in a middle word or in the ragged last word, or only in its length,
// must get runs of its own.
TEST(Runs, ConsecutiveGreyLinesAtOneLevel) {
    std::vector<uint8_t> base(200);
    for (int i = 0; i < 200; ++i) base[(size_t)i] = (i / 7) % 2 ? 230 : 20;
    auto with = [&](int at, uint8_t v) {
        std::vector<uint8_t> l = base;
        l[(size_t)at] = v;
        return l;
    };
    std::vector<uint8_t> shorter(base.begin(), base.end() - 1);
    const struct {
        std::vector<uint8_t> line;
        int colorThreshold;  // one level for the line
    } cases[] = {
        {base, 128},          {base, 100},       // the same marks at another level
        {with(0, 20), 100},   {base, 100},       // first pixel
        {with(100, 20), 100}, {with(100, 230), 100},
        {with(199, 230), 100}, {with(199, 20), 100},  // last word, 8 pixels long
        {shorter, 100},       {base, 100},
        {base, 256},          {base, 1},         // every pixel black, none
        {with(70, 110), 100}, {with(70, 110), 120},  // a value between two levels
    };
    Session s;
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const auto &c = cases[k];
        // Each line a row of a page of its own: the marks alone decide.
        const int len = (int)c.line.size();
        Page p(len, 3, 8, 0, 255);
        p.greyRow(1, std::vector<int>(c.line.begin(), c.line.end()));
        s.pass(p, 5);
        s->pOptions->ColorThreshold = (u16)c.colorThreshold;
        std::vector<uint16_t> buf((size_t)len + 10, 0xBEEF);
        int n = _qv_get_pass_line_runs(s.s, &p.bm, 1, buf.data());
        EXPECT_EQ(take(buf.data(), n), refOneLevel(c.line, c.colorThreshold)) << "case " << k;
        // A line that a reader takes meanwhile is cut as it stands.
        n = _qv_grey_line_to_runs(s.s, c.line.data(), len, buf.data());
        EXPECT_EQ(take(buf.data(), n), refOneLevel(c.line, c.colorThreshold)) << "case " << k;
    }
}

// A low-contrast straight column of a vertical pass, read from the pass's
// copy, is its mean over its whole length: all black or all white at the
// line's one threshold, as when it is sampled from the page.
TEST(Runs, LowContrastColumnsOfThePassCopy) {
    const struct {
        int lo, hi;           // the column's values
        int colorThreshold;   // property
        int greyThreshold2D;  // carried from an earlier pass of the line
        int chunks;
        Runs want;
    } cases[] = {
        {100, 110, 0, 0, 1, {0, 40}},    // mean 105 below 128
        {200, 215, 0, 0, 1, {40}},       // mean 207
        {127, 129, 0, 0, 1, {40}},       // mean 128 is not below 128
        {200, 210, 220, 0, 1, {0, 40}},  // a fixed threshold above the mean
        {100, 110, 0, 90, 1, {40}},      // the line's carried threshold below it
        {100, 110, 0, 0, 3, {0, 40}},    // chunks, each without contrast: 128
        {100, 110, 0, 60, 4, {40}},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const auto &c = cases[k];
        Page p(5, 40, 8, 0, 255);
        for (int y = 0; y < 40; ++y) p.row(y)[2] = (uint8_t)(y % 3 ? c.lo : c.hi);
        Session plain, copied;
        for (Session *s : {&plain, &copied}) {
            s->pass(p, 10);
            s->s->thresholdLevel = 50;
            s->s->pOptions->MinThresholdDiff = 30;
            s->s->pOptions->ColorThreshold = (u16)c.colorThreshold;
            s->s->pOptions->ColorChunks = (u16)c.chunks;
            s->s->greyThreshold2D = c.greyThreshold2D;
        }
        _qv_begin_column_pass(copied.s, &p.bm);
        EXPECT_EQ(plain.line(p, 2), c.want) << "case " << k;
        EXPECT_EQ(copied.line(p, 2), c.want) << "case " << k;
        EXPECT_EQ(copied->greyThreshold2D, plain->greyThreshold2D) << "case " << k;
        _qv_end_column_pass(copied.s);
    }
}
