// The box ("median") filter and the noise reduction of 1-bit pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/filters.h"
#include "core/state.h"
#include "support/raw_bitmap.h"

namespace {

// Storage row 0 is the bottom row of the picture, so mono() and art() both turn the row order
// round, and a page drawn by one comes back unchanged from the other.
struct Page : kbtest::RawBitmap {
    using RawBitmap::RawBitmap;
    // Rows drawn top row first ('#' set), as a reader would look at the page.
    static Page mono(const std::vector<std::string> &art, int rowBytes = 0) {
        // The first string sets the width, so the picture needs at least one row, and no later row
        // may be shorter than the first, because the loop below indexes every row up to that
        // width.
        int width = int(art[0].size()), height = int(art.size());
        // A rowBytes of 0 asks for rows padded to four bytes: a width of 10 needs 2 bytes, and (2
        // + 3) & ~3 gives 4.
        if (!rowBytes) rowBytes = (((width - 1) / 8 + 1) + 3) & ~3;
        Page p(width, height, rowBytes, 1);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x)
                if (art[size_t(r)][size_t(x)] == '#') p.set(x, height - 1 - r);
        return p;
    }
    // Reads only the bmWidth pixels of a row, so set padding bits do not show up in the drawing.
    std::vector<std::string> art() {
        std::vector<std::string> out;
        for (int r = 0; r < bm.bmHeight; ++r) {
            std::string line;
            for (int x = 0; x < bm.bmWidth; ++x) line += bit(x, bm.bmHeight - 1 - r) ? '#' : '.';
            out.push_back(line);
        }
        return out;
    }
};

// The member initialiser creates the state before the constructor body writes to its options. The
// starting point is one box pass with bias 5 and no noise reduction; a test changes that through
// opt() before it calls a filter. The destructor frees the state, so a case leaves nothing behind
// for the next.
struct Session {
    BarcodeState *s = _qv_create_session();
    Session() {
        BarcodeOptions *o = s->pOptions;
        o->MedianFilterLevel = 1;
        o->MedianFilterBias = 5;
        o->NoiseReduction = 0;
        o->Despeckle = 0;
    }
    ~Session() { _qv_free_session(s); }
    BarcodeOptions *opt() { return s->pOptions; }
};

// Joins the rows into one string, so that a failed comparison prints the whole picture with one
// row per line.
std::string joined(const std::vector<std::string> &art) {
    std::string out;
    for (auto &line : art) out += line + "\n";
    return out;
}

}  // namespace

// ---- Row unpacking ----

TEST(FiltersRowPixels, UnpacksOneAndEightBitRows) {
    Page mono(10, 2, 4, 1);
    mono.row(1)[0] = 0xA5;
    mono.row(1)[3] = 0x01;
    // Prefilled with 9, which no unpacked bit can be, so an entry that is not written shows up.
    // The 4 bytes of the row give 4 x 8 = 32 entries although the page is only 10 pixels wide.
    std::vector<uint8_t> out(32, 9);
    _qv_read_row_pixels(&mono.bm, 1, out.data());
    // 0xA5 is 10100101 in binary; the highest bit of a byte is its leftmost pixel.
    const uint8_t first[8] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[size_t(k)], first[k]) << k;
    for (int k = 8; k < 31; ++k) EXPECT_EQ(out[size_t(k)], 0) << k;
    EXPECT_EQ(out[31], 1);  // every bit of the row's bytes, padding included

    // Eight-bit rows come out byte for byte, the fourth, padding byte included. The 1 in row 1
    // would appear in the result if the wrong row were read.
    Page grey(3, 2, 4, 8);
    grey.row(0)[0] = 7, grey.row(0)[2] = 200, grey.row(1)[0] = 1;
    std::vector<uint8_t> g(4, 9);
    _qv_read_row_pixels(&grey.bm, 0, g.data());
    EXPECT_EQ(g, (std::vector<uint8_t>{7, 0, 200, 0}));
}

// ---- Box filter ----

