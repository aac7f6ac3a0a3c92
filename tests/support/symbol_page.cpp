// zint symbols on grey test pages; see symbol_page.h.
#include "support/symbol_page.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kbtest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Noise and resampling can leave 0..255, and a bare cast would wrap: 270 would turn into 14, where
// this gives 255.
uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Exact multiples of 90 degrees give an integer quarter-turn count, else -1.
int QuarterTurns(double angleDegrees) {
    double q = angleDegrees / 90.0;
    double r = std::round(q);
    // The tolerance is in quarter turns, so an angle within about 1e-7 degrees of a multiple of 90
    // still takes the exact path in Paste.
    if (std::fabs(q - r) > 1e-9) return -1;
    // fmod keeps the sign of its first argument: -90 degrees gives -1, corrected to 3 below, while
    // 450 gives 5 and then 1.
    int n = static_cast<int>(std::fmod(r, 4.0));
    return n < 0 ? n + 4 : n;
}

}  // namespace

// Encodes with zint at one pixel per module, then blows the bitmap up by whole pixels into a
// buffer that starts out white. Failure paths return before width and height are set, so ok() is
// false for them and true for a symbol that merely carries a warning.
Symbol RenderSymbol(int symbology, const std::string &data, int modulePx, const SymbolOptions &options) {
    Symbol out;
    // Checked before zint allocates anything, so this return has nothing to free.
    if (modulePx < 1 || modulePx > 8) {
        out.error = "module size must be 1..8 pixels";
        return out;
    }
    zint_symbol *zs = ZBarcode_Create();
    if (!zs) {
        out.error = "zint could not create a symbol";
        return out;
    }
    zs->symbology = symbology;
    // zint's raster base is 2 pixels per module; half scale gives exactly 1, and we widen
    // ourselves so that no module is ever rounded.
    zs->scale = 0.5f;
    // Readable text would add rows to the bitmap, and those would be counted in modulesHigh and
    // scaled up like modules.
    zs->show_hrt = 0;
    zs->option_1 = options.option1;
    zs->option_2 = options.option2;
    zs->option_3 = options.option3;
    zs->input_mode = options.inputMode;
    zs->eci = options.eci;
    zs->output_options = options.outputOptions;
    if (options.heightModules > 0) zs->height = options.heightModules;
    if (!options.primary.empty()) {
        // strncpy leaves no terminator when the source fills the field, hence the explicit one
        // below. A longer primary message is cut to the field's size less one.
        std::strncpy(zs->primary, options.primary.c_str(), sizeof(zs->primary) - 1);
        zs->primary[sizeof(zs->primary) - 1] = '\0';
    }
    // The length is passed explicitly, so the data may contain zero bytes.
    int rc = ZBarcode_Encode_and_Buffer(zs, reinterpret_cast<const unsigned char *>(data.data()),
                                        static_cast<int>(data.size()), 0);
    // Copied now because errtxt lives inside zs and goes away with ZBarcode_Delete.
    if (zs->errtxt[0]) out.error = zs->errtxt;
    // Return codes below ZINT_ERROR are warnings and carry on with the bitmap.
    if (rc >= ZINT_ERROR || !zs->bitmap || zs->bitmap_width <= 0 || zs->bitmap_height <= 0) {
        if (out.error.empty()) out.error = "zint gave no bitmap";
        ZBarcode_Delete(zs);
        return out;
    }
    const int bw = zs->bitmap_width, bh = zs->bitmap_height;
    const int margin = std::max(0, options.quietModules) * modulePx;
    out.modulePx = modulePx;
    // This is zint's own symbol width, whereas the pixel width below follows the bitmap, which may
    // also hold quiet zones that zint added.
    out.modulesWide = zs->width;
    out.modulesHigh = bh;
    out.marginPx = margin;
    // With a bitmap 21 pixels wide, modulePx 3 and 10 quiet modules, the margin is 30 and the
    // width 63 + 60 = 123.
    out.width = bw * modulePx + 2 * margin;
    out.height = bh * modulePx + 2 * margin;
    out.grey.assign(static_cast<size_t>(out.width) * out.height, 255);
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            // The bitmap is packed RGB, three bytes a pixel with no padding between rows.
            const unsigned char *p = zs->bitmap + 3 * (static_cast<size_t>(y) * bw + x);
            // Thresholding leaves pure black and white only. White pixels are skipped since the
            // buffer already holds 255.
            uint8_t v = (p[0] + p[1] + p[2]) / 3 < 128 ? 0 : 255;
            if (v == 255) continue;
            // One bitmap pixel becomes a square of modulePx by modulePx: with margin 30 and
            // modulePx 3, x = 2 fills columns 36 to 38.
            for (int dy = 0; dy < modulePx; ++dy) {
                uint8_t *row = &out.grey[static_cast<size_t>(margin + y * modulePx + dy) * out.width];
                std::memset(row + margin + x * modulePx, v, modulePx);
            }
        }
    }
    ZBarcode_Delete(zs);
    return out;
}

