// A PNG file (the loader takes only names).
#include <cstdlib>

#include "files/images.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    static kbfuzz::ScratchFile file(".png");
    float resolution = 0;
    uint16_t photometric = 0;
    QVBitmap *bitmap = _QVLoadPNGImage(session, file.Write(data, size), &resolution, &photometric);
    if (bitmap) {
        std::free(bitmap->bmBits);
        std::free(bitmap);
    }
    return 0;
}
