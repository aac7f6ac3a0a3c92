// The JPEG loader on streams written by libjpeg: row layout and padding, row order, the
// file and memory forms, progressive and CMYK images, streams cut short, absurd sizes,
// damaged data and the memory source's bounds.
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
using kbtest::JpegColour;
using kbtest::JpegVariant;
using kbtest::Page;

// Blocks of black and mid grey on white, edges away from the 8x8 grid where possible.
Page BlockPage(int width = 101, int height = 61) {
    Page p = kbtest::MakePage(width, height, 255);
    kbtest::FillRect(p, 3, 2, 40, 20, 0);
    kbtest::FillRect(p, 57, 9, 70, 58, 0);
    kbtest::FillRect(p, 8, 32, 48, 56, 100);
    return p;
}

// Rows of one grey per 16-row band, so that a stream cut short shows where it ends.
Page BandPage(int width = 96, int height = 256) {
    Page p = kbtest::MakePage(width, height, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = (y / 16) % 2 ? 30 : 220;
    kbtest::AddNoise(p, 12, 5);  // a stream long enough to be cut in many places
    return p;
}

// The offset of the first start-of-scan marker, found by walking the marker segments.
size_t StartOfScan(const Bytes &jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return 0;
        if (jpeg[i + 1] == 0xDA) return i;
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    return 0;
}

class JpegLoader : public kbtest::LoaderTest {
protected:
    // The stream from a block of exactly its size, so that a read past it is caught.
    QVBitmap *FromMemory(const Bytes &jpeg, int bottomUp = 1) {
        s->nError = 0;
        std::vector<uint8_t> exact(jpeg.begin(), jpeg.end());
        QVBitmap *b = _QVLoadJPEGImage(s, exact.data(), exact.size(), bottomUp, &resolution, &photometric);
        return Keep(b);
    }
    QVBitmap *FromFile(const Bytes &jpeg, const std::string &stem) {
        const std::string path = kbtest::TempPath(stem);
        EXPECT_TRUE(kbtest::WriteFile(path, jpeg));
        s->nError = 0;
        QVBitmap *b = _QVLoadJPEGImageFile(s, path.c_str(), &resolution, &photometric);
        std::remove(path.c_str());
        return Keep(b);
    }
};

TEST_F(JpegLoader, RowsArePaddedWithWhiteAndTheWidthCountsThePadding) {
    struct Case {
        JpegColour colour;
        int width, height;
        int bits, reportedWidth, widthBytes;
    };
    const Case cases[] = {
        {JpegColour::Grey, 101, 61, 8, 104, 104},  // grey: the padding columns count as pixels
        {JpegColour::Rgb, 101, 61, 24, 101, 304},
        {JpegColour::Rgb, 3, 5, 24, 4, 12},
        {JpegColour::Grey, 64, 16, 8, 64, 64},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        const Page page = BlockPage(c.width, c.height);
        JpegVariant v;
        v.colour = c.colour;
        Bytes jpeg;
        ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
        QVBitmap *b = FromMemory(jpeg);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmType, 0);
        EXPECT_EQ(b->bmPlanes, 1);
        EXPECT_EQ(b->bmBitsPixel, c.bits);
        EXPECT_EQ(b->bmWidth, c.reportedWidth);
        EXPECT_EQ(b->bmHeight, c.height);
        EXPECT_EQ(b->bmWidthBytes, c.widthBytes);
        EXPECT_EQ(resolution, 200.0f);
        EXPECT_EQ(photometric, 0);
        EXPECT_LT(kbtest::MeanGreyDifference(*b, page), 3.0);
        const int rowBytes = c.width * c.bits / 8;
        for (int y = 0; y < c.height; ++y)
            for (int x = rowBytes; x < c.widthBytes; ++x)
                ASSERT_EQ(static_cast<const uint8_t *>(b->bmBits)[size_t(y) * c.widthBytes + x], 0xFF)
                    << "row " << y << " byte " << x;
    }
}

TEST_F(JpegLoader, FileAndMemoryFormsGiveTheSameRowsInEitherOrder) {
    const Page page = BlockPage();
    Bytes jpeg;
    kbtest::JpegOptions o;
    o.dpi = 300;  // the density in the file is not taken
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, page, o));
    QVBitmap *file = FromFile(jpeg, "forms.jpg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(resolution, 200.0f);
    QVBitmap *bottomUp = FromMemory(jpeg, 1);
    QVBitmap *topDown = FromMemory(jpeg, 0);
    ASSERT_NE(bottomUp, nullptr);
    ASSERT_NE(topDown, nullptr);
    const size_t bytes = size_t(file->bmWidthBytes) * size_t(file->bmHeight);
    EXPECT_EQ(std::memcmp(file->bmBits, bottomUp->bmBits, bytes), 0);
    EXPECT_LT(kbtest::MeanGreyDifference(*bottomUp, page, true), 3.0);
    EXPECT_LT(kbtest::MeanGreyDifference(*topDown, page, false), 3.0);
    // The top-left block is black: the first stored row of a bottom-up record is the bottom row.
    EXPECT_LT(kbtest::BitmapGrey(*bottomUp, 10, 5), 40);
    EXPECT_GT(static_cast<const uint8_t *>(bottomUp->bmBits)[10], 200);
}

