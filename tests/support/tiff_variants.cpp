#include "support/tiff_variants.h"

#include <tiffio.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>


namespace kbtest {

namespace {

// How one page is stored. Samples are handed over as packed rows of the stored
// (not the shown) image.
struct Layout {
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t bps = 8, spp = 1;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip
    uint32_t tile = 0;          // > 0: square tiles of this size
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t orientation = 0;   // written when not 0
    uint16_t resolutionUnit = RESUNIT_INCH;
    float xdpi = 200, ydpi = 200;
    int jpegQuality = 85;
    int jpegTablesMode = -1;    // -1: libtiff's default (shared quantisation and Huffman tables)
    bool ycbcr = false;         // JPEG of RGB samples stored as YCbCr, as colour scanners do
    std::vector<uint16_t> colorMap;     // palette: red, green, blue arrays one after the other
    std::vector<uint16_t> transfer;     // one TransferFunction array, 2^bps entries
    bool whitePoint = false;
    float whitePointXY[2] = {0, 0};
    std::string dateTime;
};

struct StoredPage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;  // packed, (width * bps * spp + 7) / 8 bytes a row
};

bool WritePage(TIFF *tif, const Layout &l, const StoredPage &p, int index, int count) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.ycbcr ? uint16_t(PHOTOMETRIC_YCBCR) : l.photometric);
    if (l.fillOrder != FILLORDER_MSB2LSB) TIFFSetField(tif, TIFFTAG_FILLORDER, l.fillOrder);
    const float k = l.resolutionUnit == RESUNIT_CENTIMETER ? 1.0f / 2.54f : 1.0f;
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, l.xdpi * k);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, l.ydpi * k);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, l.resolutionUnit);
    if (l.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
    if (count > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(index), uint16_t(count));
    }
    if (!l.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, l.dateTime.c_str());
    if (l.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, l.jpegQuality);
        if (l.jpegTablesMode >= 0) TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, l.jpegTablesMode);
        if (l.ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (!l.colorMap.empty()) {
        const size_t n = l.colorMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, l.colorMap.data(), l.colorMap.data() + n, l.colorMap.data() + 2 * n);
    }
    if (!l.transfer.empty()) TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, l.transfer.data());
    if (l.whitePoint) TIFFSetField(tif, TIFFTAG_WHITEPOINT, l.whitePointXY);

    const size_t rowBytes = (size_t(p.width) * l.bps * l.spp + 7) / 8;
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        const size_t bitsPerPixel = size_t(l.bps) * l.spp;
        const size_t tileRow = (size_t(l.tile) * bitsPerPixel + 7) / 8;
        std::vector<uint8_t> tile(tileRow * l.tile);
        for (uint32_t ty = 0; ty < p.height; ty += l.tile) {
            for (uint32_t tx = 0; tx < p.width; tx += l.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                // Whole bytes only: tile widths are multiples of 16 pixels, so a tile
                // starts on a byte of the row at any sample width.
                const size_t from = size_t(tx) * bitsPerPixel / 8;
                const size_t n = std::min(tileRow, rowBytes - from);
                for (uint32_t r = 0; r < l.tile && ty + r < p.height; ++r)
                    std::memcpy(&tile[r * tileRow], &p.rows[(ty + r) * rowBytes + from], n);
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : p.height);
        for (uint32_t y = 0; y < p.height; ++y)
            if (TIFFWriteScanline(tif, const_cast<uint8_t *>(&p.rows[y * rowBytes]), y, 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

bool WritePages(const std::string &path, const std::vector<Layout> &layouts, const std::vector<StoredPage> &pages) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    bool ok = !pages.empty() && layouts.size() == pages.size();
    for (size_t i = 0; ok && i < pages.size(); ++i)
        ok = WritePage(tif, layouts[i], pages[i], int(i), int(pages.size()));
    TIFFClose(tif);
    return ok;
}

// The stored image of a shown page under an orientation: 1 keeps it; 6 (row 0 the
// shown right-hand side, column 0 the shown top) stores it turned a quarter
// counter-clockwise, so that a reader turns it back clockwise.
Page Stored(const Page &shown, uint16_t orientation) {
    if (orientation != 6) return shown;
    Page s = MakePage(shown.height, shown.width);
    for (int r = 0; r < s.height; ++r)
        for (int c = 0; c < s.width; ++c) s.at(c, r) = shown.at(shown.width - 1 - r, c);
    return s;
}

// Black below the middle grey, white above: what a bilevel page shows.
Page Thresholded(const Page &page) {
    Page out = page;
    for (uint8_t &g : out.grey) g = g < 128 ? 0 : 255;
    return out;
}

// FillOrder 2 is a fact of the stored bytes: libtiff's encoder reverses them on
// write, so the samples handed over stay in the usual order.
StoredPage Bilevel(const Page &page, bool minIsWhite) {
    StoredPage p;
    p.width = uint32_t(page.width), p.height = uint32_t(page.height);
    const size_t rowBytes = (size_t(page.width) + 7) / 8;
    p.rows.assign(rowBytes * page.height, 0);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const bool black = page.at(x, y) < 128;
            if (black == minIsWhite) p.rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x & 7));
        }
    return p;
}

