// Code 128 characters and text: the start shape test, the edge and unit
// methods of reading one character, the character callback that chooses
// between them and proposes a second choice, and values to text with the
// modulo-103 check.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "core/state.h"
#include "core/trace.h"
#include "linear/code128.h"

namespace {

// ---- Pattern tables ----
//
// The ISO/IEC 15417 element widths in modules, bar first, one row per value
// 0..106; the stop's seventh element is its termination bar.
constexpr const char *kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// Width table: seven module widths per value (0 in the seventh place but for
// the stop). Edge table: the five edge-to-edge module counts (elements 1+2 ..
// 5+6) and the bar modules (elements 1, 3, 5). Pair table: where the elements
// 1+2, 3+4 and 5+6 of a value stand among the 16 width pairs (4 x (first - 1)
// + second - 1), then the seventh element's width.
struct Tables {
    uint8_t width[107][7];
    uint8_t edge[107][5];
    uint8_t barModules[107];
    uint8_t pair[107][4];
    uint16_t edgeKey[107];  // the five edge counts, 3 bits each, the first lowest
    constexpr Tables() : width(), edge(), barModules(), pair(), edgeKey() {
        for (int v = 0; v < 107; ++v) {
            for (int k = 0; k < 7 && kPatterns[v][k]; ++k) width[v][k] = uint8_t(kPatterns[v][k] - '0');
            for (int k = 0; k < 5; ++k) edge[v][k] = uint8_t(width[v][k] + width[v][k + 1]);
            barModules[v] = uint8_t(width[v][0] + width[v][2] + width[v][4]);
            for (int p = 0; p < 3; ++p) pair[v][p] = uint8_t(4 * (width[v][2 * p] - 1) + width[v][2 * p + 1] - 1);
            pair[v][3] = width[v][6];
            for (int k = 0; k < 5; ++k) edgeKey[v] = uint16_t(edgeKey[v] | edge[v][k] << (3 * k));
        }
    }
};
constexpr Tables kTables;

// Bytes of sets A and B for the values that are not code changes (0: none).
// Set A: 0-63 ASCII 32-95, the control characters 64-95 as spaces; set B: 0-94
// ASCII 32-126, DEL as a space; both: FNC3 3, FNC2 2, FNC1 1, FNC4 4.
struct SetTables {
    uint8_t a[103];
    uint8_t b[103];
    constexpr SetTables() : a(), b() {
        for (int v = 0; v < 96; ++v) {
            a[v] = uint8_t(v < 64 ? 32 + v : 32);
            b[v] = uint8_t(v < 95 ? 32 + v : 32);
        }
        a[96] = b[96] = 3;
        a[97] = b[97] = 2;
        a[102] = b[102] = 1;
        a[101] = 4;
        b[100] = 4;
    }
};
constexpr SetTables kSets;

constexpr double kNoScore = 1e30;

// The score of value v for the measures q (element widths in units): the sum
// of max(q / m, m / q) over its seven elements (a missing seventh element adds
// 1), added element by element in that order, or kNoScore once the sum after
// element k exceeds 4.5 + k or an element with a width has a measure that is
// not positive. The forms below give the very doubles of that definition.

// The terms of the score for every element and module width at once: element k
// of a value with width m adds terms[k][m]. With 107 candidates each element
// meets only the widths 1 to 4 (and 0, the missing seventh element), so the
// terms are worked out once instead of once a candidate, and each is the very
// double the score takes: of q / m and m / q the larger is the one on the side of
// 1 where q lies (both are 1 when q is m), and halving, quartering or doubling a
// quotient is exact, so only 1 / q and the thirds need a division. The sums
// then run in the score's order: the scores are the same to the last bit.
struct ScoreTerms {
    double t[7][5];
    explicit ScoreTerms(const double *q) {
        for (int k = 0; k < 7; ++k) {
            const double v = q[k];
            t[k][0] = 1.0;
            if (v <= 0.0) {
                t[k][1] = t[k][2] = t[k][3] = t[k][4] = HUGE_VAL;
                continue;
            }
            const double inverse = 1.0 / v;
            t[k][1] = v > 1.0 ? v : inverse;
            t[k][2] = v > 2.0 ? v * 0.5 : 2.0 * inverse;
            t[k][3] = v > 3.0 ? v / 3.0 : 3.0 / v;
            t[k][4] = v > 4.0 ? v * 0.25 : 4.0 * inverse;
        }
    }
};

// The score of v from the terms of q. An element whose measure is not positive
// has an infinite term, which fails the first bound it meets, as the score
// fails there. All seven elements are summed and the bounds tested together:
// where the score stops is all but random from one value to the next, and the
// sums after each element are the same either way.
double score_from_terms(const ScoreTerms &terms, int v) {
    const uint8_t *w = kTables.width[v];
    double sum = 0.0;
    bool over = false;
    for (int k = 0; k < 7; ++k) {
        sum += terms.t[k][w[k]];
        over |= sum > 4.5 + k;
    }
    return over ? kNoScore : sum;
}

// The term of the score for an element of measure v > 0 and width m (1 to 4),
// with the one division it needs, as ScoreTerms works it out.
inline double term(double v, int m) {
    switch (m) {
    case 1: return v > 1.0 ? v : 1.0 / v;
    case 2: return v > 2.0 ? v * 0.5 : 2.0 / v;
    case 3: return v > 3.0 ? v / 3.0 : 3.0 / v;
    default: return v > 4.0 ? v * 0.25 : 4.0 / v;
    }
}

constexpr bool start_values_share_their_ends() {
    for (int v = QV_C128_START_A; v <= QV_C128_START_C; ++v) {
        const uint8_t *w = kTables.width[v];
        if (w[0] != 2 || w[1] != 1 || w[2] != 1 || w[6] != 0) return false;
    }
    return true;
}
static_assert(start_values_share_their_ends(), "start values 2 1 1 ... without a seventh element");

// The scores of the three start values 103, 104 and 105 into out[0..2]. They
// share their first three widths (2, 1, 1) and have no seventh element (a term
// of 1): the sums after the first three elements are worked out once, each
// term with one division at most (2 / v is 2 x (1 / v) to the last bit, as a
// power of two scales a quotient exactly). The sums are the score's own, in its
// order; a measure that is not positive fails the score at the first element.
void start_scores(const double *q, double *out) {
    out[0] = out[1] = out[2] = kNoScore;
    for (int k = 0; k < 6; ++k)
        if (q[k] <= 0.0) return;
    const double s0 = term(q[0], 2);
    const double s1 = s0 + term(q[1], 1);
    const double s2 = s1 + term(q[2], 1);
    if (s0 > 4.5 || s1 > 5.5 || s2 > 6.5) return;
    for (int c = 0; c < 3; ++c) {
        const uint8_t *w = kTables.width[QV_C128_START_A + c];
        const double s3 = s2 + term(q[3], w[3]);
        const double s4 = s3 + term(q[4], w[4]);
        const double s5 = s4 + term(q[5], w[5]);
        const double s6 = s5 + 1.0;
        if (!(s3 > 7.5 || s4 > 8.5 || s5 > 9.5 || s6 > 10.5)) out[c] = s6;
    }
}

// The terms of the score summed by neighbouring elements for every pair of
// widths, and the seventh element's: a candidate's terms then add up in four
// lookups instead of seven.
struct PairTerms {
    double pair[3][16];
    double last[5];
    explicit PairTerms(const ScoreTerms &terms) {
        for (int p = 0; p < 3; ++p)
            for (int a = 1; a <= 4; ++a)
                for (int b = 1; b <= 4; ++b)
                    pair[p][4 * (a - 1) + b - 1] = terms.t[2 * p][a] + terms.t[2 * p + 1][b];
        for (int m = 0; m < 5; ++m) last[m] = terms.t[6][m];
    }
};

// Over this, a candidate's terms summed pair by pair prove the score fails. The
// terms are at least 1 and every sum the score keeps is at most 10.5, so its
// terms and sums stay below 16, where a double's rounding error is under 2e-15
// an addition: summed in another order they differ from the score's last sum by
// less than 2e-14. A pair sum above 10.5 + 1e-9 thus means the score's last sum
// is above 10.5, its last bound, and the candidate scores kNoScore. The
// infinite term of a measure that is not positive makes the pair sum infinite.
constexpr double kPairSumLimit = 10.5 + 1e-9;

bool may_pass(const PairTerms &pt, int v) {
    const uint8_t *i = kTables.pair[v];
    return (pt.pair[0][i[0]] + pt.pair[1][i[1]]) + (pt.pair[2][i[2]] + pt.last[i[3]]) <= kPairSumLimit;
}

// The candidates first..last that may pass the score's bounds by their pair
// sums (either set of terms, when two are given), as bits v - first.
struct Candidates {
    uint64_t bits[2] = {0, 0};
    Candidates() = default;
    Candidates(const PairTerms &a, const PairTerms *b, int first, int last) {
        // Without a branch a candidate: which of them pass is all but random.
        // Both tests run (a bitwise or of their values), as any short-circuit
        // would put the branch back.
        if (b) {
            for (int v = first; v <= last; ++v)
                bits[(v - first) >> 6] |= (uint64_t(may_pass(a, v)) | uint64_t(may_pass(*b, v))) << ((v - first) & 63);
        } else {
            for (int v = first; v <= last; ++v)
                bits[(v - first) >> 6] |= uint64_t(may_pass(a, v)) << ((v - first) & 63);
        }
    }
    // Calls f(v) for each candidate in increasing order.
    template <typename F>
    void each(int first, F f) const {
        for (int w = 0; w < 2; ++w)
            for (uint64_t m = bits[w]; m; m &= m - 1) f(first + 64 * w + __builtin_ctzll(m));
    }
};

#if defined(__x86_64__) || defined(__i386__)
// The same candidates, or a few more, from the terms cut to whole 64ths above
// 1 in a byte: sixteen values at a time by byte lookups, where the pair sums
// take a hundred double additions and tests. A byte is at most 64 (t - 1),
// cut down and a thousandth under it, so the bytes of a value sum to at most
// 64 times its terms' excess over 7 in exact arithmetic, which for a score the
// bounds keep (at most 10.5, within 2e-14 of that exact sum) is at most 224.
// A value whose bytes sum to more fails the score; one at or under 224 is
// scored, and one that then fails changes nothing (its kNoScore replaces no
// holder). The sums saturate at 255, above 224.
struct ByteIndexes {
    uint8_t element[7][112];  // the width of element k of value v (0: none), 0 past 106
    constexpr ByteIndexes() : element() {
        for (int v = 0; v < 107; ++v)
            for (int k = 0; k < 7; ++k) element[k][v] = kTables.width[v][k];
    }
};
constexpr ByteIndexes kByteIndexes;

inline uint8_t excess_byte(double t) {
    const double scaled = (t - 1.0) * 64.0 - 0.001;
    if (!(scaled < 255.0)) return 255;
    return scaled > 0.0 ? uint8_t(int(scaled)) : 0;
}

__attribute__((target("ssse3"))) void byte_candidates(const ScoreTerms &a, const ScoreTerms *b, uint64_t *bits) {
    alignas(16) uint8_t table[2][7][16];
    std::memset(table, 255, sizeof table);
    const ScoreTerms *sets[2] = {&a, b};
    const int nSets = b ? 2 : 1;
    for (int n = 0; n < nSets; ++n)
        for (int k = 0; k < 7; ++k)
            for (int m = 0; m < 5; ++m) table[n][k][m] = excess_byte(sets[n]->t[k][m]);
    __m128i t[2][7];
    for (int n = 0; n < nSets; ++n)
        for (int k = 0; k < 7; ++k) t[n][k] = _mm_load_si128(reinterpret_cast<const __m128i *>(table[n][k]));
    const __m128i limit = _mm_set1_epi8(char(224));
    const __m128i zero = _mm_setzero_si128();
    bits[0] = bits[1] = 0;
    for (int c = 0; c < 7; ++c) {
        __m128i index[7];
        for (int k = 0; k < 7; ++k)
            index[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kByteIndexes.element[k] + 16 * c));
        unsigned mask = 0;
        for (int n = 0; n < nSets; ++n) {
            __m128i sum = _mm_shuffle_epi8(t[n][0], index[0]);
            for (int k = 1; k < 7; ++k) sum = _mm_adds_epu8(sum, _mm_shuffle_epi8(t[n][k], index[k]));
            mask |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(sum, limit), zero)));
        }
        if (c == 6) mask &= (1u << (107 - 96)) - 1;
        bits[c >> 2] |= uint64_t(mask) << (16 * (c & 3));
    }
}

