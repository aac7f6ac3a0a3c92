// The TIFF page copier.
#include "files/tiff_copy.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Set by a copy route when libtiff refused to write image data: the output then
// holds part of a page, which cannot be taken back. Routes that fail before they
// write leave it clear, and the page can be left out of the output.
thread_local bool t_writeFailed = false;

bool writeFailed(bool failed) {
    if (failed) t_writeFailed = true;
    return failed;
}

// TIFFTAG_* values of the tag table that libtiff's headers name differently or
// not at all in older releases.
constexpr uint32_t kTagStoNits = 37439;
constexpr uint16_t kVariable = 0xFFFF;

struct TagRow {
    uint32_t tag;
    uint16_t count;
    TIFFDataType type;
};

// The tags copied after the layout and compression tags, in this order.
const TagRow kTagTable[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},
    {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},
    {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},
    {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},
    {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},
    {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},
    {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, kVariable, TIFF_RATIONAL},
    {TIFFTAG_PRIMARYCHROMATICITIES, kVariable, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},
    {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},
    {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},
    {TIFFTAG_YCBCRCOEFFICIENTS, kVariable, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},
    {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, kVariable, TIFF_RATIONAL},
    {TIFFTAG_EXTRASAMPLES, kVariable, TIFF_SHORT},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},
    {kTagStoNits, 1, TIFF_DOUBLE},
};

// Copies one tag in the form that its type and count give libtiff's accessors:
// one value, two values (count 2), a count and an array (variable SHORT), or an
// array (variable RATIONAL or DOUBLE). A tag libtiff does not know is skipped.
void copyTag(TIFF *in, TIFF *out, const TagRow &row) {
    const TIFFField *field = TIFFFindField(in, row.tag, TIFF_ANY);
    if (!field) return;
    switch (row.type) {
    case TIFF_LONG: {
        uint32_t v = 0;
        if (TIFFGetField(in, row.tag, &v)) TIFFSetField(out, row.tag, v);
        break;
    }
    case TIFF_ASCII: {
        const char *v = nullptr;
        if (TIFFGetField(in, row.tag, &v) && v) TIFFSetField(out, row.tag, v);
        break;
    }
    case TIFF_SHORT:
        if (row.count == 1) {
            uint16_t v = 0;
            if (TIFFGetField(in, row.tag, &v)) TIFFSetField(out, row.tag, v);
        } else if (row.count == 2) {
            uint16_t a = 0, b = 0;
            if (TIFFGetField(in, row.tag, &a, &b)) TIFFSetField(out, row.tag, a, b);
        } else if (row.count == kVariable) {
            uint16_t n = 0;
            const uint16_t *v = nullptr;
            if (TIFFGetField(in, row.tag, &n, &v) && v) TIFFSetField(out, row.tag, n, v);
        }
        break;
    case TIFF_RATIONAL:
        if (row.count == 1) {
            float v = 0;
            if (TIFFGetField(in, row.tag, &v)) TIFFSetField(out, row.tag, double(v));
        } else {
            const float *v = nullptr;
            if (TIFFGetField(in, row.tag, &v) && v) TIFFSetField(out, row.tag, v);
        }
        break;
    case TIFF_DOUBLE:
        if (row.count == 1) {
            double v = 0;
            if (TIFFGetField(in, row.tag, &v)) TIFFSetField(out, row.tag, v);
        } else {
            const double *v = nullptr;
            if (TIFFGetField(in, row.tag, &v) && v) TIFFSetField(out, row.tag, v);
        }
        break;
    default:
        break;
    }
}

template <typename T>
bool copyField(TIFF *in, TIFF *out, uint32_t tag) {
    T v{};
    if (!TIFFGetField(in, tag, &v)) return false;
    TIFFSetField(out, tag, v);
    return true;
}

