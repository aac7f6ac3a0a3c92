// The TIFF page loader on pages written by libtiff: every layout and compression,
// row order, polarity, inversion, resolution and fax rows, the memory handle,
// damaged files, the page count and libtiff's message handlers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/state.h"
#include "files/tiff_loader.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;
using kbtest::TiffCompression;
using kbtest::TiffPageOptions;
using kbtest::TiffPixels;

// Black blocks at odd places on a white page whose width is not a multiple of 8
// or 4, so that row padding, bit order and row order all show.
Page BlockPage(int width = 203, int height = 61) {
    // The default width of 203 leaves 3 pixels in the last byte of a 1-bit row: 26 bytes are used
    // and 28 stored, so a reader that takes either figure for the other shears the page.
    Page p = kbtest::MakePage(width, height, 255);
    kbtest::FillRect(p, 3, 2, 40, 20, 0);
    kbtest::FillRect(p, 57, 9, 61, 58, 0);
    kbtest::FillRect(p, 90, 30, 170, 45, 0);
    // This block runs to the right edge, so the partly used last byte of a 1-bit row carries dark
    // pixels and not just white.
    kbtest::FillRect(p, width - 17, 0, width, 12, 0);
    // With one block in the bottom left corner and another in the top right, a page that is
    // flipped either way no longer matches.
    kbtest::FillRect(p, 0, height - 5, 29, height, 0);
    return p;
}

// What one call of Load brings back. The defaults for resolution and photometric are values no
// test expects, so a field the loader leaves unset shows up. The bitmap belongs to the fixture,
// which frees it after the test.
struct Loaded {
    QVBitmap *bitmap = nullptr;
    float resolution = -1;
    uint16_t photometric = 0xFFFF;
    int32_t error = 0;
    uint8_t faxDoubled = 0;
};

// Gives each test its own session and keeps every bitmap that Load produces until the test ends,
// so that a test can hold two loads side by side and compare their bytes.
class TiffLoader : public ::testing::Test {
protected:
    BarcodeState *s = nullptr;
    std::vector<QVBitmap *> toFree;

    void SetUp() override { s = _qv_create_session(); }
    void TearDown() override {
        // The pixel block and the record are separate heap allocations. The pixels go first
        // because their pointer is lost once the record is freed.
        for (QVBitmap *b : toFree) {
            std::free(b->bmBits);
            std::free(b);
        }
        _qv_free_session(s);
        // The libtiff handlers and the message sink are not part of the session, so they are reset
        // here. Otherwise a test that installs them would leave them active for the next one.
        _qv_set_tiff_handlers(0);
        _pl_set_message_sink(nullptr);
    }

    // Loads one directory of a TIFF held in memory through the memory handle.
    Loaded Load(const Bytes &tiff, int page = 0, int bottomUp = 1, int invert = 0) {
        Loaded out;
        // A test loads many pages through the same session. Without these two resets, an error or
        // a fax flag from the previous page would be reported for this one.
        s->nError = 0;
        s->bFaxRowsDoubled = 0;
        TIFF *t = _qv_tiff_open_memory(s, tiff.data(), tiff.size());
        if (!t) {
            // The value 1 is set here and not by the loader, whose codes in these tests are
            // negative. It tells "libtiff gave no handle" apart from "the page was refused".
            out.error = 1;
            return out;
        }
        // A fresh handle stands on directory 0, so page 2 needs two steps. EXPECT is used because
        // the ASSERT macros can only return from void functions.
        for (int k = 0; k < page; ++k) EXPECT_TRUE(TIFFReadDirectory(t));
        out.bitmap = _QVLoadTifImage(s, t, t, bottomUp, invert, &out.resolution, &out.photometric);
        // The handle is closed before a test looks at the result, so the bitmap has to hold its
        // own pixels and not point into libtiff's buffers.
        TIFFClose(t);
        out.error = s->nError;
        out.faxDoubled = s->bFaxRowsDoubled;
        if (out.bitmap) toFree.push_back(out.bitmap);
        return out;
    }
};

// Whether page pixel (x, y) (y = 0 the top row) of a loaded bitmap is dark, read
// the way the scan reads it: 1-bit by polarity, grey and colour by value.
bool DarkAt(const QVBitmap *b, uint16_t photometric, int x, int y, bool bottomUp = true) {
    // A bottom-up bitmap stores the last page row first: with 61 rows, page row 0 is stored row 60
    // and page row 60 is stored row 0.
    const int row = bottomUp ? b->bmHeight - 1 - y : y;
    const uint8_t *r = static_cast<const uint8_t *>(b->bmBits) + size_t(row) * size_t(b->bmWidthBytes);
    switch (b->bmBitsPixel) {
    case 1: {
        // The leftmost pixel is the highest bit. For x = 10 this reads byte 1 and shifts it right
        // by 5, which picks the third bit from the left.
        const bool set = (r[x >> 3] >> (7 - (x & 7))) & 1;
        // Only 1-bit pages depend on the polarity handed on: with photometric 0 a set bit is dark,
        // otherwise a clear bit is. The deeper formats below are read with 0 as black whatever the
        // photometric value.
        return photometric == 0 ? set : !set;
    }
    // Two pixels share a byte, the even one in the high half. Pixel 5 is the low half of byte 2,
    // and levels 0 to 7 count as dark.
    case 4: return ((x & 1) ? (r[x >> 1] & 15) : (r[x >> 1] >> 4)) < 8;
    case 8: return r[x] < 128;
    // The three bytes are summed, so the result is the same whether they are stored as RGB or BGR.
    // The limit 384 is three times the grey limit of 128.
    case 24: return r[3 * x] + r[3 * x + 1] + r[3 * x + 2] < 3 * 128;
    // An unexpected depth reads as light everywhere, so the dark blocks of the page then count as
    // mismatches.
    default: return false;
    }
}

