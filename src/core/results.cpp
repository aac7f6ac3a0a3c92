// The result store: candidates, occurrence counting, promotion into the found
// list, whole-symbol adds, growth and reset, and the values behind the getters.
#include "core/results.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/encoders.h"
#include "core/pattern.h"
#include "core/state.h"
#include "core/runs.h"
#include "core/trace.h"
#include "platform/winlike.h"

namespace {

// A full store grows by 64 records at a time, or to index + 64 when one jump asks for more. Growth
// starts one record early: with capacity 64, index 62 still fits but index 63 already grows the
// arrays to 128.
constexpr int kGrowth = 64;
// Far beyond any page; keeps every size computation inside 32 bits of records.
constexpr int kMaxRecords = 1 << 24;
constexpr char kNumericPattern[] = "^[0-9]+$";

// A hook that is not set counts as size 0, which _qv_reserve_results takes as "this parallel array
// is not in use" and skips.
inline size_t recordSize(size_t (*size)(void)) { return size ? size() : 0; }
inline size_t pdf417RecordSize() { return recordSize(_qv_wired_store_hooks()->pdf417SymbolSize); }
inline size_t halfRecordSize() { return recordSize(_qv_wired_store_hooks()->databarHalfSize); }
inline size_t segmentRecordSize() { return recordSize(_qv_wired_store_hooks()->databarSegmentSize); }

// Directions are bit flags: 1 and 4 are the horizontal ones (mask 5), 2 and 8 the vertical ones
// (mask 10). A direction of 0 is neither, so it crosses nothing in crossesPasses.
inline bool isHorizontalDirection(int direction) { return (direction & 5) != 0; }
inline bool isVerticalDirection(int direction) { return (direction & 10) != 0; }

// Horizontal and vertical reads of one barcode are never the same candidate.
inline bool crossesPasses(int a, int b) {
    return (isHorizontalDirection(a) && isVerticalDirection(b)) || (isVerticalDirection(a) && isHorizontalDirection(b));
}

// An orientation of exactly 5 or 10 settles the axis. Any other value leaves it to the direction
// of the current pass.
inline bool verticalPass(const BarcodeState *s) {
    if (s->passOrientation == 10) return true;
    if (s->passOrientation == 5) return false;
    return isVerticalDirection(s->passDirection);
}

inline void swapIfGreater(int32_t &a, int32_t &b) {
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
    }
}

inline int32_t min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
inline int32_t max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Maps slope -8 to 0, slope 0 to 8 and slope 7 to 15, the index of the row pair in slopeRows.
// Callers must test for -1 before indexing; such a read still counts but leaves no row behind.
inline int slopeIndex(const BarcodeState *s) {
    // Slope +8 (which the driver also scans) and anything outside -8..7 has no pair.
    int k = s->skewSlope + 8;
    return (k >= 0 && k < 16) ? k : -1;
}

// Null text becomes an empty string, so a null return means only that memory ran out. The caller
// owns the copy and releases it with free.
char *copyText(const char *text) {
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Can return null for an index in range too, because growth leaves an empty slot where an entry
// could not be mapped to a record. Every getter below goes through here and has to handle null.
BarcodeResult *foundEntry(BarcodeState *s, int i) {
    if (i < 0 || i >= s->nFound.load(std::memory_order_relaxed) || !s->ppFound) return nullptr;
    return s->ppFound[i];
}

// Restores the slope a whole-symbol add sets to 0 on every way out.
struct SlopeGuard {
    // While the guard lives, slopeIndex gives 8 and new records store slope 0, whatever slope the
    // scan is working at. The destructor covers the early returns, so the scan goes on with its
    // own slope.
    BarcodeState *s;
    int32_t saved;
    explicit SlopeGuard(BarcodeState *state) : s(state), saved(state->skewSlope) { s->skewSlope = 0; }
    ~SlopeGuard() { s->skewSlope = saved; }
};

}  // namespace

// The counter moves when the found list is emptied or its array is replaced, so a pointer into
// ppFound kept from an earlier epoch must not be used.
void _qv_found_list_changed(BarcodeState *state) { ++state->foundEpoch; }

// ---------------------------------------------------------------- questions

int _qv_is_2d_type(const char *type) {
    // The match is exact, and any other type is treated as linear. That choice decides whether
    // unknown characters are accepted at promotion and which quality figure _qv_quality_score
    // uses.
    if (!type) return 0;
    return std::strcmp(type, "DATAMATRIX") == 0 || std::strcmp(type, "QRCODE") == 0 ||
           std::strcmp(type, "PDF417") == 0;
}

// An unknown character on either side matches anything, but the lengths must agree. The relation
// is therefore not transitive: two different values can both match a third that has an unknown
// character where they differ. Null matches nothing, not even null.
int _qv_values_match(const char *a, const char *b) {
    if (!a || !b) return 0;
    size_t n = std::strlen(a);
    if (n != std::strlen(b)) return 0;
    for (size_t k = 0; k < n; ++k)
        if (a[k] != b[k] && a[k] != QV_UNKNOWN_CHAR && b[k] != QV_UNKNOWN_CHAR) return 0;
    return 1;
}

// MinSeparation is taken as pixels at a resolution of 300 and scaled to the page, with the
// fraction cut off: 50 at resolution 200 gives 33.
int _qv_min_separation_pixels(BarcodeState *state) {
    return static_cast<int>(state->pOptions->MinSeparation * static_cast<double>(state->resolution) / 300.0);
}