Page MakePage(int width, int height, uint8_t background) {
    Page p;
    // Negative sizes become 0, so the size product below cannot wrap to a huge allocation.
    p.width = std::max(0, width);
    p.height = std::max(0, height);
    p.grey.assign(static_cast<size_t>(p.width) * p.height, background);
    return p;
}

// Maps the four corners forward to find the bounding box, shifts that box to (where.x, where.y),
// records it, and then fills it backwards: for each page pixel it looks up the source, so no holes
// appear. Unsheared quarter turns copy pixels; other placements interpolate.
PlacedSymbol Paste(Page &page, const Symbol &symbol, const Placement &where) {
    PlacedSymbol placed;
    const int w = symbol.width, h = symbol.height;
    // A failed symbol returns an all-zero record and adds nothing to page.symbols.
    if (!symbol.ok()) return placed;
    const double a = where.angleDegrees * kPi / 180.0;
    const int quarter = where.shearX == 0 ? QuarterTurns(where.angleDegrees) : -1;
    double c = std::cos(a), s = std::sin(a);
    if (quarter >= 0) {  // exact values so the corner arithmetic stays integral
        // std::cos(kPi / 2) comes out near 6e-17 instead of 0, which would leave corners slightly
        // off whole pixels.
        static const int cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        c = cs[quarter][0];
        s = cs[quarter][1];
    }
    const double k = where.shearX;
    // Forward map of a source point (u, v): shear, then clockwise rotation (y points down).
    auto fwd = [&](double u, double v) {
        double us = u + k * v;
        return PointF{us * c - v * s, us * s + v * c};
    };
    // These are the outer edges of the image, not pixel centres, hence w and h rather than w - 1
    // and h - 1.
    PointF src[4] = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    PointF dst[4];
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < 4; ++i) {
        dst[i] = fwd(src[i].x, src[i].y);
        minX = std::min(minX, dst[i].x);
        minY = std::min(minY, dst[i].y);
        maxX = std::max(maxX, dst[i].x);
        maxY = std::max(maxY, dst[i].y);
    }
    // A 100 by 40 symbol turned by 90 degrees maps to x from -40 to 0 and y from 0 to 100. Adding
    // 40 to where.x puts the left edge of the 40 by 100 box at where.x.
    const double offX = where.x - minX, offY = where.y - minY;
    for (int i = 0; i < 4; ++i) placed.corners[i] = PointF{dst[i].x + offX, dst[i].y + offY};
    placed.left = where.x;
    placed.top = where.y;
    // Without the 1e-9, a rounding residue such as 40.0000000001 would make the box one pixel too
    // wide.
    placed.right = where.x + static_cast<int>(std::ceil(maxX - minX - 1e-9));
    placed.bottom = where.y + static_cast<int>(std::ceil(maxY - minY - 1e-9));
    // Recorded before any drawing and regardless of clipping. PasteAtRandom and PageWithSymbol
    // rely on this when they measure a symbol by pasting it onto a 0 by 0 page.
    page.symbols.push_back(placed);

    if (quarter >= 0) {
        // Destination pixel (dx, dy) inside the box takes the source pixel it covers exactly.
        const int bw = placed.width(), bh = placed.height();
        for (int dy = 0; dy < bh; ++dy) {
            int py = placed.top + dy;
            if (py < 0 || py >= page.height) continue;
            for (int dx = 0; dx < bw; ++dx) {
                int px = placed.left + dx;
                if (px < 0 || px >= page.width) continue;
                int u, v;
                // Each case inverts the rotation. For one clockwise turn the box is h wide and w
                // high, and its top-left pixel reads (0, h - 1), the symbol's bottom-left.
                switch (quarter) {
                    case 0: u = dx; v = dy; break;
                    case 1: u = dy; v = h - 1 - dx; break;
                    case 2: u = w - 1 - dx; v = h - 1 - dy; break;
                    default: u = w - 1 - dy; v = dx; break;
                }
                page.at(px, py) = symbol.at(u, v);
            }
        }
        return placed;
    }

    // Inverse map of a page point back into the symbol: undo rotation, then shear.
    auto inv = [&](double x, double y) {
        double us = x * c + y * s;
        double v = -x * s + y * c;
        return PointF{us - k * v, v};
    };
    // The loop range is the bounding box cut to the page, so page.at needs no further check.
    const int x0 = std::max(0, static_cast<int>(std::floor(minX + offX)));
    const int y0 = std::max(0, static_cast<int>(std::floor(minY + offY)));
    const int x1 = std::min(page.width, static_cast<int>(std::ceil(maxX + offX)));
    const int y1 = std::min(page.height, static_cast<int>(std::ceil(maxY + offY)));
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            // The pixel's centre is mapped, not its corner, after taking off the shift that was
            // added to the forward map.
            PointF q = inv(px + 0.5 - offX, py + 0.5 - offY);
            // Centres outside the tilted symbol leave the page as it was, so the empty triangles
            // of the bounding box do not cover what lies there.
            if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
            // Source pixel i has its centre at i + 0.5. For q.x = 10.75, fx is 10.25, which blends
            // 75% of pixel 10 with 25% of pixel 11.
            double fx = q.x - 0.5, fy = q.y - 0.5;
            int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
            double tx = fx - ix, ty = fy - iy;
            // Along the border ix can be -1 and ix + 1 can be w; clamping repeats the edge pixel
            // there.
            auto sample = [&](int sx, int sy) {
                sx = std::min(std::max(sx, 0), w - 1);
                sy = std::min(std::max(sy, 0), h - 1);
                return static_cast<double>(symbol.at(sx, sy));
            };
            double val = (1 - ty) * ((1 - tx) * sample(ix, iy) + tx * sample(ix + 1, iy)) +
                         ty * ((1 - tx) * sample(ix, iy + 1) + tx * sample(ix + 1, iy + 1));
            page.at(px, py) = ClampByte(static_cast<int>(std::lround(val)));
        }
    }
    return placed;
}

