// The split of a scanned batch: a 100-page TIFF of 20 documents, each opening
// with a page that carries its document number (Code 39 or Code 128), split by
// mtScanBarCode with TifSplitPath set and TifSplitMode 0, once with MaxThreads 1
// and once with every core. Each run is timed by the wall clock, and every
// file the split leaves in its folder is read back with libtiff: every input
// page must be in exactly one output page, pixel for pixel, and each document
// in one file of its number's name, its pages in order.
//
// The runs happen in a child process, so that a crash loses this part, not the
// benchmark.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

// The batch has exactly this many pages. The page numbers, the hash table and the seen counters
// are all sized by it and count from 0, while the problem messages count from 1.
constexpr int kPages = 100;
constexpr int kDocuments = 20;

struct Batch {
    std::string file;
    // Ascending, starting with 0. A document runs up to the next one's first page, and the last up
    // to kPages: lengths 5, 3 and 4 give first pages 0, 5 and 8, so the second document is pages 5
    // to 7.
    std::vector<int> firstPage;      // per document, from 0
    std::vector<std::string> value;  // per document: its number
};

// Document lengths of 2 to 8 pages that add up to kPages.
std::vector<int> Lengths(std::mt19937 &rng) {
    // Each document starts with 100 / 20 = 5 pages.
    std::vector<int> n(kDocuments, kPages / kDocuments);
    for (int moves = 0; moves < 60; moves++) {
        const int a = rng() % kDocuments, b = rng() % kDocuments;
        // One page moves from a to b, so the sum stays at kPages whatever is drawn. The limits are
        // tested before the move, which keeps both lengths within 2 to 8; a draw that would break
        // them, or that has a == b, is skipped.
        if (a != b && n[a] > 2 && n[b] < 8) n[a]--, n[b]++;
    }
    return n;
}

// A4 pages at 200 dpi with lines of text; four pages in five Group 4, the rest
// grey LZW, as a batch with a few photographed or grey-scanned pages.
bool MakeBatch(unsigned seed, const std::string &folder, Batch &batch) {
    // The same seed gives the same batch. All later choices draw from this one generator, so
    // adding, dropping or reordering a draw changes everything after it.
    std::seed_seq seq{seed, 0x5B117u};
    std::mt19937 rng(seq);
    const std::vector<int> lengths = Lengths(rng);
    std::vector<kbtest::Page> pages;
    std::vector<kbtest::TiffPageEntry> entries;
    pages.reserve(kPages);
    for (int d = 0, page = 0; d < kDocuments; d++) {
        batch.firstPage.push_back(page);
        char value[32];
        // Each document draws from its own block of 37 numbers, so no two share one: document 0
        // gets 100000 to 100036, document 1 gets 100037 to 100073. The split names its files by
        // these numbers, so a repeated one would make two documents compete for the same file.
        std::snprintf(value, sizeof value, "DOC%06u", 100000 + d * 37 + static_cast<unsigned>(rng() % 37));
        batch.value.push_back(value);
        for (int k = 0; k < lengths[d]; k++, page++) {
            pages.push_back(kbtest::MakePage(1654, 2339));
            kbtest::Page &p = pages.back();
            if (k == 0) {
                kbtest::SymbolOptions so;
                so.heightModules = 40;
                // Documents 0, 2, 4 and so on open with Code 39, the others with Code 128.
                const kbtest::Symbol symbol = kbtest::RenderSymbol(d % 2 ? BARCODE_CODE128 : BARCODE_CODE39, value, 2, so);
                if (!symbol.ok()) return false;
                // The symbol's right edge stays 120 pixels from the page edge whatever its width,
                // and its top varies from 100 to 179.
                kbtest::Paste(p, symbol, 1654 - 120 - symbol.width, 100 + static_cast<int>(rng() % 80));
            }
            kbtest::AddTextClutter(p, rng());
        }
    }
    // The entries point into pages, so they are built only once that vector has stopped growing,
    // and pages must live until WriteTiff returns.
    for (int i = 0; i < kPages; i++) {
        kbtest::TiffPageEntry e;
        e.page = &pages[i];
        e.options.xdpi = e.options.ydpi = 200;
        // Pages 3, 8, 13 and so on, counted from 0, are grey: 20 of the 100. With documents of 2
        // to 8 pages this pattern falls on opening pages as well as on later ones.
        if (i % 5 == 3) {
            kbtest::AddNoise(pages[i], 8, rng());
            e.options.pixels = kbtest::TiffPixels::Grey8;
            e.options.compression = kbtest::TiffCompression::Lzw;
        } else {
            e.options.pixels = kbtest::TiffPixels::Bilevel;
            e.options.compression = kbtest::TiffCompression::Group4;
        }
        entries.push_back(e);
    }
    // The folder may exist already, so a failing mkdir is not treated as an error here.
    mkdir(folder.c_str(), 0777);
    batch.file = folder + "/batch.tif";
    return kbtest::WriteTiff(batch.file, entries);
}

