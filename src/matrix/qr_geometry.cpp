// QR geometry: finder order and orientation, version estimate, alignment
// patterns, sampling of the module grid (affine for version 1, with a
// perspective correction from the bottom-right alignment pattern otherwise),
// refinement of the centres by single pixels, and the version information.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "matrix/qr.h"

namespace {

// Index k follows detection order until _qr_order_finders has run. From then on 0 is the corner
// finder, 1 the end of the top edge and 2 the end of the left edge, and the code below relies on
// that.
inline int fx(const QrSymbol *s, int k) { return s->finders[k].v[QR_F_X]; }
inline int fy(const QrSymbol *s, int k) { return s->finders[k].v[QR_F_Y]; }

// Takes and returns 64-bit values because squares outgrow 32 bits early: a distance of 50000
// pixels already squares to 2500000000. Comparing squares also spares the square root.
inline int64_t dist2(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
}

struct PointF {
    double x, y;
};
inline PointF pt(double x, double y) { return {x, y}; }
inline PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
inline PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
inline PointF scale(PointF a, double k) { return {a.x * k, a.y * k}; }
inline PointF finder_point(const QrSymbol *s, int k) { return pt(fx(s, k), fy(s, k)); }

// Allocates once for the largest dimension and keeps the buffer, so a symbol can be resampled with
// another dim without reallocating. The memory starts uninitialised; a sampling pass fills dim x
// dim bytes of it before the grid is read.
bool ensure_grid(QrSymbol *symbol) {
    if (!symbol->grid) symbol->grid = static_cast<uint8_t *>(std::malloc(size_t(QR_MAX_DIM) * QR_MAX_DIM));
    return symbol->grid != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- order and version

void _qr_order_finders(QrSymbol *symbol) {
    // For each candidate corner c this is the deviation from Pythagoras, zero when the angle at c
    // is a right angle. With finders at (0,0), (10,0) and (0,10), c = 0 gives |200 - 100 - 100| =
    // 0, while c = 1 gives |100 - 200 - 100| = 200.
    int64_t deviation[3];
    for (int c = 0; c < 3; ++c) {
        const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
        const int64_t d12 = dist2(fx(symbol, o1), fy(symbol, o1), fx(symbol, o2), fy(symbol, o2));
        const int64_t dc1 = dist2(fx(symbol, c), fy(symbol, c), fx(symbol, o1), fy(symbol, o1));
        const int64_t dc2 = dist2(fx(symbol, c), fy(symbol, c), fx(symbol, o2), fy(symbol, o2));
        const int64_t d = d12 - dc1 - dc2;
        deviation[c] = d < 0 ? -d : d;
    }
    // The smallest deviation wins, and on a tie the higher index does. The winner is swapped into
    // slot 0.
    int corner = deviation[1] <= deviation[0] ? 1 : 0;
    if (deviation[2] <= deviation[corner]) corner = 2;
    if (corner != 0) {
        const QrFinder t = symbol->finders[0];
        symbol->finders[0] = symbol->finders[corner];
        symbol->finders[corner] = t;
    }
    // Turns the vector from finder 0 to finder 1 by 90 degrees both ways. Finder 2 has to lie near
    // z1, which is clockwise on screen as y grows downwards. With finder 0 at (0,0), finder 1 at
    // (0,10) and finder 2 at (10,0), z1 is (-10,0) and z2 is (10,0), so 1 and 2 change places.
    const int64_t ox = fx(symbol, 0), oy = fy(symbol, 0);
    const int64_t dx = fx(symbol, 1) - ox, dy = fy(symbol, 1) - oy;
    const int64_t z1x = ox - dy, z1y = oy + dx;
    const int64_t z2x = ox + dy, z2y = oy - dx;
    if (dist2(fx(symbol, 2), fy(symbol, 2), z2x, z2y) < dist2(fx(symbol, 2), fy(symbol, 2), z1x, z1y)) {
        const QrFinder t = symbol->finders[1];
        symbol->finders[1] = symbol->finders[2];
        symbol->finders[2] = t;
    }
    // Orientation is one of the single bits 1, 2, 4 and 8, chosen from x coordinates alone. If
    // finder 2 is closer to finder 0 in x than finder 1 is, the top edge runs mainly sideways. An
    // upright symbol with corners (0,0), (10,0) and (0,10) gets 1.
    const int tlx = fx(symbol, 0), trx = fx(symbol, 1), blx = fx(symbol, 2);
    if (std::abs(tlx - blx) < std::abs(tlx - trx))
        symbol->orientation = tlx < trx ? 1 : 4;
    else
        symbol->orientation = tlx < blx ? 8 : 2;
}

// Needs the finders in order. Fills in the version, dim and the pixel sizes of a module, on which
// the later steps depend. Returns the version, or -1 when the measurements fit no symbol. A
// forcedVersion above zero skips the plausibility checks on the measurement and leaves
// versionEstimate as it was.
int _qr_estimate_version(const BarcodeState *, QrSymbol *symbol, int forcedVersion) {
    const int32_t *tl = symbol->finders[0].v, *tr = symbol->finders[1].v, *bl = symbol->finders[2].v;
    const double ddx = double(tr[QR_F_X]) - tl[QR_F_X], ddy = double(tr[QR_F_Y]) - tl[QR_F_Y];
    symbol->finderDistance = int(std::sqrt(ddx * ddx + ddy * ddy) + 0.5);
    // The slope of the top edge decides which finder measures give the module size. Two finders of
    // 7 modules each make the divisor 14. An adx of zero is handled apart because the slope would
    // divide by it.
    const int adx = std::abs(tl[QR_F_X] - tr[QR_F_X]), ady = std::abs(tl[QR_F_Y] - tr[QR_F_Y]);
    double m;
    if (adx == 0) {
        m = (tl[QR_F_HEIGHT] + bl[QR_F_HEIGHT]) / 14.0;
    } else {
        // The cosine or sine undoes the tilt: a finder side of 70 pixels turned by 30 degrees is
        // crossed by a pixel row over about 81 pixels, and 81 * cos 30 is 70 again. From 45
        // degrees on (0.7854 radians) the heights are used instead.
        const double t = std::atan(double(ady) / adx);
        if (t < 0.7854)
            m = std::cos(t) * (tl[QR_F_WIDTH] + tr[QR_F_WIDTH]) / 14.0;
        else
            m = std::sin(t) * (tl[QR_F_HEIGHT] + bl[QR_F_HEIGHT]) / 14.0;
    }
    symbol->steepTop = ady >= adx;
    int version;
    if (forcedVersion > 0) {
        version = forcedVersion;
    } else {
        // Written as a negation so that NaN is refused as well as zero, before m is used as a
        // divisor.
        if (!(m > 0)) return -1;
        // Finder centres lie dim - 7 = 4 * version + 10 modules apart, and this solves for the
        // version. A distance of 140 pixels with 10-pixel modules is 14 modules, hence (14 - 10) /
        // 4 = 1.
        symbol->versionEstimate = float((symbol->finderDistance / m - 10.0) / 4.0);
        if (!(symbol->versionEstimate > -1.0f)) return -1;
        // Finders measured a little small may estimate just above 40; finders
        // farther apart than any symbol's are no symbol, and decoding them as
        // version 40 costs the most of all attempts.
        if (symbol->versionEstimate > 42.0f) return -1;
        // Rounds to the nearest version. Estimates from 40.5 up to the limit of 42 are pulled back
        // to 40, while those below 0.5 become 0 or less and are refused.
        version = int(symbol->versionEstimate + 0.5f);
        if (version > 40) version = 40;
        if (version < 1) return -1;
    }
    // Catches a forced version above 40, which has not passed the clamp above.
    if (version > 40) return -1;
    symbol->version = version;
    symbol->dim = 4 * version + 17;
    // Modules between two finder centres. moduleTop and moduleLeft belong to the edges of the
    // symbol, moduleH and moduleV to the axes of the image, so the pairing changes when the top
    // edge is steep. Each is a distance along one axis, not the length of the slanted edge.
    const float n = float(symbol->dim - 7);
    if (!symbol->steepTop) {
        symbol->moduleH = symbol->moduleTop = std::abs(tl[QR_F_X] - tr[QR_F_X]) / n;
        symbol->moduleV = symbol->moduleLeft = std::abs(tl[QR_F_Y] - bl[QR_F_Y]) / n;
    } else {
        symbol->moduleV = symbol->moduleTop = std::abs(tl[QR_F_Y] - tr[QR_F_Y]) / n;
        symbol->moduleH = symbol->moduleLeft = std::abs(tl[QR_F_X] - bl[QR_F_X]) / n;
    }
    return version;
}

void _qr_module_to_pixel(const QrSymbol *symbol, int column, int row, int *x, int *y) {
    // Finder centres sit 3 modules in from the symbol's edge, so column 3, row 3 maps to finder 0
    // and column dim - 4 to finder 1. The mapping is affine and ignores perspective. For dim 21
    // with finders 0 and 1 at x = 30 and x = 170 on one pixel row and finder 2 straight below,
    // column 10 gives 30 + (140 * 7 + 7) / 14 = 100.
    const int64_t n = symbol->dim - 7;
    if (n == 0) {
        *x = *y = 0;
        return;
    }
    const int64_t h = n / 2;
    const int64_t tlx = fx(symbol, 0), tly = fy(symbol, 0);
    *x = int(tlx + ((fx(symbol, 1) - tlx) * (column - 3) + h) / n + ((fx(symbol, 2) - tlx) * (row - 3) + h) / n);
    *y = int(tly + ((fy(symbol, 1) - tly) * (column - 3) + h) / n + ((fy(symbol, 2) - tly) * (row - 3) + h) / n);
}

// Requires dim and ordered finders. The fourth corner is extrapolated from the three finders, as
// no finder marks it, and is kept in cornerX and cornerY.
void _qr_symbol_bounds(const BarcodeState *state, QrSymbol *symbol) {
    _qr_module_to_pixel(symbol, symbol->dim - 3, symbol->dim - 3, &symbol->cornerX, &symbol->cornerY);
    int left = symbol->cornerX, right = left, top = symbol->cornerY, bottom = top;
    for (int k = 0; k < 3; ++k) {
        left = std::min(left, fx(symbol, k));
        right = std::max(right, fx(symbol, k));
        top = std::min(top, fy(symbol, k));
        bottom = std::max(bottom, fy(symbol, k));
    }
    // The box so far joins finder centres; half a finder on each side takes it to about the
    // symbol's edge. Clipping to the bitmap matters to locate_pass, which takes coordinates below
    // zero to mean that nothing was found.
    const int hw = symbol->finders[0].v[QR_F_WIDTH] / 2, hh = symbol->finders[0].v[QR_F_HEIGHT] / 2;
    const int w = state->pGreyBitmap->bmWidth, h = state->pGreyBitmap->bmHeight;
    std::memset(&symbol->geometry, 0, sizeof symbol->geometry);
    GEOM_LEFT(symbol->geometry) = std::max(0, left - hw);
    GEOM_RIGHT(symbol->geometry) = std::min(w - 1, right + hw);
    GEOM_TOP(symbol->geometry) = std::max(0, top - hh);
    GEOM_BOTTOM(symbol->geometry) = std::min(h - 1, bottom + hh);
}

// ---------------------------------------------------------------- alignment patterns

namespace {

// Compares the centres of 5 x 5 modules around (x, y) with the alignment pattern: dark ring, light
// ring, dark middle. One wrong module refuses the place, so most places cost only a few reads.
bool check_alignment_5x5(const BarcodeState *state, const QrSymbol *symbol, int x, int y) {
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const int px = int(x + i * symbol->moduleTop), py = int(y + j * symbol->moduleLeft);
            const bool ring = std::abs(i) == 2 || std::abs(j) == 2;
            const bool want = ring || (i == 0 && j == 0);
            if (_qr_is_dark(py, px, state, symbol) != want) return false;
        }
    return true;
}

// Dark run from (x, y) along (dx, dy), then the light run after it. -1 when
// the combined count reaches the limit; else the combined count.
int measure_run(const BarcodeState *state, const QrSymbol *symbol, int x, int y, int dx, int dy, int *darkLength) {
    // The limit is four modules of the larger size. From the middle of an alignment pattern the
    // dark and light runs together cover about one and a half modules, so a true pattern ends well
    // before it: with 4-pixel modules some 6 steps against a limit of 16.
    const int a = int(4 * symbol->moduleTop + 0.5), b = int(4 * symbol->moduleLeft + 0.5);
    const int limit = a > b ? a : b;
    int n = 0;
    while (n < limit && _qr_is_dark(y + n * dy, x + n * dx, state, symbol)) ++n;
    if (n >= limit) return -1;
    *darkLength = n;
    // Outside the image counts as light: the limit ends that walk too.
    while (n < limit && !_qr_is_dark(y + n * dy, x + n * dx, state, symbol)) ++n;
    if (n >= limit) return -1;
    return n;
}

// Walks from (x, y) in both opposite directions and wants the two sides alike, within 2 steps for
// the whole run and 1 for its dark part. With totals of 6 and 7 and dark parts of 2 and 3 the pair
// passes; totals of 6 and 9 fail.
bool check_axis_pair(const BarcodeState *state, const QrSymbol *symbol, int x, int y, int dx, int dy,
                     double moduleAlong, bool limitDark) {
    int darkF = 0, darkB = 0;
    const int f = measure_run(state, symbol, x, y, dx, dy, &darkF);
    if (f < 0) return false;
    const int b = measure_run(state, symbol, x, y, -dx, -dy, &darkB);
    if (b < 0) return false;
    if (std::abs(f - b) > 2 || std::abs(darkF - darkB) > 1) return false;
    // Symmetry alone would accept the middle of a large dark blob, so the size is bounded too. It
    // is enough to test the forward side, as the backward one was just found nearly equal.
    if (limitDark && (darkF > 1.5 * moduleAlong || f > 3 * moduleAlong)) return false;
    return true;
}

// A looser test than check_alignment_5x5: it looks only at runs on the two axes and the two
// diagonals through the point, not at every module. Arguments come as row, column, whereas
// check_axis_pair takes x before y.
bool check_alignment_cross(const BarcodeState *state, const QrSymbol *symbol, int row, int column) {
    if (!_qr_is_dark(row, column, state, symbol)) return false;
    const double top = symbol->moduleTop, left = symbol->moduleLeft;
    return check_axis_pair(state, symbol, column, row, 1, 0, top, true) &&
           check_axis_pair(state, symbol, column, row, 0, 1, left, true) &&
           check_axis_pair(state, symbol, column, row, 1, 1, top, true) &&
           check_axis_pair(state, symbol, column, row, -1, 1, left, true);
}

// Searches a window around the predicted place of each pattern. Returns 1 when one has matches too
// far apart and the radius was still 5 or more; the caller then runs the pass again. As the radius
// is 4 by then, the second pass cannot ask for a third.
int locate_pass(const BarcodeState *state, QrSymbol *symbol) {
    const int count = symbol->nAlignment;
    const int wx = int(symbol->radius * symbol->moduleH), wy = int(symbol->radius * symbol->moduleV);
    const BarcodeGeometry &g = symbol->geometry;
    for (int k = 0; k < count; ++k) {
        QrAlignmentPattern &a = symbol->alignment[k];
        // The prediction stays in a.x and a.y unless a match replaces it, so a pattern that is not
        // found still has usable coordinates.
        _qr_module_to_pixel(symbol, a.column, a.row, &a.x, &a.y);
        a.found = 0;
        a.firstX = a.firstY = a.lastX = a.lastY = -1;
        // The pixels of the bounds that lie within the window, bottom row first
        // and right to left: the first and the last passing one.
        const int y0 = std::max(GEOM_TOP(g), a.y - wy + 1), y1 = std::min(GEOM_BOTTOM(g), a.y + wy - 1);
        const int x0 = std::max(GEOM_LEFT(g), a.x - wx + 1), x1 = std::min(GEOM_RIGHT(g), a.x + wx - 1);
        for (int y = y1; y >= y0; --y)
            for (int x = x1; x >= x0; --x) {
                if (!check_alignment_5x5(state, symbol, x, y)) continue;
                if (a.firstX < 0) {
                    a.firstX = x;
                    a.firstY = y;
                }
                a.lastX = x;
                a.lastY = y;
                a.found = 1;
            }
    }
    for (int k = 0; k < count; ++k) {
        QrAlignmentPattern &a = symbol->alignment[k];
        if (!a.found) continue;
        // A real pattern passes at several neighbouring pixels, and the midpoint of the first and
        // last is taken as its centre: 52 and 49 give (52 + 49 + 1) / 2 = 51. Matches more than
        // two modules apart must come from different shapes, so no midpoint is taken.
        if (std::abs(a.firstX - a.lastX) <= 2 * symbol->moduleH && std::abs(a.firstY - a.lastY) <= 2 * symbol->moduleV) {
            a.x = (a.firstX + a.lastX + 1) / 2;
            a.y = (a.firstY + a.lastY + 1) / 2;
        } else if (symbol->radius < 5) {
            a.found = 0;
        } else {
            symbol->radius = 4;
            return 1;  // start again with the smaller window
        }
    }
    return 0;
}

}  // namespace

int _qr_locate_alignment_patterns(const BarcodeState *state, QrSymbol *symbol) {
    symbol->nAlignment = 0;
    _qr_symbol_bounds(state, symbol);
    const int count = kQrAlignment[symbol->version][0];
    const int entries = count == 0 ? 1 : count * count;
    // Room for the largest version's patterns, made once for the symbol record
    // and cleared for each candidate: a page tries thousands of them.
    constexpr int kMostPatterns = 7 * 7;
    if (entries > kMostPatterns) return -1;
    if (!symbol->alignment)
        symbol->alignment = static_cast<QrAlignmentPattern *>(std::malloc(kMostPatterns * sizeof(QrAlignmentPattern)));
    if (!symbol->alignment) return -1;
    std::memset(symbol->alignment, 0, size_t(entries) * sizeof(QrAlignmentPattern));
    symbol->nAlignment = entries;
    if (count == 0) {
        QrAlignmentPattern &a = symbol->alignment[0];
        a.x = fx(symbol, 2) - fx(symbol, 0) + fx(symbol, 1);
        a.y = fy(symbol, 2) - fy(symbol, 0) + fy(symbol, 1);
        a.column = a.row = symbol->dim - 4;
        a.found = 1;
        return 0;
    }
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < count; ++c) {
            QrAlignmentPattern &a = symbol->alignment[r * count + c];
            a.column = kQrAlignment[symbol->version][1 + c];
            a.row = kQrAlignment[symbol->version][1 + r];
        }
    if (locate_pass(state, symbol)) locate_pass(state, symbol);

