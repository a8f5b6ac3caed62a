/*
 * Gives the data that sync exchanges and the rules for merging it: the open tabs with their
 * addresses and trimmed titles, settings taken only when newer, and incoming visits filtered
 * against the time history was last cleared. It also sorts other devices by name and decides from
 * SyncTiming whether a sync is due and how long to wait before checking again.
 */
#include "sf/domain/sync.hpp"

#include "sf/base/stable_sort.hpp"
#include "sf/base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace sf::domain {

std::vector<SyncedTab> open_tabs_for_sync(const Session& session) {
    std::vector<SyncedTab> tabs;
    tabs.reserve(session.tabs.size());
    for (const BrowserTab& tab : session.tabs) {
        // A restored tab not shown yet is open all the same, at the address it stands for.
        const NavigableUrl* current = tab.address();
        if (!current) continue;
        tabs.push_back(SyncedTab{*current, std::string(base::trim(tab.title))});
    }
    return tabs;
}

bool take_newer_settings(Settings& ours, const Settings& theirs) {
    constexpr auto kLatestStorable = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Equal timestamps keep ours, and a timestamp above the largest int64 is never taken.
    if (ours.updated_at >= theirs.updated_at || theirs.updated_at > kLatestStorable) return false;
    ours = theirs;
    return true;
}

bool merge_synced_visits(std::vector<Visit>& visits, std::span<const Visit> incoming,
                         std::optional<std::uint64_t> history_cleared_at) {
    if (!history_cleared_at) return merge_visits(visits, incoming);
    // Visits at or before the clearing time are dropped; the copy is made only when at least one
    // is.
    const auto cleared = [&](const Visit& v) { return v.at <= *history_cleared_at; };
    if (std::ranges::none_of(incoming, cleared)) return merge_visits(visits, incoming);
    std::vector<Visit> kept;
    kept.reserve(incoming.size());
    for (const Visit& v : incoming) {
        if (!cleared(v)) kept.push_back(v);
    }
    return merge_visits(visits, kept);
}

// Devices with equal names keep their relative order.
void sort_other_devices(std::vector<OtherDevice>& devices) {
    // std::string compares its bytes as unsigned values, which is the UTF-8 byte order.
    base::stable_sort(devices, std::ranges::less{}, &OtherDevice::name);
}

// A sync is due only with settings present, none running, and next_due reached. The first one runs
// then; after that it needs the full interval, or just the change delay when changes are pending.
bool sync_due(const SyncTiming& timing, SyncInstant now) {
    if (!timing.has_settings || timing.syncing) return false;
    if (now < timing.next_due) return false;
    if (!timing.last_result) return true;
    const auto since = now - *timing.last_result;
    return since >= kSyncInterval || (timing.pending && since >= kSyncChangeDelay);
}

// Before any result it waits until next_due; within the change delay it waits out the rest of it;
// the wait is never below kSyncMinimumWait, even when nothing is left.
std::optional<std::chrono::steady_clock::duration> sync_wait(const SyncTiming& timing, SyncInstant now) {
    if (!timing.has_settings) return std::nullopt;
    std::chrono::steady_clock::duration left{0};
    if (!timing.last_result) {
        left = timing.next_due - now;
    } else if (const auto since = now - *timing.last_result; since < kSyncChangeDelay) {
        left = kSyncChangeDelay - since;
    }
    return std::max<std::chrono::steady_clock::duration>(left, kSyncMinimumWait);
}

}  // namespace sf::domain
