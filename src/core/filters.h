// Filters that run on a prepared page in place: the 3 x 3 box filter (what the
// MedianFilter properties call the median filter) and the noise reduction that
// removes specks and fills gaps along the bars of a scan pass.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// MedianFilterLevel passes (0 counts as 1) of _qv_box_filter. Pages of other
// depths than 1 and 8 bits are left alone.
void _qv_median_filter(BarcodeState *state, QVBitmap *bitmap);

// One pass of the 3 x 3 box filter, in place, on a 1- or 8-bit page. 8 bits: each
// pixel becomes the truncated mean of its 3 x 3 neighbourhood. 1 bit: a pixel is
// set when at least MedianFilterBias of its 3 x 3 neighbourhood are set. The
// outermost rows and columns, which have no full neighbourhood, become white (0
// bits, 255 bytes). Pages narrower or lower than 3 pixels are left as they are.
// Returns 0, or -1 when the page was left unchanged (other depth, too small, no
// memory).
int _qv_box_filter(BarcodeState *state, QVBitmap *bitmap);

// Unpacks storage row `row` into one byte per pixel: 8 bits copies bmWidthBytes
// bytes; 1 bit writes bmWidthBytes x 8 values of 0 or 1. out must hold that many.
void _qv_read_row_pixels(const QVBitmap *bitmap, int row, uint8_t *out);

// Noise reduction of a 1-bit page in place (n = NoiseReduction): along rows for
// orientation 10 (the vertical pass), along columns for orientation 5 (the
// horizontal pass). Black runs shorter than n are cleared; with Despeckle on,
// white gaps shorter than n inside black are first filled. Pages of other depths
// are left alone. Returns 0, or -1 when the page was left unchanged (other depth,
// bad orientation, no memory).
int _qv_noise_reduction(BarcodeState *state, QVBitmap *bitmap, int orientation);

// The per-line step of the noise reduction on `rows` consecutive packed 1-bit
// lines of `width` pixels each, (width - 1) / 8 + 1 bytes per line.
void _qv_despeckle_mono_rows(BarcodeState *state, uint8_t *pixels, int width, int rows);
