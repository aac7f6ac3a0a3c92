// The line-scanning driver: line selection, thresholds per line, forward and
// reversed runs, the dispatch to the readers, time-outs and stop tests.
#include "core/linedriver.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/results.h"
#include "core/runs.h"
#include "core/trace.h"
#include "platform/winlike.h"

namespace {

// The tables in use: null is the library's own, from the wiring place.
const QvLinearReaderEntry *g_readers = nullptr;
int g_readerCount = 0;
const QvLineHooks *g_hooks = nullptr;

inline const QvLineHooks *hooks() { return g_hooks ? g_hooks : _qv_wired_line_hooks(); }
int64_t (*g_clock)(void) = _pl_clock_ms;

// ---- Tables of the line selection ----

const int kSkewLines[6] = {0, 2, 6, 8, 10, 16};
const int kThresholdLevels[12] = {7, 53, 92, 15, 46, 84, 23, 38, 69, 30, 61, 76};
// Threshold index groups [start, end) by ColorProcessingLevel.
const int kGroupBounds[6] = {0, 1, 3, 6, 9, 12};

// Slope of skew line k: +1, -1, +2, -2, ...
int skew_slope(int k) {
    int magnitude = k / 2 + 1;
    return (k & 1) ? -magnitude : magnitude;
}

// The driver's own jumps: the property operation does not clamp them, and a
// value below 1 would divide by zero or never advance.
int line_jump(const BarcodeOptions *o) { return o->LineJump < 1 ? 1 : o->LineJump; }
int fast_line_jump(const BarcodeOptions *o) { return o->FastScanLineJump < 1 ? 1 : int(o->FastScanLineJump); }
int skew_speed(const BarcodeOptions *o) { return o->SkewSpeed < 1 ? 1 : int(o->SkewSpeed); }

void trace_runs(BarcodeState *s, const uint16_t *runs, int count) {
    if (!s->pTraceFile) return;
    for (int k = 0; k < count; ++k) _qv_trace_write(s, "%d ", runs[k]);
    _qv_trace_write(s, "\n");
}

// A line scan of the main, fast or skew loops: rowHitFlags[0] is cleared before
// it and counted into rowHitFlags[1] after it. With halfStepToo the same line is
// scanned a second time with bHalfStep set.
int scan_counted_line(BarcodeState *s, QvLineBuffers *b, int row, QvDirectionPair pair, bool halfStepToo) {
    s->rowHitFlags[0] = 0;
    int result = _qv_scan_row(s, b, row, pair);
    if (halfStepToo) {
        s->bHalfStep = 1;
        int second = _qv_scan_row(s, b, row, pair);
        s->bHalfStep = 0;
        if (result == 0) result = second;
    }
    if (s->rowHitFlags[0])
        s->rowHitFlags[1] = uint8_t(s->rowHitFlags[1] + 1);
    else
        s->rowHitFlags[1] = 0;
    return result;
}

// Length of the symbol that starts at run start: the runs walked before the
// trailing quiet zone. Fills runStartStats for the first 30 of them. The walk
// runs at every start index a reader is offered, so it is cut where its tests
// change. Over runs 0-3 a run above the limit (7 times the first bar) sets the
// limit to the quiet zone. From run 4 on, the limit can only be the larger of
// itself and the quiet zone (a run above the limit raises it to that, and only
// a run above that ends the walk): one ceiling. From run 21 on, the odd runs
// (spaces) also end it when wider than twice the widest or narrower than a
// third of the narrowest. Past the 30 runs of the statistics the narrowest
// third is kept beside the narrowest.
int measure_symbol(BarcodeState *s, const uint16_t *runs, int start, int count) {
    const int quiet = s->quietZone;
    const uint16_t *r = runs + start;
    int32_t(*const stats)[30] = s->runStartStats;
    int limit = 7 * int(r[0]);
    int widest = 0;
    int narrowest = 0x7fffffff;
    int sum = 0;
    // The alternate sums of the last run and of the one before it.
    int alternateLast = 0, alternateBefore = 0;
    int j = 0;
    const int n = count - start;
    const int statistics = n < 30 ? n : 30;
    auto record = [&](int k, int w) {
        sum += w;
        const int alternate = alternateBefore + w;
        alternateBefore = alternateLast;
        alternateLast = alternate;
        stats[0][k] = widest;
        stats[1][k] = narrowest;
        stats[2][k] = sum;
        stats[3][k] = alternate;
    };
    for (const int end = statistics < 4 ? statistics : 4; j < end; ++j) {
        const int w = r[j];
        if (w > widest) widest = w;
        if (w < narrowest) narrowest = w;
        if (w > limit) {
            limit = quiet;
            if (w > limit) return j;
        }
        record(j, w);
    }
    const int ceiling = limit > quiet ? limit : quiet;
    for (const int end = statistics < 21 ? statistics : 21; j < end; ++j) {
        const int w = r[j];
        if (w > widest) widest = w;
        if (w < narrowest) narrowest = w;
        if (w > ceiling) return j;
        record(j, w);
    }
    for (; j < statistics; ++j) {
        const int w = r[j];
        if (j & 1) {
            if (w > 2 * widest) return j;
            if (w < narrowest / 3) return j - 1;
        }
        if (w > widest) widest = w;
        if (w < narrowest) narrowest = w;
        if (w > ceiling) return j;
        record(j, w);
    }
    int third = narrowest / 3;
    while (j < n) {
        // Eight runs that all lie within the narrowest and the widest so far
        // (and not above the ceiling) change nothing and stop nothing: such a
        // run is not above twice the widest nor below a third of the
        // narrowest. Text lines walk long stretches of them.
        if (j + 8 <= n) {
            const int high = widest < ceiling ? widest : ceiling;
#if defined(__SSE2__)
            const __m128i flip = _mm_set1_epi16(short(0x8000));
            const __m128i w8 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + start + j)), flip);
            const __m128i hi8 = _mm_set1_epi16(short(uint16_t(high < 0 ? 0 : high > 0xFFFF ? 0xFFFF : high) ^ 0x8000));
            const __m128i lo8 = _mm_set1_epi16(short(uint16_t(narrowest > 0xFFFF ? 0xFFFF : narrowest) ^ 0x8000));
            const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(w8, hi8), _mm_cmplt_epi16(w8, lo8));
            const bool inside = high >= 0 && narrowest <= 0xFFFF && _mm_movemask_epi8(out) == 0;
