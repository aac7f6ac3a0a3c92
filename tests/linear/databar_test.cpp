// The GS1 DataBar readers on run arrays: lines cut from zint symbols at one
// pixel a module (widened where a case asks), offered to the line dispatcher,
// and the shared machinery on hand-made widths.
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
#include "linear/databar.h"
#include "support/linear_lines.h"

namespace {

using kbtest::Read;

std::string Digits(std::mt19937 &gen, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + gen() % 10);
    return s;
}

std::string Gtin(const std::string &d13) {
    int sum = 0;
    for (int i = 0; i < 13; ++i) sum += (d13[i] - '0') * (i % 2 ? 1 : 3);
    return "01" + d13 + char('0' + (10 - sum % 10) % 10);
}

class DatabarLines : public kbtest::SessionTest {
protected:
    DatabarLines() : SessionTest({"Code 128"}) {}
    kbtest::LinePage page;
    void Configure() override {
        o->ReadDatabar = 1;
        o->DatabarOptions = 255;
        o->ReadCode128 = 0;
        kbtest::SetUpHorizontalPass(s, false, 10);
    }
    std::vector<Read> Scan(const std::vector<uint16_t> &runs) {
        _qv_init_results(s);
        page.Paint(runs, 30);
        page.Show(s);
        std::vector<uint16_t> buffer(runs);  // exactly the runs: the sanitizer sees any look past them
        _qv_dispatch_row(s, 15, buffer.data(), int(buffer.size()));
        return kbtest::CandidateReads(s);
    }
    std::string Value(const std::vector<uint16_t> &runs) {
        const std::vector<Read> r = Scan(runs);
        return r.size() == 1 && r[0].type == "DATABAR" ? r[0].value : r.empty() ? "" : "<" + r[0].value + ">";
    }
};

TEST_F(DatabarLines, SweepsOfEveryOneRowFormReadExactly) {
    // Several hundred values so that every character subset and the inside
    // characters whose even elements are all wide are met.
    std::mt19937 gen(20);
    for (int n = 0; n < 900; ++n) {
        const int kind = n % 3;
        std::string digits = Digits(gen, 13);
        std::string data = digits, expected = Gtin(digits);
        int symbology = BARCODE_DBAR_OMN, mode = 0;
        if (kind == 1) {
            symbology = BARCODE_DBAR_LTD;
            data[0] = digits[0] = char('0' + gen() % 2);
            expected = Gtin(digits);
        } else if (kind == 2) {
            symbology = BARCODE_DBAR_EXP;
            mode = 2;
            data = "[01]" + Gtin(digits).substr(2) + "[10]" + Digits(gen, 1 + gen() % 8);
            expected = "01" + Gtin(digits).substr(2) + "10" + data.substr(22);
        }
        const std::vector<int> modules = kbtest::ZintBarModules(symbology, data, mode);
        ASSERT_FALSE(modules.empty()) << data;
        const int px = 1 + (n / 3) % 3;
        EXPECT_EQ(Value(kbtest::WidenModules(modules, px, 12 * px, 12 * px)), expected)
            << "case " << n << " " << data << " at " << px;
    }
}

