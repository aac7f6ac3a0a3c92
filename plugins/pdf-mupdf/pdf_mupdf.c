/* The PDF back end on MuPDF (libkavrelpdf.so).
 *
 * The library reads no PDF syntax: it counts, renders and writes PDF pages through the table
 * of pdf_backend.h, and this module fills that table with MuPDF. It is written in C because
 * MuPDF reports errors by longjmp (fz_try / fz_catch): no frame between a throw and its catch
 * may hold an object that needs a destructor.
 *
 * What the module decides where the table leaves it open:
 * - Every library object (CreateLibrary .. ReleaseLibrary) has its own fz_context. Contexts
 *   made apart share no store or cache; what MuPDF keeps process-wide (the allocator hooks it
 *   installs for OpenJPEG and HarfBuzz) is guarded by its FREETYPE lock, so that one lock is a
 *   single process-wide mutex given to every context. Its other locks guard state shared by
 *   cloned contexts, which this module never makes, and stay empty.
 * - MuPDF prints warnings and errors to stderr unless told otherwise: every context is
 *   silenced, and libtiff is given per-handle handlers, so the process-wide libtiff handlers
 *   that the library sets are never replaced or called.
 * - LastErrorCode: 404 when the file needs a password and none, an empty or a wrong one was
 *   given; KP_ERROR_OPEN when the file cannot be read as a PDF at all.
 * - Page sizes, image edges and page boxes are in points of the page as it is rendered:
 *   origin at its top-left corner, y down, /Rotate applied. Image indexes count from 1.
 * - Renders: options 10 give a TIFF, 1 bit, Group 4, min-is-white (a set bit is black), one
 *   strip, resolution tags in dots per inch; the page is rendered grey (anti-aliased) and
 *   thresholded here at the middle grey, since MuPDF's own 1-bit output is halftoned and
 *   breaks bar edges. Options 0 give an 8-bit BMP with a grey palette, bottom-up, resolution
 *   in pels per metre. Pages are drawn in bands, so a big 1-bit render needs little more
 *   memory than its result; what would not fit (a result of 2 GB or more, an allocation
 *   that fails) is refused with no bytes.
 * - Image kinds: 1 the JPEG bytes as stored, for a plain DCT image (8-bit grey or RGB, no
 *   Decode array, placed upright); 2 a BMP of the decoded image (Decode and image masks
 *   applied, a mask painting black), 1 bit for 1-bit images, else 8-bit grey, turned to show
 *   the page as it is rendered; 4 an image that cannot be extracted.
 * - The second renderer (DrawPage) is MuPDF too: it draws straight into pixels. The PDFium
 *   and renderer names are accepted and change nothing.
 */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <tiffio.h>

#include "pdf_backend.h"

#define KP_EXPORT __attribute__((visibility("default")))
/* A function holding an fz_try frame is never inlined into its callers, so that none of
   their locals lives across the frame's setjmp. */
#define KP_FRAME __attribute__((noinline))

/* The file cannot be opened or read as a PDF (any failed open but a password). */
#define KP_ERROR_OPEN 1
#define KP_ERROR_PASSWORD 404

/* A result handed back through an int length stays below 2 GB. */
#define KP_MAX_RESULT ((uint64_t)INT_MAX)
/* Pixels a side of a render: beyond MuPDF's integer page space. */
#define KP_MAX_SIDE 1000000
/* Bytes of a decoded image MuPDF may be asked for. */
#define KP_MAX_DECODE ((uint64_t)1 << 31)
/* Bytes of one band of a render. */
#define KP_BAND_BYTES ((uint64_t)8 << 20)
/* Library objects alive at once. */
#define KP_MAX_LIBRARIES 256

/* ------------------------------------------------------------------------------------ */
/* Records                                                                              */

typedef struct KpImage {
    fz_image *image;
    fz_matrix ctm;  /* unit square to page points, as the page is rendered */
    fz_rect area;
    int kind;
    int id;
} KpImage;

typedef struct KpList {
    int id;
    int doc;
    int count, capacity;
    KpImage *items;
} KpList;

typedef struct KpDoc {
    int id;
    pdf_document *pdf;
    char *path;    /* the name it was opened by (malloc) */
    int pageNo;    /* the page held in page, from 1; 0 none */
    fz_page *page;
} KpDoc;

typedef struct KpLibrary {
    int id;
    fz_context *ctx;
    int lastError;
    double renderScale;

    KpDoc *docs;
    int docCount, docCapacity;
    KpList *lists;
    int listCount, listCapacity;
    int nextHandle;   /* documents, direct-access files and image lists */
    int nextImageId;

    int selectedDoc;  /* the loaded document's id */
    int selectedPage;
    int selectedImage;

    unsigned char *result;
    size_t resultLength;
} KpLibrary;

/* ------------------------------------------------------------------------------------ */
/* Contexts and the registry                                                            */

static pthread_mutex_t g_fontLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
static KpLibrary *g_libraries[KP_MAX_LIBRARIES];
static int g_nextLibraryId = 1;

static void kp_lock(void *user, int lock) {
    (void)user;
    if (lock == FZ_LOCK_FREETYPE) pthread_mutex_lock(&g_fontLock);
}

static void kp_unlock(void *user, int lock) {
    (void)user;
    if (lock == FZ_LOCK_FREETYPE) pthread_mutex_unlock(&g_fontLock);
}

static const fz_locks_context g_locks = {NULL, kp_lock, kp_unlock};

static void kp_quiet(void *user, const char *message) {
    (void)user;
    (void)message;
}

static fz_context *kp_new_context(void) {
    fz_context *ctx = fz_new_context(NULL, &g_locks, FZ_STORE_DEFAULT);
    if (!ctx) return NULL;
    fz_set_error_callback(ctx, kp_quiet, NULL);
    fz_set_warning_callback(ctx, kp_quiet, NULL);
    /* Grey values for a barcode reader need no colour management, and it is costly. */
    fz_disable_icc(ctx);
    return ctx;
}

/* The next id of a counter: always above 0, never past INT_MAX. */
static int kp_next_id(int *counter) {
    const int id = *counter > 0 ? *counter : 1;
    *counter = id == INT_MAX ? 1 : id + 1;
    return id;
}

static KpLibrary *kp_find(int id) {
    KpLibrary *found = NULL;
    if (id <= 0) return NULL;
    pthread_mutex_lock(&g_registryLock);
    for (int i = 0; i < KP_MAX_LIBRARIES; ++i) {
        if (g_libraries[i] && g_libraries[i]->id == id) {
            found = g_libraries[i];
            break;
        }
    }
    pthread_mutex_unlock(&g_registryLock);
    return found;
}

/* ------------------------------------------------------------------------------------ */
/* Results                                                                              */

/* Takes buffer (malloc) as the object's result; a text gets a terminator beyond length. */
static const unsigned char *kp_set_result(KpLibrary *lib, unsigned char *buffer, size_t length) {
    free(lib->result);
    lib->result = buffer;
    lib->resultLength = buffer ? length : 0;
    return buffer;
}

static const unsigned char *kp_copy_result(KpLibrary *lib, const unsigned char *data, size_t length) {
    unsigned char *copy;
    if (length > KP_MAX_RESULT) return kp_set_result(lib, NULL, 0);
    copy = (unsigned char *)malloc(length + 1);
    if (!copy) return kp_set_result(lib, NULL, 0);
    if (length) memcpy(copy, data, length);
    copy[length] = 0;
    return kp_set_result(lib, copy, length);
}

/* ------------------------------------------------------------------------------------ */
/* Documents and pages                                                                  */

