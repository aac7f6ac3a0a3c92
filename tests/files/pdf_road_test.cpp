// The PDF road through a scripted back end: the call order of each raster
// option, the PDF mutex under each PdfLocking, every error code with the scan's
// result, the full-page image test, the render scale of huge and senseless page
// sizes, page-range writes and their refusals, the PDF split, PdfImageOnly kept,
// the password kept out of the trace, and multi-page documents read on one and
// on several threads and by two instances at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "core/state.h"
#include "files/pdf_road.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/pdf_fake.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::FakePdf;
using kbtest::FakePdfCall;
using kbtest::FakePdfImage;
using kbtest::FakePdfPage;
using kbtest::FakePdfScript;
using kbtest::Page;

// A page holding one Code 128 symbol drawn at 2 pixels a module and resized by
// 1.3 (a fractional module size, as a render at another resolution gives it).
Page SymbolPage(const std::string &value, int y = 40) {
    kbtest::SymbolOptions so;
    so.heightModules = 24;
    Page page = kbtest::MakePage(560, 300);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE128, value, 2, so), 40, y);
    return kbtest::Resize(page, 728, 390);
}

Bytes Jpeg(const Page &page) {
    Bytes b;
    EXPECT_TRUE(kbtest::WriteJpeg(b, page));
    return b;
}

Bytes Bmp24(const Page &page) {
    Bytes b;
    kbtest::BmpOptions o;
    o.bitsPerPixel = 24;
    EXPECT_TRUE(kbtest::WriteBmp(b, page, o));
    return b;
}

Bytes Tiff1(const Page &page) {
    Bytes b;
    kbtest::TiffPageOptions o;
    o.compression = kbtest::TiffCompression::Group4;
    EXPECT_TRUE(kbtest::WriteTiff(b, page, o));
    return b;
}

// A document of pages 1..n; page p shows "PDF PAGE p" unless blank says so.
FakePdfScript Document(int n, const std::set<int> &blank = {}, bool images = false) {
    FakePdfScript s;
    for (int p = 1; p <= n; ++p) {
        const Page content = blank.count(p) ? kbtest::MakePage(728, 390) : SymbolPage("PDF PAGE " + std::to_string(p));
        s.pages.push_back(kbtest::FakePage(content, images ? Jpeg(content) : Bytes()));
    }
    return s;
}

FakePdfScript OnePage(const FakePdfPage &page) {
    FakePdfScript s;
    s.pages.push_back(page);
    return s;
}

struct Read {
    std::string value;
    int page, left, top, right, bottom;
    bool operator==(const Read &o) const {
        return value == o.value && page == o.page && left == o.left && top == o.top && right == o.right &&
               bottom == o.bottom;
    }
};

std::vector<Read> Results(BarcodeInstance *inst, int n) {
    std::vector<Read> out;
    for (int i = 1; i <= n; ++i) {
        Read r{mtGetBarString(inst, int16_t(i)), mtGetBarStringPage(inst, int16_t(i)), 0, 0, 0, 0};
        mtGetBarStringPos(inst, int16_t(i), &r.left, &r.top, &r.right, &r.bottom);
        out.push_back(r);
    }
    return out;
}

std::string Values(BarcodeInstance *inst, int n) {
    std::string out;
    for (const Read &r : Results(inst, n)) out += (out.empty() ? "" : "|") + r.value;
    return out;
}

class PdfRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kb_pdfroad_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        source_ = Path("book.pdf");
        sourceBytes_ = Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
        ASSERT_TRUE(kbtest::WriteFile(source_, sourceBytes_));
        inst_ = mtCreateBarcodeInstance();
        ASSERT_NE(inst_, nullptr);
        mtSetMultipleRead(inst_, 1);
    }
    void TearDown() override {
        mtDestroyBarcodeInstance(inst_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Path(const std::string &leaf) const { return dir_ + "/" + leaf; }
    // Every file of the folder but the source.
    std::set<std::string> Written() const {
        std::set<std::string> out;
        std::string cmd = "ls -A '" + dir_ + "'";
        FILE *p = popen(cmd.c_str(), "r");
        char line[1024];
        while (p && fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (s != "book.pdf") out.insert(s);
        }
        if (p) pclose(p);
        return out;
    }
    int Scan() { return mtScanBarCode(inst_, source_.c_str()); }

    std::string dir_, source_;
    Bytes sourceBytes_;
    BarcodeInstance *inst_ = nullptr;
};

// ---------------------------------------------------------------- call order

TEST_F(PdfRoadTest, CallOrderOfEachRasterOption) {
    const std::string da = "CreateLibrary DAOpenFileReadOnly DAFindPage ";
    const std::string daImage = "DAGetPageImageList DAGetImageListCount DAGetPageWidth DAGetPageHeight "
                                "DAGetImageDblProperty DAGetImageDblProperty DAGetImageDblProperty "
                                "DAGetImageDblProperty ";
    const std::string daRender = "SetRenderScale DAGetPageWidth DAGetPageHeight DARenderPageToString "
                                 "AnsiStringResultLength DACloseFile ReleaseLibrary";
    const std::string full = "CreateLibrary LoadFromFile SelectedDocument SelectPage ";
    const std::string fullRender = "SetRenderScale PageWidth PageHeight RenderPageToString AnsiStringResultLength "
                                   "RemoveDocument ReleaseLibrary";
    struct Case {
        uint16_t options;
        int imageOnly;
        bool fullPageImage;
        std::string calls;
    } cases[] = {
        // Rendered by direct access.
        {0x00, 0, true, da + daRender},
        // The full-page image taken by direct access.
        {0x00, 1, true,
         da + daImage + "DAGetImageDataToString AnsiStringResultLength DAGetImageIntProperty DAReleaseImageList "
                        "DACloseFile ReleaseLibrary"},
        // No full-page image: the image list is looked at, then the page rendered.
        {0x00, 1, false, da + "DAGetPageImageList DAGetImageListCount DAReleaseImageList " + daRender},
        // 0x08: the full-load road only.
        {0x08, 0, true, full + fullRender},
        {0x08, 1, true,
         full + "GetPageImageList GetImageListCount GetPageBox GetPageBox GetImageListItemDblProperty "
                "GetImageListItemDblProperty GetImageListItemDblProperty GetImageListItemDblProperty "
                "GetImageListItemIntProperty SelectImage SaveImageToString AnsiStringResultLength "
                "GetImageListItemIntProperty ReleaseImageList RemoveDocument ReleaseLibrary"},
        // 0x10 / 0x20: the renderer selections, each after its file name.
        {0x10, 0, true,
         "CreateLibrary SetPDFiumFileName SelectRenderer DAOpenFileReadOnly DAFindPage " + daRender},
        {0x20, 0, true, "CreateLibrary SetDPLRFileName SelectRenderer DAOpenFileReadOnly DAFindPage " + daRender},
        {0x30, 0, true,
         "CreateLibrary SetPDFiumFileName SelectRenderer SetDPLRFileName SelectRenderer DAOpenFileReadOnly "
         "DAFindPage " +
             daRender},
        // 0x04 without PdfImageOnly: straight to the second renderer.
        {0x04, 0, true, "DrawPage FreePixels"},
        // 0x04 with PdfImageOnly: the image is taken when there is one ...
        {0x04, 1, true,
         da + daImage + "DAGetImageDataToString AnsiStringResultLength DAGetImageIntProperty DAReleaseImageList "
                        "DACloseFile ReleaseLibrary"},
        // ... else the second renderer draws the page.
        {0x04, 1, false,
         da + "DAGetPageImageList DAGetImageListCount DAReleaseImageList DACloseFile ReleaseLibrary DrawPage "
              "FreePixels"},
        // 0x0C: the same over the full-load road.
        {0x0C, 1, false,
         full + "GetPageImageList GetImageListCount ReleaseImageList RemoveDocument ReleaseLibrary DrawPage "
                "FreePixels"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        const Page content = SymbolPage("ORDER");
        FakePdf fake(OnePage(kbtest::FakePage(content, c.fullPageImage ? Jpeg(content) : Bytes())));
        mtSetPdfImageRasterOptions(inst_, c.options);
        mtSetPdfImageOnly(inst_, c.imageOnly);
        QVBitmap *bitmap = mtLoadPDFImage(inst_, source_.c_str(), 1, 0, 0, 0);
        ASSERT_NE(bitmap, nullptr) << mtGetLastError(inst_);
        EXPECT_EQ(fake.Names(), c.calls);
        EXPECT_EQ(fake.OpenLibraries(), 0);
        qvLibBarCodeFree(bitmap->bmBits);
        qvLibBarCodeFree(bitmap);
    }
}

TEST_F(PdfRoadTest, RendererSelectionsAndSecondRendererArguments) {
    FakePdf fake(Document(1));
    mtSetPdfImageRasterOptions(inst_, 0x30);
    mtSetPdfImageOnly(inst_, 0);
    ASSERT_EQ(Scan(), 1);
    EXPECT_EQ(Values(inst_, 1), "PDF PAGE 1");
    const auto selections = fake.CallsOf("SelectRenderer");
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections[0].args[0], "4");
    EXPECT_EQ(selections[1].args[0], "3");

    // The second renderer draws at PdfDpi and PdfBpp, with the password; its
    // 1-bit pixels (a set bit white) read as the page.
    for (int bpp : {8, 1}) {
        fake.Clear();
        mtSetPdfImageRasterOptions(inst_, 0x04);
        mtSetPdfBpp(inst_, uint16_t(bpp));
        mtSetPdfDpi(inst_, 150);
        mtSetPdfPassword(inst_, "pw");
        ASSERT_EQ(Scan(), 1) << bpp;
        EXPECT_EQ(Values(inst_, 1), "PDF PAGE 1");
        const auto draws = fake.CallsOf("DrawPage");
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].args[1], "pw");
        EXPECT_EQ(draws[0].args[2], "150");
        EXPECT_EQ(draws[0].args[4], std::to_string(bpp));
        EXPECT_EQ(fake.CallsOf("FreePixels").size(), 1u);
    }
}

