/*
 * Turns symbols drawn by zint, or hand-made run lists, into input for the linear readers, and
 * reads the results back as plain values. A symbol's middle row becomes module widths, which are
 * widened to pixel runs. These either go straight to the dispatcher in a scan-sized buffer or are
 * painted on a page that a session is pointed at. Reader tables are installed in the line driver,
 * not in a session, so the fixture and the scoped installer both reset them when they end.
 */
#include "support/linear_lines.h"

#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runs.h"
#include "linear/code128.h"
#include "linear/code39.h"

namespace kbtest {

// ---- Lines from zint symbols ----

std::vector<int> MiddleRowModules(const Symbol &symbol) {
    // Colours alternate from white, so a row whose first pixel is dark yields a leading 0 and bars
    // keep the odd indexes.
    std::vector<int> runs;
    if (!symbol.ok()) return runs;
    const int y = symbol.height / 2;
    int x = 0;
    bool dark = false;
    while (x < symbol.width) {
        int n = 0;
        while (x < symbol.width && (symbol.at(x, y) < 128) == dark) ++x, ++n;
        runs.push_back(n);
        dark = !dark;
    }
    return runs;
}

std::vector<int> ZintBarModules(int symbology, const std::string &data, int inputMode) {
    SymbolOptions opt;
    opt.quietModules = 2;
    opt.inputMode = inputMode;
    // At one pixel a module the run lengths are already module counts.
    std::vector<int> runs = MiddleRowModules(RenderSymbol(symbology, data, 1, opt));
    if (runs.size() < 2) return {};  // no bar at all
    runs.erase(runs.begin());
    // With the leading margin gone, bars sit on even indexes, so an even count means the list ends
    // in white.
    if (runs.size() % 2 == 0) runs.pop_back();  // the margin after the last bar
    return runs;
}

std::vector<uint16_t> WidenModules(const std::vector<int> &modules, int px, int lead, int trail, int spread) {
    std::vector<uint16_t> runs;
    runs.reserve(modules.size() + 2);
    runs.push_back(uint16_t(lead));
    for (size_t k = 0; k < modules.size(); ++k) {
        // Even indexes are bars here. At px 3 and spread 1, a 2-module bar becomes 7 pixels and a
        // 1-module space 2.
        const int w = modules[k] * px + ((k & 1) ? -spread : spread);
        runs.push_back(uint16_t(std::max(w, 1)));
    }
    if (trail) runs.push_back(uint16_t(trail));
    return runs;
}

// A character's value is its position in the set: CODE39 sums to 12+24+13+14+3+9 = 75, and 75 % 43
// = 32 gives W.
char Code39CheckChar(const std::string &data) {
    const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    size_t sum = 0;
    for (char c : data) sum += set.find(c);
    return set[sum % 43];
}

// ---- A page that repeats one line ----

void LinePage::Paint(const std::vector<uint16_t> &runs, int height, int bpp) {
    int width = 0;
    for (uint16_t r : runs) width += r;
    bm = QVBitmap{};
    bm.bmWidth = width;
    bm.bmHeight = height;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = uint16_t(bpp);
    bm.bmWidthBytes = bpp == 1 ? ((width + 31) / 32) * 4 : ((width + 3) / 4) * 4;
    bits.assign(size_t(bm.bmWidthBytes) * height, bpp == 1 ? 0 : 255);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = bits.data() + size_t(bm.bmWidthBytes) * y;
        int x = 0;
        for (size_t k = 0; k < runs.size(); ++k)
            for (int n = 0; n < runs[k]; ++n, ++x)
                if (k & 1) {
                    // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
                    if (bpp == 1)
                        row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    else
                        row[x] = 0;
                }
    }
    // Taken after the assign, which may move the storage. The bitmap only borrows bits, so bits
    // must not be resized afterwards.
    bm.bmBits = bits.data();
}

// The session keeps a pointer to bm, so the page must outlive its use there.
void LinePage::Show(BarcodeState *s) {
    s->pScanBitmap = &bm;
    s->nLines = bm.bmHeight;
    s->lineLength = bm.bmWidth;
    s->bitmapWidth = bm.bmWidth;
    s->bitmapHeight = bm.bmHeight;
}

// The session's line length must be set first, and the runs must fit the buffer it gives.
// EXPECT_NE does not stop the constructor, hence the null test before the copy.
ScanRuns::ScanRuns(BarcodeState *s, const std::vector<uint16_t> &runs) : buffer_(_qv_alloc_runs(s)) {
    EXPECT_NE(buffer_, nullptr);
    if (buffer_) std::memcpy(buffer_, runs.data(), runs.size() * sizeof(uint16_t));
}

ScanRuns::~ScanRuns() { std::free(buffer_); }

int DispatchLine(BarcodeState *s, const std::vector<uint16_t> &runs, int row) {
    ScanRuns buffer(s, runs);
    return _qv_dispatch_row(s, row, buffer.data(), int(runs.size()));
}

