// The page reading drivers: a caller's bitmap, one page of any page loop, the
// options blocks, preparation, angles, passes, the QR median retry and the
// callback page loop.
#include "core/pagedriver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/filters.h"
#include "core/linedriver.h"
#include "core/pagefinish.h"
#include "core/prepare.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/trace.h"
#include "platform/winlike.h"

namespace {

// Null: the library's own, from the wiring place.
const QvPageHooks *g_hooks = nullptr;

inline const QvPageHooks *hooks() { return g_hooks ? g_hooks : _qv_wired_page_hooks(); }

// Far beyond any page; keeps the copies' sizes sane whatever a record claims.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 34;

inline int foundCount(const BarcodeState *s) { return s->nFound.load(std::memory_order_relaxed); }

// Bytes a row of the record needs for its pixels.
uint64_t minimumRowBytes(const QVBitmap *b) {
    return (uint64_t(uint32_t(b->bmWidth)) * b->bmBitsPixel + 7) / 8;
}

uint64_t pixelBytes(const QVBitmap *b) {
    if (b->bmWidthBytes <= 0 || b->bmHeight <= 0) return 0;
    return uint64_t(uint32_t(b->bmWidthBytes)) * uint32_t(b->bmHeight);
}

void freeWorkingCopies(BarcodeState *s, QVBitmap *b) {
    if (!b) return;
    if (s->tempCopyFlags[0]) {
        std::free(b->bmBits);
        b->bmBits = nullptr;
    }
    if (s->tempCopyFlags[1]) std::free(b);
    s->tempCopyFlags[0] = 0;
    s->tempCopyFlags[1] = 0;
}

// Gives the working record (already a private record copy) pixels of its own,
// rows padded to stride bytes, before a step changes them: the pixels of a
// caller's or a loader's page are never written, and every options block starts
// from the page as it was given.
bool ownPixels(BarcodeState *s, QVBitmap *b, int32_t stride) {
    if (s->tempCopyFlags[0] && stride == b->bmWidthBytes) return true;
    const uint64_t bytes = uint64_t(uint32_t(stride)) * uint32_t(b->bmHeight);
    if (bytes == 0 || bytes > kMaxPixelBytes) {
        s->nError = -4;
        return false;
    }
    auto *pixels = static_cast<uint8_t *>(std::calloc(size_t(bytes), 1));
    if (!pixels) {
        s->nError = -4;
        return false;
    }
    const size_t copy = size_t(stride < b->bmWidthBytes ? stride : b->bmWidthBytes);
    if (b->bmBits) {
        for (int32_t y = 0; y < b->bmHeight; ++y)
            std::memcpy(pixels + size_t(y) * size_t(stride),
                        static_cast<const uint8_t *>(b->bmBits) + size_t(y) * size_t(b->bmWidthBytes), copy);
    }
    if (s->tempCopyFlags[0]) std::free(b->bmBits);
    b->bmBits = pixels;
    b->bmWidthBytes = stride;
    s->tempCopyFlags[0] = 1;
    s->bMayModifyBitmap = 1;
    return true;
}

bool gammaActive(const BarcodeState *s, const QVBitmap *b) {
    const unsigned g = s->pOptions->GammaCorrection;
    return g != 0 && g != 100 && g <= 5000 && b->bmBitsPixel >= 8;
}

// A block applies to a page of a page loop when its PageNo is 0 or the page's
// number (from 1).
bool blockForPage(const BarcodeOptions *o, int page) { return o->PageNo == 0 || int(o->PageNo) == page; }

}  // namespace

void _qv_page_driver_set_hooks(const QvPageHooks *table) { g_hooks = table; }

// ---------------------------------------------------------------- bitmaps

void _QVFreeBitmap(BarcodeState *, QVBitmap *bitmap) {
    if (!bitmap) return;
    std::free(bitmap->bmBits);
    bitmap->bmBits = nullptr;
}

