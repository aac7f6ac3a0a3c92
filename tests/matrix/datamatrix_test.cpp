// DataMatrix decoding steps on hand-made codewords: every data mode with its
// switches, and the data that are not well formed (pads, codewords and values no
// set assigns, Base 256 lengths, ECI and structured-append parameters past the
// data), what the error correction of the smallest square
// accepts and refuses, and the reflection of a square grid.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "matrix/datamatrix.h"

namespace {

// The 255-state randomising of a Base 256 codeword at 1-based position.
int Randomise255(int value, int position) { return (value + ((149 * position) % 255) + 1) % 256; }

// A C40 / Text / X12 codeword pair for three values.
std::vector<int> Triple(int a, int b, int c) {
    const int v = 1600 * a + 40 * b + c + 1;
    return {v / 256, v % 256};
}

std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A Base 256 field: the latch, the length, the bytes, starting at 1-based position pos.
std::vector<int> Base256(const std::string &bytes, int pos, int declaredLength = -1) {
    std::vector<int> out = {231};
    const int length = declaredLength >= 0 ? declaredLength : int(bytes.size());
    out.push_back(Randomise255(length, pos + 1));
    for (size_t k = 0; k < bytes.size(); ++k) out.push_back(Randomise255((unsigned char)bytes[k], pos + 2 + int(k)));
    return out;
}

class DataMatrixDecode : public ::testing::Test {
protected:
    void SetUp() override {
        s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        bar.reset(new DmBar);
        _dm_init_bar(bar.get());
    }
    void TearDown() override { _qv_free_session(s); }
    // The text, or "refused" when the data are not well formed.
    std::string Decode(const std::vector<int> &codewords) {
        for (size_t k = 0; k < codewords.size(); ++k) bar->codewords[k] = uint8_t(codewords[k]);
        if (DecodeData(s, bar.get(), int(codewords.size())) < 0) {
            EXPECT_EQ(bar->text[0], 0);
            return "refused";
        }
        return bar->text;
    }
    BarcodeState *s = nullptr;
    std::unique_ptr<DmBar> bar;
};

TEST_F(DataMatrixDecode, DataModes) {
    struct Case {
        const char *what;
        std::vector<int> codewords;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII, digit pairs, pads", {'A' + 1, 'b' + 1, 130 + 42, 129, 115, 11}, "Ab42"},  // pads of positions 5, 6
        {"a pad that is not the one of its position", {'A' + 1, 'b' + 1, 130 + 42, 129, 'Z' + 1}, "refused"},
        {"an unlatch before the pads", {'A' + 1, 254, 70}, "A"},
        {"an unlatch with data after it", {'A' + 1, 254, 'B' + 1}, "refused"},
        {"codeword 0", {'A' + 1, 0, 'B' + 1}, "refused"},
        {"codewords no mode assigns", {'A' + 1, 242}, "refused"},
        {"codeword 255", {255, 'A' + 1}, "refused"},
        {"a C40 pair above the last triple", {230, 250, 1, 'A' + 1}, "refused"},
        {"C40 shift 2 value 28", Cat({{230}, Triple(1, 28, 14)}), "refused"},
        {"Text shift 3 value 35", Cat({{239}, Triple(2, 35, 14)}), "refused"},
        {"C40 shift 1 value 32", Cat({{230}, Triple(0, 32, 14)}), "refused"},
        {"an X12 pair above the last triple", {238, 0xFA, 0x01, 'A' + 1}, "refused"},
        {"ECI without its designator", {'A' + 1, 241}, "refused"},
        {"structured append cut short", {233, 0x21, 0x10}, "refused"},
        {"upper shift", {235, 66}, "\xc3\x81"},
        {"FNC1", {232, '1' + 1}, "\x1d" "1"},
        {"C40", Cat({{230}, Triple(14, 15, 16), {254, 'x' + 1}}), "ABCx"},
        {"Text", Cat({{239}, Triple(14, 15, 3), Triple(2, 1, 4)}), "ab A0"},
        {"C40 shift 2 and upper shift", Cat({{230}, Triple(1, 30, 14), Triple(3, 3, 3)}), "\xc3\x81   "},
        {"C40 shift 3", Cat({{230}, Triple(2, 1, 3)}), "a "},
        {"Text shift 3", Cat({{239}, Triple(2, 1, 3)}), "A "},
        {"C40 shift 1 control character", Cat({{230}, Triple(0, 13, 4)}), "\r0"},
        {"X12 ending at the last two codewords", Cat({{238}, Triple(14, 1, 13)}), "A*9"},
        {"X12 with CR, >, space", Cat({{238}, Triple(0, 2, 3), {254, 'q' + 1}}), "\r> q"},
        // EDIFACT "ABC" then the unlatch, then ASCII.
        {"EDIFACT", {240, 0x04, 0x20, 0xDF, 'D' + 1}, "ABCD"},
        // Unlatch in the first value: the rest of that codeword is dropped.
        {"EDIFACT unlatch at once", {240, 0x7C, 'A' + 1, 'B' + 1, 'C' + 1}, "ABC"},
        {"Base 256", Cat({Base256("Hi\xe9", 1), {'!' + 1}}), "Hi\xc3\xa9!"},
        {"Base 256 to the end", Base256("xyz", 1, 0), "xyz"},
        {"Base 256 length past the data", Base256("ab", 1, 200), "refused"},
        {"Base 256 without its length", {231}, ""},
        {"ECI designator", {241, 27, 'A' + 1, 'B' + 1}, "AB"},
        {"ECI designator of two codewords", {241, 130, 5, 'A' + 1}, "A"},
        {"structured append", {233, 0x21, 0x10, 0x20, 'A' + 1}, "A"},
        {"last codeword in C40 is ASCII", {230, 'K' + 1}, "K"},
    };
    for (const Case &c : cases) EXPECT_EQ(Decode(c.codewords), c.expected) << c.what;
}

// GF(256) over 0x12D: the error-correction codewords of data, generator roots
// alpha^1 .. alpha^n.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &data, int n) {
    int exp[512], log[256];
    int v = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = v;
        log[v] = i;
        v <<= 1;
        if (v > 255) v ^= 0x12D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    auto mul = [&](int a, int b) { return (a && b) ? exp[log[a] + log[b]] : 0; };
    std::vector<int> gen = {1};
    for (int r = 1; r <= n; ++r) {
        std::vector<int> next(gen.size() + 1, 0);
        for (size_t k = 0; k < gen.size(); ++k) {
            next[k] ^= gen[k];
            next[k + 1] ^= mul(gen[k], exp[r]);
        }
        gen = next;
    }
    std::vector<int> rem(n, 0);
    for (uint8_t d : data) {
        const int f = d ^ rem[0];
        for (int k = 0; k < n - 1; ++k) rem[k] = rem[k + 1] ^ mul(f, gen[k + 1]);
        rem[n - 1] = mul(f, gen[n]);
    }
    std::vector<uint8_t> out(data);
    for (int r : rem) out.push_back(uint8_t(r));
    return out;
}

