#include "support/image_variants.h"
#include "support/temp_dir.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace kbtest {

namespace {

// Grey 0 gives pure ink and 255 pure paper; adding 127 rounds the division to nearest. Ink 200,
// paper 100, grey 51 gives (40800 + 5100 + 127) / 255 = 180.
uint8_t Mix(uint8_t ink, uint8_t paper, uint8_t grey) {
    return static_cast<uint8_t>((ink * (255 - grey) + paper * grey + 127) / 255);
}

// The writers for JPEG and PNG index the buffer by width and height, so a grey vector of any other
// size is refused before they touch it.
bool Usable(const Page &page) {
    return page.width > 0 && page.height > 0 &&
           page.grey.size() == static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
}

}  // namespace

// Returns three bytes per pixel in the order R, G, B, rows packed without padding; callers rely on
// that for their strides.
Bytes ColourPixels(const Page &page, Rgb ink, Rgb paper) {
    Bytes out(page.grey.size() * 3);
    for (size_t i = 0; i < page.grey.size(); ++i) {
        const uint8_t g = page.grey[i];
        out[3 * i] = Mix(ink.r, paper.r, g);
        out[3 * i + 1] = Mix(ink.g, paper.g, g);
        out[3 * i + 2] = Mix(ink.b, paper.b, g);
    }
    return out;
}

// ---------------- JPEG ----------------

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and JumpOut casts that
// pointer to the whole struct to reach the jump buffer.
struct JpegJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return, so this one
// jumps back into Compress.
void JumpOut(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegJump *>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

// buf and size must start null and zero so that jpeg_mem_dest allocates the output itself. rows is
// borrowed and has to outlive the call to Compress.
struct JpegJob {
    const uint8_t *rows;
    int width, height, components;
    J_COLOR_SPACE in, out;
    bool adobe, progressive;
    int quality;
    unsigned char *buf;
    unsigned long size;
};

// No object with a destructor here: an error leaves by longjmp.
bool Compress(JpegJob *job) {
    jpeg_compress_struct cinfo;
    JpegJump err;
    // Fills in the whole error manager, so the two overrides have to follow it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOut;
    err.mgr.emit_message = Quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->buf, &job->size);
    cinfo.image_width = static_cast<JDIMENSION>(job->width);
    cinfo.image_height = static_cast<JDIMENSION>(job->height);
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->in;
    // Derives its defaults from in_color_space and input_components, so both must be set by now.
    // The calls below then override those defaults.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, job->out);
    // Has to follow jpeg_set_colorspace, which sets this flag itself according to the colour
    // space.
    cinfo.write_Adobe_marker = job->adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    // The scan script depends on the component count and the JPEG colour space, so it is made
    // after both are final.
    if (job->progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(job->width) * job->components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->rows + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

// Each colour case fills rows and sets the matching component count and colour spaces; Compress
// then works from the job alone. Sides above 65500, libjpeg's usual limit, are refused up front.
bool WriteJpegVariant(Bytes &out, const Page &page, const JpegVariant &v) {
    out.clear();
    if (!Usable(page) || page.width > 65500 || page.height > 65500) return false;
    Bytes rows;
    JpegJob job{};
    job.width = page.width;
    job.height = page.height;
    job.quality = v.quality;
    job.progressive = v.progressive;
    switch (v.colour) {
    case JpegColour::Grey:
        rows = page.grey;
        job.components = 1;
        job.in = job.out = JCS_GRAYSCALE;
        break;
    case JpegColour::Rgb:
        rows = ColourPixels(page, v.ink, v.paper);
        job.components = 3;
        job.in = JCS_RGB;
        job.out = JCS_YCbCr;
        break;
    case JpegColour::Cmyk:
    case JpegColour::CmykPlain:
    case JpegColour::Ycck: {
        const Bytes rgb = ColourPixels(page, v.ink, v.paper);
        // Inverted samples (255 means no ink) go together with the Adobe marker; the plain form
        // has neither, so a reader can tell the two apart by the marker.
        const bool inverted = v.colour != JpegColour::CmykPlain;
        rows.resize(page.grey.size() * 4);
        for (size_t i = 0; i < page.grey.size(); ++i) {
            const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            // Black takes the darkness common to all three channels. RGB 200, 100, 50 gives k =
            // 55, then inks 0, 127 and 191 out of 255; inverted, the four samples are 255, 128,
            // 64, 200.
            const int k = 255 - std::max(r, std::max(g, b));
            int ink[4] = {0, 0, 0, k};
            // A fully black pixel has k = 255, which would divide by zero below; its colour inks
            // stay 0.
            if (k < 255) {
                ink[0] = (255 - r - k) * 255 / (255 - k);
                ink[1] = (255 - g - k) * 255 / (255 - k);
                ink[2] = (255 - b - k) * 255 / (255 - k);
            }
            for (int c = 0; c < 4; ++c) rows[4 * i + c] = static_cast<uint8_t>(inverted ? 255 - ink[c] : ink[c]);
        }
        job.components = 4;
        job.in = JCS_CMYK;
        job.out = v.colour == JpegColour::Ycck ? JCS_YCCK : JCS_CMYK;
        job.adobe = inverted;
        break;
    }
    }
    // Taken after the switch, since filling or resizing rows moves its storage.
    job.rows = rows.data();
    const bool ok = Compress(&job);
    if (ok && job.buf) out.assign(job.buf, job.buf + job.size);
    // jpeg_mem_dest allocates with malloc, so the buffer is released with free once its bytes are
    // copied out.
    std::free(job.buf);
    return ok && !out.empty();
}

// Walks the segments from just after the two-byte start marker to the first frame header, C0 to
// C2, and overwrites its size. The compressed data stays as it was. Returns false if a segment
// does not start with 0xFF or the data ends first.
bool PatchJpegSize(Bytes &jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return false;
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            // Marker, length and the precision byte take five bytes; then height comes before
            // width, both high byte first. A width of 300 is stored as 01 2C.
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return true;
        }
        // The stored length counts its own two bytes but not the marker, hence the 2. An APP0
        // segment of length 16 at offset 2 leads to offset 20.
        i += 2 + length;
    }
    return false;
}

