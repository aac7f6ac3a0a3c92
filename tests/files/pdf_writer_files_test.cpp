// The TIFF-to-PDF writer on real files: source TIFFs in the layouts scanners and
// fax servers write (tests/support/tiff_variants.h), each converted by the
// library and checked four ways:
//   - qpdf --check finds nothing wrong with the PDF;
//   - beside libtiff's own tiff2pdf on the same file: the same page count,
//     MediaBoxes and image filters, and the same rendered pixels;
//   - every page rendered back through the PDF module equals the decoded TIFF
//     page (exactly where the data stays lossless);
//   - a scanned batch split into PDF files by TifSplitPath reads back with the
//     same barcodes on the same pages.
// Renders go through the PDF module's table (libkavrelpdf.so beside the
// library); where the module is not built those checks are skipped and say so.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "files/pdf_backend.h"
#include "files/pdf_road.h"
#include "files/pdf_writer.h"
#include "kavrelbarcode.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/tiff_variants.h"

namespace kbtest {
// Test names and failures show the variant by its name.
void PrintTo(const TiffVariant &v, std::ostream *os) { *os << v.name; }
}  // namespace kbtest

namespace {

using kbtest::Page;
using kbtest::ShownPage;
using kbtest::TiffVariant;

// ---------------------------------------------------------------- files and tools

using kbtest::TempDir;

// Runs a command (no shell text from outside: every argument is one of our
// temporary paths) and gives its exit status, its output in *out.
int RunCommand(const std::string &command, std::string *out = nullptr, bool withErrors = true) {
    FILE *p = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// qpdf read the file: exit status 0, or 3 when it only warned (tiff2pdf's own
// PDFs of JPEG pages need their xref rebuilt, and qpdf still reads them).
bool QpdfRead(int status) { return status == 0 || status == 3; }

bool HaveTool(const char *name) { return RunCommand(std::string("command -v ") + name + " >/dev/null") == 0; }

// ---------------------------------------------------------------- a small JSON reader for qpdf --json

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    const Json &operator[](const std::string &key) const {
        static const Json none;
        for (const auto &m : members)
            if (m.first == key) return m.second;
        return none;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string &s) : s_(s) {}
    bool Parse(Json &out) {
        if (!Value(out)) return false;
        Space();
        return i_ == s_.size();
    }

private:
    void Space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool Literal(const char *word) {
        const size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    bool Str(std::string &out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\' && i_ < s_.size()) {
                c = s_[i_++];
                if (c == 'u') {  // the names qpdf writes are ASCII; keep a marker for the rest
                    i_ += 4;
                    c = '?';
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                }
            }
            out.push_back(c);
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool Value(Json &v) {
        Space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                Space();
                std::string key;
                if (!Str(key)) return false;
                Space();
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                Json item;
                if (!Value(item)) return false;
                v.members.emplace_back(key, std::move(item));
                Space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < s_.size() && s_[i_++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                Json item;
                if (!Value(item)) return false;
                v.items.push_back(std::move(item));
                Space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < s_.size() && s_[i_++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            return Str(v.text);
        }
        if (Literal("true")) return v.kind = Json::Bool, v.number = 1, true;
        if (Literal("false")) return v.kind = Json::Bool, true;
        if (Literal("null")) return true;
        char *end = nullptr;
        v.kind = Json::Number;
        v.number = std::strtod(s_.c_str() + i_, &end);
        if (end == s_.c_str() + i_) return false;
        i_ = size_t(end - s_.c_str());
        return true;
    }
    const std::string &s_;
    size_t i_ = 0;
};

// What the tests compare of a PDF: per page its MediaBox and the filters of
// its images, in the order of the page's resources.
struct PdfPage {
    double box[4] = {0, 0, 0, 0};
    std::vector<std::string> filters;
    std::vector<std::string> colourSpaces;
};
struct PdfFacts {
    bool ok = false;
    std::string error;
    std::vector<PdfPage> pages;
    std::string keywords;  // of the information dictionary, as qpdf gives it ("u:text")
};

PdfFacts ReadFacts(const std::string &pdf) {
    PdfFacts facts;
    std::string text;
    if (!QpdfRead(RunCommand("qpdf --json=2 --json-key=pages --json-key=qpdf '" + pdf + "'", &text, false))) {
        facts.error = "qpdf --json failed: " + text.substr(0, 300);
        return facts;
    }
    Json root;
    if (!JsonParser(text).Parse(root)) {
        facts.error = "qpdf's JSON could not be read";
        return facts;
    }
    const Json &objects = root["qpdf"].items.size() > 1 ? root["qpdf"].items[1] : Json();
    for (const Json &page : root["pages"].items) {
        PdfPage p;
        for (const Json &image : page["images"].items) {
            std::string filters;
            for (const Json &f : image["filter"].items) filters += (filters.empty() ? "" : " ") + f.text;
            p.filters.push_back(filters);
            p.colourSpaces.push_back(image["colorspace"].kind == Json::String ? image["colorspace"].text : "(array)");
        }
        const Json &dict = objects["obj:" + page["object"].text]["value"];
        const Json &box = dict["/MediaBox"];
        for (size_t i = 0; i < 4 && i < box.items.size(); ++i) p.box[i] = box.items[i].number;
        facts.pages.push_back(p);
    }
    const Json &info = objects[objects["trailer"]["value"]["/Info"].text.empty()
                                   ? std::string()
                                   : "obj:" + objects["trailer"]["value"]["/Info"].text];
    facts.keywords = info["value"]["/Keywords"].text;
    facts.ok = true;
    return facts;
}

// ---------------------------------------------------------------- renders through the PDF module

const PdfBackend *Module() {
    static const PdfBackend *table = [] {
        void *lib = dlopen(KB_PDF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return static_cast<const PdfBackend *>(nullptr);
        auto entry = reinterpret_cast<KB_PDF_BACKEND_ENTRY>(dlsym(lib, KB_PDF_MODULE_ENTRY));
        const PdfBackend *t = entry ? entry(KB_PDF_BACKEND_VERSION) : nullptr;
        return t && t->DrawPage && t->FreePixels ? t : nullptr;
    }();
    return table;
}

// Page (from 1) of the PDF in 8-bit grey at the dpi given; an empty page when it
// could not be drawn.
Page Render(const std::string &pdf, int page, double xdpi, double ydpi) {
    Page out;
    PdfPixels px{};
    const PdfBackend *m = Module();
    if (!m || !m->DrawPage(pdf.c_str(), nullptr, int(std::lround(xdpi)), int(std::lround(ydpi)), 8, page, &px))
        return out;
    if (px.bitsPerPixel == 8 && px.pixels && px.width > 0 && px.height > 0) {
        out = kbtest::MakePage(px.width, px.height);
        for (int y = 0; y < px.height; ++y)
            std::memcpy(&out.grey[size_t(y) * px.width], px.pixels + size_t(y) * px.stride, size_t(px.width));
    }
    m->FreePixels(&px);
    return out;
}

struct Difference {
    bool sameSize = false;
    size_t differing = 0;     // pixels not equal
    size_t far = 0;           // pixels more than 48 grey levels apart
    double mean = 0;          // mean absolute difference
    int worst = 0;
    int left = 0, top = 0, right = -1, bottom = -1;  // the box of the differing pixels
};

Difference Compare(const Page &a, const Page &b) {
    Difference d;
    d.sameSize = a.width == b.width && a.height == b.height && a.width > 0;
    if (!d.sameSize) return d;
    uint64_t sum = 0;
    for (size_t i = 0; i < a.grey.size(); ++i) {
        const int e = std::abs(int(a.grey[i]) - int(b.grey[i]));
        if (e) {
            const int x = int(i % size_t(a.width)), y = int(i / size_t(a.width));
            if (!d.differing) d.left = d.right = x, d.top = d.bottom = y;
            d.left = std::min(d.left, x), d.right = std::max(d.right, x);
            d.top = std::min(d.top, y), d.bottom = std::max(d.bottom, y);
            ++d.differing;
        }
        if (e > 48) ++d.far;
        d.worst = std::max(d.worst, e);
        sum += uint64_t(e);
    }
    d.mean = double(sum) / double(a.grey.size());
    return d;
}

std::string Describe(const Page &got, const Page &want, const Difference &d) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "%dx%d against %dx%d: %zu pixels differ (within x %d-%d, y %d-%d), %zu by more than 48, mean %.3f, "
                  "worst %d",
                  got.width, got.height, want.width, want.height, d.differing, d.left, d.right, d.top, d.bottom, d.far,
                  d.mean, d.worst);
    return line;
}

// JPEG data is compared within a tolerance: a render of a DCT stream and
// libtiff's decode of the same data differ by the decoders' rounding, and a page
// re-encoded at libtiff's default quality (75) loses the scanner noise of the
// pages (about 4 grey levels on average); so the mean difference must stay
// within 6 grey levels and no more than 1 pixel in 200 may move by more than 48
// (text and bar edges ring). A page turned, shifted by a row, inverted or
// with its strips out of order is far outside.
bool WithinJpegTolerance(const Difference &d, size_t pixels) {
    return d.sameSize && d.mean <= 6.0 && d.far * 200 <= pixels;
}

// ---------------------------------------------------------------- the writer

// The writer is reached through its C++ entry, linked from the library's core.
int Convert(const std::string &tiff, const std::string &pdf, int first = 0, int last = 0,
            const char *keywords = nullptr) {
    BarcodeState *state = _qv_create_session();
    if (!state) return -1;
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    const int r = _QVConvertTifToPdf(state, tiff.c_str(), pdf.c_str(), first, last, keywords);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    _qv_free_session(state);
    return r;
}

std::string FileText(const std::string &path) {
    kbtest::Bytes b;
    kbtest::ReadFile(path, b);
    return std::string(b.begin(), b.end());
}

// The PDF without its stream data, whose bytes may spell anything.
std::string ObjectText(const std::string &pdf) {
    std::string out;
    size_t i = 0;
    for (;;) {
        const size_t start = pdf.find("stream\n", i);
        if (start == std::string::npos) break;
        const size_t end = pdf.find("endstream", start + 7);
        out.append(pdf, i, start + 7 - i);
        if (end == std::string::npos) return out;
        i = end;
    }
    out.append(pdf, i, std::string::npos);
    return out;
}

std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

class PdfWriterFiles : public ::testing::TestWithParam<TiffVariant> {
protected:
    TempDir dir;
    std::string tiff, pdf;
    std::vector<ShownPage> shown;
    void SetUp() override {
        if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
        const TiffVariant &v = GetParam();
        tiff = dir.File(std::string(v.name) + ".tif");
        pdf = dir.File(std::string(v.name) + ".pdf");
        ASSERT_TRUE(v.write(tiff, &shown)) << v.name;
        ASSERT_EQ(Convert(tiff, pdf), 0) << v.name;
    }
};

// The PDF is sound, and it holds the pages, sizes and filters the TIFF asks for.
TEST_P(PdfWriterFiles, PassesQpdfCheckWithItsPagesSizesAndFilters) {
    const TiffVariant &v = GetParam();
    std::string report;
    EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "'", &report), 0) << report;
    const std::string text = ObjectText(FileText(pdf));
    EXPECT_EQ(text.compare(0, 5, "%PDF-"), 0);
    EXPECT_EQ(text.find("nan"), std::string::npos) << "a real number that is not one";
    EXPECT_EQ(text.find("inf"), std::string::npos) << "a real number that is not one";
    const PdfFacts facts = ReadFacts(pdf);
    ASSERT_TRUE(facts.ok) << facts.error;
    const std::vector<std::string> filters = Split(v.filters);
    ASSERT_EQ(facts.pages.size(), shown.size());
    for (size_t i = 0; i < facts.pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i + 1);
        const PdfPage &p = facts.pages[i];
        const double width = shown[i].page.width * 72.0 / shown[i].xdpi;
        const double height = shown[i].page.height * 72.0 / shown[i].ydpi;
        EXPECT_NEAR(p.box[0], 0, 1e-3);
        EXPECT_NEAR(p.box[1], 0, 1e-3);
        EXPECT_NEAR(p.box[2], width, 0.01);
        EXPECT_NEAR(p.box[3], height, 0.01);
        ASSERT_FALSE(p.filters.empty());
        for (const std::string &f : p.filters) EXPECT_EQ(f, filters[std::min(i, filters.size() - 1)]);
    }
}

