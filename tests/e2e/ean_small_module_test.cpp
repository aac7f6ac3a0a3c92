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

namespace {

int Ean13Check(const std::string &d12) {
    int sum = 0;
    for (size_t k = 0; k < d12.size(); ++k) sum += (d12[k] - '0') * ((k & 1) ? 3 : 1);
    return (10 - sum % 10) % 10;
}

TEST(EanSmallModules, ResizedSymbolsReadRightOrNotAtAll) {
    const std::string path = ::testing::TempDir() + "kb_ean_small_" + std::to_string(getpid()) + ".tif";
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetShowCheckDigit(instance, 1);
    mtSetReadUPCA(instance, 1);
    std::mt19937 gen(20261227u);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> percent(55, 75);
    int right = 0, wrong = 0, none = 0, total = 0;
    for (int n = 0; n < 120; ++n) {
        std::string data;
        for (int k = 0; k < 12; ++k) data += char('0' + digit(gen));
        if (data[0] == '0') data[0] = '1';  // a leading 0 is a UPC-A number
        const std::string value = data + char('0' + Ean13Check(data));
        const int scale = percent(gen);
        kbtest::SymbolOptions so;
        so.heightModules = 30;
        const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_EANX, data, 2, so);
        ASSERT_TRUE(symbol.ok()) << symbol.error;
        const kbtest::Page big = kbtest::PageWithSymbol(symbol, 40);
        const kbtest::Page page = kbtest::Resize(big, big.width * scale / 100, big.height * scale / 100);
        for (bool grey : {false, true}) {
            kbtest::TiffPageOptions o;
            o.pixels = grey ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
            o.compression = grey ? kbtest::TiffCompression::Lzw : kbtest::TiffCompression::Group4;
            ASSERT_TRUE(kbtest::WriteTiff(path, page, o));
            const int count = mtScanBarCode(instance, path.c_str());
            ++total;
            bool sawRight = false;
            for (int16_t i = 1; i <= count; ++i) {
                const std::string got = mtGetBarString(instance, i);
                const std::string type = mtGetBarStringType(instance, i);
                if (type == "EAN13" && got == value) {
                    sawRight = true;
                } else {
                    ++wrong;
                    ADD_FAILURE() << "case " << n << " (" << value << " at " << scale << " %"
                                  << (grey ? ", grey" : ", Group 4") << ") read as " << type << " " << got;
                }
            }
            if (sawRight) ++right;
            if (count <= 0) ++none;
        }
    }
    std::printf("small-module EAN-13: %d right, %d wrong, %d unread of %d\n", right, wrong, none, total);
    EXPECT_EQ(wrong, 0);
    // Not by reading nothing: a good share still reads (about a third today).
    EXPECT_GE(right, total / 5);
    mtDestroyBarcodeInstance(instance);
    unlink(path.c_str());
}

}  // namespace
