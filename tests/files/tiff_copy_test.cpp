// The TIFF page copier on pages the tests write: every compression and layout
// keeps its pixels and gets the tags it should; orientation, strips, page
// numbers and the tag table; damaged and oversized pages; and every output is
// read back through libtiff without an error, strip by strip and tile by tile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/tiff_copy.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;
using kbtest::TiffCompression;
using kbtest::TiffPageOptions;
using kbtest::TiffPixels;

using kbtest::TempDir;

// libtiff's messages while a test runs (the handlers are process-wide).
std::vector<std::string> g_errors, g_warnings;
// The text is cut at 1023 characters by the fixed buffer, and a null module becomes an empty
// prefix. The stored form is "module: message", so a message raised for a.tif reads "a.tif: Error,
// ..."; the orientation and oversized-page tests compare whole strings in this form, so changing
// the separator breaks them.
void Collect(std::vector<std::string> &into, const char *module, const char *fmt, va_list ap) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    into.push_back(std::string(module ? module : "") + ": " + text);
}
// libtiff's handler signature has no user pointer, so the two handlers can reach their lists only
// as globals. The va_list is passed on once and not read again here.
void OnError(const char *module, const char *fmt, va_list ap) { Collect(g_errors, module, fmt, ap); }
void OnWarning(const char *module, const char *fmt, va_list ap) { Collect(g_warnings, module, fmt, ap); }

// gtest builds a new fixture object for each test, so each test has its own TempDir. Cases inside
// one test reuse the same file names in it, which works because opening a file with "w" truncates
// what the previous case left.
class TiffCopy : public ::testing::Test {
protected:
    TempDir dir;
    // The handlers that were in place before the test. TearDown puts them back so that other tests
    // in the same process don't report into these lists.
    TIFFErrorHandler oldError = nullptr, oldWarning = nullptr;
    void SetUp() override {
        oldError = TIFFSetErrorHandler(OnError);
        oldWarning = TIFFSetWarningHandler(OnWarning);
        Clear();
    }
    // gtest also runs this after a failed ASSERT has left the test body early, so the handlers are
    // restored on that path too.
    void TearDown() override {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
    }
    // Looping tests call this at the start of each case. Without it a message from an earlier
    // case, or from reading its output back, would fail the "no errors" check of the next one.
    static void Clear() {
        g_errors.clear();
        g_warnings.clear();
    }
    // Copies the first page of source into a new file the way the split does:
    // the copy, then the output's directory. Returns the copier's result.
    int Copy(const std::string &source, const std::string &target) {
        TIFF *in = TIFFOpen(source.c_str(), "r");
        // -1 stands for a file that would not open, which keeps it apart from the 1 and 0 the
        // tests expect from the copier itself.
        if (!in) return -1;
        TIFF *out = TIFFOpen(target.c_str(), "w");
        if (!out) {
            TIFFClose(in);
            return -1;
        }
        // The result is taken before the directory is written, and the directory is written
        // whatever the result. Messages raised by TIFFWriteDirectory or by the closes also land in
        // the lists, so a test's check after Copy covers those steps as well as tiffcp.
        const int rc = tiffcp(in, out);
        TIFFWriteDirectory(out);
        TIFFClose(out);
        TIFFClose(in);
        return rc;
    }
};

