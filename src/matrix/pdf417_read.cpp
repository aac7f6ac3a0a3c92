// PDF417 and MicroPDF417: the row entry, the start and stop patterns, the walk
// along every column across the page's lines, the retry ladder and the
// per-scan list of candidates.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/encoders.h"
#include "core/linedriver.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "matrix/pdf417.h"

// Turns one scan line's run lengths and a start index into a decoded symbol. The entry point
// refuses cheaply, fills a symbol record on the stack through the start test, and looks the place
// up among the scan's earlier candidates before reading. A read gathers codewords column by
// column, derives the structure, builds the codeword matrix, corrects errors and decodes into a
// text buffer; on failure it is repeated with other width settings. The record's progress field
// carries how far a read got, and the status stored with a candidate decides whether later lines
// crossing the same place try again.
size_t _qv_pdf417_symbol_record_size(void) { return sizeof(Pdf417Symbol); }

namespace {

int round_half(double v) { return int(std::floor(v + 0.5)); }

bool within(double run, double expected, double margin) { return std::fabs(run - expected) <= margin; }

// What a candidate holds before its start test: where it starts, and nothing
// to free. The start tests measure charWidth; 0 says they did not get so far.
void init_before_start(Pdf417Symbol *sym, const BarcodeState *s, int row, int startIndex, int x) {
    sym->status = -2;
    sym->startRow = row;
    sym->startRunIndex = startIndex;
    sym->xStart = x;
    sym->orientation = s->passOrientation;
    sym->page = s->iPage;
    sym->skewSlope = s->skewSlope;
    sym->progress = 0;
    sym->pDebugInfo = nullptr;
    sym->pColumns = nullptr;
    sym->pMatrix = nullptr;
    sym->bAdaptCharWidth = 0;
    sym->rapWidth = 0;
    sym->bFallbackRead = 0;
    sym->charWidth = 0;
}

// Every field the start tests do not set.
void init_after_start(Pdf417Symbol *sym) {
    sym->nDataColumns = 0;
    sym->nRows = 0;
    sym->ecLevel = 0;
    sym->nEcCodewords = 0;
    sym->nActualColumns = 0;
    sym->bAdaptCharWidth = 0;
    sym->rowGradient = 0;
    sym->rowHeight = 0;
    sym->widthAdjust = 0;
    sym->pColumns = nullptr;
    sym->nColumnLists = 0;
    sym->nColumnsAllocated = 0;
    sym->pMatrix = nullptr;
    sym->refLine = sym->refX = sym->refRow = sym->refPDFCol = sym->leftRapStart = sym->refCluster = 0;
    sym->bFallbackRead = 0;
    sym->thresholdLevel = 0;
    sym->bMacroDone = 0;
    for (int &v : sym->leftEdge) v = 0;
    std::memset(&sym->geometry, 0, sizeof sym->geometry);
    sym->pDebugInfo = nullptr;
    sym->nColumnsFromIndicator = -1;
    sym->ecQuality = 0;
    sym->bCompositeA = 0;
    sym->bComposite = 0;
    sym->leftDrift = 0;
}

void free_matrix(Pdf417Symbol *sym) {
    if (!sym->pMatrix) return;
    // nDataColumns must still be the value the matrix was allocated with. The array comes from
    // calloc, so entries that were not reached when an allocation failed are null and free ignores
    // them.
    for (int i = 0; i < sym->nDataColumns; ++i) std::free(sym->pMatrix[i].pReads);
    std::free(sym->pMatrix);
    sym->pMatrix = nullptr;
}

// The first readable line fixes the width and later lines leave it alone. _pdf417_read_barcode
// uses it as the distance to the next column when widths adapt, and for MicroPDF417.
void note_column_width(Pdf417Column &col, const uint16_t *runs, int first, int n) {
    if (col.measuredWidth) return;
    int w = 0;
    for (int k = 0; k < n; ++k) w += runs[first + k];
    col.measuredWidth = w;
}

// The stop pattern's nine elements in modules at the scale of module m with
// tolerance margin; 1 when it begins at run s.
int stop_at_scale(const uint16_t *runs, int s, int runCount, double m, double margin) {
    static const int kStop[9] = {7, 1, 1, 3, 1, 1, 1, 2, 1};
    int j = 0;
    while (j < 9 && s + j < runCount && within(runs[s + j], kStop[j] * m, margin)) ++j;
    if (j == 8 && s + 8 < runCount && runs[s + 8] < 7 * m) j = 9;
    if (j == 7 || j == 9) return 1;
    if (j == 5 || j == 6 || j == 8) return s + j >= runCount || runs[s + j] >= 8 * m;
    return 0;
}

// MicroPDF417 columns (row address patterns included) of a symbol d modules wide; 0 none.
int micro_columns(int d) {
    if (d >= 34 && d <= 40) return 3;
    if (d >= 51 && d <= 57) return 4;
    if (d >= 78 && d <= 84) return 6;
    if (d >= 95 && d <= 101) return 7;
    return 0;
}

// The width column c of this kind starts its walk with, from w, the width
// of the column before it on the start line (a MicroPDF417 row address
// pattern is 10 modules, a codeword 17); 0 for the record's own.
double column_width(const Pdf417Symbol *sym, int c, int kind, double w) {
    if (!sym->bMicro) return w;
    if (c == 0) return 0;
    const bool before = _pdf417_micro_column_kind(sym, c - 1) == 0, here = kind == 0;
    return before == here ? w : here ? w * 1.7 : w / 1.7;
}

// The mean of the start pattern's width l and the width of the first eight
// runs of the stop pattern at t (17 modules too).
double mean_width(const uint16_t *runs, int t, int runCount, int l) {
    if (t + 8 > runCount) return l;
    int own = 0;
    for (int k = t; k < t + 8; ++k) own += runs[k];
    if (own < 0.7 * l || own > 1.45 * l) return l;
    return 0.5 * (l + own);
}

// The character width a read of this column takes: seen in perspective the
// module width changes along a row and down a column, so each column keeps the
// width its own last read measured (from bar start to bar start, which no
// threshold shifts). A read more than a fifth off it is no codeword of this
// column and leaves it.
void follow_width(double &width, const uint16_t *runs, int first, int n, double nominal) {
    int w = 0;
    for (int k = 0; k < n; ++k) w += runs[first + k];
    if (std::fabs(w - width) < 0.2 * width && std::fabs(w - nominal) < 0.35 * nominal) width = w;
}

// The lines one candidate's column walks have cut, kept for the candidate:
// every column walks the same lines, and every step of the retry ladder walks
// them all again, at the same threshold and direction.
struct LineStore {
    int nLines = 0;
    int *first = nullptr;  // per image line: its runs' place in the arena, -1 not cut yet
    int *count = nullptr;
    uint16_t *arena = nullptr;
    size_t used = 0, capacity = 0;
    bool failed = false;
    ~LineStore() {
        std::free(first);
        std::free(count);
        std::free(arena);
    }
};
thread_local LineStore *g_lineStore = nullptr;

// The runs of image line `line` of the pass: from the candidate's store when
// it has them, else cut into buf (and kept).
const uint16_t *column_line_runs(BarcodeState *s, int line, uint16_t *buf, int *count) {
    LineStore *st = g_lineStore;
    if (st && !st->failed && !st->first && st->nLines > 0) {
        st->first = static_cast<int *>(std::malloc(sizeof(int) * size_t(st->nLines + 1)));
        st->count = static_cast<int *>(std::malloc(sizeof(int) * size_t(st->nLines + 1)));
        if (!st->first || !st->count) {
            st->failed = true;
        } else {
            for (int k = 0; k <= st->nLines; ++k) st->first[k] = -1;
        }
    }
    if (!st || st->failed || line < 0 || line > st->nLines) {
        *count = _qv_get_full_line_runs(s, s->pScanBitmap, line, buf, 1);
        return buf;
    }
    if (st->first[line] >= 0) {
        *count = st->count[line];
        return st->arena + st->first[line];
    }
    const int n = _qv_get_full_line_runs(s, s->pScanBitmap, line, buf, 1);
    *count = n;
    if (n < 0) return buf;
    if (st->used + size_t(n) > st->capacity) {
        size_t grown = st->capacity ? 2 * st->capacity : size_t(64) * (size_t(n) + 16);
        while (grown < st->used + size_t(n)) grown *= 2;
        void *p = std::realloc(st->arena, grown * sizeof(uint16_t));
        if (!p) return buf;
        st->arena = static_cast<uint16_t *>(p);
        st->capacity = grown;
    }
    if (n > 0) std::memcpy(st->arena + st->used, buf, size_t(n) * sizeof(uint16_t));
    st->first[line] = int(st->used);
    st->count[line] = n;
    st->used += size_t(n);
    return buf;
}

// Follows column c from p up and down across the lines; width is the
// column's character width on the start line.
int process_column(Pdf417Symbol *sym, BarcodeState *s, int c, int p, int kind, uint16_t *lineBuf, double width) {
    const bool stopCheck = !sym->bMicro && kind == 0 && c >= sym->nColumnLists - 2;
    const double nominal = kind == 0 ? sym->charWidth : sym->rapWidth;
    if (width <= 0 || std::fabs(width - nominal) >= 0.35 * nominal) width = nominal;
    int window = round_half(sym->moduleWidth) / 4;
    if (window < 1) window = 1;
    int stopLines = 0, otherLines = 0;
    Pdf417Column &col = sym->pColumns[c];
    for (int dir = 0; dir < 2; ++dir) {
        int t = p;
        int empty = 0;
        double local = width;
        // A column of a sheared symbol leans: its edge moves along the line
        // from one line to the next, by as much as the window or more. The
        // walk follows the drift that its confirmed reads show.
        double drift = 0;
        int lastLine = -1, confirmedLine = -1, confirmedX = 0;
        const int step = dir == 0 ? -1 : 1;
        for (int r = dir == 0 ? sym->startRow : sym->startRow + 1; dir == 0 ? r >= 1 : r <= s->nLines - 1; r += step) {
            int count = 0;
            const uint16_t *buf = column_line_runs(s, s->nLines - r, lineBuf, &count);
            const int expected = lastLine < 0 ? t : t + int(std::lround(drift * std::abs(r - lastLine)));
            int pos = 0, found = -1;
            for (int j = 0; j < count; ++j) {
                pos += buf[j];
                if (j & 1) continue;  // bars
                if (pos > expected + window) break;
                if (pos >= expected - window) {
                    found = j + 1;
                    break;
                }
            }
            if (found < 0 || found >= count) {
                if (++empty > 20) break;
                continue;
            }
            t = pos;
            lastLine = r;
            empty = 0;
            int cluster = 0, value;
            if (kind == 0) {
                value = _pdf417_read_codeword(found, buf, s, sym, count, local, sym->widthAdjust, &cluster);
                if (value >= 0) note_column_width(col, buf, found, 8);
                if (value >= 0 && !sym->bFallbackRead) follow_width(local, buf, found, 8, nominal);
            } else {
                int v = 0;
                value = _pdf417_read_rap(found, sym, buf, count, local, sym->widthAdjust, &v, kind);
                cluster = 0;
                if (value >= 0) note_column_width(col, buf, found, 6);
                if (value >= 0) follow_width(local, buf, found, 6, nominal);
            }
            if (value >= 0 && !sym->bFallbackRead) {
                // An edge is a straight line: its drift is measured from the
                // walk's first sure read, once the span outgrows the pixels'
                // jitter.
                if (confirmedLine < 0) {
                    confirmedLine = r;
                    confirmedX = pos;
                } else if (std::abs(r - confirmedLine) >= 4) {
                    const double d = double(pos - confirmedX) / std::abs(r - confirmedLine);
                    if (std::fabs(d) <= 1.5) drift = d;
                }
            }
            if (value >= 0 && _pdf417_add_cluster(value, sym->pColumns, sym, c, cluster, r, pos) != 0) {
                QV_TRACE(s, "Failed to add cluster\n");
                return -1;
            }
            if (stopCheck) {
                // The stop pattern at this line's own scale, which the column's
                // width gives: at the right edge of a symbol seen at an angle
                // it is not the start pattern's.
                const double m = local / 17;
                if (_pdf417_is_stop_pattern(found + 8, s, buf, count, sym) ||
                    (value >= 0 && stop_at_scale(buf, found + 8, count, m, std::floor((local + 10) / 20))))
                    ++stopLines;
                else
                    ++otherLines;
            }
        }
    }
    if (stopCheck) {
        if (c == sym->nColumnLists - 2 && stopLines >= otherLines && stopLines > 0) {
            --sym->nColumns;
            --sym->nColumnLists;
        } else if (c == sym->nColumnLists - 1 && stopLines < otherLines) {
            return -1;
        }
    }
    QV_TRACE(s, "Process column completed OK\n");
    return 0;
}

// The column count the left row indicator's cluster 6 rows give: the count
// most of them read. Seen at an angle one read in many is another codeword of
// that cluster, and a single one would end a sound read.
int indicator_column_count(const Pdf417Symbol *sym) {
    int votes[30] = {0};
    const Pdf417Column &col = sym->pColumns[0];
    for (int k = 0; k < col.nReads; ++k)
        if (col.pReads[k].cluster == 6) ++votes[col.pReads[k].value % 30];
    int best = -1, bestVotes = 0, second = 0;
    for (int w = 0; w < 30; ++w) {
        if (votes[w] > bestVotes) {
            second = bestVotes;
            bestVotes = votes[w];
            best = w;
        } else if (votes[w] > second) {
            second = votes[w];
        }
    }
    if (best < 0 || bestVotes == second) return -1;
    return best + (sym->bCompact ? 2 : 3);
}

// How far the left indicator's edge moves along the line from one line to
// the next: the least-squares slope of its reads' positions over their lines;
// 0 with too few reads to tell.
double edge_drift(const Pdf417Column &col) {
    if (col.nReads < 6) return 0;
    double sl = 0, sx = 0, sll = 0, slx = 0;
    for (int k = 0; k < col.nReads; ++k) {
        const double l = col.pReads[k].line, x = col.pReads[k].x;
        sl += l;
        sx += x;
        sll += l * l;
        slx += l * x;
    }
    const double n = col.nReads, d = n * sll - sl * sl;
    if (d <= 0) return 0;
    return (n * slx - sl * sx) / d;
}

void print_columns(BarcodeState *s, const Pdf417Symbol *sym) {
    if (!s->pTraceFile) return;
    for (int c = 0; c < sym->nColumnLists; ++c) {
        const Pdf417Column &col = sym->pColumns[c];
        _qv_trace_write(s, "Column %d: %d reads\n", c, col.nReads);
        for (int k = 0; k < col.nReads; ++k)
            _qv_trace_write(s, "  line %d x %d value %d cluster %d\n", col.pReads[k].line, col.pReads[k].x,
                            col.pReads[k].value, col.pReads[k].cluster);
    }
}

bool timed_out(BarcodeState *s) { return _qv_check_timeout(s) || s->b2DTimedOut; }

}  // namespace

