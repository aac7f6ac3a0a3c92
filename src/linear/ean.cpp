// The EAN/UPC reader: guards, digits against the L and G patterns, the halves of
// EAN-13, EAN-8, UPC-A and UPC-E, validation as read and reversed, UPC-E
// expansion and the 2- and 5-digit add-ons.
#include "linear/ean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// ---- Tables (ISO/IEC 15420) ----

// Module widths of each digit in line order from its first run: rows 0-9 the L
// patterns (number set A, odd parity), rows 10-19 the G patterns (number set B,
// even parity: L reversed). A right-half (number set C) digit has the L widths,
// so read forwards it matches its L row.
constexpr uint8_t kDigitPatterns[20][4] = {
    {3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},  // L 0-4
    {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2},  // L 5-9
    {1, 1, 2, 3}, {1, 2, 2, 2}, {2, 2, 1, 2}, {1, 1, 4, 1}, {2, 3, 1, 1},  // G 0-4
    {1, 3, 2, 1}, {4, 1, 1, 1}, {2, 1, 3, 1}, {3, 1, 2, 1}, {2, 1, 1, 3},  // G 5-9
};

// Parity patterns as bit strings, first digit most significant.
// EAN-13 first digit by the sets of positions 2-6 (G = 1).
constexpr uint8_t kEan13Parity[10] = {0, 11, 13, 14, 19, 25, 28, 21, 22, 26};
// UPC-E (number system 0) check digit by the sets of its six digits (L = 1).
constexpr uint8_t kUpceParity[10] = {7, 11, 13, 14, 19, 25, 28, 21, 22, 26};
// 5-digit add-on sets (G = 1) by its checksum mod 10.
constexpr uint8_t kAddon5Parity[10] = {24, 20, 18, 17, 12, 6, 3, 10, 9, 5};

// Inverse of a parity table: pattern -> digit, -1 for a pattern no digit has.
struct ParityIndex {
    int8_t digit[64];
    constexpr ParityIndex(const uint8_t (&patterns)[10]) : digit() {
        for (int k = 0; k < 64; ++k) digit[k] = -1;
        for (int d = 0; d < 10; ++d) digit[patterns[d]] = int8_t(d);
    }
};
constexpr ParityIndex kEan13FirstDigit(kEan13Parity);
constexpr ParityIndex kUpceCheckDigit(kUpceParity);

// Least-squares error above which a digit is not taken.
constexpr float kMaxDigitError = 6.0f;

// The white a symbol needs on either side, in modules (the standard asks 7 to
// 11; printers and cut images leave less), and after a UPC-E, whose end guard
// is the centre guard of an EAN-13 and its next bar. Where the image edge
// bounds an EAN-13 or UPC-A the white is not asked for: no part of another
// symbol has their two guards and twelve digits, and whole symbols printed
// close to the edge of a label still read.
constexpr float kQuietModules = 4.0f;
constexpr float kUpceQuietModules = 5.0f;


// Below 2 pixels a module (the least-squares match) almost every group of four runs
// fits some L and some G row within kMaxDigitError, and a number built from near-ties
// passes the check digit one time in ten, on every row alike. So a digit is taken
// only when it is clearly the closest of its candidates, in squared modules (two
// patterns lie at least 2 apart):
// - as read, its row must beat every other row of its own set (the other set's best
//   may tie with it: the parity is then settled by the symbol's structure);
// - in the place of the winner (a try that demands the other set), the best row of
//   the set that lost must beat every row but the winner by a wider margin.
// Measured on zint EAN-13 symbols box-resized to 1.1-1.5 pixels a module: no read
// of another number in 1000 symbols, against about one in eleven without the rule.
constexpr float kFirstChoiceMargin = 0.3f;
constexpr float kSecondChoiceMargin = 1.0f;
// An add-on digit's winner must beat every other row by this much (squared modules).
constexpr float kAddOnMargin = 0.5f;
// How much farther than the nearest row, in squared modules over its three
// like-edge distances, an add-on digit's winner may lie.
constexpr float kAddOnEdgeSlack = 0.25f;

// The strings of one read, one character per position.
struct UpceanRead {
    char digit[QV_UPCEAN_MAX_POSITIONS + 1];   // the digit as read
    char lDigit[QV_UPCEAN_MAX_POSITIONS + 1];  // digit of the best L row
    char gDigit[QV_UPCEAN_MAX_POSITIONS + 1];  // digit of the best G row
    char set[QV_UPCEAN_MAX_POSITIONS + 1];     // set letter
    // Whether the best L (G) row is clearly closer than every other row of its set,
    // so that its digit may stand in for the one read.
    bool lClear[QV_UPCEAN_MAX_POSITIONS];
    bool gClear[QV_UPCEAN_MAX_POSITIONS];
    // Whether the digit as read is clearly closer than every other row.
    bool clear[QV_UPCEAN_MAX_POSITIONS];
};

