// TIFF files written as PDF: a 100-page Group 4 TIFF and a 20-page grey JPEG
// TIFF (A4 at 200 dpi, symbols and text as scanned documents), each converted
// by the library (tessaplexHelperA, every page) and by libtiff's own tiff2pdf
// (-j: JPEG where it encodes, as the library does) on the same file. Each
// conversion is a process of its own bound to one core, timed by the wall
// clock from its start to its end, best of three runs. Every PDF written is
// checked with qpdf --check and its pages counted (qpdf --show-npages). For the
// library the time of the conversion call alone is given too: the rest is the
// start of the process and the loading of the library.

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "support/tiff_variants.h"

namespace {

constexpr int kRuns = 5;

// Binds the calling process to the first core it may run on.
void OneCore() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

// Runs child() in a process of its own on one core: its exit status (-1 when it
// did not end normally) and the wall clock from the fork to its end.
template <typename F>
int Timed(F child, double *seconds) {
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        OneCore();
        _exit(child());
    }
    int status = 0;
    const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The conversion alone (without loading the library), in seconds, goes to
// timeFile for the report.
int LibraryConvert(const std::string &libPath, const std::string &tiff, const std::string &pdf,
                   const std::string &timeFile) {
    LoadedLibrary lib(libPath);
    auto convert = lib.get<int (*)(const char *, const char *, int, int, int, const char *)>("tessaplexHelperA");
    if (!convert) return 100;
    const auto t0 = std::chrono::steady_clock::now();
    const int r = convert(tiff.c_str(), pdf.c_str(), 0, 0, 0, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (FILE *f = std::fopen(timeFile.c_str(), "w")) {
        std::fprintf(f, "%.6f\n", seconds);
        std::fclose(f);
    }
    return r == 0 ? 0 : 1;
}

double ReadSeconds(const std::string &timeFile) {
    double s = 0;
    if (FILE *f = std::fopen(timeFile.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &s) != 1) s = 0;
        std::fclose(f);
    }
    return s;
}

int PeerConvert(const std::string &tiff, const std::string &pdf) {
    // Its messages (warnings on JPEG pages) are not the benchmark's.
    if (FILE *null = std::freopen("/dev/null", "w", stderr)) (void)null;
    execlp("tiff2pdf", "tiff2pdf", "-j", "-o", pdf.c_str(), tiff.c_str(), static_cast<char *>(nullptr));
    return 127;
}

// qpdf's verdict on a PDF ("ok", "warnings", "errors", "no qpdf") and its page count.
std::string Check(const std::string &pdf, int *pages) {
    *pages = 0;
    const std::string quoted = "'" + pdf + "'";
    const int status = std::system(("qpdf --check " + quoted + " >/dev/null 2>&1").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 127) return "no qpdf";
    if (FILE *p = popen(("qpdf --show-npages " + quoted + " 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(p, "%d", pages) != 1) *pages = 0;
        pclose(p);
    }
    return code == 0 ? "ok" : code == 3 ? "warnings" : "errors";
}

struct Result {
    int status = -1;
    double best = 0;
    double inner = 0;  // the library's conversion call alone, in the best run
    std::string check;
    int pages = 0;
    long long bytes = 0;
};

template <typename F>
Result Measure(F convert, const std::string &pdf, const std::string &timeFile = std::string()) {
    Result r;
    for (int run = 0; run < kRuns; ++run) {
        std::remove(pdf.c_str());
        double seconds = 0;
        r.status = Timed(convert, &seconds);
        if (r.status != 0) return r;
        if (run == 0 || seconds < r.best) {
            r.best = seconds;
            if (!timeFile.empty()) r.inner = ReadSeconds(timeFile);
        }
    }
    r.check = Check(pdf, &r.pages);
    struct stat st;
    if (stat(pdf.c_str(), &st) == 0) r.bytes = static_cast<long long>(st.st_size);
    return r;
}

std::string Row(const char *file, int pages, const char *who, const Result &r) {
    char line[512];
    if (r.status != 0) {
        std::snprintf(line, sizeof line, "| %s | %s | failed (%s) | | | | |\n", file, who,
                      r.status == 100 ? "no tessaplexHelperA export" : r.status == 127 ? "not installed"
                                                                                       : ("status " + std::to_string(r.status)).c_str());
        return line;
    }
    char inner[64] = "";
    if (r.inner > 0) std::snprintf(inner, sizeof inner, " (%.3f s, %.0f pages/s in the call)", r.inner, pages / r.inner);
    std::snprintf(line, sizeof line, "| %s | %s | %.3f%s | %.1f | %lld | %s | %d of %d |\n", file, who, r.best, inner,
                  r.best > 0 ? pages / r.best : 0.0, r.bytes / 1024, r.check.c_str(), r.pages, pages);
    return line;
}

}  // namespace

// The PDF-writing section of the report (markdown).
std::string PdfWriteSection(unsigned seed, const std::string &folder, const std::string &libPath) {
    mkdir(folder.c_str(), 0777);
    struct Input {
        const char *label;
        const char *file;
        int pages;
        bool jpeg;
    } const inputs[] = {
        {"Group 4, one strip a page", "group4-100.tif", 100, false},
        {"grey JPEG, strips of 64 rows", "jpeg-20.tif", 20, true},
    };
    std::ostringstream rep;
    rep << "PDF writing: TIFF files (A4 at 200 dpi) written as PDF by the library (tessaplexHelperA, every page) and by "
           "libtiff's tiff2pdf -j on the same file; each conversion one process on one core, wall clock from start to "
           "end, best of "
        << kRuns
        << " runs. qpdf: the verdict of qpdf --check on the PDF (tiff2pdf's PDFs of JPEG pages carry a wrong stream "
           "length and need their xref rebuilt: \"warnings\").\n\n"
           "| file | writer | seconds | pages/s | PDF KiB | qpdf | pages |\n|---|---|---|---|---|---|---|\n";
    for (const Input &in : inputs) {
        const std::string tiff = folder + "/" + in.file;
        std::fprintf(stderr, "bench: writing %s\n", tiff.c_str());
        if (!kbtest::WriteBenchTiff(tiff, in.pages, in.jpeg, seed)) {
            rep << "| " << in.label << " | | the TIFF could not be written | | | | |\n";
            continue;
        }
        const std::string ours = folder + "/" + in.file + ".library.pdf";
        const std::string theirs = folder + "/" + in.file + ".tiff2pdf.pdf";
        std::fprintf(stderr, "bench: %s to PDF, the library\n", in.file);
        const std::string timeFile = folder + "/" + in.file + ".seconds";
        const Result a = Measure([&] { return LibraryConvert(libPath, tiff, ours, timeFile); }, ours, timeFile);
        std::fprintf(stderr, "bench: %s to PDF, tiff2pdf\n", in.file);
        const Result b = Measure([&] { return PeerConvert(tiff, theirs); }, theirs);
        rep << Row(in.label, in.pages, "this library", a) << Row(in.label, in.pages, "tiff2pdf", b);
    }
    return rep.str();
}
