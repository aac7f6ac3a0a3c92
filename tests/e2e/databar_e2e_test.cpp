// GS1 DataBar end to end: zint symbols of every DataBar form on page bitmaps,
// scanned by the line driver forward and backward with DataBar on.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kavrelbarcode.h"

#include "core/linedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/databar.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;

// Consumes exactly n draws from gen, so adding or moving a call shifts the data of every later
// case drawn from the same generator. Leading zeros stay, because the digits are kept as text.
std::string Digits(std::mt19937 &gen, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + gen() % 10);
    return s;
}

// "01", the 13 digits and their GS1 check digit.
std::string Gtin(const std::string &digits13) {
    // Weights run 3, 1, 3 and so on from the first digit, and digits13 must hold at least 13
    // digits. For "0123456789012" the sum is 92, so the check digit is 8 and the result
    // "0101234567890128".
    int sum = 0;
    for (int i = 0; i < 13; ++i) sum += (digits13[i] - '0') * (i % 2 ? 1 : 3);
    // The outer % 10 turns the 10 that a sum ending in 0 would give into the digit 0. The cast to
    // char appends a digit character, not a number.
    return "01" + digits13 + char('0' + (10 - sum % 10) % 10);
}

// With columns 0 and primary empty the symbol options get just those values. There is no way here
// to choose the kind of composite part (option1), so the composite tests fill in their own
// SymbolOptions.
kbtest::Symbol Render(int symbology, const std::string &data, int px, int columns = 0,
                      const std::string &primary = "") {
    kbtest::SymbolOptions so;
    so.option2 = columns;
    so.primary = primary;
    // The Expanded forms take their data as bracketed element strings such as "[01]...[15]...",
    // and this input mode goes with them; the GTIN forms get bare digits.
    if (symbology == BARCODE_DBAR_EXP || symbology == BARCODE_DBAR_EXPSTK || symbology == BARCODE_DBAR_EXP_CC ||
        symbology == BARCODE_DBAR_EXPSTK_CC)
        so.inputMode = 2;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, so);
    // An ASSERT cannot stand in a function that returns a value, so a failed rendering is recorded
    // here and the symbol is returned all the same. Callers that go on to use its size or pixels
    // have to check ok() themselves.
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

class DatabarPages : public kbtest::SessionTest {
protected:
    void Configure() override {
        o->TimeOut = 0;
        o->ReadDatabar = 1;
        o->DatabarOptions = 255;
    }
    // Each call clears the result list and the count of earlier finds first, so one test may scan
    // many pages, or one page twice under different options, and see just the last scan. Composite
    // parts are not merged here: tests that need it call _qv_merge_composite(s) afterwards, while
    // the results are still in the session.
    std::vector<Found> ScanPage(const kbtest::Page &page, int orientation = 5, bool grey = false) {
        _qv_init_results(s);
        s->nFoundBeforePage = 0;
        // The default 5 serves upright and upside-down pages; pages turned by 90 or 270 degrees
        // need 10, or the scan lines run along the bars.
        s->passOrientation = u16(orientation);
        s->bForwardPass = s->bBackwardPass = 1;
        kbtest::PixelBuffer buffer = grey ? kbtest::ToGrey8(page) : kbtest::To1Bit(page);
        QVBitmap bm = buffer.bitmap();
        kbtest::ScanWholeBitmap(s, &bm, 300.0f, grey);
        return kbtest::FoundList(s);
    }
    // The DataBar values of the found list.
    std::vector<std::string> Values(const std::vector<Found> &found) {
        // Order and duplicates are kept. Tests compare the whole vector with a list of one value,
        // so a symbol reported twice fails just as a missing or a wrong one does.
        std::vector<std::string> v;
        for (const Found &f : found)
            if (f.type == "DATABAR") v.push_back(f.value);
        return v;
    }
};

TEST_F(DatabarPages, SeededGtinSymbolsOfEveryGtinFormReadExactly) {
    const int forms[] = {BARCODE_DBAR_OMN, BARCODE_DBAR_STK, BARCODE_DBAR_OMNSTK, BARCODE_DBAR_LTD};
    std::mt19937 gen(24724);
    // The form follows n % 4 and the pixel size n / 4, so they vary independently: 20 symbols of
    // each form, spread over all its sizes. Case 21, for example, is BARCODE_DBAR_STK with n / 4 =
    // 5, hence 2 + 5 % 4 = 3 pixels a module.
    for (int n = 0; n < 80; ++n) {
        const int form = forms[n % 4];
        std::string digits = Digits(gen, 13);
        if (form == BARCODE_DBAR_LTD) digits[0] = char('0' + gen() % 2);  // Limited holds 0 or 1 first
        // Stacked at one pixel a module has a top row of 5 lines: fewer than the
        // store's occurrence count asks for, so it starts at two.
        const int px = form == BARCODE_DBAR_STK ? 2 + (n / 4) % 4 : 1 + (n / 4) % 5;
        SCOPED_TRACE("case " + std::to_string(n) + " form " + std::to_string(form) + " <" + digits + "> at " +
                     std::to_string(px));
        const std::vector<std::string> v = Values(ScanPage(kbtest::PageWithSymbol(Render(form, digits, px), 20)));
        // EXPECT, not ASSERT, so that one unread symbol does not hide the outcome of the cases
        // after it.
        EXPECT_EQ(v, std::vector<std::string>{Gtin(digits)});
    }
}

