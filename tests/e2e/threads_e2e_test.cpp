// Page-parallel and two-way reads end to end: a 20-page TIFF and a document of
// page callbacks read with 1, 2, 4 and 16 threads give the same ordered
// results; a bitmap scanned two-way reads as it does on one thread; instances
// with idle workers are destroyed, and the library unloaded, without hanging.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zint.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "core/workers.h"
#include "files/tiff_pages.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// Pages 1..20; every third page is blank, page 7 holds two symbols.
struct Document {
    std::vector<kbtest::Page> pages;
    std::vector<std::string> expected;  // values in page order, the lower first on a page
    std::vector<int> expectedPages;
};

// Builds the document once, on the first call, and hands out a reference to the same object
// afterwards. The tests, the TIFF writer's page pointers and the LoadPage context all point into
// it, so it must not be changed after that.
const Document &TwentyPages() {
    static const Document doc = [] {
        Document d;
        kbtest::SymbolOptions so;
        so.heightModules = 20;
        for (int p = 1; p <= 20; ++p) {
            kbtest::Page page = kbtest::MakePage(420, 260);
            // Pages 3, 6, 9, 12, 15 and 18 stay blank, which leaves 14 pages with a symbol. With
            // the second symbol on page 7, a full read gives 15 values.
            if (p % 3 != 0) {
                // The page number is padded to two digits, so page 7 gives PAGE07 and page 14
                // gives PAGE14, and every value has the same length.
                const std::string data = std::string(p < 10 ? "PAGE0" : "PAGE") + std::to_string(p);
                kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, data, 2, so), 30, 20);
                if (p == 7) {
                    // Lower on the page, so first in the page's order.
                    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "PAGE07B", 2, so), 30, 140);
                    d.expected.push_back("PAGE07B");
                    d.expectedPages.push_back(p);
                }
                // Values and page numbers are pushed in step, so index k of one list belongs to
                // index k of the other. Page 7 therefore appears twice in expectedPages.
                d.expected.push_back(data);
                d.expectedPages.push_back(p);
            }
            // A fractional module size, as a scan at another resolution gives it.
            d.pages.push_back(kbtest::Resize(page, 546, 338));
        }
        return d;
    }();
    return doc;
}

// Removed when the test program ends.
struct TempFile {
    std::string path, dir;
    ~TempFile() {
        // The file has to go first, because rmdir removes only an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

// Writes the document to a fresh temporary directory on the first call; later calls return the
// same path without writing again. The static TempFile removes both at program exit.
std::string TwentyPageTiff() {
    static TempFile file;
    static const bool written = [] {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char name[] = "/tmp/kb_threads_XXXXXX";
        file.dir = mkdtemp(name) ? name : "";
        file.path = file.dir + "/twenty.tif";
        std::vector<kbtest::TiffPageEntry> entries;
        for (const kbtest::Page &page : TwentyPages().pages) {
            kbtest::TiffPageEntry e;
            // The entry holds a pointer to the page and no copy. That works because the loop runs
            // over the static document, which outlives WriteTiff.
            e.page = &page;
            e.options.compression = kbtest::TiffCompression::Group4;
            entries.push_back(e);
        }
        return kbtest::WriteTiff(file.path, entries);
    }();
    // Checked outside the initialiser, so every test that asks for the path reports a failed
    // write, not just the first one.
    EXPECT_TRUE(written);
    return file.path;
}

class ThreadedPages : public kbtest::SessionTest {
protected:
    ThreadedPages() : SessionTest(kbtest::kCode39Names) {}
    void SetUp() override {
        // Sets the processor count to 16, the highest MaxThreads used below, so that the tests do
        // not depend on the machine they run on. It is done before the base SetUp so that the
        // session is set up under that count.
        _pl_set_processor_count_override(16);
        SessionTest::SetUp();
    }
    void TearDown() override {
        SessionTest::TearDown();
        // The override outlives the fixture, so it is put to 1 for the tests that follow, after
        // the base class has finished with its session.
        _pl_set_processor_count_override(1);
    }
    void Configure() override {
        o->TimeOut = 0;
        o->MultipleRead = 1;
    }
    struct Got {
        std::vector<std::string> values;
        std::vector<int> pages;
    };
    // Copies the strings and the page number of each result out of the session. The rectangle call
    // is used only for its return value, the page, hence the four null pointers. A failed read
    // with n = -1 gives empty lists.
    Got Collect(int n, char **values) {
        Got g;
        for (int k = 0; k < n && values; ++k) {
            g.values.push_back(values[k]);
            g.pages.push_back(_qv_get_result_rect(s, k, nullptr, nullptr, nullptr, nullptr));
        }
        return g;
    }
};

TEST_F(ThreadedPages, TwentyPageTiffGivesTheSameOrderedResultsWithEveryThreadCount) {
    const Document &doc = TwentyPages();
    const std::string path = TwentyPageTiff();
    for (int threads : {1, 2, 4, 16}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        Fresh();
        s->MaxThreads = u16(threads);
        char **values = nullptr, **types = nullptr;
        const int n = QVReadBarCodeFromTiff(s, path.c_str(), &values, &types);
        // Collected before the count is asserted, so that a wrong count can print the values that
        // were read.
        const Got got = Collect(n, values);
        ASSERT_EQ(n, int(doc.expected.size())) << testing::PrintToString(got.values);
        EXPECT_EQ(got.values, doc.expected);
        EXPECT_EQ(got.pages, doc.expectedPages);
        EXPECT_EQ(_qv_get_progress(s), 100);
        // The same session reads the file again with its workers kept.
        values = nullptr;
        // The repeated read must replace the earlier results: 15 values again, where adding to
        // them would give 30.
        EXPECT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), n);
        EXPECT_EQ(Collect(n, values).values, doc.expected);
    }
}

