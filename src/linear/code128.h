// Code 128 (ISO/IEC 15417): the character pieces (start shape, the edge and the
// unit methods of reading one character, the character callback with its second
// choice, values to text with the modulo-103 check) and the two readers of the
// line dispatcher: Code 128 / GS1-128 (reader bit QV_BIT_CODE128, ReadCode128)
// and short Code 128 (QV_BIT_SHORT_CODE128, ReadShortCode128).
//
// Symbol values are 0..106: 0..102 data and function values, 103 start A, 104
// start B, 105 start C, 106 the stop. A character spans six runs (bar first,
// 11 modules); the stop has a seventh, its 2-module termination bar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linear/linear.h"

struct BarcodeState;

constexpr int QV_C128_START_A = 103;
constexpr int QV_C128_START_B = 104;
constexpr int QV_C128_START_C = 105;
constexpr int QV_C128_STOP = 106;
constexpr int QV_C128_SHIFT = 98;
constexpr int QV_C128_FNC1 = 102;

// Characters a symbol may hold, start included; a line that reads on past them
// is not a symbol.
constexpr int QV_C128_MAX_VALUES = 510;
// Room of a decoded text: every value of the longest symbol written in the
// debug form ("105," each) with the check and the stop after them.
constexpr int QV_C128_TEXT_SIZE = 4 * QV_C128_MAX_VALUES + 32;

// The Code 128 tail of a reading record.
struct Code128Tail {
    double unit;          // module width in pixels: the start character's six runs / 11
    int bMatched;         // a value list decoded to text
    int bNoAlternative;   // start character's first space wider than its first bar: no second choices kept
    int bRetest;          // the read runs in a retest
    int inkAdjust;        // -1, 0 or +1 pixels added to each bar and taken from each space
    int bOldCheck;        // always the unit method with its width checks (short Code 128)
    int alt_ch;           // second choice of the last character read, -1 when none
    int prevLastRun;      // last run (space) of the previous character, -1 at the start
    int prevValue;        // value of the previous character, -1 at the start
    int bStopNotDecoded;  // a pass saw the stop but no value list decoded
    int bLastChance;      // the last-chance pass runs
};

struct Code128Info : BarInfo {
    Code128Tail c128;
};

// ---- Patterns ----

// Module widths of the six elements of value v (seven for the stop, 0 in the
// seventh place of every other value); v outside 0..106 gives null.
const uint8_t *_code128_widths(int v);

// ---- Characters ----

// 1 when the six runs at index can be a start character. sets[0..2] tell which
// of A, B and C the shape still allows; warning is 1 when the first space is
// wider than the first bar.
int _code128_basic_tests(uint8_t *sets, const uint16_t *runs, unsigned index, BarcodeState *session,
                         unsigned runCount, int *warning);

// The edge method: the value whose edge-to-edge distances fit the six runs at
// pitch p (runs already ink-adjusted), or -1. lowPitch and highPitch receive the
// pitch range within which every edge keeps its module count.
int _code128_edge_decode(BarcodeState *session, Code128Info *info, const int *runs, int pitch, int startSearch,
                         int *lowPitch, int *highPitch);

// The unit method on runs[index..index+6] (runCount of them exist): the value
// whose module widths fit best at unit, or -1; secondChoice receives the best
// value under the ink-spread hypothesis (or the result). With check, a
// character whose width is off by more than a module fails, and one followed by
// a run wider than 8 modules also asks for a resync.
int _code128_unit_decode(Code128Info *info, const int *runs, int index, double unit, int runCount, int startSearch,
                         int row, int check, BarcodeState *session, int *secondChoice);

// The pReadChar callback: the value at run index, or -1; sets c128.alt_ch.
int _code128_read_char(BarcodeState *session, BarInfo *info, int runIndex);

// ---- Text ----

// Decodes count values (the first the start value; bytes read as unsigned) into
// text, a buffer of textSize bytes that never overlaps values: 1 and the text,
// or 0 (a stop among the values, a value above 106, a failed check with
// Code128DebugMode 0). A text longer than the buffer is cut.
int _code128_decode_values(BarcodeState *session, const char *values, int count, char *text, size_t textSize);

// ---- Readers (dispatch entries) ----

// Code 128 / GS1-128: up to four passes as Code128SearchLevel asks. 1 when a
// barcode was reported, else 0.
int _qv_read_code128(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int symbolRuns);

// One pass: 1 when it reported a barcode, else 0 (an "UNREAD" report included).
// startFound is set once the start character was read.
int _code128_read_barcode(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                          int quiet_size, uint8_t *startFound, int symbolRuns, Code128Info *info);

// Short Code 128: two or three set C characters without a start character,
// then a single 2-module bar. 1 when it reported, else 0.
int _qv_read_short_code128(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                           int quiet_size);
