/*
 * Turns an image file into 8-bit grey pixels, choosing libpng, libjpeg or libtiff by the end of
 * the file name. The decoders fill the same layout: one byte per pixel, top row first, no padding
 * between rows. False means the page must not be used, since the PNG and JPEG paths may have set
 * its size before failing.
 */
#include "load_page.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

bool EndsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // The length test comes first, so s.size() - n cannot wrap.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool LoadTiff(const std::string &file, GreyPage &page) {
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> rgba((size_t)w * h);
    // libtiff expands the page to RGBA whatever its stored format. The orientation is asked for
    // because the plain call puts the bottom row first.
    bool ok = w && h && TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return false;
    page.width = (int)w;
    page.height = (int)h;
    page.pixels.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); i++) {
        uint32_t p = rgba[i];
        // The weights add up to 1000, so white stays 255; pure red gives 76245 / 1000 = 76.
        page.pixels[i] = (uint8_t)((TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114) / 1000);
    }
    return true;
}

bool LoadPng(const std::string &file, GreyPage &page) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    page.width = (int)image.width;
    page.height = (int)image.height;
    // PNG_IMAGE_SIZE depends on the format, so that must be set first.
    page.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, page.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

struct JpegJump {
    // Must stay the first member: JpegJumpOut casts the pointer to mgr back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegJumpOut(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegJump *>(cinfo->err)->jump, 1); }

// Decodes into the page's pixels, sized once the header is read. Nothing with a
// destructor is made here: an error leaves by longjmp.
bool DecodeJpeg(FILE *f, GreyPage *page) {
    jpeg_decompress_struct cinfo;
    JpegJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's default handler would end the program.
    err.mgr.error_exit = JpegJumpOut;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Has to fall between reading the header, which sets the default, and starting decompression,
    // which fixes the output.
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    page->width = (int)cinfo.output_width;
    page->height = (int)cinfo.output_height;
    page->pixels.resize((size_t)page->width * page->height);
    // jpeg_read_scanlines advances output_scanline, which moves both the loop and the row pointer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = page->pixels.data() + (size_t)cinfo.output_scanline * page->width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool LoadJpeg(const std::string &file, GreyPage &page) {
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    // DecodeJpeg returns normally even after a libjpeg error, so the file is closed either way.
    bool ok = DecodeJpeg(f, &page);
    std::fclose(f);
    return ok;
}

}  // namespace

bool LoadGreyPage(const std::string &file, GreyPage &page) {
    if (EndsWith(file, ".png")) return LoadPng(file, page);
    if (EndsWith(file, ".jpg")) return LoadJpeg(file, page);
    if (EndsWith(file, ".tif") || EndsWith(file, ".tiff")) return LoadTiff(file, page);
    return false;
}