bool has_byte_lookup() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// The module count m (2 to 7) of an edge sum e (tenths of a module times the
// pitch), the m with pitch x (10 m - 5) <= e < pitch x (10 m + 5), or -1. For
// a positive pitch these ranges follow one another from 15 to 75 pitches, so m
// is 2 and one for each range start that e reaches; for any other pitch they
// are all empty.
int edge_modules(int64_t e, int64_t pitch) {
    if (pitch <= 0 || e < pitch * 15 || e >= pitch * 75) return -1;
    return 2 + (e >= pitch * 25) + (e >= pitch * 35) + (e >= pitch * 45) + (e >= pitch * 55) + (e >= pitch * 65);
}

// e / (10 m - 5) and e / (10 m + 5), the divisors constants.
void edge_pitches(int64_t e, int m, int64_t *high, int64_t *low) {
    switch (m) {
    case 2: *high = e / 15, *low = e / 25; break;
    case 3: *high = e / 25, *low = e / 35; break;
    case 4: *high = e / 35, *low = e / 45; break;
    case 5: *high = e / 45, *low = e / 55; break;
    case 6: *high = e / 55, *low = e / 65; break;
    default: *high = e / 65, *low = e / 75; break;
    }
}

// Bounded text under construction: a text that does not fit is cut.
struct TextOut {
    char *buf;
    size_t size;
    size_t len;
    void put(char c) {
        if (len + 1 < size) buf[len++] = c;
    }
    void put(const char *s) {
        while (*s) put(*s++);
    }
    void number(int v) {
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "%d", v);
        put(tmp);
    }
};

}  // namespace

