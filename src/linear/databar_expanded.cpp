// GS1 DataBar Expanded and Expanded Stacked, their element strings and the
// 2-D part of a DataBar composite.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/encoders.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/databar.h"
#include "linear/databar_tables.h"

namespace {

// decodeGeneralPurpose tests this before each code and writes at most two characters per code, so
// the text ends at index 99 at the latest, inside the 104 bytes of valueText.
constexpr int kMaxTextPosition = 98;
// Completion attempts of one assembly: each stored segment may be tried at
// every finder position, which is plenty for real symbols and keeps a page of
// look-alike segments from growing the search without end.
constexpr int kMaxCompletionSteps = 20000;

// 1 for finder proportions of four runs from runs[0] with step.
int expandedFinderTest(const uint16_t *runs, int step) {
    // The first two runs must make up between 95/120 and 125/140 of all four. Elements 8, 4, 1, 1
    // give b = 12 and t = 14: 1440 >= 1330 and 1750 >= 1680, so they pass.
    const int b = runs[0] + runs[step];
    const int t = b + runs[2 * step] + runs[3 * step];
    return 120 * b >= 95 * t && 125 * t >= 140 * b;
}

// Finder at five runs from runs[0]: stores its value and width at number.
int decodeExpandedFinder(const uint16_t *runs, DatabarExpandedSegment *seg, int number) {
    if (number < 0 || number >= QV_DATABAR_MAX_SLOTS) return 0;
    const int w1 = runs[0], w2 = runs[1], w3 = runs[2], w4 = runs[3], w5 = runs[4];
    // Both reading directions are measured at once: t spans the first four runs, tr the last four.
    // Each is the 14-module scale for its own direction.
    const int t = w1 + w2 + w3 + w4, tr = w2 + w3 + w4 + w5;
    if (t <= 0 || tr <= 0) return 0;
    // Sums of neighbouring runs are rounded to modules, since a bar and a space together keep
    // their width when ink spreads. Runs 2, 16, 8, 2, 2 give t = 28, n1 = 266 / 28 = 9 and n2 =
    // 350 / 28 = 12, the first pair of the table.
    const int n1 = (14 * (w1 + w2) + t / 2) / t, n2 = (14 * (w2 + w3) + t / 2) / t;
    const int r1 = (14 * (w5 + w4) + tr / 2) / tr, r2 = (14 * (w4 + w3) + tr / 2) / tr;
    static const int kPairs[6][2] = {{9, 12}, {9, 10}, {7, 10}, {5, 10}, {8, 11}, {4, 11}};
    for (int letter = 0; letter < 6; ++letter) {
        if (n1 == kPairs[letter][0] && n2 == kPairs[letter][1]) {
            // The high digit is the letter A to F and the low digit the direction, 1 as read and 2
            // mirrored. Runs 2, 16, 8, 2, 2 store 0xA1, the same runs reversed 0xA2. The stored
            // width covers four elements, not five, and decodeExpandedChar relies on that.
            seg->finderValues[number] = ((0xA + letter) << 4) | 1;
            seg->finderWidths[number] = t;
            return 1;
        }
        if (r1 == kPairs[letter][0] && r2 == kPairs[letter][1]) {
            seg->finderValues[number] = ((0xA + letter) << 4) | 2;
            seg->finderWidths[number] = tr;
            return 1;
        }
    }
    return 0;
}

// Checksum weight row of a finder value and side (0 left, 1 right); -1 without.
int weightRow(int finderValue, int side) {
    // Rows run from 0 to 23: A1 left is 0, A1 right is 1, A2 left is 2 and B1 left is 4.
    const int letter = (finderValue >> 4) - 0xA, orientation = finderValue & 0xF;
    if (letter < 0 || letter > 5 || orientation < 1 || orientation > 2) return -1;
    return 4 * letter + 2 * (orientation - 1) + side;
}

// Weighted sum of a character's eight widths, with successive powers of 3 modulo 211 as weights.
// The sign of step tells the side: left characters are read forwards, right ones backwards. The
// result is not reduced; expandedChecksum does that.
int charWeight(int finderValue, int step, const int *w) {
    const int row = weightRow(finderValue, step > 0 ? 0 : 1);
    if (row < 0) return -1;
    // Row 0 is the character left of A1, the check character itself, which adds nothing to the
    // sum.
    if (row == 0) return 0;
    int weight = 1;
    // Each row continues where the previous one stopped, eight powers further. Row 1 uses 1, 3, 9,
    // 27, 81, 32, 96, 77, and row 2 starts at 77 * 3 % 211 = 20.
    for (int k = 0; k < 8 * (row - 1); ++k) weight = weight * 3 % 211;
    int sum = 0;
    for (int j = 0; j < 8; ++j) {
        sum += weight * w[j];
        weight = weight * 3 % 211;
    }
    return sum;
}

// Character from runs[0] with step, stored at number, weighed with the
// finder at finderNumber.
int decodeExpandedChar(const uint16_t *runs, int step, DatabarExpandedSegment *seg, int number, int finderNumber) {
    if (number < 0 || number >= QV_DATABAR_MAX_SLOTS || finderNumber < 0 || finderNumber >= QV_DATABAR_MAX_SLOTS)
        return 0;
    int raw[8], total = 0;
    for (int j = 0; j < 8; ++j) {
        raw[j] = runs[step * j];
        // Rejecting empty runs also keeps total above zero for the divisions below.
        if (raw[j] <= 0) return 0;
        total += raw[j];
    }
    // A character is 17 modules wide and the finder width covers 14, so the expected ratio is
    // about 1.21; 1.03 to 1.3 is accepted. With f = 28 and total = 34 the test is 434 <= 510 <=
    // 546. A finder slot still at width 0 fails here.
    const double f = seg->finderWidths[finderNumber];
    if (!(15.5 * f <= 15.0 * total && 15.0 * total <= 19.5 * f)) return 0;
    int pairs[6], w[8];
    // Six rounded pair sums on a 17-module scale are what _databar_elements needs to recover the
    // eight single widths.
    for (int j = 0; j < 6; ++j) pairs[j] = (17 * (raw[j] + raw[j + 1]) + total / 2) / total;
    if (!_databar_elements(w, pairs, 8, 17, 1)) return 0;
    int odd[4], even[4], oddSum = 0, evenSum = 0;
    // The module totals of the odd and even elements select the subset, which supplies the width
    // limits, the two counts and the offset of the value. Totals without a subset mean a misread.
    for (int j = 0; j < 4; ++j) {
        odd[j] = w[2 * j];
        even[j] = w[2 * j + 1];
        oddSum += odd[j];
        evenSum += even[j];
    }
    const DatabarSubset *s = nullptr;
    for (const DatabarSubset &c : kDatabarExpanded)
        if (c.oddModules == oddSum && c.evenModules == evenSum) s = &c;
    if (!s) return 0;
    const int vOdd = _databar_widths_to_value(4, odd, s->oddWidest, 0);
    const int vEven = _databar_widths_to_value(4, even, s->evenWidest, 1);
    if (vOdd < 0 || vEven < 0 || vOdd >= s->tOdd || vEven >= s->tEven) return 0;
    // The odd rank counts in steps of tEven, the even rank fills the step, and g moves the result
    // to the subset's own range. With tEven = 4, ranks 2 and 3 give 11 + g. A value above 4095
    // would not fit the 12 bits that getBits takes from each word.
    const int value = vOdd * s->tEven + vEven + s->g;
    if (value > 4095) return 0;
    const int part = charWeight(seg->finderValues[finderNumber], step, w);
    if (part < 0) return 0;
    // Nothing is stored before every test has passed, so a failed read leaves the slot as it was.
    seg->charValues[number] = value;
    seg->checksumParts[number] = part;
    return 1;
}

// The check character holds both length and checksum: 500 means 500 / 211 + 4 = 6 characters and a
// checksum of 500 % 211 = 78. The parts of characters 1 to nChars - 1 must add up to that
// remainder.
bool expandedChecksum(const DatabarExpandedSegment *seg) {
    if (seg->nChars < 2 || seg->nChars > QV_DATABAR_MAX_SLOTS) return false;
    int sum = 0;
    for (int k = 1; k < seg->nChars; ++k) sum += seg->checksumParts[k];
    return sum % 211 == seg->charValues[0] % 211;
}

// Leaves at once without a trace file, so the bit strings are not built on normal scans.
void traceSummary(BarcodeState *s, const DatabarExpandedSegment *seg, const char *head) {
    if (!s->pTraceFile) return;
    QV_TRACE(s, "%s", head);
    for (int k = 0; k < seg->nChars && k < QV_DATABAR_MAX_SLOTS; ++k) {
        char bits[13];
        for (int b = 0; b < 12; ++b) bits[b] = (seg->charValues[k] >> (11 - b)) & 1 ? '1' : '0';
        bits[12] = 0;
        QV_TRACE(s, "data %2d = %6d = %.3x = %s (csum %d)\n", k, seg->charValues[k], unsigned(seg->charValues[k]),
                 bits, seg->checksumParts[k]);
    }
}

void newSegment(DatabarExpandedSegment *seg) {
    for (int k = 0; k < QV_DATABAR_MAX_SLOTS; ++k) {
        seg->finderValues[k] = 0;
        seg->finderWidths[k] = 0;
        seg->charValues[k] = -1;
        seg->checksumParts[k] = 0;
    }
    seg->nFinders = seg->nDataChars = seg->moduleCount = seg->nChars = 0;
    seg->linkage = 0;
    seg->valueText[0] = 0;
    std::memset(seg->expectedFinders, 0, sizeof seg->expectedFinders);
    seg->bReadPastEnd = 0;
    seg->firstRow = seg->lastRow = 0;
    seg->lineSlope = seg->lineHalfStep = seg->lineOrientation = 0;
    seg->seen = 0;
}

// Sets the symbol's counts and finder sequence from its check character.
bool setSymbolShape(DatabarExpandedSegment *seg) {
    if (seg->charValues[0] < 0) return false;
    // A check character of 500 gives 6 characters and 3 finders. An odd count rounds up, because
    // the last finder then has a left character only. The largest value, 4095, gives 23 characters
    // and 12 finders and is refused.
    const int count = seg->charValues[0] / 211 + 4;
    const int finders = (count + 1) / 2;
    if (finders < 2 || finders > 11) return false;
    seg->nChars = count;
    seg->nDataChars = count - 1;
    seg->nFinders = finders;
    // Counts runs: five for each finder, eight for each character, plus two. For 6 characters and
    // 3 finders that is 15 + 48 + 2 = 65.
    seg->moduleCount = 5 * finders + 8 * count + 2;
    // The sequence table starts at two finders, hence the offset. Finder slots with 0 end the
    // search in recursiveTest.
    std::memcpy(seg->expectedFinders, kDatabarFinderSequences[finders - 2], sizeof seg->expectedFinders);
    return true;
}

void report(BarcodeState *s, const DatabarExpandedSegment *seg, int row, int start, int end) {
    _qv_add_bar_code(s, seg->valueText, "DATABAR", row, row, start, end, seg->linkage ? 1 : 0);
}

// Width in pixels of the runs from the first index up to, but not including, the second.
int sumRuns(const uint16_t *runs, int from, int to) {
    int t = 0;
    for (int k = from; k < to; ++k) t += runs[k];
    return t;
}

// ---- Storing and assembling Expanded Stacked segments ----

bool sameLineContext(const DatabarExpandedSegment &a, const DatabarExpandedSegment &b) {
    return a.lineSlope == b.lineSlope && a.lineHalfStep == b.lineHalfStep && a.lineOrientation == b.lineOrientation;
}

// Finders of one symbol have about one width: within a quarter.
bool similarScale(const DatabarExpandedSegment &a, const DatabarExpandedSegment &b) {
    const int fa = a.finderWidths[0], fb = b.finderWidths[0];
    return 4 * fa <= 5 * fb && 4 * fb <= 5 * fa;
}

// Lines a row of a symbol may lie from the row before it. Rows are some 34
// modules high, a finder's four elements 14 modules wide; the line step and
// lines that gave no read near a row's edges widen the gap.
int rowGapLimit(const BarcodeState *s, const DatabarExpandedSegment &g) {
    const int step = s->pOptions->LineJump > 0 ? s->pOptions->LineJump : 1;
    return 6 * g.finderWidths[0] + 2 * step;
}

// A row read two ways on the same lines (one module misread at a fractional
// module size) is taken by the reading seen on more lines; where they tie
// both are tried and the count of valid symbols decides.
bool outvoted(const BarcodeState *s, const DatabarExpandedSegment &g) {
    for (int i = 0; i < s->nDatabarSegments; ++i) {
        const DatabarExpandedSegment &h = s->pDatabarSegments[i];
        if (h.seen <= g.seen || h.nFinders != g.nFinders || h.finderValues[0] != g.finderValues[0] ||
            !sameLineContext(g, h))
            continue;
        if (h.firstRow <= g.lastRow && g.firstRow <= h.lastRow) return true;
    }
    return false;
}

struct Assembly {
    BarcodeState *s;
    int current;  // store index of the segment just read
    int budget;
    int valid;    // different complete symbols found that hold the current segment
    DatabarExpandedSegment symbol;
};

// Completes sym from the stored segments after the one at index last. Every
// segment of a chain lies on lines of its own, past the one before it and in
// one order (rows may run up or down the page), is read on lines of the same
// context and at the scale of the chain's first segment, and holds the
// finders the symbol's sequence expects. Each complete symbol whose checksum
// holds and that holds the current segment is counted, so that two readings
// of one symbol are found out.
void completeSymbol(Assembly &a, DatabarExpandedSegment *sym, int finderPos, int charPos, int last, int order,
                    bool holdsCurrent) {
    BarcodeState *s = a.s;
    if (--a.budget < 0 || a.valid > 1) return;
    bool complete = true;
    for (int k = 0; k < sym->nChars; ++k) complete = complete && sym->charValues[k] >= 0;
    if (complete) {
        traceSummary(s, sym, "databar: expandedRecursiveTest: symbol summary...\n");
        const bool ok = expandedChecksum(sym);
        QV_TRACE(s, ok ? "databar: expandedRecursiveTest: passed checksum test\n"
                       : "databar: expandedRecursiveTest: failed checksum test\n");
        if (!ok || !holdsCurrent) return;
        if (a.valid == 0) {
            a.symbol = *sym;
            a.valid = 1;
        } else if (std::memcmp(a.symbol.charValues, sym->charValues, sizeof sym->charValues) != 0) {
            a.valid = 2;
        }
        return;
    }
    const int expected = finderPos < sym->nFinders && finderPos < 11 ? sym->expectedFinders[finderPos] : 0;
    QV_TRACE(s, "databar: expandedRecursiveTest: looking for finder value %.2x\n", unsigned(expected));
    if (expected == 0) return;
    const DatabarExpandedSegment &prev = s->pDatabarSegments[last];
    const int gapLimit = rowGapLimit(s, prev);
    for (int i = 0; i < s->nDatabarSegments && a.budget >= 0 && a.valid <= 1; ++i) {
        const DatabarExpandedSegment &g = s->pDatabarSegments[i];
        if (g.nFinders < 1 || g.finderValues[0] != expected) continue;
        if (finderPos + g.nFinders > sym->nFinders || charPos + g.nChars > sym->nChars) continue;
        bool finders = true;
        for (int j = 1; j < g.nFinders; ++j)
            finders = finders && g.finderValues[j] == sym->expectedFinders[finderPos + j];
        if (!finders || !sameLineContext(g, prev) || !similarScale(g, prev) || outvoted(s, g)) continue;
        int dir;
        if (g.firstRow > prev.lastRow && g.firstRow - prev.lastRow <= gapLimit)
            dir = 1;
        else if (g.lastRow < prev.firstRow && prev.firstRow - g.lastRow <= gapLimit)
            dir = -1;
        else
            continue;
        if (order != 0 && dir != order) continue;
        DatabarExpandedSegment trial = *sym;
        for (int j = 0; j < g.nFinders; ++j) trial.finderValues[finderPos + j] = g.finderValues[j];
        for (int j = 0; j < g.nChars; ++j) {
            trial.charValues[charPos + j] = g.charValues[j];
            trial.checksumParts[charPos + j] = g.checksumParts[j];
        }
        completeSymbol(a, &trial, finderPos + g.nFinders, charPos + g.nChars, i, dir, holdsCurrent || i == a.current);
    }
}

// Finder widths are left out of the comparison, as they vary between scan lines across the same
// printed row. Such repeats are stored once and do not multiply the search.
bool sameSegment(const DatabarExpandedSegment &a, const DatabarExpandedSegment &b) {
    if (a.nChars != b.nChars || a.nFinders != b.nFinders) return false;
    for (int k = 0; k < a.nChars; ++k)
        if (a.charValues[k] != b.charValues[k]) return false;
    for (int k = 0; k < a.nFinders; ++k)
        if (a.finderValues[k] != b.finderValues[k]) return false;
    return true;
}

// Stores the segment read on line row (or widens the lines of the same
// segment seen before near it) and assembles a symbol that holds it: 1 when
// exactly one symbol does, which is then copied into seg.
int expandedLookup(DatabarExpandedSegment *seg, BarcodeState *s, int row) {
    seg->firstRow = seg->lastRow = row;
    seg->lineSlope = s->skewSlope;
    seg->lineHalfStep = s->bHalfStep;
    seg->lineOrientation = s->passOrientation;
    int current = -1;
    for (int i = 0; i < s->nDatabarSegments && current < 0; ++i) {
        DatabarExpandedSegment &g = s->pDatabarSegments[i];
        if (!sameSegment(g, *seg) || !sameLineContext(g, *seg)) continue;
        // The same characters far off are another copy of the symbol.
        const int gap = rowGapLimit(s, g);
        if (row < g.firstRow - gap || row > g.lastRow + gap) continue;
        if (row < g.firstRow) g.firstRow = row;
        if (row > g.lastRow) g.lastRow = row;
        ++g.seen;
        current = i;
    }
    if (current < 0) {
        const int n = s->nDatabarSegments;
        if (_qv_reserve_results(s, n) != 0 || !s->pDatabarSegments) return 0;
        s->pDatabarSegments[n] = *seg;
        s->pDatabarSegments[n].seen = 1;
        s->nDatabarSegments = n + 1;
        current = n;
    }
    Assembly a{s, current, kMaxCompletionSteps, 0, {}};
    for (int i = 0; i < s->nDatabarSegments && a.budget >= 0 && a.valid <= 1; ++i) {
        const DatabarExpandedSegment &g = s->pDatabarSegments[i];
        if (g.nFinders < 1 || g.finderValues[0] != 0xA1) continue;
        DatabarExpandedSegment sym = g;
        const int count = sym.charValues[0] / 211 + 4;
        if (count > 29) {
            QV_TRACE(s, "databar: expandedLookup: symbol character count out of range\n");
            continue;
        }
        // A symbol has 11 finders at most.
        if (!setSymbolShape(&sym)) continue;
        if (g.nFinders > sym.nFinders || g.nChars > sym.nChars) continue;
        bool finders = true;
        for (int j = 1; j < g.nFinders; ++j) finders = finders && g.finderValues[j] == sym.expectedFinders[j];
        if (!finders || outvoted(s, g)) continue;
        for (int k = g.nChars; k < QV_DATABAR_MAX_SLOTS; ++k) sym.charValues[k] = -1;
        completeSymbol(a, &sym, g.nFinders, g.nChars, i, 0, i == current);
    }
    if (a.budget < 0 || a.valid != 1) return 0;
    *seg = a.symbol;
    return 1;
}

// ---- Element strings ----

unsigned getBits(int count, int start, DatabarExpandedSegment *seg) {
    // Bits are numbered from the top bit of the first data word, charValues[1], 12 to a word. Bit
    // 14 is in word 1 at offset 2, so it is charValues[2] >> 9.
    unsigned v = 0;
    for (int i = start; i < start + count; ++i) {
        const int word = i / 12;
        int bit = 0;
        if (word < seg->nDataChars && word + 1 < QV_DATABAR_MAX_SLOTS) {
            bit = (seg->charValues[word + 1] >> (11 - i % 12)) & 1;
        } else if (word > seg->nDataChars) {
            // The word just after the data reads as zeros without setting the flag, so a code
            // lookup near the end may run a few bits over. With 3 data words, bits 36 to 47 are
            // plain zeros and bit 48 sets the flag.
            seg->bReadPastEnd = 1;
        }
        v = (v << 1) | unsigned(bit);
    }
    return v;
}

// The weight depends on the absolute text position: even positions count 3, odd ones 1. This fits
// a number that follows the two characters "01". The outer % 10 turns 10 into 0: a sum of 57 gives
// 3, a sum of 60 gives 0.
int checkDigit(int count, int position, const DatabarExpandedSegment *seg) {
    int sum = 0;
    for (int k = 0; k < count; ++k) {
        const int p = position + k;
        sum += (seg->valueText[p] - '0') * (p % 2 == 0 ? 3 : 1);
    }
    return (10 - sum % 10) % 10;
}

// Cuts the text at the end of the buffer and keeps it terminated.
void append(DatabarExpandedSegment *seg, const char *text) {
    const size_t used = std::strlen(seg->valueText);
    std::snprintf(seg->valueText + used, sizeof seg->valueText - used, "%s", text);
}

// The twelve GTIN digits of four 10-bit groups and the check digit. False on a
// group above 999, which no printer writes.
bool decodeGtin(int start, DatabarExpandedSegment *seg, int position) {
    seg->valueText[position] = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        char group[8];
        const unsigned v = getBits(10, start + 10 * k, seg);
        ok = ok && v <= 999;
        std::snprintf(group, sizeof group, "%.3u", v % 1000);
        append(seg, group);
    }
    seg->valueText[15] = char('0' + checkDigit(13, 2, seg));
    seg->valueText[16] = 0;
    return ok;
}