// Pixels whose darkness differs from the page's.
int Mismatches(const Loaded &l, const Page &page, bool bottomUp = true) {
    // The loops run over the size of the page, not of the bitmap, so the bitmap must be at least
    // that large.
    int bad = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (DarkAt(l.bitmap, l.photometric, x, y, bottomUp) != (page.at(x, y) < 128)) ++bad;
    return bad;
}

// Every padding byte after the row's pixels is 0.
bool PaddingIsZero(const QVBitmap *b, int usedBytes) {
    // The check works in whole bytes. For a 203-pixel 1-bit row usedBytes is 26, so bytes 26 and
    // 27 are tested, but the 5 spare bits at the end of byte 25 are not.
    const auto *p = static_cast<const uint8_t *>(b->bmBits);
    for (int y = 0; y < b->bmHeight; ++y)
        for (int k = usedBytes; k < b->bmWidthBytes; ++k)
            if (p[size_t(y) * b->bmWidthBytes + k]) return false;
    return true;
}

// Each case writes the same block page in another format and loads it back. Comparing darkness
// instead of raw bytes lets one check serve all depths and both polarities.
TEST_F(TiffLoader, EveryLayoutReadsThePageAsWritten) {
    struct Case {
        const char *name;
        TiffPixels pixels;
        TiffCompression compression;
        bool minIsWhite;
        int tile;
        int depth;         // bmBitsPixel expected
        int photometric;   // photometric value handed on
        int maxMismatch;   // pixels allowed to differ (lossy compressions)
        // Defaults to false so that only the two LSB-first rows of the table need to give it.
        bool lsbFirst = false;
    };
    using C = TiffCompression;
    using P = TiffPixels;
    // The table fixes what the loader hands on. Bilevel pages keep their own polarity, 0 or 1.
    // Grey pages of 4 and 8 bits come out as 1 whichever way they were written. The 16-bit, RGB,
    // palette and CMYK pages become 24-bit rows and keep the photometric value of the file, so
    // 16-bit min-is-white still reports 0.
    const Case cases[] = {
        {"1 bit none, min-is-white", P::Bilevel, C::None, true, 0, 1, 0, 0},
        {"1 bit none, min-is-black", P::Bilevel, C::None, false, 0, 1, 1, 0},
        {"1 bit packbits", P::Bilevel, C::PackBits, true, 0, 1, 0, 0},
        {"1 bit lzw, min-is-black", P::Bilevel, C::Lzw, false, 0, 1, 1, 0},
        {"1 bit deflate", P::Bilevel, C::Deflate, true, 0, 1, 0, 0},
        {"1 bit group 3 1D", P::Bilevel, C::Group3_1D, true, 0, 1, 0, 0},
        {"1 bit group 3 2D, min-is-black", P::Bilevel, C::Group3_2D, false, 0, 1, 1, 0},
        {"1 bit group 4", P::Bilevel, C::Group4, true, 0, 1, 0, 0},
        {"1 bit group 4, min-is-black", P::Bilevel, C::Group4, false, 0, 1, 1, 0},
        {"1 bit group 4, LSB first", P::Bilevel, C::Group4, true, 0, 1, 0, 0, true},
        {"1 bit none, LSB first", P::Bilevel, C::None, true, 0, 1, 0, 0, true},
        {"1 bit tiled group 4", P::Bilevel, C::Group4, true, 32, 1, 0, 0},
        {"4 bit none, min-is-white", P::Grey4, C::None, true, 0, 4, 1, 0},
        {"4 bit none, min-is-black", P::Grey4, C::None, false, 0, 4, 1, 0},
        {"4 bit lzw, min-is-white", P::Grey4, C::Lzw, true, 0, 4, 1, 0},
        {"4 bit tiled, min-is-white", P::Grey4, C::Deflate, true, 16, 4, 1, 0},
        {"8 bit none, min-is-white", P::Grey8, C::None, true, 0, 8, 1, 0},
        {"8 bit none, min-is-black", P::Grey8, C::None, false, 0, 8, 1, 0},
        {"8 bit lzw, min-is-white", P::Grey8, C::Lzw, true, 0, 8, 1, 0},
        {"8 bit packbits, min-is-black", P::Grey8, C::PackBits, false, 0, 8, 1, 0},
        {"8 bit deflate, min-is-white", P::Grey8, C::Deflate, true, 0, 8, 1, 0},
        {"8 bit jpeg, min-is-black", P::Grey8, C::Jpeg, false, 0, 8, 1, 60},
        {"8 bit tiled lzw, min-is-white", P::Grey8, C::Lzw, true, 32, 8, 1, 0},
        {"8 bit tiled, min-is-black", P::Grey8, C::None, false, 48, 8, 1, 0},
        {"16 bit min-is-black", P::Grey16, C::None, false, 0, 24, 1, 0},
        {"16 bit min-is-white", P::Grey16, C::Lzw, true, 0, 24, 0, 0},
        {"rgb none", P::Rgb, C::None, true, 0, 24, 2, 0},
        {"rgb lzw", P::Rgb, C::Lzw, true, 0, 24, 2, 0},
        {"rgb tiled deflate", P::Rgb, C::Deflate, true, 32, 24, 2, 0},
        {"rgb jpeg (YCbCr)", P::Rgb, C::Jpeg, true, 0, 24, 6, 60},
        {"palette 8", P::Palette8, C::None, true, 0, 24, 3, 0},
        {"palette 4 packbits", P::Palette4, C::PackBits, true, 0, 24, 3, 0},
        {"cmyk", P::Cmyk, C::Lzw, true, 0, 24, 5, 0},
    };
    const Page page = BlockPage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.minIsWhite = c.minIsWhite;
        o.tileSize = c.tile;
        o.lsbFirst = c.lsbFirst;
        // In the untiled cases the 61 rows make four strips, the last with only 13 rows, so a
        // short final strip is covered as well.
        o.rowsPerStrip = 16;  // several strips
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        const Loaded l = Load(tiff);
        ASSERT_NE(l.bitmap, nullptr) << "nError " << l.error;
        EXPECT_EQ(l.bitmap->bmType, 0);
        EXPECT_EQ(l.bitmap->bmPlanes, 1);
        EXPECT_EQ(l.bitmap->bmWidth, page.width);
        EXPECT_EQ(l.bitmap->bmHeight, page.height);
        EXPECT_EQ(l.bitmap->bmBitsPixel, c.depth);
        EXPECT_EQ(l.photometric, c.photometric);
        EXPECT_EQ(l.resolution, 200.0f);
        EXPECT_EQ(l.bitmap->bmWidthBytes % 4, 0);
        // Bytes needed for the pixels alone, rounded up. At 203 pixels that is 26 for 1 bit, 102
        // for 4 bits, 203 for 8 bits and 609 for 24 bits. None of these is a multiple of 4, so
        // every case needs padding.
        EXPECT_GE(l.bitmap->bmWidthBytes, (page.width * c.depth + 7) / 8);
        // The limit is 0 except for JPEG, where up to 60 of the 12383 pixels may cross the dark
        // threshold, as lossy coding blurs the block edges.
        EXPECT_LE(Mismatches(l, page), c.maxMismatch);
        EXPECT_TRUE(PaddingIsZero(l.bitmap, (page.width * c.depth + 7) / 8));
        EXPECT_EQ(l.faxDoubled, 0);
    }
}

