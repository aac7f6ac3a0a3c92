/*
 * kavrelbarcode_session.h - sessions: scans of files by name on a bare scan
 * context, with no instance around it.
 *
 * A session handle (BarcodeState *) comes from win32QVCreateBarCodeSession and
 * is released with win32QVFreeBarCodeSession. It holds every property at its
 * default when made; win32QVSetParameter and win32QVGetParameter reach each of
 * them by number, including those that have no qv or mt accessor. A session
 * keeps no last error (mtGetLastError has nothing to read for it): a read that
 * fails says so by its negative result alone.
 *
 * A session reads image files by name only: TIFF, JPEG, PNG and GIF. It has no
 * PDF road, no BMP or bitmap-dump road and no bitmap scans: a ".pdf", ".bmp" or
 * ".dat" name is handed to the TIFF reader, which fails (-1) on anything but a
 * TIFF file.
 *
 * A session is used by one thread at a time; different sessions may read at the
 * same time on different threads.
 */
#ifndef KAVRELBARCODE_SESSION_H
#define KAVRELBARCODE_SESSION_H

#include <stdint.h>

#include "kavrelbarcode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new session with every property at its default, or NULL when memory is
   short. */
QV_API BarcodeState *win32QVCreateBarCodeSession(void);

/* Releases a session, its worker threads and everything its reads handed out.
   NULL is ignored. The handle is not used afterwards. */
QV_API void win32QVFreeBarCodeSession(BarcodeState *session);

/* Reads the barcodes of an image file. type chooses the reader, compared
   without regard to case: "jpg", "png" or "gif" that reader, any other text
   the TIFF reader ("jpeg" and "tif" among them); NULL chooses by the name's
   ending (".jpg", ".jpeg", ".png", ".gif"; anything else is read as TIFF).
   Returns the number of barcodes (0 or more) or a negative error: -1 the file
   cannot be opened or read, -2 a TIFF layout that is not read, -4 out of memory.
   *values and *types receive the session's arrays of values and type names,
   entry i - 1 for barcode i, valid until the session's next read or its
   release; both are set to NULL when the result is 0 or below.
   A NULL session, file name, values or types pointer is refused with -1 and
   nothing is read. */
QV_API int32_t win32QVReadBarCode(BarcodeState *session, const char *fileName, const char *type, char ***values,
                                  char ***types);

/* Sets property id from the caller's variable, whose kind is fixed per id:
     16-bit properties          a uint16_t
     LineJump (3), TimeOut (102) an int32_t
     ScanRect (26)              four int32_t: left, top, right, bottom
     text properties            the text itself (value is the const char *);
                                for TifSplitValues (67) NULL removes the text
     DataMatrixParams (127)     a text of three numbers "a,b,c"
     UseRunCache (74), UseScaledFaxCoords (82), FilePathEncoding (81)
                                the first byte of the variable
   Clamping and side effects are those of the property (MaxThreads above 16 is
   16; a DebugTraceFile name opens the trace file). An id that is not assigned,
   and the read-only TimedOut (104), change nothing. A NULL session is ignored. */
QV_API void win32QVSetParameter(BarcodeState *session, uint16_t id, const void *value);

/* Writes property id into the caller's variable, in the kinds above, except:
   a text property gives a char * (the session's own text, valid until the
   property is set again or the session is released; NULL for an absent
   TifSplitValues); UseRunCache, UseScaledFaxCoords and FilePathEncoding give a
   uint16_t; UpperRatio and LowerRatio (1, 2) a float 0.0; TimedOut (104) is
   non-zero when a time-out struck in the session's last read. Ids that are not
   assigned, and 127, 130, 131, 1004 and 1005, write nothing: the variable keeps
   what it held. A NULL session or result pointer is ignored. */
QV_API void win32QVGetParameter(BarcodeState *session, uint16_t id, void *result);

#ifdef __cplusplus
}
#endif

#endif /* KAVRELBARCODE_SESSION_H */