// This is containment, not overlap: the new rectangle must lie inside the candidate's box grown by
// r on each side. With a candidate from 100 to 300 and r = 20, a read from 85 to 310 belongs to it
// and one from 75 to 310 does not. The box widens with each counted read, so the limits move along
// with it.
int _qv_same_position(BarcodeState *state, const BarcodeResult *candidate, const BarcodeGeometry *rect) {
    const BarcodeOptions *o = state->pOptions;
    int r = _qv_min_separation_pixels(state);
    QV_TRACE(state, "Diff is %d (%f %d)\n", r, static_cast<double>(state->resolution), o->MinSeparation);
    const ResultPosition &c = candidate->position;
    QV_TRACE(state, "Compare A %ld vs %ld\n", static_cast<long>(GEOM_LEFT(*rect)), static_cast<long>(c.left - r));
    QV_TRACE(state, "Compare B %ld vs %ld\n", static_cast<long>(GEOM_RIGHT(*rect)), static_cast<long>(c.right + r));
    QV_TRACE(state, "Compare C %ld vs %ld\n", static_cast<long>(GEOM_TOP(*rect)), static_cast<long>(c.top - r));
    QV_TRACE(state, "Compare D %ld vs %ld\n", static_cast<long>(GEOM_BOTTOM(*rect)),
             static_cast<long>(c.bottom + r));
    // Widening to 64 bits keeps the sums from overflowing when a corner lies near the end of the
    // 32-bit range.
    int64_t rr = r;
    if (GEOM_LEFT(*rect) < c.left - rr || GEOM_RIGHT(*rect) > c.right + rr) return 0;
    if (GEOM_TOP(*rect) < c.top - rr || GEOM_BOTTOM(*rect) > c.bottom + rr) return 0;
    return crossesPasses(c.passDirection, state->passDirection) ? 0 : 1;
}

// Both tests must pass: with ReadNumeric on, a value must consist of digits and also satisfy the
// caller's own pattern.
int _qv_value_filter(BarcodeState *state, const char *value, const char *type) {
    const BarcodeOptions *o = state->pOptions;
    if (o->ReadNumeric && !_qv_pattern_test(state, value, kNumericPattern, type)) return 0;
    return _qv_pattern_test(state, value, o->Pattern, type);
}

