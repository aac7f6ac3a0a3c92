// QR Code end to end: zint symbols on pages read through the page drivers.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/qr_symbols.h"

namespace {

using kbtest::Printable;
using kbtest::QrFound;

// Renders QR symbols, pastes them on synthetic pages and compares what the page drivers report
// with the encoded text. Configure leaves QR as the one symbology switched on, so a stray linear
// read cannot add to the counts. Tests then change options through o or s->pOptions, build a page
// and pass it to Read, whose grey flag chooses between a grey and a 1-bit scan. Data that zint
// does not write comes from BitStream and HandMadeVersion2, which fill the data modules of a zint
// grid bit by bit. Options hold until changed, so a loop that varies one must set it before each
// Read.
class QrPages : public kbtest::SessionTest {
protected:
    void Configure() override {
        _qv_clear_symbologies(o);
        o->ReadQRCode = 1;
    }
    std::vector<QrFound> Read(const kbtest::Page &page, bool grey = false) {
        return kbtest::ReadQrPage(s, page, grey);
    }
};

TEST_F(QrPages, ValueTypeAndRectangle) {
    for (int px : {2, 4, 7}) {
        kbtest::Symbol sym = kbtest::RenderQr("Hello QR", px);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
        // The symbol is pasted at 40 with its quiet zone, so the first dark module starts marginPx
        // further in. The last pixel is inclusive: 21 modules at 4 pixels give last = first + 83.
        // The symbol is square, so the same two numbers serve both axes.
        const int first = 40 + sym.marginPx, last = first + sym.modulesWide * px - 1;
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::to_string(px) + (grey ? " grey" : " 1-bit"));
            std::vector<QrFound> found = Read(page, grey);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].value, "Hello QR");
            EXPECT_EQ(found[0].type, "QRCODE");
            EXPECT_EQ(found[0].direction, 1);
            // Two modules of slack on each side, scaled with px, so the small and the large
            // symbols are held to the same relative accuracy.
            EXPECT_NEAR(found[0].left, first, 2 * px);
            EXPECT_NEAR(found[0].top, first, 2 * px);
            EXPECT_NEAR(found[0].right, last, 2 * px);
            EXPECT_NEAR(found[0].bottom, last, 2 * px);
        }
    }
}

struct QrCase {
    std::string data;
    kbtest::QrOptions options;
    std::string expected;
};

// Trace label for a failing case. Cutting the data at 40 bytes keeps long texts from flooding the
// output.
std::string Tag(size_t i, const std::string &data) { return "case " + std::to_string(i) + " '" + Printable(data.substr(0, 40)) + "'"; }

