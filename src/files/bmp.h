// BMP files and bytes, packed DIBs, bitmap copies and bitmap dump files.
//
// Sizes read from a file or a caller's block are computed in 64 bits and checked
// against what is really there before anything is allocated or copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"
#include "platform/bitmap.h"

struct BarcodeInstance;

// Instance errors stored here.
constexpr int32_t QV_ERR_BMP_OPEN = 1009;         // BMP file cannot be opened
constexpr int32_t QV_ERR_BMP_FILE_HEADER = 1010;  // 14-byte file header cannot be read
constexpr int32_t QV_ERR_BMP_INFO_HEADER = 1011;  // info header with its first palette entry cannot be read
constexpr int32_t QV_ERR_COPY_FETCH = 1012;       // block for a handle's pixels cannot be had
constexpr int32_t QV_ERR_COPY_OUTPUT = 1013;      // output pixels cannot be had (or the source is unusable)
constexpr int32_t QV_ERR_COPY_DESCRIBE = 1014;    // a handle's description cannot be read

// ---- Reading BMP files and bytes into DIB sections ----
// Both give a DIB section holding the file's rows in the file's order and its
// palette; 8-bit pixels are turned into the blue bytes of their palette entries
// and 4-bit pixels into 4-bit greys (0 black, 15 white), by depth whatever the
// colour count. Null when the data is not a usable BMP.
HBITMAP _qv_load_bmp_file(BarcodeInstance *instance, const char *name);
HBITMAP _qv_load_bmp_memory(const uint8_t *bytes, size_t count);

// Copies up to count bytes from *cursor on, never past the block's end; moves the
// cursor on by what was copied and returns it (0 at or past the end).
size_t _qv_mem_read(size_t blockSize, const uint8_t *block, size_t *cursor, void *destination, size_t count);

// A whole 24-bit BMP file in memory as a new 8-bit grey record, (b + g + r) / 3.
// Record and pixels come from the runtime heap (free the pixels, then the record).
// The record is bottom-up whatever the file's row order. Null for another depth,
// pixel data that does not lie inside the block, or memory running out.
QVBitmap *_qv_bmp24_to_grey_bitmap(const uint8_t *bytes, size_t count);

// Pixel-data size of an uncompressed DIB: rows padded to 4 bytes times |height|;
// 0 for a depth other than 1, 4, 8, 16, 24 or 32. Saturates instead of wrapping.
uint64_t _qv_dib_image_size(const BITMAPINFOHEADER *header);

// Bytes of the colour table after an info header (biSize 40 or a later, longer
// info header) or a 12-byte core header. The three masks of a 40-byte BI_BITFIELDS
// header count as its table.
uint64_t _qv_dib_color_table_size(const void *header);

// The instance's cached resolution and polarity from a BMP file's headers. 1 read;
// 0 failed with the instance's last error 1009, 1010 or 1011 and its system error.
int _qv_read_bmp_resolution(const char *name, BarcodeInstance *instance);

// Dots per inch from pixels per metre: truncated, 200 when that gives nothing
// (0 or negative), 65535 at most.
uint16_t _qv_dpi_from_pels_per_meter(int32_t pelsPerMeter);

// ---- Packed DIBs (a global block: info header, colour table, pixels) ----
struct QvPackedDib {
    const BITMAPINFOHEADER *header;
    uint64_t tableBytes;
    const uint8_t *pixels;
    uint64_t imageBytes;  // rows padded to 4 bytes times |height|
};
// Locates the parts of a packed DIB of blockBytes bytes. 0, or -1 when the header
// is not an uncompressed info header or the pixels do not fit the block.
int _qv_packed_dib_layout(const void *dib, size_t blockBytes, QvPackedDib *out);

// The record a DIB scan copies from: type 0, width and height from the header (a
// negative height marks top-down rows), bytes per row (depth x width + 7) / 8,
// pixels after the table; the copy reads those rows 4-byte padded, as DIBs hold
// them. Also the DIB's resolution and photometric value (0 for a 1-bit DIB whose
// first table entry is FF FF FF FF, else 1). 0, or -1 as for the layout.
int _qv_packed_dib_bitmap(const void *dib, size_t blockBytes, QVBitmap *record, uint16_t *resolution,
                          uint16_t *photometric);

// ---- Copies into a QVBitmap ----
// Copies a bitmap handle (when given) or a record into *out, rows padded to 4.
// A record's rows lie bmWidthBytes rounded up to 4 apart. Rows are reversed when
// bmHeight >= 0 and order is 0, or bmHeight < 0 and order is not 0; handles
// deliver their rows top row first, so order 0 gives the bottom-up layout. The
// pixels come from the global heap (zeroed) when globalHeap is set, else from the
// runtime heap; free them with _qv_free_copied_pixels. 0, or -1 with the
// instance's last error (1012, 1013); 1014 is stored when a handle cannot be
// described, and the copy goes on with an empty description.
int _qv_copy_bitmap(BarcodeInstance *instance, const QVBitmap *source, HBITMAP bitmap, int order, int globalHeap,
                    QVBitmap *out);
void _qv_free_copied_pixels(QVBitmap *bitmap, int globalHeap);

// Exchanges the first and third byte of every pixel of a 24-bit record; other
// depths are left alone.
void _qv_swap_red_blue(QVBitmap *bitmap);

// ---- Files written and read back ----
// A packed DIB in a global block as a BMP file (only 40-byte info headers). For an
// uncompressed DIB the image size is also stored into its biSizeImage. 1 written;
// 0 for a null or unusable block (or one too small for what its header says), a
// file that cannot be created or a failed write.
int _qv_save_dib_to_bmp(HGLOBAL dib, const char *name);

// A bitmap handle as a bitmap dump file: the 24-byte record (its pointer field as
// 4 zero bytes), then the rows bottom row of the image first. 1 written; 0 when the
// copy fails or is empty (instance error 1012-1014; no file is made), the file
// cannot be created (message "Cannot open output file") or a write or the close
// fails. The copy is freed on every path.
int _qv_save_bitmap_dump(BarcodeInstance *instance, HBITMAP bitmap, const char *name);

// Reads a dump file into *record with a new runtime-heap pixel buffer. 0, or -1
// (the system error set) when the file cannot be opened, its record is short or
// inconsistent, or its rows are not all there.
int _qv_read_bitmap_dump(const char *name, QVBitmap *record);

// A dump file as a device bitmap, its first row the top row (so a bitmap written
// and read back is upside down, as the format has always been). Null on failure.
HBITMAP _qv_load_bitmap_dump(const char *name);
