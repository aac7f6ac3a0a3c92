// The image-loading exports: a JPEG, PNG or GIF file decoded into a QVBitmap
// that belongs to the caller, and the free function for its two blocks.
#include <cerrno>
#include <cstdlib>

#include "core/instance.h"
#include "files/bmp.h"
#include "files/images.h"
#include "kavrelbarcode_images.h"
#include "platform/winlike.h"

namespace {

BarcodeState *sessionOf(BarcodeInstance *instance) { return instance ? instance->pSession : nullptr; }

using FileLoader = QVBitmap *(*)(BarcodeState *, const char *, float *, uint16_t *);

constexpr int32_t kErrLoadFailed = 1018;
constexpr int32_t kErrOutOfMemory = 1033;

// One file through a loader in the instance's session. The caller's photometric
// variable is written only when it is given.
//
// A load that gives nothing sets the instance's last error, as a failed scan of
// the same file does: 1033 when memory ran out (the loader's -4), else 1018, with
// the system error of the open (0 when the file opened but did not decode). A
// load that succeeds leaves the last error as it was.
QVBitmap *loadFile(BarcodeInstance *instance, const char *fileName, uint16_t *photometric, FileLoader load) {
    BarcodeState *state = sessionOf(instance);
    if (!state) return nullptr;
    if (!fileName) {
        instance->nLastError = kErrLoadFailed;
        instance->nLastWinError = EINVAL;
        return nullptr;
    }
    float resolution = 0.0f;
    uint16_t spare = 0;
    state->nError = 0;
    SetLastError(0);
    QVBitmap *bitmap = load(state, fileName, &resolution, photometric ? photometric : &spare);
    if (!bitmap) {
        instance->nLastError = state->nError == -4 ? kErrOutOfMemory : kErrLoadFailed;
        instance->nLastWinError = GetLastError();
    }
    return bitmap;
}

}  // namespace

QV_API QVBitmap *mtLoadJPEGImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric) {
    QVBitmap *bitmap = loadFile(instance, fileName, photometric, _QVLoadJPEGImageFile);
    // The decoder's red, green, blue become the blue, green, red of every other record.
    if (bitmap) _qv_swap_red_blue(bitmap);
    return bitmap;
}
QV_API QVBitmap *qvLoadJPEGImage(const char *fileName, uint16_t *photometric) {
    return mtLoadJPEGImage(_qv_global_instance(), fileName, photometric);
}

QV_API QVBitmap *mtLoadPNGImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric) {
    QVBitmap *bitmap = loadFile(instance, fileName, photometric, _QVLoadPNGImageFile);
    if (bitmap) _qv_swap_red_blue(bitmap);  // changes 24-bit records only; PNG gives 32 bits
    return bitmap;
}
QV_API QVBitmap *qvLoadPNGImage(const char *fileName, uint16_t *photometric) {
    return mtLoadPNGImage(_qv_global_instance(), fileName, photometric);
}

QV_API QVBitmap *mtLoadGIFImage(BarcodeInstance *instance, const char *fileName, uint16_t *photometric) {
    return loadFile(instance, fileName, photometric, _QVLoadGIFImage);
}
QV_API QVBitmap *qvLoadGIFImage(const char *fileName, uint16_t *photometric) {
    return mtLoadGIFImage(_qv_global_instance(), fileName, photometric);
}

QV_API int32_t qvLibBarCodeFree(void *block) {
    std::free(block);
    return 0;
}
