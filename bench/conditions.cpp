// The corpus conditions, drawn with the same page helper as the tests.

#include "conditions.h"

#include <sys/stat.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

// Draws small images of one symbol each under a hard reading condition and writes them as PNG
// files with a table of the right answers. GenerateConditions deals the image numbers out to
// threads; MakeOne draws a value, renders it with zint, shrinks it to a fractional module size,
// then cuts, turns, warps or just borders it. The enumerators are indices, so their order must
// match the entries of kConditions and kSymbologies. Threads share the constant tables and a
// result vector in which each fills its own elements. An image whose symbol could not be drawn
// comes back without one and is dropped before the table is written.
enum Kind { kFractional, kCut, kRotated, kPerspective, kAddOns };

// MakeOne puts the short name into the file name, so it must hold no character that a path cannot
// take. The flag makes DrawValue append an add-on to the data and the truth.
const std::vector<Condition> kConditions = {
    {"fractional", "Codabar, Interleaved 2 of 5, GS1 DataBar, DataBar Expanded and Expanded Stacked at 1.0 to 3.0 px a module",
     false},
    {"cut", "Codabar, Interleaved 2 of 5, EAN-13 and Code 128 cut by the image edge (25 to 97 % of the symbol "
            "and its quiet zones kept, either side), 1.5 to 3.0 px a module; only the whole symbol's value is right",
     false},
    {"rotated", "every linear symbology of the corpus and DataMatrix, turned by 0 to 360 degrees, 1.5 to 3.0 px a "
                "module (DataMatrix 2.0 to 3.5)",
     false},
    {"perspective", "PDF417, MicroPDF417 and DataMatrix with each corner moved by 5 to 12 % of the symbol's size, "
                    "2.0 to 3.0 px a module",
     false},
    {"add-ons", "EAN-13 and UPC-A with a 2- or 5-digit add-on as zint prints it (add-on bars shorter), 1.5 to 2.5 px a "
                "module; read with the add-on readers on; a read without its add-on counts as not read",
     true},
};

// What each condition draws, in turn.
const std::vector<std::vector<const char *>> kSymbologies = {
    {"CODABAR", "CODE25", "DATABAR", "DATABAR-EXP", "DATABAR-EXPSTK"},
    {"CODABAR", "CODE25", "EAN13", "CODE128"},
    {"CODE39", "CODE128", "CODE25", "CODABAR", "CODE93", "EAN13", "EAN8", "UPCA", "UPCE", "DATABAR", "DATAMATRIX",
     "DATAMATRIX"},
    {"PDF417", "MICROPDF417", "DATAMATRIX"},
    {"EAN13", "UPCA"},
};

// Every position of the alphabet is equally likely, so a character listed twice comes up twice as
// often. The alphabet must not be empty, since its length is the divisor.
std::string FromAlphabet(std::mt19937 &rng, const char *alphabet, int n) {
    std::string s;
    const size_t m = std::char_traits<char>::length(alphabet);
    for (int i = 0; i < n; i++) s += alphabet[rng() % m];
    return s;
}

// A GTIN-14 with its check digit.
std::string Gtin14(std::mt19937 &rng) {
    std::string g = FromAlphabet(rng, "0123456789", 13);
    int sum = 0;
    // The weights run 3, 1, 3 and so on from the left. Twelve zeros and a final 1 give the sum 3
    // and the check digit 7; the outer modulo turns the 10 of a sum such as 40 into 0.
    for (int i = 0; i < 13; i++) sum += (g[i] - '0') * (i % 2 == 0 ? 3 : 1);
    g += static_cast<char>('0' + (10 - sum % 10) % 10);
    return g;
}

