// The Codabar reader: start shape, characters by their wide elements, the stop
// with its step back, the quiet zone and the start/stop option.
#include "linear/codabar.h"

#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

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

int _codabar_wide_mask(int maxRun, int minRun, const uint16_t *r, int *secondMask) {
    *secondMask = 0;
    for (int e = 0; e < 7; ++e)
        if (r[e] < minRun || r[e] > maxRun) return -1;
    // Bars by width, widest first; a tie keeps the earlier element first.
    int bars[4] = {0, 2, 4, 6};
    for (int k = 1; k < 4; ++k)
        for (int j = k; j > 0 && r[bars[j]] > r[bars[j - 1]]; --j) {
            const int t = bars[j];
            bars[j] = bars[j - 1];
            bars[j - 1] = t;
        }
    int spaces[3] = {1, 3, 5};
    for (int k = 1; k < 3; ++k)
        for (int j = k; j > 0 && r[spaces[j]] > r[spaces[j - 1]]; --j) {
            const int t = spaces[j];
            spaces[j] = spaces[j - 1];
            spaces[j - 1] = t;
        }
    auto bit = [](int e) { return 0x100 >> e; };
    const int b0 = r[bars[0]], b1 = r[bars[1]], b2 = r[bars[2]], b3 = r[bars[3]];
    const int s0 = r[spaces[0]], s1 = r[spaces[1]], s2 = r[spaces[2]];
    if (s0 < b1) {
        *secondMask = b2 < b1 ? bit(bars[0]) | bit(bars[1]) : 0;
        return b3 == b2 ? 0 : bit(bars[0]) | bit(bars[1]) | bit(bars[2]);
    }
    *secondMask = b1 < b0 ? bit(spaces[0]) | bit(bars[0]) : 0;
    return s2 == s1 ? 0 : bit(bars[0]) | bit(spaces[0]) | bit(spaces[1]);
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
    int second = 0;
    const int mask = _codabar_wide_mask(b->maxRunWidth, b->minRunWidth, r, &second);
    if (s->pTraceFile) {
        _qv_trace_write(s, "ch = %X, alt_ch = %X\n", unsigned(mask), unsigned(second));
        _qv_trace_write(s, "Runs %d %d %d %d %d %d %d\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    }
    if (mask == -1) return -1;
    if (part == 1) return find(mask, 16, 20);
    if (part == 2) return find(mask, 20, 24);
    const int c = find(mask, 12, 16);
    return c >= 0 ? c : find(second, 0, 12);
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
        b->tablePart = 0;
        QV_TRACE(s, "Found char %c\n", c);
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
    b->chars[b->count++] = char(c);
    b->chars[b->count] = 0;
    const int stopEnd = b->runIndex + 7;  // the gap after the stop
    if (stopEnd - 1 >= b->runCount) return 0;
    int64_t end = 0;
    for (int k = 0; k < stopEnd; ++k) end += b->pRuns[k];

    if (stopEnd < b->runCount) {
        const int gap = b->pRuns[stopEnd];
        if (gap < quiet_size) return 1;
        if (o->QuietZoneSize != 1 && gap <= widest) return 0;
    }
    if (b->count <= int(o->MinLength) + 2) return 1;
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
    if (w[3] < w[0] - 1) return 0;
    int narrowerBars = 0;
    for (int e = 0; e < 7; e += 2)
        if (w[e] < w[3]) ++narrowerBars;
    if (narrowerBars < 3) return 0;
    if (w[3] < w[1] && w[5] < w[1]) return 0;
    return read_from_start(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
}
