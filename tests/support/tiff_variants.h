// Source TIFF files in the layouts that scanners, fax servers and archives
// write, for the tests of the TIFF-to-PDF writer: Group 4 in one strip, JPEG in
// several strips with and without shared tables, Deflate and LZW grey,
// min-is-white samples, palettes, tiles with edge tiles, turned pages, transfer
// functions, white points and multi-page batches. Every page shows real symbols
// from zint at fractional module sizes (drawn on a larger page, then
// box-resized), among lines of text.
//
// Each variant also gives the pages as a PDF of it must show them: grey, top
// row first, the TIFF's orientation applied, with the resolution at which a
// render of the PDF page has exactly the page's pixel size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/symbol_page.h"

namespace kbtest {

struct ShownPage {
    Page page;               // what the PDF page shows, top row first
    double xdpi = 0, ydpi = 0;  // of the page as shown (after the orientation)
};

struct TiffVariant {
    const char *name;
    // The filter of every image stream the writer must give for it ("/CCITTFaxDecode",
    // "/DCTDecode" or "/FlateDecode"), one per page, separated by blanks.
    const char *filters;
    // True when the image data stays lossless on its way into the PDF (Group 4 and
    // Deflate): a render at the page's resolution equals the decoded TIFF exactly.
    bool lossless;
    // Writes the file; shown receives the pages as the PDF must show them.
    bool (*write)(const std::string &path, std::vector<ShownPage> *shown);
};

// Every variant, in a fixed order.
const std::vector<TiffVariant> &TiffVariants();
const TiffVariant *FindTiffVariant(const std::string &name);

// A page of a document: text lines, a Code 128 symbol of the value at 1.3 pixels a
// module and a DataMatrix of it at 2.6 (both drawn at 2 and 4 and resized), and
// with greyTones a grey ramp and a little noise, as scanned photographs and forms
// have. An empty value draws no symbol. width x height pixels; seed varies the text.
Page DocumentPage(int width, int height, const std::string &value, uint32_t seed, bool greyTones);

// A scanned batch: documents whose first page carries the document's number as
// Code 128 (or Code 39) at 1.6 pixels a module, the other pages only text.
// Most pages are Group 4 at 200 dpi; every third page is grey JPEG and one is
// grey LZW, as mixed scanners hand them over.
struct BatchDocument {
    std::string value;  // the number on its first page
    int firstPage = 0;  // from 1
    int pages = 0;
};
// Writes the batch; documents and shown receive what it holds.
bool WriteScanBatch(const std::string &path, const std::vector<int> &documentLengths, uint32_t seed,
                    std::vector<BatchDocument> *documents, std::vector<ShownPage> *shown);

// A multi-page TIFF of `pages` pages of one kind, for the benchmark: A4 at 200 dpi,
// Group 4 in one strip each (jpeg false) or grey JPEG (jpeg true) in strips of 64
// rows with shared tables.
bool WriteBenchTiff(const std::string &path, int pages, bool jpeg, uint32_t seed);

}  // namespace kbtest
