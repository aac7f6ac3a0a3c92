// The value filters that a result must pass: a regular expression (POSIX
// extended syntax, case-insensitive) searched in the value text.
#pragma once

struct BarcodeState;

// 1 when value passes pattern: an empty pattern or value always passes, and so
// does a pattern that does not compile. The check digit (the last character) is
// hidden from the test when ShowCheckDigit is on and the type begins "CODE39"
// with Code39Checksum on, "CODE25" with Code25Checksum on, or "EAN" or "UPC".
// Compiled expressions are kept per thread, keyed by the pattern text, so a
// pattern is compiled once per thread rather than once per read.
int _qv_pattern_test(BarcodeState *state, const char *value, const char *pattern, const char *type);

// Number of compiled expressions the calling thread keeps (for tests).
int _qv_pattern_cache_size(void);
