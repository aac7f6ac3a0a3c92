// DataMatrix detection: from a clock track the solid L of the finder is followed
// edge by edge; from an edge region the L is guessed among its extreme points.
// Three corners of the L pass a shape test, the fourth is completed as a
// parallelogram, the candidate is compared with those already tried on the page,
// and a short list of sizes is tried with small sampling offsets.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/linedriver.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "core/trackers.h"
#include "matrix/datamatrix.h"

namespace {

inline int iabs(int v) { return v < 0 ? -v : v; }

template <typename F>
struct ScopeExit {
    F &fn;
    explicit ScopeExit(F &f) : fn(f) {}
    ~ScopeExit() { fn(); }
};

// The same for the walks, which make many tests with one record and polarity.
struct LinePixels {
    DmPixels pixels;
    int winX, winY;
    LinePixels(const BarcodeState *s, const DmBar *bar, int inverted)
        : pixels(s, bar->scale, bar->winX, bar->winY, inverted), winX(bar->winX), winY(bar->winY) {}
    int at(int x, int y) const { return pixels.dark(y - winY, x - winX); }
    void prefetch(int x, int y) const { pixels.prefetch(y - winY, x - winX); }
};

const int kSquareSizes[24] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                              44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};

// Rectangles in trial order (columns x rows): the six of ISO/IEC 16022 first.
const int kRectangles[15][2] = {{18, 8},  {32, 8},  {26, 12}, {36, 12}, {36, 16}, {48, 16}, {48, 8},  {64, 8},
                                {64, 12}, {64, 16}, {48, 24}, {64, 24}, {40, 26}, {48, 26}, {64, 26}};

// Runs before any candidate record is made: most tracks end here.
int solid_edge_probe(BarcodeState *s, int inverted, int count, int y, int x) {
    if (count < 4) count = 4;
    if (count > 13) count = 14;
    const DmPixels pixels(s, 1, 0, 0, inverted);
    bool above = false, below = false;
    for (int k = 0; k < 4; ++k) {
        if (pixels.dark(y - (count - 4) - k, x)) above = true;
        if (pixels.dark(y + (count - 4) + k, x)) below = true;
    }
    return above != below;
}

// Follows the colour change near x from row y in direction (+1 or -1) within a
// window of w pixels; gives the last x and the last row that showed the change.
void follow_edge(BarcodeState *s, DmBar *bar, int polarity, int *x, int *y, int direction, int w) {
    if (*y < 1) return;
    const LinePixels pixels(s, bar, polarity);
    const int tolerance = s->pOptions->DataMatrixFinderGapTolerance;
    const int nLines = s->nLines;
    int cx = *x, lastRow = *y, gaps = 0;
    for (int row = *y; row >= 1 && row < nLines; row += direction) {
        pixels.prefetch(cx, row + 4 * direction);
        const int ref = pixels.at(cx - w - 1, row);
        int found = -1;
        for (int px = cx - w; px <= cx + w; ++px)
            if (pixels.at(px, row) != ref) {
                found = px;
                break;
            }
        if (found >= 0) {
            cx = found;
            lastRow = row;
            gaps = 0;
        } else if (++gaps > tolerance) {
            break;
        }
    }
    *x = cx;
    *y = lastRow;
}

// The right-hand end of the dark leg that starts near corner c, walked along the
// rows in direction.
bool find_rhs(BarcodeState *s, DmBar *bar, DmPoint c, int direction, int t, DmPoint *out) {
    QV_TRACE(s, "findRHS from point %d, %d\n", c.x, c.y);
    const LinePixels pixels(s, bar, bar->inverted);
    const int limit = s->lineLength + 2;
    const int nLines = s->nLines;
    int start = -1;
    for (int x = c.x - t; x <= c.x + t; ++x)
        if (!pixels.at(x - 1, c.y) && pixels.at(x, c.y)) {
            start = x;
            break;
        }
    if (start < 0) return false;
    int end = start;
    while (end < limit && pixels.at(end, c.y)) ++end;
    int bestEnd = end, bestRow = c.y, still = 0;
    for (int row = c.y + direction; row >= 0 && row < nLines; row += direction) {
        pixels.prefetch(end, row + 4 * direction);
        int e = end - 2;
        while (e < limit && (pixels.at(e, row) || pixels.at(e + 1, row))) ++e;
        if (e < end) break;
        if (e == end) {
            if (++still > t) break;
        } else {
            still = 0;
        }
        end = e;
        if (end > bestEnd) {
            bestEnd = end;
            bestRow = row;
        }
    }
    out->x = bestEnd - 1;
    out->y = bestRow;
    QV_TRACE(s, "RHS point is %d, %d\n", out->x, out->y);
    return true;
}

// Keeps, of the right-hand ends found downwards and upwards from p, the one
// farther from p in x.
bool corner_end(BarcodeState *s, DmBar *bar, DmPoint p, int t, DmPoint *out) {
    DmPoint down, up;
    const bool hasDown = find_rhs(s, bar, p, 1, t, &down);
    const bool hasUp = find_rhs(s, bar, p, -1, t, &up);
    if (!hasDown && !hasUp) return false;
    if (hasDown && (!hasUp || iabs(down.x - p.x) >= iabs(up.x - p.x)))
        *out = down;
    else
        *out = up;
    return true;
}

void set_window(DmBar *bar) {
    const DmPoint pts[4] = {bar->a, bar->b, bar->c, bar->d};
    int minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const DmPoint &p : pts) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    bar->winX = minX - 5 < 0 ? 0 : minX - 5;
    bar->winY = minY - 5 < 0 ? 0 : minY - 5;
    bar->winW = maxX - bar->winX + 5;
    bar->winH = maxY - bar->winY + 5;
    bar->voteX = bar->winX;
    bar->voteY = bar->winY;
    for (int &v : bar->geometry.v) v = 0;
    GEOM_LEFT(bar->geometry) = bar->winX;
    GEOM_TOP(bar->geometry) = bar->winY;
    GEOM_RIGHT(bar->geometry) = maxX + 5;
    GEOM_BOTTOM(bar->geometry) = maxY + 5;
}

