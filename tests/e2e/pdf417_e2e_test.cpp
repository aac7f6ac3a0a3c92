// PDF417, compact PDF417, MicroPDF417 and Macro PDF417 end to end: zint symbols
// on page bitmaps, scanned by the line driver with the library's own reader
// table (only the PDF417 readers switched on).
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <utility>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/linedriver.h"
#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "matrix/pdf417.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;
using kbtest::Printable;

// Draws PDF417-family symbols, mostly with zint, puts them on page bitmaps and checks the values
// the readers hand back. Most tests go through ScanPage, which empties the session's results,
// converts the page to 1-bit or grey pixels and scans it in one horizontal pass; the right-angle
// test calls the page driver instead. Tests share the fixture's session s and options o, so an
// option set in a loop holds for later scans until it is set again. Where unread symbols matter,
// _qv_finish_page has to follow ScanPage, as it works on what that scan left in the session.
enum class Pixels { Mono, Grey };

// A session that reads PDF417 and MicroPDF417 only, in one horizontal pass.
void Configure2(BarcodeState *s) {
    BarcodeOptions *o = s->pOptions;
    // The switches are set here one by one because this function also prepares sessions that come
    // straight from _qv_create_session, in the two-thread test, where the fixture has no hand in
    // the setup.
    o->ReadCode39 = o->ReadEAN13 = o->ReadEAN8 = o->ReadUPCE = o->ReadCode128 = o->ReadCode25 = 0;
    o->ReadCodabar = 0;
    o->ReadPDF417 = 1;
    o->ReadMicroPDF417 = 1;
    o->MultipleRead = 1;
    kbtest::SetUpHorizontalPass(s, true);
}

// The library's own PDF417 entries, picked from its reader table.
const std::vector<QvLinearReaderEntry> &Pdf417Readers() {
    // Being a function-level static, the table is built once, on first use, and stays at the same
    // address until the program ends. The fixture passes its raw data pointer to the base class,
    // so a table returned by value would leave that pointer dangling.
    static const std::vector<QvLinearReaderEntry> readers = kbtest::WiredReaders({"PDF417", "MicroPDF417"});
    return readers;
}

class Pdf417Pages : public kbtest::SessionTest {
protected:
    Pdf417Pages() : SessionTest(Pdf417Readers().data(), int(Pdf417Readers().size())) {}
    void Configure() override { Configure2(s); }
    std::vector<Found> ScanPage(const kbtest::Page &page, Pixels pixels = Pixels::Mono) {
        // Emptying the results first lets one test scan many times: the channel-mode test scans
        // the same page three times and expects exactly one result each time. A caller that needs
        // the results of an earlier scan must copy them before calling again.
        _qv_init_results(s);
        s->nFoundBeforePage = 0;
        kbtest::PixelBuffer buffer = pixels == Pixels::Mono ? kbtest::To1Bit(page) : kbtest::ToGrey8(page);
        QVBitmap bm = buffer.bitmap();
        kbtest::ScanWholeBitmap(s, &bm, 300.0f, pixels == Pixels::Grey);
        return kbtest::FoundList(s);
    }
};

// For PDF417, option1 is the error-correction level and option2 the number of data columns; the
// defaults -1 and 0 leave both to zint. A failed rendering is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, so the caller still receives the symbol and
// goes on.
kbtest::Symbol Render(int symbology, const std::string &data, int px, int option1 = -1, int option2 = 0,
                      int option3 = 0) {
    kbtest::SymbolOptions opt;
    opt.option1 = option1;
    opt.option2 = option2;
    opt.option3 = option3;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, opt);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

// A Macro PDF417 symbol (structured append), which the page helper cannot ask zint for.
kbtest::Symbol RenderMacro(const std::string &data, int px, int index, int count, const char *id) {
    kbtest::Symbol out;
    zint_symbol *zs = ZBarcode_Create();
    zs->symbology = BARCODE_PDF417;
    // At scale 0.5 zint draws one bitmap pixel per module, so bitmap_width and bitmap_height count
    // modules here and the enlargement by px is done by the copy loop below.
    zs->scale = 0.5f;
    zs->structapp.index = index;
    zs->structapp.count = count;
    std::snprintf(zs->structapp.id, sizeof zs->structapp.id, "%s", id);
    const int rc = ZBarcode_Encode_and_Buffer(zs, reinterpret_cast<const unsigned char *>(data.data()),
                                              int(data.size()), 0);
    // zint's codes below ZINT_ERROR are success or warnings, and a warning still comes with a
    // drawn symbol.
    if (rc < ZINT_ERROR && zs->bitmap) {
        const int margin = 10 * px;
        out.modulePx = px;
        out.marginPx = margin;
        out.modulesWide = zs->width;
        out.modulesHigh = zs->bitmap_height;
        out.width = zs->bitmap_width * px + 2 * margin;
        out.height = zs->bitmap_height * px + 2 * margin;
        // The whole image starts white, so the loop below need only write the symbol area and the
        // margin of ten modules is left as it is.
        out.grey.assign(size_t(out.width) * size_t(out.height), 255);
        for (int y = 0; y < zs->bitmap_height * px; ++y)
            for (int x = 0; x < zs->bitmap_width * px; ++x) {
                // zint's bitmap has three bytes per pixel. The integer divisions repeat each
                // source pixel px times both ways: with px 3, output columns 0 to 2 come from
                // source column 0. The symbol is black on white, so the red byte alone decides.
                const unsigned char *rgb = zs->bitmap + 3 * (size_t(y / px) * size_t(zs->bitmap_width) + size_t(x / px));
                out.grey[size_t(y + margin) * size_t(out.width) + size_t(x + margin)] = rgb[0] < 128 ? 0 : 255;
            }
    } else {
        out.error = zs->errtxt;
    }
    // This frees the bitmap and the error text along with the symbol, so all that out needs has to
    // be taken before it.
    ZBarcode_Delete(zs);
    return out;
}