    QrAlignmentPattern &last = symbol->alignment[entries - 1];
    if (!last.found) {
        const int px = last.x, py = last.y;
        for (int k = 0; k <= 9 && !last.found; ++k)
            for (int j = 0; j <= 9 && !last.found; ++j) {
                const int offsets[4][2] = {{-j, -k}, {-j, k}, {j, -k}, {j, k}};
                for (const auto &o : offsets)
                    if (check_alignment_cross(state, symbol, py + o[1], px + o[0])) {
                        last.x = px + o[0];
                        last.y = py + o[1];
                        last.found = 1;
                        break;
                    }
            }
    }
    return 0;
}

// ---------------------------------------------------------------- sampling

namespace {

// Samples one row between p0 and p1, the centres of its first and last module, hence the division
// by dim - 1. For dim 21 and x from 10 to 210, column 5 has u = 0.25 and reads x = 60.
void sample_row(BarcodeState *state, QrSymbol *symbol, int i, PointF p0, PointF p1) {
    const int dim = symbol->dim;
    uint8_t *out = symbol->grid + size_t(i) * dim;
    for (int j = 0; j < dim; ++j) {
        const double u = double(j) / (dim - 1);
        const PointF p = add(p0, scale(sub(p1, p0), u));
        out[j] = _qr_is_dark(int(p.y + 0.5), int(p.x + 0.5), state, symbol) ? 1 : 0;
    }
}

}  // namespace