PlacedSymbol Paste(Page &page, const Symbol &symbol, int x, int y, double angleDegrees) {
    Placement p;
    p.x = x;
    p.y = y;
    p.angleDegrees = angleDegrees;
    return Paste(page, symbol, p);
}

// Draws positions until one is free. The number of values taken from gen depends on how many tries
// fail, so what is already on the page affects later use of the same generator.
bool PasteAtRandom(Page &page, const Symbol &symbol, double angleDegrees, std::mt19937 &gen, int gap, int tries,
                   PlacedSymbol *placed) {
    if (!symbol.ok()) return false;
    Page probe = MakePage(0, 0);
    // The box size does not depend on the position, so one measurement serves all tries.
    const PlacedSymbol box = Paste(probe, symbol, 0, 0, angleDegrees);
    const int spanX = page.width - box.width(), spanY = page.height - box.height();
    if (spanX < 0 || spanY < 0) return false;
    for (int t = 0; t < tries; ++t) {
        // The + 1 lets the symbol touch the far edge: a 400 pixel page and a 100 pixel box give x
        // from 0 to 300. The gap applies between symbols, not to the page edges.
        const int x = static_cast<int>(gen() % static_cast<uint32_t>(spanX + 1));
        const int y = static_cast<int>(gen() % static_cast<uint32_t>(spanY + 1));
        bool free = true;
        // Bounding boxes are compared, not tilted outlines. The strict comparisons accept a
        // distance of exactly gap pixels.
        for (const auto &s : page.symbols)
            if (x < s.right + gap && x + box.width() + gap > s.left && y < s.bottom + gap && y + box.height() + gap > s.top)
                free = false;
        if (!free) continue;
        PlacedSymbol p = Paste(page, symbol, x, y, angleDegrees);
        if (placed) *placed = p;
        return true;
    }
    return false;
}

