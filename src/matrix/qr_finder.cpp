// QR finder patterns on the rows of the horizontal pass: ratio test on the
// runs, confirmation by vertical and horizontal cross-checks on the grey image,
// pairs on one row with an immediate search for the third finder, and the
// page-wide candidate table the page entry draws triples from.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <cstdlib>
#include <cstring>

#include "core/pagefinish.h"
#include "core/results.h"
#include "matrix/qr.h"

namespace {

inline bool inside(const BarcodeState *s, int row, int column) {
    const QVBitmap *g = s->pGreyBitmap;
    return row >= 0 && column >= 0 && row < g->bmHeight && column < g->bmWidth;
}

inline bool grey_dark(uint8_t value, int threshold, const QrSymbol *symbol) {
    return symbol->polarity ? value >= threshold : value < threshold;
}

// The longest run a cross-check walks. A finder's runs across are each shorter
// than its whole width along the row: a run that grows past it belongs to a dark
// area or a text line, and walking it whole is what makes lines of text costly.
inline int run_cap(const BarcodeState *s, const QrSymbol *symbol) {
    if (symbol->runCap > 0) return symbol->runCap;
    const QVBitmap *g = s->pGreyBitmap;
    return g->bmWidth > g->bmHeight ? g->bmWidth : g->bmHeight;
}

}  // namespace

// ---------------------------------------------------------------- pixel tests

bool _qr_is_dark_3x3(int row, int column, const BarcodeState *s, const QrSymbol *symbol) {
    const QVBitmap *g = s->pGreyBitmap;
    if (row <= 0 || column <= 0 || row >= g->bmHeight - 1 || column >= g->bmWidth - 1) return false;
    int sum = 0;
    for (int r = row - 1; r <= row + 1; ++r) {
        const uint8_t *p = s->ppGreyRows[r] + column - 1;
        sum += p[0] + p[1] + p[2];
    }
    const int limit = 9 * s->greyThreshold2D;
    return symbol->polarity ? sum >= limit : sum < limit;
}

bool _qr_is_dark(int row, int column, const BarcodeState *s, const QrSymbol *symbol) {
    if (symbol->averaging && !symbol->smallFinder) return _qr_is_dark_3x3(row, column, s, symbol);
    if (!inside(s, row, column)) return false;
    return grey_dark(s->ppGreyRows[row][column], s->greyThreshold2D, symbol);
}

