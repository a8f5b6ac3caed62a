/*
 * Builds the default settings and the preset search engines, and turns a search engine's template
 * into a result address by putting the encoded query where "{query}" stands. It also decides, host
 * by host, whether the content blocker applies: the allowlist holds normalised hosts, and a rule
 * covers its host and every subdomain of it.
 */
#include "sf/domain/settings.hpp"

#include <array>

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

#include "invariant.hpp"

#include <algorithm>

namespace sf::domain {

namespace {

constexpr std::string_view kQueryPlaceholder = "{query}";

}  // namespace

NavigableUrl default_home_page() {
    auto url = parse_navigable_url(kDefaultHomePage);
    // The built-in default is expected to parse; failing that is reported as a broken invariant.
    if (!url) detail::invariant_broken("valid default");
    return std::move(*url);
}

SearchEngine default_search_engine() {
    return SearchEngine{std::string(kDefaultSearchEngineName), std::string(kDefaultSearchTemplate)};
}

std::span<const SearchEngine> preset_search_engines() {
    static const std::array<SearchEngine, 7> engines = {
        SearchEngine{"DuckDuckGo", "https://duckduckgo.com/?q={query}"},
        SearchEngine{"Google", "https://www.google.com/search?q={query}"},
        SearchEngine{"Bing", "https://www.bing.com/search?q={query}"},
        SearchEngine{"Brave", "https://search.brave.com/search?q={query}"},
        SearchEngine{"Ecosia", "https://www.ecosia.org/search?q={query}"},
        SearchEngine{"Qwant", "https://www.qwant.com/?q={query}"},
        SearchEngine{"Startpage", "https://www.startpage.com/do/search?q={query}"},
    };
    return engines;
}

Settings Settings::defaults() {
    return Settings{default_home_page(), default_search_engine(), 0, true, {}};
}

std::string fill_query_template(std::string_view template_text, std::string_view replacement) {
    return base::replace_all(template_text, kQueryPlaceholder, replacement);
}

// The query is trimmed and form-urlencoded before substitution; nothing is returned when the
// filled template does not parse.
std::optional<NavigableUrl> build_search_url(std::string_view template_text, std::string_view query) {
    const std::string encoded = url::form_urlencode(base::trim(query));
    auto url = parse_navigable_url(fill_query_template(template_text, encoded));
    if (!url) return std::nullopt;
    return std::move(*url);
}

std::string normalize_host(std::string_view text) {
    std::string_view host = base::trim(text);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string out = base::ascii_lower(host);
    if (out.size() >= 4 && base::starts_with(out, "www.")) out.erase(0, 4);
    return out;
}

// Matches whole labels only: rule example.com matches example.com and a.example.com, but not
// badexample.com, since the character before the suffix must be '.'. An empty rule never matches.
bool site_matches(std::string_view rule, std::string_view host) {
    const std::string r = normalize_host(rule);
    if (r.empty()) return false;
    const std::string h = normalize_host(host);
    if (h == r) return true;
    return h.size() > r.size() && base::ends_with(h, r) && h[h.size() - r.size() - 1] == '.';
}

void Settings::set_site_blocking(std::string_view host, bool on) {
    // Every rule covering the host goes, parent domains included, so turning blocking on for
    // a.example.com also removes an example.com rule.
    std::erase_if(blocker_allowlist, [&](const std::string& rule) { return site_matches(rule, host); });
    if (!on) {
        std::string normalized = normalize_host(host);
        // Turning blocking off adds just the normalised host, and nothing when it normalises to
        // empty.
        if (!normalized.empty()) blocker_allowlist.push_back(std::move(normalized));
    }
}

// Blocking applies only when the blocker is on and no allowlist rule covers the host.
bool Settings::is_blocking_active(std::string_view host) const {
    if (!blocker) return false;
    return std::ranges::none_of(blocker_allowlist, [&](const std::string& rule) { return site_matches(rule, host); });
}

}  // namespace sf::domain