// False on a weight above six digits or a date past the last one (38400 means
// no date).
bool decodeWeightDate(DatabarExpandedSegment *seg, int weightAi, int dateAi) {
    std::snprintf(seg->valueText, sizeof seg->valueText, "019");
    bool ok = decodeGtin(8, seg, 3);
    char digits[16], text[40];
    const unsigned weight = getBits(20, 48, seg);
    ok = ok && weight <= 999999;
    std::snprintf(digits, sizeof digits, "%.6u", weight % 1000000);
    std::snprintf(text, sizeof text, "%.3d%c0%s", weightAi, digits[0], digits + 1);
    append(seg, text);
    const unsigned v = getBits(16, 68, seg);
    ok = ok && v <= 38400;
    if (v < 38400) {
        std::snprintf(text, sizeof text, "%.2d%.2u%.2u%.2u", dateAi, v / 384, (v % 384) / 32 + 1, v % 32);
        append(seg, text);
    }
    return ok;
}

// True when the bits [bit, total) are the start of the pad pattern 00100.
bool padTail(int bit, int total, DatabarExpandedSegment *seg) {
    const int n = total - bit;
    return n < 5 && getBits(n, bit, seg) == (4u >> (5 - n));
}

// The general-purpose field from start bit at text position. 0 on a code that
// no state holds, on bits left over that are not the pad pattern, or on an
// overlong text: a symbol read wrong rarely leaves its last bits as a clean
// pad, so a text is made only of a field that decodes to its last bit.
// skipLatchAfterFnc1: read a numeric latch 000 that follows an FNC1 of the
// alphanumeric or ISO/IEC 646 state as a latch. The FNC1 itself returns to the
// numeric state; some printers write the latch all the same. The rules' own
// reading is tried first; it gives up on an alphanumeric latch straight after
// such an FNC1 unless the pad follows, since the digits of an AI follow an
// FNC1.
// True when the bits [bit, total) are the pad pattern 00100 repeated.
bool padToEnd(int bit, int total, DatabarExpandedSegment *seg) {
    for (int k = 0; bit + k < total; ++k)
        if (getBits(1, bit + k, seg) != unsigned(k % 5 == 2)) return false;
    return true;
}

