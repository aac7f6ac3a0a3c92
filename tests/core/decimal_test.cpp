// Decimal strings: the cases callers rely on, zero results as callers see them
// (the empty string or "0"), and the length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/decimal.h"

namespace {

// The result is the sign of the comparison: -1, 0 or 1. Leading zeros don't count and an empty
// string equals zero, so "900" against "0899" must give 1 although the second text is longer.
TEST(DecimalStrings, CompareMagnitudes) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    const Case cases[] = {
        {"007", "7", 0}, {"10", "9", 1}, {"123", "124", -1}, {"", "0", 0}, {"", "1", -1}, {"900", "0899", 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(_qv_decstr_compare(cases[i].a, cases[i].b), cases[i].expected) << i << " " << cases[i].a;
}

// Zero comes back in two forms, and both are pinned: "7" plus "-7" gives "0", while "0" plus "0",
// or two empty strings, gives the empty string. A caller testing for zero must accept either. The
// last row's 30-digit operands don't fit a 64-bit integer, so the sum has to be carried digit by
// digit.
TEST(DecimalStrings, SignedAddition) {
    struct Case {
        const char *a, *b, *expected;
    };
    const Case cases[] = {
        {"5", "-3", "2"},     {"10", "-9", "1"},   {"3", "-5", "-2"},      {"-4", "-6", "-10"},
        {"7", "-7", "0"},     {"0", "0", ""},      {"", "", ""},           {"-3", "5", "2"},
        {"-5", "3", "-2"},    {"999", "1", "1000"}, {"1000", "-1", "999"}, {"0042", "0008", "50"},
        {"123456789012345678901234567890", "987654321098765432109876543210", "1111111110111111111011111111100"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Left uninitialised and declared anew for each case, so the call itself has to write the
        // text and its terminator.
        char out[QV_DECSTR_BUFFER];
        EXPECT_EQ(_qv_decstr_add(cases[i].a, cases[i].b, out), 0);
        EXPECT_STREQ(out, cases[i].expected) << i << ": " << cases[i].a << " + " << cases[i].b;
    }
}

// The quotient goes to the second argument and the remainder is the return value: 1000 / 7 writes
// "142" and returns 6, as 7 x 142 = 994. A zero quotient is written as "0", as for 12 / 256. The
// last dividend is 2^64, one more than an unsigned 64-bit integer holds; divided by 256 it gives
// 2^56.
TEST(DecimalStrings, DivisionGivesQuotientAndRemainder) {
    struct Case {
        const char *num;
        int d;
        const char *quotient;
        int remainder;
    };
    const Case cases[] = {
        {"1000", 7, "142", 6}, {"707", 7, "101", 0}, {"12", 256, "0", 12}, {"1000000", 7, "142857", 1},
        {"0", 9, "0", 0},      {"65536", 256, "256", 0}, {"18446744073709551616", 256, "72057594037927936", 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char q[QV_DECSTR_BUFFER];
        EXPECT_EQ(_qv_decstr_divide(cases[i].num, q, cases[i].d), cases[i].remainder) << i;
        EXPECT_STREQ(q, cases[i].quotient) << i << ": " << cases[i].num << " / " << cases[i].d;
    }
}

// Unlike division, a zero product is the empty string, whichever factor is zero. Leading zeros of
// the input are dropped: "00012" x 900 gives "10800".
TEST(DecimalStrings, MultiplicationByAnInteger) {
    struct Case {
        const char *a;
        int n;
        const char *expected;
    };
    const Case cases[] = {
        {"5", 10, "50"},           {"123", 0, ""},  {"1", 4537077, "4537077"}, {"0", 900, ""},
        {"999", 999, "998001"},    {"00012", 900, "10800"},
        {"123456789012345678901234567890", 2013571, "248589010108377901010837790100835190"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char out[QV_DECSTR_BUFFER];
        EXPECT_EQ(_qv_decstr_multiply(cases[i].a, out, cases[i].n), 0);
        EXPECT_STREQ(out, cases[i].expected) << i << ": " << cases[i].a << " x " << cases[i].n;
    }
}

TEST(DecimalStrings, AppendRefusesToGrowPastTheLimit) {
    char s[QV_DECSTR_BUFFER] = "12";
    EXPECT_EQ(_qv_decstr_append_int(s, 345), 0);
    EXPECT_STREQ(s, "12345");
    std::string long97(97, '7');
    std::strcpy(s, long97.c_str());
    // Two more digits would make 99, so the call returns -1 and must leave the 97 digits as they
    // were, with no partial append. One more digit makes 98, which is still accepted.
    EXPECT_EQ(_qv_decstr_append_int(s, 12), -1);
    EXPECT_EQ(std::string(s), long97);
    EXPECT_EQ(_qv_decstr_append_int(s, 1), 0);
    EXPECT_EQ(std::strlen(s), 98u);
}

TEST(DecimalStrings, OversizedResultsStayInTheirBuffers) {
    // 98 nines times 900 would need 101 digits: the result is cut, not overrun.
    const std::string nines(98, '9');
    char out[QV_DECSTR_BUFFER];
    _qv_decstr_multiply(nines.c_str(), out, 900);
    EXPECT_LE(std::strlen(out), size_t(QV_DECSTR_MAX_DIGITS));
    // The sum of two 98-digit numbers can carry into a 99th digit, as it does here, hence the
    // extra one in the bound below.
    _qv_decstr_add(nines.c_str(), nines.c_str(), out);
    EXPECT_LE(std::strlen(out), size_t(QV_DECSTR_MAX_DIGITS) + 1);
}

}  // namespace
