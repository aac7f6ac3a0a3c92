// The GIF loader on files written by giflib: colour maps, interlaced rows, images of several
// frames composed up to PageNo, rectangles at the screen's edge, colour indexes past the map,
// and damaged files. The scan's own load gives an image of greys as 8-bit grey of the same
// values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"
#include "files/images.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/loaded_bitmaps.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::GifFrame;
using kbtest::Page;
using kbtest::Rgb;

GifFrame Filled(int left, int top, int width, int height, uint8_t index) {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indexes.assign(size_t(width) * size_t(height), index);
    return f;
}

class GifLoader : public kbtest::LoaderTest {
protected:
    QVBitmap *Load(const Bytes &gif, int pageNo = 0) {
        const std::string path = kbtest::TempPath("loader.gif");
        EXPECT_TRUE(kbtest::WriteFile(path, gif));
        s->pOptions->PageNo = uint16_t(pageNo);
        QVBitmap *b = forScan ? _QVLoadGIFImageForScan(s, path.c_str(), &resolution, &photometric)
                              : _QVLoadGIFImage(s, path.c_str(), &resolution, &photometric);
        std::remove(path.c_str());
        return Keep(b);
    }
    bool forScan = false;
    // Blue, green, red of pixel (x, y), y = 0 the top row.
    static Rgb At(const QVBitmap &b, int x, int y) {
        const uint8_t *p = kbtest::BitmapPixel(b, x, y);
        return Rgb{p[2], p[1], p[0]};
    }
};

bool Same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(GifRows, CanvasRowsBecomeBottomUpBlueGreenRedAndIndexesPastTheMapBlack) {
    GifPixelType top[3] = {0, 1, 2}, bottom[3] = {255, 1, 0};
    GifPixelType *rows[2] = {top, bottom};
    GifColorType colours[2] = {{255, 255, 255}, {200, 30, 10}};
    ColorMapObject map{};
    map.ColorCount = 2;
    map.BitsPerPixel = 1;
    map.Colors = colours;
    QVBitmap *b = _qv_gif_rows_to_bitmap(3, rows, 2, &map);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmBitsPixel, 24);
    EXPECT_EQ(b->bmWidth, 3);
    EXPECT_EQ(b->bmHeight, 2);
    EXPECT_EQ(b->bmWidthBytes, 12);
    const uint8_t expected[24] = {
        0, 0, 0, 10, 30, 200, 255, 255, 255, 0, 0, 0,          // stored first: the bottom row
        255, 255, 255, 10, 30, 200, 0, 0, 0, 0, 0, 0,          // then the top row
    };
    EXPECT_EQ(std::memcmp(b->bmBits, expected, sizeof expected), 0);
    std::free(b->bmBits);
    std::free(b);
}

TEST_F(GifLoader, GreyAndTwoColourFilesInEitherRowOrderComeOutExactly) {
    const Page page = kbtest::BlocksPage();
    struct Case {
        int colors;
        bool interlaced;
    };
    const Case cases[] = {{256, false}, {256, true}, {2, false}, {2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + (c.interlaced ? " interlaced" : ""));
        kbtest::GifOptions o;
        o.colors = c.colors;
        o.interlaced = c.interlaced;
        Bytes gif;
        ASSERT_TRUE(kbtest::WriteGif(gif, page, o));
        QVBitmap *b = Load(gif);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmType, 0);
        EXPECT_EQ(b->bmPlanes, 1);
        EXPECT_EQ(b->bmBitsPixel, 24);
        EXPECT_EQ(b->bmWidth, page.width);
        EXPECT_EQ(b->bmWidthBytes, 304);
        EXPECT_EQ(resolution, 200.0f);
        EXPECT_EQ(photometric, 1);
        Page expected = page;
        if (c.colors == 2)
            for (uint8_t &g : expected.grey) g = g >= 128 ? 255 : 0;
        EXPECT_EQ(kbtest::MeanGreyDifference(*b, expected), 0.0);
    }
}

