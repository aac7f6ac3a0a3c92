// QR decoding: the symbol record, format information, masks, the zig-zag
// codeword order, block correction, data segments, the text encoding, the
// triple search of the page entry and the joining of structured-append parts.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/encoders.h"
#include "core/linedriver.h"
#include "core/results.h"
#include "matrix/qr.h"
#include "matrix/reedsolomon.h"

// ---------------------------------------------------------------- symbol record

void _qr_init_symbol(QrSymbol *symbol) {
    // Only what every attempt relies on: the symbol is set up once per row, and
    // its 8 KB text needs no clearing before a decode writes it.
    symbol->grid = symbol->unmasked = symbol->codewords = symbol->data = nullptr;
    // _qr_free_symbol frees these pointers, so they must hold null or an owned block from here on.
    // Running this on a symbol that still owns buffers would lose them.
    symbol->alignment = nullptr;
    symbol->nAlignment = 0;
    symbol->decoded = 0;
    symbol->eci = 0;
    symbol->transposed = 0;
    symbol->polarity = 0;
    symbol->averaging = 0;
    symbol->radius = 6;
    symbol->neighbourTrial = 0;
    symbol->quality = 100;
    symbol->cornerX = symbol->cornerY = -1;
    symbol->row = 0;
    symbol->smallFinder = 0;
    symbol->version = 0;
    symbol->dim = 0;
    symbol->appendCount = 0;
    symbol->partStatus = 0;
    symbol->textLength = 0;
    symbol->text[0] = '\0';
    // Back to zero on every reset, so a caller that wants a tolerance must set it after
    // _qr_free_symbol, not before.
    symbol->finderTolerance = 0;
    symbol->runCap = 0;
}

// Frees the buffers and then resets the record through _qr_init_symbol, so a second call finds
// null pointers and does nothing more. Polarity, tolerance, version and corner go back to their
// defaults as well, while the finder slots keep their values. The symbol must have been
// initialised once before the first call.
void _qr_free_symbol(QrSymbol *symbol) {
    std::free(symbol->grid);
    std::free(symbol->unmasked);
    std::free(symbol->codewords);
    std::free(symbol->data);
    std::free(symbol->alignment);
    _qr_init_symbol(symbol);
}

// ---------------------------------------------------------------- format, mask, function modules

namespace {

// Reads a module in the symbol's own frame. A mirrored symbol is handled by swapping the indices,
// not by moving the grid: with transposed set, (2, 5) reads the cell stored at row 5, column 2.
inline uint8_t sample(const QrSymbol *symbol, int row, int column) {
    const int dim = symbol->dim;
    return symbol->transposed ? symbol->grid[size_t(column) * dim + row] : symbol->grid[size_t(row) * dim + column];
}

// Collects the 15 format bits, first module read as the highest bit. The order of the modules has
// to match the bit order of kQrFormatWords for the comparison to mean anything.
int read_format_word(const QrSymbol *symbol, int copy) {
    const int dim = symbol->dim;
    int word = 0;
    auto bit = [&](int row, int column) { word = (word << 1) | (sample(symbol, row, column) ? 1 : 0); };
    if (copy == 1) {
        // Copy 1 bends round the corner finder: eight modules along row 8, then seven up column 8.
        // Index 6 is left out in both directions because the timing pattern runs there.
        for (int c : {0, 1, 2, 3, 4, 5, 7, 8}) bit(8, c);
        for (int r : {7, 5, 4, 3, 2, 1, 0}) bit(r, 8);
    } else {
        // Copy 2 is split between the other two finders. With dim 21 it takes rows 20 down to 14
        // of column 8, then columns 13 to 20 of row 8.
        for (int r = dim - 1; r >= dim - 7; --r) bit(r, 8);
        for (int c = dim - 8; c <= dim - 1; ++c) bit(8, c);
    }
    return word;
}

}  // namespace

// Compares the word read with all 32 valid words and takes the nearest if at most two bits differ.
// When the grid as sampled gives no match, the same copy is read once more mirrored, and a match
// there leaves transposed set for all later reads through sample.
int _qr_read_format_info(QrSymbol *symbol, int copy) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int word = read_format_word(symbol, copy);
        int best = -1, bestBits = 16;
        for (int k = 0; k < 32; ++k) {
            const int bits = __builtin_popcount(unsigned(word ^ kQrFormatWords[k]) & 0x7FFF);
            // The strict comparison keeps the first of equally near words. The start value of 16
            // lies above any possible distance of 15 bits, so best is always set.
            if (bits < bestBits) {
                bestBits = bits;
                best = k;
            }
        }
        if (bestBits < 3) {
            // The index packs the level above three mask bits: entry 13 gives mask 5 and level 1,
            // which is L.
            symbol->mask = best % 8;
            symbol->level = best / 8;
            // The version indexes both tables, so the counts are set only when it is in range. The
            // codeword and block steps depend on these three values.
            if (symbol->version >= 1 && symbol->version <= 40) {
                symbol->total = kQrTotalCodewords[symbol->version];
                symbol->ecCount = kQrEcCodewords[symbol->version * 4 + symbol->level];
                symbol->dataCount = symbol->total - symbol->ecCount;
            }
            return 0;
        }
        // The mirrored reading has been tried, or the symbol came in already marked as mirrored,
        // so no further attempt is left.
        if (symbol->transposed) break;
        symbol->transposed = 1;
    }
    // Cleared on failure so that the next copy starts again with the grid as sampled.
    symbol->transposed = 0;
    return -1;
}

