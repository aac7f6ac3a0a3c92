// Decimal strings. Every operation works in fixed buffers of QV_DECSTR_BUFFER
// characters and cuts a result that would not fit.
#include "core/decimal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Does arithmetic on integers held as decimal text. Digits are worked from the right with a carry,
// collected least significant first and then reversed; division alone runs from the left. Signs
// matter only to the addition, which strips them, compares the magnitudes and picks either a sum
// or a larger-minus-smaller difference. Leading zeros are skipped before lengths are compared,
// because length decides both order and alignment.
const char *skip_zeros(const char *s) {
    while (*s == '0') ++s;
    return s;
}

// Copies src into out (QV_DECSTR_BUFFER bytes), cut to the digit limit.
void put(char *out, const char *src) {
    size_t n = std::strlen(src);
    if (n > size_t(QV_DECSTR_MAX_DIGITS) + 1) n = size_t(QV_DECSTR_MAX_DIGITS) + 1;  // room for a sign
    std::memmove(out, src, n);
    out[n] = 0;
}

// out = a + b, or a - b when subtract (then a > b), digits only, no leading
// zeros; the empty string for 0 + 0.
void magnitude_add(const char *a, const char *b, bool subtract, char *out) {
    a = skip_zeros(a);
    b = skip_zeros(b);
    char comp[QV_DECSTR_BUFFER];
    const int la = int(std::strlen(a));
    int lb = int(std::strlen(b));
    if (la > QV_DECSTR_MAX_DIGITS || lb > QV_DECSTR_MAX_DIGITS) {
        // Not supported; keep within the buffers.
        out[0] = 0;
        return;
    }
    if (subtract) {
        // Nine's complement of b padded to the length of a.
        int k = 0;
        for (; k < la - lb; ++k) comp[k] = '9';
        for (int m = 0; m < lb; ++m) comp[k++] = char('9' - (b[m] - '0'));
        comp[k] = 0;
        b = comp;
        lb = k;
    }
    char sum[QV_DECSTR_BUFFER + 2];
    int n = 0;
    int carry = 0;
    const int places = la > lb ? la : lb;
    for (int p = 0; p < places; ++p) {
        const int da = p < la ? a[la - 1 - p] - '0' : 0;
        const int db = p < lb ? b[lb - 1 - p] - '0' : 0;
        const int d = da + db + carry;
        sum[n++] = char('0' + d % 10);
        carry = d / 10;
    }
    if (carry) sum[n++] = char('0' + carry);
    sum[n] = 0;
    _qv_decstr_reverse(sum);
    if (!subtract) {
        put(out, sum);
        return;
    }
    // The sum starts with the carry digit 1: drop it and add 1 (ten's complement).
    char rest[QV_DECSTR_BUFFER + 2];
    std::strcpy(rest, n > 0 ? sum + 1 : sum);
    // Recurses once at most, since this call does not subtract; it also strips the zeros left at
    // the front of rest.
    magnitude_add(rest, "1", false, out);
}

}  // namespace

int _qv_decstr_reverse(char *s) {
    size_t n = std::strlen(s);
    // Writing i + 1 < n rather than i < n - 1 keeps the unsigned length of an empty string from
    // wrapping.
    for (size_t i = 0; i + 1 < n; ++i, --n) {
        const char t = s[i];
        s[i] = s[n - 1];
        s[n - 1] = t;
    }
    return 0;
}

int _qv_decstr_compare(const char *a, const char *b) {
    a = skip_zeros(a);
    b = skip_zeros(b);
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return la > lb ? 1 : -1;
    // At equal length without leading zeros, character order is numeric order.
    const int c = std::strcmp(a, b);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

int _qv_decstr_append_int(char *s, int v) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", v);
    const size_t len = std::strlen(s);
    if (n < 0 || len + size_t(n) > size_t(QV_DECSTR_MAX_DIGITS)) return -1;
    // The extra byte copies the terminator from digits.
    std::memcpy(s + len, digits, size_t(n) + 1);
    return 0;
}

int _qv_decstr_add(const char *a, const char *b, char *out) {
    char tmp[QV_DECSTR_BUFFER + 2];
    const bool aNeg = a[0] == '-', bNeg = b[0] == '-';
    if (aNeg && bNeg) {
        magnitude_add(a + 1, b + 1, false, tmp);
        out[0] = '-';
        put(out + 1, tmp);
        return 0;
    }
    if (aNeg) {
        // |a| <= b: b + a; otherwise -(|a| - b).
        if (_qv_decstr_compare(a + 1, b) <= 0) return _qv_decstr_add(b, a, out);
        magnitude_add(a + 1, b, true, tmp);
        out[0] = '-';
        put(out + 1, tmp);
        return 0;
    }
    if (bNeg) {
        const int c = _qv_decstr_compare(a, b + 1);
        if (c < 0) {
            magnitude_add(b + 1, a, true, tmp);
            out[0] = '-';
            put(out + 1, tmp);
        } else if (c == 0) {
            // Equal magnitudes never reach the subtraction, which needs a strictly larger first
            // operand.
            std::strcpy(out, "0");
        } else {
            magnitude_add(a, b + 1, true, tmp);
            put(out, tmp);
        }
        return 0;
    }
    magnitude_add(a, b, false, tmp);
    put(out, tmp);
    return 0;
}

// Long division, one quotient digit per pass of the outer loop. For 1005 / 5, 10 gives 2, then 0
// and 5 are brought down, giving 0 and 1: 201.
int _qv_decstr_divide(const char *num, char *quotient, int d) {
    int q = 0;
    int64_t r = 0;
    const char *p = num;
    if (d <= 0) {
        std::strcpy(quotient, "0");
        return 0;
    }
    while (*p) {
        int brought = 0;
        while (*p && (brought == 0 || r < d)) {
            r = 10 * r + (*p++ - '0');
            // Each further digit brought down means the previous one yielded 0; before the first
            // quotient digit such zeros would be leading and are left out.
            if (brought > 0 && q > 0 && q < QV_DECSTR_MAX_DIGITS) quotient[q++] = '0';
            ++brought;
        }
        if (q < QV_DECSTR_MAX_DIGITS) quotient[q++] = char('0' + r / d);
        r %= d;
    }
    if (q == 0) quotient[q++] = '0';
    quotient[q] = 0;
    return int(r);
}

int _qv_decstr_multiply(const char *a, char *out, int n) {
    a = skip_zeros(a);
    const int la = int(std::strlen(a));
    char rev[QV_DECSTR_BUFFER + 12];
    int len = 0;
    if (n > 0 && la > 0 && la <= QV_DECSTR_MAX_DIGITS) {
        uint64_t carry = 0;
        for (int k = la - 1; k >= 0; --k) {
            const uint64_t v = uint64_t(a[k] - '0') * uint64_t(n) + carry;
            rev[len++] = char('0' + v % 10);
            carry = v / 10;
        }
        while (carry) {
            rev[len++] = char('0' + carry % 10);
            carry /= 10;
        }
    }
    // The digits are still least significant first here, so the cut drops the leading ones.
    if (len > QV_DECSTR_MAX_DIGITS) len = QV_DECSTR_MAX_DIGITS;
    rev[len] = 0;
    _qv_decstr_reverse(rev);
    std::memcpy(out, rev, size_t(len) + 1);
    return 0;
}
