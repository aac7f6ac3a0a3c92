// The exported property accessors: widths and signedness at the boundary, the
// setters that keep the instance's cache in step, and the accessors of their own shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/instance.h"
#include "core/properties.h"
#include "kavrelbarcode.h"

namespace {

// Reads a two-byte property through the property operation, so the result shows the session's
// state and not what an exported getter makes of it. The 0x5A5A fill makes a read that wrote
// nothing stand out, where a zero could pass for a real value.
uint16_t prop16(BarcodeInstance *inst, uint16_t id) {
    uint16_t v = 0x5A5A;
    _qv_get_property(inst->pSession, id, &v);
    return v;
}
// The four-byte counterpart of prop16. The fill also shows a write that is too narrow: if only the
// low half of -123456 (0xFFFE1DC0) arrived, the result would keep 0x5A5A in its upper half and the
// comparison would fail.
int32_t prop32(BarcodeInstance *inst, uint16_t id) {
    int32_t v = 0x5A5A5A5A;
    _qv_get_property(inst->pSession, id, &v);
    return v;
}

// Finds the table's name for an id by a linear walk. An id that is not in the table gives an empty
// text, not null, so the string comparison reports an ordinary mismatch.
const char *tableName(uint16_t id) {
    for (size_t i = 0; i < _qv_property_count(); ++i) {
        QvPropertyInfo info;
        _qv_property_info(i, &info);
        if (info.id == id) return info.name;
    }
    return "";
}

// Owns one instance for the length of a test. A failed ASSERT returns from the test body at once,
// and the destructor still releases the instance then.
struct Instance {
    BarcodeInstance *p = mtCreateBarcodeInstance();
    ~Instance() { mtDestroyBarcodeInstance(p); }
};

}  // namespace

// Setters of these kinds echo the full 32-bit argument, while the getter shows what was stored.
// Kinds 1 and 2 keep the low 16 bits, so 0x10001 reads back as 1. They differ in widening: 0xFFFF
// reads as 65535 for kind 1 and as -1 for kind 2. UseRunCache keeps one byte, so 0x1FF reads as
// 255. Kind 5 keeps all 32 bits.
TEST(Accessors, WideningOfTheThirtyTwoBitKinds) {
    struct Case {
        const char *what;
        int32_t (*set)(BarcodeInstance *, int32_t);
        int32_t (*get)(BarcodeInstance *);
        // The argument, the setter's own return value, and what the getter gives afterwards.
        int32_t in, returned, read;
    };
    static const Case cases[] = {
        {"kind 1", mtSetReadCode39, mtGetReadCode39, 0x10001, 0x10001, 1},
        {"kind 1", mtSetReadCode39, mtGetReadCode39, 0xFFFF, 0xFFFF, 65535},
        {"kind 1", mtSetReadCode39, mtGetReadCode39, -1, -1, 65535},
        {"kind 2", mtSetUseFastScan, mtGetUseFastScan, 0xFFFF, 0xFFFF, -1},
        {"kind 2", mtSetUseFastScan, mtGetUseFastScan, 0x10001, 0x10001, 1},
        {"kind 2", mtSetQRCodeAutoMedianFilter, mtGetQRCodeAutoMedianFilter, 0x8000, 0x8000, -32768},
        {"kind 2 byte", mtSetUseRunCache, mtGetUseRunCache, 0x1FF, 0x1FF, 255},
        {"kind 5", mtSetLineJump, mtGetLineJump, -7, -7, -7},
        {"kind 5", mtSetTimeOut, mtGetTimeOut, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    // The kind labels repeat, so the index in the message is what identifies the failing row.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(c.set(inst.p, c.in), c.returned) << "case " << i << " " << c.what;
        EXPECT_EQ(c.get(inst.p), c.read) << "case " << i << " " << c.what;
    }
}

// Separates the setter's echo from the stored value. MaxThreads given 40 returns 40 but reads back
// 16, SkewTolerance 9 reads back 5, and SkewLineJump 0 is raised to 1. MinLength and
// Code128DebugMode take 0xFFFF unchanged, so the clamps belong to single properties and not to the
// kind.
TEST(Accessors, WideningOfTheSixteenBitKinds) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    // Kind 3: 16 bits in, zero-extended out.
    EXPECT_EQ(mtSetDespeckle(inst.p, 0xFFFF), 65535);
    EXPECT_EQ(mtGetDespeckle(inst.p), 65535);
    // Kind 4: 16 bits both ways; the setter returns what it was given, before the clamp.
    struct Case {
        uint16_t (*set)(BarcodeInstance *, uint16_t);
        uint16_t (*get)(BarcodeInstance *);
        uint16_t in, returned, read;
    };
    static const Case cases[] = {
        {mtSetMinLength, mtGetMinLength, 0xFFFF, 0xFFFF, 0xFFFF},
        {mtSetMaxThreads, mtGetMaxThreads, 40, 40, 16},
        {mtSetSkewTolerance, mtGetSkewTolerance, 9, 9, 5},
        {mtSetSkewLineJump, mtGetSkewLineJump, 0, 0, 1},
        {mtSetCode128DebugMode, mtGetCode128DebugMode, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].set(inst.p, cases[i].in), cases[i].returned) << "case " << i;
        EXPECT_EQ(cases[i].get(inst.p), cases[i].read) << "case " << i;
    }
}