StoredPage Grey(const Page &page, bool minIsWhite) {
    StoredPage p;
    p.width = uint32_t(page.width), p.height = uint32_t(page.height);
    p.rows = page.grey;
    if (minIsWhite)
        for (uint8_t &g : p.rows) g = uint8_t(255 - g);
    return p;
}

struct Rgb {
    int r, g, b;
};

// The page in colour: grey 0 is the ink, 255 the paper, values between mix them.
StoredPage Colour(const Page &page, Rgb ink, Rgb paper, Page *shownGrey) {
    StoredPage p;
    p.width = uint32_t(page.width), p.height = uint32_t(page.height);
    p.rows.resize(page.grey.size() * 3);
    for (size_t i = 0; i < page.grey.size(); ++i) {
        const int g = page.grey[i];
        p.rows[3 * i] = uint8_t((ink.r * (255 - g) + paper.r * g + 127) / 255);
        p.rows[3 * i + 1] = uint8_t((ink.g * (255 - g) + paper.g * g + 127) / 255);
        p.rows[3 * i + 2] = uint8_t((ink.b * (255 - g) + paper.b * g + 127) / 255);
    }
    *shownGrey = page;
    for (size_t i = 0; i < page.grey.size(); ++i) {
        const uint8_t *c = &p.rows[3 * i];
        shownGrey->grey[i] = uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
    }
    return p;
}

// The variants' page: 701 x 517 pixels, sizes that no strip, tile or JPEG block
// divides.
constexpr int kWidth = 701, kHeight = 517;
// Tiled pages are placed tile by tile at positions in points. At 144 dpi every
// pixel edge is a whole half point, exact in binary, so a render at the page's
// resolution puts each tile on whole pixels; at 200 dpi a renderer resamples
// tiles whose edges fall a hair off the pixel grid.
constexpr float kTileDpi = 144;

ShownPage Shown(const Page &page, const Layout &l) {
    ShownPage s;
    s.page = page;
    // A turned page keeps its pixels' sizes: the rows of the stored page become the
    // shown columns, so the resolutions change places.
    const bool turned = l.orientation >= 5 && l.orientation <= 8;
    s.xdpi = turned ? l.ydpi : l.xdpi;
    s.ydpi = turned ? l.xdpi : l.ydpi;
    return s;
}

bool OnePage(const std::string &path, std::vector<ShownPage> *shown, const Layout &l, const StoredPage &p,
             const Page &show) {
    shown->clear();
    shown->push_back(Shown(show, l));
    return WritePages(path, {l}, {p});
}

bool Group4Page(const std::string &path, std::vector<ShownPage> *shown, uint16_t fillOrder, uint32_t tile,
                uint16_t orientation) {
    const bool turned = orientation == 6;
    const Page page = Thresholded(DocumentPage(turned ? kHeight : kWidth, turned ? kWidth : kHeight, "G4-0001", 1, false));
    Layout l;
    l.photometric = PHOTOMETRIC_MINISWHITE;
    l.bps = 1;
    l.compression = COMPRESSION_CCITTFAX4;
    l.fillOrder = fillOrder;
    l.tile = tile;
    if (tile) l.xdpi = l.ydpi = kTileDpi;
    l.orientation = orientation;
    return OnePage(path, shown, l, Bilevel(Stored(page, orientation), true), page);
}

