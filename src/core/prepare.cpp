// Page preparation: gamma, bilevel test, automatic threshold, binarisation, grey
// copy, polarity guess, inversion and the scan rectangle.
#include "core/prepare.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/state.h"
#include "core/trace.h"

namespace {

// Largest pixel buffer the preparation will ask for. Anything larger is taken as
// exhausted memory rather than handed to the allocator.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 34;

// Bytes of a bitmap's pixel buffer, 0 when the record describes none.
size_t bufferBytes(const QVBitmap *bitmap) {
    if (!bitmap || !bitmap->bmBits || bitmap->bmWidthBytes <= 0 || bitmap->bmHeight <= 0) return 0;
    return size_t(uint64_t(uint32_t(bitmap->bmWidthBytes)) * uint64_t(uint32_t(bitmap->bmHeight)));
}

const uint8_t *rowAt(const QVBitmap *bitmap, int row) {
    return static_cast<const uint8_t *>(bitmap->bmBits) + size_t(row) * size_t(bitmap->bmWidthBytes);
}

// Pixels a source row really holds: its width, but never more than its bytes.
int rowPixels(const QVBitmap *bitmap) {
    int width = bitmap->bmWidth > 0 ? bitmap->bmWidth : 0;
    int bits = bitmap->bmBitsPixel;
    if (bits <= 0 || bitmap->bmWidthBytes <= 0) return 0;
    int64_t fit = int64_t(bitmap->bmWidthBytes) * 8 / bits;
    return fit < width ? int(fit) : width;
}

// A 16-bit pixel (5-5-5, first byte low) as a grey value on the 0..15 scale that
// the histogram, the base threshold and the grey copy expect for this depth.
inline int grey16(const uint8_t *p) {
    unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
    unsigned sum = ((v >> 10) & 31) + ((v >> 5) & 31) + (v & 31);  // 0..93
    return int(sum * 15 / 93);
}

// A new bitmap record with a zeroed (or filled) pixel buffer; null when the sizes
// do not fit or memory is exhausted.
QVBitmap *newBitmap(int width, int height, int64_t bytesPerRow, int bits, int fill) {
    if (width < 0 || height < 0 || bytesPerRow <= 0 || bytesPerRow > INT32_MAX) return nullptr;
    uint64_t bytes = uint64_t(bytesPerRow) * uint64_t(height);
    if (bytes > kMaxPixelBytes) return nullptr;
    QVBitmap *bitmap = static_cast<QVBitmap *>(malloc(sizeof(QVBitmap)));
    if (!bitmap) return nullptr;
    void *pixels = bytes ? (fill ? malloc(size_t(bytes)) : calloc(size_t(bytes), 1)) : malloc(1);
    if (!pixels) {
        free(bitmap);
        return nullptr;
    }
    if (fill && bytes) memset(pixels, fill, size_t(bytes));
    bitmap->bmType = 0;
    bitmap->bmWidth = width;
    bitmap->bmHeight = height;
    bitmap->bmWidthBytes = int32_t(bytesPerRow);
    bitmap->bmPlanes = 1;
    bitmap->bmBitsPixel = uint16_t(bits);
    bitmap->bmBits = pixels;
    return bitmap;
}

// Releases the input of a conversion as far as the preparation owns it, then
// marks the new bitmap as the preparation's own.
void takeOver(BarcodeState *state, QVBitmap *input) {
    if (state->tempCopyFlags[0]) {
        free(input->bmBits);
        input->bmBits = nullptr;
    }
    if (state->tempCopyFlags[1]) free(input);
    state->tempCopyFlags[0] = 1;
    state->tempCopyFlags[1] = 1;
    state->bMayModifyBitmap = 1;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int baseThreshold(int bits) {
    switch (bits) {
    case 16:
        return 8;
    case 24:
    case 32:
        return 384;
    default:
        return bits >= 1 && bits <= 30 ? 1 << (bits - 1) : 0;
    }
}

}  // namespace

void _qv_gamma_correct(BarcodeState *state, QVBitmap *bitmap) {
    unsigned g = state->pOptions->GammaCorrection;
    if (g == 0 || g == 100 || g > 5000 || !bitmap || bitmap->bmBitsPixel < 8) return;
    size_t bytes = bufferBytes(bitmap);
    if (!bytes) return;
    double e = g / 100.0;
    double k = 255.0 / std::pow(255.0, e);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        double v = std::pow(double(i), e) * k;
        table[i] = uint8_t(v > 255.0 ? 255 : int(v));
    }
    uint8_t *p = static_cast<uint8_t *>(bitmap->bmBits);
    for (size_t i = 0; i < bytes; ++i) p[i] = table[p[i]];
}

