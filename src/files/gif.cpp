// The GIF loader, over giflib 5's record-by-record reading interface.
//
// giflib checks neither an image's rectangle against the screen nor its colour
// indexes against the colour map; the first is refused here, and the second is
// made harmless by converting through a full 256-entry table whose entries past
// the map are black. A screen far larger than its images is not drawn whole.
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

// Rows of colour indexes from the screen's top-left corner, one block for them all.
struct Canvas {
    GifPixelType *block = nullptr;
    GifPixelType **rows = nullptr;
    int width = 0, height = 0;
    uint64_t drawnPixels = 0;  // the frames' areas so far, overlaps counted twice
    ~Canvas() {
        std::free(rows);
        std::free(block);
    }
    // Widens the canvas to at least width x height, keeping what was drawn; the new area
    // shows the background.
    bool grow(int newWidth, int newHeight, GifPixelType background) {
        if (newWidth <= width && newHeight <= height) return true;
        if (newWidth < width) newWidth = width;
        if (newHeight < height) newHeight = height;
        auto *b = static_cast<GifPixelType *>(std::malloc(size_t(newWidth) * size_t(newHeight)));
        auto *r = static_cast<GifPixelType **>(std::malloc(size_t(newHeight) * sizeof(GifPixelType *)));
        if (!b || !r) {
            std::free(b);
            std::free(r);
            return false;
        }
        std::memset(b, background, size_t(newWidth) * size_t(newHeight));
        for (int y = 0; y < newHeight; ++y) {
            r[y] = b + size_t(y) * size_t(newWidth);
            if (y < height) std::memcpy(r[y], rows[y], size_t(width));
        }
        std::free(rows);
        std::free(block);
        block = b;
        rows = r;
        width = newWidth;
        height = newHeight;
        return true;
    }
};

// A screen of more pixels than this is cut to the frames that are drawn on it (frames that
// cover it still give it whole). The logical screen is only a frame for the images: a 35-byte
// file can declare 18000 x 18000 around a single pixel, and drawing it whole would take 1.3 GB
// and seconds for nothing. Cutting from the top-left corner keeps every position that of the
// screen.
constexpr uint64_t kWholeScreenPixels = uint64_t(4096) * 4096;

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
    canvas.drawnPixels += uint64_t(d.Width) * uint64_t(d.Height);
    const int right = d.Left + d.Width, bottom = d.Top + d.Height;
    if (right > canvas.width || bottom > canvas.height) {
        const uint64_t w = uint64_t(right > canvas.width ? right : canvas.width);
        const uint64_t h = uint64_t(bottom > canvas.height ? bottom : canvas.height);
        // Beyond the usual size the canvas grows only as far as frames cover it: a pixel
        // far out on a huge screen is refused rather than drawn with acres of background.
        if (w * h > kWholeScreenPixels && canvas.drawnPixels * 2 < w * h) return false;
        if (!canvas.grow(int(w), int(h), GifPixelType(gif->SBackGroundColor))) return false;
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

// A bottom-up record of the canvas's size with zeroed pixels (rows padded to 4
// bytes), or null when memory runs out.
QVBitmap *newCanvasBitmap(int width, int height, int bitsPerPixel) {
    const uint64_t widthBytes = (uint64_t(width) * uint64_t(bitsPerPixel / 8) + 3) / 4 * 4;
    auto *record = static_cast<QVBitmap *>(std::malloc(sizeof(QVBitmap)));
    auto *pixels = static_cast<uint8_t *>(std::calloc(1, size_t(widthBytes * uint64_t(height))));
    if (!record || !pixels) {
        std::free(record);
        std::free(pixels);
        return nullptr;
    }
    record->bmType = 0;
    record->bmWidth = width;
    record->bmHeight = height;
    record->bmWidthBytes = int32_t(widthBytes);
    record->bmPlanes = 1;
    record->bmBitsPixel = uint16_t(bitsPerPixel);
    record->bmBits = pixels;
    return record;
}

// The 8-bit grey record of the canvas when every colour of the conversion table
// is a grey (an index past the map is black, a grey too): each pixel the value of
// the 24-bit record's three equal channels. Null for a colour map with a colour,
// or when memory runs out (the 24-bit conversion then decides).
QVBitmap *greyRowsToBitmap(int width, GifPixelType *const *rows, int height, const ColorMapObject *map) {
    if (!rows || !map || !screenFits(width, height)) return nullptr;
    uint8_t table[256];
    std::memset(table, 0, sizeof table);
    const int colours = map->Colors ? (map->ColorCount < 256 ? map->ColorCount : 256) : 0;
    for (int i = 0; i < colours; ++i) {
        const GifColorType &c = map->Colors[i];
        if (c.Red != c.Green || c.Green != c.Blue) return nullptr;
        table[i] = c.Red;
    }
    QVBitmap *record = newCanvasBitmap(width, height, 8);
    if (!record) return nullptr;
    auto *pixels = static_cast<uint8_t *>(record->bmBits);
    for (int i = 0; i < height; ++i) {
        const GifPixelType *in = rows[i];
        uint8_t *out = pixels + size_t(height - 1 - i) * size_t(record->bmWidthBytes);
        for (int x = 0; x < width; ++x) out[x] = table[in[x]];
    }
    return record;
}

// Reads records up to the wanted image (or the end) and converts the canvas.
// The file stays open; the caller closes it.
QVBitmap *readWanted(GifFileType *gif, int wanted, bool greyAllowed) {
    if (!screenFits(gif->SWidth, gif->SHeight)) return nullptr;
    Canvas canvas;
    // A screen of usual size is drawn whole, its margins in the background colour; a larger
    // one grows with the frames drawn on it.
    const bool whole = uint64_t(gif->SWidth) * uint64_t(gif->SHeight) <= kWholeScreenPixels;
    if (whole && !canvas.grow(gif->SWidth, gif->SHeight, GifPixelType(gif->SBackGroundColor))) return nullptr;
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
            if (!map || canvas.width == 0) return nullptr;
            if (greyAllowed) {
                QVBitmap *grey = greyRowsToBitmap(canvas.width, canvas.rows, canvas.height, map);
                if (grey) return grey;
            }
            return _qv_gif_rows_to_bitmap(canvas.width, canvas.rows, canvas.height, map);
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
    QVBitmap *record = newCanvasBitmap(width, height, 24);
    if (!record) return nullptr;
    auto *pixels = static_cast<uint8_t *>(record->bmBits);
    for (int i = 0; i < height; ++i) {
        const GifPixelType *in = rows[i];
        uint8_t *out = pixels + size_t(height - 1 - i) * size_t(record->bmWidthBytes);
        for (int x = 0; x < width; ++x, out += 3) std::memcpy(out, table[in[x]], 3);
    }
    return record;
}

namespace {

QVBitmap *load(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric, bool greyAllowed) {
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
    QVBitmap *bitmap = readWanted(gif, wanted, greyAllowed);
    if (DGifCloseFile(gif, &error) == GIF_ERROR && bitmap) {
        std::free(bitmap->bmBits);
        std::free(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

}  // namespace

QVBitmap *_QVLoadGIFImage(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return load(state, name, resolution, photometric, false);
}

QVBitmap *_QVLoadGIFImageForScan(BarcodeState *state, const char *name, float *resolution, uint16_t *photometric) {
    return load(state, name, resolution, photometric, true);
}