// ---------------- PNG ----------------

namespace {

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
    auto *b = static_cast<Bytes *>(png_get_io_ptr(png));
    b->insert(b->end(), data, data + n);
}
void PngNoFlush(png_structp) {}
// libpng requires its error handler not to return; this lands at the setjmp in Encode.
[[noreturn]] void PngJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngNoWarning(png_structp, png_const_charp) {}

// Everything pointed to belongs to the caller and must live until Encode returns, because an error
// jumps out of Encode without running destructors.
struct PngJob {
    int width, height, depth, type;
    bool interlaced;
    png_bytep *rows;
    const png_color *palette;
    int paletteSize;
    const png_byte *alpha;  // palette alpha, or null
    int alphaSize;
    bool greyTransparent;
    Bytes *out;
};

// No object with a destructor here: an error leaves by longjmp.
bool Encode(PngJob *job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJump, PngNoWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A null info skips setjmp and goes straight to the cleanup. Once setjmp is armed, errors from
    // the libpng calls below come back here.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job->out, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), job->depth,
                 job->type, job->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job->palette) png_set_PLTE(png, info, job->palette, job->paletteSize);
    if (job->alpha) png_set_tRNS(png, info, job->alpha, job->alphaSize, nullptr);
    if (job->greyTransparent) {
        png_color_16 white{};
        // Marks one exact grey level as transparent: pixels of 255 vanish, while 254 stays opaque.
        white.gray = 255;
        png_set_tRNS(png, info, nullptr, 0, &white);
    }
    // A resolution the loaders must not take.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_set_rows(png, info, job->rows);
    // Writes header, rows and end in one call from the rows set above, and makes the Adam7 passes
    // itself when interlacing was asked for.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Each kind picks depth, colour type, sample bytes and stride; the rows are then shared out as