// Beside libtiff's own tiff2pdf, told to encode with JPEG as this writer does:
// the same pages, boxes and filters, and the same pixels once rendered.
TEST_P(PdfWriterFiles, MatchesTiff2pdfOnTheSameFile) {
    if (!HaveTool("tiff2pdf")) GTEST_SKIP() << "tiff2pdf (libtiff-tools) is not installed";
    const TiffVariant &v = GetParam();
    const std::string peer = dir.File("peer.pdf");
    std::string out;
    // tiff2pdf 4.5 refuses palettes below 8 bits, which this writer unpacks.
    if (RunCommand("tiff2pdf -j -o '" + peer + "' '" + tiff + "'", &out) != 0)
        GTEST_SKIP() << "tiff2pdf does not convert this file: " << out.substr(0, 300);
    const PdfFacts ours = ReadFacts(pdf), theirs = ReadFacts(peer);
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(theirs.ok) << theirs.error;
    ASSERT_EQ(ours.pages.size(), theirs.pages.size());
    for (size_t i = 0; i < ours.pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i + 1);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(ours.pages[i].box[k], theirs.pages[i].box[k], 0.01) << "MediaBox " << k;
        EXPECT_EQ(ours.pages[i].filters, theirs.pages[i].filters);
    }
    if (!Module()) GTEST_SKIP() << "the PDF module (" KB_PDF_MODULE_PATH ") is not built: pixels not compared";
    // tiff2pdf 4.5 writes /Length values short of its transfer functions and of
    // its JPEG streams (its xref then points short too); qpdf rebuilds such a file
    // from its objects, and the rebuilt one is compared. Its raw JPEG streams also
    // hold each strip's start-of-image marker again after the tables, which no
    // decoder takes: a page of the peer that does not show the TIFF page tells
    // nothing about ours, and is left out (the test then says so).
    std::string report;
    std::string peerPdf = peer;
    const bool peerDamaged = RunCommand("qpdf --check '" + peer + "'", &report) != 0;
    if (peerDamaged) {
        peerPdf = dir.File("peer-rebuilt.pdf");
        ASSERT_TRUE(QpdfRead(RunCommand("qpdf '" + peer + "' '" + peerPdf + "'", &report))) << report;
    }
    const std::vector<Page> decoded = kbtest::ReadTiffPages(tiff);
    std::string peerBlind;
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i + 1);
        const Page a = Render(pdf, int(i + 1), shown[i].xdpi, shown[i].ydpi);
        const Page b = Render(peerPdf, int(i + 1), shown[i].xdpi, shown[i].ydpi);
        if (peerDamaged && i < decoded.size() && !WithinJpegTolerance(Compare(b, decoded[i]), b.grey.size())) {
            peerBlind += " " + std::to_string(i + 1);
            continue;
        }
        const Difference d = Compare(a, b);
        ASSERT_TRUE(d.sameSize) << Describe(a, b, d);
        if (v.lossless) EXPECT_EQ(d.differing, 0u) << Describe(a, b, d);
        else EXPECT_TRUE(WithinJpegTolerance(d, a.grey.size())) << Describe(a, b, d);
    }
    if (!peerBlind.empty())
        GTEST_SKIP() << "pages, boxes and filters compared; tiff2pdf's damaged PDF does not show page(s)" << peerBlind
                     << ", whose pixels were not compared";
}