// The symbology drawn, the zint symbology, its options, the data and the truth.
// DataBar Expanded truths are the element string without brackets or
// separators (the report compares DataBar values that way); Codabar truths
// lack the start and stop characters; add-on truths are "main add-on".
bool DrawValue(const std::string &name, bool addOn, std::mt19937 &rng, int &zintSymbology, kbtest::SymbolOptions &so,
               std::string &data, std::string &truth, std::string &truthType) {
    // Set afresh on each call, so a retry does not pile a second add-on suffix onto the first.
    truthType = name;
    if (name == "CODABAR") {
        // Long enough that no reader's minimum length refuses it; the three-wide-bar
        // characters as often as digits.
        truth = FromAlphabet(rng, "0123456789:/.+-$:/.+", 6 + rng() % 11);
        const char *guards = "ABCD";
        // The guards go to zint only; truth keeps the bare characters between them.
        data = std::string(1, guards[rng() % 4]) + truth + guards[rng() % 4];
        zintSymbology = BARCODE_CODABAR;
        return true;
    }
    if (name == "CODE25") {
        // Interleaved 2 of 5 codes digits in pairs, so the length is even: 6 to 20 digits.
        truth = data = FromAlphabet(rng, "0123456789", 2 * (3 + rng() % 8));
        zintSymbology = BARCODE_C25INTER;
        return true;
    }
    if (name == "DATABAR-EXP" || name == "DATABAR-EXPSTK") {
        const std::string gtin = Gtin14(rng);
        const std::string serial = FromAlphabet(rng, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                                3 + rng() % 8);
        // The brackets tell zint where each application identifier starts; the truth is built
        // beside it from the same parts, so both must change together.
        data = "[01]" + gtin + "[21]" + serial;
        truth = "01" + gtin + "21" + serial;
        if (rng() % 2) {
            char date[8];
            // Days stop at 28, so that every month has the day drawn. Six digits and the
            // terminator fit the 8-byte buffer.
            const unsigned year = 20 + rng() % 15, month = 1 + rng() % 12, day = 1 + rng() % 28;
            std::snprintf(date, sizeof date, "%02u%02u%02u", year, month, day);
            data += std::string("[17]") + date;
            truth += std::string("17") + date;
        }
        so.inputMode = GS1_MODE;
        if (name == "DATABAR-EXP") {
            zintSymbology = BARCODE_DBAR_EXP;
        } else {
            zintSymbology = BARCODE_DBAR_EXPSTK;
            so.option2 = 1 + rng() % 4;  // segment pairs a row
        }
        return true;
    }
    if (name == "MICROPDF417") {
        std::string s;
        const int n = 8 + rng() % 33;
        // Printable ASCII, 32 to 126, which also keeps tabs and line breaks out of the truth
        // table.
        for (int i = 0; i < n; i++) s += static_cast<char>(32 + rng() % 95);
        truth = data = s;
        zintSymbology = BARCODE_MICROPDF417;
        return true;
    }
    // The other names come from the table in corpus.cpp. False means the name is not in it, which
    // no new draw can change, so the caller stops trying.
    if (!DrawCorpusValue(name, rng, zintSymbology, data, truth)) return false;
    if (addOn) {
        const std::string add = FromAlphabet(rng, "0123456789", rng() % 2 ? 5 : 2);
        // zint takes the add-on after a plus sign, while the truth has a space: 12 digits and the
        // add-on 42 become "...+42" and "... 42", with the type EAN13+2. The truth of the main
        // symbol is already complete here, check digit included.
        data += "+" + add;
        truth += " " + add;
        truthType += "+" + std::to_string(add.size());
    }
    return true;
}

// Wraps the shrunk page as a symbol again, so that PageWithSymbol can turn it. The grey buffer
// must hold width times height pixels, as it does in a page.
kbtest::Symbol SymbolFromPage(const kbtest::Page &page) {
    kbtest::Symbol s;
    s.width = page.width;
    s.height = page.height;
    s.grey = page.grey;
    return s;
}

// A copy with white added: each side its own number of pixels.
kbtest::Page AddBorder(const kbtest::Page &in, int left, int top, int right, int bottom) {
    // The four widths must not be negative. A width of 0 leaves the symbol touching that image
    // edge, which is what the cut condition relies on.
    kbtest::Page out = kbtest::MakePage(in.width + left + right, in.height + top + bottom);
    for (int y = 0; y < in.height; y++)
        std::copy(in.grey.begin() + static_cast<size_t>(y) * in.width,
                  in.grey.begin() + static_cast<size_t>(y + 1) * in.width,
                  out.grey.begin() + static_cast<size_t>(y + top) * out.width + left);
    return out;
}

// Columns [from, to) of the page.
kbtest::Page Columns(const kbtest::Page &in, int from, int to) {
    // Needs 0 <= from < to <= in.width; the row copies do not check it.
    kbtest::Page out = kbtest::MakePage(to - from, in.height);
    for (int y = 0; y < in.height; y++)
        std::copy(in.grey.begin() + static_cast<size_t>(y) * in.width + from,
                  in.grey.begin() + static_cast<size_t>(y) * in.width + to,
                  out.grey.begin() + static_cast<size_t>(y) * out.width);
    return out;
}