/* Opens a PDF; on failure sets *error (404 for a password) and gives null. */
KP_FRAME static pdf_document *kp_open_pdf(fz_context *ctx, const char *name, const char *password, int *error) {
    pdf_document *doc = NULL;
    int code = 0;
    *error = 0;
    if (!name || !*name) {
        *error = KP_ERROR_OPEN;
        return NULL;
    }
    fz_var(doc);
    fz_var(code);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, name);
        /* MuPDF has tried the empty user password already; a file that still needs one
           is refused unless the password given opens it. */
        if (pdf_needs_password(ctx, doc) && (!password || !*password || !pdf_authenticate_password(ctx, doc, password)))
            code = KP_ERROR_PASSWORD;
    }
    fz_catch(ctx) {
        code = KP_ERROR_OPEN;
    }
    if (code) {
        pdf_drop_document(ctx, doc);
        *error = code;
        return NULL;
    }
    return doc;
}

KP_FRAME static int kp_count_pages(fz_context *ctx, pdf_document *doc) {
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        count = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        count = 0;
    }
    return count < 0 ? 0 : count;
}

static KpDoc *kp_doc(KpLibrary *lib, int id) {
    if (!lib || id <= 0) return NULL;
    for (int i = 0; i < lib->docCount; ++i)
        if (lib->docs[i].id == id) return &lib->docs[i];
    return NULL;
}

static int kp_add_doc(KpLibrary *lib, pdf_document *pdf, const char *name) {
    KpDoc *doc;
    char *path = strdup(name);
    if (!path) return 0;
    if (lib->docCount == lib->docCapacity) {
        int capacity = lib->docCapacity ? 2 * lib->docCapacity : 4;
        KpDoc *grown = (KpDoc *)realloc(lib->docs, (size_t)capacity * sizeof(KpDoc));
        if (!grown) {
            free(path);
            return 0;
        }
        lib->docs = grown;
        lib->docCapacity = capacity;
    }
    doc = &lib->docs[lib->docCount++];
    memset(doc, 0, sizeof(*doc));
    doc->id = kp_next_id(&lib->nextHandle);
    doc->pdf = pdf;
    doc->path = path;
    return doc->id;
}

static void kp_drop_list_at(KpLibrary *lib, int index) {
    KpList *list = &lib->lists[index];
    for (int i = 0; i < list->count; ++i) fz_drop_image(lib->ctx, list->items[i].image);
    free(list->items);
    lib->lists[index] = lib->lists[--lib->listCount];
}

static int kp_remove_doc(KpLibrary *lib, int id) {
    for (int i = 0; i < lib->docCount; ++i) {
        KpDoc *doc = &lib->docs[i];
        if (doc->id != id) continue;
        for (int j = lib->listCount - 1; j >= 0; --j)
            if (lib->lists[j].doc == id) kp_drop_list_at(lib, j);
        fz_drop_page(lib->ctx, doc->page);
        pdf_drop_document(lib->ctx, doc->pdf);
        free(doc->path);
        lib->docs[i] = lib->docs[--lib->docCount];
        if (lib->selectedDoc == id) {
            lib->selectedDoc = 0;
            lib->selectedPage = 0;
        }
        return 1;
    }
    return 0;
}

KP_FRAME static fz_page *kp_load_page(fz_context *ctx, pdf_document *pdf, int pageNo) {
    fz_page *page = NULL;
    if (pageNo <= 0 || pageNo > kp_count_pages(ctx, pdf)) return NULL;
    fz_var(page);
    fz_try(ctx) {
        page = fz_load_page(ctx, (fz_document *)pdf, pageNo - 1);
    }
    fz_catch(ctx) {
        page = NULL;
    }
    return page;
}

/* The page (from 1), loaded once and kept while the next calls ask for the same page. */
static fz_page *kp_page(KpLibrary *lib, KpDoc *doc, int pageNo) {
    fz_context *ctx = lib->ctx;
    fz_page *page = NULL;
    if (!doc || pageNo <= 0) return NULL;
    if (doc->page && doc->pageNo == pageNo) return doc->page;
    fz_drop_page(ctx, doc->page);
    doc->page = NULL;
    doc->pageNo = 0;
    page = kp_load_page(ctx, doc->pdf, pageNo);
    if (page) {
        doc->page = page;
        doc->pageNo = pageNo;
    }
    return page;
}

static int kp_rect_usable(fz_rect r) {
    const double w = (double)r.x1 - r.x0, h = (double)r.y1 - r.y0;
    return isfinite(r.x0) && isfinite(r.y0) && isfinite(r.x1) && isfinite(r.y1) && w > 0 && h > 0;
}

