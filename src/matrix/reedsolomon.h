// Reed-Solomon error correction over GF(256), shared by QR Code and DataMatrix
// ECC200. A direct matrix decoder: syndromes, a Hankel matrix whose rank after
// Gaussian elimination is the error count, back substitution for the locator,
// a Chien search for the positions and a second linear system for the values.
// Errors only, no erasures. The two fields' tables are built once and only
// read; all other work lives on the stack of the call (about 2 KB), so any
// number of threads may decode at once.
#pragma once

#include <cstdint>

// Low bytes of the two field polynomials x^8 + low; each also selects its
// code's generator roots (QR Code alpha^0.., DataMatrix alpha^1..).
constexpr int QV_RS_POLY_QRCODE = 29;      // 0x11D
constexpr int QV_RS_POLY_DATAMATRIX = 45;  // 0x12D

// Most error-correction codewords per block the decoder takes (t = E / 2 <= 36).
constexpr int QV_RS_MAX_T = 36;

// Corrects `blocks` interleaved blocks in place: codeword j of block b is
// codewords[b + j * blocks]; every block holds dataPerBlock + ecPerBlock
// codewords, except that blocks 8 and up hold one data codeword fewer (the
// 144x144 DataMatrix layout), at the same stride. The buffer must hold every
// codeword of that layout.
//
// A block is accepted only as a codeword: every one of its check codewords
// agrees (all ecPerBlock syndromes zero, an odd one too) before or after the
// correction of at most ecPerBlock / 2 errors.
//
// Returns the number of corrected codewords over all blocks (0: all clean), or
// -1 when a block cannot be corrected (it is left as it came, blocks before it
// stay corrected, later ones are not examined) or the arguments are outside the
// decoder's bounds
// (a block longer than 255, more than 73 error-correction codewords, another
// polynomial). *errorCount: the errors of the last block worked on. *quality:
// 100 - total * 100 / (ecPerBlock / 2), clamped to 0..100, on success; 0 on
// failure.
int _qv_rs_decode(uint8_t *codewords, int dataPerBlock, int ecPerBlock, int blocks, int polynomial,
                  int *errorCount, int *quality);
