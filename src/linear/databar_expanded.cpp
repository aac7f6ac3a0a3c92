// GS1 DataBar Expanded and Expanded Stacked, the element strings and the
// composite's 2-D part.
#include <cstdlib>

#include "linear/databar.h"

int _databar_read_expanded(const uint16_t *, BarcodeState *, int, int, int, int) { return 0; }
int _databar_read_expanded_stacked(BarcodeState *, int, int, const uint16_t *, int, int, int) { return 0; }
int _databar_decode_expanded_data(DatabarExpandedSegment *) { return 0; }
char *_databar_decode_composite(BarcodeState *, const char *) { return nullptr; }
