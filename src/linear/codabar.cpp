// The Codabar reader: start shape, characters by their wide elements, the stop
// with its step back, the quiet zone and the start/stop option.
#include "linear/codabar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// Eighths of the smaller wide/narrow difference by which the closest pattern
// must beat the next: while reading, and for start and stop once the symbol
// is read.
constexpr int kLoopMargin = 2;
constexpr int kEndMargin = 4;

// AIM USS-Codabar: 1 narrow, 2 wide, bar first. The start and the stop
// entries share the four patterns of A to D.
constexpr const char *kPatterns[24] = {
    "1111122", "1111221", "1112112", "2211111", "1121121", "2111121", "1211112", "1211211",
    "1221111", "2112111", "1112211", "1122111", "2111212", "2121112", "2121211", "1121212",
    "1122121", "1212112", "1112122", "1112221", "1122121", "1212112", "1112122", "1112221",
};

constexpr uint16_t mask_of(const char *p) {
    uint16_t m = 0;
    for (int e = 0; e < 7; ++e)
        if (p[e] == '2') m = uint16_t(m | (0x100 >> e));
    return m;
}

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// Table entries [first, end) whose mask is m: the character, or -1.
int find(int m, int first, int end) {
    if (m <= 0) return -1;
    for (int k = first; k < end; ++k)
        if (kCodabarMasks[k] == m) return uc(kCodabarChars[k]);
    return -1;
}

// The table entry of a character read (data, start or stop).
int table_index(int c) {
    for (int k = 0; k < 24; ++k)
        if (uc(kCodabarChars[k]) == c) return k;
    return 0;
}

void trace_next(BarcodeState *s, const CodabarInfo *b) {
    if (!s->pTraceFile) return;
    _qv_trace_write(s, "Next runs length = %d.... ", b->runIndex);
    for (int k = b->runIndex; k < b->runIndex + 7 && k < b->runCount; ++k) _qv_trace_write(s, "%d ", b->pRuns[k]);
    _qv_trace_write(s, "\n");
}

// Moves runIndex by delta runs and xChar with it, so that xChar stays the line
// position of the run at runIndex.
void step(CodabarInfo *b, int delta) {
    if (delta > 0)
        for (int k = b->runIndex; k < b->runIndex + delta && k < b->runCount; ++k) b->xChar += b->pRuns[k];
    else
        for (int k = b->runIndex + delta; k < b->runIndex; ++k)
            if (k >= 0 && k < b->runCount) b->xChar -= b->pRuns[k];
    b->runIndex += delta;
}

}  // namespace

const char kCodabarChars[24] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', '$',
                                ':', '/', '.', '+', 'a', 'b', 'c', 'd', 't', 'n', '*', 'e'};

#define QV_M(k) mask_of(kPatterns[k])
const uint16_t kCodabarMasks[24] = {
    QV_M(0),  QV_M(1),  QV_M(2),  QV_M(3),  QV_M(4),  QV_M(5),  QV_M(6),  QV_M(7),  QV_M(8),  QV_M(9),  QV_M(10), QV_M(11),
    QV_M(12), QV_M(13), QV_M(14), QV_M(15), QV_M(16), QV_M(17), QV_M(18), QV_M(19), QV_M(20), QV_M(21), QV_M(22), QV_M(23),
};
#undef QV_M

// ---- Characters ----

int _codabar_ratio_test(BarInfo *b, int i) {
    if (i < 0 || int64_t(i) + 7 > b->runCount) return -1;
    int widest = 0, narrowest = 0x7fffffff;
    for (int k = i; k < i + 7; ++k) {
        if (b->pRuns[k] > widest) widest = b->pRuns[k];
        if (b->pRuns[k] < narrowest) narrowest = b->pRuns[k];
    }
    return narrowest != 0 && widest <= 10 * narrowest ? 0 : -1;
}

int _codabar_width_test(BarInfo *info, int i, BarcodeState *s) {
    CodabarInfo *b = static_cast<CodabarInfo *>(info);
    // A data character is followed by at least a gap and a stop.
    const int need = b->tablePart == 2 ? 7 : 15;
    if (i < 0 || int64_t(i) + need > b->runCount) return 0;
    int width = 0;
    for (int k = i; k < i + 7; ++k) width += b->pRuns[k];
    b->refCharWidth = width;
    const int allowed = int(s->pOptions->CodabarMaxVariance) * b->charWidth / 100 + 1;
    return std::abs(b->charWidth - width) > allowed ? 0 : 1;
}

