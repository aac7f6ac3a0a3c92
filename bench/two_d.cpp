// The 2-D sets, drawn with the same page helper as the tests.

#include "two_d.h"

#include <sys/stat.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

// Draws the images of the 2-D sets from a table of recipes and writes them with a table of their
// true values. GenerateTwoDSets turns the recipes into a list of set and index pairs and shares it
// among threads. Each pair goes to MakeOne, which draws a value, renders it, distorts it and saves
// one file. An image takes its numbers from a generator seeded by its own pair, so the thread that
// draws it makes no difference. Images that got no symbol are dropped before the truth table is
// written.
enum Layout { kOnPage, kAlone };
enum Turn { kOffSquare, kAnyAngle };

// The rows of kRecipes fill these fields by position, so a new field has to go into each row at
// the same place.
struct SetRecipe {
    TwoDSet set;
    const char *symbology;  // the library's type name
    Layout layout;
    bool bilevel;             // thresholded to 1 bit (Group 4 TIFF) or grey
    double moduleLo, moduleHi;  // pixels a module
    Turn turn;
    double tiltLo, tiltHi;    // degrees off square, either way, after a right angle
    double corners;           // share of the symbol's size each corner moves; 0: none
    int version;              // QR version asked of zint; 0: its choice
    bool blur;                // half the images blurred a little
    int images;               // images at the full count
};

// A row's position is the set number: it goes into the random seed and into TwoDImage::set. A row
// added at the end leaves the other sets as they were, while one put in the middle changes the
// images of those after it. At share 1 the table gives 512 images.
const SetRecipe kRecipes[] = {
    {{"qr-page-1bit", "QR Code on A4 text pages at 300 dpi, 2.5 to 4.5 px a module, 5 to 40 degrees off square, 1-bit"},
     "QRCODE", kOnPage, true, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 24},
    {{"qr-page-grey", "QR Code on A4 text pages as above, grey"},
     "QRCODE", kOnPage, false, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 24},
    {{"dm-page-1bit", "DataMatrix on A4 text pages at 300 dpi, 2.5 to 4.5 px a module, 5 to 40 degrees off square, 1-bit"},
     "DATAMATRIX", kOnPage, true, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 20},
    {{"dm-page-grey", "DataMatrix on A4 text pages as above, grey"},
     "DATAMATRIX", kOnPage, false, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 20},
    {{"pdf417-page-1bit", "PDF417 on A4 text pages at 300 dpi, 2.5 to 4.5 px a module, 5 to 40 degrees off square, 1-bit"},
     "PDF417", kOnPage, true, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 20},
    {{"pdf417-page-grey", "PDF417 on A4 text pages as above, grey"},
     "PDF417", kOnPage, false, 2.5, 4.5, kOffSquare, 5, 40, 0, 0, true, 20},
    {{"qr-small-grey", "QR Code alone, 1.5 to 2.0 px a module, 1 to 5 degrees off square, grey"},
     "QRCODE", kAlone, false, 1.5, 2.0, kOffSquare, 1, 5, 0, 0, false, 16},
    {{"qr-small-1bit", "QR Code alone as above, 1-bit"},
     "QRCODE", kAlone, true, 1.5, 2.0, kOffSquare, 1, 5, 0, 0, false, 16},
    {{"dm-small-grey", "DataMatrix alone, 1.5 to 2.0 px a module, any angle, grey"},
     "DATAMATRIX", kAlone, false, 1.5, 2.0, kAnyAngle, 0, 0, 0, 0, false, 16},
    {{"dm-small-1bit", "DataMatrix alone as above, 1-bit"},
     "DATAMATRIX", kAlone, true, 1.5, 2.0, kAnyAngle, 0, 0, 0, 0, false, 16},
    {{"qr-perspective", "QR Code alone, 2.5 px a module, each corner moved by 12 %, turned 4 degrees, grey"},
     "QRCODE", kAlone, false, 2.5, 2.5, kOffSquare, 4, 4, 0.12, 0, true, 100},
    {{"dm-perspective", "DataMatrix alone, 2.5 px a module, each corner moved by 12 %, turned 4 degrees, grey"},
     "DATAMATRIX", kAlone, false, 2.5, 2.5, kOffSquare, 4, 4, 0.12, 0, true, 100},
    {{"pdf417-perspective", "PDF417 alone, 2.0 px a module, each corner moved by 10 %, grey"},
     "PDF417", kAlone, false, 2.0, 2.0, kOffSquare, 0, 0, 0.10, 0, true, 100},
    {{"qr-v25", "QR Code version 25 alone, 3 px a module, any angle, grey"},
     "QRCODE", kAlone, false, 3.0, 3.0, kAnyAngle, 0, 0, 0, 25, true, 10},
    {{"qr-v40", "QR Code version 40 alone, 3 px a module, any angle, grey"},
     "QRCODE", kAlone, false, 3.0, 3.0, kAnyAngle, 0, 0, 0, 40, true, 10},
};
constexpr int kRecipeCount = sizeof kRecipes / sizeof kRecipes[0];

