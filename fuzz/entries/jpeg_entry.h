// A JPEG stream held in memory, in both row orders.
#pragma once

#include <cstdlib>

#include "../fuzz_support.h"
#include "files/images.h"

namespace kbfuzz {
namespace jpeg_entry {
// The most pixel bytes that anything looking like a frame header claims (libjpeg
// skips bytes between markers, so one may stand anywhere).
inline uint64_t ClaimedBytes(const uint8_t *data, size_t size) {
    uint64_t most = 0;
    for (size_t k = 0; k + 9 < size; ++k) {
        const uint8_t marker = data[k + 1];
        if (data[k] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC)
            continue;
        const uint64_t bytes = uint64_t(Be16(data + k + 5)) * Be16(data + k + 7) * data[k + 9];
        most = bytes > most ? bytes : most;
    }
    return most;
}
}  // namespace jpeg_entry

inline int JpegInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    if (size == 0) return 0;  // size 0 names a file
    if (TooSlowToLoad(jpeg_entry::ClaimedBytes(data, size), QV_IMAGE_MAX_PIXEL_BYTES)) return 0;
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
