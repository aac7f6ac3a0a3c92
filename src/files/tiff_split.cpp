// The TIFF split: the split driver, the per-page hooks, output names and the
// writer of page ranges.
#include "files/tiff_split.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/results.h"
#include "files/open.h"
#include "files/tiff_copy.h"

namespace {

// Null until _qv_tifsplit_set_pdf_writer installs a writer. It is one pointer for the whole
// process, and while it is null _qv_write_tif_pages refuses any output whose name ends in "pdf".
QV_TIF_TO_PDF g_pdfWriter = nullptr;

// The flag is only polled between steps and no other data is read on the strength of it, so a
// relaxed load is enough.
inline bool aborted(const BarcodeState *s) { return s->bAbort.load(std::memory_order_relaxed) != 0; }
inline int foundCount(const BarcodeState *s) { return s->nFound.load(std::memory_order_relaxed); }

// An index outside the found results gives null, so callers pass -1 to mean "no result", which
// makes the value in a file name empty.
const BarcodeResult *foundEntry(const BarcodeState *s, int i) {
    if (i < 0 || i >= foundCount(s) || !s->ppFound) return nullptr;
    return s->ppFound[i];
}

// Appends to a name buffer of QV_SPLIT_NAME_SIZE bytes; what does not fit is cut.
struct NameBuilder {
    char *out;
    size_t n = 0;
    void put(char c) {
        // One byte is kept back for the terminator, so finish() stays inside the buffer even after
        // text was cut.
        if (n + 1 < QV_SPLIT_NAME_SIZE) out[n++] = c;
    }
    void put(const char *s) {
        while (*s) put(*s++);
    }
    void finish() { out[n] = '\0'; }
};

// A "%d" conversion with printf's flags and width: '-', '+', ' ' and '0', and a
// width of at most three digits. Returns the characters it spans after the '%'
// (0 when p does not start one).
struct NumberFormat {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
};
// For "05d" the flag loop takes '0', the width loop takes 5, and the result is 3 with the 'd'
// included. A fourth width digit or a final letter other than 'd' gives 0, and the caller then
// treats the '%' as no conversion.
size_t parseNumberFormat(const char *p, NumberFormat *f) {
    size_t k = 0;
    for (;; ++k) {
        if (p[k] == '-') f->left = true;
        else if (p[k] == '+') f->plus = true;
        else if (p[k] == ' ') f->space = true;
        else if (p[k] == '0') f->zero = true;
        else break;
    }
    for (int digits = 0; std::isdigit(static_cast<unsigned char>(p[k])); ++k) {
        if (++digits > 3) return 0;
        f->width = f->width * 10 + (p[k] - '0');
    }
    return p[k] == 'd' ? k + 1 : 0;
}

void putNumber(NameBuilder &b, int number, const NumberFormat &f) {
    char digits[16];
    // Widened before the sign is removed, because the smallest int has no positive counterpart in
    // int.
    const long long v = number;
    std::snprintf(digits, sizeof digits, "%lld", v < 0 ? -v : v);
    const char *sign = v < 0 ? "-" : f.plus ? "+" : f.space ? " " : "";
    const int len = int(std::strlen(digits) + std::strlen(sign));
    // The sign counts towards the width. With width 5 and the zero flag, 7 becomes "00007" and -7
    // becomes "-0007"; the zeros go after the sign, blanks before it. The left flag overrides the
    // zero flag.
    const int pad = f.width > len ? f.width - len : 0;
    if (!f.left && !f.zero)
        for (int i = 0; i < pad; ++i) b.put(' ');
    b.put(sign);
    if (!f.left && f.zero)
        for (int i = 0; i < pad; ++i) b.put('0');
    b.put(digits);
    if (f.left)
        for (int i = 0; i < pad; ++i) b.put(' ');
}

// A value names a file: separators and control characters are left out.
void putValue(NameBuilder &b, const char *value) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p)
        if (*p != '/' && *p != '\\' && *p >= 0x20 && *p != 0x7F) b.put(char(*p));
}

