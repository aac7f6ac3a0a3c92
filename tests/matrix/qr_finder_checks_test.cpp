// The finder cross-checks on clean stripes of five runs, down a column and
// along a row: whatever the runs, a check gives the ratio test's verdict on
// them and leaves the small-finder flag as the ratio test sets it, also where
// it stops walking a side early because no ratio could pass any more.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/state.h"
#include "matrix/qr.h"
#include "support/linear_lines.h"

namespace {

class QrFinderChecks : public kbtest::SessionTest {
protected:
    // Stripes across the whole image: margin, a dark, b light, c dark, d light,
    // e dark, margin; down the rows (vertical) or along the columns.
    void Draw(const int runs[5], bool vertical, bool lightOnDark) {
        const int margin = 3, across = 9;
        int length = 2 * margin;
        for (int k = 0; k < 5; ++k) length += runs[k];
        width = vertical ? across : length;
        height = vertical ? length : across;
        grey.assign(size_t(width) * size_t(height), 0);
        rows.resize(size_t(height));
        for (int y = 0; y < height; ++y) rows[size_t(y)] = &grey[size_t(y) * size_t(width)];
        std::vector<bool> dark(size_t(length), false);
        for (int k = 0, at = margin; k < 5; at += runs[k], ++k)
            for (int i = 0; i < runs[k]; ++i) dark[size_t(at + i)] = k % 2 == 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rows[size_t(y)][x] = (dark[size_t(vertical ? y : x)] != lightOnDark) ? 20 : 235;
        bitmap = QVBitmap{0, width, height, width, 1, 8, grey.data()};
        s->pGreyBitmap = &bitmap;
        s->ppGreyRows = rows.data();
        s->greyThreshold2D = 128;
    }
    void TearDown() override {
        s->pGreyBitmap = nullptr;
        s->ppGreyRows = nullptr;
        kbtest::SessionTest::TearDown();
    }

    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    std::vector<uint8_t *> rows;
    QVBitmap bitmap{};
};

TEST_F(QrFinderChecks, StripesGiveTheRatioTestsVerdict) {
    uint32_t seed = 7103;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    int passed = 0, cases = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        // Near a finder (a module of 1 to 9 pixels, each run off by up to 3) or
        // any five runs; tolerances around the default.
        int runs[5];
        const int module = 1 + next(9);
        const bool finderLike = next(4) != 0;
        for (int k = 0; k < 5; ++k) {
            const int v = finderLike ? (k == 2 ? 3 : 1) * module + next(7) - 3 : 1 + next(3 * module + 3);
            runs[k] = v < 1 ? 1 : v;
        }
        const int tolerance = next(6) == 0 ? next(5) - 1 : 0;
        const bool lightOnDark = next(5) == 0;
        const int small = next(4) == 0;
        const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];

        QrSymbol reference;
        _qr_init_symbol(&reference);
        reference.finderTolerance = tolerance;
        const uint16_t five[5] = {uint16_t(runs[0]), uint16_t(runs[1]), uint16_t(runs[2]), uint16_t(runs[3]),
                                  uint16_t(runs[4])};
        const int expected = _qr_finder_ratio_test(&reference, 0, five, 5);

        for (bool vertical : {true, false}) {
            Draw(runs, vertical, lightOnDark);
            QrSymbol symbol;
            _qr_init_symbol(&symbol);
            symbol.finderTolerance = tolerance;
            symbol.polarity = uint8_t(lightOnDark);
            symbol.smallFinder = small;
            const int centre = 3 + runs[0] + runs[1] + next(runs[2]);
            int refined = -1;
            const int got = vertical ? _qr_cross_check_vertical(4, s, centre, &refined, &symbol)
                                     : _qr_cross_check_horizontal(4, s, centre, &refined, &symbol);
            ++cases;
            passed += got > 0;
            if (got != expected || symbol.smallFinder != (total < 24)) {
                ADD_FAILURE() << "trial " << trial << (vertical ? " down" : " across") << " runs " << runs[0] << ","
                              << runs[1] << "," << runs[2] << "," << runs[3] << "," << runs[4] << " tolerance "
                              << tolerance << " small " << small << ": " << got << " small " << symbol.smallFinder
                              << ", ratio test " << expected;
                return;
            }
        }
    }
    // Both verdicts are well represented.
    EXPECT_GT(passed, cases / 10);
    EXPECT_LT(passed, cases - cases / 10);
}

}  // namespace