void _qv_make_grey_image(QVBitmap *bitmap, BarcodeState *session) {
    session->pGreyBitmap = nullptr;
    session->ppGreyRows = nullptr;
    session->bGreyImageOwned = 0;
    const BarcodeOptions *o = session->pOptions;
    if (!o->ReadQRCode && !o->ReadDataMatrix) return;
    if (!bitmap || bitmap->bmHeight <= 0) return;

    QVBitmap *grey = nullptr;
    bool owned = false;
    if (bitmap->bmBitsPixel != 8) {
        // The scan bitmap is prepared to polarity 0: a set bit is black.
        grey = _qv_make_grey8(session, bitmap, 0);
        owned = true;
    } else if (o->NoiseReduction) {
        // The passes clean their own copies; the grey readers keep the page as it is.
        const uint64_t bytes = pixelBytes(bitmap);
        grey = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
        void *pixels = (bytes && bytes <= kMaxPixelBytes && bitmap->bmBits) ? std::malloc(size_t(bytes)) : nullptr;
        if (grey && pixels) {
            *grey = *bitmap;
            std::memcpy(pixels, bitmap->bmBits, size_t(bytes));
            grey->bmBits = pixels;
        } else {
            std::free(grey);
            std::free(pixels);
            grey = nullptr;
        }
        owned = true;
    } else {
        grey = bitmap;
    }
    if (!grey) return;

    auto **rows = static_cast<uint8_t **>(std::malloc(size_t(grey->bmHeight) * sizeof(uint8_t *)));
    if (!rows) {
        if (owned) {
            std::free(grey->bmBits);
            std::free(grey);
        }
        return;
    }
    // Pointer 0 is the top row of the bottom-up image.
    auto *base = static_cast<uint8_t *>(grey->bmBits);
    for (int32_t k = 0; k < grey->bmHeight; ++k)
        rows[grey->bmHeight - 1 - k] = base + size_t(k) * size_t(grey->bmWidthBytes);
    session->pGreyBitmap = grey;
    session->ppGreyRows = rows;
    session->bGreyImageOwned = owned ? 1 : 0;
}

void _qv_free_grey_image(BarcodeState *session) {
    if (session->bGreyImageOwned && session->pGreyBitmap) {
        std::free(session->pGreyBitmap->bmBits);
        std::free(session->pGreyBitmap);
    }
    std::free(session->ppGreyRows);
    session->pGreyBitmap = nullptr;
    session->ppGreyRows = nullptr;
    session->bGreyImageOwned = 0;
}

// ---------------------------------------------------------------- preparation

