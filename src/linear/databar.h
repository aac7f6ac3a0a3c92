// GS1 DataBar: omnidirectional, stacked, Limited, Expanded and Expanded Stacked,
// and the 2-D part of a DataBar composite.
//
// The line driver offers the DataBar entry every even start index of a line,
// ahead of the other readers; the entry rejects most indexes on one run-ratio
// test. Halves of stacked symbols and segments of Expanded Stacked symbols are
// kept in the session for one scan pass (pDatabarHalves, pDatabarSegments,
// grown with the result store) and paired there.
#pragma once

#include <cstddef>
#include <cstdint>

struct BarcodeState;

// One half row of a stacked symbol, or a completed symbol.
struct DatabarStackedHalf {
    int charValues[4];  // left outer, left inner, right outer, right inner; -1 not read
    int lFinder, rFinder;  // 0..8, -1 for the half without that finder
    int linkage;
    int checksumParts[4];
    char gtinText[16];  // 14 digits of a verified symbol
    int bValid;
    int lineSlope, lineHalfStep, lineOrientation;
    int halfWidth;  // pixels of the half's 23 runs
    // Where the half was read: the pass direction, the line, whether its runs
    // were read backward, and its left edge on the line (page order).
    int lineDirection, lineRow, bReversed, pageStart;
    int seen;  // lines the half was read on
};

constexpr int QV_DATABAR_MAX_SLOTS = 40;

// One row segment of an Expanded (Stacked) symbol, or an assembled symbol.
struct DatabarExpandedSegment {
    int finderValues[QV_DATABAR_MAX_SLOTS];
    int finderWidths[QV_DATABAR_MAX_SLOTS];
    int nFinders;
    int charValues[QV_DATABAR_MAX_SLOTS];  // [0] check character, then the data words
    int checksumParts[QV_DATABAR_MAX_SLOTS];
    int nDataChars, moduleCount, nChars;
    int linkage;
    char valueText[104];
    uint8_t expectedFinders[11];
    int bReadPastEnd;
    // Where a stored row segment was seen: the first and last line of the pass
    // and the line context. Rows of one symbol lie on lines apart from one
    // another, one after the other; a row read backward (its mirror image, which
    // holds other characters) lies on the same lines as the row itself.
    int firstRow, lastRow;
    int lineSlope, lineHalfStep, lineOrientation;
    int seen;  // lines the segment was read on
};

// The DataBar entry: 1 when a symbol was reported at this start index.
int _qv_read_databar(BarcodeState *state, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                     int quiet_size, int unused);

// Record sizes for the result store.
size_t _qv_databar_half_record_size(void);
size_t _qv_databar_segment_record_size(void);

// ---- Shared machinery (exposed for the tests) ----

// Rank of an element set among the sets of its total width whose elements are at
// most maxWidth; noNarrow 0 leaves out the sets without an element of width 1.
int _databar_widths_to_value(int elementCount, const int *widths, int maxWidth, int noNarrow);
// Element widths of a character from its elementCount - 2 normalised pair sums:
// the one solution whose odd-numbered (narrowOdd) or even-numbered elements hold a
// width of 1, as the character's set must. 0 when some width comes out below 1.
int _databar_elements(int *widths, const int *pairs, int elementCount, int modules, int narrowOdd);
// Omnidirectional finder value 0..8 from five runs read from runs[0] with step, or -1.
int _databar_decode_finder(BarcodeState *state, const uint16_t *runs, int step);
// 1 when four runs have the proportions of a finder's elements 2 to 5.
int _databar_finder_test(const uint16_t *runs);
// Finder pair of an omnidirectional checksum (0..78).
void _databar_rss14_finders(int checksum, int *left, int *right);
// GS1 check digit of 13 digits (weights 3, 1 from the left).
int _databar_gtin_check_digit(const char *digits13);

// ---- Expanded (databar_expanded.cpp) ----
int _databar_read_expanded(const uint16_t *runs, BarcodeState *state, int row, int x, int index, int runCount);
int _databar_read_expanded_stacked(BarcodeState *state, int row, int x, const uint16_t *runs, int index,
                                   int runCount, int quiet_size);
// 1 when the runs from index hold an Expanded finder at +9 with an Expanded
// character on either side: the row of an Expanded Stacked symbol with one
// pair to a row, which has the shape of a stacked half.
int _databar_expanded_pair_at(const uint16_t *runs, int index, int runCount);
// Text of an assembled segment; 1 when it was made without reading past the data.
int _databar_decode_expanded_data(DatabarExpandedSegment *segment);
// The element string of a composite's 2-D part (PDF417 text); a heap string or null.
char *_databar_decode_composite(BarcodeState *state, const char *text);
// The same from the component's bit string (bitCount bits, the first the most
// significant bit of bytes[0]): the data of a CC-A, or the bytes of a CC-B or CC-C.
char *_databar_decode_composite_bits(const unsigned char *bytes, int bitCount);