namespace {

// Indexes of n widths, widest first (stable: ties keep element order).
template <int n>
inline void by_width(const uint16_t *r, const int (&elements)[n], int (&order)[n]) {
    for (int k = 0; k < n; ++k) order[k] = elements[k];
    for (int k = 1; k < n; ++k)
        for (int j = k; j > 0 && r[order[j]] > r[order[j - 1]]; --j) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
}

// The gap between the `wide` widest of n widths and the rest when it is what
// sets them apart: at least a pixel, no narrower than the spread within
// either group, the wide at least a quarter wider than the narrow; else 0.
template <int n>
inline int split_gap(const uint16_t *r, const int (&order)[n], int wide) {
    const int narrowWide = r[order[wide - 1]], widestNarrow = r[order[wide]];
    const int gap = narrowWide - widestNarrow;
    const int spread = std::max(r[order[0]] - narrowWide, widestNarrow - r[order[n - 1]]);
    return gap >= 1 && gap >= spread && 4 * gap >= widestNarrow ? gap : 0;
}

// However the threshold moves the edges, a wide element is wider than a
// narrow one of its kind by the same amount for bars and spaces: gaps more
// than three times apart are no such difference.
inline bool gaps_agree(int a, int b) { return 3 * a >= b && 3 * b >= a; }

// Learns the symbol's element widths from a character read with this mask:
// the start sets them, each character after it moves them a quarter of the
// way (the widths may drift along a symbol seen at a slant).
void learn_widths(CodabarInfo *b, const uint16_t *r, int mask, int seen) {
    int sum[4] = {0, 0, 0, 0}, n[4] = {0, 0, 0, 0};  // narrow bar, wide bar, narrow space, wide space
    for (int e = 0; e < 7; ++e) {
        const int kind = (e & 1) * 2 + ((mask & (0x100 >> e)) ? 1 : 0);
        sum[kind] += r[e];
        ++n[kind];
    }
    int *const estimate[4] = {&b->widths.narrowBar, &b->widths.wideBar, &b->widths.narrowSpace, &b->widths.wideSpace};
    for (int k = 0; k < 4; ++k) {
        if (!n[k]) continue;  // no wide space in ':', '/', '.', '+'
        const int v = 16 * sum[k] / n[k];
        *estimate[k] = seen == 0 ? v : *estimate[k] + (v - *estimate[k]) / 4;
    }
}

}  // namespace

int _codabar_wide_mask(int maxRun, int minRun, const uint16_t *r, int *secondMask) {
    *secondMask = 0;
    for (int e = 0; e < 7; ++e)
        if (r[e] < minRun || r[e] > maxRun) return -1;
    // Every Codabar character has one or three wide bars; with one, one wide
    // space (the data characters) or two (start and stop), with three none.
    // Bars and spaces are classed each on their own (a threshold that thins
    // the bars widens the spaces): ranking the widest elements of both
    // together turns ':', '/', '.' and '+' into digits when thin bars meet
    // wide narrow spaces.
    static const int kBars[4] = {0, 2, 4, 6}, kSpaces[3] = {1, 3, 5};
    int bars[4], spaces[3];
    by_width(r, kBars, bars);
    by_width(r, kSpaces, spaces);
    // One wide bar or three; as far apart from the rest either way, neither.
    int oneBar = split_gap(r, bars, 1), threeBars = split_gap(r, bars, 3);
    if (oneBar && threeBars) oneBar = threeBars = 0;
    if (oneBar) {
        int oneSpace = split_gap(r, spaces, 1), twoSpaces = split_gap(r, spaces, 2);
        if (oneSpace && twoSpaces) oneSpace = twoSpaces = 0;
        const int bar = 0x100 >> bars[0];
        if (oneSpace && gaps_agree(oneBar, oneSpace)) *secondMask = bar | (0x100 >> spaces[0]);
        if (twoSpaces && gaps_agree(oneBar, twoSpaces)) return bar | (0x100 >> spaces[0]) | (0x100 >> spaces[1]);
        return 0;
    }
    // Three wide bars: the spaces all narrow, their spread within half the
    // bars' wide/narrow difference.
    if (threeBars && 2 * (r[spaces[0]] - r[spaces[2]]) <= threeBars)
        return (0x100 >> bars[0]) | (0x100 >> bars[1]) | (0x100 >> bars[2]);
    return 0;
}

