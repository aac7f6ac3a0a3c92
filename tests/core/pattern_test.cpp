// The Pattern filter: expression syntax, the hidden check digit and the
// per-thread cache of compiled expressions.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/pattern.h"
#include "core/state.h"

namespace {

// The three option fields are written to the session before the row is tested; expected is 1 when
// the value passes the filter.
struct PatternCase {
    const char *pattern, *value, *type;
    u16 showCheckDigit, code39Checksum, code25Checksum;
    int expected;
};

// For Code 39 and Code 2 of 5 the last character is hidden only if ShowCheckDigit and the checksum
// option of that same type are both on; EAN and UPC need ShowCheckDigit alone. So 123456X is
// tested as 123456 and fits six digits, but with either option off all seven characters count and
// it fails.
const PatternCase kCases[] = {
    {"", "ANYTHING", "CODE128", 0, 0, 0, 1},
    {"^[0-9]+$", "", "CODE128", 0, 0, 0, 1},  // an empty value always passes
    {"^[0-9]+$", "123", "CODE128", 0, 0, 0, 1},
    {"^[0-9]+$", "12A", "CODE128", 0, 0, 0, 0},
    {"^abc$", "ABC", "CODE128", 0, 0, 0, 1},  // case-insensitive
    {"B", "ABC", "CODE128", 0, 0, 0, 1},      // found anywhere in the value
    {"^B", "ABC", "CODE128", 0, 0, 0, 0},
    {"^(AB|CD)+$", "ABCDAB", "CODE128", 0, 0, 0, 1},  // extended syntax
    {"^A{3}$", "AAA", "CODE128", 0, 0, 0, 1},
    {"^A{3}$", "AAAA", "CODE128", 0, 0, 0, 0},
    {"([", "ABC", "CODE128", 0, 0, 0, 1},  // does not compile: passes
    // The check character is hidden while it is shown and checked.
    {"^[0-9]{6}$", "123456X", "CODE39", 1, 1, 0, 1},
    {"^[0-9]{6}$", "123456X", "CODE39 EXTENDED", 1, 1, 0, 1},
    {"^[0-9]{6}$", "123456X", "CODE39", 0, 1, 0, 0},
    {"^[0-9]{6}$", "123456X", "CODE39", 1, 0, 0, 0},
    {"^[0-9]{6}$", "1234567", "CODE25", 1, 0, 1, 1},
    {"^[0-9]{6}$", "1234567", "CODE25", 1, 1, 0, 0},
    {"^[0-9]{12}$", "4006381333931", "EAN13", 1, 0, 0, 1},
    {"^[0-9]{7}$", "96385074", "EAN8", 1, 0, 0, 1},
    {"^[0-9]{11}$", "036000291452", "UPCA", 1, 0, 0, 1},
    {"^[0-9]{12}$", "4006381333931", "EAN13", 0, 0, 0, 0},
    {"^[0-9]{6}$", "1234567", "CODE128", 1, 1, 1, 0},
    {"7$", "1234567", "EAN13", 1, 0, 0, 0},  // the end of the test is before the check digit
    {"6$", "1234567", "EAN13", 1, 0, 0, 1},
};

TEST(PatternFilter, CasesTable) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    int index = 0;
    for (const PatternCase &c : kCases) {
        // One session serves all rows, so each row sets all three options and inherits nothing
        // from the one before.
        s->pOptions->ShowCheckDigit = c.showCheckDigit;
        s->pOptions->Code39Checksum = c.code39Checksum;
        s->pOptions->Code25Checksum = c.code25Checksum;
        // A copy of the text to compare with afterwards: hiding the check digit must not leave the
        // caller's value shortened.
        std::string before = c.value;
        EXPECT_EQ(_qv_pattern_test(s, c.value, c.pattern, c.type), c.expected)
            << "case " << index << ": /" << c.pattern << "/ on " << c.value << " (" << c.type << ")";
        EXPECT_EQ(before, c.value) << "case " << index;
        ++index;
    }
    _qv_free_session(s);
}

TEST(PatternFilter, CacheStaysSmallAndAnswersStayRight) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    // Run on a thread of its own so that the cache starts empty.
    std::thread worker([s] {
        EXPECT_EQ(_qv_pattern_cache_size(), 0);
        // Twenty patterns do not fit in eight slots, so the later rounds ask for expressions that
        // have been pushed out and must be compiled again with the same answers.
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 20; ++k) {
                std::string pattern = "^V" + std::to_string(k) + "$";
                // The small v relies on matching without regard to case. The miss, such as V105
                // for pattern 5, fails on the anchored digits.
                std::string hit = "v" + std::to_string(k);
                std::string miss = "V" + std::to_string(k + 100);
                EXPECT_EQ(_qv_pattern_test(s, hit.c_str(), pattern.c_str(), "CODE128"), 1) << pattern;
                EXPECT_EQ(_qv_pattern_test(s, miss.c_str(), pattern.c_str(), "CODE128"), 0) << pattern;
                EXPECT_GE(_qv_pattern_cache_size(), 1);
                EXPECT_LE(_qv_pattern_cache_size(), 8);
            }
        }
        // One pattern used over and over takes one slot.
        for (int k = 0; k < 100; ++k) _qv_pattern_test(s, "123", "^[0-9]+$", "CODE128");
        // The rounds above may have filled the cache already, so only the upper bound can be
        // checked here.
        EXPECT_LE(_qv_pattern_cache_size(), 8);
    });
    // The worker uses the session, so it must end before the session is freed.
    worker.join();
    _qv_free_session(s);
}

TEST(PatternFilter, ThreadsKeepTheirOwnExpressions) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    std::thread threads[4];
    // One counter per thread, each written by its own thread alone and read after the joins, so no
    // lock is needed.
    int failures[4] = {0, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads[t] = std::thread([s, t, &failures] {
            std::string pattern = "^T" + std::to_string(t) + "[0-9]*$";
            for (int k = 0; k < 500; ++k) {
                std::string own = "T" + std::to_string(t) + std::to_string(k);
                // A value made for the next thread's pattern. If a thread were given another's
                // compiled expression, its own values would fail or these would pass, and either
                // is counted.
                std::string other = "T" + std::to_string((t + 1) % 4) + std::to_string(k);
                if (_qv_pattern_test(s, own.c_str(), pattern.c_str(), "CODE128") != 1) ++failures[t];
                if (_qv_pattern_test(s, other.c_str(), pattern.c_str(), "CODE128") != 0) ++failures[t];
            }
        });
    }
    // All threads share one session, so every join must come before the counters are read and the
    // session is freed.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
    _qv_free_session(s);
}

}  // namespace