// leadingFnc1 (may be null) tells whether an FNC1 came before any character.
int decodeGeneralPurpose(int start, int total, DatabarExpandedSegment *seg, int position, bool skipLatchAfterFnc1,
                         bool *leadingFnc1 = nullptr) {
    enum { Numeric, Alpha, Iso } state = Numeric;
    if (leadingFnc1) *leadingFnc1 = false;
    int bit = start, p = position;
    char *t = seg->valueText;
    while (bit < total) {
        if (p >= kMaxTextPosition) return 0;
        const int left = total - bit;
        if (state == Numeric) {
            if (left < 4) {
                // The pad's 0000, cut short.
                if (getBits(left, bit, seg) != 0) return 0;
                break;
            }
            const unsigned g = getBits(4, bit, seg);
            if (g == 0) {
                bit += 4;
                state = Alpha;
            } else if (left < 7) {
                // Fewer bits than a digit pair: the last digit has 4 bits of its own.
                if (g > 10) return 0;
                t[p++] = char('0' + g - 1);
                bit += 4;
            } else {
                const int u = int(getBits(7, bit, seg)) - 8;
                bit += 7;
                if (leadingFnc1 && p == position && u / 11 == 10) *leadingFnc1 = true;
                if (u / 11 < 10) t[p++] = char('0' + u / 11);
                if (u % 11 < 10) t[p++] = char('0' + u % 11);
            }
            continue;
        }
        if (left >= 3 && getBits(3, bit, seg) == 0) {
            bit += 3;
            state = Numeric;
            continue;
        }
        if (left < 5) {
            if (!padTail(bit, total, seg)) return 0;
            break;
        }
        const unsigned v5 = getBits(5, bit, seg);
        if (v5 == 4) {
            bit += 5;
            state = state == Alpha ? Iso : Alpha;
            continue;
        }
        if (v5 == 15) {
            if (leadingFnc1 && p == position) *leadingFnc1 = true;
            bit += 5;
            state = Numeric;
            if (skipLatchAfterFnc1) {
                if (total - bit >= 10 && getBits(3, bit, seg) == 0) bit += 3;
            } else if (total - bit >= 4 && getBits(4, bit, seg) == 0 && !padToEnd(bit + 4, total, seg)) {
                // An alphanumeric latch straight after an FNC1 that is not
                // the pad: an AI's digits follow an FNC1, so this is the
                // printers' latch (the caller's second try).
                return 0;
            }
            continue;
        }
        if (v5 >= 5 && v5 <= 14) {
            bit += 5;
            t[p++] = char('0' + v5 - 5);
            continue;
        }
        if (state == Alpha) {
            if (left < 6) return 0;
            const unsigned v6 = getBits(6, bit, seg);
            if (v6 >= 32 && v6 <= 57)
                t[p++] = char('A' + v6 - 32);
            else if (v6 >= 58 && v6 <= 62)
                t[p++] = "*,-./"[v6 - 58];
            else
                return 0;
            bit += 6;
        } else if (v5 <= 28) {
            // 16..28: the 7-bit codes 64..115.
            if (left < 7) return 0;
            const unsigned v7 = getBits(7, bit, seg);
            t[p++] = v7 < 90 ? char('A' + v7 - 64) : char('a' + v7 - 90);
            bit += 7;
        } else {
            if (left < 8) return 0;
            const unsigned v8 = getBits(8, bit, seg);
            if (v8 < 232 || v8 > 252) return 0;
            t[p++] = "!\"%&'()*+,-./:;<=>?_ "[v8 - 232];
            bit += 8;
        }
    }
    t[p] = 0;
    return 1;
}

