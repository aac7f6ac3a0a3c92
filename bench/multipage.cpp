// Multi-page files read in one process: the corpus pages written into TIFF
// files of 100 pages, a batch of a scanning job (Group 4 pages stay Group 4,
// every other page becomes a grey LZW page), then read through the library's file road with MaxThreads 1
// and with more threads, timed by the wall clock. The ordered results (type,
// value, page) of every run must equal those of the one-thread run. Then every
// page is read alone for its processor time, from which the report gives the
// speed-up that sharing the pages among threads can reach at best, whatever
// else runs on the machine.
//
// The reads run in a child process, so that the thread pool's peak memory is
// the library's alone and a crash loses this part, not the benchmark.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "load_page.h"
#include "loaded_library.h"

namespace {

constexpr int kPagesPerFile = 100;

struct Found {
    std::string type, value;
    int page = 0;
    bool operator==(const Found &o) const { return page == o.page && type == o.type && value == o.value; }
};

// One page of a TIFF file: Group 4 for bilevel corpus pages, grey LZW for the rest.
bool WritePage(TIFF *tif, const GreyPage &page, bool bilevel, int dpi) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    std::vector<uint8_t> row;
    if (bilevel) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        row.resize((size_t(page.width) + 7) / 8);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        row.resize(size_t(page.width));
    }
    for (int y = 0; y < page.height; ++y) {
        const uint8_t *grey = page.pixels.data() + size_t(y) * page.width;
        if (bilevel) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < page.width; ++x)
                if (grey[x] < 128) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            std::memcpy(row.data(), grey, row.size());
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

// Files of kPagesPerFile corpus pages in corpus order (the last one holds the rest).
std::vector<std::string> WriteFiles(const std::vector<CorpusPage> &corpus, const std::string &folder,
                                    std::vector<int> *pagesPerFile) {
    std::vector<std::string> files;
    for (size_t first = 0; first < corpus.size(); first += kPagesPerFile) {
        char name[64];
        std::snprintf(name, sizeof name, "/multi%02zu.tif", first / kPagesPerFile);
        const std::string path = folder + name;
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        if (!tif) continue;
        int pages = 0;
        bool ok = true;
        GreyPage page;
        for (size_t i = first; i < corpus.size() && i < first + kPagesPerFile && ok; ++i) {
            if (!LoadGreyPage(corpus[i].file, page)) continue;
            ok = WritePage(tif, page, corpus[i].format == "tiff-g4", corpus[i].dpi);
            pages += ok;
        }
        TIFFClose(tif);
        if (ok && pages > 0) {
            files.push_back(path);
            pagesPerFile->push_back(pages);
        } else {
            std::fprintf(stderr, "bench: could not write %s\n", path.c_str());
        }
    }
    return files;
}

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Library {
    LoadedLibrary so;
    void *(*create)() = nullptr;
    void (*destroy)(void *) = nullptr;
    int32_t (*scan)(void *, const char *) = nullptr;
    const char *(*value)(void *, short) = nullptr;
    const char *(*type)(void *, short) = nullptr;
    int32_t (*page)(void *, short) = nullptr;

    explicit Library(const std::string &path) : so(path) {
        so.get(create, "mtCreateBarcodeInstance");
        so.get(destroy, "mtDestroyBarcodeInstance");
        so.get(scan, "mtScanBarCode");
        so.get(value, "mtGetBarString");
        so.get(type, "mtGetBarStringType");
        so.get(page, "mtGetBarStringPage");
    }
    bool ready() const { return create && destroy && scan && value && type && page; }
    void set(void *instance, const char *setter, int32_t v) const { so.set(instance, setter, v); }
};