// pointers into pixels, which must not be resized after that.
bool WritePngVariant(Bytes &out, const Page &page, const PngVariant &v) {
    out.clear();
    if (!Usable(page)) return false;
    PngJob job{};
    job.width = page.width;
    job.height = page.height;
    job.interlaced = v.interlaced;
    job.out = &out;
    png_color palette[256];
    png_byte alpha[256];
    Bytes pixels;
    size_t stride = 0;
    switch (v.kind) {
    case PngKind::PaletteColour:
    case PngKind::PaletteTransparent:
        // Entry i holds the colour for grey i, so the page's grey bytes serve unchanged as palette
        // indexes.
        for (int i = 0; i < 256; ++i) {
            palette[i].red = Mix(v.ink.r, v.paper.r, static_cast<uint8_t>(i));
            palette[i].green = Mix(v.ink.g, v.paper.g, static_cast<uint8_t>(i));
            palette[i].blue = Mix(v.ink.b, v.paper.b, static_cast<uint8_t>(i));
            // Greys of 128 and up, the paper side, become fully transparent; darker ones stay
            // opaque.
            alpha[i] = i >= 128 ? 0 : 255;
        }
        job.palette = palette;
        job.paletteSize = 256;
        if (v.kind == PngKind::PaletteTransparent) {
            job.alpha = alpha;
            job.alphaSize = 256;
        }
        job.depth = 8;
        job.type = PNG_COLOR_TYPE_PALETTE;
        pixels = page.grey;
        stride = static_cast<size_t>(page.width);
        break;
    case PngKind::GreyTransparent:
        job.depth = 8;
        job.type = PNG_COLOR_TYPE_GRAY;
        job.greyTransparent = true;
        pixels = page.grey;
        stride = static_cast<size_t>(page.width);
        break;
    case PngKind::RgbColour:
        job.depth = 8;
        job.type = PNG_COLOR_TYPE_RGB;
        pixels = ColourPixels(page, v.ink, v.paper);
        stride = static_cast<size_t>(page.width) * 3;
        break;
    case PngKind::Rgb16Colour: {
        job.depth = 16;
        job.type = PNG_COLOR_TYPE_RGB;
        const Bytes rgb = ColourPixels(page, v.ink, v.paper);
        pixels.resize(rgb.size() * 2);
        for (size_t i = 0; i < rgb.size(); ++i) pixels[2 * i] = pixels[2 * i + 1] = rgb[i];  // value * 257
        // Three samples of two bytes each per pixel.
        stride = static_cast<size_t>(page.width) * 6;
        break;
    }
    }
    std::vector<png_bytep> rows(static_cast<size_t>(page.height));
    for (int y = 0; y < page.height; ++y) rows[static_cast<size_t>(y)] = pixels.data() + stride * y;
    job.rows = rows.data();
    if (!Encode(&job)) {
        out.clear();
        return false;
    }
    return true;
}

bool PatchPngSize(Bytes &png, uint32_t width, uint32_t height) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height, ..., CRC over type and data.
    if (png.size() < 33 || std::memcmp(&png[12], "IHDR", 4) != 0) return false;
    // PNG stores numbers high byte first: width at offset 16, height at 20.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // The checksum covers the type and the 13 data bytes, 17 in all from offset 12. Without a new
    // one, a reader that checks it would stop there and never get to the odd size.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &png[12], 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return true;
}

// ---------------- GIF ----------------

namespace {

int GifAppend(GifFileType *gif, const GifByteType *data, int n) {
    auto *b = static_cast<Bytes *>(gif->UserData);
    b->insert(b->end(), data, data + n);
    return n;
}

// A giflib colour map of the entries padded with black to a power of two (null when empty).
ColorMapObject *MakeMap(const std::vector<Rgb> &entries) {
    if (entries.empty()) return nullptr;
    // giflib makes maps in powers of two only, and the smallest here is 2. Five entries give a map
    // of 8 whose last three are black.
    int size = 2;
    while (size < static_cast<int>(entries.size())) size *= 2;
    ColorMapObject *map = GifMakeMapObject(size, nullptr);
    if (!map) return nullptr;
    for (int i = 0; i < size; ++i) {
        const Rgb c = i < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(i)] : Rgb{};
        map->Colors[i].Red = c.r;
        map->Colors[i].Green = c.g;
        map->Colors[i].Blue = c.b;
    }
    return map;
}