/* The page as it is rendered, in points; a zero, negative or unreadable size is refused. */
KP_FRAME static int kp_page_bounds(fz_context *ctx, fz_page *page, fz_rect *out) {
    fz_rect r = fz_empty_rect;
    int ok = 0;
    if (!page) return 0;
    fz_var(ok);
    fz_try(ctx) {
        r = fz_bound_page(ctx, page);
        ok = kp_rect_usable(r);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    if (ok) *out = r;
    return ok;
}

static double kp_page_size(KpLibrary *lib, fz_page *page, int height) {
    fz_rect r;
    if (!lib || !kp_page_bounds(lib->ctx, page, &r)) return 0;
    return height ? (double)r.y1 - r.y0 : (double)r.x1 - r.x0;
}

/* ------------------------------------------------------------------------------------ */
/* Rendering                                                                            */

/* Receives rows [y, y + rows) of the page (y from the render's top) from one band. */
typedef int (*KpBandSink)(void *user, const unsigned char *samples, ptrdiff_t stride, int y, int rows);

static int kp_valid_dpi(double dpi) {
    return isfinite(dpi) && dpi > 0 && dpi <= 1e6;
}

/* The render's pixel box at the given resolutions; 0 when it is empty or too large. */
static int kp_render_box(fz_context *ctx, fz_page *page, double xDpi, double yDpi, fz_matrix *ctm, fz_irect *box) {
    fz_rect bounds;
    double x0, y0, x1, y1;
    if (!kp_valid_dpi(xDpi) || !kp_valid_dpi(yDpi) || !kp_page_bounds(ctx, page, &bounds)) return 0;
    /* In double first: MuPDF's integer box would wrap on a page this large. */
    x0 = floor(bounds.x0 * xDpi / 72 + 0.001);
    y0 = floor(bounds.y0 * yDpi / 72 + 0.001);
    x1 = ceil(bounds.x1 * xDpi / 72 - 0.001);
    y1 = ceil(bounds.y1 * yDpi / 72 - 0.001);
    if (!(x1 - x0 >= 1 && y1 - y0 >= 1 && x1 - x0 <= KP_MAX_SIDE && y1 - y0 <= KP_MAX_SIDE)) return 0;
    if (fabs(x0) > KP_MAX_SIDE || fabs(y0) > KP_MAX_SIDE) return 0;
    *ctm = fz_scale((float)(xDpi / 72), (float)(yDpi / 72));
    box->x0 = (int)x0;
    box->y0 = (int)y0;
    box->x1 = (int)x1;
    box->y1 = (int)y1;
    return 1;
}

/* Draws the page into box band by band (white paper, grey or RGB) and hands every band to
   sink; 1 when all were drawn and taken. */
KP_FRAME static int kp_render_bands(fz_context *ctx, fz_page *page, fz_matrix ctm, fz_irect box, int rgb, KpBandSink sink,
                           void *user) {
    fz_display_list *list = NULL;
    fz_pixmap *pix = NULL;
    fz_device *dev = NULL;
    int ok = 1;
    const int w = box.x1 - box.x0, h = box.y1 - box.y0;
    const uint64_t rowBytes = (uint64_t)w * (rgb ? 3 : 1);
    int bandRows = (int)(KP_BAND_BYTES / rowBytes);
    if (bandRows < 1) bandRows = 1;
    if (bandRows > h) bandRows = h;

    fz_var(list);
    fz_var(pix);
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) {
        fz_irect band = box;
        /* One band draws the page straight; several replay one display list. */
        if (bandRows < h) list = fz_new_display_list_from_page(ctx, page);
        band.y1 = band.y0 + bandRows;
        pix = fz_new_pixmap_with_bbox(ctx, rgb ? fz_device_rgb(ctx) : fz_device_gray(ctx), band, NULL, 0);
        for (int y = 0; y < h && ok; y += bandRows) {
            const int rows = h - y < bandRows ? h - y : bandRows;
            pix->y = box.y0 + y;
            pix->h = rows;
            fz_clear_pixmap_with_value(ctx, pix, 255);
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            if (list) {
                fz_irect area = {box.x0, box.y0 + y, box.x1, box.y0 + y + rows};
                fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(area), NULL);
            } else {
                fz_run_page(ctx, page, dev, ctm, NULL);
            }
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            dev = NULL;
            ok = sink(user, pix->samples, pix->stride, y, rows);
        }
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_display_list(ctx, list);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

/* ---- BMP ---- */

static void kp_put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void kp_put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static uint64_t kp_bmp_row_bytes(int width, int bits) {
    return (((uint64_t)width * (uint64_t)bits + 31) / 32) * 4;
}

static int32_t kp_pels_per_metre(double dpi) {
    const double v = dpi / 0.0254;
    if (!isfinite(v) || v <= 0) return 0;
    return v >= (double)INT32_MAX ? INT32_MAX : (int32_t)floor(v + 0.5);
}

/* A BMP of width x height at bits 1 or 8 with a grey palette (1 bit: 0 black, 1 white),
   its pixels left for the caller to fill; null when it would be too large or memory runs
   out. *pixels points at the first stored row, the page's bottom row. */
static unsigned char *kp_new_bmp(int width, int height, int bits, double xDpi, double yDpi, size_t *length,
                                 unsigned char **pixels, uint64_t *rowBytes) {
    const unsigned colours = bits == 1 ? 2u : 256u;
    const uint64_t offset = 14 + 40 + 4 * (uint64_t)colours;
    const uint64_t row = kp_bmp_row_bytes(width, bits);
    const uint64_t total = offset + row * (uint64_t)height;
    unsigned char *bmp;
    if (width <= 0 || height <= 0 || total > KP_MAX_RESULT) return NULL;
    bmp = (unsigned char *)calloc((size_t)total, 1);
    if (!bmp) return NULL;
    bmp[0] = 'B';
    bmp[1] = 'M';
    kp_put32(bmp + 2, (uint32_t)total);
    kp_put32(bmp + 10, (uint32_t)offset);
    kp_put32(bmp + 14, 40);
    kp_put32(bmp + 18, (uint32_t)width);
    kp_put32(bmp + 22, (uint32_t)height);
    kp_put16(bmp + 26, 1);
    kp_put16(bmp + 28, (unsigned)bits);
    kp_put32(bmp + 30, 0);
    kp_put32(bmp + 34, (uint32_t)(row * (uint64_t)height));
    kp_put32(bmp + 38, (uint32_t)kp_pels_per_metre(xDpi));
    kp_put32(bmp + 42, (uint32_t)kp_pels_per_metre(yDpi));
    kp_put32(bmp + 46, colours);
    kp_put32(bmp + 50, 0);
    for (unsigned i = 0; i < colours; ++i) {
        const unsigned char v = (unsigned char)(bits == 1 ? (i ? 255 : 0) : i);
        unsigned char *entry = bmp + 54 + 4 * i;
        entry[0] = entry[1] = entry[2] = v;
    }
    *length = (size_t)total;
    *pixels = bmp + offset;
    *rowBytes = row;
    return bmp;
}

typedef struct KpBmpSink {
    unsigned char *pixels;
    uint64_t rowBytes;
    int width, height;
} KpBmpSink;

static int kp_bmp_band(void *user, const unsigned char *samples, ptrdiff_t stride, int y, int rows) {
    KpBmpSink *s = (KpBmpSink *)user;
    for (int r = 0; r < rows; ++r) {
        const uint64_t stored = (uint64_t)(s->height - 1 - (y + r));
        memcpy(s->pixels + stored * s->rowBytes, samples + (ptrdiff_t)r * stride, (size_t)s->width);
    }
    return 1;
}

/* ---- TIFF in memory and in files ---- */

typedef struct KpMemFile {
    unsigned char *data;
    uint64_t size, capacity, position;
} KpMemFile;

static tmsize_t kp_mem_read(thandle_t handle, void *buffer, tmsize_t n) {
    KpMemFile *f = (KpMemFile *)handle;
    uint64_t left;
    if (n <= 0 || f->position >= f->size) return 0;
    left = f->size - f->position;
    if ((uint64_t)n > left) n = (tmsize_t)left;
    memcpy(buffer, f->data + f->position, (size_t)n);
    f->position += (uint64_t)n;
    return n;
}

static tmsize_t kp_mem_write(thandle_t handle, void *buffer, tmsize_t n) {
    KpMemFile *f = (KpMemFile *)handle;
    uint64_t end;
    if (n < 0) return -1;
    end = f->position + (uint64_t)n;
    if (end > KP_MAX_RESULT) return -1;
    if (end > f->capacity) {
        uint64_t capacity = f->capacity ? f->capacity : 65536;
        unsigned char *grown;
        while (capacity < end) capacity *= 2;
        if (capacity > KP_MAX_RESULT + 1) capacity = KP_MAX_RESULT + 1;
        grown = (unsigned char *)realloc(f->data, (size_t)capacity);
        if (!grown) return -1;
        f->data = grown;
        f->capacity = capacity;
    }
    if (f->position > f->size) memset(f->data + f->size, 0, (size_t)(f->position - f->size));
    memcpy(f->data + f->position, buffer, (size_t)n);
    f->position = end;
    if (end > f->size) f->size = end;
    return n;
}

static toff_t kp_mem_seek(thandle_t handle, toff_t offset, int whence) {
    KpMemFile *f = (KpMemFile *)handle;
    uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
    int64_t delta = (int64_t)offset;
    if ((delta < 0 && (uint64_t)(-delta) > base) || base + (uint64_t)delta > KP_MAX_RESULT) return (toff_t)-1;
    f->position = base + (uint64_t)delta;
    return (toff_t)f->position;
}

static int kp_mem_close(thandle_t handle) {
    (void)handle;
    return 0;
}

static toff_t kp_mem_size(thandle_t handle) {
    return (toff_t)((KpMemFile *)handle)->size;
}

static int kp_mem_map(thandle_t handle, void **base, toff_t *size) {
    (void)handle;
    (void)base;
    (void)size;
    return 0;
}

static void kp_mem_unmap(thandle_t handle, void *base, toff_t size) {
    (void)handle;
    (void)base;
    (void)size;
}

static int kp_tiff_quiet(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap) {
    (void)tif;
    (void)user;
    (void)module;
    (void)fmt;
    (void)ap;
    return 1; /* handled: the process-wide handlers are not called */
}

static TIFFOpenOptions *kp_tiff_options(void) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return NULL;
    TIFFOpenOptionsSetErrorHandlerExtR(options, kp_tiff_quiet, NULL);
    TIFFOpenOptionsSetWarningHandlerExtR(options, kp_tiff_quiet, NULL);
    return options;
}

typedef struct KpTiffSink {
    TIFF *tif;
    unsigned char *row;  /* one 1-bit row */
    int width;
} KpTiffSink;

/* The render's grey rows, thresholded at the middle grey into min-is-white bits. */
static int kp_tiff_band(void *user, const unsigned char *samples, ptrdiff_t stride, int y, int rows) {
    KpTiffSink *s = (KpTiffSink *)user;
    const size_t rowBytes = ((size_t)s->width + 7) / 8;
    for (int r = 0; r < rows; ++r) {
        const unsigned char *grey = samples + (ptrdiff_t)r * stride;
        memset(s->row, 0, rowBytes);
        for (int x = 0; x < s->width; ++x)
            if (grey[x] < 128) s->row[x >> 3] |= (unsigned char)(0x80u >> (x & 7));
        if (TIFFWriteScanline(s->tif, s->row, (uint32_t)(y + r), 0) < 0) return 0;
    }
    return 1;
}

