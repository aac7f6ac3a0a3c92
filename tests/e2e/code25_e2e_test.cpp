// The 2 of 5 family end to end: zint symbols (Interleaved, ITF-14, Industrial,
// IATA, Matrix, Data Logic) on page bitmaps, scanned by the line driver with
// the library's own reader table and the default readers on, and in TIFF files
// through the public interface.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/linear_pages.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;
using kbtest::Pixels;

// The digits zint prints under the symbol: the data as encoded, with a leading
// 0 where interleaving needs one and the check digit where one was asked for.
std::string ZintDigits(int symbology, const std::string &data, int option2) {
    zint_symbol *sym = ZBarcode_Create();
    sym->symbology = symbology;
    sym->option_2 = option2;
    std::string out;
    // Everything zint prints beside the digits is dropped, so the result can be compared with a
    // read value. A result of 5 or more is an error and leaves the string empty.
    if (ZBarcode_Encode(sym, reinterpret_cast<const unsigned char *>(data.data()), int(data.size())) < 5)
        for (const unsigned char *p = sym->text; *p; ++p)
            if (*p >= '0' && *p <= '9') out += char(*p);
    ZBarcode_Delete(sym);
    return out;
}

kbtest::Symbol Render(int symbology, const std::string &data, int px, int option2 = 0, float height = 30) {
    kbtest::SymbolOptions so;
    so.option2 = option2;
    so.heightModules = height;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

class Code25Pages : public kbtest::OrientedPagesTest {
protected:
    void Configure() override {
        o->TimeOut = 0;
        // Industrial symbols read only with this switch on, as OnlyTheEnabledFormsRead shows;
        // interleaved ones hang on ReadCode25, which stays as the fixture has it.
        o->ReadCode25ni = 1;
    }
};

struct Family {
    const char *name;
    int symbology;
    bool evenOnly;  // digits in pairs of matrix characters: an even count only
};
// FractionalModulesRotationsAndNoise takes entries 0, 1 and 3 by index, so a change of order must
// change the indices too. The random test draws from one generator through the whole table, so a
// new entry also changes the values of the families after it.
const Family kFamilies[] = {
    {"interleaved", BARCODE_C25INTER, false}, {"industrial", BARCODE_C25IND, false},
    {"iata", BARCODE_C25IATA, false},         {"matrix", BARCODE_C25STANDARD, true},
    {"data logic", BARCODE_C25LOGIC, true},
};

TEST_F(Code25Pages, SeededRandomValuesReadExactlyWithAndWithoutCheckDigits) {
    std::mt19937 gen(25);
    for (const Family &f : kFamilies)
        for (int n = 0; n < 20; ++n) {
            const bool check = n % 2 == 1;
            // 4 to 14 digits. For an even-only family a length of 7 without check digit becomes 8;
            // a length of 8 with one would total 9, so it becomes 9 + 1 = 10.
            int length = 4 + int(gen() % 11);
            // The check digit makes one more; keep the total even where it must be.
            if (f.evenOnly && ((length + (check ? 1 : 0)) & 1)) ++length;
            std::string data;
            for (int k = 0; k < length; ++k) data += char('0' + gen() % 10);
            const int px = 1 + n % 5;
            const std::string printed = ZintDigits(f.symbology, data, check ? 1 : 0);
            SCOPED_TRACE(std::string(f.name) + " value " + std::to_string(n) + " <" + data + "> printed <" +
                         printed + "> at " + std::to_string(px));
            ASSERT_FALSE(printed.empty());
            // The option is set after Fresh() here and in the other tests, so that nothing the
            // call resets can undo it.
            Fresh();
            o->Code25Checksum = u16(check);
            const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(f.symbology, data, px, check), 20));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].type, "CODE25");
            // The comparison is with the printed digits and not with data, as interleaving may
            // have put a 0 in front: 12345 prints as 012345. With Code25Checksum on, the reader
            // tests the last digit and leaves it out, so it is cut off here too.
            EXPECT_EQ(found[0].value, check ? printed.substr(0, printed.size() - 1) : printed);
        }
}

