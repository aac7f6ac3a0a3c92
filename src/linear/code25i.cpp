// The Interleaved 2 of 5 reader: start test, digit pairs, the stop and its
// quiet zone, and the modulo-10 check the whole 2 of 5 family shares.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/code25.h"

namespace {

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The narrow/wide limit of five widths that hold two wide and three narrow:
// the widest narrow one, or -1 unless the two wide ones are clearly wider
// (by a pixel at least and by half the widest narrow one).
int clean_limit(const int *w) {
    int sorted[5];
    std::copy(w, w + 5, sorted);
    std::sort(sorted, sorted + 5);
    return sorted[3] - sorted[2] >= 1 && 2 * sorted[3] >= 3 * sorted[2] ? sorted[2] : -1;
}

// The gap between the five widths' wide ones (above limit) and their narrow
// ones when the wide ones are clearly wider: by a pixel at least, by half the
// widest narrow one, and by half a module of the pair (of width pairWidth, 14
// modules at the least ratio of 2), so that a pixel's noise on narrow
// elements of two or three pixels is no wide element. 0 when they are not,
// -1 when all five lie on one side (no digit either).
int clear_at(const int *w, int limit, int pairWidth) {
    int widestNarrow = 0, narrowestWide = 0x7fffffff;
    for (int k = 0; k < 5; ++k)
        if (w[k] > limit)
            narrowestWide = std::min(narrowestWide, w[k]);
        else
            widestNarrow = std::max(widestNarrow, w[k]);
    if (narrowestWide == 0x7fffffff || widestNarrow == 0) return -1;  // no wide one or no narrow one: no digit either
    const int gap = narrowestWide - widestNarrow;
    return gap >= 1 && 2 * narrowestWide >= 3 * widestNarrow && 28 * gap >= pairWidth ? gap : 0;
}

void trace_runs(BarcodeState *s, const char *label, const int *w, int n) {
    if (!s->pTraceFile) return;
    _qv_trace_write(s, "%s", label);
    for (int k = 0; k < n; ++k) _qv_trace_write(s, "%d ", w[k]);
    _qv_trace_write(s, "\n");
}

// Adds the runs from resumeRunIndex up to (not including) end to xChar.
void sum_to(Code25Info *b, int end) {
    for (int k = b->resumeRunIndex; k < end && k < b->runCount; ++k) b->xChar += b->pRuns[k];
}

}  // namespace

// ---- Digits ----

int _code25_digit(const int *w, double limit) {
    static const int kWeights[4] = {1, 2, 4, 7};
    int wide = 0;
    int value = 0;
    for (int e = 0; e < 4; ++e)
        if (w[e] > limit) {
            ++wide;
            value += kWeights[e];
        }
    if (wide == 0 || wide > 2) return -1;
    // One wide among the first four: the parity element is the other.
    if (wide == 1 && w[4] <= limit) return -1;
    if (value == 11) return 0;
    return value > 9 ? -1 : value;
}

int _code25_check_mod10(BarcodeState *s, char *text) {
    const size_t n = std::strlen(text);
    if (n <= 1) return 0;
    int a = 0, b = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const int d = text[k] - '0';
        if (d < 0 || d > 9) return 0;
        if (k & 1)
            b += d;
        else
            a += d;
    }
    // The digit next to the check digit weighs 3.
    const int sum = (n & 1) ? a + 3 * b : b + 3 * a;
    const int check = (10 - sum % 10) % 10;
    QV_TRACE(s, "Checksum in barcode is %c, checksum should be %d\n", text[n - 1], check);
    if (text[n - 1] != char('0' + check)) return 0;
    if (!s->pOptions->ShowCheckDigit) text[n - 1] = 0;
    return 1;
}

// ---- Start and pairs ----

