// EAN-13 symbols printed at 1.1 to 1.5 pixels a module, as a page scanned at a low
// resolution shows them: zint symbols drawn at 2 pixels a module and box-resized to
// 55-75 % of their size, in Group 4 (1-bit) and grey TIFF files, read by name through the
// public interface. At such sizes almost every digit fits an L and a G pattern; whatever
// is read must be the printed number, never another one that passes the check digit.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <cstdio>
#include <random>
#include <string>

#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

int Ean13Check(const std::string &d12) {
    int sum = 0;
    for (size_t k = 0; k < d12.size(); ++k) sum += (d12[k] - '0') * ((k & 1) ? 3 : 1);
    return (10 - sum % 10) % 10;
}

struct Counts {
    int right = 0;     // the printed number (with its add-on when it has one)
    int bare = 0;      // the printed number without its add-on
    int wrong = 0;     // anything else
    int none = 0;      // nothing read
    int total = 0;
};

// Reads `symbols` seeded EAN-13 symbols (with a 2- or 5-digit add-on each when
// addOns is set), each resized to a random 55-75 % and scanned from a Group 4 and a
// grey TIFF; every wrong read is a test failure.
Counts ReadResizedSymbols(int symbols, bool addOns, uint32_t seed) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("ean_small.tif");
    Counts counts;
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    EXPECT_NE(instance, nullptr);
    if (!instance) return counts;
    mtSetShowCheckDigit(instance, 1);
    mtSetReadUPCA(instance, 1);
    mtSetReadEAN13Supplemental(instance, addOns ? 1 : 0);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> percent(55, 75);
    for (int n = 0; n < symbols; ++n) {
        std::string data;
        for (int k = 0; k < 12; ++k) data += char('0' + digit(gen));
        if (data[0] == '0') data[0] = '1';  // a leading 0 is a UPC-A number
        const std::string bare = data + char('0' + Ean13Check(data));
        std::string value = bare;
        if (addOns) {
            std::string addOn;
            for (int k = 0, len = n % 2 ? 5 : 2; k < len; ++k) addOn += char('0' + digit(gen));
            data += "+" + addOn;
            value += " " + addOn;
        }
        const int scale = percent(gen);
        kbtest::SymbolOptions so;
        so.heightModules = 30;
        const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_EANX, data, 2, so);
        EXPECT_TRUE(symbol.ok()) << symbol.error;
        const kbtest::Page big = kbtest::PageWithSymbol(symbol, 40);
        const kbtest::Page page = kbtest::Resize(big, big.width * scale / 100, big.height * scale / 100);
        for (bool grey : {false, true}) {
            kbtest::TiffPageOptions o;
            o.pixels = grey ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
            o.compression = grey ? kbtest::TiffCompression::Lzw : kbtest::TiffCompression::Group4;
            EXPECT_TRUE(kbtest::WriteTiff(path, page, o));
            const int count = mtScanBarCode(instance, path.c_str());
            ++counts.total;
            if (count <= 0) ++counts.none;
            for (int16_t i = 1; i <= count; ++i) {
                const std::string got = mtGetBarString(instance, i);
                const std::string type = mtGetBarStringType(instance, i);
                if (type == "EAN13" && got == value) {
                    ++counts.right;
                } else if (type == "EAN13" && got == bare) {
                    ++counts.bare;
                } else {
                    ++counts.wrong;
                    ADD_FAILURE() << "case " << n << " (" << value << " at " << scale << " %"
                                  << (grey ? ", grey" : ", Group 4") << ") read as " << type << " " << got;
                }
            }
        }
    }
    mtDestroyBarcodeInstance(instance);
    return counts;
}

TEST(EanSmallModules, ResizedSymbolsReadRightOrNotAtAll) {
    const Counts c = ReadResizedSymbols(120, false, 20261227u);
    std::printf("small-module EAN-13: %d right, %d wrong, %d unread of %d\n", c.right, c.wrong, c.none, c.total);
    EXPECT_EQ(c.wrong, 0);
    // Not by reading nothing: a good share still reads (about a third today).
    EXPECT_GE(c.right, c.total / 5);
}

