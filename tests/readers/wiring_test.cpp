// The library's reader table, as the drivers and the tests take it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/linedriver.h"
#include "readers/wiring.h"
#include "support/linear_lines.h"

namespace {

// Tests and callers of the subset helpers choose readers by name: a name given twice
// would install two readers where one was asked for.
TEST(Wiring, ReaderNamesAreUniqueAndEveryBuiltReaderHasItsOption) {
    int count = 0;
    const QvLinearReaderEntry *table = _qv_wired_readers(&count);
    ASSERT_GT(count, 0);
    std::set<std::string> names;
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(table[k].name);
        EXPECT_TRUE(names.insert(table[k].name).second);
        EXPECT_NE(table[k].enable, nullptr);
    }
}

TEST(Wiring, SubsetsKeepTableOrderWhateverOrderTheyAreAskedIn) {
    const auto picked = kbtest::WiredReaders({"UPC-E", "Code 39", "EAN-13"});
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_STREQ(picked[0].name, "Code 39");
    EXPECT_STREQ(picked[1].name, "EAN-13");
    EXPECT_STREQ(picked[2].name, "UPC-E");
}

}  // namespace
