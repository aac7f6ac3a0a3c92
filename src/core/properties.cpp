// The property table: one row per id says what the property is called, what kind of
// value it holds, where it lives, its default and its clamp. The set and get
// operations, the defaults and the listing all walk this one table; the handful of
// properties with side effects carry a flag instead of a hand-written case.
#include "core/properties.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "core/trace.h"

namespace {

// The kind fixes how many bytes are read from the caller's variable, how many are kept and how
// many are written back, and these can differ. A get writes 2 bytes for U16, Wide32, Byte,
// ByteTo16, Bit0 and TimedOut, 4 for I32 and Ratio, 16 for Rect, and one pointer for the two text
// kinds. A new kind needs a case in fieldFitsKind, set, get, the defaults and the listing.
enum class Kind : uint8_t {
    U16,       // 16-bit field, value taken unsigned
    I32,       // 32-bit field and value
    Wide32,    // 16-bit value taken unsigned into a 32-bit field; read back as its low 16 bits
    // A set takes 1 byte but a get writes 2, so a variable used for both must be 16 bits wide. On
    // a little-endian machine a 16-bit 256 therefore sets 0, because its first byte is 0.
    Byte,      // first byte of the caller's variable into a byte field; read back as 16 bits
    ByteTo16,  // first byte of the caller's variable kept as a 16-bit field
    // Such a row shares its field with another row, which owns the remaining bits and supplies the
    // default.
    Bit0,      // bit 0 of a 32-bit field, read back as 0 or 1
    Text,      // fixed text field, copied bounded
    HeapText,  // heap text owned by the state, or null
    Rect,      // the first four values of a BarcodeGeometry
    DmParams,  // three 16-bit values set from a text "a,b,c"
    Ratio,     // a float that is accepted and ignored; reads 0.0
    TimedOut,  // read only: the two time-out flags of the last page scan
};

// Block fields live in the object that state->pOptions points to, so they can be reached only
// while that pointer is set. State fields sit in BarcodeState itself. Nowhere marks rows without
// storage, for which fieldOf returns null.
enum class Where : uint8_t { Nowhere, Block, State };

// Bits for PropertyDef::flags, tested with &, so one row may carry several. They take effect in
// the set and get operations; writing the defaults ignores them.
enum : uint8_t {
    F_READS_NOTHING = 1,  // get leaves the caller's variable untouched
    // The link runs one way: setting Rotation to 2 stores 1 << 2 = 4 in ScanDirection, but setting
    // ScanDirection afterwards leaves Rotation as it was. Of the two, the later call decides the
    // direction.
    F_ROTATION = 2,       // 0..3 also choose the one ScanDirection they name
    F_TRACE = 4,          // the name opens or closes the trace file
    F_SPLIT_LENGTH = 8,   // keep tifSplitPathLength in step
};

// The members are filled by position in the table, and the AT_ and NOWHERE macros supply three of
// them at once, so changing the member order means changing the macros and the rows too.
struct PropertyDef {
    uint16_t id;
    const char *name;
    Kind kind;
    Where where;
    // The brace initialisation refuses a constant that does not fit, so a field lying beyond byte
    // 65535 of its struct stops the build instead of wrapping to a wrong address.
    uint16_t offset;  // into BarcodeOptions (Block) or BarcodeState (State)
    uint16_t size;    // bytes of the field; the capacity for texts
    // Signed, so that ScanRect can hold -1. Text, HeapText and DmParams rows ignore it when
    // defaults are written, and so does Bit0.
    int32_t def;
    // Applied to U16 and Wide32 rows alone; other kinds leave both at 0. A U16 row written with 0,
    // 0 would force every value to 0, so an unrestricted one needs 0, 0xFFFF.
    uint16_t lo, hi;  // clamp of 16-bit values
    uint8_t flags;
};

// Yields three initialisers, where, offset and size, taken from the same field name, so the three
// cannot disagree. Changing the field's type changes the size, which fieldFitsKind then checks
// against the kind.
#define AT_BLOCK(field) Where::Block, offsetof(BarcodeOptions, field), sizeof(BarcodeOptions::field)
#define AT_STATE(field) Where::State, offsetof(BarcodeState, field), sizeof(BarcodeState::field)
#define NOWHERE Where::Nowhere, 0, 0

// The common shapes: a plain 16-bit property of a block or of the state.
#define B16(id, name, def) {id, #name, Kind::U16, AT_BLOCK(name), def, 0, 0xFFFF, 0}
// The name serves both as the field and, through #name, as the text listed, so renaming a field
// renames the property too. Rows with another clamp, kind or flag, or with a listed name that is
// no C++ identifier, such as 2DTimeOutPcnt, are written out in full.
#define S16(id, name, def) {id, #name, Kind::U16, AT_STATE(name), def, 0, 0xFFFF, 0}

// Ids must ascend but may have gaps: 15, 30 and 91 to 99 are unassigned. A new row needs a row at
// the same position in kNotes and a new total in the assertion below, and an id above 1005 also
// needs a larger kMaxId. The build stops if one of these is left out.
constexpr PropertyDef kProperties[] = {
    {1, "UpperRatio", Kind::Ratio, NOWHERE, 0, 0, 0, 0},
    {2, "LowerRatio", Kind::Ratio, NOWHERE, 0, 0, 0, 0},
    {3, "LineJump", Kind::I32, AT_BLOCK(LineJump), 1, 0, 0, 0},
    B16(4, MinOccurrence, 2),
    S16(5, ShowTifMessages, 0),
    B16(6, MultipleRead, 1),
    {7, "Rotation", Kind::U16, AT_STATE(Rotation), 0, 0, 0xFFFF, F_ROTATION},
    B16(8, PrefOccurrence, 5),
    B16(9, Despeckle, 0),
    B16(10, NoiseReduction, 0),
    B16(11, QuietZoneSize, 0),
    {12, "DebugTraceFile", Kind::Text, AT_STATE(DebugTraceFile), 0, 0, 0, F_TRACE},
    B16(13, PageNo, 0),
    {14, "TifSplitPath", Kind::Text, AT_STATE(TifSplitPath), 0, 0, 0, F_SPLIT_LENGTH},
    B16(16, ReadCode39, 1),
    B16(17, ReadEAN13, 1),
    B16(18, ReadEAN8, 1),
    B16(19, ReadUPCA, 0),
    B16(20, ReadUPCE, 1),
    B16(21, ShowCheckDigit, 0),
    B16(22, Code39NeedStartStop, 1),
    B16(23, ReadCode128, 1),
    B16(24, ReadCode25, 1),
    B16(25, ColorThreshold, 0),
    {26, "ScanRect", Kind::Rect, AT_STATE(ScanRect), -1, 0, 0, 0},
    B16(27, ReadPatchCodes, 0),
    B16(28, ScanDirection, 15),
    B16(29, UseOverSampling, 0),
    B16(31, MinLength, 4),
    B16(32, MaxLength, 999),
    S16(33, TifSplitMode, 0),
    B16(34, ReadCodabar, 1),
    B16(35, ConvertUPCEToEAN13, 1),
    {36, "SkewTolerance", Kind::Wide32, AT_BLOCK(SkewTolerance), 0, 0, 5, 0},
    B16(37, ReadCode25ni, 0),
    B16(38, AllowDuplicateValues, 1),
    B16(39, ScanRectMode, 0),
    B16(40, MinSeparation, 180),
    B16(41, ExtendedCode39, 0),
    B16(42, Code39Checksum, 0),
    B16(43, ErrorCorrection, 0),
    B16(44, ReadNumeric, 0),
    {45, "Pattern", Kind::Text, AT_BLOCK(Pattern), 0, 0, 0, 0},
    B16(46, MinSpaceBarWidth, 0),
    B16(47, ReadPDF417, 0),
    B16(48, MedianFilter, 0),
    B16(49, Code25MinOccurrenceLength, 5),
    B16(50, WeightLongerBarcodes, 1),
    B16(51, Code25Checksum, 0),
    B16(52, Encoding, 3),
    B16(53, GammaCorrection, 100),
    {54, "SkewLineJump", Kind::U16, AT_BLOCK(SkewLineJump), 9, 1, 0xFFFF, 0},
    B16(55, MaxRectOverlap, 70),
    B16(56, ReadShortCode128, 0),
    B16(57, ReadMicroPDF417, 0),
    S16(58, PdfBpp, 8),
    S16(59, PdfDpi, 300),
    S16(60, Photometric, 0),
    S16(61, BitmapResolution, 200),
    B16(62, ShortCode128MinLength, 2),
    S16(63, Pdf417Debug, 0),
    B16(64, PatchCodeMinOccurrence, 30),
    B16(65, ReadDataMatrix, 0),
    B16(66, ShowCodabarStartStop, 1),
    {67, "TifSplitValues", Kind::HeapText, AT_STATE(TifSplitValues), 0, 0, 0, 0},
    B16(68, ColorProcessingLevel, 2),
    B16(69, ReadDatabar, 0),
    B16(70, UseOldCode128Algorithm, 0),
    B16(71, DatabarOptions, 255),
    {72, "ColorChunks", Kind::U16, AT_BLOCK(ColorChunks), 1, 1, 0xFFFF, 0},
    {73, "SkewSpeed", Kind::U16, AT_BLOCK(SkewSpeed), 3, 1, 5, 0},
    {74, "UseRunCache", Kind::Byte, AT_STATE(UseRunCache), 1, 0, 0, 0},
    B16(75, CodabarMaxVariance, 20),
    B16(76, ReadCode93, 0),
    S16(77, PdfImageOnly, 1),
    S16(78, PdfImageExtractOptions, 15),
    S16(79, PdfInput, 0),
    S16(80, PdfImageRasterOptions, 0),
    {81, "FilePathEncoding", Kind::ByteTo16, AT_STATE(FilePathEncoding), 0, 0, 0, 0},
    {82, "UseScaledFaxCoords", Kind::Byte, AT_STATE(UseScaledFaxCoords), 0, 0, 0, 0},
    B16(83, ReadQRCode, 0),
    B16(84, QuotedPrintableCharSet, 0),
    B16(85, MedianFilterLevel, 1),
    B16(86, QRCodeFinderTolerance, 0),
    B16(87, SkewedLinear, 1),
    B16(88, ResyncChars, 2),
    B16(89, ResyncRows, 10),
    B16(90, MinResyncs, 3),
    B16(100, QRCodeAutoUTF8, 1),
    B16(101, ReportUnreadBarcodes, 0),
    {102, "TimeOut", Kind::I32, AT_BLOCK(TimeOut), 5000, 0, 0, 0},
    B16(103, SkewedDatamatrix, 1),
    {104, "TimedOut", Kind::TimedOut, NOWHERE, 0, 0, 0, 0},
    B16(105, MaxBarcodesPerPage, 0),
    B16(106, BarcodesAtTopOfPage, 0),
    B16(107, UseFastScan, 1),
    B16(108, FastScanLineJump, 25),
    {109, "2DTimeOutPcnt", Kind::U16, AT_BLOCK(TwoDTimeOutPcnt), 80, 0, 0xFFFF, 0},
    B16(110, Pdf417ChannelMode, 0),
    B16(111, MinThresholdDiff, 30),
    B16(112, FixedLengthCode25, 0),
    B16(113, MedianFilterBias, 5),
    B16(114, Pdf417MacroEscapeBackslash, 1),
    // No field of its own: it is bit 0 of QRCodeAutoMedianFilter, whose default covers it.
    {115, "QRCodeBWAutoMedianFilter", Kind::Bit0, AT_STATE(QRCodeAutoMedianFilter), 1, 0, 0, 0},
    {116, "MaxThreads", Kind::U16, AT_STATE(MaxThreads), 4, 0, 16, 0},
    B16(117, Code128Lenient, 0),
    S16(118, PdfMaxMem, 128),
    B16(119, Pdf417AutoUTF8, 1),
    B16(120, DataMatrixAutoUTF8, 1),
    B16(121, Code39MaxRatioPcnt, 0),
    S16(122, RotateBy45IfNoBarcode, 0),
    B16(123, QrCodeReadInverted, 1),
    B16(124, DataMatrixFinderGapTolerance, 6),
    {125, "Code128DebugMode", Kind::Wide32, AT_STATE(Code128DebugMode), 0, 0, 0xFFFF, 0},
    {126, "QRCodeAutoMedianFilter", Kind::Wide32, AT_STATE(QRCodeAutoMedianFilter), 15, 0, 0xFFFF, 0},
    {127, "DataMatrixParams", Kind::DmParams, AT_BLOCK(DataMatrixParams), 0, 0, 0, F_READS_NOTHING},
    S16(128, PdfLocking, 2),
    B16(129, Code128SearchLevel, 2),
    {130, "QualityMinHeight", Kind::U16, AT_STATE(QualityMinHeight), 30, 0, 0xFFFF, F_READS_NOTHING},
    {131, "QualityPrefOccurrencePercent", Kind::U16, AT_STATE(QualityPrefOccurrencePercent), 20, 0, 0xFFFF,
     F_READS_NOTHING},
    {132, "PdfPassword", Kind::Text, AT_STATE(PdfPassword), 0, 0, 0, 0},
    B16(133, Code25PitchVariation, 20),
    B16(134, Code39PitchVariation, 25),
    B16(135, DataMatrixSearchLevel, 3),
    B16(136, DataMatrixRectangleSupport, 1),
    B16(137, ReadEAN13Supplemental, 0),
    S16(138, DeskewMode, 2),
    S16(139, DeskewAfterNormalScan, 0),
    S16(140, Unread1DMinHeight, 30),
    S16(141, Unread1DMinBars, 16),
    {999, "SpareText", Kind::Text, AT_STATE(SpareText), 0, 0, 0, 0},
    B16(1001, SpareReadFlag, 0),
    B16(1002, SpareOption, 0),
    {1003, "ReportedFileName", Kind::HeapText, AT_STATE(ReportedFileName), 0, 0, 0, 0},
    {1004, "PageLoopActive", Kind::U16, AT_STATE(PageLoopActive), 0, 0, 0xFFFF, F_READS_NOTHING},
    {1005, "SplitAfterRead", Kind::U16, AT_STATE(SplitAfterRead), 1, 0, 0xFFFF, F_READS_NOTHING},
};

#undef B16
#undef S16
#undef AT_BLOCK
#undef AT_STATE
#undef NOWHERE

constexpr size_t kCount = sizeof kProperties / sizeof kProperties[0];
// The internal ones are the ids from 999 up. Adding or dropping a row breaks this on purpose-made
// text, so the figure has to be changed along with the table.
static_assert(kCount == 136, "130 numbered properties and 6 internal ones");

// What each property means to a caller and which values it takes: the text that
// listings show (kb_list_properties). One row per row of kProperties, in its order,
// which the checks below hold, so that no property is left without its text.
struct PropertyNote {
    // Repeats the table's id so that the two tables can be compared row by row; the listing itself
    // takes the id from kProperties.
    uint16_t id;
    const char *meaning;
    const char *values;
};

// Looked up by row position, not by id. The ranges given here are plain text and enforce nothing:
// the clamping comes from lo and hi in kProperties, so a changed clamp needs its wording changed
// here by hand.
constexpr PropertyNote kNotes[] = {
    {1, "accepted and ignored",
     "any; reads back 0.0"},
    {2, "accepted and ignored",
     "any; reads back 0.0"},
    {3, "scan every LineJump-th line, and every line for the 10 lines after a line that gave a read",
     "1 and above"},
    {4, "least reads (with the length weight) that a best candidate needs to be reported at the end of a page "
     "that gave nothing else",
     "0 and above"},
    {5, "pass libtiff's warnings and errors on as messages (a process on Linux is never interactive, so "
     "none is shown)",
     "0 silent, other values pass them on"},
    {6, "read every barcode of a page; 0 stops at the first barcode accepted",
     "1 every barcode, 0 the first"},
    {7, "scan in one direction only",
     "0 left to right, 1 top to bottom, 2 right to left, 3 bottom to top (each sets ScanDirection); other "
     "values are kept and change nothing"},
    {8, "reads after which a linear candidate is accepted at once; the count given to 2-D results",
     "1 and above"},
    {9, "the noise reduction also fills short white gaps inside black",
     "0 off, other values on"},
    {10, "noise reduction: black runs shorter than this many pixels are cleared",
     "0 off, or a run length in pixels"},
    {11, "quiet zone in pixels",
     "0: resolution / 11, at least 10; else pixels"},
    {12, "trace file of the recognition (written while the name is set)",
     "a file name, \"\" none"},
    {13, "page to read, from 1; also the page a settings block applies to",
     "0 every page, or a page number"},
    {14, "name pattern of the files a TIFF split writes",
     "\"\" no split; a file name with %d (the document number, printf flags and width allowed) and %s (the "
     "value)"},
    {16, "read Code 39",
     "0 off, 1 on"},
    {17, "read EAN-13",
     "0 off, 1 on"},
    {18, "read EAN-8",
     "0 off, 1 on"},
    {19, "read UPC-A and report it as \"UPCA\" (off: a UPC-A symbol reads as \"EAN13\" with a leading 0)",
     "0 off, 1 on"},
    {20, "read UPC-E",
     "0 off, 1 on"},
    {21, "keep the check digit in EAN/UPC values, and in Code 39 and 2 of 5 values when their check is asked "
     "for",
     "0 left off, 1 kept"},
    {22, "Code 39 needs its start and stop characters",
     "0 or 1"},
    {23, "read Code 128 (and GS1-128)",
     "0 off, 1 on"},
    {24, "read Interleaved 2 of 5",
     "0 off, 1 on"},
    {25, "grey threshold of grey and colour pages",
     "0 automatic, 1..255 fixed"},
    {26, "rectangle to scan: left, top, right, bottom (set with ScanRectMode by the ScanRect setters)",
     "-1 the whole image; pixels, or percent with mode 1"},
    {27, "read Patch codes",
     "0 off, 1 on"},
    {28, "directions to scan, added up",
     "1 left to right, 2 top to bottom, 4 right to left, 8 bottom to top; 15 all"},
    {29, "1-bit rows are read as the majority of three rows",
     "0 off, 1 on"},
    {31, "least value length",
     "characters"},
    {32, "greatest value length",
     "characters"},
    {33, "where a TIFF split starts and ends documents",
     "0..4, or 0x100 + N for a document every N pages"},
    {34, "read Codabar",
     "0 off, 1 on"},
    {35, "report UPC-E as 13 digits",
     "0 as read, 1 widened to 13 digits"},
    {36, "extra scan lines at skew slopes (none when DeskewMode is not 0)",
     "0..5 (larger values become 5)"},
    {37, "read the bar-only Code 2 of 5 forms (Industrial, IATA, Matrix, Data Logic)",
     "0 off, 1 on"},
    {38, "keep equal values found at different places of a page",
     "0 one of each, 1 all"},
    {39, "ScanRect is in percent of the width and height",
     "0 pixels, 1 percent"},
    {40, "least distance between two different barcodes",
     "pixels at 300 dpi"},
    {41, "decode Code 39 full ASCII; values holding its character pairs are converted and typed \"CODE39 "
     "EXTENDED\"",
     "0 off, 1 on"},
    {42, "Code 39 check character required",
     "0 off, 1 on"},
    {43, "Code 39 repair of unreadable characters",
     "0 off, 1 on"},
    {44, "only values made of digits",
     "0 off, 1 on"},
    {45, "regular expression that every value must match",
     "\"\" none, or a Boost regular expression"},
    {46, "runs shorter than this are merged into their neighbours",
     "0 off, or pixels"},
    {47, "read PDF417",
     "0 off, 1 on"},
    {48, "median (box) filter before scanning",
     "0 off, 1 on"},
    {49, "Code 2 of 5 values at least this long can be reported at the end of a page",
     "characters"},
    {50, "add a length weight to the read counts",
     "0 off, 1 on"},
    {51, "Code 2 of 5 check digit required",
     "0 off, 1 on"},
    {52, "text of 2-D results",
     "0 Latin-1 bytes, 1 quoted-printable, 2 numeric character references, 3 UTF-8 (other values as 3)"},
    {53, "gamma correction of grey pages",
     "percent; 100 none"},
    {54, "line step of the skewed scan lines",
     "1 and above (0 becomes 1)"},
    {55, "kept; nothing reads it",
     "any"},
    {56, "read short Code 128 (reported as \"SHORTCODE128\")",
     "0 off, 1 on"},
    {57, "read MicroPDF417 (reported as \"PDF417\")",
     "0 off, 1 on"},
    {58, "bits per pixel of rendered PDF pages",
     "bits per pixel; the setters ignore 0"},
    {59, "resolution of rendered PDF pages",
     "dots per inch; the setters ignore 0"},
    {60, "polarity of bitmaps the caller hands in",
     "0 a set bit of a 1-bit image is black, 1 it is white; 0x1000 added: guessed from the page"},
    {61, "resolution of bitmaps the caller hands in",
     "dots per inch"},
    {62, "least length of short Code 128",
     "characters"},
    {63, "PDF417 diagnostic results",
     "0 off, other values on"},
    {64, "reads needed for a Patch code",
     "1 and above"},
    {65, "read DataMatrix",
     "0 off, 1 on"},
    {66, "keep Codabar start and stop characters",
     "0 left off, 1 kept"},
    {67, "values for the pages without a barcode in a TIFF split",
     "none, or \"page=value,page=value,...\""},
    {68, "grey threshold levels tried on each grey line",
     "1..5 (larger values as 5); 0 turns grey pages into 1-bit pages before the scan"},
    {69, "read GS1 DataBar",
     "0 off, 1 on"},
    {70, "older Code 128 decoding",
     "0 off, 1 on"},
    {71, "DataBar kinds, added up",
     "2 omnidirectional, 4 stacked, 8 Limited, 0x10 Expanded, 0x20 Expanded Stacked; 0x40: only after a "
     "quiet zone"},
    {72, "parts of a grey line with a threshold of their own",
     "1 and above (0 becomes 1)"},
    {73, "slope step of the skewed scan lines",
     "1..5 (0 becomes 1, larger values 5)"},
    {74, "keep run arrays per line",
     "0 off, other values on"},
    {75, "Codabar width variance",
     "percent"},
    {76, "read Code 93",
     "0 off, 1 on"},
    {77, "read a PDF page from its single image instead of rendering it",
     "0 render, 1 image when there is one"},
    {78, "how PDF page images are taken out",
     "bit mask (8: guess the polarity)"},
    {79, "set by the library while PDF pages are read",
     "set by the library"},
    {80, "how PDF pages are rendered",
     "bit mask"},
    {81, "file names are UTF-8",
     "0 or 1"},
    {82, "report the rows of fax pages whose rows were doubled without halving them",
     "0 halved, 1 as doubled"},
    {83, "read QR Code",
     "0 off, 1 on"},
    {84, "quoted-printable (Encoding 1) of the raw bytes instead of the characters",
     "0 characters, 1 bytes"},
    {85, "passes of the median filter",
     "1 and above"},
    {86, "QR finder ratio tolerance",
     "0 and above"},
    {87, "follow linear symbols across neighbouring rows",
     "0 off, 1 on"},
    {88, "characters to match before a row change is accepted",
     "1 and above"},
    {89, "row step when following a symbol across rows",
     "rows"},
    {90, "least offsets tried each way when following a symbol across rows",
     "1 and above"},
    {100, "QR byte data kept as UTF-8 when it is valid UTF-8",
     "0 off, 1 on"},
    {101, "report symbols found but not decoded, as \"UNREAD\"",
     "0 off; added up: 1 linear symbols and unread regions, 4 QR Code, 8 PDF417; DataMatrix with any other "
     "value than 0"},
    {102, "page time-out",
     "milliseconds; 0 none"},
    {103, "DataMatrix search by solid-edge regions",
     "0 off, 1 on"},
    {104, "whether a time-out struck in the last page scan",
     "read only: 0 or non-zero"},
    {105, "most results per page",
     "0 no limit"},
    {106, "scan lines from the top of the page first",
     "0 off, 1 on"},
    {107, "fast pre-scan when one barcode is wanted",
     "0 off, 1 on"},
    {108, "line step of the fast pre-scan",
     "1 and above"},
    {109, "share of TimeOut given to 2-D reading",
     "percent"},
    {110, "PDF417 symbology identifier and macro output",
     "0 none, 1 \"]L1\" with the macro fields, 2 \"]L2\", 3 \"]L0\""},
    {111, "least grey contrast for thresholding",
     "grey levels"},
    {112, "Interleaved 2 of 5 of this length needs no stop pattern",
     "0 off, or a length"},
    {113, "median filter output threshold",
     "0 and above"},
    {114, "escape backslashes in Macro PDF417 output",
     "0 off, 1 on"},
    {115, "QR median retry on 1-bit pages (bit 0 of QRCodeAutoMedianFilter)",
     "0 off, 1 on"},
    {116, "threads a scan may use, the caller's among them",
     "1 one thread, 2..16, 0 every processor (at most 16); larger values become 16"},
    {117, "lenient Code 128 start tests",
     "0 off, 1 on"},
    {118, "memory cap for one rendered PDF page",
     "megabytes"},
    {119, "PDF417 bytes kept as UTF-8 when valid UTF-8",
     "0 off, 1 on"},
    {120, "DataMatrix bytes kept as UTF-8 when valid UTF-8",
     "0 off, 1 on"},
    {121, "Code 39 wide-to-narrow ratio test",
     "0 off, or percent"},
    {122, "try a 45-degree rotation when nothing is found",
     "0 off, 1 on"},
    {123, "also look for inverted QR finders",
     "0 off, 1 on"},
    {124, "DataMatrix finder gap tolerance",
     "0 and above"},
    {125, "Code 128 diagnostic output",
     "0 off, other values on"},
    {126, "QR median retry by page kind, added up",
     "1 one-bit, 2 eight-bit, 4 deeper, 8 PDF pages"},
    {127, "DataMatrix clock-track search parameters",
     "set only: three numbers \"a,b,c\", each 1..99 (others are ignored)"},
    {128, "serialisation of the PDF library",
     "0 none, 1 each call, 2 each page load"},
    {129, "Code 128 extra search passes",
     "0 and 1 none, 2 and above more"},
    {130, "least height in the linear quality score",
     "pixels"},
    {131, "quality percent reached at PrefOccurrence reads",
     "percent"},
    {132, "password of PDF files",
     "text, at most 511 characters"},
    {133, "Interleaved 2 of 5 pitch variation",
     "percent"},
    {134, "Code 39 pitch variation",
     "percent"},
    {135, "DataMatrix sampling search level",
     "0..4: higher levels try more sampling offsets"},
    {136, "DataMatrix rectangles",
     "0 squares only, 1 standard rectangles, 2 also the rectangular extensions"},
    {137, "read EAN/UPC 2- and 5-digit add-ons",
     "0 off, 1 on"},
    {138, "skew angles tried",
     "0 and 1 upright only (0 with RotateBy45IfNoBarcode: upright and 2 estimated angles); 2..5 up to "
     "DeskewMode - 1 estimated angles; 6 up to 5 estimated angles and 0, 15, 30, 45, 60, 75 degrees"},
    {139, "also scan upright when skew angles are tried",
     "0 off, 1 on"},
    {140, "least bar height of a linear UNREAD region",
     "pixels"},
    {141, "least bar count of a linear UNREAD region",
     "bars"},
    {999, "kept; nothing reads it",
     "text, at most 99 characters"},
    {1001, "kept; nothing reads it",
     "any"},
    {1002, "kept; nothing reads it",
     "any"},
    {1003, "file name reported for reads from PDF pages",
     "set by the library"},
    {1004, "set by the library while a worker's page loop runs",
     "set by the library"},
    {1005, "run the split after a read",
     "set by the library"},
};

// Evaluated at compile time. Comparing ids at equal positions catches swapped or shifted rows, and
// testing the first character catches empty texts. The loop stops at kCount, so surplus notes at
// the end are left to the length assertion.
constexpr bool notesFollowTheTable() {
    for (size_t i = 0; i < kCount; ++i)
        if (kNotes[i].id != kProperties[i].id || !kNotes[i].meaning[0] || !kNotes[i].values[0]) return false;
    return true;
}
static_assert(sizeof kNotes / sizeof kNotes[0] == kCount, "one note per property");
static_assert(notesFollowTheTable(), "the notes follow the table, row by row, none empty");

// The DataMatrix clock-track search parameters do not fit one number.
constexpr uint16_t kDmParamsDefault[3] = {4, 5, 5};

// Largest id that can be looked up, which also sets the size of kIndex at 1006 entries.
// tableIsSound rejects a row above it, because buildIndex would otherwise write past the end of
// its array.
constexpr uint16_t kMaxId = 1005;

// A row whose field does not have the width its kind reads and writes would make the
// operations overrun or mix neighbouring fields; refuse to build instead.
constexpr bool fieldFitsKind(const PropertyDef &p) {
    // The widths mirror the load and store calls made for the kind: load16 and store16 need 2
    // bytes, load32 and store32 need 4. Kinds with storage must also name a place, while the last
    // two must have none.
    switch (p.kind) {
        case Kind::U16:
        case Kind::ByteTo16: return p.where != Where::Nowhere && p.size == 2;
        case Kind::I32:
        case Kind::Wide32:
        case Kind::Bit0: return p.where != Where::Nowhere && p.size == 4;
        case Kind::Byte: return p.where != Where::Nowhere && p.size == 1;
        // At least one character and the terminating zero. This also keeps capacity - 1 in
        // copyBounded from wrapping round to a huge number.
        case Kind::Text: return p.where != Where::Nowhere && p.size >= 2;
        case Kind::HeapText: return p.where != Where::Nowhere && p.size == sizeof(char *);
        // A minimum rather than an exact size: the first four 32-bit values are used and whatever
        // follows them in the field is left alone.
        case Kind::Rect: return p.where != Where::Nowhere && p.size >= 4 * sizeof(int32_t);
        case Kind::DmParams: return p.where != Where::Nowhere && p.size == 3 * sizeof(uint16_t);
        case Kind::Ratio:
        case Kind::TimedOut: return p.where == Where::Nowhere;
    }
    // Reached only by a kind value without a case above, which makes tableIsSound fail and stops
    // the build.
    return false;
}

// Runs at compile time over the whole table, so the operations below can use offset, size and kind
// without testing them again at run time.
constexpr bool tableIsSound() {
    for (size_t i = 0; i < kCount; ++i) {
        if (!fieldFitsKind(kProperties[i])) return false;
        // Id 0 is kept out of use, so looking up 0 finds nothing.
        if (kProperties[i].id == 0 || kProperties[i].id > kMaxId) return false;
        // A repeated id would make buildIndex overwrite the first row's entry with the second's,
        // leaving the first unreachable by id though still listed. The test for i > 0 keeps the
        // first row from reading before the array.
        if (i > 0 && kProperties[i - 1].id >= kProperties[i].id) return false;  // sorted, no repeats
    }
    return true;
}
static_assert(tableIsSound(), "every row's field matches its kind; ids ascend");

// Turns the sparse ids into a direct lookup, built at compile time. Row positions run up to 135
// and so fit int16_t, with -1 left free as the mark for an unassigned id.
constexpr std::array<int16_t, kMaxId + 1> buildIndex() {
    std::array<int16_t, kMaxId + 1> index{};
    // The zeros from the initialisation would not do as a mark, since 0 is the valid position of
    // the first row.
    for (size_t k = 0; k <= kMaxId; ++k) index[k] = -1;
    for (size_t i = 0; i < kCount; ++i) index[kProperties[i].id] = static_cast<int16_t>(i);
    return index;
}
// For example, kIndex[14] is 13, kIndex[15] is -1 and kIndex[16] is 14, because no row has id 15.
constexpr std::array<int16_t, kMaxId + 1> kIndex = buildIndex();

// Returns a pointer into the constant table, which the caller must not free, or null for an
// unassigned id.
const PropertyDef *findProperty(uint16_t id) {
    // The range test has to come first, since a uint16_t id can be as large as 65535 and would
    // index past the end of kIndex.
    if (id > kMaxId || kIndex[id] < 0) return nullptr;
    return &kProperties[kIndex[id]];
}

// Byte address of the row's field, or null in two cases: the row has no storage, or it belongs to
// the options block and the state has none. Callers treat both alike and skip the property. The
// state must not be null here.
unsigned char *fieldOf(BarcodeState *state, const PropertyDef &p) {
    switch (p.where) {
        case Where::Block:
            // The cast to a byte pointer comes before the addition, so the offset counts bytes and
            // not whole BarcodeOptions objects.
            return state->pOptions ? reinterpret_cast<unsigned char *>(state->pOptions.get()) + p.offset : nullptr;
        case Where::State: return reinterpret_cast<unsigned char *>(state) + p.offset;
        case Where::Nowhere: break;
    }
    return nullptr;
}

// Values go through memcpy: the caller's variable and the field are only known by
// address and width.
uint16_t load16(const void *p) {
    // memcpy makes no demand on alignment and keeps clear of the aliasing rules. The address must
    // still have 2 readable bytes, in the machine's own byte order.
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t load32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store16(void *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void store32(void *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Cuts the text to the field; the source may be the field itself (a caller that sets
// a text to what it read back), so the bytes are moved, not copied.
void copyBounded(char *dst, size_t capacity, const char *src) {
    // A null source therefore clears the text, just as "" does.
    if (!src) src = "";
    // One byte is held back for the terminator: with a capacity of 8, a ten-character text keeps
    // its first 7 characters. The cut counts bytes, so it can fall inside a multi-byte UTF-8
    // character.
    size_t n = strnlen(src, capacity - 1);
    std::memmove(dst, src, n);
    // Written after the move, because the source may overlap the field and this zero could
    // otherwise land on a byte still to be moved.
    dst[n] = 0;
}

// Reads "a,b,c" as three decimal numbers; false unless all three are there.
bool parseThree(const char *text, long out[3]) {
    if (!text) return false;
    const char *p = text;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            // The comma must follow the number directly, so "4 ,5,5" fails, while "4, 5, 5" passes
            // because strtol skips white space before a number.
            if (*p != ',') return false;
            ++p;
        }
        char *end = nullptr;
        // A number too large for long comes back as LONG_MAX or LONG_MIN, which setDmParams then
        // drops as out of range.
        long v = std::strtol(p, &end, 10);
        // strtol leaves end at the start when it finds no digits, as with an empty text or "4,,5".
        if (end == p) return false;
        out[k] = v;
        p = end;
    }
    // Whatever follows the third number is ignored, so "4,5,6,7" gives 4, 5 and 6.
    return true;
}

// With 4, 5, 5 stored, the text "7,100,3" leaves 7, 5, 3: the middle number is out of range and
// its old value stays. A text that does not parse, such as "7,x,3", changes none of the three.
void setDmParams(unsigned char *field, const char *text) {
    long v[3];
    if (!parseThree(text, v)) return;
    for (int k = 0; k < 3; ++k) {
        // Each number is taken on its own: one out of range keeps only its own old value.
        if (v[k] >= 1 && v[k] <= 99) store16(field + k * sizeof(uint16_t), static_cast<uint16_t>(v[k]));
    }
}

// The field holds a pointer to malloc memory owned by the state, so the text must be replaced
// through here and not by writing the pointer directly. Null leaves the property without a text.
void setHeapText(unsigned char *field, const char *text) {
    char *old;
    std::memcpy(&old, field, sizeof old);
    // The new copy is made before the old text is freed: the caller may pass the
    // pointer it read back from this very property.
    char *copy = nullptr;
    if (text) {
        size_t n = std::strlen(text);
        copy = static_cast<char *>(std::malloc(n + 1));
        // If malloc fails, copy stays null and the property ends up without a text; the old one is
        // released all the same.
        if (copy) std::memcpy(copy, text, n + 1);
    }
    // Pointers handed out earlier by a get of this property are invalid from here on. For a
    // property that had no text this is free(NULL), which does nothing.
    std::free(old);
    std::memcpy(field, &copy, sizeof copy);
}

}  // namespace

// What value points to depends on the kind: a number, four 32-bit values, or the characters of a
// text. For texts it is the char pointer itself, whereas _qv_get_property writes a char pointer
// into the caller's variable. An unknown id, a null state or a missing options block is passed
// over silently, and nothing is reported to the caller.
void _qv_set_property(BarcodeState *state, uint16_t id, const void *value) {
    const PropertyDef *p = findProperty(id);
    if (!state || !p) return;
    unsigned char *field = fieldOf(state, *p);
    if (!field) return;  // Ratio and TimedOut: setting changes nothing
    switch (p->kind) {
        case Kind::U16: {
            // A null value leaves a number as it was; for the two text kinds below, null clears
            // the text instead.
            if (!value) return;
            uint16_t v = load16(value);
            // The value is compared as unsigned, so a caller's 16-bit -1 arrives as 65535 and is
            // cut to the upper limit: MaxThreads becomes 16. SkewLineJump, whose lower limit is 1,
            // turns 0 into 1.
            if (v < p->lo) v = p->lo;
            if (v > p->hi) v = p->hi;
            store16(field, v);
            // The limit of 3 keeps the shift within the four direction bits, giving 1, 2, 4 or 8.
            // Larger rotations are stored but leave ScanDirection alone. Rotation lies in the
            // state, so the options block may be missing here and has to be tested.
            if ((p->flags & F_ROTATION) && v <= 3 && state->pOptions)
                state->pOptions->ScanDirection = static_cast<uint16_t>(1u << v);
            break;
        }
        // Takes all 32 bits without a clamp, negative values included; lo and hi do not apply to
        // this kind.
        case Kind::I32:
            if (value) store32(field, load32(value));
            break;
        case Kind::Wide32: {
            if (!value) return;
            // Only 2 bytes are read, because the caller's variable may be no wider than that. The
            // store below writes all 4 bytes of the field and so clears its upper half. For
            // SkewTolerance, 9 is cut to 5.
            uint16_t v = load16(value);
            if (v < p->lo) v = p->lo;
            if (v > p->hi) v = p->hi;
            store32(field, v);
            break;
        }
        case Kind::Byte:
            if (value) *field = *static_cast<const unsigned char *>(value);
            break;
        // The byte is widened without sign, so 0xFF is stored as 255 and the field's upper byte
        // becomes 0.
        case Kind::ByteTo16:
            if (value) store16(field, *static_cast<const unsigned char *>(value));
            break;
        case Kind::Bit0: {
            if (!value) return;
            uint32_t bits = load32(field);
            // Any non-zero 16-bit value sets the bit and the other bits stay: with the field at
            // 14, a value of 1 gives 15, and 0 then brings it back to 14.
            bits = load16(value) ? (bits | 1u) : (bits & ~1u);
            store32(field, bits);
            break;
        }
        case Kind::Text: {
            char *text = reinterpret_cast<char *>(field);
            // Whether the text fits is known only before the copy (the source may be the field
            // itself): the split refuses a pattern that lost its end.
            const bool cut = value && strnlen(static_cast<const char *>(value), p->size) >= p->size;
            // The arguments may overlap, and a null value gives an empty text, for which cut is
            // false.
            copyBounded(text, p->size, static_cast<const char *>(value));
            if (p->flags & F_SPLIT_LENGTH) {
                // Measured on the stored text, not on the caller's, so it matches what was kept
                // after a cut. Writing TifSplitPath by another route would leave this length and
                // the cut mark out of step.
                state->tifSplitPathLength = static_cast<uint16_t>(std::strlen(text));
                state->tifSplitPathCut = cut;
            }
            if (p->flags & F_TRACE) {
                // The file opened is the one the stored (possibly cut) name says, so the
                // name read back is always the name of the open file.
                if (text[0])
                    _qv_trace_open(state, text);  // releases the old stream first
                else
                    _qv_trace_close(state);
            }
            break;
        }
        // Null is passed on here rather than ignored: it frees the stored text and leaves the
        // property empty.
        case Kind::HeapText: setHeapText(field, static_cast<const char *>(value)); break;
        case Kind::Rect:
            // Copies 16 bytes as they are, without checking their order or range. Whether they
            // mean pixels or percent is left to ScanRectMode, a separate property.
            if (value) std::memcpy(field, value, 4 * sizeof(int32_t));
            break;
        case Kind::DmParams: setDmParams(field, static_cast<const char *>(value)); break;
        // Not reached, since fieldOf gave null for both. They are named so that the switch covers
        // the whole enum and a compiler can warn when a new kind lacks a case.
        case Kind::Ratio:
        case Kind::TimedOut: break;
    }
}

// The caller must supply a variable wide enough for the kind, as the function cannot check its
// size. Numbers come back as stored, after any clamp, so they may differ from what was set.
void _qv_get_property(BarcodeState *state, uint16_t id, void *result) {
    const PropertyDef *p = findProperty(id);
    // In all these cases nothing is written, so a caller has to initialise its variable to tell
    // that no value came back.
    if (!state || !p || !result || (p->flags & F_READS_NOTHING)) return;
    // Ratio and TimedOut are answered before fieldOf, which would return null for them and end the
    // call without a result.
    if (p->kind == Kind::Ratio) {
        const float zero = 0.0f;
        std::memcpy(result, &zero, sizeof zero);
        return;
    }
    if (p->kind == Kind::TimedOut) {
        // The two flags are merged with a bitwise or, so the result is non-zero when either is
        // set. Relaxed loads are enough for the flags themselves but order no other memory, so
        // this tells nothing about whether results written by another thread are visible yet.
        store16(result, static_cast<uint16_t>(state->bTimedOut.load(std::memory_order_relaxed) |
                                              state->b2DTimedOut.load(std::memory_order_relaxed)));
        return;
    }
    unsigned char *field = fieldOf(state, *p);
    if (!field) return;
    switch (p->kind) {
        case Kind::U16:
        case Kind::ByteTo16: store16(result, load16(field)); break;
        case Kind::I32: store32(result, load32(field)); break;
        // Nothing is lost for values set through the table, since they were at most 0xFFFF when
        // stored.
        case Kind::Wide32: store16(result, static_cast<uint16_t>(load32(field))); break;
        // Writes 2 bytes with the upper one 0, so the caller's variable must not be a single byte.
        case Kind::Byte: store16(result, *field); break;
        case Kind::Bit0: store16(result, static_cast<uint16_t>(load32(field) & 1u)); break;
        case Kind::Text: {
            char *text = reinterpret_cast<char *>(field);
            // A name whose file is not open reads back empty.
            if ((p->flags & F_TRACE) && !state->pTraceFile) text[0] = 0;
            // Hands out the address of the field itself, not a copy. A later set of the property
            // changes the text behind that pointer, and the pointer lasts no longer than the
            // state, or the options block for a Block row.
            std::memcpy(result, &text, sizeof text);
            break;
        }
        // Here the field already holds a pointer, so that pointer is copied, where the case above
        // takes the field's own address. The text still belongs to the state: the caller must not
        // free it and loses it at the next set of this property.
        case Kind::HeapText: std::memcpy(result, field, sizeof(char *)); break;
        case Kind::Rect: std::memcpy(result, field, 4 * sizeof(int32_t)); break;
        // Not reached: the DataMatrixParams row carries F_READS_NOTHING, and the other two kinds
        // have returned above.
        case Kind::DmParams:
        case Kind::Ratio:
        case Kind::TimedOut: break;
    }
}

// Meant for a newly made state, with pOptions already in place if the block is to be filled.
// Values are written straight to the fields, without clamps or side effects: Rotation 0 does not
// narrow ScanDirection, which gets 15 from its own row, and no trace file is opened or closed.
// Calling it on a state that owns heap texts would drop their pointers without freeing them.
void _qv_set_property_defaults(BarcodeState *state) {
    if (!state) return;
    for (const PropertyDef &p : kProperties) {
        unsigned char *field = fieldOf(state, p);
        // Skips Ratio and TimedOut, and all Block rows when the state has no options block yet.
        if (!field) continue;
        switch (p.kind) {
            case Kind::U16:
            case Kind::ByteTo16: store16(field, static_cast<uint16_t>(p.def)); break;
            // The cast to unsigned keeps the bit pattern, so a negative default reads back
            // unchanged as a signed value.
            case Kind::I32:
            case Kind::Wide32: store32(field, static_cast<uint32_t>(p.def)); break;
            case Kind::Byte: *field = static_cast<unsigned char>(p.def); break;
            case Kind::Bit0: break;  // its bits come with the field's own row
            // One zero byte makes the text empty; the bytes behind it are not cleared.
            case Kind::Text: field[0] = 0; break;
            case Kind::HeapText: {
                // A fresh state owns no text yet.
                char *none = nullptr;
                std::memcpy(field, &none, sizeof none);
                break;
            }
            case Kind::Rect:
                // All four values get the row's default of -1, which stands for the whole image.
                for (int k = 0; k < 4; ++k) store32(field + k * sizeof(int32_t), static_cast<uint32_t>(p.def));
                break;
            case Kind::DmParams: std::memcpy(field, kDmParamsDefault, sizeof kDmParamsDefault); break;
            case Kind::Ratio:
            case Kind::TimedOut: break;
        }
    }
}

// Upper bound for the row numbers taken by _qv_property_info. It counts the internal properties as
// well.
size_t _qv_property_count(void) { return kCount; }

// Also true for the internal ids from 999 up, and for properties that cannot be read back or that
// ignore a set.
bool _qv_property_is_assigned(uint16_t id) { return findProperty(id) != nullptr; }

// Takes a row number from 0 up to the count, not a property id: row 14 describes id 16. On false,
// info is left untouched. The name, meaning, values and storedIn pointers refer to constant text
// that must not be freed, while the type and default are written into arrays inside info.
bool _qv_property_info(size_t i, QvPropertyInfo *info) {
    if (i >= kCount || !info) return false;
    const PropertyDef &p = kProperties[i];
    info->id = p.id;
    info->name = p.name;
    info->storedIn = p.where == Where::Block ? "block" : p.where == Where::State ? "state" : "nowhere";
    info->meaning = kNotes[i].meaning;
    info->values = kNotes[i].values;
    // The starting value for kinds that set no other type below, which are U16, Bit0 and TimedOut.
    const char *type = "16-bit";
    char *d = info->defaultText;
    const size_t dn = sizeof info->defaultText;
    // Written first for every kind; the cases below overwrite it where the plain number would not
    // describe the default.
    std::snprintf(d, dn, "%d", static_cast<int>(p.def));
    switch (p.kind) {
        case Kind::U16: break;
        case Kind::I32: type = "32-bit"; break;
        case Kind::Wide32: type = "16-bit in, 32-bit kept"; break;
        case Kind::Byte: type = "byte"; break;
        case Kind::ByteTo16: type = "byte in, 16-bit kept"; break;
        case Kind::Bit0: {
            // The default shown comes from the row that really fills the field:
            // QRCodeAutoMedianFilter has 15, and 15 & 1 gives 1. Changing that row's default
            // changes this listing with it, whatever def the Bit0 row holds.
            const PropertyDef *whole = findProperty(126);
            std::snprintf(d, dn, "%d", whole ? static_cast<int>(whole->def & 1) : 0);
            break;
        }
        case Kind::Text:
            std::snprintf(info->valueType, sizeof info->valueType, "text[%u]", static_cast<unsigned>(p.size));
            std::snprintf(d, dn, "\"\"");
            // The type was built with its size directly in info->valueType; null keeps the common
            // copy after the switch from writing over it.
            type = nullptr;
            break;
        case Kind::HeapText:
            type = "heap text";
            std::snprintf(d, dn, "none");
            break;
        case Kind::Rect:
            type = "4 x 32-bit";
            std::snprintf(d, dn, "%d, %d, %d, %d", static_cast<int>(p.def), static_cast<int>(p.def),
                          static_cast<int>(p.def), static_cast<int>(p.def));
            break;
        case Kind::DmParams:
            type = "text in, three 16-bit kept";
            // Taken from kDmParamsDefault, the same array the defaults are copied from, because
            // the row's def of 0 has no room for three numbers.
            std::snprintf(d, dn, "%u, %u, %u", kDmParamsDefault[0], kDmParamsDefault[1], kDmParamsDefault[2]);
            break;
        case Kind::Ratio:
            type = "float";
            std::snprintf(d, dn, "0.0");
            break;
        case Kind::TimedOut: std::snprintf(d, dn, "-"); break;  // read only, no default of its own
    }
    // snprintf cuts to the size of the array and terminates it, so a longer type name would be
    // shortened rather than overrun info.
    if (type) std::snprintf(info->valueType, sizeof info->valueType, "%s", type);
    return true;
}
