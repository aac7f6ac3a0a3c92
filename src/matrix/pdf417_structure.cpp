// The structure of a PDF417 or MicroPDF417 candidate from its column reads:
// rows, data columns and error-correction level from the row indicators (or the
// size from the row address patterns), the mapping of scan lines to symbol rows,
// the left edge and bounding box, and the codeword matrix.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <initializer_list>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "matrix/pdf417.h"

namespace {

// C++ `%` keeps the sign of the dividend, so a negative remainder is lifted into 0 to m - 1:
// floor_mod(-1, 3) is 2, not -1. Row arithmetic near row 0 relies on this when it asks for the
// cluster of the row before. m must be positive.
int floor_mod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

// Halves go up, also below zero: 2.5 gives 3 and -1.5 gives -1. A plain cast would cut towards
// zero and make the interval around 0 twice as wide as the others.
int round_half(double v) { return int(std::floor(v + 0.5)); }

// Only the codeword identity counts; line and x are left out, so reads of one codeword on
// successive lines form a group. Neighbouring rows differ in cluster, which keeps two rows with
// equal values apart.
bool same_read(const Pdf417Cluster &a, const Pdf417Cluster &b) {
    return a.cluster == b.cluster && a.value == b.value;
}

}  // namespace

// Clusters 0, 3 and 6 are the first, second and third row of a group of three, and the indicator
// value counts groups in steps of 30. Value 65 in cluster 3 gives 3 * 2 + 1 = row 7.
int _pdf417_indicator_row(int value, int cluster) { return 3 * (value / 30) + cluster / 3; }

