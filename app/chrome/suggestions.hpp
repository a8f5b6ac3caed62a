#pragma once
// The rows offered under the address field while the user types: earlier searches that
// contain the typed words (offered again with the current engine), then visited pages,
// ranked by whether they begin with the typed text, how often and how recently they were
// visited. Computed from the visit list alone, and only when the typed text changed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/domain/settings.hpp"
#include "sf/domain/visits.hpp"
#include "chrome/address_field.hpp"

namespace sf::app::chrome {

inline constexpr std::size_t kMaxSuggestions = 8;
inline constexpr std::size_t kMaxSearchSuggestions = 4;

// The engines whose result pages are recognised among the visits besides the current one.
std::span<const domain::SearchEngine> preset_search_engines();

// At most 8 rows: up to 4 searches, then pages. `visits` oldest first.
std::vector<Suggestion> compute_suggestions(std::string_view typed, std::span<const domain::Visit> visits,
                                            const domain::SearchEngine& engine);

}  // namespace sf::app::chrome
