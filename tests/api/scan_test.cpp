// The scan exports: bad and broken input of every entry, the roads a file name
// takes, the busy rule and background scans. Files are written by the test into
// a folder of its own; bitmaps and DIBs are made through the public helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zint.h>

#include "core/instance.h"
#include "core/linedriver.h"
#include "core/results.h"
#include "files/bmp.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_bitmap.h"
#include "kavrelbarcode_scan.h"
#include "support/image_files.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns true only when all bytes were written and the stream also closed cleanly, because
// buffered data may not reach the disk before the close. fclose stands first in the last
// expression, so the stream is closed after a short write too.
bool WriteBytes(const std::string &path, const Bytes &bytes) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}

// A file that cannot be opened gives an empty vector, just as an empty file does. Code that cuts
// or patches the result has to know that it is long enough, as the size check on the BMP in the
// first test does.
Bytes ReadBytes(const std::string &path) {
    Bytes b;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) return b;
    // Held as an int so that EOF stays distinct from a data byte 0xFF, which is common in white
    // pixel rows.
    int c;
    while ((c = std::fgetc(fp)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(fp);
    return b;
}

// A white page with a few grey blocks: nothing on it reads as a barcode.
kbtest::Page BlankPage() {
    // Scans of this page are expected to return 0, so a test can tell a page that was read and
    // held nothing (0) from one that could not be read (-1).
    kbtest::Page page = kbtest::MakePage(120, 80);
    kbtest::FillRect(page, 10, 10, 40, 30, 90);
    return page;
}

// Gives each test its own folder and its own barcode instance, so error codes, cached bitmap
// settings and results do not carry over from one test to the next. The process-wide instance
// behind the qv functions is not covered by this: tests that touch it reset its error fields
// themselves.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a string literal.
        char pattern[] = "/tmp/kb_scan_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        inst_ = mtCreateBarcodeInstance();
        ASSERT_NE(inst_, nullptr);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the instance may still
        // be null here.
        if (inst_) {
            // A test that left a background scan held must not leave it running.
            if (inst_->hScanThread.load()) mtScanBarCodeWait(inst_, -1);
            // Destroyed only after the wait above, since a background thread works on this
            // instance.
            mtDestroyBarcodeInstance(inst_);
        }
        // The folder goes last, when no scan of this instance can still have one of its files
        // open.
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Writes the page as a BMP in the test's folder and returns its path. The check is an EXPECT
    // because the ASSERT macros need a function that returns void; the path comes back even if the
    // write failed, and the scan of it then fails as well.
    std::string BmpFile(const std::string &name, const kbtest::Page &page) {
        std::string p = Path(name);
        EXPECT_TRUE(kbtest::WriteBmp(p, page));
        return p;
    }
    // Builds a dump through the library's own writer: the page becomes 8-bit grey rows from the
    // top down, the rows a bitmap, and the bitmap a file. The tests therefore need no writer of
    // their own for the format. Scans of such a file find the page upside down, which the Code 39
    // test allows for.
    std::string DumpFile(const std::string &name, const kbtest::Page &page) {
        // The buffer lives until the function returns, so its pixels outlast the bitmap made from
        // them.
        kbtest::PixelBuffer buf = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        KbBitmap *bitmap = kbCreateBitmap(buf.width, buf.height, 8, buf.bytes.data(), buf.stride, nullptr, 0);
        EXPECT_NE(bitmap, nullptr);
        std::string p = Path(name);
        EXPECT_EQ(_qv_save_bitmap_dump(inst_, bitmap, p.c_str()), 1);
        kbDeleteBitmap(bitmap);
        return p;
    }

    std::string dir_;
    // Null until SetUp has created it, which is how TearDown knows whether there is anything to
    // wait for and destroy.
    BarcodeInstance *inst_ = nullptr;
};

// ---------------------------------------------------------------- bad input

