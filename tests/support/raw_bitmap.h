// A bitmap record over pixels held in a vector sized exactly to the record, so that
// any access outside the page shows under the sanitizers. Rows are storage rows
// (0 = the bottom row of the image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace kbtest {

struct RawBitmap {
    std::vector<uint8_t> pixels;
    QVBitmap bm{};
    RawBitmap(int width, int height, int rowBytes, int bits, uint8_t fill = 0)
        : pixels(size_t(rowBytes) * size_t(height), fill) {
        bm.bmWidth = width;
        bm.bmHeight = height;
        bm.bmWidthBytes = rowBytes;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = uint16_t(bits);
        bm.bmBits = pixels.data();
    }
    uint8_t *row(int y) { return pixels.data() + size_t(y) * size_t(bm.bmWidthBytes); }
    bool bit(int x, int y) { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(int x, int y) { row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
};

}  // namespace kbtest
