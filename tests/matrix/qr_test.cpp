// QR Code reader steps on their own: the finder ratio test, the candidate table,
// format information and its second copy, transposed grids, and data segments
// built bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "matrix/qr.h"
#include "support/linear_lines.h"
#include "support/qr_symbols.h"

namespace {

TEST(QrFinderRatio, FiveRunsOfOneToOneToThree) {
    struct Case {
        std::vector<uint16_t> runs;  // the five runs
        int expected;                // T, or 0
        int small;
    };
    const Case cases[] = {
        {{1, 1, 3, 1, 1}, 7, 1},     {{1, 2, 2, 1, 1}, 0, 1},   {{2, 1, 2, 1, 1}, 0, 1},   // only 1,1,3,1,1 at 7
        {{2, 2, 6, 2, 2}, 14, 1},    {{3, 3, 9, 3, 3}, 21, 1},  {{4, 4, 12, 4, 4}, 28, 0},
        {{5, 4, 14, 5, 4}, 32, 0},   {{4, 4, 4, 4, 4}, 0, 1},   {{8, 2, 12, 2, 4}, 28, 0}, {{12, 2, 6, 2, 6}, 0, 0},
        {{1, 2, 5, 2, 1}, 11, 1},    {{12, 11, 36, 12, 11}, 82, 0}, {{12, 11, 12, 12, 11}, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        QrSymbol symbol;
        _qr_init_symbol(&symbol);
        std::vector<uint16_t> runs = {40};
        runs.insert(runs.end(), cases[i].runs.begin(), cases[i].runs.end());
        EXPECT_EQ(_qr_finder_ratio_test(&symbol, 1, runs.data(), int(runs.size())), cases[i].expected) << "case " << i;
        EXPECT_EQ(symbol.smallFinder, cases[i].small) << "case " << i;
        // Fewer than five runs from the index: nothing.
        EXPECT_EQ(_qr_finder_ratio_test(&symbol, 2, runs.data(), int(runs.size())), 0);
    }
}

// The ratio test as first written, with its limits in doubles: the reader's
// integer form must agree with it on every run group, the limits included.
int ratioReference(int a, int b, int c, int d, int e, int finderTolerance) {
    const int total = a + b + c + d + e;
    if (total < 7) return 0;
    if (total == 7) return (a == 1 && b == 1 && c == 3 && d == 1 && e == 1) ? total : 0;
    if (total < 14) {
        if (a <= 3 && b <= 3 && d <= 3 && e <= 3 && c >= 5) return total;
    } else {
        const int m10 = total * 10 / 7;
        const int lo = m10 / 2, hi = 3 * m10 / 2;
        auto outer = [&](int w) { return 10 * w >= lo && 10 * w <= hi; };
        if (outer(a) && outer(b) && outer(d) && outer(e) && 10 * c >= 5 * m10 / 2 && 10 * c <= 7 * m10 / 2)
            return total;
    }
    const double m = total / 7.0;
    const double tol = finderTolerance + 0.5;
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (c >= m && within(a + b, 1.5 * m - tol, 2.5 * m + tol) && within(d + e, 1.5 * m - tol, 2.5 * m + tol) &&
        within(b + c, 3.5 * m - tol, 4.5 * m + tol) && within(c + d, 3.5 * m - tol, 4.5 * m + tol))
        return total;
    if (std::abs(2 * a + b - c) <= m / 2 && std::abs(b - d) <= m / 2 && std::abs(c - d - 2 * e) <= m / 2)
        return total;
    return 0;
}

TEST(QrFinderRatio, IntegerLimitsAgreeWithTheDoubleFormula) {
    // Every group of five runs up to 13 (the limits of the small and the second
    // chance fall on integers there), then larger groups drawn at random; both
    // the test of one group and the row entry's test of many.
    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    uint16_t runs[6] = {40};
    long checked = 0, passed = 0;
    auto check = [&](int a, int b, int c, int d, int e, int tolerance) {
        runs[1] = uint16_t(a), runs[2] = uint16_t(b), runs[3] = uint16_t(c), runs[4] = uint16_t(d),
        runs[5] = uint16_t(e);
        symbol.finderTolerance = tolerance;
        const int expected = ratioReference(a, b, c, d, e, tolerance);
        const int got = _qr_finder_ratio_test(&symbol, 1, runs, 6);
        // The row entry's form: the runs of each parity held apart, -1 where
        // only the test above can tell.
        const uint16_t x[3] = {uint16_t(a), uint16_t(c), uint16_t(e)}, y[2] = {uint16_t(b), uint16_t(d)};
        int32_t total = 0;
        _qr_finder_ratio_totals(x, y, 0, 0, tolerance, &total);
        ++checked;
        passed += expected != 0;
        if (got != expected || (total != -1 && total != expected)) {
            ADD_FAILURE() << "runs " << a << "," << b << "," << c << "," << d << "," << e << " tolerance "
                          << tolerance << ": " << got << " and " << total << ", want " << expected;
            return false;
        }
        return true;
    };
    for (int tolerance : {0, 1, 3})
        for (int a = 0; a <= 13; ++a)
            for (int b = 0; b <= 13; ++b)
                for (int c = 0; c <= 13; ++c)
                    for (int d = 0; d <= 13; ++d)
                        for (int e = 0; e <= 13; ++e)
                            if (!check(a, b, c, d, e, tolerance)) return;
    uint32_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    for (int k = 0; k < 200000; ++k) {
        const int scale = 1 + next(60);
        // Near a true 1:1:3:1:1 pattern of module size scale, give or take.
        const int a = scale + next(scale + 1) - scale / 2, b = scale + next(scale + 1) - scale / 2;
        const int c = 3 * scale + next(2 * scale + 1) - scale, d = scale + next(scale + 1) - scale / 2;
        const int e = scale + next(scale + 1) - scale / 2;
        if (!check(a, b, c, d, e, next(3) == 0 ? next(20) : 0)) return;
    }
    EXPECT_GT(passed, checked / 50);
}

TEST(QrFinderRatio, SixteenBitFormAgreesWithTheThirtyTwoBitForm) {
    // Rows of drawn runs, near-finder groups and noise, up to and past the
    // short-run limit, at the tolerances the 16-bit form takes: each group's
    // total is the 32-bit form's, or -1 where that one also defers, or where a
    // run is long and the plain test gives the answer.
    uint32_t seed = 777;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    const int n = 64;
    uint16_t x[n + 2], y[n + 2], xs[n + 2], ys[n + 2];
    int32_t wide[n];
    int16_t narrow[n];
    for (int row = 0; row < 4000; ++row) {
        const int tolerance = row % 5 == 0 ? next(201) - 100 : next(4);
        const int scale = 1 + (row % 3 == 0 ? next(140) : next(12));
        for (int k = 0; k < n + 2; ++k) {
            const int pick = next(8);
            int vx = pick == 0 ? next(700) : scale * (next(2) ? 3 : 1) + next(scale + 1) - scale / 2;
            int vy = pick == 1 ? kQrShortRun - 1 + next(3) : scale + next(scale + 1) - scale / 2;
            if (vx < 1) vx = 1;
            if (vy < 1) vy = 1;
            x[k] = uint16_t(vx), y[k] = uint16_t(vy);
            xs[k] = uint16_t(vx < kQrShortRun ? vx : kQrShortRun);
            ys[k] = uint16_t(vy < kQrShortRun ? vy : kQrShortRun);
        }
        _qr_finder_ratio_totals(x, y, 0, n - 1, tolerance, wide);
        _qr_finder_ratio_totals16(xs, ys, 0, n - 1, tolerance, narrow);
        for (int k = 0; k < n; ++k) {
            const uint16_t runs[6] = {40, x[k], y[k], x[k + 1], y[k + 1], x[k + 2]};
            symbol.finderTolerance = tolerance;
            const int plain = _qr_finder_ratio_test(&symbol, 1, runs, 6);
            const bool longRun = *std::max_element(runs + 1, runs + 6) >= kQrShortRun;
            const bool agrees = narrow[k] == -1 ? (longRun || wide[k] == -1) : narrow[k] == wide[k] && !longRun;
            if (!agrees || (narrow[k] != -1 && narrow[k] != plain)) {
                ADD_FAILURE() << "row " << row << " group " << k << " runs " << runs[1] << "," << runs[2] << ","
                              << runs[3] << "," << runs[4] << "," << runs[5] << " tolerance " << tolerance << ": "
                              << narrow[k] << ", 32-bit " << wide[k] << ", plain " << plain;
                return;
            }
        }
    }
}

class QrTable : public kbtest::SessionTest {};

TEST_F(QrTable, CandidatesCountHitsAndReplaceSingleHitsFarAway) {
    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    s->greyThreshold2D = 100;
    auto finder = [](int x, int y, int size, int polarity) {
        QrFinder f;
        std::memset(&f, 0, sizeof f);
        f.v[QR_F_X] = x;
        f.v[QR_F_Y] = y;
        f.v[QR_F_WIDTH] = f.v[QR_F_HEIGHT] = size;
        f.v[QR_F_POLARITY] = polarity;
        return f;
    };
    QrFinder a = finder(100, 100, 28, 0);
    _qr_add_finder_candidate(s, &symbol, &a);
    QrFinder near = finder(110, 90, 28, 0);  // within half a finder: one more hit
    _qr_add_finder_candidate(s, &symbol, &near);
    QrFinder inverted = finder(100, 100, 28, 1);  // same place, other polarity: its own entry
    _qr_add_finder_candidate(s, &symbol, &inverted);
    ASSERT_EQ(s->nQrFinders, 2);
    EXPECT_EQ(s->qrFinders[0].v[QR_F_HITS], 2);
    EXPECT_EQ(s->qrFinders[0].v[QR_F_THRESHOLD], 100);
    // Averaged looks store nothing.
    symbol.averaging = 1;
    QrFinder other = finder(500, 500, 28, 0);
    _qr_add_finder_candidate(s, &symbol, &other);
    EXPECT_EQ(s->nQrFinders, 2);
    symbol.averaging = 0;
    for (int k = 2; k < QR_MAX_FINDERS; ++k) {
        QrFinder f = finder(1000 + 100 * k, 120, 28, 0);
        _qr_add_finder_candidate(s, &symbol, &f);
    }
    ASSERT_EQ(s->nQrFinders, QR_MAX_FINDERS);
    // A 26th finder replaces the first single-hit entry lying more than its
    // height away in rows: all lie on rows 100..120, so one on row 125 is dropped...
    QrFinder dropped = finder(9000, 125, 28, 0);
    _qr_add_finder_candidate(s, &symbol, &dropped);
    EXPECT_EQ(s->nQrFinders, QR_MAX_FINDERS);
    for (int k = 0; k < QR_MAX_FINDERS; ++k) EXPECT_NE(s->qrFinders[k].v[QR_F_X], 9000);
    // ... and one on row 400 replaces the first single-hit entry (the inverted one).
    QrFinder replaces = finder(9000, 400, 28, 0);
    _qr_add_finder_candidate(s, &symbol, &replaces);
    EXPECT_EQ(s->qrFinders[1].v[QR_F_X], 9000);
    EXPECT_EQ(s->qrFinders[1].v[QR_F_HITS], 1);
    _qr_reset_page(s);
    EXPECT_EQ(s->nQrFinders, 0);
}

// A full table of entries on row 100, every one confirmed `hits` times: a new
// finder takes the place of the first entry that the rows have left (more than
// both heights away) and that has too few hits for the triple search (2 for a
// height below 42, else height / 7 - 3), and is dropped otherwise.
TEST_F(QrTable, FullTableGivesUpEntriesTheRowsHaveLeftWithTooFewHits) {
    struct Case {
        int height, hits;  // of every entry
        int row, size;     // of the new finder
        bool stored;
    };
    const Case cases[] = {
        {28, 2, 400, 28, true},    // two hits of a small pattern, far behind: given up
        {28, 2, 150, 28, false},   // rows 100 and 150 are 50 apart, the heights 56: still hit
        {28, 2, 157, 28, true},    // 57 apart
        {28, 3, 2000, 28, false},  // three hits: a triple may use it
        {70, 7, 2000, 28, true},   // 70 / 7 - 3 = 7 hits are still too few
        {70, 8, 2000, 28, false},
        {20, 2, 140, 100, false},  // the new finder's own height counts too
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        _qr_reset_page(s);
        QrSymbol symbol;
        _qr_init_symbol(&symbol);
        for (int k = 0; k < QR_MAX_FINDERS; ++k) {
            QrFinder f;
            std::memset(&f, 0, sizeof f);
            f.v[QR_F_X] = 100 + 1000 * k;
            f.v[QR_F_Y] = 100;
            f.v[QR_F_WIDTH] = f.v[QR_F_HEIGHT] = c.height;
            for (int h = 0; h < c.hits; ++h) _qr_add_finder_candidate(s, &symbol, &f);
        }
        ASSERT_EQ(s->nQrFinders, QR_MAX_FINDERS) << "case " << i;
        ASSERT_EQ(s->qrFinders[0].v[QR_F_HITS], c.hits) << "case " << i;
        QrFinder added;
        std::memset(&added, 0, sizeof added);
        added.v[QR_F_X] = 77777;
        added.v[QR_F_Y] = c.row;
        added.v[QR_F_WIDTH] = added.v[QR_F_HEIGHT] = c.size;
        _qr_add_finder_candidate(s, &symbol, &added);
        EXPECT_EQ(s->nQrFinders, QR_MAX_FINDERS) << "case " << i;
        EXPECT_EQ(s->qrFinders[0].v[QR_F_X] == 77777, c.stored) << "case " << i;
        for (int k = 1; k < QR_MAX_FINDERS; ++k)
            EXPECT_EQ(s->qrFinders[k].v[QR_F_X], 100 + 1000 * k) << "case " << i << " entry " << k;
    }
    _qr_reset_page(s);
}

// The finder asks on every row whether a point lies in a QR symbol read on this
// page; it keeps the page's QR results aside rather than walk every page's. The
// answers must stay those of a walk over the whole found list while results are
// added, the page changes, the list is sorted, cut to its best, grown and reset.
TEST_F(QrTable, FoundSymbolTestFollowsTheFoundList) {
    auto walk = [&](int x, int y) {
        for (int k = 0; k < s->nFound.load(); ++k) {
            const BarcodeResult *r = s->ppFound[k];
            if (r && r->pszType && r->position.page == s->iPage && std::strcmp(r->pszType, "QRCODE") == 0 &&
                x >= r->position.left && x <= r->position.right && y >= r->position.top && y <= r->position.bottom)
                return 1;
        }
        return 0;
    };
    int added = 0;
    auto add = [&](int page, const char *type, int left, int top) {
        BarcodeGeometry g{};
        GEOM_LEFT(g) = left;
        GEOM_TOP(g) = top;
        GEOM_RIGHT(g) = left + 60;
        GEOM_BOTTOM(g) = top + 60;
        s->iPage = page;
        const std::string value = "V" + std::to_string(added++);
        return _qv_add_2d_bar_code(s, value.c_str(), type, g, top, 0, 90) >= 0;
    };
    // Page 2 is asked first and last, so a change of the list is seen while the
    // page stays the same.
    auto agrees = [&](const char *step) {
        for (int page : {2, 0, 1, 2}) {
            s->iPage = page;
            for (int y = 0; y < 1400; y += 35)
                for (int x = 0; x < 1400; x += 35)
                    if (_qr_point_in_found_qr(s, x, y) != walk(x, y)) {
                        ADD_FAILURE() << step << ": page " << page << " point " << x << "," << y;
                        return;
                    }
        }
    };
    s->pOptions->MultipleRead = 1;
    ASSERT_TRUE(add(0, "QRCODE", 100, 100));
    ASSERT_TRUE(add(0, "DATAMATRIX", 300, 100));
    ASSERT_TRUE(add(1, "QRCODE", 100, 400));
    agrees("three results on two pages");
    // More QR symbols on one page than the view holds, and on each page in turn,
    // so that the list grows and the pages interleave.
    for (int k = 0; k < 30; ++k) ASSERT_TRUE(add(k % 3 ? 0 : 2, "QRCODE", 70 * (k % 18), 700 + 70 * (k / 18)));
    agrees("interleaved pages, one page over the view's room");
    _qv_sort_results(s);
    agrees("sorted");
    ASSERT_TRUE(add(2, "QRCODE", 1200, 1200));
    agrees("added after the sort");
    s->pOptions->MultipleRead = 0;
    _qv_keep_best_result(s);
    s->pOptions->MultipleRead = 1;
    agrees("cut to the best");
    _qv_init_results(s);
    agrees("reset");
    ASSERT_TRUE(add(1, "QRCODE", 1000, 1000));
    agrees("read again after the reset");
}

TEST_F(QrTable, VerticalCheckAgreesWithThePixelWalk) {
    // Columns of runs, finder-like (1:1:3:1:1 with jitter) or not, in greys
    // around the threshold, neighbours partly copied so that the tolerant test
    // has something to bridge; every look (plain, averaged, small), both
    // polarities, thresholds out of range, caps from 1 to the image, and start
    // points on and off the image and its borders.
    uint32_t seed = 4242;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    int passed = 0, checked = 0;
    for (int image = 0; image < 300; ++image) {
        const int width = 8 + next(40), height = 10 + next(150);
        std::vector<uint8_t> grey(size_t(width) * size_t(height));
        std::vector<uint8_t *> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) rows[size_t(y)] = &grey[size_t(y) * size_t(width)];
        const int threshold = next(10) == 0 ? next(400) - 70 : 60 + next(140);
        for (int x = 0; x < width; ++x) {
            if (x > 0 && next(3) != 0) {
                for (int y = 0; y < height; ++y) {
                    const int shifted = y + next(3) - 1;
                    const int from = shifted < 0 ? 0 : (shifted >= height ? height - 1 : shifted);
                    rows[size_t(y)][x] = rows[size_t(from)][x - 1];
                }
                continue;
            }
            const int unit = 1 + next(6), start = next(height);
            bool dark = next(2) != 0;
            for (int y = 0, runEnd = 0, k = 0; y < height; ++y) {
                if (y >= runEnd) {
                    dark = !dark;
                    const int module = y >= start && k < 5 ? (k == 2 ? 3 : 1) * unit + next(3) - 1 : 1 + next(12);
                    if (y >= start) ++k;
                    runEnd = y + (module < 1 ? 1 : module);
                }
                const int level = dark ? threshold - 1 - next(60) : threshold + next(60);
                rows[size_t(y)][x] = uint8_t(level < 0 ? 0 : (level > 255 ? 255 : level));
            }
        }
        QVBitmap bitmap{0, width, height, width, 1, 8, grey.data()};
        s->pGreyBitmap = &bitmap;
        s->ppGreyRows = rows.data();
        s->greyThreshold2D = threshold;
        for (int trial = 0; trial < 200; ++trial) {
            QrSymbol a;
            _qr_init_symbol(&a);
            a.polarity = uint8_t(next(4) == 0);
            a.averaging = uint8_t(next(2));
            a.smallFinder = next(3) == 0;
            a.finderTolerance = next(4);
            const int capPick = next(5);
            a.runCap = capPick == 0 ? 0 : (capPick < 3 ? 1 + next(height) : 1 + next(1 + height / 7));
            QrSymbol b = a;
            const int column = next(width + 4) - 2, row = next(height + 4) - 2;
            int centreA = -7, centreB = -7;
            const int fast = _qr_cross_check_vertical(column, s, row, &centreA, &a);
            const int walked = _qr_cross_check_vertical_walked(column, s, row, &centreB, &b);
            ++checked;
            passed += fast > 0;
            if (fast != walked || centreA != centreB || a.smallFinder != b.smallFinder) {
                ADD_FAILURE() << "image " << image << " trial " << trial << " at column " << column << " row " << row
                              << " threshold " << threshold << " polarity " << int(a.polarity) << " averaging "
                              << int(a.averaging) << " cap " << a.runCap << ": " << fast << " centre " << centreA
                              << " small " << a.smallFinder << ", pixel walk " << walked << " centre " << centreB
                              << " small " << b.smallFinder;
                s->pGreyBitmap = nullptr;
                s->ppGreyRows = nullptr;
                return;
            }
        }
    }
    s->pGreyBitmap = nullptr;
    s->ppGreyRows = nullptr;
    EXPECT_GT(passed, checked / 200);
}

// A symbol whose grid is zint's own matrix, as the samplers would leave it.
struct GridSymbol {
    QrSymbol symbol;
    explicit GridSymbol(const std::string &data, const kbtest::QrOptions &options) {
        _qr_init_symbol(&symbol);
        kbtest::QrOptions o = options;
        o.quietModules = 0;
        const kbtest::Symbol sym = kbtest::RenderQr(data, 1, o);
        symbol.dim = sym.width;
        symbol.version = (sym.width - 17) / 4;
        symbol.grid = static_cast<uint8_t *>(std::malloc(size_t(QR_MAX_DIM) * QR_MAX_DIM));
        for (int y = 0; y < sym.height; ++y)
            for (int x = 0; x < sym.width; ++x) symbol.grid[y * symbol.dim + x] = sym.at(x, y) < 128 ? 1 : 0;
    }
    ~GridSymbol() { _qr_free_symbol(&symbol); }
    void Flip(int row, int column) { symbol.grid[row * symbol.dim + column] ^= 1; }
    void Transpose() {
        const int d = symbol.dim;
        for (int i = 0; i < d; ++i)
            for (int j = i + 1; j < d; ++j) std::swap(symbol.grid[i * d + j], symbol.grid[j * d + i]);
    }
    std::string Decode() {
        if (_qr_decode_grid(&symbol) < 0 || _qr_decode_segments(&symbol) < 0) return "<failed>";
        return symbol.text;
    }
};

TEST(QrGrid, FormatInformationFromEitherCopy) {
    struct Case {
        int level, mask;      // zint's level 1..4, mask 0..7
        int copy1Errors;      // bit errors put into copy 1 (row 8 from column 0)
        int copy2Errors;      // and into copy 2 (column 8 from the bottom)
        bool transposed;
        bool reads;
    };
    const Case cases[] = {
        {1, 0, 0, 0, false, true}, {2, 3, 2, 0, false, true}, {3, 5, 3, 0, false, true}, {4, 7, 4, 1, false, true},
        {2, 6, 3, 3, false, false}, {1, 2, 0, 0, true, true}, {3, 1, 3, 0, true, true},
    };
    const int kLevelCode[5] = {-1, 1, 0, 3, 2};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        kbtest::QrOptions opt;
        opt.version = 2;
        opt.level = c.level;
        opt.mask = c.mask;
        GridSymbol g("FORMAT 12345", opt);
        const int d = g.symbol.dim;
        const int copy1[5] = {0, 1, 2, 3, 4};  // row 8, columns 0..4
        for (int k = 0; k < c.copy1Errors; ++k) g.Flip(8, copy1[k]);
        for (int k = 0; k < c.copy2Errors; ++k) g.Flip(d - 1 - k, 8);
        if (c.transposed) g.Transpose();
        if (!c.reads) {
            EXPECT_EQ(g.Decode(), "<failed>");
            continue;
        }
        EXPECT_EQ(g.Decode(), "FORMAT 12345");
        EXPECT_EQ(g.symbol.mask, c.mask);
        EXPECT_EQ(g.symbol.level, kLevelCode[c.level]);
        EXPECT_EQ(g.symbol.transposed, c.transposed ? 1 : 0);
    }
}

