// The Code 128 readers on run arrays. Symbols zint makes are taken one module
// per pixel from the middle row of their image and widened to the module size a
// case asks for; value lists zint would not make (wrong check characters,
// FNC2/FNC3, a stop misread) are drawn from the library's own patterns. Lines
// are offered through the line dispatcher, which measures the symbol and fills
// the start statistics as in a scan, over a 1-bit page that holds the same runs
// on every row.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/code128.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// ---- Patterns and lines ----

// Module widths from the first bar to the last of zint's symbol, or empty.
std::vector<int> ZintModules(int symbology, const std::string &data, int inputMode = 0) {
    return kbtest::ZintBarModules(symbology, data, inputMode);
}

// The standard's check value of a value list (start first).
int CheckValue(const std::vector<int> &values) {
    int sum = values[0];
    for (size_t k = 1; k < values.size(); ++k) sum += values[k] * int(k);
    return sum % 103;
}

// Module widths of a value list, the stop appended; with check, the check value
// is appended first.
std::vector<int> ValueModules(std::vector<int> values, bool check = true) {
    if (check) values.push_back(CheckValue(values));
    values.push_back(QV_C128_STOP);
    std::vector<int> modules;
    for (int v : values) {
        const uint8_t *w = _code128_widths(v);
        for (int k = 0; k < 7 && w[k]; ++k) modules.push_back(w[k]);
    }
    return modules;
}

// A line: a quiet zone, the modules widened to px pixels each (bars grown by
// spread), a quiet zone (none when quiet is 0).
std::vector<uint16_t> Line(const std::vector<int> &modules, int px, int quiet = 40, int spread = 0) {
    return kbtest::WidenModules(modules, px, quiet, quiet, spread);
}

using kbtest::Read;

// One session, one page that repeats a line on every row, the Code 128
// readers alone in the dispatch table.
class Code128Lines : public kbtest::SessionTest {
protected:
    Code128Lines() : SessionTest(kbtest::kCode128Names) {}
    kbtest::LinePage page;
    std::string tracePath;

    void TearDown() override {
        SessionTest::TearDown();
        if (!tracePath.empty()) std::remove(tracePath.c_str());
    }
    void Configure() override {
        o->ReadCode128 = 1;
        o->ReadShortCode128 = 0;
        // Wider than any element of the symbols here (4 modules of at most 5
        // pixels, ink spread included): only the first bar is offered as a start.
        kbtest::SetUpHorizontalPass(s, false, 25);
    }
    void MakePage(const std::vector<uint16_t> &runs, int height = 30) {
        page.Paint(runs, height);
        page.Show(s);
    }
    // Offers the line once, from a run buffer the size of a scan's, as the
    // dispatcher gets it (a line that ends on a bar keeps it).
    int Scan(std::vector<uint16_t> runs, int row = 15) {
        MakePage(runs);
        if (runs.size() % 2 == 0) runs.push_back(0);  // the empty white run after a bar at the line's end
        return kbtest::DispatchLine(s, runs, row);
    }
    std::vector<Read> Reads() const { return kbtest::CandidateReads(s); }
    void OpenTrace() {
        tracePath = ::testing::TempDir() + "code128_trace_" + std::to_string(::getpid()) + ".txt";
        ASSERT_TRUE(_qv_trace_open(s, tracePath.c_str()));
    }
    int TraceCount(const std::string &needle) {
        _qv_trace_flush(s);
        std::ifstream in(tracePath);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

using kbtest::Printable;

// ---- zint symbols ----

TEST_F(Code128Lines, ZintSymbolsReadInEverySetAtOneToFivePixels) {
    struct Case {
        int symbology;
        std::string data;
        int inputMode;
        const char *type;
        std::string value;
    };
    const Case cases[] = {
        {BARCODE_CODE128, "Code 128", 0, "CODE128", "Code 128"},
        // Set C, and set C into B and back.
        {BARCODE_CODE128, "1234567890", 0, "CODE128", "1234567890"},
        {BARCODE_CODE128, "123456abc7890123", 0, "CODE128", "123456abc7890123"},
        // Set A: control characters come out as spaces.
        {BARCODE_CODE128, std::string("\x01\x02" "AB\x1f", 5), 0, "CODE128", "  AB "},
        // Set B with a single control character: a SHIFT into set A.
        {BARCODE_CODE128, std::string("ab\x09" "cd", 5), 0, "CODE128", "ab cd"},
        // Set A with a lower-case letter between control characters: a SHIFT into B.
        {BARCODE_CODE128, std::string("\x01\x02" "a\x03\x04", 5), 0, "CODE128", "  a  "},
        // DEL and the last printable characters of set B.
        {BARCODE_CODE128, "{|}~\x7f", 0, "CODE128", "{|}~ "},
        // Set B only, every punctuation mark.
        {BARCODE_CODE128B, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`", 0, "CODE128", " !\"#$%&'()*+,-./:;<=>?@[\\]^_`"},
        // GS1-128: the leading FNC1 goes, a separating FNC1 stays as byte 1.
        {BARCODE_GS1_128, "[01]09501101530003[17]140704[10]AB-123", 0, "GS1-128",
         "010950110153000317140704" "10AB-123"},
        {BARCODE_GS1_128, "[10]ABC12[21]9876", 0, "GS1-128", "10ABC12\x01" "219876"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const std::vector<int> modules = ZintModules(c.symbology, c.data, c.inputMode);
        ASSERT_FALSE(modules.empty()) << "case " << i;
        for (int px = 1; px <= 5; ++px) {
            SCOPED_TRACE("case " + std::to_string(i) + " " + Printable(c.data) + " at " + std::to_string(px) + " px");
            Fresh();
            Scan(Line(modules, px));
            const std::vector<Read> reads = Reads();
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].type, c.type);
            EXPECT_EQ(Printable(reads[0].value), Printable(c.value));
            EXPECT_EQ(reads[0].flags, 0);
        }
    }
}

TEST_F(Code128Lines, EveryValueAsZintsCheckCharacter) {
    // Two set B characters chosen so that the check character takes each of
    // the values 0..102 in turn: the patterns of the values that only a check
    // character or a code change would show are read from zint's symbols too.
    for (int v = 0; v <= 102; ++v) {
        std::string data;
        for (int c1 = 'A'; c1 <= 'z' && data.empty(); ++c1)
            for (int c2 = 'A'; c2 <= 'z' && data.empty(); ++c2)
                if ((104 + (c1 - 32) + 2 * (c2 - 32)) % 103 == v) data = {char(c1), char(c2)};
        ASSERT_FALSE(data.empty()) << v;
        SCOPED_TRACE("check value " + std::to_string(v) + " data " + data);
        const std::vector<int> modules = ZintModules(BARCODE_CODE128B, data);
        ASSERT_EQ(modules.size(), 6u * 4 + 7);  // start, two characters, check, stop
        Fresh();
        Scan(Line(modules, 2));
        const std::vector<Read> reads = Reads();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].value, data);
        // Each method alone reads zint's check character as v: the one does
        // not cover for a pattern the other has wrong.
        int w[7];
        for (int k = 0; k < 7; ++k) w[k] = 3 * modules[18 + k];
        Code128Info info;
        _qv_init_barinfo(s, &info);
        info.avgCharWidth = 33.0f;
        info.c128.prevLastRun = info.c128.prevValue = -1;
        info.c128.bLastChance = 0;
        int low, high, second;
        EXPECT_EQ(_code128_edge_decode(s, &info, w, 33, 0, &low, &high), v);
        EXPECT_EQ(_code128_unit_decode(&info, w, 0, 3.0, 7, 0, 0, 1, s, &second), v);
    }
}

