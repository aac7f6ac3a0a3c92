// Making and freeing the scan context.
#include "core/state.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/properties.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/workers.h"
#include "core/trace.h"

// Builds and tears down the scan context and holds a few small text, number and memory helpers.
// Creation zeroes the record, links one options block as both current block and list head, and
// then sets the fields that do not start at zero. Teardown releases results first, then options,
// workers, run cache and trace file, and the record itself last.
static std::atomic<u16> g_sessionSerial{0};

// Atomic, so concurrent callers get different numbers. The 16-bit counter wraps, and a number
// comes round again after 65536 calls.
u16 _qv_next_serial(void) { return g_sessionSerial.fetch_add(1, std::memory_order_relaxed); }

BarcodeState *_qv_create_session(void) {
    // The empty parentheses zero the whole record; without them the plain fields would hold
    // garbage.
    auto *state = new (std::nothrow) BarcodeState();
    if (!state) return nullptr;
    auto *block = new (std::nothrow) BarcodeOptions();
    if (!block) {
        delete state;
        return nullptr;
    }
    block->pNext = nullptr;
    block->pPrev = nullptr;
    state->pOptions = block;
    state->pOptionsList = block;

    _qv_set_property_defaults(state);

    // Working fields that do not start at zero.
    static const uint8_t kSkewMasks[9] = {0x00, 0x01, 0x11, 0x25, 0x55, 0xD6, 0xDD, 0xFE, 0xFF};
    std::memcpy(state->skewMasks, kSkewMasks, sizeof kSkewMasks);
    state->lastPdf417Start[0] = -1;
    state->lastPdf417Start[1] = -1;
    state->nPageThreads = 1;
    state->nRowThreads = 1;
    state->stopWaitMs = -1;
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        state->workers[k].slotIndex = k;
        state->workers[k].startPage = k;
    }

    state->serialNo = _qv_next_serial();
    state->pRootSession = state;
    state->pPartner = nullptr;

    _qv_clear_result_arrays(state);
    _qv_reset_scan_rect(state);
    return state;
}

void _qv_free_options(BarcodeState *state) {
    std::free(state->TifSplitValues);
    state->TifSplitValues = nullptr;
    // Walks from the list head because pOptions may point at any block of the list. The link is
    // read before its block is deleted.
    BarcodeOptions *block = state->pOptionsList;
    while (block) {
        BarcodeOptions *next = block->pNext;
        delete block;
        block = next;
    }
    state->pOptionsList = nullptr;
    state->pOptions = nullptr;
}

void _qv_free_session(BarcodeState *state) {
    if (!state) return;
    _qv_init_results(state);
    // The reset above does nothing while a page loop is active, so the text
    // copies of every record are released here too.
    _qv_free_result_records(state, 0, state->nResultCapacity - 1);
    _qv_free_result_arrays(state);
    std::free(state->ppValues);
    state->ppValues = nullptr;
    std::free(state->ppTypes);
    state->ppTypes = nullptr;
    // A worker copy does not own this name, so freeing it there would release it twice.
    if (!state->bIsWorkerCopy) {
        std::free(state->ReportedFileName);
        state->ReportedFileName = nullptr;
    }
    _qv_free_options(state);
    _qv_stop_workers(state);
    _qv_flush_run_cache(state);
    // Left open by the property rules until the name is emptied; a freed state
    // lets go of its share so that the file closes with its last user.
    _qv_trace_close(state);
    delete state;
}

int _qv_reset_scan_rect(BarcodeState *state) {
    GEOM_LEFT(state->ScanRect) = -1;
    GEOM_TOP(state->ScanRect) = -1;
    GEOM_RIGHT(state->ScanRect) = -1;
    GEOM_BOTTOM(state->ScanRect) = -1;
    state->savedScanRect = state->ScanRect;
    _qv_set_tiff_handlers(state);
    return 0;
}

static int foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Folds only A to Z, whatever the locale. Bytes compare as unsigned, and a shorter text sorts
// first: "ab" against "ABC" gives -99.
int _qv_stricmp(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; ++p, ++q) {
        int d = foldAscii(*p) - foldAscii(*q);
        if (d != 0 || *p == 0) return d;
    }
}

int _qv_strnicmp(const char *a, const char *b, size_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; n > 0; --n, ++p, ++q) {
        int d = foldAscii(*p) - foldAscii(*q);
        if (d != 0 || *p == 0) return d;
    }
    return 0;
}

// The limit itself counts as within: 1.5 and 1.0 with c 0.5 give 1.
int _qv_within(float a, float b, float c) { return (a - b <= c && b - a <= c) ? 1 : 0; }

// The old size is ignored. On failure the result is null and the old block stays valid, so the
// caller must keep its pointer.
void *_qv_realloc(void *block, size_t, size_t newSize) { return std::realloc(block, newSize); }

void _qv_copy_text(char *dst, size_t dstSize, const char *src) {
    // Without this, dstSize - 1 would wrap to a huge length. A size of 4 cuts "hello" to "hel".
    if (dstSize == 0) return;
    if (!src) src = "";
    size_t n = strnlen(src, dstSize - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}
