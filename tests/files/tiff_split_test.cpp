// The TIFF split: the ranges every mode gives for a found list (through a
// recording split callback), output names from TifSplitPath (never a printf
// format), the "USER" page values, the group hook, the range writer's refusals
// and failures, and the whole road end to end: real Code 39 pages scanned through
// the public interface and split into files that libtiff reads back.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>
#include <zint.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "files/pdf_writer.h"
#include "files/tiff_copy.h"
#include "files/tiff_split.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;

using kbtest::TempDir;

// One range the split handed on: output name and 1-based pages.
struct Range {
    // The output name exactly as the split handed it on, folder part included; nothing here
    // normalises it.
    std::string name;
    // Both ends are inclusive, so a one-page document has first equal to last. The last page is
    // kept as given, even when it lies past the end of the source.
    int first, last;
    bool operator==(const Range &o) const { return name == o.name && first == o.first && last == o.last; }
};
// Lets a failed comparison of range lists print names and pages, for example {out_2.tif 2-3},
// instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Range &r) {
    return os << "{" << r.name << " " << r.first << "-" << r.last << "}";
}

// Takes the place of the range writer: the split passes 0-based inclusive pages, and adding 1 to
// both ends turns pages 1 and 2 into 2-3, the numbering of the tables below. The context must be
// the fixture's range vector. Returning 0 reports success, so the split goes on to its next range.
int RecordRange(void *context, const char *, const char *output, int first, int last) {
    static_cast<std::vector<Range> *>(context)->push_back({output, first + 1, last + 1});
    return 0;
}

// Drives the split logic without touching a file: a session is given a pattern, a mode, a page
// count and made-up results, and the ranges it would write end up in a vector. Tests with tables
// call Fresh for each row, then Pattern and Found, and then run the split. Found depends on the
// session's current result count, so it must follow Fresh.
class Split : public ::testing::Test {
protected:
    // Owned by the fixture: Fresh replaces it and TearDown frees the last one. A pointer taken
    // from it before Fresh is dangling afterwards.
    BarcodeState *s = nullptr;
    // Registered with the session as callback context by address, so it must stay in place while
    // the session lives; clearing it is fine, because that does not move the vector object itself.
    std::vector<Range> ranges;
    void SetUp() override { Fresh(); }
    void TearDown() override { _qv_free_session(s); }
    // Gives a table row a session with no results, error or abort flag from the row before. The
    // assertion returns from this helper alone, not from the test that called it.
    void Fresh() {
        if (s) _qv_free_session(s);
        s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        ranges.clear();
        s->pfnSplitPages = RecordRange;
        s->pCallbackContext = &ranges;
        // The split needs a source name to pass on, but with the recorder in place this file does
        // not have to exist.
        _qv_copy_text(s->szFileName, sizeof s->szFileName, "source.tif");
    }
    void Pattern(const char *pattern) {
        _qv_copy_text(s->TifSplitPath, sizeof s->TifSplitPath, pattern);
        // The length is measured on the session's copy, not on the argument, so that it stays
        // right when a long pattern was cut to the buffer's size.
        s->tifSplitPathLength = u16(std::strlen(s->TifSplitPath));
    }
    // A found entry on a 1-based page (each at its own place, so that none is a duplicate).
    void Found(int page, const char *value) {
        // Results take their page from the session's current page, which counts from 0; it has to
        // be set before the result is added.
        s->iPage = page - 1;
        BarcodeGeometry g{};
        const int k = s->nFound;
        // The result count shifts the box: the first lies at 0 to 40, the second at 100 to 140,
        // the third at 200 to 240. Boxes therefore never overlap, even for one value twice on one
        // page.
        GEOM_LEFT(g) = 100 * k, GEOM_TOP(g) = 10, GEOM_RIGHT(g) = 100 * k + 40, GEOM_BOTTOM(g) = 30;
        ASSERT_GE(_qv_add_2d_bar_code(s, value, "QRCODE", g, 10, 0, 100), 0) << value;
    }
    // Expands a pattern for one document number and returns the name, or "(refused)" when the
    // function under test gives a negative result. A null value means that the document has no
    // barcode, which is passed on as index -1.
    std::string Name(const char *pattern, const char *value, int number) {
        Pattern(pattern);
        int index = -1;
        if (value) {
            // Read before Found runs, because the count at this moment is the index the new result
            // will get.
            index = s->nFound;
            Found(1, value);
        }
        char out[QV_SPLIT_NAME_SIZE];
        const int n = _qv_tifsplit_file_name(index, s, out, number);
        if (n < 0) return "(refused)";
        // The returned length has to agree with the terminated text in the buffer, so a name cut
        // short must report its cut length.
        EXPECT_EQ(size_t(n), std::strlen(out));
        return out;
    }
};

// ---------------------------------------------------------------- ranges of every mode

TEST_F(Split, EveryModeGivesItsRanges) {
    struct Hit {
        int page;
        const char *value;
    };
    // Shared by the first rows: five pages with A on page 2 and B on page 4. Mode 0 starts a
    // document at a barcode page (1, 2-3, 4-5), mode 1 ends one there (1-2, 3-4, 5), mode 2 leaves
    // the barcode pages out (1, 3, 5), and mode 3 keeps nothing but them (2, 4).
    const std::vector<Hit> ab = {{2, "A"}, {4, "B"}};
    // The mode has the group flag 0x100 with the group size below it: 0x102 makes groups of two,
    // and on five pages the third group is 5-6, since the range is not cut to the source here. A
    // size of 0 gives no range. Names show which result a document takes: in mode 1 the one that
    // ends it, in mode 2 the one before it.
    struct Case {
        const char *name;
        int mode, pages;
        std::vector<Hit> found;
        const char *pattern;
        std::vector<Range> expected;
    } const cases[] = {
        {"mode 0", 0, 5, ab, "out_%d.tif", {{"out_1.tif", 1, 1}, {"out_2.tif", 2, 3}, {"out_3.tif", 4, 5}}},
        {"mode 1", 1, 5, ab, "out_%d.tif", {{"out_1.tif", 1, 2}, {"out_2.tif", 3, 4}, {"out_3.tif", 5, 5}}},
        {"mode 2", 2, 5, ab, "out_%d.tif", {{"out_1.tif", 1, 1}, {"out_2.tif", 3, 3}, {"out_3.tif", 5, 5}}},
        {"mode 3", 3, 5, ab, "out_%d.tif", {{"out_1.tif", 2, 2}, {"out_2.tif", 4, 4}}},
        {"mode 4", 4, 5, ab, "out_%d.tif", {{"out_1.tif", 1, 1}, {"out_2.tif", 2, 3}, {"out_3.tif", 4, 5}}},
        {"mode 0x102", 0x102, 5, ab, "out_%d.tif", {{"out_1.tif", 1, 2}, {"out_2.tif", 3, 4}, {"out_3.tif", 5, 6}}},
        {"mode 0x100", 0x100, 5, ab, "out_%d.tif", {}},
        {"mode 5", 5, 5, ab, "out_%d.tif", {}},
        {"mode 0x200", 0x200, 5, ab, "out_%d.tif", {}},
        {"values name the files, mode 0", 0, 5, ab, "%s-%d.tif",
         {{"-1.tif", 1, 1}, {"A-2.tif", 2, 3}, {"B-3.tif", 4, 5}}},
        {"values name the files, mode 1", 1, 5, ab, "%s-%d.tif",
         {{"A-1.tif", 1, 2}, {"B-2.tif", 3, 4}, {"-3.tif", 5, 5}}},
        {"values name the files, mode 2", 2, 5, ab, "%s-%d.tif",
         {{"-1.tif", 1, 1}, {"A-2.tif", 3, 3}, {"B-3.tif", 5, 5}}},
        {"values name the files, mode 3", 3, 5, ab, "%s.tif", {{"A.tif", 2, 2}, {"B.tif", 4, 4}}},
        {"values name the files, mode 4", 4, 5, ab, "%s-%d.tif",
         {{"-1.tif", 1, 1}, {"A-2.tif", 2, 3}, {"B-3.tif", 4, 5}}},
        {"barcode on page 1, mode 0: no leading file", 0, 3, {{1, "X"}}, "f%d.tif", {{"f1.tif", 1, 3}}},
        {"no barcode, mode 0", 0, 4, {}, "%s%d.tif", {{"1.tif", 1, 4}}},
        {"no barcode, mode 1", 1, 4, {}, "%s%d.tif", {{"1.tif", 1, 4}}},
        {"no barcode, mode 2", 2, 4, {}, "%s%d.tif", {{"1.tif", 1, 4}}},
        {"no barcode, mode 3", 3, 4, {}, "%s%d.tif", {}},
        {"no barcode, mode 4", 4, 4, {}, "%s%d.tif", {{"1.tif", 1, 4}}},
        {"mode 4: X X Y", 4, 3, {{1, "X"}, {2, "X"}, {3, "Y"}}, "%s%d.tif", {{"X1.tif", 1, 2}, {"Y2.tif", 3, 3}}},
        {"mode 4: Y then X on a page after X", 4, 3, {{1, "X"}, {2, "Y"}, {2, "X"}}, "%s%d.tif",
         {{"X1.tif", 1, 1}, {"X2.tif", 2, 3}}},
        {"only the last result of a page delimits", 0, 4, {{2, "P"}, {2, "Q"}, {3, "R"}}, "%s%d.tif",
         {{"1.tif", 1, 1}, {"Q2.tif", 2, 2}, {"R3.tif", 3, 4}}},
        {"last page a barcode page, mode 1", 1, 3, {{3, "Z"}}, "%s%d.tif", {{"Z1.tif", 1, 3}}},
        {"groups of one", 0x101, 3, {}, "g%d.tif", {{"g1.tif", 1, 1}, {"g2.tif", 2, 2}, {"g3.tif", 3, 3}}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << i << " " << c.name);
        Fresh();
        Pattern(c.pattern);
        s->TifSplitMode = u16(c.mode);
        // No pages are read in this test, so the page count that closes the last range has to be
        // given by hand.
        s->nPages = c.pages;
        // Results are added in table order, which decides which of several on a page delimits: P
        // then Q on page 2 names the document after Q. In the mode 4 row with Y then X on page 2,
        // X is compared with page 1 as well, and still starts a new document because Y lies
        // between them.
        for (const Hit &h : c.found) Found(h.page, h.value);
        _qv_split_tif_file(s);
        EXPECT_EQ(ranges, c.expected);
    }
}

