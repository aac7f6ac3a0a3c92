// Splits multi-page TIFF files into documents at their barcode pages: each file
// named on the command line (or the sample batch when none is named) is scanned
// with TifSplitPath set, and the library writes the documents. Prints the
// barcodes that delimited them, the files written with their page counts, and
// every input page with the file it went to (pages are matched by their decoded
// pixels, read back with libtiff); a page that went to no file is reported
// loudly and makes the exit code 1. Uses the public header for everything else.
//
//   kb_split_files [--mode N] [--pattern PATTERN] [--values PAGE=VALUE,...] [file.tif ...]
//
// --mode is TifSplitMode (0: a document starts at each barcode page; 1: ends at
// one; 2: barcode pages separate documents; 3: barcode pages alone; 4: a new
// document when the value changes; 0x100 + N: every N pages). --pattern is
// TifSplitPath: "%d" the document number, "%s" the barcode's value; its folder
// is made when missing. The default, split-out/%d_%s.tif, also names the
// documents that have no barcode (the pages before the first barcode page in
// mode 0, after the last in mode 1), which "%s.tif" alone would leave without a
// name. --values gives pages without a barcode a value.

#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <tiffio.h>

#include "kavrelbarcode.h"

#ifndef KB_SPLIT_SAMPLE_FILE
#define KB_SPLIT_SAMPLE_FILE "samples/batch.tif"
#endif

namespace {

// A page told apart by its size and decoded pixels (libtiff's RGBA image).
struct PageKey {
    uint32_t width = 0, height = 0;
    uint64_t hash = 0;
    bool read = false;
    bool operator==(const PageKey &o) const {
        return read && o.read && width == o.width && height == o.height && hash == o.hash;
    }
};

std::vector<PageKey> pageKeys(const std::string &path) {
    std::vector<PageKey> out;
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    if (TIFF *tif = TIFFOpen(path.c_str(), "r")) {
        do {
            PageKey key;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &key.width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &key.height);
            const uint64_t n = uint64_t(key.width) * key.height;
            std::vector<uint32_t> raster(n > 0 && n < (1u << 28) ? size_t(n) : 0);
            if (!raster.empty() && TIFFReadRGBAImage(tif, key.width, key.height, raster.data(), 1)) {
                uint64_t h = 1469598103934665603ull;
                for (const uint32_t px : raster) h = (h ^ px) * 1099511628211ull;
                key.hash = h;
                key.read = true;
            }
            out.push_back(key);
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return out;
}

// The files of folder changed since start, in name order.
std::vector<std::string> filesSince(const std::string &folder, time_t start) {
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime >= start) out.push_back(path);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: kb_split_files [--mode N] [--pattern PATTERN] [--values PAGE=VALUE,...] [file.tif ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    long mode = 0;
    std::string pattern = "split-out/%d_%s.tif";
    const char *values = nullptr;
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if ((arg == "--mode" || arg == "--pattern" || arg == "--values") && i + 1 >= argc) return usage();
        if (arg == "--mode") {
            char *end = nullptr;
            mode = std::strtol(argv[++i], &end, 0);
            if (!end || *end || mode < 0 || mode > 0xFFFF) return usage();
        } else if (arg == "--pattern") {
            pattern = argv[++i];
        } else if (arg == "--values") {
            values = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) files.push_back(KB_SPLIT_SAMPLE_FILE);

    const size_t slash = pattern.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash);
    if (slash != std::string::npos && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make the folder %s\n", folder.c_str());
        return 1;
    }

    BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (!instance) {
        std::fprintf(stderr, "cannot create a barcode instance\n");
        return 1;
    }
    mtSetTifSplitPath(instance, pattern.c_str());
    mtSetTifSplitMode(instance, (int16_t)mode);
    if (values) mtSetTifSplitValues(instance, values);

    int failures = 0;
    for (const char *file : files) {
        const time_t start = time(nullptr);
        const int32_t count = mtScanBarCode(instance, file);
        if (count < 0) {
            const int32_t error = mtGetLastError(instance);
            std::printf("%s: scan or split failed, error %d%s\n", file, (int)error,
                        error == 1034   ? " (a document could not be written)"
                        : error == 1035 ? " (a page could not be copied into its document)"
                                        : "");
            failures++;
        } else {
            std::printf("%s: %d barcode%s, split by mode %ld into %s/\n", file, (int)count, count == 1 ? "" : "s",
                        mode, folder.c_str());
        }
        for (int16_t i = 1; i <= count; i++) {
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            const int page = mtGetBarStringPos(instance, i, &left, &top, &right, &bottom);
            std::printf("  page %d  %-10s %s\n", page, mtGetBarStringType(instance, i), mtGetBarString(instance, i));
        }
        // Every input page and the file it went to: a page of an output is the
        // first input page with the same pixels that no earlier output page took.
        const std::vector<PageKey> input = pageKeys(file);
        std::vector<std::string> wentTo(input.size());
        for (const std::string &path : filesSince(folder, start)) {
            const std::vector<PageKey> pages = pageKeys(path);
            std::printf("  wrote %-40s %d page%s\n", path.c_str(), (int)pages.size(), pages.size() == 1 ? "" : "s");
            for (const PageKey &key : pages)
                for (size_t k = 0; k < input.size(); k++)
                    if (wentTo[k].empty() && input[k] == key) {
                        wentTo[k] = path;
                        break;
                    }
        }
        int lost = 0;
        for (size_t k = 0; k < input.size(); k++) {
            if (!wentTo[k].empty()) {
                std::printf("  input page %d -> %s\n", (int)k + 1, wentTo[k].c_str());
            } else {
                std::printf("  input page %d -> NO FILE\n", (int)k + 1);
                lost++;
            }
        }
        if (lost) {
            std::fprintf(stderr, "*** %s: %d page%s went to no document file ***\n", file, lost, lost == 1 ? "" : "s");
            failures++;
        }
    }
    mtDestroyBarcodeInstance(instance);
    return failures ? 1 : 0;
}