// Turns one scan position into a page point by mapping a span of zero length, then looks for a
// found result on the same page and axis that covers it. The MinSeparation slack applies to y
// only; x has to fall within the result itself.
int _qv_inside_found_result(BarcodeState *state, int position, int row) {
    BarcodeGeometry point;
    _qv_run_span_to_rect(state, row, row, position, position, &point);
    int64_t x = GEOM_LEFT(point), y = GEOM_TOP(point);
    int64_t sep = state->pOptions->MinSeparation;
    int n = state->nFound.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        const BarcodeResult *f = state->ppFound[i];
        if (!f || f->position.page != state->iPage) continue;
        if (isHorizontalDirection(f->position.passDirection) != isHorizontalDirection(state->passDirection)) continue;
        if (x >= f->position.left && x <= f->position.right && y >= f->position.top - sep &&
            y <= f->position.bottom + sep)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- rectangles

void _qv_run_span_to_rect(BarcodeState *state, int firstRow, int lastRow, int start, int end, BarcodeGeometry *out) {
    std::memset(out, 0, sizeof *out);
    // bReversedRuns is not just a flag: it holds the line length used to mirror the span. With
    // length 1000, a span from 100 to 300 becomes 700 to 900, and start stays below end.
    if (state->bReversedRuns) {
        int length = state->bReversedRuns;
        int s = length - end, e = length - start;
        start = s;
        end = e;
    }
    // A skewed scan line shifts by skewSlope rows after each step of 8 pixels, or 16 with half
    // steps. Whole steps are counted, so the correction moves in jumps and not smoothly.
    const unsigned step = state->bHalfStep ? 16u : 8u;
    const int64_t slope = state->skewSlope;
    const int64_t startSteps = static_cast<unsigned>(start) / step;
    const int64_t endSteps = static_cast<unsigned>(end) / step;
    if (!verticalPass(state)) {
        GEOM_LEFT(*out) = start;
        GEOM_RIGHT(*out) = end;
        // Each end is corrected by its own number of steps. With slope 2, both rows 100 and a span
        // from 80 to 240, the ends are 10 and 30 steps along, giving 100 - 20 = 80 and 100 - 60 =
        // 40.
        GEOM_TOP(*out) = static_cast<int32_t>(firstRow - startSteps * slope);
        GEOM_BOTTOM(*out) = static_cast<int32_t>(lastRow - endSteps * slope);
    } else {
        GEOM_TOP(*out) = start;
        GEOM_BOTTOM(*out) = end;
        // In a vertical pass the scan rows count leftwards from the right edge of the page, so x
        // is bitmapWidth minus the row, plus the skew correction. Row 100 without skew on a bitmap
        // 1000 wide gives x = 900.
        GEOM_LEFT(*out) = static_cast<int32_t>(endSteps * slope - firstRow + state->bitmapWidth);
        GEOM_RIGHT(*out) = static_cast<int32_t>(startSteps * slope - lastRow + state->bitmapWidth);
    }
    // Skew and the right-to-left count can both leave the corners reversed, as in 80 and 40 above.
    // Later comparisons such as _qv_same_position depend on ordered corners.
    swapIfGreater(GEOM_TOP(*out), GEOM_BOTTOM(*out));
    swapIfGreater(GEOM_LEFT(*out), GEOM_RIGHT(*out));
}

// The added rectangle may have its corners in either order, since both of them enter each minimum
// and maximum. The destination must already be ordered, because only its own matching side is
// looked at.
void _qv_rect_union(BarcodeGeometry *dst, const BarcodeGeometry *add) {
    GEOM_LEFT(*dst) = min3(GEOM_LEFT(*dst), GEOM_LEFT(*add), GEOM_RIGHT(*add));
    GEOM_RIGHT(*dst) = max3(GEOM_RIGHT(*dst), GEOM_LEFT(*add), GEOM_RIGHT(*add));
    GEOM_TOP(*dst) = min3(GEOM_TOP(*dst), GEOM_TOP(*add), GEOM_BOTTOM(*add));
    GEOM_BOTTOM(*dst) = max3(GEOM_BOTTOM(*dst), GEOM_TOP(*add), GEOM_BOTTOM(*add));
}

// Converts a rectangle from scan coordinates to page coordinates in place. Under skew a straight
// edge becomes a slanted one, so all four corners are offset and the outermost rows are kept.
void _qv_unskew_rect(BarcodeState *state, BarcodeGeometry *rect) {
    int32_t l = GEOM_LEFT(*rect), t = GEOM_TOP(*rect), r = GEOM_RIGHT(*rect), b = GEOM_BOTTOM(*rect);
    int32_t y[4] = {_qv_skew_offset(state, l, t), _qv_skew_offset(state, r, t), _qv_skew_offset(state, r, b),
                    _qv_skew_offset(state, l, b)};
    int32_t top = y[0], bottom = y[0];
    for (int k = 1; k < 4; ++k) {
        if (y[k] < top) top = y[k];
        if (y[k] > bottom) bottom = y[k];
    }
    // Mirroring comes after the skew offsets, which are worked out at the unmirrored positions.
    // Swapping the two ends in the subtraction keeps l at or below r.
    if (state->bReversedRuns) {
        int32_t length = state->bReversedRuns;
        int32_t nl = length - r, nr = length - l;
        l = nl;
        r = nr;
    }
    if (verticalPass(state)) {
        int32_t lines = state->nLines;
        // Scan rows become x counted from the far side, so bottom yields left and top yields
        // right. With 1000 lines, rows 100 to 150 become x from 850 to 900, still in order.
        GEOM_LEFT(*rect) = lines - bottom;
        GEOM_TOP(*rect) = l;
        GEOM_RIGHT(*rect) = lines - top;
        GEOM_BOTTOM(*rect) = r;
    } else {
        GEOM_LEFT(*rect) = l;
        GEOM_TOP(*rect) = top;
        GEOM_RIGHT(*rect) = r;
        GEOM_BOTTOM(*rect) = bottom;
    }
}

void _qv_extend_rect(BarcodeState *state, int firstRow, int lastRow, int start, int end, const BarcodeGeometry *rect,
                     BarcodeGeometry *out) {
    *out = *rect;
    if (!state->pScanBitmap) return;  // no page to follow the bars on
    int fr, fx, lr, lx;
    // Follows the bar at the start of the span from firstRow, and further down the last pixel of
    // the span, end - 1, from lastRow. If either trace fails, out stays a plain copy of rect: the
    // unions wait until both have succeeded, so it is never extended on one side only.
    if (_qv_follow_edge(state, firstRow, start, &fr, &fx, &lr, &lx) != 0) return;
    BarcodeGeometry r1 = {};
    GEOM_LEFT(r1) = fx;
    GEOM_TOP(r1) = _qv_skew_offset(state, fx, fr);
    GEOM_RIGHT(r1) = lx;
    GEOM_BOTTOM(r1) = _qv_skew_offset(state, lx, lr);
    if (_qv_follow_edge(state, lastRow, end - 1, &fr, &fx, &lr, &lx) != 0) return;
    BarcodeGeometry r2 = {};
    GEOM_LEFT(r2) = fx;
    GEOM_TOP(r2) = _qv_skew_offset(state, fx, fr);
    GEOM_RIGHT(r2) = lx;
    GEOM_BOTTOM(r2) = _qv_skew_offset(state, lx, lr);
    _qv_unskew_rect(state, &r1);
    _qv_unskew_rect(state, &r2);
    _qv_rect_union(out, &r1);
    _qv_rect_union(out, &r2);
}

// ---------------------------------------------------------------- growth and lifecycle

int _qv_reserve_results(BarcodeState *state, int index) {
    // Makes index usable in the candidate array, the found list and each parallel array in use,
    // which share one capacity. Returns 0 on success and -1 with the store unchanged on failure.
    // After a successful call, any pointer or reference to a candidate taken earlier may be
    // dangling.
    if (index < 0) return -1;
    int capacity = state->nResultCapacity;
    if (index + 1 < capacity) return 0;
    if (index >= kMaxRecords) return -1;
    // Capacity 64 and index 63 give 128. Index 200 at the same capacity would not fit in 128, so
    // the size becomes 264.
    int newCapacity = capacity + kGrowth;
    // Always leave index + 1 inside the new array with one record to spare.
    if (newCapacity < index + 2) newCapacity = index + kGrowth;

    // Every block is made before any is replaced, so that a failure leaves the
    // found list pointing into the candidate array that is still current.
    const size_t oldCount = static_cast<size_t>(capacity);
    const size_t newCount = static_cast<size_t>(newCapacity);
    // The zero fill matters: _qv_new_tmp_bar_code frees whatever texts a record holds before it
    // stores new ones, so an unused record must hold null pointers.
    auto *candidates = static_cast<BarcodeResult *>(std::calloc(newCount, sizeof(BarcodeResult)));
    auto *found = static_cast<BarcodeResult **>(std::calloc(newCount, sizeof(BarcodeResult *)));
    const size_t sizes[3] = {pdf417RecordSize(), halfRecordSize(), segmentRecordSize()};
    void **arrays[3] = {reinterpret_cast<void **>(&state->pPdf417Candidates),
                        reinterpret_cast<void **>(&state->pDatabarHalves),
                        reinterpret_cast<void **>(&state->pDatabarSegments)};
    void *parallel[3] = {nullptr, nullptr, nullptr};
    bool ok = candidates && found;
    for (int a = 0; a < 3 && ok; ++a) {
        if (!sizes[a]) continue;
        parallel[a] = std::calloc(newCount, sizes[a]);
        ok = parallel[a] != nullptr;
    }
    if (!ok) {
        std::free(candidates);
        std::free(found);
        for (void *p : parallel) std::free(p);
        return -1;
    }

    // The records are copied byte for byte, so ownership of their texts passes to the new array.
    // The old array is therefore freed further down without freeing any text.
    if (state->pCandidates && oldCount) std::memcpy(candidates, state->pCandidates, oldCount * sizeof(BarcodeResult));
    const int nFound = state->nFound.load(std::memory_order_relaxed);
    const uintptr_t base = reinterpret_cast<uintptr_t>(state->pCandidates);
    for (int i = 0; i < nFound; ++i) {
        const BarcodeResult *old = state->ppFound ? state->ppFound[i] : nullptr;
        if (!old) continue;
        // Re-pointed by index, so the list follows the records into the new array.
        const uintptr_t at = reinterpret_cast<uintptr_t>(old);
        // The index stored in the record is only the fallback; for a pointer into the old array
        // the index is worked out from the address. Reading it dereferences the old record, so
        // this loop must run before pCandidates is freed.
        int k = old->resultIndex;
        if (base && at >= base && at < base + oldCount * sizeof(BarcodeResult))
            k = static_cast<int>((at - base) / sizeof(BarcodeResult));
        found[i] = (k >= 0 && static_cast<size_t>(k) < oldCount) ? &candidates[k] : nullptr;
    }
    for (int a = 0; a < 3; ++a) {
        if (!sizes[a]) continue;
        if (*arrays[a] && oldCount) std::memcpy(parallel[a], *arrays[a], oldCount * sizes[a]);
        std::free(*arrays[a]);
        *arrays[a] = parallel[a];
    }
    std::free(state->pCandidates);
    std::free(state->ppFound);
    state->pCandidates = candidates;
    state->ppFound = found;
    state->nResultCapacity = newCapacity;
    _qv_found_list_changed(state);
    return 0;
}

// Both ends are inclusive and clamped to the capacity. The nulled texts make a second call
// harmless and make promotion and matching pass the record over, while confidence 0 marks it as
// dropped. The record keeps its place and nCandidates does not change.
void _qv_free_result_records(BarcodeState *state, int first, int last) {
    if (!state->pCandidates) return;
    if (first < 0) first = 0;
    if (last >= state->nResultCapacity) last = state->nResultCapacity - 1;
    for (int k = first; k <= last; ++k) {
        BarcodeResult &r = state->pCandidates[k];
        std::free(r.pszValue);
        std::free(r.pszType);
        r.pszValue = nullptr;
        r.pszType = nullptr;
        r.confidence = 0;
    }
}

// Frees the arrays but not the texts inside the records. _qv_free_result_records has to run first,
// while the capacity is still known, or those texts leak.
void _qv_free_result_arrays(BarcodeState *state) {
    std::free(state->pCandidates);
    std::free(state->ppFound);
    std::free(state->pDatabarHalves);
    std::free(state->pDatabarSegments);
    std::free(state->pPdf417Candidates);
    _qv_clear_result_arrays(state);
}

// Forgets the arrays without freeing them, so whoever still owns the memory must hold its own
// pointers. Zeroing the capacity makes the next reserve allocate from scratch.
void _qv_clear_result_arrays(BarcodeState *state) {
    state->pCandidates = nullptr;
    state->ppFound = nullptr;
    state->pDatabarHalves = nullptr;
    state->pDatabarSegments = nullptr;
    state->pPdf417Candidates = nullptr;
    state->nResultCapacity = 0;
    _qv_found_list_changed(state);
    // The hand-out arrays point at the records' texts: none of their entries may be
    // read once the records are gone, until the next hand-out fills them again.
    state->nHandedOut = 0;
}

// Does nothing while a page loop is active, so the results gathered over the pages so far survive.
void _qv_init_results(BarcodeState *state) {
    if (!state || state->PageLoopActive) return;
    // The texts go first, because the array release further down drops the records and sets the
    // capacity to 0.
    _qv_free_result_records(state, 0, state->nResultCapacity - 1);
    state->nFound.store(0, std::memory_order_relaxed);
    _qv_found_list_changed(state);
    state->nCandidates = 0;
    state->iPage = 0;
    state->nPagesDone.store(0, std::memory_order_relaxed);
    state->nPdf417Candidates = 0;
    state->nDatabarHalves = 0;
    state->nDatabarSegments = 0;
    // Other threads of a threaded read test the worker copies' errors meanwhile.
    state->nError.store(0, std::memory_order_relaxed);
    state->lastPdf417Start[0] = -1;
    state->lastPdf417Start[1] = -1;
    state->bFaxRowsDoubled = 0;
    state->startClock = _pl_clock_ms();
    state->bTimedOut.store(0, std::memory_order_relaxed);
    state->b2DTimedOut.store(0, std::memory_order_relaxed);
    // Keeps the abort bit set by the caller and clears the others, so a caller's request to stop
    // is not lost when a read begins.
    state->bAbort.fetch_and(QV_ABORT_CALLER, std::memory_order_relaxed);
    state->bRotated = 0;
    state->bMayModifyBitmap = 1;
    _qv_free_result_arrays(state);
    _qv_set_tiff_handlers(state);
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        WorkerSlot &w = state->workers[k];
        // Each live worker session is reset in the same way. Leaving out the state itself prevents
        // endless recursion when a slot points back to its own session.
        if (w.hThread && w.pSession && w.pSession != state) _qv_init_results(w.pSession);
    }
}