// Straightens the solid edges of a symbol that stands upright: the left edge is
// probed at three heights, the bottom (the top when mirrored) at three places.
void square_solid_edges(BarcodeState *s, DmBar *bar) {
    const int w = bar->winW, h = bar->winH;
    const DmPixels pixels(s, bar->scale, bar->winX, bar->winY, bar->inverted);
    int col[3] = {-1, -1, -1}, rowHit[3] = {-1, -1, -1};
    for (int q = 1; q <= 3; ++q) {
        const int y = bar->a.y + (bar->c.y - bar->a.y) * q / 4 - bar->winY;
        for (int x = 0; x < w; ++x)
            if (pixels.dark(y, x)) {
                col[q - 1] = x;
                break;
            }
        const int x = bar->c.x + (bar->b.x - bar->c.x) * q / 4 - bar->winX;
        if (!bar->mirrored) {
            for (int y2 = h - 1; y2 >= 0; --y2)
                if (pixels.dark(y2, x)) {
                    rowHit[q - 1] = y2;
                    break;
                }
        } else {
            for (int y2 = 0; y2 < h; ++y2)
                if (pixels.dark(y2, x)) {
                    rowHit[q - 1] = y2;
                    break;
                }
        }
    }
    const int i = col[0], j = col[1], k = col[2];
    const int p = rowHit[0], q = rowHit[1], r = rowHit[2];
    if (i < k && r < p) return;  // both edges lean: a skewed symbol
    const int cy = bar->c.y - bar->winY, by = bar->b.y - bar->winY;
    if (!bar->mirrored && p > cy && p > by && q > cy && q > by && r > cy && r > by) return;
    if (i >= 0 && j >= 0 && k >= 0 && iabs(i - j) <= 1 && iabs(j - k) <= 1 && iabs(i - k) <= 1) {
        bar->a.x = bar->c.x = bar->winX + (i + j + k) / 3;
        bar->d.x = bar->b.x;
    }
    if (p >= 0 && q >= 0 && r >= 0 && iabs(p - q) <= 1 && iabs(q - r) <= 1 && iabs(p - r) <= 1) {
        bar->b.y = bar->c.y = bar->winY + (p + q + r) / 3;
        bar->d.y = bar->a.y;
    }
}

int count_transitions(BarcodeState *s, DmBar *bar) {
    const int dx = bar->b.x - bar->d.x, dy = bar->b.y - bar->d.y;
    const int count = iabs(dx) > iabs(dy) ? iabs(dx) : iabs(dy);
    if (count == 0) return 0;
    const DmVoter voter(s, bar);
    int changes = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        const int v = voter.vote(bar->d.x + dx * i / count, bar->d.y + dy * i / count);
        if (v != last) ++changes;
        last = v;
    }
    return changes;
}

// Colour changes of the votes along the segment from p to q, the first dark
// vote counting as one.
int changes_between(const DmVoter &voter, DmPoint p, DmPoint q) {
    const int dx = q.x - p.x, dy = q.y - p.y;
    const int count = iabs(dx) > iabs(dy) ? iabs(dx) : iabs(dy);
    int changes = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        const int v = voter.vote(p.x + dx * i / count, p.y + dy * i / count);
        if (v != last) ++changes;
        last = v;
    }
    return changes;
}

// The step of `length` pixels from `from` towards `to`.
DmPoint step_towards(DmPoint from, DmPoint to, double length) {
    const double x = to.x - from.x, y = to.y - from.y, l = std::sqrt(x * x + y * y);
    if (l < 1) return DmPoint{0, 0};
    return DmPoint{int(std::lround(x * length / l)), int(std::lround(y * length / l))};
}

// True when the votes along from..to, moved by `inward`, are nearly all dark:
// a leg of the solid L.
bool solid_leg(const DmVoter &voter, DmPoint from, DmPoint to, DmPoint inward) {
    const int n = std::max(iabs(to.x - from.x), iabs(to.y - from.y));
    if (n < 8) return false;
    int darkVotes = 0;
    for (int i = 0; i < n; ++i)
        darkVotes += voter.vote(from.x + inward.x + (to.x - from.x) * i / n, from.y + inward.y + (to.y - from.y) * i / n);
    return 10 * darkVotes >= 8 * n;
}

// The nearest square sizes to a count of m modules, nearest first.
void nearest_squares(int m, int out[2]) {
    if (m <= 10) {
        out[0] = 10;
        out[1] = 12;
        return;
    }
    if (m >= 144) {
        out[0] = 144;
        out[1] = 132;
        return;
    }
    int i = 0;
    while (i + 1 < 24 && kSquareSizes[i + 1] <= m) ++i;
    out[0] = m - kSquareSizes[i] < kSquareSizes[i + 1] - m ? kSquareSizes[i] : kSquareSizes[i + 1];
    out[1] = out[0] == kSquareSizes[i] ? kSquareSizes[i + 1] : kSquareSizes[i];
}

bool same_candidate(const DmTried *t, const DmBar *bar, int threshold) {
    const int mine[6] = {bar->a.x, bar->a.y, bar->b.x, bar->b.y, bar->c.x, bar->c.y};
    const int theirs[6] = {t->a.x, t->a.y, t->b.x, t->b.y, t->c.x, t->c.y};
    if (t->decoded) {
        for (int k = 0; k < 6; ++k)
            if (iabs(mine[k] - theirs[k]) > 16) return false;
        return true;
    }
    for (int k = 0; k < 6; ++k)
        if (mine[k] != theirs[k]) return false;
    if (t->sizeEstimate != bar->sizeEstimate) return false;
    if (std::fabs(t->moduleSize - bar->moduleSize) > 0.5) return false;
    if ((t->moduleSize < 4.0) != (bar->moduleSize < 4.0)) return false;
    return t->threshold == threshold;
}

}  // namespace

// The tried list's index: the records in blocks, the undecoded ones hashed on
// the fields that must be equal for a match, the decoded ones (matched with a
// tolerance, and few: one per symbol read) in a list of their own.
struct DmTriedIndex {
    static constexpr int kBlock = 1024;
    struct Block {
        DmTried records[kBlock];
        Block *next;
    };
    Block *blocks;
    int used;  // records taken from the newest block
    DmTried *tail;
    DmTried **buckets;
    int nBuckets, count;
    DmTried **decoded;
    int nDecoded, decodedRoom;
};