// Returns 0 only when the column count read from the indicators equals the columns found, with
// progress 3. A mismatch returns -1 with progress 2 and the indicated count in nDataColumns. Other
// failures also return -1, and fields written up to that point keep their new values.
int _pdf417_structure(BarcodeState *state, Pdf417Symbol *sym, int m) {
    if (sym->bMicro) return _pdf417_micro_structure(state, sym, m);
    // The least usable set is a left indicator and one data column, plus a right indicator unless
    // the symbol is compact.
    if (sym->nColumns < (sym->bCompact ? 2 : 3) || !sym->pColumns) return -1;
    // A turned or warped symbol gives the odd indicator read that is wrong yet
    // repeated on a few lines; each field takes the value most confirmed reads
    // give, the last confirmed one among equals. Fields: rows div 3, rows mod 3
    // with the level, data columns; the indicator's value mod 30 for each.
    enum { kRowsDiv, kModLevel, kDataColumns };
    int votes[3][30] = {};
    int chosen[3] = {-1, -1, -1};
    // The comparison uses >= so that a later value drawing level takes the lead. A run votes again
    // for each further confirmed read, so long runs weigh more: with m = 2 a run of five reads
    // casts four votes.
    auto vote = [&](int field, int w) {
        const int n = ++votes[field][w];
        if (chosen[field] < 0 || n >= votes[field][chosen[field]]) chosen[field] = w;
    };
    const Pdf417Cluster *top = nullptr, *bottom = nullptr, *firstRight = nullptr;
    int topRow = 0, bottomRow = 0;

    const int sides = sym->bCompact ? 1 : 2;
    for (int side = 0; side < sides; ++side) {
        Pdf417Column &col = sym->pColumns[side == 0 ? 0 : sym->nColumns - 1];
        int run = 0;
        for (int k = 0; k < col.nReads; ++k) {
            Pdf417Cluster &rd = col.pReads[k];
            // An unread line breaks the run, so equal reads on both sides of a gap do not confirm
            // each other.
            if (rd.cluster < 0) {
                run = 0;
                continue;
            }
            // The test run > 0 comes first because it is false at k = 0, which keeps the index k -
            // 1 from going below zero.
            run = (run > 0 && same_read(rd, col.pReads[k - 1])) ? run + 1 : 1;
            // A single read never votes, even when m is 1 or less.
            if (run < m || run < 2) continue;
            const int v = rd.value, w = v % 30;
            if (side == 0) {
                vote(rd.cluster == 0 ? kRowsDiv : rd.cluster == 3 ? kModLevel : kDataColumns, w);
                // Rows are set on confirmed reads only; the corner computation below takes them
                // from top and bottom, so both must be confirmed reads.
                rd.row = _pdf417_indicator_row(v, rd.cluster);
                if (!top) {
                    top = &rd;
                    topRow = rd.row;
                }
                bottom = &rd;
                bottomRow = rd.row;
            } else {
                // The right indicator carries the same three fields as the left one, shifted by
                // one cluster: columns in 0, rows div 3 in 3, level in 6.
                vote(rd.cluster == 0 ? kDataColumns : rd.cluster == 3 ? kRowsDiv : kModLevel, w);
                if (!firstRight) firstRight = &rd;
            }
        }
    }
    // v mod 3 is w mod 3, since 30 is a multiple of 3.
    const int rowsDiv = chosen[kRowsDiv];
    const int rowsMod = chosen[kModLevel] < 0 ? -1 : chosen[kModLevel] % 3;
    const int level = chosen[kModLevel] < 0 ? -1 : chosen[kModLevel] / 3;
    const int dataColumns = chosen[kDataColumns] < 0 ? -1 : chosen[kDataColumns] + 1;
    QV_TRACE(state, "pdf->nColumns = %d, c = %d\n", sym->nColumns, dataColumns);
    QV_TRACE(state, "rmod = %d, rdiv = %d, s = %d\n", rowsMod, rowsDiv, level);
    if (rowsMod < 0 || rowsDiv < 0 || level < 0 || dataColumns < 0) return -1;
    // Nine levels exist; a tenth read from a bad indicator would ask for 2^11 codewords.
    if (level > 8) return -1;
    // The fields hold nRows - 1 split by three. For 20 rows at level 4, rowsDiv is 6 and the level
    // field is 4 * 3 + 1 = 13, which gives rowsMod 1 and level 4; then 1 + 18 + 1 = 20.
    sym->nRows = rowsMod + 3 * rowsDiv + 1;
    sym->ecLevel = level;
    // This is the count the scan found, without the indicator columns; it is compared further down
    // with the count the indicators state.
    sym->nDataColumns = sym->nColumns - 2 + (sym->bCompact ? 1 : 0);
    if (!top) return -1;
    QV_TRACE(state, "topRowPDF = %d, botRowPDF = %d\n", topRow, bottomRow);
    QV_TRACE(state, "topRowImage = %d, botRowImage = %d\n", top->line, bottom->line);
    if (std::abs(bottomRow - topRow) < 2) return -1;
    double rowHeight = double(std::abs(bottom->line - top->line) + 1) / double(std::abs(bottomRow - topRow) + 1);
    if ((bottom->line - top->line < 0) != (bottomRow - topRow < 0)) rowHeight = -rowHeight;
    sym->rowHeight = rowHeight;
    // Half a row height moves the reference from the first confirmed line towards the middle of
    // its row. With a negative height the shift goes to smaller lines. The five reference fields
    // belong together: the row mapping measures lines and columns from them.
    sym->refLine = round_half(top->line + rowHeight / 2);
    sym->refX = top->x;
    sym->refRow = topRow;
    sym->refPDFCol = 0;
    sym->refCluster = top->cluster;
    if (top == bottom || top->line == bottom->line || std::fabs(rowHeight) < 0.01) return -1;
    // Needs nRows, rowHeight and the rows of both reads set before. A gradient of 0 is also a
    // valid result, so failure is told by progress and not by the returned value.
    sym->rowGradient = _pdf417_corners_and_gradient(sym, top, bottom);
    if (sym->progress == -1) return -1;
    QV_TRACE(state, "Line SPacing = %f\n", rowHeight);
    QV_TRACE(state, "Gradient = %f\n", sym->rowGradient);
    if (sym->bCompact) {
        sym->nActualColumns = dataColumns + 1;
    } else {
        if (!firstRight) return -1;
        sym->nActualColumns = dataColumns + 2;
    }
    if (dataColumns == sym->nDataColumns) {
        _pdf417_bounding_box(sym, state);
        sym->progress = 3;
        return 0;
    }
    // The indicated count replaces the scanned one and progress 2 marks this case, so a caller can
    // tell a wrong number of columns from unusable indicators.
    sym->nDataColumns = dataColumns;
    sym->progress = 2;
    return -1;
}

// Extends the line through two reads of the left column beyond the symbol and returns its slant as
// rows per column. leftEdge receives two x, line pairs. Sets progress to -1 and leaves leftEdge
// alone when the reads share a line or a row, or when the row height is near zero, as these are
// divisors.
double _pdf417_corners_and_gradient(Pdf417Symbol *sym, const Pdf417Cluster *a, const Pdf417Cluster *b) {
    const float la = float(a->line), lb = float(b->line), xa = float(a->x), xb = float(b->x);
    if (std::fabs(la - lb) < 0.00001f || std::fabs(sym->rowHeight) < 0.00001 || a->row == b->row) {
        sym->progress = -1;
        return 0;
    }
    const float dr = float(b->row - a->row);
    const float below = float(b->row + 1), above = float(sym->nRows - b->row + 1);
    sym->leftEdge[0] = int(xb - (xb - xa) * below / dr);
    sym->leftEdge[1] = int(lb + (la - lb) * below / dr);
    sym->leftEdge[2] = int(xb + (xb - xa) * above / dr);
    sym->leftEdge[3] = int(lb - (la - lb) * above / dr);
    // The slant of the edge, turned by a right angle, gives the lines a row drifts per pixel to
    // the side; charWidth makes that per column and rowHeight turns lines into rows. An x shift of
    // 10 over 100 lines, charWidth 34 and height 10 give -0.1 * 34 / 10 = -0.34 rows per column.
    return double(xb - xa) / double(la - lb) * sym->charWidth / sym->rowHeight;
}

