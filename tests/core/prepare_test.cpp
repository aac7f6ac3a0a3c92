// Page preparation: gamma, bilevel test, automatic threshold, binarisation, grey
// copy, polarity guess, inversion and the scan rectangle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/prepare.h"
#include "core/state.h"
#include "core/trace.h"
#include "support/raw_bitmap.h"

namespace {

using Page = kbtest::RawBitmap;

// Gives each test its own library session and frees it when the scope ends. The options are set to
// neutral values, so a test switches on just the step it checks by changing one or two of them.
struct Session {
    BarcodeState *s = _qv_create_session();
    Session() {
        // With both flags at 0 the binarisation leaves its input alone. A test page keeps its
        // pixels in a vector, so setting these flags for one would make the library free memory
        // that malloc did not hand out.
        s->tempCopyFlags[0] = s->tempCopyFlags[1] = 0;
        s->bMayModifyBitmap = 0;
        BarcodeOptions *o = s->pOptions;
        // A gamma of 100 leaves the bytes as they are. With a MinThresholdDiff of 30, bytes 0 to
        // 30 and 226 to 255 count as bilevel. A ColorThreshold of 0 asks for an automatic
        // threshold.
        o->GammaCorrection = 100;
        o->MinThresholdDiff = 30;
        o->ColorProcessingLevel = 0;
        o->ColorThreshold = 0;
    }
    ~Session() { _qv_free_session(s); }
    BarcodeOptions *opt() { return s->pOptions; }
};

// Only for bitmaps the library allocated, where header and pixels are two separate heap blocks.
// Never pass the bm of a Page, since its pixels belong to a vector. The pixels go first because
// their address is read from the header.
void freeBitmap(QVBitmap *b) {
    if (!b) return;
    free(b->bmBits);
    free(b);
}

// The leftmost pixel is the highest bit of its byte. For x = 9 this reads byte 1 and shifts by 7 -
// 1 = 6, so a second byte of 0x40 gives 1. There is no bounds check.
bool bitAt(const QVBitmap *b, int x, int y) {
    const uint8_t *row = static_cast<const uint8_t *>(b->bmBits) + size_t(y) * size_t(b->bmWidthBytes);
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Reads by row stride and not by width, so an x past the last pixel reaches the row padding. Some
// tests use that to look at the padding itself.
uint8_t byteAt(const QVBitmap *b, int x, int y) {
    return static_cast<const uint8_t *>(b->bmBits)[size_t(y) * size_t(b->bmWidthBytes) + size_t(x)];
}

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string, so a missing trace looks the same as an empty one.
std::string readFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// ---- Gamma correction ----

TEST(PrepareGamma, TableValuesAndTheCasesThatDoNothing) {
    // The expected bytes follow 255 * (in / 255) ^ (gamma / 100), cut to a whole number: gamma 200
    // turns 128 into 64.25, so 64, and gamma 50 turns 64 into 127.7, so 127. Gamma 0, 100 and
    // values above 5000 do nothing, while 5000 itself still works. Pages of 1 and 4 bits stay
    // unchanged.
    struct Case {
        int gamma, bits, in, out;
    } cases[] = {
        {100, 8, 128, 128},  {0, 8, 128, 128},    {6000, 8, 128, 128}, {5001, 8, 128, 128},
        {200, 8, 128, 64},   {200, 8, 16, 1},     {200, 8, 100, 39},   {200, 8, 255, 255},
        {50, 8, 64, 127},    {300, 8, 200, 123},  {5000, 8, 254, 209}, {101, 8, 1, 0},
        {200, 8, 0, 0},      {200, 4, 0x88, 0x88}, {200, 1, 0x80, 0x80}, {200, 24, 128, 64},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Session ss;
        ss.opt()->GammaCorrection = uint16_t(c.gamma);
        // Rows of 12 bytes leave padding at every depth used here: 3 bytes at 24 bits and 9 bytes
        // at 8 bits. The check below can therefore see whether the mapping covers whole rows.
        Page p(3, 2, 12, c.bits, uint8_t(c.in));
        _qv_gamma_correct(ss.s, &p.bm);
        // Every byte of the buffer, padding and every channel included, is mapped.
        for (size_t k = 0; k < p.pixels.size(); ++k) ASSERT_EQ(p.pixels[k], c.out) << "case " << i << " byte " << k;
    }
}

// ---- Bilevel test ----

TEST(PrepareBilevel, ByteRangeAndDepth) {
    // An expected 1 means the page needs a threshold. At 8 and 24 bits each byte must be at most m
    // or at least 256 - m, with m the low byte of minDiff. For m = 30, 30 and 226 pass while 31
    // and 225 do not. A 1-bit page gives 0, and the 2-bit and 4-bit pages give 1 whatever their
    // bytes are.
    struct Case {
        int bits, minDiff;
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {1, 30, {0x12, 0x80, 0x7F, 0x00}, 0},
        {4, 30, {0x00, 0xFF, 0x00, 0xFF}, 1},
        {2, 30, {0x00, 0x00, 0x00, 0x00}, 1},
        {8, 30, {0, 255, 0, 255}, 0},
        {8, 30, {30, 226, 0, 255}, 0},        // the bounds themselves are bilevel
        {8, 30, {0, 31, 255, 255}, 1},
        {8, 30, {0, 225, 255, 255}, 1},
        {8, 0, {128, 128, 128, 128}, 0},      // a difference of 0 accepts every page
        {8, 30 + 256, {0, 31, 0, 0}, 1},      // only the low 8 bits count
        {8, 256, {128, 1, 2, 3}, 0},
        {8, 200, {128, 100, 0, 0}, 0},        // m above 127 leaves no byte between
        {8, 127, {128, 128, 0, 0}, 1},
        {24, 30, {0, 0, 0, 100}, 1},          // any channel byte counts
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Session ss;
        ss.opt()->MinThresholdDiff = uint16_t(c.minDiff);
        // The page is one pixel wide but its row holds all the listed bytes. The case with 31 in
        // second place still expects 1, so the test has to run over the full row and not stop at
        // the width.
        Page p(1, 1, int(c.bytes.size()), c.bits);
        p.pixels = c.bytes;
        // Assigning the vector may move its storage, so the bitmap must be pointed at the new
        // buffer before the call.
        p.bm.bmBits = p.pixels.data();
        EXPECT_EQ(_qv_needs_threshold(&p.bm, ss.s), c.expected) << "case " << i;
    }
}

// ---- Automatic threshold ----

namespace {
// An 8-bit page of one row (sampled at every pixel) holding `count` pixels of each value.
Page histogramRow(const std::vector<std::pair<int, int>> &valueCounts) {
    // The page is as wide as the sum of all counts. Row 0 is sampled at each pixel, so the counts
    // passed in are exactly the counts in the histogram.
    int width = 0;
    for (auto &vc : valueCounts) width += vc.second;
    // Rows are rounded up to a multiple of 4 bytes: 63 pixels take 64. The spare bytes are not
    // part of the histogram.
    Page p(width, 1, (width + 3) & ~3, 8);
    int x = 0;
    for (auto &vc : valueCounts)
        for (int k = 0; k < vc.second; ++k) p.pixels[size_t(x++)] = uint8_t(vc.first);
    return p;
}
}  // namespace

TEST(PrepareAutoThreshold, EightBitHistograms) {
    // A gap between neighbouring values of at least half the scale gives the middle: 10 and 138
    // are 128 apart, so 128. Otherwise two values give their mean, (10 + 137) / 2 = 73, and longer
    // lists give the entry at count / 2, so four values give the third. A result of 0 or 255 is
    // replaced by 128.
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> values;
        int expected;
    } cases[] = {
        {"two clusters far apart", {{20, 50}, {30, 50}, {40, 50}, {200, 50}, {215, 50}, {230, 50}}, 128},
        {"one cluster, middle entry", {{100, 9}, {101, 9}, {102, 9}, {103, 9}, {104, 9}, {105, 9}, {106, 9}}, 103},
        {"two values: their mean", {{50, 30}, {60, 30}}, 55},
        {"one value", {{77, 40}}, 77},
        {"mean 0 becomes the middle", {{0, 30}, {1, 30}}, 128},
        {"top bin becomes the middle", {{255, 30}}, 128},
        {"gap of exactly half", {{10, 30}, {138, 30}}, 128},
        {"gap just under half", {{10, 30}, {137, 30}}, 73},
        {"even count takes the upper middle", {{10, 5}, {20, 5}, {30, 5}, {40, 5}}, 30},
    };
    for (const Case &c : cases) {
        Session ss;
        Page p = histogramRow(c.values);
        EXPECT_EQ(_qv_auto_threshold(ss.s, &p.bm, 0), c.expected) << c.name;
    }
}

TEST(PrepareAutoThreshold, ThinBinsOnlyCountBetweenTheWellFilledOnes) {
    Session ss;
    // 10000 samples over 256 bins: a bin needs more than (10000 / 256) / 20 = 1.
    Page outer = histogramRow({{5, 1}, {60, 5000}, {70, 4998}, {250, 1}});
    // The step from 70 to 250 is 180, more than half of 256, so counting the two stray pixels
    // would return 128 instead of the mean of 60 and 70.
    EXPECT_EQ(_qv_auto_threshold(ss.s, &outer.bm, 0), 65);  // 5 and 250 would have given a gap
    Page inner = histogramRow({{60, 5000}, {65, 1}, {70, 4999}});
    EXPECT_EQ(_qv_auto_threshold(ss.s, &inner.bm, 0), 65);  // the thin bin inside is listed
    // With two samples the limit is (2 / 256) / 20 = 0, so a single pixel is enough to fill a bin.
    // The gap of 87 is below half the scale and the mean 46.5 is cut to 46.
    Page tiny = histogramRow({{3, 1}, {90, 1}});
    EXPECT_EQ(_qv_auto_threshold(ss.s, &tiny.bm, 0), 46);    // two samples: the limit is 0
}

TEST(PrepareAutoThreshold, SamplesEveryTenthRowWholeAndEveryTenthPixelElsewhere) {
    Session ss;
    // The sampled values 50 and 200 lie 150 apart, which gives 128. If the 100s were counted, the
    // largest gap would be 100 and the result would be the middle entry, 100, so a change of the
    // sampling pattern shows here.
    Page p(100, 20, 100, 8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) p.row(y)[x] = (y % 10 == 0) ? 50 : (x % 10 == 0 ? 200 : 100);
    // Sampled: 50 (rows 0 and 10) and 200; the 100s between are never looked at.
    EXPECT_EQ(_qv_auto_threshold(ss.s, &p.bm, 0), 128);

    // Row padding is not a pixel: with width 9 the sparse row's 10th sample would
    // fall in the padding.
    Page padded(9, 2, 12, 8, 250);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) padded.row(y)[x] = 60;
    // A single padding byte of 250 in the histogram would lie 190 away from 60 and turn the result
    // into 128.
    EXPECT_EQ(_qv_auto_threshold(ss.s, &padded.bm, 0), 60);
}

