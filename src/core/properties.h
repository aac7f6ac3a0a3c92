// The property table and the two operations that every setting passes through.
//
// A property value always travels by pointer; the kind of the caller's variable is
// fixed per id:
//   16-bit ids         uint16_t (set and get)
//   LineJump, TimeOut  int32_t
//   UpperRatio/Lower   float (get writes 0.0; set is ignored)
//   texts              set: the text itself (const char *, may be null for heap texts);
//                      get: a char * variable that receives the state's own text
//   ScanRect           int32_t[4]: left, top, right, bottom
//   DataMatrixParams   set: a text "a,b,c"; get writes nothing
//   UseRunCache, UseScaledFaxCoords, FilePathEncoding: set takes the first byte of the
//                      caller's variable; get writes a uint16_t
#pragma once

#include <cstddef>
#include <cstdint>

struct BarcodeState;

// Sets property id from the caller's variable (its kind is fixed per id).
// Unassigned ids and the read-only ones change nothing.
void _qv_set_property(BarcodeState *state, uint16_t id, const void *value);
// Writes property id into the caller's variable; unassigned ids and a few
// internal ones write nothing.
void _qv_get_property(BarcodeState *state, uint16_t id, void *result);
// Puts every property of a freshly made state (and its current block) at its default.
void _qv_set_property_defaults(BarcodeState *state);

// ---- Read-only view of the table (listing programs, tests) ----

struct QvPropertyInfo {
    uint16_t id;
    const char *name;
    char valueType[32];     // "16-bit", "32-bit", "text[260]", "heap text", ...
    const char *storedIn;   // "block", "state" or "nowhere"
    char defaultText[32];   // the default as a caller would write it: 5000, "", none, 4, 5, 5
    const char *meaning;    // what the property does, in a caller's words
    const char *values;     // the values it takes and what they mean
};

// Number of rows in the table (every assigned id, numbered and internal).
size_t _qv_property_count(void);
// Row i (0-based, in id order); false when i is out of range.
bool _qv_property_info(size_t i, QvPropertyInfo *info);
// Whether id is an assigned property.
bool _qv_property_is_assigned(uint16_t id);
