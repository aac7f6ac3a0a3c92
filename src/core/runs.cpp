// Scan lines into run lengths.
//
// The 1-bit row builders are the hottest loop of the scan: a straight row looks
// for the next colour change 64 pixels at a time (a big-endian word load and a
// count of leading zeros) instead of testing pixel by pixel; a skewed row
// composes each byte of the line from the rows it crosses there and scans that
// byte the same way. Columns read one row stride apart miss the cache at every
// pixel, so a vertical pass reads its straight columns from a copy of the page
// turned column by column (a 1-bit page whole, packed, then read like a row; a
// grey page in cache-sized bands of columns), made when the pass first asks for
// a column there and dropped when the pass ends (or when the page is changed
// in place), so it never outlives the pixels it copies. Grey lines are
// thresholded in steps the compiler vectorises (a chunk's range, then a black
// mark per pixel) and the colour changes are found 64 pixels at a time from
// the packed marks. Nothing here allocates per line: the grey builders sample
// into thread-local lines that only grow with the bitmap.
#include "core/runs.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <vector>

#include "core/state.h"
#include "core/trace.h"

namespace {

// ---------------------------------------------------------------------------
// Small helpers

struct LineOptions {
    int colorChunks;
    int colorThreshold;
    int minThresholdDiff;
    int useOverSampling;
};

LineOptions lineOptions(const BarcodeState *state) {
    LineOptions o{1, 0, 0, 0};
    if (const BarcodeOptions *b = state->pOptions) {
        o.colorChunks = b->ColorChunks > 0 ? b->ColorChunks : 1;
        o.colorThreshold = b->ColorThreshold;
        o.minThresholdDiff = b->MinThresholdDiff;
        o.useOverSampling = b->UseOverSampling;
    }
    return o;
}

// The slope of the current line: direction d and the mask of the positions
// after which the line steps to the next row or column.
struct Slope {
    int d;         // -1, 0 or +1
    uint8_t mask;  // skewMasks[|k|]
    int half;      // bHalfStep
};

Slope currentSlope(const BarcodeState *state) {
    Slope s{0, 0, 0};
    int k = state->skewSlope;
    if (k == 0) return s;
    s.d = k > 0 ? 1 : -1;
    int a = k > 0 ? k : -k;
    if (a > 8) a = 8;  // the mask table ends at 8 steps per 8 positions
    s.mask = state->skewMasks[a];
    s.half = state->bHalfStep ? 1 : 0;
    return s;
}

// 1-bit lines: the mask, and with a half step only every other group of 8.
inline bool monoSteps(const Slope &s, int p) {
    if (s.half && ((p >> 3) & 1)) return false;
    return (s.mask & (0x80u >> (p & 7))) != 0;
}

// Grey lines: the mask, or with a half step one step every 16 positions.
inline bool greySteps(const Slope &s, int p) {
    if (s.half) return (p & 15) == 0;
    return (s.mask & (0x80u >> (p & 7))) != 0;
}

// 64 bits of a packed row from byte index b on, most significant bit first;
// bytes at or past rowBytes read as 0 (white).
inline uint64_t loadWord(const uint8_t *row, int rowBytes, int b) {
    if (b + 8 <= rowBytes) {
        uint64_t w;
        std::memcpy(&w, row + b, 8);
        return __builtin_bswap64(w);
    }
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
        w <<= 8;
        if (b + i < rowBytes) w |= row[b + i];
    }
    return w;
}

// One storage row of a 1-bit page as a word source.
struct PlainRow {
    const uint8_t *row;
    int rowBytes;
    uint64_t word(int b) const { return loadWord(row, rowBytes, b); }
};

// Three storage rows voting: a pixel is black when two of them have it set.
struct MajorityRows {
    const uint8_t *a, *b, *c;
    int rowBytes;
    uint64_t word(int i) const {
        uint64_t x = loadWord(a, rowBytes, i), y = loadWord(b, rowBytes, i), z = loadWord(c, rowBytes, i);
        return (x & y) | (x & z) | (y & z);
    }
};

// First position in [x, stop) whose pixel differs from colour (0 white,
// 1 black), or stop when there is none.
template <class Source>
inline int findChange(const Source &src, int x, int stop, int colour) {
    const uint64_t flip = colour ? ~0ULL : 0ULL;
    while (x < stop) {
        int sh = x & 7;
        uint64_t w = (src.word(x >> 3) ^ flip) << sh;
        int valid = 64 - sh;
        if (valid > stop - x) valid = stop - x;
        w &= ~0ULL << (64 - valid);
        if (w) return x + __builtin_clzll(w);
        x += valid;
    }
    return stop;
}

// Accumulates runs as colour changes are found along a line.
struct RunWriter {
    uint16_t *runs;
    int count = 0;
    int last = 0;
    int colour = 0;
    // A line wanted only up to the second change at or after stopFrom (the
    // edge follower's rows): done() then tells the builder to stop there.
    int stopFrom = 0x7fffffff;
    int beyond = 0;
    void change(int x) {
        runs[count++] = (uint16_t)(x - last);
        last = x;
        colour ^= 1;
        if (x >= stopFrom) ++beyond;
    }
    bool done() const { return beyond >= 2; }
    // Runs of a 1-bit row stop at width entries: the last run is then left open.
    int closeLimited(int width) {
        if (count >= width) return width;
        runs[count++] = (uint16_t)(width - last);
        return count;
    }
    int close(int length) {
        runs[count++] = (uint16_t)(length - last);
        return count;
    }
};

template <class Source>
inline void walkSource(RunWriter &w, const Source &src, int x, int stop) {
    for (;;) {
        int c = findChange(src, x, stop, w.colour);
        if (c >= stop) return;
        w.change(c);
        if (w.done()) return;
        x = c;
    }
}

inline const uint8_t *storageRow(const QVBitmap *bm, int y) {
    return static_cast<const uint8_t *>(bm->bmBits) + (size_t)y * (size_t)bm->bmWidthBytes;
}

bool usable(const QVBitmap *bm) {
    return bm && bm->bmBits && bm->bmWidth > 0 && bm->bmHeight > 0 && bm->bmWidthBytes > 0;
}

// The temporary grey line of this thread, grown to the longest line seen.
uint8_t *greyScratch(size_t length) {
    thread_local std::vector<uint8_t> line;
    if (line.size() < length) line.resize(length);
    return line.data();
}

// The black marks of one thresholded grey line (1 black, 0 white), with one
// white mark before the line and room for 64 marks of padding after it.
uint8_t *blackScratch(size_t length) {
    thread_local std::vector<uint8_t> marks;
    if (marks.size() < length + 72) marks.resize(length + 72);
    marks[0] = 0;
    return marks.data() + 1;
}

// The smallest and largest of n grey values, folded into lo and hi.
inline void foldRange(const uint8_t *v, int n, int &lo, int &hi) {
    uint8_t l = 255, h = 0;
    for (int i = 0; i < n; ++i) {
        l = v[i] < l ? v[i] : l;
        h = v[i] > h ? v[i] : h;
    }
    if (n > 0) {
        if (l < lo) lo = l;
        if (h > hi) hi = h;
    }
}

// ---------------------------------------------------------------------------
// The column copy of a page for one vertical pass (per thread: a two-way read
// scans its passes on two threads, each with its own session). A 1-bit page is
// copied whole (an eighth of a grey page's bytes). A grey page is copied in
// bands of 64 columns, a band made when a straight column in it is first asked
// for: the pass walks the columns in order, so each band is made once, and the
// eight bands used last are kept, so that readers following a symbol across
// the columns around the pass's (the edge follower, the resync engine, PDF417)
// find theirs made. A band of an A4 page at 300 dpi is 224 KB: eight of them
// are 1.8 MB, where a copy of the whole page would be 8.7 MB for every thread
// that scans.

constexpr int kBandColumns = 64;
constexpr int kBands = 8;

