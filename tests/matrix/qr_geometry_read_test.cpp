// QR Code symbols as photographs and large prints show them: large versions at
// any angle, corners moved for perspective, fractional module sizes, blur and
// 1-bit thresholding. Each table is read whole and counted; no image may give a
// wrong value, and each table must reach at least the count it reads today.
//
// The sampling tables hand the geometry the finder centres that the finder's
// own cross-checks measure at the true centres, so that they count what the
// grid makes of a triple; the page tables read through the page drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "matrix/qr.h"
#include "support/linear_lines.h"
#include "support/qr_symbols.h"

namespace {

using kbtest::PointF;
using kbtest::QrFound;

std::string RandomText(std::mt19937 &rng, int length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -./:";
    std::string text;
    for (int k = 0; k < length; ++k) text += kChars[rng() % (sizeof kChars - 1)];
    return text;
}

// One image of a set, the value it holds and where its finder centres lie.
struct Sample {
    kbtest::Page page;
    std::string value;
    bool grey = true;
    PointF finders[3];  // top-left, top-right, bottom-left on the page
    double modulePx = 0;
    int version = 0;
    double toPage[9] = {};  // module coordinates (the symbol's corner at 0, 0) to page pixels
    PointF At(double column, double row) const {
        const double *h = toPage;
        const double z = h[6] * column + h[7] * row + h[8];
        return {(h[0] * column + h[1] * row + h[2]) / z, (h[3] * column + h[4] * row + h[5]) / z};
    }
};

struct Look {
    double angle = 0;    // degrees, clockwise
    double corners = 0;  // each image corner moved by this share of the image's size
    double scale = 1;    // resize after the warp: fractional module sizes
    int blur = 0;        // radius of one box-blur pass after the resize
    int border = -1;     // white pixels around the symbol's quiet zone; -1: 6 modules
};

// The symbol turned, seen in perspective, resized and blurred, with the page
// positions of its finder centres.
Sample Photograph(const kbtest::Symbol &sym, const Look &look, std::mt19937 &rng) {
    Sample out;
    const int border = look.border >= 0 ? look.border : 6 * sym.modulePx;
    out.page = kbtest::PageWithSymbol(sym, border, look.angle);
    const kbtest::PlacedSymbol placed = out.page.symbols.at(0);
    const double m = sym.marginPx, px = sym.modulePx, dim = sym.modulesWide;
    // The symbol's corners (module coordinates 0 and dim) followed to the page.
    const PointF modules[4] = {{0, 0}, {dim, 0}, {dim, dim}, {0, dim}};
    PointF where[4];
    for (int k = 0; k < 4; ++k) {
        const double u = (m + modules[k].x * px) / sym.width, v = (m + modules[k].y * px) / sym.height;
        const PointF *c = placed.corners;
        where[k] = {c[0].x + u * (c[1].x - c[0].x) + v * (c[3].x - c[0].x),
                    c[0].y + u * (c[1].y - c[0].y) + v * (c[3].y - c[0].y)};
    }
    out.modulePx = px * look.scale;
    if (look.corners > 0) {
        const double w = out.page.width, h = out.page.height;
        const PointF src[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        PointF dst[4];
        double minX = 1e9, minY = 1e9;
        for (int i = 0; i < 4; i++) {
            const double a = (rng() % 3600) * M_PI / 1800.0;
            dst[i] = {src[i].x + look.corners * w * std::cos(a), src[i].y + look.corners * h * std::sin(a)};
            minX = std::min(minX, dst[i].x);
            minY = std::min(minY, dst[i].y);
        }
        double hm[9] = {};
        kbtest::Homography(src, dst, hm);
        for (PointF &f : where) {
            const double z = hm[6] * f.x + hm[7] * f.y + hm[8];
            f = {(hm[0] * f.x + hm[1] * f.y + hm[2]) / z - minX, (hm[3] * f.x + hm[4] * f.y + hm[5]) / z - minY};
        }
        out.page = kbtest::WarpToCorners(out.page, dst);
    }
    if (look.scale != 1.0) {
        const int w = int(out.page.width * look.scale + 0.5), h = int(out.page.height * look.scale + 0.5);
        const double sx = double(w) / out.page.width, sy = double(h) / out.page.height;
        out.page = kbtest::Resize(out.page, w, h);
        for (PointF &f : where) f = {f.x * sx, f.y * sy};
    }
    if (look.blur > 0) kbtest::BoxBlur(out.page, look.blur, 1);
    kbtest::Homography(modules, where, out.toPage);
    const double centre[3][2] = {{3.5, 3.5}, {dim - 3.5, 3.5}, {3.5, dim - 3.5}};
    for (int k = 0; k < 3; ++k) out.finders[k] = out.At(centre[k][0], centre[k][1]);
    return out;
}

class QrGeometryRead : public kbtest::SessionTest {
protected:
    void Configure() override {
        _qv_clear_symbologies(o);
        o->ReadQRCode = 1;
    }

    // Reads every sample through the page drivers; counts the right values and
    // fails on any wrong one.
    int CountPageReads(const std::vector<Sample> &samples, const std::string &name) {
        int read = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const std::vector<QrFound> found = kbtest::ReadQrPage(s, samples[i].page, samples[i].grey);
            bool right = false;
            for (const QrFound &f : found) {
                if (f.type != "QRCODE") continue;
                EXPECT_EQ(f.value, samples[i].value) << name << " sample " << i << ": a wrong value";
                right = right || f.value == samples[i].value;
            }
            read += right;
        }
        std::printf("[ counts   ] pages, %s: %d of %zu\n", name.c_str(), read, samples.size());
        return read;
    }

    // Decodes the triple that the finder's cross-checks measure at the true
    // finder centres of each sample (of the 1-bit page when the sample is not
    // grey); counts the right values and fails on any wrong one.
    int CountSampledReads(const std::vector<Sample> &samples, const std::string &name) {
        int read = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &sample = samples[i];
            const int w = sample.page.width, h = sample.page.height;
            std::vector<uint8_t> grey(sample.page.grey);
            if (!sample.grey)
                for (uint8_t &v : grey) v = v < 128 ? 0 : 255;
            std::vector<uint8_t *> rows(static_cast<size_t>(h));
            for (int y = 0; y < h; ++y) rows[size_t(y)] = &grey[size_t(y) * size_t(w)];
            QVBitmap bitmap{0, w, h, w, 1, 8, grey.data()};
            s->pGreyBitmap = &bitmap;
            s->ppGreyRows = rows.data();
            s->greyThreshold2D = 128;
            QrSymbol symbol;
            _qr_init_symbol(&symbol);
            for (int k = 0; k < 3; ++k) {
                QrFinder &f = symbol.finders[k];
                std::memset(&f, 0, sizeof f);
                int x = int(sample.finders[k].x), y = int(sample.finders[k].y);
                int width = 0, height = 0;
                for (int round = 0; round < 2; ++round) {
                    int cx = x, cy = y;
                    const int across = _qr_cross_check_horizontal(y, s, x, &cx, &symbol);
                    if (across) x = cx, width = across;
                    const int down = _qr_cross_check_vertical(x, s, y, &cy, &symbol);
                    if (down) y = cy, height = down;
                }
                const int guess = int(7 * sample.modulePx + 0.5);
                f.v[QR_F_X] = x;
                f.v[QR_F_Y] = y;
                f.v[QR_F_WIDTH] = width ? width : guess;
                f.v[QR_F_HEIGHT] = height ? height : guess;
            }
            symbol.smallFinder = 0;
            symbol.runCap = 0;
            const int r = _qr_decode_symbol(&symbol, s);
            const bool right = r == 0 && symbol.text == sample.value;
            if (r == 0) {
                EXPECT_EQ(std::string(symbol.text), sample.value) << name << " sample " << i << ": a wrong value";
            }
            _qr_free_symbol(&symbol);
            read += right;
            s->pGreyBitmap = nullptr;
            s->ppGreyRows = nullptr;
        }
        std::printf("[ counts   ] sampled, %s: %d of %zu\n", name.c_str(), read, samples.size());
        return read;
    }
};

