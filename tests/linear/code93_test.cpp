// The Code 93 and Patch code readers on run arrays: Code 93 from zint symbols
// at one module per pixel, widened to the sizes a case asks for, Patch codes
// from their seven elements; lines go through the line dispatcher with the
// library's own reader table (its Code 93 and Patch code readers).
#include <gtest/gtest.h>
#include <zint.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/code93.h"
#include "support/linear_lines.h"
#include "support/patch_codes.h"

namespace {

using kbtest::Printable;
using kbtest::Read;

// The symbol's modules: start, data, C, K, stop, termination bar.
std::vector<int> Modules(const std::string &data) { return kbtest::ZintBarModules(BARCODE_CODE93, data); }

class Code93Lines : public kbtest::SessionTest {
protected:
    Code93Lines() : SessionTest({"Patch code", "Code 93"}) {}
    kbtest::LinePage page;
    void Configure() override {
        o->ReadCode93 = 1;
        kbtest::SetUpHorizontalPass(s, false, 10);
    }
    void Scan(const std::vector<uint16_t> &runs) {
        page.Paint(runs, 30);
        page.Show(s);
        std::vector<uint16_t> buffer(runs);  // exactly the runs: the sanitizer sees any look past them
        _qv_dispatch_row(s, 15, buffer.data(), int(buffer.size()));
    }
    std::vector<Read> Reads() const { return kbtest::CandidateReads(s); }
    std::string Value(const char *type = "CODE93") const {
        const std::vector<Read> r = Reads();
        return r.size() == 1 && r[0].type == type ? r[0].value : r.empty() ? "" : "<" + r[0].value + ">";
    }
};

TEST_F(Code93Lines, SymbolsAtOneToFivePixelsWithInkSpread) {
    struct Case {
        std::string data;
        int px, spread;
        std::string value;
    };
    const Case cases[] = {
        {"CODE 93", 1, 0, "CODE 93"},
        {"CODE 93", 2, 0, "CODE 93"},
        {"0123456789", 3, 0, "0123456789"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"-. $/+%", 5, 0, "-. $/+%"},
        {"Full ascii: a@b`c{}~", 3, 0, "Full ascii: a@b`c{}~"},
        {"\x01\x1a\x1b\x1f\x7f", 3, 0, "\x01\x1a\x1b\x1f\x7f"},
        {"SPREAD", 4, 1, "SPREAD"},
        {"SPREAD", 4, -1, "SPREAD"},
        {"SPREAD", 3, 1, "SPREAD"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + Printable(c.data));
        Fresh();
        o->MinLength = 1;
        Scan(kbtest::WidenModules(Modules(c.data), c.px, 40, 40, c.spread));
        EXPECT_EQ(Printable(Value()), Printable(c.value));
    }
}

TEST_F(Code93Lines, ChecksAndDirection) {
    // "TEST93": start, six data characters, C, K, stop. A check character
    // replaced by another character's pattern; the line read backwards.
    const std::vector<int> good = Modules("TEST93");
    ASSERT_EQ(good.size(), size_t(6 * 10 + 1));
    auto withCharacter = [&](int target, int source) {
        std::vector<int> m = good;
        for (int e = 0; e < 6; ++e) m[size_t(6 * target + e)] = good[size_t(6 * source + e)];
        return m;
    };
    struct Case {
        std::vector<int> modules;
        bool reversed;
        std::string value;
    };
    const Case cases[] = {
        {good, false, "TEST93"},
        {withCharacter(8, 1), false, ""},  // K wrong, C right
        {withCharacter(7, 2), false, ""},  // C wrong
        {withCharacter(3, 4), false, ""},  // a data character changed
        {good, true, ""},                  // backwards: the first character is no start
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        std::vector<uint16_t> runs = kbtest::WidenModules(c.modules, 3, 40, 40);
        if (c.reversed) runs.assign(runs.rbegin(), runs.rend());
        Scan(runs);
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(Code93Lines, StartDirectlyFollowedByStopAndCutLines) {
    // Start, stop and termination bar only: nothing to check against.
    const std::vector<int> all = Modules("A");
    std::vector<int> startStop(all.begin(), all.begin() + 6);
    startStop.insert(startStop.end(), all.end() - 7, all.end());
    Scan(kbtest::WidenModules(startStop, 3, 40, 40));
    EXPECT_TRUE(Reads().empty());
    // Every cut of a symbol, the line ending on a bar.
    const std::vector<uint16_t> full = kbtest::WidenModules(Modules("CUT 93"), 2, 40, 40);
    for (size_t cut = 3; cut + 1 < full.size(); cut += 2) {
        SCOPED_TRACE(cut);
        Fresh();
        Scan(std::vector<uint16_t>(full.begin(), full.begin() + long(cut)));
        EXPECT_TRUE(Reads().empty());
    }
}

TEST(Code93Parts, FullAsciiShifts) {
    struct Case {
        int shift;
        char c;
        int out;
    };
    const Case cases[] = {
        {QV_CODE93_SHIFT_PERCENT, 'V', '@'}, {QV_CODE93_SHIFT_PLUS, 'A', 'a'},  {QV_CODE93_SHIFT_SLASH, 'M', 'M'},
        {QV_CODE93_SHIFT_SLASH, 'A', '!'},   {QV_CODE93_SHIFT_SLASH, 'L', ','}, {QV_CODE93_SHIFT_SLASH, 'O', '/'},
        {QV_CODE93_SHIFT_SLASH, 'Z', ':'},   {QV_CODE93_SHIFT_DOLLAR, 'A', 1},  {QV_CODE93_SHIFT_DOLLAR, 'Z', 26},
        {QV_CODE93_SHIFT_PERCENT, 'A', 27},  {QV_CODE93_SHIFT_PERCENT, 'E', 31}, {QV_CODE93_SHIFT_PERCENT, 'F', ';'},
        {QV_CODE93_SHIFT_PERCENT, 'J', '?'}, {QV_CODE93_SHIFT_PERCENT, 'K', '['}, {QV_CODE93_SHIFT_PERCENT, 'O', '_'},
        {QV_CODE93_SHIFT_PERCENT, 'P', '{'}, {QV_CODE93_SHIFT_PERCENT, 'S', '~'}, {QV_CODE93_SHIFT_PERCENT, 'T', 127},
        {QV_CODE93_SHIFT_PERCENT, 'U', -1},  {QV_CODE93_SHIFT_PERCENT, 'W', '`'}, {QV_CODE93_SHIFT_PERCENT, 'Z', 127},
        {0, 'Q', 'Q'},
    };
    for (const Case &c : cases) EXPECT_EQ(_code93_full_ascii_char(c.c, c.shift), c.out) << c.shift << " " << c.c;
    // %U ends the text.
    const uint8_t values[] = {47, 10, QV_CODE93_SHIFT_PERCENT, 30, 11, 0, 0};
    char text[8];
    _code93_values_to_text(values, 7, text);
    EXPECT_STREQ(text, "A");
}

// ---- Patch codes ----

class PatchLines : public Code93Lines {
protected:
    void Configure() override {
        Code93Lines::Configure();
        o->ReadCode93 = 0;
        o->ReadPatchCodes = 1;
    }
    // The seven elements at narrow n pixels (wide 2.5 n), between white runs.
    std::vector<uint16_t> Patch(const char *elements, int n, int lead = 60, int trail = 60) {
        std::vector<uint16_t> runs{uint16_t(lead)};
        for (int e = 0; elements[e]; ++e) runs.push_back(uint16_t(elements[e] == 'W' ? (5 * n + 1) / 2 : n));
        runs.push_back(uint16_t(trail));
        return runs;
    }
};

TEST_F(PatchLines, TypesQuietZoneAndShape) {
    struct Case {
        const char *elements;
        int narrow, trail;
        std::string value;
    };
    const Case cases[] = {
        {"WnWnnnn", 8, 60, "Type I"},  {"WnnnnnW", 8, 60, "Type II"}, {"WnnnWnn", 8, 60, "Type III"},
        {"nnWnWnn", 8, 60, "Type IV"}, {"nnnnWnW", 8, 60, "Type VI"}, {"nnWnnnW", 8, 60, "Type T"},
        {"WnWnnnn", 4, 60, "Type I"},  {"WnWnnnn", 20, 60, "Type I"},
        // The white after the code: twice the quiet zone at least (here 10 pixels).
        {"WnWnnnn", 8, 20, "Type I"},  {"WnWnnnn", 8, 19, ""},
        // Codes that name no type, elements that are neither narrow nor wide.
        {"WnWnWnn", 8, 60, ""},        {"nnnnnnn", 8, 60, ""},        {"WWnnnnn", 8, 60, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.elements);
        Fresh();
        std::vector<uint16_t> runs = Patch(c.elements, c.narrow, 60, c.trail);
        runs.insert(runs.end(), {8, 60});  // something after the white
        Scan(runs);
        EXPECT_EQ(Value("PATCH"), c.value);
    }
    // An element halfway between narrow and wide.
    Fresh();
    std::vector<uint16_t> runs = Patch("WnWnnnn", 8);
    runs[4] = 14;
    Scan(runs);
    EXPECT_EQ(Value("PATCH"), "");
}

TEST_F(PatchLines, ReadOnceWhenBothDirectionsAreScanned) {
    // Backwards, Type I is Type VI: the reversed line is left to the forward one.
    const std::vector<uint16_t> forward = Patch("WnWnnnn", 8);
    std::vector<uint16_t> backward(forward.rbegin(), forward.rend());
    page.Paint(forward, 30);
    page.Show(s);
    s->bBackwardPass = 1;
    s->bReversedRuns = u16(s->lineLength);
    _qv_dispatch_row(s, 15, backward.data(), int(backward.size()));
    EXPECT_TRUE(Reads().empty());
    s->bBackwardPass = 0;
    _qv_dispatch_row(s, 15, backward.data(), int(backward.size()));
    EXPECT_EQ(Value("PATCH"), "Type VI");
}

// Runs that strokes of letters make and the narrow/wide classification takes
// for a patch code: the reader also asks for the shape of a printed code.
TEST_F(PatchLines, TextStrokesAreNotPatchCodes) {
    struct Case {
        std::vector<uint16_t> elements;
        std::string value;
    };
    const Case cases[] = {
        // Printed codes, also with a pixel of ink spread (bars wider, spaces narrower).
        {{20, 8, 20, 8, 8, 8, 8}, "Type I"},
        {{21, 7, 21, 7, 9, 7, 9}, "Type I"},
        {{10, 4, 4, 4, 10, 4, 4}, "Type III"},
        // Wide bars seven narrow elements wide (the stems of two letters seen along a line of text).
        {{2, 2, 14, 2, 14, 2, 2}, ""},
        // Spaces that are not alike: gaps between letters.
        {{8, 4, 8, 12, 20, 4, 20}, ""},
        // Wide bars not alike.
        {{8, 8, 18, 8, 26, 8, 8}, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Fresh();
        std::vector<uint16_t> runs{60};
        runs.insert(runs.end(), cases[i].elements.begin(), cases[i].elements.end());
        runs.insert(runs.end(), {60, 8, 60});
        Scan(runs);
        EXPECT_EQ(Value("PATCH"), cases[i].value) << "case " << i;
    }
}

// A patch code's bars run over many lines; letters are a few lines high. The bars
// must go on a third of PatchCodeMinOccurrence lines above and below the line read.
TEST_F(PatchLines, BarsMustRunOverManyLines) {
    const std::vector<uint16_t> runs = Patch("nnWnWnn", 8);
    struct Case {
        int rows, row, minOccurrence;
        bool reads;
    };
    const Case cases[] = {
        {30, 15, 30, true}, {30, 9, 30, false}, {30, 21, 30, false}, {8, 4, 30, false}, {8, 4, 6, true},
    };
    for (const Case &c : cases) {
        Fresh();
        o->PatchCodeMinOccurrence = u16(c.minOccurrence);
        page.Paint(runs, c.rows);
        page.Show(s);
        std::vector<uint16_t> buffer(runs);
        _qv_dispatch_row(s, c.row, buffer.data(), int(buffer.size()));
        EXPECT_EQ(Value("PATCH"), c.reads ? "Type IV" : "") << c.rows << " rows, row " << c.row;
    }
}

TEST(PatchParts, PatternCodesAndNames) {
    for (const kbtest::PatchCodeType &t : kbtest::kPatchCodeTypes) {
        uint16_t runs[8] = {0};
        for (int e = 0; e < 7; ++e) runs[e] = t.elements[e] == 'W' ? 20 : 8;
        const int code = _patch_read_pattern(runs, 0, 8.0, 7);
        ASSERT_NE(_patch_type_name(code), nullptr) << t.name;
        EXPECT_STREQ(_patch_type_name(code), t.name);
        EXPECT_EQ(_patch_read_pattern(runs, 1, 8.0, 7), -1);  // fewer than seven runs left
    }
    EXPECT_EQ(_patch_type_name(0), nullptr);
    EXPECT_EQ(_patch_type_name(127), nullptr);
}

}  // namespace