// The versions fall in the three bands where the character count field changes width (1 to 9, 10
// to 26, 27 to 40), and from version 7 the symbol also carries version information. The masks 0 to
// 7 and the levels 1 to 4 occur at least once. Keep that cover when changing the table.
TEST_F(QrPages, EveryVersionBandLevelAndMask) {
    struct Case { int version, level, mask, px; bool grey; };
    const Case cases[] = {
        {1, 1, 0, 3, false}, {1, 2, 1, 4, true}, {1, 3, 2, 2, false}, {1, 4, 3, 5, true},
        {2, 1, 4, 3, true}, {3, 2, 5, 3, false}, {4, 3, 6, 4, false}, {5, 4, 7, 3, true}, {6, 2, 0, 2, false},
        {7, 1, 1, 3, false}, {8, 4, 2, 3, true}, {10, 3, 3, 3, false}, {14, 2, 4, 2, true},
        {20, 1, 5, 2, false}, {27, 4, 6, 2, true}, {33, 3, 7, 2, false}, {40, 2, 0, 2, true}, {40, 4, 5, 3, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        kbtest::QrOptions opt;
        opt.version = c.version;
        opt.level = c.level;
        opt.mask = c.mask;
        // A short text that names its own case, such as v40L2m0: a large version is then mostly
        // pad codewords, and a value read from the wrong case would show.
        const std::string data = "v" + std::to_string(c.version) + "L" + std::to_string(c.level) + "m" + std::to_string(c.mask);
        SCOPED_TRACE(Tag(i, data));
        kbtest::Symbol sym = kbtest::RenderQr(data, c.px, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 30);
        std::vector<QrFound> found = Read(page, c.grey);
        EXPECT_EQ(found.size(), 1u);
        // The count is checked with EXPECT so that later cases still run; the continue keeps
        // found[0] from being read on an empty vector.
        if (found.size() != 1) continue;
        EXPECT_EQ(found[0].value, data);
    }
}

// Every data mode, ECI 26 and the UTF-8 guess of QRCodeAutoUTF8.
TEST_F(QrPages, EveryModeAndTheTextEncoding) {
    // inputMode and eci go to zint, autoUtf8 to the reader. The expected value is UTF-8 whatever
    // the symbol holds: with autoUtf8 at 0 the two UTF-8 bytes C3 A9 count as two Latin-1
    // characters and come back as C3 83 C2 A9, while with 1 they stay C3 A9.
    struct Case {
        std::string data;
        int inputMode, eci, autoUtf8;
        std::string expected;
    };
    const Case cases[] = {
        {"01234567890123456789", UNICODE_MODE, 0, 1, "01234567890123456789"},  // numeric
        {"0123456789012", UNICODE_MODE, 0, 1, "0123456789012"},                // numeric, final single digit
        {"01234567890", UNICODE_MODE, 0, 1, "01234567890"},                    // final pair
        {"HELLO WORLD $%*+-./:", UNICODE_MODE, 0, 1, "HELLO WORLD $%*+-./:"},  // alphanumeric
        {"ABCDE", UNICODE_MODE, 0, 1, "ABCDE"},                                // final single
        {"Mixed 12345678901234567890 ABCDEFGHIJKL text", UNICODE_MODE, 0, 1,
         "Mixed 12345678901234567890 ABCDEFGHIJKL text"},
        {"Gr\xC3\xBC\xC3\x9F" "e, na\xC3\xAFve caf\xC3\xA9", UNICODE_MODE, 0, 1,
         "Gr\xC3\xBC\xC3\x9F" "e, na\xC3\xAFve caf\xC3\xA9"},                   // Latin-1 bytes
        {"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", UNICODE_MODE, 0, 1,
         "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},      // Kanji, kept with AutoUTF8
        // Kanji mixed with Latin goes to byte mode as Shift JIS bytes, read as Latin-1.
        {"\xE6\xBC\xA2\xE5\xAD\x97 Kanji", UNICODE_MODE, 0, 0, "\xC2\x8A\xC2\xBF\xC2\x8E\xC2\x9A Kanji"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC", UNICODE_MODE, 26, 0,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC"},     // ECI 26: UTF-8 as is
        {"caf\xC3\xA9 \xE2\x82\xAC", DATA_MODE, 0, 1, "caf\xC3\xA9 \xE2\x82\xAC"},   // UTF-8 bytes, no ECI
        {"caf\xC3\xA9", DATA_MODE, 0, 0, "caf\xC3\x83\xC2\xA9"},                    // ... read as Latin-1
        {"[01]09501101530003[10]AB12", GS1_MODE, 0, 1, "010950110153000310AB12"},   // FNC1 first
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(Tag(i, c.data));
        kbtest::QrOptions opt;
        opt.inputMode = c.inputMode;
        opt.eci = c.eci;
        kbtest::Symbol sym = kbtest::RenderQr(c.data, 3, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        // Set for every case, since the options outlive the loop step and the previous case may
        // have left the other value.
        o->QRCodeAutoUTF8 = u16(c.autoUtf8);
        // Odd cases are read on grey pages and even ones on 1-bit pages, so reordering the table
        // also changes which kind of page a text is tried on.
        std::vector<QrFound> found = Read(kbtest::PageWithSymbol(sym, 30), i % 2 == 1);
        EXPECT_EQ(found.size(), 1u);
        if (found.size() == 1) {
            EXPECT_EQ(Printable(found[0].value), Printable(c.expected));
        }
    }
}

// ---- Symbols with data zint does not write ----

// Bits most significant first.
struct BitStream {
    // Holds used / 8 bytes, rounded up; the unused low bits of the last byte are zero.
    std::vector<uint8_t> bytes;
    // Number of bits written so far, which also gives the position of the next bit in the last
    // byte.
    int used = 0;
    // Appends the low n bits of value; higher bits are dropped silently, so the caller must pick a
    // width that fits. A zero byte is added whenever used is a multiple of 8, and only one-bits
    // are then set in it. Starting empty, put(4, 4).put(5, 8) gives 0x40 0x50 with used at 12. An
    // n of zero or less writes nothing.
    BitStream &put(int value, int n) {
        for (int k = n - 1; k >= 0; --k) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> k) & 1) bytes.back() |= uint8_t(0x80 >> (used % 8));
            ++used;
        }
        return *this;
    }
    // Byte mode indicator 4, then the count and the bytes. The count field is 8 bits wide only in
    // versions 1 to 9, which suits the version 2 symbols built here, and it limits a segment to
    // 255 bytes.
    BitStream &bytesSegment(const std::string &data) {
        put(4, 4).put(int(data.size()), 8);
        for (unsigned char c : data) put(c, 8);
        return *this;
    }
};