// Gives 1 where the mask inverts the module at row i, column j. The result has to be exactly 0 or
// 1 since it is XORed with the module. With mask 5 at (2, 3) the product is 6, both remainders are
// 0 and the module is inverted.
int _qr_mask_bit(int mask, int i, int j) {
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7: return ((i * j) % 3 + (i + j) % 2) % 2 == 0;
    default: return 0;
    }
}

// Takes the column before the row, unlike sample. The version must be within the alignment table.
// The areas here and in paint_function_modules describe the same layout and have to change
// together.
int _qr_is_function_module(const QrSymbol *symbol, int column, int row) {
    const int dim = symbol->dim;
    // Nine rather than seven modules: the finder, its light separator and the format information
    // beside it.
    if (column < 9 && row < 9) return 1;
    if (column >= dim - 8 && row < 9) return 1;
    if (column < 9 && row >= dim - 8) return 1;
    if (row == 6 || column == 6) return 1;
    // The first entry is the number of alignment coordinates, and the coordinates follow it. A
    // count of zero skips the loops.
    const uint8_t *a = kQrAlignment[symbol->version];
    const int count = a[0];
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < count; ++c) {
            // These three combinations of first and last coordinate fall on the finders, where no
            // alignment pattern is drawn.
            if ((r == 0 && c == 0) || (r == 0 && c == count - 1) || (r == count - 1 && c == 0)) continue;
            if (std::abs(row - a[1 + r]) <= 2 && std::abs(column - a[1 + c]) <= 2) return 1;
        }
    // The two version information blocks of 6 by 3 modules. At version 7, with dim 45, they are
    // columns 34 to 36 of rows 0 to 5 and the same area with rows and columns exchanged.
    if (symbol->version >= 7) {
        if (column >= dim - 11 && column < dim - 8 && row <= 5) return 1;
        if (row >= dim - 11 && row < dim - 8 && column <= 5) return 1;
    }
    return 0;
}

namespace {

// Marks the function modules with 255 in one pass over their areas: asking the
// predicate of every module is what an unmasking per resample cannot afford.
void paint_function_modules(const QrSymbol *symbol, uint8_t *out) {
    const int dim = symbol->dim;
    // Data modules start as 0, so that 255 alone tells a function module from one still to be
    // filled in.
    std::memset(out, 0, size_t(dim) * dim);
    // Clips to the grid on all sides, so a box may reach past an edge without writing outside the
    // buffer. Overlapping boxes do no harm because they all write the same value.
    auto box = [&](int r0, int c0, int rows, int columns) {
        for (int r = r0; r < r0 + rows; ++r)
            if (r >= 0 && r < dim) {
                const int from = c0 < 0 ? 0 : c0, to = c0 + columns > dim ? dim : c0 + columns;
                if (to > from) std::memset(out + size_t(r) * dim + from, 255, size_t(to - from));
            }
    };
    box(0, 0, 9, 9);
    box(0, dim - 8, 9, 8);
    box(dim - 8, 0, 8, 9);
    box(6, 0, 1, dim);
    box(0, 6, dim, 1);
    const uint8_t *a = kQrAlignment[symbol->version];
    const int count = a[0];
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < count; ++c) {
            if ((r == 0 && c == 0) || (r == 0 && c == count - 1) || (r == count - 1 && c == 0)) continue;
            box(a[1 + r] - 2, a[1 + c] - 2, 5, 5);
        }
    if (symbol->version >= 7) {
        box(0, dim - 11, 6, 3);
        box(dim - 11, 0, 3, 6);
    }
}

}  // namespace

// Tries the format copy at the corner finder first and the split copy only if that fails. It
// leaves mask, level and codeword counts set as well as the unmasked grid, so it has to run before
// _qr_read_codewords.
int _qr_unmask_grid(QrSymbol *symbol) {
    if (_qr_read_format_info(symbol, 1) < 0 && _qr_read_format_info(symbol, 2) < 0) return -1;
    const int dim = symbol->dim;
    // Allocated once at the largest size and kept for later attempts, which may be at another
    // version. Rows are still packed dim apart, not QR_MAX_DIM.
    if (!symbol->unmasked) symbol->unmasked = static_cast<uint8_t *>(std::malloc(size_t(QR_MAX_DIM) * QR_MAX_DIM));
    if (!symbol->unmasked) return -1;
    paint_function_modules(symbol, symbol->unmasked);
    // Reading through sample undoes a mirrored grid here, so the unmasked copy is in the normal
    // frame and the codeword walk need not know about mirroring.
    for (int i = 0; i < dim; ++i) {
        uint8_t *row = symbol->unmasked + size_t(i) * dim;
        for (int j = 0; j < dim; ++j)
            if (row[j] != 255) row[j] = uint8_t(sample(symbol, i, j) ^ _qr_mask_bit(symbol->mask, i, j));
    }
    return 0;
}

int _qr_read_codewords(QrSymbol *symbol) {
    const int dim = symbol->dim;
    // The total comes from the format step. The upper bound also keeps the writes below inside the
    // buffer.
    if (symbol->total <= 0 || symbol->total > QR_MAX_CODEWORDS) return -1;
    if (!symbol->codewords) symbol->codewords = static_cast<uint8_t *>(std::malloc(QR_MAX_CODEWORDS));
    if (!symbol->codewords) return -1;
    int count = 0, bits = 0, value = 0;
    bool upward = true;
    // Walks pairs of columns from the right edge. With dim 21 the right columns are 20, 18 and so
    // on to 8, then 5, 3 and 1.
    for (int right = dim - 1; right > 0; right -= 2) {
        // Column 6 is the vertical timing pattern and belongs to no pair, so the pairs after it
        // shift left by one.
        if (right == 6) right = 5;
        for (int n = 0; n < dim; ++n) {
            const int row = upward ? dim - 1 - n : n;
            for (int column = right; column >= right - 1; --column) {
                const uint8_t m = symbol->unmasked[size_t(row) * dim + column];
                // A function module is stepped over without using up a bit: a codeword continues
                // on its far side.
                if (m == 255) continue;
                value = (value << 1) | m;
                if (++bits == 8) {
                    // More full codewords than the version holds means the grid and the version do
                    // not agree. Fewer than eight bits left at the end are dropped, as some
                    // versions have such remainder bits.
                    if (count >= symbol->total) return -1;
                    symbol->codewords[count++] = uint8_t(value);
                    bits = value = 0;
                }
            }
        }
        // Neighbouring pairs run in opposite directions, the first one upward.
        upward = !upward;
    }
    return count < symbol->total ? -1 : 0;
}

