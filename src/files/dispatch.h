// The file side of a scan: a named image file, or a TIFF file the caller has
// already opened, read into a state's results.
//
// Both return the scan's count when it is positive, else the reader's result
// (0, or a negative error with the state's nError set). values and types receive
// the state's hand-out arrays of value texts and type names (either may be null).
#pragma once

#include "core/state.h"

// type: "jpg", "png" or "gif" (any case) choose those readers, any other text the
// TIFF reader; null chooses by the name's ending (.jpg, .jpeg, .png, .gif, else TIFF).
int QVReadBarCodeFromFile(BarcodeState *state, const char *path, const char *type, char ***values, char ***types);

// A TIFF read from the open file descriptor fd (the descriptor is the handle
// libtiff opens an already open file by). A null type, or "jpg", "png" or "gif",
// fails at once with -1.
int QVReadBarCodeFromFd(BarcodeState *state, int fd, const char *type, char ***values, char ***types);

// The single-image readers: the image loaded and scanned as one page (page count
// 1, every options block applies). -1 with nError -1 when it cannot be loaded.
int _QVReadBarCodeFromJPEG(BarcodeState *state, const char *path, char ***values, char ***types);
int _QVReadBarCodeFromPNG(BarcodeState *state, const char *path, char ***values, char ***types);
int _QVReadBarCodeFromGIF(BarcodeState *state, const char *path, char ***values, char ***types);
