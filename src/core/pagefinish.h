// The end of every page read: duplicate found results are removed, a page that
// produced no barcode gets its best remaining candidate, only the best result is
// kept when one barcode is wanted, the found list is ordered, GS1 DataBar
// composites are joined, and the hand-out arrays of values and type names are
// rebuilt, so that the getters see a complete, ordered result after every page.
//
// Every step but the rescue works on the found list of the whole scan (results of
// earlier pages take part again). A found entry is dropped by setting its
// confidence to 0 and compacting the found list; its record stays in the
// candidate array, which owns every value and type text.
#pragma once

#include <cstdint>

#include "core/types.h"

struct BarcodeState;

// The whole page finish. added is the number of found results this page added
// (nFound after the page minus nFound before it, taken before duplicates are
// removed). values and types receive the hand-out arrays (either may be null).
// Returns 0, or -1 when the hand-out arrays could not be allocated.
int _qv_finish_page(BarcodeState *session, int added, char ***values, char ***types);

// ---- Duplicates ----
// Compares every live pair of found entries and drops the loser; then compacts
// the found list in order (foundIndex rewritten) and sets nFound.
void _qv_remove_duplicates(BarcodeState *session);
// < 0: drop entry i; > 0: drop entry j; 0: keep both (found-list indexes).
int _qv_compare_found(BarcodeState *session, int i, int j);
// 1 when the two rectangles run the same way and are aligned at one end.
int _qv_same_line(const ResultPosition *a, const ResultPosition *b);
// Area of the intersection as a percentage of a's area (*coverA) and of b's
// (*coverB); both 0 when they do not intersect, the intersection is empty, or
// either area is 0.
void _qv_rect_overlap_percent(const ResultPosition *a, const ResultPosition *b, int *coverA, int *coverB);
// 1 when the shorter text, at some offset inside the longer, differs in fewer
// than 3 characters (an empty text always matches).
int _qv_fuzzy_contains(const char *a, const char *b);
// 1 when the lengths differ, both are non-empty and the shorter is a substring
// of the longer.
int _qv_substring_relation(const char *a, const char *b);

// ---- Page-end rescue (only on a page that added nothing) ----
// The best candidate without UNREAD ones, else the best including them.
void _qv_end_page_candidates(BarcodeState *session);
// Appends the best qualifying candidate of page iPage to the found list; 1 when
// one was added. excludeUnread skips candidates flagged UNREAD.
int _qv_promote_best_candidate(BarcodeState *session, int excludeUnread);
// The length weight WeightLongerBarcodes adds to a candidate's count.
int _qv_length_weight(BarcodeState *session, const BarcodeResult *candidate);

// ---- Keep-best, order, composites ----
// Without MultipleRead: the entry with the greatest confidence (first of equals)
// stays alone in the found list.
void _qv_keep_best_result(BarcodeState *session);
// By page, then vertical-pass results before horizontal ones, then by position
// (lower on the page first, shared rows left to right).
void _qv_sort_results(BarcodeState *session);
// Joins each flagged DataBar result with the PDF417 results of its page.
void _qv_merge_composite(BarcodeState *session);

// ---- Hand-out ----
// Rebuilds ppValues and ppTypes from the found list (nothing when nFound is 0:
// the outputs are then left as they are). The new arrays are made before the old
// ones are freed, so a failure leaves the previous hand-out intact. values and
// types (either may be null) receive the arrays. 0, or -1 when memory ran out.
int _qv_hand_out_results(BarcodeState *session, char ***values, char ***types);

// Converts "CODE39 EXTENDED" values among the first count entries of the
// hand-out arrays to full ASCII in place; a value that is not valid full ASCII
// stays as it is and its type becomes "CODE39". Null arrays or count <= 0 do
// nothing.
void _qv_fix_code39_extended_types(BarcodeState *session, char **values, char **types, int count);

// ---- Readers of other modules that the finish calls ----
// Null entries are readers not built yet: the join or the conversion then
// leaves the values as they are. Process-wide; set only while no scan runs.
struct QvFinishHooks {
    // A new heap text (the caller frees it) or null: a PDF417 value decoded as
    // the composite component of a GS1 DataBar symbol.
    char *(*decodeComposite)(BarcodeState *session, const char *text);
    // 1 after converting a Code 39 text to full ASCII in place, else 0 (unchanged).
    int (*convertExtended)(char *text);
};
// The library's own hooks, from the wiring place (src/readers/wiring.cpp).
const QvFinishHooks *_qv_wired_finish_hooks(void);
// Replaces the hooks (null: the library's own).
void _qv_page_finish_set_hooks(const QvFinishHooks *hooks);