// The last component of a path ('/' and '\' both separate).
const char *baseName(const char *name) {
    const char *base = name;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// A name that would write a file without a name of its own, or a name the
// writer does not take.
bool nameRefused(const char *name) {
    const char *base = baseName(name);
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return true;
    // A base name that is nothing but an extension is what a pattern such as "%s.tif" leaves when
    // the value is empty.
    for (const char *ext : {".pdf", ".tif", ".tiff"})
        if (_qv_stricmp(base, ext) == 0) return true;
    return std::strlen(name) > 502;
}

// True when both names exist and are one file: a split never writes over the
// file it reads.
bool sameFile(const char *a, const char *b) {
    struct stat sa, sb;
    // A name that does not exist yet cannot be the source, so a failed stat counts as different.
    // Comparing device and inode also catches links and other spellings of one path.
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The decimal key of a TifSplitValues entry (blanks already left out): leading
// white space and a sign, digits up to the first other character; no digits 0.
long parseKey(const char *key) {
    while (std::isspace(static_cast<unsigned char>(*key))) ++key;
    bool negative = false;
    if (*key == '+' || *key == '-') negative = *key++ == '-';
    long v = 0;
    // Once v reaches 1000000000 further digits are read but no longer added, which bounds the
    // value however long the key is.
    for (; std::isdigit(static_cast<unsigned char>(*key)); ++key)
        if (v < 1000000000L) v = v * 10 + (*key - '0');
    return negative ? -v : v;
}

// Writes one range of the split and counts the file.
void writeRange(BarcodeState *state, int first, int last, int namingIndex, int *fileNumber) {
    // The driver starts with -1 for "no earlier page", which means the start of the file here. An
    // empty range, such as the one before a barcode on page 0, returns below without using up a
    // file number.
    if (first < 0) first = 0;
    if (last < first) return;
    char name[QV_SPLIT_NAME_SIZE];
    if (_qv_tifsplit_file_name(namingIndex, state, name, *fileNumber) >= 0)
        _qv_tifsplit_output(state, state->szFileName, name, first, last, namingIndex);
    // The number moves on even when the name was refused or the write failed, so later files keep
    // the number of their range.
    ++*fileNumber;
}

}  // namespace

void _qv_tifsplit_set_pdf_writer(QV_TIF_TO_PDF writer) { g_pdfWriter = writer; }

int _qv_name_ends_pdf(const char *name) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    // Only the last three letters are compared and no dot is needed, so a name ending in "xpdf"
    // counts as well.
    return n > 2 && _qv_stricmp(name + n - 3, "pdf") == 0 ? 1 : 0;
}

// Builds an output name from TifSplitPath: %s gives the value of result resultIndex, a %d form
// gives fileNumber. Returns the length, or -1 with out emptied when no usable file name results.
// out must hold QV_SPLIT_NAME_SIZE bytes.
int _qv_tifsplit_file_name(int resultIndex, BarcodeState *state, char *out, int fileNumber) {
    if (!out) return -1;
    out[0] = '\0';
    if (!state) return -1;
    const BarcodeResult *entry = foundEntry(state, resultIndex);
    const char *value = entry && entry->pszValue ? entry->pszValue : "";
    const char *pattern = state->TifSplitPath;

    NameBuilder b{out};
    bool converted = false;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') {
            b.put(*p);
            continue;
        }
        if (p[1] == '\0') break;  // a '%' at the end gives nothing
        if (p[1] == 's') {
            putValue(b, value);
            converted = true;
            ++p;
            continue;
        }
        NumberFormat f;
        if (const size_t k = parseNumberFormat(p + 1, &f)) {
            putNumber(b, fileNumber, f);
            converted = true;
            // k counts the characters after the '%', so p lands on the 'd' and the loop's own step
            // moves past it.
            p += k;
            continue;
        }
        ++p;  // '%' and the character after it give nothing
    }
    b.finish();

    if (!converted) {
        // No conversion: "%%" stands for '%' as it would in a format; when that
        // changes nothing the number goes in front of the extension.
        b.n = 0;
        for (const char *p = pattern; *p; ++p) {
            b.put(*p);
            if (p[0] == '%' && p[1] == '%') ++p;
        }
        b.finish();
        if (std::strcmp(out, pattern) == 0) {
            char number[16];
            std::snprintf(number, sizeof number, "%d", fileNumber);
            const size_t len = std::strlen(pattern);
            bool inserted = false;
            b.n = 0;
            for (size_t i = 0; i < len; ++i) {
                // A dot counts as the start of the extension when at most four characters follow
                // it, which covers ".tiff". With number 3, "out.tif" becomes "out3.tif"; a pattern
                // without such a dot gets the number at its end.
                if (pattern[i] == '.' && i + 5 >= len) {
                    b.put(number);
                    inserted = true;
                }
                b.put(pattern[i]);
            }
            if (!inserted) b.put(number);
            b.finish();
        }
    }
    const char *base = baseName(out);
    // A pattern such as "dir/%s" with an empty value ends in a separator and names no file.
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        out[0] = '\0';
        return -1;
    }
    return int(b.n);
}

