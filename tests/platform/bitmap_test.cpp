// Bitmap handles: device bitmaps, DIB sections, the calls made on them, and the C
// interface that lets a caller make the handles and packed DIBs the scans take.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "kavrelbarcode_bitmap.h"
#include "platform/bitmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of distinct bytes, `stride` apart, top row first.
Bytes Pattern(int32_t rows, int32_t stride, uint8_t seed) {
    // One operand is widened to size_t so that the product is computed in that type and not in
    // 32-bit int.
    Bytes b(static_cast<size_t>(rows) * stride);
    // 29 is odd, so i * 29 modulo 256 runs through all 256 values before it repeats. With seed 3
    // the bytes begin 3, 32, 61. The buffers built here are shorter than 256 bytes, so a shifted
    // or swapped row can't compare equal by accident.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 29 + seed);
    return b;
}

// Bytes a row needs with no padding, rounded up to whole bytes: 13 pixels at 1 bit give (13 + 7) /
// 8 = 2, and 5 pixels at 4 bits give 27 / 8 = 3.
int32_t Tight(int32_t width, int bits) { return (width * bits + 7) / 8; }

// ------------------------------------------------------------------ the C interface

TEST(BitmapInterface, HandlesOfEveryDepthHoldTheCallersRows) {
    // A stride of 0 means rows packed tightly. The strides given are both wider and narrower than
    // the handle's own rows: 5 pixels at 24 bits take 15 bytes, come in 20 apart and are held 16
    // apart, while 3 pixels at 16 bits come in 6 apart and are held 8 apart.
    struct Case {
        int32_t width, height, bits, stride;
        int32_t rowBytes;  // what the handle reports: rows padded to 4 bytes
    } cases[] = {
        {13, 3, 1, 0, 4},  {100, 2, 1, 16, 16}, {5, 4, 4, 7, 4},   {7, 3, 8, 0, 8},
        {3, 2, 16, 6, 8},  {5, 3, 24, 20, 16},  {3, 2, 32, 0, 12}, {1, 1, 24, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits << " stride " << c.stride);
        int32_t tight = Tight(c.width, c.bits);
        // The resolved stride serves only to build and index the source. The call below gets
        // c.stride itself, so its own handling of 0 is exercised.
        int32_t stride = c.stride ? c.stride : tight;
        Bytes src = Pattern(c.height, stride, 3);
        KbBitmap *h = kbCreateBitmap(c.width, c.height, c.bits, src.data(), c.stride, nullptr, 0);
        ASSERT_NE(h, nullptr);

        BITMAP bm;
        ASSERT_EQ(GetObject(h, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmType, 0);
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmHeight, c.height);
        EXPECT_EQ(bm.bmWidthBytes, c.rowBytes);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmBitsPixel, c.bits);

        int32_t w = 0, ht = 0, bits = 0;
        ASSERT_EQ(kbGetBitmapInfo(h, &w, &ht, &bits), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(ht, c.height);
        EXPECT_EQ(bits, c.bits);

        // Top row first through both roads out.
        Bytes top(static_cast<size_t>(c.rowBytes) * c.height);
        ASSERT_EQ(GetBitmapBits(h, static_cast<LONG>(top.size()), top.data()), static_cast<LONG>(top.size()));
        // The output rows are set 5 bytes further apart than they need, and the filler 0xEE shows
        // up a write into the gap. The return value counts pixel bytes only: 13x3 at 1 bit gives 2
        // * 3 = 6, though the buffer has 21.
        Bytes back(static_cast<size_t>(tight + 5) * c.height, 0xEE);
        ASSERT_EQ(kbGetBitmapPixels(h, back.data(), tight + 5), tight * c.height);
        for (int32_t r = 0; r < c.height; ++r) {
            // Only the tight part is compared, since the padding has no counterpart in the source.
            // Whole bytes are compared, so at 13 pixels of 1 bit the 3 unused bits of the second
            // byte must come through as well.
            EXPECT_EQ(0, std::memcmp(&top[r * c.rowBytes], &src[r * stride], tight)) << r;
            EXPECT_EQ(0, std::memcmp(&back[r * (tight + 5)], &src[r * stride], tight)) << r;
            EXPECT_EQ(back[r * (tight + 5) + tight], 0xEE) << r;  // nothing past the row
        }
        kbDeleteBitmap(h);
    }
}

