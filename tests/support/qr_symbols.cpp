/*
 * Renders QR symbols through zint, distorts them and reads pages back through the page drivers.
 * RenderQr asks zint for one pixel per module and enlarges the result itself, so module edges fall
 * on whole pixels. MirrorSymbol changes a symbol in place, KeystonePage resamples one onto a new
 * page, and ReadQrPage copies the session's results into plain values.
 */
#include "support/qr_symbols.h"

#include <zint.h>

#include <algorithm>
#include <cstring>

#include "core/pagedriver.h"
#include "core/results.h"

namespace kbtest {

Symbol RenderQr(const std::string &data, int modulePx, const QrOptions &options) {
    Symbol out;
    if (modulePx < 1 || modulePx > 8) {
        out.error = "module size must be 1..8 pixels";
        return out;
    }
    zint_symbol *zs = ZBarcode_Create();
    if (!zs) {
        out.error = "zint could not create a symbol";
        return out;
    }
    zs->symbology = BARCODE_QRCODE;
    zs->scale = 0.5f;  // one pixel per module; widened below
    zs->option_1 = options.level > 0 ? options.level : -1;
    zs->option_2 = options.version;
    // The mask is stored plus one in the second byte, so that 0 can mean no choice: mask 3 gives 4
    // << 8 = 1024.
    zs->option_3 = options.mask >= 0 ? (options.mask + 1) << 8 : 0;
    zs->input_mode = options.inputMode;
    zs->eci = options.eci;
    if (options.appendCount > 0) {
        zs->structapp.index = options.appendIndex;
        zs->structapp.count = options.appendCount;
        const std::string id = std::to_string(options.appendId);
        std::strncpy(zs->structapp.id, id.c_str(), sizeof(zs->structapp.id) - 1);
    }
    const int rc = ZBarcode_Encode_and_Buffer(zs, reinterpret_cast<const unsigned char *>(data.data()),
                                              static_cast<int>(data.size()), 0);
    if (zs->errtxt[0]) out.error = zs->errtxt;
    // Warnings rank below ZINT_ERROR, so a symbol with a warning is still drawn and keeps the
    // warning text in out.error.
    if (rc >= ZINT_ERROR || !zs->bitmap) {
        if (out.error.empty()) out.error = "zint gave no bitmap";
        ZBarcode_Delete(zs);
        return out;
    }
    const int bw = zs->bitmap_width, bh = zs->bitmap_height;
    const int margin = options.quietModules * modulePx;
    out.modulePx = modulePx;
    out.modulesWide = zs->width;
    out.modulesHigh = bh;
    out.marginPx = margin;
    out.width = bw * modulePx + 2 * margin;
    out.height = bh * modulePx + 2 * margin;
    out.grey.assign(static_cast<size_t>(out.width) * out.height, 255);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // zint's buffer has three bytes per pixel and no padding between rows.
            const unsigned char *p = zs->bitmap + 3 * (static_cast<size_t>(y) * bw + x);
            if ((p[0] + p[1] + p[2]) / 3 >= 128) continue;
            for (int dy = 0; dy < modulePx; ++dy)
                std::memset(&out.grey[static_cast<size_t>(margin + y * modulePx + dy) * out.width + margin +
                                      x * modulePx],
                            0, modulePx);
        }
    ZBarcode_Delete(zs);
    return out;
}

void MirrorSymbol(Symbol &symbol) {
    for (int y = 0; y < symbol.height; ++y) {
        uint8_t *row = &symbol.grey[static_cast<size_t>(y) * symbol.width];
        std::reverse(row, row + symbol.width);
    }
}

Page KeystonePage(const Symbol &symbol, int border, double topRatio) {
    const double wide = std::max(1.0, topRatio);
    const int width = static_cast<int>(symbol.width * wide) + 2 * border;
    Page page = MakePage(width, symbol.height + 2 * border);
    const double cx = width / 2.0;
    for (int y = 0; y < symbol.height; ++y) {
        const double v = (y + 0.5) / symbol.height;
        // The width runs linearly from topRatio at the top to 1 at the bottom: a 100-pixel symbol
        // with ratio 0.8 is 90 wide halfway down.
        const double rowWidth = symbol.width * (topRatio + (1.0 - topRatio) * v);
        for (int x = 0; x < width; ++x) {
            // Each page pixel looks up its source by its centre, so a stretched row has no holes;
            // u outside 0..1 is left as background.
            const double u = (x + 0.5 - (cx - rowWidth / 2)) / rowWidth;
            if (u < 0 || u >= 1) continue;
            const int sx = std::min(symbol.width - 1, static_cast<int>(u * symbol.width));
            page.at(x, y + border) = symbol.at(sx, y);
        }
    }
    return page;
}

std::vector<QrFound> ReadQrPage(BarcodeState *s, const Page &page, bool grey, float dpi) {
    PixelBuffer buffer = grey ? ToGrey8(page) : To1Bit(page);
    // The record points into buffer's bytes, so buffer has to stay alive until the read is over.
    QVBitmap bm = buffer.bitmap();
    char **values = nullptr, **types = nullptr;
    QVReadBarCodeFromBitmap(s, &bm, dpi, &values, &types, 0);
    std::vector<QrFound> out;
    const int n = s->nFound.load();
    for (int i = 0; i < n; ++i) {
        const BarcodeResult *r = s->ppFound[i];
        QrFound f;
        // Building a std::string from a null pointer is undefined, so null becomes empty.
        f.value = r->pszValue ? r->pszValue : "";
        f.type = r->pszType ? r->pszType : "";
        f.direction = r->position.passDirection;
        _qv_get_result_rect(s, i, &f.left, &f.top, &f.right, &f.bottom);
        out.push_back(f);
    }
    return out;
}

}  // namespace kbtest