int _qv_tifsplit_output(BarcodeState *state, const char *source, const char *output, int first, int last,
                        int resultIndex) {
    // An installed callback replaces the file writer completely, and its return value is passed on
    // unchanged. Pages count from 0 and last is included.
    if (state->pfnSplitPages) return state->pfnSplitPages(state->pCallbackContext, source, output, first, last);
    return _qv_write_tif_pages(state, source, output, first, last, resultIndex, "w", state->nPages);
}

// Copies pages first to last (from 0, both included) of source into output. A negative pageCount
// means the state's own count. Returns 0 or -1 for a TIFF; for a PDF, the writer's result, or 1
// when the pages could not all be copied, and -1 when refused before copying.
int _qv_write_tif_pages(BarcodeState *state, const char *source, const char *output, int first, int last,
                        int resultIndex, const char *mode, int pageCount) {
    if (!state || !source || !output || !mode) return -1;
    if (pageCount < 0) pageCount = state->nPages;
    if (first >= pageCount || last < 0 || last < first) return -1;
    if (nameRefused(output)) return -1;
    const bool pdf = _qv_name_ends_pdf(output) != 0;
    // Without a PDF writer a PDF output cannot be made: nothing is written.
    if (pdf && !g_pdfWriter) return -1;

    // A PDF is made in two steps: the pages go to an intermediate TIFF, "scan.pdf.tif" for
    // "scan.pdf", which the PDF writer then reads.
    char target[QV_SPLIT_NAME_SIZE + 8];
    std::snprintf(target, sizeof target, "%s%s", output, pdf ? ".tif" : "");
    // Both names are checked because a PDF run writes to both.
    if (sameFile(source, target) || sameFile(source, output)) return -1;

    TIFF *in = _qv_tiff_open(state, source, "r");
    if (!in) return -1;
    TIFF *out = nullptr;
    bool failed = false;
    int written = 0;
    // Directories before first are walked but not copied, as libtiff reads them in sequence.
    for (int index = 0;; ++index) {
        if (aborted(state)) {
            failed = true;
            break;
        }
        if (index >= first) {
            // The output is opened only when the first wanted page is reached, so a source that
            // ends earlier does not create or truncate a file.
            if (!out) {
                out = _qv_tiff_open(state, target, mode);
                if (!out) {
                    TIFFClose(in);
                    return -1;
                }
            }
            // A page whose copy failed still gets its directory, with what was
            // copied; the range is then reported as not written.
            if (!_qv_copy_tif_directory(in, out)) failed = true;
            if (!TIFFWriteDirectory(out)) failed = true;
            ++written;
        }
        // A last beyond the end of the file is allowed: the loop stops at the final directory.
        if (index >= last || !TIFFReadDirectory(in)) break;
    }
    TIFFClose(in);
    if (out) {
        // TIFFClose returns nothing, so a failure to write out the remaining data can only be
        // noticed here.
        if (!TIFFFlush(out)) failed = true;
        TIFFClose(out);
    }
    if (written == 0) failed = true;
    if (!pdf) return failed ? -1 : 0;

    int rc = 1;
    if (!failed) {
        const BarcodeResult *entry = foundEntry(state, resultIndex);
        // The intermediate file holds just the copied pages, so the range given here is 1 to
        // written, not the page numbers of the source.
        rc = g_pdfWriter(state, target, output, 1, written, entry ? entry->pszValue : nullptr);
    }
    std::remove(target);
    return rc;
}

// Called after each page, counted from 1, but writes only on the first page of a group. With mode
// 0x103 the group size is 3: page 1 writes pages 0 to 2 as file 1, page 4 writes pages 3 to 5 as
// file 2, and other pages return -1.
int _qv_tifsplit_every_n_pages(int page, BarcodeState *state, const char *source) {
    if (!state || !source || !state->TifSplitPath[0] || !(state->TifSplitMode & 0x100)) return -1;
    const int n = int(state->TifSplitMode) - 0x100;
    if (n < 1 || page < 1 || (page - 1) % n != 0) return -1;
    char name[QV_SPLIT_NAME_SIZE];
    if (_qv_tifsplit_file_name(-1, state, name, (page - 1) / n + 1) < 0) return -1;
    return _qv_tifsplit_output(state, source, name, page - 1, page - 2 + n, -1);
}