// Each row of the table breaks one rule, so a refusal points to that rule. The same arguments go
// to both creating calls, which must agree on them.
TEST(BitmapInterface, BadArgumentsGiveNoHandle) {
    uint8_t px[64] = {0};
    // Three entries are one more than a 1-bit image can index.
    uint32_t pal3[3] = {0, 0xFFFFFF, 0x808080};
    struct Case {
        const char *what;
        int32_t width, height, bits;
        const void *pixels;
        int32_t stride;
        const uint32_t *palette;
        int32_t paletteCount;
    } cases[] = {
        {"zero width", 0, 2, 8, px, 0, nullptr, 0},
        {"zero height", 2, 0, 8, px, 0, nullptr, 0},
        {"negative height", 2, -2, 8, px, 0, nullptr, 0},
        {"depth 2", 2, 2, 2, px, 0, nullptr, 0},
        {"depth 7", 2, 2, 7, px, 0, nullptr, 0},
        {"stride shorter than a row", 10, 2, 8, px, 9, nullptr, 0},
        {"negative stride", 2, 2, 8, px, -4, nullptr, 0},
        {"palette longer than the depth allows", 8, 1, 1, px, 0, pal3, 3},
        {"negative palette count", 8, 1, 1, px, 0, pal3, -1},
        {"no pixels", 2, 2, 8, nullptr, 0, nullptr, 0},
        {"larger than a bitmap may be", 0x7FFFFFFF, 0x7FFFFFFF, 32, px, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kbCreateBitmap(c.width, c.height, c.bits, c.pixels, c.stride, c.palette, c.paletteCount), nullptr);
        EXPECT_EQ(kbCreatePackedDib(c.width, c.height, c.bits, c.pixels, c.stride, c.palette, c.paletteCount, 0),
                  nullptr);
    }
    // The resolution is an argument kbCreateBitmap doesn't have, so its bad value is tried outside
    // the shared table.
    EXPECT_EQ(kbCreatePackedDib(2, 2, 8, px, 0, nullptr, 0, -1), nullptr);
    EXPECT_EQ(kbGetBitmapInfo(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(kbGetBitmapPixels(nullptr, px, 0), -1);
    // Neither release call returns anything to check; the test requires only that null is accepted
    // and the run goes on.
    kbDeleteBitmap(nullptr);
    kbFreeGlobal(nullptr);
    KbBitmap *h = kbCreateBitmap(10, 1, 8, px, 0, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kbGetBitmapPixels(h, px, 9), -1);  // stride shorter than a row
    EXPECT_EQ(kbGetBitmapPixels(h, nullptr, 0), -1);
    kbDeleteBitmap(h);
}

TEST(BitmapInterface, PaletteGivenOrGreyRamp) {
    uint8_t px[4] = {0};
    // A palette entry reads 0xRRGGBB with a fourth byte on top. In little-endian memory 0x00123456
    // is 56 34 12 00, which is the blue, green, red, reserved order of RGBQUAD.
    uint32_t pal[2] = {0xFFFFFFFFu, 0x00123456u};
    KbBitmap *h = kbCreateBitmap(8, 1, 1, px, 0, pal, 2);
    ASSERT_NE(h, nullptr);
    uint32_t n = 0;
    const RGBQUAD *q = _pl_bitmap_colors(h, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(q[0].rgbReserved, 0xFF);  // the fourth byte travels: 1-bit polarity reads it
    EXPECT_EQ(q[1].rgbRed, 0x12);
    EXPECT_EQ(q[1].rgbGreen, 0x34);
    EXPECT_EQ(q[1].rgbBlue, 0x56);
    kbDeleteBitmap(h);
    // With no palette at 8 bits the handle gets a full table of 256 entries in which entry i has
    // the value i. The ends, a neighbour and the middle are sampled.
    h = kbCreateBitmap(4, 1, 8, px, 0, nullptr, 0);
    q = _pl_bitmap_colors(h, &n);
    ASSERT_EQ(n, 256u);
    for (uint32_t i : {0u, 1u, 128u, 255u}) {
        EXPECT_EQ(q[i].rgbBlue, i);
        EXPECT_EQ(q[i].rgbRed, i);
    }
    kbDeleteBitmap(h);
}

// Without a palette the table is full size for the depth: 256 * 4 = 1024 bytes at 8 bits, 16 * 4 =
// 64 at 4 bits, none at 24. With one it holds just the entries given, 3 * 4 = 12. Pixels per metre
// are dpi / 0.0254 rounded up: 300 gives 11811.02, hence 11812, and 0 stays 0.
TEST(BitmapInterface, PackedDibLayout) {
    struct Case {
        int32_t width, height, bits;
        int32_t palette;  // entries given; 0: none
        int32_t dpi;
        uint32_t tableBytes, rowBytes, perMeter;
    } cases[] = {
        {13, 3, 1, 2, 300, 8, 4, 11812},
        {7, 2, 8, 0, 200, 1024, 8, 7875},
        {7, 2, 8, 3, 0, 12, 8, 0},
        {5, 3, 24, 0, 600, 0, 16, 23623},
        {5, 2, 4, 0, 72, 64, 4, 2835},
    };
    uint32_t pal[3] = {0xFFFFFFFFu, 0, 0x808080};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        int32_t tight = Tight(c.width, c.bits);
        Bytes src = Pattern(c.height, tight, 11);
        void *dib = kbCreatePackedDib(c.width, c.height, c.bits, src.data(), 0, c.palette ? pal : nullptr,
                                      c.palette, c.dpi);
        ASSERT_NE(dib, nullptr);
        const auto *p = static_cast<const uint8_t *>(GlobalLock(dib));
        // The size must be exact, with no slack at the end. The first case is 40 + 8 + 4 * 3 = 60
        // bytes.
        ASSERT_EQ(GlobalSize(dib), 40u + c.tableBytes + c.rowBytes * c.height);
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);  // positive: bottom row first
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, c.rowBytes * c.height);
        EXPECT_EQ(static_cast<uint32_t>(h.biXPelsPerMeter), c.perMeter);
        // biClrUsed repeats the count given, so it is 0 for a generated table, which in a DIB
        // header stands for the full table of the depth.
        EXPECT_EQ(h.biClrUsed, static_cast<uint32_t>(c.palette));
        if (c.palette) {
            EXPECT_EQ(0, std::memcmp(p + 40, pal, 4 * c.palette));
        }
        // The rows start right behind the table as it really is, so a short palette moves them:
        // with 3 entries at 8 bits they begin at byte 52, not 1064.
        const uint8_t *rows = p + 40 + c.tableBytes;
        for (int32_t r = 0; r < c.height; ++r) {
            // Stored row r is source row height - 1 - r; with three rows, stored row 0 is source
            // row 2.
            EXPECT_EQ(0, std::memcmp(rows + r * c.rowBytes, &src[(c.height - 1 - r) * tight], tight)) << r;
            // Padding must be zero, so that equal images give equal blocks byte for byte.
            for (uint32_t k = tight; k < c.rowBytes; ++k) EXPECT_EQ(rows[r * c.rowBytes + k], 0) << r;
        }
        kbFreeGlobal(dib);
    }
}

