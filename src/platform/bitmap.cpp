// Bitmap handles over the runtime heap: device bitmaps and DIB sections.
#include "platform/bitmap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr uint32_t kBitmapMagic = 0x4B42424Du;  // "KBBM"
}  // namespace

// One heap record plus a separate pixel buffer that the record owns. For a device bitmap header,
// nColors and colors stay zero from newBitmap, and dibSection tells the readers whether those
// fields mean anything.
struct KbBitmap {
    uint32_t magic;
    BITMAP bm;          // bmHeight positive; bmBits set only for a DIB section
    // In a DIB section bm.bmBits and the caller's *bits hold this same address, so the buffer must
    // not move while the handle lives.
    uint8_t *pixels;    // bmWidthBytes * bmHeight bytes
    bool bottomUp;      // storage: first row is the image's bottom row
    bool dibSection;
    BITMAPINFOHEADER header;  // a DIB section's header as given (sign of biHeight kept)
    // Entries of colors that were filled; it stays 0 above 8 bits per pixel.
    uint32_t nColors;
    RGBQUAD colors[256];
};

bool _pl_valid_depth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

// Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, 16 bytes. The limits on width (2^40) and depth (64) keep the product at 2^46 or
// less, so it cannot wrap.
uint64_t _pl_dib_row_bytes(int64_t width, int bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0 || bitsPerPixel > 64 || width > (int64_t(1) << 40)) return 0;
    return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32) * 4;
}

// Whole bytes without padding: 10 pixels of 1 bit need (10 + 7) / 8 = 2. CreateBitmapIndirect uses
// it as the lower bound for the caller's row size, so any row padding is accepted.
static uint64_t minimalRowBytes(int64_t width, int bitsPerPixel) {
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 7) / 8;
}

// Turns a handle into a bitmap, or null when it is null or lacks the tag. It leaves the last error
// alone; callers that report a failure set EINVAL themselves.
static KbBitmap *asBitmap(HGDIOBJ object) {
    auto *b = static_cast<KbBitmap *>(object);
    return (b && b->magic == kBitmapMagic) ? b : nullptr;
}

// Gives a zeroed record with a zeroed buffer, or null with ENOMEM set. The tag is written last,
// once both allocations have succeeded; the caller still has to fill in bm and the layout flags.
static KbBitmap *newBitmap(uint64_t pixelBytes) {
    auto *b = new (std::nothrow) KbBitmap();
    if (!b) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    // One byte at least, so that an allocation never fails merely for being empty.
    b->pixels = static_cast<uint8_t *>(std::calloc(1, pixelBytes ? static_cast<size_t>(pixelBytes) : 1));
    if (!b->pixels) {
        delete b;
        SetLastError(ENOMEM);
        return nullptr;
    }
    b->magic = kBitmapMagic;
    return b;
}