// Copies the record but not its heap data: src remains the owner. The pointers that dst held are
// overwritten without being freed, so the caller must release them first.
void _pdf417_copy_scalars(Pdf417Symbol *dst, const Pdf417Symbol *src) {
    std::memcpy(static_cast<void *>(dst), src, sizeof *dst);
    dst->pColumns = nullptr;
    dst->nColumnsAllocated = 0;
    dst->pMatrix = nullptr;
    dst->pDebugInfo = nullptr;
}

void _pdf417_free_columns(Pdf417Symbol *sym) {
    if (sym->pColumns) {
        // Counts by nColumnsAllocated because nColumns can shrink during a read. The pointers and
        // the count are cleared afterwards, so a second call does nothing.
        for (int i = 0; i < sym->nColumnsAllocated; ++i) std::free(sym->pColumns[i].pReads);
        std::free(sym->pColumns);
    }
    sym->pColumns = nullptr;
    sym->nColumnsAllocated = 0;
    free_matrix(sym);
}

int _pdf417_add_cluster(int value, Pdf417Column *columns, Pdf417Symbol *sym, int column, int cluster, int line, int x) {
    if (value < 0) return 0;
    Pdf417Column &col = columns[column];
    if (col.nReads >= col.nCapacity) {
        const int capacity = col.nCapacity + 10;
        void *grown = std::realloc(col.pReads, sizeof(Pdf417Cluster) * size_t(capacity));
        // If realloc fails the old block is still valid and still held by the column, so
        // _pdf417_free_columns releases it later.
        if (!grown) return -1;
        col.pReads = static_cast<Pdf417Cluster *>(grown);
        col.nCapacity = capacity;
    }
    col.pReads[col.nReads++] = {line, x, -1, value, cluster, 0, sym->bFallbackRead};
    // The left indicator of cluster 6 holds the data columns less one. A value of 64 gives 64 % 30
    // = 4, so 5 data columns: 7 columns with both indicators, or 6 in a compact symbol, which has
    // only the left one. A later read replaces an earlier one.
    if (!sym->bMicro && column == 0 && cluster == 6)
        sym->nColumnsFromIndicator = value % 30 + (sym->bCompact ? 2 : 3);
    return 0;
}

