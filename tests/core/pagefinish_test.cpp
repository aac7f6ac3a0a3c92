// The page finish from synthetic found lists: duplicate rules, the page-end
// rescue, keep-best, the three orderings, composite join, the hand-out arrays and
// the full ASCII retyping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "support/linear_lines.h"

namespace {

// Plain test data for one result. The order of the fields matters, because E() fills them by
// position, and the tables below pass their trailing numbers in the same order.
struct Entry {
    const char *value;
    const char *type;
    int left, top, right, bottom;
    int confidence = 5;
    int page = 0;
    int direction = 1;
    int flags = 0;
    int quality = -1;
};

// Lets a table row leave out the trailing values; its defaults repeat those of Entry, so both must
// change together. The strings are only pointed to here, and add() makes the copies.
Entry E(const char *value, const char *type, int l, int t, int r, int b, int confidence = 5, int page = 0,
        int direction = 1, int flags = 0, int quality = -1) {
    return Entry{value, type, l, t, r, b, confidence, page, direction, flags, quality};
}

// A state whose store is filled record by record, as the readers would have left it.
class Finish : public kbtest::SessionTest {
protected:
    // Baseline settings that the cases build on, so a case sets only what it examines. Several
    // expectations rest on these numbers: 180 for the separation, 2 and 5 for the two occurrence
    // limits, and 5 for the Code 2 of 5 length.
    void Configure() override {
        o->MultipleRead = 1;
        o->AllowDuplicateValues = 1;
        o->MinSeparation = 180;
        o->MinOccurrence = 2;
        o->PrefOccurrence = 5;
        o->WeightLongerBarcodes = 1;
        o->ReadNumeric = 0;
        o->Pattern[0] = 0;
        o->ReadCode25ni = 0;
        o->Code25MinOccurrenceLength = 5;
        o->ReadDatabar = 0;
        s->resolution = 300.0f;
        s->iPage = 0;
    }
    void TearDown() override {
        // The hooks are set without naming a session, so a fake converter left in place could
        // serve the next test as well.
        _qv_page_finish_set_hooks(nullptr);
        SessionTest::TearDown();
    }