// Undoes the interleaving of the codewords, corrects the blocks one by one and joins their data
// parts in block order. One block beyond repair fails the symbol.
int _qr_correct_blocks(QrSymbol *symbol) {
    const int blocks = kQrBlocks[symbol->version * 4 + symbol->level];
    const int dataCount = symbol->dataCount;
    if (blocks <= 0 || dataCount <= 0) return -1;
    if (!symbol->data) symbol->data = static_cast<uint8_t *>(std::malloc(QR_MAX_CODEWORDS));
    if (!symbol->data) return -1;
    // The data may not divide evenly, and then the last blocks hold one codeword more. With 62
    // data codewords in 4 blocks, 62 % 4 is 2, so two blocks hold 15 and the other two hold 16.
    const int shortBlocks = blocks - dataCount % blocks;
    const int shortData = dataCount / blocks;
    const int ec = symbol->ecCount / blocks;
    uint8_t block[256];
    int out = 0;
    for (int k = 0; k < blocks; ++k) {
        const int d = k < shortBlocks ? shortData : shortData + 1;
        // A Reed-Solomon block over 8-bit symbols has at most 255 codewords. The test also keeps
        // the copies below within the local block.
        if (d + ec > 255) return -1;
        // The stream holds the first codeword of each block, then the second of each, so
        // neighbours within one block lie blocks apart.
        for (int i = 0; i < shortData; ++i) block[i] = symbol->codewords[k + i * blocks];
        // The extra codewords of the long blocks close the data area, one per long block. In the
        // example of 62 in 4 blocks, block 2 takes index 62 - 4 + 2 = 60 and block 3 takes 61.
        if (d > shortData) block[shortData] = symbol->codewords[dataCount - blocks + k];
        for (int i = 0; i < ec; ++i) block[d + i] = symbol->codewords[dataCount + k + i * blocks];
        int errors = 0, quality = 0;
        if (_qv_rs_decode(block, d, ec, 1, QV_RS_POLY_QRCODE, &errors, &quality) < 0) return -1;
        std::memcpy(symbol->data + out, block, size_t(d));
        out += d;
        symbol->quality = quality;
    }
    // Set once all blocks are corrected. It says nothing yet about whether the segments inside the
    // data can be read.
    symbol->decoded = 1;
    return 0;
}

// The order is fixed: unmasking sets the codeword counts, reading needs them to know when it is
// complete, and the correction needs both the counts and the codewords.
int _qr_decode_grid(QrSymbol *symbol) {
    if (_qr_unmask_grid(symbol) < 0) return -1;
    if (_qr_read_codewords(symbol) < 0) return -1;
    return _qr_correct_blocks(symbol);
}

// ---------------------------------------------------------------- segments

int _qr_get_bits(QrSymbol *symbol, int n) {
    // Takes bits from the highest down and keeps its place in byteIndex and bitMask, so
    // consecutive calls read on across byte borders. Callers ask for at most 16 bits, which leaves
    // negative values free to mean that the data ran out.
    int value = 0;
    for (int k = 0; k < n; ++k) {
        // Tested before each bit, so a read that ends exactly with the last data bit still
        // succeeds.
        if (symbol->byteIndex >= symbol->dataCount) return -1;
        value = (value << 1) | ((symbol->data[symbol->byteIndex] & symbol->bitMask) ? 1 : 0);
        symbol->bitMask >>= 1;
        if (symbol->bitMask == 0) {
            symbol->bitMask = 0x80;
            ++symbol->byteIndex;
        }
    }
    return value;
}

// Also accepts the -1 of a failed _qr_get_bits and hands it on, so callers can test the character
// alone. Value 10 gives A and 44 gives the colon.
int _qr_alnum_char(int value) {
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    return value >= 0 && value < 45 ? kChars[value] : -1;
}

