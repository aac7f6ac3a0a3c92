// The bar-only 2 of 5 readers: Industrial and IATA (digits in the bars, the
// module sizes measured over the whole symbol) and Matrix and the four-narrow
// start form (digits in five of six runs, the bounds taken from the start).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/code25.h"

namespace {

// What the Industrial and IATA readers differ in.
struct BarOnlyForm {
    // Format for the start index and the quiet size, in that order.
    const char *startTrace;
    // Both counts take in spaces. The start's count ends with the space before the first digit;
    // the stop's ends with its last bar.
    int startRuns, stopRuns;
    // Industrial: wide, wide, narrow (5) and wide, narrow, wide (5) give 10. IATA: two narrow (2)
    // and wide, narrow, narrow (3) give 5.
    int barModulesExtra;  // bar modules of start and stop (narrow bars 1, wide 2)
    bool iata;
};

const BarOnlyForm kIndustrial = {"Start of Code25 Industrial at Index %d, quiet_size is %d\n", 6, 5, 10, false};
const BarOnlyForm kIata = {"Start of Code25 at Index %d, quiet_size is %d\n", 4, 3, 5, true};

int read_bar_only(BarcodeState *s, const BarOnlyForm &f, int row, int x, const uint16_t *runs, unsigned index,
                  unsigned runCount, int quiet_size, int symbolRuns) {
    QV_TRACE(s, f.startTrace, int(index), quiet_size);
    const int n = symbolRuns;
    const int fixedRuns = f.startRuns + f.stopRuns;
    if (n < fixedRuns || uint64_t(index) + uint64_t(n) > runCount) return 0;
    // Two digits at least: one digit is too little to tell a symbol from noise.
    const int digits = (n - fixedRuns) / 10;
    if (digits < 2 || digits > QV_CODE25_TEXT_SIZE - 1) return 0;
    // The stop is the last runs before the quiet zone: the digits must end there.
    if ((n - fixedRuns) % 10 != 0) return 0;

    const uint16_t *r = runs + index;
    int64_t B = 0, S = 0;
    for (int k = 0; k < n; ++k) (k & 1 ? S : B) += r[k];
    int64_t fixedWidth = 0;
    for (int k = 0; k < f.startRuns; ++k) fixedWidth += r[k];
    for (int k = n - f.stopRuns; k < n; ++k) fixedWidth += r[k];
    const int64_t charWidth = (B + S - fixedWidth) / digits;
    // The limits in fractions of a pixel: at one pixel a module the mean space is
    // below one pixel and a whole-pixel limit would leave no narrow space.
    const double white = 2.0 * double(S) / n;
    const double spaceLimit = 3 * white;
    const double barLimit = 3.0 * double(B) / (14.0 * digits + 2 * f.barModulesExtra);
    // Spaces of an interleaved pair: 7 modules a digit, 3 in start and stop.
    const double spaceWideLimit = 3.0 * double(S) / (14.0 * digits + 6);
    if (s->pTraceFile) {
        _qv_trace_write(s, "Index is %d first runs are %d %d %d %d\n", int(index), r[0], r[1], r[2], r[3]);
        _qv_trace_write(s, "White Module Sz = %d\n", int(white));
        _qv_trace_write(s, "Black Module Sz = %d\n", int(barLimit));
        _qv_trace_write(s, "Char Width = %d\n", int(charWidth));
        _qv_trace_write(s, "Start is %d %d %d %d\n", r[0], r[1], r[2], r[3]);
    }

    const uint16_t *stop = r + n - f.stopRuns;
    if (!f.iata) {
        if (r[0] < barLimit || r[2] < barLimit || r[4] > barLimit) return 0;
        if (r[1] > spaceLimit || r[3] > spaceLimit || r[5] > spaceLimit) return 0;
        QV_TRACE(s, "Start pattern passed size test\n");
        if (stop[0] < barLimit || stop[2] > barLimit || stop[4] < barLimit) return 0;
        if (stop[1] > spaceLimit || stop[3] > spaceLimit) return 0;
    } else {
        if (r[0] > barLimit || r[2] > barLimit) return 0;
        if (r[1] > spaceLimit || r[3] > spaceLimit) return 0;
        QV_TRACE(s, "Start pattern passed size test\n");
        if (stop[0] < barLimit || stop[1] > spaceLimit || stop[2] > barLimit) return 0;
    }
    QV_TRACE(s, "Stop pattern passed size test\n");
    // The symbol is followed by its quiet zone, also at the end of a line
    // (what is left of it), and at the start of a line preceded by one: the
    // driver offers a line's first bar whatever lies before it (and, in the
    // Interleaved reader's retest, the bar two runs on), and a stop read from
    // bars at the page's edge would end a shorter value.
    if (_code25_white_after(s, runs, int(index) + n, int(runCount)) < quiet_size) return 0;
    if ((index == 1 || (s->runningRetest && index == 3)) && runs[0] < quiet_size) return 0;
    QV_TRACE(s, "Quiet zone OK\n");
    int widest = 0;
    for (int k = 0; k < 4; ++k)
        if (r[k] > widest) widest = r[k];
    if (int64_t(widest) * 22 < charWidth) return 0;
    QV_TRACE(s, "Max ratio test OK\n");
    int64_t tol = charWidth * (digits <= 3 ? 7 : 15) / 100;
    if (tol < 2) tol = 2;

    char text[QV_CODE25_TEXT_SIZE];
    bool spacesAreDigits = true;
    for (int d = 0; d < digits; ++d) {
        const uint16_t *c = r + f.startRuns + 10 * d;
        int64_t width = 0;
        int bars[5], spaces[5];
        for (int k = 0; k < 10; ++k) {
            width += c[k];
            if (k & 1)
                spaces[k / 2] = c[k];
            else
                bars[k / 2] = c[k];
        }
        const int64_t off = width > charWidth ? width - charWidth : charWidth - width;
        if (off > tol) {
            QV_TRACE(s, "Width (%d) - char_width is %d > %d\n", int(width), int(off), int(tol));
            return 0;
        }
        const int spacesToTest = f.iata ? 5 : 4;
        for (int k = 0; k < spacesToTest; ++k)
            if (spaces[k] > spaceLimit) return 0;
        const int digit = _code25_digit(bars, barLimit);
        if (digit < 0) return 0;
        int spaceDigit = 0;
        if (f.iata) {
            spaceDigit = _code25_digit(spaces, spaceWideLimit);
            if (spaceDigit < 0) spacesAreDigits = false;
        }
        QV_TRACE(s, "Read chars %d %d\n", digit, spaceDigit);
        text[d] = char('0' + digit);
    }
    text[digits] = 0;
    // Every space pattern a digit too: an interleaved symbol, not this one.
    if (f.iata && spacesAreDigits) return 0;
    QV_TRACE(s, "Code 25 add barcode %s\n", text);
    if (s->pOptions->Code25Checksum && !_code25_check_mod10(s, text)) return 0;
    _qv_add_row_bar_code(s, text, "CODE25", row, x, int(x + B + S));
    return 1;
}

// The two Matrix-digit forms.
struct MatrixForm {
    const char *startTrace;
    // Also tells the two forms apart: 6 selects the Matrix start test, and 4 adds an upper bound
    // on the stop's wide bar.
    int startRuns;
    // Matrix skips its wide bar at run 0; the four-narrow form begins at once.
    int firstNarrow;  // run of the start where its four narrow elements begin
    int stopRuns;
};

const MatrixForm kMatrix = {"Start of Code 2 of 5 Matrix: %d %d %d %d\n", 6, 1, 5};
const MatrixForm kFourNarrow = {"Start of Code 2 of 5: %d %d %d %d\n", 4, 0, 3};

int read_matrix_form(BarcodeState *s, const MatrixForm &f, int row, int x, const uint16_t *runs, unsigned index,
                     unsigned runCount, int quiet_size) {
    if (uint64_t(index) + f.startRuns >= runCount || runCount > 0x7fffffffu) return 0;
    const int count = int(runCount);
    const uint16_t *r = runs + index;
    QV_TRACE(s, f.startTrace, r[0], r[1], r[2], r[3]);
    if (f.startRuns == 6 ? !_code25_matrix_start_test(r) : !_code25_narrow_start_test(r)) return 0;
    const int u = r[f.firstNarrow] + r[f.firstNarrow + 1] + r[f.firstNarrow + 2] + r[f.firstNarrow + 3];
    QV_TRACE(s, "Upper Value = %d\n", u);
    const int lower = int(u / 12.0 - 0.5);
    int lowerMiddle, upperMiddle;
    if (u < 20) {
        lowerMiddle = u / 4;
        upperMiddle = u / 2;
    } else {
        const double k = u < 100 ? 0.00125 * (100 - u) : 0.0;
        lowerMiddle = int((0.375 - k) * u);
        upperMiddle = int((0.375 + k) * u);
    }
    const int upper = u;
    QV_TRACE(s, "Code 25 Start Found: lower = %d, lower_midle = %d, higher_middle = %d, upper = %d\n", lower,
             lowerMiddle, upperMiddle, upper);

    char text[QV_CODE25_TEXT_SIZE];
    int digits = 0;
    int p = int(index) + f.startRuns;
    while (digits < QV_CODE25_TEXT_SIZE - 2) {
        const int second = digits & 1;
        // A pair is read whole or not at all.
        if (!second && int64_t(p) + 10 >= count) break;
        if (int64_t(p) + 5 > count) break;
        const int d = _code25_read_matrix_char(s, runs + p, second, lower, lowerMiddle, upperMiddle, upper);
        if (d < 0) break;
        // The space after a digit's five elements is a narrow one: a digit
        // read from another symbology's modules is seldom followed by one.
        if (int64_t(p) + 5 < count && (runs[p + 5] <= lower || runs[p + 5] > upperMiddle)) break;
        QV_TRACE(s, "Read char %d\n", d);
        text[digits++] = char('0' + d);
        p += 6;
    }
    text[digits] = 0;
    if (digits == 0 || (digits & 1)) return 0;

    QV_TRACE(s, "Check for stop pattern against %d %d %d\n", lower, lowerMiddle, upperMiddle);
    const int last = p + f.stopRuns - 1;
    if (last >= count) return 0;
    if (runs[p] <= lowerMiddle) return 0;
    if (f.startRuns == 4 && runs[p] > u) return 0;
    for (int k = p + 1; k <= last; ++k)
        if (runs[k] <= lower || runs[k] > upperMiddle) return 0;
    QV_TRACE(s, "Code25: Found %s\n", text);
    int64_t end = x;
    for (int k = int(index); k <= last; ++k) end += runs[k];
    // The stop is followed by its quiet zone, also at the end of a line (what
    // is left of it): a symbol running off the page has none.
    const int64_t after = _code25_white_after(s, runs, last + 1, count);
    if (after < quiet_size || after < u) return 0;
    // The white before the symbol: at least a digit wide; before the first
    // bar of a line, which the driver offers whatever lies before it, a quiet
    // zone (a symbol cut by the page's edge has none).
    if (index > 1 && runs[index - 1] < (end - x) / digits) return 0;
    if (index == 1 && runs[0] < quiet_size) return 0;
    if (s->pOptions->Code25Checksum && !_code25_check_mod10(s, text)) return 0;
    if (std::strlen(text) > 3) _qv_add_row_bar_code(s, text, "CODE25", row, x, int(end));
    return 1;
}

}  // namespace