// ---------------------------------------------------------------- promotion

int _qv_add_found_bar_code(BarcodeState *state, int index, int rowSpanTest) {
    // Returns 1 when the candidate is in the found list on return and 0 when it is not. A
    // candidate below a threshold is merely not promoted yet; it stays in the store and is tested
    // again after its next read.
    if (index < 0 || index >= state->nCandidates) return 0;
    const BarcodeOptions *o = state->pOptions;
    BarcodeResult *c = &state->pCandidates[index];
    if (!c->pszValue || !c->pszType) return 0;  // a released record
    int nFound = state->nFound.load(std::memory_order_relaxed);
    QV_TRACE(state, "Start of _qv_add_found_bar_code %d vs %d\n", c->confidence, o->PrefOccurrence);
    QV_TRACE(state, "Barcode value = %s, barcode type = %s\n", c->pszValue, c->pszType);

    // A candidate already in the list stays there whatever the rules say now.
    const int already =
        (c->foundIndex >= 0 && c->foundIndex < nFound && state->ppFound[c->foundIndex] == c) ? 1 : 0;

    if (c->confidence < o->PrefOccurrence) return already;
    if (c->resultFlags & QV_FLAG_UNREAD) return already;
    // A limit of 0 means no limit. Without MultipleRead, the next test closes the list after its
    // first entry.
    if (o->MaxBarcodesPerPage != 0 && nFound >= o->MaxBarcodesPerPage) return already;
    if (nFound != 0 && !o->MultipleRead) return already;
    // Enough reads are not sufficient: at some slope, the first and last row must lie more than
    // PrefOccurrence apart. With PrefOccurrence 5, rows 100 and 105 fail and rows 100 and 106
    // pass. A slope without reads holds the same marker twice, so its span is 0. Whole-symbol adds
    // turn the test off, since they come with a single row.
    if (rowSpanTest && o->PrefOccurrence > 1) {
        bool spans = false;
        for (int j = 0; j < 16 && !spans; ++j) {
            int32_t first = c->position.slopeRows[j][0], last = c->position.slopeRows[j][1];
            QV_TRACE(state, "j = %d, %d vs %d\n", j, first, last);
            int64_t span = static_cast<int64_t>(first) - last;
            if (span < 0) span = -span;
            spans = span > o->PrefOccurrence;
        }
        if (!spans) return already;
    }
    // A CODE25 value shorter than 6 characters needs at least 10 reads, even when PrefOccurrence
    // is lower.
    if (std::strcmp(c->pszType, "CODE25") == 0 && std::strlen(c->pszValue) < 6 && c->confidence < 10) return already;
    if (std::strcmp(c->pszType, "PATCH") == 0 && c->confidence < o->PatchCodeMinOccurrence) return already;
    QV_TRACE(state, "Barcode %s found %d times\n", c->pszValue, c->confidence);
    // A linear value with a character still unread is held back, but a later read may fill the gap
    // and let it through. 2D values may keep such characters.
    if (!_qv_is_2d_type(c->pszType) && std::strchr(c->pszValue, QV_UNKNOWN_CHAR)) return already;
    QV_TRACE(state, "Passed unknown character test\n");

    // A new entry goes to the end of the list. If this record is already listed, its own slot is
    // used again, so repeated promotion neither duplicates it nor raises nFound.
    int slot = nFound;
    for (int j = 0; j < nFound; ++j) {
        const BarcodeResult *f = state->ppFound[j];
        if (f && f->resultIndex == index && f->position.page == c->position.page &&
            std::strcmp(f->pszValue, c->pszValue) == 0) {
            slot = j;
            break;
        }
    }
    if (_qv_reserve_results(state, slot) != 0) return already;
    c = &state->pCandidates[index];  // the array may have moved
    QV_TRACE(state, "Passed max number of barcodes test\n");
    // The filter sees the stored value as it stands now, including characters filled in by later
    // reads.
    if (!_qv_value_filter(state, c->pszValue, c->pszType)) return already;

    state->ppFound[slot] = c;
    c->resultIndex = index;
    c->foundIndex = slot;
    if (slot == nFound) state->nFound.store(nFound + 1, std::memory_order_relaxed);
    QV_TRACE(state, "Barcode added successfully\n");
    return 1;
}

