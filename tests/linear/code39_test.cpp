// The Code 39 reader on run arrays. Character patterns come from zint (one
// module per pixel, so each element is 1 or 2 modules), widened to the narrow
// and wide pixel widths a case asks for; lines are offered through the line
// dispatcher, which measures the symbol and fills the start statistics as in a
// scan, over a 1-bit page that holds the same runs on every row.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "core/trace.h"
#include "linear/code39.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// ---- Patterns and lines ----

// The nine element widths in modules of character c, as zint draws it.
const std::vector<int> &ZintPattern(char c) {
    static std::map<char, std::vector<int>> cache;
    auto it = cache.find(c);
    if (it != cache.end()) return it->second;
    const std::vector<int> runs = kbtest::ZintBarModules(BARCODE_CODE39, std::string(1, c == '*' ? 'A' : c));
    // start (9), gap, the character (9), gap, stop (9).
    std::vector<int> pattern(runs.begin() + (c == '*' ? 0 : 10), runs.begin() + (c == '*' ? 9 : 19));
    return cache[c] = pattern;
}

// A line: a quiet zone, the characters with narrow gaps, a quiet zone.
std::vector<uint16_t> Line(const std::string &chars, int narrow, int wide, int quiet = 40) {
    std::vector<uint16_t> runs{uint16_t(quiet)};
    for (size_t k = 0; k < chars.size(); ++k) {
        if (k > 0) runs.push_back(uint16_t(narrow));
        for (int m : ZintPattern(chars[k])) runs.push_back(uint16_t(m == 1 ? narrow : wide));
    }
    runs.push_back(uint16_t(quiet));
    return runs;
}

// Run index of element e of character k of a line made by Line().
int ElementRun(int k, int e) { return 1 + 10 * k + e; }

// Noise: a speck of the other colour in the middle of run i, which becomes 3 runs.
void Split(std::vector<uint16_t> &runs, int i, int speck = 1) {
    const int w = runs[i];
    const int left = (w - speck) / 2;
    const int right = w - speck - left;
    runs[i] = uint16_t(left);
    runs.insert(runs.begin() + i + 1, {uint16_t(speck), uint16_t(right)});
}

char ModCheckChar(const std::string &data) { return kbtest::Code39CheckChar(data); }

using kbtest::Read;

// One session, one page that repeats a line on every row, the Code 39 reader
// alone in the dispatch table.
class Code39Lines : public kbtest::SessionTest {
protected:
    Code39Lines() : SessionTest(kbtest::kCode39Names) {}
    kbtest::LinePage page;

    void Configure() override {
        o->ReadShortCode128 = 0;
        kbtest::SetUpHorizontalPass(s, false, 10);
    }
    // Builds the page for the line (bpp 1 or 8) and points the session at it.
    void MakePage(const std::vector<uint16_t> &runs, int bpp, int height = 30) {
        page.Paint(runs, height, bpp);
        page.Show(s);
    }
    // Offers the line once, from a run buffer the size of a scan's.
    int Scan(const std::vector<uint16_t> &runs, int bpp = 1) {
        MakePage(runs, bpp);
        return kbtest::DispatchLine(s, runs, 15);
    }
    std::vector<Read> Reads() const { return kbtest::CandidateReads(s); }
    // The one read of the given type, or an empty value when there is none.
    std::string ValueOf(const char *type) const {
        for (const Read &r : Reads())
            if (r.type == type) return r.value;
        return std::string();
    }
};

// ---- Whole symbols ----

struct OptionSet {
    int needStartStop = 1, checksum = 0, showCheck = 0, extended = 0, unread = 0, quietZone = 10;
};

