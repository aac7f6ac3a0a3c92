// The line-scanning driver: turns one prepared page bitmap, in one pass
// orientation, into reads. It chooses the scan lines, thresholds each line,
// cuts it into runs, offers the runs forward and reversed to the region
// trackers, the two-dimensional row entries and the linear readers, and tests
// the page time-out and the stop conditions after every line.
//
// Row numbers: the loops run over a line index i; the row number handed to the
// per-line steps, the readers and the result store is r = nLines - 1 - i, and
// the runs come from bitmap line nLines - r.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "core/types.h"

// Scans one bitmap in the orientation the caller set (passOrientation,
// bForwardPass and bBackwardPass). Returns the session's nFound afterwards, or 0
// when the scan did not start (time-out already struck, fewer than 4 lines).
int QVScanBarCodeFromBitmap(BarcodeState *session, QVBitmap *bitmap, float resolution);

// 1 when the page time-out has struck (bTimedOut set), else 0, also when only
// the two-dimensional share struck (b2DTimedOut set, two-dimensional reading
// stops).
int _qv_check_timeout(BarcodeState *session);
// 1 when the scan must stop: abort, the page's MaxBarcodesPerPage reached (with
// the two-way partner's finds), or the first barcode without MultipleRead (which
// also sets the root session's abort flag).
int _qv_scan_done(BarcodeState *session);

// The direction codes of one pass orientation: (1, 4) horizontal, (2, 8)
// vertical.
struct QvDirectionPair {
    uint16_t forward;
    uint16_t reversed;
};

// Run buffers of one bitmap scan, allocated once for the scan and reused by
// every line (null when the heap is exhausted: each pass then reports -1).
struct QvLineBuffers {
    uint16_t *runs;
    uint16_t *merged;  // copy of a line's runs for the pass over merged spaces
};

// The per-line steps, given the scan's buffers.
void _qv_fast_scan(BarcodeState *session, QvLineBuffers *buffers, QvDirectionPair pair);
// > 0 a reader read something, 0 nothing, -1 no run buffer.
int _qv_scan_row(BarcodeState *session, QvLineBuffers *buffers, int row, QvDirectionPair pair);
int _qv_scan_row_thresholds(BarcodeState *session, QvLineBuffers *buffers, int first, int end, int row,
                            QvDirectionPair pair);
int _qv_scan_row_runs(BarcodeState *session, QvLineBuffers *buffers, int row, QvDirectionPair pair);
// Offers one line's runs (white first) to the row entries and the readers.
// Returns 0 for nothing, else the result code of the last reader that
// succeeded (1 Code 39, 2 EAN-13, 3 EAN-8, 4 UPC-A, 5 UPC-E, 6 Code 128, 7 2 of
// 5, 8 Patch, 10 PDF417, 11 DataBar or Code 93; a Codabar read sets 0).
int16_t _qv_dispatch_row(BarcodeState *session, int row, uint16_t *runs, int runCount);

// ---- The dispatch table ----

// What a linear reader is given at one start index (see linear/linear.h).
struct QvReaderCall {
    int row;
    int x;
    uint16_t *runs;
    unsigned index;
    unsigned runCount;
    int quietSize;
    int symbolRuns;  // the measured symbol length j
};
typedef int (*QV_DISPATCH_READER)(BarcodeState *session, const QvReaderCall *call);

// One reader of the dispatch, in table order. Adding a reader is one entry
// whose read function passes the call on with that reader's extra arguments.
struct QvLinearReaderEntry {
    const char *name;
    int bit;                         // reader bit; 0: not gated by length (and never in a retest)
    u16 BarcodeOptions::*enable;     // the option that switches it on
    u16 BarcodeOptions::*disableIf;  // an option that switches it off, or null
    uint8_t twoDimensional;          // skipped once the two-dimensional time-out struck
    int16_t resultCode;              // 0: a success clears the line's result code
    QV_DISPATCH_READER read;
};

// Entries of the other subsystems that the driver calls; a null entry is a part
// that is not built yet.
struct QvLineHooks {
    // GS1 DataBar, offered at every even index before the gate (extra argument 0).
    QV_DISPATCH_READER databar;
    // DataMatrix clock-track search and the QR row entry, on every dispatch.
    int (*dmClockTrack)(BarcodeState *session, int row, uint16_t *runs, int runCount);
    int (*qrScanRow)(BarcodeState *session, int row, uint16_t *runs, int runCount, int quietZone);
    // Region trackers, on every threshold pass (bitmap line, runs).
    void (*scanUnreadRuns)(BarcodeState *session, int line, uint16_t *runs, int runCount);
    void (*scanDmEdges)(BarcodeState *session, int line, uint16_t *runs, int runCount);
    // Start of a bitmap scan: the page's QR finder collection.
    void (*qrResetPage)(BarcodeState *session);
    // Start of a bitmap scan, before the region lists are reset: frees what a
    // timed-out scan left in them (its end steps were skipped).
    void (*releaseRegions)(BarcodeState *session);
    // End steps of a bitmap scan that did not time out.
    void (*reportUnread)(BarcodeState *session);
    void (*readDmEdgeRegions)(BarcodeState *session);
    void (*freeDmTried)(BarcodeState *session);
    // First step of every time-out test: abort when a worker copy holds an error.
    void (*abortOnWorkerError)(BarcodeState *session);
};

// The library's own reader table and hooks, from the wiring place
// (src/readers/wiring.cpp): the engine names no reader itself.
const QvLinearReaderEntry *_qv_wired_readers(int *count);
const QvLineHooks *_qv_wired_line_hooks(void);

// ---- Test hooks (process-wide; install them only while no scan runs) ----

// Replaces the reader table (null: the library's own).
void _qv_line_driver_set_readers(const QvLinearReaderEntry *table, int count);
// Replaces the hooks (null: the library's own).
void _qv_line_driver_set_hooks(const QvLineHooks *hooks);
// Replaces the millisecond clock of the time-out test (null: the monotonic clock).
void _qv_line_driver_set_clock(int64_t (*clock)(void));

// 1 when the dispatch does not call entry at this start index because the
// wired reader it calls refuses it by its first test (and would return 0
// having recorded nothing); for tests, which check that against the readers.
int _qv_dispatch_gate_refuses(const QvLinearReaderEntry *entry, const QvReaderCall *call);
// The same for the wired GS1 DataBar hook, offered before the gate.
int _qv_dispatch_databar_refuses(const QvReaderCall *call);

// The tables of the line selection, for tests.
int _qv_skew_line_count(BarcodeState *session);
int _qv_threshold_level(int index);
