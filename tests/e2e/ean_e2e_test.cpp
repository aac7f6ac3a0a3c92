// EAN-13, EAN-8, UPC-A and UPC-E end to end: zint symbols on page bitmaps,
// scanned by the line-scanning driver with the EAN/UPC entries of its dispatch
// table, forward and backward. Module sizes 1 to 5 pixels, ink spread, noise,
// pages turned half round, a seeded table of random values per symbology, and
// the damaged symbols that must not read.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {


using kbtest::Found;

struct ScanOptions {
    int upca = 1, showCheck = 1, supplemental = 1, convert = 1;
};

class UpceanPages : public ::testing::Test {
protected:
    void SetUp() override {
        readers_ = std::make_unique<kbtest::ScopedReaders>(kbtest::kUpceanNames);
    }
    void TearDown() override { readers_.reset(); }
    std::unique_ptr<kbtest::ScopedReaders> readers_;

    // Scans the page (1-bit unless grey is asked for) in both directions of the
    // horizontal pass and returns what was found.
    static std::vector<Found> Scan(const kbtest::Page &page, const ScanOptions &opt = ScanOptions(),
                                   bool grey = false) {
        BarcodeState *s = _qv_create_session();
        BarcodeOptions *o = s->pOptions;
        o->TimeOut = 0;
        o->UseFastScan = 0;
        o->ReadCode39 = 0;
        o->ReadCode128 = 0;
        o->ReadShortCode128 = 0;
        o->ReadDatabar = 0;
        o->ReadUPCA = u16(opt.upca);
        o->ShowCheckDigit = u16(opt.showCheck);
        o->ReadEAN13Supplemental = u16(opt.supplemental);
        o->ConvertUPCEToEAN13 = u16(opt.convert);
        s->DeskewMode = 1;
        s->passOrientation = 5;
        s->bForwardPass = 1;
        s->bBackwardPass = 1;
        kbtest::PixelBuffer buffer = grey ? kbtest::ToGrey8(page) : kbtest::To1Bit(page);
        QVBitmap bm = buffer.bitmap();
        // The page driver sets the resolution: reads on nearby rows count as one symbol.
        kbtest::ScanWholeBitmap(s, &bm, 200.0f, grey);
        // The page end: lines above a shorter add-on read the symbol without it,
        // the same symbol, which the page finish drops.
        _qv_drop_reads_without_addon(s);
        _qv_remove_duplicates(s);
        const std::vector<Found> out = kbtest::FoundList(s);
        _qv_free_session(s);
        return out;
    }
};

std::string Describe(const std::vector<Found> &found) {
    std::string text;
    for (const Found &f : found) text += " [" + f.type + " " + f.value + "]";
    return text.empty() ? " nothing" : text;
}

// True when exactly one barcode was found, of this type and value.
::testing::AssertionResult ReadsAs(const std::vector<Found> &found, const std::string &type,
                                   const std::string &value) {
    if (found.size() == 1 && found[0].type == type && found[0].value == value)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "found" << Describe(found) << ", want [" << type << " " << value << "]";
}

// A zint symbol at px pixels per module, as printed (zint draws the add-on's bars
// shorter than the symbol's, so the lines above them cross the symbol alone);
// addonGap (7..12 modules, 0 zint's default) sets the white between symbol and add-on.
kbtest::Symbol Render(int symbology, const std::string &data, int px, int addonGap = 0) {
    kbtest::SymbolOptions opt;
    opt.option2 = addonGap;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, opt);
    EXPECT_TRUE(sym.ok()) << data << ": " << sym.error;
    return sym;
}

// ---- Every kind, with and without add-ons, at 1 to 5 pixels per module ----

// zint's default gap before an add-on (7 modules for EAN-8 and UPC-E, more for the
// others), and the widest the standard allows.
constexpr int kWideGap = 12;

struct KindCase {
    int symbology;
    const char *data;
    int addonGap, minPx;
    const char *type;
    const char *value;  // ShowCheckDigit on, ReadUPCA on, add-ons read
};

