// The EAN/UPC reader (ISO/IEC 15420): EAN-13, EAN-8, UPC-A and UPC-E with their
// 2- and 5-digit add-ons, from the runs of one scan line.
//
// The line dispatcher calls one entry with a kind: 2 EAN-13 (reader bit
// QV_BIT_EAN13, option ReadEAN13), 3 EAN-8 (QV_BIT_EAN8, ReadEAN8), 4 UPC-A
// alone (QV_BIT_EAN13, ReadUPCA while ReadEAN13 is off) and 5 UPC-E
// (QV_BIT_UPCE, ReadUPCE). Each digit is four runs (7 modules) matched against
// the L (odd parity) and G (even parity) patterns; a symbol is validated as read
// and as read backwards, so a right-to-left line gives the digits in their
// normal order. Reads are reported on one row as "EAN13", "UPCA", "EAN8" or
// "UPCE"; QV_FLAG_RETEST (0x80) marks a symbol whose modules are below 2 pixels.
//
// Every read of a run is bounded by the run count the dispatcher gives: runs
// past it may be stale.
#pragma once

#include <cstdint>

#include "linear/linear.h"

struct BarcodeState;

// Kinds of the dispatch entries.
constexpr int QV_UPCEAN_KIND_EAN13 = 2;
constexpr int QV_UPCEAN_KIND_EAN8 = 3;
constexpr int QV_UPCEAN_KIND_UPCA = 4;
constexpr int QV_UPCEAN_KIND_UPCE = 5;

// Room of each per-position string of a read (digits, L digits, G digits, set
// letters): up to 20 positions and a terminating 0.
constexpr int QV_UPCEAN_MAX_POSITIONS = 20;

// The character that stands for a digit that was not read ('0' - 1).
constexpr char QV_UPCEAN_NO_DIGIT = '/';
// Set letters: L (odd parity) 'e', G (even parity) 'o', a guard where one was expected 'g'.
constexpr char QV_UPCEAN_SET_L = 'e';
constexpr char QV_UPCEAN_SET_G = 'o';
constexpr char QV_UPCEAN_SET_GUARD = 'g';

// ---- The reader (dispatch entry) ----

// Reads the symbol whose start guard begins at runs[index]. Returns, for EAN-13,
// EAN-8 and UPC-A, the run index after the end guard when a barcode was
// reported; for UPC-E 1; else 0.
int _qv_read_upcean(BarcodeState *session, int row, int x, uint16_t *runs, unsigned index, unsigned runCount,
                    int quiet_size, int kind);

// ---- Steps of the reader ----

// 0 when the three runs at index are each within module / 2 + 1 of the module,
// else -1 (also when they do not all lie below runCount).
int _upcean_guard_test(BarcodeState *session, int index, const uint16_t *runs, int runCount, float module);

// One digit at index: the digit 0-9 with its set letter and the digits of the
// best L and G rows (-1 when none fits), or -1. With guardExpected the runs are
// tested for a guard instead: -1 always, with the set letter 'g' when one is there.
int _upcean_read_char(int index, BarcodeState *session, const uint16_t *runs, int runCount, int row,
                      int guardExpected, char *set, int *lDigit, int *gDigit, float module, int thinSpace);

// The table row 0-19 (0-9 L, 10-19 G) of the four runs at index, or -1. The L
// and G digits are those of the best L and best G rows, -1 when too far off.
int _upcean_decode_digit(int index, const uint16_t *runs, int runCount, int row, float module, int *lDigit,
                         int *gDigit, int thinSpace);

// Matchers for modules above 2 pixels, where rounding each run is reliable
// enough: the row 0-19 or -1.
int _upcean_match_digit(int index, const uint16_t *runs, float unit, int *lDigit, int *gDigit);
int _upcean_match_edges(const uint16_t *w, float unit);
int _upcean_match_rounded(const uint16_t *w, float unit);

// Validation of a whole read: 0 when valid (the strings are left in the valid
// orientation; the EAN-13 first digit is filled in), else -1. EAN-13 and EAN-8
// are valid as read or reversed; UPC-E, which the reader only meets from its
// start guard, as read. digits and sets hold 13 (EAN-13), 8 (EAN-8) or 6 (UPC-E)
// positions.
int _upcean_validate_ean13(char *digits, char *sets);
int _upcean_validate_ean8(char *digits, char *sets);
// For UPC-E, text receives the reported form (the twelve-digit UPC-A form with
// ConvertUPCEToEAN13, else the eight-digit UPC-E form, each without its check
// digit unless ShowCheckDigit); textSize is its room (at least 13).
int _upcean_validate_upce(char *digits, char *sets, int convertToUpca, int showCheckDigit, char *text,
                          int textSize);

// The tests behind validation: 0 when the digits pass, else -1.
int _upcean_check_ean13(char *digits, const char *sets);
int _upcean_check_ean8(const char *digits, const char *sets);
// The UPC-A form of six UPC-E digits: 0 with the twelve digits (check digit
// last) in upca, or -1 when the sets give no check digit or it does not match.
int _upcean_expand_upce(const char *digits, const char *sets, char *upca);

// The add-on whose guard begins at runs[first]: its value with its length (2 or
// 5) and the run index after its last bar, or -1.
int _upcean_read_addon(int first, BarcodeState *session, const uint16_t *runs, int row, int runCount,
                       int thinSpace, float module, int *length, int *endIndex);
// 0 when the three runs are an add-on guard (1-1-2 modules) for the module, within
// part of a module, else -1.
int _upcean_addon_guard_test(const uint16_t *guard, float module);
