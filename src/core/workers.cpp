// Worker threads. Until scans spread over threads no worker is ever started, so
// stopping them has nothing to join; the stop wait is kept for when they are.
#include "core/workers.h"

#include "core/state.h"

void _qv_stop_workers(BarcodeState *state) {
    for (int k = 0; k < QV_MAX_WORKERS; ++k) {
        WorkerSlot &slot = state->workers[k];
        if (!slot.hThread && !slot.pSession) continue;
        slot.bStop.store(1, std::memory_order_relaxed);
        if (state->stopWaitMs != 0 && slot.hGo) SetEvent(slot.hGo);
        if (slot.hThread) {
            if (state->stopWaitMs != 0)
                WaitForSingleObject(slot.hThread, state->stopWaitMs < 0 ? INFINITE : (DWORD)state->stopWaitMs);
            CloseHandle(slot.hThread);
            slot.hThread = nullptr;
        }
        if (slot.hGo) CloseHandle(slot.hGo);
        if (slot.hDone) CloseHandle(slot.hDone);
        slot.hGo = slot.hDone = nullptr;
    }
}

void _qv_set_thread_stop_wait(BarcodeState *state, int32_t milliseconds) {
    if (state) state->stopWaitMs = milliseconds;
}
