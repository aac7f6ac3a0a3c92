// GS1 DataBar end to end: zint symbols of every DataBar form on page bitmaps,
// scanned by the line driver forward and backward with DataBar on.
#include <gtest/gtest.h>
#include <zint.h>

#include <random>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Found;

std::string Digits(std::mt19937 &gen, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + gen() % 10);
    return s;
}

// "01", the 13 digits and their GS1 check digit.
std::string Gtin(const std::string &digits13) {
    int sum = 0;
    for (int i = 0; i < 13; ++i) sum += (digits13[i] - '0') * (i % 2 ? 1 : 3);
    return "01" + digits13 + char('0' + (10 - sum % 10) % 10);
}

kbtest::Symbol Render(int symbology, const std::string &data, int px, int columns = 0,
                      const std::string &primary = "") {
    kbtest::SymbolOptions so;
    so.option2 = columns;
    so.primary = primary;
    if (symbology == BARCODE_DBAR_EXP || symbology == BARCODE_DBAR_EXPSTK || symbology == BARCODE_DBAR_EXP_CC ||
        symbology == BARCODE_DBAR_EXPSTK_CC)
        so.inputMode = 2;
    kbtest::Symbol sym = kbtest::RenderSymbol(symbology, data, px, so);
    EXPECT_TRUE(sym.ok()) << sym.error;
    return sym;
}

class DatabarPages : public kbtest::SessionTest {
protected:
    void Configure() override {
        o->TimeOut = 0;
        o->ReadDatabar = 1;
        o->DatabarOptions = 255;
    }
    std::vector<Found> ScanPage(const kbtest::Page &page, int orientation = 5) {
        _qv_init_results(s);
        s->nFoundBeforePage = 0;
        s->passOrientation = u16(orientation);
        s->bForwardPass = s->bBackwardPass = 1;
        kbtest::PixelBuffer buffer = kbtest::To1Bit(page);
        QVBitmap bm = buffer.bitmap();
        kbtest::ScanWholeBitmap(s, &bm, 300.0f, false);
        return kbtest::FoundList(s);
    }
    // The DataBar values of the found list.
    std::vector<std::string> Values(const std::vector<Found> &found) {
        std::vector<std::string> v;
        for (const Found &f : found)
            if (f.type == "DATABAR") v.push_back(f.value);
        return v;
    }
};

TEST_F(DatabarPages, SeededGtinSymbolsOfEveryGtinFormReadExactly) {
    const int forms[] = {BARCODE_DBAR_OMN, BARCODE_DBAR_STK, BARCODE_DBAR_OMNSTK, BARCODE_DBAR_LTD};
    std::mt19937 gen(24724);
    for (int n = 0; n < 80; ++n) {
        const int form = forms[n % 4];
        std::string digits = Digits(gen, 13);
        if (form == BARCODE_DBAR_LTD) digits[0] = char('0' + gen() % 2);  // Limited holds 0 or 1 first
        // Stacked at one pixel a module has a top row of 5 lines: fewer than the
        // store's occurrence count asks for, so it starts at two.
        const int px = form == BARCODE_DBAR_STK ? 2 + (n / 4) % 4 : 1 + (n / 4) % 5;
        SCOPED_TRACE("case " + std::to_string(n) + " form " + std::to_string(form) + " <" + digits + "> at " +
                     std::to_string(px));
        const std::vector<std::string> v = Values(ScanPage(kbtest::PageWithSymbol(Render(form, digits, px), 20)));
        EXPECT_EQ(v, std::vector<std::string>{Gtin(digits)});
    }
}

}  // namespace
