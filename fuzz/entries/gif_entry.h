// A GIF file (the loader takes only names): the first image, and the composition
// up to a later one that the last byte chooses.
#pragma once

#include <cstdlib>

#include "../fuzz_support.h"
#include "files/images.h"

namespace kbfuzz {

inline int GifInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    static ScratchFile file(".gif");
    // The screen bounds every image, and every image of the file is composed on
    // a copy of it: screens above a megapixel that would load are left out.
    if (size >= 10) {
        const uint64_t screen = uint64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8);
        if (screen > (uint64_t(1) << 20) && screen * 3 <= QV_IMAGE_MAX_PIXEL_BYTES) return 0;
    }
    const char *name = file.Write(data, size);
    const uint16_t pages[2] = {0, uint16_t(size ? (data[size - 1] & 7) + 2 : 2)};
    for (uint16_t page : pages) {
        session->pOptions->PageNo = page;
        float resolution = 0;
        uint16_t photometric = 0;
        QVBitmap *bitmap = _QVLoadGIFImage(session, name, &resolution, &photometric);
        if (!bitmap) break;
        std::free(bitmap->bmBits);
        std::free(bitmap);
    }
    return 0;
}

}  // namespace kbfuzz