struct ColumnBand {
    int first = -1;                    // first column held, -1: none
    unsigned lastUse = 0;              // when it was last read, for giving way
    std::unique_ptr<uint8_t[]> data;   // kBandColumns columns of height bytes
    // The smallest and largest value of each column, found when first asked
    // for (a line is thresholded at several levels); -1: not yet.
    int16_t lo[kBandColumns], hi[kBandColumns];
};

struct ColumnCopy {
    const BarcodeState *owner = nullptr;  // the session whose pass is running
    const void *bits = nullptr;           // the page the copy is of
    int width = 0, height = 0, stride = 0;
    bool mono = false;                     // a 1-bit page: columns of packed bits
    int columns = 0;                       // columns held: min(width, what the rows hold)
    size_t columnBytes = 0;                // bytes of one column of the copy
    bool tried = false;                    // made, or could not be made
    // 1-bit page: column x from the top row down at x * columnBytes, one bit a
    // pixel, most significant first.
    std::unique_ptr<uint8_t[]> data;
    // Grey page: column x from the top row down at (x - first) * height of its
    // band, one byte a pixel.
    ColumnBand bands[kBands];
    unsigned uses = 0;
};
thread_local ColumnCopy g_columns;

// Transposes an 8 x 8 block of bytes held as eight words (word r: row r, byte
// c at bits 8c): afterwards word c holds column c, row r at bits 8r. Three
// rounds swap 1-, 2- and 4-byte halves of pairs of words.
inline void transpose8(uint64_t w[8]) {
    for (int k = 0; k < 8; k += 2) {
        const uint64_t t = ((w[k] >> 8) ^ w[k + 1]) & 0x00FF00FF00FF00FFULL;
        w[k + 1] ^= t;
        w[k] ^= t << 8;
    }
    for (int k : {0, 1, 4, 5}) {
        const uint64_t t = ((w[k] >> 16) ^ w[k + 2]) & 0x0000FFFF0000FFFFULL;
        w[k + 2] ^= t;
        w[k] ^= t << 16;
    }
    for (int k = 0; k < 4; ++k) {
        const uint64_t t = ((w[k] >> 32) ^ w[k + 4]) & 0x00000000FFFFFFFFULL;
        w[k + 4] ^= t;
        w[k] ^= t << 32;
    }
}

constexpr int kPrefetchRows = 32;

// Columns x0 .. x1 - 1 of a grey page, column x from the top row down at
// out[(x - x0) * height + p]. Copied in 8 x 8 blocks of bytes; the ragged
// right and top edges byte by byte.
void transposeColumns(const ColumnCopy &c, int x0, int x1, uint8_t *out) {
    const uint8_t *bits = static_cast<const uint8_t *>(c.bits);
    const size_t h = (size_t)c.height, stride = (size_t)c.stride;
    const int fullRows = c.height & ~7, fullEnd = x0 + ((x1 - x0) & ~7);
#if defined(__SSE2__)
    const int wideEnd = x0 + ((x1 - x0) & ~15);
#else
    const int wideEnd = x0;
#endif
    for (int y = 0; y < fullRows; y += 8) {
        // Rows y + 7 down to y are positions h - 8 - y up to h - 1 - y.
        const size_t p = h - 8 - (size_t)y;
#if defined(__SSE2__)
        // 16 columns of 8 rows in vector registers: interleaving pairs of
        // rows, then of 2-byte and of 4-byte groups leaves each register
        // holding two whole columns of 8 bytes.
        const uint8_t *r0 = bits + (size_t)(y + 7) * stride;
        // Each row gives the band one or two cache lines: asking for those of
        // the rows a few blocks further on hides the page's memory latency.
        if (y + kPrefetchRows + 8 <= fullRows) {
            for (int k = 0; k < 8; ++k) {
                const uint8_t *ahead = bits + (size_t)(y + kPrefetchRows + k) * stride + (size_t)x0;
                _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(ahead + (x1 - x0 - 1)), _MM_HINT_T0);
            }
        }
        for (int x = x0; x < wideEnd; x += 16) {
            __m128i r[8];
            for (int k = 0; k < 8; ++k)
                r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 - (size_t)k * stride + (size_t)x));
            __m128i a[8], b[8];
            for (int k = 0; k < 4; ++k) {
                a[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);       // columns 0-7
                a[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);   // columns 8-15
            }
            // b[0..3]: rows 0-3 of columns 0-3, 4-7, 8-11, 12-15; b[4..7]: rows 4-7.
            for (int k = 0; k < 2; ++k) {
                b[4 * k] = _mm_unpacklo_epi16(a[4 * k], a[4 * k + 2]);
                b[4 * k + 1] = _mm_unpackhi_epi16(a[4 * k], a[4 * k + 2]);
                b[4 * k + 2] = _mm_unpacklo_epi16(a[4 * k + 1], a[4 * k + 3]);
                b[4 * k + 3] = _mm_unpackhi_epi16(a[4 * k + 1], a[4 * k + 3]);
            }
            uint8_t *o = out + (size_t)(x - x0) * h + p;
            for (int k = 0; k < 4; ++k) {
                // Columns 4k .. 4k + 3, two to a register.
                const __m128i lo = _mm_unpacklo_epi32(b[k], b[k + 4]);
                const __m128i hi = _mm_unpackhi_epi32(b[k], b[k + 4]);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o + (size_t)(4 * k) * h), lo);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o + (size_t)(4 * k + 1) * h), _mm_unpackhi_epi64(lo, lo));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o + (size_t)(4 * k + 2) * h), hi);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o + (size_t)(4 * k + 3) * h), _mm_unpackhi_epi64(hi, hi));
            }
        }
#endif
        for (int x = wideEnd; x < fullEnd; x += 8) {
            uint64_t w[8];
            for (int r = 0; r < 8; ++r) std::memcpy(&w[r], bits + (size_t)(y + 7 - r) * stride + (size_t)x, 8);
            transpose8(w);
            for (int k = 0; k < 8; ++k) std::memcpy(out + (size_t)(x - x0 + k) * h + p, &w[k], 8);
        }
    }
    for (int y = 0; y < c.height; ++y) {
        const uint8_t *src = bits + (size_t)y * stride;
        uint8_t *dst = out + (h - 1 - (size_t)y);
        for (int x = y < fullRows ? fullEnd : x0; x < x1; ++x) dst[(size_t)(x - x0) * h] = src[x];
    }
}

// Transposes an 8 x 8 block of bits held in one word (row r in byte 7 - r, its
// pixel c at bit 7 - c of the byte): afterwards byte 7 - c holds column c, its
// row r at bit 7 - r.
inline uint64_t transposeBits8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}

// The columns of a 1-bit page as packed rows of bits, position 0 (the top row)
// at the most significant bit of byte 0. Whole bytes of positions come from 8 x
// 8 blocks of bits, counted from the top row; the rows left at the bottom of
// the image fill the last byte of each column bit by bit.
void transposeMonoPage(ColumnCopy &c) {
    const uint8_t *bits = static_cast<const uint8_t *>(c.bits);
    uint8_t *out = c.data.get();
    const size_t stride = (size_t)c.stride, cb = c.columnBytes;
    std::memset(out, 0, (size_t)c.columns * cb);
    const int fullBytes = c.height / 8;  // whole bytes of positions
    const int byteColumns = (c.columns + 7) / 8;
    for (int m = 0; m < fullBytes; ++m) {
        // Positions 8m .. 8m + 7 are storage rows height - 1 - 8m down to height - 8 - 8m.
        const int yTop = c.height - 1 - 8 * m;
        for (int bx = 0; bx < byteColumns; ++bx) {
            uint64_t x = 0;
            for (int r = 0; r < 8; ++r) x = (x << 8) | bits[(size_t)(yTop - r) * stride + (size_t)bx];
            if (!x) continue;
            x = transposeBits8(x);
            const int n = c.columns - bx * 8 < 8 ? c.columns - bx * 8 : 8;
            for (int k = 0; k < n; ++k) out[(size_t)(bx * 8 + k) * cb + (size_t)m] = (uint8_t)(x >> (56 - 8 * k));
        }
    }
    for (int p = fullBytes * 8; p < c.height; ++p) {
        const uint8_t *src = bits + (size_t)(c.height - 1 - p) * stride;
        for (int col = 0; col < c.columns; ++col)
            if (src[col >> 3] & (0x80u >> (col & 7)))
                out[(size_t)col * cb + (size_t)(p >> 3)] |= (uint8_t)(0x80u >> (p & 7));
    }
}

