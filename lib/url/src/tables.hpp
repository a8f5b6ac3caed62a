#pragma once
// Byte classes shared by the parser, the host parser and the form encoding. Every byte at
// or above 0x80 belongs to every percent-encode set, so encoding UTF-8 byte by byte gives
// the same result as encoding code point by code point.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sf::url::detail {

enum EncodeSet : std::uint8_t {
    kC0Control = 1u << 0,
    kFragment = 1u << 1,
    kQuery = 1u << 2,
    kSpecialQuery = 1u << 3,
    kPath = 1u << 4,
    kUserinfo = 1u << 5,
    kComponent = 1u << 6,
    kForm = 1u << 7,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> t{};
    auto in = [](unsigned c, std::string_view extra) {
        for (char e : extra) {
            if (static_cast<unsigned char>(e) == c) return true;
        }
        return false;
    };
    for (unsigned c = 0; c < 256; ++c) {
        bool c0 = c < 0x20 || c > 0x7E;
        bool fragment = c0 || in(c, " \"<>`");
        bool query = c0 || in(c, " \"#<>");
        bool special_query = query || c == '\'';
        bool path = query || in(c, "?^`{}");
        bool userinfo = path || in(c, "/:;=@[\\]|");
        bool component = userinfo || in(c, "$%&+,");
        bool form = component || in(c, "!'()~");
        std::uint8_t v = 0;
        if (c0) v |= kC0Control;
        if (fragment) v |= kFragment;
        if (query) v |= kQuery;
        if (special_query) v |= kSpecialQuery;
        if (path) v |= kPath;
        if (userinfo) v |= kUserinfo;
        if (component) v |= kComponent;
        if (form) v |= kForm;
        t[c] = v;
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> kEncode = make_encode_table();

enum HostClass : std::uint8_t {
    kForbiddenHost = 1u << 0,
    kForbiddenDomain = 1u << 1,
};

constexpr std::array<std::uint8_t, 256> make_host_table() {
    std::array<std::uint8_t, 256> t{};
    constexpr std::string_view forbidden_host("\0\t\n\r #/:<>?@[\\]^|", 17);
    for (unsigned c = 0; c < 256; ++c) {
        bool host = false;
        for (char f : forbidden_host) {
            if (static_cast<unsigned char>(f) == c) host = true;
        }
        bool domain = host || c < 0x20 || c == '%' || c == 0x7F;
        t[c] = static_cast<std::uint8_t>((host ? kForbiddenHost : 0) | (domain ? kForbiddenDomain : 0));
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> kHost = make_host_table();

// Where the parser's scanning loops stop.
enum StopClass : std::uint8_t {
    kStopPathSpecial = 1u << 0,     // bytes a special URL's path copies only encoded, and '/', '\\'
    kStopPathOther = 1u << 1,       // the same for other URLs: path set and '/'
    kStopAuthoritySpecial = 1u << 2,  // '/', '?', '#', '\\'
    kStopAuthorityOther = 1u << 3,    // '/', '?', '#'
    kAuthorityMark = 1u << 4,         // '@', ':', '[', ']'
};

constexpr std::array<std::uint8_t, 256> make_stop_table() {
    std::array<std::uint8_t, 256> t{};
    const auto enc = make_encode_table();
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t v = 0;
        const bool path = (enc[c] & kPath) != 0;
        if (path || c == '/' || c == '\\') v |= kStopPathSpecial;
        if (path || c == '/') v |= kStopPathOther;
        if (c == '/' || c == '?' || c == '#' || c == '\\') v |= kStopAuthoritySpecial;
        if (c == '/' || c == '?' || c == '#') v |= kStopAuthorityOther;
        if (c == '@' || c == ':' || c == '[' || c == ']') v |= kAuthorityMark;
        t[c] = v;
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> kStop = make_stop_table();

// ASCII lower case of a domain byte, or 0 for a forbidden domain code point (NUL is one).
constexpr std::array<char, 128> make_domain_lower_table() {
    std::array<char, 128> t{};
    const auto host = make_host_table();
    for (unsigned c = 0; c < 128; ++c) {
        if (host[c] & kForbiddenDomain) continue;
        t[c] = static_cast<char>((c - 'A') < 26u ? (c | 0x20) : c);
    }
    return t;
}
inline constexpr std::array<char, 128> kDomainLower = make_domain_lower_table();

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline bool in_set(unsigned char c, std::uint8_t set) noexcept { return (kEncode[c] & set) != 0; }

inline void append_percent(std::string& out, unsigned char c) {
    const char buf[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
    out.append(buf, 3);
}

// Appends `text` with every byte of `set` percent-encoded; runs of plain bytes are copied
// whole.
inline void append_encoded(std::string& out, std::string_view text, std::uint8_t set) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !in_set(static_cast<unsigned char>(*p), set)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p < end) append_percent(out, static_cast<unsigned char>(*p++));
    }
}

constexpr bool is_ascii_alpha(unsigned char c) noexcept { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
constexpr bool is_ascii_digit(unsigned char c) noexcept { return static_cast<unsigned>(c - '0') < 10u; }
constexpr bool is_ascii_hex(unsigned char c) noexcept {
    return is_ascii_digit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 6u;
}
constexpr unsigned char ascii_lower(unsigned char c) noexcept {
    return static_cast<unsigned>(c - 'A') < 26u ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr int hex_value(unsigned char c) noexcept {
    if (is_ascii_digit(c)) return c - '0';
    return ((c | 0x20) - 'a') + 10;
}

// Host parsing for the parser: appends the serialised host to `out` and returns true, or
// leaves `out` as it was and returns false.
bool append_special_host(std::string& out, std::string_view input);
bool append_opaque_host(std::string& out, std::string_view input);

}  // namespace sf::url::detail