TEST_F(ThreadedPages, WithoutMultipleReadOneBestBarcodeAsOnOneThread) {
    const std::string path = TwentyPageTiff();
    // Without MultipleRead the test does not fix which of the 15 values wins, so the single result
    // is only looked up in this set.
    const std::set<std::string> all(TwentyPages().expected.begin(), TwentyPages().expected.end());
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        Fresh();
        // Set after Fresh, so that it overrides the 1 that Configure gives.
        o->MultipleRead = 0;
        s->MaxThreads = u16(threads);
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), 1);
        EXPECT_EQ(all.count(values[0]), 1u) << values[0];
        EXPECT_EQ(s->nFound.load(), 1);
    }
}

// Page numbers start at 1, so page 1 is pages[0]; a number outside the document gives null, the
// load failure. The function only reads the shared document, so several threads can be in it at
// once without a lock.
QVBitmap *LoadPage(void *context, int page, float *resolution, u16 *photometric) {
    const auto *doc = static_cast<const Document *>(context);
    if (page < 1 || page > int(doc->pages.size())) return nullptr;
    *resolution = 200.0f;
    *photometric = 0;
    // The pixel buffer is a temporary that dies on return, so the caller gets a malloc'ed copy.
    return kbtest::To1Bit(doc->pages[size_t(page - 1)]).MallocCopy();
}

TEST_F(ThreadedPages, PageCallbacksAreSharedAmongThreads) {
    const Document &doc = TwentyPages();
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        Fresh();
        s->MaxThreads = u16(threads);
        char **values = nullptr, **types = nullptr;
        const int n = QVReadBarCodeFromCallBack(s, "document", LoadPage, nullptr, nullptr,
                                                const_cast<Document *>(&doc), 20, &values, &types);
        const Got got = Collect(n, values);
        ASSERT_EQ(n, int(doc.expected.size())) << testing::PrintToString(got.values);
        EXPECT_EQ(got.values, doc.expected);
        EXPECT_EQ(got.pages, doc.expectedPages);
    }
    // A page that cannot be loaded fails the threaded read as it fails a serial one.
    Fresh();
    s->MaxThreads = 4;
    char **values = nullptr, **types = nullptr;
    // Asks for 22 pages of a 20-page document: LoadPage returns null for page 21, and the whole
    // read must give -1 instead of the values from the good pages.
    EXPECT_EQ(QVReadBarCodeFromCallBack(s, "document", LoadPage, nullptr, nullptr, const_cast<Document *>(&doc), 22,
                                        &values, &types),
              -1);
}