// ---------------------------------------------------------------- locking

TEST_F(PdfRoadTest, PdfMutexUnderEachLocking) {
    // PdfLocking 1 holds the mutex around the image-list count, the render and
    // the second renderer's draw; 2 around the whole page load; 0 never. The
    // page count never takes it.
    const std::set<std::string> eachCall = {"DAGetImageListCount", "GetImageListCount", "DARenderPageToString",
                                            "RenderPageToString", "AnsiStringResultLength", "DrawPage"};
    struct Case {
        uint16_t locking;
        uint16_t options;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {1, 0x08}, {2, 0x08}, {1, 0x04}, {2, 0x04}, {3, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        FakePdfScript script = Document(1);
        script.pages[0].images.push_back(FakePdfImage());  // two images: the page is rendered
        script.pages[0].images.push_back(FakePdfImage());
        FakePdf fake(script);
        mtSetPdfLocking(inst_, c.locking);
        mtSetPdfImageRasterOptions(inst_, c.options);
        mtSetPdfImageOnly(inst_, c.options == 0x04 ? 0 : 1);
        ASSERT_EQ(Scan(), 1);
        const std::vector<FakePdfCall> calls = fake.Calls();
        // The count's calls end with its ReleaseLibrary; the page load follows.
        size_t start = 0;
        while (start < calls.size() && calls[start].name != "ReleaseLibrary") ++start;
        ASSERT_LT(start, calls.size());
        for (size_t k = 0; k <= start; ++k) EXPECT_FALSE(calls[k].mutexHeld) << "count: " << calls[k].name;
        for (size_t k = start + 1; k < calls.size(); ++k) {
            const bool expected = c.locking == 2 || (c.locking == 1 && eachCall.count(calls[k].name));
            EXPECT_EQ(calls[k].mutexHeld, expected) << "call " << k << " " << calls[k].name;
        }
        EXPECT_FALSE(_qv_pdf_lock_held());
    }
}

// ---------------------------------------------------------------- errors

TEST_F(PdfRoadTest, EveryErrorCodeWithTheScanResult) {
    struct Case {
        const char *what;
        std::function<void(FakePdfScript &)> script;
        std::function<void(BarcodeInstance *)> setup;
        int scanResult;  // of mtScanBarCode
        int32_t scanError;
        bool loads;      // mtLoadPDFImage of page 1 gives a bitmap
        int32_t loadError;
    };
    auto none = [](FakePdfScript &) {};
    auto defaults = [](BarcodeInstance *) {};
    const Case cases[] = {
        {"library object not made", [](FakePdfScript &s) { s.createFails = true; }, defaults, -1, 2102, false,
         2102},
        {"entry missing", [](FakePdfScript &s) { s.missingEntry = true; }, defaults, -1, 2100, false, 2100},
        {"not a PDF", [](FakePdfScript &s) { s.notOpened = true; }, defaults, -1, 2103, false, 2103},
        {"password needed", [](FakePdfScript &s) { s.password = "secret"; }, defaults, -1, 2018, false, 2018},
        {"wrong password", [](FakePdfScript &s) { s.password = "secret"; },
         [](BarcodeInstance *i) { mtSetPdfPassword(i, "wrong"); }, -1, 2018, false, 2018},
        {"right password", [](FakePdfScript &s) { s.password = "secret"; },
         [](BarcodeInstance *i) { mtSetPdfPassword(i, "secret"); }, 1, 0, true, 0},
        {"PDFium refused", [](FakePdfScript &s) { s.pdfiumRefused = true; },
         [](BarcodeInstance *i) { mtSetPdfImageRasterOptions(i, 0x10); }, -1, 2111, false, 2111},
        {"renderer refused", [](FakePdfScript &s) { s.rendererRefused = true; },
         [](BarcodeInstance *i) { mtSetPdfImageRasterOptions(i, 0x20); }, -1, 2112, false, 2112},
        {"render gives nothing", [](FakePdfScript &s) { s.renderEmpty = true; }, defaults, -1, 2106, false, 2106},
        // The image list cannot be read: the page is rendered all the same.
        {"no image list", [](FakePdfScript &s) { s.imageListFails = true; }, defaults, 1, 2107, true, 2107},
        // A BMP that cannot be made into a bitmap.
        {"BMP cut short", [](FakePdfScript &s) { s.renderCut = true; }, defaults, -1, 2109, false, 2109},
        {"second renderer fails", [](FakePdfScript &s) { s.drawFails = true; },
         [](BarcodeInstance *i) {
             mtSetPdfImageRasterOptions(i, 0x04);
             mtSetPdfImageOnly(i, 0);
         },
         // The second renderer's road starts no operation that clears the last
         // error: the scan's 1018 stays.
         -1, 1018, false, 1018},
        {"no pages", [](FakePdfScript &s) { s.pages.clear(); }, defaults, -1, 1018, false, 2108},
        {"everything fine", none, defaults, 1, 0, true, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.what);
        FakePdfScript script = Document(1);
        c.script(script);
        FakePdf fake(script);
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        c.setup(inst);
        EXPECT_EQ(mtScanBarCode(inst, source_.c_str()), c.scanResult);
        EXPECT_EQ(mtGetLastError(inst), c.scanError);
        if (c.scanResult > 0) {
            EXPECT_EQ(Values(inst, c.scanResult), "PDF PAGE 1");
        } else {
            EXPECT_STREQ(mtGetBarString(inst, 1), "");
        }
        QVBitmap *bitmap = mtLoadPDFImage(inst, source_.c_str(), 1, 0, 0, 0);
        EXPECT_EQ(bitmap != nullptr, c.loads);
        EXPECT_EQ(mtGetLastError(inst), c.loadError);
        if (bitmap) {
            qvLibBarCodeFree(bitmap->bmBits);
            qvLibBarCodeFree(bitmap);
        }
        EXPECT_EQ(fake.OpenLibraries(), 0);
        mtDestroyBarcodeInstance(inst);
    }
}

TEST_F(PdfRoadTest, PageNotFoundAndHandleLoads) {
    FakePdfScript script = Document(2);
    script.pages[0].text = "twelve chars";
    FakePdf fake(script);
    EXPECT_EQ(mtLoadPDFImage(inst_, source_.c_str(), 3, 0, 0, 0), nullptr);
    EXPECT_EQ(mtGetLastError(inst_), 2108);

    // The handle form counts the pages first and measures the page's text.
    int32_t pages = -5;
    KbBitmap *handle = mtLoadPDFImageH(inst_, source_.c_str(), 1, &pages, 0, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pages, 2);
    int32_t w = 0, h = 0, bpp = 0;
    EXPECT_EQ(kbGetBitmapInfo(handle, &w, &h, &bpp), 0);
    EXPECT_EQ(w, 728);
    EXPECT_EQ(h, 390);
    int32_t images = 0, textLength = 0, isImage = 7;
    EXPECT_EQ(GetPdfInfo(inst_, &images, &textLength, &isImage), 0);
    EXPECT_EQ(images, 0);
    EXPECT_EQ(textLength, 12);
    EXPECT_EQ(isImage, 0);
    // The handle scans as the page.
    EXPECT_EQ(mtScanBarCodeFromBitmap(inst_, handle), 1);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "PDF PAGE 1");
    kbDeleteBitmap(handle);
    EXPECT_EQ(fake.OpenLibraries(), 0);
}