int _qv_needs_threshold(const QVBitmap *bitmap, const BarcodeState *state) {
    int bits = bitmap->bmBitsPixel;
    if (bits <= 1) return 0;
    if (bits < 8) return 1;
    unsigned m = state->pOptions->MinThresholdDiff & 0xFF;
    size_t bytes = bufferBytes(bitmap);
    const uint8_t *p = static_cast<const uint8_t *>(bitmap->bmBits);
    // A byte b qualifies when m < b < 256 - m: one unsigned comparison per byte.
    if (m >= 128) return 0;
    unsigned span = 256 - 2 * m - 1;  // count of qualifying values
    if (span == 0 || m == 0) return 0;
    for (size_t i = 0; i < bytes; ++i)
        if (unsigned(p[i]) - (m + 1) < span) return 1;
    return 0;
}

int _qv_auto_threshold(BarcodeState *, const QVBitmap *bitmap, uint16_t) {
    int bits = bitmap->bmBitsPixel;
    int bins, step;
    switch (bits) {
    case 16:
        bins = 16, step = 2;
        break;
    case 24:
        bins = 768, step = 3;
        break;
    case 32:
        bins = 768, step = 4;
        break;
    case 1:
    case 4:
    case 8:
        bins = 1 << bits, step = 1;
        break;
    default:
        // Nothing of such a page can be sampled; an empty histogram gives half its size.
        return bits >= 1 && bits <= 30 ? (1 << bits) / 2 : 0;
    }
    int width = bitmap->bmWidth > 0 ? bitmap->bmWidth : 0;
    int height = bitmap->bmHeight > 0 ? bitmap->bmHeight : 0;
    std::vector<uint64_t> hist(size_t(bins), 0);

    int n = bitmap->bmBits && bits != 1 ? rowPixels(bitmap) : 0;
    for (int y = 0; y < height && n > 0; ++y) {
        const uint8_t *row = rowAt(bitmap, y);
        // Sparse rows take every 10th pixel (4 bits: every 10th byte, both of its
        // pixels); samples never go past the row's pixels into its padding.
        int pixelStep = (y % 10 == 0) ? 1 : 10;
        if (bits == 4) {
            for (int x = 0; x < n; x += 2 * pixelStep) {
                hist[row[x >> 1] >> 4]++;
                if (x + 1 < n) hist[row[x >> 1] & 15]++;
            }
            continue;
        }
        for (int x = 0; x < n; x += pixelStep) {
            const uint8_t *p = row + size_t(x) * size_t(step);
            int v;
            if (bits == 8)
                v = p[0];
            else if (bits == 16)
                v = grey16(p);
            else
                v = p[0] + p[1] + p[2];
            hist[size_t(v)]++;
        }
    }

    uint64_t limit = (uint64_t(width) * uint64_t(height) / uint64_t(bins)) / 20;
    int lo = -1, hi = -1;
    for (int i = 0; i < bins; ++i) {
        if (hist[size_t(i)] > limit) {
            if (lo < 0) lo = i;
            hi = i;
        }
    }
    // The populated bins between the two outermost well-filled ones.
    int first = -1, last = -1, count = 0, prev = -1;
    for (int i = lo; lo >= 0 && i <= hi; ++i) {
        if (!hist[size_t(i)]) continue;
        if (prev >= 0 && i - prev >= bins / 2) return bins / 2;
        if (first < 0) first = i;
        last = i;
        prev = i;
        ++count;
    }
    int t;
    if (count >= 3) {
        int want = count / 2, seen = 0;
        t = bins / 2;
        for (int i = lo; i <= hi; ++i) {
            if (!hist[size_t(i)]) continue;
            if (seen++ == want) {
                t = i;
                break;
            }
        }
    } else if (count > 0) {
        t = (first + last) / 2;
    } else {
        t = bins / 2;
    }
    if (t == 0 || t == bins - 1) t = bins / 2;
    return t;
}

