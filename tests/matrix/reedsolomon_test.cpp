// The GF(256) Reed-Solomon decoder against blocks made by an encoder of the test's
// own (generator roots alpha^0.. for QR Code, alpha^1.. for DataMatrix), with
// errors put in at chosen and at random places.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "matrix/reedsolomon.h"

namespace {

struct Field {
    int exp[512];
    int log[256];
    explicit Field(int low) {
        int v = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = exp[i + 255] = v;
            log[v] = i;
            v <<= 1;
            if (v & 0x100) v ^= 0x100 | low;
        }
        exp[510] = exp[0];
        exp[511] = exp[1];
    }
    int mul(int a, int b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
};

// The product of (x - alpha^(first + i)) for i < roots, highest degree first.
std::vector<int> Generator(const Field &f, int first, int roots) {
    std::vector<int> gen(1, 1);
    for (int i = 0; i < roots; ++i) {
        std::vector<int> next(gen.size() + 1, 0);
        const int root = f.exp[(first + i) % 255];
        for (size_t k = 0; k < gen.size(); ++k) {
            next[k] ^= gen[k];
            next[k + 1] ^= f.mul(gen[k], root);
        }
        gen = next;
    }
    return gen;
}

int FirstRoot(int low) { return low == QV_RS_POLY_QRCODE ? 0 : 1; }

// True when the block (highest degree first) has every generator root as a root.
bool IsCodeword(const std::vector<uint8_t> &block, int ec, int low) {
    const Field f(low);
    for (int k = 0; k < ec; ++k) {
        const int root = f.exp[(FirstRoot(low) + k) % 255];
        int value = 0;
        for (uint8_t c : block) value = f.mul(value, root) ^ c;
        if (value) return false;
    }
    return true;
}

// Systematic block: the data, then the remainder of data(x) x^E by the generator.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &data, int ec, int low) {
    const Field f(low);
    const std::vector<int> gen = Generator(f, FirstRoot(low), ec);
    std::vector<int> rem(ec, 0);
    for (uint8_t d : data) {
        const int factor = d ^ (ec ? rem[0] : 0);
        for (int k = 0; k + 1 < ec; ++k) rem[k] = rem[k + 1] ^ f.mul(factor, gen[k + 1]);
        if (ec) rem[ec - 1] = f.mul(factor, gen[ec]);
    }
    std::vector<uint8_t> block(data);
    for (int r : rem) block.push_back(uint8_t(r));
    return block;
}

std::vector<uint8_t> RandomData(std::mt19937 &gen, int n) {
    std::vector<uint8_t> d(n);
    for (auto &b : d) b = uint8_t(gen() & 0xFF);
    return d;
}

// Puts `count` errors at distinct random places of a block.
void Damage(std::vector<uint8_t> &block, int count, std::mt19937 &gen) {
    std::vector<int> places(block.size());
    for (size_t i = 0; i < places.size(); ++i) places[i] = int(i);
    std::shuffle(places.begin(), places.end(), gen);
    for (int k = 0; k < count; ++k) block[places[k]] ^= uint8_t(1 + gen() % 255);
}

