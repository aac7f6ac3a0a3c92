// The TIFF page loop and readers on files the tests write: which pages are read
// and in what order, PageNo across options blocks, MultipleRead and the split,
// failed pages, files that cannot be opened, the open-descriptor road, real
// Code 39 symbols in every compression and layout, and the opens under
// FilePathEncoding.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zint.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "files/open.h"
#include "files/tiff_loader.h"
#include "files/tiff_pages.h"
#include "linear/code39.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;
using kbtest::TiffCompression;
using kbtest::TiffPageEntry;
using kbtest::TiffPageOptions;
using kbtest::TiffPixels;

using kbtest::TempDir;

// ---------------------------------------------------------------- page loop with hooks

// What the page driver saw: one entry per options-block read of a page.
struct Visit {
    int page;   // iPage + 1
    int width;  // of the bitmap scanned
};
// The hooks are plain functions with no argument for a test's own data, so what they record and
// what they are told to do sits in these globals. Reset clears them between cases.
std::vector<Visit> g_visits;
std::map<int, std::string> g_valueOnPage;  // page from 1 -> value the page "holds"
int g_abortOnPage = 0;
std::vector<int> g_everyN, g_userValue;
// Holds the path given with each entry of g_everyN; a null path is kept as "(none)", which fails
// the comparison instead of building a string from null.
std::vector<std::string> g_everyNPaths;
int g_splitFileCalls = 0;
// Overwritten at every page and not cleared by Reset, so it means something only when g_visits
// shows that a page was read since.
u16 g_multipleReadSeen = 0;

// Takes the place of the decoder for one page: it notes the visit and adds a made-up result if
// g_valueOnPage has one for this page. It returns 0 even then, so the counts the tests expect come
// from the results stored in the state.
int RecordPage(BarcodeState *s, QVBitmap *bitmap, uint16_t) {
    // iPage counts from 0, while the tables of the tests and the page numbers of the results count
    // from 1.
    const int page = s->iPage + 1;
    g_visits.push_back({page, bitmap->bmWidth});
    g_multipleReadSeen = s->pOptionsList->MultipleRead;
    auto it = g_valueOnPage.find(page);
    if (it != g_valueOnPage.end()) {
        BarcodeGeometry g{};
        // The rectangle is arbitrary: the tests on this driver look at a result's value, type and
        // page, not at its coordinates.
        GEOM_LEFT(g) = 10, GEOM_TOP(g) = 10, GEOM_RIGHT(g) = 30, GEOM_BOTTOM(g) = 30;
        _qv_add_2d_bar_code(s, it->second.c_str(), "QRCODE", g, 10, 0, 100);
    }
    // The abort is raised after the visit and the value are recorded, so the aborting page is
    // still part of the expected visits: an abort on page 2 gives 1, 2.
    if (page == g_abortOnPage) s->bAbort = 1;
    return 0;
}
int SplitEveryN(int page, BarcodeState *, const char *path) {
    g_everyN.push_back(page);
    g_everyNPaths.push_back(path ? path : "(none)");
    return -1;
}
int SplitUserValue(BarcodeState *s) {
    g_userValue.push_back(s->iPage + 1);
    return 0;
}
// Counts calls only. The file road is expected to call this once per file whether or not a split
// is set, the descriptor road not at all.
void SplitFile(BarcodeState *) { ++g_splitFileCalls; }