const uint8_t *_code128_widths(int v) { return v >= 0 && v < 107 ? kTables.width[v] : nullptr; }

// ---- Start shape ----

int _code128_basic_tests(uint8_t *sets, const uint16_t *runs, unsigned index, BarcodeState *s, unsigned runCount,
                         int *warning) {
    QV_TRACE(s, "Start of basic tests\n");
    sets[0] = sets[1] = sets[2] = 1;
    *warning = 0;
    if (uint64_t(index) + 7 >= runCount) return 0;
    const uint16_t *r = runs + index;
    const int w0 = r[0], w1 = r[1], w2 = r[2], w3 = r[3], w4 = r[4], w5 = r[5];
    *warning = w0 < w1 ? 1 : 0;
    if (w0 < w2 || (w0 == w2 && !s->pOptions->Code128Lenient) || w3 < w1 || w5 < w1) return 0;
    if (w0 <= w4) sets[0] = sets[1] = 0;
    if (w3 <= w1 || w3 <= w5) sets[0] = 0;
    if (w5 <= w1) sets[1] = sets[2] = 0;
    if (w5 <= w3) sets[1] = 0;
    if (w4 <= w2) sets[2] = 0;
    // A shape that no start character has cannot start a symbol; saying so here
    // lets the retest look two runs further on.
    if (!sets[0] && !sets[1] && !sets[2]) return 0;
    // The six runs themselves, not the dispatcher's statistics: those describe
    // the dispatcher's start index, not the one two runs further on, and are
    // stale when its walk was shorter than six runs.
    int widest = 0, narrowest = 0x7fffffff, sum = 0;
    for (int k = 0; k < 6; ++k) {
        if (r[k] > widest) widest = r[k];
        if (r[k] < narrowest) narrowest = r[k];
        sum += r[k];
    }
    if (narrowest == 0) return 0;
    // The quotient tests by multiplication: for a > 0 and b > 0, a / b > n
    // exactly when a >= (n + 1) b, and a / b >= n when a >= n b. Every run
    // here is at least narrowest, above 0.
    if (widest > 10 && widest >= 16 * narrowest) return 0;
    if (sum == 11 && (widest == 3 || widest == 4)) {
        // At one pixel per module only the exact start patterns are trusted.
        static const uint16_t kStartC[6] = {2, 1, 1, 2, 3, 2};
        static const uint16_t kStartA[6] = {2, 1, 1, 4, 1, 2};
        static const uint16_t kStartB[6] = {2, 1, 1, 2, 1, 4};
        const size_t n = 6 * sizeof(uint16_t);
        if (widest == 3) return std::memcmp(r, kStartC, n) == 0 ? 1 : 0;
        return std::memcmp(r, kStartA, n) == 0 || std::memcmp(r, kStartB, n) == 0 ? 1 : 0;
    }
    if (w0 >= 5 * w2 || w5 >= 3 * w3 || w3 >= 3 * w5) return 0;
    QV_TRACE(s, "Passed basic tests\n");
    return 1;
}

