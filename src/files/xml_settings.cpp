// The XML settings file. The export writes every written key of every options
// block; the load reads them back through a byte scanner that knows tags, their
// values and five entities. It is deliberately not an XML parser: it accepts
// files a parser would refuse (no declaration rules, no nesting rules) and
// refuses some a parser would accept (comments, attributes, CDATA), and it can
// never be made to reach an outside entity.
//
// The keys come from the library's one property table: a key is the property's
// own name in any case, except for the few spellings listed as aliases here.
#include "files/xml_settings.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/instance.h"
#include "core/properties.h"
#include "core/state.h"
#include "files/open.h"

namespace {

const char kRoot[] = "KavrelBarcode";
const char kMissingRoot[] = "No <KavrelBarcode> element in the xml settings";

// How a key's value reaches the property operation.
enum class ValueKind : uint8_t { Number16, Number32, Text };

// Properties a settings file may set; each is read under its own name.
constexpr uint16_t kReadIds[] = {
    3,   4,   6,   8,   9,   10,  11,  13,  14,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,
    28,  29,  31,  32,  33,  34,  35,  36,  37,  38,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
    50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  68,  69,  70,
    72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  100, 101,
    102, 103, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
    123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141,
};

struct Alias {
    const char *key;
    uint16_t id;
};
// Other spellings that settings files use for a property.
constexpr Alias kAliases[] = {
    {"ResyncLinearBarcodes", 87},
    {"TwoDTimeOutPcnt", 109},
    {"PDF417ChannlMode", 110},  // a misspelling that older files carry
    {"RotateIfNoBarcode", 122},
};

struct WrittenKey {
    uint16_t id;
    const char *spelling;  // null: the property's own name
};
// The keys the export writes, in the order files have always had them.
constexpr WrittenKey kWritten[] = {
    {38, nullptr},  {106, nullptr}, {61, nullptr},  {75, nullptr},  {125, nullptr}, {117, nullptr},
    {129, nullptr}, {51, nullptr},  {49, nullptr},  {133, nullptr}, {42, nullptr},  {121, nullptr},
    {22, nullptr},  {72, nullptr},  {68, nullptr},  {25, nullptr},  {35, nullptr},  {120, nullptr},
    {124, nullptr}, {136, nullptr}, {135, nullptr}, {138, nullptr}, {139, nullptr}, {9, nullptr},
    {52, nullptr},  {43, nullptr},  {41, nullptr},  {108, nullptr}, {112, nullptr}, {53, nullptr},
    {3, nullptr},   {105, nullptr}, {32, nullptr},  {116, nullptr}, {48, nullptr},  {85, nullptr},
    {113, nullptr}, {40, nullptr},  {31, nullptr},  {4, nullptr},   {90, nullptr},  {46, nullptr},
    {111, nullptr}, {6, nullptr},   {10, nullptr},  {13, nullptr},  {64, nullptr},  {45, nullptr},
    {119, nullptr}, {63, nullptr},  {110, nullptr}, {114, "PDF417MacroEscapeBackslash"},
    {58, nullptr},  {59, nullptr},  {128, nullptr}, {78, nullptr},  {77, nullptr},  {80, nullptr},
    {118, nullptr}, {60, nullptr},  {8, nullptr},   {100, nullptr}, {126, nullptr}, {115, nullptr},
    {86, nullptr},  {11, nullptr},  {84, nullptr},  {123, "QRCodeReadInverted"},
    {34, nullptr},  {23, nullptr},  {37, nullptr},  {24, nullptr},  {16, nullptr},  {76, nullptr},
    {69, nullptr},  {65, nullptr},  {18, nullptr},  {17, nullptr},  {137, nullptr}, {57, nullptr},
    {44, nullptr},  {27, nullptr},  {47, nullptr},  {83, nullptr},  {56, nullptr},  {19, nullptr},
    {20, nullptr},  {101, nullptr}, {122, "RotateIfNoBarcode"},
    {87, nullptr},  {88, nullptr},  {89, nullptr},  {28, nullptr},  {62, nullptr},  {54, nullptr},
    {36, nullptr},  {21, nullptr},  {66, nullptr},  {73, nullptr},  {33, nullptr},  {14, nullptr},
    {102, nullptr}, {109, "TwoDTimeOutPcnt"},
    {107, nullptr}, {70, nullptr},  {74, nullptr},  {82, nullptr},  {29, nullptr},  {50, nullptr},
};
static_assert(sizeof kWritten / sizeof kWritten[0] == 109, "109 keys per block");
static_assert(sizeof kReadIds / sizeof kReadIds[0] + sizeof kAliases / sizeof kAliases[0] == 123,
              "123 keys are read");

constexpr uint16_t kHighestKeyId = 141;

struct KeyFacts {
    const char *name = nullptr;
    ValueKind kind = ValueKind::Number16;
};

// Name and value kind of every id up to the highest key, from the property table.
const KeyFacts &factsOf(uint16_t id) {
    static const std::array<KeyFacts, kHighestKeyId + 1> facts = [] {
        std::array<KeyFacts, kHighestKeyId + 1> all{};
        for (size_t i = 0; i < _qv_property_count(); ++i) {
            QvPropertyInfo info{};
            if (!_qv_property_info(i, &info) || info.id > kHighestKeyId) continue;
            KeyFacts &f = all[info.id];
            f.name = info.name;
            if (std::strcmp(info.valueType, "32-bit") == 0)
                f.kind = ValueKind::Number32;
            else if (std::strncmp(info.valueType, "text", 4) == 0)  // fixed texts and DataMatrixParams
                f.kind = ValueKind::Text;
        }
        return all;
    }();
    static const KeyFacts none;
    return id <= kHighestKeyId ? facts[id] : none;
}

// The id a key sets, or 0 when no property is read under that key.
uint16_t idOfKey(const char *key) {
    for (const Alias &a : kAliases)
        if (_qv_stricmp(key, a.key) == 0) return a.id;
    for (uint16_t id : kReadIds) {
        const char *name = factsOf(id).name;
        if (name && _qv_stricmp(key, name) == 0) return id;
    }
    return 0;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Optional white space and sign, then the leading digits; no digits give 0. A
// number beyond the 32-bit range counts as the nearest 32-bit value, so that a
// long run of digits can never wrap round into a small value such as 0.
int32_t parseNumber(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const int64_t limit = INT64_C(2147483648);
    int64_t v = 0;
    for (; isDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) v = limit;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// Sets the property a key names. 1 set (or "Comment", which sets nothing), -1
// no property is read under the key.
int setPropertyFromTag(BarcodeState *session, char *tag, const char *value) {
    size_t n = std::strlen(tag);
    if (n > 0 && tag[n - 1] == '/') tag[n - 1] = 0;
    if (_qv_stricmp(tag, "Comment") == 0) return 1;
    const uint16_t id = idOfKey(tag);
    if (id == 0) return -1;
    switch (factsOf(id).kind) {
        case ValueKind::Text: _qv_set_property(session, id, value); break;
        case ValueKind::Number32: {
            // LineJump and TimeOut are 32-bit settings and are read whole and signed,
            // as the export writes them.
            const int32_t v = parseNumber(value);
            _qv_set_property(session, id, &v);
            break;
        }
        case ValueKind::Number16: {
            const uint16_t v = static_cast<uint16_t>(parseNumber(value));
            _qv_set_property(session, id, &v);
            break;
        }
    }
    return 1;
}

// The two inputs of the scanner. unget is only ever called with the byte that the
// last get returned.
struct FileSource {
    FILE *file;
    int get() { return std::fgetc(file); }
    void unget(int c) { std::ungetc(c, file); }
};
struct TextSource {
    const char **cursor;
    int get() {
        const unsigned char c = static_cast<unsigned char>(**cursor);
        if (c == 0) return EOF;
        ++*cursor;
        return c;
    }
    void unget(int) { --*cursor; }
};

template <typename Source>
int nextTag(Source &in, char *tag) {
    int c;
    do {
        c = in.get();
        if (c == EOF) return 0;
    } while (c != '<');
    size_t n = 0;
    bool tooLong = false;
    for (;;) {
        c = in.get();
        if (c == EOF) return 0;
        if (c == '>') break;
        if (n < QV_XML_MAX_TAG)
            tag[n++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    tag[n] = 0;
    // An over-long tag is reported rather than taken for the end of the input:
    // taking it so would quietly drop everything after it and call the load good.
    return tooLong ? -1 : 1;
}

template <typename Source>
int tagValue(Source &in, char *tag, char *value) {
    const size_t n = std::strlen(tag);
    if (n > 0 && tag[n - 1] == '/') {
        tag[n - 1] = 0;
        _qv_trim(tag);
        value[0] = 0;
        return 1;
    }
    size_t length = 0;
    for (;;) {
        const int c = in.get();
        if (c == EOF) return 0;
        if (c == '<') {
            in.unget(c);
            break;
        }
        if (length >= QV_XML_MAX_VALUE) return 0;
        value[length++] = static_cast<char>(c);
    }
    value[length] = 0;
    _qv_trim(value);
    _qv_xml_unescape(value);
    return 1;
}

// A property tag: its value, then the property. 1, or 0 after the message.
template <typename Source>
int readProperty(BarcodeState *session, Source &in, char *tag, char *value, int silent) {
    if (!tagValue(in, tag, value)) {
        if (!silent) _qv_message_box("Failed to get a value for tag <%s>", tag);
        return 0;
    }
    if (setPropertyFromTag(session, tag, value) < 0) {
        if (!silent) _qv_message_box("Invalid property name: %s", tag);
        return 0;
    }
    return 1;
}

// Skips tags up to the root element; 1 found, 0 the input ended first.
template <typename Source>
int findRoot(Source &in, char *tag) {
    for (;;) {
        const int r = nextTag(in, tag);
        if (r == 0) return 0;
        if (r > 0 && _qv_stricmp(tag, kRoot) == 0) return 1;
    }
}

// The blocks after the root, up to its end tag or the end of the input.
template <typename Source>
int readBlocks(BarcodeState *session, Source &in, int silent) {
    char tag[QV_XML_MAX_TAG + 1];
    char value[QV_XML_MAX_VALUE + 1];
    bool inBlock = false;
    bool firstBlock = true;
    for (;;) {
        const int r = nextTag(in, tag);
        if (r == 0) return 1;
        if (r < 0) {
            // No key is that long; outside a block it is ignored like any other tag.
            if (!inBlock) continue;
            if (!silent) _qv_message_box("Invalid property name: %s", tag);
            return 0;
        }
        if (_qv_stricmp(tag, "/properties") == 0) {
            inBlock = false;
            continue;
        }
        if (_qv_stricmp(tag, "properties") == 0) {
            // Going on in the current block after a failed append would write the
            // new block's settings over the one before it.
            if (!firstBlock && _qv_add_options_set(session) < 0) return 0;
            firstBlock = false;
            inBlock = true;
            continue;
        }
        if (tag[0] == '/' && _qv_stricmp(tag + 1, kRoot) == 0) return 1;
        if (tag[0] == '/' || !inBlock) continue;
        if (!readProperty(session, in, tag, value, silent)) return 0;
    }
}

// Every tag of the text that does not start with '/' is a property tag.
int readFlatList(BarcodeState *session, TextSource &in, int silent) {
    char tag[QV_XML_MAX_TAG + 1];
    char value[QV_XML_MAX_VALUE + 1];
    for (;;) {
        const int r = nextTag(in, tag);
        if (r == 0) return 1;
        if (r < 0) {
            if (!silent) _qv_message_box("Invalid property name: %s", tag);
            return 0;
        }
        if (tag[0] == '/') continue;
        if (!readProperty(session, in, tag, value, silent)) return 0;
    }
}

// Makes the first block the only one and the current one.
void dropLaterBlocks(BarcodeState *session) {
    BarcodeOptions *first = session->pOptionsList;
    if (!first) return;
    BarcodeOptions *block = first->pNext;
    while (block) {
        BarcodeOptions *next = block->pNext;
        delete block;
        block = next;
    }
    first->pNext = nullptr;
    session->pOptions = first;
}

thread_local int t_allocationsBeforeFailure = -1;

BarcodeOptions *newBlockLike(const BarcodeOptions &model) {
    if (t_allocationsBeforeFailure == 0) return nullptr;
    if (t_allocationsBeforeFailure > 0) --t_allocationsBeforeFailure;
    return new (std::nothrow) BarcodeOptions(model);
}

// The five escapes of a text value. 1 written, 0 a write failed.
bool writeText(FILE *file, const char *name, const char *text) {
    if (std::fprintf(file, "\t\t\t<%s>", name) < 0) return false;
    for (const char *p = text ? text : ""; *p; ++p) {
        const char *escape = nullptr;
        switch (*p) {
            case '"': escape = "&quot;"; break;
            case '&': escape = "&amp;"; break;
            case '\'': escape = "&apos;"; break;
            case '<': escape = "&lt;"; break;
            case '>': escape = "&gt;"; break;
            default: break;
        }
        if (escape ? std::fputs(escape, file) < 0 : std::fputc(*p, file) == EOF) return false;
    }
    return std::fprintf(file, "</%s>\n", name) >= 0;
}

// The current block's lines (session-level keys from the session).
bool writeBlock(FILE *file, BarcodeState *session) {
    if (std::fputs("\t\t<Properties>\n", file) < 0) return false;
    for (const WrittenKey &key : kWritten) {
        const KeyFacts &facts = factsOf(key.id);
        const char *name = key.spelling ? key.spelling : facts.name;
        if (!name) return false;
        int written = 0;
        switch (facts.kind) {
            case ValueKind::Text: {
                char *text = nullptr;
                _qv_get_property(session, key.id, &text);
                if (!writeText(file, name, text)) return false;
                continue;
            }
            case ValueKind::Number32: {
                int32_t v = 0;
                _qv_get_property(session, key.id, &v);
                written = std::fprintf(file, "\t\t\t<%s>%d</%s>\n", name, static_cast<int>(v), name);
                break;
            }
            case ValueKind::Number16: {
                uint16_t v = 0;
                _qv_get_property(session, key.id, &v);
                written = std::fprintf(file, "\t\t\t<%s>%u</%s>\n", name, static_cast<unsigned>(v), name);
                break;
            }
        }
        if (written < 0) return false;
    }
    return std::fputs("\t\t</Properties>\n", file) >= 0;
}

}  // namespace

char *_qv_trim(char *text) {
    if (!text) return text;
    size_t start = 0;
    while (isSpace(static_cast<unsigned char>(text[start]))) ++start;
    size_t end = std::strlen(text + start) + start;
    while (end > start && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
    return text;
}

void _qv_xml_unescape(char *text) {
    if (!text) return;
    static const struct {
        const char *entity;
        size_t length;
        char c;
    } kEntities[] = {{"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}};
    char *out = text;
    for (const char *p = text; *p;) {
        if (*p == '&') {
            bool replaced = false;
            for (const auto &e : kEntities) {
                if (_qv_strnicmp(p, e.entity, e.length) == 0) {
                    *out++ = e.c;
                    p += e.length;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        *out++ = *p++;
    }
    *out = 0;
}

int _qv_xml_next_tag_file(FILE *file, char *tag) {
    if (!file || !tag) return 0;
    FileSource in{file};
    return nextTag(in, tag);
}

int _qv_xml_next_tag_text(const char **cursor, char *tag) {
    if (!cursor || !*cursor || !tag) return 0;
    TextSource in{cursor};
    return nextTag(in, tag);
}

int _qv_xml_tag_value_file(FILE *file, char *tag, char *value) {
    if (!file || !tag || !value) return 0;
    FileSource in{file};
    return tagValue(in, tag, value);
}

int _qv_xml_tag_value_text(const char **cursor, char *tag, char *value) {
    if (!cursor || !*cursor || !tag || !value) return 0;
    TextSource in{cursor};
    return tagValue(in, tag, value);
}

int _qv_add_options_set(BarcodeState *session) {
    if (!session || !session->pOptionsList) return -1;
    BarcodeOptions *last = session->pOptionsList;
    while (last->pNext) last = last->pNext;
    BarcodeOptions *block = newBlockLike(*last);
    if (!block) return -1;
    block->pNext = nullptr;
    block->pPrev = last;
    last->pNext = block;
    session->pOptions = block;
    return 0;
}

void _qv_fail_options_allocation_after(int n) { t_allocationsBeforeFailure = n < 0 ? -1 : n; }

int _qv_load_xml_settings_file(BarcodeState *session, FILE *file, int silent) {
    if (!session || !file) return 0;
    FileSource in{file};
    char tag[QV_XML_MAX_TAG + 1];
    if (!findRoot(in, tag)) {
        if (!silent) _qv_message_box("%s", kMissingRoot);
        return 0;
    }
    return readBlocks(session, in, silent);
}

int _qv_load_xml_settings_text(BarcodeState *session, const char **cursor, int silent) {
    if (!session || !cursor || !*cursor) return 0;
    const char *start = *cursor;
    TextSource in{cursor};
    char tag[QV_XML_MAX_TAG + 1];
    if (findRoot(in, tag)) return readBlocks(session, in, silent);
    // Without the root the text may be a plain list of property tags.
    *cursor = start;
    const int ok = readFlatList(session, in, silent);
    if (!ok && !silent) _qv_message_box("%s", kMissingRoot);
    return ok;
}

int _qv_load_xml_settings(BarcodeState *session, const char *pathOrText, int silent) {
    if (!session || !pathOrText || !session->pOptionsList) return 0;
    const bool isText = pathOrText[0] == '<';
    FILE *file = nullptr;
    if (!isText) {
        file = _qv_fopen(session, pathOrText, "r");
        if (!file) {
            if (!silent) _qv_message_box("Cannot open xml file %s", pathOrText);
            return 0;
        }
    }
    dropLaterBlocks(session);
    int result;
    if (isText) {
        const char *cursor = pathOrText;
        result = _qv_load_xml_settings_text(session, &cursor, silent);
    } else {
        result = _qv_load_xml_settings_file(session, file, silent);
        std::fclose(file);
    }
    session->pOptions = session->pOptionsList;
    return result;
}

int _qv_export_xml_settings(BarcodeState *session, const char *path) {
    if (!session || !path || !session->pOptionsList) return 0;
    FILE *file = _qv_fopen(session, path, "wt");
    if (!file) return 0;
    bool ok = std::fputs("<xml version='1.0' encoding='iso-8859-1'>\n", file) >= 0 &&
              std::fprintf(file, "\t<%s>\n", kRoot) >= 0;
    // The property operation reads the current block, so each block is made current
    // in turn while it is written.
    BarcodeOptions *current = session->pOptions;
    for (BarcodeOptions *block = session->pOptionsList; ok && block; block = block->pNext) {
        session->pOptions = block;
        ok = writeBlock(file, session);
    }
    session->pOptions = current;
    ok = ok && std::fprintf(file, "\t</%s>\n", kRoot) >= 0 && std::fputs("</xml>\n", file) >= 0;
    // A full disk shows only when the buffer is flushed: the close is checked too.
    if (std::ferror(file)) ok = false;
    if (std::fclose(file) != 0) ok = false;
    return ok ? 1 : 0;
}
