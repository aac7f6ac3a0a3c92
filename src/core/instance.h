// The record behind every mt* handle and the process-wide record of the library,
// with what the engine and the loaders need of them (last errors, cached settings,
// messages). The exports that make and free instances live in src/api/.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/state.h"
#include "platform/winlike.h"

struct BarcodeInstance {
    // A refused foreground call and a background scan may write these at once.
    std::atomic<int16_t> nResults;  // count of the last scan through an export; negative on failure
    char **ppValues;
    char **ppTypes;
    uint16_t cachedBitmapResolution;
    int16_t cachedPhotometric;
    BarcodeState *pSession;
    uint16_t cachedPdfDpi;
    uint16_t cachedPdfBpp;
    uint16_t cachedPdfLocking;
    uint16_t cachedPdfMaxMem;
    uint16_t cachedPdfImageExtractOptions;
    uint16_t cachedPdfImageRasterOptions;
    char szPdfTool[20];
    char szPdfPasswordCopy[512];
    std::atomic<int32_t> nLastError;
    std::atomic<uint32_t> nLastWinError;
    char szBackgroundFile[260];
    // The background scan thread while the instance holds it. Atomic: it is the one
    // owner of the busy state, read by every scan entry while the thread runs.
    std::atomic<HANDLE> hScanThread;
    std::atomic<int32_t> nScanExitCode;
    std::atomic<int32_t> bCheckBusy;
    int32_t nPdfPageImages;
    int32_t nPdfPageTextLength;
    int32_t bPdfPageIsImage;
};

struct BarcodeGlobals {
    char szEmptyResult[1];
    char szTempFolder[260];
    BarcodeInstance *globalInstance;
    HMODULE hModule;
    HANDLE hPdfMutex;
};

// The process-wide record; null before attach and after detach.
extern BarcodeGlobals *g_barcodeGlobals;

// The instance every qv* export works on.
BarcodeInstance *_qv_global_instance(void);

void _qv_process_attach(HMODULE module);
void _qv_process_detach(void);
void _qv_refresh_instance_cache(BarcodeInstance *instance);
// True, with error 1030 stored, while a background scan holds the instance: the
// file exports (settings, results, jobs) are refused then, as the scans are,
// since that scan's thread replaces and frees the records they read.
inline bool _qv_refused_during_background_scan(BarcodeInstance *instance) {
    if (instance->hScanThread.load() == nullptr) return false;
    instance->nLastError = 1030;
    return true;
}
void _qv_set_scan_error(BarcodeInstance *instance);

// Formats a message (at most 511 characters, longer ones are cut) and shows it
// only to an interactive user; this process never is, so it goes to the sink.
void _qv_message_box(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Worker stop wait of a state; lives with the worker threads.
void _qv_set_thread_stop_wait(BarcodeState *state, int32_t milliseconds);
