// The 2 of 5 readers on run arrays. Start, digits and stop come from zint
// symbols drawn at one module per pixel, widened to the pixel sizes a case
// asks for; lines go through the line dispatcher with the library's own reader
// table (its 2 of 5 readers), over a 1-bit page that holds the
// same runs on every row.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/code25.h"
#include "support/linear_lines.h"

namespace {

using kbtest::Read;

// Module widths, bar first, of an interleaved symbol built from zint's own
// pairs: start, the pairs of digits, stop.
std::vector<int> Interleaved(const std::string &digits) {
    const std::vector<int> start = kbtest::ZintBarModules(BARCODE_C25INTER, "00");
    std::vector<int> out(start.begin(), start.begin() + 4);
    for (size_t k = 0; k + 1 < digits.size(); k += 2) {
        const std::vector<int> one = kbtest::ZintBarModules(BARCODE_C25INTER, digits.substr(k, 2));
        out.insert(out.end(), one.begin() + 4, one.begin() + 14);
    }
    out.insert(out.end(), start.end() - 3, start.end());
    return out;
}

std::vector<uint16_t> Line(const std::vector<int> &modules, int px, int quiet = 40) {
    return kbtest::WidenModules(modules, px, quiet, quiet);
}

class Code25Lines : public kbtest::SessionTest {
protected:
    Code25Lines()
        : SessionTest({"Interleaved 2 of 5", "2 of 5 four-narrow start", "Matrix 2 of 5", "IATA 2 of 5",
                       "Industrial 2 of 5"}) {}
    kbtest::LinePage page;
    void Configure() override {
        o->ReadCode25 = 1;
        o->ReadCode25ni = 0;
        kbtest::SetUpHorizontalPass(s, false, 10);
        o->MinLength = 4;
    }
    // Offers the line once from a buffer of exactly its runs (the sanitizer sees
    // any look past them).
    void Scan(const std::vector<uint16_t> &runs) {
        page.Paint(runs, 30);
        page.Show(s);
        std::vector<uint16_t> buffer(runs);
        _qv_dispatch_row(s, 15, buffer.data(), int(buffer.size()));
    }
    std::vector<Read> Reads() const { return kbtest::CandidateReads(s); }
    std::string Value() const {
        const std::vector<Read> r = Reads();
        return r.size() == 1 && r[0].type == "CODE25" ? r[0].value : r.empty() ? "" : "<" + r[0].value + ">";
    }
};

TEST_F(Code25Lines, InterleavedSymbolsAndTheirOptions) {
    struct Case {
        std::string digits;
        int px;
        int minLength, fixedLength, checksum, showCheck;
        std::string value;  // empty: no read
    };
    const Case cases[] = {
        {"123456", 1, 4, 0, 0, 0, "123456"},
        {"123456", 2, 4, 0, 0, 0, "123456"},
        {"00998877665544332211", 3, 4, 0, 0, 0, "00998877665544332211"},
        {"1234", 4, 4, 0, 0, 0, "1234"},
        // One pair: read only when MinLength lets the start test measure one pair.
        {"42", 3, 2, 0, 0, 0, "42"},
        {"4211", 3, 4, 0, 0, 0, "4211"},
        {"42", 3, 4, 0, 0, 0, ""},
        // Modulo 10: 1234567 and its check digit 0.
        {"12345670", 2, 4, 0, 1, 0, "1234567"},
        {"12345670", 2, 4, 0, 1, 1, "12345670"},
        {"12345671", 2, 4, 0, 1, 0, ""},
        {"12345671", 2, 4, 0, 0, 0, "12345671"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.digits);
        Fresh();
        o->MinLength = u16(c.minLength);
        o->FixedLengthCode25 = u16(c.fixedLength);
        o->Code25Checksum = u16(c.checksum);
        o->ShowCheckDigit = u16(c.showCheck);
        Scan(Line(Interleaved(c.digits), c.px));
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(Code25Lines, FixedLengthNeedsNoStop) {
    // Three pairs and no stop pattern after them, only a bar too wide for one.
    std::vector<int> modules = Interleaved("123456");
    modules.resize(modules.size() - 3);
    modules.push_back(1);  // the last space of the third pair
    modules.push_back(9);
    for (int fixed : {0, 6, 8}) {
        SCOPED_TRACE(fixed);
        Fresh();
        o->FixedLengthCode25 = u16(fixed);
        Scan(Line(modules, 3));
        EXPECT_EQ(Value(), fixed == 6 ? "123456" : "");
    }
}

TEST_F(Code25Lines, PairsThatAreNoDigitsOrDoNotKeepThePitch) {
    const std::vector<int> good = Interleaved("135790");
    struct Change {
        int module;  // module index (0 is the first start bar; the first pair's bars are 4, 6, ... 12)
        int width;   // its new width in modules
    };
    struct Case {
        std::vector<Change> changes;
        std::string value;
    };
    const Case cases[] = {
        {{}, "135790"},
        // The first pair's bars (digit 1: wide, n, n, n, wide) made wide, wide, wide, n, n:
        // three wide among the first four.
        {{{6, 3}, {8, 3}, {12, 1}}, ""},
        // Wide, wide, n, n, wide: two wide among the first four read as they say (3).
        {{{6, 3}}, "335790"},
        // The first pair a third wider than the second: past Code25PitchVariation.
        {{{5, 9}}, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        std::vector<int> modules = good;
        for (const Change &ch : c.changes) modules[size_t(ch.module)] = ch.width;
        Scan(Line(modules, 3));
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(Code25Lines, StopAndQuietZone) {
    // The stop must be followed by white at least a quiet zone wide, and at least
    // a third of a pair (here 36 pixels) when that is more.
    for (int quiet : {9, 11, 12, 40}) {
        SCOPED_TRACE(quiet);
        Fresh();
        std::vector<uint16_t> runs = Line(Interleaved("24680135"), 2, 40);
        runs.back() = uint16_t(quiet);
        for (uint16_t w : {2, 2, 2, 2, 2, 40}) runs.push_back(w);
        Scan(runs);
        EXPECT_EQ(Value(), quiet >= 12 ? "24680135" : "");
    }
    // A line that ends with the stop's last bar: nothing is read past it, and
    // with no quiet zone after the stop (the symbol runs off the page) no
    // value is read either; with white to the line's end it is.
    std::vector<uint16_t> runs = Line(Interleaved("24680135"), 2, 40);
    runs.pop_back();
    Fresh();
    Scan(runs);
    EXPECT_EQ(Value(), "");
    runs.push_back(40);
    Fresh();
    Scan(runs);
    EXPECT_EQ(Value(), "24680135");
}

TEST_F(Code25Lines, NoQuietZoneBeforeTheFirstBarOfTheLine) {
    // The driver offers a line's first bar whatever lies before it: a symbol
    // cut by the page's edge there has no quiet zone, nor has one two runs on
    // (the retest), and gives no value.
    for (int lead : {40, 0, 3}) {
        SCOPED_TRACE(lead);
        Fresh();
        Scan(kbtest::WidenModules(Interleaved("761314"), 2, lead, 40));
        EXPECT_EQ(Value(), lead == 40 ? "761314" : "");
        Fresh();
        std::vector<uint16_t> runs = kbtest::WidenModules(Interleaved("761314"), 3, lead, 40);
        runs.insert(runs.begin() + 1, {9, 3});  // a stray bar before the start
        Scan(runs);
        EXPECT_EQ(Value(), lead == 40 ? "761314" : "");
    }
}

TEST_F(Code25Lines, StartTwoRunsLaterIsReadInARetest) {
    std::vector<uint16_t> runs = Line(Interleaved("987654"), 3, 40);
    runs.insert(runs.begin() + 1, {9, 3});  // a stray wide bar just before the start
    Scan(runs);
    EXPECT_EQ(Value(), "987654");
}

TEST_F(Code25Lines, LongestSymbolIsBoundedByItsText) {
    // 600 pairs and a stop: more than a read may hold. Nothing is read and
    // nothing is written past the reading record.
    std::string digits;
    for (int k = 0; k < 1200; ++k) digits += char('0' + k * 7 % 10);
    const std::vector<uint16_t> runs = Line(Interleaved(digits), 1, 40);
    page.Paint(runs, 4);
    page.Show(s);
    std::vector<uint16_t> buffer(runs);
    EXPECT_EQ(_qv_read_code25(s, 1, 40, buffer.data(), 1, unsigned(buffer.size()), 10, 1, 0), 0);
    // 511 pairs fit.
    o->MaxLength = 2000;
    digits.resize(1022);
    const std::vector<uint16_t> most = Line(Interleaved(digits), 1, 40);
    std::vector<uint16_t> buffer2(most);
    EXPECT_EQ(_qv_read_code25(s, 1, 40, buffer2.data(), 1, unsigned(buffer2.size()), 10, 1, 0), 1);
    ASSERT_EQ(Reads().size(), 1u);
    EXPECT_EQ(Reads()[0].value, digits);
}

TEST(Code25Parts, Modulo10CheckDigit) {
    BarcodeState *s = _qv_create_session();
    struct Case {
        const char *text;
        int show;
        int pass;
        const char *after;
    };
    const Case cases[] = {
        {"12345670", 0, 1, "1234567"}, {"12345670", 1, 1, "12345670"}, {"12345675", 0, 0, "12345675"},
        {"0", 0, 0, "0"},              {"", 0, 0, ""},                {"48", 0, 1, "4"},
        // Odd length: the first digit weighs 3.
        {"1234565", 0, 1, "123456"},   {"1234564", 0, 0, "1234564"},  {"12a0", 0, 0, "12a0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        s->pOptions->ShowCheckDigit = u16(c.show);
        char text[32];
        std::strcpy(text, c.text);
        EXPECT_EQ(_code25_check_mod10(s, text), c.pass);
        EXPECT_STREQ(text, c.after);
    }
    _qv_free_session(s);
}

TEST(Code25Parts, StartTestMatchesItsPlainDefinitionOnRandomRuns) {
    // The start test with the sums and quotients written out: every start run
    // at most 1.5 mean modules of its kind (integer limits 3 x sum / (2 x
    // modules)), the two pairs' widths within the pitch variation (percent
    // x 2 of their sum), neither limit above three times the other. Runs near
    // a real start and pairs, and at random, some wider than 32767 pixels.
    BarcodeState *s = _qv_create_session();
    std::mt19937 rng(2525);
    int passed = 0;
    const int cases = 20000;
    for (int n = 0; n < cases; ++n) {
        const int pairs = n & 1 ? 1 : 2;
        s->pOptions->MinLength = u16(pairs == 1 ? 2 : 6);
        const int variation = int(rng() % 40);
        s->pOptions->Code25PitchVariation = u16(variation);
        const int runs = pairs == 1 ? 14 : 24;
        std::vector<uint16_t> r(size_t(runs) + 1);
        const int unit = 1 + int(rng() % 6);
        const int mode = int(rng() % 8);
        for (int k = 0; k <= runs; ++k) {
            const bool wide = k >= 4 && rng() % 5 < 2;
            int w = unit * (wide ? 3 : 1) + int(rng() % 3) - 1;
            if (mode == 0) w = int(rng() % 70);
            if (mode == 1 && rng() % 4 == 0) w = 30000 + int(rng() % 35536);
            r[size_t(k)] = uint16_t(w < 0 ? 0 : w);
        }
        int64_t bars = 0, spaces = 0, pair[2] = {0, 0};
        for (int k = 0; k < runs; ++k) {
            (k & 1 ? spaces : bars) += r[size_t(k)];
            if (k >= 4) pair[(k - 4) / 10] += r[size_t(k)];
        }
        const int64_t modules = 7 * pairs + 2, total = pair[0] + pair[1];
        const int64_t barLimit = 3 * bars / (2 * modules), spaceLimit = 3 * spaces / (2 * modules);
        bool want = total > 0 && r[0] <= barLimit && r[2] <= barLimit && r[1] <= spaceLimit && r[3] <= spaceLimit &&
                    spaceLimit <= 3 * barLimit && barLimit <= 3 * spaceLimit;
        if (want && pairs == 2) want = std::llabs(pair[0] - pair[1]) * 200 / total <= variation;
        Code25Info info;
        info.pRuns = r.data();
        info.runCount = runs + 1;
        info.runIndex = 0;
        info.quietSize = 10;
        const int got = _code25_basic_tests(&info, s);
        ASSERT_EQ(got, want ? 1 : 0) << "case " << n;
        if (!got) continue;
        ++passed;
        EXPECT_EQ(info.barSum, bars) << "case " << n;
        EXPECT_EQ(info.spaceSum, spaces) << "case " << n;
        EXPECT_EQ(info.barWideLimit, barLimit) << "case " << n;
        EXPECT_EQ(info.spaceWideLimit, spaceLimit) << "case " << n;
        EXPECT_EQ(info.avgCharWidth, float(total) / float(pairs)) << "case " << n;
    }
    EXPECT_GT(passed, cases / 10);
    _qv_free_session(s);
}

TEST(Code25Parts, DigitsByTheirWideElements) {
    struct Case {
        int w[5];
        int digit;
    };
    const Case cases[] = {
        {{1, 1, 3, 3, 1}, 0}, {{3, 1, 1, 1, 3}, 1}, {{1, 3, 1, 1, 3}, 2}, {{3, 3, 1, 1, 1}, 3},
        {{1, 1, 3, 1, 3}, 4}, {{3, 1, 3, 1, 1}, 5}, {{1, 3, 3, 1, 1}, 6}, {{1, 1, 1, 3, 3}, 7},
        {{3, 1, 1, 3, 1}, 8}, {{1, 3, 1, 3, 1}, 9},
        {{3, 1, 1, 1, 1}, -1},  // one wide in the first four and a narrow parity element
        {{1, 1, 1, 1, 3}, -1},  // none wide in the first four
        {{3, 3, 3, 1, 1}, -1},  // three
        {{1, 3, 1, 3, 3}, 9},   // two wide: the parity element is not looked at
    };
    for (const Case &c : cases) EXPECT_EQ(_code25_digit(c.w, 2), c.digit) << c.w[0] << c.w[1] << c.w[2] << c.w[3];
}

// ---- The bar-only forms ----

class Code25BarOnlyLines : public Code25Lines {
protected:
    void Configure() override {
        Code25Lines::Configure();
        o->MinLength = 1;  // the readers' own least lengths
        o->ReadCode25 = 0;
        o->ReadCode25ni = 1;
    }
};

TEST_F(Code25BarOnlyLines, ZintSymbolsOfEachForm) {
    struct Case {
        int symbology;
        std::string data;
        int px;
        std::string value;
    };
    const Case cases[] = {
        // Industrial: one digit is not enough, two are.
        {BARCODE_C25IND, "7", 3, ""},
        {BARCODE_C25IND, "71", 3, "71"},
        {BARCODE_C25IND, "0123456789", 2, "0123456789"},
        {BARCODE_C25IATA, "7", 3, ""},
        {BARCODE_C25IATA, "71", 3, "71"},
        {BARCODE_C25IATA, "0123456789", 2, "0123456789"},
        // Matrix and Data Logic: digits in pairs; two or three pass but are not reported.
        {BARCODE_C25STANDARD, "0123456789", 2, "0123456789"},
        {BARCODE_C25STANDARD, "12345", 3, ""},
        {BARCODE_C25STANDARD, "12", 3, ""},
        {BARCODE_C25STANDARD, "1234", 3, "1234"},
        {BARCODE_C25LOGIC, "0123456789", 2, "0123456789"},
        {BARCODE_C25LOGIC, "123", 3, ""},
        {BARCODE_C25LOGIC, "1234", 4, "1234"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.data);
        Fresh();
        Scan(Line(kbtest::ZintBarModules(c.symbology, c.data), c.px));
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(Code25BarOnlyLines, AnInterleavedSymbolIsNotTakenForIata) {
    // Its bars decode as IATA digits, but so do its spaces.
    const std::vector<uint16_t> runs = Line(Interleaved("12345678"), 3);
    page.Paint(runs, 30);
    page.Show(s);
    std::vector<uint16_t> buffer(runs);
    const int n = int(runs.size()) - 2;  // the symbol's runs, quiet zones left out
    EXPECT_EQ(_qv_read_code25_iata(s, 15, 40, buffer.data(), 1, unsigned(buffer.size()), 10, 1, n), 0);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(Code25BarOnlyLines, MatrixFormsNeedWhiteAfterTheStop) {
    for (int symbology : {BARCODE_C25STANDARD, BARCODE_C25LOGIC})
        for (int after : {4, 40}) {
            SCOPED_TRACE(std::to_string(symbology) + " " + std::to_string(after));
            Fresh();
            std::vector<uint16_t> runs = Line(kbtest::ZintBarModules(symbology, "864200"), 2);
            runs.back() = uint16_t(after);
            for (uint16_t w : {2, 2, 2, 40}) runs.push_back(w);
            Scan(runs);
            EXPECT_EQ(Value(), after == 40 ? "864200" : "");
        }
}

}  // namespace
