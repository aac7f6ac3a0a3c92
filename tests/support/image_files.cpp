// Writers and readers of image files for tests; see image_files.h.
#include "support/image_files.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kbtest {

// Reads in blocks until fread gives 0. An empty file is a success with out empty; a read that
// fails midway returns false and leaves in out the bytes got so far.
bool ReadFile(const std::string &path, Bytes &out) {
    out.clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart
    // before fclose ends the stream.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// An existing file at path is truncated on opening, so a write that fails later does not bring the
// old contents back.
bool WriteFile(const std::string &path, const Bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector may have a null data pointer, so fwrite is skipped and the result is an
    // empty file.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here and
    // must count as a failure.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

namespace {

// The writers rely on one grey byte per pixel and rows without padding. The product is taken in
// size_t so that large sides do not overflow int.
bool PageUsable(const Page &page) {
    return page.width > 0 && page.height > 0 &&
           page.grey.size() == static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
}

// Appends the low byte first whatever the host's order, as BMP and little-endian TIFF files need.
void Put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first again: 0x12345678 is appended as 78 56 34 12.
void Put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// ---------------- BMP ----------------

bool WriteBmp(Bytes &out, const Page &page, const BmpOptions &o) {
    // Cleared before the checks, so a refused page or option leaves out empty rather than holding
    // an earlier image.
    out.clear();
    if (!PageUsable(page)) return false;
    const int bpp = o.bitsPerPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    const bool indexed = bpp <= 8;
    const uint32_t fullPalette = indexed ? 1u << bpp : 0;
    // For indexed pages a colorsUsed of 0 means the full palette. For 24 and 32 bits it is the
    // number of palette entries put between the header and the pixels, which moves the pixel
    // offset.
    const uint32_t entries = indexed ? (o.colorsUsed ? o.colorsUsed : fullPalette) : o.colorsUsed;
    // The grey ramp below divides by entries - 1, so an indexed page needs at least two entries.
    if (indexed && (entries < 2 || entries > fullPalette)) return false;
    // Stored rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4
    // = 16 bytes, one of them padding.
    const uint64_t rowBytes = (static_cast<uint64_t>(bpp) * page.width + 31) / 32 * 4;
    const uint64_t imageSize = rowBytes * static_cast<uint64_t>(page.height);
    const uint64_t offset = 14 + 40 + 4ull * entries;
    // Sizes are computed in 64 bits and checked here, before they are narrowed to the header's
    // 32-bit fields.
    if (offset + imageSize > 0x7FFFFFFFull) return false;
    // A negative pelsPerMeter asks for the value to be worked out from dpi: 300 / 0.0254 rounds to
    // 11811. Zero or more is written as given.
    const int32_t ppm = o.pelsPerMeter >= 0 ? o.pelsPerMeter : static_cast<int32_t>(std::lround(o.dpi / 0.0254));

    out.reserve(static_cast<size_t>(offset + imageSize));
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(offset + imageSize));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(page.width));
    // A negative height is how BMP marks rows stored from the top down.
    Put32(out, static_cast<uint32_t>(o.topDown ? -page.height : page.height));
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(bpp));
    Put32(out, 0);  // BI_RGB
    // Uncompressed bitmaps may give 0 here, and a reader then has to work the size out from the
    // width, height and depth.
    Put32(out, o.zeroSizeImage ? 0u : static_cast<uint32_t>(imageSize));
    Put32(out, static_cast<uint32_t>(ppm));
    Put32(out, static_cast<uint32_t>(ppm));
    // The option goes in as given: with 0 the header says 0 although the full palette follows it.
    Put32(out, o.colorsUsed);
    Put32(out, 0);
    // Palette: 1 bit black/white (order chosen), 4 and 8 bits a grey ramp over the entries used.
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t g;
        // Entry 0 is white with whiteFirst and black without it; entry 1 is the opposite. The
        // pixel loop below must choose its index by the same rule.
        if (bpp == 1) g = (i == 0) == o.whiteFirst ? 255 : 0;
        else g = static_cast<uint8_t>((i * 255 + (entries - 1) / 2) / (entries - 1));
        if (bpp == 1 && i > 1) g = 0;
        out.push_back(g);
        out.push_back(g);
        out.push_back(g);
        out.push_back(o.paletteReserved);
    }
    const size_t pixelStart = out.size();
    // The zero fill supplies the row padding and lets the 1 and 4 bit cases put pixels in with OR.
    out.resize(pixelStart + static_cast<size_t>(imageSize), 0);
    for (int r = 0; r < page.height; ++r) {
        // Bottom-up unless asked: the first stored row shows the bottom of the page.
        int y = o.topDown ? r : page.height - 1 - r;
        // r counts rows as stored and y rows of the page; only y depends on the direction.
        uint8_t *row = &out[pixelStart + static_cast<size_t>(r) * rowBytes];
        for (int x = 0; x < page.width; ++x) {
            uint8_t g = page.at(x, y);
            if (bpp == 1) {
                bool black = g < o.threshold;
                // Index 1 is black with whiteFirst and white without it, so one comparison covers
                // both palette orders.
                bool index1 = black == o.whiteFirst;
                // The leftmost pixel takes the top bit: x = 10 sets 0x20 in byte 1.
                if (index1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            } else if (bpp == 4) {
                // Rounds to the nearest palette entry: with 16 entries a grey of 128 gives (1920 +
                // 127) / 255 = 8, whose palette grey is 136.
                const uint8_t idx = static_cast<uint8_t>((g * (entries - 1) + 127) / 255);
                // Even columns take the high half of the byte, odd columns the low half.
                row[x >> 1] |= static_cast<uint8_t>(x & 1 ? idx : idx << 4);
            } else if (bpp == 8) {
                // With 256 entries this gives g back unchanged; a shorter palette rounds to its
                // nearest entry.
                row[x] = static_cast<uint8_t>((g * (entries - 1) + 127) / 255);
            } else if (bpp == 24) {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
            } else {
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
                row[4 * x + 3] = 0xFF;
            }
        }
    }
    return true;
}

