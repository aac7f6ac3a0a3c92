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
    explicit ZbarReader(const ReaderSettings &settings) : settings_(settings) { scanner_ = NewScanner(settings_); }
    ~ZbarReader() override { zbar::zbar_image_scanner_destroy(scanner_); }
    const char *name() const override { return "ZBar"; }
    std::vector<Read> read(const GreyPage &page, const std::string &) override {
        // ZBar's decoder keeps state from one image to the next (its DataBar reader
        // joins segments of earlier images), so that what it reads from an image
        // depends on the images its scanner read before. The condition images, read
        // in no fixed order on many threads, each get a scanner of their own.
        if (settings_.conditions) {
            zbar::zbar_image_scanner_destroy(scanner_);
            scanner_ = NewScanner(settings_);
        }
        zbar::zbar_image_t *image = zbar::zbar_image_create();
        zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(image, page.width, page.height);
        zbar::zbar_image_set_data(image, page.pixels.data(), page.pixels.size(), nullptr);
        std::vector<Read> out;
        if (zbar::zbar_scan_image(scanner_, image) > 0) {
            for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s;
                 s = zbar::zbar_symbol_next(s)) {
                const char *data = zbar::zbar_symbol_get_data(s);
                unsigned len = zbar::zbar_symbol_get_data_length(s);
                if (settings_.addOns && zbar::zbar_symbol_get_type(s) == zbar::ZBAR_COMPOSITE) {
                    out.push_back(Composite(s));
                    continue;
                }
                out.push_back({ZbarName(zbar::zbar_symbol_get_type(s)), std::string(data, len)});
            }
        }
        zbar::zbar_image_destroy(image);
        return out;
    }

private:
    // Every symbology on, or with ReaderSettings::defaults ZBar's own
    // configuration (UPC-A then comes as EAN-13; UPC-E and the add-ons are off).
    static zbar::zbar_image_scanner_t *NewScanner(const ReaderSettings &settings) {
        zbar::zbar_image_scanner_t *s = zbar::zbar_image_scanner_create();
        if (!settings.defaults) zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
        return s;
    }

    // An EAN/UPC symbol with its add-on comes as one composite symbol whose data
    // runs the two values together: given here as the main symbol's type and
    // "main add-on", as the other readers give it.
    static Read Composite(const zbar::zbar_symbol_t *s) {
        Read r{"OTHER", ""};
        std::string main, addOn;
        const zbar::zbar_symbol_set_t *parts = zbar::zbar_symbol_get_components(s);
        for (const zbar::zbar_symbol_t *p = parts ? zbar::zbar_symbol_set_first_symbol(parts) : nullptr; p;
             p = zbar::zbar_symbol_next(p)) {
            const std::string text(zbar::zbar_symbol_get_data(p), zbar::zbar_symbol_get_data_length(p));
            const zbar::zbar_symbol_type_t t = zbar::zbar_symbol_get_type(p);
            if (t == zbar::ZBAR_EAN2 || t == zbar::ZBAR_EAN5) {
                addOn = text;
            } else {
                main = text;
                r.symbology = ZbarName(t);
            }
        }
        r.text = addOn.empty() ? main : main + " " + addOn;
        return r;
    }

    ReaderSettings settings_;
    zbar::zbar_image_scanner_t *scanner_;
};

}  // namespace

// Every ZBar symbology is on (unless its defaults are asked for), its EAN-2 and EAN-5 add-on readers among them.
std::unique_ptr<Reader> MakeZbarReader(const ReaderSettings &settings) { return std::make_unique<ZbarReader>(settings); }