TEST_F(ScanTest, NullAndMalformedInputFailWithTheirErrorCode) {
    const kbtest::Page page = BlankPage();
    // Files: missing, cut short, or broken in the middle.
    const std::string goodBmp = BmpFile("good.bmp", page);
    const Bytes bmp = ReadBytes(goodBmp);
    // 14 bytes of file header, 40 of info header and 1024 of palette (256 entries of 4 bytes).
    // With pixels after them, the cuts at 10 and 30 bytes and the patched byte at offset 28 all
    // lie inside the file.
    ASSERT_GT(bmp.size(), 14u + 40u + 1024u);
    // 10 bytes end inside the 14-byte file header, which gives 1010. The 30 bytes of the next file
    // hold that header whole but only 16 of the 40 bytes of the info header, which gives 1011.
    WriteBytes(Path("short.bmp"), Bytes(bmp.begin(), bmp.begin() + 10));
    WriteBytes(Path("noinfo.bmp"), Bytes(bmp.begin(), bmp.begin() + 30));
    Bytes badDepthBmp = bmp;
    // The info header starts at offset 14 and its bit count lies 14 bytes further, at 28. Only the
    // low byte changes; the high byte is 0 for a depth of 8, so the field then reads as 7.
    badDepthBmp[14 + 14] = 7;  // biBitCount: headers that read, a layout that does not
    WriteBytes(Path("baddepth.bmp"), badDepthBmp);
    const Bytes dump = ReadBytes(DumpFile("good.dat", page));
    // 20 bytes end inside the 24 bytes that stand before the rows. The next file keeps those 24
    // and 100 bytes of pixels, out of at least 9600 that a 120 by 80 page needs at 8 bits.
    WriteBytes(Path("short.dat"), Bytes(dump.begin(), dump.begin() + 20));
    WriteBytes(Path("cut.dat"), Bytes(dump.begin(), dump.begin() + 24 + 100));
    Bytes badDepth = dump;
    badDepth[18] = 7;  // bits per pixel
    WriteBytes(Path("baddepth.dat"), badDepth);
    // 100 zero bytes lack the "II" or "MM" that opens a TIFF. This file exists and opens, so it
    // fails later than the missing TIFF does, though with the same code 1018.
    WriteBytes(Path("image.tif"), Bytes(100, 0));

    // DIB blocks: a header that is not one, and one that claims more pixels than
    // the block holds.
    void *junkDib = GlobalAlloc(GPTR, 16);
    // The pixel vector is a temporary that is gone after this statement. That is allowed because a
    // packed DIB keeps its rows in its own memory block, behind the header and palette.
    void *shortDib = kbCreatePackedDib(64, 64, 8, std::vector<uint8_t>(64 * 64, 255).data(), 0, nullptr, 0, 0);
    ASSERT_NE(shortDib, nullptr);
    // The block was made for 64 rows of 64 bytes, 4096 bytes of pixels. With a height of 5000 the
    // header claims 320000, so the scan has to hold the header against the size of the block
    // before it reads rows; 1013 is expected.
    reinterpret_cast<BITMAPINFOHEADER *>(shortDib)->biHeight = 5000;
    // A bitmap handle that is none of ours.
    std::vector<uint8_t> notABitmap(256, 0);
    // Large enough for a 64 by 64 bitmap at 8 bits, so each raw bitmap case that passes it is
    // wrong in just one argument: the width, the row length or the depth.
    std::vector<uint8_t> pixels(64 * 64, 255);
    // The 300 letters alone pass the limit of 259, however short the folder name is. The name
    // still has a dot and an extension.
    const std::string longName = Path(std::string(300, 'x') + ".tif");

    // Every failure sets its own code, over whatever an earlier call left.
    struct Case {
        const char *what;
        std::function<int(BarcodeInstance *)> scan;
        int32_t error;
    };
    // The lambdas capture by reference, so the blocks, vectors and names above have to live until
    // the loop has run. A Path() temporary inside a lambda lasts until the scan call in the same
    // expression has returned, which is long enough for its c_str().
    const Case cases[] = {
        {"null DIB", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, nullptr); }, 1019},
        {"DIB without an info header", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, junkDib); },
         1013},
        {"DIB taller than its block", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, shortDib); },
         1013},
        {"null bitmap handle", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmap(i, nullptr); }, 1013},
        {"handle that is no bitmap",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmap(i, reinterpret_cast<KbBitmap *>(notABitmap.data())); },
         1014},
        {"raw bitmap without pixels",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapA(i, 0, 64, 64, 64, 1, 8, nullptr); }, 1013},
        {"raw bitmap of width 0",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapA(i, 0, 0, 64, 64, 1, 8, pixels.data()); },
         1013},
        {"raw bitmap rows shorter than the width",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapA(i, 0, 64, 64, 8, 1, 8, pixels.data()); },
         1013},
        {"raw bitmap of depth 7",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapA(i, 0, 64, 64, 64, 1, 7, pixels.data()); },
         1013},
        {"null file name", [&](BarcodeInstance *i) { return mtScanBarCode(i, nullptr); }, 1018},
        {"name longer than 259", [&](BarcodeInstance *i) { return mtScanBarCode(i, longName.c_str()); },
         1018},
        {"missing BMP file", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("none.bmp").c_str()); },
         1009},
        {"BMP cut inside its file header",
         [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("short.bmp").c_str()); }, 1010},
        {"BMP cut inside its info header",
         [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("noinfo.bmp").c_str()); }, 1011},
        {"BMP of depth 7", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("baddepth.bmp").c_str()); },
         1018},
        // A dump file that cannot be read is a failed scan like any other.
        {"missing dump file", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("none.dat").c_str()); },
         1018},
        {"dump cut inside its record",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, Path("short.dat").c_str()); }, 1018},
        {"dump cut inside its rows",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, Path("cut.dat").c_str()); }, 1018},
        {"dump of depth 7",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, Path("baddepth.dat").c_str()); },
         1018},
        {"dump of no name", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, nullptr); }, 1018},
        {"PDF without the PDF library", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("a.PDF").c_str()); },
         2100},
        {"missing TIFF", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("none.tif").c_str()); },
         1018},
        {"image file without its reader",
         [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("image.tif").c_str()); }, 1018},
        {"name without a dot", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("nodot").c_str()); },
         1018},
    };
    constexpr int32_t kEarlier = 4242;  // stands for an error of an earlier call
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The error and the exit code start from values that no case expects. A scan that failed
        // without storing its own code or its own -1 would leave 4242 or 77 and be caught.
        inst_->nLastError = kEarlier;
        inst_->nScanExitCode.store(77);
        const int r = c.scan(inst_);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(mtGetLastError(inst_), c.error);
        EXPECT_EQ(mtGetScanExitCode(inst_), -1);
        // The failed scan shows no result at all.
        EXPECT_STREQ(mtGetBarString(inst_, 1), "");
        // -1 marks a scan that failed, unlike the 0 that the blank page test expects here after a
        // scan that worked and found nothing.
        EXPECT_EQ(inst_->nResults, -1);
    }
    // Each block goes back through the partner of the call that made it: GlobalFree for
    // GlobalAlloc, kbFreeGlobal for kbCreatePackedDib.
    GlobalFree(junkDib);
    kbFreeGlobal(shortDib);
}

// Checks the system error beside the library's own code. A file that is not there has to carry
// ENOENT, while failures that never involved the system, a null DIB or a PDF without its library,
// have to show 0.
TEST_F(ScanTest, SystemErrorsThatGoWithTheCodes) {
    struct Case {
        const char *what;
        std::function<int(BarcodeInstance *)> scan;
        int32_t error;
        uint32_t winError;
    };
    const std::string missingBmp = Path("none.bmp"), missingTif = Path("none.tif"), pdf = Path("x.pdf");
    const Case cases[] = {
        {"null DIB", [](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, nullptr); }, 1019, 0},
        {"missing BMP", [&](BarcodeInstance *i) { return mtScanBarCode(i, missingBmp.c_str()); }, 1009, ENOENT},
        {"missing TIFF", [&](BarcodeInstance *i) { return mtScanBarCode(i, missingTif.c_str()); }, 1018, ENOENT},
        {"PDF", [&](BarcodeInstance *i) { return mtScanBarCode(i, pdf.c_str()); }, 2100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A left-over 99 would show up in every case. It matters most where 0 is expected: that 0
        // has to be stored by the failing scan and cannot be what was there before.
        inst_->nLastWinError = 99;
        EXPECT_EQ(c.scan(inst_), -1);
        EXPECT_EQ(mtGetLastError(inst_), c.error);
        EXPECT_EQ(static_cast<uint32_t>(mtGetLastWinError(inst_)), c.winError);
    }
}

TEST_F(ScanTest, NamesOfWebAddressesGiveNothingAndNoError) {
    struct Case {
        const char *name;
        int result;
        int32_t error;
    };
    // The prefix has to be looked at before the extension. Otherwise the .pdf address would give
    // 2100 and the .bmp address 1009, as local files with those extensions do, instead of 0
    // without an error. The last two names miss the prefix rule and end as ordinary file names
    // that cannot be read.
    const Case cases[] = {
        {"http://example.com/page.tif", 0, 0},
        {"https://example.com/doc.pdf", 0, 0},
        {"ftp://host/a.bmp", 0, 0},
        {"ftp://a.b", 0, 0},
        // The prefixes are compared as written, and only for names with a dot.
        {"HTTP://example.com/page.tif", -1, 1018},
        {"http://nodot", -1, 1018},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An error from before the call, which the accepted addresses have to clear although
        // nothing is scanned for them.
        inst_->nLastError = 1009;
        EXPECT_EQ(mtScanBarCode(inst_, c.name), c.result);
        EXPECT_EQ(mtGetLastError(inst_), c.error);
        // The exit code follows the returned value on both roads, 0 for an address and -1 for a
        // name that failed.
        EXPECT_EQ(mtGetScanExitCode(inst_), c.result);
        EXPECT_EQ(mtGetBarCodeCount(inst_), 0);
    }
}

