// The page-wide finder table when it is full: which entry a new finder of the
// other polarity may take the place of. The table is filled with light-on-dark
// entries, as the gaps between letters of a page of text fill it, and a dark
// finder comes in further down.
#include <gtest/gtest.h>

#include <cstring>

#include "core/state.h"
#include "matrix/qr.h"
#include "support/linear_lines.h"

namespace {

class QrFinderTable : public kbtest::SessionTest {};

QrFinder Finder(int x, int y, int size, int polarity) {
    QrFinder f;
    std::memset(&f, 0, sizeof f);
    f.v[QR_F_X] = x;
    f.v[QR_F_Y] = y;
    f.v[QR_F_WIDTH] = f.v[QR_F_HEIGHT] = size;
    f.v[QR_F_POLARITY] = polarity;
    return f;
}

TEST_F(QrFinderTable, LookAlikesLeftBehindGiveWayToAFinderOfTheOtherPolarity) {
    struct Case {
        int height, hits;  // of every entry (all on row 100, light on dark)
        int fewest;        // the entry with one hit fewer (-1: none)
        int row, size, polarity;  // of the new finder
        int replaced;      // the entry it takes the place of (-1: dropped)
    };
    const Case cases[] = {
        {12, 4, -1, 2000, 24, 0, 0},   // four hits of letter gaps, far behind: the first gives way
        {12, 4, 7, 2000, 24, 0, 7},    // the one with the fewest hits
        {12, 5, -1, 2000, 24, 0, 0},   // three more than a triple needs: still given up
        {12, 6, -1, 2000, 24, 0, -1},  // ... four more: kept
        {12, 4, -1, 2000, 9, 0, -1},   // a new finder of 9 px collects fewer than 4 hits
        {12, 4, -1, 2000, 24, 1, -1},  // the same polarity: dropped as before
        {12, 4, -1, 130, 24, 0, -1},   // rows 100 and 130 are closer than both heights
        {12, 4, -1, 137, 24, 0, 0},    // 37 apart
        {56, 7, -1, 3000, 40, 0, 0},   // 56 / 7 - 3 = 5 needed, 7 hits: gives way
        {56, 9, -1, 3000, 40, 0, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        _qr_reset_page(s);
        QrSymbol symbol;
        _qr_init_symbol(&symbol);
        for (int k = 0; k < QR_MAX_FINDERS; ++k) {
            const QrFinder f = Finder(100 + 1000 * k, 100, c.height, 1);
            const int hits = k == c.fewest ? c.hits - 1 : c.hits;
            for (int h = 0; h < hits; ++h) _qr_add_finder_candidate(s, &symbol, &f);
        }
        ASSERT_EQ(s->nQrFinders, QR_MAX_FINDERS) << "case " << i;
        const QrFinder added = Finder(77777, c.row, c.size, c.polarity);
        _qr_add_finder_candidate(s, &symbol, &added);
        EXPECT_EQ(s->nQrFinders, QR_MAX_FINDERS) << "case " << i;
        for (int k = 0; k < QR_MAX_FINDERS; ++k) {
            const int32_t *e = s->qrFinders[k].v;
            if (k == c.replaced) {
                EXPECT_EQ(e[QR_F_X], 77777) << "case " << i;
                EXPECT_EQ(e[QR_F_HITS], 1) << "case " << i;
                EXPECT_EQ(e[QR_F_POLARITY], c.polarity) << "case " << i;
            } else {
                EXPECT_EQ(e[QR_F_X], 100 + 1000 * k) << "case " << i << " entry " << k;
            }
        }
    }
    _qr_reset_page(s);
}

}  // namespace
