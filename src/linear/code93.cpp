// The Code 93 reader (edge-distance matching, C and K checks, full-ASCII
// shifts) and the Patch code reader.
#include "linear/code93.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// AIM USS Code 93 in value order: bar, space, bar, space, bar, space in
// modules. Row 48 is the end of a symbol seen backwards.
constexpr const char *kPatterns[49] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211", "111141", "114111",
};

struct EdgeTable {
    uint8_t row[49][5];
    constexpr EdgeTable() : row() {
        for (int v = 0; v < 49; ++v) {
            const char *p = kPatterns[v];
            for (int e = 0; e < 4; ++e) row[v][e] = uint8_t((p[e] - '0') + (p[e + 1] - '0'));
            row[v][4] = uint8_t((p[0] - '0') + (p[2] - '0') + (p[4] - '0'));
        }
    }
};
constexpr EdgeTable kEdges;

// The first row of each combination of four edge counts (2..7 each), -1 for none.
struct EdgeIndex {
    int8_t row[6 * 6 * 6 * 6];
    constexpr EdgeIndex() : row() {
        for (int k = 0; k < 6 * 6 * 6 * 6; ++k) row[k] = -1;
        for (int v = 48; v >= 0; --v) {
            const uint8_t *e = kEdges.row[v];
            row[(((e[0] - 2) * 6 + (e[1] - 2)) * 6 + (e[2] - 2)) * 6 + (e[3] - 2)] = int8_t(v);
        }
    }
};
constexpr EdgeIndex kEdgeIndex;

// Module count m of an edge sum given in tenths of modules times the pitch:
// p (10m - 5) <= tenths < p (10m + 5), m from 2 to 7; -1 for none.
int modules_of(int64_t tenths, int64_t p) {
    if (tenths < 0) return -1;
    const int64_t m = (tenths + 5 * p) / (10 * p);
    return m >= 2 && m <= 7 ? int(m) : -1;
}

// How much wider than a narrow bar a wide bar is, in narrow elements: 1.5 as
// printed (2.5 against 1); what pixels and print may make of it.
constexpr double kPatchMinExcess = 1.0;
constexpr double kPatchMaxExcess = 2.1;

struct PatchType {
    int code;
    const char *name;
};
const PatchType kPatchTypes[6] = {{80, "Type I"}, {65, "Type II"}, {68, "Type III"},
                                  {20, "Type IV"}, {5, "Type VI"},  {17, "Type T"}};

}  // namespace

const uint8_t *_code93_edges(int v) { return v >= 0 && v < 49 ? kEdges.row[v] : nullptr; }

// ---- Code 93 characters ----

int _code93_match_char(const int *w, int pitch) {
    if (pitch <= 0) return -1;
    int counts[4];
    for (int e = 0; e < 4; ++e) {
        counts[e] = modules_of(int64_t(w[e] + w[e + 1]) * 90, pitch);
        if (counts[e] < 0) return -1;
    }
    const int v = kEdgeIndex.row[(((counts[0] - 2) * 6 + (counts[1] - 2)) * 6 + (counts[2] - 2)) * 6 + (counts[3] - 2)];
    if (v < 0) return -1;
    const int barModules = kEdges.row[v][4];
    const int64_t bars = int64_t(w[0] + w[2] + w[4]) * 9;
    const int64_t low = int64_t(pitch * (barModules - 1.75)) - 22;
    const int64_t high = int64_t(pitch * (barModules + 1.75)) + 22;
    return bars > low && bars < high ? v : -1;
}

int _code93_read_char(unsigned i, BarcodeState *s, const uint16_t *runs, unsigned runCount, int a) {
    if (uint64_t(i) + 7 > runCount) return -1;
    int w[7];
    for (int e = 0; e < 7; ++e) w[e] = runs[i + e] + ((e & 1) ? -a : a);
    QV_TRACE(s, "Applying new algorithm to runs = %d %d %d %d %d %d\n", w[0], w[1], w[2], w[3], w[4], w[5]);
    const int p = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    return _code93_match_char(w, p);
}

int _code93_start_test(unsigned index, const uint16_t *runs, BarcodeState *s, unsigned runCount) {
    if (uint64_t(index) + 7 >= runCount) return 0;
    // Run 4 at least as wide as the others, tested in one comparison.
    const uint16_t *r = runs + index;
    const int others = std::max(std::max(std::max(r[0], r[1]), std::max(r[2], r[3])), r[5]);
    if (others > r[4]) return 0;
    QV_TRACE(s, "Passed basic tests\n");
    return 1;
}

int _code93_check_ck(const uint8_t *values, int n) {
    // Start, C and K at least: with fewer there is nothing to check against.
    if (n < 3) return 0;
    const int last = n - 3;  // the rightmost data value
    int c = 0;
    for (int k = last, weight = 1; k >= 1; --k) {
        c += values[k] * weight;
        weight = weight == 20 ? 1 : weight + 1;
    }
    if (c % 47 != values[n - 2]) return 0;
    int kSum = 0;
    for (int k = n - 2, weight = 1; k >= 1; --k) {
        kSum += values[k] * weight;
        weight = weight == 15 ? 1 : weight + 1;
    }
    return kSum % 47 == values[n - 1] ? 1 : 0;
}

