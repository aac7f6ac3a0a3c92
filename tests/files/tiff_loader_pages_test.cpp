// Page kinds of the TIFF loader that a file may mix: the fax row doubling is a
// property of each page (only a doubled page's rectangles are halved), and a
// 2-bit page is read as grey with its four levels spread over 0..255.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "files/tiff_loader.h"
#include "files/tiff_pages.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;

std::string TempFile(const char *name) {
    // A folder of this process's own: what a failed test leaves in it goes with it
    // when the program ends.
    static kbtest::TempDir dir;
    return dir.File(name);
}

// A page with one Code 39 symbol whose bars span rows top..top + height.
Page SymbolPage(const char *value, int top) {
    Page page = kbtest::MakePage(520, 260, 255);
    kbtest::SymbolOptions so;
    so.heightModules = 40;
    kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, value, 2, so), 20, top);
    return page;
}

TEST(TiffLoaderPages, FaxDoublingIsAPropertyOfEachPage) {
    struct Case {
        const char *name;
        bool firstIsFax;
    } const cases[] = {{"fax page, then a normal page", true}, {"normal page, then a fax page", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Page fax = SymbolPage("FAXPAGE", 40), normal = SymbolPage("NORMAL", 120);
        kbtest::TiffPageOptions faxTags, normalTags;
        faxTags.xdpi = 204, faxTags.ydpi = 98;
        faxTags.compression = normalTags.compression = kbtest::TiffCompression::Group4;
        std::vector<kbtest::TiffPageEntry> entries;
        if (c.firstIsFax) {
            entries = {{&fax, faxTags}, {&normal, normalTags}};
        } else {
            entries = {{&normal, normalTags}, {&fax, faxTags}};
        }
        const std::string path = TempFile("mixed.tif");
        ASSERT_TRUE(kbtest::WriteTiff(path, entries));

        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        s->pOptions->MultipleRead = 1;
        char **values = nullptr, **types = nullptr;
        ASSERT_EQ(QVReadBarCodeFromTiff(s, path.c_str(), &values, &types), 2);
        for (int i = 0; i < 2; ++i) {
            const bool isFax = std::string(values[i]) == "FAXPAGE";
            const Page &page = isFax ? fax : normal;
            SCOPED_TRACE(values[i]);
            int32_t left, top, right, bottom;
            ASSERT_GE(_qv_get_result_rect(s, i, &left, &top, &right, &bottom), 1);
            // Rectangles lie in the file's own rows on either kind of page.
            const auto &sym = page.symbols[0];
            EXPECT_GE(top, sym.top - 4);
            EXPECT_LE(bottom, sym.bottom + 4);
            EXPECT_GT(bottom - top, (sym.bottom - sym.top) / 3);
        }
        _qv_free_session(s);
        unlink(path.c_str());
    }
}

TEST(TiffLoaderPages, TwoBitPagesAreReadAsGrey) {
    Page page = kbtest::MakePage(64, 16, 255);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 8; ++y) page.at(x, y) = uint8_t(x * 4);
    kbtest::FillRect(page, 0, 8, 32, 16, 0);
    struct Case {
        const char *name;
        bool minIsWhite;
        int tile;
    } const cases[] = {{"min-is-white strips", true, 0}, {"min-is-black strips", false, 0}, {"min-is-white tiles", true, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kbtest::TiffPageOptions o;
        o.pixels = kbtest::TiffPixels::Grey2;
        o.minIsWhite = c.minIsWhite;
        o.tileSize = c.tile;
        Bytes tiff;
        ASSERT_TRUE(kbtest::WriteTiff(tiff, page, o));
        BarcodeState *s = _qv_create_session();
        TIFF *t = _qv_tiff_open_memory(s, tiff.data(), tiff.size());
        ASSERT_NE(t, nullptr);
        uint16_t photometric = 9;
        QVBitmap *bm = _QVLoadTifPage(s, t, nullptr, &photometric);
        TIFFClose(t);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->bmBitsPixel, 8);
        EXPECT_EQ(photometric, 1);
        EXPECT_EQ(bm->bmWidth, 64);
        EXPECT_EQ(bm->bmHeight, 16);
        // libtiff's own rendering of the page (in strips: its RGBA reader does not
        // take 2-bit tiles) spreads the levels the same way.
        kbtest::TiffPageOptions strips = o;
        strips.tileSize = 0;
        Bytes stripTiff;
        ASSERT_TRUE(kbtest::WriteTiff(stripTiff, page, strips));
        const std::vector<Page> rendered = kbtest::ReadTiffPages(stripTiff);
        ASSERT_EQ(rendered.size(), 1u);
        const auto *px = static_cast<const uint8_t *>(bm->bmBits);
        // Bottom-up: the page's row y is stored row 15 - y; 0 is black.
        std::set<int> levels;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                const int v = px[(15 - y) * bm->bmWidthBytes + x];
                levels.insert(v);
                EXPECT_EQ(v, rendered[0].at(x, y)) << x << "," << y;
            }
        EXPECT_EQ(levels, (std::set<int>{0, 85, 170, 255}));
        std::free(bm->bmBits);
        std::free(bm);
        _qv_free_session(s);
    }
}

}  // namespace