void _pdf417_sort_column(Pdf417Column *col) {
    int n = 1;
    while (n < col->nReads && col->pReads[n].line <= col->pReads[n - 1].line) ++n;
    for (int a = 0, b = n - 1; a < b; ++a, --b) {
        const Pdf417Cluster t = col->pReads[a];
        col->pReads[a] = col->pReads[b];
        col->pReads[b] = t;
    }
}

int _pdf417_is_stop_pattern(int s, BarcodeState *state, const uint16_t *runs, int runCount, const Pdf417Symbol *sym) {
    if (s < 0 || s >= runCount) return 0;
    const double m = sym->moduleWidth;
    // A compact symbol ends in a single bar one module wide, so the bar alone proves little: it
    // must be followed by the last run, by nothing, or by a space at least a character wide.
    if (sym->bCompact) {
        if (!within(runs[s], m, sym->errorMargin)) return 0;
        return s + 1 >= runCount - 1 || runs[s + 1] >= sym->charWidth;
    }
    static const int kStop[9] = {7, 1, 1, 3, 1, 1, 1, 2, 1};
    if (state->pTraceFile) {
        int x = 0;
        for (int k = 0; k < s; ++k) x += runs[k];
        _qv_trace_write(state, "End sequence at %d = ", x);
        for (int k = s; k < runCount && k < s + 9; ++k) _qv_trace_write(state, "%d ", runs[k]);
        _qv_trace_write(state, "\n");
    }
    // j counts the leading runs that match. A ninth run that is off its width but under 7 modules
    // is still accepted: at 4 pixels a module, a last bar of 20 is below 28 and raises j from 8 to
    // 9. With 5, 6 or 8 matches the line must end there or go on with a run of 8 modules or more.
    int j = 0;
    while (j < 9 && s + j < runCount && within(runs[s + j], kStop[j] * m, sym->errorMargin)) ++j;
    if (j == 8 && s + 8 < runCount && runs[s + 8] < 7 * m) j = 9;
    QV_TRACE(state, "j = %d\n", j);
    if (j == 7 || j == 9) return 1;
    if (j == 5 || j == 6 || j == 8) return s + j >= runCount || runs[s + j] >= 8 * m;
    return 0;
}

