// The image-loading exports: what they hand the caller, in both families, and that the
// caller frees it with the library's free function.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;

// The width of 101 gives 303 bytes per row at 24 bits, which is no multiple of 4, so padded and
// packed rows differ in length. The pixel at 20, 10 that the tests read lies inside the black
// block.
Page BlockPage() {
    Page p = kbtest::MakePage(101, 43, 255);
    kbtest::FillRect(p, 3, 2, 40, 20, 0);
    return p;
}

std::string Written(const std::string &stem, const Bytes &bytes) {
    const std::string path = kbtest::TempPath(stem);
    EXPECT_TRUE(kbtest::WriteFile(path, bytes));
    return path;
}

// The caller owns two blocks, the pixels and the structure. The pixels go first because their
// address is read from the structure. A null bitmap fails the assertion and ends only this helper,
// so nothing is read through it.
void Free(QVBitmap *b) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qvLibBarCodeFree(b->bmBits), 0);
    EXPECT_EQ(qvLibBarCodeFree(b), 0);
}

TEST(ImageExports, ColourJpegComesOutBlueGreenRed) {
    kbtest::JpegVariant v;
    v.colour = kbtest::JpegColour::Rgb;
    v.ink = {200, 30, 10};
    Bytes jpeg;
    ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, BlockPage(), v));
    const std::string path = Written("export.jpg", jpeg);
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    uint16_t photometric = 77;
    QVBitmap *b = mtLoadJPEGImage(instance, path.c_str(), &photometric);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(photometric, 0);
    EXPECT_EQ(b->bmBitsPixel, 24);
    const uint8_t *ink = kbtest::BitmapPixel(*b, 20, 10);
    // JPEG is lossy, hence the tolerance of 25. The ink is red 200, green 30, blue 10: blue is
    // expected in byte 0 and red in byte 2, and swapped channels would miss by about 190.
    EXPECT_NEAR(ink[0], 10, 25);
    EXPECT_NEAR(ink[2], 200, 25);
    Free(b);
    // Setting 77 again matters because the first call left 0 there; otherwise the second loader
    // could skip the write unnoticed.
    photometric = 77;
    b = qvLoadJPEGImage(path.c_str(), &photometric);
    EXPECT_EQ(photometric, 0);
    Free(b);
    EXPECT_EQ(mtLoadJPEGImage(instance, kbtest::TempPath("missing.jpg").c_str(), &photometric), nullptr);
    EXPECT_EQ(mtLoadJPEGImage(nullptr, path.c_str(), &photometric), nullptr);
    mtDestroyBarcodeInstance(instance);
    std::remove(path.c_str());
}

TEST(ImageExports, PngAndGifKeepTheirLoadersLayout) {
    Bytes png, gif;
    ASSERT_TRUE(kbtest::WritePng(png, BlockPage()));
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, 10, 10, 0, kbtest::GreyMap(),
                                       {kbtest::GreyFrame(kbtest::MakePage(10, 10, 40)),
                                        kbtest::GreyFrame(kbtest::MakePage(10, 10, 90))}));
    const std::string pngPath = Written("export.png", png), gifPath = Written("export.gif", gif);
    uint16_t photometric = 77;
    QVBitmap *b = qvLoadPNGImage(pngPath.c_str(), &photometric);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(photometric, 1);
    EXPECT_EQ(b->bmBitsPixel, 32);
    EXPECT_EQ(kbtest::BitmapPixel(*b, 20, 10)[0], 0);
    EXPECT_EQ(kbtest::BitmapPixel(*b, 20, 10)[3], 0xFF);
    Free(b);

    BarcodeInstance *instance = mtCreateBarcodeInstance();
    // Page number 0 must give the first frame, with grey 40, and 2 the second, with grey 90.
    for (int pageNo : {0, 2}) {
        mtSetPageNo(instance, pageNo);
        photometric = 77;
        b = mtLoadGIFImage(instance, gifPath.c_str(), &photometric);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(photometric, 1);
        EXPECT_EQ(b->bmBitsPixel, 24);
        EXPECT_EQ(kbtest::BitmapPixel(*b, 5, 5)[1], pageNo == 2 ? 90 : 40);
        Free(b);
    }
    // A PNG under the GIF loader must be refused, here with no photometric variable given.
    EXPECT_EQ(qvLoadGIFImage(pngPath.c_str(), nullptr), nullptr);
    EXPECT_EQ(qvLibBarCodeFree(nullptr), 0);
    mtDestroyBarcodeInstance(instance);
    std::remove(pngPath.c_str());
    std::remove(gifPath.c_str());
}

}  // namespace