TEST_F(Code25Pages, ShownCheckDigitAndItf14) {
    // ITF-14 keeps its bearer bars; with the check digit shown the value is the
    // fourteen digits printed.
    struct Case {
        int symbology;
        std::string data;
        // option2 tells zint whether to add a check digit; checksum and show tell the reader
        // whether to test one and whether to keep it in the value.
        int option2;
        int checksum, show;
        std::string value;
    };
    // zint adds the check digit to ITF-14 even with option2 0: 1234567890123 gives 3 * 29 + 22 =
    // 109, so a 1 follows. The value has fourteen digits when that digit is shown or not tested at
    // all, thirteen when it is tested and hidden. For 1234567 the sum is 3 * 16 + 12 = 60 and the
    // digit 0.
    const Case cases[] = {
        {BARCODE_ITF14, "1234567890123", 0, 1, 1, ZintDigits(BARCODE_ITF14, "1234567890123", 0)},
        {BARCODE_ITF14, "0061414100002", 0, 1, 0, "0061414100002"},
        {BARCODE_ITF14, "0061414100002", 0, 0, 0, ZintDigits(BARCODE_ITF14, "0061414100002", 0)},
        {BARCODE_C25INTER, "1234567", 1, 1, 1, "12345670"},
        {BARCODE_C25INTER, "1234567", 1, 1, 0, "1234567"},
        {BARCODE_C25IND, "98765", 1, 1, 1, ZintDigits(BARCODE_C25IND, "98765", 1)},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.data);
        Fresh();
        o->Code25Checksum = u16(c.checksum);
        o->ShowCheckDigit = u16(c.show);
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(c.symbology, c.data, 3, c.option2), 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, c.value);
    }
}

TEST_F(Code25Pages, FractionalModulesRotationsAndNoise) {
    using Look = kbtest::PageLook;
    const Look looks[] = {
        {2, 1.3, 0, 0, Pixels::Grey},  {2, 1.7, 0, 0, Pixels::Grey},  {3, 0.8, 0, 0, Pixels::Grey},
        {4, 1.15, 0, 30, Pixels::Grey}, {2, 1.0, 90, 0, Pixels::Mono}, {3, 1.0, 180, 0, Pixels::Mono},
        {2, 1.0, 270, 0, Pixels::Mono}, {3, 1.0, 0, 70, Pixels::Grey}, {5, 1.0, 0, 90, Pixels::Grey},
        {3, 1.0, 3, 0, Pixels::Grey},
    };
    const Family interleaved = kFamilies[0], industrial = kFamilies[1], matrix = kFamilies[3];
    for (const Family &f : {interleaved, industrial, matrix})
        for (size_t l = 0; l < sizeof looks / sizeof looks[0]; ++l) {
            const Look &look = looks[l];
            SCOPED_TRACE(std::string(f.name) + " look " + std::to_string(l));
            Fresh();
            // Eight digits suit all three families: interleaving adds no leading 0 and matrix gets
            // its even count, so one expected value does for all.
            const kbtest::Page page = kbtest::LookPage(Render(f.symbology, "20261227", look.px), look, uint32_t(100 + l));
            const std::vector<Found> found = ScanPage(page, look.pixels, kbtest::LookOrientation(look));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].value, "20261227");
        }
}

TEST_F(Code25Pages, WrongCheckDigitsAndTruncatedSymbolsDoNotRead) {
    // The data with a wrong last digit stands for a misprinted check digit.
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        const std::string good = ZintDigits(f.symbology, "1234567", 1);
        std::string bad = good;
        // Adding 3 modulo 10 gives a different digit whatever the old one was: 0 becomes 3, 8
        // becomes 1.
        bad.back() = char('0' + (bad.back() - '0' + 3) % 10);
        Fresh();
        o->Code25Checksum = 1;
        // Rendered without option2, the eight digits go in as plain data and zint adds no second
        // check digit. That the good text reads first shows that the bad one is refused for its
        // last digit and not for its bars.
        ASSERT_EQ(ScanPage(kbtest::PageWithSymbol(Render(f.symbology, good, 3), 20)).size(), 1u);
        Fresh();
        o->Code25Checksum = 1;
        const std::vector<Found> wrong = ScanPage(kbtest::PageWithSymbol(Render(f.symbology, bad, 3), 20));
        EXPECT_TRUE(wrong.empty()) << wrong.front().value;

        // Cut off at the right: in the stop, and in the middle of the digits.
        const kbtest::Symbol sym = Render(f.symbology, "12345678", 3);
        for (int keep : {sym.modulesWide - 2, sym.modulesWide / 2}) {
            SCOPED_TRACE("modules kept " + std::to_string(keep));
            Fresh();
            const std::vector<Found> found = ScanPage(kbtest::CutSymbolPage(sym, keep));
            // front() is evaluated only when the expectation fails, thus only on a list that is
            // not empty.
            EXPECT_TRUE(found.empty()) << found.front().value;
        }
    }
}

