#include "support/patch_codes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kbtest {

const PatchCodeType kPatchCodeTypes[6] = {
    {"Type I", "WnWnnnn"},  {"Type II", "WnnnnnW"}, {"Type III", "WnnnWnn"},
    {"Type IV", "nnWnWnn"}, {"Type VI", "nnnnWnW"}, {"Type T", "nnWnnnW"},
};

int DrawPatchCode(Page &page, const char *elements, int x, int y, int narrow, int height) {
    // lround rounds halves away from zero: narrow 3 gives 7.5, so 8 pixels.
    const int wide = int(std::lround(2.5 * narrow));
    for (int e = 0; elements[e]; ++e) {
        const int w = elements[e] == 'W' ? wide : narrow;
        // Even positions are bars; odd ones are spaces and just advance x.
        if (!(e & 1)) FillRect(page, x, y, x + w, y + height, 0);
        x += w;
    }
    return x;
}

}  // namespace kbtest

namespace kbtest {

void DrawTextLines(Page &page, int dpi, double pointSize, uint32_t seed, bool vertical) {
    std::mt19937 gen(seed);
    auto rnd = [&](int lo, int hi) { return lo + int(gen() % uint32_t(hi - lo + 1)); };
    // Sizes in pixels from the point size: x-height half the size, ascenders and
    // descenders a quarter more, a line pitch of 1.2 times the size.
    const double px = pointSize * dpi / 72.0;
    const int xh = std::max(4, int(px * 0.48)), asc = std::max(2, int(px * 0.24)), pitch = int(px * 1.25);
    const int margin = dpi * 3 / 4;
    const int across = vertical ? page.height : page.width, along = vertical ? page.width : page.height;
    auto ink = [&](int u0, int v0, int u1, int v1) {  // u along the line, v across it
        for (int v = std::max(0, v0); v < std::min(along, v1); ++v)
            for (int u = std::max(0, u0); u < std::min(across, u1); ++u) {
                if (vertical)
                    page.at(page.width - 1 - v, u) = 0;
                else
                    page.at(u, v) = 0;
            }
    };
    for (int base = margin + asc + xh; base + asc < along - margin; base += pitch) {
        if (rnd(0, 9) == 0) continue;  // a blank line between paragraphs
        const bool bold = rnd(0, 7) == 0;
        const int stem = std::max(1, int(px * (bold ? 0.14 : 0.08) + 0.5));
        const int top = base - xh;
        int u = margin + (rnd(0, 4) == 0 ? int(px * 2) : 0);
        const int lineEnd = across - margin - (rnd(0, 5) == 0 ? rnd(0, across / 2) : 0);
        while (u < lineEnd) {
            const int letters = rnd(1, 10);
            for (int l = 0; l < letters && u < lineEnd; ++l) {
                const int w = std::max(3, int(px * (0.35 + 0.25 * (rnd(0, 100) / 100.0))));
                const int kind = rnd(0, 11);
                const int hi = kind <= 2 ? top - asc : top;            // ascenders: b d h k l t ...
                const int lo = (kind == 3 || kind == 4) ? base + asc : base;  // descenders: p q g y
                switch (kind % 6) {
                case 0:  // stem and bowl: b, d, h, p, q
                    ink(u, hi, u + stem, lo);
                    ink(u + w - stem, top, u + w, base);
                    ink(u, top, u + w, top + stem);
                    if (rnd(0, 1)) ink(u, base - stem, u + w, base);
                    break;
                case 1:  // one stem: i, l, t, with a dot or a bar across
                    ink(u + w / 3, hi, u + w / 3 + stem, lo);
                    if (rnd(0, 1))
                        ink(u, top, u + w * 2 / 3, top + stem);
                    else
                        ink(u + w / 3, top - 2 * stem - 1, u + w / 3 + stem, top - stem);
                    break;
                case 2:  // two stems and an arch: n, h, u; m with three
                    ink(u, hi, u + stem, lo);
                    ink(u + w - stem, top, u + w, base);
                    if (rnd(0, 2) == 0) ink(u + w / 2, top, u + w / 2 + stem, base);
                    ink(u, rnd(0, 1) ? top : base - stem, u + w, (rnd(0, 1) ? top : base - stem) + stem);
                    break;
                case 3:  // a bowl with a bar: e, a, o, c
                    ink(u, top, u + stem, base);
                    ink(u, top, u + w, top + stem);
                    ink(u, base - stem, u + w, base);
                    if (rnd(0, 1)) ink(u, (top + base) / 2, u + w, (top + base) / 2 + stem);
                    if (rnd(0, 1)) ink(u + w - stem, top, u + w, lo);
                    break;
                case 4:  // bars only with a short stem: s, z, r, x
                    ink(u, top, u + w, top + stem);
                    ink(u, (top + base) / 2, u + w, (top + base) / 2 + stem);
                    ink(u, base - stem, u + w, base);
                    ink(u + (rnd(0, 1) ? 0 : w - stem), top, u + (rnd(0, 1) ? stem : w), (top + base) / 2);
                    break;
                default:  // a wide capital: E, H, M, W
                    ink(u, top - asc, u + stem, base);
                    ink(u + w - stem, top - asc, u + w, base);
                    ink(u, (top - asc + base) / 2, u + w, (top - asc + base) / 2 + stem);
                    if (rnd(0, 1)) ink(u, top - asc, u + w, top - asc + stem);
                    break;
                }
                u += w + std::max(1, int(px * 0.08)) + (bold ? 1 : 0);
            }
            u += std::max(3, int(px * 0.3));  // the space between words
        }
    }
}

}  // namespace kbtest