const KindCase kKinds[] = {
    {BARCODE_EANX, "4006381333931", 0, 1, "EAN13", "4006381333931"},
    {BARCODE_EANX, "4006381333931+12", 0, 1, "EAN13", "4006381333931 12"},
    {BARCODE_EANX, "4006381333931+86104", 0, 1, "EAN13", "4006381333931 86104"},
    {BARCODE_UPCA, "72527273070", 0, 1, "UPCA", "725272730706"},
    {BARCODE_UPCA, "72527273070+07", 0, 1, "UPCA", "725272730706 07"},
    {BARCODE_UPCA, "72527273070+52495", 0, 1, "UPCA", "725272730706 52495"},
    {BARCODE_EANX, "9638507", 0, 1, "EAN8", "96385074"},
    {BARCODE_EANX, "9638507+33", 0, 1, "EAN8", "96385074 33"},
    {BARCODE_EANX, "9638507+51234", 0, 1, "EAN8", "96385074 51234"},
    {BARCODE_EANX, "9638507+51234", kWideGap, 1, "EAN8", "96385074 51234"},
    {BARCODE_UPCE, "123456", 0, 1, "UPCE", "012345000065"},
    {BARCODE_UPCE, "123456+21", 0, 1, "UPCE", "012345000065 21"},
    {BARCODE_UPCE, "123456+51234", 0, 1, "UPCE", "012345000065 51234"},
    {BARCODE_UPCE, "123456+51234", kWideGap, 1, "UPCE", "012345000065 51234"},
};

TEST_F(UpceanPages, EveryKindWithAndWithoutAddOnsAtEveryModuleSize) {
    for (const KindCase &c : kKinds)
        for (int px = c.minPx; px <= 5; ++px) {
            const kbtest::Page page = kbtest::PageWithSymbol(Render(c.symbology, c.data, px, c.addonGap), 10);
            EXPECT_TRUE(ReadsAs(Scan(page), c.type, c.value)) << c.data << " px " << px;
        }
}

TEST_F(UpceanPages, OptionsDecideTypeAndDigits) {
    struct Case {
        int symbology;
        const char *data;
        ScanOptions opt;
        const char *type;
        const char *value;
    };
    const Case cases[] = {
        {BARCODE_UPCA, "72527273070", {0, 1, 0, 1}, "EAN13", "0725272730706"},
        {BARCODE_UPCA, "72527273070", {1, 0, 0, 1}, "UPCA", "72527273070"},
        {BARCODE_UPCE, "123456", {1, 0, 0, 1}, "UPCE", "01234500006"},
        {BARCODE_UPCE, "123456", {1, 1, 0, 0}, "UPCE", "01234565"},
        {BARCODE_UPCE, "123456", {1, 0, 0, 0}, "UPCE", "0123456"},
        {BARCODE_EANX, "4006381333931+12", {1, 0, 0, 1}, "EAN13", "400638133393"},
        {BARCODE_EANX, "9638507+51234", {1, 0, 0, 1}, "EAN8", "9638507"},
        {BARCODE_UPCE, "123456+51234", {1, 0, 0, 1}, "UPCE", "01234500006"},
    };
    for (const Case &c : cases) {
        const kbtest::Page page = kbtest::PageWithSymbol(Render(c.symbology, c.data, 2), 10);
        EXPECT_TRUE(ReadsAs(Scan(page, c.opt), c.type, c.value)) << c.data;
    }
}

// ---- As a caller sees it ----

// Symbols with add-ons, as printed, in Group 4 and grey TIFF files read by name at
// the four right angles: one result each, the symbol with its add-on (the lines above
// the add-on's shorter bars read the same symbol, not a second one).
TEST(UpceanFiles, ASymbolWithItsAddOnIsOneResult) {
    kbtest::TempDir dir;  // removes the file on every way out, failures too
    const std::string path = dir.File("ean_addon.tif");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    mtSetShowCheckDigit(instance, 1);
    mtSetReadUPCA(instance, 1);
    mtSetReadEAN13Supplemental(instance, 1);
    const KindCase *withAddOns[] = {&kKinds[1], &kKinds[2], &kKinds[5], &kKinds[7], &kKinds[8], &kKinds[11], &kKinds[12]};
    for (const KindCase *c : withAddOns)
        for (int px : {2, 3})
            for (int angle : {0, 90, 180, 270})
                for (bool grey : {false, true}) {
                    SCOPED_TRACE(std::string(c->data) + " px " + std::to_string(px) + " angle " +
                                 std::to_string(angle) + (grey ? " grey" : " g4"));
                    ASSERT_NE(std::strchr(c->data, '+'), nullptr);
                    kbtest::Page page = kbtest::PageWithSymbol(Render(c->symbology, c->data, px), 40, angle);
                    kbtest::AddNoise(page, 10, 3u + unsigned(px));
                    kbtest::TiffPageOptions o;
                    o.pixels = grey ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
                    o.compression = grey ? kbtest::TiffCompression::Lzw : kbtest::TiffCompression::Group4;
                    ASSERT_TRUE(kbtest::WriteTiff(path, page, o));
                    const int n = mtScanBarCode(instance, path.c_str());
                    std::string got;
                    for (int16_t i = 1; i <= n; ++i)
                        got += std::string(" [") + mtGetBarStringType(instance, i) + " " + mtGetBarString(instance, i) + "]";
                    EXPECT_EQ(got, std::string(" [") + c->type + " " + c->value + "]");
                }
    mtDestroyBarcodeInstance(instance);
}