QVBitmap *_qv_prepare_bitmap(BarcodeState *s, QVBitmap *bitmap, float dpi, uint16_t photometric) {
    QV_TRACE(s, "_QVReadBarCodeFromBitmap: Start\n");
    QV_TRACE(s, "\tWidth = %d\n", bitmap->bmWidth);
    QV_TRACE(s, "\tHeight = %d\n", bitmap->bmHeight);
    QV_TRACE(s, "\tWidth Bytes= %d\n", bitmap->bmWidthBytes);
    QV_TRACE(s, "\tPlanes = %d\n", bitmap->bmPlanes);
    QV_TRACE(s, "\tBitsPixel = %d\n", bitmap->bmBitsPixel);
    QV_TRACE(s, "\tResolution = %f\n", double(dpi));
    QV_TRACE(s, "\tPhotometric = %d\n", photometric);
    _qv_trace_flush(s);

    // Truncated to a whole number of 16 bits; no number or a negative one reads as 0.
    const double whole = (dpi > 0.0f && dpi < 65536.0f) ? double(int32_t(dpi)) : (dpi >= 65536.0f ? 65535.0 : 0.0);
    s->resolution = float(uint16_t(whole));
    s->tempCopyFlags[0] = 0;
    s->tempCopyFlags[1] = 0;

    // The steps below adjust the record (height, row stride); they work on a
    // record of their own, so the caller's record stays as it was given.
    auto *b = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    if (!b) {
        s->nError = -4;
        return nullptr;
    }
    *b = *bitmap;
    s->tempCopyFlags[1] = 1;
    if (b->bmHeight < 0) b->bmHeight = -b->bmHeight;
    s->bitmapWidth = b->bmWidth;
    s->bitmapHeight = b->bmHeight;

    if (b->bmPlanes > 1) {
        s->nError = -2;
        freeWorkingCopies(s, b);
        return nullptr;
    }
    // A record whose rows cannot hold its pixels, or that has none, is not read
    // (the scan would run past the buffer).
    if (b->bmWidth < 0 || b->bmWidthBytes < 0 || uint64_t(b->bmWidthBytes) < minimumRowBytes(b) ||
        pixelBytes(b) > kMaxPixelBytes || (pixelBytes(b) && !b->bmBits)) {
        s->nError = -1;
        freeWorkingCopies(s, b);
        return nullptr;
    }
    // Rows are read 4-byte aligned. A page whose stride is not is copied into
    // padded rows rather than read past the end of each row.
    if (b->bmWidthBytes % 4 != 0) {
        const int64_t padded = (int64_t(b->bmWidthBytes) + 3) / 4 * 4;
        if (!ownPixels(s, b, int32_t(padded))) {
            freeWorkingCopies(s, b);
            return nullptr;
        }
    }

    if (gammaActive(s, b)) {
        if (!ownPixels(s, b, b->bmWidthBytes)) {
            freeWorkingCopies(s, b);
            return nullptr;
        }
        _qv_gamma_correct(s, b);
    }

    QVBitmap *scan = _qv_binarise(s, b, photometric);
    if (!scan) {
        freeWorkingCopies(s, b);
        return nullptr;
    }
    // From here the working copies are those of scan (binarisation released b's).

    if ((photometric & QV_PHOTOMETRIC_AUTO) || (s->PdfInput && (s->PdfImageExtractOptions & 8)))
        photometric = _qv_guess_photometric(s, scan, photometric);

    const bool invert = photometric != 0 && scan->bmBitsPixel == 1;
    const bool rect = GEOM_LEFT(s->ScanRect) != -1;
    const bool median = s->pOptions->MedianFilter != 0;
    if ((invert || rect || median) && !ownPixels(s, scan, scan->bmWidthBytes)) {
        freeWorkingCopies(s, scan);
        return nullptr;
    }
    if (invert) _qv_invert_mono(s, scan);
    _qv_apply_scan_rect(s, static_cast<uint8_t *>(scan->bmBits), scan->bmWidth, scan->bmWidthBytes,
                        scan->bmBitsPixel, scan->bmHeight, GEOM_LEFT(s->ScanRect), GEOM_TOP(s->ScanRect),
                        GEOM_RIGHT(s->ScanRect), GEOM_BOTTOM(s->ScanRect), s->pOptions->ScanRectMode);
    if (median) _qv_median_filter(s, scan);
    return scan;
}

QVBitmap *_qv_preprocess_bitmap(BarcodeState *session, QVBitmap *bitmap, uint16_t photometric, int orientation) {
    if (!bitmap) return nullptr;
    session->tempCopyFlags[0] = 0;
    session->tempCopyFlags[1] = 0;
    _qv_gamma_correct(session, bitmap);
    QVBitmap *b = _qv_binarise(session, bitmap, photometric);
    if (b) {
        if (session->pOptions->MedianFilter) _qv_median_filter(session, b);
        if (session->pOptions->NoiseReduction) _qv_noise_reduction(session, b, orientation);
    }
    session->tempCopyFlags[0] = 0;
    session->tempCopyFlags[1] = 0;
    return b;
}

// ---------------------------------------------------------------- passes

namespace {

// One pass of the line driver over a record of its own; with NoiseReduction the
// pass cleans a private copy of the pixels.
int scanPass(BarcodeState *s, QVBitmap *bitmap, int orientation) {
    QVBitmap pass = *bitmap;
    void *privatePixels = nullptr;
    if (s->pOptions->NoiseReduction) {
        const uint64_t bytes = pixelBytes(bitmap);
        if (bytes > kMaxPixelBytes) return -1;
        if (bytes) {
            privatePixels = std::malloc(size_t(bytes));
            if (!privatePixels) return -1;
            std::memcpy(privatePixels, bitmap->bmBits, size_t(bytes));
            pass.bmBits = privatePixels;
            _qv_noise_reduction(s, &pass, orientation);
        }
    }
    int r = QVScanBarCodeFromBitmap(s, &pass, s->resolution);
    // The driver remembers the record it scanned; that one lives on this stack.
    s->pScanBitmap = bitmap;
    std::free(privatePixels);
    return r;
}

}  // namespace