// Whether a vertical pass of state over exactly this page is running.
bool copyIsFor(const ColumnCopy &c, const BarcodeState *state, const QVBitmap *bitmap, bool mono) {
    return c.owner == state && c.bits == bitmap->bmBits && c.width == bitmap->bmWidth &&
           c.height == bitmap->bmHeight && c.stride == bitmap->bmWidthBytes && c.mono == mono;
}

// The packed copy of a 1-bit page's columns during its vertical pass; null
// otherwise (the columns are then read from the page).
const uint8_t *columnCopyFor(const BarcodeState *state, const QVBitmap *bitmap, bool mono) {
    ColumnCopy &c = g_columns;
    if (!mono || !copyIsFor(c, state, bitmap, mono)) return nullptr;
    if (!c.tried) {
        c.tried = true;
        const size_t bytes = (size_t)c.columns * c.columnBytes;
        c.data.reset(bytes ? new (std::nothrow) uint8_t[bytes] : nullptr);
        if (c.data) transposeMonoPage(c);
    }
    return c.data.get();
}

// Column x of a grey page, from the top row down, from the band that holds it
// during the page's vertical pass; null otherwise or when no band can be had
// (the column is then read from the page).
const uint8_t *greyColumnCopy(const BarcodeState *state, const QVBitmap *bitmap, int x) {
    ColumnCopy &c = g_columns;
    if (!copyIsFor(c, state, bitmap, false) || x < 0 || x >= c.columns) return nullptr;
    const int first = x - x % kBandColumns;
    const size_t h = (size_t)c.height;
    ++c.uses;
    int k = 0;
    for (int b = 0; b < kBands; ++b) {
        if (c.bands[b].first == first) {
            c.bands[b].lastUse = c.uses;
            return c.bands[b].data.get() + (size_t)(x - first) * h;
        }
        // An empty band, else the one read longest ago, gives way.
        if (c.bands[k].first >= 0 && (c.bands[b].first < 0 || c.bands[b].lastUse < c.bands[k].lastUse)) k = b;
    }
    ColumnBand &band = c.bands[k];
    if (!band.data) band.data.reset(new (std::nothrow) uint8_t[(size_t)kBandColumns * h]);
    if (!band.data) return nullptr;
    const int end = first + kBandColumns < c.columns ? first + kBandColumns : c.columns;
    transposeColumns(c, first, end, band.data.get());
    for (int k = 0; k < kBandColumns; ++k) band.lo[k] = band.hi[k] = -1;
    band.first = first;
    band.lastUse = c.uses;
    return band.data.get() + (size_t)(x - first) * h;
}

// The smallest and largest value of column x, whose pixels greyColumnCopy
// has just returned, kept with its band.
void greyColumnRange(const uint8_t *column, int x, int range[2]) {
    ColumnCopy &c = g_columns;
    const int first = x - x % kBandColumns;
    for (ColumnBand &band : c.bands) {
        if (band.first != first) continue;
        const int k = x - first;
        if (band.lo[k] < 0) {
            int lo = 255, hi = 0;
            foldRange(column, c.height, lo, hi);
            band.lo[k] = (int16_t)lo;
            band.hi[k] = (int16_t)hi;
        }
        range[0] = band.lo[k];
        range[1] = band.hi[k];
        return;
    }
    range[0] = 255;
    range[1] = 0;
    foldRange(column, c.height, range[0], range[1]);
}

inline int roundDown8(int v) { return v < 8 ? 0 : v & ~7; }

void lowContrastToMean(uint8_t *line, int len, int taken, int lo, int hi, int minDiff) {
    // A line that took no pixel stays white: its mean of "nothing" would
    // otherwise turn a line outside the page into a grey, possibly black, line.
    if (!taken || hi - lo >= minDiff) return;
    std::memset(line, (lo + hi) / 2, (size_t)len);
}

}  // namespace

// ---------------------------------------------------------------------------
// Run buffers

RunBuffer _qv_alloc_runs(BarcodeState *state) {
    size_t n = (size_t)(state->lineLength > 0 ? state->lineLength : 0) + 10;
    return (RunBuffer)std::malloc(n * sizeof(uint16_t));
}

// ---------------------------------------------------------------------------
// 1-bit rows and columns

namespace {

// A skewed 1-bit row, one byte of positions at a time: each byte of the line is
// composed from the stretches of the rows the line crosses within it (the step
// positions are the same in every group of 8), then scanned for changes.
int monoSkewedRow(const Slope &s, const QVBitmap *bitmap, int row, uint16_t *runs, int x0) {
    const int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;
    const uint8_t *bits = static_cast<const uint8_t *>(bitmap->bmBits);
    // The stretches of one group of 8 positions: bit masks, each ending at a
    // step (the last one may run to the group's end without a step).
    uint8_t seg[9];
    int nSeg = 0, nSteps = 0;
    for (int j = 0; j < 8;) {
        unsigned ahead = s.mask & (0xFFu >> j);
        int e = ahead ? __builtin_clz(ahead) - 24 : 7;
        seg[nSeg++] = (uint8_t)((0xFFu >> j) & (0xFFu << (7 - e)));
        if (ahead) ++nSteps;
        j = e + 1;
    }
    RunWriter w{runs};
    int y = row;
    bool ended = false;
    for (int g = x0 >> 3; g * 8 < width && !ended; ++g) {
        const int base = g * 8;
        const int valid = width - base < 8 ? width - base : 8;
        unsigned v = 0;
        int upto = valid;
        if (s.half && (g & 1)) {
            // Every other group of a half step stays on its row.
            if (y >= 0 && y < height && g < rowBytes) v = bits[(size_t)y * rowBytes + g];
        } else {
            for (int k = 0; k < nSeg; ++k) {
                if (y >= 0 && y < height && g < rowBytes) v |= bits[(size_t)y * rowBytes + g] & seg[k];
                if (k >= nSteps) break;
                y += s.d;
                // Stepping onto the first or last row ends the line; the run in
                // progress then reaches the end of the line.
                if ((s.d <= 0 && y <= 0) || (s.d >= 0 && y >= height - 1)) {
                    int e = 7 - __builtin_ctz(seg[k]);
                    if (e + 1 < upto) upto = e + 1;
                    ended = true;
                    break;
                }
            }
        }
        unsigned live = (0xFFu << (8 - upto)) & 0xFFu;
        for (;;) {
            unsigned diff = (v ^ (w.colour ? 0xFFu : 0u)) & live;
            if (!diff) break;
            int p = __builtin_clz(diff) - 24;
            w.change(base + p);
            live &= 0xFFu >> (p + 1);
        }
    }
    return w.closeLimited(width);
}

}  // namespace

int _qv_mono_row_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                      int end) {
    if (!usable(bitmap)) return 0;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;
    if (start != 0) QV_TRACE(state, "start = %d, end = %d, width %d, widthBytes = %d\n", start, end, width, rowBytes);

    const Slope s = currentSlope(state);
    if (s.d != 0) return monoSkewedRow(s, bitmap, row, runs, roundDown8(start));
    RunWriter w{runs};
    if (row >= 0 && row < height) walkSource(w, PlainRow{storageRow(bitmap, row), rowBytes}, roundDown8(start), width);
    return w.closeLimited(width);
}

int _qv_mono_row_runs_oversampled(BarcodeState *, const QVBitmap *bitmap, int row, uint16_t *runs) {
    if (!usable(bitmap)) return 0;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;
    if (row - 3 < 0 || row + 3 >= height) return 0;
    RunWriter w{runs};
    walkSource(w, MajorityRows{storageRow(bitmap, row - 3), storageRow(bitmap, row), storageRow(bitmap, row + 3), rowBytes},
               0, width);
    return w.closeLimited(width);
}

