// The built library exports exactly the names callers compile against.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Exports that are not property accessors. Add each new export here as it lands.
const char *const kOtherExports[] = {
    // PDF pages.
    "mtLoadPDFImage",
    "qvLoadPDFImage",
    "mtLoadPDFImageH",
    "qvLoadPDFImageH",
    "GetPdfInfo",
    "mtSetPDFTool",
    "mtGetPDFTool",
    "qvSetPDFTool",
    "qvGetPDFTool",
    // PDF writer.
    "tessaplexHelperA",
    "mtCreateBarcodeInstance",
    "mtDestroyBarcodeInstance",
    "mtGetLastError",
    "mtGetLastWinError",
    "qvGetLastError",
    "qvGetLastWinError",
    // Bitmap handles for Linux callers.
    "kbCreateBitmap",
    "kbDeleteBitmap",
    "kbGetBitmapInfo",
    "kbGetBitmapPixels",
    "kbCreatePackedDib",
    "kbFreeGlobal",
    // Scans.
    "qvScanBarCode",
    "mtScanBarCode",
    "qvScanBarCodeFromDIB",
    "mtScanBarCodeFromDIB",
    "qvScanBarCodeFromBitmap",
    "mtScanBarCodeFromBitmap",
    "mtScanBarCodeFromBitmapA",
    "qvScanBarCodeFromBitmapDump",
    "mtScanBarCodeFromBitmapDump",
    "mtScanBarCodeFromHandle",
    // Background scans.
    "qvScanBarCodeInBackground",
    "mtScanBarCodeInBackground",
    "qvScanBarCodeWait",
    "mtScanBarCodeWait",
    "qvScanBarCodeAbort",
    "mtScanBarCodeAbort",
    "qvGetProgress",
    "mtGetProgress",
    "qvGetBarCodeCount",
    "mtGetBarCodeCount",
    "qvGetScanExitCode",
    "mtGetScanExitCode",
    // Result getters.
    "qvGetBarString",
    "mtGetBarString",
    "qvGetBarStringA",
    "mtGetBarStringA",
    "mtGetRawBarString",
    "qvGetBarStringType",
    "mtGetBarStringType",
    "qvGetBarStringPos",
    "mtGetBarStringPos",
    "mtGetBarStringPage",
    "mtGetBarStringTlx",
    "mtGetBarStringTly",
    "mtGetBarStringBrx",
    "mtGetBarStringBry",
    "qvGetBarStringDirection",
    "mtGetBarStringDirection",
    "qvGetBarCodeConfidence",
    "mtGetBarCodeConfidence",
    "qvGetBarStringQualityScore",
    "mtGetBarStringQualityScore",
    // Image loaders.
    "mtLoadJPEGImage",
    "qvLoadJPEGImage",
    "mtLoadPNGImage",
    "qvLoadPNGImage",
    "mtLoadGIFImage",
    "qvLoadGIFImage",
    "qvLibBarCodeFree",
    // Settings files.
    "mtLoadXMLSettings",
    "qvLoadXMLSettings",
    "mtExportXMLSettings",
    "qvExportXMLSettings",
    // Sessions, the TIFF page loaders, the bitmap writers and the utilities.
    "win32QVCreateBarCodeSession",
    "win32QVFreeBarCodeSession",
    "win32QVReadBarCode",
    "win32QVSetParameter",
    "win32QVGetParameter",
    "mtLoadTIFImage",
    "qvLoadTIFImage",
    "qvGetTIFPageCount",
    "qvSaveBitmap",
    "qvSaveDIBtoBMP",
    "RegisterOCX",
    "MySystem",
    "qvConvertCode39Extended",
    "qvSetTempFolder",
    "qvDemoHelperA",
    "tessaplexHelperB",
    "tessaplexHelperC",
    // Results files and batch jobs.
    "mtSaveResults",
    "qvSaveResults",
    "mtProcessXML",
    "qvProcessXML",
#ifdef KB_JAVA_BINDING
    // Java binding: the session and result methods of Kavrel.Barcode.
    "Java_Kavrel_Barcode_CreateSession",
    "Java_Kavrel_Barcode_FreeSession",
    "Java_Kavrel_Barcode_DoScanBarCode",
    "Java_Kavrel_Barcode_DoLoadXMLSettings",
    "Java_Kavrel_Barcode_DoGetBarString",
    "Java_Kavrel_Barcode_DoGetBarStringType",
    "Java_Kavrel_Barcode_DoGetBarStringRect",
    "Java_Kavrel_Barcode_DoSetScanRect",
    "Java_Kavrel_Barcode_DoGetLastError",
    "Java_Kavrel_Barcode_DoGetLastWinError",
#endif
};

#ifdef KB_JAVA_BINDING
// The property methods the class declares, as the build listed them from its header.
std::set<std::string> javaPropertyNames() {
    std::set<std::string> names;
// The included list is made of calls to these two macros, and each call expands here to one
// insert. KB_JAVA_GETTER(X) adds Java_Kavrel_Barcode_GetX and KB_JAVA_SETTER(X) adds
// Java_Kavrel_Barcode_SetX.
#define KB_JAVA_GETTER(Name) names.insert("Java_Kavrel_Barcode_Get" #Name);
#define KB_JAVA_SETTER(Name) names.insert("Java_Kavrel_Barcode_Set" #Name);
#include "kavrel_barcode_java_properties.inc"
#undef KB_JAVA_GETTER
#undef KB_JAVA_SETTER
    return names;
}
#endif