// Seed, set and index together start the generator, so asking for more images of a set leaves its
// earlier ones unchanged.
std::mt19937 ImageStream(unsigned seed, int set, int index) {
    std::seed_seq seq{seed, static_cast<unsigned>(set), static_cast<unsigned>(index), 0x2D2Du};
    return std::mt19937(seq);
}

// Both ends can come up, as the remainder runs from 0 to 100000: between 2.5 and 4.5 a remainder
// of 25000 gives 3.0. Equal ends give that value but still use up one number of the stream.
double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * (rng() % 100001) / 100000.0; }

// Resize and Perspective hand back a page, while pasting and turning start from a symbol; this
// carries size and pixels across.
kbtest::Symbol SymbolFromPage(const kbtest::Page &page) {
    kbtest::Symbol s;
    s.width = page.width;
    s.height = page.height;
    s.grey = page.grey;
    return s;
}

// The angle a symbol is turned by, clockwise.
double DrawAngle(const SetRecipe &r, std::mt19937 &rng) {
    // Tenths of a degree, from 0.0 to 359.9.
    if (r.turn == kAnyAngle) return (rng() % 3600) / 10.0;
    static const int rightAngles[] = {0, 90, 180, 270};
    // An offset of 12 beside the right angle 90 gives 78 or 102 degrees. Beside 0 the result can
    // be negative.
    const double off = Uniform(rng, r.tiltLo, r.tiltHi);
    return rightAngles[rng() % 4] + (rng() % 2 ? off : -off);
}

// Runs on several threads at once: it reads the constant table and writes only its own result and
// file. A result without symbols tells the caller that nothing could be drawn.
TwoDImage MakeOne(unsigned seed, int set, int index, const std::string &folder) {
    std::mt19937 rng = ImageStream(seed, set, index);
    const SetRecipe &r = kRecipes[set];
    TwoDImage out;
    out.set = set;
    out.page.dpi = r.layout == kOnPage ? 300 : 200;
    out.page.format = r.bilevel ? "tiff-g4" : r.layout == kOnPage ? "tiff-grey" : "png";
    kbtest::Symbol symbol;
    std::string truth;
    // A value zint refuses (rare) is drawn again.
    for (int tries = 0; tries < 10 && !symbol.ok(); tries++) {
        int zintSymbology = 0;
        std::string data;
        // No value ends the tries at once, whereas a value that does not render goes on to the
        // next try.
        if (!DrawCorpusValue(r.symbology, rng, zintSymbology, data, truth)) break;
        kbtest::SymbolOptions so;
        // The margin is left to zint, which adds the quiet zone of the symbology itself.
        so.quietModules = 0;
        so.outputOptions = BARCODE_QUIET_ZONES;
        // A QR symbol has 17 + 4 x version modules a side, so version 25 has 117 and version 40
        // has 177, or 351 and 531 px at 3 px a module.
        if (r.version) so.option2 = r.version;
        out.module = Uniform(rng, r.moduleLo, r.moduleHi);
        // zint draws whole pixels a module; the box filter makes the fraction.
        const int rendered = std::max(static_cast<int>(std::ceil(out.module)), 2 + static_cast<int>(rng() % 3));
        symbol = kbtest::RenderSymbol(zintSymbology, data, rendered, so);
        if (!symbol.ok()) continue;
        // Never above 1, so the resize only shrinks. A module of 2.5 px is rendered at 3 or 4;
        // from 3 the factor is 0.833, and a symbol 290 px wide becomes 242.
        const double f = out.module / rendered;
        kbtest::Page small = kbtest::PageWithSymbol(symbol);
        // Equal only when the module is a whole number, as in the 3.0 px sets when zint drew at 3;
        // the pixels then stay as rendered.
        if (rendered != out.module)
            small = kbtest::Resize(small, std::max(1, static_cast<int>(std::lround(symbol.width * f))),
                                   std::max(1, static_cast<int>(std::lround(symbol.height * f))));
        char buf[96];
        std::string detail;
        if (r.corners > 0) {
            // Done before the turn, so the corners move on the upright symbol.
            small = kbtest::Perspective(small, r.corners, rng);
            std::snprintf(buf, sizeof buf, "corners moved %.0f %%, ", 100 * r.corners);
            detail += buf;
        }
        const double angle = DrawAngle(r, rng);
        std::snprintf(buf, sizeof buf, "%.1f degrees", angle);
        detail += buf;
        kbtest::Page page;
        if (r.layout == kOnPage) {
            page = kbtest::MakePage(static_cast<int>(8.27 * out.page.dpi), static_cast<int>(11.69 * out.page.dpi));
            if (!kbtest::PasteAtRandom(page, SymbolFromPage(small), angle, rng)) {
                // The loop goes on only while the symbol is not ok. Without this reset a symbol
                // that found no place would end the loop and be listed as truth for a page never
                // written.
                symbol = kbtest::Symbol();
                continue;
            }
            kbtest::AddTextClutter(page, rng());
        } else {
            page = kbtest::PageWithSymbol(SymbolFromPage(small), 20 + static_cast<int>(rng() % 11), angle);
        }
        // Recipes without blur stop at the first test and take no number from the stream. Blur
        // comes before the noise, which therefore stays sharp.
        if (r.blur && rng() % 2) {
            kbtest::BoxBlur(page, 1, r.layout == kOnPage ? 3 : 1);
            detail += ", blurred";
        }
        if (r.layout == kOnPage) kbtest::AddNoise(page, 6 + static_cast<int>(rng() % 15), rng());
        out.detail = detail;
        char file[64];
        // Set name and index make the file name unique, so no two threads write the same file.
        std::snprintf(file, sizeof file, "/%s-%04d.%s", r.set.name, index, out.page.format == "png" ? "png" : "tif");
        out.page.file = folder + file;
        bool ok;
        if (out.page.format == "png") {
            kbtest::PngOptions po;
            po.dpi = out.page.dpi;
            ok = kbtest::WritePng(out.page.file, page, po);
        } else {
            kbtest::TiffPageOptions to;
            to.xdpi = to.ydpi = static_cast<float>(out.page.dpi);
            to.pixels = r.bilevel ? kbtest::TiffPixels::Bilevel : kbtest::TiffPixels::Grey8;
            // Group 4 codes 1-bit pixels only, so grey pages take LZW.
            to.compression = r.bilevel ? kbtest::TiffCompression::Group4 : kbtest::TiffCompression::Lzw;
            ok = kbtest::WriteTiff(out.page.file, page, to);
        }
        if (!ok) std::fprintf(stderr, "bench: could not write %s\n", out.page.file.c_str());
    }
    if (symbol.ok()) out.page.symbols.push_back({r.symbology, truth, 0});
    else std::fprintf(stderr, "bench: zint drew no %s for the 2-D set %s, image %d\n", r.symbology, r.set.name, index);
    return out;
}

}  // namespace