// Looks up the current page in TifSplitValues and adds the value found as a result of type "USER".
// With "1=ABC,3=XYZ" and iPage 2, the key 3 matches and "XYZ" is added. Returns 1 when added, 0
// when not, -1 when a key or value is too long.
int _qv_tifsplit_user_value(BarcodeState *state) {
    const char *text = state ? state->TifSplitValues : nullptr;
    if (!text || !*text) return 0;
    constexpr size_t kMax = 260;
    char key[kMax], value[kMax];
    size_t keyLength = 0, valueLength = 0;
    bool inValue = false, match = false;
    for (const char *p = text;; ++p) {
        const char c = *p;
        if (c == ',' || c == '\0') {
            // The first matching entry wins; the text after it is not looked at.
            if (match || c == '\0') break;
            keyLength = valueLength = 0;
            inValue = false;
            continue;
        }
        if (!inValue) {
            if (c == '=') {
                key[keyLength] = '\0';
                inValue = true;
                // Keys count pages from 1, iPage from 0.
                match = parseKey(key) == long(state->iPage) + 1;
            } else if (c != ' ') {
                if (keyLength + 1 >= kMax) return -1;
                key[keyLength++] = c;
            }
        } else if (c != '=') {
            if (valueLength + 1 >= kMax) return -1;
            value[valueLength++] = c;
        }
    }
    if (!match) return 0;
    value[valueLength] = '\0';
    BarcodeGeometry geometry{};
    return _qv_add_user_bar_code(state, value, "USER", geometry, 0) >= 0 ? 1 : 0;
}

void _qv_split_tif_file(BarcodeState *state) {
    if (!state || aborted(state) || state->SplitAfterRead == 0 || state->TifSplitPath[0] == '\0') return;
    const int mode = state->TifSplitMode;
    const int pages = state->nPages;
    int fileNumber = 1;

    if (mode & 0x100) {
        const int n = mode - 0x100;
        // A step of 0 would leave first where it is and the loop below would not end.
        if (n == 0) return;
        // With 7 pages and n = 3 the ranges are 0-2, 3-5 and 6-8; the file writer ends the last
        // one at the final page.
        for (int first = 0; first <= pages - 1 && !aborted(state); first += n)
            writeRange(state, first, first + n - 1, -1, &fileNumber);
        return;
    }

    // These describe the last delimiting page handled: its page, its result index and, for mode 4,
    // where the current run of equal values began. Comparing neighbours needs the results of one
    // page to lie next to each other, in page order.
    int prevPage = -1, prevIndex = -1, runStart = -1;
    const char *prevValue = "";
    const int found = foundCount(state);
    for (int i = 0; i < found; ++i) {
        if (aborted(state)) return;
        const BarcodeResult *entry = foundEntry(state, i);
        if (!entry) continue;
        const int page = entry->position.page;
        const char *value = entry->pszValue ? entry->pszValue : "";
        // Only the last result of a page delimits files.
        const BarcodeResult *next = foundEntry(state, i + 1);
        if (next && next->position.page == page) {
            prevValue = value;
            continue;
        }
        // With 8 pages and barcodes on pages 2 and 5 (from 0), mode 0 starts a file at each
        // barcode: 0-1, 2-4, 5-7. Mode 1 ends one there: 0-2, 3-5, 6-7. Mode 2 leaves the barcode
        // pages out: 0-1, 3-4, 6-7. Mode 3 writes only pages 2 and 5.
        switch (mode) {
        case 0: writeRange(state, prevPage, page - 1, prevIndex, &fileNumber); break;
        case 1: writeRange(state, prevPage + 1, page, i, &fileNumber); break;
        case 2: writeRange(state, prevPage + 1, page - 1, prevIndex, &fileNumber); break;
        case 3: writeRange(state, page, page, i, &fileNumber); break;
        case 4:
            if (std::strcmp(value, prevValue) != 0) {
                // The run that ends here is named by prevIndex, the last result that belonged to
                // it, not by the result that starts the next.
                writeRange(state, runStart, page - 1, prevIndex, &fileNumber);
                runStart = page;
            }
            break;
        default: break;
        }
        prevValue = value;
        prevPage = page;
        prevIndex = i;
    }
    if (aborted(state)) return;
    // The pages after the last barcode still need a file. Without any barcode modes 0, 1, 2 and 4
    // write the whole document as one range; mode 3 has nothing left to write.
    switch (mode) {
    case 0: writeRange(state, prevPage, pages - 1, prevIndex, &fileNumber); break;
    case 1: writeRange(state, prevPage + 1, pages - 1, -1, &fileNumber); break;
    case 2: writeRange(state, prevPage + 1, pages - 1, prevIndex, &fileNumber); break;
    case 4: writeRange(state, runStart, pages - 1, prevIndex, &fileNumber); break;
    default: break;
    }
}
