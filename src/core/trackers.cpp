// The DataMatrix clock-track search, the DataMatrix edge tracker and the UNREAD
// tracker. They run on every line of a scan, so the common path (nothing to track)
// costs a walk over the runs and nothing else: no allocation except for a region
// that is opened.
#include "core/trackers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/linedriver.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"

namespace {

// Shared by both region kinds and by every thread; a repeated id is harmless.
std::atomic<int> g_regionCounter{0};

int next_region_id() { return g_regionCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

inline int iabs(int v) { return v < 0 ? -v : v; }

int dm_param(const BarcodeOptions *o, int k, int fallback) {
    const int v = o->DataMatrixParams[k];
    return (v >= 1 && v <= 99) ? v : fallback;
}

// ---- Edge regions ----

// Records of closed edge regions are kept for the next ones this thread opens: on
// a page of text regions open and close on most lines, and the heap is not asked
// each time.
struct EdgeRegionPool {
    DmEdgeRegion *free = nullptr;
    int count = 0;
    ~EdgeRegionPool() {
        while (free) {
            DmEdgeRegion *next = free->next;
            std::free(free);
            free = next;
        }
    }
};
thread_local EdgeRegionPool t_edgePool;
constexpr int kEdgePoolMax = 256;

DmEdgeRegion *alloc_edge_region() {
    EdgeRegionPool &pool = t_edgePool;
    if (pool.free) {
        DmEdgeRegion *r = pool.free;
        pool.free = r->next;
        --pool.count;
        return r;
    }
    return static_cast<DmEdgeRegion *>(std::malloc(sizeof(DmEdgeRegion)));
}

void release_edge_region(DmEdgeRegion *r) {
    EdgeRegionPool &pool = t_edgePool;
    if (pool.count >= kEdgePoolMax) {
        std::free(r);
        return;
    }
    r->next = pool.free;
    pool.free = r;
    ++pool.count;
}

void unlink_edge(BarcodeState *s, DmEdgeRegion *r) {
    if (r->prev)
        r->prev->next = r->next;
    else
        s->pDmEdgeRegions = r->next;
    if (r->next) r->next->prev = r->prev;
}

// What matching reads of a bar: its line, extent, the space after it and its
// middle. A bar becomes a whole region record only when it opens one.
struct EdgeBar {
    int line, xStart, xEnd, nextSpace, mid;
};

EdgeBar edge_bar(const DmEdgeRegion *bar) {
    return {bar->openLine, bar->xStart, bar->xEnd, bar->nextSpace, bar->corners[0]};
}

void update_corners(DmEdgeRegion *r, const EdgeBar &bar) {
    const int line = bar.line;
    const int mid = bar.mid;
    int *c = r->corners;
    if (bar.xStart < c[6]) {
        c[6] = bar.xStart;
        c[7] = line;
    }
    if (bar.xEnd - 1 > c[2]) {
        c[2] = bar.xEnd - 1;
        c[3] = line;
    }
    if (line < c[1]) {
        c[0] = mid;
        c[1] = line;
    }
    if (line > c[5]) {
        c[4] = mid;
        c[5] = line;
    }
}

void hand_over(BarcodeState *s, const DmEdgeRegion *r, QvDmRegionReader reader) {
    if (!reader) return;
    const int saved = s->thresholdLevel;
    s->thresholdLevel = r->threshold;
    reader(s, r->corners);
    s->thresholdLevel = saved;
}

// Edge A, then edge B of region r against one bar of the line; 1 when either matched.
bool match_bar(DmEdgeRegion *r, const EdgeBar &bar, int line) {
    bool hit = false;
    const int startA = bar.xStart > r->xStartA ? bar.xStart : r->xStartA;
    const int endA = bar.xEnd < r->xEndA ? bar.xEnd : r->xEndA;
    if (startA < endA && iabs(r->lastLineA - line) <= 2) {
        r->lastLine = line;
        r->lastLineA = line;
        r->xStartA = bar.xStart;
        r->xEndA = bar.xEnd;
        update_corners(r, bar);
        hit = true;
    }
    const int startB = bar.xStart > r->xStartB ? bar.xStart : r->xStartB;
    const int endB = bar.xEnd < r->xEndB ? bar.xEnd : r->xEndB;
    if (startB < endB && iabs(r->lastLineB - line) <= 2 &&
        (bar.nextSpace == 0 || bar.xEnd + bar.nextSpace > r->xEndB)) {
        r->lastLine = line;
        r->lastLineB = line;
        r->xStartB = bar.xStart;
        r->xEndB = bar.xEnd;
        update_corners(r, bar);
        hit = true;
    }
    return hit;
}

// The live regions of one line by the span of their two edges, so that a bar
// meets only the regions near it.
struct EdgeSpan {
    int lo, hi;
    DmEdgeRegion *region;
};
thread_local std::vector<EdgeSpan> t_edgeSpans;

// Hands over and frees every region whose edges both lie more than two lines
// from line, except the list head, and gives the spans of the others (in list
// order); false when the spans could not be stored.
bool sweep_stale(BarcodeState *s, int line, QvDmRegionReader reader, std::vector<EdgeSpan> &spans) {
    spans.clear();
    bool stored = true;
    DmEdgeRegion *r = s->pDmEdgeRegions;
    while (r) {
        DmEdgeRegion *next = r->next;
        if (iabs(r->lastLineA - line) > 2 && iabs(r->lastLineB - line) > 2 && r != s->pDmEdgeRegions) {
            unlink_edge(s, r);
            hand_over(s, r, reader);
            release_edge_region(r);
        } else if (stored) {
            const int lo = r->xStartA < r->xStartB ? r->xStartA : r->xStartB;
            const int hi = r->xEndA > r->xEndB ? r->xEndA : r->xEndB;
            try {
                spans.push_back({lo, hi, r});
            } catch (...) {
                stored = false;
            }
        }
        r = next;
    }
    return stored;
}

bool may_open(int prevSpace, int nextSpace, int quiet) {
    return (prevSpace == 0 || prevSpace > quiet) && (nextSpace == 0 || nextSpace > quiet);
}

bool open_region(BarcodeState *s, const DmEdgeRegion &bar, int prevSpace, int nextSpace) {
    if (!may_open(prevSpace, nextSpace, s->quietZone)) return false;
    DmEdgeRegion *region = alloc_edge_region();
    if (!region) return false;  // not tracked
    *region = bar;
    region->id = next_region_id();
    region->next = s->pDmEdgeRegions;
    region->prev = nullptr;
    if (s->pDmEdgeRegions) s->pDmEdgeRegions->prev = region;
    s->pDmEdgeRegions = region;
    return true;
}

// ---- UNREAD regions ----

void unlink_unread(BarcodeState *s, UnreadRegion *r) {
    if (r->prev)
        r->prev->next = r->next;
    else
        s->pUnreadRegions = r->next;
    if (r->next) r->next->prev = r->prev;
}

// The copy of a line's runs that the UNREAD tracker merges; one per thread, grown
// only when a longer line comes, so the scan allocates nothing per line.
thread_local std::vector<uint16_t> t_unreadRuns;

}  // namespace

// ---------------------------------------------------------------- clock track

namespace {

// The first index q in [from, limit) whose run is at least `quiet` wide, or limit.
// Eight runs at a time on x86-64: a saturating subtraction of quiet - 1 leaves
// non-zero exactly the runs at least quiet wide.
inline int next_quiet_run(const uint16_t *runs, int from, int limit, int quiet) {
    int q = from;
#ifdef __SSE2__
    if (quiet >= 1 && quiet <= 65536) {
        const __m128i below = _mm_set1_epi16(short(uint16_t(quiet - 1)));
        const __m128i zero = _mm_setzero_si128();
        for (; q + 8 <= limit; q += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + q));
            const int narrow = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, below), zero));
            if (narrow != 0xFFFF) return q + (__builtin_ctz(unsigned(~narrow & 0xFFFF)) >> 1);
        }
    }