TEST_F(Code128Lines, InkSpreadOfOnePixelIsReadByBothMethods) {
    const std::vector<int> modules = ZintModules(BARCODE_CODE128, "Ink 0123456789 spread");
    for (int old = 0; old <= 1; ++old)
        for (int px = 3; px <= 5; ++px)
            for (int spread : {-1, 1}) {
                SCOPED_TRACE("old " + std::to_string(old) + " px " + std::to_string(px) + " spread " +
                             std::to_string(spread));
                Fresh();
                o->UseOldCode128Algorithm = u16(old);
                Scan(Line(modules, px, 40, spread));
                const std::vector<Read> reads = Reads();
                ASSERT_EQ(reads.size(), 1u);
                EXPECT_EQ(reads[0].value, "Ink 0123456789 spread");
            }
}

TEST_F(Code128Lines, PositionsAreTheFirstBarAndTheTerminationBarsRightEdge) {
    const std::vector<int> modules = ZintModules(BARCODE_CODE128, "AB12");
    const std::vector<uint16_t> runs = Line(modules, 3, 40);
    int width = 0;
    for (uint16_t r : runs) width += r;
    Scan(runs);
    const std::vector<Read> reads = Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].left, 40);
    EXPECT_EQ(reads[0].right, width - 40);
}

// ---- Value lists ----

