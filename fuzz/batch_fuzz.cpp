// libFuzzer target over the batch entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/batch/). The jobs run in a folder
// of this process's own, made the working folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entries/batch_entry.h"

namespace {

std::string g_sandbox;

void EnterSandbox() {
    const char *dir = std::getenv("TMPDIR");
    g_sandbox = std::string(dir && *dir ? dir : "/tmp") + "/kbfuzz-batch-" + std::to_string(getpid());
    ::mkdir(g_sandbox.c_str(), 0700);
    if (::chdir(g_sandbox.c_str()) != 0) std::abort();
    kbfuzz::MakeBatchSandbox(g_sandbox);
    std::atexit([] {
        kbfuzz::RemoveBatchSandbox(g_sandbox);
        ::rmdir(g_sandbox.c_str());
    });
}

std::string Absolute(const std::string &cwd, const std::string &path) {
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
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
    return kbfuzz::BatchInput(g_sandbox.c_str(), data, size);
}