HBITMAP CreateBitmapIndirect(const BITMAP *record) {
    // The signed fields are tested for being positive before the row size is cast to unsigned,
    // where a negative value would look huge and pass the comparison.
    if (!record || record->bmWidth <= 0 || record->bmHeight <= 0 || record->bmWidthBytes <= 0 ||
        record->bmPlanes != 1 || !_pl_valid_depth(record->bmBitsPixel) ||
        static_cast<uint64_t>(record->bmWidthBytes) < minimalRowBytes(record->bmWidth, record->bmBitsPixel)) {
        SetLastError(EINVAL);
        return nullptr;
    }
    // Both factors are positive 32-bit values, so the 64-bit product is exact when it meets the
    // limit.
    uint64_t total = static_cast<uint64_t>(record->bmWidthBytes) * static_cast<uint64_t>(record->bmHeight);
    if (total > PL_MAX_BITMAP_BYTES) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    KbBitmap *b = newBitmap(total);
    if (!b) return nullptr;
    b->bm = *record;
    // The record was copied whole, so the type and the pointer are reset; otherwise GetObject
    // would hand out the address of the caller's own buffer.
    b->bm.bmType = 0;
    b->bm.bmBits = nullptr;
    b->bottomUp = false;
    b->dibSection = false;
    // Reads bmWidthBytes * bmHeight bytes, row padding included, so the caller's buffer must be
    // that long.
    if (record->bmBits) std::memcpy(b->pixels, record->bmBits, static_cast<size_t>(total));
    return b;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *info, UINT, void **bits, HANDLE section, DWORD) {
    // Cleared before any check, so that each refusal leaves the caller with null.
    if (bits) *bits = nullptr;
    if (!info || section) {
        SetLastError(EINVAL);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // Widened before the sign is dropped: the negation of -2147483648 does not fit in 32 bits.
    int64_t height = h.biHeight;
    uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || rows == 0 || h.biPlanes != 1 ||
        !_pl_valid_depth(h.biBitCount) || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) ||
        (h.biCompression == BI_BITFIELDS && h.biBitCount != 16 && h.biBitCount != 32)) {
        SetLastError(EINVAL);
        return nullptr;
    }
    uint64_t rowBytes = _pl_dib_row_bytes(h.biWidth, h.biBitCount);
    // Dividing the limit avoids multiplying first. It also keeps the casts to LONG below in range,
    // as neither rows nor rowBytes can exceed the limit.
    if (rowBytes == 0 || rowBytes > PL_MAX_BITMAP_BYTES || rows > PL_MAX_BITMAP_BYTES / rowBytes) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    KbBitmap *b = newBitmap(rowBytes * rows);
    if (!b) return nullptr;
    b->bm.bmType = 0;
    b->bm.bmWidth = h.biWidth;
    b->bm.bmHeight = static_cast<LONG>(rows);
    b->bm.bmWidthBytes = static_cast<LONG>(rowBytes);
    b->bm.bmPlanes = 1;
    b->bm.bmBitsPixel = h.biBitCount;
    b->bm.bmBits = b->pixels;
    b->bottomUp = h.biHeight > 0;
    b->dibSection = true;
    b->header = h;
    if (h.biBitCount <= 8) {
        // A table longer than the depth can index is cut: nothing past 2^depth is ever read.
        uint32_t most = 1u << h.biBitCount;
        // biClrUsed of 0 means a full table: 16 entries at 4 bits. A value of 300 at 8 bits is cut
        // to 256, which is also the capacity of colors.
        uint32_t n = h.biClrUsed ? h.biClrUsed : most;
        if (n > most) n = most;
        b->nColors = n;
        // The table starts biSize bytes on, not at bmiColors, so headers longer than 40 bytes work
        // too. The entries are copied and info is not needed afterwards.
        const auto *table = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(info) + h.biSize);
        std::memcpy(b->colors, table, n * sizeof(RGBQUAD));
    }
    if (bits) *bits = b->pixels;
    return b;
}

int GetObject(HGDIOBJ object, int bufferBytes, void *buffer) {
    KbBitmap *b = asBitmap(object);
    if (!b) {
        SetLastError(EINVAL);
        return 0;
    }
    // A null buffer is a question for the size needed, and the handle must be valid even for that.
    if (!buffer) return static_cast<int>(sizeof(BITMAP));
    if (bufferBytes < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(EINVAL);
        return 0;
    }
    std::memcpy(buffer, &b->bm, sizeof(BITMAP));
    return static_cast<int>(sizeof(BITMAP));
}

