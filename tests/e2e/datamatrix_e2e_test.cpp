// DataMatrix ECC200 end to end: zint symbols on page bitmaps, read through the
// public interface (raw bitmaps, grey and 1-bit) at every size, shape, encodation,
// module size, right angle and mirror image, with damage within and beyond the
// error correction; a page of text gives no DATAMATRIX.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "kavrelbarcode.h"
#include "support/qr_symbols.h"
#include "support/matrix_instance.h"
#include "support/symbol_page.h"

namespace {

// One result as copied out of the instance, so it stays usable after the next scan. The four
// positions are pixels of the scanned page.
struct Read {
    std::string value, type;
    int left = 0, top = 0, right = 0, bottom = 0;
};

class DataMatrixPages : public ::testing::Test {
protected:
    void SetUp() override {
        inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        kbtest::ReadDataMatrixOnly(inst);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst); }

    // Scans a page as a grey or 1-bit bitmap held in memory and copies out all results. The rows
    // are laid out from the top down, so the reported positions use the same y axis as the page.
    std::vector<Read> Scan(const kbtest::Page &page, bool mono = false) {
        kbtest::PixelBuffer buffer =
            mono ? kbtest::To1Bit(page, kbtest::RowOrder::TopDown) : kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        int n = mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1,
                                         uint16_t(buffer.bitsPerPixel), buffer.bytes.data());
        std::vector<Read> out;
        // Results are numbered from 1 to n, not from 0.
        for (int i = 1; i <= n; ++i) {
            Read r;
            // The text arrives as a C string, which ends at the first zero byte. A NUL in the data
            // can therefore be compared only in the two-byte form that Latin1 produces.
            r.value = mtGetBarString(inst, int16_t(i));
            r.type = mtGetBarStringType(inst, int16_t(i));
            int32_t l, t, rr, b;
            mtGetBarStringPos(inst, int16_t(i), &l, &t, &rr, &b);
            r.left = l;
            r.top = t;
            r.right = rr;
            r.bottom = b;
            out.push_back(r);
        }
        return out;
    }

    // Type and value both have to match, so the right text under another symbology does not count
    // as read.
    static bool Has(const std::vector<Read> &reads, const std::string &value) {
        for (const Read &r : reads)
            if (r.type == "DATAMATRIX" && r.value == value) return true;
        return false;
    }
    static std::string Show(const std::vector<Read> &reads) {
        std::string s;
        for (const Read &r : reads) s += "[" + r.type + " " + r.value + "] ";
        return s;
    }

    BarcodeInstance *inst = nullptr;
};

kbtest::Symbol Render(const std::string &data, int px, int version = 0, int option3 = 0, int inputMode = 0,
                      int eci = 0) {
    // Version 0 leaves the choice of size to zint, while another value is zint's size number. The
    // symbol's ok flag is left for the caller to check.
    kbtest::SymbolOptions o;
    o.option2 = version;
    o.option3 = option3;
    o.inputMode = inputMode;
    o.eci = eci;
    o.quietModules = 14;
    return kbtest::RenderSymbol(BARCODE_DATAMATRIX, data, px, o);
}

TEST_F(DataMatrixPages, SmallSquareReads) {
    kbtest::Symbol sym = Render("Kavrel DataMatrix", 4);
    ASSERT_TRUE(sym.ok()) << sym.error;
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    std::vector<Read> reads = Scan(page);
    EXPECT_TRUE(Has(reads, "Kavrel DataMatrix")) << Show(reads);
}

// A mirror image of the page (left and right swapped).
kbtest::Page Mirror(const kbtest::Page &page) {
    // The copy supplies the dimensions and its pixels are then all replaced. Reading from the
    // source page matters: mirroring in place would overwrite the left half before it was used.
    kbtest::Page out = page;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) out.at(x, y) = page.at(page.width - 1 - x, y);
    return out;
}