TEST(BitmapInterface, ExportedFromTheSharedLibrary) {
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not at a later call. Looking names up through this handle matters too: it searches the
    // library and its dependencies, not the test program, which links some internal functions
    // itself.
    void *lib = dlopen(KB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : {"kbCreateBitmap", "kbDeleteBitmap", "kbGetBitmapInfo", "kbGetBitmapPixels",
                             "kbCreatePackedDib", "kbFreeGlobal"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "CreateDIBSection"), nullptr);  // the platform layer stays inside
    EXPECT_EQ(dlsym(lib, "_qv_copy_bitmap"), nullptr);
    dlclose(lib);
}

// ------------------------------------------------------------------ device bitmaps

TEST(BitmapDevice, CreateBitmapIndirectChecksAndCopies) {
    // The fields run type, width, height, bytes per row, planes, depth, bits. The last row asks
    // for 0x10000000 * 0x100 = 2^36 bytes, a product that wraps to 0 in 32 bits.
    uint8_t px[64] = {0};
    struct Case {
        const char *what;
        BITMAP bm;
        bool ok;
    } cases[] = {
        {"plain 1-bit, even rows", {0, 16, 2, 2, 1, 1, px}, true},
        {"unpadded 24-bit rows", {0, 3, 2, 9, 1, 24, px}, true},
        {"no bits: zeroed", {0, 8, 2, 8, 1, 8, nullptr}, true},
        {"zero width", {0, 0, 2, 8, 1, 8, px}, false},
        {"negative height", {0, 8, -2, 8, 1, 8, px}, false},
        {"row too small", {0, 9, 2, 8, 1, 8, px}, false},
        {"two planes", {0, 8, 2, 8, 2, 8, px}, false},
        {"depth 5", {0, 8, 2, 8, 1, 5, px}, false},
        {"beyond what a bitmap may hold", {0, 0x10000000, 0x100, 0x10000000, 1, 8, px}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HBITMAP h = CreateBitmapIndirect(&c.bm);
        EXPECT_EQ(h != nullptr, c.ok);
        if (!h) continue;
        BITMAP out;
        ASSERT_NE(GetObject(h, sizeof out, &out), 0);
        // The caller's row length is kept as given: 9 bytes stay 9, where kbCreateBitmap pads its
        // rows to 4.
        EXPECT_EQ(out.bmWidthBytes, c.bm.bmWidthBytes);
        EXPECT_EQ(out.bmBits, nullptr);  // a device bitmap shows no storage
        DeleteObject(h);
    }
    // The bits are copied: changing the caller's buffer afterwards changes nothing.
    uint8_t rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BITMAP bm{0, 4, 2, 4, 1, 8, rows};
    HBITMAP h = CreateBitmapIndirect(&bm);
    ASSERT_NE(h, nullptr);
    rows[0] = 99;
    uint8_t got[8] = {0};
    EXPECT_EQ(GetBitmapBits(h, 8, got), 8);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[7], 8);
    // Fewer bytes asked than held: exactly that many, ending inside a row.
    uint8_t part[8] = {0};
    // Six bytes are the first row of 4 and half of the second; part[6] must keep its 0.
    EXPECT_EQ(GetBitmapBits(h, 6, part), 6);
    EXPECT_EQ(part[5], 6);
    EXPECT_EQ(part[6], 0);
    // More asked than held: only what is there.
    uint8_t more[16] = {0};
    EXPECT_EQ(GetBitmapBits(h, 16, more), 8);
    DeleteObject(h);
}

