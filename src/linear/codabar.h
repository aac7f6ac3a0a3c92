// The Codabar reader (reader bit QV_BIT_CODABAR, option ReadCodabar).
//
// A symbol is a start character a-d, data characters and a stop character,
// each of seven runs (four bars, three spaces) followed by a one-run gap: a
// BarInfo with 7 runs per character and 8 per step, followed across rows by the
// resync engine. The stop is always read from the stop entries, so a stop
// printed as A, B, C or D reads as t, n, * or e; ShowCodabarStartStop decides
// what the value shows of start and stop.
#pragma once

#include <cstdint>

#include "linear/linear.h"

struct BarcodeState;

// Characters a read may hold: chars and its terminating 0.
constexpr int QV_CODABAR_MAX_CHARS = 1023;

// The reading record: the shared state and this tail.
struct CodabarInfo : BarInfo {
    int startRunIndex;  // the start index the dispatcher gave
    int tablePart;      // 1 while the start is read, 0 for data, 2 for the stop
};

// The 24 characters of the table in order ('0'-'9', '-', '$', ':', '/', '.',
// '+', 'a'-'d', 't', 'n', '*', 'e') and their wide-element masks (element e
// wide: bit 0x100 >> e).
extern const char kCodabarChars[24];
extern const uint16_t kCodabarMasks[24];

// Dispatch entry. 1 when the symbol was read to its end (reported or not),
// else 0.
int _qv_read_codabar(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int symbolRuns);

// The pReadChar callback: the character at run index, or -1.
int _codabar_read_char(BarcodeState *session, BarInfo *info, int runIndex);
// 0 when the widest of the seven runs is at most 10 times the narrowest (and the
// narrowest is not 0), else -1.
int _codabar_ratio_test(BarInfo *info, int runIndex);
// 1 when the seven runs' width is within CodabarMaxVariance of charWidth (and
// the runs the character needs exist); sets refCharWidth to that width.
int _codabar_width_test(BarInfo *info, int runIndex, BarcodeState *session);
// The three-wide mask of seven runs (0 when ambiguous) and in secondMask the
// two-wide one; -1 when a run lies outside minRun..maxRun.
int _codabar_wide_mask(int maxRun, int minRun, const uint16_t *runs, int *secondMask);
// Applies ShowCodabarStartStop to a text read with its start and stop, in place.
void _codabar_show_start_stop(BarcodeState *session, char *text);
