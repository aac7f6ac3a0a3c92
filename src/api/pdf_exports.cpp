// The PDF exports: one PDF page loaded for the caller as a QVBitmap or a bitmap
// handle, the page information of the last page loaded, and the PDF tool name.
#include <cstring>

#include "core/instance.h"
#include "core/state.h"
#include "files/pdf_road.h"
#include "kavrelbarcode_pdf.h"

// The body of the QVBitmap loaders: the page with the state's PdfImageOnly. The
// session's PdfImageOnly is the caller's before and after, whatever the page
// holds (the road never switches it off).
QVBitmap *_mtLoadPDFImage(BarcodeInstance *instance, const char *fileName, int page) {
    if (!instance || !instance->pSession) return nullptr;
    QvPdfOutcome outcome;
    void *bitmap = _qv_pdf_load_page_image(instance->pSession->PdfImageOnly, fileName, instance, page, 0, &outcome);
    _qv_pdf_publish(instance, outcome, nullptr);
    return static_cast<QVBitmap *>(bitmap);
}

namespace {

constexpr size_t kToolNameSize = 20;

bool acceptedTool(const char *name) {
    return name && std::strlen(name) < kToolNameSize &&
           (_qv_stricmp(name, "verypdf") == 0 || _qv_stricmp(name, "informatik") == 0);
}

}  // namespace

extern "C" {

QV_API QVBitmap *mtLoadPDFImage(BarcodeInstance *instance, const char *fileName, int32_t page, int32_t, int32_t,
                                int32_t) {
    return _mtLoadPDFImage(instance, fileName, uint16_t(page));
}
QV_API QVBitmap *qvLoadPDFImage(const char *fileName, int32_t page, int32_t a, int32_t b, int32_t c) {
    return mtLoadPDFImage(_qv_global_instance(), fileName, page, a, b, c);
}

QV_API KbBitmap *mtLoadPDFImageH(BarcodeInstance *instance, const char *fileName, int32_t page, int32_t *pageCount,
                                 int32_t, int32_t) {
    if (!instance || !instance->pSession) {
        if (pageCount) *pageCount = 0;
        return nullptr;
    }
    const int count = _qv_pdf_page_count(instance, fileName);
    if (pageCount) *pageCount = count;
    if (count < 1) return nullptr;
    QvPdfOutcome outcome;
    void *handle =
        _qv_pdf_load_page_image(instance->pSession->PdfImageOnly, fileName, instance, uint16_t(page), 1, &outcome);
    _qv_pdf_publish(instance, outcome, nullptr);
    return static_cast<KbBitmap *>(handle);
}
QV_API KbBitmap *qvLoadPDFImageH(const char *fileName, int32_t page, int32_t *pageCount, int32_t a, int32_t b) {
    return mtLoadPDFImageH(_qv_global_instance(), fileName, page, pageCount, a, b);
}

QV_API int32_t GetPdfInfo(BarcodeInstance *instance, int32_t *images, int32_t *textLength, int32_t *isImage) {
    if (!instance) instance = _qv_global_instance();
    if (!instance) return 0;
    const QvPdfPageInfo info = _qv_pdf_page_info(instance);
    if (images) *images = info.nPdfPageImages;
    if (textLength) *textLength = info.nPdfPageTextLength;
    if (isImage) *isImage = info.bPdfPageIsImage;
    return info.bPdfPageIsImage;
}

QV_API int32_t mtSetPDFTool(BarcodeInstance *instance, const char *name) {
    if (!instance || !acceptedTool(name)) return 0;
    _qv_copy_text(instance->szPdfTool, sizeof instance->szPdfTool, name);
    return 1;
}
QV_API const char *mtGetPDFTool(BarcodeInstance *instance) { return instance ? instance->szPdfTool : nullptr; }
QV_API int32_t qvSetPDFTool(const char *name) { return mtSetPDFTool(_qv_global_instance(), name); }
QV_API const char *qvGetPDFTool(void) { return mtGetPDFTool(_qv_global_instance()); }

}  // extern "C"
