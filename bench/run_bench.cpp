// Read rate and speed of the library against ZXing-C++ and ZBar on one seeded
// corpus of document pages.
//
//   kb_bench [--quick] [--pages N] [--seed N] [--out FOLDER] [--threads N] [--lib PATH]
//            [--multipage-threads N,N...] [--multipage-only]
//            [--conditions N] [--conditions-only] [--split-only] [--pdf-write-only]
//            [--every-symbology] [--library-only] [--speed-only] [--speed-pages N]
//            [--2d-only] [--2d-share X]
//
// Each reader runs in a child process of its own (once on one core, once on
// all cores), so that the peak memory reported is that reader's alone. The
// report also gives, per page kind, the pages per second of each reader on one
// core (the processor time of its reads alone: the peers are not charged with
// decoding the pixels they are given, the library is with reading its own TIFF,
// PNG and JPEG files) and, from kb_microbench on the corpus's TIFF pages, the time of a whole-page
// scan beside the runs of every row and column of the same page. Then come the
// tilted pages (symbols 5 to 40 degrees off square, drawn from a random stream
// of their own) read by each reader on one core, the corpus as multi-page
// TIFF files read in one process with one thread and with every core, the
// corpus conditions (N small images of one symbol each per condition, 1,000
// unless --quick, read on every core: read share and wrong values per 1,000
// images), and a 100-page batch split into 20 documents with one thread and
// with every core, and TIFF files written as PDF by the library beside tiff2pdf.
// After the tilted pages come the page-kind speeds (the first N pages of the
// corpus, 60 unless --speed-pages, and a fifth as many tilted pages, on one
// core: the library with its default symbologies, with those each page holds
// and with every symbology; ZXing-C++ with the formats each page holds and with
// its defaults; ZBar with its defaults) and the 2-D sets (QR Code, DataMatrix
// and PDF417 tilted on A4 text pages, 1-bit and grey, alone at 1.5 to 2 px a
// module, with their corners moved, and large QR versions; --2d-share X draws
// that share of each set's images), read on one core: read share, wrong values
// and pages per second per set. --speed-only and --2d-only run those parts
// alone (report in FOLDER/speed.md or 2d.md).
// --conditions-only, --split-only and --pdf-write-only run those parts alone
// (report in FOLDER/conditions.md, split.md or pdf-write.md). FOLDER/library-results.tsv
// holds the library's results of every image the run read (file, page, type,
// value, rectangle, direction, hits), for comparing two builds
// (scripts/compare-results.sh). --every-symbology turns on every symbology the
// library reads (the peers read what they read anyway). --library-only reads
// the corpus and the tilted pages with the library alone on one core and writes
// only library-results.tsv and library-times.tsv (each page's processor time),
// with the processor time per page kind on standard output; it reads the 2-D
// sets too.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conditions.h"
#include "corpus.h"
#include "load_page.h"
#include "readers.h"
#include "two_d.h"

// bench/multipage.cpp: multi-page files read with 1 and with more threads.
std::string MultiPageSection(const std::vector<CorpusPage> &corpus, const std::string &folder,
                             const std::string &libPath, const std::string &threadList);
// bench/split.cpp: a 100-page batch split into 20 documents with 1 and with every thread.
std::string SplitSection(unsigned seed, const std::string &folder, const std::string &libPath);
// bench/pdf_write.cpp: Group 4 and JPEG TIFF files written as PDF, beside tiff2pdf.
std::string PdfWriteSection(unsigned seed, const std::string &folder, const std::string &libPath);

namespace {

struct Options {
    int pages = 300;
    unsigned seed = 20261227;
    std::string out = "bench/out";
    int threads = 0;
    std::string lib = KB_LIBRARY_PATH;
    std::string multipageThreads = "0";  // MaxThreads values read after the one-thread run
    bool multipageOnly = false;
    int conditionImages = 1000;  // images per corpus condition
    bool conditionsOnly = false;
    bool splitOnly = false;
    bool pdfWriteOnly = false;
    bool libraryOnly = false;
    bool speedOnly = false;
    int speedPages = 60;     // corpus pages of the page-kind speeds (and a fifth as many tilted)
    bool twoDOnly = false;
    double twoDShare = 1.0;  // share of each 2-D set's full image count
    ReaderSettings settings;  // what the readers read beyond the document corpus
};

std::unique_ptr<Reader> MakeReader(int which, const Options &opt) {
    switch (which) {
    case 0: return MakeLibraryReader(opt.lib, opt.settings);
    case 1: return MakeZxingReader(opt.settings);
    default: return MakeZbarReader(opt.settings);
    }
}
constexpr int kReaderCount = 3;

// The name a read is compared under: a symbology's variants count as it.
std::string Family(const std::string &type) {
    if (type.rfind("CODE39", 0) == 0) return "CODE39";
    if (type == "GS1-128" || type == "SHORTCODE128") return "CODE128";
    return type;
}

// Readers differ in what they show around the data itself: Codabar start and
// stop characters, the application identifier of a DataBar GTIN.
std::string Normalize(const std::string &family, const std::string &text) {
    if (family == "CODABAR") {
        size_t b = 0, e = text.size();
        auto guard = [](char c) { return std::strchr("ABCDTN*Eabcdtn*e", c) != nullptr; };
        if (b < e && guard(text[b])) b++;
        if (e > b && guard(text[e - 1])) e--;
        return text.substr(b, e - b);
    }
    if (family == "DATABAR") {
        std::string d;
        for (char c : text)
            if (c >= '0' && c <= '9') d += c;
        if (d.size() == 16 && d.compare(0, 2, "01") == 0) d.erase(0, 2);
        return d;
    }
    return text;
}

bool Matches(const Read &r, const TruthSymbol &t) {
    std::string rf = Family(r.symbology), tf = Family(t.symbology);
    if (rf == tf && Normalize(rf, r.text) == Normalize(tf, t.text)) return true;
    // A UPC-A is an EAN-13 with a leading 0; readers may report either.
    if (tf == "UPCA" && rf == "EAN13" && r.text == "0" + t.text) return true;
    if (tf == "EAN13" && rf == "UPCA" && t.text == "0" + r.text) return true;
    return false;
}

struct RunResult {
    double seconds = 0;
    long peakKb = 0;
    bool ready = true;
    // per page: the reads, and the seconds the reader took over them
    std::vector<std::vector<Read>> reads;
    std::vector<double> pageSeconds;
    int abortedPages = 0;  // pages on which the reader stopped its process
    std::vector<char> aborted;  // per page: the reader stopped its process on it
};

// The processor time of the calling thread: a page's time that other work on a
// busy machine does not lengthen (every reader reads a page on its own thread).
double ThreadCpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Child side: read the pages of `todo` with `threads` threads. Each page is
// written to the file as soon as it is read ("start" before it, its time and
// reads after it), so that when a reader aborts (Debian's ZXing-C++ 1.4 stops
// the process on an assertion for a few pages) the parent knows which pages
// were read and which one was being read.
int ChildRun(int which, int threads, const Options &opt, const std::vector<CorpusPage> &corpus,
             const std::vector<char> &todo, const std::string &resultFile) {
    std::FILE *f = std::fopen(resultFile.c_str(), "w");
    if (!f) return 1;
    std::mutex lock;
    std::atomic<size_t> next{0};
    std::atomic<bool> ready{true};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            std::unique_ptr<Reader> reader = MakeReader(which, opt);
            if (!reader->ready()) ready = false;
            GreyPage page;
            for (size_t i; (i = next++) < corpus.size();) {
                if (!todo[i]) continue;
                {
                    std::lock_guard<std::mutex> g(lock);
                    std::fprintf(f, "start\t%zu\n", i);
                    std::fflush(f);
                }
                page.pixels.clear();
                if (opt.settings.pageSymbologies) {
                    std::vector<std::string> held;
                    for (const TruthSymbol &t : corpus[i].symbols) held.push_back(t.symbology);
                    reader->onlyThese(held);
                }
                std::vector<Read> reads;
                double seconds = 0;
                if (!reader->needsPixels(corpus[i].file) || LoadGreyPage(corpus[i].file, page)) {
                    const double p0 = ThreadCpuSeconds();
                    reads = reader->read(page, corpus[i].file);
                    seconds = ThreadCpuSeconds() - p0;
                }
                std::lock_guard<std::mutex> g(lock);
                for (const Read &r : reads) {
                    std::string text = r.text;
                    std::replace(text.begin(), text.end(), '\t', ' ');
                    std::replace(text.begin(), text.end(), '\n', ' ');
                    std::fprintf(f, "%zu\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n", i, r.symbology.c_str(), r.page, r.left,
                                 r.top, r.right, r.bottom, r.direction, r.hits, text.c_str());
                }
                std::fprintf(f, "page\t%zu\t%.9f\n", i, seconds);
                std::fflush(f);
            }
        });
    }
    for (auto &th : pool) th.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(f, "seconds\t%.6f\nready\t%d\n", secs, ready ? 1 : 0);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Reads the corpus in child processes: when one aborts, the pages it was reading
