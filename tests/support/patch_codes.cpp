/*
 * Draws a patch code by walking its element string left to right and painting just the bars.
 */
#include "support/patch_codes.h"

#include <cmath>

namespace kbtest {

const PatchCodeType kPatchCodeTypes[6] = {
    {"Type I", "WnWnnnn"},  {"Type II", "WnnnnnW"}, {"Type III", "WnnnWnn"},
    {"Type IV", "nnWnWnn"}, {"Type VI", "nnnnWnW"}, {"Type T", "nnWnnnW"},
};

int DrawPatchCode(Page &page, const char *elements, int x, int y, int narrow, int height) {
    // lround rounds halves away from zero: narrow 3 gives 7.5, so 8 pixels.
    const int wide = int(std::lround(2.5 * narrow));
    for (int e = 0; elements[e]; ++e) {
        const int w = elements[e] == 'W' ? wide : narrow;
        // Even positions are bars; odd ones are spaces and just advance x.
        if (!(e & 1)) FillRect(page, x, y, x + w, y + height, 0);
        x += w;
    }
    return x;
}

}  // namespace kbtest
