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
//
// A pattern that fills TifSplitPath (259 characters; its setter drops the rest
// of a longer one) may have lost its end, so it names no document: every range
// is refused as a document without a name (QV_ERR_SPLIT_DOCUMENT).
//
// No document overwrites another: a name that an earlier document of the same
// split was written under (compared without regard to ASCII case) is never
// opened again; the later document gets the name with "_2", "_3", ... before
// its extension (INV001.tif, INV001_2.tif), also when two values differ only in
// characters that names leave out ("A/B" and "AB"). Mode 4 still starts a new
// file only where the value changes from one barcode page to the next. A part
// of a name (between separators) longer than QV_SPLIT_COMPONENT_MAX bytes keeps
// its start and its extension with a hash of the whole part between them.
//
// A document is written under a temporary name in its folder and renamed once
// every write and the close succeeded; a failed one is removed and leaves
// nothing under its name. A page that cannot be copied is left out of its
// document (its pages after it are kept). Each failure is told through libtiff's
// error handler with the document's name, and the split's first failure is
// kept in splitError: the scan then returns -1 and mtGetLastError gives that
// code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

// Room for an output name and its terminator.
constexpr size_t QV_SPLIT_NAME_SIZE = 512;
// The longest part of a name that file systems take (NAME_MAX).
constexpr size_t QV_SPLIT_COMPONENT_MAX = 255;

// splitError codes (mtGetLastError after the scan).
// A document of the split is not written: its name is refused or cannot be
// made, its folder does not exist, a write or the close failed (the file is
// removed), or none of its pages can be copied.
constexpr int32_t QV_ERR_SPLIT_DOCUMENT = 1034;
// A document is written without a page of it that cannot be copied.
constexpr int32_t QV_ERR_SPLIT_PAGE_LEFT_OUT = 1035;

// The split driver: writes every range the mode and the found list give, from
// szFileName, numbering the files from 1. Does nothing when bAbort is set,
// SplitAfterRead is 0 or TifSplitPath is empty. A range that fails is not
// retried and does not stop the split; splitError is cleared when the driver
// starts and holds its first failure afterwards.
void _qv_split_tif_file(BarcodeState *state);

// After page (from 1) was read, in the group mode 0x100 + N: at the first page
// of a group writes the group's file from source, unless the split driver
// writes the groups after the read (SplitAfterRead set, or a page worker's
// loop), as it does on every road that reads a named file: each group is then
// written once. Returns the write's result, or -1 when there is nothing to do.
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
// a write or the close fails (a new file is then removed), or a page could not
// be copied (the file then holds the other pages). Every failure but an abort
// is recorded in splitError.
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
// The PDF writer installed now (null: none), so that a test can put it back.
QV_TIF_TO_PDF _qv_tifsplit_pdf_writer(void);