// Two documents never get one name: the later one takes "_2", "_3", ... before
// its extension, also for values that differ only in what names leave out or in
// ASCII case; mode 4 still groups only neighbouring pages. Every page is in
// exactly one range.
TEST_F(Split, DocumentsOfOneNameGetNumberedNames) {
    struct Hit {
        int page;
        const char *value;
    };
    // Expected names show how a taken name is avoided. INV001 twice gives INV001 and INV001_2; a
    // third value that really is INV001_2 then becomes INV001_2_2, and the next INV001 gets _3.
    // The comparison is made on finished names, so A/B and AB collide once the slash is dropped.
    struct Case {
        const char *name;
        int mode, pages;
        std::vector<Hit> found;
        const char *pattern;
        std::vector<Range> expected;
    } const cases[] = {
        {"the same value twice", 0, 5, {{1, "INV001"}, {3, "INV001"}}, "out/%s.tif",
         {{"out/INV001.tif", 1, 2}, {"out/INV001_2.tif", 3, 5}}},
        {"three times, and a value that is a numbered name", 3, 4,
         {{1, "INV001"}, {2, "INV001"}, {3, "INV001_2"}, {4, "INV001"}}, "%s.tif",
         {{"INV001.tif", 1, 1}, {"INV001_2.tif", 2, 2}, {"INV001_2_2.tif", 3, 3}, {"INV001_3.tif", 4, 4}}},
        {"values that differ in dropped characters", 0, 4, {{1, "A/B"}, {3, "AB"}}, "%s.tif",
         {{"AB.tif", 1, 2}, {"AB_2.tif", 3, 4}}},
        {"values that differ in case", 3, 2, {{1, "inv"}, {2, "INV"}}, "%s.tif", {{"inv.tif", 1, 1}, {"INV_2.tif", 2, 2}}},
        {"no extension", 3, 2, {{1, "X"}, {2, "X"}}, "%s", {{"X", 1, 1}, {"X_2", 2, 2}}},
        {"a PDF name without a dot stays a PDF name", 3, 2, {{1, "X"}, {2, "X"}}, "%s_pdf",
         {{"X_pdf", 1, 1}, {"X__2pdf", 2, 2}}},
        {"mode 4: X Y X", 4, 3, {{1, "X"}, {2, "Y"}, {3, "X"}}, "%s.tif",
         {{"X.tif", 1, 1}, {"Y.tif", 2, 2}, {"X_2.tif", 3, 3}}},
        {"a pattern without conversions, groups", 0x101, 3, {}, "%s_x.tif",
         {{"_x.tif", 1, 1}, {"_x_2.tif", 2, 2}, {"_x_3.tif", 3, 3}}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << i << " " << c.name);
        Fresh();
        Pattern(c.pattern);
        s->TifSplitMode = u16(c.mode);
        s->nPages = c.pages;
        for (const Hit &h : c.found) Found(h.page, h.value);
        _qv_split_tif_file(s);
        EXPECT_EQ(ranges, c.expected);
        // One counter for each source page, raised for each range that covers it. This catches a
        // page lost or written twice even if the expected table itself were wrong in that way.
        std::vector<int> seen(size_t(c.pages), 0);
        // The inner loop also stops at the page count, because a group's range may reach past the
        // last page and would index outside the vector.
        for (const Range &r : ranges)
            for (int p = r.first; p <= r.last && p <= c.pages; ++p) ++seen[size_t(p - 1)];
        // Mode 3 drops pages without a barcode by design, so its counts are compared with the
        // first page's count instead of 1. In these rows all mode 3 pages carry a barcode, so the
        // counts must be equal.
        EXPECT_EQ(seen, std::vector<int>(size_t(c.pages), c.mode == 3 ? seen[0] : 1));
        EXPECT_EQ(s->splitError, 0);
    }
}

