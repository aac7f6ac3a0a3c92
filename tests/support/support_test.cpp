// The test helpers themselves: if a page or a file were wrong, every test built on them
// would test the wrong thing.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

using namespace kbtest;

namespace {

// Run lengths of a line of grey pixels (dark below 128), starting with the first dark run.
std::vector<int> DarkFirstRuns(const std::vector<uint8_t> &line) {
    std::vector<int> runs;
    // Light pixels before the first bar are skipped, so even indexes are bars and odd ones spaces:
    // 255 0 0 255 0 255 gives 2, 1, 1.
    size_t i = 0;
    while (i < line.size() && line[i] >= 128) ++i;
    while (i < line.size()) {
        bool dark = line[i] < 128;
        size_t j = i;
        while (j < line.size() && (line[j] < 128) == dark) ++j;
        // Only a light tail is dropped; a bar that touches the end of the line still counts. A
        // line with nothing dark gives no runs.
        if (j == line.size() && !dark) break;  // trailing quiet zone
        runs.push_back(static_cast<int>(j - i));
        i = j;
    }
    return runs;
}

// Rows lie end to end in grey with no padding, so row y starts at y times the width; y must be on
// the page.
std::vector<uint8_t> Row(const Page &p, int y) {
    return std::vector<uint8_t>(p.grey.begin() + static_cast<size_t>(y) * p.width,
                                p.grey.begin() + static_cast<size_t>(y + 1) * p.width);
}

// Read from the top down, so a symbol turned by 90 degrees gives its runs in reading order.
std::vector<uint8_t> Column(const Page &p, int x) {
    std::vector<uint8_t> c(p.height);
    for (int y = 0; y < p.height; ++y) c[y] = p.at(x, y);
    return c;
}

// The symbol's own image as a page of exactly its size, so its coordinates hold unchanged.
Page AsPage(const Symbol &s) {
    Page p = MakePage(s.width, s.height);
    p.grey = s.grey;
    return p;
}

// A page with a symbol, a grey ramp and a few odd sizes: enough to catch row order, padding
// and polarity faults in any writer.
Page MixedPage(int width = 203, int height = 61) {
    Page p = MakePage(width, height);
    // The ramp runs from 0 at the left to 255 at the right: on 203 columns, x 101 gives 127. A
    // width of 1 would divide by zero.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<uint8_t>((x * 255) / (width - 1));
    Symbol s = RenderSymbol(BARCODE_CODE39, "AB1", 1, [] {
        SymbolOptions o;
        o.heightModules = 20;
        o.quietModules = 2;
        return o;
    }());
    // Small pages hold part of the symbol or none: at 5 x 3 this position is already off the page,
    // and Paste clips.
    Paste(p, s, 7, 5);
    p.at(0, 0) = 0;                       // a corner mark that shows a flipped image
    p.at(width - 1, height - 1) = 255;
    return p;
}

// What a 1-bit writer should give back: 127 turns black and 128 white, the same strict comparison
// as in DarkFirstRuns.
Page Thresholded(const Page &p, int threshold = 128) {
    Page t = p;
    for (auto &v : t.grey) v = v < threshold ? 0 : 255;
    return t;
}

double MeanAbsDiff(const Page &a, const Page &b) {
    // Pages of different sizes get a value that fails any tolerance used here, and the loop never
    // indexes past the smaller one.
    if (a.width != b.width || a.height != b.height) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.grey.size(); ++i) sum += std::abs(int(a.grey[i]) - int(b.grey[i]));
    return sum / a.grey.size();
}

// Gives an index into grey, -1 for equal pages and -2 for different sizes. On a page 203 wide, 410
// means row 2, column 4.
int FirstDifference(const Page &a, const Page &b) {
    if (a.width != b.width || a.height != b.height) return -2;
    for (size_t i = 0; i < a.grey.size(); ++i)
        if (a.grey[i] != b.grey[i]) return static_cast<int>(i);
    return -1;
}

std::string TempPath(const std::string &name) {
    // A folder of this process's own: what a failed test leaves in it goes with it
    // when the program ends.
    static kbtest::TempDir dir;
    // The folder is shared by the tests of this process, so the same name means the same file.
    return dir.File(name);
}

}  // namespace

// ---------------------------------------------------------------- symbols

TEST(SupportSymbol, Code39ModulesAreExactlyTheAskedWidth) {
    // "*A*": start, A, stop; narrow 1 module, wide 2 (zint's ratio), a narrow gap between.
    const std::vector<int> modules = {1, 2, 1, 1, 2, 1, 2, 1, 1, 1,   // *
                                      2, 1, 1, 1, 1, 2, 1, 1, 2, 1,   // A
                                      1, 2, 1, 1, 2, 1, 2, 1, 1};     // *
    for (int m = 1; m <= 5; ++m) {
        SCOPED_TRACE("module px " + std::to_string(m));
        SymbolOptions o;
        o.quietModules = 10;
        Symbol s = RenderSymbol(BARCODE_CODE39, "A", m, o);
        ASSERT_TRUE(s.ok()) << s.error;
        // A Code 39 character has 6 narrow and 3 wide elements, 12 modules at this ratio; three
        // characters and two gaps make 38.
        EXPECT_EQ(s.modulesWide, 38);
        // With 2 pixels a module this is 76 pixels of bars and 40 of margin, 116 in all.
        EXPECT_EQ(s.width, 38 * m + 2 * 10 * m);
        EXPECT_EQ(s.marginPx, 10 * m);
        Page p = AsPage(s);
        // The first bar row, the middle and the last bar row, so bars cut short at either end
        // would show.
        for (int y : {s.marginPx, s.height / 2, s.height - s.marginPx - 1}) {
            std::vector<uint8_t> line = Row(p, y);
            std::vector<int> runs = DarkFirstRuns(line);
            // Stops the test on a mismatch, because the loop below uses the same index in both
            // lists.
            ASSERT_EQ(runs.size(), modules.size()) << "row " << y;
            for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], modules[i] * m) << "run " << i;
            int first = 0;
            while (line[first] >= 128) ++first;
            // DarkFirstRuns drops the margin, so the left one is measured separately.
            EXPECT_EQ(first, 10 * m);
        }
        // Nothing dark in the margin rows.
        for (int x = 0; x < s.width; ++x) {
            // The last margin row above the bars; the next check takes the first one below them.
            EXPECT_EQ(s.at(x, s.marginPx - 1), 255);
            EXPECT_EQ(s.at(x, s.height - s.marginPx), 255);
        }
    }
}

TEST(SupportSymbol, MatrixSymbolsScaleWholeModules) {
    struct Case { int symbology; const char *data; int side; };
    // The sides are without margins. A version 1 QR Code has 21 modules; 12345 packs into three
    // Data Matrix codewords, two digit pairs and a single, which a 10 x 10 symbol holds.
    const Case cases[] = {{BARCODE_QRCODE, "HELLO", 21}, {BARCODE_DATAMATRIX, "12345", 10}};
    for (const Case &c : cases) {
        for (int m : {1, 3, 8}) {
            SymbolOptions o;
            o.quietModules = 4;
            Symbol s = RenderSymbol(c.symbology, c.data, m, o);
            ASSERT_TRUE(s.ok()) << c.symbology << ": " << s.error;
            EXPECT_EQ(s.modulesWide, c.side) << c.symbology;
            // Four quiet modules on both sides add 8: the QR Code at 3 pixels a module is 29 * 3 =
            // 87 wide.
            EXPECT_EQ(s.width, (c.side + 8) * m) << c.symbology << " m " << m;
            // The margin is in whole modules too, so cells can be counted from the image's corner:
            // at m 3, pixel 7 is compared with pixel 6.
            EXPECT_EQ(s.height, s.width) << c.symbology << " m " << m;
            // Every m x m cell is one colour.
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(s.at(x, y), s.at(x - x % m, y - y % m)) << c.symbology << " m " << m << " at " << x << "," << y;
        }
    }
}

