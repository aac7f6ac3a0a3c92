// Writes the seed corpora of the fuzz targets under the folder given, one
// subfolder a target: small pages holding real symbols from zint, written by the
// tests' own file writers (and by the library's settings and dump writers).
// Seeds are made at build time and never stored.
#include <sys/stat.h>
#include <zint.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/state.h"
#include "files/bmp.h"
#include "files/xml_settings.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/pdf_test_writer.h"
#include "support/symbol_page.h"

using kbtest::Bytes;
using kbtest::Page;

namespace {

// Renders four symbol pages once and hands them to one seeder after another, which encode them as
// images, documents, run lists or raw scan inputs. Encoded bytes pass through Save, while the
// library's own writers get a path built from Folder and write the file themselves. g_root is the
// shared state: main sets it before the first seeder runs, and Folder puts each target's subfolder
// under it. A step that reports failure ends the program with status 1, so a build step that
// checks the status does not go on with half a corpus.
std::string g_root;

// Called again for each file of a target, so mkdir usually finds the folder there and its result
// is not looked at; a folder that could not be made shows up when the file is written. mkdir makes
// one level only, which is why main creates g_root first.
std::string Folder(const std::string &target) {
    const std::string path = g_root + "/" + target;
    ::mkdir(path.c_str(), 0755);
    return path;
}

void Save(const std::string &target, const std::string &name, const Bytes &bytes) {
    // An encoder can report success and still give no bytes; stopping here keeps an empty seed out
    // of the corpus.
    if (bytes.empty()) {
        std::fprintf(stderr, "make_seeds: %s/%s came out empty\n", target.c_str(), name.c_str());
        std::exit(1);
    }
    if (!kbtest::WriteFile(Folder(target) + "/" + name, bytes)) std::exit(1);
}

void SaveText(const std::string &target, const std::string &name, const std::string &text) {
    Save(target, name, Bytes(text.begin(), text.end()));
}

Bytes Must(bool ok, Bytes bytes, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", what);
        std::exit(1);
    }
    return bytes;
}

// A small page with the symbol drawn at a fractional module size, as a scan shows it.
Page SymbolPage(int symbology, const std::string &text, int modulePx, double scale) {
    // zint symbols are rendered with whole pixels per module, and the resize below makes the
    // fraction: 1 pixel at scale 1.3 gives 1.3 pixels a module, 2 at 0.8 gives 1.6.
    kbtest::Symbol symbol = kbtest::RenderSymbol(symbology, text, modulePx);
    if (!symbol.ok()) {
        std::fprintf(stderr, "make_seeds: zint: %s\n", symbol.error.c_str());
        std::exit(1);
    }
    Page page = kbtest::PageWithSymbol(symbol, 4);
    // The cast cuts the fraction off, so a width of 101 at 1.3 becomes 131; neither side goes
    // below 8.
    return kbtest::Resize(page, std::max(8, int(page.width * scale)), std::max(8, int(page.height * scale)));
}

// The initializers render when main creates the object, so a symbol zint refuses ends the program
// before any seed is written.
struct Pages {
    Page linear = SymbolPage(BARCODE_CODE128, "FUZZ-128", 1, 1.3);
    Page qr = SymbolPage(BARCODE_QRCODE, "fuzz", 2, 0.8);
    Page dm = SymbolPage(BARCODE_DATAMATRIX, "fuzz", 2, 0.9);
    Page pdf417 = SymbolPage(BARCODE_PDF417, "fuzz", 1, 1.0);
};

