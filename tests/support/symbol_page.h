// Test pages made from real symbols: zint renders a symbol at one pixel per module, we
// replicate the pixels to the module size asked for (so every module is exactly that wide),
// paste symbols onto a grey page with rotation and shear, degrade the page (blur, noise, ink
// spread, clutter, inversion) and hand it out as the pixel buffers the scans take.
//
// Coordinates: x to the right, y down, (0, 0) the top-left pixel of the page. Grey values:
// 0 black, 255 white.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/types.h"

namespace kbtest {

// What zint is told besides the symbology and the data. -1 / 0 are zint's own defaults.
struct SymbolOptions {
    int option1 = -1;
    int option2 = 0;
    int option3 = 0;
    int inputMode = 0;        // zint DATA_MODE; UNICODE_MODE 1, GS1_MODE 2
    int eci = 0;
    int outputOptions = 0;    // zint output_options (BARCODE_QUIET_ZONES, BARCODE_NO_QUIET_ZONES ...)
    float heightModules = 0;  // bar height of linear symbols in modules; 0 keeps zint's default
    int quietModules = 10;    // white margin we add on every side, in modules
    std::string primary;      // composite / MaxiCode primary message
};

// One rendered symbol, top-down grey.
struct Symbol {
    int width = 0, height = 0;     // pixels, margin included
    std::vector<uint8_t> grey;     // width * height
    int modulePx = 0;              // pixels per module
    int modulesWide = 0;           // zint's symbol width in modules (margins excluded)
    int modulesHigh = 0;           // bitmap rows at one pixel per module (margins excluded)
    int marginPx = 0;              // the white margin we added, per side
    std::string error;             // zint's message when rendering failed (or warned)
    bool ok() const { return width > 0 && height > 0; }
    uint8_t at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

// Renders the symbol with module size modulePx (1..8). A failure gives an empty Symbol whose
// error holds zint's message (a warning leaves the message with a usable symbol). zint adds
// quiet zones of its own to a few symbologies (EAN/UPC); BARCODE_NO_QUIET_ZONES in
// outputOptions takes them away. MaxiCode's hexagons do not keep exact module sizes.
Symbol RenderSymbol(int symbology, const std::string &data, int modulePx,
                    const SymbolOptions &options = SymbolOptions());

struct PointF {
    double x = 0, y = 0;
};

// Where a pasted symbol really lies on the page: the bounding box (right and bottom
// exclusive) and the four corners of the symbol's own image (margin included), in the
// order top-left, top-right, bottom-right, bottom-left of the unrotated symbol.
struct PlacedSymbol {
    int left = 0, top = 0, right = 0, bottom = 0;
    PointF corners[4];
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct Page {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;          // width * height, top-down
    std::vector<PlacedSymbol> symbols;  // in the order pasted
    uint8_t at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
    uint8_t &at(int x, int y) { return grey[static_cast<size_t>(y) * width + x]; }
};

Page MakePage(int width, int height, uint8_t background = 255);

// How a symbol goes onto the page. The transform is shear first (x += shearX * y), then a
// clockwise rotation as seen on the page; (x, y) is the top-left of the bounding box of the
// result. Multiples of 90 degrees without shear are exact pixel moves; anything else is
// sampled bilinearly.
struct Placement {
    int x = 0, y = 0;
    double angleDegrees = 0;
    double shearX = 0;
};

// Pastes the symbol (its white margin too, which covers what lay beneath) and records where
// it went. Parts outside the page are clipped; the record keeps the true rectangle.
PlacedSymbol Paste(Page &page, const Symbol &symbol, const Placement &where);
PlacedSymbol Paste(Page &page, const Symbol &symbol, int x, int y, double angleDegrees = 0);

// Tries up to `tries` random spots (and for angles other than multiples of 90 keeps the
// angle) where the pasted symbol lies inside the page and at least `gap` pixels away from every
// symbol already there. False when none was found; the page is then unchanged.
bool PasteAtRandom(Page &page, const Symbol &symbol, double angleDegrees, std::mt19937 &gen, int gap = 20,
                   int tries = 200, PlacedSymbol *placed = nullptr);

// Paints [left, right) x [top, bottom) with one value (clipped): covers part of a symbol.
void FillRect(Page &page, int left, int top, int right, int bottom, uint8_t value);

// A page that holds just the symbol plus `border` white pixels on every side.
Page PageWithSymbol(const Symbol &symbol, int border = 0, double angleDegrees = 0);

// Degradations. Each works in place on the whole page.
void BoxBlur(Page &page, int radius, int passes = 3);          // passes >= 3 look Gaussian
void AddNoise(Page &page, int amplitude, uint32_t seed);       // uniform in [-amplitude, amplitude]
void SpreadInk(Page &page, int pixels, bool horizontalOnly = false);  // >0 dark grows, <0 shrinks
void Invert(Page &page);
// Lines of word-like dark blocks over the page, keeping `margin` pixels away from every
// pasted symbol, as the text around a barcode on a document.
void AddTextClutter(Page &page, uint32_t seed, int margin = 8);
// A resampled copy: each new pixel is the area average of the old pixels it covers (so an
// integer enlargement repeats pixels exactly, and halving the rows averages row pairs).
// Symbol records are scaled too.
Page Resize(const Page &page, int newWidth, int newHeight);

// The projective map h (row-major, h[8] = 1) that takes each p[i] to q[i]; false when
// the points give none.
bool Homography(const PointF p[4], const PointF q[4], double h[9]);

// The page seen in perspective: its corners (top-left, top-right, bottom-right, bottom-left)
// moved to `corners`, each new pixel sampled bilinearly from where it came from (white outside
// the old page). The result covers the moved corners, shifted so that its top-left is (0, 0).
// Symbol records are not carried over.
Page WarpToCorners(const Page &page, const PointF corners[4]);
// Each corner moved by `share` of the width and height in a random direction of its own.
Page Perspective(const Page &page, double share, std::mt19937 &rng);

enum class RowOrder { TopDown, BottomUp };
enum class BitSense { SetIsBlack, SetIsWhite };  // min-is-white / min-is-black storage

// A pixel buffer laid out as a QVBitmap expects, owning its bytes.
struct PixelBuffer {
    int width = 0, height = 0, bitsPerPixel = 0, stride = 0;
    RowOrder order = RowOrder::BottomUp;
    BitSense sense = BitSense::SetIsBlack;  // meaning of a set bit in 1-bit buffers
    std::vector<uint8_t> bytes;  // stride * height