TEST(PrepareAutoThreshold, OtherDepths) {
    Session ss;
    // 24 bits: 768 bins on the sum of the first three bytes.
    Page far(20, 1, 60, 24);
    // The far page has sums 570 apart, over half of 768, so it gives the middle bin 384. The near
    // page gives the mean (300 + 330) / 2 = 315. The result is on the scale of the sum and not of
    // one channel.
    Page near(20, 1, 60, 24);
    for (int x = 0; x < 20; ++x) {
        memset(&far.pixels[size_t(x) * 3], x < 10 ? 10 : 200, 3);    // sums 30 and 600
        memset(&near.pixels[size_t(x) * 3], x < 10 ? 100 : 110, 3);  // sums 300 and 330
    }
    EXPECT_EQ(_qv_auto_threshold(ss.s, &far.bm, 0), 384);
    EXPECT_EQ(_qv_auto_threshold(ss.s, &near.bm, 0), 315);

    // 32 bits: the fourth byte is not part of the value.
    Page quad(20, 1, 80, 32);
    for (int x = 0; x < 20; ++x) {
        uint8_t *px = &quad.pixels[size_t(x) * 4];
        px[0] = px[1] = px[2] = x < 10 ? 100 : 110;
        // Adding this byte would raise the sums to 555 and 585 and move the mean from 315 to 570.
        px[3] = 255;
    }
    EXPECT_EQ(_qv_auto_threshold(ss.s, &quad.bm, 0), 315);

    // 4 bits: 16 bins, both nibbles of a byte.
    Page nib(20, 1, 12, 4);
    // 0x35 holds the values 3 and 5, whose mean is 4. Reading only one nibble of each byte would
    // give 3 or 5.
    for (int b = 0; b < 10; ++b) nib.pixels[size_t(b)] = 0x35;
    EXPECT_EQ(_qv_auto_threshold(ss.s, &nib.bm, 0), 4);
    // 0x2C holds 2 and 12. Their gap of 10 exceeds half of the 16 bins, so the result is the
    // middle, 8, and not the mean, 7.
    for (int b = 0; b < 10; ++b) nib.pixels[size_t(b)] = 0x2C;
    EXPECT_EQ(_qv_auto_threshold(ss.s, &nib.bm, 0), 8);
}

