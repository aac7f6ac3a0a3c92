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
