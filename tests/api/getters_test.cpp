// The result getters over a result store filled through its own add operation and
// hand-out, as a scan fills it: indexes inside and outside both ranges, caller
// buffers of every size, PageNo, and the widths of the qv* and mt* forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <zint.h>

#include "core/instance.h"
#include "core/linedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_bitmap.h"
#include "kavrelbarcode_scan.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

struct Stored {
    const char *value;
    const char *type;
    int left, top, right, bottom;
    // The getters report pages from 1, so page 2 here is expected back as 3.
    int page;       // 0-based
    int direction;  // pass direction at the add
    int quality;    // percent
};

// Two results as a finished scan leaves them: found list, hand-out arrays, count.
const Stored kStored[] = {
    {"HELLO-1", "QRCODE", 10, 20, 110, 120, 0, 1, 100},
    {"a\xC3\xA9\xE2\x82\xAC", "DATAMATRIX", 300, 40, 380, 90, 2, 8, 10},  // "aé€"
};

// Gives each test its own instance with the two results of kStored already added and handed out.
// No image is scanned, so the expected values are exactly the stored ones.
class GettersTest : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = mtCreateBarcodeInstance();
        ASSERT_NE(inst_, nullptr);
        BarcodeState *s = inst_->pSession;
        s->resolution = 300;
        for (const Stored &r : kStored) {
            BarcodeGeometry g{};
            GEOM_LEFT(g) = r.left;
            GEOM_TOP(g) = r.top;
            GEOM_RIGHT(g) = r.right;
            GEOM_BOTTOM(g) = r.bottom;
            // The add call takes no page or direction; it picks them up from the session, so they
            // have to be set before each add.
            s->iPage = r.page;
            s->passDirection = static_cast<u16>(r.direction);
            // The orientation is the mask of the two directions along one axis: 1 and 4 give 5, 2
            // and 8 give 10. The second stored result, with direction 8, therefore gets 10.
            s->passOrientation = (r.direction == 1 || r.direction == 4) ? 5 : 10;
            ASSERT_GE(_qv_add_2d_bar_code(s, r.value, r.type, g, r.top, 0, r.quality), 0);
        }
        // The hand-out fills the instance's value and type arrays from the found list as it stands
        // now, so it comes after the last add. The count is then set by hand, as no scan has run
        // to do it.
        ASSERT_EQ(_qv_hand_out_results(s, &inst_->ppValues, &inst_->ppTypes), 0);
        inst_->nResults = 2;
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst_); }
    BarcodeInstance *inst_ = nullptr;
};

TEST_F(GettersTest, EachResultByItsIndex) {
    // Result indexes start at 1, hence index - 1 into kStored.
    for (int16_t index = 1; index <= 2; ++index) {
        const Stored &r = kStored[index - 1];
        SCOPED_TRACE(index);
        EXPECT_STREQ(mtGetBarString(inst_, index), r.value);
        EXPECT_STREQ(mtGetBarStringType(inst_, index), r.type);
        // No stored coordinate is -9, so an output the getter failed to write shows up in the
        // comparisons below.
        int32_t l = -9, t = -9, rr = -9, b = -9;
        EXPECT_EQ(mtGetBarStringPos(inst_, index, &l, &t, &rr, &b), r.page + 1);
        EXPECT_EQ(l, r.left);
        EXPECT_EQ(t, r.top);
        EXPECT_EQ(rr, r.right);
        EXPECT_EQ(b, r.bottom);
        EXPECT_EQ(mtGetBarStringPage(inst_, index), r.page + 1);
        EXPECT_EQ(mtGetBarStringTlx(inst_, index), r.left);
        EXPECT_EQ(mtGetBarStringTly(inst_, index), r.top);
        EXPECT_EQ(mtGetBarStringBrx(inst_, index), r.right);
        EXPECT_EQ(mtGetBarStringBry(inst_, index), r.bottom);
        EXPECT_EQ(mtGetBarStringDirection(inst_, index), r.direction);
        // Only the lower bound is checked, since the add call was given a quality but no
        // confidence of its own.
        EXPECT_GE(mtGetBarCodeConfidence(inst_, index), 1);
        const int score = mtGetBarStringQualityScore(inst_, index);
        EXPECT_GE(score, 1);
        EXPECT_LE(score, 5);
    }
    // Quality 100 and 10 percent lie at the two ends of the score.
    EXPECT_EQ(mtGetBarStringQualityScore(inst_, 1), 5);
    EXPECT_EQ(mtGetBarStringQualityScore(inst_, 2), 1);
}