// One digit's match: the winning row and, per set, its best digit and whether that
// digit is clearly the set's best.
struct DigitMatch {
    int row = -1;
    int l = -1, g = -1;
    bool lClear = false, gClear = false;
    bool clear = false;  // the winner itself
    // The winner is clearly closer than every other row of either set: what an
    // add-on digit needs, whose set is half of its only check.
    bool unique = false;
};

void clear_read(UpceanRead *r) {
    std::memset(r->digit, QV_UPCEAN_NO_DIGIT, QV_UPCEAN_MAX_POSITIONS);
    std::memset(r->lDigit, QV_UPCEAN_NO_DIGIT, QV_UPCEAN_MAX_POSITIONS);
    std::memset(r->gDigit, QV_UPCEAN_NO_DIGIT, QV_UPCEAN_MAX_POSITIONS);
    std::memset(r->set, QV_UPCEAN_NO_DIGIT, QV_UPCEAN_MAX_POSITIONS);
    r->digit[QV_UPCEAN_MAX_POSITIONS] = r->lDigit[QV_UPCEAN_MAX_POSITIONS] = 0;
    r->gDigit[QV_UPCEAN_MAX_POSITIONS] = r->set[QV_UPCEAN_MAX_POSITIONS] = 0;
    for (int k = 0; k < QV_UPCEAN_MAX_POSITIONS; ++k) r->lClear[k] = r->gClear[k] = r->clear[k] = false;
}

int decode_digit(int index, const uint16_t *runs, int runCount, float module, int thinSpace, DigitMatch *m,
                 bool addOn = false);

char digit_char(int d) { return d < 0 ? QV_UPCEAN_NO_DIGIT : char('0' + d); }

int sum_runs(const uint16_t *runs, int first, int end) {
    int sum = 0;
    for (int k = first; k < end; ++k) sum += runs[k];
    return sum;
}

int first_row_with(const int *m) {
    for (int row = 0; row < 20; ++row)
        if (kDigitPatterns[row][0] == m[0] && kDigitPatterns[row][1] == m[1] && kDigitPatterns[row][2] == m[2] &&
            kDigitPatterns[row][3] == m[3])
            return row;
    return -1;
}

// Positions first..end-1 read the other way: digits in reverse order, each set
// letter swapped (a pattern read backwards is the other parity).
void reverse_positions(char *digits, char *sets, int first, int end) {
    for (int a = first, b = end - 1; a < b; ++a, --b) {
        const char d = digits[a];
        digits[a] = digits[b];
        digits[b] = d;
        const char t = sets[a];
        sets[a] = sets[b];
        sets[b] = t;
    }
    for (int k = first; k < end; ++k) {
        if (sets[k] == QV_UPCEAN_SET_L)
            sets[k] = QV_UPCEAN_SET_G;
        else if (sets[k] == QV_UPCEAN_SET_G)
            sets[k] = QV_UPCEAN_SET_L;
    }
}

bool any_missing(const char *digits, int first, int end) {
    for (int k = first; k < end; ++k)
        if (digits[k] < '0' || digits[k] > '9') return true;
    return false;
}

// Reads `count` digits from run index *index on (four runs each), storing them
// from position *pos, then tests for the guard that must follow. On success
// *index is the guard's first run.
bool read_half(BarcodeState *s, const uint16_t *runs, int runCount, int row, int *index, int count, float module,
               int thinSpace, UpceanRead *r, int *pos) {
    int at = *index;
    for (int k = 0; k < count; ++k) {
        if (*pos >= QV_UPCEAN_MAX_POSITIONS - 1) return false;
        if (at >= 0 && at + 4 <= runCount)
            QV_TRACE(s, "%d %d %d %d %f\n", runs[at], runs[at + 1], runs[at + 2], runs[at + 3], double(module));
        DigitMatch m;
        if (decode_digit(at, runs, runCount, module, thinSpace, &m) < 0) return false;
        const int d = m.row % 10;
        QV_TRACE(s, "Matched char %d (%d, %d)\n", d, m.l, m.g);
        r->digit[*pos] = digit_char(d);
        r->lDigit[*pos] = digit_char(m.l);
        r->gDigit[*pos] = digit_char(m.g);
        r->set[*pos] = m.row < 10 ? QV_UPCEAN_SET_L : QV_UPCEAN_SET_G;
        r->lClear[*pos] = m.lClear;
        r->gClear[*pos] = m.gClear;
        r->clear[*pos] = m.clear;
        ++*pos;
        at += 4;
    }
    char set = 0;
    int l = -1, g = -1;
    _upcean_read_char(at, s, runs, runCount, row, 1, &set, &l, &g, module, thinSpace);
    if (set != QV_UPCEAN_SET_GUARD) return false;
    *index = at;
    return true;
}

