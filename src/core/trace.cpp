/*
 * Manages the life of the trace stream by a reference count: opening starts it at one, each share
 * adds one, and the release that finds one left closes the file.
 */
#include "core/trace.h"

#include <cstdarg>
#include <new>

#include "core/state.h"
#include "platform/files.h"

int _qv_trace_open(BarcodeState *state, const char *name) {
    // Must precede the open: if this was the last reference, buffered text is flushed before a
    // file of the same name is replaced.
    _qv_trace_close(state);
    FILE *fp = _pl_fopen(name, "w");
    if (!fp) return 0;
    auto *stream = new (std::nothrow) TraceStream;
    if (!stream) {
        fclose(fp);
        return 0;
    }
    stream->fp = fp;
    stream->refs.store(1, std::memory_order_relaxed);
    state->pTraceFile = stream;
    return 1;
}

void _qv_trace_close(BarcodeState *state) {
    TraceStream *stream = state->pTraceFile;
    state->pTraceFile = nullptr;
    _qv_trace_release(stream);
}

TraceStream *_qv_trace_share(TraceStream *stream) {
    // Relaxed suffices because the caller's side already holds a reference, so the count cannot
    // reach zero meanwhile.
    if (stream) stream->refs.fetch_add(1, std::memory_order_relaxed);
    return stream;
}

void _qv_trace_release(TraceStream *stream) {
    if (!stream) return;
    // fetch_sub returns the count before subtracting, so 1 means the last holder; acq_rel orders
    // the other holders' use of the stream before the delete.
    if (stream->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        fclose(stream->fp);
        delete stream;
    }
}

void _qv_trace_write(BarcodeState *state, const char *format, ...) {
    TraceStream *stream = state->pTraceFile;
    if (!stream) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stream->fp, format, ap);
    va_end(ap);
}

void _qv_trace_flush(BarcodeState *state) {
    if (state->pTraceFile) fflush(state->pTraceFile->fp);
}