    // Appends a candidate record; inFound also lists it as found.
    int add(const Entry &e, bool inFound = true) {
        // k is both the slot in the candidate store and the record's resultIndex, which lets a
        // test tell two records with the same value apart later on.
        const int k = s->nCandidates;
        // Room for slot k has to exist before r is bound to it and written through.
        EXPECT_EQ(_qv_reserve_results(s, k), 0);
        BarcodeResult &r = s->pCandidates[k];
        // Heap copies, because the finish code may rewrite a value in place and the entries hold
        // string literals.
        r.pszValue = strdup(e.value);
        r.pszType = strdup(e.type);
        r.position.left = e.left;
        r.position.top = e.top;
        r.position.right = e.right;
        r.position.bottom = e.bottom;
        r.position.page = uint16_t(e.page);
        r.position.passDirection = uint16_t(e.direction);
        // The extent starts out equal to the position, so handing out leaves the rectangle alone
        // unless a test widens the extent itself.
        r.extent = BarcodeGeometry{};
        GEOM_LEFT(r.extent) = e.left;
        GEOM_TOP(r.extent) = e.top;
        GEOM_RIGHT(r.extent) = e.right;
        GEOM_BOTTOM(r.extent) = e.bottom;
        r.confidence = e.confidence;
        r.resultIndex = k;
        // -1 stands for a record that is not in the found list; it stays so when inFound is false,
        // which is how the rescue tests supply spare candidates.
        r.foundIndex = -1;
        r.resultFlags = e.flags;
        r.quality = e.quality;
        s->nCandidates = k + 1;
        if (inFound) {
            const int n = s->nFound.load();
            // The found list points into the candidate store instead of copying records. The slot
            // and the record's foundIndex are written together, and the count goes up last.
            s->ppFound[n] = &r;
            r.foundIndex = n;
            s->nFound.store(n + 1);
        }
        // The index in the candidate store, which differs from the index in the found list once a
        // record was added with inFound false.
        return k;
    }
    // On a new session entry i lands in found slot i, which is why the compare test can ask about
    // slots 0 and 1.
    void fill(const std::vector<Entry> &entries) {
        for (const Entry &e : entries) add(e);
    }
    int found() const { return s->nFound.load(); }
    // Copies the texts, so the result can still be compared after the session that held them is
    // freed.
    std::vector<std::string> foundValues() const {
        std::vector<std::string> out;
        for (int i = 0; i < found(); ++i) out.push_back(s->ppFound[i]->pszValue);
        return out;
    }
    // The found list is consistent: each entry knows its own slot.
    void expectIndexesConsistent() const {
        // Removal and sorting move the pointers within the list, so both have to renumber the
        // records; a stale foundIndex would lead to another record's slot.
        for (int i = 0; i < found(); ++i) EXPECT_EQ(s->ppFound[i]->foundIndex, i) << "entry " << i;
    }
};

// Reduces a comparison to -1, 0 or 1, as the tests care about which side goes and not about the
// size of the number.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---------------------------------------------------------------- comparing two results

TEST_F(Finish, CompareFoundRulesInOrder) {
    // MinSeparation is 180 in the equal-value rows: a shift of 50 px makes two reads duplicates, a
    // shift of 600 px does not. The rows about different values in overlapping rectangles use 0,
    // so there only overlap, alignment and read count are at work.
    struct Case {
        const char *name;
        // a fills slot 0 and b slot 1. In the 90 % row a is 100 by 100 and b starts at x 10, so 90
        // * 100 of a's 10000 pixels are covered; starting at x 30 leaves 70 %. In the 50 % rows b
        // covers 20 of a's 40 rows, and the outcome hangs on the left edges: 0 and 0 are aligned,
        // 0 and -10 are not. The fuzzy rows differ in two characters (GH against XY) and in three
        // (FGH against XYZ).
        Entry a, b;
        u16 allowDuplicates, minSeparation;
        int expected;  // sign: -1 drop a, 1 drop b, 0 keep both
    } cases[] = {
        {"other page never compares", E("A1", "CODE128", 0, 0, 200, 50, 5, 0), E("A1", "CODE128", 0, 0, 200, 50, 5, 1),
         0, 180, 0},
        {"equal values without duplicates: earlier goes", E("A1", "CODE128", 0, 0, 200, 50),
         E("A1", "CODE128", 900, 900, 1100, 950), 0, 180, -1},
        {"equal values, 50 px apart: fewer reads go", E("A1", "CODE128", 0, 0, 200, 50, 3),
         E("A1", "CODE128", 50, 0, 250, 50, 7), 1, 180, -1},
        {"equal values, 50 px apart: more reads stay", E("A1", "CODE128", 0, 0, 200, 50, 7),
         E("A1", "CODE128", 50, 0, 250, 50, 3), 1, 180, 1},
        {"equal values, tie: the later goes", E("A1", "CODE128", 0, 0, 200, 50, 4),
         E("A1", "CODE128", 50, 0, 250, 50, 4), 1, 180, 1},
        {"equal values far apart: both stay", E("A1", "CODE128", 0, 0, 200, 50),
         E("A1", "CODE128", 600, 0, 800, 50), 1, 180, 0},
        {"QR 100 px apart: lower quality goes", E("Q", "QRCODE", 0, 0, 100, 100, 5, 0, 1, 0, 60),
         E("Q", "QRCODE", 100, 0, 200, 100, 5, 0, 1, 0, 90), 1, 180, -1},
        {"QR 200 px apart: both stay", E("Q", "QRCODE", 0, 0, 100, 100, 5, 0, 1, 0, 60),
         E("Q", "QRCODE", 200, 0, 300, 100, 5, 0, 1, 0, 90), 1, 180, 0},
        {"2-D against linear inside it: kept", E("Q", "QRCODE", 0, 0, 100, 100),
         E("X", "CODE39", 10, 10, 90, 90), 1, 180, 0},
        {"linear inside a 2-D: kept", E("X", "CODE39", 10, 10, 90, 90), E("Q", "QRCODE", 0, 0, 100, 100), 1, 180,
         0},
        {"90 % inside another value, not one line: dropped", E("AAA", "CODE39", 0, 0, 100, 100),
         E("ZZZ", "CODE39", 10, -50, 110, 150), 1, 0, -1},
        {"70 % inside, not one line: both stay", E("AAA", "CODE39", 0, 0, 100, 100),
         E("ZZZ", "CODE39", 30, -50, 130, 150), 1, 0, 0},
        {"50 % on one line: dropped", E("AAAA", "CODE39", 0, 0, 100, 40),
         E("ZZZZ", "CODE39", 0, 20, 120, 120), 1, 0, -1},
        {"50 % not on one line: both stay", E("AAAA", "CODE39", 0, 0, 100, 40),
         E("ZZZZ", "CODE39", -10, 20, 110, 120), 1, 0, 0},
        {"the other lies inside: it goes", E("ZZZ", "CODE39", 10, -50, 110, 150),
         E("AAA", "CODE39", 0, 0, 100, 100), 1, 0, 1},
        {"mutual overlap: count decides", E("AAA", "CODE39", 0, 0, 100, 100, 2),
         E("ZZZ", "CODE39", 5, 5, 105, 105, 9), 1, 0, -1},
        {"fuzzy value on one line, touching: count decides", E("ABCDEFGH", "CODE128", 0, 0, 200, 20, 9),
         E("ABCDEFXY", "CODE128", 2, 15, 202, 35, 2), 1, 180, 1},
        {"fuzzy value too different: kept", E("ABCDEFGH", "CODE128", 0, 0, 200, 20, 9),
         E("ABCDEXYZ", "CODE128", 2, 15, 202, 35, 2), 1, 180, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.name);
        // The framework runs SetUp once per test, so each row frees the session and builds a new
        // one by hand; otherwise the records of earlier rows would still occupy slots 0 and 1. The
        // row's options are set afterwards, on the new session.
        _qv_free_session(s);
        SetUp();
        o->AllowDuplicateValues = c.allowDuplicates;
        o->MinSeparation = c.minSeparation;
        fill({c.a, c.b});
        EXPECT_EQ(sign(_qv_compare_found(s, 0, 1)), c.expected);
    }
}

TEST_F(Finish, RectangleQuestions) {
    // coverA is the share of a that lies under b, in percent, and coverB the reverse. In the
    // second row the common area is 10000, which is all of a but only a quarter of b's 40000.
    struct Overlap {
        ResultPosition a, b;
        int coverA, coverB;
    };
    // Zeroes the whole position first, so fields such as page and passDirection are equal in all
    // rectangles made here.
    auto P = [](int l, int t, int r, int b) {
        ResultPosition p = {};
        p.left = l;
        p.top = t;
        p.right = r;
        p.bottom = b;
        return p;
    };
    const Overlap overlaps[] = {
        {P(0, 0, 100, 100), P(50, 0, 150, 100), 50, 50},
        {P(0, 0, 100, 100), P(0, 0, 200, 200), 100, 25},
        {P(0, 0, 100, 100), P(100, 0, 200, 100), 0, 0},  // touching edges share no area
        {P(0, 0, 100, 100), P(200, 200, 300, 300), 0, 0},
        {P(0, 0, 0, 100), P(0, 0, 100, 100), 0, 0},  // empty rectangle
    };
    for (size_t k = 0; k < sizeof overlaps / sizeof overlaps[0]; ++k) {
        // Starting from -1 makes a call that writes nothing fail, even in the rows that expect 0.
        int a = -1, b = -1;
        _qv_rect_overlap_percent(&overlaps[k].a, &overlaps[k].b, &a, &b);
        EXPECT_EQ(a, overlaps[k].coverA) << "overlap " << k;
        EXPECT_EQ(b, overlaps[k].coverB) << "overlap " << k;
    }

    // Two rectangles are on one line when both are wide or both are tall and one pair of ends
    // differs by at most 4. In the second row the left ends are 5 apart but the right ends, 200
    // and 204, are within the limit; moving 204 to 205 breaks it. Tall rectangles are judged by
    // top and bottom instead.
    struct Line {
        ResultPosition a, b;
        int expected;
    };
    const Line lines[] = {
        {P(0, 0, 200, 20), P(4, 100, 300, 120), 1},    // left ends within 4
        {P(0, 0, 200, 20), P(5, 100, 204, 120), 1},    // right ends within 4
        {P(0, 0, 200, 20), P(5, 100, 205, 120), 0},    // neither end aligned
        {P(0, 0, 200, 20), P(0, 0, 20, 200), 0},       // one wide, one tall
        {P(0, 0, 20, 200), P(100, 4, 120, 300), 1},    // tall ones aligned at the top
        {P(0, 0, 20, 200), P(100, 5, 120, 205), 0},
    };
    for (size_t k = 0; k < sizeof lines / sizeof lines[0]; ++k)
        EXPECT_EQ(_qv_same_line(&lines[k].a, &lines[k].b), lines[k].expected) << "line " << k;

    // The fuzzy relation accepts up to two differing characters: AXXDEF still matches ABCDEF,
    // AXXXEF does not. The substring relation needs one text strictly inside the other, in either
    // direction, so equal texts give 0, and so does an empty one although it matches fuzzily.
    struct Text {
        const char *a, *b;
        int fuzzy, substring;
    };
    const Text texts[] = {
        {"ABCDEF", "ABCDEF", 1, 0}, {"ABCDEF", "XXABCDEFXX", 1, 1}, {"ABXDEF", "ABCDEF", 1, 0},
        {"AXXDEF", "ABCDEF", 1, 0}, {"AXXXEF", "ABCDEF", 0, 0},     {"", "ABC", 1, 0},
        {"CDE", "ABCDEF", 1, 1},    {"ABCDEFG", "ABC", 1, 1},       {"QQQ", "ABCDEF", 0, 0},
    };
    for (size_t k = 0; k < sizeof texts / sizeof texts[0]; ++k) {
        EXPECT_EQ(_qv_fuzzy_contains(texts[k].a, texts[k].b), texts[k].fuzzy) << "text " << k;
        EXPECT_EQ(_qv_substring_relation(texts[k].a, texts[k].b), texts[k].substring) << "text " << k;
    }
}

// ---------------------------------------------------------------- duplicate removal

TEST_F(Finish, RemoveDuplicatesCompactsTheListInOrder) {
    // In the first row each A1 that has an equal value after it is dropped, so slots 0, 1, 2 and 3
    // shrink to B and the last A1. In the partial-read row 3456 lies inside 123456 and goes
    // although it has 20 reads against 9; the same pair survives when the pass directions are 1
    // and 2.
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        u16 allowDuplicates;
        std::vector<std::string> expected;
    } cases[] = {
        {"without duplicates only the last equal value stays",
         {E("A1", "CODE128", 0, 0, 200, 50), E("B", "CODE128", 0, 400, 200, 450), E("A1", "CODE128", 0, 800, 200, 850),
          E("A1", "CODE128", 0, 1200, 200, 1250)},
         0,
         {"B", "A1"}},
        {"with duplicates, far apart: all stay",
         {E("A1", "CODE128", 0, 0, 200, 50), E("A1", "CODE128", 0, 800, 200, 850)},
         1,
         {"A1", "A1"}},
        {"the same value on two pages: both stay",
         {E("A1", "CODE128", 0, 0, 200, 50, 5, 0), E("A1", "CODE128", 0, 0, 200, 50, 5, 1)},
         0,
         {"A1", "A1"}},
        {"Code 2 of 5 partial read beside the full one: the shorter goes whatever its count",
         {E("123456", "CODE25", 0, 0, 300, 40, 9), E("3456", "CODE25", 300, 0, 500, 40, 20)},
         1,
         {"123456"}},
        {"Code 2 of 5 reads of other passes: both stay",
         {E("123456", "CODE25", 0, 0, 300, 40, 9, 0, 1), E("3456", "CODE25", 1000, 0, 1040, 300, 20, 0, 2)},
         1,
         {"123456", "3456"}},
        {"Code 2 of 5 values not inside each other: both stay",
         {E("123456", "CODE25", 0, 0, 300, 40, 9), E("9999", "CODE25", 300, 0, 500, 40, 20)},
         1,
         {"123456", "9999"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.name);
        _qv_free_session(s);
        SetUp();
        o->AllowDuplicateValues = c.allowDuplicates;
        fill(c.entries);
        _qv_remove_duplicates(s);
        EXPECT_EQ(foundValues(), c.expected);
        // The survivors have moved down to close the gaps, so their foundIndex must have been
        // rewritten too.
        expectIndexesConsistent();
    }
}

// Results of pages read in any order, with equal values, overlaps and 2 of 5
// partial reads on every page: comparing each result with its own page's only
// must keep exactly what comparing every pair keeps (which the pair trace,
// with a trace file open, still does).
TEST_F(Finish, RemoveDuplicatesPageByPageKeepsWhatEveryPairKeeps) {
    const std::string tracePath = testing::TempDir() + "kb_finish_pairs_trace.txt";
    // Even trials run without duplicates allowed and odd ones with them, so each setting gets 20
    // lists.
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Entry> entries;
        // The seed depends on the trial number alone, so a trial that fails can be run again.
        unsigned seed = 2654435761u * unsigned(trial + 1);
        // A linear congruential generator on wrapping unsigned arithmetic. The lowest 8 bits are
        // dropped because the low bits of such a generator repeat after short periods.
        auto next = [&seed](unsigned m) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % m);
        };
        // A1 is listed twice to make equal values more frequent, A12 contains it, and 3456 is a
        // part of 123456, so equal, fuzzy and partial-read rules all get work.
        static const char *const kValues[] = {"A1", "A12", "B7", "123456", "3456", "A1"};
        static const char *const kTypes[] = {"CODE128", "CODE39", "CODE25", "QRCODE"};
        const int count = 2 + next(30);
        for (int k = 0; k < count; ++k) {
            // Corners fall on a grid of 60 px from 0 to 300 while widths run from 40 to 239 and
            // heights from 20 to 139, which makes overlaps and shared edges common.
            const int l = next(6) * 60, t = next(6) * 60;
            // The compiler chooses the order in which these next() calls run, so the lists may
            // differ between builds. The comparison still holds, as the list is built once and
            // both runs below get the same entries.
            entries.push_back(E(kValues[next(6)], kTypes[next(4)], l, t, l + 40 + next(200), t + 20 + next(120),
                                1 + next(9), next(4), next(2) ? 1 : 2, 0, next(100)));
        }
        std::vector<std::string> kept[2];
        // Despite the name these are resultIndex values, not read counts. They show which record
        // survived when two survivors or losers share the same text.
        std::vector<int> counts[2];
        for (int traced = 0; traced < 2; ++traced) {
            _qv_free_session(s);
            SetUp();
            o->AllowDuplicateValues = u16(trial & 1);
            // An open trace makes the removal take the path that compares every pair, so it has to
            // be opened before the call. The first run, without it, takes the page by page path.
            if (traced) {
                ASSERT_NE(_qv_trace_open(s, tracePath.c_str()), 0) << tracePath;
            }
            fill(entries);
            _qv_remove_duplicates(s);
            // Closed within the same pass, since the next one frees the session the trace was
            // opened on.
            if (traced) _qv_trace_close(s);
            kept[traced] = foundValues();
            for (int i = 0; i < found(); ++i) counts[traced].push_back(s->ppFound[i]->resultIndex);
            expectIndexesConsistent();
        }
        EXPECT_EQ(kept[0], kept[1]) << "trial " << trial;
        EXPECT_EQ(counts[0], counts[1]) << "trial " << trial;
    }
    std::remove(tracePath.c_str());
}

