// The debug trace file. One stream is shared by a state and its worker copies;
// it is reference counted so that a new trace name never leaves a copy writing
// to a closed stream.
#pragma once

#include <atomic>
#include <cstdio>

struct BarcodeState;

struct TraceStream {
    FILE *fp;
    std::atomic<int> refs;
};

// Opens name for writing (replacing it) and makes it the state's trace stream;
// the state's previous stream is released first. Returns 0 when the file cannot
// be created (tracing is then off).
int _qv_trace_open(BarcodeState *state, const char *name);
// Drops the state's reference; the file closes when the last holder lets go.
void _qv_trace_close(BarcodeState *state);
// Takes a reference for a worker copy (returns the stream, or null).
TraceStream *_qv_trace_share(TraceStream *stream);
void _qv_trace_release(TraceStream *stream);

// Writes one formatted line. The format is always one of the library's own texts.
void _qv_trace_write(BarcodeState *state, const char *format, ...) __attribute__((format(printf, 2, 3)));
void _qv_trace_flush(BarcodeState *state);

// Formats nothing unless a trace file is open: the scan's hot loops trace freely.
#define QV_TRACE(state, ...)                                         \
    do {                                                             \
        if ((state)->pTraceFile) _qv_trace_write((state), __VA_ARGS__); \
    } while (0)