// libtiff 4.5 renders 16-bit grey tiles shifted through its RGBA reader, so the
// 16-bit case above is written in strips; this records the tiled case as it
// stands today without asserting the pixels.
TEST_F(TiffLoader, SixteenBitTiledPageLoadsWithItsSize) {
    // At 64 x 64 the page is exactly two by two tiles of 32, so no tile is only partly filled.
    const Page page = BlockPage(64, 64);
    TiffPageOptions o;
    o.pixels = TiffPixels::Grey16;
    o.minIsWhite = false;
    o.tileSize = 32;
    Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
    const Loaded l = Load(tiff);
    ASSERT_NE(l.bitmap, nullptr);
    EXPECT_EQ(l.bitmap->bmBitsPixel, 24);
    EXPECT_EQ(l.bitmap->bmWidth, 64);
    EXPECT_EQ(l.bitmap->bmHeight, 64);
}

TEST_F(TiffLoader, OldStyleJpegComesOutAsColourRows) {
    const Page page = BlockPage(96, 48);
    struct Case {
        bool rgb;
        // Both kinds come out 24 bits deep, even the grey one, unlike the 8-bit grey page with
        // ordinary JPEG compression above. The photometric value is then the only thing that tells
        // them apart.
        int photometric;
    } const cases[] = {{false, 1}, {true, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rgb ? "YCbCr" : "grey");
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteOldJpegTiff(tiff, page, c.rgb));
        const Loaded l = Load(tiff);
        ASSERT_NE(l.bitmap, nullptr) << "nError " << l.error;
        EXPECT_EQ(l.bitmap->bmBitsPixel, 24);
        EXPECT_EQ(l.photometric, c.photometric);
        // JPEG is lossy, so up to 40 of the 4608 pixels may fall on the other side of the dark
        // threshold.
        EXPECT_LE(Mismatches(l, page), 40);
    }
}

// The order changes only which row is stored first, never the bytes within a row. One format is
// tried for each of the depths 1, 8 and 24.
TEST_F(TiffLoader, TopDownOrderReversesTheRows) {
    const Page page = BlockPage();
    for (TiffPixels px : {TiffPixels::Bilevel, TiffPixels::Grey8, TiffPixels::Rgb}) {
        SCOPED_TRACE(int(px));
        TiffPageOptions o;
        o.pixels = px;
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        const Loaded up = Load(tiff, 0, 1);
        const Loaded down = Load(tiff, 0, 0);
        ASSERT_NE(up.bitmap, nullptr);
        ASSERT_NE(down.bitmap, nullptr);
        // The top-down load is checked against the page itself first. Comparing only the two loads
        // with each other would let a fault common to both go unnoticed.
        EXPECT_EQ(Mismatches(down, page, false), 0);
        const size_t row = size_t(up.bitmap->bmWidthBytes);
        const auto *a = static_cast<const uint8_t *>(up.bitmap->bmBits);
        const auto *b = static_cast<const uint8_t *>(down.bitmap->bmBits);
        // Stored row y of one load must equal row height - 1 - y of the other, over the full
        // stored length and so with the padding included.
        for (int y = 0; y < page.height; ++y)
            ASSERT_EQ(std::memcmp(a + y * row, b + (page.height - 1 - y) * row, row), 0) << "row " << y;
    }
}

