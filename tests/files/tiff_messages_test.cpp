// libtiff's messages follow the ShowTifMessages of the scan whose file they are
// about, also when scans of other choices run at the same time on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "core/state.h"
#include "files/tiff_loader.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

namespace {

using kbtest::Bytes;

// An 8 x 8 white 1-bit page that carries a private tag libtiff does not know:
// each directory read warns "Unknown field with tag <tag> ...", so the tag tells
// which file a message is about.
Bytes PageWithUnknownTag(uint16_t unknownTag) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t kPixels = 8 + 2 + 11 * 12 + 4;
    const Entry entries[] = {{256, 3, 8}, {257, 3, 8},       {258, 3, 1}, {259, 3, 1},
                             {262, 3, 0}, {273, 4, kPixels}, {277, 3, 1}, {278, 3, 8},
                             {279, 4, 8}, {296, 3, 2},       {unknownTag, 3, 7}};
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(11);
    for (const Entry &e : entries) {
        put16(e.tag), put16(e.type), put32(1);
        if (e.type == 3) put16(e.value), put16(0);
        else put32(e.value);
    }
    put32(0);
    out.resize(kPixels + 8, 0);
    return out;
}

std::mutex g_lock;
std::vector<std::string> g_messages;
void Collect(const char *, const char *text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_messages.push_back(text);
}

int MessagesAbout(uint16_t tag) {
    std::lock_guard<std::mutex> hold(g_lock);
    const std::string needle = "tag " + std::to_string(tag) + " ";
    int n = 0;
    for (const std::string &m : g_messages) n += m.find(needle) != std::string::npos;
    return n;
}

struct Scanner {
    BarcodeInstance *instance;
    std::string file;
    Scanner(const std::string &path, int show) : instance(mtCreateBarcodeInstance()), file(path) {
        instance->pSession->ShowTifMessages = uint16_t(show);
        instance->pSession->MaxThreads = 1;
    }
    ~Scanner() { mtDestroyBarcodeInstance(instance); }
    int Scan() const { return mtScanBarCode(instance, file.c_str()); }
};

class TiffMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kbtest::WriteFile(shown, PageWithUnknownTag(kShownTag)));
        ASSERT_TRUE(kbtest::WriteFile(quiet, PageWithUnknownTag(kQuietTag)));
        _pl_set_message_sink(Collect);
        g_messages.clear();
    }
    void TearDown() override {
        _pl_set_message_sink(nullptr);
        g_messages.clear();
    }
    static constexpr uint16_t kShownTag = 65000, kQuietTag = 65001;
    kbtest::TempDir dir;
    const std::string shown = dir.File("shown.tif"), quiet = dir.File("quiet.tif");
};

// The choice of a scan holds for the handles it opens, whatever another state
// chose since (the state made last, or the one that scanned last).
TEST_F(TiffMessages, EachScanKeepsItsOwnChoice) {
    Scanner showing(shown, 1);
    Scanner silent(quiet, 0);
    ASSERT_EQ(showing.Scan(), 0);
    const int perScan = MessagesAbout(kShownTag);
    ASSERT_GT(perScan, 0);

    BarcodeState *s = showing.instance->pSession;
    // A state made later with the other choice, then a load on the first state.
    BarcodeInstance *later = mtCreateBarcodeInstance();
    Bytes page = PageWithUnknownTag(kShownTag);
    TIFF *tiff = _qv_tiff_open_memory(s, page.data(), page.size());
    ASSERT_NE(tiff, nullptr);
    TIFFClose(tiff);
    mtDestroyBarcodeInstance(later);
    EXPECT_EQ(MessagesAbout(kShownTag), perScan + 1);

    // The silent scan says nothing, and the showing one is not silenced by it.
    ASSERT_EQ(silent.Scan(), 0);
    EXPECT_EQ(MessagesAbout(kQuietTag), 0);
    tiff = _qv_tiff_open_memory(s, page.data(), page.size());
    ASSERT_NE(tiff, nullptr);
    TIFFClose(tiff);
    EXPECT_EQ(MessagesAbout(kShownTag), perScan + 2);
}

// Two scans at once, one showing libtiff's messages and one not: every message
// of the first arrives and none of the second.
class ThreadedTiffMessages : public TiffMessages {};

TEST_F(ThreadedTiffMessages, ScansOnTwoThreadsKeepTheirOwnChoice) {
    int perScan = 0;
    {
        Scanner alone(shown, 1);
        ASSERT_EQ(alone.Scan(), 0);
        perScan = MessagesAbout(kShownTag);
        ASSERT_GT(perScan, 0);
        g_messages.clear();
    }
    constexpr int kScans = 150;
    std::atomic<int> ready{0};
    auto run = [&](const std::string &file, int show, int *failures) {
        Scanner scanner(file, show);
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int k = 0; k < kScans; ++k) *failures += scanner.Scan() != 0;
    };
    int failuresShown = 0, failuresQuiet = 0;
    std::thread a(run, shown, 1, &failuresShown);
    std::thread b(run, quiet, 0, &failuresQuiet);
    a.join();
    b.join();
    EXPECT_EQ(failuresShown + failuresQuiet, 0);
    EXPECT_EQ(MessagesAbout(kShownTag), kScans * perScan);
    EXPECT_EQ(MessagesAbout(kQuietTag), 0);
}

}  // namespace
