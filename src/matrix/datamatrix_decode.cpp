// DataMatrix decoding: the grid is sampled between the four corners (checking the
// finder and clock patterns on the way), the codewords are read by the ECC200
// module placement, corrected by Reed-Solomon and decoded into text.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/encoders.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "matrix/datamatrix.h"
#include "matrix/datamatrix_tables.h"
#include "matrix/reedsolomon.h"

namespace {

// Decoding stops once this many characters are out.
constexpr int kMaxChars = 8092;

// ---- Module placement (ISO/IEC 16022 Annex F) ----

struct Placement {
    int rows, columns;
    int32_t *map;  // 10 x codeword number (from 1) + bit (1 = most significant); 1 for fixed modules
};

void place_module(Placement &p, int row, int col, int chr, int bit) {
    if (row < 0) {
        row += p.rows;
        col += 4 - ((p.rows + 4) % 8);
    }
    if (col < 0) {
        col += p.columns;
        row += 4 - ((p.columns + 4) % 8);
    }
    // Some rectangular extensions wrap below the last row.
    if (row >= p.rows) row -= p.rows;
    if (row < 0 || row >= p.rows || col < 0 || col >= p.columns) return;
    p.map[row * p.columns + col] = 10 * chr + bit;
}

void place_utah(Placement &p, int row, int col, int chr) {
    place_module(p, row - 2, col - 2, chr, 1);
    place_module(p, row - 2, col - 1, chr, 2);
    place_module(p, row - 1, col - 2, chr, 3);
    place_module(p, row - 1, col - 1, chr, 4);
    place_module(p, row - 1, col, chr, 5);
    place_module(p, row, col - 2, chr, 6);
    place_module(p, row, col - 1, chr, 7);
    place_module(p, row, col, chr, 8);
}

void place_corner1(Placement &p, int chr) {
    const int R = p.rows, C = p.columns;
    place_module(p, R - 1, 0, chr, 1);
    place_module(p, R - 1, 1, chr, 2);
    place_module(p, R - 1, 2, chr, 3);
    place_module(p, 0, C - 2, chr, 4);
    place_module(p, 0, C - 1, chr, 5);
    place_module(p, 1, C - 1, chr, 6);
    place_module(p, 2, C - 1, chr, 7);
    place_module(p, 3, C - 1, chr, 8);
}

void place_corner2(Placement &p, int chr) {
    const int R = p.rows, C = p.columns;
    place_module(p, R - 3, 0, chr, 1);
    place_module(p, R - 2, 0, chr, 2);
    place_module(p, R - 1, 0, chr, 3);
    place_module(p, 0, C - 4, chr, 4);
    place_module(p, 0, C - 3, chr, 5);
    place_module(p, 0, C - 2, chr, 6);
    place_module(p, 0, C - 1, chr, 7);
    place_module(p, 1, C - 1, chr, 8);
}

void place_corner3(Placement &p, int chr) {
    const int R = p.rows, C = p.columns;
    place_module(p, R - 3, 0, chr, 1);
    place_module(p, R - 2, 0, chr, 2);
    place_module(p, R - 1, 0, chr, 3);
    place_module(p, 0, C - 2, chr, 4);
    place_module(p, 0, C - 1, chr, 5);
    place_module(p, 1, C - 1, chr, 6);
    place_module(p, 2, C - 1, chr, 7);
    place_module(p, 3, C - 1, chr, 8);
}

void place_corner4(Placement &p, int chr) {
    const int R = p.rows, C = p.columns;
    place_module(p, R - 1, 0, chr, 1);
    place_module(p, R - 1, C - 1, chr, 2);
    place_module(p, 0, C - 3, chr, 3);
    place_module(p, 0, C - 2, chr, 4);
    place_module(p, 0, C - 1, chr, 5);
    place_module(p, 1, C - 3, chr, 6);
    place_module(p, 1, C - 2, chr, 7);
    place_module(p, 1, C - 1, chr, 8);
}

void build_placement(Placement &p) {
    const int R = p.rows, C = p.columns;
    std::memset(p.map, 0, sizeof(int32_t) * size_t(R) * size_t(C));
    int chr = 1, row = 4, col = 0;
    do {
        if (row == R && col == 0) place_corner1(p, chr++);
        if (row == R - 2 && col == 0 && C % 4) place_corner2(p, chr++);
        if (row == R - 2 && col == 0 && C % 8 == 4) place_corner3(p, chr++);
        if (row == R + 4 && col == 2 && C % 8 == 0) place_corner4(p, chr++);
        do {
            if (row < R && col >= 0 && row >= 0 && col < C && !p.map[row * C + col]) place_utah(p, row, col, chr++);
            row -= 2;
            col += 2;
        } while (row >= 0 && col < C);
        row += 1;
        col += 3;
        do {
            if (row >= 0 && col < C && row < R && col >= 0 && !p.map[row * C + col]) place_utah(p, row, col, chr++);
            row += 2;
            col -= 2;
        } while (row < R && col >= 0);
        row += 3;
        col += 1;
    } while (row < R || col < C);
    if (!p.map[R * C - 1]) {
        p.map[R * C - 1] = 1;
        p.map[(R - 1) * C - 2] = 1;
    }
}

// The placement map of one size, kept per thread for the size last read.
thread_local int t_placementSize = -1;
thread_local int32_t t_placementMap[DM_MAX_GRID];

const int32_t *placement_for(int sizeIndex, int rows, int columns) {
    if (t_placementSize != sizeIndex) {
        Placement p = {rows, columns, t_placementMap};
        build_placement(p);
        t_placementSize = sizeIndex;
    }
    return t_placementMap;
}

// ---- Reed-Solomon ----

int error_correct(DmBar *bar, int *quality) { return _dm_error_correct(bar->codewords, bar->sizeIndex, quality); }

// ---- Text ----

struct TextOut {
    char *text;
    int bytes;
    int chars;
    bool full() const { return chars > kMaxChars || bytes + 4 >= DM_TEXT_SIZE; }
    void put(int cp) {
        if (bytes + 4 >= DM_TEXT_SIZE) return;
        cp &= 0xFF;
        if (cp == 0) {
            text[bytes++] = char(0xC0);
            text[bytes++] = char(0x80);
        } else if (cp < 0x80) {
            text[bytes++] = char(cp);
        } else {
            text[bytes++] = char(0xC0 | (cp >> 6));
            text[bytes++] = char(0x80 | (cp & 0x3F));
        }
        text[bytes] = 0;
        ++chars;
    }
};

int unrandomise_255(int codeword, int position) {
    const int r = ((149 * position) % 255) + 1;
    const int v = codeword - r;
    return v < 0 ? v + 256 : v;
}

enum Mode { ASCII, C40, TEXT, X12, EDIFACT, BASE256 };

// The C40 / Text value sets. shift: 0 basic, 1..3 the shift sets. False for
// a value that no set assigns.
bool c40_value(TextOut &out, Mode mode, int value, int &shift, bool &upper) {
    int ch = -1;
    if (shift == 0) {
        if (value <= 2) {
            shift = value + 1;
            return true;
        }
        if (value == 3)
            ch = ' ';
        else if (value <= 13)
            ch = '0' + value - 4;
        else
            ch = (mode == C40 ? 'A' : 'a') + value - 14;
    } else if (shift == 1) {
        ch = value;  // the control characters 0..31
        shift = 0;
        if (value > 31) return false;
    } else if (shift == 2) {
        shift = 0;
        if (value <= 14)
            ch = 33 + value;
        else if (value <= 21)
            ch = 58 + value - 15;
        else if (value <= 26)
            ch = 91 + value - 22;
        else if (value == 27)
            ch = 29;
        else if (value == 30) {
            upper = true;
            return true;
        } else
            return false;
    } else {
        shift = 0;
        if (value > 31) return false;
        if (mode == C40)
            ch = value + 96;
        else if (value == 0)
            ch = 96;
        else if (value <= 26)
            ch = value + 64;
        else
            ch = value + 96;
    }
    if (ch < 0) return true;
    if (upper) {
        ch += 128;
        upper = false;
    }
    out.put(ch);
    return true;
}

// The pad codeword at 1-based position p after the first: 129 randomised by
// the 253-state algorithm.
int pad_codeword(int position) {
    const int v = 129 + ((149 * position) % 253) + 1;
    return v <= 254 ? v : v - 254;
}

// ECI: the designator takes one to three codewords after 241.
int eci_parameter_length(int first) {
    if (first <= 127) return 1;
    if (first <= 191) return 2;
    return 3;
}

int duplicate_result(BarcodeState *s, DmBar *bar, int percent, int quality) {
    BarcodeGeometry g = bar->geometry;
    _qv_unskew_rect(s, &g);
    ResultPosition mine = {};
    mine.left = GEOM_LEFT(g);
    mine.top = GEOM_TOP(g);
    mine.right = GEOM_RIGHT(g);
    mine.bottom = GEOM_BOTTOM(g);
    const int n = s->nFound.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        BarcodeResult *f = s->ppFound[i];
        if (!f || !f->pszType || !f->pszValue) continue;
        if (f->position.page != s->iPage || std::strcmp(f->pszType, "DATAMATRIX") != 0) continue;
        if (std::strcmp(f->pszValue, bar->text) != 0) continue;
        int coverA = 0, coverB = 0;
        _qv_rect_overlap_percent(&f->position, &mine, &coverA, &coverB);
        if (coverA > percent) {
            if (f->quality < quality) f->quality = quality;
            return 1;
        }
    }
    return 0;
}

