// What every linear reader shares: the calling convention the line dispatcher
// uses, the report flags, the per-symbol reading record BarInfo and the resync
// engine that follows a tilted barcode onto a neighbouring row.
//
// Calling convention. The dispatcher calls a reader at one start index of one
// scan line:
//
//   int reader(BarcodeState *session, int row, int x, uint16_t *runs,
//              unsigned index, unsigned runCount, int quiet_size, <extra>...);
//
//   session     the session or worker copy being scanned; its current options
//               block (session->pOptions) holds every option a reader reads
//   row         row number of the line in the current pass (the line driver's
//               numbering: bitmap line nLines - row)
//   x           line position in pixels of the run at index: the sum of the
//               runs before it
//   runs        the line's runs, white first, alternating
//   index       run index of the symbol's first bar; always odd
//   runCount    runs offered; always even
//   quiet_size  the session's quietZone in pixels (the Code 93 reader has none)
//   extra       symbolRuns (runs from index up to the trailing quiet zone), a
//               kind or a mode, as the reader's entry in the dispatch table says
//
// Return: 0 when nothing was read at this index. Any other value (1, or the run
// index after the symbol) ends the list of readers for this index, also when a
// symbol was recognised but not reported; the dispatcher keeps its low 16 bits
// and offers no later start index below it.
//
// Session fields a reader may use (kept up to date by the dispatcher):
//   runStartStats[0..3][k]  widest, narrowest, sum and alternate sum (every
//                           second run back to the start) of the runs index ..
//                           index + k, for k < 30; entries past the dispatcher's
//                           walk are stale
//   retestFlags    a reader that sees its start pattern two runs further on
//                  sets its reader bit here and returns 0: the next start index
//                  is then offered to the flagged readers even without a quiet
//                  zone before it
//   runningRetest  1 while such a retest runs
//   lastRunIndex   -1 before each start index; a reader that knows the run
//                  index where its symbol ended may set it and the dispatcher
//                  goes on after it
//   rowHitFlags    [0] set by the resync engine on the current line, [1] the
//                  number of consecutive preceding lines with [0] set, [2] 1
//                  during the fast pre-scan
//   nLines, pScanBitmap  for fetching the runs of another row
//
// Reads are reported through the result store (core/results.h): start and end
// are line positions, the first bar's left edge and the right edge of the last
// bar read (end exclusive).
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;
struct BarInfo;

// Reader bits: the dispatcher offers a start index only to the readers whose
// bit is set for the symbol length it measured (or that a retest flagged).
constexpr int QV_BIT_CODE25_INTERLEAVED = 0x2;  // also IATA 2 of 5
constexpr int QV_BIT_CODE25_INDUSTRIAL = 0x4;
constexpr int QV_BIT_CODE25_MATRIX = 0x8;
constexpr int QV_BIT_CODE25_FOUR_NARROW = 0x10;
constexpr int QV_BIT_CODABAR = 0x20;
constexpr int QV_BIT_CODE39 = 0x40;
constexpr int QV_BIT_CODE128 = 0x100;
constexpr int QV_BIT_SHORT_CODE128 = 0x200;
constexpr int QV_BIT_EAN13 = 0x400;  // also UPC-A
constexpr int QV_BIT_EAN8 = 0x800;
constexpr int QV_BIT_UPCE = 0x1000;
constexpr int QV_BIT_CODE93 = 0x2000;
// Always offered, whatever the symbol length.
constexpr int QV_READER_BITS_ALWAYS = 0x2162;

// Report flags of linear reads (QV_FLAG_RETEST 0x80, QV_FLAG_CODE39_UNKNOWN
// 0x100, QV_FLAG_RESYNC 0x200, QV_FLAG_UNREAD 0x400) are in core/types.h.

// The character value a reader stores for a character it could not decode; it
// reaches the value text as QV_UNKNOWN_CHAR (0x81).
constexpr int QV_UNKNOWN_CHAR_VALUE = 129;

// Room of BarInfo::charX: ResyncChars is used within 1..QV_MAX_RESYNC_CHARS.
constexpr int QV_MAX_RESYNC_CHARS = 20;

// A symbology's character reader: the character value at run index, a
// non-negative value (129 for unknown where the symbology uses that mark), or a
// negative value. It may set adjustment and bNeedsResync and reads pRuns,
// runCount, avgCharWidth, minRunWidth, maxRunWidth and bFirstChar.
typedef int (*QV_READ_CHAR)(BarcodeState *session, BarInfo *info, int runIndex);