// Whether every digit of positions first..end-1 was clearly the closest row of its set.
bool all_clear(const UpceanRead &r, int first, int end) {
    for (int k = first; k < end; ++k)
        if (!r.clear[k]) return false;
    return true;
}

// The white run at run index `index` (even, at most n), in pixels. The
// dispatcher does not offer a line's last run when it is white: at n the white
// is what is left of the line after the last bar offered, none when the line
// ends on that bar (the image edge cuts the symbol). x is the position of run b.
float white_after(const BarcodeState *s, const uint16_t *runs, int n, int x, int b, int index) {
    if (index < n) return float(runs[index]);
    if (index > n) return 0.0f;
    const int64_t rest = int64_t(s->lineLength) - x - sum_runs(runs, b, n);
    return rest > 0 ? float(rest) : 0.0f;
}

// Appends " <value>" with the add-on's own number of digits.
void append_addon(char *text, size_t size, int value, int length) {
    const size_t used = std::strlen(text);
    if (used < size) std::snprintf(text + used, size - used, " %.*d", length, value);
}

}  // namespace

// ---- Guards and digits ----

int _upcean_guard_test(BarcodeState *s, int index, const uint16_t *runs, int runCount, float module) {
    bool pass = index >= 0 && index + 3 <= runCount;
    const float tolerance = module / 2.0f + 1.0f;
    for (int k = 0; pass && k < 3; ++k)
        if (!_qv_within(float(runs[index + k]), module, tolerance)) pass = false;
    if (pass) {
        QV_TRACE(s, "UPC Guard Test Passed\n");
        return 0;
    }
    QV_TRACE(s, "UPC Guard Test Failed\n");
    return -1;
}

int _upcean_match_rounded(const uint16_t *w, float unit) {
    int m[4];
    for (int k = 0; k < 4; ++k) {
        m[k] = int((float(w[k]) + unit / 2.0f) / unit);
        if (m[k] < 1) m[k] = 1;
    }
    return first_row_with(m);
}

int _upcean_match_edges(const uint16_t *w, float unit) {
    // Distances between like edges survive ink spread that moves every edge of
    // one colour the same way; the narrowest run is taken as one module.
    const int e1 = int((float(w[0] + w[1]) + unit / 2.0f) / unit);
    const int e2 = int((float(w[1] + w[2]) + unit / 2.0f) / unit);
    const int e3 = int((float(w[2] + w[3]) + unit / 2.0f) / unit);
    int m[4];
    if (w[3] < w[0] && w[3] < w[1] && w[3] < w[2]) {
        m[0] = e1 - e2 + e3 - 1, m[1] = e2 - e3 + 1, m[2] = e3 - 1, m[3] = 1;
    } else if (w[2] < w[0] && w[2] < w[1]) {
        m[0] = e1 - e2 + 1, m[1] = e2 - 1, m[2] = 1, m[3] = e3 - 1;
    } else if (w[1] < w[0]) {
        m[0] = e1 - 1, m[1] = 1, m[2] = e2 - 1, m[3] = e3 - e2 + 1;
    } else {
        m[0] = 1, m[1] = e1 - 1, m[2] = e2 - e1 + 1, m[3] = e3 + e1 - e2 - 1;
    }
    const int row = first_row_with(m);
    // 1 and 7, and 2 and 8, have the same distances between like edges in either
    // set: the narrowest run alone, a pixel off at these sizes, would choose. The
    // first and third runs together tell them apart by two modules; halfway
    // between, neither is taken.
    const int digit = row % 10;
    if (row < 0 || (digit != 1 && digit != 2 && digit != 7 && digit != 8)) return row;
    const int twin = row - digit + (digit == 1 ? 7 : digit == 7 ? 1 : digit == 2 ? 8 : 2);
    const float outer = float(w[0] + w[2]) / unit;
    const float own = float(kDigitPatterns[row][0] + kDigitPatterns[row][2]);
    const float other = float(kDigitPatterns[twin][0] + kDigitPatterns[twin][2]);
    const float mid = (own + other) / 2.0f;
    if (std::fabs(outer - mid) < 0.3f) return -1;
    return (outer < mid) == (own < other) ? row : twin;
}

int _upcean_match_digit(int index, const uint16_t *runs, float unit, int *lDigit, int *gDigit) {
    const uint16_t *w = runs + index;
    int row;
    if ((index & 1) == 0) {
        row = _upcean_match_edges(w, unit);
        if (row < 0) row = _upcean_match_rounded(w, unit);
    } else {
        row = _upcean_match_rounded(w, unit);
        if (row < 0) row = _upcean_match_edges(w, unit);
    }
    *lDigit = row >= 0 && row < 10 ? row : -1;
    *gDigit = row >= 10 ? row - 10 : -1;
    return row;
}