int _qv_scan_horizontal(BarcodeState *session, QVBitmap *bitmap, float, uint16_t, char ***, char ***) {
    const u16 dir = session->pOptions->ScanDirection;
    if (!(dir & 5)) return 0;
    session->passOrientation = 5;
    session->bForwardPass = (dir & 1) ? 1 : 0;
    session->bBackwardPass = (dir & 4) ? 1 : 0;
    const int r = scanPass(session, bitmap, 5);
    if (session->pOptions->ReadQRCode && hooks()->qrDecodePage) hooks()->qrDecodePage(session, bitmap);
    return r;
}

int _qv_scan_vertical(BarcodeState *session, QVBitmap *bitmap, float, uint16_t, char ***, char ***) {
    const u16 dir = session->pOptions->ScanDirection;
    if (!(dir & 10)) return 0;
    session->passOrientation = 10;
    session->bForwardPass = (dir & 2) ? 1 : 0;
    session->bBackwardPass = (dir & 8) ? 1 : 0;
    return scanPass(session, bitmap, 10);
}

int _qv_scan_bitmap_passes(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                           char ***types) {
    session->pPartner = nullptr;
    session->bitmapWidth = bitmap->bmWidth;
    session->bitmapHeight = bitmap->bmHeight;
    _qv_make_grey_image(bitmap, session);
    int r;
    if (hooks()->useTwoWayThreads && hooks()->scanTwoWay && hooks()->useTwoWayThreads(session)) {
        r = hooks()->scanTwoWay(session, bitmap, dpi, photometric, values, types);
    } else {
        const int before = foundCount(session);
        r = _qv_scan_horizontal(session, bitmap, dpi, photometric, values, types);
        // "Found nothing" is about this pass: the driver's count includes every
        // earlier page of the scan.
        if (session->pOptions->MultipleRead || foundCount(session) == before)
            r = _qv_scan_vertical(session, bitmap, dpi, photometric, values, types);
    }
    _qv_free_grey_image(session);
    return r;
}

// ---------------------------------------------------------------- angles

int _qv_scan_at_angle(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, int angle,
                      char ***values, char ***types) {
    if (angle < 0) angle += 90;
    session->rotationAngle = angle;
    QVBitmap *scan = bitmap;
    QVBitmap *rotated = nullptr;
    if (angle != 0) {
        if (!hooks()->rotateBitmap) return -1;
        rotated = hooks()->rotateBitmap(session, bitmap, angle, photometric);
        if (!rotated) return -1;
        session->bRotated = 1;
        scan = rotated;
    }
    // The scan rectangle was applied by the preparation; the window of the scan
    // is the whole bitmap being scanned.
    _qv_apply_scan_rect(session, nullptr, scan->bmWidth, scan->bmWidthBytes, scan->bmBitsPixel, scan->bmHeight, -1,
                        -1, -1, -1, 0);
    const int before = foundCount(session);
    const int r = _qv_scan_bitmap_passes(session, scan, dpi, photometric, values, types);
    if (rotated) {
        std::free(rotated->bmBits);
        std::free(rotated);
        session->pScanBitmap = bitmap;
    }
    if (r < 0) return r;
    if (angle != 0 && hooks()->unrotateResults) {
        hooks()->unrotateResults(session, before, bitmap);
        // Found symbols are blanked in the page in place: a column copy of it
        // (which lives for one pass only, so none should remain) must not be used.
        _qv_invalidate_column_copy(session);
    }
    const int added = foundCount(session) - before;
    return added > 0 ? added : 0;
}

int _qv_scan_angles(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                    char ***types) {
    static const int32_t kUpright[1] = {0};
    int n = session->nDeskewAngles;
    if (n > 21) n = 21;
    const int32_t *angles = n > 0 ? session->deskewAngles : kUpright;
    if (n <= 0) n = 1;
    const BarcodeOptions *o = session->pOptions;
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        QV_TRACE(session, "Rotating: Angle is %d, mode is %d\n", angles[k], session->DeskewMode);
        const int r = _qv_scan_at_angle(session, bitmap, dpi, photometric, angles[k], values, types);
        if (r > 0) sum += r;
        if (r != 0 && !(o->MultipleRead && session->DeskewMode >= 4)) break;
    }
    return sum;
}

