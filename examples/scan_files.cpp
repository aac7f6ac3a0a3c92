// Reads every barcode of the files named on the command line (or of the sample
// TIFF when none is named) and prints, for each one, its page, type, value and
// rectangle. Settings come from a settings file and from single properties
// given by name, and the results can be collected in an XML or CSV file, so
// that the 2-D symbologies can be turned on and results gathered without
// writing C. Uses only the public header.
//
//   kb_scan_files [--settings FILE.xml] [--set Name=value]... [--results OUT.xml|OUT.csv] FILE...

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavrelbarcode.h"

#ifndef KB_SAMPLE_FILE
// Runs one barcode instance over a list of files and prints the barcodes of each. main reads the
// whole command line first, then creates the instance, loads the settings file, applies each --set
// through applySet and only then scans. The instance holds the results of the latest scan, so they
// are saved and printed before the next file. CSV rows are written after each scan, while XML
// blocks gather in XmlCollector and are written once at the end. The exit status is 0 when all
// went well, 1 when a scan, the instance or the results file failed, and 2 for a wrong command
// line or setting.
#define KB_SAMPLE_FILE "samples/sample.tif"
#endif

namespace {

const char kUsage[] =
    "usage: kb_scan_files [--settings FILE.xml] [--set Name=value]... [--results OUT.xml|OUT.csv] FILE...\n"
    "Reads every barcode of each FILE (TIFF, JPEG, PNG, GIF, BMP) and prints its page, type, value\n"
    "and rectangle. With no FILE the sample TIFF is read.\n"
    "  --settings FILE.xml  load a settings file (as mtExportXMLSettings writes it) first\n"
    "  --set Name=value     set one property by its name (kb_list_properties lists them), after the\n"
    "                       settings file and in its first options block; for example\n"
    "                       --set ReadQRCode=1 --set ReadDataMatrix=1 --set ReadPDF417=1\n"
    "                       ScanRect takes left,top,right,bottom,mode\n"
    "  --results OUT        also write the results: a name ending in .csv gets one row per barcode\n"
    "                       appended (the header line when the file is new), any other name becomes\n"
    "                       an XML file with one <Result> block per FILE\n"
    "  --help               print this and stop\n";

// Takes decimal text that is a number to its last character and lies within min and max. The
// output is written only on success.
bool parseLong(const char *text, long min, long max, long *out) {
    // strtol turns empty text into 0 with nothing left over, which would pass the test below as a
    // real 0.
    if (!*text) return false;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // For "12x" the end pointer stops at the x, so the text is refused.
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

bool parseInt32(const char *t, int32_t *v) {
    long l;
    // Where long has 64 bits the limits refuse what does not fit; where it has 32, strtol reports
    // the overflow itself.
    if (!parseLong(t, INT32_MIN, INT32_MAX, &l)) return false;
    *v = static_cast<int32_t>(l);
    return true;
}

// A 16-bit value: 0..65535, or a negative one down to -32768 for the signed ones.
bool parse16(const char *t, uint16_t *v) {
    long l;
    // A negative number wraps to its 16-bit pattern: -1 is stored as 65535. The signed setters
    // cast it back to -1.
    if (!parseLong(t, -32768, 65535, &l)) return false;
    *v = static_cast<uint16_t>(l);
    return true;
}

// Takes what strtod takes, "0.5" and "1e-3" alike, provided nothing follows the number. The output
// may be changed even when the text is refused.
bool parseReal(const char *t, double *v) {
    if (!*t) return false;
    char *end = nullptr;
    *v = std::strtod(t, &end);
    return *end == 0;
}

bool parseRect(const char *t, int32_t v[5]) {
    std::string text(t);
    size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t comma = text.find(',', start);
        // The first four numbers must have a comma after them and the fifth must not. So "1,2,3,4"
        // fails at the fourth number and "1,2,3,4,5,6" at the fifth.
        if ((i < 4) != (comma != std::string::npos)) return false;
        // For the fifth number there is no comma, and the huge length this gives makes substr run
        // to the end of the text.
        if (!parseInt32(text.substr(start, comma - start).c_str(), &v[i])) return false;
        start = comma + 1;
    }
    return true;
}

// Every property with an accessor, from the public accessor list: its name and a
// setter that parses the text for the accessor's shape.
struct Setter {
    const char *name;
    // False means that the text could not be parsed, and the property is then left alone.
    bool (*apply)(BarcodeInstance *, const char *);
};

// The comma operator calls the accessor and then yields true, so the lambda reports on the parsing
// alone. The lambdas capture nothing, which lets them convert to the plain function pointer in
// Setter.
#define KB_SETTER_INT(Name)                                                \
    {#Name, [](BarcodeInstance *in, const char *t) {                       \
         int32_t v;                                                        \
         return parseInt32(t, &v) && (mtSet##Name(in, v), true);           \
     }},
#define KB_SETTER_16(Name)                                                 \
    {#Name, [](BarcodeInstance *in, const char *t) {                       \
         uint16_t v;                                                       \
         return parse16(t, &v) && (mtSet##Name(in, v), true);              \
     }},
#define KB_SETTER_SIGNED16(Name)                                           \
    {#Name, [](BarcodeInstance *in, const char *t) {                       \
         uint16_t v;                                                       \
         return parse16(t, &v) && (mtSet##Name(in, int16_t(v)), true);     \
     }},
// Text needs no parsing, so any value is passed on, an empty one too.
#define KB_SETTER_TEXT(Name) {#Name, [](BarcodeInstance *in, const char *t) { return mtSet##Name(in, t), true; }},
#define KB_SETTER_REAL(Name)                                               \
    {#Name, [](BarcodeInstance *in, const char *t) {                       \
         double v;                                                         \
         return parseReal(t, &v) && (mtSet##Name(in, v), true);            \
     }},
#define KB_SETTER_RECT(Name)                                               \
    {#Name, [](BarcodeInstance *in, const char *t) {                       \
         int32_t v[5];                                                     \
         return parseRect(t, v) && (mtSet##Name(in, v[0], v[1], v[2], v[3], uint16_t(v[4])), true); \
     }},
// These names tie each accessor kind of the list to the shape of its argument. A kind without a
// line here does not compile in kSetters, so a new kind needs one.
#define KB_SETTER_K1 KB_SETTER_INT
#define KB_SETTER_K2 KB_SETTER_INT
#define KB_SETTER_K3 KB_SETTER_16
#define KB_SETTER_K4 KB_SETTER_16
#define KB_SETTER_K4_CACHED KB_SETTER_16
#define KB_SETTER_K4_CACHED_NZ KB_SETTER_16
#define KB_SETTER_K4_FROM_CACHE KB_SETTER_16
#define KB_SETTER_K4_MT_ONLY KB_SETTER_16
#define KB_SETTER_K5 KB_SETTER_INT
#define KB_SETTER_K6 KB_SETTER_TEXT
#define KB_SETTER_K6_PASSWORD KB_SETTER_TEXT
#define KB_SETTER_K7 KB_SETTER_REAL
#define KB_SETTER_PHOTOMETRIC KB_SETTER_SIGNED16
#define KB_SETTER_SCANRECT KB_SETTER_RECT
#define KB_SETTER_SCANRECT_A KB_SETTER_RECT
#define KB_SETTER_LINEJUMP_A KB_SETTER_SIGNED16

// The list is included with KB_ACCESSOR defined to make one row an entry. An entry of kind K3
// named Foo becomes KB_SETTER_K3(Foo), then KB_SETTER_16(Foo), which gives the name "Foo" and a
// lambda calling mtSetFoo.
const Setter kSetters[] = {
#define KB_ACCESSOR(kind, Name, id, cachedField) KB_SETTER_##kind(Name)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR
};

// Each character is looked at once, so the ampersand that starts a replacement is not escaped
// again.
std::string xmlEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// applySet puts the name into an XML tag unescaped, so anything but letters and digits is refused,
// and so is an empty name.
bool plainName(const std::string &name) {
    if (name.empty()) return false;
    // isalnum is undefined for negative values, which a plain char can have, hence the cast.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Appends to the text already in out, and on a read error leaves there what was read so far.
bool readFile(const std::string &path, std::string &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before the file is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// How many options blocks a settings file holds.
int blockCount(const std::string &text) {
    int n = 0;
    // The step past each bracket found lets the next search move on. The 12 is the length of the
    // tag compared, and upper and lower case count as the same.
    for (size_t i = 0; (i = text.find('<', i)) != std::string::npos; ++i)
        if (strncasecmp(text.c_str() + i, "<properties>", 12) == 0) ++n;
    return n;
}

// One --set. A property with an accessor goes through its setter; the others
// (settings keys without an accessor, such as FilePathEncoding or MinResyncs)
// through a one-line settings text, which a settings load reads as a plain
// list of properties.
bool applySet(BarcodeInstance *instance, const std::string &arg, int settingsBlocks) {
    // Split at the first equals sign, so a value may hold more of them. An empty value is let
    // through here and left to the setter to judge.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "kb_scan_files: --set wants Name=value, not \"%s\"\n", arg.c_str());
        return false;
    }
    const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
    // Names match in any case. The first match decides: a value its setter refuses is an error and
    // is not tried as settings text.
    for (const Setter &s : kSetters) {
        if (strcasecmp(s.name, name.c_str()) != 0) continue;
        if (s.apply(instance, value.c_str())) return true;
        std::fprintf(stderr, "kb_scan_files: %s does not take the value \"%s\"\n", s.name, value.c_str());
        return false;
    }
    long number;
    if (!plainName(name)) {
        std::fprintf(stderr, "kb_scan_files: no property is named \"%s\"\n", name.c_str());
        return false;
    }
    // The number itself is not used, only whether the value is one. DataMatrixParams is the one
    // name here whose value may be other text.
    if (strcasecmp(name.c_str(), "DataMatrixParams") != 0 && !parseLong(value.c_str(), LONG_MIN, LONG_MAX, &number)) {
        std::fprintf(stderr, "kb_scan_files: %s takes a number, not \"%s\"\n", name.c_str(), value.c_str());
        return false;
    }
    if (settingsBlocks > 1) {
        // A settings load keeps only the blocks it reads: the later blocks of the
        // settings file would be lost.
        std::fprintf(stderr,
                     "kb_scan_files: %s has no setter of its own and cannot be set over a settings file with "
                     "%d options blocks; put it in the file\n",
                     name.c_str(), settingsBlocks);
        return false;
    }
    // The name passed plainName above and the value is escaped, so neither can break the element.
    const std::string text = "<" + name + ">" + xmlEscaped(value) + "</" + name + ">";
    if (mtLoadXMLSettings(instance, text.c_str(), 1)) return true;
    std::fprintf(stderr, "kb_scan_files: no property is named \"%s\"\n", name.c_str());
    return false;
}

// Collects the XML result blocks of several scans into one file: each scan is
// saved on its own, and its block is taken from between the root's start and
// end lines.
struct XmlCollector {
    // head runs through the root's start line and tail begins at its end line, both from the first
    // scan. blocks grows with each scan, so add comes before write.
    std::string head, blocks, tail;

    bool add(BarcodeInstance *instance, const std::string &out) {
        // The library saves to a path, so each scan goes through a file next to the results and is
        // read back.
        const std::string part = out + ".part";
        const bool saved = mtSaveResults(instance, part.c_str()) == 1;
        std::string text;
        const bool read = saved && readFile(part, text);
        // Removed whether or not the save and the read worked, so that no part file stays behind.
        std::remove(part.c_str());
        if (!read) return false;
        // The end of the second line, which is the root's start line. With no line break at all
        // the inner search gives npos, adding 1 wraps to 0, and the outer search finds nothing
        // either.
        const size_t rootStart = text.find('\n', text.find('\n') + 1);
        // Searched from the back, so that end tags inside the block are passed over and the root's
        // own is found.
        const size_t rootEnd = text.rfind("\t</");
        if (rootStart == std::string::npos || rootEnd == std::string::npos || rootEnd <= rootStart) return false;
        // head holds at least the line break once it is set, so an empty one marks the first scan.
        if (head.empty()) {
            head = text.substr(0, rootStart + 1);
            tail = text.substr(rootEnd);
        }
        // From just after the root's start line to just before its end line, so blocks of several
        // scans follow each other directly.
        blocks += text.substr(rootStart + 1, rootEnd - rootStart - 1);
        return true;
    }

    bool write(const std::string &out) const {
        FILE *f = std::fopen(out.c_str(), "w");
        if (!f) return false;
        const std::string text = head + blocks + tail;
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that the file is closed even after a short write. It also reports
        // errors that show only when the buffer is flushed.
        return std::fclose(f) == 0 && written;
    }
};

// The size test keeps the pointer inside names shorter than four characters.
bool isCsvName(const std::string &name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".csv") == 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string settingsFile, resultsFile;
    std::vector<std::string> sets, files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--settings" || arg == "--set" || arg == "--results") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kb_scan_files: %s needs a value\n%s", arg.c_str(), kUsage);
                return 2;
            }
            // The next argument is taken as it is, even if it starts with dashes. A repeated
            // --settings or --results replaces the earlier one, while each --set is kept.
            const std::string value = argv[++i];
            if (arg == "--settings")
                settingsFile = value;
            else if (arg == "--set")
                sets.push_back(value);
            else
                resultsFile = value;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "kb_scan_files: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            // Only two leading dashes make an option, so a name with a single dash is a file.
            files.push_back(arg);
        }
    }
    if (files.empty()) files.push_back(KB_SAMPLE_FILE);

    // Each return from here on has to destroy the instance first.
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (!instance) {
        std::fprintf(stderr, "cannot create a barcode instance\n");
        return 1;
    }
    int settingsBlocks = 0;
    if (!settingsFile.empty()) {
        std::string text;
        // The text is read here only to count its options blocks for applySet; the library loads
        // the file again by its path.
        if (!readFile(settingsFile, text) || !mtLoadXMLSettings(instance, settingsFile.c_str(), 1)) {
            std::fprintf(stderr, "kb_scan_files: cannot load the settings file %s\n", settingsFile.c_str());
            mtDestroyBarcodeInstance(instance);
            return 2;
        }
        settingsBlocks = blockCount(text);
    }
    // Applied in the order given, after the file, so that they can change what it set. The first
    // one refused ends the run before any scan.
    for (const std::string &s : sets) {
        if (!applySet(instance, s, settingsBlocks)) {
            mtDestroyBarcodeInstance(instance);
            return 2;
        }
    }

    const bool csv = isCsvName(resultsFile);
    XmlCollector collected;
    int failures = 0;
    bool resultsWritten = true;
    for (const std::string &file : files) {
        int32_t count = mtScanBarCode(instance, file.c_str());
        // The save stands left of the && so that it runs for each file even after an earlier one
        // failed. It also comes before the test of count, so a failed scan is saved too.
        if (!resultsFile.empty())
            resultsWritten = (csv ? mtSaveResults(instance, resultsFile.c_str()) == 1
                                  : collected.add(instance, resultsFile)) &&
                             resultsWritten;
        if (count < 0) {
            std::printf("%s: scan failed, error %d\n", file.c_str(), (int)mtGetLastError(instance));
            failures++;
            continue;
        }
        std::printf("%s: %d barcode%s\n", file.c_str(), (int)count, count == 1 ? "" : "s");
        // Barcodes are numbered from 1 in the calls below.
        for (int16_t i = 1; i <= count; i++) {
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            int page = mtGetBarStringPos(instance, i, &left, &top, &right, &bottom);
            std::printf("  page %d  %-16s %-30s (%d,%d)-(%d,%d)\n", page, mtGetBarStringType(instance, i),
                        mtGetBarString(instance, i), (int)left, (int)top, (int)right, (int)bottom);
        }
    }
    // The XML file needs all its blocks first, so it is written after the last scan. The write
    // stands left of the && and so happens even when a block could not be collected.
    if (!resultsFile.empty() && !csv) resultsWritten = collected.write(resultsFile) && resultsWritten;
    if (!resultsWritten) {
        std::fprintf(stderr, "kb_scan_files: cannot write the results file %s\n", resultsFile.c_str());
        failures++;
    }
    mtDestroyBarcodeInstance(instance);
    return failures ? 1 : 0;
}
