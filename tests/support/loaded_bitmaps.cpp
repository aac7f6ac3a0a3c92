/*
 * Gives each loader test its own session and frees the bitmaps passed to Keep, pixels before
 * record because the record holds the pixel pointer. Also draws the blocks page.
 */
#include "support/loaded_bitmaps.h"

#include <cstdlib>

namespace kbtest {

void LoaderTest::SetUp() { s = _qv_create_session(); }

void LoaderTest::TearDown() {
    for (QVBitmap *b : loaded) {
        std::free(b->bmBits);
        std::free(b);
    }
    _qv_free_session(s);
}

QVBitmap *LoaderTest::Keep(QVBitmap *b) {
    if (b) loaded.push_back(b);
    return b;
}

Page BlocksPage(int width, int height) {
    Page p = MakePage(width, height, 255);
    FillRect(p, 3, 2, 40, 20, 0);
    FillRect(p, 57, 9, 70, 40, 100);
    return p;
}

}  // namespace kbtest
