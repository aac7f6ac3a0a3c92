// Library load and unload, and the exports that make and free instances and read
// their last errors.
#include "core/instance.h"

#include <new>

#include "core/properties.h"
#include "core/workers.h"
#include "files/pdf_road.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"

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
    // The PDF module, when it lies beside the library, is loaded now and kept.
    _qv_pdf_preload_library(module);
}

void _qv_process_detach(void) {
    BarcodeGlobals *globals = g_barcodeGlobals;
    if (!globals) return;
    // Windows only flags the workers here because detach runs under the loader
    // lock. Linux unmaps our code right after this returns, so a worker left
    // running would crash: the stop wait stays unlimited and every worker is joined.
    _qv_stop_all_workers();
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