#else
            bool inside = true;
            for (int k = 0; k < 8; ++k) {
                const int w = runs[start + j + k];
                inside = inside && w <= high && w >= narrowest;
            }
#endif
            if (inside) {
                j += 8;
                continue;
            }
        }
        const int stop = j + 8 < n ? j + 8 : n;
        for (; j < stop; ++j) {
            const int w = runs[start + j];
            if (j & 1) {
                if (w > 2 * widest) return j;
                if (w < third) return j - 1;
            }
            if (w > widest) widest = w;
            if (w < narrowest) {
                narrowest = w;
                third = w / 3;
            }
            if (w > ceiling) return j;
        }
    }
    return j;
}

// The reader bits of a measured symbol length j, as the driver defines them.
constexpr int length_bits(int j) {
    int bits = 0;
    if (j >= 17) {
        if ((j + 1) % 6 == 0) bits |= 0x8;
        if ((j + 5) % 6 == 0) bits |= 0x10;
        if ((j + 9) % 10 == 0) bits |= 0x4;
    }
    if (j == 13 || j == 19) bits |= 0x200;
    if (j == 59 || j == 73 || j == 91) bits |= 0x400;
    // EAN-8 and UPC-E with a 2- or 5-digit add-on at the standard 7-module gap, which
    // the length walk crosses: the symbol, the gap and 13 or 31 runs of add-on.
    if (j == 43 || j == 57 || j == 75)
        bits |= 0x800;
    else if (j == 31 || j == 33 || j == 45 || j == 47 || j == 63 || j == 65)
        bits |= 0x1000;
    return bits | 0x2162;
}

// length_bits of every length below 96 (where the single lengths end); above,
// only the 2 of 5 bits remain, which repeat every 30.
constexpr int kLengthTable = 96;
struct LengthBits {
    uint16_t below[kLengthTable];
    uint16_t cycle[30];  // of 96 + k, which is k modulo 30 plus a multiple of 30
};
constexpr LengthBits make_length_bits() {
    LengthBits t{};
    for (int j = 0; j < kLengthTable; ++j) t.below[j] = uint16_t(length_bits(j));
    for (int k = 0; k < 30; ++k) t.cycle[k] = uint16_t(length_bits(kLengthTable + k));
    return t;
}
constexpr LengthBits kLengthBits = make_length_bits();
constexpr bool length_bits_repeat() {
    for (int j = kLengthTable; j < 4 * kLengthTable; ++j)
        if (kLengthBits.cycle[(j - kLengthTable) % 30] != length_bits(j)) return false;
    return true;
}
static_assert(length_bits_repeat(), "past the table, the reader bits repeat every 30 lengths");

int reader_bits(int j, int quietZone) {
    if (quietZone == 1) return ~0;
    if (unsigned(j) < unsigned(kLengthTable)) return kLengthBits.below[j];
    return kLengthBits.cycle[(j - kLengthTable) % 30];
}

// The first of k, k + 2, k + 4, ... that is not below count and not a run
// narrower than quiet. Runs are looked at sixteen at a time, of which the eight
// of k's parity count: most lines find the space in the first sixteen, so the
// one branch on it is seldom mispredicted, where a run-by-run loop pays for
// its exit at every start index.
inline int next_wide_space(const uint16_t *runs, int k, int count, int quiet) {
#if defined(__SSE2__)
    if (quiet > 0 && quiet <= 0xFFFF) {
        const __m128i flip = _mm_set1_epi16(short(0x8000));
        // runs >= quiet as runs > quiet - 1, on values with their top bit flipped.
        const __m128i below = _mm_set1_epi16(short(uint16_t(quiet - 1) ^ 0x8000));
        for (; k + 16 <= count; k += 16) {
            const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + k)), flip);
            const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + k + 8)), flip);
            const unsigned wide = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(a, below))) |
                                  (unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(b, below))) << 16);
            // Two mask bits a run; the runs k, k + 2, ... are bits 0-1, 4-5, ...
            const unsigned even = wide & 0x33333333u;
            if (even) return k + int(__builtin_ctz(even) >> 1);
        }
    }
#endif
    while (k < count && runs[k] < quiet) k += 2;
    return k;
}

// The sum of runs[from .. to - 1]: x of the start indexes that the gate
// passes over in one step, eight runs at a time where there are many.
inline int sum_runs(const uint16_t *runs, int from, int to) {
    int sum = 0;
#if defined(__SSE2__)
    if (to - from >= 16) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (; from + 8 <= to; from += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + from));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
        sum = _mm_cvtsi128_si32(acc);
    }
#endif
    for (; from < to; ++from) sum += runs[from];
    return sum;
}

