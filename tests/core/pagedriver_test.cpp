// The page drivers seen through a fake line-driver reader that records what it
// is offered (pass direction, options block, page, resolution, the runs) and can
// report a read: directions, the vertical-pass rule, options blocks by PageNo,
// the callback page loop, the caller's bitmap left as given, bad records, the QR
// median retry, the grey image and the angle loop's call sites. Then end to end
// on zint Code 39 pages with the Code 39 reader installed in the line driver's
// table: turned symbols, several symbols on a page, pages without a symbol.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/code39.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// ---- Pages made by code ----

// A 3-pixel checkerboard with one black 6 x 6 block at the top left (so that
// every row and column has many runs and the image is not symmetric), stored
// bottom-up at the depth asked for. 1-bit pages: set bits are black unless
// setIsWhite.
struct TestPage {
    // bm.bmBits points into this vector, so the TestPage must outlive every read of its bitmap,
    // and a copied TestPage would still describe the pixels of the one it was copied from.
    std::vector<uint8_t> bits;
    QVBitmap bm{};
    // A stride of 0 asks for rows padded to 4 bytes: 96 pixels at 1 bit give (96 + 31) / 32 = 3
    // words, so 12 bytes, while 100 pixels give 16. Any other stride is taken as it is and must be
    // long enough for the width, because put() does not check it.
    TestPage(int width, int height, int bpp, bool setIsWhite = false, int stride = 0) {
        bm.bmWidth = width;
        bm.bmHeight = height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = uint16_t(bpp);
        if (stride == 0) stride = ((width * bpp + 31) / 32) * 4;
        bm.bmWidthBytes = stride;
        // The zero fill matters for 1-bit pages: put() only ever sets bits there and leaves the
        // other pixels, and the padding, at 0.
        bits.assign(size_t(stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // y counts rows in memory and pageY rows from the top of the page. With a height
                // of 96, y = 0 is pageY 95, the bottom row.
                const int pageY = height - 1 - y;
                // A cell is black when its column and row numbers add up to an odd number: x = 7,
                // pageY = 3 gives 2 + 1 = 3, black. Cell (0, 0) would be white, and so would cell
                // (1, 1), until the block on the next line blackens them.
                bool black = (((x / 3) + (pageY / 3)) & 1) != 0;
                if (x < 6 && pageY < 6) black = true;
                put(x, y, black, setIsWhite);
            }
        bm.bmBits = bits.data();
    }
    void put(int x, int y, bool black, bool setIsWhite) {
        uint8_t *row = bits.data() + size_t(bm.bmWidthBytes) * y;
        switch (bm.bmBitsPixel) {
        case 1:
            // The leftmost pixel of a byte is its high bit, so x = 10 is 0x20 in row[1]. The
            // comparison covers both senses: a black pixel sets its bit when set means black, and
            // a white pixel sets its bit when set means white.
            if (black != setIsWhite) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            break;
        case 8:
            row[x] = black ? 0 : 255;
            break;
        case 24:
            // All three channels get the same value, so the channel order of the 24-bit format
            // plays no part in these pages.
            std::memset(row + 3 * x, black ? 0 : 255, 3);
            break;
        }
    }
};

// ---- The fake reader ----

struct Seen {
    // Plain copies of the session's state at the moment of the offer, since the driver goes on to
    // change the direction, page, angle and options block between calls. block is an index into
    // g_blocks, or -1 for a block that was not registered there.
    int direction, orientation, page, block, median, code39, qr, angle;
    float resolution;
    int greyTopLeft;  // -1: no grey image
    std::vector<uint16_t> runs;
};

// The log and the two variables below are globals because the reader is a plain function in a
// table and gets no test object. A test that reads several times in one session has to clear the
// log itself between cases.
std::vector<Seen> g_seen;
std::vector<BarcodeOptions *> g_blocks;  // to name the block a call came from
// Called on every offer; returns what the reader returns.
std::function<int(BarcodeState *, const QvReaderCall *)> g_act;

// Compares addresses, not contents, because blocks made by addBlock() start out as copies of the
// first one and could look alike.
int blockIndex(const BarcodeOptions *o) {
    for (size_t k = 0; k < g_blocks.size(); ++k)
        if (g_blocks[k] == o) return int(k);
    return -1;
}

// The offer is logged before g_act decides the result, so lines that report a read are in g_seen
// as well as those that find nothing. With no g_act set, the page reads as empty.
int fakeRead(BarcodeState *s, const QvReaderCall *c) {
    Seen seen;
    seen.direction = s->passDirection;
    seen.orientation = s->passOrientation;
    seen.page = s->iPage;
    seen.block = blockIndex(s->pOptions);
    seen.median = s->pOptions->MedianFilter;
    seen.code39 = s->pOptions->ReadCode39;
    seen.qr = s->pOptions->ReadQRCode;
    seen.angle = s->rotationAngle;
    seen.resolution = s->resolution;
    // ppGreyRows is null when no grey image exists, which is why it is tested before the first
    // pixel is fetched. A grey value of 0 is black and cannot be confused with the -1 used for
    // none.
    seen.greyTopLeft = s->ppGreyRows ? s->ppGreyRows[0][0] : -1;
    seen.runs.assign(c->runs, c->runs + c->runCount);
    g_seen.push_back(seen);
    return g_act ? g_act(s, c) : 0;
}

// Reports one read with the value given (PrefOccurrence is 1, so it is found at once).
int report(BarcodeState *s, const QvReaderCall *c, const char *value) {
    _qv_add_bar_code(s, value, "CODE39", c->row, c->row, 10, 40, 0);
    return 1;
}

// Both entries lead to fakeRead and differ in the option they are tied to. The second one keeps
// the fake reader reachable while ReadCode39 is 0, which the QR median retry test needs in order
// to see the retry's offers.
const QvLinearReaderEntry kReaders[] = {
    {"fake", 0, &BarcodeOptions::ReadCode39, nullptr, 0, 1, fakeRead},
    {"fake-qr", 0, &BarcodeOptions::ReadQRCode, nullptr, 0, 1, fakeRead},
};

class PageDriver : public kbtest::SessionTest {
protected:
    PageDriver() : SessionTest(kReaders, 2) {}
    // Puts the globals and the options into a known state. Because g_act is cleared here, a test
    // that starts a new session must install its own action after SetUp(), not before.
    void Configure() override {
        g_seen.clear();
        // Replacing the whole list makes the session's first block index 0 and drops pointers to
        // blocks of an earlier session, which must not be compared with new ones.
        g_blocks = {o};
        g_act = nullptr;
        configure(o);
        s->DeskewMode = 1;
    }
    void TearDown() override {
        // The hook setter takes no session, so hooks installed by one test would otherwise still
        // be in force for the next. They are also a local variable of the test that installs them.
        _qv_page_driver_set_hooks(nullptr);
        g_act = nullptr;
        SessionTest::TearDown();
    }
    // Sets the options the expectations rest on, so that the tests do not depend on the library's
    // defaults. One sighting is enough for a result, values of one character or more count, all
    // four directions are on (1 + 2 + 4 + 8 = 15), and filters and gamma are neutral until a case
    // changes them.
    static void configure(BarcodeOptions *b) {
        b->TimeOut = 0;
        b->UseFastScan = 0;
        b->LineJump = 8;
        b->ReadCode39 = 1;
        b->ReadQRCode = 0;
        b->ReadDataMatrix = 0;
        b->ReadDatabar = 0;
        b->ReadPDF417 = 0;
        b->MinLength = 1;
        b->PrefOccurrence = 1;
        b->MinOccurrence = 1;
        b->MultipleRead = 1;
        b->MaxBarcodesPerPage = 0;
        b->MinSpaceBarWidth = 2;
        b->ScanDirection = 15;
        b->MedianFilter = 0;
        b->NoiseReduction = 0;
        b->GammaCorrection = 100;
        b->ColorProcessingLevel = 0;
        b->PageNo = 0;
    }
    // Appends a block that inherits whatever the first block holds at this moment, so options
    // meant for both must be set before the call. Only PageNo and the links differ, and the new
    // block's index in g_blocks is its place in the list.
    BarcodeOptions *addBlock(u16 pageNo) {
        BarcodeOptions *last = s->pOptionsList;
        while (last->pNext) last = last->pNext;
        // The copy brings the first block's links with it. Both are overwritten below, since a
        // kept pNext could lead back into the list and turn it into a loop.
        auto *b = new BarcodeOptions(*s->pOptionsList);
        b->pNext = nullptr;
        b->pPrev = last;
        b->PageNo = pageNo;
        last->pNext = b;
        g_blocks.push_back(b);
        return b;
    }
    // The defaults suit a TestPage made with its own defaults: photometric 0 reads set bits as
    // black. Pages made with setIsWhite need 1.
    int readBitmap(QVBitmap *bm, float dpi = 300.0f, uint16_t photometric = 0) {
        return QVReadBarCodeFromBitmap(s, bm, dpi, &values, &types, photometric);
    }
    // A set drops repeats and order, as one pass offers many lines in the same direction.
    std::set<int> directionsSeen() const {
        std::set<int> out;
        for (const Seen &x : g_seen) out.insert(x.direction);
        return out;
    }

