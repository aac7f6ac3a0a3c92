// The qv* and mt* property accessors, one set per line of the accessor list.
//
// Each is a thin layer over the property operations; what the exports fix is the
// width and signedness at the boundary. A setter's result is computed from its
// argument, never read back, so it is the value before the property's clamp.
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "core/instance.h"
#include "core/properties.h"
#include "kavrelbarcode.h"

namespace {

// An instance without a session (the process-wide one when the library could not
// make it) reads as zeros and ignores every setting rather than crashing the caller.
BarcodeState *sessionOf(BarcodeInstance *instance) { return instance ? instance->pSession : nullptr; }

uint16_t get16(BarcodeInstance *instance, uint16_t id) {
    uint16_t v = 0;
    _qv_get_property(sessionOf(instance), id, &v);
    return v;
}
void set16(BarcodeInstance *instance, uint16_t id, uint16_t value) {
    _qv_set_property(sessionOf(instance), id, &value);
}
int32_t get32(BarcodeInstance *instance, uint16_t id) {
    int32_t v = 0;
    _qv_get_property(sessionOf(instance), id, &v);
    return v;
}
void set32(BarcodeInstance *instance, uint16_t id, int32_t value) {
    _qv_set_property(sessionOf(instance), id, &value);
}
const char *getText(BarcodeInstance *instance, uint16_t id) {
    const char *text = nullptr;
    _qv_get_property(sessionOf(instance), id, &text);
    return text;
}
void setText(BarcodeInstance *instance, uint16_t id, const char *text) {
    _qv_set_property(sessionOf(instance), id, text);
}

// A 16-bit property whose setter keeps one of the instance's cached copies in step.
void set16Cached(BarcodeInstance *instance, uint16_t id, uint16_t value, uint16_t BarcodeInstance::*cache) {
    set16(instance, id, value);
    if (instance) instance->*cache = value;
}

// The ratio is ignored, but the conversion must stay defined for any double a
// caller passes: values beyond the float range are held at its ends.
float toFloat(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

int32_t setScanRect(BarcodeInstance *instance, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint16_t mode) {
    set16(instance, 39, mode);
    const int32_t rect[4] = {left, top, right, bottom};
    _qv_set_property(sessionOf(instance), 26, rect);
    return 1;
}

}  // namespace

// ---- One definition macro per accessor shape ----

#define KB_DEF_PAIR(Name, T_GET, T_ARG, T_RET, GET_BODY, SET_BODY)                         \
    QV_API T_GET mtGet##Name(BarcodeInstance *instance) { GET_BODY }                       \
    QV_API T_RET mtSet##Name(BarcodeInstance *instance, T_ARG value) { SET_BODY }          \
    QV_API T_GET qvGet##Name(void) { return mtGet##Name(_qv_global_instance()); }          \
    QV_API T_RET qvSet##Name(T_ARG value) { return mtSet##Name(_qv_global_instance(), value); }

#define KB_DEF_K1(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, int32_t, int32_t, int32_t,                                           \
                return static_cast<int32_t>(get16(instance, id));,                         \
                set16(instance, id, static_cast<uint16_t>(value)); return value;)
#define KB_DEF_K2(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, int32_t, int32_t, int32_t,                                           \
                return static_cast<int16_t>(get16(instance, id));,                         \
                set16(instance, id, static_cast<uint16_t>(value)); return value;)
#define KB_DEF_K3(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, int32_t, uint16_t, int32_t,                                          \
                return static_cast<int32_t>(get16(instance, id));,                         \
                set16(instance, id, value); return static_cast<int32_t>(value);)
#define KB_DEF_K4(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, uint16_t, uint16_t, uint16_t, return get16(instance, id);,           \
                set16(instance, id, value); return value;)
#define KB_DEF_K4_CACHED(Name, id, cache)                                                  \
    KB_DEF_PAIR(Name, uint16_t, uint16_t, uint16_t, return get16(instance, id);,           \
                set16Cached(instance, id, value, &BarcodeInstance::cache); return value;)
