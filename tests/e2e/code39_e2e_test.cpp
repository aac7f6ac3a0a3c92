// Code 39 end to end: zint symbols on pages, prepared as the page driver
// prepares them, scanned by the line driver with the Code 39 reader in its
// dispatch table; what the result store holds afterwards is what a user gets.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/prepare.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/code39.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Page;
using kbtest::PixelBuffer;
using kbtest::Symbol;
using kbtest::SymbolOptions;

using kbtest::Found;

char ModCheckChar(const std::string &data) { return kbtest::Code39CheckChar(data); }

enum class Depth { Mono, Grey, Colour };

// A test calls Fresh(), sets its options, scans, and then looks at the result store through
// FoundList, CandidateTypes or s itself. ScanPage returns nothing because the ASSERT macros need a
// void function.
class Code39Pages : public kbtest::SessionTest {
protected:
    Code39Pages() : SessionTest(kbtest::kCode39Names) {}
    void Configure() override { o->TimeOut = 0; }
    // Prepares the page as the page driver does (polarity named by inverted) and
    // runs the passes of one orientation (5 rows, 10 columns) in both directions,
    // at the library's default bitmap resolution.
    void ScanPage(const Page &page, Depth depth, bool inverted, int orientation = 5) {
        s->resolution = 200.0f;
        // The orientation is the sum of the two directions it covers, with the numbers
        // DirectionOfTheRead expects: rows 5 = 1 + 4, columns 10 = 2 + 8.
        s->passOrientation = u16(orientation);
        s->bForwardPass = 1;
        s->bBackwardPass = 1;
        if (depth == Depth::Mono) {
            PixelBuffer buffer = kbtest::To1Bit(page);
            QVBitmap bm = buffer.bitmap();
            // For 1-bit pages the polarity is undone on the bits themselves, and _qv_binarise gets
            // 0; the grey and colour path passes the polarity to _qv_binarise instead.
            if (inverted) _qv_invert_mono(s, &bm);
            QVBitmap *prepared = _qv_binarise(s, &bm, 0);
            // A 1-bit bitmap must come back as the same object, so there is nothing to free on
            // this path.
            ASSERT_EQ(prepared, &bm);
            WholePage(prepared);
            QVScanBarCodeFromBitmap(s, prepared, s->resolution);
            return;
        }
        PixelBuffer buffer = depth == Depth::Grey ? kbtest::ToGrey8(page) : kbtest::ToBgr24(page);
        QVBitmap bm = buffer.bitmap();
        if (inverted) o->ColorProcessingLevel = 0;  // binarised with the polarity named
        QVBitmap *prepared = _qv_binarise(s, &bm, inverted ? 1 : 0);
        ASSERT_NE(prepared, nullptr);
        // The rectangle is set from the prepared bitmap and not from bm, as binarising can change
        // the row width and the bits per pixel. It has to be in place before the scan starts.
        WholePage(prepared);
        QVScanBarCodeFromBitmap(s, prepared, s->resolution);
        // _qv_binarise may hand back a bitmap of its own, which this function then has to free.
        // The pixels go first, since their pointer lies in the struct; bm is a local and must not
        // be freed.
        if (prepared != &bm) {
            std::free(prepared->bmBits);
            std::free(prepared);
        }
    }
    // No scan rectangle: the whole page is scanned.
    void WholePage(QVBitmap *b) {
        _qv_apply_scan_rect(s, static_cast<uint8_t *>(b->bmBits), b->bmWidth, b->bmWidthBytes, b->bmBitsPixel,
                            b->bmHeight, -1, 0, 0, 0, 0);
    }
    std::vector<Found> FoundList() const { return kbtest::FoundList(s); }
    std::vector<std::string> CandidateTypes() const {
        std::vector<std::string> out;
        // Candidates without a type are skipped, so the list can be shorter than nCandidates.
        for (int k = 0; k < s->nCandidates; ++k)
            if (s->pCandidates[k].pszType) out.push_back(s->pCandidates[k].pszType);
        return out;
    }
};