// What tiffinfo -D checks: every directory opens and every strip or tile decodes.
// Returns the number of libtiff errors (handlers installed by the fixture).
int ReadBackErrors(const std::string &path, int *pages = nullptr) {
    // Only messages added from here on are counted, so the caller need not clear the list first.
    // With 2 old messages and 3 new ones the result is 3.
    const size_t before = g_errors.size();
    TIFF *t = TIFFOpen(path.c_str(), "r");
    // Any non-zero value fails the callers' comparison with 0; 1000 makes an unopenable file easy
    // to tell from a few bad units. The page count is left untouched on this path.
    if (!t) return 1000;
    int n = 0;
    do {
        ++n;
        const bool tiled = TIFFIsTiled(t);
        // This is the size of a full unit, so a shorter last strip fits in the same buffer. It is
        // worked out again for each directory because pages may differ in layout.
        const uint64_t size = uint64_t(tiled ? TIFFTileSize64(t) : TIFFStripSize64(t));
        // At least one byte is kept so that the buffer has a real address even when the unit size
        // comes out as 0.
        std::vector<uint8_t> buf(size_t(size ? size : 1));
        // With separate planes libtiff numbers the units of all planes in one sequence, so this
        // single loop reaches every plane.
        const uint32_t units = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        for (uint32_t u = 0; u < units; ++u) {
            const tmsize_t r = tiled ? TIFFReadEncodedTile(t, u, buf.data(), tmsize_t(size))
                                     : TIFFReadEncodedStrip(t, u, buf.data(), tmsize_t(size));
            // An entry is added for each failed unit even if libtiff reported nothing. If it did
            // report, the unit counts twice, so the total means "zero or not" and is no exact
            // number of bad units.
            if (r < 0) g_errors.push_back("unit " + std::to_string(u) + " unreadable");
        }
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    if (pages) *pages = n;
    return int(g_errors.size() - before);
}

// The members are zero until a tag is found, and TIFFGetField leaves its target alone when the tag
// is absent. A missing tag therefore reads as 0 here. The member types must match what libtiff
// writes through each pointer: 16 bits for most, 32 for sizes and fax options, float for
// resolutions.
struct Tags {
    uint16_t compression = 0, photometric = 0, bps = 0, spp = 0, planar = 0, fill = 0, orientation = 0;
    uint16_t predictor = 0;
    uint32_t width = 0, length = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0, strips = 0;
    uint32_t faxOptions = 0;
    bool tiled = false, hasPageNumber = false, hasOrientation = false;
    uint16_t page = 0, pages = 0;
    float xres = 0, yres = 0;
};

Tags ReadTags(const std::string &path) {
    Tags t;
    TIFF *f = TIFFOpen(path.c_str(), "r");
    // A file that won't open gives all zeros, so a test that expects a real compression or width
    // fails on its comparison and not on a null handle.
    if (!f) return t;
    TIFFGetField(f, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(f, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(f, TIFFTAG_BITSPERSAMPLE, &t.bps);
    TIFFGetField(f, TIFFTAG_SAMPLESPERPIXEL, &t.spp);
    TIFFGetField(f, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(f, TIFFTAG_FILLORDER, &t.fill);
    // The return value is kept because it tells a tag that is set in the file from one that is
    // missing; the value alone could not.
    t.hasOrientation = TIFFGetField(f, TIFFTAG_ORIENTATION, &t.orientation) != 0;
    TIFFGetField(f, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(f, TIFFTAG_IMAGELENGTH, &t.length);
    TIFFGetField(f, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(f, TIFFTAG_YRESOLUTION, &t.yres);
    t.tiled = TIFFIsTiled(f);
    // Strip fields stay 0 for a tiled page and tile fields stay 0 for a stripped one. Tests can
    // then compare all of them for any layout, since the unused half is 0 on both sides.
    if (t.tiled) {
        TIFFGetField(f, TIFFTAG_TILEWIDTH, &t.tileWidth);
        TIFFGetField(f, TIFFTAG_TILELENGTH, &t.tileLength);
    } else {
        TIFFGetField(f, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
        t.strips = TIFFNumberOfStrips(f);
    }
    // The fax options and the predictor are defined by their codecs, so each is asked for only
    // under a compression that has it. For anything else the member stays 0, which is why the JBIG
    // case of the predictor test can expect 0.
    if (t.compression == COMPRESSION_CCITTFAX3) TIFFGetField(f, TIFFTAG_GROUP3OPTIONS, &t.faxOptions);
    if (t.compression == COMPRESSION_CCITTFAX4) TIFFGetField(f, TIFFTAG_GROUP4OPTIONS, &t.faxOptions);
    if (t.compression == COMPRESSION_LZW || t.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetField(f, TIFFTAG_PREDICTOR, &t.predictor);
    t.hasPageNumber = TIFFGetField(f, TIFFTAG_PAGENUMBER, &t.page, &t.pages) != 0;
    TIFFClose(f);
    return t;
}

// Largest and mean difference of two pages' grey values (libtiff's RGBA rendering).
struct Difference {
    // Both members start at the worst value, so files that can't be compared (unreadable, more
    // than one page, different sizes) fail an exact check as well as a tolerance check.
    int max = 255;
    double mean = 255;
};
Difference Compare(const std::string &a, const std::string &b) {
    Difference d;
    const std::vector<Page> pa = kbtest::ReadTiffPages(a), pb = kbtest::ReadTiffPages(b);
    if (pa.size() != 1 || pb.size() != 1 || pa[0].width != pb[0].width || pa[0].height != pb[0].height) return d;
    // Reset only once the pages are known to match in size. Grey differences of 0, 2 and 4 would
    // then give a max of 4 and a mean of 2.
    d.max = 0;
    double sum = 0;
    for (size_t i = 0; i < pa[0].grey.size(); ++i) {
        const int v = std::abs(int(pa[0].grey[i]) - int(pb[0].grey[i]));
        d.max = v > d.max ? v : d.max;
        sum += v;
    }
    // A page without pixels would otherwise divide by zero; it counts as equal.
    d.mean = pa[0].grey.empty() ? 0 : sum / double(pa[0].grey.size());
    return d;
}

// The decoded rows of two single-page files, byte for byte (no orientation applied).
bool SameRows(const std::string &a, const std::string &b) {
    TIFF *ta = TIFFOpen(a.c_str(), "r");
    TIFF *tb = TIFFOpen(b.c_str(), "r");
    // The && chain stops before the size calls if either file failed to open, so no null handle
    // reaches libtiff. A different row size means the rows can't match, and nothing is read.
    bool same = ta && tb && TIFFScanlineSize64(ta) == TIFFScanlineSize64(tb);
    uint32_t length = 0;
    if (same) TIFFGetField(ta, TIFFTAG_IMAGELENGTH, &length);
    // When the files already differ the buffers are empty and the loop below does not run.
    // Otherwise each holds one decoded row.
    std::vector<uint8_t> ra(same ? size_t(TIFFScanlineSize64(ta)) : 0), rb(ra.size());
    // Rows are read from 0 upwards because compressed strips decode in sequence. The loop ends at
    // the first unreadable or different row, and a read that fails in either file counts as a
    // difference.
    for (uint32_t y = 0; same && y < length; ++y)
        same = TIFFReadScanline(ta, ra.data(), y, 0) >= 0 && TIFFReadScanline(tb, rb.data(), y, 0) >= 0 && ra == rb;
    if (ta) TIFFClose(ta);
    if (tb) TIFFClose(tb);
    return same;
}

// The decoded strips of two single-page files, byte for byte.
bool SameStrips(const std::string &a, const std::string &b) {
    TIFF *ta = TIFFOpen(a.c_str(), "r");
    TIFF *tb = TIFFOpen(b.c_str(), "r");
    // The strip count and the full strip size must agree first, since the loop uses one index and
    // one buffer size for both files.
    bool same = ta && tb && TIFFNumberOfStrips(ta) == TIFFNumberOfStrips(tb) && TIFFStripSize64(ta) == TIFFStripSize64(tb);
    std::vector<uint8_t> sa(same ? size_t(TIFFStripSize64(ta)) : 0), sb(sa.size());
    for (uint32_t k = 0; same && k < TIFFNumberOfStrips(ta); ++k) {
        const tmsize_t na = TIFFReadEncodedStrip(ta, k, sa.data(), tmsize_t(sa.size()));
        const tmsize_t nb = TIFFReadEncodedStrip(tb, k, sb.data(), tmsize_t(sb.size()));
        // Only the bytes actually decoded are compared, so a short last strip doesn't bring in
        // leftovers from the one before. An empty or failed strip (0 or negative) counts as a
        // difference even if both files give the same result.
        same = na > 0 && na == nb && std::memcmp(sa.data(), sb.data(), size_t(na)) == 0;
    }
    if (ta) TIFFClose(ta);
    if (tb) TIFFClose(tb);
    return same;
}

// A page with grey ramps and blocks, so that every sample value and edge matters.
Page PatternPage(int width = 88, int height = 61) {
    // The default size fits no strip or tile evenly: 61 rows at 16 per strip leave a last strip of
    // 13 rows, and 88 columns at 32 per tile leave a third tile with 24 visible columns. Short
    // last units are thus covered by default.
    Page p = kbtest::MakePage(width, height, 255);
    // Neighbouring pixels differ by 7 across and 3 down, so a shift by one column or row changes
    // the values. At x = 40, y = 2 the sum is 286, stored as 30.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = uint8_t((x * 7 + y * 3) % 256);
    // Black and white blocks on top of the ramp add long runs and hard edges, which the ramp alone
    // does not have.
    kbtest::FillRect(p, 5, 5, 30, 20, 0);
    kbtest::FillRect(p, 40, 30, 80, 55, 255);
    return p;
}

TEST_F(TiffCopy, EveryCompressionAndLayoutKeepsItsPixelsAndTags) {
    using P = TiffPixels;
    using C = TiffCompression;
    // One row per source layout. A tile of 0 means strips, with rowsPerStrip choosing their
    // height; a meanTolerance of 0 asks for identical pixels. To cover a new layout, add a row:
    // the checks below compare the copy with its source and hold no per-case values.
    struct Case {
        const char *name;
        P pixels;
        C compression;
        int tile;
        int rowsPerStrip;
        bool planarSeparate;
        bool lsbFirst;
        double meanTolerance;  // lossy JPEG: mean grey difference allowed
    } const cases[] = {
        {"1 bit none", P::Bilevel, C::None, 0, 16, false, false, 0},
        {"1 bit packbits", P::Bilevel, C::PackBits, 0, 16, false, false, 0},
        {"1 bit lzw", P::Bilevel, C::Lzw, 0, 16, false, false, 0},
        {"1 bit deflate", P::Bilevel, C::Deflate, 0, 16, false, false, 0},
        {"1 bit group 3 1D", P::Bilevel, C::Group3_1D, 0, 16, false, false, 0},
        {"1 bit group 3 2D", P::Bilevel, C::Group3_2D, 0, 16, false, false, 0},
        {"1 bit group 4", P::Bilevel, C::Group4, 0, 16, false, false, 0},
        {"1 bit group 4 one strip", P::Bilevel, C::Group4, 0, 0, false, false, 0},
        {"1 bit group 4 LSB first", P::Bilevel, C::Group4, 0, 16, false, true, 0},
        {"1 bit group 4 tiled", P::Bilevel, C::Group4, 32, 0, false, false, 0},
        {"2 bit grey", P::Grey2, C::None, 0, 16, false, false, 0},
        {"4 bit grey lzw", P::Grey4, C::Lzw, 0, 16, false, false, 0},
        {"4 bit grey tiled", P::Grey4, C::Deflate, 16, 0, false, false, 0},
        {"8 bit grey none", P::Grey8, C::None, 0, 16, false, false, 0},
        {"8 bit grey lzw", P::Grey8, C::Lzw, 0, 7, false, false, 0},
        {"8 bit grey deflate", P::Grey8, C::Deflate, 0, 16, false, false, 0},
        {"8 bit grey packbits", P::Grey8, C::PackBits, 0, 16, false, false, 0},
        {"8 bit grey jpeg", P::Grey8, C::Jpeg, 0, 16, false, false, 3},
        {"8 bit grey tiled lzw", P::Grey8, C::Lzw, 32, 0, false, false, 0},
        {"8 bit grey tiled 48", P::Grey8, C::None, 48, 0, false, false, 0},
        {"16 bit grey", P::Grey16, C::Lzw, 0, 16, false, false, 0},
        {"rgb none", P::Rgb, C::None, 0, 16, false, false, 0},
        {"rgb lzw", P::Rgb, C::Lzw, 0, 16, false, false, 0},
        {"rgb tiled deflate", P::Rgb, C::Deflate, 32, 0, false, false, 0},
        {"rgb jpeg", P::Rgb, C::Jpeg, 0, 16, false, false, 3},
        {"rgb planes", P::Rgb, C::Lzw, 0, 16, true, false, 0},
        {"cmyk lzw", P::Cmyk, C::Lzw, 0, 16, false, false, 0},
        {"cmyk planes", P::Cmyk, C::None, 0, 16, true, false, 0},
        {"palette 8", P::Palette8, C::None, 0, 16, false, false, 0},
        {"palette 4 packbits", P::Palette4, C::PackBits, 0, 16, false, false, 0},
    };
    const Page page = PatternPage();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << i << " " << c.name);
        // Cleared before the source is written, so the error check after Copy covers writing the
        // source as well as copying it.
        Clear();
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.tileSize = c.tile;
        o.rowsPerStrip = c.rowsPerStrip;
        o.planarSeparate = c.planarSeparate;
        o.lsbFirst = c.lsbFirst;
        // The two resolutions differ on purpose of the check: with equal values a copy that
        // swapped them would still pass.
        o.xdpi = 300;
        o.ydpi = 150;
        const std::string src = dir.File("src.tif"), dst = dir.File("dst.tif");
        ASSERT_TRUE(kbtest::WriteTiff(src, page, o));
        EXPECT_EQ(Copy(src, dst), 1);
        // gtest evaluates the streamed text only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();

        const Tags a = ReadTags(src), b = ReadTags(dst);
        EXPECT_EQ(b.compression, a.compression);
        // RGB under JPEG is the one combination whose photometric changes: the copy must be tagged
        // YCbCr. Planar layout, sample count and bit depth still have to match the source.
        EXPECT_EQ(b.photometric, a.photometric == PHOTOMETRIC_RGB && a.compression == COMPRESSION_JPEG
                                     ? PHOTOMETRIC_YCBCR
                                     : a.photometric);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.bps, a.bps);
        EXPECT_EQ(b.spp, a.spp);
        EXPECT_EQ(b.planar, a.planar);
        EXPECT_EQ(b.fill, a.fill);
        EXPECT_EQ(b.tiled, a.tiled);
        EXPECT_EQ(b.tileWidth, a.tileWidth);
        EXPECT_EQ(b.tileLength, a.tileLength);
        // RowsPerStrip beyond the length is cut to it.
        EXPECT_EQ(b.rowsPerStrip, a.rowsPerStrip > a.length && a.rowsPerStrip != 0xFFFFFFFFu ? a.length
                                                                                            : a.rowsPerStrip);
        EXPECT_EQ(b.strips, a.strips);
        EXPECT_EQ(b.faxOptions, a.faxOptions);
        EXPECT_EQ(b.predictor, a.predictor);
        EXPECT_EQ(b.xres, a.xres);
        EXPECT_EQ(b.yres, a.yres);
        // The copy must carry the orientation tag explicitly, so a file that merely leaves it out
        // does not pass.
        EXPECT_TRUE(b.hasOrientation);
        EXPECT_EQ(b.orientation, ORIENTATION_TOPLEFT);
        // Compare the tag table test, where the source does have a page number and the copy gets
        // one of its own.
        EXPECT_FALSE(b.hasPageNumber);

        const Difference d = Compare(src, dst);
        if (c.meanTolerance == 0) {
            EXPECT_EQ(d.max, 0);
        } else {
            // Only the mean is limited for JPEG, because encoding again can move single pixels at
            // the blocks' hard edges by much more than the average.
            EXPECT_LE(d.mean, c.meanTolerance);
        }
        // This comes last because reading back adds to the error list that the earlier check
        // expects to be empty.
        EXPECT_EQ(ReadBackErrors(dst), 0) << (g_errors.empty() ? "" : g_errors.back());
    }
}

TEST_F(TiffCopy, OldStyleJpegIsWrittenAsJpeg) {
    // 96 by 64 is a multiple of 16 both ways, so JPEG blocks, including subsampled ones, fit the
    // page without padding.
    const Page page = PatternPage(96, 64);
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "YCbCr" : "grey");
        Clear();
        Bytes bytes;
        // The source is built in memory so that its size is at hand for the comparison at the end.
        ASSERT_TRUE(kbtest::WriteOldJpegTiff(bytes, page, rgb));
        const std::string src = dir.File("old.tif"), dst = dir.File("new.tif");
        ASSERT_TRUE(kbtest::WriteFile(src, bytes));
        EXPECT_EQ(Copy(src, dst), 1);
        const Tags b = ReadTags(dst);
        EXPECT_EQ(b.compression, COMPRESSION_JPEG);
        EXPECT_EQ(b.photometric, rgb ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        // Both sides are decoded before they are compared, so the tolerance covers the loss of the
        // second encoding only, not that of the source's own.
        EXPECT_LE(Compare(src, dst).mean, 4.0);
        EXPECT_EQ(ReadBackErrors(dst), 0) << (g_errors.empty() ? "" : g_errors.back());
        // Quality 75 rather than the source's 90: the stream is smaller.
        Bytes out;
        ASSERT_TRUE(kbtest::ReadFile(dst, out));
        EXPECT_LT(out.size(), bytes.size());
    }
}

// An old-style JPEG page as scanners wrote them: a whole JFIF stream made with
// libjpeg (2x2 subsampled YCbCr), which JPEGInterchangeFormat and the page's one
// strip or tile both point at. tile 0: a strip, with or without RowsPerStrip;
// else one tile of that size, the image being the tile less a few rows and
// columns at its right and bottom edges.
bool WriteOldJpegPage(const std::string &path, const Page &page, int tile, bool rowsPerStrip) {
    // The file is put together by hand as header, JPEG stream, padding, bit depths, directory.
    // Every offset is worked out before the first byte is written, so the computed positions and
    // the order of the appends below must stay in step.
    Bytes jpeg;
    kbtest::JpegOptions jo;
    jo.rgb = true;
    jo.dpi = 0;
    if (!kbtest::WriteJpeg(jpeg, page, jo)) return false;
    // With a tile of 96 and a 96 by 64 page the directory declares 90 by 61 pixels, while the JPEG
    // stream still holds the full 96 by 64.
    const uint32_t width = uint32_t(tile ? page.width - 6 : page.width);
    const uint32_t length = uint32_t(tile ? page.height - 3 : page.height);
    // Mirrors a directory entry on disk: 2 + 2 + 4 + 4 = 12 bytes, written member by member so
    // that struct padding can't get in.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t jpegAt = 8, jpegLength = uint32_t(jpeg.size());
    // The stream is padded to an even length because TIFF wants the directory on a word boundary.
    // A stream of 1001 bytes gives bitsAt 8 + 1001 + 1 = 1010 and ifdAt 1016.
    const uint32_t bitsAt = jpegAt + jpegLength + (jpegLength & 1);
    const uint32_t ifdAt = bitsAt + 6;
    // TIFF requires entries in ascending tag order, which is why the strip and tile entries are
    // pushed in between at their places and not grouped at the end. Three 16-bit depths don't fit
    // the 4-byte value field, so that entry holds the offset bitsAt instead.
    std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, length}, {258, 3, 3, bitsAt},
                                  {259, 3, 1, 6},     {262, 3, 1, 6}};
    if (!tile) entries.push_back({273, 4, 1, jpegAt});
    entries.push_back({277, 3, 1, 3});
    if (!tile && rowsPerStrip) entries.push_back({278, 4, 1, length});
    if (!tile) entries.push_back({279, 4, 1, jpegLength});
    if (tile) {
        entries.push_back({322, 3, 1, uint32_t(tile)});
        entries.push_back({323, 3, 1, uint32_t(tile)});
        entries.push_back({324, 4, 1, jpegAt});
        entries.push_back({325, 4, 1, jpegLength});
    }
    entries.push_back({513, 4, 1, jpegAt});
    entries.push_back({514, 4, 1, jpegLength});
    // Two 16-bit values fit in the value field, so they are stored in place: the number 0x00020002
    // is written as the bytes 02 00 02 00, which reads as 2 and 2.
    entries.push_back({530, 3, 2, 2u | 2u << 16});
    Bytes out = {'I', 'I', 42, 0};
    // Low byte first, to match the "II" mark in the header: 0x1234 becomes 34 12. A small 16-bit
    // value passed to put32 also lands in the first two bytes of the field, where a reader looks
    // for it.
    auto put16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put32(ifdAt);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    while (out.size() < bitsAt) out.push_back(0);
    // Three values of 2 bytes fill exactly the 6 bytes between bitsAt and ifdAt, so the entry
    // count that follows starts at ifdAt.
    for (int i = 0; i < 3; ++i) put16(8);
    put16(uint32_t(entries.size()));
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value);
    }
    // A next-directory offset of 0 ends the chain, making this a single-page file.
    put32(0);
    return kbtest::WriteFile(path, out);
}