// ---- Entry refusals of the wired readers ----
//
// Most start indexes of a page are taken by no reader: every gated index of a
// line is offered to Code 39, Code 128, the 2 of 5 readers, Codabar, PDF417 and
// Code 93, and most of them are refused by the reader's first test. Where that
// first test reads only what the dispatch holds (the measured symbol length,
// the runs left, the first bar) and a refusal there records nothing (no state,
// no trace line), the dispatch makes the same test itself and does not call
// the reader: the reader would have returned 0, so the only effect of the call,
// lastReturn becoming 0, is all the skip does. Each test is exactly the
// reader's own, so no answer can change (dispatch_gates_test checks that every
// refusal here is one of the reader's). Code 93 and the bar-only 2 of 5 forms
// trace their start index before their test, so with a trace file open they
// are always called.
enum RefusalBit : unsigned {
    kRefusedCode39 = 1,       // symbolRuns < 19
    kRefusedCodabar = 2,      // symbolRuns <= 22
    kRefusedPdf417 = 4,       // runCount - index < 25, or runs[index] < 7
    kRefusedMicroPdf417 = 8,  // runCount - index < 21
    kRefusedCode93 = 16,      // runCount - index <= 7, or run 4 narrower than one of runs 0-3 and 5
    kRefusedIata = 32,        // symbolRuns not 7 + 10 a digit for 2 to 511 digits, or past the runs
    kRefusedIndustrial = 64,  // the same with 11 runs of start and stop
};
constexpr unsigned kRefusalMasks = 128;
constexpr unsigned kRefusedBarOnly = kRefusedIata | kRefusedIndustrial;

// The refusals that hold at one start index (index < runCount), as one mask,
// but for Code 93 and the bar-only forms.
inline unsigned refusals(const uint16_t *runs, int index, int runCount, int symbolRuns) {
    const int left = runCount - index;
    return (symbolRuns < 19 ? unsigned(kRefusedCode39) : 0u) | (symbolRuns < 23 ? unsigned(kRefusedCodabar) : 0u) |
           (left < 25 || runs[index] < 7 ? unsigned(kRefusedPdf417) : 0u) |
           (left < 21 ? unsigned(kRefusedMicroPdf417) : 0u);
}

// A bar-only 2 of 5 form whose start and stop take fixedRuns runs: the
// symbol length must be those and 2 to 511 digits of 10 runs, within the runs.
inline bool bar_only_refuses(int index, int runCount, int symbolRuns, int fixedRuns) {
    const int digitRuns = symbolRuns - fixedRuns;
    return digitRuns < 20 || digitRuns > 5110 || digitRuns % 10 != 0 || int64_t(index) + symbolRuns > runCount;
}

inline unsigned bar_only_refusals(int index, int runCount, int symbolRuns) {
    return (bar_only_refuses(index, runCount, symbolRuns, 7) ? unsigned(kRefusedIata) : 0u) |
           (bar_only_refuses(index, runCount, symbolRuns, 11) ? unsigned(kRefusedIndustrial) : 0u);
}

// Code 93's start test: its fourth bar/space pair's space, run 4, at least as
// wide as runs 0-3 and 5.
inline unsigned code93_refusal(const uint16_t *runs, int index, int runCount) {
    if (runCount - index <= 7) return kRefusedCode93;
    const uint16_t *r = runs + index;
    const int others = std::max(std::max(std::max(r[0], r[1]), std::max(r[2], r[3])), r[5]);
    return others > r[4] ? unsigned(kRefusedCode93) : 0u;
}

// GS1 DataBar, offered before the gate at every start index after a space
// wider than the quiet zone, refuses first fewer than 23 runs from the start
// index, then 22 runs of which the narrowest is 0 or the widest at least 21
// times the narrowest (its run-by-run test stops at the first run where that
// holds, and once it holds for some of the 22 runs it holds for all of them).
inline bool databar_refuses(const uint16_t *runs, int index, int runCount) {
    if (int64_t(runCount) < int64_t(index) + 23) return true;
    const uint16_t *r = runs + index;
#if defined(__SSE2__)
    // 22 runs: 8 + 8 + the last 8 (overlapping), as unsigned values with their
    // top bit flipped for the signed compares.
    const __m128i flip = _mm_set1_epi16(short(0x8000));
    const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r)), flip);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 8)), flip);
    const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 14)), flip);
    __m128i lo = _mm_min_epi16(_mm_min_epi16(a, b), c), hi = _mm_max_epi16(_mm_max_epi16(a, b), c);
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0x4E));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0x4E));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, 0xB1));
    const int narrowest = int(uint16_t(_mm_cvtsi128_si32(lo)) ^ 0x8000);
    const int widest = int(uint16_t(_mm_cvtsi128_si32(hi)) ^ 0x8000);
#else
    int narrowest = r[0], widest = r[0];
    for (int k = 1; k < 22; ++k) {
        if (r[k] < narrowest) narrowest = r[k];
        if (r[k] > widest) widest = r[k];
    }
#endif
    return narrowest <= 0 || widest >= 21 * narrowest;
}

// The refusal bit of the wired readers' functions, by the wired table's names;
// an entry that calls any other function (a test's fake) has none.
struct GatedReader {
    QV_DISPATCH_READER read;
    unsigned refusal;
};

struct WiredGates {
    GatedReader gated[7];
    int count = 0;
    const QvLinearReaderEntry *table = nullptr;
    int tableCount = 0;
    uint8_t byIndex[64] = {};  // refusal bit of wired entry k
};

const WiredGates &wired_gates() {
    static const WiredGates gates = [] {
        static const struct Known {
            const char *name;
            unsigned refusal;
        } kKnown[] = {
            {"Code 39", kRefusedCode39},
            {"Codabar", kRefusedCodabar},
            {"PDF417", kRefusedPdf417},
            {"MicroPDF417", kRefusedMicroPdf417},
            {"Code 93", kRefusedCode93},
            {"IATA 2 of 5", kRefusedIata},
            {"Industrial 2 of 5", kRefusedIndustrial},
        };
        WiredGates g;
        g.table = _qv_wired_readers(&g.tableCount);
        for (int k = 0; k < g.tableCount; ++k)
            for (const Known &known : kKnown)
                if (g.table[k].read && std::strcmp(g.table[k].name, known.name) == 0 && g.count < 7) {
                    g.gated[g.count++] = {g.table[k].read, known.refusal};
                    if (k < 64) g.byIndex[k] = uint8_t(known.refusal);
                }
        return g;
    }();
    return gates;
}