void FillRect(Page &page, int left, int top, int right, int bottom, uint8_t value) {
    // Both ends are clipped to the page, so an empty or reversed rectangle paints nothing.
    for (int y = std::max(0, top); y < std::min(page.height, bottom); ++y)
        for (int x = std::max(0, left); x < std::min(page.width, right); ++x) page.at(x, y) = value;
}

Page PageWithSymbol(const Symbol &symbol, int border, double angleDegrees) {
    // Size the page from where the symbol would land, then paste it for real.
    Page probe = MakePage(0, 0);
    PlacedSymbol box = Paste(probe, symbol, 0, 0, angleDegrees);
    // For a symbol that is not ok the box is 0 by 0, and the result is a white page of 2 * border
    // on each side.
    Page page = MakePage(box.width() + 2 * border, box.height() + 2 * border);
    Paste(page, symbol, border, border, angleDegrees);
    return page;
}

namespace {

// One box-filter pass along rows (step 1) or columns (step width), edges clamped.
void BoxPass(std::vector<uint8_t> &g, int count, int lines, int step, int lineStep, int radius,
             std::vector<int> &tmp) {
    // Keeps a running sum over the window, so the cost does not grow with the radius. Radius 1
    // turns 0, 0, 255, 255 into 0, 85, 170, 255.
    const int win = 2 * radius + 1;
    tmp.resize(count);
    for (int l = 0; l < lines; ++l) {
        uint8_t *base = g.data() + static_cast<size_t>(l) * lineStep;
        auto px = [&](int i) { return static_cast<int>(base[static_cast<size_t>(std::min(std::max(i, 0), count - 1)) * step]); };
        int sum = 0;
        // The first window is centred on pixel 0, so the edge pixel is counted radius + 1 times.
        for (int i = -radius; i <= radius; ++i) sum += px(i);
        for (int i = 0; i < count; ++i) {
            // Adding win / 2 rounds to nearest. The result waits in tmp because the sum must still
            // subtract the original value of this pixel later on.
            tmp[i] = (sum + win / 2) / win;
            sum += px(i + radius + 1) - px(i - radius);
        }
        for (int i = 0; i < count; ++i) base[static_cast<size_t>(i) * step] = static_cast<uint8_t>(tmp[i]);
    }
}

// Min (dark grows) or max filter of the given radius along rows or columns.
void RankPass(std::vector<uint8_t> &g, int count, int lines, int step, int lineStep, int radius,
              bool takeMin, std::vector<int> &tmp) {
    // Scans the whole window for each pixel, so the cost grows with the radius. The window is cut
    // off at the edges of the line.
    tmp.resize(count);
    for (int l = 0; l < lines; ++l) {
        uint8_t *base = g.data() + static_cast<size_t>(l) * lineStep;
        for (int i = 0; i < count; ++i) {
            int best = takeMin ? 255 : 0;
            for (int j = std::max(0, i - radius); j <= std::min(count - 1, i + radius); ++j) {
                int v = base[static_cast<size_t>(j) * step];
                best = takeMin ? std::min(best, v) : std::max(best, v);
            }
            // Written back only once the line is done; in place, a dark pixel would spread on
            // through its already changed neighbours to the end of the line.
            tmp[i] = best;
        }
        for (int i = 0; i < count; ++i) base[static_cast<size_t>(i) * step] = static_cast<uint8_t>(tmp[i]);
    }
}

}  // namespace

void BoxBlur(Page &page, int radius, int passes) {
    if (radius <= 0 || page.width == 0 || page.height == 0) return;
    std::vector<int> tmp;
    for (int p = 0; p < passes; ++p) {
        BoxPass(page.grey, page.width, page.height, 1, page.width, radius, tmp);
        // For columns, count and lines change places and the step is a full row: pixel i of column
        // l lies at l + i * width.
        BoxPass(page.grey, page.height, page.width, page.width, 1, radius, tmp);
    }
}