namespace {

uint32_t tried_key(const DmPoint &a, const DmPoint &b, const DmPoint &c, int sizeEstimate, int threshold) {
    uint32_t h = 2166136261u;
    const int v[8] = {a.x, a.y, b.x, b.y, c.x, c.y, sizeEstimate, threshold};
    for (int x : v) h = (h ^ uint32_t(x)) * 16777619u;
    return h ^ (h >> 15);
}

DmTriedIndex *tried_index(BarcodeState *s) {
    if (s->pDmTried) return s->pDmTried->index;
    auto *idx = static_cast<DmTriedIndex *>(std::calloc(1, sizeof(DmTriedIndex)));
    if (idx) idx->used = DmTriedIndex::kBlock;
    return idx;
}

void free_tried_index(DmTriedIndex *idx) {
    if (!idx) return;
    for (DmTriedIndex::Block *b = idx->blocks; b;) {
        DmTriedIndex::Block *next = b->next;
        std::free(b);
        b = next;
    }
    std::free(idx->buckets);
    std::free(idx->decoded);
    std::free(idx);
}

bool already_tried(BarcodeState *s, const DmBar *bar) {
    if (!s->pDmTried) return false;
    const DmTriedIndex *idx = s->pDmTried->index;
    const int threshold = s->thresholdLevel;
    for (int k = 0; k < idx->nDecoded; ++k)
        if (same_candidate(idx->decoded[k], bar, threshold)) return true;
    if (!idx->nBuckets) return false;
    const uint32_t h = tried_key(bar->a, bar->b, bar->c, bar->sizeEstimate, threshold);
    for (const DmTried *t = idx->buckets[h & uint32_t(idx->nBuckets - 1)]; t; t = t->sameKey)
        if (!t->decoded && same_candidate(t, bar, threshold)) return true;
    return false;
}

bool grow_buckets(DmTriedIndex *idx) {
    const int n = idx->nBuckets ? 2 * idx->nBuckets : 1024;
    auto *buckets = static_cast<DmTried **>(std::calloc(size_t(n), sizeof(DmTried *)));
    if (!buckets) return false;
    for (int i = 0; i < idx->nBuckets; ++i)
        for (DmTried *t = idx->buckets[i]; t;) {
            DmTried *next = t->sameKey;
            const uint32_t h = tried_key(t->a, t->b, t->c, t->sizeEstimate, t->threshold) & uint32_t(n - 1);
            t->sameKey = buckets[h];
            buckets[h] = t;
            t = next;
        }
    std::free(idx->buckets);
    idx->buckets = buckets;
    idx->nBuckets = n;
    return true;
}

// Appends the candidate (not decoded) to the list; null when there is no room.
DmTried *add_tried(BarcodeState *s, const DmBar *bar) {
    DmTriedIndex *idx = tried_index(s);
    if (!idx) return nullptr;
    const bool fresh = !s->pDmTried;
    if (idx->count >= 2 * idx->nBuckets && !grow_buckets(idx) && !idx->nBuckets) {
        if (fresh) free_tried_index(idx);
        return nullptr;
    }
    if (idx->used == DmTriedIndex::kBlock) {
        auto *block = static_cast<DmTriedIndex::Block *>(std::malloc(sizeof(DmTriedIndex::Block)));
        if (!block) {
            if (fresh) free_tried_index(idx);
            return nullptr;
        }
        block->next = idx->blocks;
        idx->blocks = block;
        idx->used = 0;
    }
    DmTried *t = &idx->blocks->records[idx->used++];
    t->a = bar->a;
    t->b = bar->b;
    t->c = bar->c;
    t->sizeEstimate = bar->sizeEstimate;
    t->threshold = s->thresholdLevel;
    t->moduleSize = bar->moduleSize;
    t->decoded = 0;
    t->next = nullptr;
    t->index = idx;
    const uint32_t h = tried_key(t->a, t->b, t->c, t->sizeEstimate, t->threshold) & uint32_t(idx->nBuckets - 1);
    t->sameKey = idx->buckets[h];
    idx->buckets[h] = t;
    ++idx->count;
    if (idx->tail)
        idx->tail->next = t;
    else
        s->pDmTried = t;
    idx->tail = t;
    return t;
}

// A record whose candidate decoded: from now on it blocks candidates near it.
void mark_decoded(DmTried *t) {
    if (t->decoded) return;
    DmTriedIndex *idx = t->index;
    if (idx->nDecoded == idx->decodedRoom) {
        const int room = idx->decodedRoom ? 2 * idx->decodedRoom : 16;
        auto *list = static_cast<DmTried **>(std::realloc(idx->decoded, size_t(room) * sizeof(DmTried *)));
        if (!list) return;  // left undecoded: it still blocks its exact copies
        idx->decoded = list;
        idx->decodedRoom = room;
    }
    idx->decoded[idx->nDecoded++] = t;
    t->decoded = 1;
}

// One decode. 2 stands for a symbol that decoded but was not reported (a
// duplicate, or a text outside the length bounds): other offsets and sizes would
// only decode it again.
int try_decode(BarcodeState *s, DmBar *bar, int columns, int rows, int entryX, int entryRow) {
    bar->darkPercent = 100;
    bar->textLength = 0;
    bar->text[0] = 0;
    const int r = _qv_read_datamatrix(columns, s, bar, entryRow, entryX, rows, 1);
    if (r == 0 && bar->text[0]) return 2;
    return r;
}

// Steps 8 to 10 of the L finder from the corners of steps 1 to 7.
int finish_l(BarcodeState *s, DmBar *bar) {
    // Down the right end of the horizontal leg to its last row: the entry point.
    int ex = bar->b.x, ey = bar->b.y;
    follow_edge(s, bar, 1, &ex, &ey, bar->mirrored ? -1 : 1, 2);
    bar->b.y = ey;
    const DmPoint a0 = bar->a, b0 = bar->b;
    if (_dm_check_l_shape(s, bar) && _dm_try_symbol_sizes(s, bar, ex, ey) == 1) return 1;
    bar->firstOffsetOnly = 1;
    if (!bar->rectHint) return 0;
    // The legs disagree a little: try the two square readings of the L.
    const DmPoint c = bar->c;
    {
        bar->a = a0;
        const int len = iabs(c.y - a0.y);
        bar->b.x = c.x + (b0.x >= c.x ? len : -len);
        bar->b.y = c.y + (b0.y >= c.y ? iabs(c.x - a0.x) : -iabs(c.x - a0.x));
        if (_dm_check_l_shape(s, bar) && _dm_try_symbol_sizes(s, bar, ex, ey) == 1) return 1;
    }
    {
        bar->b = b0;
        const int len = iabs(c.x - b0.x);
        bar->a.y = c.y + (a0.y >= c.y ? len : -len);
        bar->a.x = c.x + (a0.x >= c.x ? iabs(c.y - b0.y) : -iabs(c.y - b0.y));
        if (_dm_check_l_shape(s, bar) && _dm_try_symbol_sizes(s, bar, ex, ey) == 1) return 1;
    }
    return 0;
}

int find_l_finder(BarcodeState *s, DmBar *bar, int x, int row) {
    const double module = bar->moduleSize;
    int w = int(module / 4 + 0.5);
    if (w < 1) w = 1;
    DmPoint U = {x, row}, L = {x, row};
    follow_edge(s, bar, bar->inverted, &U.x, &U.y, -1, w);
    follow_edge(s, bar, bar->inverted, &L.x, &L.y, 1, w);
    int t = int(module / 3 + 0.5);
    if (t < 4) t = 4;
    const int o = (L.y - U.y) / 2;

    DmPoint endL, S;
    if (!corner_end(s, bar, L, t, &endL)) endL = L;
    if (iabs(endL.y - L.y) > o) L = endL;
    const int xL = endL.x;
    if (!corner_end(s, bar, U, t, &S)) S = U;
    if (iabs(S.y - U.y) > o) U = S;
    const int xU = S.x;

    int leg;
    if (xU < xL) {
        bar->c = L;
        bar->a = U;
        bar->b = endL;
        bar->mirrored = 0;
        leg = xL - L.x;
    } else {
        bar->c = U;
        bar->a = L;
        bar->b = S;
        bar->mirrored = 1;
        leg = xU - U.x;
    }
    if (leg < int(7 * module)) return 0;
    return finish_l(s, bar);
}

}  // namespace

