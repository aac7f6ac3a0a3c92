// Our stand-in for the Windows bitmap services the engine was designed around:
// the BITMAP record, the DIB headers, bitmap handles and the few calls the engine
// makes on them. Field widths are the documented ones; the behaviour is what the
// engine relies on.
//
// Row order, the one thing every caller must keep straight:
// - A device bitmap (CreateBitmapIndirect) holds its rows top row first.
// - A DIB section holds them as its header says: bottom row first for a positive
//   biHeight, top row first for a negative one.
// - GetBitmapBits always delivers the rows top row first, bmWidthBytes apart,
//   whatever the storage order.
// - GetDIBits delivers them in the order the caller's header asks (positive
//   biHeight: bottom row first), each row padded to 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winlike.h"

typedef void *HGDIOBJ;
typedef void *HDC;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void *bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the info header is 40 bytes in every file and DIB");

// The header of OS/2-era files; only its size is ever looked at.
struct BITMAPCOREHEADER {
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12, "the core header is 12 bytes");

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];  // the colour table follows the header (biSize bytes on)
};

// Compressions.
#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u

// Colour-table usages.
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u

// The largest pixel buffer a bitmap may have: every row offset the engine
// computes stays inside 32 bits.
constexpr uint64_t PL_MAX_BITMAP_BYTES = 0x7FFFFFFFull;

// Our bitmap object. Callers see it only through the handle.
struct KbBitmap;
typedef KbBitmap *HBITMAP;

// A device bitmap from a BITMAP record. The rows at bmBits (top row first,
// bmWidthBytes apart) are copied; null bits give a zeroed bitmap. Refused (null,
// last error set): a width, height or row size that is not positive, a row size
// too small for the width and depth, a depth other than 1, 4, 8, 16, 24 or 32,
// more than one plane, or a buffer above PL_MAX_BITMAP_BYTES.
HBITMAP CreateBitmapIndirect(const BITMAP *record);

// A DIB section from an info header and, for 8 bits or fewer, the colour table
// that follows it. The pixels are zeroed; *bits receives them. Only uncompressed
// (BI_RGB) and BI_BITFIELDS layouts; no file mapping (section must be null).
// Colour tables longer than the depth allows are cut to 2^depth entries.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset);

// Fills a BITMAP record for a bitmap handle (bmType 0, positive bmHeight; bmBits
// is the pixel storage of a DIB section, null for a device bitmap). Returns the
// bytes written, 0 for a bad handle or a buffer smaller than a BITMAP.
int GetObject(HGDIOBJ object, int bufferBytes, void *buffer);

// Copies up to `bytes` bytes of the bitmap's rows, top row first, bmWidthBytes
// apart. Returns the bytes copied, 0 on failure.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void *bits);

// With bits null: fills the caller's header (all of it when its biBitCount is 0,
// else its biSizeImage) and returns the height. With bits: copies `lines` rows
// from row `start` (counted from the bottom for a positive biHeight in the
// caller's header, from the top for a negative one), rows padded to 4 bytes, and
// the colour table into info->bmiColors for 8 bits or fewer. Only the bitmap's
// own width and depth are delivered. Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT usage);

// Frees a bitmap. FALSE for null or anything that is not one of our bitmaps.
BOOL DeleteObject(HGDIOBJ object);

// ---- Helpers of our own ----
// Bytes of one row of `width` pixels of `bitsPerPixel`, padded to 4 bytes; 0 when
// the width is not positive or the product does not fit 64 bits sensibly.
uint64_t _pl_dib_row_bytes(int64_t width, int bitsPerPixel);
// True for the depths a bitmap may have.
bool _pl_valid_depth(int bitsPerPixel);
// The colour table of a DIB section (null and 0 for other bitmaps).
const RGBQUAD *_pl_bitmap_colors(HBITMAP bitmap, uint32_t *count);
