/*
 * kavrelbarcode_utility.h - a TIFF page decoded for the caller, the two bitmap
 * writers and the utilities.
 *
 * The qv* forms and the utilities without a prefix work on the process-wide
 * instance, as every qv* export does: calls of that family must not overlap.
 */
#ifndef KAVRELBARCODE_UTILITY_H
#define KAVRELBARCODE_UTILITY_H

#include <stdint.h>

#include "kavrelbarcode.h"
#include "kavrelbarcode_bitmap.h"
#include "kavrelbarcode_images.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- A TIFF page ---- */

/* Page `page` of a TIFF file (1 the first; 0 is the first too) as a new
   QVBitmap that belongs to the caller, who frees the pixels (bmBits) and then
   the record with qvLibBarCodeFree. Rows are bottom row first, bmWidthBytes (a
   multiple of 4) apart:
     1 bit    the page's bits; *photometric 0 when a set bit is black, 1 when a
              set bit is white
     8 bits   grey, 0 black (4-bit pages give 4 bits, 0 black), *photometric 1
     24 bits  blue, green, red: colour, palette, CMYK, 16-bit and old-style JPEG
              pages; *photometric the page's PhotometricInterpretation
   photometric may be NULL. NULL when the file cannot be opened, the file has no
   such page (a page past the last is never answered with another page), or
   the page cannot be decoded; the instance's last error is then 1018 (1033
   when memory ran out) and mtGetLastWinError the system error that went with
   it (that of the open for a file that cannot be opened, 0 for a missing
   page). A load that succeeds leaves the last error as it was. The qv form uses the process-wide
   instance (its FilePathEncoding). */
QV_API QVBitmap *mtLoadTIFImage(BarcodeInstance *instance, const char *fileName, uint16_t page,
                                uint16_t *photometric);
QV_API QVBitmap *qvLoadTIFImage(const char *fileName, uint16_t page, uint16_t *photometric);

/* The number of pages (directories) of a TIFF file, at most 65535; 0 when it
   cannot be opened or the name is NULL. */
QV_API uint16_t qvGetTIFPageCount(const char *fileName);

/* ---- Bitmap writers ---- */

/* Writes a bitmap handle as a bitmap dump file, which the scans of ".dat" names
   read: a 24-byte record (type, width, height, bytes per row as a multiple of 4,
   planes, bits per pixel as little-endian 32-bit and 16-bit values, then 4 zero
   bytes), then the rows, bottom row of the image first. Returns 1 written, 0
   when the bitmap cannot be copied (the process-wide instance's last error is
   then 1012, 1013 or 1014: a NULL handle, or one that is not a bitmap), the file
   cannot be created (the message "Cannot open output file"), or a write or the
   close fails. The name is used as given. */
QV_API int32_t qvSaveBitmap(KbBitmap *bitmap, const char *fileName);

/* Writes a packed DIB held in a global memory block (kbCreatePackedDib) as a
   BMP file: the 14-byte file header ("BM", the file size, two zero words, the
   pixel offset 14 + 40 + colour-table size), then the DIB's bytes from its info
   header on. Only 40-byte info headers are written. For a DIB that is not
   run-length encoded the image size, ((bits x width + 31) / 32) x 4 x |height|,
   is also stored into the DIB's own biSizeImage. Returns 1 written; 0 for a
   NULL block, another header size, a header whose colour table and pixels do
   not lie inside the block (no file is then made), a file that cannot be
   created, or a failed write or close. */
QV_API int32_t qvSaveDIBtoBMP(void *dib, const char *fileName);

/* ---- Utilities ---- */

/* Registering a control is a service of a system this library does not run
   on: nothing is loaded, and the call fails as when OLE cannot start, with -1
   and the message "Register OCX <name>: OleInitialise Failed <error>". */
QV_API int32_t RegisterOCX(void *unused1, void *unused2, const char *fileName);

/* Opens a document with the desktop's program for it: xdg-open, started
   directly (never through a shell), in the document's folder (the part of the
   path before its last '/' or '\'; "." when there is none or it is the first
   character), given the document's name as seen from that folder ("./" put
   before a name that starts with '-'). Returns 0 whatever becomes of it, once
   xdg-open has ended. window is not used. */
QV_API int32_t MySystem(void *window, void *unused, const char *path);

/* Converts a Code 39 text to full ASCII in place ("+A" becomes "a", "%U" 127,
   ...). Returns the new length; 0 when the text is not valid full ASCII (an
   invalid pair, a character Code 39 does not have), is empty, or converts to
   512 bytes or more: the text is then unchanged. A text without pairs converts
   to itself. */
QV_API int16_t qvConvertCode39Extended(char *text);

/* Keeps a folder name (at most 259 bytes; a longer one is cut). Nothing in the
   library uses it. Returns 1; 0 for NULL, which keeps the old name. */
QV_API int32_t qvSetTempFolder(const char *folder);

/* Runs the page preparation on a caller's record with the process-wide
   instance's settings: gamma correction (in place, on the caller's pixels),
   then the conversion for scanning: a 1-bit page stays as it is, a grey or
   colour page that is not bilevel becomes an 8-bit grey page while
   ColorProcessingLevel is above 0 (an 8-bit page stays itself), every other
   page a 1-bit page (rows of (width - 1) / 8 + 1 bytes, a set bit black for
   photometric 0, white for any other); then, on that page, the median filter
   when MedianFilter is on and the noise reduction when NoiseReduction is set,
   along the rows for orientation 10 (the vertical pass), along the columns for
   any other value (the horizontal pass). Returns the prepared page: the caller's own record, or a new record
   and pixels that belong to the caller (free the pixels, then the record, with
   qvLibBarCodeFree). NULL for a record that cannot be read whole (no pixels,
   a size or depth out of range, rows shorter than the width) or when memory
   runs out. */
QV_API QVBitmap *qvDemoHelperA(QVBitmap *bitmap, uint16_t photometric, uint16_t orientation);

/* Copies the pages of a TIFF file (numbered from 0) into another file.
   tessaplexHelperB appends every page of input to output; tessaplexHelperC
   copies pages first to last (last below 0: the last page) and appends them
   when append is non-zero, else writes a new file. An output name ending in
   "pdf" is written as a PDF, its keywords the first value of the last qv* scan
   (none when it found nothing). Returns 0 when every page was written; -1 when
   the input cannot be opened or has no such pages, the output cannot be
   written (a new file is then not left behind), or a page could not be copied;
   for a PDF output the PDF writer's result (0 written, 1 failed). */
QV_API int32_t tessaplexHelperB(const char *input, const char *output);
QV_API int32_t tessaplexHelperC(const char *input, const char *output, int32_t first, int32_t last,
                                int32_t append);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_UTILITY_H */
