// BMP files and bytes, resolution and polarity, packed DIBs, bitmap copies, the BMP
// writer and bitmap dump files. Fixtures are built byte by byte here so that every
// header field can be set, broken or cut short.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zint.h>

#include "core/instance.h"
#include "files/bmp.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_bitmap.h"
#include "platform/bitmap.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, so 0x1234 becomes 34 12. BMP fields are little-endian, and splitting
// by shifts gives the same bytes on any host.
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Four bytes, lowest first. Palette entries also go through here, which is why 0xAARRGGBB lands in
// the file as blue, green, red, fourth byte.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is made unsigned before its shift, since a value such as 0x80 moved up by 24 would
// not fit a signed int. The caller must make sure that at + 3 lies inside the vector.
uint32_t get32(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Every field of a BMP file, as it will lie in the bytes.
struct BmpSpec {
    // Doubles as the value of the size field and as the distance from the info header to the
    // palette. Values above 40 are filled up with zero bytes.
    uint32_t headerSize = 40;
    // The defaults describe a 2 x 2 image at 8 bits: each row is 2 bytes padded to 4, so a
    // matching pixel vector has 8 bytes. Tests change only the fields they are about.
    int32_t width = 2;
    // Positive means that the first row in the file is the bottom of the image, negative that it
    // is the top.
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    // Written to both the horizontal and the vertical resolution field.
    int32_t pelsPerMeter = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> palette;  // 0xAARRGGBB, written blue, green, red, fourth byte
    Bytes pixels;                   // as they lie in the file
    // Kept in 64 bits so that a full 32-bit offset such as 0xFFFFFFF0 stays positive and is not
    // taken for the -1 mark.
    int64_t offBits = -1;           // -1: right after the palette
};

// Writes the 14-byte file header, the info header, the palette and the pixels in that order,
// without checking that they agree. An 8-bit spec with 256 entries puts its pixels at 14 + 40 +
// 1024 = 1078.
Bytes BuildBmp(const BmpSpec &s) {
    Bytes b;
    uint32_t off = s.offBits >= 0 ? static_cast<uint32_t>(s.offBits)
                                  : 14 + s.headerSize + 4 * static_cast<uint32_t>(s.palette.size());
    b.push_back('B');
    b.push_back('M');
    // The total size is computed in 32 bits and wraps for offsets near the top of the range, so in
    // those fixtures this field is not the real length.
    put32(b, off + static_cast<uint32_t>(s.pixels.size()));
    put16(b, 0);
    put16(b, 0);
    put32(b, off);
    put32(b, s.headerSize);
    put32(b, static_cast<uint32_t>(s.width));
    put32(b, static_cast<uint32_t>(s.height));
    put16(b, s.planes);
    put16(b, s.bitCount);
    put32(b, s.compression);
    put32(b, s.sizeImage);
    put32(b, static_cast<uint32_t>(s.pelsPerMeter));
    put32(b, static_cast<uint32_t>(s.pelsPerMeter));
    put32(b, s.clrUsed);
    put32(b, 0);
    // Adds only what a longer header needs: 84 zero bytes for a size of 124. For a size below 40
    // nothing is removed, so the 40 bytes above stay and only the size field and the computed
    // offset differ.
    for (uint32_t i = 40; i < s.headerSize; ++i) b.push_back(0);
    for (uint32_t c : s.palette) put32(b, c);
    // Offsets far past the data stay unpadded: the file then ends before its pixels.
    while (b.size() < off && off < (1u << 20)) b.push_back(0);
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

std::string TempPath(const std::string &name) {
    // A folder of this process's own: what a failed test leaves in it goes with it
    // when the program ends.
    static kbtest::TempDir dir;
    // The same name gives the same path on every call, so tests that reuse a name in a loop remove
    // the file between cases.
    return dir.File(name);
}

bool WriteBytes(const std::string &path, const Bytes &b) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fwrite(b.data(), 1, b.size(), fp) == b.size();
    // The close comes first in the expression so that it also runs after a short write. Its result
    // counts too, because buffered bytes may reach the disk only then.
    return fclose(fp) == 0 && ok;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers
// compare the size or the contents afterwards.
Bytes ReadBytes(const std::string &path) {
    Bytes b;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return b;
    int c;
    while ((c = fgetc(fp)) != EOF) b.push_back(static_cast<uint8_t>(c));
    fclose(fp);
    return b;
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The pixel storage of a DIB section, in its own row order.
Bytes SectionBytes(HBITMAP h) {
    BITMAP bm;
    // Bitmaps without directly reachable storage have a null bmBits. They give an empty result,
    // which then fails the comparison with any expected bytes.
    if (GetObject(h, sizeof bm, &bm) == 0 || !bm.bmBits) return {};
    const auto *p = static_cast<const uint8_t *>(bm.bmBits);
    // The size is multiplied as size_t and includes the padding of each row, so expected vectors
    // must list the padding bytes as well.
    return Bytes(p, p + static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
}

// Loads the bytes through the memory reader and, from a file, through the file reader.
struct Loaded {
    HBITMAP fromMemory = nullptr;
    HBITMAP fromFile = nullptr;
    // Owns both handles, so a test may leave early through an ASSERT without losing them. Pass it
    // by reference only: a copy would delete the same handles twice.
    ~Loaded() {
        if (fromMemory) DeleteObject(fromMemory);
        if (fromFile) DeleteObject(fromFile);
    }
};
// Returns void because ASSERT macros need that, and fills the result through a reference. A failed
// ASSERT here ends only this function, leaving fromFile null, so callers still check both handles.
void LoadBoth(const Bytes &bmp, const std::string &name, Loaded &out) {
    out.fromMemory = _qv_load_bmp_memory(bmp.data(), bmp.size());
    std::string path = TempPath(name);
    ASSERT_TRUE(WriteBytes(path, bmp));
    out.fromFile = _qv_load_bmp_file(nullptr, path.c_str());
    remove(path.c_str());
}

// Takes a plain function pointer, so only lambdas without captures can be passed. It always makes
// the full 256 entries, which makes 1024 bytes in the file.
std::vector<uint32_t> Palette256(uint32_t (*entry)(uint32_t)) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 256; ++i) p.push_back(entry(i));
    return p;
}

// ------------------------------------------------------------------ depths and palettes

struct DepthCase {
    // Shown through SCOPED_TRACE, so a failure inside the shared loop can be traced to its row of
    // the table.
    const char *what;
    BmpSpec spec;
    Bytes expected;  // the section's pixel bytes after loading, file row order
};

// Each block changes a default spec and states the bytes that both readers must produce. Paletted
// 4-bit and 8-bit pixels are replaced by greys taken from the palette, while the other depths must
// come through byte for byte.
TEST(BmpReader, DepthsAndPalettesBecomeTheExpectedSectionBytes) {
    // Blue falls as the index rises, green and red differ: only the blue byte may show.
    auto blueDown = [](uint32_t i) { return (0x11u << 16) | (i << 8) | (255 - i); };
    std::vector<uint32_t> blackWhiteGrey = {0x000000, 0xFFFFFF, 0x808080};
    // Entries 1 and 2 are chosen to give nibbles that are easy to tell apart: 0xFF becomes 15 and
    // 0x88 becomes 8. The rest stay black.
    std::vector<uint32_t> sixteen(16, 0);
    sixteen[1] = 0xFFFFFF;
    sixteen[2] = 0x888888;
    std::vector<DepthCase> cases;
    {
        DepthCase c{"8-bit, 256 entries: each byte the blue byte of its entry", {}, {}};
        c.spec.bitCount = 8;
        c.spec.palette = Palette256(blueDown);
        c.spec.pixels = {0x00, 0x01, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x00};
        // Index 0x00 has blue 255, 0x01 has 254, 0x80 has 127 and 0xFF has 0. The two padding
        // bytes of each row are converted like pixels, so their 0x00 turns into 0xFF.
        c.expected = {0xFF, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0xFF, 0xFF};
        cases.push_back(c);
    }
    {
        DepthCase c{"8-bit, 3 colours used: still turned into greys; unknown index black", {}, {}};
        c.spec.bitCount = 8;
        // The short table must also move the start of the pixels: 3 entries take 12 bytes, so they
        // begin at 14 + 40 + 12 = 66.
        c.spec.clrUsed = 3;
        c.spec.palette = blackWhiteGrey;
        c.spec.pixels = {0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x09, 0x00};
        // Index 2 gives 0x80 from the grey entry. Index 9 has no entry among the three and must
        // give 0 rather than whatever follows the table.
        c.expected = {0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x00};
        cases.push_back(c);
    }
    {
        DepthCase c{"4-bit, 16 colours: both nibbles 4-bit greys, black 0, white 15", {}, {}};
        c.spec.bitCount = 4;
        c.spec.palette = sixteen;
        c.spec.pixels = {0x10, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00};
        // In 0x10 the high nibble 1 is white and the low nibble 0 is black, giving 0xF0. In 0x21
        // entry 2 gives 8 and entry 1 gives 15, giving 0x8F.
        c.expected = {0xF0, 0x00, 0x00, 0x00, 0x8F, 0x00, 0x00, 0x00};
        cases.push_back(c);
    }
    {
        DepthCase c{"4-bit, 2 colours used: converted by depth", {}, {}};
        c.spec.bitCount = 4;
        c.spec.clrUsed = 2;
        c.spec.palette = {0xFFFFFF, 0x000000};
        c.spec.pixels = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
        // The byte 0x01 holds a white and then a black pixel, so it becomes 0xF0. Padding bytes
        // hold index 0 twice and therefore turn into 0xFF.
        c.expected = {0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF};  // index 0 is white
        cases.push_back(c);
    }
    {
        DepthCase c{"1-bit: left as it is", {}, {}};
        c.spec.bitCount = 1;
        // White comes first here, so converting by palette would turn the bits over. Expecting the
        // stored bytes shows that no such step runs for 1 bit.
        c.spec.palette = {0xFFFFFF, 0x000000};
        c.spec.pixels = {0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
        c.expected = c.spec.pixels;
        cases.push_back(c);
    }
    {
        DepthCase c{"24-bit with a 256-entry palette: never rewritten", {}, {}};
        c.spec.bitCount = 24;
        // States the table size outright, because a 24-bit header with 0 here has no colour table.
        // The 1024 bytes must be skipped, not taken for pixels or used to convert them.
        c.spec.clrUsed = 256;
        c.spec.palette = Palette256(blueDown);
        c.spec.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        c.expected = c.spec.pixels;
        cases.push_back(c);
    }
    {
        DepthCase c{"16-bit: left as it is", {}, {}};
        c.spec.bitCount = 16;
        // Two pixels of 2 bytes fill a 4-byte row exactly, so no padding takes part.
        c.spec.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
        c.expected = c.spec.pixels;
        cases.push_back(c);
    }
    {
        DepthCase c{"32-bit: left as it is", {}, {}};
        c.spec.bitCount = 32;
        c.spec.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        c.expected = c.spec.pixels;
        cases.push_back(c);
    }
    {
        DepthCase c{"8-bit after a 124-byte header: the palette follows the header", {}, {}};
        // The palette now starts at 14 + 124 = 138. A reader that assumed a 40-byte header would
        // find the zero filler at 54 and see black in both entries.
        c.spec.headerSize = 124;
        c.spec.bitCount = 8;
        c.spec.clrUsed = 2;
        c.spec.palette = {0xFFFFFF, 0x000000};
        c.spec.pixels = {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
        c.expected = {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
        cases.push_back(c);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        Loaded l;
        // The index goes into the file name, so each case has a path of its own.
        LoadBoth(BuildBmp(cases[i].spec), "depth" + std::to_string(i) + ".bmp", l);
        // Both handles must exist before SectionBytes and GetObject use them. This also catches a
        // LoadBoth that stopped at its own ASSERT.
        ASSERT_NE(l.fromMemory, nullptr);
        ASSERT_NE(l.fromFile, nullptr);
        EXPECT_EQ(SectionBytes(l.fromMemory), cases[i].expected);
        EXPECT_EQ(SectionBytes(l.fromFile), cases[i].expected);
        BITMAP bm;
        ASSERT_NE(GetObject(l.fromFile, sizeof bm, &bm), 0);
        EXPECT_EQ(bm.bmWidth, 2);
        EXPECT_EQ(bm.bmHeight, 2);
        // The conversion to greys changes the meaning of the pixel values but not their depth: a
        // 4-bit file stays 4-bit.
        EXPECT_EQ(bm.bmBitsPixel, cases[i].spec.bitCount);
        EXPECT_EQ(bm.bmWidthBytes % 4, 0);
    }
}

// Although the pixels are rewritten to greys on loading, the colour table attached to the section
// must still be the one in the file.
TEST(BmpReader, SectionKeepsTheFilePalette) {
    BmpSpec s;
    // Red rises, green stays constant and blue falls, so swapped channels or a table shifted by
    // one entry would show in entry 7: 7, 0x40, 248.
    s.palette = Palette256([](uint32_t i) { return (i << 16) | (0x40u << 8) | (255 - i); });
    s.pixels.assign(8, 0);
    Bytes bmp = BuildBmp(s);
    HBITMAP h = _qv_load_bmp_memory(bmp.data(), bmp.size());
    ASSERT_NE(h, nullptr);
    uint32_t n = 0;
    const RGBQUAD *colors = _pl_bitmap_colors(h, &n);
    ASSERT_EQ(n, 256u);
    EXPECT_EQ(colors[7].rgbRed, 7);
    EXPECT_EQ(colors[7].rgbGreen, 0x40);
    EXPECT_EQ(colors[7].rgbBlue, 255 - 7);
    DeleteObject(h);
}

// ------------------------------------------------------------------ row order

TEST(BmpReader, RowOrderThroughTheHandleAndTheCopy) {
    // A 1 x 3 grey image whose rows lie 10, 20, 30 in the file. Handles deliver their
    // rows top row first; the copy with order 0 gives the record's bottom-up layout.
    struct Case {
        int32_t height;
        uint8_t handleTopFirst[3];
        uint8_t recordBottomFirst[3];
    } cases[] = {
        {3, {30, 20, 10}, {10, 20, 30}},   // bottom-up file: first file row is the bottom
        {-3, {10, 20, 30}, {30, 20, 10}},  // top-down file: first file row is the top
    };
    // With equal channels the blue byte of an entry is its index, so the conversion on loading
    // leaves 10, 20 and 30 as they are and only the row order can differ.
    auto grey = [](uint32_t i) { return (i << 16) | (i << 8) | i; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        BmpSpec s;
        s.width = 1;
        s.height = c.height;
        s.palette = Palette256(grey);
        // One pixel per row, padded to 4 bytes, so row r begins at byte 4 * r both here and in the
        // buffers read back.
        s.pixels = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
        Bytes bmp = BuildBmp(s);
        HBITMAP h = _qv_load_bmp_memory(bmp.data(), bmp.size());
        ASSERT_NE(h, nullptr);
        uint8_t rows[12] = {0};
        // The result of 12 is three rows of 4 bytes. It confirms the row size that the next loop
        // relies on.
        ASSERT_EQ(GetBitmapBits(h, sizeof rows, rows), 12);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(rows[4 * r], c.handleTopFirst[r]) << r;
        QVBitmap out{};
        // Order 0 turns the rows round on their way from the handle: 30, 20, 10 comes out as 10,
        // 20, 30. The output must report a positive height for both signs in the file.
        ASSERT_EQ(_qv_copy_bitmap(nullptr, nullptr, h, 0, 0, &out), 0);
        EXPECT_EQ(out.bmHeight, 3);
        EXPECT_EQ(out.bmWidthBytes, 4);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(static_cast<uint8_t *>(out.bmBits)[4 * r], c.recordBottomFirst[r]) << r;
        // The last argument must match the heap flag given to the copy, which was 0 here, since it
        // selects how the pixels are released.
        _qv_free_copied_pixels(&out, 0);
        DeleteObject(h);
    }
}

TEST(BmpReader, IndependentWriterPageReadsBackUnchanged) {
    // A real symbol page written by the test helpers' own BMP writer, 8 and 1 bit.
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE128, "BMP-42", 2);
    ASSERT_TRUE(sym.ok()) << sym.error;
    kbtest::Page page = kbtest::PageWithSymbol(sym, 7);
    for (int bpp : {8, 1}) {
        SCOPED_TRACE(bpp);
        kbtest::BmpOptions o;
        o.bitsPerPixel = bpp;
        // Index 0 is white in both files. At 8 bits the stored indexes therefore do not equal the
        // grey values, and the comparison succeeds only if the reader has converted them through
        // the palette.
        o.whiteFirst = true;
        kbtest::Bytes bmp;
        ASSERT_TRUE(kbtest::WriteBmp(bmp, page, o));
        HBITMAP h = _qv_load_bmp_memory(bmp.data(), bmp.size());
        ASSERT_NE(h, nullptr);
        QVBitmap out{};
        ASSERT_EQ(_qv_copy_bitmap(nullptr, nullptr, h, 0, 0, &out), 0);
        kbtest::PixelBuffer want = bpp == 8 ? kbtest::ToGrey8(page) : kbtest::To1Bit(page, kbtest::RowOrder::BottomUp, kbtest::BitSense::SetIsBlack);
        // Stride and height are asserted before any pixel is read, because both comparisons below
        // walk the copied buffer with these sizes.
        ASSERT_EQ(out.bmWidthBytes, want.stride);
        ASSERT_EQ(out.bmHeight, want.height);
        const auto *got = static_cast<const uint8_t *>(out.bmBits);
        if (bpp == 8) {
            EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), got));
        } else {
            // 1 bit stays as stored: with white first a set bit is black.
            int diffs = 0;
            for (int y = 0; y < page.height; ++y)
                for (int x = 0; x < page.width; ++x) {
                    // The leftmost pixel is the highest bit of a byte. For x = 10 this takes byte
                    // 1 and mask 0x80 >> 2 = 0x20.
                    bool set = got[static_cast<size_t>(y) * out.bmWidthBytes + x / 8] & (0x80 >> (x & 7));
                    // Copied rows run from the bottom up and page rows from the top down, so row 0
                    // of the copy is compared with page row height - 1.
                    bool black = page.at(x, page.height - 1 - y) < 128;
                    // Mismatches are counted and checked once after the loops, so a wrong polarity
                    // gives one failure with a number instead of one message per pixel.
                    diffs += set != black;
                }
            EXPECT_EQ(diffs, 0);
        }
        _qv_free_copied_pixels(&out, 0);
        DeleteObject(h);
    }
}

// ------------------------------------------------------------------ short pixel data

TEST(BmpReader, PixelDataEndingEarly) {
    // A 2 x 2 24-bit image whose file holds only its first row (8 of 16 bytes).
    struct Case {
        uint32_t sizeImage;
        bool memoryLoads;  // the memory reader needs every byte it asks for
    } cases[] = {{0, true}, {16, false}};
    // The two cases differ only in the declared image size. With 0 the memory reader makes do with
    // the 8 bytes left in the block; with 16 it asks for more than the block holds and the load
    // fails.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sizeImage);
        BmpSpec s;
        s.bitCount = 24;
        s.sizeImage = c.sizeImage;
        s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
        Loaded l;
        LoadBoth(BuildBmp(s), "short.bmp", l);
        // The missing second row must come out as zeros, not as leftover memory. With a positive
        // height that row is the top of the image.
        Bytes expected = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_NE(l.fromFile, nullptr);  // the file reader reads only the bytes present
        EXPECT_EQ(SectionBytes(l.fromFile), expected);
        EXPECT_EQ(l.fromMemory != nullptr, c.memoryLoads);
        if (l.fromMemory) {
            EXPECT_EQ(SectionBytes(l.fromMemory), expected);
        }
    }
}

