#pragma once
// A profile's settings: home page, search engine, the ad blocker's switch and its site
// exceptions, with the rules that build search addresses and match site exceptions.

#include "sf/domain/navigable_url.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sf::domain {

struct SearchEngine {
    std::string name;
    std::string template_;  // the `template` text: an address with "{query}" placeholders

    bool operator==(const SearchEngine&) const = default;
};

inline constexpr std::string_view kDefaultHomePage = "https://duckduckgo.com/";
inline constexpr std::string_view kDefaultSearchEngineName = "DuckDuckGo";
inline constexpr std::string_view kDefaultSearchTemplate = "https://duckduckgo.com/?q={query}";

struct Settings {
    NavigableUrl home_page;
    SearchEngine search_engine;
    std::uint64_t updated_at = 0;  // Unix seconds of the user's last change; 0 before any
    bool blocker = true;
    std::vector<std::string> blocker_allowlist;  // normalised hosts, order of insertion

    // The DuckDuckGo start page and search, blocker on, no exceptions, updated_at 0.
    static Settings defaults();

    // Removes every exception covering `host` (the host itself and its listed parents);
    // when `on` is false, appends the normalised host (unless it is empty).
    void set_site_blocking(std::string_view host, bool on);
    // False with the blocker off; otherwise true unless an exception covers the host.
    bool is_blocking_active(std::string_view host) const;

    bool operator==(const Settings&) const = default;
};

NavigableUrl default_home_page();
SearchEngine default_search_engine();
// The seven engines whose result pages are known (DuckDuckGo first, the default).
std::span<const SearchEngine> preset_search_engines();

// Every non-overlapping "{query}" of the template replaced, scanning from the left.
std::string fill_query_template(std::string_view template_text, std::string_view replacement);
// The trimmed query form-encoded into the template; none when that is no navigable address.
std::optional<NavigableUrl> build_search_url(std::string_view template_text, std::string_view query);

// Takes candidates from `it` until one gives a search address with the engine's template
// and returns it with that address; the candidates passed over are consumed. Each call
// goes on where the previous one stopped.
template <std::input_iterator It, std::sentinel_for<It> End>
std::optional<std::pair<std::string, NavigableUrl>> find_search_url(It& it, End end, const SearchEngine& engine) {
    while (it != end) {
        std::string candidate{std::string_view(*it)};
        ++it;
        if (auto url = build_search_url(engine.template_, candidate)) {
            return std::pair<std::string, NavigableUrl>(std::move(candidate), std::move(*url));
        }
    }
    return std::nullopt;
}

// Trimmed, every trailing dot removed, ASCII lower-cased, one leading "www." removed.
std::string normalize_host(std::string_view text);
// The rule (after normalising) equals the host or is a parent domain of it; an empty rule
// covers nothing.
bool site_matches(std::string_view rule, std::string_view host);

}  // namespace sf::domain