TEST(QrGrid, VersionInformationCorrectsTheEstimate) {
    for (int version : {7, 21, 40}) {
        kbtest::QrOptions opt;
        opt.version = version;
        GridSymbol g("V", opt);
        g.symbol.version = version - 1;  // an estimate one short
        g.Flip(0, g.symbol.dim - 11);    // and one bit of each copy wrong
        g.Flip(g.symbol.dim - 9, 5);
        EXPECT_EQ(_qr_read_version_info(&g.symbol), version);
    }
}

// Data codewords built bit by bit for the segment reader.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 0;
    Bits &put(int value, int n) {
        for (int k = n - 1; k >= 0; --k) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> k) & 1) bytes.back() |= uint8_t(0x80 >> (used % 8));
            ++used;
        }
        return *this;
    }
};

TEST(QrSegments, ModesCountsAndFailures) {
    struct Case {
        const char *name;
        Bits bits;
        int version;
        int result;
        std::string text;
        int eci;
    };
    std::vector<Case> cases;
    cases.push_back({"numeric groups", Bits().put(1, 4).put(8, 10).put(12, 10).put(345, 10).put(67, 7).put(0, 4), 1, 0,
                     "01234567", 0});
    cases.push_back({"numeric single", Bits().put(1, 4).put(4, 10).put(999, 10).put(7, 4), 1, 0, "9997", 0});
    cases.push_back({"numeric past the data", Bits().put(1, 4).put(9, 10).put(123, 10), 1, -1, "", 0});
    cases.push_back({"numeric group above 999", Bits().put(1, 4).put(3, 10).put(1000, 10), 1, -1, "", 0});
    cases.push_back({"numeric count of 12 bits from version 10", Bits().put(1, 4).put(3, 12).put(42, 10), 10, 0,
                     "042", 0});
    cases.push_back({"alphanumeric", Bits().put(2, 4).put(3, 9).put(10 * 45 + 36, 11).put(44, 6), 1, 0, "A :", 0});
    cases.push_back({"alphanumeric value 45", Bits().put(2, 4).put(2, 9).put(45 * 45, 11), 1, -1, "", 0});
    cases.push_back({"alphanumeric single 45", Bits().put(2, 4).put(1, 9).put(45, 6), 1, -1, "", 0});
    cases.push_back({"FNC1 first, then bytes", Bits().put(5, 4).put(4, 4).put(2, 8).put('h', 8).put(0xE9, 8), 1, 0,
                     "h\xC3\xA9", 0});
    cases.push_back({"FNC1 second, its indicator in front", Bits().put(9, 4).put(7, 8).put(4, 4).put(1, 8).put('y', 8),
                     1, 0, "07y", 0});
    cases.push_back({"FNC1 second, a capital letter", Bits().put(9, 4).put('A' + 100, 8).put(1, 4).put(1, 10).put(5, 4),
                     1, 0, "A5", 0});
    cases.push_back({"FNC1 second, an indicator that is none", Bits().put(9, 4).put(191, 8).put(0, 4), 1, -1, "", 0});
    cases.push_back({"FNC1 second after data", Bits().put(4, 4).put(1, 8).put('x', 8).put(9, 4).put(37, 8), 1, -1, "",
                     0});
    // "%%" and "%" of one segment, pairs split across the 11-bit groups: "A%%B%" is A % B GS.
    cases.push_back({"FNC1 first, percent signs", Bits().put(5, 4).put(2, 4).put(5, 9).put(10 * 45 + 38, 11)
                     .put(38 * 45 + 11, 11).put(38, 6), 1, 0, "A%B\x1d", 0});
    cases.push_back({"percent without FNC1", Bits().put(2, 4).put(2, 9).put(38 * 45 + 38, 11), 1, 0, "%%", 0});
    cases.push_back({"Hanzi after bytes", Bits().put(4, 4).put(1, 8).put('x', 8).put(13, 4).put(1, 4).put(1, 8)
                     .put(0x3C1, 13), 1, -1, "", 0});
    for (int mode : {6, 10, 11, 12, 14, 15})
        cases.push_back({"a mode with no reading", Bits().put(4, 4).put(1, 8).put('x', 8).put(mode, 4).put(0, 12), 1,
                         -1, "", 0});
    cases.push_back({"ECI of two bytes", Bits().put(7, 4).put(0x80 | 0x03, 8).put(0x10, 8).put(0, 4), 1, 0, "", 0x310});
    cases.push_back({"ECI 26", Bits().put(7, 4).put(26, 8).put(0, 4), 1, 0, "", 26});
    cases.push_back({"Kanji", Bits().put(8, 4).put(2, 8).put(0x0D9F, 13).put(0x1A5C, 13), 1, 0,
                     "\xE7\x82\xB9\xE8\x87\x80", 0});  // Shift JIS 0x935F, 0xE45C
    cases.push_back({"bytes past the data", Bits().put(4, 4).put(5, 8).put('a', 8), 1, -1, "", 0});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        QrSymbol symbol;
        _qr_init_symbol(&symbol);
        symbol.version = c.version;
        symbol.data = static_cast<uint8_t *>(std::malloc(QR_MAX_CODEWORDS));
        std::memcpy(symbol.data, c.bits.bytes.data(), c.bits.bytes.size());
        symbol.dataCount = int(c.bits.bytes.size());
        const int r = _qr_decode_segments(&symbol);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_EQ(kbtest::Printable(symbol.text), kbtest::Printable(c.text));
            EXPECT_EQ(symbol.eci, c.eci);
        }
        _qr_free_symbol(&symbol);
    }
}

TEST(QrSegments, TextLimitFailsTheSymbol) {
    Bits bits;
    bits.put(4, 4).put(3000, 16);
    for (int k = 0; k < 3000; ++k) bits.put(0xE9, 8);  // two bytes each in UTF-8
    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    symbol.version = 40;
    symbol.data = static_cast<uint8_t *>(std::malloc(bits.bytes.size()));
    std::memcpy(symbol.data, bits.bytes.data(), bits.bytes.size());
    symbol.dataCount = int(bits.bytes.size());
    EXPECT_EQ(_qr_decode_segments(&symbol), -1);
    EXPECT_LT(std::strlen(symbol.text), size_t(QR_TEXT_SIZE));
    _qr_free_symbol(&symbol);
}

}  // namespace
