// The PNG loader on files written by libpng: every colour type and depth becomes 32-bit
// blue-green-red-alpha rows, bottom-up; damaged files, cut files and absurd sizes give
// nothing. The scan's own load gives a grey image as 8-bit grey of the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
using kbtest::Page;
using kbtest::PngKind;
using kbtest::PngPixels;
using kbtest::Rgb;

// Each test goes through Load, which writes the bytes to a temporary file and hands its path to
// one of two loaders, picked by forScan. A null result is an expected outcome, so Load passes it
// on and leaves the judgement to the test.
class PngLoader : public kbtest::LoaderTest {
protected:
    QVBitmap *Load(const Bytes &png) {
        const std::string path = kbtest::TempPath("loader.png");
        EXPECT_TRUE(kbtest::WriteFile(path, png));
        // Neither value is one the tests expect. Since one fixture serves many loads within a
        // test, resetting them here keeps a value left by an earlier case from passing for one the
        // current load set.
        resolution = -1;
        photometric = 0xFFFF;
        QVBitmap *b = forScan ? _QVLoadPNGImageForScan(s, path.c_str(), &resolution, &photometric)
                              : _QVLoadPNGImageFile(s, path.c_str(), &resolution, &photometric);
        // The path is the same for every load, so the file goes as soon as the loader returns,
        // whether it succeeded or not.
        std::remove(path.c_str());
        return Keep(b);
    }
    // Stays set from one Load to the next within a test. Googletest builds a new fixture for each
    // test, so it starts as false again in the next one.
    bool forScan = false;
};

// The members stand in the order of the bitmap's bytes: p[0] is compared with b and p[3] with a.
struct Expected {
    uint8_t b, g, r, a;
};