// Data that needs every compaction mode: text in all sub-modes, a long digit
// run, bytes above 127.
const std::string kMixedData = "PDF417 mixed: abc XYZ #1-2/3; 12345678901234567890 \xc3\xa9t\xc3\xa9 \\ end";

// The cases cover each error-correction level from 0 to 8, module sizes from 2 to 8 pixels and
// column counts from 1 up to 30, the most that PDF417 allows. Level n adds 2^(n+1) check
// codewords, so level 8 alone brings 512 and makes a large symbol out of a short text.
TEST_F(Pdf417Pages, SecurityLevelsAndColumnCountsAtSeveralModuleSizes) {
    struct Case {
        int level, columns, px;
        std::string data;
    };
    const std::string digits = "0123456789012345678901234567890123456789";
    const Case cases[] = {
        {0, 1, 2, "level 0"},    {1, 2, 3, "Kavrel 1"},   {2, 3, 2, kMixedData},  {3, 4, 4, digits},
        {4, 5, 3, kMixedData},   {5, 8, 2, digits + digits}, {6, 10, 3, "level six"}, {7, 12, 2, kMixedData},
        {8, 30, 2, "level 8, 30 columns"}, {2, 30, 3, kMixedData + kMixedData},        {5, 20, 5, "five px"},
        {3, 6, 6, "six px"},     {4, 7, 7, kMixedData},   {2, 2, 8, "eight px"},  {1, 15, 2, digits},
        {0, 25, 2, "twenty-five columns of text, numbers 0123456789 and more text to fill them"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " level " + std::to_string(c.level) + " columns " +
                     std::to_string(c.columns) + " px " + std::to_string(c.px));
        kbtest::Page page = kbtest::PageWithSymbol(Render(BARCODE_PDF417, c.data, c.px, c.level, c.columns), 20);
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Printable(found[0].value), Printable(c.data));
        EXPECT_EQ(found[0].type, "PDF417");
    }
}

TEST_F(Pdf417Pages, CompactAndMicroAtEveryModuleSize) {
    for (int px = 2; px <= 8; ++px)
        for (int symbology : {BARCODE_PDF417COMP, BARCODE_MICROPDF417}) {
            SCOPED_TRACE("symbology " + std::to_string(symbology) + " px " + std::to_string(px));
            const std::string data = "Compact and micro " + std::to_string(px);
            kbtest::Page page = kbtest::PageWithSymbol(Render(symbology, data, px), 20);
            // Odd module sizes are scanned in grey and even ones in 1-bit, so both pixel paths are
            // used without doubling the number of scans.
            const std::vector<Found> found = ScanPage(page, px % 2 ? Pixels::Grey : Pixels::Mono);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].value, data);
        }
}

TEST_F(Pdf417Pages, EveryMicroSize) {
    // Longer data makes zint take the next size (and more columns once the
    // asked-for count is full): each width and height is read once.
    std::set<std::pair<int, int>> sizes;
    for (int columns = 1; columns <= 4; ++columns) {
        // The step grows with the length: 1, 2, 3 up to 8, then 10, 12, 14, 16, 19. Short data,
        // where one character can change the size, is tried densely, and long data with few
        // renderings.
        for (int len = 1; len <= 400; len += 1 + len / 8) {
            std::string data;
            // Since 7 and 26 have no common factor, the letters run through the whole alphabet
            // before repeating and neighbours always differ. The column count shifts the starting
            // letter.
            for (int k = 0; k < len; ++k) data += char('a' + (k * 7 + columns) % 26);
            kbtest::SymbolOptions opt;
            opt.option2 = columns;
            const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_MICROPDF417, data, 2, opt);
            // A failed rendering here is the normal end of the inner loop: once the data no longer
            // fits, longer data will not fit either, so the next column count is tried.
            if (!sym.ok()) break;
            // The insert fails for a size already seen, so each size is scanned once although many
            // lengths produce it.
            if (!sizes.insert({sym.modulesWide, sym.modulesHigh}).second) continue;
            SCOPED_TRACE("width " + std::to_string(sym.modulesWide) + " height " + std::to_string(sym.modulesHigh) +
                         " length " + std::to_string(len));
            const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(sym, 20));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].value, data);
        }
    }
    // MicroPDF417 defines 34 sizes, and each has its own pair of width and height. The count
    // proves that the length steps skipped none; without it a size that was never rendered would
    // go unnoticed.
    EXPECT_EQ(sizes.size(), 34u);
}

