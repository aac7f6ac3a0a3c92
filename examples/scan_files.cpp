// Reads every barcode of the files named on the command line (or of the sample
// TIFF when none is named) and prints, for each one, its page, type, value and
// rectangle. Uses only the public header.
//
//   kb_scan_files [file ...]

#include <cstdio>

#include "kavrelbarcode.h"

#ifndef KB_SAMPLE_FILE
#define KB_SAMPLE_FILE "samples/sample.tif"
#endif

int main(int argc, char **argv) {
    const char *sample[] = {KB_SAMPLE_FILE};
    const char *const *files = argc > 1 ? argv + 1 : sample;
    int fileCount = argc > 1 ? argc - 1 : 1;

    BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (!instance) {
        std::fprintf(stderr, "cannot create a barcode instance\n");
        return 1;
    }
    int failures = 0;
    for (int f = 0; f < fileCount; f++) {
        int32_t count = mtScanBarCode(instance, files[f]);
        if (count < 0) {
            std::printf("%s: scan failed, error %d\n", files[f], (int)mtGetLastError(instance));
            failures++;
            continue;
        }
        std::printf("%s: %d barcode%s\n", files[f], (int)count, count == 1 ? "" : "s");
        for (int16_t i = 1; i <= count; i++) {
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            int page = mtGetBarStringPos(instance, i, &left, &top, &right, &bottom);
            std::printf("  page %d  %-16s %-30s (%d,%d)-(%d,%d)\n", page, mtGetBarStringType(instance, i),
                        mtGetBarString(instance, i), (int)left, (int)top, (int)right, (int)bottom);
        }
    }
    mtDestroyBarcodeInstance(instance);
    return failures ? 1 : 0;
}
