// The TIFF page loop and the two TIFF readers (by name, on a file descriptor).
#include "files/tiff_pages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/trace.h"
#include "core/workers.h"
#include "files/open.h"
#include "files/tiff_loader.h"

namespace {

// Null: the library's own, from the wiring place.
const QvTiffPageHooks *g_hooks = nullptr;

inline const QvTiffPageHooks *hooks() { return g_hooks ? g_hooks : _qv_wired_tiff_page_hooks(); }

inline int foundCount(const BarcodeState *s) { return s->nFound.load(std::memory_order_relaxed); }

// Page p (from 1) is read when some block of the list applies to every page or
// to that one.
bool pageWanted(const BarcodeState *s, int p) {
    for (const BarcodeOptions *o = s->pOptionsList; o; o = o->pNext)
        if (o->PageNo == 0 || int(o->PageNo) == p) return true;
    return false;
}

// Whether some block of the list reads a page after p: when none does, the
// directories left need not be walked (a page worker of a long file would walk
// them all for each of its pages).
bool pageWantedAfter(const BarcodeState *s, int p) {
    for (const BarcodeOptions *o = s->pOptionsList; o; o = o->pNext)
        if (o->PageNo == 0 || int(o->PageNo) > p) return true;
    return false;
}

// The split needs every page read, so MultipleRead is on for the length of the
// loop; the block gets its own value back however the loop ends.
class MultipleReadForced {
public:
    MultipleReadForced(BarcodeOptions *block, bool force) : block_(block), saved_(block ? block->MultipleRead : 0) {
        if (block_ && force) block_->MultipleRead = 1;
    }
    ~MultipleReadForced() {
        if (block_) block_->MultipleRead = saved_;
    }
    MultipleReadForced(const MultipleReadForced &) = delete;
    MultipleReadForced &operator=(const MultipleReadForced &) = delete;

private:
    BarcodeOptions *block_;
    u16 saved_;
};

}  // namespace

void _qv_tiff_pages_set_hooks(const QvTiffPageHooks *table) { g_hooks = table; }

int _QVReadBarCodeFromTiff(BarcodeState *state, TIFF *a, TIFF *b, char ***values, char ***types) {
    QV_TRACE(state, "_QVReadBarCodeFromTiff: Call _QVLoadTifImage\n");
    float resolution = 0.0f;
    uint16_t photometric = 0;
    QVBitmap *bitmap = _QVLoadTifImage(state, a, b, 1, 0, &resolution, &photometric);
    if (!bitmap) return state->nError < 0 ? state->nError.load() : -2;
    QV_TRACE(state, "_QVReadBarCodeFromTiff: Call _QVReadBarCodeFromBitmap\n");
    const int rc = _QVReadBarCodeFromBitmap(state, bitmap, resolution, photometric, values, types);
    QV_TRACE(state, "_QVReadBarCodeFromTiff: Call _QVFreeBitmap\n");
    _QVFreeBitmap(state, bitmap);
    QV_TRACE(state, "_QVReadBarCodeFromTiff: Call free\n");
    std::free(bitmap);
    QV_TRACE(state, "_QVReadBarCodeFromTiff: End\n");
    return rc;
}