// ---- Binarisation ----

TEST(PrepareBinarise, OneBitPageIsReturnedAsItIs) {
    Session ss;
    // Set to 1 beforehand so that the 0 expected below proves the call wrote it. The same page
    // comes back, so there is nothing to free.
    ss.s->bNeedsThreshold = 1;
    Page p(16, 2, 4, 1, 0x5A);
    EXPECT_EQ(_qv_binarise(ss.s, &p.bm, 0), &p.bm);
    EXPECT_EQ(ss.s->bNeedsThreshold, 0);
    EXPECT_EQ(p.pixels[0], 0x5A);
}

TEST(PrepareBinarise, ThresholdsAndPolarityOnKnownRows) {
    // ColorThreshold is given on the 0 to 255 scale and converted for other depths: 64 becomes 3 *
    // 64 = 192 on a 24-bit sum, and 128 becomes 8 on a 4-bit value. With photometric 0 values
    // below the threshold set the bit, otherwise values above it do. A value equal to the
    // threshold stays clear either way, so the two strings are not complements.
    struct Case {
        const char *name;
        int bits, colorThreshold;
        std::vector<int> values;  // per pixel; 24 bits: all three channels
        uint16_t photometric;
        const char *bits_expected;
    } cases[] = {
        {"8-bit, threshold 64, photometric 0", 8, 64, {0, 63, 64, 65, 255, 100, 10, 64, 30}, 0, "110000101"},
        {"8-bit, threshold 64, photometric 1", 8, 64, {0, 63, 64, 65, 255, 100, 10, 64, 30}, 1, "000111000"},
        {"any non-zero photometric", 8, 64, {0, 63, 64, 65, 255, 100, 10, 64, 30}, 0x1000, "000111000"},
        {"24-bit, 192 on the sum", 24, 64, {63, 64, 65, 10, 200}, 0, "10010"},
        {"4-bit, threshold 8, high nibble first", 4, 128, {3, 12, 8, 7, 9}, 0, "10010"},
    };
    for (const Case &c : cases) {
        Session ss;
        ss.opt()->ColorThreshold = uint16_t(c.colorThreshold);
        int width = int(c.values.size());
        // Bits are rounded up to bytes and then to a multiple of 4: five 24-bit pixels need 15
        // bytes and get 16, and five 4-bit pixels need 3 and get 4.
        int rowBytes = ((width * c.bits + 7) / 8 + 3) & ~3;
        Page p(width, 2, rowBytes, c.bits, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                int v = c.values[size_t(x)];
                if (c.bits == 8) p.row(y)[x] = uint8_t(v);
                if (c.bits == 24) memset(p.row(y) + x * 3, v, 3);  // sums 189, 192, 195, 30, 600
                // Even pixels go into the high nibble. Two pixels share a byte, so the value is
                // merged with OR, which relies on the page being filled with 0.
                if (c.bits == 4) p.row(y)[x / 2] |= uint8_t((x & 1) ? v : v << 4);
            }
        QVBitmap *out = _qv_binarise(ss.s, &p.bm, c.photometric);
        ASSERT_NE(out, nullptr) << c.name;
        ASSERT_NE(out, &p.bm) << c.name;
        EXPECT_EQ(out->bmBitsPixel, 1) << c.name;
        EXPECT_EQ(out->bmWidth, width) << c.name;
        EXPECT_EQ(out->bmHeight, 2) << c.name;
        // Output rows are packed to whole bytes without rounding up to 4, so 9 pixels take 2
        // bytes. Code that reads the result must use this stride and not that of the input.
        EXPECT_EQ(out->bmWidthBytes, (width - 1) / 8 + 1) << c.name;
        EXPECT_EQ(ss.s->bNeedsThreshold, 1) << c.name;
        // The flags mark the returned page as a temporary heap copy that may be changed in place.
        // In this test no later step takes it over, so it is freed by hand below.
        EXPECT_EQ(ss.s->tempCopyFlags[0], 1) << c.name;
        EXPECT_EQ(ss.s->tempCopyFlags[1], 1) << c.name;
        EXPECT_EQ(ss.s->bMayModifyBitmap, 1) << c.name;
        // Both rows hold the same values, so a wrong source or target stride shows up as a
        // difference in row 1.
        for (int y = 0; y < 2; ++y) {
            std::string got;
            for (int x = 0; x < width; ++x) got += bitAt(out, x, y) ? '1' : '0';
            EXPECT_EQ(got, c.bits_expected) << c.name << " row " << y;
            // Bits past the width stay clear.
            for (int x = width; x < out->bmWidthBytes * 8; ++x) EXPECT_FALSE(bitAt(out, x, y)) << c.name;
        }
        freeBitmap(out);
    }
}