TEST(Accessors, TextsAndRatios) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    // A local array has an address of its own, which the two pointer comparisons below depend on.
    char pattern[] = "^[0-9]+$";
    // Both sides are character pointers, so this compares addresses: the setter hands back the
    // caller's own pointer.
    EXPECT_EQ(mtSetPattern(inst.p, pattern), pattern);
    const char *back = mtGetPattern(inst.p);
    // The getter must return different storage holding the same text, which shows that the library
    // keeps its own copy.
    EXPECT_NE(back, pattern);
    EXPECT_STREQ(back, "^[0-9]+$");
    // The std::string on the right makes this a comparison of text, not of addresses.
    EXPECT_EQ(mtSetTifSplitValues(inst.p, "1=A"), std::string("1=A"));
    EXPECT_STREQ(mtGetTifSplitValues(inst.p), "1=A");
    // Null is a valid value for this property, and the getter gives null back, not an empty text.
    EXPECT_EQ(mtSetTifSplitValues(inst.p, nullptr), nullptr);
    EXPECT_EQ(mtGetTifSplitValues(inst.p), nullptr);
    // Kind 7: the double given comes back, the ratio is ignored, even one beyond float range.
    for (double v : {2.5, -1e300, 1e300}) {
        // The echo is compared as a double. 1e300 is far beyond the largest float, about 3.4e38,
        // so passing the value through a float on its way back would fail here.
        EXPECT_EQ(mtSetLowerRatio(inst.p, v), v);
        EXPECT_EQ(mtSetUpperRatio(inst.p, v), v);
        EXPECT_EQ(mtGetLowerRatio(inst.p), 0.0f);
        EXPECT_EQ(mtGetUpperRatio(inst.p), 0.0f);
    }
    EXPECT_EQ(qvGetLowerRatio(), 0.0f);
}

