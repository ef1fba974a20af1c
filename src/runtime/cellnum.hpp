// The number in a table cell's text, as the portal writes figures.
//
// One reader for every parser: thousands separators dropped, one leading sign
// of either kind, a decimal part and an exponent; "-", blanks and anything
// else that is no number read as missing. Where a page's figures follow other
// rules, the caller says so through `NumberRules`.
// Header-only and pure C++ (no Python object), so it runs with the GIL released.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace rt::num {

enum class PercentSign {
    refused,   // "5%" is no number
    trailing,  // one "%" after the figure is dropped: "5%" reads as 5
    anywhere,  // every "%" is dropped
};

struct NumberRules {
    // Blanks between digit groups ("1 234 567") are dropped; when false only
    // blanks around the figure are, and "1 234" is no number.
    bool blanks_inside = true;
    // A no-break space (U+00A0) counts as a blank.
    bool nbsp_is_blank = false;
    PercentSign percent = PercentSign::refused;
    // "inf", "nan" and figures beyond the range of a double read as the
    // infinities and NaN they stand for; otherwise they are missing.
    bool non_finite = false;
};

struct Number {
    bool ok = false;        // a number was read
    bool integral = false;  // written as a whole number (digits with an optional sign) that fits 64 bits
    long long whole = 0;    // its value when integral
    double value = std::numeric_limits<double>::quiet_NaN();  // NaN when missing
};

inline bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "123.45": digits, a point, digits. When the digits make a whole number a
// double holds exactly and the fraction is short, the quotient of two exact
// doubles is the correctly rounded value, the one from_chars would give.
inline bool plain_decimal(const char *b, const char *e, double &out) {
    const char *p = b;
    unsigned long long m = 0;
    int digits = 0;
    while (p < e && *p >= '0' && *p <= '9') {
        m = m * 10 + (unsigned) (*p++ - '0');
        if (++digits > 15) return false;
    }
    if (p == b || p == e || *p != '.') return false;
    const char *f = ++p;
    while (p < e && *p >= '0' && *p <= '9') {
        m = m * 10 + (unsigned) (*p++ - '0');
        if (++digits > 15) return false;
    }
    if (p != e || p == f) return false;
    out = (double) m / kPow10[p - f];
    return true;
}

// Most figures of a table: an optional sign, at most 15 digits and an optional
// decimal part, nothing else. Read where they stand, as read_number reads them
// under any rules; false for any other text.
inline bool plain_figure(std::string_view text, Number &n) {
    const char *p = text.data(), *e = p + text.size();
    if (p == e) return false;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char *b = p;
    unsigned long long m = 0;
    int digits = 0;
    while (p < e && (unsigned char) (*p - '0') < 10) {
        m = m * 10 + (unsigned) (*p++ - '0');
        if (++digits > 15) return false;
    }
    if (p == b) return false;
    if (p == e) {
        n.ok = n.integral = true;
        n.whole = negative ? -(long long) m : (long long) m;
        n.value = (double) n.whole;
        return true;
    }
    if (*p != '.') return false;
    const char *f = ++p;
    while (p < e && (unsigned char) (*p - '0') < 10) {
        m = m * 10 + (unsigned) (*p++ - '0');
        if (++digits > 15) return false;
    }
    if (p != e || p == f) return false;
    double d = (double) m / kPow10[p - f];
    n.ok = true;
    n.value = negative ? -d : d;
    return true;
}