TEST(BmpReader, SmallValidFileInMemoryIsRead) {
    // Far fewer than 14 + 1068 bytes: the header read asks only for what the headers hold.
    BmpSpec s;
    s.width = 8;
    s.height = 1;
    s.bitCount = 1;
    s.palette = {0x000000, 0xFFFFFF};
    s.pixels = {0xA5, 0, 0, 0};
    Bytes bmp = BuildBmp(s);
    // 14 + 40 + 8 + 4: both headers, two palette entries and one padded row. The check keeps the
    // fixture small enough for what the test is about.
    ASSERT_EQ(bmp.size(), 66u);
    HBITMAP h = _qv_load_bmp_memory(bmp.data(), bmp.size());
    ASSERT_NE(h, nullptr);
    // One-bit data is not converted, so 0xA5 and its three padding bytes must return unchanged.
    EXPECT_EQ(SectionBytes(h), s.pixels);
    DeleteObject(h);
}

// ------------------------------------------------------------------ broken files

TEST(BmpReader, BrokenHeadersAreRefusedCleanly) {
    // A spec that only needs one thing changed at a time. Its whole file is 14 + 40 + 1024 + 8 =
    // 1086 bytes, and the cuts in the table are measured against that.
    BmpSpec good;
    good.pixels.assign(8, 0x11);
    good.palette = Palette256([](uint32_t i) { return i * 0x010101u; });
    struct Case {
        const char *what;
        BmpSpec spec;
        // Since 0 stands for the whole file, an empty file cannot be expressed as a case here.
        size_t cutTo;  // 0: whole file
        int poke;      // -1: none; else byte offset set to pokeValue
        uint8_t pokeValue;
    };
    // Copies the good spec, applies one change and returns it, so no case inherits the damage of
    // another. The inner lambdas capture nothing because the parameter is a function pointer.
    auto with = [&](void (*f)(BmpSpec &)) {
        BmpSpec s = good;
        f(s);
        return s;
    };
    // The cuts stop in turn inside the file header, right after it, inside the info header (40 of
    // 54 bytes) and halfway through the palette (512 of 1024). INT32_MIN is listed on its own
    // because it has no positive counterpart. The 70000 x 70000 case has a valid row of 210000
    // bytes, but needs 14.7 thousand million bytes in total.
    std::vector<Case> cases = {
        {"shorter than the file header", good, 10, -1, 0},
        {"file header only", good, 14, -1, 0},
        {"no BM", good, 0, 1, 'X'},
        {"info header cut", good, 40, -1, 0},
        {"palette cut short", good, 14 + 40 + 512, -1, 0},
        {"core header", with([](BmpSpec &s) { s.headerSize = 12; }), 0, -1, 0},
        {"header longer than any version", with([](BmpSpec &s) { s.headerSize = 200; }), 0, -1, 0},
        {"zero width", with([](BmpSpec &s) { s.width = 0; }), 0, -1, 0},
        {"negative width", with([](BmpSpec &s) { s.width = -2; }), 0, -1, 0},
        {"zero height", with([](BmpSpec &s) { s.height = 0; }), 0, -1, 0},
        {"most negative height", with([](BmpSpec &s) { s.height = INT32_MIN; }), 0, -1, 0},
        {"unknown depth", with([](BmpSpec &s) { s.bitCount = 7; }), 0, -1, 0},
        {"depth 0", with([](BmpSpec &s) { s.bitCount = 0; }), 0, -1, 0},
        {"two planes", with([](BmpSpec &s) { s.planes = 2; }), 0, -1, 0},
        {"run-length encoded", with([](BmpSpec &s) { s.compression = 1; }), 0, -1, 0},
        {"pixels said to start past the end", with([](BmpSpec &s) { s.offBits = 0x7FFFFFF0; }), 0, -1, 0},
        {"size overflowing 32 bits", with([](BmpSpec &s) { s.width = 0x7FFFFFFF; s.height = 0x7FFFFFFF; s.bitCount = 32; }), 0, -1, 0},
        {"rows beyond what a bitmap may hold", with([](BmpSpec &s) { s.width = 70000; s.height = 70000; s.bitCount = 24; }), 0, -1, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        Bytes bmp = BuildBmp(cases[i].spec);
        // Cutting comes before poking, so a poke offset must lie inside the shortened data. The
        // one case that pokes uses the whole file.
        if (cases[i].cutTo) bmp.resize(cases[i].cutTo);
        if (cases[i].poke >= 0) bmp[cases[i].poke] = cases[i].pokeValue;
        Loaded l;
        LoadBoth(bmp, "broken.bmp", l);
        // Both readers must refuse each case. If one of them did return a handle, Loaded would
        // still delete it at the end of the round.
        EXPECT_EQ(l.fromMemory, nullptr);
        EXPECT_EQ(l.fromFile, nullptr);
    }
}

TEST(BmpReader, RandomlyDamagedHeadersNeverReadOutsideTheData) {
    // Damage the headers of a valid file at random; whatever loads must be a bitmap
    // whose own description is consistent. The sanitizer build checks every access.
    BmpSpec s;
    s.width = 5;
    s.height = 3;
    s.palette = Palette256([](uint32_t i) { return i * 0x010101u; });
    // Three rows of 5 bytes, each padded to 8.
    s.pixels.assign(24, 0x42);
    const Bytes valid = BuildBmp(s);
    // The constant seed makes the sweep repeatable: the trial number printed with a failure leads
    // to the same damaged bytes on the next run.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 400; ++trial) {
        Bytes b = valid;
        int hits = 1 + static_cast<int>(rng() % 4);
        // One to four hits, all within the first 54 bytes, so the palette and the pixels stay
        // intact. The same byte may be hit twice.
        for (int k = 0; k < hits; ++k) b[rng() % (14 + 40)] = static_cast<uint8_t>(rng());
        // Huge sizes have their own cases; here they would only make the sweep slow.
        int32_t w, ht;
        // Width and height lie at 14 + 4 and 14 + 8. They are copied out with memcpy because these
        // offsets need not suit the alignment of an int32_t.
        std::memcpy(&w, &b[18], 4);
        std::memcpy(&ht, &b[22], 4);
        if (w > 1024 || w < -1024 || ht > 1024 || ht < -1024) {
            // The two fields lie next to each other, so 8 bytes restore both at once, even if only
            // one of them was too large.
            std::memcpy(&b[18], &valid[18], 8);
        }
        // About one trial in three is also cut short. The new length is below the current one and
        // may be 0, so empty input is part of the sweep.
        if (rng() % 3 == 0) b.resize(rng() % b.size());
        HBITMAP h = _qv_load_bmp_memory(b.data(), b.size());
        if (h) {
            BITMAP bm;
            ASSERT_NE(GetObject(h, sizeof bm, &bm), 0) << trial;
            EXPECT_GT(bm.bmWidth, 0) << trial;
            EXPECT_GT(bm.bmHeight, 0) << trial;
            // A row must have room for all its pixels: 5 pixels at 8 bits need 40 bits, and an
            // 8-byte row has 64. The products are taken in 64 bits so that a bad width cannot wrap
            // and pass.
            EXPECT_GE(static_cast<int64_t>(bm.bmWidthBytes) * 8, static_cast<int64_t>(bm.bmWidth) * bm.bmBitsPixel) << trial;
            QVBitmap out{};
            // Copying reads the pixel rows that the bitmap claims to have, which gives the
            // sanitizer something to check. Refusal is allowed, so only a successful copy is
            // released.
            if (_qv_copy_bitmap(nullptr, nullptr, h, 0, 0, &out) == 0) _qv_free_copied_pixels(&out, 0);
            DeleteObject(h);
        }
    }
}

