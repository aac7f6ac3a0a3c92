// DataMatrix ECC200: detection (clock tracks and edge regions from the line
// trackers, the L finder, the size trials) and decoding (sampling, module
// placement, Reed-Solomon, data modes).
//
// Candidate coordinates are those of the current scan line: x along the line (from
// its far end while the runs are reversed), y = nLines - 1 - line, so that on a
// horizontal pass y is the image row counted from the top. The pixel test maps
// them to the grey image through the pass, so one procedure serves all four
// reading directions; the horizontal leg of the L always runs towards increasing x.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "core/types.h"

struct DmPoint {
    int x, y;
};

// The symbol's outline fitted to its four sides: the projective map of the unit
// square (u from the L's corner c towards b, v from c towards a) onto the line
// coordinates of the outer corners.
struct DmQuad {
    double h[9];
    void map(double u, double v, double *x, double *y) const;
};

// Largest data region (144 x 144: 132 x 132 modules) and codeword buffer.
constexpr int DM_MAX_GRID = 132 * 132;
constexpr int DM_MAX_CODEWORDS = 1558 + 620;
constexpr int DM_TEXT_SIZE = 8192;

// One candidate, on the stack of the entry that made it.
struct DmBar {
    // c is the corner of the L, a the far end of the leg found first, b the far end
    // of the other leg, d the completed fourth corner (a + b - c).
    DmPoint a, b, c, d;
    uint8_t grid[DM_MAX_GRID];  // modules of the data region, dataWidth x dataHeight
    int dataWidth, dataHeight;
    // Window: its origin (line pixels), size; voteX/Y is the origin the pixel vote
    // subtracts (0 once the corners are window coordinates on a scaled grid).
    int winX, winY, winW, winH;
    int voteX, voteY;
    int mirrored;  // the horizontal leg runs along the top
    uint8_t codewords[DM_MAX_CODEWORDS];
    int nCodewords;
    char text[DM_TEXT_SIZE];
    int textLength;  // characters
    int ecCount, columns, rows, sizeIndex;
    int scale;  // 1, or 2 for sampling small modules on a doubled grid
    int rectHint;
    float legCB, legCA;
    BarcodeGeometry geometry;  // the window rectangle in the first four values
    int offsetX, offsetY;      // added to every pixel vote
    double moduleSize;         // pixels
    int inverted;              // light modules on a dark ground
    int sizeEstimate;          // -1 until estimated
    int estimates[3];
    int regionCandidate, firstOffsetOnly, darkPercent;
    uint8_t timerErrors;
    int scaled;      // _dm_apply_scale has run
    int gridPassed;  // some trial's sampling passed the finder and clock checks
    const DmQuad *quad;  // when set, the grid is sampled through it instead of between the corners
};

struct DmTriedIndex;
// A candidate already tried on this page (list pDmTried of the state). The
// records live in blocks of the list's index, which the head record holds: a
// page of text offers hundreds of thousands of candidates, and each is looked
// up before it is tried.
struct DmTried {
    DmPoint a, b, c;
    int sizeEstimate;
    int threshold;
    double moduleSize;
    uint8_t decoded;
    DmTried *next;
    DmTried *sameKey;      // the next record of its hash bucket
    DmTriedIndex *index;   // the list's index (set in every record)
};

// ---- Entries from the line trackers ----

// A clock track on row number row: first x, its length in pixels, its number of
// modules and the index of its first run (an even index: light modules on a dark
// ground). 1 when a symbol was reported, else 0 or -1.
int _dm_read_clock_track(BarcodeState *state, int row, int x, int length, int modules, int runIndex);
// An edge region's corner block: lowest-line, rightmost, highest-line and leftmost
// points, each x and line. 1 on a report, else 0 or -1.
int _dm_read_region(BarcodeState *state, const int corners[8]);
void _dm_free_tried_list(BarcodeState *state);

