// The PDF back end: the table of functions through which the PDF road counts,
// renders and writes PDF pages. The library reads no PDF syntax itself; the
// table is filled either by the PDF module (libkavrelpdf.so, on MuPDF), which
// the library loads at run time from its own folder, or by a test's scripted
// fake. The road (pdf_road.cpp) calls these functions in a fixed order and
// turns their results into the library's error codes, so a back end only has
// to answer each call as documented here.
//
// This header is shared by the library and the module and is plain C: the
// module is built apart and must not depend on the library's C++ records.
//
// Conventions:
// - Every call names the library object it works in (`lib`, from
//   CreateLibrary, always above 0). A library object is used by one thread at a
//   time; different objects may be used on different threads at once.
// - File names, passwords and range texts are UTF-8, terminated.
// - Functions that hand back a text or bytes return a pointer owned by the
//   library object, valid until the next call on that object; its length is
//   given by StringResultLength (texts) or AnsiStringResultLength (bytes).
//   A null pointer or a length of 0 means nothing.
// - "File" handles (direct access), document ids, page references and image
//   lists are above 0; 0 means failure or none.
// - Page numbers are counted from 1.
// - LastErrorCode gives the code of the last failed open: 404 when the file
//   needs a password that was not given or is wrong, any other non-zero value
//   for every other failure.
#ifndef KAVREL_PDF_BACKEND_H
#define KAVREL_PDF_BACKEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KB_PDF_BACKEND_VERSION 1

// The name of the module and of its one entry point.
#define KB_PDF_MODULE_NAME "libkavrelpdf.so"
#define KB_PDF_MODULE_ENTRY "kavrel_pdf_backend"

// Image list properties (the image's placement on the page, in points, and its
// identity and kind).
#define KB_PDF_IMAGE_LEFT 501    // x of one vertical edge
#define KB_PDF_IMAGE_TOP 502     // y of one horizontal edge
#define KB_PDF_IMAGE_RIGHT 503   // x of the other vertical edge
#define KB_PDF_IMAGE_BOTTOM 506  // y of the other horizontal edge
#define KB_PDF_IMAGE_ID 405      // the id SelectImage takes
#define KB_PDF_IMAGE_KIND 400    // 1 JPEG bytes, 2 BMP bytes, 4 cannot be extracted

// Render options: 10 gives a 1-bit TIFF, 0 an 8-bit grey BMP.
#define KB_PDF_RENDER_TIFF 10
#define KB_PDF_RENDER_BMP 0

// Pixels drawn by the second renderer: rows top row first, stride bytes apart,
// 1, 8 or 24 bits per pixel (24: blue, green, red; 1: a set bit is white).
typedef struct PdfPixels {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t stride;
    int32_t xDpi;
    int32_t yDpi;
    uint8_t *pixels;  // owned by the module; freed with FreePixels
} PdfPixels;

typedef struct PdfBackend {
    uint32_t version;  // KB_PDF_BACKEND_VERSION
    uint32_t size;     // sizeof(PdfBackend) as the back end was built

    // ---- The library object ----
    int (*CreateLibrary)(void);  // a new object's id, 0 when none can be made
    int (*ReleaseLibrary)(int lib);
    int (*SetPDFiumFileName)(int lib, const char *name);  // 1 accepted
    int (*SetDPLRFileName)(int lib, const char *name);    // 1 accepted
    int (*SelectRenderer)(int lib, int renderer);
    int (*LastErrorCode)(int lib);
    int (*StringResultLength)(int lib);
    int (*AnsiStringResultLength)(int lib);

    // ---- Direct access ----
    int (*DAOpenFileReadOnly)(int lib, const char *fileName, const char *password);
    int (*DACloseFile)(int lib, int file);
    int (*DAGetPageCount)(int lib, int file);
    int (*DAFindPage)(int lib, int file, int page);
    const char *(*DAExtractPageText)(int lib, int file, int pageRef, int options);
    int (*DAGetPageImageList)(int lib, int file, int pageRef);
    int (*DAGetImageListCount)(int lib, int file, int list);
    double (*DAGetPageWidth)(int lib, int file, int pageRef);
    double (*DAGetPageHeight)(int lib, int file, int pageRef);
    double (*DAGetImageDblProperty)(int lib, int file, int list, int index, int property);
    int (*DAGetImageIntProperty)(int lib, int file, int list, int index, int property);
    const uint8_t *(*DAGetImageDataToString)(int lib, int file, int list, int index);
    int (*DAReleaseImageList)(int lib, int file, int list);
    const uint8_t *(*DARenderPageToString)(int lib, int file, int pageRef, double dpi, int options);

    // ---- Full load (one selected document and page) ----
    int (*LoadFromFile)(int lib, const char *fileName, const char *password);  // non-zero loaded
    int (*SelectedDocument)(int lib);
    int (*PageCount)(int lib);
    int (*RemoveDocument)(int lib, int document);
    int (*SelectPage)(int lib, int page);  // 0 when there is no such page
    const char *(*GetPageText)(int lib, int options);
    int (*GetPageImageList)(int lib, int options);
    int (*GetImageListCount)(int lib, int list);
    double (*GetPageBox)(int lib, int boxType, int dimension);
    double (*PageWidth)(int lib);
    double (*PageHeight)(int lib);
    double (*GetImageListItemDblProperty)(int lib, int list, int index, int property);
    int (*GetImageListItemIntProperty)(int lib, int list, int index, int property);
    int (*SelectImage)(int lib, int imageId);
    const uint8_t *(*SaveImageToString)(int lib);
    int (*ReleaseImageList)(int lib, int list);
    int (*SetRenderScale)(int lib, double scale);
    const uint8_t *(*RenderPageToString)(int lib, double dpi, int page, int options);

    // ---- Writing ----
    // The pages of range ("3-5", from 1) of the loaded document as a
    // multi-page TIFF at dpi; non-zero written.
    int (*RenderAsMultipageTIFFToFile)(int lib, double dpi, const char *range, int colorType, int compression,
                                       const char *outputName);
    // The pages of range of source into a new PDF file; non-zero written.
    int (*ExtractFilePages)(int lib, const char *sourceName, const char *password, const char *outputName,
                            const char *range);

    // ---- The second renderer ----
    // Draws page (from 1) of fileName at the dpi given with bitsPerPixel (1, 8
    // or 24) into *out; 1 drawn, 0 failed (out then holds no pixels).
    int (*DrawPage)(const char *fileName, const char *password, int xDpi, int yDpi, int bitsPerPixel, int page,
                    PdfPixels *out);
    void (*FreePixels)(PdfPixels *pixels);
} PdfBackend;

// The module's entry point: its table (static, never freed), or null when the
// version asked for is not the one it was built for.
typedef const PdfBackend *(*KB_PDF_BACKEND_ENTRY)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
