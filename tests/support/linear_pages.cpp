/*
 * Builds whole pages from drawn symbols and scans them, either directly through a session's line
 * driver or as TIFF files through the public interface. The direct path clears the results before
 * each scan, so a returned list belongs to one page.
 */
#include "support/linear_pages.h"

#include <gtest/gtest.h>

#include "core/results.h"
#include "core/state.h"

namespace kbtest {

std::vector<Found> OrientedPagesTest::ScanPage(const Page &page, Pixels pixels, int orientation) {
    _qv_init_results(s);
    s->nFoundBeforePage = 0;
    s->passOrientation = u16(orientation);
    s->bForwardPass = s->bBackwardPass = 1;
    // The named buffer holds the pixels until the scan returns. Only grey pages ask for
    // thresholding.
    PixelBuffer buffer = pixels == Pixels::Mono ? To1Bit(page) : ToGrey8(page);
    QVBitmap bm = buffer.bitmap();
    ScanWholeBitmap(s, &bm, 300.0f, pixels == Pixels::Grey);
    return FoundList(s);
}

std::vector<Found> OrientedPagesTest::ScanTiltedSymbol(const Symbol &symbol, int skewed) {
    // Fresh comes first because it replaces the session, and options set earlier would go with it.
    Fresh();
    o->SkewedLinear = u16(skewed);
    s->DeskewMode = 1;
    return ScanPage(PageWithSymbol(symbol, 20, 6), Pixels::Grey);
}

// Noise is added last so that resizing does not smooth it. The look's px is not applied here: the
// symbol must already be drawn at that size.
Page LookPage(const Symbol &symbol, const PageLook &look, uint32_t noiseSeed) {
    Page page = PageWithSymbol(symbol, 20, look.angle);
    if (look.scale != 1.0) page = Resize(page, int(page.width * look.scale), int(page.height * look.scale));
    if (look.noise) AddNoise(page, look.noise, noiseSeed);
    return page;
}

Page CutSymbolPage(const Symbol &symbol, int keepModules) {
    Page page = PageWithSymbol(symbol, 20);
    // With a 10-pixel margin and 2-pixel modules, keeping 30 modules starts the white at x = 20 +
    // 10 + 60 = 90.
    FillRect(page, 20 + symbol.marginPx + keepModules * symbol.modulePx, 0, page.width, page.height, 255);
    return page;
}

// Only exact quarter turns select columns; small tilts and 180 stay with rows.
int LookOrientation(const PageLook &look) { return (look.angle == 90 || look.angle == 270) ? 10 : 5; }

int ScanAsTiff(BarcodeInstance *instance, const std::string &path, const Page &page, bool grey) {
    TiffPageOptions t;
    t.pixels = grey ? TiffPixels::Grey8 : TiffPixels::Bilevel;
    t.compression = grey ? TiffCompression::Lzw : TiffCompression::Group4;
    if (!WriteTiff(path, page, t)) {
        // ADD_FAILURE is used since gtest's fatal assertions need a function returning void.
        ADD_FAILURE() << "could not write " << path;
        return -1;
    }
    return mtScanBarCode(instance, path.c_str());
}

}  // namespace kbtest
