// The TIFF-to-PDF writer: the conversion, the page list, the document's
// objects, page geometry, the cross-reference table and the trailer, and the
// procedures of the TIFF handle the image encoders write through.
#include "files/pdf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "core/state.h"
#include "files/open.h"
#include "files/tiff_loader.h"

namespace {

const char kModule[] = "tiff2pdf";


// Returns the bytes the output took, so callers can add the result to their running offset even
// after a failure. A short or refused write sets errorFlag, which nothing in this writer clears
// again, so a caller may make several puts and test the flag once at the end.
uint64_t putBytes(PdfWriterState *t2p, TIFF *out, const void *data, size_t n) {
    if (n == 0) return 0;
    const tmsize_t w = _qv_pdf_write_bytes(out, data, tmsize_t(n));
    // The sign is tested first because -1 cast to size_t would become a huge count.
    if (w < 0 || size_t(w) != n) {
        t2p->errorFlag = 1;
        return w > 0 ? uint64_t(w) : 0;
    }
    return n;
}

// A text as a PDF string: bytes that are not printable ASCII as octal escapes,
// the delimiters and the backslash escaped.
uint64_t putString(PdfWriterState *t2p, TIFF *out, const char *text, size_t length) {
    std::string s = "(";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Three octal digits are always written, so a digit that follows in the text cannot be
        // read as part of the escape: byte 0xE9 becomes \351 and a line feed becomes \012.
        if (c >= 0x80 || c < 32 || c == 127) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%.3o", unsigned(c));
            s += octal;
        } else if (c == '(' || c == ')' || c == '\\') {
            s += '\\';
            s += char(c);
        } else {
            s += char(c);
        }
    }
    s += ")";
    return putBytes(t2p, out, s.data(), s.size());
}

// A tag's text cut as the information dictionary keeps it.
uint64_t putInfoText(PdfWriterState *t2p, TIFF *out, const char *key, const char *text) {
    if (!text || !*text) return 0;
    size_t n = std::strlen(text);
    // The cut counts bytes of the tag before escaping, so the string in the file can be longer. A
    // text of 511 bytes is kept whole and one of 2000 is cut to 512.
    if (n > 511) n = 512;
    uint64_t written = _qv_pdf_put(t2p, out, key);
    written += putString(t2p, out, text, n);
    written += _qv_pdf_put(t2p, out, "\n");
    return written;
}

// The returned text belongs to the libtiff handle and holds only while its current directory stays
// loaded, so it is used at once and never freed. Null means the tag is absent; an empty tag comes
// back as an empty string.
const char *tagText(TIFF *input, uint32_t tag) {
    char *text = nullptr;
    if (TIFFGetField(input, tag, &text) && text) return text;
    return nullptr;
}

// The start of object n: its offset into the table. The table was sized by the
// page list; an object beyond it or an offset past 32 bits fails the document.
uint64_t beginObject(PdfWriterState *t2p, TIFF *out, uint64_t offset) {
    if (t2p->objectCount >= t2p->xrefOffsets.size() || offset > QV_PDF_MAX_FILE_BYTES) {
        TIFFError(kModule, "Can't write object %lu of %s: %s", (unsigned long)(t2p->objectCount + 1),
                  t2p->inputName ? t2p->inputName : "",
                  offset > QV_PDF_MAX_FILE_BYTES ? "the PDF is larger than 4 GB" : "more objects than counted");
        t2p->errorFlag = 1;
        return 0;
    }
    // Object numbers start at 1, so object n has its offset in slot n - 1. The count goes up
    // before the line is written, which leaves objectCount equal to the number of the object now
    // open; the other writers rely on that.
    t2p->xrefOffsets[t2p->objectCount++] = offset;
    return _qv_pdf_putf(t2p, out, "%lu 0 obj\n", (unsigned long)t2p->objectCount);
}

uint64_t endObject(PdfWriterState *t2p, TIFF *out) { return _qv_pdf_put(t2p, out, "endobj\n"); }

// The version must be final before this runs, since the header is the first thing in the file;
// t2p_read_tiff_init settles it. For version 1.1 the header takes 9 + 7 = 16 bytes, so object 1
// starts at offset 16.
uint64_t writeHeader(PdfWriterState *t2p, TIFF *out) {
    uint64_t written = _qv_pdf_putf(t2p, out, "%%PDF-%u.%u ", unsigned(t2p->pdfMajor & 0xff), unsigned(t2p->pdfMinor & 0xff));
    // A comment line with bytes above 0x7F is the PDF convention that tells transfer tools to
    // treat the file as binary.
    static const unsigned char kBinary[7] = {'\n', '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
    written += putBytes(t2p, out, kBinary, sizeof kBinary);
    return written;
}

// Refers ahead to the page tree, object 3, which is written two objects later. The number can be
// used already because t2p_write_pdf fixes it before the first object.
uint64_t writeCatalog(PdfWriterState *t2p, TIFF *out) {
    uint64_t written = _qv_pdf_put(t2p, out, "<< \n/Type /Catalog \n/Pages ");
    written += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)t2p->pagesObj);
    written += _qv_pdf_put(t2p, out, " 0 R \n");
    written += _qv_pdf_put(t2p, out, ">>\n");
    return written;
}

// The tags come from the directory that is current on the input, which t2p_read_tiff_init leaves
// at the last selected page. Absent or empty tags leave their line out.
uint64_t writeInfo(PdfWriterState *t2p, TIFF *input, TIFF *out) {
    if (!t2p->dateText[0]) t2p_pdf_tiff_time(t2p, input);
    uint64_t written = _qv_pdf_put(t2p, out, "<< \n");
    if (t2p->dateText[0]) {
        written += _qv_pdf_put(t2p, out, "/CreationDate ");
        written += putString(t2p, out, t2p->dateText, std::strlen(t2p->dateText));
        written += _qv_pdf_put(t2p, out, "\n/ModDate ");
        written += putString(t2p, out, t2p->dateText, std::strlen(t2p->dateText));
        written += _qv_pdf_put(t2p, out, "\n");
    }
    char producer[64];
    std::snprintf(producer, sizeof producer, "libtiff / tiff2pdf - %d", 20080518);
    written += _qv_pdf_put(t2p, out, "/Producer ");
    written += putString(t2p, out, producer, std::strlen(producer));
    written += _qv_pdf_put(t2p, out, "\n");
    written += putInfoText(t2p, out, "/Creator ", tagText(input, TIFFTAG_SOFTWARE));
    const char *author = tagText(input, TIFFTAG_ARTIST);
    if (!author) author = tagText(input, TIFFTAG_COPYRIGHT);
    written += putInfoText(t2p, out, "/Author ", author);
    written += putInfoText(t2p, out, "/Title ", tagText(input, TIFFTAG_DOCUMENTNAME));
    written += putInfoText(t2p, out, "/Subject ", tagText(input, TIFFTAG_IMAGEDESCRIPTION));
    // The keywords can be passed as a C string because _QVConvertTifToPdf stores them with their
    // terminating zero.
    if (t2p->hasKeywords) written += putInfoText(t2p, out, "/Keywords ", t2p->keywords.data());
    written += _qv_pdf_put(t2p, out, ">> \n");
    return written;
}

