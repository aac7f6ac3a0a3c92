// Result-text primitives (UTF-8 building and reading, Shift JIS lookup) and the
// output encodings that the Encoding property applies to whole-symbol results.
//
// Texts are NUL-terminated byte strings; code points are signed 32-bit, -1 meaning
// "none" or "end". The in-place encoders and _qv_utf8_to_bytes need the text's
// buffer to hold QV_ENCODE_BUFFER_SIZE bytes: their output may be longer than the
// input (quoted-printable, character references) but never longer than that.
#pragma once

#include <cstdint>

struct BarcodeState;

constexpr int QV_ENCODE_BUFFER_SIZE = 8192;
// The output of an encoding stops once it reaches this many characters.
constexpr int QV_ENCODE_MAX_TEXT = 8187;
// Number of pairs in the Shift JIS table.
constexpr int QV_SJIS_TABLE_SIZE = 7037;

// 1 when the first length bytes are well-formed UTF-8 of the allowed characters
// (tab, LF, CR, printable ASCII and every multi-byte character); 0 otherwise, and
// for a null or empty text.
int _qv_is_valid_utf8(const char *text, int length);

// The Unicode code point of a Shift JIS code (double-byte codes as lead * 256 +
// trail), or -1 when the code has none.
int32_t _qv_sjis_to_unicode(uint32_t code);

// Appends the UTF-8 form of codePoint to the end of text and terminates it
// (0 is written as C0 80; values above 0x1FFFFF append nothing).
void _qv_utf8_append(char *text, int32_t codePoint);
// Appends each character of an ASCII text; returns that text's length.
int _qv_utf8_append_bytes(char *text, const char *ascii);
// The code point at *position, advancing *position past it; -1 at or beyond the
// end, or for a sequence cut by length (the position then stays).
int32_t _qv_utf8_next(int *position, const char *text, int length);
// Converts text in place to one byte per code point (those above 255 are dropped);
// returns the new length.
int _qv_utf8_to_bytes(char *text);

// In-place output encodings (Encoding 0, 1 with and without QuotedPrintableCharSet, 2).
void _qv_encode_latin1(char *text);
void _qv_encode_quoted_printable(char *text);
void _qv_encode_quoted_printable_bytes(char *text);
void _qv_encode_char_refs(char *text);

// Applies the current options block's Encoding to a whole-symbol result text held
// in a buffer of QV_ENCODE_BUFFER_SIZE bytes.
void _qv_apply_encoding(BarcodeState *state, char *text);
