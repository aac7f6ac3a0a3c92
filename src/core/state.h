// The scan context (BarcodeState), its options blocks (BarcodeOptions) and the
// instance record behind every mt* handle (BarcodeInstance).
//
// Field names are the property names, so that the property table, the settings
// file and the readers all say the same thing. 16-bit properties are kept as
// unsigned 16-bit values; readers interpret them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "core/types.h"
#include "platform/winlike.h"

struct BarcodeState;
struct TraceStream;
struct RunCache;
struct RunCacheIndex;
struct UnreadRegion;
struct DmEdgeRegion;
struct DmTried;
struct QrAppendPart;
struct Pdf417Symbol;
struct DatabarStackedHalf;
struct DatabarExpandedSegment;

typedef uint16_t u16;

// A pointer that one thread may change while another reads it (the current options
// block, which the progress and position getters read during a background scan):
// relaxed atomic loads and stores, used like the plain pointer it stands for.
template <typename T>
class QvSharedPointer {
public:
    QvSharedPointer() = default;
    QvSharedPointer(T *p) : p_(p) {}
    QvSharedPointer(const QvSharedPointer &o) : p_(o.get()) {}
    QvSharedPointer &operator=(T *p) {
        p_.store(p, std::memory_order_relaxed);
        return *this;
    }
    QvSharedPointer &operator=(const QvSharedPointer &o) { return *this = o.get(); }
    T *get() const { return p_.load(std::memory_order_relaxed); }
    operator T *() const { return get(); }
    T *operator->() const { return get(); }

private:
    std::atomic<T *> p_{nullptr};
};

// One block of option properties. A block applies to the page its PageNo names
// (0: every page). Copied and saved as a whole, so it holds no owned pointers
// besides its list links.
struct BarcodeOptions {
    u16 MinLength;
    int32_t LineJump;
    u16 SkewLineJump;
    u16 MultipleRead;
    u16 ScanDirection;
    u16 MinOccurrence;
    u16 PrefOccurrence;
    u16 Despeckle;
    u16 NoiseReduction;
    u16 QuietZoneSize;
    u16 PageNo;
    u16 ColorThreshold;
    u16 ReadShortCode128;
    u16 ShortCode128MinLength;
    char Pattern[260];
    u16 ReadCode39;
    u16 ReadCode93;
    u16 ReadPDF417;
    u16 ReadDataMatrix;
    u16 ReadQRCode;
    u16 ReadDatabar;
    u16 DatabarOptions;
    u16 ReadMicroPDF417;
    u16 ExtendedCode39;
    u16 Code39Checksum;
    u16 ReadCodabar;
    u16 ReadCode128;
    u16 ReadEAN13;
    u16 ReadEAN8;
    u16 ReadPatchCodes;
    u16 ReadUPCA;
    u16 ReadUPCE;
    u16 SpareReadFlag;
    u16 SpareOption;
    u16 ConvertUPCEToEAN13;
    u16 ReadCode25;
    u16 ReadCode25ni;
    u16 ShowCheckDigit;
    u16 Code39NeedStartStop;
    u16 MedianFilter;
    u16 MedianFilterLevel;
    u16 MedianFilterBias;
    u16 AllowDuplicateValues;
    u16 UseOverSampling;
    u16 ErrorCorrection;
    u16 ReadNumeric;
    u16 MaxLength;
    u16 ScanRectMode;
    u16 MinSeparation;
    u16 MinSpaceBarWidth;
    u16 Code25Checksum;
    u16 WeightLongerBarcodes;
    u16 Code25MinOccurrenceLength;
    u16 PatchCodeMinOccurrence;
    u16 Encoding;
    u16 QuotedPrintableCharSet;
    u16 GammaCorrection;
    u16 MaxRectOverlap;
    u16 ShowCodabarStartStop;
    int32_t SkewTolerance;
    u16 ColorProcessingLevel;
    u16 UseOldCode128Algorithm;
    u16 ColorChunks;
    u16 SkewSpeed;
    u16 CodabarMaxVariance;
    u16 QRCodeFinderTolerance;
    u16 QRCodeAutoUTF8;
    u16 Pdf417AutoUTF8;
    u16 DataMatrixAutoUTF8;
    u16 SkewedLinear;
    u16 ResyncChars;
    u16 ResyncRows;
    u16 MinResyncs;
    u16 MinThresholdDiff;
    u16 ReportUnreadBarcodes;
    u16 SkewedDatamatrix;
    int32_t TimeOut;
    u16 TwoDTimeOutPcnt;  // the property "2DTimeOutPcnt"
    u16 UseFastScan;
    u16 FastScanLineJump;
    u16 MaxBarcodesPerPage;
    u16 BarcodesAtTopOfPage;
    u16 Pdf417ChannelMode;
    u16 FixedLengthCode25;
    u16 Pdf417MacroEscapeBackslash;
    u16 Code128Lenient;
    u16 Code39MaxRatioPcnt;
    u16 QrCodeReadInverted;
    u16 DataMatrixFinderGapTolerance;
    u16 DataMatrixParams[3];
    u16 Code128SearchLevel;
    u16 Code25PitchVariation;
    u16 Code39PitchVariation;
    u16 DataMatrixSearchLevel;
    u16 DataMatrixRectangleSupport;
    u16 ReadEAN13Supplemental;

