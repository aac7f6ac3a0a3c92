// Placeholder until the result store is built: the session record calls these.
#include "core/results.h"

#include "core/state.h"

void _qv_init_results(BarcodeState *) {}
void _qv_free_result_arrays(BarcodeState *) {}
void _qv_clear_result_arrays(BarcodeState *state) {
    state->pCandidates = nullptr;
    state->ppFound = nullptr;
    state->pDatabarHalves = nullptr;
    state->pDatabarSegments = nullptr;
    state->pPdf417Candidates = nullptr;
    state->nResultCapacity = 0;
}