    // The read calls fill these through the addresses passed to them. The tests do not free them.
    char **values = nullptr;
    char **types = nullptr;
};

// ---------------------------------------------------------------- passes

TEST_F(PageDriver, PassesReadTheDirectionsScanDirectionEnables) {
    // Each bit of ScanDirection enables one direction: 5 = 1 + 4 gives both horizontal ones, 10 =
    // 2 + 8 both vertical ones, and 0 must lead to no offer at all.
    struct Case {
        u16 scanDirection;
        std::set<int> expected;
    } cases[] = {
        {1, {1}}, {4, {4}}, {2, {2}}, {8, {8}}, {5, {1, 4}}, {10, {2, 8}}, {3, {1, 2}}, {15, {1, 2, 4, 8}}, {0, {}},
    };
    TestPage page(96, 96, 1);
    for (const Case &c : cases) {
        g_seen.clear();
        o->ScanDirection = c.scanDirection;
        EXPECT_EQ(readBitmap(&page.bm), 0);
        EXPECT_EQ(directionsSeen(), c.expected) << "ScanDirection " << c.scanDirection;
        // passOrientation holds the pair a direction belongs to, not the single direction.
        // Direction 4 has a bit in common with 5, so 5 is expected; direction 8 has none, so 10
        // is.
        for (const Seen &x : g_seen) EXPECT_EQ(x.orientation, (x.direction & 5) ? 5 : 10);
    }
}

// The vertical pass is left out in one case of the four: MultipleRead is 0 and the horizontal pass
// has already found something. There the many lines that report H1 must also come out as a single
// result.
TEST_F(PageDriver, VerticalPassRunsWhenMultipleReadOrTheHorizontalPassFoundNothing) {
    struct Case {
        u16 multipleRead;
        bool horizontalFinds;
        bool verticalRuns;
        int count;  // -1: not checked (both passes' reads overlap; the page finish keeps one)
    } cases[] = {
        {0, true, false, 1},
        {0, false, true, 0},
        {1, true, true, -1},
        {1, false, true, 0},
    };
    TestPage page(96, 96, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "MultipleRead " << c.multipleRead << " horizontal finds "
                                        << c.horizontalFinds);
        g_seen.clear();
        o->MultipleRead = c.multipleRead;
        // The flag is captured by value because g_act is a global that outlives this pass through
        // the loop.
        const bool finds = c.horizontalFinds;
        g_act = [finds](BarcodeState *st, const QvReaderCall *call) {
            if (st->passOrientation == 5 && finds) return report(st, call, "H1");
            if (st->passOrientation == 10 && finds) return report(st, call, "V1");
            return 0;
        };
        const int n = readBitmap(&page.bm);
        if (c.count >= 0) {
            EXPECT_EQ(n, c.count);
        }
        bool vertical = false;
        for (const Seen &x : g_seen) vertical = vertical || x.orientation == 10;
        EXPECT_EQ(vertical, c.verticalRuns);
    }
}