// ---------------------------------------------------------------- blocks

int _qv_read_bitmap_core(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                         char ***types) {
    session->bRotated = 0;
    session->nDeskewAngles = 0;
    std::memset(session->deskewAngles, 0, sizeof session->deskewAngles);
    if (bitmap->bmWidth == 0 && bitmap->bmHeight == 0) return 0;
    QVBitmap *scan = _qv_prepare_bitmap(session, bitmap, dpi, photometric);
    if (!scan) return -1;
    session->bitmapWidth = scan->bmWidth;
    session->bitmapHeight = scan->bmHeight;
    session->originalWidth = scan->bmWidth;
    session->originalHeight = scan->bmHeight;
    if (hooks()->estimateSkew) hooks()->estimateSkew(session, scan, photometric);
    const int r = _qv_scan_angles(session, scan, dpi, photometric, values, types);
    if (session->pScanBitmap == scan) session->pScanBitmap = nullptr;
    freeWorkingCopies(session, scan);
    return r;
}

int _qv_read_bitmap_option_sets(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric,
                                char ***values, char ***types) {
    int r = 0;
    for (BarcodeOptions *block = session->pOptionsList; block; block = block->pNext) {
        if (session->bPageMode && !blockForPage(block, session->iPage + 1)) continue;
        session->pOptions = block;
        // Each block reads the page as it was given: the preparation never writes
        // the input's pixels, so the photometric value holds for every block.
        r = _qv_read_bitmap_core(session, bitmap, dpi, photometric, values, types);
        if (r != 0) break;
    }
    session->pOptions = session->pOptionsList;
    return r;
}

// ---------------------------------------------------------------- QR median retry

void _qv_clear_symbologies(BarcodeOptions *o) {
    u16 BarcodeOptions::*const kSwitches[] = {
        &BarcodeOptions::ReadShortCode128, &BarcodeOptions::ReadCode39,      &BarcodeOptions::ReadCode93,
        &BarcodeOptions::ReadPDF417,       &BarcodeOptions::ReadDataMatrix,  &BarcodeOptions::ReadQRCode,
        &BarcodeOptions::ReadDatabar,      &BarcodeOptions::ReadMicroPDF417, &BarcodeOptions::ReadCodabar,
        &BarcodeOptions::ReadCode128,      &BarcodeOptions::ReadEAN13,       &BarcodeOptions::ReadEAN8,
        &BarcodeOptions::ReadPatchCodes,   &BarcodeOptions::ReadUPCA,        &BarcodeOptions::ReadUPCE,
        &BarcodeOptions::SpareReadFlag,    &BarcodeOptions::ReadCode25,      &BarcodeOptions::ReadCode25ni,
    };
    for (auto field : kSwitches) o->*field = 0;
}

int _qv_qr_median_retry_wanted(BarcodeState *session, QVBitmap *bitmap) {
    if (!session->pOptions->ReadQRCode || session->bQrFound) return 0;
    const uint32_t bits = session->QRCodeAutoMedianFilter;
    const int depth = bitmap->bmBitsPixel;
    if ((bits & 1) && depth == 1) return 1;
    if ((bits & 2) && depth == 8) return 1;
    if ((bits & 4) && depth > 8) return 1;
    if ((bits & 8) && session->PdfInput) return 1;
    return 0;
}

int _qv_qr_median_retry(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric, char ***values,
                        char ***types) {
    BarcodeOptions *o = session->pOptions;
    const BarcodeOptions saved = *o;
    _qv_clear_symbologies(o);
    o->MedianFilterBias = 1;
    o->ReadQRCode = 1;
    o->MedianFilter = 1;
    const int r = _qv_read_bitmap_core(session, bitmap, dpi, photometric, values, types);
    *o = saved;
    return r > 0 ? r : 0;
}

// ---------------------------------------------------------------- one page