// ---------------------------------------------------------------- page-end rescue

TEST_F(Finish, LengthWeight) {
    // Reading pairs of rows shows each condition: 16 letters of Code 39 weigh 2, but 1 with flag
    // 0x80, 0 with the option off, and 0 once the last letter becomes a $. Short Code 2 of 5 and
    // Codabar values get a penalty that shrinks with length, from -4 for one digit to -1 for three
    // and 0 for five.
    struct Case {
        const char *value, *type;
        int flags;
        u16 weight;
        int expected;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", "CODE39", 0, 1, 2},    {"ABCDEFGHIJKLMNOP", "CODE39", 0x80, 1, 1},
        {"ABCDEFGHIJKLMNOP", "CODE39", 0, 0, 0},    {"ABCDEFGHIJKLMNO$", "CODE39", 0, 1, 0},
        {"AB-/ 12", "CODE128", 0, 1, 1},           {"ABCDEFGHIJKL", "GS1-128", 0, 1, 2},
        {"ABCDEFGHIJKLMNOPQRSTU", "SHORTCODE128", 0, 1, 1}, {"12345678901234567890", "EAN13", 0, 1, 0},
        {"1", "CODE25", 0, 1, -4},                 {"12", "CODABAR", 0, 1, -2},
        {"123", "CODE25", 0, 1, -1},               {"12345", "CODE25", 0, 1, 0},
        {"", "CODE39", 0, 1, 0},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        o->WeightLongerBarcodes = cases[k].weight;
        // A local record that never enters the store, so no new session is needed per row. Its
        // strings are literals behind a const_cast, which holds only as long as the weighing does
        // nothing but read them.
        BarcodeResult r = {};
        r.pszValue = const_cast<char *>(cases[k].value);
        r.pszType = const_cast<char *>(cases[k].type);
        r.resultFlags = cases[k].flags;
        EXPECT_EQ(_qv_length_weight(s, &r), cases[k].expected) << "case " << k << " " << cases[k].value;
    }
}