// ------------------------------------------------------------------ memory read

TEST(BmpMemRead, CopiesUpToTheEndAndMovesTheCursor) {
    const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        // From 4, a request for 4 bytes finds 2 and stops at 6. A cursor of 9 already lies past
        // the 6-byte block: nothing may be copied and the cursor must stay, although 6 - 9 would
        // wrap to a huge unsigned count.
        size_t cursor, count, copied, cursorAfter;
    } cases[] = {
        {0, 4, 4, 4}, {4, 4, 2, 6}, {6, 1, 0, 6}, {9, 1, 0, 9}, {2, 0, 0, 2},
    };
    for (const Case &c : cases) {
        uint8_t dst[8] = {0};
        size_t cursor = c.cursor;
        EXPECT_EQ(_qv_mem_read(sizeof block, block, &cursor, dst, c.count), c.copied) << c.cursor;
        EXPECT_EQ(cursor, c.cursorAfter) << c.cursor;
        // The first byte is compared only if something was copied, because cursors 6 and 9 would
        // index outside the block.
        if (c.copied) {
            EXPECT_EQ(dst[0], block[c.cursor]);
        }
    }
}

// ------------------------------------------------------------------ sizes

TEST(BmpSizes, DibImageSize) {
    struct Case {
        int32_t width, height;
        uint16_t bits;
        uint64_t size;
    } cases[] = {
        {100, 50, 1, 16 * 50}, {3, 2, 4, 4 * 2},   {5, 1, 8, 8},      {3, 1, 16, 8},  {5, 2, 24, 16 * 2},
        {3, 1, 32, 12},        {-5, -2, 24, 32},   {4, 4, 2, 0},      {4, 4, 0, 0},   {9, 1, 1, 4},
        {INT32_MIN, INT32_MIN, 32, UINT64_MAX},
    };
    for (const Case &c : cases) {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = c.width;
        h.biHeight = c.height;
        h.biBitCount = c.bits;
        EXPECT_EQ(_qv_dib_image_size(&h), c.size) << c.width << "x" << c.height << "x" << c.bits;
    }
}