bool _qr_is_dark_tolerant(int row, int column, int stepRow, int stepColumn, const BarcodeState *s,
                          const QrSymbol *symbol) {
    if (symbol->smallFinder) return _qr_is_dark(row, column, s, symbol);
    if (_qr_is_dark(row, column, s, symbol)) return true;
    if (!_qr_is_dark(row + stepRow, column + stepColumn, s, symbol)) return false;
    // Across the walking direction: (stepColumn, stepRow) turned a quarter.
    for (int k = 1; k <= 2; ++k) {
        if (_qr_is_dark(row + k * stepColumn, column + k * stepRow, s, symbol)) return true;
        if (_qr_is_dark(row - k * stepColumn, column - k * stepRow, s, symbol)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- ratio test

namespace {

// The second chance as first written, in doubles. Kept for the boundary cases
// of the integer form below, where a sum lies exactly on a limit and only this
// arithmetic says on which side.
bool second_chance_double(int a, int b, int c, int d, int e, int total, int finderTolerance) {
    const double m = total / 7.0;
    const double tol = finderTolerance + 0.5;
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    return c >= m && within(a + b, 1.5 * m - tol, 2.5 * m + tol) && within(d + e, 1.5 * m - tol, 2.5 * m + tol) &&
           within(b + c, 3.5 * m - tol, 4.5 * m + tol) && within(c + d, 3.5 * m - tol, 4.5 * m + tol);
}

// The ratio test without its side effect: T when the five runs pass, else 0.
// Every limit is taken times 14 so that it is an integer: a sum strictly inside
// or outside its limit is judged the same by the integers and by the doubles
// (they differ by far less than 1/14), and only a sum exactly on a limit goes
// to the double form. Every chance needs a centre run of at least T / 7 (the
// third one even 2T / 7), which rejects most runs of text at once.
inline int ratio_total(int a, int b, int c, int d, int e, int finderTolerance) {
    const int total = a + b + c + d + e;
    if (total < 7) return 0;
    if (total == 7) return (a == 1 && b == 1 && c == 3 && d == 1 && e == 1) ? total : 0;
    if (7 * c < total) return 0;
    if (total < 14) {
        if (a <= 3 && b <= 3 && d <= 3 && e <= 3 && c >= 5) return total;
    } else {
        const int m10 = total * 10 / 7;
        const int lo = m10 / 2, hi = 3 * m10 / 2;
        auto outer = [&](int w) { return 10 * w >= lo && 10 * w <= hi; };
        if (outer(a) && outer(b) && outer(d) && outer(e) && 10 * c >= 5 * m10 / 2 && 10 * c <= 7 * m10 / 2)
            return total;
    }
    // Second chance: [1.5M - tol, 2.5M + tol] and [3.5M - tol, 4.5M + tol] with
    // M = T / 7 and tol = finderTolerance + 0.5, times 14.
    const int64_t tol14 = 14 * int64_t(finderTolerance) + 7;
    const int64_t t = total;
    const int64_t sums[4] = {14 * int64_t(a + b), 14 * int64_t(d + e), 14 * int64_t(b + c), 14 * int64_t(c + d)};
    const int64_t los[4] = {3 * t - tol14, 3 * t - tol14, 7 * t - tol14, 7 * t - tol14};
    const int64_t his[4] = {5 * t + tol14, 5 * t + tol14, 9 * t + tol14, 9 * t + tol14};
    bool inside = true, onLimit = false;
    for (int k = 0; k < 4; ++k) {
        if (sums[k] < los[k] || sums[k] > his[k]) inside = false;
        if (sums[k] == los[k] || sums[k] == his[k]) onLimit = true;
    }
    if (inside && !onLimit) return total;
    if (inside && second_chance_double(a, b, c, d, e, total, finderTolerance)) return total;
    // Third chance: |2a + b - c|, |b - d| and |c - d - 2e| at most M / 2. M / 2 is
    // T / 14 halved exactly, so 14 x |v| <= T says the same in integers.
    if (14 * std::abs(2 * a + b - c) <= total && 14 * std::abs(b - d) <= total &&
        14 * std::abs(c - d - 2 * e) <= total)
        return total;
    return 0;
}

int ratio_test5(QrSymbol *symbol, int a, int b, int c, int d, int e) {
    symbol->smallFinder = a + b + c + d + e < 24;
    return ratio_total(a, b, c, d, e, symbol->finderTolerance);
}

}  // namespace

// The branch-free loops below run on every group of every row: a processor
// with 256-bit vectors takes twice the groups to an instruction. The same
// source in both clones, so both give the same totals. The sanitizers' builds
// keep one clone: the loader resolves the clones before their runtime is set up
// (the ThreadSanitizer build crashes at load).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KB_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KB_VECTOR_CLONES
#endif

// The ratio test of many groups of five runs at once, in a loop without
// branches that the compiler turns into vector code. The runs of one parity
// lie in x and those of the other in y, so that the groups of one parity are
// read from consecutive places: group k is x[k], y[k], x[k + 1], y[k + 1],
// x[k + 2]. totals[k] is T when the group passes, 0 when it fails, and -1 when
// its only chance is the second one with a sum exactly on a limit that the
// doubles may miss (the caller settles those with ratio_total). Each term is
// the integer form of ratio_total's.
void _qr_finder_ratio_totals(const uint16_t *__restrict x, const uint16_t *__restrict y, int first, int last,
                             int finderTolerance, int32_t *__restrict totals) {
    const int tol14 = 14 * finderTolerance + 7;
    for (int k = first; k <= last; ++k) {
        const int a = x[k], b = y[k], c = x[k + 1], d = y[k + 1], e = x[k + 2];
        const int t = a + b + c + d + e;
        const bool exact7 = (t == 7) & (a == 1) & (b == 1) & (c == 3) & (d == 1) & (e == 1);
        const bool gate = (t >= 8) & (7 * c >= t);
        const bool small = gate & (t < 14) & (a <= 3) & (b <= 3) & (d <= 3) & (e <= 3) & (c >= 5);
        const int m10 = int(unsigned(t) * 10u / 7u);
        const int lo = m10 >> 1, hi = (3 * m10) >> 1;
        const bool modules = gate & (t >= 14) & (10 * a >= lo) & (10 * a <= hi) & (10 * b >= lo) & (10 * b <= hi) &
                             (10 * d >= lo) & (10 * d <= hi) & (10 * e >= lo) & (10 * e <= hi) &
                             (10 * c >= (5 * m10) >> 1) & (10 * c <= (7 * m10) >> 1);
        const int ab = 14 * (a + b), de = 14 * (d + e), bc = 14 * (b + c), cd = 14 * (c + d);
        const int lo1 = 3 * t - tol14, hi1 = 5 * t + tol14, lo2 = 7 * t - tol14, hi2 = 9 * t + tol14;
        const bool box = gate & (ab >= lo1) & (ab <= hi1) & (de >= lo1) & (de <= hi1) & (bc >= lo2) & (bc <= hi2) &
                         (cd >= lo2) & (cd <= hi2);
        // A sum exactly on 1.5M - tol, 2.5M + tol or 4.5M + tol needs T an odd
        // multiple of 7, where the doubles are exact and the sum passes; only
        // the limit 3.5M - tol, met by any odd T, can be missed by the doubles.
        const bool onLimit = (bc == lo2) | (cd == lo2);
        const int x1 = 2 * a + b - c, x2 = b - d, x3 = c - d - 2 * e;
        const bool third = gate & (14 * std::abs(x1) <= t) & (14 * std::abs(x2) <= t) & (14 * std::abs(x3) <= t);
        const bool pass = exact7 | small | modules | (box & !onLimit) | third;
        totals[k] = pass ? t : ((box & onLimit) ? -1 : 0);
    }
}

// The same tests in 16-bit lanes, twice as many to a vector. Every run is
// below kQrShortRun = 600 and |finderTolerance| <= 100, so no term exceeds
// 50 x 599 + 1407 < 32768: each one is the 32-bit form's value, exactly. A
// group with a run at kQrShortRun or more (the caller clamps long runs to it)
// gets -1 and goes to ratio_total like the groups on a limit.
KB_VECTOR_CLONES
void _qr_finder_ratio_totals16(const uint16_t *__restrict x, const uint16_t *__restrict y, int first, int last,
                               int finderTolerance, int16_t *__restrict totals) {
    const int16_t tol14 = int16_t(14 * finderTolerance + 7);
    for (int k = first; k <= last; ++k) {
        const int16_t a = int16_t(x[k]), b = int16_t(y[k]), c = int16_t(x[k + 1]), d = int16_t(y[k + 1]),
                      e = int16_t(x[k + 2]);
        const bool longRun = (a >= kQrShortRun) | (b >= kQrShortRun) | (c >= kQrShortRun) | (d >= kQrShortRun) |
                             (e >= kQrShortRun);
        const int16_t t = int16_t(a + b + c + d + e);
        const bool exact7 = (t == 7) & (a == 1) & (b == 1) & (c == 3) & (d == 1) & (e == 1);
        const bool gate = (t >= 8) & (int16_t(7 * c) >= t);
        const bool small = gate & (t < 14) & (a <= 3) & (b <= 3) & (d <= 3) & (e <= 3) & (c >= 5);
        const int16_t m10 = int16_t(uint16_t(uint16_t(t) * 10u) / 7u);
        const int16_t lo = int16_t(m10 >> 1), hi = int16_t((3 * m10) >> 1);
        const int16_t a10 = int16_t(10 * a), b10 = int16_t(10 * b), c10 = int16_t(10 * c), d10 = int16_t(10 * d),
                      e10 = int16_t(10 * e);
        const bool modules = gate & (t >= 14) & (a10 >= lo) & (a10 <= hi) & (b10 >= lo) & (b10 <= hi) &
                             (d10 >= lo) & (d10 <= hi) & (e10 >= lo) & (e10 <= hi) &
                             (c10 >= int16_t((5 * m10) >> 1)) & (c10 <= int16_t((7 * m10) >> 1));
        const int16_t ab = int16_t(14 * (a + b)), de = int16_t(14 * (d + e)), bc = int16_t(14 * (b + c)),
                      cd = int16_t(14 * (c + d));
        const int16_t lo1 = int16_t(3 * t - tol14), hi1 = int16_t(5 * t + tol14), lo2 = int16_t(7 * t - tol14),
                      hi2 = int16_t(9 * t + tol14);
        const bool box = gate & (ab >= lo1) & (ab <= hi1) & (de >= lo1) & (de <= hi1) & (bc >= lo2) & (bc <= hi2) &
                         (cd >= lo2) & (cd <= hi2);
        const bool onLimit = (bc == lo2) | (cd == lo2);
        const int16_t x1 = int16_t(2 * a + b - c), x2 = int16_t(b - d), x3 = int16_t(c - d - 2 * e);
        const int16_t ax1 = x1 < 0 ? int16_t(-x1) : x1, ax2 = x2 < 0 ? int16_t(-x2) : x2,
                      ax3 = x3 < 0 ? int16_t(-x3) : x3;
        const bool third = gate & (int16_t(14 * ax1) <= t) & (int16_t(14 * ax2) <= t) & (int16_t(14 * ax3) <= t);
        const bool pass = exact7 | small | modules | (box & !onLimit) | third;
        const int16_t settled = pass ? t : ((box & onLimit) ? int16_t(-1) : int16_t(0));
        totals[k] = longRun ? int16_t(-1) : settled;
    }
}

namespace {

// The runs of even and odd index apart, each clamped to kQrShortRun, for the
// 16-bit ratio tests.
KB_VECTOR_CLONES
void split_short_runs(const uint16_t *__restrict runs, int half, uint16_t *__restrict even,
                      uint16_t *__restrict odd) {
    for (int k = 0; k < half; ++k) {
        const uint16_t e = runs[2 * k], o = runs[2 * k + 1];
        even[k] = e < kQrShortRun ? e : uint16_t(kQrShortRun);
        odd[k] = o < kQrShortRun ? o : uint16_t(kQrShortRun);
    }
}

}  // namespace

int _qr_finder_ratio_test(QrSymbol *symbol, int index, const uint16_t *runs, int runCount) {
    if (index < 0 || index + 5 > runCount) return 0;
    return ratio_test5(symbol, runs[index], runs[index + 1], runs[index + 2], runs[index + 3], runs[index + 4]);
}

// ---------------------------------------------------------------- cross-checks

namespace {

// The pixel tests of a cross-check with everything they read held in locals:
// a cross-check makes tens of them, and the exported tests reach the image and
// the threshold through the state and the symbol at every call.
struct GreyView {
    const uint8_t *const *rows;
    int width, height;
    int threshold, threshold9;
    bool lightOnDark;

    bool inside(int row, int column) const {
        return unsigned(row) < unsigned(height) && unsigned(column) < unsigned(width);
    }
    bool pixelDark(int row, int column) const {
        if (!inside(row, column)) return false;
        return (rows[row][column] < threshold) != lightOnDark;
    }
    bool meanDark(int row, int column) const {
        if (row <= 0 || column <= 0 || row >= height - 1 || column >= width - 1) return false;
        int sum = 0;
        for (int r = row - 1; r <= row + 1; ++r) {
            const uint8_t *p = rows[r] + column - 1;
            sum += p[0] + p[1] + p[2];
        }
        return (sum < threshold9) != lightOnDark;
    }
    // _qr_is_dark: Mean is the symbol's averaging flag without a small finder.
    template <bool Mean>
    bool dark(int row, int column) const {
        return Mean ? meanDark(row, column) : pixelDark(row, column);
    }
    // _qr_is_dark_tolerant.
    template <bool Mean>
    bool tolerant(int row, int column, int stepRow, int stepColumn, bool small) const {
        if (dark<Mean>(row, column)) return true;
        if (small) return false;
        if (!dark<Mean>(row + stepRow, column + stepColumn)) return false;
        for (int k = 1; k <= 2; ++k) {
            if (dark<Mean>(row + k * stepColumn, column + k * stepRow)) return true;
            if (dark<Mean>(row - k * stepColumn, column - k * stepRow)) return true;
        }
        return false;
    }
};

GreyView grey_view(const BarcodeState *s, const QrSymbol *symbol) {
    const QVBitmap *g = s->pGreyBitmap;
    GreyView v;
    v.rows = s->ppGreyRows;
    v.width = g->bmWidth;
    v.height = g->bmHeight;
    v.threshold = s->greyThreshold2D;
    v.threshold9 = 9 * s->greyThreshold2D;
    v.lightOnDark = symbol->polarity != 0;
    return v;
}

// Counts pixels from (row, column) along (dr, dc) while test holds; *edge is set
// when the walk left the image. Stops at cap.
template <typename Test>
inline int walk(const GreyView &g, int row, int column, int dr, int dc, int cap, bool *edge, Test test) {
    int n = 0;
    *edge = false;
    int r = row, c = column;
    while (n < cap) {
        if (!g.inside(r, c)) {
            *edge = true;
            break;
        }
        if (!test(r, c)) break;
        ++n;
        r += dr;
        c += dc;
    }
    return n;
}

int side_limit(const QrSymbol *symbol, bool small, int centre);

// The five runs through (row, column) along the axis (dr, dc): the centre run
// measured forward with the tolerant test, backward with tolerantBack. Returns
// the ratio test's T or 0; *forward and *backward the two parts of the centre.
// With bound, the runs beside the centre are walked no further than the ratio
// test could accept (side_limit); the result is the same.
template <bool Mean>
int cross_check_in(const GreyView &view, int row, int column, int dr, int dc, bool tolerantBack, QrSymbol *symbol,
                   int cap, int *forward, int *backward, bool bound) {
    // A copy of its own, which the compiler keeps in registers across the walks.
    const GreyView g = view;
    const bool small = symbol->smallFinder != 0;
    bool edge;
    auto dark = [&](int r, int c) { return g.dark<Mean>(r, c); };
    auto light = [&](int r, int c) { return !g.dark<Mean>(r, c); };
    const int fwd = walk(g, row, column, dr, dc, cap, &edge,
                         [&](int r, int c) { return g.tolerant<Mean>(r, c, dr, dc, small); });
    if (edge || fwd == 0 || fwd >= cap) return 0;
    // The centre run fails once it reaches cap in all: the backward part need
    // not be walked further than what is left of it.
    const int backCap = cap - fwd;
    int back;
    if (tolerantBack)
        back = walk(g, row - dr, column - dc, -dr, -dc, backCap, &edge,
                    [&](int r, int c) { return g.tolerant<Mean>(r, c, -dr, -dc, small); });
    else
        back = walk(g, row - dr, column - dc, -dr, -dc, backCap, &edge, dark);
    if (edge || back + fwd >= cap) return 0;
    const int side = bound ? side_limit(symbol, small, back + fwd) : -1;
    const bool bounded = side >= 0 && side < cap;
    const int lightCap = bounded ? side : cap;

    int p = fwd;
    const int lightAfter = walk(g, row + p * dr, column + p * dc, dr, dc, lightCap, &edge, light);
    if (edge || lightAfter == 0 || lightAfter >= lightCap) return 0;
    p += lightAfter;
    const int darkAfterCap = bounded ? side - lightAfter + 1 : cap;
    const int darkAfter = walk(g, row + p * dr, column + p * dc, dr, dc, darkAfterCap, &edge, dark);
    if (darkAfter == 0 || (bounded && darkAfter >= darkAfterCap)) return 0;

    p = back + 1;
    const int lightBefore = walk(g, row - p * dr, column - p * dc, -dr, -dc, lightCap, &edge, light);
    if (edge || lightBefore == 0 || lightBefore >= lightCap) return 0;
    p += lightBefore;
    const int darkBeforeCap = bounded ? side - lightBefore + 1 : cap;
    const int darkBefore = walk(g, row - p * dr, column - p * dc, -dr, -dc, darkBeforeCap, &edge, dark);
    if (darkBefore == 0 || (bounded && darkBefore >= darkBeforeCap)) return 0;
    *forward = fwd;
    *backward = back;
    return ratio_test5(symbol, darkBefore, lightBefore, back + fwd, lightAfter, darkAfter);
}

// ---------------------------------------------------------------- vertical checks, column by column

// The vertical check reads its column one row stride apart, and the walk above
// tests every pixel for the image's edge, reaches the image through the view,
// and (in the averaged look) adds nine pixels for each mean. Along one column
// the edge is a row count known before the walk (and far from the edges there
// is none to test), the polarity folds into the threshold, and the 3x3 means
// slide from row to row with three new pixels each. Every test below answers
// as GreyView's does at the same pixel.
template <bool Mean, bool Inside>
struct ColumnWalker {
    const uint8_t *const *rows;
    int height, column;
    int flip, threshold;  // pixel dark: (value ^ flip) < threshold
    int flip9, threshold9;  // mean dark: ((sum - threshold9) ^ flip9) < 0

    ColumnWalker(const GreyView &g, int c) : rows(g.rows), height(g.height), column(c) {
        // value < t is never true for t <= 0 and always for t > 255, and so
        // with the clamped t; value >= t is 255 - value < 256 - t.
        const int t = g.threshold < 0 ? 0 : (g.threshold > 256 ? 256 : g.threshold);
        flip = g.lightOnDark ? 0xFF : 0;
        threshold = g.lightOnDark ? 256 - t : t;
        // A sum of nine lies in 0 .. 2295; sum >= t9 is sum - t9 not negative.
        const int t9 = g.threshold9 < 0 ? 0 : (g.threshold9 > 2296 ? 2296 : g.threshold9);
        flip9 = g.lightOnDark ? -1 : 0;
        threshold9 = t9;
    }

    // Pixel dark at a row inside the image, dc columns off (kept inside by the caller).
    bool pixel(int row, int dc) const { return (rows[row][column + dc] ^ flip) < threshold; }
    // Three pixels across of a row inside the image, centred dc columns off.
    int across(int row, int dc) const {
        const uint8_t *p = rows[row] + column + dc;
        return p[-1] + p[0] + p[1];
    }
    // meanDark, from the sums across of the rows before, at and after it.
    bool meanOf(int row, int before, int here, int after) const {
        return (Inside || (row > 0 && row < height - 1)) && ((before + here + after - threshold9) ^ flip9) < 0;
    }
    bool mean(int row, int dc) const {
        if (!Inside && (row <= 0 || row >= height - 1)) return false;
        return meanOf(row, across(row - 1, dc), across(row, dc), across(row + 1, dc));
    }
    bool dark(int row, int dc) const { return Mean ? mean(row, dc) : pixel(row, dc); }
    bool nearDark(int row) const { return dark(row, 1) || dark(row, -1) || dark(row, 2) || dark(row, -2); }
    // Across of a row, or 0 outside the image (where no mean uses it).
    int acrossAt(int row) const { return Inside || (row >= 0 && row < height) ? across(row, 0) : 0; }

    // walk() from row along step (+1 or -1) with the dark test (light when
    // !wantDark), or the tolerant one. Inside: every row the walk can reach
    // (cap of them, and two more) lies inside the image and off its first and
    // last rows.
    int walk(int row, int step, int cap, bool *edge, bool wantDark, bool tolerant) const {
        int limit = step > 0 ? height - row : row + 1;
        if (!Inside && (row < 0 || row >= height)) limit = 0;
        const int steps = Inside || cap < limit ? cap : limit;
        int n = 0;
        if (!Mean) {
            if (tolerant) {
                for (int r = row; n < steps; r += step, ++n) {
                    if (pixel(r, 0)) continue;
                    const int next = r + step;
                    if ((!Inside && (next < 0 || next >= height)) || !pixel(next, 0) || !nearDark(r)) break;
                }
            } else {
                for (int r = row; n < steps && pixel(r, 0) == wantDark; r += step) ++n;
            }
        } else if (steps > 0) {
            // The sums across of the rows r - step, r, r + step (and r + 2 step).
            int before = acrossAt(row - step), here = across(row, 0), after = acrossAt(row + step);
            for (int r = row; n < steps; r += step, ++n) {
                const int further = acrossAt(r + 2 * step);
                const bool d = meanOf(r, before, here, after);
                if (tolerant) {
                    if (!d && (!meanOf(r + step, here, after, further) || !nearDark(r))) break;
                } else if (d != wantDark) {
                    break;
                }
                before = here;
                here = after;
                after = further;
            }
        }
        *edge = !Inside && n == limit && limit < cap;
        return n;
    }
};

// The ratio test cannot pass once the runs on one side of the centre outgrow
// it: every chance asks 4 (a + b) <= 5c + K and 4 (d + e) <= 5c + K, with K =
// max(14 x QRCodeFinderTolerance + 7, 2) (the second chance's box allows the
// most, and the limits hold for its integer and double forms alike). Returns
// the largest a + b a side may measure, or -1 when the walks must be made whole:
// a check that ends at the ratio test sets the small-finder flag from T, and
// one that stops early leaves it as it was, so stopping is only the same when
// the flag is clear and T would be 24 or more.
int side_limit(const QrSymbol *symbol, bool small, int centre) {
    if (small) return -1;
    const int64_t k14 = 14 * int64_t(symbol->finderTolerance) + 7;
    const int64_t limit = (5 * int64_t(centre) + (k14 > 2 ? k14 : 2)) / 4;
    // A check stopped at a side of limit + 1 would have had T >= centre + limit + 3.
    if (int64_t(centre) + limit + 3 < 24 || limit >= (int64_t(1) << 30)) return -1;
    return int(limit);
}

// cross_check_in along a column (dr 1, dc 0): the same result and side
// effects. The start row inside the image, and every column the tests read.
// The centre run is measured first, so that the light and dark runs beside it
// are walked no further than the ratio test could accept.
template <bool Mean, bool Inside>
int cross_check_column(const GreyView &g, int row, int column, bool tolerantBack, QrSymbol *symbol, int cap,
                       int *forward, int *backward) {
    const ColumnWalker<Mean, Inside> w(g, column);
    const bool small = symbol->smallFinder != 0;
    bool edge;
    const int fwd = w.walk(row, 1, cap, &edge, true, !small);
    if (edge || fwd == 0 || fwd >= cap) return 0;
    const int backCap = cap - fwd;
    const int back = w.walk(row - 1, -1, backCap, &edge, true, tolerantBack && !small);
    if (edge || back + fwd >= cap) return 0;
    const int side = side_limit(symbol, small, back + fwd);
    // A light run of side or more leaves no room for the dark run beyond it.
    const bool bounded = side >= 0 && side < cap;
    const int lightCap = bounded ? side : cap;

    int p = fwd;
    const int lightAfter = w.walk(row + p, 1, lightCap, &edge, false, false);
    if (edge || lightAfter == 0 || lightAfter >= lightCap) return 0;
    p += lightAfter;
    const int darkAfterCap = bounded ? side - lightAfter + 1 : cap;
    const int darkAfter = w.walk(row + p, 1, darkAfterCap, &edge, true, false);
    if (darkAfter == 0 || (bounded && darkAfter >= darkAfterCap)) return 0;

    p = back + 1;
    const int lightBefore = w.walk(row - p, -1, lightCap, &edge, false, false);
    if (edge || lightBefore == 0 || lightBefore >= lightCap) return 0;
    p += lightBefore;
    const int darkBeforeCap = bounded ? side - lightBefore + 1 : cap;
    const int darkBefore = w.walk(row - p, -1, darkBeforeCap, &edge, true, false);
    if (darkBefore == 0 || (bounded && darkBefore >= darkBeforeCap)) return 0;
    *forward = fwd;
    *backward = back;
    return ratio_test5(symbol, darkBefore, lightBefore, back + fwd, lightAfter, darkAfter);
}

template <bool Mean>
int cross_check_column(const GreyView &g, int row, int column, bool tolerantBack, QrSymbol *symbol, int cap,
                       int *forward, int *backward) {
    // Three walks of cap each way at most, the tolerant means reading two rows
    // ahead, and every mean a row to either side.
    const int64_t reach = 3 * int64_t(cap) + 3;
    if (row - reach >= 0 && row + reach < g.height)
        return cross_check_column<Mean, true>(g, row, column, tolerantBack, symbol, cap, forward, backward);
    return cross_check_column<Mean, false>(g, row, column, tolerantBack, symbol, cap, forward, backward);
}

// The columns c - 2 .. c + 2 inside the image (and for means their
// neighbours), and the start row inside.
bool column_walk_fits(const GreyView &g, int row, int column, bool mean) {
    const int margin = mean ? 3 : 2;
    return row >= 0 && row < g.height && column >= margin && column + margin < g.width;
}

// walked: pixel by pixel through the view, as first written.
int cross_check(const BarcodeState *s, int row, int column, int dr, int dc, bool tolerantBack, QrSymbol *symbol,
                int *forward, int *backward, bool walked = false) {
    const GreyView g = grey_view(s, symbol);
    const int cap = run_cap(s, symbol);
    const bool mean = symbol->averaging && !symbol->smallFinder;
    if (!walked && dr == 1 && dc == 0 && column_walk_fits(g, row, column, mean)) {
        if (mean) return cross_check_column<true>(g, row, column, tolerantBack, symbol, cap, forward, backward);
        return cross_check_column<false>(g, row, column, tolerantBack, symbol, cap, forward, backward);
    }
    if (mean)
        return cross_check_in<true>(g, row, column, dr, dc, tolerantBack, symbol, cap, forward, backward, !walked);
    return cross_check_in<false>(g, row, column, dr, dc, tolerantBack, symbol, cap, forward, backward, !walked);
}

}  // namespace

int _qr_cross_check_vertical(int column, const BarcodeState *s, int startRow, int *centreRow, QrSymbol *symbol) {
    int down = 0, up = 0;
    const int total = cross_check(s, startRow, column, 1, 0, true, symbol, &down, &up);
    if (total) *centreRow = startRow - (up - down + 1) / 2;
    return total;
}

// The vertical check pixel by pixel through the view, as first written: the
// reference the column walks are tested against.
int _qr_cross_check_vertical_walked(int column, const BarcodeState *s, int startRow, int *centreRow,
                                    QrSymbol *symbol) {
    int down = 0, up = 0;
    const int total = cross_check(s, startRow, column, 1, 0, true, symbol, &down, &up, true);
    if (total) *centreRow = startRow - (up - down + 1) / 2;
    return total;
}

int _qr_cross_check_horizontal(int row, const BarcodeState *s, int startColumn, int *centreColumn,
                               QrSymbol *symbol) {
    int right = 0, left = 0;
    const int total = cross_check(s, row, startColumn, 0, 1, false, symbol, &right, &left);
    if (right || left) *centreColumn = startColumn + (right - left) / 2;
    return total;
}

// ---------------------------------------------------------------- candidate table

namespace {

// The hits an entry must exceed for the page entry's triple search to try it.
inline int qr_triple_hits(int height) { return height < 42 ? 2 : height / 7 - 3; }

}  // namespace

void _qr_add_finder_candidate(BarcodeState *s, const QrSymbol *symbol, const QrFinder *f) {
    if (symbol->averaging) return;
    const int32_t *v = f->v;
    for (int k = 0; k < s->nQrFinders; ++k) {
        int32_t *e = s->qrFinders[k].v;
        if (e[QR_F_POLARITY] != v[QR_F_POLARITY]) continue;
        if (std::abs(int64_t(e[QR_F_X]) - v[QR_F_X]) <= e[QR_F_WIDTH] / 2 &&
            std::abs(int64_t(e[QR_F_Y]) - v[QR_F_Y]) <= e[QR_F_HEIGHT] / 2) {
            ++e[QR_F_HITS];
            return;
        }
    }
    QrFinder entry = *f;
    entry.v[QR_F_HITS] = 1;
    entry.v[QR_F_THRESHOLD] = s->greyThreshold2D;
    if (s->nQrFinders < QR_MAX_FINDERS) {
        s->qrFinders[s->nQrFinders++] = entry;
        return;
    }
    for (int k = 0; k < s->nQrFinders; ++k) {
        const int32_t *e = s->qrFinders[k].v;
        if (e[QR_F_HITS] == 1 && std::abs(int64_t(e[QR_F_Y]) - v[QR_F_Y]) > v[QR_F_HEIGHT]) {
            s->qrFinders[k] = entry;
            return;
        }
    }
    // A page of text fills the table with patterns of two hits, long before a
    // symbol further down is reached. An entry the rows have left behind gets no
    // more hits (the pass runs one way and a hit lies within half a height of
    // the entry), so one that has too few to be tried in a triple never will be.
    for (int k = 0; k < s->nQrFinders; ++k) {
        const int32_t *e = s->qrFinders[k].v;
        if (e[QR_F_HITS] <= qr_triple_hits(e[QR_F_HEIGHT]) &&
            std::abs(int64_t(e[QR_F_Y]) - v[QR_F_Y]) > int64_t(e[QR_F_HEIGHT]) + v[QR_F_HEIGHT]) {
            s->qrFinders[k] = entry;
            return;
        }
    }
    // Letters make look-alikes (most of them light-on-dark, from the gaps
    // between letters) of three to five hits, enough to be tried in a triple, and
    // a page's first lines of text can fill the table with them long before a
    // symbol lower down is reached; its finders were then dropped each time a
    // row crossed them. A finder of the other polarity can never make a triple
    // with the new one: of those the rows have left, the one with the fewest
    // hits gives way, as long as it has only a few more than a triple needs and
    // fewer than a finder of the new one's size collects (a hit a row across its
    // three middle modules). The finders of a symbol read on many rows are kept,
    // and nothing still being crossed is pushed out.
    int weakest = -1;
    for (int k = 0; k < s->nQrFinders; ++k) {
        const int32_t *e = s->qrFinders[k].v;
        const int hits = e[QR_F_HITS];
        if (e[QR_F_POLARITY] == v[QR_F_POLARITY]) continue;
        if (hits > qr_triple_hits(e[QR_F_HEIGHT]) + 3 || 7 * int64_t(hits) >= 3 * int64_t(v[QR_F_HEIGHT])) continue;
        if (std::abs(int64_t(e[QR_F_Y]) - v[QR_F_Y]) <= int64_t(e[QR_F_HEIGHT]) + v[QR_F_HEIGHT]) continue;
        if (weakest < 0 || hits < s->qrFinders[weakest].v[QR_F_HITS]) weakest = k;
    }
    if (weakest >= 0) s->qrFinders[weakest] = entry;
}

namespace {

bool is_found_qr(const BarcodeState *s, const BarcodeResult *r) {
    return r && r->pszType && r->position.page == s->iPage && std::strcmp(r->pszType, "QRCODE") == 0;
}

// The view of the current page's QR results, brought up to date: rebuilt when the
// list was reset, reordered, moved or the page changed; extended by the entries
// appended since. Returns false when they do not fit (walk the whole list then).
bool rebuild_found_view(BarcodeState *s);

inline bool refresh_found_view(BarcodeState *s) {
    const QrFoundView &v = s->qrFoundView;
    if (v.scanned == s->nFound.load(std::memory_order_relaxed) && v.list == s->ppFound &&
        v.epoch == s->foundEpoch && v.page == s->iPage)
        return !v.overflow;
    return rebuild_found_view(s);
}

bool rebuild_found_view(BarcodeState *s) {
    QrFoundView &v = s->qrFoundView;
    const int n = s->nFound.load(std::memory_order_relaxed);
    if (v.list != s->ppFound || v.epoch != s->foundEpoch || v.page != s->iPage || n < v.scanned) {
        v.list = s->ppFound;
        v.epoch = s->foundEpoch;
        v.page = s->iPage;
        v.scanned = 0;
        v.count = 0;
        v.overflow = 0;
    }
    constexpr int kHeld = int(sizeof v.at / sizeof v.at[0]);
    for (; v.scanned < n; ++v.scanned) {
        if (!is_found_qr(s, s->ppFound[v.scanned])) continue;
        if (v.count < kHeld)
            v.at[v.count++] = v.scanned;
        else
            v.overflow = 1;
    }
    return !v.overflow;
}

// Calls f on every found QR result of the current page until it returns true.
template <class F> bool any_found_qr(BarcodeState *s, F f) {
    if (!refresh_found_view(s)) {
        const int n = s->nFound.load(std::memory_order_relaxed);
        for (int k = 0; k < n; ++k) {
            const BarcodeResult *r = s->ppFound[k];
            if (is_found_qr(s, r) && f(r)) return true;
        }
        return false;
    }
    const QrFoundView &v = s->qrFoundView;
    for (int i = 0; i < v.count; ++i) {
        // An entry's record stays the same candidate, but re-test it all the same.
        const BarcodeResult *r = s->ppFound[v.at[i]];
        if (is_found_qr(s, r) && f(r)) return true;
    }
    return false;
}

}  // namespace

int _qr_point_in_found_qr(BarcodeState *s, int x, int y) {
    return any_found_qr(s, [&](const BarcodeResult *r) {
        return x >= r->position.left && x <= r->position.right && y >= r->position.top && y <= r->position.bottom;
    });
}

int _qr_finder_in_found_qr(const QrSymbol *symbol, BarcodeState *s) {
    const int32_t *a = symbol->finders[0].v, *b = symbol->finders[1].v;
    BarcodeGeometry g;
    std::memset(&g, 0, sizeof g);
    GEOM_LEFT(g) = a[QR_F_X];
    GEOM_TOP(g) = a[QR_F_Y] - a[QR_F_HEIGHT];
    GEOM_RIGHT(g) = b[QR_F_X];
    GEOM_BOTTOM(g) = b[QR_F_Y] + b[QR_F_HEIGHT];
    _qv_unskew_rect(s, &g);
    ResultPosition pair;
    std::memset(&pair, 0, sizeof pair);
    pair.left = GEOM_LEFT(g);
    pair.top = GEOM_TOP(g);
    pair.right = GEOM_RIGHT(g);
    pair.bottom = GEOM_BOTTOM(g);
    int coverFound = 0, coverPair = 0;
    if (any_found_qr(s, [&](const BarcodeResult *r) {
            _qv_rect_overlap_percent(&r->position, &pair, &coverFound, &coverPair);
            return coverPair > 50;
        }))
        return 1;
    for (const QrAppendPart *p = s->pQrAppendParts; p; p = p->next) {
        ResultPosition part;
        std::memset(&part, 0, sizeof part);
        part.left = GEOM_LEFT(p->symbol.geometry);
        part.top = GEOM_TOP(p->symbol.geometry);
        part.right = GEOM_RIGHT(p->symbol.geometry);
        part.bottom = GEOM_BOTTOM(p->symbol.geometry);
        _qv_rect_overlap_percent(&part, &pair, &coverFound, &coverPair);
        if (coverPair > 50) return 1;
    }
    return 0;
}

void _qr_purge_candidates(BarcodeState *s) {
    int kept = 0;
    for (int k = 0; k < s->nQrFinders; ++k) {
        const int32_t *e = s->qrFinders[k].v;
        if (_qr_point_in_found_qr(s, e[QR_F_X], e[QR_F_Y])) continue;
        s->qrFinders[kept++] = s->qrFinders[k];
    }
    s->nQrFinders = kept;
}

// ---------------------------------------------------------------- finders in a row

namespace {

void set_finder(QrFinder *f, int x, int y, int width, int height, int polarity) {
    std::memset(f, 0, sizeof *f);
    f->v[QR_F_X] = x;
    f->v[QR_F_Y] = y;
    f->v[QR_F_WIDTH] = width;
    f->v[QR_F_HEIGHT] = height;
    f->v[QR_F_POLARITY] = polarity;
}

// What the plain look of a round measured at a run group: the averaged look
// that follows it on the same row, threshold and image repeats these checks
// exactly wherever the averaging does not apply (a small finder), so it takes
// them from here instead of reading the same pixels again.
struct Measure {
    uint32_t round;   // the round it belongs to (0: none)
    uint8_t state;    // 1 vertical failed, 2 horizontal failed, 3 both passed
    int height, centreRow, width, centreColumn;
};

// Scratch of the row entry, one per thread and grown to the longest row seen,
// so that no row allocates.
struct RowScratch {
    Measure *measures = nullptr;
    uint16_t *odd = nullptr, *even = nullptr;      // runs 1, 3, 5, ... and 0, 2, 4, ...
    int32_t *oddTotals = nullptr, *evenTotals = nullptr;  // ratio_totals of groups from 2k + 1 and 2k
    uint16_t *oddShort = nullptr, *evenShort = nullptr;   // the runs clamped to kQrShortRun
    int16_t *oddTotals16 = nullptr, *evenTotals16 = nullptr;  // their ratio_totals16
    int32_t *passing = nullptr, *passingTotals = nullptr;  // run indexes whose groups pass, and their T
    int32_t *starts = nullptr;                             // x of every run
    int capacity = 0;
    uint32_t round = 0;
    void release() {
        delete[] measures;
        delete[] odd;
        delete[] even;
        delete[] oddTotals;
        delete[] evenTotals;
        delete[] oddShort;
        delete[] evenShort;
        delete[] oddTotals16;
        delete[] evenTotals16;
        delete[] passing;
        delete[] passingTotals;
        delete[] starts;
        measures = nullptr;
        odd = even = nullptr;
        oddTotals = evenTotals = nullptr;
        oddShort = evenShort = nullptr;
        oddTotals16 = evenTotals16 = nullptr;
        passing = passingTotals = starts = nullptr;
        capacity = 0;
    }
    ~RowScratch() { release(); }
};
thread_local RowScratch t_scratch;

// Room for count runs, or false when it cannot be had (the ratio tests and the
// checks are then made afresh).
bool row_scratch(int count) {
    RowScratch &t = t_scratch;
    if (count <= t.capacity) return true;
    t.release();
    // The 16-bit ratio tests run on whole vectors of groups: room for the
    // groups past the last one and the runs they read.
    const size_t half = size_t(count) / 2 + 20;
    t.measures = new (std::nothrow) Measure[size_t(count)];
    t.odd = new (std::nothrow) uint16_t[half];
    t.even = new (std::nothrow) uint16_t[half];
    t.oddTotals = new (std::nothrow) int32_t[half];
    t.evenTotals = new (std::nothrow) int32_t[half];
    t.oddShort = new (std::nothrow) uint16_t[half];
    t.evenShort = new (std::nothrow) uint16_t[half];
    t.oddTotals16 = new (std::nothrow) int16_t[half];
    t.evenTotals16 = new (std::nothrow) int16_t[half];
    t.passing = new (std::nothrow) int32_t[size_t(count)];
    t.passingTotals = new (std::nothrow) int32_t[size_t(count)];
    t.starts = new (std::nothrow) int32_t[size_t(count) + 1];
    if (!t.measures || !t.odd || !t.even || !t.oddTotals || !t.evenTotals || !t.oddShort || !t.evenShort ||
        !t.oddTotals16 || !t.evenTotals16 || !t.passing || !t.passingTotals ||
        !t.starts) {
        t.release();
        return false;
    }
    t.capacity = count;
    for (int k = 0; k < count; ++k) t.measures[k].round = 0;
    return true;
}

// A new round of measures: the ones of earlier rounds no longer count.
uint32_t next_round() {
    RowScratch &t = t_scratch;
    if (++t.round == 0) {
        for (int k = 0; k < t.capacity; ++k) t.measures[k].round = 0;
        t.round = 1;
    }
    return t.round;
}

struct RowScan {
    const uint16_t *runs;
    int count;
    int y;          // grey-image row of the line
    // On a page that needs no thresholding, the quiet zone still asked of a
    // first finder in the averaged look and of a light-on-dark one (0: never).
    // The plain look finds the dark finders of tilted symbols; the second look
    // at the two levels of a bilevel page, and light-centred patterns, which
    // every gap between letters makes, would walk a page of text once more.
    int bilevelQuiet;
    bool inverted;  // light-on-dark finders too
    bool anyRatio;  // some run group passed the ratio test (cross-checks were tried)
    int finderTolerance;
    // Ratio test results (_qr_finder_ratio_totals) of the groups from odd and from even
    // run indexes, made once for all the looks of the row: the averaged look
    // differs from the plain one only in the cross-checks. Null when not made.
    const int32_t *oddTotals, *evenTotals;
    // The run indexes from 1 to count - 5 whose groups pass (of the parities
    // read), ascending, with their T, and the x of every run; null when not made.
    const int32_t *passing, *passingTotals, *starts;
    int nPassing;
    Measure *measures;  // per run index, or null
    uint32_t round;
};

// Confirms the candidate of the run group at index, centred near (row, column):
// vertical then horizontal check. Fills f and returns true when both pass.
bool confirm(BarcodeState *s, QrSymbol *symbol, RowScan &scan, int index, int row, int column, int total,
             int polarity, QrFinder *f) {
    // As the ratio test that passed the group left it.
    symbol->smallFinder = total < 24;
    Measure *m = scan.measures ? &scan.measures[index] : nullptr;
    int height, centreRow = row;
    int width = 0, centreColumn = column;
    if (m && symbol->averaging && symbol->smallFinder && m->round == scan.round) {
        // A small finder is measured pixel by pixel in either look: the vertical
        // check is the plain look's, and so is the horizontal one when the
        // vertical total is small as well.
        if (m->state == 1) return false;
        height = m->height;
        centreRow = m->centreRow;
        symbol->smallFinder = height < 24;
        symbol->runCap = height > total ? height : total;
        if (symbol->smallFinder) {
            if (m->state == 2) return false;
            width = m->width;
            centreColumn = m->centreColumn;
            symbol->smallFinder = width < 24;
        } else {
            width = _qr_cross_check_horizontal(centreRow, s, column, &centreColumn, symbol);
            if (!width) return false;
        }
        set_finder(f, centreColumn, centreRow, width, height, polarity);
        return true;
    }
    const bool keep = m && !symbol->averaging;
    if (keep) {
        m->round = scan.round;
        m->state = 1;
    }
    symbol->runCap = total;
    height = _qr_cross_check_vertical(column, s, row, &centreRow, symbol);
    if (!height) return false;
    symbol->runCap = height > total ? height : total;
    width = _qr_cross_check_horizontal(centreRow, s, column, &centreColumn, symbol);
    if (keep) {
        m->state = width ? 3 : 2;
        m->height = height;
        m->centreRow = centreRow;
        m->width = width;
        m->centreColumn = centreColumn;
    }
    if (!width) return false;
    set_finder(f, centreColumn, centreRow, width, height, polarity);
    return true;
}

// T of the run group at index when it passes the ratio test, else 0.
int ratio_at(const RowScan &scan, int index) {
    const int32_t *totals = (index & 1) ? scan.oddTotals : scan.evenTotals;
    if (totals) {
        const int32_t total = totals[index >> 1];
        if (total >= 0) return total;
    }
    const uint16_t *r = scan.runs + index;
    return ratio_total(r[0], r[1], r[2], r[3], r[4], scan.finderTolerance);
}
// find_pair over the list of passing groups: the same candidates in the same
// order, without walking the groups that fail.
int find_pair_listed(BarcodeState *s, QrSymbol *symbol, RowScan &scan, int *resume) {
    const int32_t *passing = scan.passing, *totals = scan.passingTotals, *starts = scan.starts;
    const int n = scan.nPassing;
    // The first group from *resume + 1.
    const int from = int(std::lower_bound(passing, passing + n, *resume + 1) - passing);
    for (int ci = from; ci < n; ++ci) {
        const int index = passing[ci], i = index - 1;
        const int polarity = i & 1;
        if (symbol->averaging && i != 0 && scan.runs[i] < scan.bilevelQuiet) continue;
        const int total = totals[ci];
        scan.anyRatio = true;
        symbol->polarity = uint8_t(polarity);
        const int start = starts[index];
        QrFinder first;
        if (!confirm(s, symbol, scan, index, scan.y, start + total / 2, total, polarity, &first)) continue;
        symbol->finders[0] = first;
        _qr_add_finder_candidate(s, symbol, &first);

        const int firstWidth = first.v[QR_F_WIDTH];
        const int allowed = firstWidth / 3 > 1 ? firstWidth / 3 : 1;
        auto second = [&](int j, int t) {
            QrFinder f;
            if (!confirm(s, symbol, scan, j, scan.y, starts[j] + t / 2, t, polarity, &f)) return false;
            if (std::abs(f.v[QR_F_WIDTH] - firstWidth) > allowed) return false;
            symbol->finders[1] = f;
            _qr_add_finder_candidate(s, symbol, &f);
            *resume = i + 2;
            return true;
        };
        for (int cj = ci + 1; cj < n; ++cj) {
            const int j = passing[cj];
            if (j < i + 7 || ((j ^ index) & 1)) continue;
            if (second(j, totals[cj])) return 0;
        }
    }
    return -1;
}

// Looks for two finders on the row from *resume; 0 with the pair in slots 0 and
// 1 (and *resume moved on), -1 at the end of the runs.
int find_pair(BarcodeState *s, QrSymbol *symbol, RowScan &scan, int *resume) {
    if (scan.passing) return find_pair_listed(s, symbol, scan, resume);
    const uint16_t *runs = scan.runs;
    const int count = scan.count;
    int x = 0;
    for (int k = 0; k < *resume && k < count; ++k) x += runs[k];
    for (int i = *resume; i < count - 5; x += runs[i], ++i) {
        const int polarity = i & 1;
        if (polarity && !scan.inverted) continue;
        if ((symbol->averaging || polarity) && i != 0 && runs[i] < scan.bilevelQuiet) continue;
        const int total = ratio_at(scan, i + 1);
        if (!total) continue;
        scan.anyRatio = true;
        symbol->polarity = uint8_t(polarity);
        const int start = x + runs[i];
        QrFinder first;
        if (!confirm(s, symbol, scan, i + 1, scan.y, start + total / 2, total, polarity, &first)) continue;
        symbol->finders[0] = first;
        _qr_add_finder_candidate(s, symbol, &first);

        const int firstWidth = first.v[QR_F_WIDTH];
        const int allowed = firstWidth / 3 > 1 ? firstWidth / 3 : 1;
        int xj = start;
        for (int k = i + 1; k < i + 7 && k < count; ++k) xj += runs[k];
        for (int j = i + 7; j + 5 <= count; xj += runs[j] + runs[j + 1], j += 2) {
            const int t = ratio_at(scan, j);
            if (!t) continue;
            QrFinder second;
            if (!confirm(s, symbol, scan, j, scan.y, xj + t / 2, t, polarity, &second)) continue;
            if (std::abs(second.v[QR_F_WIDTH] - firstWidth) > allowed) continue;
            symbol->finders[1] = second;
            _qr_add_finder_candidate(s, symbol, &second);
            *resume = i + 2;
            return 0;
        }
    }
    return -1;
}

}  // namespace

int _qr_search_third_finder(BarcodeState *s, QrSymbol *symbol) {
    const int32_t *a = symbol->finders[0].v, *b = symbol->finders[1].v;
    const int dx = b[QR_F_X] - a[QR_F_X], dy = b[QR_F_Y] - a[QR_F_Y];
    // The components swapped, not rotated: this finds the third finder below a
    // pair on one row and also its mirror image above.
    const int centres[4][2] = {{a[QR_F_X] + dy, a[QR_F_Y] + dx},
                               {b[QR_F_X] + dy, b[QR_F_Y] + dx},
                               {a[QR_F_X] - dy, a[QR_F_Y] - dx},
                               {b[QR_F_X] - dy, b[QR_F_Y] - dx}};
    static const int kOffsets[7] = {0, 1, -1, 2, -2, 3, -3};
    const int d = a[QR_F_WIDTH] / 7;
    // The third finder is of the pair's size, give or take the perspective.
    symbol->runCap = 2 * (a[QR_F_WIDTH] > b[QR_F_WIDTH] ? a[QR_F_WIDTH] : b[QR_F_WIDTH]);
    for (const auto &centre : centres) {
        for (int kx : kOffsets) {
            int column = centre[0] + kx * d;
            for (int ky : kOffsets) {
                const int row = centre[1] + ky * d;
                int refined = column;
                const int width = _qr_cross_check_horizontal(row, s, column, &refined, symbol);
                column = refined;
                if (!width) continue;
                int centreRow = row;
                const int height = _qr_cross_check_vertical(column, s, row, &centreRow, symbol);
                if (!height) continue;
                set_finder(&symbol->finders[2], column, centreRow, width, height, symbol->polarity);
                return 0;
            }
        }
    }
    return -1;
}

// ---------------------------------------------------------------- row entry

namespace {

// Triples the row entry decoded in vain on this page. The rows that cross one
// false pattern (a grid of text is full of them) and every threshold pass of
// a row find the same three centres, and a decode of the same triple on the
// same image can only fail again. Kept per thread: a session's scan runs on one.
struct FailedTriples {
    const BarcodeState *owner;
    int count, next;
    int32_t keys[32][13];
};
thread_local FailedTriples t_failed;

void triple_key(const QrSymbol *symbol, int32_t *key) {
    for (int k = 0; k < 3; ++k)
        for (int f = 0; f < 4; ++f) key[k * 4 + f] = symbol->finders[k].v[QR_F_X + f];
    key[12] = symbol->polarity | symbol->averaging << 1 | symbol->smallFinder << 2;
}

bool failed_before(const BarcodeState *s, const int32_t *key) {
    if (t_failed.owner != s) return false;
    for (int k = 0; k < t_failed.count; ++k)
        if (std::memcmp(t_failed.keys[k], key, sizeof t_failed.keys[k]) == 0) return true;
    return false;
}

void remember_failure(const BarcodeState *s, const int32_t *key) {
    if (t_failed.owner != s) {
        t_failed.owner = s;
        t_failed.count = t_failed.next = 0;
    }
    std::memcpy(t_failed.keys[t_failed.next], key, sizeof t_failed.keys[0]);
    t_failed.next = (t_failed.next + 1) % 32;
    if (t_failed.count < 32) ++t_failed.count;
}

}  // namespace

void _qr_reset_page(BarcodeState *s) {
    if (t_failed.owner == s) t_failed.owner = nullptr;
    s->nQrFinders = 0;
    s->bQrDecodedInRows = 0;
    _qr_free_append_parts(s);
}

// A first finder needs no quiet zone before it: its cross-checks confirm it. On
// a symbol off square only the finder a row meets first follows a wide light
// run (the others follow data modules, and text may come close to a symbol on
// a page), so a quiet zone would keep two of the three finders out of the
// table. Bilevel pages keep it where RowScan::bilevelQuiet says.
int _qr_scan_row(BarcodeState *s, int row, uint16_t *runs, int runCount, int quietZone) {
    if (s->passDirection != 1 || s->skewSlope != 0 || s->bHalfStep) return 0;
    if (!s->pGreyBitmap || !s->ppGreyRows || !runs) return 0;
    // The runs come from storage row nLines - row of the bottom-up scan bitmap.
    const int y = s->pGreyBitmap->bmHeight - 1 - (s->nLines - row);
    if (y < 0 || y >= s->pGreyBitmap->bmHeight) return 0;
    if (s->greyThreshold2D == 0) s->greyThreshold2D = 128;

    const BarcodeOptions *o = s->pOptions;
    RowScan scan;
    scan.runs = runs;
    scan.count = runCount & ~1;
    scan.y = y;
    scan.bilevelQuiet = s->bNeedsThreshold ? 0 : quietZone;
    scan.inverted = o->QrCodeReadInverted != 0;
    scan.finderTolerance = o->QRCodeFinderTolerance;
    scan.oddTotals = scan.evenTotals = nullptr;
    scan.passing = scan.passingTotals = scan.starts = nullptr;
    scan.nPassing = 0;
    scan.measures = nullptr;
    if (row_scratch(scan.count)) {
        RowScratch &t = t_scratch;
        scan.measures = t.measures;
        if (scan.count >= 6) {
            int n = 0;
            {
                // Every group is a candidate: test them all at once. Groups run
                // from index 1 to count - 5: from 2k + 1 for k up to
                // (count - 6) / 2, from 2k for k from 1 to (count - 6) / 2.
                const int half = scan.count / 2;
                const int last = (scan.count - 6) / 2;
                int32_t *__restrict passing = t.passing;
                int32_t *__restrict passingTotals = t.passingTotals;
                const bool invertedAll = scan.inverted && scan.bilevelQuiet == 0;
                const bool invertedQuiet = scan.inverted && scan.bilevelQuiet > 0;
                // The light-on-dark group from run 2k follows the dark run 2k - 1.
                auto quietAt = [&](int k) { return runs[2 * k - 1] >= scan.bilevelQuiet; };
                auto list = [&](int p, int total) {
                    if (total < 0) {
                        const uint16_t *r = runs + p;
                        total = ratio_total(r[0], r[1], r[2], r[3], r[4], scan.finderTolerance);
                    }
                    passing[n] = p;
                    passingTotals[n] = total;
                    n += total > 0;
                };
                if (scan.finderTolerance >= -100 && scan.finderTolerance <= 100) {
                    // Most runs are short: the 16-bit form, with the groups that
                    // hold a long run settled one by one.
                    split_short_runs(runs, half, t.evenShort, t.oddShort);
                    // Groups are tested up to sixteen to a vector: up to fifteen
                    // more past the last, on zero runs (and never listed), spare
                    // the compiler's narrower and one-by-one tails.
                    for (int k = half; k < half + 16; ++k) t.evenShort[k] = t.oddShort[k] = 0;
                    auto whole = [last](int first) { return first + ((last - first + 16) & ~15) - 1; };
                    _qr_finder_ratio_totals16(t.oddShort, t.evenShort + 1, 0, whole(0), scan.finderTolerance,
                                              t.oddTotals16);
                    if (invertedAll)
                        _qr_finder_ratio_totals16(t.evenShort, t.oddShort, 1, whole(1), scan.finderTolerance,
                                                  t.evenTotals16);
                    const int16_t *__restrict oddTotals = t.oddTotals16;
                    const int16_t *__restrict evenTotals = t.evenTotals16;
                    // Most groups fail (total 0): four at a time are passed over.
                    auto none4 = [](const int16_t *totals) {
                        uint64_t w;
                        std::memcpy(&w, totals, sizeof w);
                        return w == 0;
                    };
                    list(1, oddTotals[0]);
                    for (int k = 1; k <= last;) {
                        if (k + 3 <= last && none4(oddTotals + k) && (!invertedAll || none4(evenTotals + k)) &&
                            (!invertedQuiet || !(quietAt(k) || quietAt(k + 1) || quietAt(k + 2) || quietAt(k + 3)))) {
                            k += 4;
                            continue;
                        }
                        if (invertedAll)
                            list(2 * k, evenTotals[k]);
                        else if (invertedQuiet && quietAt(k))
                            list(2 * k, -1);
                        list(2 * k + 1, oddTotals[k]);
                        ++k;
                    }
                } else {
                    for (int k = 0; k < half; ++k) {
                        t.even[k] = runs[2 * k];
                        t.odd[k] = runs[2 * k + 1];
                    }
                    _qr_finder_ratio_totals(t.odd, t.even + 1, 0, last, scan.finderTolerance, t.oddTotals);
                    scan.oddTotals = t.oddTotals;
                    if (scan.inverted) {
                        _qr_finder_ratio_totals(t.even, t.odd, 1, last, scan.finderTolerance, t.evenTotals);
                        scan.evenTotals = t.evenTotals;
                    }
                    const int32_t *__restrict oddTotals = t.oddTotals;
                    const int32_t *__restrict evenTotals = t.evenTotals;
                    // Ascending run indexes: 2k (from k = 1) before 2k + 1.
                    for (int k = 0; k <= last; ++k) {
                        if (k > 0 && (invertedAll || (invertedQuiet && quietAt(k)))) list(2 * k, evenTotals[k]);
                        list(2 * k + 1, oddTotals[k]);
                    }
                }
            }
            // The x of the runs the pair search reads: those of the listed groups.
            const int upTo = n == 0 ? 0 : t.passing[n - 1];
            int x = 0, k = 0;
            // Two runs a step: half the additions in the chain.
            for (; k + 1 < upTo; k += 2) {
                t.starts[k] = x;
                t.starts[k + 1] = x + runs[k];
                x += runs[k] + runs[k + 1];
            }
            for (; k < upTo; ++k) {
                t.starts[k] = x;
                x += runs[k];
            }
            t.starts[upTo] = x;
            scan.passing = t.passing;
            scan.passingTotals = t.passingTotals;
            scan.starts = t.starts;
            scan.nPassing = n;
        }
    }

    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    int result = -1;
    int resume = 0;
    while (resume < scan.count) {
        _qr_free_symbol(&symbol);
        symbol.finderTolerance = o->QRCodeFinderTolerance;
        scan.anyRatio = false;
        // The measures hold from the plain look to the averaged look of one
        // round: a decode between rounds may change what the checks see.
        scan.round = next_round();
        int found = find_pair(s, &symbol, scan, &resume);
        // The averaged look differs only in the cross-checks: without a run group
        // that passed the ratio test it cannot find anything either.
        if (found < 0 && scan.anyRatio) {
            symbol.averaging = 1;
            found = find_pair(s, &symbol, scan, &resume);
        }
        if (found < 0) break;
        if (_qr_finder_in_found_qr(&symbol, s)) {
            resume += 2;
            continue;
        }
        if (_qr_search_third_finder(s, &symbol) == 0) {
            int32_t key[13];
            triple_key(&symbol, key);
            if (failed_before(s, key)) {
                result = -1;
                continue;
            }
            symbol.cornerX = symbol.cornerY = -1;
            result = _qr_decode_symbol(&symbol, s);
            if (result != 0) remember_failure(s, key);
            if (result == 0 && !o->MultipleRead) break;
        }
    }
    _qr_free_symbol(&symbol);
    if (result == 0) s->bQrDecodedInRows = 1;
    _qr_purge_candidates(s);
    return result;
}