TEST_F(Pdf417Pages, MacroBlockAndChannelModes) {
    // zint counts segments from 1 while the control block counts from 0, so index 2 here comes
    // back as MI00001 in the channel-mode text below. The count 3 comes back unchanged at the end
    // of MO100003.
    const kbtest::Symbol sym = RenderMacro("Part two of three", 3, 2, 3, "123");
    ASSERT_TRUE(sym.ok()) << sym.error;
    const kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
    struct Case {
        int channelMode;
        const char *expected;
    };
    // Without the channel mode the control block is dropped; with mode 1 it is
    // written out after the symbology identifier (segment 1 of 3, file id 123).
    const Case cases[] = {
        {0, "Part two of three"},
        {1, "]L1\\MI00001\\MF123\\MO100003\\MYPart two of three"},
        {2, "]L2Part two of three"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        o->Pdf417ChannelMode = u16(cases[i].channelMode);
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, cases[i].expected)
            << Printable(found[0].value);
    }
}

TEST_F(Pdf417Pages, EciDataIsKeptAndUtf8Restored) {
    struct Case {
        int eci;
        std::string data, expected;
    };
    // ECI 26 is UTF-8 and can carry the euro sign, which ECI 3, ISO 8859-1, has no code for. Under
    // ECI 3 the accented letter is stored as the single byte E9 and must come back as the two
    // bytes C3 A9. With 0 no ECI is asked for, yet the result must be UTF-8 as well.
    const Case cases[] = {
        {26, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 5", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 5"},
        {3, "caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait"},
        {0, "plain \xc3\xa9", "plain \xc3\xa9"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        kbtest::SymbolOptions opt;
        opt.eci = cases[i].eci;
        // This tells zint that the input is UTF-8, so that it converts the text to the character
        // set of the ECI instead of storing the bytes as they are.
        opt.inputMode = UNICODE_MODE;
        const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_PDF417, cases[i].data, 3, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(sym, 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Printable(found[0].value), Printable(cases[i].expected));
    }
}

TEST_F(Pdf417Pages, UpsideDownTiltedAndResizedSymbols) {
    struct Case {
        int symbology, px;
        double angle, scale;
        Pixels pixels;
    };
    const Case cases[] = {
        {BARCODE_PDF417, 3, 180, 1, Pixels::Mono},     {BARCODE_PDF417COMP, 3, 180, 1, Pixels::Mono},
        {BARCODE_MICROPDF417, 3, 180, 1, Pixels::Mono}, {BARCODE_PDF417, 2, 0, 1.3, Pixels::Grey},
        {BARCODE_PDF417, 3, 0, 1.5, Pixels::Grey},     {BARCODE_MICROPDF417, 2, 0, 1.7, Pixels::Grey},
        {BARCODE_PDF417COMP, 2, 0, 2.4, Pixels::Grey}, {BARCODE_PDF417, 4, 1, 1, Pixels::Grey},
        {BARCODE_PDF417, 4, -1, 1, Pixels::Grey},      {BARCODE_PDF417, 5, 2, 1, Pixels::Grey},
        {BARCODE_PDF417, 5, -2, 1, Pixels::Grey},      {BARCODE_MICROPDF417, 4, 1.5, 1, Pixels::Grey},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string data = "Turned " + std::to_string(i) + " ABCDEFGH 0123456789";
        kbtest::Page page = kbtest::PageWithSymbol(Render(c.symbology, data, c.px, 2, 4), 20, c.angle);
        // The factors mostly give modules that are no whole number of pixels, such as 2 * 1.3 =
        // 2.6 or 3 * 1.5 = 4.5, so bar edges fall inside pixels. That is why the resized cases are
        // scanned in grey. Adding 0.5 rounds the new size to the nearest pixel.
        if (c.scale != 1)
            page = kbtest::Resize(page, int(page.width * c.scale + 0.5), int(page.height * c.scale + 0.5));
        const std::vector<Found> found = ScanPage(page, c.pixels);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, data);
        // Direction 4 is the reversed horizontal reading. It is checked for the half turn only;
        // the tilted cases of one or two degrees are judged by value.
        if (c.angle == 180) {
            EXPECT_EQ(found[0].direction, 4);
        }
    }
}

