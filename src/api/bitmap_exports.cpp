// The small C interface that lets callers without the Windows bitmap services
// make and free the bitmap handles and packed DIBs the bitmap scans take.
#include "kavrelbarcode_bitmap.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"

namespace {

// Room for an info header and a full 256-entry table.
struct InfoWithTable {
    // The header has to stay first with the colours directly behind it, because kbCreateBitmap
    // passes this struct to CreateDIBSection as a BITMAPINFO.
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

// The lowest byte lands in the first field, blue, so 0x00FF8000 becomes blue 0x00, green 0x80, red
// 0xFF. The top byte is kept as well, so an entry of 0xFFFFFFFF keeps its fourth byte set.
RGBQUAD toQuad(uint32_t v) {
    return RGBQUAD{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                   static_cast<BYTE>(v >> 24)};
}

// Checks the arguments shared by both makers and works out the caller's row size.
// The colour table is the caller's palette, or a grey ramp from black to white.
bool prepare(int32_t width, int32_t height, int32_t bitsPerPixel, const void *pixels, int32_t stride,
             const uint32_t *palette, int32_t paletteCount, InfoWithTable &info, uint64_t &sourceRow,
             uint32_t &tableEntries) {
    if (width <= 0 || height <= 0 || !pixels || !_pl_valid_depth(bitsPerPixel) || stride < 0 || paletteCount < 0)
        return false;
    // Bits are rounded up to whole bytes: a 1-bit row of 10 pixels takes (10 + 7) / 8 = 2 bytes.
    // The 64-bit arithmetic keeps a large width from overflowing.
    uint64_t tight = (uint64_t(width) * uint64_t(bitsPerPixel) + 7) / 8;
    sourceRow = stride ? uint64_t(stride) : tight;
    if (sourceRow < tight) return false;
    uint64_t dibRow = _pl_dib_row_bytes(width, bitsPerPixel);
    // The size is tested as a 64-bit product, before biSizeImage narrows it to 32 bits below.
    if (dibRow == 0 || dibRow * uint64_t(height) > PL_MAX_BITMAP_BYTES) return false;

    std::memset(&info, 0, sizeof info);
    BITMAPINFOHEADER &h = info.header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitsPerPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(dibRow * uint64_t(height));
    tableEntries = 0;
    // Deeper images get no colour table: a palette passed with them is ignored and tableEntries
    // stays 0.
    if (bitsPerPixel <= 8) {
        uint32_t most = 1u << bitsPerPixel;
        if (palette && paletteCount > 0) {
            // This must come before the copy loop. With at most 8 bits, most is no more than 256,
            // so an accepted palette fits in colors.
            if (uint32_t(paletteCount) > most) return false;
            for (int32_t i = 0; i < paletteCount; ++i) info.colors[i] = toQuad(palette[i]);
            tableEntries = uint32_t(paletteCount);
            // Set only for a caller's palette, which may be shorter than the depth allows. The
            // grey ramp leaves it 0, which in a DIB means a full table of 2^bitsPerPixel entries.
            h.biClrUsed = tableEntries;
        } else {
            for (uint32_t i = 0; i < most; ++i) {
                // Spreads the entries evenly over 0 to 255: 1 bit gives 0 and 255, 4 bits give
                // steps of 17, 8 bits give i itself.
                BYTE v = static_cast<BYTE>(most > 1 ? i * 255 / (most - 1) : 0);
                info.colors[i] = RGBQUAD{v, v, v, 0};
            }
            tableEntries = most;
        }
    }
    return true;
}

}  // namespace

QV_API KbBitmap *kbCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *pixels,
                                int32_t stride, const uint32_t *palette, int32_t paletteCount) {
    InfoWithTable info;
    uint64_t sourceRow = 0;
    uint32_t entries = 0;
    if (!prepare(width, height, bitsPerPixel, pixels, stride, palette, paletteCount, info, sourceRow, entries)) {
        SetLastError(EINVAL);
        return nullptr;
    }
    // A top-down section: the caller's rows go in as they come.
    info.header.biHeight = -height;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    if (!bitmap) return nullptr;
    uint64_t dibRow = _pl_dib_row_bytes(width, bitsPerPixel);
    uint64_t tight = (uint64_t(width) * uint64_t(bitsPerPixel) + 7) / 8;
    const auto *src = static_cast<const uint8_t *>(pixels);
    auto *dst = static_cast<uint8_t *>(bits);
    // Each side advances by its own row size, but only the pixel bytes are copied, so padding in
    // the caller's rows is never read. A 24-bit row 5 pixels wide copies 15 bytes into a 16-byte
    // DIB row.
    for (int32_t r = 0; r < height; ++r) std::memcpy(dst + r * dibRow, src + r * sourceRow, static_cast<size_t>(tight));
    return bitmap;
}