TEST_F(Code128Lines, ValueListsAndTheirCheckCharacter) {
    struct Case {
        std::vector<int> values;  // start and data; the check is appended unless wrongCheck
        int wrongCheck;           // -1: the right check value
        int debugMode;
        const char *type;  // null: nothing reported
        std::string value;
    };
    const Case cases[] = {
        {{104, 33, 34}, -1, 0, "CODE128", "AB"},
        // 104 + 33 + 2 x 34 = 205, so the check value is 102.
        {{104, 33, 34}, 101, 0, nullptr, ""},
        {{104, 33, 34}, 101, 1, "CODE128", "AB"},
        {{104, 33, 34}, 101, 2, "CODE128", "104,33,34,101(102),106"},
        // FNC2, FNC3 and FNC4 in set B; a set A value 64 (NUL) is a space.
        {{104, 97, 96, 100, 33}, -1, 0, "CODE128", "\x02\x03\x04" "A"},
        {{103, 64, 33, 101}, -1, 0, "CODE128", " A\x04"},
        // FNC1 right after the start: GS1-128 without it; later FNC1 stay.
        {{105, 102, 1, 23, 102, 45}, -1, 0, "GS1-128", "0123\x01" "45"},
        {{104, 33, 102, 34}, -1, 0, "CODE128", "A\x01" "B"},
        // Set C then set B, long enough that in-place decoding would write over
        // values not yet read.
        {{105, 12, 34, 56, 78, 90, 11, 22, 33, 100, 33, 34}, -1, 0, "CODE128", "123456789011223" "3AB"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        s->Code128DebugMode = c.debugMode;
        std::vector<int> values = c.values;
        if (c.wrongCheck >= 0) values.push_back(c.wrongCheck);
        Scan(Line(ValueModules(values, c.wrongCheck < 0), 3));
        const std::vector<Read> reads = Reads();
        if (!c.type) {
            EXPECT_TRUE(reads.empty()) << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, c.type);
        EXPECT_EQ(Printable(reads[0].value), Printable(c.value));
    }
}

TEST_F(Code128Lines, WrongCheckCharacterOfAZintSymbolIsNotRead) {
    // Swap zint's check character for every other value in turn: none reads.
    std::vector<int> modules = ZintModules(BARCODE_CODE128, "Check me");
    ASSERT_EQ((modules.size() - 7) % 6, 0u);
    const size_t checkAt = modules.size() - 13;
    int swaps = 0;
    for (int v = 0; v < 106; v += 7) {
        const uint8_t *w = _code128_widths(v);
        std::vector<int> changed = modules;
        bool same = true;
        for (int k = 0; k < 6; ++k) {
            same = same && changed[checkAt + k] == w[k];
            changed[checkAt + k] = w[k];
        }
        if (same) continue;
        ++swaps;
        SCOPED_TRACE("check value " + std::to_string(v));
        Fresh();
        o->ReportUnreadBarcodes = 1;
        Scan(Line(changed, 3));
        EXPECT_TRUE(Reads().empty()) << Reads().front().value;
    }
    EXPECT_GT(swaps, 10);
}

TEST_F(Code128Lines, SecondChoicesMendMisreadCharacters) {
    // An inner edge of a character moved by half a module (its third run wider,
    // its fourth narrower): at these sizes the first choice becomes another
    // value while the second stays right, or the other way round.
    const std::vector<int> values = {104, 33, 34, 35, 36, 37, 38, 39};  // "ABCDEFG"
    struct Damage {
        int position, pixels;
        bool firstRight;  // which of the two choices the damage leaves right
    };
    struct Case {
        int px;
        std::vector<Damage> damage;
        int startSpaceWide;  // the start's first space wider than its first bar: no second choices
        const char *path;    // the trace line of the list that decoded; null: no read
    };
    const Case cases[] = {
        {4, {}, 0, "barcode buffer matches straight off"},
        // The second choices as a whole.
        {4, {{1, 2, false}}, 0, "alt_barcode buffer matches straight off"},
        {4, {{1, 2, false}, {4, 2, false}, {7, 2, false}}, 0, "alt_barcode buffer matches straight off"},
        // Neither list as a whole: one position from the other list.
        {6, {{1, 3, false}, {4, 2, true}}, 0, "Match for barcode"},
        // Without second choices the damaged symbol is not read.
        {4, {}, 1, "barcode buffer matches straight off"},
        {4, {{1, 2, false}}, 1, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        o->Code128SearchLevel = 1;  // the first pass alone: no other method to fall back on
        const int px = c.px;
        std::vector<uint16_t> runs = Line(ValueModules(values), px);
        if (c.startSpaceWide) {
            runs[1] = uint16_t(2 * px - 3);  // start B's first bar and space: 2 1 becomes 1.25 1.75 modules
            runs[2] = uint16_t(px + 3);
        }
        for (const Damage &d : c.damage) {
            const size_t at = 1 + 6 * size_t(d.position);
            runs[at + 2] = uint16_t(runs[at + 2] + d.pixels);
            runs[at + 3] = uint16_t(runs[at + 3] - d.pixels);
            // The fixture holds only while the damage misleads the choice it
            // is meant to.
            Code128Info info;
            _qv_init_barinfo(s, &info);
            info.pRuns = runs.data();
            info.runCount = int(runs.size());
            info.bFirstChar = 0;
            info.iRow = 15;
            info.charWidth = 11 * px;
            info.avgCharWidth = float(11 * px);
            info.c128.unit = px;
            info.c128.inkAdjust = info.c128.bOldCheck = info.c128.bLastChance = 0;
            info.c128.prevLastRun = runs[at - 1];
            info.c128.prevValue = values[size_t(d.position) - 1];
            const int first = _code128_read_char(s, &info, int(at));
            const int truth = values[size_t(d.position)];
            ASSERT_EQ(first == truth, d.firstRight) << "position " << d.position;
            ASSERT_EQ(info.c128.alt_ch == truth, !d.firstRight) << "position " << d.position;
        }
        OpenTrace();
        Scan(runs);
        const std::vector<Read> reads = Reads();
        if (!c.path) {
            EXPECT_TRUE(reads.empty()) << reads.front().value;
        } else {
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].value, "ABCDEFG");
            EXPECT_EQ(TraceCount(c.path), 1);
        }
        _qv_trace_close(s);
    }
}

