// Placeholder until the runs are built: the session record calls this.
#include "core/runs.h"

void _qv_flush_run_cache(BarcodeState *) {}