// Loads each page with and without the invert flag and compares the two byte by byte. Only the
// 1-bit min-is-white page may change.
TEST_F(TiffLoader, InversionAppliesOnlyToPhotometricZeroBilevelPages) {
    const Page page = BlockPage();
    struct Case {
        const char *name;
        TiffPixels pixels;
        bool minIsWhite;
        bool complemented;
        int photometric;
    } const cases[] = {
        {"1 bit min-is-white", TiffPixels::Bilevel, true, true, 0},
        {"1 bit min-is-black", TiffPixels::Bilevel, false, false, 1},
        {"8 bit min-is-white (already min-is-black)", TiffPixels::Grey8, true, false, 1},
        {"rgb", TiffPixels::Rgb, true, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.minIsWhite = c.minIsWhite;
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        const Loaded plain = Load(tiff, 0, 1, 0);
        const Loaded inverted = Load(tiff, 0, 1, 1);
        ASSERT_NE(plain.bitmap, nullptr);
        ASSERT_NE(inverted.bitmap, nullptr);
        // Inversion changes the pixels but not the reported polarity: the complemented page still
        // says 0.
        EXPECT_EQ(inverted.photometric, c.photometric);
        const int used = (page.width * plain.bitmap->bmBitsPixel + 7) / 8;
        const auto *a = static_cast<const uint8_t *>(plain.bitmap->bmBits);
        const auto *b = static_cast<const uint8_t *>(inverted.bitmap->bmBits);
        // No byte can equal both a value and its complement, so a counter that reaches the total
        // proves that every used byte behaved the same way.
        int complemented = 0, same = 0;
        for (int y = 0; y < page.height; ++y)
            for (int k = 0; k < used; ++k) {
                const size_t i = size_t(y) * plain.bitmap->bmWidthBytes + k;
                // The cast is needed because ~ works on a promoted int: for 0x0F it gives -16,
                // which never equals the stored byte 0xF0.
                if (b[i] == uint8_t(~a[i])) ++complemented;
                if (b[i] == a[i]) ++same;
            }
        // For the 1-bit pages this is 26 * 61 = 1586 bytes. The last used byte of each row must be
        // complemented whole, spare bits included.
        const int total = used * page.height;
        EXPECT_EQ(c.complemented ? complemented : same, total);
        // Inversion has to stop at the used bytes. Complementing the whole stored row would turn
        // the zero padding into 0xFF.
        EXPECT_TRUE(PaddingIsZero(inverted.bitmap, used));
    }
}

// Writes a one-strip bilevel page with exactly the resolution tags given (a
// negative value leaves the tag out).
Bytes ResolutionTiff(int width, int height, float x, float y, int unit, const Page *page = nullptr) {
    // This must be a writable array, since mkstemp puts the chosen name into it. The file is then
    // opened again by name through libtiff, so the descriptor is closed at once.
    char name[] = "/tmp/kb_tiffres_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    TIFF *t = TIFFOpen(name, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    // A tag left out is not the same as a tag of 0: the loader then has to fall back on its own
    // values, which is what some cases test. A unit of 0 likewise writes no unit tag.
    if (x >= 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, x);
    if (y >= 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, y);
    if (unit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(unit));
    std::vector<uint8_t> row(size_t((width + 7) / 8));
    for (int r = 0; r < height; ++r) {
        // The loop below only sets bits, so without clearing, the dark pixels of earlier rows
        // would pile up in later ones.
        std::fill(row.begin(), row.end(), 0);
        // Without a page, the pattern is cells 8 pixels wide, every third one dark and shifted by
        // one cell per row. Row 0 is dark at 0..7 and 24..31, row 1 at 16..23. Neighbouring rows
        // therefore always differ, and a doubled row can be told from the next one.
        for (int c = 0; c < width; ++c)
            if (page ? page->at(c, r) < 128 : ((r + c / 8) % 3 == 0)) row[c >> 3] |= uint8_t(0x80 >> (c & 7));
        TIFFWriteScanline(t, row.data(), uint32_t(r), 0);
    }
    // Closing writes out the directory, so the file is complete only after this and must not be
    // read back earlier.
    TIFFClose(t);
    Bytes out;
    kbtest::ReadFile(name, out);
    unlink(name);
    return out;
}

// Covers the resolution handed on and the choice to store rows twice. The cases place the doubling
// at ratios of x to y near 2: 204 / 98 is about 2.08 and doubles, while 211 / 100 is 2.11 and does
// not.
TEST_F(TiffLoader, ResolutionAndFaxRows) {
    struct Case {
        const char *name;
        float x, y;
        int unit;
        // Expected in dots per inch. A file in centimetres is converted: 80 * 2.54 = 203.2.
        float resolution;
        bool doubled;
    } const cases[] = {
        {"200 x 200", 200, 200, 2, 200, false},
        {"fax 204 x 98", 204, 98, 2, 204, true},
        {"fax 204 x 196", 204, 196, 2, 204, false},
        {"fax 200 x 100", 200, 100, 2, 200, true},
        {"ratio 2.11 is not a fax", 211, 100, 2, 211, false},
        {"400 without YResolution", 400, -1, 2, 400, true},
        {"XResolution 1", 1, 1, 2, 200, false},
        {"no resolution tags", -1, -1, 0, 200, false},
        {"no unit: taken as inch", 300, 300, 1, 300, false},
        {"centimetres", 80, 80, 3, 203.2f, false},
        {"centimetres, fax", 80, 40, 3, 203.2f, true},
    };
    // A width of 77 gives 10 used bytes in a 12-byte row, and 23 rows become 46 when doubled.
    const int width = 77, height = 23;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tiff = ResolutionTiff(width, height, c.x, c.y, c.unit);
        const Loaded single = Load(tiff, 0, 0);  // top row first, to compare rows in order
        ASSERT_NE(single.bitmap, nullptr);
        // A tolerance is used because 203.2 has no exact float value.
        EXPECT_NEAR(single.resolution, c.resolution, 0.01);
        EXPECT_EQ(single.faxDoubled, c.doubled ? 1 : 0);
        EXPECT_EQ(single.bitmap->bmHeight, c.doubled ? 2 * height : height);
        if (!c.doubled) continue;
        // Each source row is stored twice, in order.
        const auto *p = static_cast<const uint8_t *>(single.bitmap->bmBits);
        const size_t row = size_t(single.bitmap->bmWidthBytes);
        for (int r = 0; r < height; ++r) {
            // Stored rows 2r and 2r + 1 must be identical, padding included. The pixel loop below
            // then compares row 2r with the formula used in ResolutionTiff, which proves that the
            // pair came from source row r.
            EXPECT_EQ(std::memcmp(p + 2 * r * row, p + (2 * r + 1) * row, row), 0) << "row " << r;
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(DarkAt(single.bitmap, 0, x, 2 * r, false), (r + x / 8) % 3 == 0) << r << "," << x;
        }
    }
}