// A part of a name longer than a file system takes keeps its start, a hash of
// the whole part and its extension; two long values with one start stay apart.
TEST_F(Split, LongValuesAreShortenedToDistinctNames) {
    // Both values have 291 characters and differ in the last one alone, so names made by plain
    // cutting would be the same. What keeps them apart must come from the whole value.
    const std::string a = std::string(290, 'v') + "A", b = std::string(290, 'v') + "B";
    Pattern("dir/%s.tif");
    s->TifSplitMode = 3;
    s->nPages = 3;
    Found(1, a.c_str());
    Found(2, b.c_str());
    // The first value again on page 3: its shortened name is already taken, so this also checks
    // that numbering still works on a shortened name.
    Found(3, a.c_str());
    _qv_split_tif_file(s);
    ASSERT_EQ(ranges.size(), 3u);
    std::set<std::string> names;
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.name);
        names.insert(r.name);
        ASSERT_EQ(r.name.compare(0, 4, "dir/"), 0);
        // The limit applies to a single path component, so the folder part is removed before
        // measuring.
        const std::string leaf = r.name.substr(4);
        EXPECT_LE(leaf.size(), 255u);
        // A person must still recognise the value in the file name, so at least its first 200
        // characters have to survive the shortening.
        EXPECT_EQ(leaf.compare(0, 200, a, 0, 200), 0);
        EXPECT_EQ(leaf.substr(leaf.size() - 4), ".tif");
    }
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(Split, NothingIsSplitWhenAbortedOffOrWithoutAPattern) {
    // A row breaks one condition and leaves the other two as a working split needs them, so an
    // empty result can be traced to that condition.
    struct Case {
        const char *name;
        const char *pattern;
        u16 splitAfterRead;
        bool abort;
    } const cases[] = {
        {"no pattern", "", 1, false},
        {"split after read off", "o%d.tif", 0, false},
        {"aborted", "o%d.tif", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Pattern(c.pattern);
        s->nPages = 3;
        Found(2, "V");
        // Set after Fresh and Found, since a new session brings its own default for this switch.
        s->SplitAfterRead = c.splitAfterRead;
        s->bAbort = c.abort ? 1 : 0;
        _qv_split_tif_file(s);
        EXPECT_TRUE(ranges.empty());
        // The same session is run again with groups of one. Groups need no barcodes, so this shows
        // that the three conditions also hold back the mode that would otherwise give three
        // ranges.
        s->TifSplitMode = 0x101;
        _qv_split_tif_file(s);
        EXPECT_TRUE(ranges.empty());
    }
}

// With the split driver off, the group hook writes each group as its first page
// is read; while the driver is to write the groups after the read, the hook
// writes nothing, so that no group is written twice under its name.
TEST_F(Split, GroupHookWritesAtTheFirstPageOfEachGroup) {
    Pattern("g%d.tif");
    s->nPages = 5;
    s->TifSplitMode = 0x102;
    // Either flag alone must silence the hook: the first pass has SplitAfterRead on without a page
    // loop, the second has the page loop active with SplitAfterRead off. Page 1 would start a
    // group in both, so -1 can come from nothing but the flags.
    for (const bool pageWorker : {false, true}) {
        s->SplitAfterRead = pageWorker ? 0 : 1;
        s->PageLoopActive = pageWorker ? 1 : 0;
        EXPECT_EQ(_qv_tifsplit_every_n_pages(1, s, "source.tif"), -1);
        EXPECT_TRUE(ranges.empty());
    }
    // Both flags have to be 0 before the hook writes anything, so the table below depends on these
    // two lines.
    s->PageLoopActive = 0;
    s->SplitAfterRead = 0;
    // The page counts from 1, and the hook acts when page - 1 is a multiple of the group size. For
    // size 3, page 4 gives 3 / 3 = 1, the second group, so g2.tif gets pages 4-6. Page 2 of a
    // group of two, page 0, size 0 and a mode without the group flag all return -1.
    struct Case {
        u16 mode;
        int page;
        int result;
        std::vector<Range> expected;
    } const cases[] = {
        {0x102, 1, 0, {{"g1.tif", 1, 2}}}, {0x102, 2, -1, {}}, {0x102, 3, 0, {{"g2.tif", 3, 4}}},
        {0x102, 5, 0, {{"g3.tif", 5, 6}}}, {0x100, 1, -1, {}},  {0x002, 1, -1, {}},
        {0x103, 4, 0, {{"g2.tif", 4, 6}}}, {0x101, 0, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << std::dec << " page " << c.page);
        // The session is kept from row to row here, so the recorder is emptied by hand. The file
        // number comes from the page, not from earlier calls, which is why rows may jump between
        // modes.
        ranges.clear();
        s->TifSplitMode = c.mode;
        EXPECT_EQ(_qv_tifsplit_every_n_pages(c.page, s, "source.tif"), c.result);
        EXPECT_EQ(ranges, c.expected);
    }
    // Mode and page are good for a group in the last two checks; the first lacks a source name and
    // the second a pattern, and either one is enough for -1.
    EXPECT_EQ(_qv_tifsplit_every_n_pages(1, s, nullptr), -1);
    Pattern("");
    s->TifSplitMode = 0x101;
    EXPECT_EQ(_qv_tifsplit_every_n_pages(1, s, "source.tif"), -1);
    EXPECT_TRUE(ranges.empty());
}

// The callback page loop (the PDF road) runs the split through its callback.
TEST_F(Split, CallbackPageLoopSplitsThroughItsCallback) {
    // The fixture's recorder is taken off, so that the split has to go through the callback handed
    // to the read call.
    s->pfnSplitPages = nullptr;
    Pattern("part%d.pdf");
    // Its address travels through the read call as the user pointer; the count shows that the
    // loader was asked once for each of the three pages.
    struct Context {
        int loads = 0;
    } context;
    // Delivers a blank page. It captures nothing, because the interface takes a plain function
    // pointer, and reaches its counter through the context.
    auto load = [](void *ctx, int, float *dpi, u16 *photometric) -> QVBitmap * {
        ++static_cast<Context *>(ctx)->loads;
        auto *bm = static_cast<QVBitmap *>(std::calloc(1, sizeof(QVBitmap)));
        // One bit a pixel makes 64 / 8 = 8 bytes a row, and 16 rows need the 128 bytes allocated
        // next. Width, row size and buffer must be changed together.
        bm->bmWidth = 64, bm->bmHeight = 16, bm->bmWidthBytes = 8, bm->bmPlanes = 1, bm->bmBitsPixel = 1;
        bm->bmBits = std::calloc(8 * 16, 1);
        *dpi = 200;
        *photometric = 0;
        // Header and pixels were allocated separately and are both handed to the caller; this test
        // does not free them.
        return bm;
    };
    // Static because a lambda without captures can use it and still convert to a function pointer.
    // It is cleared first, so a repeated run in one process starts empty.
    static std::vector<Range> seen;
    seen.clear();
    auto split = [](void *, const char *source, const char *output, int first, int last) {
        seen.push_back({std::string(source) + ">" + output, first + 1, last + 1});
        return 0;
    };
    char **values = nullptr, **types = nullptr;
    // Three blank pages hold no barcode, so the result is 0, yet the split still runs: without a
    // delimiter the whole source becomes one document, pages 1-3.
    EXPECT_EQ(QVReadBarCodeFromCallBack(s, "doc.pdf", load, nullptr, split, &context, 3, &values, &types), 0);
    EXPECT_EQ(context.loads, 3);
    EXPECT_EQ(seen, (std::vector<Range>{{"doc.pdf>part1.pdf", 1, 3}}));
}

// ---------------------------------------------------------------- output names

TEST_F(Split, OutputNamesExpandOnlyNumberAndValue) {
    const std::string long259(259, 'p');
    // Too long for the name buffer together with other text. With two conversions the full text
    // would be 200 + 300 + 300 = 800 characters, and the cut at 511 leaves the prefix, one whole
    // value and 11 characters of the second.
    const std::string value300(300, 'v');
    const std::string twoValues = long259.substr(0, 200) + "%s%s";
    // The patterns have at most the number and the value to insert. Other conversions are dropped,
    // as "a%xb%d" becomes ab1; a pattern that inserts neither gets the number before its
    // extension, as split.tif becomes split1.tif, so that several documents do not fall on one
    // name.
    struct Case {
        const char *pattern;
        const char *value;  // null: no result
        int number;
        std::string expected;
    } const cases[] = {
        {"out_%d.tif", nullptr, 1, "out_1.tif"},
        {"out_%d.tif", nullptr, 12, "out_12.tif"},
        {"page%03d.tif", nullptr, 1, "page001.tif"},
        {"doc%05d_%s.tif", "A", 42, "doc00042_A.tif"},
        {"x%-4d|", nullptr, 7, "x7   |"},
        {"x%+d %4d", nullptr, 7, "x+7    7"},
        {"a%xb%d", nullptr, 1, "ab1"},
        {"out%d%", nullptr, 1, "out1"},
        {"%s.tif", "1/2\\3", 1, "123.tif"},
        {"%s.tif", "a\x01" "b\tc\x7f" "d", 1, "abcd.tif"},
        {"%s%s.tif", "AB", 1, "ABAB.tif"},
        {"%s.tif", nullptr, 1, ".tif"},  // refused by the writer, not here
        // Conversions that would read other arguments are never formatted.
        {"%n%d.tif", nullptr, 3, "3.tif"},
        {"%5s%d", nullptr, 3, "s3"},
        {"%p%x%d", nullptr, 3, "3"},
        {"%9999d", nullptr, 3, "%9999d3"},
        // No conversion: "%%" as a format has it, else the number before the extension.
        {"100%%.tif", nullptr, 2, "100%.tif"},
        {"%x.tif", nullptr, 2, "%x2.tif"},
        {"split.tif", nullptr, 1, "split1.tif"},
        {"split.tiff", nullptr, 1, "split1.tiff"},
        {"split", nullptr, 1, "split1"},
        {"a.b.c", nullptr, 4, "a4.b4.c"},
        {"dir.d/name", nullptr, 3, "dir.d/name3"},
        {"report_pdf", nullptr, 2, "report_pdf2"},
        // Names without a name of their own are refused.
        {"%s", "", 1, "(refused)"},
        {"%s", ".", 1, "(refused)"},
        {"%s", "..", 1, "(refused)"},
        {"dir/%s", "..", 1, "(refused)"},
        {"dir/%s", "/", 1, "(refused)"},
        {"%s", "../..", 1, "...."},
        // Long patterns and values are cut to 511 characters.
        {long259.c_str(), value300.c_str(), 1, std::string(long259 + "1")},
        {twoValues.c_str(), value300.c_str(), 1,
         (long259.substr(0, 200) + value300 + value300).substr(0, 511)},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << i << " " << c.pattern);
        // Name adds a result when the row has a value and uses its index, so a session left over
        // from the row before would carry older results along.
        Fresh();
        EXPECT_EQ(Name(c.pattern, c.value, c.number), c.expected);
    }
}