void auto_utf8(BarcodeState *s, DmBar *bar) {
    if (!s->pOptions->DataMatrixAutoUTF8) return;
    char bytes[QV_ENCODE_BUFFER_SIZE];
    _qv_copy_text(bytes, sizeof bytes, bar->text);
    const int length = _qv_utf8_to_bytes(bytes);
    if (length > 0 && _qv_is_valid_utf8(bytes, length)) _qv_copy_text(bar->text, sizeof bar->text, bytes);
}

}  // namespace

// ---------------------------------------------------------------- sizes

int _dm_size_index(int rows, int columns) {
    for (int i = 0; i < kDmSizeCount; ++i)
        if (kDmSizes[i].rows == rows && kDmSizes[i].columns == columns) return i;
    return -1;
}

const DmSize *_dm_size(int index) { return index >= 0 && index < kDmSizeCount ? &kDmSizes[index] : nullptr; }

int _dm_size_count(void) { return kDmSizeCount; }

// ---------------------------------------------------------------- error correction

int _dm_error_correct(uint8_t *codewords, int sizeIndex, int *quality) {
    *quality = 0;
    if (sizeIndex < 0 || sizeIndex >= kDmSizeCount) return -1;
    const DmSize &z = kDmSizes[sizeIndex];
    const int blocks = z.blocks;
    const int dataPerBlock = (z.dataCodewords + blocks - 1) / blocks;  // 156 for 144 x 144
    const int ecPerBlock = z.ecCodewords / blocks;
    const int total = z.dataCodewords + z.ecCodewords;
    uint8_t saved[DM_MAX_CODEWORDS];
    std::memcpy(saved, codewords, size_t(total));
    int errors = 0;
    // No retry with guessed codewords: a word one error past the correction
    // capacity is as near to another symbol's codewords as to its own, and a
    // random one (a grid sampled where no symbol of that size lies) passes such
    // a retry a thousand times as often as the full check.
    const int result =
        _qv_rs_decode(codewords, dataPerBlock, ecPerBlock, blocks, QV_RS_POLY_DATAMATRIX, &errors, quality);
    if (result < 0) std::memcpy(codewords, saved, size_t(total));
    return result;
}

