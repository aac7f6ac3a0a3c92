// What the engine and the loaders need of instances: the process-wide record, the
// cached settings, the scan-error mapping and the message sink.
#include "core/instance.h"

#include <cstdarg>
#include <cstdio>

#include "core/properties.h"
#include "platform/winlike.h"

BarcodeGlobals *g_barcodeGlobals = nullptr;

static const char kMessageTitle[] = "Kavrel Barcode SDK";

BarcodeInstance *_qv_global_instance(void) { return g_barcodeGlobals ? g_barcodeGlobals->globalInstance : nullptr; }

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
            // A split that failed says so with its own code.
            instance->nLastError = instance->pSession->splitError ? instance->pSession->splitError : 1018;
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
