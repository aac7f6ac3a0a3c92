// The run-array entry of the readers: one line of runs offered to the line
// dispatcher, either to every reader at once or to one reader family alone (so
// that a reader that claims the line first cannot hide the others). The line is
// also painted on every row of a small page, where resync and the
// two-dimensional row entries look for neighbouring rows.
//
// Input: byte 0 chooses the readers (0: all, k: the k-th entry of the wired
// table, cyclically) and, in its top bit, two-byte run widths; byte 1 the row;
// the rest the runs, white first.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_support.h"
#include "core/linedriver.h"
#include "core/runs.h"

namespace kbfuzz {
namespace runs_entry {
constexpr size_t kMaxRuns = 2048;
constexpr int kRows = 24;
constexpr int kMaxLine = 30000;

struct Page {
    std::vector<uint8_t> bits;
    QVBitmap bm{};
};

// 1-bit rows padded to 32 bits; dark (odd) runs are set bits.
inline void Paint(Page &page, const std::vector<uint16_t> &runs, int width) {
    page.bm = QVBitmap{};
    page.bm.bmWidth = width;
    page.bm.bmHeight = kRows;
    page.bm.bmPlanes = 1;
    page.bm.bmBitsPixel = 1;
    page.bm.bmWidthBytes = ((width + 31) / 32) * 4;
    page.bits.assign(size_t(page.bm.bmWidthBytes) * kRows, 0);
    uint8_t *row0 = page.bits.data();
    int x = 0;
    for (size_t k = 0; k < runs.size(); ++k)
        for (int n = 0; n < runs[k]; ++n, ++x)
            if (k & 1) row0[x / 8] |= uint8_t(0x80 >> (x % 8));
    for (int y = 1; y < kRows; ++y)
        std::memcpy(row0 + size_t(page.bm.bmWidthBytes) * y, row0, size_t(page.bm.bmWidthBytes));
    page.bm.bmBits = page.bits.data();
}
}  // namespace runs_entry

inline int RunsInput(const uint8_t *data, size_t size) {
    using namespace runs_entry;
    if (size < 4) return 0;
    int readerCount = 0;
    const QvLinearReaderEntry *table = _qv_wired_readers(&readerCount);
    const int choice = data[0] & 0x7F;
    const bool wide = data[0] & 0x80;
    const int row = data[1] % kRows;

    std::vector<uint16_t> runs;
    int width = 0;
    for (size_t k = 2; k + (wide ? 1 : 0) < size && runs.size() < kMaxRuns; k += wide ? 2 : 1) {
        uint16_t run = wide ? uint16_t(data[k] | data[k + 1] << 8) : data[k];
        // The first run (the white before the first bar) may be empty; no other is.
        if (!runs.empty() && run == 0) run = 1;
        if (width + run > kMaxLine) break;
        runs.push_back(run);
        width += run;
    }
    if (runs.size() & 1) runs.pop_back();
    if (runs.size() < 2 || width < 1) return 0;
    width = 0;
    for (uint16_t r : runs) width += r;

    if (choice != 0) _qv_line_driver_set_readers(&table[(choice - 1) % readerCount], 1);
    BarcodeState *s = _qv_create_session();
    if (s) {
        ReadEverything(s, 0);
        s->pOptions->MinLength = 1;
        s->passOrientation = 5;
        s->bForwardPass = 1;
        s->bBackwardPass = 0;
        s->quietZone = 10;
        Page page;
        Paint(page, runs, width);
        s->pScanBitmap = &page.bm;
        s->nLines = kRows;
        s->lineLength = width;
        s->bitmapWidth = width;
        s->bitmapHeight = kRows;
        uint16_t *buffer = _qv_alloc_runs(s);
        if (buffer) {
            std::memcpy(buffer, runs.data(), runs.size() * sizeof(uint16_t));
            _qv_dispatch_row(s, row, buffer, int(runs.size()));
            std::free(buffer);
        }
        _qv_free_session(s);
    }
    if (choice != 0) _qv_line_driver_set_readers(nullptr, 0);
    return 0;
}

}  // namespace kbfuzz