// ---------------------------------------------------------------- records

void _dm_init_bar(DmBar *bar) {
    bar->a = bar->b = bar->c = bar->d = DmPoint{0, 0};
    bar->dataWidth = bar->dataHeight = 0;
    bar->winX = bar->winY = 0;
    bar->winW = bar->winH = 0;
    bar->voteX = bar->voteY = 0;
    bar->mirrored = 0;
    bar->nCodewords = 0;
    bar->text[0] = 0;
    bar->textLength = 0;
    bar->ecCount = bar->columns = bar->rows = 0;
    bar->sizeIndex = -1;
    bar->scale = 1;
    bar->rectHint = 0;
    bar->legCB = bar->legCA = 0;
    GEOM_LEFT(bar->geometry) = 0;
    GEOM_TOP(bar->geometry) = 0;
    bar->offsetX = bar->offsetY = 0;
    bar->moduleSize = 1.0;
    bar->inverted = 0;
    bar->sizeEstimate = -1;
    bar->estimates[0] = bar->estimates[1] = bar->estimates[2] = -1;
    bar->regionCandidate = 0;
    bar->firstOffsetOnly = 0;
    bar->darkPercent = 100;
    bar->timerErrors = 0;
    bar->scaled = 0;
    bar->gridPassed = 0;
    bar->quad = nullptr;
}

// ---------------------------------------------------------------- pixels

void DmVoter::trace(int x, int y, int v) const { QV_TRACE(state, "Pixel Vote at %d %d = %d\n", x, y, v); }

int _dm_pixel_vote(BarcodeState *s, const DmBar *bar, int x, int y) { return DmVoter(s, bar).vote(x, y); }

namespace {

// One coordinate of the edge points: the segment runs from the outer side of the
// first pixel to the outer side of the last, and point i is the pixel that holds
// the centre of part i, p0 + floor((2i + 1) * span / 2n) with span signed. The
// quotients are carried from point to point, in integers, so they are exact.
template <typename T>
void edge_coordinate_in(T p0, T p1, int n, int unit, DmPoint *out, int DmPoint::*field) {
    const T den = 2 * T(n);
    if (p1 >= p0) {
        const T span = p1 - p0 + unit;
        // floor(span * (2i + 1) / den), stepping the numerator by 2 span.
        T q = span / den, r = span % den;
        const T stepQ = (2 * span) / den, stepR = (2 * span) % den;
        for (int i = 0; i < n; ++i) {
            out[i].*field = int(p0 + q);
            q += stepQ;
            r += stepR;
            if (r >= den) {
                q += 1;
                r -= den;
            }
        }
    } else {
        // From the far side of p0 down: p0 + unit - ceil(span * (2i + 1) / den).
        const T span = p0 - p1 + unit;
        T q = (span + den - 1) / den, r = (span + den - 1) % den;
        const T stepQ = (2 * span) / den, stepR = (2 * span) % den;
        for (int i = 0; i < n; ++i) {
            out[i].*field = int(p0 + unit - q);
            q += stepQ;
            r += stepR;
            if (r >= den) {
                q += 1;
                r -= den;
            }
        }
    }
}

// In 32 bits (cheaper divisions) whenever the coordinates leave room for it.
void edge_coordinate(int p0, int p1, int n, int unit, DmPoint *out, int DmPoint::*field) {
    const int limit = 1 << 28;
    if (p0 > -limit && p0 < limit && p1 > -limit && p1 < limit && n < 4096)
        edge_coordinate_in<int>(p0, p1, n, unit, out, field);
    else
        edge_coordinate_in<int64_t>(p0, p1, n, unit, out, field);
}

}  // namespace