// ---- Edge method ----

int _code128_edge_decode(BarcodeState *s, Code128Info *b, const int *w, int p, int startSearch, int *lowPitch,
                         int *highPitch) {
    const bool lenient = s->pOptions->Code128Lenient != 0;
    // Edge sums in tenths of a module times the pitch (a module is p / 11).
    int64_t E[6];
    bool used[6];
    int modules[6];
    used[0] = b->c128.prevLastRun >= 0 && b->c128.prevValue >= 0 && b->c128.prevValue <= QV_C128_STOP;
    E[0] = used[0] ? int64_t(b->c128.prevLastRun + w[0]) * 110 : 0;
    for (int k = 1; k < 6; ++k) {
        E[k] = int64_t(w[k - 1] + w[k]) * 110;
        used[k] = true;
    }
    if (lenient) used[5] = false;

    const int64_t pitch = p;
    int64_t high = 10 * pitch, low = 0;
    bool ok = true;
    for (int k = 0; k < 6; ++k) {
        modules[k] = 0;
        if (!used[k]) continue;
        modules[k] = edge_modules(E[k], pitch);
        if (modules[k] > 0) {
            int64_t h, l;
            edge_pitches(E[k], modules[k], &h, &l);
            if (h < high) high = h;
            if (l > low) low = l;
        } else {
            ok = false;
            // Far wider than any edge of a character: the runs here are not a
            // character at all (a quiet zone or another row's bars).
            if (E[k] >= pitch * 85) b->bNeedsResync = 1;
        }
    }
    if (s->pTraceFile) {
        _qv_trace_write(s, "p = %d\n", p);
        _qv_trace_write(s, "bounds = ");
        for (int m = 2; m <= 7; ++m) _qv_trace_write(s, "%d ", int(pitch * (10 * m - 5)));
        _qv_trace_write(s, "%d ", int(pitch * 75));
        _qv_trace_write(s, "\n");
        _qv_trace_write(s, "e = %d %d %d %d %d %d\n", modules[0], modules[1], modules[2], modules[3], modules[4],
                        modules[5]);
        _qv_trace_write(s, "E = %d %d %d %d %d %d\n", int(E[0]), int(E[1]), int(E[2]), int(E[3]), int(E[4]),
                        int(E[5]));
        _qv_trace_write(s, "lowp = %d, highp = %d\n", int(low), int(high));
    }
    *lowPitch = int(low);
    *highPitch = int(high);
    if (!ok) return -1;

    const int first = startSearch ? QV_C128_START_A : 0;
    const int last = startSearch ? QV_C128_START_C : QV_C128_STOP;
    // The edge counts compared at once as keys (lenient: the first four).
    const unsigned mask = lenient ? 0xFFFu : 0x7FFFu;
    unsigned key = 0;
    for (int k = 0; k < 5; ++k) key |= unsigned(modules[k + 1]) << (3 * k);
    key &= mask;
    for (int v = first; v <= last; ++v) {
        if ((kTables.edgeKey[v] & mask) != key) continue;
        if (used[0] && kTables.width[v][0] + kTables.width[b->c128.prevValue][5] != modules[0]) continue;
        const int64_t bars = int64_t(w[0] + w[2] + w[4]) * 11;
        const int bm = kTables.barModules[v];
        const int64_t lo = int64_t(double(pitch) * (bm - 1.75));
        const int64_t hi = int64_t(double(pitch) * (bm + 1.75));
        return bars > lo && bars < hi ? v : -1;
    }
    return -1;
}

