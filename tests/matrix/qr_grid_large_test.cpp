// Large QR Code symbols (versions 20 to 40) as scanned and photographed pages
// show them: turned by any angle, drawn at whole pixels and resized to a
// fractional module size, blurred, corners moved, grey and 1-bit, alone or
// among text. Their data holds finder-like patterns by the dozen, so the page's
// finder table always holds more than the three true finders; the finder sets
// that the page entry decodes must still include the true one. Each row is read
// whole and counted: no image may give a wrong value, and each row must reach
// at least the count it reads today.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/qr_symbols.h"
#include "support/symbol_page.h"

namespace {

using kbtest::PointF;
using kbtest::QrFound;

std::string RandomText(std::mt19937 &rng, int length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -./:+$%";
    std::string text;
    for (int k = 0; k < length; ++k) text += kChars[rng() % (sizeof kChars - 1)];
    return text;
}

struct Row {
    const char *name;
    int images;
    int versionLo, versionHi;  // drawn per image
    double moduleLo, moduleHi;  // pixels a module after the resize
    bool blurred;               // a 3 x 3 box blur
    double corners;             // each page corner moved by this share; 0: none
    bool amongText;             // pasted on a larger page with text around it
    bool grey;                  // else thresholded to 1 bit
    int atLeast;
};

double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * double(rng() % 10001) / 10000.0; }

// One image of a row and the value it holds. zint draws whole pixels a module;
// the area-averaging resize makes the fraction, as a scanner's optics do.
kbtest::Page MakeImage(const Row &row, std::mt19937 &rng, std::string *value) {
    kbtest::QrOptions options;
    options.version = row.versionLo + int(rng() % unsigned(row.versionHi - row.versionLo + 1));
    // Short texts leave most of the symbol to the pad codewords, whose repeats
    // draw the most finder-like patterns; long ones fill it with data.
    *value = RandomText(rng, rng() % 2 ? 10 + int(rng() % 30) : 100 + int(rng() % 300));
    const double module = Uniform(rng, row.moduleLo, row.moduleHi);
    const int drawn = std::max(int(std::ceil(module)), 3 + int(rng() % 2));
    const kbtest::Symbol symbol = kbtest::RenderQr(*value, drawn, options);
    if (!symbol.ok()) {
        ADD_FAILURE() << symbol.error;
        return kbtest::Page();
    }
    kbtest::Page page = kbtest::PageWithSymbol(symbol, 8);
    const double f = module / drawn;
    page = kbtest::Resize(page, int(std::lround(page.width * f)), int(std::lround(page.height * f)));
    if (row.corners > 0) page = kbtest::Perspective(page, row.corners, rng);
    kbtest::Symbol drawnPage;
    drawnPage.width = page.width;
    drawnPage.height = page.height;
    drawnPage.grey = page.grey;
    const double angle = double(rng() % 3600) / 10.0;
    if (row.amongText) {
        page = kbtest::MakePage(drawnPage.width * 2 + 200, drawnPage.height * 2 + 200);
        if (!kbtest::PasteAtRandom(page, drawnPage, angle, rng)) ADD_FAILURE() << row.name << ": no room";
        kbtest::AddTextClutter(page, rng());
    } else {
        page = kbtest::PageWithSymbol(drawnPage, 20 + int(rng() % 11), angle);
    }
    if (row.blurred) kbtest::BoxBlur(page, 1, 1);
    return page;
}

class QrGridLarge : public kbtest::SessionTest {
protected:
    void Configure() override {
        _qv_clear_symbologies(o);
        o->ReadQRCode = 1;
    }
};

TEST_F(QrGridLarge, VersionsTwentyToFortyAtAnyAngle) {
    const Row rows[] = {
        {"versions 20-40, 2.5-3.5 px, any angle, grey", 12, 20, 40, 2.5, 3.5, false, 0, false, true, 12},
        {"versions 20-40, 2.5-3.5 px, any angle, blurred, grey", 12, 20, 40, 2.5, 3.5, true, 0, false, true, 12},
        {"versions 20-40, 3-3.5 px, any angle, 1-bit", 12, 20, 40, 3.0, 3.5, false, 0, false, false, 12},
        {"versions 30-40, 3 px, any angle, blurred, 1-bit", 8, 30, 40, 3.0, 3.0, true, 0, false, false, 8},
        {"versions 20-30, 3-3.5 px, among text, grey", 8, 20, 30, 3.0, 3.5, false, 0, true, true, 8},
        {"versions 20-40, 3-3.5 px, corners moved 4 %, grey", 12, 20, 40, 3.0, 3.5, false, 0.04, false, true, 12},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row &row = rows[i];
        std::mt19937 rng(7100u + unsigned(i));
        int read = 0;
        for (int k = 0; k < row.images; ++k) {
            std::string value;
            const kbtest::Page page = MakeImage(row, rng, &value);
            if (page.width == 0) continue;
            bool right = false;
            for (const QrFound &f : kbtest::ReadQrPage(s, page, row.grey)) {
                if (f.type != "QRCODE") continue;
                EXPECT_EQ(f.value, value) << "row " << i << " (" << row.name << ") image " << k << ": a wrong value";
                right = right || f.value == value;
            }
            read += right;
        }
        std::printf("[ counts   ] %s: %d of %d\n", row.name, read, row.images);
        EXPECT_GE(read, row.atLeast) << "row " << i << " (" << row.name << ")";
    }
}

}  // namespace
