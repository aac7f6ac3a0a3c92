// ZBar as a peer of the benchmark, reading the same grey pixels.

#include <zbar.h>

#include <cstring>

#include "readers.h"

namespace {

// Adapts ZBar to the benchmark's Reader interface. One scanner is made with the reader and reused
// for each page, while an image is built and destroyed inside every read. Symbols found come back
// as pairs of type name and text, with ZBar's types folded into a smaller set of names: both
// DataBar variants, for instance, become "DATABAR".
std::string ZbarName(zbar::zbar_symbol_type_t t) {
    switch (t) {
    case zbar::ZBAR_EAN8: return "EAN8";
    case zbar::ZBAR_UPCE: return "UPCE";
    case zbar::ZBAR_UPCA: return "UPCA";
    case zbar::ZBAR_EAN13:
    case zbar::ZBAR_ISBN13:
    case zbar::ZBAR_ISBN10: return "EAN13";
    case zbar::ZBAR_I25: return "CODE25";
    case zbar::ZBAR_DATABAR:
    case zbar::ZBAR_DATABAR_EXP: return "DATABAR";
    case zbar::ZBAR_CODABAR: return "CODABAR";
    case zbar::ZBAR_CODE39: return "CODE39";
    case zbar::ZBAR_PDF417: return "PDF417";
    case zbar::ZBAR_QRCODE: return "QRCODE";
    case zbar::ZBAR_CODE93: return "CODE93";
    case zbar::ZBAR_CODE128: return "CODE128";
    default: return "OTHER";
    }
}

class ZbarReader : public Reader {
public:
    ZbarReader() {
        scanner_ = zbar::zbar_image_scanner_create();
        // ZBAR_NONE addresses all symbologies at once, so none needs enabling by itself.
        zbar::zbar_image_scanner_set_config(scanner_, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    }
    ~ZbarReader() override { zbar::zbar_image_scanner_destroy(scanner_); }
    const char *name() const override { return "ZBar"; }
    std::vector<Read> read(const GreyPage &page, const std::string &) override {
        zbar::zbar_image_t *image = zbar::zbar_image_create();
        // Y800 means one grey byte per pixel, with no padding between rows.
        zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(image, page.width, page.height);
        // The image borrows the page's pixels; the null handler keeps ZBar from freeing them.
        zbar::zbar_image_set_data(image, page.pixels.data(), page.pixels.size(), nullptr);
        std::vector<Read> out;
        // A failed scan (negative) and an empty page (0) both give an empty list.
        if (zbar::zbar_scan_image(scanner_, image) > 0) {
            for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s;
                 s = zbar::zbar_symbol_next(s)) {
                const char *data = zbar::zbar_symbol_get_data(s);
                // The explicit length keeps zero bytes inside binary data.
                unsigned len = zbar::zbar_symbol_get_data_length(s);
                out.push_back({ZbarName(zbar::zbar_symbol_get_type(s)), std::string(data, len)});
            }
        }
        // Symbols belong to the image, so their text is copied out before this.
        zbar::zbar_image_destroy(image);
        return out;
    }

private:
    zbar::zbar_image_scanner_t *scanner_;
};

}  // namespace

std::unique_ptr<Reader> MakeZbarReader() { return std::make_unique<ZbarReader>(); }