TEST(FiltersBox, OneBitNeighbourhoodCountsAgainstTheBias) {
    // A pixel turns black when at least bias of the nine pixels around and including it are black.
    // In the 3x3 block with bias 5 the centre counts 9, the middle of a side 6 and a corner 4, so
    // only the corners go. The outermost rows and columns come out white whatever they held.
    struct Case {
        const char *name;
        int bias;
        std::vector<std::string> in, out;
    } cases[] = {
        {"3x3 block keeps its centre cross",
         5,
         {"........", "........", "..###...", "..###...", "..###...", "........", "........"},
         {"........", "........", "...#....", "..###...", "...#....", "........", "........"}},
        {"a single pixel disappears",
         2,
         {"......", "......", "...#..", "......", "......"},
         {"......", "......", "......", "......", "......"}},
        {"bias 1 grows a pixel to its neighbourhood",
         1,
         {"......", "......", "...#..", "......", "......"},
         {"......", "..###.", "..###.", "..###.", "......"}},
        {"a white hole in black is filled, the border turns white",
         5,
         {"######", "######", "##.###", "######", "######"},
         {"......", ".####.", ".####.", ".####.", "......"}},
        {"bias 9 needs the whole neighbourhood",
         9,
         {"#####.", "#####.", "#####.", "#####.", "......"},
         {"......", ".###..", ".###..", "......", "......"}},
    };
    for (const Case &c : cases) {
        // A new session for each case, so the bias of one case cannot reach the next.
        Session ss;
        ss.opt()->MedianFilterBias = uint16_t(c.bias);
        Page p = Page::mono(c.in);
        // Padding bits are set so that they cannot be taken for pixels.
        for (int y = 0; y < p.bm.bmHeight; ++y) p.row(y)[p.bm.bmWidthBytes - 1] = 0xFF;
        ASSERT_EQ(_qv_box_filter(ss.s, &p.bm), 0) << c.name;
        EXPECT_EQ(joined(p.art()), joined(c.out)) << c.name;
    }
}

// The 8-bit filter writes the mean of the nine pixels, rounded down, and 255 on the border. Border
// pixels still count as input for their inner neighbours.
TEST(FiltersBox, EightBitMeanWithWhiteBorder) {
    Session ss;
    Page p(5, 5, 8, 8, 255);
    p.row(2)[2] = 0;  // one black pixel in the middle
    p.row(0)[0] = 0;  // a black corner pixel, on the border
    ASSERT_EQ(_qv_box_filter(ss.s, &p.bm), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            bool border = x == 0 || y == 0 || x == 4 || y == 4;
            // Pixel (1,1) has both black pixels in its neighbourhood: 255 x 7 / 9 = 198. The other
            // inner pixels touch only the middle one: 255 x 8 / 9 = 226.
            int expected = border ? 255 : (x == 1 && y == 1) ? (255 * 7) / 9 : (255 * 8) / 9;
            EXPECT_EQ(p.row(y)[x], expected) << x << "," << y;
        }

    // A uniform page keeps its value inside.
    Page flat(6, 4, 8, 8, 90);
    ASSERT_EQ(_qv_box_filter(ss.s, &flat.bm), 0);
    EXPECT_EQ(flat.row(1)[1], 90);
    EXPECT_EQ(flat.row(2)[4], 90);
    EXPECT_EQ(flat.row(0)[2], 255);
    EXPECT_EQ(flat.row(3)[5], 255);
}

// A page needs at least 3 pixels in both directions to have an inner pixel, and only 1 and 8 bits
// per pixel are filtered. The whole buffer is compared, so a write into the padding would fail
// too.
TEST(FiltersBox, PagesItCannotFilterAreLeftAlone) {
    struct Case {
        int width, height, rowBytes, bits;
    } cases[] = {{2, 10, 4, 8}, {10, 2, 12, 8}, {10, 10, 8, 4}, {4, 4, 12, 24}, {4, 4, 16, 32}, {2, 2, 4, 1}};
    for (const Case &c : cases) {
        Session ss;
        Page p(c.width, c.height, c.rowBytes, c.bits, 0x3C);
        std::vector<uint8_t> before = p.pixels;
        _qv_median_filter(ss.s, &p.bm);
        EXPECT_EQ(p.pixels, before) << c.width << "x" << c.height << " " << c.bits;
    }
}