/* One page into the open TIFF as a 1-bit Group 4 directory at xDpi x yDpi. */
static int kp_tiff_page(fz_context *ctx, TIFF *tif, fz_page *page, double xDpi, double yDpi, int pageIndex,
                        int pageTotal) {
    fz_matrix ctm;
    fz_irect box;
    KpTiffSink sink;
    int ok;
    uint32_t w, h;
    if (!kp_render_box(ctx, page, xDpi, yDpi, &ctm, &box)) return 0;
    w = (uint32_t)(box.x1 - box.x0);
    h = (uint32_t)(box.y1 - box.y0);
    /* The reader decodes the whole page into memory: its bits must fit as a result would. */
    if (((uint64_t)w + 7) / 8 * h > KP_MAX_RESULT) return 0;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, (float)xDpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, (float)yDpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (pageTotal > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, (uint16_t)pageIndex, (uint16_t)pageTotal);
    }
    sink.tif = tif;
    sink.width = (int)w;
    sink.row = (unsigned char *)malloc(((size_t)w + 7) / 8);
    if (!sink.row) return 0;
    ok = kp_render_bands(ctx, page, ctm, box, 0, kp_tiff_band, &sink);
    free(sink.row);
    return ok && TIFFWriteDirectory(tif);
}

/* The page rendered at dpi (times the render scale) as TIFF (options 10) or BMP bytes. */
static const unsigned char *kp_render_to_string(KpLibrary *lib, fz_page *page, double dpi, int options) {
    fz_context *ctx = lib->ctx;
    fz_matrix ctm;
    fz_irect box;
    const double scaled = dpi * lib->renderScale;
    kp_set_result(lib, NULL, 0);
    if (!page) return NULL;
    if (options == KB_PDF_RENDER_TIFF) {
        KpMemFile mem = {NULL, 0, 0, 0};
        TIFFOpenOptions *topts = kp_tiff_options();
        TIFF *tif = topts ? TIFFClientOpenExt("page", "w", (thandle_t)&mem, kp_mem_read, kp_mem_write, kp_mem_seek,
                                              kp_mem_close, kp_mem_size, kp_mem_map, kp_mem_unmap, topts)
                          : NULL;
        int ok = tif && kp_tiff_page(ctx, tif, page, scaled, scaled, 0, 1);
        if (tif) TIFFClose(tif);
        TIFFOpenOptionsFree(topts);
        if (!ok || mem.size == 0) {
            free(mem.data);
            return NULL;
        }
        return kp_set_result(lib, mem.data, (size_t)mem.size);
    }
    if (options == KB_PDF_RENDER_BMP) {
        KpBmpSink sink;
        size_t length = 0;
        unsigned char *bmp;
        if (!kp_render_box(ctx, page, scaled, scaled, &ctm, &box)) return NULL;
        sink.width = box.x1 - box.x0;
        sink.height = box.y1 - box.y0;
        bmp = kp_new_bmp(sink.width, sink.height, 8, scaled, scaled, &length, &sink.pixels, &sink.rowBytes);
        if (!bmp) return NULL;
        if (!kp_render_bands(ctx, page, ctm, box, 0, kp_bmp_band, &sink)) {
            free(bmp);
            return NULL;
        }
        return kp_set_result(lib, bmp, length);
    }
    return NULL;
}

/* ------------------------------------------------------------------------------------ */
/* Image lists                                                                          */

typedef struct KpImageDevice {
    fz_device super;
    KpList *list;
    int *nextImageId;
} KpImageDevice;

static int kp_upright(fz_matrix m) {
    return m.a > 0 && m.d > 0 && fabsf(m.b) <= 1e-3f * fabsf(m.a) && fabsf(m.c) <= 1e-3f * fabsf(m.d);
}

/* The JPEG bytes can be handed on as they are: the image holds nothing a JPEG reader would
   not see, and the page shows it the way up it is stored. */
static int kp_plain_jpeg(fz_context *ctx, fz_image *img, fz_matrix ctm) {
    fz_compressed_buffer *cb = fz_compressed_image_buffer(ctx, img);
    fz_colorspace *cs = img->colorspace;
    if (!cb || cb->params.type != FZ_IMAGE_JPEG || !cb->buffer || cb->buffer->len < 4) return 0;
    if (cb->buffer->data[0] != 0xFF || cb->buffer->data[1] != 0xD8) return 0;
    if (img->imagemask || img->bpc != 8 || img->use_decode || img->use_colorkey || !cs) return 0;
    if (fz_colorspace_is_indexed(ctx, cs)) return 0;
    if (!(fz_colorspace_is_gray(ctx, cs) && img->n == 1) && !(fz_colorspace_is_rgb(ctx, cs) && img->n == 3)) return 0;
    /* A ColorTransform other than the default changes what the samples mean. */
    if (img->n == 3 && cb->params.u.jpeg.color_transform != -1 && cb->params.u.jpeg.color_transform != 1) return 0;
    return kp_upright(ctm);
}

static int kp_image_kind(fz_context *ctx, fz_image *img, fz_matrix ctm) {
    uint64_t decoded;
    if (img->w <= 0 || img->h <= 0) return 4;
    if (kp_plain_jpeg(ctx, img, ctm)) return 1;
    decoded = (uint64_t)img->w * (uint64_t)img->h * (uint64_t)(img->n + 1);
    if (decoded > KP_MAX_DECODE) return 4;
    /* The BMP, either way round, must fit a result. */
    if (kp_bmp_row_bytes(img->w, 8) * (uint64_t)img->h > KP_MAX_RESULT ||
        kp_bmp_row_bytes(img->h, 8) * (uint64_t)img->w > KP_MAX_RESULT)
        return 4;
    return 2;
}

static void kp_record_image(fz_context *ctx, KpImageDevice *dev, fz_image *img, fz_matrix ctm) {
    KpList *list = dev->list;
    KpImage *item;
    if (list->count == list->capacity) {
        int capacity = list->capacity ? 2 * list->capacity : 4;
        list->items = (KpImage *)fz_realloc(ctx, list->items, (size_t)capacity * sizeof(KpImage));
        list->capacity = capacity;
    }
    item = &list->items[list->count];
    item->image = fz_keep_image(ctx, img);
    item->ctm = ctm;
    item->area = fz_transform_rect(fz_unit_rect, ctm);
    item->kind = kp_image_kind(ctx, img, ctm);
    item->id = kp_next_id(dev->nextImageId);
    list->count++;
}

static void kp_dev_fill_image(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, float alpha,
                              fz_color_params params) {
    (void)alpha;
    (void)params;
    kp_record_image(ctx, (KpImageDevice *)dev, img, ctm);
}

static void kp_dev_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, fz_colorspace *cs,
                                   const float *color, float alpha, fz_color_params params) {
    (void)cs;
    (void)color;
    (void)alpha;
    (void)params;
    kp_record_image(ctx, (KpImageDevice *)dev, img, ctm);
}

static void kp_free_list_items(fz_context *ctx, KpList *list) {
    for (int i = 0; i < list->count; ++i) fz_drop_image(ctx, list->items[i].image);
    fz_free(ctx, list->items);
    list->items = NULL;
    list->count = list->capacity = 0;
}

/* The images the page paints, in painting order; the list's id, 0 on failure. */
KP_FRAME static int kp_new_image_list(KpLibrary *lib, KpDoc *doc, fz_page *page) {
    fz_context *ctx = lib->ctx;
    KpList list = {0, 0, 0, 0, NULL};
    KpImageDevice *dev = NULL;
    int ok = 0;
    if (!doc || !page) return 0;
    if (lib->listCount == lib->listCapacity) {
        int capacity = lib->listCapacity ? 2 * lib->listCapacity : 4;
        KpList *grown = (KpList *)realloc(lib->lists, (size_t)capacity * sizeof(KpList));
        if (!grown) return 0;
        lib->lists = grown;
        lib->listCapacity = capacity;
    }
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) {
        dev = fz_new_derived_device(ctx, KpImageDevice);
        dev->super.fill_image = kp_dev_fill_image;
        dev->super.fill_image_mask = kp_dev_fill_image_mask;
        dev->list = &list;
        dev->nextImageId = &lib->nextImageId;
        fz_run_page(ctx, page, &dev->super, fz_identity, NULL);
        fz_close_device(ctx, &dev->super);
        ok = 1;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, (fz_device *)dev);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    if (!ok) {
        kp_free_list_items(ctx, &list);
        return 0;
    }
    list.id = kp_next_id(&lib->nextHandle);
    list.doc = doc->id;
    lib->lists[lib->listCount++] = list;
    return list.id;
}

