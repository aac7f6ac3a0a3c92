// The result store from synthetic reads: refusals, counting and promotion,
// unknown characters, whole-symbol adds, growth, reset, rectangles and quality.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "support/linear_lines.h"

namespace {

// A state on page 0 of a 300 dpi horizontal pass, with options chosen by each test
// rather than taken from the property defaults.
class Store : public kbtest::SessionTest {
protected:
    // Tests change these options and state fields directly afterwards. _qv_init_results, called
    // between the cases of a loop, clears the results but is not relied on to bring these options
    // back, so a case that needs another value sets it itself.
    void Configure() override {
        o->MinLength = 1;
        o->MaxLength = 200;
        o->ShortCode128MinLength = 1;
        o->PrefOccurrence = 3;
        o->MinOccurrence = 1;
        o->MinSeparation = 50;
        o->MultipleRead = 1;
        o->MaxBarcodesPerPage = 0;
        o->PatchCodeMinOccurrence = 1;
        o->ReportUnreadBarcodes = 0;
        o->Code39NeedStartStop = 1;
        o->Encoding = 0;
        o->Pattern[0] = '\0';
        s->resolution = 300.0f;
        s->passOrientation = 5;
        s->passDirection = 1;
        s->bitmapWidth = 1000;
        s->bitmapHeight = 1000;
        s->lineLength = 1000;
        s->nLines = 1000;
        s->iPage = 0;
        s->skewSlope = 0;
        s->rotationAngle = 0;
    }

