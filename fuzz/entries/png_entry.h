// A PNG file (the loader takes only names).
#pragma once

#include <cstdlib>

#include "../fuzz_support.h"
#include "files/images.h"

namespace kbfuzz {

// Feeds one input to the PNG loader through a scratch file; session and file are static and serve
// later inputs too, and a loaded bitmap's pixels are freed before its header.
inline int PngInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    static ScratchFile file(".png");
    float resolution = 0;
    uint16_t photometric = 0;
    QVBitmap *bitmap = _QVLoadPNGImage(session, file.Write(data, size), &resolution, &photometric);
    if (bitmap) {
        std::free(bitmap->bmBits);
        std::free(bitmap);
    }
    return 0;
}

}  // namespace kbfuzz
