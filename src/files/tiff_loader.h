// The TIFF page loader: the current directory of an open TIFF as a QVBitmap the
// scan reads, with the page's resolution and photometric value; the page count
// of a file; TIFF bytes held in memory as a read-only libtiff handle; and the
// handlers through which libtiff's warnings and errors reach the user.
//
// Layouts: 1, 4 and 8 bits per pixel with one sample are copied row by row as
// libtiff decodes them (strips or tiles), 2-bit pages spread to 8-bit grey
// (levels 0, 85, 170, 255); every other layout (colour, palette,
// CMYK, 16 bits, old-style JPEG) is rendered by libtiff as RGBA and stored as
// 24-bit blue-green-red rows. Rows are padded to 4 bytes with zeros.
//
// Polarity: 4- and 8-bit grey pages are delivered with 0 as black whatever their
// photometric tag (min-is-white pages are complemented and reported as 1), since
// the scan reads grey values that way. 1-bit pages keep their bits and report
// their photometric value: 0 when a set bit is black.
//
// Sizes derived from the tags are computed in 64 bits and refused before
// anything is allocated when a page would not fit the limits below.
#pragma once

#include <cstdint>
#include <cstddef>
#include <tiffio.h>

#include "core/types.h"

struct BarcodeState;

// Largest pixel buffer and largest RGBA raster a page may need.
constexpr uint64_t QV_TIFF_MAX_PIXEL_BYTES = uint64_t(1) << 30;
constexpr uint64_t QV_TIFF_MAX_RASTER_BYTES = uint64_t(1) << 31;

// Loads the current directory: tags and scanlines from a, the RGBA image from b
// (one handle may be both). bottomUp stores the image's top row last; invert
// complements a 1-bit page whose photometric output is 0. Returns a QVBitmap
// (record and pixels, two malloc blocks: free the pixels, then the record) or
// null with nError -2 (separate planes, a layout or a page libtiff cannot
// decode, no usable size) or -4 (memory, or a page larger than the limits).
// resolution and photometric (either may be null) receive XResolution in dots
// per inch and the photometric value of the delivered pixels.
QVBitmap *_QVLoadTifImage(BarcodeState *state, TIFF *a, TIFF *b, int bottomUp, int invert, float *resolution,
                          uint16_t *photometric);

// _QVLoadTifImage with one handle, bottom-up, without inversion.
QVBitmap *_QVLoadTifPage(BarcodeState *state, TIFF *tiff, float *resolution, uint16_t *photometric);

// Directories of a named TIFF file (at most 65535); 0 when it cannot be opened.
uint16_t _qv_tif_page_count(BarcodeState *state, const char *name);

// A read-only libtiff handle over size bytes at data (which must outlive it), or
// null when the bytes are not a TIFF or memory runs out.
TIFF *_qv_tiff_open_memory(BarcodeState *state, const void *data, size_t size);

// The position record of a memory handle and its client procedures.
struct QvMemTiff {
    const uint8_t *data;
    uint32_t position;
    uint32_t size;
};
tmsize_t _qv_memtiff_read(thandle_t handle, void *buffer, tmsize_t n);
tmsize_t _qv_memtiff_write(thandle_t handle, void *buffer, tmsize_t n);
toff_t _qv_memtiff_seek(thandle_t handle, toff_t offset, int whence);
int _qv_memtiff_close(thandle_t handle);
toff_t _qv_memtiff_size(thandle_t handle);
int _qv_memtiff_map(thandle_t handle, void **base, toff_t *size);
void _qv_memtiff_unmap(thandle_t handle, void *base, toff_t size);

// ---- Warning and error handlers (tiff_messages.cpp) ----
// Formats a libtiff message (the module name is not shown; at most 1023
// characters) and shows it in a message box titled "TIF Error/Warning Message".
void _qv_tiff_message_box(const char *module, const char *format, va_list args);
// The options every TIFF handle of the library is opened with: its messages go
// to _qv_tiff_message_box when the state's ShowTifMessages is set and nowhere
// otherwise, whatever other threads' states choose. The caller does not free
// them: the two option records live as long as the process (null when memory
// ran out: the handle's messages then go to the process-wide handlers).
TIFFOpenOptions *_qv_tiff_open_options(const BarcodeState *state);
// Messages that no handle carries (an open that fails early, the library's own
// TIFFError calls) go to libtiff's process-wide handlers, installed once on the
// first call of this or of _qv_tiff_open_options. They show a message only on a
// thread whose last choice was a non-zero flag: this sets the calling thread's
// choice and returns the handler in effect before (_qv_tiff_message_box when
// it showed messages, else null). The state form takes its ShowTifMessages.
TIFFErrorHandler _qv_set_tiff_handlers(int flag);