// The offset of the image descriptor of frame `frame`, or 0.
size_t FindFrame(const Bytes &gif, int frame, bool *ok) {
    *ok = false;
    // Six signature bytes and the seven-byte screen descriptor make the 13.
    if (gif.size() < 13 || std::memcmp(gif.data(), "GIF", 3) != 0) return 0;
    size_t pos = 13;
    // Bit 7 says a global map follows, and the low three bits n give 2^(n+1) entries of three
    // bytes: n = 7 means 768 bytes.
    if (gif[10] & 0x80) pos += 3u << ((gif[10] & 7) + 1);
    // Steps over length-prefixed sub-blocks up to the zero length and returns the offset after it.
    // On truncated data the result lies past the end, which stops the outer loop.
    auto skipBlocks = [&](size_t p) {
        while (p < gif.size() && gif[p] != 0) p += gif[p] + 1u;
        return p + 1;
    };
    for (int seen = 0; pos < gif.size();) {
        if (gif[pos] == 0x21) {
            // The introducer and the label byte come before an extension's sub-blocks.
            pos = skipBlocks(pos + 2);
        } else if (gif[pos] == 0x2C) {
            if (pos + 10 > gif.size()) return 0;
            if (seen++ == frame) {
                *ok = true;
                return pos;
            }
            size_t p = pos + 10;
            if (gif[pos + 9] & 0x80) p += 3u << ((gif[pos + 9] & 7) + 1);
            // One byte, the LZW minimum code size, stands between the colour map and the image's
            // sub-blocks.
            pos = skipBlocks(p + 1);
        } else {
            return 0;
        }
    }
    return 0;
}

}  // namespace

// Frames are written in order until one step fails. The maps from MakeMap stay ours, since giflib
// keeps its own copies, and are freed here.
bool WriteGifFrames(Bytes &out, int screenWidth, int screenHeight, int background, const std::vector<Rgb> &globalMap,
                    const std::vector<GifFrame> &frames) {
    out.clear();
    int err = 0;
    GifFileType *gif = EGifOpen(&out, GifAppend, &err);
    if (!gif) return false;
    ColorMapObject *global = MakeMap(globalMap);
    bool ok = EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, background, global) == GIF_OK;
    for (const GifFrame &f : frames) {
        if (!ok) break;
        // Checked before the local map is made, so leaving the loop here leaks nothing, and put
        // never reads past the indexes.
        if (f.indexes.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height)) {
            ok = false;
            break;
        }
        ColorMapObject *local = MakeMap(f.localMap);
        if (f.comment) ok = EGifPutComment(gif, "kavrel test frame") == GIF_OK;
        // giflib forgets, without freeing it, the previous frame's map when a frame has none.
        if (!local && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        // giflib writes lines in the order given, so the four interlace passes are made here. Ten
        // rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        static const int first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        auto put = [&](int y) {
            // EGifPutLine wants a writable line and may mask the values in it, so it gets a copy
            // and the frame stays unchanged.
            std::memcpy(line.data(), f.indexes.data() + static_cast<size_t>(y) * f.width, line.size());
            return EGifPutLine(gif, line.data(), f.width) == GIF_OK;
        };
        if (f.interlaced) {
            for (int p = 0; ok && p < 4; ++p)
                for (int y = first[p]; ok && y < f.height; y += step[p]) ok = put(y);
        } else {
            for (int y = 0; ok && y < f.height; ++y) ok = put(y);
        }
        GifFreeMapObject(local);
    }
    // Closing writes the trailer and releases the handle, so it is done after a failed frame too,
    // and its own failure counts.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    GifFreeMapObject(global);
    if (!ok) out.clear();
    return ok;
}

// The grey values become colour indexes as they are, so the frame shows the page when its map has
// grey i at entry i, as GreyMap makes it.
GifFrame GreyFrame(const Page &page, int left, int top) {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = page.width;
    f.height = page.height;
    f.indexes = page.grey;
    return f;
}

std::vector<Rgb> GreyMap() {
    std::vector<Rgb> map(256);
    for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    return map;
}

