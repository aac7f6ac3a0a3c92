// From the codeword matrix to text: which cells are unknown, erasure correction
// with the Reed-Solomon code over GF(929), the check that every syndrome
// vanishes, and the Text, Byte and Numeric compaction modes with the byte shift
// and the Macro PDF417 control block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/encoders.h"
#include "core/linedriver.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/databar.h"
#include "matrix/pdf417.h"

namespace {

constexpr int kPrime = 929;
// Characters the text may hold; the rest of the buffer leaves room for a last
// two-byte character and the terminator.
constexpr int kTextLimit = 8189;

// Tables for multiplying and dividing modulo 929. The powers of 3 run through the 928 nonzero
// residues before they repeat, so exponents wrap at 928 while values wrap at 929.
struct Gf929 {
    int exp[928];  // 3^k
    int inv[929];
    Gf929() {
        int v = 1;
        for (int k = 0; k < 928; ++k) {
            exp[k] = v;
            v = v * 3 % kPrime;
        }
        // Zero has no inverse; the entry only fills the slot, and the solver picks nonzero pivots
        // before it looks here.
        inv[0] = 0;
        for (int a = 1; a < kPrime; ++a)
            for (int b = 1; b < kPrime; ++b)
                if (a * b % kPrime == 1) {
                    inv[a] = b;
                    break;
                }
    }
    // The exponent must not be negative, or the remainder would index before the table. Callers
    // pass products of a position and a syndrome number, widened to long long before they
    // multiply.
    int pow3(long long e) const { return exp[int(e % 928)]; }
};

// Built on the first call and shared by later ones; the tables do not change afterwards.
const Gf929 &gf() {
    static const Gf929 g;
    return g;
}

// Value of the codeword polynomial at 3^j, with c[i] as the coefficient of x^i. Unknown cells are
// negative and add nothing, which is what the erasure solver needs for its right-hand side. For c
// = {5, 2} and j = 1 the sum is 5*1 + 2*3 = 11.
int syndrome(const int *c, int count, int j) {
    const Gf929 &g = gf();
    long long s = 0;
    for (int i = 0; i < count; ++i)
        if (c[i] > 0) s = (s + (long long)c[i] * g.pow3((long long)i * j)) % kPrime;
    return int(s);
}

// Number of syndromes the decoder works with, and so the ceiling for unknown cells. Level 2 gives
// 8 - 3 = 5 and level 5 gives 64 - 3 = 61. The formula would give -1 and 1 for levels 0 and 1, so
// those are set to 2.
int budget(const Pdf417Symbol *sym) {
    if (sym->bMicro) return sym->nEcCodewords;
    return sym->ecLevel <= 1 ? 2 : (1 << (sym->ecLevel + 1)) - 3;
}

// Check codewords the symbol carries.
int check_codewords(const Pdf417Symbol *sym) {
    if (sym->bMicro) return sym->nEcCodewords;
    return sym->ecLevel >= 0 && sym->ecLevel <= 8 ? 1 << (sym->ecLevel + 1) : 0;
}

// Syndromes that no solved unknown uses must be left to check a fill. Each
// cell a trial picks out of the known ones costs two: a search over positions
// is worth as much as a located error. A fill checked by r spare syndromes
// passes at random one time in 929^r; trials that pick t cells number fewer
// than 929^t, so all of them together stay within one in 929^reserve. One
// spare syndrome still let MicroPDF417 seen at an angle read as other values.
constexpr int kSyndromeReserve = 3;

bool leaves_reserve(int checks, int unknown, int picked) {
    if (unknown == 0 && picked == 0) return true;  // nothing is filled: the check is whole
    return unknown + 2 * picked + kSyndromeReserve <= checks;
}

int count_unknown(const std::vector<int> &c) {
    int n = 0;
    for (int v : c) n += v < 0;
    return n;
}

// Cells in reverse reading order: index i is the coefficient of x^i.
int cell_index(const Pdf417Symbol *sym, int row, int col) {
    // With 3 rows and 2 columns, row 0 column 0 is index 5 and row 2 column 1 is index 0. The
    // matrix, the solver and the data decoder's reversal all depend on this order.
    return sym->nRows * sym->nDataColumns - 1 - (row * sym->nDataColumns + col);
}

// Fills cw and counts afresh from the matrix, so it can be called again with looser limits. It
// must run before correct_and_verify, which overwrites the cell values it reads.
void mark(const Pdf417Symbol *sym, int threshold, int fallbackKnown, std::vector<int> &cw, std::vector<int> &counts) {
    for (int col = 0; col < sym->nDataColumns; ++col)
        for (int row = 0; row < sym->nRows; ++row) {
            const Pdf417Cluster &cell = sym->pMatrix[col].pReads[row];
            const int i = cell_index(sym, row, col);
            counts[i] = cell.readCount;
            // A cell is given up when it has no value, too few reads, or came from the
            // second-chance read while those are not accepted.
            const bool unknown = cell.value < 0 || cell.readCount < threshold || (!fallbackKnown && cell.bFallbackRead);
            cw[i] = unknown ? -1 : cell.value;
        }
}

// Known cells read once next to an unknown one (same data column) become unknown.
bool spread(const Pdf417Symbol *sym, std::vector<int> &cw, const std::vector<int> &counts) {
    // Neighbours are judged on this snapshot, so one call moves the unknown area by at most one
    // row up and down. Testing cw itself would let a cell just cleared clear the next one in the
    // same pass.
    const std::vector<int> before = cw;
    bool changed = false;
    for (int col = 0; col < sym->nDataColumns; ++col)
        for (int row = 0; row < sym->nRows; ++row) {
            const int i = cell_index(sym, row, col);
            if (before[i] < 0 || counts[i] != 1) continue;
            const bool up = row > 0 && before[cell_index(sym, row - 1, col)] < 0;
            const bool down = row + 1 < sym->nRows && before[cell_index(sym, row + 1, col)] < 0;
            if (up || down) {
                cw[i] = -1;
                changed = true;
            }
        }
    // False means that another try would see the same cells, and the caller ends its loop on it.
    return changed;
}

bool timed_out(BarcodeState *state) { return _qv_check_timeout(state) || state->b2DTimedOut; }

// Every check codeword's syndrome must vanish, not only the budget's: those
// beyond the unknowns are what tells a repair from a random fill.
int correct_and_verify(Pdf417Symbol *sym, std::vector<int> &cw, int n, int checks) {
    std::vector<int> work = cw;
    if (_pdf417_gf929_correct(work.data(), int(work.size()), n) != 0) return -1;
    for (int col = 0; col < sym->nDataColumns; ++col)
        for (int row = 0; row < sym->nRows; ++row)
            sym->pMatrix[col].pReads[row].value = work[size_t(cell_index(sym, row, col))];
    if (_pdf417_syndromes_zero(work.data(), int(work.size()), checks) == 0) {
        sym->progress = 5;
        cw = work;
        return 0;
    }
    sym->progress = 4;
    return -1;
}

}  // namespace