void _pdf417_bounding_box(Pdf417Symbol *sym, BarcodeState *state) {
    bool set = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    const int lastColumn = sym->bMicro ? sym->nDataColumns - 1 : sym->nColumns - 1;
    const int columns[2] = {0, lastColumn};
    const int n = lastColumn > 0 ? 2 : 1;
    for (int c = 0; c < n; ++c) {
        // The last column comes from a count that may exceed the columns allocated, so it is
        // checked before it is used as an index.
        if (columns[c] < 0 || columns[c] >= sym->nColumnsAllocated) continue;
        const Pdf417Column &col = sym->pColumns[columns[c]];
        // A column with fewer than two reads adds no extent. When neither outer column qualifies,
        // the function returns further down without touching the geometry.
        if (col.nReads < 2) continue;
        for (const Pdf417Cluster *rd : {&col.pReads[0], &col.pReads[col.nReads - 1]}) {
            if (!set) {
                left = right = rd->x;
                top = bottom = rd->line;
                set = true;
            }
            if (rd->x < left) left = rd->x;
            if (rd->x > right) right = rd->x;
            if (rd->line < top) top = rd->line;
            if (rd->line > bottom) bottom = rd->line;
        }
    }
    if (!set) return;
    if (!sym->bMicro) {
        // d is the mean distance between neighbouring columns, or one character width when there
        // is only one. The box grows by d on the left and 2 * d on the right, or d when compact.
        // Five columns with x from 100 to 500 give d = 100 and a box from 0 to 700.
        const int d = sym->nColumns > 1 ? (right - left) / (sym->nColumns - 1) : sym->charWidth;
        right += sym->bCompact ? d : 2 * d;
        left -= d;
    } else {
        const int c = sym->nDataColumns;
        if (c <= 1) {
            // The left row address pattern column spans no width here: the symbol is 38 modules wide.
            right = left + int(38 * sym->moduleWidth);
        } else {
            // The measured span reaches from column 0 to column c - 1 and counts as 17 * c - 24
            // modules; it is scaled up to the full width. For c = 3 that is 27 modules of 81, so a
            // span of 54 pixels becomes 162.
            const int wide = c < 3 ? 17 * c + 21 : 17 * c + 30;
            right = left + int(double(right - left) * wide / double(17 * c - 24));
        }
    }
    BarcodeGeometry g = {};
    GEOM_LEFT(g) = left;
    GEOM_TOP(g) = top;
    GEOM_RIGHT(g) = right;
    GEOM_BOTTOM(g) = bottom;
    // The box is built in the coordinates of the reads, so it is turned back to the image only
    // once all four sides are final.
    _qv_unskew_rect(state, &g);
    sym->geometry = g;
}

// Returns 1 for an outer row address pattern column, 2 for the centre one and 0 otherwise. Zero
// also covers a column out of range, an unknown count and a symbol that is not MicroPDF417, so
// callers bound the column themselves.
int _pdf417_micro_column_kind(const Pdf417Symbol *sym, int column) {
    // The structure step overwrites nColumns with the data columns alone; nActualColumns keeps the
    // full count, and the layout depends on that one.
    const int n = sym->nActualColumns ? sym->nActualColumns : sym->nColumns;
    if (!sym->bMicro || column < 0 || column >= n) return 0;
    switch (n) {
    case 3:
    case 4: return (column == 0 || column == n - 1) ? 1 : 0;
    case 6: return (column == 0 || column == 5) ? 1 : column == 2 ? 2 : 0;
    case 7: return (column == 0 || column == 6) ? 1 : column == 3 ? 2 : 0;
    default: return 0;
    }
}

// Looks the size up by its column and row counts, so nDataColumns, nRows and bCompositeA must be
// set first. Returns -1 when no size has that many rows.
int _pdf417_micro_ec_count(const Pdf417Symbol *sym) {
    const int c = sym->nDataColumns;
    if (sym->bCompositeA) {
        int rows, l, ce, r, ec;
        for (int k = 0; _pdf417_cca_size(c, k, &rows, &l, &ce, &r, &ec) == 0; ++k)
            if (rows == sym->nRows) return ec;
        return -1;
    }
    for (int k = 0; k < _pdf417_micro_size_count(c); ++k) {
        int rows, l, ce, r, ec;
        if (_pdf417_micro_size(c, k, &rows, &l, &ce, &r, &ec) == 0 && rows == sym->nRows) return ec;
    }
    return -1;
}

