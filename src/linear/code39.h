// The Code 39 reader (ISO/IEC 16388) and its Full ASCII conversion.
//
// The reader decodes one symbol from the runs of one scan line, starting at a
// start index the line dispatcher offers (reader bit QV_BIT_CODE39, option
// ReadCode39). Characters are 9 runs (5 bars, 4 spaces, 3 of them wide) plus a
// narrow gap, so a BarInfo with 9 runs per character and 10 per step. A tilted
// symbol is followed across rows by the resync engine; a character that noise
// split into 11 or 13 runs is read again by matching its pixels against the 44
// patterns, or (ErrorCorrection) by merging the speck back into its element.
//
// Character values are the ASCII codes of the 43 data characters and of '*'.
// QV_UNKNOWN_CHAR_VALUE (129) marks a character that could not be read;
// QV_CODE39_REPAIR_CHAR_VALUE (130) marks, while reading only, an unknown
// character that error correction may repair. What remains of either reaches
// the value text as the unknown mark 0x81.
#pragma once

#include <cstdint>

#include "linear/linear.h"

struct BarcodeState;

constexpr int QV_CODE39_REPAIR_CHAR_VALUE = 130;
// Characters a symbol may hold (start and stop included); a line that reads
// on to QV_CODE39_MAX_CHARS + 1 characters is not a symbol.
constexpr int QV_CODE39_MAX_CHARS = 510;

// The reader's record: the shared reading state and the tail only Code 39 uses.
struct Code39Info : BarInfo {
    // For character k: the run index where it began when it was stored as
    // unknown with an adjustment of 0 or less, else -1; and that adjustment.
    int unknownRunIndex[1024];
    int unknownAdjustment[1024];
    int startRunIndex;  // the start index the dispatcher gave
    char startChar;     // the start and stop character, always '*'
};

// ---- The reader (dispatch entry) ----

// Reads the symbol whose first bar is runs[index]. Returns 1 when the symbol was
// read to its end (reported, or dropped by the final quiet-zone test), else 0
// (an "UNREAD" report of a symbol without its stop character also returns 0).
int _qv_read_code39(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int symbolRuns);

// ---- Steps of the reader ----

// 1 when the nine runs at the start index are accepted as the start character
// (with Code39NeedStartStop the shape and proportions of '*'); sets avgCharWidth.
// A '*' two runs further on sets QV_BIT_CODE39 in retestFlags.
int _code39_start_test(Code39Info *info, BarcodeState *session);
// The pReadChar callback: the character at run index, or -1.
int _code39_read_char(BarcodeState *session, BarInfo *info, int runIndex);
// -1 (runs unusable: bNeedsResync follows), 0 (the character spans 9 runs) or
// 9 - k for a character that seems to span k runs.
int _code39_char_alignment(Code39Info *info, BarcodeState *session, int runIndex);
// 0 when the next character's width fits the pitch of the c characters read
// from start run index s, -1 when not.
int _code39_pitch_test(int s, const uint16_t *runs, BarcodeState *session, Code39Info *info, int c, int runCount);

// Wide-element mask (bit 8 - e for wide element e) of nine widths, or -1.
int _qv_mask_barInfo(BarcodeState *session, const uint16_t *runs);
// The two-wide-bars-one-wide-space test of the mask: barOrder and spaceOrder
// hold element indexes, widest first.
int _code39_two_wide_bars_test(const uint16_t *runs, const int *barOrder, const int *spaceOrder);
// The character whose pattern best covers the pixels of runCount runs, or 0.
int _code39_alt_match(BarcodeState *session, const uint16_t *runs, int runCount);
// Repairs the character whose gap is run index a by merging its narrowest run
// into its neighbours: the character, or 129.
int _code39_error_correct(BarcodeState *session, int a, Code39Info *info);
// 1 when the narrowest of the three widest of nine widths is at least 1.8 times
// the widest of the other six.
int _code39_wide_narrow_ratio_test(const uint16_t *widths);

// ---- Reporting and text ----

// Applies Code39Checksum and ShowCheckDigit and reports "CODE39" or "CODE39
// EXTENDED". Returns the add operation's result, or -1 when the check failed.
int _code39_add_barcode(BarcodeState *session, const char *text, int firstRow, int lastRow, int start, int end,
                        int flags);
// 1 when the last character is the modulo-43 check character of the others.
int _code39_check_mod43(const char *text);
// The character's value for the modulo-43 check, or -1 for '*' and any byte that
// is not a Code 39 data character.
int _code39_char_value(int c);
// Full ASCII: the length of the converted text in out (0-terminated), or 0 when
// the text is not valid Full ASCII or the result and its terminator do not fit
// in limit bytes.
int _code39_extended_to_ascii(const char *text, char *out, int limit);
// Converts the text in place; 1 when it held a shift pair and converted, else 0
// with the text unchanged.
int _code39_convert_extended_in_place(char *text);

// The 44 characters in table order ('*', space, 0-9, A-Z, - . $ / + %), their
// wide-element masks, and the character of a mask (0 for none).
extern const char kCode39Chars[44];
extern const uint16_t kCode39Masks[44];
int _code39_char_of_mask(int mask);
