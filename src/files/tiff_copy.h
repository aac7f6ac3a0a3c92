// The TIFF page copier: the current page (directory) of one open TIFF file is
// copied into another open TIFF file. The output's tags are set from the
// source's and the image data is decoded and encoded again in the source's
// compression (old-style JPEG is written as JPEG), keeping the source's planar
// configuration and its organisation in strips or tiles.
//
// The caller positions the source on the page and writes the output's directory
// afterwards (TIFFWriteDirectory); the copier writes none.
//
// Messages go through libtiff's error and warning handlers, with the file they
// concern as the module. Read errors never stop a copy: the unit that failed to
// read is written with what the (zero-filled) buffer holds.
#pragma once

#include <tiffio.h>

// Copies the current page of in into out. Returns 1 when the image data was
// copied, 0 when a copy route failed (a write failed, memory ran out, a page
// layout the copier cannot rearrange, an image too large for one buffer).
int tiffcp(TIFF *in, TIFF *out);

// The TIFF split's entry to the copier: tiffcp on the current page of in.
int _qv_copy_tif_directory(TIFF *in, TIFF *out);

// tiffcp with the reason of a failure told apart.
enum {
    QV_PAGE_COPIED = 1,
    // Nothing of the page's image data was written (a layout the copier cannot
    // rearrange, memory, an image too large for one buffer): the page can be left
    // out with _qv_drop_tif_directory.
    QV_PAGE_NOT_COPIED = 0,
    // libtiff failed to write image data: the output holds part of the page.
    QV_PAGE_WRITE_FAILED = -1,
};
int _qv_copy_tif_page(TIFF *in, TIFF *out);

// Forgets the tags a failed copy set on out, so that no directory is written for
// that page: a directory without its image data would make libtiff refuse it and
// every page after it. Only after QV_PAGE_NOT_COPIED.
void _qv_drop_tif_directory(TIFF *out);
