// BMP files and bytes, the same bytes after the file header as a packed DIB
// (located, and scanned when small), and as a bitmap dump file.
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "files/bmp.h"
#include "fuzz_support.h"
#include "kavrelbarcode.h"

namespace {
// Larger DIBs are located and described but not scanned: the scan of big pages
// has a target of its own.
constexpr int64_t kMaxScannedPixels = int64_t(1) << 18;
constexpr size_t kBmpFileHeader = 14;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BarcodeInstance *instance = [] {
        BarcodeInstance *made = mtCreateBarcodeInstance();
        kbfuzz::ReadEverything(made->pSession, 100);
        return made;
    }();
    static kbfuzz::ScratchFile bmpFile(".bmp");
    static kbfuzz::ScratchFile dumpFile(".dat");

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