// ---- Degraded and turned pages ----

// Bars one pixel wider (+1) or narrower (-1), the spaces the other way: every
// bar's right edge moves by a pixel. (kbtest::SpreadInk moves both edges.)
void SpreadOnePixel(kbtest::Page &page, int sign) {
    for (int y = 0; y < page.height; ++y)
        for (int x = page.width - 1; x > 0; --x) {
            const bool dark = page.at(x, y) < 128, leftDark = page.at(x - 1, y) < 128;
            if (sign > 0 && !dark && leftDark) page.at(x, y) = page.at(x - 1, y);
            if (sign < 0 && dark && !leftDark) page.at(x - 1, y) = page.at(x, y), page.at(x, y) = 255;
        }
}

TEST_F(UpceanPages, InkSpreadNoiseAndHalfTurnedPages) {
    struct Degrade {
        const char *name;
        int minPx;
        int spread;      // bars a pixel wider (+1) or narrower (-1)
        int noise;       // AddNoise amplitude (grey page)
        int blur;        // BoxBlur radius (grey page)
        double angle;    // the symbol turned on the page
    };
    const Degrade degrades[] = {
        {"spread +1", 2, 1, 0, 0, 0},  {"spread -1", 3, -1, 0, 0, 0}, {"noise 60", 2, 0, 60, 0, 0},
        {"blur", 3, 0, 0, 1, 0},       {"turned 180", 1, 0, 0, 0, 180}, {"turned, spread", 3, 1, 0, 0, 180},
        {"turned, noise", 2, 0, 40, 0, 180},
    };
    for (const Degrade &d : degrades)
        for (const KindCase &c : kKinds)
            // The add-on guard allows a tenth of its width: a pixel of spread needs 3-pixel modules.
            for (int px = std::max({d.minPx, c.minPx, d.spread && std::strchr(c.data, '+') ? 3 : 1}); px <= 5; ++px) {
                kbtest::Page page =
                    kbtest::PageWithSymbol(Render(c.symbology, c.data, px, c.addonGap), 10, d.angle);
                if (d.spread) SpreadOnePixel(page, d.spread);
                if (d.blur) kbtest::BoxBlur(page, d.blur);
                if (d.noise) kbtest::AddNoise(page, d.noise, 7u * unsigned(px));
                const bool grey = d.noise != 0 || d.blur != 0;
                EXPECT_TRUE(ReadsAs(Scan(page, ScanOptions(), grey), c.type, c.value))
                    << d.name << ": " << c.data << " px " << px;
            }
}

// ---- Random values, checked exactly ----

int Ean13Check(const std::string &d12) {
    int sum = 0;
    for (size_t k = 0; k < d12.size(); ++k) sum += (d12[k] - '0') * ((k & 1) ? 3 : 1);
    return (10 - sum % 10) % 10;
}
int Ean8Check(const std::string &d7) {
    int sum = 0;
    for (size_t k = 0; k < d7.size(); ++k) sum += (d7[k] - '0') * ((k & 1) ? 1 : 3);
    return (10 - sum % 10) % 10;
}

// The UPC-A number of a UPC-E symbol's six digits (number system 0), by the
// standard's expansion, with its check digit.
std::string UpceToUpca(const std::string &p) {
    std::string m = "0" + p.substr(0, 2);
    switch (p[5]) {
    case '0':
    case '1':
    case '2':
        m += std::string(1, p[5]) + "0000" + p.substr(2, 3);
        break;
    case '3':
        m += p.substr(2, 1) + "00000" + p.substr(3, 2);
        break;
    case '4':
        m += p.substr(2, 2) + "00000" + p.substr(4, 1);
        break;
    default:
        m += p.substr(2, 3) + "0000" + p.substr(5, 1);
        break;
    }
    return m + char('0' + Ean8Check(m));  // 3-1 weights from the first digit, as EAN-8
}

