// The Code 128 character methods against their plain definitions, over many
// random characters: the unit method scores every candidate one by one (the sum
// of max(q / m, m / q) over its elements, given up once the sum after element k
// exceeds 4.5 + k); the edge method finds each edge's module count by trying
// every count and compares every candidate edge by edge. Answers, second
// choices, pitch ranges and resync requests must be the library's to the last
// case: its faster forms of the same methods (terms worked out once a
// character, candidates ruled out early, counts and keys compared at once) may
// change no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "core/state.h"
#include "linear/code128.h"

namespace {

constexpr double kNone = 1e30;

double PlainScore(const double *q, int v) {
    const uint8_t *w = _code128_widths(v);
    double sum = 0.0;
    for (int k = 0; k < 7; ++k) {
        const int m = w[k];
        double t = 1.0;
        if (m != 0) {
            if (q[k] <= 0.0) return kNone;
            t = q[k] / m > m / q[k] ? q[k] / m : m / q[k];
        }
        sum += t;
        if (sum > 4.5 + k) return kNone;
    }
    return sum;
}

struct UnitAnswer {
    int value;
    int second;
    int resync;
    bool operator==(const UnitAnswer &o) const {
        return value == o.value && second == o.second && resync == o.resync;
    }
};

// The unit method as defined, on the seven runs w.
UnitAnswer PlainUnitDecode(const int *runs, double u, int startSearch, int row, int check, bool lastChance,
                           float avgCharWidth) {
    UnitAnswer answer{-1, -1, 0};
    if (u <= 0.0) return answer;
    int w[7];
    for (int i = 0; i < 7; ++i) w[i] = runs[i];
    int sum6 = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    if (lastChance && u > 3.0 && !startSearch) {
        const double missing = double(avgCharWidth) - sum6;
        if (missing > 0) {
            w[5] += int(missing);
            sum6 += int(missing);
        }
    }
    bool oneBar = false, oneSpace = false;
    double q[7];
    for (int i = 0; i < 7; ++i) {
        if (w[i] <= 0) return answer;
        q[i] = w[i] / u;
        if (w[i] == 1) (i & 1 ? oneSpace : oneBar) = true;
    }
    if (check) {
        if (std::fabs(sum6 - 11.0 * u) > u) return answer;
        if (w[6] > int(8.0 * u)) {
            answer.resync = 1;
            return answer;
        }
    }
    const bool adjusted = !(oneBar && oneSpace);
    double a[7] = {};
    if (adjusted) {
        const int barDelta = oneSpace ? -1 : oneBar ? 1 : (row % 2 != 0) ? -1 : 1;
        for (int i = 0; i < 7; ++i) a[i] = (w[i] + ((i & 1) ? -barDelta : barDelta)) / u;
    }
    const double qsum = q[0] + q[1] + q[2] + q[3] + q[4] + q[5];
    if (qsum < 8.0 || qsum > 14.0) return answer;
    const int first = startSearch ? QV_C128_START_A : 0;
    const int last = startSearch ? QV_C128_START_C : QV_C128_STOP;
    double bestScore = kNone, secondScore = kNone;
    int best = -1, second = -1;
    for (int v = first; v <= last; ++v) {
        const double sm = PlainScore(q, v);
        const double sa = adjusted ? PlainScore(a, v) : kNone;
        if (sm < bestScore - 1e-6) {
            bestScore = sm;
            best = v;
        }
        if (sm < secondScore - 1e-6) {
            secondScore = sm;
            second = v;
        }
        if (adjusted && sa < secondScore - 1e-6) {
            secondScore = sa;
            second = v;
        }
    }
    if (bestScore > 11.5 && secondScore > 11.5) return answer;
    answer.value = bestScore <= 11.5 ? best : second;
    answer.second = secondScore <= 11.5 ? second : answer.value;
    return answer;
}

// Seven runs: a character at unit u with up to jitter pixels of noise on each
// element and a pixel of ink spread, or (one case in eight) widths at random.
void RandomRuns(std::mt19937 &rng, double u, int *w) {
    if (rng() % 8 == 0) {
        for (int k = 0; k < 7; ++k) w[k] = int(rng() % 40);
        return;
    }
    const uint8_t *m = _code128_widths(int(rng() % 107));
    const int spread = int(rng() % 3) - 1;
    const int jitter = int(rng() % 3);
    for (int k = 0; k < 7; ++k) {
        const int modules = m[k] ? m[k] : 2;  // the next character's first bar
        const int noise = jitter ? int(rng() % unsigned(2 * jitter + 1)) - jitter : 0;
        w[k] = int(std::lround(modules * u)) + noise + ((k & 1) ? -spread : spread);
    }
}

struct EdgeAnswer {
    int value;
    int low, high;
    int resync;
    bool operator==(const EdgeAnswer &o) const {
        return value == o.value && low == o.low && high == o.high && resync == o.resync;
    }
};

// The edge method as defined: each edge sum (two neighbouring runs, in tenths
// of a module times the pitch) is m modules when it lies within half a module
// of m; the first value in order whose edges (and the edge with the previous
// character's last space) all match is read when its bars keep their width.
EdgeAnswer PlainEdgeDecode(const int *w, int p, int startSearch, bool lenient, int prevLastRun, int prevValue) {
    EdgeAnswer answer{-1, 0, 0, 0};
    int64_t E[6];
    bool used[6];
    int modules[6];
    used[0] = prevLastRun >= 0 && prevValue >= 0 && prevValue <= QV_C128_STOP;
    E[0] = used[0] ? int64_t(prevLastRun + w[0]) * 110 : 0;
    for (int k = 1; k < 6; ++k) {
        E[k] = int64_t(w[k - 1] + w[k]) * 110;
        used[k] = true;
    }
    if (lenient) used[5] = false;
    const int64_t pitch = p;
    int64_t high = 10 * pitch, low = 0;
    bool ok = true;
    for (int k = 0; k < 6; ++k) {
        modules[k] = 0;
        if (!used[k]) continue;
        modules[k] = -1;
        for (int m = 2; m <= 7; ++m) {
            if (E[k] >= pitch * (10 * m - 5) && E[k] < pitch * (10 * m + 5)) {
                modules[k] = m;
                high = std::min(high, E[k] / (10 * m - 5));
                low = std::max(low, E[k] / (10 * m + 5));
                break;
            }
        }
        if (modules[k] < 0) {
            ok = false;
            if (E[k] >= pitch * 85) answer.resync = 1;
        }
    }
    answer.low = int(low);
    answer.high = int(high);
    if (!ok) return answer;
    const int first = startSearch ? QV_C128_START_A : 0;
    const int last = startSearch ? QV_C128_START_C : QV_C128_STOP;
    for (int v = first; v <= last; ++v) {
        const uint8_t *m = _code128_widths(v);
        bool match = true;
        for (int k = 0; k < (lenient ? 4 : 5) && match; ++k) match = m[k] + m[k + 1] == modules[k + 1];
        if (match && used[0]) match = m[0] + _code128_widths(prevValue)[5] == modules[0];
        if (!match) continue;
        const int64_t bars = int64_t(w[0] + w[2] + w[4]) * 11;
        const int bm = m[0] + m[2] + m[4];
        const int64_t lo = int64_t(double(pitch) * (bm - 1.75));
        const int64_t hi = int64_t(double(pitch) * (bm + 1.75));
        answer.value = bars > lo && bars < hi ? v : -1;
        return answer;
    }
    return answer;
}

}  // namespace