TEST_F(Finish, PageEndRescueChoosesTheBestQualifyingCandidate) {
    // The length weight helps a candidate to qualify but does not rank it. Sixteen characters read
    // once count 1 + 2 = 3 and reach MinOccurrence 3, yet 24 characters read twice lose to two
    // characters read three times. A Code 2 of 5 value of four digits with 4 reads misses
    // PrefOccurrence 5, while six digits with the same 4 reads need only MinOccurrence.
    struct Case {
        const char *name;
        // In the row with an unknown character the literal is split in two because a hex escape
        // takes in every hex digit that follows, so the 2 would otherwise become part of it.
        std::vector<Entry> candidates;  // none of them found
        u16 minOccurrence, readCode25ni;
        const char *expected;           // the value handed out, or null for none
    } cases[] = {
        {"read twice with MinOccurrence 2", {E("AB12", "CODE128", 0, 0, 200, 50, 2)}, 2, 0, "AB12"},
        {"read once with MinOccurrence 2", {E("AB12", "CODE128", 0, 0, 200, 50, 1)}, 2, 0, nullptr},
        {"16 characters of Code 39 read once reach 3", {E("ABCDEFGHIJKLMNOP", "CODE39", 0, 0, 400, 50, 1)}, 3, 0,
         "ABCDEFGHIJKLMNOP"},
        {"another page's candidate is not rescued", {E("AB12", "CODE128", 0, 0, 200, 50, 4, 1)}, 2, 0, nullptr},
        {"unknown characters are never rescued", {E("AB\x81" "2", "CODE128", 0, 0, 200, 50, 4)}, 2, 0, nullptr},
        {"patch codes are never rescued", {E("T", "PATCH", 0, 0, 200, 50, 9)}, 2, 0, nullptr},
        {"Code 2 of 5 while its bar-only form is read", {E("123456", "CODE25", 0, 0, 200, 50, 9)}, 2, 1, nullptr},
        {"short Code 2 of 5 below PrefOccurrence", {E("1234", "CODE25", 0, 0, 200, 50, 4)}, 2, 0, nullptr},
        {"long Code 2 of 5 below PrefOccurrence", {E("123456", "CODE25", 0, 0, 200, 50, 4)}, 2, 0, "123456"},
        {"retest read of one row", {E("AB12", "CODE128", 0, 10, 200, 10, 4, 0, 1, 0x80)}, 2, 0, nullptr},
        {"retest read with an area", {E("AB12", "CODE128", 0, 10, 200, 30, 4, 0, 1, 0x80)}, 2, 0, "AB12"},
        {"more reads win over a longer weight",
         {E("ABCDEFGHIJKLMNOPQRSTUVWX", "CODE39", 0, 0, 400, 50, 2), E("AB", "CODE39", 0, 200, 100, 250, 3)}, 2, 0,
         "AB"},
        {"equal reads: the longer value", {E("AB", "CODE39", 0, 0, 100, 50, 3), E("ABC", "CODE39", 0, 200, 100, 250, 3)},
         2, 0, "ABC"},
        {"equal reads and length: the first", {E("AB", "CODE39", 0, 0, 100, 50, 3), E("CD", "CODE39", 0, 200, 100, 250, 3)},
         2, 0, "AB"},
        {"an UNREAD only when nothing else qualifies",
         {E("XYZ", "CODE39", 0, 0, 100, 50, 9, 0, 1, 0x400), E("AB", "CODE39", 0, 200, 100, 250, 2)}, 2, 0, "AB"},
        {"a lone UNREAD is handed out as UNREAD", {E("XYZ", "CODE39", 0, 0, 100, 50, 9, 0, 1, 0x400)}, 2, 0,
         "UNREAD"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.name);
        _qv_free_session(s);
        SetUp();
        o->MinOccurrence = c.minOccurrence;
        o->ReadCode25ni = c.readCode25ni;
        // Stored as candidates only, so the found list is empty when the page ends.
        for (const Entry &e : c.candidates) add(e, false);
        char **values = nullptr, **types = nullptr;
        // The second argument is the number of results the page added; 0 is what lets the rescue
        // run.
        ASSERT_EQ(_qv_finish_page(s, 0, &values, &types), 0);
        // With nothing rescued the found list stays empty, and the hand-out then leaves the
        // caller's pointer at null. The checks after this block read values[0], so the row has to
        // end here.
        if (!c.expected) {
            EXPECT_EQ(found(), 0);
            EXPECT_EQ(values, nullptr);
            continue;
        }
        ASSERT_EQ(found(), 1);
        ASSERT_NE(values, nullptr);
        EXPECT_STREQ(values[0], c.expected);
        expectIndexesConsistent();
    }
}