// count as not read by that reader (and are reported), and a new child goes on
// with the pages left. With several threads the pages that were being read when
// a child stopped are read again at the end, one at a time in a child of one
// thread, so that only the page that stops the reader is counted as not read.
RunResult Run(int which, int threads, const Options &opt, const std::vector<CorpusPage> &corpus) {
    RunResult result;
    result.reads.resize(corpus.size());
    result.pageSeconds.assign(corpus.size(), 0.0);
    result.aborted.assign(corpus.size(), 0);
    std::string resultFile = opt.out + "/reads-" + std::to_string(which) + "-" + std::to_string(threads) + ".tsv";
    std::vector<char> todo(corpus.size(), 1);
    std::vector<char> isolated(corpus.size(), 0);
    // Enough children for a reader that stops on one page in a few dozen.
    const size_t attempts = 200 + corpus.size() / 4;
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        // The pages not yet read, or once they are all read, those to read alone.
        bool alone = true;
        for (size_t i = 0; i < corpus.size() && alone; ++i) alone = !(todo[i] && !isolated[i]);
        std::vector<char> mask(corpus.size(), 0);
        for (size_t i = 0; i < corpus.size(); ++i) mask[i] = todo[i] && (alone == (isolated[i] != 0));
        const int childThreads = alone ? 1 : threads;
        std::fflush(nullptr);
        // Timed here: an aborted child never writes its own time.
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) _exit(ChildRun(which, childThreads, opt, corpus, mask, resultFile));
        int status = 0;
        struct rusage usage;
        std::memset(&usage, 0, sizeof usage);
        if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
            result.ready = false;
            return result;
        }
        result.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        result.peakKb = std::max(result.peakKb, long(usage.ru_maxrss));
        std::vector<char> started(corpus.size(), 0);
        std::ifstream f(resultFile);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string a, b, c;
            std::getline(in, a, '\t');
            std::getline(in, b, '\t');
            std::getline(in, c);
            const size_t i = std::strtoul(b.c_str(), nullptr, 10);
            if (a == "seconds") continue;  // the parent times each child itself
            if (a == "ready") result.ready = result.ready && b == "1";
            else if (a == "start") {
                if (i < started.size()) started[i] = 1;
            } else if (a == "page") {
                if (i < corpus.size()) {
                    result.pageSeconds[i] = std::atof(c.c_str());
                    todo[i] = 0;
                }
            } else {
                // A read: index, type, page, left, top, right, bottom, direction,
                // hits, then the value.
                const size_t k = std::strtoul(a.c_str(), nullptr, 10);
                Read r{b, ""};
                int *where[7] = {&r.page, &r.left, &r.top, &r.right, &r.bottom, &r.direction, &r.hits};
                std::istringstream rest(c);
                std::string cell;
                for (int *w : where) {
                    std::getline(rest, cell, '\t');
                    *w = std::atoi(cell.c_str());
                }
                std::getline(rest, r.text);
                if (k < result.reads.size()) result.reads[k].push_back(r);
            }
        }
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Reads of a page whose end was never written came from the aborted child.
        // With several threads, the pages being read are read again alone; on one
        // thread the page being read is the one that stops the reader.
        for (size_t i = 0; i < corpus.size() && !finished; ++i) {
            if (!started[i] || !todo[i]) continue;
            result.reads[i].clear();
            if (childThreads > 1) {
                isolated[i] = 1;
                continue;
            }
            todo[i] = 0;
            result.abortedPages++;
            result.aborted[i] = 1;
            std::fprintf(stderr, "bench: reader %d stopped the process on page %zu (%s); it counts as not read\n",
                         which, i, corpus[i].file.c_str());
        }
        if (std::find(todo.begin(), todo.end(), 1) == todo.end()) return result;
    }
    std::fprintf(stderr, "bench: reader %d with %d threads failed\n", which, threads);
    result.ready = false;
    return result;
}

struct Score {
    int truth = 0, read = 0, falseReads = 0;
};

// The reads of one page against its truth, added to s by symbology.
void ScorePage(const std::vector<Read> &reads, const CorpusPage &page, std::map<std::string, Score> &s) {
    std::vector<bool> used(reads.size(), false);
    for (const TruthSymbol &t : page.symbols) {
        Score &sc = s[t.symbology];
        sc.truth++;
        for (size_t k = 0; k < reads.size(); k++)
            if (!used[k] && Matches(reads[k], t)) {
                used[k] = true;
                sc.read++;
                break;
            }
    }
    for (size_t k = 0; k < reads.size(); k++) {
        if (used[k]) continue;
        // A second report of a symbol already matched is a duplicate, not a false read.
        bool duplicate = false;
        for (const TruthSymbol &t : page.symbols) duplicate = duplicate || Matches(reads[k], t);
        if (!duplicate) s[Family(reads[k].symbology)].falseReads++;
    }
}

