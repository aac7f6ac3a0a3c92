// DataMatrix read from four fitted sides: a symbol photographed at an angle is
// no parallelogram, and a grid drawn straight between whole-pixel corners drifts
// by more than half a module along a side of twenty modules and more. Each side
// of the symbol is fitted as a line to its edge points, found to a fraction of a
// pixel on the grey image: the two solid sides of the L along their whole length,
// the two clock sides at their dark modules (the outermost dark of the symbol).
// The corners are the lines' crossings, and the grid is the projective map of the
// unit square onto them.
#include <algorithm>
#include <cmath>

#include "core/state.h"
#include "core/trace.h"
#include "matrix/datamatrix.h"

namespace {

// Grey values of the current line coordinates (x along the line, y the row
// number from the top), mapped through the pass as the pixel test maps them.
struct GreyPlane {
    const uint8_t *const *rows = nullptr;
    int width = 0, height = 0, reversed = 0;
    bool vertical = false;
    int threshold = 128;
    bool inverted = false;

    GreyPlane(const BarcodeState *s, int inv)
        : reversed(s->bReversedRuns),
          vertical(s->passOrientation == 10),
          threshold(s->greyThreshold2D ? s->greyThreshold2D : 128),
          inverted(inv != 0) {
        if (s->pGreyBitmap && s->ppGreyRows) {
            rows = s->ppGreyRows;
            width = s->pGreyBitmap->bmWidth;
            height = s->pGreyBitmap->bmHeight;
        }
    }
    int pixel(int x, int y) const {
        if (reversed) x = reversed - x - 1;
        const int imageRow = vertical ? x : y;
        const int imageColumn = vertical ? width - 1 - y : x;
        if (unsigned(imageRow) >= unsigned(height) || unsigned(imageColumn) >= unsigned(width)) return 255;
        return rows[imageRow][imageColumn];
    }
    // Bilinear between pixel centres (pixel x covers x .. x + 1).
    double grey(double x, double y) const {
        const double fx = x - 0.5, fy = y - 0.5;
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        const double wx = fx - ix, wy = fy - iy;
        const double top = pixel(ix, iy) * (1 - wx) + pixel(ix + 1, iy) * wx;
        const double bottom = pixel(ix, iy + 1) * (1 - wx) + pixel(ix + 1, iy + 1) * wx;
        return top * (1 - wy) + bottom * wy;
    }
    // Above 0 on a dark module, below 0 on a light one.
    double darkness(double x, double y) const {
        const double g = grey(x, y);
        return inverted ? g - threshold : threshold - g;
    }
};

struct Vec {
    double x, y;
};
inline Vec operator+(Vec p, Vec q) { return {p.x + q.x, p.y + q.y}; }
inline Vec operator-(Vec p, Vec q) { return {p.x - q.x, p.y - q.y}; }
inline Vec operator*(Vec p, double f) { return {p.x * f, p.y * f}; }
inline double dot(Vec p, Vec q) { return p.x * q.x + p.y * q.y; }
inline double norm(Vec p) { return std::sqrt(dot(p, p)); }

// A line through p with unit direction u; n is its unit normal pointing out of
// the symbol.
struct Line {
    Vec p, u, n;
};

bool cross(const Line &l, const Line &m, Vec *out) {
    const double den = l.u.x * m.u.y - l.u.y * m.u.x;
    if (std::fabs(den) < 1e-6) return false;
    const Vec w = m.p - l.p;
    const double t = (w.x * m.u.y - w.y * m.u.x) / den;
    *out = l.p + l.u * t;
    return true;
}

// Enough for a fit to a tenth of a pixel; more only cost time on large candidates.
constexpr int kMaxEdgePoints = 64;

// Total least squares through the points that `keep` marks; false with fewer
// than `least` of them.
bool fit_line(const Vec *pts, const bool *keep, int n, int least, Vec outward, Line *out) {
    double sx = 0, sy = 0;
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) {
            sx += pts[i].x;
            sy += pts[i].y;
            ++m;
        }
    if (m < least) return false;
    const double mx = sx / m, my = sy / m;
    double xx = 0, xy = 0, yy = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) {
            const double dx = pts[i].x - mx, dy = pts[i].y - my;
            xx += dx * dx;
            xy += dx * dy;
            yy += dy * dy;
        }
    // The direction is the eigenvector of the larger eigenvalue.
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    Vec u = {std::cos(angle), std::sin(angle)};
    Vec nrm = {-u.y, u.x};
    if (dot(nrm, outward) < 0) nrm = nrm * -1;
    out->p = {mx, my};
    out->u = u;
    out->n = nrm;
    return true;
}