TEST_F(Code39Pages, ZintSymbolsAreFoundWithTheirValues) {
    struct Case {
        const char *name;
        int symbology;
        std::string data;
        int module;
        Depth depth;
        bool inverted;
        int zintCheck;  // zint appends the modulo-43 check character
        // These four become reader options, while zintCheck changes the symbol. Keeping them apart
        // allows a check character that is printed but not tested, or one that is asked for but
        // absent.
        int checksum, showCheck, needStartStop, extended;
        int blur, noise;
        std::string value;
        // Null means that nothing may be found; value is then not looked at.
        const char *type;
    };
    const std::string kLong = "0123456789ABCDEFGHIJKLMNOPQRST";
    // A, B and C count 10, 11 and 12, so the sum is 33 + 6 = 39, which is '$' in the Code 39
    // table: withCheck is ABC123$.
    const std::string withCheck = "ABC123" + std::string(1, ModCheckChar("ABC123"));
    // In "check required, none there" the 3 of ABC123 is taken for the check character, but ABC12
    // sums to 36, which is '-', so the read is refused. "full ascii" expects the raw pairs: i is
    // encoded as +I, the comma as /L and the exclamation mark as /A, and the value is left
    // unconverted. When start and stop are not needed, their asterisks stay in the value.
    const Case cases[] = {
        {"1 px", BARCODE_CODE39, "CODE39", 1, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "CODE39", "CODE39"},
        {"2 px", BARCODE_CODE39, "CODE39", 2, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "CODE39", "CODE39"},
        {"3 px", BARCODE_CODE39, "CODE39", 3, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "CODE39", "CODE39"},
        {"4 px", BARCODE_CODE39, "CODE39", 4, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "CODE39", "CODE39"},
        {"5 px", BARCODE_CODE39, "CODE39", 5, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "CODE39", "CODE39"},
        {"grey 1 px", BARCODE_CODE39, "ABCD", 1, Depth::Grey, false, 0, 0, 0, 1, 0, 0, 0, "ABCD", "CODE39"},
        {"grey 3 px", BARCODE_CODE39, "HELLO WORLD-42", 3, Depth::Grey, false, 0, 0, 0, 1, 0, 0, 0,
         "HELLO WORLD-42", "CODE39"},
        {"colour", BARCODE_CODE39, "RGB-24", 2, Depth::Colour, false, 0, 0, 0, 1, 0, 0, 0, "RGB-24", "CODE39"},
        {"colour noise", BARCODE_CODE39, "RGB-24", 3, Depth::Colour, false, 0, 0, 0, 1, 0, 0, 40, "RGB-24", "CODE39"},
        {"long", BARCODE_CODE39, kLong, 2, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, kLong, "CODE39"},
        {"symbols", BARCODE_CODE39, "$/+% .-", 2, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 0, "$/+% .-", "CODE39"},
        {"inverted mono", BARCODE_CODE39, "INV3RT", 2, Depth::Mono, true, 0, 0, 0, 1, 0, 0, 0, "INV3RT", "CODE39"},
        {"inverted grey", BARCODE_CODE39, "INV3RT", 3, Depth::Grey, true, 0, 0, 0, 1, 0, 0, 0, "INV3RT", "CODE39"},
        {"check removed", BARCODE_CODE39, "ABC123", 2, Depth::Mono, false, 1, 1, 0, 1, 0, 0, 0, "ABC123", "CODE39"},
        {"check shown", BARCODE_CODE39, "ABC123", 2, Depth::Mono, false, 1, 1, 1, 1, 0, 0, 0, withCheck, "CODE39"},
        {"check kept as data", BARCODE_CODE39, "ABC123", 2, Depth::Mono, false, 1, 0, 0, 1, 0, 0, 0, withCheck,
         "CODE39"},
        {"check required, none there", BARCODE_CODE39, "ABC123", 2, Depth::Mono, false, 0, 1, 0, 1, 0, 0, 0, "",
         nullptr},
        {"no start/stop needed", BARCODE_CODE39, "CODE39", 2, Depth::Mono, false, 0, 0, 0, 0, 0, 0, 0, "*CODE39*",
         "CODE39"},
        {"full ascii", BARCODE_EXCODE39, "Hi, you!", 2, Depth::Mono, false, 0, 0, 0, 1, 1, 0, 0, "H+I/L +Y+O+U/A",
         "CODE39 EXTENDED"},
        {"blur", BARCODE_CODE39, "BLUR39", 3, Depth::Grey, false, 0, 0, 0, 1, 0, 1, 0, "BLUR39", "CODE39"},
        {"noise", BARCODE_CODE39, "NOISE39", 3, Depth::Grey, false, 0, 0, 0, 1, 0, 0, 50, "NOISE39", "CODE39"},
        {"blur and noise", BARCODE_CODE39, "BOTH39", 4, Depth::Grey, false, 0, 0, 0, 1, 0, 1, 40, "BOTH39", "CODE39"},
        {"noise on mono", BARCODE_CODE39, "MONO39", 2, Depth::Mono, false, 0, 0, 0, 1, 0, 0, 90, "MONO39", "CODE39"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        o->Code39Checksum = u16(c.checksum);
        o->ShowCheckDigit = u16(c.showCheck);
        o->Code39NeedStartStop = u16(c.needStartStop);
        o->ExtendedCode39 = u16(c.extended);
        SymbolOptions so;
        so.option2 = c.zintCheck;
        Symbol sym = kbtest::RenderSymbol(c.symbology, c.data, c.module, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        Page page = kbtest::PageWithSymbol(sym, 12);
        // Blur comes before noise, so that it does not smooth the noise away. Both work on the
        // page itself; ScanPage makes the 1-bit, grey or colour buffer from it afterwards.
        if (c.blur) kbtest::BoxBlur(page, c.blur);
        if (c.noise) kbtest::AddNoise(page, c.noise, 7);
        if (c.inverted) kbtest::Invert(page);
        ScanPage(page, c.depth, c.inverted);
        const std::vector<Found> found = FoundList();
        // This case ends before the type is compared, as a std::string must not be compared with a
        // null pointer.
        if (!c.type) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, c.value);
        EXPECT_EQ(found[0].type, c.type);
    }
}

TEST_F(Code39Pages, FullAsciiValueConvertsBackToTheData) {
    Fresh();
    o->ExtendedCode39 = 1;
    const std::string data = "Mixed case: a+b=c; 100%!";
    Symbol sym = kbtest::RenderSymbol(BARCODE_EXCODE39, data, 2);
    ASSERT_TRUE(sym.ok()) << sym.error;
    ScanPage(kbtest::PageWithSymbol(sym, 12), Depth::Mono, false);
    const std::vector<Found> found = FoundList();
    ASSERT_EQ(found.size(), 1u);
    std::vector<char> text(found[0].value.begin(), found[0].value.end());
    text.push_back(0);
    ASSERT_EQ(_code39_convert_extended_in_place(text.data()), 1);
    EXPECT_EQ(std::string(text.data()), data);
}

TEST_F(Code39Pages, DirectionOfTheRead) {
    struct Case {
        double angle;
        int orientation;
        int direction;
    };
    // The symbol turned by 180 degrees is found in the same row orientation as the upright one,
    // but read the other way; 90 and 270 degrees need the columns.
    const Case cases[] = {{0, 5, 1}, {180, 5, 4}, {90, 10, 2}, {270, 10, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        Fresh();
        Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, "TURN39", 2);
        ASSERT_TRUE(sym.ok()) << sym.error;
        ScanPage(kbtest::PageWithSymbol(sym, 12, c.angle), Depth::Mono, false, c.orientation);
        const std::vector<Found> found = FoundList();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "TURN39");
        EXPECT_EQ(found[0].direction, c.direction);
    }
}

