/*
 * Rules and text helpers for the side panel: which sections need a normal window, age labels, and
 * history and bookmark filtering. HistoryRows caches two layers. The first holds search text for
 * the newest visit of each address and is rebuilt only when the revision or the list size changes.
 * The second holds the matching rows for the last filter, capped at kMaxHistoryRows.
 */
#include "sf/application/panel_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "sf/base/text.hpp"

namespace sf::application {

bool section_needs_normal_window(PanelSection section) noexcept {
    switch (section) {
        case PanelSection::Sync:
        case PanelSection::Extensions:
        case PanelSection::Profiles: return true;
        case PanelSection::History:
        case PanelSection::Bookmarks:
        case PanelSection::About: return false;
    }
    return false;
}

std::string format_age(std::uint64_t seconds) {
    // Division truncates: 59 gives "now", 3599 gives "59 min", 7200 gives "2 h" and 90000 gives "1
    // d".
    if (seconds < 60) return "now";
    if (seconds < 3'600) return fmt::format("{} min", seconds / 60);
    if (seconds < 86'400) return fmt::format("{} h", seconds / 3'600);
    return fmt::format("{} d", seconds / 86'400);
}

// A time later than now, as after the clock went back, reads as 0 and shows "now".
std::string format_age_at(std::uint64_t now, std::uint64_t at) { return format_age(now > at ? now - at : 0); }

std::vector<std::string> history_terms(std::string_view filter) {
    const std::string lowered = base::unicode_lower(filter);
    std::vector<std::string> terms;
    // An empty filter yields no terms, and all_of over no terms is true, so every entry then
    // matches.
    for (std::string_view piece : base::split_white_space(lowered)) terms.emplace_back(piece);
    return terms;
}

std::string history_label(const domain::Visit& visit) {
    if (!visit.title.empty()) return visit.title;
    if (const auto host = visit.url.host(); host && !host->empty()) return std::string(*host);
    return visit.url.text();
}

bool bookmark_matches(const domain::Bookmark& bookmark, std::string_view lowered_filter) {
    if (lowered_filter.empty()) return true;
    std::string text = bookmark.title;
    text += ' ';
    text += bookmark.url.text();
    // The filter must already be lowered. It is matched as a substring of "title url", so a match
    // can span the joining space.
    return base::unicode_lower(text).find(lowered_filter) != std::string::npos;
}

std::span<const std::size_t> HistoryRows::rows(std::span<const domain::Visit> visits, std::uint64_t revision,
                                               std::string_view filter) {
    if (valid_ && revision == revision_ && visits.size() == size_ && filter == filter_) return rows_;
    // A change of filter alone reuses the entries and only refilters them.
    if (entries_for_ != revision || !valid_ || visits.size() != size_) {
        entries_.clear();
        std::unordered_set<std::string_view> seen;
        seen.reserve(visits.size());
        // Walking from the end puts the newest visits first. The views in seen point into visits
        // and are used only inside this loop, because entries keep indexes.
        for (std::size_t i = visits.size(); i-- > 0;) {
            const domain::Visit& visit = visits[i];
            // An address is judged once, at its newest visit.
            if (!seen.insert(visit.url.text()).second) continue;
            entries_.push_back(Entry{i, domain::visit_search_text(visit.title, visit.url.text())});
        }
        entries_for_ = revision;
    }
    valid_ = true;
    revision_ = revision;
    size_ = visits.size();
    filter_.assign(filter);
    ++searches_;
    rows_.clear();
    const std::vector<std::string> terms = history_terms(filter);
    for (const Entry& entry : entries_) {
        if (rows_.size() == kMaxHistoryRows) break;
        const bool all = std::ranges::all_of(
            terms, [&](const std::string& t) { return entry.text.find(t) != std::string::npos; });
        if (all) rows_.push_back(entry.visit);
    }
    return rows_;
}

void HistoryRows::release() {
    if (!valid_ && !entries_for_) return;
    const std::uint64_t searches = searches_;
    *this = HistoryRows();
    searches_ = searches;
}

}  // namespace sf::application