int _qv_mono_line_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                       int end) {
    if (state->skewSlope == 0 && lineOptions(state).useOverSampling)
        return _qv_mono_row_runs_oversampled(state, bitmap, row, runs);
    return _qv_mono_row_runs(state, bitmap, row, runs, start, end);
}

int _qv_mono_column_runs(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs) {
    if (!usable(bitmap)) return 0;
    const int height = bitmap->bmHeight;
    const size_t stride = (size_t)bitmap->bmWidthBytes;
    // Never past the row's bytes, whatever the record claims for the width.
    const int width = bitmap->bmWidth < bitmap->bmWidthBytes * 8 ? bitmap->bmWidth : bitmap->bmWidthBytes * 8;
    const Slope s = currentSlope(state);
    RunWriter w{runs};
    int c = column;
    // From the image's top row (the last storage row) down.
    const uint8_t *base = static_cast<const uint8_t *>(bitmap->bmBits);
    if (s.d == 0) {
        if (c < 0 || c >= width) return w.close(height);
        if (const uint8_t *columns = columnCopyFor(state, bitmap, true)) {
            // The column is a packed row of the copy: found a word at a time.
            const size_t cb = (size_t)(height + 7) / 8;
            walkSource(w, PlainRow{columns + (size_t)c * cb, (int)cb}, 0, height);
            return w.close(height);
        }
        const uint8_t *p = base + (size_t)(height - 1) * stride + (size_t)(c >> 3);
        const int shift = 7 - (c & 7);
        for (int pos = 0;;) {
            int bit = (*p >> shift) & 1;
            if (bit != w.colour) w.change(pos);
            if (++pos == height) break;
            p -= stride;  // stays within the page: the last step lands on row 0
        }
        return w.close(height);
    }
    for (int pos = 0; pos < height; ++pos) {
        if (c < 0 || c >= width) {
            // Off the page the line reads white; once it is off on the side it
            // moves towards (or it does not move), it never comes back.
            if (w.colour) w.change(pos);
            if ((s.d <= 0 && c < 0) || (s.d >= 0 && c >= width)) break;
        } else {
            int bit = (base[(size_t)(height - 1 - pos) * stride + (size_t)(c >> 3)] >> (7 - (c & 7))) & 1;
            if (bit != w.colour) w.change(pos);
        }
        if (s.d && monoSteps(s, pos)) c += s.d;
    }
    return w.close(height);
}

// ---------------------------------------------------------------------------
// Grey rows and columns

int _qv_get_grey_row(BarcodeState *state, const QVBitmap *bitmap, int row, uint8_t *line, int start, int end) {
    if (!usable(bitmap)) return 0;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight;
    const int rowBytes = bitmap->bmWidthBytes;
    const int readable = width < rowBytes ? width : rowBytes;  // never past the row's bytes
    const int *win = state->scanWindow;
    const Slope s = currentSlope(state);

    if (s.d == 0) {
        if (row < win[3] || row >= win[1]) return 0;
        std::memset(line, 255, (size_t)width);
        if (row >= 0 && row < height) std::memcpy(line, storageRow(bitmap, row), (size_t)readable);
        return 1;
    }

    std::memset(line, 255, (size_t)width);
    // The window's rows and columns, kept within the page.
    const int rowLo = win[3] > 0 ? win[3] : 0;
    const int rowHi = win[1] < height ? win[1] : height;
    const int colLo = win[0] > 0 ? win[0] : 0;
    const int colHi = win[2] < readable - 1 ? win[2] : readable - 1;  // inclusive
    const int x1 = (end < 0 || end > width) ? width : end;
    const int minDiff = lineOptions(state).minThresholdDiff;
    int lo = 255, hi = 0, taken = 0;
    int y = row;
    for (int x = roundDown8(start); x < x1; ++x) {
        if (y >= rowLo && y < rowHi) {
            if (x >= colLo && x <= colHi) {
                uint8_t v = storageRow(bitmap, y)[x];
                line[x] = v;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
                ++taken;
            }
        } else if ((s.d > 0 && y >= rowHi) || (s.d < 0 && y < rowLo)) {
            break;  // left the window for good
        }
        if (greySteps(s, x)) y += s.d;
    }
    lowContrastToMean(line, width, taken, lo, hi, minDiff);
    return 1;
}

namespace {
constexpr int kColumnAhead = 16;
}  // namespace

int _qv_get_grey_column(BarcodeState *state, const QVBitmap *bitmap, int column, uint8_t *line, int start,
                        int end) {
    if (!usable(bitmap)) return 0;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight;
    const int rowBytes = bitmap->bmWidthBytes;
    const int *win = state->scanWindow;
    const Slope s = currentSlope(state);

    const int rowLo = win[3] > 0 ? win[3] : 0;
    const int rowHi = win[1] < height ? win[1] : height;
    const int colLo = win[0] > 0 ? win[0] : 0;
    int colHi = win[2] < width ? win[2] : width;  // exclusive
    if (colHi > rowBytes) colHi = rowBytes;
    const int p0 = start < 0 ? 0 : roundDown8(start);
    const int p1 = (end < 0 || end > height) ? height : end;
    const int minDiff = lineOptions(state).minThresholdDiff;
    int lo = 255, hi = 0, taken = 0;
    const uint8_t *src = s.d == 0 && column >= colLo && column < colHi ? greyColumnCopy(state, bitmap, column) : nullptr;

    if (src) {
        // A straight column is one stretch of the copy, the positions whose
        // rows lie in the window; the rest of the line is white.
        const int a = p0 > height - rowHi ? p0 : height - rowHi;
        const int b = p1 < height - rowLo ? p1 : height - rowLo;
        if (a < b) {
            std::memset(line, 255, (size_t)a);
            std::memcpy(line + a, src + a, (size_t)(b - a));
            std::memset(line + b, 255, (size_t)(height - b));
            foldRange(line + a, b - a, lo, hi);
            taken = b - a;
        } else {
            std::memset(line, 255, (size_t)height);
        }
        lowContrastToMean(line, height, taken, lo, hi, minDiff);
        return 1;
    }

    std::memset(line, 255, (size_t)height);

    int x = column;
    for (int p = p0; p < p1; ++p) {
        if (x < colLo) {
            if (s.d <= 0) break;
        } else if (x >= colHi) {
            if (s.d >= 0) break;
        } else {
            int y = height - 1 - p;
#if defined(__SSE2__)
            // Each pixel is a row of the page further on: the one some
            // positions ahead is asked for now (the line moves at most that
            // many columns meanwhile, mostly within the same cache line).
            if (y >= kColumnAhead)
                _mm_prefetch(reinterpret_cast<const char *>(storageRow(bitmap, y - kColumnAhead) + x), _MM_HINT_T0);
#endif
            if (y >= rowLo && y < rowHi) {
                uint8_t v = storageRow(bitmap, y)[x];
                line[p] = v;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
                ++taken;
            }
        }
        if (s.d && greySteps(s, p)) x += s.d;
    }
    lowContrastToMean(line, height, taken, lo, hi, minDiff);
    return 1;
}