// The image is built in memory first, so a refused page neither creates nor truncates the file.
bool WriteBmp(const std::string &path, const Page &page, const BmpOptions &options) {
    Bytes b;
    return WriteBmp(b, page, options) && WriteFile(path, b);
}

// ---------------- TIFF ----------------

namespace {

// A byte vector acting as a file for libtiff. It does not own the vector, and both must outlive
// the TIFF handle, which keeps a pointer to this struct.
struct TiffMem {
    Bytes *data;
    uint64_t pos;
};

// Gives a short count near the end and 0 at or past it, like a read from a file.
tmsize_t TiffMemRead(thandle_t h, void *buf, tmsize_t size) {
    auto *m = static_cast<TiffMem *>(h);
    // A seek may have put pos past the end; testing that first keeps the subtraction below from
    // wrapping round.
    if (size <= 0 || m->pos >= m->data->size()) return 0;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->data->size() - m->pos);
    std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<tmsize_t>(n);
}

// Writes over existing bytes and grows the vector when the end moves. A gap left by a seek past
// the end is filled with zeros by resize.
tmsize_t TiffMemWrite(thandle_t h, void *buf, tmsize_t size) {
    auto *m = static_cast<TiffMem *>(h);
    if (size <= 0) return 0;
    uint64_t end = m->pos + static_cast<uint64_t>(size);
    if (end > m->data->size()) m->data->resize(static_cast<size_t>(end));
    std::memcpy(m->data->data() + m->pos, buf, static_cast<size_t>(size));
    m->pos = end;
    return size;
}

// Seeking past the end is allowed and does not grow the data; a later write does. A position
// before the start gives -1 and leaves pos as it was.
toff_t TiffMemSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<TiffMem *>(h);
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->pos)
                   : whence == SEEK_END ? static_cast<int64_t>(m->data->size()) : 0;
    int64_t p = base + static_cast<int64_t>(off);
    if (p < 0) return static_cast<toff_t>(-1);
    m->pos = static_cast<uint64_t>(p);
    return static_cast<toff_t>(p);
}

// Nothing to release: the bytes belong to the caller, who uses them after TIFFClose.
int TiffMemClose(thandle_t) { return 0; }
toff_t TiffMemSize(thandle_t h) { return static_cast<toff_t>(static_cast<TiffMem *>(h)->data->size()); }
// Returning 0 says that the data cannot be mapped, so libtiff goes through the read procedure
// instead.
int TiffMemMap(thandle_t, void **, toff_t *) { return 0; }
void TiffMemUnmap(thandle_t, void *, toff_t) {}

// The address of m becomes the client handle, so m has to stay in place until TIFFClose. Mapping,
// closing and size go through the procedures above.
TIFF *TiffMemOpen(TiffMem &m, const char *mode) {
    return TIFFClientOpen("memory", mode, &m, TiffMemRead, TiffMemWrite, TiffMemSeek, TiffMemClose,
                          TiffMemSize, TiffMemMap, TiffMemUnmap);
}

// One stored row of a page in the layout the options ask for: all samples, or with
// plane >= 0 only that sample (planar pages).
void TiffRow(const Page &page, int y, const TiffPageOptions &o, uint8_t *row, int width, int plane = -1) {
    // The row must come in zeroed, because the layouts below eight bits only OR their pixels in.
    // The width may exceed the page's for a tile.
    for (int x = 0; x < width; ++x) {
        // Pixels past the page (tile padding) are white.
        uint8_t g = x < page.width && y < page.height ? page.at(x, y) : 255;
        // Used by the plain grey layouts only. Bilevel applies minIsWhite to its bit, while
        // colour, CMYK and palette pages ignore it.
        const uint8_t stored = o.minIsWhite ? static_cast<uint8_t>(255 - g) : g;  // grey sample value
        switch (o.pixels) {
            case TiffPixels::Bilevel: {
                bool black = g < o.threshold;
                // A set bit means black when min is white and white otherwise, so it is set
                // exactly when the two flags agree.
                if (black == o.minIsWhite) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                break;
            }
            case TiffPixels::Grey2: {
                // Rounds to the nearest of four levels: a sample of 100 gives (300 + 127) / 255 =
                // 1.
                int level = (stored * 3 + 127) / 255;
                // Four pixels share a byte, the first in the top two bits; for x = 5 the shift is
                // 4.
                row[x >> 2] |= static_cast<uint8_t>(level << (6 - 2 * (x & 3)));
                break;
            }
            case TiffPixels::Grey4: {
                int level = (stored * 15 + 127) / 255;
                row[x >> 1] |= static_cast<uint8_t>(x & 1 ? level : level << 4);
                break;
            }
            case TiffPixels::Grey8: row[x] = stored; break;
            case TiffPixels::Grey16: {
                // Multiplying by 257 repeats the byte, 0x80 becoming 0x8080, so that 255 reaches
                // the full 65535.
                uint16_t v = static_cast<uint16_t>(stored * 257);
                std::memcpy(row + 2 * x, &v, 2);  // native order: libtiff swaps when it must
                break;
            }
            case TiffPixels::Rgb:
                // The three colour planes are alike, so the plane number matters only for CMYK.
                if (plane >= 0) row[x] = g;
                else row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                break;
            case TiffPixels::Cmyk: {
                // The picture is carried by the black ink alone: white is no ink at all, and a
                // grey of 0 is 255 of black.
                const uint8_t ink[4] = {0, 0, 0, static_cast<uint8_t>(255 - g)};
                if (plane >= 0) row[x] = ink[plane];
                else std::memcpy(row + 4 * x, ink, 4);
                break;
            }
            // The index is turned round together with the colour map from TiffWritePage, so the
            // picture looks the same: a grey of 200 is stored as index 55, whose map entry has
            // level 200.
            case TiffPixels::Palette8: row[x] = o.reversedPalette ? static_cast<uint8_t>(255 - g) : g; break;
            case TiffPixels::Palette4: {
                int idx = (g * 15 + 127) / 255;
                // Index 5 becomes 10, and entry 10 of the reversed map has level 5 again.
                if (o.reversedPalette) idx = 15 - idx;
                row[x >> 1] |= static_cast<uint8_t>(x & 1 ? idx : idx << 4);
                break;
            }
        }
    }
}