struct SetCase {
    const char *name;
    int count;
    int version;        // 0: zint's choice for the text
    int textMin, textMax;
    int modulePx;       // as rendered, before the resize
    Look look;
    bool anyAngle;      // look.angle drawn at random from 0..360
    bool grey;
    int sampledAtLeast, pagesAtLeast;
};

std::vector<Sample> MakeSet(const SetCase &c, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Sample> samples;
    for (int k = 0; k < c.count; ++k) {
        kbtest::QrOptions opt;
        opt.version = c.version;
        const std::string value = RandomText(rng, c.textMin + int(rng() % unsigned(c.textMax - c.textMin + 1)));
        const kbtest::Symbol sym = kbtest::RenderQr(value, c.modulePx, opt);
        if (!sym.ok()) {
            ADD_FAILURE() << sym.error;
            return samples;
        }
        Look look = c.look;
        if (c.anyAngle) look.angle = (rng() % 3600) / 10.0;
        Sample sample = Photograph(sym, look, rng);
        sample.value = value;
        sample.version = (sym.modulesWide - 17) / 4;
        sample.grey = c.grey;
        samples.push_back(std::move(sample));
    }
    return samples;
}

TEST_F(QrGeometryRead, LargeVersionsAtAnyAngle) {
    const SetCase cases[] = {
        // The data of a version 40 symbol offers finder-like patterns of its own, so the page's
        // finder table holds more than the three true finders: the page entry must still try them.
        {"version 25, 3 px, any angle, grey", 10, 25, 300, 500, 3, {}, true, true, 10, 10},
        {"version 40, 3 px, any angle, grey", 10, 40, 700, 1000, 3, {}, true, true, 9, 10},
        {"version 40, 2.5 px, any angle, 1-bit", 10, 40, 700, 1000, 5, {0, 0, 0.5, 0, -1}, true, false, 10, 10},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const SetCase &c = cases[i];
        const std::vector<Sample> samples = MakeSet(c, 2500u + unsigned(i));
        EXPECT_GE(CountSampledReads(samples, c.name), c.sampledAtLeast) << c.name;
        EXPECT_GE(CountPageReads(samples, c.name), c.pagesAtLeast) << c.name;
    }
}