TEST_F(PdfRoadTest, HandleLoadOfAFileThatCannotBeOpened) {
    FakePdfScript script = Document(1);
    script.notOpened = true;
    FakePdf fake(script);
    int32_t pages = 9;
    EXPECT_EQ(mtLoadPDFImageH(inst_, source_.c_str(), 1, &pages, 0, 0), nullptr);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(mtGetLastError(inst_), 2103);
}

TEST_F(PdfRoadTest, MissingModuleGives2100) {
    // No back end installed and no module in the folder looked in: an empty
    // folder, then one whose module file is not a library.
    const std::string folder = Path("modules");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    _qv_pdf_set_module_folder(folder.c_str());
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(mtGetLastError(inst_), 2100);
    EXPECT_EQ(mtGetLastWinError(inst_), 0);
    ASSERT_TRUE(kbtest::WriteFile(folder + "/" + KB_PDF_MODULE_NAME, Bytes(64, 'x')));
    _qv_pdf_set_module_folder(folder.c_str());
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(mtGetLastError(inst_), 2100);
    // A relative folder is never searched from the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    _qv_pdf_set_module_folder(".");
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(mtGetLastError(inst_), 2100);
    ASSERT_EQ(chdir(cwd), 0);
    _qv_pdf_set_module_folder(nullptr);
    EXPECT_EQ(_qv_pdf_backend(), nullptr);
}

// ---------------------------------------------------------------- render scale

