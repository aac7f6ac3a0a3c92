// Code 93 and Patch codes: two readers of the line dispatcher that read one row
// without a BarInfo or resync.
//
// Code 93 (reader bit QV_BIT_CODE93, option ReadCode93): characters of six
// runs (three bars, three spaces, nine modules), matched by their edge-to-edge
// distances; a start, data, the C and K check characters, a stop and a
// termination bar. The full-ASCII shift characters are applied to the value.
//
// Patch codes (option ReadPatchCodes, no reader bit): seven elements of which
// two bars are wide; the value is the type name ("Type I" ...), the type
// "PATCH".
#pragma once

#include <cstdint>

struct BarcodeState;

// Character values: 0-42 data, 43-46 the shifts ($), (%), (/), (+), 47 start
// and stop, 48 the end of a symbol read backwards (termination bar and reversed
// stop).
constexpr int QV_CODE93_SHIFT_DOLLAR = 43;
constexpr int QV_CODE93_SHIFT_PERCENT = 44;
constexpr int QV_CODE93_SHIFT_SLASH = 45;
constexpr int QV_CODE93_SHIFT_PLUS = 46;
constexpr int QV_CODE93_START_STOP = 47;
constexpr int QV_CODE93_REVERSED_STOP = 48;
// Values a symbol may hold, start included.
constexpr int QV_CODE93_MAX_VALUES = 509;

// The edge counts (1+2, 2+3, 3+4, 4+5 in modules) and bar modules of value v
// (0..48); null outside.
const uint8_t *_code93_edges(int v);

// Dispatch entry. 1 after a report, else 0.
int _qv_read_code93(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount);
// 1 when the runs at index can start a symbol (the fifth run the widest of six).
int _code93_start_test(unsigned index, const uint16_t *runs, BarcodeState *session, unsigned runCount);
// The value of the six runs at run index (bars widened and spaces narrowed by
// inkAdjustment pixels), or -1.
int _code93_read_char(unsigned runIndex, BarcodeState *session, const uint16_t *runs, unsigned runCount,
                      int inkAdjustment);
// The value of six widths at pitch p (their sum), or -1.
int _code93_match_char(const int *widths, int pitch);
// 1 when the last two of n values (the first the start) are the C and K checks
// of the values between.
int _code93_check_ck(const uint8_t *values, int n);
// Turns n values (the first the start; the last two C and K) into text,
// 0-terminated, in text (room for n bytes at least).
void _code93_values_to_text(const uint8_t *values, int n, char *text);
// One character through a shift state (0 none, or a shift value); -1 ends the
// text (%U, the NUL character).
int _code93_full_ascii_char(int c, int shift);

// Dispatch entry. index + 7 after a report, else 0. Besides the wide-element
// code and the white after it, a read needs the shape of a printed code (wide
// bars 2.5 narrow elements, spaces narrow and alike) and its bars on the lines a
// third of PatchCodeMinOccurrence above and below: strokes of letters on a line
// of text pass the classification but run over a few lines only.
int _qv_read_patch_code(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                        int quiet_size);
// The 7-bit wide-element code of the seven runs at index (the first run the
// highest bit), or -1.
int _patch_read_pattern(const uint16_t *runs, unsigned index, double narrow, unsigned runCount);
// The type name of a code, or null.
const char *_patch_type_name(int code);