// Only the page entry is filled. Both tables live as long as the program, so the pointers handed
// to the set_hooks calls cannot dangle.
const QvPageHooks kRecordingDriver = {RecordPage, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const QvTiffPageHooks kRecordingSplit = {nullptr, nullptr, SplitEveryN, SplitUserValue, SplitFile};

// Folds neighbouring visits of one page into one, since several options blocks may read the same
// page: 1, 2, 5, 5 becomes 1, 2, 5. A page that came back later, after another one, would still
// show up twice and fail the comparison.
std::vector<int> VisitedPages() {
    std::vector<int> out;
    for (const Visit &v : g_visits)
        if (out.empty() || out.back() != v.page) out.push_back(v.page);
    return out;
}

// Runs the real page loop and loader over real files, with the decoder and the split replaced by
// the recorders above.
class TiffPageLoop : public kbtest::SessionTest {
protected:
    TempDir dir;
    std::vector<Page> pages;

    void Configure() override { o->TimeOut = 0; }
    void SetUp() override {
        SessionTest::SetUp();
        _qv_page_driver_set_hooks(&kRecordingDriver);
        _qv_tiff_pages_set_hooks(&kRecordingSplit);
        Reset();
    }
    // The hooks are global to the program rather than part of a session. They have to go before
    // the next test, because TiffSymbols below relies on the real decoder.
    void TearDown() override {
        _qv_page_driver_set_hooks(nullptr);
        _qv_tiff_pages_set_hooks(nullptr);
        SessionTest::TearDown();
    }
    // Also wipes g_valueOnPage and g_abortOnPage, so a case calls this first and sets its values
    // afterwards. The session is left as it is: options and split settings have to be put back by
    // the test.
    void Reset() {
        g_visits.clear();
        g_valueOnPage.clear();
        g_abortOnPage = 0;
        g_everyN.clear();
        g_everyNPaths.clear();
        g_userValue.clear();
        g_splitFileCalls = 0;
    }
    // Blank pages whose widths tell them apart: page p is 40 + 8p wide.
    std::string WritePages(const std::string &name, int count, const std::set<int> &broken = {}) {
        // The bitmaps are kept in the fixture because the entries hold only pointers to them.
        pages.clear();
        for (int p = 1; p <= count; ++p) pages.push_back(kbtest::MakePage(40 + 8 * p, 24));
        // Addresses into pages are taken only now that it is full; a push_back after that could
        // move the elements and leave the entries pointing at freed memory.
        std::vector<TiffPageEntry> entries(static_cast<size_t>(count));
        for (int p = 1; p <= count; ++p) {
            entries[size_t(p - 1)].page = &pages[size_t(p - 1)];
            if (broken.count(p)) {
                // Separate colour planes: a page the loader refuses.
                entries[size_t(p - 1)].options.pixels = TiffPixels::Rgb;
                entries[size_t(p - 1)].options.planarSeparate = true;
            }
        }
        const std::string path = dir.File(name);
        EXPECT_TRUE(kbtest::WriteTiff(path, entries));
        return path;
    }
    // Sets the PageNo of the list's blocks (adding blocks as needed).
    void SetPageNumbers(const std::vector<int> &numbers) {
        // Walks along the list from its head and hides the fixture's own o. The list should hold a
        // single block on entry, because the head's pNext is overwritten as soon as a second
        // number is given.
        BarcodeOptions *o = s->pOptionsList;
        for (size_t k = 0; k < numbers.size(); ++k) {
            if (k > 0) {
                auto *next = new BarcodeOptions(*o);  // the state frees its blocks with delete
                // The copy constructor took over the links of the block before as well, so both
                // are set anew. All other options stay equal to that block's: {2, 4} gives two
                // blocks that differ in PageNo alone.
                next->pNext = nullptr;
                next->pPrev = o;
                o->pNext = next;
                o = next;
            }
            o->PageNo = u16(numbers[k]);
        }
    }
};

// Each row gives the settings and then what the loop must do with them on a five-page file. With
// values on pages 2 and 4 and MultipleRead off, reading stops at page 2 with one result; the same
// row with a split path reads all five pages and returns 2.
TEST_F(TiffPageLoop, PagesReadFollowPageNoMultipleReadAndTheSplit) {
    struct Case {
        const char *name;
        // One options block per number, where 0 stands for every page. A page is read when at
        // least one block asks for it, so {0, 5} still reads all five.
        std::vector<int> pageNo;
        int multipleRead;
        // Pages on which RecordPage adds a result.
        std::set<int> valuePages;
        int splitMode;  // -1: no split path
        int abortOnPage;
        std::vector<int> visited;
        int result;
        // Pages expected at the two split hooks. In mode 0 the user-value hook runs for pages
        // without a find, so finds on 2 and 4 leave 1, 3, 5; in mode 0x102 the other hook runs
        // after each page and this one stays silent.
        std::vector<int> userValue, everyN;
    } const cases[] = {
        {"every page", {0}, 1, {}, -1, 0, {1, 2, 3, 4, 5}, 0, {}, {}},
        {"PageNo 3 alone", {3}, 1, {}, -1, 0, {3}, 0, {}, {}},
        {"PageNo 2 and 4 in two blocks", {2, 4}, 1, {4}, -1, 0, {2, 4}, 1, {}, {}},
        {"PageNo beyond the file", {7}, 1, {}, -1, 0, {}, 0, {}, {}},
        {"one block for all, one for page 5", {0, 5}, 1, {}, -1, 0, {1, 2, 3, 4, 5}, 0, {}, {}},
        {"MultipleRead off stops at the first find", {0}, 0, {2, 4}, -1, 0, {1, 2}, 1, {}, {}},
        {"MultipleRead on reads on", {0}, 1, {2, 4}, -1, 0, {1, 2, 3, 4, 5}, 2, {}, {}},
        {"split forces every page", {0}, 0, {2, 4}, 0, 0, {1, 2, 3, 4, 5}, 2, {1, 3, 5}, {}},
        {"group split after every page", {0}, 0, {2}, 0x102, 0, {1, 2, 3, 4, 5}, 1, {}, {1, 2, 3, 4, 5}},
        {"abort ends the loop", {0}, 1, {}, -1, 2, {1, 2}, 0, {}, {}},
        {"abort with split", {0}, 0, {}, 0, 3, {1, 2, 3}, 0, {1, 2, 3}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session per case drops the options blocks that SetPageNumbers linked in, along
        // with the split settings and results of the case before.
        _qv_free_session(s);
        s = _qv_create_session();
        // Repeats what Configure does, since this session was made here and not by the fixture.
        s->pOptions->TimeOut = 0;
        Reset();
        const std::string path = WritePages("five.tif", 5);
        SetPageNumbers(c.pageNo);
        s->pOptionsList->MultipleRead = u16(c.multipleRead);
        if (c.splitMode >= 0) {
            _qv_copy_text(s->TifSplitPath, sizeof s->TifSplitPath, "/tmp/split-%d.tif");
            // The length is a field of its own and has to match the text; the tests switch the
            // split off by setting it to 0.
            s->tifSplitPathLength = u16(std::strlen(s->TifSplitPath));
            s->TifSplitMode = u16(c.splitMode);
        }
        for (int p : c.valuePages) g_valueOnPage[p] = "P" + std::to_string(p);
        g_abortOnPage = c.abortOnPage;

        char **values = nullptr, **types = nullptr;
        const int r = QVReadBarCodeFromTiff(s, path.c_str(), &values, &types);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(VisitedPages(), c.visited);
        // The width proves that the bitmap belongs to the page number reported with it: page 3
        // must be 40 + 8 * 3 = 64 wide. A loop that counted right but loaded the wrong directory
        // would fail here.
        for (const Visit &v : g_visits) EXPECT_EQ(v.width, 40 + 8 * v.page) << "page " << v.page;
        // The count is of the pages in the file, not of those read: it is 5 even for PageNo 3
        // alone or for PageNo 7, which reads none.
        EXPECT_EQ(s->nPages, 5);
        EXPECT_EQ(s->bPageMode, 1);
        EXPECT_EQ(g_userValue, c.userValue);
        EXPECT_EQ(g_everyN, c.everyN);
        for (const std::string &p : g_everyNPaths) EXPECT_EQ(p, path);
        // Once per file also when the loop was aborted or no page was wanted.
        EXPECT_EQ(g_splitFileCalls, 1);
        // The split's forced MultipleRead is seen by every page and undone afterwards.
        if (c.splitMode >= 0 && !g_visits.empty()) {
            EXPECT_EQ(g_multipleReadSeen, 1);
        }
        EXPECT_EQ(s->pOptionsList->MultipleRead, c.multipleRead);
        // The results come out in page order, with their pages.
        ASSERT_EQ(s->nFound, r > 0 ? r : 0);
        // Index of the result, which moves on only with pages that hold a value.
        int k = 0;
        for (int p : c.valuePages) {
            // A loop that stopped early has fewer results than valuePages: with values on 2 and 4
            // and MultipleRead off, r is 1 and page 4 has nothing to compare.
            if (k >= r) break;
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(std::string(values[k]), "P" + std::to_string(p));
            EXPECT_EQ(std::string(types[k]), "QRCODE");
            // The return value is the page of the result, counted from 1; the coordinates are not
            // wanted, so null is passed for them.
            EXPECT_EQ(_qv_get_result_rect(s, k, nullptr, nullptr, nullptr, nullptr), p);
            ++k;
        }
    }
}

// The error of a skipped page comes out only if no page had a find. With page 2 broken, finds on 1
// and 3 return 2, while no find at all returns -2 although pages 1, 3 and 4 were read.
TEST_F(TiffPageLoop, PagesThatFailToLoadAreSkipped) {
    struct Case {
        const char *name;
        std::set<int> broken;
        std::set<int> valuePages;
        bool split;
        int result;
        std::vector<int> visited;
    } const cases[] = {
        {"one broken page among finds", {2}, {1, 3}, false, 2, {1, 3, 4}},
        {"every page broken", {1, 2, 3, 4}, {}, false, -2, {}},
        {"every page broken, split on", {1, 2, 3, 4}, {}, true, -2, {}},
        {"last page broken after a find", {4}, {1}, false, 1, {1, 2, 3}},
        {"broken page, nothing found", {2}, {}, false, -2, {1, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // One session serves all rows, so MultipleRead and the split length are set back before
        // each of them.
        s->pOptionsList->MultipleRead = 1;
        s->tifSplitPathLength = 0;
        if (c.split) {
            _qv_copy_text(s->TifSplitPath, sizeof s->TifSplitPath, "/tmp/split.tif");
            s->tifSplitPathLength = u16(std::strlen(s->TifSplitPath));
            // Starting from off makes the later check tell: a forced MultipleRead that was not
            // undone when every page failed would still read 1.
            s->pOptionsList->MultipleRead = 0;
        }
        const std::string path = WritePages("broken.tif", 4, c.broken);
        for (int p : c.valuePages) g_valueOnPage[p] = "V" + std::to_string(p);
        char **values = nullptr, **types = nullptr;
        EXPECT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), c.result);
        EXPECT_EQ(VisitedPages(), c.visited);
        EXPECT_EQ(s->pOptionsList->MultipleRead, c.split ? 0 : 1);
        // Split hooks never run for a page that failed.
        for (int p : g_userValue) EXPECT_EQ(c.broken.count(p), 0u) << p;
    }
}

// A file cut short names a directory it no longer holds: the pages from there
// on are a skipped page (-1) of the loop, not the end of the file.
TEST_F(TiffPageLoop, ADirectoryThatCannotBeReadIsASkippedPage) {
    const std::string whole = WritePages("whole.tif", 3);
    Bytes bytes;
    ASSERT_TRUE(kbtest::ReadFile(whole, bytes));
    const std::string cut = dir.File("cut.tif");
    // Two thirds of the bytes keep the start of the file but not its last directory. Which page is
    // the first to be lost depends on how the file was laid out, so the checks below work from the
    // last visited page rather than a fixed number.
    ASSERT_TRUE(kbtest::WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3))));
    struct Case {
        const char *name;
        std::set<int> valuePages;
        int result;
    } const cases[] = {
        {"nothing found", {}, -1},
        {"the first page found", {1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        s->pOptionsList->MultipleRead = 1;
        for (int p : c.valuePages) g_valueOnPage[p] = "V" + std::to_string(p);
        char **values = nullptr, **types = nullptr;
        EXPECT_EQ(QVReadBarCodeFromTiff(s, cut.c_str(), &values, &types), c.result);
        const std::vector<int> visited = VisitedPages();
        // Has to stop the test when it fails, because back() on an empty vector is undefined.
        ASSERT_FALSE(visited.empty());
        EXPECT_LT(visited.back(), 3);
        // The skipped page is the one right after the last that was read, counted from 1. Its
        // error is -1, unlike the -2 of a page that is found but refused by the loader.
        EXPECT_EQ(s->skippedPages.last, visited.back() + 1);
        EXPECT_EQ(s->skippedPages.lastError, -1);
        // The whole file: nothing skipped.
        Reset();
        // Read on the same session, so this also shows that the skip noted for the cut file does
        // not linger. Reset has removed the values, hence the result 0.
        EXPECT_EQ(QVReadBarCodeFromTiff(s, whole.c_str(), &values, &types), 0);
        EXPECT_EQ(VisitedPages(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(s->skippedPages.last, 0);
    }
}

TEST_F(TiffPageLoop, TraceNamesTheFileAndTheSkippedPages) {
    // Page 2 is refused and no page holds a value, so the call returns -2. The attributes looked
    // for below are those of page 1, which is 40 + 8 = 48 wide.
    const std::string path = WritePages("traced.tif", 3, {2});
    const std::string trace = dir.File("trace.txt");
    ASSERT_EQ(_qv_trace_open(s, trace.c_str()), 1);
    char **values = nullptr, **types = nullptr;
    EXPECT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), -2);
    // The trace is closed before it is read back, so that text still in a buffer reaches the file.
    _qv_trace_close(s);
    Bytes bytes;
    ASSERT_TRUE(kbtest::ReadFile(trace, bytes));
    const std::string text(bytes.begin(), bytes.end());
    // All elements need the same type for the list to be deduced, which is why the literals are
    // wrapped in std::string. The lines are searched for one by one; their order is not checked.
    for (const std::string &line :
         {"QVReadBarCodeFromTiff: Start: " + path + "\n", std::string("TIF File attributes:\nLength = 24\nWidth = 48\n"),
          std::string("QVReadBarCodeFromTiff B: Call _QVReadBarCodeFromTiffPage for page 2\n"),
          std::string("QVReadBarCodeFromTiff B: Skip page due to error -2\n"),
          std::string("QVReadBarCodeFromTiff B: Call _QVReadBarCodeFromTiffPage for page 3\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(TiffPageLoop, FilesThatCannotBeOpened) {
    const Page page = kbtest::MakePage(48, 24);
    Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, page));
    // A classic TIFF header is 8 bytes long, so this file looks like a TIFF but ends before the
    // directory its header points to.
    Bytes cut(tiff.begin(), tiff.begin() + 8);
    Bytes bmp;
    ASSERT_TRUE(kbtest::WriteBmp(bmp, page));
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
    const Bytes empty;
    struct Case {
        const char *name;
        const Bytes *content;  // null: no file
    } const cases[] = {
        {"missing.tif", nullptr}, {"text.tif", &text}, {"cut.tif", &cut}, {"image.bmp", &bmp}, {"empty.tif", &empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        if (c.content) {
            ASSERT_TRUE(kbtest::WriteFile(path, *c.content));
        }
        // Cleared first, so the -1 seen afterwards was set by this call and not by the row before.
        s->nError = 0;
        s->pOptionsList->MultipleRead = 0;
        // A split length other than 0 makes the call treat the split as on, the case in which
        // MultipleRead is forced. On a failed open it must still be 0 afterwards.
        s->tifSplitPathLength = 5;
        char **values = nullptr, **types = nullptr;
        EXPECT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), -1);
        EXPECT_EQ(s->nError, -1);
        EXPECT_EQ(s->nPages, 0);
        EXPECT_EQ(s->pOptionsList->MultipleRead, 0);
        EXPECT_TRUE(g_visits.empty());
    }
    s->tifSplitPathLength = 0;
}

// The caller gives up the descriptor with the call, whether or not the file turns out to be a
// TIFF.
TEST_F(TiffPageLoop, OpenDescriptorRoadReadsEveryPageAndClosesTheDescriptor) {
    const std::string path = WritePages("four.tif", 4);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A number that a four-page file cannot produce, so any write to nPages would show.
    s->nPages = 99;
    g_valueOnPage[3] = "THREE";
    s->pOptionsList->MultipleRead = 1;
    char **values = nullptr, **types = nullptr;
    EXPECT_EQ(QVReadBarCodeFromFdTiff(s, fd, &values, &types), 1);
    EXPECT_EQ(VisitedPages(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::string(values[0]), "THREE");
    EXPECT_EQ(s->nPages, 99);          // this road does not count pages
    EXPECT_EQ(g_splitFileCalls, 0);    // nor run the split driver
    // Nothing may be opened between the call and this check: the system hands out the lowest free
    // descriptor, and a reused number would look as if it had never been closed.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // handed over: closed after the loop
    EXPECT_EQ(errno, EBADF);

    const std::string text = dir.File("text.tif");
    ASSERT_TRUE(kbtest::WriteFile(text, Bytes(100, 'z')));
    const int textFd = open(text.c_str(), O_RDONLY);
    // No descriptor at all, then a valid one on a hundred letters z; both must fail in the same
    // way.
    for (int bad : {-1, textFd}) {
        SCOPED_TRACE(bad);
        s->nError = 0;
        EXPECT_EQ(QVReadBarCodeFromFdTiff(s, bad, &values, &types), -1);
        EXPECT_EQ(s->nError, -1);
    }
    errno = 0;
    EXPECT_EQ(fcntl(textFd, F_GETFD), -1);  // closed although libtiff could not open it
    EXPECT_EQ(errno, EBADF);
}

// ---------------------------------------------------------------- real symbols

Page SymbolPage(const std::string &data, int module = 3) {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    const kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, data, module, so);
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns a Page.
    EXPECT_TRUE(sym.ok()) << sym.error;
    // Leaves 30 white pixels left and right and 25 above and below the symbol; Code 39 needs such
    // a quiet zone at its ends to be read.
    Page page = kbtest::MakePage(sym.width + 60, sym.height + 50);
    kbtest::Paste(page, sym, 30, 25);
    return page;
}

// No hooks are set here, so loader, page loop and decoder run together on rendered symbols.
class TiffSymbols : public kbtest::SessionTest {
protected:
    TempDir dir;
    TiffSymbols() : SessionTest(kbtest::kCode39Names) {}
    void Configure() override { o->TimeOut = 0; }
    // Copies the strings out for comparison with a list. A negative n or a null array gives an
    // empty list, so an error shows as a mismatch and not as a crash.
    std::vector<std::string> Values(int n, char **values) const {
        std::vector<std::string> out;
        for (int k = 0; k < n && values; ++k) out.push_back(values[k]);
        return out;
    }
};

TEST_F(TiffSymbols, EveryCompressionAndLayoutReadsTheSymbol) {
    struct Case {
        const char *name;
        TiffPixels pixels;
        TiffCompression compression;
        bool minIsWhite;
        // 0 writes strips. Other values are the tile size, which TIFF requires to be a multiple of
        // 16.
        int tile;
    };
    using C = TiffCompression;
    using P = TiffPixels;
    const Case cases[] = {
        {"group 4", P::Bilevel, C::Group4, true, 0},
        {"group 4 min-is-black", P::Bilevel, C::Group4, false, 0},
        {"group 3 1D", P::Bilevel, C::Group3_1D, true, 0},
        {"group 3 2D", P::Bilevel, C::Group3_2D, true, 0},
        {"lzw 1 bit", P::Bilevel, C::Lzw, true, 0},
        {"packbits 1 bit min-is-black", P::Bilevel, C::PackBits, false, 0},
        {"deflate 1 bit", P::Bilevel, C::Deflate, true, 0},
        {"none 1 bit", P::Bilevel, C::None, true, 0},
        {"none 1 bit min-is-black", P::Bilevel, C::None, false, 0},
        {"tiled 1 bit", P::Bilevel, C::Group4, true, 64},
        {"4 bit min-is-white", P::Grey4, C::None, true, 0},
        {"4 bit min-is-black", P::Grey4, C::Lzw, false, 0},
        {"8 bit min-is-white", P::Grey8, C::None, true, 0},
        {"8 bit min-is-black", P::Grey8, C::None, false, 0},
        {"8 bit lzw min-is-white", P::Grey8, C::Lzw, true, 0},
        {"8 bit deflate min-is-black", P::Grey8, C::Deflate, false, 0},
        {"8 bit jpeg", P::Grey8, C::Jpeg, false, 0},
        {"8 bit jpeg min-is-white", P::Grey8, C::Jpeg, true, 0},
        {"8 bit tiled min-is-white", P::Grey8, C::Lzw, true, 64},
        {"16 bit min-is-white", P::Grey16, C::None, true, 0},
        {"16 bit min-is-black", P::Grey16, C::Deflate, false, 0},
        {"rgb", P::Rgb, C::None, true, 0},
        {"rgb lzw", P::Rgb, C::Lzw, true, 0},
        {"rgb jpeg", P::Rgb, C::Jpeg, true, 0},
        {"palette 8", P::Palette8, C::None, true, 0},
        {"palette 4", P::Palette4, C::PackBits, true, 0},
        {"cmyk", P::Cmyk, C::Lzw, true, 0},
    };
    // Rendered once and written in each format, so a row that fails points to the format and not
    // to the picture.
    const Page page = SymbolPage("TIFF-39");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Options of the file to write; they hide the fixture's o, which holds the reading
        // options.
        TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.minIsWhite = c.minIsWhite;
        o.tileSize = c.tile;
        const std::string path = dir.File("symbol.tif");
        ASSERT_TRUE(kbtest::WriteTiff(path, page, o));
        char **values = nullptr, **types = nullptr;
        // Ends the test on any other count, because values[0] and types[0] are read next.
        ASSERT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), 1);
        EXPECT_EQ(std::string(values[0]), "TIFF-39");
        EXPECT_EQ(std::string(types[0]), "CODE39");
    }
}