// ---- Driver hooks: the trackers bound to these readers ----
int _dm_hook_clock_track(BarcodeState *state, int row, uint16_t *runs, int runCount);
void _dm_hook_scan_edges(BarcodeState *state, int line, uint16_t *runs, int runCount);
void _dm_hook_read_regions(BarcodeState *state);
void _dm_hook_free_tried(BarcodeState *state);
// Start of a bitmap scan: frees what a timed-out scan left in the region lists.
void _dm_hook_release_regions(BarcodeState *state);

// ---- Detection steps ----

void _dm_init_bar(DmBar *bar);
// The pixel test at (row y, x) of a window at (winX, winY) sampled on a grid of
// `scale` cells a pixel (1 or 2): 1 for a dark module (a light pixel when
// inverted); outside the image is light. What it needs of the state is read once,
// so that a walk or one trial's sampling, which make thousands of tests, keep it
// in registers.
struct DmPixels {
    const uint8_t *const *rows = nullptr;
    int width = 0, height = 0;  // of the grey image; 0 without one (every pixel light)
    int reversed = 0;           // bReversedRuns
    bool vertical = false;      // pass orientation 10
    bool halve = false;         // scale 2
    int threshold = 128;
    int flip = 0;
    int winX = 0, winY = 0;

    DmPixels(const BarcodeState *s, int scale, int winX_, int winY_, int inverted)
        : reversed(s->bReversedRuns),
          vertical(s->passOrientation == 10),
          halve(scale == 2),
          threshold(s->greyThreshold2D ? s->greyThreshold2D : 128),
          flip(inverted ? 1 : 0),
          winX(winX_),
          winY(winY_) {
        if (s->pGreyBitmap && s->ppGreyRows) {
            rows = s->ppGreyRows;
            width = s->pGreyBitmap->bmWidth;
            height = s->pGreyBitmap->bmHeight;
        }
    }
    // Asks the processor for the pixel at (y, x) ahead of its test: the walks
    // step from image row to image row, a stride its own prefetcher misses.
    void prefetch(int y, int x) const {
        if (halve) return;
        x += winX;
        y += winY;
        if (reversed) x = reversed - x - 1;
        const int imageRow = vertical ? x : y;
        const int imageColumn = vertical ? width - 1 - y : x;
        if (unsigned(imageRow) < unsigned(height) && unsigned(imageColumn) < unsigned(width))
            __builtin_prefetch(rows[imageRow] + imageColumn);
    }
    int dark(int y, int x) const {
        if (halve) {
            // Floor division: sample offsets may reach -1.
            x = x >= 0 ? x >> 1 : -((1 - x) >> 1);
            y = y >= 0 ? y >> 1 : -((1 - y) >> 1);
        }
        x += winX;
        y += winY;
        if (reversed) x = reversed - x - 1;
        const int imageRow = vertical ? x : y;
        const int imageColumn = vertical ? width - 1 - y : x;
        if (unsigned(imageRow) >= unsigned(height) || unsigned(imageColumn) >= unsigned(width)) return 0;
        return int(rows[imageRow][imageColumn] < threshold) ^ flip;
    }
};
inline int _dm_dark_pixel(const BarcodeState *s, int scale, int winX, int winY, int inverted, int y, int x) {
    return DmPixels(s, scale, winX, winY, inverted).dark(y, x);
}
inline int _dm_is_dark(const BarcodeState *s, const DmBar *bar, int y, int x) {
    return _dm_dark_pixel(s, bar->scale, bar->winX, bar->winY, bar->inverted, y, x);
}
// The pixel vote of a record: sample offsets added, the vote origin subtracted,
// a weighted 3 x 3 vote for modules of 30 pixels and more.
struct DmVoter {
    DmPixels pixels;
    int addX, addY;
    bool weighted;
    BarcodeState *state;  // for the trace line
    DmVoter(BarcodeState *s, const DmBar *bar)
        : pixels(s, bar->scale, bar->winX, bar->winY, bar->inverted),
          addX(bar->offsetX - bar->voteX),
          addY(bar->offsetY - bar->voteY),
          weighted(!(bar->moduleSize < 30)),
          state(s) {}
    int vote(int x, int y) const {
        x += addX;
        y += addY;
        int v;
        if (!weighted) {
            v = pixels.dark(y, x);
        } else {
            const int total = 3 * pixels.dark(y, x) +
                              2 * (pixels.dark(y - 1, x) + pixels.dark(y + 1, x) + pixels.dark(y, x - 1) +
                                   pixels.dark(y, x + 1)) +
                              pixels.dark(y - 1, x - 1) + pixels.dark(y - 1, x + 1) + pixels.dark(y + 1, x - 1) +
                              pixels.dark(y + 1, x + 1);
            v = total > 7;
        }
        if (state->pTraceFile) trace(x, y, v);
        return v;
    }
    void trace(int x, int y, int v) const;
};
// The module value at sample point (x, y).
int _dm_pixel_vote(BarcodeState *state, const DmBar *bar, int x, int y);
// n points: the centres of n equal parts of the line from (x0, y0) to (x1, y1),
// both end pixels included (pixels of `unit` sample units).
void _dm_edge_points(int x0, int y0, int x1, int y1, int n, int unit, DmPoint *out);
int _dm_check_l_shape(BarcodeState *state, DmBar *bar);
int _dm_estimate_size(BarcodeState *state, DmBar *bar);
int _dm_try_symbol_sizes(BarcodeState *state, DmBar *bar, int entryX, int entryRow);
void _dm_apply_scale(DmBar *bar);
// Fits the four sides of the symbol whose L has corners a, c, b and whose fourth
// corner lies near d (line pixels), to a fraction of a pixel on the grey image;
// false when a side is not found where it should lie.
bool _dm_fit_quad(BarcodeState *state, int inverted, double module, DmPoint a, DmPoint b, DmPoint c, DmPoint d,
                  DmQuad *out);
