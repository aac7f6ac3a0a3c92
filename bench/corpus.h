// The benchmark corpus: document pages with zint symbols at random places,
// sizes, skews and right angles, text-like clutter, blur and noise, written as
// Group 4 TIFF, grey TIFF, PNG and JPEG. Seeded: the same seed gives the same files.
#pragma once

#include <random>
#include <string>
#include <vector>

struct TruthSymbol {
    std::string symbology;  // the library's type name of the symbol
    std::string text;       // the value a reader must return
    double angle = 0;       // degrees the symbol was turned by, clockwise
};

struct CorpusPage {
    std::string file;
    int dpi = 0;
    std::string format;  // "tiff-g4", "tiff-grey", "png", "jpeg"
    std::vector<TruthSymbol> symbols;
};

// Every symbology the generator draws, by the library's type name.
const std::vector<std::string> &CorpusSymbologies();

// A value of one of those symbologies as the corpus draws it: the zint symbology, the data
// given to zint and the value a reader must return. False for a name the corpus does not draw.
bool DrawCorpusValue(const std::string &symbology, std::mt19937 &rng, int &zintSymbology, std::string &data,
                     std::string &truth);

// Writes pageCount pages and truth.tsv into folder (created if missing).
std::vector<CorpusPage> GenerateCorpus(unsigned seed, int pageCount, const std::string &folder);

// Pages like those above whose symbols all sit 5 to 40 degrees off square (every
// symbology and page kind in turn), from a random stream of their own: the pages
// of GenerateCorpus stay the same for a seed. Files tiltNNNN.*, truth in
// tilt-truth.tsv.
std::vector<CorpusPage> GenerateTiltedCorpus(unsigned seed, int pageCount, const std::string &folder);
