/*
 * kavrelbarcode_scan.h - scanning files and bitmaps, background scans, and reading
 * back what a scan found.
 *
 * Scans. Each returns the number of barcodes found (0 or more) or a negative
 * value when the scan failed (-1; -2 for a file whose every page has a layout
 * that is not read); every failure sets the last error, and mtGetLastError /
 * qvGetLastError then tell why (the codes and the system error that goes with
 * each: at mtGetLastError in kavrelbarcode.h). Check the last error after every
 * scan: a time-out returns what was read (often 0 barcodes) with 1024.
 * Pages that cannot be read do not fail the scan of a TIFF file: such a page
 * (one whose layout is not read, such as colour samples in separate planes, or
 * one whose directory is damaged, as in a file cut short) is skipped, and the
 * scan returns the barcodes of the other pages, in the same order whatever the
 * thread count. The last error then says that a page was not read: 1018 (1033
 * when memory ran out for it), with the count of 0 or more; it stands over a
 * time-out's 1024. When no page gave a barcode, the scan returns the skipped
 * page's failure (-1, -2) with 1018.
 * The 16-bit results are defined in their low 16 bits; the mt* forms that return
 * 32 bits give the same value sign-extended. Only the scans of a file by name
 * clear the last error first; the bitmap scans and the open-file scan leave an
 * earlier error in place unless they set one.
 *
 * A scan of a file by name chooses its reader by the name alone, never by the
 * file's contents; the name's end is compared in any case:
 *   ".bmp"            BMP file
 *   ".pdf"            PDF document (through the PDF module)
 *   ".dat"            bitmap dump file (as this library writes them)
 *   ".jpg", ".jpeg"   JPEG image
 *   ".png"            PNG image
 *   ".gif"            GIF image
 *   any other name    TIFF file (".tif", ".tiff", no extension, "scan.tif.bak", ...)
 * So a file whose contents do not match its name fails: a PNG file named .tif is
 * read as a TIFF and the scan returns -1 with 1018 (system error EINVAL). A name
 * that begins with "http://", "https://" or "ftp://" and holds a '.' gives 0.
 * Names are at most 259 bytes; longer ones fail.
 *
 * Background scans: mtScanBarCodeInBackground starts a file scan on a thread of
 * its own. The instance holds the thread until mtScanBarCodeWait reports its end
 * (or a failed wait). Meanwhile every other scan on the instance, of any kind
 * (mtScanBarCodeFromHandle too), is refused with -1 and error 1030 (a refused
 * scan stores -1 as the exit code as well), and the caller may only wait, abort
 * and ask for progress, count and exit code; the result getters answer as for an
 * index out of range until the wait has reported the end. Several threads may
 * wait at once. An abort given at any time while the instance holds the thread,
 * even at once after the start, stops the scan at its next line or page.
 *
 * Results. A result index runs from 1 to the count the scan returned; after a
 * failed scan every index is out of range, in every getter. The texts returned
 * belong to the instance: they stay valid until its next scan or its destruction,
 * and must not be changed or freed. Values are UTF-8 text after the Encoding
 * setting.
 */
#ifndef KAVRELBARCODE_SCAN_H
#define KAVRELBARCODE_SCAN_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KbBitmap; /* a bitmap handle, see kavrelbarcode_bitmap.h */

/* ---- Scans ---- */

/* A file by name (see above for the roads). */
QV_API int16_t qvScanBarCode(const char *fileName);
QV_API int32_t mtScanBarCode(BarcodeInstance *instance, const char *fileName);

/* A packed DIB in a global memory block (kbCreatePackedDib): info header, colour
   table, rows bottom row first unless the height is negative. The DIB's
   resolution (200 dpi when it gives none) and polarity become the instance's
   BitmapResolution and Photometric for later bitmap scans. */
QV_API int16_t qvScanBarCodeFromDIB(void *dib);
QV_API int16_t mtScanBarCodeFromDIB(BarcodeInstance *instance, void *dib);

/* A bitmap handle (kbCreateBitmap), read at the instance's BitmapResolution and
   Photometric. */
QV_API int16_t qvScanBarCodeFromBitmap(struct KbBitmap *bitmap);
QV_API int32_t mtScanBarCodeFromBitmap(BarcodeInstance *instance, struct KbBitmap *bitmap);