// The edge of the dark symbol nearest outside along the normal: walked from
// `outside` pixels out towards `inside` pixels in, the first change from light to
// dark, interpolated between the two samples; false when none or when the walk
// starts on dark.
bool edge_along(const GreyPlane &g, Vec p, Vec n, double outside, double inside, double step, double *at) {
    double prevT = outside;
    double prev = g.darkness(p.x + n.x * prevT, p.y + n.y * prevT);
    if (prev > 0) return false;
    for (double t = outside - step; t >= -inside; t -= step) {
        const double v = g.darkness(p.x + n.x * t, p.y + n.y * t);
        if (v > 0) {
            *at = prevT - step * (prev / (prev - v));
            return true;
        }
        prev = v;
        prevT = t;
    }
    return false;
}

// Fits one side from p0 to p1 whose outward normal is `outward`. A solid side
// keeps every edge point near its line; a clock side shows its edge only at its
// dark modules, and the points found behind its light ones (a module or more
// inside) are dropped as the fit settles on the outer envelope.
bool fit_side(const GreyPlane &g, Vec p0, Vec p1, Vec outward, double module, bool solid, Line *out) {
    const Vec span = p1 - p0;
    const double len = norm(span);
    if (len < 8) return false;
    int n = int(len / std::fmax(1.0, module / 2));
    if (n > kMaxEdgePoints) n = kMaxEdgePoints;
    if (n < 8) n = 8;
    // Half-pixel steps: the crossing is interpolated between the two samples
    // of the bilinear grey, which is as fine as the pixels allow.
    const double step = std::fmin(0.5, module / 6);
    const double outside = std::fmax(1.5, module);
    const double inside = std::fmax(1.5, module * (solid ? 1.0 : 1.4));
    Vec pts[kMaxEdgePoints];
    bool keep[kMaxEdgePoints];
    int m = 0;
    Line line;
    line.p = p0;
    line.u = span * (1 / len);
    line.n = outward;
    // Three rounds: the first fits the half next to p0, which the L placed
    // (the far end of a side is where the guess strays on a symbol seen at an
    // angle); the second the whole side near that line; the third searches
    // near the second's line in a window too narrow to reach the data behind a
    // light clock module.
    for (int round = 0; round < 3; ++round) {
        m = 0;
        const double out2 = round == 2 ? std::fmax(1.0, module * 0.7) : outside;
        const double in2 = round == 2 ? std::fmax(1.0, module * 0.7) : inside;
        const double reach = round == 0 ? 0.5 : 0.92;
        for (int i = 0; i < n; ++i) {
            const double t = 0.04 + reach * (i + 0.5) / n;
            Vec p = p0 + span * t;
            // Onto the current line.
            p = p - line.n * dot(p - line.p, line.n);
            double at;
            if (!edge_along(g, p, line.n, out2, in2, step, &at)) continue;
            pts[m] = p + line.n * at;
            keep[m] = true;
            ++m;
        }
        const int least = solid ? n / 2 : n / 5;
        if (!fit_line(pts, keep, m, std::max(least, 4), outward, &line)) return false;
        for (int it = 0; it < 3; ++it) {
            bool changed = false;
            for (int i = 0; i < m; ++i) {
                if (!keep[i]) continue;
                const double d = dot(pts[i] - line.p, line.n);
                const bool drop = solid ? std::fabs(d) > std::fmax(0.6, module * 0.3)
                                        : (d < -std::fmax(0.6, module * 0.35) || d > std::fmax(1.0, module * 0.5));
                if (drop) {
                    keep[i] = false;
                    changed = true;
                }
            }
            if (!changed) break;
            if (!fit_line(pts, keep, m, std::max(least, 4), outward, &line)) return false;
        }
    }
    *out = line;
    return true;
}