TEST(PrepareBinarise, GreyScanningKeepsOrMakesAnEightBitPage) {
    // A page with values 40..200 is not bilevel: grey scanning keeps it.
    Session ss;
    ss.opt()->ColorProcessingLevel = 2;
    Page grey(8, 2, 8, 8);
    for (size_t k = 0; k < grey.pixels.size(); ++k) grey.pixels[k] = uint8_t(40 + k * 10);
    // Getting the same pointer back with the flags still at 0 matters for the next call on this
    // session: if they were set, that call would treat its own input page as temporary and free
    // it.
    EXPECT_EQ(_qv_binarise(ss.s, &grey.bm, 0), &grey.bm);
    EXPECT_EQ(ss.s->bNeedsThreshold, 1);
    EXPECT_EQ(ss.s->tempCopyFlags[0], 0);
    EXPECT_EQ(ss.s->bMayModifyBitmap, 0);

    // A colour page becomes a new grey copy that the preparation owns.
    Page colour(4, 1, 12, 24);
    // The third channel is not written here and is expected to count as 0. Pixel 1 then gives 182
    // / 3 = 60, which shows that the grey value is the plain mean of three bytes, cut to a whole
    // number.
    for (int x = 0; x < 4; ++x) colour.pixels[size_t(x) * 3] = colour.pixels[size_t(x) * 3 + 1] = uint8_t(90 + x);
    QVBitmap *g = _qv_binarise(ss.s, &colour.bm, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bmBitsPixel, 8);
    EXPECT_EQ(byteAt(g, 1, 0), (91 + 91 + 0) / 3);
    EXPECT_EQ(ss.s->tempCopyFlags[0], 1);
    EXPECT_EQ(ss.s->tempCopyFlags[1], 1);
    EXPECT_EQ(ss.s->bMayModifyBitmap, 1);
    freeBitmap(g);

    // With ColorProcessingLevel 0 the same grey page is binarised automatically.
    Session bin;
    Page grey2(8, 2, 8, 8);
    for (size_t k = 0; k < grey2.pixels.size(); ++k) grey2.pixels[k] = uint8_t(40 + k * 10);
    QVBitmap *m = _qv_binarise(bin.s, &grey2.bm, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bmBitsPixel, 1);
    freeBitmap(m);
}

