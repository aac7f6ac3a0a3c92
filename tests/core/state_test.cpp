// The session record: creation, options list, serial numbers and the small helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/state.h"

// Pins down what other code may assume of a new session, then tries the helpers at their limits. A
// new session points at itself as root, has no partner, uses one thread of each kind and holds a
// single options block that is both the current one and the head of the list. Each test that
// creates sessions also frees them, since the creating call hands ownership to its caller.
TEST(Session, FreshStateHasOneBlockAndItsWorkingValues) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pOptions, s->pOptionsList);
    EXPECT_EQ(s->pOptions->pNext, nullptr);
    EXPECT_EQ(s->pOptions->pPrev, nullptr);
    for (int k = 0; k < 4; ++k) {
        // The first four values start at -1 and the other 33 at 0, so a rectangle nobody has set
        // differs from one set to zeros.
        EXPECT_EQ(s->ScanRect.v[k], -1) << k;
        EXPECT_EQ(s->savedScanRect.v[k], -1) << k;
    }
    for (int k = 4; k < 37; ++k) EXPECT_EQ(s->ScanRect.v[k], 0) << k;
    static const uint8_t masks[9] = {0x00, 0x01, 0x11, 0x25, 0x55, 0xD6, 0xDD, 0xFE, 0xFF};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(s->skewMasks[k], masks[k]) << k;
        EXPECT_EQ(__builtin_popcount(s->skewMasks[k]), k) << k;  // entry k has k bits set
    }
    EXPECT_EQ(s->lastPdf417Start[0], -1);
    EXPECT_EQ(s->lastPdf417Start[1], -1);
    EXPECT_EQ(s->stopWaitMs, -1);
    EXPECT_EQ(s->pRootSession, s);
    EXPECT_EQ(s->pPartner, nullptr);
    EXPECT_EQ(s->nPageThreads, 1);
    EXPECT_EQ(s->nRowThreads, 1);
    EXPECT_EQ(s->bTimedOut.load(), 0);
    EXPECT_EQ(s->b2DTimedOut.load(), 0);
    EXPECT_EQ(s->pCandidates, nullptr);
    EXPECT_EQ(s->ppFound, nullptr);
    EXPECT_EQ(s->nResultCapacity, 0);
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        EXPECT_EQ(s->workers[k].hThread, nullptr);
        EXPECT_EQ(s->workers[k].pSession, nullptr);
    }
    _qv_free_session(s);
}

TEST(Session, SerialNumbersAreConsecutive) {
    BarcodeState *a = _qv_create_session();
    BarcodeState *b = _qv_create_session();
    ASSERT_TRUE(a && b);
    // The sum is computed as int, so the cast is needed for the wrap: after 65535 the next number
    // is 0.
    EXPECT_EQ(static_cast<uint16_t>(a->serialNo + 1), b->serialNo);
    _qv_free_session(a);
    _qv_free_session(b);
}

TEST(Session, FreeingFreesTheWholeOptionsList) {
    // A settings file may add blocks; the sanitizer build catches any leak here.
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    BarcodeOptions *last = s->pOptionsList;
    for (int i = 0; i < 3; ++i) {
        // The copy also takes over the links of last, so both are overwritten before the block is
        // hooked in at the end.
        auto *b = new BarcodeOptions(*last);
        b->pPrev = last;
        b->pNext = nullptr;
        last->pNext = b;
        last = b;
    }
    s->TifSplitValues = static_cast<char *>(malloc(8));
    std::strcpy(s->TifSplitValues, "1=A");
    // Nothing is asserted afterwards. The blocks came from new and the text from malloc, and the
    // call has to release each in its matching way.
    _qv_free_session(s);
}

TEST(Session, CaseFoldingComparesOnlyAsciiLetters) {
    struct Case {
        const char *a, *b;
        size_t n;
        // The two results can differ: "abc" and "abd" are unequal as a whole but equal over their
        // first 2 characters. A limit past the end, such as 99, stops at the terminator.
        int sign, signN;  // sign of _qv_stricmp, of _qv_strnicmp(n)
    };
    static const Case cases[] = {
        {"Abc.TIF", "abc.tif", 99, 0, 0},
        {"abc", "abd", 2, -1, 0},
        {"ABD", "abc", 3, 1, 1},
        {"\xC4pfel", "\xE4pfel", 9, -1, -1},  // Latin-1 letters are not folded
        {"ab", "abc", 2, -1, 0},
        {"", "", 0, 0, 0},
        {"[", "{", 1, -1, -1},  // '[' is not a letter: it is not folded to '{'
    };
    // Reduces a result to -1, 0 or 1, because the size of the difference is not part of what is
    // promised.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(sign(_qv_stricmp(cases[i].a, cases[i].b)), cases[i].sign) << "case " << i;
        EXPECT_EQ(sign(_qv_strnicmp(cases[i].a, cases[i].b, cases[i].n)), cases[i].signN) << "case " << i;
    }
}

TEST(Session, WithinAndBoundedCopy) {
    // The limit itself still counts as within, and the order of the values doesn't matter. These
    // numbers are exact in binary, so rounding cannot tip the comparison.
    EXPECT_EQ(_qv_within(1.0f, 1.5f, 0.5f), 1);
    EXPECT_EQ(_qv_within(1.5f, 1.0f, 0.5f), 1);
    EXPECT_EQ(_qv_within(1.0f, 1.6f, 0.5f), 0);
    char buf[5];
    // Filling with 'z' leaves no zero byte, so the terminator must come from the copy: 5 bytes
    // hold "abcd" and the zero.
    std::memset(buf, 'z', sizeof buf);
    _qv_copy_text(buf, sizeof buf, "abcdefgh");
    EXPECT_STREQ(buf, "abcd");
    // A null source empties the buffer instead of leaving the old text.
    _qv_copy_text(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "");
}