// Refuses combinations it cannot write, sets the tags, stores the pixels and closes the directory,
// in that order, since libtiff needs the layout tags before the first pixel data. A failure leaves
// tif open for TiffWriteAll to close.
bool TiffWritePage(TIFF *tif, const Page &page, const TiffPageOptions &o, int index, int count) {
    if (!PageUsable(page)) return false;
    const bool bilevel = o.pixels == TiffPixels::Bilevel;
    const bool fax = o.compression == TiffCompression::Group3_1D || o.compression == TiffCompression::Group3_2D ||
                     o.compression == TiffCompression::Group4;
    const bool palette = o.pixels == TiffPixels::Palette8 || o.pixels == TiffPixels::Palette4;
    const bool multiSample = o.pixels == TiffPixels::Rgb || o.pixels == TiffPixels::Cmyk;
    // The fax codings describe runs of black and white, so they take one-bit samples only.
    if (fax && !bilevel) return false;
    if (o.compression == TiffCompression::Jpeg && o.pixels != TiffPixels::Grey8 && o.pixels != TiffPixels::Rgb)
        return false;
    // TIFF wants tile sides that are multiples of 16. A size of 0 passes and chooses strips.
    if (o.tileSize < 0 || o.tileSize % 16 != 0) return false;
    // Only the strip branch writes plane by plane, and a page with one sample has nothing to
    // separate.
    if (o.planarSeparate && (!multiSample || o.tileSize > 0 || o.compression == TiffCompression::Jpeg)) return false;

    // These defaults describe Grey8; the switch changes only what differs. bps and spp also size
    // the row buffers below, so they must agree with what TiffRow stores.
    uint16_t bps = 8, spp = 1;
    const uint16_t grey = o.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    uint16_t photometric = grey;
    switch (o.pixels) {
        case TiffPixels::Bilevel: bps = 1; break;
        case TiffPixels::Grey2: bps = 2; break;
        case TiffPixels::Grey4: bps = 4; break;
        case TiffPixels::Grey8: break;
        case TiffPixels::Grey16: bps = 16; break;
        case TiffPixels::Rgb: spp = 3; photometric = PHOTOMETRIC_RGB; break;
        case TiffPixels::Cmyk: spp = 4; photometric = PHOTOMETRIC_SEPARATED; break;
        case TiffPixels::Palette8: photometric = PHOTOMETRIC_PALETTE; break;
        case TiffPixels::Palette4: bps = 4; photometric = PHOTOMETRIC_PALETTE; break;
    }
    uint16_t compression = COMPRESSION_NONE;
    switch (o.compression) {
        case TiffCompression::None: compression = COMPRESSION_NONE; break;
        case TiffCompression::PackBits: compression = COMPRESSION_PACKBITS; break;
        case TiffCompression::Lzw: compression = COMPRESSION_LZW; break;
        case TiffCompression::Deflate: compression = COMPRESSION_ADOBE_DEFLATE; break;
        case TiffCompression::Group3_1D:
        // Both Group 3 forms share one compression code; the GROUP3OPTIONS tag set further down
        // tells them apart.
        case TiffCompression::Group3_2D: compression = COMPRESSION_CCITTFAX3; break;
        case TiffCompression::Group4: compression = COMPRESSION_CCITTFAX4; break;
        case TiffCompression::Jpeg: compression = COMPRESSION_JPEG; break;
    }
    // Colour JPEG pages are stored as YCbCr, as scanners write them; libtiff converts.
    const bool ycbcr = o.compression == TiffCompression::Jpeg && spp == 3;
    if (ycbcr) photometric = PHOTOMETRIC_YCBCR;

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.planarSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The compression has to be set before the Group 3 and JPEG tags below, as libtiff knows those
    // only once their codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (!o.omitPhotometric) TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (o.pixels == TiffPixels::Cmyk) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // TiffRow packs the leftmost pixel into the top bit in either case; turning the bits round for
    // the file is left to libtiff.
    if (bilevel && o.lsbFirst) TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (o.resolutionTags) {
        // The options are in dots per inch, so a tag in centimetres needs dividing by 2.54: 300
        // becomes about 118.1. With another unit the number goes in unchanged.
        float k = o.resolutionUnit == RESUNIT_CENTIMETER ? 1.0f / 2.54f : 1.0f;
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, o.xdpi * k);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, o.ydpi * k);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, o.resolutionUnit);
    }
    // Only the tag is written; the rows are stored as the page has them. An orientation of 0
    // writes no tag.
    if (o.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
    // Pages are numbered from 0 together with their total, and a file of one page gets neither
    // tag.
    if (count > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(count));
    }
    if (o.compression == TiffCompression::Group3_1D) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0u);
    if (o.compression == TiffCompression::Group3_2D) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(GROUP3OPT_2DENCODING));
    if (o.compression == TiffCompression::Jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, o.jpegQuality);
        // Lets the rows be handed over as RGB although the stored form is YCbCr. Without it
        // libtiff would expect rows already converted and subsampled.
        if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    std::vector<uint16_t> map[3];
    if (palette) {
        const int n = 1 << bps;
        for (auto &m : map) m.resize(n);
        for (int i = 0; i < n; ++i) {
            int level = o.reversedPalette ? n - 1 - i : i;
            // Stretches a level to the 16 bits of a colour map entry: level 5 of a 4-bit map gives
            // 5 * 65535 / 15 = 21845, and the top level gives 65535.
            uint16_t v = static_cast<uint16_t>(level * 65535 / (n - 1));
            map[0][i] = map[1][i] = map[2][i] = v;
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }

    if (o.tileSize > 0) {
        const uint32_t t = static_cast<uint32_t>(o.tileSize);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
        // The tile side is a multiple of 16, so a row ends on a whole byte at every depth: 16
        // bilevel pixels take 2 bytes.
        const size_t tileRow = (static_cast<size_t>(t) * bps * spp + 7) / 8;
        Bytes tile(tileRow * t), line;
        // Tiles start at multiples of t and may reach past the page. A page 100 wide with tiles of
        // 32 has columns at 0, 32, 64 and 96, the last with 4 real pixels.
        for (uint32_t ty = 0; ty < static_cast<uint32_t>(page.height); ty += t) {
            for (uint32_t tx = 0; tx < static_cast<uint32_t>(page.width); tx += t) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < t; ++r) {
                    // Cleared for every row because TiffRow ORs the packed pixels into it.
                    line.assign(tileRow, 0);
                    Page shifted;  // the tile's part of page row y; TiffRow pads it white
                    // Cut to the columns the page really has; the width t passed to TiffRow below
                    // makes up the rest in white.
                    shifted.width = static_cast<int>(std::min<uint32_t>(t, page.width - tx));
                    shifted.height = 1;
                    int y = static_cast<int>(ty + r);
                    // Rows of the tile below the page's last row have no source pixels and are
                    // made white.
                    if (y < page.height)
                        shifted.grey.assign(page.grey.begin() + static_cast<size_t>(y) * page.width + tx,
                                            page.grey.begin() + static_cast<size_t>(y) * page.width + tx + shifted.width);
                    else
                        shifted.grey.assign(shifted.width, 255);
                    TiffRow(shifted, 0, o, line.data(), static_cast<int>(t));
                    std::memcpy(&tile[r * tileRow], line.data(), tileRow);
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
            }
        }
    } else {
        // A rowsPerStrip of 0 or less passes 0, which leaves the strip height to libtiff.
        uint32_t rps = TIFFDefaultStripSize(tif, o.rowsPerStrip > 0 ? static_cast<uint32_t>(o.rowsPerStrip) : 0);
        // JPEG strips are kept to whole blocks of 16 rows, which 2x2 chroma subsampling needs: 20
        // becomes 32, and less than 16 becomes 16.
        if (o.compression == TiffCompression::Jpeg) rps = std::max<uint32_t>(16, (rps + 15) / 16 * 16);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        const int planes = o.planarSeparate ? spp : 1;
        // A separate plane holds one sample per pixel: 10 CMYK pixels take 10 bytes in each plane
        // but 40 when the samples lie together.
        const size_t rowBytes = (static_cast<size_t>(page.width) * bps * (o.planarSeparate ? 1 : spp) + 7) / 8;
        Bytes row(rowBytes);
        // The plane is the outer loop because the strips of one plane come before those of the
        // next. Pages with samples together go round once.
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < page.height; ++y) {
                // TiffRow needs a zeroed row, and the buffer still holds the row before.
                std::fill(row.begin(), row.end(), 0);
                TiffRow(page, y, o, row.data(), page.width, o.planarSeparate ? plane : -1);
                if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)) < 0)
                    return false;
            }
        }
    }
    // Ends this page's directory; the tags set after it belong to the next page.
    return TIFFWriteDirectory(tif) != 0;
}