TEST_F(ThreadedPages, TwoWayScanOfOneBitmapReadsAsOnOneThread) {
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    kbtest::Page page = kbtest::MakePage(600, 600);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "ACROSS", 2, so), 40, 40);
    // Turned by 90 degrees against the first symbol. Scan lines in one direction cross the bars of
    // only one of the two, so finding both needs both passes.
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "DOWN", 2, so), 300, 200, 90);
    page = kbtest::Resize(page, 780, 780);
    kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
    std::vector<std::string> serial;
    std::vector<int> serialRects;
    // One thread must come first, because its results are the reference for the later counts.
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        Fresh();
        s->MaxThreads = u16(threads);
        QVBitmap bm = buffer.bitmap();
        char **values = nullptr, **types = nullptr;
        const int n = QVReadBarCodeFromBitmap(s, &bm, 200.0f, &values, &types, 0);
        ASSERT_EQ(n, 2);
        std::vector<std::string> got(values, values + n);
        std::vector<int> rects;
        for (int k = 0; k < n; ++k) {
            int32_t l, t, r, b;
            _qv_get_result_rect(s, k, &l, &t, &r, &b);
            rects.insert(rects.end(), {l / 8, t / 8, r / 8, b / 8, _qv_get_result_direction(s, k)});
        }
        if (threads == 1) {
            serial = got;
            serialRects = rects;
            // A read on one thread needs no partner, so the first worker slot must still be empty.
            EXPECT_EQ(s->workers[0].hThread, nullptr);
        } else {
            EXPECT_EQ(got, serial);
            EXPECT_EQ(rects.size(), serialRects.size());
            EXPECT_NE(s->workers[0].hThread, nullptr) << "the partner stays for the next page";
        }
    }
}

TEST(ThreadedWorkers, InstancesWithIdleWorkersAreDestroyed) {
    _pl_set_processor_count_override(4);
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    kbtest::Page page = kbtest::MakePage(400, 200);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "IDLE", 2, so), 30, 30);
    kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
    // Each round destroys the instance while the worker from its scan is idle. A worker that is
    // never woken would show as a test that does not end.
    for (int round = 0; round < 3; ++round) {
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetMaxThreads(inst, 2);
        EXPECT_EQ(mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1, 1,
                                           buffer.bytes.data()),
                  1);
        EXPECT_EQ(mtDestroyBarcodeInstance(inst), 0);
    }
    _pl_set_processor_count_override(1);
}

}  // namespace

// Present in a LeakSanitizer build only.
extern "C" void __lsan_disable(void) __attribute__((weak));
// A weak function that nothing defines has a null address, so both are tested before they are
// called.
extern "C" void __lsan_enable(void) __attribute__((weak));

namespace {

// These types stand in for the exported signatures, with the instance as void *. The compiler
// cannot check them against the library, so they must change whenever the exports do.
typedef void *(*CreateFn)(void);
typedef int (*DestroyFn)(void *);
typedef int (*MaxThreadsFn)(void *, int);
typedef int16_t (*ScanBitmapFn)(void *, int32_t, int32_t, int32_t, int32_t, uint16_t, uint16_t, void *);

TEST(ThreadedWorkers, UnloadingTheLibraryJoinsIdleWorkers) {
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    kbtest::Page page = kbtest::MakePage(400, 200);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "UNLOAD", 2, so), 30, 30);
    kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
    for (int round = 0; round < 2; ++round) {
        // The functions are fetched through this handle and not called by name, so the instances
        // and their workers belong to the library that dlclose releases.
        void *lib = dlopen(KB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto create = reinterpret_cast<CreateFn>(dlsym(lib, "mtCreateBarcodeInstance"));
        auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "mtDestroyBarcodeInstance"));
        auto maxThreads = reinterpret_cast<MaxThreadsFn>(dlsym(lib, "mtSetMaxThreads"));
        auto scan = reinterpret_cast<ScanBitmapFn>(dlsym(lib, "mtScanBarCodeFromBitmapA"));
        ASSERT_TRUE(create && destroy && maxThreads && scan);
        // One instance is destroyed; the other one the host forgets, and the
        // unload must still join its worker (its memory is the host's leak).
        void *a = create();
        ASSERT_TRUE(a);
        maxThreads(a, 2);
        EXPECT_EQ(scan(a, 0, buffer.width, buffer.height, buffer.stride, 1, 1, buffer.bytes.data()), 1);
        // Allocations made until __lsan_enable are left out of the leak report. The span covers
        // the scan of b as well as its creation, since the scan may allocate too.
        if (__lsan_disable) __lsan_disable();
        void *b = create();
        ASSERT_TRUE(b);
        maxThreads(b, 2);
        EXPECT_EQ(scan(b, 0, buffer.width, buffer.height, buffer.stride, 1, 1, buffer.bytes.data()), 1);
        if (__lsan_enable) __lsan_enable();
        // Must come before dlclose, because destroy points into the library. After it only b is
        // left, with its worker, for the unload to deal with.
        EXPECT_EQ(destroy(a), 0);
        EXPECT_EQ(dlclose(lib), 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- pages that cannot be read

namespace {

// Removes a folder and what the test wrote into it.
struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/kb_threadpages_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        const std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
    }
};

