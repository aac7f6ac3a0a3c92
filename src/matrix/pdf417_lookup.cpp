// PDF417 codewords and MicroPDF417 row address patterns from the runs of one
// character: the standard's tables behind constant-time lookups, the normal
// read that rounds each run to modules and the second-chance read that tries
// the nearby roundings.
#include <cstring>

#include "core/state.h"
#include "core/trace.h"
#include "matrix/pdf417.h"

namespace {

// Declared ahead of the include because the size table in there is made of these.
struct Pdf417MicroSize {
    int columns, rows, ecCodewords, leftStart, centreStart, rightStart;
};

#include "matrix/pdf417_tables.inc"

// Open-addressing map from a packed pattern to its number, filled once.
template <int Slots>
struct PatternMap {
    // A key of 0 marks an empty slot, so the arrays must be zeroed before the first put and 0 must
    // not be stored. Slots has to be a power of two for the mask, and some slots must stay free or
    // a search for an absent key would not end.
    uint32_t keys[Slots];
    int16_t values[Slots];
    void put(uint32_t key, int value) {
        uint32_t h = hash(key);
        while (keys[h]) h = (h + 1) & (Slots - 1);
        // Duplicates are not looked for: a key stored twice would take two slots, and get() would
        // return the first.
        keys[h] = key;
        values[h] = int16_t(value);
    }
    int get(uint32_t key) const {
        uint32_t h = hash(key);
        while (keys[h]) {
            if (keys[h] == key) return values[h];
            h = (h + 1) & (Slots - 1);
        }
        return -1;
    }
    // Multiplicative hash; the product wraps at 32 bits by the rules of unsigned arithmetic, and
    // the shift is applied before the mask.
    static uint32_t hash(uint32_t key) { return (key * 2654435761u) >> 7 & (Slots - 1); }
};

struct Tables {
    PatternMap<4096> clusters[3];  // 929 patterns each
    PatternMap<128> side, centre;
    Tables() {
        // Empties every slot before the loops below fill them.
        std::memset(static_cast<void *>(this), 0, sizeof *this);
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 929; ++v) clusters[c].put(kPdf417ClusterPatterns[c][v], v);
        for (int v = 0; v < 52; ++v) {
            // Row address patterns are numbered from 1 to 52, which leaves 0 free to mean not
            // read.
            side.put(kMicroSideRapPatterns[v], v + 1);
            centre.put(kMicroCentreRapPatterns[v], v + 1);
        }
    }
};

// The maps are filled on the first lookup and only read after that.
const Tables &tables() {
    static const Tables t;
    return t;
}

// Packs widths of 1..6 modules one a hex digit; 0 for anything outside.
uint32_t pack(const int *widths, int n) {
    // Widths 3, 1, 1, 1 give 0x3111. Eight widths fill all 32 bits, so n must not exceed 8, and a
    // valid pattern cannot produce 0 because each digit is at least 1.
    uint32_t key = 0;
    for (int k = 0; k < n; ++k) {
        if (widths[k] < 1 || widths[k] > 6) return 0;
        key = key << 4 | uint32_t(widths[k]);
    }
    return key;
}

// Rounds correctly only for values that are not negative, since the cast cuts towards zero.
int round_half(double v) { return int(v + 0.5); }

// Every combination of one count per range that sums to 17, the first element
// outermost; partial sums that can no longer reach 17 are cut off.
struct FallbackSearch {
    // restMin[k] and restMax[k] are the least and greatest sums that elements k to 7 can still
    // add; the caller sets them and the bounds before the search.
    int lo[8], hi[8], restMin[9], restMax[9];
    int e[8];
    // value and cluster hold the last match, so they are meaningful only when matches is 1.
    int matches = 0, value = -1, cluster = -1;
    void search(int k, int sum) {
        if (k == 8) {
            // The remainder can be as low as -8; adding 18 makes it positive before the final
            // reduction. A difference of -10 gives -1, then 17, then 8, which is no cluster in
            // use.
            const int K = ((e[0] - e[2] + e[4] - e[6]) % 9 + 18) % 9;
            if (K != 0 && K != 3 && K != 6) return;
            const int v = _pdf417_codeword_value(K, e);
            if (v >= 0) {
                ++matches;
                value = v;
                cluster = K;
            }
            return;
        }
        for (int v = lo[k]; v <= hi[k]; ++v) {
            const int s = sum + v;
            // A larger v only raises the sum, so this loop is finished; on the next line a larger
            // v may still reach 17, so there it goes on.
            if (s + restMin[k + 1] > 17) break;
            if (s + restMax[k + 1] < 17) continue;
            e[k] = v;
            search(k + 1, s);
        }
    }
};

}  // namespace