// Finds the first size whose start values and row count fit the first and last pattern reads of
// the left, right and, if present, centre columns. Returns its rows, or -1. On success it also
// numbers the reads of the outer columns and sets leftRapStart, which later ties a row to its
// cluster.
int _pdf417_micro_rap_table(BarcodeState *state, Pdf417Symbol *sym, int *firstIndex, int *lastIndex) {
    (void)state;
    const int n = sym->nColumns;
    int dataColumns;
    // Full column counts of 3, 4, 6 and 7 stand for 1 to 4 data columns; the two wider layouts
    // have a third pattern column. Five columns match no layout.
    switch (n) {
    case 3: dataColumns = 1; break;
    case 4: dataColumns = 2; break;
    case 6: dataColumns = 3; break;
    case 7: dataColumns = 4; break;
    default: return -1;
    }
    if (n > sym->nColumnsAllocated) return -1;
    Pdf417Column &left = sym->pColumns[0];
    Pdf417Column &right = sym->pColumns[n - 1];
    Pdf417Column *centre = n >= 6 ? &sym->pColumns[n == 6 ? 2 : 3] : nullptr;
    // The first and last reads are taken just below, so an empty pattern column has to be turned
    // away here.
    if (left.nReads == 0 || right.nReads == 0 || (centre && centre->nReads == 0)) return -1;
    const int lf = left.pReads[0].value, ll = left.pReads[left.nReads - 1].value;
    const int rf = right.pReads[0].value, rl = right.pReads[right.nReads - 1].value;
    const int cf = centre ? centre->pReads[0].value : 0, cl = centre ? centre->pReads[centre->nReads - 1].value : 0;
    // Cleared before the search, so a symbol that fits no size does not keep the flag from an
    // earlier attempt.
    sym->bCompositeA = 0;
    // A CC-A first: its sizes are short, and a MicroPDF417's reads never fit
    // them (the offsets between its left, centre and right patterns differ).
    const int ccaSizes = dataColumns == 2 || dataColumns == 4 ? 7 : 0;
    const int microSizes = _pdf417_micro_size_count(dataColumns);
    for (int k = 0; k < ccaSizes + microSizes; ++k) {
        int rows, ls, cs, rs, ec;
        const bool cca = k < ccaSizes;
        if ((cca ? _pdf417_cca_size(dataColumns, k, &rows, &ls, &cs, &rs, &ec)
                 : _pdf417_micro_size(dataColumns, k - ccaSizes, &rows, &ls, &cs, &rs, &ec)) != 0)
            continue;
        if (!_pdf417_micro_fits(ls, rows, lf, ll)) continue;
        if (!_pdf417_micro_fits(rs, rows, rf, rl)) continue;
        if (centre && !_pdf417_micro_fits(cs, rows, cf, cl)) continue;
        for (int j = 0; j < left.nReads; ++j) {
            // Row address patterns count from 1 to 52 and start again. With a start of 50, the
            // values 50, 51, 52 and 1 become rows 0, 1, 2 and 3, the last as 1 - 50 + 52.
            int r = left.pReads[j].value - ls;
            left.pReads[j].row = r < 0 ? r + 52 : r;
        }
        for (int j = 0; j < right.nReads; ++j) {
            int r = right.pReads[j].value - (rs > 0 ? rs : 1);
            right.pReads[j].row = r < 0 ? r + 52 : r;
        }
        sym->leftRapStart = ls;
        // The three-row four-column size is no MicroPDF417 of the standard but
        // the smallest CC-A, read with any right pattern.
        sym->bCompositeA = cca || (dataColumns == 4 && rows == 3);
        *firstIndex = 0;
        *lastIndex = left.nReads - 1;
        return rows;
    }
    return -1;
}

// nColumns must hold the full column count on entry, patterns included, and holds only the data
// columns afterwards. Returns 0 with progress 3 when the size, error-correction count and left
// edge are all found, else -1.
int _pdf417_micro_structure(BarcodeState *state, Pdf417Symbol *sym, int m) {
    (void)m;
    if (sym->nColumns <= 0) return -1;
    int fi = 0, li = 0;
    const int rows = _pdf417_micro_rap_table(state, sym, &fi, &li);
    if (rows <= 0) return -1;
    sym->nRows = rows;
    // Saved before nColumns is overwritten below; the functions that tell pattern columns from
    // data columns need this count.
    sym->nActualColumns = sym->nColumns;
    // More than three columns besides the outer patterns means a centre pattern is among them: 6
    // gives 3 and 7 gives 4, while 3 gives 1 and 4 gives 2.
    const int data = sym->nColumns - 2 > 3 ? sym->nColumns - 3 : sym->nColumns - 2;
    sym->nColumns = data;
    sym->nDataColumns = data;
    sym->nEcCodewords = _pdf417_micro_ec_count(sym);
    if (sym->nEcCodewords < 0) return -1;
    const Pdf417Cluster &F = sym->pColumns[0].pReads[fi];
    const Pdf417Cluster &L = sym->pColumns[0].pReads[li];
    // Lines and rows may run against each other (a symbol read upside down):
    // the spans are measured as magnitudes and the sign put back after.
    const int dl = L.line - F.line, dr = L.row - F.row;
    // With both reads in one row no height can be measured. The value only fills the field, as the
    // corner computation rejects equal rows and the function then returns -1.
    if (dr == 0) {
        sym->rowHeight = -1;
    } else {
        sym->rowHeight = double(std::abs(dl) + 1) / double(std::abs(dr) + 1);
        if ((dl < 0) != (dr < 0)) sym->rowHeight = -sym->rowHeight;
    }
    sym->refLine = int(F.line + sym->rowHeight / 2);
    sym->refX = F.x;
    sym->refRow = F.row;
    sym->refPDFCol = 1;
    sym->refCluster = 0;
    sym->rowGradient = _pdf417_corners_and_gradient(sym, &F, &L);
    if (sym->progress == -1) return -1;
    _pdf417_bounding_box(sym, state);
    sym->progress = 3;
    return 0;
}

