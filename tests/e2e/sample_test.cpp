// The sample the README's main job scans: every symbol on its page, through the
// public interface only.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "kavrelbarcode.h"

TEST(SampleFile, EverySymbolIsReadOnItsPage) {
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    int32_t count = mtScanBarCode(instance, KB_SOURCE_DIR "/samples/sample.tif");
    std::set<std::pair<int, std::string>> found;
    for (int16_t i = 1; i <= count; i++) {
        int32_t l, t, r, b;
        int page = mtGetBarStringPos(instance, i, &l, &t, &r, &b);
        EXPECT_STREQ(mtGetBarStringType(instance, i), "CODE39");
        EXPECT_LT(l, r);
        EXPECT_LT(t, b);
        found.insert({page, mtGetBarString(instance, i)});
    }
    std::set<std::pair<int, std::string>> expected = {
        {1, "INVOICE-2026-0042"}, {1, "PO 88213"}, {2, "SHIPMENT/7731"}, {3, "ARCHIVE BOX 12"}};
    EXPECT_EQ(count, 4);
    EXPECT_EQ(found, expected);
    mtDestroyBarcodeInstance(instance);
}