namespace {

// Appends ASCII text; false once the text reaches the limit.
bool append_ascii(QrSymbol *symbol, const char *ascii) {
    // The limit is tested after the write, so a refused append is already in the buffer. The
    // distance between the limit of 4086 and the size of 8192 leaves room for it.
    symbol->textLength += _qv_utf8_append_bytes(symbol->text, ascii);
    return symbol->textLength < symbol->textLimit;
}

// Writes at the current end and measures what was added, since one code point can take several
// bytes in UTF-8.
bool append_code_point(QrSymbol *symbol, int32_t code) {
    _qv_utf8_append(symbol->text + symbol->textLength, code);
    symbol->textLength += int(std::strlen(symbol->text + symbol->textLength));
    return symbol->textLength < symbol->textLimit;
}

// The characters of one alphanumeric segment. Under an FNC1 mode a '%' stands
// for the field separator GS and "%%" for the character itself.
struct AlnumOut {
    // The waiting percent sign has to be kept between calls because characters arrive in pairs,
    // and a doubled sign may be split over two pairs.
    QrSymbol *symbol;
    bool fnc1;
    bool percent = false;  // a '%' waits for the character after it
    // Under FNC1 the input A%B comes out as A, GS, B, and A%%B as A%B. A first percent sign writes
    // nothing until the next character shows which of the two it is.
    bool put(char c) {
        if (fnc1 && c == '%') {
            if (!percent) {
                percent = true;
                return true;
            }
            percent = false;
        } else if (percent) {
            percent = false;
            if (!emit('\x1d')) return false;
        }
        return emit(c);
    }
    // Must be called after the last character: a percent sign that ends the segment has no
    // successor to resolve it and is written as GS.
    bool finish() {
        if (!percent) return true;
        percent = false;
        return emit('\x1d');
    }
    bool emit(char c) {
        const char one[2] = {c, '\0'};
        return append_ascii(symbol, one);
    }
};

// The width of a segment's character count grows with the version, in the ranges 1 to 9, 10 to 26
// and 27 to 40. A wrong version would therefore misplace all bits after the mode.
int count_bits(int version, int small, int medium, int large) {
    return version <= 9 ? small : version <= 26 ? medium : large;
}

}  // namespace

// Reads one segment after another, a 4-bit mode first, from the corrected data. It needs version,
// data and dataCount from the earlier steps and resets the text and the bit position itself, so it
// can be run again on the same symbol.
int _qr_decode_segments(QrSymbol *symbol) {
    symbol->text[0] = '\0';
    symbol->textLength = 0;
    symbol->textLimit = QR_TEXT_LIMIT;
    symbol->appendCount = 0;
    symbol->byteIndex = 0;
    symbol->bitMask = 0x80;
    const int v = symbol->version;
    char group[8];
    bool fnc1 = false;  // an FNC1 mode is in effect: '%' in alphanumeric data separates fields
    for (;;) {
        const int mode = _qr_get_bits(symbol, 4);
        // Mode 0 is the terminator. Fewer than four bits left gives -1, which is a regular end
        // too, since a full symbol has no room for a terminator.
        if (mode <= 0) return 0;
        switch (mode) {
        case 1: {
            int n = _qr_get_bits(symbol, count_bits(v, 10, 12, 14));
            if (n < 0) return -1;
            // Three digits share 10 bits. The padding keeps leading zeros: a group value of 7
            // stands for 007. Values 1000 to 1023 fit the bits but are no digits.
            for (; n >= 3; n -= 3) {
                const int g = _qr_get_bits(symbol, 10);
                if (g < 0 || g > 999) return -1;
                std::snprintf(group, sizeof group, "%.3d", g);
                if (!append_ascii(symbol, group)) return -1;
            }
            // The digits left over take 7 bits for two or 4 bits for one, and the padding to two
            // digits matters here as well.
            if (n == 2) {
                const int g = _qr_get_bits(symbol, 7);
                if (g < 0 || g > 99) return -1;
                std::snprintf(group, sizeof group, "%.2d", g);
                if (!append_ascii(symbol, group)) return -1;
            } else if (n == 1) {
                const int g = _qr_get_bits(symbol, 4);
                if (g < 0 || g > 9) return -1;
                std::snprintf(group, sizeof group, "%d", g);
                if (!append_ascii(symbol, group)) return -1;
            }
            break;
        }
        case 2: {
            int n = _qr_get_bits(symbol, count_bits(v, 9, 11, 13));
            if (n < 0) return -1;
            // Built anew for each segment, so a waiting percent sign never carries over into the
            // next one.
            AlnumOut out{symbol, fnc1};
            for (; n >= 2; n -= 2) {
                // Two characters are packed as first * 45 + second: 461 splits into 10 and 11,
                // which is AB.
                const int g = _qr_get_bits(symbol, 11);
                if (g < 0) return -1;
                // 11 bits hold up to 2047: a first value of 45 has no character.
                const int c1 = _qr_alnum_char(g / 45), c2 = _qr_alnum_char(g % 45);
                if (c1 < 0 || c2 < 0) return -1;
                if (!out.put(char(c1)) || !out.put(char(c2))) return -1;
            }
            if (n == 1) {
                const int g = _qr_get_bits(symbol, 6);
                const int c = _qr_alnum_char(g);
                if (c < 0) return -1;
                if (!out.put(char(c))) return -1;
            }
            // Writes a separator still waiting at the end of the segment.
            if (!out.finish()) return -1;
            break;
        }
        case 3: {
            const int index = _qr_get_bits(symbol, 4);
            const int count = _qr_get_bits(symbol, 4);
            const int parity = _qr_get_bits(symbol, 8);
            // One test after three reads is enough: once the data have run out, the later reads
            // fail too.
            if (index < 0 || count < 0 || parity < 0) return -1;
            symbol->appendIndex = index;
            // The symbol stores the number of parts less one. Stored here as 1 to 16, a value
            // above zero marks the symbol as a part, which _qr_decode_symbol relies on.
            symbol->appendCount = count + 1;
            symbol->appendParity = parity;
            break;
        }
        case 4: {
            const int n = _qr_get_bits(symbol, v <= 9 ? 8 : 16);
            if (n < 0) return -1;
            for (int k = 0; k < n; ++k) {
                const int b = _qr_get_bits(symbol, 8);
                if (b < 0) return -1;
                // Each byte goes in as the character of the same number, 0 to 255. If the bytes
                // were really UTF-8, _qr_fix_text_encoding folds them back afterwards.
                if (!append_code_point(symbol, b)) return -1;
            }
            break;
        }
        case 5:  // FNC1 in first position: GS1 data follows
            // Stays in effect for all segments that follow, not just the next.
            fnc1 = true;
            break;
        case 9: {
            // FNC1 in second position: an application indicator of two digits
            // (0..99) or one letter (its code plus 100) comes first, in front of
            // the data it qualifies.
            if (symbol->textLength > 0) return -1;
            const int indicator = _qr_get_bits(symbol, 8);
            if (indicator < 0) return -1;
            // A number is padded to two digits, so 5 becomes 05. A letter is its character code
            // plus 100: 165 gives A.
            if (indicator < 100) {
                std::snprintf(group, sizeof group, "%.2d", indicator);
            } else if ((indicator >= 'A' + 100 && indicator <= 'Z' + 100) ||
                       (indicator >= 'a' + 100 && indicator <= 'z' + 100)) {
                group[0] = char(indicator - 100);
                group[1] = '\0';
            } else {
                return -1;
            }
            if (!append_ascii(symbol, group)) return -1;
            fnc1 = true;
            break;
        }
        case 7: {
            const int first = _qr_get_bits(symbol, 8);
            if (first < 0) return -1;
            int value;
            // The leading bits tell the length of the ECI number: 0 for one byte, 10 for two, and
            // three bytes otherwise. The bytes 0x81 0x00 give 256.
            if ((first & 0x80) == 0) {
                value = first;
            } else if ((first & 0xC0) == 0x80) {
                const int b = _qr_get_bits(symbol, 8);
                if (b < 0) return -1;
                value = ((first & 0x3F) << 8) | b;
            } else {
                const int b = _qr_get_bits(symbol, 16);
                if (b < 0) return -1;
                value = ((first & 0x1F) << 16) | b;
            }
            // The number holds for the symbol as a whole: a later one replaces it, and it is used
            // after all segments have been read.
            symbol->eci = value;
            break;
        }
        case 8: {
            const int n = _qr_get_bits(symbol, count_bits(v, 8, 10, 12));
            if (n < 0) return -1;
            for (int k = 0; k < n; ++k) {
                const int value = _qr_get_bits(symbol, 13);
                if (value < 0) return -1;
                // Undoes the packing of a two-byte Shift JIS code into 13 bits. The value 0xD9F is
                // 18 * 192 + 31, so the code becomes 0x121F and, with 0x8140 added, 0x935F.
                int code = (value / 0xC0) * 256 + value % 0xC0;
                // The lead bytes have a gap after 0x9F. Packed codes from 0x1F00 on belong above
                // it: 0x1F00 + 0xC140 is 0xE040.
                code += code < 0x1F00 ? 0x8140 : 0xC140;
                const int32_t unicode = _qv_sjis_to_unicode(uint32_t(code));
                if (unicode >= 0 && !append_code_point(symbol, unicode)) return -1;
            }
            break;
        }
        default:
            // A mode this reader cannot decode (13, GB 2312 Hanzi, among them):
            // the data after it is unknown, so the text so far is not the value.
            return -1;
        }
    }
}