// Paints white over data columns [firstColumn, firstColumn + columns) of rows
// [firstRow, firstRow + rows) of a PDF417 symbol pasted by PageWithSymbol.
void BlankCells(kbtest::Page &page, const kbtest::Symbol &sym, int border, int firstColumn, int columns, int firstRow,
                int rows, int rowModules) {
    const int px = sym.modulePx;
    // Each row begins with a 17-module start pattern and a 17-module left row indicator, hence 34
    // before the first data column, and each codeword is 17 modules wide. With 3-pixel modules,
    // column 1 starts (34 + 17) * 3 = 153 pixels after the margin. This holds only for a symbol
    // pasted without rotation, and rowModules must match the row height it was drawn with.
    const int x0 = border + sym.marginPx + (34 + 17 * firstColumn) * px;
    const int y0 = border + sym.marginPx + firstRow * rowModules * px;
    kbtest::FillRect(page, x0, y0, x0 + 17 * columns * px, y0 + rows * rowModules * px, 255);
}

TEST_F(Pdf417Pages, DamageIsRepairedWithinTheLevelAndReportedUnreadBeyondIt) {
    const std::string data = "Damaged symbol 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Case {
        int level;
        int columns, rows;  // blanked cells
        bool decoded;
    };
    // Level n has 2^(n+1) check codewords, and a cell known to be missing costs one of them. Six
    // cells against 64 and 20 against 128 leave ample room, while 12 cells against 2 at level 0 or
    // 4 at level 1 cannot be restored.
    const Case cases[] = {
        {5, 1, 6, true},   // 6 of 64 error-correction codewords' worth
        {6, 2, 10, true},  // 20 cells
        {0, 2, 6, false},  // level 0 corrects nothing of this
        {1, 3, 4, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        const kbtest::Symbol sym = Render(BARCODE_PDF417, data, 3, c.level, 4);
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
        BlankCells(page, sym, 20, 1, c.columns, 2, c.rows, 3);
        // Value 1 sets a bit other than 8, which shows that the report hangs on bit 8 and not on
        // the option merely being non-zero. A decoded symbol must give the same single result
        // under all three values.
        for (int unread : {0, 1, 8}) {
            SCOPED_TRACE(unread);
            o->ReportUnreadBarcodes = u16(unread);
            std::vector<Found> found = ScanPage(page);
            if (c.decoded) {
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found[0].value, data);
                continue;
            }
            // The scan itself must leave no entry for a symbol it could not decode, even with bit
            // 8 set; the entry may appear only after the page finish.
            EXPECT_TRUE(found.empty());
            // The page-end rescue reports an unread symbol, and only when bit 8 asks for it.
            char **values = nullptr, **types = nullptr;
            ASSERT_EQ(_qv_finish_page(s, 0, &values, &types), 0);
            found = kbtest::FoundList(s);
            if (unread & 8) {
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found[0].value, "UNREAD");
                EXPECT_EQ(found[0].type, "PDF417");
            } else {
                EXPECT_TRUE(found.empty());
            }
        }
    }
}

TEST_F(Pdf417Pages, TallSymbolCrossedByHundredsOfLinesIsReadOnce) {
    std::string data;
    for (int k = 0; k < 60; ++k) data += "line" + std::to_string(k) + " ";
    const kbtest::Symbol sym = Render(BARCODE_PDF417, data, 3, 4, 2);
    // Rows are 3 modules of 3 pixels, so each is crossed by about nine pixel lines. This check
    // makes sure the data really gave a tall symbol, because on a short one the single result
    // below would prove little.
    ASSERT_GT(sym.height, 600);
    o->LineJump = 1;
    const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(sym, 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, data);
    // One record per forward and reversed reading at most: every other start was known.
    EXPECT_LE(s->nPdf417Candidates, 2);
}

TEST_F(Pdf417Pages, TwoSymbolsOnOnePageAndTwoScansAtOnce) {
    kbtest::Page page = kbtest::MakePage(900, 500);
    kbtest::Paste(page, Render(BARCODE_PDF417, "left symbol", 2, 2, 3), 30, 40);
    kbtest::Paste(page, Render(BARCODE_MICROPDF417, "right symbol", 3), 500, 200);
    const std::vector<Found> found = ScanPage(page);
    ASSERT_EQ(found.size(), 2u);
    // The values are sorted because the test does not fix the order in which the two symbols are
    // found.
    std::vector<std::string> values = {found[0].value, found[1].value};
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values[0], "left symbol");
    EXPECT_EQ(values[1], "right symbol");

    // The reader keeps its state in the session it is given: two sessions read at once.
    kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
    // Starting at -1 tells a scan that never stored its count from one that found nothing.
    std::vector<int> counts(2, -1);
    // Each thread makes, configures and frees its own session and writes only its own element of
    // counts, so no lock is needed. The pixel buffer is shared by both. The expectations are
    // checked after both joins, when the counts are final.
    auto scan = [&](int k) {
        BarcodeState *t = _qv_create_session();
        Configure2(t);
        QVBitmap bm = buffer.bitmap();
        _qv_init_results(t);
        kbtest::ScanWholeBitmap(t, &bm, 300.0f, false);
        counts[size_t(k)] = t->nFound;
        _qv_free_session(t);
    };
    std::thread a(scan, 0), b(scan, 1);
    a.join();
    b.join();
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
}