// ---------------------------------------------------------------- sampling

namespace {

// A clock module followed across the grid: v is the module's vote, u and w its
// neighbours' before and after it, e the colour it should have. The offset d
// moves one pixel toward a neighbour of that colour: where the module lacks it,
// toward u if u has it, else toward w; where the module has it, toward the one
// neighbour that also has it, if only one does.
inline void follow_clock(int v, int u, int w, int e, int &d) {
    if (v == e) {
        if (u == e && w != e)
            --d;
        else if (u != e && w == e)
            ++d;
    } else if (u == e) {
        --d;
    } else if (w == e) {
        ++d;
    }
}

// A data row whose votes wait: its module row, its place among the data rows,
// the column offsets it samples with (those of the last clock row above it) and
// the row offset of each data region across (set at that region's clock column).
struct DmPendingRow {
    int r, dataRow, band;
    int dy[6];
};

// One buffer per thread, grown to the most rows met, so that sampling allocates
// nothing once it has run; null (vote at once) when it cannot grow.
DmPendingRow *pending_rows(int rows) {
    thread_local std::vector<DmPendingRow> buffer;
    if (rows <= 0) rows = 1;
    try {
        if (buffer.size() < size_t(rows)) buffer.resize(size_t(rows));
    } catch (...) {
        return nullptr;
    }
    return buffer.data();
}

// Point i of the n edge points from p0 to p1 (one coordinate), as
// _dm_edge_points gives it, for the few columns a data row samples at once.
int edge_point_at(int p0, int p1, int n, int unit, int i) {
    const int64_t den = 2 * int64_t(n), odd = 2 * int64_t(i) + 1;
    if (p1 >= p0) return int(p0 + (int64_t(p1) - p0 + unit) * odd / den);
    return int(p0 + unit - ((int64_t(p0) - p1 + unit) * odd + den - 1) / den);
}

// One coordinate of _dm_edge_points walked from the last point back to the
// first, so that a row whose votes stop early computes only the points it
// reached. Point i is p0 + floor(N_i / den) on a rising side and
// p0 + unit - floor(N_i / den) on a falling one (the ceiling as a floor), N_i
// falling by 2 span a point: the value steps by the quotient and one more
// where the remainder borrows. In 32 bits where the coordinates leave room,
// as _dm_edge_points works; `exact` is false otherwise.
struct EdgeWalkBack {
    int v = 0, r = 0, dv = 0, dr = 0, den = 1, borrow = 0;
    bool exact = false;
    EdgeWalkBack(int p0, int p1, int n, int unit) {
        // span * 2n stays below 2^31.
        const int limit = 1 << 20;
        if (!(p0 > -limit && p0 < limit && p1 > -limit && p1 < limit && n > 0 && n < 256 && unit >= 0 &&
              unit <= 2))
            return;
        exact = true;
        den = 2 * n;
        const bool rising = p1 >= p0;
        const int span = rising ? p1 - p0 + unit : p0 - p1 + unit;
        const int numerator = span * (den - 1) + (rising ? 0 : den - 1);
        const int q = numerator / den;
        r = numerator % den;
        v = rising ? p0 + q : p0 + unit - q;
        const int stepQ = (2 * span) / den;
        dr = (2 * span) % den;
        dv = rising ? stepQ : -stepQ;
        borrow = rising ? 1 : -1;
    }
    void back() {
        v -= dv;
        r -= dr;
        if (r < 0) {
            v -= borrow;
            r += den;
        }
    }
};

}  // namespace

