// The PDF module (libkavrelpdf.so) through its function table, loaded as the library loads
// it: dlopen by path, one entry point. Files are written by the test PDF writer from zint
// symbols at fractional module sizes; renders and extracted images are decoded here (BMP
// by hand, TIFF through libtiff) and compared with the pages they came from, and written
// files are checked by qpdf and libtiff.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/pdf_backend.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/pdf_test_writer.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;
using kbtest::PdfCoding;
using kbtest::PdfPage;

// Gives the module's function table, or null when the module cannot be loaded, has no entry point
// or refuses the version. The static initialiser runs once, even when several threads arrive
// together, so a failed load is remembered too. The module handle is not closed, which keeps the
// table's function pointers valid until the process ends.
const PdfBackend *Backend() {
    static const PdfBackend *table = [] {
        // RTLD_NOW resolves the module's undefined functions at this call, so one that is missing
        // makes the load fail here and not at some later call. RTLD_LOCAL keeps the module's
        // symbols out of the lookups of libraries loaded afterwards.
        void *module = dlopen(KB_PDF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module) return static_cast<const PdfBackend *>(nullptr);
        auto entry = reinterpret_cast<KB_PDF_BACKEND_ENTRY>(dlsym(module, KB_PDF_MODULE_ENTRY));
        // The entry point gets the version these tests were compiled with. It answers null to a
        // version it does not serve, so a null table can mean a mismatch as well as a missing
        // file.
        return entry ? entry(KB_PDF_BACKEND_VERSION) : nullptr;
    }();
    return table;
}

// One library object for the length of a scope.
struct Lib {
    // Members are initialised in the order they are declared, and the id is made through b, so b
    // has to stay first. An id of 0 stands for no library, and the destructor then has nothing to
    // release.
    const PdfBackend *b = Backend();
    int id = b ? b->CreateLibrary() : 0;
    Lib() = default;
    // The destructor releases the id, so a copy would release the same library a second time.
    Lib(const Lib &) = delete;
    Lib &operator=(const Lib &) = delete;
    ~Lib() {
        if (id) b->ReleaseLibrary(id);
    }
    // Copies a byte result out of the library. The length is asked of the library object and not
    // of the pointer, so this has to follow directly on the call that returned p, on the same
    // object. A null result gives an empty vector, and a negative length counts as 0.
    Bytes Result(const uint8_t *p) const {
        if (!p) return {};
        const int n = b->AnsiStringResultLength(id);
        return Bytes(p, p + (n > 0 ? n : 0));
    }
};

// ---- fixtures ----

// A Code 128 symbol drawn at 2 pixels a module and resized by 1.3 (2.6 pixels a module), in
// the top-left part of a page of width x height pixels with a grey block beside it, so
// that a page turned or flipped shows it.
Page ScanPage(int width, int height, const char *data = "PDF PAGE 1") {
    kbtest::SymbolOptions so;
    so.heightModules = 20;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE128, data, 2, so);
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which a function
    // returning a Page cannot do.
    EXPECT_TRUE(symbol.ok()) << symbol.error;
    // The page is made at 10/13 of the size asked for, and the resize at the end brings it up by
    // 1.3. For 520 x 390 it starts as 400 x 300, and a module of 2 pixels ends as 2.6.
    Page page = kbtest::MakePage(width * 10 / 13, height * 10 / 13);
    kbtest::Paste(page, symbol, 12, 10);
    kbtest::FillRect(page, page.width - 60, page.height - 40, page.width - 10, page.height - 10, 0);
    return kbtest::Resize(page, width, height);
}

// Walks the pixels of the result and fetches each from its source place, so that no pixel of the
// result is left unset. An angle that is no multiple of 90 matches none of the cases below and
// gives an unturned copy.
Page Turn(const Page &p, int degrees) {  // clockwise, as /Rotate turns a page
    // The remainder in C++ takes the sign of the dividend, so 360 is added before the second one:
    // -90 becomes 270, and 450 becomes 90.
    degrees = ((degrees % 360) + 360) % 360;
    const bool swap = degrees == 90 || degrees == 270;
    Page out = kbtest::MakePage(swap ? p.height : p.width, swap ? p.width : p.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            // The left column of the source, read from the bottom up, becomes the top row. Result
            // pixel (0, 0) comes from (0, height - 1), the source's bottom left corner. The comma
            // keeps both assignments under the one condition.
            if (degrees == 90) sx = y, sy = p.height - 1 - x;
            if (degrees == 180) sx = p.width - 1 - x, sy = p.height - 1 - y;
            if (degrees == 270) sx = p.width - 1 - y, sy = x;
            out.at(x, y) = p.at(sx, sy);
        }
    return out;
}

// Share of pixels on which the two pages disagree about black and white; 1 when their sizes
// differ.
double Mismatch(const Page &a, const Page &b) {
    // An empty first page counts as a complete mismatch, which also keeps the division at the end
    // from dividing by zero.
    if (a.width != b.width || a.height != b.height || a.width == 0) return 1;
    size_t wrong = 0;
    // Only the side of 128 matters: 0 against 127 agrees, while 127 against 128 is counted as
    // wrong. Grey edges from resampling therefore cost something only where they cross the middle.
    for (size_t i = 0; i < a.grey.size(); ++i) wrong += (a.grey[i] < 128) != (b.grey[i] < 128);
    return double(wrong) / double(a.grey.size());
}

// The path comes back even when the writing failed, since the check is only an EXPECT; the test
// then fails at this stem and probably again on opening. Removing the file is left to the caller.
std::string WriteTemp(const std::string &stem, const std::vector<PdfPage> &pages) {
    const std::string path = kbtest::TempPath(stem);
    EXPECT_TRUE(kbtest::WritePdf(path, pages)) << stem;
    return path;
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- BMP and TIFF readers ----

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The result of reading a BMP. When ok is false the other fields may already be partly filled, so
// tests look at ok before relying on the page.
struct Bmp {
    bool ok = false;
    int bits = 0;
    int32_t xPpm = 0, yPpm = 0;
    Page page;  // through the palette
};

// A strict reader for the BMP layout expected of the module: uncompressed, 1 or 8 bits a pixel,
// grey palette, rows stored bottom-up, and no gap or tail in the file. Any departure returns with
// ok still false, so a test on ok also checks the layout.
Bmp ReadBmp(const Bytes &d) {
    Bmp out;
    // The length test comes first because the header fields below are read at fixed offsets up to
    // byte 53. The size field at offset 2 must equal the real size, so a cut or padded file is
    // refused.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M' || Le32(&d[2]) != d.size()) return out;
    const uint32_t offset = Le32(&d[10]);
    // Both sizes are read as signed numbers. A negative height is how BMP marks rows stored from
    // the top down, and the test below refuses it.
    const int32_t w = int32_t(Le32(&d[18])), h = int32_t(Le32(&d[22]));
    out.bits = Le16(&d[28]);
    out.xPpm = int32_t(Le32(&d[38]));
    out.yPpm = int32_t(Le32(&d[42]));
    if (w <= 0 || h <= 0 || (out.bits != 1 && out.bits != 8) || Le32(&d[30]) != 0) return out;
    // A colour count of 0 stands for the full palette of the depth: 2 entries at 1 bit, 256 at 8
    // bits.
    const uint32_t colours = Le32(&d[46]) ? Le32(&d[46]) : (1u << out.bits);
    // BMP rows are padded to whole 4-byte units. A row of 520 pixels at 1 bit needs 65 bytes and
    // takes (520 + 31) / 32 * 4 = 68; at 8 bits it takes exactly 520.
    const size_t row = (size_t(w) * out.bits + 31) / 32 * 4;
    // The pixels must start right after the palette, at 62 for two colours or 1078 for 256, and
    // must end where the file ends.
    if (offset != 54 + 4 * colours || offset + row * h != d.size()) return out;
    out.page = kbtest::MakePage(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t *r = &d[offset + size_t(h - 1 - y) * row];  // bottom-up
        for (int x = 0; x < w; ++x) {
            // In a 1-bit row the highest bit of a byte is the leftmost pixel. Pixel 10 is in byte
            // 1, at shift 7 - 2 = 5.
            const unsigned index = out.bits == 8 ? r[x] : (r[x / 8] >> (7 - x % 8)) & 1;
            // A palette may hold fewer colours than the depth allows. An index past its end would
            // take pixel bytes for a colour entry.
            if (index >= colours) return out;
            const uint8_t *entry = &d[54 + 4 * index];
            if (entry[0] != entry[1] || entry[1] != entry[2]) return out;  // a grey palette
            out.page.at(x, y) = entry[0];
        }
    }
    // Set last, after the whole image has been read, because each early return above relies on ok
    // still being false.
    out.ok = true;
    return out;
}

// The tags of one TIFF page. A field whose tag is missing from the file keeps its 0, so comparing
// it with the value expected fails instead of passing by chance.
struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, compression = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
};