void copyFaxTags(TIFF *in, TIFF *out) {
    copyField<uint32_t>(in, out, TIFFTAG_BADFAXLINES);
    copyField<uint16_t>(in, out, TIFFTAG_CLEANFAXDATA);
    copyField<uint32_t>(in, out, TIFFTAG_CONSECUTIVEBADFAXLINES);
    copyField<uint32_t>(in, out, TIFFTAG_FAXRECVPARAMS);
    copyField<uint32_t>(in, out, TIFFTAG_FAXRECVTIME);
    const char *sub = nullptr;
    if (TIFFGetField(in, TIFFTAG_FAXSUBADDRESS, &sub) && sub) TIFFSetField(out, TIFFTAG_FAXSUBADDRESS, sub);
}

// The ink names as one block: as many NUL-terminated names as there are inks,
// never reading past the names libtiff holds. libtiff 4.5 keeps NumberOfInks
// equal to the names its InkNames text holds; earlier releases only checked that
// the text holds one name per sample.
void copyInks(TIFF *in, TIFF *out, uint16_t samplesPerPixel) {
    uint16_t inks = 0;
    const bool haveInks = TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks) != 0;
    if (haveInks) TIFFSetField(out, TIFFTAG_NUMBEROFINKS, inks);
    const char *names = nullptr;
    if (!TIFFGetField(in, TIFFTAG_INKNAMES, &names) || !names) return;
#if TIFFLIB_VERSION >= 20221213
    (void)samplesPerPixel;
    const uint32_t count = haveInks ? inks : 1;
#else
    const uint32_t count = haveInks && inks < samplesPerPixel ? inks : samplesPerPixel;
#endif
    size_t length = 0;
    for (uint32_t k = 0; k < count; ++k) length += std::strlen(names + length) + 1;
    if (length > 0 && length <= 0xFFFF) TIFFSetField(out, TIFFTAG_INKNAMES, int(length), names);
}

// Zero-filled buffers, so that a unit that cannot be read is written as zeros or
// as the unit read before it, never as old heap bytes.
struct Buffer {
    explicit Buffer(uint64_t n) : size(n), data(n && n <= SIZE_MAX ? static_cast<uint8_t *>(std::calloc(size_t(n), 1)) : nullptr) {}
    ~Buffer() { std::free(data); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint64_t size;
    uint8_t *data;
};

struct Layout {
    uint32_t width = 0, length = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1;
};

bool copyDecodedStrips(TIFF *in, TIFF *out, const Layout &l, uint32_t rowsPerStrip) {
    const uint64_t stripSize = uint64_t(TIFFStripSize64(in));
    Buffer buf(stripSize);
    if (!buf.data) {
        TIFFError(TIFFFileName(in), "Error, can't allocate memory buffer of size %lu to read strips",
                  static_cast<unsigned long>(stripSize));
        return false;
    }
    const uint32_t strips = TIFFNumberOfStrips(in);
    uint64_t row = 0;
    for (uint32_t s = 0; s < strips && row < l.length; ++s) {
        uint64_t cc = stripSize;
        if (row + rowsPerStrip > l.length) cc = uint64_t(TIFFVStripSize64(in, uint32_t(l.length - row)));
        if (cc > stripSize) cc = stripSize;
        TIFFReadEncodedStrip(in, s, buf.data, tmsize_t(cc));
        if (writeFailed(TIFFWriteEncodedStrip(out, s, buf.data, tmsize_t(cc)) < 0)) {
            TIFFError(TIFFFileName(out), "Error, can't write strip %lu", static_cast<unsigned long>(s));
            return false;
        }
        row += rowsPerStrip;
    }
    return true;
}

bool copyRows(TIFF *in, TIFF *out, const Layout &l, uint16_t planes) {
    const uint64_t lineIn = uint64_t(TIFFScanlineSize64(in));
    const uint64_t lineOut = uint64_t(TIFFScanlineSize64(out));
    Buffer buf(lineIn > lineOut ? lineIn : lineOut);
    if (!buf.data) return false;
    for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t row = 0; row < l.length; ++row) {
            TIFFReadScanline(in, buf.data, row, s);
            if (writeFailed(TIFFWriteScanline(out, buf.data, row, s) < 0)) {
                TIFFError(TIFFFileName(out), "Error, can't write scanline %lu", static_cast<unsigned long>(row));
                return false;
            }
        }
    }
    return true;
}