TEST_F(PdfRoadTest, RenderScaleInSixtyFourBits) {
    const double cap = 128.0 * 1048576.0;
    struct Case {
        double width, height;
        uint16_t dpi, bpp;
        double scale;  // 1.0: only the first SetRenderScale; 0: refused, nothing rendered
    } cases[] = {
        // 8.5 x 11 inches at 300 dpi: 2550 x 3300 pixels, 25,245,000 bytes.
        {612, 792, 300, 8, 1.0},
        {612, 792, 300, 1, 1.0},
        // 200 x 200 inches: 60000 x 60000 pixels at 300 dpi, 10.8e9 bytes,
        // more than 32 bits hold (wrapped, they would read 2,210,065,408).
        {14400, 14400, 300, 8, cap / 10.8e9},
        {14400, 14400, 300, 1, cap / 4.5e8},
        // At 600 dpi even the pixel count passes 32 bits (120000 x 120000).
        {14400, 14400, 600, 8, cap / 43.2e9},
        {14400, 14400, 600, 1, cap / 1.8e9},
        // Sizes that are no page.
        {0, 792, 300, 8, 0},
        {612, -1, 300, 8, 0},
        {std::nan(""), 792, 300, 8, 0},
        {612, HUGE_VAL, 300, 8, 0},
        {1e300, 1e300, 300, 8, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        FakePdfScript script = Document(1);
        script.pages[0].width = c.width;
        script.pages[0].height = c.height;
        FakePdf fake(script);
        mtSetPdfDpi(inst_, c.dpi);
        mtSetPdfBpp(inst_, c.bpp);
        QVBitmap *bitmap = mtLoadPDFImage(inst_, source_.c_str(), 1, 0, 0, 0);
        const auto scales = fake.CallsOf("SetRenderScale");
        if (c.scale == 0) {
            EXPECT_EQ(bitmap, nullptr);
            EXPECT_EQ(mtGetLastError(inst_), 2106);
            EXPECT_EQ(fake.CallsOf("DARenderPageToString").size() + fake.CallsOf("RenderPageToString").size(), 0u);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        ASSERT_GE(scales.size(), 1u);
        EXPECT_EQ(std::stod(scales[0].args[0]), 1.0);
        if (c.scale == 1.0) {
            EXPECT_EQ(scales.size(), 1u);
        } else {
            ASSERT_EQ(scales.size(), 2u);
            EXPECT_NEAR(std::stod(scales[1].args[0]), c.scale, c.scale * 1e-4);
        }
        qvLibBarCodeFree(bitmap->bmBits);
        qvLibBarCodeFree(bitmap);
    }
}

TEST(PdfRenderScale, ByteCountsOfALetterPage) {
    // The byte counts of the letter page, pinned by a cap just below them:
    // 25,245,000 bytes at 8 bits, 1,051,875 at 1 bit.
    struct Case {
        unsigned bpp, maxMem;
        double scale;
    } cases[] = {
        {8, 128, 1.0},
        {8, 24, 24.0 * 1048576.0 / 25245000.0},
        {8, 25, 1.0},  // 26,214,400 bytes allowed
        {1, 1, 1048576.0 / 1051875.0},
        {1, 2, 1.0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        EXPECT_DOUBLE_EQ(_qv_pdf_render_scale(612, 792, 300, c.bpp, c.maxMem), c.scale) << "case " << i;
    }
}

// ---------------------------------------------------------------- full-page images

TEST_F(PdfRoadTest, FullPageImageTest) {
    const Page content = SymbolPage("IMAGE PAGE");
    struct Case {
        const char *what;
        std::vector<FakePdfImage> images;
        bool extracted;
        int images_, isImage;
    };
    auto image = [](double left, double top, double right, double bottom, int kind, const Bytes &bytes) {
        FakePdfImage im;
        im.left = left;
        im.top = top;
        im.right = right;
        im.bottom = bottom;
        im.kind = kind;
        im.bytes = bytes;
        return im;
    };
    const Bytes jpeg = Jpeg(content), bmp = Bytes(Bmp24(content)), tiff = Tiff1(content);
    Bytes notBmp = bmp;
    notBmp[0] = 'X';
    const Case cases[] = {
        {"JPEG covering the page", {image(0, 0, 612, 792, 1, jpeg)}, true, 1, 1},
        // Edges given the other way round cover the page all the same.
        {"edges reversed", {image(612, 792, 0, 0, 1, jpeg)}, true, 1, 1},
        {"BMP covering the page", {image(0, 0, 612, 792, 2, bmp)}, true, 1, 1},
        {"TIFF covering the page", {image(0, 0, 612, 792, 3, tiff)}, true, 1, 1},
        {"91% each way", {image(20, 30, 577, 751, 1, jpeg)}, true, 1, 1},
        // An image 85 % as wide as the page is no full-page image.
        {"85% of the width", {image(0, 0, 520, 792, 1, jpeg)}, false, 1, 0},
        {"85% of the height", {image(0, 0, 612, 673, 1, jpeg)}, false, 1, 0},
        {"two images", {image(0, 0, 612, 792, 1, jpeg), image(0, 0, 612, 792, 1, jpeg)}, false, 2, 0},
        {"kind 2 without BM", {image(0, 0, 612, 792, 2, notBmp)}, false, 1, 1},
        {"kind 4", {image(0, 0, 612, 792, 4, jpeg)}, false, 1, 1},
        {"no bytes", {image(0, 0, 612, 792, 1, Bytes())}, false, 1, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.what);
        FakePdfPage page = kbtest::FakePage(content);
        page.images = c.images;
        FakePdf fake(OnePage(page));
        ASSERT_EQ(Scan(), 1);
        EXPECT_STREQ(mtGetBarString(inst_, 1), "IMAGE PAGE");
        EXPECT_EQ(fake.CallsOf("DARenderPageToString").empty(), c.extracted);
        int32_t images = 0, text = 0, isImage = 0;
        EXPECT_EQ(GetPdfInfo(inst_, &images, &text, &isImage), c.isImage);
        EXPECT_EQ(images, c.images_);
        EXPECT_EQ(text, -1);
        EXPECT_EQ(isImage, c.isImage);
    }
}

// ---------------------------------------------------------------- page writes

TEST_F(PdfRoadTest, PageRangesToTiffAndPdf) {
    {
        FakePdfScript script = Document(4);
        script.password = "pw";
        FakePdf fake(script);
        mtSetPdfPassword(inst_, "pw");
        mtSetPdfDpi(inst_, 200);

        EXPECT_EQ(_qv_pdf_write_pages(inst_, Path("out.TIFF").c_str(), source_.c_str(), 0, 2), 1);
        const auto tiff = fake.CallsOf("RenderAsMultipageTIFFToFile");
        ASSERT_EQ(tiff.size(), 1u);
        EXPECT_EQ(tiff[0].args[0], "200");
        EXPECT_EQ(tiff[0].args[1], "1-3");
        EXPECT_EQ(fake.CallsOf("LoadFromFile")[0].args[1], "pw");  // a read passes the password
        EXPECT_EQ(kbtest::ReadTiffPages(Path("out.TIFF")).size(), 3u);

        fake.Clear();
        EXPECT_EQ(_qv_pdf_write_pages(inst_, Path("out.pdf").c_str(), source_.c_str(), 0, 2), 1);
        const auto pdf = fake.CallsOf("ExtractFilePages");
        ASSERT_EQ(pdf.size(), 1u);
        EXPECT_EQ(pdf[0].args[1], "");  // ranges of a PDF are written without it
        EXPECT_EQ(pdf[0].args[3], "1-3");
        // Written under another name in the same folder, then renamed.
        EXPECT_NE(pdf[0].args[2], Path("out.pdf"));
        EXPECT_EQ(pdf[0].args[2].rfind(dir_ + "/", 0), 0u);
        EXPECT_EQ(Written(), (std::set<std::string>{"out.TIFF", "out.pdf"}));
        EXPECT_EQ(fake.OpenLibraries(), 0);
    }
    // A write that fails leaves nothing, not even its temporary file.
    FakePdfScript failing = Document(4);
    failing.writeFails = true;
    FakePdf broken(failing);
    EXPECT_EQ(_qv_pdf_write_pages(inst_, Path("gone.pdf").c_str(), source_.c_str(), 0, 0), 0);
    EXPECT_EQ(_qv_pdf_write_pages(inst_, Path("gone.tif").c_str(), source_.c_str(), 0, 0), 0);
    EXPECT_EQ(Written(), (std::set<std::string>{"out.TIFF", "out.pdf"}));
}

TEST_F(PdfRoadTest, PageRangeOutputsRefused) {
    FakePdf fake(Document(3));
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(source_.c_str(), Path("link.pdf").c_str()), 0);
    ASSERT_EQ(symlink(dir_.c_str(), Path("sub/up").c_str()), 0);
    const std::string longName = Path(std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                                      std::string(100, 'c') + ".pdf");
    struct Case {
        std::string output;
        int first, last;
    } cases[] = {
        {longName, 0, 0},
        {Path(".pdf"), 0, 0},
        {Path(".TIF"), 0, 0},
        {Path(".tiff"), 0, 0},
        {Path("sub/"), 0, 0},
        {source_, 0, 0},
        {Path("./book.pdf"), 0, 0},
        {Path("sub/../book.pdf"), 0, 0},
        {Path("link.pdf"), 0, 0},
        {Path("sub/../book.pdf"), 0, 0},
        {Path("fine.pdf"), 2, 1},
        {Path("fine.pdf"), -1, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        fake.Clear();
        EXPECT_EQ(_qv_pdf_write_pages(inst_, c.output.c_str(), source_.c_str(), c.first, c.last), 0) << i;
        EXPECT_EQ(fake.Names(), "") << i;
    }
    Bytes now;
    ASSERT_TRUE(kbtest::ReadFile(source_, now));
    EXPECT_EQ(now, sourceBytes_);
    EXPECT_EQ(Written(), (std::set<std::string>{"link.pdf", "sub"}));
}

TEST_F(PdfRoadTest, SplitOfAPdfSource) {
    FakePdf fake(Document(4, {2, 4}));
    mtSetTifSplitMode(inst_, 3);
    const std::string pattern = Path("%s.pdf");
    mtSetTifSplitPath(inst_, pattern.c_str());
    EXPECT_EQ(Scan(), 2);
    EXPECT_EQ(mtGetLastError(inst_), 0);
    EXPECT_EQ(Written(), (std::set<std::string>{"PDF PAGE 1.pdf", "PDF PAGE 3.pdf"}));
    const auto writes = fake.CallsOf("ExtractFilePages");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].args[3], "1-1");
    EXPECT_EQ(writes[1].args[3], "3-3");

    // Groups of pages into a TIFF each.
    mtSetTifSplitMode(inst_, 0x102);
    const std::string groups = Path("part%d.tif");
    mtSetTifSplitPath(inst_, groups.c_str());
    EXPECT_EQ(Scan(), 2);
    EXPECT_EQ(kbtest::ReadTiffPages(Path("part1.tif")).size(), 2u);
    EXPECT_EQ(kbtest::ReadTiffPages(Path("part2.tif")).size(), 2u);
}

TEST_F(PdfRoadTest, SplitNeverOverwritesItsSource) {
    // The barcode's value names the source itself, by its own name or through a
    // link to its folder: the document is not written and the scan fails.
    ASSERT_EQ(symlink(dir_.c_str(), Path("same").c_str()), 0);
    FakePdfScript script;
    script.pages.push_back(kbtest::FakePage(SymbolPage("book")));
    for (const std::string &pattern : {Path("%s.pdf"), Path("same/%s.pdf"), Path("./%s.pdf")}) {
        FakePdf fake(script);
        mtSetTifSplitMode(inst_, 3);
        mtSetTifSplitPath(inst_, pattern.c_str());
        EXPECT_EQ(Scan(), -1) << pattern;
        EXPECT_EQ(mtGetLastError(inst_), 1034) << pattern;
        EXPECT_TRUE(fake.CallsOf("ExtractFilePages").empty()) << pattern;
        Bytes now;
        ASSERT_TRUE(kbtest::ReadFile(source_, now));
        EXPECT_EQ(now, sourceBytes_) << pattern;
    }
    // Names the split refuses, and a write the back end fails. An 80-digit value
    // seven times over makes a name longer than 502 characters (TifSplitPath
    // itself holds at most 259).
    const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    FakePdfScript longValue;
    {
        kbtest::SymbolOptions so;
        so.heightModules = 24;
        Page page = kbtest::MakePage(1000, 200);
        kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE128, digits, 2, so), 20, 20);
        longValue.pages.push_back(kbtest::FakePage(kbtest::Resize(page, 1100, 220)));
    }
    struct Case {
        std::string pattern;
        const FakePdfScript *script;
        bool writeFails;
    } cases[] = {
        {Path("%s/.pdf"), &script, false},
        {Path("%s/%s/%s/%s/%s/%s/%s.pdf"), &longValue, false},
        {Path("out%d.pdf"), &script, true},
    };
    for (const Case &c : cases) {
        FakePdfScript s = *c.script;
        s.writeFails = c.writeFails;
        FakePdf fake(s);
        mtSetTifSplitPath(inst_, c.pattern.c_str());
        EXPECT_EQ(Scan(), -1) << c.pattern;
        EXPECT_EQ(mtGetLastError(inst_), 1034) << c.pattern;
        if (!c.writeFails) {
            EXPECT_TRUE(fake.CallsOf("ExtractFilePages").empty()) << c.pattern;
        }
    }
    EXPECT_EQ(Written(), (std::set<std::string>{"same"}));
}

