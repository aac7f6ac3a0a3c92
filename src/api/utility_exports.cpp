// The utility exports: a TIFF page decoded for the caller, the two bitmap
// writers, the control registration and document opening of the Windows
// library, Code 39 full-ASCII conversion, the TIFF page count, the temporary
// folder, the preparation pipeline on its own, and TIFF page copies.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tiffio.h>

#include "core/instance.h"
#include "core/pagedriver.h"
#include "core/state.h"
#include "files/bmp.h"
#include "files/open.h"
#include "files/tiff_loader.h"
#include "files/tiff_split.h"
#include "kavrelbarcode_utility.h"
#include "linear/code39.h"
#include "platform/bitmap.h"
#include "platform/shell.h"
#include "platform/winlike.h"

namespace {

constexpr int32_t kErrLoadFailed = 1018;
constexpr int32_t kErrOutOfMemory = 1033;

BarcodeState *globalState() {
    BarcodeInstance *instance = _qv_global_instance();
    return instance ? instance->pSession : nullptr;
}

void setLoadError(BarcodeInstance *instance, int32_t code, uint32_t winError) {
    instance->nLastError = code;
    instance->nLastWinError = winError;
}

// A caller's record the preparation can read whole: rows at least as long as
// the width needs, a depth the engine knows, pixels within the bitmap limit.
bool usableRecord(const QVBitmap *b) {
    if (!b || !b->bmBits || b->bmWidth <= 0 || b->bmHeight <= 0 || b->bmWidthBytes <= 0 ||
        !_pl_valid_depth(b->bmBitsPixel))
        return false;
    const uint64_t need = (uint64_t(b->bmWidth) * b->bmBitsPixel + 7) / 8;
    return uint64_t(b->bmWidthBytes) >= need && uint64_t(b->bmWidthBytes) * uint64_t(b->bmHeight) <= PL_MAX_BITMAP_BYTES;
}

// Pages are copied on the process-wide state, whose split error belongs to its
// scans: a copy made here must not turn into the error of a later scan.
int copyPages(const char *input, const char *output, int first, int last, const char *mode, int pageCount) {
    BarcodeState *state = globalState();
    if (!state) return -1;
    const int32_t savedSplitError = state->splitError;
    // The keywords of a PDF output are the first value of the last scan.
    const int rc = _qv_write_tif_pages(state, input, output, first, last, 0, mode, pageCount);
    state->splitError = savedSplitError;
    return rc;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- TIFF page

QV_API QVBitmap *mtLoadTIFImage(BarcodeInstance *instance, const char *fileName, uint16_t page,
                                uint16_t *photometric) {
    BarcodeState *state = instance ? instance->pSession : nullptr;
    if (!state) return nullptr;
    if (!fileName) {
        setLoadError(instance, kErrLoadFailed, EINVAL);
        return nullptr;
    }
    state->nError = 0;
    SetLastError(0);
    TIFF *tiff = _qv_tiff_open(state, fileName, "r");
    if (!tiff) {
        state->nError = -1;
        setLoadError(instance, kErrLoadFailed, GetLastError());
        return nullptr;
    }
    // Pages 0 and 1 are both the first. A page past the last is no page at all:
    // handing back the last one instead would file it under the wrong number.
    for (unsigned k = 1; k < page; ++k) {
        if (!TIFFReadDirectory(tiff)) {
            TIFFClose(tiff);
            state->nError = -1;
            setLoadError(instance, kErrLoadFailed, 0);
            return nullptr;
        }
    }
    float resolution = 0.0f;
    uint16_t spare = 0;
    QVBitmap *bitmap = _QVLoadTifPage(state, tiff, &resolution, photometric ? photometric : &spare);
    TIFFClose(tiff);
    if (!bitmap) setLoadError(instance, state->nError == -4 ? kErrOutOfMemory : kErrLoadFailed, GetLastError());
    return bitmap;
}

QV_API QVBitmap *qvLoadTIFImage(const char *fileName, uint16_t page, uint16_t *photometric) {
    return mtLoadTIFImage(_qv_global_instance(), fileName, page, photometric);
}

QV_API uint16_t qvGetTIFPageCount(const char *fileName) {
    BarcodeState *state = globalState();
    if (!state || !fileName) return 0;
    return _qv_tif_page_count(state, fileName);
}

// ---------------------------------------------------------------- bitmap writers

QV_API int32_t qvSaveBitmap(KbBitmap *bitmap, const char *fileName) {
    BarcodeInstance *instance = _qv_global_instance();
    if (!instance) return 0;
    return _qv_save_bitmap_dump(instance, bitmap, fileName);
}

QV_API int32_t qvSaveDIBtoBMP(void *dib, const char *fileName) { return _qv_save_dib_to_bmp(dib, fileName); }

// ---------------------------------------------------------------- system services

QV_API int32_t RegisterOCX(void *, void *, const char *fileName) {
    // There is no OLE here to register a control with: the call fails as it
    // does where OLE cannot start, and never loads the library it names.
    SetLastError(ENOSYS);
    _qv_message_box("Register OCX %s: OleInitialise Failed %ld", fileName ? fileName : "", long(ENOSYS));
    return -1;
}

QV_API int32_t MySystem(void *, void *, const char *path) {
    if (!path || !*path) return 0;
    const std::string whole(path);
    const size_t cut = whole.find_last_of("/\\");
    // The program starts in the document's folder, and is given the document's
    // name as seen from there.
    std::string folder = ".", document = whole;
    if (cut != std::string::npos && cut > 0) {
        folder = whole.substr(0, cut);
        if (whole[0] != '/') document = whole.substr(cut + 1);
    }
    // A name that starts with '-' would be taken for an option of xdg-open.
    if (document[0] == '-') document = "./" + document;
    _pl_shell_open(document.c_str(), folder.c_str());
    return 0;  // whatever the program made of it, as the shell's answer is not looked at
}

// ---------------------------------------------------------------- text and folders

QV_API int16_t qvConvertCode39Extended(char *text) {
    if (!text) return 0;
    char buffer[512];
    const int n = _code39_extended_to_ascii(text, buffer, int(sizeof buffer));
    if (n <= 0) return int16_t(n);
    // The converted text is never longer than the original: pairs become one byte.
    for (int k = 0; k <= n; ++k) text[k] = buffer[k];
    return int16_t(n);
}

QV_API int32_t qvSetTempFolder(const char *folder) {
    if (!folder || !g_barcodeGlobals) return 0;
    _qv_copy_text(g_barcodeGlobals->szTempFolder, sizeof g_barcodeGlobals->szTempFolder, folder);
    return 1;
}

// ---------------------------------------------------------------- preparation

QV_API QVBitmap *qvDemoHelperA(QVBitmap *bitmap, uint16_t photometric, uint16_t orientation) {
    BarcodeState *state = globalState();
    if (!state || !usableRecord(bitmap)) return nullptr;
    return _qv_preprocess_bitmap(state, bitmap, photometric, orientation == 10 ? 10 : 5);
}

// ---------------------------------------------------------------- TIFF pages

QV_API int32_t tessaplexHelperB(const char *input, const char *output) {
    const int count = qvGetTIFPageCount(input);
    return copyPages(input, output, 0, count - 1, "a", count);
}

QV_API int32_t tessaplexHelperC(const char *input, const char *output, int32_t first, int32_t last,
                                int32_t append) {
    const int count = qvGetTIFPageCount(input);
    if (last < 0) last = count - 1;
    return copyPages(input, output, first, last, append ? "a" : "w", count);
}

}  // extern "C"
