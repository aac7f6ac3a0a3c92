// The TIFF-to-PDF writer on small TIFF files the tests write with libtiff: the
// document's object texts and numbering, geometry, the information dictionary,
// the image streams (decoded back here: Group 4 through libtiff, Flate through
// zlib, JPEG through libjpeg), and the failures that must leave no PDF.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include "core/state.h"
#include "files/pdf_writer.h"
#include "files/tiff_split.h"
#include "kavrelbarcode.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbtest::TempDir;

// libtiff's messages while a test runs, formatted.
class Messages {
public:
    // libtiff's handlers are plain function pointers without a user argument, so the static
    // current_ tells Record which object to fill. Use one object at a time: the destructor of an
    // inner one sets current_ to null, and the outer one, though its handler is back in place,
    // would record nothing more. Tests with several objects therefore keep them in separate
    // scopes.
    Messages() {
        current_ = this;
        oldError_ = TIFFSetErrorHandler(Record);
        oldWarning_ = TIFFSetWarningHandler(Record);
    }
    ~Messages() {
        // The handlers go back first, so that no message is sent to Record once current_ is null.
        TIFFSetErrorHandler(oldError_);
        TIFFSetWarningHandler(oldWarning_);
        current_ = nullptr;
    }
    // Matches part anywhere inside a recorded message, so a test can name the fixed words and
    // leave out the rest. With nothing recorded the answer is false, even for an empty part.
    bool Has(const std::string &part) const {
        for (const std::string &m : texts)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string &m : texts) all += m + "\n";
        return all;
    }
    std::vector<std::string> texts;

private:
    // The first parameter, libtiff's module name, is dropped, so tests can match the formatted
    // text alone. vsnprintf cuts the text at 1023 characters, which would matter for a message
    // that ends in a long path.
    static void Record(const char *, const char *format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        if (current_) current_->texts.push_back(text);
    }
    static Messages *current_;
    TIFFErrorHandler oldError_, oldWarning_;
};
Messages *Messages::current_ = nullptr;

using Bytes = std::vector<uint8_t>;

// One source page. pixels holds contiguous rows of (w * bps * spp + 7) / 8 bytes.
struct Src {
    // The defaults describe a complete page: 64 x 48 bilevel, min-is-white, Group 4, one strip,
    // 200 dpi. In the optional fields below, 0 or null makes WriteTiffPages leave the tag out or
    // choose its own default, so a test states just what it changes.
    uint32_t w = 64, h = 48;
    uint16_t bps = 1, spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    uint32_t tile = 0;          // > 0: tiles of tile x tile
    float xres = 200, yres = 200;
    bool resTags = true;
    uint16_t unit = RESUNIT_INCH;
    uint16_t orientation = 0;
    uint16_t fillOrder = 0;
    uint16_t planar = 0;
    // Here -1 stands for no tag, because 0 is a valid ExtraSamples value (unspecified).
    int extraSample = -1;
    // The four texts are borrowed pointers. What they point to must live until WriteTiffPages has
    // run, which holds for string literals and for strings the test itself keeps.
    const char *software = nullptr;
    const char *datetime = nullptr;
    const char *artist = nullptr;
    const char *copyright = nullptr;
    int transfer = 0;  // 1: one table, 3: three different tables
    // Points to 2 floats, and primaries to 6. Neither array is copied into the Src, so a function
    // that returns a Src by value has to point them at static storage.
    const float *whitePoint = nullptr;
    const float *primaries = nullptr;
    // The reds come first, then the greens, then the blues, with 1 << bps entries in each third:
    // 768 entries for 8 bits, 48 for 4 bits and 12 for 2 bits.
    std::vector<uint16_t> colormap;
    uint16_t sampleFormat = 0;
    int jpegQuality = 0;
    uint16_t predictor = 0;
    Bytes pixels;
};

// Rows are padded to whole bytes: 70 bilevel pixels take (70 + 7) / 8 = 9 bytes, and 48 pixels of
// 4 bits take 24. The width is widened before the multiplication, so the product is not computed
// in 32 bits.
size_t RowBytes(const Src &s) { return (size_t(s.w) * s.bps * s.spp + 7) / 8; }

// Pixels of a page: bars and blocks that every compression keeps recognisable.
void Fill(Src &s, std::function<uint32_t(uint32_t x, uint32_t y, uint32_t sample)> value) {
    // The size comes from w, h, bps and spp, so set those before calling Fill, and call it again
    // after changing one of them. The zero start matters for samples below 8 bits, which are ORed
    // into their byte.
    s.pixels.assign(RowBytes(s) * s.h, 0);
    for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x)
            for (uint32_t c = 0; c < s.spp; ++c) {
                // Bit position of the sample within its row, most significant bit first. With 4
                // bits and one sample, x = 3 gives bit 12: byte 1, shifted by 8 - 4 - 4 = 0, the
                // low half of the byte.
                const uint64_t bit = (uint64_t(x) * s.spp + c) * s.bps;
                // Keeps the low bps bits, so a pattern that returns too large a value cannot spill
                // into the neighbouring sample. The mask is built in 64 bits, which keeps the
                // shift defined even for bps = 32.
                const uint32_t v = value(x, y, c) & uint32_t((uint64_t(1) << s.bps) - 1);
                uint8_t *p = &s.pixels[y * RowBytes(s) + bit / 8];
                if (s.bps == 16) {
                    p[0] = uint8_t(v >> 8);
                    p[1] = uint8_t(v);
                } else if (s.bps == 8) {
                    *p = uint8_t(v);
                } else {
                    *p |= uint8_t(v << (8 - s.bps - bit % 8));
                }
            }
}
// 1 bits where a bar of a symbol-like pattern is.
uint32_t Bars(uint32_t x, uint32_t y, uint32_t) { return ((x / 3 + y / 16) % 3 == 0 || (x * 7 + y) % 11 == 0) ? 1 : 0; }

// Writes one TIFF directory for each Src, in order. Every failing call closes the handle before
// returning false, so the caller has nothing to release, but a partly written file may remain
// under the path.
bool WriteTiffPages(const std::string &path, const std::vector<Src> &pages) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    for (const Src &s : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
        const uint16_t planar = s.planar ? s.planar : PLANARCONFIG_CONTIG;
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
        // The predictor and the JPEG quality belong to the codec: libtiff knows these tags once
        // the compression has been set, so they have to come after it.
        if (s.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
        if (s.compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, s.jpegQuality ? s.jpegQuality : 90);
        }
        if (s.resTags) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, s.xres);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, s.yres);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, s.unit);
        }
        if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
        if (s.fillOrder) TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder);
        if (s.extraSample >= 0) {
            uint16_t extra = uint16_t(s.extraSample);
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (s.software) TIFFSetField(t, TIFFTAG_SOFTWARE, s.software);
        if (s.datetime) TIFFSetField(t, TIFFTAG_DATETIME, s.datetime);
        if (s.artist) TIFFSetField(t, TIFFTAG_ARTIST, s.artist);
        if (s.copyright) TIFFSetField(t, TIFFTAG_COPYRIGHT, s.copyright);
        if (s.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
        // libtiff works out the length of each third from BitsPerSample, which is why that tag is
        // set earlier. The vector must hold 3 << bps entries.
        if (!s.colormap.empty()) {
            const size_t n = s.colormap.size() / 3;
            TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
        }
        std::vector<uint16_t> tf[3];
        if (s.transfer) {
            const size_t n = size_t(1) << s.bps;
            for (int i = 0; i < 3; ++i) {
                tf[i].resize(n);
                // Entry 0 is 0x0102 and entry 1 is 0x0204, with unequal halves so that swapped
                // bytes would show. For three different tables, table i is raised by 0x1000 * i,
                // so table 1 starts at 0x1102. The cast wraps the last entries: 0x0102 * 256 =
                // 0x10200 is stored as 0x0200.
                for (size_t k = 0; k < n; ++k) tf[i][k] = uint16_t(0x0102 * (k + 1) + (s.transfer == 3 ? 0x1000 * i : 0));
            }
            // libtiff reads one pointer for a page with a single colour sample and three
            // otherwise; the surplus pointers of a grey page are ignored.
            TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, tf[0].data(), tf[1].data(), tf[2].data());
        }
        if (s.whitePoint) TIFFSetField(t, TIFFTAG_WHITEPOINT, s.whitePoint);
        if (s.primaries) TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, s.primaries);
        const size_t rowBytes = RowBytes(s);
        if (s.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
            const size_t tileRow = (size_t(s.tile) * s.bps * s.spp + 7) / 8;
            // TIFFTileSize works from the tags, so the tile width and length, the depth and the
            // sample count must be set by now.
            Bytes tile(size_t(TIFFTileSize(t)), 0);
            for (uint32_t ty = 0; ty < s.h; ty += s.tile)
                for (uint32_t tx = 0; tx < s.w; tx += s.tile) {
                    // Edge tiles are filled in part. Without this, the area beyond the page would
                    // still hold pixels of the tile written before.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Exact because tile sides are multiples of 16, as TIFF asks: tx times the
                    // bits of a pixel is then a whole number of bytes.
                    const size_t startByte = size_t(tx) * s.bps * s.spp / 8;
                    for (uint32_t y = 0; y < s.tile && ty + y < s.h; ++y) {
                        // Stops at the end of the source row. A 40 pixel bilevel row has 5 bytes;
                        // the tile at tx = 32 starts at byte 4, so min(2, 5 - 4) = 1 byte is
                        // copied.
                        const size_t n = std::min(tileRow, rowBytes - startByte);
                        std::memcpy(&tile[y * tileRow], &s.pixels[(ty + y) * rowBytes + startByte], n);
                    }
                    // The sample argument is 0 and the tile holds interleaved samples, so a tiled
                    // Src has to keep its planes contiguous.
                    if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) {
                        TIFFClose(t);
                        return false;
                    }
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.h);
            if (planar == PLANARCONFIG_SEPARATE) {
                Bytes plane(s.w);
                // The plane loop is the outer one because a compressed strip has to be written row
                // after row, and in the separate layout a strip holds one sample kind. The copy
                // below takes one byte per sample, so this branch needs bps = 8.
                for (uint16_t c = 0; c < s.spp; ++c)
                    for (uint32_t y = 0; y < s.h; ++y) {
                        for (uint32_t x = 0; x < s.w; ++x) plane[x] = s.pixels[y * rowBytes + x * s.spp + c];
                        if (TIFFWriteScanline(t, plane.data(), y, c) < 0) {
                            TIFFClose(t);
                            return false;
                        }
                    }
            } else {
                for (uint32_t y = 0; y < s.h; ++y)
                    if (TIFFWriteScanline(t, const_cast<uint8_t *>(&s.pixels[y * rowBytes]), y, 0) < 0) {
                        TIFFClose(t);
                        return false;
                    }
            }
        }
        // Ends the page and starts an empty directory. Tags do not carry over to the next one,
        // which is why the loop sets them anew for each Src.
        if (!TIFFWriteDirectory(t)) {
            TIFFClose(t);
            return false;
        }
    }
    TIFFClose(t);
    return true;
}

