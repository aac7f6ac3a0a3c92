// The PDF road over the back end's table: loading the module, the PDF mutex,
// page counts, page loads and page-range writes.
#include "files/pdf_road.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/state.h"
#include "files/bmp.h"
#include "files/images.h"
#include "files/tiff_loader.h"
#include "platform/bitmap.h"

namespace {

// ---------------------------------------------------------------- back end

std::mutex g_backendLock;
std::atomic<const PdfBackend *> g_testBackend{nullptr};
const PdfBackend *g_moduleBackend = nullptr;  // under g_backendLock
// Under g_backendLock; empty: our own folder. A plain array, so that it is
// there before any constructor runs: the library's attach loads the module
// from a constructor of its own.
char g_moduleFolder[PATH_MAX];

// The folder this library's code lies in, with its trailing '/'; empty when it
// cannot be told.
std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&_qv_pdf_backend), &info) || !info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return std::string();
    const char *slash = std::strrchr(resolved, '/');
    if (!slash) return std::string();
    return std::string(resolved, size_t(slash - resolved) + 1);
}

// Every entry the road calls. A table that lacks one is a module that is not
// the one the road was built for.
bool complete(const PdfBackend *b) {
    const void *entries[] = {
        (const void *)b->CreateLibrary, (const void *)b->ReleaseLibrary, (const void *)b->SetPDFiumFileName,
        (const void *)b->SetDPLRFileName, (const void *)b->SelectRenderer, (const void *)b->LastErrorCode,
        (const void *)b->StringResultLength, (const void *)b->AnsiStringResultLength,
        (const void *)b->DAOpenFileReadOnly, (const void *)b->DACloseFile, (const void *)b->DAGetPageCount,
        (const void *)b->DAFindPage, (const void *)b->DAExtractPageText, (const void *)b->DAGetPageImageList,
        (const void *)b->DAGetImageListCount, (const void *)b->DAGetPageWidth, (const void *)b->DAGetPageHeight,
        (const void *)b->DAGetImageDblProperty, (const void *)b->DAGetImageIntProperty,
        (const void *)b->DAGetImageDataToString, (const void *)b->DAReleaseImageList,
        (const void *)b->DARenderPageToString, (const void *)b->LoadFromFile, (const void *)b->SelectedDocument,
        (const void *)b->PageCount, (const void *)b->RemoveDocument, (const void *)b->SelectPage,
        (const void *)b->GetPageText, (const void *)b->GetPageImageList, (const void *)b->GetImageListCount,
        (const void *)b->GetPageBox, (const void *)b->PageWidth, (const void *)b->PageHeight,
        (const void *)b->GetImageListItemDblProperty, (const void *)b->GetImageListItemIntProperty,
        (const void *)b->SelectImage, (const void *)b->SaveImageToString, (const void *)b->ReleaseImageList,
        (const void *)b->SetRenderScale, (const void *)b->RenderPageToString,
        (const void *)b->RenderAsMultipageTIFFToFile, (const void *)b->ExtractFilePages, (const void *)b->DrawPage,
        (const void *)b->FreePixels,
    };
    for (const void *e : entries)
        if (!e) return false;
    return true;
}

// Loads the module from the folder (under g_backendLock). Only an absolute path
// is ever handed to dlopen, so no search path can put another file in its place.
const PdfBackend *loadModule() {
    const std::string folder = g_moduleFolder[0] ? std::string(g_moduleFolder) : ownFolder();
    if (folder.empty() || folder[0] != '/') return nullptr;
    char path[PATH_MAX];
    const char *sep = folder.back() == '/' ? "" : "/";
    const int n = std::snprintf(path, sizeof path, "%s%s%s", folder.c_str(), sep, KB_PDF_MODULE_NAME);
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<KB_PDF_BACKEND_ENTRY>(dlsym(handle, KB_PDF_MODULE_ENTRY));
    const PdfBackend *table = entry ? entry(KB_PDF_BACKEND_VERSION) : nullptr;
    if (!table || table->version != KB_PDF_BACKEND_VERSION || table->size < sizeof(PdfBackend)) {
        dlclose(handle);
        return nullptr;
    }
    // Kept for the life of the process, as the table is the module's own.
    return table;
}

