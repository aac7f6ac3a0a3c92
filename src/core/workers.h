// Worker threads of a state.
#pragma once

#include <cstdint>

struct BarcodeState;

// Stops and frees every worker thread of the state with its copy, waiting
// stopWaitMs for each (0: only flag it and close its events).
void _qv_stop_workers(BarcodeState *state);
void _qv_set_thread_stop_wait(BarcodeState *state, int32_t milliseconds);
