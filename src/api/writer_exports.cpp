// The PDF-writing export: a TIFF page range into a PDF file on the process-wide
// instance's settings.
#include "core/instance.h"
#include "files/pdf_writer.h"
#include "kavrelbarcode_writer.h"

QV_API int32_t tessaplexHelperA(const char *inputName, const char *outputName, int32_t firstPage, int32_t lastPage,
                                int32_t, const char *keywords) {
    BarcodeInstance *instance = _qv_global_instance();
    return _QVConvertTifToPdf(instance ? instance->pSession : nullptr, inputName, outputName, firstPage, lastPage,
                              keywords);
}