// ---------------------------------------------------------------- USER values

TEST_F(Split, UserValuesFromTifSplitValues) {
    // The two sides of the length limit: 259 characters are accepted and 260 are refused, for a
    // key as well as for a value.
    const std::string v259(259, 'x'), v260(260, 'x');
    // The result is 1 when a value was added, 0 when no entry matches the page, and -1 when an
    // entry is too long. The walk goes from left to right and ends at the match, so a too long
    // entry matters before the match but not after it.
    struct Case {
        const char *name;
        std::string values;
        int page;  // 1-based
        int result;
        const char *value;  // expected "USER" value when result is 1
    } const cases[] = {
        {"first entry", "1=first, 3 = third", 1, 1, "first"},
        {"blank after '=' belongs to the value", "1=first, 3 = third", 3, 1, " third"},
        {"no entry for the page", "1=first, 3 = third", 2, 0, nullptr},
        {"blanks inside the key are left out", "1 0=ten", 10, 1, "ten"},
        {"sign and leading zeros", "+02=two", 2, 1, "two"},
        {"a further '=' is dropped", "2=a=b", 2, 1, "ab"},
        {"blank value kept", "2= ", 2, 1, " "},
        {"entry without '='", "2,2=b", 2, 1, "b"},
        {"key without digits is 0", "x=1", 1, 0, nullptr},
        {"first match wins", "1=a,1=b", 1, 1, "a"},
        {"walk ends at the matching entry", ("1=a,2=" + v260).c_str(), 1, 1, "a"},
        {"value of 259 characters", "1=" + v259, 1, 1, v259.c_str()},
        {"value of 260 characters", "1=" + v260, 1, -1, nullptr},
        {"key of 260 characters", v260 + "=1", 1, -1, nullptr},
        {"long entry before the match", "2=" + v260 + ",1=a", 1, -1, nullptr},
        {"empty text", "", 1, 0, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << i << " " << c.name);
        Fresh();
        // Allocated with room for the terminator and handed to the session, which holds the
        // pointer from here on; the test does not free it.
        s->TifSplitValues = static_cast<char *>(std::malloc(c.values.size() + 1));
        std::memcpy(s->TifSplitValues, c.values.c_str(), c.values.size() + 1);
        // The entries are keyed by 1-based page while the session counts from 0, so key 3 has to
        // match when this is 2.
        s->iPage = c.page - 1;
        EXPECT_EQ(_qv_tifsplit_user_value(s), c.result);
        if (c.result == 1) {
            // Has to stop the test on failure, because the lines after it read the first result.
            ASSERT_EQ(s->nFound, 1);
            EXPECT_STREQ(s->ppFound[0]->pszValue, c.value);
            EXPECT_STREQ(s->ppFound[0]->pszType, "USER");
            EXPECT_EQ(s->ppFound[0]->position.page, c.page - 1);
            // A USER value comes from the settings and not from the image, so its box is empty,
            // while its page is still the current one, counted from 0.
            EXPECT_EQ(s->ppFound[0]->position.left, 0);
            EXPECT_EQ(s->ppFound[0]->position.bottom, 0);
        } else {
            // Both "no entry" and "refused" must leave the result list alone; half a value would
            // otherwise name a document.
            EXPECT_EQ(s->nFound, 0);
        }
    }
    Fresh();
    EXPECT_EQ(_qv_tifsplit_user_value(s), 0);  // no TifSplitValues at all
}

// ---------------------------------------------------------------- the range writer

// A multi-page TIFF whose pages tell themselves apart by width (20 + 8 * page).
std::string WritePages(const TempDir &dir, const char *name, int pages) {
    // Filled completely before addresses are taken from it: the entries below keep pointers to
    // these pages, and another push_back could move them.
    std::vector<Page> store;
    for (int p = 1; p <= pages; ++p) {
        // Gives widths 28, 36, 44, 52 and 60 for five pages, which PagesIn turns back into page
        // numbers. The base 20 and the step 8 must stay the same in both functions.
        Page page = kbtest::MakePage(20 + 8 * p, 12, 255);
        kbtest::FillRect(page, p, 2, p + 6, 9, 0);
        store.push_back(page);
    }
    std::vector<kbtest::TiffPageEntry> entries;
    for (const Page &p : store) {
        kbtest::TiffPageOptions o;
        o.compression = kbtest::TiffCompression::Group4;
        entries.push_back({&p, o});
    }
    const std::string path = dir.File(name);
    EXPECT_TRUE(kbtest::WriteTiff(path, entries));
    return path;
}

// The 1-based source pages a file holds (by width), or {-1} when libtiff cannot read it.
std::vector<int> PagesIn(const std::string &path) {
    // Reads the page numbers back from the widths: a 36 pixel page gives (36 - 20) / 8 = 2. Order
    // and repeats are kept, so an appended file can show 5, 1, 1, 2.
    std::vector<int> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return {-1};
    // Opening a file for reading already loads its first directory, so the body runs before the
    // first step to a next one; a plain while loop would skip page 1.
    do {
        uint32_t w = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        out.push_back((int(w) - 20) / 8);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

// The PDF writer hook is a plain function pointer without a context for the test, so the fake one
// leaves its records in these globals. The test resets the call count for each row; the other two
// are overwritten by a call.
int g_pdfCalls = 0;
std::string g_pdfArgs;
std::vector<int> g_pdfPages;
// Stands in for the PDF writer: it notes its arguments, looks into the TIFF it was given and
// leaves a small file under the PDF name. The TIFF has to be read during the call, because it is
// expected to be gone once the range writer returns.
int FakePdfWriter(BarcodeState *, const char *tiffName, const char *pdfName, int firstPage, int lastPage,
                  const char *keywords) {
    ++g_pdfCalls;
    g_pdfArgs = std::string(tiffName) + "|" + pdfName + "|" + std::to_string(firstPage) + "-" +
                std::to_string(lastPage) + "|" + (keywords ? keywords : "(none)");
    g_pdfPages = PagesIn(tiffName);
    FILE *f = std::fopen(pdfName, "wb");
    // A result other than 0 stands for a failed writer, as opposed to the 0 at the end.
    if (!f) return 1;
    std::fputs("%PDF-1.4\n", f);
    std::fclose(f);
    return 0;
}

// Runs the same session against real files: a five-page source in a temporary folder and no
// recorder, so that ranges reach the range writer. The PDF writer is removed as well, which makes
// PDF output fail unless a test installs one. Pages are recognised in the output by their width.
class SplitFiles : public Split {
protected:
    TempDir dir;
    std::string source;
    void SetUp() override {
        // Has to come first, because it creates the session that the lines below change, and it
        // installs the recorder that is then taken off.
        Split::SetUp();
        source = WritePages(dir, "source.tif", 5);
        s->pfnSplitPages = nullptr;
        s->nPages = 5;
        _qv_tifsplit_set_pdf_writer(nullptr);
    }
    void TearDown() override {
        // The writer hook belongs to the process and not to the session, so it has to be put back
        // or later tests would run without PDF output.
        _qv_tifsplit_set_pdf_writer(_qv_split_pdf_writer);
        Split::TearDown();
    }
    // Pages count from 0 and both ends are inclusive, unlike the tables of recorded ranges. Index
    // -1 means that no result belongs to the document.
    int Write(const std::string &name, int first, int last, const char *mode = "w", int index = -1) {
        return _qv_write_tif_pages(s, source.c_str(), name.c_str(), first, last, index, mode, -1);
    }
};

TEST_F(SplitFiles, RangesAndNamesThatAreRefused) {
    // The refusals concern the range (on five pages, 5 is already past the end), a name without a
    // base before its extension, a path that is a folder, and an output that is the source.
    // "/./source.tif" shows that the source must be recognised by more than its spelling, since
    // opening it for writing would destroy it.
    struct Case {
        const char *name;
        std::string output;
        int first, last;
    } const cases[] = {
        {"first past the last page", dir.File("a.tif"), 5, 6},
        {"last below 0", dir.File("a.tif"), 0, -1},
        {"last before first", dir.File("a.tif"), 3, 2},
        {".tif alone", ".tif", 0, 1},
        {".TIFF alone", ".TIFF", 0, 1},
        {"empty base in a folder", dir.File(".tif"), 0, 1},
        {"empty base after a backslash", "C:\\out\\.pdf", 0, 1},
        {"empty name", "", 0, 1},
        {"folder name", dir.path() + "/", 0, 1},
        {"dot", dir.File("."), 0, 1},
        {"dot dot", dir.File(".."), 0, 1},
        {"longer than 502 characters", dir.File(std::string(503, 'n')), 0, 1},
        {"the source itself", source, 0, 1},
        {"the source by another name", dir.path() + "/./source.tif", 0, 1},
        {"a folder that does not exist", dir.File("missing/out.tif"), 0, 1},
        {"PDF without a PDF writer", dir.File("a.pdf"), 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(c.output, c.first, c.last), -1);
        // Checked after each row, so that a refusal which first creates an empty output, or a
        // temporary file for the PDF case, is caught with the row that caused it.
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"source.tif"}));
    }
    // The source is untouched.
    EXPECT_EQ(PagesIn(source), (std::vector<int>{1, 2, 3, 4, 5}));
    // Name and range are good here; the refusal comes from a source that does not exist.
    EXPECT_EQ(_qv_write_tif_pages(s, dir.File("none.tif").c_str(), dir.File("b.tif").c_str(), 0, 1, -1, "w", 5), -1);
}