// ---------------------------------------------------------------- mutex

thread_local int t_pdfLockDepth = 0;

struct LockIf {
    bool held;
    explicit LockIf(bool take) : held(take) {
        if (held) _qv_pdf_lock();
    }
    ~LockIf() {
        if (held) _qv_pdf_unlock();
    }
    LockIf(const LockIf &) = delete;
    LockIf &operator=(const LockIf &) = delete;
};

// ---------------------------------------------------------------- one operation

constexpr size_t kPathSize = 260;  // names of at most 259 characters
const char *const kPdfiumName = "QPL1511PDFium32.DLL";
const char *const kRendererName = "DebenuPDFRendererDLL1511.DLL";

// The settings and the outcome of one operation. Settings are read from the
// instance; the outcome is the caller's to publish.
struct Op {
    BarcodeInstance *instance;
    const PdfBackend *pdf;
    QvPdfOutcome *out;

    uint16_t rasterOptions() const { return instance->pSession->PdfImageRasterOptions; }
    bool lockEachCall() const { return instance->cachedPdfLocking == 1; }
    const char *password() const { return instance->szPdfPasswordCopy; }
    void fail(int32_t code) { out->error = code; }
};

void resetOutcome(QvPdfOutcome *o) {
    o->cleared = false;
    o->error = 0;
    o->winError = 0;
    o->pageMeasured = false;
    o->page = QvPdfPageInfo{-1, -1, 0};
}

// The file name for the back end: clears the last error, then the full path of
// the name. A name whose full path cannot be had keeps that failure's system
// error and is used unchanged (2015 never stays); names are bytes here, so the
// short form is the name itself (2016 never arises). False for a name longer
// than the name buffers hold: it is not cut, since a cut name opens another file.
bool fileNameForLibrary(Op &op, const char *name, char (&buffer)[kPathSize]) {
    op.out->cleared = true;
    op.out->error = 0;
    op.out->winError = 0;
    if (!name || std::strlen(name) >= kPathSize) {
        op.fail(QV_ERR_PDF_NOT_OPENED);
        op.out->winError = name ? ENAMETOOLONG : EINVAL;
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(name, resolved) && std::strlen(resolved) < kPathSize) {
        _qv_copy_text(buffer, sizeof buffer, resolved);
    } else {
        op.out->winError = errno ? uint32_t(errno) : uint32_t(ENAMETOOLONG);
        _qv_copy_text(buffer, sizeof buffer, name);
    }
    return true;
}

// A new library object, with the renderer selections; 0 on failure.
int openLibrary(Op &op) {
    const PdfBackend *pdf = op.pdf;
    if (!pdf || !pdf->CreateLibrary) {
        op.fail(QV_ERR_PDF_LIBRARY_MISSING);
        op.out->winError = 0;
        return 0;
    }
    op.out->winError = 0;
    const int lib = pdf->CreateLibrary();
    if (lib <= 0) {
        op.fail(QV_ERR_PDF_NO_OBJECT);
        return 0;
    }
    if (!complete(pdf)) {
        if (pdf->ReleaseLibrary) pdf->ReleaseLibrary(lib);
        op.fail(QV_ERR_PDF_LIBRARY_MISSING);
        return 0;
    }
    // MuPDF is the module's only renderer: both selections are accepted and
    // change nothing there, but a back end that refuses one fails the operation.
    const uint16_t options = op.rasterOptions();
    if (options & QV_PDF_SELECT_PDFIUM) {
        if (pdf->SetPDFiumFileName(lib, kPdfiumName) != 1) {
            pdf->ReleaseLibrary(lib);
            op.fail(QV_ERR_PDF_NO_PDFIUM);
            return 0;
        }
        pdf->SelectRenderer(lib, 4);
    }
    if (options & QV_PDF_SELECT_RENDERER) {
        if (pdf->SetDPLRFileName(lib, kRendererName) != 1) {
            pdf->ReleaseLibrary(lib);
            op.fail(QV_ERR_PDF_NO_RENDERER);
            return 0;
        }
        pdf->SelectRenderer(lib, 3);
    }
    return lib;
}