// The counterpart of the malformed input test: the same entries with good input have to return 0
// and clear the error. Together the two show that a -1 comes from the input and not from the
// entry.
TEST_F(ScanTest, BlankPagesReadThroughEveryEntry) {
    const kbtest::Page page = BlankPage();
    // The mixed case of .BMP, and of .Dat below, is deliberate: the choice of reader by extension
    // must not depend on upper or lower case.
    const std::string bmp = BmpFile("blank.BMP", page);
    const std::string dat = DumpFile("blank.Dat", page);
    // The raw bitmap case hands these bytes straight to the scan, so the buffer has to stay alive
    // and unchanged until the last case has run.
    kbtest::PixelBuffer grey = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
    KbBitmap *bitmap = kbCreateBitmap(grey.width, grey.height, 8, grey.bytes.data(), grey.stride, nullptr, 0);
    void *dib = kbCreatePackedDib(grey.width, grey.height, 8, grey.bytes.data(), grey.stride, nullptr, 0, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(dib, nullptr);

    struct Case {
        const char *what;
        std::function<int(BarcodeInstance *)> scan;
    };
    const Case cases[] = {
        {"BMP file", [&](BarcodeInstance *i) { return mtScanBarCode(i, bmp.c_str()); }},
        {"dump file by name", [&](BarcodeInstance *i) { return mtScanBarCode(i, dat.c_str()); }},
        {"dump file", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, dat.c_str()); }},
        {"bitmap handle", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmap(i, bitmap); }},
        {"packed DIB", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, dib); }},
        {"raw bitmap",
         [&](BarcodeInstance *i) {
             return mtScanBarCodeFromBitmapA(i, 0, grey.width, grey.height, grey.stride, 1, 8, grey.bytes.data());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inst_->nLastError = 0;
        // Preset to something other than 0, because 0 is the result expected and would otherwise
        // prove nothing.
        inst_->nScanExitCode.store(-5);
        EXPECT_EQ(c.scan(inst_), 0);
        EXPECT_EQ(mtGetLastError(inst_), 0);
        EXPECT_EQ(mtGetScanExitCode(inst_), 0);
        EXPECT_EQ(inst_->nResults, 0);
        // A scan that ran to its end shows 100 even if it found nothing.
        EXPECT_EQ(mtGetProgress(inst_), 100);
        EXPECT_EQ(mtGetBarCodeCount(inst_), 0);
    }
    kbDeleteBitmap(bitmap);
    kbFreeGlobal(dib);
}

TEST_F(ScanTest, DibSettlesTheResolutionAndPolarityOfLaterBitmapScans) {
    const kbtest::Page page = BlankPage();
    // One bit per pixel, because the polarity is taken from the first of the two palette entries.
    // Set bits are black here, which agrees with a palette whose first entry is white.
    kbtest::PixelBuffer bits = kbtest::To1Bit(page, kbtest::RowOrder::TopDown, kbtest::BitSense::SetIsBlack, 128, 1);
    struct Case {
        int dpi;
        uint32_t firstEntry;
        uint16_t resolution;
        int16_t photometric;
    };
    // Only a first entry with all four bytes FF turns the polarity to 0. White with a zero fourth
    // byte, 0x00FFFFFF, gives 1, just as black does. No case has a resolution in its header, so
    // 200 has to come in its place.
    const Case cases[] = {
        {0, 0x000000, 200, 1},      // no resolution in the header
        {0, 0xFFFFFFFF, 200, 0},    // "a zero bit is white"
        {0, 0x00FFFFFF, 200, 1},    // white without the fourth byte is not the mark
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firstEntry);
        // The second entry is always the opposite colour: white after a black first entry, black
        // after either form of white.
        const uint32_t palette[2] = {c.firstEntry, c.firstEntry == 0 ? 0xFFFFFFu : 0};
        void *dib = kbCreatePackedDib(bits.width, bits.height, 1, bits.bytes.data(), bits.stride, palette, 2, c.dpi);
        ASSERT_NE(dib, nullptr);
        // Neither 1 nor 7 is expected by a case, so both cached values have to be written by the
        // scan itself.
        inst_->cachedBitmapResolution = 1;
        inst_->cachedPhotometric = 7;
        EXPECT_EQ(mtScanBarCodeFromDIB(inst_, dib), 0);
        EXPECT_EQ(inst_->cachedBitmapResolution, c.resolution);
        EXPECT_EQ(inst_->cachedPhotometric, c.photometric);
        kbFreeGlobal(dib);
    }
}

// A BMP file has to set the same two cached values as a DIB does, the resolution from its header
// and the polarity, here 1 in place of the 0 stored before the scan.
TEST_F(ScanTest, BmpFileSettlesTheCachedResolution) {
    kbtest::BmpOptions options;
    options.dpi = 300;
    const std::string p = Path("r.bmp");
    ASSERT_TRUE(kbtest::WriteBmp(p, BlankPage(), options));
    inst_->cachedPhotometric = 0;
    EXPECT_EQ(mtScanBarCode(inst_, p.c_str()), 0);
    EXPECT_EQ(inst_->cachedPhotometric, 1);
    // A BMP header holds whole pixels per metre. 300 dpi is 11811.02 per metre and is stored as
    // 11811, which turns back into 299.9994 dpi: 299 if cut off, 300 if rounded. Both are
    // accepted.
    EXPECT_GE(inst_->cachedBitmapResolution, 299);
    EXPECT_LE(inst_->cachedBitmapResolution, 300);
}

// The qv functions take no instance and work on the one that _qv_global_instance returns. The same
// bad inputs have to give the same codes there, and the fixture's own instance has to stay
// untouched.
TEST_F(ScanTest, QvFormsWorkOnTheProcessWideInstance) {
    BarcodeInstance *g = _qv_global_instance();
    ASSERT_NE(g, nullptr);
    const std::string missing = Path("none.bmp");
    EXPECT_EQ(qvScanBarCodeFromDIB(nullptr), -1);
    EXPECT_EQ(qvGetLastError(), 1019);
    EXPECT_EQ(qvScanBarCode(missing.c_str()), -1);
    EXPECT_EQ(qvGetLastError(), 1009);
    EXPECT_EQ(qvGetScanExitCode(), -1);
    EXPECT_EQ(qvScanBarCodeFromBitmap(nullptr), -1);
    EXPECT_EQ(qvScanBarCodeFromBitmapDump(missing.c_str()), -1);
    // Waiting with no background scan returns 0, as it does when a scan has ended, so only the
    // error 1031 tells the two apart. The abort below reports the same state with -1.
    EXPECT_EQ(qvScanBarCodeWait(0), 0);
    EXPECT_EQ(qvGetLastError(), 1031);
    EXPECT_EQ(qvScanBarCodeAbort(), -1);
    // The instance of the test saw none of it.
    EXPECT_EQ(mtGetLastError(inst_), 0);
    // This instance lives as long as the test process, so errors left on it would be seen by later
    // tests.
    g->nLastError = 0;
    g->nLastWinError = 0;
}

// The descriptor is handed over: closed when the call returns, whatever the road.
::testing::AssertionResult Closed(int fd) {
    // F_GETFD only asks about the descriptor and changes nothing. EBADF means that the number is
    // not open, which is the success here; any other outcome counts as left open.
    errno = 0;
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) return ::testing::AssertionSuccess();
    // Closes a leaked descriptor here, so that one failure does not shift the numbers which later
    // opens receive.
    close(fd);
    return ::testing::AssertionFailure() << "descriptor " << fd << " left open";
}