// The objects of a page: its page object, content and content length, the
// extra objects, and an image and its length a tile (one for a stripped page).
uint32_t pageObjects(const PdfPageEntry &e) { return 3 + e.extraObjects + 2 * (e.tileCount > 0 ? e.tileCount : 1); }

// Lists the page objects before any of them exists, by adding up how many objects each page will
// take. Two stripped pages without extras take 5 objects each, so the list reads 4 and 9. The sum
// must match the way t2p_write_pdf advances its own counter, or the entries would point at other
// objects.
uint64_t writePages(PdfWriterState *t2p, TIFF *out) {
    uint64_t written = _qv_pdf_put(t2p, out, "<< \n/Type /Pages \n/Kids [ ");
    uint32_t p = 4;
    for (size_t i = 0; i < t2p->pages.size(); ++i) {
        written += _qv_pdf_putf(t2p, out, "%d", int(p));
        written += _qv_pdf_put(t2p, out, " 0 R ");
        // A line break after every eighth entry keeps the lines of a long list short.
        if ((i + 1) % 8 == 0) written += _qv_pdf_put(t2p, out, "\n");
        p += pageObjects(t2p->pages[i]);
    }
    written += _qv_pdf_put(t2p, out, "] \n/Count ");
    written += _qv_pdf_putf(t2p, out, "%d", int(t2p->pageCount));
    written += _qv_pdf_put(t2p, out, " \n>> \n");
    return written;
}

// The number passed in is the page's own, and all its references are computed from it: content at
// +1, content length at +2, extra objects from +3, then the images. For object 4 with one transfer
// function, the graphics state is 7, the function 8, the image 9 and the image's length 10. A
// change in the order of writing in t2p_write_pdf must be made here too.
uint64_t writePage(PdfWriterState *t2p, TIFF *out, uint32_t object) {
    const PdfBox &mb = t2p->mediaBox;
    uint64_t written = _qv_pdf_put(t2p, out, "<<\n/Type /Page \n/Parent ");
    written += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)t2p->pagesObj);
    written += _qv_pdf_put(t2p, out, " 0 R \n");
    written += _qv_pdf_putf(t2p, out, "/MediaBox [%.4f %.4f %.4f %.4f] \n", double(mb.x1), double(mb.y1), double(mb.x2),
                    double(mb.y2));
    written += _qv_pdf_putf(t2p, out, "/Contents %lu", (unsigned long)(object + 1));
    written += _qv_pdf_put(t2p, out, " 0 R \n");
    written += _qv_pdf_put(t2p, out, "/Resources << \n");
    written += _qv_pdf_put(t2p, out, "/XObject <<\n");
    const PdfPageEntry &e = t2p->pages[t2p->currentPage];
    const uint32_t firstImage = object + 3 + e.extraObjects;
    // Image names count pages from 1 within the output, not by input directory. contentText builds
    // the same names, and a difference between the two would leave the page without its image.
    const unsigned position = unsigned(t2p->currentPage) + 1;
    if (e.tileCount == 0) {
        written += _qv_pdf_putf(t2p, out, "/Im%u %lu 0 R ", position, (unsigned long)firstImage);
    } else {
        for (uint32_t t = 1; t <= e.tileCount; ++t) {
            // Each tile image is followed by its length object, so the image numbers go up by two:
            // with the first image at 9, tile 3 is object 13.
            written += _qv_pdf_putf(t2p, out, "/Im%u_%lu %lu 0 R ", position, (unsigned long)t,
                            (unsigned long)(firstImage + 2 * (t - 1)));
            if (t % 4 == 0) written += _qv_pdf_put(t2p, out, "\n");
        }
    }
    written += _qv_pdf_put(t2p, out, ">>\n");
    if (t2p->transferCount) {
        written += _qv_pdf_put(t2p, out, "/ExtGState <<");
        // The graphics state is the first extra object, ahead of the functions and the ICC
        // profile, hence the fixed +3.
        written += _qv_pdf_putf(t2p, out, "/GS1 %lu", (unsigned long)(object + 3));
        written += _qv_pdf_put(t2p, out, " 0 R ");
        written += _qv_pdf_put(t2p, out, ">> \n");
    }
    written += _qv_pdf_put(t2p, out, "/ProcSet [ ");
    written += _qv_pdf_put(t2p, out, t2p->colorSpace == T2P_CS_BILEVEL || t2p->colorSpace == T2P_CS_GRAY ? "/ImageB " : "/ImageC ");
    written += _qv_pdf_put(t2p, out, "]\n>>\n>>\n");
    return written;
}

// Builds the drawing operators of the current page: each image is a unit square that the matrix
// places on the page, between q and Q so that one matrix does not affect the next image. The text
// is built in memory because its length is needed for the length object.
std::string contentText(const PdfWriterState *t2p) {
    const char *gs = t2p->transferCount ? "/GS1 gs " : "";
    const unsigned position = unsigned(t2p->currentPage) + 1;
    std::string text;
    char line[320];
    const PdfPageEntry &e = t2p->pages[t2p->currentPage];
    if (e.tileCount == 0) {
        // The matrix is stored as three rows of three, and the cm operator takes the first two
        // columns, hence the indexes 0, 1, 3, 4, 6 and 7. An upright image of 612 by 792 points
        // gives 612 0 0 792 0 0.
        const float *m = t2p->imageBox.mat;
        std::snprintf(line, sizeof line, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%d Do Q\n", gs, double(m[0]),
                      double(m[1]), double(m[3]), double(m[4]), double(m[6]), double(m[7]), int(position));
        text = line;
    } else {
        const PdfTileInfo &ti = t2p->tiles[t2p->currentPage];
        for (uint32_t t = 0; t < ti.tileCount && t < ti.tiles.size(); ++t) {
            const float *m = ti.tiles[t].mat;
            std::snprintf(line, sizeof line, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%d_%ld Do Q\n", gs,
                          double(m[0]), double(m[1]), double(m[3]), double(m[4]), double(m[6]), double(m[7]),
                          int(position), long(t + 1));
            text += line;
        }
    }
    return text;
}

// A length object.
uint64_t writeLength(PdfWriterState *t2p, TIFF *out, uint64_t *offset, uint64_t length) {
    // The offset passed by pointer is moved past the object here. The return value is the same
    // count again, for totals only; adding it to the offset as well would count the bytes twice.
    uint64_t w = beginObject(t2p, out, *offset);
    w += _qv_pdf_putf(t2p, out, "%lu\n", (unsigned long)length);
    w += endObject(t2p, out);
    *offset += w;
    return w;
}