int createDataGrid(BarcodeState *s, DmBar *bar) {
    QV_TRACE(s, "createDataGrid\n");
    const DmSize &z = kDmSizes[bar->sizeIndex];
    const int nc = bar->columns, nr = bar->rows;
    const int W = nc / z.regionsAcross, H = nr / z.regionsDown;
    const int k = (nc < 13 && nr < 13) ? 6 : 4;
    const int unit = bar->scale;
    DmPoint ca[144], bd[144], pts[144];
    _dm_edge_points(bar->c.x, bar->c.y, bar->a.x, bar->a.y, nr, unit, ca);
    _dm_edge_points(bar->b.x, bar->b.y, bar->d.x, bar->d.y, nr, unit, bd);
    QV_TRACE(s, "Point a = %d %d\n", bar->a.x, bar->a.y);
    QV_TRACE(s, "Point b = %d %d\n", bar->b.x, bar->b.y);
    QV_TRACE(s, "Point c = %d %d\n", bar->c.x, bar->c.y);
    QV_TRACE(s, "Point d = %d %d\n", bar->d.x, bar->d.y);

    int columnOffset[144];
    // Each column's part in the pattern, worked out once instead of at every module.
    enum : uint8_t { kData = 0, kSolid = 1, kClock = 2 };
    uint8_t columnKind[144];
    for (int j = 0; j < nc; ++j) {
        columnOffset[j] = 0;
        columnKind[j] = j % W == 0 ? kSolid : (j + 1) % W == 0 ? kClock : kData;
    }
    const DmVoter voter(s, bar);
    // Without a trace (whose vote lines keep the sampling order) the data modules
    // are voted last: the finder and clock modules alone decide whether the grid
    // fails (they carry the tracking too), and a failed grid only needs to know
    // whether its dark share is below the 20 % that the trials test. A data row
    // then samples its finder and clock columns only and waits for the rest.
    DmPendingRow *pending = s->pTraceFile ? nullptr : pending_rows(nr);
    int nPending = 0;
    int borderColumns[12], nBorder = 0, nDataColumns = 0;
    for (int j = nc - 1; j >= 0; --j) {
        if (columnKind[j] == kData) {
            ++nDataColumns;
        } else {
            if (nBorder < 12) borderColumns[nBorder] = j;
            ++nBorder;
        }
    }
    if (nBorder > 12 || z.regionsAcross > 6 || z.regionsDown > 6) pending = nullptr;
    int bandOffset[6][144];
    int nBands = 0;
    // The waiting data modules' dark share in percent of `total`. A grid that
    // passes votes them all into the grid; for one that failed the trials only
    // ask whether the share is below 20 %, so the votes stop once that is
    // settled, and the value is then a bound on the settled side of 20.
    auto vote_waiting = [&](int total, bool intoGrid) {
        const int n = nPending * nDataColumns;
        if (!intoGrid && 5 * n < total) return n * 100 / total;
        int seen = 0, left = n;
        for (int q = 0; q < nPending; ++q) {
            const DmPendingRow &row = pending[q];
            EdgeWalkBack wx(ca[row.r].x, bd[row.r].x, nc, unit), wy(ca[row.r].y, bd[row.r].y, nc, unit);
            if (!wx.exact || !wy.exact) {
                // Far outside any page: the row's points as _dm_edge_points gives them.
                _dm_edge_points(ca[row.r].x, ca[row.r].y, bd[row.r].x, bd[row.r].y, nc, unit, pts);
            }
            const bool walk = wx.exact && wy.exact;
            const int *offset = row.band >= 0 ? bandOffset[row.band] : nullptr;
            int dataColumn = 0;
            for (int j = nc - 1; j >= 0; --j) {
                const int x = walk ? wx.v : pts[j].x, y = walk ? wy.v : pts[j].y;
                if (walk) {
                    wx.back();
                    wy.back();
                }
                if (columnKind[j] != kData) continue;
                const int v = voter.vote(x + (offset ? offset[j] : 0), y + row.dy[j / W]);
                seen += v;
                --left;
                if (intoGrid) {
                    bar->grid[bar->dataWidth * row.dataRow + bar->dataWidth - 1 - dataColumn++] = uint8_t(v);
                } else {
                    if (5 * seen >= total) return seen * 100 / total;
                    if (5 * (seen + left) < total) return (seen + left) * 100 / total;
                }
            }
        }
        return seen * 100 / total;
    };
    const bool tracking = bar->moduleSize > 3.0 && bar->scale == 1;
    int timerErrors = 0, timerPixels = 0, mismatches = 0, examined = 0, dark = 0;
    int dataRow = 0;
    const int gridSize = bar->dataWidth * bar->dataHeight;
    // Every module outside the data region is examined; once the mismatches alone
    // fail the grid, the rest need not be sampled (the dark share is then that of
    // the data rows sampled so far).
    const int examinedTotal = nc * nr - gridSize;
    for (int r = nr - 1; r >= 0; --r) {
        if (k * mismatches > examinedTotal) {
            const int sampled = dataRow * bar->dataWidth;
            if (pending)
                bar->darkPercent = sampled > 0 ? vote_waiting(sampled, false) : 100;
            else
                bar->darkPercent = sampled > 0 ? dark * 100 / sampled : 100;
            return 0;
        }
        int dx = 0, dy = 0;
        const bool solidRow = r % H == 0;
        const bool clockRow = (r + 1) % H == 0;
        const bool dataRowHere = !solidRow && !clockRow;
        if (pending && dataRowHere) {
            // A data module outside the grid fails the sampling where it comes.
            if (nDataColumns > 0 && (nDataColumns > bar->dataWidth || dataRow >= bar->dataHeight)) return 0;
            DmPendingRow &row = pending[nPending++];
            row.r = r;
            row.dataRow = dataRow;
            row.band = nBands - 1;
            for (int b = 0; b < nBorder; ++b) {
                const int j = borderColumns[b];
                const int px = edge_point_at(ca[r].x, bd[r].x, nc, unit, j) + columnOffset[j];
                const int py = edge_point_at(ca[r].y, bd[r].y, nc, unit, j) + dy;
                const int v = voter.vote(px, py);
                if (columnKind[j] == kClock) {
                    const int e = (r + 1) % 2;
                    if (tracking && r > 0) {
                        const int u = voter.vote(px, py - 1), w = voter.vote(px, py + 1);
                        follow_clock(v, u, w, e, dy);
                    }
                    row.dy[j / W] = dy;
                    ++timerPixels;
                    ++examined;
                    if (v != e) {
                        ++timerErrors;
                        ++mismatches;
                    }
                } else {
                    ++examined;
                    if (!v) ++mismatches;
                }
            }
            ++dataRow;
            continue;
        }
        _dm_edge_points(ca[r].x, ca[r].y, bd[r].x, bd[r].y, nc, unit, pts);
        int dataColumn = 0;
        for (int j = nc - 1; j >= 0; --j) {
            const int px = pts[j].x + (clockRow ? dx : columnOffset[j]);
            const int py = pts[j].y + dy;
            const bool solidColumn = columnKind[j] == kSolid;
            const bool clockColumn = columnKind[j] == kClock;
            int v = voter.vote(px, py);
            if (tracking) {
                if (clockColumn && r > 0 && !clockRow) {
                    const int e = (r + 1) % 2;
                    const int u = voter.vote(px, py - 1), w = voter.vote(px, py + 1);
                    follow_clock(v, u, w, e, dy);
                }
                if (clockRow && j < nc - 1) {
                    const int e = (j + 1) % 2;
                    const int u = voter.vote(px - 1, py), w = voter.vote(px + 1, py);
                    const int before = dx;
                    follow_clock(v, u, w, e, dx);
                    if (dx != before) v = e;
                    columnOffset[j] = dx;
                }
            }
            if (clockRow) {
                const int e = (j + 1) % 2;
                ++timerPixels;
                ++examined;
                if (v != e) {
                    ++timerErrors;
                    ++mismatches;
                }
            } else if (clockColumn) {
                const int e = (r + 1) % 2;
                ++timerPixels;
                ++examined;
                if (v != e) {
                    ++timerErrors;
                    ++mismatches;
                }
            } else if (solidRow || solidColumn) {
                ++examined;
                if (!v) ++mismatches;
            } else if (dataRowHere) {
                const int column = bar->dataWidth - 1 - dataColumn++;
                const int index = bar->dataWidth * dataRow + column;
                if (column < 0 || index < 0 || index >= gridSize) {
                    QV_TRACE(s, "createDataGrid: module %d outside the grid\n", index);
                    return 0;
                }
                bar->grid[index] = uint8_t(v);
                if (v) ++dark;
            }
        }
        if (dataRowHere) ++dataRow;
        if (pending && clockRow && nBands < 6) std::memcpy(bandOffset[nBands++], columnOffset, sizeof(int) * size_t(nc));
    }
    if (pending) {
        const bool timerFails = 4 * timerErrors > timerPixels && nc < 11;
        const bool fails = timerFails || k * mismatches > examined;
        bar->darkPercent = gridSize > 0 ? vote_waiting(gridSize, !fails) : 0;
    } else {
        bar->darkPercent = gridSize > 0 ? dark * 100 / gridSize : 0;
    }
    if (4 * timerErrors <= timerPixels) {
        bar->timerErrors = uint8_t(nc < 11 ? (timerErrors > 255 ? 255 : timerErrors) : 0);
    } else {
        bar->timerErrors = 0;
        if (nc < 11) return 0;
    }
    QV_TRACE(s, "TimerErrors = %d, TimerPixelCount = %d, dmbar->timerErrors = %d\n", timerErrors, timerPixels,
             int(bar->timerErrors));
    return k * mismatches <= examined;
}

