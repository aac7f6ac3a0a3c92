// Instances, their last errors and the mapping of a scan's count to an error code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"

TEST(Instance, FreshInstanceHasNoErrorAndItsDefaults) {
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(mtGetLastError(inst), 0);
    EXPECT_EQ(mtGetLastWinError(inst), 0);
    EXPECT_STREQ(inst->szPdfTool, "verypdf");
    EXPECT_EQ(inst->bCheckBusy.load(), 1);
    EXPECT_EQ(inst->hScanThread.load(), nullptr);
    EXPECT_EQ(inst->nPdfPageImages, -1);
    EXPECT_EQ(inst->nPdfPageTextLength, -1);
    // The cache starts as a copy of the state's defaults.
    EXPECT_EQ(inst->cachedBitmapResolution, 200);
    EXPECT_EQ(inst->cachedPhotometric, 0);
    EXPECT_EQ(inst->cachedPdfDpi, 300);
    EXPECT_EQ(inst->cachedPdfBpp, 8);
    EXPECT_EQ(inst->cachedPdfLocking, 2);
    EXPECT_EQ(inst->cachedPdfMaxMem, 128);
    EXPECT_EQ(inst->cachedPdfImageExtractOptions, 15);
    EXPECT_EQ(inst->cachedPdfImageRasterOptions, 0);
    EXPECT_STREQ(inst->szPdfPasswordCopy, "");
    EXPECT_EQ(mtDestroyBarcodeInstance(inst), 0);
}

TEST(Instance, ProcessWideInstanceExistsFromLoad) {
    ASSERT_NE(g_barcodeGlobals, nullptr);
    ASSERT_NE(_qv_global_instance(), nullptr);
    EXPECT_STREQ(g_barcodeGlobals->szEmptyResult, "");
    EXPECT_NE(g_barcodeGlobals->hPdfMutex, nullptr);
    EXPECT_EQ(qvGetLastError(), 0);
}

TEST(Instance, QvGetLastWinErrorIsTheSystemErrorNotTheCode) {
    BarcodeInstance *g = _qv_global_instance();
    g->nLastError = 1009;
    g->nLastWinError = 2;
    EXPECT_EQ(qvGetLastError(), 1009);
    EXPECT_EQ(qvGetLastWinError(), 2);
    g->nLastError = 0;
    g->nLastWinError = 0;
}

TEST(Instance, ScanErrorMapping) {
    struct Case {
        int16_t results;
        int32_t errorBefore;
        uint32_t winBefore;
        uint32_t threadError;  // the system error current when the scan ends
        uint16_t timedOut;
        int32_t errorAfter;
        uint32_t winAfter;
    };
    static const Case cases[] = {
        {-4, 0, 0, 12, 0, 1033, 12},       // out of memory
        {-4, 1009, 5, 12, 0, 1033, 12},    // out of memory overrides an earlier code
        {-1, 0, 0, 7, 0, 1018, 7},         // failure without a precise code
        {-1, 1009, 5, 2, 0, 1009, 2},      // the loader's code stays, the system error is taken
        {-2, 0, 0, 0, 0, 1018, 0},         // unsupported layout
        {0, 0, 0, 9, 1, 1024, 0},          // time-out during a scan that found nothing
        {3, 1009, 5, 9, 1, 1024, 0},       // time-out during a scan that found something
        {3, 1009, 5, 9, 0, 1009, 5},       // no time-out: codes stay as the scan left them
        {0, 0, 0, 9, 0, 0, 0},
    };
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        inst->nResults = c.results;
        inst->nLastError = c.errorBefore;
        inst->nLastWinError = c.winBefore;
        inst->pSession->bTimedOut = c.timedOut;
        inst->pSession->b2DTimedOut = 0;
        SetLastError(c.threadError);
        _qv_set_scan_error(inst);
        EXPECT_EQ(inst->nLastError, c.errorAfter) << "case " << i;
        EXPECT_EQ(inst->nLastWinError, c.winAfter) << "case " << i;
    }
    // The two-dimensional time-out counts as a time-out too.
    inst->nResults = 1;
    inst->nLastError = 0;
    inst->pSession->bTimedOut = 0;
    inst->pSession->b2DTimedOut = 1;
    _qv_set_scan_error(inst);
    EXPECT_EQ(inst->nLastError, 1024);
    mtDestroyBarcodeInstance(inst);
}

TEST(Instance, ManyInstancesAreIndependent) {
    std::vector<BarcodeInstance *> all;
    for (int i = 0; i < 200; ++i) {
        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        inst->nLastError = 1000 + i;
        all.push_back(inst);
    }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(mtGetLastError(all[i]), 1000 + i);
        EXPECT_NE(all[i]->pSession, nullptr);
        if (i > 0) {
            EXPECT_NE(all[i]->pSession, all[i - 1]->pSession);
        }
    }
    for (BarcodeInstance *inst : all) mtDestroyBarcodeInstance(inst);
}

namespace {
std::vector<std::string> g_messages;
void recordMessage(const char *title, const char *text) { g_messages.push_back(std::string(title) + "|" + text); }
}  // namespace

TEST(Instance, MessagesGoToTheSinkFormattedAndBounded) {
    g_messages.clear();
    _pl_set_message_sink(recordMessage);
    _qv_message_box("Cannot open %s (%d)", "set%s%n.xml", 3);
    std::string longText(2000, 'x');
    _qv_message_box("%s", longText.c_str());
    _pl_set_message_sink(nullptr);
    _qv_message_box("not recorded");
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "Kavrel Barcode SDK|Cannot open set%s%n.xml (3)");
    EXPECT_EQ(g_messages[1].size(), std::string("Kavrel Barcode SDK|").size() + 511);
}