// ---- Unit method ----

int _code128_unit_decode(Code128Info *b, const int *runs, int index, double u, int runCount, int startSearch, int row,
                         int check, BarcodeState *s, int *secondChoice) {
    QV_TRACE(s, "adjust = %d\n", b->c128.bLastChance);
    *secondChoice = -1;
    if (u <= 0.0 || index < 0) return -1;
    int w[7];
    for (int i = 0; i < 7; ++i) {
        if (index + i >= runCount) return -1;
        w[i] = runs[index + i];
    }
    int sum6 = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    if (b->c128.bLastChance && u > 3.0 && !startSearch) {
        // The last space may have run into the next character's bar: give it
        // back the width the start character says a character has.
        const double missing = double(b->avgCharWidth) - sum6;
        if (missing > 0) {
            w[5] += int(missing);
            sum6 += int(missing);
        }
    }
    bool oneBar = false, oneSpace = false;
    double q[7];
    for (int i = 0; i < 7; ++i) {
        if (w[i] <= 0) return -1;
        q[i] = w[i] / u;
        if (w[i] == 1) (i & 1 ? oneSpace : oneBar) = true;
    }
    if (check) {
        if (std::fabs(sum6 - 11.0 * u) > u) return -1;
        if (w[6] > int(8.0 * u)) {
            b->bNeedsResync = 1;
            return -1;
        }
    }
    // Ink spread: a 1-pixel space says the bars grew, a 1-pixel bar that they
    // shrank; without either sign, odd and even rows try the two directions.
    const bool adjusted = !(oneBar && oneSpace);
    double a[7];
    if (adjusted) {
        int barDelta;
        if (oneSpace)
            barDelta = -1;
        else if (oneBar)
            barDelta = 1;
        else
            barDelta = (row % 2 != 0) ? -1 : 1;
        for (int i = 0; i < 7; ++i) a[i] = (w[i] + ((i & 1) ? -barDelta : barDelta)) / u;
    }
    const double qsum = q[0] + q[1] + q[2] + q[3] + q[4] + q[5];
    if (qsum < 8.0 || qsum > 14.0) return -1;
    QV_TRACE(s, "unit = %.2f, runs = %d %d %d %d %d %d\n", u, w[0], w[1], w[2], w[3], w[4], w[5]);
    QV_TRACE(s, "Length is %d, Index is %d\n", runCount, index);

    const int first = startSearch ? QV_C128_START_A : 0;
    const int last = startSearch ? QV_C128_START_C : QV_C128_STOP;
    double bestScore = kNoScore, secondScore = kNoScore;
    int best = -1, second = -1;
    auto consider = [&](int v, double sm, double sa) {
        if (sm < bestScore - 1e-6) {
            bestScore = sm;
            best = v;
        }
        if (sm < secondScore - 1e-6) {
            secondScore = sm;
            second = v;
        }
        if (adjusted && sa < secondScore - 1e-6) {
            secondScore = sa;
            second = v;
        }
    };
    if (startSearch) {
        double sq[3], sa[3] = {kNoScore, kNoScore, kNoScore};
        start_scores(q, sq);
        if (adjusted) start_scores(a, sa);
        for (int v = first; v <= last; ++v) consider(v, sq[v - first], sa[v - first]);
    } else {
        // A candidate whose scores are both kNoScore changes nothing: only those
        // the byte sums (or, without byte lookups, the pair sums) leave are
        // scored, in the same order, by the score's sums.
        const ScoreTerms tq(q);
#if defined(__x86_64__) || defined(__i386__)
        if (has_byte_lookup()) {
            Candidates found;
            if (adjusted) {
                const ScoreTerms ta(a);
                byte_candidates(tq, &ta, found.bits);
                found.each(first, [&](int v) { consider(v, score_from_terms(tq, v), score_from_terms(ta, v)); });
            } else {
                byte_candidates(tq, nullptr, found.bits);
                found.each(first, [&](int v) { consider(v, score_from_terms(tq, v), kNoScore); });
            }
        } else
#endif
        {
            const PairTerms pq(tq);
            if (adjusted) {
                const ScoreTerms ta(a);
                const PairTerms pa(ta);
                Candidates(pq, &pa, first, last).each(first, [&](int v) {
                    consider(v, score_from_terms(tq, v), score_from_terms(ta, v));
                });
            } else {
                Candidates(pq, nullptr, first, last).each(first, [&](int v) {
                    consider(v, score_from_terms(tq, v), kNoScore);
                });
            }
        }
    }
    if (bestScore > 11.5 && secondScore > 11.5) return -1;
    const int result = bestScore <= 11.5 ? best : second;
    *secondChoice = secondScore <= 11.5 ? second : result;
    return result;
}