// The symbol seen in perspective: each corner of the image moved by `share` of
// its width and height in a direction of its own.
kbtest::Page Perspective(const kbtest::Page &in, double share, std::mt19937 &rng, std::string &detail) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "corners moved %.1f %%", 100 * share);
    // The text records the share asked for, not where each corner went.
    detail = buf;
    return kbtest::Perspective(in, share, rng);
}

std::mt19937 ImageStream(unsigned seed, int condition, int index) {
    // Each image seeds its own generator from its condition and index, so its content depends
    // neither on the number of threads nor on how many images are drawn. The constant keeps the
    // sequence apart from the one PageStream builds in corpus.cpp.
    std::seed_seq seq{seed, static_cast<unsigned>(condition), static_cast<unsigned>(index), 0xC0DD17u};
    return std::mt19937(seq);
}

// Both ends can come up: the remainder runs from 0 to 100000. The result moves in steps of a
// hundred-thousandth of the range.
double Uniform(std::mt19937 &rng, double lo, double hi) { return lo + (hi - lo) * (rng() % 100001) / 100000.0; }

ConditionImage MakeOne(unsigned seed, int condition, int index, const std::string &folder) {
    std::mt19937 rng = ImageStream(seed, condition, index);
    const Condition &c = kConditions[condition];
    const auto &names = kSymbologies[condition];
    // Names are taken in turn, so a name listed twice, as DATAMATRIX is for the rotated images,
    // gets two images of every twelve.
    const std::string name = names[index % names.size()];
    ConditionImage out;
    out.condition = condition;
    // The resolution only labels the file and the result; sizes here are set in pixels a module.
    out.page.dpi = 200;
    out.page.format = "png";
    // A value zint refuses (rare) is drawn again.
    kbtest::Symbol symbol;
    std::string truth, truthType;
    const bool twoD = name == "PDF417" || name == "MICROPDF417" || name == "DATAMATRIX";
    // A retry goes on with the same generator, so it draws a new value and new sizes, yet the
    // outcome stays the same for a seed.
    for (int tries = 0; tries < 10 && !symbol.ok(); tries++) {
        kbtest::SymbolOptions so;
        // The helper adds no margin; zint is asked for the quiet zones instead, so they are
        // shrunk, cut or warped along with the bars.
        so.quietModules = 0;
        so.outputOptions = BARCODE_QUIET_ZONES;
        if (!twoD && name.rfind("DATABAR", 0) != 0)
            so.heightModules = static_cast<float>(name == "EAN13" || name == "UPCA" ? 40 + rng() % 21 : 25 + rng() % 26);
        int zintSymbology = 0;
        std::string data;
        if (!DrawValue(name, c.addOns, rng, zintSymbology, so, data, truth, truthType)) break;
        // The later tests override the defaults. DataMatrix, the one 2-D symbology among the
        // rotated images, gets 2.0 to 3.5.
        double lo = 1.5, hi = 3.0;
        if (condition == kFractional) lo = 1.0;
        if (condition == kRotated && twoD) lo = 2.0, hi = 3.5;
        if (condition == kPerspective) lo = 2.0;
        if (condition == kAddOns) hi = 2.5;
        out.module = Uniform(rng, lo, hi);
        // Rendering is at least as coarse as the target, so the resize never enlarges. A module of
        // 2.3 with a draw of 2 is rendered at 3 px and scaled by 0.767: a symbol 300 px wide
        // becomes 230.
        const int rendered = std::max(static_cast<int>(std::ceil(out.module)), 2 + static_cast<int>(rng() % 3));
        symbol = kbtest::RenderSymbol(zintSymbology, data, rendered, so);
        if (!symbol.ok()) continue;
        // The box filter to the fractional module size.
        const double f = out.module / rendered;
        // Sizes are rounded to whole pixels and kept at 1 or more, so the module size in the file
        // can differ slightly from out.module.
        kbtest::Page small = kbtest::Resize(kbtest::PageWithSymbol(symbol), std::max(1, static_cast<int>(std::lround(symbol.width * f))),
                                            std::max(1, static_cast<int>(std::lround(symbol.height * f))));
        const int border = 20 + rng() % 11;
        kbtest::Page page;
        char buf[96];
        if (condition == kCut) {
            const double keep = Uniform(rng, 0.25, 0.97);
            // The share counts from the image with its quiet zones: 200 px at 0.25 keeps 50
            // columns.
            const int kept = std::max(1, static_cast<int>(std::lround(small.width * keep)));
            const bool leftKept = rng() % 2;
            // The cut side gets no border, so the bars run straight into the image edge; white
            // there would look like a quiet zone.
            page = leftKept ? AddBorder(Columns(small, 0, kept), border, border, 0, border)
                            : AddBorder(Columns(small, small.width - kept, small.width), 0, border, border, border);
            std::snprintf(buf, sizeof buf, "%s %.0f %% kept", leftKept ? "left" : "right", 100 * keep);
            out.detail = buf;
        } else if (condition == kRotated) {
            // Tenths of a degree, from 0.0 to 359.9. The turn comes after the shrinking, so it
            // works on pixels of the final size.
            const double angle = (rng() % 3600) / 10.0;
            page = kbtest::PageWithSymbol(SymbolFromPage(small), border, angle);
            std::snprintf(buf, sizeof buf, "%.1f degrees", angle);
            out.detail = buf;
        } else if (condition == kPerspective) {
            // The share is drawn before the call, the corner directions inside it, all from this
            // image's generator.
            const kbtest::Page warped = Perspective(small, Uniform(rng, 0.05, 0.12), rng, out.detail);
            page = AddBorder(warped, border, border, border, border);
        } else {
            page = AddBorder(small, border, border, border, border);
        }
        char file[64];
        std::snprintf(file, sizeof file, "/c%s-%s-%04d.png", name.c_str(), c.name, index);
        out.page.file = folder + file;
        kbtest::PngOptions po;
        po.dpi = out.page.dpi;
        // A failed write is only reported; the image stays in the result with its truth.
        if (!kbtest::WritePng(out.page.file, page, po)) std::fprintf(stderr, "bench: could not write %s\n", out.page.file.c_str());
    }
    // An empty symbol list is the sign by which GenerateConditions drops the image. The angle is
    // left at 0 even for rotated images, whose angle is in the detail text.
    if (symbol.ok()) out.page.symbols.push_back({truthType, truth, 0});
    else std::fprintf(stderr, "bench: zint drew no %s for condition %s, image %d\n", name.c_str(), c.name, index);
    return out;
}

}  // namespace

