// Batch jobs (see batch.h).
#include "files/batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/pagedriver.h"
#include "core/results.h"
#include "core/state.h"
#include "files/bmp.h"
#include "files/dispatch.h"
#include "files/open.h"
#include "files/results.h"
#include "files/xml_settings.h"
#include "platform/bitmap.h"
#include "platform/files.h"

namespace {

const char kRootName[] = "KavrelBarcode";

// A tag holds at most 511 characters, as in the settings file. A value may be
// longer than that: it holds a path of up to 259 characters with every
// character escaped (6 bytes each), and is refused as a path only once it is
// unescaped and found too long.
constexpr size_t kMaxTag = 511;
constexpr size_t kMaxValue = 6 * QV_MAX_PATH_CHARS;
// The identifier after "id=" is read up to this many characters.
constexpr size_t kMaxIdentifier = QV_MAX_PATH_CHARS;

// The patterns a folder entry searches for, in this order.
const char *const kFolderExtensions[] = {"tif", "tiff", "bmp", "jpg", "jpeg"};

// ---- The job's tag scanner: the settings file's rules, over the open file ----

// The next tag: the text between the next '<' and the '>' after it. False at
// the end of the input or for a tag that is too long.
bool nextTag(FILE *file, std::string &tag) {
    int c;
    while ((c = std::getc(file)) != EOF && c != '<') {
    }
    if (c == EOF) return false;
    tag.clear();
    while ((c = std::getc(file)) != EOF && c != '>') {
        if (tag.size() == kMaxTag) return false;
        tag += char(c);
    }
    return c == '>';
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void trim(std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    text = text.substr(b, e - b);
}

// The five entities, in any case, in one left-to-right pass; any other '&' stays.
std::string unescape(const std::string &text) {
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto &e : kEntities) {
                const size_t n = std::strlen(e.entity);
                if (_qv_strnicmp(text.c_str() + i, e.entity, n) == 0) {
                    out += e.c;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The value of a tag: empty for a self-closing tag (whose '/' is removed and
// which is trimmed), else the text up to the next '<' (left to be read as the
// next tag), trimmed and unescaped. False at the end of the input or for a text
// that is too long.
bool tagValue(FILE *file, std::string &tag, std::string &value) {
    value.clear();
    if (!tag.empty() && tag.back() == '/') {
        tag.pop_back();
        trim(tag);
        return true;
    }
    int c;
    while ((c = std::getc(file)) != EOF && c != '<') {
        if (value.size() == kMaxValue) return false;
        value += char(c);
    }
    if (c == EOF) return false;
    std::ungetc(c, file);
    trim(value);
    value = unescape(value);
    return true;
}

// The identifier of an entry: a word after the tag's name reading "id=" and
// its value, up to the next white space and at most kMaxIdentifier characters;
// a leading and a trailing double quote are removed. Empty when there is none.
std::string identifierOf(const std::string &tag) {
    const char *p = tag.c_str();
    while (*p && isSpace(*p)) ++p;
    while (*p && !isSpace(*p)) ++p;
    while (*p && isSpace(*p)) ++p;
    if (std::strncmp(p, "id=", 3) != 0) return std::string();
    p += 3;
    while (*p && isSpace(*p)) ++p;
    std::string id;
    while (*p && !isSpace(*p) && id.size() < kMaxIdentifier) id += *p++;
    if (!id.empty() && id.front() == '"') id.erase(0, 1);
    if (!id.empty() && id.back() == '"') id.pop_back();
    return id;
}

std::string tagName(const std::string &tag) {
    size_t e = 0;
    while (e < tag.size() && !isSpace(tag[e])) ++e;
    return tag.substr(0, e);
}

// ---- Paths ----

bool fits(const std::string &path) { return path.size() <= QV_MAX_PATH_CHARS; }

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

std::string joined(const std::string &folder, const std::string &name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool extensionIs(const char *name, const char *extension) {
    const char *dot = std::strrchr(name, '.');
    return dot && dot != name && _qv_stricmp(dot + 1, extension) == 0;
}

struct Job {
    BarcodeState *session;
    FILE *output;
    int silent;
    int csv;
    bool hasJobFolder;
    std::string jobFolder;
    // The folder the job last entered (absolute), or empty while it has entered
    // none and relative paths mean the process's working folder.
    std::string current;
    int *lastCount;
};

// An entry's path: as given (from the job's own folder) when that exists, else
// joined to the job file's folder when that exists, else as given. False when
// no form of it fits the name buffers.
bool resolve(const Job &job, const std::string &value, std::string &path) {
    const std::string given = job.current.empty() || isAbsolute(value) ? value : joined(job.current, value);
    if (fits(given) && exists(given)) {
        path = given;
        return true;
    }
    if (job.hasJobFolder && !isAbsolute(value)) {
        const std::string inJobFolder = joined(job.jobFolder, value);
        if (fits(inJobFolder) && exists(inJobFolder)) {
            path = inJobFolder;
            return true;
        }
    }
    path = given;
    return fits(given);
}

// A BMP file is read by the BMP reader and scanned as a bitmap of its own
// resolution and polarity, as a scan of the file by name does; the results carry
// its name.
int scanBmp(BarcodeState *session, const std::string &path) {
    BarcodeInstance scratch{};
    scratch.cachedBitmapResolution = 200;
    scratch.cachedPhotometric = 1;
    int rc = -1;
    HBITMAP bitmap = _qv_read_bmp_resolution(path.c_str(), &scratch) ? _qv_load_bmp_file(&scratch, path.c_str())
                                                                      : nullptr;
    if (bitmap) {
        QVBitmap copy{};
        if (_qv_copy_bitmap(&scratch, nullptr, bitmap, 0, 0, &copy) == 0) {
            if (copy.bmWidth > 0 && copy.bmHeight > 0 && copy.bmBits) {
                char **values = nullptr, **types = nullptr;
                rc = QVReadBarCodeFromBitmap(session, &copy, scratch.cachedBitmapResolution, &values, &types,
                                             static_cast<uint16_t>(scratch.cachedPhotometric));
            }
            _qv_free_copied_pixels(&copy, 0);
        }
        DeleteObject(bitmap);
    }
    if (rc < 0 && session->nError == 0) session->nError = -1;
    _qv_copy_text(session->szFileName, sizeof session->szFileName, path.c_str());
    return rc;
}

// One file: a scan that starts from cleared results (so that a file that cannot
// be read never shows the previous file's barcodes under its name), then its
// block or rows.
bool scanFile(Job &job, const std::string &path, const std::string &identifier) {
    BarcodeState *session = job.session;
    _qv_init_results(session);
    session->nError = 0;
    int rc;
    if (extensionIs(path.c_str(), "bmp")) {
        rc = scanBmp(session, path);
    } else {
        char **values = nullptr, **types = nullptr;
        rc = QVReadBarCodeFromFile(session, path.c_str(), nullptr, &values, &types);
    }
    if (job.lastCount) *job.lastCount = rc;
    const char *id = identifier.c_str();
    return job.csv ? _qv_write_results_csv(job.output, session, id) != 0
                   : _qv_write_results_xml(id, job.output, session) != 0;
}

// A file the job does not scan because its path does not fit: its own row with
// Error -1, and no results of an earlier file left standing.
bool refuseFile(Job &job, const std::string &name, const std::string &identifier) {
    _qv_init_results(job.session);
    job.session->nError = -1;
    job.session->szFileName[0] = 0;
    if (job.lastCount) *job.lastCount = -1;
    return _qv_write_unscanned_file(job.output, name.c_str(), -1, identifier.c_str(), job.csv) != 0;
}

bool enterable(const std::string &folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR *d = ::opendir(folder.c_str());
    if (!d) return false;
    ::closedir(d);
    return true;
}

// The regular files of a folder, in name order.
bool listFiles(const std::string &folder, std::vector<std::string> &names) {
    DIR *d = ::opendir(folder.c_str());
    if (!d) return false;
    while (dirent *e = ::readdir(d)) {
        struct stat st;
        if (::stat(joined(folder, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// A folder entry: the folder becomes the job's own folder and every file of
// the patterns is scanned, pattern by pattern, each in name order; each file
// matches one pattern only, so it is scanned once. A folder that cannot be
// entered gives its error block or row.
bool processFolder(Job &job, const std::string &folder, const std::string &identifier) {
    std::string full;
    std::vector<std::string> names;
    if (!enterable(folder) || !_pl_full_path(folder.c_str(), full) || !listFiles(full, names))
        return _qv_xml_write_folder_error(job.output, folder.c_str(), job.csv) != 0;
    job.current = full;
    for (const char *extension : kFolderExtensions) {
        for (const std::string &name : names) {
            if (!extensionIs(name.c_str(), extension)) continue;
            const std::string path = joined(full, name);
            const bool ok = fits(path) ? scanFile(job, path, identifier) : refuseFile(job, path, identifier);
            if (!ok) return false;
        }
    }
    return true;
}

void message(int silent, const char *format, const char *text) __attribute__((format(printf, 2, 0)));
void message(int silent, const char *format, const char *text) {
    if (!silent) _qv_message_box(format, text);
}

bool sameFile(const char *a, const char *b) {
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int closeChecked(FILE *file) {
    const bool ok = std::fflush(file) == 0 && !std::ferror(file);
    return std::fclose(file) == 0 && ok ? 1 : 0;
}

}  // namespace

int _qv_process_xml_job(const char *jobFolder, FILE *file, BarcodeState *session, FILE *output, int silent, int csv,
                        int *lastCount) {
    Job job{session, output, silent, csv, jobFolder != nullptr, jobFolder ? jobFolder : "", std::string(), lastCount};
    std::string tag, value;
    bool rooted = false;
    while (!rooted && nextTag(file, tag)) {
        std::string t = tag;
        trim(t);
        rooted = _qv_stricmp(t.c_str(), kRootName) == 0;
    }
    if (!rooted) {
        message(silent, "The job file has no root element <%s>", kRootName);
        return 0;
    }
    bool ok = csv ? std::fputs(QV_CSV_HEADER, output) != EOF : _qv_xml_write_results_start(output) != 0;
    bool inSection = false;
    while (ok && nextTag(file, tag)) {
        const std::string name = tagName(tag);
        if (_qv_stricmp(name.c_str(), "/process") == 0) {
            inSection = false;
            continue;
        }
        if (_qv_stricmp(name.c_str(), "process") == 0) {
            inSection = true;
            continue;
        }
        if (!inSection) continue;
        const bool isFile = _qv_strnicmp(tag.c_str(), "file", 4) == 0;
        const bool isFolder = !isFile && _qv_strnicmp(tag.c_str(), "folder", 6) == 0;
        if (!isFile && !isFolder) continue;
        if (!tagValue(file, tag, value)) {
            message(silent, "Failed to get a value for tag <%s>", tag.c_str());
            return 0;
        }
        const std::string identifier = identifierOf(tag);
        std::string path;
        if (!resolve(job, value, path)) {
            // Too long to be held whole: refused, never cut to name another file.
            ok = isFile ? refuseFile(job, value, identifier)
                        : _qv_xml_write_folder_error(output, value.c_str(), csv) != 0;
            continue;
        }
        ok = isFile ? scanFile(job, path, identifier) : processFolder(job, path, identifier);
    }
    if (ok && !csv) ok = _qv_xml_write_results_end(output) != 0;
    return ok ? 1 : 0;
}

int _qv_process_xml(BarcodeState *session, const char *jobPath, const char *outputPath, int silent,
                    int *lastCount) {
    if (!session || !jobPath || !outputPath) return 0;
    FILE *job = _qv_fopen(session, jobPath, "r");
    if (!job) {
        message(silent, "Cannot open input xml file: %s", jobPath);
        return 0;
    }
    // Opening the output would empty the job file before it is read.
    if (sameFile(jobPath, outputPath)) {
        message(silent, "The output file is the job file itself: %s", outputPath);
        std::fclose(job);
        return 0;
    }
    FILE *output = _qv_fopen(session, outputPath, "w");
    if (!output) {
        message(silent, "Cannot open output file: %s", outputPath);
        std::fclose(job);
        return 0;
    }
    const int csv = _qv_is_csv_name(outputPath);
    char folder[QV_MAX_PATH_CHARS + 1];
    const bool hasFolder = _qv_folder_of_path(jobPath, folder, sizeof folder) == 0;

    int result = _qv_load_xml_settings_file(session, job, silent);
    if (result) {
        std::rewind(job);
        result = _qv_process_xml_job(hasFolder ? folder : nullptr, job, session, output, silent, csv, lastCount);
    }
    std::fclose(job);
    if (!closeChecked(output)) result = 0;
    session->pOptions = session->pOptionsList;
    return result;
}
