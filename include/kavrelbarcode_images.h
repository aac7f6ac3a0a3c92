/*
 * kavrelbarcode_images.h - JPEG, PNG and GIF images decoded by the library and
 * handed to the caller.
 *
 * Each loader returns a new QVBitmap, or NULL when the file cannot be opened or
 * decoded; the instance's last error (mtGetLastError) is then 1018, or 1033 when
 * memory ran out (for a JPEG or PNG image also when it is larger than a bitmap
 * may be), and mtGetLastWinError gives the system error of the open (0 for a
 * file that opened but did not decode). A load that succeeds leaves the last
 * error as it was.
 *
 * The record and its pixel buffer are two blocks that belong to the caller:
 * free the pixels (bmBits) first, then the record, each with qvLibBarCodeFree.
 * Rows are stored bottom row first, each bmWidthBytes apart (a multiple of 4),
 * while kbCreateBitmap, kbCreatePackedDib and mtScanBarCodeFromBitmapA take rows
 * top row first. To scan a loaded image, pass it to mtScanBarCodeFromBitmapA with
 * its height negated (a negative height there means bottom row first), or copy its
 * rows in reverse order (row bmHeight - 1 first) for kbCreateBitmap; passed as it
 * is, the image is read upside down and the rectangles are mirrored.
 * The photometric variable receives the polarity of the pixels in TIFF's
 * numbering (0: a zero sample is white, 1: a zero sample is black). The qv*
 * forms use the process-wide instance's settings.
 *
 *   JPEG  8 bits grey (bmWidth then counts the padding of each row, filled
 *         white) or 24 bits blue, green, red; CMYK images come out grey.
 *   PNG   32 bits blue, green, red and alpha (0xFF where the file has none).
 *   GIF   24 bits blue, green, red: image number PageNo of the file (0 the
 *         first), composed over the images before it.
 */
#ifndef KAVRELBARCODE_IMAGES_H
#define KAVRELBARCODE_IMAGES_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef KB_BUILDING_LIBRARY
#include "core/types.h" /* the library's own definition of the same record */
#else
typedef struct QVBitmap {
    int32_t bmType;       /* 0 */
    int32_t bmWidth;      /* pixels */
    int32_t bmHeight;     /* rows */
    int32_t bmWidthBytes; /* bytes per row, a multiple of 4 */
    uint16_t bmPlanes;    /* 1 */
    uint16_t bmBitsPixel; /* 8, 24 or 32 */
    void *bmBits;         /* bmWidthBytes * bmHeight bytes, bottom row first */
} QVBitmap;
#endif

#ifdef __cplusplus
extern "C" {
#endif

QV_API QVBitmap *mtLoadJPEGImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric);
QV_API QVBitmap *qvLoadJPEGImage(const char *fileName, uint16_t *photometric);
QV_API QVBitmap *mtLoadPNGImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric);
QV_API QVBitmap *qvLoadPNGImage(const char *fileName, uint16_t *photometric);
QV_API QVBitmap *mtLoadGIFImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric);
QV_API QVBitmap *qvLoadGIFImage(const char *fileName, uint16_t *photometric);

/* Frees a block a loader returned (a record or its pixels). Returns 0. */
QV_API int32_t qvLibBarCodeFree(void *block);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_IMAGES_H */