// Returns an empty string when the file cannot be opened, the same as for an empty file; tests
// that need to tell these apart ask Exists. The data is appended by length, so null bytes in
// streams survive.
std::string ReadAll(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// qpdf's structural check of the file: 0 with no error and no warning.
int QpdfCheck(const std::string &path) {
    // The path is quoted for the shell with single quotes, so it must not contain one. qpdf's own
    // output is thrown away and the exit status decides.
    const std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // If the shell cannot find qpdf it exits with 127, so a machine without the tool fails these
    // tests instead of passing them unchecked. A command ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PDF read through its own cross-reference table.
struct Pdf {
    std::string bytes;
    std::vector<uint64_t> offsets;  // [n - 1] for object n
    std::string error;

    // Reads the file backwards as a reader does: startxref, then the table, then the objects at
    // their offsets. The first problem is described in error and ends the parsing, leaving offsets
    // with the entries accepted so far, so check error before relying on the objects.
    explicit Pdf(std::string b) : bytes(std::move(b)) {
        const size_t sx = bytes.rfind("startxref\n");
        if (sx == std::string::npos) {
            error = "no startxref";
            return;
        }
        const uint64_t xref = std::strtoull(bytes.c_str() + sx + 10, nullptr, 10);
        // The range is tested first because std::string::compare throws when the position lies
        // past the end.
        if (xref >= bytes.size() || bytes.compare(xref, 7, "xref\n0 ") != 0) {
            error = "startxref does not point at the table";
            return;
        }
        char *end = nullptr;
        // The count includes the free object 0, so it is one more than the number of real objects.
        const unsigned long count = std::strtoul(bytes.c_str() + xref + 7, &end, 10);
        size_t at = size_t(end - bytes.c_str());
        // These 22 bytes are the rest of the count line, a space and a newline, and the fixed
        // 20-byte entry of object 0.
        if (bytes.compare(at, 22, " \n0000000000 65535 f \n") != 0) {
            error = "bad first entry";
            return;
        }
        at += 22;
        // An entry is 20 bytes: a ten-digit offset, then " 00000 n " and a newline. strtoull stops
        // at the space after the offset. The comparison checks the other ten bytes exactly, as an
        // entry of another width would shift those after it.
        for (unsigned long n = 1; n < count; ++n, at += 20) {
            const uint64_t off = std::strtoull(bytes.c_str() + at, nullptr, 10);
            if (bytes.compare(at + 10, 10, " 00000 n \n") != 0) {
                error = "bad entry " + std::to_string(n);
                return;
            }
            // An offset counts as right when the object's own header stands there, so a table that
            // is off by a single byte is caught here.
            const std::string head = std::to_string(n) + " 0 obj\n";
            if (off >= bytes.size() || bytes.compare(off, head.size(), head) != 0) {
                error = "object " + std::to_string(n) + " is not at its offset";
                return;
            }
            offsets.push_back(off);
        }
    }
    // The text of a dictionary object between its header and "endobj\n".
    std::string Object(int n) const {
        // An unknown number gives an empty text, which makes the caller's search or comparison
        // fail rather than read out of range.
        if (n < 1 || size_t(n) > offsets.size()) return std::string();
        const std::string head = std::to_string(n) + " 0 obj\n";
        // For a stream object the text also holds the data, and it ends early if the data happens
        // to contain "endobj" and a newline. Tests that compare a dictionary cut the text at
        // "stream" first.
        const size_t start = offsets[n - 1] + head.size();
        const size_t end = bytes.find("endobj\n", start);
        return bytes.substr(start, end - start);
    }
    // The data of a stream object whose length is the next object.
    std::string Stream(int n) const {
        if (n < 1 || size_t(n) > offsets.size()) return std::string();
        const size_t s = bytes.find(">>\nstream\n", offsets[n - 1]);
        if (s == std::string::npos) return std::string();
        // Follows the writer's layout, in which /Length refers to the next object: the length of
        // stream 5 is the number in object 6. Streams with a direct /Length, such as ICC profiles
        // and transfer functions, cannot be read this way; their tests use Object.
        const size_t length = std::strtoull(Object(n + 1).c_str(), nullptr, 10);
        const size_t start = s + 10;
        // Requires "endstream", 11 bytes with its newlines, exactly where the length ends. A wrong
        // length therefore returns a text no test expects, instead of data that is slightly too
        // long or short.
        if (start + length + 11 > bytes.size() || bytes.compare(start + length, 11, "\nendstream\n") != 0)
            return "(length does not match)";
        return bytes.substr(start, length);
    }
    // Counts object 0 as well, so the result compares directly with the trailer's /Size.
    int Size() const { return int(offsets.size()) + 1; }
};

// Decoders of the image streams, giving one PDF grey or colour value a sample.
Bytes InflateStream(const std::string &data, size_t expected) {
    // The 16 spare bytes let data that inflates to slightly more than expected come back with its
    // true size, so the comparison fails on it. More than that makes uncompress report a full
    // buffer, and the result is empty.
    Bytes out(expected + 16);
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, reinterpret_cast<const Bytef *>(data.data()), uLong(data.size())) != Z_OK)
        return Bytes();
    out.resize(n);
    return out;
}

// Group 4 data as libtiff decodes it: 1 where the code has a black pixel.
Bytes DecodeG4(const std::string &data, uint32_t w, uint32_t h) {
    // Group 4 data has no header of its own, so it is wrapped in a one-strip TIFF in a temporary
    // file and read back through libtiff. The width and height must be those the code was made
    // with.
    char name[] = "/tmp/kb_pdfwriter_g4_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return Bytes();
    // mkstemp is used for the unique name; libtiff opens the file again by that name.
    close(fd);
    TIFF *t = TIFFOpen(name, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // A raw write stores the bytes as they are, whereas TIFFWriteEncodedStrip would compress them
    // a second time.
    TIFFWriteRawStrip(t, 0, const_cast<char *>(data.data()), tmsize_t(data.size()));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    t = TIFFOpen(name, "r");
    Bytes out(((w + 7) / 8) * size_t(h));
    // A failed or short read leaves n different from the buffer size and gives an empty result.
    // ShownG4 passes that on, and the size assertions in the tests stop before a pixel is indexed.
    const tmsize_t n = t ? TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())) : -1;
    if (t) TIFFClose(t);
    unlink(name);
    return n == tmsize_t(out.size()) ? out : Bytes();
}