void _dm_rotate_grid(DmBar *bar) {
    const int n = bar->dataWidth;
    if (n != bar->dataHeight) return;
    for (int i = 0; i < n; ++i)
        for (int j = 0; i + j < n - 1; ++j) {
            // (i, j) and (n - 1 - j, n - 1 - i) trade places.
            uint8_t &p = bar->grid[i * n + j];
            uint8_t &q = bar->grid[(n - 1 - j) * n + (n - 1 - i)];
            const uint8_t t = p;
            p = q;
            q = t;
        }
}

int ExtractData(BarcodeState *s, DmBar *bar) {
    QV_TRACE(s, "ExtractData dataWidth = %d, dataHeight = %d\n", bar->dataWidth, bar->dataHeight);
    if (bar->sizeIndex < 0) {
        QV_TRACE(s, "This size (%d X %d) is not supported\n", bar->dataWidth, bar->dataHeight);
        return -1;
    }
    const DmSize &z = kDmSizes[bar->sizeIndex];
    const int total = z.dataCodewords + z.ecCodewords;
    std::memset(bar->codewords, 0, size_t(total));
    const int R = bar->dataHeight, C = bar->dataWidth;
    const int32_t *map = placement_for(bar->sizeIndex, R, C);
    for (int row = 0; row < R; ++row)
        for (int col = 0; col < C; ++col) {
            const int32_t v = map[row * C + col];
            if (v < 10) continue;
            const int codeword = v / 10 - 1, bit = v % 10;
            if (codeword >= total) {
                QV_TRACE(s, "Byte %d excedes capacity of data (%d) at array %d\n", codeword, total, row * C + col);
                return -1;
            }
            if (bar->grid[(row % R) * C + (col % C)]) bar->codewords[codeword] |= uint8_t(1 << (8 - bit));
        }
    bar->nCodewords = total;
    bar->ecCount = z.ecCodewords;
    return total;
}

