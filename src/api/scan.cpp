// The scan exports: a file by name, a packed DIB, a bitmap handle, the fields of a
// raw bitmap, a bitmap dump file and an open TIFF file; and background scans with
// their controls. Each scan stores its count in the instance (nResults), where
// the result getters find it, and turns a failure into the instance's last error.
//
// The busy state has one owner. While an instance holds a background thread
// (hScanThread, claimed atomically), a scan is allowed only on that thread:
// the background thread marks itself as the instance's scanner in a
// thread-local, so the hand-over from one scan core to the next inside its own
// scan (a ".bmp" file going on to the bitmap scan, a dump file to the bitmap
// scan) needs no window in which the instance looks free. A foreground scan on
// any other thread is refused for the whole time the instance holds the thread.
// bCheckBusy is kept as before (cleared by the background thread for its own
// scan and by a core that hands its bitmap on, set again by every scan core),
// but no longer decides anything.
//
// A refused scan stores its -1 as the exit code, as every scan export does, and
// 1030 as the last error; nResults stays, as it belongs to the background scan
// that holds the instance (the getters answer nothing meanwhile).
//
// Failures that end a scan before anything is read also set nResults to -1, so
// that the getters never hand out the previous scan's values as if this scan had
// found them.
//
// An abort from the caller is a bit of bAbort of its own (QV_ABORT_CALLER), which
// the scan's reset of its results keeps: an abort given right after the start,
// before the background thread has reached that reset, still stops the scan. The
// next scan clears it when it starts.
#include <unistd.h>

#include <tiffio.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "core/instance.h"
#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "core/workers.h"
#include "files/bmp.h"
#include "files/dispatch.h"
#include "files/pdf_road.h"
#include "files/tiff_split.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_scan.h"
#include "platform/bitmap.h"
#include "platform/winlike.h"

// ---- Scan cores (also the Java binding's and the background thread's road) ----
int _mtScanBarCode(BarcodeInstance *instance, const char *fileName);
int _mtScanBarCodeFromDIB(BarcodeInstance *instance, HGLOBAL dib);
int _mtScanBarCodeFromBitmap(BarcodeInstance *instance, HBITMAP bitmap);
int _mtScanBarCodeFromBitmapA(BarcodeInstance *instance, int32_t type, int32_t width, int32_t height,
                              int32_t widthBytes, uint16_t planes, uint16_t bitsPerPixel, void *bits);
int _mtScanBarCodeFromBitmapDump(BarcodeInstance *instance, const char *fileName);

