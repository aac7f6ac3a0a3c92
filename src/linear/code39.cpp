// The Code 39 reader: start test, character reading with span estimation,
// alternative match and error correction, the final quiet-zone test, the
// modulo-43 check and the Full ASCII conversion.
#include "linear/code39.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"

// ---- Pattern table ----
//
// The ISO/IEC 16388 character set: 1 narrow, 2 wide, element order bar, space,
// bar, ..., bar. Kept in the order the reader's tables use.
namespace {

struct Code39Pattern {
    char ch;
    const char *elements;
};

constexpr Code39Pattern kPatterns[44] = {
    {'*', "121121211"}, {' ', "122111211"}, {'0', "111221211"}, {'1', "211211112"}, {'2', "112211112"},
    {'3', "212211111"}, {'4', "111221112"}, {'5', "211221111"}, {'6', "112221111"}, {'7', "111211212"},
    {'8', "211211211"}, {'9', "112211211"}, {'A', "211112112"}, {'B', "112112112"}, {'C', "212112111"},
    {'D', "111122112"}, {'E', "211122111"}, {'F', "112122111"}, {'G', "111112212"}, {'H', "211112211"},
    {'I', "112112211"}, {'J', "111122211"}, {'K', "211111122"}, {'L', "112111122"}, {'M', "212111121"},
    {'N', "111121122"}, {'O', "211121121"}, {'P', "112121121"}, {'Q', "111111222"}, {'R', "211111221"},
    {'S', "112111221"}, {'T', "111121221"}, {'U', "221111112"}, {'V', "122111112"}, {'W', "222111111"},
    {'X', "121121112"}, {'Y', "221121111"}, {'Z', "122121111"}, {'-', "121111212"}, {'.', "221111211"},
    {'$', "121212111"}, {'/', "121211121"}, {'+', "121112121"}, {'%', "111212121"},
};

constexpr uint16_t mask_of(const char *elements) {
    uint16_t mask = 0;
    for (int e = 0; e < 9; ++e)
        if (elements[e] == '2') mask = uint16_t(mask | (1u << (8 - e)));
    return mask;
}

// Alternative-match templates: cumulative element end edges on a 138-unit
// character (narrow 10, wide 26).
struct Templates {
    int edge[44][9];
    constexpr Templates() : edge() {
        for (int t = 0; t < 44; ++t) {
            int sum = 0;
            for (int e = 0; e < 9; ++e) {
                sum += kPatterns[t].elements[e] == '2' ? 26 : 10;
                edge[t][e] = sum;
            }
        }
    }
};
constexpr Templates kTemplates;

struct MaskIndex {
    char ch[512];
    constexpr MaskIndex() : ch() {
        for (int t = 0; t < 44; ++t) ch[mask_of(kPatterns[t].elements)] = kPatterns[t].ch;
    }
};
constexpr MaskIndex kMaskIndex;

// Values of the modulo-43 check, in value order.
constexpr char kCheckChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// Step 1 of the alignment: no bar wider than a character pitch, no space wider
// than half of one, the nine together no wider than two pitches. Also used on
// the merged elements of error correction.
bool widths_fit(const uint16_t *r, float avg) {
    int sum = 0;
    for (int e = 0; e < 9; ++e) {
        const float w = float(r[e]);
        if ((e & 1) ? w > avg * 0.5f : w > avg) return false;
        sum += r[e];
    }
    return float(sum) <= 2.0f * avg;
}

// The '*' shape: bars 4 and 6 at least as wide as bars 0, 2 and 8, space 1 at
// least as wide as spaces 3, 5 and 7.
bool star_shape(const uint16_t *r) {
    const int narrowBars[3] = {r[0], r[2], r[8]};
    for (int w : narrowBars)
        if (r[4] < w || r[6] < w) return false;
    return r[1] >= r[3] && r[1] >= r[5] && r[1] >= r[7];
}

// Element indexes (first, first + 2, ...) ordered by width, widest first, ties
// to the earlier element.
template <int N>
void order_by_width(const uint16_t *r, int first, int *order) {
    for (int k = 0; k < N; ++k) order[k] = first + 2 * k;
    for (int k = 1; k < N; ++k) {
        const int v = order[k];
        int j = k;
        while (j > 0 && r[order[j - 1]] < r[v]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = v;
    }
}

int shift_value(char shift, unsigned char c) {
    switch (shift) {
    case '$':
        if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
        return -1;
    case '+':
        if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
        return -1;
    case '/':
        if (c >= 'A' && c <= 'O') return c - 'A' + '!';
        if (c == 'Z') return ':';
        return -1;
    case '%': {
        static const unsigned char kPercent[26] = {27,  28,  29,  30,  31,  ';', '<', '=', '>',  '?', '[', '\\', ']',
                                                   '^', '_', '{', '|', '}', '~', 127, 127, '@',  '`', 127, 127,  127};
        if (c >= 'A' && c <= 'Z') return kPercent[c - 'A'];
        return -1;
    }
    default:
        return -1;
    }
}

}  // namespace

const char kCode39Chars[44] = {'*', ' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C',
                               'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R',
                               'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '-', '.', '$', '/', '+', '%'};

#define QV_M(k) mask_of(kPatterns[k].elements)
const uint16_t kCode39Masks[44] = {
    QV_M(0),  QV_M(1),  QV_M(2),  QV_M(3),  QV_M(4),  QV_M(5),  QV_M(6),  QV_M(7),  QV_M(8),  QV_M(9),  QV_M(10),
    QV_M(11), QV_M(12), QV_M(13), QV_M(14), QV_M(15), QV_M(16), QV_M(17), QV_M(18), QV_M(19), QV_M(20), QV_M(21),
    QV_M(22), QV_M(23), QV_M(24), QV_M(25), QV_M(26), QV_M(27), QV_M(28), QV_M(29), QV_M(30), QV_M(31), QV_M(32),
    QV_M(33), QV_M(34), QV_M(35), QV_M(36), QV_M(37), QV_M(38), QV_M(39), QV_M(40), QV_M(41), QV_M(42), QV_M(43),
};
#undef QV_M

int _code39_char_of_mask(int mask) {
    if (mask < 0 || mask >= 512) return 0;
    return uc(kMaskIndex.ch[mask]);
}

// ---- Wide elements ----

int _code39_two_wide_bars_test(const uint16_t *r, const int *barOrder, const int *spaceOrder) {
    const int B0 = r[barOrder[0]], B1 = r[barOrder[1]], B2 = r[barOrder[2]], B3 = r[barOrder[3]];
    const int S0 = r[spaceOrder[0]], S1 = r[spaceOrder[1]], S2 = r[spaceOrder[2]];
    return B1 != B2 && S0 != S1 && 2 * B1 >= B0 && 5 * S0 >= 2 * B0 && 5 * B1 >= 2 * S0 && B0 >= S2 &&
           B1 - B2 >= B2 - B3 - 1;
}

int _qv_mask_barInfo(BarcodeState *s, const uint16_t *r) {
    if (s->pTraceFile) {
        _qv_trace_write(s, "\n_qv_mask_barInfo: ");
        for (int e = 0; e < 9; ++e) _qv_trace_write(s, "%d ", r[e]);
        _qv_trace_write(s, "\n");
    }
    int bars[5], spaces[4];
    order_by_width<5>(r, 0, bars);
    order_by_width<4>(r, 1, spaces);
    int wide[3];
    int reference;
    if (_code39_two_wide_bars_test(r, bars, spaces)) {
        wide[0] = bars[0];
        wide[1] = bars[1];
        wide[2] = spaces[0];
        reference = r[spaces[0]];
    } else if (r[spaces[2]] != r[spaces[3]] && r[spaces[2]] >= r[bars[0]] && 2 * r[spaces[2]] >= r[spaces[0]]) {
        wide[0] = spaces[0];
        wide[1] = spaces[1];
        wide[2] = spaces[2];
        reference = r[spaces[2]];
    } else {
        return -1;
    }
    int mask = 0;
    for (int w : wide) mask |= 1 << (8 - w);
    const int p = s->pOptions->Code39MaxRatioPcnt;
    if (p != 0) {
        int widestNarrow = 0;
        for (int e = 0; e < 9; ++e)
            if (!(mask & (1 << (8 - e))) && r[e] > widestNarrow) widestNarrow = r[e];
        if (100 * int64_t(widestNarrow) > int64_t(p) * reference) return -1;
    }
    return mask;
}

int _code39_wide_narrow_ratio_test(const uint16_t *widths) {
    uint16_t sorted[9];
    std::memcpy(sorted, widths, sizeof sorted);
    for (int k = 1; k < 9; ++k)
        for (int j = k; j > 0 && sorted[j - 1] < sorted[j]; --j) {
            const uint16_t t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
    return sorted[2] >= int(1.8 * sorted[3] + 0.5) ? 1 : 0;
}

// ---- Alternative match ----

int _code39_alt_match(BarcodeState *s, const uint16_t *runs, int runCount) {
    if (runCount == 9 || runCount <= 0) return 0;
    int64_t total = 0;
    for (int r = 0; r < runCount; ++r) total += runs[r];
    if (total == 0) return 0;
    int votes[44] = {};
    int64_t a = 0;
    for (int r = 0; r < runCount; ++r) {
        const int w = runs[r];
        for (int p = 0; p < w; ++p) {
            // The pixel's centre on the 138-unit scale of the templates.
            const int u = int(((a + p) * 138 + 69) / total);
            for (int t = 0; t < 44; ++t) {
                const int *edge = kTemplates.edge[t];
                int e = 0;
                while (e < 8 && edge[e] <= u) ++e;
                if ((e & 1) == (r & 1))
                    ++votes[t];
                else if (!(u == edge[e] - 1 || (e > 0 && u == edge[e - 1] + 1)))
                    --votes[t];
            }
        }
        a += w;
    }
    int best = 0;
    for (int t = 1; t < 44; ++t)
        if (votes[t] > votes[best]) best = t;
    if (votes[best] <= 36) return 0;
    for (int t = 0; t < 44; ++t)
        if (t != best && votes[t] == votes[best]) return 0;
    QV_TRACE(s, "Alt match returning %c for length %d\n", kPatterns[best].ch, runCount);
    return uc(kPatterns[best].ch);
}

// ---- Pitch, alignment and characters ----

int _code39_pitch_test(int start, const uint16_t *runs, BarcodeState *s, Code39Info *b, int c, int runCount) {
    if (c <= 0) return 0;
    const int64_t end = int64_t(start) + 10 * int64_t(c);
    if (end >= runCount) return 0;
    int64_t width = 0;
    for (int64_t k = start; k < end; ++k) width += runs[k];
    int g = 10;
    const int64_t remaining = int64_t(b->symbolRuns) - 10 * int64_t(c);
    if (remaining >= 0 && remaining <= 10) {
        // The next character is the last: compare bars and spaces only.
        g = 9;
        for (int64_t k = int64_t(start) + 9; k < end; k += 10) width -= runs[k];
    }
    if (end + g > runCount) return 0;
    const int64_t average = width / c;
    int64_t next = 0;
    for (int64_t k = end; k < end + g; ++k) next += runs[k];
    const int64_t h = next - average;
    if ((h < 0 ? -h : h) > average * s->pOptions->Code39PitchVariation / 100) return -1;
    return 0;
}

int _code39_char_alignment(Code39Info *b, BarcodeState *s, int i) {
    QV_TRACE(s, "barInfo->avgCharWidth = %f\n", double(b->avgCharWidth));
    // Nine runs that the line does not hold are not a character (the buffer
    // past runCount holds whatever an earlier line left there).
    if (i < 1 || int64_t(i) + 9 > b->runCount) return -1;
    const uint16_t *r = b->pRuns + i;
    if (!widths_fit(r, b->avgCharWidth)) return -1;
    // Grey lines are thresholded at several levels and are not realigned; nor is
    // a line without a page behind it.
    const QVBitmap *page = s->pScanBitmap;
    if (!page || page->bmBitsPixel > 1 || b->count == 0) return 0;
    if ((b->symbolRuns + 1) % 10 == 0 && _code39_pitch_test(b->startRunIndex, b->pRuns, s, b, b->count, b->runCount) == 0)
        return 0;
    b->currentChar = char(QV_UNKNOWN_CHAR_VALUE);
    if (int64_t(i) + 14 > b->runCount) return 0;
    // Which odd span, with the gap before it, best fills one character pitch.
    const uint16_t *from = b->pRuns + i - 1;
    float sum = 0.0f;
    float d[15];
    for (int m = 1; m <= 14; ++m) {
        sum += float(from[m - 1]);
        d[m] = sum - b->avgCharWidth;
    }
    int k = 1;
    for (int span = 3; span <= 13; span += 2)
        if (std::fabs(d[span + 1]) < std::fabs(d[k + 1])) k = span;
    if (s->pOptions->ErrorCorrection && k == 11 && std::fabs(d[12]) < 2.0f)
        b->currentChar = char(QV_CODE39_REPAIR_CHAR_VALUE);
    return 9 - k;
}

int _code39_read_char(BarcodeState *s, BarInfo *info, int i) {
    Code39Info *b = static_cast<Code39Info *>(info);
    b->adjustment = _code39_char_alignment(b, s, i);
    const int adj = b->adjustment;
    if (adj == -1) {
        b->bNeedsResync = 1;
        return -1;
    }
    if (adj == -2 || adj == -4) {
        // Split by noise: trusted only where the widened character reaches the
        // symbol's end, where no following character can take the extra runs.
        const int span = 9 - adj;
        if (int64_t(i) + span <= b->runCount && (i - b->startRunIndex) + span >= b->symbolRuns) {
            const int m = _code39_alt_match(s, b->pRuns + i, span);
            return m ? m : -1;
        }
        return -1;
    }
    if (adj == 0) {
        const int mask = _qv_mask_barInfo(s, b->pRuns + i);
        QV_TRACE(s, "_qv_mask_barInfo returns %X\n", unsigned(mask));
        const int c = _code39_char_of_mask(mask);
        return c ? c : -1;
    }
    return -1;
}

int _code39_error_correct(BarcodeState *s, int a, Code39Info *b) {
    QV_TRACE(s, "Error correct\n");
    if (b->runCount == 0 || a < 0 || int64_t(a) + 12 >= b->runCount) return QV_UNKNOWN_CHAR_VALUE;
    const uint16_t *r = b->pRuns + a;
    int p = 1;
    for (int q = 2; q <= 11; ++q)
        if (r[q] < r[p]) p = q;
    int same = 0;
    for (int q = 1; q <= 11; ++q)
        if (r[q] == r[p]) ++same;
    if (same > 1 || p == 1 || p == 11) return QV_UNKNOWN_CHAR_VALUE;
    // The speck and its two neighbours are one element.
    uint16_t ten[10];
    int n = 0;
    ten[n++] = r[0];
    for (int q = 1; q <= 11; ++q) {
        if (q == p - 1) {
            const int merged = r[q] + r[q + 1] + r[q + 2];
            ten[n++] = uint16_t(merged > 0xFFFF ? 0xFFFF : merged);
            q += 2;
        } else {
            ten[n++] = r[q];
        }
    }
    const uint16_t *nine = ten + 1;
    if (!_code39_wide_narrow_ratio_test(nine)) return QV_UNKNOWN_CHAR_VALUE;
    if (!widths_fit(nine, b->avgCharWidth)) return QV_UNKNOWN_CHAR_VALUE;
    const int c = _code39_char_of_mask(_qv_mask_barInfo(s, nine));
    return c ? c : QV_UNKNOWN_CHAR_VALUE;
}

// ---- Start test ----

namespace {

// The start test's verdict on the runs at r: the '*' shape (a start that only
// fits two runs further on flags a retest), the dispatcher's ratio over the
// first nine runs and, with start and stop needed, the elements' agreement.
// It reads only the runs and the dispatcher's statistics, so the entry can ask
// it before it sets up its record.
bool start_passes(BarcodeState *s, const uint16_t *r) {
    const BarcodeOptions *o = s->pOptions;
    if (o->Code39NeedStartStop && !star_shape(r)) {
        if (!s->runningRetest && star_shape(r + 2)) s->retestFlags |= QV_BIT_CODE39;
        return false;
    }
    QV_TRACE(s, "Basic tests passed\n");
    const int widest = s->runStartStats[0][8];
    const int narrowest = s->runStartStats[1][8];
    if (narrowest == 0 || widest / narrowest > 12) return false;
    if (o->Code39NeedStartStop) {
        float t = float(s->runStartStats[2][8]) / 24.0f;
        if (t < 4.0f) t = 4.0f;
        auto near = [&](int e1, int e2, float tol) { return std::fabs(float(r[e1]) - float(r[e2])) <= tol; };
        if (!near(0, 2, t) || !near(0, 8, t) || !near(2, 8, t) || !near(3, 5, t) || !near(3, 7, t) || !near(5, 7, t) ||
            !near(4, 6, t) || !near(1, 4, 2 * t) || !near(1, 6, 2 * t))
            return false;
    }
    return true;
}

}  // namespace

int _code39_start_test(Code39Info *b, BarcodeState *s) {
    QV_TRACE(s, "Code 39 Start Test Pattern\n");
    const uint16_t *r = b->pRuns + b->runIndex;
    // The retest flag is the one thing the test writes that its verdict does
    // not say: it goes in before the verdict, as the tests always ran.
    if (s->runningRetest && (!s->pOptions->Code39NeedStartStop || star_shape(r))) b->reportFlags |= QV_FLAG_RETEST;
    if (!start_passes(s, r)) return 0;
    b->avgCharWidth = float(s->runStartStats[2][9]);
    b->resumeRunIndex = b->runIndex;
    return 1;
}

// ---- Reporting ----

int _code39_char_value(int c) {
    if (c <= 0 || c > 255) return -1;
    const char *at = std::strchr(kCheckChars, c);
    return at ? int(at - kCheckChars) : -1;
}

int _code39_check_mod43(const char *text) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n == 0) return 0;
    int sum = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const int v = _code39_char_value(uc(text[k]));
        if (v > 0) sum += v;
    }
    return kCheckChars[sum % 43] == text[n - 1] ? 1 : 0;
}