// A version 2-M symbol (25 x 25, 28 data and 16 error-correction codewords in
// one block) holding the given data bit stream: zint draws the finders, timing,
// alignment and format information for the mask; the data modules are placed
// here in the zig-zag order of ISO/IEC 18004 and masked.
kbtest::Symbol HandMadeVersion2(BitStream bits, int modulePx, int mask = 2) {
    // The side is 17 + 4 * version = 25 modules. The 44 codewords take 352 of the 359 data
    // modules, which leaves 7 remainder modules. The data stream must fit in 28 * 8 = 224 bits, as
    // anything beyond is cut off when the codewords are copied.
    const int dim = 25, dataCount = 28, ecCount = 16;
    kbtest::QrOptions opt;
    opt.version = 2;
    opt.level = 2;
    // The same mask must reach zint and the masked lambda below: zint writes its number into the
    // format information, and the reader unmasks by that number.
    opt.mask = mask;
    // With no quiet zone and one pixel a module, a pixel index in grid is a module index, which
    // the placement loop relies on.
    opt.quietModules = 0;
    // The text is a placeholder whose modules are all overwritten later; only the function
    // patterns and the format information survive from this rendering.
    kbtest::Symbol grid = kbtest::RenderQr("version 2-M", 1, opt);
    if (!grid.ok() || grid.width != dim) return kbtest::Symbol();
    // Terminator, byte boundary, pad codewords.
    bits.put(0, std::min(4, dataCount * 8 - bits.used));
    // The pad codewords must start on a byte boundary. The FNC1 stream with indicator 37, for
    // example, has 121 bits: 4 terminator bits and 3 zeros bring it to 128, or 16 codewords, and
    // 12 pads follow.
    if (bits.used % 8) bits.put(0, 8 - bits.used % 8);
    // Pads alternate 0xEC and 0x11, starting with 0xEC wherever the data ended.
    for (int k = 0; bits.bytes.size() < size_t(dataCount); ++k) bits.put(k % 2 ? 0x11 : 0xEC, 8);
    std::vector<uint8_t> cw(bits.bytes.begin(), bits.bytes.begin() + dataCount);
    // Error correction: the remainder by the generator with roots alpha^0..alpha^15.
    int exp[256], log[256];
    // Power and logarithm tables of GF(256) with the QR polynomial 0x11D: doubling 0x80 overflows
    // to 0x100 and is reduced to 0x1D, so exp[8] is 0x1D. Entries exp[255] and log[0] stay unset.
    for (int i = 0, v = 1; i < 255; ++i) {
        exp[i] = v;
        log[v] = i;
        v <<= 1;
        if (v & 0x100) v ^= 0x11D;
    }
    // Adds logarithms modulo 255. Zero has no logarithm, so it is tested first; that test and the
    // modulo keep the two unset table entries from being read.
    auto mul = [&](int a, int b) { return a && b ? exp[(log[a] + log[b]) % 255] : 0; };
    std::vector<int> gen(1, 1);
    // Multiplies the polynomial by (x + alpha^i) in each round, with the highest power first.
    // Addition is XOR, so the sign of a root does not matter. It ends with 17 coefficients, and
    // gen[0] stays 1.
    for (int i = 0; i < ecCount; ++i) {
        std::vector<int> next(gen.size() + 1, 0);
        for (size_t k = 0; k < gen.size(); ++k) {
            next[k] ^= gen[k];
            next[k + 1] ^= mul(gen[k], exp[i]);
        }
        gen = next;
    }
    // Long division done as a shift register of 16 codewords. Because gen[0] is 1, the leading
    // term cancels exactly and is shifted out, which is why the inner loop starts from gen[1].
    std::vector<int> rem(ecCount, 0);
    for (int k = 0; k < dataCount; ++k) {
        const int f = cw[size_t(k)] ^ rem[0];
        for (int j = 0; j + 1 < ecCount; ++j) rem[size_t(j)] = rem[size_t(j + 1)] ^ mul(f, gen[size_t(j + 1)]);
        rem[size_t(ecCount - 1)] = mul(f, gen[size_t(ecCount)]);
    }
    // With a single block the codewords need no interleaving: the error-correction codewords
    // simply follow the data.
    for (int r : rem) cw.push_back(uint8_t(r));
    // True for modules that zint has drawn and that must be neither overwritten nor masked: the
    // finders with their separators and format information, the timing row and column 6, and the 5
    // x 5 alignment pattern centred on (18, 18). Version 2 has no version information to spare.
    auto function = [&](int r, int c) {
        if ((r < 9 && c < 9) || (r < 9 && c >= dim - 8) || (r >= dim - 8 && c < 9)) return true;
        if (r == 6 || c == 6) return true;
        return std::abs(r - 18) <= 2 && std::abs(c - 18) <= 2;
    };
    // i is the row and j the column. Only masks 0 to 3 are covered, and any other number would be
    // treated as 3, so callers must stay within that range.
    auto masked = [&](int i, int j) {
        switch (mask) {
        case 0: return (i + j) % 2 == 0;
        case 1: return i % 2 == 0;
        case 2: return j % 3 == 0;
        default: return (i + j) % 3 == 0;
        }
    };
    size_t bit = 0;
    bool up = true;
    // Columns are taken in pairs from the right: 24 and 23, down to 8 and 7, then 5 and 4, 3 and
    // 2, 1 and 0.
    for (int right = dim - 1; right > 0; right -= 2) {
        // Column 6 is the vertical timing pattern and belongs to no pair; stepping over it keeps
        // the remaining pairs aligned as the standard wants.
        if (right == 6) right = 5;
        for (int step = 0; step < dim; ++step) {
            const int r = up ? dim - 1 - step : step;
            for (int c : {right, right - 1}) {
                if (function(r, c)) continue;
                // Codeword bits go out most significant first. Once the 352 bits are used up, the
                // remainder modules count as light, but they are still masked below.
                bool dark = bit < cw.size() * 8 && ((cw[bit / 8] >> (7 - bit % 8)) & 1);
                // Advances only for data modules, as function modules have already been skipped;
                // counting those too would shift the rest of the stream.
                ++bit;
                if (masked(r, c)) dark = !dark;
                grid.grey[size_t(r) * dim + c] = dark ? 0 : 255;
            }
        }
        // The direction flips after each pair, so the first pair runs upwards from the bottom
        // right corner and the next one downwards.
        up = !up;
    }
    kbtest::Symbol out;
    // Four modules of quiet zone, the width the standard asks for. At 3 pixels a module the
    // picture is 25 * 3 + 2 * 12 = 99 pixels wide.
    const int margin = 4 * modulePx;
    out.modulePx = modulePx;
    out.modulesWide = out.modulesHigh = dim;
    out.marginPx = margin;
    out.width = out.height = dim * modulePx + 2 * margin;
    out.grey.assign(size_t(out.width) * out.height, 255);
    // Enlarges by repeating modules: the integer division maps modulePx neighbouring pixels to one
    // grid module.
    for (int y = 0; y < out.height - 2 * margin; ++y)
        for (int x = 0; x < out.width - 2 * margin; ++x)
            out.grey[size_t(margin + y) * out.width + margin + x] = grid.at(x / modulePx, y / modulePx);
    return out;
}