// Every page rendered at its own resolution is the TIFF page: exactly for Group 4
// and Deflate, within the JPEG tolerance otherwise.
TEST_P(PdfWriterFiles, RendersBackAsTheDecodedTiff) {
    if (!Module()) GTEST_SKIP() << "the PDF module (" KB_PDF_MODULE_PATH ") is not built";
    const TiffVariant &v = GetParam();
    const std::vector<Page> decoded = kbtest::ReadTiffPages(tiff);
    ASSERT_EQ(decoded.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i + 1);
        const Page got = Render(pdf, int(i + 1), shown[i].xdpi, shown[i].ydpi);
        // A lossless page must show what was drawn; a JPEG page what libtiff
        // decodes from the file (the loss is the source's own).
        const Page &want = v.lossless ? shown[i].page : decoded[i];
        const Difference d = Compare(got, want);
        ASSERT_TRUE(d.sameSize) << Describe(got, want, d);
        if (v.lossless) EXPECT_EQ(d.differing, 0u) << Describe(got, want, d);
        else EXPECT_TRUE(WithinJpegTolerance(d, got.grey.size())) << Describe(got, want, d);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PdfWriterFiles, ::testing::ValuesIn(kbtest::TiffVariants()),
                         [](const ::testing::TestParamInfo<TiffVariant> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The transfer function of a page reaches the PDF as its table of 16-bit values,
// big-endian as PDF sample data are, whatever the byte order of the machine.
// (Renderers may ignore /TR on images, so a render cannot show this.)
TEST(PdfWriterTransfer, TheTableIsWrittenBigEndian) {
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    TempDir dir;
    const std::string tiff = dir.File("t.tif"), pdf = dir.File("t.pdf");
    std::vector<ShownPage> shown;
    ASSERT_TRUE(kbtest::FindTiffVariant("transfer-function")->write(tiff, &shown));
    ASSERT_EQ(Convert(tiff, pdf), 0);
    std::string text;
    // (qpdf --check is the other test's; here only the stream is read.)
    ASSERT_TRUE(QpdfRead(RunCommand("qpdf --json=2 --json-key=qpdf '" + pdf + "'", &text, false)));
    Json root;
    ASSERT_TRUE(JsonParser(text).Parse(root));
    ASSERT_GT(root["qpdf"].items.size(), 1u);
    std::vector<std::string> functions;
    for (const auto &m : root["qpdf"].items[1].members)
        if (m.second["stream"]["dict"]["/FunctionType"].kind == Json::Number) functions.push_back(m.first);
    // One sample a pixel: one function.
    ASSERT_EQ(functions.size(), 1u);
    const std::string number = functions[0].substr(4, functions[0].find(' ') - 4);  // "obj:N 0 R"
    std::string data;
    ASSERT_TRUE(QpdfRead(RunCommand("qpdf --show-object=" + number + " --filtered-stream-data '" + pdf + "'", &data, false)));
    ASSERT_EQ(data.size(), 512u);
    // The tag's values are i * 256: high byte i, low byte 0.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(int(uint8_t(data[2 * i])), i) << "value " << i;
        ASSERT_EQ(int(uint8_t(data[2 * i + 1])), 0) << "value " << i;
    }
}

// ---------------------------------------------------------------- the split to PDF files

struct Read {
    int page;
    std::string value;
    bool operator==(const Read &o) const { return page == o.page && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const Read &r) { return os << "{page " << r.page << " " << r.value << "}"; }

BarcodeInstance *Reader(int maxThreads) {
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    if (inst) {
        mtSetTimeOut(inst, 0);
        mtSetMaxThreads(inst, maxThreads);
    }
    return inst;
}

std::vector<Read> Results(BarcodeInstance *inst, int n) {
    std::vector<Read> out;
    for (int i = 1; i <= n; ++i) {
        const char *v = mtGetBarString(inst, int16_t(i));
        out.push_back({int(mtGetBarStringPage(inst, int16_t(i))), v ? v : ""});
    }
    return out;
}

// The barcodes of a PDF file as the library reads it, through its PDF road; a
// scan that fails gives one entry saying so.
std::vector<Read> ReadPdfBack(const std::string &pdf) {
    // The core linked into the tests looks for the module beside the test program;
    // it lies beside the library.
    const std::string module = KB_PDF_MODULE_PATH;
    _qv_pdf_set_module_folder(module.substr(0, module.rfind('/')).c_str());
    BarcodeInstance *inst = Reader(1);
    const int n = mtScanBarCode(inst, pdf.c_str());
    std::vector<Read> out = n >= 0 ? Results(inst, n)
                                   : std::vector<Read>{{0, "(scan failed, error " + std::to_string(mtGetLastError(inst)) + ")"}};
    mtDestroyBarcodeInstance(inst);
    _qv_pdf_set_module_folder(nullptr);
    return out;
}

// A scanned batch split by TifSplitPath `%s.pdf` (mode 0) on one thread and on
// four: one PDF per document, named by its number, whose pages are the batch's
// pages in order and read back with that number on their first page and no
// other barcode.
TEST(PdfWriterSplit, AScannedBatchBecomesPdfFilesThatReadBackTheSameBarcodes) {
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    TempDir dir;
    const std::string batch = dir.File("batch.tif");
    std::vector<kbtest::BatchDocument> docs;
    std::vector<ShownPage> shown;
    ASSERT_TRUE(kbtest::WriteScanBatch(batch, {2, 3, 1, 2}, 20270104, &docs, &shown));
    // What the batch itself reads: each number on its document's first page.
    std::vector<Read> want;
    for (const kbtest::BatchDocument &d : docs) want.push_back({d.firstPage, d.value});
    {
        BarcodeInstance *inst = Reader(1);
        const int n = mtScanBarCode(inst, batch.c_str());
        ASSERT_EQ(Results(inst, n), want);
        mtDestroyBarcodeInstance(inst);
    }
    std::set<std::string> files{"batch.tif"};
    for (const kbtest::BatchDocument &d : docs) files.insert(d.value + ".pdf");
    if (!Module()) GTEST_SKIP() << "the PDF module (" KB_PDF_MODULE_PATH ") is not built";
    for (int maxThreads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "MaxThreads " << maxThreads);
        BarcodeInstance *inst = Reader(maxThreads);
        mtSetTifSplitMode(inst, 0);
        mtSetTifSplitPath(inst, dir.File("%s.pdf").c_str());
        const int n = mtScanBarCode(inst, batch.c_str());
        const int error = mtGetLastError(inst);
        EXPECT_EQ(Results(inst, n), want) << "last error " << error;
        mtDestroyBarcodeInstance(inst);
        // Nothing else is left in the folder: no temporary TIFF, no partial PDF.
        ASSERT_EQ(dir.Files(), files);
        for (const kbtest::BatchDocument &d : docs) {
            SCOPED_TRACE(d.value);
            const std::string pdf = dir.File(d.value + ".pdf");
            std::string report;
            EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "'", &report), 0) << report;
            const PdfFacts facts = ReadFacts(pdf);
            ASSERT_TRUE(facts.ok) << facts.error;
            ASSERT_EQ(int(facts.pages.size()), d.pages);
            // The split files each document under its number's keywords.
            EXPECT_EQ(facts.keywords, "u:" + d.value);
            EXPECT_EQ(ReadPdfBack(pdf), (std::vector<Read>{{1, d.value}}));
            // Each page is the batch's page, in order: Group 4 pages exactly.
            for (int k = 0; k < d.pages; ++k) {
                const ShownPage &sp = shown[size_t(d.firstPage - 1 + k)];
                const Page page = Render(pdf, k + 1, sp.xdpi, sp.ydpi);
                const Difference diff = Compare(page, sp.page);
                const bool bilevel = std::all_of(sp.page.grey.begin(), sp.page.grey.end(),
                                                 [](uint8_t g) { return g == 0 || g == 255; });
                if (bilevel) EXPECT_EQ(diff.differing, 0u) << "page " << k + 1 << ": " << Describe(page, sp.page, diff);
                else EXPECT_TRUE(WithinJpegTolerance(diff, page.grey.size())) << "page " << k + 1 << ": " << Describe(page, sp.page, diff);
            }
        }
        for (const kbtest::BatchDocument &d : docs) unlink(dir.File(d.value + ".pdf").c_str());
    }
}

