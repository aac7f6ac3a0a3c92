// The library under test as the benchmark parts load it: the shared object
// given by --lib, opened at run time so that any build of it can be measured,
// its exports looked up by name. An export the build does not have is null, and
// each part says what it could not measure.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string &path) {
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) std::fprintf(stderr, "bench: cannot load %s: %s\n", path.c_str(), dlerror());
    }
    ~LoadedLibrary() {
        if (lib_) dlclose(lib_);
    }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    bool loaded() const { return lib_ != nullptr; }
    // The export of that name as a function of type F, or null.
    template <typename F>
    F get(const char *name) const {
        return lib_ ? reinterpret_cast<F>(dlsym(lib_, name)) : nullptr;
    }
    template <typename F>
    void get(F &fn, const char *name) const {
        fn = get<F>(name);
    }
    // Calls the instance setter of that name (mtSet<Name>) when the build has it.
    void set(void *instance, const char *setter, int32_t value) const {
        auto fn = get<int32_t (*)(void *, int32_t)>(setter);
        if (fn && instance) fn(instance, value);
    }

private:
    void *lib_ = nullptr;
};