// Takes over tif and closes it on success and failure alike, so callers must not use it again. A
// null handle from a failed open gives false.
bool TiffWriteAll(TIFF *tif, const std::vector<TiffPageEntry> &pages) {
    if (!tif) return false;
    // A list without pages counts as a failure; the loop stops at the first page that is null or
    // cannot be written.
    bool ok = !pages.empty();
    for (size_t i = 0; ok && i < pages.size(); ++i)
        ok = pages[i].page && TiffWritePage(tif, *pages[i].page, pages[i].options, static_cast<int>(i),
                                            static_cast<int>(pages.size()));
    // The close comes before returning because libtiff may still have bytes to flush into the file
    // or vector.
    TIFFClose(tif);
    return ok;
}

// Turns every page into eight-bit grey through libtiff's RGBA reader, and closes tif. A page that
// is refused or cannot be read empties the whole list, so a caller never gets just the pages
// before it.
std::vector<Page> TiffReadAll(TIFF *tif) {
    std::vector<Page> pages;
    if (!tif) return pages;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        uint64_t n = static_cast<uint64_t>(w) * h;
        // Missing size tags leave the zeros in place and are refused. The limit of 2^28 pixels
        // keeps the four-byte raster to 1 GiB.
        if (w == 0 || h == 0 || n > (1ull << 28)) {
            pages.clear();
            break;
        }
        std::vector<uint32_t> raster(static_cast<size_t>(n));
        // Asks for the top row first, which is how a Page is laid out; libtiff's plain RGBA call
        // starts at the bottom.
        if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            pages.clear();
            break;
        }
        Page p = MakePage(static_cast<int>(w), static_cast<int>(h));
        for (size_t i = 0; i < raster.size(); ++i) {
            uint32_t px = raster[i];
            unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px);
            // The weights add up to 1000 and 500 rounds, so a pixel with equal red, green and blue
            // keeps its exact value: (1000 * 77 + 500) / 1000 = 77.
            p.grey[i] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

}  // namespace

// m lives until TiffWriteAll has closed the handle, so out is finished on return. After a failure
// out may hold part of a file.
bool WriteTiff(Bytes &out, const std::vector<TiffPageEntry> &pages) {
    out.clear();
    TiffMem m{&out, 0};
    return TiffWriteAll(TiffMemOpen(m, "w"), pages);
}

bool WriteTiff(const std::string &path, const std::vector<TiffPageEntry> &pages) {
    return TiffWriteAll(TIFFOpen(path.c_str(), "w"), pages);
}

// The list entry points at the caller's page without owning it, which is enough because the
// writing ends before this returns.
bool WriteTiff(const std::string &path, const Page &page, const TiffPageOptions &options) {
    return WriteTiff(path, std::vector<TiffPageEntry>{{&page, options}});
}