void _qr_fix_text_encoding(const BarcodeState *state, QrSymbol *symbol) {
    // ECI 26 declares UTF-8, so it is honoured whatever the option says. Without it the bytes are
    // only examined when the option asks for that.
    if (symbol->eci != 26 && !state->pOptions->QRCodeAutoUTF8) return;
    // Only a text whose every character fits one byte can be bytes of another
    // encoding: Kanji and the like stay as they are.
    int position = 0;
    int32_t code;
    while ((code = _qv_utf8_next(&position, symbol->text, symbol->textLength)) >= 0)
        if (code > 255) return;
    // The conversion changes its argument, so it works on a copy: the text must stay as it was if
    // the bytes turn out not to be UTF-8.
    char bytes[QR_TEXT_SIZE];
    std::memcpy(bytes, symbol->text, size_t(symbol->textLength) + 1);
    const int length = _qv_utf8_to_bytes(bytes);
    // An e with acute accent sent as the bytes C3 A9 was stored as two characters. Folding them
    // back gives those two bytes, which are valid UTF-8, and they replace the text.
    if (symbol->eci == 26 || _qv_is_valid_utf8(bytes, length)) {
        std::memcpy(symbol->text, bytes, size_t(length) + 1);
        symbol->textLength = length;
    }
}

// ---------------------------------------------------------------- structured append

void _qr_store_append_part(BarcodeState *state, const QrSymbol *symbol) {
    auto *part = static_cast<QrAppendPart *>(std::malloc(sizeof(QrAppendPart)));
    if (!part) return;
    std::memcpy(&part->symbol, symbol, sizeof *symbol);
    // The part keeps its text and geometry only; the buffers stay with the attempt.
    part->symbol.grid = part->symbol.unmasked = part->symbol.codewords = part->symbol.data = nullptr;
    part->symbol.alignment = nullptr;
    // Waiting, whatever the attempt left there, so that the next join considers it.
    part->symbol.partStatus = 0;
    part->next = nullptr;
    // Walking a pointer to the link makes the empty list no special case. Adding at the end keeps
    // the order of reading, which decides which of two equal parts is taken first.
    QrAppendPart **tail = &state->pQrAppendParts;
    while (*tail) tail = &(*tail)->next;
    *tail = part;
}

namespace {

void report(BarcodeState *state, const char *text, const char *type, const BarcodeGeometry &geometry, int row,
            int flags, int quality, int orientation) {
    // The orientation goes to the result through state->passDirection, so it is replaced for the
    // length of the call and then put back for the pass in progress.
    const u16 saved = state->passDirection;
    state->passDirection = u16(orientation);
    _qv_add_2d_bar_code(state, text, type, geometry, row, flags, quality);
    state->passDirection = saved;
}

}  // namespace

