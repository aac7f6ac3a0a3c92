// libFuzzer target over the tiff entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/tiff/).
#include "entries/tiff_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::TiffInput(data, size); }
