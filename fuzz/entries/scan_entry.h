// The scan of a small arbitrary bitmap, 1 or 8 bits a pixel, with every
// symbology on and a short time-out.
//
// Input: byte 0 the depth (bit 0: 1 bit, else 8), the polarity (bit 1) and a
// few reading options (bits 2-7); byte 1 the width; the rest the rows, top row
// first, tightly packed.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "../fuzz_support.h"
#include "core/instance.h"
#include "kavrelbarcode.h"

namespace kbfuzz {
namespace scan_entry {
constexpr int kMaxRows = 512;
}

inline int ScanInput(const uint8_t *data, size_t size) {
    static BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const int bits = (flags & 1) ? 1 : 8;
    const int width = bits == 1 ? 8 + data[1] * 4 : 4 + data[1];
    const int rowBytes = (width * bits + 7) / 8;
    const size_t pixelBytes = size - 2;
    const int height = int(std::min<size_t>(pixelBytes / size_t(rowBytes), scan_entry::kMaxRows));
    if (height < 1) return 0;

    BarcodeState *s = instance->pSession;
    ReadEverything(s, 150);
    BarcodeOptions *o = s->pOptions;
    o->SkewedLinear = (flags >> 2) & 1;
    o->UseOverSampling = (flags >> 3) & 1;
    o->Despeckle = (flags >> 4) & 1;
    o->QrCodeReadInverted = (flags >> 5) & 1;
    o->SkewedDatamatrix = (flags >> 6) & 1;
    o->ReportUnreadBarcodes = (flags >> 7) & 1;
    instance->cachedPhotometric = int16_t((flags >> 1) & 1);

    // The scan reads rows 4-byte padded.
    const int stride = (rowBytes + 3) & ~3;
    std::vector<uint8_t> pixels(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[size_t(stride) * y], data + 2 + size_t(rowBytes) * y, size_t(rowBytes));
    mtScanBarCodeFromBitmapA(instance, 0, width, height, rowBytes, 1, uint16_t(bits), pixels.data());
    return 0;
}

}  // namespace kbfuzz