void TiffSeeds(const Pages &p) {
    using kbtest::TiffCompression;
    using kbtest::TiffPixels;
    struct Case {
        const char *name;
        TiffPixels pixels;
        TiffCompression compression;
        // 16 in the one tiled case, 0 in the others.
        int tile;
        bool planar;
    };
    const Case cases[] = {
        {"bilevel-none", TiffPixels::Bilevel, TiffCompression::None, 0, false},
        {"bilevel-g4", TiffPixels::Bilevel, TiffCompression::Group4, 0, false},
        {"bilevel-g3-1d", TiffPixels::Bilevel, TiffCompression::Group3_1D, 0, false},
        {"bilevel-g3-2d", TiffPixels::Bilevel, TiffCompression::Group3_2D, 0, false},
        {"bilevel-packbits-tiled", TiffPixels::Bilevel, TiffCompression::PackBits, 16, false},
        {"grey2-lzw", TiffPixels::Grey2, TiffCompression::Lzw, 0, false},
        {"grey4-none", TiffPixels::Grey4, TiffCompression::None, 0, false},
        {"grey8-deflate", TiffPixels::Grey8, TiffCompression::Deflate, 0, false},
        {"grey16-none", TiffPixels::Grey16, TiffCompression::None, 0, false},
        {"rgb-jpeg", TiffPixels::Rgb, TiffCompression::Jpeg, 0, false},
        {"rgb-planar", TiffPixels::Rgb, TiffCompression::None, 0, true},
        {"cmyk-lzw", TiffPixels::Cmyk, TiffCompression::Lzw, 0, false},
        {"palette8", TiffPixels::Palette8, TiffCompression::None, 0, false},
        {"palette4", TiffPixels::Palette4, TiffCompression::PackBits, 0, false},
    };
    for (const Case &c : cases) {
        kbtest::TiffPageOptions o;
        o.pixels = c.pixels;
        o.compression = c.compression;
        o.tileSize = c.tile;
        o.planarSeparate = c.planar;
        // Few rows a strip, so that a page taller than 8 rows is spread over several strips.
        o.rowsPerStrip = 8;
        Bytes out;
        Save("tiff", std::string(c.name) + ".tif", Must(kbtest::WriteTiff(out, p.linear, o), out, c.name));
    }
    kbtest::TiffPageOptions g4;
    g4.compression = TiffCompression::Group4;
    // The entries point into p, which must outlive the write. Directories of different coding
    // follow each other in one file, and three are few enough for TiffInput to load each of them
    // singly.
    std::vector<kbtest::TiffPageEntry> pages = {{&p.linear, g4}, {&p.qr, {}}, {&p.dm, g4}};
    Bytes out;
    Save("tiff", "three-pages.tif", Must(kbtest::WriteTiff(out, pages), out, "three pages"));
    Bytes old;
    Save("tiff", "old-jpeg.tif", Must(kbtest::WriteOldJpegTiff(old, p.linear), old, "old JPEG"));
}

