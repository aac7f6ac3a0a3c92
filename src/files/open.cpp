// Opening files by name under FilePathEncoding.
#include "files/open.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "files/tiff_loader.h"
#include "platform/winlike.h"

namespace {

// Decodes one UTF-8 sequence at p (n bytes left). Returns its length, or 0 for
// a malformed, overlong or surrogate sequence or a value past U+10FFFF.
size_t decodeUtf8(const unsigned char *p, size_t n, uint32_t *cp) {
    const unsigned c = p[0];
    size_t len;
    uint32_t v, min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

bool wantsUtf8(const BarcodeState *state) { return state && state->FilePathEncoding == 1; }

// The check the wide-character road makes of a name: it must convert.
bool nameConverts(const char *name) {
    char16_t *wide = _qv_utf8_to_wide(name);
    if (!wide) return false;
    std::free(wide);
    return true;
}

}  // namespace

char16_t *_qv_utf8_to_wide(const char *text) {
    if (!text || !*text) return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    // Size first, then the copy.
    size_t units = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        const size_t len = decodeUtf8(p + i, n - i, &cp);
        if (!len) return nullptr;
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    auto *out = static_cast<char16_t *>(std::malloc((units + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        i += decodeUtf8(p + i, n - i, &cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[o++] = char16_t(0xD800 + (cp >> 10));
            out[o++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = char16_t(cp);
        }
    }
    out[o] = 0;
    return out;
}

TIFF *_qv_tiff_open(BarcodeState *state, const char *name, const char *mode) {
    // A failure leaves its errno as the thread's last error, as the other opens do,
    // so the scan's Windows error tells why the file could not be read.
    if (!name || !mode) {
        SetLastError(EINVAL);
        return nullptr;
    }
    if (wantsUtf8(state) && !nameConverts(name)) {
        SetLastError(EILSEQ);
        return nullptr;
    }
    errno = 0;
    TIFF *tif = TIFFOpenExt(name, mode, _qv_tiff_open_options(state));
    if (!tif) _pl_set_last_error_from_errno();
    return tif;
}

int _qv_open(BarcodeState *state, const char *name, int flags) {
    if (!name) {
        SetLastError(EINVAL);
        return -1;
    }
    if (wantsUtf8(state) && !nameConverts(name)) {
        SetLastError(EILSEQ);
        return -1;
    }
    const int fd = ::open(name, flags, 0666);
    if (fd < 0) _pl_set_last_error_from_errno();
    return fd;
}

int _qv_fopen_s(BarcodeState *state, FILE **stream, const char *name, const char *mode) {
    // Every failure leaves its cause as the thread's last error.
    if (!stream || !name || !mode) {
        SetLastError(EINVAL);
        if (stream) *stream = nullptr;
        return EINVAL;
    }
    *stream = nullptr;
    if (wantsUtf8(state)) {
        char16_t *wideName = _qv_utf8_to_wide(name);
        char16_t *wideMode = wideName ? _qv_utf8_to_wide(mode) : nullptr;
        std::free(wideName);
        if (!wideMode) {
            SetLastError(EILSEQ);
            return -1;
        }
        std::free(wideMode);
    }
    errno = 0;
    *stream = std::fopen(name, mode);
    if (*stream) return 0;
    _pl_set_last_error_from_errno();
    return errno ? errno : EINVAL;
}

FILE *_qv_fopen(BarcodeState *state, const char *name, const char *mode) {
    FILE *fp = nullptr;
    return _qv_fopen_s(state, &fp, name, mode) == 0 ? fp : nullptr;
}
