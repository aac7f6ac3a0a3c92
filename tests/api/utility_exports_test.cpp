// The utility exports as a caller uses them: TIFF pages loaded and counted, the
// bitmap dump and BMP writers (with DIB blocks that claim more than they hold,
// failed writes and the copy freed on every path), control registration and
// document opening, Code 39 full-ASCII conversion, the temporary folder, the
// preparation pipeline on a caller's record and TIFF page copies.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zint.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "files/tiff_split.h"
#include "kavrelbarcode.h"
#include "platform/bitmap.h"
#include "platform/shell.h"
#include "platform/winlike.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;

using kbtest::TempDir;

// Every failure of stat counts as absent, so a path below a folder that does not exist is simply
// reported as not there.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A symbol as a 200-dpi scanner sees it: drawn at 3 pixels a module, resized to
// about 1.9, with some noise.
Page ScannedPage(int symbology, const char *data, uint32_t seed) {
    kbtest::SymbolOptions so;
    so.heightModules = 40;
    kbtest::Symbol symbol = kbtest::RenderSymbol(symbology, data, 3, so);
    // An ASSERT_ macro returns without a value, which a function returning a Page can't do, so a
    // failed rendering is reported here and the function carries on.
    EXPECT_TRUE(symbol.ok()) << symbol.error;
    Page big = kbtest::PageWithSymbol(symbol, 60);
    // The product is formed before the division, because 5 / 8 alone is 0 in integer arithmetic.
    // Three pixels a module become 3 x 5 / 8 = 1.875, so module edges fall between pixels and turn
    // grey or uneven, as they do in a scan.
    Page page = kbtest::Resize(big, big.width * 5 / 8, big.height * 5 / 8);
    kbtest::AddNoise(page, 12, seed);
    return page;
}

// Three pages told apart by their widths; the third is grey.
std::vector<Page> ThreePages() {
    std::vector<Page> pages;
    for (int k = 0; k < 3; ++k) {
        // k gives widths 40, 48 and 56 and heights 12, 13 and 14. The load test identifies a page
        // by these widths, so they must stay distinct.
        Page p = kbtest::MakePage(40 + 8 * k, 12 + k, 255);
        // Right and bottom edges are exclusive. On the grey page (k = 2) the rectangle covers x 4
        // to 17 and y 2 to 8 with value 90, and the load test samples (5, 4) inside it.
        kbtest::FillRect(p, 2 + k, 2, 12 + 3 * k, 9, k == 2 ? 90 : 0);
        pages.push_back(p);
    }
    return pages;
}

// The vector must hold at least three pages: the loop takes the first three by index and keeps
// pointers to them until WriteTiff has run.
bool WriteThreePages(const std::string &path, const std::vector<Page> &pages) {
    std::vector<kbtest::TiffPageEntry> entries(3);
    for (int k = 0; k < 3; ++k) {
        entries[size_t(k)].page = &pages[size_t(k)];
        // Only the third page is stored as 8-bit grey, which keeps its value of 90. This is why
        // the load test expects 8 bits and photometric 1 for page 3 and 1 bit and photometric 0
        // for the others.
        entries[size_t(k)].options.pixels = k == 2 ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
        entries[size_t(k)].options.compression = kbtest::TiffCompression::Lzw;
    }
    return kbtest::WriteTiff(path, entries);
}

// The messages gather here across calls, so a test has to clear the list before it counts them.
std::vector<std::string> g_messages;
void CollectMessage(const char *, const char *text) { g_messages.push_back(text); }

// ---------------------------------------------------------------- TIFF pages

