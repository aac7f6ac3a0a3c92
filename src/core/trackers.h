// The small trackers that watch the runs of every scan line and hand candidates on:
//   - the DataMatrix clock-track search: a stretch of alternating runs of one period
//     within a line (the timing pattern of a symbol), handed to the DataMatrix
//     clock-track reader;
//   - the DataMatrix edge tracker: solid bars followed from line to line; each
//     finished region's four extreme points go to the DataMatrix region reader;
//   - the UNREAD tracker: long bars and spaces followed across lines; at the end of a
//     bitmap scan the largest region that looks like a linear barcode is reported
//     as "UNREAD" when ReportUnreadBarcodes asks for linear UNREAD reports.
//
// Lines are bitmap lines of the current pass (the driver hands the trackers line
// nLines - r for its row number r); positions are pixels along the line, counted
// in the forward direction of the runs. Both region lists live in the
// BarcodeState, restart empty with every bitmap scan and are emptied by the end
// steps (or, after a time-out, by the release at the start of the next scan).
//
// The DataMatrix readers are passed in by the caller, so that the core depends on
// no reader.
#pragma once

#include <cstdint>

struct BarcodeState;

// One region of the UNREAD tracker (list pUnreadRegions, newest first).
struct UnreadRegion {
    int firstLine;   // line of the bar that opened the region
    int lastLine;    // line of the last matching bar
    int lastBarLine;
    int lastSpaceLine;
    int xStart, xEnd;  // the part of the line every matching bar covered
    int nBars;         // separate bars met
    int runIndex;      // run index of the opening run
    int nTransitions;  // changes from a bar line to a space line
    int bInBar;
    int nBarLines;
    int nSpaceLines;
    int nSpaceLinesAtBar;
    int contigSpaces, contigBars;
    int maxContigSpaces, maxContigBars;
    int id;
    int bValid;  // passes the barcode test
    UnreadRegion *next, *prev;
};

// One region of the DataMatrix edge tracker (list pDmEdgeRegions, newest first).
struct DmEdgeRegion {
    int id;
    int threshold;  // thresholdLevel of the line that opened it
    int lastLine;
    int lastLineB, lastLineA;
    int openLine;
    int nextSpace;  // width of the space after the opening bar (0 at the line's end)
    int xStart, xEnd;
    int xStartB, xEndB;
    int xStartA, xEndA;
    // Lowest line point (mid x, line), rightmost point (x end, line), highest line
    // point (mid x, line), leftmost point (x start, line): x0, line0, x1, line1 ...
    int corners[8];
    DmEdgeRegion *next, *prev;
};

// The DataMatrix readers the trackers hand their candidates to.
// Clock track: row number, first x, length in pixels, modules, index of the first run.
typedef int (*QvDmClockTrackReader)(BarcodeState *state, int row, int x, int length, int modules, int runIndex);
// Region: the corner block of a DmEdgeRegion.
typedef int (*QvDmRegionReader)(BarcodeState *state, const int corners[8]);

// The clock-track search over one dispatch of a line's runs. Returns 0.
int _qv_find_dm_clock_track(BarcodeState *state, int row, const uint16_t *runs, int runCount,
                            QvDmClockTrackReader reader);

// Every threshold pass of every line, after the short-run merge and before the dispatch.
void _qv_scan_dm_edges(BarcodeState *state, int line, const uint16_t *runs, int runCount, QvDmRegionReader reader);
void _qv_scan_unread_runs(BarcodeState *state, int line, uint16_t *runs, int runCount);

// One bar for the edge tracker: match it to the regions, or open a region. Returns 1
// when a region matched or was opened.
int _qv_add_dm_edge_run(BarcodeState *state, int line, int x, int width, int nextSpace, int prevSpace,
                        QvDmRegionReader reader);
// Matches a bar (a region record built by _qv_init_dm_edge_region) against the list,
// handing stale regions to the reader. 1 when any region matched.
int _qv_track_dm_edge_region(BarcodeState *state, const DmEdgeRegion *bar, QvDmRegionReader reader);
void _qv_init_dm_edge_region(BarcodeState *state, DmEdgeRegion *region, int line, int x, int width, int nextSpace);

// One long run for the UNREAD tracker: match it, or open a region when it is a bar.
int _qv_add_unread_run(BarcodeState *state, int line, int x, int width, int runIndex, int isBar);
int _qv_track_unread_region(BarcodeState *state, const UnreadRegion *run, int isBar);
UnreadRegion *_qv_new_unread_region(BarcodeState *state, const UnreadRegion *run);

// End steps of a bitmap scan; each empties its list.
void _qv_report_unread(BarcodeState *state);
void _qv_read_dm_edge_regions(BarcodeState *state, QvDmRegionReader reader);

// Frees both lists without reporting anything.
void _qv_free_unread_regions(BarcodeState *state);
void _qv_free_dm_edge_regions(BarcodeState *state);