#endif
    for (; q < limit; ++q)
        if (runs[q] >= quiet) break;
    return q;
}

}  // namespace

int _qv_find_dm_clock_track(BarcodeState *s, int row, const uint16_t *runs, int count, QvDmClockTrackReader reader) {
    const BarcodeOptions *o = s->pOptions;
    const int p1 = dm_param(o, 0, 4), p2 = dm_param(o, 1, 5), p3 = dm_param(o, 2, 5);
    const int quiet = s->quietZone;
    const int end = count - 9;
    // The first run at or after the last candidate that is at least quiet-zone
    // wide (count for none): the quiet end of a track, found once for the line.
    int nextQuiet = -1;
    // x, the sum of the runs before a track, is only needed for the few tracks
    // handed on: it is summed up to them then, from where the last one left it.
    int x = 0, summed = 0;
    for (int i = 0; i < end; ++i) {
        if (i >= 3) {
            // A track opens only after a quiet-zone run.
            i = next_quiet_run(runs, i - 1, end - 1, quiet) + 1;
            if (i >= end) break;
        } else if (!(i <= 1 || runs[i - 1] >= quiet || (i == 2 && runs[0] == 0))) {
            continue;
        }
        // Period s, tolerance max(s / p1, p2) and least run max(s / p3, 1), the
        // quotients truncated. Most places open nothing, so the comparisons with
        // them are made by multiplying out instead of dividing: w >= s / p3
        // exactly when (w + 1) p3 > s, and d <= s / p1 exactly when d p1 <= s.
        const int period = runs[i] + runs[i + 1];
        auto wide = [&](int w) { return w >= 1 && (w + 1) * p3 > period; };
        auto near = [&](int sum) {
            const int d = iabs(sum - period);
            return d <= p2 || d * p1 <= period;
        };
        if (!wide(runs[i])) continue;

        // A run is accepted when it is wide enough and, with the run after it, makes
        // one period (the last run of the line has no partner to check).
        auto accepted = [&](int j) {
            if (!wide(runs[j])) return false;
            if (j + 1 >= count) return true;
            return near(int(runs[j]) + int(runs[j + 1]));
        };
        // A track of more than three runs needs runs i + 1 to i + 3 accepted (the
        // walk below ends before any fourth run otherwise).
        if (!accepted(i + 1) || !accepted(i + 2) || !accepted(i + 3)) continue;
        int length = runs[i];
        int k = 1;
        int j = i + 1;
        while (j < count && accepted(j)) {
            length += runs[j];
            if (j + 1 >= count || !accepted(j + 1)) {
                ++k;
                break;
            }
            length += runs[j + 1];
            k += 2;
            j += 2;
            if (k >= 15) break;
        }
        if (k <= 3) continue;
        if (runs[i] <= 6 && k <= 10 - int(runs[i])) continue;
        // The track must end in a quiet zone (or the line's end) within 144 runs.
        if (nextQuiet < i) nextQuiet = next_quiet_run(runs, i, count, quiet);
        if (nextQuiet > i + 144) continue;
        while (summed < i) x += runs[summed++];
        if (reader) reader(s, row, x, length + runs[i], k + 1, i);
    }
    return 0;
}