// Level 0 still makes one pass, as its direct neighbour darkens. After the first pass that
// neighbour is 226; in the second, the pixel two away sees three such values and becomes (6 x 255
// + 3 x 226) / 9 = 245.
TEST(FiltersBox, MedianFilterRunsLevelPasses) {
    // A black pixel on a white 8-bit page spreads one pixel per pass.
    struct Case {
        int level;
        bool reachesTwoAway;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const Case &c : cases) {
        Session ss;
        ss.opt()->MedianFilterLevel = uint16_t(c.level);
        Page p(9, 9, 12, 8, 255);
        p.row(4)[4] = 0;
        _qv_median_filter(ss.s, &p.bm);
        EXPECT_LT(p.row(4)[5], 255) << c.level;
        EXPECT_EQ(p.row(4)[6] < 255, c.reachesTwoAway) << c.level;
        EXPECT_EQ(p.row(6)[4] < 255, c.reachesTwoAway) << c.level;
    }
}

TEST(FiltersBox, WideStrideRowsFitTheRowBuffers) {
    // Rows far longer than the width: unpacking the whole row must stay in bounds.
    Session ss;
    // 64 bytes unpack to 512 entries for a page 5 pixels wide, so a buffer sized by the width
    // would be overrun.
    Page mono(5, 4, 64, 1, 0xFF);
    ASSERT_EQ(_qv_box_filter(ss.s, &mono.bm), 0);
    EXPECT_TRUE(mono.bit(1, 1));
    EXPECT_FALSE(mono.bit(0, 1));
    Page grey(5, 4, 300, 8, 100);
    ASSERT_EQ(_qv_box_filter(ss.s, &grey.bm), 0);
    EXPECT_EQ(grey.row(1)[1], 100);
}

// ---- Noise reduction ----

TEST(FiltersNoise, HorizontalPassWorksAlongColumns) {
    // Orientation 5 looks at vertical runs: a black run shorter than NoiseReduction is cleared.
    // With Despeckle, a white gap shorter than NoiseReduction between black runs is filled before
    // that. The order matters: two halves of 2 with a gap of 2 join to a run of 6 and survive a
    // limit of 3, while cleared first they would both be lost.
    struct Case {
        const char *name;
        int n, despeckle;
        std::vector<std::string> in, out;
    } cases[] = {
        {"speck 2 high goes, bar 3 high stays",
         3,
         0,
         {"..........", "..#.....#.", "..#.....#.", "........#.", ".........."},
         {"..........", "........#.", "........#.", "........#.", ".........."}},
        {"a 2-pixel gap inside a bar is filled first",
         3,
         1,
         {"...", ".#.", ".#.", "...", "...", ".#.", ".#.", "..."},
         {"...", ".#.", ".#.", ".#.", ".#.", ".#.", ".#.", "..."}},
        {"without despeckle the halves are specks",
         3,
         0,
         {"...", ".#.", ".#.", "...", "...", ".#.", ".#.", "..."},
         {"...", "...", "...", "...", "...", "...", "...", "..."}},
        {"a 3-pixel gap stays open",
         3,
         1,
         {"...", ".#.", ".#.", ".#.", "...", "...", "...", ".#.", ".#.", ".#.", "..."},
         {"...", ".#.", ".#.", ".#.", "...", "...", "...", ".#.", ".#.", ".#.", "..."}},
        {"a wide but thin mark is a speck along the columns",
         3,
         0,
         {"........", ".######.", "........"},
         {"........", "........", "........"}},
    };
    for (const Case &c : cases) {
        Session ss;
        ss.opt()->NoiseReduction = uint16_t(c.n);
        ss.opt()->Despeckle = uint16_t(c.despeckle);
        Page p = Page::mono(c.in);
        ASSERT_EQ(_qv_noise_reduction(ss.s, &p.bm, 5), 0) << c.name;
        EXPECT_EQ(joined(p.art()), joined(c.out)) << c.name;
    }
}

// Orientation 10 applies the same rules to horizontal runs, so the mark that is one pixel wide
// goes although it is three rows high.
TEST(FiltersNoise, VerticalPassWorksAlongRows) {
    struct Case {
        const char *name;
        int n, despeckle;
        std::vector<std::string> in, out;
    } cases[] = {
        {"speck 2 wide goes, bar 3 wide stays", 3, 0, {"..##...###..", "............"}, {".......###..", "............"}},
        {"a gap of 2 between bars is filled", 3, 1, {"..###..###..", ".#.........."}, {"..########..", "............"}},
        {"a tall but narrow mark is a speck along the rows", 2, 0, {"..#.", "..#.", "..#."}, {"....", "....", "...."}},
    };
    for (const Case &c : cases) {
        Session ss;
        ss.opt()->NoiseReduction = uint16_t(c.n);
        ss.opt()->Despeckle = uint16_t(c.despeckle);
        Page p = Page::mono(c.in);
        ASSERT_EQ(_qv_noise_reduction(ss.s, &p.bm, 10), 0) << c.name;
        EXPECT_EQ(joined(p.art()), joined(c.out)) << c.name;
    }
}