void _dm_edge_points(int x0, int y0, int x1, int y1, int n, int unit, DmPoint *out) {
    if (n <= 0) return;
    edge_coordinate(x0, x1, n, unit, out, &DmPoint::x);
    edge_coordinate(y0, y1, n, unit, out, &DmPoint::y);
}

// ---------------------------------------------------------------- L check, size estimate, scale

int _dm_check_l_shape(BarcodeState *s, DmBar *bar) {
    const int64_t cbx = bar->b.x - bar->c.x, cby = bar->b.y - bar->c.y;
    const int64_t cax = bar->a.x - bar->c.x, cay = bar->a.y - bar->c.y;
    const int64_t abx = bar->b.x - bar->a.x, aby = bar->b.y - bar->a.y;
    const int64_t cb2 = cbx * cbx + cby * cby, ca2 = cax * cax + cay * cay, ab2 = abx * abx + aby * aby;
    if (cb2 < 400 || ca2 < 400 || ab2 < 400) return 0;
    const int cb = int(std::sqrt(double(cb2))), ca = int(std::sqrt(double(ca2)));
    if (cb == 0 || ca == 0) return 0;
    bar->legCB = float(cb);
    bar->legCA = float(ca);
    const int diff = iabs(cb - ca);
    bar->rectHint = diff > bar->moduleSize / 2 && diff < cb / 2.0;
    if (!bar->rectHint) {
        const double ratio = cb > ca ? double(cb) / ca : double(ca) / cb;
        if (ratio > 1.5) {
            const int support = s->pOptions->DataMatrixRectangleSupport;
            if (support == 0) return 0;
            if (ratio > (support == 1 ? 6.5 : 8.5)) return 0;
        }
    }
    const double cosine = double(cb2 + ca2 - ab2) / (2.0 * std::sqrt(double(cb2)) * std::sqrt(double(ca2)));
    const double angle = std::acos(cosine < -1 ? -1 : cosine > 1 ? 1 : cosine);
    return angle >= 0.78 && angle <= 2.36;
}

int _dm_estimate_size(BarcodeState *s, DmBar *bar) {
    bar->estimates[0] = bar->estimates[1] = bar->estimates[2] = -1;
    if (iabs(bar->a.y - bar->c.y) < 9 || iabs(bar->b.x - bar->c.x) < 9) return -1;
    int m;
    if (bar->regionCandidate)
        m = count_transitions(s, bar);
    else
        m = int(iabs(bar->b.x - bar->c.x) / bar->moduleSize + 0.5);
    if (m <= 10) {
        bar->estimates[0] = 10;
        bar->estimates[1] = 12;
    } else if (m >= 144) {
        bar->estimates[0] = 144;
        bar->estimates[1] = 132;
    } else {
        int i = 0;
        while (i + 1 < 24 && kSquareSizes[i + 1] <= m) ++i;
        const int lo = kSquareSizes[i], hi = kSquareSizes[i + 1];
        if (m - lo < hi - m) {
            bar->estimates[0] = lo;
            bar->estimates[1] = hi;
            bar->estimates[2] = i > 0 ? kSquareSizes[i - 1] : -1;
        } else {
            bar->estimates[0] = hi;
            bar->estimates[1] = lo;
            bar->estimates[2] = i + 2 < 24 ? kSquareSizes[i + 2] : -1;
        }
    }
    bar->sizeEstimate = bar->estimates[0];
    return bar->sizeEstimate;
}

void _dm_apply_scale(DmBar *bar) {
    if (bar->scaled) return;
    bar->scaled = 1;
    bar->scale = bar->moduleSize < 4 ? 2 : 1;
    DmPoint *pts[4] = {&bar->a, &bar->b, &bar->c, &bar->d};
    for (DmPoint *p : pts) {
        p->x = (p->x - bar->winX) * bar->scale;
        p->y = (p->y - bar->winY) * bar->scale;
    }
    bar->voteX = 0;
    bar->voteY = 0;
    bar->moduleSize *= bar->scale;
}

// ---------------------------------------------------------------- size trials

