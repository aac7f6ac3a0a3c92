// The Codabar reader on run arrays: zint symbols drawn at one module per pixel,
// widened to the sizes a case asks for, offered through the line dispatcher
// with the Codabar reader of the library's own table over a 1-bit
// page that holds the same runs on every row.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "linear/codabar.h"
#include "support/linear_lines.h"

namespace {

using kbtest::Read;

std::vector<uint16_t> Line(const std::string &data, int px, int quiet = 40) {
    return kbtest::WidenModules(kbtest::ZintBarModules(BARCODE_CODABAR, data), px, quiet, quiet);
}

class CodabarLines : public kbtest::SessionTest {
protected:
    CodabarLines() : SessionTest(std::vector<std::string>{"Codabar"}) {}
    kbtest::LinePage page;
    void Configure() override {
        o->ReadCodabar = 1;
        kbtest::SetUpHorizontalPass(s, false, 10);
        o->MinLength = 4;
    }
    void Scan(const std::vector<uint16_t> &runs) {
        page.Paint(runs, 30);
        page.Show(s);
        std::vector<uint16_t> buffer(runs);  // exactly the runs: the sanitizer sees any look past them
        _qv_dispatch_row(s, 15, buffer.data(), int(buffer.size()));
    }
    std::string Value() const {
        const std::vector<Read> r = kbtest::CandidateReads(s);
        return r.size() == 1 && r[0].type == "CODABAR" ? r[0].value : r.empty() ? "" : "<" + r[0].value + ">";
    }
};

TEST_F(CodabarLines, SymbolsAndTheStartStopOption) {
    struct Case {
        std::string data;
        int px, show, minLength, quietZoneSize;
        std::string value;
    };
    const Case cases[] = {
        {"A1234B", 3, 1, 3, 0, "a1234n"},
        {"A1234B", 3, 0, 3, 0, "1234"},
        {"A1234B", 3, 2, 3, 0, "A1234N"},
        {"A1234B", 3, 3, 3, 0, "A1234B"},
        {"C-$:/.+D", 2, 1, 4, 0, "c-$:/.+e"},
        {"D0123456789A", 1, 3, 4, 0, "D0123456789A"},
        {"B5555C", 4, 1, 3, 0, "b5555*"},
        // More than MinLength + 2 characters, start and stop counted.
        {"A1234B", 3, 1, 4, 0, ""},
        {"A12345B", 3, 1, 4, 0, "a12345n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " " + c.data);
        Fresh();
        o->ShowCodabarStartStop = u16(c.show);
        o->MinLength = u16(c.minLength);
        Scan(Line(c.data, c.px));
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(CodabarLines, WhiteAfterTheStop) {
    // The gap after the stop: at least the quiet zone, and wider than the widest
    // start run (zint's wide elements are 2 modules: 6 pixels) unless
    // QuietZoneSize is 1.
    struct Case {
        int after, quietZoneSize, quietZone;
        bool read;
    };
    const Case cases[] = {
        {40, 0, 10, true}, {9, 0, 10, false}, {10, 0, 10, true},
        {6, 0, 1, false},  {7, 0, 1, true},   {6, 1, 1, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        o->QuietZoneSize = u16(c.quietZoneSize);
        s->quietZone = c.quietZone;
        std::vector<uint16_t> runs = Line("A98765B", 3);
        runs.back() = uint16_t(c.after);
        for (uint16_t w : {3, 3, 3, 40}) runs.push_back(w);
        Scan(runs);
        EXPECT_EQ(!Value().empty(), c.read) << Value();
    }
}

TEST_F(CodabarLines, NothingIsReadAcrossTheQuietZone) {
    // A symbol whose data is too short to report, then white, then another
    // symbol's characters close behind: the stop is not taken for data and the
    // reading does not go on into the second one.
    std::vector<uint16_t> runs = Line("A1234B", 3, 40);
    runs.back() = 30;
    const std::vector<uint16_t> second = Line("C5678D", 3, 40);
    runs.insert(runs.end(), second.begin() + 1, second.end());
    o->MinLength = 4;
    Scan(runs);
    EXPECT_EQ(Value(), "");
}

TEST_F(CodabarLines, TruncatedLinesGiveNoValue) {
    const std::vector<uint16_t> full = Line("A0123456789B", 2, 40);
    for (size_t cut = 9; cut + 1 < full.size(); cut += 2) {
        SCOPED_TRACE(cut);
        Fresh();
        Scan(std::vector<uint16_t>(full.begin(), full.begin() + long(cut)));
        EXPECT_EQ(Value(), "");
    }
}

TEST_F(CodabarLines, NoQuietZoneAtTheEndsOfTheLine) {
    // A line that ends with the stop's last bar or begins with the start's
    // first: the symbol runs off the page there, and what is read up to the
    // edge may be part of a longer one. With white to the line's ends it reads.
    struct Case {
        int lead, trail;
        std::string value;
    };
    const Case cases[] = {{40, 40, "a43537n"}, {40, 0, ""}, {0, 40, ""}, {3, 40, ""}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Fresh();
        Scan(kbtest::WidenModules(kbtest::ZintBarModules(BARCODE_CODABAR, "A43537B"), 3, c.lead, c.trail));
        EXPECT_EQ(Value(), c.value);
    }
}

TEST_F(CodabarLines, LongestSymbolIsBoundedByItsText) {
    // 1100 characters: the read stops at the room of its text and reports nothing.
    std::string data = "A";
    for (int k = 0; k < 1098; ++k) data += char('0' + k % 10);
    data += "B";
    o->MaxLength = 2000;
    Scan(Line(data, 1));
    EXPECT_EQ(Value(), "");
}

TEST(CodabarParts, WideMasksAndTheTable) {
    // Every table entry's pattern gives its mask at narrow 2, wide 5; the
    // two-wide characters through the second mask.
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(kCodabarChars[k]);
        uint16_t r[7];
        for (int e = 0; e < 7; ++e) r[e] = (kCodabarMasks[k] & (0x100 >> e)) ? 5 : 2;
        int second = 0;
        const int mask = _codabar_wide_mask(10, 1, r, &second);
        EXPECT_EQ(k < 12 ? second : mask, kCodabarMasks[k]);
    }
    // A run outside the bounds; two bars as wide as the third widest.
    const uint16_t outside[7] = {2, 2, 2, 2, 2, 5, 11};
    const uint16_t tie[7] = {5, 2, 5, 2, 5, 2, 5};
    int second = 0;
    EXPECT_EQ(_codabar_wide_mask(10, 1, outside, &second), -1);
    EXPECT_EQ(_codabar_wide_mask(10, 1, tie, &second), 0);
}

}  // namespace
