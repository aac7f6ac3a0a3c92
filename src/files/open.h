// Opening files by name under the state's FilePathEncoding.
//
// With FilePathEncoding 1 a name is UTF-8 and is converted to UTF-16 before it is
// opened. On this platform names are bytes, so the converted copy only decides
// whether the name is usable: a name that is not valid UTF-8 is not opened. The
// converted texts are freed before each function returns.
#pragma once

#include <cstdio>
#include <tiffio.h>

struct BarcodeState;

// A new UTF-16 copy of a UTF-8 text (terminated; the caller frees it with free),
// or null when the text is null or empty, is not valid UTF-8, or memory runs out.
char16_t *_qv_utf8_to_wide(const char *text);

// libtiff's open of a named file; null on failure (or an unusable UTF-8 name).
TIFF *_qv_tiff_open(BarcodeState *state, const char *name, const char *mode);

// The low-level open; -1 on failure.
int _qv_open(BarcodeState *state, const char *name, int flags);

// The secure-form stream open: 0 and *stream set, else the runtime's error
// code (errno), -1 when a text cannot be converted. *stream is null on failure.
int _qv_fopen_s(BarcodeState *state, FILE **stream, const char *name, const char *mode);

// The stream open; null on failure.
FILE *_qv_fopen(BarcodeState *state, const char *name, const char *mode);
