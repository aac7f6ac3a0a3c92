// PDF417 (ISO/IEC 15438, with the compact form and Macro PDF417) and
// MicroPDF417 (ISO/IEC 24728), read from the runs of scan lines.
//
// The line driver offers every start index of a line to _qv_read_pdf417. A
// start pattern (or a MicroPDF417 left row address pattern followed by a
// codeword) opens a candidate: its columns are followed up and down across the
// other lines of the page, one codeword read per line and column; the row
// indicators (or row address patterns) give the structure, the reads go into a
// codeword matrix, erasures are corrected over GF(929) and the data codewords
// decoded. Every candidate is remembered for the scan by its left edge, so a
// symbol that hundreds of lines cross is read once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// One read of one column on one line; also one cell of the codeword matrix.
struct Pdf417Cluster {
    int line;       // scan row
    int x;          // line position of the read's first bar
    int row;        // symbol row, -1 until mapped
    int value;      // codeword, or row address pattern number
    int cluster;    // 0, 3, 6 (0 for a row address pattern)
    int readCount;  // matrix cells: equal reads behind the cell, 0 when reads conflicted
    int bFallbackRead;
};

// One column's reads, sorted by line once the walk is done.
struct Pdf417Column {
    int nReads;
    int nCapacity;
    int measuredWidth;  // pixel width of the column's first read
    Pdf417Cluster *pReads;
};

// One candidate. pColumns, pMatrix and pDebugInfo are owned by the record that
// holds them; a copy (the retry ladder's kept record, the candidate list) never
// takes them over (_pdf417_copy_scalars).
struct Pdf417Symbol {
    int status;  // -2 handled, -3 column count disagreed, else the reported result's index
    int nColumns;
    int nDataColumns;
    int nRows;
    int ecLevel;
    int nEcCodewords;
    int nActualColumns;
    double moduleWidth;
    int charWidth;
    int rapWidth;
    double errorMargin;
    int startRow;
    int startRunIndex;
    int xStart;
    int xEnd;
    int bCompact;
    int bMicro;
    int bAdaptCharWidth;
    double rowGradient;
    double rowHeight;
    int widthAdjust;
    Pdf417Column *pColumns;
    int nColumnLists;
    int nColumnsAllocated;  // headers behind pColumns (nColumnLists may drop below it)
    Pdf417Column *pMatrix;
    int refLine, refX, refRow, refPDFCol, leftRapStart, refCluster;
    int orientation;
    int page;
    int skewSlope;
    int progress;  // 0 reading, 1 start, 2 other column count, 3 structure, 4 correction failed, 5 decoded; -1 degenerate
    int bFallbackRead;
    int thresholdLevel;
    int bMacroDone;
    int leftEdge[4];  // x, line of the left edge's top and bottom ends
    BarcodeGeometry geometry;
    char *pDebugInfo;
    int nColumnsFromIndicator;
    int ecQuality;
    int bCompositeA;  // the row address patterns are a CC-A's (data in base 928)
    int bComposite;   // the text is the element string of a composite's 2-D part
    double leftDrift;  // pixels along the line per line of the left row indicator's edge, 0 unknown
};

// Size of the whole-symbol text buffers (the result store converts in one of this size).
constexpr int QV_PDF417_TEXT_BUFFER = 8192;
constexpr int QV_PDF417_DEBUG_BUFFER = 10000;

// ---- Row entry (pdf417_read.cpp) ----

// Size of the candidate record, for the result store's parallel array.
size_t _qv_pdf417_symbol_record_size(void);

// mode 0 PDF417, 1 MicroPDF417. 0: nothing at this start; 1: the start was
// handled (read, reported, known already or recorded).
int _qv_read_pdf417(BarcodeState *state, int row, int x, uint16_t *runs, int startIndex, int runCount, int quietZone,
                    int symbolRuns, int mode);

int _pdf417_start_stop_test(Pdf417Symbol *sym, const uint16_t *runs, BarcodeState *state, int runCount, int mode);
int _pdf417_micro_start_test(const uint16_t *runs, Pdf417Symbol *sym, BarcodeState *state, int runCount);
int _pdf417_is_stop_pattern(int index, BarcodeState *state, const uint16_t *runs, int runCount,
                            const Pdf417Symbol *sym);