// The whole image in one buffer of rasterRow bytes per row.
uint8_t *imageBuffer(TIFF *in, const Layout &l, uint64_t *rasterRow) {
    *rasterRow = uint64_t(TIFFRasterScanlineSize64(in));
    const uint64_t size = *rasterRow * l.length;  // both below 2^32 here: no wrap
    if (*rasterRow == 0 || l.length == 0 || *rasterRow > UINT32_MAX || size > UINT32_MAX) {
        TIFFError(TIFFFileName(in), "Error, no space for image buffer");
        return nullptr;
    }
    auto *image = static_cast<uint8_t *>(std::calloc(size_t(size), 1));
    if (!image) TIFFError(TIFFFileName(in), "Error, can't allocate space for image buffer");
    return image;
}

// Tiles whose decoded form is not rows of pixels (subsampled YCbCr, which an
// old-style JPEG page decodes to and the JPEG encoder takes as it is): each tile
// is handed from one codec to the other whole. Only when both sides agree on the
// tile's size: the data cannot be cut into other tiles.
bool copyDecodedTiles(TIFF *in, TIFF *out) {
    uint32_t tw = 0, tl = 0, ow = 0, ol = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tl);
    TIFFGetField(out, TIFFTAG_TILEWIDTH, &ow);
    TIFFGetField(out, TIFFTAG_TILELENGTH, &ol);
    const uint64_t tileSize = uint64_t(TIFFTileSize64(in));
    if (tw != ow || tl != ol || tileSize == 0 || tileSize != uint64_t(TIFFTileSize64(out)) ||
        TIFFNumberOfTiles(in) != TIFFNumberOfTiles(out)) {
        TIFFError(TIFFFileName(in), "Error, can't copy tiles of %lux%lu into tiles of %lux%lu",
                  static_cast<unsigned long>(tw), static_cast<unsigned long>(tl), static_cast<unsigned long>(ow),
                  static_cast<unsigned long>(ol));
        return false;
    }
    Buffer tile(tileSize);
    if (!tile.data) {
        TIFFError(TIFFFileName(in), "Error, can't allocate space for image buffer");
        return false;
    }
    const uint32_t tiles = TIFFNumberOfTiles(in);
    for (uint32_t t = 0; t < tiles; ++t) {
        TIFFReadEncodedTile(in, t, tile.data, tmsize_t(tileSize));
        if (writeFailed(TIFFWriteEncodedTile(out, t, tile.data, tmsize_t(tileSize)) < 0)) {
            TIFFError(TIFFFileName(out), "Error, can't write tile %lu", static_cast<unsigned long>(t));
            return false;
        }
    }
    return true;
}

// Whether a tile's decoded bytes are rows of whole pixels: not so for
// subsampled YCbCr, whose tile holds fewer bytes than its rows would.
bool tilesHoldRows(TIFF *tif) {
    uint32_t tl = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    return uint64_t(TIFFTileSize64(tif)) >= uint64_t(TIFFTileRowSize64(tif)) * tl;
}