TEST(PrepareBinarise, BilevelPageUsesTheBaseThresholdAndTracesOnlyAComputedOne) {
    std::string name = testing::TempDir() + "prepare_threshold_trace.txt";
    // The first two pages are bilevel, so the fixed 128 is used and no threshold is traced, even
    // with ColorThreshold at 200. The third holds 63, 64 and 200, which are not bilevel, and
    // traces the set value 64. The last has no set value, and its gap of 200 between 20 and 220
    // gives 128.
    struct Case {
        int colorProcessing, colorThreshold;
        std::vector<uint8_t> values;
        const char *expectedBits;
        const char *trace;  // expected trace text, or null for none
    } cases[] = {
        // Bilevel: 128, even with grey scanning asked for and a threshold set.
        {2, 0, {0, 255, 10, 30, 226, 255}, "101100", nullptr},
        {0, 200, {0, 255, 0, 255, 0, 255}, "101010", nullptr},
        {0, 64, {0, 63, 64, 200, 0, 0}, "110011", "Threshold = 64\n"},
        {0, 0, {20, 20, 20, 220, 220, 220}, "111000", "Threshold = 128\n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Session ss;
        ss.opt()->ColorProcessingLevel = uint16_t(c.colorProcessing);
        ss.opt()->ColorThreshold = uint16_t(c.colorThreshold);
        ASSERT_EQ(_qv_trace_open(ss.s, name.c_str()), 1);
        Page p(6, 1, 8, 8);
        for (size_t x = 0; x < 6; ++x) p.pixels[x] = c.values[x];
        QVBitmap *out = _qv_binarise(ss.s, &p.bm, 0);
        ASSERT_NE(out, nullptr) << i;
        ASSERT_EQ(out->bmBitsPixel, 1) << i;
        std::string got;
        for (int x = 0; x < 6; ++x) got += bitAt(out, x, 0) ? '1' : '0';
        EXPECT_EQ(got, c.expectedBits) << "case " << i;
        freeBitmap(out);
        // Closing comes before reading, because trace text can still sit in the stream's buffer
        // until then.
        _qv_trace_close(ss.s);
        std::string text = readFile(name);
        if (c.trace)
            EXPECT_NE(text.find(c.trace), std::string::npos) << "case " << i << ": " << text;
        else
            EXPECT_EQ(text.find("Threshold"), std::string::npos) << "case " << i << ": " << text;
    }
    remove(name.c_str());
}

TEST(PrepareBinarise, FreesTheTemporaryInputItReplaces) {
    // Under the sanitizers a leak or a double free of the input shows here.
    Session ss;
    // Header and pixels come from malloc and calloc because the call releases both. The 36 bytes
    // are 3 rows of 12.
    QVBitmap *in = static_cast<QVBitmap *>(malloc(sizeof(QVBitmap)));
    *in = QVBitmap{0, 10, 3, 12, 1, 8, calloc(36, 1)};
    // One byte between 30 and 226 is enough to make the page not bilevel, so the call takes the
    // path with a real threshold.
    static_cast<uint8_t *>(in->bmBits)[0] = 100;
    // These flags hand the input over to the call. After it, neither the header nor its pixels may
    // be used or freed here.
    ss.s->tempCopyFlags[0] = ss.s->tempCopyFlags[1] = 1;
    QVBitmap *out = _qv_binarise(ss.s, in, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->bmBitsPixel, 1);
    freeBitmap(out);

    // The grey road for a colour page frees the temporary input too.
    Session grey;
    grey.opt()->ColorProcessingLevel = 1;
    QVBitmap *colour = static_cast<QVBitmap *>(malloc(sizeof(QVBitmap)));
    *colour = QVBitmap{0, 4, 2, 12, 1, 24, calloc(24, 1)};
    static_cast<uint8_t *>(colour->bmBits)[0] = 100;
    grey.s->tempCopyFlags[0] = grey.s->tempCopyFlags[1] = 1;
    QVBitmap *g = _qv_binarise(grey.s, colour, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bmBitsPixel, 8);
    freeBitmap(g);
}

TEST(PrepareBinarise, UnknownDepthGivesAClearPage) {
    Session ss;
    // With photometric 0, black pixels of a handled depth would become set bits. At 2 bits nothing
    // is converted, so the new page keeps its cleared bits although the input is all black.
    Page p(8, 2, 4, 2, 0x00);  // 2 bits per pixel, all black by value
    QVBitmap *out = _qv_binarise(ss.s, &p.bm, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->bmBitsPixel, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_FALSE(bitAt(out, x, y));
    freeBitmap(out);
}

// ---- Grey copy ----

TEST(PrepareGrey8, EveryDepthAndRowsKeepTheirOwnPixels) {
    Session ss;
    {
        // 1 bit, width 10 in 4-byte rows whose padding is set: the padding must not
        // reach the output, and each row keeps its own pixels.
        Page p(10, 2, 4, 1, 0xFF);
        // 0xA0 sets pixels 0 and 2, and the 0x40 in the second byte sets pixel 9. Bytes 2 and 3 of
        // the row keep the fill value 0xFF and act as the padding.
        p.row(0)[0] = 0xA0, p.row(0)[1] = 0x40;  // pixels 0, 2, 9 set
        p.row(1)[0] = 0x00, p.row(1)[1] = 0x00;
        for (uint16_t phot : {uint16_t(0), uint16_t(1)}) {
            QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, phot);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->bmBitsPixel, 8);
            // Grey rows are rounded up to a multiple of 4, so 10 pixels take 12 bytes. This
            // differs from the packed rows of a binarised page.
            EXPECT_EQ(g->bmWidthBytes, 12);
            // With photometric 0 a set bit is black, grey 0, and a clear bit is white, 255. Any
            // other value tried here swaps the two.
            uint8_t set = phot ? 255 : 0, clear = phot ? 0 : 255;
            const char *row0 = "1010000001";
            for (int x = 0; x < 10; ++x) {
                EXPECT_EQ(byteAt(g, x, 0), row0[x] == '1' ? set : clear) << x;
                EXPECT_EQ(byteAt(g, x, 1), clear) << x;
            }
            EXPECT_EQ(byteAt(g, 10, 0), 0);
            EXPECT_EQ(byteAt(g, 11, 1), 0);
            freeBitmap(g);
        }
    }
    {
        Page p(3, 1, 4, 4);
        // Each nibble is multiplied by 16, high nibble first: 0xF gives 240, 1 gives 16 and 8
        // gives 128. The brightest 4-bit value therefore ends at 240 and not at 255. Byte 3 of the
        // output is padding and stays 0.
        p.pixels[0] = 0xF1, p.pixels[1] = 0x80;
        QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, 0);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(byteAt(g, 0, 0), 240);
        EXPECT_EQ(byteAt(g, 1, 0), 16);
        EXPECT_EQ(byteAt(g, 2, 0), 128);
        EXPECT_EQ(byteAt(g, 3, 0), 0);
        freeBitmap(g);
    }
    {
        Page p(2, 2, 8, 32);
        uint8_t px[8] = {10, 20, 31, 99, 255, 255, 254, 0};
        // The values go into the second row, so the black first row shows that rows are neither
        // mixed nor shifted.
        memcpy(p.row(1), px, 8);
        QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, 0);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(byteAt(g, 0, 1), 20);   // (10 + 20 + 31) / 3, the fourth byte ignored
        EXPECT_EQ(byteAt(g, 1, 1), 254);  // 764 / 3 truncated
        EXPECT_EQ(byteAt(g, 0, 0), 0);
        freeBitmap(g);
    }
    {
        Page p(5, 1, 8, 8);
        for (int x = 0; x < 8; ++x) p.pixels[size_t(x)] = uint8_t(x * 30);
        QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, 0);
        ASSERT_NE(g, nullptr);
        for (int x = 0; x < 5; ++x) EXPECT_EQ(byteAt(g, x, 0), x * 30);
        freeBitmap(g);
    }
    {
        // 16 bits stay on the 0..15 scale, times 16.
        Page p(2, 1, 4, 16);
        // The low byte comes first, so the first pixel is 0x7FFF, the top of the scale: 15 * 16 =
        // 240. The vector is replaced here, so bmBits must be set again.
        p.pixels = {0xFF, 0x7F, 0x00, 0x00};
        p.bm.bmBits = p.pixels.data();
        QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, 0);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(byteAt(g, 0, 0), 240);
        EXPECT_EQ(byteAt(g, 1, 0), 0);
        freeBitmap(g);
    }
    {
        // A depth with no conversion still returns a page, filled with 0, even though the input
        // bytes are all 0xFF.
        Page p(4, 1, 4, 2, 0xFF);
        QVBitmap *g = _qv_make_grey8(ss.s, &p.bm, 0);
        ASSERT_NE(g, nullptr);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(byteAt(g, x, 0), 0);
        freeBitmap(g);
    }
}

