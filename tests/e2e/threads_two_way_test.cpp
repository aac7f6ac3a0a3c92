// A page scanned two-way (the horizontal pass on a worker, the vertical one on
// the caller's thread) gives what the same page gives on one thread, down to
// the rectangles, also where both passes read the same DataMatrix symbol.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/symbol_page.h"

namespace {

struct Read {
    std::string type, value;
    int32_t left, top, right, bottom;
    bool operator==(const Read &o) const {
        return type == o.type && value == o.value && left == o.left && top == o.top && right == o.right &&
               bottom == o.bottom;
    }
};

std::vector<Read> ScanGrey(const kbtest::Page &page, int maxThreads) {
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    mtSetReadDataMatrix(inst, 1);
    mtSetTimeOut(inst, 0);
    mtSetMaxThreads(inst, uint16_t(maxThreads));
    const int stride = (page.width + 3) & ~3;
    std::vector<uint8_t> pixels(size_t(stride) * page.height, 255);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) pixels[size_t(y) * stride + x] = page.at(x, y);
    const int n = mtScanBarCodeFromBitmapA(inst, 0, page.width, page.height, stride, 1, 8, pixels.data());
    std::vector<Read> reads;
    for (int i = 1; i <= n; ++i) {
        Read r{mtGetBarStringType(inst, int16_t(i)), mtGetBarString(inst, int16_t(i)), 0, 0, 0, 0};
        mtGetBarStringPos(inst, int16_t(i), &r.left, &r.top, &r.right, &r.bottom);
        reads.push_back(r);
    }
    mtDestroyBarcodeInstance(inst);
    return reads;
}

// A grey page with one DataMatrix symbol at a small tilt, text around it, blur
// and noise, resized to a fractional module size; `seed` draws it.
kbtest::Page DataMatrixPage(unsigned seed) {
    std::mt19937 rng(seed);
    kbtest::Page page = kbtest::MakePage(700, 700);
    std::string data;
    const int length = 10 + int(rng() % 30);
    for (int i = 0; i < length; ++i) data += char(33 + rng() % 90);
    const int module = 3 + int(rng() % 4);
    const double angle = double(int(rng() % 41) - 20) / 10.0;
    const int x = 100 + int(rng() % 200);
    const int y = 100 + int(rng() % 200);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_DATAMATRIX, data, module), x, y, angle);
    kbtest::AddTextClutter(page, rng());
    if (rng() % 2) kbtest::BoxBlur(page, 1, 3);
    const int noise = 6 + int(rng() % 15);
    kbtest::AddNoise(page, noise, rng());
    const double scale = 1.0 + (rng() % 40) / 100.0;
    return kbtest::Resize(page, int(700 * scale), int(700 * scale));
}

TEST(ThreadedTwoWay, DataMatrixReadByBothPassesGivesTheOneThreadResult) {
    // Pages on which both passes read the symbol, each with a rectangle of its
    // own; a two-way scan once kept the vertical pass's.
    static const unsigned seeds[] = {1, 2, 9};
    _pl_set_processor_count_override(16);
    for (size_t i = 0; i < sizeof seeds / sizeof seeds[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ", seed " << seeds[i]);
        const kbtest::Page page = DataMatrixPage(seeds[i]);
        const std::vector<Read> one = ScanGrey(page, 1);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].type, "DATAMATRIX");
        const std::vector<Read> two = ScanGrey(page, 2);
        ASSERT_EQ(two.size(), 1u);
        EXPECT_TRUE(two[0] == one[0]) << "(" << two[0].left << "," << two[0].top << ")-(" << two[0].right << ","
                                      << two[0].bottom << ") against (" << one[0].left << "," << one[0].top << ")-("
                                      << one[0].right << "," << one[0].bottom << ")";
    }
    _pl_set_processor_count_override(1);
}

}  // namespace