TEST_F(Code39Lines, SymbolsReadWithTheirOptions) {
    const std::string check = std::string(1, ModCheckChar("ABC"));
    const std::string wrong = std::string(1, ModCheckChar("ABC") == 'Y' ? 'Z' : 'Y');
    struct Case {
        std::string chars;
        int narrow, wide;
        OptionSet opt;
        const char *type;  // null: no read at all
        std::string value;
    };
    const Case cases[] = {
        // Wide-to-narrow ratios 2, 2.5 and 3, and module sizes 1 to 4 pixels.
        {"*CODE39*", 1, 2, {}, "CODE39", "CODE39"},
        {"*CODE39*", 2, 4, {}, "CODE39", "CODE39"},
        {"*CODE39*", 2, 5, {}, "CODE39", "CODE39"},
        {"*CODE39*", 3, 9, {}, "CODE39", "CODE39"},
        {"*CODE39*", 4, 10, {}, "CODE39", "CODE39"},
        // Every kind of character, the three-wide-space ones among them.
        {"*0123456789*", 2, 5, {}, "CODE39", "0123456789"},
        {"*ABCDEFGHIJKLM*", 2, 5, {}, "CODE39", "ABCDEFGHIJKLM"},
        {"*NOPQRSTUVWXYZ*", 3, 7, {}, "CODE39", "NOPQRSTUVWXYZ"},
        {"*- .$/+%*", 2, 6, {}, "CODE39", "- .$/+%"},
        // Without start and stop characters required, they stay in the value.
        {"*CODE39*", 2, 5, {0}, "CODE39", "*CODE39*"},
        // Full ASCII symbols are typed as such; the value converts at the page finish.
        {"*+A+B%U/Z*", 2, 5, {1, 0, 0, 1}, "CODE39 EXTENDED", "+A+B%U/Z"},
        // The modulo-43 check character.
        {"*ABC" + check + "*", 2, 5, {1, 1, 0}, "CODE39", "ABC"},
        {"*ABC" + check + "*", 2, 5, {1, 1, 1}, "CODE39", "ABC" + check},
        {"*ABC" + wrong + "*", 2, 5, {1, 1, 0}, nullptr, ""},
        {"*ABC" + check + "*", 2, 5, {1, 0, 0}, "CODE39", "ABC" + check},
        // A missing stop character: UNREAD, and only when asked for.
        {"*ABCD", 2, 5, {1, 0, 0, 0, 1}, "UNREAD", "ABCD"},
        {"*ABCD", 2, 5, {1, 0, 0, 0, 0}, nullptr, ""},
        // A start character that is no '*', or too few characters.
        {"ABCD*", 2, 5, {}, nullptr, ""},
        {"**", 2, 5, {}, nullptr, ""},
        {"*A", 2, 5, {0}, nullptr, ""},
        // The widest run of the start at most 12 times its narrowest.
        {"*AB*", 1, 12, {1, 0, 0, 0, 0, 30}, "CODE39", "AB"},
        {"*AB*", 1, 13, {1, 0, 0, 0, 0, 30}, nullptr, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.chars);
        Fresh();
        o->Code39NeedStartStop = u16(c.opt.needStartStop);
        o->Code39Checksum = u16(c.opt.checksum);
        o->ShowCheckDigit = u16(c.opt.showCheck);
        o->ExtendedCode39 = u16(c.opt.extended);
        o->ReportUnreadBarcodes = u16(c.opt.unread);
        s->quietZone = c.opt.quietZone;
        Scan(Line(c.chars, c.narrow, c.wide));
        const std::vector<Read> reads = Reads();
        if (!c.type) {
            EXPECT_TRUE(reads.empty()) << reads.front().type << " " << reads.front().value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, c.type);
        EXPECT_EQ(reads[0].value, c.value);
        EXPECT_EQ(reads[0].flags & QV_FLAG_UNREAD, std::string(c.type) == "UNREAD" ? QV_FLAG_UNREAD : 0);
    }
}

TEST_F(Code39Lines, PositionsAreTheFirstBarAndTheLastBarsRightEdge) {
    const std::vector<uint16_t> runs = Line("*AB12*", 2, 5, 40);
    int width = 0;
    for (uint16_t r : runs) width += r;
    Scan(runs);
    ASSERT_EQ(s->nCandidates, 1);
    const BarcodeResult &c = s->pCandidates[0];
    EXPECT_EQ(c.position.left, 40);
    EXPECT_EQ(c.position.right, width - 40);
    EXPECT_EQ(c.position.top, 15);
    EXPECT_EQ(c.position.bottom, 15);
}

