// QR Code end to end: zint symbols on pages read through the page drivers.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "support/linear_lines.h"
#include "support/qr_symbols.h"

namespace {

using kbtest::Printable;
using kbtest::QrFound;

class QrPages : public kbtest::SessionTest {
protected:
    void Configure() override {
        _qv_clear_symbologies(o);
        o->ReadQRCode = 1;
    }
    std::vector<QrFound> Read(const kbtest::Page &page, bool grey = false) {
        return kbtest::ReadQrPage(s, page, grey);
    }
};

TEST_F(QrPages, Smoke) {
    kbtest::Symbol sym = kbtest::RenderQr("Hello QR", 4);
    ASSERT_TRUE(sym.ok()) << sym.error;
    kbtest::Page page = kbtest::PageWithSymbol(sym, 40);
    for (bool grey : {false, true}) {
        std::vector<QrFound> found = Read(page, grey);
        ASSERT_EQ(found.size(), 1u) << grey;
        EXPECT_EQ(found[0].value, "Hello QR");
        EXPECT_EQ(found[0].type, "QRCODE");
    }
}

}  // namespace