// 0 decoded (text filled), else negative. Frees the column lists and the matrix.
int _pdf417_read_barcode(Pdf417Symbol *sym, BarcodeState *state, const uint16_t *runs, int runCount, char *text);
int _pdf417_add_cluster(int value, Pdf417Column *columns, Pdf417Symbol *sym, int column, int cluster, int line, int x);
void _pdf417_sort_column(Pdf417Column *column);
void _pdf417_free_columns(Pdf417Symbol *sym);
// The status of a known candidate that covers this start, or -1.
int _pdf417_find_candidate(BarcodeState *state, Pdf417Symbol *sym);
int _qv_point_near_segment(const int segment[4], int px, int py, double distance);
int _pdf417_add_candidate(BarcodeState *state, const Pdf417Symbol *sym);
void _pdf417_auto_utf8(BarcodeState *state, char *text);
// Copies every scalar of src into dst; dst's owned pointers are left null.
void _pdf417_copy_scalars(Pdf417Symbol *dst, const Pdf417Symbol *src);

// ---- Codeword and row address lookup (pdf417_lookup.cpp) ----

// Element widths in modules, bar first. -1 for any pattern outside the table.
int _pdf417_codeword_value(int cluster, const int widths[8]);
int _pdf417_side_rap_value(const int widths[6]);
int _pdf417_centre_rap_value(const int widths[6]);
int _pdf417_read_codeword(int first, const uint16_t *runs, BarcodeState *state, Pdf417Symbol *sym, int runCount,
                          double charWidth, int widthAdjust, int *cluster);
int _pdf417_read_codeword_fallback(const uint16_t *runs, int first, Pdf417Symbol *sym, double charWidth,
                                   int *cluster);
int _pdf417_read_rap(int first, Pdf417Symbol *sym, const uint16_t *runs, int runCount, double patternWidth,
                     int widthAdjust, int *value, int kind);
// MicroPDF417 sizes of one data-column count, in the order they are tried:
// how many, and size k (rows, first left, centre (0 none) and right (0 any)
// row address patterns, error-correction codewords; -1 past the group).
int _pdf417_micro_size_count(int dataColumns);
int _pdf417_micro_size(int dataColumns, int k, int *rows, int *left, int *centre, int *right, int *ec);
// 1 when both numbers (0: not read) lie in the range of rows patterns from start.
int _pdf417_micro_fits(int start, int rows, int first, int last);
// CC-A size k of a data-column count (2 or 4) in the same form; -1 past them.
int _pdf417_cca_size(int dataColumns, int k, int *rows, int *left, int *centre, int *right, int *ec);

// ---- Structure and matrix (pdf417_structure.cpp) ----

int _pdf417_structure(BarcodeState *state, Pdf417Symbol *sym, int minimumReads);
int _pdf417_micro_structure(BarcodeState *state, Pdf417Symbol *sym, int minimumReads);
int _pdf417_indicator_row(int value, int cluster);
int _pdf417_micro_rap_table(BarcodeState *state, Pdf417Symbol *sym, int *firstIndex, int *lastIndex);
int _pdf417_micro_ec_count(const Pdf417Symbol *sym);
int _pdf417_micro_column_kind(const Pdf417Symbol *sym, int column);
double _pdf417_corners_and_gradient(Pdf417Symbol *sym, const Pdf417Cluster *a, const Pdf417Cluster *b);
void _pdf417_bounding_box(Pdf417Symbol *sym, BarcodeState *state);
int _pdf417_map_row(int column, const Pdf417Symbol *sym, BarcodeState *state, int line, int cluster, int lowerLimit);
int _pdf417_build_matrix(Pdf417Symbol *sym, BarcodeState *state);
int _pdf417_build_micro_matrix(Pdf417Symbol *sym, BarcodeState *state);
// The matrix again with each data column's rows taken from the reads of its
// neighbours on the same lines (the row indicators number their own), for a
// symbol seen at an angle whose rows one spacing and gradient do not map.
int _pdf417_build_matrix_from_neighbours(Pdf417Symbol *sym, BarcodeState *state);
int _pdf417_build_micro_matrix_from_neighbours(Pdf417Symbol *sym, BarcodeState *state);
int _pdf417_take_ordered_column(Pdf417Symbol *sym, int column, int minimumGroup);

// ---- Error correction and data (pdf417_decode.cpp) ----

// 0 corrected: *codewords (malloc, reverse reading order) holds *count values.
int _pdf417_error_correct(BarcodeState *state, Pdf417Symbol *sym, int **codewords, int *count, int *quality);
// Erasure correction over GF(929) with n syndromes at most: 0, or -1.
int _pdf417_gf929_correct(int *codewords, int count, int n);
int _pdf417_syndromes_zero(const int *codewords, int count, int n);
// Decodes the codewords (reverse reading order, as the correction hands them
// out) into text (QV_PDF417_TEXT_BUFFER bytes). 0, or -1 for no text or a bad length.
int _pdf417_decode_data(BarcodeState *state, Pdf417Symbol *sym, int *codewords, int count, char *text);
void _pdf417_debug_info(Pdf417Symbol *sym);
