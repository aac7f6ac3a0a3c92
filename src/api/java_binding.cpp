// The Java binding: the native methods of the class Kavrel.Barcode.
//
// The prototypes come from the header javac writes for the class, so the compiler
// holds every definition here to the class's declaration. The property methods are
// not written out: the class's Get<Name>/Set<Name> methods, listed from that header
// at build time, are expanded over the library's accessor list, which gives each
// its kind; a method for a name the list lacks, or of a kind Java has no form for,
// does not compile.
//
// Every method works through the mt* exports on a session the binding handed out,
// and refuses a handle that is not one (0, freed, never made) and null strings.
#include <jni.h>

#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "Kavrel_Barcode.h"
#include "api/java_support.h"
#include "core/instance.h"
#include "kavrelbarcode.h"

namespace {

BarcodeInstance *live(jlong handle) { return _qv_java_session(static_cast<int64_t>(handle)); }

// A Java string as UTF-8; false for null and for text holding U+0000.
bool utf8Of(JNIEnv *env, jstring text, std::string &out) {
    if (!text) return false;
    const jsize length = env->GetStringLength(text);
    static_assert(sizeof(jchar) == sizeof(uint16_t), "jchar is a UTF-16 code unit");
    // No C++ exception may cross into the JVM: a text too long for memory is refused.
    try {
        std::vector<jchar> units(static_cast<size_t>(length));
        if (length > 0) env->GetStringRegion(text, 0, length, units.data());
        if (env->ExceptionCheck()) return false;
        return _qv_utf16_to_utf8(reinterpret_cast<const uint16_t *>(units.data()), units.size(), out);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The library's text as a new Java string; ill-formed UTF-8 becomes U+FFFD.
jstring javaString(JNIEnv *env, const char *text) {
    std::u16string units;
    try {
        _qv_utf8_to_utf16(text, units);
    } catch (const std::bad_alloc &) {
        // An empty text would pass for "no result": the caller gets the JVM's error.
        jclass error = env->FindClass("java/lang/OutOfMemoryError");
        if (error) env->ThrowNew(error, "no memory for the text");
        return nullptr;
    }
    return env->NewString(reinterpret_cast<const jchar *>(units.data()), static_cast<jsize>(units.size()));
}

// A result index as the getters take it. Outside the 16-bit range it is no index
// of any result: 0 then, rather than its low 16 bits naming another result.
int16_t resultIndex(jint index) {
    return index >= 1 && index <= INT16_MAX ? static_cast<int16_t>(index) : int16_t(0);
}

// ---- Property methods, by accessor kind ----
//
// Switches (kinds 1 to 3) return the whole value given, the other 16-bit
// properties (kind 4) the value cut to a signed 16-bit number; kinds 1 and 3 read
// back unsigned, kinds 2 and 4 signed. Kind 5 is 32 bits both ways.
struct K1 {};
struct K2 {};
struct K3 {};
struct K4 {};
struct K5 {};
struct K6 {};

template <typename Kind>
struct JavaForm;

template <>
struct JavaForm<K1> {
    using Value = jint;
    template <typename Get>
    static jint get(BarcodeInstance *i, Get g) { return i ? static_cast<jint>(static_cast<uint16_t>(g(i))) : 0; }
    template <typename Set>
    static jint set(BarcodeInstance *i, jint v, Set s) {
        if (i) s(i, v);
        return v;
    }
};
template <>
struct JavaForm<K3> : JavaForm<K1> {};
template <>
struct JavaForm<K2> {
    using Value = jint;
    template <typename Get>
    static jint get(BarcodeInstance *i, Get g) { return i ? static_cast<jint>(static_cast<int16_t>(g(i))) : 0; }
    template <typename Set>
    static jint set(BarcodeInstance *i, jint v, Set s) {
        if (i) s(i, v);
        return v;
    }
};
template <>
struct JavaForm<K4> {
    using Value = jint;
    template <typename Get>
    static jint get(BarcodeInstance *i, Get g) { return i ? static_cast<jint>(static_cast<int16_t>(g(i))) : 0; }
    template <typename Set>
    static jint set(BarcodeInstance *i, jint v, Set s) {
        if (i) s(i, v);
        return static_cast<int16_t>(v);
    }
};
template <>
struct JavaForm<K5> {
    using Value = jint;
    template <typename Get>
    static jint get(BarcodeInstance *i, Get g) { return i ? static_cast<jint>(g(i)) : 0; }
    template <typename Set>
    static jint set(BarcodeInstance *i, jint v, Set s) {
        if (i) s(i, v);
        return v;
    }
};
template <>
struct JavaForm<K6> {
    using Value = jstring;
    template <typename Get>
    static jstring get(JNIEnv *env, BarcodeInstance *i, Get g) { return javaString(env, i ? g(i) : ""); }
    template <typename Set>
    static jstring set(JNIEnv *env, BarcodeInstance *i, jstring v, Set s) {
        std::string text;
        if (i && utf8Of(env, v, text)) s(i, text.c_str());
        return v;
    }
};

// The accessor list's kinds; those with no Java form stay undefined.
using JavaKind_K1 = K1;
using JavaKind_K2 = K2;
using JavaKind_K3 = K3;
using JavaKind_K4 = K4;
using JavaKind_K4_CACHED = K4;
using JavaKind_K4_CACHED_NZ = K4;
using JavaKind_K4_FROM_CACHE = K4;
using JavaKind_K4_MT_ONLY = K4;
using JavaKind_K5 = K5;
using JavaKind_K6 = K6;
using JavaKind_K6_PASSWORD = K6;

// KindOf_<Name>: the Java form of each name in the accessor list.
#define KB_JAVA_KIND_K1(Name) using KindOf_##Name = JavaKind_K1;
#define KB_JAVA_KIND_K2(Name) using KindOf_##Name = JavaKind_K2;
#define KB_JAVA_KIND_K3(Name) using KindOf_##Name = JavaKind_K3;
#define KB_JAVA_KIND_K4(Name) using KindOf_##Name = JavaKind_K4;
#define KB_JAVA_KIND_K4_CACHED(Name) using KindOf_##Name = JavaKind_K4_CACHED;
#define KB_JAVA_KIND_K4_CACHED_NZ(Name) using KindOf_##Name = JavaKind_K4_CACHED_NZ;
#define KB_JAVA_KIND_K4_FROM_CACHE(Name) using KindOf_##Name = JavaKind_K4_FROM_CACHE;
#define KB_JAVA_KIND_K4_MT_ONLY(Name) using KindOf_##Name = JavaKind_K4_MT_ONLY;
#define KB_JAVA_KIND_K5(Name) using KindOf_##Name = JavaKind_K5;
#define KB_JAVA_KIND_K6(Name) using KindOf_##Name = JavaKind_K6;
#define KB_JAVA_KIND_K6_PASSWORD(Name) using KindOf_##Name = JavaKind_K6_PASSWORD;
#define KB_JAVA_KIND_K7(Name)
#define KB_JAVA_KIND_PHOTOMETRIC(Name)
#define KB_JAVA_KIND_SCANRECT(Name)
#define KB_JAVA_KIND_SCANRECT_A(Name)
#define KB_JAVA_KIND_LINEJUMP_A(Name)
#define KB_ACCESSOR(kind, Name, id, cachedField) KB_JAVA_KIND_##kind(Name)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR

template <typename Kind>
struct Dispatch {
    template <typename Get>
    static jint get(JNIEnv *, jlong h, Get g) { return JavaForm<Kind>::get(live(h), g); }
    template <typename Set>
    static jint set(JNIEnv *, jlong h, jint v, Set s) { return JavaForm<Kind>::set(live(h), v, s); }
};
template <>
struct Dispatch<K6> {
    template <typename Get>
    static jstring get(JNIEnv *env, jlong h, Get g) { return JavaForm<K6>::get(env, live(h), g); }
    template <typename Set>
    static jstring set(JNIEnv *env, jlong h, jstring v, Set s) { return JavaForm<K6>::set(env, live(h), v, s); }
};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_Kavrel_Barcode_CreateSession(JNIEnv *, jobject) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(_qv_java_create_session()));
}

JNIEXPORT void JNICALL Java_Kavrel_Barcode_FreeSession(JNIEnv *, jobject, jlong handle) {
    _qv_java_free_session(static_cast<int64_t>(handle));
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoScanBarCode(JNIEnv *env, jobject, jlong handle, jstring fileName) {
    BarcodeInstance *instance = live(handle);
    if (!instance) return -1;
    std::string name;
    // A name that cannot be passed is scanned as no name: the scan fails with its
    // error code and no result of an earlier scan stays readable.
    const bool usable = utf8Of(env, fileName, name);
    if (env->ExceptionCheck()) return -1;
    return static_cast<jint>(static_cast<int16_t>(mtScanBarCode(instance, usable ? name.c_str() : nullptr)));
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoLoadXMLSettings(JNIEnv *env, jobject, jlong handle, jstring text) {
    BarcodeInstance *instance = live(handle);
    std::string settings;
    if (!instance || !utf8Of(env, text, settings)) return 0;
    return mtLoadXMLSettings(instance, settings.c_str(), 0) == 1 ? 1 : 0;
}

JNIEXPORT jstring JNICALL Java_Kavrel_Barcode_DoGetBarString(JNIEnv *env, jobject, jlong handle, jint index) {
    BarcodeInstance *instance = live(handle);
    return javaString(env, instance ? mtGetBarString(instance, resultIndex(index)) : "");
}

JNIEXPORT jstring JNICALL Java_Kavrel_Barcode_DoGetBarStringType(JNIEnv *env, jobject, jlong handle, jint index) {
    BarcodeInstance *instance = live(handle);
    return javaString(env, instance ? mtGetBarStringType(instance, resultIndex(index)) : "");
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoGetBarStringRect(JNIEnv *, jobject, jlong handle, jint index,
                                                              jint which) {
    BarcodeInstance *instance = live(handle);
    if (!instance) return -1;
    // The position getter writes the corners only for a result it has; these
    // stay then, and no corner is made up.
    int32_t l = INT32_MIN, t = INT32_MIN, r = INT32_MIN, b = INT32_MIN;
    const int16_t page = mtGetBarStringPos(instance, resultIndex(index), &l, &t, &r, &b);
    const bool written = l != INT32_MIN;
    switch (which) {
    case 1: return written ? l : -1;
    case 2: return written ? t : -1;
    case 3: return written ? r - l : -1;
    case 4: return written ? b - t : -1;
    default: return page;
    }
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoSetScanRect(JNIEnv *, jobject, jlong handle, jint left, jint top,
                                                         jint right, jint bottom, jint mode) {
    BarcodeInstance *instance = live(handle);
    if (!instance) return 0;
    return mtSetScanRect(instance, left, top, right, bottom, static_cast<uint16_t>(mode));
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoGetLastError(JNIEnv *, jobject, jlong handle) {
    BarcodeInstance *instance = live(handle);
    return instance ? mtGetLastError(instance) : 0;
}

JNIEXPORT jint JNICALL Java_Kavrel_Barcode_DoGetLastWinError(JNIEnv *, jobject, jlong handle) {
    BarcodeInstance *instance = live(handle);
    return instance ? mtGetLastWinError(instance) : 0;
}

#define KB_JAVA_GETTER(Name)                                                                                   \
    JNIEXPORT JavaForm<KindOf_##Name>::Value JNICALL Java_Kavrel_Barcode_Get##Name(JNIEnv *env, jobject,     \
                                                                                    jlong handle) {           \
        return Dispatch<KindOf_##Name>::get(env, handle, [](BarcodeInstance *i) { return mtGet##Name(i); });  \
    }
#define KB_JAVA_SETTER(Name)                                                                                   \
    JNIEXPORT JavaForm<KindOf_##Name>::Value JNICALL Java_Kavrel_Barcode_Set##Name(                            \
        JNIEnv *env, jobject, jlong handle, JavaForm<KindOf_##Name>::Value value) {                           \
        return Dispatch<KindOf_##Name>::set(env, handle, value,                                                \
                                            [](BarcodeInstance *i, auto v) { return mtSet##Name(i, v); });     \
    }
#include "kavrel_barcode_java_properties.inc"
#undef KB_JAVA_GETTER
#undef KB_JAVA_SETTER

}  // extern "C"