// Returns 0 when syndromes 1 to n all vanish. An unknown cell fails at once, because syndrome()
// would silently count it as zero.
int _pdf417_syndromes_zero(const int *c, int count, int n) {
    for (int i = 0; i < count; ++i)
        if (c[i] < 0) return -1;
    for (int j = 1; j <= n; ++j)
        if (syndrome(c, count, j) != 0) return -1;
    return 0;
}

// Fills in the unknown cells, whose positions are known, by solving one linear equation for each.
// With e unknowns only syndromes 1 to e are used; the other n - e are left for the caller's check.
// Example: c = {-1, 5} has S_1 = 5*3 = 15, so the unknown becomes 929 - 15 = 914, and 914 + 15 is
// 0 modulo 929.
int _pdf417_gf929_correct(int *c, int count, int n) {
    std::vector<int> pos;
    for (int i = 0; i < count; ++i)
        if (c[i] < 0) pos.push_back(i);
    const int e = int(pos.size());
    if (e > n) return -1;
    // Nothing to solve is a success here, not proof that the codewords are right;
    // _pdf417_syndromes_zero decides that.
    if (e == 0) return 0;
    const Gf929 &g = gf();
    // Sum over m of x_m 3^(k_m j) = -S_j for j = 1..e, solved modulo 929 with
    // every step reduced; a vanishing pivot fails the symbol.
    std::vector<int> a(size_t(e) * (e + 1));
    // The matrix is stored row by row with e + 1 columns; column e is the right-hand side.
    auto at = [&](int r, int k) -> int & { return a[size_t(r) * (e + 1) + k]; };
    for (int j = 1; j <= e; ++j) {
        for (int m = 0; m < e; ++m) at(j - 1, m) = g.pow3((long long)pos[m] * j);
        // The outer remainder turns 929 back into 0 when the syndrome is 0.
        at(j - 1, e) = (kPrime - syndrome(c, count, j)) % kPrime;
    }
    // Gauss-Jordan elimination: each column is cleared both above and below its pivot, so no back
    // substitution is needed.
    for (int col = 0; col < e; ++col) {
        int pivot = -1;
        // The arithmetic is exact, so the first nonzero entry serves as well as the largest would.
        for (int r = col; r < e; ++r)
            if (at(r, col) != 0) {
                pivot = r;
                break;
            }
        if (pivot < 0) return -1;
        if (pivot != col)
            for (int k = 0; k <= e; ++k) std::swap(at(pivot, k), at(col, k));
        const int inv = g.inv[at(col, col)];
        for (int k = col; k <= e; ++k) at(col, k) = at(col, k) * inv % kPrime;
        for (int r = 0; r < e; ++r) {
            if (r == col || at(r, col) == 0) continue;
            // Copied before the loop, because its first step sets at(r, col) to zero.
            const int f = at(r, col);
            // In C++ the remainder of a negative number is not positive, hence the second
            // reduction: 2 - 3*5 = -13 becomes 916. Products stay below 929*929 and fit an int.
            for (int k = col; k <= e; ++k) at(r, k) = ((at(r, k) - f * at(col, k)) % kPrime + kPrime) % kPrime;
        }
    }
    // The left part is now the identity, so row m holds the value of unknown m.
    for (int m = 0; m < e; ++m) c[pos[m]] = at(m, e);
    return 0;
}