    // A record that points into this buffer (valid while the buffer lives).
    QVBitmap bitmap();
    void Fill(QVBitmap &out);
    // A record and pixels in two malloc blocks, for code that takes ownership and frees them.
    QVBitmap *MallocCopy() const;
    // Grey value of a pixel in page coordinates (y = 0 the top row), whatever the layout.
    uint8_t GreyAt(int x, int y) const;
    uint8_t *Row(int pageY);  // the stored row that shows page row pageY
    const uint8_t *Row(int pageY) const;
};

// rowAlign 4 gives the loaders' layout; 1 gives (width - 1) / 8 + 1 bytes per row.
PixelBuffer To1Bit(const Page &page, RowOrder order = RowOrder::BottomUp,
                   BitSense sense = BitSense::SetIsBlack, int threshold = 128, int rowAlign = 4);
// 4 bits: two pixels a byte, the left one in the high nibble, 0 black .. 15 white.
PixelBuffer ToGrey4(const Page &page, RowOrder order = RowOrder::BottomUp);
PixelBuffer ToGrey8(const Page &page, RowOrder order = RowOrder::BottomUp);
PixelBuffer ToBgr24(const Page &page, RowOrder order = RowOrder::BottomUp);
PixelBuffer ToBgra32(const Page &page, RowOrder order = RowOrder::BottomUp);

}  // namespace kbtest