// 0 would make the PDF road render nothing; the setter keeps the working value.
#define KB_DEF_K4_CACHED_NZ(Name, id, cache)                                               \
    KB_DEF_PAIR(Name, uint16_t, uint16_t, uint16_t, return get16(instance, id);,           \
                if (value != 0) set16Cached(instance, id, value, &BarcodeInstance::cache); \
                return value;)
// Caller bitmaps are read with the cached copy, which a ".bmp" scan overwrites from
// the file; the getter reports what the next bitmap scan will use.
#define KB_DEF_K4_FROM_CACHE(Name, id, cache)                                              \
    KB_DEF_PAIR(Name, uint16_t, uint16_t, uint16_t, return instance ? instance->cache : 0;, \
                set16Cached(instance, id, value, &BarcodeInstance::cache); return value;)
#define KB_DEF_K4_MT_ONLY(Name, id, cache)                                                 \
    QV_API uint16_t mtGet##Name(BarcodeInstance *instance) { return get16(instance, id); } \
    QV_API uint16_t mtSet##Name(BarcodeInstance *instance, uint16_t value) {               \
        set16(instance, id, value);                                                        \
        return value;                                                                      \
    }
#define KB_DEF_K5(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, int32_t, int32_t, int32_t, return get32(instance, id);,              \
                set32(instance, id, value); return value;)
#define KB_DEF_K6(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, const char *, const char *, const char *, return getText(instance, id);, \
                setText(instance, id, value); return value;)
// The PDF road opens files with the instance's copy of the password.
#define KB_DEF_K6_PASSWORD(Name, id, cache)                                                \
    KB_DEF_PAIR(Name, const char *, const char *, const char *, return getText(instance, id);, \
                setText(instance, id, value);                                              \
                if (instance) _qv_copy_text(instance->cache, sizeof instance->cache, getText(instance, id)); \
                return value;)
#define KB_DEF_K7(Name, id, cache)                                                         \
    KB_DEF_PAIR(Name, float, double, double,                                               \
                float v = 0.0f; _qv_get_property(sessionOf(instance), id, &v); return v;,  \
                float v = toFloat(value); _qv_set_property(sessionOf(instance), id, &v); \
                return value;)
#define KB_DEF_PHOTOMETRIC(Name, id, cache)                                                \
    KB_DEF_PAIR(Name, int32_t, int16_t, int32_t, return instance ? instance->cache : 0;,   \
                set16(instance, id, static_cast<uint16_t>(value));                         \
                if (instance) instance->cache = value; return value;)
#define KB_DEF_SCANRECT(Name, id, cache)                                                   \
    QV_API int32_t mtSet##Name(BarcodeInstance *instance, int32_t left, int32_t top, int32_t right, \
                               int32_t bottom, uint16_t mode) {                            \
        return setScanRect(instance, left, top, right, bottom, mode);                      \
    }                                                                                      \
    QV_API int32_t qvSet##Name(int32_t left, int32_t top, int32_t right, int32_t bottom, uint16_t mode) { \
        return setScanRect(_qv_global_instance(), left, top, right, bottom, mode);         \
    }
#define KB_DEF_SCANRECT_A(Name, id, cache)                                                 \
    QV_API int32_t mtSet##Name(BarcodeInstance *instance, int32_t left, int32_t top, int32_t right, \
                               int32_t bottom, uint16_t mode) {                            \
        return setScanRect(instance, left, top, right, bottom, mode);                      \
    }
#define KB_DEF_LINEJUMP_A(Name, id, cache)                                                 \
    QV_API int16_t mtGet##Name(BarcodeInstance *instance) {                                \
        return static_cast<int16_t>(get32(instance, id));                                  \
    }                                                                                      \
    QV_API int16_t mtSet##Name(BarcodeInstance *instance, int16_t value) {                 \
        set32(instance, id, value);                                                        \
        return value;                                                                      \
    }

extern "C" {

#define KB_ACCESSOR(kind, Name, id, cachedField) KB_DEF_##kind(Name, id, cachedField)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR

}  // extern "C"