// Rebuilds the debug string owned by the symbol, releasing the earlier one. It holds the
// correction level or count, the number of unknown cells, then every cell in reading order while
// room lasts: value 5 read twice is written as ", 005(02)".
void _pdf417_debug_info(Pdf417Symbol *sym) {
    std::free(sym->pDebugInfo);
    sym->pDebugInfo = static_cast<char *>(std::malloc(QV_PDF417_DEBUG_BUFFER));
    if (!sym->pDebugInfo) return;
    char *out = sym->pDebugInfo;
    size_t room = QV_PDF417_DEBUG_BUFFER;
    int unknown = 0;
    for (int col = 0; col < sym->nDataColumns; ++col)
        for (int row = 0; row < sym->nRows; ++row) unknown += sym->pMatrix[col].pReads[row].value < 0;
    size_t len = 0;
    // snprintf returns the length it wanted, not what it wrote, so a cut-off write pins len to the
    // last byte and ends the loops below.
    auto add = [&](int n) {
        if (n < 0) return;
        len = len + size_t(n) >= room ? room - 1 : len + size_t(n);
    };
    add(std::snprintf(out, room, "%d, %d", sym->bMicro ? sym->nEcCodewords : sym->ecLevel, unknown));
    for (int row = 0; row < sym->nRows && len + 1 < room; ++row)
        for (int col = 0; col < sym->nDataColumns && len + 1 < room; ++col) {
            const Pdf417Cluster &cell = sym->pMatrix[col].pReads[row];
            add(std::snprintf(out + len, room - len, ", %.3d(%.2d)", cell.value, cell.readCount));
        }
}