// Estimates the symbol row of a read from its distance to the reference, then corrects it by its
// cluster. g is the row accepted before in this column, or -1 for none. The result can be negative
// or beyond the last row, so callers check the range.
int _pdf417_map_row(int column, const Pdf417Symbol *sym, BarcodeState *state, int line, int cluster, int g) {
    // A slanted symbol shifts its rows from column to column; the shift grows with the distance
    // from the reference column, which is why the matrix builder keeps moving the reference along.
    const double adj = (column - sym->refPDFCol) * sym->rowGradient;
    const double b = (line - sym->refLine) / sym->rowHeight + sym->refRow;
    QV_TRACE(state, "pdfRow = %f, adj = %f, K = %d, iCol = %d, pdf->refPDFCol = %d, pdf->rowGradient = %f\n", b, adj,
             cluster, column, sym->refPDFCol, sym->rowGradient);
    int r = round_half(b - adj);
    // In MicroPDF417 the cluster follows the row address pattern number and not the row, so a size
    // starting at pattern 8 has row 0 in cluster 3. Elsewhere row 0 is in cluster 0.
    const int o = sym->bMicro ? sym->leftRapStart - 1 : 0;
    // The estimate may be one row off. If the cluster belongs to the row before or after, the
    // result moves there: an estimate of 6.6 rounds to 7, but cluster 0 belongs to row 6. An
    // estimate further off lands on a wrong row of the same cluster.
    if (cluster == floor_mod(r + o - 1, 3) * 3)
        r = r - 1;
    else if (cluster == floor_mod(r + o + 1, 3) * 3)
        r = r + 1;
    if (g != -1) {
        // Reads come in line order, so rows may not step back: they rise with a positive row
        // height and fall with a negative one. The same row again is accepted.
        if (sym->rowHeight >= 0 ? r < g : r > g) return -1;
    }
    return r;
}

namespace {

// An empty cell has value and cluster -1 and a read count of 0, yet already bears its row number.
// pReads must have room for the given rows.
void clear_cells(Pdf417Column &cells, int rows) {
    for (int k = 0; k < rows; ++k) {
        Pdf417Cluster &c = cells.pReads[k];
        c.line = 0;
        c.x = 0;
        c.row = k;
        c.value = -1;
        c.cluster = -1;
        c.readCount = 0;
        c.bFallbackRead = 0;
    }
    cells.nReads = rows;
}

// On failure the part already allocated stays in pMatrix, with null reads in the columns not
// reached since calloc zeroes them. The pointer is replaced without a look at its old value, so an
// earlier matrix has to be released before.
bool alloc_matrix(Pdf417Symbol *sym) {
    if (sym->nDataColumns <= 0 || sym->nRows <= 0 || sym->nDataColumns > 64 || sym->nRows > 128) return false;
    sym->pMatrix = static_cast<Pdf417Column *>(std::calloc(size_t(sym->nDataColumns), sizeof(Pdf417Column)));
    if (!sym->pMatrix) return false;
    for (int i = 0; i < sym->nDataColumns; ++i) {
        Pdf417Column &c = sym->pMatrix[i];
        c.pReads = static_cast<Pdf417Cluster *>(std::calloc(size_t(sym->nRows), sizeof(Pdf417Cluster)));
        if (!c.pReads) return false;
        c.nCapacity = sym->nRows;
        clear_cells(c, sym->nRows);
    }
    return true;
}

}  // namespace