int _code39_add_barcode(BarcodeState *s, const char *text, int firstRow, int lastRow, int start, int end, int flags) {
    const BarcodeOptions *o = s->pOptions;
    char value[1024];
    _qv_copy_text(value, sizeof value, text);
    if (o->Code39Checksum) {
        if (!_code39_check_mod43(value)) return -1;
        if (!o->ShowCheckDigit) value[std::strlen(value) - 1] = 0;
    }
    const char *type = o->ExtendedCode39 ? "CODE39 EXTENDED" : "CODE39";
    if (s->retestFlags) flags |= QV_FLAG_RETEST;
    return _qv_add_bar_code(s, value, type, firstRow, lastRow, start, end, flags);
}

// ---- Full ASCII ----

int _code39_extended_to_ascii(const char *text, char *out, int limit) {
    if (!text || !out || limit <= 0) return 0;
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (n >= limit) return 0;
        const unsigned char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '.') {
            out[n++] = char(c);
        } else if (c == '$' || c == '%' || c == '/' || c == '+') {
            if (p[1] == 0) break;  // a shift with nothing after it is dropped
            const int v = shift_value(char(c), p[1]);
            if (v < 0) return 0;
            out[n++] = char(v);
            ++p;
        } else {
            return 0;
        }
    }
    if (n >= limit) return 0;
    out[n] = 0;
    return n;
}