TEST_F(PngLoader, EveryLayoutBecomesBlueGreenRedAlpha) {
    const Rgb red{200, 30, 10}, cream{250, 240, 140};
    // Grey 0 gives the ink, grey 255 the paper, and values between blend the two channel by
    // channel; the result is always opaque.
    auto mix = [](Rgb ink, Rgb paper, uint8_t grey) {
        // Adding 127 before the division rounds to the nearest value. For ink 10, paper 140 and
        // grey 128 the sum is 1270 + 17920 + 127 = 19317, which gives 75.
        auto m = [&](uint8_t i, uint8_t p) { return uint8_t((i * (255 - grey) + p * grey + 127) / 255); };
        return Expected{m(ink.b, paper.b), m(ink.g, paper.g), m(ink.r, paper.r), 0xFF};
    };
    auto grey = [](uint8_t g) { return Expected{g, g, g, 0xFF}; };
    struct Case {
        const char *name;
        std::function<bool(Bytes &, const Page &)> write;
        std::function<Expected(uint8_t)> expect;  // from the page's grey
    };
    // The returned writer runs later, in the loop over the cases, when these parameters are gone;
    // it must therefore capture them by value.
    auto helper = [](PngPixels pixels, bool interlaced) {
        return [=](Bytes &out, const Page &page) {
            kbtest::PngOptions o;
            o.pixels = pixels;
            o.interlaced = interlaced;
            o.dpi = 300;  // not taken
            return kbtest::WritePng(out, page, o);
        };
    };
    auto variant = [=](PngKind kind, bool interlaced, Rgb ink, Rgb paper) {
        return [=](Bytes &out, const Page &page) {
            kbtest::PngVariant v;
            v.kind = kind;
            v.interlaced = interlaced;
            v.ink = ink;
            v.paper = paper;
            return kbtest::WritePngVariant(out, page, v);
        };
    };
    // The one-bit case expects a threshold: grey 127 becomes 0 and 128 becomes 255. The lambdas
    // that capture by reference use locals of this test, so the table must not outlive it.
    const Case cases[] = {
        {"grey 1 bit", helper(PngPixels::Grey1, false), [&](uint8_t g) { return grey(g >= 128 ? 255 : 0); }},
        {"grey 8 bits", helper(PngPixels::Grey8, false), grey},
        {"grey 8 bits interlaced", helper(PngPixels::Grey8, true), grey},
        {"grey 16 bits", helper(PngPixels::Grey16, false), grey},
        {"grey and alpha", helper(PngPixels::GreyAlpha, false), grey},
        {"rgb", helper(PngPixels::Rgb, false), grey},
        {"rgba", helper(PngPixels::Rgba, true), grey},
        {"grey palette", helper(PngPixels::Palette8, false), grey},
        {"colour palette", variant(PngKind::PaletteColour, false, red, cream),
         [&](uint8_t g) { return mix(red, cream, g); }},
        {"colour palette, paper transparent", variant(PngKind::PaletteTransparent, true, red, cream),
         [&](uint8_t g) {
             Expected e = mix(red, cream, g);
             // Only alpha changes at the threshold. A transparent pixel must still carry its mixed
             // colour, neither cleared nor scaled by alpha.
             e.a = g >= 128 ? 0 : 0xFF;
             return e;
         }},
        {"grey, white transparent", variant(PngKind::GreyTransparent, false, red, cream),
         [&](uint8_t g) {
             Expected e = grey(g);
             // Transparency here is an exact match with one grey: 255 gets alpha 0, while 254
             // stays opaque.
             e.a = g == 255 ? 0 : 0xFF;
             return e;
         }},
        {"colour 8 bits", variant(PngKind::RgbColour, false, red, cream), [&](uint8_t g) { return mix(red, cream, g); }},
        {"colour 16 bits interlaced", variant(PngKind::Rgb16Colour, true, red, cream),
         [&](uint8_t g) { return mix(red, cream, g); }},
    };
    const Page page = kbtest::BlocksPage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png;
        ASSERT_TRUE(c.write(png, page));
        QVBitmap *b = Load(png);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmType, 0);
        EXPECT_EQ(b->bmPlanes, 1);
        EXPECT_EQ(b->bmBitsPixel, 32);
        EXPECT_EQ(b->bmWidth, page.width);
        EXPECT_EQ(b->bmHeight, page.height);
        // Four bytes a pixel already end each row on a 4-byte boundary, so no padding is added.
        EXPECT_EQ(b->bmWidthBytes, 4 * page.width);
        // Also holds for the cases written with 300 dpi, so the figure does not come from the
        // file.
        EXPECT_EQ(resolution, 200.0f);
        EXPECT_EQ(photometric, 1);
        int wrong = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const Expected e = c.expect(page.at(x, y));
                const uint8_t *p = kbtest::BitmapPixel(*b, x, y);
                if (p[0] != e.b || p[1] != e.g || p[2] != e.r || p[3] != e.a) {
                    // Counts every wrong pixel but prints only the first three, so a wholly wrong
                    // image does not flood the log.
                    if (wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " "
                                      << int(p[2]) << " " << int(p[3]) << ", expected " << int(e.b) << " "
                                      << int(e.g) << " " << int(e.r) << " " << int(e.a);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The scan skips the widening to 32 bits only where nothing is lost: a grey
// image without transparency, every pixel the grey of the 32-bit form's equal
// channels; everything else exactly as the 32-bit load gives it.
TEST_F(PngLoader, ScanLoadKeepsGreyImagesGrey) {
    // The grey flag says whether the scan load should give 8 bits a pixel. It follows the file's
    // layout, not its pixels: the rgb and palette files are written from the same kind of grey
    // page, yet are expected in 32 bits.
    struct Case {
        const char *name;
        PngPixels pixels;
        int width, height;
        bool interlaced, grey;
    };
    const Case cases[] = {
        {"grey 1 bit", PngPixels::Grey1, 101, 43, false, true},
        {"grey 8 bits", PngPixels::Grey8, 101, 43, false, true},
        {"grey 8 bits interlaced", PngPixels::Grey8, 37, 29, true, true},
        {"grey 16 bits", PngPixels::Grey16, 101, 43, false, true},
        // Rows of 1 to 3 pixels are padded to 4 bytes, more than a byte a pixel.
        {"grey 8 bits, 1 wide", PngPixels::Grey8, 1, 9, false, true},
        {"grey 8 bits, 3 wide", PngPixels::Grey8, 3, 9, false, true},
        {"grey and alpha", PngPixels::GreyAlpha, 101, 43, false, false},
        {"rgb", PngPixels::Rgb, 101, 43, false, false},
        {"grey palette", PngPixels::Palette8, 101, 43, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = kbtest::BlocksPage(c.width, c.height);
        kbtest::PngOptions o;
        o.pixels = c.pixels;
        o.interlaced = c.interlaced;
        Bytes png;
        ASSERT_TRUE(kbtest::WritePng(png, page, o));
        // The previous pass left the flag true, so it must be cleared before the 32-bit reference
        // is loaded.
        forScan = false;
        QVBitmap *wide = Load(png);
        forScan = true;
        QVBitmap *b = Load(png);
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmBitsPixel, c.grey ? 8 : 32);
        EXPECT_EQ(b->bmWidth, page.width);
        EXPECT_EQ(b->bmHeight, page.height);
        // Rounds the row up to a multiple of 4 bytes: width 101 gives 104, 37 gives 40, and 1 and
        // 3 both give 4.
        EXPECT_EQ(b->bmWidthBytes, c.grey ? (page.width + 3) / 4 * 4 : 4 * page.width);
        EXPECT_EQ(photometric, 1);
        int wrong = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const uint8_t *w = kbtest::BitmapPixel(*wide, x, y), *p = kbtest::BitmapPixel(*b, x, y);
                // In the 8-bit form only p[0] belongs to this pixel, so the four-byte comparison
                // is kept for the 32-bit form. The grey branch also checks that the reference's
                // three channels are equal.
                const bool same = c.grey ? (p[0] == w[0] && w[0] == w[1] && w[1] == w[2])
                                         : std::memcmp(p, w, 4) == 0;
                if (!same && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
    // A grey image with a transparent grey keeps its alpha in the 32-bit form.
    kbtest::PngVariant v;
    v.kind = PngKind::GreyTransparent;
    Bytes png;
    ASSERT_TRUE(kbtest::WritePngVariant(png, kbtest::BlocksPage(), v));
    forScan = true;
    QVBitmap *b = Load(png);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmBitsPixel, 32);
}

TEST_F(PngLoader, CutAndDamagedFilesGiveNothing) {
    const Page page = kbtest::BlocksPage(160, 120);
    kbtest::PngOptions o;
    o.dpi = 0;  // the image data follows the header at once
    Bytes png;
    ASSERT_TRUE(kbtest::WritePng(png, page, o));
    // The signature takes 8 bytes and the header chunk 25, so the next chunk starts at 33, with
    // its type at 37 and its data at 41. The offsets used below rely on this layout.
    ASSERT_EQ(std::memcmp(&png[37], "IDAT", 4), 0);
    // Only the image end marker missing still gives the image: everything it needs is there.
    const size_t withoutEnd = png.size() - 12;
    // The cuts fall at an empty file, inside the signature, right after it, inside the header
    // chunk, right after that chunk, inside the next chunk's type, halfway, and one byte short of
    // the end marker.
    const size_t cuts[] = {0, 7, 8, 16, 33, 40, png.size() / 2, withoutEnd - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        EXPECT_EQ(Load(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(cut))), nullptr);
    }
    EXPECT_NE(Load(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(withoutEnd))), nullptr);

    Bytes badHeaderCrc = png;
    // The header's CRC fills bytes 29 to 32, so this spoils the checksum and leaves the header
    // fields intact.
    badHeaderCrc[30] ^= 0x55;
    EXPECT_EQ(Load(badHeaderCrc), nullptr);
    Bytes notPng = png;
    notPng[1] = 'Q';
    EXPECT_EQ(Load(notPng), nullptr);
    // Calls the loader directly, because Load would first create the file.
    EXPECT_EQ(_QVLoadPNGImageFile(s, kbtest::TempPath("missing.png").c_str(), &resolution, &photometric), nullptr);

    // Bytes flipped in the image data: the chunk's CRC or the inflater refuses them.
    std::mt19937 rng(77);
    for (int round = 0; round < 20; ++round) {
        Bytes bad = png;
        // The offset runs from 41, the first byte of image data, to withoutEnd - 5, the last byte
        // before the closing CRC. The mask is 1 to 255, never 0, so each round really changes a
        // byte.
        bad[41 + rng() % (withoutEnd - 45)] ^= uint8_t(1 + rng() % 255);
        EXPECT_EQ(Load(bad), nullptr) << "round " << round;
    }
}

TEST_F(PngLoader, AbsurdSizesAreRefusedBeforeAnythingIsAllocated) {
    const Page page = kbtest::BlocksPage(16, 16);
    struct Case {
        uint32_t width, height;
    };
    // At four bytes a pixel, 20000 by 20000 needs 1.6 billion bytes, which still fits a signed
    // 32-bit integer, so an overflow check alone would not refuse it. 0x7FFFFFFF is the largest
    // side PNG permits, 0x80000000 is one beyond it, and zero is not permitted.
    const Case cases[] = {
        {1000000, 1000000}, {20000, 20000}, {0x7FFFFFFFu, 1}, {1, 0x7FFFFFFFu}, {0, 16}, {16, 0}, {0x80000000u, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        for (bool interlaced : {false, true}) {
            kbtest::PngVariant v;
            v.kind = PngKind::RgbColour;
            v.interlaced = interlaced;
            Bytes png;
            ASSERT_TRUE(kbtest::WritePngVariant(png, page, v));
            // The file is first written as a valid 16 by 16 image and only then given the false
            // size, so its data never matches its header.
            ASSERT_TRUE(kbtest::PatchPngSize(png, c.width, c.height));
            EXPECT_EQ(Load(png), nullptr);
        }
    }
    // A header larger than its data, within the limits: the missing rows end the read.
    kbtest::PngVariant v;
    Bytes png;
    ASSERT_TRUE(kbtest::WritePngVariant(png, page, v));
    // 16 by 4000 pixels come to 256000 bytes in the 32-bit form, too few for a size limit to be
    // the reason for refusal. The data covers only 16 of those rows, and a partly filled bitmap
    // must not be returned.
    ASSERT_TRUE(kbtest::PatchPngSize(png, 16, 4000));
    EXPECT_EQ(Load(png), nullptr);
}

}  // namespace