// ---- Character callback ----

int _code128_read_char(BarcodeState *s, BarInfo *info, int i) {
    Code128Info *b = static_cast<Code128Info *>(info);
    const BarcodeOptions *o = s->pOptions;
    b->c128.alt_ch = -1;
    b->bNeedsResync = 0;
    if (i < 0 || int64_t(b->runCount) < int64_t(i) + 7) {
        b->bNeedsResync = 1;
        return -1;
    }
    const uint16_t *r = b->pRuns + i;
    int mn = r[0], mx = r[0], pitch = 0;
    for (int k = 0; k < 6; ++k) {
        if (r[k] < mn) mn = r[k];
        if (r[k] > mx) mx = r[k];
        pitch += r[k];
    }
    QV_TRACE(s, "min = %d, max = %d\n", mn, mx);
    // mx / mn > 15, by multiplication.
    if (mn == 0 || (mx > 10 && mx >= 16 * mn)) return -1;
    if (pitch <= 10) return -1;
    b->refCharWidth = pitch;
    if (!o->Code128Lenient && std::abs(pitch - b->charWidth) >= b->charWidth / 6) {
        QV_TRACE(s, "avgCharWidth = %d, pitch = %d\n", b->charWidth, pitch);
        return -1;
    }
    int w[7];
    for (int k = 0; k < 7; ++k) w[k] = r[k];
    if (const int a = b->c128.inkAdjust) {
        for (int k = 0; k < 7; ++k) w[k] += (k & 1) ? -a : a;
    }
    const double unit = b->c128.unit;
    int second = -1;
    if (b->c128.bOldCheck || o->UseOldCode128Algorithm) {
        const int v = _code128_unit_decode(b, w, 0, unit, 7, b->bFirstChar, b->iRow, b->c128.bOldCheck, s, &second);
        b->c128.alt_ch = second;
        return v;
    }
    QV_TRACE(s, "Applying new algorithm to runs = %d %d %d %d %d %d\n", w[0], w[1], w[2], w[3], w[4], w[5]);
    int low = 0, high = 0, ch2 = -1, ch3 = -1;
    const int ch1 = _code128_edge_decode(s, b, w, pitch, b->bFirstChar, &low, &high);
    if (ch1 >= 0) {
        // The neighbouring pitches probe the edges that lie near a module
        // boundary; what they read is only a second choice.
        const uint8_t needs = b->bNeedsResync;
        int l2, h2;
        ch2 = _code128_edge_decode(s, b, w, low, b->bFirstChar, &l2, &h2);
        ch3 = _code128_edge_decode(s, b, w, high, b->bFirstChar, &l2, &h2);
        b->bNeedsResync = needs;
    }
    QV_TRACE(s, "ch1 = %d, ch2 = %d, ch3 = %d\n", ch1, ch2, ch3);
    int result;
    if (ch1 < 0) {
        result = _code128_unit_decode(b, w, 0, unit, 7, b->bFirstChar, b->iRow, b->c128.bOldCheck, s, &second);
    } else if (ch2 >= 0 && ch3 >= 0 && ((ch2 != ch1) != (ch3 != ch1))) {
        second = ch2 != ch1 ? ch2 : ch3;
        result = ch1;
    } else {
        _code128_unit_decode(b, w, 0, unit, 7, b->bFirstChar, b->iRow, b->c128.bOldCheck, s, &second);
        result = ch1;
    }
    // A code change, FNC, start or stop is never swapped for a second choice.
    if (result >= 100) second = result;
    b->c128.alt_ch = second;
    return result;
}

