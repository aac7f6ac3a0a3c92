// The results-file and batch-job exports.
//
// Both are refused while a background scan holds the instance, as the scans
// are: its thread replaces and frees the records they read. After a job the
// instance's hand-out arrays and count are those the job's last scan left in
// the session (the arrays the instance pointed at before may have been freed
// by the job's scans), and its cached settings are those the job loaded.
#include <cstdint>

#include "core/instance.h"
#include "core/state.h"
#include "files/batch.h"
#include "files/results.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_results.h"

extern "C" {

QV_API int32_t mtSaveResults(BarcodeInstance *instance, const char *fileName) {
    if (!instance || !instance->pSession || _qv_refused_during_background_scan(instance)) return 0;
    return _qv_save_results(instance->pSession, fileName, instance->nResults < 0);
}
QV_API int32_t qvSaveResults(const char *fileName) { return mtSaveResults(_qv_global_instance(), fileName); }

QV_API int32_t mtProcessXML(BarcodeInstance *instance, const char *jobFile, const char *outputFile, int32_t silent) {
    if (!instance || !instance->pSession || _qv_refused_during_background_scan(instance)) return 0;
    BarcodeState *session = instance->pSession;
    // Stays at the mark when the job scanned no file: the count of the last
    // scan then still describes the session's results.
    constexpr int kNoScan = INT32_MIN;
    int lastCount = kNoScan;
    const int r = _qv_process_xml(session, jobFile, outputFile, silent & 0xFF, &lastCount);
    instance->ppValues = session->ppValues;
    instance->ppTypes = session->ppTypes;
    if (lastCount != kNoScan) instance->nResults = static_cast<int16_t>(lastCount);
    _qv_refresh_instance_cache(instance);
    return r;
}
QV_API int32_t qvProcessXML(const char *jobFile, const char *outputFile, int32_t silent) {
    return mtProcessXML(_qv_global_instance(), jobFile, outputFile, silent);
}

}  // extern "C"
