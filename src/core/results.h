// The result store: candidates, the found list and the hand-out arrays.
#pragma once

struct BarcodeState;

void _qv_init_results(BarcodeState *state);
void _qv_free_result_arrays(BarcodeState *state);
void _qv_clear_result_arrays(BarcodeState *state);
