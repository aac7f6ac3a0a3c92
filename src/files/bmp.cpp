// BMP files and bytes, packed DIBs, bitmap copies and bitmap dump files.
#include "files/bmp.h"

#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "platform/files.h"

// A QVBitmap goes wherever a BITMAP record does.
static_assert(sizeof(QVBitmap) == sizeof(BITMAP), "QVBitmap must keep the BITMAP layout");
// Records are moved between the two types with memcpy, so equal size alone is not enough: a field
// at another offset would be read as something else.
static_assert(offsetof(QVBitmap, bmWidthBytes) == offsetof(BITMAP, bmWidthBytes), "QVBitmap must keep the BITMAP layout");
static_assert(offsetof(QVBitmap, bmBitsPixel) == offsetof(BITMAP, bmBitsPixel), "QVBitmap must keep the BITMAP layout");
static_assert(offsetof(QVBitmap, bmBits) == offsetof(BITMAP, bmBits), "QVBitmap must keep the BITMAP layout");

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
// The longest info header (the fifth version, 124 bytes) and a full 256-entry table.
constexpr size_t kHeaderBlockBytes = 124 + 1024;
// Four 32-bit fields, two 16-bit fields and four pointer bytes make 16 + 4 + 4 = 24. The figure is
// fixed by the file format and does not follow sizeof(QVBitmap), which grows with the pointer
// size.
constexpr size_t kDumpRecordBytes = 24;

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters. The
// casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign bit
// of an int. Bytes 36 04 00 00 give 0x436, or 1078.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Works in 64 bits so that adding 3 to a large 32-bit row size cannot wrap: 5 becomes 8, and 8
// stays 8.
uint64_t round4(uint64_t v) { return (v + 3) & ~uint64_t(3); }
// The height is widened before it is negated because INT32_MIN has no positive 32-bit counterpart;
// here it gives 2147483648.
uint64_t absHeight(int32_t h) { return static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h); }

// The info header as it lies in a block, read field by field.
BITMAPINFOHEADER parseInfoHeader(const uint8_t *p) {
    // The caller must have 40 readable bytes at p. Nothing is validated here, so biSize is merely
    // what the data claims.
    BITMAPINFOHEADER h;
    h.biSize = le32(p);
    h.biWidth = static_cast<LONG>(le32(p + 4));
    h.biHeight = static_cast<LONG>(le32(p + 8));
    h.biPlanes = le16(p + 12);
    h.biBitCount = le16(p + 14);
    h.biCompression = le32(p + 16);
    h.biSizeImage = le32(p + 20);
    h.biXPelsPerMeter = static_cast<LONG>(le32(p + 24));
    h.biYPelsPerMeter = static_cast<LONG>(le32(p + 28));
    h.biClrUsed = le32(p + 32);
    h.biClrImportant = le32(p + 36);
    return h;
}

// The system error arrives as a value, so callers read it before fclose or GlobalFree has a chance
// to change it. A null instance is allowed and stores nothing.
void setError(BarcodeInstance *instance, int32_t code, uint32_t winError) {
    if (!instance) return;
    instance->nLastError = code;
    instance->nLastWinError = winError;
}

// A short read that left errno alone still has to read back as a failure.
void setShortReadError(FILE *fp) {
    if (fp && ferror(fp))
        _pl_set_last_error_from_errno();
    else
        SetLastError(EIO);
}