// A bilevel page in strips of 64 rows, as fax servers write them.
bool BilevelStrips(const std::string &path, std::vector<ShownPage> *shown, uint16_t compression, bool minIsWhite) {
    const Page page = Thresholded(DocumentPage(kWidth, kHeight, "FAX-0001", 5, false));
    Layout l;
    l.photometric = minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    l.bps = 1;
    l.compression = compression;
    l.rowsPerStrip = 64;
    return OnePage(path, shown, l, Bilevel(page, minIsWhite), page);
}
bool G4Strips(const std::string &path, std::vector<ShownPage> *shown) {
    return BilevelStrips(path, shown, COMPRESSION_CCITTFAX4, true);
}
bool G4StripsMinIsBlack(const std::string &path, std::vector<ShownPage> *shown) {
    return BilevelStrips(path, shown, COMPRESSION_CCITTFAX4, false);
}
bool BilevelLzw(const std::string &path, std::vector<ShownPage> *shown) {
    return BilevelStrips(path, shown, COMPRESSION_LZW, true);
}

bool G4OneStrip(const std::string &path, std::vector<ShownPage> *shown) {
    return Group4Page(path, shown, FILLORDER_MSB2LSB, 0, 0);
}
bool G4LsbFirst(const std::string &path, std::vector<ShownPage> *shown) {
    return Group4Page(path, shown, FILLORDER_LSB2MSB, 0, 0);
}
bool G4Tiled(const std::string &path, std::vector<ShownPage> *shown) {
    return Group4Page(path, shown, FILLORDER_MSB2LSB, 256, 0);
}
bool G4Orientation6(const std::string &path, std::vector<ShownPage> *shown) {
    return Group4Page(path, shown, FILLORDER_MSB2LSB, 0, 6);
}

// An 8-bit grey page with the given storage.
bool GreyPage(const std::string &path, std::vector<ShownPage> *shown, Layout l, bool minIsWhite,
              const char *value) {
    const Page page = DocumentPage(kWidth, kHeight, value, 2, true);
    l.photometric = minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    return OnePage(path, shown, l, Grey(page, minIsWhite), page);
}

bool JpegThreeStrips(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_JPEG;
    l.rowsPerStrip = 176;  // 176 + 176 + 165 rows
    return GreyPage(path, shown, l, false, "JPEG-3S");
}
// Strips that each hold their own tables (JPEGTABLESMODE 0), as some scanners
// write them: libtiff then also gives each strip Huffman tables of its own.
bool JpegThreeStripsOwnTables(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_JPEG;
    l.rowsPerStrip = 176;
    l.jpegTablesMode = 0;
    return GreyPage(path, shown, l, false, "JPEG-OWN");
}
bool JpegOneStripTables(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_JPEG;
    l.jpegTablesMode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;
    return GreyPage(path, shown, l, false, "JPEG-1S");
}
bool DeflateOneStrip(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    return GreyPage(path, shown, l, false, "ZIP-0001");
}
bool DeflateMinIsWhite(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    return GreyPage(path, shown, l, true, "MIW-0001");
}
bool DeflateTiled(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    l.tile = 256;
    l.xdpi = l.ydpi = kTileDpi;
    return GreyPage(path, shown, l, false, "TILE-ZIP");
}
bool LzwGrey(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_LZW;
    l.rowsPerStrip = 32;
    // Centimetre resolutions, as European scanners write them.
    l.resolutionUnit = RESUNIT_CENTIMETER;
    l.xdpi = l.ydpi = 300;
    return GreyPage(path, shown, l, false, "LZW-0001");
}
bool TransferFunction(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    // The identity to within a 256th, so a render shows the samples whether or not
    // the reader applies it; the two bytes of each value differ, so the table's byte
    // order in the PDF shows.
    for (int i = 0; i < 256; ++i) l.transfer.push_back(uint16_t(i * 256));
    return GreyPage(path, shown, l, false, "TRF-0001");
}
bool WhitePointYZero(const std::string &path, std::vector<ShownPage> *shown) {
    Layout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    l.whitePoint = true;
    l.whitePointXY[0] = 0.3127f;
    l.whitePointXY[1] = 0.0f;
    return GreyPage(path, shown, l, false, "WPT-0001");
}