int _qr_join_append_parts(BarcodeState *state) {
    // Each call deals with one sequence, named by the first part still waiting. A return of 1
    // means parts were used up and another call may find more.
    QrAppendPart *open = state->pQrAppendParts;
    while (open && open->symbol.partStatus != 0) open = open->next;
    if (!open) return 0;
    // Count and parity together identify the sequence, so parts of different sequences on one page
    // are kept apart unless both agree.
    const int count = open->symbol.appendCount, parity = open->symbol.appendParity;
    BarcodeGeometry geometry = open->symbol.geometry;
    char joined[QR_APPEND_TEXT_SIZE];
    joined[0] = '\0';
    size_t length = 0;
    bool fits = true;
    int quality = 100;
    bool anyTaken = false;
    // Looks the parts up by index, so the text is joined in sequence order whatever order they
    // were read in. A second copy of an index stays waiting for a later call.
    for (int index = 0; index < count; ++index) {
        QrAppendPart *p = state->pQrAppendParts;
        while (p && !(p->symbol.partStatus == 0 && p->symbol.appendCount == count &&
                      p->symbol.appendIndex == index && p->symbol.appendParity == parity))
            p = p->next;
        if (!p) {
            // The sequence has a gap: the parts this call had already taken are reported singly,
            // each with its own text and geometry, and marked done.
            for (QrAppendPart *q = state->pQrAppendParts; q; q = q->next) {
                if (q->symbol.partStatus != 2) continue;
                state->bQrFound = 1;
                report(state, q->symbol.text, "QRCODE", q->symbol.geometry, q->symbol.row, 0, q->symbol.quality,
                       q->symbol.orientation);
                q->symbol.partStatus = 1;
            }
            // A call that took nothing has changed nothing. Returning 1 for it would keep the loop
            // in _qr_report_append_parts running forever.
            return anyTaken ? 1 : 0;
        }
        p->symbol.partStatus = 2;
        anyTaken = true;
        const size_t add = std::strlen(p->symbol.text);
        // The terminator is counted. With 500 bytes joined so far, a part of 10 still fits as 511
        // is below 512, while one of 11 does not.
        if (length + add + 1 < sizeof joined) {
            std::memcpy(joined + length, p->symbol.text, add + 1);
            length += add;
        } else {
            fits = false;
        }
        const BarcodeGeometry &g = p->symbol.geometry;
        // The reported area grows to the rectangle that encloses all parts.
        GEOM_LEFT(geometry) = std::min(GEOM_LEFT(geometry), GEOM_LEFT(g));
        GEOM_TOP(geometry) = std::min(GEOM_TOP(geometry), GEOM_TOP(g));
        GEOM_RIGHT(geometry) = std::max(GEOM_RIGHT(geometry), GEOM_RIGHT(g));
        GEOM_BOTTOM(geometry) = std::max(GEOM_BOTTOM(geometry), GEOM_BOTTOM(g));
        quality = p->symbol.quality;
    }
    // A sequence whose value does not fit is not reported cut short.
    if (fits) {
        state->bQrFound = 1;
        report(state, joined, "QRCODE", geometry, open->symbol.row, 0, quality, open->symbol.orientation);
    }
    // Done also when the value did not fit, or the next call would start the same join again.
    for (QrAppendPart *q = state->pQrAppendParts; q; q = q->next)
        if (q->symbol.partStatus == 2) q->symbol.partStatus = 1;
    return 1;
}

void _qr_free_append_parts(BarcodeState *state) {
    QrAppendPart *p = state->pQrAppendParts;
    while (p) {
        // The link has to be read before its part is freed. The parts own no buffers, so freeing
        // the record is enough.
        QrAppendPart *next = p->next;
        std::free(p);
        p = next;
    }
    state->pQrAppendParts = nullptr;
}

void _qr_report_append_parts(BarcodeState *state) {
    // Ends because every call that returns 1 has moved at least one part from waiting to done, and
    // nothing moves back.
    while (_qr_join_append_parts(state)) {
    }
    _qr_free_append_parts(state);
}

// ---------------------------------------------------------------- one triple

namespace {

// Runs the geometry steps in the order they depend on each other: version, alignment patterns,
// sampling. A forced version of 0 leaves the choice to the estimate. True means a grid was
// sampled, while symbol->decoded tells whether it could also be corrected.
bool locate_and_sample(BarcodeState *state, QrSymbol *symbol, int forcedVersion) {
    if (_qr_estimate_version(state, symbol, forcedVersion) < 0) return false;
    // Set again for each trial, so a radius left by an earlier version does not carry over.
    symbol->radius = 6;
    if (_qr_locate_alignment_patterns(state, symbol) < 0) return false;
    return _qr_sample_and_refine(state, symbol) == 0;
}

}  // namespace