TEST(PrepareGrey8, SizesThatCannotBeHadReportExhaustedMemory) {
    Session ss;
    uint8_t dummy[4] = {0};
    // The buffer has only 4 bytes, so the call has to fail on the size before it reads a pixel.
    // 2^30 rows of 2^30 grey bytes would need 2^60 bytes.
    QVBitmap huge{0, 1 << 30, 1 << 30, 1 << 27, 1, 1, dummy};
    ss.s->nError = 0;
    EXPECT_EQ(_qv_make_grey8(ss.s, &huge, 0), nullptr);
    EXPECT_EQ(ss.s->nError, -4);
    QVBitmap wide{0, INT32_MAX, 1, 1 << 28, 1, 1, dummy};  // a row beyond 32 bits
    // Cleared again so that the -4 below comes from this call and not from the one before.
    ss.s->nError = 0;
    EXPECT_EQ(_qv_make_grey8(ss.s, &wide, 0), nullptr);
    EXPECT_EQ(ss.s->nError, -4);
}

// ---- Polarity guess and inversion ----

TEST(PreparePolarity, GuessFromTheShareOfEmptyAndFullBytes) {
    // The byte counts add up to 100 in each case, so they read as percentages. More than 70 full
    // bytes give 1 and more than 70 empty ones give 0; exactly 70 decides nothing. Undecided 1-bit
    // pages return the lowest bit of the given value, so 3 gives 1 and 0x1000 gives 0. Deeper
    // pages return the value unchanged.
    struct Case {
        int zeros, fulls, others, bits;
        uint16_t photometric, expected;
    } cases[] = {
        {20, 80, 0, 1, 0, 1},       {80, 20, 0, 1, 1, 0},        {71, 29, 0, 1, 1, 0},
        {70, 30, 0, 1, 1, 1},       {30, 70, 0, 1, 0, 0},        {29, 71, 0, 1, 0, 1},
        {40, 40, 20, 1, 0x1001, 1}, {40, 40, 20, 1, 0x1000, 0},  {0, 0, 100, 1, 3, 1},
        {100, 0, 0, 8, 0x1000, 0x1000}, {0, 100, 0, 24, 7, 7},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Session ss;
        int total = c.zeros + c.fulls + c.others;
        // This makes 25 rows of 4 bytes, of which the 8 pixels fill only the first. Whole rows are
        // counted: with 70 empty bytes, 18 of the 25 first bytes are empty, which is 72 percent
        // and would wrongly decide the case.
        Page p(8, total / 4, 4, c.bits);
        size_t k = 0;
        for (int n = 0; n < c.zeros; ++n) p.pixels[k++] = 0x00;
        for (int n = 0; n < c.fulls; ++n) p.pixels[k++] = 0xFF;
        for (int n = 0; n < c.others; ++n) p.pixels[k++] = 0x0F;
        EXPECT_EQ(_qv_guess_photometric(ss.s, &p.bm, c.photometric), c.expected) << "case " << i;
    }
}