// Tiles of contiguous samples: the source's tiles are placed into the image,
// which is then cut into the output's tiles. Offsets are 64-bit; a tile at the
// right or bottom edge carries only its visible part.
bool copyContigTiles(TIFF *in, TIFF *out, const Layout &l) {
    if (!tilesHoldRows(in) || !tilesHoldRows(out)) return copyDecodedTiles(in, out);
    uint64_t imageRow = 0;
    uint8_t *image = imageBuffer(in, l, &imageRow);
    if (!image) return false;
    bool ok = true;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        TIFF *tif = pass == 0 ? in : out;
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        const uint64_t tileRow = uint64_t(TIFFTileRowSize64(tif));
        const uint64_t tileSize = uint64_t(TIFFTileSize64(tif));
        if (tw == 0 || tl == 0 || tileRow == 0 || tileSize < tileRow * tl) {
            TIFFError(TIFFFileName(tif), "Error, can't copy tiles of %lux%lu", static_cast<unsigned long>(tw),
                      static_cast<unsigned long>(tl));
            ok = false;
            break;
        }
        Buffer tile(tileSize);
        if (!tile.data) {
            TIFFError(TIFFFileName(in), "Error, can't allocate space for image buffer");
            ok = false;
            break;
        }
        for (uint64_t row = 0; row < l.length && ok; row += tl) {
            const uint64_t rows = row + tl > l.length ? l.length - row : tl;
            uint64_t colBytes = 0;
            for (uint64_t col = 0; col < l.width; col += tw, colBytes += tileRow) {
                const uint64_t visible = colBytes + tileRow > imageRow ? imageRow - colBytes : tileRow;
                if (colBytes >= imageRow) break;
                if (pass == 0) {
                    TIFFReadTile(in, tile.data, uint32_t(col), uint32_t(row), 0, 0);
                    for (uint64_t k = 0; k < rows; ++k)
                        std::memcpy(image + (row + k) * imageRow + colBytes, tile.data + k * tileRow, size_t(visible));
                } else {
                    for (uint64_t k = 0; k < rows; ++k)
                        std::memcpy(tile.data + k * tileRow, image + (row + k) * imageRow + colBytes, size_t(visible));
                    if (writeFailed(TIFFWriteTile(out, tile.data, uint32_t(col), uint32_t(row), 0, 0) < 0)) {
                        TIFFError(TIFFFileName(out), "Error, can't write tile at %lu %lu",
                                  static_cast<unsigned long>(col), static_cast<unsigned long>(row));
                        ok = false;
                        break;
                    }
                }
            }
        }
    }
    std::free(image);
    return ok;
}

// Tiles of separate sample planes: the image holds the samples interleaved;
// each plane's tiles are scattered into it and gathered back out of it. Only
// whole-byte samples can be moved so.
bool copySeparateTiles(TIFF *in, TIFF *out, const Layout &l) {
    if (l.bitsPerSample == 0 || l.bitsPerSample % 8 != 0 || l.samplesPerPixel == 0) {
        TIFFError(TIFFFileName(in), "Error, can't copy tiles of %u-bit samples in separate planes",
                  unsigned(l.bitsPerSample));
        return false;
    }
    const uint64_t bytes = l.bitsPerSample / 8;
    const uint64_t pixelBytes = bytes * l.samplesPerPixel;
    uint64_t imageRow = 0;
    uint8_t *image = imageBuffer(in, l, &imageRow);
    if (!image) return false;
    bool ok = imageRow >= uint64_t(l.width) * pixelBytes;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        TIFF *tif = pass == 0 ? in : out;
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        const uint64_t tileRow = uint64_t(TIFFTileRowSize64(tif));
        const uint64_t tileSize = uint64_t(TIFFTileSize64(tif));
        if (tw == 0 || tl == 0 || tileRow < uint64_t(tw) * bytes || tileSize < tileRow * tl) {
            ok = false;
            break;
        }
        Buffer tile(tileSize);
        if (!tile.data) {
            ok = false;
            break;
        }
        for (uint64_t row = 0; row < l.length && ok; row += tl) {
            const uint64_t rows = row + tl > l.length ? l.length - row : tl;
            for (uint64_t col = 0; col < l.width && ok; col += tw) {
                const uint64_t cols = col + tw > l.width ? l.width - col : tw;
                for (uint16_t s = 0; s < l.samplesPerPixel; ++s) {
                    if (pass == 0) TIFFReadTile(in, tile.data, uint32_t(col), uint32_t(row), 0, s);
                    for (uint64_t k = 0; k < rows; ++k) {
                        uint8_t *img = image + (row + k) * imageRow + col * pixelBytes + s * bytes;
                        uint8_t *t = tile.data + k * tileRow;
                        for (uint64_t x = 0; x < cols; ++x, img += pixelBytes, t += bytes) {
                            if (pass == 0)
                                std::memcpy(img, t, size_t(bytes));
                            else
                                std::memcpy(t, img, size_t(bytes));
                        }
                    }
                    if (pass == 1 && writeFailed(TIFFWriteTile(out, tile.data, uint32_t(col), uint32_t(row), 0, s) < 0)) {
                        TIFFError(TIFFFileName(out), "Error, can't write tile at %lu %lu sample %lu",
                                  static_cast<unsigned long>(col), static_cast<unsigned long>(row),
                                  static_cast<unsigned long>(s));
                        ok = false;
                        break;
                    }
                }
            }
        }
    }
    std::free(image);
    return ok;
}

}  // namespace