TEST_F(JpegLoader, ColourRowsKeepTheDecodersRedGreenBlueOrder) {
    const Page page = BlockPage();
    JpegVariant v;
    v.colour = JpegColour::Rgb;
    v.ink = {200, 30, 10};
    v.paper = {250, 250, 140};
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        v.progressive = progressive;
        Bytes jpeg;
        ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
        QVBitmap *b = FromMemory(jpeg);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->bmBitsPixel, 24);
        const uint8_t *ink = kbtest::BitmapPixel(*b, 20, 10);
        const uint8_t *paper = kbtest::BitmapPixel(*b, 85, 40);
        EXPECT_NEAR(ink[0], 200, 25);
        EXPECT_NEAR(ink[1], 30, 25);
        EXPECT_NEAR(ink[2], 10, 25);
        EXPECT_NEAR(paper[0], 250, 12);
        EXPECT_NEAR(paper[2], 140, 12);
    }
}

TEST_F(JpegLoader, ProgressiveGreyDecodesLikeBaseline) {
    const Page page = BlockPage(203, 97);
    JpegVariant v;
    v.progressive = true;
    Bytes jpeg;
    ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
    QVBitmap *b = FromMemory(jpeg);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmBitsPixel, 8);
    EXPECT_EQ(b->bmHeight, 97);
    EXPECT_LT(kbtest::MeanGreyDifference(*b, page), 3.0);
}

// CMYK and YCCK images are turned into grey: the luminance of the colour the inks print.
TEST_F(JpegLoader, CmykImagesBecomeGrey) {
    const Page page = BlockPage();
    struct Case {
        JpegColour colour;
        kbtest::Rgb ink;
        int inkGrey;  // luminance of the ink
    };
    const Case cases[] = {
        {JpegColour::Cmyk, {0, 0, 0}, 0},
        {JpegColour::CmykPlain, {0, 0, 0}, 0},
        {JpegColour::Ycck, {0, 0, 0}, 0},
        {JpegColour::Cmyk, {20, 40, 120}, (77 * 20 + 150 * 40 + 29 * 120) / 256},
        {JpegColour::Ycck, {20, 40, 120}, (77 * 20 + 150 * 40 + 29 * 120) / 256},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        JpegVariant v;
        v.colour = cases[i].colour;
        v.ink = cases[i].ink;
        Bytes jpeg;
        ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
        QVBitmap *b = FromMemory(jpeg);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bmBitsPixel, 8);
        EXPECT_EQ(b->bmWidth, 104);
        EXPECT_NEAR(kbtest::BitmapGrey(*b, 20, 10), cases[i].inkGrey, 8);
        EXPECT_NEAR(kbtest::BitmapGrey(*b, 85, 40), 255, 6);
        if (cases[i].inkGrey == 0) {
            EXPECT_LT(kbtest::MeanGreyDifference(*b, page), 4.0);
        }
    }
}

// A stream cut short in its data decodes to a whole image, the missing part as libjpeg
// fills it; cut in its headers it gives nothing. Neither form reads past what is there.
TEST_F(JpegLoader, StreamsCutShort) {
    const Page page = BandPage();
    for (bool progressive : {false, true}) {
        JpegVariant v;
        v.progressive = progressive;
        Bytes jpeg;
        ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
        const size_t sos = StartOfScan(jpeg);
        ASSERT_GT(sos, 0u);
        const size_t data = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);  // after the scan header
        ASSERT_LT(data + 100, jpeg.size() / 2);
        const size_t cuts[] = {0, 1, 2, 20, sos - 1, sos + 5, data + 40, jpeg.size() / 2, jpeg.size() - 2};
        for (size_t cut : cuts) {
            SCOPED_TRACE((progressive ? "progressive cut " : "baseline cut ") + std::to_string(cut));
            const Bytes part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
            const bool whole = cut > data;
            QVBitmap *m = cut ? FromMemory(part) : nullptr;
            QVBitmap *f = FromFile(part, "cut.jpg");
            EXPECT_EQ(f != nullptr, whole);
            if (cut) {
                EXPECT_EQ(m != nullptr, whole);
            }
            if (!whole) continue;
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->bmHeight, page.height);
            EXPECT_EQ(std::memcmp(m->bmBits, f->bmBits, size_t(m->bmWidthBytes) * size_t(m->bmHeight)), 0);
            if (!progressive && cut == jpeg.size() / 2) {
                // The first bands came through.
                EXPECT_NEAR(kbtest::BitmapGrey(*m, 40, 5), 220, 12);
                EXPECT_NEAR(kbtest::BitmapGrey(*m, 40, 20), 30, 12);
            }
        }
    }
}