// The text the reader gives for bytes zint encoded: each byte as the Latin-1
// character, in UTF-8.
std::string Latin1(const std::string &bytes) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and pass for
    // ASCII. Example: 0xFE gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3E = 0xBE.
    for (unsigned char c : bytes) {
        if (c == 0) {
            out += "\xc0\x80";  // a NUL travels as its two-byte form
        } else if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST_F(DataMatrixPages, EverySquareSize) {
    // Sizes 1 to 24 are zint's square symbols, from 10 to 144 modules a side.
    for (int version = 1; version <= 24; ++version) {
        // A text that needs the size, padded by zint up to it.
        const int capacity[24] = {3, 5, 8, 12, 18, 22, 30, 36, 44, 62, 86, 114,
                                  144, 174, 204, 280, 368, 456, 576, 696, 816, 1050, 1304, 1558};
        std::string data;
        // ASCII encodation packs two digits into a codeword, so this fills all codewords but one:
        // size 1 holds 3 and gets 4 digits. From size 19 on, where 576 codewords would take 1150
        // digits, the limit of 990 applies and zint pads the rest.
        const int digits = std::min(capacity[version - 1] * 2 - 2, 990);  // MaxLength is 999
        // Steps of three give 0369258147 over and over, so neighbouring digits differ and a lost
        // or swapped codeword shows in the text.
        for (int i = 0; i < digits; ++i) data += char('0' + (i * 3) % 10);
        const int px = version <= 12 ? 3 : 2;
        kbtest::Symbol sym = Render(data, px, version);
        ASSERT_TRUE(sym.ok()) << version << " " << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
        std::vector<Read> reads = Scan(page);
        EXPECT_TRUE(Has(reads, data)) << "size " << version << " (" << sym.modulesWide << ") " << Show(reads);
    }
}

TEST_F(DataMatrixPages, RectanglesAndExtensionsFollowRectangleSupport) {
    struct Case {
        int version;     // zint's size number
        int minSupport;  // the least DataMatrixRectangleSupport that reads it
    };
    const Case cases[] = {
        {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 1},  // 8x18 .. 16x48
        {31, 1},                                                // 8x48 (legs 1:6)
        {32, 2}, {37, 2}, {39, 2}, {44, 2}, {45, 2}, {46, 2}, {47, 2}, {48, 2},
    };
    for (const Case &c : cases)
        for (int support = 0; support <= 2; ++support) {
            // The text names the size and is short enough for the smallest rectangle.
            const std::string data = "R" + std::to_string(c.version);
            // Sizes above 30 are the rectangular extensions, which are requested from zint through
            // DM_DMRE.
            kbtest::Symbol sym = Render(data, 3, c.version, c.version > 30 ? DM_DMRE : 0);
            ASSERT_TRUE(sym.ok()) << c.version << " " << sym.error;
            mtSetDataMatrixRectangleSupport(inst, int16_t(support));
            kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
            std::vector<Read> reads = Scan(page);
            // Checks both directions: size 32 must read with support 2 and must not with 0 or 1,
            // while size 25 fails only with 0.
            EXPECT_EQ(Has(reads, data), support >= c.minSupport)
                << "size " << c.version << " (" << sym.modulesWide << "x" << sym.modulesHigh << ") support " << support
                << ": " << Show(reads);
            // With the support too low an empty result is fine, but a wrong text is not.
            for (const Read &r : reads) EXPECT_EQ(r.value, data);
        }
}

TEST_F(DataMatrixPages, EveryEncodationAndEci) {
    struct Case {
        std::string data;
        int inputMode, eci;
        std::string expected;
    };
    // The explicit length of 15 is needed because the literal contains a zero byte; without it the
    // string would end after the first four bytes.
    const std::string binary("\x80\x81\xfe\xff\x00\x01\x7f data \x9c\xa0", 15);
    const Case cases[] = {
        {"Hello, World! 1234567890", DATA_MODE, 0, "Hello, World! 1234567890"},        // ASCII and digit pairs
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", DATA_MODE, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},  // C40
        {"abcdefghijklmnopqrstuvwxyz 0123 abc", DATA_MODE, 0, "abcdefghijklmnopqrstuvwxyz 0123 abc"},    // Text
        {"ABC*DEF>GHI*0123>4567*XYZ\r", DATA_MODE, 0, "ABC*DEF>GHI*0123>4567*XYZ\r"},                 // X12
        {"A.B-C/D:E;F=G?H.I-J/K:L;M=N?O.P-Q", DATA_MODE, 0, "A.B-C/D:E;F=G?H.I-J/K:L;M=N?O.P-Q"},   // EDIFACT
        {binary, DATA_MODE, 0, Latin1(binary)},                                                      // Base 256
        {"caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac", UNICODE_MODE, 26, "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac"},  // ECI 26
        {"Gr\xc3\xbc\xc3\x9f Gott", UNICODE_MODE, 3, "Gr\xc3\xbc\xc3\x9f Gott"},                        // ECI 3
        {"Gr\xc3\xbc\xc3\x9f Gott", UNICODE_MODE, 0, "Gr\xc3\xbc\xc3\x9f Gott"},                        // upper shift
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        // Size 0 lets zint pick the symbol that fits, and the input mode decides whether the data
        // is taken as raw bytes or as UTF-8.
        kbtest::Symbol sym = Render(c.data, 4, 0, 0, c.inputMode, c.eci);
        ASSERT_TRUE(sym.ok()) << k << " " << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
        std::vector<Read> reads = Scan(page);
        EXPECT_TRUE(Has(reads, c.expected)) << "case " << k << ": " << Show(reads);
    }
}

TEST_F(DataMatrixPages, ModuleSizesAnglesMirrorsAndBilevelPages) {
    const std::string data = "DM-0042 Kavrel";
    for (int px = 2; px <= 8; ++px)
        for (int angle : {0, 90, 180, 270})
            for (bool mirrored : {false, true})
                for (bool mono : {false, true}) {
                    // Mirrored pages are tried at even module sizes only. That leaves 56 plain and
                    // 32 mirrored scans.
                    if (mirrored && px % 2) continue;
                    kbtest::Symbol sym = Render(data, px);
                    kbtest::Page page = kbtest::PageWithSymbol(sym, 20, angle);
                    if (mirrored) page = Mirror(page);
                    std::vector<Read> reads = Scan(page, mono);
                    EXPECT_TRUE(Has(reads, data)) << "px " << px << " angle " << angle << (mirrored ? " mirrored" : "")
                                                  << (mono ? " 1-bit" : " grey") << ": " << Show(reads);
                    // A second result with a different text fails the test even when the right one
                    // was found as well.
                    for (const Read &r : reads) EXPECT_EQ(r.value, data);
                }
}

TEST_F(DataMatrixPages, FractionalModulesSkewBlurAndNoise) {
    struct Case {
        int px;
        double scale;
        double angle;
        int blur, noise;
    };
    // Module widths after scaling include 2.6, 3.4, 4.2 and 6.9 pixels. The other rows combine
    // small skews or right angles with blur and noise.
    const Case cases[] = {
        {2, 1.3, 0, 0, 0},  {2, 1.7, 0, 0, 0},  {3, 1.4, 90, 0, 0}, {4, 1.25, 180, 0, 10}, {3, 1.0, 2.0, 0, 0},
        {4, 1.0, -2.5, 0, 0}, {5, 1.0, 1.5, 1, 8}, {4, 1.0, 0, 1, 12}, {6, 1.15, 270, 1, 8},
    };
    const std::string data = "Fractional 1234567890";
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        kbtest::Symbol sym = Render(data, c.px);
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20, c.angle);
        if (c.scale != 1.0)
            page = kbtest::Resize(page, int(page.width * c.scale + 0.5), int(page.height * c.scale + 0.5));
        // Turning, scaling, blur and noise follow in this order. Noise comes last because a later
        // blur or resize would average it out.
        if (c.blur) kbtest::BoxBlur(page, c.blur);
        if (c.noise) kbtest::AddNoise(page, c.noise, 7u + unsigned(k));
        std::vector<Read> reads = Scan(page);
        EXPECT_TRUE(Has(reads, data)) << "case " << k << ": " << Show(reads);
        for (const Read &r : reads) EXPECT_EQ(r.value, data) << "case " << k;
    }
}