// The next most common: digits grouped by thousands separators ("1,234.50"),
// or a per-cent figure ("-0.88%") where the rules drop the sign; at most 15
// digits, a digit before any point and one after it, nothing else. Read as
// read_number reads them, without building the figure first; false for any
// other text.
inline bool grouped_figure(std::string_view text, const NumberRules &rules, Number &n) {
    const char *p = text.data(), *e = p + text.size();
    if (p < e && e[-1] == '%') {
        if (rules.percent == PercentSign::refused) return false;
        --e;
    }
    if (p == e) return false;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    unsigned long long m = 0;
    int digits = 0;
    for (; p < e && *p != '.'; ++p) {
        if (*p == ',') continue;
        if ((unsigned char) (*p - '0') >= 10 || ++digits > 15) return false;
        m = m * 10 + (unsigned) (*p - '0');
    }
    if (digits == 0) return false;
    if (p == e) {
        n.ok = n.integral = true;
        n.whole = negative ? -(long long) m : (long long) m;
        n.value = (double) n.whole;
        return true;
    }
    const char *f = ++p;
    for (; p < e; ++p) {
        if ((unsigned char) (*p - '0') >= 10 || ++digits > 15) return false;
        m = m * 10 + (unsigned) (*p - '0');
    }
    if (p == f) return false;
    double d = (double) m / kPow10[p - f];
    n.ok = true;
    n.value = negative ? -d : d;
    return true;
}

inline Number read_number(std::string_view text, const NumberRules &rules = {}) {
    Number n;
    if (plain_figure(text, n) || grouped_figure(text, rules, n)) return n;
    // The figure with separators, blanks and allowed per-cent signs dropped.
    char small[64];
    std::string big;
    char *buf = small;
    if (text.size() >= sizeof small) {
        big.resize(text.size() + 1);
        buf = big.data();
    }
    size_t len = 0;
    bool gap = false;  // a blank after the figure began
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char) text[i];
        bool blank = is_blank(c);
        if (!blank && rules.nbsp_is_blank && c == 0xC2 && i + 1 < text.size() && (unsigned char) text[i + 1] == 0xA0) {
            blank = true;
            ++i;
        }
        if (blank) {
            gap = len > 0;
            continue;
        }
        if (c == ',') continue;
        if (c == '%' && rules.percent == PercentSign::anywhere) continue;
        if (gap && !rules.blanks_inside) return n;
        gap = false;
        buf[len++] = (char) c;
    }
    if (rules.percent == PercentSign::trailing && len > 0 && buf[len - 1] == '%') --len;
    if (len == 0) return n;
    const char *b = buf, *e = buf + len;
    bool negative = false;
    if (*b == '+' || *b == '-') {
        negative = *b == '-';
        ++b;
    }
    if (b == e || *b == '+' || *b == '-') return n;
    // Whole numbers as integers, as far as 64 bits reach.
    bool digits_only = true;
    for (const char *p = b; p < e && digits_only; ++p) digits_only = *p >= '0' && *p <= '9';
    if (digits_only) {
        unsigned long long u = 0;
        auto [end, ec] = std::from_chars(b, e, u);
        if (ec == std::errc() && end == e &&
            u <= (unsigned long long) std::numeric_limits<long long>::max() + (negative ? 1ull : 0ull)) {
            n.ok = n.integral = true;
            n.whole = negative ? (long long) (0ull - u) : (long long) u;
            n.value = (double) n.whole;
            return n;
        }
    }
    double d = 0;
    if (plain_decimal(b, e, d)) {
        n.ok = true;
        n.value = negative ? -d : d;
        return n;
    }
    auto [end, ec] = std::from_chars(b, e, d, std::chars_format::general);
    if (end != e || ec == std::errc::invalid_argument) return n;
    if (ec == std::errc::result_out_of_range) {
        // Beyond a double's range: an infinity, or zero for a tiny figure.
        std::string s(b, e);
        d = std::strtod(s.c_str(), nullptr);
    }
    if (negative) d = -d;
    if (!std::isfinite(d) && !rules.non_finite) return n;
    n.ok = true;
    n.value = d;
    return n;
}

// The number, or nothing when the text holds none.
inline std::optional<double> number_or_none(std::string_view text, const NumberRules &rules = {}) {
    Number n = read_number(text, rules);
    if (!n.ok) return std::nullopt;
    return n.value;
}

// The number, or NaN when the text holds none.
inline double number_or_nan(std::string_view text, const NumberRules &rules = {}) {
    return read_number(text, rules).value;
}

}  // namespace rt::num
