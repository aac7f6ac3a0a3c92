// QR Code reader: finder collection on the rows of the horizontal pass, the
// geometry that turns three finder centres into a grid of modules, and the
// decoding of that grid (format and version information, masks, codewords,
// block correction, data segments, structured append).
//
// Coordinates are those of the page's grey image: x the column, y the row,
// row 0 at the top. Module coordinates are (row, column) in the symbol's own
// frame, the corner finder's centre at module (3, 3).
#pragma once

#include <cstdint>

#include "core/state.h"
#include "core/types.h"

// ---- Records ----

// QrFinder fields (13 ints; the table and the three finder slots share them).
enum {
    QR_F_HITS = 4,       // table only: times the finder was confirmed
    QR_F_X = 7,          // centre column
    QR_F_Y = 8,          // centre row
    QR_F_WIDTH = 9,      // total of the five runs across
    QR_F_HEIGHT = 10,    // total of the five runs down
    QR_F_THRESHOLD = 11, // table only: greyThreshold2D when first stored
    QR_F_POLARITY = 12,  // 0 dark on light, 1 light on dark
};

constexpr int QR_MAX_FINDERS = 25;
constexpr int QR_TEXT_SIZE = 8192;
constexpr int QR_TEXT_LIMIT = 4086;
constexpr int QR_MAX_DIM = 177;
constexpr int QR_MAX_CODEWORDS = 3706;
// A joined structured-append value, terminator included, stays below this.
constexpr int QR_APPEND_TEXT_SIZE = 512;

struct QrAlignmentPattern {
    int firstX, firstY;  // first passing pixel of the search (-1: none yet)
    int lastX, lastY;
    int x, y;            // predicted, then refined centre
    int column, row;     // module coordinates
    uint8_t found;
};

struct QrSymbol {
    QrFinder finders[3];  // corner, along the top edge, along the left edge (after ordering)
    int cornerX, cornerY; // the fourth corner; -1 until computed
    int row;              // row argument of the result (always 0)
    int smallFinder;
    float versionEstimate;
    int version;
    int finderDistance;
    float moduleH, moduleV, moduleTop, moduleLeft;
    int dim;
    int level;  // 0 M, 1 L, 2 H, 3 Q
    int mask;
    uint8_t *grid;      // dim x dim sampled modules, 1 dark, row-major
    uint8_t *unmasked;  // 255 function module, else the data bit
    uint8_t *codewords;
    uint8_t *data;
    int transposed;
    int total, dataCount, ecCount;
    int byteIndex, bitMask;
    char text[QR_TEXT_SIZE];
    int textLength;
    int textLimit;
    QrAlignmentPattern *alignment;
    int nAlignment;
    int steepTop;
    BarcodeGeometry geometry;
    int appendCount, appendIndex, appendParity;
    int partStatus;  // 0 waiting, 2 taken into the current join, 1 done
    int decoded;
    int orientation;  // 1, 2, 4 or 8
    int eci;
    int radius;
    // A neighbouring version is being tried for a triple whose own estimate
    // showed its finders: its plain grid may show them poorly.
    int neighbourTrial;
    uint8_t polarity, averaging;
    int quality;
    int finderTolerance;  // QRCodeFinderTolerance for the ratio test's second chance
    int runCap;           // longest run a cross-check walks (0: the image size)
};

// A structured-append part waiting for the page entry.
struct QrAppendPart {
    QrSymbol symbol;  // a copy without the grid and codeword buffers
    QrAppendPart *next;
};

// ---- Tables (qr_tables.cpp) ----
extern const int16_t kQrTotalCodewords[41];
extern const int16_t kQrEcCodewords[41 * 4];
extern const uint8_t kQrBlocks[41 * 4];
extern const uint16_t kQrFormatWords[32];
extern const uint32_t kQrVersionWords[34];
extern const uint8_t kQrAlignment[41][8];

// ---- Finder detection (qr_finder.cpp) ----

// Row entry of the horizontal pass (runs white first). 0 when the last triple
// it tried decoded (also when it did nothing), -1 otherwise.
int _qr_scan_row(BarcodeState *state, int row, uint16_t *runs, int runCount, int quietZone);
// Start of a bitmap scan: empties the finder table and the part list.
void _qr_reset_page(BarcodeState *state);

bool _qr_is_dark(int row, int column, const BarcodeState *state, const QrSymbol *symbol);
bool _qr_is_dark_3x3(int row, int column, const BarcodeState *state, const QrSymbol *symbol);
bool _qr_is_dark_tolerant(int row, int column, int stepRow, int stepColumn, const BarcodeState *state,
                          const QrSymbol *symbol);