TEST_F(DatabarPages, FractionalModulesRotationsAndNoise) {
    struct Look {
        int form, px;
        double scale, angle;
        int noise;
        bool grey;
    };
    // The module size on the page is px times scale: 2 at 1.3 gives 2.6 pixels, 4 at 0.8 gives
    // 3.2. Such fractional sizes are scanned in grey, where the blended edge pixels survive; the
    // right-angle looks at whole sizes are scanned as 1-bit pages.
    const Look looks[] = {
        {BARCODE_DBAR_OMN, 2, 1.3, 0, 0, true},     {BARCODE_DBAR_OMN, 2, 1.7, 0, 20, true},
        {BARCODE_DBAR_OMN, 3, 1.0, 90, 0, false},   {BARCODE_DBAR_OMN, 3, 1.0, 180, 0, false},
        {BARCODE_DBAR_STK, 3, 1.4, 0, 0, true},     {BARCODE_DBAR_STK, 3, 1.0, 270, 0, false},
        {BARCODE_DBAR_OMNSTK, 2, 1.5, 0, 20, true}, {BARCODE_DBAR_OMNSTK, 3, 1.0, 180, 0, false},
        {BARCODE_DBAR_LTD, 2, 1.3, 0, 0, true},     {BARCODE_DBAR_LTD, 4, 0.8, 0, 30, true},
        {BARCODE_DBAR_LTD, 3, 1.0, 90, 0, false},   {BARCODE_DBAR_EXP, 2, 1.3, 0, 0, true},
        {BARCODE_DBAR_EXP, 3, 1.0, 270, 0, false},  {BARCODE_DBAR_EXPSTK, 2, 1.6, 0, 20, true},
        {BARCODE_DBAR_EXPSTK, 3, 1.0, 90, 0, false}, {BARCODE_DBAR_OMN, 3, 1.0, 2.0, 0, true},
    };
    for (size_t l = 0; l < sizeof looks / sizeof looks[0]; ++l) {
        const Look &look = looks[l];
        SCOPED_TRACE("look " + std::to_string(l));
        const bool expanded = look.form == BARCODE_DBAR_EXP || look.form == BARCODE_DBAR_EXPSTK;
        const std::string data = expanded ? "[01]98898765432106[3202]012345[15]991231" : "0123456789012";
        // An Expanded symbol reads as its element string without the brackets. A GTIN form is
        // given 13 digits but reads with "01" in front and the check digit behind, which Gtin
        // adds.
        const std::string value = expanded ? "0198898765432106320201234515991231" : Gtin("0123456789012");
        // The symbol is turned first, then resized, and noise comes last, since resizing
        // afterwards would average the noise away. The 2 is the number of columns, which matters
        // for the Expanded Stacked looks.
        kbtest::Page page = kbtest::PageWithSymbol(Render(look.form, data, look.px, 2), 20, look.angle);
        if (look.scale != 1.0) page = kbtest::Resize(page, int(page.width * look.scale), int(page.height * look.scale));
        // Seeding by the index keeps each look's noise the same from run to run, but inserting a
        // look in the middle of the table changes the noise of those after it.
        if (look.noise) kbtest::AddNoise(page, look.noise, uint32_t(500 + l));
        // Comparing doubles with == holds here because the angles are the literals of the table.
        // The tilt of 2 degrees keeps orientation 5, as its bars are still nearly upright.
        const int orientation = (look.angle == 90 || look.angle == 270) ? 10 : 5;
        EXPECT_EQ(Values(ScanPage(page, orientation, look.grey)), std::vector<std::string>{value});
    }
}