void ImageSeeds(const Pages &p) {
    for (int bits : {1, 4, 8, 24, 32}) {
        for (bool topDown : {false, true}) {
            kbtest::BmpOptions o;
            o.bitsPerPixel = bits;
            o.topDown = topDown;
            // Tied to topDown, so ten files cover both row orders and both forms of the size field
            // without doubling the set.
            o.zeroSizeImage = topDown;
            Bytes out;
            Save("bmp", "bmp" + std::to_string(bits) + (topDown ? "-top" : "") + ".bmp",
                 Must(kbtest::WriteBmp(out, bits == 8 ? p.qr : p.linear, o), out, "BMP"));
        }
    }
    // Bitmap dumps, by the library's own writer.
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    for (int bits : {1, 8, 24}) {
        // The depth also picks the page: 1 bit takes the linear symbol, 8 bits the QR code and 24
        // bits the Data Matrix.
        kbtest::PixelBuffer buffer = bits == 1   ? kbtest::To1Bit(p.linear, kbtest::RowOrder::TopDown)
                                     : bits == 8 ? kbtest::ToGrey8(p.qr, kbtest::RowOrder::TopDown)
                                                 : kbtest::ToBgr24(p.dm, kbtest::RowOrder::TopDown);
        KbBitmap *bitmap = kbCreateBitmap(buffer.width, buffer.height, bits, buffer.bytes.data(), buffer.stride,
                                          nullptr, 0);
        // The library writes this file itself, past Save, so Folder has to be called here to have
        // the subfolder made.
        const std::string path = Folder("bmp") + "/dump" + std::to_string(bits) + ".dat";
        // A bitmap that could not be created is caught first and never reaches the dump writer.
        if (!bitmap || !_qv_save_bitmap_dump(instance, reinterpret_cast<HBITMAP>(bitmap), path.c_str())) {
            std::fprintf(stderr, "make_seeds: cannot write a bitmap dump\n");
            std::exit(1);
        }
        kbDeleteBitmap(bitmap);
    }
    mtDestroyBarcodeInstance(instance);

    for (bool rgb : {false, true}) {
        kbtest::JpegOptions o;
        o.rgb = rgb;
        o.quality = 60;
        Bytes out;
        Save("jpeg", rgb ? "rgb.jpg" : "grey.jpg", Must(kbtest::WriteJpeg(out, p.linear, o), out, "JPEG"));
    }
    using kbtest::PngPixels;
    const PngPixels pngs[] = {PngPixels::Grey1, PngPixels::Grey8, PngPixels::Grey16, PngPixels::GreyAlpha,
                              PngPixels::Rgb, PngPixels::Rgba, PngPixels::Palette8};
    for (size_t k = 0; k < sizeof pngs / sizeof pngs[0]; ++k) {
        kbtest::PngOptions o;
        o.pixels = pngs[k];
        // Odd positions are interlaced: Grey8, GreyAlpha and Rgba. The file number is the position
        // too, so png3.png is the interlaced GreyAlpha image.
        o.interlaced = k % 2 == 1;
        Bytes out;
        Save("png", "png" + std::to_string(k) + ".png", Must(kbtest::WritePng(out, p.qr, o), out, "PNG"));
    }
    for (int colors : {2, 256}) {
        for (bool interlaced : {false, true}) {
            kbtest::GifOptions o;
            o.colors = colors;
            o.interlaced = interlaced;
            Bytes out;
            Save("gif", "gif" + std::to_string(colors) + (interlaced ? "-i" : "") + ".gif",
                 Must(kbtest::WriteGif(out, p.dm, o), out, "GIF"));
        }
    }
}

void PdfSeeds(const Pages &p) {
    using kbtest::PdfCoding;
    const PdfCoding codings[] = {PdfCoding::Group4, PdfCoding::Jpeg, PdfCoding::JpegRgb, PdfCoding::Flate,
                                 PdfCoding::FlateBits, PdfCoding::FlateMinIsWhite, PdfCoding::ImageMask};
    int n = 0;
    for (PdfCoding coding : codings) {
        kbtest::PdfPage page;
        page.width = 144;
        page.height = 144;
        // n is raised only when the file is saved, so the seven codings get 0, 90, 180, 270, 0, 90
        // and 180 degrees.
        page.rotate = (n % 4) * 90;
        kbtest::PdfImage image;
        // Only the address is kept, so p must live until WritePdf is done. The 120 by 60 image
        // placed at 8, 8 stays inside the 144 by 144 page.
        image.page = &p.linear;
        image.coding = coding;
        image.x = 8;
        image.y = 8;
        image.width = 120;
        image.height = 60;
        page.images.push_back(image);
        Bytes out;
        Save("pdf", "image" + std::to_string(n++) + ".pdf", Must(kbtest::WritePdf(out, {page}), out, "PDF"));
    }
    kbtest::PdfPage bars;
    bars.width = 200;
    bars.height = 100;
    // Bars start 7 apart, from 10 to 87, and are 1, 2 and 3 wide in turn, which leaves at least 4
    // between them. The cast is needed because braces do not allow an int variable expression to
    // narrow to double.
    for (int k = 0; k < 12; ++k) bars.bars.push_back({10.0 + k * 7, 10, double(1 + k % 3), 50});
    bars.text = "fuzz";
    kbtest::PdfPage second;
    second.text = "second page";
    Bytes out;
    Save("pdf", "bars-two-pages.pdf", Must(kbtest::WritePdf(out, {bars, second}), out, "PDF"));
}

