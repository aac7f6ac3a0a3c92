// The sample the README's main job scans: every symbol on its page, through the
// public interface only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

TEST(SampleFile, OpenHandleAndPageChoice) {
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    // The descriptor is handed over: the scan closes it.
    int fd = open(KB_SOURCE_DIR "/samples/sample.tif", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mtScanBarCodeFromHandle(instance, fd, "tif"), 4);
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // One page asked for: only its symbol, reported on that page.
    mtSetPageNo(instance, 2);
    ASSERT_EQ(mtScanBarCode(instance, KB_SOURCE_DIR "/samples/sample.tif"), 1);
    EXPECT_STREQ(mtGetBarString(instance, 1), "SHIPMENT/7731");
    EXPECT_EQ(mtGetBarStringPage(instance, 1), 2);
    // Read across a 90 degree turn: a vertical pass.
    int32_t direction = mtGetBarStringDirection(instance, 1);
    EXPECT_TRUE(direction == 2 || direction == 8) << direction;

    // Without MultipleRead the scan stops at the first page that gave a barcode.
    mtSetPageNo(instance, 0);
    mtSetMultipleRead(instance, 0);
    EXPECT_EQ(mtScanBarCode(instance, KB_SOURCE_DIR "/samples/sample.tif"), 1);
    EXPECT_EQ(mtGetBarStringPage(instance, 1), 1);
    mtDestroyBarcodeInstance(instance);
}
