// The benchmark corpus, drawn with the same page helper as the tests.

#include "corpus.h"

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

// Draws document pages with barcode symbols at random places and writes them in four file formats,
// along with a table of what a reader must return. Generate shares the page numbers out to
// threads, and MakeOne builds one page: it picks kinds, draws and renders values, places them
// without overlap, then adds clutter, blur and noise. Upright and tilted pages take the same path
// and differ in random stream, choice of kinds, angles and file names. DrawCorpusValue offers the
// value drawing on its own to other generators. Randomness comes from a generator for each page,
// so the number and order of random draws decide what a seed produces.
struct Kind {
    const char *name;  // the library's type name
    int zint;
    bool twoD;
};

// The row order is part of what a seed means: pages pick rows by number, so adding or moving one
// changes them. EAN13 and EAN8 share a zint symbology, and the number of digits given tells them
// apart.
const Kind kKinds[] = {
    {"CODE39", BARCODE_CODE39, false},   {"CODE128", BARCODE_CODE128, false},   {"CODE25", BARCODE_C25INTER, false},
    {"CODABAR", BARCODE_CODABAR, false}, {"CODE93", BARCODE_CODE93, false},     {"EAN13", BARCODE_EANX, false},
    {"EAN8", BARCODE_EANX, false},       {"UPCA", BARCODE_UPCA, false},         {"UPCE", BARCODE_UPCE, false},
    {"DATABAR", BARCODE_DBAR_OMN, false}, {"PDF417", BARCODE_PDF417, true},     {"DATAMATRIX", BARCODE_DATAMATRIX, true},
    {"QRCODE", BARCODE_QRCODE, true},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// Leading zeros can occur, so the result is text of a fixed length and not a number.
std::string Digits(std::mt19937 &rng, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>('0' + rng() % 10);
    return s;
}

std::string FromAlphabet(std::mt19937 &rng, const char *alphabet, int n) {
    std::string s;
    size_t m = std::char_traits<char>::length(alphabet);
    for (int i = 0; i < n; i++) s += alphabet[rng() % m];
    return s;
}

// The data given to zint and the value a reader must return.
void DrawValue(const Kind &k, std::mt19937 &rng, std::string &data, std::string &truth) {
    const char *upper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = k.name;
    if (name == "CODE39") truth = data = FromAlphabet(rng, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", 4 + rng() % 12);
    else if (name == "CODE128") {
        std::string s;
        int n = 4 + rng() % 16;
        // One character in three is forced to be a digit, the others are any printable ASCII, so
        // digits come up more often than in an even draw.
        for (int i = 0; i < n; i++) s += static_cast<char>(rng() % 3 ? 32 + rng() % 95 : '0' + rng() % 10);
        truth = data = s;
    } else if (name == "CODE25") truth = data = Digits(rng, 2 * (3 + rng() % 6));
    else if (name == "CODABAR") {
        truth = FromAlphabet(rng, "0123456789-$:/.+", 4 + rng() % 12);
        // Start and stop characters are fixed here and are not part of the truth.
        data = "A" + truth + "B";
    } else if (name == "CODE93") truth = data = FromAlphabet(rng, upper, 4 + rng() % 12);
    else if (name == "EAN13") data = Digits(rng, 12);
    else if (name == "EAN8") data = Digits(rng, 7);
    else if (name == "UPCA") data = Digits(rng, 11);
    else if (name == "UPCE") data = "0" + Digits(rng, 6);
    else if (name == "DATABAR") data = Digits(rng, 13);
    else {
        int n = 8 + rng() % 60;
        std::string s;
        for (int i = 0; i < n; i++) s += static_cast<char>(32 + rng() % 95);
        truth = data = s;
    }
    // The EAN, UPC and DataBar branches set only data, so an empty truth means the value still has
    // to come from zint. The caller must pass truth in empty, or an old value would stay.
    if (truth.empty()) {
        // The digits zint shows under the symbol, check digit included.
        zint_symbol *sym = ZBarcode_Create();
        sym->symbology = k.zint;
        // zint returns warnings below 5 and errors from 5 up, so a symbol made with a warning
        // still counts. Characters other than digits are skipped, and the text ends at a plus
        // sign. After an error truth stays empty.
        if (ZBarcode_Encode(sym, reinterpret_cast<const unsigned char *>(data.data()), (int)data.size()) < 5)
            for (const unsigned char *p = sym->text; *p && *p != '+'; p++)
                if (*p >= '0' && *p <= '9') truth += static_cast<char>(*p);
        ZBarcode_Delete(sym);
    }
}

// Pixel bounds with the right and bottom edges exclusive, as MakeOne builds them and Overlaps
// compares them.
struct Rect {
    int l, t, r, b;
};

// Boxes that only touch do not overlap: one ending at 100 and one starting at 100 may stand side
// by side.
bool Overlaps(const Rect &a, const std::vector<Rect> &others) {
    for (const Rect &o : others)
        if (a.l < o.r && o.l < a.r && a.t < o.b && o.t < a.b) return true;
    return false;
}

// A tilted page draws from a stream of its own, so that the upright pages of a
// seed stay what they were before tilted pages existed.
std::mt19937 PageStream(unsigned seed, int index, bool tilted) {
    if (!tilted) return std::mt19937(seed * 7919u + static_cast<unsigned>(index));
    std::seed_seq seq{seed, static_cast<unsigned>(index), 0x7117u};
    return std::mt19937(seq);
}

CorpusPage MakeOne(unsigned seed, int index, const std::string &folder, bool tilted) {
    std::mt19937 rng = PageStream(seed, index, tilted);
    CorpusPage out;
    out.dpi = index % 2 ? 300 : 200;
    // Pairs of pages share a kind, so that every kind has pages at both resolutions.
    static const char *formats[] = {"tiff-g4", "tiff-grey", "png", "jpeg"};
    out.format = formats[(index / 2) % 4];
    // A4 in inches, about 1654 by 2338 px at 200 dpi.
    int w = static_cast<int>(8.27 * out.dpi), h = static_cast<int>(11.69 * out.dpi);
    kbtest::Page page = kbtest::MakePage(w, h);
    std::vector<Rect> taken;
    // Tilted pages take the symbologies in turn, two a page, so that a short run
    // still holds every one of them.
    int count = tilted ? 2 : 1 + rng() % 3;
    for (int s = 0; s < count; s++) {
        // Page 0 takes rows 0 and 1, page 6 rows 12 and 0, so seven tilted pages hold all thirteen
        // kinds. Formats and resolutions repeat every 8 pages and kinds every 13, so over 104
        // pages each kind meets every combination.
        const Kind &k = tilted ? kKinds[(2 * index + s) % kKindCount] : kKinds[rng() % kKindCount];
        std::string data, truth;
        DrawValue(k, rng, data, truth);
        // Module sizes a printer gives: 0.25 to 0.5 mm for linear symbols, 0.4 to 0.8 mm for 2-D.
        double mm = k.twoD ? 0.4 + (rng() % 41) / 100.0 : 0.25 + (rng() % 26) / 100.0;
        // 0.4 mm at 200 dpi is 3.15 px and becomes 3; 0.8 mm at 300 dpi is 9.4 px and is held at
        // 8.
        int modulePx = std::max(1, std::min(8, static_cast<int>(std::lround(mm * out.dpi / 25.4))));
        kbtest::SymbolOptions so;
        so.quietModules = 10;
        if (!k.twoD) so.heightModules = 40 + rng() % 30;
        kbtest::Symbol symbol = kbtest::RenderSymbol(k.zint, data, modulePx, so);
        // A value that cannot be rendered is skipped, not drawn again, so a page may hold fewer
        // symbols than count.
        if (!symbol.ok()) continue;
        // Five of the eight entries are 0, so most symbols stand upright before any skew.
        static const int rightAngles[] = {0, 0, 0, 0, 0, 90, 180, 270};
        double angle = rightAngles[rng() % 8];
        if (tilted) {
            // 5 to 40 degrees off square, either way.
            const double off = 5.0 + (rng() % 351) / 10.0;
            angle += rng() % 2 ? off : -off;
        } else if (rng() % 10 < 3) {
            // The cast comes before the subtraction, because the generator's type is unsigned and
            // would wrap below 30. The result runs from -3.0 to 3.0 in tenths.
            angle += ((int)(rng() % 61) - 30) / 10.0;  // up to 3 degrees of skew
        }
        double rad = angle * M_PI / 180.0;
        // Width and height of the upright box around the turned symbol, with 2 px to spare for
        // rounding: 400 by 100 at 90 degrees needs about 100 by 400.
        int bw = static_cast<int>(std::fabs(symbol.width * std::cos(rad)) + std::fabs(symbol.height * std::sin(rad))) + 2;
        int bh = static_cast<int>(std::fabs(symbol.width * std::sin(rad)) + std::fabs(symbol.height * std::cos(rad))) + 2;
        // Equality is refused too, since w - bw and h - bh are divisors just below and must not be
        // 0.
        if (bw >= w || bh >= h) continue;
        // After 30 places that overlap an earlier symbol, this one is left off the page.
        for (int tries = 0; tries < 30; tries++) {
            Rect r{static_cast<int>(rng() % (w - bw)), static_cast<int>(rng() % (h - bh)), 0, 0};
            r.r = r.l + bw;
            r.b = r.t + bh;
            if (Overlaps(r, taken)) continue;
            taken.push_back(r);
            kbtest::Paste(page, symbol, r.l, r.t, angle);
            // Recorded only once the symbol is pasted, so the truth never lists one that is not on
            // the page.
            out.symbols.push_back({k.name, truth, angle});
            break;
        }
    }
    // Clutter comes first so that the blur softens it together with the symbols; noise comes last
    // and stays unblurred.
    kbtest::AddTextClutter(page, rng());
    if (rng() % 2) kbtest::BoxBlur(page, 1, 3);
    kbtest::AddNoise(page, 6 + rng() % 15, rng());

    char name[64];
    const char *suffix = out.format == "png" ? "png" : out.format == "jpeg" ? "jpg" : "tif";
    std::snprintf(name, sizeof name, "/%s%04d.%s", tilted ? "tilt" : "page", index, suffix);
    out.file = folder + name;
    kbtest::TiffPageOptions to;
    to.xdpi = to.ydpi = static_cast<float>(out.dpi);
    bool ok;
    if (out.format == "tiff-g4") {
        to.pixels = kbtest::TiffPixels::Bilevel;
        to.compression = kbtest::TiffCompression::Group4;
        ok = kbtest::WriteTiff(out.file, page, to);
    } else if (out.format == "tiff-grey") {
        to.pixels = kbtest::TiffPixels::Grey8;
        to.compression = kbtest::TiffCompression::Lzw;
        ok = kbtest::WriteTiff(out.file, page, to);
    } else if (out.format == "jpeg") {
        kbtest::JpegOptions jo;
        jo.quality = 85;  // as scanners and cameras save pages
        jo.dpi = out.dpi;
        ok = kbtest::WriteJpeg(out.file, page, jo);
    } else {
        kbtest::PngOptions po;
        po.dpi = out.dpi;
        ok = kbtest::WritePng(out.file, page, po);
    }
    // The page is returned even when its file could not be written, so its truth rows remain.
    if (!ok) std::fprintf(stderr, "bench: could not write %s\n", out.file.c_str());
    return out;
}

}  // namespace

const std::vector<std::string> &CorpusSymbologies() {
    // Built once, on the first call, which C++ makes thread-safe for a local static. The reference
    // stays valid, and the order is that of kKinds.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Kind &k : kKinds) v.push_back(k.name);
        return v;
    }();
    return names;
}

