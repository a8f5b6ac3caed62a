// Matching addresses against page-matching rules. Kept apart from the header parsing
// because it needs the URL parser.
#include "sf/domain/page_scripts.hpp"

#include "pattern_host.hpp"

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

#include <cstdint>
#include <string>

namespace sf::domain {

namespace {

bool host_matches(const MatchPattern::Match& m, std::string_view host, std::optional<std::uint16_t> port) {
    if (!m.host) return true;
    const auto [name, wanted_port] = detail::split_pattern_port(*m.host);
    // A pattern that names a port meets only addresses that spell that port out, as the
    // page runtime's expression of the same pattern does.
    if (wanted_port && (!port || std::to_string(*port) != *wanted_port)) return false;
    const auto wanted = detail::pattern_host_ascii(name);
    if (!wanted) return false;
    if (host == *wanted) return true;
    return m.subdomains && host.size() > wanted->size() && base::ends_with(host, *wanted) &&
           host[host.size() - wanted->size() - 1] == '.';
}

MatchResult match_address(const MatchPattern::Match& m, std::string_view address) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return MatchResult::No;
    const std::string_view scheme = parsed->scheme();
    if (m.scheme ? scheme != *m.scheme : (scheme != "http" && scheme != "https")) return MatchResult::No;
    const auto host = parsed->host();
    if (!host || !host_matches(m, *host, parsed->port())) return MatchResult::No;
    const std::string_view raw_path = parsed->path();
    std::string path(raw_path.empty() ? std::string_view("/") : raw_path);
    if (const auto query = parsed->query()) {
        path += '?';
        path += *query;
    }
    return glob_matches(m.path, path) ? MatchResult::Yes : MatchResult::No;
}

}  // namespace

MatchResult MatchPattern::matches(std::string_view address) const {
    if (std::holds_alternative<AllUrls>(value)) return MatchResult::Yes;
    if (std::holds_alternative<Regex>(value)) return MatchResult::Undecided;
    if (const auto* g = std::get_if<Glob>(&value)) {
        return glob_matches(g->glob, address) ? MatchResult::Yes : MatchResult::No;
    }
    return match_address(std::get<Match>(value), address);
}

}  // namespace sf::domain
