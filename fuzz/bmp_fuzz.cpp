// libFuzzer target over the bmp entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/bmp/).
#include "entries/bmp_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::BmpInput(data, size); }