// The old-style JPEG pages that libtiff's own test images hold: one tile, and one
// strip without RowsPerStrip. Each is copied as JPEG and decodes to its source's
// pixels within JPEG's loss.
TEST_F(TiffCopy, OldStyleJpegTilesAndStripsWithoutRowsPerStrip) {
    struct Case {
        const char *name;
        int tile;
        bool rowsPerStrip;
    } const cases[] = {
        {"one strip with RowsPerStrip", 0, true},
        {"one strip without RowsPerStrip", 0, false},
        {"one tile", 96, false},
    };
    const Page page = PatternPage(96, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        const std::string src = dir.File("ojpeg.tif"), dst = dir.File("ojpeg2.tif");
        ASSERT_TRUE(WriteOldJpegPage(src, page, c.tile, c.rowsPerStrip));
        // The hand-made source must itself read as one page without errors; otherwise a failure
        // further down could come from the writer above and not from the copy.
        const std::vector<Page> source = kbtest::ReadTiffPages(src);
        ASSERT_EQ(source.size(), 1u);
        ASSERT_TRUE(g_errors.empty()) << g_errors.front();
        EXPECT_EQ(Copy(src, dst), 1);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
        const Tags a = ReadTags(src), b = ReadTags(dst);
        EXPECT_EQ(b.compression, COMPRESSION_JPEG);
        EXPECT_EQ(b.photometric, PHOTOMETRIC_YCBCR);
        EXPECT_EQ(b.tiled, a.tiled);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(ReadBackErrors(dst), 0) << (g_errors.empty() ? "" : g_errors.back());
        const Difference d = Compare(src, dst);
        EXPECT_LE(d.mean, 3.0);
        // The maximum catches local damage that the mean hides: one 8 by 8 block off by 100 on a
        // 96 by 64 page moves the mean by only 6400 / 6144, about 1, well inside the limit of 3.
        EXPECT_LE(d.max, 48);
    }
}