Vec unit_normal_towards(Vec u, Vec towards) {
    Vec nrm = {-u.y, u.x};
    if (dot(nrm, towards) < 0) nrm = nrm * -1;
    return nrm;
}

// The projective map of the unit square onto c (0, 0), b (1, 0), d (1, 1) and
// a (0, 1).
void square_to_quad(Vec c, Vec b, Vec d, Vec a, double h[9]) {
    const double dx3 = c.x - b.x + d.x - a.x, dy3 = c.y - b.y + d.y - a.y;
    if (std::fabs(dx3) < 1e-9 && std::fabs(dy3) < 1e-9) {
        h[0] = b.x - c.x;
        h[1] = d.x - b.x;
        h[2] = c.x;
        h[3] = b.y - c.y;
        h[4] = d.y - b.y;
        h[5] = c.y;
        h[6] = h[7] = 0;
        h[8] = 1;
        return;
    }
    const double dx1 = b.x - d.x, dx2 = a.x - d.x, dy1 = b.y - d.y, dy2 = a.y - d.y;
    const double den = dx1 * dy2 - dx2 * dy1;
    const double g = (dx3 * dy2 - dx2 * dy3) / den, k = (dx1 * dy3 - dx3 * dy1) / den;
    // x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1), y likewise with h3, h4, h5.
    h[0] = b.x - c.x + g * b.x;
    h[1] = a.x - c.x + k * a.x;
    h[2] = c.x;
    h[3] = b.y - c.y + g * b.y;
    h[4] = a.y - c.y + k * a.y;
    h[5] = c.y;
    h[6] = g;
    h[7] = k;
    h[8] = 1;
}

}  // namespace

void DmQuad::map(double u, double v, double *x, double *y) const {
    const double w = h[6] * u + h[7] * v + h[8];
    *x = (h[0] * u + h[1] * v + h[2]) / w;
    *y = (h[3] * u + h[4] * v + h[5]) / w;
}

bool _dm_fit_quad(BarcodeState *s, int inverted, double module, DmPoint a, DmPoint b, DmPoint c, DmPoint d,
                  DmQuad *out) {
    if (!s->pGreyBitmap || !s->ppGreyRows || module < 1) return false;
    const GreyPlane g(s, inverted);
    // Whole-pixel corners stand on their pixels' outer sides; the sides are
    // searched from pixel centres.
    const Vec A = {a.x + 0.5, a.y + 0.5}, B = {b.x + 0.5, b.y + 0.5}, C = {c.x + 0.5, c.y + 0.5},
              D = {d.x + 0.5, d.y + 0.5};
    const Vec ca = A - C, cb = B - C, ad = D - A, bd = D - B;
    if (norm(ca) < 8 || norm(cb) < 8 || norm(ad) < 8 || norm(bd) < 8) return false;
    Line lCA, lCB, lAD, lBD;
    // Solid sides: out of the symbol is away from the other leg.
    if (!fit_side(g, C, A, unit_normal_towards(ca * (1 / norm(ca)), C - B), module, true, &lCA)) return false;
    if (!fit_side(g, C, B, unit_normal_towards(cb * (1 / norm(cb)), C - A), module, true, &lCB)) return false;
    // Clock sides start from the solid sides' ends, which the fit has placed.
    if (!fit_side(g, A, D, unit_normal_towards(ad * (1 / norm(ad)), A - C), module, false, &lAD)) return false;
    if (!fit_side(g, B, D, unit_normal_towards(bd * (1 / norm(bd)), B - C), module, false, &lBD)) return false;
    Vec qc, qa, qb, qd;
    if (!cross(lCA, lCB, &qc) || !cross(lCA, lAD, &qa) || !cross(lCB, lBD, &qb) || !cross(lAD, lBD, &qd))
        return false;
    // The fitted corners stay near the ones they came from: a side that settled
    // on something else (text beside the symbol) moves a corner far.
    const double reach = std::fmax(3 * module, 0.15 * std::fmin(norm(ca), norm(cb)));
    if (norm(qc - C) > reach || norm(qa - A) > reach || norm(qb - B) > reach || norm(qd - D) > 2 * reach)
        return false;
    // A convex quadrilateral, corners in the order c, b, d, a.
    const Vec q[4] = {qc, qb, qd, qa};
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const Vec e1 = q[(i + 1) % 4] - q[i], e2 = q[(i + 2) % 4] - q[(i + 1) % 4];
        const double z = e1.x * e2.y - e1.y * e2.x;
        const int sz = z > 0 ? 1 : z < 0 ? -1 : 0;
        if (sz == 0 || (sign && sz != sign)) return false;
        sign = sz;
    }
    square_to_quad(qc, qb, qd, qa, out->h);
    QV_TRACE(s, "Fitted corners c %.2f %.2f, b %.2f %.2f, d %.2f %.2f, a %.2f %.2f\n", qc.x, qc.y, qb.x, qb.y, qd.x,
             qd.y, qa.x, qa.y);
    return true;
}

