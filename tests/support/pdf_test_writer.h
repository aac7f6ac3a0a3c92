// A small PDF writer for tests: pages that hold scanned images (Group 4 CCITTFax, JPEG,
// Flate grey or bits, a 1-bit image with an inverting Decode array, an image mask), black
// rectangles (the bars of a symbol drawn as vector graphics) and a line of text, with any
// page size and /Rotate; plus the qpdf runs that the PDF tests check files with. Every file
// has a correct cross-reference table, so it passes qpdf --check as written.
//
// Placement: points on the page as it is stored (before /Rotate), from its top-left corner,
// y down, as a scanned page is seen.
#pragma once

#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace kbtest {

enum class PdfCoding {
    Group4,          // CCITTFax K -1, 1 bit, 0 black (BlackIs1 false)
    Jpeg,            // DCT, grey
    JpegRgb,         // DCT, three components
    Flate,           // 8-bit grey
    FlateBits,       // 1 bit, 0 black
    FlateMinIsWhite, // 1 bit stored with 1 black, and Decode [1 0] to show it
    ImageMask,       // 1-bit /ImageMask painted in black, 0 paints
};

struct PdfImage {
    const Page *page = nullptr;  // the image's pixels
    PdfCoding coding = PdfCoding::Group4;
    double x = 0, y = 0, width = 0, height = 0;  // where it lies, in points
    int threshold = 128;                         // 1-bit codings: grey below it is black
    int jpegQuality = 90;
    int declaredWidth = 0, declaredHeight = 0;   // > 0: the size the dictionary claims instead
};

struct PdfBar {
    double x = 0, y = 0, width = 0, height = 0;  // a filled black rectangle, in points
};

struct PdfPage {
    double width = 612, height = 792;  // points
    int rotate = 0;
    std::vector<PdfImage> images;      // painted in order
    std::vector<PdfBar> bars;
    std::string text;                  // shown in Helvetica 12 near the top-left; ASCII
};

// A document of these pages (none: a document with zero pages). False when an image
// cannot be coded.
bool WritePdf(Bytes &out, const std::vector<PdfPage> &pages);
bool WritePdf(const std::string &path, const std::vector<PdfPage> &pages);

// A scanned page: the page is the size of the image at dpi, and the image fills it.
PdfPage ScannedPdfPage(const Page &image, double dpi, PdfCoding coding);

// The dark modules of a symbol as rectangles modulePoints a module (a fraction of a point
// gives fractional pixels at every dpi), the top-left of the symbol's own image (margin
// included) at (x, y): one rectangle for each bar of a linear symbol, runs of dark
// modules row by row for a stacked or matrix one.
std::vector<PdfBar> SymbolBars(const Symbol &symbol, double x, double y, double modulePoints);

// Runs a program (no shell) and gives its exit code, -1 when it could not run; its
// standard output is kept in *output when given.
int RunProgram(const std::vector<std::string> &argv, std::string *output = nullptr);
// qpdf --encrypt user owner 256 -- in out: true when qpdf wrote the copy.
bool EncryptPdf(const std::string &in, const std::string &out, const std::string &user, const std::string &owner);
// qpdf --check passes (exit code 0, or 3 for warnings only when allowWarnings).
bool QpdfCheck(const std::string &path, bool allowWarnings = false);
// qpdf --show-npages; -1 when qpdf cannot read the file.
int QpdfPageCount(const std::string &path);

}  // namespace kbtest
