#pragma once
// The rows offered under the address field while the user types: earlier searches that
// contain the typed words (offered again with the current engine), then visited pages,
// ranked by whether they begin with the typed text, how often and how recently they were
// visited. Computed from the visit list alone.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/visits.hpp"

namespace sf::domain {

enum class SuggestionKind { Search, Page };

// One row: an earlier search offered again, or a page.
struct Suggestion {
    SuggestionKind kind = SuggestionKind::Page;
    std::string text;  // the search term, or the page's title (possibly empty)
    NavigableUrl url;  // the search address, or the page's address
    bool operator==(const Suggestion&) const = default;
};

inline constexpr std::size_t kMaxSuggestions = 8;
inline constexpr std::size_t kMaxSearchSuggestions = 4;

// At most 8 rows: up to 4 searches, then pages. `visits` oldest first. The result pages
// of the current engine and of the preset engines are recognised as searches.
std::vector<Suggestion> compute_suggestions(std::string_view typed, std::span<const Visit> visits,
                                            const SearchEngine& engine);

}  // namespace sf::domain