namespace {

std::vector<CorpusPage> Generate(unsigned seed, int pageCount, const std::string &folder, bool tilted) {
    mkdir(folder.c_str(), 0777);
    // One element for each page, made before the threads start, so they can fill them without a
    // lock.
    std::vector<CorpusPage> pages(pageCount);
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // With four threads, thread 1 draws pages 1, 5, 9 and so on. Each page has its own
            // generator, so the split does not affect its content.
            for (int i = static_cast<int>(t); i < pageCount; i += static_cast<int>(threads))
                pages[i] = MakeOne(seed, i, folder, tilted);
        });
    for (auto &th : pool) th.join();
    std::ofstream truth(folder + (tilted ? "/tilt-truth.tsv" : "/truth.tsv"));
    truth << "file\tdpi\tformat\tsymbology\tvalue" << (tilted ? "\tangle\n" : "\n");
    // A page without symbols gets no row. Values are drawn from printable ASCII, so no tab or line
    // break can split one.
    for (const CorpusPage &p : pages)
        for (const TruthSymbol &s : p.symbols) {
            truth << p.file << "\t" << p.dpi << "\t" << p.format << "\t" << s.symbology << "\t" << s.text;
            if (tilted) truth << "\t" << s.angle;
            truth << "\n";
        }
    return pages;
}

}  // namespace

bool DrawCorpusValue(const std::string &symbology, std::mt19937 &rng, int &zintSymbology, std::string &data,
                     std::string &truth) {
    for (const Kind &k : kKinds)
        if (symbology == k.name) {
            zintSymbology = k.zint;
            // Cleared because DrawValue asks zint for the digits only when truth is empty; a value
            // left from an earlier call would be kept.
            data.clear();
            truth.clear();
            DrawValue(k, rng, data, truth);
            return true;
        }
    return false;
}

std::vector<CorpusPage> GenerateCorpus(unsigned seed, int pageCount, const std::string &folder) {
    return Generate(seed, pageCount, folder, false);
}

std::vector<CorpusPage> GenerateTiltedCorpus(unsigned seed, int pageCount, const std::string &folder) {
    return Generate(seed, pageCount, folder, true);
}