unsigned entry_refusal(const QvLinearReaderEntry *e) {
    const WiredGates &g = wired_gates();
    // An entry of the wired table itself, by its place (addresses compared as
    // numbers: a test's table is another array).
    const uintptr_t at = reinterpret_cast<uintptr_t>(e), first = reinterpret_cast<uintptr_t>(g.table);
    if (at >= first && at < first + uintptr_t(g.tableCount) * sizeof(QvLinearReaderEntry)) {
        const size_t k = (at - first) / sizeof(QvLinearReaderEntry);
        if (k < 64) return g.byIndex[k];
    }
    for (int n = 0; n < g.count; ++n)
        if (g.gated[n].read == e->read) return g.gated[n].refusal;
    return 0;
}

// One reader of a line's dispatch, with what the start-index loop tests.
struct ActiveReader {
    QV_DISPATCH_READER read;
    int bit;
    unsigned refusal;
    int16_t resultCode;
    uint8_t twoDimensional;
};

constexpr int kMaxActive = 64;
constexpr unsigned kBaseBits = 0x2162;  // every start index that is not a retest has them

// What a line's dispatch derives from the readers that are on: the active
// readers in table order and the same as bit masks (reader k at bit k): those
// of each reader bit, those without one, the two-dimensional ones, those of
// each refusal mask. A start index then walks only the readers its bits offer
// it to. A reader bit of more than one bit keeps the reader-by-reader loop.
struct LineReaders {
    unsigned generation;  // of the reader table it was built from
    const QvLinearReaderEntry *table;
    int tableCount;
    uint64_t enabled;  // the table entries that are on
    bool built;
    ActiveReader active[kMaxActive];
    int nActive;
    unsigned anyRefusal;
    bool masked;
    uint64_t byBit[32];
    uint64_t unbitted;
    uint64_t refusedReaders[kRefusalMasks];
    unsigned bitsInUse;
    uint64_t baseReaders;
};

// Bumped by every table installed: a test's new table may sit where the last one was.
std::atomic<unsigned> g_readersGeneration{0};

void build_line_readers(LineReaders &lr, const QvLinearReaderEntry *readers, int readerCount, uint64_t enabled) {
    lr.nActive = 0;
    lr.anyRefusal = 0;
    for (int k = 0; k < readerCount && k < kMaxActive; ++k) {
        if (!((enabled >> k) & 1)) continue;
        const QvLinearReaderEntry &e = readers[k];
        const unsigned refusal = entry_refusal(&e);
        lr.active[lr.nActive++] = {e.read, e.bit, refusal, e.resultCode, e.twoDimensional};
        lr.anyRefusal |= refusal;
    }
    lr.masked = true;
    std::memset(lr.byBit, 0, sizeof lr.byBit);
    std::memset(lr.refusedReaders, 0, sizeof lr.refusedReaders);
    lr.unbitted = 0;
    lr.bitsInUse = 0;
    for (int k = 0; lr.masked && k < lr.nActive; ++k) {
        const unsigned bit = unsigned(lr.active[k].bit);
        if (bit == 0) {
            lr.unbitted |= uint64_t(1) << k;
        } else if ((bit & (bit - 1)) == 0) {
            lr.byBit[__builtin_ctz(bit)] |= uint64_t(1) << k;
            lr.bitsInUse |= bit;
        } else {
            lr.masked = false;
        }
        if (lr.active[k].refusal) lr.refusedReaders[lr.active[k].refusal & (kRefusalMasks - 1)] |= uint64_t(1) << k;
    }
    // refusedReaders[r]: the readers of any refusal bit of r, each built from
    // the one with its lowest bit cleared.
    for (unsigned r = 1; r < kRefusalMasks; ++r)
        if (r & (r - 1)) lr.refusedReaders[r] |= lr.refusedReaders[r & (r - 1)] | lr.refusedReaders[r & (0u - r)];
    lr.baseReaders = lr.unbitted;
    for (unsigned b = kBaseBits & lr.bitsInUse; b; b &= b - 1) lr.baseReaders |= lr.byBit[__builtin_ctz(b)];
}

// The calling thread's LineReaders for these readers, rebuilt when the table or
// the readers that are on changed since its last line. Not inlined: the loop of
// start indexes then holds a plain pointer instead of asking for the thread's
// copy again at each use.
__attribute__((noinline)) const LineReaders &line_readers(const QvLinearReaderEntry *readers, int readerCount, uint64_t enabled) {
    static thread_local LineReaders cache;
    const unsigned generation = g_readersGeneration.load(std::memory_order_relaxed);
    if (!cache.built || cache.generation != generation || cache.table != readers || cache.tableCount != readerCount ||
        cache.enabled != enabled) {
        build_line_readers(cache, readers, readerCount, enabled);
        cache.generation = generation;
        cache.table = readers;
        cache.tableCount = readerCount;
        cache.enabled = enabled;
        cache.built = true;
    }
    return cache;
}

}  // namespace

int _qv_dispatch_databar_refuses(const QvReaderCall *call) {
    if (!call || call->index >= call->runCount || call->runCount > 0x7fffffffu) return 0;
    return databar_refuses(call->runs, int(call->index), int(call->runCount)) ? 1 : 0;
}

int _qv_dispatch_gate_refuses(const QvLinearReaderEntry *entry, const QvReaderCall *call) {
    if (!entry || !call || call->index >= call->runCount || call->runCount > 0x7fffffffu) return 0;
    const unsigned refused = refusals(call->runs, int(call->index), int(call->runCount), call->symbolRuns) |
                             bar_only_refusals(int(call->index), int(call->runCount), call->symbolRuns) |
                             code93_refusal(call->runs, int(call->index), int(call->runCount));
    return (entry_refusal(entry) & refused) ? 1 : 0;
}

// ---- Test hooks ----

void _qv_line_driver_set_readers(const QvLinearReaderEntry *table, int count) {
    g_readers = table;
    g_readerCount = table ? count : 0;
    g_readersGeneration.fetch_add(1, std::memory_order_relaxed);
}

void _qv_line_driver_set_hooks(const QvLineHooks *hooks) { g_hooks = hooks; }

