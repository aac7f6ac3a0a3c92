// Code 93 and Patch codes end to end: zint Code 93 symbols and Patch codes
// drawn by code on page bitmaps, scanned by the line driver with the library's
// own reader table and the default readers on, and in TIFF files through the
// public interface.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/linear_pages.h"
#include "support/patch_codes.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

using kbtest::Found;
using kbtest::Pixels;
using kbtest::Printable;

// Draws the data as a Code 93 symbol 30 modules high at px pixels a module. A refusal by zint is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, so the
// caller still gets the symbol and goes on.
kbtest::Symbol Render(const std::string &data, int px) {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE93, data, px, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

class Code93Pages : public kbtest::OrientedPagesTest {
protected:
    void Configure() override {
        o->TimeOut = 0;
        o->ReadCode93 = 1;
    }
};

// Even cases draw from the 43 direct characters and odd ones from codes 1 to 127. The module size
// runs through 1 to 5 pixels, and as 2 and 5 share no factor, both kinds of text meet all five
// sizes, six times each in the 60 cases.
TEST_F(Code93Pages, SeededRandomValuesReadExactly) {
    // The 43 characters of the set and, through the shift characters, the rest
    // of ASCII from 1 to 127.
    std::mt19937 gen(93);
    const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    for (int n = 0; n < 60; ++n) {
        std::string data;
        // Lengths run from 4 to 19. All draws come from one generator with a fixed seed, so an
        // added or removed draw changes every later value.
        const int length = 4 + int(gen() % 16);
        for (int k = 0; k < length; ++k) data += n % 2 ? char(1 + gen() % 127) : set[gen() % set.size()];
        const int px = 1 + n % 5;
        SCOPED_TRACE("value " + std::to_string(n) + " <" + Printable(data) + "> at " + std::to_string(px));
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(Render(data, px), 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].type, "CODE93");
        // Both sides go through Printable, so a mismatch in control characters shows up legibly in
        // the failure message.
        EXPECT_EQ(Printable(found[0].value), Printable(data));
    }
}

TEST_F(Code93Pages, FractionalModulesRotationsAndNoise) {
    using Look = kbtest::PageLook;
    const Look looks[] = {
        {2, 1.3, 0, 0, Pixels::Grey},  {2, 1.7, 0, 20, Pixels::Grey}, {4, 0.8, 0, 0, Pixels::Grey},
        {2, 1.0, 90, 0, Pixels::Mono}, {3, 1.0, 180, 0, Pixels::Mono}, {2, 1.0, 270, 0, Pixels::Mono},
        {3, 1.0, 0, 80, Pixels::Grey}, {3, 1.0, 2.0, 0, Pixels::Grey},
    };
    for (size_t l = 0; l < sizeof looks / sizeof looks[0]; ++l) {
        const Look &look = looks[l];
        SCOPED_TRACE("look " + std::to_string(l));
        const kbtest::Page page = kbtest::LookPage(Render("Code-93 look", look.px), look, uint32_t(500 + l));
        // The scan orientation is derived from the look, because a symbol turned by a quarter has
        // its bars along the rows and must be scanned the other way.
        const std::vector<Found> found = ScanPage(page, look.pixels, kbtest::LookOrientation(look));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Code-93 look");
    }
}

TEST_F(Code93Pages, WrongCheckCharactersAndTruncatedSymbolsDoNotRead) {
    // "WXYZ": start, four data characters, C, K, stop and the termination bar,
    // nine modules each. A check character is redrawn with the pattern of a
    // data character of the same symbol.
    const int px = 3;
    const kbtest::Symbol good = Render("WXYZ", px);
    // Start, W, X, Y, Z, C, K and stop are eight characters of nine modules, and the termination
    // bar adds one: 73. The offsets below rely on this layout, so a wrong width ends the test
    // here.
    ASSERT_EQ(good.modulesWide, 9 * 8 + 1);
    // The intact symbol has to read first; otherwise the empty results below would prove nothing.
    ASSERT_EQ(ScanPage(kbtest::PageWithSymbol(good, 20)).size(), 1u);
    // Characters count from 0 at the start character, so 5 is C and 6 is K, while sources 1 and 3
    // are W and Y. With W to Z worth 32 to 35, C is 330 mod 47 = 1 and K is 465 mod 47 = 42, so
    // neither source happens to be the right check character.
    for (int target : {5, 6}) {  // C, K
        for (int source : {1, 3}) {
            SCOPED_TRACE("character " + std::to_string(target) + " drawn as " + std::to_string(source));
            kbtest::Symbol bad = good;
            for (int y = 0; y < bad.height; ++y)
                for (int m = 0; m < 9 * px; ++m) {
                    // At 3 pixels a module a character is 27 pixels wide: source 1 starts 27
                    // pixels after the margin and target 5 starts 135 after it. Pixels are taken
                    // from the untouched symbol, so the copy holds a well-formed character with
                    // the wrong value.
                    const int from = bad.marginPx + source * 9 * px + m, to = bad.marginPx + target * 9 * px + m;
                    bad.grey[size_t(y) * bad.width + to] = good.grey[size_t(y) * good.width + from];
                }
            const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(bad, 20));
            EXPECT_TRUE(found.empty()) << found.front().value;
        }
    }
    // Keeps 72, 64 and 36 of the 73 modules: without the termination bar, with one module left of
    // the stop character, and about half the symbol.
    for (int keep : {good.modulesWide - 1, good.modulesWide - 9, good.modulesWide / 2}) {
        SCOPED_TRACE("modules kept " + std::to_string(keep));
        const std::vector<Found> found = ScanPage(kbtest::CutSymbolPage(good, keep));
        EXPECT_TRUE(found.empty()) << found.front().value;
    }
}

