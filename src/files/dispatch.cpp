// File dispatch: a named image file, or a TIFF file the caller has already
// opened, read into a state's results. TIFF files go to the TIFF page loop.
// The JPEG, PNG and GIF readers are not in the library yet: until they are,
// their road fails as an image that cannot be loaded fails (nError -1, result
// -1); the system error tells a missing file from one that has no reader yet
// (ENOTSUP).
#include "files/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/pagefinish.h"
#include "core/results.h"
#include "files/tiff_pages.h"
#include "platform/files.h"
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

// The one place that stands for the single-image readers still to come.
int singleImageNotAvailable(BarcodeState *state, const char *path) {
    _qv_init_results(state);
    state->nPages = 1;
    FILE *fp = _pl_fopen(path, "rb");
    if (!fp) {
        _pl_set_last_error_from_errno();
    } else {
        std::fclose(fp);
        SetLastError(ENOTSUP);
    }
    state->nError = -1;
    return -1;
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
    if (!path) {
        SetLastError(EINVAL);
        state->nError = -1;
        return -1;
    }
    if (!type) type = typeFromName(path);
    if (!state->PageLoopActive) {
        const char *recorded =
            (state->PdfInput && state->ReportedFileName && *state->ReportedFileName) ? state->ReportedFileName : path;
        _qv_copy_text(state->szFileName, sizeof state->szFileName, recorded);
    }
    state->bPageMode = 0;
    const int rc = singleImageType(type) ? singleImageNotAvailable(state, path)
                                         : QVReadBarCodeFromTiff(state, path, values, types);
    return finishRead(state, rc);
}

int QVReadBarCodeFromFd(BarcodeState *state, int fd, const char *type, char ***values, char ***types) {
    // The descriptor is closed on every road, as the TIFF reader closes it after its loop.
    if (!state || !type) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    state->szFileName[0] = 0;
    state->bPageMode = 0;
    if (singleImageType(type)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return finishRead(state, QVReadBarCodeFromFdTiff(state, fd, values, types));
}
