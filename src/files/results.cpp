// Results files in XML and CSV (see results.h for the forms).
#include "files/results.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/results.h"
#include "core/state.h"
#include "files/open.h"

// Turns barcode results into XML blocks or CSV rows and writes them to an open stream, or to a
// file that it opens and closes itself. Text passes through xmlEscaped or csvQuoted on its way
// out, while numbers are formatted directly. writeBlock and writeRows are the two shared bodies:
// given a session they read its found list, given none they describe a file without barcodes. An
// XML file needs start, blocks and end in that order; a CSV file needs its header once, then rows.
// A failed write stops the ones after it and comes back as false or 0.
const char *const QV_CSV_HEADER =
    "Folder,File Name,Count,Index,Error,ID,Value,Type,Hits,Page,Direction,TopLeftX,TopLeftY,BottomRightX,"
    "BottomRightY\n";

namespace {

// The frame of the settings file, with the encoding the values really have.
const char kDeclaration[] = "<xml version='1.0' encoding='UTF-8'>\n";
const char kRootStart[] = "\t<KavrelBarcode>\n";
const char kRootEnd[] = "\t</KavrelBarcode>\n";
const char kLastLine[] = "</xml>\n";

// Nine empty fields: Value to BottomRightY of a row without a barcode.
const char kNoBarcodeFields[] = ",,,,,,,,\n";

// True means only that the stream took the text; buffered data can still fail later, which
// closeChecked finds out.
bool put(FILE *file, const char *text) { return std::fputs(text, file) != EOF; }

// The attribute has the compiler check the arguments, from the third on, against the format in the
// second.
bool putf(FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool putf(FILE *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(file, format, args);
    va_end(args);
    return n >= 0;
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// Both kinds of slash count, so in "a/b\c.png" the result points at the backslash. It points into
// path itself and is null when there is no slash.
const char *lastSlash(const char *path) {
    const char *slash = nullptr;
    for (const char *p = path; *p; ++p)
        if (isSlash(*p)) slash = p;
    return slash;
}

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when the bytes
// there are none: a stray continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF or a sequence cut short. *code receives the character.
int utf8Sequence(const unsigned char *p, uint32_t *code) {
    const unsigned char c = p[0];
    int n;
    uint32_t v, min;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Each continuation byte adds six bits. E2 82 AC starts with v = 2, becomes 0x82, then 0x20AC,
    // which is at least the 0x800 required of three bytes.
    for (int k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;  // also stops at the terminator
        v = (v << 6) | (p[k] & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and ED A0 80 decodes to the surrogate 0xD800;
    // both give 0 and leave *code unset.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *code = v;
    return n;
}

// A character that XML 1.0 text may hold as itself.
bool xmlCharacter(uint32_t code) {
    if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
    // Surrogates and values above U+10FFFF need no test here, as utf8Sequence has already refused
    // them.
    return code != 0xFFFE && code != 0xFFFF;
}

// The characters of the Private Use Area that stand for single bytes.
bool byteStandIn(uint32_t code) { return code >= 0xE000 && code <= 0xE0FF; }

// The byte becomes the low half of a character in U+E000 to U+E0FF: 0xE9 is written as &#xE0E9;.
void appendByteReference(std::string &out, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    out += "&#xE0";
    out += hex[byte >> 4];
    out += hex[byte & 15];
    out += ';';
}

std::string xmlEscaped(const char *text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        uint32_t code = 0;
        const int n = utf8Sequence(p, &code);
        if (n == 0 || !xmlCharacter(code) || byteStandIn(code)) {
            // A malformed sequence gives up one byte only, so decoding resumes at the very next
            // byte and a valid character after it is kept.
            const int bytes = n == 0 ? 1 : n;
            for (int k = 0; k < bytes; ++k) appendByteReference(out, p[k]);
            p += bytes;
            continue;
        }
        // The first byte is enough to choose by: every case is ASCII, and no byte of a longer
        // sequence is below 0x80.
        switch (*p) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;  // a parser turns a bare CR into LF
        default: out.append(reinterpret_cast<const char *>(p), size_t(n));
        }
        p += n;
    }
    return out;
}

// Inner quotes are doubled, so a"b becomes "a""b". Commas and line breaks need no change, being
// inside the quotes.
std::string csvQuoted(const char *text) {
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

// Only text is escaped; indent and name go out as they are, so name must already be a valid
// element name.
bool putElement(FILE *file, const char *indent, const char *name, const char *text) {
    return putf(file, "%s<%s>%s</%s>\n", indent, name, xmlEscaped(text).c_str(), name);
}

bool hasText(const char *text) { return text && *text; }

// The folder and file name of the name a scan recorded. fits: the folder could
// be given.
struct NameParts {
    char folder[QV_MAX_PATH_CHARS + 1];
    bool fits;
    std::string file;
};

// "/scans/a.png" splits into "/scans" and "a.png". A bare "a.png" gets the current directory as
// its folder. If the folder is too long or cannot be found, fits is false and folder is an empty
// string.
void splitName(const char *name, NameParts &parts) {
    parts.fits = _qv_folder_of_path(name, parts.folder, sizeof parts.folder) == 0;
    const char *slash = lastSlash(name);
    parts.file = slash ? slash + 1 : name;
}

// One XML block: the name's folder and file (none for an empty name), count,
// error, identifier, then the barcodes of the found list when session is given.
bool writeBlock(FILE *file, const char *name, int count, int error, const char *identifier,
                BarcodeState *session) {
    bool ok = put(file, "\t\t<Result>\n");
    if (hasText(name)) {
        NameParts parts;
        splitName(name, parts);
        if (parts.fits) ok = ok && putElement(file, "\t\t\t", "Folder", parts.folder);
        ok = ok && putElement(file, "\t\t\t", "FileName", parts.file.c_str());
    }
    ok = ok && putf(file, "\t\t\t<Count>%d</Count>\n", count);
    ok = ok && putf(file, "\t\t\t<Error>%d</Error>\n", error);
    if (hasText(identifier)) ok = ok && putElement(file, "\t\t\t", "ID", identifier);
    // The loop runs only while ok is true, so assigning ok afresh in the body cannot hide an
    // earlier failure. count must not exceed the found list, which foundOf sees to. Page 0 is
    // written as 1.
    for (int i = 0; session && i < count && ok; ++i) {
        const BarcodeResult *r = session->ppFound[i];
        ok = put(file, "\t\t\t<Barcode>\n") && putElement(file, "\t\t\t\t", "Value", r->pszValue ? r->pszValue : "") &&
             putElement(file, "\t\t\t\t", "Type", r->pszType ? r->pszType : "") &&
             putf(file, "\t\t\t\t<Hits>%d</Hits>\n", r->confidence) &&
             putf(file, "\t\t\t\t<Page>%d</Page>\n", r->position.page + 1) &&
             putf(file, "\t\t\t\t<Direction>%d</Direction>\n", r->position.passDirection) &&
             putf(file, "\t\t\t\t<TopLeftX>%ld</TopLeftX>\n", long(r->position.left)) &&
             putf(file, "\t\t\t\t<TopLeftY>%ld</TopLeftY>\n", long(r->position.top)) &&
             putf(file, "\t\t\t\t<BottomRightX>%ld</BottomRightX>\n", long(r->position.right)) &&
             putf(file, "\t\t\t\t<BottomRightY>%ld</BottomRightY>\n", long(r->position.bottom)) &&
             put(file, "\t\t\t</Barcode>\n");
    }
    return ok && put(file, "\t\t</Result>\n");
}

// Folder, file name, count, index, error and identifier of one row, each with
// its comma.
std::string rowStart(const char *name, int count, int index, int error, const char *identifier) {
    // For "/scans/a.png", count 2, index 1, error 0 and no identifier the row starts
    // "/scans","a.png",2,1,0,, with the last comma closing the empty ID field.
    std::string row;
    if (hasText(name)) {
        NameParts parts;
        splitName(name, parts);
        row = csvQuoted(parts.fits ? parts.folder : "") + "," + csvQuoted(parts.file.c_str()) + ",";
    } else {
        row = ",,";
    }
    row += std::to_string(count) + "," + std::to_string(index) + "," + std::to_string(error) + ",";
    if (hasText(identifier)) row += csvQuoted(identifier);
    row += ",";
    return row;
}

// The rows of a file: one per barcode of the found list (session given), or
// the one row without a barcode.
bool writeRows(FILE *file, const char *name, int count, int error, const char *identifier, BarcodeState *session) {
    // The row start closes six fields and kNoBarcodeFields adds nine, matching the fifteen columns
    // of the header. The index is 1 here although there is no barcode.
    if (!session || count <= 0)
        return put(file, (rowStart(name, session ? count : 0, 1, error, identifier) + kNoBarcodeFields).c_str());
    for (int i = 0; i < count; ++i) {
        const BarcodeResult *r = session->ppFound[i];
        std::string row = rowStart(name, count, i + 1, error, identifier);
        row += csvQuoted(r->pszValue ? r->pszValue : "") + "," + csvQuoted(r->pszType ? r->pszType : "") + ",";
        char numbers[160];
        // Seven numbers fit with room to spare: three of up to 11 characters, four of up to 20,
        // six commas, the line feed and the terminator make 121.
        std::snprintf(numbers, sizeof numbers, "%d,%d,%d,%ld,%ld,%ld,%ld\n", r->confidence, r->position.page + 1,
                      r->position.passDirection, long(r->position.left), long(r->position.top),
                      long(r->position.right), long(r->position.bottom));
        row += numbers;
        if (!put(file, row.c_str())) return false;
    }
    return true;
}

// A missing list counts as empty whatever nFound says, so the loops over ppFound never start on a
// null pointer. The relaxed load orders no other memory, so the list must not be changing while
// results are written.
int foundOf(BarcodeState *session) {
    const int n = session->nFound.load(std::memory_order_relaxed);
    return session->ppFound ? n : 0;
}

bool fileExists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Closes the file and tells whether everything written reached it.
int closeChecked(FILE *file, bool written) {
    // Flush and close are separate steps, not one && chain, so that the file is closed even when
    // the flush fails. ferror also reports a write that failed earlier.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed ? 1 : 0;
}

}  // namespace

int _qv_is_csv_name(const char *path) {
    if (!path) return 0;
    const size_t n = std::strlen(path);
    // The length test comes first because path + n - 4 would otherwise point before the string.
    return n >= 4 && _qv_stricmp(path + n - 4, ".csv") == 0;
}

int _qv_folder_of_path(const char *path, char *buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    buffer[0] = 0;
    if (!path) return -1;
    const char *slash = lastSlash(path);
    if (!slash) {
        if (!::getcwd(buffer, size)) {
            // getcwd may leave anything in the buffer when it fails, so it is made an empty string
            // again; callers get a terminated buffer in either case.
            buffer[0] = 0;
            return -1;
        }
        return 0;
    }
    const size_t n = size_t(slash - path);
    // Equal is already too long, since the terminator needs a place: a buffer of 6 takes a folder
    // of at most 5 characters.
    if (n >= size) return -1;
    std::memcpy(buffer, path, n);
    buffer[n] = 0;
    return 0;
}

void _qv_file_of_path(char *buffer, size_t size, const char *path) {
    if (!buffer || size == 0) return;
    const char *slash = path ? lastSlash(path) : nullptr;
    // A path ending in a slash gives an empty name, as does a null path.
    _qv_copy_text(buffer, size, slash ? slash + 1 : (path ? path : ""));
}

int _qv_xml_write_escaped(const char *text, FILE *file) {
    return put(file, xmlEscaped(text ? text : "").c_str()) ? 1 : 0;
}

int _qv_csv_write_quoted(const char *text, FILE *file) {
    const std::string quoted = csvQuoted(text ? text : "");
    // Drops the outer quotes but keeps the inner ones doubled: a"b is written as a""b. csvQuoted
    // returns at least two characters, so the length cannot wrap below zero.
    return put(file, quoted.substr(1, quoted.size() - 2).c_str()) ? 1 : 0;
}

int _qv_xml_write_results_start(FILE *file) { return put(file, kDeclaration) && put(file, kRootStart) ? 1 : 0; }

int _qv_xml_write_results_end(FILE *file) { return put(file, kRootEnd) && put(file, kLastLine) ? 1 : 0; }

// session must not be null, while identifier may be null or empty and the ID element is then left
// out. The frame around the block is written separately.
int _qv_write_results_xml(const char *identifier, FILE *file, BarcodeState *session) {
    return writeBlock(file, session->szFileName, foundOf(session), session->nError.load(), identifier, session) ? 1
                                                                                                             : 0;
}

int _qv_write_results_csv(FILE *file, BarcodeState *session, const char *identifier) {
    return writeRows(file, session->szFileName, foundOf(session), session->nError.load(), identifier, session) ? 1
                                                                                                             : 0;
}

int _qv_write_unscanned_file(FILE *file, const char *name, int error, const char *identifier, int csv) {
    // With a null session neither body touches a found list, so name and error are all that is
    // needed.
    const bool ok = csv ? writeRows(file, name, 0, error, identifier, nullptr)
                        : writeBlock(file, name, 0, error, identifier, nullptr);
    return ok ? 1 : 0;
}

int _qv_xml_write_folder_error(FILE *file, const char *folder, int csv) {
    if (csv) {
        // The no-barcode row with the folder in its own field and no file name.
        std::string row = csvQuoted(folder ? folder : "") + ",,0,1,-1,," + kNoBarcodeFields;
        return put(file, row.c_str()) ? 1 : 0;
    }
    // Unlike a file's block, this one has no FileName and no Count element.
    const bool ok = put(file, "\t\t<Result>\n") && putElement(file, "\t\t\t", "Folder", folder ? folder : "") &&
                    put(file, "\t\t\t<Error>-1</Error>\n") && put(file, "\t\t</Result>\n");
    return ok ? 1 : 0;
}

int _qv_save_results(BarcodeState *session, const char *path, int scanFailed) {
    if (!session || !path || !*path) return 0;
    int error = session->nError.load();
    // A failed scan is never saved as error 0: the state's own code is kept if it has one,
    // otherwise -1 is written.
    if (scanFailed && error == 0) error = -1;
    if (_qv_is_csv_name(path)) {
        // This has to be asked before opening, because mode "a" creates the file and it would then
        // always seem to exist.
        const bool isNew = !fileExists(path);
        FILE *file = _qv_fopen(session, path, "a");
        if (!file) return 0;
        bool ok = !isNew || put(file, QV_CSV_HEADER);
        // After a failed scan no session is passed on, so whatever the found list holds stays out
        // of the row and the count is 0.
        ok = ok && (scanFailed ? writeRows(file, session->szFileName, 0, error, nullptr, nullptr)
                               : _qv_write_results_csv(file, session, nullptr) != 0);
        return closeChecked(file, ok);
    }
    // XML has a closing frame that rows cannot be appended after, so each save replaces the file,
    // whereas CSV saves accumulate.
    FILE *file = _qv_fopen(session, path, "w");
    if (!file) return 0;
    bool ok = _qv_xml_write_results_start(file);
    ok = ok && (scanFailed ? writeBlock(file, session->szFileName, 0, error, nullptr, nullptr)
                           : _qv_write_results_xml(nullptr, file, session) != 0);
    ok = ok && _qv_xml_write_results_end(file);
    // Reached even when a write failed, so the file is closed and the result is then 0.
    return closeChecked(file, ok);
}
