// BMP files and bytes, the same bytes after the file header as a packed DIB
// (located, and scanned when small), and as a bitmap dump file.
#pragma once

#include <cstdlib>
#include <cstring>

#include "../fuzz_support.h"
#include "core/instance.h"
#include "files/bmp.h"
#include "kavrelbarcode.h"

namespace kbfuzz {
namespace bmp_entry {
// Larger DIBs are located and described but not scanned: the scan of big pages
// has a target of its own.
constexpr int64_t kMaxScannedPixels = int64_t(1) << 18;
constexpr size_t kBmpFileHeader = 14;

// The pixel bytes an info header claims, and a dump record (0 when too short).
inline uint64_t InfoHeaderBytes(const uint8_t *h, size_t size) {
    if (size < 40) return 0;
    const int64_t width = int32_t(Le32(h + 4)), height = int32_t(Le32(h + 8));
    const uint64_t bits = uint16_t(h[14] | h[15] << 8);
    return (uint64_t(std::llabs(width)) * bits + 31) / 32 * 4 * uint64_t(std::llabs(height));
}
inline uint64_t DumpBytes(const uint8_t *d, size_t size) {
    if (size < 24) return 0;
    return uint64_t(std::llabs(int64_t(int32_t(Le32(d + 8))))) *  // height
           uint64_t(std::llabs(int64_t(int32_t(Le32(d + 12)))));  // bytes per row
}
}  // namespace bmp_entry

inline int BmpInput(const uint8_t *data, size_t size) {
    using namespace bmp_entry;
    static BarcodeInstance *instance = [] {
        BarcodeInstance *made = mtCreateBarcodeInstance();
        ReadEverything(made->pSession, 100);
        return made;
    }();
    static ScratchFile bmpFile(".bmp");
    static ScratchFile dumpFile(".dat");
    if (size > kBmpFileHeader &&
        TooSlowToLoad(InfoHeaderBytes(data + kBmpFileHeader, size - kBmpFileHeader), PL_MAX_BITMAP_BYTES))
        return 0;
    if (TooSlowToLoad(DumpBytes(data, size), PL_MAX_BITMAP_BYTES)) return 0;

    if (HBITMAP bitmap = _qv_load_bmp_memory(data, size)) DeleteObject(bitmap);
    if (QVBitmap *grey = _qv_bmp24_to_grey_bitmap(data, size)) {
        std::free(grey->bmBits);
        std::free(grey);
    }

    const char *name = bmpFile.Write(data, size);
    _qv_read_bmp_resolution(name, instance);
    if (HBITMAP bitmap = _qv_load_bmp_file(instance, name)) DeleteObject(bitmap);

    // A packed DIB is a BMP file without its file header, in a global block of
    // exactly its size.
    if (size > kBmpFileHeader) {
        const size_t dibBytes = size - kBmpFileHeader;
        HGLOBAL dib = GlobalAlloc(GMEM_FIXED, dibBytes);
        if (dib) {
            void *block = GlobalLock(dib);
            std::memcpy(block, data + kBmpFileHeader, dibBytes);
            QVBitmap record{};
            uint16_t resolution = 0, photometric = 0;
            if (_qv_packed_dib_bitmap(block, dibBytes, &record, &resolution, &photometric) == 0 &&
                int64_t(record.bmWidth) * std::abs(int64_t(record.bmHeight)) <= kMaxScannedPixels)
                mtScanBarCodeFromDIB(instance, dib);
            GlobalUnlock(dib);
            GlobalFree(dib);
        }
    }

    name = dumpFile.Write(data, size);
    QVBitmap record{};
    if (_qv_read_bitmap_dump(name, &record) == 0) std::free(record.bmBits);
    if (HBITMAP bitmap = _qv_load_bitmap_dump(name)) DeleteObject(bitmap);
    return 0;
}

}  // namespace kbfuzz
