/*
 * Decodes UTF-8 one code point at a time and turns each malformed stretch into U+FFFD. The
 * whitespace tests, trimming, splitting, validity check, lossy repair and log escaping are all
 * built on that decoder. Case mapping stays byte-wise for pure ASCII and otherwise goes through
 * ICU by way of UTF-16. The rest parses integers from decimal text, formats OS error numbers, and
 * tells from a decimal literal's text whether its magnitude is below one.
 */
#include "sf/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace sf::base {

// Checks a fixed list, so results depend on neither ICU nor the locale. U+200B and U+FEFF are not
// in it.
bool is_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
        case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return false;
    }
}

// Decodes the code point at pos, which must be below s.size(), and moves pos past it. Overlong
// forms, surrogates and values above U+10FFFF are refused through the lead byte and the
// second-byte bounds (E0 needs A0..BF, ED 80..9F, F0 90..BF, F4 80..8F). A malformed sequence
// yields U+FFFD and skips only its maximal invalid subpart: for E2 82 41, pos moves two bytes and
// 41 decodes next as 'A'. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return 0xFFFD;
        }
        const unsigned char b = byte(i);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            pos = i;  // the maximal invalid subpart ends before this byte
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

// Encodes c up to 0x10FFFF in one to four bytes: 0x1F600 gives F0 9F 98 80.
void append_utf8(std::string& out, char32_t c) {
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

// Each malformed subpart counts as one code point.
std::size_t count_code_points(std::string_view text) noexcept {
    std::size_t n = 0, pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++n;
    }
    return n;
}

std::string_view trim_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_code_point(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

// Steps back over at most three continuation bytes to find the start of the last code point, then
// decodes forward. If that decode does not end exactly at end, as with a malformed tail, trimming
// stops. For example, "ab" followed by U+3000 (E3 80 80) trims to "ab".
std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t probe = start;
        const char32_t c = next_code_point(text, probe);
        if (probe != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

bool contains_white_space(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_white_space(next_code_point(text, pos))) return true;
    }
    return false;
}

// Whitespace runs separate the pieces and yield no empty ones: " a  b " gives "a" and "b". The
// pieces are views into text, which must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0, start = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        if (is_white_space(next_code_point(text, pos))) {
            if (here > start) out.push_back(text.substr(start, here - start));
            start = pos;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Only ASCII letters fold; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// Malformed bytes arrive as U+FFFD. Code points from 0x10000 up are split into a surrogate pair.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Unpaired surrogates become U+FFFD.
std::string from_utf16(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// The first buffer allows three UTF-16 units per input unit, plus eight. On
// U_BUFFER_OVERFLOW_ERROR, ICU has returned the needed length in n, and the call is repeated with
// that much room. On any other failure the input comes back unmapped, though its malformed bytes
// are already U+FFFD after the UTF-16 round trip.
template <typename F>
std::string map_case(std::string_view text, F icu_function) {
    const std::u16string src = to_utf16(text);
    std::u16string dst(src.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    // "" is ICU's root locale: the language-neutral mappings, never the process locale.
    int32_t n = icu_function(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n) + 1, u'\0');
        status = U_ZERO_ERROR;
        n = icu_function(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                         reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    }
    if (U_FAILURE(status)) return from_utf16(src);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
}

bool is_ascii(std::string_view text) noexcept {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

// Pure ASCII takes the byte-wise path without ICU. Otherwise the full mappings may change length;
// for example, upper-casing "ß" gives "SS".
std::string unicode_lower(std::string_view text) {
    return is_ascii(text) ? ascii_lower(text) : map_case(text, u_strToLower);
}

std::string unicode_upper(std::string_view text) {
    return is_ascii(text) ? ascii_upper(text) : map_case(text, u_strToUpper);
}

// The text is valid only when every U+FFFD the decoder reports is a literal encoded one.
bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = next_code_point(bytes, pos);
        if (c == 0xFFFD) {
            // A genuine U+FFFD is three bytes EF BF BD.
            if (!(pos - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF &&
                  static_cast<unsigned char>(bytes[start + 1]) == 0xBF &&
                  static_cast<unsigned char>(bytes[start + 2]) == 0xBD)) {
                return false;
            }
        }
    }
    return true;
}

std::expected<std::string, std::string> require_utf8(std::string bytes) {
    if (!is_valid_utf8(bytes)) return std::unexpected(std::string(kInvalidUtf8Message));
    return bytes;
}

// Each maximal invalid subpart becomes one U+FFFD: bytes 61 FF 62 give "a", then EF BF BD, then
// "b".
std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
    return out;
}

// When strerrordesc_np returns null, the text is "Unknown error N". In either case " (os error N)"
// is appended.
std::string os_error_text(int error_number) {
    const char* text = strerrordesc_np(error_number);
    std::string base = text ? text : "Unknown error " + std::to_string(error_number);
    return base + " (os error " + std::to_string(error_number) + ")";
}

bool starts_with(std::string_view text, std::string_view prefix) noexcept { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) noexcept { return text.ends_with(suffix); }

// An empty from would match at every position, so the text is returned as it is. Matches are taken
// left to right without overlap: replacing "aa" with "b" in "aaa" gives "ba".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

namespace {

// Covers C0 controls, DEL, C1 controls, the bidirectional marks, embeddings, overrides and
// isolates, and the line and paragraph separators.
bool is_escaped_code_point(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
    if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        const std::string_view bytes = text.substr(start, pos - start);
        if (c == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            for (const char b : bytes) out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(b));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_escaped_code_point(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(bytes);
        }
    }
    return out;
}

// The first byte must be a digit, so signs and whitespace are refused. All of text must be
// consumed, and overflow gives nullopt. "007" gives 7.
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// from_chars accepts a leading '-' but not '+', and the whole text must be consumed.
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decides from the text alone whether a decimal literal's magnitude is below one, so that an
// out-of-range conversion can be told apart as underflow or overflow.
bool decimal_below_one(std::string_view text) noexcept {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // Far beyond the digits any text in memory can have: the sum below cannot overflow.
        constexpr std::int64_t cap = std::int64_t{1} << 40;
        for (const char c : digits) exponent = std::min(cap, exponent * 10 + (c - '0'));
        if (negative) exponent = -exponent;
    }
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return true;  // zero
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // 0 for the units digit, 1 for the tens, -1 for the tenths.
    const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first) - 1
                                             : -static_cast<std::int64_t>(first - point);
    // "1e-400" has place 0 and exponent -400, so the result is true. "1e400" gives false. For
    // "0.05e1", the first significant digit is two places after the point, so place is -2, plus 1
    // gives -1, and the result is true (the value is 0.5). "12.5" has place 1 and gives false.
    return place + exponent < 0;
}

}  // namespace sf::base
