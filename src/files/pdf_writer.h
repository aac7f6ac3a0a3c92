// The TIFF-to-PDF writer: pages of a TIFF file become the pages of a new PDF
// file, each page showing the TIFF page's image at its physical size.
//
// The PDF is written front to back in one pass through one write procedure that
// counts every byte; the counts give the cross-reference offsets. Image data is
// either the TIFF's own compressed data (Group 4, Deflate, JPEG strips merged
// into one stream) or samples that libtiff's encoders compress into the PDF
// through a TIFF handle over the writer's client procedures.
//
// The file is written under a temporary name in the output's folder and gets its
// name only when every write and the close succeeded: a failed conversion leaves
// nothing under the output name (an older file of that name stays). An output
// that is not a regular file (a device) is written in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <tiffio.h>

struct BarcodeState;

// Converts pages firstPage..lastPage (from 1; firstPage 0: every page) of the
// TIFF inputName into the PDF outputName, with keywords (or none). Returns 0
// when the PDF was written, 1 on any failure: no output name, an output that is
// the input file, page numbers outside 0..65535, a range that holds no page, a
// page the writer cannot represent, a write or the close that failed.
int _QVConvertTifToPdf(BarcodeState *state, const char *inputName, const char *outputName, int firstPage,
                       int lastPage, const char *keywords);

// Largest image data of one page or tile the writer holds in memory, and the
// largest PDF it writes (cross-reference offsets are 10 digits of 32 bits).
constexpr uint64_t QV_PDF_MAX_DATA_BYTES = uint64_t(1) << 30;
constexpr uint64_t QV_PDF_MAX_FILE_BYTES = uint64_t(0xFFFFFFFF);

// Colour space flags.
constexpr uint32_t T2P_CS_BILEVEL = 0x01;
constexpr uint32_t T2P_CS_GRAY = 0x02;
constexpr uint32_t T2P_CS_RGB = 0x04;
constexpr uint32_t T2P_CS_CMYK = 0x08;
constexpr uint32_t T2P_CS_LAB = 0x10;
constexpr uint32_t T2P_CS_CALGRAY = 0x20;
constexpr uint32_t T2P_CS_CALRGB = 0x40;
constexpr uint32_t T2P_CS_ICCBASED = 0x80;
constexpr uint32_t T2P_CS_PALETTE = 0x1000;

// Sample conversion flags.
constexpr uint32_t T2P_SAMPLE_NOTHING = 0;
constexpr uint32_t T2P_SAMPLE_RGBA_TO_RGB = 0x02;   // unassociated alpha
constexpr uint32_t T2P_SAMPLE_RGBAA_TO_RGB = 0x04;  // associated alpha
constexpr uint32_t T2P_SAMPLE_REALIZE_PALETTE = 0x20;
constexpr uint32_t T2P_SAMPLE_SIGNED_TO_UNSIGNED = 0x40;
constexpr uint32_t T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG = 0x100;

// Compression and transcode mode.
constexpr uint16_t T2P_COMPRESS_NONE = 0;
constexpr uint16_t T2P_COMPRESS_G4 = 1;
constexpr uint16_t T2P_COMPRESS_JPEG = 2;
constexpr uint16_t T2P_COMPRESS_ZIP = 4;
constexpr uint16_t T2P_TRANSCODE_RAW = 1;
constexpr uint16_t T2P_TRANSCODE_ENCODE = 2;

struct PdfBox {
    float x1, y1, x2, y2;
    float mat[9];
};

struct PdfPageEntry {
    uint16_t directory;
    uint32_t pageNumber;
    uint32_t tileCount;     // 0 for a stripped page
    uint32_t extraObjects;  // transfer functions and ICC profile
};

struct PdfTileInfo {
    uint32_t tileCount, tileWidth, tileLength, tilesAcross, tilesDown, edgeWidth, edgeLength;
    std::vector<PdfBox> tiles;
};

struct PdfWriterState {
    int errorFlag;
    std::vector<PdfPageEntry> pages;
    uint16_t pageCount;
    std::vector<PdfTileInfo> tiles;

    // The page being written, as read from the TIFF.
    uint16_t tiffCompression, tiffPhotometric, tiffFillOrder, tiffBitsPerSample, tiffSamplesPerPixel,
        tiffPlanar;
    uint32_t tiffWidth, tiffLength;
    float tiffXRes, tiffYRes;
    uint16_t tiffOrientation;
    uint64_t tiffDataSize;
    uint16_t tiffResUnit;
    uint16_t tiffPredictor;
    uint16_t paletteBits;  // bits per index of a palette page (its samples become 8 bits)

    float defaultXRes, defaultYRes;
    float xres, yres;
    float pageWidth, pageLength, imageWidth, imageLength;
    PdfBox mediaBox, imageBox;

    uint16_t pdfMajor, pdfMinor;
    uint32_t catalogObj, pagesObj, infoObj, iccObj;
    uint64_t startXref;
    char fileId[33];
    char dateText[20];
    std::vector<char> keywords;  // with its terminator; empty: none
    bool hasKeywords;

