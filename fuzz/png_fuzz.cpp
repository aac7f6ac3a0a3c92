// libFuzzer target over the png entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/png/).
#include "entries/png_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::PngInput(data, size); }