std::map<std::string, Score> ScoreRun(const RunResult &run, const std::vector<CorpusPage> &corpus) {
    std::map<std::string, Score> s;
    for (size_t i = 0; i < corpus.size(); i++) ScorePage(run.reads[i], corpus[i], s);
    return s;
}

// The page kinds of the per-kind speed table, by corpus format.
const char *KindName(const std::string &format) {
    if (format == "tiff-g4") return "Group 4 TIFF";
    if (format == "tiff-grey") return "grey TIFF";
    if (format == "png") return "grey PNG";
    if (format == "jpeg") return "grey JPEG";
    return nullptr;
}

// Runs kb_microbench --pages on the files and returns its lines: kind, pages,
// whole-page scan ms, runs of every row and column ms.
std::vector<std::vector<std::string>> FloorOfPages(const std::vector<std::string> &files) {
    std::vector<std::vector<std::string>> rows;
    if (files.empty()) return rows;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return rows;
    std::vector<std::string> args = {KB_MICROBENCH_PATH, "--pages"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        close(pipeFd[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, (size_t)n);
    }
    close(pipeFd[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream l(line);
        for (std::string cell; std::getline(l, cell, '\t');) cells.push_back(cell);
        if (cells.size() == 4) rows.push_back(cells);
    }
    return rows;
}

std::string Pct(int a, int b) {
    char buf[32];
    if (b == 0) return "-";
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * a / b);
    return buf;
}

// The library's results, one line a read (a file it read nothing from gets one
// line of its own), in corpus order, files named within the output folder: the
// files of two builds, or of two output folders, compare with diff.
void WriteResults(std::ostream &out, const RunResult &run, const std::vector<CorpusPage> &corpus,
                  const std::string &folder) {
    for (size_t i = 0; i < corpus.size() && i < run.reads.size(); i++) {
        std::string file = corpus[i].file;
        if (file.compare(0, folder.size() + 1, folder + "/") == 0) file.erase(0, folder.size() + 1);
        if (run.reads[i].empty()) out << file << "\t-\t-\t-\t-\t-\t-\t-\t-\t-\n";
        for (const Read &r : run.reads[i]) {
            std::string text = r.text;
            std::replace(text.begin(), text.end(), '\t', ' ');
            std::replace(text.begin(), text.end(), '\n', ' ');
            out << file << "\t" << r.page << "\t" << r.symbology << "\t" << text << "\t" << r.left << "\t"
                << r.top << "\t" << r.right << "\t" << r.bottom << "\t" << r.direction << "\t" << r.hits << "\n";
        }
    }
}

// ---- Corpus conditions ----

// The family a condition read is compared under: besides the corpus's
// variants, MicroPDF417 counts as PDF417 and every DataBar kind as DataBar.
std::string ConditionFamily(const std::string &type) {
    const std::string f = Family(type.substr(0, type.find('+')));
    if (f == "MICROPDF417") return "PDF417";
    if (f.rfind("DATABAR", 0) == 0) return "DATABAR";
    return f;
}

// A value as the conditions compare it. DataBar: the element string without
// brackets, separators or symbology identifier (letters and digits), a GTIN
// without its AI; EAN and UPC: the digits, an add-on after one space.
std::string ConditionText(const std::string &family, const std::string &text) {
    if (family == "CODABAR") return Normalize(family, text);
    if (family == "DATABAR") {
        std::string d;
        size_t from = text.size() >= 3 && text[0] == ']' ? 3 : 0;
        for (size_t i = from; i < text.size(); i++)
            if (std::isalnum(static_cast<unsigned char>(text[i]))) d += text[i];
        if (d.size() == 16 && d.compare(0, 2, "01") == 0 && d.find_first_not_of("0123456789") == std::string::npos)
            d.erase(0, 2);
        return d;
    }
    if (family == "EAN13" || family == "UPCA" || family == "EAN8" || family == "UPCE") {
        std::string d;
        bool gap = false;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                if (gap && !d.empty()) d += ' ';
                d += c;
                gap = false;
            } else {
                gap = true;
            }
        }
        return d;
    }
    return text;
}

bool ConditionTextsMatch(const std::string &rf, const std::string &rt, const std::string &tf, const std::string &tt) {
    if (rf == tf && rt == tt) return true;
    // A UPC-A is an EAN-13 with a leading 0; readers may report either.
    if (tf == "UPCA" && rf == "EAN13" && rt == "0" + tt) return true;
    if (tf == "EAN13" && rf == "UPCA" && tt == "0" + rt) return true;
    return false;
}

// 1: the symbol's value; 0: its EAN/UPC without the add-on it has (not read,
// not wrong); -1: wrong.
int ConditionVerdict(const Read &r, const TruthSymbol &t) {
    const std::string rf = ConditionFamily(r.symbology), tf = ConditionFamily(t.symbology);
    const std::string rt = ConditionText(rf, r.text), tt = ConditionText(tf, t.text);
    if (ConditionTextsMatch(rf, rt, tf, tt)) return 1;
    const size_t space = tt.find(' ');
    if (space != std::string::npos && rt.find(' ') == std::string::npos &&
        ConditionTextsMatch(rf, rt, tf, tt.substr(0, space)))
        return 0;
    return -1;
}

struct ConditionScore {
    int images = 0, read = 0, wrong = 0;
};

std::string PerThousand(int wrong, int images) {
    char buf[32];
    if (images == 0) return "-";
    std::snprintf(buf, sizeof buf, "%.1f", 1000.0 * wrong / images);
    return buf;
}

