// ZXing-C++ as a peer of the benchmark, reading the same grey pixels.

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "readers.h"

namespace {

std::string ZxingName(ZXing::BarcodeFormat f) {
    using F = ZXing::BarcodeFormat;
    switch (f) {
    case F::Codabar: return "CODABAR";
    case F::Code39: return "CODE39";
    case F::Code93: return "CODE93";
    case F::Code128: return "CODE128";
    case F::DataBar:
    case F::DataBarExpanded: return "DATABAR";
    case F::DataMatrix: return "DATAMATRIX";
    case F::EAN8: return "EAN8";
    case F::EAN13: return "EAN13";
    case F::ITF: return "CODE25";
    case F::PDF417: return "PDF417";
    case F::QRCode:
    case F::MicroQRCode: return "QRCODE";
    case F::UPCA: return "UPCA";
    case F::UPCE: return "UPCE";
    default: return "OTHER";
    }
}

class ZxingReader : public Reader {
public:
    explicit ZxingReader(const ReaderSettings &settings) : settings_(settings) {}
    const char *name() const override { return "ZXing-C++"; }
    void onlyThese(const std::vector<std::string> &symbologies) override {
        using F = ZXing::BarcodeFormat;
        static const std::pair<const char *, ZXing::BarcodeFormats> kFormatOf[] = {
            {"CODE39", F::Code39}, {"CODE128", F::Code128}, {"CODE25", F::ITF},     {"CODABAR", F::Codabar},
            {"CODE93", F::Code93}, {"EAN13", F::EAN13},     {"EAN8", F::EAN8},      {"UPCA", F::UPCA},
            {"UPCE", F::UPCE},     {"PDF417", F::PDF417},   {"DATAMATRIX", F::DataMatrix}, {"QRCODE", F::QRCode}};
        // DataBar is left out as on every document page (see read).
        pageFormats_ = ZXing::BarcodeFormats();
        for (const std::string &name : symbologies)
            for (const auto &f : kFormatOf)
                if (name == f.first) pageFormats_ |= f.second;
    }

    std::vector<Read> read(const GreyPage &page, const std::string &) override {
        if (settings_.defaults) return ReadWithDefaults(page);
        // Debian's ZXing 1.4 aborts on an assertion while it merges several reads of
        // one linear symbol (fixed upstream later): with its own rotation pass, or
        // asked for more than one symbol. So the page is read one symbol at a time,
        // upright and turned by 90 degrees here, and each symbol found is painted
        // white before the next read.
        work_ = page.pixels;
        ZXing::DecodeHints hints;
        hints.setTryHarder(true).setTryRotate(false).setMaxNumberOfSymbols(1);
        // Its DataBar reader trips the same assertion even then, so ZXing is not
        // asked for DataBar at all: the report shows it reading none.
        using F = ZXing::BarcodeFormat;
        ZXing::BarcodeFormats formats = F::Codabar | F::Code39 | F::Code93 | F::Code128 | F::EAN8 | F::EAN13 | F::ITF |
                                        F::UPCA | F::UPCE | F::DataMatrix | F::PDF417 | F::QRCode | F::MicroQRCode |
                                        F::Aztec | F::MaxiCode;
        // The condition images hold one symbol each, where the assertion is rare:
        // there it is asked for DataBar, and a few images that stop its process
        // count as not read by it (the report says how many).
        if (settings_.conditions) formats |= F::DataBar | F::DataBarExpanded;
        if (settings_.twoD) formats = F::DataMatrix | F::PDF417 | F::QRCode;
        if (settings_.pageSymbologies) formats = pageFormats_;
        std::vector<Read> out;
        // A page that holds none of the formats it reads costs it nothing.
        if (formats.empty()) return out;
        hints.setFormats(formats);
        if (settings_.addOns) hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
        for (int round = 0; round < 8; round++) {
            ZXing::ImageView view(work_.data(), page.width, page.height, ZXing::ImageFormat::Lum);
            bool turned = false;
            ZXing::Result r = ZXing::ReadBarcode(view, hints);
            if (!r.isValid()) {
                r = ZXing::ReadBarcode(view.rotated(90), hints);
                turned = true;
            }
            if (!r.isValid()) break;
            out.push_back({ZxingName(r.format()), r.text()});
            if (!PaintOut(page, r, turned)) break;
        }
        if (formats.testFlag(F::DataMatrix)) ReadDataMatrixWindows(page, out);
        return out;
    }

private:
    // ZXing-C++ as a caller takes it: its default hints (every format, trying
    // harder and turned). Asked for every symbol at once, Debian's 1.4 stops on
    // the assertion above on most pages, so it is asked for the first symbol
    // again and again, each one found painted white (its own rotation pass finds
    // the symbols it turns for; no DataMatrix windows: those are not its default).
    std::vector<Read> ReadWithDefaults(const GreyPage &page) {
        work_ = page.pixels;
        std::vector<Read> out;
        const ZXing::DecodeHints hints;
        for (int round = 0; round < 8; round++) {
            ZXing::ImageView view(work_.data(), page.width, page.height, ZXing::ImageFormat::Lum);
            ZXing::Result r = ZXing::ReadBarcode(view, hints);
            if (!r.isValid()) break;
            // The same symbol again: where it lies was not painted out.
            const Read read{ZxingName(r.format()), r.text()};
            if (std::any_of(out.begin(), out.end(), [&](const Read &o) { return o.symbology == read.symbology && o.text == read.text; }))
                break;
            out.push_back(read);
            if (!PaintOut(page, r, false)) break;
        }
        return out;
    }