// The FNC1 modes: GS1 data from zint (FNC1 first, '%' for the separator in
// alphanumeric data) and a symbol in FNC1 second position, whose application
// indicator comes in front of the data; a mode this reader cannot decode, such
// as Hanzi (13) after byte data, leaves the symbol unread: UNREAD when asked,
// never the text that came before it.
TEST_F(QrPages, Fnc1ModesAndModesThatCannotBeRead) {
    // The literal is split so that the hex escape ends at 0x10 instead of taking in the A and D
    // that follow.
    const std::string ai = "\x01\x10" "AD:SUB:";
    BitStream hanzi;
    // Mode 13, subset 1 and a count of one character. The 13-bit value follows from 0xB0A2 -
    // 0xA6A1 = 0x0A01 and 0x0A * 0x60 + 0x01 = 0x3C1. Readable byte segments stand on both sides,
    // so a reader that stopped at the mode or skipped it would report a partial text.
    hanzi.bytesSegment(ai).put(13, 4).put(1, 4).put(1, 8).put(0x3C1, 13).bytesSegment(";;");  // GB 2312 0xB0A2
    BitStream aim;
    // Mode 9 is FNC1 in second position, and 37 is a two-digit indicator. The alphanumeric pairs
    // are coded as first * 45 + second: A and B give 461, % and C give 1722, and the odd D takes 6
    // bits. The % must come back as the separator 0x1D.
    aim.put(9, 4).put(37, 8).bytesSegment("Kavrel ").put(2, 4).put(5, 9).put(10 * 45 + 11, 11).put(38 * 45 + 12, 11)
        .put(13, 6);  // "AB%CD": FNC1 separates
    BitStream letter;
    // A letter indicator is stored as its ASCII code plus 100, so z is 222. The three digits 123
    // follow as one 10-bit numeric group.
    letter.put(9, 4).put('z' + 100, 8).put(1, 4).put(3, 10).put(123, 10);
    BitStream badIndicator;
    // 150 is neither a two-digit number (0 to 99) nor a letter plus 100, so the whole symbol is
    // rejected even though its byte segment is readable.
    badIndicator.put(9, 4).put(150, 8).bytesSegment("x");
    BitStream reserved;
    reserved.bytesSegment("partial").put(6, 4).bytesSegment("rest");
    struct Case {
        const char *name;
        kbtest::Symbol symbol;
        std::string expected;  // empty: nothing but an UNREAD when asked
    };
    kbtest::QrOptions gs1;
    gs1.inputMode = GS1_MODE;
    const Case cases[] = {
        {"GS1 with a separator", kbtest::RenderQr("[01]09501101530003[10]ABCDEF123456[21]XYZ%99", 3, gs1),
         "010950110153000310ABCDEF123456\x1d" "21XYZ%99"},
        {"FNC1 second, two digits", HandMadeVersion2(aim, 3), "37Kavrel AB\x1d" "CD"},
        {"FNC1 second, a letter", HandMadeVersion2(letter, 3, 1), "z123"},
        {"an application indicator that is none", HandMadeVersion2(badIndicator, 3), ""},
        {"Hanzi after bytes", HandMadeVersion2(hanzi, 3), ""},
        {"a reserved mode", HandMadeVersion2(reserved, 3, 3), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.symbol.ok()) << c.symbol.error;
        // Upright on 1-bit and grey pages, and turned, box-resized to 2.7 pixels a
        // module and blurred on a grey page.
        kbtest::Page turned = kbtest::PageWithSymbol(c.symbol, 30, 10);
        turned = kbtest::Resize(turned, turned.width * 9 / 10, turned.height * 9 / 10);
        kbtest::BoxBlur(turned, 1, 1);
        // The first two pages are the same picture; the first is read as 1-bit and the second as
        // grey, because Read below gets k > 0.
        const kbtest::Page pages[3] = {kbtest::PageWithSymbol(c.symbol, 30), kbtest::PageWithSymbol(c.symbol, 30),
                                       turned};
        for (int unread : {0, 4}) {
            o->ReportUnreadBarcodes = u16(unread);
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE("page " + std::to_string(k));
                std::vector<QrFound> found = Read(pages[k], k > 0);
                // Nothing is expected only for an undecodable symbol with reporting off. A
                // decodable one must give exactly one result in both settings, so asking for
                // unread symbols must not add an UNREAD beside the value.
                ASSERT_EQ(found.size(), c.expected.empty() && unread == 0 ? 0u : 1u);
                if (found.empty()) continue;
                EXPECT_EQ(found[0].type, c.expected.empty() ? "UNREAD" : "QRCODE");
                EXPECT_EQ(Printable(found[0].value), Printable(c.expected.empty() ? "UNREAD" : c.expected));
            }
        }
    }
}