TEST(SupportSymbol, BadRequestsGiveAnEmptySymbolAndAReason) {
    struct Case { int symbology; const char *data; int m; };
    // Module sizes just outside 1 to 8, then data the symbology cannot hold: Code 39 has no tilde,
    // and an EAN has no letters.
    const Case cases[] = {
        {BARCODE_CODE39, "A", 0}, {BARCODE_CODE39, "A", 9}, {BARCODE_CODE39, "lower~", 2}, {BARCODE_EANX, "12AB", 2}};
    for (const Case &c : cases) {
        Symbol s = RenderSymbol(c.symbology, c.data, c.m);
        EXPECT_FALSE(s.ok()) << c.data << " m " << c.m;
        EXPECT_FALSE(s.error.empty()) << c.data << " m " << c.m;
    }
}

// ---------------------------------------------------------------- pages

TEST(SupportPage, QuarterTurnsKeepSizeAndMoveTheBarsWhereTheyBelong) {
    Symbol s = RenderSymbol(BARCODE_CODE39, "K9", 2, [] {
        SymbolOptions o;
        o.heightModules = 15;
        o.quietModules = 3;
        return o;
    }());
    ASSERT_TRUE(s.ok()) << s.error;
    // Taken from the unturned symbol, this is the reference for every angle below.
    const std::vector<int> across = DarkFirstRuns(Row(AsPage(s), s.height / 2));
    // The text is no palindrome in bars, so a half turn cannot pass for none.
    std::vector<int> reversed(across.rbegin(), across.rend());
    // swapsSides: the box is as wide as the symbol is high. alongColumns: the bars are crossed by
    // going down. backwards: that line meets the stop character first.
    struct Case { double angle; bool swapsSides; bool alongColumns; bool backwards; };
    // At 90 degrees the start of the symbol is at the top, at 270 at the bottom. -90 must act like
    // 270 and 450 like 90.
    const Case cases[] = {{0, false, false, false}, {90, true, true, false}, {180, false, false, true},
                          {270, true, true, true},  {-90, true, true, true}, {450, true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle));
        // The symbol has no pixel of grey 128, so on this background any pixel that Paste touched
        // can be told from the rest.
        Page p = MakePage(400, 300, 128);
        PlacedSymbol placed = Paste(p, s, 40, 30, c.angle);
        ASSERT_EQ(p.symbols.size(), 1u);
        // The position given is the top-left of the turned box, not of the symbol's own corner.
        EXPECT_EQ(placed.left, 40);
        EXPECT_EQ(placed.top, 30);
        EXPECT_EQ(placed.width(), c.swapsSides ? s.height : s.width);
        EXPECT_EQ(placed.height(), c.swapsSides ? s.width : s.height);
        // The whole box is covered by the symbol (white margin included), nothing outside it.
        EXPECT_NE(p.at(placed.left, placed.top), 128);
        // right and bottom are exclusive, so the last covered pixel is one before them and the
        // pixel at right is still background.
        EXPECT_NE(p.at(placed.right - 1, placed.bottom - 1), 128);
        EXPECT_EQ(p.at(placed.left - 1, placed.top), 128);
        EXPECT_EQ(p.at(placed.right, placed.bottom - 1), 128);
        EXPECT_EQ(p.at(placed.left, placed.bottom), 128);
        // Every pixel is pure black or white: quarter turns move pixels, never blend.
        for (int y = placed.top; y < placed.bottom; ++y)
            for (int x = placed.left; x < placed.right; ++x)
                ASSERT_TRUE(p.at(x, y) == 0 || p.at(x, y) == 255) << x << "," << y;
        std::vector<uint8_t> line = c.alongColumns ? Column(p, (placed.left + placed.right) / 2)
                                                   : Row(p, (placed.top + placed.bottom) / 2);
        std::vector<uint8_t> inside;
        // The line is cut to the box, so the runs come from the symbol alone.
        int from = c.alongColumns ? placed.top : placed.left, to = c.alongColumns ? placed.bottom : placed.right;
        inside.assign(line.begin() + from, line.begin() + to);
        EXPECT_EQ(DarkFirstRuns(inside), c.backwards ? reversed : across);
    }
}

TEST(SupportPage, AnyAngleAndShearGiveTheExpectedBoxAndCorners) {
    Symbol s = RenderSymbol(BARCODE_CODE39, "AB", 2);
    ASSERT_TRUE(s.ok()) << s.error;
    const double w = s.width, h = s.height;
    struct Case { double angle, shear; double boxW, boxH; };
    // The cosine and sine of 30 degrees; acos(-1) is pi.
    const double c30 = std::cos(std::acos(-1.0) / 6), s30 = 0.5;
    // A turned rectangle spans w cos + h sin across and w sin + h cos down, and the same for -30:
    // 100 x 40 gives about 106.6 x 84.6. The shear adds a quarter of the height to the width and
    // leaves the height alone.
    const Case cases[] = {
        {30, 0, w * c30 + h * s30, w * s30 + h * c30},
        {-30, 0, w * c30 + h * s30, w * s30 + h * c30},
        {0, 0.25, w + 0.25 * h, h},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle) + " shear " + std::to_string(c.shear));
        Page p = MakePage(600, 600, 128);
        Placement where;
        where.x = 50;
        where.y = 60;
        where.angleDegrees = c.angle;
        where.shearX = c.shear;
        PlacedSymbol placed = Paste(p, s, where);
        // The box is in whole pixels while the expected size is a fraction, hence the tolerance of
        // one.
        EXPECT_NEAR(placed.width(), c.boxW, 1.0);
        EXPECT_NEAR(placed.height(), c.boxH, 1.0);
        // The corners span the box exactly, and the symbol's own edges keep their lengths.
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (const PointF &q : placed.corners) {
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        EXPECT_NEAR(minX, 50, 1e-6);
        EXPECT_NEAR(minY, 60, 1e-6);
        // Corners 0 and 1 end the top edge. Turning keeps its length, and so does a sideways
        // shear.
        EXPECT_NEAR(std::hypot(placed.corners[1].x - placed.corners[0].x, placed.corners[1].y - placed.corners[0].y), w, 1e-6);
        // Pixels were painted inside, and the page outside the box is untouched.
        int painted = 0, outside = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                bool in = x >= placed.left && x < placed.right && y >= placed.top && y < placed.bottom;
                // The conditional picks which counter to raise, so one pass counts both sides of
                // the box.
                if (p.at(x, y) != 128) (in ? painted : outside)++;
            }
        // Turning and this shear keep the area at w * h. A tenth is allowed for edges, and the
        // test cannot pass on an empty paste.
        EXPECT_GT(painted, static_cast<int>(0.9 * w * h));
        EXPECT_EQ(outside, 0);
    }
}