TEST_F(Code128Lines, CombinationsOfManyDoubtfulCharactersDoNotPassTheCheck) {
    // Characters damaged so that the first choice stays right and the second
    // is another value; the printed check character is the one of the list
    // with the second choice at one doubtful position. That list is a wrong
    // value: with three or more doubtful characters the tries at the check it
    // would take are too many for the check to mean anything.
    // The damage below leaves a second choice on A, D and G.
    const std::vector<int> values = {104, 33, 34, 36, 35, 39, 37, 33, 38, 36, 40};  // "ABDCGEAFDH"
    const int px = 6;
    struct Case {
        std::vector<int> doubtful;  // damaged positions
        int swapped;                // the doubtful position whose second choice the check fits
    };
    const Case cases[] = {
        {{1, 3, 5}, 0},
        {{3, 5, 7}, 2},
        {{1, 3, 7, 9}, 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        // The second choices of the damaged characters, read from a line with
        // the true check character (the damage does not reach it).
        auto damage = [&](std::vector<uint16_t> &runs) {
            for (int p : c.doubtful) {
                const size_t at = 1 + 6 * size_t(p);
                runs[at + 2] = uint16_t(runs[at + 2] + 2);
                runs[at + 3] = uint16_t(runs[at + 3] - 2);
            }
        };
        std::vector<uint16_t> probe = Line(ValueModules(values), px);
        damage(probe);
        std::vector<int> alts = values;
        for (int p : c.doubtful) {
            const size_t at = 1 + 6 * size_t(p);
            Code128Info info;
            _qv_init_barinfo(s, &info);
            info.pRuns = probe.data();
            info.runCount = int(probe.size());
            info.bFirstChar = 0;
            info.iRow = 15;
            info.charWidth = 11 * px;
            info.avgCharWidth = float(11 * px);
            info.c128.unit = px;
            info.c128.inkAdjust = info.c128.bOldCheck = info.c128.bLastChance = 0;
            info.c128.prevLastRun = probe[at - 1];
            info.c128.prevValue = values[size_t(p) - 1];
            ASSERT_EQ(_code128_read_char(s, &info, int(at)), values[size_t(p)]) << "position " << p;
            ASSERT_GE(info.c128.alt_ch, 0) << "position " << p;
            ASSERT_LT(info.c128.alt_ch, 98) << "position " << p;  // a data character of set B
            ASSERT_NE(info.c128.alt_ch, values[size_t(p)]) << "position " << p;
            alts[size_t(p)] = info.c128.alt_ch;
        }
        std::vector<int> wrong = values;
        wrong[size_t(c.doubtful[size_t(c.swapped)])] = alts[size_t(c.doubtful[size_t(c.swapped)])];
        const int check = CheckValue(wrong);
        // The fixture holds only while neither the values as read nor the
        // second choices as a whole fit that check.
        ASSERT_NE(check, CheckValue(values));
        ASSERT_NE(check, CheckValue(alts));
        std::vector<int> printed = values;
        printed.push_back(check);
        std::vector<uint16_t> runs = Line(ValueModules(printed, false), px);
        damage(runs);
        Scan(runs);
        const std::vector<Read> reads = Reads();
        EXPECT_TRUE(reads.empty()) << reads.front().value;
    }
}

// ---- Truncated rows and the end of the line ----

TEST_F(Code128Lines, TruncatedRowsGiveNoValueAndUnreadOnlyWhenAsked) {
    const std::vector<int> modules = ZintModules(BARCODE_CODE128, "Truncated row 42");
    struct Case {
        int keepModules;  // module runs kept from the start
        int quietAfter;   // white after them (0: the line ends)
        int unread;
        const char *type;
    };
    const int n = int(modules.size());
    const Case cases[] = {
        {n - 7, 40, 0, nullptr},     // the stop cut off
        {n - 7, 40, 1, "UNREAD"},    // ... reported as UNREAD when asked for
        {n - 7, 0, 1, "UNREAD"},     // the line ends there
        {n - 20, 40, 1, "UNREAD"},   // in the middle of the data
        {n - 3, 40, 1, "UNREAD"},    // in the middle of the stop
        {n - 3, 0, 0, nullptr},
        {7, 40, 1, nullptr},         // the start and one run: nothing
        {n, 0, 0, "CODE128"},        // the termination bar is the line's last run
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        o->ReportUnreadBarcodes = u16(c.unread);
        std::vector<int> kept(modules.begin(), modules.begin() + c.keepModules);
        if (kept.size() % 2 == 0) kept.pop_back();  // end on a bar
        Scan(Line(kept, 3, c.quietAfter));
        const std::vector<Read> reads = Reads();
        if (!c.type) {
            EXPECT_TRUE(reads.empty()) << reads.front().type << " " << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, c.type);
        if (std::string(c.type) == "UNREAD") {
            EXPECT_EQ(reads[0].flags & QV_FLAG_UNREAD, QV_FLAG_UNREAD);
            // The raw values, start first.
            EXPECT_EQ(reads[0].value.substr(0, 4), "104,");
        } else {
            EXPECT_EQ(reads[0].value, "Truncated row 42");
        }
    }
}

TEST_F(Code128Lines, WhatStandsAfterTheStop) {
    const std::vector<int> modules = ZintModules(BARCODE_CODE128, "AB12");
    struct Case {
        std::vector<uint16_t> after;  // runs after the termination bar
        bool read;
    };
    const Case cases[] = {
        {{40}, true},
        // More bars right after the stop: no quiet zone, not a symbol's end.
        {{3, 3, 3, 3, 40}, false},
        // One wide space, then bars: the quiet zone is there.
        {{30, 3, 3, 3, 40}, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        std::vector<uint16_t> runs = Line(modules, 3, 0);
        runs.insert(runs.end(), cases[i].after.begin(), cases[i].after.end());
        Scan(runs);
        EXPECT_EQ(!Reads().empty(), cases[i].read);
    }
    // A termination bar far wider than 2 modules is no stop either.
    Fresh();
    std::vector<uint16_t> runs = Line(modules, 3);
    runs[runs.size() - 2] = 12;
    Scan(runs);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(Code128Lines, StopReadAsFiftyNineOrSeventyNineIsStillTheStop) {
    // The stop (2 3 3 1 1 1 2) drawn with its first six elements as another
    // value's: 59 (3 3 2 1 1 1) and 79 (1 3 4 1 1 1) share its last three
    // modules and still end the symbol; any other value does not.
    std::vector<int> values = {104, 33, 34, 35, 36};  // "ABCD"
    values.push_back(CheckValue(values));
    struct Case {
        int as;
        const char *type;  // null: nothing
    };
    const Case cases[] = {{106, "CODE128"}, {59, "CODE128"}, {79, "CODE128"}, {62, "UNREAD"}, {29, "UNREAD"}};
    for (const Case &c : cases) {
        SCOPED_TRACE("stop as " + std::to_string(c.as));
        Fresh();
        o->ReportUnreadBarcodes = 1;
        std::vector<int> list = values;
        list.push_back(c.as);
        std::vector<int> modules = ValueModules(list, false);
        // ValueModules appended a stop of its own: keep only its termination bar.
        modules.erase(modules.end() - 7, modules.end() - 1);
        if (c.as != 106) {
            modules.pop_back();
            modules.push_back(2);
        }
        Scan(Line(modules, 3));
        const std::vector<Read> reads = Reads();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, c.type);
        if (std::string(c.type) == "CODE128") {
            EXPECT_EQ(reads[0].value, "ABCD");
        }
    }
}

TEST_F(Code128Lines, StartCharacterTwoRunsLaterIsReadInARetest) {
    std::vector<uint16_t> runs = Line(ZintModules(BARCODE_CODE128, "Retest"), 3);
    runs.insert(runs.begin() + 1, {3, 3});  // a stray narrow bar just before the start
    Scan(runs);
    const std::vector<Read> reads = Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].value, "Retest");
    EXPECT_EQ(reads[0].flags, QV_FLAG_RETEST);
}

