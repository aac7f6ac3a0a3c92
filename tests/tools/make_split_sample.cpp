// Writes samples/batch.tif, the small scanned batch that the split job
// separates into documents: two invoices, each a first page carrying a Code 39
// document number followed by plain pages, as Group 4 pages with text-like
// clutter and scanner noise. Seeded, so the file is the same every time. Given a
// number of documents and of pages in each, it writes a batch of that size
// instead (document numbers INVOICE-1001 on), for measuring the split.
//
//   kb_make_split_sample [output.tif [documents pages-per-document]]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zint.h>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

kbtest::Page MakeBatchPage(const char *documentNumber, uint32_t seed) {
    // A5 at 100 dpi keeps the file small.
    kbtest::Page page = kbtest::MakePage(827, 583);
    if (documentNumber) {
        kbtest::SymbolOptions options;
        options.heightModules = 40;
        kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, documentNumber, 2, options), 420, 40);
    }
    kbtest::AddTextClutter(page, seed);
    kbtest::BoxBlur(page, 1, 1);
    kbtest::AddNoise(page, 8, seed + 1);
    return page;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = argc > 1 ? argv[1] : "samples/batch.tif";
    std::vector<kbtest::Page> pages;
    if (argc > 3) {
        const int documents = std::atoi(argv[2]), each = std::atoi(argv[3]);
        if (documents < 1 || each < 1 || documents * each > 10000) {
            std::fprintf(stderr, "usage: kb_make_split_sample [output.tif [documents pages-per-document]]\n");
            return 2;
        }
        for (int d = 0; d < documents; ++d)
            for (int p = 0; p < each; ++p) {
                const std::string number = "INVOICE-" + std::to_string(1001 + d);
                pages.push_back(MakeBatchPage(p == 0 ? number.c_str() : nullptr, uint32_t(101 + d * each + p)));
            }
    } else {
        pages = {
            MakeBatchPage("INVOICE-1001", 101), MakeBatchPage(nullptr, 102), MakeBatchPage(nullptr, 103),
            MakeBatchPage("INVOICE-1002", 104), MakeBatchPage(nullptr, 105),
        };
    }
    kbtest::TiffPageOptions g4;
    g4.pixels = kbtest::TiffPixels::Bilevel;
    g4.compression = kbtest::TiffCompression::Group4;
    g4.xdpi = g4.ydpi = 100;
    std::vector<kbtest::TiffPageEntry> entries;
    for (const kbtest::Page &p : pages) entries.push_back({&p, g4});
    if (!kbtest::WriteTiff(out, entries)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