// ---------------------------------------------------------------- candidates

int _qv_new_tmp_bar_code(BarcodeState *state, const char *value, const char *type, const BarcodeGeometry *position,
                         int row, int flags, const BarcodeGeometry *extent) {
    QV_TRACE(state, "Start of _qv_new_tmp_bar_code\n");
    const int k = state->nCandidates;
    if (_qv_reserve_results(state, k) != 0) return 0;
    // Both copies are made before nCandidates is raised, so running out of memory leaves no
    // half-built candidate behind.
    char *v = copyText(value);
    char *t = copyText(type);
    if (!v || !t) {
        std::free(v);
        std::free(t);
        return 0;
    }
    state->nCandidates = k + 1;
    BarcodeResult &r = state->pCandidates[k];
    std::free(r.pszValue);  // a record left by an earlier use of this index
    std::free(r.pszType);
    r.pszValue = v;
    r.pszType = t;
    r.confidence = 1;
    // Copies as many bytes as the stored position has, so the two structures must agree in their
    // leading layout. The slope rows, page and direction are overwritten right after.
    std::memcpy(&r.position, position, sizeof r.position);
    for (auto &pair : r.position.slopeRows) {
        pair[0] = QV_UNUSED_SLOPE_ROW;
        pair[1] = QV_UNUSED_SLOPE_ROW;
    }
    r.position.page = static_cast<uint16_t>(state->iPage);
    r.position.passDirection = state->passDirection;
    int si = slopeIndex(state);
    if (si >= 0) {
        r.position.slopeRows[si][0] = row;
        r.position.slopeRows[si][1] = row;
    }
    r.resultIndex = k;
    // Set before the promotion attempt, which would otherwise compare an old index against the
    // found list.
    r.foundIndex = -1;
    r.bFaxRowsDoubled = state->bFaxRowsDoubled;
    r.pageWidth = state->originalWidth;
    r.pageHeight = state->originalHeight;
    r.resultFlags = flags;
    r.slope = state->skewSlope;
    r.angle = state->rotationAngle;
    r.extent = *extent;
    // -1 stands for no quality given. _qv_add_2d_bar_code replaces it, and linear results have
    // theirs computed from the read count.
    r.quality = -1;
    // The result of the promotion is ignored: returning 1 means the candidate was stored, not that
    // it was found. With one read it can be promoted here only if PrefOccurrence is 1 or less.
    _qv_add_found_bar_code(state, k, 1);
    return 1;
}