TEST_F(DataMatrixPages, DamageWithinTheErrorCorrectionReadsBeyondItDoesNot) {
    const std::string data = "Damaged symbol 0123456789 ABCDEF";
    kbtest::Symbol sym = Render(data, 4, 9);  // 26 x 26, 28 error-correction codewords
    ASSERT_TRUE(sym.ok()) << sym.error;
    struct Case {
        int left, top, right, bottom;  // modules of the symbol (margin excluded)
        uint8_t value;
        bool reads;
    };
    // Coordinates are in modules, with right and bottom exclusive. The value is the grey painted
    // over the area: 255 wipes dark modules out, 0 fills light ones in.
    const Case cases[] = {
        {4, 4, 8, 8, 255, true},      // 16 modules: two or three codewords
        {10, 12, 16, 16, 0, true},    // a dark blot
        {2, 2, 16, 16, 255, false},   // a third of the data region
        {2, 2, 24, 24, 0, false},     // everything but the finder
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
        // The symbol's first module lies after the page border of 20 and the symbol's own margin.
        // At 4 pixels a module the first case covers pixels 16 to 32 from there in both
        // directions.
        const int x0 = 20 + sym.marginPx, y0 = 20 + sym.marginPx;
        kbtest::FillRect(page, x0 + c.left * 4, y0 + c.top * 4, x0 + c.right * 4, y0 + c.bottom * 4, c.value);
        std::vector<Read> reads = Scan(page);
        EXPECT_EQ(Has(reads, data), c.reads) << "case " << k << ": " << Show(reads);
        // Damage beyond the correction has to end in no result; a wrongly corrected text fails
        // here.
        for (const Read &r : reads) EXPECT_EQ(r.value, data) << "case " << k;
    }
}