// A grey page written by the test with libtiff, with whatever tags a case sets.
template <typename SetTags>
bool WriteTagged(const std::string &path, uint32_t width, uint32_t length, SetTags setTags, uint16_t spp = 1,
                 uint16_t photometric = PHOTOMETRIC_MINISBLACK, bool writeRows = true) {
    // setTags runs after the basic tags and before the first row. It can therefore replace any of
    // them, and tags that must be fixed before data is written, such as compression and rows per
    // strip, still take effect.
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setTags(t);
    bool ok = true;
    if (writeRows) {
        std::vector<uint8_t> row(size_t(width) * spp);
        for (uint32_t y = 0; y < length && ok; ++y) {
            // x counts samples, not pixels: with 4 samples per pixel the second pixel starts at x
            // = 4 with the value 20 + y. Values wrap at 256.
            for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x * 5 + y);
            ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
        }
    }
    // The directory call stands first so that it runs even after a failed row; the result is true
    // only if both the rows and the directory succeeded.
    ok = TIFFWriteDirectory(t) && ok;
    TIFFClose(t);
    return ok;
}

// SGILog pages are written with the photometric value the encoder needs.
TEST_F(TiffCopy, SgiLogPagesKeepTheirLuminance) {
    struct Case {
        uint16_t compression, spp, sourcePhotometric, photometric;
    } const cases[] = {
        {COMPRESSION_SGILOG, 1, PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGL},
        {COMPRESSION_SGILOG, 3, PHOTOMETRIC_LOGLUV, PHOTOMETRIC_LOGLUV},
        {COMPRESSION_SGILOG24, 3, PHOTOMETRIC_LOGLUV, PHOTOMETRIC_LOGLUV},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.compression << " spp " << c.spp);
        Clear();
        const std::string src = dir.File("log.tif"), dst = dir.File("log2.tif");
        const uint32_t width = 24, length = 10;
        TIFF *t = TIFFOpen(src.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.sourcePhotometric);
        // This setting belongs to the SGILog codec, so it has to come after the compression tag.
        // It tells libtiff that the caller's rows are floats and is not stored in the file.
        TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
        std::vector<float> row(size_t(width) * c.spp);
        for (uint32_t y = 0; y < length; ++y) {
            // The values start at 0.05 and reach at most 0.85 (x = 71, y = 9 with three samples),
            // so they are all positive and can serve as divisors in the relative error below.
            for (size_t x = 0; x < row.size(); ++x) row[x] = 0.05f + 0.01f * float(x + y);
            ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(t));
        TIFFClose(t);
        EXPECT_EQ(Copy(src, dst), 1);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
        const Tags b = ReadTags(dst);
        EXPECT_EQ(b.compression, c.compression);
        EXPECT_EQ(b.photometric, c.photometric);
        TIFF *a = TIFFOpen(src.c_str(), "r");
        TIFF *o = TIFFOpen(dst.c_str(), "r");
        ASSERT_TRUE(a && o);
        // Since the data format is not kept in the file, each reader has to ask for floats again.
        // Without it the rows would not come back in the layout of the float buffers.
        TIFFSetField(a, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        TIFFSetField(o, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        std::vector<float> ra(row.size()), rb(row.size());
        double worst = 0;
        for (uint32_t y = 0; y < length; ++y) {
            ASSERT_GE(TIFFReadScanline(a, ra.data(), y, 0), 0);
            ASSERT_GE(TIFFReadScanline(o, rb.data(), y, 0), 0);
            // The error is relative to the source: 0.50 against 0.505 counts as 0.01. The encoding
            // is logarithmic, so an absolute limit would be too strict for bright samples or too
            // loose for dark ones.
            for (size_t x = 0; x < ra.size(); ++x) worst = std::max(worst, double(std::fabs(ra[x] - rb[x]) / ra[x]));
        }
        EXPECT_LT(worst, 0.02);
        TIFFClose(a);
        TIFFClose(o);
        EXPECT_EQ(ReadBackErrors(dst), 0);
    }
}

// Compressions the page writer of the tests does not make: predictors, and JBIG
// where libtiff has the codec.
TEST_F(TiffCopy, PredictorsAndJbig) {
    // A predictor of 0 means the tag is not set. It doubles as the expected value, because
    // ReadTags leaves its member at 0 for compressions without one.
    struct Case {
        const char *name;
        uint16_t compression, predictor, bps;
    } const cases[] = {
        {"lzw, horizontal predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 8},
        {"deflate, horizontal predictor", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8},
        {"jbig", COMPRESSION_JBIG, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The set of codecs depends on how libtiff was built, so a missing one is skipped and not
        // counted as a failure.
        if (!TIFFIsCODECConfigured(c.compression)) continue;
        Clear();
        const std::string src = dir.File("p.tif"), dst = dir.File("p2.tif");
        TIFF *t = TIFFOpen(src.c_str(), "w");
        ASSERT_NE(t, nullptr);
        const uint32_t width = 50, length = 20;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        if (c.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
        // One strip written whole (libtiff's JBIG codec takes no scanlines).
        std::vector<uint8_t> strip(size_t(TIFFStripSize64(t)));
        // The strip size follows from the tags set above: 50 by 20 at 8 bits is 1000 bytes, at 1
        // bit it is 7 bytes a row and 140 in all. The k / 7 term keeps the byte steps from being
        // constant.
        for (size_t k = 0; k < strip.size(); ++k) strip[k] = uint8_t(k * 13 + k / 7);
        ASSERT_GE(TIFFWriteEncodedStrip(t, 0, strip.data(), tmsize_t(strip.size())), 0);
        ASSERT_TRUE(TIFFWriteDirectory(t));
        TIFFClose(t);
        EXPECT_EQ(Copy(src, dst), 1);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
        const Tags b = ReadTags(dst);
        EXPECT_EQ(b.compression, c.compression);
        EXPECT_EQ(b.predictor, c.predictor);
        // Both files are compared as libtiff decodes them, strip by strip, because the scanline
        // comparison would not work for JBIG.
        EXPECT_TRUE(SameStrips(src, dst));
        EXPECT_EQ(ReadBackErrors(dst), 0);
    }
}

TEST_F(TiffCopy, OrientationIsNormalisedWithAWarning) {
    struct Case {
        // Orientations 1, 4, 5 and 8 are kept silently, 2 and 6 become 1, and 3 and 7 become 4,
        // with a warning for each change. A source without the tag gets 1 and no warning.
        int source;  // 0: no tag
        uint16_t written;
        const char *warning;
    } const cases[] = {
        {0, 1, nullptr}, {1, 1, nullptr}, {2, 1, "using top-left orientation"},
        {3, 4, "using bottom-left orientation"}, {4, 4, nullptr}, {5, 5, nullptr},
        {6, 1, "using top-left orientation"}, {7, 4, "using bottom-left orientation"}, {8, 8, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        Clear();
        const std::string src = dir.File("o.tif"), dst = dir.File("o2.tif");
        ASSERT_TRUE(WriteTagged(src, 20, 10, [&](TIFF *t) {
            if (c.source) TIFFSetField(t, TIFFTAG_ORIENTATION, c.source);
        }));
        EXPECT_EQ(Copy(src, dst), 1);
        const Tags b = ReadTags(dst);
        EXPECT_TRUE(b.hasOrientation);
        EXPECT_EQ(b.orientation, c.written);
        if (c.warning) {
            // The count is asserted before the first entry is used. The list is looked at after
            // ReadTags has opened the copy, so the output must not cause a warning of its own
            // either.
            ASSERT_EQ(g_warnings.size(), 1u);
            // The module part of the warning has to be the source's path, which tells a user which
            // input file was changed.
            EXPECT_EQ(g_warnings[0], src + ": " + c.warning);
        } else {
            EXPECT_TRUE(g_warnings.empty());
        }
        // The pixels are not turned.
        EXPECT_TRUE(SameRows(src, dst));
    }
}

TEST_F(TiffCopy, RowsPerStripChoosesStripsOrRows) {
    // The page has 30 rows. At 8 rows per strip that makes 4 strips of 8, 8, 8 and 6; 1000 is cut
    // to 30 and still gives one strip.
    struct Case {
        const char *name;
        uint32_t source;  // 0: no tag
        uint32_t written; // 0: libtiff's default strip size, at most the length
        uint32_t strips;  // 0: not checked
    } const cases[] = {
        {"several strips kept", 8, 8, 4},
        {"one strip of the image length", 30, 30, 1},
        {"longer than the image is cut", 1000, 30, 1},
        {"one strip by 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        {"no tag", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        const std::string src = dir.File("r.tif"), dst = dir.File("r2.tif");
        ASSERT_TRUE(WriteTagged(src, 40, 30, [&](TIFF *t) {
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            if (c.source) TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.source);
        }));
        EXPECT_EQ(Copy(src, dst), 1);
        const Tags b = ReadTags(dst);
        if (c.written) {
            EXPECT_EQ(b.rowsPerStrip, c.written);
        } else {
            // The default strip height is libtiff's choice and may vary between its versions, so
            // only the range is checked.
            EXPECT_GE(b.rowsPerStrip, 1u);
            EXPECT_LE(b.rowsPerStrip, 30u);
        }
        if (c.strips) {
            EXPECT_EQ(b.strips, c.strips);
        }
        EXPECT_EQ(Compare(src, dst).max, 0);
        EXPECT_EQ(ReadBackErrors(dst), 0);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    }
}

TEST_F(TiffCopy, TagTableAndSpecialTagsAreCopied) {
    const std::string src = dir.File("tags.tif"), dst = dir.File("tags2.tif");
    const float white[2] = {0.3127f, 0.329f};
    const float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    const float refBW[6] = {0, 255, 128, 255, 128, 255};
    const uint8_t icc[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(WriteTagged(src, 24, 12, [&](TIFF *t) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        TIFFSetField(t, TIFFTAG_THRESHHOLDING, 2);
        TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "doc");
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "description");
        TIFFSetField(t, TIFFTAG_MAKE, "make");
        TIFFSetField(t, TIFFTAG_MODEL, "model");
        TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 3);
        TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 250);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
        TIFFSetField(t, TIFFTAG_PAGENAME, "page name");
        TIFFSetField(t, TIFFTAG_XPOSITION, 1.5);
        TIFFSetField(t, TIFFTAG_YPOSITION, 2.25);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(t, TIFFTAG_SOFTWARE, "software");
        TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:27 10:00:00");
        TIFFSetField(t, TIFFTAG_ARTIST, "artist");
        TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "host");
        TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
        TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
        TIFFSetField(t, TIFFTAG_HALFTONEHINTS, 10, 240);
        TIFFSetField(t, TIFFTAG_TARGETPRINTER, "printer");
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, refBW);
        TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, 1.0);
        TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, 254.0);
        // A tag given by its number, holding a double. It is read back into a double below, as
        // libtiff writes 8 bytes through the pointer.
        TIFFSetField(t, 37439, 42.5);
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(sizeof icc), icc);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, 3, 10);
    }));
    ASSERT_EQ(Copy(src, dst), 1);
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    TIFF *a = TIFFOpen(src.c_str(), "r");
    TIFF *b = TIFFOpen(dst.c_str(), "r");
    ASSERT_TRUE(a && b);
    // The tags are grouped by the type TIFFGetField writes through its pointer: strings here, then
    // 16-bit values, then floats. A tag put in the wrong group would have libtiff write the wrong
    // number of bytes into the variable.
    for (uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                         TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER,
                         TIFFTAG_TARGETPRINTER}) {
        // The strings belong to the open TIFF handles, so a and b must stay open until the last
        // comparison that uses such a pointer.
        const char *va = nullptr, *vb = nullptr;
        ASSERT_TRUE(TIFFGetField(a, tag, &va)) << tag;
        ASSERT_TRUE(TIFFGetField(b, tag, &vb)) << tag;
        EXPECT_STREQ(va, vb) << tag;
    }
    for (uint32_t tag : {TIFFTAG_THRESHHOLDING, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE,
                         TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT}) {
        uint16_t va = 0, vb = 0;
        ASSERT_TRUE(TIFFGetField(a, tag, &va)) << tag;
        ASSERT_TRUE(TIFFGetField(b, tag, &vb)) << tag;
        EXPECT_EQ(va, vb) << tag;
    }
    uint32_t subfile = 0;
    EXPECT_TRUE(TIFFGetField(b, TIFFTAG_SUBFILETYPE, &subfile));
    EXPECT_EQ(subfile, uint32_t(FILETYPE_PAGE));
    for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION}) {
        float va = 0, vb = 0;
        ASSERT_TRUE(TIFFGetField(a, tag, &va)) << tag;
        ASSERT_TRUE(TIFFGetField(b, tag, &vb)) << tag;
        // Equality can be exact because both values come from files; rounding when the first file
        // stored them as fractions is already in va.
        EXPECT_EQ(va, vb) << tag;
    }
    struct Floats {
        uint32_t tag;
        const float *expected;
        int n;
    } const arrays[] = {{TIFFTAG_WHITEPOINT, white, 2},
                        {TIFFTAG_PRIMARYCHROMATICITIES, primaries, 6},
                        {TIFFTAG_REFERENCEBLACKWHITE, refBW, 6}};
    for (const Floats &f : arrays) {
        const float *v = nullptr;
        ASSERT_TRUE(TIFFGetField(b, f.tag, &v)) << f.tag;
        // Here the copy is compared with the literals of this test, which have been through
        // fraction storage, so a small difference is allowed.
        for (int k = 0; k < f.n; ++k) EXPECT_NEAR(v[k], f.expected[k], 1e-5) << f.tag << " " << k;
    }
    uint16_t light = 0, dark = 0;
    ASSERT_TRUE(TIFFGetField(b, TIFFTAG_HALFTONEHINTS, &light, &dark));
    EXPECT_EQ(light, 10);
    EXPECT_EQ(dark, 240);
    double smin = 0, smax = 0, nits = 0;
    EXPECT_TRUE(TIFFGetField(b, TIFFTAG_SMINSAMPLEVALUE, &smin));
    EXPECT_TRUE(TIFFGetField(b, TIFFTAG_SMAXSAMPLEVALUE, &smax));
    EXPECT_TRUE(TIFFGetField(b, 37439, &nits));
    // 1.0, 254.0 and 42.5 have exact binary forms, so these doubles can be compared without a
    // tolerance.
    EXPECT_EQ(smin, 1.0);
    EXPECT_EQ(smax, 254.0);
    EXPECT_EQ(nits, 42.5);
    uint32_t iccLength = 0;
    const uint8_t *iccData = nullptr;
    ASSERT_TRUE(TIFFGetField(b, TIFFTAG_ICCPROFILE, &iccLength, &iccData));
    // The length is asserted first, so the memcmp reads no further than the profile that was
    // handed back.
    ASSERT_EQ(iccLength, sizeof icc);
    EXPECT_EQ(std::memcmp(iccData, icc, sizeof icc), 0);
    // The page number is the copy's own: 0 of 0.
    uint16_t page = 9, pages = 9;
    // Both variables start at 9, so a call that left them alone could not pass for the expected 0
    // and 0. The source says 3 and 10, which must not carry over.
    ASSERT_TRUE(TIFFGetField(b, TIFFTAG_PAGENUMBER, &page, &pages));
    EXPECT_EQ(page, 0);
    EXPECT_EQ(pages, 0);
    TIFFClose(a);
    TIFFClose(b);
    EXPECT_EQ(Compare(src, dst).max, 0);
}