namespace {

// Marks the n pixels of v below thr as black (1).
inline void markBlack(uint8_t *marks, const uint8_t *v, int n, int thr) {
    if (n <= 0) return;
    if (thr <= 0) {
        std::memset(marks, 0, (size_t)n);
    } else if (thr > 255) {
        std::memset(marks, 1, (size_t)n);
    } else {
        const uint8_t t = (uint8_t)thr;
        for (int i = 0; i < n; ++i) marks[i] = v[i] < t;
    }
}

// The runs ended by the colour changes of a word of 64 black marks starting at
// pixel i (before: the mark of the pixel before it, at bit 0, updated here);
// true once the second change at or after stopFrom is taken.
inline bool appendChanges(uint64_t word, int i, int stopFrom, uint64_t &before, uint16_t *runs, int &count,
                          int &last, int &beyond) {
    uint64_t changes = word ^ ((word << 1) | before);
    before = word >> 63;
    while (changes) {
        const int x = i + __builtin_ctzll(changes);
        runs[count++] = (uint16_t)(x - last);
        last = x;
        changes &= changes - 1;
        if (x >= stopFrom && ++beyond == 2) return true;
    }
    return false;
}

// Runs from the black marks of len pixels (marks[-1] is white). The marks are
// packed 64 to a word (pixel k of the word at bit k), and a change at position
// i is a bit that differs from the one before it.
int runsFromMarks(uint8_t *marks, int len, uint16_t *runs, int stopFrom = 0x7fffffff) {
    // Padding that repeats the last mark makes no change past the line.
    std::memset(marks + len, len > 0 ? marks[len - 1] : 0, 64);
    int count = 0, last = 0, beyond = 0;
    uint64_t before = 0;  // the pixel before the word, at bit 0
    for (int i = 0; i < len; i += 64) {
        uint64_t word = 0;
        for (int g = 0; g < 8; ++g) {
            uint64_t eight;
            std::memcpy(&eight, marks + i + 8 * g, 8);
            // Eight 0/1 bytes, the first lowest, gathered into the top byte.
            word |= ((eight * 0x0102040810204080ULL) >> 56) << (8 * g);
        }
        if (appendChanges(word, i, stopFrom, before, runs, count, last, beyond)) return count;
    }
    runs[count++] = (uint16_t)(len - last);
    return count;
}

#if defined(__SSE2__)
// Black marks of 16 pixels below t, pixel k at bit k: an unsigned compare as a
// signed one of the values with their top bit flipped.
inline unsigned blackBits16(const uint8_t *v, __m128i flip, __m128i t) {
    const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)), flip);
    return (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(x, t));
}
#endif

// The black marks below thr of a line of len pixels, 64 pixels to a word (pixel k
// of a word at bit k). Positions past the line repeat its last pixel, so they
// make no change.
class LevelMarks {
public:
    LevelMarks(const uint8_t *line, int len, int thr)
        : line_(line), len_(len), thr_(thr), allBlack_(thr > 255), allWhite_(thr <= 0) {
#if defined(__SSE2__)
        flip_ = _mm_set1_epi8((char)0x80);
        t_ = _mm_set1_epi8((char)(uint8_t)((allBlack_ || allWhite_ ? 0 : thr) ^ 0x80));
#endif
    }

    // The word of pixels i .. i + 63 (i a multiple of 64 below len).
    uint64_t at(int i) {
        if (allBlack_) return ~0ULL;
        if (allWhite_) return 0;
        const uint8_t *v = line_ + i;
        if (len_ - i < 64) {
            std::memcpy(tail_, v, (size_t)(len_ - i));
            std::memset(tail_ + (len_ - i), line_[len_ - 1], (size_t)(64 - (len_ - i)));
            v = tail_;
        }
#if defined(__SSE2__)
        return (uint64_t)blackBits16(v, flip_, t_) | ((uint64_t)blackBits16(v + 16, flip_, t_) << 16) |
               ((uint64_t)blackBits16(v + 32, flip_, t_) << 32) | ((uint64_t)blackBits16(v + 48, flip_, t_) << 48);
#else
        uint64_t word = 0;
        for (int k = 0; k < 64; ++k) word |= (uint64_t)(v[k] < thr_) << k;
        return word;
#endif
    }

private:
    const uint8_t *line_;
    int len_, thr_;
    bool allBlack_, allWhite_;
    uint8_t tail_[64];
#if defined(__SSE2__)
    __m128i flip_, t_;
#endif
};

// The marks of the line into words[0 .. (len + 63) / 64 - 1].
inline void levelWords(const uint8_t *line, int len, int thr, uint64_t *words) {
    LevelMarks marks(line, len, thr);
    for (int i = 0, n = 0; i < len; i += 64, ++n) words[n] = marks.at(i);
}

// The runs of the marks of len pixels, with the stop at stopFrom.
int runsFromWords(const uint64_t *words, int len, uint16_t *runs, int stopFrom) {
    int count = 0, last = 0, beyond = 0;
    uint64_t before = 0;  // the pixel before the word, at bit 0
    for (int i = 0, n = 0; i < len; i += 64, ++n)
        if (appendChanges(words[n], i, stopFrom, before, runs, count, last, beyond)) return count;
    runs[count++] = (uint16_t)(len - last);
    return count;
}

// The same runs word by word, without keeping the marks.
int runsStreamed(const uint8_t *line, int len, int thr, uint16_t *runs, int stopFrom) {
    int count = 0, last = 0, beyond = 0;
    uint64_t before = 0;  // the pixel before the word, at bit 0
    LevelMarks marks(line, len, thr);
    for (int i = 0; i < len; i += 64)
        if (appendChanges(marks.at(i), i, stopFrom, before, runs, count, last, beyond)) return count;
    runs[count++] = (uint16_t)(len - last);
    return count;
}

// The last line of a driver's pass that this thread cut at one level: its
// marks and its runs. The runs are a function of the marks and the length
// alone, and the passes of a line at its levels often mark the same pixels
// black (a clean page has few values between two levels), so such a pass
// copies the runs instead of cutting the line again. Grown only, never per
// line.
thread_local bool g_passLine = false;

struct LevelMemo {
    int len = -1;
    int count = 0;
    std::vector<uint64_t> words, fresh;
    std::vector<uint16_t> runs;
};

// Runs of a line of len > 0 pixels thresholded at one level thr for the whole
// line (what the chunk loop gives when every chunk has the same threshold):
// the black marks are made 64 at a time straight into words, whose colour
// changes are the runs, with the same stop at stopFrom as runsFromMarks.
int runsAtOneLevel(const uint8_t *line, int len, int thr, uint16_t *runs, int stopFrom) {
    // Only the lines of the driver's passes are kept for the next pass: the
    // lines the readers take meanwhile (other rows, parts of lines) would
    // only push them out.
    if (!g_passLine || stopFrom != 0x7fffffff) return runsStreamed(line, len, thr, runs, stopFrom);
    const size_t nWords = ((size_t)len + 63) / 64;
    thread_local LevelMemo memo;
    try {
        if (memo.fresh.size() < nWords) memo.fresh.resize(nWords);
    } catch (const std::bad_alloc &) {
        return runsStreamed(line, len, thr, runs, stopFrom);
    }
    levelWords(line, len, thr, memo.fresh.data());
    if (memo.len == len && std::memcmp(memo.fresh.data(), memo.words.data(), nWords * sizeof(uint64_t)) == 0) {
        std::memcpy(runs, memo.runs.data(), (size_t)memo.count * sizeof(uint16_t));
        return memo.count;
    }
    const int count = runsFromWords(memo.fresh.data(), len, runs, stopFrom);
    memo.words.swap(memo.fresh);
    memo.len = -1;
    try {
        if (memo.runs.size() < (size_t)count) memo.runs.resize((size_t)count);
    } catch (const std::bad_alloc &) {
        return count;
    }
    std::memcpy(memo.runs.data(), runs, (size_t)count * sizeof(uint16_t));
    memo.count = count;
    memo.len = len;
    return count;
}

}  // namespace

