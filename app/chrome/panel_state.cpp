/*
 * Helpers for the side panel's lists: age labels, history search terms and row labels, bookmark
 * filtering, and a cached history search. `HistoryRows` keeps the indices found by the last
 * search. It reruns the search only when the visits' fingerprint, their count or the filter
 * changes, and it counts each rerun in `searches_`.
 */
#include "chrome/panel_state.hpp"

#include <fmt/format.h>

#include <functional>
#include <unordered_set>

#include "sf/base/text.hpp"

namespace sf::app::chrome {

// True only for sections 2, 3 and 4.
bool section_needs_normal_window(std::uint8_t section) noexcept { return section >= 2 && section <= 4; }

std::string format_age(std::uint64_t seconds) {
    // Each unit is truncated: 119 seconds gives "1 min", and 7,199 gives "1 h".
    if (seconds < 60) return "now";
    if (seconds < 3'600) return fmt::format("{} min", seconds / 60);
    if (seconds < 86'400) return fmt::format("{} h", seconds / 3'600);
    return fmt::format("{} d", seconds / 86'400);
}

// A time after `now` counts as 0 seconds, so it reads "now" instead of wrapping around.
std::string format_age_at(std::uint64_t now, std::uint64_t at) { return format_age(now > at ? now - at : 0); }

std::vector<std::string> history_terms(std::string_view filter) {
    const std::string lowered = base::unicode_lower(filter);
    std::vector<std::string> terms;
    for (std::string_view piece : base::split_white_space(lowered)) terms.emplace_back(piece);
    return terms;
}

std::string history_label(const domain::Visit& visit) {
    if (!visit.title.empty()) return visit.title;
    // Falls back to the host when it is present and non-empty, and otherwise to the whole URL
    // text.
    if (const auto host = visit.url.host(); host && !host->empty()) return std::string(*host);
    return visit.url.text();
}

bool bookmark_matches(const domain::Bookmark& bookmark, std::string_view lowered_filter) {
    // The filter must already be lowered; only the joined title and URL are lowered here. An empty
    // filter matches every bookmark.
    if (lowered_filter.empty()) return true;
    std::string text = bookmark.title;
    text += ' ';
    text += bookmark.url.text();
    return base::unicode_lower(text).find(lowered_filter) != std::string::npos;
}

std::uint64_t visits_fingerprint(std::span<const domain::Visit> visits) noexcept {
    // Each visit's hash is mixed in with its position, so moved or swapped visits count
    // as a change too.
    const std::hash<std::string_view> hash;
    // Seeding with the count makes lists of different lengths differ before any visit is mixed in.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ visits.size();
    for (const domain::Visit& v : visits) {
        std::uint64_t item = v.at;
        item ^= hash(v.url.text()) + 0x9E3779B97F4A7C15ull + (item << 6) + (item >> 2);
        item ^= hash(v.title) + 0x9E3779B97F4A7C15ull + (item << 6) + (item >> 2);
        h = (h ^ item) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h;
}

std::span<const std::size_t> HistoryRows::rows(std::span<const domain::Visit> visits, std::string_view filter) {
    const std::uint64_t fingerprint = visits_fingerprint(visits);
    // The cached indices are reused only when all four match; the returned span stays valid until
    // the next rerun.
    if (valid_ && fingerprint == fingerprint_ && visits.size() == size_ && filter == filter_) return rows_;
    valid_ = true;
    fingerprint_ = fingerprint;
    size_ = visits.size();
    filter_.assign(filter);
    ++searches_;
    rows_.clear();
    const std::vector<std::string> terms = history_terms(filter);
    domain::HistorySearch search(visits, {}, terms);
    // At most kMaxHistoryRows indices are kept, and the search is not pulled further.
    while (rows_.size() < kMaxHistoryRows) {
        const domain::Visit* visit = search.next();
        if (!visit) break;
        // Stores the visit's index, taken as its offset from the start of the span.
        rows_.push_back(static_cast<std::size_t>(visit - visits.data()));
    }
    return rows_;
}

}  // namespace sf::app::chrome