int _QVReadBarCodeFromBitmap(BarcodeState *session, QVBitmap *bitmap, float dpi, uint16_t photometric,
                             char ***values, char ***types) {
    session->startClock = _pl_clock_ms();
    session->nFoundBeforePage = foundCount(session);
    session->bQrFound = 0;
    session->rotationAngle = 0;
    session->bRotated = 0;
    session->b2DTimedOut.store(0, std::memory_order_relaxed);
    session->pOptions = session->pOptionsList;

    int r = _qv_read_bitmap_option_sets(session, bitmap, dpi, photometric, values, types);
    if (r == 0 && session->pOptionsList->ReadQRCode && _qv_qr_median_retry_wanted(session, bitmap))
        r = _qv_qr_median_retry(session, bitmap, dpi, photometric, values, types);

    session->nPagesDone.fetch_add(1, std::memory_order_relaxed);
    const int added = foundCount(session) - session->nFoundBeforePage;
    if (_qv_finish_page(session, added, values, types) != 0) return 0;
    if (r < 0) return r;
    const int n = foundCount(session) - session->nFoundBeforePage;
    return n > 0 ? n : 0;
}

int QVReadBarCodeFromBitmap(BarcodeState *session, QVBitmap *bitmap, float dpi, char ***values, char ***types,
                            uint16_t photometric) {
    if (!session || !bitmap) return -1;
    _qv_init_results(session);
    session->nPages = 1;
    if (!(dpi >= 0.1f)) dpi = 200.0f;
    session->szFileName[0] = 0;
    session->bPageMode = 0;
    session->bMayModifyBitmap = 0;
    // The preparation works on copies, so the caller's pixels come back as they
    // were given without being inverted back.
    const int r = _QVReadBarCodeFromBitmap(session, bitmap, dpi, photometric, values, types);
    if (session->pOptions->ExtendedCode39)
        _qv_fix_code39_extended_types(session, session->ppValues, session->ppTypes, foundCount(session));
    return r;
}

// ---------------------------------------------------------------- callback page loop

int QVReadBarCodeFromCallBack(BarcodeState *session, const char *fileName, QV_LOAD_PAGE loadPage,
                              QV_FREE_PAGE freePage, QV_SPLIT_PAGES splitPages, void *context, int pageCount,
                              char ***values, char ***types) {
    QV_TRACE(session, "QVReadBarCodeFromCallBack: Start\n");
    QV_TRACE(session, "QVReadBarCodeFromCallBack: Call _qv_init_results\n");
    _qv_trace_flush(session);
    session->nPages = pageCount;
    _qv_copy_text(session->szFileName, sizeof session->szFileName, fileName);
    session->pfnLoadPage = loadPage;
    session->pfnFreePage = freePage;
    session->pfnSplitPages = splitPages;
    session->pCallbackContext = context;

    if (hooks()->usePageThreads && hooks()->readPagesThreaded && hooks()->usePageThreads(session)) {
        session->pageSource = 1;
        const int n = hooks()->readPagesThreaded(session);
        if (values) *values = session->ppValues;
        if (types) *types = session->ppTypes;
        return int(int16_t(n));
    }

    _qv_init_results(session);
    session->bPageMode = 1;
    if (!loadPage) {
        session->nError = -1;
        return -1;
    }
    uint16_t photometric = 1;
    for (int p = 1; p <= pageCount; ++p) {
        bool wanted = false;
        for (const BarcodeOptions *o = session->pOptionsList; o && !wanted; o = o->pNext) wanted = blockForPage(o, p);
        if (!wanted) continue;
        session->iPage = p - 1;
        float dpi = 0.0f;
        QVBitmap *page = loadPage(context, p, &dpi, &photometric);
        QV_TRACE(session, "Call back complete, bOneIsBlack = %d\n", photometric);
        if (!page) {
            session->nError = -1;
            return -1;
        }
        QV_TRACE(session, "Before calling _QVReadBarCodeFromBitmap\n");
        _QVReadBarCodeFromBitmap(session, page, dpi, photometric, values, types);
        QV_TRACE(session, "After calling _QVReadBarCodeFromBitmap\n");
        std::free(page->bmBits);
        std::free(page);
        if ((!session->pOptions->MultipleRead && foundCount(session) > 0) ||
            session->bAbort.load(std::memory_order_relaxed))
            break;
    }
    if (session->pOptions->ExtendedCode39)
        _qv_fix_code39_extended_types(session, session->ppValues, session->ppTypes, foundCount(session));
    if (hooks()->splitPages) hooks()->splitPages(session);
    return foundCount(session);
}