TEST(UtilityTiffPages, PagesLoadByNumberAndNoPageStandsInForAMissingOne) {
    TempDir dir;
    const std::vector<Page> pages = ThreePages();
    const std::string path = dir.File("three.tif");
    ASSERT_TRUE(WriteThreePages(path, pages));
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    // Page numbers start at 1 here, and 0 also gives the first page: both rows expect width 40.
    // Numbers past the end must give no bitmap, not the nearest page.
    struct Case {
        uint16_t page;
        int width;  // 0: no bitmap
        uint16_t bits, photometric;
    } const cases[] = {
        {0, 40, 1, 0}, {1, 40, 1, 0}, {2, 48, 1, 0}, {3, 56, 8, 1},
        {4, 0, 0, 0},      // one past the last page
        {65535, 0, 0, 0},  // far past it
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        instance->nLastError = 0;
        // 77 is a marker. A page that is not in the file must leave 0 here, so the call has to
        // reset the field itself and can't pass by leaving an old value alone.
        instance->nLastWinError = 77;
        // 99 is neither of the expected photometric values, so a load that forgets to store one is
        // noticed.
        uint16_t photometric = 99;
        QVBitmap *b = mtLoadTIFImage(instance, path.c_str(), c.page, &photometric);
        if (!c.width) {
            EXPECT_EQ(b, nullptr) << "case " << i << " page " << c.page;
            EXPECT_EQ(mtGetLastError(instance), 1018) << "case " << i;
            EXPECT_EQ(mtGetLastWinError(instance), 0) << "case " << i;
            // Reached only when the expectation above has already failed. The unexpected bitmap is
            // still freed, so that a leak report does not hide the real failure.
            if (b) {
                qvLibBarCodeFree(b->bmBits);
                qvLibBarCodeFree(b);
            }
            continue;
        }
        ASSERT_NE(b, nullptr) << "case " << i;
        EXPECT_EQ(b->bmWidth, c.width) << "case " << i;
        EXPECT_EQ(b->bmBitsPixel, c.bits) << "case " << i;
        EXPECT_EQ(b->bmWidthBytes % 4, 0) << "case " << i;
        EXPECT_EQ(photometric, c.photometric) << "case " << i;
        EXPECT_EQ(mtGetLastError(instance), 0) << "case " << i;  // a load that works leaves it
        if (c.bits == 8) {
            EXPECT_EQ(kbtest::BitmapGrey(*b, 5, 4), 90) << "case " << i;
        }
        // The pixels and the record are separate blocks. The pixels go first, because their
        // address is held in the record.
        EXPECT_EQ(qvLibBarCodeFree(b->bmBits), 0);
        EXPECT_EQ(qvLibBarCodeFree(b), 0);
    }

    EXPECT_EQ(mtLoadTIFImage(instance, dir.File("missing.tif").c_str(), 1, nullptr), nullptr);
    EXPECT_EQ(mtGetLastError(instance), 1018);
    // A missing file and a missing page both give 1018. The system error tells them apart: ENOENT
    // here, 0 for a page past the end.
    EXPECT_EQ(mtGetLastWinError(instance), ENOENT);
    EXPECT_EQ(mtLoadTIFImage(instance, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(mtLoadTIFImage(nullptr, path.c_str(), 1, nullptr), nullptr);

    // This form takes no instance but counts pages the same way, so page 2 is the one 48 pixels
    // wide.
    QVBitmap *b = qvLoadTIFImage(path.c_str(), 2, nullptr);  // no photometric variable
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmWidth, 48);
    qvLibBarCodeFree(b->bmBits);
    qvLibBarCodeFree(b);
    mtDestroyBarcodeInstance(instance);

    EXPECT_EQ(qvGetTIFPageCount(path.c_str()), 3);
    // The count has no separate failure value: a file that can't be opened and a null name both
    // give 0.
    EXPECT_EQ(qvGetTIFPageCount(dir.File("missing.tif").c_str()), 0);
    EXPECT_EQ(qvGetTIFPageCount(nullptr), 0);
}

// The PDF writer the split hands its PDF outputs to, replaced for one test.
std::string g_pdfCall;
// Leaves the page range and the keywords as one string, for example "1-2|(none)" when the keywords
// are null, and overwrites what the call before left. It also writes a small file, so that the
// output exists as it would after a real conversion; 0 means success.
int RecordingPdfWriter(BarcodeState *, const char *, const char *pdfName, int firstPage, int lastPage,
                       const char *keywords) {
    g_pdfCall = std::to_string(firstPage) + "-" + std::to_string(lastPage) + "|" + (keywords ? keywords : "(none)");
    FILE *f = std::fopen(pdfName, "wb");
    if (!f) return 1;
    std::fputs("%PDF-1.4\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}

TEST(UtilityTiffPages, PagesAreCopiedAppendedAndRefused) {
    TempDir dir;
    const std::vector<Page> pages = ThreePages();
    const std::string source = dir.File("source.tif");
    ASSERT_TRUE(WriteThreePages(source, pages));
    // The expected pixels come from the source as read back, not from the drawn pages, so both
    // sides of the comparison have been through the same reader.
    const std::vector<Page> sourcePages = kbtest::ReadTiffPages(source);
    ASSERT_EQ(sourcePages.size(), 3u);

    // The cases depend on their order, since later ones use the files of earlier ones. Helper C
    // counts pages from 0 and takes -1 as the last page: one.tif holds page 1, then 1 to -1 is
    // appended and gives 1, 1, 2, then a call without append leaves only page 2. Helper B has no
    // append argument and adds to an existing file.
    struct Case {
        const char *what;
        bool helperB;
        const char *output;
        int first, last, append;
        int expect;
        std::vector<int> pagesAfter;  // source page of each output page; empty: no file
    } const cases[] = {
        {"B writes every page", true, "all.tif", 0, 0, 0, 0, {0, 1, 2}},
        {"B appends to what is there", true, "all.tif", 0, 0, 0, 0, {0, 1, 2, 0, 1, 2}},
        {"C one page", false, "one.tif", 1, 1, 0, 0, {1}},
        {"C to the last page, appended", false, "one.tif", 1, -1, 1, 0, {1, 1, 2}},
        {"C a new file replaces the old", false, "one.tif", 2, 2, 0, 0, {2}},
        {"C past the last page", false, "none.tif", 3, 5, 0, -1, {}},
        {"C a range that ends before it starts", false, "none.tif", 2, 1, 0, -1, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const std::string out = dir.File(c.output);
        const int rc = c.helperB ? tessaplexHelperB(source.c_str(), out.c_str())
                                 : tessaplexHelperC(source.c_str(), out.c_str(), c.first, c.last, c.append);
        EXPECT_EQ(rc, c.expect) << "case " << i << ": " << c.what;
        if (c.pagesAfter.empty()) {
            // none.tif is never made by an earlier case, so its absence shows that a refused range
            // did not even create an empty output.
            EXPECT_FALSE(Exists(out)) << "case " << i << ": " << c.what;
            continue;
        }
        const std::vector<Page> got = kbtest::ReadTiffPages(out);
        // The sizes must agree before the loop below, which uses the index of an output page to
        // look up its source page.
        ASSERT_EQ(got.size(), c.pagesAfter.size()) << "case " << i << ": " << c.what;
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].grey, sourcePages[size_t(c.pagesAfter[k])].grey) << "case " << i << " page " << k;
    }
    EXPECT_EQ(tessaplexHelperB(dir.File("missing.tif").c_str(), dir.File("b.tif").c_str()), -1);
    EXPECT_EQ(tessaplexHelperC(dir.File("missing.tif").c_str(), dir.File("c.tif").c_str(), 0, -1, 0), -1);
    EXPECT_EQ(tessaplexHelperB(source.c_str(), nullptr), -1);
    EXPECT_EQ(tessaplexHelperC(nullptr, dir.File("c.tif").c_str(), 0, -1, 0), -1);
    // The whole folder is compared, so an output left by one of the refused calls above, or a
    // forgotten temporary file, would show here.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"all.tif", "one.tif", "source.tif"}));
}

TEST(UtilityTiffPages, PdfOutputsCarryTheFirstValueOfTheLastScan) {
    TempDir dir;
    const std::string source = dir.File("batch.tif"), blank = dir.File("blank.tif");
    const Page page = ScannedPage(BARCODE_CODE39, "KEYWORD-39", 7);
    kbtest::TiffPageOptions g4;
    g4.compression = kbtest::TiffCompression::Group4;
    ASSERT_TRUE(kbtest::WriteTiff(source, std::vector<kbtest::TiffPageEntry>{{&page, g4}, {&page, g4}}));
    ASSERT_TRUE(kbtest::WriteTiff(blank, kbtest::MakePage(200, 100, 255), g4));
    // The writer is shared by the whole process, so the installed one is remembered and put back
    // at the end for the tests that follow.
    const QV_TIF_TO_PDF installed = _qv_tifsplit_pdf_writer();
    _qv_tifsplit_set_pdf_writer(RecordingPdfWriter);

    // One symbol on each of the two pages gives 2. The conversion calls below name no value
    // themselves; the keyword reaches them from this scan.
    ASSERT_EQ(qvScanBarCode(source.c_str()), 2);
    g_pdfCall.clear();
    EXPECT_EQ(tessaplexHelperC(source.c_str(), dir.File("first.pdf").c_str(), 1, -1, 0), 0);
    // Page 1, counted from 0, to the last is one page of the two. The writer receives a TIFF
    // holding just that page, so its range is 1-1 and not 2-2.
    EXPECT_EQ(g_pdfCall, "1-1|KEYWORD-39");

    // A scan that finds nothing must also drop the value of the scan before it. Otherwise the next
    // PDF would carry KEYWORD-39 although the last scan read no symbol.
    ASSERT_EQ(qvScanBarCode(blank.c_str()), 0);
    g_pdfCall.clear();
    EXPECT_EQ(tessaplexHelperB(source.c_str(), dir.File("second.pdf").c_str()), 0);
    // Helper B takes both pages, hence 1-2, and the writer gets a null keyword pointer, which the
    // recorder shows as (none).
    EXPECT_EQ(g_pdfCall, "1-2|(none)");

    _qv_tifsplit_set_pdf_writer(installed);
    // The temporary TIFF each PDF was made from is gone.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"batch.tif", "blank.tif", "first.pdf", "second.pdf"}));
}

// ---------------------------------------------------------------- bitmap writers

KbBitmap *PageBitmap(const Page &page) {
    // The row length passed is the plain width, since the rows of a Page lie without padding. The
    // dump pads them, so its row length differs whenever the width is no multiple of 4.
    return kbCreateBitmap(page.width, page.height, 8, page.grey.data(), page.width, nullptr, 0);
}

TEST(UtilityBitmapWriters, DumpOfABitmapHandleScansBack) {
    TempDir dir;
    const Page page = ScannedPage(BARCODE_CODE39, "DUMP-39", 5);
    KbBitmap *bitmap = PageBitmap(page);
    ASSERT_NE(bitmap, nullptr);
    const std::string path = dir.File("page.dat");
    ASSERT_EQ(qvSaveBitmap(bitmap, path.c_str()), 1);
    Bytes file;
    ASSERT_TRUE(kbtest::ReadFile(path, file));
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8, and a
    // width of 8 stays 8. The dump is a 24-byte header followed by these rows.
    const size_t row = (size_t(page.width) + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 24 + row * size_t(page.height));
    // The rows lie bottom row first.
    EXPECT_EQ(std::memcmp(file.data() + 24, &page.grey[size_t(page.height - 1) * size_t(page.width)], size_t(page.width)), 0);
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    // Scanning the dump back checks the header as well as the pixels: the size, the depth and the
    // row order must all be understood by the reader of the same format.
    ASSERT_EQ(mtScanBarCodeFromBitmapDump(instance, path.c_str()), 1);
    EXPECT_STREQ(mtGetBarString(instance, 1), "DUMP-39");
    mtDestroyBarcodeInstance(instance);
    kbDeleteBitmap(bitmap);
}

// Each failure returns 0 and leaves no dump behind; the copy made for it is
// freed on every path (the sanitizer build's leak check sees each one).
TEST(UtilityBitmapWriters, DumpFailuresWriteNothingAndFreeTheCopy) {
    TempDir dir;
    const Page page = kbtest::MakePage(300, 200, 255);
    KbBitmap *bitmap = PageBitmap(page);
    ASSERT_NE(bitmap, nullptr);
    // An aligned block of readable memory, large enough that a check which looks at the fields of
    // the supposed bitmap stays inside the array.
    alignas(16) unsigned char notABitmap[256] = {0};
    // qvSaveBitmap takes no instance, so its errors land in the process-wide one, which is also
    // where qvGetLastError looks.
    BarcodeInstance *g = _qv_global_instance();
    _pl_set_message_sink(CollectMessage);
    struct Case {
        const char *what;
        KbBitmap *bitmap;
        std::string path;
        int32_t error;  // the process-wide instance's last error afterwards; -1 not looked at
        const char *message;
    } const cases[] = {
        {"no handle", nullptr, dir.File("a.dat"), 1013, nullptr},
        {"a handle that is no bitmap", reinterpret_cast<KbBitmap *>(notABitmap), dir.File("b.dat"), 1014, nullptr},
        {"a folder that does not exist", bitmap, dir.File("no/such/c.dat"), -1, "Cannot open output file"},
        {"no name", bitmap, "", -1, "Cannot open output file"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        // Both are reset for each case; otherwise the 1013 of the first case or the message of an
        // earlier one could satisfy a later check.
        g->nLastError = 0;
        g_messages.clear();
        // An empty path in the table stands for a null name, which must fail like a folder that
        // does not exist and not crash.
        EXPECT_EQ(qvSaveBitmap(c.bitmap, c.path.empty() ? nullptr : c.path.c_str()), 0) << "case " << i << ": " << c.what;
        if (c.error >= 0) {
            EXPECT_EQ(qvGetLastError(), c.error) << "case " << i;
        }
        if (c.message) {
            ASSERT_EQ(g_messages.size(), 1u) << "case " << i;
            EXPECT_EQ(g_messages[0], c.message) << "case " << i;
        }
    }
    // The sink belongs to the process too. It is removed before the handle is used again, so the
    // device test below does not add to the list.
    _pl_set_message_sink(nullptr);
    g->nLastError = 0;
    EXPECT_TRUE(dir.Files().empty());
    // A device that takes no byte: the writes or the close fail, and say so.
    if (access("/dev/full", W_OK) == 0) {
        // Buffered output may meet the full device only when it is flushed, so a result of 0 needs
        // the close to be checked as well as the writes.
        EXPECT_EQ(qvSaveBitmap(bitmap, "/dev/full"), 0);
    }
    kbDeleteBitmap(bitmap);
}

// A packed DIB in a global block: a 40-byte info header with the given fields,
// then `held` bytes of table and pixels.
void *MakeDib(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t sizeImage,
              uint32_t clrUsed, size_t held) {
    // The block is exactly 40 + held bytes, whatever the header fields claim, which lets a case
    // describe more data than it has. The caller frees it with kbFreeGlobal.
    HGLOBAL g = GlobalAlloc(GPTR, 40 + held);
    auto *p = static_cast<uint8_t *>(GlobalLock(g));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biSizeImage = sizeImage;
    h.biClrUsed = clrUsed;
    std::memcpy(p, &h, 40);
    // The bytes run 5, 18, 31 and so on, modulo 256. Neighbours differ, so a table or row written
    // at the wrong offset does not compare equal.
    for (size_t k = 0; k < held; ++k) p[40 + k] = uint8_t(k * 13 + 5);
    return g;
}

uint32_t SizeField(void *dib) {
    uint32_t v;
    // biSizeImage lies at offset 20, after the size, width and height (4 bytes each), planes and
    // depth (2 each) and compression (4). It is copied out so that no alignment is assumed.
    std::memcpy(&v, static_cast<uint8_t *>(GlobalLock(dib)) + 20, 4);
    return v;
}

TEST(UtilityBitmapWriters, DibBlocksThatClaimMoreThanTheyHoldWriteNoFile) {
    TempDir dir;
    // Each size must be worked out in more than 32 bits. A table of 0x40000001 entries of 4 bytes
    // is 2^32 + 4 bytes, which would wrap to 4 and seem to fit. The last case needs 3 x 4 = 12
    // table bytes and 2 rows of 8, and holds one byte fewer.
    struct Case {
        const char *what;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression, sizeImage, clrUsed;
        size_t held;
    } const cases[] = {
        // 32-bit arithmetic would make 65536 x 16384 x 4 bytes nothing at all.
        {"rows x height wraps 32 bits", 65536, 16384, 32, 0, 0, 0, 64},
        {"a row wider than 32 bits", 0x7FFFFFFF, 1, 32, 0, 0, 0, 64},
        {"the most negative height", 8, INT32_MIN, 8, 0, 0, 0, 2048},
        {"a colour table of four billion entries", 4, 1, 8, 0, 0, 0xFFFFFFFFu, 64},
        {"a table that wraps 32 bits", 4, 1, 8, 0, 0, 0x40000001u, 64},
        {"run-length data longer than the block", 16, 16, 8, 1, 5000, 2, 500},
        {"one byte short", 5, 2, 8, 0, 0, 3, 12 + 16 - 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        void *dib = MakeDib(c.width, c.height, c.bits, c.compression, c.sizeImage, c.clrUsed, c.held);
        const std::string path = dir.File("claims" + std::to_string(i) + ".bmp");
        EXPECT_EQ(qvSaveDIBtoBMP(dib, path.c_str()), 0) << "case " << i << ": " << c.what;
        EXPECT_FALSE(Exists(path)) << "case " << i << ": " << c.what;
        // The size field is filled in only when the file is written, so a refused block must still
        // show the value it was made with.
        EXPECT_EQ(SizeField(dib), c.sizeImage) << "case " << i << ": the caller's block is left alone";
        kbFreeGlobal(dib);
    }

    // The same DIB with every byte it claims: written, and told its size.
    void *whole = MakeDib(5, 2, 8, 0, 0, 3, 12 + 16);
    const std::string path = dir.File("whole.bmp");
    ASSERT_EQ(qvSaveDIBtoBMP(whole, path.c_str()), 1);
    // Five 8-bit pixels pad to a row of 8 bytes, and two rows make 16. The header was given 0, so
    // the writer has stored the computed size in the caller's own block.
    EXPECT_EQ(SizeField(whole), 16u);
    Bytes file;
    ASSERT_TRUE(kbtest::ReadFile(path, file));
    ASSERT_EQ(file.size(), 14u + 40 + 12 + 16);
    EXPECT_EQ(file[10], 66);  // pixel offset 14 + 40 + 3 x 4
    // After its 14-byte file header the file is the block byte for byte. That includes the size
    // just filled in, so the field must be set before the header is written out.
    EXPECT_EQ(std::memcmp(file.data() + 14, GlobalLock(whole), 40 + 12 + 16), 0);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(qvSaveDIBtoBMP(whole, "/dev/full"), 0);
    }
    kbFreeGlobal(whole);

    // Only 40-byte info headers, and only a block.
    void *core = MakeDib(5, 2, 8, 0, 0, 0, 64);
    // The low byte of biSize comes first in memory, so 40 becomes 12, the size of the older core
    // header, while the rest of the block stays as it was.
    static_cast<uint8_t *>(GlobalLock(core))[0] = 12;
    EXPECT_EQ(qvSaveDIBtoBMP(core, dir.File("core.bmp").c_str()), 0);
    kbFreeGlobal(core);
    EXPECT_EQ(qvSaveDIBtoBMP(nullptr, dir.File("null.bmp").c_str()), 0);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"whole.bmp"}));
}