TEST_F(Code39Pages, SeveralSymbolsOnOnePage) {
    Fresh();
    const char *values[] = {"LEFT39", "RIGHT39", "BELOW39"};
    Symbol left = kbtest::RenderSymbol(BARCODE_CODE39, values[0], 2);
    Symbol right = kbtest::RenderSymbol(BARCODE_CODE39, values[1], 2);
    Symbol below = kbtest::RenderSymbol(BARCODE_CODE39, values[2], 3);
    ASSERT_TRUE(left.ok() && right.ok() && below.ok());
    // The left symbol starts at 10 and the right one at left.width + 40, which leaves 30 pixels
    // between them and 20 at the right edge. The same numbers hold downwards.
    Page page = kbtest::MakePage(left.width + right.width + 60, left.height + below.height + 60);
    // Side by side: one scan line crosses both.
    kbtest::Paste(page, left, 10, 10);
    kbtest::Paste(page, right, left.width + 40, 10);
    kbtest::Paste(page, below, 10, left.height + 40);
    ScanPage(page, Depth::Grey, false);
    std::vector<std::string> got;
    for (const Found &f : FoundList()) got.push_back(f.value);
    // Sorting keeps the test independent of the order in which the store holds the finds.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"BELOW39", "LEFT39", "RIGHT39"}));
}

