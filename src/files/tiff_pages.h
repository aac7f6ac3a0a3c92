// The TIFF page loop: every directory of a TIFF file (by name or on a file
// descriptor the caller opened) that some options block asks for is loaded and
// scanned at once; the split hooks run after each page and the split driver
// after the file; without MultipleRead the loop stops at the first page that
// leaves a barcode in the results.
//
// Every function returns the scan's count when it is positive, else 0 or the
// reader's negative error (nError set). values and types receive the state's
// hand-out arrays (either may be null).
#pragma once

#include <tiffio.h>

#include "core/state.h"

// The TIFF reader by name: counts the pages, opens the file twice (tags and
// scanlines from one handle, the RGBA image from the other) and runs the page
// loop, then the split driver. -1 with nError -1 when the file cannot be opened.
int QVReadBarCodeFromTiff(BarcodeState *state, const char *path, char ***values, char ***types);

// The TIFF reader on an open file descriptor: one handle serves both roles, no
// page count and no split driver. The descriptor stays open; the caller closes
// it. -1 with nError -1 when libtiff cannot read a TIFF from it.
int QVReadBarCodeFromFdTiff(BarcodeState *state, int fd, char ***values, char ***types);

// The page loop over handles a and b, both on the first directory (a and b may
// be the same handle). path is the source name for the split hooks (or null).
// A page that cannot be loaded, and a directory that the file names but that
// cannot be read (the pages from there on), are skipped and noted in the
// state's skippedPages (-1 for a directory). Returns nFound when positive, else
// the last page error (0 when none), or -1 when the hand-out arrays cannot be
// built.
int _qv_read_tif_pages(BarcodeState *state, TIFF *a, TIFF *b, const char *path, char ***values, char ***types);

// Loads and scans the current directory. Returns the page's new results, or the
// loader's error (-2, -4) when the page cannot be loaded.
int _QVReadBarCodeFromTiff(BarcodeState *state, TIFF *a, TIFF *b, char ***values, char ***types);

// ---- Parts of other modules the TIFF reader calls ----
// Each entry has one call site; a null entry is a part not built yet and is
// skipped: the pages are then read one after the other on the calling thread,
// and nothing is split.
struct QvTiffPageHooks {
    // Page-parallel reading of the file (then the split driver): when
    // usePageThreads says so, readPagesThreaded reads every page and returns the
    // count (16 bits) or -1.
    int (*usePageThreads)(BarcodeState *state);
    int (*readPagesThreaded)(BarcodeState *state);
    // After page (from 1) was read without error, in the group split mode.
    int (*splitEveryNPages)(int page, BarcodeState *state, const char *path);
    // After a page that gave no barcode, in the value split mode.
    int (*splitUserValue)(BarcodeState *state);
    // The split driver after the file's page loop.
    void (*splitFile)(BarcodeState *state);
};
// The library's own hooks, from the wiring place (src/readers/wiring.cpp).
const QvTiffPageHooks *_qv_wired_tiff_page_hooks(void);
// Replaces the hooks (null: the library's own). Process-wide; set only while no
// scan runs.
void _qv_tiff_pages_set_hooks(const QvTiffPageHooks *hooks);