static KpList *kp_list(KpLibrary *lib, int id) {
    if (!lib || id <= 0) return NULL;
    for (int i = 0; i < lib->listCount; ++i)
        if (lib->lists[i].id == id) return &lib->lists[i];
    return NULL;
}

static KpImage *kp_list_item(KpLibrary *lib, int listId, int index) {
    KpList *list = kp_list(lib, listId);
    if (!list || index < 1 || index > list->count) return NULL;
    return &list->items[index - 1];
}

static int kp_release_list(KpLibrary *lib, int id) {
    if (!lib) return 0;
    for (int i = 0; i < lib->listCount; ++i) {
        if (lib->lists[i].id == id) {
            kp_drop_list_at(lib, i);
            return 1;
        }
    }
    return 0;
}

static double kp_item_dbl(KpImage *item, int property) {
    if (!item) return 0;
    switch (property) {
    case KB_PDF_IMAGE_LEFT: return item->area.x0;
    case KB_PDF_IMAGE_RIGHT: return item->area.x1;
    case KB_PDF_IMAGE_TOP: return item->area.y0;
    case KB_PDF_IMAGE_BOTTOM: return item->area.y1;
    default: return 0;
    }
}

static int kp_item_int(KpImage *item, int property) {
    if (!item) return 0;
    switch (property) {
    case KB_PDF_IMAGE_ID: return item->id;
    case KB_PDF_IMAGE_KIND: return item->kind;
    default: return 0;
    }
}

/* How the stored image lies on the rendered page: its columns along the page's rows or its
   columns, each way up. Placements that are not a multiple of 90 degrees take the nearest. */
typedef struct KpTurn {
    int swap;   /* image columns run down the page */
    int flipU;  /* image columns run against the page axis they follow */
    int flipV;  /* image rows likewise */
} KpTurn;

static KpTurn kp_turn(fz_matrix m) {
    KpTurn t;
    t.swap = fabsf(m.a) + fabsf(m.d) < fabsf(m.b) + fabsf(m.c);
    t.flipU = t.swap ? m.b < 0 : m.a < 0;
    t.flipV = t.swap ? m.c < 0 : m.d < 0;
    return t;
}

/* Writes the decoded image into BMP rows, turned: output pixel (x, y), y from the top, is
   the sample at start + x * dx + y * dy. A mask's samples are coverage: where it paints,
   the page turns black. */
static void kp_turn_rows(const unsigned char *start, ptrdiff_t dx, ptrdiff_t dy, int mask, int bits, int outW,
                         int outH, unsigned char *pixels, uint64_t rowBytes) {
    /* 1 bit: a set bit is white, grey 128 and above (a mask: coverage 127 and below). */
    const unsigned flip = mask ? 0xFFu : 0u;
    for (int y = 0; y < outH; ++y) {
        const unsigned char *p = start + (ptrdiff_t)y * dy;
        unsigned char *dst = pixels + (uint64_t)(outH - 1 - y) * rowBytes;
        if (bits == 8) {
            for (int x = 0; x < outW; ++x, p += dx) dst[x] = (unsigned char)(*p ^ flip);
        } else {
            for (int x = 0; x < outW; ++x, p += dx)
                if ((*p ^ flip) & 0x80u) dst[x >> 3] |= (unsigned char)(0x80u >> (x & 7));
        }
    }
}

/* A 1-bit image that the page shows upright goes to the BMP row by row
   as its decoder gives them, never widened to a byte a pixel. DeviceGray bits and BMP bits
   (palette 0 black, 1 white) mean the same, as do a mask's (0 paints); an inverting Decode
   array turns them over. Null when the image does not qualify or its data fails. */
