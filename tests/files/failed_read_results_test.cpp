// A scan that fails leaves no results behind: the count and the getters after
// it never report the barcodes of the file read before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zint.h>

#include <string>

#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

// Four cases share one reader instance, so results could carry over from scan to scan. Each case
// first reads a good TIFF to put one barcode in place, then makes a scan that must fail, by path
// or by descriptor. The return value, the count and the first string are then checked.
TEST(FailedRead, LeavesNoResultsOfTheScanBefore) {
    kbtest::TempDir dir;
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    kbtest::Page page = kbtest::MakePage(420, 150, 255);
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "DOC-A", 2, so), 30, 20);
    const std::string good = dir.File("good.tif"), text = dir.File("text.tif");
    ASSERT_TRUE(kbtest::WriteTiff(good, page));
    // The name ends in .tif, but 64 bytes of 'x' lack the II or MM that opens a TIFF, so the
    // content must cause the failure.
    ASSERT_TRUE(kbtest::WriteFile(text, kbtest::Bytes(64, 'x')));

    enum class Road { Name, Handle };
    struct Case {
        const char *what;
        Road road;
        std::string file;  // empty: no descriptor at all
    } const cases[] = {
        {"a missing TIFF", Road::Name, dir.File("missing.tif")},
        {"a text file named .tif", Road::Name, text},
        {"a text file by its handle", Road::Handle, text},
        {"no handle", Road::Handle, ""},
    };
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    mtSetReadCode39(inst, 1);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
        // Without a result in place first, the zero count below would prove nothing, hence the
        // fatal assertions.
        ASSERT_EQ(mtScanBarCode(inst, good.c_str()), 1);
        ASSERT_EQ(mtGetBarCodeCount(inst), 1);
        int r;
        if (c.road == Road::Name) {
            r = mtScanBarCode(inst, c.file.c_str());
        } else {
            // The empty name gives -1; the text file is opened, so its case gets past the
            // descriptor.
            const int fd = c.file.empty() ? -1 : open(c.file.c_str(), O_RDONLY);
            r = mtScanBarCodeFromHandle(inst, fd, "tif");
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(mtGetBarCodeCount(inst), 0);
        EXPECT_STREQ(mtGetBarString(inst, 1), "");
    }
    mtDestroyBarcodeInstance(inst);
}

}  // namespace