// ---- Sessions ----

void SetUpHorizontalPass(BarcodeState *s, bool backward, int quietZone) {
    s->pOptions->TimeOut = 0;
    s->pOptions->MinLength = 1;
    s->passOrientation = 5;
    s->bForwardPass = 1;
    s->bBackwardPass = backward ? 1 : 0;
    if (quietZone >= 0) s->quietZone = quietZone;
}

std::vector<QvLinearReaderEntry> WiredReaders(const std::vector<std::string> &names) {
    int count = 0;
    const QvLinearReaderEntry *table = _qv_wired_readers(&count);
    std::vector<QvLinearReaderEntry> out;
    // An unknown name records a failure but does not end the call; the entries that match are
    // still returned.
    for (const std::string &name : names) {
        bool known = false;
        for (int k = 0; k < count; ++k) known = known || name == table[k].name;
        EXPECT_TRUE(known) << "no reader named " << name << " in the wired table";
    }
    // The table is the outer loop, so its order wins over that of names. A name given twice adds
    // its entry twice.
    for (int k = 0; k < count; ++k)
        for (const std::string &name : names)
            if (name == table[k].name) out.push_back(table[k]);
    return out;
}

const std::vector<std::string> kCode39Names = {"Code 39"};
const std::vector<std::string> kCode128Names = {"Code 128", "short Code 128"};
const std::vector<std::string> kUpceanNames = {"EAN-13", "EAN-8", "UPC-A", "UPC-E"};

// The entries are a member so that the array handed to the driver lasts as long as this object.
ScopedReaders::ScopedReaders(const std::vector<std::string> &names) : entries_(WiredReaders(names)) {
    _qv_line_driver_set_readers(entries_.data(), int(entries_.size()));
}

ScopedReaders::~ScopedReaders() { _qv_line_driver_set_readers(nullptr, 0); }

void SessionTest::SetUp() {
    // Names take precedence over a table of fakes; with neither, the driver's readers are left
    // alone.
    if (!names_.empty()) {
        wired_ = WiredReaders(names_);
        _qv_line_driver_set_readers(wired_.data(), int(wired_.size()));
    } else if (readers_) {
        _qv_line_driver_set_readers(readers_, readerCount_);
    }
    // A test that starts over frees its session and calls SetUp again.
    s = nullptr;
    Fresh();
}

void SessionTest::TearDown() {
    _qv_free_session(s);
    s = nullptr;
    o = nullptr;
    if (readers_ || !names_.empty()) _qv_line_driver_set_readers(nullptr, 0);
}

// Settings made on the old session are lost. The assertion leaves before Configure, which can
// therefore count on a session.
void SessionTest::Fresh() {
    if (s) _qv_free_session(s);
    s = _qv_create_session();
    o = s ? s->pOptions : nullptr;
    ASSERT_NE(s, nullptr);
    Configure();
}

// ---- What the store holds ----

std::vector<Read> CandidateReads(const BarcodeState *s) {
    std::vector<Read> out;
    for (int k = 0; k < s->nCandidates; ++k) {
        const BarcodeResult &c = s->pCandidates[k];
        // Candidates lacking either string are skipped, since std::string cannot be built from
        // null.
        if (c.pszValue && c.pszType)
            out.push_back({c.pszValue, c.pszType, c.resultFlags, c.position.left, c.position.right});
    }
    return out;
}

// Unlike the candidates, found entries are taken to have both strings. The copies remain usable
// after the session is freed.
std::vector<Found> FoundList(const BarcodeState *s) {
    std::vector<Found> out;
    for (int k = 0; k < s->nFound; ++k) {
        const BarcodeResult *r = s->ppFound[k];
        out.push_back({r->pszValue, r->pszType, r->position.passDirection});
    }
    return out;
}

std::string Printable(const std::string &value) {
    std::string out;
    // Unsigned, so that bytes above 127 compare as large and print as two hex digits; byte 29
    // becomes \x1d.
    for (unsigned char c : value) {
        if (c < 32 || c > 126) {
            char tmp[8];
            std::snprintf(tmp, sizeof tmp, "\\x%02x", c);
            out += tmp;
        } else {
            out += char(c);
        }
    }
    return out;
}

void ScanWholeBitmap(BarcodeState *s, QVBitmap *bm, float dpi, bool threshold) {
    s->bNeedsThreshold = threshold ? 1 : 0;
    s->resolution = dpi;
    s->bitmapWidth = bm->bmWidth;
    s->bitmapHeight = bm->bmHeight;
    // The window spans the full bitmap, with the height in slot 1 and 0 in slot 3.
    s->scanWindow[0] = 0;
    s->scanWindow[1] = bm->bmHeight;
    s->scanWindow[2] = bm->bmWidth;
    s->scanWindow[3] = 0;
    QVScanBarCodeFromBitmap(s, bm, dpi);
}

}  // namespace kbtest