// ---------------------------------------------------------------- edge regions

void _qv_init_dm_edge_region(BarcodeState *s, DmEdgeRegion *r, int line, int x, int width, int nextSpace) {
    r->id = 0;
    r->threshold = s->thresholdLevel;
    r->lastLine = line;
    r->lastLineB = line;
    r->lastLineA = line;
    r->openLine = line;
    r->nextSpace = nextSpace;
    r->xStart = x;
    r->xEnd = x + width;
    r->xStartB = x;
    r->xEndB = x + width;
    r->xStartA = x;
    r->xEndA = x + width;
    const int mid = (2 * x + width) / 2;
    r->corners[0] = mid;
    r->corners[1] = line;
    r->corners[2] = x + width - 1;
    r->corners[3] = line;
    r->corners[4] = mid;
    r->corners[5] = line;
    r->corners[6] = x;
    r->corners[7] = line;
    r->next = nullptr;
    r->prev = nullptr;
}

int _qv_track_dm_edge_region(BarcodeState *s, const DmEdgeRegion *bar, QvDmRegionReader reader) {
    const int line = bar->openLine;
    int matched = 0;
    DmEdgeRegion *r = s->pDmEdgeRegions;
    while (r) {
        DmEdgeRegion *next = r->next;
        if (iabs(r->lastLineA - line) > 2 && iabs(r->lastLineB - line) > 2 && r != s->pDmEdgeRegions) {
            unlink_edge(s, r);
            hand_over(s, r, reader);
            release_edge_region(r);
            r = next;
            continue;
        }
        const bool hit = match_bar(r, edge_bar(bar), line);
        if (hit) matched = 1;
        r = next;
    }
    return matched;
}

int _qv_add_dm_edge_run(BarcodeState *s, int line, int x, int width, int nextSpace, int prevSpace,
                        QvDmRegionReader reader) {
    DmEdgeRegion bar;
    _qv_init_dm_edge_region(s, &bar, line, x, width, nextSpace);
    if (_qv_track_dm_edge_region(s, &bar, reader)) return 1;
    return open_region(s, bar, prevSpace, nextSpace) ? 1 : 0;
}