void AddNoise(Page &page, int amplitude, uint32_t seed) {
    if (amplitude <= 0) return;
    // mt19937's output sequence is fixed by the standard; the distributions are not, so
    // the value is taken from the raw output to keep pages equal across libraries.
    std::mt19937 gen(seed);
    // Amplitude 10 gives span 21, so the remainder is 0..20 and the offset -10..10. One value is
    // drawn per pixel in row order, which makes the noise depend only on seed, amplitude and pixel
    // position before clamping.
    const uint32_t span = 2u * static_cast<uint32_t>(amplitude) + 1u;
    for (auto &v : page.grey) v = ClampByte(v + static_cast<int>(gen() % span) - amplitude);
}

void SpreadInk(Page &page, int pixels, bool horizontalOnly) {
    if (pixels == 0 || page.width == 0 || page.height == 0) return;
    std::vector<int> tmp;
    const bool takeMin = pixels > 0;
    const int r = std::abs(pixels);
    // With pixels = 1 a black bar 3 pixels wide on white grows to 5; with -1 it shrinks to 1.
    // Running the columns on this result makes the neighbourhood a square.
    RankPass(page.grey, page.width, page.height, 1, page.width, r, takeMin, tmp);
    if (!horizontalOnly) RankPass(page.grey, page.height, page.width, page.width, 1, r, takeMin, tmp);
}

void Invert(Page &page) {
    for (auto &v : page.grey) v = static_cast<uint8_t>(255 - v);
}