// ---------------------------------------------------------------- options blocks and page loop

struct Loader {
    // Load numbers count from 1 while the session's iPage counts from 0, so page 3 here is the
    // page that the readers would see as 2.
    int failAt = 0;  // page number whose load fails (0: none)
    std::vector<int> loaded;
    float dpi = 300.0f;
    int photometricOnFirst = -1;  // written by the first load only
    TestPage *source = nullptr;
};

QVBitmap *loadPage(void *context, int page, float *dpi, u16 *photometric) {
    auto *l = static_cast<Loader *>(context);
    // The number is logged before the failure check, so a page that fails to load still appears in
    // loaded. On failure neither dpi nor photometric is written.
    l->loaded.push_back(page);
    if (page == l->failAt) return nullptr;
    *dpi = l->dpi;
    // The current page is already in loaded, so a size of 1 means this is the first load. Later
    // loads leave the value alone, which lets a test see whether the loop carries it over.
    if (l->loaded.size() == 1 && l->photometricOnFirst >= 0) *photometric = u16(l->photometricOnFirst);
    // A page of the runtime heap, as the loop frees it.
    auto *bm = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    *bm = l->source->bm;
    // The record copied above still points at the TestPage's own vector. It needs a malloc block
    // of its own before it is handed over, or the loop would free memory that belongs to the
    // vector.
    bm->bmBits = std::malloc(l->source->bits.size());
    std::memcpy(bm->bmBits, l->source->bits.data(), l->source->bits.size());
    return bm;
}

TEST_F(PageDriver, OptionsBlocksApplyByPageNoInsideAPageLoop) {
    // Blocks with PageNo 2 and 0: page 1 reads with the second block only; page 2
    // with the first, and with the second only when the first found nothing.
    struct Case {
        bool firstBlockFinds;
        std::vector<std::pair<int, int>> expected;  // (page, block) in read order, deduplicated
    } cases[] = {
        {false, {{0, 1}, {1, 0}, {1, 1}}},
        {true, {{0, 1}, {1, 0}}},
    };
    // The callback loop starts with photometric 1, so its pages are stored with set bits white.
    TestPage page(96, 96, 1, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "first block finds " << c.firstBlockFinds);
        // Every case needs a new session because addBlock() lengthens the options list. SetUp()
        // also renews s, o and the globals, so everything specific to the case has to follow it.
        _qv_free_session(s);
        SetUp();
        o->PageNo = 2;
        addBlock(0);
        const bool finds = c.firstBlockFinds;
        g_act = [finds](BarcodeState *st, const QvReaderCall *call) {
            return (finds && blockIndex(st->pOptions) == 0) ? report(st, call, "P2") : 0;
        };
        Loader loader;
        loader.source = &page;
        const int n = QVReadBarCodeFromCallBack(s, "doc.pdf", loadPage, nullptr, nullptr, &loader, 2, &values, &types);
        EXPECT_EQ(n, c.firstBlockFinds ? 1 : 0);
        std::vector<std::pair<int, int>> order;
        // Only neighbouring repeats are merged. If the driver came back to an earlier page and
        // block, the pair would show up a second time and the comparison would fail.
        for (const Seen &x : g_seen)
            if (order.empty() || order.back() != std::make_pair(x.page, x.block)) order.push_back({x.page, x.block});
        EXPECT_EQ(order, c.expected);
        // After the loop the current block must be the head of the list again, whichever block was
        // used last.
        EXPECT_EQ(s->pOptions, s->pOptionsList);
    }
}

// Neither block names page 1, yet both must be tried: PageNo selects pages inside the callback
// loop and does not filter a bitmap passed in directly. Nothing is reported, so the first block
// cannot keep the second from its turn.
TEST_F(PageDriver, EveryBlockAppliesToACallersBitmap) {
    o->PageNo = 2;
    addBlock(3);
    TestPage page(96, 96, 1);
    EXPECT_EQ(readBitmap(&page.bm), 0);
    std::set<int> blocks;
    for (const Seen &x : g_seen) blocks.insert(x.block);
    EXPECT_EQ(blocks, std::set<int>({0, 1}));
}