namespace {

int decode_digit(int index, const uint16_t *runs, int runCount, float module, int thinSpace, DigitMatch *m,
                 bool addOn) {
    *m = DigitMatch();
    if (index < 0 || index + 4 > runCount) return -1;
    const uint16_t *r = runs + index;
    const float c = float(int(r[0]) + r[1] + r[2] + r[3]) / 7.0f;
    if (std::fabs(module - c) > module / 3.0f) return -1;
    int wholeRow = -1;
    if (c > 2.0f) {
        // Whole modules: one row, no second choice. An add-on digit is also
        // matched by least squares below, and both must name the same row: the
        // edge distances alone cannot tell 1 from 7 or 2 from 8, and a line that
        // grazes the ends of the add-on's shorter bars has them far off.
        wholeRow = _upcean_match_digit(index, runs, c, &m->l, &m->g);
        if (addOn) {
            if (wholeRow < 0) return -1;
            m->l = m->g = -1;
        }
    }
    if (c > 2.0f && !addOn) {
        m->row = wholeRow;
        m->lClear = m->l >= 0;
        m->gClear = m->g >= 0;
        m->clear = m->row >= 0;
        return m->row;
    }

    float unit = 1.0f;
    float w[4] = {float(r[0]), float(r[1]), float(r[2]), float(r[3])};
    if (c >= 1.2f) {
        unit = c;
        if (thinSpace) {
            // Ink spread narrowed the spaces by about a pixel: give it back.
            const float barShift = (index & 1) ? -1.0f : 1.0f;
            w[0] += barShift, w[2] += barShift;
            w[1] -= barShift, w[3] -= barShift;
        }
    }
    int best = -1, bestL = -1, bestG = -1;
    float bestError = 0, bestLError = 0, bestGError = 0;
    float secondError = -1;  // the runner-up of all rows
    float nextLError = -1, nextGError = -1;  // the runner-up of each set
    for (int t = 0; t < 20; ++t) {
        float error = 0;
        for (int k = 0; k < 4; ++k) {
            const float d = unit * float(kDigitPatterns[t][k]) - w[k];
            error += d * d;
        }
        if (best < 0 || error < bestError) {
            if (best >= 0) secondError = bestError;
            best = t, bestError = error;
        } else if (secondError < 0 || error < secondError) {
            secondError = error;
        }
        float &bestSet = t < 10 ? bestLError : bestGError;
        float &nextSet = t < 10 ? nextLError : nextGError;
        int &bestRow = t < 10 ? bestL : bestG;
        if (bestRow < 0 || error < bestSet) {
            if (bestRow >= 0) nextSet = bestSet;
            bestRow = t, bestSet = error;
        } else if (nextSet < 0 || error < nextSet) {
            nextSet = error;
        }
    }
    const float margin = kSecondChoiceMargin * unit * unit;
    m->l = bestLError > kMaxDigitError ? -1 : bestL;
    m->g = bestGError > kMaxDigitError ? -1 : bestG - 10;
    // The set that lost has its best row second at most: it may stand in for the
    // winner only when every row but the winner lies clearly farther off (the
    // runner-up of either set).
    const float nextError = std::min(nextLError, nextGError);
    m->lClear = m->l >= 0 && nextError - bestLError >= margin;
    m->gClear = m->g >= 0 && nextError - bestGError >= margin;
    m->clear = (best < 10 ? nextLError : nextGError) - bestError >= kFirstChoiceMargin * unit * unit;
    m->row = bestError > kMaxDigitError ? -1 : best;
    if (addOn) {
        // Above 2 pixels the allowance grows with the module, as the edge matcher's does.
        const float scale = std::max(1.0f, unit * unit / 4.0f);
        m->row = bestError > kMaxDigitError * scale || (wholeRow >= 0 && wholeRow != best) ? -1 : best;
        // Ink, or a threshold that takes the grey edges of the bars for ink, moves
        // every edge of one colour the same way: the runs then lie close to
        // another row, while the distances between like edges stay. The winner
        // must also be among the rows nearest in those distances (1 and 7, 2 and
        // 8 share theirs).
        if (m->row >= 0) {
            float edges[3];
            for (int k = 0; k < 3; ++k) edges[k] = float(r[k] + r[k + 1]) / c;
            float winnerEdgeError = 0, bestEdgeError = -1;
            for (int t = 0; t < 20; ++t) {
                float error = 0;
                for (int k = 0; k < 3; ++k) {
                    const float d = edges[k] - float(kDigitPatterns[t][k] + kDigitPatterns[t][k + 1]);
                    error += d * d;
                }
                if (t == best) winnerEdgeError = error;
                if (bestEdgeError < 0 || error < bestEdgeError) bestEdgeError = error;
            }
            if (winnerEdgeError > bestEdgeError + kAddOnEdgeSlack) m->row = -1;
        }
        m->unique = m->row >= 0 && secondError - bestError >= kAddOnMargin * unit * unit;
    }
    return m->row;
}

}  // namespace

