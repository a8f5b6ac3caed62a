/*
 * Runs one sync round and applies its result. begin_sync_round checks whether a round is due,
 * builds this device's record and marks the state as syncing. run_sync_round, which runs off the
 * state on a thread, pushes that record and pulls the other devices' records through the
 * transport, checking the stop token before each step. take_sync_outcome then stores the result in
 * the state and merges the other records into the local bookmarks, visits and settings.
 * run_leave_sync sends a leave through the same transport.
 */
#include "sf/sync/sync_round.hpp"

#include "sf/base/log.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace sf::sync {
namespace {

constexpr std::string_view kStopped = "sync stopped";

// A transport's operation as a value: the jobs are the whole body of a thread, where an
// exception would end the process.
template <typename F>
auto guarded(F&& operation) noexcept -> decltype(operation()) {
    try {
        return operation();
    } catch (const std::exception& e) {
        return std::unexpected(SyncError::of(SyncErrorKind::Failed, e.what()));
    } catch (...) {
        return std::unexpected(SyncError::of(SyncErrorKind::Failed, "unknown failure"));
    }
}

// Used as the starting value of every result, so any return before the work is done reports a
// stop.
SyncError stopped() { return SyncError::of(SyncErrorKind::Stopped, std::string(kStopped)); }

// Sync counts as enabled only when there is both a config and a transport. The timing rules
// themselves belong to domain::sync_due and domain::sync_wait.
domain::SyncTiming timing_of(const SyncState& state, bool sync_pending) {
    return domain::SyncTiming{state.config.has_value() && state.transport != nullptr,
                              state.status.kind == SyncStatus::Kind::Syncing, sync_pending, state.next_due,
                              state.last_result};
}

}  // namespace

DeviceRecord build_device_record(const SyncConfig& config, std::uint64_t now, const domain::Bookmarks& bookmarks,
                                 std::span<const domain::Visit> visits, const domain::Session& session,
                                 const domain::Settings& settings) {
    return make_device_record(config, now, bookmarks, visits, domain::open_tabs_for_sync(session), settings);
}

// When the device does not send its own tabs, the round pulls first and copies the tabs the relay
// already holds for this device into the record, so the push does not wipe them. If the relay
// holds no such record, the push carries no tabs. Otherwise the round pushes first and then pulls.
SyncOutcome run_sync_round(SharedTransport transport, DeviceRecord record, std::stop_token stop,
                           RecordTabs tabs) noexcept {
    SyncOutcome outcome{record.device, std::unexpected(stopped())};
    std::expected<std::vector<DeviceRecord>, SyncError> pulled = std::unexpected(stopped());
    const bool pulls_first = tabs == RecordTabs::KeptAtRelay;
    if (pulls_first) {
        if (stop.stop_requested()) return outcome;
        pulled = guarded([&] { return transport->pull(); });
        if (!pulled) {
            outcome.records = std::move(pulled);
            return outcome;
        }
        // Only the first matching record supplies the tabs.
        const auto kept = std::ranges::find_if(*pulled, [&](const DeviceRecord& r) { return r.device == record.device; });
        if (kept != pulled->end()) {
            record.tabs = kept->tabs;
        } else {
            record.tabs.clear();
        }
    }
    if (stop.stop_requested()) return outcome;
    // A failed push ends the round with its error, even when a first pull succeeded.
    if (auto pushed = guarded([&]() -> std::expected<void, SyncError> { return transport->push(record); });
        !pushed) {
        outcome.records = std::unexpected(std::move(pushed.error()));
        return outcome;
    }
    // If a stop comes between the push and this pull, the outcome reports Stopped even though the
    // push went through.
    if (!pulls_first) {
        if (stop.stop_requested()) return outcome;
        pulled = guarded([&] { return transport->pull(); });
    }
    if (pulled) {
        // The relay's copy of this device's own record (one or more) is not another device.
        std::erase_if(*pulled, [&](const DeviceRecord& r) { return r.device == record.device; });
    }
    outcome.records = std::move(pulled);
    return outcome;
}