// Takes over the handle and closes it once the directories are read. A null handle, which is what
// a failed TIFFOpen gives, yields an empty list, so a test on the number of pages reports it.
std::vector<TiffPage> TiffTags(TIFF *t) {
    std::vector<TiffPage> pages;
    if (!t) return pages;
    // Opening a file for reading has already loaded its first directory, so the tags are read
    // before moving on. TIFFReadDirectory returns 0 when there is no further page.
    do {
        TiffPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        // A bilevel TIFF may leave this tag out, because its default is 1. The defaulted call
        // fills that in, where the plain one would leave p.bits at 0.
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &p.unit);
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

std::vector<TiffPage> TiffTags(const std::string &path) { return TiffTags(TIFFOpen(path.c_str(), "r")); }

// Goes through a temporary file so that the overload for paths does the reading. The tags are
// copied into the vector, so the file can be removed before returning.
std::vector<TiffPage> TiffTags(const Bytes &data) {
    const std::string path = kbtest::TempPath("tags.tif");
    kbtest::WriteFile(path, data);
    auto tags = TiffTags(path);
    std::remove(path.c_str());
    return tags;
}

// ---- shared files ----

const char *const kUser = "user pw", *const kOwner = "owner pw";

// Test files that several tests read. The scan is a member with its own initialiser, so it is
// ready when the constructor body builds the pages from it.
struct Files {
    // In points the page measures 520 / 200 * 72 = 187.2 by 390 / 200 * 72 = 140.4. Those two
    // numbers come back as expected sizes in the tests below, so changing the scan means changing
    // them too.
    Page scan = ScanPage(520, 390);  // 2.6 inches x 1.95 at 200 dpi
    std::string plain, encrypted, fivePages, zeroPages;
    Files() {
        plain = WriteTemp("plain.pdf", {kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4)});
        encrypted = kbtest::TempPath("encrypted.pdf");
        // Encrypts the plain file just written, so the plain one has to come first. Both files
        // show the same page, which lets the password test compare either with the same scan.
        EXPECT_TRUE(kbtest::EncryptPdf(plain, encrypted, kUser, kOwner));
        std::vector<PdfPage> five;
        for (int i = 1; i <= 5; ++i) {
            PdfPage p = kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4);
            // The text numbers the pages from 1, so a test can tell which pages came through after
            // a range was extracted.
            p.text = "PAGE " + std::to_string(i);
            five.push_back(p);
        }
        fivePages = WriteTemp("five.pdf", five);
        // A PDF without any page: it is expected to open and to report 0 pages, and so to differ
        // from a file that fails to open.
        zeroPages = WriteTemp("zero.pdf", {});
    }
    ~Files() {
        for (const std::string *p : {&plain, &encrypted, &fivePages, &zeroPages}) std::remove(p->c_str());
    }
};

// Built at the first call and destroyed at normal process exit, which is when the files are
// removed. The reference is const because tests share the object; a test that needs a damaged or
// writable file makes a copy of its own.
const Files &Shared() {
    static Files files;
    return files;
}

// Loads the module by itself instead of through Backend(), so that the entry point and the refusal
// of a wrong version are tested directly.
TEST(PdfModule, EntryGivesOneTableAndObjectsApart) {
    void *module = dlopen(KB_PDF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<KB_PDF_BACKEND_ENTRY>(dlsym(module, KB_PDF_MODULE_ENTRY));
    ASSERT_NE(entry, nullptr);
    // A caller built for another version has to get nothing, since the table's layout could differ
    // from the one it was compiled with.
    EXPECT_EQ(entry(KB_PDF_BACKEND_VERSION + 1), nullptr);
    const PdfBackend *b = entry(KB_PDF_BACKEND_VERSION);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->version, uint32_t(KB_PDF_BACKEND_VERSION));
    // The size is a second guard beside the version: a structure that grew or shrank on one side
    // shows up here even when the version number was left as it was.
    EXPECT_EQ(b->size, uint32_t(sizeof(PdfBackend)));
    // MuPDF is linked in whole: nothing of it may be seen from outside.
    EXPECT_EQ(dlsym(module, "fz_new_context_imp"), nullptr);
    EXPECT_EQ(dlsym(module, "pdf_open_document"), nullptr);

    const int a = b->CreateLibrary(), c = b->CreateLibrary();
    EXPECT_GT(a, 0);
    EXPECT_GT(c, 0);
    EXPECT_NE(a, c);
    EXPECT_EQ(b->SetPDFiumFileName(a, "QPL1511PDFium32.DLL"), 1);
    EXPECT_EQ(b->SetDPLRFileName(a, "DebenuPDFRendererDLL1511.DLL"), 1);
    const int file = b->DAOpenFileReadOnly(a, Shared().plain.c_str(), "");
    EXPECT_GT(file, 0);
    // The file is open in a, and c is asked about the same handle number. The expected 0 shows
    // that handles are looked up per object and not in one common table.
    EXPECT_EQ(b->DAGetPageCount(c, file), 0) << "a handle belongs to its own object";
    EXPECT_EQ(b->ReleaseLibrary(a), 1);
    // Releasing twice has to be reported by a 0 and must not crash or hit another object.
    EXPECT_EQ(b->ReleaseLibrary(a), 0);
    // A released object is gone: its calls fail and touch nothing.
    EXPECT_EQ(b->DAGetPageCount(a, file), 0);
    EXPECT_EQ(b->DARenderPageToString(a, file, 1, 72, KB_PDF_RENDER_BMP), nullptr);
    EXPECT_EQ(b->ReleaseLibrary(c), 1);
    // dlopen counts its callers, so this takes back just the load made at the top of this test. A
    // table that Backend() already holds stays usable.
    dlclose(module);
}

