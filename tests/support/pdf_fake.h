// A scripted PDF back end for tests of the PDF road: it answers every call of
// the back end's table from a script (pages with their size, text, images and
// what a render shows; failures at chosen calls) and records each call with its
// arguments and whether the calling thread held the PDF mutex.
//
// Renders are real image bytes made from the page's content: an 8-bit grey BMP
// for render option 0, a 1-bit Group 4 TIFF for option 10; DrawPage gives the
// content's pixels at the depth asked. Page writes write real files: a TIFF of
// the pages of the range, or a small stand-in PDF naming its range.
//
// One fake at a time: constructing it installs its table as the library's PDF
// back end, destroying it puts the library's own back.
#pragma once

#include <string>
#include <vector>

#include "files/pdf_backend.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace kbtest {

struct FakePdfImage {
    // Placement on the page in points (left and right edges, top and bottom).
    double left = 0, top = 0, right = 612, bottom = 792;
    int kind = 1;   // property 400: 1 JPEG, 2 BMP, 3 TIFF, 4 cannot be extracted
    Bytes bytes;    // what extracting it gives
};

struct FakePdfPage {
    double width = 612, height = 792;  // points
    std::string text;
    std::vector<FakePdfImage> images;
    Page content;  // what a render or a draw of the page shows
};

struct FakePdfScript {
    std::vector<FakePdfPage> pages;
    std::string password;          // the file's password; empty: none needed
    bool createFails = false;      // CreateLibrary gives 0
    bool missingEntry = false;     // the table has no DAGetPageCount
    bool notOpened = false;        // every open fails with an error other than 404
    bool pdfiumRefused = false;    // SetPDFiumFileName gives 0
    bool rendererRefused = false;  // SetDPLRFileName gives 0
    bool imageListFails = false;   // page image lists give 0
    bool renderEmpty = false;      // renders give no bytes
    bool renderCut = false;        // renders give a BMP cut short after its headers
    bool drawFails = false;        // DrawPage gives 0
    bool writeFails = false;       // page-range writes give 0 (and write nothing)
};

struct FakePdfCall {
    std::string name;
    std::vector<std::string> args;  // every argument after the library object, as text
    bool mutexHeld = false;         // the calling thread held the PDF mutex
};

class FakePdf {
public:
    explicit FakePdf(FakePdfScript script);
    ~FakePdf();
    FakePdf(const FakePdf &) = delete;
    FakePdf &operator=(const FakePdf &) = delete;

    const PdfBackend *Table() const;
    std::vector<FakePdfCall> Calls() const;
    // The names of the calls in order, joined by ' '.
    std::string Names() const;
    // Every call named name, in order.
    std::vector<FakePdfCall> CallsOf(const std::string &name) const;
    void Clear();
    // Library objects made and not released.
    int OpenLibraries() const;
};

// A one-page script whose page shows content (rendered) and, when image is not
// empty, holds one image covering the whole page with those bytes and kind.
FakePdfPage FakePage(const Page &content, const Bytes &image = Bytes(), int kind = 1);

}  // namespace kbtest
