// The Code 2 of 5 family, all reported as "CODE25".
//
// Interleaved 2 of 5 (ISO/IEC 16390; reader bit QV_BIT_CODE25_INTERLEAVED,
// option ReadCode25): a start of four narrow elements, digit pairs of ten runs
// (the first digit in the five bars, the second in the five spaces, two of
// five elements wide) and a stop of wide bar, narrow space, narrow bar. It
// reads on a BarInfo with 10 runs per character and per step and follows a
// tilted symbol across rows with the resync engine.
//
// The bar-only forms (option ReadCode25ni), chosen by the dispatcher from the
// symbol's run count and read on one row without resync:
//   Industrial  (bit 4)    start wide, wide, narrow bar; 5 bars a digit, narrow spaces
//   IATA        (bit 2)    start four narrow; 5 bars a digit; stop wide, narrow, narrow
//   Matrix      (bit 8)    start wide bar and five narrow; 6 runs a digit, the first five carry it
//   four-narrow (bit 0x10) start four narrow; digits as Matrix; stop wide bar, two narrow
//
// Digit weights of the five elements: 1, 2, 4, 7 and 0 for the parity element;
// 4 + 7 means 0. Every form applies the same modulo-10 check with
// Code25Checksum.
#pragma once

#include <cstdint>

#include "linear/linear.h"

struct BarcodeState;

// Pair values are 0..99 (bar digit x 10 + space digit); the character callback
// gives this for the stop pattern once a stop is allowed.
constexpr int QV_CODE25_STOP = 100;
// Pairs a read may hold: two digits each and a terminating 0 fit in chars.
constexpr int QV_CODE25_MAX_PAIRS = 511;
// Digits a bar-only read may hold: its text buffer and a terminating 0.
constexpr int QV_CODE25_TEXT_SIZE = 512;

// The reading record of Interleaved 2 of 5: the shared state and this tail.
struct Code25Info : BarInfo {
    int spaceSum;        // spaces of the runs the start test measured
    int spaceModules;    // the modules they stand for (7 a pair + 2)
    int spaceWideLimit;  // narrow/wide limit for spaces: 1.5 modules
    int unused1;
    int barSum;
    int barModules;
    int barWideLimit;
    int unused2;
    int minPairs;         // pairs the start test measured: the least a read holds
    int widthTolerance;   // allowed difference of a pair's width from the last one's
    int bStopAllowed;     // the callback may give QV_CODE25_STOP
    int startRunIndex;    // the start index the dispatcher gave
};

// ---- Interleaved 2 of 5 ----

// Dispatch entry (extra arguments: mode 1 and symbolRuns). 1 when a barcode
// was reported, else 0.
int _qv_read_code25(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int mode, int symbolRuns);
int _code25_read_interleaved(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index,
                             unsigned runCount, int quiet_size, int symbolRuns);
// 1 when the start and the first one or two pairs look right; fills the sums,
// the wide limits, minPairs and avgCharWidth (one pair's width).
int _code25_basic_tests(Code25Info *info, BarcodeState *session);
// The pReadChar callback: a pair value, QV_CODE25_STOP, or -1.
int _code25_read_char(BarcodeState *session, BarInfo *info, int runIndex);
// The pair at run index, or -1. Sets refCharWidth to its width.
int _code25_read_pair(BarcodeState *session, BarInfo *info, int runIndex);
// Turns the count pair values into 2 x count ASCII digits in chars (0-terminated)
// and doubles count.
void _code25_pairs_to_digits(BarInfo *info);

// ---- Shared by the family ----

// The white after the run before `after`: that run when the line holds it,
// else what is left of the line after the runs (the driver hands the readers
// no white run at the end of a line; a symbol that runs off the page leaves
// none). The runs are a line's from its start.
int64_t _code25_white_after(const BarcodeState *session, const uint16_t *runs, int after, int runCount);

// 1 when the last of the text's digits is the modulo-10 check digit of the
// others (it is then removed unless ShowCheckDigit), else 0.
int _code25_check_mod10(BarcodeState *session, char *text);
// Digit of five element widths by the weights 1, 2, 4, 7: an element wider than
// limit is wide. -1 when the widths are no digit.
int _code25_digit(const int *widths, double limit);

// ---- Bar-only forms (dispatch entries) ----

// Industrial and IATA: 1 after a report, else 0 (mode unused, symbolRuns the
// symbol's runs from the index).
int _qv_read_code25_industrial(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index,
                               unsigned runCount, int quiet_size, int mode, int symbolRuns);
int _qv_read_code25_iata(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                         int quiet_size, int mode, int symbolRuns);
// Matrix and four-narrow start: 1 when the symbol passed every test (reported
// when it holds at least four digits), else 0.
int _qv_read_code2of5_matrix(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index,
                             unsigned runCount, int quiet_size);
int _qv_read_code2of5(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                      int quiet_size);

int _code25_matrix_start_test(const uint16_t *runs);
int _code25_narrow_start_test(const uint16_t *runs);
// Digit of five runs by the two widest, within the bounds the start gave; -1
// when they are no digit. secondOfPair is 0 for the first digit of a pair.
int _code25_read_matrix_char(BarcodeState *session, const uint16_t *runs, int secondOfPair, int lower,
                             int lowerMiddle, int upperMiddle, int upper);
