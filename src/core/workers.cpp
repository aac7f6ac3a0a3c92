// Worker threads: page-parallel and two-way reads on copies of a state.
//
// A copy is the parent record copied whole and then made its own: options
// list and split texts of its own, an empty result store, no partner and no
// workers of the parent's. It shares the parent's trace stream (reference
// counted), the page bitmap and grey image (read only while it scans), and
// the root session, so that an abort through the root reaches every copy.
//
// The background-scan controls (abort, count, progress) run on the caller's
// thread while the scan's threads make, refresh and free copies. They walk the
// worker slots and the copies under one lock, g_slotLock, under which a slot's
// thread and copy are published and cleared and a copy's record is written; a
// copy is freed only after it was taken out of its slot under that lock. The
// record copies leave the worker slots out: a copy's slots are its own, and the
// thread of each reads its slot while the parent refreshes the copy.
#include "core/workers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "platform/winlike.h"

u16 _qv_next_serial(void);

namespace {

// States (not copies) that have started workers: an unload joins them even
// when the host never freed the state.
// The list exists only while some state has workers, so that nothing of it is
// left when the library is unloaded. std::mutex needs no destructor.
std::mutex g_ownersLock;
std::vector<BarcodeState *> *g_owners = nullptr;

// One for every state: publication is rare (a slot's first use, a two-way
// partner for each page, a refresh for each job), and the controls hold it only
// for their walk. Never held while a copy is freed or made (freeing a copy stops
// its own workers, which takes it).
std::mutex g_slotLock;

void registerOwner(BarcodeState *s) {
    if (s->bIsWorkerCopy) return;
    std::lock_guard<std::mutex> g(g_ownersLock);
    if (!g_owners) g_owners = new std::vector<BarcodeState *>;
    if (std::find(g_owners->begin(), g_owners->end(), s) == g_owners->end()) g_owners->push_back(s);
}

void forgetOwner(BarcodeState *s) {
    if (s->bIsWorkerCopy) return;
    std::lock_guard<std::mutex> g(g_ownersLock);
    if (!g_owners) return;
    g_owners->erase(std::remove(g_owners->begin(), g_owners->end(), s), g_owners->end());
    if (g_owners->empty()) {
        delete g_owners;
        g_owners = nullptr;
    }
}

int foundCount(const BarcodeState *s) { return s->nFound.load(std::memory_order_relaxed); }

// Error fields of a copy are read by the other threads' time-out tests.
int32_t loadError(const BarcodeState *s) { return s->nError.load(std::memory_order_relaxed); }
void storeError(BarcodeState *s, int32_t e) { s->nError.store(e, std::memory_order_relaxed); }

// -2 is what the page loader and the preparation store for a page whose layout
// is not read: that page is skipped (the TIFF page loop notes it), and the read
// goes on as it does on one thread. -1 (the file or a page of a callback source
// cannot be loaded) and -4 (out of memory) fail the read.
bool failsTheRead(int32_t error) { return error != 0 && error != -2; }

void mergeSkippedPages(BarcodeState *s, const QvSkippedPages &from) {
    if (from.first) _qv_note_skipped_page(s, from.first, from.firstError);
    if (from.last) _qv_note_skipped_page(s, from.last, from.lastError);
}

bool aborted(const BarcodeState *s) {
    const BarcodeState *root = s->pRootSession ? s->pRootSession : s;
    return s->bAbort.load(std::memory_order_relaxed) || root->bAbort.load(std::memory_order_relaxed);
}

// The parts of a copy that are its own, released before it is refreshed.
void releaseOwned(BarcodeState *copy) {
    _qv_free_result_records(copy, 0, copy->nResultCapacity - 1);
    _qv_free_result_arrays(copy);
    std::free(copy->ppValues);
    std::free(copy->ppTypes);
    copy->ppValues = copy->ppTypes = nullptr;
    _qv_free_options(copy);
    copy->pOptionsList = nullptr;
    copy->pOptions = nullptr;
    _qv_flush_run_cache(copy);
    _qv_trace_close(copy);
}

// The copy was just overwritten by the parent's record: makes what it holds its own.
int adopt(BarcodeState *copy, const BarcodeState *parent) {
    copy->bIsWorkerCopy = 1;
    copy->pPartner = nullptr;
    copy->pRootSession = parent->pRootSession ? parent->pRootSession : const_cast<BarcodeState *>(parent);
    copy->ppValues = copy->ppTypes = nullptr;
    _qv_clear_result_arrays(copy);
    copy->nFound.store(0, std::memory_order_relaxed);
    copy->nCandidates = 0;
    copy->nFoundBeforePage = 0;
    copy->nPagesDone.store(0, std::memory_order_relaxed);
    copy->pRunCache = nullptr;
    copy->pRunCacheIndex = nullptr;
    // Lists of one page's reading that belong to the parent.
    copy->pUnreadRegions = nullptr;
    copy->pDmEdgeRegions = nullptr;
    copy->pDmTried = nullptr;
    copy->pQrAppendParts = nullptr;
    copy->bGreyImageOwned = 0;
    copy->skippedPages = QvSkippedPages{};
    copy->pTraceFile = _qv_trace_share(parent->pTraceFile);
    copy->TifSplitValues = nullptr;
    copy->pOptionsList = nullptr;
    copy->pOptions = nullptr;
    if (parent->TifSplitValues) {
        copy->TifSplitValues = strdup(parent->TifSplitValues);
        if (!copy->TifSplitValues) return 0;
    }
    return _qv_copy_options_list(parent, copy);
}

void resetSlot(WorkerSlot &slot, int k) {
    slot.slotIndex = k;
    slot.startPage = k;
    slot.pSession = nullptr;
    slot.hThread = slot.hGo = slot.hDone = nullptr;
    slot.bStop.store(0, std::memory_order_relaxed);
}

// The parent's record into a copy, but for the copy's worker slots and the
// abort flags. The record holds atomics, which are copied as the plain values
// they are: no job of the parent or of the copy runs, and the controls that read
// the copy wait on the lock. The abort flags are the exception: other threads
// raise the root's at any time, so they are loaded as the atomics they are.
void copyRecord(BarcodeState *to, const BarcodeState *from) {
    struct Range {
        size_t at, bytes;
    };
    const auto offsetOf = [from](const void *field) {
        return size_t(static_cast<const char *>(field) - reinterpret_cast<const char *>(from));
    };
    Range skipped[] = {{offsetOf(&from->workers), sizeof from->workers}, {offsetOf(&from->bAbort), sizeof from->bAbort}};
    if (skipped[1].at < skipped[0].at) std::swap(skipped[0], skipped[1]);
    auto *dst = reinterpret_cast<char *>(to);
    const auto *src = reinterpret_cast<const char *>(from);
    std::lock_guard<std::mutex> g(g_slotLock);
    size_t at = 0;
    for (const Range &r : skipped) {
        std::memcpy(dst + at, src + at, r.at - at);
        at = r.at + r.bytes;
    }
    std::memcpy(dst + at, src + at, sizeof(BarcodeState) - at);
    to->bAbort.store(from->bAbort.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void publishCopy(WorkerSlot &slot, BarcodeState *copy) {
    std::lock_guard<std::mutex> g(g_slotLock);
    slot.pSession = copy;
}

BarcodeState *unpublishCopy(WorkerSlot &slot) {
    std::lock_guard<std::mutex> g(g_slotLock);
    BarcodeState *copy = slot.pSession;
    slot.pSession = nullptr;
    return copy;
}

void publishThread(WorkerSlot &slot, HANDLE thread) {
    std::lock_guard<std::mutex> g(g_slotLock);
    slot.hThread = thread;
}

// One page of the source, picked by the current block's PageNo.
int readOnePage(BarcodeState *s) {
    if (s->pageSource == 1)
        return QVReadBarCodeFromCallBack(s, s->szFileName, s->pfnLoadPage, s->pfnFreePage, s->pfnSplitPages,
                                         s->pCallbackContext, s->nPages, nullptr, nullptr);
    const QvWorkerHooks *h = _qv_wired_worker_hooks();
    return h->readFile ? h->readFile(s, s->szFileName, nullptr, nullptr, nullptr) : -1;
}

DWORD workerThread(void *param) {
    WorkerSlot *slot = static_cast<WorkerSlot *>(param);
    for (;;) {
        if (WaitForSingleObject(slot->hGo, INFINITE) != WAIT_OBJECT_0) {
            // Whoever waits for this job must not wait for ever.
            if (slot->hDone) SetEvent(slot->hDone);
            return 1;
        }
        if (slot->bStop.load(std::memory_order_relaxed)) break;
        BarcodeState *c = slot->pSession;
        if (c) {
            if (slot->slotIndex == 0)
                _qv_scan_horizontal(c, c->pScanBitmap, c->resolution, c->workerPhotometric, c->workerValuesOut,
                                    c->workerTypesOut);
            else
                _qv_read_pages(c);
        }
        SetEvent(slot->hDone);
    }
    _qv_free_session(unpublishCopy(*slot));
    return 0;
}

// Keeps, without MultipleRead, what a serial read keeps: the best result of the
// first page that has any.
void keepFirstPageBest(BarcodeState *s) {
    const int n = foundCount(s);
    if (n <= 1) return;
    int firstPage = -1;
    for (int i = 0; i < n; ++i) {
        const int page = s->ppFound[i]->position.page;
        if (firstPage < 0 || page < firstPage) firstPage = page;
    }
    for (int i = 0; i < n; ++i)
        if (s->ppFound[i]->position.page != firstPage) s->ppFound[i]->confidence = -1;
    _qv_keep_best_result(s);
}

// Without MultipleRead a read on one thread stops after the first page that has
// a barcode, so it never reaches a page skipped after that one. The pages it did
// skip all lie before it; which of them it met last does not change what the
// scan reports (-1 and -2 both mean "a page was not read", and -4 never gets
// here: it makes the read start again on one thread).
void keepSkippedPagesBeforeFirstFind(BarcodeState *s) {
    const int n = foundCount(s);
    if (n <= 0 || !s->skippedPages.first) return;
    int firstPage = -1;
    for (int i = 0; i < n; ++i)
        if (s->ppFound[i] && (firstPage < 0 || s->ppFound[i]->position.page < firstPage))
            firstPage = s->ppFound[i]->position.page;
    if (firstPage < 0) return;
    if (s->skippedPages.first > firstPage + 1) {
        s->skippedPages = QvSkippedPages{};
    } else {
        s->skippedPages.last = s->skippedPages.first;
        s->skippedPages.lastError = s->skippedPages.firstError;
    }
}

// On one thread the horizontal pass runs first, and the store then refuses a
// two-dimensional read of the vertical pass that overlaps one of the same type
// and value. After a two-way scan ([before, vertical) the vertical pass's found
// entries, [vertical, nFound) the horizontal pass's, just merged) the list is
// made what one thread makes: the horizontal entries first, and the vertical
// pass's repeats of their two-dimensional symbols gone. Returns nFound.
int keepOneThreadOrder(BarcodeState *s, int before, int vertical) {
    const int after = foundCount(s);
    if (after <= vertical || vertical <= before) return after;
    std::rotate(s->ppFound + before, s->ppFound + vertical, s->ppFound + after);
    const int horizontalEnd = before + (after - vertical);
    const int64_t sep = s->pOptions ? s->pOptions->MinSeparation : 0;
    int kept = horizontalEnd;
    for (int k = horizontalEnd; k < after; ++k) {
        BarcodeResult *v = s->ppFound[k];
        bool repeat = false;
        if (v && v->pszType && v->pszValue && _qv_is_2d_type(v->pszType))
            for (int j = before; j < horizontalEnd && !repeat; ++j)
                repeat = _qv_repeats_2d_read(s->ppFound[j], v->pszType, v->pszValue, v->position.page,
                                             v->position.left, v->position.top, v->position.right,
                                             v->position.bottom, sep);
        if (repeat) {
            // The record stays in the candidate array, emptied, as a refused read leaves none.
            std::free(v->pszValue);
            std::free(v->pszType);
            v->pszValue = v->pszType = nullptr;
            v->confidence = 0;
            v->foundIndex = -1;
            continue;
        }
        s->ppFound[kept++] = v;
    }
    for (int k = kept; k < after; ++k) s->ppFound[k] = nullptr;
    for (int k = before; k < kept; ++k)
        if (s->ppFound[k]) s->ppFound[k]->foundIndex = k;
    s->nFound.store(kept, std::memory_order_relaxed);
    _qv_found_list_changed(s);
    return kept;
}

}  // namespace

// ---------------------------------------------------------------- counts

void _qv_choose_thread_counts(BarcodeState *s) {
    const int processors = _pl_processor_count();
    int b = s->MaxThreads ? s->MaxThreads : processors;
    if (b > processors) b = processors;
    if (b > QV_MAX_WORKERS) b = QV_MAX_WORKERS;
    if (b < 1) b = 1;
    if (s->nPages < b) {
        s->nRowThreads = u16(b);
        s->nPageThreads = u16(b / 2 > 0 ? b / 2 : 1);
    } else {
        s->nPageThreads = u16(b);
        s->nRowThreads = 1;
    }
}

int _qv_use_page_threads(BarcodeState *s) {
    _qv_choose_thread_counts(s);
    const BarcodeOptions *o = s->pOptions;
    return s->nPages > 1 && o && o->PageNo == 0 && s->nPageThreads > 1;
}

int _qv_use_two_way_threads(BarcodeState *s) {
    _qv_choose_thread_counts(s);
    return s->nRowThreads > 1;
}

// ---------------------------------------------------------------- copies

int _qv_copy_options_list(const BarcodeState *from, BarcodeState *to) {
    to->pOptionsList = nullptr;
    to->pOptions = nullptr;
    BarcodeOptions *prev = nullptr;
    for (const BarcodeOptions *b = from->pOptionsList; b; b = b->pNext) {
        auto *block = new (std::nothrow) BarcodeOptions(*b);
        if (!block) {
            _qv_free_options(to);
            to->pOptionsList = nullptr;
            to->pOptions = nullptr;
            return 0;
        }
        block->pNext = nullptr;
        block->pPrev = prev;
        if (prev)
            prev->pNext = block;
        else
            to->pOptionsList = block;
        if (b == from->pOptions.get()) to->pOptions = block;
        prev = block;
    }
    if (!to->pOptions) to->pOptions = to->pOptionsList;
    return 1;
}

BarcodeState *_qv_new_worker_session(BarcodeState *s) {
    auto *copy = new (std::nothrow) BarcodeState();
    if (!copy) return nullptr;
    for (int k = 0; k < QV_MAX_WORKERS; ++k) resetSlot(copy->workers[k], k);
    copyRecord(copy, s);
    copy->serialNo = _qv_next_serial();
    if (!adopt(copy, s)) {
        _qv_free_session(copy);
        return nullptr;
    }
    return copy;
}

int _qv_copy_settings_to_worker(BarcodeState *s, BarcodeState *copy) {
    releaseOwned(copy);
    // The copy's own worker slots stay as they are (the record copy leaves them out).
    const u16 serial = copy->serialNo;
    copyRecord(copy, s);
    copy->serialNo = serial;
    return adopt(copy, s);
}

// ---------------------------------------------------------------- slots

int _qv_create_worker(BarcodeState *s, int k) {
    if (k < 0 || k >= QV_MAX_WORKERS) return 0;
    WorkerSlot &slot = s->workers[k];
    if (slot.hThread) {
        if (k != 0) return 1;
        // The partner scans the bitmap the session holds now. The old copy is
        // taken out of the slot before it is freed, and the new one put in once
        // it is whole: an abort walking the slots meets either, or none.
        _qv_free_session(unpublishCopy(slot));
        BarcodeState *fresh = _qv_new_worker_session(s);
        publishCopy(slot, fresh);
        return fresh ? 1 : 0;
    }
    slot.bStop.store(0, std::memory_order_relaxed);
    slot.slotIndex = k;
    publishCopy(slot, _qv_new_worker_session(s));
    slot.hGo = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    slot.hDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (slot.pSession && slot.hGo && slot.hDone) publishThread(slot, _pl_create_thread(workerThread, &slot));
    if (!slot.hThread) {
        if (slot.hGo) CloseHandle(slot.hGo);
        if (slot.hDone) CloseHandle(slot.hDone);
        slot.hGo = slot.hDone = nullptr;
        _qv_free_session(unpublishCopy(slot));
        return 0;
    }
    try {
        registerOwner(s);
    } catch (...) {
        // Without a place in the list an unload cannot join it: it is stopped now.
        _qv_stop_workers(s);
        return 0;
    }
    return 1;
}

namespace {

// Slot k's copy made the session's again, to read pages k, k + n, ...
bool preparePageWorker(BarcodeState *s, int k) {
    if (k < 1 || k >= QV_MAX_WORKERS) return false;
    WorkerSlot &slot = s->workers[k];
    if (!slot.hThread && !_qv_create_worker(s, k)) return false;
    slot.startPage = k;
    if (!slot.pSession || !_qv_copy_settings_to_worker(s, slot.pSession)) return false;
    slot.pSession->pOptions->PageNo = u16(k);
    return true;
}

}  // namespace

int _qv_start_page_worker(BarcodeState *s, int k) {
    if (!preparePageWorker(s, k)) return 0;
    SetEvent(s->workers[k].hGo);
    return 1;
}

void _qv_stop_workers(BarcodeState *s) {
    forgetOwner(s);
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        WorkerSlot &slot = s->workers[k];
        if (slot.hThread) {
            slot.bStop.store(1, std::memory_order_relaxed);
            SetEvent(slot.hGo);
            const DWORD wait = s->stopWaitMs > 0 ? DWORD(s->stopWaitMs) : INFINITE;
            // An idle worker ends at once; its events must outlive it.
            if (WaitForSingleObject(slot.hThread, wait) != WAIT_OBJECT_0) WaitForSingleObject(slot.hThread, INFINITE);
            HANDLE thread = slot.hThread;
            publishThread(slot, nullptr);
            CloseHandle(thread);
        } else if (slot.pSession) {
            _qv_free_session(unpublishCopy(slot));
        }
        if (slot.hGo) CloseHandle(slot.hGo);
        if (slot.hDone) CloseHandle(slot.hDone);
        slot.hGo = slot.hDone = nullptr;
    }
}

void _qv_stop_all_workers(void) {
    for (;;) {
        BarcodeState *s;
        {
            std::lock_guard<std::mutex> g(g_ownersLock);
            if (!g_owners || g_owners->empty()) return;
            s = g_owners->back();
        }
        _qv_stop_workers(s);
    }
}

void _qv_set_thread_stop_wait(BarcodeState *s, int32_t milliseconds) {
    if (s) s->stopWaitMs = milliseconds;
}

// ---------------------------------------------------------------- merge

void _qv_merge_worker_results(BarcodeState *copy, BarcodeState *s) {
    const int a = s->nCandidates;
    const int n = copy->nCandidates;
    for (int i = 0; i < n; ++i) {
        if (_qv_reserve_results(s, a + i) != 0) break;
        const BarcodeResult &from = copy->pCandidates[i];
        BarcodeResult &to = s->pCandidates[a + i];
        to = from;
        to.pszValue = from.pszValue ? strdup(from.pszValue) : nullptr;
        to.pszType = from.pszType ? strdup(from.pszType) : nullptr;
        to.resultIndex = a + i;
        to.foundIndex = -1;
        s->nCandidates = a + i + 1;
    }
    {
        // The found entries move from the copy to the session in one step for the
        // count of a background scan, which would otherwise see them twice.
        std::lock_guard<std::mutex> g(g_slotLock);
        const int found = foundCount(copy);
        for (int j = 0; j < found; ++j) {
            const BarcodeResult *f = copy->ppFound[j];
            if (!f) continue;
            const int idx = a + f->resultIndex;
            if (idx >= s->nCandidates || idx >= s->nResultCapacity) continue;
            const int at = foundCount(s);
            if (at >= s->nResultCapacity) break;
            s->ppFound[at] = &s->pCandidates[idx];
            s->pCandidates[idx].foundIndex = at;
            s->nFound.store(at + 1, std::memory_order_relaxed);
        }
        copy->nFound.store(0, std::memory_order_relaxed);
    }
    _qv_free_result_records(copy, 0, copy->nResultCapacity - 1);
    copy->nCandidates = 0;
}

// ---------------------------------------------------------------- reads

int _qv_read_pages(BarcodeState *s) {
    _qv_init_results(s);
    s->PageLoopActive = 1;
    storeError(s, 0);
    BarcodeOptions *block = s->pOptions;
    const int step = s->nPageThreads > 0 ? s->nPageThreads : 1;
    for (int p = block->PageNo > 0 ? block->PageNo : 1; p <= s->nPages; p += step) {
        block->PageNo = u16(p);
        const int r = readOnePage(s);
        // A page of a file that cannot be read was skipped by the file's page loop
        // (which noted it), as the loop over the whole file on one thread skips
        // it; any other failure ends the read.
        const bool skipped = s->pageSource == 0 && s->skippedPages.last >= p;
        if (r < 0 && !skipped) {
            if (!failsTheRead(loadError(s))) storeError(s, r == -4 ? -4 : -1);
            break;
        }
        if (aborted(s)) break;
        s->pOptions = block;
    }
    s->PageLoopActive = 0;
    return foundCount(s);
}

int _qv_read_pages_parallel(BarcodeState *s) {
    const int n = s->nPageThreads;
    s->nFound.store(0, std::memory_order_relaxed);
    _qv_init_results(s);
    _qv_clear_skipped_pages(s);
    // Every copy is made before the first worker starts: a running worker may
    // raise the session's abort flag while a copy of the session is taken.
    for (int k = 1; k < n; ++k) {
        if (!preparePageWorker(s, k)) {
            _qv_stop_workers(s);
            s->nError = -4;
            return -1;
        }
    }
    for (int k = 1; k < n; ++k) SetEvent(s->workers[k].hGo);
    BarcodeOptions *block = s->pOptions;
    block->PageNo = u16(n);
    s->PageLoopActive = 1;
    _qv_read_pages(s);
    s->PageLoopActive = 0;
    block->PageNo = 0;
    for (int k = 1; k < n; ++k) {
        WorkerSlot &slot = s->workers[k];
        WaitForSingleObject(slot.hDone, INFINITE);
        BarcodeState *c = slot.pSession;
        if (!c) continue;
        if (failsTheRead(loadError(c))) s->nError = loadError(c);
        _qv_merge_worker_results(c, s);
        mergeSkippedPages(s, c->skippedPages);
    }
    if (s->nError == -4) {
        s->nError = 0;
        s->nPageThreads = 1;
        block->PageNo = 1;
        _qv_clear_skipped_pages(s);
        _qv_read_pages(s);
        block->PageNo = 0;
    }
    s->pOptions = s->pOptionsList;
    _qv_sort_results(s);
    // The TIFF page loop reads every page while the file is split, whatever
    // MultipleRead says, and so keeps every result.
    const bool splitting = s->pageSource == 0 && s->tifSplitPathLength != 0;
    if (!s->pOptions->MultipleRead && !splitting) {
        keepFirstPageBest(s);
        keepSkippedPagesBeforeFirstFind(s);
    }
    if (_qv_hand_out_results(s, nullptr, nullptr) != 0 && !failsTheRead(s->nError)) s->nError = -4;
    if (failsTheRead(s->nError)) return -1;
    // As the page loop over the whole file: the count, or when nothing was found
    // the error of the last page skipped (0 when none).
    const int found = foundCount(s);
    return int(int16_t(found > 0 ? found : s->skippedPages.lastError));
}

int _qv_read_pages_threaded(BarcodeState *s) {
    const u16 split = s->SplitAfterRead;
    s->SplitAfterRead = 0;
    const int r = _qv_read_pages_parallel(s);
    s->SplitAfterRead = split;
    if (const auto splitFile = _qv_wired_worker_hooks()->splitFile) splitFile(s);
    return int(int16_t(r));
}

int _qv_scan_two_way(BarcodeState *s, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                     char ***types) {
    s->workerValuesOut = values;
    s->workerTypesOut = types;
    s->workerPhotometric = photometric;
    s->pScanBitmap = bitmap;
    const int before = foundCount(s);
    s->pPartner = nullptr;
    WorkerSlot &slot = s->workers[0];
    if (!_qv_create_worker(s, 0)) {
        _qv_scan_vertical(s, bitmap, dpi, photometric, values, types);
        return foundCount(s) - before;
    }
    BarcodeState *c = slot.pSession;
    c->pPartner = s;
    s->pPartner = c;
    SetEvent(slot.hGo);
    _qv_scan_vertical(s, bitmap, dpi, photometric, values, types);
    WaitForSingleObject(slot.hDone, INFINITE);
    s->pPartner = nullptr;
    c->pPartner = nullptr;
    if (c->nError != 0 && s->nError == 0) s->nError = c->nError.load();
    const int vertical = foundCount(s);
    _qv_merge_worker_results(c, s);
    const int after = keepOneThreadOrder(s, before, vertical);
    return after - before;
}

// ---------------------------------------------------------------- skipped pages

void _qv_note_skipped_page(BarcodeState *s, int page, int32_t error) {
    if (!s || page <= 0) return;
    QvSkippedPages &k = s->skippedPages;
    if (!k.first || page < k.first) {
        k.first = page;
        k.firstError = error;
    }
    if (page >= k.last) {
        k.last = page;
        k.lastError = error;
    }
}

void _qv_clear_skipped_pages(BarcodeState *s) {
    if (s) s->skippedPages = QvSkippedPages{};
}

// ---------------------------------------------------------------- abort, progress, count

namespace {

void abortLocked(BarcodeState *s) {
    s->bAbort.fetch_or(QV_ABORT_CALLER, std::memory_order_relaxed);
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        const WorkerSlot &slot = s->workers[k];
        if (slot.hThread && slot.pSession && slot.pSession != s) abortLocked(slot.pSession);
    }
}

}  // namespace