TEST_F(Pdf417Pages, PageDriverReadsEveryRightAngle) {
    // The page driver's road: both passes (on worker threads where the machine
    // has them), the page finish and the hand-out arrays.
    struct Case {
        int symbology;
        double angle;
        Pixels pixels;
    };
    const Case cases[] = {
        {BARCODE_PDF417, 0, Pixels::Mono},       {BARCODE_PDF417, 90, Pixels::Mono},
        {BARCODE_PDF417, 180, Pixels::Grey},     {BARCODE_PDF417, 270, Pixels::Grey},
        {BARCODE_MICROPDF417, 90, Pixels::Mono}, {BARCODE_PDF417COMP, 270, Pixels::Mono},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        const std::string data = "Right angle " + std::to_string(i);
        kbtest::Page page = kbtest::PageWithSymbol(Render(cases[i].symbology, data, 3, 2, 3), 30, cases[i].angle);
        kbtest::PixelBuffer buffer = cases[i].pixels == Pixels::Mono ? kbtest::To1Bit(page) : kbtest::ToGrey8(page);
        QVBitmap bm = buffer.bitmap();
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(QVReadBarCodeFromBitmap(s, &bm, 300.0f, &values, &types, 0), 1);
        EXPECT_EQ(std::string(values[0]), data);
        // MicroPDF417 and compact symbols are also reported under the type name PDF417.
        EXPECT_EQ(std::string(types[0]), "PDF417");
        int32_t left, top, right, bottom;
        _qv_get_result_rect(s, 0, &left, &top, &right, &bottom);
        // The rectangle covers the symbol (its margin aside), whatever the pass.
        const kbtest::PlacedSymbol &placed = page.symbols[0];
        // The page border of 30 is added here and taken off again in each check, so what remains
        // is the symbol's own margin of 10 modules * 3 pixels = 30. The expected edges thus lie 30
        // pixels inside the placed rectangle, and the tolerance of 12 pixels is four modules.
        const int margin = 30 + 10 * 3;
        EXPECT_NEAR(left, placed.left + margin - 30, 12) << "left";
        EXPECT_NEAR(right, placed.right - margin + 30, 12) << "right";
        EXPECT_NEAR(top, placed.top + margin - 30, 12) << "top";
        EXPECT_NEAR(bottom, placed.bottom - margin + 30, 12) << "bottom";
    }
}

TEST_F(Pdf417Pages, DebugDetailReplacesTheText) {
    s->Pdf417Debug = 1;
    const kbtest::Symbol sym = Render(BARCODE_PDF417, "debug me", 3, 2, 2);
    const std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(sym, 20));
    ASSERT_EQ(found.size(), 1u);
    // Decoded, data columns, rows, then the level, unknown cells and every cell.
    const std::string rows = std::to_string(sym.modulesHigh / 3);  // zint's rows are 3 modules high
    // The prefix "true, 2, " has 9 characters and the comma after the row count is one more, hence
    // 10 plus the digits of the row count.
    EXPECT_EQ(found[0].value.substr(0, 10 + rows.size()), "true, 2, " + rows + ",") << found[0].value;
    EXPECT_NE(found[0].value.find(", 2, 0, "), std::string::npos) << found[0].value;
}