int _upcean_decode_digit(int index, const uint16_t *runs, int runCount, int row, float module, int *lDigit,
                         int *gDigit, int thinSpace) {
    (void)row;
    DigitMatch m;
    const int t = decode_digit(index, runs, runCount, module, thinSpace, &m);
    *lDigit = m.l;
    *gDigit = m.g;
    return t;
}

int _upcean_read_char(int index, BarcodeState *s, const uint16_t *runs, int runCount, int row, int guardExpected,
                      char *set, int *lDigit, int *gDigit, float module, int thinSpace) {
    *lDigit = -1;
    *gDigit = -1;
    if (index >= 0 && index + 4 <= runCount)
        QV_TRACE(s, "%d %d %d %d %f\n", runs[index], runs[index + 1], runs[index + 2], runs[index + 3],
                 double(module));
    if (guardExpected) {
        if (_upcean_guard_test(s, index, runs, runCount, module) == 0) *set = QV_UPCEAN_SET_GUARD;
        return -1;
    }
    const int t = _upcean_decode_digit(index, runs, runCount, row, module, lDigit, gDigit, thinSpace);
    if (t < 0) return -1;
    if (t < 10) {
        *set = QV_UPCEAN_SET_L;
        return t;
    }
    *set = QV_UPCEAN_SET_G;
    return t - 10;
}

// ---- Validation ----

int _upcean_check_ean13(char *digits, const char *sets) {
    int pattern = 0;
    for (int k = 2; k <= 6; ++k) pattern = (pattern << 1) | (sets[k] == QV_UPCEAN_SET_G ? 1 : 0);
    const int first = kEan13FirstDigit.digit[pattern];
    if (first < 0) return -1;
    digits[0] = char('0' + first);
    int sum = 0;
    for (int k = 0; k < 13; ++k) sum += (digits[k] - '0') * ((k & 1) ? 3 : 1);
    return sum % 10 == 0 ? 0 : -1;
}

int _upcean_check_ean8(const char *digits, const char *sets) {
    for (int k = 0; k < 8; ++k)
        if (sets[k] != QV_UPCEAN_SET_L) return -1;
    int sum = 0;
    for (int k = 0; k < 8; ++k) sum += (digits[k] - '0') * ((k & 1) ? 1 : 3);
    return sum % 10 == 0 ? 0 : -1;
}

int _upcean_expand_upce(const char *p, const char *sets, char *upca) {
    int pattern = 0;
    for (int k = 0; k < 6; ++k) pattern = (pattern << 1) | (sets[k] == QV_UPCEAN_SET_L ? 1 : 0);
    const int check = kUpceCheckDigit.digit[pattern];
    if (check < 0) return -1;
    const char z = '0';
    char tail[8];
    switch (p[5]) {
    case '0':
    case '1':
    case '2': {
        const char t[8] = {p[5], z, z, z, z, p[2], p[3], p[4]};
        std::memcpy(tail, t, 8);
        break;
    }
    case '3': {
        const char t[8] = {p[2], z, z, z, z, z, p[3], p[4]};
        std::memcpy(tail, t, 8);
        break;
    }
    case '4': {
        const char t[8] = {p[2], p[3], z, z, z, z, z, p[4]};
        std::memcpy(tail, t, 8);
        break;
    }
    default: {
        const char t[8] = {p[2], p[3], p[4], z, z, z, z, p[5]};
        std::memcpy(tail, t, 8);
        break;
    }
    }
    upca[0] = '0';
    upca[1] = p[0];
    upca[2] = p[1];
    std::memcpy(upca + 3, tail, 8);
    int sum = 0;
    for (int k = 0; k < 11; ++k) sum += (upca[k] - '0') * ((k & 1) ? 1 : 3);
    const int computed = (10 - sum % 10) % 10;
    if (computed != check) return -1;
    upca[11] = char('0' + check);
    upca[12] = 0;
    return 0;
}

