/*
 * kavrelbarcode_bitmap.h - making and freeing the bitmap handles and packed DIBs
 * that the bitmap scans take, for callers without the Windows bitmap services.
 *
 *   KbBitmap *    what the bitmap-handle scans (qvScanBarCodeFromBitmap,
 *                 mtScanBarCodeFromBitmap) take and the bitmap-handle PDF loaders
 *                 return; make one with kbCreateBitmap, free it with kbDeleteBitmap.
 *   void *        a packed DIB in a global memory block, what the DIB scans
 *                 (qvScanBarCodeFromDIB, mtScanBarCodeFromDIB) take; make one with
 *                 kbCreatePackedDib, free it with kbFreeGlobal.
 *
 * Pixels, for every function here:
 *   - rows are given top row of the image first, `stride` bytes apart (0: rows
 *     packed tight, (width * bitsPerPixel + 7) / 8 bytes each); a negative height
 *     or stride is refused. The image loaders (kavrelbarcode_images.h) hand back
 *     rows bottom row first: copy their rows in reverse order before passing them;
 *   - bitsPerPixel is 1, 4, 8, 24 or 32 (16 is accepted and passed through);
 *   - 1-bit rows start at the most significant bit of their first byte; 24-bit
 *     pixels are blue, green, red; 32-bit pixels blue, green, red and a fourth byte;
 *   - 8-bit pixels are read by the scan as grey levels (0 black, 255 white).
 * A palette is optional: entries 0x00RRGGBB, at most 2^bitsPerPixel of them; for
 * 1-bit images the scan takes a first entry of 0xFFFFFFFF (white, with the fourth
 * byte set) as "a zero bit is white".
 */
#ifndef KAVRELBARCODE_BITMAP_H
#define KAVRELBARCODE_BITMAP_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KbBitmap KbBitmap; /* a bitmap handle */

/* A bitmap handle holding a copy of the pixels (rows top row first, see above).
   NULL when an argument is out of range (width or height not positive, an
   unknown depth, a stride shorter than a row, a palette longer than the depth
   allows, no pixels) or memory is short. */
QV_API KbBitmap *kbCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const void *pixels,
                                int32_t stride, const uint32_t *palette, int32_t paletteCount);

/* Frees a bitmap handle (also those the bitmap-handle PDF loaders return).
   NULL is ignored. */
QV_API void kbDeleteBitmap(KbBitmap *bitmap);

/* The size and depth of a bitmap handle. 0, or -1 for a bad handle. Any of the
   pointers may be NULL. */
QV_API int32_t kbGetBitmapInfo(KbBitmap *bitmap, int32_t *width, int32_t *height, int32_t *bitsPerPixel);

/* Copies a bitmap handle's rows into the caller's buffer, top row first, `stride`
   bytes apart (0: packed tight); the buffer holds stride * height bytes. Returns
   the bytes of pixel data copied, or -1 for a bad handle, a short stride or no
   buffer. */
QV_API int32_t kbGetBitmapPixels(KbBitmap *bitmap, void *pixels, int32_t stride);

/* A packed DIB in a new global memory block: a 40-byte info header, the palette
   (paletteCount entries, or none) and the rows, stored bottom row first with each
   row padded to 4 bytes, as DIBs are. The pixels are given top row first as for
   kbCreateBitmap. dotsPerInch becomes the DIB's resolution (0: none, which the scan
   reads as 200). NULL on a bad argument or when memory is short. */
QV_API void *kbCreatePackedDib(int32_t width, int32_t height, int32_t bitsPerPixel, const void *pixels,
                               int32_t stride, const uint32_t *palette, int32_t paletteCount, int32_t dotsPerInch);

/* Frees a global memory block (a packed DIB from kbCreatePackedDib). NULL is
   ignored. */
QV_API void kbFreeGlobal(void *block);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_BITMAP_H */