void _qv_abort_scan(BarcodeState *s) {
    if (!s) return;
    std::lock_guard<std::mutex> g(g_slotLock);
    abortLocked(s);
}

void _qv_abort_on_worker_error(BarcodeState *s) {
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        const WorkerSlot &slot = s->workers[k];
        // A page that is skipped must not stop the other threads' pages.
        if (slot.hThread && slot.pSession && failsTheRead(loadError(slot.pSession))) {
            BarcodeState *root = s->pRootSession ? s->pRootSession : s;
            root->bAbort.fetch_or(QV_ABORT_STOP, std::memory_order_relaxed);
            return;
        }
    }
}

int _qv_count_results(BarcodeState *s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> g(g_slotLock);
    int n = foundCount(s);
    for (int k = 1; k < QV_MAX_WORKERS; ++k) {
        const WorkerSlot &slot = s->workers[k];
        if (slot.hThread && slot.pSession) n += foundCount(slot.pSession);
    }
    return n;
}

int _qv_get_progress(BarcodeState *s) {
    if (!s) return 0;
    int64_t done = 0;
    {
        std::lock_guard<std::mutex> g(g_slotLock);
        done = s->nPagesDone.load(std::memory_order_relaxed);
        for (int k = 1; k < QV_MAX_WORKERS; ++k) {
            const WorkerSlot &slot = s->workers[k];
            if (slot.hThread && slot.pSession) done += slot.pSession->nPagesDone.load(std::memory_order_relaxed);
        }
    }
    const int64_t pages = s->nPages;
    if (pages <= 0) return done > 0 ? 100 : 0;
    const int64_t percent = done * 100 / pages;
    return percent > 100 ? 100 : int(percent);
}

void _qv_reset_progress(BarcodeState *s) {
    if (!s) return;
    auto reset = [](BarcodeState *t) {
        t->iPage = 0;
        t->nPagesDone.store(0, std::memory_order_relaxed);
        t->nFound.store(0, std::memory_order_relaxed);
        t->bAbort.store(0, std::memory_order_relaxed);
    };
    std::lock_guard<std::mutex> g(g_slotLock);
    reset(s);
    for (int k = 1; k < QV_MAX_WORKERS; ++k) {
        const WorkerSlot &slot = s->workers[k];
        if (slot.hThread && slot.pSession) reset(slot.pSession);
    }
}