void _qv_scan_dm_edges(BarcodeState *s, int line, const uint16_t *runs, int count, QvDmRegionReader reader) {
    const BarcodeOptions *o = s->pOptions;
    if (!o->SkewedDatamatrix || !o->ReadDataMatrix) return;
    if (s->skewSlope != 0 || s->bHalfStep != 0 || !s->bSingleThreshold) return;
    if (count & 1) --count;
    // What the first bar of the line would hand over, once for the line; then each
    // bar meets only the live regions whose edges span its place. A region matched
    // on this line takes the bar's extent, which no later bar of the line overlaps,
    // so the spans taken now hold for the whole line.
    std::vector<EdgeSpan> &spans = t_edgeSpans;
    if (!sweep_stale(s, line, reader, spans)) return;  // no memory: this line is not tracked
    std::sort(spans.begin(), spans.end(), [](const EdgeSpan &a, const EdgeSpan &b) { return a.lo < b.lo; });
    const size_t nSpans = spans.size();
    const int quiet = s->quietZone;
    size_t first = 0;
    int x = 0;
    // The bars are the odd runs; x is the start of each.
    for (int i = 1; i < count; i += 2) {
        x += runs[i - 1];
        const int width = runs[i];
        const int next = i + 1 < count ? runs[i + 1] : 0;
        const EdgeBar bar = {line, x, x + width, next, (2 * x + width) / 2};
        while (first < nSpans && spans[first].hi <= bar.xStart) ++first;
        bool matched = false;
        for (size_t k = first; k < nSpans && spans[k].lo < bar.xEnd; ++k) {
            if (spans[k].hi <= bar.xStart) continue;
            if (match_bar(spans[k].region, bar, line)) matched = true;
        }
        if (!matched && may_open(runs[i - 1], next, quiet)) {
            DmEdgeRegion record;
            _qv_init_dm_edge_region(s, &record, line, x, width, next);
            open_region(s, record, runs[i - 1], next);
        }
        x += width;
    }
}

void _qv_read_dm_edge_regions(BarcodeState *s, QvDmRegionReader reader) {
    if (!s->b2DTimedOut) {
        const int savedThreshold = s->thresholdLevel;
        for (DmEdgeRegion *r = s->pDmEdgeRegions; r; r = r->next) {
            s->bReversedRuns = 0;
            hand_over(s, r, reader);
            if (_qv_check_timeout(s)) break;
        }
        s->thresholdLevel = savedThreshold;
    }
    _qv_free_dm_edge_regions(s);
}

void _qv_free_dm_edge_regions(BarcodeState *s) {
    DmEdgeRegion *r = s->pDmEdgeRegions;
    while (r) {
        DmEdgeRegion *next = r->next;
        release_edge_region(r);
        r = next;
    }
    s->pDmEdgeRegions = nullptr;
}

// ---------------------------------------------------------------- UNREAD regions

UnreadRegion *_qv_new_unread_region(BarcodeState *s, const UnreadRegion *run) {
    auto *r = static_cast<UnreadRegion *>(std::malloc(sizeof(UnreadRegion)));
    if (!r) return nullptr;
    *r = *run;
    r->id = next_region_id();
    r->prev = nullptr;
    r->next = s->pUnreadRegions;
    if (s->pUnreadRegions) s->pUnreadRegions->prev = r;
    s->pUnreadRegions = r;
    return r;
}

int _qv_track_unread_region(BarcodeState *s, const UnreadRegion *run, int isBar) {
    const BarcodeOptions *o = s->pOptions;
    const int line = run->firstLine;
    int matched = 0;
    UnreadRegion *r = s->pUnreadRegions;
    while (r) {
        UnreadRegion *next = r->next;
        if (iabs(r->lastLine - line) > 30 && !r->bValid && r != s->pUnreadRegions) {
            unlink_unread(s, r);
            std::free(r);
            r = next;
            continue;
        }
        const int start = run->xStart > r->xStart ? run->xStart : r->xStart;
        const int end = run->xEnd < r->xEnd ? run->xEnd : r->xEnd;
        if (end - start >= 20) {
            matched = 1;
            if (isBar) {
                if (iabs(line - r->lastLine) > 1) ++r->nBars;
                r->xStart = start;
                r->xEnd = end;
                ++r->nBarLines;
                r->bInBar = 1;
                r->contigSpaces = 0;
                const int d = iabs(line - r->lastBarLine);
                if (d <= 1) r->contigBars += d;
                r->lastBarLine = line;
                r->lastLine = line;
                r->nSpaceLinesAtBar = r->nSpaceLines;
            } else {
                if (r->bInBar) ++r->nTransitions;
                ++r->nSpaceLines;
                r->contigBars = 0;
                r->bInBar = 0;
                const int d = iabs(line - r->lastSpaceLine);
                if (d <= 1) r->contigSpaces += d;
                r->lastSpaceLine = line;
            }
            if (r->contigSpaces > r->maxContigSpaces) r->maxContigSpaces = r->contigSpaces;
            if (r->contigBars > r->maxContigBars) r->maxContigBars = r->contigBars;
            r->bValid = r->nBars >= int(s->Unread1DMinBars) && r->nTransitions >= 10 && r->nSpaceLinesAtBar >= 20 &&
                        r->nBarLines >= 40 && r->maxContigBars <= 30 && iabs(r->firstLine - r->lastLine) > 300 &&
                        r->nBars <= 100 && r->nTransitions <= 100;
        }
        r = next;
    }
    (void)o;
    return matched;
}