struct Jpeg {
    // The zero sizes are also the failure value: DecodeJpeg returns a default Jpeg for data it
    // cannot decode, and the error functions answer that with a huge difference.
    uint32_t w = 0, h = 0, components = 0;
    Bytes samples;
};
// rgb: the stream's three components are red, green and blue, as /ColorTransform 0 says.
Jpeg DecodeJpeg(const std::string &data, bool rgb = false) {
    Jpeg out;
    jpeg_decompress_struct cinfo;
    // A stream libjpeg cannot read fails the comparison instead of ending the process.
    struct Error {
        // Must stay the first member: libjpeg hands back a pointer to mgr, and error_exit casts it
        // to the enclosing Error to reach jump.
        jpeg_error_mgr mgr;
        jmp_buf jump;
    } err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg does not expect error_exit to return, and its standard version ends the process. The
    // long jump leads back to the setjmp below.
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Error *>(c->err)->jump, 1); };
    err.mgr.output_message = [](j_common_ptr) {};
    // setjmp returns nonzero when libjpeg has reported an error. A fresh Jpeg is returned rather
    // than out, which may already hold the sizes and some rows of a damaged image.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Jpeg();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.data()), (unsigned long)data.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    // This has to come between reading the header, which sets both colour spaces to libjpeg's own
    // choice, and starting the decompression, which fixes the conversion. Naming RGB on both sides
    // means the samples come out unconverted.
    if (rgb) {
        cinfo.jpeg_color_space = JCS_RGB;
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&cinfo);
    out.w = cinfo.output_width;
    out.h = cinfo.output_height;
    out.components = cinfo.output_components;
    out.samples.resize(size_t(out.w) * out.h * out.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are decoded straight into their place in samples, so output_scanline serves as both
        // the loop counter and the row index.
        JSAMPROW row = &out.samples[size_t(cinfo.output_scanline) * out.w * out.components];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Rows start on a byte boundary and the leftmost pixel is the high bit: x = 9 is read from byte 1
// with a shift of 6.
int Bit(const Bytes &rows, uint32_t w, uint32_t x, uint32_t y) {
    return (rows[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

// Whether source pixel (x, y) of a bilevel page is white.
bool SourceWhite(const Src &s, uint32_t x, uint32_t y) {
    const int bit = Bit(s.pixels, s.w, x, y);
    return s.photometric == PHOTOMETRIC_MINISWHITE ? bit == 0 : bit == 1;
}

// Pixels of a Group 4 image object as a PDF reader shows them (true: white),
// from the stream and the dictionary's /BlackIs1 and /Decode.
std::vector<bool> ShownG4(const std::string &dict, const std::string &stream, uint32_t w, uint32_t h) {
    // For a min-is-black page, a white pixel is a 1 bit, which Group 4 codes as black. /BlackIs1
    // true turns that code back into sample 1, and 1 is white in /DeviceGray. Without the entry,
    // code black becomes sample 0, which is right for min-is-white pages.
    const Bytes bits = DecodeG4(stream, w, h);
    std::vector<bool> shown;
    if (bits.empty()) return shown;
    const bool blackIs1 = dict.find("/BlackIs1 true") != std::string::npos;
    const bool decode = dict.find("/Decode [ 1 0 ]") != std::string::npos;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int codeBlack = Bit(bits, w, x, y);
            int sample = blackIs1 ? codeBlack : !codeBlack;  // the decoded sample, 1 white
            if (decode) sample = !sample;
            shown.push_back(sample == 1);
        }
    return shown;
}

int Convert(const std::string &in, const std::string &out, int first = 0, int last = 0, const char *keywords = nullptr,
            BarcodeState *state = nullptr) {
    // Pages are numbered from 1 and the range includes both ends; 0 and 0 take the whole file. The
    // result is 0 for success and 1 for failure.
    return _QVConvertTifToPdf(state, in.c_str(), out.c_str(), first, last, keywords);
}

Src Bilevel(uint32_t w = 64, uint32_t h = 48) {
    Src s;
    s.w = w;
    s.h = h;
    Fill(s, Bars);
    return s;
}

Src Grey(uint32_t w, uint32_t h, uint16_t compression, uint16_t bps = 8) {
    Src s;
    s.w = w;
    s.h = h;
    s.bps = bps;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.compression = compression;
    // The highest sample value, 255 for 8 bits and 15 for 4. The pattern steps through four levels
    // in 16 x 16 cells: 0, 85, 170, 255 or 0, 5, 10, 15. The flat cells are what CellError relies
    // on.
    const uint32_t levels = (1u << bps) - 1;
    Fill(s, [levels](uint32_t x, uint32_t y, uint32_t) { return ((x / 16 + y / 16) % 4) * levels / 3; });
    return s;
}

// Mean absolute difference of a decoded JPEG from the expected samples.
double MeanError(const Jpeg &j, const Bytes &expected) {
    // Different sizes or no samples give a value no limit in the tests accepts, so a failed decode
    // cannot pass as a small error, and the loop below does not run past either array.
    if (j.samples.size() != expected.size() || expected.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < expected.size(); ++i) sum += std::abs(int(j.samples[i]) - int(expected[i]));
    return sum / double(expected.size());
}

// The largest difference inside the 16 x 16 cells the test pages are drawn in,
// away from the edges where JPEG's colour subsampling blurs.
int CellError(const Jpeg &j, const Bytes &expected) {
    // 1000 is above 255, the largest real difference, so it marks a wrong size clearly.
    if (j.samples.size() != expected.size() || expected.empty()) return 1000;
    int worst = 0;
    for (uint32_t y = 0; y < j.h; ++y)
        for (uint32_t x = 0; x < j.w; ++x) {
            // Keeps positions 4 to 11 of each cell in both directions, the inner 8 x 8 pixels, and
            // leaves a border of 4 pixels unchecked.
            if (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11) continue;
            for (uint32_t c = 0; c < j.components; ++c) {
                const size_t i = (size_t(y) * j.w + x) * j.components + c;
                worst = std::max(worst, std::abs(int(j.samples[i]) - int(expected[i])));
            }
        }
    return worst;
}

class PdfWriter : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the directory starts empty. The tests that
    // compare dir.Files() with an exact set depend on this to notice a leftover temporary file.
    TempDir dir;
    std::string in, out;
    void SetUp() override {
        in = dir.File("in.tif");
        out = dir.File("out.pdf");
    }
    // Writes the pages, converts them and checks the PDF with qpdf.
    Pdf Make(const std::vector<Src> &pages, int first = 0, int last = 0, const char *keywords = nullptr,
             BarcodeState *state = nullptr) {
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a Pdf. After a failure here the caller goes on with
        // whatever Pdf could be read.
        EXPECT_TRUE(WriteTiffPages(in, pages));
        EXPECT_EQ(Convert(in, out, first, last, keywords, state), 0);
        EXPECT_EQ(QpdfCheck(out), 0) << "qpdf --check " << out;
        Pdf pdf(ReadAll(out));
        EXPECT_EQ(pdf.error, "");
        return pdf;
    }
};

// ---- the document ----

TEST_F(PdfWriter, TwoBilevelPagesAt200DpiGiveTheDocumentsObjects) {
    Src page = Bilevel(1700, 2200);
    Pdf pdf = Make({page, page});
    const std::string &b = pdf.bytes;
    EXPECT_EQ(b.substr(0, 16), std::string("%PDF-1.1 \n%\xE2\xE3\xCF\xD3\n"));
    EXPECT_EQ(b.substr(b.size() - 6), "%%EOF\n");
    // Objects 1 to 3 are the catalog, the information dictionary and the page list. A page with
    // one image adds five: page, contents, contents length, image and image length. Two pages make
    // 3 + 2 * 5 = 13 objects, and object 0 brings the size to 14.
    EXPECT_EQ(pdf.Size(), 14);
    EXPECT_NE(b.find("trailer\n<<\n/Size 14\n/Root 1 0 R \n/Info 2 0 R \n/ID[<"), std::string::npos);
    EXPECT_EQ(pdf.Object(1), "<< \n/Type /Catalog \n/Pages 3 0 R \n>>\n");
    EXPECT_EQ(pdf.Object(3), "<< \n/Type /Pages \n/Kids [ 4 0 R 9 0 R ] \n/Count 2 \n>> \n");
    for (int p : {4, 9}) {
        SCOPED_TRACE(p);
        const std::string position = p == 4 ? "1" : "2";
        // 1700 pixels at 200 dpi are 1700 / 200 * 72 = 612 points, and 2200 pixels are 792.
        EXPECT_EQ(pdf.Object(p), "<<\n/Type /Page \n/Parent 3 0 R \n/MediaBox [0.0000 0.0000 612.0000 792.0000] \n"
                                 "/Contents " + std::to_string(p + 1) + " 0 R \n/Resources << \n/XObject <<\n/Im" +
                                     position + " " + std::to_string(p + 3) +
                                     " 0 R >>\n/ProcSet [ /ImageB ]\n>>\n>>\n");
        EXPECT_EQ(pdf.Stream(p + 1), "q  612.0000 0.0000 0.0000 792.0000 0.0000 0.0000 cm /Im" + position + " Do Q\n");
        // A min-is-white Group 4 strip is the TIFF's own data, without /BlackIs1.
        EXPECT_EQ(pdf.Object(p + 3).substr(0, pdf.Object(p + 3).find("stream\n")),
                  "<< \n/Length " + std::to_string(p + 4) + " 0 R \n/Type /XObject \n/Subtype /Image \n/Name /Im" +
                      position +
                      "\n/Width 1700\n/Height 2200\n/BitsPerComponent 1\n/ColorSpace /DeviceGray \n"
                      "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1700 /Rows 2200>>\n >>\n");
        const std::vector<bool> shown = ShownG4(pdf.Object(p + 3), pdf.Stream(p + 3), 1700, 2200);
        ASSERT_EQ(shown.size(), size_t(1700) * 2200);
        // Differences are counted and checked once, since an expectation for each of the 3,740,000
        // pixels would flood the log when a page is wrong.
        size_t wrong = 0;
        for (uint32_t y = 0; y < 2200; ++y)
            for (uint32_t x = 0; x < 1700; ++x) wrong += shown[y * 1700 + x] != SourceWhite(page, x, y);
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_NE(pdf.Object(2).find("/Producer (libtiff / tiff2pdf - 20080518)\n"), std::string::npos);
}

TEST_F(PdfWriter, PageGeometryFollowsResolutionUnitForcedDpiAndOrientation) {
    // The expected sizes are pixels / dpi * 72. 118.110236 dots per centimetre times 2.54 is 300
    // per inch, so 600 pixels give 144 points; a forced 150 dpi gives 288 for the same page,
    // whichever unit the file names.
    struct Case {
        uint32_t w, h;
        float xres, yres;
        bool resTags;
        uint16_t unit, orientation;
        uint16_t forcedDpi;
        const char *mediaBox, *content;
    } const cases[] = {
        // No resolution: 300 dpi.
        {2400, 300, 0, 0, false, RESUNIT_INCH, 0, 0, "[0.0000 0.0000 576.0000 72.0000]",
         "q  576.0000 0.0000 0.0000 72.0000 0.0000 0.0000 cm /Im1 Do Q\n"},
        // A forced 150 dpi makes a 300 dpi page twice as large.
        {600, 300, 300, 300, true, RESUNIT_INCH, 0, 150, "[0.0000 0.0000 288.0000 144.0000]",
         "q  288.0000 0.0000 0.0000 144.0000 0.0000 0.0000 cm /Im1 Do Q\n"},
        // Dots per centimetre are converted; a forced dpi is per inch as it is.
        {600, 300, 118.110236f, 118.110236f, true, RESUNIT_CENTIMETER, 0, 0, "[0.0000 0.0000 144.0000 72.0000]",
         "q  144.0000 0.0000 0.0000 72.0000 0.0000 0.0000 cm /Im1 Do Q\n"},
        {600, 300, 118.110236f, 118.110236f, true, RESUNIT_CENTIMETER, 0, 150, "[0.0000 0.0000 288.0000 144.0000]",
         "q  288.0000 0.0000 0.0000 144.0000 0.0000 0.0000 cm /Im1 Do Q\n"},
        // Orientation 6: the page turned, matrix 0, -w, h, 0, 0, w.
        {600, 300, 300, 300, true, RESUNIT_INCH, 6, 0, "[0.0000 0.0000 72.0000 144.0000]",
         "q  0.0000 -144.0000 72.0000 0.0000 0.0000 144.0000 cm /Im1 Do Q\n"},
        {600, 300, 300, 300, true, RESUNIT_INCH, 3, 0, "[0.0000 0.0000 144.0000 72.0000]",
         "q  -144.0000 0.0000 0.0000 -72.0000 144.0000 72.0000 cm /Im1 Do Q\n"},
    };
    BarcodeState *state = _qv_create_session();
    ASSERT_NE(state, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Src s = Bilevel(c.w, c.h);
        s.xres = c.xres;
        s.yres = c.yres;
        s.resTags = c.resTags;
        s.unit = c.unit;
        s.orientation = c.orientation;
        // One session serves the whole table, so both fields are set again for each case;
        // otherwise the forced 150 dpi would carry over into the next one.
        state->PdfInput = c.forcedDpi ? 1 : 0;
        state->PdfDpi = c.forcedDpi;
        Pdf pdf = Make({s}, 0, 0, nullptr, state);
        EXPECT_NE(pdf.Object(4).find(std::string("/MediaBox ") + c.mediaBox + " \n"), std::string::npos)
            << pdf.Object(4);
        EXPECT_EQ(pdf.Stream(5), c.content);
    }
    _qv_free_session(state);
}

TEST_F(PdfWriter, RangesSelectTheirPagesAndAnEmptyRangeFails) {
    std::vector<Src> pages;
    for (uint32_t i = 1; i <= 5; ++i) pages.push_back(Bilevel(72 * i, 72));  // 72 px at 200 dpi: 25.92 pt each
    ASSERT_TRUE(WriteTiffPages(in, pages));
    struct Case {
        int first, last;
        int result;
        std::vector<int> widths;  // pixel widths of the PDF's pages
    } const cases[] = {
        {2, 3, 0, {144, 216}}, {0, 0, 0, {72, 144, 216, 288, 360}}, {4, 9, 0, {288, 360}}, {1, 1, 0, {72}},
        // A range that holds no page is a failure, not a PDF of /Count 0.
        {6, 9, 1, {}}, {3, 2, 1, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // Removes the result of the case before, which would otherwise make the check for a
        // missing file fail, or stand in for an output that was not written.
        unlink(out.c_str());
        Messages messages;
        ASSERT_EQ(Convert(in, out, c.first, c.last), c.result);
        if (c.result) {
            EXPECT_FALSE(Exists(out));
            // Looks at the whole directory, so a temporary file left under another name is found
            // too.
            EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif"}));
            continue;
        }
        EXPECT_EQ(QpdfCheck(out), 0);
        Pdf pdf(ReadAll(out));
        EXPECT_NE(pdf.Object(3).find("/Count " + std::to_string(c.widths.size()) + " \n"), std::string::npos);
        std::vector<int> widths;
        // Each page has its own width, so the list of widths shows which pages were taken and in
        // which order: 2 to 3 gives 144 and 216. The 8 is the length of the search text, newline
        // and space included, and ++at moves past the match.
        for (size_t at = 0; (at = pdf.bytes.find("\n/Width ", at)) != std::string::npos; ++at)
            widths.push_back(std::atoi(pdf.bytes.c_str() + at + 8));
        EXPECT_EQ(widths, c.widths);
    }
}

TEST_F(PdfWriter, InformationDictionaryTakesTagsDatesAndKeywords) {
    // Longer than the 512 characters the writer keeps, as the third case expects.
    const std::string longKeywords(600, 'k');
    struct Case {
        const char *software, *datetime, *artist, *copyright, *keywords;
        std::vector<std::string> present, absent;
    } const cases[] = {
        {"Scanner 2.0", "2024:03:05 07:08:09", nullptr, nullptr, "INV(01)\xE9",
         {"/CreationDate (D:20240305070809)\n/ModDate (D:20240305070809)\n", "/Creator (Scanner 2.0)\n",
          "/Keywords (INV\\(01\\)\\351)\n"},
         {"/Author"}},
        {nullptr, "2024:03:05", "Ann", "Corp", nullptr, {"/Author (Ann)\n"}, {"/Creator", "/Keywords", "2024"}},
        {nullptr, nullptr, nullptr, "Corp \\ Co", longKeywords.c_str(),
         {"/Author (Corp \\\\ Co)\n", "/Keywords (" + std::string(512, 'k') + ")\n"}, {"/Creator"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Src s = Bilevel();
        s.software = c.software;
        s.datetime = c.datetime;
        s.artist = c.artist;
        s.copyright = c.copyright;
        Pdf pdf = Make({s}, 0, 0, c.keywords);
        const std::string info = pdf.Object(2);
        for (const std::string &p : c.present) EXPECT_NE(info.find(p), std::string::npos) << p << "\n" << info;
        for (const std::string &a : c.absent) EXPECT_EQ(info.find(a), std::string::npos) << a << "\n" << info;
        // Without a usable DateTime the date is the local time, D: and 14 digits.
        const size_t d = info.find("/CreationDate (D:");
        ASSERT_NE(d, std::string::npos);
        // 17 is the length of the search text, so digits starts at the year. Its 15 characters
        // must be 14 digits and then something else, which the next line checks by asking for the
        // first non-digit at index 14.
        const std::string digits = info.substr(d + 17, 15);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), 14u) << digits;
    }
}

TEST_F(PdfWriter, PagesOfEveryKindFollowOneAnotherInOneDocument) {
    // Each encoded image resets the encoder's handle for the next one.
    Src lzwBilevel = Bilevel(40, 30);
    // Changes the default Group 4, so this page has to be encoded by the writer instead of having
    // its strip copied.
    lzwBilevel.compression = COMPRESSION_LZW;
    Src tiled = Grey(40, 36, COMPRESSION_ADOBE_DEFLATE);
    // 40 x 36 pixels in tiles of 16 are 3 x 3 = 9 images. This page starts at object 24 with its
    // contents in 25 and 26; the images with their lengths take 27 to 44, so the next page is
    // object 45.
    tiled.tile = 16;
    const std::vector<Src> pages = {Grey(32, 32, COMPRESSION_LZW), lzwBilevel, Bilevel(50, 20),
                                    Grey(48, 16, COMPRESSION_JPEG), tiled, Grey(16, 16, COMPRESSION_NONE)};
    Pdf pdf = Make(pages);
    EXPECT_NE(pdf.Object(3).find("/Kids [ 4 0 R 9 0 R 14 0 R 19 0 R 24 0 R 45 0 R ] \n/Count 6 \n"),
              std::string::npos)
        << pdf.Object(3);
    const char *filters[] = {"/DCTDecode", "/CCITTFaxDecode", "/CCITTFaxDecode", "/DCTDecode", "/FlateDecode",
                             "/DCTDecode"};
    // The first image of a page comes three objects after the page itself: 4 + 3 = 7, and 45 + 3 =
    // 48.
    const int images[] = {7, 12, 17, 22, 27, 48};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Images of a tiled page have the tile number appended to their name, so the fifth page
        // begins with Im5_1.
        const std::string name = "/Name /Im" + std::to_string(i + 1) + (i == 4 ? "_1\n" : "\n");
        EXPECT_NE(pdf.Object(images[i]).find(name), std::string::npos);
        EXPECT_NE(pdf.Object(images[i]).find(std::string("/Filter ") + filters[i]), std::string::npos)
            << pdf.Object(images[i]);
    }
    // The last page is checked down to its samples because its image is encoded after those of
    // other kinds.
    const Jpeg last = DecodeJpeg(pdf.Stream(48));
    EXPECT_EQ(last.w, 16u);
    EXPECT_LT(MeanError(last, pages[5].pixels), 4.0);
    const std::vector<bool> shown = ShownG4(pdf.Object(12), pdf.Stream(12), 40, 30);
    ASSERT_EQ(shown.size(), 1200u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) wrong += shown[y * 40 + x] != SourceWhite(lzwBilevel, x, y);
    EXPECT_EQ(wrong, 0u);
}

// ---- failures that must leave no PDF ----

TEST_F(PdfWriter, NoOutputNameIsRefusedAndNothingReachesStandardOutput) {
    ASSERT_TRUE(WriteTiffPages(in, {Bilevel()}));
    const std::string captured = dir.File("stdout.txt");
    // Empties the buffer before the switch, so that text gtest has already printed does not land
    // in the captured file.
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Replaces the descriptor rather than the stdout stream, so output is caught whether it goes
    // through stdio or straight to descriptor 1.
    dup2(fd, 1);
    close(fd);
    Messages messages;
    const int nullName = _QVConvertTifToPdf(nullptr, in.c_str(), nullptr, 0, 0, nullptr);
    const int emptyName = _QVConvertTifToPdf(nullptr, in.c_str(), "", 0, 0, nullptr);
    const int helper = tessaplexHelperA(in.c_str(), nullptr, 0, 0, 0, nullptr);
    // Pushes out what the calls may have left in stdio's buffer while descriptor 1 still points at
    // the capture file.
    std::fflush(stdout);
    // Has to be asked before the dup2 below, which opens descriptor 1 again and would hide that a
    // call had closed it. The expectations wait until after the switch so that their messages
    // reach the real output.
    const bool stillOpen = fcntl(1, F_GETFD) != -1;
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(nullName, 1);
    EXPECT_EQ(emptyName, 1);
    EXPECT_EQ(helper, 1);
    EXPECT_TRUE(stillOpen) << "descriptor 1 was closed";
    EXPECT_EQ(ReadAll(captured), "");
}

TEST_F(PdfWriter, FailedWritesAndPagesLeaveNothingUnderTheOutputName) {
    // The first page is one the writer can handle, so the failure comes when part of the document
    // has already been written.
    Src grey4 = Grey(32, 32, COMPRESSION_LZW, 4);  // JPEG cannot encode 4-bit samples
    ASSERT_TRUE(WriteTiffPages(in, {Bilevel(), grey4}));
    {
        // A full device: the short write fails the conversion.
        Messages messages;
        // /dev/full can be opened for writing like a normal file, but writes to it fail for lack
        // of space.
        EXPECT_EQ(Convert(in, "/dev/full"), 1);
        EXPECT_TRUE(messages.Has("An error occurred creating output PDF file")) << messages.All();
    }
    {
        // A page fails after the first was written: no file, no temporary, and
        // an older file of the name stays as it was.
        FILE *f = std::fopen(out.c_str(), "wb");
        std::fputs("older", f);
        std::fclose(f);
        Messages messages;
        EXPECT_EQ(Convert(in, out), 1);
        EXPECT_TRUE(messages.Has("Error writing encoded strip to output PDF " + out)) << messages.All();
        EXPECT_EQ(ReadAll(out), "older");
        // The exact listing shows that no temporary file is left beside the older document.
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif", "out.pdf"}));
    }
    {
        const std::string fresh = dir.File("fresh.pdf");
        Messages messages;
        EXPECT_EQ(Convert(in, fresh), 1);
        EXPECT_FALSE(Exists(fresh));
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif", "out.pdf"}));
    }
}

TEST_F(PdfWriter, AnOutputThatIsTheInputIsRefusedBeforeItIsOpened) {
    ASSERT_TRUE(WriteTiffPages(in, {Bilevel()}));
    // The input's bytes are compared after every attempt, because opening the file for writing
    // would already have emptied it, whatever the conversion returned.
    const std::string before = ReadAll(in);
    const std::string link = dir.File("link.tif");
    ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
    Messages messages;
    // The same file under three names: the same path, a path with "./" in it and a symbolic link.
    // A comparison of the name strings would catch just the first.
    for (const std::string &name : {in, dir.File("./in.tif"), link}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Convert(in, name), 1);
        EXPECT_EQ(ReadAll(in), before);
    }
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.tif", "link.tif"}));
}

TEST_F(PdfWriter, PageNumbersBeyondSixteenBitsAreRefusedNotCut) {
    // Two pages are enough to make cut numbers look valid: 65537 would become 1, the range 1 to
    // 65537 would become 1 to 1, and 65537 to 65538 would become 1 to 2. Each would then give a
    // PDF instead of an error.
    ASSERT_TRUE(WriteTiffPages(in, {Bilevel(), Bilevel()}));
    Messages messages;
    // 65537 cut to 16 bits would be page 1.
    EXPECT_EQ(_qv_split_pdf_writer(nullptr, in.c_str(), out.c_str(), 65537, 65537, nullptr), 1);
    EXPECT_EQ(_qv_split_pdf_writer(nullptr, in.c_str(), out.c_str(), 1, 65537, nullptr), 1);
    EXPECT_EQ(tessaplexHelperA(in.c_str(), out.c_str(), 65537, 65538, 0, nullptr), 1);
    EXPECT_FALSE(Exists(out));
    // A normal range through the same function still succeeds, so the refusals above come from the
    // numbers and not from the file or the names.
    EXPECT_EQ(_qv_split_pdf_writer(nullptr, in.c_str(), out.c_str(), 2, 2, nullptr), 0);
    EXPECT_EQ(QpdfCheck(out), 0);
}

TEST_F(PdfWriter, RawStripsThatCannotBeReadWhollyFailTheConversion) {
    struct Case {
        uint16_t compression;
        uint32_t (*count)(uint32_t);  // the StripByteCounts written over the real one
    } const cases[] = {
        // Past the end of the file: libtiff reads nothing.
        {COMPRESSION_CCITTFAX4, [](uint32_t n) { return n + (1u << 20); }},
        {COMPRESSION_ADOBE_DEFLATE, [](uint32_t n) { return n + (1u << 20); }},
        {COMPRESSION_JPEG, [](uint32_t n) { return n + (1u << 20); }},
        // Past every size limit.
        {COMPRESSION_CCITTFAX4, [](uint32_t) { return 0x7FFFFFFFu; }},
        // A JPEG strip too short to hold its start and end markers.
        {COMPRESSION_JPEG, [](uint32_t) { return 3u; }},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Src s = cases[i].compression == COMPRESSION_CCITTFAX4 ? Bilevel() : Grey(32, 32, cases[i].compression);
        kbtest::Bytes tiff;
        ASSERT_TRUE(WriteTiffPages(in, {s}));
        const std::string bytes = ReadAll(in);
        tiff.assign(bytes.begin(), bytes.end());
        TIFF *t = TIFFOpen(in.c_str(), "r");
        uint64_t *counts = nullptr;
        // The array belongs to libtiff and goes away with the handle, so the value is copied out
        // before TIFFClose. One entry is enough, since these pages are written as one strip.
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint64_t count = counts[0];
        TIFFClose(t);
        // Changes the stated byte count while the strip data stays as it was written, so the
        // failure comes from the count alone.
        ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, TIFFTAG_STRIPBYTECOUNTS, cases[i].count(uint32_t(count))));
        FILE *f = std::fopen(in.c_str(), "wb");
        std::fwrite(tiff.data(), 1, tiff.size(), f);
        std::fclose(f);
        Messages messages;
        EXPECT_EQ(Convert(in, out), 1);
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(PdfWriter, PagesLargerThanTheLimitAreRefusedBeforeTheyAreRead) {
    // 65535 x 65535 grey samples: 4 GB, past the limit (and past 32 bits).
    struct Case {
        uint16_t spp, photometric;
    } const cases[] = {{1, PHOTOMETRIC_MINISBLACK}, {3, PHOTOMETRIC_RGB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spp);
        Src s = Grey(16, 16, COMPRESSION_LZW);
        s.spp = c.spp;
        s.photometric = c.photometric;
        // Has to run again because spp has changed: Grey filled the pixels for one sample, and
        // three samples need rows three times as long.
        Fill(s, [](uint32_t x, uint32_t, uint32_t) { return x; });
        ASSERT_TRUE(WriteTiffPages(in, {s}));
        const std::string bytes = ReadAll(in);
        kbtest::Bytes tiff(bytes.begin(), bytes.end());
        // The size is patched into a 16 x 16 file, so the test needs neither the memory nor the
        // disk space of a real page. It claims 65535 * 65535 = 4294836225 samples for grey and
        // three times that for RGB.
        ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, TIFFTAG_IMAGEWIDTH, 65535));
        ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, TIFFTAG_IMAGELENGTH, 65535));
        // RowsPerStrip follows the new height, so the page still consists of the one strip the
        // file has.
        ASSERT_TRUE(kbtest::PatchTiffTag(tiff, 0, TIFFTAG_ROWSPERSTRIP, 65535));
        FILE *f = std::fopen(in.c_str(), "wb");
        std::fwrite(tiff.data(), 1, tiff.size(), f);
        std::fclose(f);
        Messages messages;
        EXPECT_EQ(Convert(in, out), 1);
        EXPECT_TRUE(messages.Has("Can't allocate")) << messages.All();
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(PdfWriter, AnIccProfileBecomesTheImagesColourSpace) {
    const std::string profile = "not a real profile, carried as it is";
    struct Case {
        const char *name;
        Src page;
    } const cases[] = {
        {"grey", Grey(32, 16, COMPRESSION_NONE)},
        // Group 4 keeps its polarity in /BlackIs1 alone: no /Decode beside it.
        {"min-is-white bilevel", Bilevel(32, 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTiffPages(in, {c.page}));
        TIFF *t = TIFFOpen(in.c_str(), "r+");
        ASSERT_NE(t, nullptr);
        // The count goes through a variable argument list, where the compiler does not convert it,
        // so the cast to the 32-bit type libtiff reads is needed.
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
        // Replaces the directory of the page that is already there. Writing a new one instead
        // would add a second page.
        TIFFRewriteDirectory(t);
        TIFFClose(t);
        ASSERT_EQ(Convert(in, out), 0);
        EXPECT_EQ(QpdfCheck(out), 0);
        Pdf pdf(ReadAll(out));
        ASSERT_EQ(pdf.error, "");
        // ICC-based colour spaces came with PDF 1.3, so the header has to name at least that
        // version; the plain bilevel document above says 1.1.
        EXPECT_EQ(pdf.bytes.substr(0, 9), "%PDF-1.3 ");
        // The profile takes object 7 and moves the image to 8. Its length is written directly in
        // the dictionary, so it uses one object where an image uses two: objects 1 to 9, and a
        // size of 10.
        EXPECT_EQ(pdf.Object(7).substr(0, pdf.Object(7).find("stream\n")),
                  "<< \n/N 1 \n/Alternate /DeviceGray \n/Length " + std::to_string(profile.size()) + "\n >>\n");
        EXPECT_NE(pdf.Object(7).find(">>\nstream\n" + profile + "\nendstream\n"), std::string::npos);
        const std::string dict = pdf.Object(8);
        EXPECT_NE(dict.find("/ColorSpace [/ICCBased 7 0 R] \n"), std::string::npos) << dict;
        EXPECT_NE(pdf.Object(4).find("/Im1 8 0 R >>\n/ProcSet [ /ImageC ]"), std::string::npos) << pdf.Object(4);
        EXPECT_EQ(pdf.Size(), 10);
        if (c.page.bps == 1) {
            EXPECT_EQ(dict.find("/Decode ["), std::string::npos) << dict;
            const std::vector<bool> shown = ShownG4(dict, pdf.Stream(8), 32, 16);
            ASSERT_EQ(shown.size(), 512u);
            size_t wrong = 0;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 32; ++x) wrong += shown[y * 32 + x] != SourceWhite(c.page, x, y);
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// ---- image data ----

TEST_F(PdfWriter, BilevelPagesBecomeGroup4ThatShowsTheirPixels) {
    struct Case {
        const char *name;
        uint16_t compression, photometric, fillOrder;
        uint32_t rowsPerStrip;
        // True just for the min-is-black pages, whose white pixels Group 4 codes as black.
        bool blackIs1;
    } const cases[] = {
        {"Group 4 min-is-black, one strip", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 0, 0, true},
        {"Group 4 bit-reversed", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 0, false},
        {"Group 4 in several strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 0, 16, false},
        {"uncompressed", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 0, 0, false},
        {"LZW min-is-black", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 0, 8, true},
        {"Deflate, one strip", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE, 0, 0, false},
        {"packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 70 pixels leave 2 unused bits in each 9-byte row, and 50 rows do not divide evenly into
        // strips of 16 or 8, so the last strip is a short one of 2 rows. Mistakes in padding or in
        // joining strips show up as wrong pixels.
        Src s = Bilevel(70, 50);
        s.compression = c.compression;
        s.photometric = c.photometric;
        // With the least significant bit first, the strip in the file is bit-reversed. DecodeG4
        // reads the stream with the normal order, so the pixels match if the writer has turned the
        // bits back.
        s.fillOrder = c.fillOrder;
        s.rowsPerStrip = c.rowsPerStrip;
        Pdf pdf = Make({s});
        const std::string dict = pdf.Object(7);
        EXPECT_NE(dict.find("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 70 /Rows 50"), std::string::npos)
            << dict;
        EXPECT_EQ(dict.find("/BlackIs1 true") != std::string::npos, c.blackIs1) << dict;
        EXPECT_EQ(dict.find("/Decode ["), std::string::npos);
        const std::vector<bool> shown = ShownG4(dict, pdf.Stream(7), 70, 50);
        ASSERT_EQ(shown.size(), 3500u);
        size_t wrong = 0;
        for (uint32_t y = 0; y < 50; ++y)
            for (uint32_t x = 0; x < 70; ++x) wrong += shown[y * 70 + x] != SourceWhite(s, x, y);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(PdfWriter, GreyAndColourPagesGetTheirFilterColourSpaceAndSamples) {
    // The calibrated case expects this as /WhitePoint with Y = 1: X = 0.3127 / 0.3290 = 0.9505 and
    // Z = (1 - 0.3127 - 0.3290) / 0.3290 = 1.0891.
    const float d65[2] = {0.3127f, 0.3290f};
    const float srgb[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    struct Case {
        const char *name;
        std::function<Src()> make;
        std::vector<std::string> dict;  // parts of the image dictionary
        int components;                 // of the decoded JPEG; 0: Flate, 1 byte a sample
        // Gives the sample as it stands in the image stream, before /Decode is applied. The
        // min-is-white and CMYK cases therefore return the source value unchanged, although their
        // dictionaries invert it for display.
        std::function<uint8_t(const Src &, uint32_t x, uint32_t y, uint32_t c)> shown;
    } const cases[] = {
        {"8-bit grey LZW",
         [] { return Grey(48, 40, COMPRESSION_LZW); },
         {"/ColorSpace /DeviceGray \n/Filter /DCTDecode "}, 1,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t) { return s.pixels[y * s.w + x]; }},
        {"8-bit min-is-white grey",
         [] { Src s = Grey(48, 40, COMPRESSION_NONE); s.photometric = PHOTOMETRIC_MINISWHITE; return s; },
         {"/ColorSpace /DeviceGray \n/Decode [ 1 0 ]\n/Filter /DCTDecode "}, 1,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t) { return s.pixels[y * s.w + x]; }},
        {"Deflate grey in one strip, copied",
         [] { return Grey(48, 40, COMPRESSION_ADOBE_DEFLATE); },
         {"/BitsPerComponent 8\n/ColorSpace /DeviceGray \n/Filter /FlateDecode "}, 0,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t) { return s.pixels[y * s.w + x]; }},
        // Copied, the differences would be shown as samples.
        {"Deflate grey with a predictor, encoded",
         [] { Src s = Grey(48, 40, COMPRESSION_ADOBE_DEFLATE); s.predictor = PREDICTOR_HORIZONTAL; return s; },
         {"/ColorSpace /DeviceGray \n/Filter /DCTDecode "}, 1,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t) { return s.pixels[y * s.w + x]; }},
        {"8-bit palette",
         [] {
             Src s = Grey(48, 40, COMPRESSION_LZW);
             s.photometric = PHOTOMETRIC_PALETTE;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t) { return ((x / 16) * 3 + y / 16) % 4; });
             s.colormap.assign(3 * 256, 0);
             const uint16_t rgb[4][3] = {{0xFFFF, 0, 0}, {0, 0xC000, 0}, {0x2000, 0x4000, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}};
             for (int i = 0; i < 4; ++i)
                 for (int c = 0; c < 3; ++c) s.colormap[c * 256 + i] = rgb[i][c];
             return s;
         },
         {"/BitsPerComponent 8\n/ColorSpace /DeviceRGB \n/Filter /DCTDecode "}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) {
             // Colour map entries have 16 bits and the image has 8, so the high byte is expected:
             // 0xC000 gives 0xC0.
             return uint8_t(s.colormap[c * 256 + s.pixels[y * s.w + x]] >> 8);
         }},
        {"4-bit palette, unpacked",
         [] {
             Src s = Grey(48, 40, COMPRESSION_LZW, 4);
             s.photometric = PHOTOMETRIC_PALETTE;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t) { return ((x / 16) * 5 + y / 16) % 16; });
             s.colormap.assign(3 * 16, 0);
             for (int i = 0; i < 16; ++i) {
                 // Red rises with the index, green falls and blue alternates, so mixed-up channels
                 // or indices give clearly different colours. Index 5 is red 0x5555, green 0xAAAA
                 // and blue 0xFFFF, expected as 85, 170 and 255.
                 s.colormap[i] = uint16_t(i * 0x1111);
                 s.colormap[16 + i] = uint16_t((15 - i) * 0x1111);
                 s.colormap[32 + i] = uint16_t(i % 2 ? 0xFFFF : 0);
             }
             return s;
         },
         {"/BitsPerComponent 8\n/ColorSpace /DeviceRGB \n/Filter /DCTDecode "}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) {
             const uint8_t byte = s.pixels[y * RowBytes(s) + x / 2];
             // Two pixels share a byte, with the even x in the high half.
             const uint32_t index = x % 2 ? byte & 15 : byte >> 4;
             return uint8_t(s.colormap[c * 16 + index] >> 8);
         }},
        {"2-bit palette, unpacked",
         [] {
             Src s = Grey(48, 40, COMPRESSION_NONE, 2);
             s.photometric = PHOTOMETRIC_PALETTE;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t) { return (x / 16 + y / 16) % 4; });
             // Four reds, four greens, four blues. Index 2 is 0x8000, 0x8000, 0xFFFF, expected as
             // 128, 128, 255.
             s.colormap = {0xFFFF, 0, 0x8000, 0, 0, 0xFFFF, 0x8000, 0, 0, 0, 0xFFFF, 0x8000};
             return s;
         },
         {"/BitsPerComponent 8\n/ColorSpace /DeviceRGB \n/Filter /DCTDecode "}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) {
             const uint8_t byte = s.pixels[y * RowBytes(s) + x / 4];
             // Four pixels share a byte, the first in the top two bits: x % 4 = 0 shifts by 6 and
             // x % 4 = 3 by 0.
             const uint32_t index = (byte >> (6 - 2 * (x % 4))) & 3;
             return uint8_t(s.colormap[c * 4 + index] >> 8);
         }},
        {"RGB with unassociated alpha, composed over white",
         [] {
             Src s = Grey(48, 32, COMPRESSION_NONE);
             s.spp = 4;
             s.photometric = PHOTOMETRIC_RGB;
             s.extraSample = EXTRASAMPLE_UNASSALPHA;
             // Opaque, transparent black, and half-transparent colours whose sums pass 255.
             const uint8_t px[3][4] = {{10, 120, 230, 255}, {0, 0, 0, 0}, {200, 100, 50, 128}};
             Fill(s, [px](uint32_t x, uint32_t, uint32_t c) { return px[(x / 16) % 3][c]; });
             return s;
         },
         {"/BitsPerComponent 8\n/ColorSpace /DeviceRGB \n/Filter /DCTDecode "}, 3,
         [](const Src &, uint32_t x, uint32_t, uint32_t c) {
             // The expected values are the sample plus 255 minus alpha, held at 255. For the third
             // colour, with alpha 128, that is 200 + 127 = 327, held at 255, then 100 + 127 = 227
             // and 50 + 127 = 177.
             const uint8_t shown[3][3] = {{10, 120, 230}, {255, 255, 255}, {255, 227, 177}};
             return shown[(x / 16) % 3][c];
         }},
        {"RGB in separate planes",
         [] {
             Src s = Grey(48, 32, COMPRESSION_LZW);
             s.spp = 3;
             s.photometric = PHOTOMETRIC_RGB;
             // The pixels are still filled with interleaved samples; WriteTiffPages splits them
             // into planes. The expected values can therefore be read with the usual index of
             // three samples a pixel.
             s.planar = PLANARCONFIG_SEPARATE;
             s.rowsPerStrip = 16;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t c) { return ((x / 16 + y / 16 + c) % 3) * 120; });
             return s;
         },
         {"/ColorSpace /DeviceRGB \n/Filter /DCTDecode "}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) { return s.pixels[(y * s.w + x) * 3 + c]; }},
        {"RGB with a white point of y = 0: uncalibrated",
         [] {
             Src s = Grey(32, 32, COMPRESSION_NONE);
             s.spp = 3;
             s.photometric = PHOTOMETRIC_RGB;
             static const float bad[2] = {0.3127f, 0.0f};
             s.whitePoint = bad;
             static const float primaries[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
             s.primaries = primaries;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t c) { return ((x / 16 + y / 16 + c) % 2) * 200; });
             return s;
         },
         {"/ColorSpace /DeviceRGB \n"}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) { return s.pixels[(y * s.w + x) * 3 + c]; }},
        {"grey with a white point of y = 0: uncalibrated",
         [] {
             Src s = Grey(32, 32, COMPRESSION_NONE);
             static const float bad[2] = {0.0f, 0.0f};
             // Turning x, y into a /WhitePoint divides by y, so y = 0 has no usable result. The
             // page must fall back to the plain device colour space, and the loop below also
             // searches the document for "nan" and "inf".
             s.whitePoint = bad;
             return s;
         },
         {"/ColorSpace /DeviceGray \n"}, 1,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t) { return s.pixels[y * s.w + x]; }},
        {"CIE Lab, a and b made unsigned",
         [] {
             Src s = Grey(32, 32, COMPRESSION_NONE);
             s.spp = 3;
             s.photometric = PHOTOMETRIC_CIELAB;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t c) {
                 const int8_t ab[2] = {-40, 30};
                 // L is 60 or 160, a is -40 and b is 30, the last two stored as signed bytes, so
                 // -40 is 216 in the file.
                 return c == 0 ? 60u + 100u * ((x / 16 + y / 16) % 2) : uint32_t(uint8_t(ab[c - 1]));
             });
             return s;
         },
         {"/ColorSpace [/Lab << \n/WhitePoint [0.9643 1.0000 0.8251] \n/Range [-127 127 -127 127] \n>>] \n"}, 3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) {
             const uint8_t v = s.pixels[(y * s.w + x) * 3 + c];
             // Flipping the top bit adds 128 to a signed byte: -40, stored as 216, becomes 88, and
             // 30 becomes 158. L is already unsigned and stays as it is.
             return uint8_t(c == 0 ? v : v ^ 0x80);
         }},
        {"RGB with four samples: inverse CMYK",
         [] {
             Src s = Grey(32, 32, COMPRESSION_NONE);
             s.spp = 4;
             s.photometric = PHOTOMETRIC_RGB;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t c) { return ((x / 16 + y / 16 + c) % 2) * 200 + 20; });
             return s;
         },
         {"/ColorSpace /DeviceCMYK \n/Decode [ 1 0 1 0 1 0 1 0 ]\n/Filter /DCTDecode "}, 4,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) { return s.pixels[(y * s.w + x) * 4 + c]; }},
        {"calibrated RGB",
         [d65, srgb] {
             Src s = Grey(32, 32, COMPRESSION_NONE);
             s.spp = 3;
             s.photometric = PHOTOMETRIC_RGB;
             // Static because the Src leaves this function with pointers to them, while the
             // captured arrays are just the source of the copy.
             static float wp[2], pr[6];
             std::memcpy(wp, d65, sizeof wp);
             std::memcpy(pr, srgb, sizeof pr);
             s.whitePoint = wp;
             s.primaries = pr;
             Fill(s, [](uint32_t x, uint32_t y, uint32_t c) { return ((x / 16 + y / 16 + c) % 2) * 200; });
             return s;
         },
         // The sRGB matrix for D65.
         {"/ColorSpace [/CalRGB << \n/WhitePoint [0.9505 1.0000 1.0891] \n"
          "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] \n/Gamma [2.2 2.2 2.2] \n>>] \n"},
         3,
         [](const Src &s, uint32_t x, uint32_t y, uint32_t c) { return s.pixels[(y * s.w + x) * 3 + c]; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Src s = c.make();
        unlink(out.c_str());
        Pdf pdf = Make({s});
        const std::string dict = pdf.Object(7);
        for (const std::string &part : c.dict) EXPECT_NE(dict.find(part), std::string::npos) << part << "\n" << dict;
        EXPECT_EQ(pdf.bytes.find("nan"), std::string::npos);
        EXPECT_EQ(pdf.bytes.find("inf"), std::string::npos);
        Bytes expected;
        // Copied Deflate pages in this table are grey, so they have one sample a pixel.
        const uint32_t components = c.components ? uint32_t(c.components) : 1;
        for (uint32_t y = 0; y < s.h; ++y)
            for (uint32_t x = 0; x < s.w; ++x)
                for (uint32_t k = 0; k < components; ++k) expected.push_back(c.shown(s, x, y, k));
        if (c.components == 0) {
            // Flate loses nothing, so the samples must match exactly, length included; the JPEG
            // cases below are held to a tolerance inside the cells.
            EXPECT_EQ(InflateStream(pdf.Stream(7), expected.size()), expected);
        } else {
            const Jpeg j = DecodeJpeg(pdf.Stream(7));
            EXPECT_EQ(j.w, s.w);
            EXPECT_EQ(j.h, s.h);
            EXPECT_EQ(j.components, components);
            EXPECT_LE(CellError(j, expected), 12);
        }
    }
}