// First a BMP is offered under types that cannot read it, which has to fail with 1018 every time,
// then a real TIFF is scanned repeatedly. In both parts the scan has to close the descriptor,
// whether it fails or succeeds.
TEST_F(ScanTest, OpenHandleScanStoresTheReadersResultAndClosesTheHandle) {
    const std::string bmp = BmpFile("h.bmp", BlankPage());
    struct Case {
        const char *type;
    };
    const Case cases[] = {{nullptr}, {"JPG"}, {"png"}, {"Gif"}, {"tif"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        const int fd = open(bmp.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        inst_->nLastError = 1234;
        EXPECT_EQ(mtScanBarCodeFromHandle(inst_, fd, c.type), -1);
        EXPECT_EQ(inst_->nResults, -1);
        EXPECT_EQ(mtGetScanExitCode(inst_), -1);
        EXPECT_EQ(mtGetLastError(inst_), 1018);  // not cleared first, but the failure sets it
        EXPECT_TRUE(Closed(fd));
    }
    // A caller's scan loop over one file leaks nothing.
    const std::string tif = Path("h.tif");
    ASSERT_TRUE(kbtest::WriteTiff(tif, BlankPage()));
    // POSIX open returns the lowest free number. After the first scan has closed its descriptor,
    // the next open has to get the same number again; a single leak would make the numbers climb.
    const int first = open(tif.c_str(), O_RDONLY);
    ASSERT_GE(first, 0);
    EXPECT_EQ(mtScanBarCodeFromHandle(inst_, first, "tif"), 0);
    EXPECT_TRUE(Closed(first));
    for (int k = 0; k < 5; ++k) {
        const int fd = open(tif.c_str(), O_RDONLY);
        EXPECT_EQ(fd, first) << "scan " << k << " left a descriptor open";
        EXPECT_EQ(mtScanBarCodeFromHandle(inst_, fd, "tif"), 0);
    }
}

// A fresh instance (last error 0): no failure of any scan export leaves it at 0.
TEST_F(ScanTest, EveryFailedScanOfAFreshInstanceSetsAnError) {
    const std::string bmp = BmpFile("plain.bmp", BlankPage());
    std::vector<uint8_t> pixels(64 * 64, 255);
    struct Case {
        const char *what;
        std::function<int(BarcodeInstance *)> scan;
        int result;
        int32_t error;
        int32_t winError;  // -1: any
    };
    // The cases that open a file do so inside the call and never close it, because the scan takes
    // over the descriptor even when it fails.
    const Case cases[] = {
        {"no file name", [](BarcodeInstance *i) { return mtScanBarCode(i, nullptr); }, -1, 1018, EINVAL},
        {"qv form, no file name", [](BarcodeInstance *) { return int(qvScanBarCode(nullptr)); }, -1, 1018, EINVAL},
        {"missing dump file", [&](BarcodeInstance *i) { return mtScanBarCode(i, Path("none.dat").c_str()); }, -1,
         1018, ENOENT},
        {"dump export, no name", [](BarcodeInstance *i) { return int(mtScanBarCodeFromBitmapDump(i, nullptr)); }, -1,
         1018, EINVAL},
        {"raw bitmap of two planes",
         [&](BarcodeInstance *i) { return int(mtScanBarCodeFromBitmapA(i, 0, 64, 64, 64, 2, 8, pixels.data())); }, -1,
         1018, -1},
        {"open file, no type",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromHandle(i, open(bmp.c_str(), O_RDONLY), nullptr); }, -1,
         1018, EINVAL},
        {"open file, type png",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromHandle(i, open(bmp.c_str(), O_RDONLY), "png"); }, -1,
         1018, EINVAL},
        {"open file that is no TIFF",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromHandle(i, open(bmp.c_str(), O_RDONLY), "tif"); }, -1,
         1018, -1},
        {"no open file", [](BarcodeInstance *i) { return mtScanBarCodeFromHandle(i, -1, "tif"); }, -1, 1018, EBADF},
    };
    // The qv case reports here and not on the fresh instance, so this one's error is set to 0
    // before every case as well.
    BarcodeInstance *const global = _qv_global_instance();
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(testing::Message() << "case " << k << ": " << c.what);
        BarcodeInstance *fresh = mtCreateBarcodeInstance();
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(mtGetLastError(fresh), 0);
        global->nLastError = 0;
        // The first two letters of the description decide which instance is inspected.
        // Descriptions of qv cases have to begin with "qv", and no other description may.
        BarcodeInstance *const used = std::strncmp(c.what, "qv", 2) == 0 ? global : fresh;
        EXPECT_EQ(c.scan(fresh), c.result);
        EXPECT_EQ(mtGetLastError(used), c.error);
        // A negative value skips the check, for failures whose system error is not fixed: the raw
        // bitmap of two planes and the file that is no TIFF.
        if (c.winError >= 0) {
            EXPECT_EQ(static_cast<int32_t>(mtGetLastWinError(used)), c.winError);
        }
        mtDestroyBarcodeInstance(fresh);
    }
    // Leaves the shared instance without an error for the tests that follow.
    global->nLastError = 0;
    global->nLastWinError = 0;
}

// ---------------------------------------------------------------- busy rule and background scans

