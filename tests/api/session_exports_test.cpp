// Sessions as a caller uses them: made, set and read by property number, files
// read by name with and without a type text, refused arguments, the time-out
// flag of the last read, and two sessions reading at the same time.
#include <gtest/gtest.h>
#include <zint.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/linedriver.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Page;

// A symbol as a 200-dpi scanner sees it: drawn at 3 pixels a module and
// resized to about 1.9, with some noise.
Page ScannedPage(int symbology, const char *data, uint32_t seed) {
    kbtest::SymbolOptions so;
    so.heightModules = 40;
    kbtest::Symbol symbol = kbtest::RenderSymbol(symbology, data, 3, so);
    EXPECT_TRUE(symbol.ok()) << symbol.error;
    Page big = kbtest::PageWithSymbol(symbol, 60);
    Page page = kbtest::Resize(big, big.width * 5 / 8, big.height * 5 / 8);
    kbtest::AddNoise(page, 12, seed);
    return page;
}

struct Files {
    std::string tif, png, tifAsPdf, missing;
    Files() {
        const Page page = ScannedPage(BARCODE_CODE39, "SESSION-39", 3);
        tif = kbtest::TempPath("session.tif");
        png = kbtest::TempPath("session.png");
        tifAsPdf = kbtest::TempPath("session_tiff.pdf");
        missing = kbtest::TempPath("session_missing.tif");
        kbtest::TiffPageOptions g4;
        g4.compression = kbtest::TiffCompression::Group4;
        EXPECT_TRUE(kbtest::WriteTiff(tif, page, g4));
        EXPECT_TRUE(kbtest::WriteTiff(tifAsPdf, page, g4));
        EXPECT_TRUE(kbtest::WritePng(png, page));
        std::remove(missing.c_str());
    }
    ~Files() {
        std::remove(tif.c_str());
        std::remove(png.c_str());
        std::remove(tifAsPdf.c_str());
    }
};

uint16_t Get16(BarcodeState *s, uint16_t id, uint16_t start = 0xBEEF) {
    uint16_t v = start;
    win32QVGetParameter(s, id, &v);
    return v;
}
void Set16(BarcodeState *s, uint16_t id, uint16_t v) { win32QVSetParameter(s, id, &v); }

TEST(Sessions, PropertiesByNumberFollowTheirRules) {
    BarcodeState *s = win32QVCreateBarCodeSession();
    ASSERT_NE(s, nullptr);
    struct Case {
        uint16_t id;
        uint16_t set;
        uint16_t expect;
    } const cases[] = {
        {116, 40, 16},   // MaxThreads: at most 16
        {54, 0, 1},      // SkewLineJump: 0 is 1
        {73, 12, 5},     // SkewSpeed: at most 5
        {36, 9, 5},      // SkewTolerance: at most 5
        {115, 0, 0},     // QRCodeBWAutoMedianFilter: bit 0 of 126 only
        {5, 1, 1},       // ShowTifMessages: no accessor, only here
        {1002, 77, 77},  // SpareOption: internal, kept
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Set16(s, c.id, c.set);
        EXPECT_EQ(Get16(s, c.id), c.expect) << "case " << i << " id " << c.id;
    }
    EXPECT_EQ(Get16(s, 126), 14);  // bit 0 went with 115, the other bits stayed

    Set16(s, 7, 2);  // Rotation 2 reads right to left only
    EXPECT_EQ(Get16(s, 28), 4);

    // Ids that read nothing leave the caller's variable as it was.
    for (uint16_t id : {uint16_t(127), uint16_t(130), uint16_t(15), uint16_t(2000)})
        EXPECT_EQ(Get16(s, id, 0x1234), 0x1234) << "id " << id;
    Set16(s, 104, 1);  // read only
    EXPECT_EQ(Get16(s, 104), 0);

    int32_t lineJump = 70000;  // a 32-bit property keeps all of it
    win32QVSetParameter(s, 3, &lineJump);
    int32_t back = 0;
    win32QVGetParameter(s, 3, &back);
    EXPECT_EQ(back, 70000);

    win32QVSetParameter(s, 45, "^A.*");  // a text is passed as itself
    const char *pattern = nullptr;
    win32QVGetParameter(s, 45, &pattern);
    ASSERT_NE(pattern, nullptr);
    EXPECT_STREQ(pattern, "^A.*");

    const int32_t rect[4] = {10, 20, 300, 400};
    win32QVSetParameter(s, 26, rect);
    int32_t rectBack[4] = {0, 0, 0, 0};
    win32QVGetParameter(s, 26, rectBack);
    EXPECT_EQ(std::memcmp(rect, rectBack, sizeof rect), 0);

    // No session, or nowhere to write: nothing happens.
    win32QVSetParameter(nullptr, 116, &lineJump);
    win32QVGetParameter(nullptr, 116, &back);
    win32QVGetParameter(s, 116, nullptr);
    win32QVFreeBarCodeSession(nullptr);
    win32QVFreeBarCodeSession(s);
}