void SettingsSeeds() {
    BarcodeState *s = _qv_create_session();
    const std::string exported = Folder("settings") + "/default.xml";
    // Exported before any option is changed, so that this seed holds the settings of a fresh
    // session.
    if (!s || !_qv_export_xml_settings(s, exported.c_str())) std::exit(1);
    // Two blocks, texts with every escape, and a long pattern.
    s->pOptions->ReadQRCode = 1;
    _qv_copy_text(s->pOptions->Pattern, sizeof s->pOptions->Pattern, "^[0-9]{3}<&>\"'$");
    _qv_add_options_set(s);
    s->pOptions->ReadDataMatrix = 1;
    s->pOptions->PageNo = 2;
    const std::string two = Folder("settings") + "/two-blocks.xml";
    if (!_qv_export_xml_settings(s, two.c_str())) std::exit(1);
    _qv_free_session(s);
    // Written by hand for forms beyond XML's five predefined entities: &AMP; in capitals and the
    // unknown &x;. It also has an element closed in its own tag, a CR LF line end, a number padded
    // with spaces and a negative one.
    SaveText("settings", "entities.xml",
             "<Properties><Pattern>&lt;a&gt;&amp;&quot;&apos;&AMP;&x;</Pattern>\r\n<ReadCode39 />"
             "<MinLength>  4  </MinLength><TimeOut>-1</TimeOut></Properties>");
}

void BatchSeeds() {
    const std::string head = "<xml version='1.0' encoding='iso-8859-1'>\n<KavrelBarcode>\n";
    // The jobs only name their files; this program creates neither a.bmp nor the others.
    SaveText("batch", "file.xml", head + "<process>\n<file>a.bmp</file>\n</process>\n</KavrelBarcode>\n");
    SaveText("batch", "folder.xml",
             head + "<process>\n<folder>sub</folder>\n<file>b.bmp</file>\n<file>missing.tif</file>\n</process>\n"
                    "<process><folder>nowhere</folder></process>\n</KavrelBarcode>\n");
    // Ends inside the file element with nothing closed, to reach the end of the text in the middle
    // of a job.
    SaveText("batch", "cut.xml", "<KavrelBarcode><process><file>a.bmp");
}

// Module widths along the middle row of a symbol at one pixel a module, white first.
std::vector<uint16_t> MiddleRow(const kbtest::Symbol &symbol, int px) {
    // Pixels W W D D D W at px 2 give 4, 6, 2 and then a closing 2. A row that starts dark first
    // stores a run of 0, which keeps white at the even positions; RunsInput accepts an empty run
    // only there.
    std::vector<uint16_t> runs;
    const int y = symbol.height / 2;
    bool dark = false;
    int run = 0;
    for (int x = 0; x < symbol.width; ++x) {
        const bool d = symbol.at(x, y) < 128;
        if (d != dark) {
            runs.push_back(uint16_t(run * px));
            run = 0;
            dark = d;
        }
        ++run;
    }
    runs.push_back(uint16_t(run * px));
    // RunsInput drops the last run of an odd count, so without this extra bar the white at the end
    // of the row would be lost.
    if (runs.size() & 1) runs.push_back(uint16_t(px));
    return runs;
}