// The field read by the rules, else with the latch that some printers write
// after an FNC1. The text before position is kept for the second try.
// total: the bit after the field's last.
int decodeGeneralPurposeField(int start, int total, DatabarExpandedSegment *seg, int position,
                              bool *leadingFnc1 = nullptr) {
    if (decodeGeneralPurpose(start, total, seg, position, false, leadingFnc1)) return 1;
    seg->valueText[position] = 0;
    return decodeGeneralPurpose(start, total, seg, position, true, leadingFnc1);
}

// The variable-length field of the methods that end in a general-purpose
// field: the parity of the symbol character count and whether it is above 14.
bool variableLengthHolds(const DatabarExpandedSegment *seg, int bit) {
    const int w = seg->charValues[1];
    const int parity = (w >> (11 - bit)) & 1, large = (w >> (10 - bit)) & 1;
    return parity == (seg->nChars & 1) && large == (seg->nChars > 14 ? 1 : 0);
}

}  // namespace

int _databar_decode_expanded_data(DatabarExpandedSegment *seg) {
    seg->bReadPastEnd = 0;
    seg->valueText[0] = 0;
    if (seg->nDataChars < 1 || seg->charValues[1] < 0) return 0;
    const int w = seg->charValues[1];
    seg->linkage = (w & 0x800) ? 1 : 0;
    char text[40];
    int ok = 1;
    if (w & 0x400) {
        const unsigned first = getBits(4, 4, seg);
        std::snprintf(seg->valueText, sizeof seg->valueText, "01%u", first % 10);
        ok = first <= 9 && decodeGtin(8, seg, 3) && variableLengthHolds(seg, 2) &&
             decodeGeneralPurposeField(48, 12 * seg->nDataChars, seg, 16);
    } else if ((w & 0x600) == 0) {
        ok = variableLengthHolds(seg, 3) && decodeGeneralPurposeField(5, 12 * seg->nDataChars, seg, 0);
    } else if ((w & 0x780) == 0x200) {
        std::snprintf(seg->valueText, sizeof seg->valueText, "019");
        ok = decodeGtin(5, seg, 3);
        std::snprintf(text, sizeof text, "3103%.6u", getBits(15, 45, seg));
        append(seg, text);
    } else if ((w & 0x780) == 0x280) {
        std::snprintf(seg->valueText, sizeof seg->valueText, "019");
        ok = decodeGtin(5, seg, 3);
        const unsigned v = getBits(15, 45, seg);
        if (v <= 9999)
            std::snprintf(text, sizeof text, "3202%.6u", v);
        else
            std::snprintf(text, sizeof text, "3203%.6u", v - 10000);
        append(seg, text);
    } else if ((w & 0x700) == 0x300 && (w & 0x080)) {
        static const int kAis[8][2] = {{310, 11}, {320, 11}, {310, 13}, {320, 13},
                                       {310, 15}, {320, 15}, {310, 17}, {320, 17}};
        const int k = (w >> 4) & 7;
        ok = decodeWeightDate(seg, kAis[k][0], kAis[k][1]);
    } else if ((w & 0x7C0) == 0x300 || (w & 0x7C0) == 0x340) {
        std::snprintf(seg->valueText, sizeof seg->valueText, "019");
        ok = decodeGtin(8, seg, 3);
        if ((w & 0x7C0) == 0x300) {
            std::snprintf(text, sizeof text, "392%u", getBits(2, 48, seg));
            append(seg, text);
            ok = ok && variableLengthHolds(seg, 6) && decodeGeneralPurposeField(50, 12 * seg->nDataChars, seg, 20);
        } else {
            const unsigned currency = getBits(10, 50, seg);
            std::snprintf(text, sizeof text, "393%u%.3u", getBits(2, 48, seg), currency % 1000);
            append(seg, text);
            ok = ok && currency <= 999 && variableLengthHolds(seg, 6) &&
                 decodeGeneralPurposeField(60, 12 * seg->nDataChars, seg, 23);
        }
    } else {
        return 0;
    }
    return ok && !seg->bReadPastEnd;
}