// The module has two ways to a page. The DA calls take a file handle and a page each time, while
// the others work on the document loaded and the page selected in the library object. Both have to
// agree on the same files.
TEST(PdfModule, CountsPagesOnBothRoads) {
    const Files &f = Shared();
    const struct {
        std::string path;
        int pages;
    } cases[] = {{f.plain, 1}, {f.fivePages, 5}, {f.zeroPages, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Lib lib;
        const PdfBackend *b = lib.b;
        const int file = b->DAOpenFileReadOnly(lib.id, cases[i].path.c_str(), "");
        ASSERT_GT(file, 0) << "case " << i;
        EXPECT_EQ(b->DAGetPageCount(lib.id, file), cases[i].pages) << "case " << i;
        // Pages are numbered from 1, so 0 and the count plus one are the nearest numbers outside
        // the range on either side.
        EXPECT_EQ(b->DAFindPage(lib.id, file, 0), 0) << "case " << i;
        EXPECT_EQ(b->DAFindPage(lib.id, file, cases[i].pages + 1), 0) << "case " << i;
        // In the file without pages the last page number is 0, which was just expected to be
        // refused, so the positive check is left out there.
        if (cases[i].pages) {
            EXPECT_GT(b->DAFindPage(lib.id, file, cases[i].pages), 0) << "case " << i;
        }
        EXPECT_EQ(b->DACloseFile(lib.id, file), 1);

        const int doc = b->LoadFromFile(lib.id, cases[i].path.c_str(), "");
        ASSERT_NE(doc, 0) << "case " << i;
        // Loading also selects the document, which is why PageCount and SelectPage below take no
        // document argument.
        EXPECT_EQ(b->SelectedDocument(lib.id), doc);
        EXPECT_EQ(b->PageCount(lib.id), cases[i].pages) << "case " << i;
        EXPECT_EQ(b->SelectPage(lib.id, cases[i].pages + 1), 0) << "case " << i;
        // For the file without pages this asks for page 0, so the same line checks a refusal there
        // and a success on the last page elsewhere.
        EXPECT_EQ(b->SelectPage(lib.id, cases[i].pages), cases[i].pages ? 1 : 0) << "case " << i;
        EXPECT_EQ(b->RemoveDocument(lib.id, doc), 1);
        // With the document removed nothing is selected, and the count has to fall to 0 instead of
        // keeping the old value.
        EXPECT_EQ(b->PageCount(lib.id), 0);
    }
}

// Either password opens the encrypted file. A wrong, an empty and a null one are each refused with
// error 404, and a file without encryption opens whatever password is given. Each case runs on
// both roads with a fresh library, so no error code is left from the case before.
TEST(PdfModule, PasswordOpensOrGives404) {
    const Files &f = Shared();
    const struct {
        const std::string *path;
        const char *password;
        int lastError;  // 0: opens
    } cases[] = {
        {&f.encrypted, kUser, 0}, {&f.encrypted, kOwner, 0},  {&f.encrypted, "wrong", 404},
        {&f.encrypted, "", 404},  {&f.encrypted, nullptr, 404}, {&f.plain, "any", 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int road = 0; road < 2; ++road) {
            Lib lib;
            const PdfBackend *b = lib.b;
            const char *name = cases[i].path->c_str();
            const int opened =
                road == 0 ? b->DAOpenFileReadOnly(lib.id, name, cases[i].password) : b->LoadFromFile(lib.id, name, cases[i].password);
            if (cases[i].lastError == 0) {
                EXPECT_NE(opened, 0) << "case " << i << " road " << road;
                const int pages = road == 0 ? b->DAGetPageCount(lib.id, opened) : b->PageCount(lib.id);
                EXPECT_EQ(pages, 1) << "case " << i << " road " << road;
                // The pages of an encrypted file render like the plain ones.
                const uint8_t *bmp = road == 0 ? b->DARenderPageToString(lib.id, opened, 1, 100, KB_PDF_RENDER_BMP)
                                               : b->RenderPageToString(lib.id, 100, 1, KB_PDF_RENDER_BMP);
                // The two render calls above take their arguments in different orders: the DA one
                // has the page before the dpi, the other the dpi before the page.
                const Bmp read = ReadBmp(lib.Result(bmp));
                EXPECT_TRUE(read.ok) << "case " << i << " road " << road;
                // At 100 dpi the page is 187.2 * 100 / 72 = 260 by 195 pixels, half the scan each
                // way. Edges turn grey in the reduction and may fall on either side of 128, so 3 %
                // may differ.
                EXPECT_LT(Mismatch(read.page, kbtest::Resize(f.scan, 260, 195)), 0.03) << "case " << i;
            } else {
                EXPECT_EQ(opened, 0) << "case " << i << " road " << road;
                EXPECT_EQ(b->LastErrorCode(lib.id), cases[i].lastError) << "case " << i << " road " << road;
            }
        }
    }
}

TEST(PdfModule, DamagedFilesRepairedOrRefused) {
    const Files &f = Shared();
    Bytes five;
    ASSERT_TRUE(kbtest::ReadFile(f.fivePages, five));
    // Lost end: the cross-reference table and trailer are gone; MuPDF rebuilds them.
    const std::string text(five.begin(), five.end());
    const size_t xref = text.rfind("xref");
    ASSERT_NE(xref, std::string::npos);
    const std::string truncated = kbtest::TempPath("truncated.pdf");
    kbtest::WriteFile(truncated, Bytes(five.begin(), five.begin() + xref + 10));
    // Bytes that are no PDF at all, and an empty file, under PDF names.
    Bytes tiff;
    ASSERT_TRUE(kbtest::WriteTiff(tiff, f.scan));
    const std::string notPdf = kbtest::TempPath("tiff-bytes.pdf"), empty = kbtest::TempPath("empty.pdf");
    kbtest::WriteFile(notPdf, tiff);
    kbtest::WriteFile(empty, {});

    // MuPDF says what it repairs on stderr unless told otherwise: nothing may reach it.
    const std::string errPath = kbtest::TempPath("stderr.txt");
    // Text already buffered for the real stderr has to leave before the descriptor changes, or it
    // would land in the file and count as output of the module.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, through which it is put back below.
    const int savedErr = dup(2);
    FILE *err = std::fopen(errPath.c_str(), "w");
    ASSERT_NE(err, nullptr);
    // Replaces descriptor 2 itself and not the stream, so output is caught whichever C library
    // stream or direct write it came through.
    dup2(fileno(err), 2);
    {
        // The library lives within this block and is released before stderr is restored, so a
        // message printed during the release would be caught as well.
        Lib lib;
        const int file = lib.b->DAOpenFileReadOnly(lib.id, truncated.c_str(), "");
        ASSERT_GT(file, 0);
        EXPECT_EQ(lib.b->DAGetPageCount(lib.id, file), 5);
        const Bmp page5 = ReadBmp(lib.Result(lib.b->DARenderPageToString(lib.id, file, 5, 200, KB_PDF_RENDER_BMP)));
        EXPECT_TRUE(page5.ok);
        EXPECT_LT(Mismatch(page5.page, f.scan), 0.01);
    }
    // Three ways of failing to open: bytes of another format, no bytes, no file. Each must set an
    // error code, but not 404, which is expected for a password that does not fit.
    for (const std::string &bad : {notPdf, empty, kbtest::TempPath("no-such-file.pdf")}) {
        Lib lib;
        EXPECT_EQ(lib.b->DAOpenFileReadOnly(lib.id, bad.c_str(), ""), 0) << bad;
        const int error = lib.b->LastErrorCode(lib.id);
        EXPECT_NE(error, 0) << bad;
        EXPECT_NE(error, 404) << bad;
        EXPECT_EQ(lib.b->LoadFromFile(lib.id, bad.c_str(), ""), 0) << bad;
    }
    // The order matters: what is still buffered is written while descriptor 2 leads to the file,
    // and only then does the real stderr return.
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    std::fclose(err);
    Bytes printed;
    ASSERT_TRUE(kbtest::ReadFile(errPath, printed));
    // Compared as a string so that a failure prints the text that got through.
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
    std::remove(errPath.c_str());
    std::remove(truncated.c_str());
    std::remove(notPdf.c_str());
    std::remove(empty.c_str());
}

TEST(PdfModule, RendersAtTheDpiAndScaleAsked) {
    // Pixels are points * dpi * scale / 72. For 612 x 792 at 300 dpi that gives 2550 x 3300, and
    // half of each at scale 0.5. A page turned by 90 or 270 swaps its sides. A4 at 200 dpi gives
    // 1653.6 x 2338.6, expected as 1654 x 2339. The last case works at 150 * 0.37 = 55.5 dpi.
    const struct {
        double width, height;  // points
        int rotate;
        double dpi, scale;
        int options;
        int pixelsWide, pixelsHigh;
    } cases[] = {
        {612, 792, 0, 300, 1.0, KB_PDF_RENDER_BMP, 2550, 3300},
        {612, 792, 0, 300, 1.0, KB_PDF_RENDER_TIFF, 2550, 3300},
        {612, 792, 0, 300, 0.5, KB_PDF_RENDER_TIFF, 1275, 1650},
        {612, 792, 90, 200, 1.0, KB_PDF_RENDER_BMP, 2200, 1700},
        {612, 792, 270, 200, 1.0, KB_PDF_RENDER_TIFF, 2200, 1700},
        {595.28, 841.89, 0, 200, 1.0, KB_PDF_RENDER_BMP, 1654, 2339},  // A4: pixels rounded up
        {595.28, 841.89, 0, 150, 0.37, KB_PDF_RENDER_TIFF, 459, 649},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PdfPage page;
        page.width = cases[i].width;
        page.height = cases[i].height;
        page.rotate = cases[i].rotate;
        page.bars = {{36, 36, 100, 20}};
        const std::string path = WriteTemp("size.pdf", {page});
        Lib lib;
        const PdfBackend *b = lib.b;
        ASSERT_NE(b->LoadFromFile(lib.id, path.c_str(), ""), 0);
        // The scale belongs to the library object and takes effect on renders after it, so it has
        // to be set before the call below.
        ASSERT_EQ(b->SetRenderScale(lib.id, cases[i].scale), 1);
        const Bytes data = lib.Result(b->RenderPageToString(lib.id, cases[i].dpi, 1, cases[i].options));
        // The resolution written into the file has to be the effective one, with the scale
        // included, so that pixels divided by dpi still give the size of the paper.
        const double dpi = cases[i].dpi * cases[i].scale;
        if (cases[i].options == KB_PDF_RENDER_BMP) {
            const Bmp bmp = ReadBmp(data);
            ASSERT_TRUE(bmp.ok) << "case " << i;
            EXPECT_EQ(bmp.bits, 8) << "case " << i;
            EXPECT_EQ(bmp.page.width, cases[i].pixelsWide) << "case " << i;
            EXPECT_EQ(bmp.page.height, cases[i].pixelsHigh) << "case " << i;
            // BMP states its resolution in pixels a metre, and an inch is 0.0254 m: 300 dpi gives
            // 11811.02, stored as 11811.
            EXPECT_EQ(bmp.xPpm, std::lround(dpi / 0.0254)) << "case " << i;
            EXPECT_EQ(bmp.yPpm, std::lround(dpi / 0.0254)) << "case " << i;
        } else {
            const auto tags = TiffTags(data);
            ASSERT_EQ(tags.size(), 1u) << "case " << i;
            EXPECT_EQ(int(tags[0].width), cases[i].pixelsWide) << "case " << i;
            EXPECT_EQ(int(tags[0].height), cases[i].pixelsHigh) << "case " << i;
            // The same page comes back as 8-bit grey in a BMP but as black and white under Group 4
            // compression in a TIFF, so the two formats have separate checks.
            EXPECT_EQ(tags[0].bits, 1) << "case " << i;
            EXPECT_EQ(tags[0].compression, COMPRESSION_CCITTFAX4) << "case " << i;
            EXPECT_EQ(tags[0].photometric, PHOTOMETRIC_MINISWHITE) << "case " << i;
            EXPECT_EQ(tags[0].unit, RESUNIT_INCH) << "case " << i;
            EXPECT_NEAR(tags[0].xres, dpi, 0.01) << "case " << i;
            EXPECT_NEAR(tags[0].yres, dpi, 0.01) << "case " << i;
        }
        std::remove(path.c_str());
    }
    // Scales that make no size are refused and leave the last one in force.
    Lib lib;
    // NaN makes every ordered comparison false, so a check such as scale <= 0 lets it pass, and
    // infinity passes it as well. That is why both stand in the list beside 0 and -1.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_EQ(lib.b->SetRenderScale(lib.id, bad), 0) << bad;
}

TEST(PdfModule, RendersShowThePageInItsOrientation) {
    // The scan serves at 200 dpi, its own resolution, so a render should give back its pixels one
    // for one, without resampling.
    const Page &scan = Shared().scan;
    kbtest::SymbolOptions so;
    so.heightModules = 12;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE128, "VECTOR 7", 1, so);
    ASSERT_TRUE(symbol.ok());
    // The same symbol as bars at 0.93 points a module (2.58 pixels at 200 dpi)...
    PdfPage vector;
    // 2.6 and 1.2 inches at 200 dpi make the 520 x 240 pixels of the page expected below.
    vector.width = 2.6 * 72;
    vector.height = 1.2 * 72;
    vector.bars = kbtest::SymbolBars(symbol, 0, 0, 0.93);
    // ... and as the page the rasteriser should draw: the symbol's pixels scaled by 2.58.
    Page expectVector = kbtest::MakePage(520, 240);
    {
        // Starts from 8 pixels a module and reduces, which places the edges at fractions of a
        // pixel as a render does. The symbol drawn at 1 pixel a module has its width in modules,
        // so multiplying by 0.93 * 200 / 72 = 2.5833 gives the size in pixels.
        const Page big = kbtest::PageWithSymbol(kbtest::RenderSymbol(BARCODE_CODE128, "VECTOR 7", 8, so));
        Page scaled = kbtest::Resize(big, int(std::lround(symbol.width * 2.5833)), int(std::lround(symbol.height * 2.5833)));
        for (int y = 0; y < scaled.height && y < expectVector.height; ++y)
            for (int x = 0; x < scaled.width && x < expectVector.width; ++x) expectVector.at(x, y) = scaled.at(x, y);
    }
    // Each coding has to give the same picture, including the ones that store black and white the
    // other way round or as a mask. Stored pixels may differ in 0.2 % at most; JPEG, which loses
    // detail, and the vector bars, whose edges are drawn anew, are allowed 1 %.
    const struct {
        PdfPage page;
        Page expect;
        double maxMismatch;
    } cases[] = {
        {kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4), scan, 0.002},
        {kbtest::ScannedPdfPage(scan, 200, PdfCoding::Flate), scan, 0.002},
        {kbtest::ScannedPdfPage(scan, 200, PdfCoding::Jpeg), scan, 0.01},
        {[&] { PdfPage p = kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4); p.rotate = 90; return p; }(),
         Turn(scan, 90), 0.002},
        {[&] { PdfPage p = kbtest::ScannedPdfPage(scan, 200, PdfCoding::FlateMinIsWhite); p.rotate = 180; return p; }(),
         Turn(scan, 180), 0.002},
        {[&] { PdfPage p = kbtest::ScannedPdfPage(scan, 200, PdfCoding::ImageMask); p.rotate = 270; return p; }(),
         Turn(scan, 270), 0.002},
        {vector, expectVector, 0.01},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string path = WriteTemp("orient.pdf", {cases[i].page});
        Lib lib;
        const PdfBackend *b = lib.b;
        const int file = b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
        ASSERT_GT(file, 0) << "case " << i;
        const Bmp bmp = ReadBmp(lib.Result(b->DARenderPageToString(lib.id, file, 1, 200, KB_PDF_RENDER_BMP)));
        ASSERT_TRUE(bmp.ok) << "case " << i;
        EXPECT_LT(Mismatch(bmp.page, cases[i].expect), cases[i].maxMismatch) << "case " << i;
        // The TIFF is held against the same page and limit as the BMP, so a wrong polarity or a
        // flipped row order in one of the two formats shows up.
        const auto tiff = kbtest::ReadTiffPages(lib.Result(b->DARenderPageToString(lib.id, file, 1, 200, KB_PDF_RENDER_TIFF)));
        ASSERT_EQ(tiff.size(), 1u) << "case " << i;
        EXPECT_LT(Mismatch(tiff[0], cases[i].expect), cases[i].maxMismatch) << "case " << i;
        std::remove(path.c_str());
    }
}