// The first case reports a barcode on its first page and still expects -1, so a failed load
// outweighs earlier finds, and pages 4 and 5 are not asked for. In the second, PageNo 2 leads to
// load 2, which the readers see as page 1.
TEST_F(PageDriver, CallbackLoopPagesAndFailures) {
    struct Case {
        const char *name;
        int pages, failAt;
        u16 pageNo, multipleRead;
        int findOnPage;  // 0-based page whose reads report, -1 none
        int expectedResult;
        std::vector<int> expectedLoads;
        std::set<int> expectedPagesRead;
    } cases[] = {
        {"a load failing on page 3 of 5", 5, 3, 0, 1, 0, -1, {1, 2, 3}, {0, 1}},
        {"only the page a block names is loaded", 4, 0, 2, 1, -1, 0, {2}, {1}},
        {"without MultipleRead the loop stops after a page that yields", 4, 0, 0, 0, 1, 1, {1, 2}, {0, 1}},
        {"with MultipleRead every page is read", 3, 0, 0, 1, 1, 1, {1, 2, 3}, {0, 1, 2}},
    };
    TestPage page(96, 96, 1, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_free_session(s);
        SetUp();
        o->PageNo = c.pageNo;
        o->MultipleRead = c.multipleRead;
        const int findOn = c.findOnPage;
        g_act = [findOn](BarcodeState *st, const QvReaderCall *call) {
            // iPage counts from 0, so a findOn of -1 matches no page and the case finds nothing.
            return st->iPage == findOn ? report(st, call, "FOUND") : 0;
        };
        Loader loader;
        loader.source = &page;
        loader.failAt = c.failAt;
        const int n =
            QVReadBarCodeFromCallBack(s, "doc.pdf", loadPage, nullptr, nullptr, &loader, c.pages, &values, &types);
        EXPECT_EQ(n, c.expectedResult);
        EXPECT_EQ(loader.loaded, c.expectedLoads);
        std::set<int> pagesRead;
        for (const Seen &x : g_seen) pagesRead.insert(x.page);
        EXPECT_EQ(pagesRead, c.expectedPagesRead);
        if (c.failAt) {
            EXPECT_EQ(s->nError, -1);
        }
        if (c.expectedResult > 0) {
            // An assertion that stops the test, as the lines below would otherwise read through a
            // null pointer.
            ASSERT_NE(values, nullptr);
            EXPECT_STREQ(values[0], "FOUND");
            EXPECT_STREQ(types[0], "CODE39");
        }
        EXPECT_STREQ(s->szFileName, "doc.pdf");
    }
}

TEST_F(PageDriver, CallbackPhotometricStartsAt1AndKeepsTheLastWritten) {
    // The pages are stored with set bits white: photometric 1 reads them right.
    TestPage white(96, 96, 1, true), black(96, 96, 1, false);
    TestPage reference(96, 96, 1);
    readBitmap(&reference.bm);
    // Runs of the first line offered from a page read with the right polarity. A page read with
    // black and white exchanged would not give the same runs.
    const std::vector<uint16_t> expected = g_seen.at(0).runs;

    // In the first case the loader never writes photometric, so the starting value must fit the
    // white pages. In the second it writes 0 for the first page only, and the black pages need
    // that 0 to last.
    struct Case {
        TestPage *source;
        int photometricOnFirst;
    } cases[] = {{&white, -1}, {&black, 0}};
    for (const Case &c : cases) {
        g_seen.clear();
        Loader loader;
        loader.source = c.source;
        loader.photometricOnFirst = c.photometricOnFirst;
        QVReadBarCodeFromCallBack(s, "doc.pdf", loadPage, nullptr, nullptr, &loader, 2, &values, &types);
        ASSERT_FALSE(g_seen.empty());
        // Looks at the second page, iPage 1, because only there can a value kept from the first
        // load be told from one set back to 1. The first left-to-right line is enough and matches
        // the reference line.
        for (const Seen &x : g_seen)
            if (x.direction == 1 && x.page == 1) {
                EXPECT_EQ(x.runs, expected) << "photometric on first " << c.photometricOnFirst;
                break;
            }
    }
}

TEST_F(PageDriver, CallbackLoopKeepsALongFileNameCutToItsField) {
    TestPage page(96, 96, 1, true);
    Loader loader;
    loader.source = &page;
    const std::string name(400, 'n');
    QVReadBarCodeFromCallBack(s, name.c_str(), loadPage, nullptr, nullptr, &loader, 1, &values, &types);
    // The expected text is one character shorter than the field, which leaves room for the
    // terminator.
    EXPECT_EQ(std::string(s->szFileName), name.substr(0, sizeof s->szFileName - 1));
    EXPECT_EQ(s->nPages, 1);
    EXPECT_EQ(s->bPageMode, 1);
}

