// The TIFF split: the split driver, the per-page hooks, output names and the
// writer of page ranges.
#include "files/tiff_split.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "core/results.h"
#include "files/open.h"
#include "files/tiff_copy.h"
#include "files/tiff_loader.h"
#include "platform/winlike.h"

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

// The first failure of a split is the one its scan reports; every failure is
// told through libtiff's error handler, naming the document.
void recordFailure(BarcodeState *state, int32_t code) {
    if (state->splitError == 0) state->splitError = code;
}

// A 32-bit FNV-1a hash, the distinct ending of a shortened name.
uint32_t nameHash(const std::string &text) {
    uint32_t h = 2166136261u;
    for (const unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// Where a component's ending starts: its extension (from the last '.' that is
// not its first character), or a "pdf" ending without a dot, which makes the
// output a PDF file and must stay; else its end.
size_t endingStart(const std::string &component) {
    const size_t dot = component.find_last_of('.');
    if (dot != std::string::npos && dot > 0) return dot;
    if (component.size() > 3 && _qv_name_ends_pdf(component.c_str())) return component.size() - 3;
    return component.size();
}

// A component longer than one name may be keeps its start and its ending, with
// a hash of the whole component between them, so that two long values that
// share their first 240 bytes still give two names. Cut only between whole
// UTF-8 characters.
std::string fitComponent(const std::string &component) {
    if (component.size() <= QV_SPLIT_COMPONENT_MAX) return component;
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08x", unsigned(nameHash(component)));
    std::string ending = component.substr(endingStart(component));
    if (ending.size() > 16) ending.clear();  // no real extension
    size_t keep = QV_SPLIT_COMPONENT_MAX - std::strlen(tag) - ending.size();
    while (keep > 0 && (static_cast<unsigned char>(component[keep]) & 0xC0) == 0x80) --keep;
    return component.substr(0, keep) + tag + ending;
}

std::string fitName(const std::string &name) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        out += fitComponent(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += name[end];
        start = end + 1;
    }
    return out;
}

// The name with "_k" before the ending of its last component.
std::string numberedName(const std::string &name, int k) {
    const size_t base = name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1;
    const size_t at = base + endingStart(name.substr(base));
    return name.substr(0, at) + "_" + std::to_string(k) + name.substr(at);
}

std::string foldCase(const std::string &name) {
    std::string out(name);
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names one run of the split driver has given out. A name is compared
// without regard to ASCII case, since the folder may be on a file system that
// does not tell INV001.tif from inv001.tif.
class SplitNames {
public:
    // The name a document is written under: its own when no earlier document of
    // this split took it, else with "_2", "_3", ... added. Empty when no name
    // fits the writer's length.
    std::string claim(const std::string &wanted) {
        std::string name = fitName(wanted);
        for (int k = 2; used_.count(foldCase(name)) && k < 1000000; ++k) name = fitName(numberedName(wanted, k));
        if (used_.count(foldCase(name)) || name.size() > 502) return std::string();
        used_.insert(foldCase(name));
        return name;
    }

private:
    std::set<std::string> used_;
};

// The split's own messages, and the page copier's and the PDF writer's, follow
// the state's ShowTifMessages on whichever thread writes (a page worker writes
// the groups of its pages).
class ThreadMessages {
public:
    explicit ThreadMessages(const BarcodeState *state)
        : before_(_qv_set_tiff_handlers(state->ShowTifMessages ? 1 : 0)) {}
    ~ThreadMessages() { _qv_set_tiff_handlers(before_ ? 1 : 0); }
    ThreadMessages(const ThreadMessages &) = delete;
    ThreadMessages &operator=(const ThreadMessages &) = delete;

private:
    TIFFErrorHandler before_;
};

// The setter keeps at most sizeof TifSplitPath - 1 characters of a pattern and
// drops the rest: a pattern that lost its end (a folder, the "%d" that keeps the
// documents apart) would send documents to the wrong place, so it names no
// document. The setter records whether it cut the pattern.
bool patternMayBeCut(const BarcodeState *state) { return state->tifSplitPathCut; }

bool refuseCutPattern(BarcodeState *state, int first, int last) {
    if (!patternMayBeCut(state)) return false;
    TIFFError("TifSplitPath",
              "Error, pages %d to %d have no document name: the name pattern is longer than %d characters",
              first + 1, last + 1, int(sizeof state->TifSplitPath) - 2);
    recordFailure(state, QV_ERR_SPLIT_DOCUMENT);
    return true;
}

// Writes one range of the split and counts the file.
void writeRange(BarcodeState *state, int first, int last, int namingIndex, int *fileNumber, SplitNames &names) {
    if (first < 0) first = 0;
    if (last < first) return;
    if (refuseCutPattern(state, first, last)) {
        ++*fileNumber;
        return;
    }
    char built[QV_SPLIT_NAME_SIZE];
    const int length = _qv_tifsplit_file_name(namingIndex, state, built, *fileNumber);
    ++*fileNumber;
    const std::string name = length >= 0 ? names.claim(built) : std::string();
    if (name.empty() || nameRefused(name.c_str())) {
        // The pattern gives this document no name it can be written under (a
        // document without a barcode under "%s.tif", say): its pages would be lost.
        TIFFError("TifSplitPath", "Error, pages %d to %d have no document name: \"%s\" is not a file name",
                  first + 1, last + 1, built);
        recordFailure(state, QV_ERR_SPLIT_DOCUMENT);
        return;
    }
    _qv_tifsplit_output(state, state->szFileName, name.c_str(), first, last, namingIndex);
}

// The folder part of a name, with its separator ("" for a bare name).
std::string folderOf(const std::string &name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::atomic<unsigned> g_tempCounter{0};

// A new, empty file beside target that the document is written into; it gets
// the document's name only once it is whole. -1 when it cannot be made.
int makeTemporary(BarcodeState *state, const std::string &target, std::string *temporary) {
    for (int tries = 0; tries < 100; ++tries) {
        char leaf[64];
        std::snprintf(leaf, sizeof leaf, ".kb-split-%ld-%u.tmp", long(getpid()), g_tempCounter.fetch_add(1));
        *temporary = folderOf(target) + leaf;
        const int fd = _qv_open(state, temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void _qv_tifsplit_set_pdf_writer(QV_TIF_TO_PDF writer) { g_pdfWriter = writer; }
QV_TIF_TO_PDF _qv_tifsplit_pdf_writer(void) { return g_pdfWriter; }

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

int _qv_write_tif_pages(BarcodeState *state, const char *source, const char *output, int first, int last,
                        int resultIndex, const char *mode, int pageCount) {
    if (!state || !source || !output || !mode) return -1;
    const ThreadMessages messages(state);
    if (pageCount < 0) pageCount = state->nPages;
    const bool append = mode[0] == 'a';
    auto fail = [&](const char *why) {
        if (aborted(state)) return -1;  // the caller stopped the split: nothing to report
        TIFFError(output, "Error, can't write the document %s (pages %d to %d of %s): %s", output, first + 1,
                  last + 1, source, why);
        recordFailure(state, QV_ERR_SPLIT_DOCUMENT);
        return -1;
    };
    if (first >= pageCount || last < 0 || last < first) return fail("no such pages");
    if (nameRefused(output)) return fail("not a file name the split writes");
    const bool pdf = _qv_name_ends_pdf(output) != 0;
    // Without a PDF writer a PDF output cannot be made: nothing is written.
    if (pdf && !g_pdfWriter) return fail("no PDF writer");
    if (state->FilePathEncoding == 1) {
        char16_t *wide = _qv_utf8_to_wide(output);
        if (!wide) return fail("the name is not UTF-8");
        std::free(wide);
    }

    char target[QV_SPLIT_NAME_SIZE + 8];
    std::snprintf(target, sizeof target, "%s%s", output, pdf ? ".tif" : "");
    if (sameFile(source, target) || sameFile(source, output)) return fail("it is the file being split");

    TIFF *in = _qv_tiff_open(state, source, "r");
    if (!in) return fail("the source cannot be opened");

    // A new document is written under a temporary name and renamed when it is
    // whole, so that a failed write never leaves a file under the document's
    // name (nor takes away one that was there). Pages appended to a file go
    // into that file.
    std::string temporary;
    const int fd = append ? _qv_open(state, target, O_RDWR | O_CREAT | O_CLOEXEC)
                          : makeTemporary(state, target, &temporary);
    const int openErrno = errno;
    if (fd < 0) {
        TIFFClose(in);
        return fail(openErrno ? std::strerror(openErrno) : "the file cannot be made");
    }
    // Messages about the output name the document.
    TIFF *out = TIFFFdOpenExt(fd, target, append ? "a" : "w", _qv_tiff_open_options(state));
    if (!out) {
        ::close(fd);
        if (!append) ::unlink(temporary.c_str());
        TIFFClose(in);
        return fail("libtiff cannot write it");
    }

    bool failed = false, stopped = false;
    int written = 0, leftOut = 0;
    for (int index = 0;; ++index) {
        if (aborted(state)) {
            stopped = true;
            break;
        }
        if (index >= first) {
            const int copy = _qv_copy_tif_page(in, out);
            if (copy == QV_PAGE_NOT_COPIED) {
                // The page is left out rather than written as a blank page of its
                // size: a blank page would pass for the page's own content, and a
                // document that reads complete is worse than one that is reported
                // short. The pages after it are written as usual.
                _qv_drop_tif_directory(out);
                TIFFError(target, "Error, page %d of %s can't be copied: it is left out of the document %s",
                          index + 1, source, output);
                ++leftOut;
            } else if (copy == QV_PAGE_WRITE_FAILED || !TIFFWriteDirectory(out)) {
                failed = true;
                break;
            } else {
                ++written;
            }
        }
        if (index >= last || !TIFFReadDirectory(in)) break;
    }
    TIFFClose(in);
    if (!TIFFFlush(out)) failed = true;
    TIFFCleanup(out);
    const int closed = ::close(fd);
    const int closeErrno = errno;

    // libtiff's own message has told which write failed and why.
    const char *why = nullptr;
    if (stopped) why = "the split was stopped";
    else if (closed != 0) why = std::strerror(closeErrno);
    else if (failed) why = "a write failed";
    else if (written == 0) why = "no page of it can be copied";
    if (why) {
        if (!append) ::unlink(temporary.c_str());
        return fail(why);
    }
    if (!append && std::rename(temporary.c_str(), target) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        return fail(std::strerror(renameErrno));
    }
    if (leftOut) recordFailure(state, QV_ERR_SPLIT_PAGE_LEFT_OUT);
    if (!pdf) return leftOut ? -1 : 0;

    const BarcodeResult *entry = foundEntry(state, resultIndex);
    const int rc = g_pdfWriter(state, target, output, 1, written, entry ? entry->pszValue : nullptr);
    std::remove(target);
    if (rc != 0) {
        // The writer leaves nothing under the output's name when it fails, so an
        // older file of that name stays, as it does for a TIFF document.
        fail("the PDF writer failed");
        return rc;
    }
    return leftOut ? -1 : 0;
}

int _qv_tifsplit_every_n_pages(int page, BarcodeState *state, const char *source) {
    if (!state || !source || !state->TifSplitPath[0] || !(state->TifSplitMode & 0x100)) return -1;
    // The split driver writes every group after the read: a group written here
    // as well would be written twice under one name, and page workers would
    // write groups side by side with nobody to tell their names apart.
    if (state->SplitAfterRead != 0 || state->PageLoopActive) return -1;
    const int n = int(state->TifSplitMode) - 0x100;
    if (n < 1 || page < 1 || (page - 1) % n != 0) return -1;
    const ThreadMessages messages(state);
    if (refuseCutPattern(state, page - 1, page - 2 + n)) return -1;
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
    const ThreadMessages messages(state);
    state->splitError = 0;
    const int mode = state->TifSplitMode;
    const int pages = state->nPages;
    int fileNumber = 1;
    SplitNames names;

    if (mode & 0x100) {
        const int n = mode - 0x100;
        if (n == 0) return;
        for (int first = 0; first <= pages - 1 && !aborted(state); first += n)
            writeRange(state, first, first + n - 1, -1, &fileNumber, names);
        return;
    }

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
        switch (mode) {
        case 0: writeRange(state, prevPage, page - 1, prevIndex, &fileNumber, names); break;
        case 1: writeRange(state, prevPage + 1, page, i, &fileNumber, names); break;
        case 2: writeRange(state, prevPage + 1, page - 1, prevIndex, &fileNumber, names); break;
        case 3: writeRange(state, page, page, i, &fileNumber, names); break;
        case 4:
            if (std::strcmp(value, prevValue) != 0) {
                writeRange(state, runStart, page - 1, prevIndex, &fileNumber, names);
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
    switch (mode) {
    case 0: writeRange(state, prevPage, pages - 1, prevIndex, &fileNumber, names); break;
    case 1: writeRange(state, prevPage + 1, pages - 1, -1, &fileNumber, names); break;
    case 2: writeRange(state, prevPage + 1, pages - 1, prevIndex, &fileNumber, names); break;
    case 4: writeRange(state, runStart, pages - 1, prevIndex, &fileNumber, names); break;
    default: break;
    }
}