// Small images of one symbol each under one condition at a time, read by every
// reader on every core (child processes, as above): the share read with the
// symbol's value and the values that are not the symbol's, of any type, per
// 1,000 images. Images with add-ons are read with the add-on readers on.
std::string ConditionsSection(const Options &opt, int cores, const char *const *names, std::ostream *results) {
    Options co = opt;
    co.out = opt.out + "/conditions";
    mkdir(co.out.c_str(), 0777);
    std::fprintf(stderr, "bench: writing %d images per corpus condition to %s/images\n", opt.conditionImages,
                 co.out.c_str());
    const std::vector<ConditionImage> images = GenerateConditions(opt.seed, opt.conditionImages, co.out + "/images");
    malloc_trim(0);
    const std::vector<Condition> &conditions = Conditions();
    std::vector<std::vector<Read>> reads[kReaderCount];
    bool ready[kReaderCount];
    int aborted[kReaderCount] = {};
    for (int r = 0; r < kReaderCount; r++) {
        reads[r].resize(images.size());
        ready[r] = true;
    }
    std::vector<CorpusPage> libraryPages;
    std::vector<std::vector<Read>> libraryReads;
    for (int withAddOns = 0; withAddOns < 2; withAddOns++) {
        std::vector<CorpusPage> group;
        std::vector<size_t> at;
        for (size_t i = 0; i < images.size(); i++)
            if (conditions[images[i].condition].addOns == (withAddOns == 1)) {
                group.push_back(images[i].page);
                at.push_back(i);
            }
        if (group.empty()) continue;
        Options go = co;
        go.out = co.out + (withAddOns ? "/add-ons" : "/plain");
        mkdir(go.out.c_str(), 0777);
        go.settings.conditions = true;
        go.settings.addOns = withAddOns == 1;
        for (int r = 0; r < kReaderCount; r++) {
            std::fprintf(stderr, "bench: %s, %zu condition images%s, %d cores\n", names[r], group.size(),
                         withAddOns ? " with add-ons" : "", cores);
            RunResult run = Run(r, cores, go, group);
            ready[r] = ready[r] && run.ready;
            aborted[r] += run.abortedPages;
            for (size_t k = 0; k < group.size() && k < run.reads.size(); k++) reads[r][at[k]] = run.reads[k];
        }
    }
    if (results) {
        RunResult lib;
        std::vector<CorpusPage> pages;
        for (size_t i = 0; i < images.size(); i++) {
            pages.push_back(images[i].page);
            lib.reads.push_back(reads[0][i]);
        }
        WriteResults(*results, lib, pages, opt.out);
    }
    // Score by condition and symbology; every wrong value goes to wrong.tsv.
    std::map<std::pair<int, std::string>, ConditionScore> score[kReaderCount];
    std::ofstream wrongFile(co.out + "/wrong.tsv");
    wrongFile << "reader\tcondition\tfile\tsymbology\ttruth\ttype read\tvalue read\n";
    for (size_t i = 0; i < images.size(); i++) {
        const TruthSymbol &t = images[i].page.symbols[0];
        for (int r = 0; r < kReaderCount; r++) {
            bool right = false;
            std::set<std::pair<std::string, std::string>> wrong;
            for (const Read &rd : reads[r][i]) {
                const int v = ConditionVerdict(rd, t);
                if (v > 0) right = true;
                if (v < 0 && wrong.insert({ConditionFamily(rd.symbology), rd.text}).second)
                    wrongFile << names[r] << "\t" << conditions[images[i].condition].name << "\t" << images[i].page.file
                              << "\t" << t.symbology << "\t" << t.text << "\t" << rd.symbology << "\t" << rd.text << "\n";
            }
            for (const std::string &key : {t.symbology, std::string()}) {
                ConditionScore &sc = score[r][{images[i].condition, key}];
                sc.images++;
                sc.read += right;
                sc.wrong += static_cast<int>(wrong.size());
            }
        }
    }
    std::ostringstream rep;
    rep << "\nCorpus conditions: " << images.size() << " images of one symbol each, seed " << opt.seed
        << ", drawn from a random stream of their own (zint at 2 to 4 px a module, a box-filter resize to the "
           "module size given, a white border of 20 to 30 px, grey PNG), read by each reader on "
        << cores << " cores with the symbologies of the images on (the library also with MicroPDF417, ZXing-C++ also "
           "with DataBar). Read: the symbol's value; wrong: values that are not the symbol's, of any type, per 1,000 "
           "images (every one is listed in conditions/wrong.tsv).\n\n";
    for (size_t c = 0; c < conditions.size(); c++)
        rep << "- " << conditions[c].name << ": " << conditions[c].description << ".\n";
    rep << "\n| condition | symbology | images |";
    for (int r = 0; r < kReaderCount; r++) rep << " " << names[r] << " read | wrong / 1,000 |";
    rep << "\n|---|---|---|";
    for (int r = 0; r < kReaderCount; r++) rep << "---|---|";
    rep << "\n";
    for (size_t c = 0; c < conditions.size(); c++) {
        std::vector<std::string> keys{std::string()};
        for (auto &kv : score[0])
            if (kv.first.first == int(c) && !kv.first.second.empty()) keys.push_back(kv.first.second);
        for (const std::string &key : keys) {
            const ConditionScore base = score[0][{int(c), key}];
            rep << "| " << (key.empty() ? std::string("**") + conditions[c].name + "**" : conditions[c].name) << " | "
                << (key.empty() ? "all" : key) << " | " << base.images << " |";
            for (int r = 0; r < kReaderCount; r++) {
                const ConditionScore sc = score[r][{int(c), key}];
                rep << " " << (ready[r] ? Pct(sc.read, sc.images) : "n/a") << " | " << PerThousand(sc.wrong, sc.images)
                    << " |";
            }
            rep << "\n";
        }
    }
    for (int r = 0; r < kReaderCount; r++)
        if (aborted[r])
            rep << "\n" << names[r] << " stopped its process on " << aborted[r]
                << " condition images; they count as not read by it.\n";
    return rep.str();
}

// The tilted share: one page in six of the run, drawn apart from the pages
// above (whose figures stay comparable) and read on one core. Read share by
// symbology, linear and 2-D, and pages per second (processor time of the reads).
std::string TiltedTable(const Options &opt, const char *const *names, std::ostream *results) {
    Options tilt = opt;
    tilt.out = opt.out + "/tilted";
    mkdir(tilt.out.c_str(), 0777);
    const int pages = std::max(1, opt.pages / 5);
    std::vector<CorpusPage> corpus = GenerateTiltedCorpus(opt.seed, pages, tilt.out + "/corpus");
    malloc_trim(0);
    std::map<std::string, Score> scores[kReaderCount];
    double seconds[kReaderCount] = {};
    bool ready[kReaderCount];
    int aborted[kReaderCount];
    for (int r = 0; r < kReaderCount; r++) {
        std::fprintf(stderr, "bench: %s, tilted pages, 1 core\n", names[r]);
        RunResult run = Run(r, 1, tilt, corpus);
        if (r == 0 && results) WriteResults(*results, run, corpus, opt.out);
        scores[r] = ScoreRun(run, corpus);
        for (double t : run.pageSeconds) seconds[r] += t;
        ready[r] = run.ready;
        aborted[r] = run.abortedPages;
    }
    std::set<std::string> twoD = {"PDF417", "DATAMATRIX", "QRCODE"};
    std::ostringstream rep;
    rep << "\nTilted pages (symbols 5 to 40 degrees off square): " << pages << " pages, seed " << opt.seed
        << ", 1 core\n\n| symbology | symbols |";
    for (int r = 0; r < kReaderCount; r++) rep << " " << names[r] << " read | false |";
    rep << "\n|---|---|";
    for (int r = 0; r < kReaderCount; r++) rep << "---|---|";
    rep << "\n";
    std::vector<std::string> rows = CorpusSymbologies();
    rows.insert(rows.end(), {"linear", "2-D", "all"});
    for (const std::string &row : rows) {
        Score sum[kReaderCount];
        for (int r = 0; r < kReaderCount; r++)
            for (auto &kv : scores[r]) {
                const bool is2D = twoD.count(kv.first) > 0;
                if (kv.first == row || row == "all" || (row == "2-D" && is2D) || (row == "linear" && !is2D)) {
                    sum[r].truth += kv.second.truth;
                    sum[r].read += kv.second.read;
                    sum[r].falseReads += kv.second.falseReads;
                }
            }
        rep << "| " << row << " | " << sum[0].truth << " |";
        for (int r = 0; r < kReaderCount; r++)
            rep << " " << (ready[r] ? Pct(sum[r].read, sum[0].truth) : "n/a") << " | " << sum[r].falseReads << " |";
        rep << "\n";
    }
    rep << "| pages/s | " << pages << " |";
    for (int r = 0; r < kReaderCount; r++) {
        char cell[64];
        std::snprintf(cell, sizeof cell, " %.2f | |", seconds[r] > 0 ? pages / seconds[r] : 0.0);
        rep << cell;
    }
    rep << "\n";
    for (int r = 0; r < kReaderCount; r++)
        if (aborted[r])
            rep << "\n" << names[r] << " stopped its process on " << aborted[r]
                << " tilted pages; they count as not read by it.\n";
    return rep.str();
}

