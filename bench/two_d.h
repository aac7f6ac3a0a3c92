// The 2-D sets: QR Code, DataMatrix and PDF417 away from square, as scanned
// documents and photographs show them: on A4 text pages at 300 dpi turned 5 to
// 40 degrees (1-bit and grey), alone at 1.5 to 2 px a module, with their
// corners moved, and large QR versions at any angle. Drawn with the page
// helper of the tests, from a random stream of their own, so that the corpus,
// its tilted pages and the conditions stay the same for a seed.
#pragma once

#include <string>
#include <vector>

#include "corpus.h"

struct TwoDSet {
    const char *name;         // short name, for the report and the file names
    const char *description;  // what the images hold
};

// The sets, in report order.
const std::vector<TwoDSet> &TwoDSets();

struct TwoDImage {
    CorpusPage page;     // the file and its one symbol (truth)
    int set = 0;         // index into TwoDSets()
    double module = 0;   // pixels a module on the image
    std::string detail;  // angle, corner moves, blur
};

// The images of every set into folder (created if missing), share times the
// full count of each set (at least one image a set); truth in twod-truth.tsv.
std::vector<TwoDImage> GenerateTwoDSets(unsigned seed, double share, const std::string &folder);