TEST(PreparePolarity, InversionComplementsOneBitPagesOnly) {
    Session ss;
    Page mono(10, 3, 4, 1);
    // Spread-out byte values fill the padding as well, and the check below expects padding to be
    // complemented along with the pixels. The change is made in place, so a second call restores
    // the page.
    for (size_t k = 0; k < mono.pixels.size(); ++k) mono.pixels[k] = uint8_t(k * 37);
    std::vector<uint8_t> before = mono.pixels;
    _qv_invert_mono(ss.s, &mono.bm);
    for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(mono.pixels[k], uint8_t(~before[k])) << k;
    _qv_invert_mono(ss.s, &mono.bm);
    EXPECT_EQ(mono.pixels, before);

    Page grey(4, 2, 4, 8, 77);
    _qv_invert_mono(ss.s, &grey.bm);
    for (uint8_t v : grey.pixels) EXPECT_EQ(v, 77);
}

// ---- Scan rectangle ----

TEST(PrepareScanRect, OneBitPageClippedAtEveryEdge) {
    // Page 120 x 300, rows of 16 bytes, every pixel black to start with.
    struct Case {
        const char *name;
        // Mode 0 takes the edges as pixels and mode 1 as percent of the page: 50 percent of 120 x
        // 300 is 60 and 150. With mode 0, -1 for all four edges selects the whole page.
        int left, top, right, bottom, mode;
        // The order is left, row of the top edge, right, row of the bottom edge, with rows counted
        // as height minus y: top 20 gives 280 and bottom 220 gives 80. Left is raised to 0, right
        // lowered to the width and the top row held within 0 to 300. The bottom row is stored
        // unclipped, so 400 gives -100. Huge values must end at the integer limits without
        // wrapping.
        int window[4];
        // These are inclusive bounds. Clearing works in whole bytes from left / 8 to (right + 7) /
        // 8: for 10 to 110 that is byte 1 to byte 14, so some pixels beside the rectangle survive.
        int keptRowLow, keptRowHigh, keptByteLow, keptByteHigh;  // keptRowLow > keptRowHigh: none
    } cases[] = {
        {"whole page", -1, -1, -1, -1, 0, {0, 300, 120, 0}, 0, 299, 0, 15},
        {"inside", 10, 20, 110, 220, 0, {10, 280, 110, 80}, 80, 280, 1, 14},
        {"percent quarter", 0, 0, 50, 50, 1, {0, 300, 60, 150}, 150, 299, 0, 8},
        {"out left and top", -50, -30, 40, 100, 0, {0, 300, 40, 200}, 200, 299, 0, 5},
        {"out right and bottom", 100, 250, 500, 400, 0, {100, 50, 120, -100}, 0, 50, 12, 15},
        {"wholly right", 200, 0, 300, 100, 0, {200, 300, 120, 200}, 1, 0, 0, 0},
        {"wholly left", -100, 0, -10, 100, 0, {0, 300, -10, 200}, 1, 0, 0, 0},
        {"wholly below", 0, 400, 100, 500, 0, {0, 0, 100, -200}, 1, 0, 0, 0},
        {"wholly above", 0, -200, 100, -100, 0, {0, 300, 100, 400}, 1, 0, 0, 0},
        {"empty width", 40, 0, 40, 100, 0, {40, 300, 40, 200}, 1, 0, 0, 0},
        {"percent, out right and bottom", 50, 50, 150, 150, 1, {60, 150, 120, -150}, 0, 150, 7, 15},
        {"huge percent", 0, 0, INT_MAX, INT_MAX, 1, {0, 300, 120, INT_MIN}, 0, 299, 0, 15},
        {"huge negative", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0,
         {0, 300, 120, 300 - INT_MAX}, 0, 299, 0, 15},
    };
    for (const Case &c : cases) {
        Session ss;
        // On a 1-bit page a set bit is black here, and bytes outside the rectangle must become
        // 0x00.
        Page p(120, 300, 16, 1, 0xFF);
        _qv_apply_scan_rect(ss.s, p.pixels.data(), 120, 16, 1, 300, c.left, c.top, c.right, c.bottom, c.mode);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ss.s->scanWindow[k], c.window[k]) << c.name << " window " << k;
        int wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int b = 0; b < 16; ++b) {
                bool kept = y >= c.keptRowLow && y <= c.keptRowHigh && b >= c.keptByteLow && b <= c.keptByteHigh;
                // The counter rises only for wrong bytes and limits the output to the first five,
                // since a single wrong edge could otherwise report thousands of bytes.
                if (p.row(y)[b] != (kept ? 0xFF : 0x00) && wrong++ < 5)
                    ADD_FAILURE() << c.name << ": row " << y << " byte " << b << " = " << int(p.row(y)[b]);
            }
    }
}