// ------------------------------------------------------------------ DIB sections

// An info header followed by room for a whole table.
struct Info {
    // The table has to follow the header directly, because the calls get this struct as a
    // BITMAPINFO. Its 256 entries leave room for the largest table GetDIBits may write back.
    BITMAPINFOHEADER h{};
    RGBQUAD table[256]{};
};

TEST(BitmapSection, StorageOrderAndTheTwoRoadsOut) {
    for (int32_t sign : {1, -1}) {
        SCOPED_TRACE(sign);
        Info info;
        info.h.biSize = 40;
        info.h.biWidth = 3;
        // The sign of biHeight sets only the order of the stored rows. GetObject reports the
        // height as 3 either way.
        info.h.biHeight = 3 * sign;
        info.h.biPlanes = 1;
        info.h.biBitCount = 8;
        info.h.biClrUsed = 2;
        info.table[1] = RGBQUAD{1, 2, 3, 4};
        void *bits = nullptr;
        HBITMAP h = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(bits, nullptr);
        auto *storage = static_cast<uint8_t *>(bits);
        // Three 8-bit pixels pad to a row of 4 bytes, so row r starts at r * 4. Writing through
        // the returned pointer changes the bitmap itself, which the reads below rely on.
        for (int r = 0; r < 3; ++r) storage[r * 4] = static_cast<uint8_t>(10 * (r + 1));  // 10, 20, 30 as stored
        BITMAP bm;
        ASSERT_NE(GetObject(h, sizeof bm, &bm), 0);
        EXPECT_EQ(bm.bmHeight, 3);
        EXPECT_EQ(bm.bmBits, bits);

        // GetBitmapBits: top row first. A positive height stores the bottom row first.
        uint8_t top[12];
        ASSERT_EQ(GetBitmapBits(h, 12, top), 12);
        uint8_t expectTop[3] = {30, 20, 10};
        if (sign < 0) std::swap(expectTop[0], expectTop[2]);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(top[r * 4], expectTop[r]) << r;

        // GetDIBits in the order the caller's header asks, from a start row.
        for (int32_t want : {1, -1}) {
            Info ask;
            ask.h.biSize = 40;
            ask.h.biWidth = 3;
            ask.h.biHeight = 3 * want;
            ask.h.biBitCount = 8;
            uint8_t rows[12] = {0};
            // Five rows are asked from row 1, but only two of the three remain, so 2 comes back
            // and the 12-byte buffer is large enough.
            ASSERT_EQ(GetDIBits(nullptr, h, 1, 5, rows, reinterpret_cast<BITMAPINFO *>(&ask), DIB_RGB_COLORS), 2);
            // Row 1 onwards counted from the bottom (want > 0) or the top.
            uint8_t first = expectTop[1];  // row 1 is the middle row either way
            // With a positive section height the rows from the top are 30, 20, 10. Asked
            // bottom-up, row 2 is the top one and gives 30; asked top-down, it is the bottom one
            // and gives 10.
            uint8_t second = want > 0 ? expectTop[0] : expectTop[2];
            EXPECT_EQ(rows[0], first) << want;
            EXPECT_EQ(rows[4], second) << want;
            // The call also fills in the colour table; entry 1 was set in the order blue 1, green
            // 2, red 3, reserved 4.
            EXPECT_EQ(ask.table[1].rgbRed, 3);
            EXPECT_EQ(ask.table[1].rgbReserved, 4);
        }
        // Header only: biBitCount 0 asks for the whole description.
        Info q;
        q.h.biSize = 40;
        EXPECT_EQ(GetDIBits(nullptr, h, 0, 0, nullptr, reinterpret_cast<BITMAPINFO *>(&q), DIB_RGB_COLORS), 3);
        EXPECT_EQ(q.h.biWidth, 3);
        EXPECT_EQ(q.h.biBitCount, 8);
        EXPECT_EQ(q.h.biSizeImage, 12u);
        DeleteObject(h);
    }
}

