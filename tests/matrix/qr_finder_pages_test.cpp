// QR Code symbols as scanned documents show them, read through the public scan
// of a bitmap with only QR Code on: tilted by any angle on A4 text pages at 300
// dpi (grey and thresholded to 1 bit), small symbols a few degrees off square,
// and symbols of 1.5 pixels a module. Each set counts its reads and fails on
// any value that is not the symbol's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kavrelbarcode.h"
#include "support/qr_symbols.h"
#include "support/symbol_page.h"

namespace {

struct Image {
    kbtest::PixelBuffer pixels;
    std::string value;
    std::string detail;
};

struct Tally {
    int read = 0, wrong = 0, total = 0;
    std::string misses;
};

class QrFinderPages : public ::testing::Test {
protected:
    void SetUp() override {
        inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetReadQRCode(inst, 1);
        mtSetReadCode39(inst, 0);
        mtSetReadCode128(inst, 0);
        mtSetReadCode25(inst, 0);
        mtSetReadCodabar(inst, 0);
        mtSetReadEAN13(inst, 0);
        mtSetReadEAN8(inst, 0);
        mtSetReadUPCE(inst, 0);
        mtSetBitmapResolution(inst, 300);
        // What is read must not depend on how busy the machine is: no time-out.
        mtSetTimeOut(inst, 0);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst); }

    // Reads every image; a result other than the image's own value is wrong.
    Tally Count(const std::vector<Image> &images) {
        Tally t;
        for (const Image &im : images) {
            kbtest::PixelBuffer b = im.pixels;
            const int n = mtScanBarCodeFromBitmapA(inst, 0, b.width, b.height, b.stride, 1,
                                                   uint16_t(b.bitsPerPixel), b.bytes.data());
            bool hit = false;
            for (int i = 1; i <= n; ++i) {
                const std::string type = mtGetBarStringType(inst, int16_t(i));
                const std::string value = mtGetBarString(inst, int16_t(i));
                if (type == "QRCODE" && value == im.value)
                    hit = true;
                else {
                    ++t.wrong;
                    ADD_FAILURE() << im.detail << ": read " << type << " '" << value << "'";
                }
            }
            ++t.total;
            if (hit)
                ++t.read;
            else
                t.misses += " [" + im.detail + "]";
        }
        return t;
    }

    static void Report(const char *name, const Tally &t) {
        std::printf("%s: %d of %d read, %d wrong\n", name, t.read, t.total, t.wrong);
        if (!t.misses.empty()) std::printf("  missed:%s\n", t.misses.c_str());
    }

    BarcodeInstance *inst = nullptr;
};

// A symbol drawn as a page shows it: rendered at an integer module size, then
// box-resized to `module` pixels a module (so edges fall between pixels).
kbtest::Symbol SymbolAt(const std::string &data, int version, double module) {
    kbtest::QrOptions opt;
    opt.version = version;
    const int px = module > 3 ? 5 : 3;
    kbtest::Symbol sym = kbtest::RenderQr(data, px, opt);
    if (!sym.ok()) return sym;
    kbtest::Page page = kbtest::PageWithSymbol(sym);
    const double scale = module / px;
    kbtest::Page small = kbtest::Resize(page, int(page.width * scale + 0.5), int(page.height * scale + 0.5));
    kbtest::Symbol out;
    out.width = small.width;
    out.height = small.height;
    out.grey = small.grey;
    out.modulePx = 1;
    return out;
}

const char *const kTexts[] = {
    "INV-2027-004512",
    "https://kavrel.example/d/8841203",
    "Order 77120 / box 3 of 4",
    "0123456789012345678901234567",
    "Kavrel document 2027-01-04 page 12 of 40",
    "LOT:A7731-B SERIAL:99120034",
};