// The modules along the quad's clock row and clock column (0 when too few).
void _dm_count_quad_modules(BarcodeState *state, int inverted, const DmQuad &quad, double module, int *columns,
                            int *rows);
// Modules of the outer finder and clock that differ from their colours when the
// quad is read as columns x rows.
int _dm_quad_border_mismatches(BarcodeState *state, int inverted, const DmQuad &quad, int columns, int rows);
// The sampling of createDataGrid for a record with a quad.
int _dm_sample_quad(BarcodeState *state, DmBar *bar);

// ---- Decoding ----

// Samples and decodes bar as columns x rows. 1 when a "DATAMATRIX" result was
// handed to the result store, 0 when the symbol decoded but was not reported, -1
// on failure.
int _qv_read_datamatrix(int columns, BarcodeState *state, DmBar *bar, int entryRow, int entryX, int rows,
                        int allowScale);
int createDataGrid(BarcodeState *state, DmBar *bar);
int ExtractData(BarcodeState *state, DmBar *bar);
// Decodes the data codewords into bar->text; returns the text length in
// characters, or -1 (and an empty text) when the data are not well formed: a
// pad codeword other than the one of its position, a codeword or a C40 / Text /
// X12 value that no set assigns, a Base 256 field or an ECI or structured-append
// parameter past the end of the data.
int DecodeData(BarcodeState *state, DmBar *bar, int nData);
void _dm_rotate_grid(DmBar *bar);
// Reed-Solomon over every block of size sizeIndex at once, every check codeword
// checked. Returns the corrected count or -1 (the codewords then as they came);
// *quality as the decoder gives it.
int _dm_error_correct(uint8_t *codewords, int sizeIndex, int *quality);

// The symbol sizes: index by (rows, columns); -1 when the size is not read.
struct DmSize {
    int rows, columns;
    int regionRows, regionColumns;  // one data region, without its finder and clock
    int regionsAcross, regionsDown;
    int dataCodewords, ecCodewords, blocks;
};
int _dm_size_index(int rows, int columns);
const DmSize *_dm_size(int index);
int _dm_size_count(void);
