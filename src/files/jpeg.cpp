// The JPEG loader, over libjpeg's 6b interface.
//
// libjpeg reports a fatal error by calling the error exit, which must not
// return; ours leaves by longjmp back into the loader. Nothing with a
// destructor may live in a frame that the jump crosses, so the decoding is
// plain C over one record (JpegLoad) that the loader owns: whatever was made
// before the error is found there and released. The function that calls setjmp
// reaches that record only through a pointer, so the values it finds after the
// jump are the ones last stored.
//
// libjpeg's messages (a warning about damaged data, the text of a fatal error)
// go to the state's trace file, never to standard error.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "core/trace.h"
#include "files/images.h"
#include "files/open.h"

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first, so that the decompressor's err pointer is this record
    std::jmp_buf jump;
    BarcodeState *state;  // whose trace receives libjpeg's messages
};

// Replaces libjpeg's output, which writes to standard error.
void traceMessage(j_common_ptr cinfo) {
    BarcodeState *state = reinterpret_cast<JpegErrorManager *>(cinfo->err)->state;
    if (!state || !state->pTraceFile) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    _qv_trace_write(state, "_QVLoadJPEGImage: %s\n", text);
}

struct JpegLoad {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    bool created;
    QVBitmap *record;
    uint8_t *pixels;
};

void releaseLoad(JpegLoad *job) {
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    job->created = false;
    std::free(job->pixels);
    job->pixels = nullptr;
    std::free(job->record);
    job->record = nullptr;
}

// One CMYK sample row as grey. Photoshop, and every writer that puts an Adobe
// marker in a CMYK file, stores the inks inverted (255: no ink); without the
// marker 0 is no ink. The grey is the luminance of the colour the inks print.
void cmykRowToGrey(const JSAMPLE *cmyk, uint8_t *grey, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        const unsigned r = c * k, g = m * k, b = y * k;  // each at most 255 * 255
        grey[x] = uint8_t((r * 77 + g * 150 + b * 29 + 255 * 128) / (255 * 256));
    }
}

// Decodes the stream the source of job->cinfo is set to, or gives null. The
// only function here that calls setjmp.
QVBitmap *decode(BarcodeState *state, JpegLoad *job, FILE *file, const void *data, size_t size, int bottomUp) {
    job->cinfo.err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = _qv_jpeg_error_exit;
    job->error.pub.output_message = traceMessage;
    job->error.state = state;
    if (setjmp(job->error.jump)) {
        releaseLoad(job);
        return nullptr;
    }
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    // libjpeg's own buffers (a progressive image keeps all its coefficients)
    // stay within the same bound as the pixels.
    job->cinfo.mem->max_memory_to_use = long(QV_IMAGE_MAX_PIXEL_BYTES);
    if (file) {
        jpeg_stdio_src(&job->cinfo, file);
    } else {
        _qv_jpeg_memory_src(&job->cinfo, static_cast<const uint8_t *>(data), size);
    }
    jpeg_read_header(&job->cinfo, TRUE);

    job->record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    if (!job->record) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }

    // The default output: one component for grey, three for colour, four for
    // CMYK and YCCK, which become one grey component here.
    const bool cmyk = job->cinfo.jpeg_color_space == JCS_CMYK || job->cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk) job->cinfo.out_color_space = JCS_CMYK;
    jpeg_calc_output_dimensions(&job->cinfo);
    const int decoded = job->cinfo.output_components;
    if (!(decoded == 1 || decoded == 3 || (cmyk && decoded == 4))) {
        releaseLoad(job);  // a colour space the scan has no reading for
        return nullptr;
    }
    const int components = cmyk ? 1 : decoded;
    const uint64_t rowSize = uint64_t(job->cinfo.output_width) * uint64_t(components);
    const uint64_t widthBytes = (rowSize + 3) / 4 * 4;
    const uint64_t total = widthBytes * uint64_t(job->cinfo.output_height);
    if (rowSize == 0 || total == 0 || total > QV_IMAGE_MAX_PIXEL_BYTES) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }

    jpeg_start_decompress(&job->cinfo);
    JSAMPARRAY sample = (*job->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->cinfo), JPOOL_IMAGE,
                                                        job->cinfo.output_width * JDIMENSION(decoded), 1);
    job->pixels = static_cast<uint8_t *>(std::malloc(size_t(total)));
    if (!job->pixels) {
        state->nError = -4;
        releaseLoad(job);
        return nullptr;
    }
    std::memset(job->pixels, 0xFF, size_t(total));

    QV_TRACE(state, "_QVLoadJPEGImage: About to read scanlines\n");
    const JDIMENSION height = job->cinfo.output_height;
    const bool inverted = job->cinfo.saw_Adobe_marker != 0;
    while (job->cinfo.output_scanline < height) {
        const JDIMENSION row = job->cinfo.output_scanline;
        if (jpeg_read_scanlines(&job->cinfo, sample, 1) != 1) break;  // no data source suspends; never loop
        const JDIMENSION stored = bottomUp ? height - 1 - row : row;
        uint8_t *out = job->pixels + size_t(stored) * size_t(widthBytes);
        if (cmyk) {
            cmykRowToGrey(sample[0], out, job->cinfo.output_width, inverted);
        } else {
            std::memcpy(out, sample[0], size_t(rowSize));
        }
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    job->created = false;

    QVBitmap *record = job->record;
    record->bmType = 0;
    record->bmWidth = int32_t(widthBytes / uint64_t(components));
    record->bmHeight = int32_t(height);
    record->bmWidthBytes = int32_t(widthBytes);
    record->bmPlanes = 1;
    record->bmBitsPixel = uint16_t(8 * components);
    record->bmBits = job->pixels;
    job->record = nullptr;
    job->pixels = nullptr;
    return record;
}