// The same 204 x 98 that doubles a bilevel page must leave an RGB page at its own height. The flag
// has to stay 0 with it, because callers halve rectangles only on pages marked as doubled.
TEST_F(TiffLoader, FaxRowsAreNotDoubledOnTheColourRoad) {
    const Page page = BlockPage();
    TiffPageOptions o;
    o.pixels = TiffPixels::Rgb;
    o.xdpi = 204;
    o.ydpi = 98;
    Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
    const Loaded l = Load(tiff);
    ASSERT_NE(l.bitmap, nullptr);
    EXPECT_EQ(l.bitmap->bmHeight, page.height);
    EXPECT_EQ(l.faxDoubled, 0);
}

TEST_F(TiffLoader, RowSizes) {
    struct Case {
        TiffPixels pixels;
        int width;
        // Exact row length, rounded up to 4 bytes: 1001 RGB pixels take 3003 and become 3004, 1001
        // bits take 126 and become 128, and 5 palette pixels take 15 and become 16. Thirty-two
        // bits fill 4 bytes and get no padding. Two-bit grey is stored as one byte per pixel.
        int widthBytes;
        int depth;
    } const cases[] = {
        {TiffPixels::Rgb, 1001, 3004, 24},     {TiffPixels::Bilevel, 1001, 128, 1},
        {TiffPixels::Grey4, 1001, 504, 4},     {TiffPixels::Grey8, 1001, 1004, 8},
        {TiffPixels::Grey2, 1001, 1004, 8},     {TiffPixels::Bilevel, 32, 4, 1},
        {TiffPixels::Palette8, 5, 16, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const Page page = kbtest::MakePage(c.width, 3, 255);
        TiffPageOptions o;
        o.pixels = c.pixels;
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        const Loaded l = Load(tiff);
        ASSERT_NE(l.bitmap, nullptr);
        EXPECT_EQ(l.bitmap->bmWidthBytes, c.widthBytes);
        EXPECT_EQ(l.bitmap->bmBitsPixel, c.depth);
        if (c.pixels == TiffPixels::Grey2) {
            EXPECT_EQ(l.photometric, 1);  // spread to grey, delivered with 0 as black
        }
    }
}

// Each case damages a valid file in one way. Bad pixel data in the bilevel and grey cases still
// gives a bitmap, while a page that is too large or cannot be rendered gives none and sets nError.
TEST_F(TiffLoader, DamagedPagesAreRefusedOrReadWithinTheirBytes) {
    const Page page = BlockPage();
    struct Case {
        const char *name;
        TiffPixels pixels;
        TiffCompression compression;
        bool planarSeparate;
        uint16_t tag;  // 0: no patch
        uint32_t value;
        uint32_t cut;  // > 0: keep only this many bytes
        int result;    // 0: a bitmap of the page's size; else nError with no bitmap; 1: no handle
        int tile = 0;
    };
    using C = TiffCompression;
    using P = TiffPixels;
    // In this table -4 goes with pages whose claimed size is too large, and -2 with pages that
    // cannot be rendered. RGB pages with unreadable first data give -2, while bilevel and grey
    // pages with the same damage still load.
    const Case cases[] = {
        {"separate planes", P::Rgb, C::None, true, 0, 0, 0, -2},
        {"grey 65535 x 65535", P::Grey8, C::None, false, 256, 0xFFFF, 0, -4},
        {"rgb 65535 x 65535", P::Rgb, C::None, false, 256, 0xFFFF, 0, -4},
        {"1 bit 65535 wide", P::Bilevel, C::Group4, false, 256, 0xFFFF, 0, 0},
        {"strip past the end", P::Bilevel, C::None, false, 273, 0x7FFFFFF0u, 0, 0},
        {"strip byte count past the end", P::Grey8, C::Lzw, false, 279, 0xFFF0u, 0, 0},
        {"rgb first strip past the end: nothing rendered", P::Rgb, C::None, false, 273, 0x00FFFFF0u, 0, -2},
        {"group 4 strip past the end", P::Bilevel, C::Group4, false, 273, 0x00FFFFF0u, 0, 0},
        // libtiff writes the directory after the pixels, so a cut loses it.
        {"truncated inside the strips", P::Grey8, C::None, false, 0, 0, 4000, 1},
        {"truncated group 4 data", P::Bilevel, C::Group4, false, 0, 0, 100, 1},
        {"truncated before the directory", P::Grey8, C::None, false, 0, 0, 8, 1},
        {"mask photometric: libtiff cannot render it", P::Grey8, C::None, false, 262, 4, 0, -2},
        {"unknown photometric", P::Grey8, C::None, false, 262, 9, 0, -2},
        {"three bits per sample", P::Grey8, C::None, false, 258, 3, 0, 0},
        {"tile past the end", P::Grey8, C::None, false, 324, 0x00FFFFF0u, 0, 0, 32},
        {"tile byte count past the end", P::Bilevel, C::Lzw, false, 325, 0xFFF0u, 0, 0, 32},
        {"rgb tile past the end", P::Rgb, C::None, false, 324, 0x00FFFFF0u, 0, -2, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.planarSeparate = c.planarSeparate;
        o.rowsPerStrip = 8;
        o.tileSize = c.tile;
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        if (c.tag) {
            ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, c.tag, c.value));
            // A patched width needs a matching height. Grey and RGB pages get 65535 both ways,
            // over 4 billion pixels. The bilevel page gets 64 rows of 8192 bytes, about half a
            // megabyte, and so must still load.
            if (c.tag == 256) {
                ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, 257, page.height < 100 && c.pixels == P::Bilevel ? 64 : c.value));
            }
        }
        if (c.cut) tiff.resize(c.cut);
        // The bytes sit in a block of exactly their size, so any read past the
        // end shows under the sanitizer.
        const Loaded l = Load(tiff);
        if (c.result == 1) {
            EXPECT_EQ(l.bitmap, nullptr);
            EXPECT_EQ(l.error, 1);
        } else if (c.result < 0) {
            EXPECT_EQ(l.bitmap, nullptr);
            EXPECT_EQ(l.error, c.result);
        } else {
            ASSERT_NE(l.bitmap, nullptr) << "nError " << l.error;
            // A page with a patched width no longer has the size of the source page, so only the
            // presence of a bitmap is checked for it.
            if (c.tag != 256) {
                EXPECT_EQ(l.bitmap->bmWidth, page.width);
                EXPECT_EQ(l.bitmap->bmHeight, page.height);
            }
        }
    }
}