namespace {

constexpr int32_t kErrScanFailed = 1018;
constexpr int32_t kErrNoDib = 1019;
constexpr int32_t kErrBusy = 1030;
constexpr int32_t kErrNoBackgroundScan = 1031;
constexpr int32_t kErrThreadStart = 1032;
constexpr int32_t kErrOutOfMemory = 1033;

// The longest file name the name buffers hold.
constexpr size_t kMaxName = 259;

// The instance whose background scan runs on this thread, if any.
thread_local BarcodeInstance *t_backgroundScanOf = nullptr;

// Stands in hScanThread between claiming the instance and storing the thread.
char g_startingMarker;
HANDLE const kStarting = &g_startingMarker;

BarcodeInstance *globalInstance() { return _qv_global_instance(); }

int16_t to16(int value) { return static_cast<int16_t>(value); }


// Clears an abort the caller asked for in an earlier background scan, on the state
// and its page workers.
void clearCallerAbort(BarcodeState *session) {
    if (!session) return;
    session->bAbort.fetch_and(uint8_t(~QV_ABORT_CALLER), std::memory_order_relaxed);
    for (int k = 1; k < QV_MAX_WORKERS; ++k) {
        const WorkerSlot &slot = session->workers[k];
        if (slot.hThread && slot.pSession && slot.pSession != session) clearCallerAbort(slot.pSession);
    }
}

// The busy rule, run by every scan core and by the exports before them. A scan
// that may go on starts without the abort of an earlier background scan; the
// background thread's own scans keep theirs, which may have come already.
bool refusedAsBusy(BarcodeInstance *instance) {
    if (t_backgroundScanOf != instance) {
        if (instance->hScanThread.load() != nullptr) {
            instance->nLastError = kErrBusy;
            return true;
        }
        clearCallerAbort(instance->pSession);
    }
    instance->bCheckBusy.store(1);
    return false;
}

// The frame of every scan export: refused while another scan holds the instance;
// the result, cut to 16 bits, is also stored as the exit code (-1 when refused).
template <typename Core>
int16_t exportScan(BarcodeInstance *instance, Core core) {
    if (!instance) return -1;
    const int16_t r = refusedAsBusy(instance) ? int16_t(-1) : to16(core());
    instance->nScanExitCode.store(r);
    return r;
}

// Callers waiting on each held background thread. Whoever sees the end gives the
// thread up, but closes its handle only once every other waiter has left the wait
// on it; a waiter counts itself in under the same lock under which the thread is
// given up, so none can start waiting on a handle about to be closed.
std::mutex g_waitLock;
std::condition_variable g_waitersLeft;
std::map<HANDLE, int> g_waiters;

// A scan that ended before reading anything: no results, and the failure mapped
// to an error code unless the caller has stored a more precise one.
int failScan(BarcodeInstance *instance, bool mapError) {
    instance->nResults = -1;
    if (mapError) _qv_set_scan_error(instance);
    return -1;
}

// A failure whose cause the table of codes names no more precisely than "the
// scan failed": 1018, or 1033 when memory ran out, with the system error.
void setFailure(BarcodeInstance *instance, uint32_t systemError) {
    instance->nLastError = systemError == ENOMEM ? kErrOutOfMemory : kErrScanFailed;
    instance->nLastWinError = systemError;
}

// A file read that kept its count over pages it could not read (a layout that is
// not read, a damaged directory) says so: the count stays, and the last error is
// the one a failed read of that page gives (1018; 1033 when memory ran out). It
// stands over a time-out's 1024: a page that was not read matters more.
void reportSkippedPages(BarcodeInstance *instance) {
    const QvSkippedPages &skipped = instance->pSession->skippedPages;
    if (instance->nResults < 0 || !skipped.last) return;
    instance->nLastError = skipped.lastError == -4 ? kErrOutOfMemory : kErrScanFailed;
    instance->nLastWinError = GetLastError();
}

bool hasPrefix(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// ---- The PDF road ----
// The context every PDF page callback receives: the instance whose cached PDF
// settings the pages are loaded with, the file, and the scan's publishing state
// (page workers load pages at once).
struct PdfPageContext {
    BarcodeInstance *instance;
    const char *fileName;
    QvPdfScanState scan;
};

// Holds the PDF mutex for a whole page load when PdfLocking is 2.
struct PageLoadLock {
    bool held;
    explicit PageLoadLock(bool take) : held(take) {
        if (held) _qv_pdf_lock();
    }
    ~PageLoadLock() {
        if (held) _qv_pdf_unlock();
    }
    PageLoadLock(const PageLoadLock &) = delete;
    PageLoadLock &operator=(const PageLoadLock &) = delete;
};

QVBitmap *pdfLoadPageCallback(void *context, int page, float *resolution, u16 *photometric) {
    auto *ctx = static_cast<PdfPageContext *>(context);
    BarcodeInstance *instance = ctx->instance;
    PageLoadLock lock(instance->cachedPdfLocking == 2);
    if (resolution) *resolution = instance->cachedPdfDpi;
    if (photometric) *photometric = 1;
    QvPdfOutcome outcome;
    // PdfImageOnly is read, never written, during the scan: page workers read
    // it at once.
    auto *bitmap = static_cast<QVBitmap *>(
        _qv_pdf_load_page_image(instance->pSession->PdfImageOnly, ctx->fileName, instance, page, 0, &outcome));
    QV_TRACE(instance->pSession, "_qv_pdf_load_page_callback: page %d %s\n", page, bitmap ? "loaded" : "failed");
    // A failed page ends the scan: its code stays the last error, whatever the
    // pages other threads load meanwhile report.
    _qv_pdf_publish(instance, outcome, &ctx->scan, bitmap == nullptr);
    return bitmap;
}

void pdfFreePageCallback(void *, QVBitmap *bitmap) {
    if (!bitmap) return;
    std::free(bitmap->bmBits);
    std::free(bitmap);
}

// A range that is not written fails the split as a TIFF document that is not
// written does: the scan returns -1 with 1034.
int pdfSplitCallback(void *context, const char *source, const char *output, int first, int last) {
    auto *ctx = static_cast<PdfPageContext *>(context);
    const int r = _qv_pdf_write_pages(ctx->instance, output, source, first, last);
    if (r == 0) {
        TIFFError(output, "Error, can't write the document %s (pages %d to %d of %s)", output, first + 1, last + 1,
                  source);
        BarcodeState *state = ctx->instance->pSession;
        if (state->splitError == 0) state->splitError = QV_ERR_SPLIT_DOCUMENT;
    }
    return r;
}

// The ".pdf" road of the file scan: the pages counted, then read through the
// callback page loop (on the worker threads as a TIFF's pages are), then split.
int scanPdf(BarcodeInstance *instance, const char *fileName) {
    BarcodeState *session = instance->pSession;
    const u16 imageOnly = session->PdfImageOnly;
    session->splitError = 0;
    const int pages = _qv_pdf_page_count(instance, fileName);
    QV_TRACE(session, "_qv_pdf_page_count: %d pages\n", pages);
    // A document that cannot be opened fails with the PDF road's code and its
    // system error; one that opened without pages, with 1018.
    if (pages < 1) return failScan(instance, instance->nLastError == 0);
    session->PdfInput = 1;
    PdfPageContext context{instance, fileName, QvPdfScanState{false}};
    const int n = QVReadBarCodeFromCallBack(session, fileName, pdfLoadPageCallback, pdfFreePageCallback,
                                            pdfSplitCallback, &context, pages, &instance->ppValues,
                                            &instance->ppTypes);
    instance->nResults = to16(n);
    session->PdfInput = 0;
    if (instance->nResults >= 0 && session->splitError != 0) {
        // The barcodes were read, but the pages they were to file are not where
        // they belong.
        instance->nResults = -1;
        instance->nLastError = session->splitError;
    }
    _qv_set_scan_error(instance);
    session->PdfImageOnly = imageOnly;
    return instance->nResults;
}

// Reads a copied bitmap into the instance's results.
int readCopy(BarcodeInstance *instance, QVBitmap *copy, float dpi, uint16_t photometric) {
    const int n = QVReadBarCodeFromBitmap(instance->pSession, copy, dpi, &instance->ppValues, &instance->ppTypes,
                                          photometric);
    instance->nResults = to16(n);
    return instance->nResults;
}

// A copy that came out empty (a handle that could not be described) is no page.
bool usableCopy(const QVBitmap &copy) { return copy.bmWidth > 0 && copy.bmHeight > 0 && copy.bmBits; }

DWORD backgroundScanThread(void *param) {
    auto *instance = static_cast<BarcodeInstance *>(param);
    t_backgroundScanOf = instance;
    instance->bCheckBusy.store(0);
    const int32_t code = to16(_mtScanBarCode(instance, instance->szBackgroundFile));
    instance->nScanExitCode.store(code);
    t_backgroundScanOf = nullptr;
    return static_cast<DWORD>(code);
}

// Leaves the wait on thread; when release is set and this caller is the one that
// takes the thread out of the instance, closes its handle once no one else waits
// on it.
void leaveWait(BarcodeInstance *instance, HANDLE thread, bool release) {
    std::unique_lock<std::mutex> lock(g_waitLock);
    auto it = g_waiters.find(thread);
    if (it != g_waiters.end() && --it->second == 0) {
        g_waiters.erase(it);
        g_waitersLeft.notify_all();
    }
    HANDLE expected = thread;
    if (!release || !instance->hScanThread.compare_exchange_strong(expected, nullptr)) return;
    g_waitersLeft.wait(lock, [thread] { return g_waiters.find(thread) == g_waiters.end(); });
    lock.unlock();
    CloseHandle(thread);
}

}  // namespace

// ---------------------------------------------------------------- cores

int _mtScanBarCode(BarcodeInstance *instance, const char *fileName) {
    if (refusedAsBusy(instance)) return -1;
    instance->nLastError = 0;
    instance->nLastWinError = 0;
    if (!fileName || std::strlen(fileName) > kMaxName) {
        SetLastError(fileName ? ENAMETOOLONG : EINVAL);
        return failScan(instance, true);
    }
    char name[kMaxName + 1];
    _qv_copy_text(name, sizeof name, fileName);

    const char *dot = std::strrchr(name, '.');
    if (dot) {
        if (hasPrefix(name, "http://") || hasPrefix(name, "https://") || hasPrefix(name, "ftp://")) {
            // Nothing is read, so nothing of an earlier scan may still show.
            _qv_init_results(instance->pSession);
            instance->nResults = 0;
            return 0;
        }
        if (_qv_stricmp(dot, ".bmp") == 0) {
            HBITMAP bitmap = _qv_load_bmp_file(instance, name);
            instance->cachedPhotometric = 1;
            _qv_read_bmp_resolution(name, instance);
            // The header reader stores 1009-1011; a file whose headers read but
            // whose pixels do not becomes 1018.
            if (!bitmap) return failScan(instance, true);
            instance->bCheckBusy.store(0);
            const int r = mtScanBarCodeFromBitmap(instance, bitmap);
            DeleteObject(bitmap);
            return r;
        }
        if (_qv_stricmp(dot, ".pdf") == 0) return scanPdf(instance, name);
        if (_qv_stricmp(dot, ".dat") == 0) {
            instance->bCheckBusy.store(0);
            return _mtScanBarCodeFromBitmapDump(instance, name);
        }
    }
    const int n = QVReadBarCodeFromFile(instance->pSession, name, nullptr, &instance->ppValues, &instance->ppTypes);
    instance->nResults = to16(n);
    _qv_set_scan_error(instance);
    reportSkippedPages(instance);
    return instance->nResults;
}

int _mtScanBarCodeFromDIB(BarcodeInstance *instance, HGLOBAL dib) {
    if (refusedAsBusy(instance)) return -1;
    if (!dib) {
        instance->nLastError = kErrNoDib;
        instance->nLastWinError = 0;
        instance->nResults = -1;
        return -1;
    }
    const void *block = GlobalLock(dib);
    QVBitmap record{};
    uint16_t resolution = 200, photometric = 1;
    if (_qv_packed_dib_bitmap(block, GlobalSize(dib), &record, &resolution, &photometric) != 0) {
        // A header that is no uncompressed DIB, or pixels that do not fit the
        // block: no copy can be made of it.
        GlobalUnlock(dib);
        instance->nLastError = QV_ERR_COPY_OUTPUT;
        instance->nLastWinError = EINVAL;
        instance->nResults = -1;
        return -1;
    }
    QVBitmap copy{};
    if (_qv_copy_bitmap(instance, &record, nullptr, 1, 1, &copy) != 0) {
        GlobalUnlock(dib);
        return failScan(instance, false);
    }
    instance->cachedBitmapResolution = resolution;
    instance->cachedPhotometric = static_cast<int16_t>(photometric);
    readCopy(instance, &copy, resolution, photometric);
    GlobalUnlock(dib);
    _qv_free_copied_pixels(&copy, 1);
    _qv_set_scan_error(instance);
    return instance->nResults;
}

int _mtScanBarCodeFromBitmap(BarcodeInstance *instance, HBITMAP bitmap) {
    if (refusedAsBusy(instance)) return -1;
    QVBitmap copy{};
    if (_qv_copy_bitmap(instance, nullptr, bitmap, 0, 0, &copy) != 0) return failScan(instance, false);
    if (!usableCopy(copy)) {
        // The copy has stored why (1014: the handle could not be described).
        _qv_free_copied_pixels(&copy, 0);
        return failScan(instance, false);
    }
    readCopy(instance, &copy, instance->cachedBitmapResolution, static_cast<uint16_t>(instance->cachedPhotometric));
    _qv_set_scan_error(instance);
    _qv_free_copied_pixels(&copy, 0);
    return instance->nResults;
}

int _mtScanBarCodeFromBitmapA(BarcodeInstance *instance, int32_t type, int32_t width, int32_t height,
                              int32_t widthBytes, uint16_t planes, uint16_t bitsPerPixel, void *bits) {
    if (refusedAsBusy(instance)) return -1;
    QVBitmap source{type, width, height, widthBytes, planes, bitsPerPixel, bits};
    QVBitmap copy{};
    if (_qv_copy_bitmap(instance, &source, nullptr, 0, 0, &copy) != 0) return failScan(instance, false);
    readCopy(instance, &copy, instance->cachedBitmapResolution, static_cast<uint16_t>(instance->cachedPhotometric));
    _qv_free_copied_pixels(&copy, 0);
    // Only a failure is turned into an error here; a time-out that struck during
    // a read that ended is not.
    if (instance->nResults < 0) _qv_set_scan_error(instance);
    return instance->nResults;
}

int _mtScanBarCodeFromBitmapDump(BarcodeInstance *instance, const char *fileName) {
    if (refusedAsBusy(instance)) return -1;
    // A dump file that cannot be opened or read is a failed scan, with the
    // system error of the open or the read (1033 when the rows found no memory).
    if (!fileName) SetLastError(EINVAL);
    HBITMAP bitmap = fileName ? _qv_load_bitmap_dump(fileName) : nullptr;
    if (!bitmap) {
        setFailure(instance, GetLastError());
        return failScan(instance, false);
    }
    instance->bCheckBusy.store(0);
    const int r = _mtScanBarCodeFromBitmap(instance, bitmap);
    instance->nScanExitCode.store(to16(r));
    DeleteObject(bitmap);
    return instance->nResults;
}

// ---------------------------------------------------------------- exports

extern "C" {

QV_API int32_t mtScanBarCode(BarcodeInstance *instance, const char *fileName) {
    return exportScan(instance, [&] { return _mtScanBarCode(instance, fileName); });
}
QV_API int16_t qvScanBarCode(const char *fileName) { return to16(mtScanBarCode(globalInstance(), fileName)); }

QV_API int16_t mtScanBarCodeFromDIB(BarcodeInstance *instance, void *dib) {
    return exportScan(instance, [&] { return _mtScanBarCodeFromDIB(instance, dib); });
}
QV_API int16_t qvScanBarCodeFromDIB(void *dib) { return mtScanBarCodeFromDIB(globalInstance(), dib); }

QV_API int32_t mtScanBarCodeFromBitmap(BarcodeInstance *instance, struct KbBitmap *bitmap) {
    return exportScan(instance, [&] { return _mtScanBarCodeFromBitmap(instance, bitmap); });
}
QV_API int16_t qvScanBarCodeFromBitmap(struct KbBitmap *bitmap) {
    return to16(mtScanBarCodeFromBitmap(globalInstance(), bitmap));
}

QV_API int16_t mtScanBarCodeFromBitmapA(BarcodeInstance *instance, int32_t type, int32_t width, int32_t height,
                                        int32_t widthBytes, uint16_t planes, uint16_t bitsPerPixel, void *bits) {
    return exportScan(instance, [&] {
        return _mtScanBarCodeFromBitmapA(instance, type, width, height, widthBytes, planes, bitsPerPixel, bits);
    });
}

QV_API int16_t mtScanBarCodeFromBitmapDump(BarcodeInstance *instance, const char *fileName) {
    return exportScan(instance, [&] { return _mtScanBarCodeFromBitmapDump(instance, fileName); });
}
QV_API int16_t qvScanBarCodeFromBitmapDump(const char *fileName) {
    return mtScanBarCodeFromBitmapDump(globalInstance(), fileName);
}

QV_API int32_t mtScanBarCodeFromHandle(BarcodeInstance *instance, int32_t fd, const char *type) {
    // The descriptor is the library's from here on: the reader closes it after its
    // page loop, and every road that does not reach the reader closes it here.
    if (!instance || refusedAsBusy(instance)) {
        if (fd >= 0) ::close(fd);
        if (instance) instance->nScanExitCode.store(-1);
        return -1;
    }
    SetLastError(0);
    const int r = QVReadBarCodeFromFd(instance->pSession, fd, type, &instance->ppValues, &instance->ppTypes);
    instance->nResults = to16(r);
    instance->nScanExitCode.store(to16(r));
    // The last error is not cleared here, but a failure, or a page that could not
    // be read, sets it.
    if (r < 0) {
        instance->nLastError = r == -4 ? kErrOutOfMemory : kErrScanFailed;
        instance->nLastWinError = GetLastError();
    }
    reportSkippedPages(instance);
    return r;
}

QV_API int32_t mtScanBarCodeInBackground(BarcodeInstance *instance, const char *fileName) {
    if (!instance) return -1;
    HANDLE none = nullptr;
    // Claiming the instance and testing that it is free are one step, so two
    // starts can never both win.
    if (!instance->hScanThread.compare_exchange_strong(none, kStarting)) {
        instance->nLastError = kErrBusy;
        return -1;
    }
    if (!fileName || std::strlen(fileName) > kMaxName) {
        instance->hScanThread.store(nullptr);
        instance->nLastError = kErrScanFailed;
        instance->nLastWinError = fileName ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    instance->nScanExitCode.store(0);
    instance->nResults = 0;
    _qv_reset_progress(instance->pSession);
    _qv_copy_text(instance->szBackgroundFile, sizeof instance->szBackgroundFile, fileName);
    HANDLE thread = _pl_create_thread(backgroundScanThread, instance);
    if (!thread) {
        instance->hScanThread.store(nullptr);
        instance->nLastError = kErrThreadStart;
        return -1;
    }
    instance->hScanThread.store(thread);
    return 0;
}
QV_API int32_t qvScanBarCodeInBackground(const char *fileName) {
    return mtScanBarCodeInBackground(globalInstance(), fileName);
}

QV_API int32_t mtScanBarCodeWait(BarcodeInstance *instance, int32_t milliseconds) {
    if (!instance) return -1;
    HANDLE thread;
    {
        std::lock_guard<std::mutex> guard(g_waitLock);
        thread = instance->hScanThread.load();
        if (thread && thread != kStarting) ++g_waiters[thread];
    }
    if (!thread) {
        instance->nLastError = kErrNoBackgroundScan;
        return 0;
    }
    if (thread == kStarting) return 1;
    const DWORD r = WaitForSingleObject(thread, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
    const DWORD error = GetLastError();
    leaveWait(instance, thread, r != WAIT_TIMEOUT);
    if (r == WAIT_TIMEOUT) return 1;
    if (r == WAIT_OBJECT_0) return 0;
    instance->nLastWinError = error;
    return -1;
}
QV_API int32_t qvScanBarCodeWait(int32_t milliseconds) { return mtScanBarCodeWait(globalInstance(), milliseconds); }

QV_API int32_t mtScanBarCodeAbort(BarcodeInstance *instance) {
    if (!instance) return -1;
    if (!instance->hScanThread.load()) {
        instance->nLastError = kErrNoBackgroundScan;
        return -1;
    }
    _qv_abort_scan(instance->pSession);
    return 0;
}
QV_API int32_t qvScanBarCodeAbort(void) { return mtScanBarCodeAbort(globalInstance()); }

QV_API int32_t mtGetProgress(BarcodeInstance *instance) { return instance ? _qv_get_progress(instance->pSession) : 0; }
QV_API int32_t qvGetProgress(void) { return mtGetProgress(globalInstance()); }

QV_API int32_t mtGetBarCodeCount(BarcodeInstance *instance) {
    return instance ? _qv_count_results(instance->pSession) : 0;
}
QV_API int32_t qvGetBarCodeCount(void) { return mtGetBarCodeCount(globalInstance()); }

QV_API int32_t mtGetScanExitCode(BarcodeInstance *instance) { return instance ? instance->nScanExitCode.load() : 0; }
QV_API int32_t qvGetScanExitCode(void) { return mtGetScanExitCode(globalInstance()); }

}  // extern "C"