// A zero count means the full table of the depth, up to 8 bits. Core headers of 12 bytes have
// 3-byte entries, so 256 colours take 768 bytes. Compression 3 with a 40-byte header adds three
// 4-byte masks behind it, while a 124-byte header holds them itself and adds none. A count of
// 0xFFFFFFFF must be multiplied in 64 bits.
TEST(BmpSizes, ColourTableSize) {
    struct Case {
        uint32_t headerSize;
        uint16_t bits;
        uint32_t compression;
        uint32_t used;
        uint64_t bytes;
    } cases[] = {
        {40, 1, 0, 0, 8},   {40, 4, 0, 0, 64},  {40, 8, 0, 0, 1024},   {40, 24, 0, 0, 0},
        {40, 8, 0, 3, 12},  {40, 24, 0, 2, 8},  {40, 32, 3, 0, 12},    {124, 32, 3, 0, 0},
        {124, 8, 0, 0, 1024}, {40, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFull * 4},
        {12, 1, 0, 0, 6},   {12, 4, 0, 0, 48},  {12, 8, 0, 0, 768},    {12, 24, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Forty bytes are enough even for the 124-byte cases, so the function may read only fields
        // that lie within the first 40.
        uint8_t header[40] = {0};
        std::memcpy(header, &c.headerSize, 4);
        // The bit count sits at 10 in a core header and at 14 in the longer ones, because the core
        // header stores width and height in 2 bytes each. It has no compression or colour count to
        // set.
        if (c.headerSize == 12) {
            std::memcpy(header + 10, &c.bits, 2);
        } else {
            std::memcpy(header + 14, &c.bits, 2);
            std::memcpy(header + 16, &c.compression, 4);
            std::memcpy(header + 32, &c.used, 4);
        }
        EXPECT_EQ(_qv_dib_color_table_size(header), c.bytes)
            << c.headerSize << " " << c.bits << " " << c.compression << " " << c.used;
    }
}

// ------------------------------------------------------------------ resolution and polarity

struct InstanceGuard {
    BarcodeInstance *p = mtCreateBarcodeInstance();
    ~InstanceGuard() { mtDestroyBarcodeInstance(p); }
};

// The resolution is pels per metre times 0.0254 with the fraction dropped: 11812 gives 300.02 and
// so 300, 7874 gives 199.9996 and so 199. Values of zero or below give 200, and large ones stop at
// 65535. Polarity becomes 0 only for a 1-bit file whose first palette entry has all four bytes
// 0xFF; otherwise the earlier value stays, be it 0 or 1.
TEST(BmpResolution, PelsPerMetreAndFirstPaletteEntry) {
    struct Case {
        int32_t pelsPerMeter;
        uint16_t bits;
        uint32_t firstEntry;
        int16_t photometricBefore;
        uint16_t dpi;
        int16_t photometricAfter;
    } cases[] = {
        {11811, 8, 0x000000, 1, 299, 1},        // 299.9994: truncated, not rounded
        {11812, 8, 0x000000, 1, 300, 1},
        {7874, 8, 0x000000, 1, 199, 1},
        {0, 8, 0x000000, 1, 200, 1},            // none given
        {-5000, 8, 0x000000, 1, 200, 1},        // nonsense is no resolution
        {0x7FFFFFFF, 8, 0x000000, 1, 65535, 1}, // beyond 16 bits
        {11811, 1, 0xFFFFFFFFu, 1, 299, 0},     // white first, fourth byte set: zero is white
        {11811, 1, 0x00FFFFFFu, 1, 299, 1},     // fourth byte 0: left unchanged
        {11811, 1, 0x00FFFFFFu, 0, 299, 0},
        {11811, 8, 0xFFFFFFFFu, 1, 299, 1},     // only 1-bit files
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        BmpSpec s;
        s.bitCount = c.bits;
        s.pelsPerMeter = c.pelsPerMeter;
        s.palette = {c.firstEntry, 0};
        s.clrUsed = 2;
        s.pixels.assign(8, 0);
        std::string path = TempPath("res.bmp");
        ASSERT_TRUE(WriteBytes(path, BuildBmp(s)));
        InstanceGuard inst;
        ASSERT_NE(inst.p, nullptr);
        inst.p->cachedPhotometric = c.photometricBefore;
        // Cleared beforehand so that the check after the call shows that success leaves no error
        // behind.
        inst.p->nLastError = 0;
        EXPECT_EQ(_qv_read_bmp_resolution(path.c_str(), inst.p), 1);
        EXPECT_EQ(inst.p->cachedBitmapResolution, c.dpi);
        EXPECT_EQ(inst.p->cachedPhotometric, c.photometricAfter);
        EXPECT_EQ(inst.p->nLastError, 0);
        remove(path.c_str());
    }
}

// With a 124-byte header the first palette entry lies at 14 + 124 = 138. The bytes at 54 are zero
// filler, so a reader looking there would leave the polarity at 1.
TEST(BmpResolution, LongerHeaderTakesTheEntryAfterIt) {
    BmpSpec s;
    s.headerSize = 124;
    s.bitCount = 1;
    s.palette = {0xFFFFFFFFu, 0};
    s.pixels.assign(8, 0);
    std::string path = TempPath("res124.bmp");
    ASSERT_TRUE(WriteBytes(path, BuildBmp(s)));
    InstanceGuard inst;
    inst.p->cachedPhotometric = 1;
    EXPECT_EQ(_qv_read_bmp_resolution(path.c_str(), inst.p), 1);
    EXPECT_EQ(inst.p->cachedPhotometric, 0);
    remove(path.c_str());
}

TEST(BmpResolution, FailuresSetTheirErrorCodes) {
    BmpSpec s;
    s.pixels.assign(8, 0);
    // No palette is given, so the file is 14 + 40 + 8 = 62 bytes, long enough for every cut below.
    Bytes whole = BuildBmp(s);
    struct Case {
        const char *what;
        size_t bytes;  // 0: no file at all
        int32_t error;
    } cases[] = {
        {"missing file", 0, 1009},
        {"file header cut", 10, 1010},
        {"info header cut", 14 + 43, 1011},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("resfail.bmp");
        // A file left by an earlier round would turn the missing-file case into a readable one.
        remove(path.c_str());
        if (c.bytes) {
            ASSERT_TRUE(WriteBytes(path, Bytes(whole.begin(), whole.begin() + c.bytes)));
        }
        InstanceGuard inst;
        // A value that no successful read here would produce by default, so any write to the field
        // on a failing path shows up.
        inst.p->cachedBitmapResolution = 123;
        EXPECT_EQ(_qv_read_bmp_resolution(path.c_str(), inst.p), 0);
        EXPECT_EQ(inst.p->nLastError, c.error);
        EXPECT_NE(inst.p->nLastWinError, 0u);
        EXPECT_EQ(inst.p->cachedBitmapResolution, 123);  // nothing read, nothing changed
        remove(path.c_str());
    }
}

// ------------------------------------------------------------------ 24-bit to grey

TEST(BmpToGrey, AveragesAndChecksTheBlock) {
    // 2 x 2, rows of 6 bytes padded to 8: (b + g + r) / 3 rounded down.
    BmpSpec s;
    s.bitCount = 24;
    // The sums are 4, 764, 30 and 180, giving 1, 254, 10 and 60. The first two show the rounding:
    // 4 / 3 = 1.33 and 764 / 3 = 254.67 both go down.
    s.pixels = {1, 1, 2, 255, 255, 254, 0, 0, 10, 10, 10, 30, 60, 90, 0, 0};
    Bytes bmp = BuildBmp(s);
    struct Case {
        int32_t height;
        size_t cut;  // bytes removed from the end
        bool ok;
        uint8_t rows[2][2];  // record rows, bottom row first
    } cases[] = {
        {2, 0, true, {{1, 254}, {10, 60}}},   // ends exactly at the end of the block
        {2, 1, false, {}},                    // one byte shorter
        {-2, 0, true, {{10, 60}, {1, 254}}},  // top-down file turned over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " cut " << c.cut);
        Bytes b = bmp;
        int32_t h = c.height;
        // Only the height at byte 22 is changed in the finished file, so the pixel bytes are
        // identical in all cases and the swapped rows come from the sign alone.
        std::memcpy(&b[22], &h, 4);
        // The byte cut off is only padding of the last row, but the block must still hold full
        // padded rows: 14 + 40 + 16 = 70 bytes.
        b.resize(b.size() - c.cut);
        QVBitmap *g = _qv_bmp24_to_grey_bitmap(b.data(), b.size());
        ASSERT_EQ(g != nullptr, c.ok);
        // Ends the round for the refused case, where there is no record to look at or release.
        if (!g) continue;
        EXPECT_EQ(g->bmType, 0);
        EXPECT_EQ(g->bmWidth, 2);
        EXPECT_EQ(g->bmHeight, 2);
        EXPECT_EQ(g->bmWidthBytes, 4);
        EXPECT_EQ(g->bmPlanes, 1);
        EXPECT_EQ(g->bmBitsPixel, 8);
        const auto *p = static_cast<const uint8_t *>(g->bmBits);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(p[r * 4 + x], c.rows[r][x]) << r << "," << x;
        // The record and its pixels are two separate allocations. The pixels go first because
        // their pointer is stored in the record.
        free(g->bmBits);
        free(g);
    }
}

TEST(BmpToGrey, RefusesOtherDepthsAndBrokenHeaders) {
    BmpSpec eight;
    eight.pixels.assign(8, 0);
    BmpSpec bigOffset;
    bigOffset.bitCount = 24;
    bigOffset.pixels.assign(16, 0);
    // Adding the 16 image bytes to this offset in 32 bits gives exactly 0, which would look as if
    // it fitted. The bounds check has to be made in a wider type or by subtraction.
    bigOffset.offBits = 0xFFFFFFF0;
    BmpSpec huge;
    huge.bitCount = 24;
    huge.width = 0x7FFFFFFF;
    huge.height = 0x7FFFFFFF;
    BmpSpec negativeWidth;
    negativeWidth.bitCount = 24;
    negativeWidth.width = -2;
    negativeWidth.pixels.assign(16, 0);
    for (const BmpSpec *s : {&eight, &bigOffset, &huge, &negativeWidth}) {
        Bytes b = BuildBmp(*s);
        EXPECT_EQ(_qv_bmp24_to_grey_bitmap(b.data(), b.size()), nullptr);
    }
    Bytes shortBlock = BuildBmp(bigOffset);
    // Less than the 54 bytes of the two headers, so the header fields must not be read before the
    // length has been checked.
    shortBlock.resize(40);
    EXPECT_EQ(_qv_bmp24_to_grey_bitmap(shortBlock.data(), shortBlock.size()), nullptr);
}

// ------------------------------------------------------------------ copies

// Three rows of 4 bytes whose first bytes are 1, 2, 3 in buffer order.
struct ThreeRows {
    uint8_t bytes[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    // The record points into this object and does not own the bytes, so ThreeRows must outlive it.
    // At 1 bit, 32 pixels fill a 4-byte row without padding. The sign of the height is passed on
    // as given.
    QVBitmap record(int32_t height) {
        return QVBitmap{0, 32, height, 4, 1, 1, bytes};
    }
};

// The output height is 3 in every case; the sign only decides the row order. For a record with
// positive height, flag 0 reverses and flag 1 keeps; a negative height swaps the two. A handle
// counts as top row first and acts like the positive record.
TEST(BmpCopy, RowOrdersOfRecordsAndHandles) {
    struct Case {
        bool handle;  // a top-down handle made from the rows, else the record itself
        int32_t height;
        int order;
        int globalHeap;
        uint8_t first[3];  // first bytes of the output rows
    } cases[] = {
        {false, 3, 0, 0, {3, 2, 1}},   // positive height, flag 0: reversed
        {false, 3, 1, 1, {1, 2, 3}},   // flag 1: same order
        {false, -3, 0, 1, {1, 2, 3}},  // negative height turns both round
        {false, -3, 1, 0, {3, 2, 1}},
        {true, 3, 0, 1, {3, 2, 1}},    // handles deliver top row first
        {true, 3, 1, 0, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << c.handle << " height " << c.height << " order " << c.order);
        ThreeRows rows;
        QVBitmap src = rows.record(c.height);
        HBITMAP h = nullptr;
        if (c.handle) {
            // The rows are handed over with the first one as the top, which is what makes the
            // handle cases comparable with the record cases.
            h = kbCreateBitmap(32, 3, 1, rows.bytes, 4, nullptr, 0);
            ASSERT_NE(h, nullptr);
        }
        QVBitmap out{};
        ASSERT_EQ(_qv_copy_bitmap(nullptr, c.handle ? nullptr : &src, h, c.order, c.globalHeap, &out), 0);
        EXPECT_EQ(out.bmWidth, 32);
        EXPECT_EQ(out.bmHeight, 3);
        EXPECT_EQ(out.bmWidthBytes, 4);
        EXPECT_EQ(out.bmPlanes, 1);
        EXPECT_EQ(out.bmBitsPixel, 1);
        // The output must be its own allocation. If it shared the source's bytes, releasing it
        // would free memory inside ThreeRows.
        EXPECT_NE(out.bmBits, static_cast<void *>(rows.bytes));
        for (int r = 0; r < 3; ++r) EXPECT_EQ(static_cast<uint8_t *>(out.bmBits)[4 * r], c.first[r]) << r;
        _qv_free_copied_pixels(&out, c.globalHeap);
        if (h) DeleteObject(h);
    }
}

TEST(BmpCopy, HandleWithUnpaddedRowsUsesItsOwnRowSize) {
    // A device bitmap 100 pixels wide at 1 bit keeps rows of 13 bytes: fewer bytes come
    // back than the padded size asked, and the copy must follow the 13-byte rows.
    uint8_t rows[13 * 3];
    // The values run from 0 to 38 without repeating, so a row read from the wrong place is
    // visible: row 1 must start with 13, and stepping by 16 would give 16.
    for (int i = 0; i < 13 * 3; ++i) rows[i] = static_cast<uint8_t>(i);
    BITMAP bm{0, 100, 3, 13, 1, 1, rows};
    HBITMAP h = CreateBitmapIndirect(&bm);
    ASSERT_NE(h, nullptr);
    QVBitmap out{};
    // Order 1 keeps the row order. The output rows are 100 bits rounded up to 16 bytes, so each
    // 13-byte source row is followed by three bytes that must be zero.
    ASSERT_EQ(_qv_copy_bitmap(nullptr, nullptr, h, 1, 0, &out), 0);
    EXPECT_EQ(out.bmWidthBytes, 16);
    const auto *p = static_cast<const uint8_t *>(out.bmBits);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 13; ++k) EXPECT_EQ(p[r * 16 + k], r * 13 + k) << r << "," << k;
        for (int k = 13; k < 16; ++k) EXPECT_EQ(p[r * 16 + k], 0) << r << "," << k;
    }
    _qv_free_copied_pixels(&out, 0);
    DeleteObject(h);
}

