// Writes samples/sample.tif, the small multi-page TIFF that the README's main job
// scans: document-like pages with zint symbols, text-like clutter and scanner
// noise, as Group 4 and LZW pages. Seeded, so the file is the same every time.
//
//   kb_make_sample [output.tif]

#include <cstdio>
#include <string>
#include <vector>

#include <zint.h>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

struct SampleSymbol {
    int symbology;
    const char *data;
    int x, y;
    double angle;
};

kbtest::Page MakeSamplePage(const std::vector<SampleSymbol> &symbols, uint32_t seed, int noise) {
    // Half an A4 page at 150 dpi keeps the file small.
    kbtest::Page page = kbtest::MakePage(1240, 877);
    kbtest::SymbolOptions options;
    options.heightModules = 45;
    for (const SampleSymbol &s : symbols)
        kbtest::Paste(page, kbtest::RenderSymbol(s.symbology, s.data, 2, options), s.x, s.y, s.angle);
    kbtest::AddTextClutter(page, seed);
    kbtest::BoxBlur(page, 1, 1);
    kbtest::AddNoise(page, noise, seed + 1);
    return page;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = argc > 1 ? argv[1] : "samples/sample.tif";
    kbtest::Page first = MakeSamplePage({{BARCODE_CODE39, "INVOICE-2026-0042", 120, 140, 0},
                                         {BARCODE_CODE39, "PO 88213", 640, 600, 0}},
                                        11, 12);
    kbtest::Page second = MakeSamplePage({{BARCODE_CODE39, "SHIPMENT/7731", 300, 200, 90}}, 23, 2);
    kbtest::Page third = MakeSamplePage({{BARCODE_CODE39, "ARCHIVE BOX 12", 500, 500, 180}}, 37, 12);

    kbtest::TiffPageOptions g4;
    g4.pixels = kbtest::TiffPixels::Bilevel;
    g4.compression = kbtest::TiffCompression::Group4;
    kbtest::TiffPageOptions lzw;
    lzw.pixels = kbtest::TiffPixels::Bilevel;
    lzw.compression = kbtest::TiffCompression::Lzw;
    std::vector<kbtest::TiffPageEntry> pages = {{&first, g4}, {&second, lzw}, {&third, g4}};
    if (!kbtest::WriteTiff(out, pages)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
