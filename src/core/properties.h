// The property table and the two operations that every setting passes through.
#pragma once

#include <cstddef>
#include <cstdint>

struct BarcodeState;

// Sets property id from the caller's variable (its kind is fixed per id).
// Unassigned ids change nothing.
void _qv_set_property(BarcodeState *state, uint16_t id, const void *value);
// Writes property id into the caller's variable; some ids write nothing.
void _qv_get_property(BarcodeState *state, uint16_t id, void *result);
// Puts every property of a freshly made state (and its first block) at its default.
void _qv_set_property_defaults(BarcodeState *state);
