// GS1 DataBar entry, the machinery the forms share, and the omnidirectional,
// stacked and Limited readers.
#include "linear/databar.h"

#include <cstdio>
#include <cstring>

#include "core/decimal.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/databar_tables.h"

namespace {

// Binomial coefficient n over r, built by multiplying down from n and dividing by 1, 2, 3 as it
// goes. After k factors the value is itself n over k, so each division is exact. For 5 over 2: 5 /
// 1 = 5, then 5 * 4 / 2 = 10.
int combins(int n, int r) {
    int maxDenom, minDenom;
    if (n - r > r) {
        minDenom = r;
        maxDenom = n - r;
    } else {
        minDenom = n - r;
        maxDenom = r;
    }
    long long val = 1;
    int j = 1;
    for (int i = n; i > maxDenom; --i) {
        val *= i;
        if (j <= minDenom) {
            val /= j;
            ++j;
        }
    }
    for (; j <= minDenom; ++j) val /= j;
    return int(val);
}

// Widths of e elements read from runs[start] with step, normalised pair sums.
// Returns the width sum, or 0 when a run is zero.
int pairSums(const uint16_t *runs, int start, int step, int e, int modules, int *pairs, int *raw) {
    int total = 0;
    for (int j = 0; j < e; ++j) {
        // A step of -1 reads a mirrored character from its far end, so raw ends up in the
        // character's own order whichever way it lies on the line.
        raw[j] = runs[start + step * j];
        if (raw[j] <= 0) return 0;
        total += raw[j];
    }
    // Adding total / 2 rounds to the nearest module: at 16 modules over 160 pixels a pair of 31
    // pixels gives (496 + 80) / 160 = 3. Sums of neighbouring runs barely change when ink spreads,
    // since what a bar gains its space loses. The last pair is not needed, because
    // _databar_elements takes the last width from the module total.
    for (int j = 0; j < e - 2; ++j) pairs[j] = (modules * (raw[j] + raw[j + 1]) + total / 2) / total;
    return total;
}

// The subset whose module sums match, or null.
const DatabarSubset *findSubset(const DatabarSubset *subsets, int count, int oddSum, int evenSum) {
    for (int k = 0; k < count; ++k)
        if (subsets[k].oddModules == oddSum && subsets[k].evenModules == evenSum) return &subsets[k];
    return nullptr;
}

// Value of a character from its widths in reading order. outerRank: the odd set
// ranks first (value(odd) x T_even + value(even)); else the even set does.
int subsetValue(const DatabarSubset *subsets, int count, const int *w, int e, bool oddFirst, int oddNarrow) {
    // The largest caller passes 14 elements, so each set has at most 7 entries here.
    int odd[8], even[8], oddSum = 0, evenSum = 0;
    for (int j = 0; j < e / 2; ++j) {
        odd[j] = w[2 * j];
        even[j] = w[2 * j + 1];
        oddSum += odd[j];
        evenSum += even[j];
    }
    const DatabarSubset *s = findSubset(subsets, count, oddSum, evenSum);
    if (!s) return -1;
    // The set that must hold a narrow element is ranked with noNarrow 0.
    const int vOdd = _databar_widths_to_value(e / 2, odd, s->oddWidest, oddNarrow ? 0 : 1);
    const int vEven = _databar_widths_to_value(e / 2, even, s->evenWidest, oddNarrow ? 1 : 0);
    // The range test keeps ranks unique: with vEven below tEven and vOdd below tOdd, no two pairs
    // of ranks give the same number. With tEven 4, ranks 2 and 3 in odd-first order give 2 * 4 + 3
    // = 11, to which the subset's offset g is added.
    if (vOdd < 0 || vEven < 0 || vOdd >= s->tOdd || vEven >= s->tEven) return -1;
    return oddFirst ? vOdd * s->tEven + vEven + s->g : vEven * s->tOdd + vOdd + s->g;
}

// Does no bounds check; callers compare runCount with the whole symbol or half first. Added to x,
// the sum gives the right edge of a report.
int sumRuns(const uint16_t *runs, int from, int count) {
    int t = 0;
    for (int k = 0; k < count; ++k) t += runs[from + k];
    return t;
}

// ---- Omnidirectional and stacked ----

struct Rss14Symbol {
    // Slots 0 and 1 belong to the left half, slots 2 and 3 to the right one. The weighted sums in
    // parts are kept unreduced; rss14Checksum takes the modulus once over all four.
    int values[4];
    int parts[4];
    int lFinder, rFinder;
    int linkage;
    char gtin[16];
};

// Character index 1..4 read from runs[start] with step, modules 16 or 15.
int charDecodeRss14(BarcodeState *s, int step, const uint16_t *runs, int start, int index, int modules,
                    Rss14Symbol *sym) {
    if (modules != 15 && modules != 16) return -1;
    int raw[8], pairs[6], w[8];
    if (!pairSums(runs, start, step, 8, modules, pairs, raw)) return -1;
    QV_TRACE(s, "_databar_char_decode_rss14: input elements = %d %d %d %d %d %d %d %d\n", raw[0], raw[1], raw[2],
             raw[3], raw[4], raw[5], raw[6], raw[7]);
    // Outside characters hold a narrow even element, inside ones a narrow odd one.
    const bool outside = modules == 16;
    if (!_databar_elements(w, pairs, 8, modules, outside ? 0 : 1)) return -1;
    QV_TRACE(s, "_databar_char_decode_rss14: Output from _databar_elements = %d %d %d %d %d %d %d %d\n", w[0], w[1],
             w[2], w[3], w[4], w[5], w[6], w[7]);
    // The weights are powers of 3 modulo 79, and each character starts at 4 times the previous
    // one's start. Character 3 starts at 1 * 4 * 4 = 16 and goes on with 48, then 144 % 79 = 65.
    int base = 1;
    for (int k = 1; k < index; ++k) base = base * 4 % 79;
    int part = 0, weight = base;
    for (int j = 0; j < 8; ++j) {
        part += weight * w[j];
        weight = weight * 3 % 79;
    }
    const int v = outside ? subsetValue(kDatabarOutside, 5, w, 8, true, 0) : subsetValue(kDatabarInside, 4, w, 8, false, 1);
    if (v < 0) return -1;
    // The slots are filled only on success, so after -1 the caller must not use this character's
    // entries in sym.
    sym->values[index - 1] = v;
    sym->parts[index - 1] = part;
    return v;
}

// The checksum is not printed as a character: the pair of finder shapes carries it. The sum modulo
// 79 is turned into the pair it demands, and both finders must match.
bool rss14Checksum(const Rss14Symbol *sym) {
    const int c = (sym->parts[0] + sym->parts[1] + sym->parts[2] + sym->parts[3]) % 79;
    int l, r;
    _databar_rss14_finders(c, &l, &r);
    return l == sym->lFinder && r == sym->rFinder;
}

// Pads digits to 13 and appends the check digit; false when the value is too long.
bool finishGtin(const char *digits, char *gtin) {
    const size_t n = std::strlen(digits);
    // This test must come before the padding, because 13 - n is unsigned and would wrap to a huge
    // count for a longer string.
    if (n > 13) return false;
    std::memset(gtin, '0', 13 - n);
    std::memcpy(gtin + (13 - n), digits, n);
    // The check digit is computed over the 13 characters just written, so the padding has to be
    // complete by now. With the terminator, gtin needs 15 bytes.
    gtin[13] = char('0' + _databar_gtin_check_digit(gtin));
    gtin[14] = 0;
    return true;
}

// Value, linkage flag and GTIN of a symbol whose checksum holds.
bool rss14Value(Rss14Symbol *sym) {
    if (!rss14Checksum(sym)) return false;
    char left[QV_DECSTR_BUFFER] = "", product[QV_DECSTR_BUFFER], right[QV_DECSTR_BUFFER] = "";
    char total[QV_DECSTR_BUFFER];
    // The value is (v0 * 1597 + v1) * 4537077 + (v2 * 1597 + v3), where 4537077 is 2841 * 1597.
    // Each half fits an int, but the product can reach 14 digits, so it is done on decimal
    // strings.
    _qv_decstr_append_int(left, sym->values[0] * 1597 + sym->values[1]);
    _qv_decstr_append_int(right, sym->values[2] * 1597 + sym->values[3]);
    _qv_decstr_multiply(left, product, 4537077);
    _qv_decstr_add(product, right, total);
    const char *digits = total;
    sym->linkage = 0;
    // A 14-digit total means the linkage flag added 10^13. Dropping the leading 1 leaves 13 digits
    // with their zeros: 10012345678905 becomes 0012345678905 with linkage 1. Another leading digit
    // cannot come from a valid symbol and is refused.
    if (std::strlen(total) == 14) {
        if (total[0] != '1') return false;
        sym->linkage = 1;
        ++digits;
    }
    return finishGtin(digits, sym->gtin);
}

void report(BarcodeState *s, const char *gtin, int row, int start, int end, int linkage) {
    char text[20];
    // 01 is the GS1 application identifier for a GTIN. With 14 digits and the terminator the text
    // takes 17 of the 20 bytes.
    std::snprintf(text, sizeof text, "01%s", gtin);
    _qv_add_bar_code(s, text, "DATABAR", row, row, start, end, linkage ? 1 : 0);
}

int readRss14(BarcodeState *s, int index, int row, int x, const uint16_t *runs, int runCount) {
    // Counted from index, runs 1-8 are character 1, 9-13 the left finder, 14-21 character 2, 22-29
    // character 4, 30-34 the right finder and 35-42 character 3. Characters 2 and 3 and the right
    // finder are mirrored, so they are read from their high end with step -1. This length test
    // covers all those accesses.
    if (runCount < index + 45) return 0;
    if (!_databar_finder_test(runs + index + 10)) return 0;
    QV_TRACE(s, "databar: rss14: Found possible finder pattern\n");
    Rss14Symbol sym;
    sym.lFinder = _databar_decode_finder(s, runs + index + 9, 1);
    sym.rFinder = _databar_decode_finder(s, runs + index + 34, -1);
    QV_TRACE(s, "lFinder = %d, rFinder = %d\n", sym.lFinder, sym.rFinder);
    if (sym.lFinder < 0 || sym.rFinder < 0) return 0;
    if (charDecodeRss14(s, 1, runs, index + 1, 1, 16, &sym) < 0) return 0;
    if (charDecodeRss14(s, -1, runs, index + 42, 3, 16, &sym) < 0) return 0;
    if (charDecodeRss14(s, -1, runs, index + 21, 2, 15, &sym) < 0) return 0;
    if (charDecodeRss14(s, 1, runs, index + 22, 4, 15, &sym) < 0) return 0;
    QV_TRACE(s, "Character values %d %d %d %d\n", sym.values[0], sym.values[1], sym.values[2], sym.values[3]);
    // Needs all four slots and both finders filled, which the early returns above guarantee.
    if (!rss14Value(&sym)) {
        QV_TRACE(s, "Failed to decode value\n");
        return 0;
    }
    QV_TRACE(s, "Value decoded as %s\n", sym.gtin);
    report(s, sym.gtin, row, x, x + sumRuns(runs, index, 45), sym.linkage);
    return 1;
}

// Two halves may be joined only if they come from the same kind of scan line and are about equally
// wide. The tolerance is a tenth of b's width, rounded down: 23 pixels for a half of 230. Callers
// pass the stored half as a and the new one as b.
bool sameContext(const DatabarStackedHalf &a, const DatabarStackedHalf &b) {
    if (a.lineSlope != b.lineSlope || a.lineHalfStep != b.lineHalfStep || a.lineOrientation != b.lineOrientation)
        return false;
    const int d = a.halfWidth - b.halfWidth;
    return (d < 0 ? -d : d) <= b.halfWidth / 10;
}

// Whether a left and a right half lie as the halves of one symbol do. The
// right half reads as a half only from the other end of its row, so the two
// come from opposite directions of the pass; in the left half's direction the
// right half either follows it (a one-row symbol, on the same line or a line
// near it) or lies under it, on another line across the same stretch (a
// stacked symbol).
// Halves of other places, or of the same line read the same way, are never
// one symbol, yet their checksum (one in 79) would often let them pass.
bool halvesFit(const DatabarStackedHalf &left, const DatabarStackedHalf &right) {
    if (left.lineDirection == right.lineDirection) return false;
    const int tol = (left.halfWidth > right.halfWidth ? left.halfWidth : right.halfWidth) / 8 + 2;
    const int lStart = left.pageStart, lEnd = left.pageStart + left.halfWidth;
    const int rStart = right.pageStart, rEnd = right.pageStart + right.halfWidth;
    auto near = [tol](int a, int b) { return (a > b ? a - b : b - a) <= tol; };
    const int rows = left.lineRow > right.lineRow ? left.lineRow - right.lineRow : right.lineRow - left.lineRow;
    if (rows > 2 * left.halfWidth) return false;
    const bool follows = left.bReversed ? near(rEnd, lStart) : near(rStart, lEnd);
    return follows || (rows > 0 && near(lStart, rStart) && near(lEnd, rEnd));
}

// Runs a joined pair through the same checksum and value steps as a one-row symbol. On failure h
// is left as it was; on success it gains the GTIN and linkage and is marked valid.
bool verifyHalfPair(DatabarStackedHalf *h) {
    Rss14Symbol sym;
    for (int k = 0; k < 4; ++k) {
        sym.values[k] = h->charValues[k];
        sym.parts[k] = h->checksumParts[k];
    }
    sym.lFinder = h->lFinder;
    sym.rFinder = h->rFinder;
    if (!rss14Value(&sym)) return false;
    h->linkage = sym.linkage;
    std::memcpy(h->gtinText, sym.gtin, sizeof h->gtinText);
    h->bValid = 1;
    return true;
}

int stackedAddHalf(BarcodeState *s, DatabarStackedHalf *half, bool left) {
    if (half->lFinder < 0 && half->rFinder < 0) return 0;
    QV_TRACE(s, "rss14 stacked character half: lFinder %d, rFinder %d, chars %d %d %d %d\n", half->lFinder,
             half->rFinder, half->charValues[0], half->charValues[1], half->charValues[2], half->charValues[3]);
    const int n = s->nDatabarHalves;
    DatabarStackedHalf *list = s->pDatabarHalves;
    const int c0 = left ? 0 : 2;
    DatabarStackedHalf *known = nullptr;
    for (int i = 0; list && i < n; ++i) {
        DatabarStackedHalf &h = list[i];
        const bool sameSide = left ? h.lFinder == half->lFinder : h.rFinder == half->rFinder;
        if (!sameSide || h.charValues[c0] != half->charValues[c0] || h.charValues[c0 + 1] != half->charValues[c0 + 1] ||
            !sameContext(h, *half))
            continue;
        if (h.bValid) {
            QV_TRACE(s, "Character half part of known barcode\n");
            *half = h;
            return 1;
        }
        if ((left ? h.rFinder : h.lFinder) < 0) {
            QV_TRACE(s, "Character half already in look up table\n");
            // Seen again: now it may pair with halves seen once.
            if (++h.seen < 2) return 0;
            known = &h;
            break;
        }
    }
    // A half seen once pairs only with one seen more often: a character read
    // wrong on one line pairs by chance (the checksum is one in 79), the
    // same wrong reading on two lines far more rarely.
    const int otherSeen = known ? 1 : 2;
    for (int i = 0; list && i < n; ++i) {
        DatabarStackedHalf &h = list[i];
        if (h.bValid || &h == known || h.seen < otherSeen || !sameContext(h, *half)) continue;
        if (left ? !halvesFit(*half, h) : !halvesFit(h, *half)) continue;
        DatabarStackedHalf joined = h;
        if (left && h.lFinder < 0 && h.rFinder >= 0) {
            joined.charValues[0] = half->charValues[0];
            joined.charValues[1] = half->charValues[1];
            joined.checksumParts[0] = half->checksumParts[0];
            joined.checksumParts[1] = half->checksumParts[1];
            joined.lFinder = half->lFinder;
        } else if (!left && h.rFinder < 0 && h.lFinder >= 0) {
            joined.charValues[2] = half->charValues[2];
            joined.charValues[3] = half->charValues[3];
            joined.checksumParts[2] = half->checksumParts[2];
            joined.checksumParts[3] = half->checksumParts[3];
            joined.rFinder = half->rFinder;
        } else {
            continue;
        }
        QV_TRACE(s, "Testing complete barcode: lFinder %d, rFinder %d, chars %d %d %d %d\n", joined.lFinder,
                 joined.rFinder, joined.charValues[0], joined.charValues[1], joined.charValues[2],
                 joined.charValues[3]);
        if (!verifyHalfPair(&joined)) continue;
        QV_TRACE(s, "Found valid barcode with value %s\n", joined.gtinText);
        h = joined;
        *half = joined;
        return 1;
    }
    if (known || _qv_reserve_results(s, n) != 0 || !s->pDatabarHalves) return 0;
    s->pDatabarHalves[n] = *half;
    s->pDatabarHalves[n].seen = 1;
    s->nDatabarHalves = n + 1;
    return 0;
}

// A row of an Expanded Stacked symbol with one pair to it has the shape of a
// half, and at small module sizes its characters and finder may read as a
// half's; but its characters are 17 modules wide where a half's are 16 and
// 15, beside a finder of 15. Halves whose two characters are nearer twice
// 17 / 15 of the finder are not taken. c1, c2, f: the first runs of the two
// characters and of the finder.
bool halfProportions(const uint16_t *runs, int c1, int c2, int f) {
    const int chars = sumRuns(runs, c1, 8) + sumRuns(runs, c2, 8), finder = sumRuns(runs, f, 5);
    return 30 * chars <= 65 * finder;
}

int readRss14Stacked(BarcodeState *s, int index, int row, int x, const uint16_t *runs, int runCount) {
    if (runCount < index + 23) return 0;
    DatabarStackedHalf half;
    for (int k = 0; k < 4; ++k) {
        half.charValues[k] = -1;
        half.checksumParts[k] = 0;
    }
    half.lFinder = half.rFinder = -1;
    half.linkage = 0;
    half.gtinText[0] = 0;
    half.seen = 1;
    half.bValid = 0;
    half.lineSlope = s->skewSlope;
    half.lineHalfStep = s->bHalfStep;
    half.lineOrientation = s->passOrientation;
    half.lineDirection = s->passDirection;
    half.halfWidth = sumRuns(runs, index, 23);
    half.lineRow = row;
    half.bReversed = s->bReversedRuns ? 1 : 0;
    // Runs read backward are summed from the line's far end.
    half.pageStart = s->bReversedRuns ? s->bReversedRuns - x - half.halfWidth : x;
    Rss14Symbol sym;
    bool found = false;
    if (_databar_finder_test(runs + index + 10)) {
        QV_TRACE(s, "rss14 stacked: Found possible left finder pattern\n");
        const int c1 = charDecodeRss14(s, 1, runs, index + 1, 1, 16, &sym);
        const int c2 = c1 < 0 ? -1 : charDecodeRss14(s, -1, runs, index + 21, 2, 15, &sym);
        half.lFinder = _databar_decode_finder(s, runs + index + 9, 1);
        QV_TRACE(s, "lFinder %d, chars %d %d\n", half.lFinder, c1, c2);
        if (c1 >= 0 && c2 >= 0 && half.lFinder >= 0 && halfProportions(runs, index + 1, index + 14, index + 9) &&
            !_databar_expanded_pair_at(runs, index, runCount)) {
            half.charValues[0] = c1;
            half.charValues[1] = c2;
            half.checksumParts[0] = sym.parts[0];
            half.checksumParts[1] = sym.parts[1];
            found = stackedAddHalf(s, &half, true) == 1;
        }
    }
    if (!found) {
        if (!_databar_finder_test(runs + index + 11)) return 0;
        QV_TRACE(s, "rss14 stacked: Found possible right finder pattern\n");
        half.lFinder = -1;
        half.charValues[0] = half.charValues[1] = -1;
        const int c3 = charDecodeRss14(s, 1, runs, index + 2, 3, 16, &sym);
        const int c4 = c3 < 0 ? -1 : charDecodeRss14(s, -1, runs, index + 22, 4, 15, &sym);
        half.rFinder = _databar_decode_finder(s, runs + index + 10, 1);
        QV_TRACE(s, "rFinder %d, chars %d %d\n", half.rFinder, c3, c4);
        if (c3 < 0 || c4 < 0 || half.rFinder < 0 || !halfProportions(runs, index + 2, index + 15, index + 10) ||
            _databar_expanded_pair_at(runs, index + 1, runCount))
            return 0;
        half.charValues[2] = c3;
        half.charValues[3] = c4;
        half.checksumParts[2] = sym.parts[2];
        half.checksumParts[3] = sym.parts[3];
        if (stackedAddHalf(s, &half, false) != 1) return 0;
    }
    report(s, half.gtinText, row, x, x + sumRuns(runs, index, 23), half.linkage);
    return 1;
}

// ---- Limited ----

bool limitedStructure(const uint16_t *runs, int index, int runCount) {
    if (runCount - index < 45) return false;
    // After the first run come three groups of 14 runs: left data (26 modules), check character
    // (18) and right data (26). The middle one must fit both neighbours, each taken as 24.5 to
    // 27.5 modules wide: a left group of 260 pixels allows 170 to 191, where 180 is ideal.
    const double l = sumRuns(runs, index + 1, 14), k = sumRuns(runs, index + 15, 14), r = sumRuns(runs, index + 29, 14);
    const int kk = int(k);
    return int(18 * l / 27.5) <= kk && kk <= int(18 * l / 24.5) && int(18 * r / 27.5) <= kk &&
           kk <= int(18 * r / 24.5);
}

int limitedCheckKey(const int *w) {
    int key = 0;
    // Each odd and even pair becomes one base-9 digit, so the key is unique only for widths 1 to
    // 3. That is why limitedCheckChar drops wider ones first: widths 4,1 would give digit 3, the
    // same as 1,2.
    for (int k = 6; k >= 0; --k) key = key * 9 + (w[2 * k] - 1) + 3 * (w[2 * k + 1] - 1);
    return key;
}

// Check value 0..88 of the 18-module check character, or -1.
int limitedCheckChar(const uint16_t *runs, int start) {
    int raw[14], pairs[12], w[14];
    if (!pairSums(runs, start, 1, 14, 18, pairs, raw)) return -1;
    // Either set may hold the narrow element: try both solutions.
    for (int narrowOdd = 0; narrowOdd < 2; ++narrowOdd) {
        if (!_databar_elements(w, pairs, 14, 18, narrowOdd)) continue;
        bool inRange = true;
        for (int j = 0; j < 14; ++j) inRange = inRange && w[j] <= 3;
        if (!inRange) continue;
        const int key = limitedCheckKey(w);
        for (int v = 0; v < 89; ++v) {
            int pattern[14];
            for (int j = 0; j < 14; ++j) pattern[j] = kDatabarLimitedCheck[v][j];
            if (limitedCheckKey(pattern) == key) return v;
        }
    }
    return -1;
}

// Data character from runs[start] forward; weights start at firstWeight.
int limitedDataChar(const uint16_t *runs, int start, int firstWeight, int *part) {
    int raw[14], pairs[12], w[14];
    if (!pairSums(runs, start, 1, 14, 26, pairs, raw)) return -1;
    if (!_databar_elements(w, pairs, 14, 26, 0)) return -1;
    // The part is set before the value is ranked and stays unset when the widths cannot be solved,
    // so callers test the result before using it.
    int sum = 0, weight = firstWeight;
    for (int j = 0; j < 14; ++j) {
        sum += weight * w[j];
        weight = weight * 3 % 89;
    }
    *part = sum;
    return subsetValue(kDatabarLimited, 7, w, 14, true, 0);
}

int readLimited(BarcodeState *s, int row, int x, const uint16_t *runs, int index, int runCount) {
    if (runCount < index + 45 || !limitedStructure(runs, index, runCount)) return 0;
    QV_TRACE(s, "databar: rss limited: Found possible finder pattern\n");
    const int check = limitedCheckChar(runs, index + 15);
    if (check < 0) return 0;
    int leftPart, rightPart;
    const int left = limitedDataChar(runs, index + 1, 1, &leftPart);
    if (left < 0) return 0;
    // 20 is 3^14 modulo 89, so the right character's weights carry on where the left one's 14
    // stopped.
    const int right = limitedDataChar(runs, index + 29, 20, &rightPart);
    if (right < 0) return 0;
    if ((leftPart + rightPart) % 89 != check) return 0;
    char a[QV_DECSTR_BUFFER] = "", product[QV_DECSTR_BUFFER], b[QV_DECSTR_BUFFER] = "", total[QV_DECSTR_BUFFER];
    _qv_decstr_append_int(a, left);
    _qv_decstr_append_int(b, right);
    _qv_decstr_multiply(a, product, 2013571);
    _qv_decstr_add(product, b, total);
    int linkage = 0;
    const char *kLinked = "2015133531096";
    // Linked symbols carry this constant on top of their value. It is taken off by adding its
    // negative: 2015133531100 leaves 4, which is padded to 13 digits and gets check digit 8.
    if (_qv_decstr_compare(total, kLinked) >= 0) {
        char negative[20] = "-";
        std::strcat(negative, kLinked);
        char reduced[QV_DECSTR_BUFFER];
        _qv_decstr_add(total, negative, reduced);
        std::memcpy(total, reduced, sizeof total);
        linkage = 1;
    }
    // A difference of zero may come out as "0": it pads the same.
    char gtin[16];
    if (!finishGtin(total, gtin)) return 0;
    report(s, gtin, row, x, x + sumRuns(runs, index, 45), linkage);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- shared

int _databar_widths_to_value(int elementCount, const int *widths, int maxWidth, int noNarrow) {
    // Ranks the widths among all allowed sets with the same sum, by counting the sets that come
    // earlier because an element is narrower. For two elements of sum 5 and maxWidth 3, with
    // noNarrow set, 2,3 ranks 0 and 3,2 ranks 1, as 1,4 is too wide to count. The widths
    // themselves are not validated; subsetValue checks the range of the result.
    int n = 0;
    for (int i = 0; i < elementCount; ++i) n += widths[i];
    int val = 0;
    int narrowMask = 0;
    for (int bar = 0; bar < elementCount - 1; ++bar) {
        int elmWidth;
        // The element's bit in narrowMask is set only while its trial width is 1, so a zero mask
        // means that no element so far is one module wide.
        for (elmWidth = 1, narrowMask |= (1 << bar); elmWidth < widths[bar]; elmWidth++, narrowMask &= ~(1 << bar)) {
            int subVal = combins(n - elmWidth - 1, elementCount - bar - 2);
            // Takes off the sets in which every remaining element is at least 2 wide, since they
            // would have no narrow element at all. The last condition checks that enough modules
            // are left for such sets to exist.
            if (!noNarrow && !narrowMask && (n - elmWidth - (elementCount - bar - 1) >= elementCount - bar - 1))
                subVal -= combins(n - elmWidth - (elementCount - bar), elementCount - bar - 2);
            if (elementCount - bar - 1 > 1) {
                int lessVal = 0;
                // Takes off the sets with an element above maxWidth: counted for one oversized
                // element of each width, then multiplied by the number of elements that could be
                // the oversized one.
                for (int mxw = n - elmWidth - (elementCount - bar - 2); mxw > maxWidth; --mxw)
                    lessVal += combins(n - elmWidth - mxw - 1, elementCount - bar - 3);
                subVal -= lessVal * (elementCount - 1 - bar);
            } else if (n - elmWidth > maxWidth) {
                subVal--;
            }
            val += subVal;
        }
        // The modules left for the remaining elements. The last element is never visited, as the
        // others and the sum fix it.
        n -= elmWidth;
    }
    return val;
}

int _databar_elements(int *widths, const int *pairs, int elementCount, int modules, int narrowOdd) {
    // The pair sums fix the widths up to one amount added to every odd-numbered
    // element and taken from every even-numbered one; the set that must hold a
    // narrow element settles it.
    widths[0] = 0;
    int sum = 0;
    // Solves from a trial first width of 0. For 4 elements, 10 modules and pairs 3 and 4 the trial
    // is 0,3,1,6; with narrowOdd 0 the shift is 3 - 1 = 2, giving 2,1,3,4.
    for (int i = 0; i + 1 < elementCount - 1; ++i) widths[i + 1] = pairs[i] - widths[i];
    for (int i = 0; i < elementCount - 1; ++i) sum += widths[i];
    widths[elementCount - 1] = modules - sum;
    int minOdd = 1 << 20, minEven = 1 << 20;
    for (int i = 0; i < elementCount; ++i) {
        if (i & 1) {
            if (widths[i] < minEven) minEven = widths[i];
        } else if (widths[i] < minOdd) {
            minOdd = widths[i];
        }
    }
    const int c = narrowOdd ? 1 - minOdd : minEven - 1;
    for (int i = 0; i < elementCount; ++i) {
        widths[i] += (i & 1) ? -c : c;
        // A width below 1 means the pair sums fit no character. The array is then only partly
        // shifted and must not be used.
        if (widths[i] < 1) return 0;
    }
    return 1;
}

int _databar_finder_test(const uint16_t *runs) {
    const int pq = runs[0] + runs[1];
    const int total = pq + runs[2] + runs[3];
    if (total <= 0) return 0;
    // The bounds are 9.5/12 and 12.5/14. Widths 8,2,1,1 give 10/12 = 0.83 and pass.
    const double ratio = double(pq) / double(total);
    return ratio >= 0.7916666666666666 && ratio <= 0.8928571428571429;
}

int _databar_decode_finder(BarcodeState *state, const uint16_t *runs, int step) {
    int w[5], total = 0;
    for (int j = 0; j < 5; ++j) {
        w[j] = runs[step * j];
        total += w[j];
    }
    if (total <= 0) return -1;
    QV_TRACE(state, "Decode finder from: %d %d %d %d \n", w[0], w[1], w[2], w[3]);
    int n[4];
    for (int j = 0; j < 4; ++j) n[j] = (15 * (w[j] + w[j + 1]) + total / 2) / total;
    // The five elements make 15 modules and the last must be 1, so the first four add up to 14.
    // Widths 3,8,2,1,1 give sums 11,10,3,2; then b = 10 + 2 - 3 - 1 = 8 and a = 11 - 8 = 3, which
    // is finder value 0.
    if (n[0] + n[2] != 14) return -1;
    const int b = n[1] + n[3] - n[2] - 1;
    const int a = n[0] - b;
    QV_TRACE(state, "Decode finder: Normalized values = %d %d %d %d, dir = %d\n", a, b, n[2] - n[3] + 1, n[3] - 1,
             step);
    static const int kPairs[9][2] = {{3, 8}, {3, 5}, {3, 3}, {3, 1}, {2, 7}, {2, 5}, {2, 3}, {1, 5}, {1, 3}};
    for (int v = 0; v < 9; ++v)
        if (kPairs[v][0] == a && kPairs[v][1] == b) return v;
    return -1;
}

void _databar_rss14_finders(int checksum, int *left, int *right) {
    int c = checksum;
    // Of the 81 finder pairs, numbers 8 and 72 are skipped, which leaves 79 for checksums 0 to 78.
    // The second test works on the already raised number: 71 becomes 72, then 73, giving left 8
    // and right 1.
    if (c >= 8) ++c;
    if (c >= 72) ++c;
    *left = c / 9;
    *right = c % 9;
}

int _databar_gtin_check_digit(const char *digits13) {
    int sum = 0;
    for (int i = 0; i < 13; ++i) sum += (digits13[i] - '0') * ((i & 1) ? 1 : 3);
    // The outer modulus turns 10 into 0 when the weighted sum is already a multiple of 10.
    return (10 - sum % 10) % 10;
}

size_t _qv_databar_half_record_size(void) { return sizeof(DatabarStackedHalf); }
size_t _qv_databar_segment_record_size(void) { return sizeof(DatabarExpandedSegment); }

namespace {

// The forms, tried at a start index whose runs passed the entry's ratio test.
__attribute__((noinline)) int read_forms(BarcodeState *state, int row, int x, uint16_t *runs, int i, int n,
                                         int quiet_size) {
    // Each option bit enables one form, and the first form that reports ends the search at this
    // index.
    const int options = state->pOptions->DatabarOptions;
    if ((options & 2) && readRss14(state, i, row, x, runs, n)) return 1;
    if ((options & 4) && readRss14Stacked(state, i, row, x, runs, n)) return 1;
    if ((options & 8) && readLimited(state, row, x, runs, i, n)) return 1;
    if ((options & 0x10) && _databar_read_expanded(runs, state, row, x, i, n)) return 1;
    if (options & 0x20) {
        if (_databar_read_expanded_stacked(state, row, x, runs, i, n, quiet_size)) return 1;
        // The second try begins one run later, so x moves on by the width of the skipped run to
        // keep positions right.
        if (i + 1 < n && _databar_read_expanded_stacked(state, row, x + runs[i], runs, i + 1, n, quiet_size))
            return 1;
    }
    return 0;
}

}  // namespace

int _qv_read_databar(BarcodeState *state, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int) {
    // 23 runs is the length of a stacked half; longer forms check their own length. A result of 0
    // does not mean nothing happened, as a stacked half may have been stored in the session.
    if (runCount < index + 23) return 0;
    // Widest / narrowest above 20 over 22 runs: once the ratio is passed it
    // stays passed, so most indexes are left after a few runs. The ratio is
    // looked at after every second run, which ends the walk at the same pair.
    const uint16_t *r = runs + index;
    int widest = r[0], narrowest = r[0];
    for (int k = 0; k < 22; k += 2) {
        const int a = r[k], b = r[k + 1];
        const int wide = a > b ? a : b, narrow = a < b ? a : b;
        if (wide > widest) widest = wide;
        if (narrow < narrowest) narrowest = narrow;
        // Also stops at a zero run. With a narrowest run of 3 pixels, a widest of 63 ends the walk
        // and 62 goes on.
        if (narrowest <= 0 || widest >= 21 * narrowest) return 0;
    }
    return read_forms(state, row, x, runs, int(index), int(runCount), quiet_size);
}
