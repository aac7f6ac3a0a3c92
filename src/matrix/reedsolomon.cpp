// Reed-Solomon GF(256) decoder in the Peterson-Gorenstein-Zierler manner.
#include "matrix/reedsolomon.h"

#include <cstring>

namespace {

// Room for t rows of t + 1 entries; the stride bounds t.
constexpr int kStride = QV_RS_MAX_T + 1;

// The field of one polynomial, built once: the tables never change, so every
// call and every thread shares them read-only. antilog holds two periods so
// that a product needs no reduction of its exponent sum.
struct Field {
    uint8_t antilog[2 * 255];
    int16_t log[256];
};

Field make_field(int low) {
    Field f;
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        f.antilog[i] = f.antilog[i + 255] = uint8_t(value);
        value <<= 1;
        if (value > 255) value ^= 0x100 + low;
    }
    for (int i = 0; i < 256; ++i) f.log[i] = 0;
    for (int i = 0; i < 255; ++i) f.log[f.antilog[i]] = int16_t(i);
    return f;
}

const Field &field(int low) {
    static const Field qr = make_field(QV_RS_POLY_QRCODE);
    static const Field dm = make_field(QV_RS_POLY_DATAMATRIX);
    return low == QV_RS_POLY_QRCODE ? qr : dm;
}

struct RsWork {
    const uint8_t *antilog;
    const int16_t *log;
    uint8_t syndromes[2 * QV_RS_MAX_T + 1];  // one per check codeword, an odd one too
    uint8_t matrix[QV_RS_MAX_T][kStride];
    uint8_t solution[QV_RS_MAX_T];
    int positions[QV_RS_MAX_T];
};

inline uint8_t mul(const RsWork &w, uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return w.antilog[w.log[a] + w.log[b]];
}

inline uint8_t divide(const RsWork &w, uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return w.antilog[w.log[a] - w.log[b] + 255];
}

// alpha^e for any non-negative exponent.
inline uint8_t power(const RsWork &w, long e) { return w.antilog[e % 255]; }

// Forward elimination over the first `cols` columns of a rows x (cols + 1)
// matrix (the last column carried along). Returns the number of pivots.
int eliminate(const RsWork &w, uint8_t (*m)[kStride], int rows, int cols) {
    int pivotRow = 0;
    for (int c = 0; c < cols && pivotRow < rows; ++c) {
        if (m[pivotRow][c] == 0) {
            int found = -1;
            for (int r = pivotRow + 1; r < rows; ++r)
                if (m[r][c] != 0) {
                    found = r;
                    break;
                }
            // A column without a pivot is skipped while the row stays, so the result counts
            // independent rows.
            if (found < 0) continue;
            for (int k = c; k <= cols; ++k) {
                const uint8_t t = m[pivotRow][k];
                m[pivotRow][k] = m[found][k];
                m[found][k] = t;
            }
        }
        const uint8_t pivot = m[pivotRow][c];
        for (int r = pivotRow + 1; r < rows; ++r) {
            if (m[r][c] == 0) continue;
            const uint8_t factor = divide(w, m[r][c], pivot);
            // Addition and subtraction are both XOR in this field, so this clears the entry in
            // column c.
            for (int k = c; k <= cols; ++k) m[r][k] ^= mul(w, m[pivotRow][k], factor);
        }
        ++pivotRow;
    }
    return pivotRow;
}

// The syndromes of block b for the exponents k0 .. k0 + count - 1 into out;
// true when all of them are zero. S = sum of c_j x^(n - j) with x = alpha^k,
// taken by Horner's rule: x (((c_0 x + c_1) x + ...) + c_(n-1)).
bool block_syndromes(const RsWork &w, const uint8_t *codewords, int b, int blocks, int n, int k0, int count,
                     uint8_t *out) {
    bool clean = true;
    for (int k = 0; k < count; ++k) {
        const int exponent = (k0 + k) % 255;
        uint8_t s = 0;
        if (exponent == 0) {
            for (int j = 0; j < n; ++j) s ^= codewords[b + size_t(j) * size_t(blocks)];
        } else {
            for (int j = 0; j < n; ++j) {
                if (s) s = w.antilog[w.log[s] + exponent];
                s ^= codewords[b + size_t(j) * size_t(blocks)];
            }
            if (s) s = w.antilog[w.log[s] + exponent];
        }
        out[k] = s;
        if (s) clean = false;
    }
    return clean;
}