void openFailed(Op &op, int lib) {
    op.fail(op.pdf->LastErrorCode(lib) == 404 ? QV_ERR_PDF_PASSWORD : QV_ERR_PDF_NOT_OPENED);
    op.out->winError = 0;
}

// A direct-access file handle, or 0.
int openDirect(Op &op, int lib, const char *path) {
    const int file = op.pdf->DAOpenFileReadOnly(lib, path, op.password());
    if (file > 0) return file;
    openFailed(op, lib);
    return 0;
}

// The loaded document's id, or 0.
int loadDocument(Op &op, int lib, const char *path, const char *password) {
    if (op.pdf->LoadFromFile(lib, path, password)) {
        const int document = op.pdf->SelectedDocument(lib);
        if (document > 0) return document;
    }
    openFailed(op, lib);
    return 0;
}

bool usableSize(double points) { return std::isfinite(points) && points > 0.0; }

// The bytes a result pointer stands for, copied before the next call on the
// library object makes the pointer stale.
bool takeBytes(Op &op, int lib, const uint8_t *data, std::vector<uint8_t> &bytes) {
    bytes.clear();
    if (!data) return false;
    const int n = op.pdf->AnsiStringResultLength(lib);
    if (n <= 0) return false;
    bytes.assign(data, data + n);
    return true;
}

// One road's open file: a direct-access handle, or a loaded document.
struct OpenFile {
    bool direct;
    int lib;
    int handle;
};

void closeFile(Op &op, const OpenFile &f) {
    if (f.direct)
        op.pdf->DACloseFile(f.lib, f.handle);
    else
        op.pdf->RemoveDocument(f.lib, f.handle);
}

// The index of the page's full-page image (1), or 0; fills the page information.
int findFullPageImage(Op &op, const OpenFile &f, int pageRef, int list) {
    const PdfBackend *pdf = op.pdf;
    int count;
    {
        LockIf lock(op.lockEachCall());
        count = f.direct ? pdf->DAGetImageListCount(f.lib, f.handle, list) : pdf->GetImageListCount(f.lib, list);
    }
    op.out->page.nPdfPageImages = count;
    op.out->page.bPdfPageIsImage = 0;
    if (count != 1) return 0;
    const double width = f.direct ? pdf->DAGetPageWidth(f.lib, f.handle, pageRef) : pdf->GetPageBox(f.lib, 1, 2);
    const double height = f.direct ? pdf->DAGetPageHeight(f.lib, f.handle, pageRef) : pdf->GetPageBox(f.lib, 1, 3);
    // A page of no size has no image that covers it.
    if (!usableSize(width) || !usableSize(height)) return 0;
    auto property = [&](int p) {
        return f.direct ? pdf->DAGetImageDblProperty(f.lib, f.handle, list, 1, p)
                        : pdf->GetImageListItemDblProperty(f.lib, list, 1, p);
    };
    const double right = property(KB_PDF_IMAGE_RIGHT), left = property(KB_PDF_IMAGE_LEFT);
    const double top = property(KB_PDF_IMAGE_TOP), bottom = property(KB_PDF_IMAGE_BOTTOM);
    const double across = std::fabs(right - left), down = std::fabs(top - bottom);
    if (!(across > 0.9 * width) || !(down > 0.9 * height)) return 0;
    op.out->page.bPdfPageIsImage = 1;
    return 1;
}

