// A GIF file (the loader takes only names): the first image, and the composition
// up to a later one that the first byte chooses.
#include <cstdlib>

#include "files/images.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = _qv_create_session();
    static kbfuzz::ScratchFile file(".gif");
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
