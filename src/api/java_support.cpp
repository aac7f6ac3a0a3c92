// Sessions of the Java binding and its text conversions (no JNI here).
#include "api/java_support.h"

#include <array>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/instance.h"
#include "files/xml_settings.h"
#include "kavrelbarcode.h"

namespace {

// The handle is the instance's address. The live set lets every method refuse a
// handle that is not a session (freed twice, never made); the ring of recent
// frees keeps the allocator's next block at a freed address from becoming a new
// session, which a stale handle would then reach.
struct JavaSessions {
    std::mutex lock;
    std::unordered_set<BarcodeInstance *> live;
    std::array<BarcodeInstance *, kRecentlyFreed> freed{};
    size_t next = 0;

    bool recentlyFreed(const BarcodeInstance *instance) const {
        for (const BarcodeInstance *f : freed)
            if (f == instance) return true;
        return false;
    }
};

JavaSessions &sessions() {
    static JavaSessions *s = new JavaSessions();  // outlives every static destructor
    return *s;
}

BarcodeInstance *newInstance() {
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    if (!instance) return nullptr;
    // Java hands us UTF-8 names.
    if (!_qv_load_xml_settings(instance->pSession, "<FilePathEncoding>1</>", 1)) {
        mtDestroyBarcodeInstance(instance);
        return nullptr;
    }
    _qv_refresh_instance_cache(instance);
    return instance;
}

void appendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

BarcodeInstance *_qv_java_create_session(void) {
    JavaSessions &s = sessions();
    // Blocks at recently freed addresses are held until one elsewhere comes back;
    // at most one per ring entry.
    std::vector<BarcodeInstance *> held;
    BarcodeInstance *instance = nullptr;
    // Running out of memory here is a session that cannot be made, never an
    // exception thrown into the JVM.
    try {
        held.reserve(kRecentlyFreed + 1);
        std::lock_guard<std::mutex> guard(s.lock);
        for (;;) {
            instance = newInstance();
            if (!instance || !s.recentlyFreed(instance)) break;
            held.push_back(instance);
        }
        if (instance) s.live.insert(instance);
    } catch (const std::bad_alloc &) {
        if (instance) mtDestroyBarcodeInstance(instance);
        instance = nullptr;
    }
    for (BarcodeInstance *h : held) mtDestroyBarcodeInstance(h);
    return instance;
}

bool _qv_java_free_session(int64_t handle) {
    auto *instance = reinterpret_cast<BarcodeInstance *>(static_cast<intptr_t>(handle));
    JavaSessions &s = sessions();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!instance || s.live.erase(instance) == 0) return false;
        s.freed[s.next] = instance;
        s.next = (s.next + 1) % s.freed.size();
    }
    mtDestroyBarcodeInstance(instance);
    return true;
}

BarcodeInstance *_qv_java_session(int64_t handle) {
    if (handle == 0) return nullptr;
    auto *instance = reinterpret_cast<BarcodeInstance *>(static_cast<intptr_t>(handle));
    JavaSessions &s = sessions();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.live.count(instance) ? instance : nullptr;
}

bool _qv_utf16_to_utf8(const uint16_t *units, size_t count, std::string &out) {
    out.clear();
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return true;
}

void _qv_utf8_to_utf16(const char *text, std::u16string &out) {
    out.clear();
    if (!text) return;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned char b = *p;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++p;
            continue;
        }
        // Sequence length and the range of the second byte, which rules out
        // overlong forms, surrogates and values above U+10FFFF (Unicode table 3-7).
        int length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t c = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, c = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (length == 0) {
            out += u'\uFFFD';
            ++p;
            continue;
        }
        int taken = 1;
        bool whole = true;
        for (; taken < length; ++taken) {
            const unsigned char n = p[taken];
            const unsigned char nlo = taken == 1 ? lo : 0x80, nhi = taken == 1 ? hi : 0xBF;
            if (n < nlo || n > nhi) {
                whole = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        p += taken;
        if (!whole) {
            out += u'\uFFFD';
        } else if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
}
