/* A program built the way a caller builds one: against the installed header and library
   only, in C. Scans the files named on the command line and prints, for each barcode,
   its page, type and value, one line each. Exits 1 when a scan fails or reports an error.

     kb_install_consumer file ... */
#include <stdio.h>

#include <kavrelbarcode.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s file ...\n", argv[0]);
        return 2;
    }
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (!instance) {
        fprintf(stderr, "cannot create a barcode instance\n");
        return 1;
    }
    int failed = 0;
    for (int f = 1; f < argc; f++) {
        int32_t count = mtScanBarCode(instance, argv[f]);
        /* A count can come with an error (a time-out, a page not read): check both. */
        int32_t error = mtGetLastError(instance);
        if (count < 0 || error != 0) {
            printf("%s: count %d, error %d, system error %d\n", argv[f], (int)count, (int)error,
                   (int)mtGetLastWinError(instance));
            failed = 1;
        }
        for (int16_t i = 1; i <= count; i++)
            printf("%d %s %s\n", (int)mtGetBarStringPage(instance, i), mtGetBarStringType(instance, i),
                   mtGetBarString(instance, i));
    }
    mtDestroyBarcodeInstance(instance);
    return failed;
}
