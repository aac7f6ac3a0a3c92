// TIFF bytes held in memory: every directory through the page loader, then the
// page loop that scans them (each page read with every symbology on).
#pragma once

#include <cstdlib>

#include "../fuzz_support.h"
#include "files/tiff_loader.h"
#include "files/tiff_pages.h"

namespace kbfuzz {
namespace tiff_entry {
// Directories loaded one by one: enough to reach the chain's damage without a
// file of a thousand tiny pages taking seconds.
constexpr int kMaxPages = 8;
// A file of more directories is not given to the page loop.
constexpr int kMaxCheckedPages = 256;
// Larger pages are loaded but not scanned: the scan of big pages is slow under
// the sanitizers, and the scan target reads arbitrary pages.
constexpr uint64_t kMaxScannedPixels = uint64_t(1) << 20;
}  // namespace tiff_entry

inline int TiffInput(const uint8_t *data, size_t size) {
    using namespace tiff_entry;
    static BarcodeState *session = [] {
        _qv_set_tiff_handlers(0);
        return _qv_create_session();
    }();
    ReadEverything(session, 100);

    TIFF *tiff = _qv_tiff_open_memory(session, data, size);
    if (!tiff) return 0;
    // Pages that load but are slow to fill are left out; the page loop, which
    // scans every page, only sees files of small pages.
    bool scanPages = true;
    for (int page = 0; page < kMaxCheckedPages; ++page) {
        uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        const uint64_t pixels = uint64_t(width) * height;
        // Rows of an unusual depth are handed on whole, however wide.
        const uint64_t rows = uint64_t(TIFFScanlineSize64(tiff)) * height;
        if (TooSlowToLoad(pixels * 4, QV_TIFF_MAX_RASTER_BYTES * 2) || TooSlowToLoad(rows, QV_TIFF_MAX_PIXEL_BYTES)) {
            TIFFClose(tiff);
            return 0;
        }
        scanPages = scanPages && pixels <= kMaxScannedPixels && rows <= kMaxScannedPixels;
        if (!TIFFReadDirectory(tiff)) break;
        scanPages = scanPages && page < kMaxCheckedPages - 1;
    }
    TIFFClose(tiff);

    tiff = _qv_tiff_open_memory(session, data, size);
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

    if (!scanPages) return 0;
    tiff = _qv_tiff_open_memory(session, data, size);
    if (!tiff) return 0;
    char **values = nullptr, **types = nullptr;
    _qv_read_tif_pages(session, tiff, tiff, nullptr, &values, &types);
    TIFFClose(tiff);
    return 0;
}

}  // namespace kbfuzz