// A FIFO holds a background scan inside its file open until the test lets it go:
// the scan is then provably running while the test acts.
class HeldScan {
public:
    // Opening a FIFO for reading blocks until someone opens it for writing. A scan that is given
    // this path therefore stops inside its own open until Release is called.
    explicit HeldScan(const std::string &path) : path_(path) { ok_ = mkfifo(path.c_str(), 0600) == 0; }
    bool ok() const { return ok_; }
    // Opening the other end releases the scan's open; closing at once leaves it an
    // empty, unreadable file.
    void Release() {
        // A second open for writing would block for good, since the scan that read the FIFO has
        // gone by then. The flag makes it harmless for the destructor to follow an explicit call.
        if (released_) return;
        released_ = true;
        // Blocks in turn until the scan has reached its open for reading, so it does not matter
        // which side comes first. It does need a scan that will open this path; without one the
        // call would not return.
        int fd = open(path_.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    }
    // Covers a test that stops early on a failed ASSERT. The object is a local of the test body
    // and goes before TearDown runs, whose wait without a time limit would otherwise never end.
    ~HeldScan() { Release(); }

private:
    std::string path_;
    bool ok_ = false;
    bool released_ = false;
};

// Starts a background scan of a held file and returns once its thread has cleared
// the last error, as every scan does first: refusals tested after that are never
// cleared by it.
bool StartHeldBackgroundScan(BarcodeInstance *instance, const std::string &path) {
    // Any value but 0 would do as the mark: the poll below watches for the scan thread to replace
    // it with 0.
    instance->nLastError = -777;
    if (mtScanBarCodeInBackground(instance, path.c_str()) != 0) return false;
    // Looks once a millisecond, up to 5000 times, so a scan that never gets going fails the test
    // after roughly five seconds instead of hanging it.
    for (int waited = 0; instance->nLastError.load() != 0 && waited < 5000; ++waited) usleep(1000);
    // False if the mark was still there when the tries ran out. Callers assert on this, because a
    // late clear by the scan thread could wipe out the 1030 they check for.
    return instance->nLastError.load() == 0;
}

// Runs one table of scans three times: while the background scan is running, after it has ended
// but before a wait has reported that, and after the wait. The first two passes have to refuse
// every entry with 1030, the last none. "null DIB" is in the table to show that the busy check
// comes before the check of the input, since that case would otherwise give 1019.
TEST_F(ScanTest, EveryScanIsRefusedWhileABackgroundScanHoldsTheInstance) {
    const kbtest::Page page = BlankPage();
    const std::string bmp = BmpFile("p.bmp", page);
    const std::string dat = DumpFile("p.dat", page);
    kbtest::PixelBuffer grey = kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
    KbBitmap *bitmap = kbCreateBitmap(grey.width, grey.height, 8, grey.bytes.data(), grey.stride, nullptr, 0);
    void *dib = kbCreatePackedDib(grey.width, grey.height, 8, grey.bytes.data(), grey.stride, nullptr, 0, 0);

    struct Case {
        const char *what;
        std::function<int(BarcodeInstance *)> scan;
    };
    const Case cases[] = {
        {"file", [&](BarcodeInstance *i) { return mtScanBarCode(i, bmp.c_str()); }},
        {"dump by name", [&](BarcodeInstance *i) { return mtScanBarCode(i, dat.c_str()); }},
        {"dump", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmapDump(i, dat.c_str()); }},
        {"bitmap", [&](BarcodeInstance *i) { return mtScanBarCodeFromBitmap(i, bitmap); }},
        {"DIB", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, dib); }},
        {"null DIB", [&](BarcodeInstance *i) { return mtScanBarCodeFromDIB(i, nullptr); }},
        {"raw bitmap",
         [&](BarcodeInstance *i) {
             return mtScanBarCodeFromBitmapA(i, 0, grey.width, grey.height, grey.stride, 1, 8, grey.bytes.data());
         }},
        {"open handle",
         [&](BarcodeInstance *i) { return mtScanBarCodeFromHandle(i, open(bmp.c_str(), O_RDONLY), "tif"); }},
        {"second background scan", [&](BarcodeInstance *i) { return mtScanBarCodeInBackground(i, bmp.c_str()); }},
    };

    HeldScan held(Path("held.dat"));
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(StartHeldBackgroundScan(inst_, Path("held.dat")));
    EXPECT_EQ(mtScanBarCodeWait(inst_, 0), 1);  // still inside its open
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are reset for each case, so that the 1030 and the -1 come from this refusal
        // and not from the one before.
        inst_->nLastError = 0;
        inst_->nScanExitCode.store(7);
        EXPECT_EQ(c.scan(inst_), -1);
        EXPECT_EQ(mtGetLastError(inst_), 1030);
        // A refused scan export stores its result too; the start of a second
        // background scan is no scan.
        if (std::string(c.what) != "second background scan") {
            EXPECT_EQ(mtGetScanExitCode(inst_), -1);
        }
    }
    // The abort is accepted while the scan is running, but it cannot get the thread out of its
    // blocked open. Only the release does that, so it has to come before the wait without a time
    // limit.
    EXPECT_EQ(mtScanBarCodeAbort(inst_), 0);
    held.Release();
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), -1);  // the FIFO held no dump

    // Ended, but still held until a wait has reported the end.
    ASSERT_EQ(mtScanBarCodeInBackground(inst_, Path("none.bmp").c_str()), 0);
    while (inst_->nScanExitCode.load() == 0) std::this_thread::yield();
    // The loop above has seen the exit code leave 0, which the missing BMP turns into -1, so the
    // scan is over. The handle is still held, because no wait has reported the end, and every
    // entry has to be refused exactly as before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.scan(inst_), -1);
        EXPECT_EQ(mtGetLastError(inst_), 1030);
    }
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);

    // Free again: every entry reads.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int r = c.scan(inst_);
        // Only the refusal is ruled out here, since the entries end differently once they run: the
        // null DIB fails with 1019, and the BMP opened as "tif" fails with 1018.
        EXPECT_NE(mtGetLastError(inst_), 1030);
        // This case starts a thread, so the instance is busy again until the wait has reported its
        // end.
        if (std::string(c.what) == "second background scan") {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
        }
    }
    kbDeleteBitmap(bitmap);
    kbFreeGlobal(dib);
}