TEST_F(GettersTest, IndexesOutsideTheRangeGiveEmptyResultsAndTouchNothing) {
    // The values just outside both ends of 1..2 come first, then the extremes of int16_t, where
    // index arithmetic such as index - 1 could wrap if it were done in 16 bits.
    const int16_t indexes[] = {0, -1, 3, 4, 100, 32767, -32768};
    for (int16_t index : indexes) {
        SCOPED_TRACE(index);
        // Compares addresses, not texts: the result is the shared empty string itself and not
        // null, so a caller can print it without a check.
        EXPECT_EQ(mtGetBarString(inst_, index), g_barcodeGlobals->szEmptyResult);
        EXPECT_EQ(mtGetBarStringType(inst_, index), g_barcodeGlobals->szEmptyResult);
        char buffer[16];
        // Fills the buffer with a known byte, so that the comparison of all 16 bytes below catches
        // even a lone terminator written on failure.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(mtGetBarStringA(inst_, index, buffer, sizeof buffer), -1);
        EXPECT_EQ(mtGetRawBarString(inst_, index, buffer, sizeof buffer), -1);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'Z'));
        int32_t v[4] = {7, 7, 7, 7};
        EXPECT_EQ(mtGetBarStringPos(inst_, index, &v[0], &v[1], &v[2], &v[3]), -1);
        for (int32_t x : v) EXPECT_EQ(x, 7);
        EXPECT_EQ(mtGetBarStringPage(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringTlx(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringTly(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringBrx(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringBry(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringDirection(inst_, index), -1);
        EXPECT_EQ(mtGetBarCodeConfidence(inst_, index), -1);
        EXPECT_EQ(mtGetBarStringQualityScore(inst_, index), -1);
    }
}

TEST_F(GettersTest, ValueIndexesFollowTheStoredCountAndTheFoundList) {
    // The getters follow two different limits. Values and types need an index within nResults and
    // within the handed-out arrays, while the rectangle, direction and score getters go by the
    // found list. A negative nResults shuts off both groups, so each case carries a separate
    // answer for each.
    struct Case {
        const char *what;
        int16_t nResults;
        int16_t index;
        bool value;  // the value getters answer
        bool found;  // the found-list getters answer
    };
    // With nResults 5 and index 3, the index passes the count but the arrays hold two entries, so
    // the value is empty. With nResults 1 and index 2 the count refuses the value, yet the
    // direction of entry 2 is still delivered.
    const Case cases[] = {
        // A failed scan leaves nothing to read, in any getter.
        {"failed scan", -1, 1, false, false},
        {"scan that found nothing", 0, 1, false, true},
        {"count below the found list", 1, 2, false, true},
        // A count above what the hand-out arrays were built with never reads past them.
        {"count above the found list", 5, 3, false, true},
        {"count above the found list, index inside", 5, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the count changes from case to case; the found list and the arrays keep their two
        // entries throughout.
        inst_->nResults = c.nResults;
        char buffer[32];
        if (c.value) {
            EXPECT_STREQ(mtGetBarString(inst_, c.index), kStored[c.index - 1].value);
            EXPECT_GT(mtGetBarStringA(inst_, c.index, buffer, sizeof buffer), 0);
        } else {
            EXPECT_STREQ(mtGetBarString(inst_, c.index), "");
            EXPECT_STREQ(mtGetBarStringType(inst_, c.index), "");
            EXPECT_EQ(mtGetBarStringA(inst_, c.index, buffer, sizeof buffer), -1);
        }
        // Otherwise the rectangle getters go by the found list alone.
        if (c.found) {
            // Asks for entry 2 whatever the case's own index is. That entry is in the found list
            // in every case, so the answer depends on nResults alone.
            EXPECT_EQ(mtGetBarStringDirection(inst_, 2), kStored[1].direction);
        } else {
            int32_t v[4] = {7, 7, 7, 7};
            EXPECT_EQ(mtGetBarStringPos(inst_, 2, &v[0], &v[1], &v[2], &v[3]), -1);
            EXPECT_EQ(v[0], 7);
            EXPECT_EQ(mtGetBarStringDirection(inst_, 2), -1);
            EXPECT_EQ(mtGetBarCodeConfidence(inst_, 2), -1);
            EXPECT_EQ(mtGetBarStringQualityScore(inst_, 2), -1);
        }
    }
}

// A hand-out that could not be made (out of memory) leaves the arrays of the page
// before while the found list goes on: the getters and the Full ASCII post-pass read
// only the entries the arrays were filled with, and none of them once a new scan has
// freed their texts.
TEST_F(GettersTest, ValuesComeOnlyFromEntriesTheLastHandOutFilled) {
    BarcodeState *s = inst_->pSession;
    // ASSERT_GE returns only from the lambda, so a failed add does not end the test by itself; the
    // checks after the calls would fail in turn. The rectangle lies clear of both stored ones.
    auto addFound = [&](const char *value, const char *type) {
        BarcodeGeometry g{};
        GEOM_LEFT(g) = 600, GEOM_TOP(g) = 600, GEOM_RIGHT(g) = 700, GEOM_BOTTOM(g) = 700;
        ASSERT_GE(_qv_add_2d_bar_code(s, value, type, g, 600, 0, 50), 0);
    };
    // A third result after the hand-out of two: the arrays still hold two entries.
    addFound("THIRD", "CODE39 EXTENDED");
    ASSERT_EQ(s->nFound.load(), 3);
    // Puts index 3 within the count, so that the number of entries in the arrays is the only thing
    // left to stop the getter.
    inst_->nResults = 3;
    EXPECT_STREQ(mtGetBarString(inst_, 2), kStored[1].value);
    EXPECT_STREQ(mtGetBarString(inst_, 3), "");
    EXPECT_STREQ(mtGetBarStringType(inst_, 3), "");
    char buffer[16];
    EXPECT_EQ(mtGetBarStringA(inst_, 3, buffer, sizeof buffer), -1);
    // The count passed is 3 while the arrays hold two entries, so the routine has to limit itself.
    // Nothing is compared afterwards: a read past the end would show as a crash or in a memory
    // checker.
    _qv_fix_code39_extended_types(s, s->ppValues, s->ppTypes, 3);  // reads two entries only
    // The third entry was added with the direction SetUp left in the session, that of the last
    // stored result, 8.
    EXPECT_EQ(mtGetBarStringDirection(inst_, 3), int(s->passDirection));  // the found list is whole

    // A new scan frees the texts; its hand-out fails again.
    _qv_init_results(s);
    addFound("FOURTH", "QRCODE");
    inst_->nResults = 1;
    EXPECT_STREQ(mtGetBarString(inst_, 1), "");
    EXPECT_STREQ(mtGetBarStringType(inst_, 1), "");
    _qv_fix_code39_extended_types(s, s->ppValues, s->ppTypes, 1);
    // A hand-out that succeeds makes the same index readable again, with the new text.
    ASSERT_EQ(_qv_hand_out_results(s, &inst_->ppValues, &inst_->ppTypes), 0);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "FOURTH");
}

TEST_F(GettersTest, CallerBuffersAreNeverOverrun) {
    // Index 2 is "aé€": 1 + 2 + 3 bytes of UTF-8, "a" and 0xE9 as single bytes.
    struct Case {
        int16_t index;
        bool raw;
        int32_t size;
        // Bytes written without the terminator, which is also the length of text.
        int32_t result;
        const char *text;
    };
    // The size includes the terminator. For index 2 and size 6 there is room for 5 bytes of text:
    // "a" and "é" take 3, the euro sign needs 3 more and would make 6, so the copy ends at 3. Size
    // 7 is the first that holds all 6. The raw form has no byte for the euro sign and leaves it
    // out, so it gives 2 bytes at any larger size.
    const Case cases[] = {
        {1, false, 1, 0, ""},
        {1, false, 2, 1, "H"},
        {1, false, 7, 6, "HELLO-"},
        {1, false, 8, 7, "HELLO-1"},
        {1, false, 100, 7, "HELLO-1"},
        // Cut only between characters.
        {2, false, 2, 1, "a"},
        {2, false, 3, 1, "a"},
        {2, false, 4, 3, "a\xC3\xA9"},
        {2, false, 6, 3, "a\xC3\xA9"},
        {2, false, 7, 6, "a\xC3\xA9\xE2\x82\xAC"},
        {2, true, 2, 1, "a"},
        {2, true, 3, 2, "a\xE9"},
        {2, true, 100, 2, "a\xE9"},
        {1, true, 4, 3, "HEL"},
        {1, true, 8, 7, "HELLO-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << (c.raw ? " raw" : "") << " size " << c.size);
        // Eight guard bytes follow the size the getter is told about; the loop below checks that
        // they are still 'Z'.
        std::vector<char> buffer(c.size + 8, 'Z');
        const int32_t n = c.raw ? mtGetRawBarString(inst_, c.index, buffer.data(), c.size)
                                : mtGetBarStringA(inst_, c.index, buffer.data(), c.size);
        EXPECT_EQ(n, c.result);
        // Reads up to the first zero byte, so it also shows that a shortened text was terminated.
        EXPECT_STREQ(buffer.data(), c.text);
        for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 'Z') << "byte " << i;
    }
    // No buffer, or no room even for the terminator.
    char one = 'Z';
    EXPECT_EQ(mtGetBarStringA(inst_, 1, nullptr, 10), -1);
    EXPECT_EQ(mtGetBarStringA(inst_, 1, &one, 0), -1);
    EXPECT_EQ(mtGetBarStringA(inst_, 1, &one, -5), -1);
    EXPECT_EQ(mtGetRawBarString(inst_, 1, nullptr, 10), -1);
    EXPECT_EQ(mtGetRawBarString(inst_, 1, &one, 0), -1);
    EXPECT_EQ(one, 'Z');
    // A character above U+00FF makes the single-byte form the shorter one.
    char a[32], raw[32];
    // For index 2 the raw form gives 2 bytes and the UTF-8 form 6.
    EXPECT_LT(mtGetRawBarString(inst_, 2, raw, sizeof raw), mtGetBarStringA(inst_, 2, a, sizeof a));
}

TEST_F(GettersTest, PageNoIsThePageOfEveryResult) {
    ASSERT_EQ(mtSetPageNo(inst_, 3), 3);
    // The stored pages would be reported as 1 and 3, so it is index 1 that shows PageNo taking the
    // place of the stored page.
    for (int16_t index : {int16_t(1), int16_t(2)}) {
        SCOPED_TRACE(index);
        int32_t l = -9, t = -9, r = -9, b = -9;
        EXPECT_EQ(mtGetBarStringPos(inst_, index, &l, &t, &r, &b), 3);
        EXPECT_EQ(l, kStored[index - 1].left);  // the rectangle is still filled
        EXPECT_EQ(b, kStored[index - 1].bottom);
        EXPECT_EQ(mtGetBarStringPage(inst_, index), 3);
    }
    int32_t v[4] = {7, 7, 7, 7};
    // With PageNo set, even an index without a result returns 3 and not -1. The return value then
    // says nothing about whether the rectangle was filled; here the outputs keep their 7.
    EXPECT_EQ(mtGetBarStringPos(inst_, 9, &v[0], &v[1], &v[2], &v[3]), 3);
    EXPECT_EQ(v[0], 7);
}

TEST_F(GettersTest, WidthsOfTheQvAndMtForms) {
    // decltype does not evaluate its operand, so none of these calls runs. A changed return type
    // stops the build instead of failing a test.
    static_assert(std::is_same<decltype(qvScanBarCode(nullptr)), int16_t>::value, "16-bit count");
    static_assert(std::is_same<decltype(mtScanBarCode(nullptr, nullptr)), int32_t>::value, "sign-extended count");
    static_assert(std::is_same<decltype(qvScanBarCodeFromBitmap(nullptr)), int16_t>::value, "16-bit count");
    static_assert(std::is_same<decltype(mtScanBarCodeFromBitmap(nullptr, nullptr)), int32_t>::value, "32-bit");
    // Unlike the two mt* scans above, this one returns 16 bits.
    static_assert(std::is_same<decltype(mtScanBarCodeFromDIB(nullptr, nullptr)), int16_t>::value, "16-bit count");
    static_assert(std::is_same<decltype(qvGetBarStringPos(0, nullptr, nullptr, nullptr, nullptr)), int16_t>::value,
                  "16-bit page");
    static_assert(std::is_same<decltype(mtGetBarStringPage(nullptr, 0)), int32_t>::value, "32-bit page");

    // A page number above 32767 comes back as the same 16 bits, and widened with
    // its sign by the 32-bit page getter.
    ASSERT_EQ(mtSetPageNo(inst_, 40000), 40000);
    int32_t l, t, r, b;
    EXPECT_EQ(mtGetBarStringPos(inst_, 1, &l, &t, &r, &b), int16_t(-25536));
    EXPECT_EQ(mtGetBarStringPage(inst_, 1), -25536);
    // 16-bit failures of the mt* scans widen to -1, not 65535.
    EXPECT_EQ(mtScanBarCode(inst_, nullptr), -1);
    EXPECT_EQ(mtScanBarCodeFromBitmap(inst_, nullptr), -1);
    // The exit code is that of the failed scan just before, so this line has to follow it.
    EXPECT_EQ(mtGetScanExitCode(inst_), -1);
}

TEST_F(GettersTest, TextsStayPutUntilTheNextScan) {
    const char *first = mtGetBarString(inst_, 1);
    const char *type = mtGetBarStringType(inst_, 1);
    char buffer[32];
    // These calls write only to the caller's own storage. If a getter built its text in a buffer
    // shared with the others, the pointers taken above would change or show another text.
    mtGetBarStringA(inst_, 1, buffer, sizeof buffer);
    mtGetRawBarString(inst_, 2, buffer, sizeof buffer);
    int32_t l, t, r, b;
    mtGetBarStringPos(inst_, 2, &l, &t, &r, &b);
    EXPECT_EQ(mtGetBarString(inst_, 1), first);
    EXPECT_EQ(mtGetBarStringType(inst_, 1), type);
    EXPECT_STREQ(first, kStored[0].value);
}

TEST(GettersGlobal, QvFormsReadTheProcessWideInstance) {
    BarcodeInstance *g = _qv_global_instance();
    ASSERT_NE(g, nullptr);
    BarcodeState *s = g->pSession;
    // The process-wide instance is shared by all tests of this program, so it is emptied first,
    // and again at the end, to keep results from passing between tests.
    _qv_init_results(s);
    BarcodeGeometry geometry{};
    GEOM_LEFT(geometry) = 5;
    GEOM_TOP(geometry) = 6;
    GEOM_RIGHT(geometry) = 50;
    GEOM_BOTTOM(geometry) = 60;
    s->iPage = 0;
    s->passDirection = 4;
    s->passOrientation = 5;
    ASSERT_GE(_qv_add_2d_bar_code(s, "GLOBAL", "PDF417", geometry, 6, 0, 60), 0);
    ASSERT_EQ(_qv_hand_out_results(s, &g->ppValues, &g->ppTypes), 0);
    g->nResults = 1;

    EXPECT_STREQ(qvGetBarString(1), "GLOBAL");
    EXPECT_STREQ(qvGetBarStringType(1), "PDF417");
    char buffer[4];
    // Four bytes hold three characters and the terminator, so "GLOBAL" is cut to "GLO".
    EXPECT_EQ(qvGetBarStringA(1, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "GLO");
    int32_t l, t, r, b;
    EXPECT_EQ(qvGetBarStringPos(1, &l, &t, &r, &b), 1);
    EXPECT_EQ(r, 50);
    EXPECT_EQ(qvGetBarStringDirection(1), 4);
    EXPECT_GE(qvGetBarCodeConfidence(1), 1);
    // Quality 60 percent gives score 4, a point between the two ends tested above.
    EXPECT_EQ(qvGetBarStringQualityScore(1), 4);
    EXPECT_STREQ(qvGetBarString(2), "");
    EXPECT_EQ(qvGetBarStringDirection(2), -1);

    _qv_init_results(s);
    // Emptying the store does not go through the instance, so its count is set back by hand along
    // with it.
    g->nResults = 0;
    EXPECT_STREQ(qvGetBarString(1), "");
    EXPECT_EQ(qvGetBarStringDirection(1), -1);
}

// ---------------------------------------------------------------- real symbols

// The Code 39 reader alone in the line driver's table.
class GettersScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader table is replaced before the instance exists and put back after it is
        // destroyed. Holding the object by pointer lets TearDown choose that moment.
        readers_ = std::make_unique<kbtest::ScopedReaders>(kbtest::kCode39Names);
        inst_ = mtCreateBarcodeInstance();
        ASSERT_NE(inst_, nullptr);
    }
    void TearDown() override {
        mtDestroyBarcodeInstance(inst_);
        readers_.reset();
    }
    std::unique_ptr<kbtest::ScopedReaders> readers_;
    // Turns a test page into an 8-bit grey bitmap, scans it and returns the scan's count, which is
    // negative on failure.
    int Scan(const kbtest::Page &page) {
        kbtest::PixelBuffer b = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        KbBitmap *h = kbCreateBitmap(b.width, b.height, 8, b.bytes.data(), b.stride, nullptr, 0);
        // ASSERT_NE cannot be used here, as it returns no value and this function has to return an
        // int.
        EXPECT_NE(h, nullptr);
        const int n = mtScanBarCodeFromBitmap(inst_, h);
        // The bitmap is gone before any getter runs, so the results read by the tests cannot
        // depend on its pixels.
        kbDeleteBitmap(h);
        return n;
    }
    BarcodeInstance *inst_ = nullptr;
};

// Each symbol on a page is found once, with its own value, direction and rectangle.
TEST_F(GettersScanTest, SeveralSymbolsEachWithItsDirectionAndRectangle) {
    struct Placed {
        const char *value;
        int x, y;
        double angle;
        // Angles 0, 90, 180 and 270 correspond to directions 1, 2, 4 and 8.
        int direction;
    };
    const Placed symbols[] = {
        {"LEFT-1", 40, 40, 0, 1},
        {"TURNED", 40, 330, 180, 4},
        {"DOWN-90", 620, 40, 90, 2},
        {"UP-270", 860, 40, 270, 8},
    };
    ASSERT_EQ(mtSetMultipleRead(inst_, 1), 1);
    kbtest::Page page = kbtest::MakePage(1100, 640);
    std::vector<kbtest::PlacedSymbol> where;
    for (const Placed &p : symbols) {
        kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, p.value, 2);
        ASSERT_TRUE(sym.ok()) << sym.error;
        where.push_back(kbtest::Paste(page, sym, p.x, p.y, p.angle));
    }
    ASSERT_EQ(Scan(page), 4);
    // The test assumes no order of results. Each one is matched to its symbol by value; k reaches
    // 4 for an unknown value, and a symbol matched twice fails on seen. Four results that pass
    // both checks cover all four symbols.
    std::vector<bool> seen(4, false);
    for (int16_t index = 1; index <= 4; ++index) {
        const std::string value = mtGetBarString(inst_, index);
        SCOPED_TRACE(value);
        int k = 0;
        while (k < 4 && value != symbols[k].value) ++k;
        ASSERT_LT(k, 4);
        EXPECT_FALSE(seen[k]);
        seen[k] = true;
        EXPECT_STREQ(mtGetBarStringType(inst_, index), "CODE39");
        EXPECT_EQ(mtGetBarStringDirection(inst_, index), symbols[k].direction);
        int32_t l, t, r, b;
        EXPECT_EQ(mtGetBarStringPos(inst_, index, &l, &t, &r, &b), 1);
        // The reported rectangle may be smaller than the pasted area, but no side may lie outside
        // it.
        EXPECT_GE(l, where[k].left);
        EXPECT_GE(t, where[k].top);
        EXPECT_LE(r, where[k].right);
        EXPECT_LE(b, where[k].bottom);
        EXPECT_EQ(mtGetBarStringTlx(inst_, index), l);
        EXPECT_EQ(mtGetBarStringBry(inst_, index), b);
        EXPECT_GE(mtGetBarCodeConfidence(inst_, index), 1);
        const int q = mtGetBarStringQualityScore(inst_, index);
        EXPECT_GE(q, 1);
        EXPECT_LE(q, 5);
        char buffer[4];
        // Three characters and the terminator fit, so "LEFT-1" comes back as "LEF".
        EXPECT_EQ(mtGetBarStringA(inst_, index, buffer, sizeof buffer), 3);
        EXPECT_EQ(std::string(buffer), value.substr(0, 3));
    }
    EXPECT_STREQ(mtGetBarString(inst_, 5), "");
    EXPECT_EQ(mtGetBarStringDirection(inst_, 5), -1);
}

// The texts of one scan stay valid through getter calls and are replaced by the
// next scan's.
TEST_F(GettersScanTest, TheNextScanReplacesTheResults) {
    kbtest::Symbol first = kbtest::RenderSymbol(BARCODE_CODE39, "FIRST", 3);
    kbtest::Symbol second = kbtest::RenderSymbol(BARCODE_CODE39, "SECOND-2", 3);
    ASSERT_EQ(Scan(kbtest::PageWithSymbol(first, 30)), 1);
    const char *value = mtGetBarString(inst_, 1);
    EXPECT_STREQ(value, "FIRST");
    int32_t l, t, r, b;
    mtGetBarStringPos(inst_, 1, &l, &t, &r, &b);
    // The same address comes back after another getter has run. The pointer is not used again
    // after the next scan, which frees the old texts.
    EXPECT_EQ(mtGetBarString(inst_, 1), value);
    ASSERT_EQ(Scan(kbtest::PageWithSymbol(second, 30)), 1);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "SECOND-2");
    // A blank page finds nothing, and the direction of -1 below shows that the found list was
    // emptied too, not just the count.
    ASSERT_EQ(Scan(kbtest::MakePage(200, 100)), 0);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "");
    EXPECT_EQ(mtGetBarStringDirection(inst_, 1), -1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- rectangles on the page

// Symbols that reach the page's edge (no quiet zone, turned, cut) and passes that read them
// backwards: whatever the readers' own corners, what the getters report is ordered and lies on
// the page.
TEST(GettersRectangles, EveryReportedRectangleIsOrderedAndOnThePage) {
    struct Case {
        int symbology;
        const char *data;
        int modulePx;
        double angle;
        int border;          // white pixels around the symbol
        int quietModules;    // the symbol's own margin
    } const cases[] = {
        {BARCODE_DATAMATRIX, "Rectangle test 12345", 2, 180, 0, 0},
        {BARCODE_DATAMATRIX, "Rectangle test 12345", 2, 270, 0, 0},
        {BARCODE_DATAMATRIX, "Rectangle test 12345", 3, 0, 1, 0},
        {BARCODE_DATAMATRIX, "Rectangle test 12345", 3, 90, 1, 0},
        {BARCODE_QRCODE, "QR at the edge 0123456789", 2, 90, 0, 0},
        {BARCODE_CODE128, "Edge 128 abc", 2, 180, 0, 3},
        {BARCODE_CODE128, "Edge 128 abc", 2, 100, 0, 10},
        {BARCODE_C25INTER, "761314", 2, 100, 0, 10},
        {BARCODE_CODE39, "TILT-39", 2, 33, 0, 4},
        {BARCODE_CODE39, "TILT-39", 2, 212, 0, 4},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " " << c.data << " at " << c.angle);
        kbtest::SymbolOptions o;
        o.quietModules = c.quietModules;
        // Keeps zint from adding its own quiet zones, so the margin is the one quietModules asks
        // for, and with 0 the symbol starts at the edge of its image.
        o.outputOptions = BARCODE_NO_QUIET_ZONES;
        kbtest::Symbol sym = kbtest::RenderSymbol(c.symbology, c.data, c.modulePx, o);
        ASSERT_TRUE(sym.ok()) << sym.error;
        const kbtest::Page page = kbtest::PageWithSymbol(sym, c.border, c.angle);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetMultipleRead(inst, 1);
        // These two readers are switched on for the cases that need them; the linear symbols rely
        // on the settings of a new instance.
        mtSetReadDataMatrix(inst, 1);
        mtSetReadQRCode(inst, 1);
        kbtest::PixelBuffer b = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        KbBitmap *h = kbCreateBitmap(b.width, b.height, 8, b.bytes.data(), b.stride, nullptr, 0);
        ASSERT_NE(h, nullptr);
        const int n = mtScanBarCodeFromBitmap(inst, h);
        kbDeleteBitmap(h);
        // Without this check a scan that finds nothing would pass, because the loop below would
        // not run.
        EXPECT_GE(n, 1);
        for (int16_t k = 1; k <= n; ++k) {
            int32_t l = -1, t = -1, r = -1, bo = -1;
            mtGetBarStringPos(inst, k, &l, &t, &r, &bo);
            SCOPED_TRACE(testing::Message() << mtGetBarString(inst, k) << " " << l << "," << t << "," << r << ","
                                            << bo << " on " << page.width << " x " << page.height);
            // Corners are inclusive pixel positions, so the right side has to stay below the width
            // and the bottom below the height. On a page 100 wide the largest right side is 99.
            EXPECT_LE(0, l);
            EXPECT_LE(l, r);
            EXPECT_LT(r, page.width);
            EXPECT_LE(0, t);
            EXPECT_LE(t, bo);
            EXPECT_LT(bo, page.height);
        }
        mtDestroyBarcodeInstance(inst);
    }
}