// A little-endian TIFF of one 1-bit strip whose size tags are LONG values, so
// that any width and height can be claimed.
Bytes RawBilevelTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t stripBytes) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // TIFF wants directory entries in ascending tag order, so a new entry has to go in at its
    // place. Type 4 is a 32-bit value and type 3 a 16-bit one.
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 1},   {259, 3, 1},
                             {262, 3, 0},     {273, 4, 0},      {277, 3, 1},   {278, 4, rowsPerStrip},
                             {279, 4, stripBytes}};
    const uint32_t n = sizeof entries / sizeof entries[0];
    // Header, entry count, 12 bytes for each entry and the link to the next directory. Nine
    // entries give 8 + 2 + 108 + 4 = 122, the offset of the first pixel byte.
    const uint32_t dataOffset = 8 + 2 + n * 12 + 4;
    Bytes out;
    // The low byte goes first, to match the "II" mark at the start of the file.
    auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out.push_back('I'), out.push_back('I');
    u16(42);
    u32(8);
    u16(n);
    for (const Entry &e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(1);
        // The strip offset depends on the number of entries, so it is filled in here and not in
        // the table.
        const uint32_t v = e.tag == 273 ? dataOffset : e.value;
        // A 16-bit value fills the first half of the four-byte field, and two zero bytes keep the
        // entry at 12 bytes.
        if (e.type == 3) u16(v), u16(0);
        else u32(v);
    }
    // A next-directory offset of 0 ends the chain, so the file has one page.
    u32(0);
    // There are always 64 bytes of pixels, whatever stripBytes claims, so a larger claim makes a
    // file cut inside its strip.
    out.resize(out.size() + 64, 0x55);
    return out;
}