int _qv_add_unread_run(BarcodeState *s, int line, int x, int width, int runIndex, int isBar) {
    UnreadRegion run;
    run.firstLine = line;
    run.lastLine = line;
    run.lastBarLine = 0;
    run.lastSpaceLine = 0;
    run.xStart = x;
    run.xEnd = x + width;
    run.nBars = 1;
    run.runIndex = runIndex;
    run.nTransitions = 0;
    run.bInBar = isBar ? 1 : 0;
    run.nBarLines = isBar ? 1 : 0;
    run.nSpaceLines = 0;
    run.nSpaceLinesAtBar = 0;
    run.contigSpaces = 0;
    run.contigBars = 0;
    run.maxContigSpaces = 0;
    run.maxContigBars = 0;
    run.id = 0;
    run.bValid = 0;
    run.next = nullptr;
    run.prev = nullptr;
    if (_qv_track_unread_region(s, &run, isBar)) return 1;
    if (!isBar) return 0;
    return _qv_new_unread_region(s, &run) ? 1 : 0;
}

void _qv_scan_unread_runs(BarcodeState *s, int line, uint16_t *runs, int count) {
    if (!(s->pOptions->ReportUnreadBarcodes & 1) || count <= 0) return;
    std::vector<uint16_t> &copy = t_unreadRuns;
    try {
        if (copy.size() < size_t(count) + 2) copy.resize(size_t(count) + 2);
    } catch (...) {
        return;  // no copy: this line is not tracked
    }
    std::memcpy(copy.data(), runs, size_t(count) * sizeof(uint16_t));
    int n = _qv_merge_short_runs(copy.data(), count, 3);
    if (n & 1) --n;
    const int minHeight = s->Unread1DMinHeight;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        const int w = copy[i];
        if (i & 1) {
            const bool narrowBefore = i != 1 && copy[i - 1] < 6;
            const bool narrowAfter = i < n - 2 && copy[i + 1] < 6;
            if (!narrowBefore && !narrowAfter && w >= minHeight) _qv_add_unread_run(s, line, x, w, i, 1);
        } else if (w >= 30) {
            _qv_add_unread_run(s, line, x, w, i, 0);
        }
        x += w;
    }
    if (x < s->lineLength) _qv_add_unread_run(s, line, x, s->lineLength - x, n, 0);
}

void _qv_report_unread(BarcodeState *s) {
    s->bReversedRuns = 0;
    const UnreadRegion *best = nullptr;
    int64_t bestArea = -1;
    for (const UnreadRegion *r = s->pUnreadRegions; r; r = r->next) {
        if (!r->bValid) continue;
        const int64_t area = int64_t(iabs(r->xStart - r->xEnd)) * iabs(r->firstLine - r->lastLine);
        if (area > bestArea) {
            best = r;
            bestArea = area;
        }
    }
    if (best && best->nSpaceLines > 0 && best->nBars <= 100 && best->nTransitions <= 100) {
        const double ratio = double(best->nBarLines) / double(best->nSpaceLines);
        if (ratio > 0.33 && ratio < 3.0) {
            BarcodeGeometry g = {};
            int lo = best->firstLine, hi = best->lastLine;
            if (lo > hi) std::swap(lo, hi);
            if (s->passDirection == 1 || s->passDirection == 4) {
                GEOM_LEFT(g) = best->xStart;
                GEOM_TOP(g) = s->nLines - hi;
                GEOM_RIGHT(g) = best->xEnd;
                GEOM_BOTTOM(g) = s->nLines - lo;
            } else {
                GEOM_LEFT(g) = lo;
                GEOM_TOP(g) = best->xStart;
                GEOM_RIGHT(g) = hi;
                GEOM_BOTTOM(g) = best->xEnd;
            }
            _qv_add_2d_bar_code(s, "UNREAD", "UNREAD", g, best->firstLine, QV_FLAG_UNREAD, 0);
        }
    }
    _qv_free_unread_regions(s);
}

void _qv_free_unread_regions(BarcodeState *s) {
    UnreadRegion *r = s->pUnreadRegions;
    while (r) {
        UnreadRegion *next = r->next;
        std::free(r);
        r = next;
    }
    s->pUnreadRegions = nullptr;
}
