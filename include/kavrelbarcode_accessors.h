/*
 * kavrelbarcode_accessors.h - the property accessors of the qv* and mt* families.
 *
 * Every property a caller may touch has qvGet<Name>/qvSet<Name> (the process-wide
 * instance) and mtGet<Name>/mtSet<Name> (an instance from mtCreateBarcodeInstance).
 * A setter returns the value it was given, before any clamping of the property:
 * mtSetMaxThreads(instance, 40) returns 40 and stores 16. No accessor sets the last
 * error. The declarations below come from kavrelbarcode_accessor_list.h, which says
 * which property has which shape.
 */
#ifndef KAVRELBARCODE_ACCESSORS_H
#define KAVRELBARCODE_ACCESSORS_H

/* QV_API and BarcodeInstance come from the main header, which includes this one at
   its end; included on its own, this header brings the main one in first. */
#include "kavrelbarcode.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KB_DECL_PAIR(T_GET, T_ARG, T_RET, Name)                                   \
    QV_API T_GET qvGet##Name(void);                                               \
    QV_API T_RET qvSet##Name(T_ARG value);                                        \
    QV_API T_GET mtGet##Name(BarcodeInstance *instance);                          \
    QV_API T_RET mtSet##Name(BarcodeInstance *instance, T_ARG value);

#define KB_DECL_K1(Name) KB_DECL_PAIR(int32_t, int32_t, int32_t, Name)
#define KB_DECL_K2(Name) KB_DECL_PAIR(int32_t, int32_t, int32_t, Name)
#define KB_DECL_K3(Name) KB_DECL_PAIR(int32_t, uint16_t, int32_t, Name)
#define KB_DECL_K4(Name) KB_DECL_PAIR(uint16_t, uint16_t, uint16_t, Name)
#define KB_DECL_K4_CACHED(Name) KB_DECL_K4(Name)
#define KB_DECL_K4_CACHED_NZ(Name) KB_DECL_K4(Name)
#define KB_DECL_K4_FROM_CACHE(Name) KB_DECL_K4(Name)
#define KB_DECL_K4_MT_ONLY(Name)                                                  \
    QV_API uint16_t mtGet##Name(BarcodeInstance *instance);                       \
    QV_API uint16_t mtSet##Name(BarcodeInstance *instance, uint16_t value);
#define KB_DECL_K5(Name) KB_DECL_PAIR(int32_t, int32_t, int32_t, Name)
#define KB_DECL_K6(Name) KB_DECL_PAIR(const char *, const char *, const char *, Name)
#define KB_DECL_K6_PASSWORD(Name) KB_DECL_K6(Name)
#define KB_DECL_K7(Name) KB_DECL_PAIR(float, double, double, Name)
#define KB_DECL_PHOTOMETRIC(Name) KB_DECL_PAIR(int32_t, int16_t, int32_t, Name)
#define KB_DECL_SCANRECT(Name)                                                    \
    QV_API int32_t qvSet##Name(int32_t left, int32_t top, int32_t right, int32_t bottom, \
                               uint16_t mode);                                    \
    QV_API int32_t mtSet##Name(BarcodeInstance *instance, int32_t left, int32_t top, \
                               int32_t right, int32_t bottom, uint16_t mode);
#define KB_DECL_SCANRECT_A(Name)                                                  \
    QV_API int32_t mtSet##Name(BarcodeInstance *instance, int32_t left, int32_t top, \
                               int32_t right, int32_t bottom, uint16_t mode);
#define KB_DECL_LINEJUMP_A(Name)                                                  \
    QV_API int16_t mtGet##Name(BarcodeInstance *instance);                        \
    QV_API int16_t mtSet##Name(BarcodeInstance *instance, int16_t value);

#define KB_ACCESSOR(kind, Name, id, cachedField) KB_DECL_##kind(Name)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR

#undef KB_DECL_PAIR
#undef KB_DECL_K1
#undef KB_DECL_K2
#undef KB_DECL_K3
#undef KB_DECL_K4
#undef KB_DECL_K4_CACHED
#undef KB_DECL_K4_CACHED_NZ
#undef KB_DECL_K4_FROM_CACHE
#undef KB_DECL_K4_MT_ONLY
#undef KB_DECL_K5
#undef KB_DECL_K6
#undef KB_DECL_K6_PASSWORD
#undef KB_DECL_K7
#undef KB_DECL_PHOTOMETRIC
#undef KB_DECL_SCANRECT
#undef KB_DECL_SCANRECT_A
#undef KB_DECL_LINEJUMP_A

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_ACCESSORS_H */