// Returns 0 once the grid was sampled and handed to _qr_decode_grid, which does not mean it was
// decoded; callers look at symbol->decoded for that.
int _qr_sample_grid_affine(BarcodeState *state, QrSymbol *symbol) {
    const int dim = symbol->dim;
    if (dim - 7 <= 0 || !symbol->alignment || !ensure_grid(symbol)) return -1;
    // Three modules as a fraction of the distance between finder centres. It stretches the lines
    // through the centres to the outermost modules: with dim 21 and centres at y = 35 and y = 175,
    // the first row lies at 35 - 140 * 3 / 14 = 5 and the last at 205.
    const double k = 3.0 / (dim - 7);
    const PointF tl = finder_point(symbol, 0), tr = finder_point(symbol, 1), bl = finder_point(symbol, 2);
    const PointF br = pt(symbol->alignment[0].x, symbol->alignment[0].y);
    const PointF p0 = sub(tl, scale(sub(bl, tl), k)), p2 = add(bl, scale(sub(bl, tl), k));
    const PointF p1 = sub(tr, scale(sub(br, tr), k)), p3 = add(br, scale(sub(br, tr), k));
    for (int i = 0; i < dim; ++i) {
        const double t = double(i) / (dim - 1);
        const PointF l = add(p0, scale(sub(p2, p0), t)), r = add(p1, scale(sub(p3, p1), t));
        // The points l and r lie in columns 3 and dim - 4, so the same fraction again reaches
        // columns 0 and dim - 1.
        sample_row(state, symbol, i, sub(l, scale(sub(r, l), k)), add(r, scale(sub(r, l), k)));
    }
    _qr_decode_grid(symbol);
    return 0;
}

