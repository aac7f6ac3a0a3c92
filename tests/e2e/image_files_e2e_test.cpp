// zint symbols in JPEG, PNG and GIF files of every common kind, read by name through the
// public scan exports: value, type and where the symbol lies; frames of a GIF chosen by
// PageNo; damaged files refused with the scan's error; two files read at once.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;
using kbtest::Rgb;

// The tests draw these rows with zint, encode the page in memory, write it to a temporary file and
// scan it through a library instance. The symbology and data go to zint, while the type and value
// are what the scan must return. The pages made by SymbolPage keep the symbol's rectangle, so a
// test can also check where the read lies.
struct SymbolCase {
    int symbology;
    const char *data;
    const char *type;
    const char *value;  // with ShowCheckDigit on
};

// The EAN-13 row gives twelve digits and expects thirteen. The weighted sum of 400638133393 is 89,
// so the check digit is 1 and the value ends in 1. The other two rows expect their data back
// unchanged.
const SymbolCase kSymbols[] = {
    {BARCODE_CODE128, "JPEG/PNG/GIF 19", "CODE128", "JPEG/PNG/GIF 19"},
    {BARCODE_EANX, "400638133393", "EAN13", "4006381333931"},
    {BARCODE_CODE39, "IMAGE-39", "CODE39", "IMAGE-39"},
};

// A symbol drawn at 2 pixels a module, resized to 1.3 times (a fractional module size),
// on a page with some noise, its top-left near (x, y).
Page SymbolPage(const SymbolCase &c, int angle = 0, uint32_t seed = 7) {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(c.symbology, c.data, 2, so);
    EXPECT_TRUE(symbol.ok()) << symbol.error;
    // At 90 and 270 degrees the symbol's length runs down the page, so those pages are 560 high.
    // At 0 and 180 degrees 300 is enough.
    const int height = angle % 180 ? 560 : 300;  // room for a symbol turned on end
    Page page = kbtest::MakePage(520, height);
    kbtest::Paste(page, symbol, 30, 20, angle);
    // Both sides grow by the same 1.3: 520 becomes 676, and 300 becomes 390 or 560 becomes 728.
    // Integer arithmetic keeps the height exact. A module of 2 pixels becomes 2.6, so bar edges
    // fall between pixels.
    page = kbtest::Resize(page, 676, height * 13 / 10);
    // Noise comes after the resize so that its specks stay sharp. The fixed seed gives the same
    // page in every run.
    kbtest::AddNoise(page, 8, seed);
    return page;
}

// A dark ink on a light paper, neither of them grey, so the reader has to turn colour into light
// and dark before it can find bars.
const Rgb kNavy{20, 30, 110}, kCream{250, 240, 160};

// Pairs a file name suffix with the encoder that fills a byte buffer from a page. A test writes
// the buffer under that suffix, so both must belong to the same format.
struct FileKind {
    const char *name;
    const char *suffix;  // the road is chosen by it, in any case
    std::function<bool(Bytes &, const Page &)> write;
};

