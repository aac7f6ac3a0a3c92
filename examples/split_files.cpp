// Splits multi-page TIFF files into documents at their barcode pages: each file
// named on the command line (or the sample batch when none is named) is scanned
// with TifSplitPath set, and the library writes the documents. Prints the
// barcodes that delimited them and the files written, with their page counts
// (read back with libtiff). Uses the public header for everything else.
//
//   kb_split_files [--mode N] [--pattern PATTERN] [--values PAGE=VALUE,...] [file.tif ...]
//
// --mode is TifSplitMode (0: a document starts at each barcode page; 1: ends at
// one; 2: barcode pages separate documents; 3: barcode pages alone; 4: a new
// document when the value changes; 0x100 + N: every N pages). --pattern is
// TifSplitPath: "%d" the document number, "%s" the barcode's value; its folder
// is made when missing. --values gives pages without a barcode a value.

#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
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

int pageCount(const std::string &path) {
    TIFFErrorHandler old = TIFFSetErrorHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    int n = 0;
    if (tif) {
        do ++n;
        while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(old);
    return n;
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
    std::string pattern = "split-out/%s.tif";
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
            std::printf("%s: scan failed, error %d\n", file, (int)mtGetLastError(instance));
            failures++;
            continue;
        }
        std::printf("%s: %d barcode%s, split by mode %ld into %s/\n", file, (int)count, count == 1 ? "" : "s", mode,
                    folder.c_str());
        for (int16_t i = 1; i <= count; i++) {
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            const int page = mtGetBarStringPos(instance, i, &left, &top, &right, &bottom);
            std::printf("  page %d  %-10s %s\n", page, mtGetBarStringType(instance, i), mtGetBarString(instance, i));
        }
        for (const std::string &path : filesSince(folder, start)) {
            const int pages = pageCount(path);
            std::printf("  wrote %-40s %d page%s\n", path.c_str(), pages, pages == 1 ? "" : "s");
        }
    }
    mtDestroyBarcodeInstance(instance);
    return failures ? 1 : 0;
}