int _qv_read_tif_pages(BarcodeState *state, TIFF *a, TIFF *b, const char *path, char ***values, char ***types) {
    if (!b) b = a;
    QV_TRACE(state, "QVReadBarCodeFromTiff: Call _qv_init_results\n");
    _qv_init_results(state);
    state->bPageMode = 1;
    const bool splitting = state->tifSplitPathLength != 0;
    // The block whose MultipleRead ends the loop: after every page the first
    // block is the current one again.
    const MultipleReadForced forced(state->pOptionsList, splitting);
    // A page worker's loop reads one page a call and keeps its skipped pages
    // across the calls, as it keeps its results.
    if (!state->PageLoopActive) _qv_clear_skipped_pages(state);

    int lastError = 0;
    // The directory after page p is named but cannot be read: the pages from
    // there on are lost, which the read records as a skipped page rather than
    // ending as if the file ended there.
    auto lost = [&](uint32_t p) {
        QV_TRACE(state, "QVReadBarCodeFromTiff B: Directory of page %d cannot be read\n", int(p + 1));
        lastError = -1;
        _qv_note_skipped_page(state, int(p + 1), -1);
    };
    for (uint32_t p = 1; a && p <= 0xFFFF; ++p) {
        state->iPage = int32_t(p - 1);
        state->pOptions = state->pOptionsList;
        if (pageWanted(state, int(p))) {
            QV_TRACE(state, "QVReadBarCodeFromTiff B: Call _QVReadBarCodeFromTiffPage for page %d\n", int(p));
            const int rc = _QVReadBarCodeFromTiff(state, a, b, values, types);
            if (rc < 0) {
                QV_TRACE(state, "QVReadBarCodeFromTiff B: Skip page due to error %d\n", rc);
                lastError = rc;
                _qv_note_skipped_page(state, int(p), rc);
            } else {
                if (splitting) {
                    if (state->TifSplitMode & 0x100) {
                        if (hooks()->splitEveryNPages) hooks()->splitEveryNPages(int(p), state, path);
                    } else if (rc == 0) {
                        if (hooks()->splitUserValue) hooks()->splitUserValue(state);
                    }
                }
                if ((!state->pOptions->MultipleRead && foundCount(state) > 0) ||
                    state->bAbort.load(std::memory_order_relaxed))
                    break;
            }
        }
        const bool more = !TIFFLastDirectory(a);
        if (!pageWantedAfter(state, int(p))) {
            // Page workers read one page a call, so none walks past the last page
            // the count found: the one that reads it looks whether the file goes
            // on unreadably, as the loop over the whole file finds out.
            if (more && state->PageLoopActive && int64_t(p) == int64_t(state->nPages) && !TIFFReadDirectory(a))
                lost(p);
            break;
        }
        if (!TIFFReadDirectory(a)) {
            if (more) lost(p);
            break;
        }
        // Both handles stay on the same page: when the second cannot follow, the
        // pages after this one cannot be read right.
        if (b != a && !TIFFReadDirectory(b)) {
            lost(p);
            break;
        }
    }
    state->pOptions = state->pOptionsList;

    if (_qv_hand_out_results(state, values, types) != 0) return -1;
    const int n = foundCount(state);
    return n > 0 ? n : lastError;
}

int QVReadBarCodeFromTiff(BarcodeState *state, const char *path, char ***values, char ***types) {
    QV_TRACE(state, "QVReadBarCodeFromTiff: Start: %s\n", path ? path : "");
    // The page loop of a threaded read counted this file's pages before it began,
    // and reads it one page at a time: counting them again for every page would
    // walk the whole file once a page.
    const bool counted = state->PageLoopActive && state->pageSource == 0 && state->nPages > 0 && path &&
                         std::strncmp(state->szFileName, path, sizeof state->szFileName) == 0;
    if (!counted) state->nPages = _qv_tif_page_count(state, path);
    state->pageSource = 0;
    state->pfnSplitPages = nullptr;

    // Page workers open the file by the name the state holds: a name that does
    // not fit is read on this thread.
    const bool named = path && std::strlen(path) < sizeof state->szFileName;
    if (named && hooks()->usePageThreads && hooks()->readPagesThreaded && hooks()->usePageThreads(state)) {
        char reported[sizeof state->szFileName];
        std::memcpy(reported, state->szFileName, sizeof reported);
        _qv_copy_text(state->szFileName, sizeof state->szFileName, path);
        const int n = hooks()->readPagesThreaded(state);
        std::memcpy(state->szFileName, reported, sizeof reported);
        if (values) *values = state->ppValues;
        if (types) *types = state->ppTypes;
        return int(int16_t(n));
    }

    TIFF *a = _qv_tiff_open(state, path, "r");
    TIFF *b = a ? _qv_tiff_open(state, path, "r") : nullptr;
    if (!a || !b) {
        if (a) TIFFClose(a);
        state->nError = -1;
        return -1;
    }
    const int rc = _qv_read_tif_pages(state, a, b, path, values, types);
    TIFFClose(a);
    TIFFClose(b);
    if (hooks()->splitFile) hooks()->splitFile(state);
    return rc;
}

int QVReadBarCodeFromFdTiff(BarcodeState *state, int fd, char ***values, char ***types) {
    QV_TRACE(state, "QVReadBarCodeFromFdTiff: Start\n");
    // The caller hands the descriptor over: it is closed after the loop (libtiff
    // closes it with the handle), and also when libtiff cannot open it.
    errno = 0;
    TIFF *tif = fd >= 0 ? TIFFFdOpenExt(fd, "QVReadBarCodeFromFdTiff", "r", _qv_tiff_open_options(state)) : nullptr;
    if (!tif) {
        if (fd < 0) errno = EBADF;
        _pl_set_last_error_from_errno();
        if (fd >= 0) ::close(fd);
        state->nError = -1;
        return -1;
    }
    const int rc = _qv_read_tif_pages(state, tif, tif, nullptr, values, types);
    TIFFClose(tif);
    return rc;
}
