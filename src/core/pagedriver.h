// The page reading drivers: one page bitmap from a loader, a caller or a page
// callback goes through the page clock, the options blocks that apply to the
// page, the preparation, the skew angles, the horizontal and vertical passes of
// the line driver, the QR page decode and its median-filter retry, and the page
// finish. Also the page loop of a document whose pages come from callbacks, and
// the preparation pipeline the demonstration export shows.
//
// Ownership: the caller's bitmap is never freed here (it may be inverted in
// place during the read and is inverted back before QVReadBarCodeFromBitmap
// returns). Working copies (prepared bitmap, rotated copy, grey image, private
// pixels for the noise reduction) live for one step and are freed by the step
// that made them. Pages of the callback loop come from the runtime heap and are
// freed (pixels, then record) after each page.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "core/types.h"

// ---- Entries ----

// A caller's bitmap: clears the results, reads it as the single page (every
// options block applies; a dpi below 0.1 becomes 200), retypes invalid full
// ASCII Code 39 when ExtendedCode39 is on, and restores the caller's pixels when
// the preparation inverted them. Returns the page's count or a negative error.
int QVReadBarCodeFromBitmap(BarcodeState *session, QVBitmap *bitmap, float dpi, char ***values, char ***types,
                            uint16_t photometric);

// One page inside any page loop (iPage and bPageMode set by the loop). Returns
// the page's new found barcodes, a negative error of the blocks, or 0 when the
// page finish failed. values and types receive the hand-out arrays.
int _QVReadBarCodeFromBitmap(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric,
                             char ***values, char ***types);

// The page loop over pageCount pages given by loadPage (pages numbered from 1;
// a page is read only when some options block has PageNo 0 or its number).
// Returns the number of barcodes found in the document, or -1 when a page
// cannot be loaded (nError -1; pages read before it keep their results).
int QVReadBarCodeFromCallBack(BarcodeState *session, const char *fileName, QV_LOAD_PAGE loadPage,
                              QV_FREE_PAGE freePage, QV_SPLIT_PAGES splitPages, void *context, int pageCount,
                              char ***values, char ***types);

// ---- Steps (each: a count, or a negative error) ----
int _qv_read_bitmap_option_sets(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric,
                                char ***values, char ***types);
int _qv_read_bitmap_core(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                         char ***types);
// The bitmap to scan (the input itself, or a working copy named by
// tempCopyFlags), or null on failure (nError -2 for more than one plane, -4 for
// memory). Also sets resolution, bitmapWidth and bitmapHeight.
QVBitmap *_qv_prepare_bitmap(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric);
int _qv_scan_angles(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                    char ***types);
int _qv_scan_at_angle(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, int angle,
                      char ***values, char ***types);
int _qv_scan_bitmap_passes(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                           char ***types);
int _qv_scan_horizontal(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                        char ***types);
int _qv_scan_vertical(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                      char ***types);

// ---- QR median retry ----
// 1 when ReadQRCode is on, no QR Code was found on the page, and a bit of
// QRCodeAutoMedianFilter matches the page (1: 1 bit, 2: 8 bits, 4: deeper,
// 8: a page of a PDF file).
int _qv_qr_median_retry_wanted(BarcodeState *session, QVBitmap *bitmap);
// One more read with only QR Code and a median filter; the block is restored
// afterwards. Returns that read's result.
int _qv_qr_median_retry(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                        char ***types);
// Turns every symbology switch of the block off.
void _qv_clear_symbologies(BarcodeOptions *options);

// ---- Grey image for the two-dimensional readers ----
void _qv_make_grey_image(QVBitmap *bitmap, BarcodeState *session);
void _qv_free_grey_image(BarcodeState *session);
// Frees a bitmap's pixel buffer (the caller frees the record).
void _QVFreeBitmap(BarcodeState *session, QVBitmap *bitmap);

// The demonstration pipeline: gamma, binarisation, median filter, noise
// reduction for orientation (5 or 10). The returned bitmap and any copy it
// names belong to the caller (tempCopyFlags are cleared); null on failure.
QVBitmap *_qv_preprocess_bitmap(BarcodeState *session, QVBitmap *bitmap, uint16_t photometric, int orientation);

// ---- Parts of other modules the drivers call ----
// Each entry has one call site in the drivers. A null entry is a part not built
// yet: the page is then read at angle 0, on the calling thread, without QR
// decode and without a split.
struct QvPageHooks {
    // Fills deskewAngles / nDeskewAngles; returns the first angle (0: none).
    int (*estimateSkew)(BarcodeState *session, QVBitmap *bitmap, uint16_t photometric);
    // A new rotated copy (record and pixels from the heap) or null.
    QVBitmap *(*rotateBitmap)(BarcodeState *session, QVBitmap *bitmap, int angle, uint16_t photometric);
    // Maps the found results from firstFound on back to the unrotated page.
    void (*unrotateResults)(BarcodeState *session, int firstFound, QVBitmap *pageBitmap);
    // Two-way reading of one bitmap (both passes at once).
    int (*useTwoWayThreads)(BarcodeState *session);
    int (*scanTwoWay)(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                      char ***types);
    // Page-parallel reading of the current source (then the split driver).
    int (*usePageThreads)(BarcodeState *session);
    int (*readPagesThreaded)(BarcodeState *session);
    // Decodes the QR finder patterns the horizontal pass collected.
    void (*qrDecodePage)(BarcodeState *session, QVBitmap *bitmap);
    // The split driver after a document's page loop.
    void (*splitPages)(BarcodeState *session);
};
// The library's own hooks, from the wiring place (src/readers/wiring.cpp).
const QvPageHooks *_qv_wired_page_hooks(void);
// Replaces the hooks (null: the library's own). Process-wide; set only while no
// scan runs.
void _qv_page_driver_set_hooks(const QvPageHooks *hooks);