std::vector<FileKind> Kinds() {
    // Each of these helpers returns a second lambda that captures its settings by value. The
    // copies are needed because the returned writers are called long after Kinds() has ended.
    auto jpeg = [](kbtest::JpegColour colour, bool progressive, Rgb ink, Rgb paper) {
        return [=](Bytes &out, const Page &page) {
            kbtest::JpegVariant v;
            v.colour = colour;
            v.progressive = progressive;
            v.ink = ink;
            v.paper = paper;
            v.quality = 75;
            return kbtest::WriteJpegVariant(out, page, v);
        };
    };
    auto png = [](kbtest::PngPixels pixels, bool interlaced) {
        return [=](Bytes &out, const Page &page) {
            kbtest::PngOptions o;
            o.pixels = pixels;
            o.interlaced = interlaced;
            return kbtest::WritePng(out, page, o);
        };
    };
    // Here the colours are fixed to navy on cream, also for the kinds with transparency. The plain
    // png helper above sets no colours at all.
    auto pngVariant = [](kbtest::PngKind kind, bool interlaced) {
        return [=](Bytes &out, const Page &page) {
            kbtest::PngVariant v;
            v.kind = kind;
            v.interlaced = interlaced;
            v.ink = kNavy;
            v.paper = kCream;
            return kbtest::WritePngVariant(out, page, v);
        };
    };
    auto gif = [](int colors, bool interlaced) {
        return [=](Bytes &out, const Page &page) {
            kbtest::GifOptions o;
            o.colors = colors;
            o.interlaced = interlaced;
            return kbtest::WriteGif(out, page, o);
        };
    };
    // A colour GIF: the page's grey levels through a map from ink to paper.
    auto colourGif = [](Bytes &out, const Page &page) {
        // The map is made by colouring a ramp, a page of 256 by 1 pixels whose pixel i has grey
        // level i. Its coloured pixels are then the 256 map entries in order, mixed the same way
        // as a whole page would be.
        std::vector<Rgb> map(256);
        const Bytes mix = kbtest::ColourPixels([] {
            Page ramp = kbtest::MakePage(256, 1);
            for (int i = 0; i < 256; ++i) ramp.grey[size_t(i)] = uint8_t(i);
            return ramp;
        }(), kNavy, kCream);
        // ColourPixels gives three bytes a pixel, so grey level 2 takes its entry from bytes 6, 7
        // and 8.
        for (size_t i = 0; i < 256; ++i) map[i] = Rgb{mix[3 * i], mix[3 * i + 1], mix[3 * i + 2]};
        kbtest::GifFrame frame = kbtest::GreyFrame(page);
        // In a GIF a frame's local map takes precedence over the global one. The global map passed
        // below is grey, so the colours appear only if the reader honours the local map.
        frame.localMap = map;
        return kbtest::WriteGifFrames(out, page.width, page.height, 255, kbtest::GreyMap(), {frame});
    };
    // The turned-symbol test picks entries 0, 6 and 15 by position: grey JPEG, grey PNG and grey
    // GIF. A new entry put before any of these shifts that choice, so add new kinds at the end.
    // The suffixes mix upper and lower case on purpose.
    return {
        {"grey JPEG", ".jpg", jpeg(kbtest::JpegColour::Grey, false, {}, {255, 255, 255})},
        {"colour JPEG", ".JPEG", jpeg(kbtest::JpegColour::Rgb, false, kNavy, kCream)},
        {"progressive JPEG", ".jpg", jpeg(kbtest::JpegColour::Grey, true, {}, {255, 255, 255})},
        {"progressive colour JPEG", ".Jpg", jpeg(kbtest::JpegColour::Rgb, true, kNavy, kCream)},
        {"CMYK JPEG", ".jpg", jpeg(kbtest::JpegColour::Cmyk, false, kNavy, kCream)},
        {"YCCK JPEG", ".jpeg", jpeg(kbtest::JpegColour::Ycck, false, {}, {255, 255, 255})},
        {"grey PNG", ".png", png(kbtest::PngPixels::Grey8, false)},
        {"1-bit PNG", ".PNG", png(kbtest::PngPixels::Grey1, false)},
        {"interlaced grey PNG", ".png", png(kbtest::PngPixels::Grey8, true)},
        {"16-bit grey PNG", ".png", png(kbtest::PngPixels::Grey16, false)},
        {"grey palette PNG", ".png", png(kbtest::PngPixels::Palette8, false)},
        {"colour palette PNG", ".png", pngVariant(kbtest::PngKind::PaletteColour, false)},
        {"transparent palette PNG", ".Png", pngVariant(kbtest::PngKind::PaletteTransparent, true)},
        {"transparent grey PNG", ".png", pngVariant(kbtest::PngKind::GreyTransparent, false)},
        {"16-bit colour PNG", ".png", pngVariant(kbtest::PngKind::Rgb16Colour, true)},
        {"grey GIF", ".gif", gif(256, false)},
        {"two-colour GIF", ".GIF", gif(2, false)},
        {"interlaced GIF", ".gif", gif(256, true)},
        {"interlaced two-colour GIF", ".Gif", gif(2, true)},
        {"colour GIF", ".gif", colourGif},
    };
}

// Each test gets a fresh instance, so settings such as MultipleRead or PageNo made in one test
// don't reach the next.
class ImageFiles : public ::testing::Test {
protected:
    BarcodeInstance *instance = nullptr;
    void SetUp() override {
        instance = mtCreateBarcodeInstance();
        ASSERT_NE(instance, nullptr);
        mtSetShowCheckDigit(instance, 1);
    }
    void TearDown() override { mtDestroyBarcodeInstance(instance); }
};