TEST_F(DatabarPages, CutSymbolsDoNotRead) {
    struct Case {
        int form;
        std::string data;
    };
    const Case cases[] = {
        {BARCODE_DBAR_OMN, "0123456789012"},
        {BARCODE_DBAR_LTD, "0123456789012"},
        {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231"},
    };
    for (const Case &c : cases) {
        const kbtest::Symbol good = Render(c.form, c.data, 3);
        // The whole symbol has to read first; otherwise the empty results below would prove
        // nothing about the cut.
        ASSERT_EQ(Values(ScanPage(kbtest::PageWithSymbol(good, 20))).size(), 1u);
        for (int keep : {good.modulesWide - 8, good.modulesWide - 17, good.modulesWide / 2}) {
            SCOPED_TRACE("form " + std::to_string(c.form) + " modules kept " + std::to_string(keep));
            kbtest::Page page = kbtest::PageWithSymbol(good, 20);
            // Paints white from the cut to the right edge of the page. The cut lies past the 20
            // pixels of page border and the symbol's own margin, at 3 pixels a module: keeping 40
            // modules starts the white at 20 + marginPx + 120.
            kbtest::FillRect(page, 20 + good.marginPx + keep * 3, 0, page.width, page.height, 255);
            EXPECT_EQ(Values(ScanPage(page)), std::vector<std::string>{});
        }
    }
}

TEST_F(DatabarPages, ExpandedStackedRowsNeedAQuietZoneUnlessItIsSwitchedOff) {
    // Two modules of margin: less than a row segment asks for.
    kbtest::SymbolOptions so;
    so.option2 = 2;
    so.inputMode = 2;
    // Render has no parameter for the margin, which is why this test sets its options itself.
    so.quietModules = 2;
    const kbtest::Symbol sym =
        kbtest::RenderSymbol(BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 3, so);
    ASSERT_TRUE(sym.ok()) << sym.error;
    // Dark strips a few modules off both sides, so that the rows do not start
    // at the line's ends.
    kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
    // Each strip is 8 pixels wide and stops 4 pixels short of the symbol's bitmap, so the white
    // beside the rows is those 4 pixels and the symbol's narrow margin. Without the strips the
    // white would run on to the page edge.
    kbtest::FillRect(page, 8, 0, 16, page.height, 0);
    kbtest::FillRect(page, page.width - 16, 0, page.width - 8, page.height, 0);
    EXPECT_EQ(Values(ScanPage(page)), std::vector<std::string>{});
    // The same page is scanned again with nothing but this option changed, which shows that the
    // missing quiet zone alone kept the rows from reading above.
    o->QuietZoneSize = 1;
    EXPECT_EQ(Values(ScanPage(page)), std::vector<std::string>{"0198898765432106320201234515991231"});
}

// A random element string in zint's bracketed form; *plain gets it as read.
std::string ElementString(std::mt19937 &gen, std::string *plain) {
    // Gtin puts "01" in front, and substr(2) takes it off again, leaving the 14 digits that add()
    // joins to its own "01".
    auto check14 = [](const std::string &d13) { return Gtin(d13).substr(2); };
    std::string gtin = check14(Digits(gen, 13));
    // A GTIN with 9 as its first digit is that of a variable-measure item, and the cases below
    // that add a weight or price use it. Both gtin and nine are drawn on every call, used or not,
    // so each call takes the same number of draws up to the switch.
    std::string nine = check14("9" + Digits(gen, 12));
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./*,";
    const std::string iso = "abcxyzABZ09!%&()+-./:;<=>?_ ";
    auto pick = [&](const std::string &set, int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += set[gen() % set.size()];
        return t;
    };
    // Year 20 to 29, month 01 to 09 and day 10 to 19, so whatever is drawn is a real date in
    // YYMMDD form, such as "240315".
    const std::string date = "2" + std::to_string(gen() % 10) + "0" + std::to_string(1 + gen() % 9) + "1" +
                             std::to_string(gen() % 10);
    std::string b, p;
    // Extends both forms in one step so that they cannot drift apart. No separator goes into the
    // plain form, even behind data of variable length: "[10]AB[21]7" is expected to read as
    // "10AB217".
    auto add = [&](const std::string &ai, const std::string &data) {
        b += "[" + ai + "]" + data;
        p += ai + data;
    };
    // The cases mix fixed-length data (weights, dates) with variable-length data (lots, serials,
    // prices), with and without a GTIN, so that different ways of encoding an Expanded symbol are
    // met. Weights must stay six digits long: cases 1 and 2 pad with zeros to keep them small,
    // case 3 uses the full range.
    switch (gen() % 8) {
    case 0: add("01", gtin); break;
    case 1: add("01", nine); add("3103", "0" + Digits(gen, 5).substr(0, 5)); break;
    case 2: add("01", nine); add("3202", "00" + Digits(gen, 4)); break;
    case 3: add("01", nine); add("3102", Digits(gen, 6)); add("11", date); break;
    case 4: add("01", gtin); add("10", pick(alnum, 1 + gen() % 12)); break;
    case 5: add("10", pick(alnum, 1 + gen() % 10)); add("21", pick(iso, 1 + gen() % 8)); break;
    case 6: add("01", nine); add("3922", Digits(gen, 1 + gen() % 6)); break;
    default: add("21", Digits(gen, 1 + gen() % 20)); add("90", pick(iso, 1 + gen() % 6)); break;
    }
    *plain = p;
    return b;
}

TEST_F(DatabarPages, SeededExpandedAndExpandedStackedSymbolsReadExactly) {
    std::mt19937 gen(211);
    for (int n = 0; n < 80; ++n) {
        std::string plain;
        const std::string data = ElementString(gen, &plain);
        const bool stacked = n % 2 == 1;
        // Columns cycle by 4 and pixel sizes by 5 on the same n / 2, so the 40 stacked cases meet
        // each of the 20 combinations twice. Case 13, for example, has n / 2 = 6, hence 3 columns
        // at 2 pixels.
        const int columns = stacked ? 1 + (n / 2) % 4 : 0;
        const int px = 1 + (n / 2) % 5;
        SCOPED_TRACE("case " + std::to_string(n) + (stacked ? " stacked " : " ") + data + " columns " +
                     std::to_string(columns) + " at " + std::to_string(px));
        const kbtest::Symbol sym = Render(stacked ? BARCODE_DBAR_EXPSTK : BARCODE_DBAR_EXP, data, px, columns);
        // Skipping hides nothing, as Render has already recorded the failure; it just avoids
        // scanning a symbol that was not drawn.
        if (!sym.ok()) continue;
        EXPECT_EQ(Values(ScanPage(kbtest::PageWithSymbol(sym, 20))), std::vector<std::string>{plain});
    }
}

TEST_F(DatabarPages, CompositesJoinTheirTwoDimensionalPart) {
    // The 2-D part is found by the PDF417 readers, not by the DataBar reader, so both are needed
    // on top of the options from Configure.
    o->ReadPDF417 = 1;
    o->ReadMicroPDF417 = 1;
    struct Case {
        int form;
        int columns;
    };
    const Case cases[] = {
        {BARCODE_DBAR_OMN_CC, 0},    {BARCODE_DBAR_STK_CC, 0},    {BARCODE_DBAR_OMNSTK_CC, 0},
        {BARCODE_DBAR_LTD_CC, 0},    {BARCODE_DBAR_EXP_CC, 0},    {BARCODE_DBAR_EXPSTK_CC, 1},
        {BARCODE_DBAR_EXPSTK_CC, 2}, {BARCODE_DBAR_EXPSTK_CC, 3}, {BARCODE_DBAR_EXPSTK_CC, 4},
    };
    std::mt19937 gen(2113);
    const std::string iso = "abcxyzABZ09!%&()+-./:;<=>?_ ";
    int joinedCount = 0;
    // Nine table rows four times over make 36 cases. As 9 and 4 have no common factor, n % 9 and n
    // % 4 pair each row with each size from 2 to 5 pixels exactly once; a table with an even
    // number of rows would lose that.
    for (int n = 0; n < 4 * int(sizeof cases / sizeof cases[0]); ++n) {
        const Case &c = cases[n % (sizeof cases / sizeof cases[0])];
        std::string digits = Digits(gen, 13);
        if (c.form == BARCODE_DBAR_LTD_CC) digits[0] = '0';
        const bool expanded = c.form == BARCODE_DBAR_EXP_CC || c.form == BARCODE_DBAR_EXPSTK_CC;
        std::string plain, primary = digits;
        // For the Expanded forms the linear part is an element string and plain receives what it
        // should read as. Otherwise plain stays empty and the expected value comes from digits.
        if (expanded) primary = ElementString(gen, &plain);
        std::string lot;
        for (int k = 0, len = 1 + int(gen() % 10); k < len; ++k) lot += iso[gen() % iso.size()];
        const std::string twoD = "[21]" + Digits(gen, 1 + gen() % 6) + "[90]" + lot;
        const int px = 2 + n % 4;
        SCOPED_TRACE("case " + std::to_string(n) + " form " + std::to_string(c.form) + " " + primary + " | " + twoD +
                     " at " + std::to_string(px));
        // In a composite the main data given to zint is the 2-D part, and the linear part travels
        // in primary.
        kbtest::SymbolOptions so;
        so.option1 = 2;  // CC-B: the 2-D part as the PDF417 reader reads it
        so.option2 = c.columns;
        so.primary = primary;
        so.inputMode = 2;
        const kbtest::Symbol sym = kbtest::RenderSymbol(c.form, twoD, px, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        ScanPage(kbtest::PageWithSymbol(sym, 20));
        // Joins the parts in the session's result list, so it has to run after the scan and before
        // the list is read. The list ScanPage returns is from before the merge and is ignored.
        _qv_merge_composite(s);
        std::vector<std::string> databar, pdf;
        // Anything that is not DATABAR lands in pdf, so a stray result of another type fails the
        // comparison below as well.
        for (const Found &f : kbtest::FoundList(s)) (f.type == "DATABAR" ? databar : pdf).push_back(f.value);
        EXPECT_EQ(databar, std::vector<std::string>{expanded ? plain : Gtin(digits)});
        // Dropping the brackets gives the element string, which works because iso has none of its
        // own: "[21]45[90]a!" becomes "214590a!".
        std::string joined;
        for (char ch : twoD)
            if (ch != '[' && ch != ']') joined += ch;
        // The 2-D part is the PDF417 reader's to find (it misses one of these
        // sizes); whenever it is found it must come out joined.
        if (pdf.empty()) continue;
        ++joinedCount;
        EXPECT_EQ(pdf, std::vector<std::string>{joined});
    }
    // Of the 36 cases at most two may lack their 2-D part. Without this floor the test would pass
    // even if no 2-D part were ever found, because of the continue above.
    EXPECT_GE(joinedCount, 34);
}

}  // namespace

namespace {

// Expanded Stacked symbols drawn at 3 pixels a module and box-resized, read
// through the public interface (both passes, both directions).
std::vector<std::string> ScanPublic(const kbtest::Page &page) {
    BarcodeInstance *in = mtCreateBarcodeInstance();
    mtSetReadDatabar(in, 1);
    mtSetMaxThreads(in, 1);
    // Rows are padded to a multiple of 4 bytes, one byte a pixel: a page 101 pixels wide gets a
    // stride of 104. The padding keeps the white of the initial fill, so it adds no dark edge.
    const int stride = (page.width + 3) & ~3;
    std::vector<uint8_t> px(size_t(stride) * size_t(page.height), 255);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) px[size_t(y) * size_t(stride) + size_t(x)] = page.at(x, y);
    const int n = mtScanBarCodeFromBitmapA(in, 0, page.width, page.height, stride, 1, 8, px.data());
    std::vector<std::string> v;
    // Results are numbered from 1, and a count of zero or below leaves the list empty. The strings
    // are copied into v before the instance that supplied them is destroyed.
    for (int i = 1; i <= n; ++i)
        if (std::string(mtGetBarStringType(in, short(i))) == "DATABAR") v.push_back(mtGetBarString(in, short(i)));
    mtDestroyBarcodeInstance(in);
    return v;
}

TEST(DatabarExpandedStacked, FractionalModulesNeverGiveAnotherElementString) {
    // Symbols that gave rows of other symbols' readings (a row's mirror image,
    // rows read one module off) assembled into element strings, or GTINs.
    struct Case {
        const char *data, *plain;
        int columns;
        double modulePx, angle;
    };
    // In these rows plain is data without its brackets; the two have to be edited together.
    const Case cases[] = {
        {"[01]14216537976944[21]yubq[17]200201", "011421653797694421yubq17200201", 1, 1.554, 0},
        {"[01]73173877504875[21]BR4f0Qn[17]200619", "017317387750487521BR4f0Qn17200619", 3, 2.028, 0},
        {"[01]45383609332707[21]aUQWGL[17]200815", "014538360933270721aUQWGL17200815", 1, 1.555, 180},
        {"[01]99645437705179[21]TbekTFEd[17]200707", "019964543770517921TbekTFEd17200707", 1, 1.399, 0},
        {"[01]52553447504356[21]DLtTI6[17]670424", "015255344750435621DLtTI617670424", 2, 1.588, 0},
        // Rows whose characters read as the halves of a stacked symbol.
        {"[01]82460030019719[21]Ij[17]200419", "018246003001971921Ij17200419", 2, 1.254, 180},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        kbtest::SymbolOptions so;
        so.option2 = c.columns;
        so.inputMode = 2;
        const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DBAR_EXPSTK, c.data, 3, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20, c.angle);
        // The symbol is drawn at 3 pixels a module, so the factor is modulePx / 3: for 1.554 that
        // is 0.518, and a page 400 pixels wide shrinks to 207.
        page = kbtest::Resize(page, int(page.width * c.modulePx / 3), int(page.height * c.modulePx / 3));
        // A page that gives no result passes, since at these sizes a symbol may go unread. What
        // fails is a DataBar value other than the symbol's own.
        for (const std::string &v : ScanPublic(page)) EXPECT_EQ(v, c.plain) << "case " << k;
    }
}

TEST_F(DatabarPages, OddPairsToARowReadWithoutQuietZones) {
    // With one or three pairs to a row the even rows start with a bar, one
    // module further out than the odd rows; zint draws no quiet zone. Either
    // way up: the row read last must report, whichever it is.
    for (int columns : {1, 3}) {
        for (int angle : {0, 180}) {
            const int px = 3;
            kbtest::SymbolOptions so;
            so.option2 = columns;
            so.inputMode = 2;
            // No margin here and a page border of 0 in the scan below put the outermost bars right
            // at the page edge, so there is no white at all beside the rows.
            so.quietModules = 0;
            const kbtest::Symbol sym =
                kbtest::RenderSymbol(BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", px, so);
            ASSERT_TRUE(sym.ok()) << sym.error;
            EXPECT_EQ(Values(ScanPage(kbtest::PageWithSymbol(sym, 0, angle))),
                      std::vector<std::string>{"0198898765432106320201234515991231"})
                << columns << " columns at " << angle;
        }
    }
}

}  // namespace

namespace {

TEST_F(DatabarPages, CompositeDateAndLotMethodJoinsAndUnreadPartsAreDropped) {
    // CC-B parts whose data open with AI 10, 11 or 17 use their own
    // encodation method; an AI 90 part (a method not read) must not come out
    // as the bytes of the PDF417 reader.
    o->ReadPDF417 = 1;
    o->ReadMicroPDF417 = 1;
    struct Case {
        const char *twoD, *joined;  // joined null: no 2-D result
    };
    // The order of the AIs matters, as the first one decides the encodation. The pairs cover a lot
    // alone, a date alone, and each followed by further data.
    const Case cases[] = {
        {"[10]ABC123[21]XYZ", "10ABC12321XYZ"},
        {"[17]270101[10]LOT1", "1727010110LOT1"},
        {"[11]990102[21]X1", "1199010221X1"},
        {"[17]270101", "17270101"},
        {"[10]12", "1012"},
        {"[90]ABC123", nullptr},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        kbtest::SymbolOptions so;
        so.option1 = 2;
        so.primary = "1234567890123";
        so.inputMode = 2;
        const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DBAR_OMN_CC, cases[k].twoD, 3, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        ScanPage(kbtest::PageWithSymbol(sym, 20));
        _qv_merge_composite(s);
        std::vector<std::string> databar, other;
        for (const Found &f : kbtest::FoundList(s)) (f.type == "DATABAR" ? databar : other).push_back(f.value);
        // The linear part has to be reported in each case, also when its 2-D part is dropped:
        // losing the unreadable half must not take the GTIN with it. Its last digit, 1, is the
        // check digit zint adds to the 13 digits of primary.
        EXPECT_EQ(databar, std::vector<std::string>{"0112345678901231"}) << k;
        EXPECT_EQ(other, cases[k].joined ? std::vector<std::string>{cases[k].joined} : std::vector<std::string>{})
            << "case " << k;
    }
}

}  // namespace

namespace {

// Checksum parts of the left (characters 1, 2) and right (3, 4) half of a
// one-row symbol's modules (from the guard bar on): characters 1 and 4 read
// forward, 2 and 3 backward, element j of character k weighted 4^(k-1) 3^j.
void HalfParts(const std::vector<int> &m, int *left, int *right) {
    // first is the index of the character's element 0 in m, step the reading direction, and k its
    // number from 1 to 4.
    struct Char {
        int first, step, k;
    };
    // Counting from the guard bar at 0, character 1 fills elements 1 to 8, character 2 fills 14 to
    // 21, character 4 fills 22 to 29 and character 3 fills 35 to 42. The gaps, 9 to 13 and 30 to
    // 34, are the two finders, which do not enter the sums. So m needs at least 43 elements.
    const Char chars[4] = {{1, 1, 1}, {21, -1, 2}, {42, -1, 3}, {22, 1, 4}};
    int sums[4] = {0, 0, 0, 0};
    for (const Char &c : chars) {
        // w starts at 4^(k-1) modulo 79 and is multiplied by 3 per element: for character 4 it
        // begins at 64, then 192 % 79 = 34. Only the weights are reduced, not the sums, so callers
        // take left + right modulo 79 themselves.
        int w = 1;
        for (int k = 1; k < c.k; ++k) w = w * 4 % 79;
        for (int j = 0; j < 8; ++j) {
            sums[c.k - 1] += w * m[size_t(c.first + c.step * j)];
            w = w * 3 % 79;
        }
    }
    *left = sums[0] + sums[1];
    *right = sums[2] + sums[3];
}

TEST_F(DatabarPages, StackedHalvesOfTwoSymbolsDoNotPair) {
    // The top row of one stacked symbol and the bottom row of another whose
    // characters happen to pass the checksum together: they lie apart, and
    // are no symbol.
    std::mt19937 gen(4);
    std::vector<std::string> digits;
    std::vector<int> lefts, rights;
    for (int n = 0; n < 120; ++n) {
        digits.push_back(Digits(gen, 13));
        int l, r;
        // The one-row form is used because it gives all four characters in a single run of
        // elements; the stacked symbols drawn below from the same digits carry the same
        // characters.
        HalfParts(kbtest::ZintBarModules(BARCODE_DBAR_OMN, digits.back()), &l, &r);
        lefts.push_back(l);
        rights.push_back(r);
    }
    int pairs = 0;
    for (size_t a = 0; a < digits.size() && pairs < 3; ++a) {
        for (size_t b = 0; b < digits.size() && pairs < 3; ++b) {
            if (a == b) continue;
            int la, ra, lb, rb, lc, rc;
            // The checksum selects the pair of finders. The mixed symbol has the left half of a
            // and the right half of b, so it passes when its checksum calls for the left finder
            // printed in a and the right finder printed in b. Other pairs would be refused by the
            // checksum and would not test the distance.
            _databar_rss14_finders((lefts[a] + rights[a]) % 79, &la, &ra);
            _databar_rss14_finders((lefts[b] + rights[b]) % 79, &lb, &rb);
            _databar_rss14_finders((lefts[a] + rights[b]) % 79, &lc, &rc);
            if (lc != la || rc != rb) continue;
            ++pairs;
            const kbtest::Symbol top = Render(BARCODE_DBAR_STK, digits[a], 3);
            const kbtest::Symbol bottom = Render(BARCODE_DBAR_STK, digits[b], 3);
            // The second symbol is placed 130 pixels to the right of and below the first one's
            // bitmap, and 50 pixels of white remain beyond it.
            kbtest::Page page = kbtest::MakePage(top.width + bottom.width + 200, top.height + bottom.height + 200);
            kbtest::Paste(page, top, 20, 20);
            kbtest::Paste(page, bottom, top.width + 150, top.height + 150);
            // Keep the top symbol's first row and the bottom symbol's second.
            const int rowSplit = top.marginPx + 6 * top.modulePx;
            // The top row is 5 modules high, so the split at 6 modules, 18 pixels below the
            // margin, falls just under it. This call wipes what lies below the split in the first
            // symbol, the next one what lies above it in the second.
            kbtest::FillRect(page, 20, 20 + rowSplit, 20 + top.width, 20 + top.height, 255);
            kbtest::FillRect(page, top.width + 150, top.height + 150, top.width + 150 + bottom.width,
                             top.height + 150 + rowSplit, 255);
            EXPECT_EQ(Values(ScanPage(page)), std::vector<std::string>{}) << digits[a] << " over " << digits[b];
        }
    }
    // Guards against an empty test: with another seed or fewer symbols the search might find no
    // matching pairs, and the loop would then check nothing.
    EXPECT_EQ(pairs, 3);
}

}  // namespace

namespace {

// Every result of a page read through the public interface with both PDF417
// readers on, DataBar on or off: type and value.
std::vector<std::pair<std::string, std::string>> ScanComposite(const kbtest::Page &page, bool databar) {
    BarcodeInstance *in = mtCreateBarcodeInstance();
    mtSetReadDatabar(in, databar ? 1 : 0);
    mtSetReadPDF417(in, 1);
    mtSetReadMicroPDF417(in, 1);
    // The pages hold several symbols or parts, and all of them have to come back, not just the
    // first.
    mtSetMultipleRead(in, 1);
    mtSetMaxThreads(in, 1);
    const int stride = (page.width + 3) & ~3;
    std::vector<uint8_t> px(size_t(stride) * size_t(page.height), 255);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) px[size_t(y) * size_t(stride) + size_t(x)] = page.at(x, y);
    const int n = mtScanBarCodeFromBitmapA(in, 0, page.width, page.height, stride, 1, 8, px.data());
    std::vector<std::pair<std::string, std::string>> v;
    for (int i = 1; i <= n; ++i) v.emplace_back(mtGetBarStringType(in, short(i)), mtGetBarString(in, short(i)));
    mtDestroyBarcodeInstance(in);
    return v;
}

TEST(DatabarComposites, TwoDimensionalPartsAreTheirElementStringOrNothing) {
    // CC-A, CC-B and CC-C parts over every kind of linear part, at whole and
    // fractional module sizes: a 2-D part that is reported at all is reported
    // as its element string, whether the DataBar reader is on or not.
    struct Case {
        int form, cc;
        const char *primary, *twoD;
        bool mustRead;  // the 2-D part reads at 2 and 3 pixels a module
    };
    const Case cases[] = {
        {BARCODE_DBAR_OMN_CC, 1, "1234567890123", "[21]XYZ123", true},
        {BARCODE_DBAR_OMN_CC, 1, "1234567890123", "[10]ABC123[21]XYZ", true},
        {BARCODE_DBAR_OMN_CC, 1, "1234567890123", "[17]270101[10]L1", true},
        {BARCODE_DBAR_OMN_CC, 2, "1234567890123", "[10]ABC123[21]XYZ", true},
        {BARCODE_DBAR_OMN_CC, 2, "1234567890123", "[21]XYZ123456789", true},
        {BARCODE_DBAR_LTD_CC, 1, "0234567890123", "[21]ABC", false},
        {BARCODE_DBAR_LTD_CC, 2, "0234567890123", "[21]ABCDEF1234", false},
        {BARCODE_DBAR_EXP_CC, 1, "[01]12345678901231", "[21]ABC", false},
        {BARCODE_DBAR_EXP_CC, 1, "[01]12345678901231", "[21]A1B2C3D4E5F6G7", false},
        {BARCODE_DBAR_EXP_CC, 2, "[01]12345678901231", "[21]ABC123[90]XY", false},
        {BARCODE_EANX_CC, 1, "331234567890", "[99]1234-abcd", false},
        {BARCODE_EANX_CC, 2, "331234567890", "[21]ABCDEFGHIJ12345", false},
        {BARCODE_GS1_128_CC, 1, "[01]12345678901231", "[10]ABC", false},
        {BARCODE_GS1_128_CC, 3, "[01]12345678901231", "[10]12345678901234567890", false},
        {BARCODE_GS1_128_CC, 3, "[01]12345678901231", "[21]ABC123[90]XYZ", false},
    };
    // Counts scans, not symbols: 15 cases at 3 sizes, each with DataBar on and off, make 90. The
    // mustRead cases account for 20 of them, so the floor of 36 at the end also needs reads from
    // the other cases or from the 1.5 pixel size.
    int joined = 0;
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        std::string element;
        for (const char *p = c.twoD; *p; ++p)
            if (*p != '[' && *p != ']') element += *p;
        for (int size = 0; size < 3; ++size) {
            kbtest::SymbolOptions so;
            so.option1 = c.cc;
            so.primary = c.primary;
            so.inputMode = 2;
            const kbtest::Symbol sym = kbtest::RenderSymbol(c.form, c.twoD, size == 1 ? 3 : 2, so);
            ASSERT_TRUE(sym.ok()) << k << ": " << sym.error;
            kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
            // size 2: 2 pixels a module box-resized to 1.5
            if (size == 2) page = kbtest::Resize(page, page.width * 3 / 4, page.height * 3 / 4);
            for (bool databar : {true, false}) {
                bool read = false;
                for (const auto &r : ScanComposite(page, databar)) {
                    // Linear parts and other types are passed over; CC-A parts, too, are expected
                    // under the type "PDF417".
                    if (r.first != "PDF417") continue;
                    EXPECT_EQ(r.second, element) << "case " << k << " size " << size << " databar " << databar;
                    read = true;
                }
                // Size 2, the fractional one, is left out: there a part may go unread, but if it
                // is reported the comparison above still holds it to its element string.
                if (c.mustRead && size < 2) {
                    EXPECT_TRUE(read) << "case " << k << " size " << size << " databar " << databar;
                }
                // read is a flag, so a part reported twice in one scan still counts once.
                joined += read;
            }
        }
    }
    EXPECT_GE(joined, 36);
}

}  // namespace

namespace {

TEST(DatabarComposites, OtherPdf417SymbolsOfThePageKeepTheirText) {
    // A page with a linked DataBar symbol and, apart from it, PDF417 and
    // MicroPDF417 symbols of their own: their texts are no 2-D parts.
    const char *texts[] = {"Hello 123", "0123456789", "ABCDEF"};
    for (int form : {BARCODE_PDF417, BARCODE_MICROPDF417}) {
        for (size_t k = 0; k < sizeof texts / sizeof texts[0]; ++k) {
            kbtest::SymbolOptions so;
            so.option1 = 1;
            so.primary = "1234567890123";
            so.inputMode = 2;
            const kbtest::Symbol composite = kbtest::RenderSymbol(BARCODE_DBAR_OMN_CC, "[21]XYZ123", 3, so);
            const kbtest::Symbol other = kbtest::RenderSymbol(form, texts[k], 3);
            ASSERT_TRUE(composite.ok() && other.ok());
            // The second symbol starts 80 pixels to the right of the composite, far enough not to
            // be taken for its 2-D part, and 20 pixels of white remain on its right.
            kbtest::Page page = kbtest::MakePage(composite.width + other.width + 120,
                                                 std::max(composite.height, other.height) + 60);
            kbtest::Paste(page, composite, 20, 30);
            kbtest::Paste(page, other, composite.width + 100, 30);
            for (bool databar : {true, false}) {
                std::vector<std::string> pdf;
                for (const auto &r : ScanComposite(page, databar))
                    if (r.first == "PDF417") pdf.push_back(r.second);
                // The order in which the two symbols are found is not under test, so both lists
                // are sorted. The expected one needs it too: "0123456789" sorts before "21XYZ123",
                // while "ABCDEF" and "Hello 123" sort after it.
                std::sort(pdf.begin(), pdf.end());
                // The linked part comes out as its element string, the separate symbol with its
                // text unchanged. Each must appear exactly once, with the DataBar reader on or
                // off.
                std::vector<std::string> expected = {"21XYZ123", texts[k]};
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(pdf, expected) << "form " << form << " case " << k << " databar " << databar;
            }
        }
    }
}

}  // namespace