// ---- Values to text ----

int _code128_decode_values(BarcodeState *s, const char *values, int count, char *text, size_t textSize) {
    QV_TRACE(s, "Decode Code 128 barcode\n");
    if (!text || textSize == 0) return 0;
    text[0] = 0;
    if (!values || count < 1) return 0;
    const int debug = s->Code128DebugMode;
    TextOut out{text, textSize, 0};
    const int start = static_cast<unsigned char>(values[0]);
    // 0 A, 1 B, 2 C
    int set = start == QV_C128_START_A ? 0 : start == QV_C128_START_B ? 1 : 2;
    int checksum = start;
    int k = 0;
    int lastCounted = -1;
    size_t cutAt = 0;
    bool shifted = false;
    bool firstListed = true;
    for (int n = debug >= 2 ? 0 : 1; n < count; ++n) {
        const int c = static_cast<unsigned char>(values[n]);
        if (c >= QV_C128_STOP) return 0;
        if (c <= QV_C128_FNC1) {
            ++k;
            checksum += c * k;
            lastCounted = c;
            cutAt = out.len;
        }
        if (debug >= 2) {
            if (!firstListed) out.put(',');
            firstListed = false;
            out.number(c);
            continue;
        }
        if (set == 2) {
            if (c < 100) {
                out.put(char('0' + c / 10));
                out.put(char('0' + c % 10));
            } else if (c == 101 || c == QV_C128_START_A) {
                set = 0;
            } else if (c == 100 || c == QV_C128_START_B) {
                set = 1;
            } else if (c == QV_C128_FNC1) {
                out.put('\1');
            }
            continue;
        }
        if (!shifted) {
            if (c == QV_C128_SHIFT) {
                shifted = true;
                continue;
            }
            if (c == 99 || c == QV_C128_START_C) {
                set = 2;
                continue;
            }
            if ((set == 0 && c == 100) || c == QV_C128_START_B) {
                set = 1;
                continue;
            }
            if ((set == 1 && c == 101) || c == QV_C128_START_A) {
                set = 0;
                continue;
            }
        }
        if (c <= QV_C128_FNC1) {
            // After SHIFT the character comes from the other of sets A and B.
            const bool fromA = (set == 0) != shifted;
            const uint8_t byte = fromA ? kSets.a[c] : kSets.b[c];
            if (byte) out.put(char(byte));
        }
        shifted = false;
    }
    const int check = (checksum - lastCounted * k) % 103;
    QV_TRACE(s, "Check Digit is %d\n", lastCounted);
    QV_TRACE(s, "Check Total is %d\n", check);
    if (debug < 2) {
        out.len = cutAt;
    } else {
        out.put('(');
        out.number(check);
        out.put("),");
        out.put("106");
    }
    text[out.len] = 0;
    if (debug == 0 && lastCounted != check) return 0;
    return 1;
}