TEST(PdfModule, OneBitRenderThresholdsAtMiddleGrey) {
    // Blocks of one grey each: a halftoned render would mix black and white inside them.
    const int greys[] = {0, 64, 120, 127, 128, 136, 200, 255};
    // Eight blocks of 40 x 40 pixels side by side. Written and rendered at 100 dpi, each stored
    // pixel becomes one rendered pixel, and Flate keeps the greys exact.
    Page blocks = kbtest::MakePage(8 * 40, 40);
    for (int i = 0; i < 8; ++i) kbtest::FillRect(blocks, i * 40, 0, i * 40 + 40, 40, uint8_t(greys[i]));
    const std::string path = WriteTemp("greys.pdf", {kbtest::ScannedPdfPage(blocks, 100, PdfCoding::Flate)});
    Lib lib;
    const int file = lib.b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
    ASSERT_GT(file, 0);
    const auto tiff = kbtest::ReadTiffPages(lib.Result(lib.b->DARenderPageToString(lib.id, file, 1, 100, KB_PDF_RENDER_TIFF)));
    ASSERT_EQ(tiff.size(), 1u);
    const Bmp grey = ReadBmp(lib.Result(lib.b->DARenderPageToString(lib.id, file, 1, 100, KB_PDF_RENDER_BMP)));
    ASSERT_TRUE(grey.ok);
    for (int i = 0; i < 8; ++i) {
        int black = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = i * 40; x < i * 40 + 40; ++x) black += tiff[0].at(x, y) < 128;
        // A block is 40 * 40 = 1600 pixels and must be wholly black or wholly white. The pair 127
        // and 128 pins the threshold: the first is black, the second white.
        EXPECT_EQ(black, greys[i] < 128 ? 1600 : 0) << "grey " << greys[i];
        // The grey render of the same blocks shows that the greys really arrived in the page, so
        // the black and white above comes from the threshold and not from the file.
        EXPECT_NEAR(grey.page.at(i * 40 + 20, 20), greys[i], 1) << "grey " << greys[i];
    }
    std::remove(path.c_str());
}

// ---- image lists ----

struct Rect {
    // Edges in points, measured from the top left corner of the page as it is displayed, with y
    // growing downwards.
    double left, top, right, bottom;
};

