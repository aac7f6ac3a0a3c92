/*
 * Wraps opening files, resolving paths and finding the module's folder, with failed system calls
 * in the first two recorded as the thread's last error.
 */
#include "platform/files.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include "platform/winlike.h"

FILE *_pl_fopen(const char *name, const char *mode) {
    if (!name || !*name) {
        SetLastError(2);  // ENOENT
        return nullptr;
    }
    FILE *fp = fopen(name, mode);
    if (!fp) _pl_set_last_error_from_errno();
    return fp;
}

bool _pl_full_path(const char *name, std::string &out) {
    // A null name leaves the last error unchanged, and out is written only on success.
    if (!name) return false;
    char buf[PATH_MAX];
    if (!realpath(name, buf)) {
        _pl_set_last_error_from_errno();
        return false;
    }
    out = buf;
    return true;
}

std::string _pl_module_folder(void) {
    Dl_info info;
    // Its own address makes dladdr name the module containing this code.
    if (dladdr(reinterpret_cast<void *>(&_pl_module_folder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) return path.substr(0, slash + 1);
    }
    return "./";
}