// The pixels of a page as libtiff renders them, RGBA, top row first.
struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgba;
    bool operator==(const Pixels &o) const { return width == o.width && height == o.height && rgba == o.rgba; }
};

// Reads the directory tif currently stands on, so the caller chooses the page first. On false the
// contents of p are not to be used.
bool ReadPixels(TIFF *tif, Pixels &p) {
    // Reset first, because p is reused from page to page and TIFFGetField leaves its target
    // untouched when the tag is absent.
    p.width = p.height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    // At most 2^28 pixels, which is 1 GiB of RGBA, so a damaged header cannot ask for a huge
    // buffer. The product is taken in 64 bits because two 32-bit sizes could overflow. A page of
    // the batch has 1654 x 2339, about 3.9 million pixels.
    if (!p.width || !p.height || uint64_t(p.width) * p.height > (uint64_t(1) << 28)) return false;
    p.rgba.assign(size_t(p.width) * p.height, 0);
    // With the final 0 libtiff carries on after a decoding error, so a partly damaged page may
    // still come back, and then shows up as pixels that differ.
    return TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT, 0) != 0;
}

// A quick filter for finding the matching input page; equality is settled by comparing the pixels.
// The size goes in first, so that the same pixels in another shape hash differently.
uint64_t Hash(const Pixels &p) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    mix(p.width), mix(p.height);
    for (uint32_t v : p.rgba) mix(v);
    return h;
}

struct Check {
    int files = 0, unreadableFiles = 0, outputPages = 0, unreadablePages = 0, foreignPages = 0;
    int missing = 0, duplicated = 0;  // input pages in no output, in more than one
    int documentsRight = 0;           // files named by their number holding exactly its pages, in order
    std::string firstProblem;
    // Covers only whether each input page arrived once and intact. Wrong grouping, order or file
    // names do not affect it; those are seen in documentsRight.
    bool exact() const {
        return unreadableFiles == 0 && unreadablePages == 0 && foreignPages == 0 && missing == 0 && duplicated == 0;
    }
};

