// Skew estimation and rotation. A tilted bar keeps its edges on a straight line,
// so the same edge moves by a fixed offset from one scan line to the one 10
// lines further on; the most frequent offset gives the page's tilt.
#include "core/skew.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/prepare.h"
#include "core/runs.h"
#include "core/state.h"

namespace {

// Estimates how far a page is tilted, makes turned copies of it, and carries what a scan of such a
// copy found back to page coordinates. The estimator feeds rows and then columns into the same two
// drift histograms and turns their highest bins into a list of angles. Rotation leaves the sine,
// cosine and size of its copy in the state, and the mapping functions read them there together
// with rotationAngle, originalWidth and originalHeight, which are not set here. Results must
// therefore be mapped back before another rotation overwrites those fields.
constexpr int kMaxAngles = 6;
constexpr double kPi = 3.1415927;
// Far beyond any page: rotated sizes above it are refused as out of memory.
constexpr uint64_t kMaxRotatedBytes = uint64_t(1) << 32;

// A line of runs as cumulative end positions (even entries: starts of black
// runs, odd ones: their ends). Returns the entry count.
int readEdges(BarcodeState *s, QVBitmap *bitmap, int line, uint16_t *runs, int g, bool early) {
    int n = _qv_get_full_line_runs(s, bitmap, line, runs, 0);
    if (n <= 0) return 0;
    if (early && (n & 1)) --n;
    // White gaps narrower than g are closed first, so neighbouring edges do not pair up by chance:
    // 20, 5, 3, 4, 68 with g 10 becomes 20, 12, 68.
    n = _qv_merge_short_runs(runs, n, uint16_t(g));
    // A trailing white run ends at the line's end, which is no bar edge. The example above leaves
    // the edges 20 and 32.
    if (n & 1) --n;
    uint32_t pos = 0;
    for (int k = 0; k < n; ++k) {
        pos += runs[k];
        // Saturates instead of wrapping, because the histogram search needs ascending positions.
        runs[k] = uint16_t(pos > 0xFFFF ? 0xFFFF : pos);
    }
    return n;
}

}  // namespace

// Takes each middle edge and looks for partners within g on both outer lines. With tolerance 1
// both offsets must be equal: edges at 97, 100 and 103 add one to P[3], while 97, 100 and 104
// count nothing. P and N need g + 1 entries each.
void _qv_skew_histogram(int middleCount, BarcodeState *state, QVBitmap *bitmap, int g, int parity, int tolerance,
                        const uint16_t *firstLine, const uint16_t *middleLine, const uint16_t *lastLine,
                        int firstCount, int lastCount, int *N, int *P) {
    // Positions run along the line, so a column is bounded by the page height and a row by its
    // width.
    const int limit = state->passOrientation == 10 ? bitmap->bmHeight : bitmap->bmWidth;
    int firstFrom = parity;  // the edge lists are sorted: searches resume where the last began
    int lastFrom = parity;
    for (int m = parity; m < middleCount; m += 2) {
        const int e = middleLine[m];
        if (e <= 0 || e >= limit) continue;
        while (firstFrom < firstCount && e - int(firstLine[firstFrom]) > g) firstFrom += 2;
        while (lastFrom < lastCount && int(lastLine[lastFrom]) - e < -g) lastFrom += 2;
        for (int f = firstFrom; f < firstCount; f += 2) {
            const int dFirst = e - int(firstLine[f]);
            // The edges rise, so later ones lie still further right. Together with the skipping
            // above, this keeps dFirst within -g..g and the bin index inside the arrays.
            if (dFirst < -g) break;
            for (int h = lastFrom; h < lastCount; h += 2) {
                const int dLast = int(lastLine[h]) - e;
                if (dLast > g) break;
                if (std::abs(dFirst - dLast) >= tolerance) continue;
                if (dFirst >= 0)
                    ++P[dFirst];
                else
                    ++N[-dFirst];
            }
        }
    }
}