TEST(DataMatrixErrorCorrection, SmallestSquareCorrectsTwoErrorsAndNoMore) {
    // 10 x 10: 3 data and 5 error-correction codewords, t = 2.
    const std::vector<uint8_t> clean = Encode({'A' + 1, 0, 129}, 5);
    // A codeword of the code with only the first four roots: what a check of
    // four syndromes takes for a clean symbol.
    const std::vector<uint8_t> fourRoots = Encode({'b' + 1, '!' + 1, 192, 0x5A}, 4);
    struct Case {
        const char *name;
        std::vector<uint8_t> word;
        int expected;  // corrected count, -1 refused
    };
    std::vector<Case> cases;
    cases.push_back({"clean", clean, 0});
    std::vector<uint8_t> w = clean;
    w[0] ^= 0x55;
    w[6] ^= 0x0F;
    cases.push_back({"two errors", w, 2});
    // Three errors, one of them on the codeword whose true value is 0: no retry
    // with guessed codewords reads it.
    w = clean;
    w[1] = 0x77;
    w[3] ^= 0x21;
    w[7] ^= 0x42;
    cases.push_back({"three errors", w, -1});
    cases.push_back({"the fifth syndrome alone is not zero", fourRoots, -1});
    cases.push_back({"noise", {1, 2, 3, 4, 5, 6, 7, 8}, -1});
    const int qualities[3] = {100, 50, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t cw[DM_MAX_CODEWORDS] = {};
        std::memcpy(cw, c.word.data(), c.word.size());
        int quality = -1;
        EXPECT_EQ(_dm_error_correct(cw, 0, &quality), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(quality, qualities[c.expected]);
            EXPECT_EQ(std::memcmp(cw, clean.data(), clean.size()), 0);
        } else {
            EXPECT_EQ(quality, 0);
            EXPECT_EQ(std::memcmp(cw, c.word.data(), c.word.size()), 0);  // as they came
        }
    }
}