TEST(ReedSolomon, CorrectsUpToHalfTheCheckCodewordsOfABlock) {
    struct Case {
        int data, ec, poly, errors;
        int expected;  // corrected count, -1 failure, -2 failure or a miscorrection
    };
    const Case cases[] = {
        {19, 7, QV_RS_POLY_QRCODE, 0, 0},      // version 1-L, clean
        {19, 7, QV_RS_POLY_QRCODE, 3, 3},      // odd E: (E - 1) / 2
        {16, 10, QV_RS_POLY_QRCODE, 5, 5},     // version 1-M
        {9, 17, QV_RS_POLY_QRCODE, 8, 8},      // version 1-H, odd
        {15, 30, QV_RS_POLY_QRCODE, 15, 15},   // version 40-H blocks
        {118, 30, QV_RS_POLY_QRCODE, 1, 1},    // longest QR block
        {3, 5, QV_RS_POLY_DATAMATRIX, 0, 0},   // DataMatrix 10x10
        {3, 5, QV_RS_POLY_DATAMATRIX, 1, 1},
        {3, 5, QV_RS_POLY_DATAMATRIX, 2, 2},
        {3, 5, QV_RS_POLY_DATAMATRIX, 3, -2},
        {16, 10, QV_RS_POLY_QRCODE, 6, -2},
        {174, 68, QV_RS_POLY_DATAMATRIX, 34, 34},  // DataMatrix 52x52 block: t 34
        {100, 72, QV_RS_POLY_DATAMATRIX, 36, 36},  // t 36, the widest the decoder takes
    };
    std::mt19937 gen(1234);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("case " + std::to_string(i) + " round " + std::to_string(round));
            const std::vector<uint8_t> clean = Encode(RandomData(gen, c.data), c.ec, c.poly);
            std::vector<uint8_t> block = clean;
            Damage(block, c.errors, gen);
            int errors = -5, quality = -5;
            const int r = _qv_rs_decode(block.data(), c.data, c.ec, 1, c.poly, &errors, &quality);
            if (c.expected == -2) {
                EXPECT_TRUE(r == -1 || block != clean);
                if (r == -1) {
                    EXPECT_EQ(quality, 0);
                }
                continue;
            }
            ASSERT_EQ(r, c.expected);
            EXPECT_EQ(errors, c.errors);
            EXPECT_EQ(block, clean);
            EXPECT_EQ(quality, std::max(0, 100 - c.errors * 100 / (c.ec / 2)));
        }
    }
}

TEST(ReedSolomon, QualityOfTheSmallestDataMatrix) {
    std::mt19937 gen(7);
    const std::vector<uint8_t> clean = Encode({0x42, 0x43, 0x44}, 5, QV_RS_POLY_DATAMATRIX);
    const int expected[] = {100, 50, 0};
    for (int errors = 0; errors <= 2; ++errors) {
        std::vector<uint8_t> block = clean;
        Damage(block, errors, gen);
        int count = 0, quality = -1;
        EXPECT_EQ(_qv_rs_decode(block.data(), 3, 5, 1, QV_RS_POLY_DATAMATRIX, &count, &quality), errors);
        EXPECT_EQ(quality, expected[errors]) << errors;
    }
}

TEST(ReedSolomon, LocatorWithZeroMiddleCoefficient) {
    // Three errors whose locator (1 + X1 x)(1 + X2 x)(1 + X3 x) has Lambda_2 =
    // X1 X2 + X1 X3 + X2 X3 = 0: back substitution meets a zero numerator.
    const Field f(QV_RS_POLY_QRCODE);
    std::mt19937 gen(99);
    const int data = 20, ec = 10, n = data + ec;
    int tried = 0;
    for (int p1 = 1; p1 <= n && tried < 5; ++p1)
        for (int p2 = p1 + 1; p2 <= n && tried < 5; ++p2)
            for (int p3 = p2 + 1; p3 <= n && tried < 5; ++p3) {
                const int x1 = f.exp[p1], x2 = f.exp[p2], x3 = f.exp[p3];
                if ((f.mul(x1, x2) ^ f.mul(x1, x3) ^ f.mul(x2, x3)) != 0) continue;
                ++tried;
                const std::vector<uint8_t> clean = Encode(RandomData(gen, data), ec, QV_RS_POLY_QRCODE);
                std::vector<uint8_t> block = clean;
                for (int p : {p1, p2, p3}) block[n - p] ^= uint8_t(1 + gen() % 255);
                int count = 0, quality = 0;
                EXPECT_EQ(_qv_rs_decode(block.data(), data, ec, 1, QV_RS_POLY_QRCODE, &count, &quality), 3)
                    << p1 << " " << p2 << " " << p3;
                EXPECT_EQ(block, clean);
            }
    EXPECT_GT(tried, 0);
}