bool Palette(const std::string &path, std::vector<ShownPage> *shown) {
    const Page page = DocumentPage(kWidth, kHeight, "PAL-0001", 3, true);
    Layout l;
    l.photometric = PHOTOMETRIC_PALETTE;
    l.compression = COMPRESSION_LZW;
    l.rowsPerStrip = 64;
    // Entry i is the grey 255 - i: an index is not its grey, so a palette left
    // unapplied shows a negative.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) l.colorMap.push_back(uint16_t((255 - i) * 257));
    StoredPage p = Grey(page, true);
    return OnePage(path, shown, l, p, page);
}

// 16 greys in 4-bit indices, two a byte, entry i the grey 255 - 17 i.
bool Palette4(const std::string &path, std::vector<ShownPage> *shown) {
    Page page = DocumentPage(kWidth, kHeight, "PAL-0004", 6, true);
    Layout l;
    l.photometric = PHOTOMETRIC_PALETTE;
    l.bps = 4;
    l.compression = COMPRESSION_PACKBITS;
    l.rowsPerStrip = 64;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) l.colorMap.push_back(uint16_t((255 - 17 * i) * 257));
    StoredPage p;
    p.width = uint32_t(page.width), p.height = uint32_t(page.height);
    const size_t rowBytes = (size_t(page.width) + 1) / 2;
    p.rows.assign(rowBytes * page.height, 0);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const int index = 15 - (page.at(x, y) * 15 + 127) / 255;
            p.rows[y * rowBytes + x / 2] |= uint8_t(x & 1 ? index : index << 4);
            page.at(x, y) = uint8_t(255 - 17 * index);
        }
    return OnePage(path, shown, l, p, page);
}

// An uncompressed colour page, as office scanners save it.
bool RgbUncompressed(const std::string &path, std::vector<ShownPage> *shown) {
    const Page page = DocumentPage(kWidth, kHeight, "RGB-0002", 7, true);
    Layout l;
    l.photometric = PHOTOMETRIC_RGB;
    l.spp = 3;
    l.rowsPerStrip = 16;
    Page grey;
    const StoredPage p = Colour(page, Rgb{120, 20, 30}, Rgb{255, 255, 255}, &grey);
    return OnePage(path, shown, l, p, grey);
}

bool JpegThreeStripsColour(const std::string &path, std::vector<ShownPage> *shown) {
    const Page page = DocumentPage(kWidth, kHeight, "RGB-0001", 4, true);
    Layout l;
    l.photometric = PHOTOMETRIC_RGB;
    l.spp = 3;
    l.compression = COMPRESSION_JPEG;
    l.ycbcr = true;
    l.rowsPerStrip = 176;
    Page grey;
    const StoredPage p = Colour(page, Rgb{20, 30, 120}, Rgb{250, 245, 230}, &grey);
    return OnePage(path, shown, l, p, grey);
}

// Pages of different kinds, sizes and resolutions in one file.
bool MixedBatch(const std::string &path, std::vector<ShownPage> *shown) {
    shown->clear();
    std::vector<Layout> layouts;
    std::vector<StoredPage> pages;
    {
        const Page page = Thresholded(DocumentPage(850, 1100, "MIX-1", 11, false));
        Layout l;
        l.photometric = PHOTOMETRIC_MINISWHITE;
        l.bps = 1;
        l.compression = COMPRESSION_CCITTFAX4;
        l.xdpi = l.ydpi = 100;
        layouts.push_back(l);
        pages.push_back(Bilevel(page, true));
        shown->push_back(Shown(page, l));
    }
    {
        const Page page = DocumentPage(640, 480, "MIX-2", 12, true);
        Layout l;
        l.compression = COMPRESSION_JPEG;
        l.rowsPerStrip = 64;
        l.xdpi = l.ydpi = 150;
        layouts.push_back(l);
        pages.push_back(Grey(page, false));
        shown->push_back(Shown(page, l));
    }
    {
        const Page page = DocumentPage(500, 700, "MIX-3", 13, true);
        Layout l;
        l.compression = COMPRESSION_ADOBE_DEFLATE;
        l.xdpi = 300;
        l.ydpi = 150;  // fax-like unequal resolutions
        layouts.push_back(l);
        pages.push_back(Grey(page, false));
        shown->push_back(Shown(page, l));
    }
    {
        const Page page = Thresholded(DocumentPage(kWidth, kHeight, "MIX-4", 14, false));
        Layout l;
        l.photometric = PHOTOMETRIC_MINISWHITE;
        l.bps = 1;
        l.compression = COMPRESSION_CCITTFAX4;
        layouts.push_back(l);
        pages.push_back(Bilevel(page, true));
        shown->push_back(Shown(page, l));
    }
    return WritePages(path, layouts, pages);
}

}  // namespace