int _pdf417_error_correct(BarcodeState *state, Pdf417Symbol *sym, int **codewords, int *count, int *quality) {
    *quality = 0;
    *codewords = nullptr;
    *count = 0;
    if (state->Pdf417Debug) _pdf417_debug_info(sym);
    const int total = sym->nRows * sym->nDataColumns;
    if (total <= 0) return -1;
    const int n = budget(sym);
    // A level read wrong can ask for more check codewords than the symbol has
    // cells; nothing is left for the data then.
    const int checks = check_codewords(sym);
    if (checks <= 0 || checks >= total) {
        sym->progress = 4;
        return -1;
    }
    std::vector<int> cw(static_cast<size_t>(total)), counts(static_cast<size_t>(total));
    mark(sym, 3, 1, cw, counts);
    if (count_unknown(cw) >= n) mark(sym, 2, 1, cw, counts);
    if (count_unknown(cw) >= n) mark(sym, 1, 0, cw, counts);
    if (count_unknown(cw) >= n) mark(sym, 1, 1, cw, counts);
    const int unknown = count_unknown(cw);
    QV_TRACE(state, "%d unknown clusters with max error %d\n", unknown, n);
    QV_TRACE(state, "%d bytes of data\n", total);
    if (state->pTraceFile) {
        for (int i = total - 1; i >= 0; --i) _qv_trace_write(state, "\\%.3d", cw[size_t(i)]);
        _qv_trace_write(state, "\n\n");
    }

    const std::vector<int> copy = cw;
    bool ok = false;
    std::vector<int> work = copy;
    while (!ok) {
        const int u = count_unknown(work);
        if (!(u < n || (u == n && n <= 1))) break;
        if (!leaves_reserve(checks, u, 0)) break;
        if (correct_and_verify(sym, work, n, checks) == 0) {
            ok = true;
            break;
        }
        // Tries are many at high levels: the page clock is looked at between them.
        if (timed_out(state)) break;
        if (!spread(sym, work, counts)) break;
    }
    if (!ok && unknown + sym->nRows < n && !timed_out(state)) {
        work = copy;
        int bestCol = -1, most = 0;
        for (int col = 0; col < sym->nDataColumns; ++col) {
            int u = 0;
            for (int row = 0; row < sym->nRows; ++row) u += work[size_t(cell_index(sym, row, col))] < 0;
            if (u > most) {
                most = u;
                bestCol = col;
            }
        }
        if (bestCol >= 0) {
            for (int row = 0; row < sym->nRows; ++row) work[size_t(cell_index(sym, row, bestCol))] = -1;
            if (leaves_reserve(checks, count_unknown(work), 0)) ok = correct_and_verify(sym, work, n, checks) == 0;
        }
    }
    if (!ok && sym->bMicro && !timed_out(state)) {
        const int g = total > 30 ? 3 : 4;
        if (unknown + 2 < n && leaves_reserve(checks, unknown, 2)) {
            for (int a = 0; a < total && !ok; ++a) {
                if (copy[size_t(a)] < 0 || counts[size_t(a)] < 1 || counts[size_t(a)] > g) continue;
                if (timed_out(state)) break;
                for (int b = 0; b < total && !ok; ++b) {
                    if (b == a || copy[size_t(b)] < 0 || counts[size_t(b)] < 1 || counts[size_t(b)] > g) continue;
                    work = copy;
                    work[size_t(a)] = -1;
                    work[size_t(b)] = -1;
                    ok = correct_and_verify(sym, work, n, checks) == 0;
                }
            }
        }
        if (!ok && unknown + 1 < n && leaves_reserve(checks, unknown, 1)) {
            const int h = total > 30 ? 3 : 99;
            for (int a = 0; a < total && !ok; ++a) {
                if (copy[size_t(a)] < 0 || counts[size_t(a)] < 1 || counts[size_t(a)] > h) continue;
                work = copy;
                work[size_t(a)] = -1;
                ok = correct_and_verify(sym, work, n, checks) == 0;
            }
        }
    }
    if (!ok) {
        sym->progress = 4;
        return -1;
    }
    int *out = static_cast<int *>(std::malloc(sizeof(int) * size_t(total)));
    if (!out) return -1;
    std::memcpy(out, work.data(), sizeof(int) * size_t(total));
    *codewords = out;
    *count = total;
    int q = n > 0 ? 100 - unknown * 100 / n : 100;
    *quality = q < 0 ? 0 : q > 100 ? 100 : q;
    return 0;
}

// ---- Data ----