// A 1-bit bitmap comes back as the very record passed in, while 8 and 24 bits give a new 1-bit
// record. The caller therefore has to compare pointers to know whether there is something to free.
TEST_F(PageDriver, DemonstrationPipelineHandsTheCallerWhatItMade) {
    struct Case {
        int bpp;
        bool sameRecord;
    } cases[] = {{1, true}, {8, false}, {24, false}};
    for (const Case &c : cases) {
        TestPage page(96, 96, c.bpp);
        QVBitmap *out = _qv_preprocess_bitmap(s, &page.bm, 0, 5);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out == &page.bm, c.sameRecord) << "bpp " << c.bpp;
        EXPECT_EQ(out->bmBitsPixel, 1);
        // Nothing is left marked as the driver's own to free.
        EXPECT_EQ(s->tempCopyFlags[0], 0);
        EXPECT_EQ(s->tempCopyFlags[1], 0);
        if (out != &page.bm) {
            // Pixels and record are separate heap blocks. The pixels go first because their
            // address is held in the record.
            std::free(out->bmBits);
            std::free(out);
        }
    }
}

// ---------------------------------------------------------------- the caller's bitmap

TEST_F(PageDriver, CallersBitmapIsReadAtTheRightPolarityAndComesBackUnchanged) {
    TestPage reference(96, 96, 1);
    readBitmap(&reference.bm);
    ASSERT_FALSE(g_seen.empty());
    const std::vector<uint16_t> expected = g_seen[0].runs;

    struct Case {
        const char *name;
        int bpp;
        bool setIsWhite;
        uint16_t photometric;
        u16 median, gamma;
        bool scanRect;
        int stride;  // 0: padded to 4 bytes
    } cases[] = {
        {"1 bit, set is white, photometric 1", 1, true, 1, 0, 100, false, 0},
        {"1 bit with a median filter", 1, false, 0, 1, 100, false, 0},
        {"1 bit with a scan rectangle", 1, false, 0, 0, 100, true, 0},
        {"1 bit, rows not padded", 1, false, 0, 0, 100, false, 13},
        {"8 bit", 8, false, 0, 0, 100, false, 0},
        {"8 bit with gamma", 8, false, 0, 0, 150, false, 0},
        {"24 bit", 24, false, 0, 0, 100, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        // The unpadded case is 100 pixels wide because 100 bits need 12.5 bytes: 13 is the
        // shortest row that holds them and is not a multiple of 4, unlike the 16 that padding
        // would give.
        TestPage page(c.stride ? 100 : 96, 96, c.bpp, c.setIsWhite, c.stride);
        const std::vector<uint8_t> before = page.bits;
        // A copy of the record, including its pixel pointer, so the memcmp below also notices a
        // driver that leaves its own buffer in the caller's bitmap.
        const QVBitmap record = page.bm;
        o->MedianFilter = c.median;
        o->MedianFilterLevel = 1;
        o->MedianFilterBias = 5;
        o->GammaCorrection = c.gamma;
        if (c.scanRect) {
            GEOM_LEFT(s->ScanRect) = 0;
            GEOM_TOP(s->ScanRect) = 0;
            GEOM_RIGHT(s->ScanRect) = 48;
            GEOM_BOTTOM(s->ScanRect) = 48;
        } else {
            // The scan rectangle belongs to the session and not to the call, so without this the
            // cases after the rectangle case would read only part of their page.
            _qv_reset_scan_rect(s);
        }
        EXPECT_EQ(readBitmap(&page.bm, 300.0f, c.photometric), 0);
        ASSERT_FALSE(g_seen.empty());
        // The runs can be compared only where the line should be the reference line. A median
        // filter alters pixels, a scan rectangle shortens the line, and the stride case has a
        // wider page. Gamma stays in, since these pages hold just 0 and 255.
        if (!c.median && !c.scanRect && !c.stride) {
            EXPECT_EQ(g_seen[0].runs, expected);
        }
        EXPECT_EQ(page.bits, before) << "the caller's pixels changed";
        EXPECT_EQ(std::memcmp(&record, &page.bm, sizeof record), 0) << "the caller's record changed";
    }
    _qv_reset_scan_rect(s);
}

TEST_F(PageDriver, ResolutionOfACallersBitmap) {
    // Zero, negative and tiny values fall back to 200, and a usable value loses its fraction: 96.7
    // becomes 96, not 97.
    struct Case {
        float dpi, expected;
    } cases[] = {{0.0f, 200.0f}, {0.05f, 200.0f}, {96.7f, 96.0f}, {300.0f, 300.0f}, {-5.0f, 200.0f}};
    TestPage page(96, 96, 1);
    for (const Case &c : cases) {
        g_seen.clear();
        readBitmap(&page.bm, c.dpi);
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen[0].resolution, c.expected) << "dpi " << c.dpi;
    }
}