TEST_F(Finish, RescueRunsOnlyOnAPageThatAddedNothing) {
    add(E("FOUND", "CODE128", 0, 0, 200, 50, 5));
    // With 4 reads SPARE would qualify for a rescue; it stays out only because the page reports
    // one added result.
    add(E("SPARE", "CODE128", 0, 400, 200, 450, 4), false);
    ASSERT_EQ(_qv_finish_page(s, 1, nullptr, nullptr), 0);
    EXPECT_EQ(foundValues(), std::vector<std::string>({"FOUND"}));

    // A later page that gave nothing rescues only its own candidates, once.
    s->iPage = 1;
    // The record's page matches iPage, while SPARE belongs to page 0 and must still be passed
    // over.
    add(E("PAGE2", "CODE128", 0, 0, 200, 50, 3, 1), false);
    ASSERT_EQ(_qv_finish_page(s, 0, nullptr, nullptr), 0);
    // Again with 0 added results: PAGE2 is now in the found list and must not be appended a second
    // time.
    ASSERT_EQ(_qv_finish_page(s, 0, nullptr, nullptr), 0);
    EXPECT_EQ(foundValues(), std::vector<std::string>({"FOUND", "PAGE2"}));
}

// ---------------------------------------------------------------- keep-best and order

TEST_F(Finish, KeepBestWithoutMultipleRead) {
    // Two records tie at 9 reads, and the one that comes first in the list is kept.
    o->MultipleRead = 0;
    fill({E("C4", "CODE128", 0, 0, 200, 50, 4), E("C9a", "CODE128", 0, 400, 200, 450, 9),
          E("C9b", "CODE128", 0, 800, 200, 850, 9)});
    char **values = nullptr;
    ASSERT_EQ(_qv_finish_page(s, 3, &values, nullptr), 0);
    EXPECT_EQ(foundValues(), std::vector<std::string>({"C9a"}));
    // The arrays are built after the list was cut, so slot 0 is the survivor and not C4, which had
    // been there.
    EXPECT_STREQ(values[0], "C9a");
    expectIndexesConsistent();

    // With MultipleRead every result stays.
    _qv_free_session(s);
    // The new session is back at MultipleRead 1 from Configure().
    SetUp();
    fill({E("C4", "CODE128", 0, 0, 200, 50, 4), E("C9a", "CODE128", 0, 400, 200, 450, 9)});
    ASSERT_EQ(_qv_finish_page(s, 2, nullptr, nullptr), 0);
    EXPECT_EQ(found(), 2);
}