// Fills a column by order alone, without line spacing or gradient: if it has exactly as many solid
// groups as the symbol has rows, the groups are the rows. Returns nRows on success and 0
// otherwise, when cells may be partly filled and must be cleared. i counts from 1, as column 0 has
// no matrix column.
int _pdf417_take_ordered_column(Pdf417Symbol *sym, int i, int mGroup) {
    if (sym->nRows < 2 || i >= sym->nColumnsAllocated) return 0;
    const Pdf417Column &col = sym->pColumns[i];
    Pdf417Column &cells = sym->pMatrix[i - 1];
    int stored = 0, largest = 0, largestCell = -1;
    for (int k = 0; k < col.nReads;) {
        if (col.pReads[k].cluster < 0) {
            ++k;
            continue;
        }
        int e = k + 1;
        while (e < col.nReads && same_read(col.pReads[e], col.pReads[k])) ++e;
        const int n = e - k;
        // Groups of mGroup reads or fewer are taken as stray and do not count as rows; with a
        // limit of 2 a group needs three reads.
        if (n > mGroup) {
            if (stored >= sym->nRows) return 0;
            Pdf417Cluster &cell = cells.pReads[stored];
            cell = col.pReads[e - 1];
            cell.readCount = n;
            if (n > largest) {
                largest = n;
                largestCell = stored;
            }
            ++stored;
        }
        k = e;
    }
    if (stored != sym->nRows) return 0;
    // Rows 0 and 1 are in clusters 0 and 3. Any other start is tried as a symbol read from the
    // bottom up, and the order is reversed along with the index of the largest group.
    if (!(cells.pReads[0].cluster == 0 && cells.pReads[1].cluster == 3)) {
        for (int a = 0, b = sym->nRows - 1; a < b; ++a, --b) {
            Pdf417Cluster t = cells.pReads[a];
            cells.pReads[a] = cells.pReads[b];
            cells.pReads[b] = t;
        }
        largestCell = sym->nRows - 1 - largestCell;
    }
    for (int k = 0; k < sym->nRows; ++k) {
        // The clusters must cycle 0, 3, 6 over the whole column. This catches a missed row made up
        // for by a false group, which the count alone would let through.
        if (cells.pReads[k].cluster != (k % 3) * 3) return 0;
        cells.pReads[k].row = k;
    }
    // The best supported cell becomes the new reference, so the next column is mapped from its
    // direct neighbour and errors in the gradient do not add up.
    const Pdf417Cluster &ref = cells.pReads[largestCell];
    sym->refLine = ref.line;
    sym->refX = ref.x;
    sym->refRow = largestCell;
    sym->refPDFCol = i;
    sym->refCluster = ref.cluster;
    return sym->nRows;
}