TEST(SupportPage, AnglesTurnClockwiseAsSeenOnThePage) {
    // After +30 degrees the symbol's top-right corner has moved down, below its top-left.
    Symbol s = RenderSymbol(BARCODE_CODE39, "AB", 1);
    Page p = MakePage(400, 400);
    PlacedSymbol placed = Paste(p, s, 10, 10, 30);
    EXPECT_GT(placed.corners[1].y, placed.corners[0].y);
    EXPECT_GT(placed.corners[1].x, placed.corners[0].x);
    // Pasted over the first one on the same page; only the returned corners matter here.
    placed = Paste(p, s, 10, 10, 90);
    // Corners are points on the outline, not pixel indexes, so one can lie exactly on the
    // exclusive right edge.
    EXPECT_NEAR(placed.corners[0].x, placed.right, 1e-9);  // top-left goes to the top-right
    EXPECT_NEAR(placed.corners[0].y, placed.top, 1e-9);
}

TEST(SupportPage, PastingOffThePageClipsButRecordsTheTrueRectangle) {
    Symbol s = RenderSymbol(BARCODE_QRCODE, "CLIP", 2);
    ASSERT_TRUE(s.ok()) << s.error;
    for (double angle : {0.0, 90.0, 17.0}) {
        // The symbol has at least 21 modules of 2 pixels, so placed at (-10, 20) it passes the
        // left and bottom edges of this page.
        Page p = MakePage(40, 40, 128);
        PlacedSymbol placed = Paste(p, s, -10, 20, angle);
        EXPECT_EQ(placed.left, -10) << angle;
        EXPECT_GT(placed.bottom, p.height) << angle;
        // 40 x 40: clipping must not grow or cut the pixel buffer.
        EXPECT_EQ(p.grey.size(), 1600u) << angle;
    }
}

TEST(SupportPage, InkSpreadMovesEveryEdgeByThePixelsAsked) {
    // Three pixels a module, so that a narrow space is still one pixel wide after losing one at
    // each side.
    Symbol s = RenderSymbol(BARCODE_CODE39, "A", 3);
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<int> before = DarkFirstRuns(Row(AsPage(s), s.height / 2));
    for (int n : {1, -1}) {
        Page p = AsPage(s);
        // The last argument limits the spread to the horizontal; the call further down leaves it
        // out and grows the height as well.
        SpreadInk(p, n, true);
        std::vector<int> after = DarkFirstRuns(Row(p, s.height / 2));
        // No bar or space may vanish or merge, or the index parity used below would no longer tell
        // them apart.
        ASSERT_EQ(after.size(), before.size()) << n;
        for (size_t i = 0; i < before.size(); ++i) {
            // A run has two edges, so it changes by twice n: with n 1 a narrow bar goes from 3 to
            // 5 and a narrow space from 3 to 1.
            int expect = before[i] + (i % 2 == 0 ? 2 * n : -2 * n);  // bars even, spaces odd
            EXPECT_EQ(after[i], expect) << "n " << n << " run " << i;
        }
    }
    // Both axes: the bar height grows too.
    Page p = AsPage(s);
    // Two pixels a side close the narrow spaces of 3, which does no harm here, as just the top of
    // the first bar is looked at.
    SpreadInk(p, 2);
    const int x = s.marginPx;  // the first bar's left column
    // The bar's top moves up by exactly two rows: the second row above it is now black, the third
    // still white.
    EXPECT_EQ(p.at(x, s.marginPx - 2), 0);
    EXPECT_EQ(p.at(x, s.marginPx - 3), 255);
}

TEST(SupportPage, NoiseIsSeededAndBounded) {
    Page base = MixedPage();
    Page a = base, b = base, c = base;
    // The arguments are the largest change and the seed.
    AddNoise(a, 20, 7);
    AddNoise(b, 20, 7);
    AddNoise(c, 20, 8);
    EXPECT_EQ(a.grey, b.grey);
    EXPECT_NE(a.grey, c.grey);
    int changed = 0;
    for (size_t i = 0; i < a.grey.size(); ++i) {
        int d = std::abs(int(a.grey[i]) - int(base.grey[i]));
        // Compared with the untouched page, so pixels near 0 or 255 that wrapped round would show
        // as a huge change.
        ASSERT_LE(d, 20) << i;
        changed += d != 0;
    }
    // Without this check, noise that did nothing would pass the bound above.
    EXPECT_GT(changed, static_cast<int>(a.grey.size() / 2));
}

TEST(SupportPage, BlurSoftensEdgesAndKeepsFlatAreas) {
    Symbol s = RenderSymbol(BARCODE_CODE39, "A", 4);
    Page p = AsPage(s);
    BoxBlur(p, 1, 1);
    const int y = s.height / 2, edge = s.marginPx;  // first bar starts here
    // A box three pixels wide on the bar's first column sees one white and two black columns,
    // about 85; one column further left it sees two white ones, about 170.
    EXPECT_GT(p.at(edge, y), 0);
    EXPECT_LT(p.at(edge, y), 255);
    EXPECT_LT(p.at(edge - 1, y), 255);
    EXPECT_EQ(p.at(2, 2), 255);               // far inside the margin
    EXPECT_EQ(p.at(edge + 1, y), 0);          // a 4-pixel bar keeps a dark core under radius 1
    // The whole flat page is compared, its borders included, where a blur that mixed in pixels
    // from beyond the edge would change the value.
    Page flat = MakePage(30, 20, 90);
    BoxBlur(flat, 3, 4);
    for (uint8_t v : flat.grey) ASSERT_EQ(v, 90);
}

TEST(SupportPage, ClutterAndInversionLeaveTheSymbolsAlone) {
    Page p = MakePage(600, 400);
    Symbol s = RenderSymbol(BARCODE_CODE128, "Clutter", 2);
    ASSERT_TRUE(s.ok()) << s.error;
    PlacedSymbol placed = Paste(p, s, 150, 120);
    // Taken after the paste, so it holds the symbol that the clutter must not touch.
    Page before = p;
    AddTextClutter(p, 3, 8);
    int darkOutside = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // The symbol's box widened by 8 pixels on all sides, the clearance given to
            // AddTextClutter.
            bool nearSymbol = x >= placed.left - 8 && x < placed.right + 8 && y >= placed.top - 8 && y < placed.bottom + 8;
            // The gtest macros are built so that the else below pairs with this if and not with
            // one inside the macro.
            if (nearSymbol) ASSERT_EQ(p.at(x, y), before.at(x, y)) << x << "," << y;
            else darkOutside += p.at(x, y) < 128;
        }
    // Proves that clutter was really drawn; a blank page would pass the check near the symbol.
    EXPECT_GT(darkOutside, 2000);
    Page q = p;
    Invert(q);
    for (size_t i = 0; i < p.grey.size(); ++i) ASSERT_EQ(q.grey[i], 255 - p.grey[i]);
}

TEST(SupportPage, ResizeAveragesAndScalesTheRecords) {
    Page p = MakePage(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) p.at(x, y) = y % 2 ? 0 : 200;
    // The record gets only the two fields checked below: one that scales across and one that
    // scales down.
    p.symbols.push_back(PlacedSymbol{});
    p.symbols[0].left = 2;
    p.symbols[0].bottom = 4;
    Page half = Resize(p, 4, 2);  // every pair of rows averages
    ASSERT_EQ(half.height, 2);
    // Each output row averages a row of 200 and a row of 0.
    for (uint8_t v : half.grey) EXPECT_EQ(v, 100);
    ASSERT_EQ(half.symbols.size(), 1u);
    // The width is unchanged, so left stays at 2 while bottom is halved with the height.
    EXPECT_EQ(half.symbols[0].left, 2);
    EXPECT_EQ(half.symbols[0].bottom, 2);
    Page twice = Resize(p, 8, 8);
    // At double size, row 0 comes from row 0 (200) and row 7 from row 3 (0).
    EXPECT_EQ(twice.at(7, 0), 200);
    EXPECT_EQ(twice.at(7, 7), 0);
}

