// Reading results files back the way their users do: XML through expat (a
// conforming parser), CSV through a strict RFC 4180 reader. Also a temporary
// folder tree and the symbol pages the results and batch tests scan.
#pragma once

#include <dirent.h>
#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zint.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/symbol_page.h"

namespace kbresults {

inline std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// ---- XML ----

// One <Result> block: its simple elements by name, and its barcodes' elements.
struct XmlResult {
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, std::string>> barcodes;
};

struct XmlResults {
    bool wellFormed = false;
    std::string error;
    std::string outerName;  // the element the declaration line opens
    std::map<std::string, std::string> outerAttributes;
    std::string rootName;
    std::vector<XmlResult> results;
};

// Characters U+E000..U+E0FF stand for single bytes; every other character is its
// UTF-8 bytes (the documented reverse of the writer's byte references).
inline std::string Unmap(const std::string &utf8) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    while (p < end) {
        if (p[0] == 0xEE && end - p >= 3 && (p[1] & 0xFC) == 0x80) {
            const uint32_t code = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (code >= 0xE000 && code <= 0xE0FF) {
                out += char(code - 0xE000);
                p += 3;
                continue;
            }
        }
        out += char(*p++);
    }
    return out;
}

inline XmlResults ParseXmlResults(const std::string &text) {
    struct State {
        XmlResults out;
        std::vector<std::string> stack;
        std::string chars;
    } st;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &s = *static_cast<State *>(data);
            s.stack.push_back(name);
            s.chars.clear();
            if (s.stack.size() == 1) {
                s.out.outerName = name;
                for (int i = 0; attributes[i]; i += 2) s.out.outerAttributes[attributes[i]] = attributes[i + 1];
            } else if (s.stack.size() == 2) {
                s.out.rootName = name;
            } else if (s.stack.size() == 3 && s.stack[2] == "Result") {
                s.out.results.emplace_back();
            } else if (s.stack.size() == 4 && s.stack[3] == "Barcode" && !s.out.results.empty()) {
                s.out.results.back().barcodes.emplace_back();
            }
        },
        [](void *data, const XML_Char *name) {
            auto &s = *static_cast<State *>(data);
            const std::string text = Unmap(s.chars);
            if (s.stack.size() == 4 && std::strcmp(name, "Barcode") != 0 && !s.out.results.empty())
                s.out.results.back().fields[name] = text;
            else if (s.stack.size() == 5 && !s.out.results.empty() && !s.out.results.back().barcodes.empty())
                s.out.results.back().barcodes.back()[name] = text;
            s.stack.pop_back();
            s.chars.clear();
        });
    XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *text, int length) {
        static_cast<State *>(data)->chars.append(text, size_t(length));
    });
    st.out.wellFormed = XML_Parse(parser, text.data(), int(text.size()), 1) == XML_STATUS_OK;
    if (!st.out.wellFormed) st.out.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return st.out;
}

// ---- CSV (RFC 4180, records ended by LF or CR LF) ----

struct CsvTable {
    bool valid = true;  // false for a quote inside an unquoted field or after a closing quote
    std::vector<std::vector<std::string>> rows;
};

inline CsvTable ParseCsv(const std::string &text) {
    CsvTable t;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == ',') {
            row.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            row.push_back(field);
            t.rows.push_back(row);
            row.clear();
            field.clear();
            wasQuoted = false;
        } else if (c == '"') {
            if (!field.empty() || wasQuoted) t.valid = false;
            quoted = wasQuoted = true;
        } else {
            if (wasQuoted) t.valid = false;
            field += c;
        }
    }
    if (quoted) t.valid = false;
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        t.rows.push_back(row);
    }
    return t;
}

// ---- Folders ----

// A temporary folder; removed with everything in it afterwards.
class TempTree {
public:
    TempTree() {
        char name[] = "/tmp/kb_results_XXXXXX";
        root_ = mkdtemp(name) ? name : "";
    }
    ~TempTree() { Remove(root_); }
    const std::string &root() const { return root_; }
    std::string Path(const std::string &relative) const { return root_ + "/" + relative; }
    std::string MakeDir(const std::string &relative) const {
        const std::string p = Path(relative);
        ::mkdir(p.c_str(), 0755);
        return p;
    }

private:
    static void Remove(const std::string &path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            ::chmod(path.c_str(), 0755);
            if (DIR *d = ::opendir(path.c_str())) {
                while (dirent *e = ::readdir(d))
                    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) Remove(path + "/" + e->d_name);
                ::closedir(d);
            }
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }
    std::string root_;
};

// ---- Pages ----

// A page as a scanner gives it: the symbol drawn at 2 pixels a module, pasted at
// (x, y), the page resized by 1.3 (a module 2.6 pixels wide) with a little noise.
inline kbtest::Page SymbolPage(int symbology, const std::string &data, int x = 40, int y = 30,
                               uint32_t seed = 5) {
    kbtest::SymbolOptions so;
    so.heightModules = 25;
    so.inputMode = DATA_MODE;
    const kbtest::Symbol symbol = kbtest::RenderSymbol(symbology, data, 2, so);
    kbtest::Page page = kbtest::MakePage(560, 220);
    if (symbol.ok()) kbtest::Paste(page, symbol, x, y);
    page = kbtest::Resize(page, 728, 286);
    kbtest::AddNoise(page, 6, seed);
    return page;
}

// A Group 4 TIFF of the pages (bilevel, as a document scanner writes them).
inline bool WriteG4(const std::string &path, const std::vector<kbtest::Page> &pages) {
    std::vector<kbtest::TiffPageEntry> entries;
    for (const kbtest::Page &p : pages) {
        kbtest::TiffPageOptions o;
        o.compression = kbtest::TiffCompression::Group4;
        entries.push_back({&p, o});
    }
    return kbtest::WriteTiff(path, entries);
}

}  // namespace kbresults