// Slides a window of three lines, g apart, over the page and reads just one new line per step. If
// a buffer cannot be had, the histograms stay as they were.
void _qv_collect_skew_histograms(BarcodeState *state, QVBitmap *bitmap, int g, int *P, int *N) {
    const int lines = state->nLines;
    if (g <= 0 || lines <= 2 * g) return;
    RunBuffer a = _qv_alloc_runs(state), b = _qv_alloc_runs(state), c = _qv_alloc_runs(state);
    if (a && b && c) {
        uint16_t *first = a, *middle = b, *last = c;
        int firstCount = readEdges(state, bitmap, 0, first, g, false);
        int middleCount = readEdges(state, bitmap, g, middle, g, false);
        int lastCount = readEdges(state, bitmap, 2 * g, last, g, false);
        for (int top = 0;; top += g) {
            for (int parity = 0; parity < 2; ++parity)
                _qv_skew_histogram(middleCount, state, bitmap, g, parity, 1, first, middle, last, firstCount,
                                   lastCount, N, P);
            const int next = top + 3 * g;
            // With 100 lines and g 10 the last line read is 80.
            if (next >= lines - g) break;
            // The three buffers rotate roles, and the oldest one takes the new line. That is why
            // the release below goes by a, b and c and not by the moving names.
            uint16_t *reuse = first;
            first = middle;
            firstCount = middleCount;
            middle = last;
            middleCount = lastCount;
            last = reuse;
            lastCount = readEdges(state, bitmap, next, last, g, true);
        }
    }
    std::free(a);
    std::free(b);
    std::free(c);
}

// On equal counts the larger offset wins within each histogram. Empty histograms therefore give
// -g, which the caller turns into 45 degrees.
int _qv_histogram_peak(int g, const int *P, const int *N) {
    int pBest = 0, nBest = 0;
    for (int k = 0; k <= g; ++k)
        if (P[k] >= P[pBest]) pBest = k;
    for (int k = 0; k <= g; ++k)
        if (N[k] >= N[nBest]) nBest = k;
    return P[pBest] > N[nBest] ? pBest : -nBest;
}

void _qv_add_skew_angle(BarcodeState *state, double angle) {
    int &n = state->nDeskewAngles;
    if (n < 0) n = 0;
    if (n >= kMaxAngles) return;
    if (std::fabs(angle) < 10.0) angle = 0.0;
    // A quarter turn only swaps the roles of rows and columns, so -16.7 degrees can be listed as
    // 73 and the list needs no negative angles.
    if (angle < 0.0) angle += 90.0;
    for (int k = 0; k < n; ++k)
        if (std::fabs(double(state->deskewAngles[k]) - angle) < 10.0) return;
    state->deskewAngles[n++] = int32_t(angle + 0.5);
}

// Takes the six highest bins in order and lets the mode decide how many distinct angles are kept.
// With empty histograms and DeskewMode 0 the list becomes 0, 45.
int _qv_skew_angles_from_histograms(BarcodeState *state, int g, int *P, int *N) {
    double angles[kMaxAngles];
    int counts[kMaxAngles];
    for (int k = 0; k < kMaxAngles; ++k) {
        const int b = _qv_histogram_peak(g, P, N);
        int &bin = b >= 0 ? P[b] : N[-b];
        counts[k] = bin;
        // Clearing the bin makes the next round find the next highest one.
        bin = 0;
        // The slope is a fraction of the line spacing: integer division would
        // make every drift below g an upright page.
        angles[k] = std::atan(double(b) / double(g)) / kPi * 180.0;
    }
    state->nDeskewAngles = 0;
    int allowed;
    if (state->DeskewMode == 0) {
        allowed = 2;
        _qv_add_skew_angle(state, 0.0);
    } else {
        allowed = int(state->DeskewMode) - 1;
    }
    // Fewer than 10 hits is weak evidence, so the upright page is tried as well. Raising allowed
    // keeps it from taking a measured angle's place.
    if (counts[0] < 10) {
        ++allowed;
        _qv_add_skew_angle(state, 0.0);
    }
    if (state->DeskewAfterNormalScan) {
        ++allowed;
        _qv_add_skew_angle(state, 0.0);
    }
    // Near duplicates do not use up a place: drift 3 gives 16.7 and is stored as 17, then drift 2
    // gives 11.3 and is dropped for being within 10 of it.
    for (int k = 0; k < kMaxAngles && state->nDeskewAngles < allowed; ++k) _qv_add_skew_angle(state, angles[k]);
    if (state->nDeskewAngles > allowed) state->nDeskewAngles = allowed < 0 ? 0 : allowed;
    // The fixed angles only fill gaps: 15 is ignored when 17 is already listed, and the list still
    // stops at six.
    if (state->DeskewMode == 6) {
        static const int kFixed[] = {0, 15, 30, 45, 60, 75};
        for (int a : kFixed) _qv_add_skew_angle(state, a);
    }
    return state->nDeskewAngles > 0 ? state->deskewAngles[0] : 0;
}