namespace {

// The validations, telling whether the read was valid only reversed (the line
// crossed the symbol from its end guard).
int validate_ean13(char *digits, char *sets, bool *reversed) {
    *reversed = false;
    if (any_missing(digits, 1, 13)) return -1;
    if (_upcean_check_ean13(digits, sets) == 0) return 0;
    reverse_positions(digits, sets, 1, 13);
    *reversed = true;
    return _upcean_check_ean13(digits, sets);
}

int validate_ean8(char *digits, char *sets, bool *reversed) {
    *reversed = false;
    if (any_missing(digits, 0, 8)) return -1;
    if (_upcean_check_ean8(digits, sets) == 0) return 0;
    reverse_positions(digits, sets, 0, 8);
    *reversed = true;
    return _upcean_check_ean8(digits, sets);
}

// Longest add-on in runs: guard 3, five digits of 4 and four separators of 2.
constexpr int kAddonRuns = 31;

// The add-on of a symbol read from its end guard lies before the start index:
// its runs, read back to front, are handed to the add-on reader in their own
// order. Returns the value (or -1) and the run index where the add-on begins.
int read_addon_before(BarcodeState *s, const uint16_t *runs, int b, int row, int thinSpace, float module,
                      int *length, int *firstRun) {
    // local[j] = runs[b - 1 - j]: local[0] the gap, local[1] the add-on's first bar.
    uint16_t local[kAddonRuns + 3];
    int count = b;
    if (count > kAddonRuns + 3) count = kAddonRuns + 3;
    for (int j = 0; j < count; ++j) local[j] = runs[b - 1 - j];
    int end = 0;
    const int value = _upcean_read_addon(1, s, local, row, count, thinSpace, module, length, &end);
    if (value < 0) return -1;
    *firstRun = b - end;
    return value;
}

}  // namespace

int _upcean_validate_ean13(char *digits, char *sets) {
    bool reversed;
    return validate_ean13(digits, sets, &reversed);
}

int _upcean_validate_ean8(char *digits, char *sets) {
    bool reversed;
    return validate_ean8(digits, sets, &reversed);
}

int _upcean_validate_upce(char *digits, char *sets, int convertToUpca, int showCheckDigit, char *text,
                          int textSize) {
    if (textSize < 13 || any_missing(digits, 0, 6)) return -1;
    // As read only: the reader meets a UPC-E's digits in order from its start
    // guard (from its end guard they do not line up with the runs), and the
    // left half of an EAN-13 whose first digit is 3, 6, 8 or 9 turned end for
    // end has the sets of a UPC-E.
    char upca[13];
    if (_upcean_expand_upce(digits, sets, upca) != 0) return -1;
    if (convertToUpca) {
        std::memcpy(text, upca, 13);
        if (!showCheckDigit) text[11] = 0;
    } else {
        text[0] = '0';
        std::memcpy(text + 1, digits, 6);
        text[7] = upca[11];
        text[8] = 0;
        if (!showCheckDigit) text[7] = 0;
    }
    return 0;
}

// ---- Add-ons ----

int _upcean_addon_guard_test(const uint16_t *g, float module) {
    // A tenth of the guard is no pixel at all below 2.5 pixels a module, where
    // each edge lands a pixel either way: allow part of a module too. The width
    // stays far from three modules (a start guard of a symbol beside it), and
    // ink that moves the edges keeps the second bar the wider one.
    const float d = float(g[0] + g[1] + g[2]);
    const float tenth = float(int(d) / 10);
    if (std::fabs(4.0f * module - d) > std::max(tenth, 0.75f * module)) return -1;
    const float skew = float(int(g[0]) + g[1] - g[2]);
    if (std::fabs(skew) > std::max(tenth, 0.5f * module + 1.0f)) return -1;
    if (g[2] <= g[0]) return -1;
    return 0;
}

int _upcean_read_addon(int first, BarcodeState *s, const uint16_t *runs, int row, int runCount, int thinSpace,
                       float module, int *length, int *endIndex) {
    (void)row;
    if (first < 0 || runCount < first + 13) return -1;
    // The add-on's own guard tells whether ink narrowed its spaces: the symbol's
    // start guard, seen on another stretch of the line, need not agree.
    (void)thinSpace;
    const uint16_t *guard = runs + first;
    const int addOnThin = (guard[0] > 2 && guard[1] == 1 && guard[2] > 2) ? 1 : 0;
    if (_upcean_addon_guard_test(runs + first, module) != 0) return -1;
    int digits[5];
    int sets = 0;
    int count = 0;
    int at = first + 3;
    int next = at;
    const float separatorLimit = 4.0f * module;
    while (count < 5) {
        if (at + 4 <= runCount)
            QV_TRACE(s, "%d %d %d %d %f\n", runs[at], runs[at + 1], runs[at + 2], runs[at + 3], double(module));
        // Add-on digits have only a weak check: each must be clearly its row.
        DigitMatch m;
        const int t = decode_digit(at, runs, runCount, module, addOnThin, &m, true);
        if (t < 0 || !m.unique) return -1;
        digits[count++] = t % 10;
        // The parity is the winning row's: an L digit whose pattern lies close to
        // some G pattern is still an L digit.
        sets = (sets << 1) | (t >= 10 ? 1 : 0);
        next = at + 4;
        if (count == 5 || runCount - next < 6 || float(runs[next]) > separatorLimit) break;
        at = next + 2;
    }
    // The line may end on the add-on's last bar: nothing dark follows it there.
    if (next < runCount && float(runs[next]) < separatorLimit) return -1;
    int value = 0;
    for (int k = 0; k < count; ++k) value = value * 10 + digits[k];
    if (count == 2) {
        if (value % 4 != sets) return -1;
    } else if (count == 5) {
        const int checksum = 3 * (digits[0] + digits[2] + digits[4]) + 9 * (digits[1] + digits[3]);
        if (kAddon5Parity[checksum % 10] != sets) return -1;
    } else {
        return -1;
    }
    *length = count;
    *endIndex = next;
    return value;
}

