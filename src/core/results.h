// The result store of a BarcodeState: one candidate per distinct barcode seen in
// the scan, the reads counted for it, and the found list of the candidates that
// were promoted. Every decoder reports through the add operations below.
//
// Ownership: the state owns every value and type copy; the found list (ppFound)
// and the hand-out arrays only point into the candidate array. Pointers taken
// from ppFound stay valid across growth (the found list is re-pointed when the
// candidate array moves); a BarcodeResult* kept by a caller across an add does not.
//
// Rows are row numbers of the current pass; start and end are run positions
// along the current line (end exclusive), counted from the far end while the line
// is dispatched reversed (bReversedRuns with lineLength).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// Size of the buffer a whole-symbol add converts its value in (the Encoding
// conversions may lengthen the text). The store copies the caller's value into a
// buffer of its own, so callers may pass short texts and literals.
constexpr int QV_RESULT_VALUE_BUFFER = 8192;

// Every change of the found list other than an append at its end (a reset,
// growth, removal or reordering) calls this, so views kept of the list are rebuilt.
void _qv_found_list_changed(BarcodeState *state);

// ---- Add operations (every decoder reports through these) ----

// A linear read of one scan line. Counts the read for every matching candidate or
// makes a new candidate; promotes a candidate once its count reaches
// PrefOccurrence and it passes the filters. Returns 0 when the read was counted
// or became a new candidate, -1 when it was refused (UNREAD not asked for, value
// filter of plain Code 39, length bounds, or no memory).
int _qv_add_bar_code(BarcodeState *state, const char *value, const char *type, int firstRow, int lastRow,
                     int start, int end, int flags);

// _qv_add_bar_code with firstRow = lastRow = row and flags 0.
int _qv_add_row_bar_code(BarcodeState *state, const char *value, const char *type, int row, int start,
                         int end);

// A whole two-dimensional symbol (or an unread region). The value is converted by
// the current Encoding in the store's own buffer, then filtered (ReadNumeric,
// Pattern); a symbol of the same type and value on the page whose rectangle
// touches the given one widened by MinSeparation is refused. The new candidate
// counts PrefOccurrence reads and carries quality (percent); it is promoted at
// once (UNREAD adds never are). Returns the found index, or -1 when refused or
// not promoted.
int _qv_add_2d_bar_code(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry,
                        int row, int flags, int quality);

// A page value given by the user (type "USER"): _qv_add_2d_bar_code with flags 0
// and quality 100.
int _qv_add_user_bar_code(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry,
                          int row);

// A result added without counting (the PDF417 diagnostic line). With promote:
// confidence PrefOccurrence and promotion, returns the found index or -1. Without:
// confidence MinOccurrence, left for the page-end rescue, returns -1.
int _qv_add_bar_code_direct(BarcodeState *state, const char *value, const char *type, BarcodeGeometry geometry,
                            int row, int promote);

// ---- Store steps behind the add operations ----

// Makes candidate nCandidates from a copy of value and type, with position and
// extent as given, confidence 1 and the current page, direction, slope and
// angle; then tries promotion with the row-span test. Returns 1, or 0 when memory
// could not be had (the store is unchanged).
int _qv_new_tmp_bar_code(BarcodeState *state, const char *value, const char *type, const BarcodeGeometry *position,
                         int row, int flags, const BarcodeGeometry *extent);

// Counts one more read (value, its rectangle, its row) for candidate index, fills
// its unknown characters from the read, and tries promotion. Returns 1.
int _qv_add_tmp_bar_code(BarcodeState *state, int index, const char *value, const BarcodeGeometry *rect, int row);

// Promotion of candidate index into the found list; rowSpanTest asks for the
// test that the reads span more than PrefOccurrence rows at one slope. Returns 1
// when the candidate is (or already was) in the found list, else 0.
int _qv_add_found_bar_code(BarcodeState *state, int index, int rowSpanTest);

// Makes room for candidate index (and one more): 0, or -1 when memory ran out
// (the store stays as it was and usable).
int _qv_reserve_results(BarcodeState *state, int index);

// ---- Lifecycle ----

// Bits of bAbort. The drivers raise QV_ABORT_STOP themselves (the first barcode when
// just one is wanted, a failed worker); every reset of the results clears it. An
// abort the caller asks for (the background-scan abort) is QV_ABORT_CALLER, which
// the reset keeps, so that an abort given before the scan reached its reset is not
// lost; the scan entries clear it when the next scan starts.
constexpr uint8_t QV_ABORT_STOP = 1;
constexpr uint8_t QV_ABORT_CALLER = 2;

