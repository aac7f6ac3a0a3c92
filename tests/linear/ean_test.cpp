// The EAN/UPC reader on run arrays. Module patterns come from zint (a symbol
// rendered at one pixel per module, read along its middle row), scaled to the
// pixel size a case asks for, with ink spread, reversal, splices and cuts made
// on the runs. The reader is called at the symbol's first bar as the line
// dispatcher would call it, over a 1-bit page that repeats the line on every row.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/runs.h"
#include "core/state.h"
#include "linear/ean.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

// ---- Lines from zint symbols ----

// Module widths along the middle row of a zint symbol, white first: zint's own
// leading quiet zone, the bars and spaces, its trailing quiet zone.
std::vector<int> ZintModules(int symbology, const std::string &data) {
    kbtest::SymbolOptions opt;
    opt.quietModules = 0;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, 1, opt);
    EXPECT_TRUE(sym.ok()) << data << ": " << sym.error;
    return kbtest::MiddleRowModules(sym);
}

struct LineShape {
    int px = 2;          // pixels per module
    int spread = 0;      // pixels added to every bar and taken from every space inside the symbol
    int quietModules = 15;  // leading and trailing white, in modules (-1: zint's own)
    bool reversed = false;
};

std::vector<uint16_t> Line(const std::vector<int> &modules, const LineShape &shape) {
    const size_t n = modules.size();
    if (n < 2) return {};
    const auto quiet = [&](int zintModules) {
        return std::max(shape.quietModules >= 0 ? shape.quietModules * shape.px : zintModules * shape.px, 1);
    };
    // The bars and spaces between zint's quiet zones, bars grown by spread.
    const std::vector<int> inner(modules.begin() + 1, modules.end() - 1);
    std::vector<uint16_t> runs =
        kbtest::WidenModules(inner, shape.px, quiet(modules.front()), quiet(modules.back()), shape.spread);
    if (shape.reversed) std::reverse(runs.begin(), runs.end());
    return runs;
}

std::vector<uint16_t> ZintLine(int symbology, const std::string &data, const LineShape &shape = LineShape()) {
    return Line(ZintModules(symbology, data), shape);
}

struct Options {
    int ean13 = 1, ean8 = 1, upca = 0, upce = 1, convert = 1, showCheck = 0, supplemental = 0;
};

using kbtest::Read;

// One session and a page that repeats the line; the reader is called directly.
class UpceanLines : public kbtest::SessionTest {
public:
    kbtest::LinePage page;
    int lastReturn = 0;

    void SetUp() override {
        SessionTest::SetUp();
        Fresh(Options());
    }
    void Configure() override { kbtest::SetUpHorizontalPass(s, false, 20); }
    void Fresh(const Options &opt) {
        SessionTest::Fresh();
        o->ReadEAN13 = u16(opt.ean13);
        o->ReadEAN8 = u16(opt.ean8);
        o->ReadUPCA = u16(opt.upca);
        o->ReadUPCE = u16(opt.upce);
        o->ConvertUPCEToEAN13 = u16(opt.convert);
        o->ShowCheckDigit = u16(opt.showCheck);
        o->ReadEAN13Supplemental = u16(opt.supplemental);
    }
    void MakePage(const std::vector<uint16_t> &runs, int height = 20) {
        page.Paint(runs, height);
        page.Show(s);
    }
    // Calls the reader at run index 1 with the runs the dispatcher would offer
    // (an even count: a trailing white run is not offered). runCount < 0: all.
    int Scan(const std::vector<uint16_t> &runs, int kind, int runCount = -1, int index = 1) {
        MakePage(runs);
        kbtest::ScanRuns buffer(s, runs);
        const int count = runCount >= 0 ? runCount : int(runs.size()) & ~1;
        int x = 0;
        for (int k = 0; k < index; ++k) x += runs[k];
        lastReturn =
            _qv_read_upcean(s, 10, x, buffer.data(), unsigned(index), unsigned(count), s->quietZone, kind);
        return lastReturn;
    }
    std::vector<Read> Reads() const { return kbtest::CandidateReads(s); }
};

constexpr int EAN13 = QV_UPCEAN_KIND_EAN13;
constexpr int EAN8 = QV_UPCEAN_KIND_EAN8;
constexpr int UPCA = QV_UPCEAN_KIND_UPCA;
constexpr int UPCE = QV_UPCEAN_KIND_UPCE;

struct SymbolCase {
    int symbology;
    const char *data;
    LineShape shape;
    Options opt;
    int kind;
    const char *type;  // null: nothing reported and 0 returned
    const char *value;
};