// ---- Page-kind speeds ----

// Pages per second per page kind on one core (processor time of the reads)
// with each reader set up as its callers set it up: the library with its
// default symbologies, with the symbologies each page holds and with every
// symbology on; ZXing-C++ with the formats each page holds and with its
// defaults; ZBar with its defaults. The first `speedPages` corpus pages and a
// fifth as many tilted pages (drawn into a folder of their own, so that the
// tilted part's files stay whole).
std::string SpeedSection(const Options &opt, const std::vector<CorpusPage> &corpus) {
    Options so = opt;
    so.out = opt.out + "/speed";
    mkdir(so.out.c_str(), 0777);
    std::vector<CorpusPage> pages(corpus.begin(), corpus.begin() + std::min<size_t>(corpus.size(), opt.speedPages));
    const size_t upright = pages.size();
    const std::vector<CorpusPage> tilted =
        GenerateTiltedCorpus(opt.seed, std::max(1, opt.speedPages / 5), so.out + "/tilted");
    pages.insert(pages.end(), tilted.begin(), tilted.end());
    malloc_trim(0);
    auto kindOf = [&](size_t i) -> std::string { return i < upright ? KindName(pages[i].format) : "tilted pages"; };
    const std::vector<std::string> kinds = {"Group 4 TIFF", "grey TIFF", "grey PNG", "grey JPEG", "tilted pages", "all"};

    struct Setup {
        int reader;
        const char *label;
        ReaderSettings settings;
    };
    std::vector<Setup> setups(6);
    setups[0] = {0, "this library, defaults", {}};
    setups[0].settings.defaults = true;
    setups[1] = {0, "this library, the page's symbologies", {}};
    setups[1].settings.pageSymbologies = true;
    setups[2] = {0, "this library, every symbology", {}};
    setups[2].settings.everySymbology = true;
    setups[3] = {1, "ZXing-C++, the page's formats", {}};
    setups[3].settings.pageSymbologies = true;
    setups[4] = {1, "ZXing-C++, its defaults", {}};
    setups[4].settings.defaults = true;
    setups[5] = {2, "ZBar, its defaults", {}};
    setups[5].settings.defaults = true;

    // Per set-up and kind: pages read to their end, and their seconds.
    std::vector<std::map<std::string, std::pair<int, double>>> perKind(setups.size());
    std::vector<Score> totals(setups.size());
    std::vector<int> aborted(setups.size(), 0);
    std::vector<bool> ready(setups.size(), true);
    for (size_t k = 0; k < setups.size(); k++) {
        Options o = so;
        o.settings = setups[k].settings;
        std::fprintf(stderr, "bench: %s, %zu pages, 1 core\n", setups[k].label, pages.size());
        const RunResult run = Run(setups[k].reader, 1, o, pages);
        ready[k] = run.ready;
        aborted[k] = run.abortedPages;
        for (size_t i = 0; i < pages.size(); i++) {
            if (i < run.aborted.size() && run.aborted[i]) continue;
            for (const std::string &kind : {kindOf(i), std::string("all")}) {
                perKind[k][kind].first++;
                perKind[k][kind].second += run.pageSeconds[i];
            }
        }
        for (const auto &kv : ScoreRun(run, pages)) {
            totals[k].truth += kv.second.truth;
            totals[k].read += kv.second.read;
            totals[k].falseReads += kv.second.falseReads;
        }
    }
    auto rate = [&](size_t k, const std::string &kind) {
        const auto it = perKind[k].find(kind);
        return it == perKind[k].end() || it->second.second <= 0 ? 0.0 : it->second.first / it->second.second;
    };
    std::ostringstream rep;
    rep << "\nPage-kind speeds: the first " << upright << " corpus pages and " << tilted.size()
        << " tilted pages (seed " << opt.seed
        << "), pages per second on one core (processor time of the reads), each reader set up as its callers do\n\n"
           "| page kind | pages |";
    for (const Setup &s : setups) rep << " " << s.label << " |";
    rep << " every symbology vs ZXing-C++ defaults | the page's symbologies vs ZXing-C++ the page's formats |\n|---|---|";
    for (size_t k = 0; k < setups.size() + 2; k++) rep << "---|";
    rep << "\n";
    char cell[64];
    for (const std::string &kind : kinds) {
        int count = 0;
        for (size_t i = 0; i < pages.size(); i++) count += kind == "all" || kindOf(i) == kind;
        if (count == 0) continue;
        rep << "| " << kind << " | " << count << " |";
        for (size_t k = 0; k < setups.size(); k++) {
            std::snprintf(cell, sizeof cell, " %.2f |", rate(k, kind));
            rep << (ready[k] ? cell : " n/a |");
        }
        for (const auto &ratio : {std::make_pair<size_t, size_t>(2, 4), std::make_pair<size_t, size_t>(1, 3)}) {
            const double peer = rate(ratio.second, kind);
            std::snprintf(cell, sizeof cell, " %.2f x |", peer > 0 ? rate(ratio.first, kind) / peer : 0.0);
            rep << cell;
        }
        rep << "\n";
    }
    rep << "| symbols read (false reads) | " << (totals.empty() ? 0 : totals[0].truth) << " |";
    for (size_t k = 0; k < setups.size(); k++)
        rep << " " << (ready[k] ? Pct(totals[k].read, totals[k].truth) : "n/a") << " (" << totals[k].falseReads << ") |";
    rep << " | |\n";
    for (size_t k = 0; k < setups.size(); k++)
        if (aborted[k])
            rep << "\n" << setups[k].label << " stopped its process on " << aborted[k]
                << " pages; they count as not read and are left out of its pages per second.\n";
    return rep.str();
}