TEST_F(PageDriver, BadRecordsAreRefusedAndThePageStillFinishes) {
    struct Case {
        const char *name;
        // Each bad record breaks one rule: 96 pixels at 8 bits need 96 bytes a row and get 40, for
        // example. Two planes have an error code of their own, -2, and an empty bitmap is no error
        // but a page with nothing on it.
        int width, height, bpp, stride, planes;
        bool pixels;
        int expectedResult, expectedError;
    } cases[] = {
        {"two planes", 96, 96, 1, 12, 2, true, -1, -2},
        {"rows too short for the width", 96, 96, 8, 40, 1, true, -1, -1},
        {"no pixels", 96, 96, 1, 12, 1, false, -1, -1},
        {"negative width", -96, 96, 1, 12, 1, true, -1, -1},
        {"empty bitmap", 0, 0, 1, 0, 1, false, 0, 0},
    };
    // Large enough for every size in the table, so a refusal comes from the record's fields and
    // not from a short buffer.
    std::vector<uint8_t> bytes(96 * 96 * 3, 0xFF);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        QVBitmap bm{};
        bm.bmWidth = c.width;
        bm.bmHeight = c.height;
        bm.bmBitsPixel = uint16_t(c.bpp);
        bm.bmWidthBytes = c.stride;
        bm.bmPlanes = uint16_t(c.planes);
        bm.bmBits = c.pixels ? bytes.data() : nullptr;
        EXPECT_EQ(readBitmap(&bm), c.expectedResult);
        EXPECT_EQ(s->nError, c.expectedError);
        // The count is 1 after every case, so it starts afresh with each call and a refused page
        // still counts as done.
        EXPECT_EQ(s->nPagesDone.load(), 1);
        EXPECT_TRUE(g_seen.empty());
    }
    EXPECT_EQ(QVReadBarCodeFromBitmap(s, nullptr, 300.0f, &values, &types, 0), -1);
}

TEST_F(PageDriver, NegativeHeightIsReadAsItsSize) {
    TestPage reference(96, 96, 1);
    readBitmap(&reference.bm);
    const size_t calls = g_seen.size();
    ASSERT_GT(calls, 0u);
    g_seen.clear();
    TestPage page(96, 96, 1);
    // The sign is changed after construction because the constructor needs a positive height to
    // size the buffer. The pixels are therefore the same as the reference's, and so must be the
    // number of offers.
    page.bm.bmHeight = -96;
    EXPECT_EQ(readBitmap(&page.bm), 0);
    EXPECT_EQ(g_seen.size(), calls);
    EXPECT_EQ(page.bm.bmHeight, -96);
}

// ---------------------------------------------------------------- QR median retry