double ProcessCpuSeconds() {
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The settings of the benchmark's single-page reads.
void Configure(const Library &lib, void *instance, int maxThreads) {
    lib.set(instance, "mtSetShowCheckDigit", 1);
    lib.set(instance, "mtSetReadUPCA", 1);
    lib.set(instance, "mtSetConvertUPCEToEAN13", 0);
    lib.set(instance, "mtSetReadCode93", 1);
    lib.set(instance, "mtSetReadPDF417", 1);
    lib.set(instance, "mtSetReadQRCode", 1);
    lib.set(instance, "mtSetReadDataMatrix", 1);
    lib.set(instance, "mtSetReadDatabar", 1);
    // No page time-out: on a shared machine a page that runs late would change
    // the results, and the comparison is of the threads, not of the clock.
    lib.set(instance, "mtSetTimeOut", 0);
    lib.set(instance, "mtSetMaxThreads", maxThreads);
}

struct ThreadRun {
    int maxThreads = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    int pages = 0;
    int found = 0;
    std::string loadBefore, loadAfter;
    std::vector<std::vector<Found>> results;  // per file
};

// One instance reads every file with the given MaxThreads; its workers stay for
// the next file, as in a document pipeline.
ThreadRun ReadFiles(const Library &lib, const std::vector<std::string> &files, int maxThreads, int pages) {
    ThreadRun run;
    run.maxThreads = maxThreads;
    run.pages = pages;
    void *instance = lib.create();
    if (!instance) return run;
    Configure(lib, instance, maxThreads);
    run.loadBefore = LoadAverage();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string &file : files) {
        const int n = lib.scan(instance, file.c_str());
        std::vector<Found> got;
        for (int i = 1; i <= n && i <= 32767; ++i) {
            const char *v = lib.value(instance, short(i));
            const char *t = lib.type(instance, short(i));
            got.push_back({t ? t : "", v ? v : "", lib.page(instance, short(i))});
        }
        run.found += int(got.size());
        run.results.push_back(std::move(got));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpuSeconds = ProcessCpuSeconds() - cpu0;
    run.loadAfter = LoadAverage();
    lib.destroy(instance);
    return run;
}

// The processor time of every page of every file on its own (MaxThreads 1,
// PageNo p), read by as many threads at once as there are processors: the
// page costs that bound what any sharing of the pages among threads can give.
std::vector<std::vector<double>> PageCosts(const Library &lib, const std::vector<std::string> &files,
                                           const std::vector<int> &pagesPerFile) {
    std::vector<std::vector<double>> cost(files.size());
    std::vector<std::pair<size_t, int>> todo;
    for (size_t f = 0; f < files.size(); ++f) {
        cost[f].assign(size_t(pagesPerFile[f]), 0.0);
        for (int p = 1; p <= pagesPerFile[f]; ++p) todo.push_back({f, p});
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            void *instance = lib.create();
            if (!instance) return;
            Configure(lib, instance, 1);
            for (size_t i; (i = next++) < todo.size();) {
                lib.set(instance, "mtSetPageNo", todo[i].second);
                const double t0 = ThreadCpuSeconds();
                lib.scan(instance, files[todo[i].first].c_str());
                cost[todo[i].first][size_t(todo[i].second - 1)] = ThreadCpuSeconds() - t0;
            }
            lib.destroy(instance);
        });
    for (auto &th : pool) th.join();
    return cost;
}

// The time a file takes on `threads` page threads: each reading every n-th page,
// or each taking the next page not yet taken when it is free.
double EveryNthPage(const std::vector<double> &cost, int threads) {
    std::vector<double> busy(size_t(threads), 0.0);
    for (size_t i = 0; i < cost.size(); ++i) busy[i % size_t(threads)] += cost[i];
    return *std::max_element(busy.begin(), busy.end());
}

double NextFreePage(const std::vector<double> &cost, int threads) {
    std::vector<double> busy(size_t(threads), 0.0);
    for (double c : cost) *std::min_element(busy.begin(), busy.end()) += c;
    return *std::max_element(busy.begin(), busy.end());
}

// The thread count MaxThreads gives on this machine: 0 is every processor, and
// never more than the processors or 16.
int EffectiveThreads(int maxThreads) {
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    int b = maxThreads > 0 ? maxThreads : processors;
    return std::max(1, std::min({b, processors, 16}));
}

std::vector<int> ParseThreadList(const std::string &list) {
    std::vector<int> v{1};
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (item.empty()) continue;
        const int t = std::atoi(item.c_str());
        if (t >= 0 && std::find(v.begin(), v.end(), t) == v.end()) v.push_back(t);
    }
    if (v.size() == 1) v.push_back(0);
    return v;
}