TEST(ReedSolomon, InterleavedBlocksOfTheLargestDataMatrix) {
    // 144x144: ten blocks at stride 10, blocks 8 and 9 one data codeword shorter.
    const int data = 156, ec = 62, blocks = 10, n = data + ec;
    std::mt19937 gen(5);
    std::vector<std::vector<uint8_t>> clean(blocks);
    std::vector<uint8_t> buffer(size_t(n) * blocks - 2, 0);
    for (int b = 0; b < blocks; ++b) {
        const int d = b >= 8 ? data - 1 : data;
        clean[b] = Encode(RandomData(gen, d), ec, QV_RS_POLY_DATAMATRIX);
        for (size_t j = 0; j < clean[b].size(); ++j) buffer[b + j * blocks] = clean[b][j];
    }
    const int errors[blocks] = {0, 31, 1, 5, 0, 0, 17, 2, 31, 3};
    int total = 0;
    for (int b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block = clean[b];
        Damage(block, errors[b], gen);
        for (size_t j = 0; j < block.size(); ++j) buffer[b + j * blocks] = block[j];
        total += errors[b];
    }
    int count = 0, quality = -1;
    EXPECT_EQ(_qv_rs_decode(buffer.data(), data, ec, blocks, QV_RS_POLY_DATAMATRIX, &count, &quality), total);
    EXPECT_EQ(count, 3);       // the last block's errors
    EXPECT_EQ(quality, 0);     // all blocks count against one block's t of 31
    for (int b = 0; b < blocks; ++b)
        for (size_t j = 0; j < clean[b].size(); ++j)
            ASSERT_EQ(buffer[b + j * blocks], clean[b][j]) << "block " << b << " codeword " << j;
}

TEST(ReedSolomon, AFailingBlockStopsTheCallAndKeepsEarlierCorrections) {
    std::mt19937 gen(11);
    const int data = 13, ec = 13, blocks = 3;
    std::vector<std::vector<uint8_t>> clean(blocks);
    std::vector<uint8_t> buffer(size_t(data + ec) * blocks);
    for (int b = 0; b < blocks; ++b) {
        clean[b] = Encode(RandomData(gen, data), ec, QV_RS_POLY_QRCODE);
        std::vector<uint8_t> block = clean[b];
        Damage(block, b == 1 ? 13 : 2, gen);  // block 1 far beyond t = 6
        for (size_t j = 0; j < block.size(); ++j) buffer[b + j * blocks] = block[j];
    }
    const std::vector<uint8_t> before = buffer;
    int count = 0, quality = -1;
    ASSERT_EQ(_qv_rs_decode(buffer.data(), data, ec, blocks, QV_RS_POLY_QRCODE, &count, &quality), -1);
    EXPECT_EQ(quality, 0);
    for (size_t j = 0; j < clean[0].size(); ++j) {
        EXPECT_EQ(buffer[j * blocks], clean[0][j]) << j;           // corrected before the failure
        EXPECT_EQ(buffer[2 + j * blocks], before[2 + j * blocks]) << j;  // never examined
    }
}

// A word that every root but the last of the generator has as a root: the
// codeword plus the generator of one root fewer, shifted to the front of the
// block. With an odd number of check codewords the last root takes no part in
// locating errors, yet such a word is no codeword, and is refused.
TEST(ReedSolomon, WordMissingOnlyTheLastRootIsRefused) {
    struct Case {
        int data, ec, poly;
    };
    const Case cases[] = {
        {3, 5, QV_RS_POLY_DATAMATRIX},   // 10 x 10
        {5, 7, QV_RS_POLY_DATAMATRIX},   // 12 x 12
        {19, 7, QV_RS_POLY_QRCODE},      // version 1-L
        {9, 17, QV_RS_POLY_QRCODE},      // version 1-H
    };
    std::mt19937 gen(31);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const Field f(c.poly);
        const std::vector<int> fewer = Generator(f, FirstRoot(c.poly), c.ec - 1);
        const std::vector<uint8_t> clean = Encode(RandomData(gen, c.data), c.ec, c.poly);
        std::vector<uint8_t> block = clean;
        for (size_t k = 0; k < fewer.size(); ++k) block[k] ^= uint8_t(fewer[k]);  // hits every data codeword of 10 x 10
        ASSERT_FALSE(IsCodeword(block, c.ec, c.poly)) << "case " << i;
        const std::vector<uint8_t> before = block;
        int count = 0, quality = -1;
        EXPECT_EQ(_qv_rs_decode(block.data(), c.data, c.ec, 1, c.poly, &count, &quality), -1) << "case " << i;
        EXPECT_EQ(quality, 0) << "case " << i;
        EXPECT_EQ(block, before) << "case " << i;
    }
}