// QR symbols 5 to 40 degrees off square (also past quarter turns) at 2.6 to
// 4.4 px a module, pasted at random on A4 pages of text at 300 dpi, lightly
// blurred; grey with some noise, or thresholded to 1 bit.
std::vector<Image> TextPages(int count, bool grey, uint32_t seed) {
    std::vector<Image> out;
    std::mt19937 gen(seed);
    for (int k = 0; k < count; ++k) {
        const std::string value = std::string(kTexts[k % 6]) + " #" + std::to_string(k);
        const int versions[] = {0, 2, 3, 4, 5, 7};
        const double module = 2.6 + 0.3 * (k % 7);
        const double off = 5 + (k * 11) % 36;
        const double angle = (k % 4) * 90 + ((k / 4) % 2 ? -off : off);
        kbtest::Symbol sym = SymbolAt(value, versions[(k / 2) % 6], module);
        if (!sym.ok()) continue;
        kbtest::Page page = kbtest::MakePage(2480, 3508);
        if (!kbtest::PasteAtRandom(page, sym, angle, gen, 20)) continue;
        kbtest::AddTextClutter(page, seed + uint32_t(k));
        kbtest::BoxBlur(page, 1, 1);
        if (grey) kbtest::AddNoise(page, 12, seed + 100 + uint32_t(k));
        Image im;
        im.pixels = grey ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                         : kbtest::To1Bit(page, kbtest::RowOrder::TopDown);
        im.value = value;
        char detail[96];
        std::snprintf(detail, sizeof detail, "%d: %.1f px, %.0f deg", k, module, angle);
        im.detail = detail;
        out.push_back(std::move(im));
    }
    return out;
}

// Pages as a scanner gives them after a soft focus: symbols of 2.5 to 4.5 px a
// module, drawn at a whole number of pixels and box-resized, turned 5 to 40
// degrees off a right angle and pasted anywhere on an A4 page of text, half of
// the pages blurred over three passes, then noise. The lines of text make
// finder look-alikes by the hundred (mostly light-on-dark, between letters).
// Pages before `from` are drawn only as far as the random stream needs.
std::vector<Image> BlurredTextPages(int from, int count, bool grey, uint32_t seed) {
    std::vector<Image> out;
    std::mt19937 gen(seed);
    auto uniform = [&gen](double lo, double hi) { return lo + (hi - lo) * (gen() % 100001) / 100000.0; };
    for (int k = 0; k < count; ++k) {
        std::string value;
        for (int n = 8 + int(gen() % 57); n > 0; --n) value += char(' ' + gen() % 95);
        const double module = uniform(2.5, 4.5);
        const int drawn = std::max(int(std::ceil(module)), 2 + int(gen() % 3));
        kbtest::QrOptions opt;
        kbtest::Symbol sym = kbtest::RenderQr(value, drawn, opt);
        if (!sym.ok()) continue;
        kbtest::Page small = kbtest::PageWithSymbol(sym);
        small = kbtest::Resize(small, int(std::lround(sym.width * module / drawn)),
                               int(std::lround(sym.height * module / drawn)));
        kbtest::Symbol resized;
        resized.width = small.width;
        resized.height = small.height;
        resized.grey = small.grey;
        resized.modulePx = 1;
        const double off = uniform(5, 40);
        const double angle = int(gen() % 4) * 90 + (gen() % 2 ? off : -off);
        kbtest::Page page = kbtest::MakePage(2480, 3508);
        if (!kbtest::PasteAtRandom(page, resized, angle, gen)) continue;
        const uint32_t textSeed = uint32_t(gen());
        const bool blurred = gen() % 2 != 0;
        const int noise = 6 + int(gen() % 15);
        const uint32_t noiseSeed = uint32_t(gen());
        if (k < from) continue;
        kbtest::AddTextClutter(page, textSeed);
        if (blurred) kbtest::BoxBlur(page, 1, 3);
        kbtest::AddNoise(page, noise, noiseSeed);
        Image im;
        im.pixels = grey ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                         : kbtest::To1Bit(page, kbtest::RowOrder::TopDown);
        im.value = value;
        char detail[96];
        std::snprintf(detail, sizeof detail, "%d: %.2f px, %.1f deg%s, at y %d", k, module, angle,
                      blurred ? ", blurred" : "", page.symbols.empty() ? -1 : page.symbols.back().top);
        im.detail = detail;
        out.push_back(std::move(im));
    }
    return out;
}