int _qr_sample_grid(BarcodeState *state, QrSymbol *symbol) {
    if (symbol->version < 2) return _qr_sample_grid_affine(state, symbol);
    const int dim = symbol->dim;
    if (!symbol->alignment || symbol->nAlignment < 1 || !ensure_grid(symbol)) return -1;
    // The alignment pattern is centred at column and row dim - 7, which is dim - 10 modules from
    // the finder centre lines. From there the edge is 3 modules away on the finder side and 6 on
    // the other. Version 2 has dim 25, so k2 = 3/15 and k3 = 6/15.
    const double k = 3.0 / (dim - 7), k2 = 3.0 / (dim - 10), k3 = 6.0 / (dim - 10);
    const PointF tl = finder_point(symbol, 0), tr = finder_point(symbol, 1), bl = finder_point(symbol, 2);
    const QrAlignmentPattern &a = symbol->alignment[symbol->nAlignment - 1];
    const PointF br = pt(a.x, a.y);
    // Moves three modules from the right finder towards the left one, to column dim - 7. The
    // right-hand guide line then runs through q and the alignment pattern in one column.
    const PointF q = sub(tr, scale(sub(tr, tl), k));
    PointF l0 = sub(tl, scale(sub(bl, tl), k));
    PointF t = sub(q, scale(sub(br, q), k2));
    PointF bl2 = add(bl, scale(sub(bl, tl), k));
    PointF br2 = add(br, scale(sub(br, q), k3));
    // The top edge against the bottom edge measures the perspective.
    const bool horizontal = std::fabs(t.x - l0.x) >= std::fabs(t.y - l0.y);
    const double top = horizontal ? std::fabs(l0.x - t.x) : std::fabs(l0.y - t.y);
    const double bottom = horizontal ? std::fabs(bl2.x - br2.x) : std::fabs(bl2.y - br2.y);
    // Edges shorter than a pixel give no usable ratio, and a zero bottom would divide by zero.
    if (top < 1.0 || bottom < 1.0) return -1;
    // Below 1 the top edge appears shorter, so modules there are smaller: the stretch above the
    // finders is multiplied by r and the one below divided by it. A top of 90 against a bottom of
    // 100 gives 0.9.
    const double r = top / bottom;
    l0 = sub(tl, scale(sub(bl, tl), r * k));
    t = sub(q, scale(sub(br, q), r * k2));
    bl2 = add(bl, scale(sub(bl, tl), k / r));
    br2 = add(br, scale(sub(br, q), k3 / r));
    for (int i = 0; i < dim; ++i) {
        PointF l, rr;
        // Each guide line is followed in straight pieces between its known points. Both bend at
        // row 3, but the left one bends again at the finder centre in row dim - 4 and the right
        // one at the alignment pattern in row dim - 7, so rows dim - 6 and dim - 5 need a case of
        // their own.
        if (i < 4) {
            const double u = i / 3.0;
            l = add(l0, scale(sub(tl, l0), u));
            rr = add(t, scale(sub(q, t), u));
        } else if (i < dim - 6) {
            l = add(tl, scale(sub(bl, tl), double(i - 3) / (dim - 7)));
            rr = add(q, scale(sub(br, q), double(i - 3) / (dim - 10)));
        } else if (i < dim - 4) {
            l = add(tl, scale(sub(bl, tl), double(i - 3) / (dim - 7)));
            rr = add(br, scale(sub(br2, br), double(i - (dim - 7)) / 6));
        } else {
            l = add(bl, scale(sub(bl2, bl), double(i - (dim - 4)) / 3));
            rr = add(br, scale(sub(br2, br), double(i - (dim - 7)) / 6));
        }
        // Here l is in column 3 and rr in column dim - 7, so the row grows by 3 modules to the
        // left but by 6 to the right.
        sample_row(state, symbol, i, sub(l, scale(sub(rr, l), k2)), add(rr, scale(sub(rr, l), k3)));
    }
    _qr_decode_grid(symbol);
    return 0;
}

// ---------------------------------------------------------------- the second grid

namespace {

// A plane projective map from module coordinates (column, row; the centre of
// module (r, c) at (c, r)) to pixel coordinates.
struct Projective {
    double h[9];
    PointF map(double c, double r) const {
        const double z = h[6] * c + h[7] * r + h[8];
        return {(h[0] * c + h[1] * r + h[2]) / z, (h[3] * c + h[4] * r + h[5]) / z};
    }
};

// Least squares over n >= 4 point pairs (exact for four): module points m[i]
// to pixel points p[i]. False when the points leave the map undetermined.
bool fit_projective(const PointF *m, const PointF *p, int n, Projective *out) {
    // Normal equations of the eight unknowns, h[8] = 1. The module coordinates
    // are scaled to about 1 to keep the system well conditioned.
    double scale = 0;
    for (int i = 0; i < n; ++i) scale = std::max(scale, std::max(std::fabs(m[i].x), std::fabs(m[i].y)));
    if (!(scale > 0)) return false;
    const double k = 1.0 / scale;
    double a[8][9] = {};
    for (int i = 0; i < n; ++i) {
        const double x = m[i].x * k, y = m[i].y * k, u = p[i].x, v = p[i].y;
        const double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 9; ++c) a[r][c] += r1[r] * r1[c] + r2[r] * r2[c];
    }
    for (int c = 0; c < 8; ++c) {
        int best = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
        if (std::fabs(a[best][c]) < 1e-12) return false;
        if (best != c)
            for (int j = 0; j < 9; ++j) std::swap(a[c][j], a[best][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c || a[r][c] == 0) continue;
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 9; ++j) a[r][j] -= f * a[c][j];
        }
    }
    double h[8];
    for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
    // Back to unscaled module coordinates.
    out->h[0] = h[0] * k, out->h[1] = h[1] * k, out->h[2] = h[2];
    out->h[3] = h[3] * k, out->h[4] = h[4] * k, out->h[5] = h[5];
    out->h[6] = h[6] * k, out->h[7] = h[7] * k, out->h[8] = 1;
    for (double v : out->h)
        if (!std::isfinite(v)) return false;
    return true;
}

double darkness(const BarcodeState *state, const QrSymbol *symbol, double x, double y);

// Each module is sampled at the exact point the frame puts its centre (grey
// interpolated between pixels) and then sharpened against its four neighbours:
// a blurred module of 2 or 3 pixels takes much of its neighbours' ink, so that a
// light module among dark ones comes out nearly as dark as they are. A module
// is dark when it is darker than the threshold after it has been moved half its
// difference from the mean of its neighbours further from that mean. On a
// bilevel image that changes no module.
// The neighbours outside the grid (absent: NaN) take no part.
inline bool sharpened_dark(float v, float up, float down, float left, float right) {
    float sum = 0;
    int n = 0;
    for (float w : {up, down, left, right})
        if (!std::isnan(w)) sum += w, ++n;
    return v + 0.5f * (v - sum / float(n)) > 0;
}

