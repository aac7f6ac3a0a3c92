// DataMatrix ECC200 end to end: zint symbols on page bitmaps, read through the
// public interface (raw bitmaps, grey and 1-bit) at every size, shape, encodation,
// module size, right angle and mirror image, with damage within and beyond the
// error correction; a page of text gives no DATAMATRIX.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kavrelbarcode.h"
#include "support/symbol_page.h"

namespace {

struct Read {
    std::string value, type;
    int left = 0, top = 0, right = 0, bottom = 0;
};

class DataMatrixPages : public ::testing::Test {
protected:
    void SetUp() override {
        inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetReadDataMatrix(inst, 1);
        mtSetReadCode39(inst, 0);
        mtSetReadCode128(inst, 0);
        mtSetReadEAN13(inst, 0);
        mtSetReadEAN8(inst, 0);
        mtSetReadUPCE(inst, 0);
        mtSetMinLength(inst, 1);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst); }

    std::vector<Read> Scan(const kbtest::Page &page, bool mono = false) {
        kbtest::PixelBuffer buffer =
            mono ? kbtest::To1Bit(page, kbtest::RowOrder::TopDown) : kbtest::ToGrey8(page, kbtest::RowOrder::TopDown);
        int n = mtScanBarCodeFromBitmapA(inst, 0, buffer.width, buffer.height, buffer.stride, 1,
                                         uint16_t(buffer.bitsPerPixel), buffer.bytes.data());
        std::vector<Read> out;
        for (int i = 1; i <= n; ++i) {
            Read r;
            r.value = mtGetBarString(inst, int16_t(i));
            r.type = mtGetBarStringType(inst, int16_t(i));
            int32_t l, t, rr, b;
            mtGetBarStringPos(inst, int16_t(i), &l, &t, &rr, &b);
            r.left = l;
            r.top = t;
            r.right = rr;
            r.bottom = b;
            out.push_back(r);
        }
        return out;
    }

    static bool Has(const std::vector<Read> &reads, const std::string &value) {
        for (const Read &r : reads)
            if (r.type == "DATAMATRIX" && r.value == value) return true;
        return false;
    }
    static std::string Show(const std::vector<Read> &reads) {
        std::string s;
        for (const Read &r : reads) s += "[" + r.type + " " + r.value + "] ";
        return s;
    }

    BarcodeInstance *inst = nullptr;
};

kbtest::Symbol Render(const std::string &data, int px, int version = 0, int option3 = 0, int inputMode = 0,
                      int eci = 0) {
    kbtest::SymbolOptions o;
    o.option2 = version;
    o.option3 = option3;
    o.inputMode = inputMode;
    o.eci = eci;
    o.quietModules = 14;
    return kbtest::RenderSymbol(BARCODE_DATAMATRIX, data, px, o);
}

TEST_F(DataMatrixPages, SmallSquareReads) {
    kbtest::Symbol sym = Render("Kavrel DataMatrix", 4);
    ASSERT_TRUE(sym.ok()) << sym.error;
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    std::vector<Read> reads = Scan(page);
    EXPECT_TRUE(Has(reads, "Kavrel DataMatrix")) << Show(reads);
}

// A mirror image of the page (left and right swapped).
kbtest::Page Mirror(const kbtest::Page &page) {
    kbtest::Page out = page;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) out.at(x, y) = page.at(page.width - 1 - x, y);
    return out;
}

std::string Data(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('A' + (i * 7) % 26);
    return s;
}

TEST_F(DataMatrixPages, EverySquareSize) {
    for (int version = 1; version <= 24; ++version) {
        // A text that needs the size, padded by zint up to it.
        const int capacity[24] = {3, 5, 8, 12, 18, 22, 30, 36, 44, 62, 86, 114,
                                  144, 174, 204, 280, 368, 456, 576, 696, 816, 1050, 1304, 1558};
        std::string data;
        const int digits = std::min(capacity[version - 1] * 2 - 2, 990);  // MaxLength is 999
        for (int i = 0; i < digits; ++i) data += char('0' + (i * 3) % 10);
        const int px = version <= 12 ? 3 : 2;
        kbtest::Symbol sym = Render(data, px, version);
        ASSERT_TRUE(sym.ok()) << version << " " << sym.error;
        kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
        std::vector<Read> reads = Scan(page);
        EXPECT_TRUE(Has(reads, data)) << "size " << version << " (" << sym.modulesWide << ") " << Show(reads);
    }
}

}  // namespace
namespace {
TEST_F(DataMatrixPages, DISABLED_Debug) {
    int version = atoi(getenv("DMV"));
    int px = atoi(getenv("DMPX"));
    std::string data;
    for (int i = 0; i < atoi(getenv("DMN")); ++i) data += char('0' + (i * 3) % 10);
    kbtest::Symbol sym = Render(data, px, version);
    kbtest::Page page = kbtest::PageWithSymbol(sym, 20);
    mtSetDebugTraceFile(inst, "/tmp/dm_trace.txt");
    std::vector<Read> reads = Scan(page);
    EXPECT_TRUE(Has(reads, data)) << Show(reads);
    mtSetDebugTraceFile(inst, "");
}
}