// ---------------------------------------------------------------- system services

TEST(UtilitySystem, RegisterOcxLoadsNothingAndFails) {
    g_messages.clear();
    _pl_set_message_sink(CollectMessage);
    EXPECT_EQ(RegisterOCX(nullptr, nullptr, KB_LIBRARY_PATH), -1);
    EXPECT_EQ(RegisterOCX(nullptr, nullptr, nullptr), -1);
    _pl_set_message_sink(nullptr);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], std::string("Register OCX ") + KB_LIBRARY_PATH + ": OleInitialise Failed " +
                                 std::to_string(ENOSYS));
    // rfind with position 0 asks whether the text starts with this. A null library name is shown
    // as an empty one, which leaves the space before the colon.
    EXPECT_EQ(g_messages[1].rfind("Register OCX : OleInitialise Failed", 0), 0u);
    // The library it named was never loaded into this process.
    EXPECT_EQ(dlopen(KB_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

struct Launch {
    std::vector<std::string> argv;
    std::string folder;
};
std::vector<Launch> g_launches;
// The arguments are copied into strings, because the pointers need not outlast the call. The list
// ends with a null pointer, as for exec.
int RecordingLauncher(const char *const *argv, const char *workingFolder) {
    Launch l;
    for (const char *const *a = argv; *a; ++a) l.argv.push_back(*a);
    l.folder = workingFolder;
    g_launches.push_back(l);
    return ENOENT;  // whatever the launcher says, MySystem returns 0
}

TEST(UtilitySystem, MySystemOpensTheDocumentFromItsFolder) {
    const std::string longFolder = "/" + std::string(300, 'f');
    // The folder is what precedes the last slash or backslash, or "." when nothing does. A
    // document with a leading slash is passed whole; otherwise only its name is passed, since the
    // launcher starts in its folder. A name that begins with a dash gets "./" in front, so that
    // xdg-open can't take it for an option.
    struct Case {
        std::string path;
        const char *folder;  // null: nothing is launched
        std::string document;
    } const cases[] = {
        {"C:\\docs\\a.pdf", "C:\\docs", "a.pdf"},
        {"a.pdf", ".", "a.pdf"},
        {"/srv/scans/batch 7.pdf", "/srv/scans", "/srv/scans/batch 7.pdf"},
        {"scans/in/page.tif", "scans/in", "page.tif"},
        {"/report.pdf", ".", "/report.pdf"},
        {"\\report.pdf", ".", "\\report.pdf"},
        {"-rf.pdf", ".", "./-rf.pdf"},
        {"docs\\--help", "docs", "./--help"},
        {"docs/a b;$(rm x)`y`.pdf", "docs", "a b;$(rm x)`y`.pdf"},  // no shell reads it
        {longFolder + "/x.pdf", longFolder.c_str(), longFolder + "/x.pdf"},
        {"", nullptr, ""},
    };
    _pl_set_shell_launcher(RecordingLauncher);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        g_launches.clear();
        EXPECT_EQ(MySystem(nullptr, nullptr, c.path.c_str()), 0) << "case " << i;
        if (!c.folder) {
            EXPECT_TRUE(g_launches.empty()) << "case " << i;
            continue;
        }
        // Stops the test when nothing was launched, as g_launches[0] below would then read past
        // the end of an empty list.
        ASSERT_EQ(g_launches.size(), 1u) << "case " << i;
        EXPECT_EQ(g_launches[0].argv, (std::vector<std::string>{"xdg-open", c.document})) << "case " << i;
        EXPECT_EQ(g_launches[0].folder, c.folder) << "case " << i;
    }
    g_launches.clear();
    EXPECT_EQ(MySystem(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(g_launches.empty());
    // The next test needs the real launcher; with the recorder still in place no process would be
    // started.
    _pl_set_shell_launcher(nullptr);
}

// The real launcher: a stand-in xdg-open on PATH records where it ran and what
// it was given; once MySystem has returned it has ended and been collected.
TEST(UtilitySystem, MySystemStartsXdgOpenInTheFolderAndCollectsIt) {
    TempDir bin, docs;
    const std::string log = bin.File("log");
    {
        // The inner block closes the script before it is run. Until then its text may still sit in
        // the buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream script(bin.File("xdg-open"));
        // The first line of the log is the working folder, which also empties an old log; each
        // argument then adds a line of its own. A name with a space that was split in two would
        // show as two lines.
        script << "#!/bin/sh\npwd > '" << log << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log
               << "'; done\n";
    }
    ASSERT_EQ(chmod(bin.File("xdg-open").c_str(), 0755), 0);
    const char *oldPath = std::getenv("PATH");
    // The value is copied because setenv may change or release the memory that getenv pointed to.
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);
    char *here = getcwd(nullptr, 0);

    // The name begins with a dash, but the path is absolute, so the argument starts with a slash
    // and is passed without "./".
    EXPECT_EQ(MySystem(nullptr, nullptr, docs.File("-odd name.pdf").c_str()), 0);
    // Reading the log at once is right only because MySystem waits for the program it started;
    // without that wait the log could be missing or half written.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The shell reports the folder with symbolic links resolved, so the expected folder is
    // resolved too, in case the temporary folder lies behind a link.
    char *real = realpath(docs.path().c_str(), nullptr);
    EXPECT_EQ(text.str(), std::string(real) + "\n" + docs.File("-odd name.pdf") + "\n");
    std::free(real);
    errno = 0;
    // With WNOHANG a child still running would give 0 and an ended one its process number. Only a
    // process without children gets -1 with ECHILD, so errno is cleared first.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left to collect
    EXPECT_EQ(errno, ECHILD);

    // The caller's folder is not changed, and a folder that is not there, or no
    // xdg-open at all, is no failure of the call.
    char *after = getcwd(nullptr, 0);
    EXPECT_STREQ(after, here);
    std::free(after);
    std::free(here);
    EXPECT_EQ(MySystem(nullptr, nullptr, docs.File("gone/a.pdf").c_str()), 0);
    // PATH now names only the documents folder, which holds no xdg-open, so the launch must fail
    // while the call still returns 0.
    setenv("PATH", docs.path().c_str(), 1);
    EXPECT_EQ(MySystem(nullptr, nullptr, "a.pdf"), 0);
    setenv("PATH", savedPath.c_str(), 1);
    unlink(log.c_str());
}

// ---------------------------------------------------------------- text and folders

TEST(UtilityText, Code39FullAsciiInPlace) {
    const std::string longPlain(511, 'A'), tooLong(512, 'A');
    // The result is the length of the converted text, so the ten characters of "+H+E+L+L+O" give
    // 5. A refusal gives 0 and leaves the buffer unchanged; an empty text gives 0 as well.
    struct Case {
        std::string text;
        int expect;
        std::string after;
    } const cases[] = {
        {"+H+E+L+L+O", 5, "hello"},
        {"ABC-1.2", 7, "ABC-1.2"},  // no pairs: the text is its own full ASCII
        {"$A$Z", 2, "\x01\x1a"},
        {"%U%V%W", 3, "\x7f@`"},
        {"/A/O/Z", 3, "!/:"},
        {"%A%E%F%J%K%O%P%T", 8, "\x1b\x1f;?[_{\x7f"},
        {"A+", 1, "A"},  // a shift at the very end is dropped
        {"+1", 0, "+1"},  // an invalid pair leaves the text as it was
        {"/B/Y", 0, "/B/Y"},
        {"ab", 0, "ab"},
        {"", 0, ""},
        {longPlain, 511, longPlain},
        {tooLong, 0, tooLong},  // the converted text and its end must fit 512 bytes
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        // The buffer has room for the text and its terminating null only. Conversion never needs
        // more, because a pair of characters becomes one.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back(0);
        EXPECT_EQ(qvConvertCode39Extended(buffer.data()), c.expect) << "case " << i;
        EXPECT_EQ(std::string(buffer.data()), c.after) << "case " << i;
    }
    EXPECT_EQ(qvConvertCode39Extended(nullptr), 0);
}

TEST(UtilityText, TempFolderIsKeptCut) {
    ASSERT_NE(g_barcodeGlobals, nullptr);
    EXPECT_EQ(qvSetTempFolder("/var/tmp/scans"), 1);
    EXPECT_STREQ(g_barcodeGlobals->szTempFolder, "/var/tmp/scans");
    // A null name is refused and the folder set before it stays, unlike the empty name further
    // down, which is accepted and clears it.
    EXPECT_EQ(qvSetTempFolder(nullptr), 0);
    EXPECT_STREQ(g_barcodeGlobals->szTempFolder, "/var/tmp/scans");
    const std::string longName(400, 'd');
    EXPECT_EQ(qvSetTempFolder(longName.c_str()), 1);
    // The field keeps 259 characters and the terminating null. A longer name is cut without an
    // error: the call above still returned 1.
    EXPECT_EQ(std::string(g_barcodeGlobals->szTempFolder), longName.substr(0, 259));
    EXPECT_EQ(qvSetTempFolder(""), 1);
    EXPECT_STREQ(g_barcodeGlobals->szTempFolder, "");
}

// ---------------------------------------------------------------- preparation

void FreeIfNew(QVBitmap *made, const QVBitmap *given) {
    // The preparation may hand back the caller's own record when nothing had to be converted. Its
    // pixels belong to the test's buffer and must not go to the library's free function.
    if (made && made != given) {
        qvLibBarCodeFree(made->bmBits);
        qvLibBarCodeFree(made);
    }
}

TEST(UtilityPreparation, ConversionFollowsTheSettings) {
    const Page page = ScannedPage(BARCODE_CODE39, "PREP", 9);
    const kbtest::PlacedSymbol &sym = page.symbols[0];
    // A dark and a light pixel of the page.
    int darkX = -1, y = (sym.top + sym.bottom) / 2;
    for (int x = sym.left; x < sym.right && darkX < 0; ++x)
        if (page.at(x, y) < 40) darkX = x;
    // Without a dark pixel darkX would still be -1, and the lookups below would read outside the
    // row.
    ASSERT_GE(darkX, 0);
    const int lightX = 3;

    kbtest::PixelBuffer grey = kbtest::ToGrey8(page);
    QVBitmap greyRecord = grey.bitmap();
    // Grey scanning (the default) reads an 8-bit page as it is.
    EXPECT_EQ(qvDemoHelperA(&greyRecord, 0, 5), &greyRecord);

    kbtest::PixelBuffer colour = kbtest::ToBgr24(page);
    QVBitmap colourRecord = colour.bitmap();
    // A 24-bit page can't be used as it is, so a new 8-bit record is made, which the caller has to
    // free; the record passed in stays the caller's.
    QVBitmap *g8 = qvDemoHelperA(&colourRecord, 0, 5);
    ASSERT_NE(g8, nullptr);
    ASSERT_NE(g8, &colourRecord);
    EXPECT_EQ(g8->bmBitsPixel, 8);
    EXPECT_EQ(kbtest::BitmapGrey(*g8, darkX, y), page.at(darkX, y));
    FreeIfNew(g8, &colourRecord);

    // At level 0 the same grey record that was returned untouched above must be turned into a new
    // 1-bit one.
    qvSetColorProcessingLevel(0);
    for (uint16_t photometric : {uint16_t(0), uint16_t(1)}) {
        QVBitmap *mono = qvDemoHelperA(&greyRecord, photometric, 5);
        ASSERT_NE(mono, nullptr);
        ASSERT_NE(mono, &greyRecord);
        EXPECT_EQ(mono->bmBitsPixel, 1);
        // Rows end at the next whole byte and are not padded to 4: a width of 17 would give 16 / 8
        // + 1 = 3 bytes.
        EXPECT_EQ(mono->bmWidthBytes, (page.width - 1) / 8 + 1);
        // Rows lie bottom first, so line y from the top is row height - 1 - y. The leftmost pixel
        // is the highest bit of its byte: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        auto bit = [&](int x) {
            const uint8_t *row = static_cast<const uint8_t *>(mono->bmBits) +
                                 size_t(page.height - 1 - y) * size_t(mono->bmWidthBytes);
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        };
        // Photometric 0: a set bit is dark; any other: a set bit is light.
        EXPECT_EQ(bit(darkX), photometric == 0 ? 1 : 0) << "photometric " << photometric;
        EXPECT_EQ(bit(lightX), photometric == 0 ? 0 : 1) << "photometric " << photometric;
        FreeIfNew(mono, &greyRecord);
    }
    // The level outlives this test, so it is set back to grey scanning for the ones after it.
    qvSetColorProcessingLevel(2);
}

TEST(UtilityPreparation, NoiseReductionRunsAlongTheGivenPass) {
    // A bar one pixel wide and a line one pixel high, apart.
    Page page = kbtest::MakePage(64, 64, 255);
    // The bar covers x = 10 from y 5 to 44, and the line below covers y = 55 from x 20 to 59. Each
    // is 40 pixels long and one across, so cleaning along one direction removes one of them and
    // leaves the other.
    kbtest::FillRect(page, 10, 5, 11, 45, 0);
    kbtest::FillRect(page, 20, 55, 60, 56, 0);
    qvSetNoiseReduction(3);
    struct Case {
        uint16_t orientation;
        bool barKept, lineKept;
    } const cases[] = {
        {10, false, true},  // the vertical pass cleans along the rows
        {5, true, false},   // the horizontal pass along the columns
        {7, true, false},   // any other value is the horizontal pass
    };
    for (const Case &c : cases) {
        // Each case needs a fresh page, since the cleaning changes the pixels in place and returns
        // the same record.
        kbtest::PixelBuffer mono = kbtest::To1Bit(page);
        QVBitmap record = mono.bitmap();
        EXPECT_EQ(qvDemoHelperA(&record, 0, c.orientation), &record) << "orientation " << c.orientation;
        // (10, 20) lies on the bar and (40, 55) on the line, so each check looks at one mark
        // alone.
        EXPECT_EQ(mono.GreyAt(10, 20) == 0, c.barKept) << "orientation " << c.orientation;
        EXPECT_EQ(mono.GreyAt(40, 55) == 0, c.lineKept) << "orientation " << c.orientation;
    }
    qvSetNoiseReduction(0);
}

TEST(UtilityPreparation, RecordsThatCannotBeReadWholeAreRefused) {
    std::vector<uint8_t> pixels(64 * 16, 0x80);
    // The records share one buffer of 64 x 16 = 1024 bytes and don't own it. A 16 x 16 record of 8
    // bits would need 256 of them and be valid, so each case is refused for the one thing it gets
    // wrong, such as 24-bit rows of 16 bytes where 48 are needed.
    auto record = [&](int32_t w, int32_t h, int32_t rowBytes, uint16_t bits, bool withPixels) {
        QVBitmap b{};
        b.bmWidth = w;
        b.bmHeight = h;
        b.bmWidthBytes = rowBytes;
        b.bmPlanes = 1;
        b.bmBitsPixel = bits;
        b.bmBits = withPixels ? pixels.data() : nullptr;
        return b;
    };
    struct Case {
        const char *what;
        QVBitmap b;
    } cases[] = {
        {"no pixels", record(16, 16, 16, 8, false)},
        {"no width", record(0, 16, 16, 8, true)},
        {"negative height", record(16, -16, 16, 8, true)},
        {"rows shorter than the width", record(40, 16, 32, 8, true)},
        {"24-bit rows of one byte a pixel", record(16, 16, 16, 24, true)},
        {"a depth of 3 bits", record(16, 16, 16, 3, true)},
        {"a size beyond any bitmap", record(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 8, true)},
    };
    // Null is the only accepted answer. Getting the caller's record back would mean it had been
    // taken as readable.
    for (Case &c : cases) EXPECT_EQ(qvDemoHelperA(&c.b, 0, 5), nullptr) << c.what;
    EXPECT_EQ(qvDemoHelperA(nullptr, 0, 5), nullptr);
}

}  // namespace