// The scan skips the widening to 24 bits only where every colour of the map is a
// grey: each pixel then the grey of the 24-bit form's equal channels (an index past
// the map black, as there); a map with one colour gives the 24-bit form unchanged.
TEST_F(GifLoader, ScanLoadKeepsGreyImagesGrey) {
    struct Case {
        const char *name;
        Bytes gif;
        bool grey;
    };
    std::vector<Case> cases;
    for (int width : {101, 3}) {
        for (bool interlaced : {false, true}) {
            kbtest::GifOptions o;
            o.interlaced = interlaced;
            Bytes gif;
            ASSERT_TRUE(kbtest::WriteGif(gif, kbtest::BlocksPage(width, 43), o));
            cases.push_back({width == 3 ? "grey, 3 wide" : interlaced ? "grey interlaced" : "grey", gif, true});
        }
    }
    {
        // Indexes past a two-grey map: black in either form.
        GifFrame f = Filled(0, 0, 4, 1, 0);
        f.indexes = {0, 1, 2, 255};
        f.localMap = kbtest::GreyMap();
        Bytes gif;
        ASSERT_TRUE(kbtest::WriteGifFrames(gif, 4, 2, 200, {Rgb{255, 255, 255}, Rgb{90, 90, 90}}, {f}));
        ASSERT_TRUE(kbtest::DropFirstLocalMap(gif));
        cases.push_back({"indexes past a grey map", gif, true});
        Bytes colour;
        ASSERT_TRUE(kbtest::WriteGifFrames(colour, 4, 2, 200, {Rgb{255, 255, 255}, Rgb{200, 30, 10}}, {f}));
        ASSERT_TRUE(kbtest::DropFirstLocalMap(colour));
        cases.push_back({"one colour in the map", colour, false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forScan = false;
        QVBitmap *wide = Load(c.gif);
        forScan = true;
        QVBitmap *b = Load(c.gif);
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmBitsPixel, c.grey ? 8 : 24);
        EXPECT_EQ(b->bmWidth, wide->bmWidth);
        EXPECT_EQ(b->bmHeight, wide->bmHeight);
        EXPECT_EQ(b->bmWidthBytes, c.grey ? (wide->bmWidth + 3) / 4 * 4 : wide->bmWidthBytes);
        EXPECT_EQ(photometric, 1);
        int wrong = 0;
        for (int y = 0; y < wide->bmHeight; ++y)
            for (int x = 0; x < wide->bmWidth; ++x) {
                const uint8_t *w = kbtest::BitmapPixel(*wide, x, y), *p = kbtest::BitmapPixel(*b, x, y);
                const bool same = c.grey ? (p[0] == w[0] && w[0] == w[1] && w[1] == w[2]) : std::memcmp(p, w, 3) == 0;
                if (!same && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Rows 0 and 8, then 4, then 2 and 6, then the odd rows: each lands where it belongs.
TEST_F(GifLoader, InterlacedRowsLandInTheirPlaces) {
    for (int height : {10, 1, 2, 5, 17}) {
        SCOPED_TRACE("height " + std::to_string(height));
        GifFrame f = Filled(0, 0, 7, height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 7; ++x) f.indexes[size_t(y) * 7 + size_t(x)] = uint8_t(10 * y + x);
        f.interlaced = true;
        Bytes gif;
        ASSERT_TRUE(kbtest::WriteGifFrames(gif, 7, height, 0, kbtest::GreyMap(), {f}));
        QVBitmap *b = Load(gif);
        ASSERT_NE(b, nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(At(*b, x, y).g, 10 * y + x) << x << "," << y;
    }
}

// Three frames: the whole screen, then two rectangles; the second has a map of its own.
TEST_F(GifLoader, FramesAreComposedUpToPageNoWithTheLastFramesMap) {
    std::vector<Rgb> inverse(256);
    for (int i = 0; i < 256; ++i) inverse[size_t(i)] = Rgb{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    GifFrame first = Filled(0, 0, 40, 30, 10);
    GifFrame second = Filled(5, 5, 10, 10, 20);
    second.localMap = inverse;
    second.comment = true;
    GifFrame third = Filled(20, 10, 20, 20, 30);
    third.comment = true;
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, 40, 30, 0, kbtest::GreyMap(), {first, second, third}));

    struct Case {
        int pageNo;
        int atSecond, atThird, elsewhere;  // green byte of three points
    };
    const Case cases[] = {
        {0, 10, 10, 10},
        {1, 10, 10, 10},
        {2, 255 - 20, 255 - 10, 255 - 10},  // frames 1 and 2 through frame 2's map
        {3, 20, 30, 10},                    // all three through the global map
        {9, 20, 30, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("PageNo " + std::to_string(c.pageNo));
        QVBitmap *b = Load(gif, c.pageNo);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmWidth, 40);
        EXPECT_EQ(b->bmHeight, 30);
        EXPECT_EQ(At(*b, 8, 8).g, c.atSecond);
        EXPECT_EQ(At(*b, 30, 25).g, c.atThird);
        EXPECT_EQ(At(*b, 2, 25).g, c.elsewhere);
    }
}

TEST_F(GifLoader, AFrameMustLieInsideTheScreen) {
    struct Case {
        uint16_t left, top, width, height;
        bool loads;
    };
    const Case cases[] = {
        {30, 20, 10, 10, true},  // reaches the right and bottom edges exactly
        {31, 20, 10, 10, false}, // one pixel past the right edge
        {30, 21, 10, 10, false}, // one pixel past the bottom edge
        {0, 0, 41, 10, false},
        {65535, 0, 10, 10, false},
        {0, 0, 65535, 65535, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        Bytes gif;
        ASSERT_TRUE(kbtest::WriteGifFrames(gif, 40, 30, 0, kbtest::GreyMap(), {Filled(30, 20, 10, 10, 7)}));
        ASSERT_TRUE(kbtest::PatchGifFrame(gif, 0, c.left, c.top, c.width, c.height));
        EXPECT_EQ(Load(gif) != nullptr, c.loads);
    }
}

TEST_F(GifLoader, ColourIndexesPastTheMapShowAsBlack) {
    // Written with a map of 256 entries, then left with the two-entry global map only; the
    // background index 200 lies past that map too.
    GifFrame f = Filled(0, 0, 4, 1, 0);
    f.indexes = {0, 1, 2, 255};
    f.localMap = kbtest::GreyMap();
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, 4, 2, 200, {Rgb{255, 255, 255}, Rgb{200, 30, 10}}, {f}));
    ASSERT_TRUE(kbtest::DropFirstLocalMap(gif));
    QVBitmap *b = Load(gif);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(Same(At(*b, 0, 0), Rgb{255, 255, 255}));
    EXPECT_TRUE(Same(At(*b, 1, 0), Rgb{200, 30, 10}));
    EXPECT_TRUE(Same(At(*b, 2, 0), Rgb{0, 0, 0}));
    EXPECT_TRUE(Same(At(*b, 3, 0), Rgb{0, 0, 0}));
    EXPECT_TRUE(Same(At(*b, 0, 1), Rgb{0, 0, 0}));  // the background
}

TEST_F(GifLoader, DamagedFilesGiveNothingAndNeverOverrun) {
    const Page page = kbtest::BlocksPage(96, 64);
    kbtest::GifOptions o;
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGif(gif, page, o));
    const size_t descriptor = 13 + 768;
    ASSERT_EQ(gif[descriptor], 0x2C);
    // Cut anywhere before the image's last data block ends: nothing. Without only the
    // trailer the image is all there.
    const size_t cuts[] = {0, 5, 6, 12, 100, descriptor, descriptor + 5, descriptor + 11, gif.size() / 2,
                           gif.size() - 3};
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        EXPECT_EQ(Load(Bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(cut))), nullptr);
    }
    EXPECT_NE(Load(Bytes(gif.begin(), gif.end() - 1)), nullptr);

    Bytes huge = gif;
    ASSERT_TRUE(kbtest::PatchGifScreen(huge, 65535, 65535));  // a canvas of 4 GB
    EXPECT_EQ(Load(huge), nullptr);
    Bytes empty = gif;
    ASSERT_TRUE(kbtest::PatchGifScreen(empty, 0, 0));
    EXPECT_EQ(Load(empty), nullptr);
    Bytes codeSize = gif;
    codeSize[descriptor + 10] = 12;  // an LZW code size past 8 bits
    EXPECT_EQ(Load(codeSize), nullptr);
    Bytes noMap;
    GifFrame ownMap = Filled(0, 0, 8, 8, 1);
    ownMap.localMap = kbtest::GreyMap();
    ASSERT_TRUE(kbtest::WriteGifFrames(noMap, 8, 8, 0, {}, {ownMap}));
    ASSERT_TRUE(kbtest::DropFirstLocalMap(noMap));
    EXPECT_EQ(Load(noMap), nullptr);
    Bytes notGif = gif;
    notGif[0] = 'J';
    EXPECT_EQ(Load(notGif), nullptr);
    EXPECT_EQ(_QVLoadGIFImage(s, kbtest::TempPath("missing.gif").c_str(), &resolution, &photometric), nullptr);

    // Bytes flipped in the compressed data: a bitmap or nothing, never a read past a row.
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; ++round) {
        Bytes bad = gif;
        for (int k = 0; k < 3; ++k) bad[descriptor + 11 + rng() % (bad.size() - descriptor - 12)] ^= uint8_t(1 + rng() % 255);
        QVBitmap *b = Load(bad);
        if (b) {
            EXPECT_EQ(b->bmWidth, page.width);
            EXPECT_EQ(b->bmHeight, page.height);
        }
    }
}