// Back substitution of the leading v x (v + 1) part, column v the right-hand side.
void back_substitute(RsWork &w, uint8_t (*m)[kStride], int v) {
    for (int i = v - 1; i >= 0; --i) {
        uint8_t sum = m[i][v];
        for (int k = i + 1; k < v; ++k) sum ^= mul(w, m[i][k], w.solution[k]);
        w.solution[i] = (m[i][i] == 0 || sum == 0) ? 0 : divide(w, sum, m[i][i]);
    }
}

}  // namespace

int _qv_rs_decode(uint8_t *codewords, int dataPerBlock, int ecPerBlock, int blocks, int polynomial,
                  int *errorCount, int *quality) {
    if (quality) *quality = 0;
    if (errorCount) *errorCount = 0;
    if (!codewords || dataPerBlock < 0 || ecPerBlock < 0 || blocks < 1) return -1;
    if (polynomial != QV_RS_POLY_QRCODE && polynomial != QV_RS_POLY_DATAMATRIX) return -1;
    const int t = ecPerBlock / 2;
    const int fullLength = dataPerBlock + ecPerBlock;
    // Positions are exponents of alpha: a block longer than the field has none
    // of its own, and the matrix stride bounds t.
    if (t > QV_RS_MAX_T || fullLength > 255 || fullLength < 1) return -1;
    const int k0 = polynomial == QV_RS_POLY_QRCODE ? 0 : 1;

    RsWork w;
    const Field &f = field(polynomial);
    w.antilog = f.antilog;
    w.log = f.log;
    int total = 0;
    for (int b = 0; b < blocks; ++b) {
        const int n = b >= 8 ? fullLength - 1 : fullLength;
        if (n < 1) return -1;
        if (ecPerBlock == 0) continue;  // nothing to check against

        // Every check codeword is checked: with an odd count the last syndrome
        // takes no part in the locator, but a word it refuses is no codeword.
        if (block_syndromes(w, codewords, b, blocks, n, k0, ecPerBlock, w.syndromes)) {
            if (errorCount) *errorCount = 0;
            continue;
        }
        if (t == 0) return -1;  // one check codeword detects, it cannot correct

        for (int r = 0; r < t; ++r)
            for (int c = 0; c <= t; ++c) w.matrix[r][c] = w.syndromes[r + c];
        const int v = eliminate(w, w.matrix, t, t);
        if (errorCount) *errorCount = v;
        // Syndromes that are not all zero with no error to show for them: more
        // errors than the code locates.
        if (v == 0) return -1;
        if (w.matrix[0][0] == 0) return -1;

        back_substitute(w, w.matrix, v);
        // solution[0..v-1] = Lambda_v .. Lambda_1
        // Chien search. Term i of Lambda(alpha^-p) is alpha^(log Lambda_i - p i):
        // its exponent steps down by i from one position to the next, so the
        // search adds instead of multiplying. Zero coefficients take no part.
        int exponents[QV_RS_MAX_T], steps[QV_RS_MAX_T], terms = 0;
        for (int i = 1; i <= v; ++i) {
            const uint8_t coefficient = w.solution[v - i];
            if (!coefficient) continue;
            exponents[terms] = w.log[coefficient];
            steps[terms] = i % 255;
            ++terms;
        }
        int found = 0;
        for (int p = 1; p <= n && found < v; ++p) {
            uint8_t sum = 1;
            for (int q = 0; q < terms; ++q) {
                int e = exponents[q] - steps[q];
                if (e < 0) e += 255;
                exponents[q] = e;
                sum ^= w.antilog[e];
            }
            if (sum == 0) w.positions[found++] = p;
        }
        if (found < v) return -1;

        for (int r = 0; r < v; ++r) {
            for (int e = 0; e < v; ++e) w.matrix[r][e] = power(w, long(w.positions[e]) * (k0 + r));
            w.matrix[r][v] = w.syndromes[r];
        }
        if (eliminate(w, w.matrix, v, v) != v) return -1;
        back_substitute(w, w.matrix, v);
        for (int e = 0; e < v; ++e)
            codewords[b + size_t(blocks) * size_t(n - w.positions[e])] ^= w.solution[e];
        // The corrected block must be a codeword: more errors than the code
        // corrects can give a locator and values that fit the first syndromes
        // only. Such a block is left as it came.
        uint8_t check[2 * QV_RS_MAX_T + 1];
        if (!block_syndromes(w, codewords, b, blocks, n, k0, ecPerBlock, check)) {
            for (int e = 0; e < v; ++e)
                codewords[b + size_t(blocks) * size_t(n - w.positions[e])] ^= w.solution[e];
            return -1;
        }
        total += v;
    }
    if (quality) {
        int q = t > 0 ? 100 - total * 100 / t : 100;
        if (q < 0) q = 0;
        if (q > 100) q = 100;
        *quality = q;
    }
    return total;
}