TEST_F(QrPages, RightAnglesMirrorAndDirection) {
    const std::string data = "Turned QR Code 0123456789";
    // directions lists the accepted values. Upright gives 1 and half a turn gives 4; for the
    // quarter turns either 2 or 8 passes, and for mirrored symbols any of the four, so there only
    // the value is pinned down.
    struct Case { int angle; bool mirror; int version; std::vector<int> directions; };
    const Case cases[] = {
        {0, false, 1, {1}}, {90, false, 1, {2, 8}}, {180, false, 1, {4}}, {270, false, 1, {2, 8}},
        {0, false, 8, {1}}, {90, false, 8, {2, 8}}, {180, false, 8, {4}}, {270, false, 8, {2, 8}},
        {0, true, 2, {1, 2, 4, 8}}, {90, true, 8, {1, 2, 4, 8}}, {180, true, 3, {1, 2, 4, 8}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " angle " + std::to_string(c.angle));
        kbtest::QrOptions opt;
        opt.version = c.version;
        // The 25-character text is too long for version 1, which holds at most 17 bytes, so those
        // cases use a shorter one. The expected value below must make the same choice.
        kbtest::Symbol sym = kbtest::RenderQr(c.version == 1 ? "Turned 1" : data, 3, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        if (c.mirror) kbtest::MirrorSymbol(sym);
        for (bool grey : {false, true}) {
            std::vector<QrFound> found = Read(kbtest::PageWithSymbol(sym, 30, c.angle), grey);
            EXPECT_EQ(found.size(), 1u) << grey;
            if (found.size() != 1) continue;
            EXPECT_EQ(found[0].value, c.version == 1 ? "Turned 1" : data);
            EXPECT_NE(std::find(c.directions.begin(), c.directions.end(), found[0].direction), c.directions.end())
                << found[0].direction;
        }
    }
}

TEST_F(QrPages, FractionalModulesPerspectiveAndShear) {
    const std::string data = "https://example.com/kavrel/qr?id=20261227";
    // Pixels a module are px * scale, so {3, 0.7} gives 2.1 and {2, 1.25} gives 2.5. A topRatio
    // other than 1 selects the keystone page, which takes no shear; a case cannot combine the two.
    struct Case { int px; double scale; double topRatio; double shear; bool grey; };
    const Case cases[] = {
        {3, 0.7, 1.0, 0, true},  {2, 1.25, 1.0, 0, false}, {4, 0.65, 1.0, 0, false}, {5, 0.55, 1.0, 0, true}, {3, 0.85, 1.0, 0, false}, {4, 0.9, 1.0, 0, true},
        {3, 1.0, 0.9, 0, true},   {4, 1.0, 0.85, 0, false}, {5, 1.0, 1.1, 0, true},  {4, 1.0, 1.0, 0.05, false},
        {3, 1.0, 1.0, -0.08, true}, {6, 0.7, 1.0, 0, false}, {8, 1.0, 1.0, 0, true}, {7, 1.0, 1.0, 0, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        kbtest::Symbol sym = kbtest::RenderQr(data, c.px);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Page page;
        if (c.topRatio != 1.0) {
            page = kbtest::KeystonePage(sym, 30, c.topRatio);
        } else {
            // Twice the size of the symbol, to leave room for the sideways shift of a sheared one.
            page = kbtest::MakePage(sym.width * 2, sym.height * 2);
            kbtest::Placement where;
            where.x = 30;
            where.y = 30;
            where.shearX = c.shear;
            kbtest::Paste(page, sym, where);
        }
        if (c.scale != 1.0) page = kbtest::Resize(page, int(page.width * c.scale), int(page.height * c.scale));
        std::vector<QrFound> found = Read(page, c.grey);
        EXPECT_EQ(found.size(), 1u);
        if (found.size() == 1) {
            EXPECT_EQ(found[0].value, data);
        }
    }
}

// Structured append: parts pasted side by side in the order given; -1 leaves a part out.
TEST_F(QrPages, StructuredAppendJoinsInIndexOrder) {
    const std::string parts[3] = {"First part, ", "second part, ", "third part."};
    struct Case {
        std::vector<int> pasted;
        std::vector<std::string> expected;  // sorted
    };
    const Case cases[] = {
        {{0, 1, 2}, {"First part, second part, third part."}},
        {{2, 0, 1}, {"First part, second part, third part."}},
        {{2, 0}, {"First part, "}},  // part 1 missing: part 0 alone, part 2 not at all
        {{1, 2}, {}},                // part 0 missing: nothing
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        std::vector<kbtest::Symbol> symbols;
        for (int index : c.pasted) {
            kbtest::QrOptions opt;
            // A fixed version makes the parts equally wide, which the page layout below relies on
            // when it uses symbols[0].width for every part.
            opt.version = 2;
            // The append index is counted from 1 here, while parts counts from 0. The count stays
            // 3 even when a part is left out, and that is how the symbols present show that one is
            // missing.
            opt.appendIndex = index + 1;
            opt.appendCount = 3;
            opt.appendId = 77;
            symbols.push_back(kbtest::RenderQr(parts[index], 3, opt));
            ASSERT_TRUE(symbols.back().ok()) << symbols.back().error;
        }
        kbtest::Page page = kbtest::MakePage(int(symbols.size()) * (symbols[0].width + 40) + 40, symbols[0].height + 80);
        for (size_t k = 0; k < symbols.size(); ++k) kbtest::Paste(page, symbols[k], 40 + int(k) * (symbols[0].width + 40), 40);
        std::vector<QrFound> found = Read(page, i % 2 == 0);
        std::vector<std::string> values;
        for (const QrFound &f : found) values.push_back(f.value);
        // Sorted because the order of results on the page is not what is tested; the expected
        // lists must be kept sorted too.
        std::sort(values.begin(), values.end());
        EXPECT_EQ(values, c.expected);
        if (i == 0 && found.size() == 1) {
            // The joined rectangle covers all three parts.
            EXPECT_LT(found[0].left, 40 + symbols[0].marginPx + 5);
            EXPECT_GT(found[0].right, page.width - 40 - symbols[0].marginPx - 5);
        }
    }
}

TEST_F(QrPages, StructuredAppendTooLongToJoinGivesNothing) {
    // Two parts of 300 characters: the joined value would not fit, and is not
    // reported cut short.
    kbtest::Page page = kbtest::MakePage(900, 500);
    // Both parts have the same id and a count of 2, so they form a complete set; an empty result
    // therefore comes from the length and not from a missing part.
    for (int index = 0; index < 2; ++index) {
        kbtest::QrOptions opt;
        opt.appendIndex = index + 1;
        opt.appendCount = 2;
        opt.appendId = 5;
        kbtest::Symbol sym = kbtest::RenderQr(std::string(300, char('a' + index)), 3, opt);
        ASSERT_TRUE(sym.ok()) << sym.error;
        kbtest::Paste(page, sym, 30 + index * 430, 30);
    }
    EXPECT_TRUE(Read(page, true).empty());
    EXPECT_EQ(s->bQrFound, 1);  // the parts themselves were read
}

TEST_F(QrPages, SeveralSymbolsOnAPage) {
    // One generator with a fixed seed runs through the rounds, so each round draws fresh positions
    // while the sequence of random numbers stays the same from run to run.
    std::mt19937 gen(20261227);
    const char *texts[] = {"First symbol on the page", "0123456789012345678901234567890", "THIRD SYMBOL 3",
                           "Fourth, with a longer text to take a larger version of the symbol"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kbtest::Page page = kbtest::MakePage(1400, 1000);
        std::vector<std::string> expected;
        for (int k = 0; k < 4; ++k) {
            // Module sizes run through 3, 4 and 5 pixels, and the angles below through the four
            // right angles. Both shift with the round, so a text meets a new size and a new angle
            // each time.
            kbtest::Symbol sym = kbtest::RenderQr(texts[k], 3 + (k + round) % 3);
            ASSERT_TRUE(sym.ok());
            const int angle = (k + round) % 4 * 90;
            ASSERT_TRUE(kbtest::PasteAtRandom(page, sym, angle, gen, 30));
            expected.push_back(texts[k]);
        }
        // Clutter and noise go on after the symbols have been placed, so the reader has to find
        // the finders among them.
        kbtest::AddTextClutter(page, 5u + unsigned(round));
        kbtest::AddNoise(page, 20, 9u + unsigned(round));
        std::vector<QrFound> found = Read(page, round != 1);
        std::vector<std::string> values;
        for (const QrFound &f : found) {
            values.push_back(f.value);
            EXPECT_EQ(f.type, "QRCODE");
        }
        std::sort(values.begin(), values.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(values, expected);
    }
}

TEST_F(QrPages, TextAndNoisePagesGiveNothing) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kbtest::Page page = kbtest::MakePage(1200, 900);
        // Rounds 0 and 1 are text only; 2 and 3 are random black and white pixels, with round 3
        // blurred to give grey levels. Random pixels produce many short runs that may resemble
        // parts of a finder.
        if (round < 2) {
            kbtest::AddTextClutter(page, 31u + unsigned(round), 0);
        } else {
            std::mt19937 gen(77u + unsigned(round));
            for (uint8_t &v : page.grey) v = (gen() & 1) ? 0 : 255;
            if (round == 3) kbtest::BoxBlur(page, 1, 1);
        }
        // The two reads together try the page both as 1-bit and as grey, with the order swapped
        // from round to round.
        EXPECT_TRUE(Read(page, round % 2 == 1).empty());
        EXPECT_TRUE(Read(page, round % 2 == 0).empty());
    }
}

// A symbol whose data cannot be corrected: UNREAD with its rectangle when asked for.
TEST_F(QrPages, DamagedSymbolIsUnreadOnlyWhenAsked) {
    kbtest::QrOptions opt;
    opt.version = 3;
    opt.level = 1;
    kbtest::Symbol sym = kbtest::RenderQr("Damaged beyond repair", 4, opt);
    ASSERT_TRUE(sym.ok());
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    // Blot out the middle of the data area, well away from the finders and format words.
    const int m = sym.modulePx, x0 = 40 + sym.marginPx;
    // The blot is about nine modules square, so it touches at least ten codewords, while level L
    // at version 3 can correct seven. It ends before module 20, where the alignment pattern
    // begins, so the symbol can still be located.
    kbtest::FillRect(page, x0 + 10 * m, x0 + 10 * m, x0 + 19 * m, x0 + 19 * m, 0);
    EXPECT_TRUE(Read(page).empty());
    s->pOptions->ReportUnreadBarcodes = 4;
    std::vector<QrFound> found = Read(page);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, "UNREAD");
    // Version 3 is 29 modules wide, so the rectangle must reach within three modules of both
    // sides: it describes the whole symbol and not just one finder.
    EXPECT_LE(found[0].left, x0 + 3 * m);
    EXPECT_GE(found[0].right, x0 + 26 * m);
    // Bit 4 alone asks for it; the other bits do not.
    s->pOptions->ReportUnreadBarcodes = 1 | 8;
    EXPECT_TRUE(Read(page).empty());
}

