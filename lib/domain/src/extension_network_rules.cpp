/*
 * Holds the names of the resource types a network rule can name and parses URL filter strings.
 * Names map to enum positions in both directions by index into a single table.
 * UrlFilterPattern::parse reads a leading "||" or "|" and a trailing "|" as anchors. It then
 * splits the rest into literal runs, wildcards and separators and remembers the longest literal.
 * as_plain_host recognises a pattern that is only a host-anchored host name.
 */
#include "sf/domain/extension_network_rules.hpp"

#include "sf/base/text.hpp"

namespace sf::domain {

namespace {

// The position of each name must equal the numeric value of its ResourceType, because both lookups
// cast between index and enum.
constexpr std::array<std::string_view, kResourceTypeCount> kResourceTypeNames = {
    "main_frame", "sub_frame", "stylesheet", "script",  "image",        "font",      "object", "xmlhttprequest",
    "ping",       "csp_report", "media",     "websocket", "webtransport", "webbundle", "other",
};

}  // namespace

// Lists the enum values 0 to kResourceTypeCount-1 in order.
const std::array<ResourceType, kResourceTypeCount> kAllResourceTypes = [] {
    std::array<ResourceType, kResourceTypeCount> all{};
    for (std::size_t i = 0; i < kResourceTypeCount; ++i) all[i] = static_cast<ResourceType>(i);
    return all;
}();

std::string_view resource_type_name(ResourceType type) noexcept {
    const auto i = static_cast<std::size_t>(type);
    // A value outside the table gives an empty view rather than reading past it.
    return i < kResourceTypeCount ? kResourceTypeNames[i] : std::string_view();
}

// Exact, case-sensitive comparison: "image" is found, "Image" is not.
std::optional<ResourceType> parse_resource_type(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kResourceTypeCount; ++i) {
        if (kResourceTypeNames[i] == name) return static_cast<ResourceType>(i);
    }
    return std::nullopt;
}

UrlFilterPattern UrlFilterPattern::parse(std::string_view filter, bool case_sensitive) {
    UrlFilterPattern p;
    p.case_sensitive = case_sensitive;
    std::string_view rest = filter;
    // "||" is tested first because "|" is its prefix; testing "|" first would leave a stray "|" in
    // the literal.
    if (base::starts_with(rest, "||")) {
        p.host_anchor = true;
        rest.remove_prefix(2);
    } else if (base::starts_with(rest, "|")) {
        p.start_anchor = true;
        rest.remove_prefix(1);
    }
    if (base::ends_with(rest, "|")) {
        p.end_anchor = true;
        rest.remove_suffix(1);
    }

    std::string literal;
    const auto close_literal = [&] {
        if (!literal.empty()) p.tokens.push_back(UrlFilterToken::literal(std::move(literal)));
        literal.clear();
    };
    // Runs of stars collapse into one wildcard: "a**b" gives literal "a", wildcard, literal "b".
    for (const char c : rest) {
        if (c == '*') {
            close_literal();
            if (p.tokens.empty() || p.tokens.back().kind != UrlFilterToken::Kind::Wildcard) {
                p.tokens.push_back(UrlFilterToken::wildcard());
            }
        } else if (c == '^') {
            close_literal();
            p.tokens.push_back(UrlFilterToken::separator());
        } else {
            // Without case sensitivity only ASCII capitals are lowered; other bytes are kept as
            // they are.
            literal += (!case_sensitive && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    close_literal();

    for (const UrlFilterToken& t : p.tokens) {
        // With ">=", the later of two equally long literals wins: in "ab*cd" the longest is "cd".
        if (t.kind == UrlFilterToken::Kind::Literal && t.text.size() >= p.longest_literal.size()) {
            p.longest_literal = t.text;
        }
    }
    return p;
}

// Example: "||example.com^" gives "example.com". "||localhost^" (no dot), "|example.com" (no host
// anchor) and "||*.com" (first token a wildcard) give nothing.
std::optional<std::string> UrlFilterPattern::as_plain_host() const {
    if (!host_anchor || tokens.empty()) return std::nullopt;
    const UrlFilterToken& first = tokens.front();
    if (first.kind != UrlFilterToken::Kind::Literal) return std::nullopt;
    if (tokens.size() > 1 && tokens[1].kind != UrlFilterToken::Kind::Separator) return std::nullopt;
    if (first.text.find('.') == std::string::npos || first.text.find('/') != std::string::npos) return std::nullopt;
    return first.text;
}

}  // namespace sf::domain
