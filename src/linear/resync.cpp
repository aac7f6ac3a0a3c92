// The resync engine: when a tilted barcode leaves the scan line part-way, find
// the last characters read on a neighbouring row and let the reader go on there.
#include <cstdint>
#include <cstdlib>

#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/linear.h"

namespace {

// Line position of run index (the sum of the runs before it), moving a cursor
// so that a walk over a row costs one pass.
struct RunCursor {
    const uint16_t *runs;
    int index = 0;
    int pos = 0;
    int at(int target) {
        while (index < target) pos += runs[index++];
        while (index > target) pos -= runs[--index];
        return pos;
    }
};

// No row of the pass lies this many rows away: the sweep ends there even when a
// row kept reporting the whole sequence.
int64_t sweep_limit(const BarcodeState *s) { return 2 * (int64_t(s->nLines) + s->lineLength) + 64; }

// One offset of a sweep; true on success.
bool try_offset(BarcodeState *s, BarInfo *b, int d, uint8_t *found) { return _qv_resync_row(b, s, d, found) >= 0; }

void restore_saved(BarInfo *b) {
    _qv_free_barinfo_runs(b);
    b->pRuns = b->pSavedRuns;
    b->runCount = b->savedRunCount;
    b->bOwnsRuns = b->bSavedOwnsRuns;
    // The saved buffer is current again: it must not be freed as a saved one.
    b->pSavedRuns = nullptr;
    b->bSavedOwnsRuns = 0;
}

}  // namespace

int _qv_resync_row(BarInfo *b, BarcodeState *s, int d, uint8_t *foundSequence) {
    // A trial that cannot look at its row says nothing about the sequence; a
    // stale flag would keep the sweep going.
    *foundSequence = 0;
    if (d == 0) return -1;
    const int rc = b->resyncChars;
    const int xRef = b->charX[b->count % rc];
    if (!b->bOwnsRuns) {
        uint16_t *runs = _qv_alloc_runs(s);
        if (!runs) return -1;
        b->pRuns = runs;
        b->bOwnsRuns = 1;
    }
    const int row = b->iRow - d;
    const int start = int(float(xRef) - b->avgCharWidth);
    const int end = xRef + int(b->avgCharWidth * float(rc + 4));
    int n = _qv_get_line_runs(s, s->pScanBitmap, s->nLines - row, b->pRuns, 0, start, end);
    if (n & 1) --n;
    b->runCount = n;
    if (s->pTraceFile) {
        _qv_trace_write(s, "Row %d, runs are: ", row);
        for (int k = 0; k < n; ++k) _qv_trace_write(s, "%d ", b->pRuns[k]);
        _qv_trace_write(s, "\n");
    }
    if (n < b->runsPerChar) return -1;

    int windowStart = b->count - rc;
    if (windowStart < 0) windowStart = 0;
    const unsigned char *window = reinterpret_cast<const unsigned char *>(b->chars) + windowStart;
    const int tol = int(b->avgCharWidth * 0.5f);
    const int firstCharBefore = b->bFirstChar;
    RunCursor cursor{b->pRuns};
    // A character that begins before xRef - tol ends any match whatever it
    // reads (a negative read counts as position 0, which lies there too), so
    // the walk passes over such characters without reading them, up to the
    // last one it could read. Whole columns, and grey rows, which are taken
    // whole, begin long before the window. The character readers feed
    // nothing of one read into the next, and what the last read of a failed
    // trial left is never used, so no later read and no result changes; with
    // a trace file open every read is made, to trace it.
    const int before = xRef - tol;
    const bool passOver = !s->pTraceFile;

    for (int st = 1; st < b->runsPerStep && st < n; st += 2) {
        int matched = 0;
        int g = 0;
        for (int h = st; h <= n - b->runsPerChar;) {
            if (passOver && h + b->runsPerStep <= n - b->runsPerChar && cursor.at(h) < before) {
                matched = 0;
                h += b->runsPerStep;
                continue;
            }
            const int hBefore = h;
            b->bFirstChar = (matched == 0 && b->count == rc) ? 1 : 0;
            const int m = b->pReadChar(s, b, h);
            const int xh = m < 0 ? 0 : cursor.at(h);
            if (xh < xRef - tol) {
                matched = 0;
            } else if (matched == 0 && xh > xRef + tol) {
                break;
            } else if (m < 0 || m == QV_UNKNOWN_CHAR_VALUE) {
                matched = 0;
            } else if (matched >= rc) {
                b->iRow = row;
                b->reportFlags |= QV_FLAG_RESYNC;
                b->xChar = xh;
                b->resyncStride = d;
                b->currentChar = char(m);
                b->resumeRunIndex = b->runIndex = h;
                b->countAtResync = b->count;
                b->bFirstChar = firstCharBefore;
                b->slope = float(g) / float(d);
                QV_TRACE(s, "Resync success - new row is %d\n", b->iRow);
                const int resume = h - b->runsPerStep;
                return resume < 0 ? 0 : resume;
            } else {
                if (matched > 0 && m == window[matched]) {
                    ++matched;
                } else {
                    matched = 0;
                    if (m == window[0] && abs(xRef - xh) < tol) {
                        matched = 1;
                        g = xRef - xh;
                    }
                }
                h -= b->adjustment;
                if (matched >= rc) *foundSequence = 1;
            }
            const int next = h + b->runsPerStep;
            // A callback's adjustment must never make the walk stand still.
            if (next <= hBefore) break;
            h = next;
        }
        if (*foundSequence) {
            b->bFirstChar = firstCharBefore;
            return -1;
        }
    }
    b->bFirstChar = firstCharBefore;
    return -1;
}