namespace {

// Sub-modes of Text Compaction; a codeword below 900 carries two values, and what they mean
// depends on the current sub-mode.
enum Sub { kAlpha, kLower, kMixed, kPunct };
// -1 latch/shift codes are handled by value in text_value.
const char kMixedChars[25] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '&', '\r', '\t',
                              ',', ':', '#', '-', '.', '$', '/', '+', '%', '*', '=', '^'};
const char kPunctChars[29] = {';', '<', '>', '@', '[', '\\', ']', '_', '`', '~', '!', '\r', '\t', ',', ':',
                              '\n', '-', '.', '$', '/', '"', '|', '*', '(', ')', '?', '{', '}', '\''};

// Output side of the decoder: writes into the caller's buffer and tracks the used length in bytes.
// Once full is set, put() refuses further bytes, and the main loop stops on it.
struct Decoder {
    BarcodeState *state;
    char *text;
    int len = 0;
    bool full = false;

    bool escape() const {
        const BarcodeOptions *o = state->pOptions;
        return o->Pdf417ChannelMode == 1 && o->Pdf417MacroEscapeBackslash;
    }
    // Appends one byte (as UTF-8 of Latin-1); false once the text is full.
    bool put(int byte, bool isData = true) {
        if (full) return false;
        // Only backslashes from the symbol are doubled, so a reader can tell them from the ones
        // that open the Macro tags.
        const int copies = (isData && byte == '\\' && escape()) ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            if (len > kTextLimit) {
                full = true;
                return false;
            }
            _qv_utf8_append(text + len, byte & 0xFF);
            // The length must advance by what _qv_utf8_append wrote. Zero is counted as two bytes,
            // like the values from 128 up.
            len += (byte & 0xFF) < 128 && byte != 0 ? 1 : 2;
        }
        return true;
    }
    // isData is false by default, so the Macro tags keep their single backslash.
    void puts(const char *s, bool isData = false) {
        for (; *s; ++s) put((unsigned char)*s, isData);
    }
};

// One value of a Text Compaction codeword in sub-mode sub (shift for one value).
void text_value(Decoder &d, int v, int &sub, int &shift) {
    // A pending shift replaces the sub-mode for this value alone. It is cleared before the switch
    // because the value may itself start a new shift.
    const int mode = shift >= 0 ? shift : sub;
    shift = -1;
    switch (mode) {
    case kAlpha:
    case kLower:
        // Value 27 differs between the two: from Alpha it latches to Lower, from Lower it shifts
        // to Alpha for one character.
        if (v < 26) d.put((mode == kAlpha ? 'A' : 'a') + v);
        else if (v == 26) d.put(' ');
        else if (v == 27) {
            if (mode == kAlpha) sub = kLower;
            else shift = kAlpha;
        } else if (v == 28) sub = kMixed;
        else shift = kPunct;
        break;
    case kMixed:
        if (v < 25) d.put(kMixedChars[v]);
        else if (v == 25) sub = kPunct;
        else if (v == 26) d.put(' ');
        else if (v == 27) sub = kLower;
        else if (v == 28) sub = kAlpha;
        else shift = kPunct;
        break;
    default:
        if (v < 29) d.put(kPunctChars[v]);
        else sub = kAlpha;
        break;
    }
}

// Splits each codeword into two values and returns how many codewords it used. Codeword 32 is 1*30
// + 2, "BC" in Alpha; 865 is 28*30 + 25, which goes from Alpha through Mixed to Punct. sub
// outlives the call, while a shift still pending at the end is dropped.
int text_compaction(Decoder &d, const int *cw, int n, int &sub) {
    int k = 0;
    int shift = -1;
    for (; k < n && cw[k] < 900; ++k) {
        text_value(d, cw[k] / 30, sub, shift);
        text_value(d, cw[k] % 30, sub, shift);
    }
    return k;
}

// The base-900 number of the codewords in decimal.
void base900(const int *cw, int n, char *out) {
    char acc[QV_DECSTR_BUFFER] = "";
    char tmp[QV_DECSTR_BUFFER];
    // Horner's rule on decimal strings, since the number outgrows 64 bits: codewords 1, 624 give
    // 1*900 + 624 = 1524. Callers pass at most 15 codewords, which is 45 digits.
    for (int k = 0; k < n; ++k) {
        _qv_decstr_multiply(acc, tmp, 900);
        char digit[8];
        std::snprintf(digit, sizeof digit, "%d", cw[k]);
        _qv_decstr_add(tmp, digit, acc);
    }
    std::strcpy(out, acc);
}