TEST_F(PageDriver, QrMedianRetryWithOnlyQrAndAMedianFilter) {
    struct Case {
        const char *name;
        int bpp;
        // A set of bits, one for each kind of page: 1 for 1-bit, 2 for 8-bit, 4 for 24-bit and 8
        // for PDF input. A 24-bit page with 3 = 1 + 2 gets no retry because bit 4 is missing.
        uint32_t autoMedian;
        u16 pdfInput;
        bool somethingFound;
        bool retry;
    } cases[] = {
        {"8 bit, bit 2", 8, 2, 0, false, true},
        {"8 bit, bit 1 only", 8, 1, 0, false, false},
        {"8 bit, bit 4 only", 8, 4, 0, false, false},
        {"1 bit, bit 1", 1, 1, 0, false, true},
        {"24 bit, bit 4", 24, 4, 0, false, true},
        {"24 bit, bits 1 and 2", 24, 3, 0, false, false},
        {"a PDF page, bit 8", 1, 8, 1, false, true},
        {"a barcode was found", 8, 2, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_free_session(s);
        SetUp();
        o->ReadQRCode = 1;
        // An unusual value, so that a retry that changes the bias and fails to put it back is
        // noticed at the end.
        o->MedianFilterBias = 7;
        s->QRCodeAutoMedianFilter = c.autoMedian;
        s->PdfInput = c.pdfInput;
        const bool found = c.somethingFound;
        g_act = [found](BarcodeState *st, const QvReaderCall *call) {
            // Reports only while ReadCode39 is on, which means during the normal read. That find
            // must be enough to hold back the retry.
            return (found && st->pOptions->ReadCode39) ? report(st, call, "LIN") : 0;
        };
        TestPage page(96, 96, c.bpp);
        readBitmap(&page.bm);
        bool retried = false;
        for (const Seen &x : g_seen) {
            // MedianFilter is configured as 0, so any offer that shows it switched on comes from
            // the retry. Code 39 must be off and QR on for all of those.
            if (!x.median) continue;
            retried = true;
            EXPECT_EQ(x.code39, 0);
            EXPECT_EQ(x.qr, 1);
        }
        EXPECT_EQ(retried, c.retry);
        // The block is as it was before the retry.
        EXPECT_EQ(o->MedianFilter, 0);
        EXPECT_EQ(o->MedianFilterBias, 7);
        EXPECT_EQ(o->ReadCode39, 1);
        EXPECT_EQ(o->ReadQRCode, 1);
    }
}

// ---------------------------------------------------------------- grey image

TEST_F(PageDriver, GreyImageForTheTwoDimensionalReadersOnlyWhileTheyRead) {
    struct Case {
        u16 qr;
        int bpp;
        u16 noiseReduction;
        int expectedTopLeft;  // -1: none
    } cases[] = {
        {0, 1, 0, -1},
        {1, 1, 0, 0},    // the top-left block is black
        {1, 8, 0, 0},
        {1, 1, 2, 0},
    };
    for (const Case &c : cases) {
        g_seen.clear();
        o->ReadQRCode = c.qr;
        o->NoiseReduction = c.noiseReduction;
        s->QRCodeAutoMedianFilter = 0;  // no retry: its median filter whitens the page edge
        TestPage page(96, 96, c.bpp);
        readBitmap(&page.bm);
        ASSERT_FALSE(g_seen.empty());
        for (const Seen &x : g_seen) EXPECT_EQ(x.greyTopLeft, c.expectedTopLeft) << "qr " << c.qr << " bpp " << c.bpp;
        // The image exists only during the read. Both the bitmap and its row table must be null
        // afterwards, or the next read could follow pointers to an image that is gone.
        EXPECT_EQ(s->pGreyBitmap, nullptr);
        EXPECT_EQ(s->ppGreyRows, nullptr);
    }
}

// ---------------------------------------------------------------- call sites of the later parts

struct AngleLog {
    // Angles for which a rotation was requested, in order, including requests that were made to
    // fail.
    std::vector<int> rotated;
    std::vector<int> unrotatedFrom;
    bool rotateFails = false;
    bool twoWay = false;
    int twoWayCalls = 0;
};
AngleLog g_angles;
std::vector<int> g_estimate;

// Stands in for the skew estimate by copying g_estimate into the session, where the angle loop
// picks up its list and count. An empty list gives a count of 0 and an angle of 0.
int fakeEstimate(BarcodeState *st, QVBitmap *, uint16_t) {
    st->nDeskewAngles = int(g_estimate.size());
    for (size_t k = 0; k < g_estimate.size(); ++k) st->deskewAngles[k] = g_estimate[k];
    return g_estimate.empty() ? 0 : g_estimate[0];
}
// Turns nothing: it logs the angle and returns an identical heap copy, because the test looks at
// the loop's order and not at pixels. The copy is handed over to the caller, and no pointer to it
// is kept here.
QVBitmap *fakeRotate(BarcodeState *, QVBitmap *bm, int angle, uint16_t) {
    g_angles.rotated.push_back(angle);
    if (g_angles.rotateFails) return nullptr;
    auto *copy = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    *copy = *bm;
    const size_t bytes = size_t(bm->bmWidthBytes) * size_t(bm->bmHeight);
    copy->bmBits = std::malloc(bytes);
    std::memcpy(copy->bmBits, bm->bmBits, bytes);
    return copy;
}
void fakeUnrotate(BarcodeState *, int firstFound, QVBitmap *) { g_angles.unrotatedFrom.push_back(firstFound); }
int fakeUseTwoWay(BarcodeState *) { return g_angles.twoWay ? 1 : 0; }
int fakeScanTwoWay(BarcodeState *, QVBitmap *, float, uint16_t, char ***, char ***) {
    ++g_angles.twoWayCalls;
    return 0;
}

TEST_F(PageDriver, AngleLoopTriesTheEstimatedAnglesInOrder) {
    const QvPageHooks hooks = {fakeEstimate, fakeRotate, fakeUnrotate, fakeUseTwoWay, fakeScanTwoWay,
                               nullptr,      nullptr,    nullptr,      nullptr};
    struct Case {
        const char *name;
        std::vector<int> estimate;
        int findAtAngle;  // -1: never
        u16 deskewMode;
        bool rotateFails;
        std::vector<int> anglesRead;
        std::vector<int> rotations;
    } cases[] = {
        {"no estimate reads at 0 only", {}, -1, 1, false, {0}, {}},
        {"negative angles get 90 added", {-5, 10, 0}, -1, 1, false, {85, 10, 0}, {85, 10}},
        {"a read ends the loop", {-5, 10, 0}, 10, 1, false, {85, 10}, {85, 10}},
        {"DeskewMode 4 with MultipleRead goes on", {-5, 10, 0}, 10, 4, false, {85, 10, 0}, {85, 10}},
        {"a failed rotation ends the loop", {7, 0}, -1, 1, true, {}, {7}},
    };
    TestPage page(96, 96, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        // The whole log is renewed first and rotateFails set after it, as the new AngleLog would
        // wipe the flag.
        g_angles = AngleLog();
        g_angles.rotateFails = c.rotateFails;
        g_estimate = c.estimate;
        _qv_page_driver_set_hooks(&hooks);
        s->DeskewMode = c.deskewMode;
        const int findAt = c.findAtAngle;
        g_act = [findAt](BarcodeState *st, const QvReaderCall *call) {
            return st->rotationAngle == findAt ? report(st, call, "ROT") : 0;
        };
        readBitmap(&page.bm);
        std::vector<int> angles;
        // One angle yields many offers, so neighbouring repeats are merged to leave the order in
        // which the angles were read.
        for (const Seen &x : g_seen)
            if (angles.empty() || angles.back() != x.angle) angles.push_back(x.angle);
        EXPECT_EQ(angles, c.anglesRead);
        EXPECT_EQ(g_angles.rotated, c.rotations);
        // Results of a rotated read are mapped back from the first one it added.
        for (int from : g_angles.unrotatedFrom) EXPECT_EQ(from, 0);
    }

    // Two-way reading takes the place of both passes.
    g_seen.clear();
    g_angles = AngleLog();
    // The hooks from the loop above are still installed. With fakeUseTwoWay now answering 1, the
    // single call goes to fakeScanTwoWay and the line readers must get no offer.
    g_angles.twoWay = true;
    g_estimate.clear();
    readBitmap(&page.bm);
    EXPECT_EQ(g_angles.twoWayCalls, 1);
    EXPECT_TRUE(g_seen.empty());
}

}  // namespace

// ================================================================ real symbols