QV_API void kbDeleteBitmap(KbBitmap *bitmap) {
    if (bitmap) DeleteObject(bitmap);
}

QV_API int32_t kbGetBitmapInfo(KbBitmap *bitmap, int32_t *width, int32_t *height, int32_t *bitsPerPixel) {
    BITMAP bm;
    if (!bitmap || GetObject(bitmap, sizeof bm, &bm) == 0) return -1;
    if (width) *width = bm.bmWidth;
    if (height) *height = bm.bmHeight;
    if (bitsPerPixel) *bitsPerPixel = bm.bmBitsPixel;
    return 0;
}

QV_API int32_t kbGetBitmapPixels(KbBitmap *bitmap, void *pixels, int32_t stride) {
    BITMAP bm;
    if (!bitmap || !pixels || stride < 0 || GetObject(bitmap, sizeof bm, &bm) == 0) return -1;
    uint64_t tight = (uint64_t(bm.bmWidth) * bm.bmBitsPixel + 7) / 8;
    uint64_t row = stride ? uint64_t(stride) : tight;
    if (row < tight) return -1;
    uint64_t total = uint64_t(bm.bmWidthBytes) * uint64_t(bm.bmHeight);
    std::vector<uint8_t> rows(static_cast<size_t>(total));
    // The rows go through a temporary buffer, so a short read returns -1 with the caller's buffer
    // still untouched.
    if (GetBitmapBits(bitmap, static_cast<LONG>(total), rows.data()) != static_cast<LONG>(total)) return -1;
    auto *dst = static_cast<uint8_t *>(pixels);
    for (int32_t r = 0; r < bm.bmHeight; ++r)
        std::memcpy(dst + r * row, rows.data() + uint64_t(r) * uint64_t(bm.bmWidthBytes), static_cast<size_t>(tight));
    // Padding is not counted: 24-bit rows of 5 pixels, 2 of them, give 30 even when a stride of 16
    // spreads them over 32 bytes.
    return static_cast<int32_t>(tight * uint64_t(bm.bmHeight));
}

QV_API void *kbCreatePackedDib(int32_t width, int32_t height, int32_t bitsPerPixel, const void *pixels,
                               int32_t stride, const uint32_t *palette, int32_t paletteCount, int32_t dotsPerInch) {
    InfoWithTable info;
    uint64_t sourceRow = 0;
    uint32_t entries = 0;
    if (dotsPerInch < 0 ||
        !prepare(width, height, bitsPerPixel, pixels, stride, palette, paletteCount, info, sourceRow, entries)) {
        SetLastError(EINVAL);
        return nullptr;
    }
    // Rounded up, so that the scan's truncating conversion gives the same dpi back.
    int32_t perMeter = static_cast<int32_t>((int64_t(dotsPerInch) * 10000 + 253) / 254);
    // For 200 dpi the sum is 2000253 / 254 = 7875, and 7875 * 254 / 10000 truncates to 200; 7874
    // would give 199. A dotsPerInch of 0 stays 0.
    info.header.biXPelsPerMeter = perMeter;
    info.header.biYPelsPerMeter = perMeter;
    uint64_t dibRow = _pl_dib_row_bytes(width, bitsPerPixel);
    uint64_t tight = (uint64_t(width) * uint64_t(bitsPerPixel) + 7) / 8;
    uint64_t table = uint64_t(entries) * sizeof(RGBQUAD);
    uint64_t image = dibRow * uint64_t(height);
    // GHND asks for a zero-filled, moveable block: the padding after each row is therefore zero,
    // and the address has to come from GlobalLock.
    HGLOBAL block = GlobalAlloc(GHND, static_cast<size_t>(sizeof(BITMAPINFOHEADER) + table + image));
    if (!block) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    std::memcpy(p, &info.header, sizeof(BITMAPINFOHEADER));
    std::memcpy(p + sizeof(BITMAPINFOHEADER), info.colors, static_cast<size_t>(table));
    // The rows follow the entries actually stored, not the full 256: a 4-bit image with the grey
    // ramp has them at 40 + 16 * 4 = 104.
    uint8_t *rows = p + sizeof(BITMAPINFOHEADER) + table;
    const auto *src = static_cast<const uint8_t *>(pixels);
    // A DIB with a positive height keeps its bottom row first.
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(rows + uint64_t(height - 1 - r) * dibRow, src + r * sourceRow, static_cast<size_t>(tight));
    GlobalUnlock(block);
    return block;
}

QV_API void kbFreeGlobal(void *block) {
    if (block) GlobalFree(block);
}
