// QR Code test symbols from zint: the options the QR tests vary (version, level,
// mask, input mode, ECI, structured append) and a session set up to read a page
// the way the page drivers do, with only QR Code switched on.
#pragma once

#include <string>
#include <vector>

#include "core/state.h"
#include "support/symbol_page.h"

namespace kbtest {

struct QrOptions {
    int version = 0;  // 0: zint chooses
    int level = 0;    // 1 L, 2 M, 3 Q, 4 H; 0: zint's default
    int mask = -1;    // 0..7; -1: zint chooses
    int inputMode = 0;
    int eci = 0;
    int appendIndex = 0;  // 1-based structured-append position; 0: not a part
    int appendCount = 0;
    int appendId = 0;     // parity byte
    int quietModules = 4;
};

// zint's BARCODE_QRCODE at modulePx pixels per module (1..8).
Symbol RenderQr(const std::string &data, int modulePx, const QrOptions &options = QrOptions());

// Flips the symbol left to right (a symbol printed mirrored).
void MirrorSymbol(Symbol &symbol);

// A page holding the symbol drawn as a trapezoid: the top edge topRatio times
// the bottom edge's width, centred, with `border` white pixels around.
Page KeystonePage(const Symbol &symbol, int border, double topRatio);

// What one page gives: value, type, direction and rectangle of each found barcode.
struct QrFound {
    std::string value, type;
    int direction;
    int left, top, right, bottom;
};

// Reads the page through the page drivers (grey image, horizontal pass, QR page
// decode, median retry) as a 1-bit or an 8-bit bitmap.
std::vector<QrFound> ReadQrPage(BarcodeState *session, const Page &page, bool grey, float dpi = 300.0f);

}  // namespace kbtest