TEST_F(DataMatrixPages, TextPageGivesNoDataMatrix) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        kbtest::Page page = kbtest::MakePage(1200, 900);
        kbtest::AddTextClutter(page, seed);
        kbtest::AddNoise(page, 8, seed);
        std::vector<Read> reads = Scan(page);
        // Just the DATAMATRIX type is ruled out, so a result of another type would not fail this
        // test.
        for (const Read &r : reads) EXPECT_NE(r.type, "DATAMATRIX") << "seed " << seed << ": " << r.value;
    }
}

TEST_F(DataMatrixPages, SeveralSymbolsOnOnePage) {
    // Needed for more than one result from a page.
    mtSetMultipleRead(inst, 1);
    kbtest::Page page = kbtest::MakePage(900, 700);
    const char *texts[3] = {"First symbol", "Second one", "Third and last"};
    const int spots[3][2] = {{40, 40}, {500, 60}, {200, 400}};
    // The three symbols have modules of 3, 4 and 5 pixels, so one scan has to cope with different
    // sizes.
    for (int k = 0; k < 3; ++k) kbtest::Paste(page, Render(texts[k], 3 + k), spots[k][0], spots[k][1]);
    kbtest::AddTextClutter(page, 9);
    std::vector<Read> reads = Scan(page);
    for (const char *t : texts) EXPECT_TRUE(Has(reads, t)) << t << ": " << Show(reads);
    // The exact count rules out a symbol reported twice as well as a false read in the text around
    // them.
    EXPECT_EQ(reads.size(), 3u) << Show(reads);
}

TEST_F(DataMatrixPages, LengthBoundsApplyToTheText) {
    // The bound is inclusive: ABC with three characters is dropped, and ABCD with exactly four is
    // kept.
    mtSetMinLength(inst, 4);
    for (const char *text : {"ABC", "ABCD"}) {
        kbtest::Page page = kbtest::PageWithSymbol(Render(text, 4), 20);
        std::vector<Read> reads = Scan(page);
        EXPECT_EQ(Has(reads, text), std::string(text).size() >= 4) << text << ": " << Show(reads);
    }
}

// A tall Code 128 whose middle third is blotted out: no line reads it, and with
// ReportUnreadBarcodes its bars are reported as one UNREAD region.
TEST_F(DataMatrixPages, BlottedLinearSymbolIsReportedUnread) {
    // DataMatrix goes off and Code 128 on, so an UNREAD result can come only from the linear bars.
    mtSetReadDataMatrix(inst, 0);
    mtSetReadCode128(inst, 1);
    kbtest::SymbolOptions so;
    so.heightModules = 60;
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE128, "KAVREL-UNREAD-0042", 2, so);
    ASSERT_TRUE(sym.ok()) << sym.error;
    // Makes sure that each outer third left by the blot is still more than 130 pixels of bars.
    ASSERT_GT(sym.modulesWide * 2, 400);
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    const int left = 40 + sym.marginPx, width = sym.modulesWide * 2;
    // The blank runs over the full height of the page, so no scan line crosses the whole symbol.
    kbtest::FillRect(page, left + width / 3, 0, left + 2 * width / 3, page.height, 255);
    for (int report : {0, 1}) {
        // The same page is scanned with the option off and then on, so the change in the result
        // comes from the option alone.
        mtSetReportUnreadBarcodes(inst, int16_t(report));
        std::vector<Read> reads = Scan(page);
        if (report == 0) {
            EXPECT_TRUE(reads.empty()) << Show(reads);
            continue;
        }
        ASSERT_EQ(reads.size(), 1u) << Show(reads);
        EXPECT_EQ(reads[0].type, "UNREAD");
        EXPECT_EQ(reads[0].value, "UNREAD");
        // The region lies on the symbol's bars.
        EXPECT_GE(reads[0].left, left - 4);
        EXPECT_LE(reads[0].right, left + width + 4);
        EXPECT_GE(reads[0].top, 40 + sym.marginPx - 4);
        // The bars are 60 modules of 2 pixels high, hence the 120.
        EXPECT_LE(reads[0].bottom, 40 + sym.marginPx + 120 + 4);
    }
}