// ---- The reader ----

int _qv_read_upcean(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int kind) {
    const BarcodeOptions *o = s->pOptions;
    const int n = int(runCount);
    int b = int(index);
    if ((b & 1) == 0) {
        if (b >= n) return 0;
        x += runs[b];
        ++b;
    }
    if (b + 9 >= n) return 0;

    const int g0 = runs[b], g1 = runs[b + 1], g2 = runs[b + 2];
    if (g0 + g2 < g1) return 0;
    const int firstDigitWidth = sum_runs(runs, b + 3, b + 7);
    float module = float(firstDigitWidth) / 7.0f;
    const int flags = firstDigitWidth < 14 ? QV_FLAG_RETEST : 0;
    const int thinSpace = (g0 > 2 && g1 == 1 && g2 > 2) ? 1 : 0;
    QV_TRACE(s, "Passed basic test OK\n");
    if (_upcean_guard_test(s, b, runs, n, module) != 0) return 0;
    // A symbol is only read whole, between its quiet zones. The dispatcher offers
    // the line's first bar whatever lies before it, and there a narrow white is
    // the image edge cutting through a symbol.
    const bool thirteen = kind == QV_UPCEAN_KIND_EAN13 || kind == QV_UPCEAN_KIND_UPCA;
    if (!(b == 1 && thirteen) && float(runs[b - 1]) < kQuietModules * module) return 0;

    const int halfDigits = kind == QV_UPCEAN_KIND_EAN8 ? 4 : 6;
    UpceanRead r;
    clear_read(&r);
    int pos = thirteen ? 1 : 0;
    int at = b + 3;
    if (!read_half(s, runs, n, row, &at, halfDigits, module, thinSpace, &r, &pos)) return 0;

    char text[64];
    if (kind == QV_UPCEAN_KIND_UPCE) {
        if (pos != 6 || !all_clear(r, 0, 6)) return 0;
        char digits[7], sets[7];
        std::memcpy(digits, r.digit, 6);
        std::memcpy(sets, r.set, 6);
        digits[6] = sets[6] = 0;
        if (_upcean_validate_upce(digits, sets, o->ConvertUPCEToEAN13, o->ShowCheckDigit, text, int(sizeof(text))) !=
            0)
            return 0;
        // The UPC-E end guard: six runs of one module, the first three already
        // tested as a guard. The centre guard of an EAN-13 and the first bar after
        // it look the same, so the white after the guard must be a quiet zone (an
        // add-on's gap at the least), never the space of the next digit (at most
        // four modules), nor the image edge.
        const int guard = at;
        if (guard + 6 > n) return 0;
        if (_upcean_guard_test(s, guard + 3, runs, n, module) != 0) return 0;
        const int endIndex = guard + 6;
        int end = endIndex;
        const float after = white_after(s, runs, n, x, b, endIndex);
        if (after < kUpceQuietModules * module) return 0;
        // An add-on at its gap after the guard, read as for the other kinds; without
        // one the symbol needs the session's quiet zone too, unless nothing but
        // white follows it to the end of the line.
        int addon = -1, addonLength = 0, addonEnd = 0;
        if (o->ReadEAN13Supplemental && endIndex + 4 < n)
            addon = _upcean_read_addon(endIndex + 1, s, runs, row, n, thinSpace, module, &addonLength, &addonEnd);
        if (addon >= 0 && white_after(s, runs, n, x, b, addonEnd) < kQuietModules * module) addon = -1;
        if (addon >= 0) {
            append_addon(text, sizeof(text), addon, addonLength);
            end = addonEnd;
        } else if (endIndex < n && after < float(quiet_size)) {
            return 0;
        }
        const int endPosition = x + sum_runs(runs, b, end);
        _qv_add_bar_code(s, text, "UPCE", row, row, x, endPosition, flags);
        return 1;
    }

    // Right half: the centre guard is five runs.
    at += 5;
    if (at + 4 > n) return 0;
    module = float(sum_runs(runs, at, at + 4)) / 7.0f;
    QV_TRACE(s, "Before second phase\n");
    const int leftCount = pos - (thirteen ? 1 : 0);
    if (!read_half(s, runs, n, row, &at, halfDigits, module, thinSpace, &r, &pos)) return 0;
    QV_TRACE(s, "After second phase\n");
    if (pos - (thirteen ? 1 : 0) != 2 * leftCount) return 0;
    const int endIndex = at + 3;
    if (!(endIndex == n && thirteen) && white_after(s, runs, n, x, b, endIndex) < kQuietModules * module) return 0;

    int length = 0;
    bool reversed = false;
    if (thirteen) {
        if (pos != 13) return 0;
        char digits[14], sets[14];
        bool valid = false;
        for (int attempt = 0; attempt < 4 && !valid; ++attempt) {
            // A try may take the best L or G digit where the other set won; such a
            // second choice stands only when it is clearly its set's best.
            bool sound = true;
            for (int k = 0; k < 13; ++k) {
                const bool left = k <= 6;
                char source = 'r';  // 'r' as read, 'l' best L, 'g' best G
                switch (attempt) {
                case 0:
                    source = left ? 'r' : 'l';
                    sets[k] = left ? r.set[k] : QV_UPCEAN_SET_L;
                    break;
                case 1:
                    source = left ? 'g' : 'r';
                    sets[k] = (k >= 1 && k <= 5) ? QV_UPCEAN_SET_G : r.set[k];
                    break;
                case 2:
                    source = 'l';
                    sets[k] = QV_UPCEAN_SET_L;
                    break;
                default:
                    source = 'g';
                    sets[k] = QV_UPCEAN_SET_G;
                    break;
                }
                digits[k] = source == 'r' ? r.digit[k] : source == 'l' ? r.lDigit[k] : r.gDigit[k];
                if (k > 0 && !r.clear[k] && (source == 'r' || (source == 'l') == (r.set[k] == QV_UPCEAN_SET_L)))
                    sound = false;
                if (k > 0 && source == 'l' && r.set[k] != QV_UPCEAN_SET_L && !r.lClear[k]) sound = false;
                if (k > 0 && source == 'g' && r.set[k] != QV_UPCEAN_SET_G && !r.gClear[k]) sound = false;
            }
            digits[13] = sets[13] = 0;
            valid = sound && validate_ean13(digits, sets, &reversed) == 0;
        }
        if (!valid) return 0;
        length = o->ShowCheckDigit ? 13 : 12;
        std::memcpy(text, digits, size_t(length));
    } else {
        if (pos != 8 || !all_clear(r, 0, 8)) return 0;
        char digits[9], sets[9];
        std::memcpy(digits, r.digit, 8);
        std::memcpy(sets, r.set, 8);
        digits[8] = sets[8] = 0;
        if (validate_ean8(digits, sets, &reversed) != 0) return 0;
        length = o->ShowCheckDigit ? 8 : 7;
        std::memcpy(text, digits, size_t(length));
    }
    text[length] = 0;

    int end = endIndex;
    int start = b;
    if (o->ReadEAN13Supplemental) {
        int addonLength = 0, addonEnd = 0, addonStart = 0;
        int addon = -1;
        if (!reversed) {
            if (endIndex + 4 < n)
                addon = _upcean_read_addon(endIndex + 1, s, runs, row, n, thinSpace, module, &addonLength, &addonEnd);
            if (addon >= 0 && white_after(s, runs, n, x, b, addonEnd) < kQuietModules * module) addon = -1;
        } else {
            // Read from its end guard, the symbol has its add-on before it: both
            // directions of a line must give the same value.
            addon = read_addon_before(s, runs, b, row, thinSpace, module, &addonLength, &addonStart);
        }
        if (addon >= 0) {
            append_addon(text, sizeof(text), addon, addonLength);
            if (reversed)
                start = addonStart;
            else
                end = addonEnd;
        }
    }

    const char *type = "EAN8";
    const char *value = text;
    if (thirteen) {
        if (text[0] == '0' && o->ReadUPCA) {
            type = "UPCA";
            value = text + 1;
        } else if (o->ReadUPCA && !o->ReadEAN13) {
            return 0;
        } else {
            type = "EAN13";
        }
    }
    const int startPosition = x - sum_runs(runs, start, b);
    const int endPosition = x + sum_runs(runs, b, end);
    _qv_add_bar_code(s, value, type, row, row, startPosition, endPosition, flags);
    return endIndex;
}