// Every regular file in the folder, read back page by page.
Check CheckOutputs(const Batch &batch, const std::string &folder, const std::vector<uint64_t> &inputHash) {
    Check c;
    std::vector<int> seen(kPages, 0);
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        // Names are collected first and sorted below, since readdir promises no order;
        // firstProblem then depends on the files alone.
        while (dirent *e = readdir(d)) {
            const std::string path = folder + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    TIFF *input = TIFFOpen(batch.file.c_str(), "r");
    auto note = [&](const std::string &what) {
        // Only the first problem is kept; the counters hold the rest.
        if (c.firstProblem.empty()) c.firstProblem = what;
    };
    for (const std::string &name : names) {
        c.files++;
        TIFF *tif = TIFFOpen((folder + "/" + name).c_str(), "r");
        if (!tif) {
            c.unreadableFiles++;
            note(name + " cannot be opened");
            continue;
        }
        // The input page found for each output page, in file order, with -1 for one that is
        // unreadable or unknown. A -1 can never equal a wanted page, so such a file is not counted
        // as right.
        std::vector<int> held;
        Pixels out, in;
        do {
            c.outputPages++;
            if (!ReadPixels(tif, out)) {
                c.unreadablePages++;
                note(name + ": page " + std::to_string(held.size() + 1) + " cannot be read");
                held.push_back(-1);
                // In a do-while, continue goes to the condition, so the next directory is still
                // read.
                continue;
            }
            const uint64_t h = Hash(out);
            int match = -1;
            // The hash is tested first, so an input page is decoded again only when it probably
            // matches. The lowest matching number wins, which relies on the input pages all
            // differing from one another.
            for (int i = 0; i < kPages && match < 0; i++)
                if (inputHash[i] == h && input && TIFFSetDirectory(input, uint16_t(i)) && ReadPixels(input, in) && in == out)
                    match = i;
            if (match < 0) {
                c.foreignPages++;
                note(name + ": page " + std::to_string(held.size() + 1) + " is no input page");
            } else {
                // Counted per output page, so a page that appears twice within one file is a
                // duplicate too.
                seen[match]++;
            }
            held.push_back(match);
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        for (int d = 0; d < kDocuments; d++) {
            // A file with any other name still counts in files and its pages in seen, but it can't
            // make a document right.
            if (name != batch.value[d] + ".tif") continue;
            const int end = d + 1 < kDocuments ? batch.firstPage[d + 1] : kPages;
            std::vector<int> want;
            for (int p = batch.firstPage[d]; p < end; p++) want.push_back(p);
            if (held == want) c.documentsRight++;
            else note(name + " does not hold its document's pages in order");
        }
    }
    if (input) TIFFClose(input);
    for (int i = 0; i < kPages; i++) {
        if (seen[i] == 0) {
            c.missing++;
            note("input page " + std::to_string(i + 1) + " is in no output");
        }
        if (seen[i] > 1) {
            c.duplicated++;
            note("input page " + std::to_string(i + 1) + " is in " + std::to_string(seen[i]) + " outputs");
        }
    }
    return c;
}

// Removes regular files only; subfolders stay.
void ClearFolder(const std::string &folder) {
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string path = folder + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
        }
        closedir(d);
    }
}

struct Library {
    LoadedLibrary so;
    // All start null, so ready() reports false if any of them was not filled by the constructor.
    // ChildMain checks it before the first call.
    void *(*create)() = nullptr;
    void (*destroy)(void *) = nullptr;
    int32_t (*scan)(void *, const char *) = nullptr;
    int32_t (*lastError)(void *) = nullptr;
    const char *(*setText)(void *, const char *) = nullptr;
    const char *(*value)(void *, short) = nullptr;
    int32_t (*page)(void *, short) = nullptr;

    explicit Library(const std::string &path) : so(path) {
        so.get(create, "mtCreateBarcodeInstance");
        so.get(destroy, "mtDestroyBarcodeInstance");
        so.get(scan, "mtScanBarCode");
        so.get(lastError, "mtGetLastError");
        so.get(setText, "mtSetTifSplitPath");
        so.get(value, "mtGetBarString");
        so.get(page, "mtGetBarStringPage");
    }
    bool ready() const { return create && destroy && scan && lastError && setText && value && page; }
    // Setters are named at each call and are not covered by ready().
    void set(void *instance, const char *setter, int32_t v) const { so.set(instance, setter, v); }
};

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Works out the thread count shown in the report; the library itself is given maxThreads
// unchanged. With 24 processors, 0 gives min(24, 24, 16) = 16 and 1 gives 1. hardware_concurrency
// may return 0 when it does not know, hence the lower bound.
int EffectiveThreads(int maxThreads) {
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    const int b = maxThreads > 0 ? maxThreads : processors;
    return std::max(1, std::min({b, processors, 16}));
}

