// libFuzzer target over the scan entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/scan/).
#include "entries/scan_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::ScanInput(data, size); }
