// libtiff's warning and error messages reach the user only for a state whose
// ShowTifMessages is set.
//
// Scans run on several threads at once, each state with its own choice, so the
// choice never lives in libtiff's process-wide handlers: every handle the
// library opens carries its state's choice (per-handle handlers, given at the
// open), and libtiff's process-wide handlers are installed once and then left
// alone. Those serve the messages no handle carries (the split's, the page
// copier's and the PDF writer's own, an open that fails before a handle
// exists), deciding by the choice of the state that last started a scan, or a
// split, on the calling thread.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/state.h"
#include "files/tiff_loader.h"
#include "platform/winlike.h"

namespace {

thread_local bool t_showMessages = false;

void threadHandler(const char *module, const char *format, va_list args) {
    if (t_showMessages) _qv_tiff_message_box(module, format, args);
}

void installProcessHandlersOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        TIFFSetWarningHandler(threadHandler);
        TIFFSetErrorHandler(threadHandler);
    });
}

// A non-zero return keeps libtiff from passing the message on to the
// process-wide handlers as well.
int showOnHandle(TIFF *, void *, const char *module, const char *format, va_list args) {
    _qv_tiff_message_box(module, format, args);
    return 1;
}
int quietOnHandle(TIFF *, void *, const char *, const char *, va_list) { return 1; }

TIFFOpenOptions *makeOptions(TIFFErrorHandlerExtR handler) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, handler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, handler, nullptr);
    }
    return options;
}

}  // namespace

void _qv_tiff_message_box(const char *, const char *format, va_list args) {
    char text[1024];
    text[0] = 0;
    // format is libtiff's own message text; file names reach it only as arguments.
    if (format) std::vsnprintf(text, sizeof text, format, args);
    _pl_message("TIF Error/Warning Message", text);
}

TIFFErrorHandler _qv_set_tiff_handlers(int flag) {
    installProcessHandlersOnce();
    const TIFFErrorHandler before = t_showMessages ? _qv_tiff_message_box : nullptr;
    t_showMessages = flag != 0;
    return before;
}

void _qv_set_tiff_handlers(BarcodeState *state) { _qv_set_tiff_handlers(state && state->ShowTifMessages ? 1 : 0); }

TIFFOpenOptions *_qv_tiff_open_options(const BarcodeState *state) {
    installProcessHandlersOnce();
    // Made once and only read afterwards (libtiff copies them into each handle).
    static TIFFOpenOptions *const show = makeOptions(showOnHandle);
    static TIFFOpenOptions *const quiet = makeOptions(quietOnHandle);
    return state && state->ShowTifMessages ? show : quiet;
}