// Child side: every run, then the section of the report into reportFile.
int ChildMain(const std::vector<std::string> &files, const std::vector<int> &pagesPerFile, const std::string &libPath,
              const std::vector<int> &threadList, const std::string &reportFile) {
    int pages = 0;
    for (int n : pagesPerFile) pages += n;
    Library lib(libPath);
    if (!lib.ready()) {
        std::fprintf(stderr, "bench: cannot load %s for the multi-page part\n", libPath.c_str());
        return 1;
    }
    std::vector<ThreadRun> runs;
    for (int t : threadList) {
        std::fprintf(stderr, "bench: multi-page files, MaxThreads %d (%d threads)\n", t, EffectiveThreads(t));
        runs.push_back(ReadFiles(lib, files, t, pages));
    }
    // The one-thread results, to be compared with another build's.
    {
        std::ofstream out(reportFile.substr(0, reportFile.rfind('/') + 1) + "results.tsv");
        for (size_t f = 0; f < files.size() && f < runs.front().results.size(); ++f)
            for (const Found &r : runs.front().results[f])
                out << files[f] << "\t" << r.page << "\t" << r.type << "\t" << r.value << "\n";
    }
    std::fprintf(stderr, "bench: multi-page files, the processor time of each page\n");
    const std::vector<std::vector<double>> cost = PageCosts(lib, files, pagesPerFile);
    double serial = 0;
    for (const auto &c : cost)
        for (double t : c) serial += t;
    std::ostringstream rep;
    rep << "Multi-page files: " << files.size() << " TIFF files of up to " << kPagesPerFile << " corpus pages ("
        << pages << " pages, Group 4 and grey LZW), read in one process through mtScanBarCode, no page time-out; "
        << "wall clock; load average (1, 5, 15 minutes) before and after each run; the one-thread results are in "
           "results.tsv beside the files. Processor seconds: of the "
           "whole process. Bounds: the x one thread that the pages' own processor times allow when each page "
           "thread reads every n-th page of a file, or takes the next page not yet taken (every page read alone "
           "beforehand; two-way scans not counted).\n\n"
        << "| MaxThreads | threads | seconds | pages/s | x one thread | x one thread / threads | processor seconds | "
           "barcodes | same ordered results | bound, every n-th page | bound, next free page | load before | load "
           "after |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    const ThreadRun &base = runs.front();
    const double baseRate = base.seconds > 0 ? base.pages / base.seconds : 0;
    for (const ThreadRun &r : runs) {
        const int threads = EffectiveThreads(r.maxThreads);
        const double rate = r.seconds > 0 ? r.pages / r.seconds : 0;
        const double speedup = baseRate > 0 ? rate / baseRate : 0;
        // The page threads the library takes for a file of n pages (fewer pages
        // than threads: half as many, each page read two-way).
        double nth = 0, free = 0;
        for (size_t f = 0; f < cost.size(); ++f) {
            const int n = int(cost[f].size()) < threads ? std::max(1, threads / 2) : threads;
            nth += EveryNthPage(cost[f], n);
            free += NextFreePage(cost[f], n);
        }
        char line[640];
        std::snprintf(line, sizeof line, "| %d | %d | %.1f | %.2f | %.2f | %.2f | %.1f | %d | %s | %.2f | %.2f | %s | %s |\n",
                      r.maxThreads, threads, r.seconds, rate, speedup, speedup / threads, r.cpuSeconds, r.found,
                      r.results == base.results ? "yes" : "NO", nth > 0 ? serial / nth : 0.0,
                      free > 0 ? serial / free : 0.0, r.loadBefore.c_str(), r.loadAfter.c_str());
        rep << line;
    }
    for (const ThreadRun &r : runs) {
        if (r.results == base.results) continue;
        // The first difference, so that a mismatch can be looked into.
        for (size_t f = 0; f < files.size() && f < r.results.size(); ++f) {
            const auto &a = base.results[f], &b = r.results[f];
            if (a == b) continue;
            size_t i = 0;
            while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
            auto show = [](const std::vector<Found> &v, size_t i) {
                return i < v.size() ? "page " + std::to_string(v[i].page) + " " + v[i].type + " " + v[i].value
                                    : std::string("nothing");
            };
            rep << "\nMaxThreads " << r.maxThreads << ", " << files[f] << ": " << a.size() << " against " << b.size()
                << " results; result " << i + 1 << " is " << show(a, i) << " on one thread, " << show(b, i)
                << " here.\n";
            break;
        }
    }
    // What the page costs allow whatever the file size: every page in one file.
    {
        std::vector<double> all;
        double dearest = 0;
        for (const auto &c : cost) all.insert(all.end(), c.begin(), c.end());
        for (double t : all) dearest = std::max(dearest, t);
        const int threads = EffectiveThreads(runs.back().maxThreads);
        const double one = NextFreePage(all, threads);
        char line[512];
        std::snprintf(line, sizeof line,
                      "\nThe pages read alone, %u at once, took %.1f processor seconds in all, the dearest %.2f s. "
                      "Were all %d pages one file, %d threads taking the next free page would allow %.2f x one thread "
                      "(%.2f x / threads).\n",
                      std::max(1u, std::thread::hardware_concurrency()), serial, dearest, pages, threads,
                      one > 0 ? serial / one : 0.0, one > 0 ? serial / one / threads : 0.0);
        rep << line;
    }
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) rep << "\nPeak memory of the process: " << usage.ru_maxrss / 1024 << " MB.\n";
    std::ofstream(reportFile) << rep.str();
    return 0;
}

}  // namespace

// The multi-page section of the report (markdown), or a line saying why there is none.
std::string MultiPageSection(const std::vector<CorpusPage> &corpus, const std::string &folder,
                             const std::string &libPath, const std::string &threadList) {
    mkdir(folder.c_str(), 0777);
    std::vector<int> pagesPerFile;
    const std::vector<std::string> files = WriteFiles(corpus, folder, &pagesPerFile);
    if (files.empty()) return "Multi-page files: none could be written.\n";
    const std::string reportFile = folder + "/multipage.md";
    std::remove(reportFile.c_str());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(ChildMain(files, pagesPerFile, libPath, ParseThreadList(threadList), reportFile));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "Multi-page files: the reading process failed.\n";
    std::ifstream in(reportFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
