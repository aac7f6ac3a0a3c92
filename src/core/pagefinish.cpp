// The end of a page read: duplicates, the page-end rescue, keep-best, ordering,
// composite join and the hand-out arrays.
#include "core/pagefinish.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// Null: the library's own, from the wiring place.
const QvFinishHooks *g_hooks = nullptr;

// The wired table is looked up on each call while g_hooks is null, so setting null brings the
// library's own hooks back at once.
inline const QvFinishHooks *hooks() { return g_hooks ? g_hooks : _qv_wired_finish_hooks(); }

inline int foundCount(const BarcodeState *s) { return s->nFound.load(std::memory_order_relaxed); }
// Changes of the count go through here, because _qv_found_list_changed has to hear of each one; a
// bare store to nFound would skip that call.
inline void setFoundCount(BarcodeState *s, int n) {
    s->nFound.store(n, std::memory_order_relaxed);
    _qv_found_list_changed(s);
}

// A result's reported position covers its extent too (the corners of the reads as drawn).
void widenByExtent(ResultPosition &p, const BarcodeGeometry &e) {
    const int32_t el = GEOM_LEFT(e), er = GEOM_RIGHT(e), et = GEOM_TOP(e), eb = GEOM_BOTTOM(e);
    p.left = std::min(p.left, std::min(el, er));
    p.right = std::max(p.right, std::max(el, er));
    p.top = std::min(p.top, std::min(et, eb));
    p.bottom = std::max(p.bottom, std::max(et, eb));
}

// Closes the found list over the entries marked dropped (confidence 0), keeping the order.
void dropMarkedEntries(BarcodeState *session, int n) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        BarcodeResult *r = session->ppFound[i];
        if (!r || r->confidence == 0) continue;
        r->foundIndex = kept;
        session->ppFound[kept++] = r;
    }
    for (int i = kept; i < n; ++i) session->ppFound[i] = nullptr;
    setFoundCount(session, kept);
}

// Bits 1 and 4 mark a horizontal direction, bits 2 and 8 a vertical one. A direction of 0 is
// neither.
inline bool horizontalDirection(int d) { return (d & 5) != 0; }
inline bool verticalDirection(int d) { return (d & 10) != 0; }

inline const char *textOf(const char *p) { return p ? p : ""; }

// The 64-bit parameters widen the 32-bit coordinates before the subtraction, so even corners at
// opposite ends of the range cannot overflow.
inline int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// A null text counts as empty, so two results that both lack a type or value compare as equal.
bool sameText(const char *a, const char *b) { return std::strcmp(textOf(a), textOf(b)) == 0; }

// The copy comes from malloc because result values are released with std::free. Returns null when
// memory runs out; text itself must not be null.
char *copyText(const char *text) {
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Characters that the length weight accepts as ordinary text.
bool plainCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' ||
           c == '/';
}

}  // namespace

void _qv_page_finish_set_hooks(const QvFinishHooks *table) { g_hooks = table; }

// ---------------------------------------------------------------- text questions

int _qv_fuzzy_contains(const char *a, const char *b) {
    // Slides the shorter text along the longer one and accepts any offset with at most two
    // differing characters: "12345" matches "9912945" at offset 2 with one difference. An empty
    // text matches everything, and so does a text of one or two characters, which cannot reach
    // three differences.
    a = textOf(a);
    b = textOf(b);
    size_t la = std::strlen(a), lb = std::strlen(b);
    const char *shorter = la <= lb ? a : b;
    const char *longer = la <= lb ? b : a;
    size_t ls = la <= lb ? la : lb, ll = la <= lb ? lb : la;
    if (ls == 0) return 1;
    for (size_t offset = 0; offset + ls <= ll; ++offset) {
        int differences = 0;
        for (size_t k = 0; k < ls && differences < 3; ++k)
            if (shorter[k] != longer[offset + k]) ++differences;
        if (differences < 3) return 1;
    }
    return 0;
}