TEST(BmpCopy, UnusableSourcesAndHandles) {
    uint8_t pixels[64] = {0};
    struct Case {
        const char *what;
        QVBitmap record;
    } cases[] = {
        {"row too short for width and depth", {0, 100, 2, 8, 1, 1, pixels}},
        {"24-bit row too short", {0, 5, 2, 12, 1, 24, pixels}},
        {"no pixels", {0, 8, 2, 4, 1, 8, nullptr}},
        {"zero height", {0, 8, 0, 8, 1, 8, pixels}},
        {"negative width", {0, -8, 2, 8, 1, 8, pixels}},
        {"negative row size", {0, 8, 2, -8, 1, 8, pixels}},
        {"unknown depth", {0, 8, 2, 8, 1, 3, pixels}},
        {"beyond what a bitmap may hold", {0, 0x40000000, 0x40000000, 0x40000000, 1, 8, pixels}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InstanceGuard inst;
        QVBitmap out{};
        EXPECT_EQ(_qv_copy_bitmap(inst.p, &c.record, nullptr, 0, 0, &out), -1);
        EXPECT_EQ(inst.p->nLastError, 1013);
        // A refused copy must leave no pixel pointer behind, so there is nothing for the caller to
        // release.
        EXPECT_EQ(out.bmBits, nullptr);
    }
    // A handle that is not one of ours cannot be described: 1014, and the copy goes on
    // with an empty description.
    alignas(16) uint8_t notABitmap[64] = {0};
    InstanceGuard inst;
    QVBitmap out{};
    // The return value is 0 here, so a caller that looks only at it does not learn of the failure.
    // nLastError is what tells this case from a real copy, along with the zero height and row
    // size.
    EXPECT_EQ(_qv_copy_bitmap(inst.p, nullptr, reinterpret_cast<HBITMAP>(notABitmap), 0, 1, &out), 0);
    EXPECT_EQ(inst.p->nLastError, 1014);
    EXPECT_EQ(out.bmHeight, 0);
    EXPECT_EQ(out.bmWidthBytes, 0);
    // The empty copy counts as successful and is therefore released like any other, with the heap
    // flag it was made with.
    _qv_free_copied_pixels(&out, 1);
}

// ------------------------------------------------------------------ red and blue

TEST(BmpSwap, OnlyTwentyFourBitPixelsChange) {
    struct Case {
        uint16_t bits;
        Bytes before, after;
    } cases[] = {
        {24, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE},
         {3, 2, 1, 6, 5, 4, 0xEE, 0xEE, 9, 8, 7, 12, 11, 10, 0xEE, 0xEE}},
        {32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        Bytes b = c.before;
        int32_t width = c.bits == 8 ? 2 : 2;
        // Each fixture has two rows, so half its length is the row size: 8 bytes at 24 and 32
        // bits, 4 bytes at 8 bits.
        int32_t stride = static_cast<int32_t>(b.size() / 2);
        QVBitmap bm{0, width, 2, stride, 1, c.bits, b.data()};
        _qv_swap_red_blue(&bm);
        EXPECT_EQ(b, c.after) << c.bits;
    }
}

// ------------------------------------------------------------------ packed DIBs

TEST(BmpPackedDib, DescriptionResolutionAndPolarity) {
    const uint8_t rows[2] = {0x80, 0x01};  // 8 x 2, 1 bit, top row first
    struct Case {
        int32_t dpi;
        uint32_t first;
        uint16_t resolution;
        uint16_t photometric;
    } cases[] = {
        {300, 0xFFFFFFFFu, 300, 0}, {200, 0x00FFFFFFu, 200, 1}, {0, 0x000000, 200, 1}, {299, 0xFFFFFFFFu, 299, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        uint32_t palette[2] = {c.first, 0};
        void *dib = kbCreatePackedDib(8, 2, 1, rows, 1, palette, 2, c.dpi);
        ASSERT_NE(dib, nullptr);
        QVBitmap desc{};
        // The 9 is neither polarity, so the comparison proves that the function wrote a value and
        // did not just leave the one it found.
        uint16_t res = 0, photo = 9;
        ASSERT_EQ(_qv_packed_dib_bitmap(GlobalLock(dib), GlobalSize(dib), &desc, &res, &photo), 0);
        // A DIB made with 0 dpi reports 200, the same default as for files.
        EXPECT_EQ(res, c.resolution);
        // Polarity is 0 only if the first entry is 0xFFFFFFFF. White with a zero fourth byte gives
        // 1, as black does.
        EXPECT_EQ(photo, c.photometric);
        EXPECT_EQ(desc.bmWidthBytes, 1);  // (bits x width + 7) / 8; the copy pads it
        EXPECT_EQ(desc.bmHeight, 2);
        // The pixels start right after the 40-byte header and two 4-byte entries. The description
        // points into the DIB's own block, so the block has to stay until the copy has been made.
        EXPECT_EQ(static_cast<uint8_t *>(desc.bmBits) - static_cast<uint8_t *>(GlobalLock(dib)), 40 + 8);
        // The DIB scan's copy: same row order, rows padded to 4.
        QVBitmap out{};
        ASSERT_EQ(_qv_copy_bitmap(nullptr, &desc, nullptr, 1, 1, &out), 0);
        EXPECT_EQ(out.bmWidthBytes, 4);
        const auto *p = static_cast<const uint8_t *>(out.bmBits);
        // The creator took the rows top first and the DIB stores them bottom first. Order 1 keeps
        // that, so 0x01, the second row given, comes out first.
        EXPECT_EQ(p[0], 0x01);  // bottom row first
        EXPECT_EQ(p[4], 0x80);
        _qv_free_copied_pixels(&out, 1);
        kbFreeGlobal(dib);
    }
}

TEST(BmpPackedDib, LayoutRefusesWhatDoesNotFitTheBlock) {
    const uint8_t rows[4 * 2] = {0};
    void *dib = kbCreatePackedDib(4, 2, 8, rows, 4, nullptr, 0, 0);
    ASSERT_NE(dib, nullptr);
    auto *p = static_cast<uint8_t *>(GlobalLock(dib));
    size_t whole = GlobalSize(dib);
    // No palette was passed for 8 bits, and the block still has a full table of 256 entries. Two
    // rows of 4 bytes follow it.
    ASSERT_EQ(whole, 40u + 1024 + 8);
    QvPackedDib layout;
    EXPECT_EQ(_qv_packed_dib_layout(p, whole, &layout), 0);
    EXPECT_EQ(layout.tableBytes, 1024u);
    EXPECT_EQ(layout.imageBytes, 8u);
    // One byte less than the parts need is refused, and so is a block of 39 bytes, which cannot
    // hold the header.
    EXPECT_EQ(_qv_packed_dib_layout(p, whole - 1, &layout), -1);
    EXPECT_EQ(_qv_packed_dib_layout(p, 39, &layout), -1);
    struct Poke {
        size_t at;
        uint32_t value;
    } pokes[] = {{0, 12}, {0, 0xFFFFFFF0u}, {4, 0}, {8, 0}, {16, 1}, {32, 0x40000000u}, {4, 0x7FFFFFFF}};
    for (const Poke &k : pokes) {
        uint32_t saved;
        // The old value is kept and put back at the end of the round, so each poke is tested on an
        // otherwise valid block.
        std::memcpy(&saved, p + k.at, 4);
        std::memcpy(p + k.at, &k.value, 4);
        EXPECT_EQ(_qv_packed_dib_layout(p, whole, &layout), -1) << k.at << "=" << k.value;
        QVBitmap desc;
        // The description is built on the same layout check and must refuse the same blocks.
        EXPECT_EQ(_qv_packed_dib_bitmap(p, whole, &desc, nullptr, nullptr), -1) << k.at;
        std::memcpy(p + k.at, &saved, 4);
    }
    kbFreeGlobal(dib);
}

// ------------------------------------------------------------------ BMP writer

// A packed DIB in a global block built from raw parts.
HGLOBAL MakeDib(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                uint32_t sizeImage, uint32_t clrUsed, size_t tableBytes, size_t imageBytes) {
    // GPTR clears the block, so the part of a longer header beyond the 40 bytes written below is
    // zero. The sizes are taken as given and may disagree with the header on purpose.
    HGLOBAL g = GlobalAlloc(GPTR, headerSize + tableBytes + imageBytes);
    auto *p = static_cast<uint8_t *>(GlobalLock(g));
    BITMAPINFOHEADER h{};
    h.biSize = headerSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biSizeImage = sizeImage;
    h.biClrUsed = clrUsed;
    // Copies no more than the header size, so a 12-byte header keeps only size, width and height
    // and the table bytes start right behind it.
    std::memcpy(p, &h, headerSize < 40 ? headerSize : 40);
    // A running pattern over table and pixels, so missing, repeated or shifted bytes show up when
    // the file is compared with the block.
    for (size_t i = 0; i < tableBytes + imageBytes; ++i) p[headerSize + i] = static_cast<uint8_t>(i * 7 + 1);
    return g;
}

// The pixel offset is 14 + 40 plus the table. For uncompressed data the image size is computed
// from the rows, so the wrong 999 is replaced by 16 * 2 = 32. Run-length data has no size that
// follows from its dimensions, so its own 20 is kept although 16 x 16 pixels would take 256 bytes.
TEST(BmpWriter, FileHeaderSizesAndBytes) {
    struct Case {
        const char *what;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression, sizeImage, clrUsed;
        size_t table, image;
        uint32_t expectOffset, expectImage;
    } cases[] = {
        {"3 colours used", 5, 2, 8, 0, 0, 3, 12, 16, 66, 16},
        {"1 bit, full table", 100, 50, 1, 0, 0, 0, 8, 800, 62, 800},
        {"24 bit, no table, negative height", 5, -2, 24, 0, 999, 0, 0, 32, 54, 32},
        {"run-length: its own size", 16, 16, 8, 1, 20, 2, 8, 20, 62, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = MakeDib(40, c.width, c.height, c.bits, c.compression, c.sizeImage, c.clrUsed, c.table, c.image);
        std::string path = TempPath("out.bmp");
        ASSERT_EQ(_qv_save_dib_to_bmp(dib, path.c_str()), 1);
        Bytes file = ReadBytes(path);
        // Looked up after saving, because the writer also stores the image size in the caller's
        // header. The comparison of file and block further down holds only with that updated
        // field.
        const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(dib));
        ASSERT_EQ(file.size(), 14 + 40 + c.table + c.image);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(get32(file, 2), file.size());
        EXPECT_EQ(get32(file, 6), 0u);  // both reserved words
        EXPECT_EQ(get32(file, 10), c.expectOffset);
        // The image size field lies 20 bytes into the info header, which follows the 14-byte file
        // header.
        EXPECT_EQ(get32(file, 14 + 20), c.expectImage);
        uint32_t stored;
        std::memcpy(&stored, p + 20, 4);
        EXPECT_EQ(stored, c.expectImage);  // the caller's DIB learns its size
        EXPECT_TRUE(std::equal(file.begin() + 14, file.end(), p));
        GlobalFree(dib);
        remove(path.c_str());
    }
}

TEST(BmpWriter, RefusesWithoutCreatingAFile) {
    struct Case {
        const char *what;
        uint32_t headerSize;
        size_t image;  // bytes really in the block
    } cases[] = {
        {"core header", 12, 16},
        {"longer info header", 124, 16},
        {"pixels missing from the block", 40, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = MakeDib(c.headerSize, 5, 2, 8, 0, 0, 3, 12, c.image);
        std::string path = TempPath("refused.bmp");
        // Makes sure that the check for a missing file below is about this call and not about an
        // earlier round.
        remove(path.c_str());
        EXPECT_EQ(_qv_save_dib_to_bmp(dib, path.c_str()), 0);
        EXPECT_FALSE(FileExists(path));
        GlobalFree(dib);
    }
    EXPECT_EQ(_qv_save_dib_to_bmp(nullptr, TempPath("null.bmp").c_str()), 0);
}

TEST(BmpWriter, WrittenFileReadsBackThroughTheReader) {
    uint8_t rows[3][8];
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 8; ++x) rows[r][x] = static_cast<uint8_t>(r * 80 + x * 3);
    void *dib = kbCreatePackedDib(7, 3, 8, rows, 8, nullptr, 0, 300);
    ASSERT_NE(dib, nullptr);
    std::string path = TempPath("round.bmp");
    ASSERT_EQ(_qv_save_dib_to_bmp(dib, path.c_str()), 1);
    HBITMAP h = _qv_load_bmp_file(nullptr, path.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t top[3 * 8];
    // GetBitmapBits returns the top row first, the order in which the rows were given, although
    // the file stores them the other way round.
    ASSERT_EQ(GetBitmapBits(h, sizeof top, top), static_cast<LONG>(sizeof top));
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(top[r * 8 + x], rows[r][x]) << r << "," << x;
    InstanceGuard inst;
    ASSERT_EQ(_qv_read_bmp_resolution(path.c_str(), inst.p), 1);
    // The resolution reader drops fractions, and 11811 pels per metre would come back as 299. The
    // DIB creator therefore has to store at least 11812 for 300 dpi.
    EXPECT_EQ(inst.p->cachedBitmapResolution, 300);
    DeleteObject(h);
    kbFreeGlobal(dib);
    remove(path.c_str());
}

// ------------------------------------------------------------------ bitmap dumps

TEST(BmpDump, WrittenByteExactForEachDepth) {
    struct Case {
        int32_t width, height;
        int bits;
        int32_t rowBytes;
        size_t fileBytes;
    } cases[] = {
        {100, 50, 1, 16, 24 + 16 * 50},  // 824 bytes
        {5, 3, 8, 8, 24 + 8 * 3},
        {5, 3, 24, 16, 24 + 16 * 3},
        {3, 2, 32, 12, 24 + 12 * 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // The row size without padding: 100 pixels at 1 bit take 13 bytes, while the file stores
        // 16.
        int32_t tight = (c.width * c.bits + 7) / 8;
        std::vector<uint8_t> top(static_cast<size_t>(tight) * c.height);
        for (size_t i = 0; i < top.size(); ++i) top[i] = static_cast<uint8_t>(i * 13 + 5);
        HBITMAP h = kbCreateBitmap(c.width, c.height, c.bits, top.data(), tight, nullptr, 0);
        ASSERT_NE(h, nullptr);
        std::string path = TempPath("dump.dat");
        InstanceGuard inst;
        ASSERT_EQ(_qv_save_bitmap_dump(inst.p, h, path.c_str()), 1);
        Bytes file = ReadBytes(path);
        ASSERT_EQ(file.size(), c.fileBytes);
        Bytes want;
        put32(want, 0);
        put32(want, static_cast<uint32_t>(c.width));
        put32(want, static_cast<uint32_t>(c.height));
        put32(want, static_cast<uint32_t>(c.rowBytes));
        put16(want, 1);
        put16(want, static_cast<uint16_t>(c.bits));
        put32(want, 0);  // the pointer field
        for (int r = 0; r < c.height; ++r) {  // bottom row of the image first
            const uint8_t *src = &top[static_cast<size_t>(c.height - 1 - r) * tight];
            want.insert(want.end(), src, src + tight);
            // The padding must be zero bytes. Leftover memory there would make two dumps of the
            // same bitmap differ.
            want.insert(want.end(), static_cast<size_t>(c.rowBytes - tight), 0);
        }
        EXPECT_EQ(file, want);

        // Read back: the record and rows as written; as a handle the first row is the
        // top, so the image comes back upside down.
        QVBitmap rec{};
        // The pixels are allocated by the reader and belong to the caller afterwards, who releases
        // them with free.
        ASSERT_EQ(_qv_read_bitmap_dump(path.c_str(), &rec), 0);
        EXPECT_EQ(rec.bmWidth, c.width);
        EXPECT_EQ(rec.bmHeight, c.height);
        EXPECT_EQ(rec.bmWidthBytes, c.rowBytes);
        EXPECT_EQ(rec.bmBitsPixel, c.bits);
        EXPECT_TRUE(std::equal(want.begin() + 24, want.end(), static_cast<uint8_t *>(rec.bmBits)));
        free(rec.bmBits);
        HBITMAP back = _qv_load_bitmap_dump(path.c_str());
        ASSERT_NE(back, nullptr);
        std::vector<uint8_t> backTop(top.size());
        // The return value is the number of bytes delivered, here with unpadded rows, so it equals
        // the size of the original buffer.
        ASSERT_EQ(kbGetBitmapPixels(back, backTop.data(), tight), static_cast<int32_t>(top.size()));
        for (int r = 0; r < c.height; ++r)
            EXPECT_TRUE(std::equal(backTop.begin() + r * tight, backTop.begin() + (r + 1) * tight,
                                   top.begin() + (c.height - 1 - r) * tight))
                << r;
        // Saving the read-back bitmap gives the same file with its rows turned round.
        ASSERT_EQ(_qv_save_bitmap_dump(inst.p, back, path.c_str()), 1);
        Bytes again = ReadBytes(path);
        ASSERT_EQ(again.size(), file.size());
        EXPECT_TRUE(std::equal(again.begin(), again.begin() + 24, file.begin()));
        for (int r = 0; r < c.height; ++r)
            EXPECT_TRUE(std::equal(again.begin() + 24 + r * c.rowBytes, again.begin() + 24 + (r + 1) * c.rowBytes,
                                   file.begin() + 24 + (c.height - 1 - r) * c.rowBytes))
                << r;
        DeleteObject(back);
        kbDeleteBitmap(h);
        remove(path.c_str());
    }
}

TEST(BmpDump, WriterFailures) {
    // The file cannot be created: the message, nothing written.
    static std::string seen;
    // The lambda captures nothing and can still reach the string because it is static.
    _pl_set_message_sink([](const char *, const char *text) { seen = text; });
    uint8_t px[8] = {0};
    HBITMAP h = kbCreateBitmap(8, 1, 8, px, 0, nullptr, 0);
    ASSERT_NE(h, nullptr);
    InstanceGuard inst;
    seen.clear();
    EXPECT_EQ(_qv_save_bitmap_dump(inst.p, h, "/nonexistent-dir-kb/x.dat"), 0);
    EXPECT_EQ(seen, "Cannot open output file");
    // Taken out again before going on, so that messages from later calls do not end up in this
    // test's string.
    _pl_set_message_sink(nullptr);
    // A handle that cannot be copied writes nothing at all.
    std::string path = TempPath("nocopy.dat");
    remove(path.c_str());
    // With no source at all the copy fails with 1013. The missing file shows that the copy is made
    // before the output is opened; in the opposite order an empty file would be left behind.
    EXPECT_EQ(_qv_save_bitmap_dump(inst.p, nullptr, path.c_str()), 0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(inst.p->nLastError, 1013);
    kbDeleteBitmap(h);
}

TEST(BmpDump, BrokenRecordsAreRefusedBeforeAllocating) {
    auto record = [](int32_t w, int32_t h, int32_t wb, uint16_t planes, uint16_t bits) {
        Bytes b;
        put32(b, 0);
        put32(b, static_cast<uint32_t>(w));
        put32(b, static_cast<uint32_t>(h));
        put32(b, static_cast<uint32_t>(wb));
        put16(b, planes);
        put16(b, bits);
        put32(b, 0xDEADBEEF);  // a stale pointer value: ignored
        return b;
    };
    Bytes cut = record(100, 50, 16, 1, 1);
    // Four bytes short of the 24-byte record: the pointer field is missing. Its value is ignored,
    // but it must still be present.
    cut.resize(20);
    struct Case {
        const char *what;
        Bytes head;
        size_t rowBytesPresent;
        bool ok;
    } cases[] = {
        {"exactly the rows", record(100, 50, 16, 1, 1), 800, true},
        {"record cut", cut, 0, false},
        {"one row byte missing", record(100, 50, 16, 1, 1), 799, false},
        {"zero width", record(0, 50, 16, 1, 1), 800, false},
        {"negative height", record(100, -50, 16, 1, 1), 800, false},
        {"zero row size", record(100, 50, 0, 1, 1), 800, false},
        {"row too small for width and depth", record(100, 50, 12, 1, 1), 800, false},
        {"24-bit row too small", record(5, 2, 12, 1, 24), 800, false},
        {"two planes", record(100, 50, 16, 2, 1), 800, false},
        {"unknown depth", record(100, 50, 16, 1, 3), 800, false},
        {"sizes overflowing", record(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 1, 8), 800, false},
        {"huge rows not in the file", record(1000, 1000000, 1000, 1, 8), 800, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.head;
        // Rows are added behind the record with a nonzero filler, so the length of the file
        // depends only on the case and not on what its record claims.
        file.resize(file.size() + c.rowBytesPresent, 0x5A);
        std::string path = TempPath("broken.dat");
        ASSERT_TRUE(WriteBytes(path, file));
        QVBitmap rec{};
        int r = _qv_read_bitmap_dump(path.c_str(), &rec);
        // The record reader and the handle loader must agree on every case, since both take the
        // same file from outside.
        EXPECT_EQ(r == 0, c.ok);
        // Only a successful read hands over pixels to release.
        if (r == 0) free(rec.bmBits);
        HBITMAP h = _qv_load_bitmap_dump(path.c_str());
        EXPECT_EQ(h != nullptr, c.ok);
        if (h) DeleteObject(h);
        remove(path.c_str());
    }
    QVBitmap rec{};
    EXPECT_EQ(_qv_read_bitmap_dump(TempPath("missing.dat").c_str(), &rec), -1);
}

}  // namespace