TEST_F(QrGeometryRead, PerspectiveTiltedSmallModules) {
    const SetCase cases[] = {
        {"12 % corners, 4 degrees, 2.5 px, grey", 100, 0, 10, 70, 5, {4, 0.12, 0.5, 0, 0}, false, true, 97, 95},
        {"12 % corners, 4 degrees, 2.5 px, blurred, 1-bit", 30, 0, 10, 70, 5, {4, 0.12, 0.5, 1, 0}, false, false, 25, 24},
        {"8 % corners, any angle, 3.3 px, grey", 30, 0, 10, 70, 5, {0, 0.08, 0.66, 0, 0}, true, true, 30, 30},
        {"10 % corners, any angle, version 10, 4 px, grey", 20, 10, 50, 150, 4, {0, 0.10, 1, 0, 0}, true, true, 14, 17},
        // Drawn at 3 or 4 px and resized to 2.5 px: modules of unequal whole-pixel widths.
        {"12 % corners, 4 degrees, 2.5 px from 3 px, blurred, grey", 50, 0, 10, 70, 3, {4, 0.12, 2.5 / 3, 1, 0}, false, true, 44, 41},
        {"12 % corners, 4 degrees, 2.5 px from 4 px, grey", 50, 0, 10, 70, 4, {4, 0.12, 0.625, 0, 0}, false, true, 49, 47},
        {"12 % corners, 4 degrees, 2.5 px from 4 px, blurred, grey", 50, 0, 10, 70, 4, {4, 0.12, 0.625, 1, 0}, false, true, 46, 44},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const SetCase &c = cases[i];
        const std::vector<Sample> samples = MakeSet(c, 3400u + unsigned(i));
        EXPECT_GE(CountSampledReads(samples, c.name), c.sampledAtLeast) << c.name;
        EXPECT_GE(CountPageReads(samples, c.name), c.pagesAtLeast) << c.name;
    }
}

}  // namespace