bool WriteTiff(Bytes &out, const Page &page, const TiffPageOptions &options) {
    return WriteTiff(out, std::vector<TiffPageEntry>{{&page, options}});
}

// Takes the page as having square pixels at xdpi and scales only its height, giving the unequal
// resolution of a fax: 1000 rows at 204 by 98 dpi become 480.
bool WriteFaxTiff(const std::string &path, const Page &page, float xdpi, float ydpi, TiffCompression compression) {
    if (xdpi <= 0 || ydpi <= 0 || !PageUsable(page)) return false;
    // At least one row is kept, since a very flat page could round to none and then be refused.
    Page fax = Resize(page, page.width, std::max(1, static_cast<int>(std::lround(page.height * ydpi / xdpi))));
    TiffPageOptions o;
    o.pixels = TiffPixels::Bilevel;
    o.compression = compression;
    o.xdpi = xdpi;
    o.ydpi = ydpi;
    return WriteTiff(path, fax, o);
}

// A path that cannot be opened gives a null handle, and so an empty list.
std::vector<Page> ReadTiffPages(const std::string &path) { return TiffReadAll(TIFFOpen(path.c_str(), "r")); }

std::vector<Page> ReadTiffPages(const Bytes &data) {
    Bytes copy(data);  // the client procedures take a mutable buffer
    TiffMem m{&copy, 0};
    return TiffReadAll(TiffMemOpen(m, "r"));
}

// ---------------- JPEG ----------------

namespace {

// mgr has to stay the first member: libjpeg keeps a pointer to it, and JpegErrorExit casts that
// pointer back to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return, so this one jumps to
// the setjmp of the function that made the call.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }
// Drops warnings and trace messages, so data that libjpeg can repair by itself is decoded without
// a word.
void JpegQuiet(j_common_ptr, int) {}

// Kept apart from any object with a destructor, since an error leaves by longjmp.
bool JpegCompress(const Page &page, const JpegOptions &o, const uint8_t *rows, unsigned char **buf,
                  unsigned long *size) {
    jpeg_compress_struct cinfo;
    JpegError err;
    // The error manager is installed before the create call, because creating the object can
    // already report an error.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegQuiet;
    // An error in any later libjpeg call lands here. The destroy call frees the library's own
    // memory but not *buf, which the caller frees either way.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buf, size);
    cinfo.image_width = static_cast<JDIMENSION>(page.width);
    cinfo.image_height = static_cast<JDIMENSION>(page.height);
    cinfo.input_components = o.rgb ? 3 : 1;
    // The input colour space comes before jpeg_set_defaults, which chooses the stored colour space
    // and subsampling from it.
    cinfo.in_color_space = o.rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // The density is set after the defaults, which would overwrite it. Unit 1 means dots per inch,
    // in whole numbers of 16 bits.
    if (o.dpi > 0) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = static_cast<UINT16>(o.dpi);
        cinfo.Y_density = static_cast<UINT16>(o.dpi);
    } else {
        // Unit 0 with 1 by 1 states only that pixels are square and gives no resolution.
        cinfo.density_unit = 0;
        cinfo.X_density = cinfo.Y_density = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(page.width) * cinfo.input_components;
    // libjpeg advances next_scanline itself, so each turn hands over the row it is waiting for.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // The last bytes are written here, and only then are *buf and *size final.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Decodes to one grey byte per pixel in a buffer the caller has already sized, so that no vector
// is resized where an error could jump past it.
bool JpegDecompress(const Bytes &data, uint8_t *rows, int *w, int *h, size_t capacity) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Has to be set between reading the header and starting. A colour space that libjpeg cannot
    // turn into grey ends in the error jump.
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    *w = static_cast<int>(cinfo.output_width);
    *h = static_cast<int>(cinfo.output_height);
    // Compared before any row is written, so an image larger than the buffer is refused rather
    // than run past its end.
    if (static_cast<uint64_t>(cinfo.output_width) * cinfo.output_height > capacity) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + static_cast<size_t>(cinfo.output_width) * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Reads the header only, so that ReadJpeg can check the size and allocate the page before
// decoding.
bool JpegDimensions(const Bytes &data, int *w, int *h) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    *w = static_cast<int>(cinfo.image_width);
    *h = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool WriteJpeg(Bytes &out, const Page &page, const JpegOptions &o) {
    out.clear();
    // 65500 is the largest side libjpeg accepts.
    if (!PageUsable(page) || page.width > 65500 || page.height > 65500) return false;
    Bytes rows;
    // Grey pages are compressed straight from the page; only RGB needs a copy with each value
    // three times.
    if (o.rgb) {
        rows.resize(page.grey.size() * 3);
        for (size_t i = 0; i < page.grey.size(); ++i) rows[3 * i] = rows[3 * i + 1] = rows[3 * i + 2] = page.grey[i];
    }
    // A null buffer makes jpeg_mem_dest allocate one with malloc, hence std::free below, which
    // runs after a failure as well.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    bool ok = JpegCompress(page, o, o.rgb ? rows.data() : page.grey.data(), &buf, &size);
    if (ok && buf) out.assign(buf, buf + size);
    std::free(buf);
    return ok && !out.empty();
}

bool WriteJpeg(const std::string &path, const Page &page, const JpegOptions &options) {
    Bytes b;
    return WriteJpeg(b, page, options) && WriteFile(path, b);
}

bool ReadJpeg(const Bytes &data, Page &out) {
    int w = 0, h = 0;
    if (data.empty() || !JpegDimensions(data, &w, &h)) return false;
    // The same limit of 2^28 pixels as for TIFF pages, checked before MakePage allocates.
    if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * h > (1ull << 28)) return false;
    out = MakePage(w, h);
    // JpegDecompress writes w and h again, and they must match the size the page was made with.
    // After a failed decode out already has the new size.
    return JpegDecompress(data, out.grey.data(), &w, &h, out.grey.size()) && w == out.width && h == out.height;
}

// ---------------- hand-built TIFF ----------------

namespace {

struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;  // value, or offset of the values when they do not fit 4 bytes
};

// The caller must have checked that four bytes exist at this place. Each byte is widened before
// its shift, so a high top byte does not reach the sign bit of an int.
uint32_t Get32(const Bytes &b, size_t at, bool le) {
    return le ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
              : uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

uint16_t Get16(const Bytes &b, size_t at, bool le) {
    return static_cast<uint16_t>(le ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1]);
}

// Overwrites four existing bytes in either order, whereas Put32 appends and is little-endian only.
void Set32(Bytes &b, size_t at, uint32_t v, bool le) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(le ? v >> (8 * i) : v >> (8 * (3 - i)));
}

