/*
 * Builds PDF files in memory for tests and runs qpdf to check them. For a page, each image is
 * coded and written as a stream object while the drawing operators and resource names gather as
 * text; the page's content stream and dictionary follow. Object numbers are reserved before the
 * bodies exist, so pages can name the tree and font that are written last, and the offset noted as
 * an object starts becomes its line in the cross-reference table. Group 4 data comes from the TIFF
 * writer, with its single strip lifted out raw through libtiff.
 */
#include "support/pdf_test_writer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Handed to the child in RunProgram, so it runs with the test's own environment.
extern char **environ;

namespace kbtest {
namespace {

// ---- image data ----

struct MemRead {
    // Borrowed: the bytes must stay alive and unchanged until TIFFClose.
    const Bytes *data;
    // Offset of the next read; memSeek may put it past the end.
    toff_t position;
};

// Gives a short count at the end of the data: with 10 bytes, position 8 and n 4, it copies 2.
tmsize_t memRead(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<MemRead *>(h);
    // Without this test the unsigned subtraction below would wrap for a position past the end.
    if (m->position >= m->data->size()) return 0;
    const size_t left = m->data->size() - size_t(m->position);
    const size_t take = size_t(n) < left ? size_t(n) : left;
    std::memcpy(buf, m->data->data() + m->position, take);
    m->position += take;
    return tmsize_t(take);
}
// The handle is opened for reading, so a write is answered as an error.
tmsize_t memWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemRead *>(h);
    // toff_t is unsigned: a step back arrives as a huge offset, and the sum wraps round to the
    // right place.
    const toff_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->data->size() : 0;
    m->position = base + off;
    return m->position;
}
// Nothing to release, as the bytes belong to the caller.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemRead *>(h)->data->size(); }
// Zero says that mapping is not on offer, so libtiff reads through memRead.
int memMap(thandle_t, void **, toff_t *) { return 0; }
void memUnmap(thandle_t, void *, toff_t) {}

// The page coded as one Group 4 strip (1 black, as a min-is-white TIFF stores it).
bool Group4Data(const Page &page, int threshold, Bytes &out) {
    TiffPageOptions o;
    o.pixels = TiffPixels::Bilevel;
    o.compression = TiffCompression::Group4;
    // Dark pixels become set bits, which the fax coder writes as black runs; the PDF filter then
    // shows them as black without a /BlackIs1 entry.
    o.minIsWhite = true;
    // One strip for the whole page: strips are coded independently, and the PDF stream must be one
    // continuous piece.
    o.rowsPerStrip = page.height;
    o.threshold = threshold;
    Bytes tiff;
    if (!WriteTiff(tiff, page, o)) return false;
    MemRead m{&tiff, 0};
    TIFF *t = TIFFClientOpen("g4", "r", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!t) return false;
    bool ok = TIFFNumberOfStrips(t) == 1;
    if (ok) {
        // Will point into memory that libtiff owns until TIFFClose; it is not freed here.
        uint64_t *counts = nullptr;
        ok = TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts;
        if (ok) {
            out.resize(size_t(counts[0]));
            // The raw call returns the coded bytes undecoded, and a short read counts as failure.
            ok = TIFFReadRawStrip(t, 0, out.data(), tmsize_t(out.size())) == tmsize_t(out.size());
        }
    }
    TIFFClose(t);
    return ok;
}

bool Deflate(const Bytes &in, Bytes &out) {
    // The worst-case size goes in as the room available; compress2 changes it to the bytes used,
    // and out is then cut to that.
    uLongf size = compressBound(uLong(in.size()));
    out.resize(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), 6) != Z_OK) return false;
    out.resize(size);
    return true;
}

