// Initialisation and release of the per-symbol reading record.
#include <cstdlib>

#include "core/state.h"
#include "linear/linear.h"

void _qv_init_barinfo(BarcodeState *session, BarInfo *info) {
    const BarcodeOptions *o = session->pOptions;
    info->slope = 0.0f;
    info->avgCharWidth = 0.0f;
    info->count = 0;
    info->unknownCount = 0;
    info->reportFlags = 0;
    info->countAtResync = 0;
    info->resyncStride = 0;
    info->adjustment = 0;
    info->bOwnsRuns = 0;
    // charX holds QV_MAX_RESYNC_CHARS positions and the window needs at least one.
    int chars = o->ResyncChars;
    if (chars < 1) chars = 1;
    if (chars > QV_MAX_RESYNC_CHARS) chars = QV_MAX_RESYNC_CHARS;
    info->resyncChars = chars;
    info->resyncRows = o->ResyncRows;
    info->minResyncs = o->MinResyncs;
    info->bResyncEnabled = 1;
    // Not in the reading state proper, but a reader that returns before its
    // first resync must be able to call the release functions safely.
    info->bSavedOwnsRuns = 0;
    info->pSavedRuns = nullptr;
}

void _qv_free_barinfo_runs(BarInfo *info) {
    if (info->bOwnsRuns) free(info->pRuns);
    info->bOwnsRuns = 0;
}

void _qv_resync_drop_saved_runs(BarInfo *info) {
    if (info->bSavedOwnsRuns) free(info->pSavedRuns);
    info->bSavedOwnsRuns = 0;
}
