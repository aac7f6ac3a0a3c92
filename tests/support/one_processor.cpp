// The test program runs as on a one-processor machine: every scan stays on the
// calling thread (MaxThreads is bounded by the processor count), so that the
// fakes and trace checks of the serial drivers see one thread. The tests of the
// worker threads ask for more processors themselves.
#include <gtest/gtest.h>

#include "platform/winlike.h"

namespace {

class OneProcessor : public ::testing::Environment {
public:
    void SetUp() override { _pl_set_processor_count_override(1); }
};

const ::testing::Environment *const g_oneProcessor = ::testing::AddGlobalTestEnvironment(new OneProcessor);

}  // namespace
