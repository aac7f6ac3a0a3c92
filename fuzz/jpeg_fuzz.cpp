// libFuzzer target over the jpeg entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/jpeg/).
#include "entries/jpeg_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::JpegInput(data, size); }