// ---------------------------------------------------------------- pixel buffers

TEST(SupportBuffer, LayoutsShowThePageInEveryRowOrderAndSense) {
    const Page page = MixedPage(37, 9);  // 37 px: 5 bytes of 1-bit, rows padded to 8
    const Page bw = Thresholded(page);
    // stride is the bytes in a row of 37 pixels after padding: 19 become 20 at 4 bits, 37 become
    // 40 at 8, 111 become 112 at 24, and 148 at 32 needs none.
    struct Case { const char *name; int bpp; RowOrder order; BitSense sense; int align; int stride; };
    const Case cases[] = {
        {"1 bottom-up black", 1, RowOrder::BottomUp, BitSense::SetIsBlack, 4, 8},
        {"1 top-down black", 1, RowOrder::TopDown, BitSense::SetIsBlack, 4, 8},
        {"1 bottom-up white", 1, RowOrder::BottomUp, BitSense::SetIsWhite, 4, 8},
        {"1 packed rows", 1, RowOrder::TopDown, BitSense::SetIsBlack, 1, 5},
        {"4 bottom-up", 4, RowOrder::BottomUp, BitSense::SetIsBlack, 4, 20},
        {"4 top-down", 4, RowOrder::TopDown, BitSense::SetIsBlack, 4, 20},
        {"8 bottom-up", 8, RowOrder::BottomUp, BitSense::SetIsBlack, 4, 40},
        {"8 top-down", 8, RowOrder::TopDown, BitSense::SetIsBlack, 4, 40},
        {"24 bottom-up", 24, RowOrder::BottomUp, BitSense::SetIsBlack, 4, 112},
        {"24 top-down", 24, RowOrder::TopDown, BitSense::SetIsBlack, 4, 112},
        {"32 bottom-up", 32, RowOrder::BottomUp, BitSense::SetIsBlack, 4, 148},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the 1-bit converter takes the sense and the alignment; for the others the case just
        // states what they give by themselves.
        PixelBuffer b = c.bpp == 1    ? To1Bit(page, c.order, c.sense, 128, c.align)
                        : c.bpp == 4  ? ToGrey4(page, c.order)
                        : c.bpp == 8  ? ToGrey8(page, c.order)
                        : c.bpp == 24 ? ToBgr24(page, c.order)
                                      : ToBgra32(page, c.order);
        EXPECT_EQ(b.stride, c.stride);
        ASSERT_EQ(b.bytes.size(), static_cast<size_t>(c.stride) * page.height);
        QVBitmap bm = b.bitmap();
        EXPECT_EQ(bm.bmType, 0);
        EXPECT_EQ(bm.bmWidth, 37);
        EXPECT_EQ(bm.bmHeight, 9);
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmBitsPixel, c.bpp);
        // The record points into the buffer and copies nothing, so it is good only while b lives
        // and is not resized.
        EXPECT_EQ(bm.bmBits, b.bytes.data());
        Page grey16 = page;
        // The nearest of 16 greys, 17 apart: 100 becomes index 6 and grey 102.
        for (auto &v : grey16.grey) v = static_cast<uint8_t>(17 * ((v * 15 + 127) / 255));
        const Page &want = c.bpp == 1 ? bw : c.bpp == 4 ? grey16 : page;
        // GreyAt takes page coordinates in every layout, so a wrong row order, padding or sense
        // shows up as a wrong pixel.
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) ASSERT_EQ(b.GreyAt(x, y), want.at(x, y)) << x << "," << y;
        // The corner mark (black, top-left) sits where the row order puts the top row.
        const uint8_t *first = b.bytes.data();
        // With 9 rows stored bottom-up, the page's top row is the last one, 8 strides in.
        const uint8_t *top = c.order == RowOrder::TopDown ? first : first + static_cast<size_t>(8) * c.stride;
        if (c.bpp == 1) {
            // The leftmost pixel is the highest bit of the first byte.
            EXPECT_EQ((top[0] >> 7) & 1, c.sense == BitSense::SetIsBlack ? 1 : 0);
        } else {
            // At 4 bits this byte holds two pixels; the second has grey 7, which also rounds to
            // index 0.
            EXPECT_EQ(top[0], 0);
        }
        if (c.bpp == 32) {
            // The fourth byte of a 32-bit pixel is alpha, written as opaque.
            EXPECT_EQ(top[3], 0xFF);
        }
    }
}

TEST(SupportBuffer, MallocCopyOwnsItsPixels) {
    PixelBuffer b = ToGrey8(MixedPage(10, 3));
    QVBitmap *m = b.MallocCopy();
    ASSERT_NE(m, nullptr);
    // The copy must have pixels of its own, or freeing them would hit the buffer's storage.
    EXPECT_NE(m->bmBits, b.bytes.data());
    EXPECT_EQ(std::memcmp(m->bmBits, b.bytes.data(), b.bytes.size()), 0);
    // Ten bytes a row, padded to a multiple of four.
    EXPECT_EQ(m->bmWidthBytes, 12);
    // Record and pixels are two blocks; the pixels go first, as their address is in the record.
    std::free(m->bmBits);
    std::free(m);
}

// ---------------------------------------------------------------- files

std::vector<uint8_t> Grey16Palette() {
    std::vector<uint8_t> p;
    // A palette entry is blue, green, red and a reserved zero. Steps of 17 end at exactly 255.
    for (int i = 0; i < 16; ++i) p.insert(p.end(), {uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 0});
    return p;
}

