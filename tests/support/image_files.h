// Image files made from test pages: BMP written by our own code field by field, TIFF through
// libtiff, JPEG through libjpeg, PNG through libpng, GIF through giflib. Every writer writes to
// a file path or into a memory buffer and returns false on failure. The readers give pages back
// through the same outside libraries, so tests can check what a file holds without the
// library under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/symbol_page.h"

namespace kbtest {

using Bytes = std::vector<uint8_t>;

// ---- BMP ----
struct BmpOptions {
    int bitsPerPixel = 8;        // 1 (black/white palette), 4 or 8 (grey palette), 24 (BGR), 32 (BGR, 0xFF)
    double dpi = 200;            // stored as pixels per metre, rounded
    int32_t pelsPerMeter = -1;   // >= 0 stores this value in both axes instead of dpi
    bool topDown = false;        // negative biHeight, first row the top row
    bool whiteFirst = false;     // 1 bit: palette entry 0 white, entry 1 black
    uint8_t paletteReserved = 0; // fourth byte of every palette entry
    bool zeroSizeImage = false;  // store biSizeImage 0, as many writers do
    uint32_t colorsUsed = 0;     // biClrUsed; the palette written has this many entries when non-zero
    int threshold = 128;         // 1 bit: grey below this is black
};
bool WriteBmp(const std::string &path, const Page &page, const BmpOptions &options = BmpOptions());
bool WriteBmp(Bytes &out, const Page &page, const BmpOptions &options = BmpOptions());

// ---- TIFF ----
enum class TiffCompression { None, PackBits, Lzw, Deflate, Group3_1D, Group3_2D, Group4, Jpeg };
// Grey2/Grey4/Grey16 keep 4/16/65536 levels; Cmyk stores the grey in the black ink only.
enum class TiffPixels { Bilevel, Grey2, Grey4, Grey8, Grey16, Rgb, Cmyk, Palette8, Palette4 };

struct TiffPageOptions {
    TiffPixels pixels = TiffPixels::Bilevel;
    TiffCompression compression = TiffCompression::None;
    bool minIsWhite = true;      // bilevel and grey: photometric 0 (else 1, min-is-black)
    float xdpi = 200, ydpi = 200;
    bool resolutionTags = true;  // false leaves out XResolution, YResolution and the unit
    uint16_t resolutionUnit = 2; // 2 inch, 3 centimetre (the dpi values are converted)
    int rowsPerStrip = 0;        // 0: libtiff's default strip size
    int tileSize = 0;            // > 0: tiles of this size (a multiple of 16) instead of strips
    bool lsbFirst = false;       // FillOrder 2 (bit-reversed bytes), for bilevel pages
    int jpegQuality = 90;
    int threshold = 128;         // bilevel: grey below this is black
    uint16_t orientation = 0;    // written when non-zero
    bool reversedPalette = false;// palette pages: entry 0 white ... last entry black
    bool planarSeparate = false; // Rgb / Cmyk in strips: PlanarConfiguration 2, one plane per sample
    bool omitPhotometric = false;// leave the PhotometricInterpretation tag out
};

struct TiffPageEntry {
    const Page *page = nullptr;
    TiffPageOptions options;
};

bool WriteTiff(const std::string &path, const std::vector<TiffPageEntry> &pages);
bool WriteTiff(Bytes &out, const std::vector<TiffPageEntry> &pages);
bool WriteTiff(const std::string &path, const Page &page, const TiffPageOptions &options = TiffPageOptions());
bool WriteTiff(Bytes &out, const Page &page, const TiffPageOptions &options = TiffPageOptions());
// The page as a fax machine sends it: the page is taken to have square pixels at xdpi, its
// rows are resampled to ydpi (204 x 98 keeps about half of them, 204 x 196 nearly all), and
// it is written bilevel with the given fax compression and both resolutions in its tags.
bool WriteFaxTiff(const std::string &path, const Page &page, float xdpi, float ydpi,
                  TiffCompression compression = TiffCompression::Group3_1D);

// A TIFF page in the old (pre-6.0) JPEG form, compression 6, that libtiff reads but cannot
// write: one strip holding a whole JPEG stream, which JPEGInterchangeFormat points at too.
// Grey (photometric 1) or, with rgb, YCbCr (photometric 6). Built byte by byte, little-endian.
bool WriteOldJpegTiff(Bytes &out, const Page &page, bool rgb = false, int quality = 90);

// Rewrites one SHORT or LONG value of a tag in a classic TIFF held in memory (page 0 the
// first directory; index the value within the tag), for damaged-file tests: absurd sizes,
// strips past the end. False when the tag, the value or the directory is not there, or the
// value does not fit a SHORT.
bool PatchTiffTag(Bytes &tiff, int page, uint16_t tag, uint32_t value, uint32_t index = 0);

// ---- JPEG, PNG, GIF ----
struct JpegOptions {
    int quality = 90;
    bool rgb = false;            // three components (grey copied into each)
    int dpi = 200;               // JFIF density; 0 writes no density
};
bool WriteJpeg(const std::string &path, const Page &page, const JpegOptions &options = JpegOptions());
bool WriteJpeg(Bytes &out, const Page &page, const JpegOptions &options = JpegOptions());

enum class PngPixels { Grey1, Grey8, Grey16, GreyAlpha, Rgb, Rgba, Palette8 };
struct PngOptions {
    PngPixels pixels = PngPixels::Grey8;
    bool interlaced = false;
    int dpi = 200;               // pHYs chunk; 0 writes none
    int threshold = 128;         // Grey1: grey below this is black
};
bool WritePng(const std::string &path, const Page &page, const PngOptions &options = PngOptions());
bool WritePng(Bytes &out, const Page &page, const PngOptions &options = PngOptions());

struct GifOptions {
    int colors = 256;            // 2 (black, white, by threshold) or 256 (grey levels)
    bool interlaced = false;
    int threshold = 128;
};
bool WriteGif(const std::string &path, const Page &page, const GifOptions &options = GifOptions());
bool WriteGif(Bytes &out, const Page &page, const GifOptions &options = GifOptions());

// ---- readers (through the outside libraries, for checks) ----
// Every page of a TIFF as grey (luminance of libtiff's RGBA rendering); empty on failure.
std::vector<Page> ReadTiffPages(const std::string &path);
std::vector<Page> ReadTiffPages(const Bytes &data);
bool ReadJpeg(const Bytes &data, Page &out);
bool ReadPng(const Bytes &data, Page &out);
bool ReadGif(const Bytes &data, Page &out);

bool ReadFile(const std::string &path, Bytes &out);
bool WriteFile(const std::string &path, const Bytes &data);

}  // namespace kbtest
