// PDF417 pieces on hand-made input: codeword and row address lookups from runs,
// the start tests, the row mapping, GF(929) erasure correction and the data
// decoding, and the record's ownership rules.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/state.h"
#include "matrix/pdf417.h"
#include "support/linear_lines.h"

namespace {

using kbtest::Printable;

class Pdf417Parts : public kbtest::SessionTest {
protected:
    void Configure() override { kbtest::SetUpHorizontalPass(s, false); }
    Pdf417Symbol Fresh(int micro = 0) {
        Pdf417Symbol sym;
        std::memset(static_cast<void *>(&sym), 0, sizeof sym);
        sym.bMicro = micro;
        sym.nColumnsFromIndicator = -1;
        return sym;
    }
};

std::vector<uint16_t> Runs(std::initializer_list<int> modules, int px, int extra = 0) {
    std::vector<uint16_t> runs;
    for (int m : modules) runs.push_back(uint16_t(m * px + extra));
    return runs;
}

TEST_F(Pdf417Parts, TableLookupsFromModuleWidths) {
    struct Case {
        int cluster;
        int widths[8];
        int value;
    };
    const Case cases[] = {
        {0, {3, 1, 1, 1, 1, 1, 3, 6}, 0}, {0, {4, 1, 1, 1, 1, 1, 4, 4}, 1}, {0, {5, 1, 1, 1, 1, 1, 5, 2}, 2},
        {3, {5, 1, 1, 1, 1, 1, 2, 5}, 0}, {3, {6, 1, 1, 1, 1, 1, 3, 3}, 1}, {6, {2, 1, 1, 1, 1, 1, 5, 5}, 0},
        {6, {3, 1, 1, 1, 1, 1, 6, 3}, 1},
        {3, {3, 1, 1, 1, 1, 1, 3, 6}, -1},  // a cluster 0 pattern asked in cluster 3
        {1, {3, 1, 1, 1, 1, 1, 3, 6}, -1},  // no such cluster
        {0, {3, 1, 1, 1, 1, 1, 3, 7}, -1},  // 18 modules
        {0, {3, 1, 1, 1, 1, 1, 2, 7}, -1},  // an element of 7
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(_pdf417_codeword_value(cases[i].cluster, cases[i].widths), cases[i].value) << i;
    const int side1[6] = {2, 2, 1, 3, 1, 1}, side2[6] = {3, 1, 1, 3, 1, 1}, centre1[6] = {1, 1, 2, 2, 3, 1},
              centre2[6] = {1, 2, 1, 2, 3, 1};
    EXPECT_EQ(_pdf417_side_rap_value(side1), 1);
    EXPECT_EQ(_pdf417_side_rap_value(side2), 2);
    EXPECT_EQ(_pdf417_centre_rap_value(centre1), 1);
    EXPECT_EQ(_pdf417_centre_rap_value(centre2), 2);
    EXPECT_EQ(_pdf417_side_rap_value(centre1), -1);
}

TEST_F(Pdf417Parts, CodewordReadsFromRunsWithRoundingAndSecondChance) {
    struct Case {
        std::vector<uint16_t> runs;
        double charWidth;
        int adjust;
        int value, cluster, fallback;
    };
    const Case cases[] = {
        {Runs({3, 1, 1, 1, 1, 1, 3, 6}, 4), 68, 0, 0, 0, 0},
        // Every run a pixel wider still rounds to the table's pattern.
        {Runs({3, 1, 1, 1, 1, 1, 3, 6}, 4, 1), 68, 0, 0, 0, 0},
        // Ink spread at 3 pixels a module: bars 1 pixel wide, spaces 1 narrower.
        {{10, 2, 4, 2, 4, 2, 10, 17}, 51, 0, 0, 0, 0},
        // With a width adjustment the same runs read exactly.
        {{10, 2, 4, 2, 4, 2, 10, 17}, 51, 1, 0, 0, 0},
        // Rounds to 18 modules: only the second-chance read finds the one pattern near it.
        {{7, 2, 2, 2, 2, 2, 7, 12}, 34, 0, 0, 0, 1},
        // 19 modules wide: no read at all.
        {Runs({4, 1, 1, 1, 1, 1, 4, 6}, 2), 34, 0, -1, -1, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Pdf417Symbol sym = Fresh();
        int cluster = 99;
        const Case &c = cases[i];
        EXPECT_EQ(_pdf417_read_codeword(0, c.runs.data(), s, &sym, int(c.runs.size()) + 1, c.charWidth, c.adjust,
                                        &cluster),
                  c.value)
            << i;
        EXPECT_EQ(cluster, c.cluster) << i;
        EXPECT_EQ(sym.bFallbackRead, c.fallback) << i;
    }
    // Fewer than 8 runs from the index.
    Pdf417Symbol sym = Fresh();
    int cluster = 0;
    const std::vector<uint16_t> runs = Runs({3, 1, 1, 1, 1, 1, 3, 6}, 4);
    EXPECT_EQ(_pdf417_read_codeword(0, runs.data(), s, &sym, 7, 68, 0, &cluster), -1);
}

TEST_F(Pdf417Parts, EveryRowAddressPatternReadsFromRuns) {
    // Patterns of real symbols: zint's MicroPDF417 rows, left pattern first.
    const std::vector<int> modules = kbtest::ZintBarModules(BARCODE_MICROPDF417, "ROW ADDRESS");
    ASSERT_GE(modules.size(), 20u);
    for (int px : {2, 3, 5}) {
        const std::vector<uint16_t> runs = kbtest::WidenModules(modules, px, 0, 0);
        Pdf417Symbol sym = Fresh(1);
        int value = 0;
        const int v = _pdf417_read_rap(1, &sym, runs.data(), int(runs.size()), 10.0 * px, 0, &value, 1);
        EXPECT_GE(v, 1) << px;
        EXPECT_LE(v, 52) << px;
        EXPECT_EQ(value, v);
    }
}

TEST_F(Pdf417Parts, StartTests) {
    s->nLines = 100;
    s->lineLength = 4000;
    // A whole symbol's row at 2 pixels a module.
    const std::vector<int> row = kbtest::ZintBarModules(BARCODE_PDF417, "START TEST");
    ASSERT_GT(row.size(), 30u);
    struct Case {
        std::vector<uint16_t> runs;
        int expected;
    };
    std::vector<uint16_t> full = kbtest::WidenModules(row, 8, 40, 0);
    std::vector<uint16_t> shortLine(full.begin(), full.begin() + 25);  // 24 runs after the white one
    std::vector<uint16_t> thin = kbtest::WidenModules(row, 1, 40, 0);  // first bar 8 pixels
    std::vector<uint16_t> narrow = thin;
    narrow[1] = 6;
    Pdf417Symbol sym = Fresh();
    sym.startRunIndex = 1;
    sym.xStart = 40;
    EXPECT_EQ(_pdf417_start_stop_test(&sym, full.data(), s, int(full.size()), 0), 0);
    EXPECT_EQ(sym.errorMargin, 7);  // a 136-pixel start pattern
    EXPECT_EQ(sym.charWidth, 136);
    EXPECT_EQ(sym.bCompact, 0);
    EXPECT_GE(sym.nColumns, 3);
    EXPECT_EQ(_pdf417_start_stop_test(&sym, shortLine.data(), s, int(shortLine.size()), 0), -1);
    EXPECT_EQ(_pdf417_start_stop_test(&sym, thin.data(), s, int(thin.size()), 0), 0);
    EXPECT_EQ(_pdf417_start_stop_test(&sym, narrow.data(), s, int(narrow.size()), 0), -1);

    // MicroPDF417: 55 modules is the two-column form; cut to 45 it is none.
    zint_symbol *zs = ZBarcode_Create();
    ASSERT_NE(zs, nullptr);
    ZBarcode_Delete(zs);
    kbtest::SymbolOptions two;
    two.option2 = 2;
    two.quietModules = 2;
    const std::vector<int> micro = kbtest::MiddleRowModules(kbtest::RenderSymbol(BARCODE_MICROPDF417, "MICRO", 1, two));
    std::vector<uint16_t> m2 = kbtest::WidenModules(std::vector<int>(micro.begin() + 1, micro.end()), 3, 20, 0);
    Pdf417Symbol ms = Fresh(1);
    ms.startRunIndex = 1;
    ASSERT_EQ(_pdf417_micro_start_test(m2.data(), &ms, s, int(m2.size())), 0);
    EXPECT_EQ(ms.nColumns, 4);
    // Drop the right row address pattern and stop bar: 45 modules, then the margin.
    std::vector<uint16_t> m45(m2.begin(), m2.end() - 8);
    m45.push_back(60);
    m45.push_back(3);
    m45.push_back(60);
    EXPECT_EQ(_pdf417_micro_start_test(m45.data(), &ms, s, int(m45.size())), -1);
}

TEST_F(Pdf417Parts, RowMappingUsesFloorModulo) {
    Pdf417Symbol sym = Fresh();
    sym.rowHeight = 10;
    sym.refLine = 105;
    sym.refRow = 0;
    sym.nRows = 9;
    // A read near row 0: in cluster 0 it is row 0; a cluster-6 read there belongs
    // to the row before (outside the symbol), a cluster-3 read to row 1.
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 104, 0, -1), 0);
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 104, 6, -1), -1);
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 104, 3, -1), 1);
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 135, 3, -1), 4);  // row 3 by position, cluster of row 4
    // A lower limit refuses rows before it.
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 125, 6, 3), -1);
    // MicroPDF417 rows start at the left pattern's cluster.
    sym.bMicro = 1;
    sym.leftRapStart = 2;  // row 0 uses cluster 3
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 104, 3, -1), 0);
    EXPECT_EQ(_pdf417_map_row(1, &sym, s, 104, 0, -1), -1);
}