// The tests that end a symbol: what may stand after the stop character.
TEST_F(Code39Lines, QuietZoneAfterTheSymbol) {
    struct Case {
        int needStartStop;
        std::string after;  // runs after the last character, narrow = n, wide = W, quiet = Q
        bool read;
    };
    const Case cases[] = {
        {1, "Q", true},
        // More bars close after the stop: a stop character inside something else.
        {1, "nnnnQ", false},
        // ... unless what follows reads as a space character.
        {1, "n*Q", true},
        {1, "WnnnQ", true},
        {0, "Q", true},
        {0, "nnnnQ", false},
        {0, "WnnnQ", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.after);
        Fresh();
        o->Code39NeedStartStop = u16(c.needStartStop);
        std::vector<uint16_t> runs = Line("*AB12*", 2, 5, 40);
        runs.pop_back();
        for (char a : c.after) {
            if (a == '*') {
                for (int m : ZintPattern(' ')) runs.push_back(uint16_t(m == 1 ? 2 : 5));
                continue;
            }
            runs.push_back(uint16_t(a == 'n' ? 2 : a == 'W' ? 8 : 40));
        }
        if (!(runs.size() & 1)) runs.push_back(40);
        Scan(runs);
        EXPECT_EQ(!Reads().empty(), c.read);
    }
}

TEST_F(Code39Lines, ReversedCopyWithoutStartStopIsLeftToTheForwardLine) {
    struct Case {
        int needStartStop, forward, backward;
        bool read;
    };
    const Case cases[] = {{0, 1, 1, false}, {0, 0, 1, true}, {1, 1, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.needStartStop) + std::to_string(c.forward) + std::to_string(c.backward));
        Fresh();
        o->Code39NeedStartStop = u16(c.needStartStop);
        const std::vector<uint16_t> runs = Line("*AB12*", 2, 5, 40);
        MakePage(runs, 1);
        s->bForwardPass = u16(c.forward);
        s->bBackwardPass = u16(c.backward);
        s->bReversedRuns = u16(s->lineLength);
        std::vector<uint16_t> buffer(runs);
        _qv_dispatch_row(s, 15, buffer.data(), int(buffer.size()));
        EXPECT_EQ(!Reads().empty(), c.read);
    }
}

TEST_F(Code39Lines, StartCharacterTwoRunsLaterIsReadInARetest) {
    // A stray narrow bar just before the start character.
    std::vector<uint16_t> runs = Line("*AB12*", 2, 5, 40);
    runs.insert(runs.begin() + 1, {2, 2});
    Scan(runs);
    const std::vector<Read> reads = Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].value, "AB12");
    EXPECT_EQ(reads[0].flags & QV_FLAG_RETEST, QV_FLAG_RETEST);
}

TEST_F(Code39Lines, StartCharacterProportions) {
    // One narrow element of the start character widened: tolerated up to the
    // character's width over 24, but never less than 4 pixels.
    struct Case {
        int narrow, wide, element, width;
        bool read;
    };
    const Case cases[] = {
        {2, 7, 7, 5, true},    // 3 wider
        {2, 7, 7, 6, true},    // 4 wider
        {2, 7, 7, 7, false},   // 5 wider
        {2, 7, 0, 6, false},   // bar 0 against bars 2 and 8
        {16, 40, 3, 25, true},    // 9 wider, within 225 / 24
        {16, 40, 3, 26, false},   // 10 wider, beyond 226 / 24
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.narrow) + " " + std::to_string(c.element) + " " + std::to_string(c.width));
        Fresh();
        std::vector<uint16_t> runs = Line("*AB12*", c.narrow, c.wide, 60);
        runs[ElementRun(0, c.element)] = uint16_t(c.width);
        Scan(runs);
        EXPECT_EQ(ValueOf("CODE39") == "AB12", c.read);
    }
}