// ---------------------------------------------------------------- data

int DecodeData(BarcodeState *s, DmBar *bar, int nData) {
    QV_TRACE(s, "DecodeData:\n");
    if (s->pTraceFile) {
        for (int i = 0; i < nData; ++i) _qv_trace_write(s, "%02x ", bar->codewords[i]);
        _qv_trace_write(s, "\n");
    }
    const uint8_t *cw = bar->codewords;
    TextOut out = {bar->text, 0, 0};
    bar->text[0] = 0;
    int i = 0;
    // Codewords that a symbol cannot hold where they stand: the data of a grid
    // sampled where no symbol of that size lies (part of a larger one), whose
    // random codewords happened to pass the error correction.
    auto malformed = [&](const char *why) {
        QV_TRACE(s, "Malformed data: %s at codeword %d\n", why, i);
        bar->text[0] = 0;
        bar->textLength = 0;
        return -1;
    };
    Mode mode = ASCII;
    bool upper = false;  // ASCII upper shift, or the C40 / Text upper shift
    int shift = 0;
    while (i < nData && !out.full()) {
        if (i == nData - 1) mode = ASCII;
        // EDIFACT with fewer than three codewords left ends in ASCII.
        if (mode == EDIFACT && nData - i < 3) mode = ASCII;
        if (mode == ASCII) {
            const int c = cw[i++];
            if (c >= 1 && c <= 128) {
                out.put(upper ? c - 1 + 128 : c - 1);
                upper = false;
            } else if (c == 129 || c == 254) {
                // The end of the data (254, an unlatch where no mode is latched,
                // some encoders write before the pads): every codeword after it
                // is a pad of its position.
                for (; i < nData; ++i)
                    if (cw[i] != pad_codeword(i + 1)) return malformed("pad");
                break;
            } else if (c >= 130 && c <= 229) {
                const int v = c - 130;
                out.put('0' + v / 10);
                out.put('0' + v % 10);
            } else if (c == 230) {
                mode = C40;
                shift = 0;
            } else if (c == 231) {
                mode = BASE256;
            } else if (c == 232) {
                out.put(29);
            } else if (c == 235) {
                upper = true;
            } else if (c == 238) {
                mode = X12;
            } else if (c == 239) {
                mode = TEXT;
                shift = 0;
            } else if (c == 240) {
                mode = EDIFACT;
            } else if (c == 241) {
                // ECI: its designator is not data.
                if (i >= nData) return malformed("ECI");
                i += eci_parameter_length(cw[i]);
                if (i > nData) return malformed("ECI");
            } else if (c == 233) {
                i += 3;  // structured append: position and file identification
                if (i > nData) return malformed("structured append");
            } else if (c == 0 || c >= 242) {
                return malformed("codeword");
            }
            // 234, 236 and 237 give nothing.
        } else if (mode == C40 || mode == TEXT || mode == X12) {
            if (cw[i] == 254) {
                ++i;
                mode = ASCII;
                continue;
            }
            if (i + 1 >= nData) break;
            const int v = 256 * cw[i] + cw[i + 1] - 1;
            i += 2;
            if (v < 0 || v >= 64000) return malformed("triple");
            const int values[3] = {v / 1600, (v / 40) % 40, v % 40};
            for (int value : values) {
                if (mode == X12) {
                    int ch;
                    if (value == 0)
                        ch = 13;
                    else if (value == 1)
                        ch = '*';
                    else if (value == 2)
                        ch = '>';
                    else if (value == 3)
                        ch = ' ';
                    else if (value <= 13)
                        ch = '0' + value - 4;
                    else
                        ch = 'A' + value - 14;
                    out.put(ch);
                } else if (!c40_value(out, mode, value, shift, upper)) {
                    return malformed("shift value");
                }
            }
        } else if (mode == EDIFACT) {
            // Four 6-bit values in three codewords; 31 returns to ASCII at the next
            // codeword boundary.
            int bitPos = 0;
            const uint32_t bits = (uint32_t(cw[i]) << 16) | (uint32_t(cw[i + 1]) << 8) | cw[i + 2];
            bool unlatch = false;
            for (int k = 0; k < 4; ++k) {
                const int value = int((bits >> (18 - 6 * k)) & 0x3F);
                bitPos += 6;
                if (value == 31) {
                    unlatch = true;
                    break;
                }
                out.put(value <= 30 ? value + 64 : value);
            }
            if (unlatch) {
                i += (bitPos + 7) / 8;
                mode = ASCII;
            } else {
                i += 3;
            }
        } else {  // BASE256
            int position = i + 1;
            const int l1 = unrandomise_255(cw[i++], position);
            int length;
            if (l1 == 0) {
                length = nData - i;
            } else if (l1 < 250) {
                length = l1;
            } else {
                if (i >= nData) break;
                ++position;
                length = 250 * (l1 - 249) + unrandomise_255(cw[i++], position);
            }
            // A field longer than the data is no field: its bytes would be cut.
            if (length > nData - i) return malformed("Base 256 length");
            if (out.chars + length > kMaxChars) break;
            for (int k = 0; k < length; ++k, ++i) out.put(unrandomise_255(cw[i], i + 1));
            mode = ASCII;
        }
    }
    bar->textLength = out.chars;
    return out.chars;
}

