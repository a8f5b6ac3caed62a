#pragma once
// The browsing history: a flat list of visits, oldest first, at most 10,000 of them;
// its merge, late titles, the history search and the label of a visit or bookmark.

#include "sf/domain/navigable_url.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sf::domain {

struct Visit {
    NavigableUrl url;
    std::string title;
    std::uint64_t at = 0;  // Unix seconds when the page finished loading

    bool operator==(const Visit&) const = default;
};

inline constexpr std::size_t kMaxVisits = 10'000;

// Stable sort by time, then only the newest 10,000 are kept.
std::vector<Visit> normalize_visits(std::vector<Visit> visits);

// Adds the incoming http and https visits that are not in the list (same address and
// time) and fills empty titles of those that are; normalises when anything changed.
// Never removes a visit except by the 10,000 cut.
bool merge_visits(std::vector<Visit>& visits, std::span<const Visit> incoming);

// Removes every visit that has the address and time of one of `removed` (titles do not
// matter); the order of the rest stays. Returns how many went.
std::size_t remove_visits(std::vector<Visit>& visits, std::span<const Visit> removed);

// Sets the trimmed title on the newest visit of the address; false when there is none or
// its title is already that.
bool set_visit_title(std::vector<Visit>& visits, std::string_view url, std::string_view title);

// Every term occurs in the Unicode-lower-cased "{title} {address}". Terms are used as
// given (callers pass lower-case words); no terms match everything.
bool visit_matches_terms(std::string_view title, std::string_view url, std::span<const std::string> terms);
// The Unicode-lower-cased "{title} {address}" that visit_matches_terms looks in.
std::string visit_search_text(std::string_view title, std::string_view url);

// Newest first, each address once (at its newest visit, whether that one matches or
// not), lazily: one step per call, so a panel can stop after the rows it shows.
class HistorySearch {
public:
    // The visits and the terms are borrowed and must outlive the search; so must the
    // texts behind the views in `seen`.
    HistorySearch(std::span<const Visit> visits, std::unordered_set<std::string_view> seen,
                  std::span<const std::string> terms);

    // The next matching visit, or null at the start of the list.
    const Visit* next();

    const std::unordered_set<std::string_view>& seen() const noexcept { return seen_; }

private:
    std::span<const Visit> visits_;
    std::size_t remaining_;  // visits not yet looked at, counted from the front
    std::unordered_set<std::string_view> seen_;
    std::span<const std::string> terms_;
    std::string haystack_;  // reused between steps
};

// The trimmed title; else the address's host; else the whole address text.
std::string display_label(const NavigableUrl& url, std::string_view title);
inline std::string display_label(const Visit& v) { return display_label(v.url, v.title); }

}  // namespace sf::domain