namespace {

// range: the smallest and largest of the len values when the caller has them.
int greyLineToRuns(BarcodeState *state, const uint8_t *line, int len, uint16_t *runs, int stopFrom,
                   const int *range = nullptr) {
    const LineOptions o = lineOptions(state);
    const int n = o.colorChunks;
    const int chunk = len / n + 1;
    uint8_t *marks = blackScratch((size_t)(len > 0 ? len : 0));

    // A threshold set for the page, or carried from an earlier pass of this
    // line, holds for every chunk; otherwise each chunk finds its own.
    int fixed = o.colorThreshold ? o.colorThreshold : state->greyThreshold2D;
    long sum = 0;

    // One chunk, or one threshold for all of them: the line is thresholded at
    // one level, without the marks.
    if (len > 0 && (n == 1 || fixed)) {
        int thr = fixed;
        if (!fixed) {
            int lo = 255, hi = 0;
            if (range) {
                lo = range[0];
                hi = range[1];
            } else {
                foldRange(line, len, lo, hi);
            }
            thr = hi - lo < o.minThresholdDiff ? 128 : lo + (hi - lo) * state->thresholdLevel / 100;
        }
        state->greyThreshold2D = thr;
        return runsAtOneLevel(line, len, thr, runs, stopFrom);
    }

    for (int c = 0; c < n; ++c) {
        int b = c * chunk;
        if (b > len) b = len;
        int e = (c == n - 1) ? len : b + chunk;
        if (e > len) e = len;
        if (b == len && c < n - 1) {
            // Every chunk from here on is empty and shares one threshold: a
            // large ColorChunks on a short line costs no more than a small one.
            sum += (long)(n - c) * (fixed ? fixed : 255 + (0 - 255) * state->thresholdLevel / 100);
            break;
        }
        int thr;
        if (fixed) {
            thr = fixed;
        } else {
            int lo = 255, hi = 0;
            foldRange(line + b, e - b, lo, hi);
            // An empty chunk keeps lo 255 / hi 0 and takes the formula's value.
            if (e > b && hi - lo < o.minThresholdDiff)
                thr = 128;
            else
                thr = lo + (hi - lo) * state->thresholdLevel / 100;
        }
        sum += thr;
        markBlack(marks + b, line + b, e - b, thr);
    }
    state->greyThreshold2D = (int)(sum / n);
    return runsFromMarks(marks, len > 0 ? len : 0, runs, stopFrom);
}

}  // namespace

namespace {

// The runs of a straight grey column thresholded where it lies in the pass's
// band copy, without sampling it into a line first, when sampling would take
// it whole (all its rows in the window, from position 0 to its end) and
// unchanged (not a low-contrast column, which becomes its mean). Its range is
// found once for both tests. -1 when the column must be sampled.
int greyColumnInPlace(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs, int start, int end,
                      int stopFrom) {
    if (state->skewSlope != 0 || !usable(bitmap)) return -1;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight;
    const int *win = state->scanWindow;
    const int colLo = win[0] > 0 ? win[0] : 0;
    int colHi = win[2] < width ? win[2] : width;  // exclusive
    if (colHi > bitmap->bmWidthBytes) colHi = bitmap->bmWidthBytes;
    if (column < colLo || column >= colHi || win[3] > 0 || win[1] < height || start >= 8 ||
        (end >= 0 && end < height))
        return -1;
    const uint8_t *src = greyColumnCopy(state, bitmap, column);
    if (!src) return -1;
    int range[2];
    greyColumnRange(src, column, range);
    const LineOptions o = lineOptions(state);
    if (range[1] - range[0] < o.minThresholdDiff) {
        // Sampled, a low-contrast column becomes its mean over its whole
        // length, which one threshold for the line leaves all black or all
        // white: the 128 of a line without contrast, or the fixed one.
        const int fixed = o.colorThreshold ? o.colorThreshold : state->greyThreshold2D;
        if (o.colorChunks != 1 && !fixed) return -1;
        const int thr = fixed ? fixed : 128;
        state->greyThreshold2D = thr;
        int count = 0;
        if ((range[0] + range[1]) / 2 < thr) runs[count++] = 0;
        runs[count++] = (uint16_t)height;
        return count;
    }
    return greyLineToRuns(state, src, height, runs, stopFrom, range);
}

}  // namespace

int _qv_grey_line_to_runs(BarcodeState *state, const uint8_t *line, int len, uint16_t *runs) {
    return greyLineToRuns(state, line, len, runs, 0x7fffffff);
}

int _qv_grey_row_runs(BarcodeState *state, const QVBitmap *bitmap, int row, uint16_t *runs, int start,
                      int end) {
    if (!usable(bitmap)) return 0;
    // A straight row of the page inside the window's rows is taken whole, as
    // it stands: it is thresholded where it lies.
    if (state->skewSlope == 0 && row >= state->scanWindow[3] && row < state->scanWindow[1] && row >= 0 &&
        row < bitmap->bmHeight && bitmap->bmWidth <= bitmap->bmWidthBytes)
        return _qv_grey_line_to_runs(state, storageRow(bitmap, row), bitmap->bmWidth, runs);
    uint8_t *line = greyScratch((size_t)bitmap->bmWidth);
    if (!_qv_get_grey_row(state, bitmap, row, line, start, end)) return 0;
    return _qv_grey_line_to_runs(state, line, bitmap->bmWidth, runs);
}

namespace {

// The runs of a straight grey column sampled between start and end (a
// reader's part of a column), where sampling leaves the rest of the line
// white and one threshold of 1 to 255 holds for the whole line: white there
// stays white, so the stretch sampled is cut where it lies in the band copy
// and the white on either side joins its first and last runs. Not for a
// low-contrast stretch (the whole line becomes its mean) nor a pass's own
// lines (their runs are kept for the next level). -1 when the column must be
// sampled.
int greyColumnStretchRuns(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs, int start,
                          int end) {
    if (state->skewSlope != 0 || g_passLine) return -1;
    const LineOptions o = lineOptions(state);
    const int thr = o.colorThreshold ? o.colorThreshold : state->greyThreshold2D;
    if (thr < 1 || thr > 255) return -1;
    const int width = bitmap->bmWidth, height = bitmap->bmHeight;
    const int *win = state->scanWindow;
    const int rowLo = win[3] > 0 ? win[3] : 0;
    const int rowHi = win[1] < height ? win[1] : height;
    const int colLo = win[0] > 0 ? win[0] : 0;
    int colHi = win[2] < width ? win[2] : width;  // exclusive
    if (colHi > bitmap->bmWidthBytes) colHi = bitmap->bmWidthBytes;
    if (column < colLo || column >= colHi) return -1;
    // The positions sampled, as the column sampler takes them.
    const int p0 = start < 0 ? 0 : roundDown8(start);
    const int p1 = (end < 0 || end > height) ? height : end;
    const int a = p0 > height - rowHi ? p0 : height - rowHi;
    const int b = p1 < height - rowLo ? p1 : height - rowLo;
    if (a >= b) return -1;
    const uint8_t *src = greyColumnCopy(state, bitmap, column);
    if (!src) return -1;
    int lo = 255, hi = 0;
    foldRange(src + a, b - a, lo, hi);
    if (hi - lo < o.minThresholdDiff) return -1;
    state->greyThreshold2D = thr;
    int count = runsStreamed(src + a, b - a, thr, runs, 0x7fffffff);
    runs[0] = (uint16_t)(runs[0] + a);
    const int after = height - b;
    if (after > 0) {
        if (count & 1)
            runs[count - 1] = (uint16_t)(runs[count - 1] + after);
        else
            runs[count++] = (uint16_t)after;
    }
    return count;
}

}  // namespace

int _qv_grey_column_runs(BarcodeState *state, const QVBitmap *bitmap, int column, uint16_t *runs, int start,
                         int end) {
    if (!usable(bitmap)) return 0;
    const int inPlace = greyColumnInPlace(state, bitmap, column, runs, start, end, 0x7fffffff);
    if (inPlace >= 0) return inPlace;
    const int stretch = greyColumnStretchRuns(state, bitmap, column, runs, start, end);
    if (stretch >= 0) return stretch;
    uint8_t *line = greyScratch((size_t)bitmap->bmHeight);
    if (!_qv_get_grey_column(state, bitmap, column, line, start, end)) return 0;
    return _qv_grey_line_to_runs(state, line, bitmap->bmHeight, runs);
}

int _qv_grey_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs, int start,
                       int end) {
    if (state->passOrientation == 5) return _qv_grey_row_runs(state, bitmap, line, runs, start, end);
    if (state->passOrientation == 10) return _qv_grey_column_runs(state, bitmap, line, runs, start, end);
    return 0;
}

// ---------------------------------------------------------------------------
// The column copy of a vertical pass

