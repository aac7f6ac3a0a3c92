// Every input a fuzz target once crashed, leaked, hung or ran out of memory on,
// fed again to the very entry of that target (fuzz/entries/), in the ordinary
// builds: under the sanitizers of the ASan build a fault comes back as a
// failure here, and a hang as the test's time-out. The cases of target T are the
// files of tests/fuzz_regressions/T/; README.md says what each one showed.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../../fuzz/entries/batch_entry.h"
#include "../../fuzz/entries/bmp_entry.h"
#include "../../fuzz/entries/gif_entry.h"
#include "../../fuzz/entries/jpeg_entry.h"
#include "../../fuzz/entries/pdf_entry.h"
#include "../../fuzz/entries/png_entry.h"
#include "../../fuzz/entries/runs_entry.h"
#include "../../fuzz/entries/scan_entry.h"
#include "../../fuzz/entries/settings_entry.h"
#include "../../fuzz/entries/tiff_entry.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

namespace {

using Entry = std::function<int(const uint8_t *, size_t)>;

const PdfBackend *PdfModule() {
    static const PdfBackend *backend = [] {
        void *module = dlopen(KB_PDF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        auto get = module ? reinterpret_cast<const PdfBackend *(*)(uint32_t)>(dlsym(module, "kavrel_pdf_backend"))
                          : nullptr;
        return get ? get(KB_PDF_BACKEND_VERSION) : nullptr;
    }();
    return backend;
}

// The job entry runs in a sandbox folder made its working folder.
int RunBatch(const uint8_t *data, size_t size) {
    kbtest::TempDir sandbox;
    kbfuzz::MakeBatchSandbox(sandbox.path());
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(sandbox.path().c_str()) != 0) return -1;
    const int r = kbfuzz::BatchInput(sandbox.path().c_str(), data, size);
    const int back = chdir(here);
    kbfuzz::RemoveBatchSandbox(sandbox.path());
    sandbox.Clean();
    return back == 0 ? r : -1;
}

struct Target {
    const char *name;
    Entry entry;
};

const Target kTargets[] = {
    {"tiff", kbfuzz::TiffInput},
    {"bmp", kbfuzz::BmpInput},
    {"jpeg", kbfuzz::JpegInput},
    {"png", kbfuzz::PngInput},
    {"gif", kbfuzz::GifInput},
    {"pdf", [](const uint8_t *d, size_t n) { return kbfuzz::PdfInput(PdfModule(), d, n); }},
    {"settings", kbfuzz::SettingsInput},
    {"batch", RunBatch},
    {"scan", kbfuzz::ScanInput},
    {"runs", kbfuzz::RunsInput},
};

// The case files of one target, in name order (notes and hidden files aside).
std::vector<std::string> Cases(const std::string &folder) {
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' || (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)) continue;
            out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kRoot = std::string(KB_SOURCE_DIR) + "/tests/fuzz_regressions";

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EveryCaseRunsCleanly) {
    const Target &t = GetParam();
    if (std::string(t.name) == "pdf") {
        ASSERT_NE(PdfModule(), nullptr) << KB_PDF_MODULE_PATH;
    }
    for (const std::string &path : Cases(kRoot + "/" + t.name)) {
        SCOPED_TRACE(path);
        kbtest::Bytes bytes;
        ASSERT_TRUE(kbtest::ReadFile(path, bytes));
        // Named before the run: a crash ends the program before any trace shows.
        std::printf("[ fuzz case ] %s\n", path.c_str());
        std::fflush(stdout);
        // A copy of exactly the input's size, so that a read past its end is
        // caught as the fuzzer caught it.
        std::vector<uint8_t> input(bytes.begin(), bytes.end());
        static const uint8_t kNothing = 0;
        EXPECT_EQ(t.entry(input.empty() ? &kNothing : input.data(), input.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

// The folder the fuzz targets' findings go to as cases is there, and holds cases.
TEST(FuzzRegressionCases, AreThere) {
    size_t total = 0;
    for (const Target &t : kTargets) total += Cases(kRoot + "/" + t.name).size();
    EXPECT_GT(total, 0u) << kRoot;
}

}  // namespace