/* The fields of a raw bitmap record, in order: type (0), width, height, bytes per
   row (rows lie that many bytes rounded up to 4 apart, top row first; with a
   negative height, bottom row first), planes (1), bits per pixel (1, 4, 8, 16, 24,
   32) and the pixels. A bitmap from the image loaders (kavrelbarcode_images.h),
   whose rows are bottom row first, is passed as (0, bmWidth, -bmHeight,
   bmWidthBytes, 1, bmBitsPixel, bmBits) with the loader's photometric value set as
   the instance's Photometric; given with its positive height it is read upside
   down, rectangles and all. Read at the
   instance's BitmapResolution and Photometric. A failed read sets the last
   error (1018, or 1033 when memory ran out); a time-out that struck during a
   read that ended is not turned into one. */
QV_API int16_t mtScanBarCodeFromBitmapA(BarcodeInstance *instance, int32_t type, int32_t width, int32_t height,
                                        int32_t widthBytes, uint16_t planes, uint16_t bitsPerPixel, void *bits);

/* A bitmap dump file written by this library. */
QV_API int16_t qvScanBarCodeFromBitmapDump(const char *fileName);
QV_API int16_t mtScanBarCodeFromBitmapDump(BarcodeInstance *instance, const char *fileName);

/* A TIFF file the caller has opened (its file descriptor), with a type text
   ("jpg", "png" and "gif" are refused with -1, as is no type). The descriptor is
   handed over: the library closes it before the call returns, whether the file
   reads or not (also when the scan is refused), so the caller must not close or
   use it afterwards. The result is the reader's, in full. The last error is not
   cleared first; a failure sets it (1018, 1033 out of memory, 1030 refused
   while a background scan holds the instance), and so does a page that could
   not be read (1018, with the count). */
QV_API int32_t mtScanBarCodeFromHandle(BarcodeInstance *instance, int32_t fd, const char *type);

/* ---- Background scans ---- */

/* Starts a scan of the file on a thread of its own. 0 started; -1 refused (1030:
   one is already held; 1018: no name or one longer than 259 bytes) or the thread
   could not be started (1032). */
QV_API int32_t qvScanBarCodeInBackground(const char *fileName);
QV_API int32_t mtScanBarCodeInBackground(BarcodeInstance *instance, const char *fileName);

/* Waits up to milliseconds (negative: without limit). 0 the scan has ended (the
   instance no longer holds it), also when there is none to wait for (then with
   error 1031); 1 still running; -1 the wait failed (the system error is kept). */
QV_API int32_t qvScanBarCodeWait(int32_t milliseconds);
QV_API int32_t mtScanBarCodeWait(BarcodeInstance *instance, int32_t milliseconds);

/* Asks the background scan to stop at its next line or page; the abort is never
   lost, however soon after the start it comes. 0, or -1 (error 1031) when there
   is no background scan. */
QV_API int32_t qvScanBarCodeAbort(void);
QV_API int32_t mtScanBarCodeAbort(BarcodeInstance *instance);

/* Percent (0..100) of the pages of the current or last scan read so far. */
QV_API int32_t qvGetProgress(void);
QV_API int32_t mtGetProgress(BarcodeInstance *instance);

/* Barcodes found so far by the current or last scan. */
QV_API int32_t qvGetBarCodeCount(void);
QV_API int32_t mtGetBarCodeCount(BarcodeInstance *instance);

/* The result of the last scan: the last scan call's (-1 for one refused while a
   background scan held the instance), or the background scan's, stored when it
   ends. */
QV_API int32_t qvGetScanExitCode(void);
QV_API int32_t mtGetScanExitCode(BarcodeInstance *instance);

/* ---- Results (index 1 .. count) ---- */

/* The value; "" for an index outside 1..count. Values of 2-D symbols are text after
   the Encoding setting (UTF-8 by default). Linear values hold the symbol's bytes as
   decoded, unconverted: in Code 128 an FNC4 arrives as the byte 4 before the
   character it shifts ("ABC\x04iXY" for ABC, U+00E9, XY: FNC4 and 'i' stand for
   0xE9), the control characters of code set A and DEL as spaces; a GS1-128 value is its element string without
   the leading FNC1 ("0109501101530003"). Check digits are left off unless
   ShowCheckDigit is set; Codabar values keep their start and stop characters
   (ShowCodabarStartStop). */
QV_API const char *qvGetBarString(int16_t index);
QV_API const char *mtGetBarString(BarcodeInstance *instance, int16_t index);