TEST_F(TiffCopy, InksExtraSamplesColourMapAndTransferFunction) {
    struct Case {
        const char *name;
        uint16_t spp, photometric;
    } const cases[] = {{"cmyk with inks", 4, PHOTOMETRIC_SEPARATED}, {"grey with alpha", 2, PHOTOMETRIC_MINISBLACK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        const std::string src = dir.File("inks.tif"), dst = dir.File("inks2.tif");
        static const char names[] = "Cyan\0Magenta\0Yellow\0Black";
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        std::vector<uint16_t> curve(256);
        // The factor 257 spreads 0 to 255 over the whole 16-bit range: 255 * 257 = 65535, the
        // value checked at the end.
        for (int k = 0; k < 256; ++k) curve[k] = uint16_t(k * 257);
        ASSERT_TRUE(WriteTagged(
            src, 16, 8,
            [&](TIFF *t) {
                if (c.spp == 4) {
                    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
                    TIFFSetField(t, TIFFTAG_NUMBEROFINKS, 4);
                    // The names are separated by null characters, so the size is passed
                    // explicitly: 5 + 8 + 7 + 6 = 26 bytes with the last terminator.
                    TIFFSetField(t, TIFFTAG_INKNAMES, int(sizeof names), names);
                    TIFFSetField(t, TIFFTAG_DOTRANGE, 5, 250);
                } else {
                    // This must come before the transfer function. libtiff takes one curve or
                    // three depending on the samples left after the extra ones: 2 - 1 = 1 here, so
                    // it reads a single pointer. Without the extra sample it would expect three.
                    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
                    TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, curve.data());
                }
            },
            c.spp, c.photometric));
        ASSERT_EQ(Copy(src, dst), 1);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
        TIFF *b = TIFFOpen(dst.c_str(), "r");
        ASSERT_NE(b, nullptr);
        if (c.spp == 4) {
            uint16_t inkset = 0, inks = 0, lo = 0, hi = 0;
            const char *got = nullptr;
            EXPECT_TRUE(TIFFGetField(b, TIFFTAG_INKSET, &inkset));
            EXPECT_EQ(inkset, INKSET_CMYK);
            EXPECT_TRUE(TIFFGetField(b, TIFFTAG_NUMBEROFINKS, &inks));
            EXPECT_EQ(inks, 4);
            ASSERT_TRUE(TIFFGetField(b, TIFFTAG_INKNAMES, &got));
            // memcmp over all 26 bytes, because a string comparison would stop after "Cyan".
            EXPECT_EQ(std::memcmp(got, names, sizeof names), 0);
            EXPECT_TRUE(TIFFGetField(b, TIFFTAG_DOTRANGE, &lo, &hi));
            EXPECT_EQ(lo, 5);
            EXPECT_EQ(hi, 250);
        } else {
            uint16_t n = 0;
            const uint16_t *types = nullptr;
            ASSERT_TRUE(TIFFGetField(b, TIFFTAG_EXTRASAMPLES, &n, &types));
            ASSERT_EQ(n, 1);
            EXPECT_EQ(types[0], EXTRASAMPLE_UNASSALPHA);
            // Three slots, since libtiff may hand back one curve or three; with a single colour
            // sample only the first is looked at.
            const uint16_t *tf[3] = {nullptr, nullptr, nullptr};
            ASSERT_TRUE(TIFFGetField(b, TIFFTAG_TRANSFERFUNCTION, &tf[0], &tf[1], &tf[2]));
            EXPECT_EQ(tf[0][255], 65535);
        }
        TIFFClose(b);
        EXPECT_EQ(ReadBackErrors(dst), 0);
    }
    // A NumberOfInks beyond the names the file holds: the names are read within
    // their own length.
    {
        Clear();
        static const char names[] = "Cyan\0Magenta\0Yellow\0Black";
        const std::string src = dir.File("inks.tif"), patched = dir.File("inks3.tif"), dst = dir.File("inks4.tif");
        ASSERT_TRUE(WriteTagged(
            src, 16, 8,
            [&](TIFF *t) {
                TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK);
                TIFFSetField(t, TIFFTAG_NUMBEROFINKS, 4);
                TIFFSetField(t, TIFFTAG_INKNAMES, int(sizeof names), names);
            },
            4, PHOTOMETRIC_SEPARATED));
        Bytes bytes;
        ASSERT_TRUE(kbtest::ReadFile(src, bytes));
        // The file is written with a matching count of 4 and changed afterwards in its bytes, so
        // the tag says 200 while the names data still holds four names.
        ASSERT_TRUE(kbtest::PatchTiffTag(bytes, 0, TIFFTAG_NUMBEROFINKS, 200));
        ASSERT_TRUE(kbtest::WriteFile(patched, bytes));
        EXPECT_EQ(Copy(patched, dst), 1);
        TIFF *b = TIFFOpen(dst.c_str(), "r");
        ASSERT_NE(b, nullptr);
        const char *got = nullptr;
        uint16_t inks = 0;
        ASSERT_TRUE(TIFFGetField(b, TIFFTAG_INKNAMES, &got));
        EXPECT_TRUE(TIFFGetField(b, TIFFTAG_NUMBEROFINKS, &inks));
        // The copy must state the number of names really present, 4, and not repeat the 200 of the
        // patched source.
        EXPECT_EQ(inks, 4);
        EXPECT_EQ(std::memcmp(got, names, sizeof names), 0);
        TIFFClose(b);
    }
    // A palette page keeps its colour map.
    Clear();
    TiffPageOptions o;
    o.pixels = TiffPixels::Palette8;
    o.reversedPalette = true;
    const std::string src = dir.File("pal.tif"), dst = dir.File("pal2.tif");
    ASSERT_TRUE(kbtest::WriteTiff(src, PatternPage(), o));
    ASSERT_EQ(Copy(src, dst), 1);
    // Compare works on rendered grey values, which pass through the colour map, so a lost or
    // altered map shows up as a difference even when the indices are right.
    EXPECT_EQ(Compare(src, dst).max, 0);
}