// libtiff decodes old-style JPEG but has no encoder for it, so these pages come from a helper of
// their own.
TEST_F(TiffSymbols, OldStyleJpegPagesRead) {
    const Page page = SymbolPage("OJPEG");
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb);
        Fresh();
        Bytes bytes;
        ASSERT_TRUE(kbtest::WriteOldJpegTiff(bytes, page, rgb));
        const std::string path = dir.File("old.tif");
        ASSERT_TRUE(kbtest::WriteFile(path, bytes));
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), 1);
        EXPECT_EQ(std::string(values[0]), "OJPEG");
    }
}

// At 204 x 98 dpi a pixel is about twice as high as it is wide, so the loader doubles the rows
// before decoding. The rectangles must still be given in the rows of the file, which is what the
// bounds below check.
TEST_F(TiffSymbols, FaxPagesReadWithRectanglesInTheFilesRows) {
    const Page page = SymbolPage("FAX39", 3);
    struct Case {
        const char *name;
        float ydpi;
        TiffCompression compression;
        int doubled;
    } const cases[] = {
        {"204 x 98 group 3", 98, TiffCompression::Group3_1D, 1},
        {"204 x 98 group 4", 98, TiffCompression::Group4, 1},
        {"204 x 196 group 3", 196, TiffCompression::Group3_2D, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const std::string path = dir.File("fax.tif");
        ASSERT_TRUE(kbtest::WriteFaxTiff(path, page, 204, c.ydpi, c.compression));
        // The file is read back to learn how many rows were really stored, as the bounds are
        // scaled by that number.
        const std::vector<Page> stored = kbtest::ReadTiffPages(path);
        ASSERT_EQ(stored.size(), 1u);
        const int fileRows = stored[0].height;
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), 1);
        EXPECT_EQ(std::string(values[0]), "FAX39");
        EXPECT_EQ(s->bFaxRowsDoubled, c.doubled);
        int32_t left, top, right, bottom;
        ASSERT_EQ(_qv_get_result_rect(s, 0, &left, &top, &right, &bottom), 1);
        // The symbol's bars lie within the file's own rows (halved on a doubled page).
        const double scale = double(fileRows) / page.height;
        const auto &sym = page.symbols[0];
        // Four rows of slack on either side. With a scale of 0.5, bars in rows 40 to 100 of the
        // page are expected at 20 to 50 and accepted from 16 to 54.
        EXPECT_GE(top, int(sym.top * scale) - 4);
        EXPECT_LE(bottom, int(sym.bottom * scale) + 4);
        EXPECT_LT(bottom, fileRows);
        // The decoder need not report the full height of the bars, but more than a third of it:
        // for the same 60 rows at 0.5, more than 10.
        EXPECT_GT(bottom - top, int((sym.bottom - sym.top) * scale / 3));
    }
}

