// Result-text primitives, the output encodings chosen by Encoding, their output
// bound, and the Shift JIS lookup used for QR Kanji data.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/encoders.h"
#include "core/state.h"

namespace {

std::string Hex(const std::string &s) {
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A text in a heap buffer of exactly the size the encoders may fill, so that the
// sanitizer build reports any write past it.
struct Buffer {
    std::vector<char> b;
    explicit Buffer(const std::string &s, size_t size = QV_ENCODE_BUFFER_SIZE)
        : b(size, '\x55') {
        std::memcpy(b.data(), s.c_str(), s.size() + 1);
    }
    char *data() { return b.data(); }
    std::string str() const { return std::string(b.data()); }
};

std::string Repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---------------------------------------------------------------- well-formed UTF-8

struct ValidCase {
    const char *text;
    int length;  // -1: strlen
    int expected;
};

TEST(EncodersUtf8, ValidityOfByteSequences) {
    static const ValidCase cases[] = {
        {"abc", -1, 1},
        {"\t\r\n", -1, 1},
        {"a b~", -1, 1},
        {"", 0, 0},
        {"\x01", -1, 0},
        {"\x1F", -1, 0},
        {"\x7F", -1, 0},
        {"a\0b", 3, 0},                 // NUL inside the length
        {"\x80", -1, 0},                // stray continuation byte
        {"\xC0\x80", -1, 0},            // overlong NUL
        {"\xC1\xBF", -1, 0},            // overlong
        {"\xC2\x80", -1, 1},
        {"\xDF\xBF", -1, 1},
        {"\xC3", -1, 0},                // cut pair
        {"\xC3\x28", -1, 0},            // bad continuation
        {"\xE0\x9F\xBF", -1, 0},        // overlong triple
        {"\xE0\xA0\x80", -1, 1},
        {"\xE1\x80\x80", -1, 1},
        {"\xEC\xBF\xBF", -1, 1},
        {"\xED\x9F\xBF", -1, 1},
        {"\xED\xA0\x80", -1, 0},        // surrogate
        {"\xEE\x80\x80", -1, 1},
        {"\xEF\xBF\xBF", -1, 1},
        {"\xE2\x82", -1, 0},            // cut triple
        {"\xE2\x28\xA1", -1, 0},
        {"\xE2\x82\x28", -1, 0},
        {"\xF0\x8F\xBF\xBF", -1, 0},    // overlong quad
        {"\xF0\x90\x80\x80", -1, 1},
        {"\xF3\xBF\xBF\xBF", -1, 1},
        {"\xF4\x8F\xBF\xBF", -1, 1},
        {"\xF4\x90\x80\x80", -1, 0},    // above U+10FFFF
        {"\xF5\x80\x80\x80", -1, 0},
        {"\xFF", -1, 0},
        {"\xF0\x9F\x98", -1, 0},        // cut quad
        {"\xF0\x9F\x98\x28", -1, 0},
        {"caf\xC3\xA9", -1, 1},
        {"caf\xC3\xA9", 4, 0},          // length cuts the last character
        {"ab\x01", 2, 1},               // only the first length bytes count
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const ValidCase &c = cases[i];
        int len = c.length < 0 ? static_cast<int>(std::strlen(c.text)) : c.length;
        EXPECT_EQ(_qv_is_valid_utf8(c.text, len), c.expected)
            << "case " << i << ": " << Hex(std::string(c.text, len));
    }
    EXPECT_EQ(_qv_is_valid_utf8(nullptr, 5), 0);
    EXPECT_EQ(_qv_is_valid_utf8("abc", -1), 0);
}

// ---------------------------------------------------------------- append and read back

struct AppendCase {
    int32_t codePoint;
    const char *bytes;  // what is appended ("" for nothing)
};

TEST(EncodersUtf8, AppendWritesEachFormAndReadsBack) {
    static const AppendCase cases[] = {
        {0x41, "A"},
        {0x01, "\x01"},
        {0x7F, "\x7F"},
        {0, "\xC0\x80"},  // keeps the text terminated
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, ""},
        {0x7FFFFFFF, ""},
        {-1, ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const AppendCase &c = cases[i];
        char buf[16];
        std::memset(buf, 0x55, sizeof(buf));  // a missing terminator shows as 'U'
        std::strcpy(buf, "x");
        _qv_utf8_append(buf, c.codePoint);
        std::string want = std::string("x") + c.bytes;
        EXPECT_EQ(Hex(buf), Hex(want)) << "case " << i << ": U+" << std::hex << c.codePoint;

        if (*c.bytes == '\0') continue;
        int len = static_cast<int>(std::strlen(buf));
        int pos = 1;
        EXPECT_EQ(_qv_utf8_next(&pos, buf, len), c.codePoint) << "case " << i;
        EXPECT_EQ(pos, len) << "case " << i;
        EXPECT_EQ(_qv_utf8_next(&pos, buf, len), -1) << "case " << i;
        EXPECT_EQ(pos, len) << "case " << i;
    }
}

TEST(EncodersUtf8, AppendAsciiText) {
    char buf[32] = "AB";
    EXPECT_EQ(_qv_utf8_append_bytes(buf, "0123"), 4);
    EXPECT_STREQ(buf, "AB0123");
    EXPECT_EQ(_qv_utf8_append_bytes(buf, ""), 0);
    EXPECT_STREQ(buf, "AB0123");
    char empty[8] = "";
    EXPECT_EQ(_qv_utf8_append_bytes(empty, "9"), 1);
    EXPECT_STREQ(empty, "9");
}

struct NextCase {
    const char *text;
    int length;  // -1: strlen
    int start;
    int32_t expected;
    int endPosition;
};

TEST(EncodersUtf8, NextHandlesStrayAndCutSequences) {
    static const NextCase cases[] = {
        {"a", -1, 0, 'a', 1},
        {"\x80", -1, 0, 0x80, 1},             // stray continuation byte is its own value
        {"\xBF", -1, 0, 0xBF, 1},
        {"\xC3\xA9", -1, 0, 0xE9, 2},
        {"\xC3\x41", -1, 0, 0xC1, 2},         // continuation bytes are not checked
        {"\xC3", -1, 0, -1, 0},               // cut pair: position stays
        {"\xC3\xA9", 1, 0, -1, 0},            // cut by the length, not the terminator
        {"a\xE2\x82", -1, 1, -1, 1},          // cut triple
        {"\xE2\x82\xAC", -1, 0, 0x20AC, 3},
        {"\xF0\x9F\x98", -1, 0, -1, 0},       // cut quad
        {"\xF0\x9F\x98\x80", -1, 0, 0x1F600, 4},
        {"\xFF\xBF\xBF\xBF", -1, 0, 0x1FFFFF, 4},
        {"ab", -1, 2, -1, 2},                 // at the end
        {"ab", -1, 5, -1, 5},                 // beyond the end
        {"ab", -1, -1, -1, -1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const NextCase &c = cases[i];
        int len = c.length < 0 ? static_cast<int>(std::strlen(c.text)) : c.length;
        int pos = c.start;
        EXPECT_EQ(_qv_utf8_next(&pos, c.text, len), c.expected) << "case " << i;
        EXPECT_EQ(pos, c.endPosition) << "case " << i;
    }
}

TEST(EncodersUtf8, NextWalksMixedText) {
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const int32_t want[] = {'a', 0xE9, 0x20AC, 0x1F600, 'z', -1};
    int len = static_cast<int>(std::strlen(text));
    int pos = 0;
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i)
        EXPECT_EQ(_qv_utf8_next(&pos, text, len), want[i]) << "step " << i;
    EXPECT_EQ(pos, len);
}

struct ToBytesCase {
    std::string in;
    std::string out;  // may hold NUL bytes
};

TEST(EncodersUtf8, ToBytesKeepsCodePointsBelow256) {
    const ToBytesCase cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xC3\xBF\xC4\x80", "\xFF"},              // U+00FF kept, U+0100 dropped
        {"a\xE2\x82\xAC" "b", "ab"},
        {"a\xF0\x9F\x98\x80" "b", "ab"},
        {std::string("a\xC0\x80" "b"), std::string("a\0b", 3)},  // 0 becomes a byte too
        {"ab\xC3", "ab"},                          // cut sequence ends the text
        {"", ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Buffer buf(cases[i].in);
        int n = _qv_utf8_to_bytes(buf.data());
        ASSERT_EQ(n, static_cast<int>(cases[i].out.size())) << "case " << i;
        EXPECT_EQ(Hex(std::string(buf.data(), n + 1)), Hex(cases[i].out + '\0')) << "case " << i;
    }
}

// ---------------------------------------------------------------- Encoding values

struct EncodingCase {
    int encoding;
    int qpCharSet;
    std::string in;
    std::string out;
};

TEST(EncodersEncoding, EachEncodingValue) {
    const std::string cafe = "caf\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const EncodingCase cases[] = {
        {0, 0, cafe, "caf\xE9"},
        {1, 0, cafe, "caf=E9"},
        {1, 1, cafe, "caf=C3=A9"},
        {2, 0, cafe, "caf&#233;"},
        {3, 0, cafe, cafe},
        {3, 1, cafe, cafe},
        {9, 0, cafe, cafe},  // unknown values leave the text as it is
        {0, 1, cafe, "caf\xE9"},
        {2, 1, cafe, "caf&#233;"},

        {0, 0, "a=b&c", "a=b&c"},
        {1, 0, "a=b&c", "a=3Db&c"},
        {1, 1, "a=b&c", "a=3Db&c"},
        {2, 0, "a=b&c", "a=b&#38;c"},

        {0, 0, "x\ry\nz\t", "x\ry\nz\t"},
        {1, 0, "x\ry\nz\t", "x=0Dy\nz=09"},
        {1, 1, "x\ry\nz\t", "x=0Dy\nz=09"},
        {2, 0, "x\ry\nz\t", "x&#13;y\nz&#9;"},

        {1, 0, " ~\x7F", " ~=7F"},
        {2, 0, " ~\x7F", " ~&#127;"},

        {0, 0, "\xC3\xBF\xC4\x80", "\xFF"},  // last Latin-1 point kept, next dropped
        {1, 0, "\xC3\xBF\xC4\x80", "=FF"},
        {1, 1, "\xC3\xBF\xC4\x80", "=C3=BF=C4=80"},
        {2, 0, "\xC3\xBF\xC4\x80", "&#255;&#256;"},

        {0, 0, "a" + euro + "b", "ab"},
        {1, 0, "a" + euro + "b", "ab"},
        {1, 1, "a" + euro + "b", "a=E2=82=ACb"},
        {2, 0, "a" + euro + "b", "a&#8364;b"},
        {2, 0, "\xF0\x9F\x98\x80", "&#128512;"},
        {0, 0, "\xF0\x9F\x98\x80", ""},

        // NUL written the two-byte way
        {0, 0, "a\xC0\x80" "b", "ab"},
        {1, 0, "a\xC0\x80" "b", "a=00b"},
        {1, 1, "a\xC0\x80" "b", "a=C0=80b"},
        {2, 0, "a\xC0\x80" "b", "a&#0;b"},

        // a stray continuation byte reads as its own value
        {0, 0, "a\x80" "b", "a\x80" "b"},
        {1, 0, "a\x80" "b", "a=80b"},
        {2, 0, "a\x80" "b", "a&#128;b"},

        // a sequence cut by the end of the text ends the reading
        {0, 0, "ab\xC3", "ab"},
        {1, 0, "ab\xC3", "ab"},
        {1, 1, "ab\xC3", "ab=C3"},
        {2, 0, "ab\xC3", "ab"},

        {0, 0, "", ""},
        {1, 0, "", ""},
        {1, 1, "", ""},
        {2, 0, "", ""},
    };
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->pOptions, nullptr);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const EncodingCase &c = cases[i];
        s->pOptions->Encoding = static_cast<u16>(c.encoding);
        s->pOptions->QuotedPrintableCharSet = static_cast<u16>(c.qpCharSet);
        Buffer buf(c.in);
        _qv_apply_encoding(s, buf.data());
        EXPECT_EQ(Hex(buf.str()), Hex(c.out))
            << "case " << i << ": Encoding " << c.encoding << " charset " << c.qpCharSet
            << " input " << Hex(c.in);
    }
    _qv_free_session(s);
}