TEST_F(TiffLoader, AbsurdSizesAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char *name;
        // The sizes are picked around the limits of 32-bit arithmetic. With 4-byte rows,
        // 0x40000001 rows need 4294967300 bytes, which would wrap to just 4. A width of 0x10000000
        // needs 33554432 bytes a row, and 64 such rows make 2^31, one more than a signed int
        // holds.
        uint32_t width, height, rowsPerStrip, stripBytes;
        int error;  // 1: libtiff does not open the file
    } const cases[] = {
        {"32-bit limit both ways (libtiff refuses it)", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 64, 1},
        {"width overflowing a signed int", 0x80000000u, 8, 8, 64, -4},
        {"height beyond the record (libtiff refuses it)", 16, 0x80000001u, 0x80000001u, 64, 1},
        {"a billion rows", 16, 0x40000001u, 0x40000001u, 64, -4},
        {"a gigabyte of one-bit rows", 0x10000000u, 64, 64, 64, -4},
        {"zero width", 0, 16, 16, 64, 1},
        {"file cut inside its strip: read with what is there", 64, 64, 64, 512, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tiff = RawBilevelTiff(c.width, c.height, c.rowsPerStrip, c.stripBytes);
        const Loaded l = Load(tiff);
        // A bitmap must be there exactly when no error is reported, so neither can appear without
        // the other.
        EXPECT_EQ(l.bitmap == nullptr, c.error != 0);
        EXPECT_EQ(l.error, c.error);
    }
    // The same file with a sane size reads.
    const Loaded fine = Load(RawBilevelTiff(64, 8, 8, 64));
    // Eight rows of 8 bytes use exactly the 64 bytes present. This shows that the refusals above
    // come from the sizes and not from the hand-built header.
    ASSERT_NE(fine.bitmap, nullptr);
    EXPECT_EQ(fine.bitmap->bmWidthBytes, 8);
}

TEST_F(TiffLoader, AStripPastTheEndOfAMemoryBlockLeavesItsRowsBlank) {
    const Page page = BlockPage();
    TiffPageOptions o;
    o.pixels = TiffPixels::Grey8;
    o.minIsWhite = false;
    o.rowsPerStrip = 8;
    Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
    ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, 273, uint32_t(tiff.size() - 10), 1));  // second strip: rows 8..15
    // Both polarities must give 255 for the lost rows, since grey pages are handed on with 0 as
    // black either way.
    for (bool minIsWhite : {false, true}) {
    SCOPED_TRACE(minIsWhite);
    o.minIsWhite = minIsWhite;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
    // Each pass writes the page again in its own polarity, so the patch has to be repeated. The
    // strip needs 203 * 8 = 1624 bytes, but only 10 remain after the new offset.
    ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, 273, uint32_t(tiff.size() - 10), 1));
    // Loaded top row first, so stored row y is page row y and the checks below can index the
    // pixels directly.
    const Loaded l = Load(tiff, 0, 0);
    ASSERT_NE(l.bitmap, nullptr);
    const auto *p = static_cast<const uint8_t *>(l.bitmap->bmBits);
    int otherRowsBad = 0;
    for (int y = 0; y < page.height; ++y) {
        // The lost strip is checked on its own below. All other rows must still match the page, so
        // the damage may not spread to the strips after it.
        if (y >= 8 && y < 16) continue;
        for (int x = 0; x < page.width; ++x)
            if (DarkAt(l.bitmap, l.photometric, x, y, false) != (page.at(x, y) < 128)) ++otherRowsBad;
    }
    EXPECT_EQ(otherRowsBad, 0);
    // The strip that could not be read comes out white: not bytes from outside
    // the block, and not the row before it again.
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < page.width; ++x) ASSERT_EQ(p[size_t(y) * l.bitmap->bmWidthBytes + x], 255) << y;
    }
}

TEST_F(TiffLoader, MemoryHandleProcedures) {
    uint8_t data[100];
    // Each byte holds its own offset, so a value that is read back tells where it came from.
    for (int k = 0; k < 100; ++k) data[k] = uint8_t(k);
    // The pixels of no page are needed here: the block is 100 plain bytes, and the position starts
    // at 0.
    QvMemTiff m{data, 0, 100};
    struct Seek {
        uint32_t from;
        // The offset is unsigned, so a step back is passed as a wrapped value: uint64_t(-20) from
        // position 50 must land on 30. Results are held within 0..100, so 90 + 50 stops at 100 and
        // 5 - 50 at 0. An unknown whence leaves the position alone.
        uint64_t offset;
        int whence;
        uint32_t to;
    } const seeks[] = {
        {0, 40, SEEK_SET, 40},   {40, 10, SEEK_CUR, 50},  {50, uint64_t(-20), SEEK_CUR, 30},
        {30, 0, SEEK_END, 100},  {30, uint64_t(-1), SEEK_END, 99},
        {10, 500, SEEK_SET, 100}, {10, 0x100000005ull, SEEK_SET, 5},  // only the low 32 bits count
        {90, 50, SEEK_CUR, 100}, {5, uint64_t(-50), SEEK_CUR, 0},  {20, 7, 9, 20},
    };
    for (const Seek &c : seeks) {
        m.position = c.from;
        EXPECT_EQ(_qv_memtiff_seek(&m, c.offset, c.whence), c.to) << c.from << " " << c.offset << " " << c.whence;
        EXPECT_EQ(m.position, c.to);
    }
    uint8_t out[64];
    struct Read {
        uint32_t from;
        tmsize_t n;
        // A read near the end is cut short, not refused: 10 bytes asked for at 95 give 5, and at
        // 100 they give 0.
        tmsize_t got;
    } const reads[] = {{0, 10, 10}, {95, 10, 5}, {100, 10, 0}, {50, 0, 0}, {99, 64, 1}};
    for (const Read &c : reads) {
        m.position = c.from;
        // The data only goes up to 99, so 0xEE cannot come from it. The byte just after the ones
        // delivered must still hold it, which shows that the read wrote no further.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(_qv_memtiff_read(&m, out, c.n), c.got) << c.from;
        EXPECT_EQ(m.position, c.from + uint32_t(c.got));
        for (tmsize_t k = 0; k < c.got; ++k) EXPECT_EQ(out[k], uint8_t(c.from + k));
        if (c.got < tmsize_t(sizeof out)) {
            EXPECT_EQ(out[c.got], 0xEE);
        }
    }
    // The handle is for reading only, so a write reports failure.
    EXPECT_EQ(_qv_memtiff_write(&m, out, 4), -1);
    EXPECT_EQ(_qv_memtiff_size(&m), 100u);
    void *base = &m;
    toff_t size = 7;
    // A result of 0 tells libtiff that the block is not mapped, and it then goes through the read
    // and seek procedures tested above.
    EXPECT_EQ(_qv_memtiff_map(&m, &base, &size), 0);

    EXPECT_EQ(_qv_tiff_open_memory(s, data, sizeof data), nullptr);  // not a TIFF
    EXPECT_EQ(_qv_tiff_open_memory(s, nullptr, 0), nullptr);
}

