/*
 * kavrelbarcode_writer.h - writing PDF files from TIFF pages.
 *
 * tessaplexHelperA converts pages firstPage..lastPage (from 1; firstPage 0:
 * every page) of the TIFF file inputName into the PDF file outputName, one PDF
 * page a TIFF page at the image's physical size (300 dpi when the page has no
 * resolution; PdfDpi for every page when PdfInput is set on the process-wide
 * instance). keywords (or NULL) becomes the PDF's /Keywords. reserved is not
 * used. Returns 0 when the PDF was written, 1 on any failure: a NULL name
 * (the PDF never goes to the standard output), an output that is the input
 * file, page numbers outside 0..65535, a range that holds no page, a page the
 * writer cannot represent, a write or the close that failed (a full disk).
 * The PDF is written under a temporary name beside outputName and renamed when
 * whole, so a failure leaves nothing under outputName (an older file of that
 * name stays). Messages go to libtiff's handlers (ShowTifMessages).
 *
 * Pages are copied without decoding when their data can be: Group 4 and
 * Deflate pages in one strip or in tiles, JPEG pages (strips merged into one
 * stream). Other pages are encoded: 1-bit pages as Group 4, the rest as JPEG
 * (palettes become colour, alpha is composed over white).
 */
#ifndef KAVRELBARCODE_WRITER_H
#define KAVRELBARCODE_WRITER_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_API int32_t tessaplexHelperA(const char *inputName, const char *outputName, int32_t firstPage, int32_t lastPage,
                                int32_t reserved, const char *keywords);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_WRITER_H */