// Builds the expected accessor names by expanding the property list header with a macro that
// records names, so a property added to the list is expected in the library without any edit here.
// Only a new kind needs a NAMES_ macro of its own; without one the expansion does not compile.
std::set<std::string> accessorNames() {
    std::set<std::string> names;
    auto four = [&](const char *n) {
        for (const char *prefix : {"qvGet", "qvSet", "mtGet", "mtSet"}) names.insert(std::string(prefix) + n);
    };
    // For properties with no qv* forms: two names instead of four.
    auto mtPair = [&](const char *n) {
        names.insert(std::string("mtGet") + n);
        names.insert(std::string("mtSet") + n);
    };
#define NAMES_K1(Name) four(#Name);
#define NAMES_K2(Name) four(#Name);
#define NAMES_K3(Name) four(#Name);
#define NAMES_K4(Name) four(#Name);
#define NAMES_K4_CACHED(Name) four(#Name);
#define NAMES_K4_CACHED_NZ(Name) four(#Name);
#define NAMES_K4_FROM_CACHE(Name) four(#Name);
#define NAMES_K4_MT_ONLY(Name) mtPair(#Name);
#define NAMES_K5(Name) four(#Name);
#define NAMES_K6(Name) four(#Name);
#define NAMES_K6_PASSWORD(Name) four(#Name);
#define NAMES_K7(Name) four(#Name);
#define NAMES_PHOTOMETRIC(Name) four(#Name);
// Setters only, so an entry of this kind adds two names and no getter is expected for it.
#define NAMES_SCANRECT(Name) \
    names.insert("qvSet" #Name); \
    names.insert("mtSet" #Name);
#define NAMES_SCANRECT_A(Name) names.insert("mtSet" #Name);
#define NAMES_LINEJUMP_A(Name) mtPair(#Name);
// Pastes the entry's kind onto NAMES_ to choose the macro: kind SCANRECT with name ScanRect
// becomes NAMES_SCANRECT(ScanRect), which adds qvSetScanRect and mtSetScanRect. The id and the
// cached field play no part in the names.
#define KB_ACCESSOR(kind, Name, id, cachedField) NAMES_##kind(Name)
#include "kavrelbarcode_accessor_list.h"
#undef KB_ACCESSOR
    return names;
}

// The defined dynamic symbols of the library, as the loader sees them.
bool exportedNames(std::set<std::string> &out, std::string &error) {
    // KB_LIBRARY_PATH has to be a string literal, as it is joined to its neighbours at compile
    // time. Sending stderr into the pipe lets a failure report carry nm's own message.
    const std::string command = "nm -D --defined-only '" KB_LIBRARY_PATH "' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        error = "cannot run nm";
        return false;
    }
    char line[1024];
    std::string all;
    while (std::fgets(line, sizeof line, p)) {
        all += line;
        std::istringstream fields(line);
        std::string address, type, name;
        // A symbol line has three fields, address, type and name, and only the name is kept. Words
        // of an error message may land in the set too, but nm then ends with a non-zero status and
        // the caller stops before using it.
        if (fields >> address >> type >> name) out.insert(name);
    }
    // The exit status is known only once the pipe has been read to its end and closed, so success
    // is decided here and not in the loop.
    int status = pclose(p);
    if (status != 0) {
        error = "nm failed: " + all;
        return false;
    }
    return true;
}

}  // namespace

TEST(Exports, AccessorListHasTheFourHundredAndThreeNames) {
    const std::set<std::string> names = accessorNames();
    // The set drops repeated names, so a property listed twice does not raise the count.
    // SCANRECT_A is the one kind that adds a single name, while the others add two or four, which
    // is how the total can be odd.
    EXPECT_EQ(names.size(), 403u);
    // No property has qv* accessors for ShowCodabarStartStop, nor getters for ScanRect.
    EXPECT_EQ(names.count("qvGetShowCodabarStartStop"), 0u);
    EXPECT_EQ(names.count("mtGetShowCodabarStartStop"), 1u);
    EXPECT_EQ(names.count("qvGetScanRect"), 0u);
    EXPECT_EQ(names.count("mtSetScanRectA"), 1u);
    EXPECT_EQ(names.count("qvGetLineJumpA"), 0u);
}

TEST(Exports, LibraryExportsExactlyTheExpectedNames) {
    std::set<std::string> exported;
    std::string error;
    // Fatal, because an empty or partial set would report nearly every expected name as missing.
    ASSERT_TRUE(exportedNames(exported, error)) << error;
    std::set<std::string> expected = accessorNames();
    for (const char *name : kOtherExports) expected.insert(name);
#ifdef KB_JAVA_BINDING
    const std::set<std::string> java = javaPropertyNames();
    EXPECT_EQ(java.size(), 140u) << "70 Set/Get pairs";
    expected.insert(java.begin(), java.end());
#endif

    // Both loops use non-fatal checks, so one run lists every missing and every unexpected name
    // together.
    for (const std::string &name : expected) EXPECT_EQ(exported.count(name), 1u) << "missing export " << name;
    for (const std::string &name : exported) {
        if (expected.count(name)) continue;
        // rfind with start position 0 can match only at the front, so this asks whether the name
        // begins with _Z, the prefix of mangled C++ names. Such a symbol is a C++ function or
        // object that was left visible.
        if (name.rfind("_Z", 0) == 0) {
            ADD_FAILURE() << "C++-mangled name exported: " << name;
        } else {
            ADD_FAILURE() << "unexpected export " << name;
        }
    }
}
