#pragma once
// One sync cycle of a window, from the frame that finds it due to the frame that takes
// its outcome in:
//
//   main thread      begin_sync_round    due? then status Syncing and this device's record
//   job thread       run_sync_round      push; only after a successful push, pull; this
//                                        device's own record dropped from what came back
//   main thread      take_sync_outcome   status, then the other devices' bookmarks, visits
//                                        and settings merged into the window's own
//
// and the job that leaves the group. The jobs own everything they use, never throw, and
// return their result as a value, so that any runner can run them and send the value over
// a channel. Warnings go to the target "sailingFireflies::ui::sync".

#include "sf/domain/bookmarks.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/sync.hpp"
#include "sf/domain/visits.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_record.hpp"
#include "sf/sync/sync_state.hpp"
#include "sf/sync/sync_transport.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

inline constexpr std::string_view kSyncLogTarget = "sailingFireflies::ui::sync";

// What a cycle hands back: the records of the group's other devices, or the error text of
// the step that failed. It names the device that pushed, so that the outcome of a cycle
// started under an earlier configuration (the device left or joined anew meanwhile) is
// not taken for the current one's.
struct SyncOutcome {
    DeviceId device;
    std::expected<std::vector<DeviceRecord>, SyncError> records;
};

// This device's record as a cycle pushes it: the device and name of `config`, `now` (Unix
// seconds), all bookmarks with their removals, the newest 2,000 visits, the open tabs
// (open_tabs_for_sync) and the settings.
DeviceRecord build_device_record(const SyncConfig& config, std::uint64_t now, const domain::Bookmarks& bookmarks,
                                 std::span<const domain::Visit> visits, const domain::Session& session,
                                 const domain::Settings& settings);

// Which open tabs a cycle's record carries.
enum class RecordTabs {
    Own,          // the window's own
    KeptAtRelay,  // those of the record the relay keeps for the device (none without one):
                  // a window that does not speak for the device's tabs leaves them as they are
};

// The body of a cycle's job. A stop requested before the push or between push and pull
// ends it early with the text "sync stopped" (the window that would read it is closing).
// With RecordTabs::KeptAtRelay the pull comes first: its failure ends the cycle before the
// push, and the records it brought are the outcome once the push succeeded.
SyncOutcome run_sync_round(SharedTransport transport, DeviceRecord record, std::stop_token stop = {},
                           RecordTabs tabs = RecordTabs::Own) noexcept;

// The body of the job that leaves the group: deletes the device's record at the relay. A
// failure is logged as the warning "leaving the sync group: {}" and returned.
std::expected<void, SyncError> run_leave_sync(SharedTransport transport, DeviceId device) noexcept;

// A cycle ready to run: hand all three to run_sync_round.
struct SyncRound {
    SharedTransport transport;
    DeviceRecord record;
    RecordTabs tabs = RecordTabs::Own;
};

// When a cycle is due (domain::sync_due, with `sync_pending` the window's mark of local
// changes), sets the status to Syncing and returns the cycle; else none. The caller clears
// its pending mark when a cycle is returned. A window that does not send its tabs
// (SyncState::sends_tabs) puts none of its own into the record.
std::optional<SyncRound> begin_sync_round(SyncState& state, SyncClock::time_point now, bool sync_pending,
                                          std::uint64_t unix_now, const domain::Bookmarks& bookmarks,
                                          std::span<const domain::Visit> visits, const domain::Session& session,
                                          const domain::Settings& settings);

// How long the window may wait before it looks again whether a cycle is due (at least
// 1 s); none when it does not sync.
std::optional<SyncClock::duration> sync_wait(const SyncState& state, SyncClock::time_point now, bool sync_pending);

// What merging the other devices' records changed.
struct SyncMerge {
    bool bookmarks_changed = false;
    bool visits_changed = false;
    bool settings_changed = false;
    // One entry per record, sorted as the sync panel lists them.
    std::vector<domain::OtherDevice> other_devices;
};

// Takes the records in, in their order: Bookmarks::merge of each record's bookmarks and
// removals, its visits through merge_synced_visits (none at or before the time the
// history was cleared here), its settings when strictly newer; then the other devices.
SyncMerge merge_device_records(std::span<const DeviceRecord> records, domain::Bookmarks& bookmarks,
                               std::vector<domain::Visit>& visits, domain::Settings& settings,
                               std::optional<std::uint64_t> history_cleared_at);

// Takes one outcome into the window. An outcome of another device identifier than the
// current configuration's (or with sync off) is dropped: none, nothing changes.
// Otherwise the last result becomes `now`; a failure is logged as the warning "sync: {}",
// becomes the status and changes nothing else (none); a success makes the status Synced
// at `now` and returns merge_device_records over the window's data.
std::optional<SyncMerge> take_sync_outcome(SyncState& state, SyncOutcome outcome, SyncClock::time_point now,
                                           domain::Bookmarks& bookmarks, std::vector<domain::Visit>& visits,
                                           domain::Settings& settings,
                                           std::optional<std::uint64_t> history_cleared_at);

}  // namespace sf::sync
