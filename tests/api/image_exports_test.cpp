// The image-loading exports: what they hand the caller, in both families, and that the
// caller frees it with the library's free function.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/instance.h"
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

// The process-wide instance is shared by every test of the program.
void ForgetProcessWideError() {
    BarcodeInstance *g = _qv_global_instance();
    g->nLastError = 0;
    g->nLastWinError = 0;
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
    EXPECT_EQ(qvLoadGIFImage(pngPath.c_str(), nullptr), nullptr);
    EXPECT_EQ(qvGetLastError(), 1018);
    ForgetProcessWideError();
    EXPECT_EQ(qvLibBarCodeFree(nullptr), 0);
    mtDestroyBarcodeInstance(instance);
    std::remove(pngPath.c_str());
    std::remove(gifPath.c_str());
}

// Every load that gives nothing says why, on a fresh instance too: 1018 with the
// system error of the open (0 when the file opened but did not decode), 1033 when
// the image is beyond what memory allows.
TEST(ImageExports, EveryFailedLoadSetsTheLastError) {
    Bytes jpeg, png;
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, BlockPage()));
    ASSERT_TRUE(kbtest::WritePng(png, BlockPage()));
    // The frame header claims 65000 x 65000 pixels.
    Bytes hugeJpeg = jpeg;
    bool patched = false;
    for (size_t k = 0; k + 9 < hugeJpeg.size() && !patched; ++k) {
        if (hugeJpeg[k] == 0xFF && hugeJpeg[k + 1] == 0xC0) {
            hugeJpeg[k + 5] = hugeJpeg[k + 7] = 0xFD;
            hugeJpeg[k + 6] = hugeJpeg[k + 8] = 0xE8;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const Bytes text = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::string hugePath = Written("huge.jpg", hugeJpeg), textPath = Written("text.img", text),
                      cutPng = Written("cut.png", Bytes(png.begin(), png.begin() + long(png.size() / 2))),
                      missing = kbtest::TempPath("missing.img");
    using Loader = QVBitmap *(*)(BarcodeInstance *, const char *, uint16_t *);
    struct Case {
        const char *what;
        Loader load;
        const char *path;  // null: no name
        int32_t error;
        int32_t winError;  // -1: any
    } const cases[] = {
        {"missing JPEG", mtLoadJPEGImage, missing.c_str(), 1018, ENOENT},
        {"missing PNG", mtLoadPNGImage, missing.c_str(), 1018, ENOENT},
        {"missing GIF", mtLoadGIFImage, missing.c_str(), 1018, ENOENT},
        {"JPEG of no name", mtLoadJPEGImage, nullptr, 1018, EINVAL},
        {"PNG of no name", mtLoadPNGImage, nullptr, 1018, EINVAL},
        {"GIF of no name", mtLoadGIFImage, nullptr, 1018, EINVAL},
        {"text as JPEG", mtLoadJPEGImage, textPath.c_str(), 1018, 0},
        {"text as PNG", mtLoadPNGImage, textPath.c_str(), 1018, 0},
        {"text as GIF", mtLoadGIFImage, textPath.c_str(), 1018, -1},
        {"PNG cut in half", mtLoadPNGImage, cutPng.c_str(), 1018, 0},
        {"JPEG larger than memory allows", mtLoadJPEGImage, hugePath.c_str(), 1033, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
        BarcodeInstance *instance = mtCreateBarcodeInstance();
        ASSERT_NE(instance, nullptr);
        uint16_t photometric = 0;
        EXPECT_EQ(c.load(instance, c.path, &photometric), nullptr);
        EXPECT_EQ(mtGetLastError(instance), c.error);
        if (c.winError >= 0) {
            EXPECT_EQ(mtGetLastWinError(instance), c.winError);
        }
        mtDestroyBarcodeInstance(instance);
    }
    // The qv* forms set the process-wide instance's error; a load that works
    // afterwards leaves it.
    EXPECT_EQ(qvLoadPNGImage(missing.c_str(), nullptr), nullptr);
    EXPECT_EQ(qvGetLastError(), 1018);
    EXPECT_EQ(qvGetLastWinError(), ENOENT);
    const std::string pngPath = Written("fine.png", png);
    Free(qvLoadPNGImage(pngPath.c_str(), nullptr));
    EXPECT_EQ(qvGetLastError(), 1018);
    ForgetProcessWideError();
    for (const std::string &p : {hugePath, textPath, cutPng, pngPath}) std::remove(p.c_str());
}

}  // namespace