// The grid through the frame; false, with only the format modules sampled,
// when neither copy of the format information reads there, so that a frame
// which cannot decode costs some 34 modules instead of the whole grid.
bool sample_projective(BarcodeState *state, QrSymbol *symbol, const Projective &map) {
    const int dim = symbol->dim;
    const float none = std::numeric_limits<float>::quiet_NaN();
    auto at = [&](int i, int j) {
        if (i < 0 || j < 0 || i >= dim || j >= dim) return none;
        const PointF p = map.map(j, i);
        return float(darkness(state, symbol, p.x, p.y));
    };
    auto module = [&](int i, int j) {
        symbol->grid[size_t(i) * dim + j] = sharpened_dark(at(i, j), at(i - 1, j), at(i + 1, j), at(i, j - 1), at(i, j + 1));
    };
    for (int k = 0; k < 9; ++k) {
        module(8, k), module(k, 8);
        if (k < 8) module(8, dim - 1 - k), module(dim - 1 - k, 8);
    }
    const int transposed = symbol->transposed, mask = symbol->mask, level = symbol->level;
    const int total = symbol->total, dataCount = symbol->dataCount, ecCount = symbol->ecCount;
    const bool readable = _qr_read_format_info(symbol, 1) == 0 || _qr_read_format_info(symbol, 2) == 0;
    symbol->transposed = transposed, symbol->mask = mask, symbol->level = level;
    symbol->total = total, symbol->dataCount = dataCount, symbol->ecCount = ecCount;
    if (!readable) return false;

    float rows[3][QR_MAX_DIM];
    auto sampleRow = [&](int i, float *out) {
        for (int j = 0; j < dim; ++j) out[j] = at(i, j);
    };
    sampleRow(0, rows[0]);
    if (dim > 1) sampleRow(1, rows[1]);
    for (int i = 0; i < dim; ++i) {
        const float *up = i > 0 ? rows[(i + 2) % 3] : nullptr;
        const float *mid = rows[i % 3];
        const float *down = i + 1 < dim ? rows[(i + 1) % 3] : nullptr;
        uint8_t *out = symbol->grid + size_t(i) * dim;
        for (int j = 0; j < dim; ++j)
            out[j] = sharpened_dark(mid[j], up ? up[j] : none, down ? down[j] : none, j > 0 ? mid[j - 1] : none,
                                    j + 1 < dim ? mid[j + 1] : none);
        // The row above this one is no longer needed: its place takes the row
        // after the next.
        if (i + 2 < dim) sampleRow(i + 2, rows[(i + 2) % 3]);
    }
    return true;
}

// How dark a point is, by bilinear interpolation of the grey image (pixel
// centres at whole coordinates): positive on the dark side of greyThreshold2D.
double darkness(const BarcodeState *state, const QrSymbol *symbol, double x, double y) {
    const QVBitmap *g = state->pGreyBitmap;
    // Far outside (or no number at all, from a frame that has degenerated) is light.
    if (!(std::fabs(x) < 1e6 && std::fabs(y) < 1e6)) return -1;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double a, b, c, e;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < g->bmWidth && y0 + 1 < g->bmHeight) {
        // The four pixels inside the image, as nearly every point is: no test each.
        const uint8_t *r0 = state->ppGreyRows[y0] + x0, *r1 = state->ppGreyRows[y0 + 1] + x0;
        a = r0[0], b = r0[1], c = r1[0], e = r1[1];
    } else {
        auto at = [&](int xx, int yy) -> double {
            if (xx < 0 || yy < 0 || xx >= g->bmWidth || yy >= g->bmHeight) return symbol->polarity ? 0 : 255;
            return state->ppGreyRows[yy][xx];
        };
        a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), e = at(x0 + 1, y0 + 1);
    }
    const double v = (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * e);
    const double d = state->greyThreshold2D - v;
    return symbol->polarity ? -d : d;
}

// Distances from p along the unit direction to the first `count` changes
// between dark and light, to a fraction of a pixel; the number found (at most
// `limit` pixels out).
int crossings(const BarcodeState *state, const QrSymbol *symbol, PointF p, PointF dir, double limit, int count,
              double *at) {
    constexpr double kStep = 0.5;
    double prev = darkness(state, symbol, p.x, p.y);
    int found = 0;
    for (double t = kStep; t <= limit && found < count; t += kStep) {
        const double now = darkness(state, symbol, p.x + t * dir.x, p.y + t * dir.y);
        if ((prev > 0) != (now > 0)) {
            const double share = prev == now ? 0.5 : prev / (prev - now);
            at[found++] = t - kStep + kStep * share;
        }
        prev = now;
    }
    return found;
}

// The centre of a pattern of concentric squares (a finder: rings at 1.5, 2.5
// and 3.5 modules; an alignment pattern: 0.5, 1.5, 2.5) to a fraction of a
// pixel: every chord through the centre of a centrally symmetric pattern is
// halved by it, so alternate row and column chords through the estimate move
// it onto the centre. False when the chords do not show the pattern.
bool refine_centre(const BarcodeState *state, const QrSymbol *symbol, PointF *centre, double module,
                   double outer) {
    if (!(module > 0.5)) return false;
    const double limit = (outer + 1) * module;
    PointF c = *centre;
    for (int round = 0; round < 3; ++round)
        for (int axis = 0; axis < 2; ++axis) {
            if (darkness(state, symbol, c.x, c.y) <= 0) return false;
            const PointF dir = axis == 0 ? pt(1, 0) : pt(0, 1);
            double fwd[3], back[3];
            const int nf = crossings(state, symbol, c, dir, limit, 3, fwd);
            const int nb = crossings(state, symbol, c, scale(dir, -1), limit, 3, back);
            const int n = std::min(nf, nb);
            if (n == 0) return false;
            double shift = 0;
            for (int k = 0; k < n; ++k) shift += (fwd[k] - back[k]) / 2;
            shift /= n;
            if (std::fabs(shift) > module) return false;
            c = add(c, scale(dir, shift));
        }
    if (std::fabs(c.x - centre->x) > 1.5 * module || std::fabs(c.y - centre->y) > 1.5 * module) return false;
    *centre = c;
    return true;
}

struct Line {
    PointF p, d;  // a point and the unit direction
};

bool fit_line(const PointF *pts, int n, Line *line) {
    if (n < 4) return false;
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) mx += pts[i].x, my += pts[i].y;
    mx /= n, my /= n;
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = pts[i].x - mx, dy = pts[i].y - my;
        sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    line->p = pt(mx, my);
    line->d = pt(std::cos(angle), std::sin(angle));
    return true;
}

bool intersect(const Line &a, const Line &b, PointF *at) {
    const double det = a.d.x * b.d.y - a.d.y * b.d.x;
    if (std::fabs(det) < 1e-6) return false;
    const double t = ((b.p.x - a.p.x) * b.d.y - (b.p.y - a.p.y) * b.d.x) / det;
    *at = add(a.p, scale(a.d, t));
    return true;
}

