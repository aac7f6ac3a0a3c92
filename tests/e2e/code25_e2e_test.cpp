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
#include "support/temp_dir.h"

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
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("code25.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetReadCode25ni(instance, 1);
    struct Case {
        int symbology;
        const char *data;
    };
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

namespace {

// Drawn at 2 pixels a module, box-filtered down to `module` pixels, with a
// white border of 25 pixels, turned by angle.
kbtest::Page FractionalPage(int symbology, const std::string &data, double module, double angle = 0) {
    kbtest::SymbolOptions so;
    if (symbology != BARCODE_DBAR_OMN && symbology != BARCODE_PDF417COMP) so.heightModules = 30;
    const kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, 2, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    const kbtest::Page drawn = kbtest::PageWithSymbol(sym, 0, angle);
    const kbtest::Page small =
        kbtest::Resize(drawn, int(drawn.width * module / 2 + 0.5), int(drawn.height * module / 2 + 0.5));
    kbtest::Page page = kbtest::MakePage(small.width + 50, small.height + 50);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) page.at(x + 25, y + 25) = small.at(x, y);
    return page;
}

// The page's columns [left, right): a symbol cut by the page's edge.
kbtest::Page Columns(const kbtest::Page &page, int left, int right) {
    kbtest::Page out = kbtest::MakePage(right - left, page.height);
    for (int y = 0; y < page.height; ++y)
        for (int x = left; x < right; ++x) out.at(x - left, y) = page.at(x, y);
    return out;
}

// The "CODE25" values the library reports for a grey page scanned as a
// caller scans one (every orientation, the page finish), with the 2 of 5
// readers asked for.
std::vector<std::string> Code25Values(const kbtest::Page &page, bool barOnlyForms) {
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    EXPECT_NE(instance, nullptr);
    std::vector<std::string> out;
    if (!instance) return out;
    mtSetMaxThreads(instance, 1);
    mtSetReadCode25ni(instance, barOnlyForms ? 1 : 0);
    mtSetReadCode93(instance, 1);
    mtSetReadDatabar(instance, 1);
    mtSetReadPDF417(instance, 1);
    kbtest::PixelBuffer grey = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
    const int n = mtScanBarCodeFromBitmapA(instance, 0, grey.width, grey.height, grey.stride, 1, 8, grey.bytes.data());
    for (int i = 1; i <= n; ++i)
        if (std::string(mtGetBarStringType(instance, int16_t(i))) == "CODE25")
            out.push_back(mtGetBarString(instance, int16_t(i)));
    mtDestroyBarcodeInstance(instance);
    return out;
}

std::string Joined(const std::vector<std::string> &values) {
    std::string out;
    for (const std::string &v : values) out += " " + v;
    return out;
}

TEST(Code25OtherSymbols, AreReadAsNo2of5Value) {
    // The modules of other symbologies, and an IATA symbol's narrow spaces,
    // taken for the digits of a 2 of 5 form: pairs whose spaces were all
    // narrow decoded by their third-smallest width, Matrix digits whose wide
    // elements were barely wider than the narrow ones.
    struct Case {
        int symbology;
        const char *data;
        double module;
        bool barOnlyForms;
    };
    const Case cases[] = {
        {BARCODE_EANX, "6509497", 1.334, true},     {BARCODE_C25IATA, "0252", 1.798, false},
        {BARCODE_C25IATA, "4781", 2.434, false},    {BARCODE_C25IATA, "3002", 2.4, false},
        {BARCODE_EANX, "878459514001", 1.5, true},  {BARCODE_CODE93, "5030ABC", 1.6, true},
        {BARCODE_CODABAR, "B/6:8$B", 1.672, true},  {BARCODE_DBAR_OMN, "1935854591836", 1.34, true},
        {BARCODE_CODE128, "5030761314", 1.3, true}, {BARCODE_PDF417COMP, "1234567890", 1.5, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        for (double module : {c.module, c.module + 0.2, c.module + 0.5}) {
            SCOPED_TRACE("case " + std::to_string(i) + " " + c.data + " at " + std::to_string(module));
            const std::vector<std::string> values = Code25Values(FractionalPage(c.symbology, c.data, module), c.barOnlyForms);
            EXPECT_TRUE(values.empty()) << Joined(values);
        }
    }
}

TEST(Code25CutSymbols, GiveNoShorterValue) {
    // Cut by the page's edge, a symbol's last digits before the edge looked
    // like a stop (the end of a line counted as its quiet zone), and its
    // first bar at the edge like a start.
    struct Case {
        int symbology;
        const char *data;
        bool barOnlyForms;
    };
    const Case cases[] = {
        {BARCODE_C25INTER, "761314", false},      {BARCODE_C25INTER, "82990536954205", false},
        {BARCODE_C25IATA, "6593364", true},       {BARCODE_C25IATA, "97171830", true},
        {BARCODE_C25LOGIC, "800583371428", true}, {BARCODE_C25IND, "098143256582", true},
        {BARCODE_C25STANDARD, "460653", true},
    };
    for (const Case &c : cases)
        for (double module : {1.4, 2.0, 2.7}) {
            const kbtest::Page page = FractionalPage(c.symbology, c.data, module);
            ASSERT_EQ(Joined(Code25Values(page, c.barOnlyForms)), std::string(" ") + c.data) << module;
            for (int cut = 20; cut <= 80; cut += 4) {
                SCOPED_TRACE(std::string(c.data) + " at " + std::to_string(module) + " cut at " + std::to_string(cut) + "%");
                const int at = page.width * cut / 100;
                for (const kbtest::Page &part : {Columns(page, 0, at), Columns(page, at, page.width)})
                    for (const std::string &v : Code25Values(part, c.barOnlyForms)) EXPECT_EQ(v, c.data);
            }
        }
}

TEST(Code25TurnedSymbols, GiveTheirValueOrNone) {
    for (const char *data : {"761314", "20261227"})
        for (int angle = 0; angle < 360; angle += 15) {
            SCOPED_TRACE(std::string(data) + " at " + std::to_string(angle));
            for (const std::string &v : Code25Values(FractionalPage(BARCODE_C25INTER, data, 2.2, angle), true))
                EXPECT_EQ(v, data);
        }
}

}  // namespace