TEST_F(GifLoader, AnEmptyFrameIsSkippedWithItsData) {
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, 8, 8, 0, kbtest::GreyMap(), {Filled(0, 0, 8, 8, 50), Filled(2, 2, 2, 2, 90)}));
    // A frame at (3, 3) of no pixels: its LZW code size, then one data block of a clear code.
    const Bytes none = {0x2C, 3, 0, 3, 0, 0, 0, 0, 0, 0, 8, 2, 0x00, 0x01, 0};
    ASSERT_TRUE(kbtest::InsertBeforeFrame(gif, 1, none));
    QVBitmap *b = Load(gif, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(At(*b, 0, 0).g, 50);
    EXPECT_EQ(At(*b, 3, 3).g, 90);
}

}  // namespace

namespace {

// A screen far beyond its frames is not drawn whole: a 35-byte file may declare 18000 x 18000
// around one pixel. It is cut to the frames from the top-left corner, so positions stay those
// of the screen; frames spread over such a screen are refused instead of drawn.
TEST_F(GifLoader, AHugeScreenIsCutToTheFramesDrawnOnIt) {
    struct Case {
        int screenWidth, screenHeight;
        int left, top, width, height;
        int wantWidth, wantHeight;  // 0: refused
    };
    const Case cases[] = {
        {18000, 18000, 0, 0, 1, 1, 1, 1},
        {9000, 9000, 20, 30, 100, 50, 120, 80},
        {5000, 5000, 0, 0, 5000, 5000, 5000, 5000},  // frames that cover the screen give it whole
        {18000, 18000, 17000, 17000, 1, 1, 0, 0},
        {4000, 4000, 3990, 3990, 10, 10, 4000, 4000},  // small enough to draw whole, margins and all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + " x " + std::to_string(c.screenHeight) + ", frame at " +
                     std::to_string(c.left) + "," + std::to_string(c.top));
        Bytes gif;
        ASSERT_TRUE(kbtest::WriteGifFrames(gif, c.screenWidth, c.screenHeight, 0, kbtest::GreyMap(),
                                           {Filled(c.left, c.top, c.width, c.height, 77)}));
        QVBitmap *b = Load(gif);
        if (!c.wantWidth) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmWidth, c.wantWidth);
        EXPECT_EQ(b->bmHeight, c.wantHeight);
        EXPECT_EQ(At(*b, c.left, c.top).g, 77);
        EXPECT_EQ(At(*b, c.left + c.width - 1, c.top + c.height - 1).g, 77);
        if (c.left > 0) {
            EXPECT_EQ(At(*b, c.left - 1, c.top).g, 0);
        }
    }
}

// Later frames that reach further widen the cut canvas and keep what earlier ones drew.
TEST_F(GifLoader, FramesOnAHugeScreenAreComposedInPlace) {
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, 16000, 16000, 0, kbtest::GreyMap(),
                                       {Filled(0, 0, 30, 20, 40), Filled(25, 10, 20, 40, 90)}));
    QVBitmap *b = Load(gif, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmWidth, 45);
    EXPECT_EQ(b->bmHeight, 50);
    EXPECT_EQ(At(*b, 5, 5).g, 40);
    EXPECT_EQ(At(*b, 27, 15).g, 90);
    EXPECT_EQ(At(*b, 40, 5).g, 0);   // background to the right of the first frame
    EXPECT_EQ(At(*b, 5, 45).g, 0);   // and below it
}

}  // namespace
