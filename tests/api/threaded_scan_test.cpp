// Background scans driven from other threads through the public interface, on a
// real multi-page TIFF: an abort given right after the start, two threads waiting at
// once, and the getters polled while the scan runs. These are the tests CI also runs
// under ThreadSanitizer (the "Threaded" prefix).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

constexpr int kPages = 6;

// A TIFF of kPages Group 4 pages, one Code 39 symbol each ("PAGE 1" ...), written
// once per process.
const std::string &MultiPageTiff() {
    // Removed with its folder when the program ends.
    static kbtest::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.File("threaded.tif");
        std::vector<kbtest::Page> pages;
        for (int k = 1; k <= kPages; ++k) {
            kbtest::SymbolOptions so;
            so.heightModules = 40;
            const kbtest::Symbol symbol = kbtest::RenderSymbol(BARCODE_CODE39, "PAGE " + std::to_string(k), 3, so);
            kbtest::Page page = kbtest::MakePage(900, 700);
            kbtest::Paste(page, symbol, 100, 200);
            pages.push_back(page);
        }
        std::vector<kbtest::TiffPageEntry> entries;
        for (const kbtest::Page &page : pages) {
            kbtest::TiffPageEntry e;
            e.page = &page;
            e.options.compression = kbtest::TiffCompression::Group4;
            entries.push_back(e);
        }
        EXPECT_TRUE(kbtest::WriteTiff(p, entries));
        return p;
    }();
    return path;
}

class ThreadedScan : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = mtCreateBarcodeInstance();
        ASSERT_NE(inst_, nullptr);
        mtSetMultipleRead(inst_, 1);
        // The scan's own threads stay out of it: the background thread is the one here.
        mtSetMaxThreads(inst_, 1);
    }
    void TearDown() override { mtDestroyBarcodeInstance(inst_); }
    BarcodeInstance *inst_ = nullptr;
};

TEST_F(ThreadedScan, FileReadsWholeWithoutAnAbort) {
    ASSERT_EQ(mtScanBarCode(inst_, MultiPageTiff().c_str()), kPages);
    ASSERT_EQ(mtScanBarCodeInBackground(inst_, MultiPageTiff().c_str()), 0);
    EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    EXPECT_EQ(mtGetScanExitCode(inst_), kPages);
    EXPECT_EQ(mtGetProgress(inst_), 100);
}

// An abort given at once, before the thread has reset the results of its scan,
// still stops it: fewer pages are read, and the progress stays below 100.
TEST_F(ThreadedScan, AbortRightAfterTheStartIsNotLost) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mtScanBarCodeInBackground(inst_, MultiPageTiff().c_str()), 0);
        EXPECT_EQ(mtScanBarCodeAbort(inst_), 0);
        EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
        EXPECT_LT(mtGetScanExitCode(inst_), kPages);
        EXPECT_LT(mtGetBarCodeCount(inst_), kPages);
        EXPECT_LT(mtGetProgress(inst_), 100);
    }
    // The abort belonged to that scan: the next one reads the whole file.
    EXPECT_EQ(mtScanBarCode(inst_, MultiPageTiff().c_str()), kPages);
}

// Destroying an instance aborts and waits for its background scan.
TEST_F(ThreadedScan, DestroyDuringABackgroundScan) {
    BarcodeInstance *other = mtCreateBarcodeInstance();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(mtScanBarCodeInBackground(other, MultiPageTiff().c_str()), 0);
    EXPECT_EQ(mtDestroyBarcodeInstance(other), 0);
}

// Two threads in the wait at once: the one that sees the end gives the thread up,
// the other must not be left waiting on a freed handle (ASan), and both see the end.
TEST_F(ThreadedScan, TwoWaitersAtOnce) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mtScanBarCodeInBackground(inst_, MultiPageTiff().c_str()), 0);
        std::atomic<int> results[2] = {{-9}, {-9}};
        std::thread a([&] { results[0] = mtScanBarCodeWait(inst_, -1); });
        std::thread b([&] { results[1] = mtScanBarCodeWait(inst_, -1); });
        a.join();
        b.join();
        EXPECT_EQ(results[0].load(), 0);
        EXPECT_EQ(results[1].load(), 0);
        EXPECT_EQ(mtGetScanExitCode(inst_), kPages);
        // Nothing is held any more.
        EXPECT_EQ(mtScanBarCodeWait(inst_, 0), 0);
        EXPECT_EQ(mtGetLastError(inst_), 1031);
    }
}