// 1-bit rows, each starting on a byte; a set bit where the pixel is dark when darkIsOne.
Bytes PackBits(const Page &page, int threshold, bool darkIsOne) {
    // Rounds up to whole bytes: 203 pixels take 26. Bits past the width stay 0.
    const size_t row = (size_t(page.width) + 7) / 8;
    Bytes bits(row * page.height, 0);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const bool dark = page.at(x, y) < threshold;
            // The leftmost pixel is the top bit: x 10 sets 0x20 in byte 1.
            if (dark == darkIsOne) bits[y * row + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return bits;
}

// A coded image ready for Document::Stream, which adds the length and the enclosing brackets.
struct ImageObject {
    std::string dict;  // without the stream's /Length
    Bytes data;
};

// Fills obj for one image; im.page must not be null, which WritePdf checks first. False when the
// coder fails.
bool CodeImage(const PdfImage &im, ImageObject &obj) {
    const Page &p = *im.page;
    char head[160];
    // A declared size changes just these two entries, not the data, so a test can make a
    // dictionary that disagrees with its stream.
    std::snprintf(head, sizeof head, "/Type /XObject /Subtype /Image /Width %d /Height %d",
                  im.declaredWidth > 0 ? im.declaredWidth : p.width, im.declaredHeight > 0 ? im.declaredHeight : p.height);
    obj.dict = head;
    switch (im.coding) {
    case PdfCoding::Group4: {
        char parms[120];
        // Columns and Rows keep the pixels' real size even when another is declared, because the
        // decoder needs the true row length.
        std::snprintf(parms, sizeof parms,
                      " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                      " /DecodeParms << /K -1 /Columns %d /Rows %d >>",
                      p.width, p.height);
        obj.dict += parms;
        return Group4Data(p, im.threshold, obj.data);
    }
    case PdfCoding::Jpeg:
    case PdfCoding::JpegRgb: {
        JpegOptions jo;
        jo.quality = im.jpegQuality;
        jo.rgb = im.coding == PdfCoding::JpegRgb;
        obj.dict += jo.rgb ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray";
        obj.dict += " /BitsPerComponent 8 /Filter /DCTDecode";
        return WriteJpeg(obj.data, p, jo);
    }
    case PdfCoding::Flate:
        obj.dict += " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
        // The grey rows lie end to end without padding, which is how PDF expects 8-bit samples.
        return Deflate(p.grey, obj.data);
    case PdfCoding::FlateBits:
        obj.dict += " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode";
        return Deflate(PackBits(p, im.threshold, false), obj.data);
    case PdfCoding::FlateMinIsWhite:
        obj.dict += " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode";
        return Deflate(PackBits(p, im.threshold, true), obj.data);
    case PdfCoding::ImageMask:
        // Samples of 0 paint: the dark pixels.
        obj.dict += " /ImageMask true /BitsPerComponent 1 /Filter /FlateDecode";
        // The same bits as FlateBits, but a mask has no colours of its own, so WritePdf sets the
        // fill to black before painting it.
        return Deflate(PackBits(p, im.threshold, false), obj.data);
    }
    return false;
}

// Fixed notation, since PDF numbers have no exponent form. Trimming stops at the point, so
// 100.0000 becomes 100 and not 1, and 0.2400 becomes 0.24.
std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.00001 rounds to -0.0000 and is trimmed to -0.
    return s == "-0" ? "0" : s;
}

// Brackets and backslashes are escaped; an unbalanced bracket would otherwise end the string early
// or run it on.
std::string PdfString(const std::string &text) {
    std::string s = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') s += '\\';
        s += c;
    }
    return s + ")";
}