namespace {

// Whether a row indicator read agrees with the structure: its low part is the
// one its side and cluster carry.
bool indicator_agrees(const Pdf417Symbol *sym, const Pdf417Cluster &rd, bool right) {
    // Example for 20 rows, level 4 and 8 data columns: the expected low parts are 6, 13 and 7. A
    // left read of 43 in cluster 3 is row 4 with low part 13 and agrees; on the right, cluster 3
    // would need a low part of 6.
    if (rd.cluster < 0) return false;
    const int row = _pdf417_indicator_row(rd.value, rd.cluster);
    if (row < 0 || row >= sym->nRows) return false;
    const int rows = (sym->nRows - 1) / 3, level = sym->ecLevel * 3 + (sym->nRows - 1) % 3,
              columns = sym->nDataColumns - 1;
    const int k = rd.cluster / 3;
    const int expected = right ? (k == 0 ? columns : k == 1 ? rows : level) : (k == 0 ? rows : k == 1 ? level : columns);
    return rd.value % 30 == expected;
}

// The read of the neighbour column nearest to line y within reach lines that
// has this cluster and a row; -1 when none.
int neighbour_row(const Pdf417Column &col, int y, int cluster, int reach) {
    // Starting at reach + 1 with a strict comparison admits distances up to reach, and the first
    // of two equally near reads wins. A negative cluster matches any read.
    int best = -1, bestDistance = reach + 1;
    for (int k = 0; k < col.nReads; ++k) {
        const Pdf417Cluster &rd = col.pReads[k];
        if (rd.row < 0 || (cluster >= 0 && rd.cluster != cluster)) continue;
        const int d = std::abs(rd.line - y);
        if (d < bestDistance) {
            bestDistance = d;
            best = rd.row;
        }
    }
    return best;
}

// Rows of the data columns' reads from their neighbours on the same lines.
// Seen at an angle the rows are neither parallel nor evenly spaced, so no one
// line spacing and gradient maps every column; but a read and the read of the
// next column on about the same line with the same cluster lie in one row.
// The row indicators number their own reads; the rows spread from them to
// the right, then from the right indicator to the left for what is left.
void rows_from_neighbours(Pdf417Symbol *sym) {
    // A compact symbol has no right indicator, so no column matches -1 and the pass from the right
    // is skipped.
    const int last = sym->bCompact ? -1 : sym->nColumns - 1;
    if (sym->nColumnsAllocated < sym->nColumns) return;
    // Two row heights, but at least 3 lines for very low rows; a height of -4.2 gives 9. The
    // cluster repeats every third row, so a wider reach could pick up the wrong one.
    const int reach = std::max(3, int(std::ceil(2 * std::fabs(sym->rowHeight))));
    for (int c = 0; c < sym->nColumns; ++c) {
        Pdf417Column &col = sym->pColumns[c];
        for (int k = 0; k < col.nReads; ++k) {
            Pdf417Cluster &rd = col.pReads[k];
            // Rows left by earlier steps are dropped first. Only indicator reads that agree with
            // the structure start the spread, so one misread indicator cannot number a whole line.
            rd.row = -1;
            if ((c == 0 || c == last) && indicator_agrees(sym, rd, c == last))
                rd.row = _pdf417_indicator_row(rd.value, rd.cluster);
        }
    }
    auto spread = [&](int c, int from) {
        Pdf417Column &col = sym->pColumns[c];
        for (int k = 0; k < col.nReads; ++k) {
            Pdf417Cluster &rd = col.pReads[k];
            // Rows already set are kept, so the second pass fills gaps and does not overrule the
            // first.
            if (rd.row >= 0 || rd.cluster < 0) continue;
            rd.row = neighbour_row(sym->pColumns[from], rd.line, rd.cluster, reach);
        }
    };
    // The order matters: column c takes its rows from column c - 1, which must have been numbered
    // just before.
    for (int c = 1; c <= sym->nDataColumns && c < sym->nColumns; ++c)
        if (c != last) spread(c, c - 1);
    if (last > 0)
        for (int c = sym->nDataColumns; c >= 1; --c)
            if (c != last && c + 1 < sym->nColumns) spread(c, c + 1);
}

int build_matrix(Pdf417Symbol *sym, BarcodeState *state, bool neighbours) {
    if (!alloc_matrix(sym)) return -1;
    if (neighbours) rows_from_neighbours(sym);
    for (int i = 1; i <= sym->nDataColumns && i < sym->nColumnsAllocated; ++i) {
        Pdf417Column &cells = sym->pMatrix[i - 1];
        if (_pdf417_take_ordered_column(sym, i, 2) == sym->nRows) continue;
        // The attempt by order may have stored groups before it gave up, so the cells are emptied
        // again.
        clear_cells(cells, sym->nRows);
        const Pdf417Column &col = sym->pColumns[i];
        int p = -1, best = 0, bestRow = -1;
        for (int k = 0; k < col.nReads;) {
            if (col.pReads[k].cluster < 0) {
                ++k;
                continue;
            }
            int e = k + 1;
            while (e < col.nReads && same_read(col.pReads[e], col.pReads[k])) ++e;
            const int n = e - k;
            // The middle read of a group lies furthest from the row borders, which makes its line
            // the best one to map: a group of five gives its third read.
            const Pdf417Cluster &mid = col.pReads[k + n / 2];
            k = e;
            // A row found through neighbours is used as it stands; only a read without one goes
            // through the line mapping and its check against row p.
            const int row = neighbours && mid.row >= 0 ? mid.row : _pdf417_map_row(i, sym, state, mid.line, mid.cluster, p);
            QV_TRACE(state, "Column %d, image row %d, value %d maps to pdf row %d\n", i, mid.line, mid.value, row);
            if (row < 0 || row >= sym->nRows) continue;
            Pdf417Cluster &cell = cells.pReads[row];
            // The larger group takes the cell and the earlier one stays on a tie. Two single reads
            // cancel each other: the count returns to 0, so a later group can still claim the
            // cell.
            if (cell.readCount < n) {
                cell = mid;
                cell.row = row;
                cell.readCount = n;
                if (n > best) {
                    best = n;
                    bestRow = row;
                }
            } else if (n == 1 && cell.readCount == 1) {
                cell.readCount = 0;
            }
            // A lone read that jumps more than one row is probably stray. It does not become the
            // last row, since the order check would then reject the good reads after it.
            if (!(n == 1 && std::abs(row - p) > 1)) p = row;
        }
        // The reference moves only to a cell with at least three reads; otherwise the next column
        // is mapped from the older one.
        if (best > 2 && bestRow >= 0) {
            const Pdf417Cluster &ref = cells.pReads[bestRow];
            sym->refLine = ref.line;
            sym->refX = ref.x;
            sym->refRow = bestRow;
            sym->refPDFCol = i;
            sym->refCluster = ref.cluster;
        }
    }
    return 0;
}

}  // namespace

int _pdf417_build_matrix(Pdf417Symbol *sym, BarcodeState *state) { return build_matrix(sym, state, false); }

int _pdf417_build_matrix_from_neighbours(Pdf417Symbol *sym, BarcodeState *state) {
    return build_matrix(sym, state, true);
}