TEST_F(Code128Lines, DispatcherGoesOnAfterTheStop) {
    // Two symbols on one line, a quiet zone between them: both read.
    std::vector<uint16_t> runs = Line(ZintModules(BARCODE_CODE128, "First"), 3);
    const std::vector<uint16_t> second = Line(ZintModules(BARCODE_CODE128, "Second"), 3);
    runs.insert(runs.end(), second.begin() + 1, second.end());
    o->MultipleRead = 1;
    Scan(runs);
    const std::vector<Read> reads = Reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].value, "First");
    EXPECT_EQ(reads[1].value, "Second");
}

// ---- Passes ----

TEST_F(Code128Lines, SearchLevelDecidesThePassesThatRun) {
    // A symbol whose check fails: every pass sees the stop and fails, so the
    // passes that run can be counted in the trace.
    std::vector<int> values = {104, 33, 34, 35, 36};
    values.push_back((CheckValue(values) + 1) % 103);
    const std::vector<int> wrong = ValueModules(values, false);
    const std::vector<int> noStop(wrong.begin(), wrong.end() - 7);
    struct Case {
        int level, old, px, foundOnPage;
        bool stop;
        int passes;
    };
    const Case cases[] = {
        {0, 0, 3, 0, true, 1},
        {1, 0, 3, 0, true, 1},
        {2, 0, 3, 0, true, 4},
        // Characters wider than 44 pixels: one pass at level 2, all at level 3.
        {2, 0, 5, 0, true, 1},
        {3, 0, 5, 0, true, 4},
        // The page already gave a barcode.
        {2, 0, 3, 1, true, 1},
        {3, 0, 3, 1, true, 4},
        // The old algorithm asked for: one pass.
        {3, 1, 3, 0, true, 1},
        // No stop seen: no last-chance pass.
        {2, 0, 3, 0, false, 3},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        OpenTrace();
        o->Code128SearchLevel = u16(c.level);
        o->UseOldCode128Algorithm = u16(c.old);
        s->nFound = c.foundOnPage;
        s->nFoundBeforePage = 0;
        Scan(Line(c.stop ? wrong : noStop, c.px));
        EXPECT_EQ(TraceCount("Start of code128 check"), c.passes);
        // The extra passes always hand the option back as they found it.
        EXPECT_EQ(o->UseOldCode128Algorithm, c.old);
        _qv_trace_close(s);
    }
}