// A claimed colour count above what the depth can index is cut, not refused: 300 becomes 256 and 5
// becomes 2. Compression 3 is BI_BITFIELDS, taken at 32 bits but not at 24, and 1 is BI_RLE8.
// INT32_MIN as a height has no positive counterpart in 32 bits, so it can't simply be negated.
TEST(BitmapSection, RefusedHeadersAndTablesCutToTheDepth) {
    struct Case {
        const char *what;
        uint32_t size;
        int32_t width, height;
        uint16_t planes, bits;
        uint32_t compression, used;
        bool withSection;
        bool ok;
        uint32_t colors;
    } cases[] = {
        {"8-bit, 300 colours claimed", 40, 4, 4, 1, 8, 0, 300, false, true, 256},
        {"1-bit, 5 colours claimed", 40, 4, 4, 1, 1, 0, 5, false, true, 2},
        {"24-bit: no table", 40, 4, 4, 1, 24, 0, 0, false, true, 0},
        {"32-bit bit fields", 40, 4, 4, 1, 32, 3, 0, false, true, 0},
        {"24-bit bit fields", 40, 4, 4, 1, 24, 3, 0, false, false, 0},
        {"run-length", 40, 4, 4, 1, 8, 1, 0, false, false, 0},
        {"header too short", 12, 4, 4, 1, 8, 0, 0, false, false, 0},
        {"zero width", 40, 0, 4, 1, 8, 0, 0, false, false, 0},
        {"zero height", 40, 4, 0, 1, 8, 0, 0, false, false, 0},
        {"two planes", 40, 4, 4, 2, 8, 0, 0, false, false, 0},
        {"file mapping asked", 40, 4, 4, 1, 8, 0, 0, true, false, 0},
        {"larger than a bitmap may be", 40, 0x7FFFFFFF, INT32_MIN, 1, 32, 0, 0, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Info info;
        info.h.biSize = c.size;
        info.h.biWidth = c.width;
        info.h.biHeight = c.height;
        info.h.biPlanes = c.planes;
        info.h.biBitCount = c.bits;
        info.h.biCompression = c.compression;
        info.h.biClrUsed = c.used;
        int dummy;
        // The pointer starts out non-null, so finding null after a refusal proves that the call
        // cleared it.
        void *bits = reinterpret_cast<void *>(&dummy);
        HBITMAP h = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits,
                                     c.withSection ? reinterpret_cast<HANDLE>(&dummy) : nullptr, 0);
        EXPECT_EQ(h != nullptr, c.ok);
        if (!h) {
            EXPECT_EQ(bits, nullptr);
            continue;
        }
        // 99 is no expected count, so an n left unwritten fails the comparison.
        uint32_t n = 99;
        _pl_bitmap_colors(h, &n);
        EXPECT_EQ(n, c.colors);
        DeleteObject(h);
    }
}

TEST(BitmapObjects, CallsOnWhatIsNotABitmap) {
    // A real, aligned address with zeroed content: a check for null alone wouldn't turn it down.
    alignas(16) uint8_t notABitmap[64] = {0};
    BITMAP bm;
    EXPECT_EQ(GetObject(nullptr, sizeof bm, &bm), 0);
    EXPECT_EQ(GetObject(notABitmap, sizeof bm, &bm), 0);
    EXPECT_EQ(DeleteObject(nullptr), FALSE);
    EXPECT_EQ(DeleteObject(notABitmap), FALSE);
    uint8_t px[4] = {0};
    KbBitmap *h = kbCreateBitmap(4, 1, 8, px, 0, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetObject(h, 0, nullptr), static_cast<int>(sizeof(BITMAP)));  // the size needed
    // One byte short of a BITMAP gives 0 rather than a partly filled struct.
    EXPECT_EQ(GetObject(h, sizeof bm - 1, &bm), 0);
    EXPECT_EQ(GetBitmapBits(h, 0, px), 0);
    EXPECT_EQ(GetBitmapBits(h, 4, nullptr), 0);
    // DeleteObject releases a handle made by kbCreateBitmap as well, so no kbDeleteBitmap may
    // follow.
    EXPECT_EQ(DeleteObject(h), TRUE);
}

}  // namespace
