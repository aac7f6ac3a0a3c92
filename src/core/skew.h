// Skew estimation and rotation: the angles a page is scanned at, the rotated
// copies, and the mapping of what a rotated scan found back onto the page.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// Fills deskewAngles / nDeskewAngles (at most 6 angles, 0 or 10..80 degrees,
// pairwise at least 10 apart) from how bar edges drift between scan lines 10
// apart in both orientations. Returns the first angle (0 when nothing was done:
// a rotated copy, DeskewMode 1, or DeskewMode 0 without RotateBy45IfNoBarcode).
int _qv_estimate_skew(BarcodeState *state, QVBitmap *bitmap, uint16_t photometric);

// Adds one orientation's edge offsets (the state's line fields name it) to the
// histograms P (offsets 0..g) and N (offsets -1..-g by magnitude).
void _qv_collect_skew_histograms(BarcodeState *state, QVBitmap *bitmap, int g, int *P, int *N);

// Counts the offsets of one three-line window for the edges of one parity (0:
// starts of black runs, 1: their ends). The lines are cumulative end positions.
// An offset counts when the edge goes on straight through all three lines
// (offsets differing by less than tolerance).
void _qv_skew_histogram(int middleCount, BarcodeState *state, QVBitmap *bitmap, int g, int parity, int tolerance,
                        const uint16_t *firstLine, const uint16_t *middleLine, const uint16_t *lastLine,
                        int firstCount, int lastCount, int *N, int *P);

// The highest bin: a P index (>= 0) or minus an N index; a tie goes to N.
int _qv_histogram_peak(int g, const int *P, const int *N);

// Builds the angle list from the histograms (which it clears bin by bin) by
// DeskewMode and DeskewAfterNormalScan; returns its first entry.
int _qv_skew_angles_from_histograms(BarcodeState *state, int g, int *P, int *N);

// Adds one angle in degrees: below 10 in magnitude it is 0, negative ones get 90
// added; an angle within 10 of a listed one, or a seventh, is ignored.
void _qv_add_skew_angle(BarcodeState *state, double angle);

// A new copy of a 1- or 8-bit page (other depths go through an 8-bit grey copy)
// turned by angle degrees (1..89), nearest pixel, new pixels white. Record and
// pixels come from malloc; the caller frees both. Sets rotationSin/Cos and
// bitmapWidth/Height to the copy's. Null for other angles, and null with
// nError -4 when memory is short.
QVBitmap *_qv_rotate_bitmap(BarcodeState *state, QVBitmap *bitmap, int angle, uint16_t photometric);

// Maps a point of the scanned copy (y from the top) back onto the page; the
// point is unchanged while rotationAngle is 0.
void _qv_unrotate_point(const BarcodeState *state, int x, int y, int *x0, int *y0);
// rect: left, top, right, bottom; becomes the bounding box of its mapped corners.
void _qv_unrotate_rect(int32_t *rect, const BarcodeState *state);
// Clears the page bytes under a result's rectangle (scan coordinates), so that
// later angles do not read it again. Only when bMayModifyBitmap is set.
void _qv_blank_result_rect(QVBitmap *pageBitmap, const BarcodeState *state, const int32_t *position);
// Blanks and maps back every found result from firstFound on.
void _qv_unrotate_results(BarcodeState *state, int firstFound, QVBitmap *pageBitmap);
