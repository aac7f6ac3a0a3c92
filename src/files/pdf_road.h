// The PDF road: PDF pages counted, rendered or taken as the one image that
// fills them, turned into a QVBitmap or a bitmap handle, and page ranges written
// to new files, all through the PDF back end's table (pdf_backend.h). The road
// reads no PDF syntax itself; it calls the table in a fixed order and turns its
// answers into the instance's error codes (2015-2112).
//
// The back end is the PDF module (libkavrelpdf.so), loaded once for the process
// from the folder this library's own code lies in, by absolute path only; a
// missing module, a missing entry or another table version gives 2100. MuPDF is
// the module's only renderer: PdfImageRasterOptions 0x10 and 0x20 still call
// SetPDFiumFileName / SetDPLRFileName and SelectRenderer, which the module
// accepts (1) while it keeps rendering with MuPDF; 0x04 (the second renderer)
// goes to the table's DrawPage, which draws pixels at PdfDpi and PdfBpp that the
// road makes into a bitmap handle or a QVBitmap. LastErrorCode 404 (a password
// needed and not given, or wrong) is error 2018.
//
// Page loads run on the page workers of a scan, several at once when PdfLocking
// takes no lock. Nothing here writes an instance field during a page load: a
// load reports its error code and page information in a QvPdfOutcome, which its
// caller publishes (_qv_pdf_publish, under a lock of its own that GetPdfInfo
// reads under too). The session's PdfImageOnly is never written either: a page
// without a full-page image is rendered, and the next page tries its own image
// again, so a page reads the same whichever thread reads the pages before it.
//
// The password is passed to the back end and to nothing else: it is never
// traced or shown.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "files/pdf_backend.h"
#include "platform/winlike.h"

struct BarcodeInstance;

// Instance errors stored by the road.
constexpr int32_t QV_ERR_PDF_FULL_PATH = 2015;
constexpr int32_t QV_ERR_PDF_SHORT_PATH = 2016;
constexpr int32_t QV_ERR_PDF_PASSWORD = 2018;
constexpr int32_t QV_ERR_PDF_LIBRARY_MISSING = 2100;
constexpr int32_t QV_ERR_PDF_NO_OBJECT = 2102;
constexpr int32_t QV_ERR_PDF_NOT_OPENED = 2103;
constexpr int32_t QV_ERR_PDF_NO_RENDER = 2106;
constexpr int32_t QV_ERR_PDF_NO_IMAGE_LIST = 2107;
constexpr int32_t QV_ERR_PDF_NO_PAGE = 2108;
constexpr int32_t QV_ERR_PDF_NO_COPY = 2109;
constexpr int32_t QV_ERR_PDF_NO_HANDLE = 2110;
constexpr int32_t QV_ERR_PDF_NO_PDFIUM = 2111;
constexpr int32_t QV_ERR_PDF_NO_RENDERER = 2112;

// PdfImageRasterOptions bits.
constexpr uint16_t QV_PDF_SECOND_RENDERER = 0x04;
constexpr uint16_t QV_PDF_NO_DIRECT_ACCESS = 0x08;
constexpr uint16_t QV_PDF_SELECT_PDFIUM = 0x10;
constexpr uint16_t QV_PDF_SELECT_RENDERER = 0x20;

// Image kinds handed between the steps.
constexpr int QV_PDF_KIND_REFUSED = -1;
constexpr int QV_PDF_KIND_NONE = 0;
constexpr int QV_PDF_KIND_JPEG = 1;
constexpr int QV_PDF_KIND_BMP = 2;
constexpr int QV_PDF_KIND_TIFF = 3;
constexpr int QV_PDF_KIND_SECOND_RENDERER = 99;

// What GetPdfInfo reports of the last page load.
struct QvPdfPageInfo {
    int32_t nPdfPageImages;      // images on the page, -1 until measured
    int32_t nPdfPageTextLength;  // length of its text, -1 until measured
    int32_t bPdfPageIsImage;     // 1: one image covers the page
};

// The outcome of one operation, for its caller to publish.
struct QvPdfOutcome {
    bool cleared;        // the operation started afresh: its code replaces the last error
    int32_t error;       // 0, or the code of its last failure
    uint32_t winError;   // the system error that goes with it
    bool pageMeasured;   // page holds the page information of a page load
    QvPdfPageInfo page;
};

// A scan's page loads, for the publishing rule: once a page of the scan failed,
// its code stays the last error whatever other threads' pages report after it.
struct QvPdfScanState {
    bool failed;
};

// ---- Back end ----
// The table in use: a test's, else the loaded module's (loading it when it is
// not loaded yet); null when there is none.
const PdfBackend *_qv_pdf_backend(void);
// At process attach: loads the module when it lies in this library's folder.
void _qv_pdf_preload_library(HMODULE module);
// Test hooks. A table installed here is used instead of the module (null: the
// module again). A folder set here is where the module is looked for (null:
// this library's own folder); the module loaded so far is forgotten.
void _qv_pdf_set_test_backend(const PdfBackend *backend);
void _qv_pdf_set_module_folder(const char *folder);

// ---- The PDF mutex ----
// Waits without limit for, or releases, hPdfMutex when it exists.
void _qv_pdf_lock(void);
void _qv_pdf_unlock(void);
// 1 while the calling thread holds the PDF mutex (for tests of the locking).
int _qv_pdf_lock_held(void);

// ---- Operations ----
// Pages of the file (0 on failure); the instance's last error is set.
int _qv_pdf_page_count(BarcodeInstance *instance, const char *name);

// One page (from 1) as a new QVBitmap (rows bottom-up; pixels and record from
// the runtime heap) or, with wantHandle, a bitmap handle (rows top-down); null
// on failure. imageOnly: take the page's full-page image when it has one.
// Writes nothing of the instance: the outcome says what to publish.
void *_qv_pdf_load_page_image(int imageOnly, const char *name, BarcodeInstance *instance, int page, int wantHandle,
                              QvPdfOutcome *outcome);

// Publishes an outcome into the instance (last error, page information). With
// scan given (a page load of a scan), pageFailed marks the scan failed, and
// once it is, no later page's code replaces the failed page's.
void _qv_pdf_publish(BarcodeInstance *instance, const QvPdfOutcome &outcome, QvPdfScanState *scan = nullptr,
                     bool pageFailed = false);
// The page information as the last published page load left it.
QvPdfPageInfo _qv_pdf_page_info(BarcodeInstance *instance);

// Pages first..last (from 0) of source into output: a multi-page TIFF when the
// name ends in ".tif" or ".tiff" (any case), else a PDF. The output is written
// under a temporary name in its folder and renamed when written; nothing is
// left on failure. Refused (0, nothing written): a range that is not one, a
// name over 502 characters or without a base, an output that is the source
// itself under any name. Returns the back end's result, 0 on failure.
int _qv_pdf_write_pages(BarcodeInstance *instance, const char *output, const char *source, int first, int last);

// ---- Steps, exposed for tests ----
// The scale to render a page of width x height points at: 1.0, or less when the
// rendered bytes (8 bits: 3 a pixel; 1 bit: 1/8) pass maxMem megabytes. 0 when
// the page size is zero, negative or not finite.
double _qv_pdf_render_scale(double width, double height, unsigned dpi, unsigned bitsPerPixel, unsigned maxMem);
