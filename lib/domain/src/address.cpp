/*
 * Turns what the user typed in the address bar into an address to open. Text that parses with a
 * supported scheme opens as it is, but only when it contains "://" or is an about: page.
 * Otherwise, text without white space whose host part passes the checks here gets a scheme: http
 * for localhost and strict dotted IPv4, https for domain names. Everything else becomes a search
 * built from the engine's template. is_strict_ipv4 and is_domain_name both read the labels that
 * split produces.
 */
#include "sf/domain/address.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "sf/base/text.hpp"

namespace sf::domain {

namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty pieces are kept: "a..b" gives three parts and "" gives one empty part, so callers see
// doubled, leading or trailing dots as empty labels and can refuse them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

bool is_strict_ipv4(std::string_view host) noexcept {
    // Four parts of at most three digits plus three dots fill at most 15 bytes, so anything longer
    // is refused before splitting.
    if (host.size() > 15) return false;
    const auto parts = split(host, '.');
    if (parts.size() != 4) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3) return false;
        if (!std::all_of(part.begin(), part.end(), is_ascii_digit)) return false;
        // A leading zero is refused ("010", "01"), while a lone "0" is allowed.
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        // At most three digits, so the value stays at or below 999 and cannot overflow.
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
    }
    return true;
}

// Example: "example.com" and "a-b.co.uk" pass; "localhost" (one label), "x.c0m" (digit in the last
// label) and "-a.com" fail. Only ASCII labels are accepted.
bool is_domain_name(std::string_view host) noexcept {
    const auto labels = split(host, '.');
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') return false;
        }
    }
    const std::string_view last = labels.back();
    return last.size() >= 2 && std::all_of(last.begin(), last.end(), is_ascii_letter);
}

std::optional<NavigableUrl> address_target(std::string_view text, const SearchEngine& engine) {
    const std::string_view t = base::trim(text);
    if (t.empty()) return std::nullopt;
    auto search = [&]() { return build_search_url(engine.template_, t); };

    // Typed with its scheme (or an about: page): opened as it is.
    if (auto url = parse_navigable_url(t);
        url && (t.find("://") != std::string_view::npos || url->scheme() == "about")) {
        return std::move(*url);
    }
    // Example: "weather today" goes straight to the search.
    if (base::contains_white_space(t)) return search();

    // The host part ends at the first '/', '?' or '#'; with none of them, min turns npos into the
    // whole length.
    std::string_view host_part = t.substr(0, std::min(t.find_first_of("/?#"), t.size()));
    std::string_view host = host_part;
    // The last colon must be followed by at least one digit and only digits: "example.com:" and
    // "a:b" become searches.
    if (const std::size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host_part.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), is_ascii_digit)) return search();
        host = host_part.substr(0, colon);
    }

    std::string_view scheme;
    if (base::ascii_iequals(host, "localhost") || is_strict_ipv4(host)) {
        scheme = "http";
    } else if (is_domain_name(host)) {
        scheme = "https";
    } else {
        return search();
    }
    // The whole trimmed text, port and path included, follows the scheme; if that still does not
    // parse, the text is searched instead.
    std::string candidate(scheme);
    candidate += "://";
    candidate += t;
    if (auto url = parse_navigable_url(candidate)) return std::move(*url);
    return search();
}

}  // namespace sf::domain