// Clusters are numbered 0, 3 and 6, which the division turns into table indices 0 to 2. Gives -1
// for another cluster, a width outside 1 to 6 or a pattern not in the table.
int _pdf417_codeword_value(int cluster, const int widths[8]) {
    if (cluster != 0 && cluster != 3 && cluster != 6) return -1;
    const uint32_t key = pack(widths, 8);
    if (!key) return -1;
    return tables().clusters[cluster / 3].get(key);
}

int _pdf417_side_rap_value(const int widths[6]) {
    const uint32_t key = pack(widths, 6);
    return key ? tables().side.get(key) : -1;
}

int _pdf417_centre_rap_value(const int widths[6]) {
    const uint32_t key = pack(widths, 6);
    return key ? tables().centre.get(key) : -1;
}

// Turns eight runs into module counts that must add up to 17, then looks them up. The early
// returns for a bad position or width leave *cluster unwritten, so the result must be checked
// first.
int _pdf417_read_codeword(int first, const uint16_t *runs, BarcodeState *state, Pdf417Symbol *sym, int runCount,
                          double charWidth, int widthAdjust, int *cluster) {
    if (first < 0 || first + 7 >= runCount) return -1;
    sym->bFallbackRead = 0;
    const uint16_t *r = runs + first;
    QV_TRACE(state, "Normal cluster = %d %d %d %d %d %d %d %d\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    if (sym->bAdaptCharWidth) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += r[k];
        const double diff = sum - charWidth;
        // The measured width replaces the expected one when they differ by less than a fifth: for
        // 170 expected and 150 measured, the difference 20 is below 34, so 150 is used.
        if ((diff < 0 ? -diff : diff) < 0.2 * charWidth) charWidth = sum;
    }
    if (charWidth <= 0) return -1;
    const double module = charWidth / 17.0;
    int e[8];
    int S = 0;
    int W = 0;
    for (int k = 0; k < 8; ++k) {
        // What is taken from each even run is given to each odd one, to offset bars printed or
        // seen too wide or too narrow. Four of each make the total W independent of the
        // adjustment.
        const int w = (k & 1) ? r[k] + widthAdjust : r[k] - widthAdjust;
        e[k] = w > 0 ? round_half(w / module) : 0;
        // No element is narrower than one module, so a run that rounds to nothing counts as one.
        if (e[k] == 0) e[k] = 1;
        S += e[k];
        W += w;
    }
    // On wide characters the sum of the separately rounded runs may miss 17 although the total
    // fits. The total then decides whether to go on, and the table lookup still has to accept the
    // single widths.
    if (S != 17 && charWidth > 100) S = round_half(W / module);
    *cluster = -1;
    if (S == 17) {
        const int K = ((e[0] - e[2] + e[4] - e[6]) % 9 + 9 + 9) % 9;
        if (K == 0 || K == 3 || K == 6) {
            const int value = _pdf417_codeword_value(K, e);
            *cluster = K;
            QV_TRACE(state, "Value %d, K %d, charWidth = %d\n", value, K, int(charWidth));
            // A valid cluster with an unknown pattern returns -1 with *cluster set, and no second
            // chance is tried.
            return value;
        }
    }
    // The second chance works on the raw runs, so it would give the same answer for each
    // adjustment; it is tried only for the unadjusted read.
    if (widthAdjust == 0) return _pdf417_read_codeword_fallback(runs, first, sym, charWidth, cluster);
    return -1;
}