namespace {

// Colour runs along v = const (or u = const) of the quad, from the solid side to
// the far corner: a clock row or column shows one run a module. A little
// hysteresis keeps the blurred edge between two modules from flickering.
int runs_along(const GreyPlane &g, const DmQuad &q, bool alongU, double fixed, int samples) {
    int runs = 0, last = 0;
    for (int i = 0; i < samples; ++i) {
        const double t = (i + 0.5) / samples;
        double x, y;
        if (alongU)
            q.map(t, fixed, &x, &y);
        else
            q.map(fixed, t, &x, &y);
        const double dk = g.darkness(x, y);
        if (!last && dk > 12) {
            ++runs;
            last = 1;
        } else if (last && dk < -12) {
            last = 0;
        }
    }
    // Dark runs counted: a clock of n modules (n even) holds n / 2 of them.
    return 2 * runs;
}

}  // namespace

void _dm_count_quad_modules(BarcodeState *s, int inverted, const DmQuad &q, double module, int *columns, int *rows) {
    const GreyPlane g(s, inverted);
    double x0, y0, x1, y1;
    q.map(0, 0, &x0, &y0);
    q.map(1, 0, &x1, &y1);
    const double lenU = std::hypot(x1 - x0, y1 - y0);
    q.map(0, 1, &x1, &y1);
    const double lenV = std::hypot(x1 - x0, y1 - y0);
    *columns = *rows = 0;
    if (lenU < 8 || lenV < 8) return;
    // The clock lies within a module of the side: counted half a module in for
    // a few module sizes up to the one the track gave, the most runs win (the
    // data behind the clock alternate less).
    for (double m = std::fmax(1.0, module * 0.4); m <= module * 1.05; m += std::fmax(0.5, module * 0.15)) {
        const int c = runs_along(g, q, true, 1 - 0.5 * m / lenV, int(3 * lenU));
        const int r = runs_along(g, q, false, 1 - 0.5 * m / lenU, int(3 * lenV));
        if (c > *columns) *columns = c;
        if (r > *rows) *rows = r;
    }
}

namespace {

// The grey level halfway between the outer finder's dark modules and the clock's
// light ones as the quad reads them: small modules and blur leave a lone module
// well short of black or white, so the page's fixed level misreads them.
int border_threshold(const GreyPlane &g, const DmQuad &q, int columns, int rows) {
    double darkSum = 0, lightSum = 0;
    int nDark = 0, nLight = 0;
    auto grey = [&](int j, int r) {
        double x, y;
        q.map((j + 0.5) / columns, (r + 0.5) / rows, &x, &y);
        return g.grey(x, y);
    };
    for (int j = 0; j < columns; ++j) {
        darkSum += grey(j, 0);
        ++nDark;
        if ((j + 1) % 2 == 0) {
            lightSum += grey(j, rows - 1);
            ++nLight;
        }
    }
    for (int r = 1; r < rows - 1; ++r) {
        darkSum += grey(0, r);
        ++nDark;
        if ((r + 1) % 2 == 0) {
            lightSum += grey(columns - 1, r);
            ++nLight;
        }
    }
    if (!nDark || !nLight) return g.threshold;
    const double dark = darkSum / nDark, light = lightSum / nLight;
    // Only when the two stand apart on the page's side of its level.
    if (g.inverted ? dark < light + 40 : dark > light - 40) return g.threshold;
    return int(std::lround((dark + light) / 2));
}

}  // namespace

