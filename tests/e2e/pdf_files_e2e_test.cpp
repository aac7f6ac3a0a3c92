// PDF files read end to end: the library loaded as a caller loads it (dlopen of
// libkavrelbarcode.so, which loads the PDF module lying beside it), scans of PDF files
// written by the test PDF writer from zint symbols at fractional module sizes. Each file
// reads its barcodes with their pages and rectangles (pixels of the page rendered at
// PdfDpi) or gives the scan's error; the PDF split writes page ranges that qpdf and
// libtiff read back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kavrelbarcode.h"
#include "kavrelbarcode_pdf.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/pdf_test_writer.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Page;
using kbtest::PdfCoding;
using kbtest::PdfPage;

// The exports the tests call, from the shared library.
struct Api {
    void *lib = nullptr;
#define KB_API_FN(name) decltype(&::name) name = nullptr;
#define KB_API_LIST(X)                                                                                                 \
    X(mtCreateBarcodeInstance) X(mtDestroyBarcodeInstance) X(mtScanBarCode) X(mtGetBarString) X(mtGetBarStringType)   \
    X(mtGetBarStringPos) X(mtGetLastError) X(mtSetPdfDpi) X(mtSetPdfBpp) X(mtSetPdfImageOnly) X(mtSetPdfPassword)    \
    X(mtSetTifSplitPath) X(mtSetTifSplitMode) X(mtSetMaxThreads) X(mtSetShowCheckDigit)             \
    X(mtSetReadQRCode) X(mtSetPdfLocking) X(mtLoadPDFImage) X(GetPdfInfo) X(qvLibBarCodeFree)
    KB_API_LIST(KB_API_FN)
    bool ok = false;
    Api() {
        lib = dlopen(KB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        ok = true;
#define KB_API_LOAD(name)                                                     \
    name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));            \
    ok = ok && name != nullptr;
        KB_API_LIST(KB_API_LOAD)
    }
};

const Api &A() {
    static Api api;
    return api;
}

struct Read {
    std::string value, type;
    int page;
    int left, top, right, bottom;
};