void Set16(Bytes &b, size_t at, uint16_t v, bool le) {
    b[at] = static_cast<uint8_t>(le ? v : v >> 8);
    b[at + 1] = static_cast<uint8_t>(le ? v >> 8 : v);
}

}  // namespace

// Lays the file out as an 8-byte header, the JPEG stream, the sample depths of a colour page and
// then the directory. All offsets are worked out first, because the header already holds the
// directory's place.
bool WriteOldJpegTiff(Bytes &out, const Page &page, bool rgb, int quality) {
    out.clear();
    JpegOptions jo;
    jo.rgb = rgb;
    jo.quality = quality;
    jo.dpi = 0;
    Bytes jpeg;
    if (!WriteJpeg(jpeg, page, jo)) return false;
    // Leaves room above the stream so that the 32-bit offsets below cannot wrap round.
    if (jpeg.size() > 0x7FFF0000u) return false;
    const uint32_t jpegAt = 8, jpegLen = static_cast<uint32_t>(jpeg.size());
    uint32_t extraAt = jpegAt + jpegLen;  // BitsPerSample values of a colour page
    // TIFF offsets must be even: a stream of 1001 bytes ends at 1009, so the next part starts at
    // 1010.
    extraAt += extraAt & 1;
    const uint16_t spp = rgb ? 3 : 1;
    // A colour page has three 2-byte depths in between: from 1010 the directory moves to 1016,
    // still even.
    const uint32_t ifdAt = extraAt + (rgb ? 6 : 0);
    // Entries must stay in rising order of tag. The strip entries and the JPEG entries give the
    // same offset and length, so both ways of finding the data reach the one stream.
    std::vector<TiffEntry> entries = {
        {256, 4, 1, static_cast<uint32_t>(page.width)},
        {257, 4, 1, static_cast<uint32_t>(page.height)},
        {258, 3, spp, rgb ? extraAt : 8u},
        {259, 3, 1, 6},
        {262, 3, 1, rgb ? 6u : 1u},
        {273, 4, 1, jpegAt},
        {277, 3, 1, spp},
        {278, 4, 1, static_cast<uint32_t>(page.height)},
        {279, 4, 1, jpegLen},
        {513, 4, 1, jpegAt},
        {514, 4, 1, jpegLen},
    };
    // Two SHORT values fit in the entry itself, the first in the low half, and come out as 02 00
    // 02 00. The tag is the highest, so adding it last keeps the order.
    if (rgb) entries.push_back({530, 3, 2, 2u | 2u << 16});  // libjpeg's 2x2 chroma subsampling
    out.reserve(ifdAt + 2 + 12 * entries.size() + 4);
    out.push_back('I');
    out.push_back('I');
    Put16(out, 42);
    Put32(out, ifdAt);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    while (out.size() < extraAt) out.push_back(0);
    // Fills exactly the 6 bytes that ifdAt allowed for; the two must change together or the header
    // points to the wrong place.
    if (rgb)
        for (int i = 0; i < 3; ++i) Put16(out, 8);
    Put16(out, static_cast<uint16_t>(entries.size()));
    for (const TiffEntry &e : entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        Put32(out, e.value);  // SHORT values sit in the low bytes, as little-endian files keep them
    }
    // A next-directory offset of 0 ends the chain, so the file has one page.
    Put32(out, 0);
    return true;
}

// Overwrites one value of a tag that is already there, in the file's own byte order, and never
// adds a tag or changes the size. Both page and index count from 0. Each refusal comes before the
// write, so false means b is unchanged.
bool PatchTiffTag(Bytes &b, int page, uint16_t tag, uint32_t value, uint32_t index) {
    if (b.size() < 8 || page < 0) return false;
    bool le;
    if (b[0] == 'I' && b[1] == 'I') le = true;
    else if (b[0] == 'M' && b[1] == 'M') le = false;
    else return false;
    // 42 marks classic TIFF; BigTIFF has another number and wider offsets, and is refused.
    if (Get16(b, 2, le) != 42) return false;
    uint64_t ifd = Get32(b, 4, le);
    // Follows the chain of directories. The walk takes at most page + 1 turns, so a chain that
    // loops back on itself still ends.
    for (int p = 0;; ++p) {
        if (ifd == 0 || ifd + 2 > b.size()) return false;
        const uint16_t n = Get16(b, static_cast<size_t>(ifd), le);
        // The entries and the 4-byte link after them must lie inside the data. The sum is in 64
        // bits, so a large offset cannot wrap past the check.
        if (ifd + 2 + 12ull * n + 4 > b.size()) return false;
        if (p == page) {
            for (uint16_t i = 0; i < n; ++i) {
                const size_t e = static_cast<size_t>(ifd + 2 + 12ull * i);
                if (Get16(b, e, le) != tag) continue;
                const uint16_t type = Get16(b, e + 2, le);
                const uint32_t count = Get32(b, e + 4, le);
                // Only SHORT (3) and LONG (4) values can be patched, and index must name a value
                // the tag has.
                if ((type != 3 && type != 4) || index >= count) return false;
                const uint64_t size = type == 3 ? 2 : 4;
                // Values of up to 4 bytes in all lie in the entry itself: the second of two SHORTs
                // is at e + 10. Three SHORTs need 6 bytes, so the field holds their offset
                // instead.
                uint64_t at = size * count <= 4 ? e + 8 + size * index : Get32(b, e + 8, le) + size * index;
                if (at + size > b.size()) return false;
                if (type == 3) {
                    // A value too large for a SHORT is refused rather than cut to its low bits.
                    if (value > 0xFFFF) return false;
                    Set16(b, static_cast<size_t>(at), static_cast<uint16_t>(value), le);
                } else {
                    Set32(b, static_cast<size_t>(at), value, le);
                }
                return true;
            }
            return false;
        }
        // The link to the next directory comes straight after the n entries; 0 there makes the
        // next turn return false.
        ifd = Get32(b, static_cast<size_t>(ifd + 2 + 12ull * n), le);
    }
}