// Twenty kinds of file times three symbols make sixty scans on one instance, so this also checks
// that one format leaves nothing behind that disturbs the next.
TEST_F(ImageFiles, EverySymbolReadsFromEveryKindOfFile) {
    for (const FileKind &kind : Kinds()) {
        for (const SymbolCase &c : kSymbols) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.data);
            const Page page = SymbolPage(c);
            Bytes bytes;
            ASSERT_TRUE(kind.write(bytes, page));
            const std::string path = kbtest::TempPath(std::string("symbol") + kind.suffix);
            ASSERT_TRUE(kbtest::WriteFile(path, bytes));
            ASSERT_EQ(mtScanBarCode(instance, path.c_str()), 1);
            EXPECT_STREQ(mtGetBarStringType(instance, 1), c.type);
            EXPECT_STREQ(mtGetBarString(instance, 1), c.value);
            // A good read must also leave the error at 0.
            EXPECT_EQ(mtGetLastError(instance), 0);
            // Rows are where they belong: the rectangle lies on the symbol, near the top.
            int32_t l, t, r, b;
            ASSERT_EQ(mtGetBarStringPos(instance, 1, &l, &t, &r, &b), 1);
            // The page was resized after pasting, so this rectangle has to be in the pixels of the
            // final page. The 3 pixels of slack allow for rounding and soft edges.
            const kbtest::PlacedSymbol &where = page.symbols[0];
            EXPECT_GE(l, where.left - 3);
            EXPECT_GE(t, where.top - 3);
            EXPECT_LE(r, where.right + 3);
            EXPECT_LE(b, where.bottom + 3);
            // The four bounds above would also accept a rectangle of no height, so a least height
            // is asked for as well.
            EXPECT_GT(b - t, 10);
            std::remove(path.c_str());
        }
    }
}

TEST_F(ImageFiles, TurnedSymbolsReadFromJpegPngAndGif) {
    const SymbolCase &c = kSymbols[0];
    const std::vector<FileKind> kinds = Kinds();
    for (int angle : {90, 180, 270})
        for (size_t k : {size_t(0), size_t(6), size_t(15)}) {
            SCOPED_TRACE(std::string(kinds[k].name) + " at " + std::to_string(angle));
            const Page page = SymbolPage(c, angle);
            Bytes bytes;
            ASSERT_TRUE(kinds[k].write(bytes, page));
            const std::string path = kbtest::TempPath(std::string("turned") + kinds[k].suffix);
            ASSERT_TRUE(kbtest::WriteFile(path, bytes));
            ASSERT_EQ(mtScanBarCode(instance, path.c_str()), 1);
            EXPECT_STREQ(mtGetBarString(instance, 1), c.value);
            std::remove(path.c_str());
        }
}

// Three frames, one symbol each, side by side on the screen: PageNo picks how many of them
// are composed (0 the first; past the last, all).
TEST_F(ImageFiles, GifFramesAreChosenByPageNo) {
    // Each frame holds one symbol and starts 20 pixels to the right of the previous one's end. As
    // the frames don't overlap, a later frame can't cover an earlier symbol, and the number of
    // reads tells how many frames were composed.
    std::vector<kbtest::GifFrame> frames;
    const int width = 1400, height = 360;
    int left = 0;
    for (const SymbolCase &c : kSymbols) {
        kbtest::SymbolOptions so;
        so.heightModules = 30;
        const Page page = kbtest::PageWithSymbol(kbtest::RenderSymbol(c.symbology, c.data, 2, so), 10);
        ASSERT_LE(left + page.width, width);
        ASSERT_LE(page.height, height);
        frames.push_back(kbtest::GreyFrame(page, left, 20));
        left += page.width + 20;
    }
    // The second frame has interlaced rows and the third carries a comment, so the reader must
    // cope with both to reach the later symbols.
    frames[1].interlaced = true;
    frames[2].comment = true;
    Bytes gif;
    ASSERT_TRUE(kbtest::WriteGifFrames(gif, width, height, 255, kbtest::GreyMap(), frames));
    const std::string path = kbtest::TempPath("frames.gif");
    ASSERT_TRUE(kbtest::WriteFile(path, gif));
    // A composed screen holds up to three symbols, so one scan must be able to return more than
    // one.
    mtSetMultipleRead(instance, 1);
    struct Case {
        int pageNo;
        int count;
    };
    // PageNo 2 composes the first two frames and gives two reads. PageNo 9 is past the end and
    // gives all three, yet the page reported is still 9.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {9, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE("PageNo " + std::to_string(c.pageNo));
        mtSetPageNo(instance, c.pageNo);
        ASSERT_EQ(mtScanBarCode(instance, path.c_str()), c.count);
        std::vector<std::string> values;
        for (int i = 1; i <= c.count; ++i) values.push_back(mtGetBarString(instance, int16_t(i)));
        // The first count symbols must be among the values, in whatever order they were found.
        for (int k = 0; k < c.count; ++k)
            EXPECT_NE(std::find(values.begin(), values.end(), kSymbols[k].value), values.end()) << kSymbols[k].value;
        // A scan restricted to a page reports that page's number.
        EXPECT_EQ(mtGetBarStringPage(instance, 1), c.pageNo ? c.pageNo : 1);
    }
    std::remove(path.c_str());
}

