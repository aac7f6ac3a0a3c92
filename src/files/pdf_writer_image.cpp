// The TIFF-to-PDF writer's page analysis and image data: what a page's samples
// are in PDF terms, whether its compressed data can be copied, and the data of
// its image object (or of each tile), copied or encoded by libtiff.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "files/pdf_writer.h"

namespace {

const char kModule[] = "tiff2pdf";

void fail(PdfWriterState *t2p) { t2p->errorFlag = 1; }


// A buffer of n bytes, or a failure with the operation's message.
bool allocate(PdfWriterState *t2p, std::vector<uint8_t> &buffer, uint64_t n, const char *operation) {
    if (n > QV_PDF_MAX_DATA_BYTES) {
        TIFFError(kModule, "Can't allocate %lu bytes of memory for %s, %s", (unsigned long)n, operation,
                  t2p->inputName);
        fail(t2p);
        return false;
    }
    try {
        buffer.assign(size_t(n), 0);
    } catch (const std::bad_alloc &) {
        TIFFError(kModule, "Can't allocate %u bytes of memory for %s, %s", unsigned(n), operation, t2p->inputName);
        fail(t2p);
        return false;
    }
    return true;
}

// The chromaticities of the page give a calibrated space only when they
// describe one: a white point with y = 0, or primaries whose matrix cannot be
// inverted, would put nan or inf into the PDF.
bool whitePointUsable(const float wp[2]) {
    return std::isfinite(wp[0]) && std::isfinite(wp[1]) && wp[1] > 1e-6f && wp[0] >= 0.0f;
}

// The XYZ matrix of the primaries for the white point (columns: red, green,
// blue). False when it cannot be made.
bool calRgbMatrix(const float wp[2], const float pr[6], double m[9]) {
    if (!whitePointUsable(wp)) return false;
    const double xw = wp[0], yw = wp[1];
    const double W[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    double P[9];  // rows x, y, z; columns r, g, b
    for (int c = 0; c < 3; ++c) {
        const double x = pr[2 * c], y = pr[2 * c + 1];
        P[0 + c] = x;
        P[3 + c] = y;
        P[6 + c] = 1.0 - x - y;
    }
    const double det = P[0] * (P[4] * P[8] - P[5] * P[7]) - P[1] * (P[3] * P[8] - P[5] * P[6]) +
                       P[2] * (P[3] * P[7] - P[4] * P[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    double inv[9];
    inv[0] = (P[4] * P[8] - P[5] * P[7]) / det;
    inv[1] = (P[2] * P[7] - P[1] * P[8]) / det;
    inv[2] = (P[1] * P[5] - P[2] * P[4]) / det;
    inv[3] = (P[5] * P[6] - P[3] * P[8]) / det;
    inv[4] = (P[0] * P[8] - P[2] * P[6]) / det;
    inv[5] = (P[2] * P[3] - P[0] * P[5]) / det;
    inv[6] = (P[3] * P[7] - P[4] * P[6]) / det;
    inv[7] = (P[1] * P[6] - P[0] * P[7]) / det;
    inv[8] = (P[0] * P[4] - P[1] * P[3]) / det;
    double S[3];
    for (int r = 0; r < 3; ++r) S[r] = inv[3 * r] * W[0] + inv[3 * r + 1] * W[1] + inv[3 * r + 2] * W[2];
    // m in PDF order: XA YA ZA XB YB ZB XC YC ZC.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[3 * c + r] = P[3 * r + c] * S[c];
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(m[i])) return false;
    return true;
}

uint64_t putWhitePoint(PdfWriterState *t2p, TIFF *out, const float wp[2]) {
    const double x = wp[0], y = wp[1];
    return _qv_pdf_putf(t2p, out, "[%.4f %.4f %.4f] \n", x / y, 1.0, (1.0 - x - y) / y);
}

bool isRawG4OrZip(const PdfWriterState *t2p) {
    return t2p->transcode == T2P_TRANSCODE_RAW &&
           (t2p->compression == T2P_COMPRESS_G4 || t2p->compression == T2P_COMPRESS_ZIP);
}
bool isRawJpeg(const PdfWriterState *t2p) {
    return t2p->transcode == T2P_TRANSCODE_RAW && t2p->compression == T2P_COMPRESS_JPEG;
}

// Applies the sample conversions other than the planes' to a buffer of decoded
// rows (rows x rowBytes bytes, width pixels a row); returns the new size.
bool convertSamples(PdfWriterState *t2p, std::vector<uint8_t> &buffer, uint64_t size, uint32_t width,
                    uint32_t rows, const char *operation, uint64_t *newSize) {
    const uint32_t conversion = t2p->sampleConversion;
    uint64_t n = size;
    if (conversion & T2P_SAMPLE_REALIZE_PALETTE) {
        const uint32_t c = t2p->paletteComponents;
        const uint32_t bits = t2p->paletteBits;
        const uint64_t rowBytes = (uint64_t(width) * bits + 7) / 8;
        const uint64_t pixels = uint64_t(width) * rows;
        if (rowBytes * rows > size) {
            TIFFError(kModule, "Can't realize the palette of %s: short image data", t2p->inputName);
            fail(t2p);
            return false;
        }
        std::vector<uint8_t> rgb;
        if (!allocate(t2p, rgb, pixels * c, operation)) return false;
        const uint32_t entries = uint32_t(t2p->palette.size() / c);
        // Indices below 8 bits are unpacked from their rows; every index names
        // one of the 2^bits entries the palette holds.
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t *row = buffer.data() + y * rowBytes;
            uint8_t *dst = rgb.data() + uint64_t(y) * width * c;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t index;
                if (bits == 8) {
                    index = row[x];
                } else {
                    const uint64_t bit = uint64_t(x) * bits;
                    index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                }
                if (index >= entries) index = entries ? entries - 1 : 0;
                std::memcpy(dst + uint64_t(x) * c, t2p->palette.data() + uint64_t(index) * c, c);
            }
        }
        buffer.swap(rgb);
        n = pixels * c;
    }
    if (conversion & T2P_SAMPLE_RGBA_TO_RGB) {
        // Unassociated alpha over white: a transparent pixel shows white, and a
        // sum past 255 stays white instead of wrapping to a dark value.
        const uint64_t pixels = n / 4;
        for (uint64_t i = 0; i < pixels; ++i) {
            const uint8_t *s = buffer.data() + 4 * i;
            const uint32_t k = 255u - s[3];
            uint8_t *d = buffer.data() + 3 * i;
            const uint32_t r = s[0] + k, g = s[1] + k, b = s[2] + k;
            d[0] = uint8_t(r > 255 ? 255 : r);
            d[1] = uint8_t(g > 255 ? 255 : g);
            d[2] = uint8_t(b > 255 ? 255 : b);
        }
        n = pixels * 3;
    }
    if (conversion & T2P_SAMPLE_RGBAA_TO_RGB) {
        const uint64_t pixels = n / 4;
        for (uint64_t i = 0; i < pixels; ++i) std::memmove(buffer.data() + 3 * i, buffer.data() + 4 * i, 3);
        n = pixels * 3;
    }
    if (conversion & T2P_SAMPLE_SIGNED_TO_UNSIGNED) {
        for (uint64_t i = 0; i + 2 < n; i += 3) {
            buffer[i + 1] ^= 0x80;
            buffer[i + 2] ^= 0x80;
        }
    }
    *newSize = n;
    return true;
}

// The encoder's settings on the output handle (output disabled), for an image
// of width x length.
bool setEncoder(PdfWriterState *t2p, TIFF *input, TIFF *output, uint32_t width, uint32_t length) {
    t2p->outputDisabled = 1;
    TIFFSetField(output, TIFFTAG_PHOTOMETRIC, t2p->tiffPhotometric);
    TIFFSetField(output, TIFFTAG_BITSPERSAMPLE, t2p->tiffBitsPerSample);
    TIFFSetField(output, TIFFTAG_SAMPLESPERPIXEL, t2p->tiffSamplesPerPixel);
    TIFFSetField(output, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(output, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(output, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(output, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(output, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    bool ok = true;
    switch (t2p->compression) {
    case T2P_COMPRESS_G4:
        TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        break;
    case T2P_COMPRESS_ZIP:
        TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        break;
    case T2P_COMPRESS_JPEG: {
        if (t2p->tiffPhotometric == PHOTOMETRIC_YCBCR) {
            uint16_t h = 0, v = 0;
            if (TIFFGetField(input, TIFFTAG_YCBCRSUBSAMPLING, &h, &v) && h != 0 && v != 0)
                TIFFSetField(output, TIFFTAG_YCBCRSUBSAMPLING, h, v);
            float *refbw = nullptr;
            if (TIFFGetField(input, TIFFTAG_REFERENCEBLACKWHITE, &refbw) && refbw)
                TIFFSetField(output, TIFFTAG_REFERENCEBLACKWHITE, refbw);
        }
        if (!TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_JPEG)) {
            TIFFError(kModule, "Unable to use JPEG compression for input %s and output %s", t2p->inputName,
                      t2p->outputName ? t2p->outputName : "-");
            fail(t2p);
            ok = false;
            break;
        }
        TIFFSetField(output, TIFFTAG_JPEGTABLESMODE, 0);
        if (t2p->colorSpace & (T2P_CS_RGB | T2P_CS_LAB)) {
            if (t2p->tiffPhotometric != PHOTOMETRIC_YCBCR) {
                TIFFSetField(output, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
                TIFFSetField(output, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            } else {
                TIFFSetField(output, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RAW);
            }
        }
        break;
    }
    default:
        TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        break;
    }
    return ok;
}

// Writes size bytes of samples as strip 0 of the output handle; the bytes that
// reached the PDF.
uint64_t encode(PdfWriterState *t2p, TIFF *output, const uint8_t *data, uint64_t size, const char *message) {
    t2p->outputDisabled = 0;
    t2p->outputWritten = 0;
    const tmsize_t w = TIFFWriteEncodedStrip(output, 0, const_cast<uint8_t *>(data), tmsize_t(size));
    if (w == -1) {
        TIFFError(kModule, message, t2p->outputName ? t2p->outputName : "-");
        fail(t2p);
        return 0;
    }
    return t2p->outputWritten;
}

uint64_t writeRaw(PdfWriterState *t2p, TIFF *output, const uint8_t *data, uint64_t size) {
    const tmsize_t w = _qv_pdf_write_bytes(output, data, tmsize_t(size));
    if (w < 0 || uint64_t(w) != size) {
        fail(t2p);
        return w > 0 ? uint64_t(w) : 0;
    }
    return size;
}

// Bytes of the JPEGTables tag (0 and null when absent).
uint32_t jpegTables(TIFF *input, const uint8_t **tables) {
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(input, TIFFTAG_JPEGTABLES, &count, &data) && data) {
        *tables = static_cast<const uint8_t *>(data);
        return count;
    }
    *tables = nullptr;
    return 0;
}

// The table segments (DQT, DHT) of one JPEG stream up to its scan, appended to
// out as whole segments. False when the stream's markers cannot be followed.
bool jpegTableSegments(const uint8_t *data, size_t count, std::vector<std::vector<uint8_t>> &out) {
    size_t i = 0;
    while (i < count) {
        if (data[i] != 0xFF) return false;
        while (i < count && data[i] == 0xFF) ++i;
        if (i >= count) return false;
        const uint8_t marker = data[i++];
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (marker == 0xD9) return true;
        if (count - i < 2) return false;
        const size_t length = (size_t(data[i]) << 8) | data[i + 1];
        if (length < 2 || length > count - i) return false;
        if (marker == 0xC4 || marker == 0xDB) out.emplace_back(data + i - 2, data + i + length);
        if (marker == 0xDA) return true;
        i += length;
    }
    return true;
}

// Strips of one JPEG page can be merged into one scan only when no strip after
// the first brings tables of its own: a table segment after a restart marker is
// no JPEG, and a strip coded with other tables cannot share the first strip's
// scan. A later strip may repeat a table already in force (the same bytes), which
// changes nothing. Every other page is decoded and encoded again.
bool jpegStripsShareTables(PdfWriterState *t2p, TIFF *input) {
    const uint32_t strips = TIFFNumberOfStrips(input);
    if (strips < 2) return true;
    uint64_t *counts = nullptr;
    if (!TIFFGetField(input, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return false;
    std::vector<std::vector<uint8_t>> inForce;
    const uint8_t *tables = nullptr;
    const uint32_t tableCount = jpegTables(input, &tables);
    if (tables && !jpegTableSegments(tables, tableCount, inForce)) return false;
    std::vector<uint8_t> strip;
    for (uint32_t s = 0; s < strips; ++s) {
        if (counts[s] < 4 || counts[s] > QV_PDF_MAX_DATA_BYTES) return false;
        if (!allocate(t2p, strip, counts[s], "t2p_read_tiff_image")) return false;
        const tmsize_t n = TIFFReadRawStrip(input, s, strip.data(), tmsize_t(strip.size()));
        if (n <= 0) return false;
        std::vector<std::vector<uint8_t>> own;
        if (!jpegTableSegments(strip.data(), size_t(n), own)) return false;
        if (s == 0) {
            inForce.insert(inForce.end(), own.begin(), own.end());
            continue;
        }
        for (const auto &segment : own)
            if (std::find(inForce.begin(), inForce.end(), segment) == inForce.end()) return false;
    }
    return true;
}

}  // namespace

// ---- page analysis ----

void t2p_read_tiff_image(PdfWriterState *t2p, TIFF *input) {
    const char *name = t2p->inputName;
    t2p->transcode = T2P_TRANSCODE_ENCODE;
    t2p->sampleConversion = T2P_SAMPLE_NOTHING;
    t2p->switchDecode = 0;
    t2p->colorSpace = 0;
    t2p->compression = T2P_COMPRESS_NONE;
    t2p->transferCount = 0;
    t2p->transfer[0] = t2p->transfer[1] = t2p->transfer[2] = nullptr;
    t2p->iccLength = 0;
    t2p->iccData = nullptr;
    t2p->palette.clear();
    t2p->tiffPredictor = 1;
    const PdfPageEntry &page = t2p->pages[t2p->currentPage];
    if (!TIFFSetDirectory(input, page.directory)) {
        TIFFError(kModule, "Can't set directory %u of input file %s", unsigned(page.directory), name);
        return fail(t2p);
    }
    t2p->tiffWidth = 0;
    t2p->tiffLength = 0;
    TIFFGetField(input, TIFFTAG_IMAGEWIDTH, &t2p->tiffWidth);
    if (t2p->tiffWidth == 0) {
        TIFFError(kModule, "No support for %s with zero width", name);
        return fail(t2p);
    }
    TIFFGetField(input, TIFFTAG_IMAGELENGTH, &t2p->tiffLength);
    if (t2p->tiffLength == 0) {
        TIFFError(kModule, "No support for %s with zero length", name);
        return fail(t2p);
    }
    if (!TIFFGetField(input, TIFFTAG_COMPRESSION, &t2p->tiffCompression)) {
        TIFFError(kModule, "No support for %s with no compression tag", name);
        return fail(t2p);
    }
    if (!TIFFIsCODECConfigured(t2p->tiffCompression)) {
        TIFFError(kModule, "No support for %s with compression type %u:  not configured", name,
                  unsigned(t2p->tiffCompression));
        return fail(t2p);
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &t2p->tiffBitsPerSample);
    switch (t2p->tiffBitsPerSample) {
    case 1: case 2: case 4: case 8: break;
    case 0:
        TIFFWarning(kModule, "Image %s has 0 bits per sample, assuming 1", name);
        t2p->tiffBitsPerSample = 1;
        break;
    default:
        TIFFError(kModule, "No support for %s with %u bits per sample", name, unsigned(t2p->tiffBitsPerSample));
        return fail(t2p);
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &t2p->tiffSamplesPerPixel);
    if (t2p->tiffSamplesPerPixel > 4) {
        TIFFError(kModule, "No support for %s with %u samples per pixel", name, unsigned(t2p->tiffSamplesPerPixel));
        return fail(t2p);
    }
    if (t2p->tiffSamplesPerPixel == 0) {
        TIFFWarning(kModule, "Image %s has 0 samples per pixel, assuming 1", name);
        t2p->tiffSamplesPerPixel = 1;
    }
    uint16_t sampleFormat = 0;
    if (TIFFGetField(input, TIFFTAG_SAMPLEFORMAT, &sampleFormat) && sampleFormat != 0 && sampleFormat != 1 &&
        sampleFormat != 4) {
        TIFFError(kModule, "No support for %s with sample format %u", name, unsigned(sampleFormat));
        return fail(t2p);
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_FILLORDER, &t2p->tiffFillOrder);
    if (!TIFFGetField(input, TIFFTAG_PHOTOMETRIC, &t2p->tiffPhotometric)) t2p->tiffPhotometric = 0;
    // Only the codecs with a predictor know the tag (libtiff reads any other
    // codec's state as the predictor's).
    if (t2p->tiffCompression == COMPRESSION_ADOBE_DEFLATE || t2p->tiffCompression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(input, TIFFTAG_PREDICTOR, &t2p->tiffPredictor);

    const uint16_t spp = t2p->tiffSamplesPerPixel;
    const uint16_t bps = t2p->tiffBitsPerSample;
    // The tag's own width sizes the arrays libtiff holds (colour map, transfer
    // functions), also where a width of 0 is taken as 1.
    uint16_t tagBps = 0;
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &tagBps);
    const uint32_t tagEntries = 1u << (tagBps > 16 ? 16 : tagBps);
    t2p->paletteBits = 0;
    auto readPalette = [&](uint16_t components) -> bool {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(input, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
            TIFFError(kModule, "Palettized image %s has no color map", name);
            fail(t2p);
            return false;
        }
        const uint32_t entries = tagEntries;
        try {
            t2p->palette.assign(size_t(entries) * components, 0);
        } catch (const std::bad_alloc &) {
            TIFFError(kModule, "Can't allocate %u bytes of memory for t2p_read_tiff_image, %s",
                      unsigned(entries * components), name);
            fail(t2p);
            return false;
        }
        for (uint32_t i = 0; i < entries; ++i) {
            t2p->palette[components * i] = uint8_t(r[i] >> 8);
            t2p->palette[components * i + 1] = uint8_t(g[i] >> 8);
            t2p->palette[components * i + 2] = uint8_t(b[i] >> 8);
        }
        t2p->paletteComponents = components;
        t2p->paletteBits = bps;
        return true;
    };
    uint16_t indexed = 0;
    TIFFGetField(input, TIFFTAG_INDEXED, &indexed);
    switch (t2p->tiffPhotometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        t2p->colorSpace = bps == 1 ? T2P_CS_BILEVEL : T2P_CS_GRAY;
        if (t2p->tiffPhotometric == PHOTOMETRIC_MINISWHITE) t2p->switchDecode = 1;
        break;
    case PHOTOMETRIC_RGB:
        t2p->colorSpace = T2P_CS_RGB;
        if (spp == 3) break;
        if (indexed == 1) {
            if (spp != 1) {
                TIFFError(kModule, "No support for palettized image %s with not one sample per pixel", name);
                return fail(t2p);
            }
            t2p->colorSpace = T2P_CS_RGB | T2P_CS_PALETTE;
            if (!readPalette(3)) return;
            break;
        }
        if (spp == 4) {
            uint16_t count = 0;
            uint16_t *extra = nullptr;
            if (TIFFGetField(input, TIFFTAG_EXTRASAMPLES, &count, &extra) && count == 1 && extra) {
                if (extra[0] == EXTRASAMPLE_ASSOCALPHA) {
                    t2p->sampleConversion = T2P_SAMPLE_RGBAA_TO_RGB;
                } else if (extra[0] == EXTRASAMPLE_UNASSALPHA) {
                    t2p->sampleConversion = T2P_SAMPLE_RGBA_TO_RGB;
                } else {
                    TIFFWarning(kModule, "RGB image %s has 4 samples per pixel, assuming RGBA", name);
                }
                break;
            }
            t2p->colorSpace = T2P_CS_CMYK;
            t2p->switchDecode = 1;
            TIFFWarning(kModule, "RGB image %s has 4 samples per pixel, assuming inverse CMYK", name);
            break;
        }
        if (spp < 3) {
            TIFFError(kModule, "No support for RGB image %s with %u samples per pixel", name, unsigned(spp));
            return fail(t2p);
        }
        break;
    case PHOTOMETRIC_PALETTE:
        if (spp != 1) {
            TIFFError(kModule, "No support for palettized image %s with not one sample per pixel", name);
            return fail(t2p);
        }
        t2p->colorSpace = T2P_CS_RGB | T2P_CS_PALETTE;
        if (!readPalette(3)) return;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (indexed == 1) {
            // ColorMap gives three inks an entry; the fourth would be made up.
            TIFFError(kModule, "No support for palettized CMYK image %s", name);
            return fail(t2p);
        }
        {
            uint16_t inkset = INKSET_CMYK;
            if (TIFFGetField(input, TIFFTAG_INKSET, &inkset) && inkset != INKSET_CMYK) {
                TIFFError(kModule, "No support for %s because its inkset is not CMYK", name);
                return fail(t2p);
            }
        }
        if (spp != 4) {
            TIFFError(kModule, "No support for %s because it has %u samples per pixel", name, unsigned(spp));
            return fail(t2p);
        }
        t2p->colorSpace = T2P_CS_CMYK;
        break;
    case PHOTOMETRIC_YCBCR:
        if (spp == 1) {
            t2p->colorSpace = T2P_CS_GRAY;
            t2p->tiffPhotometric = PHOTOMETRIC_MINISBLACK;
        } else {
            t2p->colorSpace = T2P_CS_RGB;
        }
        break;
    case PHOTOMETRIC_CIELAB:
        t2p->colorSpace = T2P_CS_LAB;
        t2p->labRange[0] = -127; t2p->labRange[1] = 127; t2p->labRange[2] = -127; t2p->labRange[3] = 127;
        t2p->sampleConversion = T2P_SAMPLE_SIGNED_TO_UNSIGNED;
        break;
    case PHOTOMETRIC_ICCLAB:
        t2p->colorSpace = T2P_CS_LAB;
        t2p->labRange[0] = 0; t2p->labRange[1] = 255; t2p->labRange[2] = 0; t2p->labRange[3] = 255;
        break;
    case PHOTOMETRIC_ITULAB:
        t2p->colorSpace = T2P_CS_LAB;
        t2p->labRange[0] = -85; t2p->labRange[1] = 85; t2p->labRange[2] = -75; t2p->labRange[3] = 124;
        t2p->sampleConversion = T2P_SAMPLE_SIGNED_TO_UNSIGNED;
        break;
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        TIFFError(kModule, "No support for %s with photometric interpretation LogL/LogLuv", name);
        return fail(t2p);
    default:
        TIFFError(kModule, "No support for %s with photometric interpretation %u", name,
                  unsigned(t2p->tiffPhotometric));
        return fail(t2p);
    }
    t2p->tiffPlanar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(input, TIFFTAG_PLANARCONFIG, &t2p->tiffPlanar)) {
        switch (t2p->tiffPlanar) {
        case 0:
            TIFFWarning(kModule, "Image %s has planar configuration 0, assuming 1", name);
            t2p->tiffPlanar = PLANARCONFIG_CONTIG;
            break;
        case PLANARCONFIG_CONTIG:
            break;
        case PLANARCONFIG_SEPARATE:
            // The alpha conversion stays: the interleaved planes still hold it.
            t2p->sampleConversion |= T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG;
            if (bps != 8) {
                TIFFError(kModule, "No support for %s with separated planar configuration and %u bits per sample",
                          name, unsigned(bps));
                return fail(t2p);
            }
            break;
        default:
            TIFFError(kModule, "No support for %s with planar configuration %u", name, unsigned(t2p->tiffPlanar));
            return fail(t2p);
        }
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_ORIENTATION, &t2p->tiffOrientation);
    if (t2p->tiffOrientation > 8) {
        TIFFWarning(kModule, "Image %s has orientation %u, assuming 0", name, unsigned(t2p->tiffOrientation));
        t2p->tiffOrientation = 0;
    }
    t2p->tiffResUnit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(input, TIFFTAG_RESOLUTIONUNIT, &t2p->tiffResUnit);
    if (t2p->forcedDpi) {
        // A forced resolution is dots per inch whatever unit the page's tags use.
        t2p->tiffXRes = t2p->tiffYRes = float(t2p->forcedDpi);
        if (t2p->tiffResUnit == RESUNIT_CENTIMETER) t2p->tiffResUnit = RESUNIT_INCH;
    } else {
        t2p->tiffXRes = t2p->tiffYRes = 0.0f;
        TIFFGetField(input, TIFFTAG_XRESOLUTION, &t2p->tiffXRes);
        TIFFGetField(input, TIFFTAG_YRESOLUTION, &t2p->tiffYRes);
        if (!std::isfinite(t2p->tiffXRes) || t2p->tiffXRes < 0) t2p->tiffXRes = 0.0f;
        if (!std::isfinite(t2p->tiffYRes) || t2p->tiffYRes < 0) t2p->tiffYRes = 0.0f;
        if (t2p->tiffResUnit == RESUNIT_CENTIMETER) {
            t2p->tiffXRes *= 2.54f;
            t2p->tiffYRes *= 2.54f;
        }
    }
    t2p_compose_pdf_page(t2p);

    // Compression: the TIFF's own data where it can be copied.
    const bool tiled = page.tileCount > 0;
    const bool oneStrip = !tiled && TIFFNumberOfStrips(input) == 1;
    if (t2p->tiffCompression == COMPRESSION_CCITTFAX4 && (tiled || oneStrip)) {
        t2p->transcode = T2P_TRANSCODE_RAW;
        t2p->compression = T2P_COMPRESS_G4;
    } else if ((t2p->tiffCompression == COMPRESSION_ADOBE_DEFLATE || t2p->tiffCompression == COMPRESSION_DEFLATE) &&
               (tiled || oneStrip)) {
        t2p->transcode = T2P_TRANSCODE_RAW;
        t2p->compression = T2P_COMPRESS_ZIP;
    } else if (t2p->tiffCompression == COMPRESSION_JPEG) {
        t2p->transcode = (tiled || jpegStripsShareTables(t2p, input)) ? T2P_TRANSCODE_RAW : T2P_TRANSCODE_ENCODE;
        t2p->compression = T2P_COMPRESS_JPEG;
    } else {
        t2p->compression = t2p->defaultCompression;
    }
    if (t2p->colorSpace & T2P_CS_PALETTE) {
        t2p->sampleConversion |= T2P_SAMPLE_REALIZE_PALETTE;
        t2p->colorSpace &= ~T2P_CS_PALETTE;
    }
    if (t2p->tiffCompression == COMPRESSION_JPEG && t2p->tiffPlanar == PLANARCONFIG_SEPARATE) {
        TIFFError(kModule, "No support for %s with JPEG compression and separated planar configuration", name);
        return fail(t2p);
    }
    if (t2p->sampleConversion & T2P_SAMPLE_REALIZE_PALETTE) {
        t2p->tiffSamplesPerPixel = 3;
        t2p->tiffPhotometric = PHOTOMETRIC_RGB;
        t2p->tiffBitsPerSample = 8;
    }
    const uint16_t functions = t2p_transfer_functions(input, t2p->transfer);
    if (functions) {
        t2p->transferCount = functions;
        t2p->transferEntries = tagEntries;
    }
    float *white = nullptr;
    if (TIFFGetField(input, TIFFTAG_WHITEPOINT, &white) && white) {
        t2p->whitePoint[0] = white[0];
        t2p->whitePoint[1] = white[1];
        if (whitePointUsable(t2p->whitePoint)) {
            if (t2p->colorSpace & T2P_CS_GRAY) t2p->colorSpace |= T2P_CS_CALGRAY;
            if (t2p->colorSpace & T2P_CS_RGB) t2p->colorSpace |= T2P_CS_CALRGB;
        }
    }
    float *primaries = nullptr;
    if (TIFFGetField(input, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) && primaries) {
        for (int i = 0; i < 6; ++i) t2p->primaries[i] = primaries[i];
        if (t2p->colorSpace & T2P_CS_RGB) t2p->colorSpace |= T2P_CS_CALRGB;
    }
    if (t2p->colorSpace & T2P_CS_CALRGB) {
        // Without a white point the primaries alone calibrate nothing; chromaticities
        // that give no matrix leave the page uncalibrated.
        double m[9];
        if (!white || !primaries || !calRgbMatrix(t2p->whitePoint, t2p->primaries, m))
            t2p->colorSpace &= ~T2P_CS_CALRGB;
    }
    if (t2p->colorSpace & T2P_CS_LAB) {
        if (!white || !whitePointUsable(t2p->whitePoint)) {
            t2p->whitePoint[0] = 0.3457f;
            t2p->whitePoint[1] = 0.3585f;
        }
    }
    uint32_t iccLength = 0;
    void *icc = nullptr;
    if (TIFFGetField(input, TIFFTAG_ICCPROFILE, &iccLength, &icc) && iccLength > 0 && icc) {
        t2p->colorSpace |= T2P_CS_ICCBASED;
        t2p->iccLength = iccLength;
        t2p->iccData = static_cast<const uint8_t *>(icc);
    }
    if (t2p->tiffBitsPerSample == 1 && t2p->tiffSamplesPerPixel == 1) t2p->compression = T2P_COMPRESS_G4;
    // The alpha conversions leave three samples, which the encoder and the
    // dictionary describe.
    if (t2p->sampleConversion & (T2P_SAMPLE_RGBA_TO_RGB | T2P_SAMPLE_RGBAA_TO_RGB)) t2p->tiffSamplesPerPixel = 3;

    // A copy must be what its dictionary says: samples that are converted, a
    // Deflate page written as Group 4, or a predictor the dictionary does not
    // name are encoded instead.
    if (t2p->transcode == T2P_TRANSCODE_RAW) {
        const bool zipSource = t2p->tiffCompression == COMPRESSION_ADOBE_DEFLATE ||
                               t2p->tiffCompression == COMPRESSION_DEFLATE;
        if (t2p->sampleConversion != T2P_SAMPLE_NOTHING || (zipSource && t2p->compression != T2P_COMPRESS_ZIP) ||
            (zipSource && t2p->tiffPredictor != PREDICTOR_NONE) ||
            (t2p->tiffCompression == COMPRESSION_JPEG && t2p->compression != T2P_COMPRESS_JPEG)) {
            t2p->transcode = T2P_TRANSCODE_ENCODE;
            if (t2p->compression == T2P_COMPRESS_ZIP || zipSource) t2p->compression = t2p->defaultCompression;
            if (t2p->tiffBitsPerSample == 1 && t2p->tiffSamplesPerPixel == 1) t2p->compression = T2P_COMPRESS_G4;
        }
    }
    if (t2p->compression == T2P_COMPRESS_JPEG && t2p->transcode == T2P_TRANSCODE_ENCODE &&
        t2p->tiffPhotometric == PHOTOMETRIC_YCBCR && t2p->tiffCompression == COMPRESSION_JPEG) {
        // libtiff hands decoded JPEG YCbCr data over as RGB when asked.
        TIFFSetField(input, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        t2p->tiffPhotometric = PHOTOMETRIC_RGB;
    }
}

// ---- image data ----

namespace {

// The decoded samples of a stripped page, converted; false on failure.
bool readDecodedPage(PdfWriterState *t2p, TIFF *input, std::vector<uint8_t> &buffer, uint64_t *size) {
    const char *op = "t2p_readwrite_pdf_image";
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(input));
    const bool separate = (t2p->sampleConversion & T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG) != 0;
    const uint32_t spp = separate ? t2p->tiffSamplesPerPixel : 1;
    const uint64_t stripCount = TIFFNumberOfStrips(input);
    uint64_t total;
    if (t2p->tiffPhotometric == PHOTOMETRIC_YCBCR && t2p->tiffCompression != COMPRESSION_JPEG)
        total = uint64_t(TIFFStripSize64(input)) * stripCount;
    else
        total = scanline * t2p->tiffLength * spp;
    if (total == 0) {
        TIFFError(kModule, "No support for %s with no image data", t2p->inputName);
        fail(t2p);
        return false;
    }
    if (!allocate(t2p, buffer, total, op)) return false;
    uint64_t filled = 0;
    if (!separate) {
        for (uint32_t s = 0; s < stripCount && filled < total; ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(input, s, buffer.data() + filled, tmsize_t(total - filled));
            if (n == -1) {
                TIFFError(kModule, "Error on decoding strip %u of %s", unsigned(s), t2p->inputName);
                fail(t2p);
                return false;
            }
            filled += uint64_t(n);
        }
    } else {
        // Each group of strips covering the same rows, one from every plane,
        // becomes contiguous pixels.
        const uint32_t perPlane = uint32_t(stripCount / spp);
        const uint64_t stripSize = uint64_t(TIFFStripSize64(input));
        std::vector<uint8_t> plane;
        if (!allocate(t2p, plane, stripSize * spp, op)) return false;
        for (uint32_t s = 0; s < perPlane && filled < total; ++s) {
            tmsize_t n0 = -1;
            for (uint32_t p = 0; p < spp; ++p) {
                const tmsize_t n = TIFFReadEncodedStrip(input, s + p * perPlane, plane.data() + p * stripSize,
                                                        tmsize_t(stripSize));
                if (n == -1 || (p > 0 && n != n0)) {
                    TIFFError(kModule, "Error on decoding strip %u of %s", unsigned(s + p * perPlane), t2p->inputName);
                    fail(t2p);
                    return false;
                }
                n0 = n;
            }
            const uint64_t pixels = std::min<uint64_t>(uint64_t(n0), (total - filled) / spp);
            uint8_t *dst = buffer.data() + filled;
            for (uint64_t i = 0; i < pixels; ++i)
                for (uint32_t p = 0; p < spp; ++p) dst[i * spp + p] = plane[p * stripSize + i];
            filled += pixels * spp;
        }
    }
    uint64_t n = filled;
    if (t2p->sampleConversion & ~T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG) {
        if (!convertSamples(t2p, buffer, filled, t2p->tiffWidth, t2p->tiffLength, op, &n)) return false;
    }
    *size = n;
    return true;
}

}  // namespace

bool t2p_process_jpeg_strip(const uint8_t *strip, size_t count, std::vector<uint8_t> &out, size_t capacity,
                            uint32_t n, bool tablesCopied, uint32_t imageLength, uint32_t stripCount) {
    auto append = [&](const uint8_t *p, size_t k) {
        if (out.size() + k > capacity) return false;
        out.insert(out.end(), p, p + k);
        return true;
    };
    size_t i = 0;
    while (i < count) {
        if (strip[i] != 0xFF) return false;
        while (i < count && strip[i] == 0xFF) ++i;  // fill bytes
        if (i >= count) return false;
        const uint8_t marker = strip[i++];
        if (marker == 0xD8) {
            if (n == 0 && !tablesCopied) {
                static const uint8_t soi[2] = {0xFF, 0xD8};
                if (!append(soi, 2)) return false;
            }
            continue;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
        if (count - i < 2) return false;
        const size_t length = (size_t(strip[i]) << 8) | strip[i + 1];
        // The length counts its own two bytes and must stay inside the strip.
        if (length < 2 || length > count - i) return false;
        const uint8_t *segment = strip + i - 2;
        const size_t segmentSize = length + 2;
        switch (marker) {
        case 0xC0: case 0xC1: case 0xC3: case 0xC9: case 0xCA: {
            if (n != 0) break;
            if (length < 8) return false;
            const uint32_t components = segment[9];
            if (length < 8 + 3 * components || components == 0) return false;
            uint32_t h = 0, v = 0;
            for (uint32_t c = 0; c < components; ++c) {
                const uint8_t f = segment[11 + 3 * c];
                h = std::max<uint32_t>(h, f >> 4);
                v = std::max<uint32_t>(v, f & 0x0F);
            }
            if (h == 0 || v == 0) return false;
            const uint32_t height = (uint32_t(segment[5]) << 8) | segment[6];
            const uint32_t width = (uint32_t(segment[7]) << 8) | segment[8];
            const uint64_t interval = uint64_t((width + 8 * h - 1) / (8 * h)) * ((height + 8 * v - 1) / (8 * v));
            if (imageLength > 65535 || interval == 0 || interval > 65535) return false;
            // The strips are restart intervals of one image only when each holds
            // whole rows of blocks.
            if (stripCount > 1 && height % (8 * v) != 0) return false;
            const size_t at = out.size();
            if (!append(segment, segmentSize)) return false;
            out[at + 5] = uint8_t(imageLength >> 8);
            out[at + 6] = uint8_t(imageLength);
            const uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
            if (!append(dri, 6)) return false;
            break;
        }
        case 0xC4:
        case 0xDB:
            // A later strip only repeats tables already in force (the page
            // analysis made sure of it): inside the one scan they would be no JPEG.
            if (n == 0 && !append(segment, segmentSize)) return false;
            break;
        case 0xDA: {
            if (n == 0) {
                if (!append(segment, segmentSize)) return false;
            } else {
                const uint8_t rst[2] = {0xFF, uint8_t(0xD0 + ((n - 1) % 8))};
                if (!append(rst, 2)) return false;
            }
            const size_t rest = count - (i + length);
            if (rest < 2) return false;  // the end-of-image marker is left out
            return append(strip + i + length, rest - 2);
        }
        default:
            break;
        }
        i += length;
    }
    return false;
}

uint64_t t2p_readwrite_pdf_image(PdfWriterState *t2p, TIFF *input, TIFF *output) {
    const char *op = "t2p_readwrite_pdf_image";
    if (t2p->errorFlag) return 0;
    std::vector<uint8_t> buffer;
    if (isRawG4OrZip(t2p)) {
        uint64_t *counts = nullptr;
        if (!TIFFGetField(input, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) {
            TIFFError(kModule, "Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", t2p->inputName);
            fail(t2p);
            return 0;
        }
        t2p->tiffDataSize = counts[0];
        if (!allocate(t2p, buffer, t2p->tiffDataSize, op)) return 0;
        const tmsize_t n = buffer.empty() ? 0 : TIFFReadRawStrip(input, 0, buffer.data(), tmsize_t(buffer.size()));
        // Only the bytes read reach the PDF; a strip that gives none fails.
        if (n <= 0) {
            TIFFError(kModule, "Error on reading strip 0 of %s", t2p->inputName);
            fail(t2p);
            return 0;
        }
        if (t2p->tiffFillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(buffer.data(), n);
        return writeRaw(t2p, output, buffer.data(), uint64_t(n));
    }
    if (isRawJpeg(t2p)) {
        uint64_t *counts = nullptr;
        if (!TIFFGetField(input, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) {
            TIFFError(kModule, "Input file %s missing field: TIFFTAG_STRIPBYTECOUNTS", t2p->inputName);
            fail(t2p);
            return 0;
        }
        const uint32_t strips = TIFFNumberOfStrips(input);
        const uint8_t *tables = nullptr;
        const uint32_t tableCount = jpegTables(input, &tables);
        uint64_t size = tableCount > 4 ? tableCount - 2 : 2;
        uint64_t largest = 0;
        for (uint32_t s = 0; s < strips; ++s) {
            if (counts[s] < 4 || counts[s] > QV_PDF_MAX_DATA_BYTES) {
                TIFFError(kModule, "Can't process JPEG data in input file %s", t2p->inputName);
                fail(t2p);
                return 0;
            }
            size += counts[s] - 4;
            largest = std::max(largest, counts[s]);
        }
        size += 2 + 6;  // the end of image, and the restart interval segment
        t2p->tiffDataSize = size;
        if (size > QV_PDF_MAX_DATA_BYTES) {
            TIFFError(kModule, "Can't allocate %lu bytes of memory for %s, %s", (unsigned long)size, op, t2p->inputName);
            fail(t2p);
            return 0;
        }
        std::vector<uint8_t> stream;
        try {
            stream.reserve(size_t(size));
        } catch (const std::bad_alloc &) {
            TIFFError(kModule, "Can't allocate %u bytes of memory for %s, %s", unsigned(size), op, t2p->inputName);
            fail(t2p);
            return 0;
        }
        bool tablesCopied = false;
        if (tableCount >= 5 && tables) {
            stream.insert(stream.end(), tables, tables + tableCount - 2);
            tablesCopied = true;
        }
        std::vector<uint8_t> strip;
        if (!allocate(t2p, strip, largest, op)) return 0;
        for (uint32_t s = 0; s < strips; ++s) {
            const tmsize_t n = TIFFReadRawStrip(input, s, strip.data(), tmsize_t(strip.size()));
            if (n <= 0 || !t2p_process_jpeg_strip(strip.data(), size_t(n), stream, size_t(size) - 2, s, tablesCopied,
                                                   t2p->tiffLength, strips)) {
                TIFFError(kModule, "Can't process JPEG data in input file %s", t2p->inputName);
                fail(t2p);
                return 0;
            }
        }
        stream.push_back(0xFF);
        stream.push_back(0xD9);
        return writeRaw(t2p, output, stream.data(), stream.size());
    }
    uint64_t size = 0;
    if (!readDecodedPage(t2p, input, buffer, &size)) return 0;
    t2p->tiffDataSize = size;
    if (!setEncoder(t2p, input, output, t2p->tiffWidth, t2p->tiffLength)) return 0;
    return encode(t2p, output, buffer.data(), size, "Error writing encoded strip to output PDF %s");
}

uint64_t t2p_readwrite_pdf_image_tile(PdfWriterState *t2p, TIFF *input, TIFF *output, uint32_t tile) {
    const char *op = "t2p_readwrite_pdf_image_tile";
    if (t2p->errorFlag) return 0;
    const PdfTileInfo &ti = t2p->tiles[t2p->currentPage];
    const bool rightEdge = ti.edgeWidth != 0 && (tile + 1) % ti.tilesAcross == 0;
    const bool bottomEdge = ti.edgeLength != 0 && tile / ti.tilesAcross + 1 == ti.tilesDown;
    std::vector<uint8_t> buffer;
    uint64_t *counts = nullptr;
    if (isRawG4OrZip(t2p) && !rightEdge && !bottomEdge) {
        if (!TIFFGetField(input, TIFFTAG_TILEBYTECOUNTS, &counts) || !counts) {
            TIFFError(kModule, "Input file %s missing field: TIFFTAG_TILEBYTECOUNTS", t2p->inputName);
            fail(t2p);
            return 0;
        }
        if (!allocate(t2p, buffer, counts[tile], op)) return 0;
        const tmsize_t n = buffer.empty() ? 0 : TIFFReadRawTile(input, tile, buffer.data(), tmsize_t(buffer.size()));
        if (n <= 0) {
            TIFFError(kModule, "Error on reading tile %u of %s", unsigned(tile), t2p->inputName);
            fail(t2p);
            return 0;
        }
        if (t2p->tiffFillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(buffer.data(), n);
        return writeRaw(t2p, output, buffer.data(), uint64_t(n));
    }
    if (isRawJpeg(t2p)) {
        if (!TIFFGetField(input, TIFFTAG_TILEBYTECOUNTS, &counts) || !counts) {
            TIFFError(kModule, "Input file %s missing field: TIFFTAG_TILEBYTECOUNTS", t2p->inputName);
            fail(t2p);
            return 0;
        }
        const uint8_t *tables = nullptr;
        const uint32_t tableCount = jpegTables(input, &tables);
        std::vector<uint8_t> raw;
        if (!allocate(t2p, raw, counts[tile], op)) return 0;
        const tmsize_t n = raw.empty() ? 0 : TIFFReadRawTile(input, tile, raw.data(), tmsize_t(raw.size()));
        if (n <= 0) {
            TIFFError(kModule, "Error on reading tile %u of %s", unsigned(tile), t2p->inputName);
            fail(t2p);
            return 0;
        }
        if (tableCount > 4 && tables) {
            if (n < 2) {
                TIFFError(kModule, "Can't process JPEG data in input file %s", t2p->inputName);
                fail(t2p);
                return 0;
            }
            std::vector<uint8_t> joined(tables, tables + tableCount - 2);
            joined.insert(joined.end(), raw.begin() + 2, raw.begin() + n);
            return writeRaw(t2p, output, joined.data(), joined.size());
        }
        return writeRaw(t2p, output, raw.data(), uint64_t(n));
    }
    // Encoded: the decoded tile, planes interleaved, converted, cut at the edges.
    const uint64_t tileSize = uint64_t(TIFFTileSize64(input));
    const bool separate = (t2p->sampleConversion & T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG) != 0;
    const uint32_t spp = separate ? t2p->tiffSamplesPerPixel : 1;
    if (tileSize == 0 || !allocate(t2p, buffer, tileSize * spp, op)) {
        if (!t2p->errorFlag) {
            TIFFError(kModule, "Error on decoding tile %u of %s", unsigned(tile), t2p->inputName);
            fail(t2p);
        }
        return 0;
    }
    if (!separate) {
        const tmsize_t n = TIFFReadEncodedTile(input, tile, buffer.data(), tmsize_t(buffer.size()));
        if (n == -1) {
            TIFFError(kModule, "Error on decoding tile %u of %s", unsigned(tile), t2p->inputName);
            fail(t2p);
            return 0;
        }
    } else {
        std::vector<uint8_t> plane;
        if (!allocate(t2p, plane, tileSize, op)) return 0;
        const uint32_t perPlane = ti.tileCount;
        for (uint32_t p = 0; p < spp; ++p) {
            const tmsize_t n = TIFFReadEncodedTile(input, tile + p * perPlane, plane.data(), tmsize_t(plane.size()));
            if (n == -1) {
                TIFFError(kModule, "Error on decoding tile %u of %s", unsigned(tile + p * perPlane), t2p->inputName);
                fail(t2p);
                return 0;
            }
            for (uint64_t i = 0; i < tileSize; ++i) buffer[i * spp + p] = plane[i];
        }
    }
    uint64_t size = tileSize * spp;
    if (t2p->sampleConversion & ~T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG) {
        if (!convertSamples(t2p, buffer, size, ti.tileWidth, ti.tileLength, op, &size)) return 0;
    }
    const uint32_t width = rightEdge ? ti.edgeWidth : ti.tileWidth;
    const uint32_t length = bottomEdge ? ti.edgeLength : ti.tileLength;
    // Rows of the converted tile, and the bytes of each that lie on the image.
    const uint64_t rowBytes = size / ti.tileLength;
    const uint64_t bitsPerPixel = uint64_t(t2p->tiffBitsPerSample) * t2p->tiffSamplesPerPixel;
    const uint64_t keep = (uint64_t(width) * bitsPerPixel + 7) / 8;
    if (keep > rowBytes) {
        TIFFError(kModule, "Error on decoding tile %u of %s", unsigned(tile), t2p->inputName);
        fail(t2p);
        return 0;
    }
    if (keep != rowBytes)
        for (uint32_t y = 0; y < length; ++y) std::memmove(buffer.data() + y * keep, buffer.data() + y * rowBytes, keep);
    if (!setEncoder(t2p, input, output, width, length)) return 0;
    return encode(t2p, output, buffer.data(), keep * length, "Error writing encoded tile to output PDF %s");
}

// ---- image dictionary and colour space ----

uint64_t t2p_write_pdf_xobject_cs(PdfWriterState *t2p, TIFF *out, bool withIcc) {
    const uint32_t cs = t2p->colorSpace;
    if (withIcc && (cs & T2P_CS_ICCBASED)) return _qv_pdf_putf(t2p, out, "[/ICCBased %lu 0 R] \n", (unsigned long)t2p->iccObj);
    uint64_t w = 0;
    if (cs & (T2P_CS_BILEVEL | T2P_CS_GRAY)) {
        if (cs & T2P_CS_CALGRAY) {
            w += _qv_pdf_put(t2p, out, "[");
            w += _qv_pdf_put(t2p, out, "/CalGray ");
            w += _qv_pdf_put(t2p, out, "<< \n");
            w += _qv_pdf_put(t2p, out, "/WhitePoint ");
            w += putWhitePoint(t2p, out, t2p->whitePoint);
            w += _qv_pdf_put(t2p, out, "/Gamma 2.2 \n");
            w += _qv_pdf_put(t2p, out, ">>] \n");
        } else {
            w += _qv_pdf_put(t2p, out, "/DeviceGray \n");
        }
    } else if (cs & T2P_CS_RGB) {
        double m[9];
        if ((cs & T2P_CS_CALRGB) && calRgbMatrix(t2p->whitePoint, t2p->primaries, m)) {
            w += _qv_pdf_put(t2p, out, "[");
            w += _qv_pdf_put(t2p, out, "/CalRGB ");
            w += _qv_pdf_put(t2p, out, "<< \n");
            w += _qv_pdf_put(t2p, out, "/WhitePoint ");
            // The sum of the columns, Y made 1: the white the matrix maps to.
            const double X = m[0] + m[3] + m[6], Y = m[1] + m[4] + m[7], Z = m[2] + m[5] + m[8];
            w += _qv_pdf_putf(t2p, out, "[%.4f %.4f %.4f] \n", X / Y, 1.0, Z / Y);
            w += _qv_pdf_putf(t2p, out, "/Matrix [%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f] \n", m[0], m[1], m[2], m[3],
                      m[4], m[5], m[6], m[7], m[8]);
            w += _qv_pdf_put(t2p, out, "/Gamma [2.2 2.2 2.2] \n");
            w += _qv_pdf_put(t2p, out, ">>] \n");
        } else {
            w += _qv_pdf_put(t2p, out, "/DeviceRGB \n");
        }
    } else if (cs & T2P_CS_CMYK) {
        w += _qv_pdf_put(t2p, out, "/DeviceCMYK \n");
    } else if (cs & T2P_CS_LAB) {
        w += _qv_pdf_put(t2p, out, "[/Lab << \n");
        w += _qv_pdf_put(t2p, out, "/WhitePoint ");
        w += putWhitePoint(t2p, out, t2p->whitePoint);
        w += _qv_pdf_putf(t2p, out, "/Range [%d %d %d %d] \n", t2p->labRange[0], t2p->labRange[1], t2p->labRange[2],
                  t2p->labRange[3]);
        w += _qv_pdf_put(t2p, out, ">>] \n");
    }
    return w;
}

uint64_t t2p_write_pdf_xobject_stream_dict(PdfWriterState *t2p, TIFF *out, uint32_t tile, uint32_t lengthObj) {
    uint64_t w = _qv_pdf_putf(t2p, out, "/Length %lu", (unsigned long)lengthObj);
    w += _qv_pdf_put(t2p, out, " 0 R \n");
    w += _qv_pdf_put(t2p, out, "/Type /XObject \n/Subtype /Image \n/Name /Im");
    const unsigned position = unsigned(t2p->currentPage) + 1;
    w += _qv_pdf_putf(t2p, out, "%u", position);
    uint32_t width = t2p->tiffWidth, height = t2p->tiffLength;
    if (tile) {
        const PdfTileInfo &ti = t2p->tiles[t2p->currentPage];
        w += _qv_pdf_putf(t2p, out, "_%lu", (unsigned long)tile);
        const uint32_t t = tile - 1;
        width = ti.edgeWidth != 0 && (t + 1) % ti.tilesAcross == 0 ? ti.edgeWidth : ti.tileWidth;
        height = ti.edgeLength != 0 && t / ti.tilesAcross + 1 == ti.tilesDown ? ti.edgeLength : ti.tileLength;
    }
    w += _qv_pdf_putf(t2p, out, "\n/Width %lu", (unsigned long)width);
    w += _qv_pdf_putf(t2p, out, "\n/Height %lu", (unsigned long)height);
    w += _qv_pdf_putf(t2p, out, "\n/BitsPerComponent %u", unsigned(t2p->tiffBitsPerSample));
    w += _qv_pdf_put(t2p, out, "\n/ColorSpace ");
    w += t2p_write_pdf_xobject_cs(t2p, out, true);
    // A Group 4 image says its polarity with /BlackIs1; a /Decode as well (a
    // bilevel page with an ICC profile) would invert it twice.
    if (t2p->switchDecode && t2p->compression != T2P_COMPRESS_G4) {
        w += _qv_pdf_put(t2p, out, "/Decode [ ");
        for (uint16_t i = 0; i < t2p->tiffSamplesPerPixel; ++i) w += _qv_pdf_put(t2p, out, "1 0 ");
        w += _qv_pdf_put(t2p, out, "]\n");
    }
    switch (t2p->compression) {
    case T2P_COMPRESS_G4:
        w += _qv_pdf_put(t2p, out, "/Filter /CCITTFaxDecode ");
        w += _qv_pdf_put(t2p, out, "/DecodeParms ");
        w += _qv_pdf_put(t2p, out, "<< /K -1 ");
        w += _qv_pdf_putf(t2p, out, "/Columns %lu", (unsigned long)width);
        w += _qv_pdf_putf(t2p, out, " /Rows %lu", (unsigned long)height);
        if (!t2p->switchDecode) w += _qv_pdf_put(t2p, out, " /BlackIs1 true ");
        w += _qv_pdf_put(t2p, out, ">>\n");
        break;
    case T2P_COMPRESS_JPEG:
        w += _qv_pdf_put(t2p, out, "/Filter /DCTDecode ");
        // A copied JPEG stream of RGB samples is not YCbCr, which a reader
        // takes a three-component stream without an Adobe marker to be.
        if (t2p->transcode == T2P_TRANSCODE_RAW && t2p->tiffPhotometric == PHOTOMETRIC_RGB &&
            t2p->tiffSamplesPerPixel == 3)
            w += _qv_pdf_put(t2p, out, "/DecodeParms << /ColorTransform 0 >>\n");
        break;
    case T2P_COMPRESS_ZIP:
        w += _qv_pdf_put(t2p, out, "/Filter /FlateDecode ");
        break;
    default:
        break;
    }
    return w;
}