// Reads one group of at most most codewords and returns its length. Codewords 1, 624 make 1524
// and, without the leading 1, the text "524"; that 1 is what keeps leading zeros.
int numeric_compaction(Decoder &d, const int *cw, int n, int most) {
    int k = 0;
    while (k < n && k < most && cw[k] < 900) ++k;
    char number[QV_DECSTR_BUFFER];
    base900(cw, k, number);
    // The encoder puts a 1 before the digits.
    const char *digits = number[0] ? number + 1 : number;
    d.puts(digits, true);
    return k;
}

// Handles one group per call; the main loop calls again for the rest. Five codewords hold six
// bytes, and leftovers hold one each. A run of exactly five is packed under 924 but is five single
// bytes under 901, so ten codewords under 901 give 6 + 5 = 11 bytes.
int byte_compaction(Decoder &d, const int *cw, int n, int mode) {
    int k = 0;
    while (k < n && cw[k] < 900) ++k;
    if (k < 5 || (mode == 901 && k == 5)) {
        for (int j = 0; j < k; ++j) d.put(cw[j] & 0xFF);
        return k;
    }
    char number[QV_DECSTR_BUFFER], q[QV_DECSTR_BUFFER];
    base900(cw, 5, number);
    int bytes[6];
    // Repeated division by 256 yields the lowest byte first, so the array is filled from the back.
    // The number 900 gives 3 and 132 in the last two places.
    for (int j = 5; j >= 0; --j) {
        bytes[j] = _qv_decstr_divide(number, q, 256);
        std::strcpy(number, q);
    }
    for (int b : bytes) d.put(b);
    return 5;
}

// Codewords after an ECI mode codeword that name the interpretation.
int eci_length(int mode) { return mode == 926 ? 2 : 1; }

// Rewrites the text from its start: prefix, Macro fields, then the data decoded earlier. That data
// must come in as a copy, because the buffer it stood in is overwritten here.
int macro_control(Decoder &d, const int *cw, int n, const std::string &dataSoFar, Pdf417Symbol *sym) {
    if (d.state->pOptions->Pdf417ChannelMode != 1) return n;
    d.len = 0;
    d.full = false;
    d.text[0] = 0;
    d.puts("]L1\\MI");
    int k = 0;
    // The first two codewords form one number: 111, 100 make 100000, written as "00000" after its
    // leading 1 is dropped.
    k += numeric_compaction(d, cw, n < 2 ? n : 2, 2);
    d.puts("\\MF");
    for (; k < n && cw[k] < 900; ++k) {
        // Near the end of the buffer the codewords are still stepped over, so the optional fields
        // after them are found at the right place.
        if (d.len >= kTextLimit) continue;
        char three[16];
        std::snprintf(three, sizeof three, "%.3d", cw[k]);
        d.puts(three);
    }
    while (k < n) {
        if (cw[k] == 923 && k + 1 < n) {
            const int designator = cw[k + 1];
            char tag[16];
            std::snprintf(tag, sizeof tag, "\\MO%d", designator);
            d.puts(tag);
            k += 2;
            // These designators carry text, and each field starts again in Alpha; the branches
            // below carry numbers of limited length. For any other designator just the tag is
            // written.
            if (designator == 0 || designator == 3 || designator == 4) {
                int sub = kAlpha;
                k += text_compaction(d, cw + k, n - k, sub);
            } else if (designator == 1 || designator == 6) {
                k += numeric_compaction(d, cw + k, n - k, 4);
            } else if (designator == 2) {
                k += numeric_compaction(d, cw + k, n - k, 6);
            } else if (designator == 5) {
                k += numeric_compaction(d, cw + k, n - k, 15);
            }
        } else if (cw[k] == 922) {
            d.puts("\\MZ");
            ++k;
        } else {
            // Steps over whatever fits no field, such as digits beyond a numeric field's limit, so
            // the loop keeps moving.
            ++k;
        }
    }
    d.puts("\\MY");
    // Passed as data so that its backslashes are doubled again where the option asks for it; the
    // caller has undone the first doubling.
    for (char c : dataSoFar) d.put((unsigned char)c, true);
    sym->bMacroDone = 1;
    return n;
}

