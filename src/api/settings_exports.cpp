// The settings-file exports: load and export an instance's settings.
//
// Both are refused while a background scan holds the instance, as the scans are:
// that scan reads the options blocks a load would free and replace, and walks the
// list the export switches through.
#include "core/instance.h"
#include "files/xml_settings.h"
#include "kavrelbarcode_settings.h"

extern "C" {

QV_API int32_t mtLoadXMLSettings(BarcodeInstance *instance, const char *fileNameOrXml, int32_t silent) {
    if (!instance || !instance->pSession) return 0;
    if (_qv_refused_during_background_scan(instance)) return 0;
    const int result = _qv_load_xml_settings(instance->pSession, fileNameOrXml, silent & 0xFF);
    // Also after a failed load: what it set before failing stands.
    _qv_refresh_instance_cache(instance);
    return result;
}

QV_API int32_t qvLoadXMLSettings(const char *fileNameOrXml, int32_t silent) {
    return mtLoadXMLSettings(_qv_global_instance(), fileNameOrXml, silent);
}

QV_API int32_t mtExportXMLSettings(BarcodeInstance *instance, const char *fileName) {
    if (!instance || !instance->pSession) return 0;
    if (_qv_refused_during_background_scan(instance)) return 0;
    return _qv_export_xml_settings(instance->pSession, fileName);
}

QV_API int32_t qvExportXMLSettings(const char *fileName) {
    return mtExportXMLSettings(_qv_global_instance(), fileName);
}

}  // extern "C"