// Counts one more read for an existing candidate, fills gaps in its text, widens its box and tries
// promotion again. The return value is 1 even for an index out of range, so it says nothing about
// success.
int _qv_add_tmp_bar_code(BarcodeState *state, int index, const char *value, const BarcodeGeometry *rect, int row) {
    QV_TRACE(state, "Start of _qv_add_tmp_bar_code for index %d\n", index);
    if (index < 0 || index >= state->nCandidates) return 1;
    BarcodeResult &c = state->pCandidates[index];
    // Characters one read could not decode are taken from a later read that could.
    if (c.pszValue && value) {
        for (size_t p = 0; c.pszValue[p] && value[p]; ++p)
            if (c.pszValue[p] == QV_UNKNOWN_CHAR && value[p] != QV_UNKNOWN_CHAR) c.pszValue[p] = value[p];
    }
    ++c.confidence;
    int si = slopeIndex(state);
    if (si >= 0) {
        // The first row is set once per slope and the last row moves with each read. Their
        // distance is what the row span test at promotion measures.
        if (c.position.slopeRows[si][0] == QV_UNUSED_SLOPE_ROW) c.position.slopeRows[si][0] = row;
        c.position.slopeRows[si][1] = row;
    }
    if (GEOM_LEFT(*rect) < c.position.left) c.position.left = GEOM_LEFT(*rect);
    if (GEOM_TOP(*rect) < c.position.top) c.position.top = GEOM_TOP(*rect);
    if (GEOM_RIGHT(*rect) > c.position.right) c.position.right = GEOM_RIGHT(*rect);
    if (GEOM_BOTTOM(*rect) > c.position.bottom) c.position.bottom = GEOM_BOTTOM(*rect);
    // Reads that never leave one row or one column are not trusted to count.
    if (c.position.left == c.position.right || c.position.top == c.position.bottom) c.confidence = 1;
    _qv_add_found_bar_code(state, index, 1);
    return 1;
}

// ---------------------------------------------------------------- add operations

int _qv_add_bar_code(BarcodeState *state, const char *value, const char *type, int firstRow, int lastRow, int start,
                     int end, int flags) {
    // Returns 0 when the read was counted or stored and -1 when it was refused. A 0 does not mean
    // that the barcode has reached the found list.
    if (!value || !type) return -1;
    const BarcodeOptions *o = state->pOptions;
    QV_TRACE(state, "Add barcode <%s>, Gain = %d, nStart = %d, nEnd = %d, nRow = %d, angle = %d, orientation = %d\n",
             value, state->skewSlope, start, end, firstRow, state->rotationAngle, state->passOrientation);
    if ((flags & QV_FLAG_UNREAD) && !(o->ReportUnreadBarcodes & 1)) return -1;
    // Here CODE39 values that fail the filter are refused at once. Other values that fail it are
    // still stored as candidates and are stopped at promotion.
    if (!o->Code39NeedStartStop && std::strcmp(type, "CODE39") == 0 && !_qv_value_filter(state, value, type)) return -1;
    const size_t length = std::strlen(value);
    const size_t minLength = std::strcmp(type, "SHORTCODE128") == 0 ? o->ShortCode128MinLength : o->MinLength;
    if (length < minLength || length > o->MaxLength) return -1;

    BarcodeGeometry rect;
    _qv_run_span_to_rect(state, firstRow, lastRow, start, end, &rect);
    if (_qv_reserve_results(state, state->nFound.load(std::memory_order_relaxed)) != 0) return -1;

    bool matched = false;
    for (int k = 0; k < state->nCandidates; ++k) {
        const BarcodeResult &c = state->pCandidates[k];
        // The page first: a long file's earlier pages hold most candidates.
        if (c.position.page != state->iPage || c.angle != state->rotationAngle) continue;
        if (!c.pszValue || !c.pszType) continue;
        if (!_qv_values_match(c.pszValue, value) || std::strcmp(c.pszType, type) != 0) continue;
        if (!_qv_same_position(state, &c, &rect)) continue;
        // There is no break, so one read can count for several candidates, for instance two that
        // differ only where this value has an unknown character. The call may move the candidate
        // array, which is why c is fetched again in each round and not used after it.
        _qv_add_tmp_bar_code(state, k, value, &rect, firstRow);
        matched = true;
    }
    if (matched) return 0;

    BarcodeGeometry extent;
    // The bars are followed only when a new candidate is made. Later reads widen its position but
    // leave this extent as it was.
    _qv_extend_rect(state, firstRow, lastRow, start, end, &rect, &extent);
    // The store has no way to report a lost read but the refusal.
    return _qv_new_tmp_bar_code(state, value, type, &rect, firstRow, flags, &extent) ? 0 : -1;
}

int _qv_add_row_bar_code(BarcodeState *state, const char *value, const char *type, int row, int start, int end) {
    return _qv_add_bar_code(state, value, type, row, row, start, end, 0);
}

// Unlike linear matching, the texts must be identical and the boxes need only overlap or come
// within sep of each other. With a known box ending at 200 and sep 10, a symbol starting at 210 is
// a repeat and one starting at 211 is new.
int _qv_repeats_2d_read(const BarcodeResult *known, const char *type, const char *value, int page, int64_t left,
                        int64_t top, int64_t right, int64_t bottom, int64_t sep) {
    if (!known || !known->pszValue || !known->pszType || !type || !value || known->position.page != page) return 0;
    if (std::strcmp(known->pszType, type) != 0 || std::strcmp(known->pszValue, value) != 0) return 0;
    return known->position.left <= right + sep && known->position.right >= left - sep &&
           known->position.top <= bottom + sep && known->position.bottom >= top - sep;
}