// ---------------- PNG ----------------

namespace {

void PngWriteData(png_structp png, png_bytep data, png_size_t n) {
    auto *b = static_cast<Bytes *>(png_get_io_ptr(png));
    b->insert(b->end(), data, data + n);
}
// Nothing is buffered here, but a function must still be given: libpng's default would treat the
// io pointer as a FILE.
void PngFlush(png_structp) {}

struct PngReadCursor {
    const Bytes *data;
    size_t pos;
};

void PngReadData(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<PngReadCursor *>(png_get_io_ptr(png));
    // libpng has no way to take a short count, so running out of data has to leave through
    // png_error.
    if (c->pos + n > c->data->size()) png_error(png, "short read");
    std::memcpy(out, c->data->data() + c->pos, n);
    c->pos += n;
}

void PngWarn(png_structp, png_const_charp) {}
// Quiet errors: back to the caller's jump point without printing.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The rows and their pointers are built by the caller, so no vector is created in a function that
// an error leaves by longjmp.
bool PngEncode(const Page &page, const PngOptions &o, png_bytep *rowPointers, Bytes &out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A failed info allocation and a later libpng error share this exit; the destroy call accepts
    // a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, PngWriteData, PngFlush);
    int depth = 8, type = PNG_COLOR_TYPE_GRAY;
    // Depth and type must describe the same bytes that WritePng put into the rows, or libpng reads
    // them wrongly.
    switch (o.pixels) {
        case PngPixels::Grey1: depth = 1; break;
        case PngPixels::Grey8: break;
        case PngPixels::Grey16: depth = 16; break;
        case PngPixels::GreyAlpha: type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case PngPixels::Rgb: type = PNG_COLOR_TYPE_RGB; break;
        case PngPixels::Rgba: type = PNG_COLOR_TYPE_RGB_ALPHA; break;
        case PngPixels::Palette8: type = PNG_COLOR_TYPE_PALETTE; break;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), depth, type,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color pal[256];
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // Entry i is the grey i, so WritePng can store a grey value directly as its index.
        for (int i = 0; i < 256; ++i) pal[i].red = pal[i].green = pal[i].blue = static_cast<png_byte>(i);
        png_set_PLTE(png, info, pal, 256);
    }
    if (o.dpi > 0) {
        // PNG keeps whole pixels per metre, so 200 dpi is stored as 7874.
        png_uint_32 ppm = static_cast<png_uint_32>(std::lround(o.dpi / 0.0254));
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    // png_write_png takes the rows from info, so they must be attached first. They stay in page
    // order even when interlaced, as libpng picks out the passes itself.
    png_set_rows(png, info, rowPointers);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool PngDecode(const Bytes &data, Page &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Everything with a destructor exists before the jump point: an error returns here by longjmp.
    PngReadCursor cur{&data, 0};
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &cur, PngReadData);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int type = png_get_color_type(png, info);
    // Raising a libpng error reuses the cleanup at the jump point above.
    if (static_cast<uint64_t>(w) * h > (1ull << 28) || w == 0 || h == 0) png_error(png, "too large");
    // Expands palettes to RGB, small grey depths to eight bits and transparency to alpha. With the
    // two calls below, alpha is dropped and not blended with a background.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    // Palette images have the colour bit set too, so they are turned into grey here. The two -1
    // values choose libpng's default weights.
    if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    // The transformations have to be asked for before png_read_update_info, which fixes the row
    // layout they lead to.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Each pixel must now be one byte, because the row pointers below are only w bytes apart.
    if (png_get_rowbytes(png, info) != w) png_error(png, "unexpected layout");
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.grey.assign(static_cast<size_t>(w) * h, 255);
    // Symbols from an earlier use of out would not belong to the new picture.
    out.symbols.clear();
    rows.resize(h);
    // The pointers lead straight into out.grey, so it must not be resized before the image is
    // read.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.grey.data() + static_cast<size_t>(y) * w;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool WritePng(Bytes &out, const Page &page, const PngOptions &o) {
    out.clear();
    if (!PageUsable(page)) return false;
    int bytesPerPixel = 1;
    switch (o.pixels) {
        // 0 stands for pixels packed eight to a byte; the stride is then rounded up, 10 pixels
        // taking 2 bytes.
        case PngPixels::Grey1: bytesPerPixel = 0; break;
        case PngPixels::Grey8: case PngPixels::Palette8: bytesPerPixel = 1; break;
        case PngPixels::Grey16: case PngPixels::GreyAlpha: bytesPerPixel = 2; break;
        case PngPixels::Rgb: bytesPerPixel = 3; break;
        case PngPixels::Rgba: bytesPerPixel = 4; break;
    }
    const size_t stride = bytesPerPixel ? static_cast<size_t>(page.width) * bytesPerPixel : (page.width + 7) / 8;
    // Grey1 only ORs its white pixels in, so the bytes must start as zero, which is also black.
    Bytes pixels(stride * page.height, 0);
    std::vector<png_bytep> rows(page.height);
    for (int y = 0; y < page.height; ++y) {
        uint8_t *r = &pixels[stride * y];
        rows[y] = r;
        for (int x = 0; x < page.width; ++x) {
            uint8_t g = page.at(x, y);
            switch (o.pixels) {
                case PngPixels::Grey1:
                    if (g >= o.threshold) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // 1 is white
                    break;
                case PngPixels::Grey8: case PngPixels::Palette8: r[x] = g; break;
                case PngPixels::Grey16: r[2 * x] = g; r[2 * x + 1] = g; break;  // g * 257, big-endian
                case PngPixels::GreyAlpha: r[2 * x] = g; r[2 * x + 1] = 255; break;
                case PngPixels::Rgb: r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = g; break;
                case PngPixels::Rgba: r[4 * x] = r[4 * x + 1] = r[4 * x + 2] = g; r[4 * x + 3] = 255; break;
            }
        }
    }
    // An error can come after some bytes were appended, so the partial file is thrown away.
    if (!PngEncode(page, o, rows.data(), out)) {
        out.clear();
        return false;
    }
    return true;
}

bool WritePng(const std::string &path, const Page &page, const PngOptions &options) {
    Bytes b;
    return WritePng(b, page, options) && WriteFile(path, b);
}

bool ReadPng(const Bytes &data, Page &out) { return !data.empty() && PngDecode(data, out); }

// ---------------- GIF ----------------

namespace {

// giflib takes any count other than n as a failed write.
int GifOut(GifFileType *gif, const GifByteType *data, int n) {
    auto *b = static_cast<Bytes *>(gif->UserData);
    b->insert(b->end(), data, data + n);
    return n;
}

struct GifCursor {
    const Bytes *data;
    size_t pos;
};

// Near the end it hands out fewer bytes than asked for, which giflib treats as a read error. pos
// never passes the size, so the subtraction cannot wrap.
int GifIn(GifFileType *gif, GifByteType *out, int n) {
    auto *c = static_cast<GifCursor *>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n < 0 ? 0 : n), c->data->size() - c->pos);
    std::memcpy(out, c->data->data() + c->pos, k);
    c->pos += k;
    return static_cast<int>(k);
}

}  // namespace

