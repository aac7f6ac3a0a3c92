// libFuzzer target over the pdf entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/pdf/). The MuPDF back end's source
// is compiled into the target, so its code is instrumented like the rest.
#include "entries/pdf_entry.h"

extern "C" const PdfBackend *kavrel_pdf_backend(uint32_t version);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const PdfBackend *pdf = kavrel_pdf_backend(KB_PDF_BACKEND_VERSION);
    return kbfuzz::PdfInput(pdf, data, size);
}
