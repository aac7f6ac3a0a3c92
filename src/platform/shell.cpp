// The shell open of the platform layer: posix_spawnp with the child's working
// folder set by the spawn's own file actions, so the caller's current folder,
// which every thread of the process shares, is never changed.
#include "platform/shell.h"

#include <atomic>
#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

namespace {

int spawnAndReap(const char *const *argv, const char *workingFolder) {
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    rc = posix_spawn_file_actions_addchdir_np(&actions, workingFolder);
    pid_t child = -1;
    // glibc reports a failed chdir or exec of the child as the spawn's own
    // result and has then already collected the child.
    if (rc == 0) rc = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    // xdg-open hands the document to the desktop's program and ends; it is
    // collected here so that no call leaves a zombie behind.
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::atomic<PL_SHELL_LAUNCHER> g_launcher{nullptr};

}  // namespace

void _pl_set_shell_launcher(PL_SHELL_LAUNCHER launcher) { g_launcher.store(launcher); }

int _pl_shell_open(const char *document, const char *workingFolder) {
    if (!document || !workingFolder) return EINVAL;
    const char *const argv[] = {"xdg-open", document, nullptr};
    PL_SHELL_LAUNCHER launcher = g_launcher.load();
    return launcher ? launcher(argv, workingFolder) : spawnAndReap(argv, workingFolder);
}