    BarcodeOptions *pNext;
    BarcodeOptions *pPrev;
};

// One worker thread of a state: slot 0 is the two-way partner (horizontal pass),
// slots 1..n-1 are page workers.
struct WorkerSlot {
    int slotIndex;
    int startPage;
    BarcodeState *pSession;  // the worker copy
    HANDLE hThread;
    HANDLE hGo;    // auto-reset: start one job
    HANDLE hDone;  // auto-reset: the job is done
    std::atomic<uint8_t> bStop;
};

// A QR finder pattern candidate (13 ints; see the QR reader for their use).
struct QrFinder {
    int32_t v[13];
};

// The found entries that are QR symbols of the current page, as indexes into the
// found list. The QR finder tests its candidates against them on every row; a walk
// over the whole scan's results there made a long file's read quadratic in its
// pages. Valid while the found list, its length and foundEpoch are those it was
// built from (qr_finder.cpp).
struct QrFoundView {
    const void *list;  // ppFound when built
    int32_t page;      // iPage when built
    int32_t scanned;   // entries [0, scanned) were looked at
    uint32_t epoch;    // foundEpoch when built
    int32_t count;     // indexes held in at
    uint8_t overflow;  // more than fit: every test walks the whole list
    int32_t at[16];
};

// Page callbacks of a page loop.
typedef QVBitmap *(*QV_LOAD_PAGE)(void *context, int page, float *resolution, u16 *photometric);
typedef void (*QV_FREE_PAGE)(void *context, QVBitmap *bitmap);
// Split callback: writes pages first..last (0-based) of source to output.
typedef int (*QV_SPLIT_PAGES)(void *context, const char *source, const char *output, int first, int last);

constexpr int QV_MAX_WORKERS = 16;

// The pages of a file read that could not be read and were skipped: the lowest
// and the highest (from 1; 0: none) with their errors (-1 the page's directory
// cannot be read, -2 a layout that is not read, -4 out of memory). The read
// keeps its count; the scan entries report a skipped page as the last error.
// Each thread notes its own; the merge after the join combines them.
struct QvSkippedPages {
    int32_t first, firstError;
    int32_t last, lastError;
};

struct BarcodeState {
    // Options and read status
    QvSharedPointer<BarcodeOptions> pOptions;
    BarcodeOptions *pOptionsList;
    std::atomic<int32_t> nError;  // 0, -1 load failure, -2 layout not read, -4 out of memory
    char szFileName[260];

    // Session-level properties, first group
    u16 ShowTifMessages;
    u16 Rotation;
    u16 passOrientation;  // 5 horizontal, 10 vertical
    u16 passDirection;
    u16 TifSplitMode;
    u16 PdfBpp;
    u16 PdfDpi;
    char PdfPassword[512];
    u16 PdfLocking;
    u16 PdfMaxMem;
    u16 PdfImageExtractOptions;
    u16 PdfImageRasterOptions;
    u16 PdfImageOnly;
    u16 Photometric;
    u16 BitmapResolution;
    char DebugTraceFile[260];
    char *TifSplitValues;
    char TifSplitPath[260];
    u16 tifSplitPathLength;
    bool tifSplitPathCut;  // the setter kept only the start of a longer pattern
    TraceStream *pTraceFile;  // shared with worker copies, reference counted

    // Page and pass working fields
    int32_t bitmapWidth;
    int32_t bitmapHeight;
    float resolution;
    u16 bReversedRuns;
    u16 bForwardPass;
    u16 bBackwardPass;
    u16 bPageMode;
    u16 Pdf417Debug;
    u16 PdfInput;

    // Result store
    std::atomic<int32_t> nFound;
    int32_t nCandidates;
    int32_t nResultCapacity;
    BarcodeResult **ppFound;
    BarcodeResult *pCandidates;
    char **ppValues;
    char **ppTypes;
    int32_t nHandedOut;  // entries of ppValues and ppTypes the last hand-out filled; 0 once their texts are freed
    int32_t iPage;
    std::atomic<int32_t> nPagesDone;

    // Scan rectangle
    BarcodeGeometry ScanRect;
    int32_t scanWindow[4];
    BarcodeGeometry savedScanRect;