// While the background scan holds the instance, its thread replaces, frees and
// reorders the records: every getter answers as for an index out of range, and
// the controls keep working. Once the wait has reported the end, all answer.
TEST_F(ThreadedScan, GettersDuringABackgroundScanAnswerAsOutOfRange) {
    ASSERT_EQ(mtScanBarCode(inst_, MultiPageTiff().c_str()), kPages);  // results of an earlier scan
    // A scan of a few small pages may end before the first poll on a fast machine:
    // start again until the getters were polled while one ran.
    int polls = 0;
    for (int attempt = 0; attempt < 20 && polls == 0; ++attempt) {
        ASSERT_EQ(mtScanBarCodeInBackground(inst_, MultiPageTiff().c_str()), 0);
        while (mtScanBarCodeWait(inst_, 0) == 1) {
            ++polls;
            for (int16_t i = 1; i <= kPages; ++i) {
                EXPECT_STREQ(mtGetBarString(inst_, i), "");
                EXPECT_STREQ(mtGetBarStringType(inst_, i), "");
                char buffer[32] = "untouched";
                EXPECT_EQ(mtGetBarStringA(inst_, i, buffer, sizeof buffer), -1);
                EXPECT_STREQ(buffer, "untouched");
                int32_t v[4] = {7, 7, 7, 7};
                EXPECT_EQ(mtGetBarStringPos(inst_, i, &v[0], &v[1], &v[2], &v[3]), -1);
                EXPECT_EQ(v[0], 7);
                EXPECT_EQ(mtGetBarStringDirection(inst_, i), -1);
                EXPECT_EQ(mtGetBarCodeConfidence(inst_, i), -1);
                EXPECT_EQ(mtGetBarStringQualityScore(inst_, i), -1);
            }
            const int progress = mtGetProgress(inst_);
            EXPECT_GE(progress, 0);
            EXPECT_LE(progress, 100);
            EXPECT_GE(mtGetBarCodeCount(inst_), 0);
            (void)mtGetScanExitCode(inst_);
            std::this_thread::yield();
        }
        ASSERT_EQ(mtScanBarCodeWait(inst_, -1), 0);
    }
    EXPECT_GT(polls, 0);
    ASSERT_EQ(mtGetScanExitCode(inst_), kPages);
    for (int16_t i = 1; i <= kPages; ++i) {
        EXPECT_STREQ(mtGetBarString(inst_, i), ("PAGE " + std::to_string(i)).c_str());
        EXPECT_EQ(mtGetBarStringPage(inst_, i), i);
        EXPECT_EQ(mtGetBarStringDirection(inst_, i), 1);
    }
}

// The controls allowed during a background scan, polled from another thread
// while the scan spreads over 16 threads: pages shared among page workers, each
// page read two-way by a partner that is made anew for every page. The controls
// walk the worker slots and copies that the scan's threads make, refresh and
// free meanwhile (ThreadSanitizer and AddressSanitizer check the walk).
TEST_F(ThreadedScan, ControlsPolledDuringASixteenThreadScan) {
    _pl_set_processor_count_override(16);
    mtSetMaxThreads(inst_, 16);
    ASSERT_EQ(mtScanBarCode(inst_, MultiPageTiff().c_str()), kPages);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool abort = round % 2 == 1;
        ASSERT_EQ(mtScanBarCodeInBackground(inst_, MultiPageTiff().c_str()), 0);
        std::atomic<bool> ended{false};
        std::thread poller([&] {
            while (!ended.load()) {
                const int progress = mtGetProgress(inst_);
                EXPECT_GE(progress, 0);
                EXPECT_LE(progress, 100);
                const int count = mtGetBarCodeCount(inst_);
                EXPECT_GE(count, 0);
                EXPECT_LE(count, kPages);
                // Aborts once the scan is under way, and then on every turn.
                if (abort && (count > 0 || progress > 0)) mtScanBarCodeAbort(inst_);
                std::this_thread::yield();
            }
        });
        EXPECT_EQ(mtScanBarCodeWait(inst_, -1), 0);
        ended = true;
        poller.join();
        if (!abort) {
            EXPECT_EQ(mtGetScanExitCode(inst_), kPages);
            EXPECT_EQ(mtGetBarCodeCount(inst_), kPages);
            EXPECT_EQ(mtGetProgress(inst_), 100);
        }
    }
    // Whatever the aborts stopped, the next scan reads the whole file.
    EXPECT_EQ(mtScanBarCode(inst_, MultiPageTiff().c_str()), kPages);
    _pl_set_processor_count_override(1);
}

}  // namespace