TEST_F(DatabarLines, DamagedAndCutSymbolsDoNotRead) {
    struct Case {
        int symbology;
        std::string data;
        int mode;
    };
    const Case cases[] = {
        {BARCODE_DBAR_OMN, "0123456789012", 0},
        {BARCODE_DBAR_OMN, "9876543210987", 0},
        {BARCODE_DBAR_LTD, "1234567890123", 0},
        {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", 2},
        {BARCODE_DBAR_EXP, "[10]ABC123[21]xyz", 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const std::vector<int> modules = kbtest::ZintBarModules(c.symbology, c.data, c.mode);
        ASSERT_FALSE(modules.empty());
        EXPECT_NE(Value(kbtest::WidenModules(modules, 2, 24, 24)), "") << i;
        // One module moved between two neighbouring elements of a character:
        // the character changes, the checksum no longer holds.
        for (size_t k = 2; k + 1 < 8; ++k) {
            std::vector<int> bad = modules;
            if (bad[k] < 2) continue;
            --bad[k];
            ++bad[k + 1];
            EXPECT_EQ(Value(kbtest::WidenModules(bad, 2, 24, 24)), "") << i << " element " << k;
        }
        // Cut short: the last elements gone.
        for (size_t cut : {6u, 12u, 21u}) {
            std::vector<int> shortened(modules.begin(), modules.end() - long(cut));
            if (shortened.size() % 2 == 0) shortened.pop_back();
            EXPECT_EQ(Value(kbtest::WidenModules(shortened, 2, 24, 24)), "") << i << " cut " << cut;
        }
    }
}

TEST_F(DatabarLines, RunsOfZeroWidthAndNoiseAreRejectedSafely) {
    // Zero-width runs (a line start of 0), uniform runs and random runs must
    // neither read nor look outside the line.
    std::mt19937 gen(7);
    std::vector<uint16_t> zeros(80, 0);
    EXPECT_EQ(Value(zeros), "");
    std::vector<uint16_t> even(80, 3);
    EXPECT_EQ(Value(even), "");
    for (int n = 0; n < 300; ++n) {
        std::vector<uint16_t> runs(24 + gen() % 120);
        for (uint16_t &r : runs) r = uint16_t(gen() % 12);
        if (runs.size() % 2) runs.pop_back();
        runs[0] = 40;
        Scan(runs);
    }
    const std::vector<int> modules = kbtest::ZintBarModules(BARCODE_DBAR_OMN, "0123456789012");
    std::vector<uint16_t> runs = kbtest::WidenModules(modules, 2, 24, 24);
    runs[10] = 0;
    EXPECT_EQ(Value(runs), "");
}

TEST_F(DatabarLines, FormSwitchesAndTheQuietZoneGate) {
    const std::vector<uint16_t> omni = kbtest::WidenModules(kbtest::ZintBarModules(BARCODE_DBAR_OMN, "0123456789012"), 2, 24, 24);
    const std::vector<uint16_t> limited =
        kbtest::WidenModules(kbtest::ZintBarModules(BARCODE_DBAR_LTD, "0123456789012"), 2, 24, 24);
    o->DatabarOptions = 0x48;
    EXPECT_EQ(Value(omni), "");
    EXPECT_EQ(Value(limited), Gtin("0123456789012"));
    // Without the space in front the Limited symbol is not offered.
    std::vector<uint16_t> crowded = {4, 2};
    crowded.insert(crowded.end(), limited.begin(), limited.end());
    crowded[2] = 4;
    EXPECT_EQ(Value(crowded), "");
    o->DatabarOptions = 8;
    EXPECT_EQ(Value(crowded), Gtin("0123456789012"));
    o->DatabarOptions = 2;
    EXPECT_EQ(Value(omni), Gtin("0123456789012"));
    EXPECT_EQ(Value(limited), "");
}

TEST_F(DatabarLines, FindersChecksumPairsAndElementRebuild) {
    struct FinderCase {
        uint16_t w[5];
        int value;
    };
    const FinderCase finders[] = {
        {{3, 8, 2, 1, 1}, 0}, {{1, 3, 9, 1, 1}, 8}, {{2, 2, 9, 1, 1}, -1}, {{6, 16, 4, 2, 2}, 0}, {{2, 7, 4, 1, 1}, 4},
    };
    for (const FinderCase &f : finders) {
        EXPECT_EQ(_databar_decode_finder(s, f.w, 1), f.value) << f.w[0] << f.w[1];
        const uint16_t reversed[5] = {f.w[4], f.w[3], f.w[2], f.w[1], f.w[0]};
        EXPECT_EQ(_databar_decode_finder(s, reversed + 4, -1), f.value);
    }
    struct Pair {
        int checksum, left, right;
    };
    for (const Pair &p : {Pair{7, 0, 7}, Pair{8, 1, 0}, Pair{70, 7, 8}, Pair{71, 8, 1}, Pair{0, 0, 0}}) {
        int l, r;
        _databar_rss14_finders(p.checksum, &l, &r);
        EXPECT_EQ(l, p.left) << p.checksum;
        EXPECT_EQ(r, p.right) << p.checksum;
    }
    // An inside character (odd elements 1 2 1 1, even 2 3 3 2): its narrow
    // element is odd; making the narrowest even element 1 instead would give
    // odd 2 3 2 2 and even 1 2 2 1, another character altogether.
    const int inside[8] = {1, 2, 2, 3, 1, 3, 1, 2};
    int pairs[6], w[8];
    for (int j = 0; j < 6; ++j) pairs[j] = inside[j] + inside[j + 1];
    ASSERT_EQ(_databar_elements(w, pairs, 8, 15, 1), 1);
    EXPECT_EQ(std::vector<int>(w, w + 8), std::vector<int>(inside, inside + 8));
    // An outside character keeps its narrow element among the even ones.
    const int outside[8] = {3, 1, 2, 2, 4, 1, 2, 1};
    for (int j = 0; j < 6; ++j) pairs[j] = outside[j] + outside[j + 1];
    ASSERT_EQ(_databar_elements(w, pairs, 8, 16, 0), 1);
    EXPECT_EQ(std::vector<int>(w, w + 8), std::vector<int>(outside, outside + 8));
    // Pair sums no character can have.
    const int impossible[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(_databar_elements(w, impossible, 8, 16, 0), 0);
}

TEST(DatabarMachinery, GeneralPurposeNumbersAndCompositeLengths) {
    // Method 00 followed by one 7-bit numeric pair: 8 is 00, 116 is 99, 18 is
    // 0 and a FNC1.
    struct Case {
        int value;
        const char *text;
    };
    for (const Case &c : {Case{8, "00"}, Case{116, "99"}, Case{18, "0"}}) {
        DatabarExpandedSegment seg;
        std::memset(&seg, 0, sizeof seg);
        seg.nDataChars = 1;
        seg.charValues[1] = c.value;
        EXPECT_EQ(_databar_decode_expanded_data(&seg), 1) << c.value;
        EXPECT_STREQ(seg.valueText, c.text);
    }
    // Composite parts: 45 bytes are 30 words, one more byte is too long.
    std::string bytes45, bytes46;
    for (int k = 0; k < 45; ++k) bytes45 += "\xC0\x80";
    bytes46 = bytes45 + "\xC0\x80";
    char *text = _databar_decode_composite(nullptr, bytes45.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
    EXPECT_EQ(_databar_decode_composite(nullptr, bytes46.c_str()), nullptr);
}

}  // namespace

namespace {

// ---- General-purpose fields written by hand ----

enum class Gp { Numeric, Alpha, Iso };

std::string Bits(unsigned v, int n) {
    std::string b;
    for (int k = n - 1; k >= 0; --k) b += (v >> k) & 1 ? '1' : '0';
    return b;
}

// Characters of one state as the rules write them; 'F' is an FNC1.
std::string GpChars(Gp state, const std::string &chars) {
    std::string b;
    if (state == Gp::Numeric) {
        for (size_t k = 0; k + 1 < chars.size(); k += 2) {
            auto digit = [](char c) { return c == 'F' ? 10u : unsigned(c - '0'); };
            b += Bits(11 * digit(chars[k]) + digit(chars[k + 1]) + 8, 7);
        }
        return b;
    }
    for (char c : chars) {
        if (c == 'F') {
            b += "01111";
        } else if (c >= '0' && c <= '9') {
            b += Bits(unsigned(c - '0' + 5), 5);
        } else if (state == Gp::Alpha) {
            b += c >= 'A' && c <= 'Z' ? Bits(unsigned(c - 'A' + 32), 6)
                                      : Bits(unsigned(std::string("*,-./").find(c) + 58), 6);
        } else if (c >= 'A' && c <= 'Z') {
            b += Bits(unsigned(c - 'A' + 64), 7);
        } else if (c >= 'a' && c <= 'z') {
            b += Bits(unsigned(c - 'a' + 90), 7);
        } else {
            b += Bits(unsigned(std::string("!\"%&'()*+,-./:;<=>?_ ").find(c) + 232), 8);
        }
    }
    return b;
}

std::string Latch(Gp from, Gp to) {
    if (from == to) return "";
    if (from == Gp::Numeric) return to == Gp::Alpha ? "0000" : "000000100";
    if (to == Gp::Numeric) return "000";
    return "00100";
}

// Decodes method 00 with the field's bits, padded as the rules pad from the
// state the field ends in; the symbol's characters fill whole words.
int DecodeField(const std::string &field, Gp last, std::string *text, const char *tail = nullptr) {
    std::string bits = field;
    if (tail) {
        bits += tail;
    } else {
        if (last == Gp::Numeric) bits += "0000";
        const size_t padStart = field.size() + (last == Gp::Numeric ? 4 : 0);
        while (bits.size() % 12 != 7) bits += "00100"[(bits.size() - padStart) % 5];
    }
    while ((5 + bits.size()) % 12) bits += '0';
    DatabarExpandedSegment seg;
    std::memset(&seg, 0, sizeof seg);
    seg.nDataChars = int((5 + bits.size()) / 12);
    seg.nChars = seg.nDataChars + 1;
    const std::string all = "000" + std::string(1, seg.nChars % 2 ? '1' : '0') + (seg.nChars > 14 ? "1" : "0") + bits;
    for (int w = 0; w < seg.nDataChars; ++w)
        seg.charValues[w + 1] = int(std::stoul(all.substr(12 * w, 12), nullptr, 2));
    const int r = _databar_decode_expanded_data(&seg);
    *text = seg.valueText;
    return r;
}

TEST(DatabarGeneralPurpose, EveryStateChangeInEveryOrderWithFnc1InEachState) {
    // Four runs of two characters each, in every order of states with a
    // change between runs; in each state once with an FNC1 among them (and,
    // as in an element string, an AI's digits after it).
    const Gp states[3] = {Gp::Numeric, Gp::Alpha, Gp::Iso};
    const char *plain[3] = {"42", "B7", "c%"};
    const char *withFnc1[3] = {"4F", "BF", "cF"};  // an FNC1 of a letter state returns to numeric
    int cases = 0;
    for (int code = 0; code < 81; ++code) {
        Gp seq[4];
        bool ok = true;
        for (int k = 0, c = code; k < 4; ++k, c /= 3) seq[k] = states[c % 3];
        for (int k = 1; k < 4; ++k) ok = ok && seq[k] != seq[k - 1];
        if (!ok || seq[0] != Gp::Numeric) continue;
        for (int fnc1At = -1; fnc1At < 4; ++fnc1At) {
            std::string bits, expected;
            Gp state = Gp::Numeric;
            for (int k = 0; k < 4; ++k) {
                bits += Latch(state, seq[k]);
                state = seq[k];
                const int s = int(seq[k]);
                const std::string chars = k == fnc1At ? withFnc1[s] : plain[s];
                bits += GpChars(state, chars);
                for (char c : chars)
                    if (c != 'F') expected += c;
                if (k == fnc1At && state != Gp::Numeric) {
                    // An AI's digits follow an FNC1.
                    state = Gp::Numeric;
                    bits += GpChars(state, "21");
                    expected += "21";
                }
            }
            std::string text;
            EXPECT_EQ(DecodeField(bits, state, &text), 1) << "case " << code << " fnc1 " << fnc1At;
            EXPECT_EQ(text, expected) << "case " << code << " fnc1 " << fnc1At << " bits " << bits;
            ++cases;
        }
    }
    EXPECT_EQ(cases, 8 * 5);
}

TEST(DatabarGeneralPurpose, PrintersLatchAfterFnc1InvalidCodesAndPad) {
    std::string text;
    // 10 12A FNC1 422 123 FNC1 21 123456, with the numeric latch some printers
    // write after the FNC1 of the alphanumeric state.
    const std::string lot = GpChars(Gp::Numeric, "1012") + "0000" + GpChars(Gp::Alpha, "AF") + "000" +
                            GpChars(Gp::Numeric, "422123F21123456F");
    EXPECT_EQ(DecodeField(lot, Gp::Numeric, &text), 1);
    EXPECT_EQ(text, "1012A42212321123456");
    // 10 123456A1234A 15991231: digits in the alphanumeric state, then the
    // FNC1, the latch and a date.
    const std::string date = GpChars(Gp::Numeric, "10123456") + "0000" + GpChars(Gp::Alpha, "A1234AF") + "000" +
                             GpChars(Gp::Numeric, "15991231");
    EXPECT_EQ(DecodeField(date, Gp::Numeric, &text), 1);
    EXPECT_EQ(text, "10123456A1234A15991231");
    // The same with no latch after the FNC1, as the rules write it, and an
    // FNC1 followed straight by the pad.
    EXPECT_EQ(DecodeField(GpChars(Gp::Numeric, "1012") + "0000" + GpChars(Gp::Alpha, "AF") +
                              GpChars(Gp::Numeric, "0012"),
                          Gp::Numeric, &text),
              1);
    EXPECT_EQ(text, "1012A0012");
    EXPECT_EQ(DecodeField(GpChars(Gp::Numeric, "10") + "0000" + GpChars(Gp::Alpha, "AF"), Gp::Numeric, &text), 1);
    EXPECT_EQ(text, "10A");
    // Codes no state holds, and bits after the data that are not the pad
    // (the field is filled to its last word with the fill given).
    struct Bad {
        std::string bits;
        const char *fill;
    };
    const Bad bad[] = {
        {GpChars(Gp::Numeric, "10") + "0000" + "111111", "00100"},          // alphanumeric 63
        {GpChars(Gp::Numeric, "10") + "000000100" + "11111101", "00100"},  // ISO/IEC 646 253
        {GpChars(Gp::Numeric, "10") + "0000" + GpChars(Gp::Alpha, "AB"), "1"},  // no pad after the data
        {GpChars(Gp::Numeric, "1012") + "0000" + "00100", "1"},           // pad spoilt at its end
        {GpChars(Gp::Numeric, "1012") + "11000", ""},                       // a last digit of 11
    };
    for (size_t k = 0; k < sizeof bad / sizeof bad[0]; ++k) {
        std::string tail;
        for (size_t n = 0; (5 + bad[k].bits.size() + tail.size()) % 12; ++n)
            tail += bad[k].fill[n % std::strlen(bad[k].fill)];
        EXPECT_EQ(DecodeField(bad[k].bits, Gp::Numeric, &text, tail.c_str()), 0) << k << " " << text;
    }
}

}  // namespace