    uint32_t colorSpace;
    uint16_t switchDecode;
    uint16_t compression;
    uint16_t transcode;
    uint32_t sampleConversion;
    uint16_t defaultCompression;

    std::vector<uint8_t> palette;  // 3 or 4 bytes an entry
    uint16_t paletteComponents;
    int labRange[4];
    float whitePoint[2];
    float primaries[6];
    const uint16_t *transfer[3];
    uint16_t transferCount;  // 0, 1 or 3
    uint32_t transferEntries;
    uint32_t iccLength;
    const uint8_t *iccData;

    std::vector<uint64_t> xrefOffsets;
    uint32_t objectCount;
    uint16_t currentPage;

    FILE *outputFile;
    int outputDisabled;
    uint64_t outputWritten;
    const char *outputName;  // for messages
    const char *inputName;

    uint16_t firstPage, lastPage;
    uint32_t forcedDpi;
};

// A new writer with the defaults (300 dpi, PDF 1.1, JPEG), or null.
PdfWriterState *t2p_init(void);
// Every piece of the document goes through these: a fixed text, or one of the
// writer's own formats (never an outside text) with numbers. A short write sets
// errorFlag; the result is the count that reached the handle.
uint64_t _qv_pdf_put(PdfWriterState *t2p, TIFF *out, const char *text);
__attribute__((format(printf, 3, 4))) uint64_t _qv_pdf_putf(PdfWriterState *t2p, TIFF *out, const char *format, ...);

void t2p_free(PdfWriterState *t2p);

// The page list and the object count; sets errorFlag on failure (also when the
// range holds no page).
void t2p_read_tiff_init(PdfWriterState *t2p, TIFF *input);
// The current page's attributes, colour space, conversions, compression and
// geometry; sets errorFlag when the page cannot be written.
void t2p_read_tiff_image(PdfWriterState *t2p, TIFF *input);
// Writes the whole document through output; returns the bytes written.
uint64_t t2p_write_pdf(PdfWriterState *t2p, TIFF *input, TIFF *output);

// The date of the current directory (DateTime tag or local time) into dateText.
void t2p_pdf_tiff_time(PdfWriterState *t2p, TIFF *input);
// Orders a box and makes its matrix for an orientation (transposed for the tiles
// of orientations 5 to 8).
void t2p_compose_matrix(PdfBox *box, uint16_t orientation, bool transposed);
// Page and image geometry of the current page (after its attributes are read).
void t2p_compose_pdf_page(PdfWriterState *t2p);

// Image data of a stripped page or of one tile (0-based); bytes that went into
// the stream, 0 on failure with errorFlag set.
uint64_t t2p_readwrite_pdf_image(PdfWriterState *t2p, TIFF *input, TIFF *output);
uint64_t t2p_readwrite_pdf_image_tile(PdfWriterState *t2p, TIFF *input, TIFF *output, uint32_t tile);
// The image dictionary (tile from 1, 0 for a stripped page) and the colour space.
uint64_t t2p_write_pdf_xobject_stream_dict(PdfWriterState *t2p, TIFF *output, uint32_t tile, uint32_t lengthObj);
uint64_t t2p_write_pdf_xobject_cs(PdfWriterState *t2p, TIFF *output, bool withIcc);

// Merges one JPEG strip (n from 0) of count bytes into out, which holds at most
// capacity bytes: see the writer's image code. False when the strip cannot be
// merged (a marker length outside 2..bytes left, no start of scan, a frame or
// restart interval that does not fit 16 bits, a full buffer).
bool t2p_process_jpeg_strip(const uint8_t *strip, size_t count, std::vector<uint8_t> &out, size_t capacity,
                            uint32_t n, bool tablesCopied, uint32_t imageLength, uint32_t stripCount);

// The transfer-function count of the current directory (0, 1 or 3) and its
// arrays: one rule for the page list and the page analysis.
uint16_t t2p_transfer_functions(TIFF *input, const uint16_t *arrays[3]);

// Every byte of the PDF passes here: the handle's write procedure with its
// client data; -1 when the handle has none.
tmsize_t _qv_pdf_write_bytes(TIFF *output, const void *data, tmsize_t size);
// The output handle's procedures (client data: the writer). Writes while
// outputDisabled is 0 or below; a short write sets errorFlag.
tmsize_t _qv_pdf_out_write(thandle_t handle, void *data, tmsize_t size);
toff_t _qv_pdf_out_seek(thandle_t handle, toff_t offset, int whence);
tmsize_t _qv_tiff_proc_fail(thandle_t, void *, tmsize_t);
toff_t _qv_tiff_proc_fail64(thandle_t);
int _qv_tiff_proc_zero(thandle_t);
int _qv_tiff_proc_map_fail(thandle_t, void **, toff_t *);
void _qv_noop(thandle_t, void *, toff_t);

// The PDF writer the TIFF split converts its documents with (QV_TIF_TO_PDF):
// page numbers outside 0..65535 are refused (1) rather than cut to 16 bits.
int _qv_split_pdf_writer(BarcodeState *state, const char *tiffName, const char *pdfName, int firstPage,
                         int lastPage, const char *keywords);
