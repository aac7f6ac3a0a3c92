// Fixtures for the linear reader tests: lines of runs cut from zint symbols, a 1-bit page
// that repeats one line on every row, sessions set up for one pass of the line driver with a
// chosen reader table installed, one line offered to the dispatcher, and what a session's
// store holds read back as plain values.
//
// Runs are white first: runs[0] is the white before the first bar (it may be 0 wide), odd
// indexes are bars.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/linedriver.h"
#include "core/state.h"
#include "support/symbol_page.h"

namespace kbtest {

// ---- Lines from zint symbols ----

// Module widths along the middle row of a symbol drawn at one pixel a module, white first:
// the leading margin, the bars and spaces, the trailing margin.
std::vector<int> MiddleRowModules(const Symbol &symbol);

// The modules of zint's symbol from its first bar to its last (the margins dropped), or
// empty when zint cannot make the symbol.
std::vector<int> ZintBarModules(int symbology, const std::string &data, int inputMode = 0);

// Pixel runs of a line: `lead` white pixels (pushed even when 0), the bar-first modules
// widened to px pixels each with bars grown and spaces shrunk by spread (never below one
// pixel), then `trail` white pixels (none when 0).
std::vector<uint16_t> WidenModules(const std::vector<int> &modules, int px, int lead, int trail, int spread = 0);

// The Code 39 modulo 43 check character of the data (characters of the Code 39 set only).
char Code39CheckChar(const std::string &data);

// ---- A page that repeats one line ----

// The runs painted on every row (dark = odd runs). bpp 1: set bits are black, rows padded to
// 32 bits; bpp 8: 0 black, 255 white, rows padded to 4 bytes.
struct LinePage {
    std::vector<uint8_t> bits;
    QVBitmap bm{};
    void Paint(const std::vector<uint16_t> &runs, int height, int bpp = 1);
    // Points the session's scan at this page (bitmap, line count and length, page size).
    void Show(BarcodeState *s);
};

// A run buffer of the size a scan allocates for the session's line length, holding a copy
// of the runs; freed with the object.
class ScanRuns {
public:
    ScanRuns(BarcodeState *s, const std::vector<uint16_t> &runs);
    ~ScanRuns();
    ScanRuns(const ScanRuns &) = delete;
    ScanRuns &operator=(const ScanRuns &) = delete;
    uint16_t *data() const { return buffer_; }

private:
    uint16_t *buffer_ = nullptr;
};

// Offers the runs as line `row` to the dispatcher, from a buffer of a scan's size.
int DispatchLine(BarcodeState *s, const std::vector<uint16_t> &runs, int row);

// ---- Sessions ----

// One horizontal pass (orientation 5), forward and optionally backward, with no clock and
// symbols of any length accepted. quietZone < 0 keeps the session's.
void SetUpHorizontalPass(BarcodeState *s, bool backward, int quietZone = -1);

// Entries of the library's own reader table (the wiring place), chosen by name and
// kept in table order. A name the table does not hold fails the test that asks.
std::vector<QvLinearReaderEntry> WiredReaders(const std::vector<std::string> &names);

// The readers of one symbology family, as the table names them.
extern const std::vector<std::string> kCode39Names;
extern const std::vector<std::string> kCode128Names;
extern const std::vector<std::string> kUpceanNames;

// Installs a subset of the library's readers in the line driver while it lives.
class ScopedReaders {
public:
    explicit ScopedReaders(const std::vector<std::string> &names);
    ~ScopedReaders();
    ScopedReaders(const ScopedReaders &) = delete;
    ScopedReaders &operator=(const ScopedReaders &) = delete;

private:
    std::vector<QvLinearReaderEntry> entries_;
};

// A fixture that owns a session (s, o) and, when given reader names (or a table of
// fakes), installs those readers in the line driver for the test. Fresh() replaces the
// session; Configure() sets each new one up. SetUp() makes a new session without freeing
// one: a test that starts over frees its session first.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() = default;
    explicit SessionTest(const std::vector<std::string> &readerNames) : names_(readerNames) {}
    SessionTest(const QvLinearReaderEntry *readers, int readerCount) : readers_(readers), readerCount_(readerCount) {}
    void SetUp() override;
    void TearDown() override;
    void Fresh();
    virtual void Configure() {}

    BarcodeState *s = nullptr;
    BarcodeOptions *o = nullptr;

private:
    std::vector<std::string> names_;
    std::vector<QvLinearReaderEntry> wired_;
    const QvLinearReaderEntry *readers_ = nullptr;
    int readerCount_ = 0;
};

// ---- What the store holds ----

struct Read {
    std::string value, type;
    int flags;
    int left, right;
};
// The candidates that have a value and a type, in store order.
std::vector<Read> CandidateReads(const BarcodeState *s);

struct Found {
    std::string value, type;
    int direction;
};
// The found list, in order.
std::vector<Found> FoundList(const BarcodeState *s);

// The value with bytes outside printable ASCII written as \xNN, for failure messages.
std::string Printable(const std::string &value);

// Scans the whole bitmap in a scan of its own (the store emptied first), at dpi as the page
// driver would set it; threshold: the line driver binarises a grey bitmap itself.
void ScanWholeBitmap(BarcodeState *s, QVBitmap *bm, float dpi, bool threshold);

}  // namespace kbtest