TEST_F(SplitFiles, RangesAreWrittenAndAppended) {
    // The rows share one output file and must run in this order, since "a" builds on what the row
    // before left. After {5}, appending range 0-0 gives {5, 1}, and appending -3 to 1, which
    // starts at page 0, gives {5, 1, 1, 2}. The final "w" shows that the old pages are dropped.
    struct Case {
        int first, last;
        const char *mode;
        int result;
        std::vector<int> pages;  // of out.tif afterwards
    } const cases[] = {
        {1, 2, "w", 0, {2, 3}},
        {4, 9, "w", 0, {5}},           // the writer stops at the source's last page
        {0, 0, "a", 0, {5, 1}},        // appended to the file before
        {-3, 1, "a", 0, {5, 1, 1, 2}}, // a first below 0 starts at the first page
        {0, 4, "w", 0, {1, 2, 3, 4, 5}},
    };
    const std::string out = dir.File("out.tif");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "-" << c.last << " " << c.mode);
        EXPECT_EQ(Write(out, c.first, c.last, c.mode), c.result);
        EXPECT_EQ(PagesIn(out), c.pages);
    }
    // An abort before the first page writes nothing and says so.
    s->bAbort = 1;
    // Range and name would be accepted without the abort flag, so -1 and the absent file are due
    // to it alone.
    EXPECT_EQ(Write(dir.File("aborted.tif"), 0, 4), -1);
    EXPECT_EQ(dir.Files().count("aborted.tif"), 0u);
}