KP_FRAME static unsigned char *kp_image_bmp_bits(fz_context *ctx, KpImage *item, size_t *length) {
    fz_image *img = item->image;
    fz_compressed_buffer *cb;
    fz_stream *stm = NULL;
    unsigned char *bmp = NULL;
    const KpTurn t = kp_turn(item->ctm);
    const double ex = (double)item->area.x1 - item->area.x0, ey = (double)item->area.y1 - item->area.y0;
    if (img->bpc != 1 || img->n != 1 || img->use_colorkey || t.swap || t.flipU || t.flipV) return NULL;
    if (!img->imagemask && (!img->colorspace || !fz_colorspace_is_gray(ctx, img->colorspace))) return NULL;
    cb = fz_compressed_image_buffer(ctx, img);
    if (!cb || !cb->buffer) return NULL;
    fz_var(stm);
    fz_var(bmp);
    fz_try(ctx) {
        const int w = img->w, h = img->h;
        const size_t rowBytes = ((size_t)w + 7) / 8;
        const unsigned char flip = (img->use_decode && img->decode[0] > img->decode[1]) ? 0xFF : 0;
        /* Bits past the image's width stay white in the padding of a row. */
        const unsigned char tail = (unsigned char)(w % 8 ? 0xFFu >> (w % 8) : 0);
        unsigned char *pixels;
        uint64_t stride;
        bmp = kp_new_bmp(w, h, 1, ex > 0 ? w * 72.0 / ex : 0, ey > 0 ? h * 72.0 / ey : 0, length, &pixels, &stride);
        if (!bmp) fz_throw(ctx, FZ_ERROR_GENERIC, "image too large");
        stm = fz_open_image_decomp_stream_from_buffer(ctx, cb, NULL);
        for (int y = 0; y < h; ++y) {
            unsigned char *dst = pixels + (uint64_t)(h - 1 - y) * stride;  /* bottom-up */
            const size_t got = fz_read(ctx, stm, dst, rowBytes);
            /* A short image ends in white rows, as paper does. */
            if (got < rowBytes) memset(dst + got, flip ^ 0xFF, rowBytes - got);
            if (flip)
                for (size_t i = 0; i < rowBytes; ++i) dst[i] ^= flip;
            dst[rowBytes - 1] |= tail;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        free(bmp);
        bmp = NULL;
    }
    return bmp;
}

/* The decoded image as BMP bytes showing the page as rendered; null on failure. */
KP_FRAME static unsigned char *kp_image_bmp(fz_context *ctx, KpImage *item, size_t *length) {
    fz_pixmap *decoded = NULL, *grey = NULL;
    unsigned char *bmp = NULL;
    fz_image *img = item->image;
    const int mask = img->imagemask;
    const int bits = (img->bpc == 1 && (mask || img->n == 1)) ? 1 : 8;
    fz_var(decoded);
    fz_var(grey);
    fz_var(bmp);
    fz_try(ctx) {
        const fz_pixmap *src;
        KpTurn t = kp_turn(item->ctm);
        int w, h, outW, outH;
        unsigned char *pixels;
        uint64_t rowBytes;
        double ex = (double)item->area.x1 - item->area.x0, ey = (double)item->area.y1 - item->area.y0;
        decoded = fz_get_unscaled_pixmap_from_image(ctx, img);
        src = decoded;
        if (!mask && decoded->colorspace && !fz_colorspace_is_gray(ctx, decoded->colorspace)) {
            grey = fz_convert_pixmap(ctx, decoded, fz_device_gray(ctx), NULL, NULL, fz_default_color_params, 0);
            src = grey;
        }
        w = src->w;
        h = src->h;
        outW = t.swap ? h : w;
        outH = t.swap ? w : h;
        bmp = kp_new_bmp(outW, outH, bits, ex > 0 ? outW * 72.0 / ex : 0, ey > 0 ? outH * 72.0 / ey : 0, length,
                         &pixels, &rowBytes);
        if (!bmp) fz_throw(ctx, FZ_ERROR_GENERIC, "image too large");
        {
            /* Where output pixel (0, 0) comes from, and the steps along an output row and
               down the output's rows. */
            const ptrdiff_t across = src->n, down = src->stride;
            const unsigned char *start = src->samples + (t.flipV ? (ptrdiff_t)(h - 1) * down : 0) +
                                         (t.flipU ? (ptrdiff_t)(w - 1) * across : 0);
            const ptrdiff_t u = t.flipU ? -across : across, v = t.flipV ? -down : down;
            kp_turn_rows(start, t.swap ? v : u, t.swap ? u : v, mask, bits, outW, outH, pixels, rowBytes);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, grey);
        fz_drop_pixmap(ctx, decoded);
    }
    fz_catch(ctx) {
        free(bmp);
        bmp = NULL;
    }
    return bmp;
}

static const unsigned char *kp_image_data(KpLibrary *lib, KpImage *item) {
    kp_set_result(lib, NULL, 0);
    if (!item) return NULL;
    if (item->kind == 1) {
        fz_compressed_buffer *cb = fz_compressed_image_buffer(lib->ctx, item->image);
        return cb && cb->buffer ? kp_copy_result(lib, cb->buffer->data, cb->buffer->len) : NULL;
    }
    if (item->kind == 2) {
        size_t length = 0;
        unsigned char *bmp = kp_image_bmp_bits(lib->ctx, item, &length);
        if (!bmp) bmp = kp_image_bmp(lib->ctx, item, &length);
        /* An image that fails to decode is no longer offered. */
        if (!bmp) item->kind = 4;
        return bmp ? kp_set_result(lib, bmp, length) : NULL;
    }
    return NULL;
}

/* ------------------------------------------------------------------------------------ */
/* Text                                                                                 */

KP_FRAME static fz_buffer *kp_text_buffer(fz_context *ctx, fz_page *page) {
    fz_stext_page *text = NULL;
    fz_buffer *buf = NULL;
    fz_var(text);
    fz_var(buf);
    fz_try(ctx) {
        fz_stext_options options;
        memset(&options, 0, sizeof(options));
        text = fz_new_stext_page_from_page(ctx, page, &options);
        buf = fz_new_buffer_from_stext_page(ctx, text);
    }
    fz_always(ctx) {
        fz_drop_stext_page(ctx, text);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        buf = NULL;
    }
    return buf;
}

static const unsigned char *kp_page_text(KpLibrary *lib, fz_page *page) {
    fz_buffer *buf;
    const unsigned char *out;
    kp_set_result(lib, NULL, 0);
    if (!page) return NULL;
    buf = kp_text_buffer(lib->ctx, page);
    if (!buf) return NULL;
    out = kp_copy_result(lib, buf->data, buf->len);
    fz_drop_buffer(lib->ctx, buf);
    return out;
}

/* ------------------------------------------------------------------------------------ */
/* Page ranges                                                                          */

/* Parses "a-b", "a" or a comma list of those against count pages into pages (1-based, in
   order, as many as count at most for each entry); the number of pages, 0 when the text
   names no page. A range running past the end stops at the last page, so that the last
   group of a split into groups comes out shorter; a range that starts past it is refused. */
static int kp_parse_range(const char *text, int count, int **pagesOut) {
    int *pages = NULL;
    int n = 0, capacity = 0;
    const char *p = text;
    *pagesOut = NULL;
    if (!text || count <= 0) return 0;
    while (*p) {
        long first, last;
        char *end;
        while (*p == ' ') ++p;
        if (!*p) break;
        errno = 0;
        first = strtol(p, &end, 10);
        if (end == p || errno) goto refuse;
        p = end;
        while (*p == ' ') ++p;
        last = first;
        if (*p == '-') {
            ++p;
            errno = 0;
            last = strtol(p, &end, 10);
            if (end == p || errno) goto refuse;
            p = end;
            while (*p == ' ') ++p;
        }
        if (*p == ',') ++p;
        else if (*p) goto refuse;
        if (first < 1 || last < first || first > count) goto refuse;
        if (last > count) last = count;
        for (long page = first; page <= last; ++page) {
            if (n == capacity) {
                int grown = capacity ? 2 * capacity : 16;
                int *more = (int *)realloc(pages, (size_t)grown * sizeof(int));
                if (!more) goto refuse;
                pages = more;
                capacity = grown;
            }
            pages[n++] = (int)page;
        }
    }
    *pagesOut = pages;
    if (!n) free(pages);
    return n;
refuse:
    free(pages);
    *pagesOut = NULL;
    return 0;
}

/* The output would replace the source: refused whatever name it is given by. */
static int kp_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

KP_FRAME static int kp_extract_pages(KpLibrary *lib, const char *source, const char *password, const char *output,
                            const char *range) {
    fz_context *ctx = lib->ctx;
    pdf_document *src, *dst = NULL;
    pdf_graft_map *map = NULL;
    int *pages = NULL;
    int n, ok = 0, error = 0;
    if (!output || !*output || !source || kp_same_file(source, output)) return 0;
    src = kp_open_pdf(ctx, source, password, &error);
    if (!src) {
        lib->lastError = error;
        return 0;
    }
    n = kp_parse_range(range, kp_count_pages(ctx, src), &pages);
    if (n == 0) {
        pdf_drop_document(ctx, src);
        return 0;
    }
    fz_var(dst);
    fz_var(map);
    fz_var(ok);
    fz_try(ctx) {
        pdf_write_options options = pdf_default_write_options;
        dst = pdf_create_document(ctx);
        map = pdf_new_graft_map(ctx, dst);
        for (int i = 0; i < n; ++i) pdf_graft_mapped_page(ctx, map, -1, src, pages[i] - 1);
        /* Collect what no grafted page uses; compress what came uncompressed, keep the rest. */
        options.do_garbage = 1;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        pdf_save_document(ctx, dst, output, &options);
        ok = 1;
    }
    fz_always(ctx) {
        pdf_drop_graft_map(ctx, map);
        pdf_drop_document(ctx, dst);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    pdf_drop_document(ctx, src);
    free(pages);
    if (!ok) remove(output);
    return ok;
}

static int kp_write_tiff_file(KpLibrary *lib, KpDoc *doc, double dpi, const char *range, const char *output) {
    fz_context *ctx = lib->ctx;
    TIFFOpenOptions *topts;
    TIFF *tif;
    int *pages = NULL;
    int n, ok = 1;
    /* The pages are read from the source while the file is written: it must be another. */
    if (!doc || !output || !*output || !kp_valid_dpi(dpi) || kp_same_file(doc->path, output)) return 0;
    n = kp_parse_range(range, kp_count_pages(ctx, doc->pdf), &pages);
    if (n == 0) return 0;
    topts = kp_tiff_options();
    tif = topts ? TIFFOpenExt(output, "w", topts) : NULL;
    if (!tif) ok = 0;
    for (int i = 0; i < n && ok; ++i) {
        fz_page *page = kp_page(lib, doc, pages[i]);
        ok = page && kp_tiff_page(ctx, tif, page, dpi, dpi, i, n);
    }
    if (tif) TIFFClose(tif);
    TIFFOpenOptionsFree(topts);
    free(pages);
    /* A file cut off part-way would pass for a shorter document. */
    if (!ok && tif) remove(output);
    return ok;
}

/* ------------------------------------------------------------------------------------ */
/* The table: the library object                                                        */

static int kp_CreateLibrary(void) {
    KpLibrary *lib = (KpLibrary *)calloc(1, sizeof(KpLibrary));
    int slot = -1;
    if (!lib) return 0;
    lib->ctx = kp_new_context();
    if (!lib->ctx) {
        free(lib);
        return 0;
    }
    lib->renderScale = 1.0;
    lib->nextHandle = 1;
    lib->nextImageId = 1;
    pthread_mutex_lock(&g_registryLock);
    for (int i = 0; i < KP_MAX_LIBRARIES; ++i) {
        if (!g_libraries[i]) {
            slot = i;
            break;
        }
    }
    if (slot >= 0) {
        lib->id = kp_next_id(&g_nextLibraryId);
        g_libraries[slot] = lib;
    }
    pthread_mutex_unlock(&g_registryLock);
    if (slot < 0) {
        fz_drop_context(lib->ctx);
        free(lib);
        return 0;
    }
    return lib->id;
}

static int kp_ReleaseLibrary(int id) {
    KpLibrary *lib = NULL;
    if (id <= 0) return 0;
    pthread_mutex_lock(&g_registryLock);
    for (int i = 0; i < KP_MAX_LIBRARIES; ++i) {
        if (g_libraries[i] && g_libraries[i]->id == id) {
            lib = g_libraries[i];
            g_libraries[i] = NULL;
            break;
        }
    }
    pthread_mutex_unlock(&g_registryLock);
    if (!lib) return 0;
    while (lib->listCount) kp_drop_list_at(lib, lib->listCount - 1);
    while (lib->docCount) kp_remove_doc(lib, lib->docs[lib->docCount - 1].id);
    free(lib->lists);
    free(lib->docs);
    free(lib->result);
    fz_drop_context(lib->ctx);
    free(lib);
    return 1;
}

static int kp_SetPDFiumFileName(int id, const char *name) {
    (void)name;
    return kp_find(id) ? 1 : 0;
}

static int kp_SetDPLRFileName(int id, const char *name) {
    (void)name;
    return kp_find(id) ? 1 : 0;
}

static int kp_SelectRenderer(int id, int renderer) {
    (void)renderer;
    return kp_find(id) ? 1 : 0;
}

static int kp_LastErrorCode(int id) {
    KpLibrary *lib = kp_find(id);
    return lib ? lib->lastError : 0;
}

static int kp_ResultLength(int id) {
    KpLibrary *lib = kp_find(id);
    return lib ? (int)lib->resultLength : 0;
}

/* ---- Direct access ---- */

static int kp_open_doc(KpLibrary *lib, const char *name, const char *password) {
    int error = 0, id;
    pdf_document *pdf;
    if (!lib) return 0;
    pdf = kp_open_pdf(lib->ctx, name, password, &error);
    if (!pdf) {
        lib->lastError = error;
        return 0;
    }
    id = kp_add_doc(lib, pdf, name);
    if (!id) {
        pdf_drop_document(lib->ctx, pdf);
        lib->lastError = KP_ERROR_OPEN;
    }
    return id;
}

static int kp_DAOpenFileReadOnly(int id, const char *name, const char *password) {
    return kp_open_doc(kp_find(id), name, password);
}

static int kp_DACloseFile(int id, int file) {
    KpLibrary *lib = kp_find(id);
    return lib && kp_doc(lib, file) ? kp_remove_doc(lib, file) : 0;
}

static int kp_DAGetPageCount(int id, int file) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = kp_doc(lib, file);
    return doc ? kp_count_pages(lib->ctx, doc->pdf) : 0;
}

static int kp_DAFindPage(int id, int file, int page) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = kp_doc(lib, file);
    return doc && kp_page(lib, doc, page) ? page : 0;
}