double length(PointF a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Points of the symbol's outline along the side of a finder that `out` (a
// module vector) points to: from positions on the finder's middle line
// (`along`, a module vector, -3 to 3 modules), the last change from dark to
// light before the quiet zone. Returns the count written to pts.
int edge_points(const BarcodeState *state, const QrSymbol *symbol, PointF centre, PointF out, PointF along,
                PointF *pts) {
    const double m = length(out);
    if (!(m > 0.5)) return 0;
    const PointF dir = scale(out, 1 / m);
    constexpr double kStep = 0.5;
    int n = 0;
    for (int k = -6; k <= 6; ++k) {
        const PointF start = add(centre, scale(along, 0.5 * k));
        double prev = darkness(state, symbol, start.x, start.y), edge = -1;
        for (double t = kStep; t <= 5.5 * m; t += kStep) {
            const double now = darkness(state, symbol, start.x + t * dir.x, start.y + t * dir.y);
            if (prev > 0 && now <= 0) edge = t - kStep + kStep * (prev / (prev - now));
            else if (prev <= 0 && now > 0) edge = -1;
            prev = now;
        }
        if (edge >= 2.5 * m && edge <= 4.5 * m) pts[n++] = add(start, scale(dir, edge));
    }
    return n;
}

// Best match of an alignment pattern's 5 x 5 modules around a point: the
// module vectors u and v, the pixel with the highest score within `reach`
// pixels of `guess`. Returns the score (of 25).
int find_alignment_near(const BarcodeState *state, const QrSymbol *symbol, PointF guess, PointF u, PointF v,
                        int reach, PointF *best) {
    int bestScore = -26;
    const int gx = int(std::floor(guess.x + 0.5)), gy = int(std::floor(guess.y + 0.5));
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const double x = gx + dx, y = gy + dy;
            if (darkness(state, symbol, x, y) <= 0) continue;
            int score = 0, misses = 0;
            // A point that can no longer reach the best so far is left at once.
            for (int j = -2; j <= 2 && 25 - 2 * misses >= bestScore; ++j)
                for (int i = -2; i <= 2; ++i) {
                    const bool want = std::abs(i) == 2 || std::abs(j) == 2 || (i == 0 && j == 0);
                    const double px = x + i * u.x + j * v.x, py = y + i * u.y + j * v.y;
                    const bool hit = (darkness(state, symbol, px, py) > 0) == want;
                    score += hit ? 1 : -1;
                    misses += hit ? 0 : 1;
                }
            if (25 - 2 * misses < bestScore) continue;
            // Nearer the guess wins a tie.
            if (score > bestScore || (score == bestScore && dx * dx + dy * dy < (best->x - gx) * (best->x - gx) +
                                                                                     (best->y - gy) * (best->y - gy))) {
                bestScore = score;
                *best = pt(x, y);
            }
        }
    return bestScore;
}

// The fewest bits in which a copy of the grid's version information differs
// from a version's word.
int version_info_distance(const QrSymbol *symbol) {
    const int dim = symbol->dim;
    uint32_t first = 0, second = 0;
    for (int k = 0; k < 18; ++k) {
        const int r1 = k / 3, c1 = dim - 11 + k % 3;
        const uint8_t a = symbol->transposed ? symbol->grid[size_t(c1) * dim + r1] : symbol->grid[size_t(r1) * dim + c1];
        const uint8_t b = symbol->transposed ? symbol->grid[size_t(r1) * dim + c1] : symbol->grid[size_t(c1) * dim + r1];
        if (a) first |= 1u << k;
        if (b) second |= 1u << k;
    }
    int best = 18;
    for (int v = 7; v <= 40; ++v) {
        const uint32_t word = kQrVersionWords[v - 7];
        best = std::min(best, std::min(__builtin_popcount(word ^ first), __builtin_popcount(word ^ second)));
    }
    return best;
}

// The second grid: a projective frame, which keeps the straight lines of a
// symbol seen in perspective straight where the plain grid's interpolation
// along its edges bends them. The finder centres are measured again to a
// fraction of a pixel; the fourth point comes from the outline (the right edge
// of the top-right finder met with the bottom edge of the bottom-left one),
// which then guides the search of the alignment patterns, each of which, when
// found, joins the fit.
// One projective frame from the three finder centres and a fourth point, then
// every alignment pattern searched near where it puts them; those found replace
// the fourth point in the fit. Samples and decodes the grid.
int sample_frame(BarcodeState *state, QrSymbol *symbol, const PointF f[3], PointF fourthModule,
                 PointF fourthPixel, double module) {
    const int dim = symbol->dim;
    constexpr int kMostPoints = 3 + 7 * 7;
    PointF mp[kMostPoints], pp[kMostPoints];
    mp[0] = pt(3, 3), mp[1] = pt(dim - 4, 3), mp[2] = pt(3, dim - 4);
    pp[0] = f[0], pp[1] = f[1], pp[2] = f[2];
    const PointF m4[4] = {mp[0], mp[1], mp[2], fourthModule};
    const PointF p4[4] = {f[0], f[1], f[2], fourthPixel};
    Projective map;
    if (!fit_projective(m4, p4, 4, &map)) return -1;
    int count = 3;
    if (symbol->version >= 2) {
        const int entries = symbol->nAlignment;
        const int side = kQrAlignment[symbol->version][0];
        for (int k = entries - 1; k >= 0; --k) {
            const int r = k / side, c = k % side;
            if ((r == 0 && c == 0) || (r == 0 && c == side - 1) || (r == side - 1 && c == 0)) continue;
            const QrAlignmentPattern &a = symbol->alignment[k];
            const PointF guess = map.map(a.column, a.row);
            const PointF au = sub(map.map(a.column + 1, a.row), guess), av = sub(map.map(a.column, a.row + 1), guess);
            const double am = (length(au) + length(av)) / 2;
            if (!(am > 0.5 && am < 3 * module) || !(std::fabs(guess.x) < 1e6 && std::fabs(guess.y) < 1e6)) continue;
            PointF best = guess;
            const int score = find_alignment_near(state, symbol, guess, au, av, int(2 * am + 0.5), &best);
            if (score < 21 || !refine_centre(state, symbol, &best, am, 2.5)) continue;
            mp[count] = pt(a.column, a.row);
            pp[count] = best;
            ++count;
            // The bottom-right pattern first: with it the frame is sure enough
            // to guide the search of the others.
            if (count == 4 && k == entries - 1) {
                Projective better;
                if (fit_projective(mp, pp, count, &better)) map = better;
            }
        }
        if (count >= 4) {
            Projective better;
            if (fit_projective(mp, pp, count, &better)) map = better;
            // A pattern the fit does not follow was a look-alike of the data:
            // the fit again without those.
            int kept = 3;
            for (int k = 3; k < count; ++k) {
                if (length(sub(map.map(mp[k].x, mp[k].y), pp[k])) > 0.5 * module) continue;
                mp[kept] = mp[k];
                pp[kept] = pp[k];
                ++kept;
            }
            if (kept < count && kept >= 4 && fit_projective(mp, pp, kept, &better)) map = better;
        }
    }
    if (sample_projective(state, symbol, map)) _qr_decode_grid(symbol);
    return 0;
}

