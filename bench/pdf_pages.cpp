// PDF pages against TIFF pages, on one core: 20 letter pages scanned at 200 dpi, each
// holding one Code 128 symbol among lines of text, written three ways:
//   - a multi-page Group 4 TIFF (the library's TIFF road);
//   - a PDF of one Group 4 image a page (read with PdfImageOnly 1, the extraction road,
//     and with PdfImageOnly 0, each page rendered);
//   - a PDF of the same pages drawn as vector graphics: the clean page's bars and text
//     blocks as rectangles, without the scan's noise (rendered at PdfDpi, 1 bit and 8 bits).
// Each file is scanned by the library (dlopen of libkavrelbarcode.so, which loads the PDF
// module beside it) with MaxThreads 1, best of --repeat runs; the report gives pages per
// second by the wall clock and by the processor time of the process, and the barcodes
// found (every road must find all 20). Then the PDF module alone: the time a page takes
// to be extracted or rendered, without reading it.
//
//   kb_pdf_bench [--out FOLDER] [--repeat N]

#include <dlfcn.h>
#include <sys/stat.h>
#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files/pdf_backend.h"
#include "support/image_files.h"
#include "support/pdf_test_writer.h"
#include "support/symbol_page.h"

namespace {

constexpr int kPages = 20;
constexpr int kDpi = 200;
constexpr int kWidth = 1700, kHeight = 2200;  // letter at 200 dpi

double ProcessSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The exports the step calls, taken from the shared library by name (the public header
// is not included: the test helpers bring the library's own records).
struct Api {
    void *(*mtCreateBarcodeInstance)(void) = nullptr;
    int32_t (*mtDestroyBarcodeInstance)(void *) = nullptr;
    int32_t (*mtScanBarCode)(void *, const char *) = nullptr;
    uint16_t (*mtSetPdfDpi)(void *, uint16_t) = nullptr;
    uint16_t (*mtSetPdfBpp)(void *, uint16_t) = nullptr;
    int32_t (*mtSetPdfImageOnly)(void *, int32_t) = nullptr;
    uint16_t (*mtSetMaxThreads)(void *, uint16_t) = nullptr;
    bool ok = false;
    template <class F>
    void Load(void *lib, F &fn, const char *name) {
        fn = reinterpret_cast<F>(dlsym(lib, name));
        ok = ok && fn != nullptr;
    }
    explicit Api(const char *path) {
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        ok = true;
        Load(lib, mtCreateBarcodeInstance, "mtCreateBarcodeInstance");
        Load(lib, mtDestroyBarcodeInstance, "mtDestroyBarcodeInstance");
        Load(lib, mtScanBarCode, "mtScanBarCode");
        Load(lib, mtSetPdfDpi, "mtSetPdfDpi");
        Load(lib, mtSetPdfBpp, "mtSetPdfBpp");
        Load(lib, mtSetPdfImageOnly, "mtSetPdfImageOnly");
        Load(lib, mtSetMaxThreads, "mtSetMaxThreads");
    }
};

struct Document {
    std::vector<kbtest::Page> scans;              // the pages as scanned
    std::vector<std::vector<kbtest::PdfBar>> ink;  // the same pages' ink as rectangles, in points
};

// The dark pixels of a clean page as rectangles of pointsPerPixel: runs of each row, a run
// under an identical run of the row above extending it (bars and text blocks become one
// rectangle each).
std::vector<kbtest::PdfBar> Trace(const kbtest::Page &page, double pointsPerPixel) {
    struct Run {
        int first, last, top;
    };
    std::vector<Run> open, next;
    std::vector<kbtest::PdfBar> bars;
    auto close = [&](const Run &r, int bottom) {
        bars.push_back({r.first * pointsPerPixel, r.top * pointsPerPixel, (r.last - r.first + 1) * pointsPerPixel,
                        (bottom - r.top) * pointsPerPixel});
    };
    for (int y = 0; y <= page.height; ++y) {
        next.clear();
        for (int x = 0; y < page.height && x < page.width; ++x) {
            if (page.at(x, y) >= 128) continue;
            int end = x;
            while (end + 1 < page.width && page.at(end + 1, y) < 128) ++end;
            Run r{x, end, y};
            for (auto it = open.begin(); it != open.end(); ++it)
                if (it->first == x && it->last == end) {
                    r.top = it->top;
                    open.erase(it);
                    break;
                }
            next.push_back(r);
            x = end;
        }
        for (const Run &r : open) close(r, y);
        open.swap(next);
    }
    return bars;
}

// Page i: its symbol at 2 pixels a module resized by 1.3 (2.6 pixels a module), somewhere
// in the upper half, text clutter around it, a little noise; and the same clean page, bars
// and text blocks, as vector graphics.
Document MakePages() {
    Document d;
    for (int i = 0; i < kPages; ++i) {
        char value[32];
        std::snprintf(value, sizeof value, "INVOICE-%04d", 1000 + 37 * i);
        kbtest::SymbolOptions so;
        so.heightModules = 22;
        const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE128, value, 2, so);
        kbtest::Page page = kbtest::MakePage(kWidth * 10 / 13, kHeight * 10 / 13);
        kbtest::Paste(page, symbol, 80 + 23 * i, 120 + 31 * i);
        kbtest::AddTextClutter(page, uint32_t(100 + i));
        d.ink.push_back(Trace(page, 612.0 / page.width));
        page = kbtest::Resize(page, kWidth, kHeight);
        kbtest::AddNoise(page, 6, uint32_t(i));
        d.scans.push_back(std::move(page));
    }
    return d;
}

struct Run {
    std::string name;
    double wall = 0, cpu = 0;
    int found = 0;
};

Run Scan(const Api &api, const std::string &name, const std::string &path, int bpp, int imageOnly, int repeat) {
    Run best;
    best.name = name;
    best.wall = 1e30;
    for (int r = 0; r < repeat; ++r) {
        void *in = api.mtCreateBarcodeInstance();
        api.mtSetMaxThreads(in, 1);
        api.mtSetPdfDpi(in, kDpi);
        api.mtSetPdfBpp(in, uint16_t(bpp));
        api.mtSetPdfImageOnly(in, imageOnly);
        const double w0 = WallSeconds(), c0 = ProcessSeconds();
        const int n = api.mtScanBarCode(in, path.c_str());
        const double wall = WallSeconds() - w0, cpu = ProcessSeconds() - c0;
        api.mtDestroyBarcodeInstance(in);
        if (wall < best.wall) {
            best.wall = wall;
            best.cpu = cpu;
            best.found = n;
        }
    }
    return best;
}

// Milliseconds a page of the module's own work, best of repeat passes over the file.
double ModuleMsPerPage(const PdfBackend *b, const std::string &path, int what, int repeat) {
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const double t0 = WallSeconds();
        for (int p = 1; p <= kPages; ++p) {
            // One library object an operation, as the library's page loads make them.
            const int lib = b->CreateLibrary();
            const int file = b->DAOpenFileReadOnly(lib, path.c_str(), "");
            const int ref = b->DAFindPage(lib, file, p);
            if (what == 0) {
                const int list = b->DAGetPageImageList(lib, file, ref);
                b->DAGetImageDataToString(lib, file, list, 1);
                b->DAReleaseImageList(lib, file, list);
            } else {
                b->DARenderPageToString(lib, file, ref, kDpi, what == 1 ? KB_PDF_RENDER_TIFF : KB_PDF_RENDER_BMP);
            }
            b->DACloseFile(lib, file);
            b->ReleaseLibrary(lib);
        }
        best = std::min(best, (WallSeconds() - t0) * 1000 / kPages);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = "bench/out";
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--pdf-only") continue;
        else {
            std::fprintf(stderr, "usage: kb_pdf_bench [--out FOLDER] [--repeat N]\n");
            return 2;
        }
    }
    const std::string folder = out + "/pdf";
    mkdir(out.c_str(), 0755);
    mkdir(folder.c_str(), 0755);

