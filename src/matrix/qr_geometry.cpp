// QR geometry: finder order and orientation, version estimate, alignment
// patterns, sampling of the module grid (affine for version 1, with a
// perspective correction from the bottom-right alignment pattern otherwise),
// refinement of the centres by single pixels, and the version information.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "matrix/qr.h"

namespace {

inline int fx(const QrSymbol *s, int k) { return s->finders[k].v[QR_F_X]; }
inline int fy(const QrSymbol *s, int k) { return s->finders[k].v[QR_F_Y]; }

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

inline int trunc_half(double v) { return int(std::floor(v + 0.5)); }

bool ensure_grid(QrSymbol *symbol) {
    if (!symbol->grid) symbol->grid = static_cast<uint8_t *>(std::malloc(size_t(QR_MAX_DIM) * QR_MAX_DIM));
    return symbol->grid != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- order and version

void _qr_order_finders(QrSymbol *symbol) {
    int64_t deviation[3];
    for (int c = 0; c < 3; ++c) {
        const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
        const int64_t d12 = dist2(fx(symbol, o1), fy(symbol, o1), fx(symbol, o2), fy(symbol, o2));
        const int64_t dc1 = dist2(fx(symbol, c), fy(symbol, c), fx(symbol, o1), fy(symbol, o1));
        const int64_t dc2 = dist2(fx(symbol, c), fy(symbol, c), fx(symbol, o2), fy(symbol, o2));
        const int64_t d = d12 - dc1 - dc2;
        deviation[c] = d < 0 ? -d : d;
    }
    int corner = deviation[1] <= deviation[0] ? 1 : 0;
    if (deviation[2] <= deviation[corner]) corner = 2;
    if (corner != 0) {
        const QrFinder t = symbol->finders[0];
        symbol->finders[0] = symbol->finders[corner];
        symbol->finders[corner] = t;
    }
    const int64_t ox = fx(symbol, 0), oy = fy(symbol, 0);
    const int64_t dx = fx(symbol, 1) - ox, dy = fy(symbol, 1) - oy;
    const int64_t z1x = ox - dy, z1y = oy + dx;
    const int64_t z2x = ox + dy, z2y = oy - dx;
    if (dist2(fx(symbol, 2), fy(symbol, 2), z2x, z2y) < dist2(fx(symbol, 2), fy(symbol, 2), z1x, z1y)) {
        const QrFinder t = symbol->finders[1];
        symbol->finders[1] = symbol->finders[2];
        symbol->finders[2] = t;
    }
    const int tlx = fx(symbol, 0), trx = fx(symbol, 1), blx = fx(symbol, 2);
    if (std::abs(tlx - blx) < std::abs(tlx - trx))
        symbol->orientation = tlx < trx ? 1 : 4;
    else
        symbol->orientation = tlx < blx ? 8 : 2;
}

int _qr_estimate_version(const BarcodeState *, QrSymbol *symbol, int forcedVersion) {
    const int32_t *tl = symbol->finders[0].v, *tr = symbol->finders[1].v, *bl = symbol->finders[2].v;
    const double ddx = double(tr[QR_F_X]) - tl[QR_F_X], ddy = double(tr[QR_F_Y]) - tl[QR_F_Y];
    symbol->finderDistance = int(std::sqrt(ddx * ddx + ddy * ddy) + 0.5);
    const int adx = std::abs(tl[QR_F_X] - tr[QR_F_X]), ady = std::abs(tl[QR_F_Y] - tr[QR_F_Y]);
    double m;
    if (adx == 0) {
        m = (tl[QR_F_HEIGHT] + bl[QR_F_HEIGHT]) / 14.0;
    } else {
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
        if (!(m > 0)) return -1;
        symbol->versionEstimate = float((symbol->finderDistance / m - 10.0) / 4.0);
        if (!(symbol->versionEstimate > -1.0f)) return -1;
        // Finders measured a little small may estimate just above 40; finders
        // farther apart than any symbol's are no symbol, and decoding them as
        // version 40 costs the most of all attempts.
        if (symbol->versionEstimate > 42.0f) return -1;
        version = int(symbol->versionEstimate + 0.5f);
        if (version > 40) version = 40;
        if (version < 1) return -1;
    }
    if (version > 40) return -1;
    symbol->version = version;
    symbol->dim = 4 * version + 17;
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

void _qr_symbol_bounds(const BarcodeState *state, QrSymbol *symbol) {
    _qr_module_to_pixel(symbol, symbol->dim - 3, symbol->dim - 3, &symbol->cornerX, &symbol->cornerY);
    int left = symbol->cornerX, right = left, top = symbol->cornerY, bottom = top;
    for (int k = 0; k < 3; ++k) {
        left = std::min(left, fx(symbol, k));
        right = std::max(right, fx(symbol, k));
        top = std::min(top, fy(symbol, k));
        bottom = std::max(bottom, fy(symbol, k));
    }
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

bool check_axis_pair(const BarcodeState *state, const QrSymbol *symbol, int x, int y, int dx, int dy,
                     double moduleAlong, bool limitDark) {
    int darkF = 0, darkB = 0;
    const int f = measure_run(state, symbol, x, y, dx, dy, &darkF);
    if (f < 0) return false;
    const int b = measure_run(state, symbol, x, y, -dx, -dy, &darkB);
    if (b < 0) return false;
    if (std::abs(f - b) > 2 || std::abs(darkF - darkB) > 1) return false;
    if (limitDark && (darkF > 1.5 * moduleAlong || f > 3 * moduleAlong)) return false;
    return true;
}

bool check_alignment_cross(const BarcodeState *state, const QrSymbol *symbol, int row, int column) {
    if (!_qr_is_dark(row, column, state, symbol)) return false;
    const double top = symbol->moduleTop, left = symbol->moduleLeft;
    return check_axis_pair(state, symbol, column, row, 1, 0, top, true) &&
           check_axis_pair(state, symbol, column, row, 0, 1, left, true) &&
           check_axis_pair(state, symbol, column, row, 1, 1, top, true) &&
           check_axis_pair(state, symbol, column, row, -1, 1, left, true);
}

int locate_pass(const BarcodeState *state, QrSymbol *symbol) {
    const int count = symbol->nAlignment;
    const int wx = int(symbol->radius * symbol->moduleH), wy = int(symbol->radius * symbol->moduleV);
    const BarcodeGeometry &g = symbol->geometry;
    for (int k = 0; k < count; ++k) {
        QrAlignmentPattern &a = symbol->alignment[k];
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

int _qr_sample_grid_affine(BarcodeState *state, QrSymbol *symbol) {
    const int dim = symbol->dim;
    if (dim - 7 <= 0 || !symbol->alignment || !ensure_grid(symbol)) return -1;
    const double k = 3.0 / (dim - 7);
    const PointF tl = finder_point(symbol, 0), tr = finder_point(symbol, 1), bl = finder_point(symbol, 2);
    const PointF br = pt(symbol->alignment[0].x, symbol->alignment[0].y);
    const PointF p0 = sub(tl, scale(sub(bl, tl), k)), p2 = add(bl, scale(sub(bl, tl), k));
    const PointF p1 = sub(tr, scale(sub(br, tr), k)), p3 = add(br, scale(sub(br, tr), k));
    for (int i = 0; i < dim; ++i) {
        const double t = double(i) / (dim - 1);
        const PointF l = add(p0, scale(sub(p2, p0), t)), r = add(p1, scale(sub(p3, p1), t));
        sample_row(state, symbol, i, sub(l, scale(sub(r, l), k)), add(r, scale(sub(r, l), k)));
    }
    _qr_decode_grid(symbol);
    return 0;
}

int _qr_sample_grid(BarcodeState *state, QrSymbol *symbol) {
    if (symbol->version < 2) return _qr_sample_grid_affine(state, symbol);
    const int dim = symbol->dim;
    if (!symbol->alignment || symbol->nAlignment < 1 || !ensure_grid(symbol)) return -1;
    const double k = 3.0 / (dim - 7), k2 = 3.0 / (dim - 10), k3 = 6.0 / (dim - 10);
    const PointF tl = finder_point(symbol, 0), tr = finder_point(symbol, 1), bl = finder_point(symbol, 2);
    const QrAlignmentPattern &a = symbol->alignment[symbol->nAlignment - 1];
    const PointF br = pt(a.x, a.y);
    const PointF q = sub(tr, scale(sub(tr, tl), k));
    PointF l0 = sub(tl, scale(sub(bl, tl), k));
    PointF t = sub(q, scale(sub(br, q), k2));
    PointF bl2 = add(bl, scale(sub(bl, tl), k));
    PointF br2 = add(br, scale(sub(br, q), k3));
    // The top edge against the bottom edge measures the perspective.
    const bool horizontal = std::fabs(t.x - l0.x) >= std::fabs(t.y - l0.y);
    const double top = horizontal ? std::fabs(l0.x - t.x) : std::fabs(l0.y - t.y);
    const double bottom = horizontal ? std::fabs(bl2.x - br2.x) : std::fabs(bl2.y - br2.y);
    if (top < 1.0 || bottom < 1.0) return -1;
    const double r = top / bottom;
    l0 = sub(tl, scale(sub(bl, tl), r * k));
    t = sub(q, scale(sub(br, q), r * k2));
    bl2 = add(bl, scale(sub(bl, tl), k / r));
    br2 = add(br, scale(sub(br, q), k3 / r));
    for (int i = 0; i < dim; ++i) {
        PointF l, rr;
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
        sample_row(state, symbol, i, sub(l, scale(sub(rr, l), k2)), add(rr, scale(sub(rr, l), k3)));
    }
    _qr_decode_grid(symbol);
    return 0;
}

// ---------------------------------------------------------------- refinement

namespace {

// Of 77: a finder sampled one module off still keeps well above this.
constexpr int kHopelessFinderScore = 30;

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
    const int sepRow = which == 2 ? dim - 8 : 7;
    const int sepColumn = which == 1 ? dim - 8 : 7;
    for (int k = 0; k < 7; ++k) {
        score += g[size_t(sepRow) * dim + c0 + k] == 0 ? 2 : -2;
        score += g[size_t(r0 + k) * dim + sepColumn] == 0 ? 2 : -2;
    }
    return score;
}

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
    if (best < kHopelessFinderScore) return -1;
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
        return 0;
    }
    int score = alignment_template_score(symbol);
    if (score == 25) return 0;
    QrAlignmentPattern &a = symbol->alignment[symbol->nAlignment - 1];
    auto scorer = [&] { return alignment_template_score(symbol); };
    int r = nudge(state, symbol, &a.x, &score, scorer);
    if (r) return r < 0 ? -1 : 0;
    r = nudge(state, symbol, &a.y, &score, scorer);
    if (r) return r < 0 ? -1 : 0;
    if (_qr_sample_grid(state, symbol) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------- version information

int _qr_read_version_info(const QrSymbol *symbol) {
    const int dim = symbol->dim;
    if (!symbol->grid || dim < 45) return symbol->version;
    auto module = [&](int row, int column) {
        return symbol->transposed ? symbol->grid[size_t(column) * dim + row] : symbol->grid[size_t(row) * dim + column];
    };
    uint32_t first = 0, second = 0;
    for (int k = 0; k < 18; ++k) {
        if (module(k / 3, dim - 11 + k % 3)) first |= 1u << k;
        if (module(dim - 11 + k % 3, k / 3)) second |= 1u << k;
    }
    for (int v = 7; v <= 40; ++v) {
        const uint32_t word = kQrVersionWords[v - 7];
        if (__builtin_popcount(word ^ first) < 4 || __builtin_popcount(word ^ second) < 4) return v;
    }
    return symbol->version;
}