namespace {

template <typename Trial>
int quad_trials_at(BarcodeState *s, DmBar *work, DmPoint sa, DmPoint sb, DmPoint sc, DmPoint sd, double module,
                   Trial &trial, double *counted) {
    *counted = 0;
    DmQuad quad;
    if (!_dm_fit_quad(s, work->inverted, module, sa, sb, sc, sd, &quad)) return -1;
    int columns = 0, rows = 0;
    _dm_count_quad_modules(s, work->inverted, quad, module, &columns, &rows);
    QV_TRACE(s, "Fitted sides count %d columns, %d rows\n", columns, rows);
    if (columns < 8 || rows < 8) return -1;
    *counted = (std::hypot(double(sa.x - sc.x), double(sa.y - sc.y)) +
                std::hypot(double(sb.x - sc.x), double(sb.y - sc.y))) /
               (columns + rows);
    // The counts miss or add a module now and then: the sizes near them are
    // scored by their outer finder and clock, and the best two decoded.
    int sizes[8][2];
    int scores[8];
    int n = 0;
    auto consider = [&](int c, int r) {
        for (int k = 0; k < n; ++k)
            if (sizes[k][0] == c && sizes[k][1] == r) return;
        const int m = _dm_quad_border_mismatches(s, work->inverted, quad, c, r);
        // In hundredths of the border's modules.
        const int score = m * 100 / (2 * (c + r) - 4);
        if (n == 8 && scores[7] <= score) return;
        int at = n < 8 ? n++ : 7;
        while (at > 0 && scores[at - 1] > score) {
            scores[at] = scores[at - 1];
            sizes[at][0] = sizes[at - 1][0];
            sizes[at][1] = sizes[at - 1][1];
            --at;
        }
        scores[at] = score;
        sizes[at][0] = c;
        sizes[at][1] = r;
    };
    // One count alone may be right (text or a blurred corner spoils the other).
    // Blur and small modules merge clock modules far more often than noise
    // splits them: sizes up to twice the larger count are scored too.
    const int most = 2 * std::max(columns, rows);
    for (int k = 0; k < 24; ++k)
        if (iabs(kSquareSizes[k] - columns) <= 2 || iabs(kSquareSizes[k] - rows) <= 2 ||
            (kSquareSizes[k] > std::min(columns, rows) && kSquareSizes[k] <= most))
            consider(kSquareSizes[k], kSquareSizes[k]);
    const int support = s->pOptions->DataMatrixRectangleSupport;
    const int count = support == 0 ? 0 : support == 1 ? 7 : 15;
    // The long side of a rectangle counts worst (its far end is the smallest in
    // the picture): with counts of a rectangle's shape, every rectangle that the
    // support allows is scored.
    const bool oblong = 2 * columns > 3 * rows;
    for (int k = 0; k < count; ++k)
        if (oblong || (iabs(kRectangles[k][0] - columns) <= 2 && iabs(kRectangles[k][1] - rows) <= 2))
            consider(kRectangles[k][0], kRectangles[k][1]);
    if (n > 2) n = 2;
    for (int e = 0; e < n; ++e) {
        // A border of which a fifth is wrong is seldom a symbol of that size
        // (and its sampling and correction are the dear part of a trial).
        if (scores[e] > 18) break;
        work->quad = &quad;
        const int r = trial(sa, sb, sd, sizes[e][0], sizes[e][1], 0, 0);
        work->quad = nullptr;
        if (r >= 0) return r;
    }
    return -1;
}

// The sides fitted to a fraction of a pixel and the grid drawn through their
// projective map: the last try of an L whose finder and clock were seen.
template <typename Trial>
int quad_trials(BarcodeState *s, DmBar *work, DmPoint sa, DmPoint sb, DmPoint sc, DmPoint sd, Trial &trial) {
    double counted = 0;
    const int r = quad_trials_at(s, work, sa, sb, sc, sd, work->moduleSize, trial, &counted);
    if (r >= 0) return r;
    // A track over small modules can measure twice their size, and the clock
    // sides are then searched too deep: fitted once more at the size the clock
    // runs gave.
    if (counted > 0 && counted < 0.8 * work->moduleSize)
        return quad_trials_at(s, work, sa, sb, sc, sd, counted, trial, &counted);
    return -1;
}

// A symbol seen in perspective is no parallelogram: its fourth corner lies
// away from a + b - c. For a solid L whose trials all failed, the corner is
// looked for near there, as the point whose two clock sides, half a module
// inside the symbol, change colour most often; the counts give the size.
template <typename Restore, typename Trial>
int fourth_corner_trials(BarcodeState *s, DmBar *work, DmPoint sa, DmPoint sb, DmPoint sc, DmPoint sd, bool single,
                         Restore &restore, Trial &trial) {
    restore();
    const double module = work->moduleSize;
    if (module < 1) return -1;
    const DmVoter voter(s, work);
    const double half = module / 2;
    if (!solid_leg(voter, sc, sa, step_towards(sc, sb, half)) || !solid_leg(voter, sc, sb, step_towards(sc, sa, half)))
        return -1;
    const double legA = std::hypot(double(sa.x - sc.x), double(sa.y - sc.y));
    const double legB = std::hypot(double(sb.x - sc.x), double(sb.y - sc.y));
    const int reach = std::max(2, int(std::min(legA, legB) / 6));
    // The clock sides half a module inside: a to d moved towards c (at a) and
    // towards b (at d); b to d moved towards c and towards a.
    const DmPoint inA = step_towards(sa, sc, half), inB = step_towards(sb, sc, half);
    // Near a and b the clock sides of the parallelogram still lie on the clock
    // tracks: a third of each must alternate nearly module by module.
    {
        const DmPoint a0 = {sa.x + inA.x, sa.y + inA.y}, b0 = {sb.x + inB.x, sb.y + inB.y};
        const DmPoint a1 = {a0.x + (sd.x - sa.x) / 3, a0.y + (sd.y - sa.y) / 3};
        const DmPoint b1 = {b0.x + (sd.x - sb.x) / 3, b0.y + (sd.y - sb.y) / 3};
        const double expectA = std::hypot(double(sd.x - sa.x), double(sd.y - sa.y)) / 3 / module;
        const double expectB = std::hypot(double(sd.x - sb.x), double(sd.y - sb.y)) / 3 / module;
        // Module by module from the corner (dark there), the colours alternate.
        auto alternates = [&](DmPoint p0, DmPoint p1, double expect) {
            const int n = int(expect);
            if (n < 3) return false;
            const double ux = (p1.x - p0.x) / expect, uy = (p1.y - p0.y) / expect;
            int agree = 0;
            for (int k = 0; k < n; ++k) {
                const double t = k + 0.5;
                const int v = voter.vote(int(std::lround(p0.x + ux * t)), int(std::lround(p0.y + uy * t)));
                if (v == ((k & 1) ? 0 : 1)) ++agree;
            }
            return 10 * agree >= 7 * n;
        };
        // A clock that does not alternate there may still be straight: the sides
        // are fitted from the parallelogram's.
        if (!alternates(a0, a1, expectA) || !alternates(b0, b1, expectB))
            return quad_trials(s, work, sa, sb, sc, sd, trial);
    }
    auto score = [&](DmPoint d, int *countA, int *countB) {
        const DmPoint atDa = step_towards(d, sb, half), atDb = step_towards(d, sa, half);
        *countA = changes_between(voter, {sa.x + inA.x, sa.y + inA.y}, {d.x + atDa.x, d.y + atDa.y});
        *countB = changes_between(voter, {sb.x + inB.x, sb.y + inB.y}, {d.x + atDb.x, d.y + atDb.y});
        return *countA + *countB;
    };
    int bestScore = -1, bestA = 0, bestB = 0;
    DmPoint best = sd;
    auto consider = [&](DmPoint p) {
        int ca, cb;
        const int v = score(p, &ca, &cb);
        if (v > bestScore) {
            bestScore = v;
            best = p;
            bestA = ca;
            bestB = cb;
        }
    };
    // Coarse steps, then the single pixels around the best of them.
    const int stride = reach >= 6 ? 2 : 1;
    for (int dy = -reach; dy <= reach; dy += stride)
        for (int dx = -reach; dx <= reach; dx += stride) consider({sd.x + dx, sd.y + dy});
    if (stride > 1) {
        const DmPoint centre = best;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) consider({centre.x + dx, centre.y + dy});
    }
    QV_TRACE(s, "Fourth corner %d, %d (from %d, %d), clock changes %d and %d\n", best.x, best.y, sd.x, sd.y, bestA,
             bestB);
    // The parallelogram was tried; both sides of one square symbol count alike.
    if ((best.x != sd.x || best.y != sd.y) && iabs(bestA - bestB) <= 2 + std::max(bestA, bestB) / 8) {
        int sizes[2];
        nearest_squares(std::max(bestA, bestB), sizes);
        bool stop = false;
        for (int e = 0; e < 2 && !stop; ++e)
            for (int ox = 0; ox < 3 && !stop; ++ox)
                for (int oy = 0; oy < 3 && !stop; ++oy) {
                    static const int kOffsets[3] = {0, -1, 1};
                    const int r = trial(sa, sb, best, sizes[e], sizes[e], kOffsets[ox], kOffsets[oy]);
                    if (r >= 0) return r;
                    if (single) stop = true;
                }
    }
    return quad_trials(s, work, sa, sb, sc, best, trial);
}

}  // namespace


