// libtiff's warning and error handlers. They are process-wide: every state sets
// them from its ShowTifMessages when it is made and whenever its results are
// reset, so the last scan to start decides for all threads.
#include <cstdarg>
#include <cstdio>

#include "core/state.h"
#include "files/tiff_loader.h"
#include "platform/winlike.h"

void _qv_tiff_message_box(const char *, const char *format, va_list args) {
    char text[1024];
    text[0] = 0;
    // format is libtiff's own message text; file names reach it only as arguments.
    if (format) std::vsnprintf(text, sizeof text, format, args);
    _pl_message("TIF Error/Warning Message", text);
}

TIFFErrorHandler _qv_set_tiff_handlers(int flag) {
    const TIFFErrorHandler handler = flag ? _qv_tiff_message_box : nullptr;
    TIFFSetWarningHandler(handler);
    return TIFFSetErrorHandler(handler);
}

void _qv_set_tiff_handlers(BarcodeState *state) { _qv_set_tiff_handlers(state && state->ShowTifMessages ? 1 : 0); }