// Reads a symbol that lies on a single line. From index, the left character is at 1 to 8, the
// finder at 9 to 13 and the right character at 14 to 21; each further pair starts 21 runs later.
// Nothing is reported before every finder, character and the checksum agree.
int _databar_read_expanded(const uint16_t *runs, BarcodeState *s, int row, int x, int index, int runCount) {
    if (runCount < index + 23) return 0;
    // A cheap ratio test on elements 2 to 5 of the finder comes first, because this is tried at
    // many start indexes.
    if (!expandedFinderTest(runs + index + 10, 1)) return 0;
    DatabarExpandedSegment seg;
    newSegment(&seg);
    if (!decodeExpandedFinder(runs + index + 9, &seg, 0) || seg.finderValues[0] != 0xA1) return 0;
    QV_TRACE(s, "databar: expanded: Found valid A1 finder pattern\n");
    if (!decodeExpandedChar(runs + index + 1, 1, &seg, 0, 0)) {
        QV_TRACE(s, "databar: expanded: could not decode left A1 character\n");
        return 0;
    }
    QV_TRACE(s, "databar: expanded: c[0] = %d\n", seg.charValues[0]);
    const int count = seg.charValues[0] / 211 + 4;
    QV_TRACE(s, "databar: expanded: symbol character count = %d\n", count);
    if (count >= 30) QV_TRACE(s, "databar: expanded: symbol character count out of range\n");
    const int finders = (count + 1) / 2;
    if (finders < 2 || finders > 11) {
        QV_TRACE(s, "databar: expanded: finder count out of range\n");
        return 0;
    }
    // The length is known from the check character, so a line too short for the whole symbol is
    // dropped before the other characters are decoded.
    if (runCount < index + 5 * finders + 8 * count) {
        QV_TRACE(s, "databar: expanded: not enough runs available on this scan line\n");
        return 0;
    }
    setSymbolShape(&seg);
    QV_TRACE(s, "databar: expanded: data char count = %d, finder count = %d, module count = %d\n", seg.nDataChars,
             seg.nFinders, seg.moduleCount);
    // The last run read: the right character of the last pair, or the last
    // finder when that pair holds only its left character.
    if (runCount <= index + 21 * finders - ((count & 1) ? 8 : 0)) return 0;
    // Right characters are mirrored, so they are read from their outer end towards the finder.
    if (!decodeExpandedChar(runs + index + 21, -1, &seg, 1, 0)) {
        QV_TRACE(s, "databar: expanded: could not decode right A1 character\n");
        return 0;
    }
    QV_TRACE(s, "databar: expanded: c[1] = %d\n", seg.charValues[1]);
    int endRun = index + 23;
    for (int k = 2; k <= finders; ++k) {
        // For k = 2 the left character is at index + 22 to 29, the finder at 30 to 34 and the
        // right character is read from 42 down to 35.
        const int base = index + 21 * (k - 1);
        QV_TRACE(s, "databar: expanded: decode finder %d\n", k);
        if (!decodeExpandedFinder(runs + base + 9, &seg, k - 1)) {
            QV_TRACE(s, "databar: expanded: could not decode finder %d\n", k);
            return 0;
        }
        QV_TRACE(s, "databar: expanded: finder %d = %.2x\n", k, unsigned(seg.finderValues[k - 1]));
        if (seg.finderValues[k - 1] != seg.expectedFinders[k - 1]) {
            QV_TRACE(s, "databar: expanded: incorrect finder value - expected %.2x\n",
                     unsigned(seg.expectedFinders[k - 1]));
            return 0;
        }
        QV_TRACE(s, "databar: expanded: decode left character\n");
        if (!decodeExpandedChar(runs + base + 1, 1, &seg, 2 * (k - 1), k - 1)) {
            QV_TRACE(s, "databar: expanded: could not decode left character\n");
            return 0;
        }
        QV_TRACE(s, "databar: expanded: left character = %d\n", seg.charValues[2 * (k - 1)]);
        // An odd count has no right character at the last finder. That finder ends at index + 21 *
        // k - 8, and endRun, which is exclusive, takes in two more runs.
        if ((count & 1) && k == finders) {
            endRun = index + 21 * k - 5;
            break;
        }
        QV_TRACE(s, "databar: expanded: decode right character\n");
        if (!decodeExpandedChar(runs + index + 21 * k, -1, &seg, 2 * k - 1, k - 1)) {
            QV_TRACE(s, "databar: expanded: could not decode right character\n");
            return 0;
        }
        QV_TRACE(s, "databar: expanded: right character = %d\n", seg.charValues[2 * k - 1]);
        endRun = index + 21 * k + 2;
    }
    traceSummary(s, &seg, "databar: expanded: symbol summary...\n");
    if (!expandedChecksum(&seg)) {
        QV_TRACE(s, "databar: expanded: failed checksum test\n");
        return 0;
    }
    QV_TRACE(s, "databar: expanded: decode value\n");
    if (!_databar_decode_expanded_data(&seg)) {
        QV_TRACE(s, "databar: expanded: failed to decode value\n");
        return 0;
    }
    QV_TRACE(s, "Value decoded as %s\n", seg.valueText);
    if (endRun > runCount - 1) endRun = runCount - 1;
    report(s, &seg, row, x, x + sumRuns(runs, index, endRun));
    return 1;
}

