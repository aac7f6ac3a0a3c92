// The TIFF split: after a read with TifSplitPath set, the pages of the file just
// read are written into new files according to the barcodes found. TifSplitMode
// decides where files begin and end, TifSplitPath names them, and each file
// receives a range of the source's pages: a TIFF file through the TIFF page
// copier, or a PDF file (a name ending in "pdf") through a temporary TIFF that
// the PDF writer converts. When the read installed a split callback
// (pfnSplitPages) every range goes to that callback instead.
//
// Also the two hooks the TIFF page loop calls after each page: the "USER" values
// of TifSplitValues for pages without a barcode, and the writer of page groups.
//
// Page ranges are pairs of 0-based page indexes, both included. Output names are
// never longer than 511 characters. The split keeps nothing between calls.
#pragma once

#include <cstddef>

#include "core/state.h"

// Room for an output name and its terminator.
constexpr size_t QV_SPLIT_NAME_SIZE = 512;

// The split driver: writes every range the mode and the found list give, from
// szFileName, numbering the files from 1. Does nothing when bAbort is set,
// SplitAfterRead is 0 or TifSplitPath is empty. A range that fails is not
// retried and does not stop the split.
void _qv_split_tif_file(BarcodeState *state);

// After page (from 1) was read, in the group mode 0x100 + N: at the first page
// of a group writes the group's file from source. Returns the write's result,
// or -1 when there is nothing to do.
int _qv_tifsplit_every_n_pages(int page, BarcodeState *state, const char *source);

// After a page that gave no barcode: the TifSplitValues entry for the page
// (iPage + 1) is added as a "USER" result. 1 when a value was added, 0 when none
// applies (or the store refused it), -1 for an entry whose key or value reaches
// 260 characters.
int _qv_tifsplit_user_value(BarcodeState *state);

// Builds the output name for a file number and the found entry resultIndex (-1:
// no value) into out (QV_SPLIT_NAME_SIZE bytes). TifSplitPath is never used as a
// printf format: only "%d" (also with flags and width, "%05d") and "%s" are
// expanded, and "%%" where the pattern has neither. Values lose '/', '\' and
// control characters. Returns the name's length, or -1 when the name would be
// empty or its last component "." or "..".
int _qv_tifsplit_file_name(int resultIndex, BarcodeState *state, char *out, int fileNumber);

// Writes one range: through pfnSplitPages when it is set, else through
// _qv_write_tif_pages with mode "w" and nPages pages.
int _qv_tifsplit_output(BarcodeState *state, const char *source, const char *output, int first, int last,
                        int resultIndex);

// Writes pages first..last of the TIFF source to output, opened with mode "w"
// (a new file) or "a" (pages appended to a TIFF file). pageCount below 0 means
// nPages. Returns 0 when every page of the range the source holds was written
// (a TIFF output), the PDF writer's result for a PDF output (0 written, 1
// failed), -1 when the range or the name is refused, a file cannot be opened,
// or a page could not be copied (the file then holds the pages as copied).
int _qv_write_tif_pages(BarcodeState *state, const char *source, const char *output, int first, int last,
                        int resultIndex, const char *mode, int pageCount);

// 1 when name is longer than 2 characters and ends in "pdf" in any case.
int _qv_name_ends_pdf(const char *name);

// The PDF writer the split converts its temporary TIFF files with: pages
// firstPage..lastPage (from 1) of tiffName into pdfName, keywords the value or
// null. Returns 0 when written, 1 when it failed.
typedef int (*QV_TIF_TO_PDF)(BarcodeState *state, const char *tiffName, const char *pdfName, int firstPage,
                             int lastPage, const char *keywords);
// Installs the PDF writer (null: none; every PDF output is then refused with -1
// and nothing is written). Process-wide; set only while no split runs.
void _qv_tifsplit_set_pdf_writer(QV_TIF_TO_PDF writer);
