// The worker threads' own rules: thread counts from MaxThreads, processors and
// pages; copies of a state and their merge back; progress, count and abort
// across the copies; freeing a state with idle workers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/results.h"
#include "core/state.h"
#include "core/workers.h"
#include "platform/winlike.h"

namespace {

// Builds small sessions by hand and checks what passes between a session and its worker copies.
// Results go from copy to session through the merge, which empties the copy; progress and result
// counts are summed over the session and its workers; an abort spreads from the session to the
// copies, and a copy's error comes back as an abort of the session. The processor count is
// overridden so that the outcome does not depend on the machine.
BarcodeGeometry Box(int left, int top, int right, int bottom) {
    BarcodeGeometry g{};
    GEOM_LEFT(g) = left;
    GEOM_TOP(g) = top;
    GEOM_RIGHT(g) = right;
    GEOM_BOTTOM(g) = bottom;
    return g;
}

TEST(ThreadedWorkers, CopiesOwnTheirOptionsAndMergeBackInOrder) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    // Set before the copy is made, so that the copy's options can be seen to carry the value.
    s->pOptions->ReadQRCode = 1;
    ASSERT_GE(_qv_add_2d_bar_code(s, "MINE", "QRCODE", Box(10, 10, 50, 50), 10, 0, 100), 0);
    BarcodeState *c = _qv_new_worker_session(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nFound.load(), 0) << "a copy starts with an empty store";
    EXPECT_EQ(c->nCandidates, 0);
    EXPECT_NE(c->pOptionsList, s->pOptionsList);
    EXPECT_EQ(c->pOptions->ReadQRCode, 1);
    // Results take their page from the session they are added to, so the merged ones can be
    // recognised by page 3.
    c->iPage = 3;
    ASSERT_GE(_qv_add_2d_bar_code(c, "THEIRS", "QRCODE", Box(100, 10, 150, 50), 10, 0, 100), 0);
    ASSERT_GE(_qv_add_2d_bar_code(c, "MORE", "QRCODE", Box(100, 200, 150, 250), 200, 0, 100), 0);
    _qv_merge_worker_results(c, s);
    ASSERT_EQ(s->nFound.load(), 3);
    EXPECT_EQ(c->nFound.load(), 0);
    EXPECT_EQ(c->nCandidates, 0);
    const char *expected[] = {"MINE", "THEIRS", "MORE"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(s->ppFound[i], nullptr);
        EXPECT_STREQ(s->ppFound[i]->pszValue, expected[i]);
        // Found numbers are given anew on merging: "THEIRS" was number 0 in the copy and becomes 1
        // behind "MINE".
        EXPECT_EQ(s->ppFound[i]->foundIndex, i);
        // ppFound points into the pCandidates array, so the pointers must match the array as it
        // stands after the merge.
        EXPECT_EQ(s->ppFound[i], &s->pCandidates[s->ppFound[i]->resultIndex]);
    }
    EXPECT_EQ(s->ppFound[1]->position.page, 3) << "merged results keep their page";
    // The texts are the session's own: the copy may go first.
    _qv_free_session(c);
    EXPECT_STREQ(s->ppFound[2]->pszValue, "MORE");
    _qv_free_session(s);
}

TEST(ThreadedWorkers, ThreadCountsFromMaxThreadsAndPages) {
    struct Case {
        int processors, maxThreads, pages;
        // With 8 processors and a limit of 4, ten pages get 4 page threads and no row threads
        // beyond one, while three pages get 2 and 4. A limit of 0 still allows 8 row threads, and
        // a limit of 4 on 2 processors gives 2.
        int pageThreads, rowThreads, usePages, useTwoWay;
    } const cases[] = {
        {8, 4, 10, 4, 1, 1, 0},  {8, 4, 3, 2, 4, 1, 1},  {1, 0, 10, 1, 1, 0, 0},
        {64, 32, 40, 16, 1, 1, 0}, {8, 1, 1, 1, 1, 0, 0}, {8, 0, 1, 4, 8, 0, 1},
        {2, 4, 1, 1, 2, 0, 1},
    };
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        _pl_set_processor_count_override(c.processors);
        s->MaxThreads = u16(c.maxThreads);
        s->nPages = c.pages;
        // Both calls come before the counts are read. The answer matters as well as the count: one
        // page on 8 processors ends with nPageThreads at 4, yet page threads are not used.
        EXPECT_EQ(_qv_use_page_threads(s), c.usePages);
        EXPECT_EQ(_qv_use_two_way_threads(s), c.useTwoWay);
        EXPECT_EQ(s->nPageThreads, c.pageThreads);
        EXPECT_EQ(s->nRowThreads, c.rowThreads);
    }
    // A block for one page reads that page alone.
    _pl_set_processor_count_override(8);
    s->nPages = 10;
    // MaxThreads is still 4 from the last case, so this equals the first case, which used page
    // threads, except for PageNo.
    s->pOptions->PageNo = 3;
    EXPECT_EQ(_qv_use_page_threads(s), 0);
    // The override belongs to no session and stays until the next call, so it is put back to 1.
    _pl_set_processor_count_override(1);
    _qv_free_session(s);
}

TEST(ThreadedWorkers, ProgressCountAndAbortReachTheCopies) {
    _pl_set_processor_count_override(4);
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    s->nPages = 10;
    ASSERT_EQ(_qv_create_worker(s, 1), 1);
    ASSERT_EQ(_qv_create_worker(s, 2), 1);
    BarcodeState *a = s->workers[1].pSession, *b = s->workers[2].pSession;
    ASSERT_TRUE(a && b && a != s && a->bIsWorkerCopy && a->pRootSession == s);
    EXPECT_NE(a->serialNo, s->serialNo);
    EXPECT_NE(a->pOptionsList, s->pOptionsList) << "a copy owns its options";
    s->nPagesDone = 1;
    a->nPagesDone = 2;
    b->nPagesDone = 1;
    // Pages done are summed over all three sessions: (1 + 2 + 1) of 10 is 40 percent.
    EXPECT_EQ(_qv_get_progress(s), 40);
    s->nFound = 1;
    a->nFound = 2;
    // The second copy adds nothing, as its store starts empty: 1 + 2 + 0.
    EXPECT_EQ(_qv_count_results(s), 3);
    _qv_abort_scan(s);
    EXPECT_TRUE(a->bAbort.load() && b->bAbort.load());
    _qv_reset_progress(s);
    EXPECT_EQ(_qv_get_progress(s), 0);
    EXPECT_EQ(_qv_count_results(s), 0);
    // A copy holding an error aborts the whole scan at the next time-out test.
    s->bAbort = 0;
    a->nError = -4;
    _qv_abort_on_worker_error(s);
    EXPECT_NE(s->bAbort.load(), 0);
    // The error and the count were set by hand with no stored results behind them, so both are
    // taken back before the session is freed.
    a->nError = 0;
    a->nFound = 0;
    // Freeing the state stops and joins its idle workers.
    _qv_free_session(s);
    _pl_set_processor_count_override(1);
}

}  // namespace