    const Document d = MakePages();
    std::vector<kbtest::TiffPageEntry> tiffPages;
    std::vector<kbtest::PdfPage> scanned, vector;
    for (int i = 0; i < kPages; ++i) {
        kbtest::TiffPageEntry e;
        e.page = &d.scans[size_t(i)];
        e.options.compression = kbtest::TiffCompression::Group4;
        e.options.xdpi = e.options.ydpi = kDpi;
        tiffPages.push_back(e);
        scanned.push_back(kbtest::ScannedPdfPage(d.scans[size_t(i)], kDpi, kbtest::PdfCoding::Group4));
        kbtest::PdfPage v;
        v.bars = d.ink[size_t(i)];
        v.text = "Invoice page " + std::to_string(i + 1) + " of " + std::to_string(kPages);
        vector.push_back(v);
    }
    const std::string tiffPath = folder + "/pages.tif", scannedPath = folder + "/scanned.pdf",
                      vectorPath = folder + "/vector.pdf";
    if (!kbtest::WriteTiff(tiffPath, tiffPages) || !kbtest::WritePdf(scannedPath, scanned) ||
        !kbtest::WritePdf(vectorPath, vector)) {
        std::fprintf(stderr, "kb_pdf_bench: cannot write the files under %s\n", folder.c_str());
        return 1;
    }