int _codabar_closest(const CodabarWidths &w, const uint16_t *r, int first, int end, int margin) {
    const int diff = std::min(w.wideBar - w.narrowBar, w.wideSpace - w.narrowSpace);
    if (diff < 16) return -1;
    const int expected[4] = {w.narrowBar, w.wideBar, w.narrowSpace, w.wideSpace};
    int best = -1, bestCost = 0x7fffffff, secondCost = 0x7fffffff;
    for (int k = first; k < end; ++k) {
        int cost = 0;
        for (int e = 0; e < 7; ++e) {
            const int kind = (e & 1) * 2 + ((kCodabarMasks[k] & (0x100 >> e)) ? 1 : 0);
            cost += std::abs(16 * r[e] - expected[kind]);
        }
        if (cost < bestCost) {
            secondCost = bestCost;
            bestCost = cost;
            best = k;
        } else if (cost < secondCost) {
            secondCost = cost;
        }
    }
    // Runs that differ from the closest pattern by more than five times the
    // wide/narrow difference are no character at all (a bar lost to the
    // threshold, the end of a line leaving the symbol).
    if (best < 0 || 8 * (secondCost - bestCost) < margin * diff || bestCost > 5 * diff) return -1;
    return best;
}

int _codabar_read_char(BarcodeState *s, BarInfo *info, int i) {
    CodabarInfo *b = static_cast<CodabarInfo *>(info);
    if (i < 0 || int64_t(i) + 7 > b->runCount) return -1;
    // A resync trial whose window begins with the symbol reads a start there.
    const int part = b->bFirstChar ? 1 : b->tablePart;
    // The gap before a character after the start is no wider than any run a
    // character may hold: a wider one is the quiet zone after the symbol, and
    // what lies beyond it (text, another symbol) is no character of it. The
    // first bar of a row has no gap before it.
    if (part != 1 && i >= 2 && b->pRuns[i - 1] > b->maxRunWidth) return -1;
    if (_codabar_ratio_test(b, i) != 0 || !_codabar_width_test(b, i, s)) return -1;
    const uint16_t *r = b->pRuns + i;
    if (part == 1) {
        // The start, before anything of the symbol is known: by its own
        // elements.
        int second = 0;
        const int mask = _codabar_wide_mask(b->maxRunWidth, b->minRunWidth, r, &second);
        if (s->pTraceFile) {
            _qv_trace_write(s, "ch = %X, alt_ch = %X\n", unsigned(mask), unsigned(second));
            _qv_trace_write(s, "Runs %d %d %d %d %d %d %d\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
        }
        return mask == -1 ? -1 : find(mask, 16, 20);
    }
    for (int e = 0; e < 7; ++e)
        if (r[e] < b->minRunWidth || r[e] > b->maxRunWidth) return -1;
    // Data and stop by the widths the symbol has shown so far.
    const int k = part == 2 ? _codabar_closest(b->widths, r, 20, 24, kLoopMargin)
                            : _codabar_closest(b->widths, r, 0, 16, kLoopMargin);
    if (s->pTraceFile) {
        _qv_trace_write(s, "ch = %c\n", k >= 0 ? kCodabarChars[k] : '?');
        _qv_trace_write(s, "Runs %d %d %d %d %d %d %d\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    }
    return k < 0 ? -1 : uc(kCodabarChars[k]);
}

void _codabar_show_start_stop(BarcodeState *s, char *text) {
    const size_t n = std::strlen(text);
    if (n < 2) return;
    switch (s->pOptions->ShowCodabarStartStop) {
    case 0:
        std::memmove(text, text + 1, n - 2);
        text[n - 2] = 0;
        break;
    case 2:
        if (text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
        if (text[n - 1] >= 'a' && text[n - 1] <= 'z') text[n - 1] = char(text[n - 1] - 'a' + 'A');
        break;
    case 3: {
        if (text[0] >= 'a' && text[0] <= 'd') text[0] = char(text[0] - 'a' + 'A');
        const char *stops = "tn*e";
        const char *at = std::strchr(stops, text[n - 1]);
        if (at && *at) text[n - 1] = char('A' + (at - stops));
        break;
    }
    default:
        break;
    }
}

// ---- The reader ----

namespace {

// The table entry in [first, end) whose pattern lies closest to the seven
// runs by the distances between like edges (a bar and the space after it, a
// space and the bar after it): the threshold moves both edges of such a pair
// alike, so these sums hold the modules whatever the ink. The module is the
// character's own width over the pattern's modules, wide elements counted at
// the symbol's wide/narrow ratio.
int edge_closest(const CodabarWidths &w, const uint16_t *r, int first, int end, int margin) {
    const int narrow = w.narrowBar + w.narrowSpace, wide = w.wideBar + w.wideSpace;
    if (narrow <= 0 || wide <= narrow) return -1;
    int total = 0;
    for (int e = 0; e < 7; ++e) total += r[e];
    int best = -1;
    int64_t bestCost = INT64_MAX, secondCost = INT64_MAX;
    for (int k = first; k < end; ++k) {
        // Element widths of the pattern in units of narrow / 16: 16 narrow, 16 x ratio wide.
        int unit[7], modules = 0;
        for (int e = 0; e < 7; ++e) {
            unit[e] = (kCodabarMasks[k] & (0x100 >> e)) ? 16 * wide / narrow : 16;
            modules += unit[e];
        }
        // |measured pair x modules - expected pair x total|, both scaled by modules.
        int64_t cost = 0;
        for (int e = 0; e < 6; ++e)
            cost += std::llabs(int64_t(r[e] + r[e + 1]) * modules - int64_t(unit[e] + unit[e + 1]) * total);
        cost = cost * 16 / modules;  // in 1/16 pixel
        if (cost < bestCost) {
            secondCost = bestCost;
            bestCost = cost;
            best = k;
        } else if (cost < secondCost) {
            secondCost = cost;
        }
    }
    const int diff = std::min(w.wideBar - w.narrowBar, w.wideSpace - w.narrowSpace);
    if (best < 0 || 8 * (secondCost - bestCost) < int64_t(margin) * diff) return -1;
    return best;
}

// Every character read again against the mean widths of the whole symbol,
// among all the patterns (a data character's pattern is no stop even where a
// stop is wanted): each must come out as read, by both the widths of its
// elements and the distances between its like edges. The characters were read
// against the widths learnt from those before them, the start against none;
// start and stop, which end a value wherever they are read, must also stand
// clearly apart from every other pattern.
bool read_again(const CodabarInfo *b) {
    int sum[4] = {0, 0, 0, 0}, n[4] = {0, 0, 0, 0};
    for (int c = 0; c < b->count; ++c) {
        const int mask = kCodabarMasks[table_index(uc(b->chars[c]))];
        for (int e = 0; e < 7; ++e) {
            const int kind = (e & 1) * 2 + ((mask & (0x100 >> e)) ? 1 : 0);
            sum[kind] += b->charRuns[c][e];
            ++n[kind];
        }
    }
    if (!n[0] || !n[1] || !n[2] || !n[3]) return false;
    const CodabarWidths w = {16 * sum[0] / n[0], 16 * sum[1] / n[1], 16 * sum[2] / n[2], 16 * sum[3] / n[3]};
    for (int c = 0; c < b->count; ++c) {
        const bool end = c == 0 || c == b->count - 1;
        // The start and stop entries share their patterns: the stop is looked
        // up among the start's.
        const int want = table_index(uc(b->chars[c])) - (c > 0 && end ? 4 : 0);
        if (_codabar_closest(w, b->charRuns[c], 0, 20, end ? kEndMargin : 0) != want) return false;
        if (edge_closest(w, b->charRuns[c], 0, 20, 0) != want) return false;
    }
    return true;
}

// The reading from a start index whose start shape passed; its record is large
// and most start indexes never get here.
__attribute__((noinline)) int read_from_start(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index,
                                              unsigned runCount, int quiet_size, int symbolRuns) {
    const BarcodeOptions *o = s->pOptions;
    const int widest = s->runStartStats[0][6];
    CodabarInfo info;  // filled field by field: it is large and runs at every start index
    CodabarInfo *b = &info;
    _qv_init_barinfo(s, b);
    b->xStart = b->xChar = x;
    b->iRow = b->firstRow = row;
    b->startRunIndex = b->runIndex = b->resumeRunIndex = int(index);
    b->runCount = int(runCount);
    b->pRuns = runs;
    b->quietSize = quiet_size;
    b->symbolRuns = symbolRuns;
    b->runsPerChar = 7;
    b->runsPerStep = 8;
    b->pReadChar = _codabar_read_char;
    if (b->resyncChars < 3) b->resyncChars = 3;
    b->currentChar = 0;
    b->bFirstChar = 0;
    b->bNeedsResync = 0;
    b->savedRunCount = 0;
    b->chars[0] = 0;

    b->maxRunWidth = uint16_t(2 * widest > 0xFFFF ? 0xFFFF : 2 * widest);
    b->minRunWidth = uint16_t(widest / 5 < 5 ? 1 : widest / 5);
    QV_TRACE(s, "Min = %d, Max = %d\n", b->minRunWidth, b->maxRunWidth);
    b->refCharWidth = s->runStartStats[2][6];
    b->avgCharWidth = float(b->refCharWidth);
    b->charWidth = b->refCharWidth;
    QV_TRACE(s, "Check for barcode\n");
    trace_next(s, b);
    OwnedRunsGuard guard{b};

    b->tablePart = 1;
    while (b->runIndex <= b->runCount - 7 && b->count < QV_CODABAR_MAX_CHARS - 1) {
        b->charWidth = b->refCharWidth;
        b->resumeRunIndex = b->runIndex;
        int c = _codabar_read_char(s, b, b->runIndex);
        if (c < 0) {
            if (b->count <= 3) break;
            if (!_qv_resync(s, b)) break;
            c = uc(b->currentChar);
        }
        // The widths of what was read teach the next character's classes.
        const uint16_t *r = b->pRuns + b->runIndex;
        if (b->tablePart == 1) {
            int second = 0;
            const int mask = _codabar_wide_mask(b->maxRunWidth, b->minRunWidth, r, &second);
            learn_widths(b, r, mask, 0);
        } else {
            learn_widths(b, r, kCodabarMasks[table_index(c)], b->count);
        }
        b->tablePart = 0;
        QV_TRACE(s, "Found char %c\n", c);
        std::memcpy(b->charRuns[b->count], r, sizeof b->charRuns[0]);
        b->charX[b->count % b->resyncChars] = b->xChar;
        b->chars[b->count++] = char(c);
        step(b, 8);
        trace_next(s, b);
    }
    QV_TRACE(s, "Count is %d\n", b->count);
    if (b->count == 0) return 0;

    b->tablePart = 2;
    b->resumeRunIndex = b->runIndex;
    int c = _codabar_read_char(s, b, b->runIndex);
    if (c < 0) {
        // The last character read may be the stop, taken for data.
        step(b, -8);
        b->resumeRunIndex = b->runIndex;
        --b->count;
        c = _codabar_read_char(s, b, b->runIndex);
        if (c < 0) {
            if (!_qv_resync(s, b)) return 1;
            c = uc(b->currentChar);
        }
    }
    QV_TRACE(s, "Found char %c\n", c);
    std::memcpy(b->charRuns[b->count], b->pRuns + b->runIndex, sizeof b->charRuns[0]);
    b->chars[b->count++] = char(c);
    b->chars[b->count] = 0;
    const int stopEnd = b->runIndex + 7;  // the gap after the stop
    if (stopEnd - 1 >= b->runCount) return 0;
    int64_t end = 0;
    for (int k = 0; k < stopEnd; ++k) end += b->pRuns[k];

    // The stop is followed by its quiet zone. The driver hands the readers no
    // white run at the end of a line, so there the white is what is left of
    // the line: nothing when the symbol runs off the page, where a stop read
    // from characters at the edge would end a shorter value.
    const int64_t gap = stopEnd < b->runCount ? int64_t(b->pRuns[stopEnd]) : int64_t(s->lineLength) - end;
    if (gap < quiet_size) return 1;
    if (o->QuietZoneSize != 1 && gap <= widest) return 0;
    if (b->count <= int(o->MinLength) + 2) return 1;
    if (!read_again(b)) return 1;
    _codabar_show_start_stop(s, b->chars);
    _qv_add_bar_code(s, b->chars, "CODABAR", b->firstRow, b->iRow, x, int(end), b->reportFlags);
    return 1;
}

}  // namespace

int _qv_read_codabar(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int symbolRuns) {
    if (runCount > 0x7fffffffu || uint64_t(index) + 7 > runCount || symbolRuns <= 22) return 0;
    QV_TRACE(s, "Start of Codabar\n");
    const int widest = s->runStartStats[0][6];
    const int narrowest = s->runStartStats[1][6];
    if (10 * narrowest < widest) return 0;
    const uint16_t *w = runs + index;
    // At the start of a line the driver offers the first bar whatever lies
    // before it; a symbol cut by the page's edge has no quiet zone there.
    if (index == 1 && runs[0] < quiet_size) return 0;
    if (w[3] < w[0] - 1) return 0;
    int narrowerBars = 0;
    for (int e = 0; e < 7; e += 2)
        if (w[e] < w[3]) ++narrowerBars;
    if (narrowerBars < 3) return 0;
    if (w[3] < w[1] && w[5] < w[1]) return 0;
    return read_from_start(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
}