TEST_F(UpceanPages, SeededRandomValuesReadExactly) {
    std::mt19937 gen(20240611u);
    auto digits = [&](int n) {
        std::string s;
        std::uniform_int_distribution<int> d(0, 9);
        for (int k = 0; k < n; ++k) s += char('0' + d(gen));
        return s;
    };
    std::uniform_int_distribution<int> pxDist(1, 4);
    std::uniform_int_distribution<int> addonDist(0, 2);
    int failures = 0;
    for (int kind = 0; kind < 4; ++kind)
        for (int n = 0; n < 100; ++n) {
            std::string data, type, value;
            switch (kind) {
            case 0: {
                std::string d = digits(12);
                if (d[0] == '0') d[0] = '1';  // a leading 0 is a UPC-A number
                data = d;
                type = "EAN13";
                value = d + char('0' + Ean13Check(d));
                break;
            }
            case 1: {
                const std::string d = digits(11);
                data = d;
                type = "UPCA";
                value = d + char('0' + Ean13Check("0" + d));
                break;
            }
            case 2: {
                const std::string d = digits(7);
                data = d;
                type = "EAN8";
                value = d + char('0' + Ean8Check(d));
                break;
            }
            default: {
                // Only the forms zint accepts: each expansion has one UPC-E form.
                std::string d = digits(6);
                if (d[5] == '3' && d[2] < '3') d[2] = char(d[2] + 3);
                if (d[5] == '4' && d[3] == '0') d[3] = '1';
                if (d[5] >= '5' && d[4] == '0') d[4] = '1';
                data = d;
                type = "UPCE";
                value = UpceToUpca(d);
                break;
            }
            }
            const int addon = addonDist(gen);
            const int px = pxDist(gen);
            const int gap = 0;  // zint's
            if (addon) {
                const std::string a = digits(addon == 1 ? 2 : 5);
                data += "+" + a;
                value += " " + a;
            }
            const int symbology = kind == 0 || kind == 2 ? BARCODE_EANX : kind == 1 ? BARCODE_UPCA : BARCODE_UPCE;
            const kbtest::Page page = kbtest::PageWithSymbol(Render(symbology, data, px, gap), 10, n % 2 ? 180 : 0);
            const ::testing::AssertionResult r = ReadsAs(Scan(page), type, value);
            EXPECT_TRUE(r) << data << " px " << px;
            if (!r) ++failures;
        }
    EXPECT_EQ(failures, 0);
}

// ---- What must not read ----

// Pixel column where module m of the zint symbol begins (zint's own quiet zone included).
int ModuleX(const kbtest::Symbol &sym, int m) { return sym.marginPx + m * sym.modulePx; }

// Encoded digit d (0-11) of an EAN-13 or UPC-A: after zint's 11-module (EAN-13)
// or 9-module (UPC-A) quiet zone and the 3-module guard, 7 modules each, the
// right half after the 5-module centre guard.
int DigitModule(int quiet, int d) { return quiet + 3 + 7 * d + (d >= 6 ? 5 : 0); }

void CopyColumns(kbtest::Symbol &into, const kbtest::Symbol &from, int x0, int x1) {
    for (int y = 0; y < into.height; ++y)
        for (int x = x0; x < x1; ++x) into.grey[size_t(y) * into.width + x] = from.at(x, y);
}

void FillColumns(kbtest::Symbol &sym, int x0, int x1, uint8_t value) {
    for (int y = 0; y < sym.height; ++y)
        for (int x = x0; x < x1; ++x) sym.grey[size_t(y) * sym.width + x] = value;
}