// ---------------------------------------------------------------- mends

TEST_F(PdfRoadTest, PdfImageOnlyIsKept) {
    // Page 1 is drawn, page 2 is a scanned image: with one image per page taken
    // when there is one, page 2 is extracted although page 1 had none, and the
    // caller's PdfImageOnly is what it was, after a load and after a scan.
    FakePdfScript script = Document(2);
    script.pages[1].images.push_back(FakePdfImage());
    script.pages[1].images[0].bytes = Jpeg(script.pages[1].content);
    FakePdf fake(script);
    QVBitmap *bitmap = mtLoadPDFImage(inst_, source_.c_str(), 1, 0, 0, 0);
    ASSERT_NE(bitmap, nullptr);
    qvLibBarCodeFree(bitmap->bmBits);
    qvLibBarCodeFree(bitmap);
    EXPECT_EQ(mtGetPdfImageOnly(inst_), 1);

    fake.Clear();
    ASSERT_EQ(Scan(), 2);
    EXPECT_EQ(Values(inst_, 2), "PDF PAGE 1|PDF PAGE 2");
    EXPECT_EQ(mtGetPdfImageOnly(inst_), 1);
    const auto renders = fake.CallsOf("DARenderPageToString");
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].args[1], "101");  // page 1 only
    EXPECT_EQ(fake.CallsOf("DAGetImageDataToString").size(), 1u);
}

