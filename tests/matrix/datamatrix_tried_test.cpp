// The page's list of DataMatrix candidates already tried: a candidate is tried
// once per page, threshold level and size estimate; the same corners at another
// level, or corners a pixel apart, are tried again. A page offers candidates by
// the hundred thousand, so the list must keep that rule however long it grows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/state.h"
#include "matrix/datamatrix.h"
#include "support/symbol_page.h"

namespace {

class DataMatrixTried : public ::testing::Test {
protected:
    void SetUp() override {
        s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        // A blank page: every trial fails, so each call tells tried (0) from
        // tried now and failed (-1).
        page = kbtest::MakePage(400, 400);
        for (int y = 0; y < page.height; ++y) rows.push_back(&page.grey[size_t(y) * size_t(page.width)]);
        grey = QVBitmap{0, page.width, page.height, page.width, 1, 8, page.grey.data()};
        s->pGreyBitmap = &grey;
        s->ppGreyRows = rows.data();
        s->passOrientation = 5;
        s->bReversedRuns = 0;
        s->greyThreshold2D = 0;
        s->nLines = page.height;
        s->lineLength = page.width;
    }
    void TearDown() override {
        _dm_free_tried_list(s);
        s->pGreyBitmap = nullptr;
        s->ppGreyRows = nullptr;
        _qv_free_session(s);
    }
    int Try(int cx, int cy, int leg, double module, int threshold) {
        std::unique_ptr<DmBar> bar(new DmBar);
        _dm_init_bar(bar.get());
        bar->c = {cx, cy};
        bar->a = {cx, cy - leg};
        bar->b = {cx + leg, cy};
        bar->moduleSize = module;
        s->thresholdLevel = threshold;
        return _dm_try_symbol_sizes(s, bar.get(), bar->b.x, bar->b.y);
    }
    int Listed() const {
        int n = 0;
        for (const DmTried *t = s->pDmTried; t; t = t->next) ++n;
        return n;
    }

    BarcodeState *s = nullptr;
    kbtest::Page page;
    std::vector<uint8_t *> rows;
    QVBitmap grey{};
};

TEST_F(DataMatrixTried, EachCandidateOncePerLevelAndEstimate) {
    struct Case {
        int cx, cy, leg;
        double module;
        int threshold;
        int expected;  // -1 tried now, 0 tried before
    };
    static const Case kCases[] = {
        {60, 200, 100, 5.0, 40, -1},
        {60, 200, 100, 5.0, 40, 0},   // the same again
        {60, 200, 100, 5.0, 60, -1},  // another threshold level
        {61, 200, 100, 5.0, 40, -1},  // a pixel apart
        {60, 200, 100, 5.3, 40, 0},   // module within 0.5, same estimate (19 / 20 modules: 20)
        {60, 200, 100, 2.5, 40, -1},  // another estimate
        {60, 200, 100, 5.0, 60, 0},
        {61, 200, 100, 5.0, 40, 0},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case &k = kCases[i];
        EXPECT_EQ(Try(k.cx, k.cy, k.leg, k.module, k.threshold), k.expected) << "case " << i;
    }
    EXPECT_EQ(Listed(), 4);
}

TEST_F(DataMatrixTried, LongListKeepsEveryCandidateInOrder) {
    // Enough candidates for the list to grow its index several times over.
    int n = 0;
    for (int threshold = 30; threshold <= 70; threshold += 10)
        for (int cx = 20; cx < 120; ++cx)
            for (int cy = 150; cy < 170; ++cy, ++n) ASSERT_EQ(Try(cx, cy, 60, 4.0, threshold), -1) << n;
    ASSERT_EQ(Listed(), n);
    int again = 0;
    for (int threshold = 30; threshold <= 70; threshold += 10)
        for (int cx = 20; cx < 120; ++cx)
            for (int cy = 150; cy < 170; ++cy, ++again) ASSERT_EQ(Try(cx, cy, 60, 4.0, threshold), 0) << again;
    // The list in the order tried.
    const DmTried *t = s->pDmTried;
    for (int threshold = 30; threshold <= 70; threshold += 10)
        for (int cx = 20; cx < 120; ++cx)
            for (int cy = 150; cy < 170; ++cy) {
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->c.x, cx);
                EXPECT_EQ(t->c.y, cy);
                EXPECT_EQ(t->threshold, threshold);
                t = t->next;
            }
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Listed(), n);
    _dm_free_tried_list(s);
    EXPECT_EQ(s->pDmTried, nullptr);
    EXPECT_EQ(Try(20, 150, 60, 4.0, 30), -1);  // a new page's list
}

}  // namespace