// One symbol attempt of a reader: a stack record, initialised field by field by
// _qv_init_barinfo and then by the reader (never zeroed as a whole; it is large
// and readers run at every start index).
//
// Reader tail: a reader that needs fields of its own derives its record from
// BarInfo (struct Code39Info : BarInfo { ... }) and casts the BarInfo * that
// its character callback receives back with static_cast. Copying the derived
// record copies the BarInfo part with it.
struct BarInfo {
    int runsPerChar;   // runs one character spans (Code 39 9, Codabar 7, I2of5 10, Code 128 6)
    int runsPerStep;   // runs from one character's first run to the next's
    char currentChar;  // character value (as unsigned char) found by a successful resync; also an alignment mark
    // Character values are bytes 0..255 (129 the unknown mark): compare them as
    // unsigned char.
    char chars[1024];  // character values read so far, a 0 after the last
    char altChars[1024];
    int count;          // characters read so far
    int countAtResync;  // count at the last successful resync
    int resumeRunIndex;  // run index up to which xChar has been summed
    int unknownCount;    // characters stored as unknown; no resync while above 0
    int xChar;           // line position of the current character's first run
    uint16_t minRunWidth;
    uint16_t maxRunWidth;
    int reportFlags;  // flags for the add operation
    int iRow;         // row number being read; changes with each resync
    int firstRow;     // row number on which reading began
    float slope;      // x shift per row found by the last resync
    int xStart;       // line position of the symbol's first bar
    uint16_t *pRuns;       // runs of the row being read
    uint16_t *pSavedRuns;  // pRuns kept during a resync attempt
    int runIndex;          // index in pRuns of the current character's first run
    int runCount;
    int savedRunCount;
    int quietSize;
    int symbolRuns;      // 0 where the reader has none
    float avgCharWidth;  // average character pitch (a character and the gap after it)
    int charWidth;
    int refCharWidth;
    int charX[QV_MAX_RESYNC_CHARS];  // xChar of character k at entry k mod resyncChars
    int resyncStride;                // row offset of the last successful resync, 0 before any
    uint8_t bOwnsRuns;               // pRuns was allocated by the resync engine
    uint8_t bSavedOwnsRuns;
    QV_READ_CHAR pReadChar;
    int adjustment;  // the last character read spans runsPerChar - adjustment runs
    int resyncChars;  // ResyncChars, within 1..QV_MAX_RESYNC_CHARS
    int resyncRows;   // ResyncRows
    int minResyncs;   // MinResyncs
    uint8_t bResyncEnabled;
    int bFirstChar;  // 1 while a resync trial reads the symbol's first character
    uint8_t bNeedsResync;
};

// Clears the reading state (slope, avgCharWidth, count, unknownCount,
// reportFlags, countAtResync, resyncStride, adjustment, bOwnsRuns) and copies
// the resync settings from the current options, ResyncChars brought within
// 1..20 so that charX is never indexed past its end. The reader fills in the
// rest.
void _qv_init_barinfo(BarcodeState *session, BarInfo *info);

// Frees pRuns when the engine allocated it, then clears bOwnsRuns. Every reader
// that uses a BarInfo calls it on each return path after reading began.
void _qv_free_barinfo_runs(BarInfo *info);
// Frees pSavedRuns when the engine allocated it, then clears bSavedOwnsRuns.
void _qv_resync_drop_saved_runs(BarInfo *info);

// Releases, on every way out of a reader, the rows the resync engine allocated
// for its BarInfo.
struct OwnedRunsGuard {
    BarInfo *info;
    ~OwnedRunsGuard() {
        _qv_free_barinfo_runs(info);
        _qv_resync_drop_saved_runs(info);
    }
};

// Called by a reader when the next character cannot be read on the current
// row. Returns 1 when reading moved to another row: iRow, pRuns, runCount,
// runIndex (= resumeRunIndex), xChar, currentChar (the character at runIndex),
// slope and resyncStride then describe that row and reportFlags holds 0x200.
// Returns 0 with the BarInfo as it was.
int _qv_resync(BarcodeState *session, BarInfo *info);

// One trial at row offset d (row iRow - d): 0 or more on success, -1 otherwise.
// foundSequence is set when the row held the last resyncChars characters but
// not a readable character after them.
int _qv_resync_row(BarInfo *info, BarcodeState *session, int d, uint8_t *foundSequence);