int _pdf417_start_stop_test(Pdf417Symbol *sym, const uint16_t *runs, BarcodeState *s, int runCount, int mode) {
    (void)mode;
    const int i = sym->startRunIndex;
    sym->bCompact = 0;
    sym->bMicro = 0;
    if (runCount - i < 25 || runs[i] < 7) return -1;
    int l = 0;
    for (int k = 0; k < 8; ++k) l += runs[i + k];
    const double margin = (l + 10) / 20;
    const double m = l / 17.0;
    sym->errorMargin = margin;
    if (!within(runs[i], 8 * m, margin)) return -1;
    const int s1 = runs[i + 1], s2 = runs[i + 3], s3 = runs[i + 5];
    if (std::abs(s1 - s2) > margin || std::abs(s1 - s3) > margin || std::abs(s2 - s3) > margin) return -1;
    QV_TRACE(s, "All white runs in start sequence OK\n");
    const int b1 = runs[i + 2], b2 = runs[i + 4], b3 = runs[i + 6];
    if (std::abs(b1 - b2) > margin || std::abs(b1 - b3) > margin || std::abs(b2 - b3) > margin) return -1;
    QV_TRACE(s, "All black runs in start sequence OK\n");
    if (!within(runs[i + 7], 3 * m, margin)) return -1;
    QV_TRACE(s, "Final white run is around 3 modules wide\n");
    QV_TRACE(s, "ModuleWidth = %f\n", m);
    QV_TRACE(s, "Module size is  = %f\n", m);
    sym->moduleWidth = m;
    sym->charWidth = l;

    // The stop pattern begins with a bar: only bar indexes are tried. The
    // characters are counted at the mean of the start's and the stop's
    // widths: seen at an angle the module width changes along the row.
    int width = 0;
    for (int k = i; k < i + 8; ++k) width += runs[k];
    for (int t = i + 8; t < runCount; t += 2) {
        if (_pdf417_is_stop_pattern(t, s, runs, runCount, sym)) {
            QV_TRACE(s, "Found bar at least 7 modules wide\n");
            QV_TRACE(s, "Final bar is OK\n");
            sym->xEnd = sym->xStart + width;
            sym->nColumns = round_half(double(width) / mean_width(runs, t, runCount, l)) - 1;
            if (sym->nColumns < 3) return -1;
            QV_TRACE(s, "errorMargin = %f\n", margin);
            return 0;
        }
        width += runs[t] + (t + 1 < runCount ? runs[t + 1] : 0);
    }
    // No stop at the start's scale: one at its own, within the change of
    // scale a symbol seen at an angle shows, whose length is then a whole
    // number of characters at the mean of the two widths, give or take the
    // widths' own pixels. Scraps of data
    // rarely pass both, and they come before the symbol's own stop: the last
    // one that passes is taken.
    width = 0;
    for (int k = i; k < i + 8; ++k) width += runs[k];
    int ownEnd = -1, ownColumns = 0;
    for (int t = i + 8; t + 8 < runCount; t += 2) {
        int own = 0;
        for (int k = t; k < t + 8; ++k) own += runs[k];
        if (own >= 0.7 * l && own <= 1.45 * l &&
            stop_at_scale(runs, t, runCount, own / 17.0, std::floor((own + 10) / 20.0)) &&
            (t + 9 >= runCount || runs[t + 9] >= 2 * own / 17.0)) {
            const double chars = width / std::sqrt(double(l) * own);
            if (std::fabs(chars - round_half(chars)) <= 0.4 && round_half(chars) - 1 >= 3) {
                ownEnd = sym->xStart + width;
                ownColumns = round_half(chars) - 1;
            }
        }
        // A space wider than any element of a symbol ends the search.
        if (2 * runs[t + 1] > 3 * l) break;
        width += runs[t] + runs[t + 1];
    }
    if (ownEnd >= 0) {
        sym->xEnd = ownEnd;
        sym->nColumns = ownColumns;
        return 0;
    }

    QV_TRACE(s, "Testing for compact version\n");
    QV_TRACE(s, "Search forward to the quiet zone\n");
    // A space wider than any element could be (half a character is 8.5
    // modules), or the end of the line's runs, is the quiet zone: the standard
    // asks for 2 modules only, and the dispatcher drops the line's last white run.
    int q = -1;
    for (int k = i + 9; k < runCount; k += 2)
        if (2 * runs[k] > l) {
            q = k;
            break;
        }
    if (q < 0 && ((runCount - i) & 1) == 1 && runCount - i > 9) q = runCount;
    if (q < 0) return -1;
    QV_TRACE(s, "Test that last black run was only 1 module wide\n");
    if (!within(runs[q - 1], m, margin)) return -1;
    int length = 0;
    for (int k = i; k < q; ++k) length += runs[k];
    sym->xEnd = sym->xStart + length;
    QV_TRACE(s, "Make sure that the total length of the barcode is roughly divisible by the width of a character\n");
    const double chars = double(length) / l;
    if (std::fabs(chars - round_half(chars)) > 0.1) return -1;
    sym->nColumns = round_half(chars) - 1;
    QV_TRACE(s, "nColumns = %d\n", sym->nColumns);
    if (sym->nColumns < 2) return -1;
    QV_TRACE(s, "Demand at least an average of 6 runs per character\n");
    if (q - i < 6 * sym->nColumns + 6) return -1;
    // The length runs to the end of the one-module stop bar, which the whole
    // characters do not cover.
    if (std::fabs(double(l) * (sym->nColumns + 1) - (length - runs[q - 1])) > margin) return -1;
    sym->bCompact = 1;
    return 0;
}

int _pdf417_micro_start_test(const uint16_t *runs, Pdf417Symbol *sym, BarcodeState *s, int runCount) {
    const int i = sym->startRunIndex;
    sym->bMicro = 1;
    sym->bCompact = 0;
    if (runCount - i < 21) {
        QV_TRACE(s, "Failed length test\n");
        return -1;
    }
    int a = 0;
    for (int k = 0; k < 6; ++k) a += runs[i + k];
    if (a < 10) return -1;
    const int c = 17 * a / 10;
    sym->errorMargin = (c + 10) / 20;
    sym->nColumns = 0;
    sym->bAdaptCharWidth = 0;
    sym->moduleWidth = a / 10.0;
    // The first six runs must be a row address pattern, and the codeword after
    // it must be of that row's cluster: scraps of text pass the width tests
    // below often enough to cost a column walk on every line they cross.
    int rap = 0;
    if (_pdf417_read_rap(i, sym, runs, runCount, a, 0, &rap, 1) < 1) return -1;
    int cluster;
    if (_pdf417_read_codeword(i + 6, runs, s, sym, runCount, c, 0, &cluster) < 0) {
        QV_TRACE(s, "Couldn't read first cluster\n");
        return -1;
    }
    if (cluster != (rap - 1) % 3 * 3) return -1;
    // The symbol ends at its one-module stop bar, before a space of half a
    // row address pattern or more. Codewords hold spaces of up to 6 modules, so
    // a wide space inside the symbol is passed over unless the width up to it is
    // one of the four symbol widths and the bar before it is a module wide.
    int sum = 0;
    sym->nColumns = 0;
    for (int k = i; k <= runCount && sym->nColumns == 0; ++k) {
        const bool space = ((k - i) & 1) == 1;
        if (space && (k >= runCount - 1 || 2 * runs[k] >= a)) {
            const int d = sum * 10 / a;
            if (d > 101) break;
            int columns = 0;
            if (d >= 34 && d <= 40)
                columns = 3;
            else if (d >= 51 && d <= 57)
                columns = 4;
            else if (d >= 78 && d <= 84)
                columns = 6;
            else if (d >= 95 && d <= 101)
                columns = 7;
            if (columns && within(runs[k - 1], sym->moduleWidth, sym->errorMargin)) {
                sym->nColumns = columns;
                sym->xEnd = k - 1;
            }
        }
        if (k < runCount) sum += runs[k];
    }
    int rightWidth = a;
    if (sym->nColumns == 0) {
        // Seen at an angle the right row address pattern has a width of its
        // own: the symbol's width in modules is taken at the mean of the two.
        sum = 0;
        for (int k = i; k <= runCount && sym->nColumns == 0; ++k) {
            const bool space = ((k - i) & 1) == 1;
            if (space && k - 7 >= i + 6 && (k >= runCount - 1 || 2 * runs[k] >= a)) {
                int own = 0;
                for (int q = k - 7; q < k - 1; ++q) own += runs[q];
                if (own >= 0.7 * a && own <= 1.45 * a) {
                    const double scale = 0.5 * (a + own);
                    const int d = int(sum * 10 / scale);
                    if (d > 101) break;
                    const int columns = micro_columns(d);
                    int value = 0;
                    if (columns && within(runs[k - 1], own / 10.0, std::floor((1.7 * own + 10) / 20)) &&
                        _pdf417_read_rap(k - 7, sym, runs, runCount, own, 0, &value, 1) >= 1) {
                        sym->nColumns = columns;
                        sym->xEnd = k - 1;
                        rightWidth = own;
                    }
                }
            }
            if (k < runCount) sum += runs[k];
        }
    }
    if (sym->nColumns == 0) return -1;
    // The right row address pattern closes the row before the stop bar.
    int right = 0;
    if (_pdf417_read_rap(sym->xEnd - 6, sym, runs, runCount, rightWidth, 0, &right, 1) < 1) return -1;
    sym->rapWidth = a;
    sym->charWidth = c;
    return 0;
}