namespace {

using kbtest::Page;
using kbtest::PixelBuffer;
using kbtest::Symbol;

enum class Depth { Mono, MonoSetIsWhite, Grey, Bgr };

class PageDriverSymbols : public kbtest::SessionTest {
protected:
    PageDriverSymbols() : SessionTest(kbtest::kCode39Names) {}
    void Configure() override { o->TimeOut = 0; }
    // Reads a page at the given depth and checks that the pixels are left alone. The photometric
    // value has to go with the bit sense: 1 only for the buffer in which set bits are white.
    int read(const Page &page, Depth depth) {
        PixelBuffer buffer;
        uint16_t photometric = 0;
        switch (depth) {
        case Depth::Mono:
            buffer = kbtest::To1Bit(page);
            break;
        case Depth::MonoSetIsWhite:
            buffer = kbtest::To1Bit(page, kbtest::RowOrder::BottomUp, kbtest::BitSense::SetIsWhite);
            photometric = 1;
            break;
        case Depth::Grey:
            buffer = kbtest::ToGrey8(page);
            break;
        case Depth::Bgr:
            buffer = kbtest::ToBgr24(page);
            break;
        }
        // The record refers to the buffer's bytes, so it is made after the switch has filled the
        // buffer.
        QVBitmap bm = buffer.bitmap();
        const std::vector<uint8_t> before = buffer.bytes;
        const int n = QVReadBarCodeFromBitmap(s, &bm, 200.0f, &values, &types, photometric);
        EXPECT_EQ(buffer.bytes, before) << "the caller's pixels changed";
        return n;
    }

    char **values = nullptr;
    char **types = nullptr;
};

// A symbol turned by 90 degrees is read from top to bottom, so the angles run clockwise. Code 39
// has the same start and stop character, but its bar pattern is not symmetric, so the direction
// can still be told.
TEST_F(PageDriverSymbols, TurnedSymbolsAreReadInTheirDirection) {
    struct Case {
        double angle;
        int direction;  // 1 left to right, 2 top to bottom, 4 right to left, 8 bottom to top
        Depth depth;
    } cases[] = {
        {0, 1, Depth::Mono},   {90, 2, Depth::Mono},  {180, 4, Depth::Mono},
        {270, 8, Depth::Mono}, {0, 1, Depth::Grey},   {90, 2, Depth::Bgr},
        {180, 4, Depth::MonoSetIsWhite},
    };
    Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, "TURN39", 2);
    ASSERT_TRUE(sym.ok()) << sym.error;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " depth " << int(c.depth));
        Page page = kbtest::PageWithSymbol(sym, 20, c.angle);
        ASSERT_EQ(read(page, c.depth), 1);
        EXPECT_STREQ(values[0], "TURN39");
        EXPECT_STREQ(types[0], "CODE39");
        EXPECT_EQ(_qv_get_result_direction(s, 0), c.direction);
    }
}

TEST_F(PageDriverSymbols, SeveralSymbolsOnOnePageAreAllFoundAndOrdered) {
    Page page = kbtest::MakePage(700, 700);
    const char *data[] = {"TOP1", "MIDDLE2", "BOTTOM3"};
    for (int k = 0; k < 3; ++k) {
        Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, data[k], 2);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Paste(page, sym, 40, 30 + 230 * k);
    }
    ASSERT_EQ(read(page, Depth::Mono), 3);
    std::vector<std::string> got(values, values + 3);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(data, data + 3));
    // Ordered by position: the hand-out follows the found list, and each result
    // is at its own place on the page.
    for (int i = 0; i < 3; ++i) {
        // Compares pointers, not text: the strings handed out are the ones held by the found list,
        // so they depend on the session's results.
        EXPECT_EQ(values[i], s->ppFound[i]->pszValue);
        int32_t l, t, r, b;
        ASSERT_EQ(_qv_get_result_rect(s, i, &l, &t, &r, &b), 1);
        // Finds which symbol this result came from by its text, as the results need not come in
        // the order of data.
        int k = 0;
        while (got[i] != data[k]) ++k;
        EXPECT_LT(l, 40 + 40);
        EXPECT_GT(b - t, 10);
        const int centre = (t + b) / 2;
        // The symbols start at 30, 260 and 490. For k = 1 the centre must lie between 240 and 460,
        // and for k = 2 between 470 and 690, so the bands do not overlap and a result with another
        // symbol's place fails.
        EXPECT_GT(centre, 30 + 230 * k - 20) << got[i];
        EXPECT_LT(centre, 30 + 230 * k + 200) << got[i];
    }
    for (int i = 0; i + 1 < 3; ++i) {
        int32_t l0, t0, r0, b0, l1, t1, r1, b1;
        _qv_get_result_rect(s, i, &l0, &t0, &r0, &b0);
        _qv_get_result_rect(s, i + 1, &l1, &t1, &r1, &b1);
        // y grows downwards, so b0 < t1 would mean that result i lies wholly above the one after
        // it. The lowest symbol therefore comes out first and the top one last.
        EXPECT_FALSE(b0 < t1) << "a result lying wholly further down comes first";
    }
}

TEST_F(PageDriverSymbols, PagesWithoutASymbolGiveNothing) {
    Page blank = kbtest::MakePage(400, 300);
    EXPECT_EQ(read(blank, Depth::Mono), 0);
    Page text = kbtest::MakePage(600, 400);
    kbtest::AddTextClutter(text, 7);
    EXPECT_EQ(read(text, Depth::Grey), 0);
    EXPECT_EQ(s->nFound.load(), 0);
}

}  // namespace