// Symbols as the benchmark draws them: random printable texts, 3 to 8 pixels a
// module, mostly upright, some turned or slightly skewed, among text, blurred and
// noisy, on grey and on bilevel pages. Nearly all read, none misread.
TEST_F(DataMatrixPages, DocumentLikePages) {
    // All choices below come from this one seeded generator, so the pages are the same in each
    // run. Adding or removing a draw changes everything after it, and with it the read rate tested
    // at the end.
    std::mt19937 rng(20261227);
    int total = 0, read = 0;
    for (int iter = 0; iter < 40; ++iter) {
        const int n = 8 + int(rng() % 60);
        std::string data;
        // Codes 32 to 126, the printable ASCII characters; the text length is 8 to 67.
        for (int i = 0; i < n; i++) data += char(32 + rng() % 95);
        const int px = 3 + int(rng() % 6);
        // Five of the eight entries are 0, so upright symbols are the most frequent and each other
        // right angle has a chance of one in eight.
        static const int kAngles[] = {0, 0, 0, 0, 0, 90, 180, 270};
        double angle = kAngles[rng() % 8];
        // About three symbols in ten are skewed as well, by -3.0 to 3.0 degrees in steps of a
        // tenth.
        if (rng() % 10 < 3) angle += (int(rng() % 61) - 30) / 10.0;
        kbtest::SymbolOptions so;
        so.quietModules = 10;
        kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DATAMATRIX, data, px, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        // Twice the symbol's size plus 100 leaves room for a turned symbol and for text around it.
        kbtest::Page page = kbtest::MakePage(sym.width * 2 + 100, sym.height * 2 + 100);
        kbtest::Paste(page, sym, 50, 50, angle);
        kbtest::AddTextClutter(page, rng());
        if (rng() % 2) kbtest::BoxBlur(page, 1, 3);
        // The noise strength runs from 6 to 20 and is applied after the blur, so it stays sharp.
        kbtest::AddNoise(page, 6 + int(rng() % 15), rng());
        const bool mono = rng() % 2;
        std::vector<Read> reads = Scan(page, mono);
        ++total;
        if (Has(reads, data)) ++read;
        // A missed symbol only lowers the rate, but one DataMatrix result with another text fails
        // the test.
        for (const Read &r : reads)
            EXPECT_FALSE(r.type == "DATAMATRIX" && r.value != data) << "iter " << iter << ": " << r.value;
    }
    // Compares in whole numbers: of 40 pages 36 must read, as 3600 reaches the limit and 3500 does
    // not.
    EXPECT_GE(read * 100, total * 90) << read << " of " << total;
}

// A Gaussian blur of the given sigma (in pixels), edges clamped: the blur of a
// lens or a scanner, finer than the box blur's steps.
void GaussianBlur(kbtest::Page &page, double sigma) {
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double &v : k) v /= sum;
    const int w = page.width, h = page.height;
    std::vector<double> rows(page.grey.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -r; i <= r; ++i) v += k[size_t(i + r)] * page.at(std::min(w - 1, std::max(0, x + i)), y);
            rows[size_t(y) * w + x] = v;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -r; i <= r; ++i) v += k[size_t(i + r)] * rows[size_t(std::min(h - 1, std::max(0, y + i))) * w + x];
            page.at(x, y) = uint8_t(std::lround(v));
        }
}