// Collects the file's bytes. Numbers come from Reserve, bodies may follow in any order, and each
// reserved number needs its body before Finish, or its table line would keep offset 0.
class Document {
public:
    int Reserve() {
        offsets_.push_back(0);
        // Numbers start at 1, because entry 0 of the table is the head of the free list.
        return int(offsets_.size());
    }
    void Begin(int id) {
        // Taken before the header is appended, as the table must point at the first digit of the
        // object number.
        offsets_[id - 1] = out_.size();
        Append(std::to_string(id) + " 0 obj\n");
    }
    void Object(int id, const std::string &body) {
        Begin(id);
        Append(body + "\nendobj\n");
    }
    void Stream(int id, const std::string &dict, const Bytes &data) {
        Begin(id);
        // The length counts the data alone, not the newline put before endstream.
        Append("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        out_.insert(out_.end(), data.begin(), data.end());
        Append("\nendstream\nendobj\n");
    }
    void Append(const std::string &s) { out_.insert(out_.end(), s.begin(), s.end()); }
    Bytes Finish(int root) {
        const size_t xref = out_.size();
        Append("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        for (size_t o : offsets_) {
            char line[24];
            // An entry must be exactly 20 bytes, so the blank before the newline is needed:
            // readers find entry n by multiplying.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            Append(line);
        }
        Append("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
               " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        return out_;
    }

private:
    Bytes out_;
    // Byte offset of object n at index n - 1.
    std::vector<size_t> offsets_;
};

}  // namespace

// out is assigned only at the end, so a failed call leaves it as it was.
bool WritePdf(Bytes &out, const std::vector<PdfPage> &pages) {
    Document doc;
    // The comment line of bytes above 127 marks the file as binary for tools that guess.
    doc.Append("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    const int catalog = doc.Reserve();
    const int tree = doc.Reserve();
    const int font = doc.Reserve();
    std::string kids;
    for (const PdfPage &page : pages) {
        const int pageId = doc.Reserve();
        const int contentId = doc.Reserve();
        kids += std::to_string(pageId) + " 0 R ";
        std::string content, xobjects;
        for (size_t i = 0; i < page.images.size(); ++i) {
            const PdfImage &im = page.images[i];
            if (!im.page) return false;
            ImageObject obj;
            if (!CodeImage(im, obj)) return false;
            const int imageId = doc.Reserve();
            doc.Stream(imageId, obj.dict, obj.data);
            const std::string name = "/Im" + std::to_string(i);
            xobjects += name + " " + std::to_string(imageId) + " 0 R ";
            // PDF measures y upwards from the bottom: on a 792-point page an image at y 36 and 100
            // high starts at 656. The q and Q pair keeps this matrix from reaching the next image.
            content += "q " + Num(im.width) + " 0 0 " + Num(im.height) + " " + Num(im.x) + " " +
                       Num(page.height - im.y - im.height) + " cm ";
            if (im.coding == PdfCoding::ImageMask) content += "0 g ";
            content += name + " Do Q\n";
        }
        if (!page.bars.empty()) {
            content += "0 g\n";
            for (const PdfBar &b : page.bars)
                content += Num(b.x) + " " + Num(page.height - b.y - b.height) + " " + Num(b.width) + " " +
                           Num(b.height) + " re f\n";
        }
        // The baseline lies 30 points below the top edge, 762 on a page of 792.
        if (!page.text.empty())
            content += "BT /F1 12 Tf 36 " + Num(page.height - 30) + " Td " + PdfString(page.text) + " Tj ET\n";
        doc.Stream(contentId, "", Bytes(content.begin(), content.end()));
        std::string dict = "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " +
                           Num(page.width) + " " + Num(page.height) + "] /Contents " + std::to_string(contentId) +
                           " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >>";
        if (!xobjects.empty()) dict += " /XObject << " + xobjects + ">>";
        // Closes the resources; the page dictionary itself is closed when the object is written.
        dict += " >>";
        if (page.rotate) dict += " /Rotate " + std::to_string(page.rotate);
        doc.Object(pageId, dict + " >>");
    }
    doc.Object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    doc.Object(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    doc.Object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    out = doc.Finish(catalog);
    return true;
}

bool WritePdf(const std::string &path, const std::vector<PdfPage> &pages) {
    Bytes data;
    // Nothing is written to disk when a page cannot be coded.
    return WritePdf(data, pages) && WriteFile(path, data);
}

PdfPage ScannedPdfPage(const Page &image, double dpi, PdfCoding coding) {
    PdfPage page;
    // A point is 1/72 inch: 2550 pixels at 300 dpi make 612 points.
    page.width = image.width * 72.0 / dpi;
    page.height = image.height * 72.0 / dpi;
    PdfImage im;
    // Only the address is kept, so image must outlive the returned page until it has been written.
    im.page = &image;
    im.coding = coding;
    im.width = page.width;
    im.height = page.height;
    page.images.push_back(im);
    return page;
}

std::vector<PdfBar> SymbolBars(const Symbol &symbol, double x, double y, double modulePoints) {
    // Runs of dark modules in each module row, sampled at the module's centre.
    struct Run {
        // Module columns and rows, inclusive at both ends.
        int first, last, top, bottom;
    };
    // open holds the runs that reach the row just above, done those that ended earlier.
    std::vector<Run> open, done;
    const int m = symbol.modulePx;
    for (int row = 0; row < symbol.modulesHigh; ++row) {
        std::vector<Run> runs;
        const int py = symbol.marginPx + row * m + m / 2;
        for (int col = 0; col < symbol.modulesWide; ++col) {
            const int px = symbol.marginPx + col * m + m / 2;
            if (symbol.at(px, py) >= 128) continue;
            if (!runs.empty() && runs.back().last == col - 1)
                runs.back().last = col;
            else
                runs.push_back({col, col, row, row});
        }
        // A run under an identical run of the row above extends it: one bar, one rectangle.
        std::vector<Run> next;
        for (Run r : runs) {
            for (auto it = open.begin(); it != open.end(); ++it)
                if (it->first == r.first && it->last == r.last) {
                    r.top = it->top;
                    // Removing the match leaves in open just the runs that this row does not
                    // continue; the loop must then stop, as the erase spoils the iterator.
                    open.erase(it);
                    break;
                }
            next.push_back(r);
        }
        done.insert(done.end(), open.begin(), open.end());
        open = next;
    }
    // Runs that reach the last module row have no row below to end them.
    done.insert(done.end(), open.begin(), open.end());
    std::vector<PdfBar> bars;
    // From pixels to points: 20 pixels at 2 a module are 10 modules, or 9.6 points at 0.96 a
    // module.
    const double margin = double(symbol.marginPx) / m * modulePoints;
    for (const Run &r : done)
        bars.push_back({x + margin + r.first * modulePoints, y + margin + r.top * modulePoints,
                        (r.last - r.first + 1) * modulePoints, (r.bottom - r.top + 1) * modulePoints});
    return bars;
}

// argv must hold at least the program's name, which is looked up on PATH.
int RunProgram(const std::vector<std::string> &argv, std::string *output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 01, 0);  // O_WRONLY
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> args;
    // The spawn call takes non-const pointers but leaves the strings alone; they stay owned by
    // argv.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or the loop below would never see the end
    // of the output.
    close(pipeFds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(pipeFds[0]);
    if (spawned != 0) return -1;
    // Waiting comes after the output is drained: a child blocked on a full pipe would never exit.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    if (output) *output = text;
    return WEXITSTATUS(status);
}

bool EncryptPdf(const std::string &in, const std::string &out, const std::string &user, const std::string &owner) {
    // Arguments go to qpdf without a shell, so passwords with blanks or quotes arrive unchanged.
    return RunProgram({"qpdf", "--encrypt", user, owner, "256", "--", in, out}) == 0;
}

bool QpdfCheck(const std::string &path, bool allowWarnings) {
    const int code = RunProgram({"qpdf", "--check", path});
    return code == 0 || (allowWarnings && code == 3);
}

int QpdfPageCount(const std::string &path) {
    std::string text;
    if (RunProgram({"qpdf", "--show-npages", path}, &text) != 0) return -1;
    return std::atoi(text.c_str());
}

}  // namespace kbtest