bool WriteGif(Bytes &out, const Page &page, const GifOptions &o) {
    out.clear();
    // GIF stores its sides in 16 bits.
    if (!PageUsable(page) || page.width > 65535 || page.height > 65535) return false;
    if (o.colors != 2 && o.colors != 256) return false;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, GifOut, &err);
    if (!gif) return false;
    ColorMapObject *map = GifMakeMapObject(o.colors, nullptr);
    // From here on a failure is kept in ok instead of returned, so that the close and the free
    // below still run.
    bool ok = map != nullptr;
    if (ok) {
        for (int i = 0; i < o.colors; ++i) {
            // Two colours give 0 and 255; with 256 the index is the grey itself.
            GifByteType v = static_cast<GifByteType>(o.colors == 2 ? i * 255 : i);
            map->Colors[i].Red = map->Colors[i].Green = map->Colors[i].Blue = v;
        }
        // The screen comes before the image, and the image brings no map of its own, so the
        // screen's map applies to it.
        ok = EGifPutScreenDesc(gif, page.width, page.height, o.colors == 2 ? 1 : 8, 0, map) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, page.width, page.height, o.interlaced, nullptr) == GIF_OK;
    }
    Bytes line(page.width);
    auto putRow = [&](int y) {
        for (int x = 0; x < page.width; ++x) {
            uint8_t g = page.at(x, y);
            // Index 1 is white in the two-colour map, so pixels at or above the threshold take it.
            line[x] = o.colors == 2 ? (g >= o.threshold ? 1 : 0) : g;
        }
        return EGifPutLine(gif, line.data(), page.width) == GIF_OK;
    };
    if (ok) {
        if (o.interlaced) {
            // Rows must be handed over in the order GIF stores them, as giflib does not rearrange
            // them on writing. For a height of 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5,
            // 7, 9.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; ok && p < 4; ++p)
                for (int y = start[p]; ok && y < page.height; y += step[p]) ok = putRow(y);
        } else {
            for (int y = 0; ok && y < page.height; ++y) ok = putRow(y);
        }
    }
    // Closing writes the file's trailer, so a failure here means an incomplete image even if every
    // row went in.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    if (!ok) out.clear();
    return ok;
}

bool WriteGif(const std::string &path, const Page &page, const GifOptions &options) {
    Bytes b;
    return WriteGif(b, page, options) && WriteFile(path, b);
}

// Gives only the first image, placed on a page the size of the whole screen. The part of the
// screen it does not cover keeps what MakePage put there.
bool ReadGif(const Bytes &data, Page &out) {
    GifCursor cur{&data, 0};
    int err = 0;
    GifFileType *gif = DGifOpen(&cur, GifIn, &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SWidth > 0 && gif->SHeight > 0;
    if (ok) {
        const SavedImage &img = gif->SavedImages[0];
        const GifImageDesc &d = img.ImageDesc;
        // An image's own map takes precedence over the screen's; with neither the file is refused.
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // The image must lie inside the screen, since its pixels are written at an offset into a
        // page of that size.
        ok = map && d.Width > 0 && d.Height > 0 && d.Left + d.Width <= gif->SWidth && d.Top + d.Height <= gif->SHeight;
        if (ok) {
            out = MakePage(gif->SWidth, gif->SHeight);
            // giflib's slurp already puts the rows of an interlaced image in display order.
            for (int y = 0; ok && y < d.Height; ++y) {
                for (int x = 0; x < d.Width; ++x) {
                    int idx = img.RasterBits[static_cast<size_t>(y) * d.Width + x];
                    // A small map may have fewer entries than a raster byte can name, so the index
                    // is checked before each lookup. The page may then be partly filled when false
                    // is returned.
                    if (idx >= map->ColorCount) {
                        ok = false;
                        break;
                    }
                    const GifColorType &c = map->Colors[idx];
                    out.at(d.Left + x, d.Top + y) =
                        static_cast<uint8_t>((299 * c.Red + 587 * c.Green + 114 * c.Blue + 500) / 1000);
                }
            }
        }
    }
    // The raster and the maps belong to gif, so it is closed only after the last pixel has been
    // copied.
    DGifCloseFile(gif, &err);
    return ok;
}

}  // namespace kbtest