TEST_F(ScanTest, OpenHandleScanIsRefusedWhileABackgroundScanHoldsTheInstance) {
    // Run on the background scan's own state it would scan with a bitmap that
    // state is replacing.
    HeldScan held(Path("held.dat"));
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(StartHeldBackgroundScan(inst_, Path("held.dat")));
    const std::string tif = Path("h.tif");
    ASSERT_TRUE(kbtest::WriteTiff(tif, BlankPage()));
    const int fd = open(tif.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    inst_->nLastError = 0;
    // The TIFF is a good one that reads with 0 on a free instance, so the -1 can only be the
    // refusal.
    EXPECT_EQ(mtScanBarCodeFromHandle(inst_, fd, "tif"), -1);
    EXPECT_EQ(mtGetLastError(inst_), 1030);
    EXPECT_EQ(mtGetScanExitCode(inst_), -1);
    // The descriptor is taken over even when the scan is refused, so the caller must not close it
    // again.
    EXPECT_TRUE(Closed(fd));
    // Released before the wait: in the other order the wait would sit on a thread that is blocked
    // in its open.
    held.Release();
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
}

// Follows each scan from start through wait to the state it leaves, for files that read and files
// that fail. The start returns 0 even for a file that does not exist; its failure is found by the
// thread and shows only in the exit code and the last error.
TEST_F(ScanTest, BackgroundScanLifecycle) {
    const std::string bmp = BmpFile("bg.bmp", BlankPage());
    const std::string dat = DumpFile("bg.dat", BlankPage());
    struct Case {
        std::string name;
        int exitCode;
        int32_t error;
        int progress;
    };
    const Case cases[] = {
        {bmp, 0, 0, 100},
        {dat, 0, 0, 100},
        {Path("none.bmp"), -1, 1009, 0},
        {Path("none.tif"), -1, 1018, 0},
        {Path("none.pdf"), -1, 2100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inst_->nLastError = 555;
        inst_->nScanExitCode.store(9);
        ASSERT_EQ(mtScanBarCodeInBackground(inst_, c.name.c_str()), 0);
        EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
        // The wait that reports the end also gives up the thread handle, and that is what frees
        // the instance for the next case.
        EXPECT_EQ(inst_->hScanThread.load(), nullptr);
        EXPECT_EQ(mtGetScanExitCode(inst_), c.exitCode);
        EXPECT_EQ(mtGetLastError(inst_), c.error);
        // Failed scans stay at 0, because the start had reset the progress and no page was read
        // afterwards.
        EXPECT_EQ(mtGetProgress(inst_), c.progress);
        EXPECT_EQ(mtGetBarCodeCount(inst_), 0);
        EXPECT_EQ(inst_->bCheckBusy.load(), 1);
        // Once reported, there is nothing left to wait for or to abort.
        EXPECT_EQ(mtScanBarCodeWait(inst_, 0), 0);
        // Read before the abort is tried. The wait returned 0 as it would for a finished scan, and
        // only this code shows that there was none.
        EXPECT_EQ(mtGetLastError(inst_), 1031);
        // Cleared so that the 1031 checked below has to come from the abort and not from the wait
        // before it.
        inst_->nLastError = 0;
        EXPECT_EQ(mtScanBarCodeAbort(inst_), -1);
        EXPECT_EQ(mtGetLastError(inst_), 1031);
    }
}

TEST_F(ScanTest, BackgroundStartResetsCountsAndRefusesBadNames) {
    // A foreground scan leaves progress behind; the background start clears it.
    const std::string bmp = BmpFile("c.bmp", BlankPage());
    ASSERT_EQ(mtScanBarCode(inst_, bmp.c_str()), 0);
    ASSERT_EQ(mtGetProgress(inst_), 100);
    // Set by hand because the blank page leaves a count of 0, and the check that the start resets
    // it would then prove nothing.
    inst_->pSession->nFound.store(3);
    HeldScan held(Path("held.dat"));
    ASSERT_TRUE(held.ok());
    // With the scan held in its open, the zeros checked next are those stored by the start. A scan
    // that had already ended could have written values of its own.
    ASSERT_EQ(mtScanBarCodeInBackground(inst_, Path("held.dat").c_str()), 0);
    EXPECT_EQ(mtGetProgress(inst_), 0);
    EXPECT_EQ(mtGetBarCodeCount(inst_), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), 0);
    held.Release();
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);

    const std::string tooLong(300, 'a');
    struct Case {
        const char *what;
        const char *name;
    };
    // Both names are refused by the start itself, unlike a file that is not there, which the
    // thread reports. No handle is left, so the instance is not busy and a wait finds nothing to
    // report.
    const Case cases[] = {{"no name", nullptr}, {"name longer than 259", tooLong.c_str()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inst_->nLastError = 0;
        EXPECT_EQ(mtScanBarCodeInBackground(inst_, c.name), -1);
        EXPECT_EQ(mtGetLastError(inst_), 1018);
        EXPECT_EQ(inst_->hScanThread.load(), nullptr);  // nothing held
        EXPECT_EQ(mtScanBarCodeWait(inst_, 0), 0);
        EXPECT_EQ(mtGetLastError(inst_), 1031);
    }
}

// While a background scan hands its bitmap from one scan core to the next (a
// ".bmp" file to the bitmap scan, a dump file to the bitmap scan), a scan from
// another thread must never find the instance free.
TEST_F(ScanTest, NoForegroundScanSlipsInDuringTheHandOver) {
    // Larger than the blank page and filled with clutter, so that the background scan has some
    // work to do and the other thread gets more chances to call during it.
    kbtest::Page page = kbtest::MakePage(400, 300);
    kbtest::AddTextClutter(page, 7);
    const std::string names[] = {BmpFile("hand.bmp", page), DumpFile("hand.dat", page)};
    // White pixels for the scan that tries to get in. It has no barcode, so it would end with 0 if
    // it were let through, which differs from the -1 of a refusal.
    std::vector<uint8_t> tiny(16 * 16, 255);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // The moment of the hand-over cannot be forced from here, so each file is tried five
        // times.
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(mtScanBarCodeInBackground(inst_, name.c_str()), 0);
            int attempts = 0, refused = 0;
            // Every attempt has to be refused, however the timing falls. The instance stays held
            // from the start until a wait returns 0, and that wait is what ends the loop, so even
            // an attempt made after the scan has finished still finds it busy.
            do {
                ++attempts;
                // A scan that slipped in would read the blank bitmap and give 0.
                if (mtScanBarCodeFromBitmapA(inst_, 0, 16, 16, 16, 1, 8, tiny.data()) == -1) ++refused;
            } while (mtScanBarCodeWait(inst_, 0) == 1);
            EXPECT_EQ(refused, attempts);
            // Each refused scan stores its -1 as the exit code, and the background
            // scan its own 0 as it ends: the later of the two stays.
            const int exitCode = mtGetScanExitCode(inst_);
            EXPECT_TRUE(exitCode == 0 || exitCode == -1) << exitCode;
        }
    }
}

TEST_F(ScanTest, WaitWithATimeOutWhileTheScanRuns) {
    HeldScan held(Path("held.dat"));
    ASSERT_TRUE(held.ok());
    // Started directly and not through StartHeldBackgroundScan, since this test checks no error
    // code that the thread could clear.
    ASSERT_EQ(mtScanBarCodeInBackground(inst_, Path("held.dat").c_str()), 0);
    struct Case {
        int32_t ms;
    };
    for (const Case &c : {Case{0}, Case{1}, Case{20}}) {
        SCOPED_TRACE(c.ms);
        // 1 means that the time ran out with the scan still going. A zero time only asks and
        // returns at once.
        EXPECT_EQ(mtScanBarCodeWait(inst_, c.ms), 1);
        // A wait that timed out has to keep the handle, or the later wait could no longer find the
        // scan.
        EXPECT_NE(inst_->hScanThread.load(), nullptr);
        EXPECT_EQ(mtGetScanExitCode(inst_), 0);
    }
    EXPECT_EQ(mtScanBarCodeAbort(inst_), 0);
    // The abort only leaves a request in the session. The thread is still held in its open at this
    // point and has not acted on it.
    EXPECT_EQ(inst_->pSession->bAbort.load(), QV_ABORT_CALLER);
    held.Release();
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), -1);
}

// ---------------------------------------------------------------- system errors and failed scans

// A TIFF that cannot be opened leaves the system error of its open, not whatever
// the thread held before: in a fresh thread, and after a BMP that failed otherwise.
TEST_F(ScanTest, ATiffThatCannotBeOpenedGivesItsSystemError) {
    // The path runs through a regular file as if it were a folder, so opening it fails with
    // ENOTDIR. That differs from the ENOENT of a name that is not there, so the two can be told
    // apart when one scan follows the other.
    const std::string notDir = BmpFile("plain.bmp", BlankPage()) + "/page.tif";
    struct Case {
        std::string before;  // a scan made first on the same thread, if any
        std::string name;
        uint32_t winError;
    };
    // The last two cases are mirror images: ENOENT first and ENOTDIR expected, then ENOTDIR first
    // and ENOENT expected. A system error left by the earlier BMP scan would show in either of
    // them.
    const Case cases[] = {
        {"", Path("missing.tif"), ENOENT},
        {"", notDir, ENOTDIR},
        {Path("missing.bmp"), notDir, ENOTDIR},
        {notDir + ".bmp", Path("missing.tif"), ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " after " + c.before);
        // errno belongs to a thread, so a new one starts without the value of an earlier case. The
        // scan before and the scan under test share this thread on purpose, since that is how an
        // old value could be passed on.
        std::thread fresh([&] {
            if (!c.before.empty()) {
                EXPECT_EQ(mtScanBarCode(inst_, c.before.c_str()), -1);
            }
            EXPECT_EQ(mtScanBarCode(inst_, c.name.c_str()), -1);
        });
        // Joined before the instance is read, so the two threads never use it at the same time.
        fresh.join();
        EXPECT_EQ(mtGetLastError(inst_), 1018);
        EXPECT_EQ(static_cast<uint32_t>(mtGetLastWinError(inst_)), c.winError);
    }
}