// The changes between dark and light along a timing pattern, to a fraction of a
// pixel, walked from module `from` to module `to` of the frame (the dark
// outer rings of the finders at both ends of the timing row or column): each
// change lies halfway between two modules. A point counts as dark when it is darker
// than the mean of the points a module before and after it, so that blur,
// which leaves the alternating modules of 2 or 3 pixels far short of the
// threshold, does not hide them. Lines a little beside the frame's are tried
// too. False unless exactly one change shows between each two modules, which
// a symbol of another version does not give. The pairs (module coordinates,
// pixel) are appended at *n.
bool timing_changes(const BarcodeState *state, const QrSymbol *symbol, const Projective &map, PointF from, PointF to,
                    PointF *mp, PointF *pp, int *n) {
    const int changes = symbol->dim - 13;
    const PointF a0 = map.map(from.x, from.y), b0 = map.map(to.x, to.y);
    const double len = length(sub(b0, a0));
    if (!(len > changes + 1) || len > 4.0 * QR_MAX_DIM * 8) return false;
    const PointF dir = scale(sub(b0, a0), 1 / len);
    const PointF across = pt(-dir.y, dir.x);
    const double module = len / (changes + 1);
    const PointF step = scale(sub(to, from), 1.0 / (changes + 1));
    constexpr double kStep = 0.25;
    for (double side : {0.0, -0.3, 0.3}) {
        const PointF a = add(a0, scale(across, side * module));
        auto contrast = [&](double t) {
            const PointF p = add(a, scale(dir, t));
            const double v = darkness(state, symbol, p.x, p.y);
            const double before = darkness(state, symbol, p.x - module * dir.x, p.y - module * dir.y);
            const double after = darkness(state, symbol, p.x + module * dir.x, p.y + module * dir.y);
            return v - 0.5 * (before + after);
        };
        double prev = contrast(0);
        // A start that shows light lies on the separator beside the finder:
        // its first change is the one after the separator.
        const int first = prev > 0 ? 0 : 1;
        const int want = changes - first;
        int found = 0;
        for (double t = kStep; t <= len && found <= want; t += kStep) {
            const double now = contrast(t);
            if ((prev > 0) != (now > 0)) {
                if (found < want) {
                    const double share = prev == now ? 0.5 : prev / (prev - now);
                    mp[*n + found] = add(from, scale(step, first + found + 0.5));
                    pp[*n + found] = add(a, scale(dir, t - kStep + kStep * share));
                }
                ++found;
            }
            prev = now;
        }
        if (found == want) {
            *n += found;
            return true;
        }
    }
    return false;
}

// A frame from the three finders and both timing patterns: the spacing of the
// timing modules shows how the symbol recedes, which the three finder centres
// alone cannot, so the frame puts the bottom-right corner where the symbol has
// it even when the alignment pattern there is hard to tell from the data
// around it (or, below version 2, absent). False when a timing pattern does
// not show.
bool timing_frame(const BarcodeState *state, const QrSymbol *symbol, const PointF f[3], Projective *out) {
    const int dim = symbol->dim;
    if (dim < 21) return false;
    constexpr int kMostPoints = 3 + 2 * QR_MAX_DIM;
    PointF mp[kMostPoints], pp[kMostPoints];
    mp[0] = pt(3, 3), mp[1] = pt(dim - 4, 3), mp[2] = pt(3, dim - 4), mp[3] = pt(dim - 4, dim - 4);
    pp[0] = f[0], pp[1] = f[1], pp[2] = f[2], pp[3] = sub(add(f[1], f[2]), f[0]);
    Projective guess;
    if (!fit_projective(mp, pp, 4, &guess)) return false;
    int n = 3;
    if (!timing_changes(state, symbol, guess, pt(6, 6), pt(dim - 7, 6), mp, pp, &n)) return false;
    if (!timing_changes(state, symbol, guess, pt(6, 6), pt(6, dim - 7), mp, pp, &n)) return false;
    return fit_projective(mp, pp, n, out);
}

// Whether both timing patterns between the finders show as many modules as
// the symbol's version has.
bool timing_shows_version(const BarcodeState *state, const QrSymbol *symbol) {
    PointF f[3] = {finder_point(symbol, 0), finder_point(symbol, 1), finder_point(symbol, 2)};
    const double module = (length(sub(f[1], f[0])) + length(sub(f[2], f[0]))) / (2.0 * (symbol->dim - 7));
    for (PointF &c : f) refine_centre(state, symbol, &c, module, 3.5);
    Projective map;
    return timing_frame(state, symbol, f, &map);
}

// The second grid: a projective frame, which keeps the straight lines of a
// symbol seen in perspective straight where the plain grid's interpolation
// along its edges bends them. The finder centres are measured again to a
// fraction of a pixel; the fourth point comes first from the outline (the right
// edge of the top-right finder met with the bottom edge of the bottom-left
// one), then from the plain search of the bottom-right alignment pattern.
int sample_second_grid(BarcodeState *state, QrSymbol *symbol) {
    const int dim = symbol->dim;
    if (!symbol->alignment || symbol->nAlignment < 1 || !ensure_grid(symbol)) return -1;
    // The decoder reads the version information of the grid left behind: the
    // clearer of the two.
    const int plainDistance = symbol->version >= 7 ? version_info_distance(symbol) : 0;
    const double n = dim - 7;
    PointF f[3] = {finder_point(symbol, 0), finder_point(symbol, 1), finder_point(symbol, 2)};
    PointF u = scale(sub(f[1], f[0]), 1 / n), v = scale(sub(f[2], f[0]), 1 / n);
    const double module = (length(u) + length(v)) / 2;
    for (PointF &c : f) refine_centre(state, symbol, &c, module, 3.5);
    u = scale(sub(f[1], f[0]), 1 / n);
    v = scale(sub(f[2], f[0]), 1 / n);

    PointF edge[13];
    Line right, bottom;
    PointF corner;
    if (fit_line(edge, edge_points(state, symbol, f[1], u, v, edge), &right) &&
        fit_line(edge, edge_points(state, symbol, f[2], v, u, edge), &bottom) && intersect(right, bottom, &corner)) {
        // It must lie near where the parallelogram of the finders puts it.
        const PointF guess = add(add(f[1], scale(v, n + 3.5)), scale(u, 3.5));
        if (length(sub(corner, guess)) < 0.25 * n * module) {
            if (sample_frame(state, symbol, f, pt(dim - 0.5, dim - 0.5), corner, module) < 0) return -1;
            if (symbol->decoded) return 0;
        }
    }
    const QrAlignmentPattern &last = symbol->alignment[symbol->nAlignment - 1];
    const double far = symbol->version < 2 ? dim - 4 : dim - 7;
    if (sample_frame(state, symbol, f, pt(far, far), pt(last.x, last.y), module) < 0) return -1;
    if (symbol->decoded) return 0;
    Projective timing;
    const bool tf = timing_frame(state, symbol, f, &timing);
    if (tf) {
        const PointF guess = timing.map(far, far);
        if (std::fabs(guess.x) < 1e6 && std::fabs(guess.y) < 1e6 &&
            sample_frame(state, symbol, f, pt(far, far), guess, module) < 0)
            return -1;
        if (symbol->decoded) return 0;
    }
    if (symbol->version >= 7 && plainDistance < version_info_distance(symbol))
        return _qr_sample_grid(state, symbol);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- refinement

namespace {

// Of 77: a finder sampled one module off still keeps well above this.
constexpr int kHopelessFinderScore = 30;

// Rates the sampled grid, not the image, so it is only as current as the last sampling. The range
// is -77 to 77: 49 finder modules count 1 each and 14 separator modules 2 each. A wrong finder
// module costs 2 points, a wrong separator module 4.
int finder_template_score(const QrSymbol *symbol, int which) {
    const int dim = symbol->dim;
    const int r0 = which == 2 ? dim - 7 : 0, c0 = which == 1 ? dim - 7 : 0;
    const uint8_t *g = symbol->grid;
    int score = 0;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            const bool ring = i == 0 || j == 0 || i == 6 || j == 6;
            const bool centre = i >= 2 && i <= 4 && j >= 2 && j <= 4;
            const int want = (ring || centre) ? 1 : 0;
            score += g[size_t(r0 + i) * dim + c0 + j] == want ? 1 : -1;
        }
    // The separator lies on the inner side of the finder: below the upper two but above the lower
    // one, and likewise left of the right-hand one.
    const int sepRow = which == 2 ? dim - 8 : 7;
    const int sepColumn = which == 1 ? dim - 8 : 7;
    for (int k = 0; k < 7; ++k) {
        score += g[size_t(sepRow) * dim + c0 + k] == 0 ? 2 : -2;
        score += g[size_t(r0 + k) * dim + sepColumn] == 0 ? 2 : -2;
    }
    return score;
}

// Needs version 2 or later, where a pattern is centred at dim - 7. A full match scores 25, and
// each wrong module takes off 2.
int alignment_template_score(const QrSymbol *symbol) {
    const int dim = symbol->dim, c = dim - 7;
    int score = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            const bool ring = std::abs(i) == 2 || std::abs(j) == 2;
            const int want = (ring || (i == 0 && j == 0)) ? 1 : 0;
            score += symbol->grid[size_t(c + i) * dim + c + j] == want ? 1 : -1;
        }
    return score;
}

