// The batch job reader: the job part of a job file (the <process> sections and
// their file and folder entries), written as XML and as CSV.
//
// Entries name files, so the target keeps them inside a folder of its own that
// holds one small BMP: a job whose entry begins with '/' or '\', or that holds
// "..", is not run, since it could reach any file of the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/batch.h"
#include "fuzz_support.h"

namespace {

void Put16(FILE *f, unsigned v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8 & 0xFF, f); }
void Put32(FILE *f, uint32_t v) { Put16(f, v & 0xFFFF), Put16(f, v >> 16); }

// An 8 x 8 8-bit grey BMP, so that file and folder entries find something to scan.
void WriteSmallBmp(const char *name) {
    FILE *f = std::fopen(name, "wb");
    if (!f) std::abort();
    const uint32_t table = 256 * 4, pixels = 8 * 8;
    std::fputs("BM", f);
    Put32(f, 14 + 40 + table + pixels), Put32(f, 0), Put32(f, 14 + 40 + table);
    Put32(f, 40), Put32(f, 8), Put32(f, 8), Put16(f, 1), Put16(f, 8), Put32(f, 0), Put32(f, pixels);
    Put32(f, 7874), Put32(f, 7874), Put32(f, 256), Put32(f, 0);
    for (int k = 0; k < 256; ++k) Put32(f, uint32_t(k * 0x010101));
    for (uint32_t k = 0; k < pixels; ++k) std::fputc((k & 1) ? 0 : 255, f);
    std::fclose(f);
}

std::string g_sandbox;

// A folder that belongs to this process, made the working folder.
void EnterSandbox() {
    const char *dir = std::getenv("TMPDIR");
    g_sandbox = std::string(dir && *dir ? dir : "/tmp") + "/kbfuzz-batch-" + std::to_string(getpid());
    ::mkdir(g_sandbox.c_str(), 0700);
    if (::chdir(g_sandbox.c_str()) != 0) std::abort();
    ::mkdir("sub", 0700);
    WriteSmallBmp("a.bmp");
    WriteSmallBmp("sub/b.bmp");
    std::atexit([] {
        ::unlink((g_sandbox + "/sub/b.bmp").c_str());
        ::rmdir((g_sandbox + "/sub").c_str());
        ::unlink((g_sandbox + "/a.bmp").c_str());
        ::rmdir(g_sandbox.c_str());
    });
}

std::string Absolute(const std::string &cwd, const std::string &path) {
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

bool ReachesOutside(const std::string &text) {
    if (text.find("..") != std::string::npos) return true;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '>') continue;
        size_t n = k + 1;
        while (n < text.size() && std::strchr(" \t\r\n\f\v", text[n]) && text[n]) ++n;
        if (n < text.size() && (text[n] == '/' || text[n] == '\\')) return true;
    }
    return false;
}

}  // namespace

// libFuzzer reads and writes its corpus, dictionary and findings by the paths it
// was given: they are made absolute (and findings kept in the folder the run
// started in) before the working folder moves into the sandbox.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static std::vector<std::string> texts;
    static std::vector<char *> args;
    char here[4096];
    if (!::getcwd(here, sizeof here)) std::abort();
    const std::string cwd = here;
    bool prefixed = false;
    for (int k = 0; k < *argc; ++k) {
        std::string arg = (*argv)[k];
        if (k > 0 && arg[0] != '-') {
            arg = Absolute(cwd, arg);
        } else {
            for (const char *option : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir=",
                                       "-merge_control_file=", "-seed_inputs="}) {
                const size_t n = std::strlen(option);
                if (arg.compare(0, n, option) == 0) arg = option + Absolute(cwd, arg.substr(n));
            }
            prefixed = prefixed || arg.compare(0, 17, "-artifact_prefix=") == 0;
        }
        texts.push_back(arg);
    }
    if (!prefixed) texts.push_back("-artifact_prefix=" + cwd + "/");
    for (std::string &text : texts) args.push_back(&text[0]);
    args.push_back(nullptr);
    *argc = int(texts.size());
    *argv = args.data();
    EnterSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &sandbox = g_sandbox;
    static BarcodeState *session = [] {
        BarcodeState *s = _qv_create_session();
        kbfuzz::ReadEverything(s, 50);
        return s;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (ReachesOutside(text) || text.empty()) return 0;

    for (int csv = 0; csv < 2; ++csv) {
        FILE *job = fmemopen(&text[0], text.size(), "r");
        FILE *output = std::fopen("/dev/null", "w");
        if (job && output) {
            int last = 0;
            _qv_process_xml_job(sandbox.c_str(), job, session, output, 1, csv, &last);
        }
        if (job) std::fclose(job);
        if (output) std::fclose(output);
    }
    return 0;
}
