// Small records shared by every subsystem: page bitmaps, rectangles and results.
#pragma once

#include <cstdint>

// The image record that loaders produce and the scan consumes. Laid out like the
// Windows BITMAP record (the pointer is 64-bit here). Rows are stored bottom-up;
// 1-bit rows start at the most significant bit of their first byte.
struct QVBitmap {
    int32_t bmType;        // 0
    int32_t bmWidth;       // pixels
    int32_t bmHeight;      // rows, positive
    int32_t bmWidthBytes;  // bytes per row
    uint16_t bmPlanes;     // 1
    uint16_t bmBitsPixel;  // 1, 4, 8, 24 or 32
    void *bmBits;          // bmWidthBytes * bmHeight bytes
};

// A photometric value carrying this bit asks the engine to decide the polarity itself.
constexpr uint16_t QV_PHOTOMETRIC_AUTO = 0x1000;

// A position block: left, top, right, bottom, then 33 values that belong to the
// producer (two-dimensional readers keep corner data there). Also the shape of the
// ScanRect property.
struct BarcodeGeometry {
    int32_t v[37];
};
#define GEOM_LEFT(g) ((g).v[0])
#define GEOM_TOP(g) ((g).v[1])
#define GEOM_RIGHT(g) ((g).v[2])
#define GEOM_BOTTOM(g) ((g).v[3])

// How the result store uses a BarcodeGeometry-shaped block for a candidate.
struct ResultPosition {
    int32_t left, top, right, bottom;  // union of the counted reads
    uint16_t page;                     // 0-based page index
    uint16_t passDirection;            // 1, 4 horizontal pass; 2, 8 vertical pass
    int32_t slopeRows[16][2];          // (first row, last row) per slope -8..7; 0xFFFFF unused
};
static_assert(sizeof(ResultPosition) == sizeof(BarcodeGeometry), "position block must keep the geometry shape");

constexpr int32_t QV_UNUSED_SLOPE_ROW = 0xFFFFF;

// One candidate or found barcode of the current scan.
struct BarcodeResult {
    char *pszValue;  // owned copy; may hold 0x81 for characters a reader could not decode
    char *pszType;   // owned copy
    ResultPosition position;
    BarcodeGeometry extent;
    int32_t confidence;  // read count; 0 marks an entry dropped by the page finish
    int32_t resultIndex;
    int32_t foundIndex;  // -1 while only a candidate
    int32_t resultFlags;
    int32_t slope;
    int32_t angle;
    int32_t quality;  // -1 = none
    uint8_t bFaxRowsDoubled;  // read on a page whose rows the loader doubled: the getters halve y
    // The size of the page the read came from (rows as scanned, before any halving), so that
    // what is reported can be kept on that page; 0 when unknown.
    int32_t pageWidth, pageHeight;
};

// Report flags of reads.
constexpr int32_t QV_FLAG_RETEST = 0x80;
constexpr int32_t QV_FLAG_CODE39_UNKNOWN = 0x100;
constexpr int32_t QV_FLAG_RESYNC = 0x200;
constexpr int32_t QV_FLAG_UNREAD = 0x400;

// The byte that stands for a character a linear reader could not decode.
constexpr char QV_UNKNOWN_CHAR = '\x81';