// Moves *coordinate by +1, then -1, keeping a move that raises score(). Returns
// 1 when a resample decoded, -1 on a sampling failure, else 0.
template <typename Score>
int nudge(BarcodeState *state, QrSymbol *symbol, int *coordinate, int *best, Score score) {
    // A move that does not raise the score is taken back, but the grid still holds what that trial
    // sampled. Whoever needs the grid to match the restored centre has to sample again. On a
    // return of 1 or -1 the coordinate stays where the trial put it.
    for (int step : {1, -1}) {
        *coordinate += step;
        if (_qr_sample_grid(state, symbol) < 0) return -1;
        if (symbol->decoded) return 1;
        const int now = score();
        if (now > *best) {
            *best = now;
            return 0;
        }
        *coordinate -= step;
    }
    return 0;
}

}  // namespace

int _qr_sample_and_refine(BarcodeState *state, QrSymbol *symbol) {
    if (_qr_sample_grid(state, symbol) < 0) return -1;
    if (symbol->decoded) return 0;
    // Single-pixel moves mend finders sampled a little off, never three places
    // that show no finder at all (text and pictures give such triples by the
    // hundred): they are given up at once.
    int best = -77;
    for (int f = 0; f < 3; ++f) best = std::max(best, finder_template_score(symbol, f));
    // At a neighbouring version the plain grid drifts off the finders when the
    // bottom-right alignment pattern was taken in the wrong place; the timing
    // patterns then tell whether the version is the symbol's.
    if (best < kHopelessFinderScore && !(symbol->neighbourTrial && timing_shows_version(state, symbol))) return -1;
    for (int f = 0; f < 3; ++f) {
        int score = finder_template_score(symbol, f);
        if (score >= 63) continue;
        auto scorer = [&] { return finder_template_score(symbol, f); };
        int r = nudge(state, symbol, &symbol->finders[f].v[QR_F_X], &score, scorer);
        if (r) return r < 0 ? -1 : 0;
        if (score != 63) {
            r = nudge(state, symbol, &symbol->finders[f].v[QR_F_Y], &score, scorer);
            if (r) return r < 0 ? -1 : 0;
        }
    }
    if (_qr_sample_grid(state, symbol) < 0) return -1;
    if (symbol->decoded) return 0;
    if (symbol->version == 1) {
        QrAlignmentPattern &a = symbol->alignment[0];
        const int x0 = a.x, y0 = a.y;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) {
                if (i == 0 && j == 0) continue;
                a.x = x0 + int(0.8 * i * symbol->moduleTop);
                a.y = y0 + int(0.8 * j * symbol->moduleLeft);
                if (_qr_sample_grid(state, symbol) < 0) return -1;
                if (symbol->decoded) return 0;
            }
        a.x = x0;
        a.y = y0;
        return sample_second_grid(state, symbol) < 0 ? -1 : 0;
    }
    int score = alignment_template_score(symbol);
    if (score != 25) {
        QrAlignmentPattern &a = symbol->alignment[symbol->nAlignment - 1];
        auto scorer = [&] { return alignment_template_score(symbol); };
        int r = nudge(state, symbol, &a.x, &score, scorer);
        if (r) return r < 0 ? -1 : 0;
        r = nudge(state, symbol, &a.y, &score, scorer);
        if (r) return r < 0 ? -1 : 0;
        if (_qr_sample_grid(state, symbol) < 0) return -1;
        if (symbol->decoded) return 0;
    }
    return sample_second_grid(state, symbol) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- version information

int _qr_read_version_info(const QrSymbol *symbol) {
    const int dim = symbol->dim;
    // Version information exists from version 7 on, which has dim 45. Smaller symbols and those
    // without a grid keep the version they have.
    if (!symbol->grid || dim < 45) return symbol->version;
    auto module = [&](int row, int column) {
        return symbol->transposed ? symbol->grid[size_t(column) * dim + row] : symbol->grid[size_t(row) * dim + column];
    };
    uint32_t first = 0, second = 0;
    // Both copies are read with the lowest bit first, the second being the first mirrored on the
    // diagonal. Bit 7 comes from row 2, column dim - 10 in one and row dim - 10, column 2 in the
    // other.
    for (int k = 0; k < 18; ++k) {
        if (module(k / 3, dim - 11 + k % 3)) first |= 1u << k;
        if (module(dim - 11 + k % 3, k / 3)) second |= 1u << k;
    }
    for (int v = 7; v <= 40; ++v) {
        const uint32_t word = kQrVersionWords[v - 7];
        // Up to three wrong bits are tolerated. The valid words differ from each other in at least
        // 8 bits, so a copy can be that close to one version only. Either copy suffices, and if
        // none fits the estimate stands.
        if (__builtin_popcount(word ^ first) < 4 || __builtin_popcount(word ^ second) < 4) return v;
    }
    return symbol->version;
}
