#pragma once
// The rows offered under the address field while the user types: earlier searches that
// contain the typed words (offered again with the current engine), then visited pages,
// ranked by whether they begin with the typed text, how often and how recently they were
// visited. Computed from the visit list alone.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The same rows from the visits gathered once: every earlier search and every page with its
// visits counted and its text lower-cased, so that a key typed costs a pass over what
// can still match, not over the whole history. Built for one visit list and engine; a
// changed list needs a new index.
class SuggestionIndex {
public:
    SuggestionIndex() = default;
    SuggestionIndex(std::span<const Visit> visits, const SearchEngine& engine);

    // compute_suggestions(typed, visits, engine) for the list the index was built from
    // (none for another one). Text that continues the text of the previous call is
    // matched against what matched that one only.
    std::vector<Suggestion> suggest(std::string_view typed, std::span<const Visit> visits);

private:
    static constexpr auto kNoVisit = static_cast<std::uint32_t>(-1);
    struct Term {
        std::string text;     // lower-cased, words joined by single spaces
        std::string display;  // as last searched
        std::uint64_t count = 0;
        std::uint64_t newest = 0;
    };
    struct Page {
        std::string text;  // the lower-cased "{title} {address}" that the words are found in
        std::uint32_t visit = 0;  // its first visit, whose address it shows
        std::uint64_t count = 0;
        std::uint64_t newest = 0;
        std::uint32_t title_visit = kNoVisit;  // the last of its visits with a visible title
    };
    SearchEngine engine_;
    std::size_t visit_count_ = 0;
    std::vector<Term> terms_;  // in the order first searched
    std::vector<Page> pages_;  // in the order first visited
    // What the last call's text matched.
    std::optional<std::string> narrowed_for_;
    std::vector<std::uint32_t> narrowed_terms_;
    std::vector<std::uint32_t> narrowed_pages_;
};

}  // namespace sf::domain