int _code93_full_ascii_char(int c, int shift) {
    const bool letter = c >= 'A' && c <= 'Z';
    switch (shift) {
    case QV_CODE93_SHIFT_DOLLAR:
        return letter ? c - 64 : c;
    case QV_CODE93_SHIFT_PERCENT:
        if (!letter) return c;
        if (c <= 'E') return c - 'A' + 27;
        if (c <= 'J') return c - 'F' + ';';
        if (c <= 'O') return c - 'K' + '[';
        if (c <= 'S') return c - 'P' + '{';
        if (c == 'U') return -1;
        if (c == 'V') return '@';
        if (c == 'W') return '`';
        return 127;
    case QV_CODE93_SHIFT_SLASH:
        if (c >= 'A' && c <= 'L') return c - 'A' + '!';
        if (c == 'O') return '/';
        if (c == 'Z') return ':';
        return c;
    case QV_CODE93_SHIFT_PLUS:
        return letter ? c + 32 : c;
    default:
        return c;
    }
}

void _code93_values_to_text(const uint8_t *values, int n, char *text) {
    static const char kData[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    int out = 0;
    int shift = 0;
    for (int k = 1; k < n - 2; ++k) {
        const int v = values[k];
        if (v >= QV_CODE93_SHIFT_DOLLAR && v <= QV_CODE93_SHIFT_PLUS) {
            shift = v;
            continue;
        }
        if (v >= QV_CODE93_START_STOP) continue;
        const int c = _code93_full_ascii_char(kData[v], shift);
        shift = 0;
        if (c < 0) break;
        text[out++] = char(c);
    }
    text[out] = 0;
}

// ---- Code 93 reader ----

namespace {

// The reading from a start index whose start test passed; its buffers are
// large, and most start indexes never get here.
__attribute__((noinline)) int read_from_start(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index,
                                              unsigned runCount) {
    if (_code93_read_char(index, s, runs, runCount, 0) != QV_CODE93_START_STOP) return 0;
    const double bar = runs[index], space = runs[index + 1];
    int a = 0;
    if (1.3 * space > bar) a = 1;
    if (bar > 2.3 * space) a = -1;
    QV_TRACE(s, "\n\n\nFound start character %d\n", QV_CODE93_START_STOP);

    uint8_t values[QV_CODE93_MAX_VALUES];
    int n = 0;
    values[n++] = QV_CODE93_START_STOP;
    unsigned p = index + 6;
    for (;;) {
        const int v = _code93_read_char(p, s, runs, runCount, a);
        if (v < 0) return 0;
        if (v == QV_CODE93_START_STOP) break;
        QV_TRACE(s, "ch =  %d\n", v);
        if (n >= QV_CODE93_MAX_VALUES) return 0;
        values[n++] = uint8_t(v);
        p += 6;
    }
    if (!_code93_check_ck(values, n)) return 0;
    char text[QV_CODE93_MAX_VALUES + 1];
    _code93_values_to_text(values, n, text);
    // The stop and its termination bar: the read of the stop made sure its seven runs exist.
    int64_t end = x;
    for (unsigned k = index; k < p + 7; ++k) end += runs[k];
    _qv_add_row_bar_code(s, text, "CODE93", row, x, int(end));
    return 1;
}

}  // namespace

int _qv_read_code93(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount) {
    if (s->pTraceFile && uint64_t(index) + 4 <= runCount)
        _qv_trace_write(s, "Start of code93 check, index is %d, length is %d, runs are %d %d %d %d\n", int(index),
                        int(runCount), runs[index], runs[index + 1], runs[index + 2], runs[index + 3]);
    if (runCount > 0x7fffffffu || !_code93_start_test(index, runs, s, runCount)) return 0;
    return read_from_start(s, row, x, runs, index, runCount);
}

// ---- Patch codes ----

const char *_patch_type_name(int code) {
    for (const PatchType &t : kPatchTypes)
        if (t.code == code) return t.name;
    return nullptr;
}

int _patch_read_pattern(const uint16_t *runs, unsigned index, double narrow, unsigned runCount) {
    if (uint64_t(index) + 7 > runCount) return -1;
    const double t = 0.33 * narrow + 1.0;
    int code = 0;
    for (unsigned k = 0; k < 7; ++k) {
        const double w = runs[index + k];
        code <<= 1;
        if (std::fabs(w / 2.5 - narrow) <= t)
            code |= 1;
        else if (std::fabs(w - narrow) > t)
            return -1;
    }
    return code;
}

namespace {

// Whether the seven elements look like a printed patch code, not strokes of
// letters that happen to pass the narrow/wide classification: four bars of
// which the two wide ones are 1.5 narrow elements wider than the narrow ones
// (2.5 against 1), spaces all narrow and alike, bars of a kind alike. Bars and
// spaces are compared through sums that ink spread (bars wider, spaces
// narrower by as much) leaves alone.
bool patch_shape(const uint16_t *r, int code) {
    double wide[2], narrowBar[2];
    int nw = 0, nn = 0;
    for (int k = 0; k < 7; k += 2) {
        const bool isWide = (code >> (6 - k)) & 1;
        if (isWide && nw < 2) wide[nw++] = r[k];
        if (!isWide && nn < 2) narrowBar[nn++] = r[k];
    }
    if (nw != 2 || nn != 2) return false;
    const double spaceMin = std::min({r[1], r[3], r[5]}), spaceMax = std::max({r[1], r[3], r[5]});
    const double space = (double(r[1]) + r[3] + r[5]) / 3.0;
    const double bar = (narrowBar[0] + narrowBar[1]) / 2.0, wideBar = (wide[0] + wide[1]) / 2.0;
    const double narrow = (bar + space) / 2.0;  // one narrow element, whatever the ink
    const double alike = 0.5 * narrow + 1.0;
    if (spaceMax - spaceMin > alike || std::fabs(wide[0] - wide[1]) > alike ||
        std::fabs(narrowBar[0] - narrowBar[1]) > alike)
        return false;
    const double excess = (wideBar - bar) / narrow;
    return excess >= kPatchMinExcess && excess <= kPatchMaxExcess;
}

// Whether the seven elements at line positions x.. of this line are also on
// the line `rows` away, edge for edge (a slight tilt moves them a little): a
// patch code's bars run over many lines, the strokes of a line of text over a
// few.
bool patch_on_row(BarcodeState *s, uint16_t *buffer, int row, int x, const uint16_t *r, int sum, double tolerance) {
    const int line = s->nLines - row;
    if (!s->pScanBitmap || line < 0 || line >= s->nLines) return false;
    const int margin = int(tolerance) + 2;
    const int n = _qv_get_line_runs(s, s->pScanBitmap, line, buffer, 0, std::max(0, x - margin), x + sum + margin);
    int edges[8];
    edges[0] = x;
    for (int k = 0; k < 7; ++k) edges[k + 1] = edges[k] + r[k];
    // The first dark run there that begins near the first bar.
    int64_t pos = 0;
    int k = 0;
    for (; k < n; ++k) {
        if ((k & 1) && std::fabs(double(pos) - edges[0]) <= tolerance) break;
        pos += buffer[k];
        if (pos > edges[0] + tolerance) return false;
    }
    if (k + 7 > n) return false;
    for (int e = 0; e < 7; ++e) {
        if (std::fabs(double(pos) - edges[e]) > tolerance) return false;
        pos += buffer[k + e];
    }
    return std::fabs(double(pos) - edges[7]) <= tolerance;
}

}  // namespace

int _qv_read_patch_code(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                        int quiet_size) {
    // Read backwards, Type I is Type VI and Type III is Type T: a page read in
    // both directions would report two types for one patch.
    if (s->bReversedRuns && s->bForwardPass && s->bBackwardPass) return 0;
    if (uint64_t(index) + 6 >= runCount) return 0;
    const uint16_t *r = runs + index;
    // The white after the seven elements is tested below after the pattern
    // (which reads nothing else): first, where no trace file wants to hear of
    // the pattern, since it refuses most start indexes.
    const bool whiteAfter = uint64_t(index) + 7 >= runCount || r[7] >= 2 * quiet_size;
    if (!whiteAfter && !s->pTraceFile) return 0;
    QV_TRACE(s, "Start of Patch Code: %d %d %d %d %d %d %d\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    int sum = 0;
    for (int k = 0; k < 7; ++k) sum += r[k];
    const int code = _patch_read_pattern(runs, index, sum / 10.0, runCount);
    const char *name = _patch_type_name(code);
    if (!name) return 0;
    QV_TRACE(s, "Patch: Found %s\n", name);
    if (!whiteAfter) return 0;
    if (!patch_shape(r, code)) return 0;
    // The bars must go on across the lines, as far as a good share of the lines
    // that PatchCodeMinOccurrence asks the code to be read on.
    const int reach = std::max(1, int(s->pOptions->PatchCodeMinOccurrence) / 3);
    const double tolerance = std::max(2.0, 0.4 * sum / 10.0) + 0.1 * reach;
    uint16_t *buffer = _qv_alloc_runs(s);
    if (!buffer) return 0;
    const bool tall = patch_on_row(s, buffer, row - reach, x, r, sum, tolerance) &&
                      patch_on_row(s, buffer, row + reach, x, r, sum, tolerance);
    std::free(buffer);
    if (!tall) return 0;
    _qv_add_row_bar_code(s, name, "PATCH", row, x, x + sum);
    return int(index) + 7;
}