// One instance for the length of a scope, with the settings the tests share.
struct Instance {
    const Api &a = A();
    BarcodeInstance *in = a.ok ? a.mtCreateBarcodeInstance() : nullptr;
    Instance(int dpi = 200, int bpp = 8) {
        if (!in) return;
        a.mtSetPdfDpi(in, uint16_t(dpi));
        a.mtSetPdfBpp(in, uint16_t(bpp));
        a.mtSetShowCheckDigit(in, 1);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    ~Instance() {
        if (in) a.mtDestroyBarcodeInstance(in);
    }
    int Scan(const std::string &path, std::vector<Read> *reads = nullptr) {
        const int n = a.mtScanBarCode(in, path.c_str());
        if (reads) {
            reads->clear();
            for (int i = 1; i <= n; ++i) {
                Read r;
                r.value = a.mtGetBarString(in, int16_t(i));
                r.type = a.mtGetBarStringType(in, int16_t(i));
                r.page = a.mtGetBarStringPos(in, int16_t(i), &r.left, &r.top, &r.right, &r.bottom);
                reads->push_back(r);
            }
        }
        return n;
    }
};

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- pages ----

struct Symbol {
    int symbology;
    const char *data;
    const char *type;
    const char *value;  // with ShowCheckDigit on
};

// A scanned page (width x height pixels at 200 dpi) holding one symbol drawn at 2 pixels a
// module and resized by 1.3, so that modules are 2.6 pixels wide; where it lies, in the
// page's pixels, is in page.symbols.
Page ScanPage(const Symbol &s, int width = 1300, int height = 650, int x = 60, int y = 50) {
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(s.symbology, s.data, 2, so);
    EXPECT_TRUE(symbol.ok()) << symbol.error;
    Page page = kbtest::MakePage(width * 10 / 13, height * 10 / 13);
    kbtest::Paste(page, symbol, x * 10 / 13, y * 10 / 13);
    kbtest::AddTextClutter(page, 11);
    page = kbtest::Resize(page, width, height);
    kbtest::AddNoise(page, 6, 5);
    return page;
}

const Symbol kSymbols[] = {
    {BARCODE_CODE128, "PDF-G4-0001", "CODE128", "PDF-G4-0001"},
    {BARCODE_CODE39, "PDF JPEG 2", "CODE39", "PDF JPEG 2"},
    {BARCODE_CODE128, "FLATE/3", "CODE128", "FLATE/3"},
    {BARCODE_EANX, "400638133393", "EAN13", "4006381333931"},
    {BARCODE_CODE128, "MASK 5", "CODE128", "MASK 5"},
    {BARCODE_CODE39, "ROTATED-6", "CODE39", "ROTATED-6"},
};

// The rectangle lies on the symbol: inside its placed box (margin included) and over
// most of its bars.
void ExpectOnSymbol(const Read &r, int left, int top, int right, int bottom, const std::string &what) {
    EXPECT_GE(r.left, left - 4) << what;
    EXPECT_GE(r.top, top - 4) << what;
    EXPECT_LE(r.right, right + 4) << what;
    EXPECT_LE(r.bottom, bottom + 4) << what;
    EXPECT_GT(r.right - r.left, (right - left) / 2) << what;
    EXPECT_GT(r.bottom - r.top, 5) << what;
}

std::string Temp(const std::string &stem, const std::vector<PdfPage> &pages) {
    const std::string path = kbtest::TempPath(stem);
    EXPECT_TRUE(kbtest::WritePdf(path, pages)) << stem;
    return path;
}

TEST(PdfFiles, LibraryAndModuleLoadTogether) {
    ASSERT_TRUE(A().ok) << dlerror();
}

// Scanned pages of every coding, a turned page, and vector bars, each read with its page
// and rectangle, whether the page image is taken or the page rendered.
TEST(PdfFiles, EveryKindOfPageReadsWithPageAndRectangle) {
    std::vector<Page> scans;
    for (const Symbol &s : kSymbols) scans.push_back(ScanPage(s));
    const PdfCoding codings[] = {PdfCoding::Group4,    PdfCoding::Jpeg,      PdfCoding::Flate,
                                 PdfCoding::FlateBits, PdfCoding::ImageMask, PdfCoding::Group4};
    std::vector<PdfPage> pages;
    for (size_t i = 0; i < scans.size(); ++i) pages.push_back(kbtest::ScannedPdfPage(scans[i], 200, codings[i]));
    pages[3].images[0].coding = PdfCoding::FlateMinIsWhite;
    pages[5].rotate = 90;
    // A vector page: Code 128 bars at 0.93 points a module (2.58 pixels at 200 dpi).
    kbtest::SymbolOptions so;
    so.heightModules = 18;
    const kbtest::Symbol vectorSymbol = kbtest::RenderSymbol(BARCODE_CODE128, "VECTOR BARS 7", 1, so);
    PdfPage vector;
    vector.width = 468;
    vector.height = 234;
    vector.bars = kbtest::SymbolBars(vectorSymbol, 40, 30, 0.93);
    vector.text = "Delivery note";
    pages.push_back(vector);
    const std::string path = Temp("kinds.pdf", pages);

    for (int imageOnly : {1, 0}) {
        for (int bpp : {8, 1}) {
            const std::string what = "PdfImageOnly " + std::to_string(imageOnly) + ", PdfBpp " + std::to_string(bpp);
            Instance inst(200, bpp);
            inst.a.mtSetPdfImageOnly(inst.in, uint16_t(imageOnly));
            std::vector<Read> reads;
            ASSERT_EQ(inst.Scan(path, &reads), 7) << what << ", error " << inst.a.mtGetLastError(inst.in);
            for (size_t i = 0; i < 6; ++i) {
                const std::string at = what + ", page " + std::to_string(i + 1);
                EXPECT_EQ(reads[i].page, int(i) + 1) << at;
                EXPECT_EQ(reads[i].value, kSymbols[i].value) << at;
                EXPECT_EQ(reads[i].type, kSymbols[i].type) << at;
                const kbtest::PlacedSymbol &w = scans[i].symbols[0];
                if (i == 5) {  // turned a quarter clockwise with its page
                    const int h = scans[i].height;
                    ExpectOnSymbol(reads[i], h - w.bottom, w.left, h - w.top, w.right, at);
                } else {
                    ExpectOnSymbol(reads[i], w.left, w.top, w.right, w.bottom, at);
                }
            }
            EXPECT_EQ(reads[6].value, "VECTOR BARS 7") << what;
            EXPECT_EQ(reads[6].page, 7) << what;
            const double px = 200.0 / 72;
            ExpectOnSymbol(reads[6], int(40 * px), int(30 * px), int((40 + vectorSymbol.width * 0.93) * px),
                           int((30 + vectorSymbol.height * 0.93) * px), what + ", vector page");
        }
    }
    std::remove(path.c_str());
}

// Pages whose images do not cover them are rendered, and read all the same; the page
// information tells which page was one image.
TEST(PdfFiles, PagesOfSeveralOrSmallerImagesAreRendered) {
    const Page a = ScanPage(kSymbols[0], 700, 300, 40, 40), b = ScanPage(kSymbols[1], 700, 300, 40, 40);
    const Page c = ScanPage(kSymbols[2], 1300, 650);
    PdfPage two;  // letter size, two images side by side at 200 dpi
    two.images.push_back({&a, PdfCoding::Group4, 36, 72, 252, 108});
    two.images.push_back({&b, PdfCoding::Jpeg, 324, 400, 252, 108});
    PdfPage most;  // one image over 85 % of the page each way
    most.width = 468 / 0.85;
    most.height = 234 / 0.85;
    most.images.push_back({&c, PdfCoding::Flate, 0.075 * most.width, 0.075 * most.height, 468, 234});
    const std::string path = Temp("smaller.pdf", {two, most, kbtest::ScannedPdfPage(c, 200, PdfCoding::Group4)});

    const struct {
        int page;
        int images, isImage;
    } info[] = {{1, 2, 0}, {2, 1, 0}, {3, 1, 1}};
    Instance inst;
    for (const auto &i : info) {
        QVBitmap *bitmap = inst.a.mtLoadPDFImage(inst.in, path.c_str(), i.page, 0, 0, 0);
        ASSERT_NE(bitmap, nullptr) << "page " << i.page;
        int32_t images = -2, textLength = -2, isImage = -2;
        EXPECT_EQ(inst.a.GetPdfInfo(inst.in, &images, &textLength, &isImage), i.isImage) << "page " << i.page;
        EXPECT_EQ(images, i.images) << "page " << i.page;
        EXPECT_EQ(isImage, i.isImage) << "page " << i.page;
        inst.a.qvLibBarCodeFree(bitmap->bmBits);
        inst.a.qvLibBarCodeFree(bitmap);
    }
    for (int imageOnly : {1, 0}) {
        inst.a.mtSetPdfImageOnly(inst.in, uint16_t(imageOnly));
        std::vector<Read> reads;
        ASSERT_EQ(inst.Scan(path, &reads), 4) << "PdfImageOnly " << imageOnly;
        const double px = 200.0 / 72;
        const struct {
            const char *value;
            int page;
            double left, top;  // points: where the symbol's image lies, plus the symbol's place in it
            const Page *image;
        } expect[] = {{kSymbols[0].value, 1, 36, 72, &a}, {kSymbols[1].value, 1, 324, 400, &b},
                      {kSymbols[2].value, 2, 0.075 * most.width, 0.075 * most.height, &c},
                      {kSymbols[2].value, 3, 0, 0, &c}};
        // Within a page the order is the library's: each read is matched by its value.
        for (size_t k = 0; k < 4; ++k) {
            const std::string at = "PdfImageOnly " + std::to_string(imageOnly) + ", " + expect[k].value;
            const Read *r = nullptr;
            for (const Read &read : reads)
                if (read.value == expect[k].value && read.page == expect[k].page) r = &read;
            ASSERT_NE(r, nullptr) << at;
            const kbtest::PlacedSymbol &w = expect[k].image->symbols[0];
            const int dx = int(std::lround(expect[k].left * px)), dy = int(std::lround(expect[k].top * px));
            ExpectOnSymbol(*r, dx + w.left, dy + w.top, dx + w.right, dy + w.bottom, at);
        }
    }
    std::remove(path.c_str());
}

// Scanned pages in two documents: the password copies, the damaged copies.
struct TwoPages {
    Page first = ScanPage(kSymbols[0]), second = ScanPage(kSymbols[3]);
    std::string plain = Temp("two.pdf", {kbtest::ScannedPdfPage(first, 200, PdfCoding::Group4),
                                         kbtest::ScannedPdfPage(second, 200, PdfCoding::Jpeg)});
    ~TwoPages() { std::remove(plain.c_str()); }
};

TEST(PdfFiles, PasswordCopiesReadOnlyWithTheirPassword) {
    TwoPages doc;
    const std::string locked = kbtest::TempPath("locked.pdf");
    ASSERT_TRUE(kbtest::EncryptPdf(doc.plain, locked, "reader", "keeper"));
    const struct {
        const char *password;
        int results, error;
    } cases[] = {{"reader", 2, 0}, {"keeper", 2, 0}, {"Reader", -1, 2018}, {"", -1, 2018}};
    for (const auto &c : cases) {
        Instance inst;
        inst.a.mtSetPdfPassword(inst.in, c.password);
        std::vector<Read> reads;
        EXPECT_EQ(inst.Scan(locked, &reads), c.results) << "password '" << c.password << "'";
        EXPECT_EQ(inst.a.mtGetLastError(inst.in), c.error) << "password '" << c.password << "'";
        if (c.results == 2) {
            EXPECT_EQ(reads[0].value, kSymbols[0].value);
            EXPECT_EQ(reads[1].value, kSymbols[3].value);
            EXPECT_EQ(reads[1].page, 2);
        }
    }
    std::remove(locked.c_str());
}

TEST(PdfFiles, DamagedFilesAreRepairedOrGiveTheirError) {
    TwoPages doc;
    kbtest::Bytes bytes;
    ASSERT_TRUE(kbtest::ReadFile(doc.plain, bytes));
    const std::string text(bytes.begin(), bytes.end());
    // Cut before the cross-reference table, as a download broken off at the end.
    const std::string truncated = kbtest::TempPath("cut.pdf");
    kbtest::WriteFile(truncated, kbtest::Bytes(bytes.begin(), bytes.begin() + text.rfind("xref")));
    kbtest::Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, doc.first));
    const std::string notPdf = kbtest::TempPath("really-a-tiff.pdf");
    kbtest::WriteFile(notPdf, tiff);
    const std::string empty = Temp("no-pages.pdf", {});

    Instance inst;
    std::vector<Read> reads;
    ASSERT_EQ(inst.Scan(truncated, &reads), 2) << inst.a.mtGetLastError(inst.in);
    EXPECT_EQ(reads[0].value, kSymbols[0].value);
    EXPECT_EQ(reads[1].value, kSymbols[3].value);
    EXPECT_EQ(inst.Scan(notPdf), -1);
    EXPECT_EQ(inst.a.mtGetLastError(inst.in), 2103);
    EXPECT_EQ(inst.Scan(empty), -1);
    EXPECT_NE(inst.a.mtGetLastError(inst.in), 2103);
    for (const std::string *p : {&truncated, &notPdf, &empty}) std::remove(p->c_str());
}