// Writes 1 + transferCount objects: the graphics state, then its functions directly behind it.
// That gives the 2 or 4 objects t2p_read_tiff_init counted for one or three functions.
uint64_t writeTransfer(PdfWriterState *t2p, TIFF *out, uint64_t *offset) {
    // The graphics state.
    uint64_t w = beginObject(t2p, out, *offset);
    w += _qv_pdf_put(t2p, out, "<< /Type /ExtGState \n/TR ");
    // The graphics state is already counted, so the first function gets the next number. The
    // references hold only as long as no other object is written in between.
    const uint32_t next = t2p->objectCount + 1;
    if (t2p->transferCount == 1) {
        w += _qv_pdf_putf(t2p, out, "%lu 0 R ", (unsigned long)next);
    } else {
        w += _qv_pdf_put(t2p, out, "[ ");
        // Three functions stand for the first three colour components, and the fourth place in the
        // array takes the identity. One function alone is named without an array and serves all
        // components.
        for (uint32_t i = 0; i < 3; ++i) w += _qv_pdf_putf(t2p, out, "%lu 0 R ", (unsigned long)(next + i));
        w += _qv_pdf_put(t2p, out, "/Identity ] ");
    }
    w += _qv_pdf_put(t2p, out, " >> \n");
    w += endObject(t2p, out);
    *offset += w;
    uint64_t total = w;
    // One stream a function, its 16-bit entries big-endian as PDF reads them.
    const uint32_t entries = t2p->transferEntries;
    std::vector<uint8_t> table(size_t(entries) * 2);
    for (uint16_t f = 0; f < t2p->transferCount; ++f) {
        // A missing array falls back on the first one, so the loop below never reads through a
        // null entry as long as the first is set.
        const uint16_t *a = t2p->transfer[f] ? t2p->transfer[f] : t2p->transfer[0];
        for (uint32_t i = 0; i < entries; ++i) {
            // The bytes are split by shifting, so the result does not depend on the byte order of
            // the machine: 0x1234 is stored as 0x12, 0x34. A table of 256 entries makes a stream
            // of 512 bytes.
            table[2 * i] = uint8_t(a[i] >> 8);
            table[2 * i + 1] = uint8_t(a[i]);
        }
        w = beginObject(t2p, out, *offset);
        w += _qv_pdf_put(t2p, out, "<< \n");
        w += _qv_pdf_put(t2p, out, "/FunctionType 0 \n");
        w += _qv_pdf_put(t2p, out, "/Domain [0.0 1.0] \n");
        w += _qv_pdf_put(t2p, out, "/Range [0.0 1.0] \n");
        w += _qv_pdf_putf(t2p, out, "/Size [%u] \n", unsigned(entries));
        w += _qv_pdf_put(t2p, out, "/BitsPerSample 16 \n");
        w += _qv_pdf_putf(t2p, out, "/Length %lu\n", (unsigned long)table.size());
        w += _qv_pdf_put(t2p, out, " >>\n");
        w += _qv_pdf_put(t2p, out, "stream\n");
        w += putBytes(t2p, out, table.data(), table.size());
        w += _qv_pdf_put(t2p, out, "\nendstream\n");
        w += endObject(t2p, out);
        *offset += w;
        total += w;
    }
    return total;
}

uint64_t writeIcc(PdfWriterState *t2p, TIFF *out, uint64_t *offset) {
    uint64_t w = beginObject(t2p, out, *offset);
    // The object's number is recorded before the page's images are written, so that they can refer
    // to the profile. It is the last extra object, after any transfer functions.
    t2p->iccObj = t2p->objectCount;
    w += _qv_pdf_put(t2p, out, "<< \n");
    w += _qv_pdf_putf(t2p, out, "/N %u \n", unsigned(t2p->tiffSamplesPerPixel));
    w += _qv_pdf_put(t2p, out, "/Alternate ");
    w += t2p_write_pdf_xobject_cs(t2p, out, false);
    w += _qv_pdf_putf(t2p, out, "/Length %lu\n", (unsigned long)t2p->iccLength);
    w += _qv_pdf_put(t2p, out, " >>\n");
    w += _qv_pdf_put(t2p, out, "stream\n");
    w += putBytes(t2p, out, t2p->iccData, t2p->iccLength);
    w += _qv_pdf_put(t2p, out, "\nendstream\n");
    w += endObject(t2p, out);
    *offset += w;
    return w;
}

// One image object (tile from 1, 0 for a stripped page) and its length object.
uint64_t writeImage(PdfWriterState *t2p, TIFF *input, TIFF *out, uint64_t *offset, uint32_t tile) {
    uint64_t w = beginObject(t2p, out, *offset);
    w += _qv_pdf_put(t2p, out, "<< \n");
    // The stream names the following object as its length, because the size of the image data is
    // known only when it has been written. Nothing may be written between this object and its
    // length object.
    w += t2p_write_pdf_xobject_stream_dict(t2p, out, tile, t2p->objectCount + 1);
    w += _qv_pdf_put(t2p, out, " >>\n");
    w += _qv_pdf_put(t2p, out, "stream\n");
    *offset += w;
    // The data is skipped once the dictionary has failed. The offset already includes what was
    // written, so the caller's count still matches the file.
    if (t2p->errorFlag) return w;
    // Tiles count from 1 in this function and in the image names, but from 0 in the tile reader.
    // Zero here means a stripped page, which has one image.
    const uint64_t data = tile ? t2p_readwrite_pdf_image_tile(t2p, input, out, tile - 1)
                               : t2p_readwrite_pdf_image(t2p, input, out);
    *offset += data;
    if (t2p->errorFlag) return w + data;
    uint64_t tail = _qv_pdf_put(t2p, out, "\nendstream\n");
    tail += endObject(t2p, out);
    *offset += tail;
    uint64_t total = w + data + tail;
    // This call moves the offset itself, so its result goes into the total alone.
    total += writeLength(t2p, out, offset, data);
    // libtiff resets the handle for the next image; nothing reaches the file.
    t2p->outputDisabled = 1;
    const int dir = TIFFWriteDirectory(out);
    t2p->outputDisabled = 0;
    if (!dir) {
        TIFFError(kModule, "Error writing virtual directory to output PDF %s", t2p->outputName ? t2p->outputName : "-");
        t2p->errorFlag = 1;
    }
    return total;
}

// The table has one entry more than there are objects: entry 0 is the head of the free list that
// PDF requires. Five objects therefore give a count of 6.
uint64_t writeXref(PdfWriterState *t2p, TIFF *out) {
    uint64_t w = _qv_pdf_put(t2p, out, "xref\n0 ");
    w += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)(t2p->objectCount + 1));
    w += _qv_pdf_put(t2p, out, " \n0000000000 65535 f \n");
    // PDF readers find an entry by its position, so each must be exactly 20 bytes, including the
    // space before the line feed. Offset 16 becomes 0000000016 00000 n. Ten digits have room for
    // any offset beginObject accepts.
    for (uint32_t i = 0; i < t2p->objectCount && i < t2p->xrefOffsets.size(); ++i)
        w += _qv_pdf_putf(t2p, out, "%.10lu 00000 n \n", (unsigned long)t2p->xrefOffsets[i]);
    return w;
}