void RunSeeds() {
    struct Case {
        int symbology;
        const char *text;
    };
    const Case cases[] = {{BARCODE_CODE39, "FUZZ39"},      {BARCODE_EANX, "5901234123457"},
                          {BARCODE_EANX, "96385074"},      {BARCODE_UPCE, "01234565"},
                          {BARCODE_CODE128, "Fuzz128"},     {BARCODE_C25INTER, "123456"},
                          {BARCODE_C25MATRIX, "123456"},   {BARCODE_C25IND, "123456"},
                          {BARCODE_CODABAR, "A123456B"},   {BARCODE_CODE93, "FUZZ93"},
                          {BARCODE_PDF417, "fuzz"},        {BARCODE_MICROPDF417, "fuzz"},
                          {BARCODE_DBAR_OMN, "0123456789012"}, {BARCODE_QRCODE, "fuzz"},
                          {BARCODE_DATAMATRIX, "fuzz"}};
    int n = 0;
    for (const Case &c : cases) {
        kbtest::Symbol symbol = kbtest::RenderSymbol(c.symbology, c.text, 1);
        if (!symbol.ok()) std::exit(1);
        for (int px : {2, 3}) {
            std::vector<uint16_t> runs = MiddleRow(symbol, px);
            // Every reader at once, and the readers alone (the target picks the entry).
            for (int choice = 0; choice < 18; choice += 17) {
                // The top bit announces two-byte widths, stored low byte first as RunsInput reads
                // them: 300 becomes 44, 1. Row 12 lies in the middle of the 24-row page.
                Bytes seed = {uint8_t(choice | 0x80), 12};
                for (uint16_t r : runs) seed.push_back(uint8_t(r)), seed.push_back(uint8_t(r >> 8));
                Save("runs", "runs" + std::to_string(n++), seed);
            }
            // The top bit is clear, so widths take one byte. n grows by three from one narrow seed
            // to the next, and over the 30 of them the choice takes each value from 1 to 17.
            Bytes narrow = {uint8_t(1 + n % 17), 3};
            // Clipped rather than cut to the low byte, which would turn a run of 300 into 44.
            for (uint16_t r : runs) narrow.push_back(uint8_t(std::min<int>(r, 255)));
            Save("runs", "runs" + std::to_string(n++), narrow);
        }
    }
}

void ScanSeeds(const Pages &p) {
    int n = 0;
    for (const Page *page : {&p.linear, &p.qr, &p.dm, &p.pdf417}) {
        // 8 bits: width 4 + byte 1.
        Page grey = kbtest::Resize(*page, std::min(259, page->width), std::min(200, page->height));
        // Flags 0 mean 8 bits with the options off. The width is at most 259, since 4 + 255 is the
        // most the byte can say; a width of 100 is stored as 96.
        Bytes seed = {0, uint8_t(grey.width - 4)};
        seed.insert(seed.end(), grey.grey.begin(), grey.grey.end());
        Save("scan", "grey" + std::to_string(n), seed);
        // 1 bit: width 8 + 4 x byte 1, a set bit black.
        const int width = std::min(1028, (std::max(8, page->width) / 4) * 4);
        // The width was rounded down to a multiple of 4 so that the byte gives it back exactly:
        // 131 becomes 128, stored as 30, and 8 + 4 x 30 is 128. The limit of 1028 is 8 + 4 x 255.
        Page mono = kbtest::Resize(*page, width, std::min(200, page->height));
        // Bit 0 selects 1 bit a pixel, and n goes into bits 2 and 3, so the four pages run through
        // the combinations of SkewedLinear and UseOverSampling with flags 1, 5, 9 and 13.
        Bytes bits = {uint8_t(1 | (n << 2)), uint8_t((width - 8) / 4)};
        kbtest::PixelBuffer packed = kbtest::To1Bit(mono, kbtest::RowOrder::TopDown, kbtest::BitSense::SetIsBlack,
                                                   128, 1);
        // ScanInput finds the height by dividing the byte count by the packed row size, 17 bytes
        // for a width of 132, so padded rows would shift the picture and change its height.
        bits.insert(bits.end(), packed.bytes.begin(), packed.bytes.end());
        Save("scan", "mono" + std::to_string(n++), bits);
    }
}

}  // namespace

// Returns 2 for a wrong call, apart from the 1 of a failed seed. The parent of FOLDER must exist
// already.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    const Pages pages;
    TiffSeeds(pages);
    ImageSeeds(pages);
    PdfSeeds(pages);
    SettingsSeeds();
    BatchSeeds();
    RunSeeds();
    ScanSeeds(pages);
    return 0;
}