namespace {

// Sums of the start test's runs: bars, spaces and the widths of the two pairs.
struct StartSums {
    int bars, spaces, pair[2];
};

// The n runs of the start test (14 or 24) in three stretches, each summed by
// bars and spaces: the start, the first pair, the second pair.
template <int n>
inline void sums_from_runs(const uint16_t *r, StartSums *out) {
    int bars1 = 0, spaces1 = 0, bars2 = 0, spaces2 = 0;
    for (int k = 4; k < 14; k += 2) {
        bars1 += r[k];
        spaces1 += r[k + 1];
    }
    for (int k = 14; k < n; k += 2) {
        bars2 += r[k];
        spaces2 += r[k + 1];
    }
    out->bars = r[0] + r[2] + bars1 + bars2;
    out->spaces = r[1] + r[3] + spaces1 + spaces2;
    out->pair[0] = bars1 + spaces1;
    out->pair[1] = bars2 + spaces2;
}

#if defined(__SSE2__)
// The 24 runs of the two-pair start test in three loads, their widths widened
// to 32-bit lanes (a run may be wider than a 16-bit signed lane holds): the
// same integer sums as the loops, in another order.
template <>
inline void sums_from_runs<24>(const uint16_t *r, StartSums *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 8));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 16));
    const __m128i start = _mm_unpacklo_epi16(v0, zero);  // r0 .. r3
    const __m128i h1 = _mm_unpackhi_epi16(v1, zero);     // r12 .. r15
    // Pair 0 is r4 .. r13, pair 1 r14 .. r23; even lanes hold bars, odd spaces.
    const __m128i p0 = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(v0, zero), _mm_unpacklo_epi16(v1, zero)),
                                     _mm_unpacklo_epi64(h1, zero));
    const __m128i p1 = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(v2, zero), _mm_unpackhi_epi16(v2, zero)),
                                     _mm_unpackhi_epi64(zero, h1));
    // Bars and spaces of pair 0, then of pair 1; the start's bars and spaces.
    const __m128i pairs = _mm_add_epi32(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
    const __m128i st = _mm_add_epi32(start, _mm_shuffle_epi32(start, 0x4E));
    const int bars0 = _mm_cvtsi128_si32(pairs), spaces0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, 0x55));
    const int bars1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, 0xAA));
    const int spaces1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, 0xFF));
    out->bars = _mm_cvtsi128_si32(st) + bars0 + bars1;
    out->spaces = _mm_cvtsi128_si32(_mm_shuffle_epi32(st, 0x55)) + spaces0 + spaces1;
    out->pair[0] = bars0 + spaces0;
    out->pair[1] = bars1 + spaces1;
}
#endif

// The sums of the same n runs two runs further on, from those at r: every
// stretch loses its first bar and space and gains the two after its end.
template <int n>
inline void slide_sums(const uint16_t *r, StartSums *s) {
    s->bars += r[n] - r[0];
    s->spaces += r[n + 1] - r[1];
    s->pair[0] += r[14] + r[15] - r[4] - r[5];
    if (n > 14) s->pair[1] += r[n] + r[n + 1] - r[14] - r[15];
}

// The start test on the sums of the runs at r. Everything the test decides
// comes from these sums and the four start runs, so the reader can reject a
// start index, and the one two runs further on, before it sets up its record.
template <int pairs>
inline bool start_passes(const StartSums &sums, const uint16_t *r, int variation) {
    const int64_t total = sums.pair[0] + sums.pair[1];
    // The integer quotients of the tests, compared by multiplication: most
    // start indexes fail here, and divisions would cost more than the sums.
    // |w1 - w2| x 200 / total > variation, and each start run above its limit
    // 3 x sum / (2 x modules). Which of them fails is all but random, so they
    // are worked out together and decided by one branch.
    const bool pitchFails =
        pairs == 2 && int64_t(std::abs(sums.pair[0] - sums.pair[1])) * 200 >= (int64_t(variation) + 1) * total;
    constexpr int modules = 7 * pairs + 2;
    constexpr int64_t m2 = 2 * modules;
    const int64_t bars3 = 3 * int64_t(sums.bars), spaces3 = 3 * int64_t(sums.spaces);
    const bool startFails = (m2 * r[0] > bars3) | (m2 * r[2] > bars3) | (m2 * r[1] > spaces3) | (m2 * r[3] > spaces3);
    if ((total <= 0) | pitchFails | startFails) return false;
    const int spaceLimit = 3 * sums.spaces / (2 * modules);
    const int barLimit = 3 * sums.bars / (2 * modules);
    return !(spaceLimit > 3 * barLimit || barLimit > 3 * spaceLimit);
}