// Asks for the images of a page on both roads and compares their edges with the places they were
// written to. For a turned page the edges have to be those of the turned view, matching the width
// and height reported for it.
TEST(PdfModule, ImageListsGivePlacementInPoints) {
    const Page &scan = Shared().scan;
    const Page small = ScanPage(260, 130, "SMALL");
    PdfPage two;
    // An image is given by its corner and its size, while the lists answer with edges: 36 + 187.2
    // = 223.2 on the right and 72 + 140.4 = 212.4 at the bottom. The entry holds the address of
    // the scan, so the scan must outlive the writing of the file.
    two.images.push_back({&scan, PdfCoding::Group4, 36, 72, 187.2, 140.4});
    two.images.push_back({&small, PdfCoding::Jpeg, 300, 500, 130, 65});
    PdfPage most;  // an image over 85 % of the page in each direction
    most.width = 400;
    most.height = 300;
    // 340 of 400 points and 255 of 300 are both 0.85 of the page. The edges expected are 30 + 340
    // = 370 and 22.5 + 255 = 277.5.
    most.images.push_back({&scan, PdfCoding::Flate, 30, 22.5, 340, 255});
    PdfPage rotated = kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4);  // 187.2 x 140.4
    rotated.rotate = 90;
    PdfPage vector;
    vector.bars = {{10, 10, 50, 50}};

    const struct {
        PdfPage page;
        double width, height;  // as rendered
        std::vector<Rect> images;
    } cases[] = {
        {kbtest::ScannedPdfPage(scan, 200, PdfCoding::Group4), 187.2, 140.4, {{0, 0, 187.2, 140.4}}},
        {two, 612, 792, {{36, 72, 223.2, 212.4}, {300, 500, 430, 565}}},
        {most, 400, 300, {{30, 22.5, 370, 277.5}}},
        {rotated, 140.4, 187.2, {{0, 0, 140.4, 187.2}}},
        {vector, 612, 792, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string path = WriteTemp("list.pdf", {cases[i].page});
        Lib lib;
        const PdfBackend *b = lib.b;
        const int file = b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
        const int ref = b->DAFindPage(lib.id, file, 1);
        ASSERT_GT(ref, 0) << "case " << i;
        EXPECT_NEAR(b->DAGetPageWidth(lib.id, file, ref), cases[i].width, 0.01) << "case " << i;
        EXPECT_NEAR(b->DAGetPageHeight(lib.id, file, ref), cases[i].height, 0.01) << "case " << i;
        const int list = b->DAGetPageImageList(lib.id, file, ref);
        // A page without images still gives a valid list, whose count is 0. A handle of 0 would
        // mean that the call failed.
        ASSERT_GT(list, 0) << "case " << i;
        ASSERT_EQ(b->DAGetImageListCount(lib.id, file, list), int(cases[i].images.size())) << "case " << i;

        ASSERT_NE(b->LoadFromFile(lib.id, path.c_str(), ""), 0);
        // The calls of the full-load road that follow take no page argument and work on the page
        // selected here.
        ASSERT_EQ(b->SelectPage(lib.id, 1), 1);
        EXPECT_NEAR(b->PageWidth(lib.id), cases[i].width, 0.01) << "case " << i;
        // The height is fetched through the page box call here, with 1 and 3 as arguments, and has
        // to agree with DAGetPageHeight above.
        EXPECT_NEAR(b->GetPageBox(lib.id, 1, 3), cases[i].height, 0.01) << "case " << i;
        const int full = b->GetPageImageList(lib.id, 0);
        ASSERT_GT(full, 0) << "case " << i;
        ASSERT_EQ(b->GetImageListCount(lib.id, full), int(cases[i].images.size())) << "case " << i;
        for (size_t k = 0; k < cases[i].images.size(); ++k) {
            const Rect &r = cases[i].images[k];
            // Image lists count from 1, so the first rectangle belongs to index 1. The list has to
            // keep the order in which the images were put on the page.
            const int index = int(k) + 1;
            const double da[4] = {b->DAGetImageDblProperty(lib.id, file, list, index, KB_PDF_IMAGE_LEFT),
                                  b->DAGetImageDblProperty(lib.id, file, list, index, KB_PDF_IMAGE_TOP),
                                  b->DAGetImageDblProperty(lib.id, file, list, index, KB_PDF_IMAGE_RIGHT),
                                  b->DAGetImageDblProperty(lib.id, file, list, index, KB_PDF_IMAGE_BOTTOM)};
            const double fl[4] = {b->GetImageListItemDblProperty(lib.id, full, index, KB_PDF_IMAGE_LEFT),
                                  b->GetImageListItemDblProperty(lib.id, full, index, KB_PDF_IMAGE_TOP),
                                  b->GetImageListItemDblProperty(lib.id, full, index, KB_PDF_IMAGE_RIGHT),
                                  b->GetImageListItemDblProperty(lib.id, full, index, KB_PDF_IMAGE_BOTTOM)};
            const double expect[4] = {r.left, r.top, r.right, r.bottom};
            for (int e = 0; e < 4; ++e) {
                EXPECT_NEAR(da[e], expect[e], 0.01) << "case " << i << " image " << index << " edge " << e;
                EXPECT_NEAR(fl[e], expect[e], 0.01) << "case " << i << " image " << index << " edge " << e;
            }
        }
        EXPECT_EQ(b->DAGetImageDblProperty(lib.id, file, list, 0, KB_PDF_IMAGE_LEFT), 0);
        // One past the end, as index 0 is one before the start; both have to answer 0. For the
        // page without images this asks for index 1.
        EXPECT_EQ(b->DAGetImageIntProperty(lib.id, file, list, int(cases[i].images.size()) + 1, KB_PDF_IMAGE_KIND), 0);
        EXPECT_EQ(b->DAReleaseImageList(lib.id, file, list), 1);
        // A released list has to count as empty, even though its file is still open.
        EXPECT_EQ(b->DAGetImageListCount(lib.id, file, list), 0);
        EXPECT_EQ(b->ReleaseImageList(lib.id, full), 1);
        std::remove(path.c_str());
    }
}