// After a failed scan no getter answers with the previous scan's entries.
TEST_F(ScanTest, AFailedScanLeavesNothingForAnyGetter) {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    kbtest::Page page = kbtest::PageWithSymbol(kbtest::RenderSymbol(BARCODE_CODE39, "BEFORE", 3, so), 40);
    const std::string tif = Path("one.tif");
    ASSERT_TRUE(kbtest::WriteTiff(tif, page));
    ASSERT_EQ(mtScanBarCode(inst_, tif.c_str()), 1);
    ASSERT_STREQ(mtGetBarString(inst_, 1), "BEFORE");
    // Three extensions, because TIFF, BMP and dump files fail on different roads and each has to
    // hide the old result. After the first failure the old text is already hidden, so the later
    // two check that it does not come back.
    for (const std::string &failing : {Path("missing.tif"), Path("missing.bmp"), Path("missing.dat")}) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(mtScanBarCode(inst_, failing.c_str()), -1);
        EXPECT_STREQ(mtGetBarString(inst_, 1), "");
        EXPECT_STREQ(mtGetBarStringType(inst_, 1), "");
        // Filled with a mark, because a refused position has to leave the caller's variables as
        // they were and not only return -1.
        int32_t v[4] = {7, 7, 7, 7};
        EXPECT_EQ(mtGetBarStringPos(inst_, 1, &v[0], &v[1], &v[2], &v[3]), -1);
        EXPECT_EQ(v[0], 7);
        EXPECT_EQ(mtGetBarStringTlx(inst_, 1), -1);
        EXPECT_EQ(mtGetBarStringDirection(inst_, 1), -1);
        EXPECT_EQ(mtGetBarCodeConfidence(inst_, 1), -1);
        EXPECT_EQ(mtGetBarStringQualityScore(inst_, 1), -1);
    }
}

// ---------------------------------------------------------------- real Code 39 symbols

// The scans read with the Code 39 reader alone in the line driver's table, so the
// results are the Code 39 reader's whatever else the driver offers lines to.
class Code39ScanTest : public ScanTest {
protected:
    void SetUp() override {
        // The base goes first, so the instance and the folder exist before the reader table is
        // narrowed.
        ScanTest::SetUp();
        readers_ = std::make_unique<kbtest::ScopedReaders>(kbtest::kCode39Names);
    }
    void TearDown() override {
        // The order matters: the base waits for any background scan still running, and that thread
        // may be using the line driver's table. Only afterwards does the narrowed table end.
        ScanTest::TearDown();
        readers_.reset();
    }
    // Held through a pointer so that the narrowed table begins in SetUp and ends in TearDown at a
    // chosen moment, not when the fixture object happens to be built and destroyed.
    std::unique_ptr<kbtest::ScopedReaders> readers_;
};

// Each value names a road into the library together with a pixel depth or palette. The switch in
// the test groups the values that share a road and then picks the depth or palette within the
// group.
enum class Input {
    Handle8,
    Handle24,
    Handle1,
    Dib8,
    Dib24,
    Dib1BlackFirst,  // palette black, white: a set bit is white
    Dib1WhiteMark,   // first entry FF FF FF FF: a set bit is black
    Raw8,
    Raw32,
    Bmp8,
    Bmp24,
    Bmp1BlackFirst,
    Bmp1WhiteMark,
    Dump,
    DumpByName,
    BackgroundBmp,
    BackgroundDump,
};