// ---- Composite 2-D parts ----

// Appends the low n bits (n <= 64) of v, most significant first.
void put_bits(std::vector<unsigned char> &bytes, int &bits, unsigned long long v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (bits % 8 == 0) bytes.push_back(0);
        if ((v >> i) & 1) bytes.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
        ++bits;
    }
}

// A CC-A carries its bit string in base 928: every group of up to seven
// codewords holds ten bits a codeword less one (69 for a whole group).
bool cca_bits(const int *cw, int n, std::vector<unsigned char> &bytes, int &bits) {
    for (int g = 0; g < n; g += 7) {
        const int c = n - g < 7 ? n - g : 7;
        // The group's value in three 32-bit limbs, least significant first.
        uint32_t limb[3] = {0, 0, 0};
        for (int i = 0; i < c; ++i) {
            if (cw[g + i] >= 928) return false;
            uint64_t carry = uint64_t(cw[g + i]);
            for (uint32_t &l : limb) {
                const uint64_t t = uint64_t(l) * 928 + carry;
                l = uint32_t(t);
                carry = t >> 32;
            }
        }
        const int width = 10 * c - 1;
        const unsigned long long low = (uint64_t(limb[1]) << 32) | limb[0];
        const int high = width > 64 ? width - 64 : 0;  // bits of limb 2 that belong to the group
        if (limb[2] >> high || (width < 64 && (low >> width))) return false;
        put_bits(bytes, bits, limb[2], high);
        put_bits(bytes, bits, low, width - high);
    }
    return bits > 0;
}

// A CC-B or CC-C: after its 920 the bytes in Byte Compaction, then padding.
bool ccb_bytes(const int *cw, int n, std::vector<unsigned char> &bytes, int &bits) {
    int k = 0, mode = 0;
    while (k < n) {
        const int c = cw[k];
        if (c == 901 || c == 924) {
            mode = c;
            ++k;
            continue;
        }
        if (c == 900) {
            // Padding ends the data: nothing but more padding may follow.
            for (; k < n; ++k)
                if (cw[k] != 900) return false;
            break;
        }
        if (c > 900 || mode == 0) return false;
        int run = 0;
        while (k + run < n && cw[k + run] < 900) ++run;
        while (run > 0) {
            if (run > 5 || (mode == 924 && run == 5)) {
                unsigned long long v = 0;
                for (int i = 0; i < 5; ++i) v = v * 900 + unsigned(cw[k + i]);
                if (v >> 48) return false;
                put_bits(bytes, bits, v, 48);
                k += 5;
                run -= 5;
            } else {
                if (cw[k] > 255) return false;
                put_bits(bytes, bits, unsigned(cw[k]), 8);
                ++k;
                --run;
            }
        }
    }
    return bits > 0;
}

// The element string of a composite's 2-D part into text; false when its
// data is no element string.
bool composite_text(const int *cw, int n, bool cca, char *text) {
    std::vector<unsigned char> bytes;
    int bits = 0;
    if (!(cca ? cca_bits(cw, n, bytes, bits) : ccb_bytes(cw, n, bytes, bits))) return false;
    char *out = _databar_decode_composite_bits(bytes.data(), bits);
    if (!out) return false;
    const size_t len = std::strlen(out);
    // An element string opens with an application identifier: data that
    // passed a weak check by chance seldom does.
    const bool fits = len >= 2 && len < size_t(QV_PDF417_TEXT_BUFFER) && out[0] >= '0' && out[0] <= '9' &&
                      out[1] >= '0' && out[1] <= '9';
    if (fits) std::memcpy(text, out, len + 1);
    std::free(out);
    return fits;
}

}  // namespace

