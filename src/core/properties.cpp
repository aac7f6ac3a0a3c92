// Placeholder until the property table is written.
#include "core/properties.h"

void _qv_set_property(BarcodeState *, uint16_t, const void *) {}
void _qv_get_property(BarcodeState *, uint16_t, void *) {}
void _qv_set_property_defaults(BarcodeState *) {}