TEST_F(ImageFiles, DamagedFilesFailTheScan) {
    const Page page = SymbolPage(kSymbols[0]);
    Bytes jpeg, png, gif;
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, page));
    ASSERT_TRUE(kbtest::WritePng(png, page));
    ASSERT_TRUE(kbtest::WriteGif(gif, page));
    // Only the size in the header is changed in these copies; the picture data still belongs to a
    // page of 676 by 390. The claimed sizes run to billions of pixels, and the scan must refuse
    // them.
    Bytes hugePng = png, hugeGif = gif, hugeJpeg = jpeg;
    ASSERT_TRUE(kbtest::PatchPngSize(hugePng, 900000, 900000));
    ASSERT_TRUE(kbtest::PatchGifScreen(hugeGif, 65535, 65535));
    ASSERT_TRUE(kbtest::PatchJpegSize(hugeJpeg, 65500, 65500));
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t error;
    };
    // The last case is a little-endian TIFF header whose first directory would start at byte 8,
    // just where the file ends. Its name sends it to the PNG reader, which must refuse it.
    const Case cases[] = {
        {"cut.png", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), 1018},
        {"cut.gif", Bytes(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() / 2)), 1018},
        {"header.jpg", Bytes(jpeg.begin(), jpeg.begin() + 30), 1018},
        {"empty.jpeg", Bytes(), 1018},
        {"huge.png", hugePng, 1018},
        {"huge.gif", hugeGif, 1018},
        {"huge.jpg", hugeJpeg, 1018},
        {"tiff-named.png", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, 1018},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kbtest::TempPath(c.name);
        ASSERT_TRUE(kbtest::WriteFile(path, c.bytes));
        // The result must be -1 and not 0, so that a damaged file can't pass for a readable page
        // with no symbol on it.
        EXPECT_EQ(mtScanBarCode(instance, path.c_str()), -1);
        EXPECT_EQ(mtGetLastError(instance), c.error);
        std::remove(path.c_str());
    }
    // A file that doesn't exist gives the same result and error as a damaged one.
    EXPECT_EQ(mtScanBarCode(instance, kbtest::TempPath("missing.gif").c_str()), -1);
    EXPECT_EQ(mtGetLastError(instance), 1018);
}

// Two instances read a JPEG and a PNG at the same time, over and over.
TEST(ImageFilesAtOnce, TwoInstancesReadDifferentFilesTogether) {
    const Page page = SymbolPage(kSymbols[0]);
    // The pair is a JPEG and a GIF, so two different decoders run side by side.
    Bytes jpeg, gif;
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, page));
    ASSERT_TRUE(kbtest::WriteGif(gif, page));
    const std::string a = kbtest::TempPath("together.jpg"), b = kbtest::TempPath("together.gif");
    ASSERT_TRUE(kbtest::WriteFile(a, jpeg));
    ASSERT_TRUE(kbtest::WriteFile(b, gif));
    // Each thread creates, uses and destroys its own instance and counts into its own integer, so
    // the test itself shares nothing that changes. The value is copied into a string before the
    // next scan starts.
    auto reader = [](const std::string &path, int *good) {
        BarcodeInstance *instance = mtCreateBarcodeInstance();
        for (int i = 0; i < 3; ++i)
            if (mtScanBarCode(instance, path.c_str()) == 1 &&
                std::string(mtGetBarString(instance, 1)) == kSymbols[0].value)
                ++*good;
        mtDestroyBarcodeInstance(instance);
    };
    int goodA = 0, goodB = 0;
    std::thread ta(reader, a, &goodA), tb(reader, b, &goodB);
    // The counters are locals of this test and are read only after both joins, when no thread can
    // still write to them.
    ta.join();
    tb.join();
    EXPECT_EQ(goodA, 3);
    EXPECT_EQ(goodB, 3);
    std::remove(a.c_str());
    std::remove(b.c_str());
}

}  // namespace