TEST(Code39Parts, PitchOfTheNextCharacter) {
    BarcodeState *s = _qv_create_session();
    s->pOptions->Code39PitchVariation = 25;
    struct Case {
        int nextWidth;    // the next character's 9 runs (the last run carries the difference)
        int symbolRuns;   // 49: the next character is the symbol's last, compared without its gap
        int runCount;
        int pass;         // 0 pass, -1 fail
    };
    // Two characters of pitch 29 (27 and a gap of 2) read from run 1.
    const Case cases[] = {
        {34, 99, 40, 0},   // 34 + 2 - 29 = 7: within 29 x 25 / 100
        {35, 99, 40, -1},  // 8
        {20, 99, 40, 0},   // -7
        {19, 99, 40, -1},
        {33, 29, 40, 0},   // the last character: 33 - 27 = 6
        {34, 29, 40, -1},
        {60, 99, 21, 0},   // nothing after the characters read
        {60, 99, 30, 0},   // the next character does not fit the line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nextWidth) + " " + std::to_string(c.symbolRuns));
        std::vector<uint16_t> runs{40};
        for (int k = 0; k < 2; ++k)
            for (uint16_t w : {2, 5, 2, 2, 5, 2, 5, 2, 2, 2}) runs.push_back(w);
        for (int e = 0; e < 8; ++e) runs.push_back(2);
        runs.push_back(uint16_t(c.nextWidth - 16));
        runs.push_back(2);
        runs.resize(64, 2);
        Code39Info info;
        info.symbolRuns = c.symbolRuns;
        EXPECT_EQ(_code39_pitch_test(1, runs.data(), s, &info, 2, c.runCount), c.pass);
    }
    _qv_free_session(s);
}

// ---- Lines that end inside a symbol or right at it ----

TEST_F(Code39Lines, TruncatedRowsEndingMidSymbolGiveNoValue) {
    const std::vector<uint16_t> full = Line("*ABCDEFG*", 2, 5, 40);
    for (int unread = 0; unread <= 1; ++unread) {
        // Cut after every bar from the end of the start character on.
        for (size_t cut = 12; cut + 1 < full.size(); cut += 2) {
            SCOPED_TRACE("cut " + std::to_string(cut) + " unread " + std::to_string(unread));
            Fresh();
            o->ReportUnreadBarcodes = u16(unread);
            // The line's last run is a bar; a tight buffer lets the sanitizer see
            // any look past it.
            std::vector<uint16_t> runs(full.begin(), full.begin() + long(cut));
            MakePage(runs, 1);
            _qv_dispatch_row(s, 15, runs.data(), int(runs.size()));
            for (const Read &r : Reads()) {
                EXPECT_EQ(r.type, "UNREAD") << r.value;
                EXPECT_EQ(unread, 1);
            }
        }
    }
}

