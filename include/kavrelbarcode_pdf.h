/*
 * kavrelbarcode_pdf.h - PDF pages loaded for the caller, the page information of
 * the last PDF page loaded, and the PDF tool name.
 *
 * PDF files are read through the PDF module (libkavrelpdf.so, on MuPDF), which
 * the library loads from its own folder; without it every PDF operation fails
 * with 2100. Pages are rendered at PdfDpi with PdfBpp bits per pixel (8: grey,
 * 1: black and white), made smaller when the rendered page would pass PdfMaxMem
 * megabytes; a page that is one image covering the page is taken as that image
 * instead when PdfImageOnly is on (JPEG images as they are stored).
 * PdfPassword opens protected files.
 *
 * The last error (mtGetLastError) after a PDF operation that failed:
 *   2018  the file needs a password that was not given, or the password is wrong
 *   2100  the PDF module is missing, or is not one this library can use
 *   2102  the PDF module cannot make its library object
 *   2103  the file cannot be opened (not a PDF, damaged beyond repair, missing)
 *   2106  the page gave nothing when rendered (also: a page of no size)
 *   2107  the list of the page's images cannot be read (the page is rendered)
 *   2108  there is no such page
 *   2109  the page's bitmap cannot be copied
 *   2110  the bitmap handle cannot be made
 * A scan of a PDF file by name (mtScanBarCode of a name ending in ".pdf") reads
 * its pages as a TIFF's are read, and returns -1 with one of these codes when a
 * page cannot be loaded.
 */
#ifndef KAVRELBARCODE_PDF_H
#define KAVRELBARCODE_PDF_H

#include <stdint.h>

#include "kavrelbarcode.h"
#include "kavrelbarcode_bitmap.h"
#include "kavrelbarcode_images.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page `page` (from 1; 16 bits) of a PDF file as a new QVBitmap, rows bottom
   row first (8 bits grey, 24 bits blue, green, red, or 1 bit with a set bit
   white), or NULL with the last error set. Free the pixels, then the record,
   with qvLibBarCodeFree. The three further arguments are not used (pass 0).
   The qv form works on the process-wide instance. */
QV_API QVBitmap *mtLoadPDFImage(BarcodeInstance *instance, const char *fileName, int32_t page, int32_t unused1,
                                int32_t unused2, int32_t unused3);
QV_API QVBitmap *qvLoadPDFImage(const char *fileName, int32_t page, int32_t unused1, int32_t unused2,
                                int32_t unused3);

/* The page count of the file into *pageCount (0 when it cannot be opened; the
   pointer may be NULL), then, when the file has pages, page `page` as a bitmap
   handle (rows top row first) that the caller frees with kbDeleteBitmap; NULL
   on failure. The two further arguments are not used. */
QV_API KbBitmap *mtLoadPDFImageH(BarcodeInstance *instance, const char *fileName, int32_t page, int32_t *pageCount,
                                 int32_t unused1, int32_t unused2);
QV_API KbBitmap *qvLoadPDFImageH(const char *fileName, int32_t page, int32_t *pageCount, int32_t unused1,
                                 int32_t unused2);

/* The page information of the last PDF page the instance (NULL: the process-wide
   instance) loaded: the number of images on it and the length of its text (-1
   when not measured: the text is measured only for bitmap handles), and whether
   it is one image covering the page (1) or not (0), which is also returned. Any
   pointer may be NULL. */
QV_API int32_t GetPdfInfo(BarcodeInstance *instance, int32_t *images, int32_t *textLength, int32_t *isImage);

/* The PDF tool name: "verypdf" or "informatik" in any case are accepted (1) and
   kept as given; any other name is refused (0) and the old one kept. No
   operation of the library reads it. The getter returns the instance's own text
   ("verypdf" unless set). */
QV_API int32_t mtSetPDFTool(BarcodeInstance *instance, const char *name);
QV_API const char *mtGetPDFTool(BarcodeInstance *instance);
QV_API int32_t qvSetPDFTool(const char *name);
QV_API const char *qvGetPDFTool(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_PDF_H */
