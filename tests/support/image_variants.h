// JPEG, PNG and GIF files in the forms that image_files.h does not write: colour pages,
// progressive and CMYK JPEGs, palette PNGs with transparency, 16-bit colour PNGs, GIFs of
// several frames with their own rectangles and colour maps; and the byte patches that make
// damaged files of each kind (absurd sizes, colour indexes past the map).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace kbtest {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// The page in colour, top row first, three bytes a pixel: grey 0 is the ink, 255 the
// paper, values between mix the two.
Bytes ColourPixels(const Page &page, Rgb ink, Rgb paper);

// ---- JPEG ----
enum class JpegColour {
    Grey,
    Rgb,        // the colour page
    Cmyk,       // Adobe marker, inks stored inverted as Photoshop writes them
    CmykPlain,  // no Adobe marker, 0 is no ink
    Ycck,       // Adobe marker, libjpeg's YCCK transform of the inverted inks
};
struct JpegVariant {
    JpegColour colour = JpegColour::Grey;
    bool progressive = false;
    int quality = 90;
    Rgb ink{0, 0, 0};
    Rgb paper{255, 255, 255};
};
bool WriteJpegVariant(Bytes &out, const Page &page, const JpegVariant &variant);
// Rewrites the size in the first SOF marker. False when there is none.
bool PatchJpegSize(Bytes &jpeg, uint16_t width, uint16_t height);

// ---- PNG ----
enum class PngKind {
    PaletteColour,       // 256 entries mixing ink and paper
    PaletteTransparent,  // the same, the paper half of the palette transparent (tRNS alpha 0)
    GreyTransparent,     // 8-bit grey whose white is transparent (tRNS grey value 255)
    RgbColour,           // 8-bit colour
    Rgb16Colour,         // 16-bit colour
};
struct PngVariant {
    PngKind kind = PngKind::RgbColour;
    bool interlaced = false;
    Rgb ink{0, 0, 0};
    Rgb paper{255, 255, 255};
};
bool WritePngVariant(Bytes &out, const Page &page, const PngVariant &variant);
// Rewrites width and height in the IHDR chunk and its CRC, so that only the size is wrong.
bool PatchPngSize(Bytes &png, uint32_t width, uint32_t height);

// ---- GIF ----
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indexes;  // width * height, top row first
    std::vector<Rgb> localMap;     // empty: the frame uses the global map
    bool interlaced = false;
    bool comment = false;          // a comment extension before the frame
};
// A GIF of the given screen, background index and global map (empty: none). Colour maps
// are padded to a power of two with black. Frames are written in order.
bool WriteGifFrames(Bytes &out, int screenWidth, int screenHeight, int background, const std::vector<Rgb> &globalMap,
                    const std::vector<GifFrame> &frames);
// A frame of the page's grey values, for a map of 256 greys.
GifFrame GreyFrame(const Page &page, int left = 0, int top = 0);
std::vector<Rgb> GreyMap();
// Takes the local colour map out of the first frame that has one (its indexes and LZW code
// size stay), so that it decodes through the global map, however small.
bool DropFirstLocalMap(Bytes &gif);
// Inserts raw record bytes just before frame `frame`. False when there is no such frame.
bool InsertBeforeFrame(Bytes &gif, int frame, const Bytes &record);
// Rewrites the screen size, or the rectangle of frame `frame` (0 the first).
bool PatchGifScreen(Bytes &gif, uint16_t width, uint16_t height);
bool PatchGifFrame(Bytes &gif, int frame, uint16_t left, uint16_t top, uint16_t width, uint16_t height);

// ---- loaded records ----
// Grey of pixel (x, y), y = 0 the top row, of a record of 8, 24 or 32 bits (the mean of the
// first three bytes of a pixel). bottomUp: the record's first row is the image's bottom row.
int BitmapGrey(const QVBitmap &bitmap, int x, int y, bool bottomUp = true);
// The bytes of pixel (x, y) of a record of 8, 24 or 32 bits.
const uint8_t *BitmapPixel(const QVBitmap &bitmap, int x, int y, bool bottomUp = true);
// Mean absolute difference of the record's grey from the page, over the page's pixels.
double MeanGreyDifference(const QVBitmap &bitmap, const Page &page, bool bottomUp = true);

// A file name under the test temporary folder, unique to this process.
std::string TempPath(const std::string &stem);

}  // namespace kbtest