TEST_F(Code128Lines, ReadOnlyInTheLastChancePassCarriesTheRetestFlag) {
    // The last space of 'A' (value 33, 1 1 1 3 2 3) a module too narrow at 4
    // pixels per module reads as another value until the last-chance pass gives
    // the space back the width the start character says a character has.
    std::vector<uint16_t> runs = Line(ValueModules({104, 33, 34, 35, 36, 37, 38, 39}), 4);
    runs[1 + 6 + 5] = uint16_t(runs[1 + 6 + 5] - 4);
    struct Case {
        int level;
        bool read;
    };
    const Case cases[] = {{1, false}, {2, true}, {3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        Fresh();
        o->Code128SearchLevel = u16(c.level);
        Scan(runs);
        const std::vector<Read> reads = Reads();
        if (!c.read) {
            EXPECT_TRUE(reads.empty()) << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].value, "ABCDEFG");
        EXPECT_EQ(reads[0].flags, QV_FLAG_RETEST);
    }
}

TEST_F(Code128Lines, LenientReadsACharacterWithAWideLastSpace) {
    // The last space of 'B' two modules too wide: the character is too wide
    // for the strict reader, while the lenient one does without the pitch test
    // and without the last edge.
    std::vector<uint16_t> runs = Line(ValueModules({104, 33, 34, 35, 36}), 4);
    const size_t lastSpaceOfB = 1 + 2 * 6 + 5;
    runs[lastSpaceOfB] = uint16_t(runs[lastSpaceOfB] + 8);
    for (int lenient = 0; lenient <= 1; ++lenient) {
        SCOPED_TRACE("lenient " + std::to_string(lenient));
        Fresh();
        o->Code128Lenient = u16(lenient);
        Scan(runs);
        const std::vector<Read> reads = Reads();
        if (!lenient) {
            EXPECT_TRUE(reads.empty()) << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].value, "ABCD");
    }
}

// ---- Short Code 128 ----

TEST_F(Code128Lines, ShortCode128) {
    struct Case {
        std::vector<int> values;  // data values; the check follows
        int leadModules;          // space before the first character
        int barModules;           // the single bar after the characters
        int quietModules;         // space after that bar
        int wrongCheck;
        const char *value;  // null: nothing
        int barPixels = 0;  // the single bar in pixels instead (0: barModules)
    };
    // With the start value left out of the checksum, one value is its own check.
    const Case cases[] = {
        {{42}, 10, 2, 10, 0, "42"},
        {{12, 34}, 10, 2, 10, 0, "1234"},
        {{12, 34}, 6, 2, 6, 0, "1234"},
        {{12, 34}, 10, 2, 10, 1, nullptr},
        {{12, 34}, 5, 2, 10, 0, nullptr},  // too little space before
        {{12, 34}, 10, 2, 5, 0, nullptr},  // too little after
        {{12, 34}, 10, 3, 10, 0, nullptr},  // the single bar too wide
        {{12, 34}, 10, 1, 10, 0, nullptr},  // ... or too narrow
        {{0}, 10, 2, 10, 0, nullptr},       // 00 with check 00
        {{1, 2, 3}, 10, 2, 10, 0, nullptr},  // four characters are too many
        // The single bar from 1.5 to 2.5 units of 3 pixels, whole pixels down.
        {{42}, 10, 0, 10, 0, "42", 7},
        {{42}, 10, 0, 10, 0, nullptr, 8},
        {{12, 34}, 10, 0, 10, 0, "1234", 4},
        {{12, 34}, 10, 0, 10, 0, "1234", 7},
        {{12, 34}, 10, 0, 10, 0, nullptr, 8},
    };
    const int px = 3;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        o->ReadShortCode128 = 1;
        o->ReadCode128 = 0;
        // Every start index offered to every reader: the reader alone decides
        // where a short symbol lies.
        s->quietZone = 1;
        std::vector<int> values = {0};
        values.insert(values.end(), c.values.begin(), c.values.end());
        const int check = (CheckValue(values) + c.wrongCheck) % 103;
        values.push_back(check);
        std::vector<uint16_t> runs = {40, 3};  // something before the symbol
        runs.push_back(uint16_t(c.leadModules * px));
        for (size_t k = 1; k < values.size(); ++k) {
            const uint8_t *w = _code128_widths(values[k]);
            for (int e = 0; e < 6; ++e) runs.push_back(uint16_t(w[e] * px));
        }
        runs.push_back(uint16_t(c.barPixels ? c.barPixels : c.barModules * px));
        runs.push_back(uint16_t(c.quietModules * px));
        runs.push_back(3);
        runs.push_back(40);
        Scan(runs);
        const std::vector<Read> reads = Reads();
        if (!c.value) {
            EXPECT_TRUE(reads.empty()) << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, "SHORTCODE128");
        EXPECT_EQ(reads[0].value, c.value);
    }
}