TEST(PrepareScanRect, DeeperPagesAreClearedToWhite) {
    struct Case {
        const char *name;
        int bits, width, rowBytes, height;
        int left, top, right, bottom;
        // The right edge is included as a whole pixel: at 24 bits, 2 to 5 keeps bytes 6 to 17.
        // When the right edge is clipped to the page width the rest of the row is left alone, so
        // bytes 50 and 51, which are padding, stay black in the second case. A low row above the
        // high one means nothing is kept.
        int keptRowLow, keptRowHigh, keptByteLow, keptByteHigh;
    } cases[] = {
        {"8-bit inside", 8, 50, 52, 40, 5, 10, 20, 30, 10, 30, 5, 20},
        {"8-bit out right", 8, 50, 52, 40, 40, 0, 100, 40, 0, 39, 40, 51},
        {"8-bit out left and below", 8, 50, 52, 40, -10, 30, 10, 90, 0, 10, 0, 10},
        {"8-bit wholly outside", 8, 50, 52, 40, 60, 0, 90, 40, 1, 0, 0, 0},
        {"24-bit whole pixels", 24, 10, 32, 4, 2, 1, 5, 3, 1, 3, 6, 17},
        {"24-bit out right", 24, 10, 32, 4, 8, 0, 40, 4, 0, 3, 24, 31},
    };
    for (const Case &c : cases) {
        Session ss;
        // At these depths white is 255, the reverse of the 1-bit page, so the page starts at 0 to
        // make each cleared byte visible.
        Page p(c.width, c.height, c.rowBytes, c.bits, 0);  // black page
        _qv_apply_scan_rect(ss.s, p.pixels.data(), c.width, c.rowBytes, c.bits, c.height, c.left, c.top, c.right,
                            c.bottom, 0);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int b = 0; b < c.rowBytes; ++b) {
                bool kept = y >= c.keptRowLow && y <= c.keptRowHigh && b >= c.keptByteLow && b <= c.keptByteHigh;
                if (p.row(y)[b] != (kept ? 0 : 255) && wrong++ < 5)
                    ADD_FAILURE() << c.name << ": row " << y << " byte " << b << " = " << int(p.row(y)[b]);
            }
    }
}