int _qv_substring_relation(const char *a, const char *b) {
    // Unlike the fuzzy test this one is exact and wants a strictly shorter text: equal lengths,
    // even equal texts, and empty texts give 0.
    a = textOf(a);
    b = textOf(b);
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la == lb || la == 0 || lb == 0) return 0;
    return (la < lb ? std::strstr(b, a) : std::strstr(a, b)) != nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- rectangles

int _qv_same_line(const ResultPosition *a, const ResultPosition *b) {
    // The shape of a picks the axis, and a square a is handled as tall. Wide boxes match when
    // their left or their right edges lie at most 4 pixels apart, tall ones when their tops or
    // bottoms do. With lefts at 100 and 104 the answer is 1 whatever the right edges are. The
    // distance across the other axis is not looked at.
    const bool aWide = absDiff(a->top, a->bottom) < absDiff(a->left, a->right);
    if (aWide) {
        const bool bTall = absDiff(b->left, b->right) < absDiff(b->top, b->bottom);
        if (bTall) return 0;
        return (absDiff(a->left, b->left) < 5 || absDiff(a->right, b->right) <= 4) ? 1 : 0;
    }
    const bool bWide = absDiff(b->top, b->bottom) < absDiff(b->left, b->right);
    if (bWide) return 0;
    return (absDiff(a->top, b->top) < 5 || absDiff(a->bottom, b->bottom) <= 4) ? 1 : 0;
}

void _qv_rect_overlap_percent(const ResultPosition *a, const ResultPosition *b, int *coverA, int *coverB) {
    *coverA = 0;
    *coverB = 0;
    const int64_t left = a->left > b->left ? a->left : b->left;
    const int64_t right = a->right < b->right ? a->right : b->right;
    const int64_t top = a->top > b->top ? a->top : b->top;
    const int64_t bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    // Boxes that merely touch share no area and leave both percentages at 0. This also catches a
    // box whose corners are not in ascending order.
    if (right <= left || bottom <= top) return;
    const int64_t areaA = (int64_t(a->right) - a->left) * (int64_t(a->bottom) - a->top);
    const int64_t areaB = (int64_t(b->right) - b->left) * (int64_t(b->bottom) - b->top);
    if (areaA <= 0 || areaB <= 0) return;
    // Each percentage is relative to its own box and rounded down. Boxes of 100 by 10 shifted by
    // 50 along the long side share 500 of 1000, so both get 50; a share below one percent gives 0.
    const int64_t common = (right - left) * (bottom - top);
    *coverA = int(common * 100 / areaA);
    *coverB = int(common * 100 / areaB);
}

// ---------------------------------------------------------------- duplicates