// The page's full-page image as bytes: its kind (1 JPEG, 2 BMP, 3 TIFF), or 0
// or -1 when there is none to take (the page is then rendered).
int extractPageImage(Op &op, const OpenFile &f, int pageRef, std::vector<uint8_t> &bytes) {
    const PdfBackend *pdf = op.pdf;
    const int list = f.direct ? pdf->DAGetPageImageList(f.lib, f.handle, pageRef) : pdf->GetPageImageList(f.lib, 0);
    if (list <= 0) {
        op.fail(QV_ERR_PDF_NO_IMAGE_LIST);
        return 0;
    }
    const int index = findFullPageImage(op, f, pageRef, list);
    int kind = QV_PDF_KIND_NONE;
    if (index > 0) {
        const uint8_t *data;
        if (f.direct) {
            data = pdf->DAGetImageDataToString(f.lib, f.handle, list, index);
        } else {
            pdf->SelectImage(f.lib, pdf->GetImageListItemIntProperty(f.lib, list, index, KB_PDF_IMAGE_ID));
            data = pdf->SaveImageToString(f.lib);
        }
        const bool have = takeBytes(op, f.lib, data, bytes);
        kind = f.direct ? pdf->DAGetImageIntProperty(f.lib, f.handle, list, index, KB_PDF_IMAGE_KIND)
                        : pdf->GetImageListItemIntProperty(f.lib, list, index, KB_PDF_IMAGE_KIND);
        if (!have) kind = QV_PDF_KIND_REFUSED;
        else if (kind == QV_PDF_KIND_BMP && (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M'))
            kind = QV_PDF_KIND_REFUSED;
        else if (kind != QV_PDF_KIND_JPEG && kind != QV_PDF_KIND_BMP && kind != QV_PDF_KIND_TIFF)
            kind = QV_PDF_KIND_REFUSED;  // 4 (cannot be extracted) and any kind we do not decode
    }
    // Released whether or not an image was taken: the list belongs to the page.
    if (f.direct)
        pdf->DAReleaseImageList(f.lib, f.handle, list);
    else
        pdf->ReleaseImageList(f.lib, list);
    return kind;
}

// One road of rendering a page (direct access, or full load).
int renderRoad(Op &op, bool direct, const char *name, int page, std::vector<uint8_t> &bytes, int imageOnly,
               int wantHandle) {
    const PdfBackend *pdf = op.pdf;
    op.out->pageMeasured = true;
    op.out->page = QvPdfPageInfo{-1, -1, 0};
    char path[kPathSize];
    if (!fileNameForLibrary(op, name, path)) return QV_PDF_KIND_REFUSED;
    const int lib = openLibrary(op);
    if (!lib) return QV_PDF_KIND_REFUSED;
    const int handle = direct ? openDirect(op, lib, path) : loadDocument(op, lib, path, op.password());
    if (!handle) {
        pdf->ReleaseLibrary(lib);
        return QV_PDF_KIND_REFUSED;
    }
    const OpenFile f{direct, lib, handle};
    auto finish = [&](int kind) {
        closeFile(op, f);
        pdf->ReleaseLibrary(lib);
        return kind;
    };
    const int pageRef = direct ? pdf->DAFindPage(lib, handle, page) : pdf->SelectPage(lib, page);
    if (pageRef <= 0) {
        op.fail(QV_ERR_PDF_NO_PAGE);
        return finish(QV_PDF_KIND_NONE);
    }
    if (wantHandle) {
        if (direct)
            pdf->DAExtractPageText(lib, handle, pageRef, 0);
        else
            pdf->GetPageText(lib, 0);
        op.out->page.nPdfPageTextLength = pdf->StringResultLength(lib);
    }
    if (imageOnly) {
        const int kind = extractPageImage(op, f, pageRef, bytes);
        if (kind > 0) return finish(kind);
    }
    if (op.instance->cachedPdfImageRasterOptions & QV_PDF_SECOND_RENDERER) return finish(QV_PDF_KIND_SECOND_RENDERER);

    const unsigned bpp = op.instance->cachedPdfBpp;
    const double dpi = op.instance->cachedPdfDpi;
    pdf->SetRenderScale(lib, 1.0);
    const double width = direct ? pdf->DAGetPageWidth(lib, handle, pageRef) : pdf->PageWidth(lib);
    const double height = direct ? pdf->DAGetPageHeight(lib, handle, pageRef) : pdf->PageHeight(lib);
    const double scale = _qv_pdf_render_scale(width, height, op.instance->cachedPdfDpi, bpp,
                                              op.instance->cachedPdfMaxMem);
    if (scale <= 0.0) {
        // A page of no size, or of a size that is no number, is not rendered.
        op.fail(QV_ERR_PDF_NO_RENDER);
        return finish(QV_PDF_KIND_REFUSED);
    }
    if (scale < 1.0) pdf->SetRenderScale(lib, scale);
    const int options = bpp == 1 ? KB_PDF_RENDER_TIFF : KB_PDF_RENDER_BMP;
    bool have;
    {
        LockIf lock(op.lockEachCall());
        const uint8_t *data = direct ? pdf->DARenderPageToString(lib, handle, pageRef, dpi, options)
                                     : pdf->RenderPageToString(lib, dpi, page, options);
        have = takeBytes(op, lib, data, bytes);
    }
    if (!have) {
        op.fail(QV_ERR_PDF_NO_RENDER);
        return finish(QV_PDF_KIND_REFUSED);
    }
    return finish(bpp == 1 ? QV_PDF_KIND_TIFF : QV_PDF_KIND_BMP);
}

int renderPage(Op &op, const char *name, int page, std::vector<uint8_t> &bytes, int imageOnly, int wantHandle) {
    if (!(op.rasterOptions() & QV_PDF_NO_DIRECT_ACCESS)) {
        const int kind = renderRoad(op, true, name, page, bytes, imageOnly, wantHandle);
        if (kind > 0) return kind;
    }
    bytes.clear();
    return renderRoad(op, false, name, page, bytes, imageOnly, wantHandle);
}

// A new malloc'd record holding the bitmap copied from a handle (rows bottom-up,
// padded to 4), or null.
QVBitmap *recordFromHandle(HBITMAP handle) {
    QVBitmap copy{};
    if (_qv_copy_bitmap(nullptr, nullptr, handle, 0, 0, &copy) != 0) return nullptr;
    if (copy.bmWidth <= 0 || copy.bmHeight <= 0 || !copy.bmBits) {
        _qv_free_copied_pixels(&copy, 0);
        return nullptr;
    }
    auto *record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    if (!record) {
        _qv_free_copied_pixels(&copy, 0);
        return nullptr;
    }
    *record = copy;
    return record;
}

HBITMAP handleFromRecord(const QVBitmap *bitmap) {
    BITMAP b{bitmap->bmType, bitmap->bmWidth, bitmap->bmHeight, bitmap->bmWidthBytes, bitmap->bmPlanes,
             bitmap->bmBitsPixel, bitmap->bmBits};
    return CreateBitmapIndirect(&b);
}

void freeRecord(QVBitmap *bitmap) {
    if (!bitmap) return;
    std::free(bitmap->bmBits);
    std::free(bitmap);
}

// The loaders take a state for their errors and the TIFF reader's page facts;
// page loads run on several threads at once, so each has a state of its own
// rather than writing into the scan's.
struct LoaderState {
    std::unique_ptr<BarcodeState> state;
    explicit LoaderState(const BarcodeInstance *instance) : state(new (std::nothrow) BarcodeState()) {
        if (state) state->ShowTifMessages = instance->pSession->ShowTifMessages;
    }
};

// The second renderer's pixels as a bitmap handle (rows top-down), or null.
HBITMAP handleFromPixels(const PdfPixels &px) {
    if (px.width <= 0 || px.height <= 0 || !px.pixels) return nullptr;
    if (px.bitsPerPixel != 1 && px.bitsPerPixel != 8 && px.bitsPerPixel != 24) return nullptr;
    const int64_t rowBytes = (int64_t(px.width) * px.bitsPerPixel + 7) / 8;
    if (px.stride < rowBytes) return nullptr;
    BITMAP b{0, px.width, px.height, px.stride, 1, WORD(px.bitsPerPixel), px.pixels};
    return CreateBitmapIndirect(&b);
}

void *drawWithSecondRenderer(Op &op, const char *name, int page, int wantHandle) {
    const PdfBackend *pdf = op.pdf;
    if (!pdf || !pdf->DrawPage || !pdf->FreePixels) return nullptr;
    const int dpi = op.instance->cachedPdfDpi;
    PdfPixels px{};
    int drawn;
    HBITMAP handle = nullptr;
    {
        LockIf lock(op.lockEachCall());
        drawn = pdf->DrawPage(name, op.password(), dpi, dpi, op.instance->cachedPdfBpp, page, &px);
    }
    if (drawn == 1) handle = handleFromPixels(px);
    pdf->FreePixels(&px);
    if (!handle || wantHandle) return handle;
    QVBitmap *record = recordFromHandle(handle);
    DeleteObject(handle);
    if (!record) op.fail(QV_ERR_PDF_NO_COPY);
    return record;
}

}  // namespace

// ---------------------------------------------------------------- back end

const PdfBackend *_qv_pdf_backend(void) {
    if (const PdfBackend *test = g_testBackend.load()) return test;
    std::lock_guard<std::mutex> guard(g_backendLock);
    // A module that is not there is looked for again at the next operation:
    // it may have been installed since.
    if (!g_moduleBackend) g_moduleBackend = loadModule();
    return g_moduleBackend;
}

void _qv_pdf_preload_library(HMODULE) { (void)_qv_pdf_backend(); }

void _qv_pdf_set_test_backend(const PdfBackend *backend) { g_testBackend.store(backend); }

void _qv_pdf_set_module_folder(const char *folder) {
    std::lock_guard<std::mutex> guard(g_backendLock);
    _qv_copy_text(g_moduleFolder, sizeof g_moduleFolder, folder ? folder : "");
    g_moduleBackend = nullptr;
}

// ---------------------------------------------------------------- mutex

void _qv_pdf_lock(void) {
    if (g_barcodeGlobals && g_barcodeGlobals->hPdfMutex) WaitForSingleObject(g_barcodeGlobals->hPdfMutex, INFINITE);
    ++t_pdfLockDepth;
}

void _qv_pdf_unlock(void) {
    if (t_pdfLockDepth > 0) --t_pdfLockDepth;
    if (g_barcodeGlobals && g_barcodeGlobals->hPdfMutex) ReleaseMutex(g_barcodeGlobals->hPdfMutex);
}

int _qv_pdf_lock_held(void) { return t_pdfLockDepth > 0 ? 1 : 0; }

// ---------------------------------------------------------------- publishing

namespace {
// The page information and the last error a page load publishes are written
// together under this lock, and GetPdfInfo reads under it: several page loads
// may publish at once.
std::mutex g_publishLock;
}  // namespace

void _qv_pdf_publish(BarcodeInstance *instance, const QvPdfOutcome &outcome, QvPdfScanState *scan,
                     bool pageFailed) {
    if (!instance) return;
    std::lock_guard<std::mutex> guard(g_publishLock);
    if (outcome.pageMeasured) {
        instance->nPdfPageImages = outcome.page.nPdfPageImages;
        instance->nPdfPageTextLength = outcome.page.nPdfPageTextLength;
        instance->bPdfPageIsImage = outcome.page.bPdfPageIsImage;
    }
    if (scan) {
        if (scan->failed) return;
        if (pageFailed) scan->failed = true;
    }
    if (outcome.cleared) {
        instance->nLastError = outcome.error;
        instance->nLastWinError = outcome.winError;
    } else if (outcome.error != 0) {
        instance->nLastError = outcome.error;
    }
}

QvPdfPageInfo _qv_pdf_page_info(BarcodeInstance *instance) {
    std::lock_guard<std::mutex> guard(g_publishLock);
    return QvPdfPageInfo{instance->nPdfPageImages, instance->nPdfPageTextLength, instance->bPdfPageIsImage};
}

// ---------------------------------------------------------------- operations

double _qv_pdf_render_scale(double width, double height, unsigned dpi, unsigned bitsPerPixel, unsigned maxMem) {
    if (!usableSize(width) || !usableSize(height)) return 0.0;
    // In double: a 200-inch page at 600 dpi has more pixels than 32 bits count.
    const double pixels = std::trunc(width * dpi / 72.0) * std::trunc(height * dpi / 72.0);
    const double bytes = bitsPerPixel == 1 ? std::floor(pixels / 8.0) : pixels * 3.0;
    if (!std::isfinite(bytes)) return 0.0;
    const double limit = double(maxMem) * 1048576.0;
    return bytes > limit ? limit / bytes : 1.0;
}

int _qv_pdf_page_count(BarcodeInstance *instance, const char *name) {
    if (!instance) return 0;
    QvPdfOutcome outcome;
    resetOutcome(&outcome);
    Op op{instance, _qv_pdf_backend(), &outcome};
    char path[kPathSize];
    int count = 0;
    if (fileNameForLibrary(op, name, path)) {
        if (!(op.rasterOptions() & QV_PDF_NO_DIRECT_ACCESS)) {
            if (const int lib = openLibrary(op)) {
                if (const int file = openDirect(op, lib, path)) {
                    count = op.pdf->DAGetPageCount(lib, file);
                    op.pdf->DACloseFile(lib, file);
                }
                op.pdf->ReleaseLibrary(lib);
            }
        }
        if (count < 1) {
            count = 0;
            if (const int lib = openLibrary(op)) {
                if (const int document = loadDocument(op, lib, path, op.password())) {
                    count = op.pdf->PageCount(lib);
                    op.pdf->RemoveDocument(lib, document);
                }
                op.pdf->ReleaseLibrary(lib);
            }
        }
    }
    _qv_pdf_publish(instance, outcome, nullptr);
    return count > 0 ? count : 0;
}

void *_qv_pdf_load_page_image(int imageOnly, const char *name, BarcodeInstance *instance, int page, int wantHandle,
                              QvPdfOutcome *outcome) {
    QvPdfOutcome spare;
    if (!outcome) outcome = &spare;
    resetOutcome(outcome);
    if (!instance) return nullptr;
    Op op{instance, _qv_pdf_backend(), outcome};
    if (!imageOnly && (op.rasterOptions() & QV_PDF_SECOND_RENDERER)) {
        if (!op.pdf) {
            op.fail(QV_ERR_PDF_LIBRARY_MISSING);
            return nullptr;
        }
        return drawWithSecondRenderer(op, name, page, wantHandle);
    }
    std::vector<uint8_t> bytes;
    const int kind = renderPage(op, name, page, bytes, imageOnly, wantHandle);
    if (kind == QV_PDF_KIND_SECOND_RENDERER) return drawWithSecondRenderer(op, name, page, wantHandle);
    if (kind != QV_PDF_KIND_JPEG && kind != QV_PDF_KIND_BMP && kind != QV_PDF_KIND_TIFF) return nullptr;

    LoaderState loader(instance);
    if (!loader.state) return nullptr;
    BarcodeState *state = loader.state.get();
    QVBitmap *decoded = nullptr;
    if (kind == QV_PDF_KIND_BMP) {
        if (wantHandle) return _qv_load_bmp_memory(bytes.data(), bytes.size());
        const bool bgr24 = bytes.size() >= 30 && bytes[28] == 24 && bytes[29] == 0;
        if (bgr24) return _qv_bmp24_to_grey_bitmap(bytes.data(), bytes.size());
        HBITMAP section = _qv_load_bmp_memory(bytes.data(), bytes.size());
        QVBitmap *record = section ? recordFromHandle(section) : nullptr;
        if (section) DeleteObject(section);
        if (!record) op.fail(QV_ERR_PDF_NO_COPY);
        return record;
    }
    float resolution = 0.0f;
    uint16_t photometric = 0;
    if (kind == QV_PDF_KIND_JPEG) {
        decoded = _QVLoadJPEGImage(state, bytes.data(), bytes.size(), wantHandle ? 0 : 1, &resolution, &photometric);
        // The decoder gives red, green, blue; every other record is blue, green, red.
        if (decoded) _qv_swap_red_blue(decoded);
    } else {
        TIFF *tiff = _qv_tiff_open_memory(state, bytes.data(), bytes.size());
        if (tiff) {
            decoded = _QVLoadTifImage(state, tiff, tiff, wantHandle ? 0 : 1, 1, &resolution, &photometric);
            TIFFClose(tiff);
        }
    }
    if (!decoded || !wantHandle) return decoded;
    HBITMAP handle = handleFromRecord(decoded);
    freeRecord(decoded);
    if (!handle) op.fail(QV_ERR_PDF_NO_HANDLE);
    return handle;
}

namespace {

bool endsWith(const char *name, const char *ending) {
    const size_t n = std::strlen(name), k = std::strlen(ending);
    return n >= k && _qv_stricmp(name + n - k, ending) == 0;
}

const char *baseName(const char *name) {
    const char *base = name;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// The refusals every split output passes: a name too long for the writers, a
// name without a base of its own, an output that is the source itself.
bool outputRefused(const char *output, const char *source) {
    if (std::strlen(output) > 502) return true;
    const char *base = baseName(output);
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return true;
    for (const char *ending : {".pdf", ".tif", ".tiff"})
        if (_qv_stricmp(base, ending) == 0) return true;
    // The same file under another name, through a link or another path.
    struct stat a, b;
    if (::stat(output, &a) == 0 && ::stat(source, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    return false;
}

std::atomic<unsigned> g_tempCounter{0};

// A new empty file beside output, claimed so that no other writer takes its name.
bool makeTemporary(const char *output, const char *ending, std::string *temporary) {
    const char *base = baseName(output);
    const std::string folder(output, size_t(base - output));
    for (int tries = 0; tries < 100; ++tries) {
        char leaf[64];
        std::snprintf(leaf, sizeof leaf, ".kb-pdf-%ld-%u.tmp%s", long(getpid()), g_tempCounter.fetch_add(1), ending);
        *temporary = folder + leaf;
        const int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

int _qv_pdf_write_pages(BarcodeInstance *instance, const char *output, const char *source, int first, int last) {
    if (!instance || !output || !source || first < 0 || last < first) return 0;
    if (outputRefused(output, source)) return 0;
    const bool tiff = endsWith(output, ".tif") || endsWith(output, ".tiff");
    QvPdfOutcome outcome;
    resetOutcome(&outcome);
    Op op{instance, _qv_pdf_backend(), &outcome};
    char path[kPathSize];
    int result = 0;
    if (fileNameForLibrary(op, source, path)) {
        if (const int lib = openLibrary(op)) {
            char range[32];
            std::snprintf(range, sizeof range, "%d-%d", first + 1, last + 1);
            std::string temporary;
            if (makeTemporary(output, tiff ? ".tif" : ".pdf", &temporary)) {
                if (tiff) {
                    if (const int document = loadDocument(op, lib, path, op.password())) {
                        result = op.pdf->RenderAsMultipageTIFFToFile(lib, double(instance->cachedPdfDpi), range, 0, 0,
                                                                     temporary.c_str());
                        op.pdf->RemoveDocument(lib, document);
                    }
                } else {
                    // Ranges of a PDF are written without the password: a
                    // protected source is not split into PDF files.
                    result = op.pdf->ExtractFilePages(lib, path, "", temporary.c_str(), range);
                }
                if (result == 0 || std::rename(temporary.c_str(), output) != 0) {
                    ::unlink(temporary.c_str());
                    result = 0;
                }
            }
            op.pdf->ReleaseLibrary(lib);
        }
    }
    _qv_pdf_publish(instance, outcome, nullptr);
    return result;
}
