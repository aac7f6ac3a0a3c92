// A JPEG stream held in memory, in both row orders.
#include <cstdlib>

#include "files/images.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    if (size == 0) return 0;  // size 0 names a file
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