// The store's own corners past the edge, as a rotated copy mapped back leaves them: ordered as
// signed values, then cut to the page (and halved after the cut on a fax page).
TEST(GettersRectangles, CornersPastTheEdgeAreOrderedThenCut) {
    struct Case {
        // The corners as a reader would store them; they may be swapped or negative.
        int left, top, right, bottom;
        bool faxDoubled;
        int wantLeft, wantTop, wantRight, wantBottom;
    } const cases[] = {
        {48, 0, -4, 108, false, 0, 0, 47, 103},
        {104, 0, -4, 52, false, 0, 0, 47, 52},
        {35, 120, 30, -28, false, 30, 0, 35, 103},
        {10, 20, 30, 40, false, 10, 20, 30, 40},
        {-9, -9, -3, -2, false, 0, 0, 0, 0},
        {5, 200, 6, -10, true, 5, 0, 6, 51},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        BarcodeState *s = inst->pSession;
        // No scan has run to set the page size, so it is given here: columns 0..47 and rows
        // 0..103. In the first case left 48 and right -4 are ordered to -4..48 and cut to 0..47,
        // and the bottom 108 is cut to 103.
        s->originalWidth = 48;
        s->originalHeight = 104;
        // In the doubled case rows 200 and -10 are ordered to -10..200, cut to 0..103 and then
        // halved to 0..51. Halving before the cut would turn 200 into 100, which the cut would
        // leave alone. Columns are not halved: 5 and 6 stay as they are.
        s->bFaxRowsDoubled = c.faxDoubled;
        s->passDirection = 1;
        s->passOrientation = 5;
        BarcodeGeometry g{};
        GEOM_LEFT(g) = c.left;
        GEOM_TOP(g) = c.top;
        GEOM_RIGHT(g) = c.right;
        GEOM_BOTTOM(g) = c.bottom;
        ASSERT_GE(_qv_add_2d_bar_code(s, "EDGE", "DATAMATRIX", g, 0, 0, 100), 0);
        int32_t l, t, r, b;
        // Reads the store directly, with an index that starts at 0, so neither a hand-out nor a
        // result count is needed.
        ASSERT_EQ(_qv_get_result_rect(s, 0, &l, &t, &r, &b), 1);
        EXPECT_EQ(l, c.wantLeft);
        EXPECT_EQ(t, c.wantTop);
        EXPECT_EQ(r, c.wantRight);
        EXPECT_EQ(b, c.wantBottom);
        mtDestroyBarcodeInstance(inst);
    }
}

}  // namespace