TEST(Code128Methods, EdgeMethodGivesThePlainDefinitionsAnswers) {
    BarcodeState *s = _qv_create_session();
    Code128Info info;
    std::mt19937 rng(54321);
    int read = 0;
    const int cases = 150000;
    for (int n = 0; n < cases; ++n) {
        const double u = 0.8 + (rng() % 100000) / 20000.0;
        int w[7];
        RandomRuns(rng, u, w);
        // The pitch as the callback gives it (the six runs), off by a few
        // pixels as the neighbouring pitches are, or any.
        int p = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + int(rng() % 7) - 3;
        if (rng() % 16 == 0) p = int(rng() % 200) - 20;
        const int startSearch = rng() % 4 == 0 ? 1 : 0;
        const bool lenient = rng() % 4 == 0;
        const int prevValue = rng() % 3 == 0 ? -1 : int(rng() % 110) - 1;
        const int prevLastRun = rng() % 3 == 0 ? -1 : int(std::lround(u * (1 + rng() % 4))) + int(rng() % 3) - 1;
        s->pOptions->Code128Lenient = u16(lenient ? 1 : 0);
        _qv_init_barinfo(s, &info);
        info.c128.prevLastRun = prevLastRun;
        info.c128.prevValue = prevValue;
        info.bNeedsResync = 0;
        int low = -7, high = -7;
        const int value = _code128_edge_decode(s, &info, w, p, startSearch, &low, &high);
        const EdgeAnswer got{value, low, high, info.bNeedsResync};
        const EdgeAnswer want = PlainEdgeDecode(w, p, startSearch, lenient, prevLastRun, prevValue);
        if (value >= 0) ++read;
        ASSERT_TRUE(got == want) << "case " << n << " pitch " << p << " runs " << w[0] << ' ' << w[1] << ' ' << w[2]
                                 << ' ' << w[3] << ' ' << w[4] << ' ' << w[5] << " start " << startSearch
                                 << " lenient " << lenient << " previous " << prevValue << '/' << prevLastRun
                                 << ": value " << value << " / " << want.value << ", pitches " << low << '-' << high
                                 << " / " << want.low << '-' << want.high << ", resync " << got.resync << " / "
                                 << want.resync;
    }
    EXPECT_GT(read, cases / 10);
    _qv_free_session(s);
}

