// Scan-line runs and the run cache.
#pragma once

struct BarcodeState;

void _qv_flush_run_cache(BarcodeState *state);
