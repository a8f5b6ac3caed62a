#pragma once
// The rules by which a window shares its data with the other devices of its sync group:
// when a cycle falls due, what of the open tabs it sends, and how what the other devices
// sent is taken in (visits that a clear removed stay removed, settings only when newer,
// the other devices in the order the sync panel lists them).

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/visits.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sf::domain {

// An open tab as another device sees it.
struct SyncedTab {
    NavigableUrl url;
    std::string title;

    bool operator==(const SyncedTab&) const = default;
};

// Another device of the group with its open tabs, as the last cycle brought it.
struct OtherDevice {
    std::string device;  // its device identifier
    std::string name;
    std::vector<SyncedTab> tabs;
    std::uint64_t updated_at = 0;  // Unix seconds when it made its record

    bool operator==(const OtherDevice&) const = default;
};

// In tab-strip order, every tab that has loaded something: its current address and its
// title trimmed of white space.
std::vector<SyncedTab> open_tabs_for_sync(const Session& session);

// Takes the other device's settings whole when they are strictly newer than ours (their
// `updated_at` is larger) and their time fits the settings file (at most 2^63-1); true when
// it did. Settings stamped beyond that could be taken but never saved, and would win every
// later merge over the user's own changes.
bool take_newer_settings(Settings& ours, const Settings& theirs);

// merge_visits of the other device's visits, leaving out those at or before the time the
// history was cleared here, so that a clear is not undone by a device that still had
// them. True when the list changed.
bool merge_synced_visits(std::vector<Visit>& visits, std::span<const Visit> incoming,
                         std::optional<std::uint64_t> history_cleared_at);

// A stable sort by name, comparing the names' UTF-8 bytes (no case folding): devices with
// equal names keep the relay's order.
void sort_other_devices(std::vector<OtherDevice>& devices);

// When cycles run. All instants are of the monotonic clock.
using SyncInstant = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kSyncInterval{300};
// After a local change, how long after the last cycle the next one may start.
inline constexpr std::chrono::seconds kSyncChangeDelay{15};
// The shortest wait the frame loop asks for while it waits for a cycle to fall due.
inline constexpr std::chrono::seconds kSyncMinimumWait{1};

struct SyncTiming {
    bool has_settings = false;  // the window syncs at all
    bool syncing = false;       // a cycle runs
    bool pending = false;       // bookmarks or settings changed since the last cycle started
    SyncInstant next_due{};     // no cycle starts before it
    std::optional<SyncInstant> last_result;  // when the last cycle's result arrived
};

// Nothing without settings or while a cycle runs. Otherwise due when `now` is not before
// `next_due` and either no cycle has ended yet, the last ended at least 300 s ago, or
// something changed and it ended at least 15 s ago.
bool sync_due(const SyncTiming& timing, SyncInstant now);

// How long the frame loop may wait before a cycle can fall due: until `next_due` while no
// cycle has ended; what is left of the 15 s after a cycle that ended less than 15 s ago;
// else nothing; never less than 1 s. None without settings.
std::optional<std::chrono::steady_clock::duration> sync_wait(const SyncTiming& timing, SyncInstant now);

}  // namespace sf::domain