void _qv_line_driver_set_clock(int64_t (*clock)(void)) { g_clock = clock ? clock : _pl_clock_ms; }

int _qv_threshold_level(int index) { return kThresholdLevels[((index % 12) + 12) % 12]; }

int _qv_skew_line_count(BarcodeState *s) {
    if (s->DeskewMode != 0) return 0;
    int tolerance = s->pOptions->SkewTolerance;
    if (tolerance < 0) tolerance = 0;
    if (tolerance > 5) tolerance = 5;
    int lines = kSkewLines[tolerance];
    // A vertical pass of a page that is also read horizontally gets fewer.
    if (lines == 16 && s->passOrientation == 10 && (s->pOptions->ScanDirection & 5)) lines = 10;
    return lines;
}

// ---- Time-out and stop tests ----

int _qv_check_timeout(BarcodeState *s) {
    if (hooks()->abortOnWorkerError) hooks()->abortOnWorkerError(s);
    const BarcodeOptions *o = s->pOptions;
    if (o->TimeOut == 0) return 0;
    // 64-bit: TimeOut x 2DTimeOutPcnt overflows 32 bits for long time-outs.
    const int64_t elapsed = g_clock() - s->startClock;
    const int64_t timeOut = o->TimeOut;
    if (elapsed > timeOut) {
        s->bTimedOut = 1;
        QV_TRACE(s, "Timeout occurred\n");
        _qv_trace_flush(s);
        return 1;
    }
    if (!s->b2DTimedOut && elapsed > timeOut * int64_t(o->TwoDTimeOutPcnt) / 100) {
        s->b2DTimedOut = 1;
        s->bTimedOut = 1;
        QV_TRACE(s, "2-D Timeout occurred\n");
        _qv_trace_flush(s);
    }
    return 0;
}

