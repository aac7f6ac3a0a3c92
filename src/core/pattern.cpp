// Pattern filter over Boost.Regex's POSIX interface.
#include "core/pattern.h"

#include <boost/regex.h>

#include <cstring>
#include <string>

#include "core/state.h"

namespace {

// A few compiled expressions per thread. BarcodeOptions is copied and saved as a
// whole and holds no owned pointers, so the compiled form lives here, keyed by the
// text; each thread (scan workers included) keeps its own and frees it at exit.
struct PatternCache {
    static constexpr int kSlots = 8;
    struct Entry {
        std::string text;
        regex_t re;
        bool used = false;
        bool compiled = false;  // false: the text does not compile, which passes every value
    };
    Entry entries[kSlots];
    int next = 0;

    ~PatternCache() {
        for (Entry &e : entries)
            if (e.used && e.compiled) regfree(&e.re);
    }

    Entry *lookup(const char *pattern) {
        for (Entry &e : entries)
            if (e.used && e.text == pattern) return &e;
        Entry &e = entries[next];
        next = (next + 1) % kSlots;
        if (e.used && e.compiled) regfree(&e.re);
        e.used = false;
        e.compiled = false;
        try {
            e.text = pattern;
        } catch (...) {
            return nullptr;
        }
        e.compiled = regcomp(&e.re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) == 0;
        e.used = true;
        return &e;
    }

    int size() const {
        int n = 0;
        for (const Entry &e : entries) n += e.used;
        return n;
    }
};

thread_local PatternCache tlsCache;

// The user filters on the data, not on the check character shown after it.
bool hidesCheckDigit(const BarcodeOptions *o, const char *type) {
    if (!o || !o->ShowCheckDigit || !type) return false;
    if (std::strncmp(type, "CODE39", 6) == 0) return o->Code39Checksum != 0;
    if (std::strncmp(type, "CODE25", 6) == 0) return o->Code25Checksum != 0;
    return std::strncmp(type, "EAN", 3) == 0 || std::strncmp(type, "UPC", 3) == 0;
}

}  // namespace

int _qv_pattern_test(BarcodeState *state, const char *value, const char *pattern, const char *type) {
    if (!pattern || !*pattern || !value || !*value) return 1;
    size_t length = std::strlen(value);
    if (hidesCheckDigit(state ? state->pOptions : nullptr, type)) --length;

    PatternCache::Entry *e = tlsCache.lookup(pattern);
    if (!e || !e->compiled) return 1;
    // The value is searched as the bounded range, so the caller's text is never
    // cut and put back.
    regmatch_t range[1];
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(length);
    // Like a pattern that does not compile, one that cannot be matched (the
    // library gives up on it) does not hold the value back.
    return regexec(&e->re, value, 1, range, REG_STARTEND) == REG_NOMATCH ? 0 : 1;
}

int _qv_pattern_cache_size(void) { return tlsCache.size(); }
