// Library load and unload, instances, their cached settings and last errors.
#include "api/instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/properties.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"

BarcodeGlobals *g_barcodeGlobals = nullptr;

static const char kMessageTitle[] = "Kavrel Barcode SDK";

BarcodeInstance *_qv_global_instance(void) { return g_barcodeGlobals ? g_barcodeGlobals->globalInstance : nullptr; }

// On Linux the loader runs these for process attach and detach.
__attribute__((constructor)) static void kb_library_loaded(void) { _qv_process_attach(nullptr); }
__attribute__((destructor)) static void kb_library_unloaded(void) { _qv_process_detach(); }

void _qv_process_attach(HMODULE module) {
    if (g_barcodeGlobals) return;
    auto *globals = new (std::nothrow) BarcodeGlobals();
    if (!globals) return;
    globals->szEmptyResult[0] = 0;
    globals->szTempFolder[0] = 0;
    globals->globalInstance = mtCreateBarcodeInstance();
    globals->hModule = module;
    globals->hPdfMutex = CreateMutexA(nullptr, FALSE, nullptr);
    g_barcodeGlobals = globals;
}

void _qv_process_detach(void) {
    BarcodeGlobals *globals = g_barcodeGlobals;
    if (!globals) return;
    // Windows only flags the workers here because detach runs under the loader
    // lock. Linux unmaps our code right after this returns, so a worker left
    // running would crash: the stop wait stays unlimited and every worker is joined.
    if (globals->globalInstance) mtDestroyBarcodeInstance(globals->globalInstance);
    if (globals->hPdfMutex) CloseHandle(globals->hPdfMutex);
    g_barcodeGlobals = nullptr;
    delete globals;
}

extern "C" {

QV_API BarcodeInstance *mtCreateBarcodeInstance(void) {
    HGLOBAL block = GlobalAlloc(GPTR, sizeof(BarcodeInstance));
    if (!block) return nullptr;
    auto *instance = new (GlobalLock(block)) BarcodeInstance();
    instance->pSession = _qv_create_session();
    if (!instance->pSession) {
        instance->~BarcodeInstance();
        GlobalFree(block);
        return nullptr;
    }
    _qv_refresh_instance_cache(instance);
    _qv_copy_text(instance->szPdfTool, sizeof instance->szPdfTool, "verypdf");
    instance->nLastError = 0;
    instance->nLastWinError = 0;
    instance->hScanThread.store(nullptr);
    instance->bCheckBusy.store(1);
    instance->nPdfPageImages = -1;
    instance->nPdfPageTextLength = -1;
    instance->bPdfPageIsImage = 0;
    return instance;
}

QV_API int mtDestroyBarcodeInstance(BarcodeInstance *instance) {
    if (!instance) return 0;
    // A background scan still running would go on using the freed instance.
    for (int tries = 0; instance->hScanThread.load() && tries < 1000; tries++) {
        mtScanBarCodeAbort(instance);
        if (mtScanBarCodeWait(instance, -1) < 0) break;
    }
    _qv_free_session(instance->pSession);
    instance->pSession = nullptr;
    instance->~BarcodeInstance();
    GlobalFree(instance);
    return 0;
}

QV_API int32_t mtGetLastError(BarcodeInstance *instance) { return instance ? instance->nLastError.load() : 0; }
QV_API int32_t mtGetLastWinError(BarcodeInstance *instance) {
    return instance ? static_cast<int32_t>(instance->nLastWinError) : 0;
}
QV_API int32_t qvGetLastError(void) { return mtGetLastError(_qv_global_instance()); }
QV_API int32_t qvGetLastWinError(void) { return mtGetLastWinError(_qv_global_instance()); }

}  // extern "C"

void _qv_refresh_instance_cache(BarcodeInstance *instance) {
    BarcodeState *state = instance->pSession;
    _qv_get_property(state, 78, &instance->cachedPdfImageExtractOptions);
    _qv_get_property(state, 80, &instance->cachedPdfImageRasterOptions);
    _qv_get_property(state, 59, &instance->cachedPdfDpi);
    _qv_get_property(state, 118, &instance->cachedPdfMaxMem);
    _qv_get_property(state, 58, &instance->cachedPdfBpp);
    _qv_get_property(state, 60, &instance->cachedPhotometric);
    _qv_get_property(state, 61, &instance->cachedBitmapResolution);
    _qv_get_property(state, 128, &instance->cachedPdfLocking);
    const char *password = nullptr;
    _qv_get_property(state, 132, &password);
    _qv_copy_text(instance->szPdfPasswordCopy, sizeof instance->szPdfPasswordCopy, password);
}

void _qv_set_scan_error(BarcodeInstance *instance) {
    int n = instance->nResults;
    if (n < 0) {
        if (n == -4)
            instance->nLastError = 1033;
        else if (instance->nLastError == 0)
            instance->nLastError = 1018;
        instance->nLastWinError = GetLastError();
        return;
    }
    uint16_t timedOut = 0;
    _qv_get_property(instance->pSession, 104, &timedOut);
    if (timedOut) {
        instance->nLastError = 1024;
        instance->nLastWinError = 0;
    }
}

void _qv_message_box(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);  // a longer message is cut at 511 characters
    va_end(ap);
    // This process is never on an interactive window station, so no box is shown;
    // the message goes to the sink that a caller (a test) may have installed.
    _pl_message(kMessageTitle, text);
}
