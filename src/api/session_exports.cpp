// The session exports: a bare scan context as the handle, files read by name,
// and every property reached by its number.
#include "core/properties.h"
#include "core/state.h"
#include "files/dispatch.h"
#include "kavrelbarcode_session.h"

extern "C" {

QV_API BarcodeState *win32QVCreateBarCodeSession(void) { return _qv_create_session(); }

QV_API void win32QVFreeBarCodeSession(BarcodeState *session) {
    if (session) _qv_free_session(session);
}

QV_API int32_t win32QVReadBarCode(BarcodeState *session, const char *fileName, const char *type, char ***values,
                                  char ***types) {
    // Nothing is read for a caller that has nowhere to receive the results.
    if (!session || !fileName || !values || !types) return -1;
    char **readValues = nullptr, **readTypes = nullptr;
    const int n = QVReadBarCodeFromFile(session, fileName, type, &readValues, &readTypes);
    // After a read that found nothing the session's arrays may still name the
    // texts of an earlier read, which that read's start freed.
    *values = n > 0 ? session->ppValues : nullptr;
    *types = n > 0 ? session->ppTypes : nullptr;
    return n;
}

QV_API void win32QVSetParameter(BarcodeState *session, uint16_t id, const void *value) {
    if (session) _qv_set_property(session, id, value);
}

QV_API void win32QVGetParameter(BarcodeState *session, uint16_t id, void *result) {
    if (session && result) _qv_get_property(session, id, result);
}

}  // extern "C"