TEST(EncodersEncoding, ReadsTheCurrentOptionsBlock) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    BarcodeOptions other = *s->pOptions;
    s->pOptions->Encoding = 0;
    other.Encoding = 2;
    BarcodeOptions *first = s->pOptions;
    s->pOptions = &other;
    Buffer buf("caf\xC3\xA9");
    _qv_apply_encoding(s, buf.data());
    EXPECT_EQ(buf.str(), "caf&#233;");
    s->pOptions = first;
    _qv_free_session(s);
}

// ---------------------------------------------------------------- output bound

enum Encoder { kLatin1, kQp, kQpBytes, kCharRefs, kToBytes };

struct BoundCase {
    Encoder encoder;
    std::string in;  // the text, whatever its length
    size_t outLength;
    std::string tail;  // the output's last characters
};

void RunEncoder(Encoder e, char *text) {
    switch (e) {
    case kLatin1: _qv_encode_latin1(text); break;
    case kQp: _qv_encode_quoted_printable(text); break;
    case kQpBytes: _qv_encode_quoted_printable_bytes(text); break;
    case kCharRefs: _qv_encode_char_refs(text); break;
    case kToBytes: _qv_utf8_to_bytes(text); break;
    }
}

TEST(EncodersBound, OutputStopsAtTheLimit) {
    const std::string e = "\xC3\xA9";          // U+00E9
    const std::string astral = "\xF0\x90\x80\x80";  // U+10000, "&#65536;"
    const BoundCase cases[] = {
        // copied characters are cut at the limit
        {kLatin1, Repeat("a", 9000), 8187, "aaa"},
        {kQp, Repeat("a", 9000), 8187, "aaa"},
        {kQpBytes, Repeat("a", 9000), 8187, "aaa"},
        {kCharRefs, Repeat("a", 9000), 8187, "aaa"},
        {kToBytes, Repeat("a", 9000), 8187, "aaa"},
        {kLatin1, Repeat(e, 9000), 8187, "\xE9\xE9"},
        // growing encodings: 2729 elements of 3 end exactly at the limit
        {kQp, Repeat("=", 4000), 8187, "=3D"},
        {kQpBytes, Repeat(e, 4000), 8187, "=C3=A9=C3"},  // an odd count of bytes
        // elements that start below the limit may pass it, as long as 8191 is kept
        {kCharRefs, Repeat(e, 4000), 8190, "&#233;"},
        {kCharRefs, Repeat("&", 4000), 8190, "&#38;"},
        {kCharRefs, Repeat("a", 8186) + "&", 8191, "a&#38;"},
        {kQp, Repeat("a", 8186) + "=", 8189, "a=3D"},
        // an element that would not fit in 8191 ends the text before it
        {kCharRefs, Repeat(astral, 2000), 8184, "&#65536;"},
        {kCharRefs, Repeat("a", 8186) + e, 8186, "aaa"},
        {kQp, Repeat("a", 8185) + "==", 8188, "a=3D"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const BoundCase &c = cases[i];
        // Exactly the buffer the encoders may fill, or the input's own size if larger.
        Buffer buf(c.in, std::max(c.in.size() + 1, static_cast<size_t>(QV_ENCODE_BUFFER_SIZE)));
        RunEncoder(c.encoder, buf.data());
        std::string out = buf.str();
        EXPECT_EQ(out.size(), c.outLength) << "case " << i;
        EXPECT_LT(out.size(), static_cast<size_t>(QV_ENCODE_BUFFER_SIZE)) << "case " << i;
        ASSERT_GE(out.size(), c.tail.size()) << "case " << i;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << "case " << i;
    }
}

TEST(EncodersBound, ToBytesReturnsTheCutLength) {
    Buffer buf(Repeat("\xC3\xA9", 4095));  // 8190 bytes, 4095 code points
    EXPECT_EQ(_qv_utf8_to_bytes(buf.data()), 4095);
    Buffer big(Repeat("b", 9000), 9001);
    EXPECT_EQ(_qv_utf8_to_bytes(big.data()), QV_ENCODE_MAX_TEXT);
    EXPECT_EQ(std::strlen(big.data()), static_cast<size_t>(QV_ENCODE_MAX_TEXT));
}

// ---------------------------------------------------------------- Shift JIS

struct SjisCase {
    uint32_t code;
    int32_t unicode;
};

TEST(EncodersSjis, Lookups) {
    static const SjisCase cases[] = {
        // the three points where the table differs from plain ASCII / the codec
        {0x5C, 0x00A5},
        {0x7E, 0x203E},
        {0x815F, 0x005C},
        // first and last of each range
        {0x20, 0x20},
        {0x7D, 0x7D},
        {0xA1, 0xFF61},
        {0xDF, 0xFF9F},
        {0x8140, 0x3000},
        {0xEAA4, 0x7199},
        // across the table
        {0x41, 0x41},
        {0x8160, 0x301C},
        {0x817C, 0x2212},
        {0x8191, 0x00A2},
        {0x824F, 0xFF10},
        {0x82A0, 0x3042},
        {0x8340, 0x30A1},
        {0x839F, 0x0391},
        {0x8440, 0x0410},
        {0x849F, 0x2500},
        {0x84BE, 0x2542},
        {0x889F, 0x4E9C},
        {0x88FC, 0x852D},
        {0x9040, 0x62ED},
        {0x9872, 0x8155},  // last level 1 kanji
        {0x989F, 0x5F0C},  // first level 2 kanji
        {0x9FFC, 0x6ECC},
        {0xE040, 0x6F3E},
        {0xEA9F, 0x582F},
        // no mapping: controls, gaps, extensions outside JIS X 0208, junk
        {0x00, -1},
        {0x0A, -1},
        {0x1F, -1},
        {0x7F, -1},
        {0x80, -1},
        {0xA0, -1},
        {0xE0, -1},
        {0xFF, -1},
        {0x813F, -1},
        {0x817F, -1},
        {0x81AD, -1},
        {0x8540, -1},  // rows 9-15: vendor extensions only
        {0x8740, -1},
        {0x9873, -1},  // end of level 1 kanji
        {0xEAA5, -1},
        {0xEB40, -1},
        {0xED40, -1},
        {0xF040, -1},  // user-defined area
        {0xFA40, -1},
        {0xFFFF, -1},
        {0x10000, -1},
        {0x10041, -1},
        {0xFFFFFFFFu, -1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(_qv_sjis_to_unicode(cases[i].code), cases[i].unicode)
            << "case " << i << ": 0x" << std::hex << cases[i].code;
    }
}

TEST(EncodersSjis, AsciiRangeMapsToItselfExceptTwo) {
    for (uint32_t b = 0x20; b <= 0x7E; ++b) {
        if (b == 0x5C || b == 0x7E) continue;
        EXPECT_EQ(_qv_sjis_to_unicode(b), static_cast<int32_t>(b)) << std::hex << b;
    }
    for (uint32_t b = 0xA1; b <= 0xDF; ++b)
        EXPECT_EQ(_qv_sjis_to_unicode(b), static_cast<int32_t>(0xFF61 + (b - 0xA1))) << std::hex << b;
}

TEST(EncodersSjis, TableHoldsEveryPairOnce) {
    // Over the whole 16-bit code space: the count of codes with a mapping is the
    // table size, so nothing is lost to ordering and nothing is found twice.
    int found = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code)
        if (_qv_sjis_to_unicode(code) != -1) ++found;
    EXPECT_EQ(found, QV_SJIS_TABLE_SIZE);
    EXPECT_EQ(QV_SJIS_TABLE_SIZE, 7037);
}

// Cross-check with the C library's own Shift JIS converter, an independent source:
// it agrees on every code but 0x815F, which it maps to the full-width reverse solidus.
TEST(EncodersSjis, AgreesWithTheSystemConverter) {
    iconv_t cd = iconv_open("UTF-32LE", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no SHIFT_JIS converter";
    auto convert = [&](uint32_t code) -> int32_t {
        unsigned char in[2];
        size_t inLeft = 1;
        if (code < 256) {
            in[0] = static_cast<unsigned char>(code);
        } else {
            in[0] = static_cast<unsigned char>(code >> 8);
            in[1] = static_cast<unsigned char>(code & 0xFF);
            inLeft = 2;
        }
        uint32_t out[2] = {0, 0};
        char *ip = reinterpret_cast<char *>(in);
        char *op = reinterpret_cast<char *>(out);
        size_t outLeft = sizeof(out);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
            outLeft != sizeof(out) - 4)
            return -1;
        return static_cast<int32_t>(out[0]);
    };
    int compared = 0, differing = 0;
    for (uint32_t code = 0x20; code <= 0xFFFF; ++code) {
        int32_t ours = _qv_sjis_to_unicode(code);
        if (ours == -1) continue;
        ++compared;
        int32_t theirs = convert(code);
        if (code == 0x815F) {
            EXPECT_EQ(theirs, 0xFF3C);
            continue;
        }
        if (ours != theirs && ++differing <= 10)
            ADD_FAILURE() << std::hex << "0x" << code << ": ours U+" << ours << ", converter U+"
                          << theirs;
    }
    iconv_close(cd);
    EXPECT_EQ(compared, QV_SJIS_TABLE_SIZE);
    EXPECT_EQ(differing, 0);
}

}  // namespace
