// What the Java binding does without the JVM: the text conversions between Java's
// UTF-16 and the library's UTF-8, and the sessions it hands out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/java_support.h"
#include "core/instance.h"
#include "core/properties.h"
#include "kavrelbarcode.h"

namespace {

struct Utf8Case {
    const char *bytes;
    std::u16string expected;
};

// Each maximal ill-formed subsequence is one U+FFFD (the Unicode practice that
// Java's own decoder follows).
const Utf8Case kUtf8Cases[] = {
    {"", u""},
    {"plain", u"plain"},
    {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"\xE4\xB8\xAD", u"\u4E2D"},
    {"\xF0\x9F\x93\x84", u"\U0001F4C4"},                 // a surrogate pair
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                 // the last code point
    {"a\xFF" "b", u"a\uFFFDb"},                          // a byte no sequence starts with
    {"a\x80\x80" "b", u"a\uFFFD\uFFFDb"},                // stray continuation bytes
    {"a\xC3" "b", u"a\uFFFDb"},                          // a cut two-byte sequence
    {"a\xE2\x82" "b", u"a\uFFFDb"},                      // a cut three-byte sequence
    {"a\xF0\x9F\x93", u"a\uFFFD"},                       // cut at the end of the text
    {"\xC0\xAF", u"\uFFFD\uFFFD"},                       // an overlong '/'
    {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},             // overlong in three bytes
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},             // an encoded surrogate (CESU)
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},   // above U+10FFFF
    {"\x81" "CODE", u"\uFFFDCODE"},                      // a linear read's unknown character
    {"\xE9t\xE9", u"\uFFFDt\uFFFD"},                     // Latin-1 bytes (Encoding 0)
};

TEST(JavaText, Utf8ToUtf16ReplacesEachIllFormedSequence) {
    for (size_t i = 0; i < sizeof kUtf8Cases / sizeof kUtf8Cases[0]; ++i) {
        std::u16string out;
        _qv_utf8_to_utf16(kUtf8Cases[i].bytes, out);
        EXPECT_EQ(out, kUtf8Cases[i].expected) << "case " << i << ": " << kUtf8Cases[i].bytes;
    }
    std::u16string out = u"old";
    _qv_utf8_to_utf16(nullptr, out);
    EXPECT_EQ(out, u"");
}

struct Utf16Case {
    std::vector<uint16_t> units;
    bool accepted;
    std::string expected;
};

const Utf16Case kUtf16Cases[] = {
    {{}, true, ""},
    {{'a', 'b'}, true, "ab"},
    {{0xE9}, true, "\xC3\xA9"},
    {{0x4E2D}, true, "\xE4\xB8\xAD"},
    {{0xD83D, 0xDCC4}, true, "\xF0\x9F\x93\x84"},           // one character, two units
    {{0xDBFF, 0xDFFF}, true, "\xF4\x8F\xBF\xBF"},
    {{'a', 0xD800, 'b'}, true, "a\xEF\xBF\xBD" "b"},       // a lone high surrogate
    {{'a', 0xDC00}, true, "a\xEF\xBF\xBD"},                // a lone low surrogate
    {{0xDC00, 0xD800}, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
    {{0xD800}, true, "\xEF\xBF\xBD"},                      // cut at the end
    {{'a', 0, 'b'}, false, ""},                            // no C text holds U+0000
};

TEST(JavaText, Utf16ToUtf8JoinsPairsAndRefusesNul) {
    for (size_t i = 0; i < sizeof kUtf16Cases / sizeof kUtf16Cases[0]; ++i) {
        const Utf16Case &c = kUtf16Cases[i];
        std::string out;
        const bool accepted = _qv_utf16_to_utf8(c.units.data(), c.units.size(), out);
        EXPECT_EQ(accepted, c.accepted) << "case " << i;
        if (accepted) {
            EXPECT_EQ(out, c.expected) << "case " << i;
        }
    }
}

TEST(JavaText, EveryCodePointSurvivesTheRoundTrip) {
    for (uint32_t c = 1; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 97)) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::vector<uint16_t> units;
        if (c < 0x10000) {
            units.push_back(static_cast<uint16_t>(c));
        } else {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        std::string utf8;
        ASSERT_TRUE(_qv_utf16_to_utf8(units.data(), units.size(), utf8));
        std::u16string back;
        _qv_utf8_to_utf16(utf8.c_str(), back);
        ASSERT_EQ(back, std::u16string(units.begin(), units.end())) << std::hex << c;
    }
}

int64_t handleOf(BarcodeInstance *instance) { return reinterpret_cast<intptr_t>(instance); }

TEST(JavaSessions, FreedHandlesAreRefusedAndNeverNameALaterSession) {
    BarcodeInstance *first = _qv_java_create_session();
    ASSERT_NE(first, nullptr);
    const int64_t stale = handleOf(first);
    EXPECT_EQ(_qv_java_session(stale), first);
    // File names from Java are UTF-8.
    uint16_t encoding = 0;
    _qv_get_property(first->pSession, 81, &encoding);
    EXPECT_EQ(encoding, 1);

    EXPECT_TRUE(_qv_java_free_session(stale));
    EXPECT_FALSE(_qv_java_free_session(stale));
    EXPECT_EQ(_qv_java_session(stale), nullptr);
    EXPECT_EQ(_qv_java_session(0), nullptr);
    EXPECT_FALSE(_qv_java_free_session(0));

    // The allocator hands freed blocks out again (calloc once its per-thread cache
    // of the size is full); the sessions made after these lie elsewhere, and the
    // stale handles freed again touch none of them.
    std::set<int64_t> freed = {stale};
    for (int i = 0; i < 32; ++i) {
        BarcodeInstance *s = _qv_java_create_session();
        ASSERT_NE(s, nullptr);
        freed.insert(handleOf(s));
    }
    for (int64_t h : freed) {
        if (h != stale) {
            EXPECT_TRUE(_qv_java_free_session(h));
        }
    }
    std::vector<BarcodeInstance *> later;
    for (int i = 0; i < 32; ++i) {
        later.push_back(_qv_java_create_session());
        ASSERT_NE(later.back(), nullptr);
        EXPECT_EQ(freed.count(handleOf(later.back())), 0u) << "session " << i << " at a freed address";
    }
    for (int64_t h : freed) EXPECT_FALSE(_qv_java_free_session(h));
    for (BarcodeInstance *s : later) EXPECT_TRUE(_qv_java_free_session(handleOf(s)));
    // A handle that was never handed out is no session either.
    BarcodeInstance *other = mtCreateBarcodeInstance();
    EXPECT_EQ(_qv_java_session(handleOf(other)), nullptr);
    EXPECT_FALSE(_qv_java_free_session(handleOf(other)));
    mtDestroyBarcodeInstance(other);
}

}  // namespace