TEST(Sessions, TypeTextChoosesTheReader) {
    Files f;
    BarcodeState *s = win32QVCreateBarCodeSession();
    ASSERT_NE(s, nullptr);
    struct Case {
        const std::string *file;
        const char *type;
        int expect;
    } const cases[] = {
        {&f.tif, nullptr, 1},
        {&f.png, nullptr, 1},
        {&f.png, "PNG", 1},
        {&f.png, "tif", -1},    // the TIFF reader fails on a PNG file
        {&f.png, "jpeg", -1},   // only "jpg" names the JPEG reader; "jpeg" is TIFF
        {&f.tif, "jpeg", 1},
        {&f.tif, "gif", -1},
        {&f.tifAsPdf, nullptr, 1},  // no PDF road: the TIFF reader reads it
        {&f.missing, nullptr, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        static char *stale[1];
        char **values = stale, **types = stale;
        const int n = win32QVReadBarCode(s, c.file->c_str(), c.type, &values, &types);
        ASSERT_EQ(n, c.expect) << "case " << i << " " << *c.file << " type " << (c.type ? c.type : "(none)");
        if (n > 0) {
            ASSERT_NE(values, nullptr);
            ASSERT_NE(types, nullptr);
            EXPECT_STREQ(values[0], "SESSION-39") << "case " << i;
            EXPECT_STREQ(types[0], "CODE39") << "case " << i;
        } else {
            // Nothing that could point at the texts of an earlier read.
            EXPECT_EQ(values, nullptr) << "case " << i;
            EXPECT_EQ(types, nullptr) << "case " << i;
        }
    }

    // A property set on the session changes what its reads find.
    Set16(s, 16, 0);  // ReadCode39 off
    char **values = nullptr, **types = nullptr;
    EXPECT_EQ(win32QVReadBarCode(s, f.tif.c_str(), nullptr, &values, &types), 0);
    win32QVFreeBarCodeSession(s);
}

TEST(Sessions, RefusedReadsLeaveTheLastReadAlone) {
    Files f;
    BarcodeState *s = win32QVCreateBarCodeSession();
    ASSERT_NE(s, nullptr);
    char **values = nullptr, **types = nullptr;
    ASSERT_EQ(win32QVReadBarCode(s, f.tif.c_str(), nullptr, &values, &types), 1);
    char **other = nullptr;
    EXPECT_EQ(win32QVReadBarCode(nullptr, f.tif.c_str(), nullptr, &other, &other), -1);
    EXPECT_EQ(win32QVReadBarCode(s, nullptr, nullptr, &other, &other), -1);
    EXPECT_EQ(win32QVReadBarCode(s, f.png.c_str(), nullptr, nullptr, &other), -1);
    EXPECT_EQ(win32QVReadBarCode(s, f.png.c_str(), nullptr, &other, nullptr), -1);
    EXPECT_EQ(other, nullptr);
    // Nothing was read: the arrays of the last read still hold its barcode.
    EXPECT_STREQ(values[0], "SESSION-39");
    EXPECT_STREQ(types[0], "CODE39");
    win32QVFreeBarCodeSession(s);
}

// Every line of the scan sees a clock far past the page's start.
int64_t LateClock() { return _pl_clock_ms() + 1000000; }

TEST(Sessions, TimedOutTellsOfTheLastRead) {
    Files f;
    BarcodeState *s = win32QVCreateBarCodeSession();
    ASSERT_NE(s, nullptr);
    char **values = nullptr, **types = nullptr;
    _qv_line_driver_set_clock(LateClock);
    const int late = win32QVReadBarCode(s, f.tif.c_str(), nullptr, &values, &types);
    _qv_line_driver_set_clock(nullptr);
    EXPECT_GE(late, 0);
    EXPECT_NE(Get16(s, 104), 0);
    ASSERT_EQ(win32QVReadBarCode(s, f.tif.c_str(), nullptr, &values, &types), 1);
    EXPECT_EQ(Get16(s, 104), 0);
    win32QVFreeBarCodeSession(s);
}

// Two sessions, each on its own thread with its worker threads, read their own
// multi-page files at the same time; neither sees the other's values.
TEST(Sessions, TwoSessionsReadAtOnceOnTwoThreads) {
    struct Job {
        std::string path;
        std::vector<std::string> expect;
        int failures = 0;
    } jobs[2];
    const char *const data[2][3] = {{"ALPHA-1", "ALPHA-2", "ALPHA-3"}, {"Beta 128 one", "Beta 128 two", "Beta 128 three"}};
    const int symbology[2] = {BARCODE_CODE39, BARCODE_CODE128};
    for (int j = 0; j < 2; ++j) {
        std::vector<Page> pages;
        for (int p = 0; p < 3; ++p) pages.push_back(ScannedPage(symbology[j], data[j][p], uint32_t(10 * j + p)));
        std::vector<kbtest::TiffPageEntry> entries;
        for (const Page &page : pages) {
            kbtest::TiffPageEntry e;
            e.page = &page;
            e.options.pixels = j ? kbtest::TiffPixels::Grey8 : kbtest::TiffPixels::Bilevel;
            e.options.compression = j ? kbtest::TiffCompression::Lzw : kbtest::TiffCompression::Group4;
            entries.push_back(e);
        }
        jobs[j].path = kbtest::TempPath("session_thread" + std::to_string(j) + ".tif");
        ASSERT_TRUE(kbtest::WriteTiff(jobs[j].path, entries));
        jobs[j].expect.assign(data[j], data[j] + 3);
    }
    std::atomic<int> ready{0};
    auto run = [&ready](Job *job) {
        BarcodeState *s = win32QVCreateBarCodeSession();
        if (!s) {
            job->failures = 100;
            return;
        }
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < 4; ++round) {
            char **values = nullptr, **types = nullptr;
            const int n = win32QVReadBarCode(s, job->path.c_str(), nullptr, &values, &types);
            if (n != 3) {
                ++job->failures;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                if (job->expect[size_t(k)] != values[k]) ++job->failures;
        }
        win32QVFreeBarCodeSession(s);
    };
    std::thread a(run, &jobs[0]), b(run, &jobs[1]);
    a.join();
    b.join();
    for (const Job &job : jobs) {
        EXPECT_EQ(job.failures, 0) << job.path;
        std::remove(job.path.c_str());
    }
}

}  // namespace