void _qv_begin_column_pass(BarcodeState *state, const QVBitmap *bitmap) {
    _qv_end_column_pass(state);
    if (!state || !usable(bitmap)) return;
    ColumnCopy &c = g_columns;
    c.owner = state;
    c.bits = bitmap->bmBits;
    c.width = bitmap->bmWidth;
    c.height = bitmap->bmHeight;
    c.stride = bitmap->bmWidthBytes;
    c.mono = bitmap->bmBitsPixel == 1;
    if (c.mono) {
        const int64_t rowBits = int64_t(c.stride) * 8;
        c.columns = c.width < rowBits ? c.width : int(rowBits);
        c.columnBytes = (size_t)(c.height + 7) / 8;
    } else {
        c.columns = c.width < c.stride ? c.width : c.stride;
        c.columnBytes = (size_t)c.height;
    }
}

void _qv_end_column_pass(BarcodeState *) {
    ColumnCopy &c = g_columns;
    c.owner = nullptr;
    c.bits = nullptr;
    c.tried = false;
    c.data.reset();
    c.uses = 0;
    for (ColumnBand &band : c.bands) {
        band.first = -1;
        band.data.reset();
    }
}

void _qv_invalidate_column_copy(BarcodeState *state) {
    ColumnCopy &c = g_columns;
    if (c.owner != state) return;
    c.tried = false;
    c.data.reset();
    for (ColumnBand &band : c.bands) band.first = -1;
}

// ---------------------------------------------------------------------------
// Line runs

namespace {

// Beside the list, the cache keeps its tail, its length and the first node of
// each line in a table of open addressing (the list holds at most
// QV_RUN_CACHE_MAX nodes, the table twice as many slots, and nodes leave only
// all together), so that neither a lookup nor an append walks the list.
constexpr int kIndexBits = 11;
constexpr int kIndexSlots = 1 << kIndexBits;
static_assert(kIndexSlots >= 2 * QV_RUN_CACHE_MAX, "the line table must stay at most half full");

inline unsigned slotOf(int line) { return ((unsigned)line * 2654435761u) >> (32 - kIndexBits); }

}  // namespace

struct RunCacheIndex {
    const RunCache *head;  // the list indexed: pRunCache when it was indexed
    RunCache *tail;
    int count;
    RunCache *slots[kIndexSlots];  // the first node of a line, or null
};

namespace {

// Files node under its line unless an earlier node holds the line already
// (a lookup returns the first node of a line).
void indexNode(RunCacheIndex *idx, RunCache *node) {
    for (unsigned k = slotOf(node->line);; k = (k + 1) & (kIndexSlots - 1)) {
        if (!idx->slots[k]) {
            idx->slots[k] = node;
            break;
        }
        if (idx->slots[k]->line == node->line) break;
    }
    idx->tail = node;
    ++idx->count;
}

// The state's index of its cache, made (from the list) when there is none or
// it is not the list's; null when it cannot be had (the list is walked then).
RunCacheIndex *cacheIndex(BarcodeState *state) {
    RunCacheIndex *idx = state->pRunCacheIndex;
    if (idx && idx->head == state->pRunCache) return idx;
    if (!idx) {
        idx = static_cast<RunCacheIndex *>(std::calloc(1, sizeof(RunCacheIndex)));
        if (!idx) return nullptr;
        state->pRunCacheIndex = idx;
    } else {
        std::memset(static_cast<void *>(idx), 0, sizeof(RunCacheIndex));
    }
    idx->head = state->pRunCache;
    for (RunCache *n = state->pRunCache; n; n = n->pNext) indexNode(idx, n);
    return idx;
}

const RunCache *findCached(BarcodeState *state, int line) {
    if (!state->pRunCache) return nullptr;
    if (const RunCacheIndex *idx = cacheIndex(state)) {
        for (unsigned k = slotOf(line);; k = (k + 1) & (kIndexSlots - 1)) {
            const RunCache *n = idx->slots[k];
            if (!n || n->line == line) return n;
        }
    }
    for (const RunCache *n = state->pRunCache; n; n = n->pNext)
        if (n->line == line) return n;
    return nullptr;
}

}  // namespace

int _qv_get_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs, int useCache,
                      int start, int end) {
    const bool cached = useCache && state->UseRunCache;
    if (cached) {
        // The cache is keyed by line only and survives passes; a node longer
        // than the caller's buffer (a line of the other orientation) is not
        // copied over it but rebuilt.
        const RunCache *node = findCached(state, line);
        if (node && node->nRuns >= 0 && node->nRuns <= state->lineLength + 10) {
            if (node->nRuns) std::memcpy(runs, node->pRuns, (size_t)node->nRuns * sizeof(uint16_t));
            return node->nRuns;
        }
    }
    QV_TRACE(state, "start = %d, end = %d\n", start, end);
    if (!usable(bitmap)) return 0;

    int full;
    if (state->passOrientation == 5)
        full = bitmap->bmWidth;
    else if (state->passOrientation == 10)
        full = bitmap->bmHeight;
    else
        return 0;
    if (start < 0) start = 0;
    if (end < 0) end = full;
    if (start > full) start = full;
    if (end > full) end = full;
    if (state->bReversedRuns) {
        int s = full - end;
        end = full - start;
        start = s;
    }

    int count;
    if (bitmap->bmBitsPixel > 1)
        count = _qv_grey_line_runs(state, bitmap, line, runs, start, end);
    else if (state->passOrientation == 5)
        count = _qv_mono_line_runs(state, bitmap, line, runs, start, end);
    else
        count = _qv_mono_column_runs(state, bitmap, line, runs);

    if (state->bReversedRuns) _qv_reverse_runs(runs, count);
    if (cached) _qv_cache_runs(state, runs, count, line);
    return count;
}

int _qv_get_full_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs,
                           int useCache) {
    return _qv_get_line_runs(state, bitmap, line, runs, useCache, -1, -1);
}

int _qv_get_pass_line_runs(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs) {
    struct PassLine {
        PassLine() { g_passLine = true; }
        ~PassLine() { g_passLine = false; }
    } passLine;
    return _qv_get_line_runs(state, bitmap, line, runs, 0, -1, -1);
}

// ---------------------------------------------------------------------------
// Run operations

int _qv_merge_short_runs(uint16_t *runs, int count, uint16_t minWidth) {
    // A line of one run has nothing to merge; copying its last run after it
    // would make it two.
    if (minWidth < 2 || count <= 1) return count;
    int j = 1;
    int i = 1;
    while (i <= count - 2) {
        if ((i & 1) == 0 && runs[i] < minWidth) {
            runs[j - 1] = (uint16_t)(runs[j - 1] + runs[i] + runs[i + 1]);
            i += 2;
        } else {
            runs[j++] = runs[i++];
        }
    }
    // The last input run is copied even when the final merge took it in.
    runs[j] = runs[count - 1];
    return j + 1;
}

void _qv_reverse_runs(uint16_t *runs, int count) {
    if (count < 0) return;
    int n = count;
    if ((count & 1) == 0) runs[n++] = 0;  // the reversed line must start white
    int a = 0, b = n - 1;
#if defined(__SSE2__)
    // Eight runs from each end at a time, each eight turned end for end in a
    // register and written to the other end.
    for (; b - a + 1 >= 16; a += 8, b -= 8) {
        __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + a));
        __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + b - 7));
        front = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(front, 0x1B), 0x1B), 0x4E);
        back = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(back, 0x1B), 0x1B), 0x4E);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(runs + a), back);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(runs + b - 7), front);
    }
#endif
    for (; a < b; ++a, --b) {
        uint16_t t = runs[a];
        runs[a] = runs[b];
        runs[b] = t;
    }
}

// ---------------------------------------------------------------------------
// Run cache