// Row r of the image counted from the top, in the bitmap's storage.
static const uint8_t *imageRow(const KbBitmap *b, int64_t r) {
    // With 3 rows stored bottom-up, image row 0 is stored row 2. The caller must keep r within
    // 0..bmHeight - 1.
    int64_t stored = b->bottomUp ? b->bm.bmHeight - 1 - r : r;
    return b->pixels + static_cast<size_t>(stored) * static_cast<size_t>(b->bm.bmWidthBytes);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void *bits) {
    KbBitmap *b = asBitmap(bitmap);
    if (!b || !bits || bytes <= 0) {
        SetLastError(EINVAL);
        return 0;
    }
    uint64_t rowBytes = static_cast<uint64_t>(b->bm.bmWidthBytes);
    uint64_t total = rowBytes * static_cast<uint64_t>(b->bm.bmHeight);
    uint64_t want = static_cast<uint64_t>(bytes) < total ? static_cast<uint64_t>(bytes) : total;
    auto *out = static_cast<uint8_t *>(bits);
    uint64_t done = 0;
    // Copies row by row because a bottom-up bitmap has to be turned over. The last piece may be
    // part of a row: 20 bytes from rows of 8 go as 8, 8 and 4. want never exceeds the total, so r
    // stays within the image.
    for (int64_t r = 0; done < want; ++r) {
        uint64_t n = want - done < rowBytes ? want - done : rowBytes;
        std::memcpy(out + done, imageRow(b, r), static_cast<size_t>(n));
        done += n;
    }
    return static_cast<LONG>(done);
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT) {
    KbBitmap *b = asBitmap(bitmap);
    if (!b || !info) {
        SetLastError(EINVAL);
        return 0;
    }
    BITMAPINFOHEADER &h = info->bmiHeader;
    uint64_t rowBytes = _pl_dib_row_bytes(b->bm.bmWidth, b->bm.bmBitsPixel);
    if (!bits) {
        // A biBitCount of 0 asks for the whole header; otherwise only biSizeImage is written and
        // the caller's other fields stay as they are.
        if (h.biBitCount == 0) {
            h.biSize = sizeof(BITMAPINFOHEADER);
            h.biWidth = b->bm.bmWidth;
            h.biHeight = b->bm.bmHeight;
            h.biPlanes = 1;
            h.biBitCount = b->bm.bmBitsPixel;
            h.biCompression = BI_RGB;
            h.biXPelsPerMeter = b->dibSection ? b->header.biXPelsPerMeter : 0;
            h.biYPelsPerMeter = b->dibSection ? b->header.biYPelsPerMeter : 0;
            h.biClrUsed = 0;
            h.biClrImportant = 0;
        }
        h.biSizeImage = static_cast<DWORD>(rowBytes * static_cast<uint64_t>(b->bm.bmHeight));
        return b->bm.bmHeight;
    }
    // No conversion or scaling is done, so depth and width must match exactly. Of biHeight only
    // the sign is used, further down. Refusing start at or past the height keeps the subtraction
    // below from wrapping.
    if (h.biBitCount != b->bm.bmBitsPixel || h.biWidth != b->bm.bmWidth || start >= static_cast<UINT>(b->bm.bmHeight)) {
        SetLastError(EINVAL);
        return 0;
    }
    uint64_t count = lines;
    if (count > static_cast<uint64_t>(b->bm.bmHeight) - start) count = static_cast<uint64_t>(b->bm.bmHeight) - start;
    bool bottomFirst = h.biHeight > 0;
    auto *out = static_cast<uint8_t *>(bits);
    // Stored rows may be shorter or longer than the padded output. At 10 pixels of 8 bits the
    // output row is 12 bytes: a stored row of 10 is copied and 2 zero bytes added, one of 16 is
    // cut to 12.
    size_t copy = static_cast<size_t>(b->bm.bmWidthBytes) < rowBytes ? static_cast<size_t>(b->bm.bmWidthBytes)
                                                                       : static_cast<size_t>(rowBytes);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t line = static_cast<int64_t>(start + i);  // in the caller's order
        // Rows are asked for from the top because imageRow hides the storage order. With height 5,
        // start 1 and bottom row first, the first row delivered is 5 - 1 - 1 = 3 from the top.
        int64_t fromTop = bottomFirst ? b->bm.bmHeight - 1 - line : line;
        uint8_t *dst = out + i * rowBytes;
        std::memcpy(dst, imageRow(b, fromTop), copy);
        if (copy < rowBytes) std::memset(dst + copy, 0, static_cast<size_t>(rowBytes - copy));
    }
    if (b->bm.bmBitsPixel <= 8) {
        // The caller's block has room for the whole table after its header, as with
        // any BITMAPINFO; the one-entry array in the record is only its start.
        uint8_t *table = reinterpret_cast<uint8_t *>(info) + (h.biSize >= sizeof(BITMAPINFOHEADER) ? h.biSize : sizeof(BITMAPINFOHEADER));
        uint32_t most = 1u << b->bm.bmBitsPixel;
        // Writes all 2^depth entries whatever biClrUsed says. Entries of a DIB section past
        // nColors come out as zero; on the grey ramp at 4 bits entry 5 is 5 * 255 / 15 = 85.
        for (uint32_t i = 0; i < most; ++i) {
            RGBQUAD q{};
            if (b->dibSection && i < b->nColors) {
                q = b->colors[i];
            } else if (!b->dibSection) {
                // A device bitmap has no table: a grey ramp from black to white.
                BYTE v = static_cast<BYTE>(most > 1 ? i * 255 / (most - 1) : 0);
                q = RGBQUAD{v, v, v, 0};
            }
            std::memcpy(table + i * sizeof(RGBQUAD), &q, sizeof q);
        }
    }
    return static_cast<int>(count);
}

BOOL DeleteObject(HGDIOBJ object) {
    KbBitmap *b = asBitmap(object);
    if (!b) {
        SetLastError(EINVAL);
        return FALSE;
    }
    b->magic = 0;
    // The pixels go before the record that holds their pointer. Addresses obtained through *bits
    // or bmBits end here as well.
    std::free(b->pixels);
    delete b;
    return TRUE;
}

// The pointer leads into the bitmap itself, so it is valid only until DeleteObject.
const RGBQUAD *_pl_bitmap_colors(HBITMAP bitmap, uint32_t *count) {
    KbBitmap *b = asBitmap(bitmap);
    if (!b || !b->dibSection || b->nColors == 0) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = b->nColors;
    return b->colors;
}