// Orders the finders, samples at the estimated version and, while the blocks remain uncorrected,
// tries other versions before giving up. After success the result is reported at once, or stored
// if the symbol is part of a sequence.
int _qr_decode_symbol(QrSymbol *symbol, BarcodeState *state) {
    symbol->transposed = 0;
    symbol->decoded = 0;
    _qr_order_finders(symbol);
    if (!locate_and_sample(state, symbol, 0)) return -1;
    // Symbols from version 7 on carry their version in the grid. If it differs from the estimate,
    // the grid is sampled again with the version read.
    if (!symbol->decoded && symbol->version > 6) {
        const int v = _qr_read_version_info(symbol);
        if (v != symbol->version && !locate_and_sample(state, symbol, v)) return -1;
    }
    // An estimate between 6 and 7 that settled on 6 may belong to a version 7 symbol, which the
    // neighbour trials below do not cover.
    if (!symbol->decoded && symbol->version == 6 && symbol->versionEstimate > 6.4f) locate_and_sample(state, symbol, 7);
    // Below version 7 no version information mends the estimate, and in perspective
    // the finders' sizes and spacing put it a version off as often as not: a grid
    // that showed its finders is tried at the neighbouring versions too, the one
    // nearer the estimate first. Triples showing no finders were given up above.
    if (!symbol->decoded && symbol->version < 7) {
        // Kept in a local because both steps count from the version first settled on, whatever a
        // trial leaves in the symbol.
        const int version = symbol->version;
        // An estimate of 3.8 settled as version 4 tries 3 first and then 5.
        const int first = symbol->versionEstimate < float(version) ? -1 : 1;
        for (int step : {first, -first}) {
            const int v = version + step;
            if (v < 1 || v > 6 || symbol->decoded) continue;
            symbol->neighbourTrial = 1;
            locate_and_sample(state, symbol, v);
            symbol->neighbourTrial = 0;
        }
    }
    // A symbol whose data cannot be read in full is not read at all: UNREAD when
    // asked for, never the text up to where the reading stopped.
    if (!symbol->decoded || _qr_decode_grid(symbol) < 0 || _qr_decode_segments(symbol) < 0) {
        if (state->pOptions->ReportUnreadBarcodes & 4) {
            // The bounds have to be computed before the report, since a failed symbol has not
            // reached the call further down.
            _qr_symbol_bounds(state, symbol);
            report(state, "UNREAD", "UNREAD", symbol->geometry, 0, QV_FLAG_UNREAD, 0, symbol->orientation);
        }
        return -1;
    }
    // Must come before the text is stored or reported, as both take it as it stands.
    _qr_fix_text_encoding(state, symbol);
    _qr_symbol_bounds(state, symbol);
    state->bQrFound = 1;
    // A part is held back until the page entry, when the other parts of its sequence may have been
    // read too.
    if (symbol->appendCount > 0) {
        _qr_store_append_part(state, symbol);
    } else {
        report(state, symbol->text, "QRCODE", symbol->geometry, 0, 0, symbol->quality, symbol->orientation);
    }
    return 0;
}

// ---------------------------------------------------------------- page entry