TEST(FiltersNoise, ColumnsGoBackExactlyWhereTheyWere) {
    // Every column holds long runs that survive, each column a different one; the
    // padding bits past the width are set and must not move or be cleared.
    Session ss;
    ss.opt()->NoiseReduction = 3;
    ss.opt()->Despeckle = 1;
    const int width = 37, height = 29;
    Page p(width, height, 8, 1);
    // Pixels 32 to 36 fill the upper five bits of byte 4, so 0x07 sets exactly its three padding
    // bits; byte 7 is padding altogether.
    for (int y = 0; y < height; ++y) p.row(y)[7] = 0xFF, p.row(y)[4] |= 0x07;
    for (int x = 0; x < width; ++x) {
        // Runs are at least 4 long and the gaps between them at least 4, so a limit of 3 changes
        // nothing. Column 1, for instance, is black in rows 1 to 5 and again from row 11. Its
        // white row 0 lies at the page edge, not between two bars, and must stay white.
        int start = x % 7, length = 4 + x % 5;
        for (int y = start; y < start + length; ++y) p.set(x, y);
        for (int y = start + length + 4 + x % 3; y < height; ++y) p.set(x, y);
    }
    std::vector<uint8_t> before = p.pixels;
    ASSERT_EQ(_qv_noise_reduction(ss.s, &p.bm, 5), 0);
    EXPECT_EQ(p.pixels, before);
}

// Refused calls return -1 and leave the pixels as they were. The single black pixel would be a
// speck under the limit of 3, so its survival shows that orientation 7 did no work.
TEST(FiltersNoise, OnlyOneBitPagesAndKnownOrientations) {
    Session ss;
    ss.opt()->NoiseReduction = 3;
    Page grey(8, 4, 8, 8, 0x18);
    std::vector<uint8_t> before = grey.pixels;
    EXPECT_EQ(_qv_noise_reduction(ss.s, &grey.bm, 5), -1);
    EXPECT_EQ(_qv_noise_reduction(ss.s, &grey.bm, 10), -1);
    EXPECT_EQ(grey.pixels, before);
    Page mono = Page::mono({"..#.....", "........"});
    EXPECT_EQ(_qv_noise_reduction(ss.s, &mono.bm, 7), -1);
    EXPECT_TRUE(mono.bit(2, 1));
}

TEST(FiltersNoise, RowStepOnPackedRows) {
    struct Case {
        int n, despeckle;
        // 0xE7 0x80 holds a run of 3, a gap of 2 and a run of 4 that crosses the byte boundary;
        // 0x60 is a run of 2. A limit of 4 clears the run of 3 and leaves 0x07 0x80, and a limit
        // of 1 can neither fill nor clear anything.
        std::vector<uint8_t> in, out;  // two rows of width 12 (2 bytes each)
    } cases[] = {
        // 111001111000 : runs 3, gap 2, 4
        {3, 0, {0xE7, 0x80, 0x60, 0x00}, {0xE7, 0x80, 0x00, 0x00}},
        {3, 1, {0xE7, 0x80, 0x60, 0x00}, {0xFF, 0x80, 0x00, 0x00}},
        {4, 0, {0xE7, 0x80, 0x60, 0x00}, {0x07, 0x80, 0x00, 0x00}},
        {1, 1, {0xE7, 0x80, 0x60, 0x00}, {0xE7, 0x80, 0x60, 0x00}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Session ss;
        ss.opt()->NoiseReduction = uint16_t(c.n);
        ss.opt()->Despeckle = uint16_t(c.despeckle);
        std::vector<uint8_t> rows = c.in;
        _qv_despeckle_mono_rows(ss.s, rows.data(), 12, 2);
        EXPECT_EQ(rows, c.out) << "case " << i;
    }
}