int _qv_cache_runs(BarcodeState *state, const uint16_t *runs, int count, int line) {
    if (count < 0) return -1;
    RunCacheIndex *idx = cacheIndex(state);
    int nodes = 0;
    RunCache *tail = nullptr;
    if (idx) {
        nodes = idx->count;
        tail = idx->tail;
    } else {
        for (RunCache *n = state->pRunCache; n; n = n->pNext) {
            ++nodes;
            tail = n;
        }
    }
    if (nodes >= QV_RUN_CACHE_MAX) {
        _qv_flush_run_cache(state);
        tail = nullptr;
        idx = nullptr;
    }
    auto *node = static_cast<RunCache *>(std::malloc(sizeof(RunCache)));
    if (!node) return -1;
    node->pRuns = static_cast<uint16_t *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(uint16_t)));
    if (!node->pRuns) {
        std::free(node);
        return -1;
    }
    if (count) std::memcpy(node->pRuns, runs, (size_t)count * sizeof(uint16_t));
    node->nRuns = count;
    node->line = line;
    node->pNext = nullptr;
    if (tail) {
        tail->pNext = node;
    } else {
        state->pRunCache = node;
        if (!idx) {
            cacheIndex(state);  // a new list's index is made with its first node
            return 0;
        }
        idx->head = node;  // the index of the empty list
    }
    if (idx) indexNode(idx, node);
    return 0;
}

void _qv_flush_run_cache(BarcodeState *state) {
    RunCache *n = state->pRunCache;
    while (n) {
        RunCache *next = n->pNext;
        std::free(n->pRuns);
        std::free(n);
        n = next;
    }
    state->pRunCache = nullptr;
    std::free(state->pRunCacheIndex);
    state->pRunCacheIndex = nullptr;
}

// ---------------------------------------------------------------------------
// Skewed lines and the edge follower

int _qv_skew_offset(BarcodeState *state, int x, int row) {
    double xr = state->bReversedRuns ? (double)state->bReversedRuns - x : (double)x;
    double v = (double)row - (double)state->skewSlope * xr / (8.0 * (state->bHalfStep + 1));
    return (int)v;  // truncates toward zero
}

namespace {

// The runs of a line of the edge follower up to the second colour change at or
// after from (all it looks at, see below): the line as _qv_get_line_runs
// builds it, left off there. Straight forward lines only, and not while a
// trace is written; any other line is built whole.
int edgeLineRuns(BarcodeState *state, const QVBitmap *bitmap, int line, uint16_t *runs, int start, int end,
                 int from) {
    const bool rows = state->passOrientation == 5;
    if (state->pTraceFile || state->bReversedRuns || state->skewSlope != 0 || !usable(bitmap) ||
        (!rows && state->passOrientation != 10) || (rows && bitmap->bmBitsPixel == 1 && lineOptions(state).useOverSampling))
        return _qv_get_line_runs(state, bitmap, line, runs, 0, start, end);
    const int width = bitmap->bmWidth, height = bitmap->bmHeight, rowBytes = bitmap->bmWidthBytes;
    const int full = rows ? width : height;
    if (start < 0) start = 0;
    if (end < 0) end = full;
    if (start > full) start = full;
    if (end > full) end = full;

    if (bitmap->bmBitsPixel > 1) {
        // The chunk thresholds still come from the whole line.
        if (rows && line >= state->scanWindow[3] && line < state->scanWindow[1] && line >= 0 && line < height &&
            width <= rowBytes)
            return greyLineToRuns(state, storageRow(bitmap, line), width, runs, from);
        if (!rows) {
            const int inPlace = greyColumnInPlace(state, bitmap, line, runs, start, end, from);
            if (inPlace >= 0) return inPlace;
        }
        uint8_t *grey = greyScratch((size_t)full);
        const int sampled = rows ? _qv_get_grey_row(state, bitmap, line, grey, start, end)
                                 : _qv_get_grey_column(state, bitmap, line, grey, start, end);
        if (!sampled) return 0;
        return greyLineToRuns(state, grey, full, runs, from);
    }

    RunWriter w{runs};
    w.stopFrom = from;
    if (rows) {
        if (line >= 0 && line < height) walkSource(w, PlainRow{storageRow(bitmap, line), rowBytes}, roundDown8(start), width);
        return w.done() ? w.count : w.closeLimited(width);
    }
    // A straight 1-bit column, from the image's top row down.
    const int readable = width < rowBytes * 8 ? width : rowBytes * 8;
    if (line < 0 || line >= readable) return w.close(height);
    if (const uint8_t *columns = columnCopyFor(state, bitmap, true)) {
        const size_t cb = (size_t)(height + 7) / 8;
        walkSource(w, PlainRow{columns + (size_t)line * cb, (int)cb}, 0, height);
        return w.done() ? w.count : w.close(height);
    }
    const uint8_t *px = static_cast<const uint8_t *>(bitmap->bmBits) + (size_t)(height - 1) * (size_t)rowBytes +
                        (size_t)(line >> 3);
    const int shift = 7 - (line & 7);
    for (int pos = 0;;) {
        int bit = (*px >> shift) & 1;
        if (bit != w.colour) {
            w.change(pos);
            if (w.done()) return w.count;
        }
        if (++pos == height) break;
        px -= rowBytes;
    }
    return w.close(height);
}

// One row of the edge follower: the edge near p on driver row r and the width
// of the run that follows it. Returns false when the row shows no edge.
bool edgeOnRow(BarcodeState *state, uint16_t *runs, int r, int p, bool givenRow, int *edge, int *nextWidth) {
    // The walk below stops at the first run that ends at p - 2 or later (the
    // run holding p ends there too) and reads the run after it: the runs up
    // to the second change from p - 2 on decide the row as the whole line does.
    int count = edgeLineRuns(state, state->pScanBitmap, state->nLines - r, runs, p - 10, p + 10, p - 2);
    int pos = 0;
    int i = 0;
    for (; i < count; ++i) {
        if (givenRow && p >= pos && p < pos + runs[i]) break;  // edge at this run's start
        pos += runs[i];
        int dist = pos - p;
        if (dist >= -2 && dist <= 2) break;  // edge at this run's end
    }
    if (i >= count - 1) return false;
    *edge = pos;
    *nextWidth = runs[i + 1];
    return true;
}

}  // namespace

int _qv_follow_edge(BarcodeState *state, int row, int x, int *firstRow, int *firstX, int *lastRow,
                    int *lastX) {
    if (!state->pScanBitmap) return -1;
    RunBuffer runs = _qv_alloc_runs(state);
    if (!runs) return -1;
    int w = -1;
    auto follows = [&](int r, int p, int *edge) {
        int width;
        if (!edgeOnRow(state, runs, r, p, r == row, edge, &width)) return false;
        if (w < 0)
            w = width;
        else if (width < w - 2 || width > w + 2)
            return false;
        return true;
    };

    int r = row, p = x, edge;
    while (r > 0 && follows(r, p, &edge)) {
        p = edge;
        --r;
    }
    if (w < 0) {
        std::free(runs);
        return -1;
    }
    *firstRow = r;
    *firstX = p;

    r = row;
    p = x;
    while (r < state->nLines && follows(r, p, &edge)) {
        p = edge;
        ++r;
    }
    *lastRow = r;
    *lastX = p;
    std::free(runs);
    return 0;
}

// ---------------------------------------------------------------------------
// Short black runs in a packed row

void _qv_remove_short_black_runs(BarcodeState *, uint8_t *rowBytes, int byteCount, uint16_t minLength) {
    if (!rowBytes || byteCount <= 0) return;
    const int bits = byteCount * 8;
    int b = 0;
    while (b < bits) {
        // Skip white, whole bytes at a time where possible.
        if ((b & 7) == 0 && rowBytes[b >> 3] == 0) {
            b += 8;
            continue;
        }
        if (!(rowBytes[b >> 3] & (0x80u >> (b & 7)))) {
            ++b;
            continue;
        }
        int runStart = b;
        while (b < bits && (rowBytes[b >> 3] & (0x80u >> (b & 7)))) {
            if ((b & 7) == 0 && rowBytes[b >> 3] == 0xFF) {
                b += 8;
            } else {
                ++b;
            }
        }
        if (b >= bits) return;  // a run that reaches the end is kept
        if (b - runStart < minLength)
            for (int k = runStart; k < b; ++k) rowBytes[k >> 3] &= (uint8_t) ~(0x80u >> (k & 7));
    }
}