static fz_page *kp_da_page(KpLibrary *lib, int file, int pageRef) {
    return kp_page(lib, kp_doc(lib, file), pageRef);
}

static const char *kp_DAExtractPageText(int id, int file, int pageRef, int options) {
    KpLibrary *lib = kp_find(id);
    (void)options;
    return lib ? (const char *)kp_page_text(lib, kp_da_page(lib, file, pageRef)) : NULL;
}

static int kp_DAGetPageImageList(int id, int file, int pageRef) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = kp_doc(lib, file);
    return doc ? kp_new_image_list(lib, doc, kp_page(lib, doc, pageRef)) : 0;
}

static int kp_DAGetImageListCount(int id, int file, int listId) {
    KpList *list = kp_list(kp_find(id), listId);
    (void)file;
    return list ? list->count : 0;
}

static double kp_DAGetPageWidth(int id, int file, int pageRef) {
    KpLibrary *lib = kp_find(id);
    return kp_page_size(lib, lib ? kp_da_page(lib, file, pageRef) : NULL, 0);
}

static double kp_DAGetPageHeight(int id, int file, int pageRef) {
    KpLibrary *lib = kp_find(id);
    return kp_page_size(lib, lib ? kp_da_page(lib, file, pageRef) : NULL, 1);
}

static double kp_DAGetImageDblProperty(int id, int file, int listId, int index, int property) {
    (void)file;
    return kp_item_dbl(kp_list_item(kp_find(id), listId, index), property);
}

static int kp_DAGetImageIntProperty(int id, int file, int listId, int index, int property) {
    (void)file;
    return kp_item_int(kp_list_item(kp_find(id), listId, index), property);
}

static const uint8_t *kp_DAGetImageDataToString(int id, int file, int listId, int index) {
    KpLibrary *lib = kp_find(id);
    (void)file;
    return lib ? kp_image_data(lib, kp_list_item(lib, listId, index)) : NULL;
}

static int kp_DAReleaseImageList(int id, int file, int listId) {
    (void)file;
    return kp_release_list(kp_find(id), listId);
}

static const uint8_t *kp_DARenderPageToString(int id, int file, int pageRef, double dpi, int options) {
    KpLibrary *lib = kp_find(id);
    return lib ? kp_render_to_string(lib, kp_da_page(lib, file, pageRef), dpi, options) : NULL;
}

/* ---- Full load ---- */

static int kp_LoadFromFile(int id, const char *name, const char *password) {
    KpLibrary *lib = kp_find(id);
    int doc = kp_open_doc(lib, name, password);
    if (doc) {
        lib->selectedDoc = doc;
        lib->selectedPage = 1;
    }
    return doc;
}

static int kp_SelectedDocument(int id) {
    KpLibrary *lib = kp_find(id);
    return lib ? lib->selectedDoc : 0;
}

static int kp_PageCount(int id) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = lib ? kp_doc(lib, lib->selectedDoc) : NULL;
    return doc ? kp_count_pages(lib->ctx, doc->pdf) : 0;
}

static int kp_RemoveDocument(int id, int document) {
    KpLibrary *lib = kp_find(id);
    return lib && kp_doc(lib, document) ? kp_remove_doc(lib, document) : 0;
}

static fz_page *kp_selected_page(KpLibrary *lib) {
    return lib ? kp_page(lib, kp_doc(lib, lib->selectedDoc), lib->selectedPage) : NULL;
}

static int kp_SelectPage(int id, int page) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = lib ? kp_doc(lib, lib->selectedDoc) : NULL;
    if (!doc || !kp_page(lib, doc, page)) return 0;
    lib->selectedPage = page;
    return 1;
}

static const char *kp_GetPageText(int id, int options) {
    KpLibrary *lib = kp_find(id);
    (void)options;
    return lib ? (const char *)kp_page_text(lib, kp_selected_page(lib)) : NULL;
}

static int kp_GetPageImageList(int id, int options) {
    KpLibrary *lib = kp_find(id);
    (void)options;
    return lib ? kp_new_image_list(lib, kp_doc(lib, lib->selectedDoc), kp_selected_page(lib)) : 0;
}

static int kp_GetImageListCount(int id, int listId) {
    KpList *list = kp_list(kp_find(id), listId);
    return list ? list->count : 0;
}

/* Box type 1, the media box, as the page is rendered; dimension 0 left, 1 top, 2 width,
   3 height. */
static double kp_GetPageBox(int id, int boxType, int dimension) {
    KpLibrary *lib = kp_find(id);
    fz_rect r;
    if (!lib || boxType != 1 || !kp_page_bounds(lib->ctx, kp_selected_page(lib), &r)) return 0;
    switch (dimension) {
    case 0: return r.x0;
    case 1: return r.y0;
    case 2: return (double)r.x1 - r.x0;
    case 3: return (double)r.y1 - r.y0;
    default: return 0;
    }
}