// Removes the first local colour map found, passing over frames that have none. That frame's
// indexes then refer to the global map, if the file has one.
bool DropFirstLocalMap(Bytes &gif) {
    for (int frame = 0;; ++frame) {
        bool ok = false;
        const size_t at = FindFrame(gif, frame, &ok);
        if (!ok) return false;
        const uint8_t packed = gif[at + 9];
        if (!(packed & 0x80)) continue;
        const size_t table = 3u << ((packed & 7) + 1);
        if (at + 10 + table > gif.size()) return false;
        gif.erase(gif.begin() + static_cast<std::ptrdiff_t>(at + 10),
                  gif.begin() + static_cast<std::ptrdiff_t>(at + 10 + table));
        // Clears the map flag and the three size bits but keeps the interlace bit: 0xC7 becomes
        // 0x40. The byte lies before the erased range, so its offset still holds.
        gif[at + 9] = static_cast<uint8_t>(packed & ~0x87);
        return true;
    }
}

// The record goes in unchanged directly before the frame's descriptor, thus after any extension
// that already precedes it.
bool InsertBeforeFrame(Bytes &gif, int frame, const Bytes &record) {
    bool ok = false;
    const size_t at = FindFrame(gif, frame, &ok);
    if (!ok) return false;
    gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
    return true;
}

// The screen size sits at offsets 6 to 9, low byte first, unlike in JPEG and PNG.
bool PatchGifScreen(Bytes &gif, uint16_t width, uint16_t height) {
    if (gif.size() < 13) return false;
    gif[6] = static_cast<uint8_t>(width);
    gif[7] = static_cast<uint8_t>(width >> 8);
    gif[8] = static_cast<uint8_t>(height);
    gif[9] = static_cast<uint8_t>(height >> 8);
    return true;
}

bool PatchGifFrame(Bytes &gif, int frame, uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    bool ok = false;
    const size_t at = FindFrame(gif, frame, &ok);
    if (!ok) return false;
    const uint16_t v[4] = {left, top, width, height};
    for (int i = 0; i < 4; ++i) {
        // The four values follow the descriptor's 0x2C byte, two bytes each, low byte first: left
        // at 1, top at 3, width at 5, height at 7.
        gif[at + 1 + 2 * i] = static_cast<uint8_t>(v[i]);
        gif[at + 2 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    }
    return true;
}

// y counts from the top of the picture in both layouts; with bottomUp and a height of 100, y = 0
// reads stored row 99. Needs pixels of whole bytes and a position inside the bitmap, as nothing is
// checked here.
const uint8_t *BitmapPixel(const QVBitmap &b, int x, int y, bool bottomUp) {
    const int row = bottomUp ? b.bmHeight - 1 - y : y;
    return static_cast<const uint8_t *>(b.bmBits) + static_cast<size_t>(row) * static_cast<size_t>(b.bmWidthBytes) +
           static_cast<size_t>(x) * (b.bmBitsPixel / 8);
}

int BitmapGrey(const QVBitmap &b, int x, int y, bool bottomUp) {
    const uint8_t *p = BitmapPixel(b, x, y, bottomUp);
    // A plain mean does not depend on the order of the colour bytes, and a fourth byte is ignored.
    return b.bmBitsPixel == 8 ? p[0] : (p[0] + p[1] + p[2]) / 3;
}

double MeanGreyDifference(const QVBitmap &b, const Page &page, bool bottomUp) {
    // The bitmap may be wider than the page, and the extra columns are not compared, but the
    // height must match. 1e9 lies far above the largest real mean, 255, so a mismatch fails any
    // sensible limit.
    if (b.bmWidth < page.width || b.bmHeight != page.height || page.grey.empty()) return 1e9;
    double sum = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) sum += std::abs(BitmapGrey(b, x, y, bottomUp) - int(page.at(x, y)));
    return sum / double(page.grey.size());
}

std::string TempPath(const std::string &stem) {
    // A folder of this process's own: what a failed test leaves in it goes with it
    // when the program ends.
    static TempDir dir;
    return dir.File(stem);
}

}  // namespace kbtest