TEST(SupportFiles, BmpBytesFieldByField) {
    // 3 x 2: top row black, grey 128, white; bottom row white, black, white.
    Page p = MakePage(3, 2);
    p.at(0, 0) = 0;
    p.at(1, 0) = 128;
    p.at(1, 1) = 0;
    struct Case { BmpOptions o; std::vector<uint8_t> palette, pixels; };
    auto opts = [](int bpp, bool topDown, bool whiteFirst) {
        BmpOptions o;
        o.bitsPerPixel = bpp;
        o.topDown = topDown;
        o.whiteFirst = whiteFirst;
        o.dpi = 300;
        return o;
    };
    // In every case rows are padded to 4 bytes, so 3 pixels of 24 bits take 9 bytes and 3 zeros.
    // In the second case entry 0 is white and a set bit is black: the top row is 100 (0x80), the
    // bottom one 010 (0x40).
    const Case cases[] = {
        // 1 bit, entry 0 black: a set bit is white. Bottom row first: W B W -> 101, top: B (128 white) W -> 011.
        {opts(1, false, false), {0, 0, 0, 0, 255, 255, 255, 0}, {0xA0, 0, 0, 0, 0x60, 0, 0, 0}},
        {opts(1, true, true), {255, 255, 255, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
        {opts(24, false, false), {}, {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0,
                                      0, 0, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0}},
        // 4 bit, 16 greys 0, 17 ... 255: 128 is index 8 (136).
        {opts(4, true, false), Grey16Palette(), {0x08, 0xF0, 0, 0, 0xF0, 0xF0, 0, 0}},
        {opts(32, true, false), {}, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255,
                                     255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("bpp " + std::to_string(c.o.bitsPerPixel) + (c.o.topDown ? " top-down" : ""));
        Bytes b;
        ASSERT_TRUE(WriteBmp(b, p, c.o));
        // BMP fields are little-endian; they are put together byte by byte, so the test does not
        // depend on the machine's order or alignment.
        auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
        auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
        // 14 bytes of file header, 40 of info header, then the palette.
        const uint32_t offset = 54 + static_cast<uint32_t>(c.palette.size());
        ASSERT_EQ(b.size(), offset + c.pixels.size());
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(u32(2), b.size());
        EXPECT_EQ(u32(6), 0u);
        EXPECT_EQ(u32(10), offset);
        EXPECT_EQ(u32(14), 40u);
        EXPECT_EQ(int32_t(u32(18)), 3);
        // A negative height is how BMP marks rows stored from the top.
        EXPECT_EQ(int32_t(u32(22)), c.o.topDown ? -2 : 2);
        EXPECT_EQ(u16(26), 1);
        EXPECT_EQ(u16(28), c.o.bitsPerPixel);
        EXPECT_EQ(u32(30), 0u);
        EXPECT_EQ(u32(34), c.pixels.size());
        // The field is in pixels per metre: 300 / 0.0254 is 11811.02.
        EXPECT_EQ(u32(38), 11811u);  // 300 dpi
        EXPECT_EQ(u32(42), 11811u);
        // Zero colours used means the full palette for the depth.
        EXPECT_EQ(u32(46), 0u);
        EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + offset), c.palette);
        EXPECT_EQ(Bytes(b.begin() + offset, b.end()), c.pixels);
    }
}

TEST(SupportFiles, BmpEightBitAndTheOddHeaders) {
    Page p = MixedPage(5, 3);
    Bytes b;
    BmpOptions o;
    o.pelsPerMeter = 11810;  // just below 300 dpi
    o.zeroSizeImage = true;
    o.paletteReserved = 0xFF;
    ASSERT_TRUE(WriteBmp(b, p, o));
    // The full palette of 256 entries takes 1024 bytes, and 5 pixels pad to 8 in each of 3 rows.
    ASSERT_EQ(b.size(), 54u + 1024u + 8u * 3u);
    // Uncompressed bitmaps may leave the image size at 0, and readers have to work it out.
    EXPECT_EQ(b[34] | b[35] << 8 | b[36] << 16 | b[37] << 24, 0);
    EXPECT_EQ(b[38] | b[39] << 8, 11810);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(b[54 + 4 * i], i);
        ASSERT_EQ(b[54 + 4 * i + 3], 0xFF);
    }
    // Bottom-up grey indexes: the last stored row is the page's top row.
    const size_t pix = 54 + 1024;
    for (int x = 0; x < 5; ++x) {
        // Rows are 8 bytes apart, so the third stored row begins at 16.
        EXPECT_EQ(b[pix + 2 * 8 + x], p.at(x, 0)) << x;
        EXPECT_EQ(b[pix + x], p.at(x, 2)) << x;
    }
    o = BmpOptions();
    o.bitsPerPixel = 8;
    o.colorsUsed = 3;  // three entries: 0, 128, 255
    ASSERT_TRUE(WriteBmp(b, p, o));
    // Three entries of 4 bytes move the pixels to 66, small enough to check in the lowest byte
    // alone.
    EXPECT_EQ(b[10], 54 + 12);
    EXPECT_EQ(b[46], 3);
    EXPECT_EQ(b[54 + 4], 128);
    // This depth is not offered and must be refused, not written as something else.
    o.bitsPerPixel = 16;
    EXPECT_FALSE(WriteBmp(b, p, o));
    o.bitsPerPixel = 4;
    o.colorsUsed = 17;  // more than 4 bits can index
    EXPECT_FALSE(WriteBmp(b, p, o));
    EXPECT_FALSE(WriteBmp(b, MakePage(0, 0)));
    EXPECT_FALSE(WriteBmp("/nonexistent-dir/x.bmp", p));
    const std::string path = TempPath("w.bmp");
    ASSERT_TRUE(WriteBmp(path, p));
    Bytes fromFile, inMemory;
    ASSERT_TRUE(ReadFile(path, fromFile));
    ASSERT_TRUE(WriteBmp(inMemory, p));
    // Both calls use default options, so the file and the memory road must agree byte for byte.
    EXPECT_EQ(fromFile, inMemory);
    std::remove(path.c_str());
}

TEST(SupportFiles, TiffPagesReadBackThroughLibtiff) {
    const Page page = MixedPage();
    const Page bw = Thresholded(page);
    // The few-level kinds keep 16 or 4 levels of grey; min-is-white quantises the complement.
    auto quantised = [&](int levels, bool ofComplement) {
        Page q = page;
        for (auto &v : q.grey) {
            int s = ofComplement ? 255 - v : v;
            // Rounds to the nearest level: with 4 levels, 100 gives level 1, which reads back as
            // 85.
            int level = (s * (levels - 1) + 127) / 255;
            int back = level * 255 / (levels - 1);
            v = static_cast<uint8_t>(ofComplement ? 255 - back : back);
        }
        return q;
    };
    const Page quant16 = quantised(16, false), quant16w = quantised(16, true), quant4 = quantised(4, false);
    // tile 0 means strips. A tolerance of 0 asks for identical pixels; otherwise it bounds the
    // mean difference.
    struct Case { TiffPixels pixels; TiffCompression compression; bool minIsWhite; int tile; const Page *expect; double tolerance; bool planar = false; };
    // Every lossless kind must match exactly, and just the two JPEG ones get a tolerance. Tiles of
    // 64 and 32 do not divide 203 x 61, so partial tiles are covered.
    const Case cases[] = {
        {TiffPixels::Grey2, TiffCompression::None, false, 0, &quant4, 0},
        {TiffPixels::Grey4, TiffCompression::Lzw, true, 0, &quant16w, 0},
        {TiffPixels::Grey16, TiffCompression::None, false, 0, &page, 0},
        {TiffPixels::Grey16, TiffCompression::Deflate, true, 0, &page, 0},
        {TiffPixels::Cmyk, TiffCompression::None, false, 0, &page, 0},
        {TiffPixels::Cmyk, TiffCompression::Lzw, false, 0, &page, 0, true},
        {TiffPixels::Rgb, TiffCompression::None, false, 0, &page, 0, true},
        {TiffPixels::Bilevel, TiffCompression::None, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::None, false, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::PackBits, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Lzw, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Deflate, false, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Group3_1D, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Group3_2D, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Group4, true, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Group4, false, 0, &bw, 0},
        {TiffPixels::Bilevel, TiffCompression::Lzw, true, 64, &bw, 0},
        {TiffPixels::Grey8, TiffCompression::None, false, 0, &page, 0},
        {TiffPixels::Grey8, TiffCompression::None, true, 0, &page, 0},
        {TiffPixels::Grey8, TiffCompression::Lzw, false, 32, &page, 0},
        {TiffPixels::Grey8, TiffCompression::Deflate, true, 0, &page, 0},
        {TiffPixels::Grey8, TiffCompression::Jpeg, false, 0, &page, 4},
        {TiffPixels::Rgb, TiffCompression::PackBits, false, 0, &page, 0},
        {TiffPixels::Rgb, TiffCompression::Jpeg, false, 0, &page, 4},
        {TiffPixels::Palette8, TiffCompression::Lzw, false, 0, &page, 0},
        {TiffPixels::Palette4, TiffCompression::None, false, 0, &quant16, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.minIsWhite = c.minIsWhite;
        o.tileSize = c.tile;
        o.planarSeparate = c.planar;
        // 61 rows make three full strips and a last one of 13, so a short strip is tested as well.
        o.rowsPerStrip = 16;
        Bytes b;
        ASSERT_TRUE(WriteTiff(b, page, o));
        std::vector<Page> back = ReadTiffPages(b);
        ASSERT_EQ(back.size(), 1u);
        if (c.tolerance == 0) EXPECT_EQ(FirstDifference(back[0], *c.expect), -1);
        else EXPECT_LT(MeanAbsDiff(back[0], *c.expect), c.tolerance);
    }
    // Combinations the formats do not have are refused.
    Bytes b;
    TiffPageOptions o;
    // Group 4 codes only 1-bit pixels. The options object is reused from here on, so each refusal
    // below builds on the settings left by the one before.
    o.pixels = TiffPixels::Grey8;
    o.compression = TiffCompression::Group4;
    EXPECT_FALSE(WriteTiff(b, page, o));
    o.pixels = TiffPixels::Bilevel;
    o.compression = TiffCompression::Jpeg;
    EXPECT_FALSE(WriteTiff(b, page, o));
    o.pixels = TiffPixels::Grey16;
    EXPECT_FALSE(WriteTiff(b, page, o));
    o.compression = TiffCompression::None;
    // TIFF requires tile sides to be multiples of 16.
    o.tileSize = 20;
    EXPECT_FALSE(WriteTiff(b, page, o));
    // Back to strips, so that the planar request is the one thing left to refuse.
    o.tileSize = 0;
    o.planarSeparate = true;  // one sample per pixel has no planes
    EXPECT_FALSE(WriteTiff(b, page, o));
    EXPECT_FALSE(WriteTiff(b, std::vector<TiffPageEntry>{}));
}

TEST(SupportFiles, SixteenBitTilesHoldTheRightSamples) {
    // libtiff's RGBA reading of 16-bit grey tiles shifts the rows of a partial tile (seen with
    // 4.5.0), so the tiles are checked raw here: the file is right even where that road is not.
    const Page page = MixedPage();  // 203 wide: the last tile column is partial
    for (bool minIsWhite : {false, true}) {
        TiffPageOptions o;
        o.pixels = TiffPixels::Grey16;
        o.minIsWhite = minIsWhite;
        o.tileSize = 16;
        o.compression = TiffCompression::Deflate;
        const std::string path = TempPath("t16.tif");
        ASSERT_TRUE(WriteTiff(path, page, o));
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(TIFFIsTiled(t));
        // libtiff fills a whole tile even at the page's edge, so the buffer is always 256 samples.
        std::vector<uint16_t> tile(16 * 16);
        int bad = 0;
        for (int ty = 0; ty < page.height; ty += 16)
            for (int tx = 0; tx < page.width; tx += 16) {
                ASSERT_GT(TIFFReadTile(t, tile.data(), tx, ty, 0, 0), 0);
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 16; ++c) {
                        int x = tx + c, y = ty + r;
                        // Samples beyond the page are padding. The last tile column starts at 192
                        // and has 11 real pixels.
                        if (x >= page.width || y >= page.height) continue;
                        int g = page.at(x, y);
                        // Times 257 repeats the byte in both halves of the sample, so 255 becomes
                        // 65535. The bad ones are counted to give one failure, not thousands.
                        bad += tile[r * 16 + c] != (minIsWhite ? 255 - g : g) * 257;
                    }
            }
        EXPECT_EQ(bad, 0) << minIsWhite;
        TIFFClose(t);
        std::remove(path.c_str());
    }
}