// zint symbols rendered at 2 to 4 pixels a module, box-resized to 2 to 3 pixels,
// some drawn in perspective (the top edge shorter), turned and blurred. Each of
// these made the reader report a short value of a few codewords: a grid of the
// smallest sizes sampled over part of the symbol whose random codewords passed a
// check of four of five syndromes, or a retry with a codeword set to 0.
TEST_F(DataMatrixPages, TurnedBlurredSmallModulesGiveNoOtherValue) {
    mtSetMultipleRead(inst, 1);
    struct Case {
        const char *data;
        int px;            // zint's pixels a module
        double module;     // pixels a module after the resize
        double angle;      // degrees, clockwise
        double sigma;      // blur
        double keystone;   // the top edge this much shorter; 0: square on
    };
    const Case cases[] = {
        {"a%\\O^c#@7wN(DAE:Np2nxY4jE4f", 4, 2.1, 171, 1.0, 0.06},
        {"&RAcDVCLo,&)dHl2", 3, 2.6, 253, 0.8, 0.09},
        {"&iT/|-UQE~vcth.i8$2#t", 2, 2.7, 36, 1.0, 0.12},
        {"Hq~&B-Y`@5.F!%m<", 4, 2.7, 145, 0.6, 0.11},
        {"KlpvQE/V-D^:bkm,5<&", 4, 2.6, 244, 0.8, 0},
        {"7", 4, 2.8, 225, 1.0, 0},
        {",mV@5U+^70x(HwwUXb1\"hpqW", 3, 2.6, 146, 0.7, 0.11},
        {"=^k>De7,r>XoMnsY??ow@:S1b", 2, 2.2, 359, 1.0, 0.06},
        {"nggONqen0Ce0dCyD7-A", 2, 2.5, 45, 0.7, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        kbtest::SymbolOptions so;
        so.quietModules = 2;
        kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_DATAMATRIX, c.data, c.px, so);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 0);
        page = kbtest::Resize(page, int(page.width * c.module / c.px + 0.5), int(page.height * c.module / c.px + 0.5));
        kbtest::Symbol resized;
        resized.width = page.width;
        resized.height = page.height;
        resized.grey = page.grey;
        if (c.keystone > 0) {
            page = kbtest::KeystonePage(resized, 0, 1.0 - c.keystone);
            resized.width = page.width;
            resized.height = page.height;
            resized.grey = page.grey;
        }
        page = kbtest::PageWithSymbol(resized, 25, c.angle);
        GaussianBlur(page, c.sigma);
        for (const Read &r : Scan(page))
            EXPECT_FALSE(r.type == "DATAMATRIX" && r.value != c.data) << "case " << i << ": " << r.value;
    }
}

// Light modules on a dark ground (a white strip at the left keeps the page's
// polarity as it is): the clock track starts with a light run.
TEST_F(DataMatrixPages, LightModulesOnADarkGround) {
    for (int px : {3, 4, 6}) {
        kbtest::Symbol sym = Render("Inverted symbol", px);
        kbtest::Page page = kbtest::MakePage(sym.width + 200, sym.height + 200);
        kbtest::Paste(page, sym, 100, 100);
        kbtest::Invert(page);
        // Painted after the inversion, which would otherwise turn the strip dark. It ends at x 60
        // and the symbol was pasted at x 100, so 40 dark pixels remain between them.
        kbtest::FillRect(page, 0, 0, 60, page.height, 255);
        std::vector<Read> reads = Scan(page);
        EXPECT_TRUE(Has(reads, "Inverted symbol")) << "px " << px << ": " << Show(reads);
    }
}

// Two instances reading at once on two threads (each with its own worker threads).
TEST(DataMatrixThreads, TwoInstancesReadAtOnce) {
    const char *texts[2] = {"Thread one 0123456789", "Thread two abcdefghij"};
    kbtest::Page pages[2] = {kbtest::PageWithSymbol(Render(texts[0], 3), 20),
                             kbtest::PageWithSymbol(Render(texts[1], 5, 0, 0, 0, 0), 20, 90)};
    int found[2] = {0, 0};
    // The threads share no counter: each adds to its own element of found. The checks wait until
    // both have ended.
    auto work = [&](int k) {
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        mtSetReadDataMatrix(inst, 1);
        mtSetMinLength(inst, 1);
        kbtest::PixelBuffer buffer = kbtest::ToGrey8(pages[k], kbtest::RowOrder::TopDown);
        // Reusing one instance for five scans also shows that results of an earlier scan do not
        // add up: the expected total is exactly one match a round.
        for (int round = 0; round < 5; ++round) {
            int n = mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1, 8,
                                             buffer.bytes.data());
            for (int i = 1; i <= n; ++i)
                if (std::string(mtGetBarString(inst, int16_t(i))) == texts[k]) ++found[k];
        }
        mtDestroyBarcodeInstance(inst);
    };
    std::thread a(work, 0), b(work, 1);
    // Both joins must come before found is read, and before the pages and texts that the lambda
    // refers to go out of scope.
    a.join();
    b.join();
    EXPECT_EQ(found[0], 5);
    EXPECT_EQ(found[1], 5);
}

}  // namespace