// A photograph's view of the symbol: its corners (top-left, top-right,
// bottom-right, bottom-left) moved by the given shares of its width (x) and
// height (y), each page pixel the mean of 2 x 2 bilinear samples, on a white
// page with a border.
kbtest::Page Perspective(const kbtest::Symbol &sym, const double moves[8], int border) {
    const double w = sym.width, h = sym.height;
    const double from[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double to[4][2];
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < 4; ++i) {
        to[i][0] = from[i][0] + moves[2 * i] * w;
        to[i][1] = from[i][1] + moves[2 * i + 1] * h;
        minX = std::min(minX, to[i][0]);
        minY = std::min(minY, to[i][1]);
        maxX = std::max(maxX, to[i][0]);
        maxY = std::max(maxY, to[i][1]);
    }
    // The moved corners can lie left of or above zero, so the whole outline is shifted until its
    // smallest x and y equal the border. The equations below must use these shifted corners.
    for (auto &p : to) {
        p[0] += border - minX;
        p[1] += border - minY;
    }
    // The homography from page to symbol: eight equations, Gauss-Jordan.
    double a[8][9];
    for (int i = 0; i < 4; ++i) {
        const double x = to[i][0], y = to[i][1], u = from[i][0], v = from[i][1];
        // The mapping u = (m0 x + m1 y + m2) / (m6 x + m7 y + 1) becomes linear once multiplied by
        // its denominator, which gives the first row; the second does the same for v. Solving from
        // page to symbol lets every page pixel look up its source, so the result has no holes.
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u}, r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r0, r0 + 9, a[2 * i]);
        std::copy(r1, r1 + 9, a[2 * i + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        // Taking the largest entry as pivot is needed and not just more exact: the rows contain
        // many zeros, and a zero pivot would be divided by below.
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        // The column is cleared in the rows above the pivot as well as below it, so no back
        // substitution is needed and each unknown is a single division afterwards.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double m[9];
    for (int i = 0; i < 8; ++i) m[i] = a[i][8] / a[i][i];
    m[8] = 1;
    kbtest::Page page = kbtest::MakePage(int(maxX - minX) + 2 * border, int(maxY - minY) + 2 * border);
    // Points outside the symbol count as white, so samples across its edge blend with the paper
    // instead of reading beyond the image.
    auto grey = [&](int x, int y) -> double {
        return x < 0 || y < 0 || x >= sym.width || y >= sym.height ? 255.0 : double(sym.at(x, y));
    };
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                // The four samples sit at 0.25 and 0.75 of the pixel in each direction; k = 3
                // gives (0.75, 0.75).
                const double px = x + 0.25 + 0.5 * (k & 1), py = y + 0.25 + 0.5 * (k >> 1);
                const double d = m[6] * px + m[7] * py + m[8];
                // Subtracting 0.5 moves from edge-based to centre-based coordinates, so a point at
                // 0.5 falls exactly on source pixel 0 with no share of its neighbour.
                const double sx = (m[0] * px + m[1] * py + m[2]) / d - 0.5, sy = (m[3] * px + m[4] * py + m[5]) / d - 0.5;
                // The coordinates can be negative, so floor is needed: a plain cast turns -0.3
                // into 0 instead of -1 and would make the weight fx negative.
                const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                sum += (grey(x0, y0) * (1 - fx) + grey(x0 + 1, y0) * fx) * (1 - fy) +
                       (grey(x0, y0 + 1) * (1 - fx) + grey(x0 + 1, y0 + 1) * fx) * fy;
            }
            page.at(x, y) = uint8_t(sum / 4 + 0.5);
        }
    return page;
}

