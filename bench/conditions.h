// Corpus conditions: small images of one symbol each, drawn as reader tests draw
// them (zint at 2 to 4 px a module, a box-filter resize to a fractional module
// size, a white border of 20 to 30 px, grey), under one hard condition each:
// fractional module sizes, symbols cut by the image edge, any rotation,
// perspective, EAN/UPC add-ons. From a random stream of their own, so that the
// pages of GenerateCorpus and GenerateTiltedCorpus stay the same for a seed.
#pragma once

#include <string>
#include <vector>

#include "corpus.h"

struct Condition {
    const char *name;         // short name, for the report and the file names
    const char *description;  // what the images hold
    bool addOns;              // read with the EAN/UPC add-on readers on
};

// The conditions, in report order.
const std::vector<Condition> &Conditions();

struct ConditionImage {
    CorpusPage page;     // the file and its one symbol (truth)
    int condition = 0;   // index into Conditions()
    double module = 0;   // pixels a module after the resize
    std::string detail;  // the condition's own parameter: cut side and share, angle, corner moves
};

// perCondition images of every condition into folder (created if missing), PNG
// files cNAME-NNNN.png, with their truth in conditions-truth.tsv. For cut
// symbols the truth is the whole symbol's value: any other value is wrong.
std::vector<ConditionImage> GenerateConditions(unsigned seed, int perCondition, const std::string &folder);