int _code39_convert_extended_in_place(char *text) {
    if (!text) return 0;
    char buffer[512];
    // A text of the same length holds no shift pair: it does not convert. A
    // text longer than the work buffer converts when its result fits it.
    size_t length = std::strlen(text);
    if (length > sizeof buffer) length = sizeof buffer;
    const int n = _code39_extended_to_ascii(text, buffer, int(length));
    if (n <= 0) return 0;
    std::memcpy(text, buffer, size_t(n) + 1);
    return 1;
}

// ---- The reader ----

int _qv_read_code39(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int symbolRuns) {
    const BarcodeOptions *o = s->pOptions;
    const bool needStartStop = o->Code39NeedStartStop != 0;
    // Without start and stop characters a reversed line would read the same
    // symbol backwards as another value.
    if (!needStartStop && s->bReversedRuns && s->bForwardPass && s->bBackwardPass) return 0;
    if (uint64_t(index) + 19 > runCount || symbolRuns < 19 || runCount > 0x7fffffffu) return 0;
    // A start index the start test refuses reads nothing: without a trace file
    // (whose lines come from the test as it runs below) it is refused before
    // the record is set up.
    if (!s->pTraceFile && !start_passes(s, runs + index)) return 0;

    Code39Info info;  // filled field by field: it is large and runs at every start index
    Code39Info *b = &info;
    _qv_init_barinfo(s, b);
    b->iRow = b->firstRow = row;
    b->quietSize = quiet_size;
    b->startChar = '*';
    b->xStart = b->xChar = x;
    b->pRuns = runs;
    b->runIndex = b->resumeRunIndex = b->startRunIndex = int(index);
    b->runCount = int(runCount);
    b->symbolRuns = symbolRuns;
    b->pReadChar = _code39_read_char;
    b->runsPerChar = 9;
    b->runsPerStep = 10;
    b->currentChar = 0;
    b->bFirstChar = 0;
    b->bNeedsResync = 0;
    b->savedRunCount = 0;
    b->chars[0] = 0;
    OwnedRunsGuard guard{b};
    QV_TRACE(s, "Start of Code 39 module\n");

    if (!_code39_start_test(b, s)) return 0;

    int total = 0;
    for (;;) {
        for (int k = b->resumeRunIndex; k < b->runIndex && k < b->runCount; ++k) {
            b->xChar += b->pRuns[k];
            total += b->pRuns[k];
        }
        b->resumeRunIndex = b->runIndex;
        b->adjustment = 0;
        if (b->count > 1) b->avgCharWidth = float(total) / float(b->count);

        b->unknownRunIndex[b->count] = -1;
        b->bNeedsResync = 0;
        // The alignment marks only the character it is looking at.
        b->currentChar = 0;

        int c;
        bool fromResync = false;
        if (b->runIndex + 9 > b->runCount) {
            if (!_qv_resync(s, b)) break;
            c = uc(b->currentChar);
            fromResync = true;
        } else {
            c = _code39_read_char(s, b, b->runIndex);
        }
        if (s->pTraceFile) {
            _qv_trace_write(s, "match_char = %d, adjustment = %d, runs = \n", c, b->adjustment);
            for (int k = b->runIndex; k < b->runIndex + 9 && k < b->runCount; ++k)
                _qv_trace_write(s, "<%d> ", b->pRuns[k]);
            _qv_trace_write(s, "XXXXXXXX\n");
        }
        // A character that came from a resync was read on the new row; the
        // trials' own failures there say nothing about it.
        if (!fromResync && b->bNeedsResync) {
            if (!_qv_resync(s, b)) break;
            c = uc(b->currentChar);
        }
        if (c < 0) {
            if (b->runIndex + 10 >= b->runCount) break;
            b->reportFlags |= QV_FLAG_CODE39_UNKNOWN;
            c = uc(b->currentChar) == QV_CODE39_REPAIR_CHAR_VALUE ? QV_CODE39_REPAIR_CHAR_VALUE : QV_UNKNOWN_CHAR_VALUE;
            if (b->adjustment <= 0) {
                b->unknownRunIndex[b->count] = b->runIndex;
                b->unknownAdjustment[b->count] = b->adjustment;
            }
            ++b->unknownCount;
        }
        b->runIndex = b->runIndex - b->adjustment + 10;
        QV_TRACE(s, "Found char %c\n", c);
        if (needStartStop && b->count == 0 && c != '*') return 0;

        b->charX[b->count % b->resyncChars] = b->xChar;
        b->chars[b->count] = char(c);
        ++b->count;
        b->chars[b->count] = 0;

        if (needStartStop) {
            if (b->count > 1 && c == '*') break;
        } else if (b->runIndex < b->runCount && b->pRuns[b->runIndex - 1] > b->quietSize) {
            break;
        }
        if (b->count >= QV_CODE39_MAX_CHARS + 1) return 0;
    }

    if (b->count < 3) return 0;
    const unsigned char last = uc(b->chars[b->count - 1]);

    if (needStartStop && last != '*') {
        char text[1024];
        int n = 0;
        for (int k = 1; k < b->count; ++k) {
            const int c = uc(b->chars[k]);
            text[n++] = char(c == QV_CODE39_REPAIR_CHAR_VALUE ? QV_UNKNOWN_CHAR_VALUE : c);
        }
        text[n] = 0;
        _qv_add_bar_code(s, text, "UNREAD", b->firstRow, b->iRow, b->xStart, b->xChar, QV_FLAG_UNREAD);
        return 0;
    }

    if (b->unknownCount > b->count / 2) return 0;

    for (int k = 0; k < b->count; ++k) {
        if (uc(b->chars[k]) != QV_UNKNOWN_CHAR_VALUE || b->unknownRunIndex[k] < 0 || b->unknownAdjustment[k] > 0)
            continue;
        const int span = 9 - b->unknownAdjustment[k];
        const int from = b->unknownRunIndex[k];
        const int m = int64_t(from) + span <= b->runCount ? _code39_alt_match(s, b->pRuns + from, span) : 0;
        if (m) {
            b->chars[k] = char(m);
        } else if (++b->unknownCount > b->count / 2) {
            return 0;
        }
    }

    const int offset = (needStartStop && b->count > 1) ? 1 : 0;
    char *text = b->chars + offset;
    const int textLength = b->count - offset;

    if (o->ErrorCorrection && b->count > 2 && last == '*') {
        for (int p = 0; p < textLength; ++p) {
            if (uc(text[p]) != QV_CODE39_REPAIR_CHAR_VALUE) continue;
            // The run index recorded when the character was read, so that a
            // wider character before it does not shift the place looked at.
            const int k = p + offset;
            const int gap = b->unknownRunIndex[k] >= 0 ? b->unknownRunIndex[k] - 1
                                                       : b->startRunIndex + 10 * p - 1 + (needStartStop ? 10 : 0);
            text[p] = char(_code39_error_correct(s, gap, b));
        }
    }
    for (int p = 0; p < textLength; ++p)
        if (uc(text[p]) == QV_CODE39_REPAIR_CHAR_VALUE) text[p] = char(QV_UNKNOWN_CHAR_VALUE);

    for (int k = b->resumeRunIndex; k <= b->runIndex - 2 && k < b->runCount; ++k) b->xChar += b->pRuns[k];

    const int gapIndex = b->runIndex - 1;
    const bool gapExists = gapIndex < b->runCount;
    if (needStartStop) {
        if (b->quietSize != 1 && gapExists && b->quietSize < 3 * int(b->pRuns[gapIndex]) &&
            b->runIndex - 2 < b->runCount)
            b->quietSize = 3 * b->pRuns[b->runIndex - 2];
        // Whatever follows the gap; nothing when the line ends within nine runs.
        const int w = int64_t(b->runIndex) + 9 <= b->runCount ? _code39_read_char(s, b, b->runIndex) : -1;
        if (b->runIndex + 1 < b->runCount && b->pRuns[gapIndex] < b->quietSize &&
            b->pRuns[b->runIndex] < b->quietSize && b->pRuns[b->runIndex + 1] < b->quietSize && w != ' ')
            return 1;
        text[textLength - 1] = 0;
        _code39_add_barcode(s, text, b->firstRow, b->iRow, b->xStart, b->xChar, b->reportFlags);
        return 1;
    }

    if (gapExists && b->pRuns[gapIndex] < b->quietSize) return 1;
    QV_TRACE(s, "Found string %s at %d %d %d\n", text, b->firstRow, b->xStart, b->xChar);
    _code39_add_barcode(s, text, b->firstRow, b->iRow, b->xStart, b->xChar, b->reportFlags);
    return 1;
}