struct MemorySource {
    jpeg_source_mgr pub;
};

void sourceNothing(j_decompress_ptr) {}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

}  // namespace

void _qv_jpeg_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}

boolean _qv_jpeg_fill_input_buffer(j_decompress_ptr cinfo) {
    // The whole block was handed over at the start: what libjpeg wants now lies
    // past its end, so the image ends here.
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void _qv_jpeg_skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    const size_t n = size_t(count) < src->bytes_in_buffer ? size_t(count) : src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void _qv_jpeg_memory_src(j_decompress_ptr cinfo, const uint8_t *block, size_t size) {
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
    }
    jpeg_source_mgr *src = cinfo->src;
    src->init_source = sourceNothing;
    src->fill_input_buffer = _qv_jpeg_fill_input_buffer;
    src->skip_input_data = _qv_jpeg_skip_input_data;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = sourceNothing;
    src->next_input_byte = block;
    src->bytes_in_buffer = block ? size : 0;
}

QVBitmap *_QVLoadJPEGImage(BarcodeState *state, const void *data, size_t size, int bottomUp, float *resolution,
                           uint16_t *photometric) {
    if (!state) return nullptr;
    QV_TRACE(state, "_QVLoadJPEGImage: Start\n");
    if (resolution) *resolution = 200.0f;
    if (photometric) *photometric = 0;
    if (!data) return nullptr;

    FILE *file = nullptr;
    if (size == 0) {
        file = _qv_fopen(state, static_cast<const char *>(data), "rb");
        if (!file) return nullptr;
    }
    // Zeroed: no decompressor, nothing allocated.
    auto *job = static_cast<JpegLoad *>(std::calloc(1, sizeof(JpegLoad)));
    if (!job) {
        if (file) std::fclose(file);
        state->nError = -4;
        return nullptr;
    }
    QVBitmap *bitmap = decode(state, job, file, data, size, bottomUp);
    std::free(job);
    if (file) std::fclose(file);
    if (bitmap) QV_TRACE(state, "_QVLoadJPEGImage: End\n");
    return bitmap;
}

QVBitmap *_QVLoadJPEGImageFile(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return _QVLoadJPEGImage(state, name, 0, 1, resolution, photometric);
}