Page DocumentPage(int width, int height, const std::string &value, uint32_t seed, bool greyTones) {
    // Drawn 1 / 0.65 times as large and box-resized: 2-pixel modules become 1.3.
    const double scale = 0.65;
    Page big = MakePage(int(std::lround(width / scale)), int(std::lround(height / scale)));
    if (!value.empty()) {
        SymbolOptions so;
        so.heightModules = 30;
        const Symbol code = RenderSymbol(BARCODE_CODE128, value, 2, so);
        if (code.ok()) Paste(big, code, 40, 40);
        const Symbol matrix = RenderSymbol(BARCODE_DATAMATRIX, value, 4);
        if (matrix.ok() && code.ok() && 60 + code.width + matrix.width < big.width)
            Paste(big, matrix, 60 + code.width, 40);
    }
    if (greyTones) {
        // A photograph-like ramp in the lower right quarter.
        for (int y = big.height * 3 / 4; y < big.height - 20; ++y)
            for (int x = big.width / 2; x < big.width - 20; ++x)
                big.at(x, y) = uint8_t(40 + 180 * (x - big.width / 2) / std::max(1, big.width / 2 - 20));
    }
    AddTextClutter(big, seed);
    Page page = Resize(big, width, height);
    if (greyTones) AddNoise(page, 6, seed * 7 + 1);
    return page;
}

const std::vector<TiffVariant> &TiffVariants() {
    static const std::vector<TiffVariant> variants = {
        {"group4-one-strip", "/CCITTFaxDecode", true, G4OneStrip},
        {"group4-lsb-first", "/CCITTFaxDecode", true, G4LsbFirst},
        {"group4-strips", "/CCITTFaxDecode", true, G4Strips},
        {"group4-strips-min-is-black", "/CCITTFaxDecode", true, G4StripsMinIsBlack},
        {"bilevel-lzw-strips", "/CCITTFaxDecode", true, BilevelLzw},
        {"group4-tiled-edge-tiles", "/CCITTFaxDecode", true, G4Tiled},
        {"group4-orientation-6", "/CCITTFaxDecode", true, G4Orientation6},
        {"jpeg-three-strips", "/DCTDecode", false, JpegThreeStrips},
        {"jpeg-three-strips-own-tables", "/DCTDecode", false, JpegThreeStripsOwnTables},
        {"jpeg-three-strips-ycbcr", "/DCTDecode", false, JpegThreeStripsColour},
        {"jpeg-one-strip-jpegtables", "/DCTDecode", false, JpegOneStripTables},
        {"deflate-one-strip", "/FlateDecode", true, DeflateOneStrip},
        {"deflate-min-is-white", "/FlateDecode", true, DeflateMinIsWhite},
        {"deflate-tiled-edge-tiles", "/FlateDecode", true, DeflateTiled},
        {"lzw-grey-centimetres", "/DCTDecode", false, LzwGrey},
        {"palette-8-bit", "/DCTDecode", false, Palette},
        {"palette-4-bit", "/DCTDecode", false, Palette4},
        {"rgb-uncompressed", "/DCTDecode", false, RgbUncompressed},
        {"transfer-function", "/FlateDecode", true, TransferFunction},
        {"white-point-y-zero", "/FlateDecode", true, WhitePointYZero},
        {"mixed-batch", "/CCITTFaxDecode /DCTDecode /FlateDecode /CCITTFaxDecode", false, MixedBatch},
    };
    return variants;
}