TEST_F(Finish, SortByPageThenPassThenPosition) {
    // Rows 100 to 150 and 120 to 170 overlap, so x decides and left comes first. Rows 100 to 150
    // and 150 to 200 only touch, and the two keep their order although the second has the greater
    // y. With equal rectangles, pass direction 8 goes ahead of 1. The last case combines these: a1
    // and a2 share rows on page 0, b1 at y 900 precedes b2 at y 100 on page 1.
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {"pages ascending whatever the position",
         {E("p2", "CODE39", 0, 100, 100, 150, 5, 1), E("p1", "CODE39", 0, 500, 100, 550, 5, 0)},
         {"p1", "p2"}},
        {"greater y first on one page",
         {E("low", "CODE39", 0, 100, 100, 150), E("high", "CODE39", 0, 500, 100, 550),
          E("mid", "CODE39", 0, 300, 100, 350)},
         {"high", "mid", "low"}},
        {"shared rows go left to right",
         {E("right", "CODE39", 500, 100, 600, 150), E("left", "CODE39", 0, 120, 100, 170)},
         {"left", "right"}},
        {"touching rectangles keep their order",
         {E("first", "CODE39", 0, 100, 100, 150), E("second", "CODE39", 0, 150, 100, 200)},
         {"first", "second"}},
        {"vertical pass before horizontal where position leaves them",
         {E("h", "CODE39", 0, 100, 100, 150, 5, 0, 1), E("v", "CODE39", 0, 100, 100, 150, 5, 0, 8)},
         {"v", "h"}},
        {"pages and positions together",
         {E("b2", "CODE39", 0, 100, 100, 150, 5, 1), E("a1", "CODE39", 0, 100, 100, 150, 5, 0),
          E("b1", "CODE39", 0, 900, 100, 950, 5, 1), E("a2", "CODE39", 300, 120, 400, 170, 5, 0)},
         {"a1", "a2", "b1", "b2"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": " << c.name);
        _qv_free_session(s);
        SetUp();
        fill(c.entries);
        // Sorting is called on its own, so neither duplicate removal nor rescue can change the
        // list first.
        _qv_sort_results(s);
        EXPECT_EQ(foundValues(), c.expected);
        expectIndexesConsistent();
    }
}

