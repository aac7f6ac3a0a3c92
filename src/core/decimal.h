// Decimal strings: non-negative or signed integers held as ASCII decimal text,
// for the numbers of a few symbologies that outgrow every machine integer (GS1
// DataBar character products, PDF417 numeric and byte compaction).
//
// A decimal string is NUL-terminated: an optional '-' (understood by the
// addition only) followed by digits. Inputs may carry leading zeros and the empty
// string reads as 0. Results carry no leading zeros; zero results come out as
// "0" (an addition of opposite equal magnitudes, a division) or as the empty
// string (an addition of two zeros, a multiplication by or of 0), which callers
// pad to their fixed lengths. Output buffers hold QV_DECSTR_BUFFER characters;
// numbers of more than QV_DECSTR_MAX_DIGITS digits are not supported (a longer
// result is cut, never written past the buffer).
#pragma once

constexpr int QV_DECSTR_BUFFER = 100;
constexpr int QV_DECSTR_MAX_DIGITS = 98;

// Reverses s in place; returns 0.
int _qv_decstr_reverse(char *s);
// 1 when a > b, 0 when equal, -1 when a < b, comparing digit magnitudes.
int _qv_decstr_compare(const char *a, const char *b);
// Appends the decimal text of v; 0, or -1 (s unchanged) when s would grow beyond
// QV_DECSTR_MAX_DIGITS characters.
int _qv_decstr_append_int(char *s, int v);
// out = a + b for signed decimal strings; returns 0. out may not alias a or b.
int _qv_decstr_add(const char *a, const char *b, char *out);
// quotient = num / d for non-negative num and a positive d below 2^24; returns
// the remainder.
int _qv_decstr_divide(const char *num, char *quotient, int d);
// out = a x n for non-negative a and n; returns 0.
int _qv_decstr_multiply(const char *a, char *out, int n);