TEST(PdfFiles, LargestPageIsRenderedWithinPdfMaxMem) {
    // 14,400 points a side: at 300 dpi and 8 bits, 60,000 pixels square, 10.8 GB, which
    // the default PdfMaxMem of 128 MB scales to 3.73 dpi. Bars of 50 points a module are
    // 2.6 pixels there.
    kbtest::SymbolOptions so;
    so.heightModules = 16;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE128, "BIG 1", 1, so);
    PdfPage big;
    big.width = big.height = 14400;
    big.bars = kbtest::SymbolBars(symbol, 1440, 2880, 50);
    const std::string path = Temp("largest.pdf", {big});
    Instance inst(300, 8);
    std::vector<Read> reads;
    ASSERT_EQ(inst.Scan(path, &reads), 1) << inst.a.mtGetLastError(inst.in);
    EXPECT_EQ(reads[0].value, "BIG 1");
    // Where the bars are at the scale the limit gives.
    const double scale = 128.0 * (1 << 20) / (60000.0 * 60000.0 * 3), px = 300 * scale / 72;
    ExpectOnSymbol(reads[0], int(1440 * px), int(2880 * px), int((1440 + symbol.width * 50) * px),
                   int((2880 + symbol.height * 50) * px), "largest page");
    std::remove(path.c_str());
}