// A valid codeword array of count codewords with nEc check codewords (reverse
// reading order: the check codewords at indexes 0..nEc-1).
std::vector<int> ValidCodewords(int count, int nEc, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<int> c(static_cast<size_t>(count));
    for (int i = nEc; i < count; ++i) c[size_t(i)] = int(gen() % 900);
    for (int i = 0; i < nEc; ++i) c[size_t(i)] = -1;
    EXPECT_EQ(_pdf417_gf929_correct(c.data(), count, nEc), 0);
    return c;
}

TEST_F(Pdf417Parts, Gf929ErasureCorrection) {
    struct Case {
        int count, nEc, erasures;
        int result;
    };
    const Case cases[] = {{40, 16, 13, 0}, {40, 16, 16, 0}, {40, 16, 17, -1}, {200, 64, 61, 0}, {12, 2, 1, 0},
                          {928, 128, 100, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const std::vector<int> good = ValidCodewords(c.count, c.nEc, uint32_t(i));
        ASSERT_EQ(_pdf417_syndromes_zero(good.data(), c.count, c.nEc), 0) << i;
        std::vector<int> damaged = good;
        std::mt19937 gen(uint32_t(100 + i));
        for (int e = 0; e < c.erasures;) {
            const size_t k = gen() % size_t(c.count);
            if (damaged[k] >= 0) {
                damaged[k] = -1;
                ++e;
            }
        }
        EXPECT_EQ(_pdf417_gf929_correct(damaged.data(), c.count, c.nEc), c.result) << i;
        if (c.result == 0) {
            EXPECT_EQ(damaged, good) << i;
        }
    }
    // A value read wrong (and taken as known) is not found: the check fails.
    std::vector<int> wrong = ValidCodewords(30, 8, 7);
    wrong[20] = (wrong[20] + 1) % 929;
    EXPECT_EQ(_pdf417_syndromes_zero(wrong.data(), 30, 8), -1);
}

// A symbol record with a matrix of rows x columns cells holding the codewords
// (reading order), each read reads times.
struct MatrixSymbol {
    Pdf417Symbol sym;
    MatrixSymbol(int rows, int columns, const std::vector<int> &reading, int reads, int level) {
        std::memset(static_cast<void *>(&sym), 0, sizeof sym);
        sym.nRows = rows;
        sym.nDataColumns = columns;
        sym.ecLevel = level;
        sym.pMatrix = static_cast<Pdf417Column *>(std::calloc(size_t(columns), sizeof(Pdf417Column)));
        for (int c = 0; c < columns; ++c) {
            sym.pMatrix[c].pReads = static_cast<Pdf417Cluster *>(std::calloc(size_t(rows), sizeof(Pdf417Cluster)));
            sym.pMatrix[c].nReads = rows;
            for (int r = 0; r < rows; ++r) {
                Pdf417Cluster &cell = sym.pMatrix[c].pReads[r];
                cell.value = reading[size_t(r * columns + c)];
                cell.readCount = reads;
                cell.cluster = (r % 3) * 3;
            }
        }
    }
    ~MatrixSymbol() {
        for (int c = 0; c < sym.nDataColumns; ++c) std::free(sym.pMatrix[c].pReads);
        std::free(sym.pMatrix);
        std::free(sym.pDebugInfo);
    }
    Pdf417Cluster &cell(int r, int c) { return sym.pMatrix[c].pReads[r]; }
};

// Reading-order codewords of a level-L symbol of rows x columns: length
// descriptor, data, padding 900, check codewords.
std::vector<int> SymbolCodewords(const std::vector<int> &data, int rows, int columns, int level) {
    const int nEc = 1 << (level + 1);
    const int total = rows * columns;
    std::vector<int> rev(size_t(total), 900);
    // Reverse order: check codewords first (unknown until corrected).
    std::vector<int> reading;
    reading.push_back(total - nEc);
    reading.insert(reading.end(), data.begin(), data.end());
    while (int(reading.size()) < total - nEc) reading.push_back(900);
    for (int i = 0; i < total - nEc; ++i) rev[size_t(total - 1 - i)] = reading[size_t(i)];
    for (int i = 0; i < nEc; ++i) rev[size_t(i)] = -1;
    EXPECT_EQ(_pdf417_gf929_correct(rev.data(), total, nEc), 0);
    std::vector<int> out(rev.rbegin(), rev.rend());
    return out;
}

TEST_F(Pdf417Parts, ErrorCorrectionDriverMarksUnsureCells) {
    const std::vector<int> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<int> cw = SymbolCodewords(data, 6, 4, 2);  // 8 check codewords, budget 5
    int *out = nullptr;
    int count = 0, quality = -1;
    {
        MatrixSymbol m(6, 4, cw, 3, 2);
        EXPECT_EQ(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(quality, 100);
        EXPECT_EQ(count, 24);
        std::free(out);
    }
    {
        // Four cells read once: fewer than the budget, corrected.
        MatrixSymbol m(6, 4, cw, 3, 2);
        for (int k = 0; k < 4; ++k) m.cell(k, 1).readCount = 1;
        m.cell(0, 1).value = 77;
        EXPECT_EQ(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(out[23 - 1], cw[1]);
        EXPECT_EQ(quality, 100 - 4 * 100 / 5);
        std::free(out);
    }
    {
        // Five unknown cells at level 2 are not below the budget of 5.
        MatrixSymbol m(6, 4, cw, 3, 2);
        for (int k = 0; k < 5; ++k) m.cell(k, 2).value = -1;
        EXPECT_NE(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(m.sym.progress, 4);
        EXPECT_EQ(out, nullptr);
    }
    {
        // A codeword read wrong three times is taken as known: the check fails.
        MatrixSymbol m(6, 4, cw, 3, 2);
        m.cell(3, 3).value = (cw[15] + 5) % 900;
        EXPECT_NE(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
    }
}

TEST_F(Pdf417Parts, CorrectionKeepsSyndromesToCheckItsFill) {
    int *out = nullptr;
    int count = 0, quality = 0;
    // A 2 x 11 MicroPDF417 has 9 check codewords. Words of random values with 6
    // unreadable cells belong to no symbol: guessing two more cells per trial
    // would leave a single syndrome to check hundreds of fills.
    int accepted = 0;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        std::mt19937 gen(seed);
        std::vector<int> reading(22);
        for (int &v : reading) v = int(gen() % 929);
        for (int k = 0; k < 6; ++k) reading[gen() % 22] = -1;
        MatrixSymbol m(11, 2, reading, 1, 0);
        m.sym.bMicro = 1;
        m.sym.nEcCodewords = 9;
        if (_pdf417_error_correct(s, &m.sym, &out, &count, &quality) == 0) {
            ++accepted;
            std::free(out);
        }
    }
    EXPECT_EQ(accepted, 0);

    // A real word with two unreadable cells and one read wrong (three times) is
    // still repaired by the pair trial, which then leaves 3 syndromes to spare.
    const std::vector<int> rev = ValidCodewords(22, 9, 5);
    const std::vector<int> good(rev.rbegin(), rev.rend());
    MatrixSymbol m(11, 2, good, 3, 0);
    m.sym.bMicro = 1;
    m.sym.nEcCodewords = 9;
    m.cell(1, 0).value = -1;
    m.cell(7, 1).value = -1;
    m.cell(4, 1).value = (good[9] + 1) % 929;
    ASSERT_EQ(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
    EXPECT_EQ(std::vector<int>(out, out + count), rev);
    std::free(out);
}

TEST_F(Pdf417Parts, CorrectionRefusesWhatTheSymbolCannotHold) {
    int *out = nullptr;
    int count = 0, quality = 0;
    {
        // Level 8 read on a 6 x 4 symbol: 512 check codewords in 24 cells. With
        // every cell unknown the zeros "pass" every syndrome.
        MatrixSymbol m(6, 4, std::vector<int>(24, -1), 0, 8);
        EXPECT_NE(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(m.sym.progress, 4);
        EXPECT_EQ(out, nullptr);
    }
    {
        // Level 2 (8 check codewords) with 4 unknown cells in a word of random
        // values: the fill must meet all 8 syndromes, not the budget's 5.
        std::mt19937 gen(1);
        int accepted = 0;
        for (int t = 0; t < 4000; ++t) {
            std::vector<int> reading(24);
            for (int &v : reading) v = int(gen() % 929);
            reading[0] = 16;
            for (int k = 0; k < 4; ++k) reading[1 + gen() % 23] = -1;
            MatrixSymbol m(6, 4, reading, 3, 2);
            if (_pdf417_error_correct(s, &m.sym, &out, &count, &quality) == 0) {
                ++accepted;
                std::free(out);
            }
        }
        EXPECT_EQ(accepted, 0);
    }
}

// Decodes reading-order data codewords (the length descriptor is added).
std::string Decode(BarcodeState *s, const std::vector<int> &data, int *rc = nullptr, int ecLevel = 0) {
    std::vector<int> reading = {int(data.size()) + 1};
    reading.insert(reading.end(), data.begin(), data.end());
    std::vector<int> rev(reading.rbegin(), reading.rend());
    Pdf417Symbol sym;
    std::memset(static_cast<void *>(&sym), 0, sizeof sym);
    sym.ecLevel = ecLevel;
    static char text[QV_PDF417_TEXT_BUFFER];
    const int r = _pdf417_decode_data(s, &sym, rev.data(), int(rev.size()), text);
    if (rc) *rc = r;
    return text;
}

TEST_F(Pdf417Parts, DataDecoding) {
    struct Case {
        std::vector<int> data;
        int channelMode;
        std::string expected;
    };
    const Case cases[] = {
        {{870}, 0, ";"},                                   // 29 shifts to punctuation for one value
        {{1 * 30 + 2, 0 * 30 + 29}, 0, "BCA"},            // a trailing shift does nothing
        {{27 * 30 + 0, 27 * 30 + 1, 28 * 30 + 1}, 0, "aB1"},  // latch lower, shift alpha, latch mixed
        {{902, 1, 624, 434, 632, 282, 200}, 0, "000213298174000"},  // zint's numeric compaction of the digits
        {{901, 1, 2, 3, 4, 5, 6, 7}, 0, ""},                 // filled below
        {{900, 1}, 1, "]L1AB"},
        {{900, 1}, 2, "]L2AB"},
        {{900, 1}, 3, "]L0AB"},
        {{913, 65, 1}, 0, "AAB"},                          // byte shift, then text again
        {{927, 26, 1}, 0, "AB"},                           // an ECI keeps the data after it
        {{900, 1, 928, 111, 100, 200}, 0, "AB"},           // Macro block dropped without channel mode 1
        {{913, 92, 1}, 1, "]L1\\\\AB"},                    // backslash escaped with channel mode 1
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (i == 4) continue;
        o->Pdf417ChannelMode = u16(cases[i].channelMode);
        EXPECT_EQ(Printable(Decode(s, cases[i].data)), Printable(cases[i].expected)) << i;
    }
    o->Pdf417ChannelMode = 0;
    // Byte mode 901 with 7 codewords: 6 bytes from the first 5, then 2 single bytes.
    const std::string bytes = Decode(s, {901, 1, 2, 3, 4, 5, 66, 67});
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "BC");
    // Numeric compaction of the single codeword 1 gives no digits: no text at all.
    int rc = 0;
    EXPECT_EQ(Decode(s, {902, 1}, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST_F(Pdf417Parts, CompositePartsAreTheirElementStringOrNothing) {
    // The 2-D part of a GS1 composite holds an element string: a CC-B or CC-C
    // opens with 920 and carries bytes, a CC-A carries its bits in base 928.
    // Whatever does not decode as an element string gives no text at all.
    // The bytes of [10]ABC123[21]XYZ (date-and-lot method), in Byte Compaction:
    const std::vector<int> ccb = {920, 924, 295, 717, 753, 485, 3, 327, 551, 633, 35, 230};
    struct Case {
        std::vector<int> data;
        const char *expected;  // null: no text
    };
    std::vector<int> padded = ccb;
    padded.insert(padded.end(), {900, 900});
    std::vector<int> badPad = padded;
    badPad.push_back(1);
    const Case cases[] = {
        {ccb, "10ABC12321XYZ"},
        {padded, "10ABC12321XYZ"},
        {badPad, nullptr},                  // data after the padding
        {{920, 900, 1}, nullptr},           // text, not bytes
        {{920, 924, 295, 717}, nullptr},    // a cut group
        {{920}, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int level : {1, 2}) {
            // A CC-C has level 2 at least: under it a 920 symbol is no composite.
            int rc = 0;
            const std::string text = Decode(s, cases[i].data, &rc, level);
            const char *expected = level >= 2 ? cases[i].expected : nullptr;
            EXPECT_EQ(Printable(text), Printable(expected ? expected : "")) << i << " level " << level;
            EXPECT_EQ(rc, expected ? 0 : -1) << i << " level " << level;
        }
    }
    // The same bits padded to 108 as a four-column CC-A: 11 data codewords in
    // groups of 7 (69 bits) and 4 (39 bits), then its check codewords.
    const std::vector<int> cca = {637, 227, 705, 925, 150, 906, 903, 97, 76, 772, 648};
    struct MicroCase {
        std::vector<int> data;
        int compositeA;
        const char *expected;
    };
    std::vector<int> tooLarge = cca;
    tooLarge[7] = 927;  // the four-codeword group above 2^39
    const MicroCase micro[] = {
        {cca, 1, "10ABC12321XYZ"},
        {tooLarge, 1, nullptr},
        {{928, 1, 2, 3, 4, 5}, 1, nullptr},
        {{13, 276, 654, 771, 676, 384}, 1, nullptr},  // "AB": no application identifier
    };
    for (size_t i = 0; i < sizeof micro / sizeof micro[0]; ++i) {
        std::vector<int> reading = micro[i].data;
        reading.insert(reading.end(), {11, 22, 33, 44, 55});  // stand-ins for the check codewords
        std::vector<int> rev(reading.rbegin(), reading.rend());
        Pdf417Symbol sym;
        std::memset(static_cast<void *>(&sym), 0, sizeof sym);
        sym.bMicro = 1;
        sym.bCompositeA = micro[i].compositeA;
        sym.nEcCodewords = 5;
        static char text[QV_PDF417_TEXT_BUFFER];
        const int rc = _pdf417_decode_data(s, &sym, rev.data(), int(rev.size()), text);
        EXPECT_EQ(rc, micro[i].expected ? 0 : -1) << i;
        EXPECT_EQ(std::string(rc == 0 ? text : ""), micro[i].expected ? micro[i].expected : "") << i;
        EXPECT_EQ(sym.bComposite, 1) << i;
    }
}

// Text Compaction values (0..29) packed two to a codeword, padded with 29;
// an entry Cw(x) is the codeword x itself (a mode codeword, or a shifted byte).
constexpr int Cw(int codeword) { return 1000 + codeword; }
std::vector<int> TextCodewords(const std::vector<int> &entries) {
    std::vector<int> out, values;
    auto flush = [&]() {
        if (values.size() % 2) values.push_back(29);
        for (size_t k = 0; k < values.size(); k += 2) out.push_back(values[k] * 30 + values[k + 1]);
        values.clear();
    };
    for (int e : entries) {
        if (e >= 1000) {
            flush();
            out.push_back(e - 1000);
        } else {
            values.push_back(e);
        }
    }
    flush();
    return out;
}

TEST_F(Pdf417Parts, TextCompactionLatchesAndShiftsFromEverySubMode) {
    // Alpha: A-Z 0-25, space 26, LL 27, ML 28, PS 29. Lower: a-z, space, AS 27,
    // ML 28, PS 29. Mixed: 0-9 & CR HT , : # - . $ / + % * = ^ (0-24), PL 25,
    // space 26, LL 27, AL 28, PS 29. Punctuation: 29 characters, AL 29.
    const std::string mixed = "0123456789&\r\t,:#-.$/+%*=^";
    const std::string punct = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";
    std::vector<int> allMixed = {28}, allPunct = {28, 25};
    for (int v = 0; v < 25; ++v) allMixed.push_back(v);
    for (int v = 0; v < 29; ++v) allPunct.push_back(v);
    allPunct.insert(allPunct.end(), {29, 0});
    // "A PDF 417 barcode with " ends in Lower; a latch 900 brings back Alpha for
    // "ASCII ", then LL for "text".
    const std::vector<int> sentence = {0,  26, 15, 3,  5,  26, 28, 4,  1,  7,  26, 27, 1,  0,     17, 2, 14, 3, 4, 26,
                                       22, 8,  19, 7,  26, Cw(900), 0, 18, 2, 8, 8, 26, 27, 19, 4, 23, 19};
    struct Case {
        std::vector<int> entries;
        std::string expected;
    };
    const Case cases[] = {
        {{0, 25, 26, 1}, "AZ B"},                     // Alpha, the state every symbol starts in
        {{27, 0, 25, 26, 12}, "az m"},                // Alpha LL
        {allMixed, mixed},                            // Alpha ML, every Mixed character
        {{29, 0, 1}, ";B"},                           // Alpha PS: one value, back to Alpha
        {{27, 0, 27, 0, 1}, "aAb"},                   // Lower AS: one value, back to Lower
        {{27, 27, 26, 0}, " a"},                      // the shifted value may be a space
        {{27, 28, 1, 2}, "12"},                       // Lower ML
        {{27, 29, 3, 0}, "@a"},                       // Lower PS: back to Lower
        {{27, 0, 28, 28, 1}, "aB"},                   // Lower ML AL
        {{28, 27, 0}, "a"},                           // Mixed LL
        {{28, 28, 0}, "A"},                           // Mixed AL
        {{28, 26, 1}, " 1"},                          // Mixed space
        {{28, 29, 4, 5}, "[5"},                       // Mixed PS: back to Mixed
        {allPunct, punct + "A"},                      // Mixed PL, every Punctuation character, AL
        {{27, 28, 25, 3, 29, 0}, "@A"},               // Punctuation AL goes to Alpha, not to Lower
        {{0}, "A"},                                   // the pad 29 at the end does nothing
        {{27, 0, Cw(900), 0}, "aA"},                  // 900 inside text: Alpha again, from Lower
        {{28, 1, Cw(900), 0}, "1A"},                  // ... from Mixed
        {{28, 25, 3, 4, Cw(900), 0}, "@[A"},          // ... from Punctuation
        {{27, 0, 1, Cw(900), 0, 1}, "abAB"},          // b PS(pad): the shift ends at the latch
        {sentence, "A PDF 417 barcode with ASCII text"},
        {{27, 0, Cw(913), Cw(65), 1}, "aAb"},          // byte shift: Lower goes on after the byte
        {{27, 0, 1, Cw(913), Cw(33), 2}, "ab!c"},      // PS before 913 is a pad, not a shift
        {{28, 1, Cw(913), Cw(233), 2}, "1\xc3\xa9" "2"},  // Mixed goes on after the byte
        {{27, 0, Cw(901), Cw(66), Cw(900), 0}, "aBA"},   // text after a byte segment starts in Alpha
        {{27, 0, Cw(902), Cw(1), Cw(23), Cw(900), 0}, "a23A"},  // ... and after a numeric one
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Printable(Decode(s, TextCodewords(cases[i].entries))), Printable(cases[i].expected)) << i;
}

TEST_F(Pdf417Parts, TextStaysInItsBuffer) {
    // 4000 byte-shifted bytes above 127 would be 8000 bytes of UTF-8 plus text.
    std::vector<int> data;
    for (int k = 0; k < 3000; ++k) {
        data.push_back(913);
        data.push_back(233);
        data.push_back(1);
    }
    o->Pdf417ChannelMode = 1;
    const std::string text = Decode(s, data);
    EXPECT_LT(text.size(), size_t(QV_PDF417_TEXT_BUFFER));
    EXPECT_GT(text.size(), 8000u);

    // The debug detail of a large matrix is cut at its buffer.
    std::vector<int> cw(size_t(90 * 30), 123);
    MatrixSymbol m(90, 30, cw, 2, 5);
    _pdf417_debug_info(&m.sym);
    ASSERT_NE(m.sym.pDebugInfo, nullptr);
    EXPECT_LT(std::strlen(m.sym.pDebugInfo), size_t(QV_PDF417_DEBUG_BUFFER));
    EXPECT_EQ(std::string(m.sym.pDebugInfo).substr(0, 8), "5, 0, 12");
}

TEST_F(Pdf417Parts, CopiesNeverShareOwnedPointers) {
    Pdf417Symbol a = Fresh();
    a.nColumns = 5;
    a.pColumns = static_cast<Pdf417Column *>(std::calloc(5, sizeof(Pdf417Column)));
    a.nColumnsAllocated = 5;
    a.pDebugInfo = static_cast<char *>(std::malloc(16));
    Pdf417Symbol b;
    _pdf417_copy_scalars(&b, &a);
    EXPECT_EQ(b.nColumns, 5);
    EXPECT_EQ(b.pColumns, nullptr);
    EXPECT_EQ(b.nColumnsAllocated, 0);
    EXPECT_EQ(b.pMatrix, nullptr);
    EXPECT_EQ(b.pDebugInfo, nullptr);
    _pdf417_free_columns(&b);  // nothing to free
    _pdf417_free_columns(&a);
    EXPECT_EQ(a.pColumns, nullptr);
    std::free(a.pDebugInfo);
}

TEST_F(Pdf417Parts, PointNearSegment) {
    const int seg[4] = {100, 0, 100, 200};
    EXPECT_TRUE(_qv_point_near_segment(seg, 110, 50, 20));
    EXPECT_FALSE(_qv_point_near_segment(seg, 130, 50, 20));
    EXPECT_FALSE(_qv_point_near_segment(seg, 100, 250, 20));  // beyond the end
    const int dot[4] = {5, 5, 5, 5};
    EXPECT_FALSE(_qv_point_near_segment(dot, 5, 5, 20));
}

// Row indicator reads of a 6-row symbol with 3 data columns at a level, each
// read twice, in both indicator columns.
void IndicatorReads(Pdf417Symbol &sym, int level) {
    const int rows = 6, cols = 3;
    sym.nColumns = cols + 2;
    sym.nColumnLists = sym.nColumns;
    sym.nColumnsAllocated = sym.nColumns;
    sym.charWidth = 34;
    sym.pColumns = static_cast<Pdf417Column *>(std::calloc(size_t(sym.nColumns), sizeof(Pdf417Column)));
    for (int r = 0; r < rows; ++r) {
        const int k = r % 3, base = 30 * (r / 3);
        const int left[3] = {base + (rows - 1) / 3, base + level * 3 + (rows - 1) % 3, base + cols - 1};
        const int right[3] = {base + cols - 1, base + (rows - 1) / 3, base + level * 3 + (rows - 1) % 3};
        for (int line = 10 * r; line < 10 * r + 2; ++line) {
            _pdf417_add_cluster(left[k], sym.pColumns, &sym, 0, 3 * k, line, 100);
            _pdf417_add_cluster(right[k], sym.pColumns, &sym, sym.nColumns - 1, 3 * k, line, 270);
        }
    }
}

TEST_F(Pdf417Parts, StructureFromRowIndicatorsRefusesLevelsAboveEight) {
    s->passOrientation = 5;
    for (int level : {0, 8, 9}) {
        Pdf417Symbol sym = Fresh();
        IndicatorReads(sym, level);
        const int rc = _pdf417_structure(s, &sym, 2);
        if (level <= 8) {
            EXPECT_EQ(rc, 0) << level;
            EXPECT_EQ(sym.nRows, 6);
            EXPECT_EQ(sym.nDataColumns, 3);
            EXPECT_EQ(sym.ecLevel, level);
            EXPECT_EQ(sym.progress, 3);
            EXPECT_NEAR(sym.rowHeight, 51.0 / 6.0, 0.01);
        } else {
            EXPECT_EQ(rc, -1) << level;
        }
        _pdf417_free_columns(&sym);
    }
    // An indicator of another column count leaves the count for the retry.
    Pdf417Symbol sym = Fresh();
    IndicatorReads(sym, 2);
    sym.nColumns = 6;
    sym.pColumns = static_cast<Pdf417Column *>(std::realloc(sym.pColumns, 6 * sizeof(Pdf417Column)));
    sym.pColumns[5] = sym.pColumns[4];
    sym.pColumns[4] = Pdf417Column{};
    sym.nColumnsAllocated = 6;
    EXPECT_EQ(_pdf417_structure(s, &sym, 2), -1);
    EXPECT_EQ(sym.progress, 2);
    EXPECT_EQ(sym.nDataColumns, 3);
    _pdf417_free_columns(&sym);
}

// A turned symbol's odd indicator read repeats on two lines after its row's
// sound reads: the structure keeps what most confirmed reads say, whichever
// indicator column the odd reads are in.
TEST_F(Pdf417Parts, StructureTakesTheIndicatorValueMostReadsGive) {
    s->passOrientation = 5;
    const struct {
        bool right;  // the odd reads in the right indicator column, else the left
        int row, w;  // their row (which gives the cluster) and value mod 30
    } cases[] = {
        {true, 3, 26},   // 27 data columns
        {true, 4, 9},    // rows div 3 of 9: 30 rows
        {true, 5, 26},   // level 8, rows mod 3 of 2
        {true, 2, 0},    // level 0, rows mod 3 of 0, in the first third of the rows
        {false, 3, 9},   // rows div 3 of 9
        {false, 5, 0},   // 1 data column
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Pdf417Symbol sym = Fresh();
        IndicatorReads(sym, 2);
        const int r = cases[i].row, line = 10 * r + 2, value = 30 * (r / 3) + cases[i].w;
        const int column = cases[i].right ? sym.nColumns - 1 : 0;
        for (int l = line; l < line + 2; ++l)
            _pdf417_add_cluster(value, sym.pColumns, &sym, column, 3 * (r % 3), l, cases[i].right ? 270 : 100);
        _pdf417_sort_column(&sym.pColumns[column]);
        EXPECT_EQ(_pdf417_structure(s, &sym, 2), 0) << i;
        EXPECT_EQ(sym.nRows, 6) << i;
        EXPECT_EQ(sym.nDataColumns, 3) << i;
        EXPECT_EQ(sym.ecLevel, 2) << i;
        EXPECT_EQ(sym.progress, 3) << i;
        _pdf417_free_columns(&sym);
    }
}

int64_t LateClock() { return 900; }

TEST_F(Pdf417Parts, CorrectionTriesStopAtTheTwoDimensionalTimeOut) {
    // Six cells read once (so only the last marking leaves them known), one of
    // them wrong next to an unknown cell: the first try fails, spreading the
    // unknown cell to its once-read neighbours repairs it.
    const std::vector<int> data = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const std::vector<int> cw = SymbolCodewords(data, 6, 4, 2);
    auto damaged = [&](MatrixSymbol &m) {
        for (int r = 0; r < 6; ++r) m.cell(r, 2).readCount = 1;
        m.cell(2, 2).value = -1;
        m.cell(3, 2).value = (cw[3 * 4 + 2] + 1) % 900;
    };
    int *out = nullptr;
    int count = 0, quality = 0;
    {
        MatrixSymbol m(6, 4, cw, 3, 2);
        damaged(m);
        ASSERT_EQ(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(out[count - 1 - (3 * 4 + 2)], cw[3 * 4 + 2]);
        std::free(out);
    }
    {
        // The page clock says the two-dimensional share is used up: no second try.
        o->TimeOut = 1000;
        s->startClock = 0;
        _qv_line_driver_set_clock(LateClock);
        MatrixSymbol m(6, 4, cw, 3, 2);
        damaged(m);
        EXPECT_NE(_pdf417_error_correct(s, &m.sym, &out, &count, &quality), 0);
        EXPECT_EQ(s->b2DTimedOut.load(), 1);
        _qv_line_driver_set_clock(nullptr);
        o->TimeOut = 0;
        s->b2DTimedOut = 0;
        s->bTimedOut = 0;
    }
}

}  // namespace
