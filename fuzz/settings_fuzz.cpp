// libFuzzer target over the settings entry, which the ordinary tests also feed their
// regression cases to (tests/fuzz_regressions/settings/).
#include "entries/settings_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return kbfuzz::SettingsInput(data, size); }