// Whatever the decoder accepts is a codeword at most t changes from what it was
// given, and the count it returns is the number of changes: random words, and
// codewords with one to three errors more than t.
TEST(ReedSolomon, AcceptedWordsAreCodewordsWithinTheCorrectionCapacity) {
    struct Case {
        int data, ec, poly, words;
    };
    const Case cases[] = {
        {3, 5, QV_RS_POLY_DATAMATRIX, 40000},  // 10 x 10: random words pass once in 600,000
        {5, 7, QV_RS_POLY_DATAMATRIX, 4000},
        {8, 10, QV_RS_POLY_DATAMATRIX, 4000},
        {19, 7, QV_RS_POLY_QRCODE, 4000},
        {16, 10, QV_RS_POLY_QRCODE, 4000},
    };
    std::mt19937 gen(4711);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const int n = c.data + c.ec, t = c.ec / 2;
        int accepted = 0, bad = 0;
        for (int w = 0; w < c.words; ++w) {
            std::vector<uint8_t> word;
            if (w % 2 == 0) {
                word = RandomData(gen, n);
            } else {
                word = Encode(RandomData(gen, c.data), c.ec, c.poly);
                Damage(word, std::min(n, t + 1 + w % 3), gen);
            }
            std::vector<uint8_t> block = word;
            int count = 0, quality = 0;
            const int r = _qv_rs_decode(block.data(), c.data, c.ec, 1, c.poly, &count, &quality);
            if (r < 0) {
                if (block != word) ++bad;
                continue;
            }
            ++accepted;
            int changed = 0;
            for (int k = 0; k < n; ++k) changed += block[k] != word[k];
            if (!IsCodeword(block, c.ec, c.poly) || changed != r || r > t) ++bad;
        }
        EXPECT_EQ(bad, 0) << "case " << i << ": " << accepted << " accepted of " << c.words;
    }
}

TEST(ReedSolomon, ArgumentsOutsideItsBoundsAreRefused) {
    std::vector<uint8_t> buffer(600, 0);
    int count = 0, quality = 0;
    struct Case {
        int data, ec, blocks, poly, expected, quality;
    };
    const Case cases[] = {
        {100, 74, 1, QV_RS_POLY_DATAMATRIX, -1, 0},  // t 37: wider than the matrix
        {200, 56, 1, QV_RS_POLY_QRCODE, -1, 0},      // 256 codewords: beyond the field
        {10, 10, 1, 30, -1, 0},                      // an unknown polynomial
        {10, 10, 0, QV_RS_POLY_QRCODE, -1, 0},       // no block
        {-1, 10, 1, QV_RS_POLY_QRCODE, -1, 0},
        {20, 0, 1, QV_RS_POLY_QRCODE, 0, 100},       // nothing to check: clean, no division by zero
        {20, 1, 1, QV_RS_POLY_QRCODE, -1, 0},        // one check codeword: it detects, 21 x 0x5A is no codeword
        {0, 1, 9, QV_RS_POLY_DATAMATRIX, -1, 0},     // blocks 8 and up would be empty
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        buffer.assign(buffer.size(), 0x5A);
        EXPECT_EQ(_qv_rs_decode(buffer.data(), c.data, c.ec, c.blocks, c.poly, &count, &quality), c.expected)
            << "case " << i;
        EXPECT_EQ(quality, c.quality) << "case " << i;
    }
    EXPECT_EQ(_qv_rs_decode(nullptr, 10, 10, 1, QV_RS_POLY_QRCODE, &count, &quality), -1);
}

}  // namespace
