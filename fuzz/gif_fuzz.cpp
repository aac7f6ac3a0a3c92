// libFuzzer target over the gif entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/gif/).
#include "entries/gif_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::GifInput(data, size); }
