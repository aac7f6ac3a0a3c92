// PDF pages through the MuPDF back end, as the PDF road drives it: open, count,
// find the first pages, list and extract their images, render them (grey BMP and
// 1-bit TIFF) and draw them with the second renderer, at a low resolution so
// that a page of any size stays small.
#pragma once

#include <cstdint>

#include "../fuzz_support.h"
#include "files/pdf_backend.h"

namespace kbfuzz {
namespace pdf_entry {
constexpr int kMaxPages = 3;
constexpr double kDpi = 12;
}  // namespace pdf_entry

// pdf: the back end's table (the fuzz target has the module compiled in, the
// tests load it).
inline int PdfInput(const PdfBackend *pdf, const uint8_t *data, size_t size) {
    using namespace pdf_entry;
    static ScratchFile file(".pdf");
    if (!pdf) __builtin_trap();
    const char *name = file.Write(data, size);

    const int lib = pdf->CreateLibrary();
    if (!lib) return 0;
    const int doc = pdf->DAOpenFileReadOnly(lib, name, "");
    if (doc) {
        const int pages = pdf->DAGetPageCount(lib, doc);
        for (int page = 1; page <= pages && page <= kMaxPages; ++page) {
            const int ref = pdf->DAFindPage(lib, doc, page);
            if (!ref) continue;
            pdf->DAGetPageWidth(lib, doc, ref);
            pdf->DAGetPageHeight(lib, doc, ref);
            pdf->DAExtractPageText(lib, doc, ref, 0);
            if (const int list = pdf->DAGetPageImageList(lib, doc, ref)) {
                const int count = pdf->DAGetImageListCount(lib, doc, list);
                for (int k = 1; k <= count && k <= 4; ++k) {
                    pdf->DAGetImageDblProperty(lib, doc, list, k, KB_PDF_IMAGE_LEFT);
                    pdf->DAGetImageIntProperty(lib, doc, list, k, KB_PDF_IMAGE_KIND);
                    pdf->DAGetImageDataToString(lib, doc, list, k);
                    pdf->AnsiStringResultLength(lib);
                }
                pdf->DAReleaseImageList(lib, doc, list);
            }
            pdf->DARenderPageToString(lib, doc, ref, kDpi, KB_PDF_RENDER_BMP);
            pdf->DARenderPageToString(lib, doc, ref, kDpi, KB_PDF_RENDER_TIFF);
        }
        pdf->DACloseFile(lib, doc);
    }
    if (pdf->LoadFromFile(lib, name, "")) {
        if (pdf->PageCount(lib) > 0 && pdf->SelectPage(lib, 1)) {
            pdf->PageWidth(lib);
            pdf->GetPageBox(lib, 0, 0);
            pdf->RenderPageToString(lib, kDpi, 1, KB_PDF_RENDER_BMP);
        }
        pdf->RemoveDocument(lib, pdf->SelectedDocument(lib));
    }
    pdf->ReleaseLibrary(lib);

    for (int bits : {1, 8, 24}) {
        PdfPixels pixels{};
        if (pdf->DrawPage(name, "", int(kDpi), int(kDpi), bits, 1, &pixels)) pdf->FreePixels(&pixels);
    }
    return 0;
}

}  // namespace kbfuzz