// Add-on digits have a weaker check than the symbol's: the add-on read must be the
// printed one, or the symbol is reported without it. (At these sizes the add-on's
// guard, which allows a tenth of its width, seldom passes at all.)
TEST(EanSmallModules, ResizedSymbolsNeverGiveAnotherAddOn) {
    const Counts c = ReadResizedSymbols(40, true, 20261228u);
    std::printf("small-module EAN-13 with add-ons: %d right, %d without the add-on, %d wrong, %d unread of %d\n",
                c.right, c.bare, c.wrong, c.none, c.total);
    EXPECT_EQ(c.wrong, 0);
    EXPECT_GT(c.right + c.bare, 0);
}

// Add-ons at 1.5 to 2.5 pixels a module, as a scan at 150-200 dpi shows them: zint
// symbols drawn at 4 pixels a module with their add-on as printed (its bars
// shorter), box-resized, grey. The add-on guard's allowance of a tenth of its
// width is no pixel at these sizes, and each edge lands a pixel either way: the
// add-on must still read nearly always, and never as another add-on.
TEST(EanSmallModules, AddOnsReadAtOneAndAHalfToTwoAndAHalfPixels) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("ean_addon_px.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetShowCheckDigit(instance, 1);
    mtSetReadEAN13Supplemental(instance, 1);
    struct Case {
        std::string data;  // twelve digits and the add-on
        int srcPx;
        double px;  // pixels a module after resizing
    };
    // 590123412345+12345 at 2.2 pixels, which must read whole; 8124340858793+64 at
    // 1.76, where a threshold that widens the bars makes its 4 look like a 1 of
    // the other set (61 passes the parity check).
    std::vector<Case> cases = {{"590123412345+12345", 4, 2.2}, {"812434085879+64", 2, 1.76}};
    std::mt19937 gen(20270104u);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int n = 0; n < 40; ++n) {
        std::string data;
        for (int k = 0; k < 12; ++k) data += char('0' + digit(gen));
        if (data[0] == '0') data[0] = '1';
        data += '+';
        for (int k = 0, len = n % 2 ? 5 : 2; k < len; ++k) data += char('0' + digit(gen));
        cases.push_back({data, 4, 1.5 + n / 39.0});
    }
    int right = 0, total = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const std::string &data = c.data;
        const size_t plus = data.find('+');
        const std::string bare = data.substr(0, plus) + char('0' + Ean13Check(data.substr(0, plus)));
        const std::string value = bare + " " + data.substr(plus + 1);
        kbtest::SymbolOptions so;
        so.heightModules = 40;
        so.quietModules = 0;
        so.outputOptions = BARCODE_QUIET_ZONES;
        const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_EANX, data, c.srcPx, so);
        ASSERT_TRUE(symbol.ok()) << symbol.error;
        const kbtest::Page big = kbtest::PageWithSymbol(symbol, 0);
        const double f = c.px / c.srcPx;
        const kbtest::Page small = kbtest::Resize(big, int(big.width * f + 0.5), int(big.height * f + 0.5));
        const kbtest::Page page = kbtest::PageWithSymbol(
            [&] {
                kbtest::Symbol s;
                s.width = small.width, s.height = small.height, s.grey = small.grey;
                return s;
            }(),
            20 + int(i % 11));
        kbtest::TiffPageOptions o;
        o.pixels = kbtest::TiffPixels::Grey8;
        o.compression = kbtest::TiffCompression::Lzw;
        ASSERT_TRUE(kbtest::WriteTiff(path, page, o));
        const int count = mtScanBarCode(instance, path.c_str());
        ++total;
        std::string got;
        for (int16_t k = 1; k <= count; ++k) {
            got = mtGetBarString(instance, k);
            if (got == value)
                ++right;
            else if (got != bare)
                ADD_FAILURE() << "case " << i << " (" << value << " at " << c.px << " px) read as " << got;
        }
        if (i == 0) {
            EXPECT_EQ(got, value);
        }
    }
    std::printf("add-ons at 1.5-2.5 px: %d of %d read with their add-on\n", right, total);
    EXPECT_GE(right, total * 9 / 10);
    mtDestroyBarcodeInstance(instance);
}

}  // namespace
