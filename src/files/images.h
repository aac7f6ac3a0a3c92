// The JPEG, PNG and GIF loaders: one image file (or, for JPEG, a stream held in
// memory) as a QVBitmap with its resolution and photometric value.
//
// Every loader returns a record and its pixel buffer, two malloc blocks that
// belong to the caller (free the pixels, then the record), or null. Rows are
// padded to 4 bytes. No loader reads a resolution from the file: every image is
// taken at 200 dpi.
//
//   JPEG  8 bits grey or 24 bits in the decoder's red, green, blue order;
//         photometric 0. CMYK and YCCK images are turned into 8-bit grey (the
//         colour the inks print, as luminance); other colour spaces are refused.
//   PNG   32 bits blue, green, red, then alpha (0xFF without one); photometric 1.
//   GIF   24 bits blue, green, red; photometric 1. A colour index past the end of
//         the colour map used shows as black.
//
// Sizes from a file are computed in 64 bits; an image whose pixel buffer would
// pass QV_IMAGE_MAX_PIXEL_BYTES is refused before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/types.h"

// The decoder headers define their own names; the procedures below only need
// the decompressor and the GIF colour map.
#include <gif_lib.h>
#include <jpeglib.h>

struct BarcodeState;

// Largest pixel buffer a loader makes (and the memory libjpeg may take for its
// own buffers, a progressive image's coefficients among them).
constexpr uint64_t QV_IMAGE_MAX_PIXEL_BYTES = uint64_t(1) << 30;

// ---- JPEG ----
// size 0: data is a file name (opened through _qv_fopen, so FilePathEncoding
// applies); otherwise data is a block of size bytes holding a JPEG stream, read
// through the memory source below. bottomUp stores the image's top row last.
// A damaged stream gives null; a stream cut short gives the part that is there,
// the rest as the decoder fills it. nError -4 when memory runs out or the image
// is larger than the limit. bmWidth is the padded row divided by the components
// (a grey image 101 wide reports 104, its last columns white).
QVBitmap *_QVLoadJPEGImage(BarcodeState *state, const void *data, size_t size, int bottomUp, float *resolution,
                           uint16_t *photometric);
// The file form, bottom-up.
QVBitmap *_QVLoadJPEGImageFile(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);

// The memory source: installs the procedures on cinfo over the block (which
// must outlive the decompression). At the end of the block the source hands
// libjpeg an end-of-image marker, so a stream cut short ends there and nothing
// past the block is read.
void _qv_jpeg_memory_src(j_decompress_ptr cinfo, const uint8_t *block, size_t size);
boolean _qv_jpeg_fill_input_buffer(j_decompress_ptr cinfo);
void _qv_jpeg_skip_input_data(j_decompress_ptr cinfo, long count);
// Ends a load at a fatal libjpeg error: back to the loader, which releases what
// it made (the error manager must be the loader's own, see jpeg.cpp).
void _qv_jpeg_error_exit(j_common_ptr cinfo);

// ---- PNG ----
QVBitmap *_QVLoadPNGImage(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);
QVBitmap *_QVLoadPNGImageFile(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);
// The scan's own load: a grey image without transparency as 8-bit grey (every
// pixel the value of the 32-bit form's equal channels, rows bottom-up, padded to
// 4 bytes, bmBitsPixel 8), so that the page is not widened to 32 bits only to be
// turned back into grey; every other image as _QVLoadPNGImage gives it.
QVBitmap *_QVLoadPNGImageForScan(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);

// ---- GIF ----
// Image number PageNo of the current options block (0 means 1), composed on the
// screen's background over every image before it; past the last image, all of
// them. Null for a damaged file, an image that leaves the screen, or a file
// without a colour map.
QVBitmap *_QVLoadGIFImage(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);
// The scan's own load: an image whose colour map holds only greys as 8-bit grey
// (every pixel the value of the 24-bit form's equal channels, rows bottom-up,
// padded to 4 bytes); every other image as _QVLoadGIFImage gives it.
QVBitmap *_QVLoadGIFImageForScan(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric);

// The 24-bit record of height canvas rows of width colour indexes (row 0 the top
// row), bottom-up, through the colour map. Null when memory runs out or the
// record would pass the limit.
QVBitmap *_qv_gif_rows_to_bitmap(int width, GifPixelType *const *rows, int height, const ColorMapObject *map);