TEST(DataMatrixErrorCorrection, LargestSquareWithShortLastBlocks) {
    // 144 x 144: ten blocks interleaved, the last two one data codeword short.
    const int index = _dm_size_index(144, 144);
    ASSERT_GE(index, 0);
    std::vector<uint8_t> stream(1558 + 620, 0);
    for (int b = 0; b < 10; ++b) {
        const int dataCount = b < 8 ? 156 : 155;
        std::vector<uint8_t> data;
        for (int j = 0; j < dataCount; ++j) data.push_back(uint8_t((b * 37 + j * 11) & 0xFF));
        const std::vector<uint8_t> block = Encode(data, 62);
        for (int j = 0; j < dataCount; ++j) stream[size_t(b + 10 * j)] = block[size_t(j)];
        for (int j = 0; j < 62; ++j) {
            // Error-correction codeword j of block b follows the data in stream order.
            const int position = 1558 + j * 10 + ((b + 2) % 10);
            stream[size_t(position)] = block[size_t(dataCount + j)];
        }
    }
    uint8_t cw[DM_MAX_CODEWORDS];
    std::memcpy(cw, stream.data(), stream.size());
    int quality = -1;
    EXPECT_EQ(_dm_error_correct(cw, index, &quality), 0);
    cw[8] ^= 1;     // block 8, data codeword 0
    cw[1557] ^= 2;  // block 7, its last data codeword
    cw[1558] ^= 4;  // block 8, its first error-correction codeword
    EXPECT_EQ(_dm_error_correct(cw, index, &quality), 3);
    EXPECT_EQ(std::memcmp(cw, stream.data(), stream.size()), 0);
}

TEST(DataMatrixGrid, ReflectionSwapsTheLegsOfASquare) {
    std::unique_ptr<DmBar> bar(new DmBar);
    _dm_init_bar(bar.get());
    bar->dataWidth = bar->dataHeight = 4;
    for (int k = 0; k < 16; ++k) bar->grid[k] = uint8_t(k);
    _dm_rotate_grid(bar.get());
    // Module (i, j) moves to (3 - j, 3 - i).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(bar->grid[(3 - j) * 4 + (3 - i)], i * 4 + j) << i << "," << j;
}

TEST(DataMatrixSizes, TableShapes) {
    // Every size's regions tile it, and the codewords fill the placement area.
    for (int i = 0; i < _dm_size_count(); ++i) {
        const DmSize *z = _dm_size(i);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->columns, z->regionsAcross * (z->regionColumns + 2)) << i;
        EXPECT_EQ(z->rows, z->regionsDown * (z->regionRows + 2)) << i;
        const int area = z->regionsAcross * z->regionColumns * z->regionsDown * z->regionRows;
        EXPECT_EQ((z->dataCodewords + z->ecCodewords) * 8, area - area % 8) << i;
        EXPECT_EQ(_dm_size_index(z->rows, z->columns), i);
    }
    EXPECT_EQ(_dm_size_count(), 39);
    EXPECT_EQ(_dm_size_index(20, 36), -1);  // a rectangular extension not read
}

}  // namespace