TEST_F(JpegLoader, AbsurdSizesAreRefusedBeforeAnythingIsAllocated) {
    const Page page = BlockPage(64, 64);
    struct Case {
        JpegColour colour;
        uint16_t width, height;
        bool loads;
        int32_t error;
    };
    const Case cases[] = {
        {JpegColour::Grey, 65500, 65500, false, -4},
        {JpegColour::Grey, 40000, 40000, false, -4},
        {JpegColour::Rgb, 20000, 20000, false, -4},
        {JpegColour::Grey, 0, 64, false, 0},
        {JpegColour::Grey, 64, 0, false, 0},
        {JpegColour::Grey, 65535, 65535, false, 0},  // past libjpeg's own limit
        {JpegColour::Grey, 900, 700, true, 0},       // larger than its data: the rest is filled
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        for (bool progressive : {false, true}) {
            JpegVariant v;
            v.colour = c.colour;
            v.progressive = progressive;
            Bytes jpeg;
            ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
            ASSERT_TRUE(kbtest::PatchJpegSize(jpeg, c.width, c.height));
            QVBitmap *b = FromMemory(jpeg);
            EXPECT_EQ(b != nullptr, c.loads);
            if (!c.loads) {
                EXPECT_EQ(s->nError, c.error);
            }
            if (b) {
                EXPECT_EQ(b->bmHeight, c.height);
                EXPECT_GE(b->bmWidth, c.width);
            }
        }
    }
}

// Bytes flipped anywhere: a bitmap or nothing, never a read or write out of bounds.
TEST_F(JpegLoader, DamagedStreamsNeverOverrun) {
    const Page page = BlockPage(96, 64);
    std::mt19937 rng(1903);
    for (bool progressive : {false, true}) {
        JpegVariant v;
        v.progressive = progressive;
        v.colour = progressive ? JpegColour::Rgb : JpegColour::Grey;
        Bytes jpeg;
        ASSERT_TRUE(kbtest::WriteJpegVariant(jpeg, page, v));
        for (int round = 0; round < 60; ++round) {
            Bytes bad = jpeg;
            const int flips = 1 + int(rng() % 6);
            for (int k = 0; k < flips; ++k) bad[2 + rng() % (bad.size() - 2)] ^= uint8_t(1 + rng() % 255);
            QVBitmap *b = FromMemory(bad);
            if (!b) continue;
            ASSERT_GT(b->bmHeight, 0);
            ASSERT_GE(b->bmWidthBytes, b->bmWidth * (b->bmBitsPixel / 8));
            // Every byte of the buffer is there to be read.
            volatile unsigned sum = 0;
            const auto *p = static_cast<const uint8_t *>(b->bmBits);
            for (size_t i = 0; i < size_t(b->bmWidthBytes) * size_t(b->bmHeight); ++i) sum = sum + p[i];
        }
    }
}

TEST_F(JpegLoader, OtherColourSpacesAndNonJpegsGiveNothing) {
    Bytes notJpeg = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    EXPECT_EQ(FromMemory(notJpeg), nullptr);
    EXPECT_EQ(FromFile(Bytes(), "empty.jpg"), nullptr);
    EXPECT_EQ(_QVLoadJPEGImageFile(s, kbtest::TempPath("missing.jpg").c_str(), &resolution, &photometric), nullptr);
    // A marker segment whose length runs far past the end of the block: skipped to the end, no further.
    Bytes runaway = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f', 0, 0};
    EXPECT_EQ(FromMemory(runaway), nullptr);
    Bytes tablesOnly = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(FromMemory(tablesOnly), nullptr);
}

TEST(JpegMemorySource, SkipsStopAtTheEndAndTheEndIsAnEndOfImageMarker) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    const uint8_t block[10] = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8};
    _qv_jpeg_memory_src(&cinfo, block, sizeof block);
    jpeg_source_mgr *src = cinfo.src;
    EXPECT_EQ(src->next_input_byte, block);
    EXPECT_EQ(src->bytes_in_buffer, 10u);
    _qv_jpeg_skip_input_data(&cinfo, 4);
    EXPECT_EQ(src->next_input_byte, block + 4);
    EXPECT_EQ(src->bytes_in_buffer, 6u);
    _qv_jpeg_skip_input_data(&cinfo, -3);
    _qv_jpeg_skip_input_data(&cinfo, 0);
    EXPECT_EQ(src->bytes_in_buffer, 6u);
    _qv_jpeg_skip_input_data(&cinfo, 1000);
    EXPECT_EQ(src->next_input_byte, block + 10);
    EXPECT_EQ(src->bytes_in_buffer, 0u);
    EXPECT_TRUE(_qv_jpeg_fill_input_buffer(&cinfo));
    ASSERT_EQ(src->bytes_in_buffer, 2u);
    EXPECT_EQ(src->next_input_byte[0], 0xFF);
    EXPECT_EQ(src->next_input_byte[1], 0xD9);
    // Installed again on the same decompressor, the source is reused.
    _qv_jpeg_memory_src(&cinfo, block + 2, 3);
    EXPECT_EQ(cinfo.src, src);
    EXPECT_EQ(src->bytes_in_buffer, 3u);
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace
