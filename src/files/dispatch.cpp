// File dispatch: a named image file, or a TIFF file the caller has already
// opened, read into a state's results. TIFF files go to the TIFF page loop;
// JPEG, PNG and GIF files are single images, read by their loaders and scanned
// as one page to which every options block applies.
#include "files/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/trace.h"
#include "core/workers.h"
#include "files/images.h"
#include "files/tiff_pages.h"
#include "platform/winlike.h"

namespace {

// The name ends in suffix, compared without regard to case; a name shorter than
// the suffix never does.
bool endsWith(const char *name, const char *suffix) {
    const size_t n = std::strlen(name), k = std::strlen(suffix);
    return n >= k && _qv_stricmp(name + n - k, suffix) == 0;
}

const char *typeFromName(const char *path) {
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) return "jpg";
    if (endsWith(path, ".png")) return "png";
    if (endsWith(path, ".gif")) return "gif";
    return "tif";
}

bool singleImageType(const char *type) {
    return _qv_stricmp(type, "jpg") == 0 || _qv_stricmp(type, "png") == 0 || _qv_stricmp(type, "gif") == 0;
}

// One loaded image scanned as a page. name heads the trace lines; a load
// failure gives nError -1 and -1, whatever the loader's own code.
typedef QVBitmap *(*SingleImageLoader)(BarcodeState *, const char *, float *, uint16_t *);
int readSingleImage(BarcodeState *state, const char *path, const char *name, const char *loaderName,
                    SingleImageLoader load, char ***values, char ***types) {
    _qv_init_results(state);
    state->nPages = 1;
    QV_TRACE(state, "%s: Call %s %s\n", name, loaderName, path);
    float resolution = 200.0f;
    uint16_t photometric = 0;
    QVBitmap *bitmap = load(state, path, &resolution, &photometric);
    if (!bitmap) {
        state->nError = -1;
        return -1;
    }
    QV_TRACE(state, "%s: Call _QVReadBarCodeFromBitmap\n", name);
    const int rc = _QVReadBarCodeFromBitmap(state, bitmap, resolution, photometric, values, types);
    QV_TRACE(state, "%s: Call _QVFreeBitmap\n", name);
    _QVFreeBitmap(state, bitmap);
    QV_TRACE(state, "%s: Call free\n", name);
    std::free(bitmap);
    QV_TRACE(state, "%s: End\n", name);
    return rc;
}

// Full-ASCII Code 39 is checked, then the count: a negative reader result as it
// is, else the results found when there are any, else the reader's result.
int finishRead(BarcodeState *state, int rc) {
    if (state->pOptions && state->pOptions->ExtendedCode39)
        _qv_fix_code39_extended_types(state, state->ppValues, state->ppTypes, rc);
    if (rc < 0) return rc;
    const int found = state->nFound.load(std::memory_order_relaxed);
    return found > 0 ? found : rc;
}

}  // namespace

int QVReadBarCodeFromFile(BarcodeState *state, const char *path, const char *type, char ***values, char ***types) {
    if (!state) return -1;
    // A read that fails before its reader resets the results (a TIFF that cannot
    // be opened) must not leave the previous file's barcodes to be counted as
    // its own. (Does nothing in a page worker's loop, whose pages collect.)
    _qv_init_results(state);
    if (!path) {
        SetLastError(EINVAL);
        state->nError = -1;
        return -1;
    }
    if (!type) type = typeFromName(path);
    // A page worker's calls for its pages collect their skipped pages as they
    // collect their results; every other read starts without any.
    if (!state->PageLoopActive) _qv_clear_skipped_pages(state);
    if (!state->PageLoopActive) {
        const char *recorded =
            (state->PdfInput && state->ReportedFileName && *state->ReportedFileName) ? state->ReportedFileName : path;
        _qv_copy_text(state->szFileName, sizeof state->szFileName, recorded);
    }
    state->bPageMode = 0;
    if (!state->PageLoopActive) state->splitError = 0;
    int rc;
    if (_qv_stricmp(type, "jpg") == 0) {
        rc = _QVReadBarCodeFromJPEG(state, path, values, types);
    } else if (_qv_stricmp(type, "png") == 0) {
        rc = _QVReadBarCodeFromPNG(state, path, values, types);
    } else if (_qv_stricmp(type, "gif") == 0) {
        rc = _QVReadBarCodeFromGIF(state, path, values, types);
    } else {
        rc = QVReadBarCodeFromTiff(state, path, values, types);
    }
    rc = finishRead(state, rc);
    // A split document that was not written whole fails the scan: its barcodes
    // were read, but the pages they were to file are not where they belong.
    if (!state->PageLoopActive && state->splitError != 0) {
        state->nError = -1;
        return -1;
    }
    return rc;
}

int _QVReadBarCodeFromJPEG(BarcodeState *state, const char *path, char ***values, char ***types) {
    return readSingleImage(state, path, "_QVReadBarCodeFromJPEG", "_QVLoadJPEGImage", _QVLoadJPEGImageFile, values,
                           types);
}

int _QVReadBarCodeFromPNG(BarcodeState *state, const char *path, char ***values, char ***types) {
    return readSingleImage(state, path, "_QVReadBarCodeFromPNG", "_QVLoadPNGImage", _QVLoadPNGImageForScan, values,
                           types);
}

int _QVReadBarCodeFromGIF(BarcodeState *state, const char *path, char ***values, char ***types) {
    return readSingleImage(state, path, "_QVReadBarCodeFromGIF", "_QVLoadGIFImage", _QVLoadGIFImageForScan, values,
                           types);
}

int QVReadBarCodeFromFd(BarcodeState *state, int fd, const char *type, char ***values, char ***types) {
    // The descriptor is closed on every road, as the TIFF reader closes it after its loop.
    if (state) _qv_init_results(state);  // a failure leaves no results of an earlier read
    if (!state || !type) {
        if (fd >= 0) ::close(fd);
        SetLastError(EINVAL);
        return -1;
    }
    state->szFileName[0] = 0;
    state->bPageMode = 0;
    _qv_clear_skipped_pages(state);
    if (singleImageType(type)) {
        if (fd >= 0) ::close(fd);
        SetLastError(EINVAL);
        return -1;
    }
    return finishRead(state, QVReadBarCodeFromFdTiff(state, fd, values, types));
}
