// A JPEG stream held in memory, in both row orders.
#pragma once

#include <cstdlib>

#include "../fuzz_support.h"
#include "files/images.h"

namespace kbfuzz {
namespace jpeg_entry {
// Whether anything looking like a frame header claims a page that the loader
// takes but that is slow to fill (libjpeg skips bytes between markers, so one
// may stand anywhere). Every claim counts, not only the largest: libjpeg reads
// the first frame, and a larger claim after it, beyond the loader's limit, must
// not hide it.
inline bool AnyClaimTooSlow(const uint8_t *data, size_t size) {
    for (size_t k = 0; k + 9 < size; ++k) {
        const uint8_t marker = data[k + 1];
        if (data[k] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC)
            continue;
        const uint64_t pixels = uint64_t(Be16(data + k + 5)) * Be16(data + k + 7);
        // Four-component images come out as one grey component.
        if (TooSlowToLoad(pixels * data[k + 9], QV_IMAGE_MAX_PIXEL_BYTES) ||
            TooSlowToLoad(pixels, QV_IMAGE_MAX_PIXEL_BYTES))
            return true;
    }
    return false;
}
}  // namespace jpeg_entry

inline int JpegInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    if (size == 0) return 0;  // size 0 names a file
    if (jpeg_entry::AnyClaimTooSlow(data, size)) return 0;
    for (int bottomUp = 0; bottomUp < 2; ++bottomUp) {
        float resolution = 0;
        uint16_t photometric = 0;
        QVBitmap *bitmap = _QVLoadJPEGImage(session, data, size, bottomUp, &resolution, &photometric);
        if (!bitmap) return 0;
        std::free(bitmap->bmBits);
        std::free(bitmap);
    }
    return 0;
}

}  // namespace kbfuzz