// A whole symbol needs only one decode, so it is given the full occurrence count at once. Returns
// its index in the found list, or -1 if it was refused, repeated or not promoted.
int _qv_add_2d_bar_code(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry, int row,
                        int flags, int quality) {
    if (!value || !type) return -1;
    // The Encoding conversions may lengthen the text: they work in a buffer of the
    // store's own, never in the caller's (which may be a short text or a literal).
    char buffer[QV_RESULT_VALUE_BUFFER];
    _qv_copy_text(buffer, sizeof buffer, value);
    _qv_apply_encoding(state, buffer);
    if (!_qv_value_filter(state, buffer, type)) return -1;

    SlopeGuard slope(state);
    const int64_t sep = state->pOptions->MinSeparation;
    // Compares with all candidates, not just found ones, so a symbol that was stored but not
    // promoted also blocks its repeats. The converted text is compared, since that is what the
    // store holds.
    for (int k = 0; k < state->nCandidates; ++k)
        if (_qv_repeats_2d_read(&state->pCandidates[k], type, buffer, state->iPage, GEOM_LEFT(geometry),
                                GEOM_TOP(geometry), GEOM_RIGHT(geometry), GEOM_BOTTOM(geometry), sep))
            return -1;
    const int k = state->nCandidates;
    if (!_qv_new_tmp_bar_code(state, buffer, type, &geometry, row, flags, &geometry)) return -1;
    // Taken only after the add, which may have moved the array. The promotion below can move it
    // again, so the last line goes back through state instead of using r.
    BarcodeResult &r = state->pCandidates[k];
    r.confidence = state->pOptions->PrefOccurrence;
    r.quality = quality;
    if (!_qv_add_found_bar_code(state, k, 0)) return -1;
    return state->pCandidates[k].foundIndex;
}

// Runs through the same encoding, filter and repeat checks as a decoded symbol, with full quality
// and no flags.
int _qv_add_user_bar_code(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry,
                          int row) {
    return _qv_add_2d_bar_code(state, value, type, geometry, row, 0, 100);
}

// Stores the value without the encoding step and the repeat check of _qv_add_2d_bar_code, so
// adding it twice makes two candidates. Without promote the record is kept at MinOccurrence and
// the caller still gets -1.
int _qv_add_bar_code_direct(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry,
                            int row, int promote) {
    if (!value || !type) return -1;
    SlopeGuard slope(state);
    const int k = state->nCandidates;
    if (!_qv_new_tmp_bar_code(state, value, type, &geometry, row, 0, &geometry)) return -1;
    BarcodeResult &r = state->pCandidates[k];
    if (!promote) {
        r.confidence = state->pOptions->MinOccurrence;
        return -1;
    }
    r.confidence = state->pOptions->PrefOccurrence;
    if (!_qv_add_found_bar_code(state, k, 0)) return -1;
    return state->pCandidates[k].foundIndex;
}

// ---------------------------------------------------------------- add-on twins

namespace {

bool isUpceanType(const char *type) {
    return type && (std::strncmp(type, "EAN", 3) == 0 || std::strncmp(type, "UPC", 3) == 0);
}

// Whether withAddon is bare followed by " " and a 2- or 5-digit add-on.
bool isValueWithAddon(const char *bare, const char *withAddon) {
    // The extra length is a space plus 2 digits (3) or plus 5 digits (6). For the 13 characters of
    // "5012345678900", a partner such as "5012345678900 12" has 16.
    const size_t n = std::strlen(bare), m = std::strlen(withAddon);
    if ((m != n + 3 && m != n + 6) || std::strncmp(bare, withAddon, n) != 0 || withAddon[n] != ' ') return false;
    for (size_t k = n + 1; k < m; ++k)
        if (withAddon[k] < '0' || withAddon[k] > '9') return false;
    return true;
}

}  // namespace

// Drops EAN and UPC results that were also found with an add-on, which happens when some scan
// lines cross the add-on and others miss it. A dropped entry stays in its slot with confidence 0,
// so the other indices do not shift. Returns how many were dropped.
int _qv_drop_reads_without_addon(BarcodeState *state) {
    const int n = state->nFound.load(std::memory_order_relaxed);
    const int r = _qv_min_separation_pixels(state);
    int dropped = 0;
    for (int i = 0; i < n; ++i) {
        BarcodeResult *a = state->ppFound[i];
        if (!a || a->confidence == 0 || !isUpceanType(a->pszType) || !a->pszValue) continue;
        const ResultPosition &pa = a->position;
        const bool horizontal = isHorizontalDirection(pa.passDirection);
        // Along the scan lines (the symbol's length) and across them (its bars).
        const int64_t aFrom = horizontal ? pa.left : pa.top, aTo = horizontal ? pa.right : pa.bottom;
        const int64_t aLow = horizontal ? pa.top : pa.left, aHigh = horizontal ? pa.bottom : pa.right;
        for (int j = 0; j < n; ++j) {
            const BarcodeResult *b = state->ppFound[j];
            if (j == i || !b || b->confidence == 0 || !b->pszType || !b->pszValue) continue;
            const ResultPosition &pb = b->position;
            if (std::strcmp(a->pszType, b->pszType) != 0 || pa.page != pb.page ||
                horizontal != isHorizontalDirection(pb.passDirection) || !isValueWithAddon(a->pszValue, b->pszValue))
                continue;
            const int64_t bFrom = horizontal ? pb.left : pb.top, bTo = horizontal ? pb.right : pb.bottom;
            const int64_t bLow = horizontal ? pb.top : pb.left, bHigh = horizontal ? pb.bottom : pb.right;
            // Along the scan lines, the bare read must lie within the longer one, give or take r
            // pixels, since the read with the add-on covers the same bars and more.
            if (aFrom < bFrom - r || aTo > bTo + r) continue;
            // The lines above the add-on lie within the height of the bars, which is
            // at least a good part of the symbol's length.
            const int64_t gap = std::max(aLow, bLow) - std::min(aHigh, bHigh);
            // The gap is negative when the two overlap across the bars, and that passes. With a at
            // 100 to 150 and b at 200 to 220 the gap is 50, accepted if a is at least 50 long. Two
            // equal products further apart on the page are both kept.
            if (gap > aTo - aFrom) continue;
            a->confidence = 0;
            ++dropped;
            break;
        }
    }
    return dropped;
}