TEST_F(Finish, SortEndsOnRectanglesWithCornersOutOfOrder) {
    // Corners swapped by a producer are read in order: the sort ends, with the
    // order the rectangles would have with their corners in place.
    fill({E("x", "CODE39", 0, 300, 100, 0), E("y", "CODE39", 0, 500, 100, 400), E("z", "CODE39", 0, 200, 100, 100)});
    _qv_sort_results(s);
    // With corners put in order y spans 400 to 500 and lies above the rest. x spans 0 to 300 and z
    // 100 to 200, so they share rows, and as both start at x 0 they stay in the order they were
    // added.
    EXPECT_EQ(foundValues(), std::vector<std::string>({"y", "x", "z"}));
    expectIndexesConsistent();
}

// ---------------------------------------------------------------- composites

char *fakeComposite(BarcodeState *, const char *text) {
    // The prefix makes each conversion visible: a value joined twice would read CC:CC:abc.
    std::string out = std::string("CC:") + text;
    // A heap copy, because the caller gets a plain char pointer that must outlive the local
    // string.
    return strdup(out.c_str());
}

TEST_F(Finish, CompositeJoinConvertsEachPdf417OfTheDatabarPageOnce) {
    // The composite converter is the first member and the full ASCII converter the second. The
    // object lives to the end of the test body, past each finish that might use it.
    const QvFinishHooks hooks = {fakeComposite, nullptr};
    _qv_page_finish_set_hooks(&hooks);
    // Page 0 has a DATABAR result with flag 0x1 and page 1 one without it, so abc is converted and
    // def on page 1 is not: the type alone is not enough.
    o->ReadDatabar = 1;
    fill({E("0101234", "DATABAR", 0, 0, 200, 50, 5, 0, 1, 0x1), E("abc", "PDF417", 0, 100, 200, 150, 5, 0),
          E("def", "PDF417", 0, 100, 200, 150, 5, 1), E("ghi", "DATABAR", 0, 0, 200, 50, 5, 1, 1, 0)});
    ASSERT_EQ(_qv_finish_page(s, 4, nullptr, nullptr), 0);
    ASSERT_EQ(_qv_finish_page(s, 0, nullptr, nullptr), 0);  // a second page must not convert again
    std::vector<std::string> values = foundValues();
    // Sorted by character code, so that the check covers the texts and not the order the finish
    // leaves them in. Digits come before capitals and capitals before small letters.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, std::vector<std::string>({"0101234", "CC:abc", "def", "ghi"}));

    // With ReadDatabar off nothing is joined.
    _qv_free_session(s);
    SetUp();
    // The fake is installed here too, so that an unchanged abc is due to ReadDatabar being 0 and
    // not to an absent converter.
    _qv_page_finish_set_hooks(&hooks);
    fill({E("0101234", "DATABAR", 0, 0, 200, 50, 5, 0, 1, 0x1), E("abc", "PDF417", 0, 100, 200, 150)});
    ASSERT_EQ(_qv_finish_page(s, 2, nullptr, nullptr), 0);
    values = foundValues();
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, std::vector<std::string>({"0101234", "abc"}));
}

// ---------------------------------------------------------------- hand-out

TEST_F(Finish, HandOutRebuildsArraysFromTheFoundList) {
    fill({E("ONE", "CODE39", 0, 100, 100, 150), E("TWO", "CODE128", 0, 500, 100, 550)});
    // The extent reaches beyond the counted reads: the handed-out position covers both.
    BarcodeResult *first = s->ppFound[0];
    // The edges are deliberately crossed, left 120 with right -10 and top 160 with bottom 90.
    // Taking the smallest and largest over position and extent gives x from -10 to 120 and y from
    // 90 to 160, as checked below.
    GEOM_LEFT(first->extent) = 120;
    GEOM_RIGHT(first->extent) = -10;
    GEOM_TOP(first->extent) = 160;
    GEOM_BOTTOM(first->extent) = 90;

    char **values = nullptr, **types = nullptr;
    ASSERT_EQ(_qv_hand_out_results(s, &values, &types), 0);
    ASSERT_NE(values, nullptr);
    // The caller receives the session's own arrays and does not own them.
    EXPECT_EQ(values, s->ppValues);
    EXPECT_EQ(types, s->ppTypes);
    // Handing out does not sort: ONE stays ahead of TWO although TWO has the greater y.
    EXPECT_STREQ(values[0], "ONE");
    EXPECT_STREQ(types[0], "CODE39");
    EXPECT_STREQ(values[1], "TWO");
    EXPECT_STREQ(types[1], "CODE128");
    EXPECT_EQ(first->position.left, -10);
    EXPECT_EQ(first->position.right, 120);
    EXPECT_EQ(first->position.top, 90);
    EXPECT_EQ(first->position.bottom, 160);

    // A later hand-out with a longer list gives new arrays; the values stay the store's.
    add(E("THREE", "CODE39", 0, 900, 100, 950));
    char **values2 = nullptr, **types2 = nullptr;
    ASSERT_EQ(_qv_hand_out_results(s, &values2, &types2), 0);
    EXPECT_STREQ(values2[2], "THREE");
    // Compared as pointers, to show that the array refers to the record's own string and not to a
    // copy.
    EXPECT_EQ(values2[0], s->ppFound[0]->pszValue);

    // An empty found list leaves the outputs and arrays as they are.
    s->nFound.store(0);
    // Starting from values2 instead of null lets the check notice both a cleared pointer and a new
    // array.
    char **kept = values2;
    ASSERT_EQ(_qv_hand_out_results(s, &kept, nullptr), 0);
    EXPECT_EQ(kept, values2);
    EXPECT_EQ(s->ppValues, values2);
}