int _qv_estimate_skew(BarcodeState *state, QVBitmap *bitmap, uint16_t photometric) {
    if (!state || !bitmap) return 0;
    // A turned copy leaves the angle list alone, so the list made for the page survives.
    if (state->bRotated) return 0;
    if (state->DeskewMode == 1 || (state->DeskewMode == 0 && !state->RotateBy45IfNoBarcode)) {
        state->nDeskewAngles = 0;
        _qv_add_skew_angle(state, 0.0);
        return 0;
    }
    constexpr int g = 10;
    int P[g + 1] = {}, N[g + 1] = {};
    BarcodeOptions *o = state->pOptions;
    const u16 savedThreshold = o->ColorThreshold;
    // One cut level for the whole page, so that an edge does not move between
    // lines only because the local threshold did.
    if (bitmap->bmBitsPixel > 1) o->ColorThreshold = u16(_qv_auto_threshold(state, bitmap, photometric));
    state->bReversedRuns = 0;
    state->skewSlope = 0;
    state->bHalfStep = 0;
    state->lineLength = bitmap->bmWidth;
    state->nLines = bitmap->bmHeight;
    state->passOrientation = 5;
    // Both passes can share P and N because a clockwise tilt gives positive offsets in each: edges
    // move right from row to row going up, and down from column to column going right.
    _qv_collect_skew_histograms(state, bitmap, g, P, N);
    state->nLines = bitmap->bmWidth;
    state->lineLength = bitmap->bmHeight;
    state->passOrientation = 10;
    _qv_collect_skew_histograms(state, bitmap, g, P, N);
    // Only the threshold is put back. The line fields keep the values of the vertical pass, so the
    // next pass has to set its own.
    o->ColorThreshold = savedThreshold;
    return _qv_skew_angles_from_histograms(state, g, P, N);
}

// ---------------------------------------------------------------- rotation