const TiffVariant *FindTiffVariant(const std::string &name) {
    for (const TiffVariant &v : TiffVariants())
        if (name == v.name) return &v;
    return nullptr;
}

bool WriteScanBatch(const std::string &path, const std::vector<int> &documentLengths, uint32_t seed,
                    std::vector<BatchDocument> *documents, std::vector<ShownPage> *shown) {
    documents->clear();
    shown->clear();
    std::mt19937 rng(seed);
    std::vector<Layout> layouts;
    std::vector<StoredPage> pages;
    int pageNumber = 0;
    for (size_t d = 0; d < documentLengths.size(); ++d) {
        BatchDocument doc;
        doc.value = "INV-" + std::to_string(1001 + d * 17 + rng() % 17);
        doc.firstPage = pageNumber + 1;
        doc.pages = documentLengths[d];
        for (int k = 0; k < doc.pages; ++k, ++pageNumber) {
            const bool jpeg = pageNumber % 3 == 2, lzw = pageNumber == 1;
            const bool grey = jpeg || lzw;
            // 850 x 1100 after the resize, letter at 100 dpi: 2-pixel modules become 1.6.
            Page big = MakePage(1063, 1375);
            if (k == 0) {
                SymbolOptions so;
                so.heightModules = 40;
                const Symbol s = RenderSymbol(d % 2 ? BARCODE_CODE39 : BARCODE_CODE128, doc.value, 2, so);
                if (!s.ok()) return false;
                Paste(big, s, big.width - 80 - s.width, 60 + int(rng() % 80));
            }
            AddTextClutter(big, rng());
            Page page = Resize(big, 850, 1100);
            Layout l;
            l.xdpi = l.ydpi = 100;
            if (grey) {
                AddNoise(page, 6, rng());
                l.compression = jpeg ? COMPRESSION_JPEG : COMPRESSION_LZW;
                l.rowsPerStrip = jpeg ? 128 : 64;
                pages.push_back(Grey(page, false));
            } else {
                page = Thresholded(page);
                l.photometric = PHOTOMETRIC_MINISWHITE;
                l.bps = 1;
                l.compression = COMPRESSION_CCITTFAX4;
                pages.push_back(Bilevel(page, true));
            }
            layouts.push_back(l);
            shown->push_back(Shown(page, l));
        }
        documents->push_back(doc);
    }
    return WritePages(path, layouts, pages);
}

bool WriteBenchTiff(const std::string &path, int pages, bool jpeg, uint32_t seed) {
    // A few distinct A4 pages, repeated: drawing a page costs far more than writing it.
    const int distinct = std::min(pages, 5);
    std::vector<Page> drawn;
    std::mt19937 rng(seed);
    for (int i = 0; i < distinct; ++i) {
        Page big = MakePage(2545, 3598);
        SymbolOptions so;
        so.heightModules = 40;
        const Symbol s = RenderSymbol(BARCODE_CODE128, "DOC" + std::to_string(100000 + rng() % 900000), 2, so);
        if (s.ok()) Paste(big, s, big.width - 120 - s.width, 100);
        AddTextClutter(big, rng());
        Page page = Resize(big, 1654, 2339);
        if (jpeg) AddNoise(page, 6, rng());
        else page = Thresholded(page);
        drawn.push_back(std::move(page));
    }
    std::vector<Layout> layouts;
    std::vector<StoredPage> stored;
    for (int i = 0; i < pages; ++i) {
        const Page &page = drawn[size_t(i % distinct)];
        Layout l;
        if (jpeg) {
            l.compression = COMPRESSION_JPEG;
            l.rowsPerStrip = 64;
            stored.push_back(Grey(page, false));
        } else {
            l.photometric = PHOTOMETRIC_MINISWHITE;
            l.bps = 1;
            l.compression = COMPRESSION_CCITTFAX4;
            stored.push_back(Bilevel(page, true));
        }
        layouts.push_back(l);
    }
    return WritePages(path, layouts, stored);
}

}  // namespace kbtest