int _databar_read_expanded_stacked(BarcodeState *s, int row, int x, const uint16_t *runs, int index, int runCount,
                                   int quiet_size) {
    if (runCount < index + 23) return 0;
    DatabarExpandedSegment seg;
    newSegment(&seg);
    int d = index + 9, i = 0, endRun = -1;
    // At most 11 finders to a symbol, so a segment never holds more.
    while (i < 11 && d + 5 <= runCount) {
        if (!decodeExpandedFinder(runs + d, &seg, i)) break;
        QV_TRACE(s, "databar: expanded stacked: decoded finder %d with value %.2x\n", i + 1,
                 unsigned(seg.finderValues[i]));
        QV_TRACE(s, "databar: expanded stacked: decode left character\n");
        if (!decodeExpandedChar(runs + d - 8, 1, &seg, 2 * i, i)) {
            QV_TRACE(s, "databar: expanded stacked: could not decode left character\n");
            return 0;
        }
        QV_TRACE(s, "databar: expanded stacked: left character = %d\n", seg.charValues[2 * i]);
        ++i;
        seg.nFinders = i;
        seg.nChars = 2 * i - 1;
        if (d + 13 >= runCount) {
            endRun = d + 5;
            break;
        }
        QV_TRACE(s, "databar: expanded stacked: decode right character\n");
        if (!decodeExpandedChar(runs + d + 12, -1, &seg, 2 * i - 1, i - 1)) {
            QV_TRACE(s, "databar: expanded stacked: could not decode right character\n");
            return 0;
        }
        QV_TRACE(s, "databar: expanded stacked: right character = %d\n", seg.charValues[2 * i - 1]);
        seg.nChars = 2 * i;
        endRun = d + 13;
        d += 21;
    }
    if (i == 0) return 0;
    if (endRun > runCount - 1) endRun = runCount - 1;
    const int end = x + sumRuns(runs, index, endRun);
    if (s->pOptions->QuietZoneSize != 1) {
        // A segment of one character has no pitch to measure the zone by.
        const int pitchDivisor = seg.nChars > 1 ? seg.nChars - 1 : 1;
        int g = (end - x) / pitchDivisor / 3;
        if (g < quiet_size) g = quiet_size;
        // A row that starts on a space run (the even rows of a symbol with an
        // odd number of pairs to a row) has its guard bar before the start
        // index and after the end run, and the quiet zones one run further out.
        const int shift = (index & 1) ? 0 : 1;
        if (index - shift > 1 && runs[index - 1 - shift] < g) return 0;
        if (endRun + shift < runCount - 2 && runs[endRun + 1 + shift] < g) return 0;
    }
    // Only whole rows are stored: a piece of a one-row symbol looks like a
    // row segment too.
    if (!expandedLookup(&seg, s, row)) return 0;
    QV_TRACE(s, "databar: expanded: decode value\n");
    if (!_databar_decode_expanded_data(&seg)) {
        QV_TRACE(s, "databar: expanded stacked: failed to decode value\n");
        return 0;
    }
    QV_TRACE(s, "databar: expanded stacked: Value decoded as %s\n", seg.valueText);
    report(s, &seg, row, x, end);
    return 1;
}