// The point must project onto the segment itself, not beyond its ends. For a segment from (0, 0)
// to (0, 100), the point (3, 50) lies 3 away and passes with a distance of 4, while (3, 120)
// fails.
int _qv_point_near_segment(const int seg[4], int px, int py, double distance) {
    const double dx = seg[2] - seg[0], dy = seg[3] - seg[1];
    const double len2 = dx * dx + dy * dy;
    if (len2 <= 0) return 0;
    const double t = ((px - seg[0]) * dx + (py - seg[1]) * dy) / len2;
    if (t < 0 || t > 1) return 0;
    const double cross = std::fabs((px - seg[0]) * dy - (py - seg[1]) * dx) / std::sqrt(len2);
    return cross <= distance;
}

// Returns the status of the newest matching candidate, or -1 when there is none, and copies its
// nActualColumns into sym for the caller's comparison. Reported symbols match first, whatever
// threshold, skew or compact form they were found with.
int _pdf417_find_candidate(BarcodeState *s, Pdf417Symbol *sym) {
    const int px = sym->xStart, py = _qv_skew_offset(s, sym->xStart, sym->startRow);
    for (int k = s->nPdf417Candidates - 1; k >= 0; --k) {
        const Pdf417Symbol &c = s->pPdf417Candidates[k];
        if (c.status >= 0 && c.orientation == sym->orientation && c.page == sym->page &&
            _qv_point_near_segment(c.leftEdge, px, py, 2.0 * c.charWidth)) {
            sym->nActualColumns = c.nActualColumns;
            return c.status;
        }
    }
    int jump = s->pOptions->LineJump < 1 ? 1 : s->pOptions->LineJump;
    for (int k = s->nPdf417Candidates - 1; k >= 0; --k) {
        const Pdf417Symbol &c = s->pPdf417Candidates[k];
        // A candidate without a reported result counts only under the same settings, since another
        // threshold or skew may succeed where this one failed.
        if (c.bCompact != sym->bCompact || c.orientation != sym->orientation || c.thresholdLevel != sym->thresholdLevel ||
            c.skewSlope != sym->skewSlope || c.page != sym->page)
            continue;
        if (!_qv_point_near_segment(c.leftEdge, px, py, 2.0 * c.charWidth)) continue;
        // A failed error correction blocks only nearby lines: with a LineJump of 3, a start line
        // more than 30 lines away may try again.
        if (c.progress == 4 && std::abs(c.startRow - sym->startRow) > jump * 10) continue;
        sym->nActualColumns = c.nActualColumns;
        return c.status;
    }
    return -1;
}

int _pdf417_add_candidate(BarcodeState *s, const Pdf417Symbol *sym) {
    if (_qv_reserve_results(s, s->nPdf417Candidates) != 0 || !s->pPdf417Candidates) return -1;
    _pdf417_copy_scalars(&s->pPdf417Candidates[s->nPdf417Candidates], sym);
    ++s->nPdf417Candidates;
    return 0;
}

void _pdf417_auto_utf8(BarcodeState *s, char *text) {
    if (!s->pOptions->Pdf417AutoUTF8) return;
    static thread_local char bytes[QV_PDF417_TEXT_BUFFER];
    const size_t n = std::strlen(text);
    if (n >= sizeof bytes) return;
    // The conversion runs on a copy, so text keeps its bytes when the result is empty or is not
    // valid UTF-8.
    std::memcpy(bytes, text, n + 1);
    const int len = _qv_utf8_to_bytes(bytes);
    if (len > 0 && _qv_is_valid_utf8(bytes, len)) {
        std::memcpy(text, bytes, size_t(len));
        text[len] = 0;
    }
}