TEST_F(TiffSymbols, PagesOfDifferentSymbolsComeOutInPageOrder) {
    const Page p1 = SymbolPage("PAGE1"), p3 = SymbolPage("PAGE3"), p4 = SymbolPage("PAGE4", 2);
    const Page blank = kbtest::MakePage(300, 120);
    // Mixes bilevel, grey and colour pages and several compressions in one file, so nothing loaded
    // for one page may carry over to the next.
    std::vector<TiffPageEntry> entries(4);
    entries[0].page = &p1;
    entries[0].options.compression = TiffCompression::Group4;
    entries[1].page = &blank;
    entries[2].page = &p3;
    entries[2].options.pixels = TiffPixels::Grey8;
    entries[2].options.compression = TiffCompression::Lzw;
    entries[3].page = &p4;
    entries[3].options.pixels = TiffPixels::Rgb;
    entries[3].options.compression = TiffCompression::Jpeg;
    const std::string path = dir.File("four.tif");
    ASSERT_TRUE(kbtest::WriteTiff(path, entries));

    struct Case {
        const char *name;
        int multipleRead;
        int pageNo;
        std::vector<std::string> values;
        // Page numbers are those of the file, not a count of pages read: PageNo 3 alone gives one
        // result, on page 3.
        std::vector<int> pages;
    } const cases[] = {
        {"every page", 1, 0, {"PAGE1", "PAGE3", "PAGE4"}, {1, 3, 4}},
        {"PageNo 3", 1, 3, {"PAGE3"}, {3}},
        {"PageNo 4", 0, 4, {"PAGE4"}, {4}},
        {"PageNo 2: a blank page", 1, 2, {}, {}},
        {"first find only", 0, 0, {"PAGE1"}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        s->pOptionsList->MultipleRead = u16(c.multipleRead);
        s->pOptionsList->PageNo = u16(c.pageNo);
        char **values = nullptr, **types = nullptr;
        const int n = QVReadBarCodeFromTiff(s, path.c_str(), &values, &types);
        EXPECT_EQ(n, int(c.values.size()));
        EXPECT_EQ(Values(n, values), c.values);
        // Bounded by both counts, so a surplus result fails the checks above without running past
        // the end of c.pages.
        for (int k = 0; k < n && k < int(c.pages.size()); ++k)
            EXPECT_EQ(_qv_get_result_rect(s, k, nullptr, nullptr, nullptr, nullptr), c.pages[size_t(k)]);
    }

    // The same file through a descriptor.
    Fresh();
    s->pOptionsList->MultipleRead = 1;
    // Not closed here: the call below takes the descriptor over.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char **values = nullptr, **types = nullptr;
    const int n = QVReadBarCodeFromFdTiff(s, fd, &values, &types);
    EXPECT_EQ(Values(n, values), (std::vector<std::string>{"PAGE1", "PAGE3", "PAGE4"}));
}

// ---------------------------------------------------------------- opens by name

TEST(TiffFileOpen, Utf8ToWide) {
    struct Case {
        const char *text;
        // In UTF-16, so a character past U+FFFF takes two units: U+1F600 less 0x10000 is 0xF600,
        // whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        std::u16string wide;
        bool ok;
    } const cases[] = {
        {"abc", u"abc", true},
        {"caf\xC3\xA9", u"caf\u00E9", true},
        {"\xE2\x82\xAC", u"\u20AC", true},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
        {"", u"", false},
        {"\xC3", u"", false},              // cut sequence
        {"\xC0\x80", u"", false},          // overlong
        {"\xED\xA0\x80", u"", false},      // surrogate
        {"\xF4\x90\x80\x80", u"", false},  // past U+10FFFF
        {"a\xFFz", u"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char16_t *w = _qv_utf8_to_wide(c.text);
        EXPECT_EQ(w != nullptr, c.ok);
        if (w) {
            EXPECT_EQ(std::u16string(w), c.wide);
        }
        // The caller owns the returned text and releases it with free, which accepts the null of a
        // failed conversion.
        std::free(w);
    }
    EXPECT_EQ(_qv_utf8_to_wide(nullptr), nullptr);
}

TEST(TiffFileOpen, NamesOpenUnderTheirEncoding) {
    TempDir dir;
    const Page page = kbtest::MakePage(16, 8);
    const std::string utf8 = dir.File("caf\xC3\xA9.tif");
    // As UTF-8, E9 would begin a three-byte sequence, but a full stop follows. Encoding 0 opens
    // this name, while encoding 1 has to reject it before any file is looked for.
    const std::string latin1 = dir.File("caf\xE9.tif");  // not UTF-8
    ASSERT_TRUE(kbtest::WriteTiff(utf8, page));
    ASSERT_TRUE(kbtest::WriteTiff(latin1, page));
    const std::string missing = dir.File("missing.tif");
    BarcodeState *s = _qv_create_session();
    struct Case {
        const std::string *name;
        int encoding;
        bool opens;
        int fopenSError;  // 0 opened, -1 conversion failed, else errno
    } const cases[] = {
        {&utf8, 0, true, 0},     {&utf8, 1, true, 0},          {&latin1, 0, true, 0},
        {&latin1, 1, false, -1}, {&missing, 0, false, ENOENT}, {&missing, 1, false, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.name + " encoding " + std::to_string(c.encoding));
        // Each opening function gets the state, so changing this one field switches the encoding
        // for all the calls below.
        s->FilePathEncoding = u16(c.encoding);
        TIFF *t = _qv_tiff_open(s, c.name->c_str(), "r");
        EXPECT_EQ(t != nullptr, c.opens);
        if (t) TIFFClose(t);
        const int fd = _qv_open(s, c.name->c_str(), O_RDONLY);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) close(fd);
        // A marker that is not null and must never be used as a file: if the open fails, only a
        // call that sets the pointer to null itself passes the check that follows.
        FILE *fp = reinterpret_cast<FILE *>(1);
        EXPECT_EQ(_qv_fopen_s(s, &fp, c.name->c_str(), "rb"), c.fopenSError);
        EXPECT_EQ(fp != nullptr, c.opens);
        if (fp) fclose(fp);
        fp = _qv_fopen(s, c.name->c_str(), "rb");
        EXPECT_EQ(fp != nullptr, c.opens);
        if (fp) fclose(fp);
        // The page count opens through the same road.
        EXPECT_EQ(_qv_tif_page_count(s, c.name->c_str()), c.opens ? 1 : 0);
    }
    // This test has no fixture, so it releases the session itself.
    _qv_free_session(s);
}

}  // namespace
