// The image-loading exports: a JPEG, PNG or GIF file decoded into a QVBitmap
// that belongs to the caller, and the free function for its two blocks.
#include <cstdlib>

#include "core/instance.h"
#include "files/bmp.h"
#include "files/images.h"
#include "kavrelbarcode_images.h"

namespace {

BarcodeState *sessionOf(BarcodeInstance *instance) { return instance ? instance->pSession : nullptr; }

using FileLoader = QVBitmap *(*)(BarcodeState *, const char *, float *, uint16_t *);

// One file through a loader in the instance's session. The caller's photometric
// variable is written only when it is given.
QVBitmap *loadFile(BarcodeInstance *instance, const char *fileName, uint16_t *photometric, FileLoader load) {
    BarcodeState *state = sessionOf(instance);
    if (!state || !fileName) return nullptr;
    float resolution = 0.0f;
    uint16_t spare = 0;
    return load(state, fileName, &resolution, photometric ? photometric : &spare);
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