int _qr_try_finder_triples(BarcodeState *state) {
    // Picks the finders confirmed often enough, tests their triples for the shape of a symbol and
    // decodes those that pass. Returns 0 if at least one was decoded, and stops at the first
    // unless several reads are wanted.
    if (state->b2DTimedOut) return -1;
    int qualifying[QR_MAX_FINDERS];
    int n = 0;
    int64_t thresholdSum[2] = {0, 0};
    int polarityCount[2] = {0, 0};
    for (int k = 0; k < state->nQrFinders; ++k) {
        const int32_t *f = state->qrFinders[k].v;
        const int height = f[QR_F_HEIGHT];
        // A taller finder is crossed by more rows and must have been confirmed more often. Height
        // 35 asks for more than 2 hits, height 70 for more than 70 / 7 - 3 = 7.
        const int need = height < 42 ? 2 : height / 7 - 3;
        if (f[QR_F_HITS] <= need) continue;
        qualifying[n++] = k;
        // Dark-on-light and light-on-dark finders are summed apart, so that one kind does not
        // shift the mean threshold of the other.
        const int p = f[QR_F_POLARITY] ? 1 : 0;
        ++polarityCount[p];
        thresholdSum[p] += f[QR_F_THRESHOLD];
    }
    if (n == 0) return -1;
    // With three finders or fewer there is one possible set, which is tried without the shape
    // tests.
    const bool many = state->nQrFinders > 3;
    // The ordering of the finders makes every permutation of one set the same
    // symbol: each set is decoded once.
    bool tried[QR_MAX_FINDERS * QR_MAX_FINDERS * QR_MAX_FINDERS] = {};
    int result = -1;
    QrSymbol symbol;
    _qr_init_symbol(&symbol);
    for (int ia = 0; ia < n; ++ia)
        for (int ib = 0; ib < n; ++ib)
            for (int ic = 0; ic < n; ++ic) {
                // All orders are visited because the tests below treat a as the corner finder,
                // which can be any of the three.
                if (ia == ib || ia == ic || ib == ic) continue;
                const QrFinder &a = state->qrFinders[qualifying[ia]];
                const QrFinder &b = state->qrFinders[qualifying[ib]];
                const QrFinder &c = state->qrFinders[qualifying[ic]];
                const int polarity = a.v[QR_F_POLARITY];
                if (b.v[QR_F_POLARITY] != polarity || c.v[QR_F_POLARITY] != polarity) continue;
                if (many) {
                    const int64_t dx1 = std::abs(int64_t(a.v[QR_F_X]) - b.v[QR_F_X]);
                    const int64_t dy1 = std::abs(int64_t(a.v[QR_F_Y]) - b.v[QR_F_Y]);
                    const int64_t dx2 = std::abs(int64_t(a.v[QR_F_X]) - c.v[QR_F_X]);
                    const int64_t dy2 = std::abs(int64_t(a.v[QR_F_Y]) - c.v[QR_F_Y]);
                    const int64_t bcx = int64_t(b.v[QR_F_X]) - c.v[QR_F_X], bcy = int64_t(b.v[QR_F_Y]) - c.v[QR_F_Y];
                    const int64_t m = dx1 * dx1 + dy1 * dy1, nn = dx2 * dx2 + dy2 * dy2, j = bcx * bcx + bcy * bcy;
                    // The legs from a must be roughly equal and meet at roughly a right angle, by
                    // Pythagoras on squared lengths. With one leg of 100, a second of 120 passes
                    // as 4400 is within 5000, and one of 125 fails with 5625.
                    if (std::abs(m - nn) > m / 2 || std::abs(m + nn - j) > j / 4) continue;
                    // Finders too small for their spacing. A finder is 7 modules across and the
                    // finder centres of version 40 lie 170 modules apart: a share of 0.07 would
                    // keep every version above 22 out whenever the table holds more than the three
                    // true finders, as the data of every large symbol makes it do. Finders measured
                    // a tenth short still pass. Below 0.07 the three must also measure alike, as
                    // the finders of one symbol do and the look-alikes of text and data seldom.
                    const double ha = a.v[QR_F_HEIGHT], hb = b.v[QR_F_HEIGHT];
                    const double wa = a.v[QR_F_WIDTH], wb = b.v[QR_F_WIDTH];
                    // Heights are held against vertical distances and widths against horizontal
                    // ones, so a pair lying level puts no demand on the height.
                    auto smallFor = [&](double share) {
                        return ha < share * dy1 || ha < share * dy2 || hb < share * dy1 || hb < share * dy2 ||
                               wa < share * dx1 || wa < share * dx2 || wb < share * dx1 || wb < share * dx2;
                    };
                    if (smallFor(7.0 / 190)) continue;
                    if (smallFor(0.07)) {
                        const QrFinder *three[3] = {&a, &b, &c};
                        bool alike = true;
                        for (int field : {int(QR_F_WIDTH), int(QR_F_HEIGHT)}) {
                            int lo = three[0]->v[field], hi = lo;
                            for (const QrFinder *f : three) {
                                lo = std::min(lo, f->v[field]);
                                hi = std::max(hi, f->v[field]);
                            }
                            // The largest may be at most one and a half times the smallest: 20 and
                            // 30 pass, 20 and 31 do not.
                            alike = alike && 2 * hi <= 3 * lo;
                        }
                        if (!alike) continue;
                    }
                }
                // Sorts the three indices so that all orders of one set share a key. For 7, 2, 5
                // the result is 2, 5, 7 and the key (2 * 25 + 5) * 25 + 7 = 1382.
                int lo = ia < ib ? ia : ib, hi = ia < ib ? ib : ia, mid = ic;
                if (mid < lo) std::swap(lo, mid);
                if (mid > hi) std::swap(mid, hi);
                bool &seen = tried[(lo * QR_MAX_FINDERS + mid) * QR_MAX_FINDERS + hi];
                if (seen) continue;
                // Marked only after the shape tests: an order rejected because a was not the
                // corner must not shut out the order in which it is.
                seen = true;
                // A triple inside a symbol read already would only read it again.
                if (_qr_point_in_found_qr(state, a.v[QR_F_X], a.v[QR_F_Y]) ||
                    _qr_point_in_found_qr(state, b.v[QR_F_X], b.v[QR_F_Y]) ||
                    _qr_point_in_found_qr(state, c.v[QR_F_X], c.v[QR_F_Y]))
                    continue;
                if (_qv_check_timeout(state) || state->b2DTimedOut) {
                    _qr_free_symbol(&symbol);
                    return -1;
                }
                // The triple decoded with grey threshold t; the symbol is left freed.
                auto decodeAt = [&](int t) {
                    state->greyThreshold2D = t;
                    // Has to come before the fields are filled in, since it resets polarity,
                    // corner and tolerance along with the buffers of the previous attempt.
                    _qr_free_symbol(&symbol);
                    symbol.finders[0] = a;
                    symbol.finders[1] = b;
                    symbol.finders[2] = c;
                    symbol.polarity = uint8_t(polarity);
                    symbol.cornerX = symbol.cornerY = -1;
                    symbol.finderTolerance = state->pOptions->QRCodeFinderTolerance;
                    const int decoded = _qr_decode_symbol(&symbol, state);
                    _qr_free_symbol(&symbol);
                    return decoded;
                };
                const int p = polarity ? 1 : 0;
                // The divisor is never zero: the three finders of this triple were counted under
                // the same polarity.
                int r = decodeAt(int(thresholdSum[p] / polarityCount[p]));
                // The mean of every candidate of a page of text is pulled far from the
                // symbol's own grey by patterns confirmed in the letters; a triple that fails
                // there is decoded once more at the level its own three finders were found at.
                const int own = int((int64_t(a.v[QR_F_THRESHOLD]) + b.v[QR_F_THRESHOLD] + c.v[QR_F_THRESHOLD]) / 3);
                // A level within 8 of the one just tried would hardly change the grid, so the
                // second decode is spared.
                if (r != 0 && std::abs(own - state->greyThreshold2D) > 8 && !state->b2DTimedOut) r = decodeAt(own);
                if (r == 0) {
                    result = 0;
                    if (!state->pOptions->MultipleRead) return 0;
                }
            }
    return result;
}

int _qv_read_qrcode(BarcodeState *state) {
    // The triple search is skipped when the row pass has already decoded a symbol and one result
    // is enough.
    if (state->nQrFinders > 0 && !(state->bQrDecodedInRows && !state->pOptions->MultipleRead))
        _qr_try_finder_triples(state);
    // Parts are reported also when the table was emptied meanwhile: they were read.
    _qr_report_append_parts(state);
    return 0;
}

// The bitmap is ignored: the page entry works from what the row pass left in the state.
void _qr_decode_page(BarcodeState *state, QVBitmap *) { _qv_read_qrcode(state); }
