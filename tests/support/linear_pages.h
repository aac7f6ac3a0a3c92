// Whole pages through the line driver for the linear end-to-end tests: a fresh
// scan of one orientation in both directions, the page "looks" (fractional
// module sizes, rotation, noise) the readers are tried on, and pages scanned as
// TIFF files through the public interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavrelbarcode.h"

#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace kbtest {

enum class Pixels { Mono, Grey };

// A session whose ScanPage runs a fresh scan of the page in both directions of
// one orientation (5 rows, 10 columns) at 300 dpi and returns the found barcodes.
class OrientedPagesTest : public SessionTest {
protected:
    using SessionTest::SessionTest;
    std::vector<Found> ScanPage(const Page &page, Pixels pixels = Pixels::Mono, int orientation = 5);
    // A fresh session with SkewedLinear as given and no skew lines, so that only
    // the resync can follow the symbol, turned by 6 degrees and read in grey.
    std::vector<Found> ScanTiltedSymbol(const Symbol &symbol, int skewed);
};

// How a symbol is put on the page.
struct PageLook {
    int px;
    double scale;  // resized after drawing: fractional module sizes
    double angle;
    int noise;
    Pixels pixels;
};

// The symbol on a page with a 20-pixel border at the look's angle, resized by its
// scale and with its noise (drawn from noiseSeed).
Page LookPage(const Symbol &symbol, const PageLook &look, uint32_t noiseSeed);

// The symbol on a page with a 20-pixel border, cut off (drawn over in white) from
// keepModules modules into the symbol to the page's right edge.
Page CutSymbolPage(const Symbol &symbol, int keepModules);

// The orientation that crosses the bars of a symbol turned by the look's angle.
int LookOrientation(const PageLook &look);

// Writes the page to path as a scanner hands it over (8-bit grey with LZW, or
// bilevel Group 4) and scans the file: what mtScanBarCode gives, or -1 (and a
// test failure) when the file could not be written.
int ScanAsTiff(BarcodeInstance *instance, const std::string &path, const Page &page, bool grey);

}  // namespace kbtest