// The start test at r and, when it fails and later is set, at r + 2: 1 when
// it passes at r, 2 when only at r + 2, else 0.
template <int pairs>
int start_tests(const uint16_t *r, bool later, int variation) {
    constexpr int n = pairs == 1 ? 14 : 24;
    StartSums sums;
    sums_from_runs<n>(r, &sums);
    if (start_passes<pairs>(sums, r, variation)) return 1;
    if (!later) return 0;
    slide_sums<n>(r, &sums);
    return start_passes<pairs>(sums, r + 2, variation) ? 2 : 0;
}

int start_pairs(const BarcodeOptions *o) { return o->MinLength < 4 ? 1 : 2; }

int basic_tests(Code25Info *b, BarcodeState *s) {
    const BarcodeOptions *o = s->pOptions;
    const int pairs = start_pairs(o);
    const int n = pairs == 1 ? 14 : 24;
    b->minPairs = pairs;
    b->barSum = b->spaceSum = 0;
    b->avgCharWidth = 0.0f;
    if (b->runIndex < 0 || int64_t(b->runIndex) + n >= b->runCount) return 0;
    const uint16_t *r = b->pRuns + b->runIndex;
    StartSums sums;
    if (pairs == 1)
        sums_from_runs<14>(r, &sums);
    else
        sums_from_runs<24>(r, &sums);
    b->barSum = sums.bars;
    b->spaceSum = sums.spaces;
    if (!(pairs == 1 ? start_passes<1>(sums, r, o->Code25PitchVariation)
                     : start_passes<2>(sums, r, o->Code25PitchVariation)))
        return 0;
    const int64_t total = sums.pair[0] + sums.pair[1];
    b->avgCharWidth = float(total) / float(pairs);
    if (float(b->quietSize) < b->avgCharWidth / 3.0f) b->quietSize = int(b->avgCharWidth / 3.0f);
    b->spaceModules = b->barModules = 7 * pairs + 2;
    b->spaceWideLimit = 3 * b->spaceSum / (2 * b->spaceModules);
    b->barWideLimit = 3 * b->barSum / (2 * b->barModules);
    return 1;
}

}  // namespace

int _code25_basic_tests(Code25Info *b, BarcodeState *s) { return basic_tests(b, s); }

int _code25_read_pair(BarcodeState *s, BarInfo *info, int i) {
    Code25Info *b = static_cast<Code25Info *>(info);
    if (i < 0 || int64_t(i) + 9 >= b->runCount) return -1;
    const uint16_t *r = b->pRuns + i;
    int bars[5], spaces[5];
    int width = 0;
    const float most = b->avgCharWidth * 0.25f;
    for (int k = 0; k < 10; ++k) {
        if (float(r[k]) > most) return -1;
        width += r[k];
        if (k & 1)
            spaces[k / 2] = r[k];
        else
            bars[k / 2] = r[k];
    }
    if (s->pTraceFile) {
        int all[10];
        for (int k = 0; k < 10; ++k) all[k] = r[k];
        trace_runs(s, "Runs are ", all, 10);
        trace_runs(s, "Bars: ", bars, 5);
        trace_runs(s, "Spaces: ", spaces, 5);
        _qv_trace_write(s, "Black module = %d\n", b->barWideLimit);
        _qv_trace_write(s, "White module = %d\n", b->spaceWideLimit);
    }
    int barLimit, spaceLimit;
    if (width > 41) {
        barLimit = b->barWideLimit;
        spaceLimit = b->spaceWideLimit;
    } else {
        // Small pairs: a pixel either way moves a fixed limit too much.
        barLimit = clean_limit(bars);
        spaceLimit = clean_limit(spaces);
        if (barLimit < 0 || spaceLimit < 0) return -1;
    }
    // Either way the wide elements stand clearly apart from the narrow ones:
    // five spaces of one width (the bar-only 2 of 5 forms, the modules of
    // other symbologies) are no digit.
    // The threshold moves bars and spaces apart alike, so a wide bar is wider
    // than a narrow one by as much as a wide space than a narrow one: twice
    // as much is the spread of narrow spaces (a bar-only form's) taken for
    // wide and narrow.
    const int barGap = clear_at(bars, barLimit, width), spaceGap = clear_at(spaces, spaceLimit, width);
    if (barGap == 0 || spaceGap == 0) return -1;
    if (barGap > 0 && spaceGap > 0 && (barGap > 2 * spaceGap || spaceGap > 2 * barGap)) return -1;
    if (std::abs(width - b->charWidth) > b->widthTolerance) {
        QV_TRACE(s, "Width (%d) - char_width is %d > %d\n", width, std::abs(width - b->charWidth), b->widthTolerance);
        return -1;
    }
    const int first = _code25_digit(bars, barLimit);
    const int second = _code25_digit(spaces, spaceLimit);
    if (first < 0 || second < 0) return -1;
    QV_TRACE(s, "Read chars %d %d\n", first, second);
    b->refCharWidth = width;
    return first * 10 + second;
}