// The accessor list is expanded once with a checking macro for each kind, and every expansion adds
// the number of exports it stands for to a counter. The total at the end shows that the list and
// the macros agree. The blocks use two instances: a fresh one for the mt calls and the
// process-wide one for the qv calls.
TEST(Accessors, EveryAccessorReachesItsOwnPropertyInItsWidth) {
    // Each export of the list, on a fresh instance and on the process-wide one, is
    // checked against the property operation: right id, right width, right family.
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    // Other tests in the same program share this instance, so the numeric blocks save its value
    // first and put it back afterwards.
    BarcodeInstance *global = _qv_global_instance();
    ASSERT_NE(global, nullptr);
    // The text property with id 12 is given a file path, so the test works in a new directory of
    // its own and removes it at the end.
    char dir[] = "/tmp/kb_acc_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string traceName = std::string(dir) + "/t.txt";
    int checked = 0;
    // As a number this is 291. Its two bytes differ and neither is zero, so losing the upper byte
    // shows: UseRunCache gives 0x23.
    const uint16_t v16 = 0x0123;  // survives every clamp but SkewTolerance/SkewSpeed/MaxThreads

// Ties the accessor's name to the table's name for the same id, so a wrong id in the list fails
// even when both properties have the same width.
#define CHECK_NAME(Name, id) EXPECT_STREQ(tableName(id), #Name) << "accessor " #Name " uses id " #id

// UseRunCache keeps only the first byte of what it is given.
#define EXPECT12(id) uint16_t(id == 74 ? 0x23 : v16)
// The first value, 0x50123, has bits above the low 16: the setter must echo them and the property
// must hold only 0x0123. The second, 0xFFFF, sets the sign bit, so the getter must give -1 with
// signExtend and 65535 without. The expected value is worked out from the stored one, which lets
// UseRunCache, holding 0xFF, expect 255. The four counted exports are the mt and qv setter and
// getter.
#define CHECK_K12(Name, id, signExtend)                                                            \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, 0x50000 | v16), 0x50000 | v16) << #Name;                    \
        uint16_t raw = prop16(inst.p, id);                                                         \
        EXPECT_EQ(raw, EXPECT12(id)) << #Name;                                                     \
        mtSet##Name(inst.p, 0xFFFF);                                                               \
        raw = prop16(inst.p, id);                                                                  \
        EXPECT_EQ(mtGet##Name(inst.p), signExtend ? int32_t(int16_t(raw)) : int32_t(raw)) << #Name; \
        int32_t saved = mtGet##Name(global);                                                       \
        EXPECT_EQ(qvSet##Name(v16), v16) << #Name;                                                 \
        EXPECT_EQ(prop16(global, id), EXPECT12(id)) << #Name;                                      \
        EXPECT_EQ(qvGet##Name(), int32_t(EXPECT12(id))) << #Name;                                  \
        mtSet##Name(global, saved);                                                                \
        checked += 4;                                                                              \
    }
// Kinds 1 and 2 share one check and differ only in how the getter widens. The cache argument is
// unused here, but it has to be accepted because KB_ACCESSOR passes the same arguments to all
// kinds.
#define CHECK_K1(Name, id, cache) CHECK_K12(Name, id, false)
#define CHECK_K2(Name, id, cache) CHECK_K12(Name, id, true)
// 0x8123 has its top bit set, so a getter that sign-extended it would give -32477 and not 33059.
#define CHECK_K3(Name, id, cache)                                                                  \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, 0x8123), 0x8123) << #Name;                                   \
        EXPECT_EQ(prop16(inst.p, id), 0x8123) << #Name;                                            \
        EXPECT_EQ(mtGet##Name(inst.p), 0x8123) << #Name;                                           \
        uint16_t saved = prop16(global, id);                                                       \
        EXPECT_EQ(qvSet##Name(v16), v16) << #Name;                                                 \
        EXPECT_EQ(qvGet##Name(), v16) << #Name;                                                    \
        mtSet##Name(global, saved);                                                                \
        checked += 4;                                                                              \
    }
// The mt half of the kind 4 check. It stands apart from the qv half because some properties have
// no qv accessors. The setter must echo v16 unclamped, while the property and the getter must both
// show expectRead.
#define CHECK_K4_ON(Name, id, expectRead)                                                          \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, v16), v16) << #Name;                                         \
        EXPECT_EQ(prop16(inst.p, id), expectRead) << #Name;                                        \
        EXPECT_EQ(mtGet##Name(inst.p), expectRead) << #Name;                                       \
        checked += 2;                                                                              \
    }
// The qv half, which works only on the process-wide instance and restores it. Each half counts two
// exports, so a full kind 4 property adds four.
#define CHECK_K4_QV(Name, id, expectRead)                                                          \
    {                                                                                              \
        uint16_t saved = mtGet##Name(global);                                                      \
        EXPECT_EQ(qvSet##Name(v16), v16) << #Name;                                                 \
        EXPECT_EQ(prop16(global, id), expectRead) << #Name;                                        \
        EXPECT_EQ(qvGet##Name(), expectRead) << #Name;                                             \
        mtSet##Name(global, saved);                                                                \
        checked += 2;                                                                              \
    }
// The two ids whose range does not reach 291: it is clamped to 5 at id 36 and to 16 at id 116.
#define EXPECT4(id) (id == 36 ? 5 : id == 116 ? 16 : v16)
#define CHECK_K4(Name, id, cache) CHECK_K4_ON(Name, id, EXPECT4(id)) CHECK_K4_QV(Name, id, EXPECT4(id))
// The cache argument is the name of a BarcodeInstance field, pasted into the member access. The qv
// half touches only the process-wide instance, so the field of inst still holds what the mt setter
// wrote.
#define CHECK_K4_CACHED(Name, id, cache)                                                           \
    CHECK_K4(Name, id, cache) EXPECT_EQ(inst.p->cache, v16) << #Name;
// v16 is not zero, so this kind behaves like the plain cached one here. Zero has a test of its own
// below.
#define CHECK_K4_CACHED_NZ(Name, id, cache) CHECK_K4_CACHED(Name, id, cache)
#define CHECK_K4_FROM_CACHE(Name, id, cache) CHECK_K4_CACHED(Name, id, cache)
// Counts two exports, as there is no qv pair to call. It expects v16 itself, so a clamped property
// could not use this kind as it stands.
#define CHECK_K4_MT_ONLY(Name, id, cache) CHECK_K4_ON(Name, id, v16)
// Both values need more than 16 bits. Cut to 16, -123456 would read as 7616 and 77777 as 12241, so
// a narrow store or getter is caught.
#define CHECK_K5(Name, id, cache)                                                                  \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, -123456), -123456) << #Name;                                 \
        EXPECT_EQ(prop32(inst.p, id), -123456) << #Name;                                           \
        EXPECT_EQ(mtGet##Name(inst.p), -123456) << #Name;                                          \
        int32_t saved = mtGet##Name(global);                                                       \
        EXPECT_EQ(qvSet##Name(77777), 77777) << #Name;                                             \
        EXPECT_EQ(prop32(global, id), 77777) << #Name;                                             \
        EXPECT_EQ(qvGet##Name(), 77777) << #Name;                                                  \
        mtSet##Name(global, saved);                                                                \
        checked += 4;                                                                              \
    }
// The setter must return the caller's pointer, and the getter a different pointer with equal text.
// The null check is an ASSERT because building a string comparison from a null pointer is not
// allowed. Texts are not saved: both instances are reset to an empty text, or to null for id 67.
#define CHECK_K6(Name, id, cache)                                                                  \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        const std::string given = id == 12 ? traceName : std::string("text of " #Name);           \
        EXPECT_EQ(mtSet##Name(inst.p, given.c_str()), given.c_str()) << #Name;                     \
        const char *back = mtGet##Name(inst.p);                                                    \
        ASSERT_NE(back, nullptr) << #Name;                                                         \
        EXPECT_NE(back, given.c_str()) << #Name;                                                   \
        EXPECT_EQ(given, back) << #Name;                                                           \
        mtSet##Name(inst.p, id == 67 ? nullptr : "");                                              \
        EXPECT_EQ(qvSet##Name(given.c_str()), given.c_str()) << #Name;                             \
        EXPECT_EQ(given, qvGet##Name()) << #Name;                                                  \
        qvSet##Name(id == 67 ? nullptr : "");                                                      \
        checked += 4;                                                                              \
    }
// The text behaviour is the same as for kind 6. The extra copy in the instance is checked in the
// password test below.
#define CHECK_K6_PASSWORD(Name, id, cache) CHECK_K6(Name, id, cache)
// The setter echoes the double, yet the getter stays at 0.0f, since the ratio is accepted and not
// kept.
#define CHECK_K7(Name, id, cache)                                                                  \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, 0.25), 0.25);                                                \
        EXPECT_EQ(mtGet##Name(inst.p), 0.0f);                                                      \
        EXPECT_EQ(qvSet##Name(0.5), 0.5);                                                          \
        EXPECT_EQ(qvGet##Name(), 0.0f);                                                            \
        checked += 4;                                                                              \
    }
// Has a block of its own because the setter takes a signed 16-bit value while the getter returns
// 32 bits, hence the cast when the saved value is put back.
#define CHECK_PHOTOMETRIC(Name, id, cache)                                                         \
    {                                                                                              \
        CHECK_NAME(Name, id);                                                                      \
        EXPECT_EQ(mtSet##Name(inst.p, 5), 5);                                                      \
        EXPECT_EQ(prop16(inst.p, id), 5);                                                          \
        EXPECT_EQ(mtGet##Name(inst.p), 5);                                                         \
        int32_t saved = qvGet##Name();                                                             \
        EXPECT_EQ(qvSet##Name(3), 3);                                                              \
        EXPECT_EQ(qvGet##Name(), 3);                                                               \
        EXPECT_EQ(prop16(global, id), 3);                                                          \
        qvSet##Name(static_cast<int16_t>(saved));                                                  \
        checked += 4;                                                                              \
    }
#define CHECK_SCANRECT(Name, id, cache) checked += 2;  // below, with the rectangle's own test
// Counts one export, since this form exists only as an mt setter.
#define CHECK_SCANRECT_A(Name, id, cache) checked += 1;
// LineJumpA is a second pair of accessors for the LineJump property, so the table name is compared
// with LineJump and CHECK_NAME cannot be used. The values are checked in LineJumpSixteenBitPair.
#define CHECK_LINEJUMP_A(Name, id, cache)                                                          \
    {                                                                                              \
        EXPECT_STREQ(tableName(id), "LineJump");                                                   \
        checked += 2;                                                                              \
    }
// The kind is pasted onto CHECK_ to choose the macro, so a new kind in the list does not compile
// until it has a CHECK_ macro here.
#define KB_ACCESSOR(kind, Name, id, cachedField) CHECK_##kind(Name, id, cachedField)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR

    // The number has to move with the list: one more plain four-way property makes it 407, here
    // and in exports_test.cpp.
    EXPECT_EQ(checked, 403);  // every export of the list was reached
    // The file goes first, because rmdir removes only an empty directory.
    unlink(traceName.c_str());
    rmdir(dir);
}

// These setters write two places, the session's property and a field of the instance. 0xFFF1 is
// close to the 16-bit limit, so a clamp on either side would break the equality.
TEST(Accessors, CacheWritingSettersKeepStateAndCacheInStep) {
    struct Case {
        const char *name;
        uint16_t (*set)(BarcodeInstance *, uint16_t);
        uint16_t id;
        // A pointer to member, so that one loop can check a different field for each row.
        uint16_t BarcodeInstance::*cache;
    };
    static const Case cases[] = {
        {"PdfDpi", mtSetPdfDpi, 59, &BarcodeInstance::cachedPdfDpi},
        {"PdfBpp", mtSetPdfBpp, 58, &BarcodeInstance::cachedPdfBpp},
        {"PdfImageExtractOptions", mtSetPdfImageExtractOptions, 78, &BarcodeInstance::cachedPdfImageExtractOptions},
        {"PdfImageRasterOptions", mtSetPdfImageRasterOptions, 80, &BarcodeInstance::cachedPdfImageRasterOptions},
        {"PdfLocking", mtSetPdfLocking, 128, &BarcodeInstance::cachedPdfLocking},
        {"BitmapResolution", mtSetBitmapResolution, 61, &BarcodeInstance::cachedBitmapResolution},
    };
    for (const Case &c : cases) {
        Instance inst;
        ASSERT_NE(inst.p, nullptr);
        EXPECT_EQ(c.set(inst.p, 0xFFF1), 0xFFF1) << c.name;
        EXPECT_EQ(inst.p->*c.cache, 0xFFF1) << c.name;
        EXPECT_EQ(prop16(inst.p, c.id), 0xFFF1) << c.name;
        // The property operation alone has no cache side effect.
        const uint16_t v = 7;
        // Writes 7 to the session only. The cached field must stay at 0xFFF1, so code that uses
        // the property operation directly has to update the field itself if the two are to agree.
        _qv_set_property(inst.p->pSession, c.id, &v);
        EXPECT_EQ(inst.p->*c.cache, 0xFFF1) << c.name;
    }
}

// Zero is echoed by the setter but leaves the earlier 150 in place. The getter, the property and
// the cached field are all checked, because a zero let through to just one of them would put them
// out of step.
TEST(Accessors, PdfDpiAndPdfBppIgnoreZero) {
    struct Case {
        uint16_t (*set)(BarcodeInstance *, uint16_t);
        uint16_t (*get)(BarcodeInstance *);
        uint16_t id;
        uint16_t BarcodeInstance::*cache;
    };
    static const Case cases[] = {
        {mtSetPdfDpi, mtGetPdfDpi, 59, &BarcodeInstance::cachedPdfDpi},
        {mtSetPdfBpp, mtGetPdfBpp, 58, &BarcodeInstance::cachedPdfBpp},
    };
    for (const Case &c : cases) {
        Instance inst;
        ASSERT_NE(inst.p, nullptr);
        EXPECT_EQ(c.set(inst.p, 150), 150);
        EXPECT_EQ(c.set(inst.p, 0), 0);
        EXPECT_EQ(c.get(inst.p), 150) << c.id;
        EXPECT_EQ(prop16(inst.p, c.id), 150) << c.id;
        EXPECT_EQ(inst.p->*c.cache, 150) << c.id;
    }
}

TEST(Accessors, BitmapResolutionAndPhotometricReadTheCache) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    // Read before anything is set, so this pins the default of 200 that the property check at the
    // end relies on.
    EXPECT_EQ(mtGetBitmapResolution(inst.p), 200);
    // The argument is signed 16-bit, so 0xFFFF arrives as -1. The getter gives -1 as well, while
    // the raw property shows the same bits as 0xFFFF.
    EXPECT_EQ(mtSetPhotometric(inst.p, static_cast<int16_t>(0xFFFF)), -1);
    EXPECT_EQ(mtGetPhotometric(inst.p), -1);
    EXPECT_EQ(prop16(inst.p, 60), 0xFFFF);
    // A ".bmp" scan overwrites the cache from the file; the getters report that.
    inst.p->cachedBitmapResolution = 72;
    inst.p->cachedPhotometric = 1;
    EXPECT_EQ(mtGetBitmapResolution(inst.p), 72);
    EXPECT_EQ(mtGetPhotometric(inst.p), 1);
    // The properties still hold the configured values although the getters now report 72 and 1:
    // changing the cache does not write back.
    EXPECT_EQ(prop16(inst.p, 61), 200);
    EXPECT_EQ(prop16(inst.p, 60), 0xFFFF);
}

TEST(Accessors, PasswordSetterKeepsTheInstanceCopyBounded) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    EXPECT_EQ(mtSetPdfPassword(inst.p, "secret"), std::string("secret"));
    EXPECT_STREQ(inst.p->szPdfPasswordCopy, "secret");
    // Longer than the limit on purpose: of 600 characters, 511 must remain in the property and in
    // the instance's copy alike.
    const std::string longPassword(600, 'p');
    mtSetPdfPassword(inst.p, longPassword.c_str());
    EXPECT_EQ(std::strlen(mtGetPdfPassword(inst.p)), 511u);
    EXPECT_EQ(std::strlen(inst.p->szPdfPasswordCopy), 511u);
    EXPECT_EQ(inst.p->szPdfTool[0], 'v');  // the field after the copy is intact
    // An empty password must clear the copy too, or the long one from the step before would remain
    // there.
    mtSetPdfPassword(inst.p, "");
    EXPECT_STREQ(inst.p->szPdfPasswordCopy, "");
}

// The setters return 1 and store two properties: the four edges under id 26, in the order left,
// top, right, bottom, and the mode under id 39. Both forms are run with mode 0 and 1, and edges of
// -1 must be stored as given.
TEST(Accessors, ScanRectSettersSetModeThenRectangle) {
    struct Case {
        int32_t (*set)(BarcodeInstance *, int32_t, int32_t, int32_t, int32_t, uint16_t);
        int32_t l, t, r, b;
        uint16_t mode;
    };
    static const Case cases[] = {
        {mtSetScanRect, 10, 20, 300, 400, 0},
        {mtSetScanRect, 5, 6, 50, 60, 1},
        {mtSetScanRectA, -1, -1, -1, -1, 0},
        {mtSetScanRectA, 0, 0, 100, 100, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        Instance inst;
        ASSERT_NE(inst.p, nullptr);
        EXPECT_EQ(c.set(inst.p, c.l, c.t, c.r, c.b, c.mode), 1) << "case " << i;
        // Property 26 fills four 32-bit values, so the buffer must have room for all of them.
        int32_t rect[4] = {0, 0, 0, 0};
        _qv_get_property(inst.p->pSession, 26, rect);
        EXPECT_EQ(rect[0], c.l) << "case " << i;
        EXPECT_EQ(rect[1], c.t) << "case " << i;
        EXPECT_EQ(rect[2], c.r) << "case " << i;
        EXPECT_EQ(rect[3], c.b) << "case " << i;
        EXPECT_EQ(prop16(inst.p, 39), c.mode) << "case " << i;
    }
    BarcodeInstance *global = _qv_global_instance();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(qvSetScanRect(1, 2, 3, 4, 1), 1);
    EXPECT_EQ(global->pSession->ScanRect.v[2], 3);
    EXPECT_EQ(prop16(global, 39), 1);
    // Leaves the shared instance with edges of -1 and mode 0, so the small rectangle does not
    // carry over into later tests.
    qvSetScanRect(-1, -1, -1, -1, 0);
}

// Both pairs work on the one 32-bit property with id 3. The 16-bit setter widens with sign, so -2
// is stored as -2 and not as 65534.
TEST(Accessors, LineJumpSixteenBitPair) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    EXPECT_EQ(mtSetLineJumpA(inst.p, -2), -2);
    EXPECT_EQ(mtGetLineJump(inst.p), -2);  // stored sign-extended
    // The 16-bit getter returns the low half only: 0x12345 reads as 0x2345.
    mtSetLineJump(inst.p, 0x12345);
    EXPECT_EQ(mtGetLineJumpA(inst.p), 0x2345);
    EXPECT_EQ(mtSetLineJumpA(inst.p, 3), 3);
    EXPECT_EQ(prop32(inst.p, 3), 3);
}

// Sets different values on both sides and reads the other one each time. The own instance must
// still show its default of 4 after the process-wide one is set to 9, and setting 11 there must
// leave the 9 alone.
TEST(Accessors, ProcessWideAndOwnInstancesAreSeparate) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    const uint16_t saved = qvGetMinLength();
    qvSetMinLength(9);
    EXPECT_EQ(mtGetMinLength(inst.p), 4);
    mtSetMinLength(inst.p, 11);
    EXPECT_EQ(qvGetMinLength(), 9);
    // Restores the shared instance for the tests that follow.
    qvSetMinLength(saved);
}
