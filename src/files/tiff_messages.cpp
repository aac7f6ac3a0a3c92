// libtiff's warning and error handlers. Until the TIFF loader is built there is
// nothing to install.
#include "core/state.h"

void _qv_set_tiff_handlers(BarcodeState *) {}