int ChildMain(const Batch &batch, const std::string &outFolder, const std::string &libPath, const std::string &reportFile) {
    Library lib(libPath);
    if (!lib.ready()) {
        std::fprintf(stderr, "bench: cannot load %s for the split\n", libPath.c_str());
        return 1;
    }
    // The output files are read back in this process; libtiff's complaints about
    // a damaged one are counted, not printed.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // A page that cannot be read keeps 0. Hashing once here spares CheckOutputs from decoding the
    // whole batch for each output page.
    std::vector<uint64_t> inputHash(kPages, 0);
    {
        TIFF *tif = TIFFOpen(batch.file.c_str(), "r");
        Pixels p;
        for (int i = 0; tif && i < kPages; i++) {
            if (TIFFSetDirectory(tif, uint16_t(i)) && ReadPixels(tif, p)) inputHash[i] = Hash(p);
        }
        if (tif) TIFFClose(tif);
    }
    std::ostringstream rep;
    rep << "Split: a " << kPages << "-page TIFF (Group 4 and, one page in five, grey LZW; A4 at 200 dpi) of "
        << kDocuments << " documents of 2 to 8 pages, each opening with a page that carries its number (Code 39 or "
        << "Code 128), split by mtScanBarCode with TifSplitPath `%s.tif` in a temporary folder and TifSplitMode 0, the "
        << "library's default symbologies, no page time-out; wall clock of the scan. Check: every file in the folder "
           "read back with libtiff; every input page must be in exactly one output page, pixel for pixel (libtiff's "
           "RGBA rendering), and each document in the file of its number, its pages in order.\n\n"
        << "| MaxThreads | threads | seconds | pages/s | barcodes | last error | files | output pages | every input "
           "page in exactly one output | documents right | first problem | load before | load after |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    std::vector<std::vector<std::pair<int, std::string>>> found;
    for (int maxThreads : {1, 0}) {
        std::fprintf(stderr, "bench: split, MaxThreads %d (%d threads)\n", maxThreads, EffectiveThreads(maxThreads));
        // Otherwise the files of the first run would be counted in the check of the second.
        ClearFolder(outFolder);
        void *instance = lib.create();
        if (!instance) return 1;
        lib.set(instance, "mtSetTimeOut", 0);
        lib.set(instance, "mtSetMaxThreads", maxThreads);
        lib.set(instance, "mtSetTifSplitMode", 0);
        // The %s is passed on as it stands, not formatted here. CheckOutputs expects the
        // document's number plus .tif, so the two must change together.
        const std::string pattern = outFolder + "/%s.tif";
        lib.setText(instance, pattern.c_str());
        const std::string loadBefore = LoadAverage();
        // Only the scan lies between the two clock readings; set-up, load readings and the check
        // stay outside. The clock is a steady one, so adjustments of the system time do not
        // matter.
        const auto t0 = std::chrono::steady_clock::now();
        const int n = lib.scan(instance, batch.file.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string loadAfter = LoadAverage();
        const int error = lib.lastError(instance);
        std::vector<std::pair<int, std::string>> got;
        // Results are numbered from 1 and the index is a short, hence the stop at 32767. A zero or
        // negative n gives no results, but still appears in the table as returned.
        for (int i = 1; i <= n && i <= 32767; i++) {
            const char *v = lib.value(instance, short(i));
            // The text is copied into a string before the instance that supplied it is destroyed.
            got.push_back({lib.page(instance, short(i)), v ? v : ""});
        }
        lib.destroy(instance);
        found.push_back(got);
        const Check c = CheckOutputs(batch, outFolder, inputHash);
        char line[1024];
        // The strings joined in the argument list live until the end of this statement, so their
        // c_str() pointers hold just long enough for snprintf.
        std::snprintf(line, sizeof line, "| %d | %d | %.2f | %.1f | %d | %d | %d | %d | %s | %d of %d | %s | %s | %s |\n", maxThreads,
                      EffectiveThreads(maxThreads), seconds, seconds > 0 ? kPages / seconds : 0.0, n, error, c.files,
                      c.outputPages,
                      c.exact() ? "yes"
                                : ("NO: " + std::to_string(c.missing) + " missing, " + std::to_string(c.duplicated) +
                                   " in two or more, " + std::to_string(c.foreignPages) + " foreign, " +
                                   std::to_string(c.unreadablePages + c.unreadableFiles) + " unreadable")
                                      .c_str(),
                      c.documentsRight, kDocuments, c.firstProblem.empty() ? "-" : c.firstProblem.c_str(),
                      loadBefore.c_str(), loadAfter.c_str());
        rep << line;
    }
    // The order counts too: the same barcodes reported in another sequence are also a difference.
    if (found.size() == 2 && found[0] != found[1])
        rep << "\nThe barcodes found (page and value) differ between the two runs.\n";
    // The same batch read without TifSplitPath: what the split itself costs.
    rep << "\nThe same batch read alone (no TifSplitPath):";
    for (int maxThreads : {1, 0}) {
        // A new instance, so no split path or mode carries over from the runs above.
        void *instance = lib.create();
        if (!instance) return 1;
        lib.set(instance, "mtSetTimeOut", 0);
        lib.set(instance, "mtSetMaxThreads", maxThreads);
        const auto t0 = std::chrono::steady_clock::now();
        const int n = lib.scan(instance, batch.file.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lib.destroy(instance);
        char line[160];
        // The 1 run comes first and the 0 run is preceded by a semicolon, so both join into one
        // sentence that the full stop below ends.
        std::snprintf(line, sizeof line, "%s MaxThreads %d, %.1f pages/s (%d barcodes)", maxThreads ? "" : ";", maxThreads,
                      seconds > 0 ? kPages / seconds : 0.0, n);
        rep << line;
    }
    rep << ".\n";
    // The temporary stream is closed at the end of this statement, so the report is written out
    // before the process leaves through _exit.
    std::ofstream(reportFile) << rep.str();
    return 0;
}

}  // namespace

// The split section of the report (markdown), or a line saying why there is none.
std::string SplitSection(unsigned seed, const std::string &folder, const std::string &libPath) {
    Batch batch;
    std::fprintf(stderr, "bench: writing the %d-page split batch\n", kPages);
    if (!MakeBatch(seed, folder, batch)) return "Split: the batch could not be written.\n";
    // The outputs go to a folder of their own under the temporary folder, which
    // holds nothing else and is removed afterwards.
    const char *tmp = std::getenv("TMPDIR");
    std::string outTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/kb-split-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and the name is only final afterwards.
    if (!mkdtemp(&outTemplate[0])) return "Split: no temporary folder could be made.\n";
    const std::string outFolder = outTemplate;
    const std::string reportFile = folder + "/split.md";
    // A report left by an earlier run must not be taken for this one's.
    std::remove(reportFile.c_str());
    // Output still buffered would be copied into the child by fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The child has its own copy of batch and hands back only its exit status and the report file.
    // _exit keeps it from running the exit handlers and static destructors inherited from the
    // parent.
    if (pid == 0) _exit(ChildMain(batch, outFolder, libPath, reportFile));
    int status = 0;
    // Fails for a fork that did not succeed, a child ended by a signal and a non-zero return from
    // ChildMain.
    const bool ok = pid >= 0 && waitpid(pid, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Done before ok is tested, so a crashed child's files go as well. The folder must be emptied
    // first, because rmdir removes only an empty one.
    ClearFolder(outFolder);
    rmdir(outFolder.c_str());
    if (!ok) return "Split: the splitting process failed.\n";
    std::ifstream in(reportFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
