// The TIFF-to-PDF writer: pages of a TIFF file become the pages of a new PDF
// file, each page showing the TIFF page's image at its physical size.
#pragma once

struct BarcodeState;

// Converts pages firstPage..lastPage (from 1; firstPage 0: every page) of the
// TIFF inputName into the PDF outputName, with keywords (or none). Returns 0
// when the PDF was written, 1 on any failure.
int _QVConvertTifToPdf(BarcodeState *state, const char *inputName, const char *outputName, int firstPage,
                       int lastPage, const char *keywords);