    // Paints the symbol found white, with a margin: a linear symbol's position
    // is the line it was read on, so it is widened to the bars above and below.
    // False when its position is empty.
    bool PaintOut(const GreyPage &page, const ZXing::Result &r, bool turned) {
        int l = page.width, t = page.height, rt = 0, b = 0;
        for (int i = 0; i < 4; i++) {
            // A point (x', y') of the turned view is (y', height - 1 - x') of the page.
            int x = turned ? r.position()[i].y : r.position()[i].x;
            int y = turned ? page.height - 1 - r.position()[i].x : r.position()[i].y;
            l = std::min(l, x), rt = std::max(rt, x), t = std::min(t, y), b = std::max(b, y);
        }
        int grow = std::max(8, (rt - l + b - t) / 4);
        l = std::max(0, l - grow), t = std::max(0, t - grow);
        rt = std::min(page.width - 1, rt + grow), b = std::min(page.height - 1, b + grow);
        if (rt < l || b < t) return false;
        for (int y = t; y <= b; y++)
            std::fill(work_.begin() + (size_t)y * page.width + l, work_.begin() + (size_t)y * page.width + rt + 1, 255);
        return true;
    }

    // ZXing 1.4's DataMatrix detector traces only from the middle of the image
    // outwards, along its centre row (and, with rotation on, its centre
    // column): it finds a symbol that fills much of a small image, as Debian's
    // ZXingReader is shown, but hardly one on a page. So the page is also read
    // for DataMatrix alone in overlapping windows, as a caller of ZXing 1.4
    // does for documents, with rotation on (the assertion above is in the
    // linear readers, which this pass does not ask for). Windows are 320 px
    // stepped by 160, so every symbol of up to 160 px lies whole in one window
    // and crosses its centre lines; larger ones are found by the full-page read
    // or by a window they fill.
    void ReadDataMatrixWindows(const GreyPage &page, std::vector<Read> &out) {
        constexpr int kWindow = 320, kStep = 160;
        ZXing::DecodeHints hints;
        hints.setTryHarder(true).setTryRotate(true).setMaxNumberOfSymbols(1).setFormats(ZXing::BarcodeFormat::DataMatrix);
        ZXing::ImageView view(work_.data(), page.width, page.height, ZXing::ImageFormat::Lum);
        for (int y0 = 0; y0 < page.height; y0 += kStep) {
            for (int x0 = 0; x0 < page.width; x0 += kStep) {
                const int w = std::min(kWindow, page.width - x0), h = std::min(kWindow, page.height - y0);
                if (w < kStep / 2 || h < kStep / 2) continue;
                ZXing::Result r = ZXing::ReadBarcode(view.cropped(x0, y0, w, h), hints);
                if (!r.isValid()) continue;
                out.push_back({ZxingName(r.format()), r.text()});
                // Painted white so that the windows it also lies in do not read it again.
                int l = page.width, t = page.height, rt = 0, b = 0;
                for (int i = 0; i < 4; i++) {
                    l = std::min(l, x0 + r.position()[i].x), rt = std::max(rt, x0 + r.position()[i].x);
                    t = std::min(t, y0 + r.position()[i].y), b = std::max(b, y0 + r.position()[i].y);
                }
                l = std::max(0, l - 4), t = std::max(0, t - 4);
                rt = std::min(page.width - 1, rt + 4), b = std::min(page.height - 1, b + 4);
                for (int y = t; y <= b; y++)
                    std::fill(work_.begin() + (size_t)y * page.width + l,
                              work_.begin() + (size_t)y * page.width + rt + 1, 255);
            }
        }
    }

    ReaderSettings settings_;
    ZXing::BarcodeFormats pageFormats_;
    std::vector<uint8_t> work_;
};

}  // namespace

std::unique_ptr<Reader> MakeZxingReader(const ReaderSettings &settings) {
    return std::make_unique<ZxingReader>(settings);
}