// ---- The pieces ----

TEST(Code128Pieces, PatternsHaveTheStandardsShape) {
    // 107 distinct patterns of 11 modules (the stop 13) with an even number of
    // bar modules, no element wider than 4.
    std::vector<std::string> seen;
    for (int v = 0; v <= QV_C128_STOP; ++v) {
        SCOPED_TRACE(v);
        const uint8_t *w = _code128_widths(v);
        ASSERT_NE(w, nullptr);
        int sum = 0, bars = 0;
        std::string key;
        for (int k = 0; k < 7; ++k) {
            EXPECT_LE(w[k], 4);
            if (k < 6) {
                EXPECT_GE(w[k], 1);
            }
            sum += w[k];
            if (!(k & 1)) bars += w[k];
            key += char('0' + w[k]);
        }
        EXPECT_EQ(sum, v == QV_C128_STOP ? 13 : 11);
        EXPECT_EQ(bars % 2, 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), key), 0);
        seen.push_back(key);
    }
    EXPECT_EQ(_code128_widths(-1), nullptr);
    EXPECT_EQ(_code128_widths(107), nullptr);
}

TEST(Code128Pieces, StartShape) {
    struct Case {
        std::vector<uint16_t> runs;  // the six runs of the start
        int lenient;
        int pass;
        uint8_t sets[3];
        int warning;
    };
    const Case cases[] = {
        // One pixel per module: only the exact start patterns.
        {{2, 1, 1, 2, 3, 2}, 0, 1, {0, 0, 1}, 0},
        {{2, 1, 1, 4, 1, 2}, 0, 1, {1, 0, 0}, 0},
        {{2, 1, 1, 2, 1, 4}, 0, 1, {0, 1, 0}, 0},
        {{2, 1, 1, 3, 2, 2}, 0, 0, {}, 0},
        {{2, 1, 1, 2, 4, 1}, 0, 0, {}, 0},
        // Wider modules, ink spread and all.
        {{6, 3, 3, 6, 9, 6}, 0, 1, {0, 0, 1}, 0},
        {{7, 2, 4, 5, 10, 5}, 0, 1, {0, 0, 1}, 0},
        {{6, 3, 3, 12, 3, 6}, 0, 1, {1, 0, 0}, 0},
        {{6, 3, 3, 6, 3, 12}, 0, 1, {0, 1, 0}, 0},
        // First space wider than the first bar: a warning.
        {{5, 6, 3, 6, 3, 12}, 0, 1, {0, 1, 0}, 1},
        // First bar as wide as the second: only when lenient.
        {{3, 3, 3, 6, 9, 6}, 0, 0, {}, 0},
        {{3, 3, 3, 6, 9, 6}, 1, 1, {0, 0, 1}, 0},
        // Proportions no start has.
        {{20, 3, 4, 6, 9, 6}, 0, 0, {}, 0},
        {{6, 3, 3, 6, 9, 20}, 0, 0, {}, 0},
        {{6, 3, 0, 6, 9, 6}, 0, 0, {}, 0},
    };
    BarcodeState *s = _qv_create_session();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        s->pOptions->Code128Lenient = u16(c.lenient);
        std::vector<uint16_t> runs = {40};
        runs.insert(runs.end(), c.runs.begin(), c.runs.end());
        runs.insert(runs.end(), {3, 3, 40});
        uint8_t sets[3];
        int warning = -1;
        const int pass = _code128_basic_tests(sets, runs.data(), 1, s, unsigned(runs.size()), &warning);
        EXPECT_EQ(pass, c.pass);
        if (!c.pass) continue;
        EXPECT_EQ(sets[0], c.sets[0]);
        EXPECT_EQ(sets[1], c.sets[1]);
        EXPECT_EQ(sets[2], c.sets[2]);
        EXPECT_EQ(warning, c.warning);
    }
    // Six runs and one more are not enough: the start needs eight runs.
    const uint16_t shortRuns[] = {40, 6, 3, 3, 6, 9, 6, 3};
    uint8_t sets[3];
    int warning;
    EXPECT_EQ(_code128_basic_tests(sets, shortRuns, 1, s, 8, &warning), 0);
    _qv_free_session(s);
}