TEST_F(Code93Pages, OffUnlessAskedFor) {
    o->ReadCode93 = 0;
    EXPECT_TRUE(ScanPage(kbtest::PageWithSymbol(Render("NOT READ", 3), 20)).empty());
}

// ---- Patch codes ----

class PatchPages : public Code93Pages {
protected:
    // Replaces the Code 93 setup rather than adding to it, so ReadCode93 is not switched on for
    // these tests.
    void Configure() override {
        o->TimeOut = 0;
        o->ReadPatchCodes = 1;
    }
    // A page with the patch code and some text beside it, as a separator sheet.
    kbtest::Page Sheet(const char *elements, int narrow, int trailing) {
        // The code starts 40 pixels in, 20 narrow widths are set aside for it, and trailing adds
        // white after it. With narrow 8 and trailing 120 the page is 40 + 160 + 120 = 320 pixels
        // wide.
        kbtest::Page page = kbtest::MakePage(40 + 20 * narrow + trailing, 400);
        kbtest::DrawPatchCode(page, elements, 40, 20, narrow, 360);
        return page;
    }
};

TEST_F(PatchPages, EveryTypeIsReportedByName) {
    for (const kbtest::PatchCodeType &t : kbtest::kPatchCodeTypes)
        for (int narrow : {6, 9, 14}) {
            SCOPED_TRACE(std::string(t.name) + " narrow " + std::to_string(narrow));
            const std::vector<Found> found = ScanPage(Sheet(t.elements, narrow, 120));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].type, "PATCH");
            EXPECT_EQ(found[0].value, t.name);
        }
}

TEST_F(PatchPages, NeedTheirQuietZoneTheirOccurrencesAndTheOption) {
    const char *typeI = kbtest::kPatchCodeTypes[0].elements;
    // 300 dpi: a quiet zone of 27 pixels; the white after the code must be twice that.
    for (int gap : {40, 60}) {
        SCOPED_TRACE(gap);
        kbtest::Page crowded = kbtest::MakePage(400, 400);
        const int end = kbtest::DrawPatchCode(crowded, typeI, 40, 20, 8, 360);
        kbtest::FillRect(crowded, end + gap, 20, end + gap + 6, 380, 0);
        // The limit is 2 * 27 = 54 pixels: a bar 40 pixels after the code suppresses it, one 60
        // pixels after leaves it readable.
        EXPECT_EQ(ScanPage(crowded).size(), gap < 54 ? 0u : 1u);
    }
    // Fewer rows than PatchCodeMinOccurrence reads: a mark, not a separator sheet.
    kbtest::Page low = kbtest::MakePage(400, 400);
    kbtest::DrawPatchCode(low, typeI, 40, 20, 8, 12);
    EXPECT_TRUE(ScanPage(low).empty());
    // The same 12-row mark now has enough rows. The setting stays at 5 for the rest of the test,
    // so the refusals below do not come from too few occurrences.
    o->PatchCodeMinOccurrence = 5;
    EXPECT_EQ(ScanPage(low).size(), 1u);
    o->ReadPatchCodes = 0;
    EXPECT_TRUE(ScanPage(Sheet(typeI, 8, 120)).empty());
    // Not patch codes: three wide bars, or none.
    o->ReadPatchCodes = 1;
    EXPECT_TRUE(ScanPage(Sheet("WnWnWnn", 8, 120)).empty());
    EXPECT_TRUE(ScanPage(Sheet("nnnnnnn", 8, 120)).empty());
}