TEST(SupportFiles, TiffTagsSayWhatWasAsked) {
    const Page page = MixedPage();
    struct Case { TiffPageOptions o; uint16_t photometric, compression, fillOrder; };
    auto opts = [](TiffPixels px, TiffCompression c, bool miw, bool lsb) {
        TiffPageOptions o;
        o.pixels = px;
        o.compression = c;
        o.minIsWhite = miw;
        o.lsbFirst = lsb;
        // Different resolutions across and down, so that swapped tags would show.
        o.xdpi = 204;
        o.ydpi = 98;
        return o;
    };
    // The last two cases ask for min-is-white, but a palette or colour JPEG image has its own
    // photometric value, which must win.
    const Case cases[] = {
        {opts(TiffPixels::Bilevel, TiffCompression::Group3_1D, true, true), PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, FILLORDER_LSB2MSB},
        {opts(TiffPixels::Bilevel, TiffCompression::Group4, false, false), PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4, FILLORDER_MSB2LSB},
        {opts(TiffPixels::Palette8, TiffCompression::Deflate, true, false), PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE, FILLORDER_MSB2LSB},
        {opts(TiffPixels::Rgb, TiffCompression::Jpeg, true, false), PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, FILLORDER_MSB2LSB},
    };
    const std::string path = TempPath("tags.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE("compression " + std::to_string(c.compression));
        ASSERT_TRUE(WriteTiff(path, page, c.o));
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t photometric = 0, compression = 0, fillOrder = 0, unit = 0;
        float xr = 0, yr = 0;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        // The defaulted getter also answers when the tag is absent, giving the standard's most
        // significant bit first.
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        EXPECT_EQ(photometric, c.photometric);
        EXPECT_EQ(compression, c.compression);
        EXPECT_EQ(fillOrder, c.fillOrder);
        EXPECT_FLOAT_EQ(xr, 204);
        EXPECT_FLOAT_EQ(yr, 98);
        EXPECT_EQ(unit, RESUNIT_INCH);
        TIFFClose(t);
    }
    // A page without resolution tags or photometric has none; planar pages say so.
    TiffPageOptions o;
    o.pixels = TiffPixels::Cmyk;
    // Separate planes make sense here because the pixel has four samples.
    o.planarSeparate = true;
    ASSERT_TRUE(WriteTiff(path, page, o));
    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t planar = 0, inkset = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_INKSET, &inkset);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(planar, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(inkset, INKSET_CMYK);
    EXPECT_EQ(spp, 4);
    TIFFClose(t);
    o = TiffPageOptions();
    o.resolutionTags = false;
    o.omitPhotometric = true;
    ASSERT_TRUE(WriteTiff(path, page, o));
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    float xr = 0;
    uint16_t photometric = 0;
    // TIFFGetField gives 0 for a tag the directory does not have.
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr), 0);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric), 0);
    TIFFClose(t);
    // The file and the memory writer make the same bytes.
    Bytes fromFile, inMemory;
    // path still holds the page last written with these same options.
    ASSERT_TRUE(ReadFile(path, fromFile));
    ASSERT_TRUE(WriteTiff(inMemory, page, o));
    EXPECT_EQ(fromFile, inMemory);
    std::remove(path.c_str());
}