const std::vector<Condition> &Conditions() { return kConditions; }

std::vector<ConditionImage> GenerateConditions(unsigned seed, int perCondition, const std::string &folder) {
    // The result is ignored because the folder may exist already. Only the last part of the path
    // is created, so its parent must exist.
    mkdir(folder.c_str(), 0777);
    const int count = perCondition * static_cast<int>(kConditions.size());
    // Sized before the threads start, so each writes to elements of its own without a lock and
    // nothing moves in memory.
    std::vector<ConditionImage> images(count);
    // hardware_concurrency may return 0, and a step of 0 below would never end.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // Thread t takes every threads-th image. With 20 images a condition, number 47 is
            // image 7 of condition 2, the rotated ones; of four threads, thread 3 draws it.
            for (int i = static_cast<int>(t); i < count; i += static_cast<int>(threads))
                images[i] = MakeOne(seed, i / perCondition, i % perCondition, folder);
        });
    // The elements may be read only after every thread has ended.
    for (auto &th : pool) th.join();
    // Images zint could not draw are left out.
    images.erase(std::remove_if(images.begin(), images.end(), [](const ConditionImage &im) { return im.page.symbols.empty(); }),
                 images.end());
    std::ofstream truth(folder + "/conditions-truth.tsv");
    truth << "file\tcondition\tsymbology\tmodule px\tdetail\tvalue\n";
    // The rows follow condition and index, whichever thread finished first. Reading symbols[0]
    // relies on the erase above.
    for (const ConditionImage &im : images) {
        char module[16];
        std::snprintf(module, sizeof module, "%.2f", im.module);
        truth << im.page.file << "\t" << kConditions[im.condition].name << "\t" << im.page.symbols[0].symbology << "\t"
              << module << "\t" << im.detail << "\t" << im.page.symbols[0].text << "\n";
    }
    return images;
}
