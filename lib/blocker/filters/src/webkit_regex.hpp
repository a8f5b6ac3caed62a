#pragma once
// Regular expressions for WebKit content-blocker url-filters: translating the
// JavaScript expressions of "/.../" filters into WebKit's subset.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::blocker::filters::detail {

// Translates a JavaScript regular expression (no flags) into url-filters that together
// match what it matches: "\d"-like classes become character classes, "{m,n}" repeats
// are written out, and alternatives are split into one url-filter each. None when the
// expression needs what WebKit lacks (look-around, "\b", back-references, repeated
// alternatives of more than one character, non-ASCII text) or would take more than
// `max_variants` url-filters.
std::optional<std::vector<std::string>> translate_regex(std::string_view js, std::size_t max_variants);

// Appends `c` as a url-filter literal (escaped when it is special).
void append_regex_literal(std::string& out, char c);

}  // namespace sf::blocker::filters::detail