QVBitmap *_qv_rotate_bitmap(BarcodeState *state, QVBitmap *bitmap, int angle, uint16_t photometric) {
    if (!bitmap || angle < 1 || angle > 89) return nullptr;
    QVBitmap *grey = nullptr;
    const QVBitmap *src = bitmap;
    if (bitmap->bmBitsPixel != 1 && bitmap->bmBitsPixel != 8) {
        grey = _qv_make_grey8(state, bitmap, photometric);
        if (!grey) {
            if (state) state->nError = -4;
            return nullptr;
        }
        src = grey;
    }
    // The grey copy belongs to this function and must be released on every path out from here on.
    auto freeGrey = [&]() {
        if (grey) {
            std::free(grey->bmBits);
            std::free(grey);
        }
    };
    const int W = src->bmWidth, H = src->bmHeight;
    const bool mono = src->bmBitsPixel == 1;
    const double theta = angle * kPi / 180.0;
    const double sn = std::sin(theta), cs = std::cos(theta), t = std::tan(theta);
    if (state) {
        state->rotationSin = sn;
        state->rotationCos = cs;
    }
    // Size of the box around the turned page: 100 x 50 at 30 degrees gives 111 x 93. Rows are
    // padded to 4 bytes, here 16 for a 1-bit page and 112 for a grey one.
    const double wd = std::trunc(H * sn + W * cs), hd = std::trunc(W * sn + H * cs);
    uint64_t stride = mono ? (uint64_t(wd) + 7) / 8 : uint64_t(wd);
    stride = (stride + 3) / 4 * 4;
    const uint64_t bytes = stride * uint64_t(hd);
    QVBitmap *out = nullptr;
    double *RY = nullptr, *RX = nullptr;
    if (W > 0 && H > 0 && src->bmBits && bytes > 0 && bytes <= kMaxRotatedBytes && wd < 1e9 && hd < 1e9) {
        out = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
        RY = static_cast<double *>(std::malloc(size_t(wd) * sizeof(double)));
        RX = static_cast<double *>(std::malloc(size_t(wd) * sizeof(double)));
        if (out) out->bmBits = std::malloc(size_t(bytes));
    }
    if (!out || !out->bmBits || !RY || !RX) {
        if (out) std::free(out->bmBits);
        std::free(out);
        std::free(RY);
        std::free(RX);
        freeGrey();
        if (state) state->nError = -4;
        return nullptr;
    }
    const int W2 = int(wd), H2 = int(hd);
    out->bmType = 0;
    out->bmWidth = W2;
    out->bmHeight = H2;
    out->bmWidthBytes = int32_t(stride);
    out->bmPlanes = 1;
    out->bmBitsPixel = src->bmBitsPixel;
    // White is a clear bit on a 1-bit page and 255 on a grey one. The 1-bit loop below only sets
    // bits and relies on this.
    std::memset(out->bmBits, mono ? 0 : 255, size_t(bytes));

    const int hw = W / 2, hh = H / 2, hw2 = W2 / 2, hh2 = H2 / 2;
    for (int i = 0; i < W2; ++i) {
        // Each target pixel looks up its source pixel, turning about the two centres. The column's
        // share is tabulated here and the row's share is added in the loop; 0.5 aims at the pixel
        // centre.
        RY[i] = hh + 0.5 - (i - hw2) * sn;
        RX[i] = hw + 0.5 + (i - hw2) * cs;
    }
    const int k = int(H * cs);
    const uint8_t *in = static_cast<const uint8_t *>(src->bmBits);
    uint8_t *dst = static_cast<uint8_t *>(out->bmBits);
    const size_t inStride = size_t(src->bmWidthBytes);
    for (int j = 0; j < H2; ++j) {
        const double dj = j - hh2;
        // Skips the empty corner left of the turned page. Row k touches the left side; in the
        // example k is 43, so row 0 starts at column 24. The tangent is not zero for 1..89
        // degrees.
        const double startD = j < k ? (k - j) * t : (j - k) / t;
        int i = startD >= W2 ? W2 : int(startD);
        uint8_t *row = dst + size_t(j) * size_t(stride);
        for (; i < W2; ++i) {
            // floor matters here: a plain cast would turn -0.5 into 0 and pull in a pixel from
            // outside.
            const int yy = int(std::floor(RY[i] + dj * cs));
            // Along a row yy only falls and xx only rises. Leaving at the bottom or right is
            // final, while being above or left of the page may still end.
            if (yy < 0) break;
            if (yy >= H) continue;
            const int xx = int(std::floor(RX[i] + dj * sn));
            if (xx < 0) continue;
            if (xx >= W) break;
            const uint8_t *srow = in + size_t(yy) * inStride;
            if (mono) {
                if (srow[xx >> 3] & (0x80 >> (xx & 7))) row[i >> 3] |= uint8_t(0x80 >> (i & 7));
            } else {
                row[i] = srow[xx];
            }
        }
    }
    std::free(RY);
    std::free(RX);
    freeGrey();
    if (state) {
        state->bitmapWidth = W2;
        state->bitmapHeight = H2;
    }
    return out;
}

// ---------------------------------------------------------------- mapping back

