// The readers the benchmark compares, all fed the same decoded page pixels
// (8-bit grey, 0 = black, top row first), plus the library itself, which also
// gets the page's file name so that its own file road is measured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height bytes, top row first
};

struct Read {
    std::string symbology;  // the library's type names: "CODE39", "CODE128", "EAN13", ...
    std::string text;
    // Where the library says it found the symbol (its page from 1 and its
    // rectangle); the peers leave these at 0.
    int page = 0, left = 0, top = 0, right = 0, bottom = 0;
    // The direction it was read in and the number of reads that agreed on it
    // (the library's own; the peers leave them at 0).
    int direction = 0, hits = 0;
};

// What the readers are asked for beyond the symbologies of the document
// corpus: the condition images also hold MicroPDF417 and DataBar Expanded, and
// some of them EAN/UPC add-ons.
struct ReaderSettings {
    bool conditions = false;  // the symbologies of the condition images on
    bool addOns = false;      // the EAN/UPC add-on readers on
    bool everySymbology = false;  // the library with every symbology it reads on
    // The reader's own defaults: the library's default symbologies, ZXing-C++'s
    // default hints (every format it reads), ZBar's default configuration.
    bool defaults = false;
    // Each page read with the symbologies it holds alone (Reader::onlyThese is
    // called before every page).
    bool pageSymbologies = false;
    // QR Code, DataMatrix and PDF417: the library with its defaults and those on,
    // ZXing-C++ asked for those formats alone.
    bool twoD = false;
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual const char *name() const = 0;
    // False when the reader could not be set up at all (the report then says so).
    virtual bool ready() const { return true; }
    // False when the reader reads this file by itself, so that the benchmark
    // does not decode pixels it would not use (and time them as its work).
    virtual bool needsPixels(const std::string &) const { return true; }
    // The symbologies of the next page, by the library's type names (only with
    // ReaderSettings::pageSymbologies; outside the timed read).
    virtual void onlyThese(const std::vector<std::string> &) {}
    virtual std::vector<Read> read(const GreyPage &page, const std::string &fileName) = 0;
};

std::unique_ptr<Reader> MakeZxingReader(const ReaderSettings &settings = ReaderSettings());
std::unique_ptr<Reader> MakeZbarReader(const ReaderSettings &settings = ReaderSettings());
// libraryPath: the built shared library. It is loaded at run time so that the
// benchmark builds whatever the library exports today; entries it does not have
// yet simply read nothing.
std::unique_ptr<Reader> MakeLibraryReader(const std::string &libraryPath,
                                          const ReaderSettings &settings = ReaderSettings());
