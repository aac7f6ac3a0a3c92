// Code 39, Code 128 and EAN/UPC symbols in TIFF files, read by name through the public
// interface at every right angle: value, type, direction and rectangle.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <string>

#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

// One row is one symbol to print and the answer its scan must give. The test draws each row at two
// module sizes and four angles, saves it as a 1-bit and as a grey TIFF, and checks the read
// through one library instance. DirectionFits then judges the reported direction, which depends on
// the row's eitherWay flag.
struct SymbolCase {
    int symbology;
    const char *data;
    const char *type;
    const char *value;  // with ShowCheckDigit and ReadUPCA on
    bool eitherWay;     // EAN/UPC readers take a symbol from either guard in one pass
};

// The two all-digit and mixed Code 128 rows make the symbol use digit pairs, and the mixed one
// also has to switch code sets on the way in and out. The EAN and UPC rows leave out the check
// digit, which zint adds: 9638507 must read as 96385074.
const SymbolCase kSymbols[] = {
    {BARCODE_CODE39, "TIFF-39 A", "CODE39", "TIFF-39 A", false},
    {BARCODE_CODE128, "Kavrel scan #7", "CODE128", "Kavrel scan #7", false},
    {BARCODE_CODE128, "12345678901234", "CODE128", "12345678901234", false},
    {BARCODE_CODE128, "AB1234567890cd", "CODE128", "AB1234567890cd", false},
    {BARCODE_EANX, "400638133393", "EAN13", "4006381333931", true},
    {BARCODE_EANX, "9638507", "EAN8", "96385074", true},
    {BARCODE_UPCA, "72527273070", "UPCA", "725272730706", true},
};

// The direction a pass reports for a symbol turned clockwise by angle on the page.
bool DirectionFits(int angle, int direction, bool eitherWay) {
    // An EAN symbol at 180 degrees may report 1 or 4, while a Code 39 symbol there must report 4.
    // At 90 and 270 degrees both kinds may give 2 or 8.
    if (eitherWay) return angle % 180 == 0 ? (direction == 1 || direction == 4) : (direction == 2 || direction == 8);
    switch (angle) {
    case 0: return direction == 1;
    case 180: return direction == 4;
    default: return direction == 2 || direction == 8;
    }
}

TEST(LinearFiles, EverySymbolReadsAtEveryRightAngleFromGroup4AndGreyTiff) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("linear.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetShowCheckDigit(instance, 1);
    mtSetReadUPCA(instance, 1);
    for (const SymbolCase &c : kSymbols)
        for (int px : {2, 3})
            for (int angle : {0, 90, 180, 270})
                for (bool grey : {false, true}) {
                    SCOPED_TRACE(std::string(c.data) + " px " + std::to_string(px) + " angle " +
                                 std::to_string(angle) + (grey ? " grey" : " g4"));
                    kbtest::SymbolOptions so;
                    so.heightModules = 30;
                    kbtest::Symbol symbol = kbtest::RenderSymbol(c.symbology, c.data, px, so);
                    ASSERT_TRUE(symbol.ok()) << symbol.error;
                    kbtest::Page page = kbtest::PageWithSymbol(symbol, 60, angle);
                    kbtest::AddNoise(page, 10, 5u + unsigned(px));
                    kbtest::TiffPageOptions o;
                    o.pixels = grey ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
                    o.compression = grey ? kbtest::TiffCompression::Lzw : kbtest::TiffCompression::Group4;
                    ASSERT_TRUE(kbtest::WriteTiff(path, page, o));

                    ASSERT_EQ(mtScanBarCode(instance, path.c_str()), 1);
                    EXPECT_STREQ(mtGetBarStringType(instance, 1), c.type);
                    EXPECT_STREQ(mtGetBarString(instance, 1), c.value);
                    const int direction = mtGetBarStringDirection(instance, 1);
                    EXPECT_TRUE(DirectionFits(angle, direction, c.eitherWay)) << "direction " << direction;
                    // The rectangle lies on the symbol's bars (its margins may be left out).
                    int32_t l, t, r, b;
                    EXPECT_EQ(mtGetBarStringPos(instance, 1, &l, &t, &r, &b), 1);
                    const kbtest::PlacedSymbol &where = page.symbols[0];
                    EXPECT_GE(l, where.left - 2);
                    EXPECT_GE(t, where.top - 2);
                    EXPECT_LE(r, where.right + 2);
                    EXPECT_LE(b, where.bottom + 2);
                    EXPECT_GT(r - l, 10);
                    EXPECT_GT(b - t, 10);
                }
    mtDestroyBarcodeInstance(instance);
}

}  // namespace