// The result passes through unchanged. Logging sits in its own try block because the function is
// noexcept.
std::expected<void, SyncError> run_leave_sync(SharedTransport transport, DeviceId device) noexcept {
    auto left = guarded([&]() -> std::expected<void, SyncError> { return transport->leave(device.text()); });
    if (!left) {
        try {
            base::logger(kSyncLogTarget)->warn("leaving the sync group: {}", left.error().text);
        } catch (...) {
            // Nothing more can be done about a log line that cannot be written.
        }
    }
    return left;
}

// Returns nothing when no round is due, and in that case the state is left untouched. Otherwise
// the status becomes syncing before the caller runs the round.
std::optional<SyncRound> begin_sync_round(SyncState& state, SyncClock::time_point now, bool sync_pending,
                                          std::uint64_t unix_now, const domain::Bookmarks& bookmarks,
                                          std::span<const domain::Visit> visits, const domain::Session& session,
                                          const domain::Settings& settings) {
    if (!domain::sync_due(timing_of(state, sync_pending), now)) return std::nullopt;
    SyncRound round{state.transport, build_device_record(*state.config, unix_now, bookmarks, visits, session, settings),
                    state.sends_tabs ? RecordTabs::Own : RecordTabs::KeptAtRelay};
    // With sends_tabs off, the record starts with no tabs, and run_sync_round fills them from the
    // relay's copy (KeptAtRelay).
    if (!state.sends_tabs) round.record.tabs.clear();
    state.status = SyncStatus::syncing();
    return round;
}

std::optional<SyncClock::duration> sync_wait(const SyncState& state, SyncClock::time_point now, bool sync_pending) {
    return domain::sync_wait(timing_of(state, sync_pending), now);
}

// Each record is merged into the local data in turn, and each changed flag is set if any record
// changed that part. A second pass lists every record's device, name, tabs and time for display,
// then sorts that list.
SyncMerge merge_device_records(std::span<const DeviceRecord> records, domain::Bookmarks& bookmarks,
                               std::vector<domain::Visit>& visits, domain::Settings& settings,
                               std::optional<std::uint64_t> history_cleared_at) {
    SyncMerge merge;
    merge.other_devices.reserve(records.size());
    for (const DeviceRecord& record : records) {
        merge.bookmarks_changed |= bookmarks.merge(record.bookmarks);
        merge.visits_changed |= domain::merge_synced_visits(visits, record.visits, history_cleared_at);
        merge.settings_changed |= domain::take_newer_settings(settings, record.settings);
    }
    for (const DeviceRecord& record : records) {
        merge.other_devices.push_back(
            domain::OtherDevice{record.device.text(), record.name, record.tabs, record.updated_at});
    }
    domain::sort_other_devices(merge.other_devices);
    return merge;
}

std::optional<SyncMerge> take_sync_outcome(SyncState& state, SyncOutcome outcome, SyncClock::time_point now,
                                           domain::Bookmarks& bookmarks, std::vector<domain::Visit>& visits,
                                           domain::Settings& settings,
                                           std::optional<std::uint64_t> history_cleared_at) {
    // An outcome is ignored when there is no config or its device no longer matches the config,
    // and then neither status nor last_result changes.
    if (!state.config || state.config->device != outcome.device) return std::nullopt;
    // last_result is set for a failure as well as a success.
    state.last_result = now;
    if (!outcome.records) {
        base::logger(kSyncLogTarget)->warn("sync: {}", outcome.records.error().text);
        state.status = SyncStatus::failed(std::move(outcome.records.error().text));
        return std::nullopt;
    }
    state.status = SyncStatus::synced(now);
    return merge_device_records(*outcome.records, bookmarks, visits, settings, history_cleared_at);
}

}  // namespace sf::sync