void _qv_unrotate_point(const BarcodeState *state, int x, int y, int *x0, int *y0) {
    if (state->rotationAngle == 0) {
        *x0 = x;
        *y0 = y;
        return;
    }
    const int W2 = state->bitmapWidth, H2 = state->bitmapHeight;
    const int W0 = state->originalWidth, H0 = state->originalHeight;
    // Inverse of the rotation with y counted from the top. The integer halves must match those
    // used there: in the example the copy's centre (55, 47) maps to (50, 25). The result is not
    // clamped to the page.
    const double dx = x - W2 / 2;
    const double dy = (H2 - H2 / 2) - y;
    const double sn = state->rotationSin, cs = state->rotationCos;
    *x0 = int(dx * cs + dy * sn + W0 / 2);
    *y0 = int(H0 - H0 / 2 - dy * cs + dx * sn);
}

// Corners are copied out before rect is overwritten. A tilted rectangle gives a larger upright
// box.
void _qv_unrotate_rect(int32_t *rect, const BarcodeState *state) {
    if (state->rotationAngle == 0) return;
    const int xs[4] = {rect[0], rect[2], rect[2], rect[0]};
    const int ys[4] = {rect[1], rect[1], rect[3], rect[3]};
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int k = 0; k < 4; ++k) {
        int x0, y0;
        _qv_unrotate_point(state, xs[k], ys[k], &x0, &y0);
        if (k == 0 || x0 < left) left = x0;
        if (k == 0 || x0 > right) right = x0;
        if (k == 0 || y0 < top) top = y0;
        if (k == 0 || y0 > bottom) bottom = y0;
    }
    rect[0] = left;
    rect[1] = top;
    rect[2] = right;
    rect[3] = bottom;
}

void _qv_blank_result_rect(QVBitmap *page, const BarcodeState *state, const int32_t *position) {
    if (!state->bMayModifyBitmap || !page || !page->bmBits) return;
    const int bpp = page->bmBitsPixel;
    if (bpp != 1 && bpp != 8) return;
    // Kept on the scanned copy: a rectangle is never larger than what was scanned.
    int left = position[0] < position[2] ? position[0] : position[2];
    int right = position[0] < position[2] ? position[2] : position[0];
    int top = position[1] < position[3] ? position[1] : position[3];
    int bottom = position[1] < position[3] ? position[3] : position[1];
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > state->bitmapWidth) right = state->bitmapWidth;
    if (bottom > state->bitmapHeight) bottom = state->bitmapHeight;
    uint8_t *bits = static_cast<uint8_t *>(page->bmBits);
    // Right and bottom are exclusive. Each point is mapped singly, so the tilted area is cleared
    // and not its larger bounding box.
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            int x0, y0;
            _qv_unrotate_point(state, x, y, &x0, &y0);
            if (x0 < 0 || y0 < 0 || x0 >= page->bmWidth || y0 >= page->bmHeight) continue;
            // Pixel rows are stored bottom up, while y0 counts from the top.
            uint8_t *row = bits + size_t(page->bmHeight - 1 - y0) * size_t(page->bmWidthBytes);
            // On a 1-bit page the whole byte goes: x0 = 13 clears columns 8 to 15.
            row[bpp == 1 ? (x0 >> 3) : x0] = 0;
        }
    }
}

void _qv_unrotate_results(BarcodeState *state, int firstFound, QVBitmap *pageBitmap) {
    const int n = state->nFound.load(std::memory_order_relaxed);
    for (int i = firstFound < 0 ? 0 : firstFound; i < n; ++i) {
        BarcodeResult *r = state->ppFound ? state->ppFound[i] : nullptr;
        if (!r) continue;
        int32_t *pos = &r->position.left;
        // Must come before the mapping, since it expects scan coordinates and maps them itself.
        // Mapping is not repeatable either, so firstFound has to exclude results already mapped.
        _qv_blank_result_rect(pageBitmap, state, pos);
        _qv_unrotate_rect(pos, state);
        _qv_unrotate_rect(r->extent.v, state);
    }
}