TEST(SupportFiles, MultiPageAndFaxTiff) {
    // Three different sizes, so pages written in the wrong order could not match.
    Page a = MixedPage(120, 40), b = MixedPage(64, 64), c = MixedPage(33, 17);
    Invert(b);
    std::vector<TiffPageEntry> pages(3);
    // Entries hold pointers, so the pages must live until WriteTiff returns.
    pages[0].page = &a;
    pages[0].options.compression = TiffCompression::Group4;
    pages[1].page = &b;
    pages[1].options.pixels = TiffPixels::Grey8;
    pages[1].options.compression = TiffCompression::Lzw;
    pages[2].page = &c;
    pages[2].options.pixels = TiffPixels::Rgb;
    const std::string path = TempPath("multi.tif");
    ASSERT_TRUE(WriteTiff(path, pages));
    std::vector<Page> back = ReadTiffPages(path);
    ASSERT_EQ(back.size(), 3u);
    // The first page is coded with 1 bit, so it is compared in its thresholded form.
    EXPECT_EQ(FirstDifference(back[0], Thresholded(a)), -1);
    EXPECT_EQ(FirstDifference(back[1], b), -1);
    EXPECT_EQ(FirstDifference(back[2], c), -1);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    for (uint16_t i = 0; i < 3; ++i) {
        // 99 is never expected, so a tag that was not read fails the checks below.
        uint16_t n = 99, total = 99;
        uint32_t subfile = 0;
        // Makes page i the current directory; the tags read next are that page's.
        ASSERT_TRUE(TIFFSetDirectory(t, i));
        TIFFGetField(t, TIFFTAG_PAGENUMBER, &n, &total);
        TIFFGetField(t, TIFFTAG_SUBFILETYPE, &subfile);
        EXPECT_EQ(n, i);
        EXPECT_EQ(total, 3);
        EXPECT_EQ(subfile, static_cast<uint32_t>(FILETYPE_PAGE));
    }
    TIFFClose(t);

    // A fax page at 204 x 98 dpi has about half the rows of the square-pixel page.
    Page doc = MakePage(408, 300);
    Symbol s = RenderSymbol(BARCODE_CODE39, "FAX", 2);
    Paste(doc, s, 20, 20);
    ASSERT_TRUE(WriteFaxTiff(path, doc, 204, 98, TiffCompression::Group3_2D));
    back = ReadTiffPages(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].width, 408);
    // 300 * 98 / 204 is 144.1, cut to 144.
    EXPECT_EQ(back[0].height, 144);
    // A row through the bars keeps their widths.
    std::vector<int> want = DarkFirstRuns(Row(doc, 20 + s.height / 2));
    // The same height on the fax page: row 120 would map to 57. The width is not scaled, so the
    // runs must be equal.
    EXPECT_EQ(DarkFirstRuns(Row(back[0], (20 + s.height / 2) * 98 / 204)), want);
    std::remove(path.c_str());
}

TEST(SupportFiles, PngGifJpegReadBackThroughTheirLibraries) {
    const Page page = MixedPage();
    const Page bw = Thresholded(page);
    struct PngCase { PngPixels pixels; bool interlaced; const Page *expect; };
    // Kinds with more channels or depth than the page must still read back as the same grey; only
    // the 1-bit one loses levels.
    const PngCase pngs[] = {
        {PngPixels::Grey1, false, &bw}, {PngPixels::Grey8, false, &page}, {PngPixels::Grey8, true, &page},
        {PngPixels::Grey16, false, &page}, {PngPixels::GreyAlpha, false, &page}, {PngPixels::Rgb, false, &page},
        {PngPixels::Rgba, true, &page}, {PngPixels::Palette8, false, &page},
    };
    for (size_t i = 0; i < sizeof pngs / sizeof pngs[0]; ++i) {
        PngOptions o;
        o.pixels = pngs[i].pixels;
        o.interlaced = pngs[i].interlaced;
        Bytes b;
        ASSERT_TRUE(WritePng(b, page, o)) << "png " << i;
        Page back;
        ASSERT_TRUE(ReadPng(b, back)) << "png " << i;
        EXPECT_EQ(FirstDifference(back, *pngs[i].expect), -1) << "png " << i;
    }
    struct GifCase { int colors; bool interlaced; const Page *expect; };
    // Two colours keep just black and white, while 256 hold every grey exactly. Interlacing
    // changes the row order in the file, not the picture.
    const GifCase gifs[] = {{2, false, &bw}, {2, true, &bw}, {256, false, &page}, {256, true, &page}};
    for (size_t i = 0; i < sizeof gifs / sizeof gifs[0]; ++i) {
        GifOptions o;
        o.colors = gifs[i].colors;
        o.interlaced = gifs[i].interlaced;
        Bytes b;
        ASSERT_TRUE(WriteGif(b, page, o)) << "gif " << i;
        Page back;
        ASSERT_TRUE(ReadGif(b, back)) << "gif " << i;
        EXPECT_EQ(FirstDifference(back, *gifs[i].expect), -1) << "gif " << i;
    }
    for (bool rgb : {false, true}) {
        JpegOptions o;
        o.rgb = rgb;
        o.quality = 95;
        Bytes b;
        ASSERT_TRUE(WriteJpeg(b, page, o)) << rgb;
        Page back;
        ASSERT_TRUE(ReadJpeg(b, back)) << rgb;
        // JPEG is lossy, so only the mean error is bounded.
        EXPECT_LT(MeanAbsDiff(back, page), 3.0) << rgb;
        // JFIF density and component count as asked.
        ASSERT_GT(b.size(), 20u);
        // In a JFIF file the unit byte follows the start marker, the segment header, the name and
        // the version, 13 bytes in; the density after it is big-endian.
        EXPECT_EQ(b[13], 1);                 // dots per inch
        EXPECT_EQ(b[14] << 8 | b[15], 200);
    }
    // File writers and failures.
    const std::string path = TempPath("w.png");
    ASSERT_TRUE(WritePng(path, page));
    Bytes fromFile;
    ASSERT_TRUE(ReadFile(path, fromFile));
    Page back;
    ASSERT_TRUE(ReadPng(fromFile, back));
    EXPECT_EQ(FirstDifference(back, page), -1);
    std::remove(path.c_str());
    Bytes b;
    EXPECT_FALSE(WritePng(b, MakePage(0, 3)));
    EXPECT_FALSE(WriteJpeg(b, MakePage(3, 0)));
    GifOptions g;
    // The cases above write 2 and 256 colours; a count between them is refused.
    g.colors = 16;
    EXPECT_FALSE(WriteGif(b, page, g));
    EXPECT_FALSE(WriteGif("/nonexistent-dir/x.gif", page));
    EXPECT_FALSE(WriteJpeg("/nonexistent-dir/x.jpg", page));
    EXPECT_FALSE(WriteTiff("/nonexistent-dir/x.tif", page));
    // Data that is no PNG, or that stops right after its signature, must give false and not a
    // crash or an empty success.
    EXPECT_FALSE(ReadPng(Bytes{1, 2, 3}, back));
    EXPECT_FALSE(ReadJpeg(Bytes{0xFF, 0xD8, 0xFF}, back));
    EXPECT_FALSE(ReadGif(Bytes{'G', 'I', 'F'}, back));
    // A little-endian TIFF header cut off before the offset of its first directory: no pages.
    EXPECT_TRUE(ReadTiffPages(Bytes{'I', 'I', 42, 0}).empty());
}

TEST(SupportFiles, OldStyleJpegTiffReadsThroughLibtiff) {
    const Page page = MixedPage();
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "YCbCr" : "grey");
        Bytes b;
        ASSERT_TRUE(WriteOldJpegTiff(b, page, rgb, 95));
        {
            const std::string path = TempPath("ojpeg.tif");
            // Written to disk so that the tags can be read with TIFFOpen, apart from the pixels
            // checked below.
            ASSERT_TRUE(WriteFile(path, b));
            TIFF *t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint16_t compression = 0, photometric = 0, spp = 0;
            TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
            EXPECT_EQ(compression, COMPRESSION_OJPEG);
            EXPECT_EQ(photometric, rgb ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(spp, rgb ? 3 : 1);
            TIFFClose(t);
            std::remove(path.c_str());
        }
        std::vector<Page> back = ReadTiffPages(b);
        ASSERT_EQ(back.size(), 1u);
        // Old-style JPEG is lossy as well, so a small mean error is allowed.
        EXPECT_LT(MeanAbsDiff(back[0], page), 3.0);
    }
}