TEST_F(Pdf417Pages, PerspectiveGivesTheValueOrNothing) {
    // Symbols at 2 pixels a module seen at an angle: corners moved by up to 11 %
    // of the size. Misread cells must never be filled in as another value, nor
    // codewords that hold no data be reported as an empty one.
    struct Case {
        int symbology;
        std::string data;
        int columns, level;
        double moves[8];  // x, y of the top-left, top-right, bottom-right, bottom-left corner
        int border;
        // True demands exactly one result. False does not demand failure: no result is accepted,
        // and so is the right value.
        bool read;
    };
    const Case cases[] = {
        // Empty values beside the right one, or in its place.
        {BARCODE_PDF417, "7eEESvlMdfypv5-UIi88OyFe-Ptwrq", 1, 0, {-0.055, 0.034, -0.008, -0.016, -0.063, 0.005, 0.015, -0.040}, 20, true},
        {BARCODE_PDF417, "0VCP-nN+4Oa", 1, -1, {-0.059, 0.075, -0.012, 0.002, -0.088, 0.010, -0.070, -0.053}, 22, false},
        {BARCODE_PDF417, "m5ljw.wUETyvj1KkGhIbU", 6, -1, {-0.091, -0.043, -0.011, 0.006, -0.034, 0.056, -0.030, 0.008}, 27, true},
        {BARCODE_PDF417, "NetBTw3bQIsD7MYn4iWhNaD-AlJjSDoxM", 1, 4, {-0.022, -0.086, -0.038, 0.057, 0.051, 0.002, 0.038, -0.017}, 20, false},
        {BARCODE_MICROPDF417, "vz60Qa5iQfotLKS", 3, -1, {-0.058, -0.054, -0.046, 0.064, 0.049, 0.056, -0.010, -0.077}, 21, false},
        // Other values: "KEFQhpshb", "SH A9+ $#==", "BZjqzpTw3JCCyu\caa", "RTVRRUPZBIKQ...".
        {BARCODE_MICROPDF417, "IHSKhffev", 3, -1, {-0.055, 0.009, 0.028, -0.016, 0.011, -0.010, 0.006, -0.029}, 20, false},
        {BARCODE_MICROPDF417, "BshR90NQ", 2, -1, {0.110, 0.038, 0.013, 0.003, 0.038, -0.057, -0.015, -0.006}, 20, false},
        {BARCODE_MICROPDF417, "9jYpFc36dPU", 2, -1, {-0.082, -0.087, 0.080, 0.006, -0.011, 0.008, -0.008, -0.070}, 20, false},
        {BARCODE_MICROPDF417, "RTxPZm2ROg66eBIqCj+MOh4lGrUTX-9", 4, -1, {-0.051, 0.028, -0.018, 0.043, -0.011, 0.007, 0.000, 0.003}, 20, false},
        // Milder views that read.
        {BARCODE_MICROPDF417, "LPt2hs2f-aro8cZ", 2, -1, {0.02, 0.01, -0.01, 0.02, 0.0, -0.01, 0.01, 0.0}, 25, true},
        {BARCODE_MICROPDF417, "LPt2hs2f-aro8cZ", 2, -1, {0.05, 0.03, -0.04, 0.05, 0.02, -0.04, 0.03, 0.02}, 25, true},
        {BARCODE_MICROPDF417, "IHSKhffev", 3, -1, {-0.02, 0.005, 0.01, -0.01, 0.005, -0.005, 0.003, -0.01}, 25, true},
        {BARCODE_PDF417, "0VCP-nN+4Oa", 1, -1, {-0.03, 0.04, -0.01, 0.0, -0.04, 0.01, -0.03, -0.02}, 25, true},
        {BARCODE_PDF417, "m5ljw.wUETyvj1KkGhIbU", 6, -1, {-0.04, -0.02, -0.01, 0.0, -0.02, 0.03, -0.01, 0.0}, 25, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        kbtest::SymbolOptions opt;
        opt.option1 = c.level;
        opt.option2 = c.columns;
        opt.quietModules = 4;
        const kbtest::Symbol sym = kbtest::RenderSymbol(c.symbology, c.data, 2, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        const std::vector<Found> found = ScanPage(Perspective(sym, c.moves, c.border), Pixels::Grey);
        // Every result must equal the encoded text, however many there are. An empty value fails
        // too, because no case encodes an empty text.
        for (const Found &f : found) EXPECT_EQ(Printable(f.value), Printable(c.data));
        if (c.read) {
            EXPECT_EQ(found.size(), 1u);
        }
    }
}

// A PDF417 symbol drawn from its codewords (reading order, the length
// descriptor first; the check codewords are added), 3 pixels a module, rows 3
// modules high, at error-correction level 2. The patterns are the reader's own
// table read backwards.
kbtest::Symbol SymbolFromCodewords(std::vector<int> data, int rows, int columns) {
    // The table is filled once by trying all ways to split 17 modules into eight widths and asking
    // the reader which codeword each one is. It holds 929 entries for each of the three clusters
    // 0, 3 and 6; cluster 6, value 5 is entry 2 * 929 + 5 = 1863.
    static const std::vector<std::vector<int>> patterns = [] {
        std::vector<std::vector<int>> out(3 * 929);
        std::vector<int> e(8);
        std::function<void(int, int)> walk = [&](int k, int left) {
            if (k == 8) {
                // Even positions are bars. For a full pattern the difference cannot go below 2 -
                // 11 = -9, so adding 9 keeps the remainder from being negative. Unfinished splits
                // are dropped on the next line by the test of left, before the reader's table is
                // asked.
                const int cluster = (e[0] - e[2] + e[4] - e[6] + 9) % 9;
                const int v = left == 0 && cluster % 3 == 0 ? _pdf417_codeword_value(cluster, e.data()) : -1;
                if (v >= 0) out[size_t(cluster / 3 * 929 + v)] = e;
                return;
            }
            for (int w = 1; w <= 6 && w <= left; ++w) {
                e[size_t(k)] = w;
                walk(k + 1, left - w);
            }
        };
        walk(0, 17);
        return out;
    }();
    const int level = 2, nEc = 8, total = rows * columns;
    // The length descriptor counts itself, the data and the padding but not the check codewords: 6
    // rows of 3 columns give 18 - 8 = 10.
    data.insert(data.begin(), total - nEc);
    // Codeword 900 fills the rest. Data plus descriptor must not exceed total - nEc, since resize
    // would then cut the end off without a sign.
    data.resize(size_t(total - nEc), 900);
    std::vector<int> rev(size_t(total), -1);
    // The corrector takes the codewords in reverse, the last one first. With 18 cells the
    // descriptor goes to index 17 and the last padding to index 8, so indexes 0 to 7, the check
    // codewords, stay -1 for unknown.
    for (int i = 0; i < total - nEc; ++i) rev[size_t(total - 1 - i)] = data[size_t(i)];
    // The reader's own corrector serves as the encoder: it fills in the eight unknown cells,
    // exactly as many as eight check codewords can restore. Any value still at -1 would index
    // outside the pattern table when the rows are drawn.
    EXPECT_EQ(_pdf417_gf929_correct(rev.data(), total, nEc), 0);
    const int px = 3, margin = 10 * px, wide = 17 * (columns + 4) + 1;
    kbtest::Symbol sym;
    sym.modulePx = px;
    sym.marginPx = margin;
    sym.modulesWide = wide;
    sym.modulesHigh = 3 * rows;
    sym.width = wide * px + 2 * margin;
    sym.height = 3 * rows * px + 2 * margin;
    sym.grey.assign(size_t(sym.width) * size_t(sym.height), 255);
    for (int r = 0; r < rows; ++r) {
        const int k = r % 3, base = 30 * (r / 3);
        // Row indicators spread the row count, level and column count over three successive rows,
        // and the right side holds them in a shifted order. For 6 rows, 3 columns and level 2, row
        // 4 has base 30, so its left indicator is 30 + 6 + 2 = 38 and its right one 30 + 1 = 31.
        const int left[3] = {base + (rows - 1) / 3, base + level * 3 + (rows - 1) % 3, base + columns - 1};
        const int right[3] = {base + columns - 1, base + (rows - 1) / 3, base + level * 3 + (rows - 1) % 3};
        std::vector<int> widths = {8, 1, 1, 1, 1, 1, 1, 3};
        auto add = [&](int value) {
            const std::vector<int> &p = patterns[size_t(k * 929 + value)];
            widths.insert(widths.end(), p.begin(), p.end());
        };
        add(left[k]);
        // This undoes the reversal. In an 18-cell symbol, row 3 column 1 is reading position 10
        // and comes from index 7, the first check codeword.
        for (int c = 0; c < columns; ++c) add(rev[size_t(total - 1 - (r * columns + c))]);
        add(right[k]);
        widths.insert(widths.end(), {7, 1, 1, 3, 1, 1, 1, 2, 1});
        int x = margin;
        for (size_t j = 0; j < widths.size(); ++j) {
            // Even positions are bars. The start pattern and every codeword have eight widths, so
            // each part begins with a bar, and the stop pattern's ninth width closes the row with
            // one.
            if (j % 2 == 0)
                for (int y = margin + 3 * r * px; y < margin + 3 * (r + 1) * px; ++y)
                    for (int dx = 0; dx < widths[j] * px; ++dx) sym.grey[size_t(y) * size_t(sym.width) + size_t(x + dx)] = 0;
            x += widths[j] * px;
        }
    }
    return sym;
}

TEST_F(Pdf417Pages, CodewordsThatHoldNoTextAreNoValue) {
    // A sound symbol whose only data is a Macro control block: without the
    // channel mode that writes the block out, nothing of it is text.
    const std::vector<int> macro = {928, 111, 100, 200, 922};
    const std::vector<int> text = {900, 1 * 30 + 2, 3 * 30 + 4};  // "BCDE"
    for (int unread : {0, 8}) {
        SCOPED_TRACE(unread);
        o->ReportUnreadBarcodes = u16(unread);
        // The text symbol is the control: it shows that a symbol drawn this way can be read, so
        // the empty result for the macro symbol below comes from its content and not from the
        // drawing.
        std::vector<Found> found = ScanPage(kbtest::PageWithSymbol(SymbolFromCodewords(text, 6, 3), 20));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "BCDE");
        found = ScanPage(kbtest::PageWithSymbol(SymbolFromCodewords(macro, 6, 3), 20));
        EXPECT_TRUE(found.empty());
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(_qv_finish_page(s, 0, &values, &types), 0);
        found = kbtest::FoundList(s);
        // The macro symbol gave no value, so for the page finish it counts as unread and is
        // reported under bit 8 like a damaged one.
        if (unread & 8) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].value, "UNREAD");
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST_F(Pdf417Pages, ClutterNoiseAndLinearSymbolsGiveNoRead) {
    // Text-like blocks, noise, stripes of random widths and linear symbols: lines the
    // reader sees on every page, none of them PDF417.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        kbtest::Page page = kbtest::MakePage(700, 500);
        // The generator's sequence is fixed by the C++ standard for a given seed, and plain
        // remainders are used in place of library distributions, so a failing seed draws the same
        // stripes on every platform.
        std::mt19937 gen(seed);
        for (int stripe = 0; stripe < 40; ++stripe) {
            const int x = int(gen() % 650), y = int(gen() % 450), w = 1 + int(gen() % 20), h = 20 + int(gen() % 60);
            kbtest::FillRect(page, x, y, x + w, y + h, 0);
        }
        kbtest::SymbolOptions opt;
        opt.heightModules = 30;
        kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE128, "NOT A PDF417", 2, opt), 40, 380);
        kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE93, "CODE93", 3, opt), 360, 380);
        kbtest::AddTextClutter(page, seed);
        kbtest::AddNoise(page, 40, seed);
        // Odd seeds are scanned in grey and even ones in 1-bit. The fixture's table holds only the
        // PDF417 readers, so the valid Code 128 and Code 93 symbols must not add results either.
        EXPECT_TRUE(ScanPage(page, seed % 2 ? Pixels::Grey : Pixels::Mono).empty());
    }
}

}  // namespace