// ---- 2-D sets ----

// The 2-D sets read by each reader on one core: the library with QR Code,
// DataMatrix and PDF417 on, ZXing-C++ asked for those formats, ZBar with every
// symbology on. Per set the share read with the exact value, the wrong values
// (of any type, every one in 2d/wrong.tsv) and the pages per second
// (processor time of the reads).
std::vector<CorpusPage> TwoDPages(const std::vector<TwoDImage> &images) {
    std::vector<CorpusPage> pages;
    for (const TwoDImage &im : images) pages.push_back(im.page);
    return pages;
}

std::string TwoDSection(const Options &opt, const char *const *names, std::ostream *results) {
    Options to = opt;
    to.out = opt.out + "/2d";
    mkdir(to.out.c_str(), 0777);
    to.settings = ReaderSettings();
    to.settings.twoD = true;
    std::fprintf(stderr, "bench: writing the 2-D sets to %s/images\n", to.out.c_str());
    const std::vector<TwoDImage> images = GenerateTwoDSets(opt.seed, opt.twoDShare, to.out + "/images");
    const std::vector<CorpusPage> pages = TwoDPages(images);
    malloc_trim(0);
    const std::vector<TwoDSet> &sets = TwoDSets();
    struct SetScore {
        int images = 0, read = 0, wrong = 0, timed = 0;
        double seconds = 0;
    };
    std::vector<std::vector<SetScore>> score(kReaderCount, std::vector<SetScore>(sets.size() + 1));
    bool ready[kReaderCount];
    int aborted[kReaderCount];
    std::ofstream wrongFile(to.out + "/wrong.tsv");
    wrongFile << "reader\tset\tfile\tsymbology\ttruth\ttype read\tvalue read\n";
    for (int r = 0; r < kReaderCount; r++) {
        std::fprintf(stderr, "bench: %s, %zu 2-D images, 1 core\n", names[r], pages.size());
        const RunResult run = Run(r, 1, to, pages);
        if (r == 0 && results) WriteResults(*results, run, pages, opt.out);
        ready[r] = run.ready;
        aborted[r] = run.abortedPages;
        for (size_t i = 0; i < images.size(); i++) {
            const TruthSymbol &t = images[i].page.symbols[0];
            bool right = false;
            std::set<std::pair<std::string, std::string>> wrong;
            for (const Read &rd : run.reads[i]) {
                if (Matches(rd, t)) {
                    right = true;
                } else if (wrong.insert({rd.symbology, rd.text}).second) {
                    wrongFile << names[r] << "\t" << sets[images[i].set].name << "\t" << images[i].page.file << "\t"
                              << t.symbology << "\t" << t.text << "\t" << rd.symbology << "\t" << rd.text << "\n";
                }
            }
            for (size_t k : {static_cast<size_t>(images[i].set), sets.size()}) {
                SetScore &sc = score[r][k];
                sc.images++;
                sc.read += right;
                sc.wrong += static_cast<int>(wrong.size());
                if (!run.aborted[i]) sc.timed++, sc.seconds += run.pageSeconds[i];
            }
        }
    }
    std::ostringstream rep;
    rep << "\n2-D sets: " << images.size() << " images, seed " << opt.seed
        << ", drawn from a random stream of their own (zint with its quiet zones, a box-filter resize to the module "
           "size given, turned, pasted, corners moved, blurred, 1-bit as Group 4 TIFF), read on one core: this library "
           "with QR Code, DataMatrix and PDF417 on, ZXing-C++ asked for those formats, ZBar with every symbology on. "
           "Read: the exact value; wrong: any other value read (every one in 2d/wrong.tsv); pages per second: "
           "processor time of the reads.\n\n";
    for (const TwoDSet &s : sets) rep << "- " << s.name << ": " << s.description << ".\n";
    rep << "\n| set | images |";
    for (int r = 0; r < kReaderCount; r++) rep << " " << names[r] << " read | wrong | pages/s |";
    rep << "\n|---|---|";
    for (int r = 0; r < kReaderCount; r++) rep << "---|---|---|";
    rep << "\n";
    for (size_t k = 0; k <= sets.size(); k++) {
        if (score[0][k].images == 0) continue;
        rep << "| " << (k < sets.size() ? sets[k].name : "**all**") << " | " << score[0][k].images << " |";
        for (int r = 0; r < kReaderCount; r++) {
            const SetScore &sc = score[r][k];
            char cell[64];
            std::snprintf(cell, sizeof cell, " %.2f |", sc.seconds > 0 ? sc.timed / sc.seconds : 0.0);
            rep << " " << (ready[r] ? std::to_string(sc.read) + " of " + std::to_string(sc.images) : "n/a") << " | "
                << sc.wrong << " |" << cell;
        }
        rep << "\n";
    }
    for (int r = 0; r < kReaderCount; r++)
        if (aborted[r])
            rep << "\n" << names[r] << " stopped its process on " << aborted[r]
                << " 2-D images; they count as not read by it and are left out of its pages per second.\n";
    return rep.str();
}