int _code25_read_char(BarcodeState *s, BarInfo *info, int i) {
    Code25Info *b = static_cast<Code25Info *>(info);
    const int v = _code25_read_pair(s, b, i);
    if (v >= 0) return v;
    if (!b->bStopAllowed || i < 0) return -1;
    const int64_t at = i;
    if (at + 2 >= b->runCount) return -1;
    if (b->pRuns[i] < b->barWideLimit || b->pRuns[i + 1] > b->spaceWideLimit || b->pRuns[i + 2] > b->barWideLimit)
        return -1;
    // The stop is followed by its quiet zone (at the end of a line, by what
    // is left of it): three runs that look like one inside a symbol, or at
    // the page's edge, end no value.
    if (_code25_white_after(s, b->pRuns, i + 3, b->runCount) < b->quietSize) return -1;
    return QV_CODE25_STOP;
}

int64_t _code25_white_after(const BarcodeState *s, const uint16_t *runs, int after, int runCount) {
    if (after < runCount) return runs[after];
    int64_t end = 0;
    for (int k = 0; k < after && k < runCount; ++k) end += runs[k];
    const int64_t left = int64_t(s->lineLength) - end;
    return left > 0 ? left : 0;
}

void _code25_pairs_to_digits(BarInfo *b) {
    int n = b->count;
    if (n > QV_CODE25_MAX_PAIRS) n = QV_CODE25_MAX_PAIRS;
    // From the last pair back: pair k is read before places 2k and 2k + 1 are written.
    for (int k = n - 1; k >= 0; --k) {
        const int v = uc(b->chars[k]);
        b->chars[2 * k] = char('0' + v / 10 % 10);
        b->chars[2 * k + 1] = char('0' + v % 10);
    }
    b->count = 2 * n;
    b->chars[b->count] = 0;
}

// ---- The reader ----