void AddTextClutter(Page &page, uint32_t seed, int margin) {
    std::mt19937 gen(seed);
    // Both ends are inclusive.
    auto rnd = [&](int lo, int hi) { return lo + static_cast<int>(gen() % static_cast<uint32_t>(hi - lo + 1)); };
    auto clear = [&](int x0, int y0, int x1, int y1) {  // the box [x0,x1) x [y0,y1) keeps off symbols
        for (const auto &s : page.symbols)
            if (x0 < s.right + margin && x1 > s.left - margin && y0 < s.bottom + margin && y1 > s.top - margin)
                return false;
        return true;
    };
    auto stroke = [&](int x0, int y0, int x1, int y1, uint8_t ink) {
        for (int y = std::max(0, y0); y < std::min(page.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(page.width, x1); ++x) page.at(x, y) = ink;
    };
    const int lineHeight = 12, lineGap = 10;
    // Lines of text start every 22 pixels: at 10, 32, 54 and so on.
    for (int top = lineGap; top + lineHeight < page.height; top += lineHeight + lineGap) {
        int x = rnd(8, 30);
        while (x < page.width - 10) {
            int letters = rnd(2, 9);
            int wordW = 0;
            // The letter widths are drawn before anything is painted, so that a word is either
            // painted whole or left out. Words come out 12 to 90 pixels wide.
            std::vector<int> widths(letters);
            for (auto &lw : widths) {
                lw = rnd(4, 8);
                wordW += lw + 2;
            }
            if (x + wordW > page.width - 4) break;
            // The box reaches 3 pixels above the line because ascenders start at top - 3.
            if (clear(x, top - 3, x + wordW, top + lineHeight + 3)) {
                int lx = x;
                for (int lw : widths) {
                    // A glyph: one or two stems, maybe a bar across, maybe an ascender.
                    uint8_t ink = static_cast<uint8_t>(rnd(0, 50));
                    int stemW = rnd(1, 2);
                    // One stem in four, on average, is an ascender.
                    int yTop = top + (rnd(0, 3) == 0 ? -3 : 2);
                    stroke(lx, yTop, lx + stemW, top + lineHeight, ink);
                    if (rnd(0, 1)) stroke(lx + lw - stemW, top + 2, lx + lw, top + lineHeight, ink);
                    int bars = rnd(0, 2);
                    for (int b = 0; b < bars; ++b) {
                        // by is at most top + 10, so even a bar 2 pixels thick ends by the foot of
                        // the stems at top + 12.
                        int by = top + 2 + rnd(0, lineHeight - 4);
                        stroke(lx, by, lx + lw, by + stemW, ink);
                    }
                    lx += lw + 2;
                }
            }
            // Also moves on past a word that was left out, so the line resumes on the other side
            // of a symbol.
            x += wordW + rnd(5, 9);
        }
    }
}

namespace {

// Area resampling along one axis: every destination sample averages the source interval
// it covers, with fractional weights at the ends.
void ResampleLine(const uint8_t *src, int n, int sstep, uint8_t *dst, int m, int dstep) {
    // From 3 samples to 2 the scale is 1.5, and the first result is (s0 + 0.5 * s1) / 1.5. From 2
    // to 4 each interval lies within one source sample, which is simply repeated.
    const double scale = static_cast<double>(n) / m;
    for (int i = 0; i < m; ++i) {
        double a = i * scale, b = (i + 1) * scale;
        double sum = 0;
        // The test j < n matters when rounding pushes the last b slightly past n.
        for (int j = static_cast<int>(std::floor(a)); j < n && j < b; ++j) {
            double lo = std::max(a, static_cast<double>(j)), hi = std::min(b, static_cast<double>(j + 1));
            if (hi > lo) sum += (hi - lo) * src[static_cast<size_t>(j) * sstep];
        }
        dst[static_cast<size_t>(i) * dstep] = ClampByte(static_cast<int>(std::lround(sum / scale)));
    }
}

}  // namespace

Page Resize(const Page &page, int newWidth, int newHeight) {
    Page out = MakePage(newWidth, newHeight);
    if (page.width == 0 || page.height == 0 || out.width == 0 || out.height == 0) return out;
    // Rows are resampled first into this buffer of new width and old height, then its columns into
    // the result.
    std::vector<uint8_t> mid(static_cast<size_t>(out.width) * page.height);
    for (int y = 0; y < page.height; ++y)
        ResampleLine(&page.grey[static_cast<size_t>(y) * page.width], page.width, 1,
                     &mid[static_cast<size_t>(y) * out.width], out.width, 1);
    for (int x = 0; x < out.width; ++x)
        ResampleLine(&mid[x], page.height, out.width, &out.grey[x], out.height, out.width);
    const double sx = static_cast<double>(newWidth) / page.width, sy = static_cast<double>(newHeight) / page.height;
    for (PlacedSymbol s : page.symbols) {
        // Rounding outwards keeps the scaled box around the whole symbol: at half size, 5..12
        // becomes 2..6. The corners keep their fractions.
        s.left = static_cast<int>(std::floor(s.left * sx));
        s.top = static_cast<int>(std::floor(s.top * sy));
        s.right = static_cast<int>(std::ceil(s.right * sx));
        s.bottom = static_cast<int>(std::ceil(s.bottom * sy));
        for (auto &c : s.corners) c = PointF{c.x * sx, c.y * sy};
        out.symbols.push_back(s);
    }
    return out;
}

// ---- pixel buffers ----

QVBitmap PixelBuffer::bitmap() {
    QVBitmap b;
    Fill(b);
    return b;
}

// Nothing filled in here tells the row order or the bit sense, so whoever reads the record has to
// know both. bmBits goes stale if bytes is reallocated.
void PixelBuffer::Fill(QVBitmap &out) {
    out.bmType = 0;
    out.bmWidth = width;
    out.bmHeight = height;
    out.bmWidthBytes = stride;
    out.bmPlanes = 1;
    out.bmBitsPixel = static_cast<uint16_t>(bitsPerPixel);
    out.bmBits = bytes.empty() ? nullptr : bytes.data();
}

QVBitmap *PixelBuffer::MallocCopy() const {
    auto *b = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    if (!b) return nullptr;
    // malloc(0) may return null, which would look like a failure, so an empty buffer asks for one
    // byte.
    void *pixels = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!pixels) {
        std::free(b);
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(pixels, bytes.data(), bytes.size());
    // Fill only reads this object, but it points bmBits at this buffer; the next line replaces
    // that with the separate block.
    const_cast<PixelBuffer *>(this)->Fill(*b);
    b->bmBits = pixels;
    return b;
}

uint8_t *PixelBuffer::Row(int pageY) {
    // In a bottom-up buffer of height 100, page row 0 is stored row 99. pageY is not
    // range-checked.
    int stored = order == RowOrder::TopDown ? pageY : height - 1 - pageY;
    return bytes.data() + static_cast<size_t>(stored) * stride;
}

const uint8_t *PixelBuffer::Row(int pageY) const {
    return const_cast<PixelBuffer *>(this)->Row(pageY);
}

uint8_t PixelBuffer::GreyAt(int x, int y) const {
    const uint8_t *r = Row(y);
    switch (bitsPerPixel) {
        case 1: {
            // The leftmost pixel is the top bit of its byte: x = 10 is bit 5 of byte 1.
            bool set = (r[x >> 3] >> (7 - (x & 7))) & 1;
            bool black = sense == BitSense::SetIsBlack ? set : !set;
            return black ? 0 : 255;
        }
        // Multiplying by 17 spreads 0..15 over exactly 0..255.
        case 4: return static_cast<uint8_t>(17 * ((r[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F));
        case 8: return r[x];
        // One channel is enough, since ToBgr24 and ToBgra32 write the same value to all three
        // colours.
        case 24: return r[3 * x];
        case 32: return r[4 * x];
        default: return 0;
    }
}

namespace {

PixelBuffer Layout(const Page &page, RowOrder order, int bpp, int rowAlign) {
    PixelBuffer b;
    b.width = page.width;
    b.height = page.height;
    b.bitsPerPixel = bpp;
    b.order = order;
    // The row is rounded up to whole bytes, then to the alignment: 10 pixels at 1 bit take 2 bytes
    // and, with rowAlign 4, a stride of 4. The 64-bit product keeps wide rows from overflowing.
    int64_t raw = (static_cast<int64_t>(page.width) * bpp + 7) / 8;
    int align = rowAlign < 1 ? 1 : rowAlign;
    b.stride = static_cast<int>((raw + align - 1) / align * align);
    // The zero fill is required: To1Bit and ToGrey4 only OR bits into the rows.
    b.bytes.assign(static_cast<size_t>(b.stride) * b.height, 0);
    return b;
}

}  // namespace

PixelBuffer To1Bit(const Page &page, RowOrder order, BitSense sense, int threshold, int rowAlign) {
    PixelBuffer b = Layout(page, order, 1, rowAlign);
    b.sense = sense;
    for (int y = 0; y < page.height; ++y) {
        uint8_t *r = b.Row(y);
        for (int x = 0; x < page.width; ++x) {
            bool black = page.at(x, y) < threshold;
            // Sets the bit for black pixels under SetIsBlack and for the others under SetIsWhite.
            // Padding bits stay 0 either way.
            if (black == (sense == BitSense::SetIsBlack)) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return b;
}

PixelBuffer ToGrey4(const Page &page, RowOrder order) {
    PixelBuffer b = Layout(page, order, 4, 4);
    for (int y = 0; y < page.height; ++y) {
        uint8_t *r = b.Row(y);
        for (int x = 0; x < page.width; ++x) {
            // Rounds to the nearest level: 128 gives 2047 / 255 = 8, which GreyAt reads back as
            // 136.
            const int level = (page.at(x, y) * 15 + 127) / 255;
            r[x >> 1] |= static_cast<uint8_t>(x & 1 ? level : level << 4);
        }
    }
    return b;
}

PixelBuffer ToGrey8(const Page &page, RowOrder order) {
    PixelBuffer b = Layout(page, order, 8, 4);
    // Copied row by row because the stride may exceed the page width and the order may be
    // reversed.
    for (int y = 0; y < page.height; ++y) std::memcpy(b.Row(y), &page.grey[static_cast<size_t>(y) * page.width], page.width);
    return b;
}

PixelBuffer ToBgr24(const Page &page, RowOrder order) {
    PixelBuffer b = Layout(page, order, 24, 4);
    for (int y = 0; y < page.height; ++y) {
        uint8_t *r = b.Row(y);
        for (int x = 0; x < page.width; ++x) r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = page.at(x, y);
    }
    return b;
}

PixelBuffer ToBgra32(const Page &page, RowOrder order) {
    PixelBuffer b = Layout(page, order, 32, 4);
    for (int y = 0; y < page.height; ++y) {
        uint8_t *r = b.Row(y);
        for (int x = 0; x < page.width; ++x) {
            r[4 * x] = r[4 * x + 1] = r[4 * x + 2] = page.at(x, y);
            r[4 * x + 3] = 0xFF;
        }
    }
    return b;
}

namespace {

// The projective map that takes the four points p to the four points q: q = H p
// (homogeneous, h[8] = 1), by elimination on the eight equations.
bool Homography(const double p[4][2], const double q[4][2], double h[9]) {
    double a[8][9];
    for (int i = 0; i < 4; i++) {
        const double x = p[i][0], y = p[i][1], u = q[i][0], v = q[i][1];
        // From u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplied out so that it is linear in
        // h. The ninth column is the right-hand side, and r2 does the same for v.
        const double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r1, r1 + 9, a[2 * i]);
        std::copy(r2, r2 + 9, a[2 * i + 1]);
    }
    for (int c = 0; c < 8; c++) {
        // Choosing the largest entry as pivot avoids dividing by zero or by a tiny value, which
        // would magnify rounding errors.
        int best = c;
        for (int r = c + 1; r < 8; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
        // The equations have no single solution, for example when the same pair of points is given
        // twice. h is left untouched.
        if (std::fabs(a[best][c]) < 1e-12) return false;
        for (int k = 0; k < 9; k++) std::swap(a[c][k], a[best][k]);
        // Clears the column above the pivot as well as below, so no back substitution is needed
        // and each unknown is one division at the end.
        for (int r = 0; r < 8; r++) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; k++) a[r][k] -= f * a[c][k];
        }
    }
    for (int i = 0; i < 8; i++) h[i] = a[i][8] / a[i][i];
    h[8] = 1;
    return true;
}

}  // namespace

bool Homography(const PointF p[4], const PointF q[4], double h[9]) {
    double a[4][2], b[4][2];
    for (int i = 0; i < 4; i++) a[i][0] = p[i].x, a[i][1] = p[i].y, b[i][0] = q[i].x, b[i][1] = q[i].y;
    return Homography(a, b, h);
}

Page WarpToCorners(const Page &in, const PointF corners[4]) {
    const double w = in.width, h = in.height;
    const double src[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double dst[4][2];
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < 4; i++) {
        dst[i][0] = corners[i].x, dst[i][1] = corners[i].y;
        minX = std::min(minX, dst[i][0]), maxX = std::max(maxX, dst[i][0]);
        minY = std::min(minY, dst[i][1]), maxY = std::max(maxY, dst[i][1]);
    }
    // Shifted before solving, so the map already works in the coordinates of the result page.
    for (auto &d : dst) d[0] -= minX, d[1] -= minY;
    double m[9];
    Page out = MakePage(static_cast<int>(std::ceil(maxX - minX)), static_cast<int>(std::ceil(maxY - minY)));
    // Solved from the new corners back to the old page, so each result pixel finds its source
    // directly. If that fails, the caller gets a copy of the input, symbol records included.
    if (!Homography(dst, src, m)) return in;
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++) {
            const double u = x + 0.5, v = y + 0.5;
            // The perspective divisor varies across the page, so it is computed anew for each
            // pixel.
            const double z = m[6] * u + m[7] * v + m[8];
            const double sx = (m[0] * u + m[1] * v + m[2]) / z - 0.5;
            const double sy = (m[3] * u + m[4] * v + m[5]) / z - 0.5;
            // The bounds are the old page's edges in pixel-centre coordinates. Pixels beyond them
            // keep the white from MakePage.
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) continue;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int xx, int yy) {
                xx = std::min(std::max(xx, 0), in.width - 1);
                yy = std::min(std::max(yy, 0), in.height - 1);
                return static_cast<double>(in.at(xx, yy));
            };
            const double g = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            out.at(x, y) = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, g))));
        }
    return out;
}

Page Perspective(const Page &in, double share, std::mt19937 &rng) {
    const double w = in.width, h = in.height;
    const double src[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    PointF dst[4];
    for (int i = 0; i < 4; i++) {
        // The direction comes in steps of a tenth of a degree from the raw generator output, one
        // value per corner.
        const double a = (rng() % 3600) * M_PI / 1800.0;
        // The distance is fixed and only the direction is random: a share of 0.05 on a 400 by 200
        // page puts each corner on an ellipse reaching 20 pixels sideways and 10 up or down.
        dst[i].x = src[i][0] + share * w * std::cos(a);
        dst[i].y = src[i][1] + share * h * std::sin(a);
    }
    return WarpToCorners(in, dst);
}

}  // namespace kbtest
