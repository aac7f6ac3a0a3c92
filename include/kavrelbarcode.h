/*
 * kavrelbarcode.h - the public interface of the Kavrel barcode library.
 *
 * Three families of plain C exports:
 *   qv*      work on the one process-wide instance that exists while the library is loaded;
 *   mt*      work on instances made with mtCreateBarcodeInstance and freed with
 *            mtDestroyBarcodeInstance;
 *   win32QV* work on sessions.
 *
 * Scan functions return the number of barcodes found (0 or more) or a negative value;
 * mtGetLastError / qvGetLastError then tell what failed.
 */
#ifndef KAVRELBARCODE_H
#define KAVRELBARCODE_H

#include <stdint.h>

/* QV_API marks every export: on Linux it makes the symbol visible (the library is
   built with hidden visibility); a 32-bit Windows build would add __stdcall. */
#if defined(_WIN32)
#define QV_API __declspec(dllexport) __stdcall
#else
#define QV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BarcodeInstance BarcodeInstance; /* an mt* handle */
typedef struct BarcodeState BarcodeState;       /* a win32QV* session */

/* ---- Instances and errors ---- */

/* A new instance with every property at its default, or NULL when memory is short. */
QV_API BarcodeInstance *mtCreateBarcodeInstance(void);
/* Frees the instance and everything its getters returned. Returns 0. A background
   scan the instance still holds is aborted and waited for first; no other call on
   the instance may run meanwhile, and the handle is not used afterwards. */
QV_API int mtDestroyBarcodeInstance(BarcodeInstance *instance);

/* The last error code of an instance (0: none; 1009..1033 scan, bitmap and image
   load failures, 1034 and 1035 split failures, 2015..2112 PDF failures) and the
   system error that went with it. Every scan or image load that fails sets it; a
   scan of a file by name clears it first, so after a scan that returned a count, a
   code other than 0 says what went wrong on the way (1024: a time-out struck; 1018
   or 1033: a page of the file was not read). See kavrelbarcode_scan.h.

   The split (TifSplitPath set, TifSplitMode choosing where documents begin and end)
   fails the scan, which then returns -1, when a document is not written whole:
   1034  a document could not be written: the pattern gives it no name (a document
         without a barcode under "%s.tif"; "%d_%s.tif" names it), its folder does not
         exist, or a write or the close failed. Nothing is left under its name: each
         document is written under a temporary name and renamed when it is whole.
   1035  a page could not be copied and is left out of its document; the document's
         other pages are written.
   No document of a split overwrites another: a later document that would get an
   earlier one's name (also when the values differ only in the '/' and '\' that names
   leave out) is written with "_2", "_3", ... before the extension (INV001_2.tif);
   TifSplitMode 4 still starts a new document only where the value changes. A value
   too long for a file name (255 bytes) is cut, keeping its start, a short hash of the
   whole value and the extension. */
QV_API int32_t mtGetLastError(BarcodeInstance *instance);
QV_API int32_t mtGetLastWinError(BarcodeInstance *instance);
QV_API int32_t qvGetLastError(void);
QV_API int32_t qvGetLastWinError(void);

#ifdef __cplusplus
}
#endif

/* Property accessors: qvGet<Name>/qvSet<Name> and mtGet<Name>/mtSet<Name>. */
#include "kavrelbarcode_accessors.h"
/* Scans, background scans and result getters. */
#include "kavrelbarcode_scan.h"
/* Bitmap handles and packed DIBs made and freed by Linux callers. */
#include "kavrelbarcode_bitmap.h"
/* JPEG, PNG and GIF images decoded for the caller. */
#include "kavrelbarcode_images.h"
/* PDF files written from TIFF pages. */
#include "kavrelbarcode_writer.h"
/* PDF pages loaded for the caller, the PDF page information and the PDF tool name. */
#include "kavrelbarcode_pdf.h"

#endif /* KAVRELBARCODE_H */
