// Result-text primitives and output encodings.

#include "core/encoders.h"

#include <cstdio>
#include <cstring>

#include "core/state.h"

namespace {

struct SjisPair {
    uint32_t sjis;
    uint32_t unicode;
};

// Ascending by Shift JIS code, which the binary search relies on.
const SjisPair kSjisTable[] = {
#include "core/sjis_table.inc"
};
static_assert(sizeof(kSjisTable) / sizeof(kSjisTable[0]) == QV_SJIS_TABLE_SIZE,
              "the Shift JIS table must hold every JIS X 0201/0208 pair");

inline bool IsCont(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
inline bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Writes the UTF-8 form of cp at p; returns the byte count (0 for values out of range).
int PutUtf8(char *p, int32_t cp) {
    if (cp >= 1 && cp <= 127) {
        p[0] = static_cast<char>(cp);
        return 1;
    }
    // 0 takes the two-byte form so that the text stays NUL-terminated.
    if (cp >= 0 && cp <= 0x7FF) {
        p[0] = static_cast<char>(0xC0 | (cp >> 6));
        p[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0x800 && cp <= 0xFFFF) {
        p[0] = static_cast<char>(0xE0 | (cp >> 12));
        p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp >= 0x10000 && cp <= 0x1FFFFF) {
        p[0] = static_cast<char>(0xF0 | (cp >> 18));
        p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

// The output of an encoding, built in a work buffer of the size the callers'
// buffers have, so that copying it back can never run past their end.
struct Output {
    char buf[QV_ENCODE_BUFFER_SIZE];
    int len = 0;

    // The limits leave room for the terminator, whatever element comes next.
    bool Full() const { return len >= QV_ENCODE_MAX_TEXT; }
    bool Fits(int n) const { return len + n <= QV_ENCODE_BUFFER_SIZE - 1; }

    // Returns false when the element does not fit: the encoding then stops.
    bool Put(const char *s, int n) {
        if (!Fits(n)) return false;
        std::memcpy(buf + len, s, static_cast<size_t>(n));
        len += n;
        return true;
    }
    bool PutByte(int b) {
        char c = static_cast<char>(b);
        return Put(&c, 1);
    }
    bool PutHex(int b) {
        char e[4];
        std::snprintf(e, sizeof(e), "=%.2X", static_cast<unsigned>(b & 0xFF));
        return Put(e, 3);
    }
    void CopyTo(char *text) const {
        std::memcpy(text, buf, static_cast<size_t>(len));
        text[len] = '\0';
    }
};

inline bool Printable(int32_t c) { return c >= 0x20 && c <= 0x7E; }

// One quoted-printable element for a value below 256.
bool PutQuotedPrintable(Output &out, int32_t c) {
    if (c == '\n' || (Printable(c) && c != '=')) return out.PutByte(c);
    return out.PutHex(c);
}

}  // namespace

int _qv_is_valid_utf8(const char *text, int length) {
    if (!text || length <= 0) return 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    int i = 0;
    while (i < length) {
        uint8_t b = s[i];
        if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E)) {
            i += 1;
            continue;
        }
        int need;
        uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
        if (InRange(b, 0xC2, 0xDF)) {
            need = 2;
        } else if (b == 0xE0) {
            need = 3, lo = 0xA0;
        } else if (InRange(b, 0xE1, 0xEC) || InRange(b, 0xEE, 0xEF)) {
            need = 3;
        } else if (b == 0xED) {
            need = 3, hi = 0x9F;  // D800..DFFF are surrogates, not characters
        } else if (b == 0xF0) {
            need = 4, lo = 0x90;
        } else if (InRange(b, 0xF1, 0xF3)) {
            need = 4;
        } else if (b == 0xF4) {
            need = 4, hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return 0;
        }
        if (length - i < need) return 0;
        if (!InRange(s[i + 1], lo, hi)) return 0;
        for (int k = 2; k < need; ++k)
            if (!IsCont(s[i + k])) return 0;
        i += need;
    }
    return 1;
}

int32_t _qv_sjis_to_unicode(uint32_t code) {
    size_t lo = 0, hi = sizeof(kSjisTable) / sizeof(kSjisTable[0]);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (kSjisTable[mid].sjis < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < sizeof(kSjisTable) / sizeof(kSjisTable[0]) && kSjisTable[lo].sjis == code)
        return static_cast<int32_t>(kSjisTable[lo].unicode);
    return -1;
}

void _qv_utf8_append(char *text, int32_t codePoint) {
    if (!text) return;
    char *end = text + std::strlen(text);
    end[PutUtf8(end, codePoint)] = '\0';
}

int _qv_utf8_append_bytes(char *text, const char *ascii) {
    if (!text || !ascii) return 0;
    char *end = text + std::strlen(text);
    int n = 0;
    for (; ascii[n]; ++n) end += PutUtf8(end, static_cast<uint8_t>(ascii[n]));
    *end = '\0';
    return n;
}

int32_t _qv_utf8_next(int *position, const char *text, int length) {
    if (!position || !text) return -1;
    int p = *position;
    if (p < 0 || p >= length) return -1;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text) + p;
    int32_t b = s[0];
    if (b < 0xC0) {
        *position = p + 1;
        return b;
    }
    if (b < 0xE0) {
        if (p + 1 >= length) return -1;
        *position = p + 2;
        return ((b << 6) & 0x7FF) | (s[1] & 0x3F);
    }
    if (b < 0xF0) {
        if (p + 2 >= length) return -1;
        *position = p + 3;
        return ((b << 12) & 0xFFFF) | ((s[1] << 6) & 0xFFF) | (s[2] & 0x3F);
    }
    if (p + 3 >= length) return -1;
    *position = p + 4;
    return ((b << 18) & 0x1FFFFF) | ((s[1] << 12) & 0x3FFFF) | ((s[2] << 6) & 0xFFF) | (s[3] & 0x3F);
}

int _qv_utf8_to_bytes(char *text) {
    if (!text) return 0;
    int length = static_cast<int>(std::strlen(text));
    // Every code point takes at least one input byte, so writing in place stays
    // behind the reading position.
    int pos = 0, n = 0;
    int32_t cp;
    while (n < QV_ENCODE_MAX_TEXT && (cp = _qv_utf8_next(&pos, text, length)) != -1)
        if (cp < 256) text[n++] = static_cast<char>(cp);
    text[n] = '\0';
    return n;
}

namespace {

// Re-encodes a UTF-8 text in place, one code point at a time: put writes a code
// point's form into the output and returns false when it did not fit.
template <typename Put>
void EncodeCodePoints(char *text, Put put) {
    if (!text) return;
    Output out;
    int length = static_cast<int>(std::strlen(text));
    int pos = 0;
    int32_t cp;
    while (!out.Full() && (cp = _qv_utf8_next(&pos, text, length)) != -1)
        if (!put(out, cp)) break;
    out.CopyTo(text);
}

}  // namespace

void _qv_encode_latin1(char *text) {
    EncodeCodePoints(text, [](Output &out, int32_t cp) { return cp < 1 || cp > 255 || out.PutByte(cp); });
}

void _qv_encode_quoted_printable(char *text) {
    EncodeCodePoints(text, [](Output &out, int32_t cp) { return cp >= 256 || PutQuotedPrintable(out, cp); });
}

void _qv_encode_quoted_printable_bytes(char *text) {
    if (!text) return;
    Output out;
    for (const uint8_t *s = reinterpret_cast<const uint8_t *>(text); *s && !out.Full(); ++s)
        if (!PutQuotedPrintable(out, *s)) break;
    out.CopyTo(text);
}

void _qv_encode_char_refs(char *text) {
    EncodeCodePoints(text, [](Output &out, int32_t cp) {
        if (cp == '\n' || (Printable(cp) && cp != '&')) return out.PutByte(cp);
        char e[16];
        int n = std::snprintf(e, sizeof(e), "&#%d;", static_cast<int>(cp));
        return out.Put(e, n);
    });
}

void _qv_apply_encoding(BarcodeState *state, char *text) {
    if (!state || !state->pOptions || !text) return;
    switch (state->pOptions->Encoding) {
    case 0:
        _qv_encode_latin1(text);
        break;
    case 1:
        if (state->pOptions->QuotedPrintableCharSet)
            _qv_encode_quoted_printable_bytes(text);
        else
            _qv_encode_quoted_printable(text);
        break;
    case 2:
        _qv_encode_char_refs(text);
        break;
    default:
        break;
    }
}