    // Readers' and driver's working fields
    Pdf417Symbol *pPdf417Candidates;
    int32_t nPdf417Candidates;
    int32_t skewSlope;
    int32_t bHalfStep;
    int32_t maxUnknownChars;
    int32_t nLines;
    int32_t lineLength;
    uint8_t tempCopyFlags[2];
    uint8_t bMayModifyBitmap;
    uint8_t skewMasks[9];
    QVBitmap *pScanBitmap;
    QVBitmap *pGreyBitmap;
    uint8_t bGreyImageOwned;
    uint8_t **ppGreyRows;
    RunCache *pRunCache;
    RunCacheIndex *pRunCacheIndex;  // the cache's tail, size and lines, made with it (runs.cpp)
    char SpareText[100];
    int32_t lastPdf417Start[2];  // column, row
    int32_t greyThreshold2D;
    int32_t thresholdLevel;
    int32_t lastReadThreshold;
    DatabarStackedHalf *pDatabarHalves;
    int32_t nDatabarHalves;
    DatabarExpandedSegment *pDatabarSegments;
    int32_t nDatabarSegments;

    // Session-level properties, second group
    uint8_t UseRunCache;
    u16 FilePathEncoding;
    int32_t lastRunIndex;
    uint8_t bFaxRowsDoubled;
    uint8_t UseScaledFaxCoords;

    // Two-dimensional readers
    QrFinder qrFinders[25];
    int32_t nQrFinders;
    QrFoundView qrFoundView;
    // Bumped by every change of the found list other than an append at its end
    // (a reset, growth, removal, reordering): views of it are rebuilt then.
    uint32_t foundEpoch;
    int32_t bQrDecodedInRows;
    QrAppendPart *pQrAppendParts;
    char *ReportedFileName;

    // Line dispatcher and trackers
    int32_t runStartStats[4][30];
    int32_t retestFlags;
    int32_t runningRetest;
    UnreadRegion *pUnreadRegions;
    DmEdgeRegion *pDmEdgeRegions;
    DmTried *pDmTried;
    uint8_t bSingleThreshold;
    uint8_t bNeedsThreshold;
    int64_t startClock;  // monotonic milliseconds
    std::atomic<u16> bTimedOut;
    std::atomic<u16> b2DTimedOut;
    int32_t nFoundBeforePage;
    int32_t quietZone;
    uint8_t rowHitFlags[3];
    int32_t lastCode128Row;
    int32_t code128RowRepeats;
    int32_t bQrFound;
    uint32_t QRCodeAutoMedianFilter;  // bit 0 is also QRCodeBWAutoMedianFilter

    // Threads
    u16 nPageThreads;
    u16 nRowThreads;
    u16 MaxThreads;
    u16 workerPhotometric;
    u16 bIsWorkerCopy;
    BarcodeState *pPartner;
    BarcodeState *pRootSession;
    u16 serialNo;
    u16 PageLoopActive;
    u16 SplitAfterRead;
    int32_t splitError;  // 0, or the error code of the split's first failed document (tiff_split.h)
    WorkerSlot workers[QV_MAX_WORKERS];

    // Page source of a page loop
    std::atomic<int32_t> nPages;  // read by the progress getter during a background scan
    u16 pageSource;  // 0 file, 1 page callback
    QV_LOAD_PAGE pfnLoadPage;
    QV_FREE_PAGE pfnFreePage;
    QV_SPLIT_PAGES pfnSplitPages;
    void *pCallbackContext;
    char ***workerValuesOut;
    char ***workerTypesOut;
    QvSkippedPages skippedPages;

    // Abort and rotation
    std::atomic<uint8_t> bAbort;
    uint8_t bRotated;
    int32_t rotationAngle;
    int32_t deskewAngles[21];
    int32_t nDeskewAngles;
    int32_t bUnrotatedPassDone;
    u16 DeskewMode;
    u16 DeskewAfterNormalScan;
    u16 RotateBy45IfNoBarcode;
    double rotationSin;
    double rotationCos;
    int32_t originalWidth;
    int32_t originalHeight;

    // Session-level properties, last group
    int32_t Code128DebugMode;
    u16 QualityMinHeight;
    u16 QualityPrefOccurrencePercent;
    u16 Unread1DMinHeight;
    u16 Unread1DMinBars;
    int32_t stopWaitMs;  // -1: wait without limit
};

// ---- Session record (state.cpp) ----
BarcodeState *_qv_create_session(void);
void _qv_free_session(BarcodeState *state);
void _qv_free_options(BarcodeState *state);
int _qv_reset_scan_rect(BarcodeState *state);

// Hooks that later subsystems fill in; until then they do nothing.
void _qv_set_tiff_handlers(BarcodeState *state);

int _qv_stricmp(const char *a, const char *b);
int _qv_strnicmp(const char *a, const char *b, size_t n);
int _qv_within(float a, float b, float c);
void *_qv_realloc(void *block, size_t oldSize, size_t newSize);

// Copies src into dst of dstSize bytes, cutting it to fit; always terminates.
void _qv_copy_text(char *dst, size_t dstSize, const char *src);
