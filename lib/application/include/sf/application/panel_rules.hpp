#pragma once
// The rules behind the side panel's History and Bookmarks sections, which need no drawing:
// the age texts, the history filter with its cached rows, the bookmark filter and the row
// labels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/actions.hpp"
#include "sf/domain/bookmarks.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

// Sync, Extensions and Profiles show only a notice in a private window.
bool section_needs_normal_window(PanelSection section) noexcept;

// "now", "{} min", "{} h" or "{} d", the remainder dropped.
std::string format_age(std::uint64_t seconds);
// The age of a moment at `at` seen at `now`; a moment in the future is "now".
std::string format_age_at(std::uint64_t now, std::uint64_t at);

// The history filter's terms: the Unicode-lower-cased text split at White_Space.
std::vector<std::string> history_terms(std::string_view filter);

// A history row's label: the title as stored when it is not empty (a blank one included),
// else the address's host, else the address text.
std::string history_label(const domain::Visit& visit);

// Whether a bookmark passes the Bookmarks section's filter: the Unicode-lower-cased
// "{title} {address}" holds the whole lower-cased filter as one piece. The filter is
// neither split nor trimmed; an empty one passes everything.
bool bookmark_matches(const domain::Bookmark& bookmark, std::string_view lowered_filter);

inline constexpr std::size_t kMaxHistoryRows = 300;

// The History section's rows: the newest visit of each address whose title and address
// hold every term, newest first, at most 300. The search runs again only when the filter
// text or the visits changed, so an idle panel does not lower-case ten thousand titles
// every frame; and each address's lower-cased text is kept until the visits change, so
// that a key typed in the filter only searches it.
class HistoryRows {
public:
    // The rows as indices into `visits`; `revision` changes whenever the visits do (the
    // browser's visits_revision).
    std::span<const std::size_t> rows(std::span<const domain::Visit> visits, std::uint64_t revision,
                                      std::string_view filter);
    // How many times the search has run (for tests).
    std::uint64_t searches() const noexcept { return searches_; }
    // Lets go of the kept texts and rows, while the section is not shown.
    void release();

private:
    struct Entry {
        std::size_t visit;  // the newest visit of its address
        std::string text;   // its lower-cased "{title} {address}"
    };
    bool valid_ = false;
    std::uint64_t revision_ = 0;
    std::size_t size_ = 0;
    std::string filter_;
    std::vector<std::size_t> rows_;
    std::uint64_t searches_ = 0;
    std::optional<std::uint64_t> entries_for_;
    std::vector<Entry> entries_;  // newest first
};

}  // namespace sf::application
