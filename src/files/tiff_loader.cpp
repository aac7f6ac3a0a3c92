// The TIFF page loader, the page count and the memory TIFF handle.
#include "files/tiff_loader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "core/trace.h"
#include "files/open.h"

namespace {

enum class Road { Scanline, Rgba };

uint64_t roundUp4(uint64_t n) { return (n + 3) / 4 * 4; }

// The tags of the current directory of a, with the values an absent tag stands for.
struct PageTags {
    uint32_t width = 0, length = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, photometric = 0, unit = RESUNIT_INCH;
    float xres = 200.0f, yres = 200.0f;
};

PageTags readTags(TIFF *a) {
    PageTags t;
    TIFFGetField(a, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(a, TIFFTAG_IMAGELENGTH, &t.length);
    TIFFGetField(a, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
    TIFFGetField(a, TIFFTAG_SAMPLESPERPIXEL, &t.samplesPerPixel);
    TIFFGetField(a, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(a, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(a, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(a, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(a, TIFFTAG_YRESOLUTION, &t.yres);
    // libtiff keeps both resolutions under one flag: a file with XResolution
    // alone reads YResolution 0, which stands for the missing tag.
    if (t.yres == 0.0f) t.yres = 200.0f;
    TIFFGetField(a, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    // The scan works in dots per inch; a page measured in centimetres would
    // otherwise be scanned (and reported) at 2.54 times too low a resolution.
    if (t.unit == RESUNIT_CENTIMETER) {
        t.xres *= 2.54f;
        t.yres *= 2.54f;
    }
    if (!(t.xres >= 2.0f)) t.xres = 200.0f;  // also a NaN
    return t;
}

// Frees what a failed load had allocated and records the error.
QVBitmap *fail(BarcodeState *state, int32_t error, void *pixels = nullptr, void *record = nullptr,
               void *readBuffer = nullptr) {
    std::free(pixels);
    std::free(record);
    if (readBuffer) _TIFFfree(readBuffer);
    state->nError = error;
    return nullptr;
}

// Where the rows of the source go: source row r becomes stored row(s) of the
// buffer, top row first or last, each copied byte complemented when asked.
struct RowSink {
    uint8_t *pixels;
    uint64_t rowBytes;   // bmWidthBytes
    uint64_t lineBytes;  // bytes of a decoded row that are copied
    uint32_t height;     // rows of the bitmap
    bool bottomUp, doubled, complement;

    void store(uint32_t r, const uint8_t *src, uint64_t offset, uint64_t n) const {
        if (offset >= lineBytes) return;
        if (n > lineBytes - offset) n = lineBytes - offset;
        const uint32_t copies = doubled ? 2 : 1;
        for (uint32_t c = 0; c < copies; ++c) {
            const uint64_t k = uint64_t(r) * copies + c;  // row from the top
            if (k >= height) return;
            const uint64_t stored = bottomUp ? height - 1 - k : k;
            uint8_t *dst = pixels + stored * rowBytes + offset;
            if (complement) {
                for (uint64_t i = 0; i < n; ++i) dst[i] = uint8_t(~src[i]);
            } else {
                std::memcpy(dst, src, size_t(n));
            }
        }
    }
};

}  // namespace

QVBitmap *_QVLoadTifImage(BarcodeState *state, TIFF *a, TIFF *b, int bottomUp, int invert, float *resolution,
                          uint16_t *photometric) {
    if (!a) return fail(state, -2);
    if (!b) b = a;
    const PageTags t = readTags(a);
    if (resolution) *resolution = t.xres;

    QV_TRACE(state, "TIF File attributes:\n");
    QV_TRACE(state, "Length = %d\n", int(t.length));
    QV_TRACE(state, "Width = %d\n", int(t.width));
    QV_TRACE(state, "PlanarConfig = %d\n", t.planar);
    QV_TRACE(state, "xResolution = %f\n", double(t.xres));
    QV_TRACE(state, "yResolution = %f\n", double(t.yres));
    QV_TRACE(state, "Photometric = %d\n", t.photometric);

    if (t.planar != PLANARCONFIG_CONTIG) return fail(state, -2);
    if (t.width == 0 || t.length == 0) return fail(state, -2);

    Road road;
    uint16_t depth = t.bitsPerSample;
    uint16_t photometricOut = t.photometric;
    if (t.photometric >= 2 || t.samplesPerPixel != 1 || t.compression == COMPRESSION_OJPEG ||
        t.bitsPerSample == 16) {
        road = Road::Rgba;
        depth = 24;
    } else {
        road = Road::Scanline;
        // A 2-bit page is grey: its four levels are spread over 0..255.
        if (depth == 2) {
            depth = 8;
        } else if (depth != 1 && depth != 4 && depth != 8) {
            // A depth the scan has no reading for: its bytes are handed on as 1-bit rows.
            depth = 1;
            photometricOut = 0;
        }
    }
    bool complement = false;
    if (road == Road::Scanline && (depth == 4 || depth == 8) && photometricOut == 0) {
        // The scan reads grey values with 0 as black. A min-is-white grey page
        // is turned into min-is-black, or it would be scanned inverted.
        complement = true;
        photometricOut = 1;
    }
    if (road == Road::Scanline && invert && photometricOut == 0) complement = !complement;
    if (photometric) *photometric = photometricOut;

    const bool doubled = road == Road::Scanline && t.yres > 1.0f && std::fabs(t.xres / t.yres - 2.0f) < 0.1f;
    const uint64_t height = uint64_t(t.length) * (doubled ? 2 : 1);

    uint64_t lineBytes;
    if (road == Road::Rgba) {
        lineBytes = uint64_t(t.width) * 3;
    } else {
        lineBytes = uint64_t(TIFFScanlineSize64(a));
        // A row must hold the pixels the record says it has.
        if (lineBytes == 0 || lineBytes < (uint64_t(t.width) * t.bitsPerSample + 7) / 8) return fail(state, -2);
    }
    QV_TRACE(state, "TIFFSCanLineSize = %d\n", int(lineBytes > INT32_MAX ? INT32_MAX : lineBytes));
    const bool twoBit = road == Road::Scanline && t.bitsPerSample == 2;
    const uint64_t sourceLine = lineBytes;
    if (twoBit) lineBytes = t.width;
    const uint64_t rowBytes = roundUp4(lineBytes);
    const uint64_t pixelBytes = rowBytes * height;  // both factors below 2^34: no wrap
    if (rowBytes > INT32_MAX || height > INT32_MAX || pixelBytes > QV_TIFF_MAX_PIXEL_BYTES)
        return fail(state, -4);

    uint64_t readBytes;
    uint32_t tileWidth = 0, tileLength = 0;
    uint64_t tileRowBytes = 0;
    const bool tiled = road == Road::Scanline && TIFFIsTiled(a);
    if (road == Road::Rgba) {
        readBytes = uint64_t(t.width) * t.length * 4;
        if (readBytes > QV_TIFF_MAX_RASTER_BYTES) return fail(state, -4);
    } else if (tiled) {
        TIFFGetField(a, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(a, TIFFTAG_TILELENGTH, &tileLength);
        tileRowBytes = uint64_t(TIFFTileRowSize64(a));
        readBytes = uint64_t(TIFFTileSize64(a));
        // Tiles are copied into the rows at whole byte offsets.
        if (tileWidth == 0 || tileLength == 0 || tileRowBytes == 0 || readBytes < tileRowBytes ||
            (uint64_t(tileWidth) * t.bitsPerSample) % 8 != 0)
            return fail(state, -2);
        if (readBytes > QV_TIFF_MAX_PIXEL_BYTES) return fail(state, -4);
    } else {
        readBytes = sourceLine;
    }
    // Room behind the read buffer for a row or tile row of spread 2-bit levels.
    const uint64_t spreadBytes = twoBit ? (tiled ? tileWidth : t.width) : 0;

    auto *pixels = static_cast<uint8_t *>(std::calloc(size_t(pixelBytes), 1));
    auto *record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    void *readBuffer = (pixels && record) ? _TIFFmalloc(tmsize_t(readBytes + spreadBytes)) : nullptr;
    if (!pixels || !record || !readBuffer) return fail(state, -4, pixels, record, readBuffer);
    // A strip or tile libtiff cannot decode leaves zeros, never old heap bytes.
    std::memset(readBuffer, 0, size_t(readBytes + spreadBytes));

    if (road == Road::Rgba) {
        auto *raster = static_cast<uint32_t *>(readBuffer);
        // A page libtiff cannot render at all is not scanned as an empty page.
        if (!TIFFReadRGBAImage(b, t.width, t.length, raster, 0)) return fail(state, -2, pixels, record, readBuffer);
        // The raster's first row is the image's bottom row.
        for (uint32_t i = 0; i < t.length; ++i) {
            const uint32_t *src = raster + uint64_t(i) * t.width;
            const uint64_t stored = bottomUp ? i : t.length - 1 - i;
            uint8_t *dst = pixels + stored * rowBytes;
            for (uint32_t x = 0; x < t.width; ++x) {
                dst[3 * uint64_t(x)] = uint8_t(TIFFGetB(src[x]));
                dst[3 * uint64_t(x) + 1] = uint8_t(TIFFGetG(src[x]));
                dst[3 * uint64_t(x) + 2] = uint8_t(TIFFGetR(src[x]));
            }
        }
    } else {
        // Rows that cannot be decoded are stored white, so they neither repeat
        // the row before them nor look like bars.
        const uint8_t blank = t.photometric == 0 ? 0x00 : 0xFF;
        const RowSink sink{pixels, rowBytes, lineBytes, uint32_t(height), bottomUp != 0, doubled, complement};
        auto *buffer = static_cast<uint8_t *>(readBuffer);
        auto spread = [&](const uint8_t *src, uint64_t pixels) -> const uint8_t * {
            if (!twoBit) return src;
            uint8_t *out = buffer + readBytes;
            for (uint64_t x = 0; x < pixels; ++x) out[x] = uint8_t(((src[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
            return out;
        };
        if (!tiled) {
            // Damaged pages are scanned with what could be read.
            for (uint32_t r = 0; r < t.length; ++r) {
                if (TIFFReadScanline(a, buffer, r, 0) < 0) std::memset(buffer, blank, size_t(sourceLine));
                sink.store(r, spread(buffer, t.width), 0, lineBytes);
            }
        } else {
            for (uint32_t ty = 0; ty < t.length; ty += tileLength) {
                for (uint32_t tx = 0; tx < t.width; tx += tileWidth) {
                    if (TIFFReadTile(a, buffer, tx, ty, 0, 0) < 0) std::memset(buffer, blank, size_t(readBytes));
                    const uint64_t offset = twoBit ? tx : uint64_t(tx) * t.bitsPerSample / 8;
                    for (uint32_t k = 0; k < tileLength && ty + k < t.length; ++k)
                        sink.store(ty + k, spread(buffer + uint64_t(k) * tileRowBytes, tileWidth), offset,
                                   twoBit ? tileWidth : tileRowBytes);
                    if (tx > UINT32_MAX - tileWidth) break;
                }
                if (ty > UINT32_MAX - tileLength) break;
            }
        }
    }
    _TIFFfree(readBuffer);
    // A property of this page: the results read on it carry it (a file may mix
    // fax and normal pages).
    state->bFaxRowsDoubled = doubled ? 1 : 0;

    record->bmType = 0;
    record->bmWidth = int32_t(t.width > INT32_MAX ? INT32_MAX : t.width);
    record->bmHeight = int32_t(height);
    record->bmWidthBytes = int32_t(rowBytes);
    record->bmPlanes = 1;
    record->bmBitsPixel = depth;
    record->bmBits = pixels;
    return record;
}

QVBitmap *_QVLoadTifPage(BarcodeState *state, TIFF *tiff, float *resolution, uint16_t *photometric) {
    return _QVLoadTifImage(state, tiff, tiff, 1, 0, resolution, photometric);
}

uint16_t _qv_tif_page_count(BarcodeState *state, const char *name) {
    TIFF *tif = _qv_tiff_open(state, name, "r");
    if (!tif) return 0;
    uint32_t count = 1;
    while (count < 0xFFFF && TIFFReadDirectory(tif)) ++count;
    TIFFClose(tif);
    return uint16_t(count);
}

// ---------------------------------------------------------------- memory handle

tmsize_t _qv_memtiff_read(thandle_t handle, void *buffer, tmsize_t n) {
    auto *m = static_cast<QvMemTiff *>(handle);
    if (n <= 0 || m->position >= m->size) return 0;
    const uint64_t left = uint64_t(m->size) - m->position;
    if (uint64_t(n) > left) n = tmsize_t(left);
    std::memcpy(buffer, m->data + m->position, size_t(n));
    m->position += uint32_t(n);
    if (m->position > m->size) m->position = m->size;
    return n;
}

tmsize_t _qv_memtiff_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t _qv_memtiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto *m = static_cast<QvMemTiff *>(handle);
    // Only the low 32 bits count (the block is at most 4 GiB); relative moves
    // may go backwards.
    const uint32_t low = uint32_t(offset);
    int64_t p = m->position;
    switch (whence) {
    case SEEK_SET: p = low; break;
    case SEEK_CUR: p += int32_t(low); break;
    case SEEK_END: p = int64_t(m->size) + int32_t(low); break;
    default: break;
    }
    if (p < 0) p = 0;
    if (p > int64_t(m->size)) p = m->size;
    m->position = uint32_t(p);
    return m->position;
}

int _qv_memtiff_close(thandle_t handle) {
    std::free(handle);
    return 0;
}

toff_t _qv_memtiff_size(thandle_t handle) { return static_cast<QvMemTiff *>(handle)->size; }

int _qv_memtiff_map(thandle_t, void **, toff_t *) { return 0; }

void _qv_memtiff_unmap(thandle_t, void *, toff_t) {}

TIFF *_qv_tiff_open_memory(BarcodeState *state, const void *data, size_t size) {
    if (!data || size > UINT32_MAX) return nullptr;
    auto *m = static_cast<QvMemTiff *>(std::malloc(sizeof(QvMemTiff)));
    if (!m) return nullptr;
    m->data = static_cast<const uint8_t *>(data);
    m->position = 0;
    m->size = uint32_t(size);
    TIFF *tif = TIFFClientOpenExt("Memory", "r", m, _qv_memtiff_read, _qv_memtiff_write, _qv_memtiff_seek,
                                  _qv_memtiff_close, _qv_memtiff_size, _qv_memtiff_map, _qv_memtiff_unmap,
                                  _qv_tiff_open_options(state));
    // A failed client open does not call the close procedure.
    if (!tif) std::free(m);
    return tif;
}
