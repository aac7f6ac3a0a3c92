// Loading and unloading the shared library, as a host process would.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {
typedef void *(*CreateFn)(void);
typedef int (*DestroyFn)(void *);
typedef int (*LastErrorFn)(void);
}  // namespace

TEST(LibraryLoad, LoadCreateDestroyUnloadRepeatedly) {
    for (int round = 0; round < 3; ++round) {
        void *lib = dlopen(KB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto create = reinterpret_cast<CreateFn>(dlsym(lib, "mtCreateBarcodeInstance"));
        auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "mtDestroyBarcodeInstance"));
        auto lastError = reinterpret_cast<LastErrorFn>(dlsym(lib, "qvGetLastError"));
        ASSERT_TRUE(create && destroy && lastError);
        // The process-wide instance exists as soon as the library is loaded.
        EXPECT_EQ(lastError(), 0);
        for (int i = 0; i < 50; ++i) {
            void *inst = create();
            ASSERT_NE(inst, nullptr);
            EXPECT_EQ(destroy(inst), 0);
        }
        // Internal routines stay hidden.
        EXPECT_EQ(dlsym(lib, "_qv_set_property"), nullptr);
        EXPECT_EQ(dlsym(lib, "_qv_create_session"), nullptr);
        EXPECT_EQ(dlclose(lib), 0);
    }
}