namespace {

// The same for MicroPDF417: the row address pattern columns number their
// reads (the size match did), and a codeword next to one takes the row of the
// nearest pattern read or the row above or below it, whichever has its cluster.
void micro_rows_from_neighbours(Pdf417Symbol *sym) {
    const int total = sym->nActualColumns;
    if (total <= 0 || total > sym->nColumnsAllocated) return;
    const int reach = std::max(3, int(std::ceil(2 * std::fabs(sym->rowHeight))));
    // The cluster expected in row r, by the same rule as in the row mapping: with leftRapStart 8,
    // row 0 gives 7 mod 3 = 1 and so cluster 3.
    auto clusterOf = [&](int r) { return floor_mod(r + sym->leftRapStart - 1, 3) * 3; };
    for (int c = 0; c < total; ++c) {
        const bool data = _pdf417_micro_column_kind(sym, c) == 0;
        Pdf417Column &col = sym->pColumns[c];
        for (int k = 0; k < col.nReads; ++k) {
            Pdf417Cluster &rd = col.pReads[k];
            // Data reads lose their old rows, while pattern reads keep those within the symbol; a
            // row past the end comes from a misread pattern.
            if (data || rd.row >= sym->nRows) rd.row = -1;
        }
    }
    auto spread = [&](int c, int from) {
        const bool fromData = _pdf417_micro_column_kind(sym, from) == 0;
        Pdf417Column &col = sym->pColumns[c];
        for (int k = 0; k < col.nReads; ++k) {
            Pdf417Cluster &rd = col.pReads[k];
            if (rd.row >= 0 || rd.cluster < 0) continue;
            if (fromData) {
                rd.row = neighbour_row(sym->pColumns[from], rd.line, rd.cluster, reach);
                continue;
            }
            // Pattern reads are matched by line alone, with any cluster; the codeword's own
            // cluster then settles the row.
            const int r = neighbour_row(sym->pColumns[from], rd.line, -1, reach);
            if (r < 0) continue;
            // Three successive rows have three different clusters, so at most one of them fits and
            // the loop needs no early exit.
            for (int d = -1; d <= 1; ++d)
                if (r + d >= 0 && r + d < sym->nRows && clusterOf(r + d) == rd.cluster) rd.row = r + d;
        }
    };
    for (int c = 1; c < total; ++c)
        if (_pdf417_micro_column_kind(sym, c) == 0) spread(c, c - 1);
    for (int c = total - 2; c >= 1; --c)
        if (_pdf417_micro_column_kind(sym, c) == 0) spread(c, c + 1);
}

int build_micro_matrix(Pdf417Symbol *sym, BarcodeState *state, bool neighbours) {
    if (!alloc_matrix(sym)) return -1;
    if (neighbours) micro_rows_from_neighbours(sym);
    int m = 0;
    const int total = sym->nActualColumns;
    // i runs over the scanned columns, patterns included, while m counts only data columns and
    // indexes the matrix.
    for (int i = 0; i < total && i < sym->nColumnsAllocated && m < sym->nDataColumns; ++i) {
        if (_pdf417_micro_column_kind(sym, i) != 0) continue;
        Pdf417Column &cells = sym->pMatrix[m++];
        const Pdf417Column &col = sym->pColumns[i];
        int p = -1;
        for (int k = 0; k < col.nReads;) {
            if (col.pReads[k].cluster < 0) {
                ++k;
                continue;
            }
            int e = k + 1;
            while (e < col.nReads && same_read(col.pReads[e], col.pReads[k])) ++e;
            const int n = e - k;
            const Pdf417Cluster &mid = col.pReads[k + n / 2];
            k = e;
            const int row = neighbours && mid.row >= 0 ? mid.row : _pdf417_map_row(i, sym, state, mid.line, mid.cluster, p);
            QV_TRACE(state, "Column %d, j = %d, image row %d, value %d maps to pdf row %d with count %d\n", i, k,
                     mid.line, mid.value, row, n);
            if (row < 0 || row >= sym->nRows) continue;
            Pdf417Cluster &cell = cells.pReads[row];
            // Groups of like weight, both solid or both single, are compared by value: counts of 3
            // and 2 add up to 5 if they agree, and the cell drops to 0 if they differ. Otherwise a
            // solid group replaces a single read, and a single read leaves a solid cell alone.
            if ((cell.readCount > 1 && n > 1) || (cell.readCount == 1 && n == 1)) {
                if (cell.value == mid.value) {
                    cell.readCount += n;  // the same codeword seen again after a stray read
                } else {
                    cell.readCount = 0;
                }
            } else if (cell.readCount < n) {
                cell = mid;
                cell.row = row;
                cell.readCount = n;
            }
            p = row;
        }
    }
    return 0;
}

}  // namespace

int _pdf417_build_micro_matrix(Pdf417Symbol *sym, BarcodeState *state) { return build_micro_matrix(sym, state, false); }

int _pdf417_build_micro_matrix_from_neighbours(Pdf417Symbol *sym, BarcodeState *state) {
    return build_micro_matrix(sym, state, true);
}