/* Copies the value with its terminator into buffer (bufferSize bytes, terminator
   included) and returns the length copied. A value too long for the buffer is cut
   at a character boundary to fit. -1 for an index outside 1..count, no buffer or
   a size below 1; the buffer is then untouched. */
QV_API int32_t qvGetBarStringA(int16_t index, char *buffer, int32_t bufferSize);
QV_API int32_t mtGetBarStringA(BarcodeInstance *instance, int16_t index, char *buffer, int32_t bufferSize);

/* As mtGetBarStringA, with the value as single bytes: characters up to U+00FF
   become one byte each, others are dropped. A value too long is cut to fit. */
QV_API int32_t mtGetRawBarString(BarcodeInstance *instance, int16_t index, char *buffer, int32_t bufferSize);

/* The type name; "" for an index outside 1..count. Every name a result can carry:
     "CODE39"           Code 39
     "CODE39 EXTENDED"  Code 39 whose full-ASCII pairs were converted (ExtendedCode39)
     "CODE128"          Code 128
     "GS1-128"          Code 128 that opens with FNC1
     "SHORTCODE128"     short Code 128 (ReadShortCode128)
     "CODE25"           every 2 of 5 form: Interleaved, ITF-14, Industrial, IATA,
                        Matrix, Data Logic
     "CODABAR"          Codabar
     "CODE93"           Code 93
     "PATCH"            Patch code
     "EAN13"            EAN-13, and UPC-A while ReadUPCA is off
     "EAN8"             EAN-8
     "UPCA"             UPC-A (ReadUPCA)
     "UPCE"             UPC-E
                        (an EAN/UPC add-on follows the value after a space)
     "DATABAR"          every GS1 DataBar form
     "PDF417"           PDF417 and MicroPDF417; also a PDF417 symbol found but not
                        decoded, with the value "UNREAD" (ReportUnreadBarcodes bit 8)
     "DATAMATRIX"       DataMatrix
     "QRCODE"           QR Code
     "UNREAD"           a symbol or region found but not decoded, value "UNREAD"
                        (ReportUnreadBarcodes)
     "USER"             a value given in TifSplitValues for a page without a barcode
                        (TIFF split) */
QV_API const char *qvGetBarStringType(int16_t index);
QV_API const char *mtGetBarStringType(BarcodeInstance *instance, int16_t index);

/* The rectangle (left <= right, top <= bottom, pixels of the page) and the page
   number from 1. With the PageNo setting not 0 the result is PageNo. For an
   index outside 1..count the rectangle is not written and the result is -1 (or
   PageNo). */
QV_API int16_t qvGetBarStringPos(int16_t index, int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
QV_API int16_t mtGetBarStringPos(BarcodeInstance *instance, int16_t index, int32_t *left, int32_t *top,
                                 int32_t *right, int32_t *bottom);
/* The page as mtGetBarStringPos gives it, widened to 32 bits. */
QV_API int32_t mtGetBarStringPage(BarcodeInstance *instance, int16_t index);
/* One corner value each; -1 for an index outside 1..count. */
QV_API int32_t mtGetBarStringTlx(BarcodeInstance *instance, int16_t index);
QV_API int32_t mtGetBarStringTly(BarcodeInstance *instance, int16_t index);
QV_API int32_t mtGetBarStringBrx(BarcodeInstance *instance, int16_t index);
QV_API int32_t mtGetBarStringBry(BarcodeInstance *instance, int16_t index);

/* The direction the barcode was read in: 1 left to right, 4 right to left,
   2 top to bottom, 8 bottom to top; -1 for an index outside 1..count. */
QV_API int32_t qvGetBarStringDirection(int16_t index);
QV_API int32_t mtGetBarStringDirection(BarcodeInstance *instance, int16_t index);

/* The number of reads that agreed on the barcode; -1 for an index outside 1..count. */
QV_API int32_t qvGetBarCodeConfidence(int16_t index);
QV_API int32_t mtGetBarCodeConfidence(BarcodeInstance *instance, int16_t index);

/* A quality score from 1 (poor) to 5 (good); -1 for an index outside 1..count. */
QV_API int32_t qvGetBarStringQualityScore(int16_t index);
QV_API int32_t mtGetBarStringQualityScore(BarcodeInstance *instance, int16_t index);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_SCAN_H */