TEST_F(Code25Pages, OnlyTheEnabledFormsRead) {
    const kbtest::Page inter = kbtest::PageWithSymbol(Render(BARCODE_C25INTER, "445566", 3), 20);
    const kbtest::Page ind = kbtest::PageWithSymbol(Render(BARCODE_C25IND, "445566", 3), 20);
    // Each switch is tried alone against both pages, so it must let in its own form and keep out
    // the other. There is no Fresh() between the scans: an empty list after a find needs ScanPage
    // to begin with cleared results.
    o->ReadCode25ni = 0;
    EXPECT_EQ(ScanPage(inter).size(), 1u);
    EXPECT_TRUE(ScanPage(ind).empty());
    o->ReadCode25 = 0;
    o->ReadCode25ni = 1;
    EXPECT_TRUE(ScanPage(inter).empty());
    EXPECT_EQ(ScanPage(ind).size(), 1u);
}

TEST(Code25Files, InterleavedAndIndustrialInGroup4AndGreyTiffAtEveryRightAngle) {
    const std::string path = ::testing::TempDir() + "kb_code25_" + std::to_string(getpid()) + ".tif";
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetReadCode25ni(instance, 1);
    struct Case {
        int symbology;
        const char *data;
    };
    // The first two are printed as they stand, the ITF-14 one with a fourteenth digit, which is
    // expected in the value because this test does not turn on Code25Checksum.
    const Case cases[] = {{BARCODE_C25INTER, "0123456789"}, {BARCODE_C25IND, "31415"}, {BARCODE_ITF14, "1234567890123"}};
    for (const Case &c : cases)
        for (int angle : {0, 90, 180, 270})
            for (bool grey : {false, true}) {
                SCOPED_TRACE(std::string(c.data) + " angle " + std::to_string(angle) + (grey ? " grey" : " g4"));
                kbtest::Page page = kbtest::PageWithSymbol(Render(c.symbology, c.data, 2), 60, angle);
                kbtest::AddNoise(page, 10, 9u);
                ASSERT_EQ(kbtest::ScanAsTiff(instance, path, page, grey), 1);
                EXPECT_STREQ(mtGetBarStringType(instance, 1), "CODE25");
                EXPECT_EQ(std::string(mtGetBarString(instance, 1)), ZintDigits(c.symbology, c.data, 0));
            }
    mtDestroyBarcodeInstance(instance);
    unlink(path.c_str());
}

}  // namespace

namespace {

TEST_F(Code25Pages, TiltedLowSymbolIsFollowedAcrossRows) {
    // Too low for any one row to cross it whole at this angle: the reading
    // moves to neighbouring rows as the bars leave the line.
    for (int skewed : {1, 0}) {
        SCOPED_TRACE(skewed);
        // Twenty digits make a long symbol without a leading 0, and 12 modules of height instead
        // of the default 30 make it low.
        kbtest::Symbol sym = Render(BARCODE_C25INTER, "12345678901234567890", 2, 0, 12);
        const std::vector<Found> found = ScanTiltedSymbol(sym, skewed);
        if (!skewed) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "12345678901234567890");
        EXPECT_EQ(s->ppFound[0]->resultFlags & QV_FLAG_RESYNC, QV_FLAG_RESYNC);
    }
}

}  // namespace