int _qv_compare_found(BarcodeState *session, int i, int j) {
    // The sign of the result names the loser: negative drops i, positive drops j, and 0 keeps
    // both. The rules run from the strictest match to plain overlap, and the first that applies
    // decides.
    const BarcodeResult *A = session->ppFound[i];
    const BarcodeResult *B = session->ppFound[j];
    const BarcodeOptions *o = session->pOptions;
    const ResultPosition &pa = A->position, &pb = B->position;

    if (pa.page != pb.page) return 0;
    const bool sameType = sameText(A->pszType, B->pszType);
    const bool sameValue = sameText(A->pszValue, B->pszValue);
    // Here the position does not matter: any second copy on the page goes. It is i that loses, so
    // of several equal results the last one in the list survives.
    if (sameType && sameValue && o->AllowDuplicateValues == 0) return -1;

    // Distance between the box centres, cut to whole pixels: centres 3 apart across and 4 down
    // give 5. The comparison is strict, so with MinSeparation 5 that pair is not near, and with 0
    // no pair is.
    const int64_t dx = (int64_t(pa.left) + pa.right) / 2 - (int64_t(pb.left) + pb.right) / 2;
    const int64_t dy = (int64_t(pa.top) + pa.bottom) / 2 - (int64_t(pb.top) + pb.bottom) / 2;
    const int64_t distance = int64_t(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
    const bool near = distance < int64_t(o->MinSeparation);
    // A tie becomes 1 so that one of the two is still dropped, namely j. With confidences 3 and 5
    // the difference is -2 and i goes.
    int countDiff = A->confidence - B->confidence;
    if (countDiff == 0) countDiff = 1;
    int qualityDiff = A->quality - B->quality;
    if (qualityDiff == 0) qualityDiff = 1;

    const bool twoDA = _qv_is_2d_type(A->pszType) != 0;
    const bool twoDB = _qv_is_2d_type(B->pszType) != 0;
    // A two-dimensional result is dropped only for a near copy with the same type and value,
    // judged by quality instead of confidence. Against a linear barcode it returns 0, so neither
    // removes the other however much they overlap.
    if (twoDA) return (twoDB && sameType && sameValue && near) ? qualityDiff : 0;
    if (twoDB) return 0;
    if (sameType && sameValue && near) return countDiff;

    const bool line = _qv_same_line(&pa, &pb) != 0;
    int coverA, coverB;
    _qv_rect_overlap_percent(&pa, &pb, &coverA, &coverB);
    // Catches slightly misread or partial copies with different texts. The fuzzy match alone is
    // too weak, since short texts match everything, so alignment, nearness and some overlap are
    // required too.
    if (_qv_fuzzy_contains(A->pszValue, B->pszValue) && line && near && (coverA > 0 || coverB > 0)) return countDiff;

    // Aligned boxes count as the same symbol from 31 percent cover, others from 81. When both are
    // covered that far, confidence decides. When only one is, that one goes even if its confidence
    // is higher: covers of 100 and 20 on unaligned boxes drop i.
    const int t = line ? 30 : 80;
    if (coverA > t && coverB > t) return countDiff;
    if (coverA > t) return -1;
    if (coverB > t) return 1;
    return 0;
}

namespace {

// Two Code 2 of 5 reads of one symbol where one value lies inside the other: the
// shorter one is a partial read.
void code25Rule(BarcodeState *s, int i, int j) {
    BarcodeResult *A = s->ppFound[i];
    BarcodeResult *B = s->ppFound[j];
    if (!sameText(A->pszType, "CODE25") || !sameText(B->pszType, "CODE25")) return;
    const ResultPosition &a = A->position, &b = B->position;
    if (a.page != b.page || a.passDirection != b.passDirection) return;
    if (!_qv_substring_relation(A->pszValue, B->pszValue)) return;
    // The two reads must meet along the reading direction, left to right for horizontal passes and
    // top to bottom otherwise; ends that just touch are enough.
    const bool along = horizontalDirection(a.passDirection) ? (a.right >= b.left && b.right >= a.left)
                                                            : (a.top <= b.bottom && b.top <= a.bottom);
    if (!along) return;
    // Widens the first box by the minimum separation on all sides. Since the ranges along the
    // reading direction already meet, a positive margin makes a difference only across it.
    const int64_t m = _qv_min_separation_pixels(s);
    const bool touches = int64_t(a.left) - m <= b.right && int64_t(a.right) + m >= b.left &&
                         int64_t(a.top) - m <= b.bottom && int64_t(a.bottom) + m >= b.top;
    if (!touches) return;
    // The lengths always differ here, because the substring test rejects equal ones. The longer
    // value wins regardless of confidence.
    if (std::strlen(textOf(A->pszValue)) < std::strlen(textOf(B->pszValue)))
        A->confidence = 0;
    else
        B->confidence = 0;
}

}  // namespace

namespace {

// One pair of the duplicate rules: i against j.
void comparePair(BarcodeState *session, int i, int j) {
    QV_TRACE(session, "i = %d (%s), j = %d (%s)\n", i, textOf(session->ppFound[i]->pszValue), j,
             textOf(session->ppFound[j]->pszValue));
    const int r = _qv_compare_found(session, i, j);
    // A loser is only marked with confidence 0 and keeps its slot, so i and j remain valid indexes
    // while the pairs are still being compared.
    if (r < 0)
        session->ppFound[i]->confidence = 0;
    else if (r > 0)
        session->ppFound[j]->confidence = 0;
    // Runs whatever the first rule decided, so it can also drop a result that rule kept.
    code25Rule(session, i, j);
}

inline bool live(const BarcodeState *session, int k) {
    return session->ppFound[k] && session->ppFound[k]->confidence != 0;
}

// Every pair of the found list, i and j in list order (the test of i is not
// repeated inside the j loop). The pair trace lists every pair.
void compareEveryPair(BarcodeState *session, int n) {
    for (int i = 0; i < n; ++i) {
        if (!live(session, i)) continue;
        for (int j = 0; j < n; ++j)
            if (j != i && live(session, j)) comparePair(session, i, j);
    }
}

}  // namespace

void _qv_remove_duplicates(BarcodeState *session) {
    const int n = foundCount(session);
    if (!session->ppFound) return;
    // Results of different pages never match (neither rule acts on them), so
    // each result is compared with those of its own page only, in the same
    // order: the same pairs act, in the same order, as over the whole list. A
    // scan of many pages then finishes each page in the time of that page's
    // results. With a trace file open every pair is traced, as before.
    std::vector<int> byPage;
    if (!session->pTraceFile && n > 1) {
        try {
            byPage.resize(size_t(n));
        } catch (...) {
            byPage.clear();
        }
    }
    if (byPage.empty()) {
        compareEveryPair(session, n);
    } else {
        for (int k = 0; k < n; ++k) byPage[size_t(k)] = k;
        auto pageOf = [&](int k) { return session->ppFound[k] ? int(session->ppFound[k]->position.page) : -1; };
        std::stable_sort(byPage.begin(), byPage.end(), [&](int a, int b) { return pageOf(a) < pageOf(b); });
        for (size_t g = 0; g < byPage.size();) {
            size_t e = g + 1;
            while (e < byPage.size() && pageOf(byPage[e]) == pageOf(byPage[g])) ++e;
            // byPage[g, e): one page's results in list order.
            for (size_t a = g; a < e; ++a) {
                const int i = byPage[a];
                if (!live(session, i)) continue;
                for (size_t b = g; b < e; ++b) {
                    const int j = byPage[b];
                    if (j != i && live(session, j)) comparePair(session, i, j);
                }
            }
            g = e;
        }
    }
    dropMarkedEntries(session, n);
}

// ---------------------------------------------------------------- page-end rescue

int _qv_length_weight(BarcodeState *session, const BarcodeResult *candidate) {
    // A bonus in whole occurrences that is added to the confidence for the rescue limits. A single
    // character outside the plain set cancels it, so such texts gain nothing from their length.
    if (session->pOptions->WeightLongerBarcodes == 0) return 0;
    const char *value = textOf(candidate->pszValue);
    const int n = int(std::strlen(value));
    if (n == 0) return 0;
    for (int k = 0; k < n; ++k)
        if (!plainCharacter(static_cast<unsigned char>(value[k]))) return 0;
    const char *type = textOf(candidate->pszType);
    // Integer division makes this a penalty for short values only: -4 for one character, -2 for
    // two, -1 for three or four, and 0 from five on.
    if (std::strcmp(type, "CODE25") == 0 || std::strcmp(type, "CODABAR") == 0) return -4 / n;
    // Types not named below gain nothing until 999 characters. A CODE39 value of 24 characters
    // gets 24 / 8 = 3, or 24 / 16 = 1 when it carries the retest flag.
    int w = 999;
    if (std::strcmp(type, "CODE39") == 0)
        w = 8;
    else if (std::strcmp(type, "CODE128") == 0 || std::strcmp(type, "GS1-128") == 0)
        w = 6;
    else if (std::strcmp(type, "SHORTCODE128") == 0)
        w = 20;
    if (candidate->resultFlags & QV_FLAG_RETEST) w *= 2;
    return n / w;
}

int _qv_promote_best_candidate(BarcodeState *session, int excludeUnread) {
    const int nFound = foundCount(session);
    // Makes sure of room for one more entry before the search; on failure nothing is promoted and
    // the list stays as it was.
    if (_qv_reserve_results(session, nFound) != 0) return 0;
    const BarcodeOptions *o = session->pOptions;
    int best = -1;
    for (int k = 0; k < session->nCandidates; ++k) {
        BarcodeResult *c = &session->pCandidates[k];
        if (!c->pszValue || !c->pszType) continue;
        // Already in the found list (a rescue never lists a candidate twice).
        if (c->foundIndex >= 0 && c->foundIndex < nFound && session->ppFound[c->foundIndex] == c) continue;
        if (c->position.page != uint16_t(session->iPage)) continue;
        if (excludeUnread && (c->resultFlags & QV_FLAG_UNREAD)) continue;
        const bool code25 = std::strcmp(c->pszType, "CODE25") == 0;
        if (code25 && o->ReadCode25ni) continue;
        if (std::strcmp(c->pszType, "PATCH") == 0) continue;
        if (!_qv_value_filter(session, c->pszValue, c->pszType)) continue;
        // A retest candidate whose box has no width or no height is passed over.
        if ((c->resultFlags & QV_FLAG_RETEST) &&
            (c->position.left == c->position.right || c->position.top == c->position.bottom))
            continue;
        const int total = c->confidence + _qv_length_weight(session, c);
        // A CODE25 candidate needs either PrefOccurrence or enough length. With a preference of 4
        // and a minimum length of 5, a 4-digit value of confidence 3 totals 2 after its penalty
        // and is skipped. One that passes must still meet MinOccurrence below.
        if (code25 && total < int(o->PrefOccurrence) && std::strlen(c->pszValue) < o->Code25MinOccurrenceLength)
            continue;
        if (total < int(o->MinOccurrence)) continue;
        if (std::strchr(c->pszValue, QV_UNKNOWN_CHAR)) continue;
        // The length weight helps a candidate over the limits but does not rank it: plain
        // confidence comes first, then the longer value. On a full tie the earlier candidate
        // stays.
        if (best >= 0) {
            const BarcodeResult &b = session->pCandidates[best];
            const bool better = c->confidence > b.confidence ||
                                (c->confidence == b.confidence && std::strlen(c->pszValue) > std::strlen(b.pszValue));
            if (!better) continue;
        }
        best = k;
    }
    if (best < 0) return 0;
    BarcodeResult *c = &session->pCandidates[best];
    // The found list points at the candidate record itself, not at a copy, so later changes
    // through either one are seen by both.
    session->ppFound[nFound] = c;
    c->foundIndex = nFound;
    c->resultIndex = best;
    setFoundCount(session, nFound + 1);
    QV_TRACE(session, "Page-end candidate %s (%s) added\n", c->pszValue, c->pszType);
    return 1;
}

void _qv_end_page_candidates(BarcodeState *session) {
    // Candidates flagged unread get a chance only when no other one qualifies, and at most one
    // candidate is added in total.
    if (!_qv_promote_best_candidate(session, 1)) _qv_promote_best_candidate(session, 0);
}

// ---------------------------------------------------------------- keep-best and order

void _qv_keep_best_result(BarcodeState *session) {
    const int n = foundCount(session);
    if (session->pOptions->MultipleRead || n <= 1) return;
    int best = 0;
    // The strict comparison lets the earliest of equally confident results win. No page is
    // checked, so one result remains of the whole found list.
    for (int i = 1; i < n; ++i)
        if (session->ppFound[i]->confidence > session->ppFound[best]->confidence) best = i;
    // The winner is saved before the slots are cleared, as its own slot may be among them.
    BarcodeResult *keep = session->ppFound[best];
    for (int i = 1; i < n; ++i) session->ppFound[i] = nullptr;
    session->ppFound[0] = keep;
    keep->foundIndex = 0;
    setFoundCount(session, 1);
}

namespace {

// The three tests below answer whether neighbours a and b must change places, a being in front.
// Here that is so when b has the lower page, which gives ascending pages.
bool pageBefore(const BarcodeResult *a, const BarcodeResult *b) { return b->position.page < a->position.page; }

// Within a page, moves results of vertical passes in front of those of horizontal ones.
bool verticalBefore(const BarcodeResult *a, const BarcodeResult *b) {
    return a->position.page == b->position.page && horizontalDirection(a->position.passDirection) &&
           verticalDirection(b->position.passDirection);
}

bool positionBefore(const BarcodeResult *a, const BarcodeResult *b) {
    if (a->position.page != b->position.page) return false;
    // Corners taken in order, so that no pair asks to be swapped both ways round
    // (which would keep a bubble sort going for ever).
    const ResultPosition &p = a->position, &q = b->position;
    const int32_t pTop = std::min(p.top, p.bottom), pBottom = std::max(p.top, p.bottom);
    const int32_t qTop = std::min(q.top, q.bottom), qBottom = std::max(q.top, q.bottom);
    const int32_t pLeft = std::min(p.left, p.right), qLeft = std::min(q.left, q.right);
    // A box that ends before the other begins goes behind it, so larger top values come first:
    // rows 10 to 20 in front of rows 50 to 60 are swapped. Where the rows overlap, the smaller
    // left edge goes first.
    if (pBottom < qTop) return true;
    return pTop < qBottom && qTop < pBottom && qLeft < pLeft;
}

// Repeats passes over neighbours until one swaps nothing. Every rule asks for a
// swap one way round only, so each swap undoes one inverted pair and the passes
// end; the cap is that bound.
void bubble(BarcodeState *s, bool (*swapWanted)(const BarcodeResult *, const BarcodeResult *)) {
    const int n = foundCount(s);
    const int64_t maxPasses = int64_t(n) * n + 1;
    for (int64_t pass = 0; pass < maxPasses; ++pass) {
        bool swapped = false;
        for (int k = 0; k + 1 < n; ++k) {
            BarcodeResult *a = s->ppFound[k], *b = s->ppFound[k + 1];
            if (!swapWanted(a, b)) continue;
            // foundIndex moves with the record, because the rescue uses it to recognise listed
            // candidates.
            s->ppFound[k] = b;
            s->ppFound[k + 1] = a;
            b->foundIndex = k;
            a->foundIndex = k + 1;
            swapped = true;
        }
        if (!swapped) break;
        _qv_found_list_changed(s);
    }
}

}  // namespace

void _qv_sort_results(BarcodeState *session) {
    if (!session->ppFound) return;
    // The later sorts swap only within a page, so the page order holds. The position sort comes
    // last and overrides the vertical-first order wherever it asks for a swap.
    bubble(session, pageBefore);
    bubble(session, verticalBefore);
    bubble(session, positionBefore);
}

void _qv_merge_composite(BarcodeState *session) {
    const int n = foundCount(session);
    if (!hooks()->decodeComposite || !session->ppFound) return;
    // The 2-D part of a composite lies against its linear part, across the
    // same stretch: within a quarter of the linear part's length of it.
    // The hand-out widens a position by its extent only later: both count.
    auto box = [](const BarcodeResult *r) {
        ResultPosition p = r->position;
        widenByExtent(p, r->extent);
        return p;
    };
    auto adjoins = [](const ResultPosition &a, const ResultPosition &b) {
        const int32_t w = std::max(a.right - a.left, a.bottom - a.top);
        const int32_t reach = std::max<int32_t>(w / 4, 8);
        const int32_t gapX = std::max(b.left - a.right, a.left - b.right);
        const int32_t gapY = std::max(b.top - a.bottom, a.top - b.bottom);
        return gapX <= reach && gapY <= reach;
    };
    bool dropped = false;
    for (int i = 0; i < n; ++i) {
        const BarcodeResult *d = session->ppFound[i];
        if (!d || !sameText(d->pszType, "DATABAR") || !(d->resultFlags & 0x1) || d->confidence == 0) continue;
        for (int j = 0; j < n; ++j) {
            BarcodeResult *p = session->ppFound[j];
            if (!p || p->confidence == 0 || !sameText(p->pszType, "PDF417") || p->position.page != d->position.page ||
                p->resultFlags != 0)
                continue;
            // Only the 2-D part against the linked part is its component: the
            // value of another PDF417 symbol of the page is its own text, and
            // converting it would make a meaningless element string of it.
            if (!adjoins(box(d), box(p))) continue;
            char *text = hooks()->decodeComposite(session, textOf(p->pszValue));
            if (text) {
                std::free(p->pszValue);
                p->pszValue = text;
                p->resultFlags = 1;
            } else {
                // The linked 2-D part whose data is no element string (a
                // method not read, or a misread): its bytes mean nothing
                // as text, so it is not handed out.
                p->confidence = 0;
                dropped = true;
            }
        }
    }
    if (!dropped) return;
    dropMarkedEntries(session, n);
}

// ---------------------------------------------------------------- hand-out

int _qv_hand_out_results(BarcodeState *session, char ***values, char ***types) {
    const int n = foundCount(session);
    if (n <= 0) return 0;
    // The new arrays are made before the old ones go, so that a failure leaves
    // the getters the complete hand-out of the previous page.
    auto **newValues = static_cast<char **>(std::calloc(size_t(n), sizeof(char *)));
    auto **newTypes = static_cast<char **>(std::calloc(size_t(n), sizeof(char *)));
    if (!newValues || !newTypes) {
        std::free(newValues);
        std::free(newTypes);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        BarcodeResult *r = session->ppFound[i];
        widenByExtent(r->position, r->extent);
        if ((r->resultFlags & QV_FLAG_UNREAD) && !sameText(r->pszValue, "UNREAD")) {
            char *unread = copyText("UNREAD");
            if (!unread) {
                std::free(newValues);
                std::free(newTypes);
                return -1;
            }
            std::free(r->pszValue);
            r->pszValue = unread;
        }
        newValues[i] = r->pszValue;
        newTypes[i] = r->pszType;
    }
    std::free(session->ppValues);
    std::free(session->ppTypes);
    session->ppValues = newValues;
    session->ppTypes = newTypes;
    session->nHandedOut = n;
    if (values) *values = newValues;
    if (types) *types = newTypes;
    return 0;
}

void _qv_fix_code39_extended_types(BarcodeState *session, char **values, char **types, int count) {
    if (!values || !types || count <= 0) return;
    // The arrays hold the entries the last hand-out filled, whatever count the
    // caller has (a failed hand-out leaves shorter arrays than the found list).
    if (session && values == session->ppValues && count > session->nHandedOut) count = session->nHandedOut;
    for (int i = 0; i < count; ++i) {
        if (!values[i] || !types[i] || std::strcmp(types[i], "CODE39 EXTENDED") != 0) continue;
        // Without a converter each such entry counts as not converted and is retyped. The type
        // string is shared with the found record, so the record changes too.
        const int converted = hooks()->convertExtended ? hooks()->convertExtended(values[i]) : 0;
        // "CODE39" is shorter than the type it replaces, so it fits the same copy.
        if (!converted) std::memcpy(types[i], "CODE39", sizeof "CODE39");
    }
}

// ---------------------------------------------------------------- the whole finish

int _qv_finish_page(BarcodeState *session, int added, char ***values, char ***types) {
    // The order matters: duplicates go before the best result is chosen and sorted, and the
    // hand-out comes last because it takes the final order and text pointers.
    _qv_drop_reads_without_addon(session);
    _qv_remove_duplicates(session);
    // added is the caller's count and is not taken again after the duplicates are removed, so a
    // page whose new results were all duplicates gets no rescue.
    if (added == 0) _qv_end_page_candidates(session);
    if (foundCount(session) > 1) {
        if (!session->pOptions->MultipleRead) _qv_keep_best_result(session);
        // Counted again, since keep-best may just have cut the list to one.
        if (foundCount(session) > 1) _qv_sort_results(session);
    }
    if (session->pOptions->ReadDatabar) _qv_merge_composite(session);
    return _qv_hand_out_results(session, values, types);
}