// ---- Matrix digits ----

int _code25_matrix_start_test(const uint16_t *r) {
    // Allows 30 percent of the first narrow run, but at least 3 pixels: a run of 25 accepts 18 to
    // 32 for the others.
    const int t = std::max(int(0.3 * r[1]), 3);
    for (int k = 2; k <= 5; ++k)
        if (std::abs(int(r[k]) - int(r[1])) > t) return 0;
    // The wide bar must be at least as wide as two of the narrow runs.
    return r[0] >= r[1] + r[2] ? 1 : 0;
}

// Same tolerance as the Matrix test, but measured from run 0, as this start has no wide bar.
int _code25_narrow_start_test(const uint16_t *r) {
    const int t = std::max(int(0.3 * r[0]), 3);
    for (int k = 1; k <= 3; ++k)
        if (std::abs(int(r[k]) - int(r[0])) > t) return 0;
    return 1;
}

int _code25_read_matrix_char(BarcodeState *s, const uint16_t *r, int secondOfPair, int lower, int lowerMiddle,
                             int upperMiddle, int upper) {
    if (!secondOfPair)
        for (int k = 0; k < 5; ++k)
            if (r[k] > upper) return -1;
    if (s->pTraceFile) {
        _qv_trace_write(s, "RUNS = ");
        for (int k = 0; k < 5; ++k) _qv_trace_write(s, "%d ", r[k]);
        _qv_trace_write(s, "\n");
    }
    int first = 0;
    for (int k = 1; k < 5; ++k)
        if (r[k] > r[first]) first = k;
    int second = first == 0 ? 1 : 0;
    for (int k = 0; k < 5; ++k)
        if (k != first && r[k] > r[second]) second = k;
    if (r[first] <= lowerMiddle || r[first] > upper || r[second] <= lowerMiddle || r[second] > upper) {
        QV_TRACE(s, "Test A Failed\n");
        return -1;
    }
    for (int k = 0; k < 5; ++k) {
        if (k == first || k == second) continue;
        if (r[k] <= lower || r[k] > upperMiddle || r[k] == r[first] || r[k] == r[second]) {
            QV_TRACE(s,
                     "Test B Failed idx0 = %d, idx1 = %d, i = %d, runs[i] = %d, lower = %d, upper_middle = %d\n",
                     first, second, k, r[k], lower, upperMiddle);
            return -1;
        }
    }
    // The two wide elements stand clearly apart from the three narrow ones:
    // by half a narrow module of the start (upper holds four) and by half the
    // widest narrow one. Bounds alone let the modules of other symbologies
    // pass for digits.
    int widestNarrow = 0;
    for (int k = 0; k < 5; ++k)
        if (k != first && k != second && r[k] > widestNarrow) widestNarrow = r[k];
    const int gap = int(r[second]) - widestNarrow;
    if (gap < 1 || 8 * gap < upper || 2 * int(r[second]) < 3 * widestNarrow) {
        QV_TRACE(s, "Test C Failed\n");
        return -1;
    }
    const int mask = (1 << (4 - first)) | (1 << (4 - second));
    QV_TRACE(s, "Value is %d\n", mask);
    switch (mask) {
    case 24: return 3;
    case 20: return 5;
    case 18: return 8;
    case 17: return 1;
    case 12: return 6;
    case 10: return 9;
    case 9: return 2;
    case 6: return 0;
    case 5: return 4;
    case 3: return 7;
    default: return -1;
    }
}

// ---- Entries ----

int _qv_read_code25_industrial(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                               int quiet_size, int mode, int symbolRuns) {
    (void)mode;
    return read_bar_only(s, kIndustrial, row, x, runs, index, runCount, quiet_size, symbolRuns);
}

int _qv_read_code25_iata(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                         int quiet_size, int mode, int symbolRuns) {
    (void)mode;
    return read_bar_only(s, kIata, row, x, runs, index, runCount, quiet_size, symbolRuns);
}

int _qv_read_code2of5_matrix(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                             int quiet_size) {
    return read_matrix_form(s, kMatrix, row, x, runs, index, runCount, quiet_size);
}

int _qv_read_code2of5(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                      int quiet_size) {
    return read_matrix_form(s, kFourNarrow, row, x, runs, index, runCount, quiet_size);
}