uint64_t writeTrailer(PdfWriterState *t2p, TIFF *out) {
    uint8_t id[16];
    for (int i = 0; i < 4; ++i) {
        const uint32_t r = uint32_t(std::rand());
        for (int b = 0; b < 4; ++b) id[4 * i + b] = uint8_t(r >> (8 * b));
    }
    // Each step writes two hex digits and a zero, and the next step overwrites that zero, so 16
    // bytes fill 33 characters of fileId. The same text is used for both halves of the ID, as PDF
    // expects of a file that was not updated since it was created.
    for (int i = 0; i < 16; ++i) std::snprintf(t2p->fileId + 2 * i, 3, "%.2X", unsigned(id[i]));
    uint64_t w = _qv_pdf_put(t2p, out, "trailer\n<<\n/Size ");
    // The size is the highest object number plus one and must agree with the count writeXref
    // wrote.
    w += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)(t2p->objectCount + 1));
    w += _qv_pdf_put(t2p, out, "\n/Root ");
    w += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)t2p->catalogObj);
    w += _qv_pdf_put(t2p, out, " 0 R \n/Info ");
    w += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)t2p->infoObj);
    w += _qv_pdf_put(t2p, out, " 0 R \n/ID[<");
    w += _qv_pdf_put(t2p, out, t2p->fileId);
    w += _qv_pdf_put(t2p, out, "><");
    w += _qv_pdf_put(t2p, out, t2p->fileId);
    w += _qv_pdf_put(t2p, out, ">]\n>>\nstartxref\n");
    w += _qv_pdf_putf(t2p, out, "%lu", (unsigned long)t2p->startXref);
    // Written as raw bytes and not as a format, so both percent signs of the end marker reach the
    // file.
    w += putBytes(t2p, out, "\n%%EOF\n", 7);
    return w;
}

// ---- the output file ----

std::atomic<unsigned> g_tempCounter{0};