TEST(PdfModule, ImagesExtractedByKindShowThePageAsRendered) {
    const Page &scan = Shared().scan;
    Bytes storedJpeg;
    // Left at its defaults: the byte comparison below holds because these options produce the same
    // JPEG that the PDF writer embeds.
    kbtest::JpegOptions jo;
    ASSERT_TRUE(kbtest::WriteJpeg(storedJpeg, scan, jo));
    // Kind 1 hands out the JPEG as stored in the file, and kind 2 a BMP made from the pixels. A
    // JPEG on a turned page is expected as kind 2, because its stored bytes would show the picture
    // unturned. The bits are 0 for kind 1, where they are not compared.
    const struct {
        PdfCoding coding;
        int rotate;
        int kind;
        int bits;  // of the BMP
    } cases[] = {
        {PdfCoding::Jpeg, 0, 1, 0},
        {PdfCoding::JpegRgb, 0, 1, 0},
        {PdfCoding::Jpeg, 90, 2, 8},
        {PdfCoding::Group4, 0, 2, 1},
        {PdfCoding::Group4, 90, 2, 1},
        {PdfCoding::Group4, 180, 2, 1},
        {PdfCoding::Group4, 270, 2, 1},
        {PdfCoding::Flate, 0, 2, 8},
        {PdfCoding::FlateBits, 0, 2, 1},
        {PdfCoding::FlateMinIsWhite, 0, 2, 1},
        {PdfCoding::FlateMinIsWhite, 180, 2, 1},
        {PdfCoding::ImageMask, 0, 2, 1},
        {PdfCoding::ImageMask, 90, 2, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PdfPage page = kbtest::ScannedPdfPage(scan, 200, cases[i].coding);
        page.rotate = cases[i].rotate;
        const std::string path = WriteTemp("kind.pdf", {page});
        Lib lib;
        const PdfBackend *b = lib.b;
        const int file = b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
        const int list = b->DAGetPageImageList(lib.id, file, b->DAFindPage(lib.id, file, 1));
        ASSERT_EQ(b->DAGetImageListCount(lib.id, file, list), 1) << "case " << i;
        EXPECT_EQ(b->DAGetImageIntProperty(lib.id, file, list, 1, KB_PDF_IMAGE_KIND), cases[i].kind) << "case " << i;
        // Result makes a copy, so these bytes can still be compared after later calls on the same
        // library have produced other results.
        const Bytes da = lib.Result(b->DAGetImageDataToString(lib.id, file, list, 1));
        if (cases[i].kind == 1) {
            // The bytes prepared above are those of the grey JPEG. The RGB one is a different
            // file, so it is judged by its decoded pixels alone.
            if (cases[i].coding == PdfCoding::Jpeg) {
                EXPECT_EQ(da, storedJpeg) << "case " << i;
            }
            Page decoded;
            ASSERT_TRUE(kbtest::ReadJpeg(da, decoded)) << "case " << i;
            EXPECT_LT(Mismatch(decoded, scan), 0.01) << "case " << i;
        } else {
            const Bmp bmp = ReadBmp(da);
            ASSERT_TRUE(bmp.ok) << "case " << i;
            EXPECT_EQ(bmp.bits, cases[i].bits) << "case " << i;
            // An image of 520 pixels placed 2.6 inches wide has 200 dpi, or 7874 pixels a metre.
            // The tolerance of 2 leaves room for rounding in the placement.
            EXPECT_NEAR(bmp.xPpm, 200 / 0.0254, 2) << "case " << i;
            EXPECT_NEAR(bmp.yPpm, 200 / 0.0254, 2) << "case " << i;
            const double limit = cases[i].coding == PdfCoding::Jpeg ? 0.01 : 0.0;
            // The limit is 0 for codings that keep pixels exactly, so the comparison is LE and not
            // LT, which could not hold even for a perfect match.
            EXPECT_LE(Mismatch(bmp.page, Turn(scan, cases[i].rotate)), limit) << "case " << i;
        }
        // The full-load road hands out the same bytes through the image's id.
        ASSERT_NE(b->LoadFromFile(lib.id, path.c_str(), ""), 0);
        const int full = b->GetPageImageList(lib.id, 0);
        const int imageId = b->GetImageListItemIntProperty(lib.id, full, 1, KB_PDF_IMAGE_ID);
        EXPECT_GT(imageId, 0) << "case " << i;
        EXPECT_EQ(b->GetImageListItemIntProperty(lib.id, full, 1, KB_PDF_IMAGE_KIND), cases[i].kind) << "case " << i;
        // SaveImageToString takes no image argument: it works on the image selected here by its
        // id, which is not the same thing as its index in the list.
        EXPECT_EQ(b->SelectImage(lib.id, imageId), 1) << "case " << i;
        EXPECT_EQ(lib.Result(b->SaveImageToString(lib.id)), da) << "case " << i;
        std::remove(path.c_str());
    }
}

TEST(PdfModule, ImageTooLargeToDecodeIsNotOffered) {
    // An image whose dictionary claims 60,000 x 60,000 pixels: 3.6 G samples to decode.
    const Page &scan = Shared().scan;
    PdfPage page;
    kbtest::PdfImage huge{&scan, PdfCoding::FlateBits, 0, 0, 612, 792};
    // Changes the size the dictionary claims, while the data behind it is still that of the 520 x
    // 390 scan. The module has to decide from the claim, before it sets memory aside.
    huge.declaredWidth = huge.declaredHeight = 60000;
    page.images.push_back(huge);
    page.images.push_back({&scan, PdfCoding::Group4, 36, 36, 187.2, 140.4});
    const std::string path = WriteTemp("huge-image.pdf", {page});
    Lib lib;
    const PdfBackend *b = lib.b;
    const int file = b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
    const int list = b->DAGetPageImageList(lib.id, file, b->DAFindPage(lib.id, file, 1));
    ASSERT_EQ(b->DAGetImageListCount(lib.id, file, list), 2);
    // Kind 4 is what the list says of an image that it cannot hand out. The image still counts as
    // an entry and keeps its placement, as the right edge of 612 shows.
    EXPECT_EQ(b->DAGetImageIntProperty(lib.id, file, list, 1, KB_PDF_IMAGE_KIND), 4);
    EXPECT_NEAR(b->DAGetImageDblProperty(lib.id, file, list, 1, KB_PDF_IMAGE_RIGHT), 612, 0.01);
    EXPECT_EQ(b->DAGetImageDataToString(lib.id, file, list, 1), nullptr);
    // A failed call has to leave a length of 0, so that a caller who reads just the length does
    // not take an earlier result for this one.
    EXPECT_EQ(b->AnsiStringResultLength(lib.id), 0);
    // The page's other image is still there to take.
    EXPECT_EQ(b->DAGetImageIntProperty(lib.id, file, list, 2, KB_PDF_IMAGE_KIND), 2);
    EXPECT_TRUE(ReadBmp(lib.Result(b->DAGetImageDataToString(lib.id, file, list, 2))).ok);
    std::remove(path.c_str());
}

TEST(PdfModule, PageTextAndItsLength) {
    PdfPage withText;
    withText.text = "Invoice 4711 (copy)";
    // The second page has no text, to show that a text result and its length from the first page
    // do not linger.
    const std::string path = WriteTemp("text.pdf", {withText, PdfPage()});
    Lib lib;
    const PdfBackend *b = lib.b;
    const int file = b->DAOpenFileReadOnly(lib.id, path.c_str(), "");
    const char *text = b->DAExtractPageText(lib.id, file, b->DAFindPage(lib.id, file, 1), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Invoice 4711 (copy)"), std::string::npos) << text;
    // Text results have a length call of their own, apart from the one for byte results. Being
    // equal to strlen, the length counts no terminator, and the text has no zero byte inside.
    EXPECT_EQ(b->StringResultLength(lib.id), int(std::strlen(text)));
    const char *none = b->DAExtractPageText(lib.id, file, b->DAFindPage(lib.id, file, 2), 0);
    // Both null and an empty string are accepted for a page without text; the length has to be 0
    // in either case.
    EXPECT_EQ(none ? std::strlen(none) : 0u, 0u);
    EXPECT_EQ(b->StringResultLength(lib.id), 0);

    ASSERT_NE(b->LoadFromFile(lib.id, path.c_str(), ""), 0);
    ASSERT_EQ(b->SelectPage(lib.id, 1), 1);
    const char *full = b->GetPageText(lib.id, 0);
    ASSERT_NE(full, nullptr);
    EXPECT_NE(std::string(full).find("Invoice 4711 (copy)"), std::string::npos);
    std::remove(path.c_str());
}

// ---- writing ----

// The text of each page of a PDF, read back through the module.
std::vector<std::string> PageTexts(const std::string &path, const char *password = "") {
    // When the file does not open, the page count is 0 and the list comes back empty. A comparison
    // with the expected texts then fails without a separate check here.
    Lib lib;
    std::vector<std::string> texts;
    const int file = lib.b->DAOpenFileReadOnly(lib.id, path.c_str(), password);
    for (int p = 1; p <= lib.b->DAGetPageCount(lib.id, file); ++p) {
        const char *t = lib.b->DAExtractPageText(lib.id, file, lib.b->DAFindPage(lib.id, file, p), 0);
        // Null counts as empty text. The line ends and blanks that extraction may add at the end
        // are cut off below, so the result can be compared exactly with the text written.
        std::string s = t ? t : "";
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        texts.push_back(s);
    }
    return texts;
}

TEST(PdfModule, ExtractFilePagesWritesTheRange) {
    const Files &f = Shared();
    const std::string fiveEncrypted = kbtest::TempPath("five-encrypted.pdf");
    ASSERT_TRUE(kbtest::EncryptPdf(f.fivePages, fiveEncrypted, kUser, kOwner));
    // A range that runs past the end is cut: 4-9 of five pages gives pages 4 and 5. One that
    // starts past the end, starts at 0, runs backwards or is no range at all is refused. A first
    // page of 0 in the table marks the refusals.
    const struct {
        const std::string *source;
        const char *password;
        const char *range;
        int first, last;  // 0: nothing written
    } cases[] = {
        {&f.fivePages, "", "1-1", 1, 1},
        {&f.fivePages, "", "2-4", 2, 4},
        {&f.fivePages, "", "1-5", 1, 5},
        {&f.fivePages, "", "4-9", 4, 5},  // the last group of a split stops at the last page
        {&f.fivePages, "", "6-7", 0, 0},
        {&f.fivePages, "", "0-2", 0, 0},
        {&f.fivePages, "", "3-2", 0, 0},
        {&f.fivePages, "", "two", 0, 0},
        {&fiveEncrypted, kUser, "2-3", 2, 3},
        {&fiveEncrypted, "", "2-3", 0, 0},  // the split gives no password: refused
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string out = kbtest::TempPath("range.pdf");
        // A file left by the case before would make the check that nothing was written fail, so
        // the output is removed first.
        std::remove(out.c_str());
        Lib lib;
        const int written = lib.b->ExtractFilePages(lib.id, cases[i].source->c_str(), cases[i].password, out.c_str(),
                                                    cases[i].range);
        if (!cases[i].first) {
            EXPECT_EQ(written, 0) << "case " << i;
            EXPECT_FALSE(Exists(out)) << "case " << i;
            // Compares addresses and not names: the one refusal from the encrypted source is due
            // to the missing password, so its error code is checked as well.
            if (cases[i].source == &fiveEncrypted) {
                EXPECT_EQ(lib.b->LastErrorCode(lib.id), 404) << "case " << i;
            }
            continue;
        }
        ASSERT_NE(written, 0) << "case " << i;
        EXPECT_TRUE(kbtest::QpdfCheck(out)) << "case " << i;
        const int n = cases[i].last - cases[i].first + 1;
        EXPECT_EQ(kbtest::QpdfPageCount(out), n) << "case " << i;
        std::vector<std::string> expect;
        for (int p = cases[i].first; p <= cases[i].last; ++p) expect.push_back("PAGE " + std::to_string(p));
        // Read back with an empty password, so this also shows that pages taken from an encrypted
        // source are written without encryption.
        EXPECT_EQ(PageTexts(out), expect) << "case " << i;  // opens without a password
        // The page images come across undamaged.
        Lib check;
        const int file = check.b->DAOpenFileReadOnly(check.id, out.c_str(), "");
        const Bmp page = ReadBmp(check.Result(check.b->DARenderPageToString(check.id, file, 1, 200, KB_PDF_RENDER_BMP)));
        EXPECT_LT(Mismatch(page.page, f.scan), 0.01) << "case " << i;  // the image and its page's text
        std::remove(out.c_str());
    }
    std::remove(fiveEncrypted.c_str());
}

TEST(PdfModule, WritersNeverWriteOverTheirSource) {
    const Files &f = Shared();
    const std::string copy = kbtest::TempPath("own-source.pdf");
    Bytes original;
    ASSERT_TRUE(kbtest::ReadFile(f.fivePages, original));
    // Works on a private copy, because a failure here would destroy the file that other tests
    // share.
    kbtest::WriteFile(copy, original);
    const std::string link = kbtest::TempPath("own-source-link.pdf");
    // symlink fails when the name already exists, so a link left by an earlier run has to go
    // first.
    std::remove(link.c_str());
    ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
    const std::string dir = copy.substr(0, copy.rfind('/'));
    // The same file under another spelling, with /./ in its path. Comparing the two names as
    // strings would miss it, and the link above as well; the module has to recognise the file
    // itself.
    const std::string dotted = dir + "/./" + copy.substr(copy.rfind('/') + 1);
    Lib lib;
    for (const std::string &out : {copy, link, dotted}) {
        EXPECT_EQ(lib.b->ExtractFilePages(lib.id, copy.c_str(), "", out.c_str(), "1-2"), 0) << out;
        // The return value alone is not enough: a writer could fail after it had already emptied
        // the output, so the source is read back in full.
        Bytes after;
        ASSERT_TRUE(kbtest::ReadFile(copy, after));
        EXPECT_EQ(after, original) << out;
        // Nor does the multi-page TIFF of the loaded document.
        ASSERT_NE(lib.b->LoadFromFile(lib.id, copy.c_str(), ""), 0);
        EXPECT_EQ(lib.b->RenderAsMultipageTIFFToFile(lib.id, 100, "1-2", 0, 0, out.c_str()), 0) << out;
        ASSERT_TRUE(kbtest::ReadFile(copy, after));
        EXPECT_EQ(after, original) << out;
        // Unloads the document so that the next round's extraction starts with nothing loaded.
        lib.b->RemoveDocument(lib.id, lib.b->SelectedDocument(lib.id));
    }
    std::remove(link.c_str());
    std::remove(copy.c_str());
}

TEST(PdfModule, MultipageTiffHoldsEachPageAtTheDpi) {
    const Files &f = Shared();
    // As with extraction, 4-7 of five pages is cut to two. A range past the end and an empty one
    // are refused, and no file may appear.
    const struct {
        const char *range;
        double dpi;
        int pages;  // 0: refused
    } cases[] = {{"2-4", 200, 3}, {"1-5", 150, 5}, {"5-5", 300, 1}, {"4-7", 200, 2}, {"6-6", 200, 0}, {"", 200, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string out = kbtest::TempPath("pages.tif");
        std::remove(out.c_str());
        Lib lib;
        ASSERT_NE(lib.b->LoadFromFile(lib.id, f.fivePages.c_str(), ""), 0);
        const int written = lib.b->RenderAsMultipageTIFFToFile(lib.id, cases[i].dpi, cases[i].range, 0, 0, out.c_str());
        if (!cases[i].pages) {
            EXPECT_EQ(written, 0) << "case " << i;
            EXPECT_FALSE(Exists(out)) << "case " << i;
            continue;
        }
        ASSERT_NE(written, 0) << "case " << i;
        const auto tags = TiffTags(out);
        ASSERT_EQ(int(tags.size()), cases[i].pages) << "case " << i;
        // Sizes are rounded up: at 150 dpi the height is 140.4 * 150 / 72 = 292.5, which gives
        // 293. The 0.001 taken off keeps a product such as 520, when floating point puts it a hair
        // above the whole number, from becoming 521.
        const int w = int(std::ceil(187.2 * cases[i].dpi / 72 - 0.001)), h = int(std::ceil(140.4 * cases[i].dpi / 72 - 0.001));
        for (const TiffPage &t : tags) {
            EXPECT_EQ(int(t.width), w) << "case " << i;
            EXPECT_EQ(int(t.height), h) << "case " << i;
            EXPECT_EQ(t.bits, 1) << "case " << i;
            EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4) << "case " << i;
            EXPECT_NEAR(t.xres, cases[i].dpi, 0.01) << "case " << i;
            EXPECT_NEAR(t.yres, cases[i].dpi, 0.01) << "case " << i;
            EXPECT_EQ(t.unit, RESUNIT_INCH) << "case " << i;
        }
        const auto pages = kbtest::ReadTiffPages(out);
        ASSERT_EQ(int(pages.size()), cases[i].pages) << "case " << i;
        // 200 dpi is the scan's own resolution, so there it serves as it is. At other resolutions
        // it is resized, and the 3 % limit covers the softened edges as well as the page's text,
        // which the scan lacks.
        const Page expect = cases[i].dpi == 200 ? f.scan : kbtest::Resize(f.scan, w, h);
        for (const Page &p : pages) EXPECT_LT(Mismatch(p, expect), 0.03) << "case " << i;
        std::remove(out.c_str());
    }
}

// ---- limits and threads ----

TEST(PdfModule, LargestPageRendersWithinARenderScale) {
    // 14,400 points a side (200 inches): 60,000 pixels at 300 dpi, 3.6 G grey bytes.
    kbtest::SymbolOptions so;
    so.heightModules = 15;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE128, "BIG PAGE", 1, so);
    PdfPage big;
    big.width = big.height = 14400;
    // The symbol starts 10 inches from the left and top edges with modules of 24 points, wide
    // enough to be seen clearly at the low resolutions used below.
    big.bars = kbtest::SymbolBars(symbol, 720, 720, 24);
    const std::string path = WriteTemp("big.pdf", {big});
    Lib lib;
    const PdfBackend *b = lib.b;
    ASSERT_NE(b->LoadFromFile(lib.id, path.c_str(), ""), 0);
    EXPECT_DOUBLE_EQ(b->PageWidth(lib.id), 14400);
    // Too large for any result: refused, and nothing is left behind as a result.
    EXPECT_EQ(b->RenderPageToString(lib.id, 300, 1, KB_PDF_RENDER_BMP), nullptr);
    EXPECT_EQ(b->AnsiStringResultLength(lib.id), 0);
    PdfPixels pixels;
    // This call takes its own dpi and no library object, so the render scale does not enter.
    // 60,000 x 60,000 pixels at 24 bits would be 10.8 G bytes, and after the refusal the pixel
    // pointer has to be null.
    EXPECT_EQ(b->DrawPage(path.c_str(), "", 300, 300, 24, 1, &pixels), 0);
    EXPECT_EQ(pixels.pixels, nullptr);
    // Within a scale the page is drawn, bars where they belong.
    ASSERT_EQ(b->SetRenderScale(lib.id, 0.05), 1);
    const Bmp bmp = ReadBmp(lib.Result(b->RenderPageToString(lib.id, 300, 1, KB_PDF_RENDER_BMP)));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.page.width, 3000);
    EXPECT_EQ(bmp.page.height, 3000);
    const kbtest::PdfBar &bar = big.bars.front();
    const double px = 15.0 / 72;  // pixels a point at 15 dpi
    // Looks at the middle of the first bar. A module is 24 * 15 / 72 = 5 pixels wide here, so the
    // middle lies clear of the grey edges. Pixel (10, 10) below is 48 points into the page, well
    // before the bars at 720, and must be white.
    EXPECT_LT(bmp.page.at(int((bar.x + bar.width / 2) * px), int((bar.y + bar.height / 2) * px)), 64);
    EXPECT_GT(bmp.page.at(10, 10), 192);
    ASSERT_EQ(b->SetRenderScale(lib.id, 0.1), 1);
    const auto tags = TiffTags(lib.Result(b->RenderPageToString(lib.id, 300, 1, KB_PDF_RENDER_TIFF)));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].width, 6000u);
    EXPECT_EQ(tags[0].height, 6000u);
    std::remove(path.c_str());
}