TEST(Code93Files, Code93AndPatchCodesInTiffAtEveryRightAngle) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("code93.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetReadCode93(instance, 1);
    mtSetReadPatchCodes(instance, 1);
    for (int angle : {0, 90, 180, 270})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::to_string(angle) + (grey ? " grey" : " g4"));
            kbtest::SymbolOptions so;
            so.heightModules = 30;
            kbtest::Page page = kbtest::PageWithSymbol(kbtest::RenderSymbol(BARCODE_CODE93, "Tiff 93", 2, so), 60, angle);
            kbtest::AddNoise(page, 10, 4u);
            ASSERT_EQ(kbtest::ScanAsTiff(instance, path, page, grey), 1);
            EXPECT_STREQ(mtGetBarStringType(instance, 1), "CODE93");
            EXPECT_STREQ(mtGetBarString(instance, 1), "Tiff 93");

            kbtest::Page sheet = kbtest::MakePage(600, 700);
            kbtest::DrawPatchCode(sheet, kbtest::kPatchCodeTypes[3].elements, 200, 100, 8, 500);
            const kbtest::Page turned = kbtest::Resize(sheet, sheet.width, sheet.height);
            kbtest::Symbol asSymbol;
            asSymbol.width = turned.width;
            asSymbol.height = turned.height;
            asSymbol.grey = turned.grey;
            ASSERT_EQ(kbtest::ScanAsTiff(instance, path, kbtest::PageWithSymbol(asSymbol, 0, angle), grey), 1);
            EXPECT_STREQ(mtGetBarStringType(instance, 1), "PATCH");
            EXPECT_STREQ(mtGetBarString(instance, 1), "Type IV");
        }
    mtDestroyBarcodeInstance(instance);
}

// ---- Patch codes in a batch: text pages and real separator sheets ----

std::vector<std::string> PatchReads(BarcodeInstance *instance, const std::string &path, const kbtest::Page &page,
                                    int dpi) {
    kbtest::TiffPageOptions t;
    t.compression = kbtest::TiffCompression::Group4;
    t.xdpi = t.ydpi = float(dpi);
    EXPECT_TRUE(kbtest::WriteTiff(path, page, t));
    std::vector<std::string> out;
    const int n = mtScanBarCode(instance, path.c_str());
    for (int16_t i = 1; i <= n; ++i)
        if (std::string(mtGetBarStringType(instance, i)) == "PATCH") out.push_back(mtGetBarString(instance, i));
    return out;
}

// A4 pages of text as a scanner hands them over in a batch that patch sheets
// split: none may give a patch code, which would split the document there. In
// large text (20 to 35 points, as headings) the strokes of letters on nearby
// lines once added up to a Type IV read on dozens of lines.
TEST(PatchFiles, TextPagesGiveNoPatchCode) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("patch_text.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetReadPatchCodes(instance, 1);
    struct Case {
        int dpi;
        double points;
        bool vertical;
        uint32_t seed;
    };
    const Case cases[] = {
        {300, 33, false, 1053}, {300, 35, false, 1061}, {200, 10, false, 7}, {300, 11, true, 8},
        {200, 24, true, 9},     {300, 18, false, 10},
    };
    for (const Case &c : cases) {
        kbtest::Page page = kbtest::MakePage(c.dpi * 827 / 100, c.dpi * 1169 / 100);
        kbtest::DrawTextLines(page, c.dpi, c.points, c.seed, c.vertical);
        const std::vector<std::string> reads = PatchReads(instance, path, page, c.dpi);
        EXPECT_TRUE(reads.empty()) << c.dpi << " dpi " << c.points << " pt seed " << c.seed << ": " << reads[0];
    }
    mtDestroyBarcodeInstance(instance);
}

// Separator sheets as printed: narrow elements of 2 mm (16 pixels at 200 dpi, 24
// at 300) and smaller, bars 60 % of the sheet high, fed a little askew.
TEST(PatchFiles, SeparatorSheetsReadAtTheirSizesAndTilted) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("patch_sheet.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetReadPatchCodes(instance, 1);
    struct Size {
        int dpi, narrow;
    };
    const Size sizes[] = {{200, 16}, {300, 24}, {200, 8}};
    for (const kbtest::PatchCodeType &t : kbtest::kPatchCodeTypes)
        for (const Size &z : sizes)
            for (double tilt : {0.0, 1.5, -2.5}) {
                kbtest::Page sheet = kbtest::MakePage(z.dpi * 4, z.dpi * 5);
                kbtest::DrawPatchCode(sheet, t.elements, z.dpi, z.dpi, z.narrow, z.dpi * 3);
                kbtest::Symbol asSymbol;
                asSymbol.width = sheet.width;
                asSymbol.height = sheet.height;
                asSymbol.grey = std::move(sheet.grey);
                const std::vector<std::string> reads =
                    PatchReads(instance, path, kbtest::PageWithSymbol(asSymbol, 0, tilt), z.dpi);
                EXPECT_EQ(reads, std::vector<std::string>{t.name})
                    << t.name << " narrow " << z.narrow << " at " << z.dpi << " dpi, tilt " << tilt;
            }
    mtDestroyBarcodeInstance(instance);
}

}  // namespace