TEST_F(PdfRoadTest, PasswordNeverInTheTrace) {
    const char *password = "Zq7-secret-Pw";
    FakePdfScript script = Document(1);
    script.password = password;
    FakePdf fake(script);
    const std::string trace = Path("trace.txt");
    mtSetDebugTraceFile(inst_, trace.c_str());
    mtSetPdfPassword(inst_, password);
    ASSERT_EQ(Scan(), 1);
    mtSetPdfPassword(inst_, "wrong");
    EXPECT_EQ(Scan(), -1);
    mtSetDebugTraceFile(inst_, "");
    Bytes text;
    ASSERT_TRUE(kbtest::ReadFile(trace, text));
    const std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("_qv_pdf_load_page_callback"), std::string::npos);
    EXPECT_EQ(s.find(password), std::string::npos);
    EXPECT_EQ(s.find("wrong"), std::string::npos);
}

// ---------------------------------------------------------------- threads

TEST_F(PdfRoadTest, SameResultsOnOneAndOnSeveralThreads) {
    // 8 pages are read page-parallel by 4 threads; 2 pages by 2 page threads,
    // each page two-way. Blank pages, and a page with two symbols, among them.
    FakePdfScript eight = Document(8, {3, 6});
    {
        kbtest::SymbolOptions so;
        so.heightModules = 24;
        Page two = kbtest::MakePage(560, 300);
        kbtest::Paste(two, kbtest::RenderSymbol(BARCODE_CODE128, "UPPER", 2, so), 40, 20);
        kbtest::Paste(two, kbtest::RenderSymbol(BARCODE_CODE128, "LOWER", 2, so), 40, 170);
        eight.pages[4].content = kbtest::Resize(two, 728, 390);
    }
    const FakePdfScript two = Document(2);
    _pl_set_processor_count_override(4);
    for (const FakePdfScript *script : std::vector<const FakePdfScript *>{&eight, &two}) {
        for (uint16_t locking : {0, 1, 2}) {
            FakePdf fake(*script);
            mtSetPdfLocking(inst_, locking);
            mtSetMaxThreads(inst_, 1);
            const int n1 = Scan();
            const std::vector<Read> one = Results(inst_, n1);
            mtSetMaxThreads(inst_, 4);
            const int n4 = Scan();
            EXPECT_EQ(n4, n1);
            EXPECT_TRUE(Results(inst_, n4) == one) << "locking " << locking;
            EXPECT_EQ(n1, script == &eight ? 7 : 2);
            EXPECT_EQ(fake.OpenLibraries(), 0);
        }
    }
    _pl_set_processor_count_override(1);
}