// Keeps the trailing slash, so a leaf name can be appended directly: /tmp/a.pdf gives /tmp/, and a
// name without a slash gives an empty folder, which means the current one.
std::string folderOf(const std::string &name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Compares device and inode numbers, so the input is recognised through a symbolic link, a hard
// link or another spelling of its path. When either file cannot be examined, as with an output
// that does not exist yet, they count as different.
bool sameFile(const char *a, const char *b) {
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// A fixed text through the write procedure.
uint64_t _qv_pdf_put(PdfWriterState *t2p, TIFF *out, const char *text) {
    // The length comes from the terminating zero, so data that may hold zero bytes must go through
    // putBytes instead.
    const size_t n = std::strlen(text);
    const tmsize_t w = _qv_pdf_write_bytes(out, text, tmsize_t(n));
    if (w < 0 || size_t(w) != n) {
        t2p->errorFlag = 1;
        return w > 0 ? uint64_t(w) : 0;
    }
    return n;
}

// One of the writer's own formats (never an outside text) with numbers.
uint64_t _qv_pdf_putf(PdfWriterState *t2p, TIFF *out, const char *format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A text that does not fit is refused whole: a cut number or a lost keyword would make a
    // broken object, while the flag makes the conversion fail.
    if (n < 0 || size_t(n) >= sizeof buffer) {
        t2p->errorFlag = 1;
        return 0;
    }
    return _qv_pdf_put(t2p, out, buffer);
}

// ---- client procedures of the output handle ----

tmsize_t _qv_pdf_write_bytes(TIFF *output, const void *data, tmsize_t size) {
    // Calls the handle's own write procedure directly, past libtiff's buffering, so the bytes
    // reach _qv_pdf_out_write in the order of the calls. Offsets in the PDF depend on that order.
    TIFFReadWriteProc proc = output ? TIFFGetWriteProc(output) : nullptr;
    if (!proc) return -1;
    return proc(TIFFClientdata(output), const_cast<void *>(data), size);
}

// While output is disabled the bytes are dropped but reported as written, so libtiff carries on as
// if its header and directories had been stored. Only bytes that really went to the file are added
// to outputWritten.
tmsize_t _qv_pdf_out_write(thandle_t handle, void *data, tmsize_t size) {
    PdfWriterState *t2p = static_cast<PdfWriterState *>(handle);
    if (!t2p) return -1;
    if (t2p->outputDisabled <= 0 && t2p->outputFile) {
        if (size <= 0) return 0;
        const size_t n = std::fwrite(data, 1, size_t(size), t2p->outputFile);
        t2p->outputWritten += n;
        // A full disk must never pass for a written PDF.
        if (n != size_t(size)) t2p->errorFlag = 1;
        return tmsize_t(n);
    }
    return size;
}

// While output is disabled the requested offset is returned as reached and the file position stays
// as it is; libtiff's own seeks must not move the place where the PDF continues.
toff_t _qv_pdf_out_seek(thandle_t handle, toff_t offset, int whence) {
    PdfWriterState *t2p = static_cast<PdfWriterState *>(handle);
    if (t2p && t2p->outputDisabled <= 0 && t2p->outputFile) {
        if (fseeko(t2p->outputFile, off_t(offset), whence) != 0) return toff_t(-1);
        const off_t at = ftello(t2p->outputFile);
        return at < 0 ? toff_t(-1) : toff_t(at);
    }
    return offset;
}

// Given to libtiff as the read procedure of the output handle, which is only written: any attempt
// to read reports an error.
tmsize_t _qv_tiff_proc_fail(thandle_t, void *, tmsize_t) { return -1; }
toff_t _qv_tiff_proc_fail64(thandle_t) { return toff_t(-1); }
// The close procedure of the output handle does nothing, so TIFFClose leaves the FILE open.
// _QVConvertTifToPdf closes it itself and can check that the last bytes were stored.
int _qv_tiff_proc_zero(thandle_t) { return 0; }
int _qv_tiff_proc_map_fail(thandle_t, void **, toff_t *) { return -1; }
void _qv_noop(thandle_t, void *, toff_t) {}

// ---- writer ----

PdfWriterState *t2p_init(void) {
    PdfWriterState *t2p = new (std::nothrow) PdfWriterState();
    if (!t2p) {
        TIFFError(kModule, "Can't allocate %u bytes of memory for t2p_init", unsigned(sizeof(PdfWriterState)));
        return nullptr;
    }
    t2p->defaultXRes = 300.0f;
    t2p->defaultYRes = 300.0f;
    // The version starts at 1.1 and is only ever raised, by t2p_read_tiff_init, when a page needs
    // a later feature.
    t2p->pdfMajor = 1;
    t2p->pdfMinor = 1;
    t2p->defaultCompression = T2P_COMPRESS_JPEG;
    return t2p;
}

// The output file must be closed before this call, as it is on each path of _QVConvertTifToPdf
// that opened one.
void t2p_free(PdfWriterState *t2p) { delete t2p; }

// Returns how many functions the page needs: 0, 1 or 3. The arrays stay the property of libtiff
// and hold only for the current directory. Counting and writing must come to the same number for a
// page, or the object count would not match.
uint16_t t2p_transfer_functions(TIFF *input, const uint16_t *arrays[3]) {
    // libtiff fills only the first array for a page of one colour sample: the
    // others stay null and the page has one function.
    arrays[0] = arrays[1] = arrays[2] = nullptr;
    if (!TIFFGetField(input, TIFFTAG_TRANSFERFUNCTION, &arrays[0], &arrays[1], &arrays[2]) || !arrays[0]) {
        arrays[0] = arrays[1] = arrays[2] = nullptr;
        return 0;
    }
    if (!arrays[1] || !arrays[2]) return 1;
    uint16_t bps = 1;
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &bps);
    // A table has one 16-bit entry for each sample value: 8 bits give 256 entries, or 512 bytes.
    // The depth is capped at 16 to bound the shift and the comparison.
    const size_t bytes = (size_t(1) << (bps > 16 ? 16 : bps)) * sizeof(uint16_t);
    if (arrays[1] == arrays[0] && arrays[2] == arrays[0]) return 1;
    // Three tables with equal contents are treated as one function, which saves two objects in the
    // PDF.
    if (std::memcmp(arrays[0], arrays[1], bytes) == 0 && std::memcmp(arrays[0], arrays[2], bytes) == 0) return 1;
    return 3;
}

// Plans the whole document before a byte is written. A first pass collects the selected pages, a
// second counts every object they will need and raises the PDF version. Both must be known early:
// the version is in the header, and the page list names objects that come later. Failures set
// errorFlag and leave the plan incomplete, so the caller must test it.
void t2p_read_tiff_init(PdfWriterState *t2p, TIFF *input) {
    const tdir_t n = TIFFNumberOfDirectories(input);
    t2p->pages.clear();
    t2p->tiles.clear();
    try {
        t2p->pages.reserve(n);
    } catch (const std::bad_alloc &) {
        TIFFError(kModule, "Can't allocate %u bytes of memory for tiff_pages array, %s",
                  unsigned(n * sizeof(PdfPageEntry)), t2p->inputName);
        t2p->errorFlag = 1;
        return;
    }
    for (tdir_t i = 0; i < n; ++i) {
        // Pages count from 1 and both ends are included; 2 to 3 takes directories 1 and 2. A first
        // page of 0 selects all pages, whatever the last page says.
        if (t2p->firstPage != 0 && (i + 1 < t2p->firstPage || i + 1 > t2p->lastPage)) continue;
        if (!TIFFSetDirectory(input, i)) {
            TIFFError(kModule, "Can't set directory %u of input file %s", unsigned(i), t2p->inputName);
            t2p->errorFlag = 1;
            return;
        }
        // The page count and the current page are kept in 16 bits, so one page more would wrap the
        // count to 0.
        if (t2p->pages.size() >= 65535) {
            TIFFError(kModule, "Can't convert more than 65535 pages of %s", t2p->inputName);
            t2p->errorFlag = 1;
            return;
        }
        PdfPageEntry e{};
        // The directory number fits 16 bits: with a range it stays below lastPage, and without one
        // it equals the number of pages collected so far, which was just checked.
        e.directory = uint16_t(i);
        e.pageNumber = uint32_t(t2p->pages.size());
        // A tile count of 0 marks a stripped page from here on, and the later steps choose between
        // one image and one image per tile by it.
        e.tileCount = TIFFIsTiled(input) ? TIFFNumberOfTiles(input) : 0;
        t2p->pages.push_back(e);
    }
    // A range that selects no page gives no PDF (one of /Count 0 is no document).
    if (t2p->pages.empty()) {
        TIFFError(kModule, "No pages %u to %u in input file %s", unsigned(t2p->firstPage), unsigned(t2p->lastPage),
                  t2p->inputName);
        t2p->errorFlag = 1;
        return;
    }
    t2p->pageCount = uint16_t(t2p->pages.size());
    try {
        t2p->tiles.resize(t2p->pages.size());
    } catch (const std::bad_alloc &) {
        TIFFError(kModule, "Can't allocate %u bytes of memory for tiff_tiles array, %s",
                  unsigned(t2p->pages.size() * sizeof(PdfTileInfo)), t2p->inputName);
        t2p->errorFlag = 1;
        return;
    }
    // The three fixed objects: catalog, information and page tree.
    uint64_t objects = 3;
    for (size_t k = 0; k < t2p->pages.size(); ++k) {
        PdfPageEntry &e = t2p->pages[k];
        if (!TIFFSetDirectory(input, e.directory)) {
            TIFFError(kModule, "Can't set directory %u of input file %s", unsigned(e.directory), t2p->inputName);
            t2p->errorFlag = 1;
            return;
        }
        // The least a page takes: page, content, content length, one image and its length. The
        // amounts added below must add up to the same number as pageObjects returns.
        objects += 5;
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(input, TIFFTAG_COMPRESSION, &compression);
        // Deflate data needs the Flate filter, which came with PDF 1.2. A single strip or separate
        // tiles are the cases tested, and a version already higher is left alone.
        if ((compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
            (e.tileCount > 0 || TIFFNumberOfStrips(input) == 1) && t2p->pdfMinor < 2)
            t2p->pdfMinor = 2;
        const uint16_t *arrays[3];
        const uint16_t functions = t2p_transfer_functions(input, arrays);
        if (functions) {
            // One object for the graphics state plus one for each function, as writeTransfer
            // writes them.
            const uint32_t extra = functions == 1 ? 2 : 4;
            e.extraObjects += extra;
            objects += extra;
            if (t2p->pdfMinor < 2) t2p->pdfMinor = 2;
        }
        uint32_t iccLength = 0;
        void *icc = nullptr;
        // A profile adds one stream, and ICC colour spaces came with PDF 1.3. This counts by the
        // tag, while t2p_write_pdf writes by the page's colour space; if the two disagree, the
        // final count check refuses the document.
        if (TIFFGetField(input, TIFFTAG_ICCPROFILE, &iccLength, &icc) && iccLength > 0 && icc) {
            e.extraObjects += 1;
            objects += 1;
            if (t2p->pdfMinor < 3) t2p->pdfMinor = 3;
        }
        if (e.tileCount > 0) {
            uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
            TIFFGetFieldDefaulted(input, TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &spp);
            // With separate planes libtiff counts the tiles of every plane, but the PDF has one
            // image per position: 12 tiles of 3 samples become 4 images.
            if (planar == PLANARCONFIG_SEPARATE && spp > 0) e.tileCount /= spp;
            PdfTileInfo &ti = t2p->tiles[k];
            ti.tileCount = e.tileCount;
            TIFFGetField(input, TIFFTAG_TILEWIDTH, &ti.tileWidth);
            TIFFGetField(input, TIFFTAG_TILELENGTH, &ti.tileLength);
            // Refused here because t2p_compose_pdf_page divides by both tile sizes.
            if (e.tileCount == 0 || ti.tileWidth == 0 || ti.tileLength == 0) {
                TIFFError(kModule, "No support for %s with zero tile size", t2p->inputName);
                t2p->errorFlag = 1;
                return;
            }
            // One image and its length are already among the five above, hence the minus 2. Four
            // tiles add 6, which makes 11 for the page, the same as 3 + 2 * 4 in pageObjects.
            objects += 2 * uint64_t(e.tileCount) - 2;
            try {
                ti.tiles.resize(e.tileCount);
            } catch (const std::bad_alloc &) {
                TIFFError(kModule, "Can't allocate %u bytes of memory for t2p_read_tiff_init, %s",
                          unsigned(e.tileCount * sizeof(PdfBox)), t2p->inputName);
                t2p->errorFlag = 1;
                return;
            }
        }
        // The sum is kept in 64 bits and tested after each page, so it cannot wrap before the test
        // and the total fits the 32-bit object count.
        if (objects > 0x7FFFFFFF) {
            TIFFError(kModule, "Too many objects for input file %s", t2p->inputName);
            t2p->errorFlag = 1;
            return;
        }
    }
    // For now this is the planned total. t2p_write_pdf sizes the offset table with it and then
    // starts the count again from 0.
    t2p->objectCount = uint32_t(objects);
}

// Fills dateText with D: and 14 digits, from the TIFF's own date when it is long enough, else from
// the local clock. writeInfo calls it only while dateText is empty.
void t2p_pdf_tiff_time(PdfWriterState *t2p, TIFF *input) {
    const char *datetime = tagText(input, TIFFTAG_DATETIME);
    if (datetime && std::strlen(datetime) >= 19) {
        // Positions of the digits in a TIFF date, passing over the separators: 2008:05:18 10:20:30
        // becomes D:20080518102030. The characters are copied without a test that they are digits.
        static const int kAt[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
        t2p->dateText[0] = 'D';
        t2p->dateText[1] = ':';
        for (int i = 0; i < 14; ++i) t2p->dateText[2 + i] = datetime[kAt[i]];
        t2p->dateText[16] = '\0';
        return;
    }
    const time_t now = std::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) std::memset(&local, 0, sizeof local);
    char text[64];
    // The remainders keep each field to its width, so the text is 16 characters long, the same
    // shape as a date taken from the tag.
    std::snprintf(text, sizeof text, "D:%.4d%.2d%.2d%.2d%.2d%.2d", (local.tm_year + 1900) % 10000,
                  (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    std::snprintf(t2p->dateText, sizeof t2p->dateText, "%.16s", text);
}

// Makes the matrix that places the unit square on the box, turned or mirrored for the TIFF
// orientation. Without transposed, the box has the size of the unturned image and orientations 5
// to 8 exchange its sides. With transposed, the caller has already exchanged them and the matrix
// keeps to the box as given.
void t2p_compose_matrix(PdfBox *box, uint16_t orientation, bool transposed) {
    // Mirroring in t2p_compose_pdf_page can leave the corners in reverse order. They are sorted
    // first, so width and height are not negative and only the orientation decides about
    // mirroring.
    if (box->x1 > box->x2) std::swap(box->x1, box->x2);
    if (box->y1 > box->y2) std::swap(box->y1, box->y2);
    const float w = box->x2 - box->x1, h = box->y2 - box->y1;
    float *m = box->mat;
    for (int i = 0; i < 9; ++i) m[i] = 0.0f;
    m[0] = w;
    m[4] = h;
    m[6] = box->x1;
    m[7] = box->y1;
    m[8] = 1.0f;
    // The corner is copied because a negative scale needs the origin moved to the opposite side.
    // For orientation 3 on a box of 100 by 50 at 0,0, x runs from 100 down to 0 and y from 50 down
    // to 0, which is a half turn.
    const float x1 = box->x1, y1 = box->y1;
    if (!transposed) {
        switch (orientation) {
        case 2: m[0] = -w; m[6] = x1 + w; break;
        case 3: m[0] = -w; m[4] = -h; m[6] = x1 + w; m[7] = y1 + h; break;
        case 4: m[4] = -h; m[7] = y1 + h; break;
        case 5: m[0] = 0; m[1] = -w; m[3] = -h; m[4] = 0; m[6] = x1 + h; m[7] = y1 + w; break;
        // For an image of 100 by 50, the lower left corner goes to 0,100 and the lower right to
        // 0,0, so the result fills a page 50 wide and 100 high.
        case 6: m[0] = 0; m[1] = -w; m[3] = h; m[4] = 0; m[7] = y1 + w; break;
        case 7: m[0] = 0; m[1] = w; m[3] = h; m[4] = 0; break;
        case 8: m[0] = 0; m[1] = w; m[3] = -h; m[4] = 0; m[6] = x1 + h; break;
        default: break;
        }
    } else {
        switch (orientation) {
        case 5: m[0] = 0; m[1] = -h; m[3] = -w; m[4] = 0; m[6] = x1 + w; m[7] = y1 + h; break;
        case 6: m[0] = 0; m[1] = -h; m[3] = w; m[4] = 0; m[7] = y1 + h; break;
        case 7: m[0] = 0; m[1] = h; m[3] = w; m[4] = 0; break;
        case 8: m[0] = 0; m[1] = h; m[3] = -w; m[4] = 0; m[6] = x1 + w; break;
        default: break;
        }
    }
}

// Turns the pixel size and resolution of the current page into points, then sets the page box and
// the matrix of the image or of each tile. The resolution falls back on the defaults when it is 0,
// which also keeps the divisions below from dividing by zero.
void t2p_compose_pdf_page(PdfWriterState *t2p) {
    t2p->xres = t2p->tiffXRes;
    t2p->yres = t2p->tiffYRes;
    if (t2p->xres == 0.0f) t2p->xres = t2p->defaultXRes;
    if (t2p->yres == 0.0f) t2p->yres = t2p->defaultYRes;
    if (t2p->tiffResUnit == RESUNIT_INCH || t2p->tiffResUnit == RESUNIT_CENTIMETER) {
        // There are 72 points to an inch, so 2550 pixels at 300 give 612 points. The formula takes
        // the resolution as dots per inch for both units.
        t2p->imageWidth = float(double(t2p->tiffWidth) * 72.0 / t2p->xres);
        t2p->imageLength = float(double(t2p->tiffLength) * 72.0 / t2p->yres);
    } else {
        t2p->imageWidth = float(double(t2p->tiffWidth) / t2p->xres);
        t2p->imageLength = float(double(t2p->tiffLength) / t2p->yres);
    }
    t2p->pageWidth = t2p->imageWidth;
    t2p->pageLength = t2p->imageLength;
    PdfBox &mb = t2p->mediaBox;
    mb = PdfBox{};
    mb.x2 = t2p->pageWidth;
    mb.y2 = t2p->pageLength;
    const uint16_t o = t2p->tiffOrientation;
    // Orientations 5 to 8 turn the image on its side, so the page exchanges width and height. The
    // image box keeps the unturned size, because the matrix does the turning.
    if (o >= 5 && o <= 8) std::swap(mb.x2, mb.y2);
    PdfBox &ib = t2p->imageBox;
    ib = PdfBox{};
    ib.x2 = t2p->imageWidth;
    ib.y2 = t2p->imageLength;
    const PdfPageEntry &e = t2p->pages[t2p->currentPage];
    if (e.tileCount == 0) {
        t2p_compose_matrix(&ib, o, false);
        return;
    }
    PdfTileInfo &ti = t2p->tiles[t2p->currentPage];
    // Rounded up to count a partly filled last tile: 1000 pixels in tiles of 256 give 4 across,
    // with 232 pixels used in the last. An edge size of 0 means the tiles fit exactly.
    ti.tilesAcross = (t2p->tiffWidth + ti.tileWidth - 1) / ti.tileWidth;
    ti.tilesDown = (t2p->tiffLength + ti.tileLength - 1) / ti.tileLength;
    ti.edgeWidth = t2p->tiffWidth % ti.tileWidth;
    ti.edgeLength = t2p->tiffLength % ti.tileLength;
    const double iw = ib.x2, il = ib.y2;
    const double W = t2p->tiffWidth, L = t2p->tiffLength;
    for (uint32_t t = 0; t < ti.tileCount && t < ti.tiles.size(); ++t) {
        const uint32_t c = ti.tilesAcross ? t % ti.tilesAcross : 0, r = ti.tilesAcross ? t / ti.tilesAcross : 0;
        PdfBox &b = ti.tiles[t];
        b = PdfBox{};
        b.x1 = float(double(c) * ti.tileWidth * iw / W);
        b.x2 = float(double(c + 1) * ti.tileWidth * iw / W);
        // TIFF rows count from the top and PDF coordinates from the bottom, so row 0 gets the
        // highest y values.
        b.y1 = float(il - double(r + 1) * ti.tileLength * il / L);
        b.y2 = float(il - double(r) * ti.tileLength * il / L);
        // The last column and row end at the edge of the image, not of the tile. In an image 1000
        // pixels and 1000 points wide, the fourth tile would run from 768 to 1024 and is cut to
        // 1000.
        if (c + 1 == ti.tilesAcross) b.x2 = ib.x2;
        if (r + 1 == ti.tilesDown) b.y1 = ib.y1;
    }
    for (uint32_t t = 0; t < ti.tileCount && t < ti.tiles.size(); ++t) {
        PdfBox &b = ti.tiles[t];
        if (o == 0 || o == 1) {
            t2p_compose_matrix(&b, 0, false);
            continue;
        }
        // Each tile has to move to its new place on the page as well as be turned itself. With
        // orientation 6 and a width of 1000, a first tile from 0 to 256 is mirrored to 1000 and
        // 744; after the exchange below, that range lies on the y axis, so the left tile ends up
        // at the top.
        if (o == 2 || o == 3 || o == 5 || o == 6) {
            b.x1 = float(iw - b.x1);
            b.x2 = float(iw - b.x2);
        }
        if (o == 3 || o == 4 || o == 5 || o == 8) {
            b.y1 = float(il - b.y1);
            b.y2 = float(il - b.y2);
        }
        if (o >= 5) {
            // Both corners exchange x and y, so the box now has the turned shape. This is what the
            // transposed argument tells t2p_compose_matrix.
            std::swap(b.x1, b.y1);
            std::swap(b.x2, b.y2);
            t2p_compose_matrix(&b, o, true);
        } else {
            t2p_compose_matrix(&b, o, false);
        }
    }
}

// Writes the document from header to end marker and keeps the running byte count, which is also
// the file offset of the next object. The result is a count and not a verdict: success is known
// only from errorFlag, which may be set at any point along the way.
uint64_t t2p_write_pdf(PdfWriterState *t2p, TIFF *input, TIFF *output) {
    t2p_read_tiff_init(t2p, input);
    if (t2p->errorFlag) return 0;
    try {
        // One slot for each planned object, so that beginObject can refuse any object beyond the
        // plan.
        t2p->xrefOffsets.assign(t2p->objectCount, 0);
    } catch (const std::bad_alloc &) {
        TIFFError(kModule, "Can't allocate %lu bytes of memory for t2p_write_pdf",
                  (unsigned long)(uint64_t(t2p->objectCount) * sizeof(uint64_t)));
        t2p->errorFlag = 1;
        return 0;
    }
    t2p->objectCount = 0;
    uint64_t written = writeHeader(t2p, output);

    // These numbers hold because the three objects are written first and in this order;
    // beginObject numbers objects only by the order of its calls.
    t2p->catalogObj = 1;
    t2p->infoObj = 2;
    t2p->pagesObj = 3;
    written += beginObject(t2p, output, written);
    written += writeCatalog(t2p, output);
    written += endObject(t2p, output);
    written += beginObject(t2p, output, written);
    written += writeInfo(t2p, input, output);
    written += endObject(t2p, output);
    written += beginObject(t2p, output, written);
    written += writePages(t2p, output);
    written += endObject(t2p, output);
    if (t2p->errorFlag) return written;

    uint32_t next = 4;
    for (size_t k = 0; k < t2p->pages.size(); ++k) {
        t2p->currentPage = uint16_t(k);
        // Comes before the page object, since writePage and contentText use the page's box,
        // transfer functions and colour space.
        t2p_read_tiff_image(t2p, input);
        if (t2p->errorFlag) return written;
        // The number this page's object is about to get, which writePages has already listed.
        // Advancing by pageObjects keeps both in step.
        const uint32_t object = next;
        next += pageObjects(t2p->pages[k]);
        written += beginObject(t2p, output, written);
        written += writePage(t2p, output, object);
        written += endObject(t2p, output);
        // The content stream and its length.
        const std::string content = contentText(t2p);
        written += beginObject(t2p, output, written);
        written += _qv_pdf_put(t2p, output, "<< \n");
        // The content's length is the object after the content, so the page number plus 2.
        written += _qv_pdf_putf(t2p, output, "/Length %lu", (unsigned long)(object + 2));
        written += _qv_pdf_put(t2p, output, " 0 R \n");
        written += _qv_pdf_put(t2p, output, " >>\n");
        written += _qv_pdf_put(t2p, output, "stream\n");
        written += putBytes(t2p, output, content.data(), content.size());
        written += _qv_pdf_put(t2p, output, "\nendstream\n");
        written += endObject(t2p, output);
        // The helpers that take the address of the offset advance it themselves, so their results
        // are not added here.
        writeLength(t2p, output, &written, content.size());
        // The order of the extra objects is fixed: writePage expects the graphics state directly
        // after the content length, and the images after the last extra.
        if (t2p->transferCount) writeTransfer(t2p, output, &written);
        if (t2p->colorSpace & T2P_CS_ICCBASED) writeIcc(t2p, output, &written);
        if (t2p->errorFlag) return written;
        const PdfPageEntry &e = t2p->pages[k];
        if (e.tileCount == 0) {
            writeImage(t2p, input, output, &written, 0);
        } else {
            for (uint32_t t = 1; t <= e.tileCount && !t2p->errorFlag; ++t) writeImage(t2p, input, output, &written, t);
        }
        if (t2p->errorFlag) return written;
    }
    // Checks the plan against what was written. If fewer objects came out than were counted, page
    // references computed from the plan would point at wrong objects, so the document is refused.
    if (t2p->objectCount != t2p->xrefOffsets.size()) {
        TIFFError(kModule, "Wrote %lu objects of %lu counted for %s", (unsigned long)t2p->objectCount,
                  (unsigned long)t2p->xrefOffsets.size(), t2p->inputName);
        t2p->errorFlag = 1;
        return written;
    }
    // The offset of the xref keyword, taken before the table is written, for the startxref entry
    // that readers look up first.
    t2p->startXref = written;
    if (written > QV_PDF_MAX_FILE_BYTES) {
        TIFFError(kModule, "Can't write %s: the PDF is larger than 4 GB", t2p->outputName ? t2p->outputName : "-");
        t2p->errorFlag = 1;
        return written;
    }
    written += writeXref(t2p, output);
    written += writeTrailer(t2p, output);
    // From here on libtiff's own output is dropped, so that closing the handle cannot add TIFF
    // data behind the end marker.
    t2p->outputDisabled = 1;
    return written;
}

// Converts the TIFF, or a range of its pages, into a PDF and returns 0 on success and 1 on
// failure. A regular output file is replaced only at the very end, so an earlier file of that name
// survives a failed conversion.
int _QVConvertTifToPdf(BarcodeState *state, const char *inputName, const char *outputName, int firstPage,
                       int lastPage, const char *keywords) {
    if (!inputName || !outputName || !*outputName) {
        // The PDF never goes to the standard output: a caller without a name
        // gets a failure, not a PDF mixed into its own output.
        TIFFError(kModule, "Can't open output file %s for writing", outputName ? outputName : "(none)");
        return 1;
    }
    // The range is kept in 16 bits, so larger numbers are refused before the casts could change
    // them. Zero is allowed as first page and means the whole file.
    if (firstPage < 0 || firstPage > 65535 || lastPage < 0 || lastPage > 65535) {
        TIFFError(kModule, "No support for pages %d to %d of %s", firstPage, lastPage, inputName);
        return 1;
    }
    // Checked before anything is opened: the output must never truncate the input.
    if (sameFile(inputName, outputName)) {
        TIFFError(kModule, "Can't write output file %s: it is the input file", outputName);
        return 1;
    }
    PdfWriterState *t2p = t2p_init();
    if (!t2p) return 1;
    // The configured resolution is taken only when PdfInput is set; otherwise, or without a state,
    // the value is 0.
    t2p->forcedDpi = state && state->PdfInput ? state->PdfDpi : 0;
    // Both names are kept as pointers, not copies. That holds because the writer's state is freed
    // before this function returns.
    t2p->inputName = inputName;
    t2p->outputName = outputName;
    if (keywords) {
        try {
            // The terminating zero is stored too, because writeInfo reads the vector as a C
            // string.
            t2p->keywords.assign(keywords, keywords + std::strlen(keywords) + 1);
            t2p->hasKeywords = true;
        } catch (const std::bad_alloc &) {
            TIFFError(kModule, "Can't allocate %u bytes of memory for main", unsigned(std::strlen(keywords) + 1));
            t2p_free(t2p);
            return 1;
        }
    }
    t2p->firstPage = uint16_t(firstPage);
    t2p->lastPage = uint16_t(lastPage);
    t2p->defaultCompression = T2P_COMPRESS_JPEG;

    // Opened before the output, so an input that cannot be read leaves no temporary file behind.
    TIFF *input = _qv_tiff_open(state, inputName, "r");
    if (!input) {
        TIFFError(kModule, "Can't open input file %s for reading", inputName);
        t2p_free(t2p);
        return 1;
    }

    // A regular file (or a new one) is written under a temporary name in its
    // folder and renamed once whole; a device is written in place.
    std::string target = outputName, temporary;
    struct stat st;
    bool inPlace = false;
    if (::stat(outputName, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            // When the output name is a symbolic link, the path behind it is replaced and the link
            // stays. If the path cannot be resolved, the given name is used.
            char *real = ::realpath(outputName, nullptr);
            if (real) {
                target = real;
                std::free(real);
            }
        } else {
            inPlace = true;
        }
    }
    FILE *file = nullptr;
    if (inPlace) {
        file = _qv_fopen(state, outputName, "wb");
    } else {
        for (int tries = 0; tries < 100 && !file; ++tries) {
            char leaf[64];
            // The process number separates names between processes and the atomic counter between
            // threads and calls in one process.
            std::snprintf(leaf, sizeof leaf, ".kb-pdf-%ld-%u.tmp", long(getpid()), g_tempCounter.fetch_add(1));
            // In the same folder as the target, since rename works only within one file system.
            temporary = folderOf(target) + leaf;
            // O_EXCL makes the call fail when the name exists, so a file already there is never
            // opened or truncated. Only that failure leads to another try with a new name; any
            // other ends the loop.
            const int fd = _qv_open(state, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                break;
            }
            file = ::fdopen(fd, "wb");
            if (!file) {
                ::close(fd);
                ::unlink(temporary.c_str());
                break;
            }
        }
    }
    if (!file) {
        TIFFError(kModule, "Can't open output file %s for writing", outputName);
        TIFFClose(input);
        t2p_free(t2p);
        return 1;
    }
    t2p->outputFile = file;
    // Clean-up for failures after the file is open: it closes the file and removes the temporary
    // one. A device written in place is not removed.
    auto discard = [&]() {
        if (t2p->outputFile) std::fclose(t2p->outputFile);
        t2p->outputFile = nullptr;
        if (!inPlace) ::unlink(temporary.c_str());
    };

    // libtiff writes a TIFF header when it opens a handle for writing; it is
    // kept out of the file, which then begins with the PDF header also where
    // the output cannot seek.
    t2p->outputDisabled = 1;
    // The writer's state is the client data, so the procedures find the file and the disabled flag
    // through it. It must therefore stay alive until this handle is closed.
    TIFF *output = TIFFClientOpenExt(outputName, "w", static_cast<thandle_t>(t2p), _qv_tiff_proc_fail,
                                     _qv_pdf_out_write, _qv_pdf_out_seek, _qv_tiff_proc_zero, _qv_tiff_proc_fail64,
                                     _qv_tiff_proc_map_fail, _qv_noop, _qv_tiff_open_options(state));
    if (!output) {
        TIFFError(kModule, "Can't initialize output descriptor");
        discard();
        TIFFClose(input);
        t2p_free(t2p);
        return 1;
    }
    _qv_pdf_out_seek(static_cast<thandle_t>(t2p), 0, SEEK_SET);
    // The first byte that reaches the file is now the first of the PDF, which the offsets in the
    // cross-reference table depend on.
    t2p->outputDisabled = 0;
    t2p->outputWritten = 0;

    t2p_write_pdf(t2p, input, output);
    // t2p_write_pdf can return early with output still enabled, and TIFFClose may write a
    // directory, so the output is disabled again before closing.
    t2p->outputDisabled = 1;
    TIFFClose(output);
    TIFFClose(input);

    bool failed = t2p->errorFlag != 0;
    if (!failed) {
        FILE *f = t2p->outputFile;
        t2p->outputFile = nullptr;
        // Buffered bytes may fail to be stored only now, so both results are checked before the
        // rename. Closing is done even when flushing failed, so the file is not left open.
        const bool flushed = std::fflush(f) == 0;
        const bool closed = std::fclose(f) == 0;
        if (!flushed || !closed) {
            TIFFError(kModule, "Can't write output file %s: %s", outputName, std::strerror(errno));
            failed = true;
            if (!inPlace) ::unlink(temporary.c_str());
        } else if (!inPlace && std::rename(temporary.c_str(), target.c_str()) != 0) {
            TIFFError(kModule, "Can't write output file %s: %s", outputName, std::strerror(errno));
            ::unlink(temporary.c_str());
            failed = true;
        }
    } else {
        discard();
    }
    if (failed) TIFFError(kModule, "An error occurred creating output PDF file");
    t2p_free(t2p);
    return failed ? 1 : 0;
}

// Passes the range on unchanged and returns the conversion's result, 0 or 1. A null name is left
// for _QVConvertTifToPdf to refuse; only the message here needs a text in its place.
int _qv_split_pdf_writer(BarcodeState *state, const char *tiffName, const char *pdfName, int firstPage,
                         int lastPage, const char *keywords) {
    // A document of more pages than the writer numbers is refused whole: a page
    // number cut to 16 bits would write another range under the document's name.
    if (firstPage < 0 || lastPage < 0 || firstPage > 65535 || lastPage > 65535) {
        TIFFError(kModule, "No support for pages %d to %d of %s", firstPage, lastPage, tiffName ? tiffName : "");
        return 1;
    }
    return _QVConvertTifToPdf(state, tiffName, pdfName, firstPage, lastPage, keywords);
}