TEST_F(TiffLoader, PageCount) {
    const Page page = BlockPage(40, 20);
    char dir[] = "/tmp/kb_tiffcount_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    // All three entries point at the same page object, which has to stay alive until the file is
    // written.
    std::vector<kbtest::TiffPageEntry> three(3);
    for (auto &e : three) e.page = &page;
    ASSERT_TRUE(kbtest::WriteTiff(base + "/three.tif", three));
    ASSERT_TRUE(kbtest::WriteTiff(base + "/one.tif", page));
    ASSERT_TRUE(kbtest::WriteFile(base + "/text.tif", Bytes{'h', 'e', 'l', 'l', 'o'}));
    struct Case {
        std::string name;
        int count;
    } const cases[] = {{"/three.tif", 3}, {"/one.tif", 1}, {"/missing.tif", 0}, {"/text.tif", 0}};
    // A file that is missing or is not a TIFF counts as 0 pages, so callers get no separate error
    // from the count.
    for (const Case &c : cases) EXPECT_EQ(_qv_tif_page_count(s, (base + c.name).c_str()), c.count) << c.name;
    // The directory can only be removed once it is empty. The missing file is not in this list
    // because it was never created.
    for (const char *n : {"/three.tif", "/one.tif", "/text.tif"}) unlink((base + n).c_str());
    rmdir(dir);
}

// The sink is a plain function with no context argument, so the messages have to go into a global.
// Each check clears it first, or it would see messages from before.
std::vector<std::string> g_messages;
void Collect(const char *title, const char *text) { g_messages.push_back(std::string(title) + "|" + text); }

// The handler takes a va_list, as libtiff passes it, so this wrapper turns ordinary arguments into
// one.
void CallBox(const char *format, ...) {
    va_list args;
    va_start(args, format);
    _qv_tiff_message_box("module", format, args);
    va_end(args);
}

TEST_F(TiffLoader, MessagesReachTheUserOnlyWhenAsked) {
    _pl_set_message_sink(Collect);
    Bytes notTiff(64, 'x');
    notTiff[0] = 'I', notTiff[1] = 'I', notTiff[2] = 42, notTiff[3] = 0;  // header, directory far away
    // Bytes 4 to 7 give the directory offset 0xFFF0, or 65520, in a block of 64 bytes. The header
    // is accepted but the directory cannot be read, so libtiff has an error to report.
    notTiff[4] = 0xF0, notTiff[5] = 0xFF, notTiff[6] = 0, notTiff[7] = 0;

    for (int show : {0, 1}) {
        SCOPED_TRACE(show);
        g_messages.clear();
        s->ShowTifMessages = u16(show);
        // Installed again on each pass, after the session setting has changed, so that the
        // handlers match the new value.
        _qv_set_tiff_handlers(s);
        TIFF *t = _qv_tiff_open_memory(s, notTiff.data(), notTiff.size());
        EXPECT_EQ(t, nullptr);
        if (show) {
            ASSERT_FALSE(g_messages.empty());
            // Searching backwards from position 0 can only match at the start, so this tests for
            // the prefix. The module name that libtiff supplies must not appear in the text.
            EXPECT_EQ(g_messages[0].rfind("TIF Error/Warning Message|", 0), 0u) << g_messages[0];
            EXPECT_EQ(g_messages[0].find("module"), std::string::npos);
        } else {
            EXPECT_TRUE(g_messages.empty());
        }
    }

    // The previous error handler comes back; long messages are cut, not overrun.
    EXPECT_EQ(_qv_set_tiff_handlers(0), &_qv_tiff_message_box);
    // The null returned here shows that the call with 0 had left libtiff without an error handler.
    EXPECT_EQ(_qv_set_tiff_handlers(1), nullptr);
    g_messages.clear();
    const std::string longText(3000, 'L');
    CallBox("%s and %d", longText.c_str(), 42);
    ASSERT_EQ(g_messages.size(), 1u);
    // Of the 3000 letters 1023 are kept, and the " and 42" after them is lost as well. The title
    // is not counted in that limit.
    EXPECT_EQ(g_messages[0].size(), std::string("TIF Error/Warning Message|").size() + 1023);
    g_messages.clear();
    CallBox("strip %d of %s", 7, "%s%n");  // a message argument is never read as a format
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "TIF Error/Warning Message|strip 7 of %s%n");
}

}  // namespace
