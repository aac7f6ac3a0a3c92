// The GIF loader, over giflib 5's record-by-record reading interface.
//
// giflib checks neither an image's rectangle against the screen nor its colour
// indexes against the colour map; the first is refused here, and the second is
// made harmless by converting through a full 256-entry table whose entries past
// the map are black.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "files/images.h"
#include "files/open.h"

#ifndef O_BINARY
#define O_BINARY 0  // files are always binary here
#endif

namespace {

// Screen rows of colour indexes, one block for them all.
struct Canvas {
    GifPixelType *block = nullptr;
    GifPixelType **rows = nullptr;
    ~Canvas() {
        std::free(rows);
        std::free(block);
    }
};

bool makeCanvas(Canvas &canvas, int width, int height, GifPixelType background) {
    canvas.block = static_cast<GifPixelType *>(std::malloc(size_t(width) * size_t(height)));
    canvas.rows = static_cast<GifPixelType **>(std::malloc(size_t(height) * sizeof(GifPixelType *)));
    if (!canvas.block || !canvas.rows) return false;
    std::memset(canvas.block, background, size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) canvas.rows[y] = canvas.block + size_t(y) * size_t(width);
    return true;
}

// The image just described, decoded into its rectangle of the canvas.
bool decodeImage(GifFileType *gif, Canvas &canvas) {
    const GifImageDesc &d = gif->Image;
    if (d.Left < 0 || d.Top < 0 || d.Width < 0 || d.Height < 0 ||
        int64_t(d.Left) + d.Width > int64_t(gif->SWidth) || int64_t(d.Top) + d.Height > int64_t(gif->SHeight))
        return false;
    if (d.Width == 0 || d.Height == 0) {
        // No row to read, but the image's data blocks still stand before the next record.
        int codeSize = 0;
        GifByteType *block = nullptr;
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
        return true;
    }
    if (d.Interlace) {
        static const int kFirst[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kFirst[pass]; y < d.Height; y += kStep[pass])
                if (DGifGetLine(gif, canvas.rows[d.Top + y] + d.Left, d.Width) == GIF_ERROR) return false;
    } else {
        for (int y = 0; y < d.Height; ++y)
            if (DGifGetLine(gif, canvas.rows[d.Top + y] + d.Left, d.Width) == GIF_ERROR) return false;
    }
    return true;
}

bool skipExtension(GifFileType *gif) {
    int code = 0;
    GifByteType *data = nullptr;
    if (DGifGetExtension(gif, &code, &data) == GIF_ERROR) return false;
    while (data)
        if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return false;
    return true;
}

bool screenFits(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t canvas = uint64_t(width) * uint64_t(height);
    const uint64_t output = (uint64_t(width) * 3 + 3) / 4 * 4 * uint64_t(height);
    return canvas <= QV_IMAGE_MAX_PIXEL_BYTES && output <= QV_IMAGE_MAX_PIXEL_BYTES;
}

// Reads records up to the wanted image (or the end) and converts the canvas.
// The file stays open; the caller closes it.
QVBitmap *readWanted(GifFileType *gif, int wanted) {
    if (!screenFits(gif->SWidth, gif->SHeight)) return nullptr;
    Canvas canvas;
    if (!makeCanvas(canvas, gif->SWidth, gif->SHeight, GifPixelType(gif->SBackGroundColor))) return nullptr;
    int count = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            ++count;
            if (DGifGetImageDesc(gif) == GIF_ERROR || !decodeImage(gif, canvas)) return nullptr;
        } else if (type == EXTENSION_RECORD_TYPE) {
            if (!skipExtension(gif)) return nullptr;
        }
        if (type == TERMINATE_RECORD_TYPE || count >= wanted) {
            // The last image's own map, else the screen's.
            const ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
            if (!map) return nullptr;
            return _qv_gif_rows_to_bitmap(gif->SWidth, canvas.rows, gif->SHeight, map);
        }
    }
}

}  // namespace

QVBitmap *_qv_gif_rows_to_bitmap(int width, GifPixelType *const *rows, int height, const ColorMapObject *map) {
    if (!rows || !map || !screenFits(width, height)) return nullptr;
    uint8_t table[256][3];
    std::memset(table, 0, sizeof table);
    const int colours = map->Colors ? (map->ColorCount < 256 ? map->ColorCount : 256) : 0;
    for (int i = 0; i < colours; ++i) {
        table[i][0] = map->Colors[i].Blue;
        table[i][1] = map->Colors[i].Green;
        table[i][2] = map->Colors[i].Red;
    }
    const uint64_t widthBytes = (uint64_t(width) * 3 + 3) / 4 * 4;
    auto *record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    auto *pixels = static_cast<uint8_t *>(std::calloc(1, size_t(widthBytes * uint64_t(height))));
    if (!record || !pixels) {
        std::free(record);
        std::free(pixels);
        return nullptr;
    }
    for (int i = 0; i < height; ++i) {
        const GifPixelType *in = rows[i];
        uint8_t *out = pixels + size_t(height - 1 - i) * size_t(widthBytes);
        for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, table[in[x]], 3);
    }
    record->bmType = 0;
    record->bmWidth = width;
    record->bmHeight = height;
    record->bmWidthBytes = int32_t(widthBytes);
    record->bmPlanes = 1;
    record->bmBitsPixel = 24;
    record->bmBits = pixels;
    return record;
}

QVBitmap *_QVLoadGIFImage(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    if (resolution) *resolution = 200.0f;
    if (photometric) *photometric = 1;
    if (!state || !name) return nullptr;
    const int fd = _qv_open(state, name, O_RDONLY | O_BINARY);
    if (fd < 0) return nullptr;
    int error = 0;
    GifFileType *gif = DGifOpenFileHandle(fd, &error);  // closes the descriptor when it fails
    if (!gif) return nullptr;
    const BarcodeOptions *options = state->pOptions ? state->pOptions.get() : state->pOptionsList;
    const int wanted = options && options->PageNo ? int(options->PageNo) : 1;
    QVBitmap *bitmap = readWanted(gif, wanted);
    if (DGifCloseFile(gif, &error) == GIF_ERROR && bitmap) {
        std::free(bitmap->bmBits);
        std::free(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}