// ---------------------------------------------------------------- one size

int _qv_read_datamatrix(int columns, BarcodeState *s, DmBar *bar, int entryRow, int entryX, int rows, int allowScale) {
    QV_TRACE(s, "Start of _qv_read_datamatrix, Point a is %d,%d\n", bar->a.x, bar->a.y);
    if (allowScale) _dm_apply_scale(bar);
    QV_TRACE(s, "After allowScale: Point a is %d,%d\n", bar->a.x, bar->a.y);
    auto sizeOk = [](int n) { return n >= 8 && n <= 144 && n % 2 == 0 && (n <= 26 || (n >= 32 && n % 4 == 0)); };
    if (!sizeOk(columns) || !sizeOk(rows)) return -1;
    bar->sizeIndex = _dm_size_index(rows, columns);
    if (bar->sizeIndex < 0) return -1;
    const DmSize &z = kDmSizes[bar->sizeIndex];
    bar->columns = columns;
    bar->rows = rows;
    bar->dataWidth = columns - 2 * z.regionsAcross;
    bar->dataHeight = rows - 2 * z.regionsDown;
    // A record with a fitted outline samples through it (a separate routine, so
    // that the sampler between the corners, the hot one, stays as it is).
    if (!(bar->quad ? _dm_sample_quad(s, bar) : createDataGrid(s, bar))) return -1;
    bar->gridPassed = 1;

    int quality = 0;
    int corrected = -1;
    if (ExtractData(s, bar) > 0) {
        corrected = error_correct(bar, &quality);
        QV_TRACE(s, "Retval from error correction = %d\n", corrected);
    }
    if (corrected < 0) {
        QV_TRACE(s, "Rotate data grid\n");
        if (rows != columns) return -1;
        _dm_rotate_grid(bar);
        if (ExtractData(s, bar) <= 0) return -1;
        corrected = error_correct(bar, &quality);
        if (corrected < 0) return -1;
    }
    {
        const int blocks = z.blocks;
        int errors = 0, q2 = 0;
        if (_qv_rs_decode(bar->codewords, (z.dataCodewords + blocks - 1) / blocks, z.ecCodewords / blocks, blocks,
                          QV_RS_POLY_DATAMATRIX, &errors, &q2) < 0) {
            QV_TRACE(s, "Error correction second check failed\n");
            if (s->pOptions->ReportUnreadBarcodes != 0) {
                BarcodeGeometry g = bar->geometry;
                _qv_unskew_rect(s, &g);
                _qv_add_2d_bar_code(s, "UNREAD", "UNREAD", g, _qv_skew_offset(s, entryX, entryRow), QV_FLAG_UNREAD, 0);
            }
            return 0;
        }
    }
    if (bar->timerErrors && corrected * 2 >= bar->ecCount - 1) {
        QV_TRACE(s, "Cannot use maximum error correction with timer errors\n");
        return 0;
    }
    // Data that are not well formed (a wrong pad, a codeword no mode has, a
    // field past the end) come from a grid sampled where no symbol of this size
    // lies: a failure like that of the correction, so that other sizes and
    // offsets are still tried.
    if (DecodeData(s, bar, z.dataCodewords) < 0) return -1;
    QV_TRACE(s, "Value = %s\n", bar->text);
    if (bar->text[0] == 0) return 0;
    if (duplicate_result(s, bar, 50, quality)) return 0;
    BarcodeGeometry g = bar->geometry;
    _qv_unskew_rect(s, &g);
    const BarcodeOptions *o = s->pOptions;
    if (bar->textLength < o->MinLength || bar->textLength > o->MaxLength) return 0;
    auto_utf8(s, bar);
    _qv_add_2d_bar_code(s, bar->text, "DATAMATRIX", g, _qv_skew_offset(s, entryX, entryRow), 0, quality);
    return 1;
}