int _qv_scan_done(BarcodeState *s) {
    BarcodeState *root = s->pRootSession ? s->pRootSession : s;
    if (s->bAbort.load(std::memory_order_relaxed) || root->bAbort.load(std::memory_order_relaxed)) return 1;
    const BarcodeOptions *o = s->pOptions;
    const int m = o->MaxBarcodesPerPage;
    if (m == 0 && o->MultipleRead) return 0;
    const int found = s->nFound.load(std::memory_order_relaxed);
    const int onPage = found - s->nFoundBeforePage;
    if (m > 0 && onPage >= m) return 1;
    if (!o->MultipleRead && found > 0) {
        root->bAbort.fetch_or(QV_ABORT_STOP, std::memory_order_relaxed);
        return 1;
    }
    BarcodeState *partner = s->pPartner;
    if (!partner) return 0;
    const int partnerFound = partner->nFound.load(std::memory_order_relaxed);
    if (m > 0 && partnerFound + onPage >= m) return 1;
    if (!o->MultipleRead && partnerFound > 0) {
        root->bAbort.fetch_or(QV_ABORT_STOP, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

// ---- Dispatch of one line's runs ----

int16_t _qv_dispatch_row(BarcodeState *s, int row, uint16_t *runs, int runCount) {
    if (_qv_check_timeout(s)) return 0;
    QV_TRACE(s, "RUNS %d = ", row);
    trace_runs(s, runs, runCount);

    const BarcodeOptions *o = s->pOptions;
    const QvLineHooks *h = hooks();
    int readerCount = g_readerCount;
    const QvLinearReaderEntry *readers = g_readers ? g_readers : _qv_wired_readers(&readerCount);
    if (o->ReadDataMatrix && !s->b2DTimedOut && h->dmClockTrack) {
        h->dmClockTrack(s, row, runs, runCount);
        if (!o->MultipleRead && s->nFound > 0) return 1;
    }
    if (o->ReadQRCode && !s->b2DTimedOut && h->qrScanRow) {
        h->qrScanRow(s, row, runs, runCount, s->quietZone);
        if (!o->MultipleRead && s->nFound > 0) return 1;
    }

    int count = runCount;
    if (count & 1)
        --count;
    else if (o->ReadShortCode128)
        count -= 2;

    // The readers this line can offer a start index to, in table order: a
    // reader's switches do not change while a line is dispatched, so they are
    // tested once per line instead of at every start index, and what follows
    // from them is kept for the next line with the same readers on.
    const bool listed = readerCount <= kMaxActive;
    uint64_t enabled = 0;
    for (int k = 0; listed && k < readerCount; ++k) {
        const QvLinearReaderEntry &e = readers[k];
        if (!e.read || !(o->*e.enable)) continue;
        if (e.disableIf && o->*e.disableIf) continue;
        enabled |= uint64_t(1) << k;
    }
    const LineReaders &lr = line_readers(readers, readerCount, enabled);
    const ActiveReader *const active = lr.active;
    const int nActive = lr.nActive;
    const unsigned anyRefusal = lr.anyRefusal;
    const bool masked = listed && lr.masked;
    const uint64_t *const byBit = lr.byBit;
    const uint64_t unbitted = lr.unbitted;
    const uint64_t *const refusedReaders = lr.refusedReaders;
    const unsigned bitsInUse = lr.bitsInUse;
    const uint64_t baseReaders = lr.baseReaders;
    const bool databar = o->ReadDatabar && h->databar;
    // The refusal is the wired reader's own: a test's hook is always called.
    const bool databarGated = databar && h->databar == _qv_wired_line_hooks()->databar;

    // The refusals of readers whose trace line comes first only without a
    // trace file, and each only when its reader is on.
    const bool code93Gated = (anyRefusal & kRefusedCode93) && !s->pTraceFile;
    const bool barOnlyGated = (anyRefusal & kRefusedBarOnly) && !s->pTraceFile;
    auto line_refusals = [&](const uint16_t *r, int index, int n, int symbolRuns) {
        unsigned mask = refusals(r, index, n, symbolRuns);
        if (barOnlyGated) mask |= bar_only_refusals(index, n, symbolRuns);
        return code93Gated ? mask | code93_refusal(r, index, n) : mask;
    };
    const int quiet = s->quietZone;
    int16_t result = 0;
    int16_t lastReturn = 0;
    int x = 0;
    int summed = 0;  // x is the sum of runs[0 .. summed - 1]
    for (int i = 0; i < count;) {
        if (summed <= i) {
            x += sum_runs(runs, summed, i + 1);
            summed = i + 1;
        }
        const int start = i + 1;
        QvReaderCall call = {row, x, runs, unsigned(start), unsigned(count), quiet, 0};

        if (databar && (i == 0 || runs[i] > quiet || !(o->DatabarOptions & 0x40))) {
            if (databarGated && databar_refuses(runs, start, count)) {
                lastReturn = 0;  // what the reader's refusal returns
            } else {
                lastReturn = int16_t(h->databar(s, &call));
                if (lastReturn != 0) result = 11;
            }
        }

        s->runningRetest = 0;
        bool run = false;
        bool retest = false;
        if (i == 0 || (runs[i] >= quiet && i >= lastReturn)) {
            s->retestFlags = 0;
            run = true;
        } else if (s->retestFlags) {
            run = true;
            retest = true;
        }

        int next = i + 2;
        if (run) {
            const int j = measure_symbol(s, runs, start, count);
            call.symbolRuns = j;
            int bits;
            if (retest) {
                s->runningRetest = 1;
                bits = s->retestFlags;
            } else {
                bits = reader_bits(j, quiet);
            }
            s->lastRunIndex = -1;
            s->retestFlags = 0;
            bool codabarRead = false;
            // One reader offered the start index; true when it read (the
            // line's later readers are then not offered it).
            auto offer = [&](const ActiveReader &a, bool refusedHere) {
                if (a.twoDimensional && s->b2DTimedOut) return false;
                if (refusedHere) {
                    lastReturn = 0;  // what the reader's refusal returns
                    return false;
                }
                const int value = a.read(s, &call);
                lastReturn = int16_t(value);
                if (value == 0) return false;
                result = a.resultCode;
                codabarRead = a.resultCode == 0;
                return true;
            };
            if (masked) {
                // Readers without a bit are not length-gated, but a retest is only
                // for the readers that flagged it.
                uint64_t offered;
                unsigned extra;
                if (!retest && (unsigned(bits) & kBaseBits) == kBaseBits) {
                    offered = baseReaders;
                    extra = unsigned(bits) & bitsInUse & ~kBaseBits;
                } else {
                    offered = retest ? 0 : unbitted;
                    extra = unsigned(bits) & bitsInUse;
                }
                for (; extra; extra &= extra - 1) offered |= byBit[__builtin_ctz(extra)];
                const uint64_t refused =
                    anyRefusal ? refusedReaders[line_refusals(runs, start, count, j) & (kRefusalMasks - 1)] : 0;
                const uint64_t called = offered & ~refused;
                if (!s->b2DTimedOut) {
                    // The first reader offered is not passed over for the
                    // time-out, so the readers called are the offered ones
                    // that do not refuse, in the same order, each passed over
                    // (by offer) once a call has struck the time-out. A refused
                    // reader's only effect is lastReturn becoming 0, which every
                    // reader offered without reading leaves too, and which the
                    // first offered reader sets whatever comes after it.
                    if (offered) lastReturn = 0;
                    for (uint64_t c = called; c; c &= c - 1) {
                        const int k = __builtin_ctzll(c);
                        if (offer(active[k], false)) break;
                    }
                } else {
                    for (; offered; offered &= offered - 1) {
                        const int k = __builtin_ctzll(offered);
                        if (offer(active[k], (refused >> k) & 1)) break;
                    }
                }
            } else if (listed) {
                const unsigned refused = anyRefusal ? line_refusals(runs, start, count, j) : 0u;
                for (int k = 0; k < nActive; ++k) {
                    const ActiveReader &a = active[k];
                    // Readers without a bit are not length-gated, but a retest is only
                    // for the readers that flagged it.
                    if (a.bit == 0 ? retest : !(bits & a.bit)) continue;
                    if (offer(a, (a.refusal & refused) != 0)) break;
                }
            } else {
                for (int k = 0; k < readerCount; ++k) {
                    const QvLinearReaderEntry &e = readers[k];
                    if (!e.read || !(o->*e.enable)) continue;
                    if (e.disableIf && o->*e.disableIf) continue;
                    if (e.twoDimensional && s->b2DTimedOut) continue;
                    if (e.bit == 0 ? retest : !(bits & e.bit)) continue;
                    const int value = e.read(s, &call);
                    lastReturn = int16_t(value);
                    if (value != 0) {
                        result = e.resultCode;
                        codabarRead = e.resultCode == 0;
                        break;
                    }
                }
            }
            if (!codabarRead && result != 0)
                QV_TRACE(s, "Row = %d, Retval = %d, BarEnd = %d\n", row, int(result), int(lastReturn));
            const int last = s->lastRunIndex;
            if (last >= start) {
                // Go on at the first white run after the symbol's end.
                next = (last & 1) ? last + 1 : last + 2;
            }
        }
        if (!o->MultipleRead && s->nFound > 0) break;
        // Start indexes that no reader is offered are passed over in one tight
        // loop: the gate fails (a space narrower than the quiet zone, or inside
        // the symbol the last reader returned), no retest is pending and
        // DataBar, offered after every space wider than the quiet zone, is not
        // offered there either. Nothing else happens at such an index.
        if (s->retestFlags == 0 && (!databar || (o->DatabarOptions & 0x40))) {
            int k = next;
            if (databar || k >= lastReturn)
                k = next_wide_space(runs, k, count, quiet);
            else
                while (k < count && (runs[k] < quiet || k < lastReturn)) k += 2;
            if (k != next) s->runningRetest = 0;  // as each passed index would leave it
            next = k;
        }
        i = next;
    }
    return result;
}

// ---- One threshold pass of one line ----

int _qv_scan_row_runs(BarcodeState *s, QvLineBuffers *b, int row, QvDirectionPair pair) {
    s->bReversedRuns = 0;
    uint16_t *runs = b->runs;
    if (!runs) return -1;
    const BarcodeOptions *o = s->pOptions;
    const int line = s->nLines - row;
    int count = _qv_get_pass_line_runs(s, s->pScanBitmap, line, runs);
    count = _qv_merge_short_runs(runs, count, o->MinSpaceBarWidth);

    if (hooks()->scanUnreadRuns) hooks()->scanUnreadRuns(s, line, runs, count);
    if (hooks()->scanDmEdges) hooks()->scanDmEdges(s, line, runs, count);

    if (count == 0) return 0;
    if (!o->ReadPatchCodes && !o->ReadDataMatrix && !o->ReadQRCode && !o->ReadShortCode128 &&
        count < (o->MinLength < 4 ? 17 : 20))
        return 0;

    // Every twelfth row is read a second time with hairline spaces closed.
    int mergedCount = -1;
    if (row % 12 == 0 && o->MinSpaceBarWidth == 0 && b->merged) {
        memcpy(b->merged, runs, size_t(count) * sizeof(uint16_t));
        mergedCount = count;
    }

    QV_TRACE(s, "\n\nRuns for row %d = ", row);
    trace_runs(s, runs, count);

    int result = 0;
    if (s->bForwardPass) {
        s->passDirection = pair.forward;
        const int r = _qv_dispatch_row(s, row, runs, count);
        if (r > 0) result = r;
    }
    if (s->bBackwardPass) {
        _qv_reverse_runs(runs, count);
        s->bReversedRuns = u16(s->lineLength);
        s->passDirection = pair.reversed;
        const int r = _qv_dispatch_row(s, row, runs, count);
        if (r > 0) result = r;
    }

    if (mergedCount >= 0) {
        uint16_t *merged = b->merged;
        mergedCount = _qv_merge_short_runs(merged, mergedCount, 2);
        if (o->ReadPatchCodes || mergedCount >= 20) {
            if (s->bForwardPass) {
                s->bReversedRuns = 0;
                s->passDirection = pair.forward;
                const int r = _qv_dispatch_row(s, row, merged, mergedCount);
                if (r > 0) result = r;
            }
            if (s->bBackwardPass && mergedCount > 0) {
                _qv_reverse_runs(merged, mergedCount);
                s->bReversedRuns = u16(s->lineLength);
                s->passDirection = pair.reversed;
                const int r = _qv_dispatch_row(s, row, merged, mergedCount);
                if (r > 0) result = r;
            }
        }
    }
    return result;
}

// ---- Thresholds of one line ----

int _qv_scan_row_thresholds(BarcodeState *s, QvLineBuffers *b, int first, int end, int row,
                            QvDirectionPair pair) {
    int result = 0;
    for (int k = first; k < end; ++k) {
        // Consecutive rows start at different levels.
        int index = row + k;
        if (index < 0) index = -index;
        s->thresholdLevel = kThresholdLevels[index % 12];
        s->greyThreshold2D = 0;
        result = _qv_scan_row_runs(s, b, row, pair);
        if (result > 0) return result;
    }
    return result;
}

int _qv_scan_row(BarcodeState *s, QvLineBuffers *b, int row, QvDirectionPair pair) {
    s->bSingleThreshold = 1;
    const QVBitmap *bitmap = s->pScanBitmap;
    if (bitmap->bmBitsPixel == 1 || !s->bNeedsThreshold) return _qv_scan_row_runs(s, b, row, pair);

    const BarcodeOptions *o = s->pOptions;
    if (o->ReadDataMatrix) {
        s->thresholdLevel = 50;
        s->greyThreshold2D = 0;
        _qv_scan_row_runs(s, b, row, pair);
    }
    s->bSingleThreshold = 0;
    int result = _qv_scan_row_thresholds(s, b, kGroupBounds[0], kGroupBounds[1], row, pair);
    if (result > 0 || o->ColorThreshold != 0) return result;
    int groups = o->ColorProcessingLevel;
    if (groups > 1 && s->skewSlope != 0) --groups;
    if (groups > 5) groups = 5;
    if (result != 0) return result;
    for (int g = 1; g < groups && result <= 0; ++g)
        result = _qv_scan_row_thresholds(s, b, kGroupBounds[g], kGroupBounds[g + 1], row, pair);
    return result;
}

// ---- Fast pre-scan ----

void _qv_fast_scan(BarcodeState *s, QvLineBuffers *b, QvDirectionPair pair) {
    const BarcodeOptions *o = s->pOptions;
    if (!o->UseFastScan || (o->MultipleRead && o->MaxBarcodesPerPage != 1)) return;
    const int a = fast_line_jump(o);
    const int half = s->nLines / 2;
    const int candidatesBefore = s->nCandidates;
    s->skewSlope = 0;
    s->bHalfStep = 0;
    for (int low = a; low <= half - a; low += a) {
        const int cycleStart = s->nCandidates;
        const int high = s->nLines - 1 - low;
        scan_counted_line(s, b, high, pair, false);
        if (s->nCandidates != cycleStart)
            for (int r = high - a; r < high + a; ++r)
                if (r != high) scan_counted_line(s, b, r, pair, false);
        if (_qv_scan_done(s)) break;
        scan_counted_line(s, b, low, pair, false);
        if (s->nCandidates != cycleStart)
            for (int r = low - a; r < low + a; ++r)
                if (r != low) scan_counted_line(s, b, r, pair, false);
        if (_qv_scan_done(s) || _qv_check_timeout(s)) break;
    }
    // A pre-scan that did not find what is wanted leaves no partial reads behind.
    if (!_qv_scan_done(s) && s->nCandidates > candidatesBefore) {
        _qv_free_result_records(s, candidatesBefore, s->nCandidates - 1);
        s->nCandidates = candidatesBefore;
    }
}

// ---- Scan of one bitmap ----

int QVScanBarCodeFromBitmap(BarcodeState *s, QVBitmap *bitmap, float resolution) {
    if (_qv_check_timeout(s)) return 0;
    QV_TRACE(s, "Start of QVScanBarCodeFromBitmap, width is %d\n", bitmap->bmWidth);
    _qv_trace_flush(s);

    BarcodeOptions *o = s->pOptions;
    if (o->SkewLineJump < 1) o->SkewLineJump = 1;
    if (hooks()->releaseRegions) hooks()->releaseRegions(s);
    s->nPdf417Candidates = 0;
    s->nDatabarHalves = 0;
    s->nDatabarSegments = 0;
    s->pUnreadRegions = nullptr;
    s->pDmEdgeRegions = nullptr;
    s->pDmTried = nullptr;
    s->rowHitFlags[1] = 0;
    s->rowHitFlags[2] = 0;
    s->lastCode128Row = 0;
    s->code128RowRepeats = 0;
    const int topFlag = (o->BarcodesAtTopOfPage || o->ReadDataMatrix) ? 1 : 0;
    if (hooks()->qrResetPage) hooks()->qrResetPage(s);

    if (o->QuietZoneSize != 0) {
        s->quietZone = o->QuietZoneSize;
    } else {
        // A resolution that is no number or absurdly large must not overflow the cast.
        const double zone = resolution > 0 && resolution < 1.0e7 ? resolution / 11.0 : 0.0;
        s->quietZone = int(zone);
        if (s->quietZone < 10) s->quietZone = 10;
    }

    QvDirectionPair pair;
    int lineOrder;
    if (s->passOrientation == 10) {
        s->nLines = bitmap->bmWidth;
        s->lineLength = bitmap->bmHeight;
        pair = {2, 8};
        lineOrder = !topFlag;
    } else {
        s->nLines = bitmap->bmHeight;
        s->lineLength = bitmap->bmWidth;
        pair = {1, 4};
        lineOrder = topFlag;
    }
    const int skewLines = _qv_skew_line_count(s);
    if (o->ReadDataMatrix) o->BarcodesAtTopOfPage = 1;
    if (s->nLines < 4) return 0;

    s->pScanBitmap = bitmap;
    s->lastReadThreshold = 0;
    // The columns of a grey page come from a copy made for this pass only.
    struct ColumnPass {
        BarcodeState *s;
        ~ColumnPass() { if (s) _qv_end_column_pass(s); }
    } columnPass{s->passOrientation == 10 ? s : nullptr};
    if (columnPass.s) _qv_begin_column_pass(s, bitmap);
    QvLineBuffers buffers;
    buffers.runs = _qv_alloc_runs(s);
    buffers.merged = _qv_alloc_runs(s);

    int first, last;
    if (!o->ReadDataMatrix) {
        s->rowHitFlags[2] = 1;
        _qv_fast_scan(s, &buffers, pair);
        s->rowHitFlags[2] = 0;
        first = 3;
        last = s->nLines - 5;
    } else {
        first = 0;
        last = s->nLines - 1;
    }

    bool timedOut = false;
    if (!_qv_scan_done(s)) {
        // Main lines: every LineJump-th, and the nine after a line that read.
        const unsigned jump = unsigned(line_jump(o));
        int countdown = 0;
        s->rowHitFlags[1] = 0;
        const int step = lineOrder ? -1 : 1;
        for (int i = lineOrder ? last : first; lineOrder ? i >= first : i <= last; i += step) {
            QV_TRACE(s, "Process row %d\n", i);
            if (unsigned(i) % jump == 0 || countdown != 0) {
                s->skewSlope = 0;
                s->bHalfStep = 0;
                if (scan_counted_line(s, &buffers, s->nLines - 1 - i, pair, false) != 0) countdown = 10;
            }
            if (_qv_check_timeout(s) || _qv_scan_done(s)) break;
            if (countdown > 0) --countdown;
        }

        // Skew lines.
        const int speed = skew_speed(o);
        int kStep = speed;
        for (int k = 0; k < skewLines; k += kStep) {
            if (k + kStep >= skewLines) kStep = skewLines - k - 1 < 1 ? 1 : skewLines - k - 1;
            countdown = 0;
            const int slope = skew_slope(k);
            s->skewSlope = slope;
            s->bHalfStep = 0;
            if (_qv_check_timeout(s) || _qv_scan_done(s)) break;
            const int offset = int(int64_t(bitmap->bmWidth) * k / 8);
            const int lo = -offset;
            const int hi = s->nLines + offset - 1;
            const int skewJump = o->SkewLineJump;
            s->rowHitFlags[1] = 0;
            const int dir = topFlag ? -1 : 1;
            for (int i = topFlag ? hi : lo; topFlag ? i >= lo : i <= hi; i += dir) {
                if (_qv_check_timeout(s) || _qv_scan_done(s)) break;
                QV_TRACE(s, "Process row %d (skew) %d\n", i, k);
                if (i % skewJump == 0 || countdown != 0) {
                    s->skewSlope = slope;
                    s->bHalfStep = 0;
                    const bool halfStep = slope == 1 || slope == -1;
                    if (scan_counted_line(s, &buffers, s->nLines - 1 - i, pair, halfStep) != 0) countdown = 10;
                }
                if (countdown > 0) --countdown;
            }
        }
        s->skewSlope = 0;
        s->bHalfStep = 0;

        if (_qv_check_timeout(s)) timedOut = true;
    }

    free(buffers.runs);
    free(buffers.merged);
    if (timedOut) return s->nFound;

    if (hooks()->reportUnread) hooks()->reportUnread(s);
    if (hooks()->readDmEdgeRegions) hooks()->readDmEdgeRegions(s);
    if (hooks()->freeDmTried) hooks()->freeDmTried(s);
    return s->nFound;
}
