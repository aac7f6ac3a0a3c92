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

// A symbol's element widths in sixteenths of a pixel.
struct CodabarWidths {
    int narrowBar, wideBar, narrowSpace, wideSpace;
};

// The reading record: the shared state and this tail.
struct CodabarInfo : BarInfo {
    int startRunIndex;  // the start index the dispatcher gave
    int tablePart;      // 1 while the start is read, 0 for data, 2 for the stop
    // Learnt from the start character and from every character read since:
    // data and stop characters are read against them.
    CodabarWidths widths;
    // The runs of every character read, read again against the widths of the
    // whole symbol once it has been read to its end (the rows a resync left
    // are gone by then).
    uint16_t charRuns[QV_CODABAR_MAX_CHARS + 1][7];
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
// The wide-element mask of seven runs on their own, without the symbol's
// widths: the three-wide mask (three wide bars, or one wide bar and two wide
// spaces) and in secondMask the two-wide one (one wide bar, one wide space),
// each 0 unless the bars and the spaces split cleanly into narrow and wide
// that way; -1 when a run lies outside minRun..maxRun.
int _codabar_wide_mask(int maxRun, int minRun, const uint16_t *runs, int *secondMask);
// The table entry in [first, end) whose pattern, drawn with the widths w, lies
// closest to the seven runs (the sum of the differences); -1 unless it is
// closer than every other entry by at least margin eighths of the smaller
// wide/narrow difference, or when narrow and wide are not a pixel apart.
int _codabar_closest(const CodabarWidths &w, const uint16_t *runs, int first, int end, int margin);
// Applies ShowCodabarStartStop to a text read with its start and stop, in place.
void _codabar_show_start_stop(BarcodeState *session, char *text);