// T of the five runs from index when they pass (sets the small-finder flag), else 0.
int _qr_finder_ratio_test(QrSymbol *symbol, int index, const uint16_t *runs, int runCount);
// The same test for the groups k = first..last of x[k], y[k], x[k + 1], y[k + 1],
// x[k + 2] at once (the row entry's form, the two parities of a row's runs held
// apart): totals[k] is T or 0, or -1 where only _qr_finder_ratio_test can tell.
void _qr_finder_ratio_totals(const uint16_t *x, const uint16_t *y, int first, int last, int finderTolerance,
                             int32_t *totals);
// The same in 16-bit arithmetic for runs below kQrShortRun and |finderTolerance|
// <= 100: a group holding a run of kQrShortRun or more also gets -1.
constexpr int kQrShortRun = 600;
void _qr_finder_ratio_totals16(const uint16_t *x, const uint16_t *y, int first, int last, int finderTolerance,
                               int16_t *totals);
int _qr_cross_check_vertical(int column, const BarcodeState *state, int startRow, int *centreRow, QrSymbol *symbol);
// The same check pixel by pixel, as first written: the reference the fast
// column walks are tested against.
int _qr_cross_check_vertical_walked(int column, const BarcodeState *state, int startRow, int *centreRow,
                                    QrSymbol *symbol);
int _qr_cross_check_horizontal(int row, const BarcodeState *state, int startColumn, int *centreColumn,
                               QrSymbol *symbol);
int _qr_point_in_found_qr(BarcodeState *state, int x, int y);
int _qr_finder_in_found_qr(const QrSymbol *symbol, BarcodeState *state);
void _qr_purge_candidates(BarcodeState *state);
void _qr_add_finder_candidate(BarcodeState *state, const QrSymbol *symbol, const QrFinder *finder);
int _qr_search_third_finder(BarcodeState *state, QrSymbol *symbol);

// ---- Geometry and sampling (qr_geometry.cpp) ----

void _qr_order_finders(QrSymbol *symbol);
int _qr_estimate_version(const BarcodeState *state, QrSymbol *symbol, int forcedVersion);
int _qr_locate_alignment_patterns(const BarcodeState *state, QrSymbol *symbol);
void _qr_symbol_bounds(const BarcodeState *state, QrSymbol *symbol);
void _qr_module_to_pixel(const QrSymbol *symbol, int column, int row, int *x, int *y);
int _qr_sample_grid(BarcodeState *state, QrSymbol *symbol);
int _qr_sample_grid_affine(BarcodeState *state, QrSymbol *symbol);
int _qr_sample_and_refine(BarcodeState *state, QrSymbol *symbol);
int _qr_read_version_info(const QrSymbol *symbol);

// ---- Decoding (qr_decode.cpp) ----

void _qr_init_symbol(QrSymbol *symbol);
void _qr_free_symbol(QrSymbol *symbol);
// Page entry after the horizontal pass. Returns 0.
int _qv_read_qrcode(BarcodeState *state);
// The page drivers' hook for the page entry.
void _qr_decode_page(BarcodeState *state, QVBitmap *bitmap);
// Decodes the triple in the symbol's slots and reports it: 0 success, -1 otherwise.
int _qr_decode_symbol(QrSymbol *symbol, BarcodeState *state);
int _qr_try_finder_triples(BarcodeState *state);
// Format, unmask, codewords and block correction on the symbol's current grid;
// sets the decoded flag on success. 0 or -1.
int _qr_decode_grid(QrSymbol *symbol);
int _qr_read_format_info(QrSymbol *symbol, int copy);
int _qr_mask_bit(int mask, int i, int j);
int _qr_is_function_module(const QrSymbol *symbol, int column, int row);
int _qr_unmask_grid(QrSymbol *symbol);
int _qr_read_codewords(QrSymbol *symbol);
int _qr_correct_blocks(QrSymbol *symbol);
int _qr_get_bits(QrSymbol *symbol, int n);
int _qr_alnum_char(int value);
// The data segments into the text: 0, or -1 when the data end inside a segment,
// the text passes its limit, or a mode comes that this reader cannot decode (a
// symbol is read whole or not at all). Under an FNC1 mode (5 or 9) a '%' of
// alphanumeric data is the separator GS and "%%" a '%'; mode 9 puts its
// application indicator, two digits or a letter, in front of the text.
int _qr_decode_segments(QrSymbol *symbol);
void _qr_fix_text_encoding(const BarcodeState *state, QrSymbol *symbol);
void _qr_store_append_part(BarcodeState *state, const QrSymbol *symbol);
int _qr_join_append_parts(BarcodeState *state);
void _qr_report_append_parts(BarcodeState *state);
void _qr_free_append_parts(BarcodeState *state);
