// A session for the image loader tests that frees every bitmap a test loaded, and
// the page of blocks they write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/state.h"
#include "support/symbol_page.h"

namespace kbtest {

class LoaderTest : public ::testing::Test {
protected:
    BarcodeState *s = nullptr;
    std::vector<QVBitmap *> loaded;
    float resolution = -1;
    uint16_t photometric = 0xFFFF;

    void SetUp() override;
    void TearDown() override;
    // The bitmap a loader gave, kept to be freed after the test (null stays null).
    QVBitmap *Keep(QVBitmap *b);
};

// Black, mid-grey and white blocks, on a width that is not a multiple of 4 or 8.
Page BlocksPage(int width = 101, int height = 43);

}  // namespace kbtest
