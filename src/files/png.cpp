// The PNG loader, over libpng 1.6.
//
// libpng reports an error by a longjmp back to the jump point set here. Its
// errors and warnings go to the state's trace file: libpng's own handlers would
// print them on standard error. As in the JPEG loader, the decoding is plain C over
// one record the loader owns, reached through a pointer, so that what was made
// before the error can be released after the jump.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "core/trace.h"
#include "files/images.h"
#include "files/open.h"

namespace {

struct PngLoad {
    png_structp png;
    png_infop info;
    QVBitmap *record;
    uint8_t *pixels;
    png_bytep *rows;
};

void releaseLoad(PngLoad *job) {
    if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    job->png = nullptr;
    job->info = nullptr;
    std::free(job->rows);
    job->rows = nullptr;
    std::free(job->pixels);
    job->pixels = nullptr;
    std::free(job->record);
    job->record = nullptr;
}

void traceWarning(png_structp png, png_const_charp message) {
    auto *state = static_cast<BarcodeState *>(png_get_error_ptr(png));
    if (state) QV_TRACE(state, "_QVLoadPNGImage: libpng warning: %s\n", message ? message : "");
}

// Must not return: libpng would then print the message and jump itself.
void traceError(png_structp png, png_const_charp message) {
    auto *state = static_cast<BarcodeState *>(png_get_error_ptr(png));
    if (state) QV_TRACE(state, "_QVLoadPNGImage: libpng error: %s\n", message ? message : "");
    png_longjmp(png, 1);
}

// The only function here that calls setjmp. Memory that cannot be had, or an
// image beyond what a bitmap may hold, is the state's -4, as in the JPEG loader.
// greyAllowed: a grey image without transparency comes out as 8-bit grey, each
// pixel the value its three equal channels would have had.
QVBitmap *decode(BarcodeState *state, PngLoad *job, FILE *file, bool greyAllowed) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, traceError, traceWarning);
    if (!job->png) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }
    job->info = png_create_info_struct(job->png);
    if (!job->info) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }
    if (setjmp(png_jmpbuf(job->png))) {
        releaseLoad(job);
        return nullptr;
    }
    png_init_io(job->png, file);
    png_read_info(job->png, job->info);
    const png_uint_32 width = png_get_image_width(job->png, job->info);
    const png_uint_32 height = png_get_image_height(job->png, job->info);
    const int colorType = png_get_color_type(job->png, job->info);
    const int bitDepth = png_get_bit_depth(job->png, job->info);

    // Every image becomes four bytes a pixel: blue, green, red, then alpha, or
    // 0xFF where the file has none; a grey one, where allowed, one byte.
    const bool grey = greyAllowed && colorType == PNG_COLOR_TYPE_GRAY &&
                      !png_get_valid(job->png, job->info, PNG_INFO_tRNS);
    if (bitDepth == 16) png_set_strip_16(job->png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    if (!grey) {
        if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_filler(job->png, 0xFF, PNG_FILLER_AFTER);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(job->png);
        png_set_bgr(job->png);
    }
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);

    const uint64_t rowBytes = png_get_rowbytes(job->png, job->info);
    const uint64_t widthBytes = (rowBytes + 3) / 4 * 4;
    const uint64_t total = widthBytes * uint64_t(height);
    if (width == 0 || height == 0 || rowBytes == 0) {
        releaseLoad(job);
        return nullptr;
    }
    if (total > QV_IMAGE_MAX_PIXEL_BYTES || uint64_t(height) * sizeof(png_bytep) > QV_IMAGE_MAX_PIXEL_BYTES) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }
    // Zeroed, so that the padding of every row is 0.
    job->pixels = static_cast<uint8_t *>(std::calloc(1, size_t(total)));
    job->rows = static_cast<png_bytep *>(std::malloc(size_t(height) * sizeof(png_bytep)));
    if (!job->pixels || !job->rows) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }
    for (png_uint_32 i = 0; i < height; ++i) job->rows[i] = job->pixels + size_t(height - 1 - i) * size_t(widthBytes);
    png_read_image(job->png, job->rows);

    QVBitmap *record = job->record;
    record->bmType = 0;
    record->bmWidth = int32_t(width);
    record->bmHeight = int32_t(height);
    record->bmWidthBytes = int32_t(widthBytes);
    record->bmPlanes = 1;
    // widthBytes / width * 8 would be more than 8 for a grey row of 1 to 3 pixels.
    record->bmBitsPixel = grey ? 8 : uint16_t(widthBytes / width * 8);
    record->bmBits = job->pixels;
    job->record = nullptr;
    job->pixels = nullptr;
    releaseLoad(job);
    return record;
}

}  // namespace

namespace {

QVBitmap *load(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric, bool greyAllowed) {
    if (photometric) *photometric = 1;
    if (!state || !name) return nullptr;
    FILE *file = _qv_fopen(state, name, "rb");
    if (!file) return nullptr;
    if (resolution) *resolution = 200.0f;
    auto *job = static_cast<PngLoad *>(std::calloc(1, sizeof(PngLoad)));
    if (job) job->record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    if (!job || !job->record) {
        if (job) std::free(job);
        std::fclose(file);
        state->nError = -4;
        return nullptr;
    }
    QVBitmap *bitmap = decode(state, job, file, greyAllowed);
    std::free(job);
    std::fclose(file);
    return bitmap;
}

}  // namespace

QVBitmap *_QVLoadPNGImage(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return load(state, name, resolution, photometric, false);
}

QVBitmap *_QVLoadPNGImageForScan(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return load(state, name, resolution, photometric, true);
}

QVBitmap *_QVLoadPNGImageFile(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return _QVLoadPNGImage(state, name, resolution, photometric);
}
