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
 * mtGetLastError / qvGetLastError then tell what failed. Check the last error after
 * every scan, also one that returned a count: a time-out gives its count (often 0) with
 * 1024, and a file with a page that could not be read gives the other pages' count with
 * that page's error (see the codes at mtGetLastError).
 *
 * Defaults that surprise new callers (each noted where its accessor is declared, in
 * kavrelbarcode_accessor_list.h; every property: kb_list_properties):
 *   - check digits are left off the values (ShowCheckDigit 0);
 *   - a UPC-A symbol is reported as "EAN13" with a leading 0 (ReadUPCA 0);
 *   - the 2-D symbologies and DataBar are off (ReadPDF417, ReadMicroPDF417,
 *     ReadDataMatrix, ReadQRCode, ReadDatabar 0);
 *   - a scan uses up to 4 threads of its instance (MaxThreads 4);
 *   - FNC4 in Code 128 arrives as the byte 4 before its character (see
 *     mtGetBarString in kavrelbarcode_scan.h).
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

/* Threads. Different instances may be used on different threads at once: each has its
   own settings, results and worker threads. One instance is used by one thread at a
   time, with one exception: while its background scan runs, other threads may wait for
   it, abort it and ask for its progress, count and exit code (kavrelbarcode_scan.h).
   The qv* functions all work on the one process-wide instance, so their calls from
   several threads must not overlap; a program with several threads gives each its own
   mt* instance. A scan also runs worker threads of its instance (MaxThreads, 4 by
   default, the calling thread among them): a program that scans on N threads at once
   should set MaxThreads 1 on each instance. libtiff's messages about a file follow the
   ShowTifMessages of the instance that reads or writes it. The library installs
   libtiff's process-wide message handlers once and leaves them alone afterwards. */

/* A new instance with every property at its default, or NULL when memory is short. */
QV_API BarcodeInstance *mtCreateBarcodeInstance(void);
/* Frees the instance and everything its getters returned. Returns 0. A background
   scan the instance still holds is aborted and waited for first; no other call on
   the instance may run meanwhile, and the handle is not used afterwards. */
QV_API int mtDestroyBarcodeInstance(BarcodeInstance *instance);

/* The last error code of an instance and the system error that went with it
   (mtGetLastWinError: on Linux the errno value, 0 where the list says so). Every scan
   or image load that fails sets them; a scan of a file by name (and a background
   scan) clears both first, the other scans leave an earlier code in place unless they
   set one. After a scan that returned a count, a code other than 0 says what went
   wrong on the way (1024: a time-out struck; 1018 or 1033: a page of the file was not
   read).
     0     no error
     1009  a BMP file cannot be opened (errno of the open: ENOENT, EACCES, ...)
     1010  the 14-byte header of a BMP file cannot be read (errno of the read; EIO
           when the file is too short)
     1011  the information header of a BMP file, with its first palette entry, cannot
           be read (as 1010)
     1012  copying a bitmap: memory for a bitmap handle's pixels cannot be had, or the
           handle gives fewer pixels than its size (errno)
     1013  copying a bitmap: the bitmap given is unusable (no rows, a row shorter than
           its width and depth, an unknown depth, no pixels, larger than a bitmap may
           be, a DIB that is not an uncompressed DIB: EINVAL), or memory for the copy
           cannot be had (errno)
     1014  copying a bitmap: the handle cannot be described (not a bitmap handle)
     1018  the scan failed, and no code above says why: a file that cannot be opened
           (errno of the open, ENOENT for a missing file), a file that its reader
           cannot decode, such as a PNG file named .tif (EINVAL), a name that is
           missing (EINVAL) or longer than 259 bytes (ENAMETOOLONG), a file whose every
           page failed; with a count: a page of the file was not read
     1019  a DIB scan was given no DIB (0)
     1024  the scan ended normally, but a time-out struck during it (0); it comes with
           the count of what was read
     1030  refused: a background scan holds the instance (system error unchanged)
     1031  there is no background scan to wait for or to abort (unchanged)
     1032  the background scan's thread cannot be started (unchanged)
     1033  out of memory (the system error the failed allocation left, such as ENOMEM);
           with a count: memory ran out for one page
     1034, 1035  a split failed, see below
     2015..2112  PDF failures (2100: the PDF module libkavrelpdf.so cannot be loaded
           from this library's folder, or lacks its entry point; 0)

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
/* Settings files: every setting saved and loaded. */
#include "kavrelbarcode_settings.h"
/* Sessions: files read on a bare scan context, properties by number. */
#include "kavrelbarcode_session.h"
/* A TIFF page for the caller, bitmap writers and the utilities. */
#include "kavrelbarcode_utility.h"
/* PDF pages loaded for the caller, the PDF page information and the PDF tool name. */
#include "kavrelbarcode_pdf.h"
/* Results files (XML, CSV) and batch jobs. */
#include "kavrelbarcode_results.h"
/* PDF files written from TIFF pages. */
#include "kavrelbarcode_writer.h"

#endif /* KAVRELBARCODE_H */