int _pdf417_read_barcode(Pdf417Symbol *sym, BarcodeState *s, const uint16_t *runs, int runCount, char *text) {
    sym->nActualColumns = 0;
    sym->nColumnsFromIndicator = -1;
    text[0] = 0;
    QV_TRACE(s, "Start of _pdf417_read_barcode\n");
    if (sym->nColumns <= 0 || sym->nColumns > 40 || !s->pScanBitmap) return -1;
    sym->nColumnLists = sym->nColumns;
    sym->pColumns = static_cast<Pdf417Column *>(std::calloc(size_t(sym->nColumns), sizeof(Pdf417Column)));
    if (!sym->pColumns) {
        QV_TRACE(s, "Failed to assign memory\n");
        return -1;
    }
    sym->nColumnsAllocated = sym->nColumns;
    uint16_t *buf = _qv_alloc_runs(s);
    if (!buf) {
        QV_TRACE(s, "Failed to allocate memory for runs\n");
        _pdf417_free_columns(sym);
        return -1;
    }
    auto fail = [&](int code) {
        std::free(buf);
        _pdf417_free_columns(sym);
        return code;
    };
    QV_TRACE(s, "Assess position of columns and read column clusters\n");
    double p = sym->xStart;
    double w = sym->charWidth;
    int k = -1;
    int cursor = sym->startRunIndex;
    for (int c = 0; c < sym->nColumns; ++c) {
        bool placed = false;
        int sum = 0, next = cursor;
        const double e = (c - k) * w;
        if (sym->bMicro && c == 0) {
            placed = true;
        } else {
            int acc = 0;
            for (int j = cursor; j < runCount; ++j) {
                acc += runs[j];
                if (acc > e + sym->errorMargin) break;
                if (((j - sym->startRunIndex) & 1) && std::fabs(acc - e) <= sym->errorMargin) {
                    placed = true;
                    sum = acc;
                    next = j + 1;
                    break;
                }
            }
        }
        if (placed) {
            if (!sym->bMicro && c > k) w = double(sum) / (c - k);
            p += sum;
            k = c;
            cursor = next;
            QV_TRACE(s, "Process Column %d\n", c);
            const int kind = _pdf417_micro_column_kind(sym, c);
            if (process_column(sym, s, c, int(p), kind, buf, column_width(sym, c, kind, w)) != 0) {
                QV_TRACE(s, "Process Column failed\n");
                return fail(-1);
            }
            if (!sym->bMicro && c == 0) {
                sym->nColumnsFromIndicator = indicator_column_count(sym);
                sym->leftDrift = edge_drift(sym->pColumns[0]);
            }
            if (!sym->bMicro && sym->nColumnsFromIndicator != -1 && sym->nColumnsFromIndicator != sym->nColumns) {
                QV_TRACE(s, "Column length not estimated correctly\n");
                return fail(-1);
            }
            if (sym->bAdaptCharWidth || sym->bMicro) {
                if (c < sym->nColumnsAllocated) w = sym->pColumns[c].measuredWidth;
                if (w <= 0 && c + 1 < sym->nColumns) return fail(-1);
            }
        } else {
            process_column(sym, s, c, int(p + e), 0, buf, column_width(sym, c, 0, w));
        }
        if (timed_out(s)) return fail(-1);
    }
    std::free(buf);
    buf = nullptr;
    QV_TRACE(s, "Sort columns\n");
    for (int c = 0; c < sym->nColumnsAllocated; ++c) _pdf417_sort_column(&sym->pColumns[c]);
    QV_TRACE(s, "Work out the structure of the barcode\n");
    print_columns(s, sym);
    sym->nActualColumns = 0;
    bool structured = false;
    for (int m = 3; m >= 1 && !structured; --m) {
        structured = _pdf417_structure(s, sym, m) == 0;
        if (!structured && sym->bMicro) break;  // the size match does not depend on the minimum
    }
    if (!structured) return fail(-1);
    sym->progress = 3;
    QV_TRACE(s, "Create the data matrix\n");
    if ((sym->bMicro ? _pdf417_build_micro_matrix(sym, s) : _pdf417_build_matrix(sym, s)) != 0) return fail(-1);
    QV_TRACE(s, "Error correct\n");
    sym->ecQuality = 0;
    int *codewords = nullptr;
    int count = 0, quality = 0;
    int rc = _pdf417_error_correct(s, sym, &codewords, &count, &quality);
    if (rc != 0 && !timed_out(s)) {
        // Rows that one spacing and gradient did not map: from each column's
        // neighbours instead.
        free_matrix(sym);
        if ((sym->bMicro ? _pdf417_build_micro_matrix_from_neighbours(sym, s)
                         : _pdf417_build_matrix_from_neighbours(sym, s)) != 0)
            return fail(-1);
        sym->progress = 3;
        rc = _pdf417_error_correct(s, sym, &codewords, &count, &quality);
    }
    if (rc != 0) {
        sym->progress = 4;
        return fail(rc < 0 ? rc : -1);
    }
    sym->ecQuality = quality;
    QV_TRACE(s, "Decode data\n");
    const int dc = _pdf417_decode_data(s, sym, codewords, count, text);
    std::free(codewords);
    if (dc != 0) {
        // Codewords that pass the check but decode to nothing are no symbol's:
        // the candidate stays unread.
        sym->progress = 4;
        text[0] = 0;
        return fail(-1);
    }
    QV_TRACE(s, "Free memory\n");
    QV_TRACE(s, "Barcode found is %s\n", text);
    return fail(0);
}