// Leaves the position at the start of the file, which the callers rely on when they read the
// header next without a seek of their own. A stream that cannot seek gives -1.
int64_t fileSize(FILE *fp) {
    if (fseeko(fp, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(fp);
    if (end < 0 || fseeko(fp, 0, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(end);
}

// Where the BMP reader takes its bytes from: an open file or a block in memory.
struct BmpSource {
    // A non-null fp selects the file; block and cursor count only when it is null.
    FILE *fp = nullptr;
    const uint8_t *block = nullptr;
    size_t cursor = 0;
    uint64_t size = 0;  // bytes in the file or block

    size_t read(void *dst, size_t n) {
        if (fp) return fread(dst, 1, n, fp);
        return _qv_mem_read(static_cast<size_t>(size), block, &cursor, dst, n);
    }
    // An offset equal to size is accepted, and the next read then returns 0 bytes.
    bool seek(uint64_t offset) {
        if (offset > size) return false;
        if (fp) return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
        cursor = static_cast<size_t>(offset);
        return true;
    }
};

// Pixel bytes as palette greys, in place: by depth, so an 8-bit file with a short
// palette is still converted and deeper files are never touched.
void paletteToGrey(uint8_t *pixels, uint64_t bytes, int bitCount, const RGBQUAD *colors, uint32_t nColors) {
    if (bitCount == 8) {
        uint8_t grey[256] = {0};  // indexes past the palette read as black
        // The table is built before the pixels are touched because they are overwritten in place.
        // Blue alone stands for the grey, so red and green have no effect at this depth.
        for (uint32_t i = 0; i < nColors && i < 256; ++i) grey[i] = colors[i].rgbBlue;
        for (uint64_t i = 0; i < bytes; ++i) pixels[i] = grey[pixels[i]];
    } else if (bitCount == 4) {
        uint8_t grey[16] = {0};
        for (uint32_t i = 0; i < nColors && i < 16; ++i) {
            // The three channels sum to 0..765, which is scaled to 0..15; 382 is half of 765 and
            // rounds to nearest. An entry of 128, 128, 128 sums to 384, and (5760 + 382) / 765
            // gives 8.
            unsigned sum = colors[i].rgbBlue + colors[i].rgbGreen + colors[i].rgbRed;
            grey[i] = static_cast<uint8_t>((sum * 15 + 382) / 765);  // black 0, white 15
        }
        // Each byte holds two pixels, so both halves are looked up and packed again. With entry 0
        // black and entry 1 white, 0x10 becomes 0xF0.
        for (uint64_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(grey[pixels[i] >> 4] << 4 | grey[pixels[i] & 15]);
    }
}

// The steps shared by the file and the memory reader. `strict` is the memory
// reader's rule: every byte the headers promise must be there.
HBITMAP loadBmp(BmpSource &src, bool strict) {
    uint8_t fileHeader[kFileHeaderBytes];
    if (src.read(fileHeader, kFileHeaderBytes) != kFileHeaderBytes || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return nullptr;
    // The pixel offset sits at byte 10 of the file header. The file size stated at byte 2 is not
    // consulted; src.size is the measured length.
    uint64_t offBits = le32(fileHeader + 10);

    // Both callers turn away sources shorter than 14 bytes, so this subtraction cannot wrap.
    uint64_t left = src.size - kFileHeaderBytes;
    size_t want = left < kHeaderBlockBytes ? static_cast<size_t>(left) : kHeaderBlockBytes;
    HGLOBAL temp = GlobalAlloc(GPTR, kHeaderBlockBytes);
    if (!temp) return nullptr;
    auto *headerBlock = static_cast<uint8_t *>(GlobalLock(temp));
    size_t got = src.read(headerBlock, want);
    // Stays null until a section exists. The single-pass loop lets every failure break out to the
    // unlock and free below, so the header block is released on each path.
    HBITMAP section = nullptr;
    do {
        if (got < kInfoHeaderBytes) break;
        BITMAPINFOHEADER h = parseInfoHeader(headerBlock);
        // Only info headers (40 bytes and the longer later versions); the colour
        // table follows the header, whatever its length.
        if (h.biSize < kInfoHeaderBytes || h.biSize > 124) break;
        std::memcpy(headerBlock, &h, sizeof h);  // native layout for the section call
        // With 8 bits and biClrUsed 0 the table is 256 * 4 = 1024 bytes; with biClrUsed 16 it is
        // 64. A count above what the depth can index is cut to that limit, which keeps header plus
        // table within the 1148-byte block. Deeper files have no table to wait for.
        uint64_t tableBytes = 0;
        if (h.biBitCount <= 8 && h.biBitCount > 0) {
            uint64_t most = uint64_t(1) << h.biBitCount;
            uint64_t n = h.biClrUsed ? h.biClrUsed : most;
            tableBytes = (n < most ? n : most) * 4;
        }
        if (got < h.biSize + tableBytes) break;  // the palette must be there whole
        if (offBits > src.size) break;           // pixel data said to start past the end

        void *bits = nullptr;
        section = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO *>(headerBlock), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
        if (!section) break;
        BITMAP bm;
        GetObject(section, sizeof bm, &bm);
        // The storage the section really has, and therefore the ceiling for what may be read into
        // bits.
        uint64_t sectionBytes = static_cast<uint64_t>(bm.bmWidthBytes) * static_cast<uint64_t>(bm.bmHeight);

        uint64_t after = offBits <= src.size ? src.size - offBits : 0;
        // A stated biSizeImage is kept even if fewer bytes follow, so the strict check below
        // notices the shortfall. A zero one is worked out from the header and cut to what follows
        // the pixel offset: a 24-bit image of 10 by 2 has 32-byte rows and needs 64 bytes.
        uint64_t size = h.biSizeImage;
        if (size == 0) {
            size = _qv_dib_image_size(&h);
            if (size > after) size = after;
        }
        // Without this cap an overlong biSizeImage would make the read run past the section's
        // memory.
        if (size > sectionBytes) size = sectionBytes;
        // The header read may have gone well into the pixel data, since it takes up to 1148 bytes
        // at once, so the source has to be moved back or forward to the stated offset.
        if (!src.seek(offBits)) {
            DeleteObject(section);
            section = nullptr;
            break;
        }
        // The file reader accepts a short count here and returns the section with the rows that
        // did arrive; the memory reader gives the section up.
        size_t read = size ? src.read(bits, static_cast<size_t>(size)) : 0;
        if (strict && read != size) {
            DeleteObject(section);
            section = nullptr;
            break;
        }
        // The colours come from the finished section, and the conversion runs over all its bytes,
        // row padding included. The section's own colour table is left as it is.
        uint32_t nColors = 0;
        const RGBQUAD *colors = _pl_bitmap_colors(section, &nColors);
        paletteToGrey(static_cast<uint8_t *>(bits), sectionBytes, h.biBitCount, colors, nColors);
    } while (false);
    GlobalUnlock(temp);
    GlobalFree(temp);
    return section;
}

void *allocPixels(uint64_t bytes, int globalHeap) {
    // At least one byte is asked for, so that a copy with no rows still gets a non-null pointer
    // and is not mistaken for a failed allocation.
    size_t n = bytes ? static_cast<size_t>(bytes) : 1;
    // GPTR memory is fixed, so the locked pointer is also the handle; that is why
    // _qv_free_copied_pixels can pass bmBits straight to GlobalFree.
    if (globalHeap) return GlobalLock(GlobalAlloc(GPTR, n));
    void *p = std::calloc(1, n);
    if (!p) SetLastError(ENOMEM);
    return p;
}

bool writeAll(FILE *fp, const void *data, uint64_t bytes) {
    // Zero bytes count as written without a look at data. A partial fwrite is a failure.
    return bytes == 0 || fwrite(data, 1, static_cast<size_t>(bytes), fp) == bytes;
}

}  // namespace

// ---------------------------------------------------------------- reading BMP data

size_t _qv_mem_read(size_t blockSize, const uint8_t *block, size_t *cursor, void *destination, size_t count) {
    // The cursor is tested against the block size first, so the subtraction below cannot wrap. In
    // a 10-byte block with the cursor at 8, a request for 5 copies 2 and leaves the cursor at 10.
    if (!block || !cursor || *cursor >= blockSize) return 0;
    size_t n = blockSize - *cursor;
    if (n > count) n = count;
    std::memcpy(destination, block + *cursor, n);
    *cursor += n;
    return n;
}

HBITMAP _qv_load_bmp_file(BarcodeInstance *, const char *name) {
    // File names are bytes here, so the path encoding setting opens the same way.
    FILE *fp = _pl_fopen(name, "rb");
    if (!fp) return nullptr;
    HBITMAP result = nullptr;
    int64_t size = fileSize(fp);
    // loadBmp subtracts the 14-byte file header from the size, so a shorter file has to be refused
    // before the call.
    if (size >= static_cast<int64_t>(kFileHeaderBytes)) {
        BmpSource src;
        src.fp = fp;
        src.size = static_cast<uint64_t>(size);
        result = loadBmp(src, false);
    }
    // loadBmp leaves the stream open on all its paths; closing it belongs here, whether or not a
    // section was made.
    fclose(fp);
    return result;
}

HBITMAP _qv_load_bmp_memory(const uint8_t *bytes, size_t count) {
    if (!bytes || count < kFileHeaderBytes) return nullptr;
    BmpSource src;
    src.block = bytes;
    src.size = count;
    return loadBmp(src, true);
}

uint64_t _qv_dib_image_size(const BITMAPINFOHEADER *h) {
    if (!h) return 0;
    // Widened before the sign change, for the same reason as in absHeight. A partly used last byte
    // counts whole: 9 pixels at 1 bit take 2 bytes, padded to 4.
    uint64_t w = static_cast<uint64_t>(h->biWidth < 0 ? -static_cast<int64_t>(h->biWidth) : h->biWidth);
    uint64_t row;
    switch (h->biBitCount) {
    case 1: row = (w + 7) / 8; break;
    case 4: row = (w + 1) / 2; break;
    case 8: row = w; break;
    case 16: row = 2 * w; break;
    case 24: row = 3 * w; break;
    case 32: row = 4 * w; break;
    default: return 0;
    }
    row = round4(row);
    uint64_t rows = absHeight(h->biHeight);
    // Dividing tests for overflow before the product is formed. The saturated value then fails any
    // size limit it is compared with, where a wrapped one could look small.
    if (rows && row > UINT64_MAX / rows) return UINT64_MAX;
    return row * rows;
}

// The caller must have 12 readable bytes for a core header and at least 36 when the first field
// says 40 or more, since biClrUsed is read from byte 32.
uint64_t _qv_dib_color_table_size(const void *header) {
    if (!header) return 0;
    const auto *p = static_cast<const uint8_t *>(header);
    uint32_t size = le32(p);
    if (size >= kInfoHeaderBytes) {
        uint16_t bits = le16(p + 14);
        uint32_t compression = le32(p + 16);
        uint32_t used = le32(p + 32);
        // A nonzero count decides by itself, ahead of the mask case and not capped by the depth:
        // 300 entries give 1200 bytes even at 8 bits. Both callers hold the result against the
        // size of the block.
        if (used) return uint64_t(used) * 4;
        // The masks of a 40-byte bit-field header sit where a table would; later
        // header versions carry them inside the header.
        if (compression == BI_BITFIELDS && size == kInfoHeaderBytes) return 12;
        switch (bits) {
        case 1: return 8;
        case 4: return 64;
        case 8: return 1024;
        default: return 0;
        }
    }
    switch (le16(p + 10)) {  // core header: three-byte entries
    case 1: return 6;
    case 4: return 48;
    case 8: return 768;
    default: return 0;
    }
}

uint16_t _qv_dpi_from_pels_per_meter(int32_t pelsPerMeter) {
    // Truncated, not rounded: 11811 pixels per metre is 299 dots per inch.
    double dpi = std::trunc(static_cast<double>(pelsPerMeter) * 0.0254);
    // The range is settled while the value is still a double, because converting one that does not
    // fit uint16_t is undefined. 3780 pixels per metre gives 96.012 and so 96.
    if (dpi < 1.0) return 200;
    if (dpi > 65535.0) return 65535;
    return static_cast<uint16_t>(dpi);
}

int _qv_read_bmp_resolution(const char *name, BarcodeInstance *instance) {
    FILE *fp = _pl_fopen(name, "rb");
    if (!fp) {
        setError(instance, QV_ERR_BMP_OPEN, GetLastError());
        return 0;
    }
    uint8_t fileHeader[kFileHeaderBytes];
    if (fread(fileHeader, 1, sizeof fileHeader, fp) != sizeof fileHeader) {
        setShortReadError(fp);
        setError(instance, QV_ERR_BMP_FILE_HEADER, GetLastError());
        fclose(fp);
        return 0;
    }
    // The header and the first palette entry are read together, so a file under 14 + 44 = 58 bytes
    // fails with 1011 whatever its depth.
    uint8_t info[kInfoHeaderBytes + 4];
    if (fread(info, 1, sizeof info, fp) != sizeof info) {
        setShortReadError(fp);
        setError(instance, QV_ERR_BMP_INFO_HEADER, GetLastError());
        fclose(fp);
        return 0;
    }
    BITMAPINFOHEADER h = parseInfoHeader(info);
    const uint8_t *first = info + kInfoHeaderBytes;
    uint8_t later[4];
    if (h.biBitCount == 1 && h.biSize > kInfoHeaderBytes && h.biSize <= 124) {
        // A longer header pushes the palette back: its first entry follows the header.
        if (fseeko(fp, static_cast<off_t>(kFileHeaderBytes + h.biSize), SEEK_SET) != 0 ||
            fread(later, 1, sizeof later, fp) != sizeof later) {
            setShortReadError(fp);
            setError(instance, QV_ERR_BMP_INFO_HEADER, GetLastError());
            fclose(fp);
            return 0;
        }
        first = later;
    }
    // A null instance still gets the headers checked and 1 returned, with nothing stored. The
    // photometric value is only ever set to 0 here; when the first entry is not FF FF FF FF the
    // earlier value stays, so a caller that wants a default must set it beforehand.
    if (instance) {
        instance->cachedBitmapResolution = _qv_dpi_from_pels_per_meter(h.biXPelsPerMeter);
        if (h.biBitCount == 1 && first[0] == 0xFF && first[1] == 0xFF && first[2] == 0xFF && first[3] == 0xFF)
            instance->cachedPhotometric = 0;
    }
    fclose(fp);
    return 1;
}

QVBitmap *_qv_bmp24_to_grey_bitmap(const uint8_t *bytes, size_t count) {
    if (!bytes || count < kFileHeaderBytes + kInfoHeaderBytes) return nullptr;
    // Positions count from the start of the file, 14 bytes before the info header: depth at 14 +
    // 14 = 28, width at 18, height at 22.
    if (le16(bytes + 28) != 24) return nullptr;
    int32_t width = static_cast<int32_t>(le32(bytes + 18));
    int32_t height = static_cast<int32_t>(le32(bytes + 22));
    if (width <= 0 || height == 0) return nullptr;
    uint64_t rows = absHeight(height);
    uint64_t srcRow = round4(3 * static_cast<uint64_t>(width));
    uint64_t dstRow = round4(static_cast<uint64_t>(width));
    uint64_t offset = le32(bytes + 10);
    // The product is tested first so that count minus it cannot wrap. The product itself fits too:
    // a row of about 6.4e9 bytes times 2^31 rows is about 1.4e19, below 2^64.
    if (srcRow * rows > count || offset > count - srcRow * rows) return nullptr;
    if (dstRow * rows > PL_MAX_BITMAP_BYTES) return nullptr;

    auto *record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    // calloc leaves the padding at the end of each grey row zero, since the loop below writes just
    // width bytes per row.
    auto *pixels = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(dstRow * rows)));
    // Either allocation may have succeeded alone, so both are freed; free accepts null.
    if (!record || !pixels) {
        std::free(record);
        std::free(pixels);
        return nullptr;
    }
    // Rows keep their order; a top-down file (negative height) is turned over so
    // that the record is bottom-up like every other.
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t *s = bytes + offset + r * srcRow;
        // In a top-down file of 3 rows, row 0 goes to row 2 of the record, row 1 stays and row 2
        // goes to row 0.
        uint8_t *d = pixels + (height > 0 ? r : rows - 1 - r) * dstRow;
        for (int32_t x = 0; x < width; ++x, s += 3) d[x] = static_cast<uint8_t>((s[0] + s[1] + s[2]) / 3);
    }
    record->bmType = 0;
    record->bmWidth = width;
    record->bmHeight = static_cast<int32_t>(rows);
    record->bmWidthBytes = static_cast<int32_t>(dstRow);
    record->bmPlanes = 1;
    record->bmBitsPixel = 8;
    record->bmBits = pixels;
    return record;
}

// ---------------------------------------------------------------- packed DIBs

int _qv_packed_dib_layout(const void *dib, size_t blockBytes, QvPackedDib *out) {
    if (!dib || !out || blockBytes < kInfoHeaderBytes) return -1;
    const auto *p = static_cast<const uint8_t *>(dib);
    BITMAPINFOHEADER h = parseInfoHeader(p);
    // A negative height passes, as it marks top-down rows; a negative width does not. On any
    // refusal *out is left untouched.
    if (h.biSize < kInfoHeaderBytes || h.biSize > blockBytes || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biPlanes != 1 || !_pl_valid_depth(h.biBitCount) ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS))
        return -1;
    uint64_t table = _qv_dib_color_table_size(p);
    uint64_t image = _qv_dib_image_size(&h);
    uint64_t start = uint64_t(h.biSize) + table;
    // The order matters: start must be known to lie within the block before it is subtracted. For
    // 10 by 10 pixels at 8 bits with biClrUsed 0, start is 40 + 1024 = 1064 and the image 12 * 10
    // = 120, so the block needs 1184 bytes. A saturated image size fails the limit.
    if (start > blockBytes || image > PL_MAX_BITMAP_BYTES || image > blockBytes - start) return -1;
    // The header and pixel pointers point into the caller's block and hold just as long as that
    // block stays in place.
    out->header = static_cast<const BITMAPINFOHEADER *>(dib);
    out->tableBytes = table;
    out->pixels = p + start;
    out->imageBytes = image;
    return 0;
}

int _qv_packed_dib_bitmap(const void *dib, size_t blockBytes, QVBitmap *record, uint16_t *resolution,
                          uint16_t *photometric) {
    QvPackedDib layout;
    if (!record || _qv_packed_dib_layout(dib, blockBytes, &layout) != 0) return -1;
    BITMAPINFOHEADER h = parseInfoHeader(static_cast<const uint8_t *>(dib));
    record->bmType = 0;
    record->bmWidth = h.biWidth;
    record->bmHeight = h.biHeight;
    // This is the unpadded row size: 24 bits by 10 pixels gives 30, while the rows lie 32 bytes
    // apart. _qv_copy_bitmap rounds it up again, so code stepping through these rows itself must
    // do the same.
    record->bmWidthBytes = static_cast<int32_t>((uint64_t(h.biBitCount) * uint64_t(h.biWidth) + 7) / 8);
    record->bmPlanes = h.biPlanes;
    record->bmBitsPixel = h.biBitCount;
    // The record borrows the DIB's pixels. They must not be passed to _qv_free_copied_pixels.
    record->bmBits = const_cast<uint8_t *>(layout.pixels);
    if (resolution) *resolution = _qv_dpi_from_pels_per_meter(h.biXPelsPerMeter);
    if (photometric) {
        // A table of 4 bytes or more is already known to lie in the block from the layout check,
        // so reading its first entry stays inside.
        const uint8_t *t = static_cast<const uint8_t *>(dib) + h.biSize;
        *photometric = (h.biBitCount == 1 && layout.tableBytes >= 4 && le32(t) == 0xFFFFFFFFu) ? 0 : 1;
    }
    return 0;
}

// ---------------------------------------------------------------- copies

int _qv_copy_bitmap(BarcodeInstance *instance, const QVBitmap *source, HBITMAP bitmap, int order, int globalHeap,
                    QVBitmap *out) {
    if (!out) return -1;
    // Zeroed so that a call with neither handle nor record meets the checks below with no rows and
    // fails with 1013. A handle takes precedence when both are given.
    BITMAP bm{};
    bool empty = false;
    if (bitmap) {
        if (GetObject(bitmap, sizeof bm, &bm) == 0) {
            // The copy goes on with an empty description: an empty record comes out.
            setError(instance, QV_ERR_COPY_DESCRIBE, GetLastError());
            bm = BITMAP{};
            empty = true;
        }
    } else if (source) {
        std::memcpy(&bm, source, sizeof bm);
    }
    uint64_t rows = empty ? 0 : absHeight(bm.bmHeight);
    if (!empty) {
        // A record the engine would read past or make nothing of: no rows, a row
        // too short for its width and depth, no pixels, or a size beyond what a
        // bitmap may have.
        uint64_t need = (uint64_t(bm.bmWidth > 0 ? bm.bmWidth : 0) * bm.bmBitsPixel + 7) / 8;
        // The sign of bmWidthBytes is tested before it is cast for the comparison with need. A
        // handle may lack bmBits because its pixels are fetched separately below.
        if (rows == 0 || bm.bmWidth <= 0 || bm.bmWidthBytes <= 0 || !_pl_valid_depth(bm.bmBitsPixel) ||
            uint64_t(bm.bmWidthBytes) < need || (!bitmap && !bm.bmBits) ||
            round4(uint64_t(bm.bmWidthBytes)) * rows > PL_MAX_BITMAP_BYTES) {
            setError(instance, QV_ERR_COPY_OUTPUT, EINVAL);
            return -1;
        }
    }
    uint64_t rowBytes = empty ? 0 : round4(static_cast<uint64_t>(bm.bmWidthBytes));

    const uint8_t *from = static_cast<const uint8_t *>(bm.bmBits);
    HGLOBAL fetched = nullptr;
    if (bitmap) {
        fetched = GlobalAlloc(GPTR, static_cast<size_t>(rows * rowBytes));
        if (!fetched) {
            setError(instance, QV_ERR_COPY_FETCH, GetLastError());
            return -1;
        }
        from = static_cast<const uint8_t *>(GlobalLock(fetched));
        uint64_t asked = rows * rowBytes;
        uint64_t got = asked ? static_cast<uint64_t>(GetBitmapBits(bitmap, static_cast<LONG>(asked),
                                                                   const_cast<uint8_t *>(from)))
                             : 0;
        // A bitmap whose rows are not padded to 4 bytes delivers fewer bytes: its
        // own row size is then what came back per row.
        if (got < asked) rowBytes = got / rows;
        // Too little for the width (the fetch failed): no record the scan could overrun.
        if (rowBytes < (uint64_t(bm.bmWidth) * bm.bmBitsPixel + 7) / 8) {
            setError(instance, QV_ERR_COPY_FETCH, GetLastError());
            GlobalFree(fetched);
            return -1;
        }
    }

    uint64_t dstRow = round4(rowBytes);
    void *dst = allocPixels(dstRow * rows, globalHeap);
    if (!dst) {
        setError(instance, QV_ERR_COPY_OUTPUT, GetLastError());
        if (fetched) GlobalFree(fetched);
        return -1;
    }
    // When reversed, output row 0 of a 3-row image comes from source row 2. A top-down record with
    // order 0 is copied straight through.
    bool reverse = (bm.bmHeight >= 0 && order == 0) || (bm.bmHeight < 0 && order != 0);
    auto *d = static_cast<uint8_t *>(dst);
    for (uint64_t r = 0; r < rows; ++r) {
        uint64_t s = reverse ? rows - 1 - r : r;
        // Just the source row is copied. Where it is shorter than dstRow, the padding keeps the
        // zeros of the fresh allocation.
        std::memcpy(d + r * dstRow, from + s * rowBytes, static_cast<size_t>(rowBytes));
    }
    if (fetched) GlobalFree(fetched);

    out->bmType = bm.bmType;
    out->bmWidth = bm.bmWidth;
    // The height comes out non-negative even for a top-down source, since the sign has already
    // been used to choose the row order.
    out->bmHeight = static_cast<int32_t>(rows);
    out->bmWidthBytes = static_cast<int32_t>(dstRow);
    out->bmPlanes = bm.bmPlanes;
    out->bmBitsPixel = bm.bmBitsPixel;
    out->bmBits = dst;
    return 0;
}

// globalHeap must be the value given to _qv_copy_bitmap, as it picks the heap the pixels go back
// to. Clearing bmBits turns a second call into a no-op.
void _qv_free_copied_pixels(QVBitmap *bitmap, int globalHeap) {
    if (!bitmap || !bitmap->bmBits) return;
    if (globalHeap)
        GlobalFree(bitmap->bmBits);
    else
        std::free(bitmap->bmBits);
    bitmap->bmBits = nullptr;
}

void _qv_swap_red_blue(QVBitmap *bitmap) {
    if (!bitmap || bitmap->bmBitsPixel != 24 || !bitmap->bmBits || bitmap->bmWidth <= 0 || bitmap->bmHeight <= 0 ||
        static_cast<uint64_t>(bitmap->bmWidthBytes) < 3 * static_cast<uint64_t>(bitmap->bmWidth))
        return;
    auto *rowStart = static_cast<uint8_t *>(bitmap->bmBits);
    // Stepping by bmWidthBytes skips the row padding, which stays unchanged. The swap undoes
    // itself when run twice.
    for (int32_t r = 0; r < bitmap->bmHeight; ++r, rowStart += bitmap->bmWidthBytes) {
        uint8_t *p = rowStart;
        for (int32_t x = 0; x < bitmap->bmWidth; ++x, p += 3) {
            uint8_t t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
}

// ---------------------------------------------------------------- BMP writer

int _qv_save_dib_to_bmp(HGLOBAL dib, const char *name) {
    if (!dib) return 0;
    auto *p = static_cast<uint8_t *>(GlobalLock(dib));
    if (!p) return 0;
    size_t blockBytes = GlobalSize(dib);
    int result = 0;
    do {
        // The file header below is computed with a 40-byte info header, so a longer one is refused
        // rather than written with a wrong pixel offset.
        if (blockBytes < kInfoHeaderBytes || le32(p) != kInfoHeaderBytes) break;
        BITMAPINFOHEADER h = parseInfoHeader(p);
        uint64_t table = _qv_dib_color_table_size(p);
        uint64_t image;
        bool rle = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
        // Run-length data has no size that follows from width and height, so the header's own
        // figure is used.
        if (rle) {
            image = h.biSizeImage;
        } else {
            uint64_t w = static_cast<uint64_t>(h.biWidth < 0 ? -static_cast<int64_t>(h.biWidth) : h.biWidth);
            // Bits are rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 +
            // 31) / 32 = 4 words, 16 bytes.
            uint64_t row = ((uint64_t(h.biBitCount) * w + 31) / 32) * 4;
            uint64_t rows = absHeight(h.biHeight);
            if (rows && row > UINT64_MAX / rows) break;
            image = row * rows;
        }
        // This sum can wrap for a huge image, which is why the table and the image are also
        // compared with the block one by one below.
        uint64_t dibBytes = kInfoHeaderBytes + table + image;
        // Everything the header promises must lie in the block, and the file's
        // 32-bit size field must hold it.
        if (table > blockBytes || image > blockBytes || dibBytes > blockBytes ||
            kFileHeaderBytes + dibBytes > UINT32_MAX)
            break;
        // Stored before the file is opened, so the size goes out with the header that is written
        // from p, and the caller's block is changed even if the file cannot be created.
        if (!rle) put32(p + 20, static_cast<uint32_t>(image));  // the caller's DIB learns its size
        FILE *fp = _pl_fopen(name, "wb");
        if (!fp) break;
        // The bytes not named here are zero, which covers the reserved fields at 6 to 9. With a
        // 1024-byte table and 120 bytes of pixels, the offset is 1078 and the file size 1198.
        uint8_t fh[kFileHeaderBytes] = {'B', 'M'};
        put32(fh + 2, static_cast<uint32_t>(kFileHeaderBytes + dibBytes));
        put32(fh + 10, static_cast<uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + table));
        bool ok = writeAll(fp, fh, sizeof fh) && writeAll(fp, p, dibBytes);
        // Buffered data may reach the disk only at fclose, so its failure counts as a failed
        // write.
        if (fclose(fp) != 0) ok = false;
        result = ok ? 1 : 0;
    } while (false);
    GlobalUnlock(dib);
    return result;
}

// ---------------------------------------------------------------- bitmap dumps

int _qv_save_bitmap_dump(BarcodeInstance *instance, HBITMAP bitmap, const char *name) {
    QVBitmap copy{};
    // Order 0 turns the handle's top-first rows bottom-up, and the 1 selects the global heap; the
    // frees below must pass the same 1.
    if (_qv_copy_bitmap(instance, nullptr, bitmap, 0, 1, &copy) != 0) return 0;
    // A handle that could not be described (1014) gives an empty copy: a dump of
    // no rows would stand for a bitmap that was never saved.
    if (copy.bmHeight <= 0 || copy.bmWidth <= 0) {
        // Even an empty copy owns a small allocation, so it has to be freed as well.
        _qv_free_copied_pixels(&copy, 1);
        return 0;
    }
    FILE *fp = _pl_fopen(name, "wb");
    if (!fp) {
        _qv_message_box("Cannot open output file");
        _qv_free_copied_pixels(&copy, 1);
        return 0;
    }
    // The record is laid out by hand instead of writing the struct, so the file does not depend on
    // the host's pointer size or byte order.
    uint8_t record[kDumpRecordBytes] = {0};  // the pointer field stays 4 zero bytes
    put32(record + 0, static_cast<uint32_t>(copy.bmType));
    put32(record + 4, static_cast<uint32_t>(copy.bmWidth));
    put32(record + 8, static_cast<uint32_t>(copy.bmHeight));
    put32(record + 12, static_cast<uint32_t>(copy.bmWidthBytes));
    put16(record + 16, copy.bmPlanes);
    put16(record + 18, copy.bmBitsPixel);
    uint64_t bytes = static_cast<uint64_t>(copy.bmWidthBytes) * static_cast<uint64_t>(copy.bmHeight);
    bool ok = writeAll(fp, record, sizeof record) && writeAll(fp, copy.bmBits, bytes);
    if (fclose(fp) != 0) ok = false;
    _qv_free_copied_pixels(&copy, 1);
    return ok ? 1 : 0;
}

int _qv_read_bitmap_dump(const char *name, QVBitmap *record) {
    if (!record) return -1;
    FILE *fp = _pl_fopen(name, "rb");
    if (!fp) return -1;
    int result = -1;
    uint8_t *pixels = nullptr;
    do {
        int64_t size = fileSize(fp);
        uint8_t raw[kDumpRecordBytes];
        if (size < 0 || fread(raw, 1, sizeof raw, fp) != sizeof raw) {
            setShortReadError(fp);
            break;
        }
        QVBitmap r;
        r.bmType = static_cast<int32_t>(le32(raw));
        r.bmWidth = static_cast<int32_t>(le32(raw + 4));
        r.bmHeight = static_cast<int32_t>(le32(raw + 8));
        r.bmWidthBytes = static_cast<int32_t>(le32(raw + 12));
        r.bmPlanes = le16(raw + 16);
        r.bmBitsPixel = le16(raw + 18);
        // The row size must cover width times depth, or a scan of the loaded record would run past
        // its rows: 10 pixels at 24 bits need at least 30 bytes.
        if (r.bmWidth <= 0 || r.bmHeight <= 0 || r.bmWidthBytes <= 0 || r.bmPlanes != 1 ||
            !_pl_valid_depth(r.bmBitsPixel) ||
            uint64_t(r.bmWidthBytes) < (uint64_t(r.bmWidth) * r.bmBitsPixel + 7) / 8) {
            SetLastError(EINVAL);
            break;
        }
        // The 24-byte record has been read by now, so taking its length off the file size below
        // does not wrap. Extra bytes after the rows are accepted.
        uint64_t bytes = uint64_t(r.bmWidthBytes) * uint64_t(r.bmHeight);
        // The rows must be in the file before a buffer is made for them.
        if (bytes > PL_MAX_BITMAP_BYTES || bytes > static_cast<uint64_t>(size) - kDumpRecordBytes) {
            SetLastError(EINVAL);
            break;
        }
        pixels = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes)));
        if (!pixels) {
            SetLastError(ENOMEM);
            break;
        }
        if (fread(pixels, 1, static_cast<size_t>(bytes), fp) != bytes) {
            setShortReadError(fp);
            break;
        }
        // Ownership passes to the record, and clearing the local pointer makes the free at the end
        // do nothing on success. The caller's *record is written just once all has been read, so a
        // failure leaves it alone.
        r.bmBits = pixels;
        pixels = nullptr;
        *record = r;
        result = 0;
    } while (false);
    std::free(pixels);
    fclose(fp);
    return result;
}

HBITMAP _qv_load_bitmap_dump(const char *name) {
    QVBitmap record;
    if (_qv_read_bitmap_dump(name, &record) != 0) return nullptr;
    BITMAP bm;
    std::memcpy(&bm, &record, sizeof bm);
    // CreateBitmapIndirect takes its own copy of the pixels, so the buffer is freed afterwards
    // whether or not a bitmap was made. It came from malloc and goes back through free.
    HBITMAP bitmap = CreateBitmapIndirect(&bm);
    std::free(record.bmBits);
    return bitmap;
}