// DrawPage takes a path, a password and a page and returns raw pixels, without a library object. A
// dpi of 0 and a depth of 16 are the two refusals in the table; the case of 100 x 200 dpi shows
// that the two directions are scaled apart, to 260 x 390 pixels.
TEST(PdfModule, DrawPageFillsPixelsAtEachDepth) {
    const Files &f = Shared();
    const struct {
        int bits, xDpi, yDpi;
    } cases[] = {{1, 200, 200}, {8, 200, 200}, {24, 200, 200}, {8, 100, 200}, {1, 0, 200}, {16, 200, 200}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PdfPixels px;
        const int drawn = Backend()->DrawPage(f.encrypted.c_str(), kUser, cases[i].xDpi, cases[i].yDpi, cases[i].bits, 1, &px);
        if (cases[i].xDpi == 0 || cases[i].bits == 16) {
            EXPECT_EQ(drawn, 0) << "case " << i;
            EXPECT_EQ(px.pixels, nullptr) << "case " << i;
            continue;
        }
        ASSERT_EQ(drawn, 1) << "case " << i;
        EXPECT_EQ(px.width, int(std::lround(187.2 * cases[i].xDpi / 72))) << "case " << i;
        EXPECT_EQ(px.height, int(std::lround(140.4 * cases[i].yDpi / 72))) << "case " << i;
        // Rows are padded to a multiple of 4 bytes. At 1 bit, 520 pixels need 65 bytes, so the
        // stride has to be 68 or more; the pixels must therefore be reached through the stride and
        // not through the width.
        EXPECT_EQ(px.stride % 4, 0) << "case " << i;
        EXPECT_GE(px.stride, (px.width * cases[i].bits + 7) / 8) << "case " << i;
        EXPECT_EQ(px.xDpi, cases[i].xDpi);
        Page page = kbtest::MakePage(px.width, px.height);
        for (int y = 0; y < px.height; ++y) {
            // The row offset is computed as size_t, because row times stride can exceed an int on
            // large pages.
            const uint8_t *row = px.pixels + size_t(y) * px.stride;  // top row first
            for (int x = 0; x < px.width; ++x) {
                // Brings the three depths to one grey page. At 24 bits the mean of the three bytes
                // is taken, so the order of the colour channels makes no difference.
                if (px.bitsPerPixel == 1) page.at(x, y) = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;  // set: white
                else if (px.bitsPerPixel == 8) page.at(x, y) = row[x];
                else page.at(x, y) = uint8_t((row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3);
            }
        }
        EXPECT_LT(Mismatch(page, kbtest::Resize(f.scan, px.width, px.height)), 0.03) << "case " << i;
        // The pixels belong to the caller until handed back here, through the module that
        // allocated them. The pointer has to be null afterwards, so that a stale one is not used
        // by mistake.
        Backend()->FreePixels(&px);
        EXPECT_EQ(px.pixels, nullptr);
    }
    PdfPixels px;
    EXPECT_EQ(Backend()->DrawPage(f.encrypted.c_str(), "wrong", 100, 100, 8, 1, &px), 0);
    // Page 2 of a file with one page, while the line above has a valid page but a wrong password.
    EXPECT_EQ(Backend()->DrawPage(f.plain.c_str(), "", 100, 100, 8, 2, &px), 0);
}

TEST(PdfModule, TwoObjectsWorkOnTwoThreadsAtOnce) {
    const Files &f = Shared();
    // A vector page and the scanned pages: each thread renders and lists its own file.
    kbtest::SymbolOptions so;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_QRCODE, "THREADS AND PAGES", 1, so);
    PdfPage vector;
    vector.bars = kbtest::SymbolBars(symbol, 50, 50, 3.3);
    vector.text = "vector page";
    // Two identical pages without images, so this thread is busy drawing shapes while the other
    // one decodes scanned images.
    const std::string vectorPath = WriteTemp("thread-vector.pdf", {vector, vector});
    // One thread's file, the results expected from it and its count of differences. Each thread
    // gets an object of its own, so no lock is needed, and the counts are read after the threads
    // have been joined.
    struct Work {
        std::string path;
        std::vector<Bytes> expect;
        int failures = 0;
    };
    // Goes through the file once, in a fixed order: for each page the TIFF, the BMP, then the
    // image if there is exactly one. With record set it stores the results, otherwise it compares
    // them by position, so the order must not depend on anything that varies between runs.
    auto run = [](Work &w, bool record) {
        Lib lib;
        const int file = lib.b->DAOpenFileReadOnly(lib.id, w.path.c_str(), "");
        size_t k = 0;
        for (int p = 1; p <= lib.b->DAGetPageCount(lib.id, file); ++p) {
            const int ref = lib.b->DAFindPage(lib.id, file, p);
            for (int options : {KB_PDF_RENDER_TIFF, KB_PDF_RENDER_BMP}) {
                Bytes got = lib.Result(lib.b->DARenderPageToString(lib.id, file, ref, 150, options));
                // When comparing, an empty result counts as a failure even if an empty one was
                // recorded, and so does one beyond the recorded number, which keeps the index in
                // range.
                if (record) w.expect.push_back(got);
                else w.failures += got.empty() || k >= w.expect.size() || got != w.expect[k];
                ++k;
            }
            const int list = lib.b->DAGetPageImageList(lib.id, file, ref);
            if (lib.b->DAGetImageListCount(lib.id, file, list) == 1) {
                Bytes got = lib.Result(lib.b->DAGetImageDataToString(lib.id, file, list, 1));
                if (record) w.expect.push_back(got);
                else w.failures += got.empty() || k >= w.expect.size() || got != w.expect[k];
                ++k;
            }
            lib.b->DAReleaseImageList(lib.id, file, list);
        }
    };
    Work a{f.fivePages, {}, 0}, c{vectorPath, {}, 0};
    // Both files are recorded one after the other, before a thread exists, so the expected bytes
    // come from runs without any concurrency.
    run(a, true);
    run(c, true);
    // Five pages with two renders and one image each make 15 results; two pages with two renders
    // and no image make 4. A render or a list that failed during recording would mostly go
    // unnoticed without such counts.
    ASSERT_EQ(a.expect.size(), 15u);
    ASSERT_EQ(c.expect.size(), 4u);
    std::thread ta([&] {
        for (int r = 0; r < 3; ++r) run(a, false);
    });
    std::thread tc([&] {
        // Each round opens a library of its own, so objects are also created and released while
        // the other thread is at work. The rounds come to 3 * 15 = 45 comparisons in one thread
        // and 8 * 4 = 32 in the other.
        for (int r = 0; r < 8; ++r) run(c, false);
    });
    ta.join();
    tc.join();
    EXPECT_EQ(a.failures, 0);
    EXPECT_EQ(c.failures, 0);
    std::remove(vectorPath.c_str());
}

}  // namespace