namespace {

void report_debug(BarcodeState *s, Pdf417Symbol *sym, int imageRow) {
    if (!sym->pDebugInfo) return;
    static thread_local char text[QV_PDF417_TEXT_BUFFER];
    std::snprintf(text, sizeof text, "%s, %d, %d, %s", sym->progress == 5 ? "true" : "false", sym->nDataColumns,
                  sym->nRows, sym->pDebugInfo);
    const int r = _qv_add_bar_code_direct(s, text, "PDF417", sym->geometry, imageRow, sym->progress == 5);
    sym->status = r;
    std::free(sym->pDebugInfo);
    sym->pDebugInfo = nullptr;
}

int read_candidate(BarcodeState *s, Pdf417Symbol &sym, const uint16_t *runs, int runCount);

bool pdf417_start_refused(const uint16_t *r);

thread_local bool g_alongRows = false;

// A symbol turned by more than a few degrees: a straight line crosses two of
// its rows within one character, and the mixed reads leave too few sound
// cells. The symbol is read once more from lines at the slope of its rows
// (the line driver's own skewed lines): the one through the start pattern
// found on the straight line and those parallel to it. The status of what was
// read and reported, -2 when nothing was.
int read_at_slope(BarcodeState *s, const Pdf417Symbol &outer, int slope, int half) {
    struct Along {
        BarcodeState *s;
        explicit Along(BarcodeState *st) : s(st) { g_alongRows = true; }
        ~Along() {
            g_alongRows = false;
            s->skewSlope = 0;
            s->bHalfStep = 0;
        }
    } along(s);
    s->skewSlope = slope;
    s->bHalfStep = half;
    const int row = outer.startRow + (outer.startRow - _qv_skew_offset(s, outer.xStart, outer.startRow));
    if (row < 1 || row > s->nLines - 1) return -2;
    uint16_t *buf = _qv_alloc_runs(s);
    if (!buf) return -2;
    const int n = _qv_get_full_line_runs(s, s->pScanBitmap, s->nLines - row, buf, 0);
    const int reach = outer.charWidth / 4 + 2;
    const int before = s->nPdf417Candidates;
    int status = -2;
    int x = 0;
    for (int j = 0; j < n && x <= outer.xStart + reach; x += buf[j], ++j) {
        if (!(j & 1) || std::abs(x - outer.xStart) > reach || n - j < 25 || buf[j] < 7 || pdf417_start_refused(buf + j))
            continue;
        Pdf417Symbol sym;
        init_before_start(&sym, s, row, j, x);
        if (_pdf417_start_stop_test(&sym, buf, s, n, 0) != 0) continue;
        const int keepCompact = sym.bCompact;
        init_after_start(&sym);
        sym.bCompact = keepCompact;
        read_candidate(s, sym, buf, n);
        if (sym.status >= 0) status = sym.status;
        break;
    }
    // The records this read left behind are kept on the page's own lines, where
    // later starts on the same symbol look for them.
    for (int k = before; k < s->nPdf417Candidates; ++k) {
        Pdf417Symbol &c = s->pPdf417Candidates[k];
        c.leftEdge[1] = _qv_skew_offset(s, c.leftEdge[0], c.leftEdge[1]);
        c.leftEdge[3] = _qv_skew_offset(s, c.leftEdge[2], c.leftEdge[3]);
        c.skewSlope = 0;
    }
    std::free(buf);
    return status;
}

// The slope of the rows from the left indicator's edge, to which they are
// square, and the skewed lines nearest to it: first the nearest, then the
// next nearer one. -1 when the symbol is about straight, else as above.
int read_along_rows(BarcodeState *s, const Pdf417Symbol &outer) {
    if (g_alongRows || s->skewSlope != 0 || s->bHalfStep != 0 || !s->pScanBitmap || outer.bMicro) return -1;
    // Positions along a reversed line run the other way.
    const double e = 8 * (s->bReversedRuns ? -outer.leftDrift : outer.leftDrift);
    if (std::fabs(e) < 0.375) return -1;
    if (std::fabs(e) < 0.75) return read_at_slope(s, outer, e > 0 ? 1 : -1, 1);
    int slope = int(std::lround(e));
    slope = slope > 8 ? 8 : slope < -8 ? -8 : slope;
    const int status = read_at_slope(s, outer, slope, 0);
    if (status != -2 || timed_out(s)) return status;
    const int next = e > slope ? slope + 1 : slope - 1;
    if (next == 0 || next > 8 || next < -8) return status;
    return read_at_slope(s, outer, next, 0);
}

int read_candidate(BarcodeState *s, Pdf417Symbol &sym, const uint16_t *runs, int runCount) {
    sym.progress = 1;
    QV_TRACE(s, "Found possible PDF-417 barcode\n");
    sym.nActualColumns = 0;
    sym.thresholdLevel = s->thresholdLevel;
    _qv_flush_run_cache(s);

    const int known = _pdf417_find_candidate(s, &sym);
    if (known >= 0) return 1;
    QV_TRACE(s, "barIndex = %d, pdf.nActualColumns = %d, nColumns = %d\n", sym.startRunIndex, sym.nActualColumns,
             sym.nColumns);
    if (known == -2) return 1;
    if (known == -3 && sym.nColumns != sym.nActualColumns) return 1;

    QV_TRACE(s, "Call _pdf417_read_barcode\n");
    LineStore lines;
    lines.nLines = s->nLines;
    struct StoreInUse {
        LineStore *before;
        explicit StoreInUse(LineStore *st) : before(g_lineStore) { g_lineStore = st; }
        ~StoreInUse() { g_lineStore = before; }
    } inUse(&lines);
    static thread_local char text[QV_PDF417_TEXT_BUFFER];
    auto attempt = [&](int adjust, int adapt, int progress) {
        sym.widthAdjust = adjust;
        sym.bAdaptCharWidth = adapt;
        sym.progress = progress;
        std::free(sym.pDebugInfo);
        sym.pDebugInfo = nullptr;
        return _pdf417_read_barcode(&sym, s, runs, runCount, text);
    };
    auto put_back = [&](const Pdf417Symbol &kept) {
        if (sym.progress < kept.progress) {
            std::free(sym.pDebugInfo);
            _pdf417_copy_scalars(&sym, &kept);
        }
    };
    int r = attempt(0, 0, 0);
    Pdf417Symbol kept;
    _pdf417_copy_scalars(&kept, &sym);
    if (r != 0 && !sym.bMicro && sym.nColumnsFromIndicator != -1 && sym.nColumnsFromIndicator != sym.nColumns &&
        !timed_out(s)) {
        const int count = sym.nColumnsFromIndicator;
        const int old = sym.charWidth;
        sym.nColumns = count;
        sym.charWidth = round_half(double(sym.xEnd - sym.xStart) / (count + 1));
        sym.moduleWidth = sym.charWidth / 17.0;
        // The two estimates' difference, but never tighter than the start pattern's own margin.
        const double margin = std::abs(old - sym.charWidth);
        const double own = (sym.charWidth + 10) / 20;
        sym.errorMargin = margin > own ? margin : own;
        r = attempt(0, 0, 0);
    }
    const int steps[5][2] = {{0, 1}, {1, 0}, {-1, 0}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 5 && r != 0; ++k) {
        if (timed_out(s)) break;
        r = attempt(steps[k][0], steps[k][1], 1);
        if (k == 2 || k == 4) put_back(kept);
    }

    // The cached lines were cut at this line's threshold and direction.
    _qv_flush_run_cache(s);
    int along = -1;
    if (r != 0 && sym.progress >= 1 && !g_alongRows && !timed_out(s)) {
        along = read_along_rows(s, sym);
        if (along >= 0) {
            // Read and reported along its rows: later starts on it are known.
            std::free(sym.pDebugInfo);
            sym.pDebugInfo = nullptr;
            sym.status = along;
            _pdf417_add_candidate(s, &sym);
            return 1;
        }
    }
    const int g = sym.progress;
    const int imageRow = _qv_skew_offset(s, sym.xStart, sym.startRow);
    if (g < 2 && r != 0) {
        std::free(sym.pDebugInfo);
        return 0;
    }
    if (r == 0) sym.progress = 5;
    // Only a read that decoded reports text; a kept record may say otherwise.
    if (r != 0 && sym.progress >= 5) sym.progress = 4;
    if (g == 2 && r != 0) {
        // Once read along its rows as well, another column count is no reason
        // to read it again.
        sym.status = along == -2 ? -2 : -3;
    } else if (sym.progress >= 4 && s->Pdf417Debug && sym.pDebugInfo) {
        report_debug(s, &sym, imageRow);
    } else if (sym.progress >= 5) {
        QV_TRACE(s, "Add barcode %s at point %d %d=%d\n", text, sym.xStart, sym.startRow, imageRow);
        // A composite's element string goes out marked as one, so that the
        // page finish does not take it for bytes to convert again.
        if (!sym.bComposite) _pdf417_auto_utf8(s, text);
        const int idx =
            _qv_add_2d_bar_code(s, text, "PDF417", sym.geometry, imageRow, sym.bComposite ? 1 : 0, sym.ecQuality);
        sym.status = idx < 0 ? -2 : idx;
    } else {
        if (s->pOptions->ReportUnreadBarcodes & 8)
            _qv_add_2d_bar_code(s, "UNREAD", "PDF417", sym.geometry, imageRow, QV_FLAG_UNREAD, 0);
        sym.status = -2;
    }
    std::free(sym.pDebugInfo);
    sym.pDebugInfo = nullptr;
    _pdf417_add_candidate(s, &sym);
    return 1;
}

// Where the start pattern's first bar begins on line r near x (a space of
// two modules or more before a bar of 8 within the margin), or -1.
int start_edge(BarcodeState *s, int r, int x, const Pdf417Symbol &sym, uint16_t *buf, int reach) {
    if (r < 1 || r > s->nLines - 1) return -1;
    const int n = _qv_get_full_line_runs(s, s->pScanBitmap, s->nLines - r, buf, 0);
    int pos = 0, best = -1;
    for (int j = 0; j + 1 < n; ++j) {
        const int end = pos + buf[j];  // where run j + 1 begins
        if (!(j & 1)) {
            if (end > x + reach) break;
            if (end >= x - reach && buf[j] >= 2 * sym.moduleWidth &&
                within(buf[j + 1], 8 * sym.moduleWidth, sym.errorMargin + 1) &&
                (best < 0 || std::abs(end - x) < std::abs(best - x)))
                best = end;
        }
        pos = end;
    }
    return best;
}

constexpr int kTurnedStart = 2;

// A start pattern whose stop the line does not reach: the tilt from its first
// bar's edge on the lines around, then a read along the rows. Once per symbol:
// a start on a known candidate's edge is not tried again.
int read_turned_start(BarcodeState *s, Pdf417Symbol &sym) {
    init_after_start(&sym);
    sym.bMicro = 0;
    sym.nColumns = 0;
    sym.xEnd = sym.xStart;
    const int py = _qv_skew_offset(s, sym.xStart, sym.startRow);
    for (int k = s->nPdf417Candidates - 1; k >= 0; --k) {
        const Pdf417Symbol &c = s->pPdf417Candidates[k];
        if (c.orientation == sym.orientation && c.page == sym.page &&
            _qv_point_near_segment(c.leftEdge, sym.xStart, py, 2.0 * c.charWidth))
            return -1;
    }
    uint16_t *buf = _qv_alloc_runs(s);
    if (!buf) return -1;
    // Edges up to 60 degrees off the line's square, on six lines either side.
    const int d = 6, reach = int(std::ceil(1.8 * d));
    const int above = start_edge(s, sym.startRow - d, sym.xStart, sym, buf, reach);
    const int below = start_edge(s, sym.startRow + d, sym.xStart, sym, buf, reach);
    std::free(buf);
    if (above < 0 || below < 0) return -1;
    sym.leftDrift = double(below - above) / (2 * d);
    const int status = read_along_rows(s, sym);
    // The start is remembered either way, on the edge the tilt gives.
    sym.leftEdge[0] = sym.xStart - int(std::lround(sym.leftDrift * 200));
    sym.leftEdge[1] = py - 200;
    sym.leftEdge[2] = sym.xStart + int(std::lround(sym.leftDrift * 200));
    sym.leftEdge[3] = py + 200;
    sym.status = status >= 0 ? status : -2;
    sym.progress = status >= 0 ? 5 : 1;
    sym.thresholdLevel = s->thresholdLevel;
    // No form of the start test's own: a start on this edge that a straight
    // line does read to its stop is not taken for this one.
    sym.bCompact = kTurnedStart;
    _pdf417_add_candidate(s, &sym);
    return status;
}

// The start test and what follows it, at a start index the cheap refusals let
// through: its record is large, and most start indexes never get here.
__attribute__((noinline)) int read_at_start(BarcodeState *s, int row, int x, uint16_t *runs, int startIndex,
                                            int runCount, int mode) {
    Pdf417Symbol sym;
    init_before_start(&sym, s, row, startIndex, x);
    const int test = mode == 0 ? _pdf417_start_stop_test(&sym, runs, s, runCount, mode)
                               : _pdf417_micro_start_test(runs, &sym, s, runCount);
    if (test != 0) {
        // A start pattern without its stop on the line: a symbol turned so far
        // that no straight line crosses it from side to side.
        if (mode == 0 && sym.charWidth > 0 && !g_alongRows && s->skewSlope == 0 && s->bHalfStep == 0 &&
            !timed_out(s))
            return read_turned_start(s, sym) >= 0 ? 1 : 0;
        return 0;
    }
    const int keepMicro = sym.bMicro, keepCompact = sym.bCompact, keepRap = sym.rapWidth;
    init_after_start(&sym);
    sym.bMicro = keepMicro;
    sym.bCompact = keepCompact;
    sym.rapWidth = keepRap;
    return read_candidate(s, sym, runs, runCount);
}

// The start tests' first questions asked in whole numbers, before a record is
// set up: the driver asks at every start index of every line, and on a page of
// text nearly every one fails here. Each refusal is one that the start test
// itself makes; where the test's rounding could go either way (an element
// exactly half a module over a whole count) the start is let through to it.

// The first element of the start pattern, its spaces, its bars and its last
// space, as the start test measures them (its error margin is whole pixels).
bool pdf417_start_refused(const uint16_t *r) {
    int l = 0;
    for (int k = 0; k < 8; ++k) l += r[k];
    const int margin17 = (l + 10) / 20 * 17;
    const int first = 17 * r[0] - 8 * l, last = 17 * r[7] - 3 * l;
    if (first > margin17 || -first > margin17 || last > margin17 || -last > margin17) return true;
    const int margin = (l + 10) / 20;
    auto apart = [margin](int a, int b) { return a - b > margin || b - a > margin; };
    return apart(r[1], r[3]) || apart(r[1], r[5]) || apart(r[3], r[5]) || apart(r[2], r[4]) || apart(r[2], r[6]) ||
           apart(r[4], r[6]);
}

// The left row address pattern: six elements of 10 modules that the side
// table holds (its first bar is 2 to 4 modules, the last space at most 3, every
// other element at most 4).
bool micro_start_refused(const uint16_t *r) {
    int a = 0;
    for (int k = 0; k < 6; ++k) a += r[k];
    if (a < 10) return true;
    // An element rounds above m modules when it is over m + 1/2 of them.
    if (20 * r[0] < 3 * a || 20 * r[0] > 9 * a || 20 * r[5] > 7 * a) return true;
    for (int k = 1; k < 5; ++k)
        if (20 * r[k] > 9 * a) return true;
    int e[6], sum = 0;
    const int d = 2 * a;
    for (int k = 0; k < 6; ++k) {
        const int n = 20 * r[k] + a;
        if (n % d == 0) return false;  // exactly on a half: the test's own rounding decides
        e[k] = n / d;
        if (e[k] == 0) e[k] = 1;
        sum += e[k];
    }
    // Over 100 pixels the test takes the whole width, always 10 modules.
    if (a <= 100 && sum != 10) return true;
    return _pdf417_side_rap_value(e) < 1;
}

}  // namespace

int _qv_read_pdf417(BarcodeState *s, int row, int x, uint16_t *runs, int startIndex, int runCount, int quietZone,
                    int symbolRuns, int mode) {
    (void)quietZone;
    (void)symbolRuns;
    // The cheap refusals first: this runs at every start index of every line.
    if (startIndex < 0 || startIndex >= runCount) return 0;
    if (mode == 0 ? (runCount - startIndex < 25 || runs[startIndex] < 7) : runCount - startIndex < 21) return 0;
    // A trace shows every start the test saw.
    if (!s->pTraceFile &&
        (mode == 0 ? pdf417_start_refused(runs + startIndex) : micro_start_refused(runs + startIndex)))
        return 0;
    QV_TRACE(s, "Start of PDF-417 module\n");
    return read_at_start(s, row, x, runs, startIndex, runCount, mode);
}