TEST_F(UpceanPages, WrongCheckDigitTruncatedOrCrowdedSymbolsDoNotRead) {
    const int px = 3;
    // Symbols that differ from their twin in one data digit: that digit's
    // modules copied over leave the check digit wrong.
    struct Splice {
        int symbology, quiet;
        const char *into, *from;
        int digit;
    };
    const Splice splices[] = {
        {BARCODE_EANX, 11, "400638133393", "400638153393", 6},
        {BARCODE_EANX, 11, "400638133393", "400639133393", 4},
        {BARCODE_UPCA, 9, "72527273070", "72527273090", 9},
        {BARCODE_EANX, 7, "9638507", "9638517", 5 - 4 + 6},  // EAN-8 right half: digit 5 is 1 into it
    };
    for (const Splice &c : splices) {
        kbtest::Symbol a = Render(c.symbology, c.into, px);
        const kbtest::Symbol b = Render(c.symbology, c.from, px);
        ASSERT_EQ(a.width, b.width);
        // EAN-8 halves are 4 digits: the right half's digit k starts at quiet + 3 + 28 + 5 + 7k.
        const bool ean8 = std::string(c.into).size() == 7;
        const int m = ean8 ? c.quiet + 3 + 28 + 5 + 7 * (c.digit - 6) : DigitModule(c.quiet, c.digit);
        ASSERT_FALSE(Scan(kbtest::PageWithSymbol(a, 10)).empty()) << c.into;
        CopyColumns(a, b, ModuleX(a, m), ModuleX(a, m + 7));
        EXPECT_TRUE(Scan(kbtest::PageWithSymbol(a, 10)).empty()) << c.into << " with a digit of " << c.from;
    }

    // Cut short: the end guard (or more) painted white.
    struct Cut {
        int symbology;
        const char *data;
        int keepModules;  // from zint's left edge, quiet zone included
    };
    const Cut cuts[] = {
        {BARCODE_EANX, "4006381333931", 11 + 93},  // EAN-13: 11 + 95 modules
        {BARCODE_EANX, "4006381333931", 11 + 60},
        {BARCODE_EANX, "9638507", 7 + 65},         // EAN-8: 7 + 67
        {BARCODE_UPCE, "123456", 9 + 48},          // UPC-E: 9 + 51
        {BARCODE_UPCA, "72527273070", 9 + 80},
    };
    for (const Cut &c : cuts) {
        kbtest::Symbol sym = Render(c.symbology, c.data, px);
        FillColumns(sym, ModuleX(sym, c.keepModules), sym.width, 255);
        EXPECT_TRUE(Scan(kbtest::PageWithSymbol(sym, 10)).empty()) << c.data << " cut at " << c.keepModules;
    }

    // A bar standing in a quiet zone: two modules before the start guard (the
    // backward read then ends on too little white), or after UPC-E's guard.
    struct Crowd {
        int symbology;
        const char *data;
        int barModule;  // where a 2-module bar is painted
    };
    const Crowd crowds[] = {
        {BARCODE_EANX, "4006381333931", 11 - 4},
        {BARCODE_EANX, "9638507", 7 - 4},
        {BARCODE_UPCA, "72527273070", 9 - 4},
        {BARCODE_UPCE, "123456", 9 + 51 + 3},
    };
    for (const Crowd &c : crowds) {
        kbtest::Symbol sym = Render(c.symbology, c.data, px);
        FillColumns(sym, ModuleX(sym, c.barModule), ModuleX(sym, c.barModule + 2), 0);
        EXPECT_TRUE(Scan(kbtest::PageWithSymbol(sym, 10)).empty()) << c.data << " bar at " << c.barModule;
    }
}

// A page whose edge cuts an EAN-13 after the first bar of its right half: the
// left half with the centre guard and that bar look like a UPC-E, and for
// 9784872348880 its sets turned end for end even give a UPC-E check digit.
// Nothing of the symbol may be read, at any size, in either direction.
TEST_F(UpceanPages, AnEan13CutByThePageEdgeReadsAsNothing) {
    const int rightFirstBar[10] = {3, 2, 2, 1, 1, 1, 1, 1, 1, 3};  // R patterns' first bar, modules
    for (const char *data : {"9784872348880", "3759063825200", "6960295575123"})
        for (int px = 2; px <= 4; ++px)
            for (int extra : {0, 2}) {
                const kbtest::Symbol sym = Render(BARCODE_EANX, data, px);
                const kbtest::Page whole = kbtest::PageWithSymbol(sym, 10);
                // zint's 11 modules of quiet zone, the guard, six digits, the centre guard.
                const int cutModule = 11 + 3 + 42 + 5 + rightFirstBar[data[7] - '0'];
                const int cut = 10 + sym.marginPx + cutModule * px + extra;
                kbtest::Page page = kbtest::MakePage(cut, whole.height);
                for (int y = 0; y < page.height; ++y)
                    for (int x = 0; x < cut; ++x) page.at(x, y) = whole.at(x, y);
                for (bool grey : {false, true}) {
                    const std::vector<Found> found = Scan(page, ScanOptions(), grey);
                    EXPECT_TRUE(found.empty()) << data << " px " << px << " +" << extra << (grey ? " grey" : "")
                                               << ":" << Describe(found);
                }
            }
}

}  // namespace