// Start of a scan: releases every candidate and the arrays and clears the scan's
// counters and flags, the abort asked for by a caller excepted (nothing while a
// worker copy's page loop runs); resets the worker copies that have a thread the
// same way.
void _qv_init_results(BarcodeState *state);
// Frees value and type of records first..last (inclusive, clamped to the
// capacity) and zeroes their confidence.
void _qv_free_result_records(BarcodeState *state, int first, int last);
// Frees the candidate array, the found list and the readers' parallel arrays
// (with any value and type copies still held) and sets the capacity to 0.
void _qv_free_result_arrays(BarcodeState *state);
// Forgets the five array pointers and the capacity without freeing them (a fresh
// state, or a worker copy whose pointers came from its parent).
void _qv_clear_result_arrays(BarcodeState *state);

// ---- Questions the readers and the page finish ask ----

// 1 for "DATAMATRIX", "QRCODE" and "PDF417".
int _qv_is_2d_type(const char *type);
// Equal lengths and, at every position, equal characters or an unknown mark on
// either side.
int _qv_values_match(const char *a, const char *b);
// MinSeparation scaled from 300 dpi to the page resolution (truncated).
int _qv_min_separation_pixels(BarcodeState *state);
// 1 when rect (a read of the current pass) lies inside candidate's rectangle
// widened by the scaled MinSeparation and both come from the same pass kind.
int _qv_same_position(BarcodeState *state, const BarcodeResult *candidate, const BarcodeGeometry *rect);
// 1 when known is a read of the same type and value on the given page whose
// rectangle meets [left, right] x [top, bottom] widened by sep on every side:
// the store then takes a two-dimensional read there as a repeat of known.
int _qv_repeats_2d_read(const BarcodeResult *known, const char *type, const char *value, int page, int64_t left,
                        int64_t top, int64_t right, int64_t bottom, int64_t sep);
// ReadNumeric then Pattern of the current options; 1 when the value passes both.
int _qv_value_filter(BarcodeState *state, const char *value, const char *type);
// 1 when the point at position along the current line, on row, lies inside a
// found result of the current page and pass kind (rows widened by MinSeparation).
int _qv_inside_found_result(BarcodeState *state, int position, int row);

// The lines above the shorter bars of a printed EAN/UPC add-on read the symbol alone:
// drops (confidence 0, for the duplicate removal to compact) every found EAN/UPC
// entry whose value is that of another found entry of its type, page and pass kind
// without its add-on (" " and 2 or 5 digits), lying inside that entry along the
// bars and next to it across them. Returns the number dropped.
int _qv_drop_reads_without_addon(BarcodeState *state);

// ---- Rectangles ----

// The page rectangle of a read spanning start..end on rows firstRow..lastRow of
// the current line (left, top, right, bottom in out's first four values; the
// other values are zeroed).
void _qv_run_span_to_rect(BarcodeState *state, int firstRow, int lastRow, int start, int end, BarcodeGeometry *out);
// The rectangle of a new linear candidate extended along its outer bars
// (falls back to rect when an edge cannot be followed).
void _qv_extend_rect(BarcodeState *state, int firstRow, int lastRow, int start, int end, const BarcodeGeometry *rect,
                     BarcodeGeometry *out);
// Maps an edge rectangle of the current skewed (and perhaps reversed or vertical)
// line back to page coordinates, in place.
void _qv_unskew_rect(BarcodeState *state, BarcodeGeometry *rect);
// Widens dst by both corners of add (its left and right are each compared with
// dst's left and right, and so on).
void _qv_rect_union(BarcodeGeometry *dst, const BarcodeGeometry *add);

// ---- Behind the result getters (i: found-list index) ----

// The hit count of found entry i; the caller checks i.
int _qv_get_occurrence_count(BarcodeState *state, int i);
// Copies the rectangle of found entry i (top and bottom halved on fax-doubled
// pages unless UseScaledFaxCoords), ordered so that left <= right and top <=
// bottom. Returns page + 1, or -1 for i outside 0..nFound-1. Null outputs are
// allowed: then nothing is written.
int _qv_get_result_rect(BarcodeState *state, int i, int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
// The pass direction (1, 2, 4, 8) of found entry i, or -1 outside the list.
int _qv_get_result_direction(BarcodeState *state, int i);
// Quality percent (1..100) of a linear result from its counts and height.
int _qv_result_quality_percent(BarcodeState *state, const BarcodeResult *result);
// Quality score 1..5 of found entry i (1 outside the list).
int _qv_quality_score(BarcodeState *state, int i);

// ---- Record sizes of the readers' parallel arrays ----
// The store grows pPdf417Candidates, pDatabarHalves and pDatabarSegments with the
// candidate array (same capacity, new records zeroed) and never reads them. The
// reader that owns each record type gives its size through the wiring place
// (src/readers/wiring.cpp); while an entry is null, its array stays null.
struct QvStoreHooks {
    size_t (*pdf417SymbolSize)(void);
    size_t (*databarHalfSize)(void);
    size_t (*databarSegmentSize)(void);
};
const QvStoreHooks *_qv_wired_store_hooks(void);