int _dm_try_symbol_sizes(BarcodeState *s, DmBar *bar, int entryX, int entryRow) {
    QV_TRACE(s, "datamatrix Entry point = %d, %d\n", entryX, entryRow);
    QV_TRACE(s, "a = (%d,%d), b = (%d,%d) and c = (%d,%d)\n", bar->a.x, bar->a.y, bar->b.x, bar->b.y, bar->c.x,
             bar->c.y);
    bar->d.x = bar->a.x + bar->b.x - bar->c.x;
    bar->d.y = bar->a.y + bar->b.y - bar->c.y;
    QV_TRACE(s, "Other corner = %d, %d\n", bar->d.x, bar->d.y);
    DmBar *work = bar;
    const double module0 = bar->moduleSize;
    // The window comes first: region candidates estimate their size from votes along
    // a side, and the tried list compares the estimate too.
    set_window(work);
    if (!work->regionCandidate) square_solid_edges(s, work);
    _dm_estimate_size(s, work);
    if (already_tried(s, work)) return 0;
    DmTried *record = add_tried(s, work);

    const BarcodeOptions *o = s->pOptions;
    const int level = o->DataMatrixSearchLevel;
    bool single;
    if (level < 2 || (level == 2 && work->moduleSize > 4))
        single = true;
    else if (level > 3)
        single = false;
    else
        single = work->firstOffsetOnly != 0;

    // Every trial starts from the same corners (the decoder scales them).
    const DmPoint sa = work->a, sb = work->b, sc = work->c, sd = work->d;
    auto restore = [&]() {
        work->a = sa;
        work->b = sb;
        work->c = sc;
        work->d = sd;
        work->moduleSize = module0;
        work->scale = 1;
        work->scaled = 0;
        work->voteX = work->winX;
        work->voteY = work->winY;
    };
    auto succeed = [&]() {
        if (record) mark_decoded(record);
        return 1;
    };
    // The caller may try other corners from the same record: leave it as it came.
    const int offsetX0 = work->offsetX, offsetY0 = work->offsetY;
    auto leave = [&]() {
        restore();
        work->offsetX = offsetX0;
        work->offsetY = offsetY0;
    };
    ScopeExit<decltype(leave)> restoreOnReturn(leave);

    static const int kOffsets[3] = {0, -1, 1};
    // One trial: 1 reported, 0 decoded but not reported (the trials end), -1 failed.
    auto trial = [&](const DmPoint &ta, const DmPoint &tb, const DmPoint &td, int columns, int rows, int ox,
                     int oy) {
        restore();
        work->a = ta;
        work->b = tb;
        work->d = td;
        work->offsetX = ox;
        work->offsetY = oy;
        const int r = try_decode(s, work, columns, rows, entryX, entryRow);
        if (r == 1) return succeed();
        if (r == 2) {
            succeed();
            return 0;
        }
        return -1;
    };

    // The far ends of the legs are found at convex corners, which blur and
    // thresholding erode by a pixel; a candidate whose finder and clock patterns
    // were seen but whose codewords failed is tried once more with both legs a
    // pixel longer.
    work->gridPassed = 0;
    const int variants = work->regionCandidate ? 1 : 2;
    for (int variant = 0; variant < variants; ++variant) {
        if (variant == 1 && !work->gridPassed) break;
        DmPoint ta = sa, tb = sb;
        if (variant == 1) {
            auto away = [](int from, int to) { return to > from ? 1 : to < from ? -1 : 0; };
            if (iabs(sa.y - sc.y) >= iabs(sa.x - sc.x))
                ta.y += away(sc.y, sa.y);
            else
                ta.x += away(sc.x, sa.x);
            if (iabs(sb.x - sc.x) >= iabs(sb.y - sc.y))
                tb.x += away(sc.x, sb.x);
            else
                tb.y += away(sc.y, sb.y);
        }
        const DmPoint td = {ta.x + tb.x - sc.x, ta.y + tb.y - sc.y};

        for (int e = 0; e < 3; ++e) {
            const int n = work->estimates[e];
            if (n < 0) continue;
            bool stop = false;
            for (int ox = 0; ox < 3 && !stop; ++ox)
                for (int oy = 0; oy < 3 && !stop; ++oy) {
                    QV_TRACE(s, "Test with nModules = %d and offset %d, %d\n", n, kOffsets[ox], kOffsets[oy]);
                    const int r = trial(ta, tb, td, n, n, kOffsets[ox], kOffsets[oy]);
                    if (r >= 0) return r;
                    if (level < 4 && work->darkPercent < 20) return -1;
                    if (single) stop = true;
                }
            if (single) break;
        }

        const int support = o->DataMatrixRectangleSupport;
        if (support == 0) continue;
        const int count = support == 1 ? 7 : 15;
        int tolerance = 0x7fffffff;
        for (int k = 0; k < count; ++k) {
            const int d = iabs(kRectangles[k][0] - work->sizeEstimate);
            if (d < tolerance) tolerance = d;
        }
        if (tolerance < 3) tolerance = 2;
        if (tolerance > 4 && !work->regionCandidate) continue;
        for (int k = 0; k < count; ++k) {
            if (!work->regionCandidate && iabs(kRectangles[k][0] - work->sizeEstimate) > tolerance) continue;
            const int r = trial(ta, tb, td, kRectangles[k][0], kRectangles[k][1], 0, 0);
            if (r >= 0) return r;
        }
    }
    if (!work->regionCandidate) return fourth_corner_trials(s, work, sa, sb, sc, sd, single, restore, trial);
    // A region's corners are its outermost pixels, so the side from d to b runs
    // along the outer edge of the clock track, where a turned or blurred symbol
    // shows half of every module. Counted again on lines a few pixels inside it,
    // the clock's modules give the most changes; sizes that count gives and the
    // first did not are tried as squares.
    restore();
    // Only an L that is solid dark a pixel inside both legs is worth the count.
    {
        const DmVoter voter(s, work);
        if (!solid_leg(voter, sc, sa, step_towards(sc, sb, 1)) || !solid_leg(voter, sc, sb, step_towards(sc, sa, 1)))
            return -1;
    }
    int best = 0;
    {
        const double lx = double(sc.x - sb.x), ly = double(sc.y - sb.y);
        const double len = std::sqrt(lx * lx + ly * ly);
        if (len < 1) return -1;
        for (int k = 1; k <= 6; ++k) {
            const int sx = int(std::lround(lx * k / len)), sy = int(std::lround(ly * k / len));
            work->b = {sb.x + sx, sb.y + sy};
            work->d = {sd.x + sx, sd.y + sy};
            const int m = count_transitions(s, work);
            if (m > best) best = m;
        }
        restore();
    }
    const int before[3] = {work->estimates[0], work->estimates[1], work->estimates[2]};
    int sizes[2];
    nearest_squares(best, sizes);
    for (int e = 0; e < 2; ++e) {
        const int n = sizes[e];
        if (n < 0 || n == before[0] || n == before[1] || n == before[2]) continue;
        for (int ox = 0; ox < 3; ++ox)
            for (int oy = 0; oy < 3; ++oy) {
                const int r = trial(sa, sb, sd, n, n, kOffsets[ox], kOffsets[oy]);
                if (r >= 0) return r;
                if (single) break;
            }
    }
    return -1;
}