int _qv_resync(BarcodeState *s, BarInfo *b) {
    if (!b->bResyncEnabled || !s->pOptions->SkewedLinear) return 0;
    s->rowHitFlags[0] = 1;
    // Only from the third consecutive line that asked (or in the fast pre-scan).
    if (!s->rowHitFlags[2] && s->rowHitFlags[1] < 2) return 0;
    // The trace prints chars as a string: it must end inside the array.
    const int end = b->count < 0 ? 0 : b->count < int(sizeof(b->chars)) ? b->count : int(sizeof(b->chars)) - 1;
    b->chars[end] = 0;
    QV_TRACE(s, "Resync for <%s>\n", b->chars);
    if (b->count == b->countAtResync || b->count < 2 || b->count < b->resyncChars || b->unknownCount > 0 ||
        _qv_inside_found_result(s, b->xChar, b->iRow))
        return 0;

    b->pSavedRuns = b->pRuns;
    b->savedRunCount = b->runCount;
    b->bSavedOwnsRuns = b->bOwnsRuns;
    b->bOwnsRuns = 0;
    uint8_t found = 0;
    const int rows = b->resyncRows;
    const int64_t limit = sweep_limit(s);

    bool ok = false;
    if (b->resyncStride != 0) {
        QV_TRACE(s, "resyncStride already set, Trying %d with iRow %d\n", b->resyncStride, b->iRow);
        ok = try_offset(s, b, b->resyncStride, &found);
    }
    for (int side = -1; side <= 1 && !ok; side += 2) {
        for (int i = 1;; ++i) {
            const int64_t d64 = int64_t(side) * i * rows;
            if (d64 > limit || d64 < -limit) break;
            const int d = int(d64);
            if (side < 0)
                QV_TRACE(s, "Negative i, Trying %d with iRow %d\n", d, b->iRow);
            else
                QV_TRACE(s, "Positive i, Trying %d with iRow %d\n", d, b->iRow);
            if (d != b->resyncStride) {
                if (try_offset(s, b, d, &found)) {
                    ok = true;
                    break;
                }
                QV_TRACE(s, "abs(i) = %d, minResyncs = %d, foundSequence = %d\n", i + 1, b->minResyncs, int(found));
            }
            if (!found && i + 1 >= b->minResyncs) break;
        }
    }
    if (ok) {
        _qv_resync_drop_saved_runs(b);
        return 1;
    }
    restore_saved(b);
    return 0;
}