QVBitmap *_qv_make_grey8(BarcodeState *state, const QVBitmap *bitmap, uint16_t photometric) {
    int width = bitmap->bmWidth > 0 ? bitmap->bmWidth : 0;
    int height = bitmap->bmHeight > 0 ? bitmap->bmHeight : 0;
    int64_t outRow = (int64_t(width) + 3) & ~int64_t(3);
    if (outRow == 0) outRow = 4;
    QVBitmap *grey = newBitmap(width, height, outRow, 8, 0);
    if (!grey) {
        if (state) state->nError = -4;
        return nullptr;
    }
    int bits = bitmap->bmBitsPixel;
    int n = rowPixels(bitmap);
    if (!bitmap->bmBits) n = 0;
    // A set bit is black (0) under photometric 0 and white (255) otherwise.
    uint8_t setValue = photometric == 0 ? 0 : 255;
    uint8_t clearValue = uint8_t(255 - setValue);
    // 1 bit: the eight grey pixels of every byte value, so that whole bytes of
    // a row are one copy each.
    uint8_t eight[256][8];
    if (bits == 1)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k) eight[v][k] = (v & (0x80 >> k)) ? setValue : clearValue;
    for (int y = 0; y < height && n > 0; ++y) {
        const uint8_t *src = rowAt(bitmap, y);
        uint8_t *dst = static_cast<uint8_t *>(grey->bmBits) + size_t(y) * size_t(outRow);
        switch (bits) {
        case 1: {
            const int whole = n / 8;
            for (int b = 0; b < whole; ++b) memcpy(dst + 8 * b, eight[src[b]], 8);
            for (int x = whole * 8; x < n; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? setValue : clearValue;
            break;
        }
        case 4:
            for (int x = 0; x < n; ++x) dst[x] = uint8_t(((x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4)) * 16);
            break;
        case 8:
            memcpy(dst, src, size_t(n));
            break;
        case 16:
            for (int x = 0; x < n; ++x) dst[x] = uint8_t(grey16(src + 2 * x) * 16);
            break;
        case 24:
        case 32: {
            int step = bits / 8;
            for (int x = 0; x < n; ++x) {
                const uint8_t *p = src + size_t(x) * size_t(step);
                dst[x] = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
            break;
        }
        default:
            break;  // unknown depths stay black
        }
    }
    return grey;
}

QVBitmap *_qv_binarise(BarcodeState *state, QVBitmap *bitmap, uint16_t photometric) {
    int bits = bitmap->bmBitsPixel;
    if (bits == 1) {
        state->bNeedsThreshold = 0;
        return bitmap;
    }
    int needs = _qv_needs_threshold(bitmap, state);
    state->bNeedsThreshold = uint8_t(needs);
    if (state->pOptions->ColorProcessingLevel > 0 && needs) {
        if (bits == 8) return bitmap;
        QVBitmap *grey = _qv_make_grey8(state, bitmap, photometric);
        if (!grey) return nullptr;
        takeOver(state, bitmap);
        return grey;
    }

    int width = bitmap->bmWidth > 0 ? bitmap->bmWidth : 0;
    int height = bitmap->bmHeight > 0 ? bitmap->bmHeight : 0;
    QVBitmap *mono = newBitmap(width, height, (int64_t(width) - 1) / 8 + 1, 1, 0);
    if (!mono) {
        state->nError = -4;
        return nullptr;
    }

    int threshold = baseThreshold(bits);
    if (needs) {
        unsigned ct = state->pOptions->ColorThreshold;
        threshold = ct ? int((unsigned(threshold) * ct) >> 7) : _qv_auto_threshold(state, bitmap, photometric);
        QV_TRACE(state, "Threshold = %d\n", threshold);
    }

    int n = bitmap->bmBits ? rowPixels(bitmap) : 0;
    bool setBelow = photometric == 0;
    for (int y = 0; y < height && n > 0; ++y) {
        const uint8_t *src = rowAt(bitmap, y);
        uint8_t *dst = static_cast<uint8_t *>(mono->bmBits) + size_t(y) * size_t(mono->bmWidthBytes);
        for (int x = 0; x < n; ++x) {
            int v;
            switch (bits) {
            case 4:
                v = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
                break;
            case 8:
                v = src[x];
                break;
            case 16:
                v = grey16(src + 2 * x);
                break;
            case 24:
            case 32: {
                const uint8_t *p = src + size_t(x) * size_t(bits / 8);
                v = p[0] + p[1] + p[2];
                break;
            }
            default:
                v = -1;  // unknown depths give an all-clear page
                break;
            }
            if (v < 0) break;
            if (setBelow ? v < threshold : v > threshold) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    takeOver(state, bitmap);
    return mono;
}

uint16_t _qv_guess_photometric(BarcodeState *, const QVBitmap *bitmap, uint16_t photometric) {
    if (bitmap->bmBitsPixel > 1) return photometric;
    size_t bytes = bufferBytes(bitmap);
    if (!bytes) return uint16_t(photometric & 1);
    const uint8_t *p = static_cast<const uint8_t *>(bitmap->bmBits);
    uint64_t zeros = 0, ones = 0;
    for (size_t i = 0; i < bytes; ++i) {
        zeros += p[i] == 0x00;
        ones += p[i] == 0xFF;
    }
    if (zeros * 100 / bytes > 70) return 0;
    if (ones * 100 / bytes > 70) return 1;
    return uint16_t(photometric & 1);
}

void _qv_invert_mono(BarcodeState *, QVBitmap *bitmap) {
    if (bitmap->bmBitsPixel != 1) return;
    size_t bytes = bufferBytes(bitmap);
    uint8_t *p = static_cast<uint8_t *>(bitmap->bmBits);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(~p[i]);
}

void _qv_apply_scan_rect(BarcodeState *state, uint8_t *pixels, int width, int bytesPerRow, int bitsPerPixel,
                         int height, int left, int top, int right, int bottom, int mode) {
    if (left == -1) {
        state->scanWindow[0] = 0;
        state->scanWindow[1] = height;
        state->scanWindow[2] = width;
        state->scanWindow[3] = 0;
        return;
    }
    int64_t l = left, t = top, r = right, b = bottom;
    if (mode == 1) {
        l = int64_t(width) * l / 100;
        r = int64_t(width) * r / 100;
        t = int64_t(height) * t / 100;
        b = int64_t(height) * b / 100;
    }
    auto clampInt = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    int64_t rowHigh = int64_t(height) - t;  // highest kept storage row
    int64_t rowLow = int64_t(height) - b;   // lowest kept storage row
    state->scanWindow[0] = clampInt(l < 0 ? 0 : l);
    state->scanWindow[1] = clampInt(rowHigh < 0 ? 0 : rowHigh > height ? height : rowHigh);
    state->scanWindow[2] = clampInt(r > width ? width : r);
    state->scanWindow[3] = clampInt(rowLow);

    if (!pixels || bytesPerRow <= 0 || height <= 0) return;
    // Kept byte range of a row inside the rectangle (both ends included), from the
    // unclamped rectangle; then cut to the row so only its own bytes are touched.
    // A rectangle with no pixel of the page inside keeps nothing.
    bool empty = r <= 0 || l >= width || r <= l || rowHigh < 0 || rowLow >= height || rowLow > rowHigh;
    int64_t lb, rb;
    uint8_t white;
    if (bitsPerPixel == 1) {
        lb = floorDiv(l, 8);
        rb = floorDiv(r - 1, 8) + 1;
        white = 0x00;
    } else if (bitsPerPixel == 4) {
        lb = floorDiv(l, 2);
        rb = floorDiv(r, 2);
        white = 0xFF;
    } else {
        int64_t bpp = bitsPerPixel >= 8 ? bitsPerPixel / 8 : 1;
        lb = l * bpp;
        rb = r * bpp + bpp - 1;
        white = 0xFF;
    }
    int64_t lastByte = int64_t(bytesPerRow) - 1;
    if (lb > lastByte || rb < 0) empty = true;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = pixels + size_t(y) * size_t(bytesPerRow);
        if (empty || y < rowLow || y > rowHigh) {
            memset(row, white, size_t(bytesPerRow));
            continue;
        }
        if (lb > 0) memset(row, white, size_t(lb));
        if (rb < lastByte) memset(row + rb + 1, white, size_t(lastByte - rb));
    }
}