// Finder runs keep their shape on a tilted symbol: grey pages read at any tilt.
// On 1-bit pages a finder must follow a quiet zone on its row, which only the
// finders that a row meets first have beyond a few degrees of tilt.
TEST_F(QrPages, TiltedSymbols) {
    struct Case { int version, px, angle; bool grey; };
    const Case cases[] = {
        {1, 3, 5, true},  {2, 3, 10, true}, {5, 5, 15, true}, {10, 3, 20, true}, {2, 5, 25, true},
        {7, 4, 30, true}, {1, 5, 35, true}, {10, 5, 40, true}, {2, 3, 5, false}, {1, 5, 10, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " angle " + std::to_string(c.angle));
        kbtest::QrOptions opt;
        opt.version = c.version;
        kbtest::Symbol sym = kbtest::RenderQr("Tilted", c.px, opt);
        ASSERT_TRUE(sym.ok());
        std::vector<QrFound> found = Read(kbtest::PageWithSymbol(sym, 40, c.angle), c.grey);
        // ASSERT ends the whole test at the first failing tilt, so the cases after it are not
        // tried in that run.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Tilted");
    }
}

TEST_F(QrPages, LightOnDarkSymbolsOnlyWithQrCodeReadInverted) {
    kbtest::Symbol sym = kbtest::RenderQr("Inverted QR", 4);
    ASSERT_TRUE(sym.ok());
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    kbtest::Invert(page);
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "1-bit");
        o->QrCodeReadInverted = 1;
        std::vector<QrFound> found = Read(page, grey);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Inverted QR");
        // The same page is read again with the option off, which shows that the option alone makes
        // the difference. Both values are set inside the loop because the second pass would
        // otherwise start with 0.
        o->QrCodeReadInverted = 0;
        EXPECT_TRUE(Read(page, grey).empty());
    }
}

TEST_F(QrPages, UprightSymbolIsDecodedDuringThePass) {
    // A row through the two top finders finds the third at once: the page entry
    // has nothing left to do, and without MultipleRead does not search triples.
    kbtest::Symbol sym = kbtest::RenderQr("Read in the rows", 3);
    ASSERT_TRUE(sym.ok());
    // Switches off the triple search, so a symbol missed by the row pass could not be picked up
    // afterwards and hide the miss.
    o->MultipleRead = 0;
    std::vector<QrFound> found = Read(kbtest::PageWithSymbol(sym, 30), true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "Read in the rows");
    // The value alone would not tell which stage decoded the symbol; this counter ties the read to
    // the row pass.
    EXPECT_EQ(s->bQrDecodedInRows, 1);
}

}  // namespace