// ---------------------------------------------------------------- entries

int _dm_read_clock_track(BarcodeState *s, int row, int x, int length, int modules, int runIndex) {
    if (modules <= 0) return 0;
    // The runs of row number r come from bitmap line nLines - r.
    const int y = s->nLines - 1 - (s->nLines - row);
    const int inverted = (runIndex & 1) ? 0 : 1;
    if (!solid_edge_probe(s, inverted, length, y, x)) return 0;
    DmBar bar;
    _dm_init_bar(&bar);
    bar.scale = 1;
    bar.inverted = inverted;
    bar.offsetX = -1;
    bar.offsetY = -1;
    // No flush of the run cache here: this reader tests pixels, never cached
    // runs, and the one reader that reads the cache empties it before it does.
    bar.moduleSize = double(length) / modules;
    return find_l_finder(s, &bar, x, y);
}

int _dm_read_region(BarcodeState *s, const int corners[8]) {
    const int lowX = corners[0], lowL = corners[1], rightX = corners[2], rightL = corners[3];
    const int highX = corners[4], highL = corners[5], leftX = corners[6], leftL = corners[7];
    if (iabs(lowX - highX) < 20 && iabs(lowL - highL) < 20) return 0;
    if (iabs(rightX - leftX) < 20 && iabs(rightL - leftL) < 20) return 0;
    const int dists[4] = {iabs(lowX - highX), iabs(lowL - highL), iabs(rightX - leftX), iabs(rightL - leftL)};
    for (int d : dists)
        if (d > 2000) return 0;
    for (int k = 0; k < 8; ++k) {
        if (corners[k] == 0) return 0;
        if ((k & 1) == 0 && corners[k] >= s->lineLength) return 0;
        if ((k & 1) == 1 && corners[k] >= s->nLines) return 0;
    }
    const DmPoint q[4] = {{highX, s->nLines - 1 - highL},
                          {lowX, s->nLines - 1 - lowL},
                          {leftX, s->nLines - 1 - leftL},
                          {rightX, s->nLines - 1 - rightL}};
    for (int h = 1; h <= 4; ++h) {
        for (int variant = 0; variant < 2; ++variant) {
            DmBar bar;
            _dm_init_bar(&bar);
            bar.a = q[(h - 1) % 4];
            bar.b = q[h % 4];
            bar.c = q[(h + 1 + variant) % 4];
            bar.inverted = 0;
            bar.moduleSize = 1.0;
            bar.regionCandidate = 1;
            bar.offsetX = -1;
            bar.offsetY = -1;
            if (!_dm_check_l_shape(s, &bar)) continue;
            if (_dm_try_symbol_sizes(s, &bar, bar.b.x, bar.b.y) == 1) return 1;
        }
    }
    return 0;
}

void _dm_free_tried_list(BarcodeState *s) {
    if (s->pDmTried) free_tried_index(s->pDmTried->index);
    s->pDmTried = nullptr;
}

// ---------------------------------------------------------------- driver hooks

int _dm_hook_clock_track(BarcodeState *s, int row, uint16_t *runs, int runCount) {
    return _qv_find_dm_clock_track(s, row, runs, runCount, _dm_read_clock_track);
}

void _dm_hook_scan_edges(BarcodeState *s, int line, uint16_t *runs, int runCount) {
    _qv_scan_dm_edges(s, line, runs, runCount, _dm_read_region);
}

void _dm_hook_read_regions(BarcodeState *s) { _qv_read_dm_edge_regions(s, _dm_read_region); }

void _dm_hook_free_tried(BarcodeState *s) { _dm_free_tried_list(s); }

void _dm_hook_release_regions(BarcodeState *s) {
    _qv_free_unread_regions(s);
    _qv_free_dm_edge_regions(s);
    _dm_free_tried_list(s);
}