// Small symbols alone, drawn at 4 px a module, turned 3 degrees either way,
// blurred and box-resized to 2 px a module: every edge falls between pixels.
std::vector<Image> SmallTilted(bool grey) {
    std::vector<Image> out;
    for (int k = 0; k < 16; ++k) {
        const int version = 1 + k / 2 % 8 + (k >= 14 ? 2 : 0);
        kbtest::QrOptions opt;
        opt.version = version;
        const std::string value = "TILT" + std::to_string(version * 7 + k % 2);
        kbtest::Symbol sym = kbtest::RenderQr(value, 4, opt);
        if (!sym.ok()) continue;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20, k % 2 ? -3.0 : 3.0);
        kbtest::BoxBlur(page, 1, 1);
        const int odd = k % 2 ? 0 : 1;  // the grid at another phase to the pixels
        page = kbtest::Resize(page, page.width / 2 + odd, page.height / 2 + odd);
        Image im;
        im.pixels = grey ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                         : kbtest::To1Bit(page, kbtest::RowOrder::TopDown);
        im.value = value;
        im.detail = "version " + std::to_string(version) + (k % 2 ? " -3 deg" : " 3 deg");
        out.push_back(std::move(im));
    }
    return out;
}

// Symbols of 1.5 px a module: drawn at 3 px, blurred, box-resized by half and
// thresholded to 1 bit, the grid at a different phase to the pixels in each.
std::vector<Image> OneAndAHalfPixels() {
    std::vector<Image> out;
    for (int k = 0; k < 16; ++k) {
        kbtest::QrOptions opt;
        opt.version = 1 + k % 8;
        const std::string value = std::string(kTexts[k % 6]).substr(0, 10) + std::to_string(k);
        kbtest::Symbol sym = kbtest::RenderQr(value, 3, opt);
        if (!sym.ok()) continue;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 40 + k % 3);
        if (k >= 8) kbtest::BoxBlur(page, 1, 1);
        page = kbtest::Resize(page, page.width / 2, page.height / 2);
        Image im;
        im.pixels = kbtest::To1Bit(page, kbtest::RowOrder::TopDown);
        im.value = value;
        im.detail = "version " + std::to_string(1 + k % 8) + " phase " + std::to_string(k % 3) + (k >= 8 ? " blurred" : "");
        out.push_back(std::move(im));
    }
    return out;
}

TEST_F(QrFinderPages, TiltedOnTextPagesOneBit) {
    const Tally t = Count(TextPages(24, false, 3401));
    Report("text pages, 1-bit", t);
    EXPECT_EQ(t.wrong, 0);
    EXPECT_GE(t.read, 24);
}

TEST_F(QrFinderPages, TiltedOnTextPagesGrey) {
    const Tally t = Count(TextPages(24, true, 3402));
    Report("text pages, grey", t);
    EXPECT_EQ(t.wrong, 0);
    EXPECT_GE(t.read, 23);
}

TEST_F(QrFinderPages, BlurredTextPages) {
    // With the other 2-D readers on, as a document reader sets them.
    mtSetReadDataMatrix(inst, 1);
    mtSetReadPDF417(inst, 1);
    // Pages 48 to 63 of the stream.
    const Tally t = Count(BlurredTextPages(48, 64, true, 3403));
    Report("blurred text pages, grey", t);
    EXPECT_EQ(t.wrong, 0);
    EXPECT_GE(t.read, 15);
}

TEST_F(QrFinderPages, TwoPixelModulesThreeDegreesOff) {
    for (bool grey : {true, false}) {
        const Tally t = Count(SmallTilted(grey));
        Report(grey ? "2 px, 3 deg, grey" : "2 px, 3 deg, 1-bit", t);
        EXPECT_EQ(t.wrong, 0);
        EXPECT_GE(t.read, 16);
    }
}

TEST_F(QrFinderPages, OneAndAHalfPixelModulesOneBit) {
    const Tally t = Count(OneAndAHalfPixels());
    Report("1.5 px, 1-bit", t);
    EXPECT_EQ(t.wrong, 0);
    EXPECT_GE(t.read, 15);
}

}  // namespace