TEST_F(SplitFiles, APageThatCannotBeCopiedFailsTheRange) {
    // 4-bit samples in separate tiled planes are beyond the copier.
    const std::string odd = dir.File("odd.tif");
    TIFF *t = TIFFOpen(odd.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 4);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    // With separate planes a tile holds one sample: 16 pixels of 4 bits are 8 bytes a row, times
    // 16 rows, 128 bytes.
    std::vector<uint8_t> tile(size_t(TIFFTileSize64(t)), 0x5A);
    // Three planes of two tiles side by side cover the 32 by 16 image, so six tiles make the page
    // complete and readable; it is the copying that must fail, not the source.
    for (uint16_t sample = 0; sample < 3; ++sample)
        for (uint32_t x = 0; x < 32; x += 16) ASSERT_GE(TIFFWriteTile(t, tile.data(), x, 0, 0, sample), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    // The failure is expected, so libtiff's messages are silenced. The handler applies to the
    // whole process and is put back right after the call.
    const TIFFErrorHandler old = TIFFSetErrorHandler(nullptr);
    EXPECT_EQ(_qv_write_tif_pages(s, odd.c_str(), dir.File("copy.tif").c_str(), 0, 0, -1, "w", 1), -1);
    TIFFSetErrorHandler(old);
    // A document none of whose pages can be copied is not written at all.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"odd.tif", "source.tif"}));
    // The return value tells the caller about this range, while the session's error is what a scan
    // can report later.
    EXPECT_EQ(s->splitError, QV_ERR_SPLIT_DOCUMENT);
}

TEST_F(SplitFiles, PdfOutputsGoThroughATemporaryTiff) {
    _qv_tifsplit_set_pdf_writer(FakePdfWriter);
    // The only result, at index 0. The table's indexes -1 and 7 name no result, so the writer must
    // get no keywords for them instead of reading outside the list.
    Found(2, "KEYWORDS");
    // The temporary TIFF holds the chosen pages alone, so the PDF writer's pages count from 1
    // again: source page 2 is passed as 1-1, and range 2-9 is cut to three pages, 1-3. The three
    // names also show that "_pdf" and ".PDF" count as PDF names.
    struct Case {
        const char *output;
        int first, last, index;
        const char *pagesAndKeywords;
        std::vector<int> pages;
    } const cases[] = {
        {"A.pdf", 1, 1, 0, "1-1|KEYWORDS", {2}},
        {"report_pdf", 2, 9, -1, "1-3|(none)", {3, 4, 5}},
        {"B.PDF", 0, 1, 7, "1-2|(none)", {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        g_pdfCalls = 0;
        const std::string out = dir.File(c.output);
        EXPECT_EQ(Write(out, c.first, c.last, "w", c.index), 0);
        EXPECT_EQ(g_pdfCalls, 1);
        // The temporary file is named after the output with ".tif" added, so it lies in the same
        // folder as the PDF.
        EXPECT_EQ(g_pdfArgs, out + ".tif|" + out + "|" + c.pagesAndKeywords);
        EXPECT_EQ(g_pdfPages, c.pages);
        // No TIFF is left behind.
        EXPECT_EQ(dir.Files().count(std::string(c.output) + ".tif"), 0u);
        EXPECT_EQ(dir.Files().count(c.output), 1u);
    }
}

// ---------------------------------------------------------------- end to end

// Five pages (widths tell them apart); Code 39 "DOC-A" on page 2 and "DOC-B" on page 4.
std::string WriteScanPages(const TempDir &dir, std::vector<uint64_t> *checksums);

// Hashes the decoded rows of the current directory, so a page compares equal after a copy even if
// its compressed bytes differ. Each byte is mixed in before a multiplication, which makes the
// order count; the unsigned product wraps by definition. A row that cannot be read gives 0, which
// callers take as a failure.
uint64_t Checksum(TIFF *t) {
    uint64_t h = 1469598103934665603ull;
    uint32_t length = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize64(t)));
    for (uint32_t y = 0; y < length; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) return 0;
        for (uint8_t b : row) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Pages of a file: the source page each one is (by width) and its pixel checksum.
struct FilePage {
    int page;
    uint64_t checksum;
};
// Adds to the error count and never resets it, so the caller starts it at 0. A file that cannot be
// opened counts once and gives no pages; a page that does not decode counts once and stays in the
// list with checksum 0.
std::vector<FilePage> ReadBack(const std::string &path, int *errors) {
    std::vector<FilePage> out;
    // Unreadable files are reported through the count, so libtiff's own messages are dropped until
    // the handler is put back below.
    const TIFFErrorHandler old = TIFFSetErrorHandler([](const char *, const char *, va_list) {});
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) {
        ++*errors;
    } else {
        do {
            uint32_t w = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            const uint64_t sum = Checksum(t);
            if (!sum) ++*errors;
            // Width 432 gives (432 - 400) / 16 = 2. The base is larger than in PagesIn because
            // these pages must have room for a barcode.
            out.push_back({(int(w) - 400) / 16, sum});
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    TIFFSetErrorHandler(old);
    return out;
}

std::string WriteScanPages(const TempDir &dir, std::vector<uint64_t> *checksums) {
    std::vector<Page> pages;
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    for (int p = 1; p <= 5; ++p) {
        Page page = kbtest::MakePage(400 + 16 * p, 150, 255);
        if (p == 2 || p == 4) kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, p == 2 ? "DOC-A" : "DOC-B", 2, so), 30, 20);
        // The block moves 10 pixels to the right with each page, so pages without a barcode also
        // differ in their pixels and not just in width.
        kbtest::FillRect(page, 10 * p, 130, 10 * p + 30, 140, 0);
        pages.push_back(page);
    }
    std::vector<kbtest::TiffPageEntry> entries;
    for (const Page &p : pages) {
        kbtest::TiffPageOptions o;
        o.compression = kbtest::TiffCompression::Group4;
        entries.push_back({&p, o});
    }
    const std::string path = dir.File("scan.tif");
    EXPECT_TRUE(kbtest::WriteTiff(path, entries));
    int errors = 0;
    // Taken from the written file and not from the drawn pages, so source and outputs are compared
    // by way of the same decoding.
    for (const FilePage &fp : ReadBack(path, &errors)) checksums->push_back(fp.checksum);
    return path;
}

TEST(SplitEndToEnd, FivePagesSplitByEveryMode) {
    TempDir dir;
    std::vector<uint64_t> sums;
    const std::string source = WriteScanPages(dir, &sums);
    // Guards the lookups by page number below: a source that did not read back whole would leave
    // too few checksums.
    ASSERT_EQ(sums.size(), 5u);
    using Files = std::vector<std::pair<std::string, std::vector<int>>>;
    // Written files are listed with source pages, so they show what recorded ranges cannot: the
    // third group of two asks for pages 5-6 and holds page 5. With the USER values for pages 1 and
    // 3 the count rises from 2 to 4, and mode 3 then writes those pages too.
    struct Case {
        const char *name;
        int mode;
        const char *pattern;
        const char *values;  // TifSplitValues, or null
        int multipleRead;
        int count;  // the scan's result
        Files files;
    } const cases[] = {
        {"mode 0", 0, "out_%d.tif", nullptr, 1, 2, {{"out_1.tif", {1}}, {"out_2.tif", {2, 3}}, {"out_3.tif", {4, 5}}}},
        {"mode 1", 1, "out_%d.tif", nullptr, 1, 2, {{"out_1.tif", {1, 2}}, {"out_2.tif", {3, 4}}, {"out_3.tif", {5}}}},
        {"mode 2", 2, "out_%d.tif", nullptr, 1, 2, {{"out_1.tif", {1}}, {"out_2.tif", {3}}, {"out_3.tif", {5}}}},
        {"mode 3", 3, "out_%d.tif", nullptr, 1, 2, {{"out_1.tif", {2}}, {"out_2.tif", {4}}}},
        {"mode 3 by value", 3, "%s.tif", nullptr, 1, 2, {{"DOC-A.tif", {2}}, {"DOC-B.tif", {4}}}},
        {"mode 4", 4, "doc-%s.tif", nullptr, 1, 2, {{"doc-.tif", {1}}, {"doc-DOC-A.tif", {2, 3}}, {"doc-DOC-B.tif", {4, 5}}}},
        {"MultipleRead is forced", 0, "m%d.tif", nullptr, 0, 2, {{"m1.tif", {1}}, {"m2.tif", {2, 3}}, {"m3.tif", {4, 5}}}},
        {"groups of two", 0x102, "g%d.tif", nullptr, 1, 2, {{"g1.tif", {1, 2}}, {"g2.tif", {3, 4}}, {"g3.tif", {5}}}},
        {"USER values", 3, "%s.tif", "1=first, 3 = third", 1, 4,
         {{"first.tif", {1}}, {"DOC-A.tif", {2}}, {" third.tif", {3}}, {"DOC-B.tif", {4}}}},
        // Nothing can be written, and the scan says so.
        {"a PDF output without a PDF writer", 3, "%s.pdf", nullptr, 1, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetReadCode39(inst, 1);
        mtSetMultipleRead(inst, c.multipleRead);
        mtSetTifSplitPath(inst, (dir.path() + "/" + c.pattern).c_str());
        mtSetTifSplitMode(inst, c.mode);
        if (c.values) mtSetTifSplitValues(inst, c.values);
        // The library installs its PDF writer when it loads; this case takes it away.
        const bool noWriter = std::strstr(c.name, "without a PDF writer") != nullptr;
        if (noWriter) _qv_tifsplit_set_pdf_writer(nullptr);
        EXPECT_EQ(mtScanBarCode(inst, source.c_str()), c.count);
        // Put back straight after the scan, before any check can end the test, because the hook is
        // shared by the whole process.
        if (noWriter) _qv_tifsplit_set_pdf_writer(_qv_split_pdf_writer);
        EXPECT_EQ(mtGetLastError(inst), c.count < 0 ? QV_ERR_SPLIT_DOCUMENT : 0);
        if (c.values) {
            // Results count from 1 in the public interface and follow the pages: "first", DOC-A, "
            // third", DOC-B. The USER value of page 3 is therefore the third one, with its leading
            // blank kept.
            EXPECT_STREQ(mtGetBarStringType(inst, 1), "USER");
            EXPECT_STREQ(mtGetBarString(inst, 3), " third");
        }
        // The split needs the results of all pages and so reads on when MultipleRead is 0, but the
        // setting the caller made must still be the same afterwards.
        EXPECT_EQ(mtGetMultipleRead(inst), c.multipleRead);
        mtDestroyBarcodeInstance(inst);

        std::set<std::string> names = {"scan.tif"};
        for (const auto &f : c.files) names.insert(f.first);
        // Compares the whole folder, so a leftover temporary file or an extra document fails the
        // row as surely as a missing one.
        EXPECT_EQ(dir.Files(), names);
        for (const auto &f : c.files) {
            SCOPED_TRACE(f.first);
            int errors = 0;
            const std::vector<FilePage> got = ReadBack(dir.File(f.first), &errors);
            EXPECT_EQ(errors, 0);
            ASSERT_EQ(got.size(), f.second.size());
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].page, f.second[k]) << k;
                // The width says which page it claims to be, and the checksum shows that its
                // pixels came through unchanged; page numbers count from 1, hence the - 1.
                EXPECT_EQ(got[k].checksum, sums[size_t(f.second[k] - 1)]) << k;
            }
        }
        // Later rows use some of the same names, so a file left here could pass for the output of
        // a split that wrote nothing.
        for (const std::string &n : dir.Files())
            if (n != "scan.tif") unlink(dir.File(n).c_str());
    }
}

// Every page of every file in dir but the given sources, by id (width = base +
// step * id) and pixels: each source page (sums[id - 1]) must be in exactly one
// file, pixel for pixel, except the pages in missing, which must be in none; and
// every file must read whole.
void ExpectEveryPageOnce(const TempDir &dir, const std::set<std::string> &sources, int base, int step,
                         const std::vector<uint64_t> &sums, const std::set<int> &missing = {}) {
    // Counts sightings of each source page over all the outputs. A count above 1 exposes a page
    // written twice, which a set of seen pages would hide.
    std::vector<int> seen(sums.size(), 0);
    const TIFFErrorHandler old = TIFFSetErrorHandler([](const char *, const char *, va_list) {});
    for (const std::string &name : dir.Files()) {
        if (sources.count(name)) continue;
        SCOPED_TRACE(name);
        TIFF *t = TIFFOpen(dir.File(name).c_str(), "r");
        EXPECT_NE(t, nullptr) << "unreadable";
        // The unreadable file is already recorded as a failure; the walk goes on so that the pages
        // of the other files are still counted.
        if (!t) continue;
        int directories = 0;
        do {
            ++directories;
            uint32_t w = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            const int id = (int(w) - base) / step;
            const uint64_t sum = Checksum(t);
            EXPECT_NE(sum, 0u) << "page " << directories << " does not decode";
            // The range test comes first because the id is computed from a width that may be
            // anything, and it guards the lookup. A page counts only if its width and its pixels
            // name the same source page.
            if (id >= 1 && size_t(id) <= sums.size() && sum == sums[size_t(id - 1)]) ++seen[size_t(id - 1)];
            else ADD_FAILURE() << "page " << directories << " is no source page";
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    TIFFSetErrorHandler(old);
    for (size_t k = 0; k < seen.size(); ++k)
        EXPECT_EQ(seen[k], missing.count(int(k + 1)) ? 0 : 1) << "source page " << k + 1;
}

// Pages with Code 39 values where given (null: none), width 400 + 16 * page.
std::string WriteValuePages(const TempDir &dir, const char *name, const std::vector<const char *> &values,
                            std::vector<uint64_t> *sums) {
    std::vector<Page> pages;
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    // The page number is the position in the list plus 1, also for null entries, so width and
    // checksum index stay in step with the values.
    for (size_t k = 0; k < values.size(); ++k) {
        const int p = int(k + 1);
        Page page = kbtest::MakePage(400 + 16 * p, 150, 255);
        if (values[k]) kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, values[k], 2, so), 30, 20);
        kbtest::FillRect(page, 10 * p, 130, 10 * p + 30, 140, 0);
        pages.push_back(page);
    }
    std::vector<kbtest::TiffPageEntry> entries;
    for (const Page &p : pages) {
        kbtest::TiffPageOptions o;
        o.compression = kbtest::TiffCompression::Group4;
        entries.push_back({&p, o});
    }
    const std::string path = dir.File(name);
    EXPECT_TRUE(kbtest::WriteTiff(path, entries));
    int errors = 0;
    // Adds to the caller's vector without clearing it; callers pass an empty one, so that entry 0
    // belongs to page 1.
    for (const FilePage &fp : ReadBack(path, &errors)) sums->push_back(fp.checksum);
    return path;
}

