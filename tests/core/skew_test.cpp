// Skew estimation and rotation: the angle list built from edge-offset
// histograms, the histograms of drawn pages with a known drift, the rotated
// copy's size and pixels, and the mapping of points, rectangles and results
// back onto the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/skew.h"
#include "core/state.h"
#include "support/linear_lines.h"

namespace {

// Checks the skew code on inputs small enough to work out by hand: filled-in histograms, drawn
// bars, and a single black block. Listed angles are whole degrees, and a drift to the left appears
// as 90 minus its size. Each test works on the session s and options o inherited from the fixture,
// and its loops reuse that one session, so the mode fields are set again in every pass. Rotation
// leaves the copy's size in the session; the tests then fill in rotationAngle, originalWidth and
// originalHeight themselves before they map anything back.
class Skew : public kbtest::SessionTest {
protected:
    // Copies just the first nDeskewAngles entries, so one comparison covers length, order and
    // values, and leftovers past the count don't matter.
    std::vector<int> Angles() const { return std::vector<int>(s->deskewAngles, s->deskewAngles + s->nDeskewAngles); }
};

// A page of bars 6 pixels wide, 24 apart, each moving `drift` pixels to the
// right every 10 rows in scan order (storage rows, bottom-up), at 1 or 8 bits.
struct DriftPage {
    // Owns the pixels that bm.bmBits points into, so a page must outlive each use of bm, and a
    // copied DriftPage would still point at the first one's pixels.
    std::vector<uint8_t> bits;
    QVBitmap bm{};
    DriftPage(int width, int height, double drift, int bpp) {
        bm.bmWidth = width;
        bm.bmHeight = height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = uint16_t(bpp);
        // Rows are padded to 32 bits: 300 pixels take 40 bytes at 1 bit and 300 bytes at 8 bits.
        bm.bmWidthBytes = ((width * bpp + 31) / 32) * 4;
        // White is a clear bit at 1 bit per pixel but the value 255 at 8 bits.
        bits.assign(size_t(bm.bmWidthBytes) * height, bpp == 1 ? 0 : 255);
        for (int y = 0; y < height; ++y) {
            uint8_t *row = bits.data() + size_t(bm.bmWidthBytes) * y;
            // floor keeps the steps even on negative drifts too: at -3, rows 1 to 3 shift by -1
            // and rows 4 to 6 by -2.
            const int shift = int(std::floor(y * drift / 10.0));
            for (int x = 0; x < width; ++x) {
                // The second modulo brings negative remainders back to 0..23. With drift 3, row
                // 239 shifts by 71, so x = 20 gives -51 % 24 = -3 and then 21; left at -3 it would
                // count as a bar pixel.
                const int u = ((x - shift) % 24 + 24) % 24;
                if (u >= 6 || x < 20 || x >= width - 20) continue;
                if (bpp == 1)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
                else
                    row[x] = 0;
            }
        }
        bm.bmBits = bits.data();
    }
};

TEST_F(Skew, AngleListFromHistograms) {
    struct Case {
        const char *name;
        int peak;       // bin of the strongest drift (negative: N)
        int count;      // its count
        int second;     // a second bin (0: none), count 5
        u16 mode, afterNormal;
        // A bin d stands for d pixels in 10 rows, so its angle is atan(d / 10): 3 gives 16.7,
        // listed as 17, and 7 gives 35. Bin 4 would be 22, which is too close to 17 and is
        // dropped. Bin 1 gives 5.7 and becomes 0. Without edges the peak search returns -10, which
        // is 45 degrees, and such a weak peak also has 0 tried before it.
        std::vector<int> expected;
    } cases[] = {
        {"strong drift 3 gives 17", 3, 50, 0, 2, 0, {17}},
        {"a weak drift also tries 0", 3, 9, 0, 2, 0, {0, 17}},
        {"drift -3 is listed as 73", -3, 50, 0, 2, 0, {73}},
        {"after the normal scan", 3, 50, 0, 2, 1, {0, 17}},
        {"mode 6 adds the fixed angles after the list", 3, 50, 0, 6, 0, {17, 45, 0, 30, 60, 75}},
        {"mode 6 with the other peaks near the first", 3, 50, 4, 6, 0, {17, 45, 0, 30, 60, 75}},
        {"mode 3 takes the second peak", 3, 50, 7, 3, 0, {17, 35}},
        {"mode 0 (rotate by 45 only) starts at 0", 10, 50, 0, 0, 0, {0, 45}},
        {"small drifts within 10 degrees are 0", 1, 50, 0, 2, 0, {0}},
        {"no edges at all", 0, 0, 0, 2, 0, {0, 45}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int P[11] = {}, N[11] = {};
        if (c.peak >= 0) P[c.peak] = c.count; else N[-c.peak] = c.count;
        if (c.second) P[c.second] = 5;
        s->DeskewMode = c.mode;
        s->DeskewAfterNormalScan = c.afterNormal;
        // The list has to be started afresh by this call: nothing here empties it between cases,
        // yet the whole list is compared.
        const int first = _qv_skew_angles_from_histograms(s, 10, P, N);
        EXPECT_EQ(Angles(), c.expected);
        EXPECT_EQ(first, c.expected.empty() ? 0 : c.expected[0]);
    }
}

TEST_F(Skew, PeakAndAddingAngles) {
    int P[11] = {}, N[11] = {};
    // The sign of the result names the histogram, positive for P and negative for N, and its size
    // is the bin.
    EXPECT_EQ(_qv_histogram_peak(10, P, N), -10) << "empty histograms: the last N bin";
    P[2] = 4;
    N[5] = 4;
    EXPECT_EQ(_qv_histogram_peak(10, P, N), -5) << "a tie goes to N";
    P[7] = 5;
    EXPECT_EQ(_qv_histogram_peak(10, P, N), 7);

    s->nDeskewAngles = 0;
    // 4.9 is dropped beside 0, -16.7 becomes 73, and 80 is dropped beside 73. The values 30.2, 50
    // and 62 bring the list to six, so 40 finds it full.
    const double adds[] = {0.0, 4.9, -16.7, 16.7, 80.0, 30.2, 50.0, 62.0, 40.0};
    for (double a : adds) _qv_add_skew_angle(s, a);
    EXPECT_EQ(Angles(), (std::vector<int>{0, 73, 17, 30, 50, 62})) << "at most six, 10 apart";
}

TEST_F(Skew, EstimateOfDrawnPages) {
    struct Case {
        double drift;
        int bpp;
        u16 mode;
        std::vector<int> expected;
    } cases[] = {
        {3, 1, 2, {17}},  {-3, 1, 2, {73}}, {3, 8, 2, {17}}, {0, 1, 2, {0}},
        {3, 1, 1, {0}},   {6, 8, 2, {31}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " drift " << c.drift << " bpp " << c.bpp);
        DriftPage page(300, 240, c.drift, c.bpp);
        s->DeskewMode = c.mode;
        s->bRotated = 0;
        // Spans the full width and height, so the bars on all rows can take part in the estimate.
        const int32_t window[4] = {0, page.bm.bmHeight, page.bm.bmWidth, 0};
        std::memcpy(s->scanWindow, window, sizeof window);
        // Taken before the call, so a threshold that the estimate worked out for this page and
        // left in the options would show up.
        const u16 threshold = o->ColorThreshold;
        const int first = _qv_estimate_skew(s, &page.bm, 0);
        EXPECT_EQ(Angles(), c.expected);
        EXPECT_EQ(first, c.expected[0]);
        EXPECT_EQ(o->ColorThreshold, threshold) << "the page's own threshold lives only in the estimate";
    }
    // A rotated copy keeps the list it was scanned for.
    DriftPage page(300, 240, 3, 1);
    // This page drifts by 3 and would be listed as 17, so finding 45 afterwards shows that the
    // list was not rebuilt. The return value is 0 here, not the first listed angle.
    s->bRotated = 1;
    s->nDeskewAngles = 1;
    s->deskewAngles[0] = 45;
    EXPECT_EQ(_qv_estimate_skew(s, &page.bm, 0), 0);
    EXPECT_EQ(Angles(), std::vector<int>{45});
}

bool MonoAt(const QVBitmap *b, int x, int storageRow) {
    // storageRow counts in memory order, and the leftmost pixel of each byte is its highest bit.
    const uint8_t *row = static_cast<const uint8_t *>(b->bmBits) + size_t(b->bmWidthBytes) * storageRow;
    return (row[x / 8] & (0x80 >> (x % 8))) != 0;
}

TEST_F(Skew, RotationSizesPixelsAndMappingBack) {
    struct Case {
        // The copy's size is the turned page's bounding box with the fraction cut off: 100 x 50 at
        // 30 degrees gives 86.6 + 25 = 111.6 by 50 + 43.3 = 93.3, hence 111 x 93.
        int w, h, bpp, angle, w2, h2;
    } cases[] = {
        {100, 50, 1, 30, 111, 93}, {100, 50, 8, 30, 111, 93}, {80, 80, 1, 45, 113, 113}, {64, 30, 24, 10, 68, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bpp << " angle " << c.angle);
        const int stride = ((c.w * c.bpp + 31) / 32) * 4;
        std::vector<uint8_t> bits(size_t(stride) * c.h, c.bpp == 1 ? 0 : 255);
        QVBitmap bm{0, c.w, c.h, stride, 1, uint16_t(c.bpp), bits.data()};
        // A black 6 x 6 block around page point (20, 12) (y from the top).
        for (int y = 9; y < 15; ++y)
            for (int x = 17; x < 23; ++x) {
                // Storage is bottom-up, so page row y lies in storage row h - 1 - y.
                uint8_t *row = bits.data() + size_t(stride) * (c.h - 1 - y);
                if (c.bpp == 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                else std::memset(row + x * (c.bpp / 8), 0, size_t(c.bpp / 8));
            }
        QVBitmap *r = _qv_rotate_bitmap(s, &bm, c.angle, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->bmWidth, c.w2);
        EXPECT_EQ(r->bmHeight, c.h2);
        // A 1-bit page stays 1-bit; 8-bit and 24-bit pages both come back with 8 bits per pixel.
        EXPECT_EQ(r->bmBitsPixel, c.bpp == 1 ? 1 : 8);
        EXPECT_EQ(r->bmWidthBytes % 4, 0);
        EXPECT_EQ(s->bitmapWidth, c.w2);
        // Every black pixel of the copy maps back into the block.
        s->rotationAngle = c.angle;
        s->originalWidth = c.w;
        s->originalHeight = c.h;
        int black = 0;
        for (int j = 0; j < r->bmHeight; ++j)
            for (int i = 0; i < r->bmWidth; ++i) {
                const uint8_t *row = static_cast<uint8_t *>(r->bmBits) + size_t(r->bmWidthBytes) * j;
                const bool isBlack = r->bmBitsPixel == 1 ? MonoAt(r, i, j) : row[i] == 0;
                if (!isBlack) continue;
                ++black;
                int x0, y0;
                // The mapping takes rows from the top, so the storage row j is flipped first.
                _qv_unrotate_point(s, i, r->bmHeight - 1 - j, &x0, &y0);
                // The block covers x 17 to 22 and y 9 to 14; two pixels of slack on each side
                // absorb the rounding of turning there and back.
                EXPECT_GE(x0, 17 - 2);
                EXPECT_LE(x0, 22 + 2);
                EXPECT_GE(y0, 9 - 2);
                EXPECT_LE(y0, 14 + 2);
            }
        // The block has 36 pixels, and resampling may gain or lose some at its edges. The lower
        // bound also keeps the mapping checks above from passing on an empty copy.
        EXPECT_GT(black, 20);
        EXPECT_LT(black, 52);
        // The caller owns the copy and frees two allocations, the pixels before the header that
        // holds their pointer.
        std::free(r->bmBits);
        std::free(r);
    }
    uint8_t one = 0;
    QVBitmap tiny{0, 8, 1, 4, 1, 1, &one};
    EXPECT_EQ(_qv_rotate_bitmap(s, &tiny, 0, 0), nullptr);
    // Both ends, 0 and 90, are refused, so a null result alone does not tell a caller that the
    // rotation failed.
    EXPECT_EQ(_qv_rotate_bitmap(s, &tiny, 90, 0), nullptr);
    EXPECT_EQ(s->nError, 0) << "an angle out of range is no error";
}

TEST_F(Skew, UnrotatedPointsRectanglesAndBlanking) {
    s->rotationAngle = 0;
    int x0 = -1, y0 = -1;
    // At angle 0 the point must come back unchanged.
    _qv_unrotate_point(s, 37, 11, &x0, &y0);
    EXPECT_EQ(x0, 37);
    EXPECT_EQ(y0, 11);
    int32_t rect[4] = {5, 6, 7, 8};
    _qv_unrotate_rect(rect, s);
    EXPECT_EQ(rect[2], 7);

    // A 100 x 50 page turned by 30 degrees: the centre of the copy is the page's.
    std::vector<uint8_t> bits(size_t(12) * 50, 0xFF);
    QVBitmap page{0, 96, 50, 12, 1, 1, bits.data()};
    QVBitmap *r = _qv_rotate_bitmap(s, &page, 30, 0);
    ASSERT_NE(r, nullptr);
    // Just the copy's size is needed from here on, and that stays in bitmapWidth and bitmapHeight.
    std::free(r->bmBits);
    std::free(r);
    s->rotationAngle = 30;
    s->originalWidth = 96;
    s->originalHeight = 50;
    _qv_unrotate_point(s, s->bitmapWidth / 2, s->bitmapHeight / 2, &x0, &y0);
    EXPECT_NEAR(x0, 48, 1);
    EXPECT_NEAR(y0, 25, 1);
    int32_t box[4] = {s->bitmapWidth / 2 - 10, s->bitmapHeight / 2 - 5, s->bitmapWidth / 2 + 10,
                      s->bitmapHeight / 2 + 5};
    // Converts the rectangle in place, from copy to page coordinates; box then serves as the bound
    // for the cleared bytes below.
    _qv_unrotate_rect(box, s);
    // A 20 x 10 box turned 30 degrees spans about 22 x 18.
    EXPECT_NEAR(box[2] - box[0], 22, 2);
    EXPECT_NEAR(box[3] - box[1], 18, 2);

    // The same rectangle as box had before its conversion, since the blanking call does its own
    // mapping back.
    int32_t where[4] = {s->bitmapWidth / 2 - 10, s->bitmapHeight / 2 - 5, s->bitmapWidth / 2 + 10,
                        s->bitmapHeight / 2 + 5};
    s->bMayModifyBitmap = 0;
    _qv_blank_result_rect(&page, s, where);
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), 0) << "a page that may not change is left alone";
    s->bMayModifyBitmap = 1;
    _qv_blank_result_rect(&page, s, where);
    // Counts bytes that are wholly zero. A box 22 pixels wide touches three or four bytes in each
    // of about 18 rows, so the count stays under 80.
    const long cleared = std::count(bits.begin(), bits.end(), 0);
    EXPECT_GT(cleared, 10);
    EXPECT_LT(cleared, 80);
    // Only bytes inside the mapped-back box were cleared.
    for (int j = 0; j < 50; ++j)
        for (int b = 0; b < 12; ++b) {
            if (bits[size_t(j) * 12 + b] != 0) continue;
            const int y = 49 - j;
            EXPECT_GE(y, box[1] - 1);
            EXPECT_LE(y, box[3] + 1);
            // Byte b holds pixels b * 8 to b * 8 + 7, so it is enough that this span overlaps the
            // box, give or take one pixel.
            EXPECT_GE(b * 8 + 7, box[0] - 1);
            EXPECT_LE(b * 8, box[2] + 1);
        }
    // A rectangle far off the copy clears nothing and stays in bounds.
    std::fill(bits.begin(), bits.end(), 0xFF);
    // bMayModifyBitmap is still 1, so it is the position alone that must keep the page unchanged.
    int32_t wild[4] = {-100000, -100000, -99000, -99000};
    _qv_blank_result_rect(&page, s, wild);
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), 0);
}

}  // namespace