    const Api api(KB_LIBRARY_PATH);
    if (!api.ok) {
        std::fprintf(stderr, "kb_pdf_bench: cannot load %s\n", KB_LIBRARY_PATH);
        return 1;
    }
    std::vector<Run> runs;
    runs.push_back(Scan(api, "TIFF, Group 4 pages", tiffPath, 1, 1, repeat));
    runs.push_back(Scan(api, "scanned PDF, page images taken (PdfImageOnly 1)", scannedPath, 1, 1, repeat));
    runs.push_back(Scan(api, "scanned PDF, pages rendered at 1 bit (PdfImageOnly 0)", scannedPath, 1, 0, repeat));
    runs.push_back(Scan(api, "scanned PDF, pages rendered at 8 bits (PdfImageOnly 0)", scannedPath, 8, 0, repeat));
    runs.push_back(Scan(api, "vector PDF, rendered at 1 bit", vectorPath, 1, 1, repeat));
    runs.push_back(Scan(api, "vector PDF, rendered at 8 bits", vectorPath, 8, 1, repeat));

    std::printf("## PDF pages beside TIFF pages, one core\n\n");
    std::printf("%d letter pages at %d dpi, one Code 128 symbol each (2.6 pixels a module) among text; "
                "MaxThreads 1, best of %d runs.\n\n",
                kPages, kDpi, repeat);
    std::printf("| file and road | pages/s (wall) | pages/s (processor) | found |\n|---|---:|---:|---:|\n");
    for (const Run &r : runs)
        std::printf("| %s | %.1f | %.1f | %d/%d |\n", r.name.c_str(), kPages / r.wall, kPages / r.cpu, r.found,
                    kPages);

    void *module = dlopen(KB_PDF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<KB_PDF_BACKEND_ENTRY>(dlsym(module, KB_PDF_MODULE_ENTRY)) : nullptr;
    const PdfBackend *b = entry ? entry(KB_PDF_BACKEND_VERSION) : nullptr;
    if (b) {
        std::printf("\nThe PDF module alone, ms a page (open, then extract or render at %d dpi, close):\n\n", kDpi);
        std::printf("| work | ms/page |\n|---|---:|\n");
        std::printf("| scanned PDF: page image extracted (1-bit BMP) | %.2f |\n", ModuleMsPerPage(b, scannedPath, 0, repeat));
        std::printf("| scanned PDF: rendered, 1-bit TIFF | %.2f |\n", ModuleMsPerPage(b, scannedPath, 1, repeat));
        std::printf("| scanned PDF: rendered, grey BMP | %.2f |\n", ModuleMsPerPage(b, scannedPath, 2, repeat));
        std::printf("| vector PDF: rendered, 1-bit TIFF | %.2f |\n", ModuleMsPerPage(b, vectorPath, 1, repeat));
        std::printf("| vector PDF: rendered, grey BMP | %.2f |\n", ModuleMsPerPage(b, vectorPath, 2, repeat));
    }
    int missed = 0;
    for (const Run &r : runs) missed += r.found != kPages;
    return missed ? 1 : 0;
}