void RunCases(UpceanLines *t, const SymbolCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const SymbolCase &c = cases[i];
        t->Fresh(c.opt);
        const std::vector<uint16_t> runs = ZintLine(c.symbology, c.data, c.shape);
        const int ret = t->Scan(runs, c.kind);
        const std::vector<Read> reads = t->Reads();
        const std::string where = "case " + std::to_string(i) + " " + c.data + " px " + std::to_string(c.shape.px) +
                                  " spread " + std::to_string(c.shape.spread) + (c.shape.reversed ? " reversed" : "");
        if (!c.type) {
            EXPECT_EQ(ret, 0) << where;
            EXPECT_TRUE(reads.empty()) << where << ": read " << reads[0].value;
            continue;
        }
        EXPECT_NE(ret, 0) << where;
        EXPECT_EQ(reads.size(), 1u) << where;
        if (reads.size() != 1) continue;
        EXPECT_EQ(reads[0].type, c.type) << where;
        EXPECT_EQ(reads[0].value, c.value) << where;
    }
}

// ---- Whole symbols and what the options make of them ----

TEST_F(UpceanLines, EveryKindReadsWithItsOptions) {
    Options show;
    show.showCheck = 1;
    Options upca;
    upca.upca = 1;
    Options upcaShow = upca;
    upcaShow.showCheck = 1;
    Options upcaOnly = upca;
    upcaOnly.ean13 = 0;
    Options upceShort;
    upceShort.convert = 0;
    Options upceShortShow = upceShort;
    upceShortShow.showCheck = 1;
    const LineShape px1{1}, px2{2}, px3{3}, px4{4}, px5{5};
    const SymbolCase cases[] = {
        // EAN-13 at every module size, the check digit cut off or kept.
        {BARCODE_EANX, "4006381333931", px1, {}, EAN13, "EAN13", "400638133393"},
        {BARCODE_EANX, "4006381333931", px2, {}, EAN13, "EAN13", "400638133393"},
        {BARCODE_EANX, "4006381333931", px3, show, EAN13, "EAN13", "4006381333931"},
        {BARCODE_EANX, "4006381333931", px4, show, EAN13, "EAN13", "4006381333931"},
        {BARCODE_EANX, "4006381333931", px5, show, EAN13, "EAN13", "4006381333931"},
        // Every first digit (each parity pattern of the left half).
        {BARCODE_EANX, "0012345678905", px2, show, EAN13, "EAN13", "0012345678905"},
        {BARCODE_EANX, "1234567890128", px2, show, EAN13, "EAN13", "1234567890128"},
        {BARCODE_EANX, "2345678901234", px2, show, EAN13, "EAN13", "2345678901234"},
        {BARCODE_EANX, "3456789012340", px2, show, EAN13, "EAN13", "3456789012340"},
        {BARCODE_EANX, "4567890123456", px2, show, EAN13, "EAN13", "4567890123456"},
        {BARCODE_EANX, "5678901234562", px2, show, EAN13, "EAN13", "5678901234562"},
        {BARCODE_EANX, "6789012345678", px2, show, EAN13, "EAN13", "6789012345678"},
        {BARCODE_EANX, "7890123456784", px2, show, EAN13, "EAN13", "7890123456784"},
        {BARCODE_EANX, "8901234567890", px2, show, EAN13, "EAN13", "8901234567890"},
        {BARCODE_EANX, "9012345678906", px2, show, EAN13, "EAN13", "9012345678906"},
        // Read right to left: the digits still come out in their normal order.
        {BARCODE_EANX, "4006381333931", {2, 0, 15, true}, show, EAN13, "EAN13", "4006381333931"},
        {BARCODE_EANX, "9012345678906", {3, 0, 15, true}, show, EAN13, "EAN13", "9012345678906"},
        // UPC-A: "UPCA" with ReadUPCA, else an EAN-13 with a leading 0.
        {BARCODE_UPCA, "72527273070", px2, upca, EAN13, "UPCA", "72527273070"},
        {BARCODE_UPCA, "72527273070", px2, upcaShow, EAN13, "UPCA", "725272730706"},
        {BARCODE_UPCA, "72527273070", px2, {}, EAN13, "EAN13", "072527273070"},
        {BARCODE_UPCA, "72527273070", px2, show, EAN13, "EAN13", "0725272730706"},
        {BARCODE_UPCA, "72527273070", {3, 0, 15, true}, upcaShow, EAN13, "UPCA", "725272730706"},
        // UPC-A alone: EAN-13 symbols other than UPC-A ones are not reported.
        {BARCODE_UPCA, "72527273070", px2, upcaOnly, UPCA, "UPCA", "72527273070"},
        {BARCODE_EANX, "4006381333931", px2, upcaOnly, UPCA, nullptr, ""},
        // EAN-8.
        {BARCODE_EANX, "9638507", px1, {}, EAN8, "EAN8", "9638507"},
        {BARCODE_EANX, "9638507", px3, show, EAN8, "EAN8", "96385074"},
        {BARCODE_EANX, "9638507", {2, 0, 15, true}, show, EAN8, "EAN8", "96385074"},
        {BARCODE_EANX, "1234567", px5, show, EAN8, "EAN8", "12345670"},
        // UPC-E in its UPC-A form (ConvertUPCEToEAN13) or its own 8 digits.
        {BARCODE_UPCE, "123456", px2, show, UPCE, "UPCE", "012345000065"},
        {BARCODE_UPCE, "123456", px2, {}, UPCE, "UPCE", "01234500006"},
        {BARCODE_UPCE, "123456", px2, upceShortShow, UPCE, "UPCE", "01234565"},
        {BARCODE_UPCE, "123456", px2, upceShort, UPCE, "UPCE", "0123456"},
        {BARCODE_UPCE, "123456", px1, show, UPCE, "UPCE", "012345000065"},
        {BARCODE_UPCE, "123456", px4, show, UPCE, "UPCE", "012345000065"},
        // Each way the last digit expands.
        {BARCODE_UPCE, "123450", px3, show, UPCE, "UPCE", "012000003455"},
        {BARCODE_UPCE, "000012", px3, show, UPCE, "UPCE", "000200000015"},
        {BARCODE_UPCE, "123453", px3, show, UPCE, "UPCE", "012300000451"},
        {BARCODE_UPCE, "123454", px3, show, UPCE, "UPCE", "012340000053"},
        {BARCODE_UPCE, "654321", px3, show, UPCE, "UPCE", "065100004327"},
        {BARCODE_UPCE, "111119", px3, show, UPCE, "UPCE", "011111000094"},
        // A kind offered the wrong symbol reads nothing.
        {BARCODE_EANX, "9638507", px2, {}, EAN13, nullptr, ""},
        {BARCODE_EANX, "4006381333931", px2, {}, EAN8, nullptr, ""},
        {BARCODE_UPCE, "123456", px2, {}, EAN13, nullptr, ""},
        {BARCODE_EANX, "4006381333931", px2, {}, UPCE, nullptr, ""},
    };
    RunCases(this, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(UpceanLines, InkSpreadOfOnePixelStillReads) {
    Options show;
    show.showCheck = 1;
    std::vector<SymbolCase> cases;
    // Bars a pixel narrower need modules of 3 pixels: at 2 the start guard's
    // space is wider than its two bars together, which no guard is.
    for (int px = 2; px <= 5; ++px)
        for (int spread : {1, -1})
            if (px > 2 || spread > 0)
            for (bool reversed : {false, true}) {
                const LineShape shape{px, spread, 15, reversed};
                cases.push_back({BARCODE_EANX, "4006381333931", shape, show, EAN13, "EAN13", "4006381333931"});
                cases.push_back({BARCODE_EANX, "9638507", shape, show, EAN8, "EAN8", "96385074"});
                cases.push_back({BARCODE_UPCA, "72527273070", shape, show, EAN13, "EAN13", "0725272730706"});
                if (!reversed) cases.push_back({BARCODE_UPCE, "123456", shape, show, UPCE, "UPCE", "012345000065"});
            }
    RunCases(this, cases.data(), cases.size());
}

TEST_F(UpceanLines, AddOnsAreAppendedOnlyWhenAskedForAndValid) {
    Options add;
    add.supplemental = 1;
    Options addUpca = add;
    addUpca.upca = 1;
    const LineShape px2{2, 0, 15}, px3{3, 0, 15}, px1{1, 0, 15};
    const SymbolCase cases[] = {
        {BARCODE_EANX, "4006381333931+12", px2, add, EAN13, "EAN13", "400638133393 12"},
        {BARCODE_EANX, "4006381333931+05", px3, add, EAN13, "EAN13", "400638133393 05"},
        {BARCODE_EANX, "4006381333931+86104", px2, add, EAN13, "EAN13", "400638133393 86104"},
        {BARCODE_EANX, "4006381333931+00099", px1, add, EAN13, "EAN13", "400638133393 00099"},
        {BARCODE_EANX, "4006381333931+86104", px2, {}, EAN13, "EAN13", "400638133393"},
        {BARCODE_EANX, "9638507+33", px2, add, EAN8, "EAN8", "9638507 33"},
        {BARCODE_UPCA, "72527273070+12345", px2, addUpca, EAN13, "UPCA", "72527273070 12345"},
    };
    RunCases(this, cases, sizeof(cases) / sizeof(cases[0]));
}

// A line that crosses the symbol from its end guard meets the add-on first: the
// reader, started at the symbol, finds it before the start index, and reports
// the same value as the other direction, spanning the add-on too.
TEST_F(UpceanLines, AddOnBeforeASymbolReadBackwardsIsRead) {
    Options add;
    add.supplemental = 1;
    struct Case {
        int symbology;
        const char *data;
        int kind;
        int addonRuns;     // runs of the add-on: 13 or 31
        int mirrorDigit;   // add-on digit (in its own order) mirrored to break its parity, -1 none
        const char *value;
    };
    const Case cases[] = {
        {BARCODE_EANX, "4006381333931+12", EAN13, 13, -1, "400638133393 12"},
        {BARCODE_EANX, "4006381333931+86104", EAN13, 31, -1, "400638133393 86104"},
        {BARCODE_EANX, "9638507+51234", EAN8, 31, -1, "9638507 51234"},
        {BARCODE_EANX, "4006381333931+86104", EAN13, 31, 1, "400638133393"},
    };
    for (const Case &c : cases) {
        for (int px : {1, 3}) {
            Fresh(add);
            std::vector<uint16_t> runs = ZintLine(c.symbology, c.data, {px, 0, 15, true});
            if (c.mirrorDigit >= 0) {
                // Reversed, the add-on's digit k (runs 4 + 6k .. of its own order) lies before the gap.
                const size_t last = size_t(c.addonRuns) - 3 - 6 * size_t(c.mirrorDigit);
                std::reverse(runs.begin() + long(last) - 3, runs.begin() + long(last) + 1);
            }
            const int index = 1 + c.addonRuns + 1;
            EXPECT_NE(Scan(runs, c.kind, -1, index), 0) << c.data << " px " << px;
            const std::vector<Read> reads = Reads();
            ASSERT_EQ(reads.size(), 1u) << c.data << " px " << px;
            EXPECT_EQ(reads[0].value, c.value) << c.data << " px " << px;
            int addonStart = runs[0], symbolStart = 0;
            for (int k = 0; k < index; ++k) symbolStart += runs[k];
            EXPECT_EQ(s->pCandidates[0].position.left, c.mirrorDigit < 0 ? addonStart : symbolStart) << c.data;
        }
    }
}

// Every 2-digit value mod 4 and every 5-digit checksum mod 10 picks a parity
// pattern of its own: reading them all proves the parity tables.
TEST_F(UpceanLines, EveryAddOnParityPatternReads) {
    Options add;
    add.supplemental = 1;
    for (int v = 0; v < 4; ++v) {
        char data[32];
        std::snprintf(data, sizeof(data), "4006381333931+%02d", v + 40);
        SymbolCase c{BARCODE_EANX, data, {2, 0, 15}, add, EAN13, "EAN13", ""};
        const std::string want = "400638133393 " + std::string(data + 14);
        c.value = want.c_str();
        RunCases(this, &c, 1);
    }
    for (int sum = 0; sum < 10; ++sum) {
        // 3 x (d1 + d3 + d5) + 9 x (d2 + d4) with d1 = sum * 7 mod 10 (3 x 7 = 21), the rest 0.
        char data[32];
        std::snprintf(data, sizeof(data), "4006381333931+%d0000", (sum * 7) % 10);
        SymbolCase c{BARCODE_EANX, data, {3, 0, 15}, add, EAN13, "EAN13", ""};
        const std::string want = "400638133393 " + std::string(data + 14);
        c.value = want.c_str();
        RunCases(this, &c, 1);
    }
}

// ---- Flags ----

TEST_F(UpceanLines, ModulesBelowTwoPixelsCarryTheFlag) {
    struct Case {
        int symbology;
        const char *data;
        int kind, px, flag;
    };
    const Case cases[] = {
        {BARCODE_EANX, "4006381333931", EAN13, 1, QV_FLAG_RETEST},
        {BARCODE_EANX, "4006381333931", EAN13, 2, 0},
        {BARCODE_EANX, "9638507", EAN8, 1, QV_FLAG_RETEST},
        {BARCODE_EANX, "9638507", EAN8, 3, 0},
        {BARCODE_UPCE, "123456", UPCE, 1, QV_FLAG_RETEST},
        {BARCODE_UPCE, "123456", UPCE, 2, 0},
    };
    for (const Case &c : cases) {
        Fresh(Options());
        Scan(ZintLine(c.symbology, c.data, {c.px}), c.kind);
        const std::vector<Read> reads = Reads();
        ASSERT_EQ(reads.size(), 1u) << c.data << " px " << c.px;
        EXPECT_EQ(reads[0].flags & QV_FLAG_RETEST, c.flag) << c.data << " px " << c.px;
    }
}

// ---- What must not read ----

// The first run of encoded digit d (0-11, the first digit of the number is not
// encoded by bars) of an EAN-13 line: after the quiet zone and the start guard,
// four runs a digit, the right half after the 5-run centre guard.
int DigitRun(int digit) { return 4 + 4 * digit + (digit >= 6 ? 5 : 0); }

TEST_F(UpceanLines, WrongCheckDigitIsNotRead) {
    // Two symbols that differ in one data digit: a digit spliced from the other
    // leaves the check digit wrong, in either half and either direction.
    const std::vector<uint16_t> a = ZintLine(BARCODE_EANX, "4006381333931");
    const std::vector<uint16_t> b = ZintLine(BARCODE_EANX, "400638153393");  // encoded digit 6 differs
    const std::vector<uint16_t> c = ZintLine(BARCODE_EANX, "400639133393");  // encoded digit 4 differs
    const std::vector<uint16_t> e8a = ZintLine(BARCODE_EANX, "9638507");
    const std::vector<uint16_t> e8b = ZintLine(BARCODE_EANX, "9638517");
    const std::vector<uint16_t> ea = ZintLine(BARCODE_UPCE, "123456");
    const std::vector<uint16_t> eb = ZintLine(BARCODE_UPCE, "124456");
    struct Case {
        const std::vector<uint16_t> *into, *from;
        int firstRun;  // four runs copied from `from` into `into`
        int kind;
        bool reversed;
    };
    const Case cases[] = {
        {&a, &b, DigitRun(6), EAN13, false}, {&a, &b, DigitRun(6), EAN13, true},
        {&a, &c, DigitRun(4), EAN13, false}, {&a, &c, DigitRun(4), EAN13, true},
        {&e8a, &e8b, 1 + 3 + 4 * 4 + 5 + 4, EAN8, false}, {&ea, &eb, 1 + 3 + 4 * 2, UPCE, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case &k = cases[i];
        // The untouched symbol reads: the splice alone stops it.
        Fresh(Options());
        ASSERT_NE(Scan(*k.into, k.kind), 0) << "case " << i;
        std::vector<uint16_t> runs = *k.into;
        ASSERT_NE(std::vector<uint16_t>(runs.begin() + k.firstRun, runs.begin() + k.firstRun + 4),
                  std::vector<uint16_t>(k.from->begin() + k.firstRun, k.from->begin() + k.firstRun + 4))
            << "case " << i;
        std::copy(k.from->begin() + k.firstRun, k.from->begin() + k.firstRun + 4, runs.begin() + k.firstRun);
        if (k.reversed) std::reverse(runs.begin(), runs.end());
        Fresh(Options());
        EXPECT_EQ(Scan(runs, k.kind), 0) << "case " << i;
        EXPECT_TRUE(Reads().empty()) << "case " << i;
    }
}

// A right-half digit must be an L pattern. Four runs that are exactly a G pattern
// there lie equally close to several L rows: the reader does not guess among them,
// even where the guess (the first of the ties, L 0) passes the check digit.
TEST_F(UpceanLines, ADigitBetweenRowsOfItsSetIsNotGuessed) {
    const LineShape onePixel{1, 0, 15, false};
    const std::vector<uint16_t> clean = ZintLine(BARCODE_EANX, "4006381333900", onePixel);
    const int check = DigitRun(11);  // the check digit 0: widths 3 2 1 1
    ASSERT_EQ(std::vector<uint16_t>(clean.begin() + check, clean.begin() + check + 4),
              (std::vector<uint16_t>{3, 2, 1, 1}));
    struct Case {
        std::vector<uint16_t> widths;
        bool reads;
    };
    const Case cases[] = {
        {{3, 2, 1, 1}, true},   // L 0 itself
        {{2, 2, 1, 2}, false},  // G 2: as far from L 0 (3 2 1 1) as from L 1 and L 2
    };
    for (bool reversed : {false, true})
        for (const Case &c : cases) {
            std::vector<uint16_t> runs = clean;
            std::copy(c.widths.begin(), c.widths.end(), runs.begin() + check);
            if (reversed) std::reverse(runs.begin(), runs.end());
            Fresh(Options());
            const int ret = Scan(runs, EAN13);
            EXPECT_EQ(ret != 0, c.reads) << c.widths[2] << c.widths[3] << (reversed ? " reversed" : "");
            EXPECT_EQ(Reads().size(), c.reads ? 1u : 0u);
        }
}

TEST_F(UpceanLines, TruncatedSymbolsAndShortQuietZonesAreNotRead) {
    struct Case {
        int symbology;
        const char *data;
        int kind;
        int keepRuns;       // runs kept after the leading quiet zone (-1: all)
        int trailingModules;  // width of the white run after what is kept
        bool reads;
    };
    const Case cases[] = {
        // EAN-13: 59 runs. Cut in the end guard, the right half, at the centre guard.
        {BARCODE_EANX, "4006381333931", EAN13, 57, 15, false},
        {BARCODE_EANX, "4006381333931", EAN13, 55, 15, false},
        {BARCODE_EANX, "4006381333931", EAN13, 43, 15, false},
        {BARCODE_EANX, "4006381333931", EAN13, 27, 15, false},
        // The trailing quiet zone must be 4 modules.
        {BARCODE_EANX, "4006381333931", EAN13, 59, 3, false},
        {BARCODE_EANX, "4006381333931", EAN13, 59, 4, true},
        // EAN-8: 43 runs.
        {BARCODE_EANX, "9638507", EAN8, 41, 15, false},
        {BARCODE_EANX, "9638507", EAN8, 43, 3, false},
        {BARCODE_EANX, "9638507", EAN8, 43, 4, true},
        // UPC-E: 33 runs; the quiet zone after it is the session's (20 px = 10 modules).
        {BARCODE_UPCE, "123456", UPCE, 31, 15, false},
        {BARCODE_UPCE, "123456", UPCE, 27, 15, false},
        {BARCODE_UPCE, "123456", UPCE, 33, 9, false},
        {BARCODE_UPCE, "123456", UPCE, 33, 10, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case &c = cases[i];
        Options show;
        show.showCheck = 1;
        Fresh(show);
        std::vector<uint16_t> runs = ZintLine(c.symbology, c.data, {2});
        runs.resize(size_t(1 + c.keepRuns));
        runs.push_back(uint16_t(2 * c.trailingModules));
        // A bar after the white run: the white is measured, not the end of the line.
        runs.push_back(4);
        runs.push_back(40);
        const int ret = Scan(runs, c.kind);
        EXPECT_EQ(ret != 0, c.reads) << "case " << i;
        EXPECT_EQ(Reads().size(), c.reads ? 1u : 0u) << "case " << i;
    }
}

// The runs past the run count may be stale: a symbol whose end lies beyond it
// must not be read from them.
TEST_F(UpceanLines, RunsPastTheRunCountAreNeverRead) {
    Options add;
    add.supplemental = 1;
    add.showCheck = 1;
    struct Case {
        int symbology;
        const char *data;
        int kind;
        int runCount;  // offered; the buffer holds the whole line
        const char *value;  // null: nothing read
    };
    const Case cases[] = {
        {BARCODE_EANX, "4006381333931", EAN13, 60, "4006381333931"},
        {BARCODE_EANX, "4006381333931", EAN13, 58, nullptr},
        {BARCODE_EANX, "4006381333931", EAN13, 30, nullptr},
        {BARCODE_EANX, "4006381333931", EAN13, 12, nullptr},
        {BARCODE_EANX, "9638507", EAN8, 42, nullptr},
        {BARCODE_UPCE, "123456", UPCE, 34, "012345000065"},
        {BARCODE_UPCE, "123456", UPCE, 32, nullptr},
        // The add-on: whole (EAN-13 59 + gap + 13 runs), or cut before its last bar.
        {BARCODE_EANX, "4006381333931+12", EAN13, 74, "4006381333931 12"},
        {BARCODE_EANX, "4006381333931+12", EAN13, 72, "4006381333931"},
        {BARCODE_EANX, "4006381333931+86104", EAN13, 90, "4006381333931"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case &c = cases[i];
        Fresh(add);
        const std::vector<uint16_t> runs = ZintLine(c.symbology, c.data, {2});
        Scan(runs, c.kind, c.runCount);
        const std::vector<Read> reads = Reads();
        if (!c.value) {
            EXPECT_TRUE(reads.empty()) << "case " << i << ": " << reads[0].value;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u) << "case " << i;
        EXPECT_EQ(reads[0].value, c.value) << "case " << i;
    }
}

// The same bound on the steps themselves: a digit or guard that ends one run
// past the count is not read, one that ends at it is.
TEST_F(UpceanLines, DigitAndGuardStepsStopAtTheRunCount) {
    const std::vector<uint16_t> runs = ZintLine(BARCODE_EANX, "4006381333931", {3});
    const float module = 3.0f;
    const int firstDigit = 4, endGuard = 57;
    int l = -1, g = -1;
    EXPECT_GE(_upcean_decode_digit(firstDigit, runs.data(), firstDigit + 4, 0, module, &l, &g, 0), 0);
    EXPECT_EQ(_upcean_decode_digit(firstDigit, runs.data(), firstDigit + 3, 0, module, &l, &g, 0), -1);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(g, -1);
    char set = 0;
    EXPECT_GE(_upcean_read_char(firstDigit, s, runs.data(), firstDigit + 4, 0, 0, &set, &l, &g, module, 0), 0);
    EXPECT_EQ(_upcean_read_char(firstDigit, s, runs.data(), firstDigit + 3, 0, 0, &set, &l, &g, module, 0), -1);
    EXPECT_EQ(_upcean_guard_test(s, endGuard, runs.data(), endGuard + 3, module), 0);
    EXPECT_EQ(_upcean_guard_test(s, endGuard, runs.data(), endGuard + 2, module), -1);
    set = 0;
    _upcean_read_char(endGuard, s, runs.data(), endGuard + 2, 0, 1, &set, &l, &g, module, 0);
    EXPECT_NE(set, QV_UPCEAN_SET_GUARD);
}

TEST_F(UpceanLines, AddOnWithWrongParityIsLeftOff) {
    Options add;
    add.supplemental = 1;
    struct Case {
        const char *data;
        int digit;  // add-on digit whose four runs are mirrored (L <-> G)
    };
    const Case cases[] = {{"4006381333931+12", 0}, {"4006381333931+12", 1}, {"4006381333931+86104", 2},
                          {"4006381333931+86104", 4}};
    for (const Case &c : cases) {
        Fresh(add);
        std::vector<uint16_t> runs = ZintLine(BARCODE_EANX, c.data, {3});
        // 1 + 59 runs of the symbol, the gap, the add-on guard (3), then digits 6 runs apart.
        const size_t first = 1 + 59 + 1 + 3 + 6 * size_t(c.digit);
        std::reverse(runs.begin() + long(first), runs.begin() + long(first) + 4);
        EXPECT_NE(Scan(runs, EAN13), 0) << c.data;
        const std::vector<Read> reads = Reads();
        ASSERT_EQ(reads.size(), 1u) << c.data;
        EXPECT_EQ(reads[0].value, "400638133393") << c.data << " digit " << c.digit;
    }
}

// ---- Reported extent ----

TEST_F(UpceanLines, ReturnsTheRunAfterTheEndGuardAndReportsTheSymbolSpan) {
    Options add;
    add.supplemental = 1;
    struct Case {
        int symbology;
        const char *data;
        int kind;
        int expectReturn;
        int lastRun;  // run index after the last bar the report spans
    };
    const Case cases[] = {
        {BARCODE_EANX, "4006381333931", EAN13, 60, 60},
        {BARCODE_EANX, "4006381333931+12", EAN13, 60, 74},
        {BARCODE_EANX, "9638507", EAN8, 44, 44},
        {BARCODE_UPCE, "123456", UPCE, 1, 34},
    };
    for (const Case &c : cases) {
        Fresh(add);
        const std::vector<uint16_t> runs = ZintLine(c.symbology, c.data, {2});
        EXPECT_EQ(Scan(runs, c.kind), c.expectReturn) << c.data;
        ASSERT_EQ(s->nCandidates, 1) << c.data;
        int start = runs[0], end = 0;
        for (int k = 0; k < c.lastRun; ++k) end += runs[k];
        const BarcodeResult &r = s->pCandidates[0];
        EXPECT_EQ(r.position.left, start) << c.data;
        EXPECT_EQ(r.position.right, end) << c.data;
    }
}

}  // namespace

namespace {

// ---- Partial symbols and quiet zones ----

// Runs of a zint line at 2 pixels a module (15 modules of white before it),
// kept up to run index `keep` (exclusive), then `white` pixels of white and,
// when `more`, a bar and white after it so that the white is measured inside
// the line rather than at its end.
std::vector<uint16_t> KeptLine(int symbology, const char *data, int keep, int white, bool more) {
    std::vector<uint16_t> runs = ZintLine(symbology, data, {2});
    runs.resize(size_t(keep));
    runs.push_back(uint16_t(white));
    if (more) runs.insert(runs.end(), {4, 40});
    return runs;
}

// A UPC-E has little structure of its own: the left half of an EAN-13 up to the
// first bar after its centre guard has its guards, and 9784872348880's left half
// turned end for end even passes the UPC-E check digit (as 02784878). A UPC-E is
// read only as it was met, from its start guard, with six one-module runs of end
// guard and a quiet zone after them, and every kind needs white before its start
// guard.
TEST_F(UpceanLines, PartsOfSymbolsAreNotReadAsUpceOrEan8) {
    Options show;
    show.showCheck = 1;
    struct Case {
        std::vector<uint16_t> runs;
        int kind, index;
        bool reads;
    };
    // EAN-13: white, guard (3), six digits (24), centre guard (5), first bar of the right half.
    const int ean13LeftHalf = 1 + 3 + 24 + 5 + 1;
    std::vector<uint16_t> wideGuardBar = ZintLine(BARCODE_UPCE, "123456", {2});
    wideGuardBar[33] = 6;  // the end guard's last bar three modules wide, as a wide element
    std::vector<uint16_t> crowdedEan8 = ZintLine(BARCODE_EANX, "9638507", {2});
    crowdedEan8[0] = 4;  // two modules of white, after a bar
    crowdedEan8.insert(crowdedEan8.begin(), {40, 4});
    const Case cases[] = {
        // The cut EAN-13: a wide white after it, or the end of the line.
        {KeptLine(BARCODE_EANX, "9784872348880", ean13LeftHalf, 30, true), UPCE, 1, false},
        {KeptLine(BARCODE_EANX, "9784872348880", ean13LeftHalf, 30, false), UPCE, 1, false},
        {KeptLine(BARCODE_EANX, "9784872348880", ean13LeftHalf, 30, false), EAN13, 1, false},
        // UPC-E: whole (33 runs); a wide element in its end guard.
        {KeptLine(BARCODE_UPCE, "123456", 34, 30, true), UPCE, 1, true},
        {wideGuardBar, UPCE, 1, false},
        // Its white at the end of the line: five modules at least.
        {KeptLine(BARCODE_UPCE, "123456", 34, 6, false), UPCE, 1, false},
        {KeptLine(BARCODE_UPCE, "123456", 34, 10, false), UPCE, 1, true},
        // EAN-8 two modules after another bar.
        {crowdedEan8, EAN8, 3, false},
        {ZintLine(BARCODE_EANX, "9638507", {2}), EAN8, 1, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case &c = cases[i];
        Fresh(show);
        const int ret = Scan(c.runs, c.kind, -1, c.index);
        const std::vector<Read> reads = Reads();
        EXPECT_EQ(ret != 0, c.reads) << "case " << i;
        EXPECT_EQ(reads.size(), c.reads ? 1u : 0u) << "case " << i << (reads.empty() ? "" : ": read " + reads[0].value);
    }
    // The line's first bar: a UPC-E needs its white from the image edge too, while
    // an EAN-13 (two guards and twelve digits no other symbol has) reads up to it.
    struct Edge {
        int symbology;
        const char *data;
        int kind;
        int leadModules;
        bool reads;
    };
    const Edge edges[] = {
        {BARCODE_UPCE, "123456", UPCE, 2, false},
        {BARCODE_UPCE, "123456", UPCE, 5, true},
        {BARCODE_EANX, "4006381333931", EAN13, 0, true},
    };
    for (const Edge &e : edges) {
        Fresh(show);
        std::vector<uint16_t> runs = ZintLine(e.symbology, e.data, {2});
        runs[0] = uint16_t(2 * e.leadModules);
        EXPECT_EQ(Scan(runs, e.kind) != 0, e.reads) << e.data << " lead " << e.leadModules;
    }
}

// Above 2 pixels a module the edge matcher rounds the distances between like
// edges, which 1 and 7, and 2 and 8, share in either set; the narrowest run,
// which a pixel decides at these sizes, cannot choose between them, while the
// first and third runs together differ by two modules. On a resized symbol at
// 2.14 pixels a module an L 1 (2 2 2 1) came out as 3 5 4 3 and was taken for an
// L 7 (1 3 1 2); a number with such swaps in pairs passes the check digit.
TEST(UpceanEdgeMatcher, TellsOneFromSevenAndTwoFromEight) {
    struct Case {
        uint16_t w[4];
        float unit;
        int row;
    };
    const Case cases[] = {
        // Every pattern at 3 pixels a module, and with a pixel of ink on its bars.
        {{6, 6, 6, 3}, 3.0f, 1},  {{3, 9, 3, 6}, 3.0f, 7},   {{6, 3, 6, 6}, 3.0f, 2},  {{3, 6, 3, 9}, 3.0f, 8},
        {{3, 6, 6, 6}, 3.0f, 11}, {{6, 3, 9, 3}, 3.0f, 17},  {{6, 6, 3, 6}, 3.0f, 12}, {{9, 3, 6, 3}, 3.0f, 18},
        {{5, 7, 5, 4}, 3.0f, 1},  {{2, 10, 2, 7}, 3.0f, 7},
        // Halfway between 1 and 7: neither.
        {{3, 5, 4, 3}, 2.14f, -1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(_upcean_match_edges(cases[i].w, cases[i].unit), cases[i].row) << "case " << i;
}

// The add-on guard (1-1-2 modules) at fractional modules: each edge lands a
// pixel either way, which a tenth of the guard does not cover below 2.5 pixels.
TEST(UpceanAddOnGuard, AllowsPartOfAModule) {
    struct Case {
        uint16_t g[3];
        float module;
        int result;
    };
    const Case cases[] = {
        {{2, 2, 4}, 2.0f, 0},   {{2, 2, 4}, 1.86f, 0}, {{1, 2, 3}, 1.71f, 0}, {{2, 1, 3}, 1.57f, 0},
        {{2, 3, 4}, 2.43f, 0},  {{3, 2, 5}, 2.43f, 0}, {{4, 1, 6}, 2.57f, 0}, {{10, 10, 20}, 10.0f, 0},
        // A start guard and the next bar (three modules), a guard twice too wide, bars the wrong way round.
        {{2, 2, 2}, 2.0f, -1},  {{2, 2, 8}, 2.0f, -1}, {{4, 2, 2}, 2.0f, -1}, {{8, 16, 16}, 10.0f, -1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(_upcean_addon_guard_test(cases[i].g, cases[i].module), cases[i].result) << "case " << i;
}

}  // namespace