int _databar_expanded_pair_at(const uint16_t *runs, int index, int runCount) {
    if (index + 22 > runCount || !expandedFinderTest(runs + index + 10, 1)) return 0;
    DatabarExpandedSegment seg;
    newSegment(&seg);
    return decodeExpandedFinder(runs + index + 9, &seg, 0) && decodeExpandedChar(runs + index + 1, 1, &seg, 0, 0) &&
           decodeExpandedChar(runs + index + 21, -1, &seg, 1, 0);
}

char *_databar_decode_composite(BarcodeState *, const char *text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char *bytes = static_cast<char *>(std::malloc(length + 1));
    if (!bytes) return nullptr;
    std::memcpy(bytes, text, length + 1);
    const int n = _qv_utf8_to_bytes(bytes);
    const size_t count = n >= 0 ? size_t(n) : std::strlen(bytes);
    char *out = count > 45 ? nullptr
                           : _databar_decode_composite_bits(reinterpret_cast<const unsigned char *>(bytes), int(8 * count));
    std::free(bytes);
    return out;
}

char *_databar_decode_composite_bits(const unsigned char *bytes, int bitCount) {
    if (!bytes || bitCount <= 0) return nullptr;
    const size_t count = (size_t(bitCount) + 7) / 8;
    DatabarExpandedSegment seg;
    newSegment(&seg);
    const size_t nibbles = 2 * count;
    const size_t words = (nibbles + 2) / 3;
    if (words > 30) return nullptr;
    for (size_t w = 0; w < words; ++w) {
        int v = 0;
        for (size_t k = 0; k < 3; ++k) {
            const size_t nib = 3 * w + k;
            int nibble = 0;
            if (nib < nibbles) {
                const unsigned char b = bytes[nib / 2];
                nibble = nib % 2 ? b & 0xF : b >> 4;
            }
            v = (v << 4) | nibble;
        }
        seg.charValues[w + 1] = v;
    }
    seg.nDataChars = int(words);
    if (words == 0) return nullptr;
    // The part ends with its last bit: the zero bits that fill the last word
    // are not the pad pattern.
    const int total = bitCount;
    if (!(seg.charValues[1] & 0x800)) {
        // Encodation method 0: a general-purpose field.
        if (!decodeGeneralPurposeField(1, total, &seg, 0)) return nullptr;
    } else if (!(seg.charValues[1] & 0x400)) {
        // Method 10: a lot number (AI 10), after a production or expiry date
        // (AI 11 or 17) unless the two bits after the method are 11. An FNC1
        // opening the general-purpose field says no lot number follows.
        int position = 0;
        if (getBits(2, 2, &seg) != 3) {
            const unsigned date = getBits(16, 2, &seg);
            if (date >= 38400) return nullptr;
            std::snprintf(seg.valueText, sizeof seg.valueText, "%s%.2u%.2u%.2u", getBits(1, 18, &seg) ? "17" : "11",
                          date / 384, (date % 384) / 32 + 1, date % 32);
            position = 8;
            char field[88];
            bool fnc1 = false;
            if (!decodeGeneralPurposeField(19, total, &seg, position, &fnc1)) return nullptr;
            if (!fnc1) {
                // The lot number's AI goes between the date and its data.
                if (std::strlen(seg.valueText + position) >= sizeof field) return nullptr;
                std::snprintf(field, sizeof field, "%s", seg.valueText + position);
                std::snprintf(seg.valueText + position, sizeof seg.valueText - size_t(position), "10%.87s", field);
            }
        } else {
            std::snprintf(seg.valueText, sizeof seg.valueText, "10");
            bool fnc1 = false;
            if (!decodeGeneralPurposeField(4, total, &seg, 2, &fnc1) || fnc1 || seg.valueText[2] == 0) return nullptr;
        }
    } else {
        // Method 11 (AI 90 with its compacted prefix) is not read.
        return nullptr;
    }
    if (seg.bReadPastEnd || std::strlen(seg.valueText) >= sizeof seg.valueText - 1) return nullptr;
    const size_t out = std::strlen(seg.valueText);
    char *copy = static_cast<char *>(std::malloc(out + 1));
    if (copy) std::memcpy(copy, seg.valueText, out + 1);
    return copy;
}