TEST_F(Code39Lines, SymbolRightAtTheEndOfTheLine) {
    struct Case {
        std::string chars;
        int bpp;
        std::vector<uint16_t> tail;  // runs after the stop character's last bar
        bool read;
    };
    const Case cases[] = {
        {"*AB12*", 1, {}, true},
        {"*AB12*", 8, {}, true},
        {"*AB12*", 1, {2, 2}, true},
        {"*AB12*", 1, {2, 2, 2, 2}, false},
        {"*AB12*", 1, {40, 2}, true},
        // A first character that ends the line.
        {"*A", 1, {}, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        std::vector<uint16_t> runs = Line(c.chars, 2, 5, 40);
        runs.pop_back();
        runs.insert(runs.end(), c.tail.begin(), c.tail.end());
        MakePage(runs, c.bpp);
        // Exactly the runs of the line: nothing readable lies past them.
        std::vector<uint16_t> tight(runs);
        const int count = int(tight.size());
        EXPECT_EQ(count % 2, 0);
        _qv_dispatch_row(s, 15, tight.data(), count);
        EXPECT_EQ(!Reads().empty(), c.read);
        if (c.read) {
            EXPECT_EQ(ValueOf("CODE39"), "AB12");
        }
    }
}

TEST_F(Code39Lines, TraceLinesOfARead) {
    const std::string path = ::testing::TempDir() + "code39_trace.txt";
    ASSERT_EQ(_qv_trace_open(s, path.c_str()), 1);
    o->Code39NeedStartStop = 0;
    const std::vector<uint16_t> runs = Line("*AB*", 2, 5, 40);
    Scan(runs);
    _qv_trace_close(s);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    for (const char *line : {"Start of Code 39 module\n", "Code 39 Start Test Pattern\n", "Basic tests passed\n",
                             "\n_qv_mask_barInfo: 2 5 2 2 5 2 5 2 2 \n", "_qv_mask_barInfo returns 94\n",
                             "match_char = 65, adjustment = 0, runs = \n<5> <2> <2> <2> <2> <5> <2> <2> <5> XXXXXXXX\n",
                             "Found char A\n", "Found string *AB* at 15 40 154\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    std::remove(path.c_str());
}

// ---- Characters split by noise ----

TEST_F(Code39Lines, SplitCharactersAreRepairedOrMarked) {
    struct Case {
        const char *name;
        int narrow, wide, bpp, errorCorrection;
        std::vector<std::pair<int, int>> splits;  // (character, element) split by a 1-pixel speck
        std::vector<uint16_t> afterQuiet;          // runs of something further along the line
        const char *value;                         // null: no read
        int unknownFlag;
    };
    const char U = QV_UNKNOWN_CHAR;
    const std::string marked = std::string("A") + U + "CD";
    const Case cases[] = {
        // Wide modules: the pixels are matched against the patterns.
        {"retry of a wide bar", 4, 10, 1, 0, {{2, 2}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        {"retry of a wide space", 4, 10, 1, 0, {{3, 5}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        {"stop split at the end", 4, 10, 1, 0, {{5, 4}}, {2, 2, 2, 40}, "ABCD", 0},
        // Narrow modules: too few pixels for the match; error correction merges the speck.
        {"marked unknown", 2, 5, 1, 0, {{2, 2}}, {}, marked.c_str(), QV_FLAG_CODE39_UNKNOWN},
        {"error correction", 2, 5, 1, 1, {{2, 2}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        {"error correction of a space", 2, 5, 1, 1, {{3, 5}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        {"two repaired", 2, 5, 1, 1, {{1, 0}, {3, 0}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        {"three repaired", 2, 5, 1, 1, {{1, 0}, {2, 2}, {3, 0}}, {}, "ABCD", QV_FLAG_CODE39_UNKNOWN},
        // More unknown characters than half of those read: not even repair is tried.
        {"four unknown", 2, 5, 1, 1, {{1, 0}, {2, 2}, {3, 0}, {4, 8}}, {}, nullptr, 0},
        // Unknown characters count twice when nothing repairs them: more than half.
        {"two unknown", 2, 5, 1, 0, {{2, 2}, {4, 8}}, {}, nullptr, 0},
        // Grey pages are never realigned: the split throws the rest of the symbol off.
        {"grey page", 4, 10, 8, 0, {{2, 2}}, {}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        o->ErrorCorrection = u16(c.errorCorrection);
        o->ReportUnreadBarcodes = 0;
        std::vector<uint16_t> runs = Line("*ABCD*", c.narrow, c.wide, 40);
        // Later splits first, so that earlier run indexes stay valid.
        std::vector<std::pair<int, int>> splits = c.splits;
        for (auto it = splits.rbegin(); it != splits.rend(); ++it) Split(runs, ElementRun(it->first, it->second));
        runs.insert(runs.end(), c.afterQuiet.begin(), c.afterQuiet.end());
        if (!(runs.size() & 1)) runs.push_back(40);
        Scan(runs, c.bpp);
        const std::vector<Read> reads = Reads();
        if (!c.value) {
            for (const Read &r : reads) EXPECT_NE(r.type, "CODE39") << r.value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].type, "CODE39");
        EXPECT_EQ(reads[0].value, c.value);
        EXPECT_EQ(reads[0].flags & QV_FLAG_CODE39_UNKNOWN, c.unknownFlag);
    }
}

// ---- Long lines ----

TEST_F(Code39Lines, AtMost509CharactersBetweenStartAndStop) {
    struct Case {
        int data;
        bool read;
    };
    for (const Case c : {Case{200, true}, Case{509, true}, Case{510, false}, Case{511, false}}) {
        SCOPED_TRACE(c.data);
        Fresh();
        std::string chars = "*";
        for (int k = 0; k < c.data; ++k) chars += "0123456789"[k % 10];
        chars += "*";
        Scan(Line(chars, 1, 2, 40));
        const std::string value = ValueOf("CODE39");
        EXPECT_EQ(value.size(), c.read ? size_t(c.data) : 0u);
    }
}

// ---- The parts on their own ----

TEST(Code39Parts, WideElementMask) {
    BarcodeState *s = _qv_create_session();
    struct Case {
        std::vector<uint16_t> widths;
        int maxRatio;
        int mask;
    };
    const Case cases[] = {
        {{2, 5, 2, 2, 5, 2, 5, 2, 2}, 0, 0x094},   // '*'
        {{2, 5, 5, 2, 2, 2, 5, 2, 2}, 0, 0x0C4},   // space
        {{2, 2, 2, 5, 5, 2, 5, 2, 2}, 0, 0x034},   // '0'
        {{2, 6, 2, 6, 2, 6, 2, 2, 2}, 0, 0x0A8},   // '$': three wide spaces
        {{3, 7, 3, 3, 8, 3, 7, 3, 3}, 0, 0x094},   // uneven but clear
        {{2, 5, 2, 2, 5, 2, 5, 2, 2}, 50, 0x094},  // narrow 2 of wide 5: within half
        {{2, 4, 2, 2, 4, 2, 4, 2, 2}, 50, 0x094},  // exactly half
        {{3, 5, 2, 2, 5, 2, 5, 2, 2}, 50, -1},     // a narrow bar wider than half the wide space
        {{2, 5, 2, 3, 5, 2, 5, 2, 2}, 50, -1},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, -1},      // nothing wide
        {{5, 5, 5, 5, 5, 2, 2, 2, 2}, 0, -1},      // too many wide
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        s->pOptions->Code39MaxRatioPcnt = u16(cases[i].maxRatio);
        EXPECT_EQ(_qv_mask_barInfo(s, cases[i].widths.data()), cases[i].mask);
    }
    _qv_free_session(s);
}

TEST(Code39Parts, MasksOfTheTableMatchZint) {
    // Every pattern as zint draws it has the library's mask, and names its character.
    for (int k = 0; k < 44; ++k) {
        const char c = kCode39Chars[k];
        SCOPED_TRACE(std::string(1, c));
        int mask = 0;
        const std::vector<int> &p = ZintPattern(c);
        ASSERT_EQ(p.size(), 9u);
        for (int e = 0; e < 9; ++e)
            if (p[e] == 2) mask |= 1 << (8 - e);
        EXPECT_EQ(kCode39Masks[k], mask);
        EXPECT_EQ(_code39_char_of_mask(mask), static_cast<unsigned char>(c));
    }
}

TEST(Code39Parts, AlternativeMatchOnSplitCharacters) {
    BarcodeState *s = _qv_create_session();
    struct Case {
        char c;
        int narrow, wide, element;  // the element split by a speck of 2 pixels
        int expected;               // 0: no clear winner
    };
    const Case cases[] = {
        {'B', 5, 12, 2, 'B'}, {'*', 5, 12, 4, '*'}, {'$', 5, 12, 3, '$'}, {'7', 4, 10, 8, '7'},
        // Too few pixels for a clear vote.
        {'B', 2, 5, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.c) + " " + std::to_string(c.narrow));
        std::vector<uint16_t> runs;
        for (int m : ZintPattern(c.c)) runs.push_back(uint16_t(m == 1 ? c.narrow : c.wide));
        Split(runs, c.element, 2);
        EXPECT_EQ(_code39_alt_match(s, runs.data(), int(runs.size())), c.expected);
    }
    // Nine runs never take this road.
    std::vector<uint16_t> nine;
    for (int m : ZintPattern('B')) nine.push_back(uint16_t(m == 1 ? 5 : 12));
    EXPECT_EQ(_code39_alt_match(s, nine.data(), 9), 0);
    _qv_free_session(s);
}

TEST(Code39Parts, ModuloFortyThreeCheck) {
    struct Case {
        const char *text;
        int ok;
    };
    const Case cases[] = {
        {"ABCX", 1}, {"ABCY", 0}, {"0", 1}, {"", 0}, {"CODE39W", 1}, {"12345678902", 1}, {"12345678905", 0},
        {"-. $/+%J", 0}, {"-. $/+%F", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_code39_check_mod43(c.text), c.ok);
    }
    const std::string all = "-. $/+%";
    EXPECT_EQ(_code39_check_mod43((all + ModCheckChar(all)).c_str()), 1);
    EXPECT_EQ(_code39_check_mod43("HELLO\x81W"), 0);
}

TEST(Code39Parts, FullAsciiConversion) {
    struct Case {
        const char *text;
        int limit;
        const char *out;  // null: not valid (0)
    };
    const Case cases[] = {
        {"+A+B%U/Z", 64, "ab\x7f:"},
        {"A$", 64, "A"},
        {"AB", 64, "AB"},
        {"$A$Z", 64, "\x01\x1a"},
        {"%A%E%F%J%K%O%P%S%T%V%W%X%Z", 64, "\x1b\x1f;?[_{~\x7f@`\x7f\x7f"},
        {"/A/O/Z", 64, "!/:"},
        {"+Z-. 09", 64, "z-. 09"},
        {"/P", 64, nullptr},
        {"$1", 64, nullptr},
        {"A*B", 64, nullptr},
        {"ab", 64, nullptr},
        {"A\x81", 64, nullptr},
        // The output and its terminator must fit.
        {"ABC", 3, nullptr},
        {"ABC", 4, "ABC"},
        {"+A+B", 2, nullptr},
        {"+A+B", 3, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        std::memset(out, 'Z', sizeof out);
        const int n = _code39_extended_to_ascii(c.text, out, c.limit);
        if (!c.out) {
            EXPECT_EQ(n, 0);
            continue;
        }
        EXPECT_EQ(n, int(std::strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(out[c.limit < 64 ? c.limit : 63], 'Z') << "wrote past the limit";
    }
}

TEST(Code39Parts, InPlaceConversion) {
    struct Case {
        const char *text;
        int converted;
        const char *after;
    };
    const Case cases[] = {
        {"+A+B%U/Z", 1, "ab\x7f:"}, {"A$", 1, "A"}, {"AB", 0, "AB"}, {"A/P", 0, "A/P"}, {"", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char text[64];
        std::strcpy(text, c.text);
        EXPECT_EQ(_code39_convert_extended_in_place(text), c.converted);
        EXPECT_STREQ(text, c.after);
    }
    // A text longer than the work buffer converts no further than it.
    std::string longText;
    for (int k = 0; k < 400; ++k) longText += "+A";
    std::vector<char> buffer(longText.begin(), longText.end());
    buffer.push_back(0);
    EXPECT_EQ(_code39_convert_extended_in_place(buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.data()), std::string(400, 'a'));
}

TEST(Code39Parts, WideNarrowRatioOfMergedElements) {
    struct Case {
        std::vector<uint16_t> widths;
        int ok;
    };
    const Case cases[] = {
        {{2, 5, 2, 2, 5, 2, 5, 2, 2}, 1},
        {{2, 4, 2, 2, 4, 2, 4, 2, 2}, 1},   // 4 >= round(3.6)
        {{2, 4, 2, 2, 4, 2, 3, 2, 2}, 0},   // the narrowest wide is too narrow
        {{3, 5, 2, 2, 5, 2, 5, 2, 2}, 1},   // 5 >= round(5.4)
        {{3, 4, 2, 2, 6, 2, 6, 2, 2}, 0},   // 4 < round(5.4)
        {{3, 6, 2, 2, 6, 2, 6, 2, 2}, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(_code39_wide_narrow_ratio_test(cases[i].widths.data()), cases[i].ok);
    }
}

}  // namespace