TEST_F(Code39ScanTest, ReadsTheSymbolThroughEveryEntry) {
    const char *const kValue = "CODE39TEST";
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, kValue, 3);
    ASSERT_TRUE(sym.ok()) << sym.error;
    // The page is larger than the symbol, which is placed away from the corner, so that the
    // reported position can be checked and not only the text.
    kbtest::Page page = kbtest::MakePage(760, 330);
    const kbtest::PlacedSymbol placed = kbtest::Paste(page, sym, 90, 60);

    struct Case {
        Input input;
        const char *what;
        bool mirrored;  // a dump file reads back upside down
    };
    const Case cases[] = {
        {Input::Handle8, "8-bit handle", false},
        {Input::Handle24, "24-bit handle", false},
        {Input::Handle1, "1-bit handle", false},
        {Input::Dib8, "8-bit DIB", false},
        {Input::Dib24, "24-bit DIB", false},
        {Input::Dib1BlackFirst, "1-bit DIB, black first", false},
        {Input::Dib1WhiteMark, "1-bit DIB, white first with the mark", false},
        {Input::Raw8, "8-bit raw bitmap", false},
        {Input::Raw32, "32-bit raw bitmap", false},
        {Input::Bmp8, "8-bit BMP", false},
        {Input::Bmp24, "24-bit BMP", false},
        {Input::Bmp1BlackFirst, "1-bit BMP, black first", false},
        {Input::Bmp1WhiteMark, "1-bit BMP, white first with the mark", false},
        {Input::Dump, "dump file", true},
        {Input::DumpByName, "dump file by name", true},
        {Input::BackgroundBmp, "BMP in the background", false},
        {Input::BackgroundDump, "dump in the background", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // DIB and BMP scans store their own polarity and resolution for later scans. Setting both
        // back makes each case start alike, whatever order the table has.
        inst_->cachedPhotometric = 0;
        inst_->cachedBitmapResolution = 200;
        // A value no scan is expected to return, so a case that fell through the switch would fail
        // the check after it.
        int n = -99;
        const std::string file = Path("c39");
        switch (c.input) {
        case Input::Handle8:
        case Input::Handle24:
        case Input::Handle1: {
            kbtest::PixelBuffer b = c.input == Input::Handle8    ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                                    : c.input == Input::Handle24 ? kbtest::ToBgr24(page, kbtest::RowOrder::TopDown)
                                                                 : kbtest::To1Bit(page, kbtest::RowOrder::TopDown);
            KbBitmap *h = kbCreateBitmap(b.width, b.height, b.bitsPerPixel, b.bytes.data(), b.stride, nullptr, 0);
            ASSERT_NE(h, nullptr);
            n = mtScanBarCodeFromBitmap(inst_, h);
            // Freed before the result is checked, because a failed ASSERT leaves the test at once
            // and would skip it.
            kbDeleteBitmap(h);
            break;
        }
        case Input::Dib8:
        case Input::Dib24:
        case Input::Dib1BlackFirst:
        case Input::Dib1WhiteMark: {
            // The pixels and the palette have to change together. With the mark, entry 0 is white
            // and set bits are drawn black; with black first, entry 0 is black and set bits are
            // drawn white. Either way the page shows black bars on white.
            const bool mark = c.input == Input::Dib1WhiteMark;
            kbtest::PixelBuffer b =
                c.input == Input::Dib8    ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                : c.input == Input::Dib24 ? kbtest::ToBgr24(page, kbtest::RowOrder::TopDown)
                                          : kbtest::To1Bit(page, kbtest::RowOrder::TopDown,
                                                           mark ? kbtest::BitSense::SetIsBlack
                                                                : kbtest::BitSense::SetIsWhite);
            const uint32_t blackFirst[2] = {0x000000, 0xFFFFFF}, whiteMark[2] = {0xFFFFFFFF, 0x000000};
            // Only the 1-bit DIBs get a palette here; the 8-bit and 24-bit ones pass none, with a
            // count of 0.
            const uint32_t *palette = b.bitsPerPixel != 1 ? nullptr : mark ? whiteMark : blackFirst;
            void *dib = kbCreatePackedDib(b.width, b.height, b.bitsPerPixel, b.bytes.data(), b.stride, palette,
                                          palette ? 2 : 0, 300);
            ASSERT_NE(dib, nullptr);
            n = mtScanBarCodeFromDIB(inst_, dib);
            kbFreeGlobal(dib);
            break;
        }
        case Input::Raw8:
        case Input::Raw32: {
            kbtest::PixelBuffer b = c.input == Input::Raw8 ? kbtest::ToGrey8(page, kbtest::RowOrder::TopDown)
                                                           : kbtest::ToBgra32(page, kbtest::RowOrder::TopDown);
            n = mtScanBarCodeFromBitmapA(inst_, 0, b.width, b.height, b.stride, 1, static_cast<uint16_t>(b.bitsPerPixel),
                                         b.bytes.data());
            break;
        }
        case Input::Bmp8:
        case Input::Bmp24:
        case Input::Bmp1BlackFirst:
        case Input::Bmp1WhiteMark:
        case Input::BackgroundBmp: {
            kbtest::BmpOptions o;
            // 24 for Bmp24 and 1 for the two palette cases. Bmp8 and the background case both take
            // 8.
            o.bitsPerPixel = c.input == Input::Bmp24 ? 24 : (c.input == Input::Bmp1BlackFirst ||
                                                             c.input == Input::Bmp1WhiteMark)
                                                                ? 1
                                                                : 8;
            // White first with a reserved byte of FF makes the first palette entry FF FF FF FF,
            // the same mark the DIB case uses.
            if (c.input == Input::Bmp1WhiteMark) {
                o.whiteFirst = true;
                o.paletteReserved = 0xFF;
            }
            ASSERT_TRUE(kbtest::WriteBmp(file + ".bmp", page, o));
            if (c.input == Input::BackgroundBmp) {
                ASSERT_EQ(mtScanBarCodeInBackground(inst_, (file + ".bmp").c_str()), 0);
                ASSERT_EQ(mtScanBarCodeWait(inst_, -1), 0);
                // The exit code carries the number of barcodes found, and it is final only after
                // the wait above. That puts the background cases under the same check as the
                // direct calls.
                n = mtGetScanExitCode(inst_);
            } else {
                n = mtScanBarCode(inst_, (file + ".bmp").c_str());
            }
            break;
        }
        case Input::Dump:
        case Input::DumpByName:
        case Input::BackgroundDump: {
            const std::string dump = DumpFile("c39.dat", page);
            if (c.input == Input::Dump) {
                n = mtScanBarCodeFromBitmapDump(inst_, dump.c_str());
            } else if (c.input == Input::DumpByName) {
                n = mtScanBarCode(inst_, dump.c_str());
            } else {
                ASSERT_EQ(mtScanBarCodeInBackground(inst_, dump.c_str()), 0);
                ASSERT_EQ(mtScanBarCodeWait(inst_, -1), 0);
                n = mtGetScanExitCode(inst_);
            }
            break;
        }
        }
        // Stops the whole test on any other count, since everything below asks about result 1.
        ASSERT_EQ(n, 1);
        EXPECT_EQ(mtGetScanExitCode(inst_), 1);
        EXPECT_EQ(mtGetLastError(inst_), 0);
        EXPECT_EQ(mtGetBarCodeCount(inst_), 1);
        EXPECT_EQ(mtGetProgress(inst_), 100);
        EXPECT_STREQ(mtGetBarString(inst_, 1), kValue);
        EXPECT_STREQ(mtGetBarStringType(inst_, 1), "CODE39");
        EXPECT_EQ(mtGetBarStringDirection(inst_, 1), 1);
        int32_t l, t, r, b;
        EXPECT_EQ(mtGetBarStringPos(inst_, 1, &l, &t, &r, &b), 1);
        // A flip turns the distance from the top into the distance from the bottom. On this page
        // of 330 rows a symbol from 60 to 210 would be found from 330 - 210 = 120 to 330 - 60 =
        // 270, so top and bottom also change places.
        const int top = c.mirrored ? page.height - placed.bottom : placed.top;
        const int bottom = c.mirrored ? page.height - placed.top : placed.bottom;
        // Inside the pasted symbol (quiet margin included) and across most of its bars.
        EXPECT_GE(l, placed.left);
        EXPECT_LE(r, placed.right);
        EXPECT_GE(t, top);
        EXPECT_LE(b, bottom);
        // The quiet margins on both sides come off first, then a tenth is allowed for. A placed
        // width of 500 with margins of 30 asks for at least (500 - 60) * 9 / 10 = 396 pixels.
        // Multiplying before dividing keeps the whole-number result exact enough.
        EXPECT_GE(r - l, (placed.width() - 2 * sym.marginPx) * 9 / 10);
        // An index past the last result gives an empty string, which confirms that no second entry
        // was stored.
        EXPECT_STREQ(mtGetBarString(inst_, 2), "");
    }
}

TEST_F(Code39ScanTest, ABackgroundScanShowsItsResultsOnlyOnceItHasEnded) {
    kbtest::Symbol sym = kbtest::RenderSymbol(BARCODE_CODE39, "BACK-42", 2);
    ASSERT_TRUE(sym.ok()) << sym.error;
    const std::string bmp = BmpFile("bg.bmp", kbtest::PageWithSymbol(sym, 40));
    const std::string blank = BmpFile("blank.bmp", BlankPage());
    // A foreground scan leaves a result; the background start hides it.
    ASSERT_EQ(mtScanBarCode(inst_, bmp.c_str()), 1);
    ASSERT_STREQ(mtGetBarString(inst_, 1), "BACK-42");
    // The page scanned here is blank, so the old text has to be gone at once and no new one can
    // appear, however quickly the thread finishes.
    ASSERT_EQ(mtScanBarCodeInBackground(inst_, blank.c_str()), 0);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "");
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), 0);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "");
    // The old result has to be hidden from the numeric getters too, not only from the text.
    EXPECT_EQ(mtGetBarStringDirection(inst_, 1), -1);

    ASSERT_EQ(mtScanBarCodeInBackground(inst_, bmp.c_str()), 0);
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), 1);
    EXPECT_EQ(mtGetBarCodeCount(inst_), 1);
    // The results of a background scan are read through the same getters as those of a direct one,
    // once the wait has reported the end.
    EXPECT_STREQ(mtGetBarString(inst_, 1), "BACK-42");
    // A failed scan afterwards hides it again.
    EXPECT_EQ(mtScanBarCodeFromDIB(inst_, nullptr), -1);
    EXPECT_STREQ(mtGetBarString(inst_, 1), "");
}

}  // namespace
