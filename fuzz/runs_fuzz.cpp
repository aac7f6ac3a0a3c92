// libFuzzer target over the runs entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/runs/).
#include "entries/runs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::RunsInput(data, size); }
