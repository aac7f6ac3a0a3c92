// TIFF bytes held in memory: every directory through the page loader, then the
// page loop that scans them (each page read with every symbology on).
#include <cstdlib>

#include "files/tiff_loader.h"
#include "files/tiff_pages.h"
#include "fuzz_support.h"

namespace {
// Directories loaded one by one: enough to reach the chain's damage without a
// file of a thousand tiny pages taking seconds.
constexpr int kMaxPages = 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BarcodeState *session = [] {
        _qv_set_tiff_handlers(0);
        return _qv_create_session();
    }();
    kbfuzz::ReadEverything(session, 100);

    TIFF *tiff = _qv_tiff_open_memory(session, data, size);
    if (!tiff) return 0;
    for (int page = 0; page < kMaxPages; ++page) {
        float resolution = 0;
        uint16_t photometric = 0;
        QVBitmap *bitmap = _QVLoadTifImage(session, tiff, tiff, page & 1, page & 2, &resolution, &photometric);
        if (bitmap) {
            std::free(bitmap->bmBits);
            std::free(bitmap);
        }
        if (!TIFFReadDirectory(tiff)) break;
    }
    TIFFClose(tiff);

    tiff = _qv_tiff_open_memory(session, data, size);
    if (!tiff) return 0;
    char **values = nullptr, **types = nullptr;
    _qv_read_tif_pages(session, tiff, tiff, nullptr, &values, &types);
    TIFFClose(tiff);
    return 0;
}