TEST_F(Code39Pages, TiltedLowSymbolIsFollowedAcrossRows) {
    // Too low for any one row to cross it whole at this angle: the reading
    // moves to neighbouring rows as the bars leave the line.
    struct Case {
        double angle;
        int module;
        int skewedLinear;
        bool found;
    };
    // At 10 degrees a straight row stays within a height of 15 modules for about 15 / sin(10) = 86
    // modules. The text has 16 characters with start and stop, each at least 12 modules wide, so
    // at least 192 in all, and no row can cross it. The first and third case differ only in
    // SkewedLinear, so the option alone decides the outcome.
    const Case cases[] = {{10, 2, 1, true}, {15, 3, 1, true}, {10, 2, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " skewed " + std::to_string(c.skewedLinear));
        Fresh();
        o->SkewedLinear = u16(c.skewedLinear);
        SymbolOptions so;
        so.heightModules = 15;
        Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, "SKEWED39LONGER", c.module, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        ScanPage(kbtest::PageWithSymbol(sym, 12, c.angle), Depth::Mono, false);
        if (!c.found) {
            EXPECT_EQ(s->nFound, 0);
            continue;
        }
        ASSERT_EQ(s->nFound, 1);
        EXPECT_STREQ(s->ppFound[0]->pszValue, "SKEWED39LONGER");
        // The mask leaves other result flags free to be set; only the mark of a reading continued
        // on another row is required.
        EXPECT_EQ(s->ppFound[0]->resultFlags & QV_FLAG_RESYNC, QV_FLAG_RESYNC);
    }
}

TEST_F(Code39Pages, SymbolCutInHalfGivesNoValue) {
    // The cut symbol must not become a find with either setting; ReportUnreadBarcodes only decides
    // whether a candidate of type UNREAD is left behind. The candidates are checked as well, since
    // nFound is 0 both times and could not show the difference.
    for (int unread = 0; unread <= 1; ++unread) {
        for (Depth depth : {Depth::Mono, Depth::Grey}) {
            SCOPED_TRACE("unread " + std::to_string(unread) + (depth == Depth::Mono ? " mono" : " grey"));
            Fresh();
            o->ReportUnreadBarcodes = u16(unread);
            Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, "HALFCUT39", 2);
            ASSERT_TRUE(sym.ok()) << sym.error;
            Page whole = kbtest::PageWithSymbol(sym, 12);
            // Keep the left half: the start character and a few data characters.
            Page half = kbtest::MakePage(whole.width / 2, whole.height);
            for (int y = 0; y < half.height; ++y)
                for (int x = 0; x < half.width; ++x) half.at(x, y) = whole.at(x, y);
            ScanPage(half, depth, false);
            EXPECT_EQ(s->nFound, 0);
            const std::vector<std::string> types = CandidateTypes();
            bool sawUnread = false;
            for (const std::string &t : types) {
                EXPECT_EQ(t, "UNREAD");
                sawUnread = sawUnread || t == "UNREAD";
            }
            EXPECT_EQ(sawUnread, unread == 1);
        }
    }
}

TEST_F(Code39Pages, BlankAndTextPagesGiveNothing) {
    Fresh();
    Page blank = kbtest::MakePage(400, 200);
    ScanPage(blank, Depth::Grey, false);
    // The blank page must not even leave a candidate. On the text page below only finds are ruled
    // out, since ReportUnreadBarcodes is on and unread candidates are allowed there.
    EXPECT_EQ(s->nCandidates, 0);

    Fresh();
    o->ReportUnreadBarcodes = 1;
    Page text = kbtest::MakePage(600, 300);
    kbtest::AddTextClutter(text, 11);
    ScanPage(text, Depth::Mono, false);
    EXPECT_EQ(s->nFound, 0);
}

}  // namespace