namespace {

// The reading from a start index whose start test passed.
__attribute__((noinline)) int read_from_start(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index,
                                              unsigned runCount, int quiet_size, int symbolRuns) {
    const BarcodeOptions *o = s->pOptions;
    Code25Info info;  // filled field by field: it is large and runs at every start index
    Code25Info *b = &info;
    b->pRuns = runs;
    b->runCount = int(runCount);
    b->quietSize = quiet_size;
    b->runIndex = b->startRunIndex = int(index);
    if (!basic_tests(b, s)) return 0;
    const int quietAfterStart = b->quietSize;
    const float avgAfterStart = b->avgCharWidth;
    _qv_init_barinfo(s, b);
    b->avgCharWidth = avgAfterStart;
    b->quietSize = quietAfterStart;
    b->unused1 = b->unused2 = 0;
    b->widthTolerance = b->bStopAllowed = 0;
    b->xStart = b->xChar = x;
    b->iRow = b->firstRow = row;
    b->symbolRuns = symbolRuns;
    b->pReadChar = _code25_read_char;
    b->runsPerChar = b->runsPerStep = 10;
    if (b->resyncChars < 2) b->resyncChars = 2;
    b->currentChar = 0;
    b->bFirstChar = 0;
    b->bNeedsResync = 0;
    b->savedRunCount = 0;
    b->charWidth = b->refCharWidth = 0;
    b->chars[0] = 0;
    bool stopNeeded = true;
    OwnedRunsGuard guard{b};
    QV_TRACE(s, "Basic tests passed ok\n");
    b->widthTolerance = int(b->avgCharWidth / 7.0f);
    if (b->widthTolerance < 2) b->widthTolerance = 2;
    if (s->pTraceFile) {
        _qv_trace_write(s, "Index is %d first runs are %d %d %d %d\n", int(index), runs[index], runs[index + 1],
                        runs[index + 2], runs[index + 3]);
        _qv_trace_write(s, "White Module Sz = %d\n", b->spaceWideLimit);
        _qv_trace_write(s, "Black Module Sz = %d\n", b->barWideLimit);
        _qv_trace_write(s, "Char Width = %f\n", double(b->avgCharWidth));
    }
    b->resumeRunIndex = b->runIndex;
    b->runIndex += 4;
    b->refCharWidth = int(b->avgCharWidth);

    while (b->count < QV_CODE25_MAX_PAIRS) {
        b->charWidth = b->refCharWidth;
        sum_to(b, b->runIndex);
        b->resumeRunIndex = b->runIndex;
        int v = _code25_read_char(s, b, b->runIndex);
        if (v < 0) {
            if (!_qv_resync(s, b)) break;
            v = uc(b->currentChar);
        }
        b->charX[b->count % b->resyncChars] = b->xChar;
        b->chars[b->count] = char(v);
        ++b->count;
        b->runIndex += 10;
    }

    const int fixed = o->FixedLengthCode25;
    if (fixed != 0 && 2 * b->count == fixed) stopNeeded = false;
    if (b->count < b->minPairs) return 0;

    b->bStopAllowed = 1;
    if (stopNeeded && _code25_read_char(s, b, b->runIndex) != QV_CODE25_STOP) {
        if (!_qv_resync(s, b)) return 0;
        if (_code25_read_char(s, b, b->runIndex) != QV_CODE25_STOP) return 0;
    }
    _code25_pairs_to_digits(b);

    if (stopNeeded && _code25_white_after(s, b->pRuns, b->runIndex + 3, b->runCount) < quiet_size) return 0;
    if (o->Code25Checksum && !_code25_check_mod10(s, b->chars)) return 0;

    sum_to(b, b->runIndex + 3);
    QV_TRACE(s, "Code 25 add barcode %s\n", b->chars);
    _qv_add_bar_code(s, b->chars, "CODE25", b->firstRow, b->iRow, b->xStart, b->xChar, b->reportFlags);
    return 1;
}

}  // namespace

int _code25_read_interleaved(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                             int quiet_size, int symbolRuns) {
    QV_TRACE(s, "Start of Code25 at Index %d, quiet_size is %d\n", int(index), quiet_size);
    if (runCount > 0x7fffffffu || index >= runCount) return 0;
    // The start test needs only the runs: most start indexes end there, and the
    // test two runs further on (which flags a retest) starts from the same sums.
    const BarcodeOptions *o = s->pOptions;
    const int pairs = start_pairs(o);
    const int n = pairs == 1 ? 14 : 24;
    // Past the runs here is past them two runs further on too.
    if (int64_t(index) + n >= int64_t(runCount)) return 0;
    const bool later = int64_t(index) + 2 + n < int64_t(runCount);
    const uint16_t *r = runs + index;
    const int passed = pairs == 1 ? start_tests<1>(r, later, o->Code25PitchVariation)
                                  : start_tests<2>(r, later, o->Code25PitchVariation);
    if (passed != 1) {
        if (passed == 2) s->retestFlags |= QV_BIT_CODE25_INTERLEAVED;
        return 0;
    }
    // The driver offers the first bar of a line whatever lies before it; a
    // symbol cut by the page's edge has no quiet zone there (nor one two runs
    // before a start read in a retest).
    if ((index == 1 || (s->runningRetest && index == 3)) && runs[0] < quiet_size) return 0;
    return read_from_start(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
}

int _qv_read_code25(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int mode, int symbolRuns) {
    (void)mode;
    return _code25_read_interleaved(s, row, x, runs, index, runCount, quiet_size, symbolRuns) > 0 ? 1 : 0;
}