// Conversions on two threads at once, each with its own state, give what each
// gives alone.
TEST(PdfWriterThreads, TwoConversionsAtOnceGiveWhatEachGivesAlone) {
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    TempDir dir;
    const char *names[2] = {"group4-tiled-edge-tiles", "jpeg-three-strips"};
    std::vector<ShownPage> shown[2];
    std::string tiff[2];
    for (int i = 0; i < 2; ++i) {
        tiff[i] = dir.File(std::string(names[i]) + ".tif");
        ASSERT_TRUE(kbtest::FindTiffVariant(names[i])->write(tiff[i], &shown[i]));
    }
    // Alone first.
    Page alone[2];
    for (int i = 0; i < 2; ++i) {
        const std::string pdf = dir.File("alone" + std::to_string(i) + ".pdf");
        ASSERT_EQ(Convert(tiff[i], pdf), 0);
        if (Module()) alone[i] = Render(pdf, 1, shown[i][0].xdpi, shown[i][0].ydpi);
    }
    // The handlers are set once around both threads: libtiff keeps them process-wide.
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    int result[2][4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            BarcodeState *state = _qv_create_session();
            for (int round = 0; round < 4; ++round) {
                const std::string pdf = dir.File("t" + std::to_string(i) + "_" + std::to_string(round) + ".pdf");
                result[i][round] = state ? _QVConvertTifToPdf(state, tiff[i].c_str(), pdf.c_str(), 0, 0, "KEY") : -1;
            }
            _qv_free_session(state);
        });
    for (std::thread &t : threads) t.join();
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    for (int i = 0; i < 2; ++i)
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << names[i] << " round " << round);
            const std::string pdf = dir.File("t" + std::to_string(i) + "_" + std::to_string(round) + ".pdf");
            ASSERT_EQ(result[i][round], 0);
            std::string report;
            EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "'", &report), 0) << report;
            if (!Module()) continue;
            const Page page = Render(pdf, 1, shown[i][0].xdpi, shown[i][0].ydpi);
            EXPECT_EQ(Compare(page, alone[i]).differing, 0u);
        }
}

// The fixtures are what they claim: libtiff decodes each page to the pixels
// drawn (exactly where the variant is lossless, within the JPEG tolerance
// otherwise), so a render that differs is the writer's doing.
TEST(TiffVariantFixtures, PagesDecodeToWhatWasDrawn) {
    TempDir dir;
    for (const TiffVariant &v : kbtest::TiffVariants()) {
        // libtiff's RGBA reader does not turn pages of orientations 5 to 8.
        if (std::strstr(v.name, "orientation")) continue;
        SCOPED_TRACE(v.name);
        std::vector<ShownPage> shown;
        const std::string path = dir.File("f.tif");
        ASSERT_TRUE(v.write(path, &shown));
        const std::vector<Page> decoded = kbtest::ReadTiffPages(path);
        ASSERT_EQ(decoded.size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            const Difference d = Compare(decoded[i], shown[i].page);
            if (v.lossless) EXPECT_EQ(d.differing, 0u) << Describe(decoded[i], shown[i].page, d);
            else EXPECT_TRUE(WithinJpegTolerance(d, decoded[i].grey.size())) << Describe(decoded[i], shown[i].page, d);
        }
    }
}

}  // namespace