TEST_F(PdfWriter, OldStyleJpegPagesAreDecodedAndEncodedAgain) {
    kbtest::Page page = kbtest::MakePage(64, 48);
    // Cells of 0, 100 and 200 in the 16 x 16 grid that CellError expects.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) page.at(x, y) = uint8_t(((x / 16 + y / 16) % 3) * 100);
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "YCbCr" : "grey");
        kbtest::Bytes tiff;
        ASSERT_TRUE(kbtest::WriteOldJpegTiff(tiff, page, rgb));
        FILE *f = std::fopen(in.c_str(), "wb");
        std::fwrite(tiff.data(), 1, tiff.size(), f);
        std::fclose(f);
        unlink(out.c_str());
        Messages messages;
        ASSERT_EQ(Convert(in, out), 0) << messages.All();
        EXPECT_EQ(QpdfCheck(out), 0);
        Pdf pdf(ReadAll(out));
        ASSERT_EQ(pdf.error, "");
        EXPECT_NE(pdf.Object(7).find(rgb ? "/ColorSpace /DeviceRGB \n/Filter /DCTDecode "
                                         : "/ColorSpace /DeviceGray \n/Filter /DCTDecode "),
                  std::string::npos)
            << pdf.Object(7);
        const Jpeg j = DecodeJpeg(pdf.Stream(7));
        ASSERT_EQ(j.w, 64u);
        ASSERT_EQ(j.h, 48u);
        Bytes expected;
        // The page is grey in both variants, so in the colour one the red, green and blue samples
        // are each expected to equal the page value.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (uint32_t c = 0; c < j.components; ++c) expected.push_back(page.at(x, y));
        // The samples have been through JPEG twice, once in the source and once in the writer, and
        // the limit is wider than the 12 of the pages encoded once.
        EXPECT_LE(CellError(j, expected), 16);
    }
}