int _pdf417_decode_data(BarcodeState *state, Pdf417Symbol *sym, int *codewords, int count, char *text) {
    sym->bMacroDone = 0;
    text[0] = 0;
    if (count <= 0) return -1;
    std::vector<int> cw(codewords, codewords + count);
    for (int a = 0, b = count - 1; a < b; ++a, --b) std::swap(cw[size_t(a)], cw[size_t(b)]);
    int first, end;
    if (sym->bMicro) {
        first = 0;
        end = count - sym->nEcCodewords;
    } else {
        const int D = cw[0];
        if (D > count || D < 1) return -1;
        first = 1;
        end = D;
    }
    if (end < first) return -1;
    // A composite's 2-D part holds an element string, never text of its own:
    // it is that string or nothing.
    sym->bComposite = sym->bMicro && sym->bCompositeA;
    if (!sym->bComposite && end > first && cw[size_t(first)] == 920) {
        sym->bComposite = 1;
        ++first;
    }
    // A CC-C has error-correction level 2 at least: its check is never as
    // weak as levels 0 and 1, where filled-in cells leave almost nothing to verify.
    if (sym->bComposite && !sym->bMicro && sym->ecLevel < 2) return -1;
    if (sym->bComposite) return composite_text(cw.data() + first, end - first, sym->bCompositeA, text) ? 0 : -1;
    Decoder d{state, text};
    // Bytes as decoded, for the Macro block's copy of the data (before any escape).
    int mode = 900, sub = kAlpha;
    int previous = 900;
    int k = first;
    while (k < end && !d.full) {
        const int c = cw[size_t(k)];
        if (c >= 900) {
            if (c == 928) {
                // The data decoded so far goes into the Macro text.
                std::string data;
                {
                    // Undo the escape, the block escapes the data itself.
                    std::vector<char> bytes(text, text + d.len);
                    bytes.push_back(0);
                    data.assign(bytes.data());
                    if (d.escape()) {
                        std::string plain;
                        for (size_t j = 0; j < data.size(); ++j) {
                            plain += data[j];
                            if (data[j] == '\\' && j + 1 < data.size() && data[j + 1] == '\\') ++j;
                        }
                        data = plain;
                    }
                }
                if (state->pOptions->Pdf417ChannelMode != 1) break;  // the block and what follows are dropped
                macro_control(d, cw.data() + k + 1, end - k - 1, data, sym);
                break;
            }
            if (c == 925 || c == 926 || c == 927) {
                // An ECI only names how the bytes are to be read; the data goes on
                // in the current mode.
                k += 1 + eci_length(c);
                continue;
            }
            if (c == 900 || c == 901 || c == 924 || c == 902 || c == 913) {
                if (c == 913 && (previous == 901 || previous == 924 || previous == 902)) {
                    mode = -1;
                } else {
                    mode = c;
                }
                // Every latch to Text starts in Alpha, from Text itself too: encoders
                // write 900 in the middle of text to get back to Alpha in one codeword.
                if (mode == 900) sub = kAlpha;
            } else {
                mode = -1;  // reserved and Macro codewords out of place: their data is skipped
            }
            ++k;
            continue;
        }
        switch (mode) {
        case 900:
            k += text_compaction(d, cw.data() + k, end - k, sub);
            previous = 900;
            break;
        case 901:
        case 924:
            k += byte_compaction(d, cw.data() + k, end - k, mode);
            previous = mode;
            break;
        case 902:
            k += numeric_compaction(d, cw.data() + k, end - k, 15);
            previous = 902;
            break;
        case 913:
            d.put(c);
            ++k;
            mode = 900;
            previous = 900;
            break;
        default:
            while (k < end && cw[size_t(k)] < 900) ++k;
            break;
        }
    }
    if (d.len > 0 && !sym->bMacroDone) {
        const int channel = state->pOptions->Pdf417ChannelMode;
        const char *prefix = channel == 1 ? "]L1" : channel == 2 ? "]L2" : channel == 3 ? "]L0" : nullptr;
        if (prefix) {
            const size_t n = std::strlen(text);
            if (n + 3 < size_t(QV_PDF417_TEXT_BUFFER)) {
                std::memmove(text + 3, text, n + 1);
                std::memcpy(text, prefix, 3);
            }
        }
    }
    return text[0] ? 0 : -1;
}