TEST(Code128Methods, UnitMethodGivesThePlainDefinitionsAnswers) {
    BarcodeState *s = _qv_create_session();
    Code128Info info;
    std::mt19937 rng(12345);
    int cases = 0, read = 0;
    for (int n = 0; n < 150000; ++n) {
        // The unit as the readers take it (a start character's width / 11) or
        // any fraction of a pixel.
        const double u = (n & 1) ? (11 + int(rng() % 60)) / 11.0 : 0.8 + (rng() % 100000) / 20000.0;
        int w[7];
        RandomRuns(rng, u, w);
        const int startSearch = rng() % 4 == 0 ? 1 : 0;
        const int row = int(rng() % 2);
        const int check = int(rng() % 2);
        const bool lastChance = rng() % 4 == 0;
        const float avg = float(11.0 * u + int(rng() % 5) - 2);
        _qv_init_barinfo(s, &info);
        info.c128.bLastChance = lastChance ? 1 : 0;
        info.avgCharWidth = avg;
        info.bNeedsResync = 0;
        int second = -2;
        const int value = _code128_unit_decode(&info, w, 0, u, 7, startSearch, row, check, s, &second);
        const UnitAnswer got{value, second, info.bNeedsResync};
        const UnitAnswer want = PlainUnitDecode(w, u, startSearch, row, check, lastChance, avg);
        ++cases;
        if (value >= 0) ++read;
        ASSERT_TRUE(got == want) << "case " << n << " unit " << u << " runs " << w[0] << ' ' << w[1] << ' ' << w[2]
                                 << ' ' << w[3] << ' ' << w[4] << ' ' << w[5] << ' ' << w[6] << " start "
                                 << startSearch << " row " << row << " check " << check << " last chance "
                                 << lastChance << ": value " << value << " / " << want.value << ", second "
                                 << second << " / " << want.second << ", resync " << got.resync << " / "
                                 << want.resync;
    }
    // The cases must reach the scoring, not only its early refusals.
    EXPECT_GT(read, cases / 4);
    _qv_free_session(s);
}