// Lets each run stand for every module count near its width and accepts the character only if
// exactly one combination is a real codeword. The caller has already made sure that eight runs
// exist.
int _pdf417_read_codeword_fallback(const uint16_t *runs, int first, Pdf417Symbol *sym, double charWidth,
                                   int *cluster) {
    if (charWidth <= 0) return -1;
    const double module = charWidth / 17.0;
    const uint16_t *r = runs + first;
    int lo[8], hi[8];
    int sum = 0;
    for (int k = 0; k < 8; ++k) {
        const double x = r[k] / module;
        sum += r[k];
        // Odd runs may be rounded up more freely than even ones. A width of 2.5 modules allows 2
        // or 3 for an odd run but only 2 for an even one.
        if (k & 1) {
            lo[k] = int(x - 0.3);
            hi[k] = int(x + (sym->bMicro ? 0.79 : 0.6));
        } else {
            lo[k] = int(x - 0.4);
            hi[k] = int(x + 0.3);
        }
        if (lo[k] < 1) lo[k] = 1;
        if (hi[k] > 6) hi[k] = 6;
        if (lo[k] > hi[k]) return -1;  // no element of 1..6 modules fits this run
    }
    const int whole = round_half(sum / module);
    if (whole < 16 || whole > 18) return -1;

    FallbackSearch f;
    for (int k = 0; k < 8; ++k) {
        f.lo[k] = lo[k];
        f.hi[k] = hi[k];
    }
    f.restMin[8] = f.restMax[8] = 0;
    // Built from the back, as each entry extends the one after it.
    for (int k = 7; k >= 0; --k) {
        f.restMin[k] = f.restMin[k + 1] + lo[k];
        f.restMax[k] = f.restMax[k + 1] + hi[k];
    }
    f.search(0, 0);
    const int matches = f.matches, value = f.value, matchCluster = f.cluster;
    // With several matches there is no way to tell which is right, so the read fails.
    if (matches == 1) {
        sym->bFallbackRead = 1;
        *cluster = matchCluster;
        return value;
    }
    *cluster = -1;
    return -1;
}

// Reads a six-run row address pattern of 10 modules, with the centre table for kind 2 and the side
// table otherwise. *value becomes 0 when the pattern is not recognised, but stays unwritten when
// the first check fails.
int _pdf417_read_rap(int first, Pdf417Symbol *sym, const uint16_t *runs, int runCount, double patternWidth,
                     int widthAdjust, int *value, int kind) {
    sym->bFallbackRead = 0;
    if (first < 0 || first + 5 >= runCount || patternWidth <= 0) return -1;
    const double module = patternWidth / 10.0;
    int e[6];
    int S = 0, W = 0;
    for (int k = 0; k < 6; ++k) {
        const int w = (k & 1) ? runs[first + k] + widthAdjust : runs[first + k] - widthAdjust;
        e[k] = w > 0 ? round_half(w / module) : 0;
        if (e[k] == 0) e[k] = 1;
        S += e[k];
        W += w;
    }
    if (patternWidth > 100) S = round_half(W / module);
    *value = 0;
    if (S != 10) return -1;
    const int v = kind == 2 ? _pdf417_centre_rap_value(e) : _pdf417_side_rap_value(e);
    if (v > 0) *value = v;
    return v;
}

// ---- MicroPDF417 sizes ----