// Documents that would share a name all keep their pages.
TEST(SplitEndToEnd, DocumentsOfOneNameAreAllWritten) {
    // The second row holds "INV/01" and "INV01", two different values whose file names are equal
    // once the slash is dropped. Mode 0 then has to write pages 1-2 and 3-4 under two names, and
    // not one over the other.
    struct Case {
        const char *name;
        std::vector<const char *> values;
        std::set<std::string> files;
    } const cases[] = {
        {"one value twice", {"INV001", nullptr, "INV001", nullptr, nullptr}, {"INV001.tif", "INV001_2.tif"}},
        {"values that differ in a dropped character", {"INV/01", nullptr, "INV01", nullptr}, {"INV01.tif", "INV01_2.tif"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<uint64_t> sums;
        const std::string source = WriteValuePages(dir, "scan.tif", c.values, &sums);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetReadCode39(inst, 1);
        mtSetTifSplitPath(inst, (dir.path() + "/%s.tif").c_str());
        mtSetTifSplitMode(inst, 0);
        EXPECT_EQ(mtScanBarCode(inst, source.c_str()), 2);
        EXPECT_EQ(mtGetLastError(inst), 0);
        mtDestroyBarcodeInstance(inst);
        std::set<std::string> names = c.files;
        names.insert("scan.tif");
        EXPECT_EQ(dir.Files(), names);
        // The file names alone would also be right if one document had overwritten pages of the
        // other, so the pages are checked as well.
        ExpectEveryPageOnce(dir, {"scan.tif"}, 400, 16, sums);
    }
}

// A page that cannot be copied (4-bit samples in separate tiled planes) is left
// out of its document; the pages after it stay readable, and the scan reports
// the document.
TEST(SplitEndToEnd, APageThatCannotBeCopiedIsLeftOut) {
    TempDir dir;
    std::vector<uint64_t> sums;
    WriteValuePages(dir, "readable.tif", {nullptr, nullptr, nullptr, nullptr}, &sums);
    // Page 2 replaced by a 4-bit RGB page in separate tiled planes.
    const std::string source = dir.File("scan.tif");
    {
        TIFF *in = TIFFOpen(dir.File("readable.tif").c_str(), "r");
        TIFF *out = TIFFOpen(source.c_str(), "w");
        ASSERT_TRUE(in && out);
        for (int p = 1; p <= 4; ++p) {
            if (p == 2) {
                // Keeps the width of page 2, 432, so the source still follows the width rule. The
                // image is 40 rows high and the tiles 64 by 48, so a plane takes 7 tiles in one
                // row and the three planes take 21.
                TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(400 + 16 * 2));
                TIFFSetField(out, TIFFTAG_IMAGELENGTH, 40u);
                TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 4);
                TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
                TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
                TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(out, TIFFTAG_TILEWIDTH, 64u);
                TIFFSetField(out, TIFFTAG_TILELENGTH, 48u);
                std::vector<uint8_t> tile(size_t(TIFFTileSize64(out)), 0x5A);
                for (uint32_t t = 0; t < TIFFNumberOfTiles(out); ++t)
                    ASSERT_GE(TIFFWriteEncodedTile(out, t, tile.data(), tmsize_t(tile.size())), 0);
                ASSERT_TRUE(TIFFWriteDirectory(out));
                continue;
            }
            // Directories count from 0, so page p is directory p - 1. Page 2 of the readable file
            // is skipped, and pages 3 and 4 keep their places in the new source.
            ASSERT_TRUE(TIFFSetDirectory(in, tdir_t(p - 1)));
            ASSERT_EQ(tiffcp(in, out), 1);
            ASSERT_TRUE(TIFFWriteDirectory(out));
        }
        TIFFClose(out);
        TIFFClose(in);
        // Removed so that the folder holds the source alone: the file count and the page check
        // below treat everything else as output.
        unlink(dir.File("readable.tif").c_str());
    }
    for (int threads : {1, 4})
    for (const char *pattern : {"g%d.tif", "%d_%s.tif"}) {
        SCOPED_TRACE(testing::Message() << pattern << ", MaxThreads " << threads);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        // Several threads read the pages as one does; the split that follows is the same.
        _pl_set_processor_count_override(threads);
        mtSetMaxThreads(inst, int16_t(threads));
        mtSetTifSplitPath(inst, (dir.path() + "/" + pattern).c_str());
        // 511 is 0x1FF, the group flag with a size of 255, so the four pages fall into a single
        // document and the bad page sits in its middle.
        mtSetTifSplitMode(inst, 511);
        EXPECT_EQ(mtScanBarCode(inst, source.c_str()), -1);
        // This error differs from the one for a document that could not be written: the file
        // exists here and is readable, but lacks a page.
        EXPECT_EQ(mtGetLastError(inst), QV_ERR_SPLIT_PAGE_LEFT_OUT);
        mtDestroyBarcodeInstance(inst);
        _pl_set_processor_count_override(1);
        EXPECT_EQ(dir.Files().size(), 2u);
        // Page 2 is named as missing, so the check demands pages 1, 3 and 4 exactly once and fails
        // if anything passes for page 2.
        ExpectEveryPageOnce(dir, {"scan.tif"}, 400, 16, sums, {2});
        for (const std::string &n : dir.Files())
            if (n != "scan.tif") unlink(dir.File(n).c_str());
    }
}

// A folder that does not exist writes nothing and fails the scan.
TEST(SplitEndToEnd, AMissingFolderFailsTheScan) {
    TempDir dir;
    std::vector<uint64_t> sums;
    const std::string source = WriteValuePages(dir, "scan.tif", {"DOC-A", nullptr}, &sums);
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    mtSetReadCode39(inst, 1);
    mtSetTifSplitPath(inst, (dir.path() + "/missing/%s.tif").c_str());
    EXPECT_EQ(mtScanBarCode(inst, source.c_str()), -1);
    EXPECT_EQ(mtGetLastError(inst), QV_ERR_SPLIT_DOCUMENT);
    // The barcodes are still there; a later scan without the split succeeds.
    mtSetTifSplitPath(inst, "");
    EXPECT_EQ(mtScanBarCode(inst, source.c_str()), 1);
    EXPECT_EQ(mtGetLastError(inst), 0);
    mtDestroyBarcodeInstance(inst);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"scan.tif"}));
}

