// Patch codes drawn by code: zint does not make them. A patch code is four
// bars and three spaces side by side, two of the bars wide (2.5 narrow), over
// most of the page's height, as the document separators of a scan batch.
#pragma once

#include <string>

#include "support/symbol_page.h"

namespace kbtest {

// The six types by name ("Type I", "Type II", "Type III", "Type IV", "Type VI",
// "Type T") and their wide elements as seven characters, 'W' wide and 'n'
// narrow, bar first.
struct PatchCodeType {
    const char *name;
    const char *elements;
};
extern const PatchCodeType kPatchCodeTypes[6];

// Paints the seven elements at (x, y), each narrow element `narrow` pixels wide,
// each wide one 2.5 times that (rounded), `height` pixels high. Returns the
// x after the last bar.
int DrawPatchCode(Page &page, const char *elements, int x, int y, int narrow, int height);

}  // namespace kbtest

namespace kbtest {

// Lines of text as an office page shows them, over the whole page: words of
// letters drawn with strokes (stems, bowls, bars across, ascenders and
// descenders, dots), at a size of pointSize for a page of dpi dots an inch,
// some lines bold. With vertical the lines run down the page (the page turned
// a quarter). The seed chooses the words.
void DrawTextLines(Page &page, int dpi, double pointSize, uint32_t seed, bool vertical = false);

}  // namespace kbtest
