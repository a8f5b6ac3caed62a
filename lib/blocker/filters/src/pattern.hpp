#pragma once
// Matching of plain request patterns ("||host^", "|https://", "/ads/*.gif|") against an
// address, as the engine needs for the exceptions that switch element hiding off.

#include <cstddef>
#include <string_view>

namespace sf::blocker::filters::detail {

struct PatternAnchors {
    bool host = false;   // "||"
    bool left = false;   // "|" at the start
    bool right = false;  // "|" at the end
};

// Whether `pattern` ("*" any run, "^" a separator or the end) matches `url`. Both are
// compared byte for byte: callers lower-case them for case-insensitive filters. The host
// occupies [host_begin, host_end) of the url (empty when the address has none).
bool pattern_matches(std::string_view pattern, PatternAnchors anchors, std::string_view url,
                     std::size_t host_begin, std::size_t host_end);

// Whether `c` is a separator for "^": anything but a letter, a digit or one of "_-.%".
constexpr bool is_separator(char c) noexcept {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             c == '-' || c == '.' || c == '%');
}

}  // namespace sf::blocker::filters::detail