TEST_F(Finish, UnreadEntriesAreHandedOutAsUnreadEveryTime) {
    // Flag 0x400 is what makes the hand-out say UNREAD; the stored text PARTIAL is never shown to
    // the caller.
    fill({E("PARTIAL", "CODE39", 0, 100, 100, 150, 5, 0, 1, 0x400)});
    char **values = nullptr;
    ASSERT_EQ(_qv_hand_out_results(s, &values, nullptr), 0);
    EXPECT_STREQ(values[0], "UNREAD");
    // Again (the next page's finish): the same text, no new copy leaked or lost.
    char *before = values[0];
    ASSERT_EQ(_qv_hand_out_results(s, &values, nullptr), 0);
    EXPECT_STREQ(values[0], "UNREAD");
    EXPECT_EQ(values[0], before);
}

// ---------------------------------------------------------------- full ASCII retyping

int fakeConvert(char *text) {
    // "+A" pairs become lower case; a text without a pair is not converted.
    char *out = text;
    // The conversion works in place: a pair shrinks from two characters to one, so out never
    // overtakes p. For +A+B1 the result is ab1.
    bool pair = false;
    for (const char *p = text; *p; ++p) {
        // At the last character p[1] is the terminating zero, which fails the range test, so a
        // trailing + is copied as it is.
        if (*p == '+' && p[1] >= 'A' && p[1] <= 'Z') {
            *out++ = char(p[1] - 'A' + 'a');
            ++p;
            pair = true;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    // 0 tells the caller that the text held no pair, and that is what turns the type into plain
    // CODE39.
    return pair ? 1 : 0;
}

TEST_F(Finish, Code39ExtendedRetyping) {
    const QvFinishHooks hooks = {nullptr, fakeConvert};
    _qv_page_finish_set_hooks(&hooks);
    fill({E("+A+B1", "CODE39 EXTENDED", 0, 100, 100, 150), E("PLAIN", "CODE39 EXTENDED", 0, 300, 100, 350),
          E("+A+B", "CODE128", 0, 500, 100, 550), E("+C", "CODE39 EXTENDED", 0, 700, 100, 750)});
    char **values = nullptr, **types = nullptr;
    // The retyping works on the handed-out arrays, so these have to be filled first.
    ASSERT_EQ(_qv_hand_out_results(s, &values, &types), 0);
    // The caller's count is larger than the arrays: only the real entries are touched.
    _qv_fix_code39_extended_types(s, values, types, 3);
    EXPECT_STREQ(values[0], "ab1");
    EXPECT_STREQ(types[0], "CODE39 EXTENDED");
    EXPECT_STREQ(values[1], "PLAIN");
    // PLAIN has no pair, so the converter returned 0 and the type loses its EXTENDED part while
    // the value stays.
    EXPECT_STREQ(types[1], "CODE39");
    EXPECT_STREQ(values[2], "+A+B");  // other types are left alone
    EXPECT_STREQ(types[2], "CODE128");
    EXPECT_STREQ(values[3], "+C");  // beyond the count
    // The count now exceeds the four entries; the call stops at the real ones and so reaches +C
    // for the first time.
    _qv_fix_code39_extended_types(s, values, types, 1000);
    EXPECT_STREQ(values[3], "c");
    _qv_fix_code39_extended_types(s, nullptr, nullptr, 3);  // nothing to do, no crash
}

}  // namespace

namespace {

TEST_F(Finish, Code39ExtendedRetypingWithTheLibrarysConverter) {
    // No hooks are installed here, so the library's own converter does the work. In full ASCII
    // Code 39 a + before a letter stands for its lower case form, hence ab.
    fill({E("+A+B", "CODE39 EXTENDED", 0, 100, 100, 150), E("PLAIN", "CODE39 EXTENDED", 0, 300, 100, 350)});
    char **values = nullptr, **types = nullptr;
    ASSERT_EQ(_qv_hand_out_results(s, &values, &types), 0);
    _qv_fix_code39_extended_types(s, values, types, 2);
    EXPECT_STREQ(values[0], "ab");
    EXPECT_STREQ(types[0], "CODE39 EXTENDED");
    EXPECT_STREQ(values[1], "PLAIN");
    EXPECT_STREQ(types[1], "CODE39");
}

}  // namespace