// Three uncompressed grey pages, the middle one far larger than the others
// (width 400 + 16 * page).
std::string WriteSizedPages(const TempDir &dir, std::vector<uint64_t> *sums) {
    std::vector<Page> pages;
    for (int p = 1; p <= 3; ++p) {
        // At one byte a pixel, page 2 needs 432 * 700 = 302400 bytes, while pages 1 and 3 need 416
        // * 40 = 16640 and 448 * 40 = 17920. Any limit between these sizes stops the middle
        // document alone.
        Page page = kbtest::MakePage(400 + 16 * p, p == 2 ? 700 : 40, 255);
        kbtest::FillRect(page, 10 * p, 5, 10 * p + 30, 30, 0);
        pages.push_back(page);
    }
    std::vector<kbtest::TiffPageEntry> entries;
    for (const Page &p : pages) {
        kbtest::TiffPageOptions o;
        // Compression would shrink the nearly white pages and could let the large one fit, so it
        // must stay off for the limits to work.
        o.pixels = kbtest::TiffPixels::Grey8;
        o.compression = kbtest::TiffCompression::None;
        entries.push_back({&p, o});
    }
    const std::string path = dir.File("scan.tif");
    EXPECT_TRUE(kbtest::WriteTiff(path, entries));
    int errors = 0;
    for (const FilePage &fp : ReadBack(path, &errors)) sums->push_back(fp.checksum);
    return path;
}

// Splits source one page a document into folder in a child process, with the
// largest file it may write limited to fileLimit bytes when that is not 0; the
// child's exit code is the split's error.
int SplitInChild(const std::string &source, const std::string &folder, rlim_t fileLimit) {
    // A file size limit cannot simply be raised again once its hard value is lowered, so it is set
    // in a child and the test process keeps its own.
    const pid_t child = fork();
    if (child == 0) {
        // Passing the limit would otherwise kill the child with this signal; when it is ignored,
        // the write fails with an error that the split has to handle.
        signal(SIGXFSZ, SIG_IGN);
        if (fileLimit) {
            const rlimit limit = {fileLimit, fileLimit};
            // A code of its own, so that a limit that could not be set is not mistaken for a
            // result of the split.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        }
        BarcodeState *s = _qv_create_session();
        _qv_copy_text(s->szFileName, sizeof s->szFileName, source.c_str());
        const std::string pattern = folder + "/g%d.tif";
        _qv_copy_text(s->TifSplitPath, sizeof s->TifSplitPath, pattern.c_str());
        s->tifSplitPathLength = u16(pattern.size());
        // Groups of one need neither barcodes nor a read of the pages, so setting the page count
        // is enough to get three documents.
        s->TifSplitMode = 0x101;
        s->nPages = 3;
        TIFFSetErrorHandler(nullptr);
        _qv_split_tif_file(s);
        // Leaves at once, without the exit handlers and buffered output the child inherited from
        // the test program. The error is turned into a small code: 34 for a document that could
        // not be written, 0 for success, 1 for any other error.
        _exit(s->splitError == QV_ERR_SPLIT_DOCUMENT ? 34 : s->splitError == 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork is tested first, since waitpid with -1 would wait for any child. A child ended
    // by a signal gives -1 too, so a crash is not taken for an exit code.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A document that does not fit (the largest file a process may write, or the
// file system's room) is removed, not left cut under its name; the documents
// before and after it are whole, and the split says it failed.
TEST(SplitEndToEnd, ADocumentThatDoesNotFitIsRemovedAndReported) {
    TempDir dir;
    std::vector<uint64_t> sums;
    const std::string source = WriteSizedPages(dir, &sums);
    // The run without a limit shows that the three documents are written in the child, so the
    // failure further down is due to the limit.
    EXPECT_EQ(SplitInChild(source, dir.path(), 0), 0);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"scan.tif", "g1.tif", "g2.tif", "g3.tif"}));
    ExpectEveryPageOnce(dir, {"scan.tif"}, 400, 16, sums);
    dir.Clean();
    // The writer adds its checksums to the vector, so the old ones must go, or it would hold six
    // entries for three pages.
    sums.clear();
    WriteSizedPages(dir, &sums);
    // 120 * 1024 = 122880 bytes lies below the 302400 of page 2 and well above the other two, so
    // g2.tif fails, and g3.tif shows that the split goes on after it.
    EXPECT_EQ(SplitInChild(source, dir.path(), 120 * 1024), 34);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"scan.tif", "g1.tif", "g3.tif"}));
    ExpectEveryPageOnce(dir, {"scan.tif"}, 400, 16, sums, {2});
}

// The same on a small file system of its own, where the test may mount one.
TEST(SplitEndToEnd, ADocumentThatDoesNotFitOnAFullFileSystemIsRemoved) {
    TempDir dir;
    std::vector<uint64_t> sums;
    const std::string source = WriteSizedPages(dir, &sums);
    const std::string folder = dir.File("small");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The user is checked first, so a mount is tried by root alone. If it cannot be done, the
    // empty folder is removed and the test is skipped, not failed.
    if (geteuid() != 0 || mount("kb-split", folder.c_str(), "tmpfs", 0, "size=160k") != 0) {
        rmdir(folder.c_str());
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    // No file size limit this time: the 160 KiB file system itself runs full on page 2. Pages 1
    // and 3 together need about 34 KiB, so g3.tif can fit only if the cut g2.tif has given its
    // room back.
    const int rc = SplitInChild(source, folder, 0);
    std::vector<std::string> left;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) left.push_back(e->d_name);
        closedir(d);
    }
    // A folder is listed in no particular order, while the comparison below expects g1 before g3.
    std::sort(left.begin(), left.end());
    // Moved out before the file system goes, to be checked as every split is.
    for (const std::string &n : left) {
        Bytes b;
        if (kbtest::ReadFile(folder + "/" + n, b)) kbtest::WriteFile(dir.File(n), b);
    }
    // The checks come after the file system is released, so a failed one does not leave it
    // mounted. Detaching also works while something still holds it open.
    umount2(folder.c_str(), MNT_DETACH);
    rmdir(folder.c_str());
    EXPECT_EQ(rc, 34);
    EXPECT_EQ(left, (std::vector<std::string>{"g1.tif", "g3.tif"}));
    ExpectEveryPageOnce(dir, {"scan.tif"}, 400, 16, sums, {2});
}

// Values longer than a file name may be still name their documents.
TEST_F(SplitFiles, LongValuesNameTheirDocuments) {
    // At 301 characters with a difference in the last one, these values test on disk what the
    // recorded names show above: the file system really has to accept the names.
    const std::string a = std::string(300, 'q') + "1", b = std::string(300, 'q') + "2";
    std::vector<uint64_t> sums;
    {
        TIFF *t = TIFFOpen(source.c_str(), "r");
        ASSERT_NE(t, nullptr);
        do sums.push_back(Checksum(t));
        while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    // The fixture's placeholder name is replaced by the full path, because this split opens the
    // source.
    _qv_copy_text(s->szFileName, sizeof s->szFileName, source.c_str());
    Pattern((dir.path() + "/%d_%s.tif").c_str());
    s->TifSplitMode = 0;
    Found(2, a.c_str());
    Found(4, b.c_str());
    _qv_split_tif_file(s);
    EXPECT_EQ(s->splitError, 0);
    const std::set<std::string> files = dir.Files();
    // Mode 0 gives pages 1, 2-3 and 4-5, three documents, and the source is the fourth file. The
    // first has no barcode before it, so its value is empty and its name is 1_.tif.
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files.count("1_.tif"), 1u);
    // Base 20 and step 8 are the widths of WritePages; the 400 and 16 used elsewhere would match
    // no page of this source.
    ExpectEveryPageOnce(dir, {"source.tif"}, 20, 8, sums);
}

}  // namespace

namespace {

// The committed batch of the split job comes apart into its two invoices.
TEST(SplitEndToEnd, SampleBatchSplitsIntoItsDocuments) {
    TempDir dir;
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    // Nothing but the path is set, so this also runs the split and the barcode reading as a new
    // instance has them by default.
    mtSetTifSplitPath(inst, (dir.path() + "/%s.tif").c_str());
    ASSERT_EQ(mtScanBarCode(inst, KB_SOURCE_DIR "/samples/batch.tif"), 2);
    EXPECT_STREQ(mtGetBarString(inst, 1), "INVOICE-1001");
    EXPECT_STREQ(mtGetBarString(inst, 2), "INVOICE-1002");
    mtDestroyBarcodeInstance(inst);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"INVOICE-1001.tif", "INVOICE-1002.tif"}));
    // PagesIn serves as a plain page counter here; its numbers come from the widths of drawn test
    // pages and mean nothing for this sample.
    EXPECT_EQ(PagesIn(dir.File("INVOICE-1001.tif")).size(), 3u);
    EXPECT_EQ(PagesIn(dir.File("INVOICE-1002.tif")).size(), 2u);
}

}  // namespace
