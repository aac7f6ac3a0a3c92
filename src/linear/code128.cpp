// The Code 128 readers: the full symbol (start, data, check, stop, followed
// across rows by the resync engine, first and second choices combined until the
// modulo-103 check holds) in up to four passes, and the short Code 128 variant.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/code128.h"

namespace {

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// A stop at run index i is not the end of a symbol when its termination bar is
// far too wide or more bars follow it without a quiet zone.
bool stop_runs_on(const Code128Info *b, int i) {
    const int64_t last = int64_t(i) + 6;
    if (last < b->runCount && b->pRuns[last] > 3.5 * b->c128.unit) return true;
    if (last + 3 < b->runCount) {
        for (int64_t k = last + 1; k <= last + 3; ++k)
            if (b->pRuns[k] >= b->quietSize) return false;
        return true;
    }
    return false;
}

// Tries the value lists in the order the readers use: the values as read (when
// the last value read was the stop), the second choices (when the last second
// choice was), and, when both were, each position in turn taken from the other
// list. 1 with the text on the first list that decodes.
//
// Every list tried is another 1-in-103 chance for a misread line to pass the
// check, and a line with many doubtful characters has many lists: positions are
// combined only on a line with at most two doubtful characters, where the four
// lists their choices make are all there is to try. A line with more gets the
// values as read and the second choices as a whole, two lists as on any line.
int decode_choices(BarcodeState *s, const char *values, const char *alts, int count, bool valuesEnd, bool altsEnd,
                   char *text, size_t textSize) {
    if (valuesEnd) {
        if (_code128_decode_values(s, values, count, text, textSize)) {
            QV_TRACE(s, "barcode buffer matches straight off\n");
            return 1;
        }
    }
    if (altsEnd) {
        if (_code128_decode_values(s, alts, count, text, textSize)) {
            QV_TRACE(s, "alt_barcode buffer matches straight off\n");
            return 1;
        }
    }
    if (!(valuesEnd && altsEnd)) return 0;
    int doubtful[2], nDoubtful = 0;
    for (int k = 0; k < count; ++k) {
        if (values[k] == alts[k]) continue;
        if (nDoubtful == 2) return 0;
        doubtful[nDoubtful++] = k;
    }
    // One doubtful position: its two lists were both tried above. Two: the
    // lists with one of them from each list.
    if (nDoubtful < 2) return 0;
    char trial[1024];
    for (int d = 0; d < 2; ++d) {
        std::memcpy(trial, values, size_t(count));
        trial[doubtful[d]] = alts[doubtful[d]];
        if (_code128_decode_values(s, trial, count, text, textSize)) {
            QV_TRACE(s, "Match for barcode %s\n", text);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// ---- One pass ----

int _code128_read_barcode(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                          int quiet_size, uint8_t *startFound, int symbolRuns, Code128Info *b) {
    *startFound = 0;
    if (runCount > 0x7fffffffu || index >= runCount) return 0;
    _qv_init_barinfo(s, b);
    b->c128.unit = 0.0;
    b->iRow = b->firstRow = row;
    b->pRuns = runs;
    b->quietSize = quiet_size;
    b->c128.bMatched = 0;
    b->c128.bRetest = 0;
    b->c128.inkAdjust = 0;
    b->c128.bOldCheck = 0;
    b->c128.alt_ch = -1;
    b->countAtResync = 0;
    b->xStart = b->xChar = x;
    b->runIndex = b->resumeRunIndex = int(index);
    b->runCount = int(runCount);
    b->bFirstChar = 1;
    b->bNeedsResync = 0;
    b->symbolRuns = symbolRuns;
    b->pReadChar = _code128_read_char;
    b->runsPerChar = b->runsPerStep = 6;
    b->c128.prevLastRun = b->c128.prevValue = -1;
    b->currentChar = 0;
    b->savedRunCount = 0;
    b->charWidth = b->refCharWidth = 0;
    if (b->resyncChars < 2) b->resyncChars = 2;
    OwnedRunsGuard guard{b};
    if (uint64_t(index) + 4 <= runCount)
        QV_TRACE(s, "Start of code128 check, index is %d, length is %d, runs are %d %d %d %d\n", int(index),
                 int(runCount), runs[index], runs[index + 1], runs[index + 2], runs[index + 3]);
    QV_TRACE(s, "pBarcodeState->runningRetest = %d\n", s->runningRetest);

    uint8_t sets[3];
    int warning = 0;
    if (!_code128_basic_tests(sets, runs, index, s, runCount, &warning)) {
        uint8_t later[3];
        int laterWarning;
        if (!s->runningRetest && symbolRuns % 6 != 1 &&
            _code128_basic_tests(later, runs, index + 2, s, runCount, &laterWarning))
            s->retestFlags |= QV_BIT_CODE128;
        return 0;
    }
    QV_TRACE(s, "results[3] = {%d,%d,%d}\n", sets[0], sets[1], sets[2]);
    if (s->runningRetest) b->c128.bRetest = 1;
    QV_TRACE(s, "Passed basic tests, warning = %d\n", warning);
    b->c128.bNoAlternative = warning;

    int sum = 0;
    for (unsigned k = index; k < index + 6; ++k) sum += runs[k];
    b->avgCharWidth = float(sum);
    b->charWidth = sum;
    b->c128.unit = sum / 11.0;

    int ch = _code128_read_char(s, b, int(index));
    QV_TRACE(s, "Start character %d or %d\n", ch, b->c128.alt_ch);
    if (ch < QV_C128_START_A || ch > QV_C128_START_C) {
        ch = b->c128.alt_ch;
        if (ch < QV_C128_START_A || ch > QV_C128_START_C) return 0;
    } else if (b->c128.alt_ch < QV_C128_START_A || b->c128.alt_ch > QV_C128_START_C) {
        QV_TRACE(s, "(barInfo->c128.alt_ch < START_A) || (barInfo->c128.alt_ch > START_C)\n");
        b->c128.alt_ch = ch;
    }
    if (!sets[ch - QV_C128_START_A]) {
        QV_TRACE(s, "results[ch - START_A] == 0\n");
        return 0;
    }
    b->c128.inkAdjust = 0;
    if (s->pOptions->UseOldCode128Algorithm) {
        const double bar = runs[index], space = runs[index + 1];
        if (1.3 * space > bar)
            b->c128.inkAdjust = 1;
        else if (2.3 * space < bar)
            b->c128.inkAdjust = -1;
    }
    b->resumeRunIndex = int(index);
    b->runIndex = int(index) + 6;
    b->charX[0] = b->xChar;
    QV_TRACE(s, "\n\n\nFound start characters %d and %d\n", ch, b->c128.alt_ch);
    b->chars[0] = char(ch);
    b->altChars[0] = char(b->c128.alt_ch);
    b->bFirstChar = 0;
    b->count = 1;
    *startFound = 1;

    // Where the last stored character began, for a stop misread as 59 or 79.
    int lastStoredRun = -1, lastStoredX = 0;
    int alt = b->c128.alt_ch;
    bool stopFound = false;
    for (;;) {
        for (int k = b->resumeRunIndex; k < b->runIndex && k < b->runCount; ++k) b->xChar += b->pRuns[k];
        b->charWidth = b->refCharWidth;
        b->resumeRunIndex = b->runIndex;
        ch = _code128_read_char(s, b, b->runIndex);
        alt = b->c128.alt_ch;
        if (ch < 0) {
            QV_TRACE(s, "Needs resync = %d, barInfo->count = %d\n", b->bNeedsResync, b->count);
            if (!b->bNeedsResync && b->count <= 5 && s->code128RowRepeats <= 5) break;
            if (!_qv_resync(s, b)) break;
            ch = uc(b->currentChar);
            alt = b->c128.alt_ch;
        }
        b->c128.prevValue = ch;
        b->c128.prevLastRun = b->pRuns[b->runIndex + 5];
        QV_TRACE(s, "ch =  %d, alt_ch = %d\n", ch, alt);
        if (ch == QV_C128_STOP && alt == QV_C128_STOP) {
            stopFound = true;
            break;
        }
        if ((ch == QV_C128_STOP || alt == QV_C128_STOP) && !stop_runs_on(b, b->runIndex)) {
            stopFound = true;
            break;
        }
        if (b->count > QV_C128_MAX_VALUES - 1) break;
        b->chars[b->count] = char(ch);
        // No second choice, or none kept: the value stands for itself.
        b->altChars[b->count] = char(b->c128.bNoAlternative || alt < 0 ? ch : alt);
        b->charX[b->count % b->resyncChars] = b->xChar;
        lastStoredRun = b->runIndex;
        lastStoredX = b->xChar;
        ++b->count;
        b->runIndex += 6;
    }
    if (!stopFound && b->count > 1 && lastStoredRun >= 0 &&
        (uc(b->chars[b->count - 1]) == 59 || uc(b->chars[b->count - 1]) == 79)) {
        // The stop's last three modules are those of 59 and 79: read as one of
        // them it is still the stop, and the reading goes back to it.
        --b->count;
        b->runIndex = b->resumeRunIndex = lastStoredRun;
        b->xChar = lastStoredX;
        ch = alt = QV_C128_STOP;
    }

    if (std::abs(s->lastCode128Row - row) < 2)
        ++s->code128RowRepeats;
    else
        s->code128RowRepeats = 0;
    s->lastCode128Row = row;

    if (b->count <= 1) return 0;
    QV_TRACE(s, "ch =  %d, alt_ch = %d\n", ch, alt);
    b->chars[b->count] = 0;
    b->altChars[b->count] = 0;

    if (ch != QV_C128_STOP && alt != QV_C128_STOP) {
        // The values themselves, as decimals: a value 0 written as a byte would
        // end the text.
        char raw[QV_C128_TEXT_SIZE];
        size_t n = 0;
        for (int k = 0; k < b->count && n + 5 < sizeof raw; ++k)
            n += size_t(std::snprintf(raw + n, sizeof raw - n, k ? ",%d" : "%d", uc(b->chars[k])));
        raw[n] = 0;
        _qv_add_bar_code(s, raw, "UNREAD", b->firstRow, b->iRow, b->xStart, b->xChar, QV_FLAG_UNREAD);
        return 0;
    }
    if (stop_runs_on(b, b->runIndex)) return 0;

    char text[QV_C128_TEXT_SIZE];
    if (!decode_choices(s, b->chars, b->altChars, b->count, ch == QV_C128_STOP, alt == QV_C128_STOP, text,
                        sizeof text)) {
        b->c128.bStopNotDecoded = 1;
        return 0;
    }
    b->c128.bMatched = 1;
    b->runIndex += 7;
    QV_TRACE(s, "Barcode found is <%s>\n", text);
    for (int k = b->resumeRunIndex; k < b->runIndex && k < b->runCount; ++k) {
        if (b->pRuns[k] > b->quietSize) break;
        b->xChar += b->pRuns[k];
    }
    // A run index of another row says nothing about where the symbol ends on
    // the dispatcher's line.
    if (b->pRuns == runs) s->lastRunIndex = b->runIndex - 1;
    if (b->c128.bRetest || b->c128.bLastChance) b->reportFlags = QV_FLAG_RETEST;
    if (text[0] == '\1')
        _qv_add_bar_code(s, text + 1, "GS1-128", b->firstRow, b->iRow, b->xStart, b->xChar, b->reportFlags);
    else
        _qv_add_bar_code(s, text, "CODE128", b->firstRow, b->iRow, b->xStart, b->xChar, b->reportFlags);
    return 1;
}

// ---- Entry: the passes ----

namespace {

// The first comparisons of the start shape test: most start indexes fail them
// (the first bar not wider than the second, or the second or third space
// narrower than the first). One branch for the three: their outcome is all but
// random.
inline bool shape_possible(const uint16_t *runs, unsigned index, unsigned runCount, bool lenient) {
    if (uint64_t(index) + 7 >= runCount) return false;
    const uint16_t *r = runs + index;
    // r[0] > r[2], or equal when lenient: r[0] - r[2] - lenient >= 0 as an int.
    const int bars = int(r[0]) - int(r[2]) - int(!lenient);
    const int spaces = (int(r[3]) - int(r[1])) | (int(r[5]) - int(r[1]));
    return (bars | spaces) >= 0;
}

// The start shape test, its first comparisons inline.
bool start_shape(BarcodeState *s, const uint16_t *runs, unsigned index, unsigned runCount, bool lenient) {
    if (!shape_possible(runs, index, runCount, lenient)) return false;
    uint8_t sets[3];
    int warning;
    return _code128_basic_tests(sets, runs, index, s, runCount, &warning) != 0;
}

// The passes at a start index where a start shape may begin.
__attribute__((noinline)) int read_passes(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index,
                                          unsigned runCount, int quiet_size, int symbolRuns) {
    BarcodeOptions *o = s->pOptions;
    Code128Info info;  // kept across the passes; each pass fills it field by field
    info.c128.bLastChance = 0;
    info.c128.bStopNotDecoded = 0;
    uint8_t startFound = 0;
    int result = _code128_read_barcode(s, row, x, runs, index, runCount, quiet_size, &startFound, symbolRuns, &info);
    if (o->UseOldCode128Algorithm || o->Code128SearchLevel < 2 || result > 0) return result;
    if (o->Code128SearchLevel == 2 &&
        (info.avgCharWidth > 44.0f || s->nFound.load(std::memory_order_relaxed) > s->nFoundBeforePage))
        return result;
    bool anyStart = startFound != 0;
    // The older unit method, twice: the second pass runs with the row counted
    // once more, which lets it resync where the first did not.
    for (int pass = 0; pass < 2 && startFound; ++pass) {
        o->UseOldCode128Algorithm = 1;
        result = _code128_read_barcode(s, row, x, runs, index, runCount, quiet_size, &startFound, symbolRuns, &info);
        o->UseOldCode128Algorithm = 0;
        if (result > 0) return result;
        anyStart = anyStart || startFound;
    }
    if (result == 0 && anyStart && info.c128.bStopNotDecoded) {
        info.c128.bLastChance = 1;
        _code128_read_barcode(s, row, x, runs, index, runCount, quiet_size, &startFound, symbolRuns, &info);
        return 0;
    }
    return result;
}

// Where the start shape fails here and at the start index a retest would look
// at, two runs on, the first pass reads nothing and no later pass runs: the
// passes are not set up.
__attribute__((noinline)) int shape_then_passes(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index,
                                                unsigned runCount, int quiet_size, int symbolRuns) {
    const bool lenient = s->pOptions->Code128Lenient != 0;
    if (!start_shape(s, runs, index, runCount, lenient) &&
        (s->runningRetest || symbolRuns % 6 == 1 || !start_shape(s, runs, index + 2, runCount, lenient)))
        return 0;
    return read_passes(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
}

}  // namespace

int _qv_read_code128(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int symbolRuns) {
    // With a trace file open the passes run, to trace what they test.
    if (!s->pTraceFile && runCount <= 0x7fffffffu) {
        const bool lenient = s->pOptions->Code128Lenient != 0;
        // The start shape fails at both start indexes: refused without a call,
        // the common case at a start index.
        if (!shape_possible(runs, index, runCount, lenient) && !shape_possible(runs, index + 2, runCount, lenient))
            return 0;
        return shape_then_passes(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
    }
    return read_passes(s, row, x, runs, index, runCount, quiet_size, symbolRuns);
}

// ---- Short Code 128 ----

namespace {

// What the short reader asks of the runs around its characters, whatever they
// read: the unit of the first six runs, the space before them (from the
// second start index on), and after two or three characters (12 or 18 runs)
// a single bar of 1.5 to 2.5 units followed, where the line goes on, by
// 6 units of white. False when the reader would refuse the start index
// whatever its characters read.
bool short_code128_frame(const uint16_t *runs, unsigned index, unsigned runCount) {
    int sum = 0;
    for (unsigned k = index; k < index + 6; ++k) sum += runs[k];
    const double u = sum / 11.0;
    if (index >= 2 && runs[index - 1] < int(6.0 * u)) return false;
    for (int characters = 2; characters <= 3; ++characters) {
        const int64_t end = int64_t(index) + 6 * characters;
        if (end >= int64_t(runCount)) break;
        const int bar = runs[end];
        if (bar < int(1.5 * u) || bar > int(2.5 * u)) continue;
        if (end + 2 < int64_t(runCount) && runs[end + 1] < int(6.0 * u)) continue;
        return true;
    }
    return false;
}

}  // namespace

int _qv_read_short_code128(BarcodeState *s, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                           int quiet_size) {
    QV_TRACE(s, "Start of short code128 check, index is %d, length is %d\n", int(index), int(runCount));
    if (runCount > 0x7fffffffu || uint64_t(index) + 7 >= runCount) return 0;
    // Without a trace file to write the reads into, a start index whose runs
    // around the two or three characters cannot hold the symbol is refused
    // before they are read.
    if (!s->pTraceFile && !short_code128_frame(runs, index, runCount)) return 0;
    Code128Info info;  // without the resync engine
    Code128Info *b = &info;
    b->c128.unit = 0.0;
    b->iRow = b->firstRow = row;
    b->runCount = int(runCount);
    b->xStart = b->xChar = x;
    b->quietSize = quiet_size;
    b->pRuns = runs;
    b->runIndex = int(index);
    b->count = 0;
    b->c128.bOldCheck = 1;
    b->bFirstChar = 0;
    b->c128.inkAdjust = 0;
    b->c128.prevLastRun = b->c128.prevValue = -1;
    b->c128.bMatched = b->c128.bNoAlternative = b->c128.bRetest = 0;
    b->c128.bStopNotDecoded = b->c128.bLastChance = 0;
    b->bOwnsRuns = 0;

    int sum = 0;
    for (unsigned k = index; k < index + 6; ++k) sum += runs[k];
    b->avgCharWidth = float(sum);
    b->charWidth = b->refCharWidth = sum;
    b->c128.unit = sum / 11.0;
    b->c128.alt_ch = QV_C128_START_C;
    b->chars[0] = b->altChars[0] = char(QV_C128_START_C);
    b->count = 1;

    int i = int(index);
    int alt = -1;
    for (;; i += 6) {
        const int ch = _code128_read_char(s, b, i);
        alt = b->c128.alt_ch;
        if (ch == QV_C128_STOP) break;
        QV_TRACE(s, "ch =  %d, alt_ch = %d\n", ch, alt);
        if (b->count > QV_C128_MAX_VALUES - 1 || ch < 0) break;
        b->chars[b->count] = char(ch);
        b->altChars[b->count] = char(alt < 0 ? ch : alt);
        ++b->count;
    }
    // Two or three characters; the run after them is the single bar.
    if (b->count != 3 && b->count != 4) return 0;
    const int end = int(index) + 6 * (b->count - 1);
    if (end >= b->runCount) return 0;
    const double u = b->c128.unit;
    const int bar = runs[end];
    if (bar < int(1.5 * u) || bar > int(2.5 * u)) return 0;
    if (end + 2 < b->runCount && runs[end + 1] < int(6.0 * u)) return 0;
    if (index >= 2 && runs[index - 1] < int(6.0 * u)) return 0;
    // The start value does not enter the checksum.
    b->chars[0] = b->altChars[0] = 0;
    if (b->chars[1] == 0 && b->chars[2] == 0) return 0;

    char text[QV_C128_TEXT_SIZE];
    if (!decode_choices(s, b->chars, b->altChars, b->count, true, alt == QV_C128_STOP, text, sizeof text)) return 0;
    QV_TRACE(s, "Barcode found is <%s>\n", text);
    b->xChar = x;
    for (int k = int(index); k < end; ++k) b->xChar += runs[k];
    _qv_add_row_bar_code(s, text, "SHORTCODE128", row, b->xStart, b->xChar);
    return 1;
}