// Built on the first call, in the order of kRecipes, so that TwoDImage::set is an index into both.
const std::vector<TwoDSet> &TwoDSets() {
    static const std::vector<TwoDSet> sets = [] {
        std::vector<TwoDSet> v;
        for (const SetRecipe &r : kRecipes) v.push_back(r.set);
        return v;
    }();
    return sets;
}

std::vector<TwoDImage> GenerateTwoDSets(unsigned seed, double share, const std::string &folder) {
    // Makes the last folder of the path only; its parent must exist. The call fails harmlessly
    // when the folder is already there.
    mkdir(folder.c_str(), 0777);
    std::vector<std::pair<int, int>> todo;  // set, index
    for (int s = 0; s < kRecipeCount; s++) {
        // A share of 0.1 makes 2 of 24 images and 1 of 10. A share that rounds to 0 still gives
        // one.
        const int n = std::max(1, static_cast<int>(std::lround(kRecipes[s].images * share)));
        for (int i = 0; i < n; i++) todo.push_back({s, i});
    }
    // Full size from the start, so each thread fills slots of its own without a lock and the
    // vector never moves under them.
    std::vector<TwoDImage> images(todo.size());
    // hardware_concurrency may return 0 when the number is not known.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // With 8 threads, thread 3 takes jobs 3, 11, 19 and so on, which spreads the slow sets
            // over all threads.
            for (size_t i = t; i < todo.size(); i += threads) images[i] = MakeOne(seed, todo[i].first, todo[i].second, folder);
        });
    // The threads hold references to the locals of this function, so they must end before the list
    // is changed or returned.
    for (auto &th : pool) th.join();
    // Keeps the order by set and index. It has to come before the table below, which reads
    // symbols[0] of each image.
    images.erase(std::remove_if(images.begin(), images.end(), [](const TwoDImage &im) { return im.page.symbols.empty(); }),
                 images.end());
    std::ofstream truth(folder + "/twod-truth.tsv");
    truth << "file\tset\tsymbology\tmodule px\tdetail\tvalue\n";
    for (const TwoDImage &im : images) {
        char module[16];
        std::snprintf(module, sizeof module, "%.2f", im.module);
        truth << im.page.file << "\t" << kRecipes[im.set].set.name << "\t" << im.page.symbols[0].symbology << "\t"
              << module << "\t" << im.detail << "\t" << im.page.symbols[0].text << "\n";
    }
    return images;
}