TEST(SupportFiles, PatchedTagsAreWhatLibtiffThenReads) {
    const Page a = MixedPage(64, 20), b = MixedPage(48, 30);
    std::vector<TiffPageEntry> pages(2);
    pages[0].page = &a;
    pages[1].page = &b;
    pages[1].options.pixels = TiffPixels::Grey8;
    // 30 rows make three strips of 8 and one of 6.
    pages[1].options.rowsPerStrip = 8;  // 4 strips: an array of offsets
    Bytes file;
    ASSERT_TRUE(WriteTiff(file, pages));
    // Work on a copy: the untouched file is needed again for the refused patches.
    Bytes patched = file;
    // Pages are counted from 0, so this is the second one.
    ASSERT_TRUE(PatchTiffTag(patched, 1, TIFFTAG_IMAGEWIDTH, 40));
    // The last argument picks the element of an array tag, here the third strip's offset.
    ASSERT_TRUE(PatchTiffTag(patched, 1, TIFFTAG_STRIPOFFSETS, 0x7FFFFFF0u, 2));
    ASSERT_TRUE(PatchTiffTag(patched, 0, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
    {
        const std::string path = TempPath("patched.tif");
        ASSERT_TRUE(WriteFile(path, patched));
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t photometric = 99;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
        ASSERT_TRUE(TIFFSetDirectory(t, 1));
        uint32_t w = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        EXPECT_EQ(w, 40u);
        // Points into memory that libtiff owns and that goes with the directory, so it is read
        // before TIFFClose.
        uint64_t *offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        EXPECT_EQ(offsets[2], 0x7FFFFFF0u);
        // The neighbouring element must keep its value.
        EXPECT_NE(offsets[1], 0x7FFFFFF0u);
        TIFFClose(t);
        std::remove(path.c_str());
    }
    struct Bad { int page; uint16_t tag; uint32_t value, index; };
    const Bad bad[] = {
        {2, TIFFTAG_IMAGEWIDTH, 1, 0},            // no third page
        {0, TIFFTAG_ARTIST, 1, 0},                // no such tag
        {0, TIFFTAG_XRESOLUTION, 1, 0},           // a rational, not a SHORT or LONG
        {1, TIFFTAG_STRIPOFFSETS, 1, 4},          // only 4 strips
        {0, TIFFTAG_COMPRESSION, 70000, 0},       // too large for a SHORT
    };
    for (const Bad &c : bad) {
        Bytes copy = file;
        EXPECT_FALSE(PatchTiffTag(copy, c.page, c.tag, c.value, c.index)) << c.page << " " << c.tag;
        // A refused patch must not have changed a single byte.
        EXPECT_EQ(copy, file) << c.page << " " << c.tag;
    }
    // Long enough for a header, but without the byte-order mark of a TIFF.
    Bytes notTiff = {'P', 'K', 3, 4, 0, 0, 0, 0};
    EXPECT_FALSE(PatchTiffTag(notTiff, 0, TIFFTAG_IMAGEWIDTH, 1));
}

TEST(SupportPage, RandomPlacementKeepsSymbolsApartAndOnThePage) {
    Symbol s = RenderSymbol(BARCODE_CODE128, "placed", 2);
    ASSERT_TRUE(s.ok()) << s.error;
    auto fill = [&](uint32_t seed) {
        // A fresh generator for each call makes the whole page depend on the seed alone.
        std::mt19937 gen(seed);
        Page p = MakePage(1654, 1170);  // A4 landscape-ish at 200 dpi
        int placed = 0;
        // Each success adds 1, so five means that every symbol found a place; 20 is the gap to
        // keep between them.
        for (double angle : {0.0, 90.0, 7.0, 270.0, -5.0}) placed += PasteAtRandom(p, s, angle, gen, 20);
        EXPECT_EQ(placed, 5);
        return p;
    };
    Page p = fill(11);
    ASSERT_EQ(p.symbols.size(), 5u);
    for (size_t i = 0; i < p.symbols.size(); ++i) {
        const PlacedSymbol &a = p.symbols[i];
        EXPECT_GE(a.left, 0);
        EXPECT_GE(a.top, 0);
        EXPECT_LE(a.right, p.width);
        EXPECT_LE(a.bottom, p.height);
        // Starting below i takes each pair once.
        for (size_t j = 0; j < i; ++j) {
            const PlacedSymbol &b = p.symbols[j];
            // A gap of 20 pixels in one direction is enough. The edges are exclusive, so the gap
            // is the plain difference.
            bool apart = a.right + 20 <= b.left || b.right + 20 <= a.left || a.bottom + 20 <= b.top || b.bottom + 20 <= a.top;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
    EXPECT_EQ(fill(11).grey, p.grey);  // seeded: the same page again
    std::mt19937 gen(1);
    // The symbol is about 200 pixels wide, so no position on this page can hold it.
    Page small = MakePage(50, 50);
    EXPECT_FALSE(PasteAtRandom(small, s, 0, gen));
    // A failed placement must leave no record behind.
    EXPECT_TRUE(small.symbols.empty());
}

#ifdef KB_HAVE_ZXING
// An outside reader confirms that the pages are real, readable symbols (built only when the
// test program links ZXing-C++).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

TEST(SupportPeer, ZxingReadsThePagesWeMake) {
    // text is what the reader should report. It differs from data for the EAN, where the check
    // digit 7 is added.
    struct Case { int symbology; const char *data; ZXing::BarcodeFormat format; const char *text; };
    const Case cases[] = {
        {BARCODE_CODE39, "CODE39 TEST", ZXing::BarcodeFormat::Code39, "CODE39 TEST"},
        {BARCODE_CODE128, "Code128 test", ZXing::BarcodeFormat::Code128, "Code128 test"},
        {BARCODE_EANX, "590123412345", ZXing::BarcodeFormat::EAN13, "5901234123457"},
        {BARCODE_C25INTER, "12345678", ZXing::BarcodeFormat::ITF, "12345678"},
        {BARCODE_QRCODE, "Hello QR", ZXing::BarcodeFormat::QRCode, "Hello QR"},
        {BARCODE_DATAMATRIX, "Hello DM", ZXing::BarcodeFormat::DataMatrix, "Hello DM"},
        {BARCODE_PDF417, "Hello PDF417", ZXing::BarcodeFormat::PDF417, "Hello PDF417"},
    };
    for (const Case &c : cases)
        for (int m : {2, 3})
            for (double angle : {0.0, 90.0, 180.0, 270.0})
                for (int degrade = 0; degrade < 2; ++degrade) {
                    SCOPED_TRACE(std::string(c.data) + " m " + std::to_string(m) + " angle " +
                                 std::to_string(angle) + " degrade " + std::to_string(degrade));
                    Symbol s = RenderSymbol(c.symbology, c.data, m);
                    ASSERT_TRUE(s.ok()) << s.error;
                    // Centred: ZXing's DataMatrix detector looks outward from the middle.
                    Page p = PageWithSymbol(s, 60, angle);
                    AddTextClutter(p, 5, 10);
                    if (degrade) {  // what a scanner adds at these module sizes
                        // At 2 pixels a module, a box three pixels wide would cover more than a
                        // module and wash out the narrow bars, so those pages get noise alone.
                        if (m >= 3) BoxBlur(p, 1, 1);
                        AddNoise(p, 16, 3);
                    }
                    // The view borrows the page's pixels, so p must stay alive and unchanged until
                    // the read is done.
                    ZXing::ImageView view(p.grey.data(), p.width, p.height, ZXing::ImageFormat::Lum);
                    ZXing::DecodeHints hints;
                    // Restricted to the expected kind, so a chance match of another symbology in
                    // the clutter cannot be returned.
                    hints.setFormats(c.format);
                    hints.setTryHarder(true);
                    ZXing::Result r = ZXing::ReadBarcode(view, hints);
                    EXPECT_TRUE(r.isValid());
                    EXPECT_EQ(r.text(), c.text);
                }
}
#endif