int _dm_sample_quad(BarcodeState *s, DmBar *bar) {
    const DmSize &z = *_dm_size(bar->sizeIndex);
    const DmQuad &q = *bar->quad;
    const int nc = bar->columns, nr = bar->rows;
    const int W = nc / z.regionsAcross, H = nr / z.regionsDown;
    const int k = (nc < 13 && nr < 13) ? 6 : 4;
    GreyPlane g(s, bar->inverted);
    g.threshold = border_threshold(g, q, nc, nr);
    int timerErrors = 0, timerPixels = 0, mismatches = 0, examined = 0, dark = 0;
    int dataRow = 0;
    const int gridSize = bar->dataWidth * bar->dataHeight;
    for (int r = nr - 1; r >= 0; --r) {
        const bool solidRow = r % H == 0;
        const bool clockRow = (r + 1) % H == 0;
        const bool dataRowHere = !solidRow && !clockRow;
        int dataColumn = 0;
        const double v = (r + 0.5) / nr;
        for (int j = nc - 1; j >= 0; --j) {
            double x, y;
            q.map((j + 0.5) / nc, v, &x, &y);
            const int val = g.darkness(x, y) > 0;
            const bool solidColumn = j % W == 0, clockColumn = (j + 1) % W == 0;
            if (clockRow || clockColumn) {
                const int e = clockRow ? (j + 1) % 2 : (r + 1) % 2;
                ++timerPixels;
                ++examined;
                if (val != e) {
                    ++timerErrors;
                    ++mismatches;
                }
            } else if (solidRow || solidColumn) {
                ++examined;
                if (!val) ++mismatches;
            } else {
                const int column = bar->dataWidth - 1 - dataColumn++;
                const int index = bar->dataWidth * dataRow + column;
                if (column < 0 || index < 0 || index >= gridSize) return 0;
                bar->grid[index] = uint8_t(val);
                dark += val;
            }
        }
        if (dataRowHere) ++dataRow;
    }
    bar->darkPercent = gridSize > 0 ? dark * 100 / gridSize : 0;
    if (4 * timerErrors <= timerPixels) {
        bar->timerErrors = uint8_t(nc < 11 ? (timerErrors > 255 ? 255 : timerErrors) : 0);
    } else {
        bar->timerErrors = 0;
        if (nc < 11) return 0;
    }
    QV_TRACE(s, "Fitted grid: TimerErrors = %d, TimerPixelCount = %d, mismatches %d of %d\n", timerErrors, timerPixels,
             mismatches, examined);
    return k * mismatches <= examined;
}

int _dm_quad_border_mismatches(BarcodeState *s, int inverted, const DmQuad &q, int columns, int rows) {
    const GreyPlane g(s, inverted);
    int mismatches = 0;
    auto at = [&](int j, int r) {
        double x, y;
        q.map((j + 0.5) / columns, (r + 0.5) / rows, &x, &y);
        return int(g.darkness(x, y) > 0);
    };
    for (int j = 0; j < columns; ++j) {
        mismatches += at(j, 0) != 1;                      // the solid row
        mismatches += at(j, rows - 1) != (j + 1) % 2;     // the clock row
    }
    for (int r = 1; r < rows - 1; ++r) {
        mismatches += at(0, r) != 1;                      // the solid column
        mismatches += at(columns - 1, r) != (r + 1) % 2;  // the clock column
    }
    return mismatches;
}