// Every file of a folder with its page count.
std::map<std::string, int> TiffFilesIn(const std::string &dir) {
    std::map<std::string, int> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = dir + "/" + e->d_name;
            int pages = -1;
            if (TIFF *tif = TIFFOpen(path.c_str(), "r")) {
                pages = int(TIFFNumberOfDirectories(tif));
                TIFFClose(tif);
            }
            out[e->d_name] = pages;
        }
        closedir(d);
    }
    return out;
}

// Group 4 pages; those in values carry a Code 39 symbol at 2.6 px a module, the
// pages in planar are RGB with one plane per sample (which the page loader refuses).
bool WriteBatch(const std::string &path, int count, const std::map<int, std::string> &values,
                const std::set<int> &planar) {
    std::vector<kbtest::Page> pages;
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    for (int p = 1; p <= count; ++p) {
        kbtest::Page page = kbtest::MakePage(400, 240);
        const auto it = values.find(p);
        if (it != values.end()) kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, it->second, 2, so), 20, 30);
        pages.push_back(kbtest::Resize(page, 520, 312));
    }
    std::vector<kbtest::TiffPageEntry> entries;
    for (int p = 1; p <= count; ++p) {
        kbtest::TiffPageEntry e;
        e.page = &pages[size_t(p - 1)];
        if (planar.count(p)) {
            e.options.pixels = kbtest::TiffPixels::Rgb;
            e.options.planarSeparate = true;
        } else {
            e.options.compression = kbtest::TiffCompression::Group4;
        }
        entries.push_back(e);
    }
    return kbtest::WriteTiff(path, entries);
}

struct ScanOutcome {
    int count = 0;
    int32_t error = 0;
    std::vector<std::string> values;
    std::vector<int> pages;
    std::map<std::string, int> files;
};

ScanOutcome ScanWithThreads(const std::string &path, int threads, const std::string &splitDir = "",
                            int multipleRead = 1) {
    ScanOutcome out;
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    EXPECT_NE(inst, nullptr);
    if (!inst) return out;
    mtSetMaxThreads(inst, threads);
    mtSetMultipleRead(inst, multipleRead);
    mtSetTimeOut(inst, 0);
    if (!splitDir.empty()) {
        // Every document gets a name, also the pages before the first barcode.
        const std::string pattern = splitDir + "/%d_%s.tif";
        mtSetTifSplitPath(inst, pattern.c_str());
        mtSetTifSplitMode(inst, 0);
    }
    out.count = mtScanBarCode(inst, path.c_str());
    out.error = mtGetLastError(inst);
    for (int16_t i = 1; i <= out.count; ++i) {
        out.values.push_back(mtGetBarString(inst, i));
        out.pages.push_back(mtGetBarStringPage(inst, i));
    }
    mtDestroyBarcodeInstance(inst);
    if (!splitDir.empty()) out.files = TiffFilesIn(splitDir);
    return out;
}

class ThreadedUnreadPages : public ::testing::Test {
protected:
    void SetUp() override { _pl_set_processor_count_override(16); }
    void TearDown() override { _pl_set_processor_count_override(1); }
    TempFolder dir;
};

