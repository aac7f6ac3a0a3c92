// Scan lines cut into run lengths, the small run operations callers apply
// afterwards, the run cache, the row offset of a skewed line, the bar-edge
// follower and the clearing of short black runs in a packed 1-bit row.
//
// Runs always alternate white, black, white, ... and start with a white run that
// is 0 when the line starts black. Line i of a horizontal pass (passOrientation 5)
// is storage row i (0 = bottom row of the image) read left to right; line i of a
// vertical pass (passOrientation 10) is column i read from the image's top row
// down. Black is a set bit on a 1-bit page and a value below the line's threshold
// on a grey page. Pixels outside the bitmap read white.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// A heap array of 16-bit run lengths with room for lineLength + 10 entries: the
// worst line (lineLength + 1 runs) plus the zero run that reversal may add. Its
// run count travels beside it as an int. Allocated with malloc by _qv_alloc_runs;
// the caller that asked for it releases it with free().
typedef uint16_t *RunBuffer;

// One cached line of the state's run cache (a singly linked list headed by
// pRunCache, oldest first; keyed only by the line index).
struct RunCache {
    uint16_t *pRuns;  // heap copy of the line's runs
    int nRuns;
    int line;
    RunCache *pNext;
};
typedef RunCache RunCacheNode;

// Most nodes the cache holds; the next line empties it first.
constexpr int QV_RUN_CACHE_MAX = 1002;

// A run buffer for the state's current lineLength, or null when the heap is
// exhausted.
RunBuffer _qv_alloc_runs(BarcodeState *state);

// Runs of one line of bitmap (rows or columns by passOrientation, at skewSlope /
// bHalfStep). start and end (-1: the line's ends) bound what is sampled; positions
// are always counted from the line's start (from its far end while bReversedRuns
// is set, and the runs come back reversed then). useCache: look the line up in the
// run cache and store it there (when UseRunCache is on); a cached line longer
// than the state's lineLength allows is built again rather than copied. runs is
// a buffer for the state's lineLength (_qv_alloc_runs). Returns the run count.
int _qv_get_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs, int useCache,
                      int start, int end);
int _qv_get_full_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs,
                           int useCache);
// The same for the line of one of the line driver's threshold passes (no
// cache): a grey line whose marks are those of the last pass line this thread
// cut gets that line's runs again without cutting it.
int _qv_get_pass_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs);

// Builders behind _qv_get_line_runs; each returns a run count. start and end are
// already clamped to the line (0..length). They build forward runs only: the
// reversal and the cache belong to _qv_get_line_runs. _qv_grey_line_runs picks
// the grey row or column builder by passOrientation. Lines off the page read
// white; 1-bit rows stop at width runs (the last run then left open), and an
// oversampled row within 3 rows of the page's edge has none. runs must have
// room for the line's length + 2 entries.
int _qv_mono_line_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                       int end);
int _qv_mono_row_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                      int end);
int _qv_mono_row_runs_oversampled(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs);
int _qv_mono_column_runs(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs);
int _qv_grey_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs, int start,
                       int end);
int _qv_grey_row_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                      int end);
int _qv_grey_column_runs(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs, int start,
                         int end);

// Sample one grey row (bitmap width bytes) or column (bitmap height bytes, top row
// first) of an 8-bit page into line. Return 1 when the line was sampled, 0 when it
// has no runs (a straight row outside the scan window's rows).
int _qv_get_grey_row(BarcodeState *state, const QVBitmap *bitmap, int row, uint8_t *line, int start, int end);
int _qv_get_grey_column(BarcodeState *state, const QVBitmap *bitmap, int column, uint8_t *line, int start,
                        int end);

// During one vertical pass of state over bitmap, straight columns are read
// from a copy of the page turned column by column (per thread): a 1-bit page
// is copied whole on the first column asked for, a grey page in bands of 64
// columns as the pass reaches them. _qv_end_column_pass drops the copy; a pass
// that changes the page in place calls _qv_invalidate_column_copy after the
// change, so that the copy is made again from the changed pixels. Without a
// copy (no pass, another page or session, no memory, a skewed line) columns
// are read from the page, with the same runs.
void _qv_begin_column_pass(BarcodeState *state, const QVBitmap *bitmap);
void _qv_end_column_pass(BarcodeState *state);
void _qv_invalidate_column_copy(BarcodeState *state);

// Thresholds len grey values in ColorChunks chunks into runs (which add up to len)
// and sets greyThreshold2D to the mean chunk threshold. Returns the run count.
int _qv_grey_line_to_runs(BarcodeState *state, const uint8_t *line, int len, uint16_t *runs);

// Adds every white run narrower than minWidth, with the black run after it, to the
// black run before it. The first and last runs are never merged. Returns the new
// count.
int _qv_merge_short_runs(uint16_t *runs, int count, uint16_t minWidth);

// Reverses runs in place. An even count (the line ends black) first gets a zero
// run after its last entry, so that the reversed line starts white; the caller
// keeps its count. runs must have room for count + 1 entries.
void _qv_reverse_runs(uint16_t *runs, int count);

// Appends a copy of the runs for line to the cache (emptying it first when it is
// full). Returns 0, or -1 when nothing could be allocated (nothing is stored).
int _qv_cache_runs(BarcodeState *state, const uint16_t *runs, int count, int line);
void _qv_flush_run_cache(BarcodeState *state);

// The row of the current skewed line at position x (along the reversed line while
// bReversedRuns is set).
int _qv_skew_offset(BarcodeState *state, int x, int row);

// Follows the bar edge near x on driver row number row (bitmap line nLines - row)
// up and down across rows. Returns 0 with the ends of the edge, or -1 (outputs
// untouched) when no edge was found on the given row or no buffer could be had.
int _qv_follow_edge(BarcodeState *state, int row, int x, int *firstRow, int *firstX, int *lastRow,
                    int *lastX);

// Clears, in place, the black runs (set bits, most significant bit first) shorter
// than minLength in one packed 1-bit row of byteCount bytes; runs that reach the
// end of the row are kept.
void _qv_remove_short_black_runs(BarcodeState *state, uint8_t *rowBytes, int byteCount, uint16_t minLength);
