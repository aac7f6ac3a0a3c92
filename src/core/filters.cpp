// The 3 x 3 box filter and the noise reduction of 1-bit pages.
#include "core/filters.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runs.h"
#include "core/state.h"

namespace {

// Largest working buffer a filter asks for; beyond it the filter is skipped as if
// memory were exhausted.
constexpr uint64_t kMaxFilterBytes = uint64_t(1) << 34;

// Allocates without throwing: a filter that cannot have its buffer is skipped.
bool tryResize(std::vector<uint8_t> &buffer, uint64_t bytes) {
    if (bytes > kMaxFilterBytes) return false;
    try {
        buffer.assign(size_t(bytes), 0);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

void _qv_read_row_pixels(const QVBitmap *bitmap, int row, uint8_t *out) {
    const uint8_t *src =
        static_cast<const uint8_t *>(bitmap->bmBits) + size_t(row) * size_t(bitmap->bmWidthBytes);
    int bytes = bitmap->bmWidthBytes;
    if (bitmap->bmBitsPixel == 8) {
        memcpy(out, src, size_t(bytes));
        return;
    }
    for (int i = 0; i < bytes; ++i) {
        uint8_t v = src[i];
        uint8_t *o = out + size_t(i) * 8;
        for (int k = 0; k < 8; ++k) o[k] = uint8_t((v >> (7 - k)) & 1);
    }
}

int _qv_box_filter(BarcodeState *state, QVBitmap *bitmap) {
    int bits = bitmap->bmBitsPixel;
    int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;
    if ((bits != 1 && bits != 8) || !bitmap->bmBits || width < 3 || height < 3 || rowBytes <= 0) return -1;
    if (int64_t(rowBytes) * 8 < int64_t(width) * bits) return -1;  // rows too short for their width

    // Room for one unpacked row: the pixels plus slack, and never less than what
    // _qv_read_row_pixels writes for the row's bytes.
    uint64_t unpacked = uint64_t(width) + 32;
    uint64_t written = bits == 1 ? uint64_t(rowBytes) * 8 : uint64_t(rowBytes);
    if (written > unpacked) unpacked = written;
    std::vector<uint8_t> rows, out;
    if (!tryResize(rows, unpacked * 3) ||
        !tryResize(out, uint64_t(rowBytes) * uint64_t(height)))
        return -1;
    // The rows and columns without a full neighbourhood come out white.
    uint8_t white = bits == 8 ? 0xFF : 0x00;
    if (white) memset(out.data(), white, out.size());

    unsigned bias = state->pOptions->MedianFilterBias;
    uint8_t *ring[3] = {rows.data(), rows.data() + unpacked, rows.data() + 2 * unpacked};
    _qv_read_row_pixels(bitmap, 0, ring[0]);
    _qv_read_row_pixels(bitmap, 1, ring[1]);
    for (int r = 1; r + 1 < height; ++r) {
        // ring[0..2] hold rows r - 1, r, r + 1; the result is centred on row r.
        _qv_read_row_pixels(bitmap, r + 1, ring[2]);
        const uint8_t *a = ring[0], *b = ring[1], *c = ring[2];
        uint8_t *dst = out.data() + size_t(r) * size_t(rowBytes);
        // A running sum of three column sums slides along the row.
        unsigned left = unsigned(a[0]) + b[0] + c[0];
        unsigned mid = unsigned(a[1]) + b[1] + c[1];
        for (int x = 1; x + 1 < width; ++x) {
            unsigned right = unsigned(a[x + 1]) + b[x + 1] + c[x + 1];
            unsigned sum = left + mid + right;
            if (bits == 8) {
                dst[x] = uint8_t(sum / 9);
            } else if (sum >= bias) {
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
            left = mid;
            mid = right;
        }
        uint8_t *spare = ring[0];
        ring[0] = ring[1];
        ring[1] = ring[2];
        ring[2] = spare;
    }
    memcpy(bitmap->bmBits, out.data(), out.size());
    return 0;
}

void _qv_median_filter(BarcodeState *state, QVBitmap *bitmap) {
    if (bitmap->bmBitsPixel != 1 && bitmap->bmBitsPixel != 8) return;
    int passes = state->pOptions->MedianFilterLevel;
    if (passes == 0) passes = 1;
    for (int i = 0; i < passes; ++i)
        if (_qv_box_filter(state, bitmap) != 0) return;
}

void _qv_despeckle_mono_rows(BarcodeState *state, uint8_t *pixels, int width, int rows) {
    if (!pixels || width <= 0 || rows <= 0) return;
    uint16_t n = state->pOptions->NoiseReduction;
    bool fillGaps = state->pOptions->Despeckle != 0;
    int stride = (width - 1) / 8 + 1;
    for (int y = 0; y < rows; ++y) {
        uint8_t *row = pixels + size_t(y) * size_t(stride);
        if (fillGaps) {
            // White gaps inside black are black runs of the complemented row. The
            // white margin before the first black pixel is no gap: the run clearing
            // keeps only the run at the far end, so the near one is put back here.
            int margin = 0;
            while (margin < stride && row[margin] == 0) ++margin;
            margin *= 8;
            if (margin < stride * 8) margin += __builtin_clz(unsigned(row[margin / 8])) - 24;
            for (int i = 0; i < stride; ++i) row[i] = uint8_t(~row[i]);
            _qv_remove_short_black_runs(state, row, stride, n);
            for (int i = 0; i < stride; ++i) row[i] = uint8_t(~row[i]);
            if (margin > 0 && margin < stride * 8) {
                memset(row, 0, size_t(margin / 8));
                if (margin & 7) row[margin / 8] &= uint8_t(0xFF >> (margin & 7));
            }
        }
        _qv_remove_short_black_runs(state, row, stride, n);
    }
}

int _qv_noise_reduction(BarcodeState *state, QVBitmap *bitmap, int orientation) {
    if (bitmap->bmBitsPixel != 1 || !bitmap->bmBits || bitmap->bmWidthBytes <= 0 || bitmap->bmHeight <= 0 ||
        bitmap->bmWidth <= 0)
        return -1;
    if (orientation != 5 && orientation != 10) return -1;
    if (state->pOptions->NoiseReduction <= 1) return 0;  // no run is shorter than 1
    uint8_t *pixels = static_cast<uint8_t *>(bitmap->bmBits);
    int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;

    if (orientation == 10) {
        // Rows along their whole bytes: the row step's packing is exactly the stride.
        if (int64_t(rowBytes) * 8 > INT32_MAX) return -1;
        _qv_despeckle_mono_rows(state, pixels, rowBytes * 8, height);
        return 0;
    }

    // Columns: transpose into rows of height pixels, run the row step, and put
    // every pixel back where it was (bits beyond the width are not touched).
    if (int64_t(rowBytes) * 8 < width) width = rowBytes * 8;
    int64_t stride = (int64_t(height) - 1) / 8 + 1;
    std::vector<uint8_t> columns;
    if (!tryResize(columns, uint64_t(stride) * uint64_t(width))) return -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels + size_t(y) * size_t(rowBytes);
        uint8_t bit = uint8_t(0x80 >> (y & 7));
        size_t yByte = size_t(y >> 3);
        for (int i = 0; i * 8 < width; ++i) {
            uint8_t v = row[i];
            if (!v) continue;
            for (int k = 0; k < 8; ++k) {
                int x = i * 8 + k;
                if (x < width && (v & (0x80 >> k))) columns[size_t(x) * size_t(stride) + yByte] |= bit;
            }
        }
    }
    _qv_despeckle_mono_rows(state, columns.data(), height, width);
    int fullBytes = width / 8;
    uint8_t tailMask = uint8_t(0xFF << (8 - (width & 7)));  // bits of the last partial byte
    for (int y = 0; y < height; ++y) {
        uint8_t *row = pixels + size_t(y) * size_t(rowBytes);
        memset(row, 0, size_t(fullBytes));
        if (width & 7) row[fullBytes] &= uint8_t(~tailMask);
    }
    for (int x = 0; x < width; ++x) {
        const uint8_t *column = columns.data() + size_t(x) * size_t(stride);
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        size_t xByte = size_t(x >> 3);
        for (int64_t j = 0; j < stride; ++j) {
            uint8_t v = column[j];
            if (!v) continue;
            for (int k = 0; k < 8; ++k) {
                int64_t y = j * 8 + k;
                if (y < height && (v & (0x80 >> k))) pixels[size_t(y) * size_t(rowBytes) + xByte] |= bit;
            }
        }
    }
    return 0;
}