// The library alone on one core over the corpus and the tilted pages: its
// results for comparing two builds, and its processor time per page.
int LibraryOnly(const Options &opt, const std::vector<CorpusPage> &corpus, std::ofstream &results) {
    std::ofstream times(opt.out + "/library-times.tsv");
    times << "file\tkind\tseconds\n";
    struct KindSum {
        int pages = 0;
        double seconds = 0;
        Score score;
    };
    std::map<std::string, KindSum> perKind;
    auto runOne = [&](const Options &o, const std::vector<CorpusPage> &pages, const std::string &prefix,
                      const std::vector<std::string> &kinds) {
        std::fprintf(stderr, "bench: %s, %zu %spages, 1 core\n", MakeReader(0, o)->name(), pages.size(), prefix.c_str());
        RunResult run = Run(0, 1, o, pages);
        WriteResults(results, run, pages, opt.out);
        for (size_t i = 0; i < pages.size(); i++) {
            std::string file = pages[i].file;
            if (file.compare(0, opt.out.size() + 1, opt.out + "/") == 0) file.erase(0, opt.out.size() + 1);
            const double t = i < run.pageSeconds.size() ? run.pageSeconds[i] : 0.0;
            const std::string kind = prefix + (kinds.empty() ? pages[i].format : kinds[i]);
            times << file << "\t" << kind << "\t" << t << "\n";
            KindSum &k = perKind[kind];
            k.pages++;
            k.seconds += t;
            std::map<std::string, Score> page;
            ScorePage(run.reads[i], pages[i], page);
            for (const auto &kv : page) {
                k.score.truth += kv.second.truth;
                k.score.read += kv.second.read;
                k.score.falseReads += kv.second.falseReads;
            }
        }
        return run.ready;
    };
    bool ready = runOne(opt, corpus, "", {});
    Options tilt = opt;
    tilt.out = opt.out + "/tilted";
    mkdir(tilt.out.c_str(), 0777);
    std::vector<CorpusPage> tilted = GenerateTiltedCorpus(opt.seed, std::max(1, opt.pages / 5), tilt.out + "/corpus");
    malloc_trim(0);
    ready = runOne(tilt, tilted, "tilted ", {}) && ready;
    // The 2-D sets, with the part's own symbologies (and every one with --every-symbology).
    Options twoD = opt;
    twoD.out = opt.out + "/2d";
    mkdir(twoD.out.c_str(), 0777);
    twoD.settings.twoD = true;
    const std::vector<TwoDImage> images = GenerateTwoDSets(opt.seed, opt.twoDShare, twoD.out + "/images");
    std::vector<std::string> setNames;
    for (const TwoDImage &im : images) setNames.push_back(TwoDSets()[im.set].name);
    malloc_trim(0);
    ready = runOne(twoD, TwoDPages(images), "2-D ", setNames) && ready;
    // The symbols read beside the times: a change that loses or adds a read
    // shows here before its lines in the comparison.
    std::printf("| page kind | pages | processor seconds | pages/s | symbols | read | false reads |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const auto &kv : perKind)
        std::printf("| %s | %d | %.3f | %.2f | %d | %d | %d |\n", kv.first.c_str(), kv.second.pages, kv.second.seconds,
                    kv.second.seconds > 0 ? kv.second.pages / kv.second.seconds : 0.0, kv.second.score.truth,
                    kv.second.score.read, kv.second.score.falseReads);
    return ready ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    bool quick = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--quick") opt.pages = 36, quick = true;
        else if (a == "--pages") opt.pages = std::max(1, std::atoi(value().c_str()));
        else if (a == "--seed") opt.seed = (unsigned)std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--out") opt.out = value();
        else if (a == "--threads") opt.threads = std::atoi(value().c_str());
        else if (a == "--lib") opt.lib = value();
        else if (a == "--multipage-threads") opt.multipageThreads = value();
        else if (a == "--multipage-only") opt.multipageOnly = true;
        else if (a == "--conditions") opt.conditionImages = std::max(1, std::atoi(value().c_str()));
        else if (a == "--conditions-only") opt.conditionsOnly = true;
        else if (a == "--split-only") opt.splitOnly = true;
        else if (a == "--pdf-write-only") opt.pdfWriteOnly = true;
        else if (a == "--every-symbology") opt.settings.everySymbology = true;
        else if (a == "--library-only") opt.libraryOnly = true;
        else if (a == "--speed-only") opt.speedOnly = true;
        else if (a == "--speed-pages") opt.speedPages = std::max(1, std::atoi(value().c_str()));
        else if (a == "--2d-only") opt.twoDOnly = true;
        else if (a == "--2d-share") opt.twoDShare = std::max(0.0, std::atof(value().c_str()));
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--pages N] [--seed N] [--out FOLDER] [--threads N] [--lib PATH]"
                         " [--multipage-threads LIST] [--multipage-only] [--conditions N] [--conditions-only]"
                         " [--split-only] [--pdf-write-only] [--every-symbology] [--library-only] [--speed-only]"
                         " [--speed-pages N] [--2d-only] [--2d-share X]\n",
                         argv[0]);
            return 2;
        }
    }
    if (quick) {
        opt.conditionImages = std::min(opt.conditionImages, 100);
        opt.speedPages = std::min(opt.speedPages, 24);
        opt.twoDShare = std::min(opt.twoDShare, 0.25);
    }
    int cores = opt.threads > 0 ? opt.threads : (int)std::max(1u, std::thread::hardware_concurrency());
    mkdir(opt.out.c_str(), 0777);
    const char *names[kReaderCount];
    for (int r = 0; r < kReaderCount; r++) names[r] = MakeReader(r, opt)->name();
    // The library's results of every image this run reads, for comparing builds
    // (the split or the multi-page files alone read none through it and leave the
    // file of an earlier run).
    std::ofstream results;
    if (opt.pdfWriteOnly) {
        const std::string part = PdfWriteSection(opt.seed, opt.out + "/pdf-write", opt.lib);
        std::ofstream(opt.out + "/pdf-write.md") << part;
        std::fputs(part.c_str(), stdout);
        return 0;
    }
    if (opt.conditionsOnly || opt.twoDOnly || (!opt.splitOnly && !opt.multipageOnly && !opt.speedOnly)) {
        results.open(opt.out + "/library-results.tsv");
        results << "file\tpage\ttype\tvalue\tleft\ttop\tright\tbottom\tdirection\thits\n";
    }
    if (opt.twoDOnly || opt.speedOnly) {
        std::string part;
        if (opt.speedOnly) {
            std::fprintf(stderr, "bench: writing %d pages (seed %u) to %s/corpus\n", opt.speedPages, opt.seed, opt.out.c_str());
            const std::vector<CorpusPage> corpus = GenerateCorpus(opt.seed, opt.speedPages, opt.out + "/corpus");
            malloc_trim(0);
            part += SpeedSection(opt, corpus);
        }
        if (opt.twoDOnly) part += TwoDSection(opt, names, &results);
        std::ofstream(opt.out + (opt.speedOnly && opt.twoDOnly ? "/speed-2d.md" : opt.speedOnly ? "/speed.md" : "/2d.md"))
            << part;
        std::fputs(part.c_str(), stdout);
        return 0;
    }
    if (opt.conditionsOnly || opt.splitOnly) {
        std::string part;
        if (opt.conditionsOnly) part += ConditionsSection(opt, cores, names, &results);
        if (opt.splitOnly) part += "\n" + SplitSection(opt.seed, opt.out + "/split", opt.lib);
        std::ofstream(opt.out + (opt.conditionsOnly && !opt.splitOnly ? "/conditions.md"
                                 : opt.splitOnly && !opt.conditionsOnly ? "/split.md"
                                                                         : "/conditions-split.md"))
            << part;
        std::fputs(part.c_str(), stdout);
        return 0;
    }
    std::string corpusFolder = opt.out + "/corpus";
    std::fprintf(stderr, "bench: writing %d pages (seed %u) to %s\n", opt.pages, opt.seed, corpusFolder.c_str());
    std::vector<CorpusPage> corpus = GenerateCorpus(opt.seed, opt.pages, corpusFolder);
    // The pages drawn above are freed; give their memory back so that the
    // readers' children start small and their peak memory is their own.
    malloc_trim(0);
    if (opt.libraryOnly) return LibraryOnly(opt, corpus, results);
    if (opt.multipageOnly) {
        std::fputs(MultiPageSection(corpus, opt.out + "/multipage", opt.lib, opt.multipageThreads).c_str(), stdout);
        return 0;
    }

    RunResult one[kReaderCount], all[kReaderCount];
    for (int r = 0; r < kReaderCount; r++) {
        std::fprintf(stderr, "bench: %s, 1 core\n", names[r]);
        one[r] = Run(r, 1, opt, corpus);
        std::fprintf(stderr, "bench: %s, %d cores\n", names[r], cores);
        all[r] = Run(r, cores, opt, corpus);
    }

    std::ostringstream rep;
    rep << "Corpus: " << corpus.size() << " pages, seed " << opt.seed << ", " << cores << " cores\n\n";
    rep << "| symbology | symbols |";
    for (int r = 0; r < kReaderCount; r++) rep << " " << names[r] << " read | false |";
    rep << "\n|---|---|";
    for (int r = 0; r < kReaderCount; r++) rep << "---|---|";
    rep << "\n";
    std::map<std::string, Score> scores[kReaderCount];
    for (int r = 0; r < kReaderCount; r++) scores[r] = ScoreRun(one[r], corpus);
    std::set<std::string> rows(CorpusSymbologies().begin(), CorpusSymbologies().end());
    for (int r = 0; r < kReaderCount; r++)
        for (auto &kv : scores[r]) rows.insert(kv.first);
    Score total[kReaderCount];
    for (const std::string &sym : rows) {
        int truth = scores[0].count(sym) ? scores[0][sym].truth : 0;
        rep << "| " << sym << " | " << truth << " |";
        for (int r = 0; r < kReaderCount; r++) {
            Score sc = scores[r].count(sym) ? scores[r][sym] : Score{};
            total[r].truth += sc.truth;
            total[r].read += sc.read;
            total[r].falseReads += sc.falseReads;
            rep << " " << (one[r].ready ? Pct(sc.read, truth) : "n/a") << " | " << sc.falseReads << " |";
        }
        rep << "\n";
    }
    rep << "| all | " << total[0].truth << " |";
    for (int r = 0; r < kReaderCount; r++)
        rep << " " << Pct(total[r].read, total[r].truth) << " | " << total[r].falseReads << " |";
    rep << "\n\n| reader | pages/s, 1 core | pages/s, " << cores << " cores | peak memory, 1 core | peak memory, "
        << cores << " cores | speed vs this library (1 core) |\n|---|---|---|---|---|---|\n";
    auto rate = [&](const RunResult &rr) { return rr.seconds > 0 ? corpus.size() / rr.seconds : 0.0; };
    for (int r = 0; r < kReaderCount; r++) {
        char line[256];
        double base = rate(one[0]);
        std::snprintf(line, sizeof line, "| %s | %.2f | %.2f | %.0f MB | %.0f MB | %s |\n", names[r], rate(one[r]),
                      rate(all[r]), one[r].peakKb / 1024.0, all[r].peakKb / 1024.0,
                      r == 0 || base == 0 ? "1.00" : std::to_string(rate(one[r]) / base).substr(0, 5).c_str());
        rep << line;
    }
    for (int r = 0; r < kReaderCount; r++)
        if (one[r].abortedPages || all[r].abortedPages)
            rep << "\n" << names[r] << " stopped its process on " << one[r].abortedPages << " pages on one core and "
                << all[r].abortedPages << " on all cores; those pages count as not read by it.\n";

    // Pages per second per page kind, one core, and the library's speed as a
    // multiple of each peer's on the same pages.
    rep << "\n| page kind (1 core, processor time of the reads) | pages |";
    for (int r = 0; r < kReaderCount; r++) rep << " " << names[r] << " pages/s |";
    for (int r = 1; r < kReaderCount; r++) rep << " this library vs " << names[r] << " |";
    rep << "\n|---|---|";
    for (int r = 0; r < 2 * kReaderCount - 1; r++) rep << "---|";
    rep << "\n";
    for (const char *format : {"tiff-g4", "tiff-grey", "png", "jpeg"}) {
        int pages = 0;
        double seconds[kReaderCount] = {0, 0, 0};
        for (size_t i = 0; i < corpus.size(); i++) {
            if (corpus[i].format != format) continue;
            pages++;
            for (int r = 0; r < kReaderCount; r++)
                if (i < one[r].pageSeconds.size()) seconds[r] += one[r].pageSeconds[i];
        }
        if (pages == 0) continue;
        char cell[64];
        rep << "| " << KindName(format) << " | " << pages << " |";
        for (int r = 0; r < kReaderCount; r++) {
            std::snprintf(cell, sizeof cell, " %.2f |", seconds[r] > 0 ? pages / seconds[r] : 0.0);
            rep << cell;
        }
        for (int r = 1; r < kReaderCount; r++) {
            std::snprintf(cell, sizeof cell, " %.2f x |", seconds[0] > 0 ? seconds[r] / seconds[0] : 0.0);
            rep << cell;
        }
        rep << "\n";
    }

    // A whole-page scan against the floor of its page: the runs of every row and
    // column (kb_microbench, best of three, on the first TIFF pages of each kind).
    std::vector<std::string> tiffs;
    int perKind[2] = {0, 0};
    for (const CorpusPage &p : corpus) {
        int k = p.format == "tiff-g4" ? 0 : p.format == "tiff-grey" ? 1 : -1;
        if (k < 0 || perKind[k] >= 24) continue;
        perKind[k]++;
        tiffs.push_back(p.file);
    }
    std::vector<std::vector<std::string>> floors = FloorOfPages(tiffs);
    if (!floors.empty()) {
        rep << "\n| page kind | pages | whole-page scan | runs of every row and column | scan / runs |\n"
               "|---|---|---|---|---|\n";
        for (const auto &f : floors) {
            double scan = std::atof(f[2].c_str()), runs = std::atof(f[3].c_str());
            char line[256];
            std::snprintf(line, sizeof line, "| %s | %s | %.1f ms | %.1f ms | %.2f |\n", f[0].c_str(), f[1].c_str(), scan,
                          runs, runs > 0 ? scan / runs : 0.0);
            rep << line;
        }
    }
    WriteResults(results, one[0], corpus, opt.out);
    rep << TiltedTable(opt, names, &results);
    rep << SpeedSection(opt, corpus);
    rep << TwoDSection(opt, names, &results);
    if (!one[0].ready) rep << "\nThe library does not export its scan entries yet: its column reads nothing.\n";
    rep << "\n" << MultiPageSection(corpus, opt.out + "/multipage", opt.lib, opt.multipageThreads);
    rep << ConditionsSection(opt, cores, names, &results);
    rep << "\n" << SplitSection(opt.seed, opt.out + "/split", opt.lib);
    rep << "\n" << PdfWriteSection(opt.seed, opt.out + "/pdf-write", opt.lib);
    std::ofstream(opt.out + "/report.md") << rep.str();
    std::fputs(rep.str().c_str(), stdout);
    return 0;
}