// A page the loader refuses is skipped on every thread as on one: the other
// pages' barcodes, in the same order, the same split files, and a last error
// that says a page was not read.
TEST_F(ThreadedUnreadPages, ARefusedPageIsSkippedTheSameWayOnEveryThreadCount) {
    const std::string path = dir.path + "/batch.tif";
    ASSERT_TRUE(WriteBatch(path, 7, {{1, "DOC-A"}, {4, "DOC-B"}, {6, "DOC-C"}}, {3}));
    ScanOutcome one;
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        const std::string out = dir.path + "/out" + std::to_string(threads);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const ScanOutcome got = ScanWithThreads(path, threads, out);
        ASSERT_EQ(got.count, 3) << "error " << got.error;
        EXPECT_EQ(got.values, (std::vector<std::string>{"DOC-A", "DOC-B", "DOC-C"}));
        EXPECT_EQ(got.pages, (std::vector<int>{1, 4, 6}));
        EXPECT_EQ(got.error, 1018) << "page 3 was not read";
        if (threads == 1) {
            one = got;
            EXPECT_EQ(one.files.size(), 3u);
            int pages = 0;
            for (const auto &f : one.files) pages += f.second;
            EXPECT_EQ(pages, 7) << testing::PrintToString(one.files);
        } else {
            EXPECT_EQ(got.files, one.files);
        }
    }
    // Without MultipleRead one thread stops after the first page with a barcode:
    // a refused page after it is never reached, one before it is. Several threads
    // stop at the first barcode any of them finds, which may lie on a later page;
    // the last error is then that of a read that stopped there. The split reads
    // every page all the same.
    const std::string late = dir.path + "/late.tif", early = dir.path + "/early.tif";
    ASSERT_TRUE(WriteBatch(late, 7, {{2, "DOC-A"}, {6, "DOC-B"}}, {5}));
    ASSERT_TRUE(WriteBatch(early, 7, {{4, "DOC-A"}, {6, "DOC-B"}}, {2}));
    ScanOutcome oneSplit;
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads << ", MultipleRead 0");
        const ScanOutcome a = ScanWithThreads(late, threads, "", 0);
        ASSERT_EQ(a.count, 1);
        if (threads == 1) {
            EXPECT_EQ(a.pages[0], 2);
        }
        EXPECT_EQ(a.error, a.pages[0] > 5 ? 1018 : 0) << "page " << a.pages[0];
        const ScanOutcome b = ScanWithThreads(early, threads, "", 0);
        ASSERT_EQ(b.count, 1);
        if (threads == 1) {
            EXPECT_EQ(b.pages[0], 4);
        }
        EXPECT_EQ(b.error, 1018) << "page " << b.pages[0];
        const std::string out = dir.path + "/single" + std::to_string(threads);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const ScanOutcome c = ScanWithThreads(early, threads, out, 0);
        EXPECT_EQ(c.count, 2);
        EXPECT_EQ(c.values, (std::vector<std::string>{"DOC-A", "DOC-B"}));
        if (threads == 1) {
            oneSplit = c;
        } else {
            EXPECT_EQ(c.files, oneSplit.files);
        }
    }
    // Nothing but the refused page: its error is the scan's, on every thread count.
    const std::string refused = dir.path + "/refused.tif";
    ASSERT_TRUE(WriteBatch(refused, 4, {}, {1, 2, 3, 4}));
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads << ", every page refused");
        const ScanOutcome got = ScanWithThreads(refused, threads);
        EXPECT_EQ(got.count, -2);
        EXPECT_EQ(got.error, 1018);
    }
}

// A file cut short: the pages before the cut are read, and the last error says
// that pages after them were not.
TEST_F(ThreadedUnreadPages, AFileCutShortKeepsItsFirstPagesAndSaysSo) {
    const std::string whole = dir.path + "/whole.tif";
    ASSERT_TRUE(WriteBatch(whole, 3, {{1, "FIRST"}, {2, "SECOND"}, {3, "THIRD"}}, {}));
    kbtest::Bytes bytes;
    ASSERT_TRUE(kbtest::ReadFile(whole, bytes));
    const std::string cut = dir.path + "/cut.tif";
    ASSERT_TRUE(kbtest::WriteFile(cut, kbtest::Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)));
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << threads);
        const ScanOutcome whole3 = ScanWithThreads(whole, threads);
        EXPECT_EQ(whole3.count, 3);
        EXPECT_EQ(whole3.error, 0);
        const ScanOutcome got = ScanWithThreads(cut, threads);
        ASSERT_EQ(got.count, 1);
        EXPECT_EQ(got.values, std::vector<std::string>{"FIRST"});
        EXPECT_EQ(got.error, 1018);
    }
}

}  // namespace
