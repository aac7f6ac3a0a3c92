// Preparation of a page bitmap before it is scanned: gamma correction, the bilevel
// test, the automatic threshold, binarisation to 1 bit, the 8-bit grey copy, the
// polarity guess, inversion of 1-bit pages and the scan rectangle.
//
// Grey values run from 0 (black) to 255 (white). Rows are stored bottom-up and
// 1-bit rows start at the most significant bit. The scan treats a set bit of a
// 1-bit page as black, so a prepared 1-bit page must have polarity 0.
//
// Photometric (polarity) values: 0 means a set bit of a 1-bit page is black, any
// other value means a set bit is white; QV_PHOTOMETRIC_AUTO asks the page driver
// to guess (with _qv_guess_photometric).
//
// Bitmaps made here (records and pixels) come from malloc and are released with
// free(), the pixels first. The options used are those of state->pOptions.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// Replaces every byte of the pixel buffer (bmWidthBytes x bmHeight, channel and
// padding bytes included) through one 256-entry table of
// trunc(i^e x 255 / 255^e), e = GammaCorrection / 100. Does nothing when
// GammaCorrection is 0, 100 or above 5000, or below 8 bits per pixel.
void _qv_gamma_correct(BarcodeState *state, QVBitmap *bitmap);

// 1 when the image is not already bilevel: 1-bit pages give 0, 2- to 7-bit pages
// 1; deeper pages 1 when some byte of the buffer lies strictly between m and
// 256 - m (m = MinThresholdDiff & 0xFF; m = 0 never qualifies).
int _qv_needs_threshold(const QVBitmap *bitmap, const BarcodeState *state);

// A threshold on the image's own scale, from a histogram that samples every
// pixel of every 10th row and every 10th pixel of the others: 8 bits 0..255,
// 4 bits 0..15, 16 bits 0..15, 24 and 32 bits the sum of the first three bytes
// (0..765). Returns half the histogram size when the populated bins have a gap of
// at least half the histogram, else the middle populated bin (see prepare.cpp).
int _qv_auto_threshold(BarcodeState *state, const QVBitmap *bitmap, uint16_t photometric);

// Returns the bitmap to scan and sets bNeedsThreshold:
//  - a 1-bit page: the same bitmap (bNeedsThreshold 0);
//  - grey scanning (ColorProcessingLevel > 0 and the page is not bilevel): an
//    8-bit page itself, any other depth a new grey copy;
//  - otherwise a new 1-bit page, rows of (width - 1) / 8 + 1 bytes (not padded),
//    a bit set where the pixel is below the threshold (photometric 0) or above it
//    (any other photometric), so the new page keeps the polarity named.
// When a new bitmap is made, the input is freed as far as tempCopyFlags says it
// is a temporary copy (pixels [0], record [1]), and then both flags and
// bMayModifyBitmap are set to 1. Null with nError -4 when memory is exhausted (the
// input is then left as it was).
QVBitmap *_qv_binarise(BarcodeState *state, QVBitmap *bitmap, uint16_t photometric);

// A new 8-bit grey copy (rows padded to 4 bytes): 1 bit gives 0 or 255 by
// polarity, 4 bits nibble x 16, 8 bits copied, 16 bits value x 16, 24 and 32 bits
// the mean of the first three bytes; other depths stay 0. Null with nError -4 when
// memory is exhausted. The state may be null (nError is then not set).
QVBitmap *_qv_make_grey8(BarcodeState *state, const QVBitmap *bitmap, uint16_t photometric);

// The polarity to use for a 1-bit page: 0 when more than 70 % of its bytes are
// 0x00, else 1 when more than 70 % are 0xFF, else photometric & 1. Deeper pages
// return photometric unchanged.
uint16_t _qv_guess_photometric(BarcodeState *state, const QVBitmap *bitmap, uint16_t photometric);

// Complements every byte of a 1-bit page in place; other depths are left alone.
void _qv_invert_mono(BarcodeState *state, QVBitmap *bitmap);

// Sets state->scanWindow (left, height - top, right, height - bottom; storage rows
// run bottom-up) and whitens the pixels outside the rectangle: 0 bits on a 1-bit
// page, 255 bytes on deeper pages. left = -1 means the whole page (nothing is
// cleared). mode 1 reads the four values as percentages of width and height. Only
// the page's own bytes are ever touched, whatever the rectangle.
void _qv_apply_scan_rect(BarcodeState *state, uint8_t *pixels, int width, int bytesPerRow, int bitsPerPixel,
                         int height, int left, int top, int right, int bottom, int mode);