TEST_F(PdfWriter, PagesTheWriterCannotRepresentAreRefusedWithTheirMessage) {
    struct Case {
        const char *name;
        std::function<Src()> make;
        const char *message;
    } const cases[] = {
        {"16-bit grey", [] { return Grey(16, 16, COMPRESSION_NONE, 16); }, "with 16 bits per sample"},
        {"floating point",
         [] { Src s = Grey(16, 16, COMPRESSION_NONE); s.sampleFormat = SAMPLEFORMAT_IEEEFP; return s; },
         "with sample format 3"},
        {"4-bit grey", [] { return Grey(16, 16, COMPRESSION_LZW, 4); }, "Error writing encoded strip to output PDF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case fails for one reason. The floating point page keeps 8 bits a sample, so the
        // depth check cannot be what refuses it, and 4-bit grey gets as far as the encoder before
        // it fails.
        const Src s = c.make();
        ASSERT_TRUE(WriteTiffPages(in, {s}));
        Messages messages;
        EXPECT_EQ(Convert(in, out), 1);
        EXPECT_TRUE(messages.Has(c.message)) << messages.All();
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(PdfWriter, TransferFunctionsAreWrittenBigEndianOnceOrThreeTimes) {
    struct Case {
        const char *name;
        uint16_t spp;
        // Serves both as the transfer setting of the source and as the number of function objects
        // expected. Three equal arrays on an RGB page count as 1, because the writer stores them
        // once.
        int functions;
        const char *tr;
    } const cases[] = {
        // libtiff gives one array for a page of one sample.
        {"grey, one array", 1, 1, "/TR 8 0 R "},
        {"RGB, three equal arrays", 3, 1, "/TR 8 0 R "},
        {"RGB, three arrays", 3, 3, "/TR [ 8 0 R 9 0 R 10 0 R /Identity ] "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Src s = Grey(32, 16, COMPRESSION_NONE);
        s.spp = c.spp;
        s.photometric = c.spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        Fill(s, [](uint32_t x, uint32_t, uint32_t) { return x * 8; });
        s.transfer = c.functions;
        Pdf pdf = Make({s});
        EXPECT_EQ(pdf.bytes.substr(0, 9), "%PDF-1.2 ");
        EXPECT_NE(pdf.Object(4).find("/ExtGState <</GS1 7 0 R >> \n"), std::string::npos) << pdf.Object(4);
        EXPECT_EQ(pdf.Stream(5).substr(0, 11), "q /GS1 gs  ");
        EXPECT_NE(pdf.Object(7).find(c.tr), std::string::npos) << pdf.Object(7);
        for (int f = 0; f < c.functions; ++f) {
            // The functions follow object 7, the graphics state, from object 8 on. Their length of
            // 512 is 256 entries of 2 bytes and stands in the dictionary itself, so each function
            // takes one object.
            const std::string table = pdf.Object(8 + f);
            EXPECT_NE(table.find("/Size [256] \n/BitsPerSample 16 \n/Length 512\n"), std::string::npos) << table;
            const size_t at = table.find("stream\n") + 7;
            ASSERT_LT(at + 4, table.size());
            // Entries 0x0102 * (k + 1) (+ 0x1000 * f): high byte first.
            const uint16_t e0 = uint16_t(0x0102 + (c.functions == 3 ? 0x1000 * f : 0));
            const uint16_t e1 = uint16_t(0x0204 + (c.functions == 3 ? 0x1000 * f : 0));
            EXPECT_EQ(uint8_t(table[at]), e0 >> 8);
            EXPECT_EQ(uint8_t(table[at + 1]), e0 & 0xFF);
            EXPECT_EQ(uint8_t(table[at + 2]), e1 >> 8);
            EXPECT_EQ(uint8_t(table[at + 3]), e1 & 0xFF);
        }
        // The image follows the functions, with the numbering the page list gave.
        const int image = 8 + c.functions;
        // With one function the image is object 9 and its length object 10, which makes the size
        // 11; with three they are 11 and 12, and the size is 13.
        EXPECT_NE(pdf.Object(4).find("/Im1 " + std::to_string(image) + " 0 R"), std::string::npos);
        EXPECT_EQ(pdf.Size(), image + 2);
    }
}

TEST_F(PdfWriter, TiledPagesGiveOneImageATileWithEdgeTilesCut) {
    struct Case {
        const char *name;
        uint16_t compression;
        bool bilevel;
    } const cases[] = {
        {"Group 4 tiles", COMPRESSION_CCITTFAX4, true},
        {"LZW bilevel tiles", COMPRESSION_LZW, true},
        {"Deflate grey tiles", COMPRESSION_ADOBE_DEFLATE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Src s = c.bilevel ? Bilevel(40, 36) : Grey(40, 36, COMPRESSION_ADOBE_DEFLATE);
        s.compression = c.compression;
        s.tile = 16;  // 3 x 3 tiles, the last column 8 wide and the last row 4 long
        Pdf pdf = Make({s});
        // Object 0, the three document objects, and the page with its contents and contents length
        // make 7. Nine tiles add an image and a length each: 7 + 18 = 25.
        EXPECT_EQ(pdf.Size(), 4 + 3 + 2 * 9);
        const std::string page = pdf.Object(4);
        EXPECT_NE(page.find("/Im1_1 7 0 R /Im1_2 9 0 R /Im1_3 11 0 R /Im1_4 13 0 R \n"), std::string::npos) << page;
        const std::string content = pdf.Stream(5);
        // 40 x 36 px at 200 dpi: 14.4 x 12.96 pt; a tile is 5.76 pt.
        EXPECT_NE(content.find("q  5.7600 0.0000 0.0000 5.7600 0.0000 7.2000 cm /Im1_1 Do Q\n"), std::string::npos)
            << content;
        // The last tile holds 8 x 4 pixels: 8 * 72 / 200 = 2.88 points by 1.44. It starts at 2 *
        // 5.76 = 11.52 and stands on the lower edge, since PDF measures y upwards; the first tile
        // is at 12.96 - 5.76 = 7.2.
        EXPECT_NE(content.find("q  2.8800 0.0000 0.0000 1.4400 11.5200 0.0000 cm /Im1_9 Do Q\n"), std::string::npos)
            << content;
        for (uint32_t t = 0; t < 9; ++t) {
            SCOPED_TRACE(t);
            const uint32_t tx = t % 3, ty = t / 3;
            // The tiles in the file are full 16 x 16 with padding. The PDF image must have the cut
            // size, both in its dictionary and in its data: the last grey tile inflates to 32
            // bytes, not 256.
            const uint32_t w = tx == 2 ? 8 : 16, h = ty == 2 ? 4 : 16;
            const std::string dict = pdf.Object(7 + 2 * int(t));
            EXPECT_NE(dict.find("/Width " + std::to_string(w) + "\n/Height " + std::to_string(h) + "\n"),
                      std::string::npos)
                << dict;
            const std::string stream = pdf.Stream(7 + 2 * int(t));
            size_t wrong = 0;
            if (c.bilevel) {
                const std::vector<bool> shown = ShownG4(dict, stream, w, h);
                ASSERT_EQ(shown.size(), size_t(w) * h);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        wrong += shown[y * w + x] != SourceWhite(s, tx * 16 + x, ty * 16 + y);
            } else {
                ASSERT_NE(dict.find("/FlateDecode"), std::string::npos);
                const Bytes samples = InflateStream(stream, size_t(w) * h);
                ASSERT_EQ(samples.size(), size_t(w) * h);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        wrong += samples[y * w + x] != s.pixels[(ty * 16 + y) * s.w + tx * 16 + x];
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST_F(PdfWriter, TilesOfATurnedPageAreTurnedWithIt) {
    Src s = Bilevel(40, 36);
    s.tile = 16;
    s.orientation = 6;
    Pdf pdf = Make({s});
    // 40 x 36 px at 200 dpi: 14.4 x 12.96 pt, shown 12.96 wide and 14.4 high.
    EXPECT_NE(pdf.Object(4).find("/MediaBox [0.0000 0.0000 12.9600 14.4000] \n"), std::string::npos);
    // The turn takes a point (X, Y) of the unturned page to (Y, 14.4 - X). The first tile, at (0,
    // 7.2), moves to (7.2, 14.4), and the last, at (11.52, 0), moves to (0, 2.88).
    const std::string content = pdf.Stream(5);
    // The stored top-left tile shows at the top right, its first row at the right.
    EXPECT_NE(content.find("q  0.0000 -5.7600 5.7600 0.0000 7.2000 14.4000 cm /Im1_1 Do Q\n"), std::string::npos)
        << content;
    // The last tile (8 x 4 px) at the bottom left.
    EXPECT_NE(content.find("q  0.0000 -2.8800 1.4400 0.0000 0.0000 2.8800 cm /Im1_9 Do Q\n"), std::string::npos)
        << content;
}

// ---- JPEG ----

size_t CountMarker(const std::string &s, uint8_t marker) {
    // Counts the byte pair wherever it occurs. In JPEG scan data an FF value is followed by a
    // stuffed 00, so image data cannot look like one of the markers counted here.
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (uint8_t(s[i]) == 0xFF && uint8_t(s[i + 1]) == marker) ++n;
    return n;
}

TEST_F(PdfWriter, JpegStripsAreMergedIntoOneStreamWithRestartMarkers) {
    struct Case {
        const char *name;
        uint16_t photometric, spp;
        uint32_t rowsPerStrip;
        // One less than the number of strips, as a restart marker stands between two strips: 48
        // rows in strips of 16 give 2, and 80 rows in strips of 8 give 9.
        size_t restarts;  // RST0..RST7 in the stream
    } const cases[] = {
        {"grey, three strips", PHOTOMETRIC_MINISBLACK, 1, 16, 2},
        {"grey, one strip with JPEGTables", PHOTOMETRIC_MINISBLACK, 1, 0, 0},
        {"YCbCr, three strips", PHOTOMETRIC_YCBCR, 3, 16, 2},
        {"grey, ten strips", PHOTOMETRIC_MINISBLACK, 1, 8, 9},
        {"RGB samples, three strips", PHOTOMETRIC_RGB, 3, 16, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Src s = Grey(64, 8 * 10, COMPRESSION_JPEG);
        if (c.rowsPerStrip == 16) {
            // The new height needs new pixels, hence the Fill. A case with three samples is filled
            // once more after spp is set, because that changes the row size too.
            s.h = 48;
            Fill(s, [](uint32_t x, uint32_t y, uint32_t) { return ((x / 16 + y / 16) % 4) * 85; });
        }
        s.spp = c.spp;
        s.photometric = c.photometric;
        s.rowsPerStrip = c.rowsPerStrip;
        if (c.spp == 3) Fill(s, [](uint32_t x, uint32_t y, uint32_t k) { return ((x / 16 + y / 16 + k) % 3) * 120; });
        if (c.photometric == PHOTOMETRIC_YCBCR) {
            // libtiff takes RGB rows and writes YCbCr JPEG data.
            ASSERT_TRUE(WriteTiffPages(in, {s}) || true);
            TIFF *t = TIFFOpen(in.c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            // Makes libtiff convert the RGB rows itself, so s.pixels stays in RGB and can be
            // compared with the decoded result. WriteTiffPages does not set this mode, so the file
            // is written here by hand.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
            for (uint32_t y = 0; y < s.h; ++y) ASSERT_GE(TIFFWriteScanline(t, &s.pixels[y * s.w * 3], y, 0), 0);
            TIFFWriteDirectory(t);
            TIFFClose(t);
        } else {
            ASSERT_TRUE(WriteTiffPages(in, {s}));
        }
        ASSERT_EQ(Convert(in, out), 0);
        EXPECT_EQ(QpdfCheck(out), 0);
        Pdf pdf(ReadAll(out));
        ASSERT_EQ(pdf.error, "");
        EXPECT_NE(pdf.Object(7).find("/Filter /DCTDecode "), std::string::npos);
        const std::string jpeg = pdf.Stream(7);
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
        EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
        EXPECT_EQ(uint8_t(jpeg[jpeg.size() - 2]), 0xFF);
        EXPECT_EQ(uint8_t(jpeg[jpeg.size() - 1]), 0xD9);
        // Each strip in the TIFF has its own start and end markers. Merged, the stream must have
        // one of each, one restart interval segment (DD) and one frame header (C0).
        EXPECT_EQ(CountMarker(jpeg, 0xD8), 1u);
        EXPECT_EQ(CountMarker(jpeg, 0xD9), 1u);
        EXPECT_EQ(CountMarker(jpeg, 0xDD), 1u);
        EXPECT_EQ(CountMarker(jpeg, 0xC0), 1u);
        size_t restarts = 0;
        for (uint8_t m = 0xD0; m <= 0xD7; ++m) restarts += CountMarker(jpeg, m);
        EXPECT_EQ(restarts, c.restarts);
        if (c.restarts >= 2) {
            // Restart numbers run from 0 to 7 and start over. Nine restarts use D0 to D7 and then
            // D0 again, so D0 appears twice and D1 once.
            EXPECT_EQ(CountMarker(jpeg, 0xD0), c.restarts > 8 ? 2u : 1u);
            EXPECT_EQ(CountMarker(jpeg, 0xD1), 1u);
        }
        // Copied RGB samples are not YCbCr, and the dictionary says so.
        const bool rgb = c.photometric == PHOTOMETRIC_RGB;
        EXPECT_EQ(pdf.Object(7).find("/DecodeParms << /ColorTransform 0 >>") != std::string::npos, rgb);
        const Jpeg j = DecodeJpeg(jpeg, rgb);
        EXPECT_EQ(j.w, s.w);
        EXPECT_EQ(j.h, s.h);
        EXPECT_LT(MeanError(j, s.pixels), 8.0);
        EXPECT_LE(CellError(j, s.pixels), 12);
    }
}

// Marker segments for crafted strips.
std::string Seg(uint8_t marker, const std::string &body) {
    // The length field of a JPEG segment counts its own two bytes but not the marker: the body
    // "QQ" gives FF DB 00 04 and the two letters.
    const size_t n = body.size() + 2;
    return std::string("\xFF") + char(marker) + char(n >> 8) + char(n & 0xFF) + body;
}
std::string Sof(uint16_t height, uint16_t width, uint8_t sampling) {
    // A baseline frame header with 8-bit samples and one component. The sampling byte holds the
    // horizontal factor in its high half and the vertical one in its low half. The explicit string
    // lengths keep the zero byte at the end, which a plain literal would lose.
    return Seg(0xC0, std::string("\x08", 1) + char(height >> 8) + char(height & 0xFF) + char(width >> 8) +
                         char(width & 0xFF) + std::string("\x01\x01", 2) + char(sampling) + std::string("\x00", 1));
}
const std::string kSoi("\xFF\xD8", 2), kEoi("\xFF\xD9", 2);
const std::string kSos = Seg(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));

TEST(PdfJpegStrips, MergeRefusesMalformedStripsAndSizesItsSegments) {
    struct Case {
        const char *name;
        std::string strip;
        // n is the strip's number, counted from 0. Strip 0 brings the headers for the whole
        // stream; a later one adds a restart marker, numbered (n - 1) % 8, and its scan data. The
        // end marker is missing from the expected bytes even for the last strip, so the caller has
        // to add it.
        uint32_t n, imageLength, stripCount;
        // The limit on the size of the output. A strip that does not fit must be refused, not cut.
        size_t capacity;
        bool ok;
        // The restart interval is the number of coding units in a strip. 64 x 16 pixels with 1 x 1
        // sampling are 8 * 2 = 16 units of 8 x 8, written 00 10; with 2 x 2 sampling they are 4
        // units of 16 x 16. A 65528 x 8192 strip would need 8191 * 1024 = 8387584, too many for
        // the 16-bit field.
        std::string expected;  // the bytes appended, when ok
    } const cases[] = {
        {"strip 0: frame height set, restart interval added", kSoi + Sof(16, 64, 0x11) + kSos + "DATA" + kEoi, 0, 48, 3,
         64, true, kSoi + Sof(48, 64, 0x11) + std::string("\xFF\xDD\x00\x04\x00\x10", 6) + kSos + "DATA"},
        {"strip 0 with 2 x 2 sampling", kSoi + Sof(16, 64, 0x22) + kSos + "D" + kEoi, 0, 32, 2, 64, true,
         kSoi + Sof(32, 64, 0x22) + std::string("\xFF\xDD\x00\x04\x00\x04", 6) + kSos + "D"},
        {"room for the restart segment exactly", kSoi + Sof(16, 64, 0x11) + kSos + "D" + kEoi, 0, 16, 1,
         2 + 19 + 6 + kSos.size() + 1, true,
         kSoi + Sof(16, 64, 0x11) + std::string("\xFF\xDD\x00\x04\x00\x10", 6) + kSos + "D"},
        {"one byte short of it", kSoi + Sof(16, 64, 0x11) + kSos + "D" + kEoi, 0, 16, 1, 2 + 19 + 5, false, ""},
        {"strip 1: restart 0 in place of its scan header", kSoi + Sof(16, 64, 0x11) + kSos + "DATA" + kEoi, 1, 48, 3,
         64, true, std::string("\xFF\xD0", 2) + "DATA"},
        {"strip 9: restart 0 again", kSoi + Sof(16, 64, 0x11) + kSos + "X" + kEoi, 9, 48, 10, 64, true,
         std::string("\xFF\xD0", 2) + "X"},
        // A later strip's tables repeat those in force (the page analysis encodes
        // pages whose strips bring tables of their own): none lands inside the scan.
        {"a later strip's tables stay out of the scan", kSoi + Seg(0xDB, "QQ") + kSos + "X" + kEoi, 2, 48, 3, 64,
         true, std::string("\xFF\xD1", 2) + "X"},
        {"marker length 0", kSoi + std::string("\xFF\xDB\x00\x00", 4) + kSos + "X" + kEoi, 1, 48, 3, 1 << 16, false, ""},
        {"marker length 1", kSoi + std::string("\xFF\xDB\x00\x01", 4) + kSos + "X" + kEoi, 1, 48, 3, 1 << 16, false, ""},
        {"marker length past the strip", kSoi + std::string("\xFF\xDB\x40\x00QQ", 6), 1, 48, 3, 1 << 16, false, ""},
        {"a length byte missing", kSoi + std::string("\xFF\xDB\x00", 3), 1, 48, 3, 1 << 16, false, ""},
        {"no start of scan", kSoi + Sof(16, 64, 0x11) + kEoi, 0, 48, 3, 1 << 16, false, ""},
        {"scan without its end marker", kSoi + kSos, 1, 48, 3, 1 << 16, false, ""},
        {"image length above 65535", kSoi + Sof(16, 64, 0x11) + kSos + "X" + kEoi, 0, 70000, 3, 1 << 16, false, ""},
        {"restart interval above 65535", kSoi + Sof(8192, 65528, 0x11) + kSos + "X" + kEoi, 0, 16384, 2, 1 << 16, false,
         ""},
        {"strips of partial block rows", kSoi + Sof(12, 64, 0x11) + kSos + "X" + kEoi, 0, 36, 3, 1 << 16, false, ""},
        {"frame too short for its components", kSoi + Seg(0xC0, std::string("\x08\x00\x10\x00\x40\x03", 6)) + kSos +
                                                   "X" + kEoi,
         0, 16, 1, 1 << 16, false, ""},
        {"empty strip", "", 0, 16, 1, 64, false, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.name);
        // The strip in a heap block of its own size, so that a read past it shows under ASan.
        std::vector<uint8_t> strip(c.strip.begin(), c.strip.end());
        std::vector<uint8_t> heap(strip);
        std::vector<uint8_t> out;
        const bool ok = t2p_process_jpeg_strip(heap.empty() ? nullptr : heap.data(), heap.size(), out, c.capacity,
                                               c.n, false, c.imageLength, c.stripCount);
        EXPECT_EQ(ok, c.ok);
        // Checked for the refused strips as well: a failure may leave some bytes in out, but not
        // more than the capacity.
        EXPECT_LE(out.size(), c.capacity);
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
        }
    }
}

TEST(PdfOutputHandle, WritesOnlyWhileEnabledAndAShortWriteIsAFailure) {
    struct Case {
        const char *name;
        const char *file;  // null: no stream
        // Above 0 switches the output off; 0 and negative values leave it on. The disabled case
        // points at /dev/full on purpose: a write that got through would fail there, so a result
        // of 5 shows that none was tried.
        int disabled;
        tmsize_t returned;
        int errorFlag;
        uint64_t counted;
    } const cases[] = {
        {"enabled", "/dev/null", 0, 5, 0, 5},
        {"enabled below 0", "/dev/null", -1, 5, 0, 5},
        {"disabled: as if written, nothing counted", "/dev/full", 1, 5, 0, 0},
        {"no stream", nullptr, 0, 5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfWriterState *t2p = t2p_init();
        ASSERT_NE(t2p, nullptr);
        t2p->outputFile = c.file ? std::fopen(c.file, "wb") : nullptr;
        // Without a buffer the write reaches the device at once. With one, fwrite would accept the
        // five bytes and a failure would surface later, at the flush or the close.
        if (t2p->outputFile) setvbuf(t2p->outputFile, nullptr, _IONBF, 0);
        t2p->outputDisabled = c.disabled;
        char data[] = "bytes";
        EXPECT_EQ(_qv_pdf_out_write(t2p, data, 5), c.returned);
        EXPECT_EQ(t2p->errorFlag, c.errorFlag);
        EXPECT_EQ(t2p->outputWritten, c.counted);
        // Seeks under the same condition: the offset itself while disabled.
        if (c.disabled > 0 || !c.file) {
            // While nothing is written, the seek answers with the offset asked for, so code that
            // checks the returned position carries on as if it had moved.
            EXPECT_EQ(_qv_pdf_out_seek(t2p, 1234, SEEK_SET), toff_t(1234));
        }
        if (t2p->outputFile) std::fclose(t2p->outputFile);
        t2p_free(t2p);
    }
    // An unbuffered stream on a full device: the write comes back short.
    PdfWriterState *t2p = t2p_init();
    t2p->outputFile = std::fopen("/dev/full", "wb");
    ASSERT_NE(t2p->outputFile, nullptr);
    setvbuf(t2p->outputFile, nullptr, _IONBF, 0);
    char data[] = "bytes";
    EXPECT_LT(_qv_pdf_out_write(t2p, data, 5), 5);
    // The flag, and not the return value alone, must record the failure, so that it can still be
    // seen after further calls.
    EXPECT_EQ(t2p->errorFlag, 1);
    std::fclose(t2p->outputFile);
    t2p_free(t2p);
}

// ---- the split ----

TEST_F(PdfWriter, TheSplitWritesItsPdfDocumentsThroughTheWriter) {
    std::vector<Src> pages;
    for (uint32_t i = 1; i <= 3; ++i) pages.push_back(Bilevel(64 * i, 64));
    ASSERT_TRUE(WriteTiffPages(in, pages));
    BarcodeState *state = _qv_create_session();
    ASSERT_NE(state, nullptr);
    // Set by hand, because the session is new and has not read the file.
    state->nPages = 3;
    // The split reaches the PDF writer through this function pointer, so it must be registered
    // before _qv_write_tif_pages is asked for a PDF.
    _qv_tifsplit_set_pdf_writer(_qv_split_pdf_writer);
    const std::string doc = dir.File("doc.pdf");
    // The split counts pages from 0, unlike the writer: 1 and 2 select the second and third pages,
    // 128 and 192 pixels wide, as the widths checked below confirm.
    EXPECT_EQ(_qv_write_tif_pages(state, in.c_str(), doc.c_str(), 1, 2, -1, "w", 3), 0);
    _qv_free_session(state);
    EXPECT_EQ(QpdfCheck(doc), 0);
    Pdf pdf(ReadAll(doc));
    ASSERT_EQ(pdf.error, "");
    EXPECT_NE(pdf.Object(3).find("/Count 2 \n"), std::string::npos);
    EXPECT_NE(pdf.bytes.find("/Width 128\n"), std::string::npos);
    EXPECT_NE(pdf.bytes.find("/Width 192\n"), std::string::npos);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"doc.pdf", "in.tif"}));
}

}  // namespace