static double kp_PageWidth(int id) {
    KpLibrary *lib = kp_find(id);
    return kp_page_size(lib, kp_selected_page(lib), 0);
}

static double kp_PageHeight(int id) {
    KpLibrary *lib = kp_find(id);
    return kp_page_size(lib, kp_selected_page(lib), 1);
}

static double kp_GetImageListItemDblProperty(int id, int listId, int index, int property) {
    return kp_item_dbl(kp_list_item(kp_find(id), listId, index), property);
}

static int kp_GetImageListItemIntProperty(int id, int listId, int index, int property) {
    return kp_item_int(kp_list_item(kp_find(id), listId, index), property);
}

static KpImage *kp_image_by_id(KpLibrary *lib, int imageId) {
    if (!lib || imageId <= 0) return NULL;
    for (int i = 0; i < lib->listCount; ++i)
        for (int j = 0; j < lib->lists[i].count; ++j)
            if (lib->lists[i].items[j].id == imageId) return &lib->lists[i].items[j];
    return NULL;
}

static int kp_SelectImage(int id, int imageId) {
    KpLibrary *lib = kp_find(id);
    if (!lib) return 0;
    lib->selectedImage = kp_image_by_id(lib, imageId) ? imageId : 0;
    return lib->selectedImage ? 1 : 0;
}

static const uint8_t *kp_SaveImageToString(int id) {
    KpLibrary *lib = kp_find(id);
    return lib ? kp_image_data(lib, kp_image_by_id(lib, lib->selectedImage)) : NULL;
}

static int kp_ReleaseImageList(int id, int listId) {
    return kp_release_list(kp_find(id), listId);
}

static int kp_SetRenderScale(int id, double scale) {
    KpLibrary *lib = kp_find(id);
    if (!lib || !isfinite(scale) || scale <= 0) return 0;
    lib->renderScale = scale;
    return 1;
}

static const uint8_t *kp_RenderPageToString(int id, double dpi, int page, int options) {
    KpLibrary *lib = kp_find(id);
    KpDoc *doc = lib ? kp_doc(lib, lib->selectedDoc) : NULL;
    if (!doc) {
        if (lib) kp_set_result(lib, NULL, 0);
        return NULL;
    }
    return kp_render_to_string(lib, kp_page(lib, doc, page), dpi, options);
}

/* ---- Writing ---- */

static int kp_RenderAsMultipageTIFFToFile(int id, double dpi, const char *range, int colorType, int compression,
                                          const char *outputName) {
    KpLibrary *lib = kp_find(id);
    /* Pages go out as 1-bit Group 4 whatever is asked: the split's readers expect that. */
    (void)colorType;
    (void)compression;
    return lib ? kp_write_tiff_file(lib, kp_doc(lib, lib->selectedDoc), dpi, range, outputName) : 0;
}

static int kp_ExtractFilePages(int id, const char *sourceName, const char *password, const char *outputName,
                               const char *range) {
    KpLibrary *lib = kp_find(id);
    return lib ? kp_extract_pages(lib, sourceName, password, outputName, range) : 0;
}

/* ---- The second renderer ---- */

typedef struct KpPixelSink {
    PdfPixels *out;
    int rgb;
} KpPixelSink;

static int kp_pixel_band(void *user, const unsigned char *samples, ptrdiff_t stride, int y, int rows) {
    KpPixelSink *s = (KpPixelSink *)user;
    PdfPixels *out = s->out;
    for (int r = 0; r < rows; ++r) {
        const unsigned char *src = samples + (ptrdiff_t)r * stride;
        unsigned char *dst = out->pixels + (ptrdiff_t)(y + r) * out->stride;
        if (out->bitsPerPixel == 24) {
            for (int x = 0; x < out->width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (out->bitsPerPixel == 8) {
            memcpy(dst, src, (size_t)out->width);
        } else {
            for (int x = 0; x < out->width; ++x)
                if (src[x] >= 128) dst[x >> 3] |= (unsigned char)(0x80u >> (x & 7));
        }
    }
    return 1;
}

static int kp_DrawPage(const char *fileName, const char *password, int xDpi, int yDpi, int bitsPerPixel, int pageNo,
                       PdfPixels *out) {
    fz_context *ctx;
    pdf_document *doc;
    fz_page *page = NULL;
    fz_matrix ctm;
    fz_irect box;
    KpPixelSink sink;
    int error = 0, ok = 0;
    uint64_t stride, total;
    if (!out) return 0;
    memset(out, 0, sizeof(*out));
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return 0;
    if (xDpi <= 0 || yDpi <= 0 || pageNo <= 0) return 0;
    ctx = kp_new_context();
    if (!ctx) return 0;
    doc = kp_open_pdf(ctx, fileName, password, &error);
    if (doc) page = kp_load_page(ctx, doc, pageNo);
    if (page && kp_render_box(ctx, page, xDpi, yDpi, &ctm, &box)) {
        const int w = box.x1 - box.x0, h = box.y1 - box.y0;
        stride = (((uint64_t)w * (uint64_t)bitsPerPixel + 31) / 32) * 4;
        total = stride * (uint64_t)h;
        if (stride <= (uint64_t)INT32_MAX && total <= KP_MAX_RESULT) {
            out->pixels = (uint8_t *)calloc((size_t)total, 1);
            if (out->pixels) {
                out->width = w;
                out->height = h;
                out->bitsPerPixel = bitsPerPixel;
                out->stride = (int32_t)stride;
                out->xDpi = xDpi;
                out->yDpi = yDpi;
                sink.out = out;
                sink.rgb = bitsPerPixel == 24;
                ok = kp_render_bands(ctx, page, ctm, box, sink.rgb, kp_pixel_band, &sink);
            }
        }
    }
    fz_drop_page(ctx, page);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    if (!ok) {
        free(out->pixels);
        memset(out, 0, sizeof(*out));
    }
    return ok;
}

static void kp_FreePixels(PdfPixels *pixels) {
    if (!pixels) return;
    free(pixels->pixels);
    memset(pixels, 0, sizeof(*pixels));
}

/* ------------------------------------------------------------------------------------ */
/* The entry point                                                                      */

static const PdfBackend g_backend = {
    KB_PDF_BACKEND_VERSION,
    (uint32_t)sizeof(PdfBackend),
    kp_CreateLibrary,
    kp_ReleaseLibrary,
    kp_SetPDFiumFileName,
    kp_SetDPLRFileName,
    kp_SelectRenderer,
    kp_LastErrorCode,
    kp_ResultLength,
    kp_ResultLength,
    kp_DAOpenFileReadOnly,
    kp_DACloseFile,
    kp_DAGetPageCount,
    kp_DAFindPage,
    kp_DAExtractPageText,
    kp_DAGetPageImageList,
    kp_DAGetImageListCount,
    kp_DAGetPageWidth,
    kp_DAGetPageHeight,
    kp_DAGetImageDblProperty,
    kp_DAGetImageIntProperty,
    kp_DAGetImageDataToString,
    kp_DAReleaseImageList,
    kp_DARenderPageToString,
    kp_LoadFromFile,
    kp_SelectedDocument,
    kp_PageCount,
    kp_RemoveDocument,
    kp_SelectPage,
    kp_GetPageText,
    kp_GetPageImageList,
    kp_GetImageListCount,
    kp_GetPageBox,
    kp_PageWidth,
    kp_PageHeight,
    kp_GetImageListItemDblProperty,
    kp_GetImageListItemIntProperty,
    kp_SelectImage,
    kp_SaveImageToString,
    kp_ReleaseImageList,
    kp_SetRenderScale,
    kp_RenderPageToString,
    kp_RenderAsMultipageTIFFToFile,
    kp_ExtractFilePages,
    kp_DrawPage,
    kp_FreePixels,
};

KP_EXPORT const PdfBackend *kavrel_pdf_backend(uint32_t version) {
    return version == KB_PDF_BACKEND_VERSION ? &g_backend : NULL;
}