// Tiles of separate planes, written by the test: the source's samples come back
// interleaved the same way in the copy; samples that are not whole bytes fail
// the copy with a message and no crash.
TEST_F(TiffCopy, TiledSeparatePlanes) {
    // result is what the copier must return. At 40 by 30 with tiles of 16 each plane has 3 by 2
    // tiles, the last column showing 8 pixels and the last row 14; at 33 by 17 the edge tiles show
    // a single column or row.
    struct Case {
        const char *name;
        uint16_t bps;
        uint32_t width, length, tile;
        int result;
    } const cases[] = {
        {"8-bit rgb, edge tiles", 8, 40, 30, 16, 1},
        {"8-bit rgb, one tile", 8, 16, 16, 16, 1},
        {"16-bit rgb", 16, 33, 17, 16, 1},
        {"4-bit samples", 4, 32, 16, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        const std::string src = dir.File("planes.tif"), dst = dir.File("planes2.tif");
        TIFF *t = TIFFOpen(src.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.length);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
        std::vector<uint8_t> tile(size_t(TIFFTileSize64(t)));
        for (uint16_t s = 0; s < 3; ++s)
            for (uint32_t y = 0; y < c.length; y += c.tile)
                for (uint32_t x = 0; x < c.width; x += c.tile) {
                    // The start value depends on tile position and plane, so a tile or plane that
                    // ends up in the wrong place is noticed. The tile at x = 16, y = 0 of plane 1
                    // starts at 16 + 50 = 66.
                    for (size_t k = 0; k < tile.size(); ++k) tile[k] = uint8_t(k * 3 + x + y * 7 + s * 50);
                    ASSERT_GE(TIFFWriteTile(t, tile.data(), x, y, 0, s), 0);
                }
        ASSERT_TRUE(TIFFWriteDirectory(t));
        TIFFClose(t);
        EXPECT_EQ(Copy(src, dst), c.result);
        if (c.result) {
            EXPECT_TRUE(g_errors.empty()) << g_errors.front();
            EXPECT_EQ(ReadBackErrors(dst), 0);
            // Every visible sample of every plane is the source's.
            TIFF *a = TIFFOpen(src.c_str(), "r");
            TIFF *b = TIFFOpen(dst.c_str(), "r");
            ASSERT_TRUE(a && b);
            std::vector<uint8_t> ta(size_t(TIFFTileSize64(a))), tb(size_t(TIFFTileSize64(b)));
            ASSERT_EQ(ta.size(), tb.size());
            // With separate planes a pixel takes one sample per tile, 1 or 2 bytes here. The 4-bit
            // case would give 0 bytes and compare nothing, but it is expected to fail and doesn't
            // reach this branch.
            const size_t rowBytes = size_t(TIFFTileRowSize64(a)), bytes = c.bps / 8;
            int mismatches = 0;
            for (uint16_t s = 0; s < 3; ++s)
                for (uint32_t y = 0; y < c.length; y += c.tile)
                    for (uint32_t x = 0; x < c.width; x += c.tile) {
                        TIFFReadTile(a, ta.data(), x, y, 0, s);
                        TIFFReadTile(b, tb.data(), x, y, 0, s);
                        // Only the part inside the image is compared; for the tile at x = 32 of a
                        // 40-pixel row that is i = 0 to 7. The padding beyond the edge carries no
                        // picture data.
                        for (uint32_t k = 0; k < c.tile && y + k < c.length; ++k)
                            for (uint32_t i = 0; i < c.tile && x + i < c.width; ++i)
                                mismatches += std::memcmp(&ta[k * rowBytes + i * bytes], &tb[k * rowBytes + i * bytes],
                                                          bytes) != 0;
                    }
            EXPECT_EQ(mismatches, 0);
            TIFFClose(a);
            TIFFClose(b);
        } else {
            EXPECT_FALSE(g_errors.empty());
        }
    }
}

TEST_F(TiffCopy, DamagedAndOversizedPages) {
    // A strip that cannot be decoded: the copy goes on, with no message of its own.
    {
        TiffPageOptions o;
        o.pixels = TiffPixels::Grey8;
        o.compression = TiffCompression::Lzw;
        o.rowsPerStrip = 8;
        Bytes bytes;
        ASSERT_TRUE(kbtest::WriteTiff(bytes, PatternPage(), o));
        // The page has 8 strips, seven of 8 rows and one of 5. Cutting a byte count to 3 leaves
        // too little data to decode a strip, while the rest of the file stays intact.
        ASSERT_TRUE(kbtest::PatchTiffTag(bytes, 0, TIFFTAG_STRIPBYTECOUNTS, 3, 2));
        const std::string src = dir.File("cut.tif"), dst = dir.File("cut2.tif");
        ASSERT_TRUE(kbtest::WriteFile(src, bytes));
        // Cleared after the source is ready, so the loop below sees only what the copy reported.
        Clear();
        EXPECT_EQ(Copy(src, dst), 1);
        // libtiff's own decoding errors are allowed here. What must not appear is a message with
        // "Error, ", the form the copier uses, as the oversized case below shows.
        for (const std::string &e : g_errors) EXPECT_EQ(e.find("Error, "), std::string::npos) << e;
        // Although the source is damaged, the copy must decode fully, so the strip that failed
        // still has to be written as valid data.
        EXPECT_EQ(ReadBackErrors(dst), 0);
        const std::vector<Page> pages = kbtest::ReadTiffPages(dst);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].height, 61);
    }
    // An image buffer beyond 32 bits is refused before anything is allocated.
    {
        const std::string src = dir.File("huge.tif"), dst = dir.File("huge2.tif");
        TIFF *t = TIFFOpen(src.c_str(), "w");
        ASSERT_NE(t, nullptr);
        // At one byte per pixel this is 65536 * 65537 = 4295032832 bytes, which is 65536 more than
        // 2 to the power of 32.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 65536u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 65537u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        // The page needs 32 by 33 = 1056 tiles, but only the first is written, so the source stays
        // small on disk although its declared size is huge.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 2048u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 2048u);
        // One tile written; the others stay empty (offset and count 0).
        std::vector<uint8_t> tile(size_t(TIFFTileSize64(t)), 0);
        ASSERT_GE(TIFFWriteTile(t, tile.data(), 0, 0, 0, 0), 0);
        ASSERT_TRUE(TIFFWriteDirectory(t));
        TIFFClose(t);
        Clear();
        EXPECT_EQ(Copy(src, dst), 0);
        ASSERT_FALSE(g_errors.empty());
        // The refusal has to be the last message, so the directory write and the closes that Copy
        // still performs after it must not report anything further.
        EXPECT_EQ(g_errors.back(), src + ": Error, no space for image buffer");
    }
}

}  // namespace