namespace {

// Order in which the sizes of each data-column count are tried.
const int kOrder1[] = {11, 14, 17, 20, 24, 28};
const int kOrder2[] = {8, 14, 17, 20, 11, 23, 26};
// Shared by three and four data columns; the two further sizes for four columns are handled in
// _pdf417_micro_size.
const int kOrder34[] = {6, 8, 10, 12, 15, 26, 32, 20, 38, 44};

const Pdf417MicroSize *find_size(int columns, int rows) {
    for (const Pdf417MicroSize &z : kMicroSizes)
        if (z.columns == columns && z.rows == rows) return &z;
    return nullptr;
}

// A row address pattern range from start over rows, wrapping past 52.
bool in_range(int start, int rows, int v) {
    if (v <= 0) return true;  // not read: fits any range
    if (start <= 0) return true;
    // Pattern numbers run in a circle from 1 to 52. Start 47 with 10 rows gives last = 55 % 52 + 1
    // = 4, so 47 to 52 and 1 to 4 are accepted.
    const int last = (start - 1 + rows - 1) % 52 + 1;
    if (start < last) return v >= start && v <= last;
    return v >= start || v <= last;
}

}  // namespace

// Exposed to the structure step through these two functions.
int _pdf417_micro_size_count(int dataColumns) {
    // These counts must match the lengths of the order lists above, plus two for four columns,
    // because they are the only bound on k.
    switch (dataColumns) {
    case 1: return 6;
    case 2: return 7;
    case 3: return 10;
    case 4: return 12;
    default: return 0;
    }
}

// Size k of the data-column group in trial order: rows and the three starts
// (centre 0 none, right 0 any). 0, or -1 past the group.
int _pdf417_micro_size(int dataColumns, int k, int *rows, int *left, int *centre, int *right, int *ec) {
    if (k < 0 || k >= _pdf417_micro_size_count(dataColumns)) return -1;
    // Trials 10 and 11 lie past the end of kOrder34 and must be answered before it is indexed.
    if (dataColumns == 4 && k == 10) {
        *rows = 4;
        *left = 47;
        *centre = 19;
        *right = 43;
        *ec = 8;
        return 0;
    }
    if (dataColumns == 4 && k == 11) {
        // Not one of the standard's sizes, but printed by some encoders.
        *rows = 3;
        *left = 40;
        *centre = 20;
        *right = 0;
        *ec = 4;
        return 0;
    }
    const int r = dataColumns == 1 ? kOrder1[k] : dataColumns == 2 ? kOrder2[k] : kOrder34[k];
    const Pdf417MicroSize *z = find_size(dataColumns, r);
    // The outputs are left unwritten when the table has no such size.
    if (!z) return -1;
    *rows = z->rows;
    *left = z->leftStart;
    *centre = z->centreStart;
    *right = z->rightStart;
    *ec = z->ecCodewords;
    return 0;
}

// The CC-A sizes of the composite symbols that open with a left row address
// pattern (the three-column form has none, so it never starts a read here):
// their row address patterns start where no MicroPDF417 size's do, which
// tells the two apart, and their check codewords are fewer.
namespace {
const Pdf417MicroSize kCcaSizes[] = {
    {2, 5, 4, 39, 0, 19}, {2, 6, 4, 1, 0, 33},  {2, 7, 5, 32, 0, 12},  {2, 8, 5, 8, 0, 40},
    {2, 9, 6, 14, 0, 46}, {2, 10, 6, 43, 0, 23}, {2, 12, 7, 20, 0, 52}, {4, 3, 4, 40, 20, 52},
    {4, 4, 5, 43, 23, 3}, {4, 5, 6, 46, 26, 6},  {4, 6, 7, 34, 14, 46}, {4, 7, 8, 29, 9, 41},
};
}  // namespace

int _pdf417_cca_size(int dataColumns, int k, int *rows, int *left, int *centre, int *right, int *ec) {
    int seen = 0;
    for (const Pdf417MicroSize &z : kCcaSizes) {
        if (z.columns != dataColumns) continue;
        if (seen++ != k) continue;
        *rows = z.rows;
        *left = z.leftStart;
        *centre = z.centreStart;
        *right = z.rightStart;
        *ec = z.ecCodewords;
        return 0;
    }
    return -1;
}

// Checks the patterns read at both ends of the symbol against a size's range; an end that was not
// read does not rule the size out.
int _pdf417_micro_fits(int start, int rows, int first, int last) {
    return in_range(start, rows, first) && in_range(start, rows, last);
}