// ---------------------------------------------------------------- getters

int _qv_get_occurrence_count(BarcodeState *state, int i) {
    // 0 covers both an index out of range and an entry dropped by _qv_drop_reads_without_addon.
    const BarcodeResult *f = foundEntry(state, i);
    return f ? f->confidence : 0;
}

int _qv_get_result_rect(BarcodeState *state, int i, int32_t *left, int32_t *top, int32_t *right, int32_t *bottom) {
    const BarcodeResult *f = foundEntry(state, i);
    if (!f) return -1;
    // If any of the four pointers is null, none is written and the call only reports the page.
    if (left && top && right && bottom) {
        const ResultPosition &p = f->position;
        QV_TRACE(state, "Rectangle = %ld, %ld     %ld, %ld\n", static_cast<long>(p.left), static_cast<long>(p.top),
                 static_cast<long>(p.right), static_cast<long>(p.bottom));
        // Corners are compared as signed values: a read that reaches past the page's edge
        // (a symbol without its quiet zone, a rotated copy mapped back) has negative corners,
        // which an unsigned order would leave swapped. What is reported stays on the page.
        int32_t l = p.left, t = p.top, r = p.right, b = p.bottom;
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        // A page size of 0 counts as unknown and leaves the values unclamped. On a page 1000 wide,
        // a right edge of 1005 is reported as 999.
        if (f->pageWidth > 0) {
            l = std::clamp(l, int32_t(0), f->pageWidth - 1);
            r = std::clamp(r, int32_t(0), f->pageWidth - 1);
        }
        if (f->pageHeight > 0) {
            t = std::clamp(t, int32_t(0), f->pageHeight - 1);
            b = std::clamp(b, int32_t(0), f->pageHeight - 1);
        }
        // Halving brings the rows back from a page whose fax rows were doubled, so row 99 becomes
        // 49. With UseScaledFaxCoords the caller gets the doubled rows.
        if (f->bFaxRowsDoubled && !state->UseScaledFaxCoords) {
            t >>= 1;
            b >>= 1;
        }
        QV_TRACE(state, "Mapping to %d, %d and %d, %d\n", static_cast<int>(l), static_cast<int>(t),
                 static_cast<int>(r), static_cast<int>(b));
        *left = static_cast<int32_t>(l);
        *top = static_cast<int32_t>(t);
        *right = static_cast<int32_t>(r);
        *bottom = static_cast<int32_t>(b);
    }
    // Pages are stored from 0 and reported from 1, so a valid result never collides with the -1
    // for a bad index.
    return f->position.page + 1;
}

int _qv_get_result_direction(BarcodeState *state, int i) {
    const BarcodeResult *f = foundEntry(state, i);
    return f ? f->position.passDirection : -1;
}

// The score equals QualityPrefOccurrencePercent (a) at exactly PrefOccurrence reads (p) and rises
// in a straight line to 100 when each row of the height (h) gave a read. With a = 70, p = 5 and h
// = 105, 55 reads give 70 + 50 * 30 / 100 = 85. Below p it falls in proportion: 2 reads give 70 *
// 2 / 5 = 28.
int _qv_result_quality_percent(BarcodeState *state, const BarcodeResult *result) {
    const int64_t a = state->QualityPrefOccurrencePercent;
    int64_t h1, h2;
    // Height is measured across the scan lines, so it is the x range for a vertical pass. The
    // larger of the followed extent and the box of the reads is used.
    if (isHorizontalDirection(result->position.passDirection)) {
        h1 = static_cast<int64_t>(GEOM_TOP(result->extent)) - GEOM_BOTTOM(result->extent);
        h2 = static_cast<int64_t>(result->position.top) - result->position.bottom;
    } else {
        h1 = static_cast<int64_t>(GEOM_LEFT(result->extent)) - GEOM_RIGHT(result->extent);
        h2 = static_cast<int64_t>(result->position.left) - result->position.right;
    }
    if (h1 < 0) h1 = -h1;
    if (h2 < 0) h2 = -h2;
    int64_t h = h1 > h2 ? h1 : h2;
    // The minimum height keeps a very low barcode from reaching full quality with only a handful
    // of reads.
    if (h < state->QualityMinHeight) h = state->QualityMinHeight;
    const int64_t c = result->confidence;
    const int64_t p = state->pOptions->PrefOccurrence;
    int64_t q;
    if (c > p) {
        // Only the zero divisor needs a guard: a barcode exactly as tall as the reads
        // it needs is as good as it gets. Lower than that, the formula goes below 1
        // and is clamped there.
        q = (h != p) ? a + (c - p) * (100 - a) / (h - p) : 100;
    } else {
        q = (p > 0) ? a * c / p : a;
    }
    if (q < 1) q = 1;
    if (q > 100) q = 100;
    return static_cast<int>(q);
}

// Turns a percentage into a score from 1 to 5 in steps of 20: 0 to 19 gives 1, 20 gives 2, and 80
// or more gives 5. The formula yields 6 at 100, hence the upper clamp; an unset quality of -1
// yields 0 and is raised to 1.
int _qv_quality_score(BarcodeState *state, int i) {
    const BarcodeResult *f = foundEntry(state, i);
    if (!f) return 1;
    int64_t q = _qv_is_2d_type(f->pszType) ? f->quality : _qv_result_quality_percent(state, f);
    int64_t score = (q + 20) / 20;
    if (score < 1) score = 1;
    if (score > 5) score = 5;
    return static_cast<int>(score);
}