// A 5-page source with the value DOC-A on page 2 and DOC-B on page 4; every page says which it is.
struct SplitSource {
    Page plain = kbtest::MakePage(1300, 650);
    Page a = ScanPage({BARCODE_CODE128, "DOC-A", "CODE128", "DOC-A"});
    Page b = ScanPage({BARCODE_CODE128, "DOC-B", "CODE128", "DOC-B"});
    std::string folder = kbtest::TempPath("split");
    std::string source = folder + "/source.pdf";
    SplitSource() {
        kbtest::AddTextClutter(plain, 3);
        mkdir(folder.c_str(), 0755);
        std::vector<PdfPage> pages;
        for (int i = 1; i <= 5; ++i) {
            pages.push_back(kbtest::ScannedPdfPage(i == 2 ? a : i == 4 ? b : plain, 200, PdfCoding::Group4));
            pages.back().text = "PAGE " + std::to_string(i);
        }
        EXPECT_TRUE(kbtest::WritePdf(source, pages));
    }
    ~SplitSource() {
        const std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
};

TEST(PdfFiles, SplitWritesPdfRangesAndTiffPages) {
    SplitSource src;
    struct File {
        std::string name;
        int pages;
        std::vector<std::pair<std::string, int>> reads;  // value and page of each barcode in the file
    };
    const struct {
        const char *pattern;
        int mode;
        std::vector<File> files;
    } cases[] = {
        {"/out_%d.pdf", 0, {{"out_1.pdf", 1, {}}, {"out_2.pdf", 2, {{"DOC-A", 1}}}, {"out_3.pdf", 2, {{"DOC-B", 1}}}}},
        {"/part_%d.pdf", 1, {{"part_1.pdf", 2, {{"DOC-A", 2}}}, {"part_2.pdf", 2, {{"DOC-B", 2}}}, {"part_3.pdf", 1, {}}}},
        {"/%s.tif", 3, {{"DOC-A.tif", 1, {{"DOC-A", 1}}}, {"DOC-B.tif", 1, {{"DOC-B", 1}}}}},
        {"/group_%d.tiff",
         0x102,
         {{"group_1.tiff", 2, {{"DOC-A", 2}}}, {"group_2.tiff", 2, {{"DOC-B", 2}}}, {"group_3.tiff", 1, {}}}},
    };
    for (const auto &c : cases) {
        Instance inst;
        const std::string pattern = src.folder + c.pattern;
        inst.a.mtSetTifSplitPath(inst.in, pattern.c_str());
        inst.a.mtSetTifSplitMode(inst.in, uint16_t(c.mode));
        EXPECT_EQ(inst.Scan(src.source), 2) << c.pattern << " error " << inst.a.mtGetLastError(inst.in);
        for (const File &f : c.files) {
            const std::string out = src.folder + "/" + f.name;
            const std::string at = std::string(c.pattern) + ": " + f.name;
            ASSERT_TRUE(Exists(out)) << at;
            const bool tiff = out.find(".tif") != std::string::npos;
            if (tiff) {
                const auto pages = kbtest::ReadTiffPages(out);
                ASSERT_EQ(int(pages.size()), f.pages) << at;
                TIFF *t = TIFFOpen(out.c_str(), "r");
                ASSERT_NE(t, nullptr) << at;
                do {
                    uint32_t w = 0, h = 0;
                    float xres = 0;
                    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
                    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
                    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
                    EXPECT_EQ(w, 1300u) << at;  // the page at PdfDpi
                    EXPECT_EQ(h, 650u) << at;
                    EXPECT_FLOAT_EQ(xres, 200) << at;
                } while (TIFFReadDirectory(t));
                TIFFClose(t);
            } else {
                EXPECT_TRUE(kbtest::QpdfCheck(out)) << at;
                EXPECT_EQ(kbtest::QpdfPageCount(out), f.pages) << at;
            }
            // The file holds the pages it should: its barcodes come back on their pages.
            Instance check;
            std::vector<Read> reads;
            check.Scan(out, &reads);
            std::vector<std::pair<std::string, int>> got;
            for (const Read &r : reads) got.emplace_back(r.value, r.page);
            EXPECT_EQ(got, f.reads) << at;
            std::remove(out.c_str());
        }
    }
}

TEST(PdfFiles, SplitNeverWritesOverItsSource) {
    SplitSource src;
    kbtest::Bytes before;
    ASSERT_TRUE(kbtest::ReadFile(src.source, before));
    // The page 2 value names the source itself: DOC-A.pdf, the name the source now has.
    const std::string named = src.folder + "/DOC-A.pdf";
    ASSERT_EQ(std::rename(src.source.c_str(), named.c_str()), 0);
    Instance inst;
    const std::string pattern = src.folder + "/%s.pdf";
    inst.a.mtSetTifSplitPath(inst.in, pattern.c_str());
    inst.a.mtSetTifSplitMode(inst.in, 3);
    inst.Scan(named);
    kbtest::Bytes after;
    ASSERT_TRUE(kbtest::ReadFile(named, after));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(kbtest::QpdfCheck(src.folder + "/DOC-B.pdf"));
}

TEST(PdfFiles, ProtectedSourceIsReadButNotSplitIntoPdf) {
    SplitSource src;
    const std::string locked = src.folder + "/locked.pdf";
    ASSERT_TRUE(kbtest::EncryptPdf(src.source, locked, "reader", "keeper"));
    Instance inst;
    inst.a.mtSetPdfPassword(inst.in, "reader");
    const std::string pattern = src.folder + "/locked_%d.pdf";
    inst.a.mtSetTifSplitPath(inst.in, pattern.c_str());
    inst.a.mtSetTifSplitMode(inst.in, 3);
    std::vector<Read> reads;
    inst.Scan(locked, &reads);
    EXPECT_EQ(inst.a.mtGetLastError(inst.in), 1034);
    EXPECT_FALSE(Exists(src.folder + "/locked_1.pdf"));
    EXPECT_FALSE(Exists(src.folder + "/locked_2.pdf"));
}

TEST(PdfFiles, PageWorkersGiveTheSameOrderedResults) {
    std::vector<Page> scans;
    std::vector<PdfPage> pages;
    for (int i = 0; i < 8; ++i) {
        const std::string value = "WORKER PAGE " + std::to_string(i + 1);
        scans.push_back(ScanPage({BARCODE_CODE128, value.c_str(), "CODE128", value.c_str()}, 1300, 650, 60 + 40 * i, 50));
    }
    for (int i = 0; i < 8; ++i)
        pages.push_back(kbtest::ScannedPdfPage(scans[size_t(i)], 200, i % 2 ? PdfCoding::Jpeg : PdfCoding::Group4));
    const std::string path = Temp("workers.pdf", pages);
    std::vector<Read> one;
    {
        Instance inst;
        inst.a.mtSetMaxThreads(inst.in, 1);
        ASSERT_EQ(inst.Scan(path, &one), 8);
    }
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(one[i].value, "WORKER PAGE " + std::to_string(i + 1)) << i;
        EXPECT_EQ(one[i].page, int(i) + 1) << i;
    }
    // Four workers, the page loads serialised (PdfLocking 2) or all at once in the module (0).
    for (int locking : {2, 0}) {
        Instance inst;
        inst.a.mtSetMaxThreads(inst.in, 4);
        inst.a.mtSetPdfLocking(inst.in, uint16_t(locking));
        std::vector<Read> four;
        ASSERT_EQ(inst.Scan(path, &four), 8) << "PdfLocking " << locking;
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(four[i].value, one[i].value) << i << " PdfLocking " << locking;
            EXPECT_EQ(four[i].page, one[i].page) << i << " PdfLocking " << locking;
            EXPECT_EQ(std::tie(four[i].left, four[i].top, four[i].right, four[i].bottom),
                      std::tie(one[i].left, one[i].top, one[i].right, one[i].bottom))
                << i << " PdfLocking " << locking;
        }
    }
    std::remove(path.c_str());
}

}  // namespace