TEST(Code128Pieces, EveryValueThroughTheCharacterCallback) {
    // Each of the 107 values at 2 to 4 pixels per module, through both methods,
    // and with ink spread of a pixel through the edge method: it reads as itself.
    BarcodeState *s = _qv_create_session();
    Code128Info info;
    for (int old = 0; old <= 1; ++old)
        for (int px = 2; px <= 4; ++px)
            for (int spread = -1; spread <= 1; ++spread) {
                if (px == 2 && spread != 0) continue;  // a 1-pixel element against a 3-pixel one
                // The unit method meets ink spread with the pass's ink adjustment.
                if (old && spread != 0) continue;
                s->pOptions->UseOldCode128Algorithm = u16(old);
                for (int v = 0; v <= QV_C128_STOP; ++v) {
                    const uint8_t *w = _code128_widths(v);
                    uint16_t runs[8];
                    for (int k = 0; k < 7; ++k) {
                        const int modules = w[k] ? w[k] : 2;  // the next character's first bar
                        runs[k] = uint16_t(modules * px + ((k & 1) ? -spread : spread));
                    }
                    runs[7] = 40;
                    _qv_init_barinfo(s, &info);
                    info.pRuns = runs;
                    info.runCount = 8;
                    info.bFirstChar = 0;
                    info.iRow = 0;
                    info.avgCharWidth = float(11 * px);
                    info.charWidth = 11 * px;
                    info.c128.unit = px;
                    info.c128.inkAdjust = 0;
                    info.c128.bOldCheck = 0;
                    info.c128.bLastChance = 0;
                    info.c128.prevLastRun = info.c128.prevValue = -1;
                    EXPECT_EQ(_code128_read_char(s, &info, 0), v)
                        << "value " << v << " old " << old << " px " << px << " spread " << spread;
                }
            }
    _qv_free_session(s);
}

TEST(Code128Pieces, ValuesToText) {
    struct Case {
        std::vector<int> values;  // the check value is appended
        int debugMode;
        int pass;
        std::string text;
    };
    const Case cases[] = {
        {{104, 33, 34}, 0, 1, "AB"},
        // SHIFT in set B takes one value from set A, then B again.
        {{104, 65, 98, 65, 65}, 0, 1, "a a"},
        {{104, 65, 98, 33, 66}, 0, 1, "aAb"},
        // ... and in set A one value from set B.
        {{103, 33, 98, 65, 34}, 0, 1, "AaB"},
        // Code changes: A to B to C to A.
        {{103, 33, 100, 65, 99, 12, 34, 101, 34}, 0, 1, "Aa1234B"},
        // Set C: FNC1 is byte 1, 100 goes to B, 101 to A.
        {{105, 99, 102, 0, 100, 95}, 0, 1, "99\x01" "00 "},
        // Set B: FNC4 is 100, set A: FNC4 is 101.
        {{104, 100, 101, 101}, 0, 1, "\x04\x04"},
        // A stop among the values.
        {{104, 33, 106, 34}, 0, 0, ""},
        // The check character's own text is cut off, digits too.
        {{105, 12}, 0, 1, "12"},
        // Debug mode 2: every value, the computed check in brackets, the stop.
        {{105, 12, 34}, 2, 1, "105,12,34,82(82),106"},
    };
    BarcodeState *s = _qv_create_session();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        s->Code128DebugMode = c.debugMode;
        std::vector<int> values = c.values;
        values.push_back(CheckValue(values));
        std::string raw;
        for (int v : values) raw += char(v);
        char text[QV_C128_TEXT_SIZE];
        EXPECT_EQ(_code128_decode_values(s, raw.data(), int(raw.size()), text, sizeof text), c.pass);
        if (c.pass) {
            EXPECT_EQ(Printable(text), Printable(c.text));
        }
    }
    _qv_free_session(s);
}

TEST(Code128Pieces, TextsAreBoundedByTheirBuffer) {
    // The longest symbol in debug mode fits the reader's buffer; a small buffer
    // gets a cut, terminated text and nothing written past it.
    BarcodeState *s = _qv_create_session();
    std::string raw(1, char(105));
    for (int k = 1; k < QV_C128_MAX_VALUES; ++k) raw += char(k % 100);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        s->Code128DebugMode = mode;
        std::vector<char> big(QV_C128_TEXT_SIZE + 16, 'x');
        const int pass = _code128_decode_values(s, raw.data(), int(raw.size()), big.data(), QV_C128_TEXT_SIZE);
        const size_t n = std::strlen(big.data());
        EXPECT_LT(n, size_t(QV_C128_TEXT_SIZE));
        if (mode == 2) {
            EXPECT_EQ(pass, 1);
            EXPECT_EQ(std::string(big.data() + n - 4), ",106");
        }
        std::vector<char> small(32, 'x');
        _code128_decode_values(s, raw.data(), int(raw.size()), small.data(), 16);
        EXPECT_LT(std::strlen(small.data()), 16u);
        EXPECT_EQ(small[16], 'x');
    }
    _qv_free_session(s);
}

}  // namespace
