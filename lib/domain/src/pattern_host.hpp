#pragma once
// The host of a match pattern as addresses spell theirs, shared by the matcher here and
// the expressions the page runtime matches with, so that both meet the same addresses.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

namespace sf::domain::detail {

// A pattern's host may end in a port ("localhost:8080"); the brackets of an IPv6 address
// hold colons of their own.
inline std::pair<std::string_view, std::optional<std::string_view>> split_pattern_port(std::string_view host) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return {host, std::nullopt};
    if (base::starts_with(host, "[") && (colon == 0 || host[colon - 1] != ']')) return {host, std::nullopt};
    return {host.substr(0, colon), host.substr(colon + 1)};
}

// The host name without its port: addresses carry international names in punycode, so must
// the pattern to meet them. None when the name cannot be written so.
inline std::optional<std::string> pattern_host_ascii(std::string_view name) {
    const bool ascii = std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(name);
    return url::domain_to_ascii(name);
}

}  // namespace sf::domain::detail
