#pragma once
// What the text of the address field opens: the address as typed when it carries its
// scheme (or is an about: page), a host given http (localhost, a dotted IPv4 address) or
// https (a domain name) with the rest of the text, else a search with the engine's
// template.

#include <optional>
#include <string_view>

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/settings.hpp"

namespace sf::domain {

// None when the text is empty (after trimming) or even the search address cannot be built.
std::optional<NavigableUrl> address_target(std::string_view text, const SearchEngine& engine);
// Four decimal numbers 0-255 joined by dots, no leading zeros, at most 15 characters.
bool is_strict_ipv4(std::string_view host) noexcept;
// At least two labels of ASCII letters, digits and "-" (not at either end of a label),
// the last one at least two ASCII letters.
bool is_domain_name(std::string_view host) noexcept;

}  // namespace sf::domain