    // One straight read across x 100..300 on the given row.
    int read(const char *value, int row, const char *type = "CODE128", int flags = 0, int start = 100,
             int end = 300) {
        // The row goes in as both first and last row, so one call is a read one row high. The
        // result tells whether the read was taken as a candidate: 0 if so, -1 if a filter refused
        // it. Promotion to the found list has to be checked separately with found().
        return _qv_add_bar_code(s, value, type, row, row, start, end, flags);
    }
    // The counter is atomic, hence the explicit load.
    int found() const { return s->nFound.load(); }
    // The corners are stored exactly as given, without ordering them, so tests can also build
    // rectangles whose right lies left of their left. The remaining values of the geometry are
    // zero.
    static BarcodeGeometry rect(int l, int t, int r, int b) {
        BarcodeGeometry g = {};
        GEOM_LEFT(g) = l;
        GEOM_TOP(g) = t;
        GEOM_RIGHT(g) = r;
        GEOM_BOTTOM(g) = b;
        return g;
    }
};

// ---------------------------------------------------------------- refusals

TEST_F(Store, LinearReadsRefusedOrTakenByTheFilters) {
    // Each row carries its whole set of filter options, so no case depends on the one before. With
    // bounds 4 and 10, "ABCD" (4) and "ABCDEFGHIJ" (10) pass while 3 and 11 characters are
    // refused. Short Code 128 replaces the lower bound by its own but keeps the common upper one,
    // which is why its 11 characters are refused too.
    struct Case {
        const char *value, *type;
        int flags;
        u16 minLength, maxLength, shortMin, needStartStop, readNumeric, reportUnread;
        const char *pattern;
        int expected;
    } cases[] = {
        {"ABCD", "CODE128", 0, 4, 10, 1, 1, 0, 0, "", 0},          // bounds included
        {"ABC", "CODE128", 0, 4, 10, 1, 1, 0, 0, "", -1},          // too short
        {"ABCDEFGHIJK", "CODE128", 0, 4, 10, 1, 1, 0, 0, "", -1},  // too long
        {"ABCDEFGHIJ", "CODE128", 0, 4, 10, 1, 1, 0, 0, "", 0},
        {"AB", "SHORTCODE128", 0, 4, 10, 2, 1, 0, 0, "", 0},  // its own lower bound
        {"A", "SHORTCODE128", 0, 1, 10, 2, 1, 0, 0, "", -1},
        {"ABCDEFGHIJK", "SHORTCODE128", 0, 1, 10, 2, 1, 0, 0, "", -1},
        {"UNREAD", "UNREAD", QV_FLAG_UNREAD, 1, 10, 1, 1, 0, 0, "", -1},  // not asked for
        {"UNREAD", "UNREAD", QV_FLAG_UNREAD, 1, 10, 1, 1, 0, 1, "", 0},
        {"UNREAD", "CODE39", QV_FLAG_UNREAD, 1, 10, 1, 1, 0, 2, "", -1},  // bit 1 only
        {"UNREAD", "UNREAD", QV_FLAG_UNREAD, 7, 10, 1, 1, 0, 1, "", -1},  // length applies too
        // Plain Code 39 without start/stop checking is filtered at once ...
        {"BCD", "CODE39", 0, 1, 10, 1, 0, 0, 0, "^A", -1},
        {"ABC", "CODE39", 0, 1, 10, 1, 0, 0, 0, "^A", 0},
        {"12A", "CODE39", 0, 1, 10, 1, 0, 1, 0, "", -1},
        {"123", "CODE39", 0, 1, 10, 1, 0, 1, 0, "", 0},
        // ... and only then: other types, or start/stop needed, are filtered at promotion.
        {"BCD", "CODE39 EXTENDED", 0, 1, 10, 1, 0, 0, 0, "^A", 0},
        {"BCD", "CODE39", 0, 1, 10, 1, 1, 0, 0, "^A", 0},
        {"12A", "CODE128", 0, 1, 10, 1, 0, 1, 0, "", 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << " " << c.value << " " << c.type);
        // Starting from an empty store makes the candidate count below speak for this read alone.
        _qv_init_results(s);
        o->MinLength = c.minLength;
        o->MaxLength = c.maxLength;
        o->ShortCode128MinLength = c.shortMin;
        o->Code39NeedStartStop = c.needStartStop;
        o->ReadNumeric = c.readNumeric;
        o->ReportUnreadBarcodes = c.reportUnread;
        _qv_copy_text(o->Pattern, sizeof o->Pattern, c.pattern);
        EXPECT_EQ(read(c.value, 10, c.type, c.flags), c.expected);
        // A refused read must leave no trace in the store, not just return -1.
        EXPECT_EQ(s->nCandidates, c.expected == 0 ? 1 : 0);
    }
}

TEST_F(Store, FiltersAtPromotionKeepTheCandidateOutOfTheFoundList) {
    // At a wanted count of 1 a single read is enough for promotion, so whatever stays out of the
    // found list was kept out by the filters.
    o->PrefOccurrence = 1;
    struct Case {
        const char *value;
        u16 readNumeric;
        const char *pattern;
        bool promoted;
    } cases[] = {
        {"12A", 1, "", false}, {"123", 1, "", true}, {"XYZ", 0, "^X", true}, {"YXZ", 0, "^X", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        _qv_init_results(s);
        o->ReadNumeric = c.readNumeric;
        _qv_copy_text(o->Pattern, sizeof o->Pattern, c.pattern);
        // The read is reported as taken even where promotion is then refused: "12A" with
        // ReadNumeric set returns 0, stays a candidate and never reaches the found list.
        EXPECT_EQ(read(c.value, 10), 0);
        EXPECT_EQ(found(), c.promoted ? 1 : 0);
        EXPECT_EQ(s->nCandidates, 1);
    }
}

// ---------------------------------------------------------------- counting and promotion

// Reads of one value on the listed rows (-1 ends the list), one slope per read;
// the number of the read that promoted it (0: never).
struct SpanCase {
    const char *name;
    // Room for eleven reads and the closing -1; the reading loop has no other stop.
    int rows[12];
    // Entries not listed are zero, so {0} means slope 0 for every read.
    int slopes[12];
    int promotedAt;
};

// The count alone does not promote: the rows read at one slope must also span more than
// PrefOccurrence, here 5. In the first case five reads cover rows 10 to 14, a span of 4, and the
// sixth at row 16 makes it 6. In the last case slope 1 reaches 16 - 10 = 6 at the fourth read, but
// the count is still 4; the fifth read, at slope 0, completes the count and promotes on the span
// that slope 1 left behind.
TEST_F(Store, RowSpanDecidesPromotion) {
    o->PrefOccurrence = 5;
    const SpanCase cases[] = {
        {"span 6 at one slope", {10, 11, 12, 13, 14, 16, -1}, {0}, 6},
        {"span 5 is not enough", {10, 11, 12, 13, 14, 15, 15, 14, -1}, {0}, 0},
        {"spans of 5 at several slopes", {10, 15, 10, 15, 10, 15, -1}, {0, 0, 1, 1, -1, -1}, 0},
        {"a slope of its own reaching span 6", {10, 15, 10, 16, 12, -1}, {0, 0, 1, 1, 0}, 5},
    };
    for (const SpanCase &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_init_results(s);
        int promotedAt = 0;
        for (int k = 0; c.rows[k] >= 0; ++k) {
            // The store takes the slope from the state, not from an argument, so it has to be set
            // before each read.
            s->skewSlope = c.slopes[k];
            ASSERT_EQ(read("ROWSPAN", c.rows[k]), 0);
            // Just the first read that brings the entry is noted; later reads leave the number
            // alone.
            if (!promotedAt && found() == 1) promotedAt = k + 1;
        }
        s->skewSlope = 0;
        EXPECT_EQ(promotedAt, c.promotedAt);
        EXPECT_EQ(s->nCandidates, 1) << "every read counted for the one candidate";
    }
}

// The two wanted counts differ so that it shows which one a type uses: a patch code follows
// PatchCodeMinOccurrence (6), the others PrefOccurrence (3). Code 2 of 5 goes by its value length,
// with five characters needing ten reads and six characters just the usual three.
TEST_F(Store, PromotionCountsByType) {
    o->PrefOccurrence = 3;
    o->PatchCodeMinOccurrence = 6;
    struct Case {
        const char *type, *value;
        int promotedAt;
    } cases[] = {
        {"CODE25", "12345", 10},  // short Code 2 of 5 values need ten reads
        {"CODE25", "123456", 3},
        {"CODE128", "12345", 3},
        {"PATCH", "T", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.value);
        _qv_init_results(s);
        int promotedAt = 0;
        // Rows 10 apart: every read widens the span, and each lies within 50 pixels.
        for (int k = 0; k < 12 && !promotedAt; ++k) {
            // The row moves on with each read because repeated reads of one row would not be
            // counted up, whatever the type.
            ASSERT_EQ(read(c.value, 10 + 10 * k, c.type), 0);
            if (found() == 1) promotedAt = k + 1;
        }
        EXPECT_EQ(promotedAt, c.promotedAt);
    }
}

// Four reads that all lie on one row, or that have no width, say no more than one read does, so
// the confidence drops back to 1 and stays below the wanted 2. Four rows with a real width keep
// their count of 4 and are promoted.
TEST_F(Store, ReadsOnOneRowOrColumnFallBackToOneCount) {
    o->PrefOccurrence = 2;
    struct Case {
        const char *name;
        int rows[4];
        int starts[4], ends[4];
        int confidence;
    } cases[] = {
        {"one row", {10, 10, 10, 10}, {100, 100, 100, 100}, {300, 300, 300, 300}, 1},
        {"one column", {10, 20, 30, 40}, {100, 100, 100, 100}, {100, 100, 100, 100}, 1},
        {"rows and width", {10, 20, 30, 40}, {100, 100, 100, 100}, {300, 300, 300, 300}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_init_results(s);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(read("FLAT", c.rows[k], "CODE128", 0, c.starts[k], c.ends[k]), 0);
        ASSERT_EQ(s->nCandidates, 1);
        EXPECT_EQ(s->pCandidates[0].confidence, c.confidence);
        EXPECT_EQ(found(), c.confidence >= 2 ? 1 : 0);
    }
}

// Each case changes one property of the second read. The separation of 50 is inclusive: row 60 is
// 50 from row 10 and counts, row 61 does not, and a start of 49 is 51 away from 100. Directions 1
// and 4 belong to the same horizontal pass, 2 to the vertical one. The mark \x81 matches any
// character in its place, but the lengths must still agree.
TEST_F(Store, MatchingNeedsValueTypePagePositionAngleAndPass) {
    struct Case {
        const char *name;
        const char *value, *type;
        int row, page, angle, direction, start;
        bool counted;
    } cases[] = {
        {"same", "MATCH", "CODE128", 20, 0, 0, 1, 100, true},
        {"reversed direction of the same pass", "MATCH", "CODE128", 20, 0, 0, 4, 100, true},
        {"unknown mark in the read", "MA\x81" "CH", "CODE128", 20, 0, 0, 1, 100, true},
        {"other value", "MATCX", "CODE128", 20, 0, 0, 1, 100, false},
        {"longer value", "MATCHX", "CODE128", 20, 0, 0, 1, 100, false},
        {"other type", "MATCH", "GS1-128", 20, 0, 0, 1, 100, false},
        {"other page", "MATCH", "CODE128", 20, 1, 0, 1, 100, false},
        {"other angle", "MATCH", "CODE128", 20, 0, 90, 1, 100, false},
        {"vertical pass", "MATCH", "CODE128", 20, 0, 0, 2, 100, false},
        {"rows beyond the separation", "MATCH", "CODE128", 61, 0, 0, 1, 100, false},
        {"rows at the separation", "MATCH", "CODE128", 60, 0, 0, 1, 100, true},
        {"start beyond the separation", "MATCH", "CODE128", 20, 0, 0, 1, 49, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_init_results(s);
        s->passDirection = 1;
        // The reference read is made on page 0 at angle 0; the case's page, angle and direction
        // are put in place after it, so that they apply to the second read alone.
        ASSERT_EQ(read("MATCH", 10), 0);
        s->iPage = c.page;
        s->rotationAngle = c.angle;
        s->passDirection = static_cast<u16>(c.direction);
        // A vertical read keeps the same run span; only the pass kind differs.
        ASSERT_EQ(read(c.value, c.row, c.type, 0, c.start, 300), 0);
        // A read that fails to match is not lost but starts a second candidate, while the first
        // keeps its count of 1.
        EXPECT_EQ(s->nCandidates, c.counted ? 1 : 2);
        EXPECT_EQ(s->pCandidates[0].confidence, c.counted ? 2 : 1);
        // Put back so that the next case's reference read starts from page 0 and angle 0 again.
        s->iPage = 0;
        s->rotationAngle = 0;
    }
}

TEST_F(Store, ReversedReadOfTheSameBarsCountsForTheForwardCandidate) {
    ASSERT_EQ(read("BOTHWAYS", 10, "CODE128", 0, 100, 300), 0);
    // The reversed line counts positions from its far end: 700..900 of 1000 is 100..300.
    s->bReversedRuns = 1000;
    // Direction 4 is the same horizontal pass read from the other end, so the pass kind still
    // matches and the positions alone decide.
    s->passDirection = 4;
    ASSERT_EQ(read("BOTHWAYS", 20, "CODE128", 0, 700, 900), 0);
    EXPECT_EQ(s->nCandidates, 1);
    EXPECT_EQ(s->pCandidates[0].confidence, 2);
    // Unmirrored, the same numbers lie elsewhere on the line.
    ASSERT_EQ(read("BOTHWAYS", 30, "CODE128", 0, 100, 300), 0);
    // Mirrored, 100..300 becomes 700..900, and a start 600 pixels away from the first candidate's
    // cannot match it. Candidates keep forward positions: the new one is stored with left 700, not
    // the 100 that was passed in.
    EXPECT_EQ(s->nCandidates, 2);
    EXPECT_EQ(s->pCandidates[0].position.left, 100);
    EXPECT_EQ(s->pCandidates[0].position.right, 300);
    EXPECT_EQ(s->pCandidates[1].position.left, 700);
}

// The value holds printf conversions and must reach the trace character for character. Used as a
// format it would fetch arguments that were never passed, and %n would even write through one.
TEST_F(Store, TracedValuesAreNeverFormats) {
    std::string path = ::testing::TempDir() + "store_trace.txt";
    ASSERT_EQ(_qv_trace_open(s, path.c_str()), 1);
    o->PrefOccurrence = 2;
    // Promotion comes at the second read, where the count reaches 2 and rows 10 to 20 span more
    // than 2. The third read widens the entry already found.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(read("%s%n%x", 10 + 10 * k), 0);
    int32_t l, t, r, b;
    // The return value is the page counted from 1, so page 0 gives 1.
    EXPECT_EQ(_qv_get_result_rect(s, 0, &l, &t, &r, &b), 1);
    // Closed before the file is opened for reading, so that the whole text is there.
    _qv_trace_close(s);
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) text.append(chunk, n);
    std::fclose(fp);
    // Removed before the text is checked, so a failing expectation leaves no file behind.
    std::remove(path.c_str());
    EXPECT_NE(text.find("Add barcode <%s%n%x>, Gain = 0, nStart = 100, nEnd = 300, nRow = 10"), std::string::npos);
    EXPECT_NE(text.find("Barcode %s%n%x found 2 times\n"), std::string::npos);
    EXPECT_NE(text.find("Barcode added successfully\n"), std::string::npos);
    // The rectangle ends at row 30, the third read, though the value was promoted at the second:
    // an entry in the found list keeps growing with its reads.
    EXPECT_NE(text.find("Rectangle = 100, 10     300, 30\n"), std::string::npos);
}

TEST_F(Store, SeparationScalesWithResolution) {
    // 50 pixels at 300 dpi are 100 at 600 dpi and 25 at 150 dpi.
    struct Case {
        float dpi;
        int row;
        bool counted;
    } cases[] = {{600, 110, true}, {600, 111, false}, {150, 35, true}, {150, 36, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, row " << c.row);
        _qv_init_results(s);
        s->resolution = c.dpi;
        ASSERT_EQ(read("SEP", 10), 0);
        // Both limits are inclusive: row 110 is exactly 100 rows from row 10 and row 35 exactly
        // 25, while one row more starts a new candidate.
        ASSERT_EQ(read("SEP", c.row), 0);
        EXPECT_EQ(s->nCandidates, c.counted ? 1 : 2);
    }
}

// The search for a match does not stop at the first candidate. Row 70 lies 60 rows from both row
// 10 and row 130, within the separation of 100, so the one read raises both counts.
TEST_F(Store, ReadMatchingTwoCandidatesCountsForBoth) {
    o->MinSeparation = 100;
    // High enough that nothing is promoted and the counts can be watched by themselves.
    o->PrefOccurrence = 10;
    ASSERT_EQ(read("TWICE", 10), 0);
    ASSERT_EQ(read("TWICE", 130), 0);  // beyond 100 rows of the first
    ASSERT_EQ(s->nCandidates, 2);
    ASSERT_EQ(read("TWICE", 70), 0);  // within both
    EXPECT_EQ(s->nCandidates, 2);
    EXPECT_EQ(s->pCandidates[0].confidence, 2);
    EXPECT_EQ(s->pCandidates[1].confidence, 2);
}

TEST_F(Store, UnknownCharactersAreFilledBeforePromotion) {
    o->PrefOccurrence = 3;
    // The literals are split because a hex escape takes in every hex digit that follows, and C and
    // E are hex digits.
    const char *reads[] = {"AB\x81\x81" "E", "AB\x81\x81" "E", "A\x81" "C\x81" "E", "ABC\x81" "E", "ABCDE"};
    const char *after[] = {"AB\x81\x81" "E", "AB\x81\x81" "E", "ABC\x81" "E", "ABC\x81" "E", "ABCDE"};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(read(reads[k], 10 + 10 * k), 0);
        ASSERT_EQ(s->nCandidates, 1);
        EXPECT_STREQ(s->pCandidates[0].pszValue, after[k]);
        // Counted three times and more, but promoted only once every mark is gone.
        EXPECT_EQ(found(), k == 4 ? 1 : 0);
    }
    EXPECT_STREQ(s->ppFound[0]->pszValue, "ABCDE");
}

// A mark in a linear value stops promotion, but the byte may be real data in a two-dimensional
// symbol. The type name is compared as a whole: QRCODE2 is not taken for QRCODE.
TEST_F(Store, TwoDimensionalTypesSkipTheUnknownCharacterTest) {
    o->PrefOccurrence = 1;
    struct Case {
        const char *type;
        bool promoted;
    } cases[] = {{"QRCODE", true}, {"DATAMATRIX", true}, {"PDF417", true}, {"CODE39", false}, {"QRCODE2", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        _qv_init_results(s);
        ASSERT_EQ(read("X\x81Y", 10, c.type), 0);
        EXPECT_EQ(found(), c.promoted ? 1 : 0);
    }
}

// The limits hold back promotion but not the candidates, so all four values remain stored in every
// case. The last case puts two values on each of two pages: a limit of 3 applied page by page
// would let all four through, and three found entries show that it covers the whole scan.
TEST_F(Store, ScanLimitsOnPromotion) {
    o->PrefOccurrence = 1;
    struct Case {
        const char *name;
        u16 multipleRead, maxPerPage;
        int expectedFound;
    } cases[] = {
        {"single read keeps the first", 0, 0, 1},
        {"multiple reads", 1, 0, 4},
        {"at most two", 1, 2, 2},
        {"limit counts the whole scan", 1, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _qv_init_results(s);
        o->MultipleRead = c.multipleRead;
        o->MaxBarcodesPerPage = c.maxPerPage;
        const char *values[] = {"ONE", "TWO", "THREE", "FOUR"};
        for (int k = 0; k < 4; ++k) {
            // Integer division puts the values on pages 0, 0, 1 and 1.
            s->iPage = k / 2;  // two pages
            ASSERT_EQ(read(values[k], 10), 0);
        }
        s->iPage = 0;
        EXPECT_EQ(found(), c.expectedFound);
        EXPECT_EQ(s->nCandidates, 4);
        EXPECT_STREQ(s->ppFound[0]->pszValue, "ONE");
    }
}

TEST_F(Store, FoundCandidateStaysOnceAndKeepsItsSlot) {
    o->PrefOccurrence = 1;
    // Single read mode would refuse a second entry, so this also shows that further reads of the
    // found value are not treated as new ones.
    o->MultipleRead = 0;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(read("AGAIN", 10 + 10 * k), 0);
    EXPECT_EQ(found(), 1);
    // Counting goes on after promotion; the extra reads raise the confidence without adding an
    // entry.
    EXPECT_EQ(s->pCandidates[0].confidence, 5);
    EXPECT_EQ(s->pCandidates[0].foundIndex, 0);
    // Already in the list: promotion answers yes even where a new one would be refused.
    EXPECT_EQ(_qv_add_found_bar_code(s, 0, 1), 1);
    EXPECT_EQ(found(), 1);
    EXPECT_EQ(_qv_add_found_bar_code(s, 5, 1), 0);  // no such candidate
    EXPECT_EQ(_qv_add_found_bar_code(s, -1, 1), 0);
}

// Six reads over a span of 50 rows meet every count and span condition for a wanted 2, which
// leaves the unread flag as the reason the candidate stays out.
TEST_F(Store, UnreadReadIsNeverPromoted) {
    o->PrefOccurrence = 2;
    // Without this the reads would be refused before they became a candidate.
    o->ReportUnreadBarcodes = 1;
    for (int k = 0; k < 6; ++k) ASSERT_EQ(read("UNREAD", 10 + 10 * k, "UNREAD", QV_FLAG_UNREAD), 0);
    EXPECT_EQ(s->nCandidates, 1);
    EXPECT_EQ(s->pCandidates[0].confidence, 6);
    EXPECT_EQ(s->pCandidates[0].foundIndex, -1);
    EXPECT_EQ(found(), 0);
}

// The first read at slope -3 lands in pair 5 of slopeRows: the index is the slope plus 8, so
// sixteen pairs cover slopes -8 to 7. The pair gets the row as both its lowest and highest value,
// and the others keep the unused mark.
TEST_F(Store, NewCandidateRecordsItsRead) {
    o->PrefOccurrence = 5;
    s->skewSlope = -3;
    s->rotationAngle = 45;
    s->iPage = 2;
    s->passDirection = 4;
    ASSERT_EQ(read("NEW", 10, "EAN13", 0x80), 0);
    // The reference points into the candidate array, which can move when it grows, so nothing may
    // be added while it is in use.
    const BarcodeResult &r = s->pCandidates[0];
    EXPECT_STREQ(r.pszValue, "NEW");
    EXPECT_STREQ(r.pszType, "EAN13");
    EXPECT_EQ(r.confidence, 1);
    EXPECT_EQ(r.position.page, 2);
    EXPECT_EQ(r.position.passDirection, 4);
    // A candidate knows its own index from the start, while foundIndex stays -1 until it is
    // promoted.
    EXPECT_EQ(r.resultIndex, 0);
    EXPECT_EQ(r.foundIndex, -1);
    EXPECT_EQ(r.resultFlags, 0x80);
    EXPECT_EQ(r.slope, -3);
    EXPECT_EQ(r.angle, 45);
    // A linear read brings no quality figure of its own, and -1 stands for that.
    EXPECT_EQ(r.quality, -1);
    for (int k = 0; k < 16; ++k) {
        int expected = k == 5 ? 10 : QV_UNUSED_SLOPE_ROW;
        EXPECT_EQ(r.position.slopeRows[k][0], expected) << k;
        EXPECT_EQ(r.position.slopeRows[k][1], expected) << k;
    }
}

// Slopes 8, 9 and -9 would give pair indexes 16, 17 and -1, all outside the sixteen pairs. Such
// reads must not write to any pair, but they still match and count. With no pair to supply a row
// span, a count of 3 against a wanted 2 does not promote.
TEST_F(Store, SlopeWithoutPairLeavesEveryPairAlone) {
    o->PrefOccurrence = 2;
    for (int slope : {8, 9, -9}) {
        SCOPED_TRACE(slope);
        _qv_init_results(s);
        s->skewSlope = slope;
        ASSERT_EQ(read("STEEP", 10, "CODE128", 0, 0, 7), 0);
        ASSERT_EQ(read("STEEP", 30, "CODE128", 0, 0, 7), 0);
        ASSERT_EQ(read("STEEP", 50, "CODE128", 0, 0, 7), 0);
        const BarcodeResult &r = s->pCandidates[0];
        for (int k = 0; k < 16; ++k) EXPECT_EQ(r.position.slopeRows[k][0], QV_UNUSED_SLOPE_ROW) << k;
        EXPECT_EQ(r.confidence, 3);
        EXPECT_EQ(found(), 0) << "no pair spans any rows";
    }
}

// ---------------------------------------------------------------- whole-symbol adds

TEST_F(Store, WholeSymbolDuplicatesOnThePage) {
    o->MinSeparation = 10;
    o->PrefOccurrence = 4;
    ASSERT_EQ(_qv_add_2d_bar_code(s, "HELLO", "QRCODE", rect(100, 100, 200, 200), 100, 0, 90), 0);
    struct Case {
        const char *name, *value, *type;
        BarcodeGeometry g;
        int page;
        bool added;
    } cases[] = {
        {"overlapping", "HELLO", "QRCODE", rect(150, 150, 250, 250), 0, false},
        {"touching once widened", "HELLO", "QRCODE", rect(210, 100, 300, 200), 0, false},
        {"just beyond the separation", "HELLO", "QRCODE", rect(211, 100, 300, 200), 0, true},
        {"above, touching once widened", "HELLO", "QRCODE", rect(100, 0, 200, 90), 0, false},
        {"other value", "WORLD", "QRCODE", rect(100, 100, 200, 200), 0, true},
        {"other type", "HELLO", "DATAMATRIX", rect(100, 100, 200, 200), 0, true},
        {"other page", "HELLO", "QRCODE", rect(100, 100, 200, 200), 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int before = found();
        s->iPage = c.page;
        int r = _qv_add_2d_bar_code(s, c.value, c.type, c.g, 100, 0, 90);
        s->iPage = 0;
        if (c.added) {
            EXPECT_EQ(r, before);
            EXPECT_EQ(found(), before + 1);
            const BarcodeResult *f = s->ppFound[r];
            // A symbol decoded as a whole counts as fully confirmed, so it gets the wanted count
            // of 4 at once.
            EXPECT_EQ(f->confidence, 4);
            EXPECT_EQ(f->quality, 90);
            EXPECT_EQ(f->position.page, c.page);
            // Remove it again so that every case meets only the first symbol.
            s->nFound.store(before);
            s->pCandidates[s->nCandidates - 1].confidence = 0;
            s->pCandidates[s->nCandidates - 1].position.page = 99;
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(found(), before);
        }
    }
}

// Whole-symbol adds keep the complete geometry and always work at slope 0, whatever the line slope
// is at the time. Their filters differ from those of linear reads in one respect: a value refused
// by ReadNumeric or the pattern does not even become a candidate.
TEST_F(Store, WholeSymbolAddKeepsGeometryAndFilters) {
    o->PrefOccurrence = 2;
    BarcodeGeometry g = rect(10, 20, 110, 120);
    // Values that all differ would expose an element lost or moved in the copy. The loop begins
    // behind the four corners, which must stay as rect set them.
    for (int k = 4; k < 37; ++k) g.v[k] = 1000 + k;
    s->skewSlope = 5;
    ASSERT_EQ(_qv_add_2d_bar_code(s, "DATA", "DATAMATRIX", g, 7, 0, 55), 0);
    EXPECT_EQ(s->skewSlope, 5) << "the slope is restored";
    // This reference dies with the first reset in the loop below and is not used past that point.
    const BarcodeResult &r = s->pCandidates[0];
    for (int k = 0; k < 37; ++k) EXPECT_EQ(r.extent.v[k], g.v[k]) << k;
    EXPECT_EQ(r.position.left, 10);
    EXPECT_EQ(r.position.bottom, 120);
    // The row passed to the add was 7, and pair 8 belongs to slope 0 even though the state stood
    // at slope 5 during the call.
    EXPECT_EQ(r.position.slopeRows[8][0], 7) << "slope 0 holds the row";
    EXPECT_EQ(r.slope, 0);

    struct Case {
        const char *value;
        u16 readNumeric;
        const char *pattern;
        int flags;
        u16 reportUnread;
        bool promoted;
        bool candidate;
    } cases[] = {
        {"12A", 1, "", 0, 0, false, false},
        {"124", 1, "", 0, 0, true, true},
        {"ABC", 0, "^X", 0, 0, false, false},
        {"XBC", 0, "^X", 0, 0, true, true},
        // Unread regions become candidates for the page-end rescue only.
        {"UNREAD", 0, "", QV_FLAG_UNREAD, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        _qv_init_results(s);
        o->ReadNumeric = c.readNumeric;
        _qv_copy_text(o->Pattern, sizeof o->Pattern, c.pattern);
        int r = _qv_add_2d_bar_code(s, c.value, "QRCODE", g, 7, c.flags, 0);
        // A return of -1 covers both a refused value and a candidate that was not promoted; the
        // candidate count tells them apart.
        EXPECT_EQ(r, c.promoted ? 0 : -1);
        EXPECT_EQ(s->nCandidates, c.candidate ? 1 : 0);
    }
}

// With Encoding 2 the two UTF-8 bytes C3 A9, code point 233, turn into the six characters of
// &#233;. Converting in place would write past the caller's three bytes, and into a constant at
// that.
TEST_F(Store, WholeSymbolValueConvertedInTheStoresOwnBuffer) {
    // Character references make the text longer than the caller's literal.
    o->Encoding = 2;
    o->PrefOccurrence = 1;
    static const char literal[] = "\xC3\xA9";
    ASSERT_EQ(_qv_add_2d_bar_code(s, literal, "QRCODE", rect(0, 0, 50, 50), 0, 0, 80), 0);
    EXPECT_STREQ(s->ppFound[0]->pszValue, "&#233;");
    // The caller's text must come out unchanged.
    EXPECT_STREQ(literal, "\xC3\xA9");
    o->Encoding = 0;
    ASSERT_EQ(_qv_add_user_bar_code(s, "USER", "USER", rect(100, 100, 150, 150), 0), 1);
    // The user add takes no quality argument and records 100.
    EXPECT_EQ(s->ppFound[1]->quality, 100);
    EXPECT_STREQ(s->ppFound[1]->pszValue, "USER");
    // A value longer than the buffer is cut, never overrun.
    std::string huge(20000, 'Q');
    ASSERT_EQ(_qv_add_2d_bar_code(s, huge.c_str(), "QRCODE", rect(300, 300, 350, 350), 0, 0, 80), 2);
    // Strictly shorter than the buffer, because the terminator needs a place in it too.
    EXPECT_LT(std::strlen(s->ppFound[2]->pszValue), static_cast<size_t>(QV_RESULT_VALUE_BUFFER));
}

// The last argument decides the outcome. With 0 the candidate gets MinOccurrence (2) as its
// confidence, stays unpromoted and the call returns -1; with 1 it gets PrefOccurrence (4), is
// promoted and its found index comes back.
TEST_F(Store, DirectAddPromotesOrLeavesForRescue) {
    o->PrefOccurrence = 4;
    o->MinOccurrence = 2;
    s->skewSlope = -2;
    EXPECT_EQ(_qv_add_bar_code_direct(s, "DIAG", "PDF417", rect(0, 0, 10, 10), 3, 0), -1);
    EXPECT_EQ(s->pCandidates[0].confidence, 2);
    EXPECT_EQ(s->pCandidates[0].foundIndex, -1);
    EXPECT_EQ(_qv_add_bar_code_direct(s, "DIAG2", "PDF417", rect(0, 0, 10, 10), 3, 1), 0);
    EXPECT_EQ(s->pCandidates[1].confidence, 4);
    // Stored at slope 0 although the state says -2, and the state's own slope is back in place
    // after the call.
    EXPECT_EQ(s->pCandidates[1].slope, 0);
    EXPECT_EQ(s->skewSlope, -2);
    EXPECT_EQ(found(), 1);
}

// ---------------------------------------------------------------- growth and reset

TEST_F(Store, GrowthKeepsFoundPointersIntoTheCurrentArray) {
    o->PrefOccurrence = 1;
    std::vector<std::string> values;
    std::vector<int> capacities;
    for (int k = 0; k < 200; ++k) {
        values.push_back("V" + std::to_string(k));
        // All values differ, so no read can match an earlier candidate and each one takes a new
        // slot. They are promoted at once, which keeps the found list in reading order.
        ASSERT_EQ(read(values.back().c_str(), 10 + 100 * (k % 9), "CODE128", 0, 100 * (k / 9), 100 * (k / 9) + 50),
                  0);
        capacities.push_back(s->nResultCapacity);
    }
    EXPECT_EQ(capacities[0], 64);
    EXPECT_EQ(capacities[62], 64);
    // One slot is always kept in reserve, so growth comes at index 63 rather than 64, and again at
    // 127 and 191, by 64 each time.
    EXPECT_EQ(capacities[63], 128) << "index 63 reaches capacity - 1";
    EXPECT_EQ(capacities[126], 128);
    EXPECT_EQ(capacities[127], 192);
    EXPECT_EQ(capacities[199], 256);
    ASSERT_EQ(found(), 200);
    ASSERT_EQ(s->nCandidates, 200);
    for (int i = 0; i < 200; ++i) {
        const BarcodeResult *f = s->ppFound[i];
        // The address is compared, not just the content: an old copy of the record could still
        // hold the right text.
        ASSERT_EQ(f, &s->pCandidates[f->resultIndex]) << i;
        EXPECT_EQ(f->foundIndex, i);
        EXPECT_EQ(values[i], f->pszValue);
    }
}

// The steps run on one array without a reset, so each capacity builds on the one before. Indexes
// 62 and 126 still leave a spare slot and change nothing. A far index gets itself plus 64 instead
// of the usual step: 500 + 64 = 564. A negative index is refused and leaves the capacity alone.
TEST_F(Store, ReserveSteps) {
    struct Step {
        int index, result, capacity;
    } steps[] = {
        {0, 0, 64},   {62, 0, 64},   {63, 0, 128},
        {126, 0, 128}, {127, 0, 192},
        {255, 0, 319},  // 192 + 64 would hold index 255 with none to spare
        {500, 0, 564}, {-1, -1, 564},
    };
    for (const auto &st : steps) {
        EXPECT_EQ(_qv_reserve_results(s, st.index), st.result) << st.index;
        EXPECT_EQ(s->nResultCapacity, st.capacity) << st.index;
    }
    // New records start empty.
    for (int k = 0; k < s->nResultCapacity; ++k) {
        ASSERT_EQ(s->pCandidates[k].pszValue, nullptr) << k;
        ASSERT_EQ(s->pCandidates[k].confidence, 0) << k;
    }
}

// While a page loop runs, a reset must keep what earlier pages found, along with the error code.
// Outside one it releases the records and puts the scan state back to its starting values.
TEST_F(Store, ResetReleasesEverythingUnlessAPageLoopRuns) {
    o->PrefOccurrence = 1;
    ASSERT_EQ(read("KEEP", 10), 0);
    s->nError = -4;
    s->bAbort = 1;
    s->bTimedOut = 1;
    s->bFaxRowsDoubled = 1;
    s->iPage = 3;

    // The results and the error set above must all survive the reset that follows.
    s->PageLoopActive = 1;
    _qv_init_results(s);
    EXPECT_EQ(found(), 1);
    EXPECT_EQ(s->nCandidates, 1);
    EXPECT_EQ(s->nError, -4);

    s->PageLoopActive = 0;
    _qv_init_results(s);
    EXPECT_EQ(found(), 0);
    EXPECT_EQ(s->nCandidates, 0);
    EXPECT_EQ(s->nResultCapacity, 0);
    // Pointers and capacity have to be cleared together, or the next read would take the released
    // array for usable room.
    EXPECT_EQ(s->pCandidates, nullptr);
    EXPECT_EQ(s->ppFound, nullptr);
    EXPECT_EQ(s->nError, 0);
    EXPECT_EQ(s->iPage, 0);
    EXPECT_EQ(s->bAbort.load(), 0);
    EXPECT_EQ(s->bTimedOut.load(), 0);
    EXPECT_EQ(s->bFaxRowsDoubled, 0);
    // These two fields do not start at zero: changing the bitmap is allowed after a reset, and -1
    // marks that no PDF417 start is remembered.
    EXPECT_EQ(s->bMayModifyBitmap, 1);
    EXPECT_EQ(s->lastPdf417Start[0], -1);
    // The store works again after the reset.
    ASSERT_EQ(read("AGAIN", 10), 0);
    EXPECT_EQ(found(), 1);
}

// Releasing empties the records so that their slots can be used again. PrefOccurrence 5 keeps all
// four values out of the found list, so no found entry points at a record being released.
TEST_F(Store, ReleasingSomeRecordsForgetsThem) {
    o->PrefOccurrence = 5;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(read(("R" + std::to_string(k)).c_str(), 10 + 100 * k), 0);
    // The fast pre-scan drops what it added and restores the count.
    _qv_free_result_records(s, 2, 1000);
    s->nCandidates = 2;
    EXPECT_EQ(s->pCandidates[2].pszValue, nullptr);
    EXPECT_EQ(s->pCandidates[3].confidence, 0);
    EXPECT_STREQ(s->pCandidates[1].pszValue, "R1");
    // The new read lands in slot 2, just behind the restored count, where R2 was before.
    ASSERT_EQ(read("R9", 500), 0);
    EXPECT_STREQ(s->pCandidates[2].pszValue, "R9");
}

// ---------------------------------------------------------------- rectangles

TEST_F(Store, RectangleOfALinearRead) {
    struct Case {
        const char *name;
        u16 orientation;
        int slope, halfStep, reversedLength;
        int firstRow, lastRow, start, end;
        int l, t, r, b;
    } cases[] = {
        {"straight row", 5, 0, 0, 0, 5, 7, 10, 50, 10, 5, 50, 7},
        {"skewed row, ends swapped", 5, 2, 0, 0, 100, 100, 16, 40, 16, 90, 40, 96},
        {"half steps", 5, 2, 1, 0, 100, 100, 16, 40, 16, 96, 40, 98},
        {"reversed row", 5, 0, 0, 100, 5, 5, 10, 30, 70, 5, 90, 5},
        {"column", 10, 0, 0, 0, 100, 104, 10, 50, 536, 10, 540, 50},
        {"skewed column", 10, -1, 0, 0, 20, 20, 80, 160, 600, 80, 610, 160},
    };
    s->bitmapWidth = 640;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s->passOrientation = c.orientation;
        s->skewSlope = c.slope;
        s->bHalfStep = c.halfStep;
        // The field holds the length of the reversed line and 0 for a forward one, so with 100 the
        // span 10..30 becomes 70..90.
        s->bReversedRuns = static_cast<u16>(c.reversedLength);
        BarcodeGeometry g;
        _qv_run_span_to_rect(s, c.firstRow, c.lastRow, c.start, c.end, &g);
        EXPECT_EQ(GEOM_LEFT(g), c.l);
        EXPECT_EQ(GEOM_TOP(g), c.t);
        EXPECT_EQ(GEOM_RIGHT(g), c.r);
        EXPECT_EQ(GEOM_BOTTOM(g), c.b);
    }
}

TEST_F(Store, UnskewedEdgeRectangle) {
    // On a straight line the rows stay; reversal mirrors along the line, and a
    // column's rows become page columns counted from the far side.
    struct Case {
        const char *name;
        u16 orientation;
        int reversedLength;
        int l, t, r, b;
    } cases[] = {
        {"row", 5, 0, 10, 5, 30, 8},
        {"reversed row", 5, 100, 70, 5, 90, 8},
        {"column", 10, 0, 632, 10, 635, 30},
        {"reversed column", 10, 100, 632, 70, 635, 90},
    };
    // Columns are mirrored by the number of lines here, not by the bitmap width, which stays at
    // 1000: rows 5 and 8 become columns 635 and 632.
    s->nLines = 640;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s->passOrientation = c.orientation;
        s->bReversedRuns = static_cast<u16>(c.reversedLength);
        BarcodeGeometry g = rect(10, 5, 30, 8);
        _qv_unskew_rect(s, &g);
        EXPECT_EQ(GEOM_LEFT(g), c.l);
        EXPECT_EQ(GEOM_TOP(g), c.t);
        EXPECT_EQ(GEOM_RIGHT(g), c.r);
        EXPECT_EQ(GEOM_BOTTOM(g), c.b);
    }
    // The union takes both corners of the added rectangle.
    BarcodeGeometry u = rect(10, 10, 20, 20);
    // The corners are given the wrong way round on purpose; a union that trusted their order would
    // miss left 5 and top 2.
    const BarcodeGeometry added = rect(30, 25, 5, 2);
    _qv_rect_union(&u, &added);
    EXPECT_EQ(GEOM_LEFT(u), 5);
    EXPECT_EQ(GEOM_TOP(u), 2);
    EXPECT_EQ(GEOM_RIGHT(u), 30);
    EXPECT_EQ(GEOM_BOTTOM(u), 25);
}

// The two reads form one result over rows 50 to 60 and positions 100 to 300. Across the lines it
// is widened by the separation of 10, so rows 40 to 70 are inside. Along the line nothing is
// added: position 300 is inside and 301 is not.
TEST_F(Store, PointInsideFoundResult) {
    o->PrefOccurrence = 1;
    o->MinSeparation = 10;
    ASSERT_EQ(read("INSIDE", 50, "CODE128", 0, 100, 300), 0);
    ASSERT_EQ(read("INSIDE", 60, "CODE128", 0, 100, 300), 0);
    ASSERT_EQ(found(), 1);
    // The second row is within the separation and has to join the first, otherwise the row limits
    // below would belong to a shorter result.
    ASSERT_EQ(s->pCandidates[0].confidence, 2);
    struct Case {
        const char *name;
        int position, row, page;
        u16 direction;
        int inside;
    } cases[] = {
        {"middle", 200, 55, 0, 1, 1},          {"left edge", 100, 55, 0, 1, 1},
        {"right edge", 300, 55, 0, 1, 1},      {"past the right", 301, 55, 0, 1, 0},
        {"rows widened below", 200, 70, 0, 1, 1}, {"beyond the widening", 200, 71, 0, 1, 0},
        {"rows widened above", 200, 40, 0, 1, 1}, {"beyond it above", 200, 39, 0, 1, 0},
        {"reversed direction", 200, 55, 0, 4, 1}, {"other page", 200, 55, 1, 1, 0},
        {"vertical pass", 200, 55, 0, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s->iPage = c.page;
        // Page and direction are taken from the state, so they are set before the question is
        // asked. Direction 4 is the same pass kind as 1, while 2 belongs to the vertical pass.
        s->passDirection = c.direction;
        EXPECT_EQ(_qv_inside_found_result(s, c.position, c.row), c.inside);
    }
}

// The getter orders the corners, returns the page counted from 1 (page 4 gives 5) and halves the
// rows of a fax page whose rows were doubled. Halving drops the remainder: 201 becomes 100 and 401
// becomes 200, while columns stay as they are.
TEST_F(Store, GetterRectangleDirectionAndCount) {
    o->PrefOccurrence = 3;
    s->iPage = 4;
    s->passDirection = 8;
    // A producer may hand corners in any order.
    ASSERT_EQ(_qv_add_2d_bar_code(s, "RECT", "QRCODE", rect(300, 401, 100, 201), 0, 0, 50), 0);
    struct Case {
        const char *name;
        uint8_t fax, scaled;
        int l, t, r, b;
    } cases[] = {
        {"as stored, ordered", 0, 0, 100, 201, 300, 401},
        {"fax rows halved", 1, 0, 100, 100, 300, 200},
        {"scaled coordinates asked for", 1, 1, 100, 201, 300, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The doubling is noted in each result, but the wish for scaled coordinates belongs to the
        // whole session.
        s->ppFound[0]->bFaxRowsDoubled = c.fax;
        s->UseScaledFaxCoords = c.scaled;
        int32_t l = -7, t = -7, r = -7, b = -7;
        EXPECT_EQ(_qv_get_result_rect(s, 0, &l, &t, &r, &b), 5);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(b, c.b);
    }
    EXPECT_EQ(_qv_get_result_direction(s, 0), 8);
    EXPECT_EQ(_qv_get_occurrence_count(s, 0), 3);
    // A caller that wants just the page may pass null for all four coordinates.
    EXPECT_EQ(_qv_get_result_rect(s, 0, nullptr, nullptr, nullptr, nullptr), 5);
    for (int bad : {-1, 1, 1000}) {
        // The odd starting values show that a bad index leaves the caller's variables untouched.
        // The quality score answers such an index with its lowest value 1 rather than -1.
        int32_t l = -7, t = -7, r = -7, b = -7;
        EXPECT_EQ(_qv_get_result_rect(s, bad, &l, &t, &r, &b), -1) << bad;
        EXPECT_EQ(l, -7);
        EXPECT_EQ(b, -7);
        EXPECT_EQ(_qv_get_result_direction(s, bad), -1) << bad;
        EXPECT_EQ(_qv_quality_score(s, bad), 1) << bad;
    }
}

// ---------------------------------------------------------------- quality

TEST_F(Store, QualityPercentOfALinearResult) {
    struct Case {
        const char *name;
        u16 direction;
        int posExtent, extExtent;  // extent across the bars: rows (horizontal) or columns (vertical)
        int confidence;
        u16 pref, percentAtPref, minHeight;
        int expected;
    } cases[] = {
        {"at the wanted count", 1, 20, 0, 5, 5, 50, 0, 50},
        {"below it", 1, 20, 0, 3, 5, 50, 0, 30},
        {"above it", 1, 20, 0, 10, 5, 50, 0, 66},
        {"extent taller than the reads", 4, 2, 20, 10, 5, 50, 0, 66},
        {"short result raised to the least height", 1, 2, 0, 10, 5, 50, 30, 60},
        {"vertical pass measures columns", 2, 20, 0, 10, 5, 50, 0, 66},
        {"height equal to the wanted count", 1, 5, 0, 10, 5, 50, 0, 100},
        // The formula itself below that: a negative divisor, clamped to 1 or not.
        {"height below the wanted count", 1, 3, 0, 10, 5, 50, 0, 1},
        {"height below the wanted count, one read over", 1, 3, 0, 6, 5, 50, 0, 25},
        {"no wanted count", 1, 20, 0, 4, 0, 50, 0, 60},
        {"no wanted count, no reads", 1, 20, 0, 0, 0, 50, 0, 50},
        {"never below 1", 1, 20, 0, 0, 5, 50, 0, 1},
        {"never above 100", 1, 1000, 0, 2000, 5, 50, 0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The record is built by hand and never enters the store, which allows counts and heights
        // that reads could hardly produce.
        BarcodeResult r = {};
        r.position.passDirection = c.direction;
        // Bits 2 and 8 are the two vertical directions.
        bool vertical = (c.direction & 10) != 0;
        if (vertical) {
            r.position.left = 500;
            r.position.right = 500 + c.posExtent;
            // The extent's corners are out of order here, and its size must count all the same: in
            // the fourth case the 20 of the extent wins over the 2 of the position.
            GEOM_LEFT(r.extent) = 500 + c.extExtent;
            GEOM_RIGHT(r.extent) = 500;
        } else {
            r.position.top = 500;
            r.position.bottom = 500 + c.posExtent;
            GEOM_TOP(r.extent) = 500 + c.extExtent;
            GEOM_BOTTOM(r.extent) = 500;
        }
        r.confidence = c.confidence;
        o->PrefOccurrence = c.pref;
        s->QualityPrefOccurrencePercent = c.percentAtPref;
        s->QualityMinHeight = c.minHeight;
        EXPECT_EQ(_qv_result_quality_percent(s, &r), c.expected);
    }
}

// Two-dimensional results are scored from their stored quality, linear ones from their computed
// percent, on a scale of 1 to 5. The figures fit steps of 20: 59 / 20 + 1 = 3 and 60 / 20 + 1 = 4,
// with 100 held at 5 and an unknown quality of -1 scored 1.
TEST_F(Store, QualityScoreFromTwoDimensionalQualityOrLinearPercent) {
    o->PrefOccurrence = 1;
    o->MinSeparation = 0;
    s->QualityPrefOccurrencePercent = 50;
    s->QualityMinHeight = 0;
    struct Case {
        const char *type;
        int quality;
        int score;
    } cases[] = {{"QRCODE", 0, 1}, {"QRCODE", 59, 3}, {"QRCODE", 60, 4}, {"DATAMATRIX", 100, 5}, {"PDF417", -1, 1}};
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.quality);
        // Every symbol uses the same rectangle, so the numbered values keep them from being taken
        // for duplicates.
        ASSERT_EQ(_qv_add_2d_bar_code(s, ("Q" + std::to_string(i)).c_str(), c.type, rect(0, 0, 10, 10), 0, 0,
                                      c.quality),
                  i);
        EXPECT_EQ(_qv_quality_score(s, i), c.score);
        ++i;
    }
    // A linear result read once at a wanted count of 1 scores its percent at that count.
    ASSERT_EQ(read("LINEAR", 10, "CODE128", 0, 100, 300), 0);
    ASSERT_EQ(found(), i + 1);
    EXPECT_EQ(_qv_quality_score(s, i), 3);  // 50 %
}

}  // namespace

// ---------------------------------------------------------------- symbols with add-ons

// The lines above an add-on's shorter bars read the symbol alone: that found entry
// goes when the entry with the add-on lies beside it; anything else stays.
TEST(StoreAddOns, TheSymbolReadAloneGoesBesideItsReadWithTheAddOn) {
    struct Case {
        const char *name;
        const char *bare, *bareType;
        int left, top, right, bottom;  // of the bare entry; the other lies at 100,140 - 460,200
        int otherPage;                 // 0 the same
        u16 otherDirection;            // 1 the same pass kind
        bool dropped;
    };
    const Case cases[] = {
        {"rows just above the add-on's bars", "4006381333931", "EAN13", 100, 100, 380, 138, 0, 1, true},
        {"the same rows", "4006381333931", "EAN13", 100, 150, 380, 190, 0, 1, true},
        {"read right to left (the add-on on the other side)", "4006381333931", "EAN13", 100, 100, 380, 138, 0, 4,
         true},
        {"another value", "4006381333932", "EAN13", 100, 100, 380, 138, 0, 1, false},
        {"another type", "4006381333931", "UPCA", 100, 100, 380, 138, 0, 1, false},
        {"another page", "4006381333931", "EAN13", 100, 100, 380, 138, 1, 1, false},
        {"the vertical pass", "4006381333931", "EAN13", 100, 100, 380, 138, 0, 2, false},
        {"far along the lines", "4006381333931", "EAN13", 600, 100, 880, 138, 0, 1, false},
        {"far across the lines", "4006381333931", "EAN13", 100, 600, 380, 640, 0, 1, false},
        {"not an EAN/UPC", "4006381333931", "CODE128", 100, 100, 380, 138, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a session of its own, released at the end of the loop body, so no entry
        // carries over.
        BarcodeState *s = _qv_create_session();
        s->resolution = 300.0f;
        s->pOptions->MinSeparation = 20;
        // Both entries have to be on the found list together, which single read mode would
        // prevent.
        s->pOptions->MultipleRead = 1;
        s->pOptions->MaxBarcodesPerPage = 0;
        s->passDirection = 1;
        s->passOrientation = 5;
        // ASSERT_GE leaves the enclosing function with a plain return, so the lambda must return
        // nothing. A failure ends just this call, not the test.
        auto add = [&](const char *value, const char *type, int l, int t, int r, int b) {
            BarcodeGeometry g = {};
            GEOM_LEFT(g) = l, GEOM_TOP(g) = t, GEOM_RIGHT(g) = r, GEOM_BOTTOM(g) = b;
            ASSERT_GE(_qv_add_2d_bar_code(s, value, type, g, t, 0, 50), 0);
        };
        // The bare symbol goes in first and takes found index 0; the checks below rely on that
        // order.
        add(c.bare, c.bareType, c.left, c.top, c.right, c.bottom);
        s->iPage = c.otherPage;
        s->passDirection = c.otherDirection;
        const std::string withAddOn = std::string("4006381333931") + " 12";
        // The UPCA case stores the longer value as EAN13 so that the two types differ. In the
        // other cases both entries share one type, including the Code 128 one.
        add(withAddOn.c_str(), std::strcmp(c.bareType, "UPCA") == 0 ? "EAN13" : c.bareType, 100, 140, 460, 200);
        EXPECT_EQ(_qv_drop_reads_without_addon(s), c.dropped ? 1 : 0);
        // A dropped entry keeps its place in the list and is marked by a confidence of 0, so the
        // indexes of the others do not shift.
        EXPECT_EQ(s->ppFound[0]->confidence == 0, c.dropped);
        EXPECT_NE(s->ppFound[1]->confidence, 0);
        _qv_free_session(s);
    }
}
