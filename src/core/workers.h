// Worker threads of a state: page-parallel reads of multi-page sources (each
// thread reads every n-th page on its own copy of the state), two-way scans of
// one bitmap (a worker runs the horizontal pass while the caller runs the
// vertical one), the merge of the copies' results, abort, progress and count.
//
// Each thread writes only into its own state; the merge runs on the calling
// thread after the join. Read across threads without locks: the atomic abort
// flags, found and page counters. The worker slots' threads and copies, which
// the background-scan controls walk from another thread, are published and
// walked under one lock (workers.cpp).
//
// A page of a file that cannot be read is skipped on every thread as the page
// loop over the whole file skips it (noted in skippedPages); only a failure of
// the read itself (-1, -4) stops the other threads.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// nPageThreads and nRowThreads from MaxThreads (0: every processor), at most
// the processor count and 16.
void _qv_choose_thread_counts(BarcodeState *session);
// 1 when the pages of the current source are read in parallel (more than one
// page, the current block's PageNo 0, more than one page thread).
int _qv_use_page_threads(BarcodeState *session);
// 1 when one bitmap is scanned two-way.
int _qv_use_two_way_threads(BarcodeState *session);

// The page-parallel read, then the split over the whole result. The found count
// (16 bits) or -1.
int _qv_read_pages_threaded(BarcodeState *session);
int _qv_read_pages_parallel(BarcodeState *session);
// The page loop of one thread: pages PageNo, PageNo + nPageThreads, ...
int _qv_read_pages(BarcodeState *session);
// Both passes at once; returns the barcodes the bitmap added.
int _qv_scan_two_way(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                     char ***types);

// Slot k ready (thread, events, copy): 1, or 0 on failure.
int _qv_create_worker(BarcodeState *session, int k);
int _qv_start_page_worker(BarcodeState *session, int k);
// A copy of the session for a worker, or null when memory is short.
BarcodeState *_qv_new_worker_session(BarcodeState *session);
// Makes the copy the session's again (settings, options, page source) with an
// empty result store; its own worker slots stay. 1, or 0 when memory is short.
int _qv_copy_settings_to_worker(BarcodeState *session, BarcodeState *copy);
// Copies the options list of from into to (the block at from's current position
// becomes to's current one). 1, or 0 when memory is short (to then has none).
int _qv_copy_options_list(const BarcodeState *from, BarcodeState *to);
// Appends the copy's candidates and found entries to the session's and empties
// the copy.
void _qv_merge_worker_results(BarcodeState *copy, BarcodeState *session);

// Stops and frees every worker thread of the state with its copy. Workers are
// woken and joined whatever the stop wait (an idle worker ends at once): a
// thread left running would run in unmapped code after an unload.
void _qv_stop_workers(BarcodeState *session);
void _qv_set_thread_stop_wait(BarcodeState *session, int32_t milliseconds);
// At unload: stops and joins the workers of every state that still has some,
// freed by the host or not.
void _qv_stop_all_workers(void);

// Pages of a file read that were skipped because they could not be read (the
// state's skippedPages): noted by the page loop, one page (from 1) and its error
// at a time; cleared when a read of a whole file starts.
void _qv_note_skipped_page(BarcodeState *session, int page, int32_t error);
void _qv_clear_skipped_pages(BarcodeState *session);

// Abort, counts and progress across the state and its workers' copies.
void _qv_abort_scan(BarcodeState *session);
void _qv_abort_on_worker_error(BarcodeState *session);
int _qv_get_progress(BarcodeState *session);
void _qv_reset_progress(BarcodeState *session);
int _qv_count_results(BarcodeState *session);

// The file parts a page worker calls, from the wiring place (src/readers/wiring.cpp):
// the engine names no loader itself.
struct QvWorkerHooks {
    // Reads the file by name, every page its options ask for (the file dispatch).
    int (*readFile)(BarcodeState *session, const char *path, const char *type, char ***values, char ***types);
    // The split driver after the file's pages were read.
    void (*splitFile)(BarcodeState *session);
};
const QvWorkerHooks *_qv_wired_worker_hooks(void);
