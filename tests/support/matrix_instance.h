// An instance that reads DataMatrix alone, as the DataMatrix page tests want
// it: the linear readers on by default are off (text clutter must not end a
// scan with a linear read), and one-character values count.
#pragma once

#include "kavrelbarcode.h"

namespace kbtest {

inline void ReadDataMatrixOnly(BarcodeInstance *inst) {
    mtSetReadDataMatrix(inst, 1);
    mtSetReadCode39(inst, 0);
    mtSetReadCode128(inst, 0);
    mtSetReadEAN13(inst, 0);
    mtSetReadEAN8(inst, 0);
    mtSetReadUPCE(inst, 0);
    mtSetMinLength(inst, 1);
}

}  // namespace kbtest