int tiffcp(TIFF *in, TIFF *out) { return _qv_copy_tif_page(in, out) == QV_PAGE_COPIED ? 1 : 0; }

int _qv_copy_tif_page(TIFF *in, TIFF *out) {
    if (!in || !out) return QV_PAGE_NOT_COPIED;
    t_writeFailed = false;
    Layout l;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &l.length);
    TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    copyField<uint32_t>(in, out, TIFFTAG_IMAGEWIDTH);
    copyField<uint32_t>(in, out, TIFFTAG_IMAGELENGTH);
    copyField<uint16_t>(in, out, TIFFTAG_BITSPERSAMPLE);
    copyField<uint16_t>(in, out, TIFFTAG_SAMPLESPERPIXEL);

    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    const uint16_t inCompression = compression;
    if (compression == COMPRESSION_OJPEG) compression = COMPRESSION_JPEG;
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);

    uint16_t photometric = 0;
    const bool havePhotometric = TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, l.samplesPerPixel == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
    } else if (havePhotometric) {
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_RGB) photometric = PHOTOMETRIC_YCBCR;
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    }
    copyField<uint16_t>(in, out, TIFFTAG_FILLORDER);

    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(in, TIFFTAG_ORIENTATION, &orientation);
    switch (orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_LEFTBOT:
        break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        TIFFWarning(TIFFFileName(in), "using bottom-left orientation");
        orientation = ORIENTATION_BOTLEFT;
        break;
    default:
        TIFFWarning(TIFFFileName(in), "using top-left orientation");
        orientation = ORIENTATION_TOPLEFT;
        break;
    }
    TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);

    const bool tiled = TIFFIsTiled(in) != 0;
    uint32_t outRowsPerStrip = 0;
    bool rowsUnchanged = false;
    if (tiled) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &tl);
        TIFFDefaultTileSize(out, &tw, &tl);
        TIFFSetField(out, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(out, TIFFTAG_TILELENGTH, tl);
    } else {
        uint32_t inRows = 0;
        // libtiff holds RowsPerStrip 0 only for a damaged tag; it cannot be written.
        if (TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &inRows) && inRows != 0) {
            outRowsPerStrip = inRows;
            rowsUnchanged = true;
        } else {
            outRowsPerStrip = TIFFDefaultStripSize(out, 0);
        }
        if (outRowsPerStrip > l.length && outRowsPerStrip != 0xFFFFFFFFu) {
            outRowsPerStrip = l.length;
            rowsUnchanged = false;
        }
        // An old-style JPEG YCbCr page decodes to subsampled YCbCr, which cannot be
        // read a row at a time ("Fractional scanline not read"): a page of one
        // strip (RowsPerStrip missing, which TIFF reads as one strip, or beyond
        // the length) is copied as one strip of its length instead.
        if (inCompression == COMPRESSION_OJPEG && havePhotometric && photometric == PHOTOMETRIC_YCBCR &&
            !rowsUnchanged && TIFFNumberOfStrips(in) == 1) {
            outRowsPerStrip = l.length;
            rowsUnchanged = true;
        }
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, outRowsPerStrip);
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(in, TIFFTAG_PLANARCONFIG, &planar)) TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
    if (l.samplesPerPixel <= 4) {
        const uint16_t *tf[4] = {nullptr, nullptr, nullptr, nullptr};
        if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &tf[0], &tf[1], &tf[2], &tf[3]) && tf[0])
            TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, tf[0], tf[1] ? tf[1] : tf[0], tf[2] ? tf[2] : tf[0],
                         tf[3] ? tf[3] : tf[0]);
    }
    {
        const uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue)
            TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    }

    switch (compression) {
    case COMPRESSION_CCITTFAX3:
        copyField<uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
        copyFaxTags(in, out);
        break;
    case COMPRESSION_CCITTFAX4:
        copyField<uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
        copyFaxTags(in, out);
        break;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        copyField<uint16_t>(in, out, TIFFTAG_PREDICTOR);
        break;
    case COMPRESSION_JPEG:
        TIFFSetField(out, TIFFTAG_JPEGQUALITY, 75);
        // An old-style YCbCr page decodes to libtiff's packed, subsampled YCbCr,
        // which the encoder takes as it is; told to expect RGB, it would be
        // handed too few bytes for every strip.
        if (!(inCompression == COMPRESSION_OJPEG && photometric == PHOTOMETRIC_YCBCR))
            TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (inCompression == COMPRESSION_JPEG) TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        break;
    case COMPRESSION_JBIG:
        if (TIFFFindField(in, TIFFTAG_FAXRECVPARAMS, TIFF_ANY)) {
            copyField<uint32_t>(in, out, TIFFTAG_FAXRECVPARAMS);
            copyField<uint32_t>(in, out, TIFFTAG_FAXRECVTIME);
            const char *sub = nullptr;
            if (TIFFGetField(in, TIFFTAG_FAXSUBADDRESS, &sub) && sub) TIFFSetField(out, TIFFTAG_FAXSUBADDRESS, sub);
            copyField<const char *>(in, out, TIFFTAG_FAXDCS);
        }
        break;
    default:
        break;
    }
    {
        uint32_t length = 0;
        const void *profile = nullptr;
        if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &length, &profile) && profile)
            TIFFSetField(out, TIFFTAG_ICCPROFILE, length, profile);
    }
    copyInks(in, out, l.samplesPerPixel);
    {
        uint16_t number = 0, total = 0;
        if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &number, &total)) TIFFSetField(out, TIFFTAG_PAGENUMBER, 0, 0);
    }
    for (const TagRow &row : kTagTable) copyTag(in, out, row);
    if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) {
        // The decoded rows pass from one codec to the other in one agreed form;
        // left to guess, the two sides of a 24-bit LogLuv page disagree and the
        // copy's luminance comes out 2^8 times too bright. Floating point keeps
        // every value (and makes the output's samples 32-bit floats).
        TIFFSetField(in, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        TIFFSetField(out, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }

    bool ok;
    if (tiled) {
        ok = planar == PLANARCONFIG_SEPARATE ? copySeparateTiles(in, out, l) : copyContigTiles(in, out, l);
    } else if (planar == PLANARCONFIG_SEPARATE) {
        ok = copyRows(in, out, l, l.samplesPerPixel);
    } else if (rowsUnchanged) {
        ok = copyDecodedStrips(in, out, l, outRowsPerStrip);
    } else {
        ok = copyRows(in, out, l, 1);
    }
    if (ok) return QV_PAGE_COPIED;
    return t_writeFailed ? QV_PAGE_WRITE_FAILED : QV_PAGE_NOT_COPIED;
}

int _qv_copy_tif_directory(TIFF *in, TIFF *out) { return tiffcp(in, out); }

void _qv_drop_tif_directory(TIFF *out) {
    if (!out) return;
    // Setting the compression first lets the page's codec free its state; the
    // tags go with the directory, and the next page starts on a fresh one.
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFFreeDirectory(out);
    TIFFCreateDirectory(out);
}