TEST_F(PdfRoadTest, TwoInstancesScanAtOnce) {
    FakePdf fake(Document(6, {4}));
    for (uint16_t locking : {0, 2}) {
        BarcodeInstance *a = mtCreateBarcodeInstance();
        BarcodeInstance *b = mtCreateBarcodeInstance();
        for (BarcodeInstance *i : {a, b}) {
            mtSetMultipleRead(i, 1);
            mtSetPdfLocking(i, locking);
        }
        int na = 0, nb = 0;
        std::thread ta([&] { na = mtScanBarCode(a, source_.c_str()); });
        std::thread tb([&] { nb = mtScanBarCode(b, source_.c_str()); });
        ta.join();
        tb.join();
        const std::string expected = "PDF PAGE 1|PDF PAGE 2|PDF PAGE 3|PDF PAGE 5|PDF PAGE 6";
        EXPECT_EQ(na, 5);
        EXPECT_EQ(nb, 5);
        EXPECT_EQ(Values(a, na), expected);
        EXPECT_EQ(Values(b, nb), expected);
        mtDestroyBarcodeInstance(a);
        mtDestroyBarcodeInstance(b);
    }
    EXPECT_EQ(fake.OpenLibraries(), 0);
}

// ---------------------------------------------------------------- tool name

TEST_F(PdfRoadTest, PdfToolName) {
    EXPECT_STREQ(mtGetPDFTool(inst_), "verypdf");
    struct Case {
        const char *name;
        int result;
        const char *after;
    } cases[] = {
        {"VeryPDF", 1, "VeryPDF"}, {"informatik", 1, "informatik"}, {"mupdf", 0, "informatik"},
        {"", 0, "informatik"},     {nullptr, 0, "informatik"},      {"INFORMATIK", 1, "INFORMATIK"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mtSetPDFTool(inst_, c.name), c.result) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(mtGetPDFTool(inst_), c.after);
    }
}

}  // namespace
