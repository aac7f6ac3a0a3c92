// PDF417, compact PDF417, MicroPDF417 and Macro PDF417 end to end: zint symbols
// on page bitmaps, scanned by the line driver with the library's own reader
// table (only the PDF417 readers switched on).
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"
#include "matrix/pdf417.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;
using kbtest::Printable;

enum class Pixels { Mono, Grey };

class Pdf417Pages : public kbtest::SessionTest {
protected:
    void Configure() override {
        o->ReadCode39 = o->ReadEAN13 = o->ReadEAN8 = o->ReadUPCE = o->ReadCode128 = o->ReadCode25 = 0;
        o->ReadCodabar = 0;
        o->ReadPDF417 = 1;
        o->ReadMicroPDF417 = 1;
        o->MultipleRead = 1;
        kbtest::SetUpHorizontalPass(s, true);
    }
    std::vector<Found> ScanPage(const kbtest::Page &page, Pixels pixels = Pixels::Mono) {
        _qv_init_results(s);
        s->nFoundBeforePage = 0;
        kbtest::PixelBuffer buffer = pixels == Pixels::Mono ? kbtest::To1Bit(page) : kbtest::ToGrey8(page);
        QVBitmap bm = buffer.bitmap();
        kbtest::ScanWholeBitmap(s, &bm, 300.0f, pixels == Pixels::Grey);
        return kbtest::FoundList(s);
    }
};

kbtest::Symbol Render(int symbology, const std::string &data, int px, int option1 = -1, int option2 = 0,
                      int option3 = 0) {
    kbtest::SymbolOptions opt;
    opt.option1 = option1;
    opt.option2 = option2;
    opt.option3 = option3;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, opt);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

TEST_F(Pdf417Pages, Smoke) {
    for (int sym : {BARCODE_PDF417, BARCODE_PDF417COMP, BARCODE_MICROPDF417}) {
        SCOPED_TRACE(sym);
        kbtest::Page page = kbtest::PageWithSymbol(Render(sym, "Kavrel PDF417 test 0123456789", 3), 20);
        const std::vector<Found> found = ScanPage(page);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].value, "Kavrel PDF417 test 0123456789");
        EXPECT_EQ(found[0].type, "PDF417");
    }
}

}  // namespace
namespace {
TEST_F(Pdf417Pages, DISABLED_Debug) {
    const char *e = getenv("PDFSYM");
    int sym = e ? atoi(e) : 56;
    const char *p = getenv("PDFPX");
    int px = p ? atoi(p) : 3;
    _qv_trace_open(s, "/tmp/pdf417_trace.txt");
    kbtest::Page page = kbtest::PageWithSymbol(Render(sym, "Kavrel PDF417 test 0123456789", px), 20);
    const std::vector<Found> found = ScanPage(page);
    ASSERT_EQ(found.size(), 1u);
}
}
