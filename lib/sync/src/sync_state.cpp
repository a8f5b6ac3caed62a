/*
 * Keeps a window's sync state: the saved settings, the relay transport and the leave requests
 * still owed to a relay. A leave is written to disk before its request goes out. It is listed in
 * memory with a due time and runs as a background job that reports back over the channel of
 * PendingLeaves. run_pending_leaves must be called again and again to take those reports, retry
 * failures after kLeaveRetryDelay and start due leaves. Turning sync on saves the new settings
 * first, then leaves the earlier group.
 */
#include "sf/sync/sync_state.hpp"

#include "sf/sync/sync_round.hpp"

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <stop_token>

#ifndef SF_DEFAULT_RELAY_URL
#error "SF_DEFAULT_RELAY_URL must name the built-in relay"
#endif

namespace sf::sync {

const std::string_view kDefaultRelayUrl = SF_DEFAULT_RELAY_URL;

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

PendingLeaves::PendingLeaves() {
    // Both ends are kept: the sender is copied into every leave job and the receiver is drained by
    // run_pending_leaves.
    auto [tx, rx] = base::channel<LeaveReport>();
    sender = std::move(tx);
    receiver = std::move(rx);
}

SyncState SyncState::load(std::filesystem::path config_path, SyncClock::time_point now, storage::StoreContext context) {
    SyncState state;
    // Leaves kept by an earlier run are listed as not running and due at once, so the first
    // run_pending_leaves starts them.
    for (PendingLeave& leave : load_pending_leaves(config_path.parent_path() / kPendingLeavesFolder)) {
        state.leaves.entries.push_back(PendingLeaves::Entry{std::move(leave), false, now});
    }
    state.config = load_sync_config(config_path, context);
    state.store_context = std::move(context);
    // Settings whose device still has a pending leave belong to a group the user left, so they are
    // dropped and never get a transport.
    if (state.config && std::ranges::any_of(state.leaves.entries, [&](const PendingLeaves::Entry& entry) {
            return entry.leave.device == state.config->device;
        })) {
        // The user turned sync off and the window ended before the settings were gone.
        state.config.reset();
        if (auto removed = remove_sync_config(config_path); !removed) {
            base::logger(kSyncLogTarget)->warn("sync settings: {}", removed.error());
        }
    }
    if (state.config) state.transport = RelayClient::create(*state.config);
    state.config_path = std::move(config_path);
    state.next_due = now + kFirstSyncDelay;
    return state;
}

std::string sync_relay_from_environment() {
    if (auto relay = environment_text("SF_SYNC_RELAY")) return std::string(*relay);
    return std::string(kDefaultRelayUrl);
}

std::string device_name_from_environment() {
    // COMPUTERNAME is tried before HOSTNAME; an unset, non-UTF-8 or all-white-space value falls
    // through, and with neither the name is "Desktop".
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const auto value = environment_text(name);
        if (!value) continue;
        const std::string_view trimmed = base::trim(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "Desktop";
}

namespace {

// Starts the job of one kept leave; `transport` may be null.
void start_leave(SyncState& state, PendingLeaves::Entry& entry, SharedTransport transport, base::JobStarter& jobs,
                 base::RepaintHook wake) {
    // Everything the job needs is copied into it, so it never touches the state; running takes
    // what jobs.start returns.
    entry.running = jobs.start(base::JobKind::Sync, [folder = state.leaves_folder(), leave = entry.leave,
                                                     transport = std::move(transport), sender = state.leaves.sender,
                                                     wake = std::move(wake)](std::stop_token) mutable {
        auto result = run_pending_leave(folder, leave, transport);
        // The window is woken only when the report was delivered.
        if (sender.send(LeaveReport{leave.device, std::move(result)})) wake();
    });
}

}  // namespace

std::expected<void, base::RepositoryError> enable_sync(SyncState& state, const SyncKey& key, base::JobStarter& jobs,
                                                       base::RepaintHook wake) {
    SyncConfig config{DeviceId::generate(), device_name_from_environment(), sync_relay_from_environment(), key};
    // If saving fails, the state is left as it was and the error is returned.
    if (auto saved = save_sync_config(state.config_path, config, state.store_context); !saved) return std::unexpected(saved.error());

    SharedTransport transport = RelayClient::create(config);
    // The earlier identity would otherwise stay at its relay for good. Its leave is kept
    // only as well as the disk allows: the new settings are written already.
    if (auto left = leave_sync_group(state, jobs, std::move(wake)); !left) {
        base::logger(kSyncLogTarget)->warn("sync: kept leave {}", left.error().message());
    }
    state.config = std::move(config);
    state.transport = std::move(transport);
    state.status = SyncStatus{};
    state.last_result.reset();
    state.next_due = SyncClock::now();
    return {};
}

std::expected<void, base::RepositoryError> leave_sync_group(SyncState& state, base::JobStarter& jobs,
                                                            base::RepaintHook wake) {
    // The state loses its settings and transport even when the leave cannot be kept; with no
    // settings there is nothing to leave and the call succeeds.
    std::optional<SyncConfig> config = std::exchange(state.config, std::nullopt);
    SharedTransport transport = std::exchange(state.transport, nullptr);
    state.status = SyncStatus{};
    if (!config) return {};
    PendingLeave leave = pending_leave_of(*config);
    // Kept before the request goes: a window that ends while it is on its way leaves the
    // next one to finish it.
    auto kept = state.config_path.has_parent_path()
                    ? keep_pending_leave(state.leaves_folder(), leave)
                    : std::expected<void, base::RepositoryError>(
                          std::unexpect, base::ErrorKind::NotFound, "no profile folder to keep the leave in");
    PendingLeaves& leaves = state.leaves;
    // At most one entry per device: an older entry for the same device is replaced, and the new
    // one is due now.
    std::erase_if(leaves.entries, [&](const PendingLeaves::Entry& e) { return e.leave.device == leave.device; });
    leaves.entries.push_back(PendingLeaves::Entry{std::move(leave), false, SyncClock::now()});
    // Without a transport the entry waits for run_pending_leaves, which starts it with a null
    // transport because it is already due.
    if (transport) start_leave(state, leaves.entries.back(), std::move(transport), jobs, std::move(wake));
    // The job starts even when keeping the leave failed; the result only tells whether the leave
    // would outlast this window.
    return kept;
}

std::optional<SyncClock::duration> run_pending_leaves(SyncState& state, SyncClock::time_point now,
                                                      base::JobStarter& jobs, base::RepaintHook wake) {
    PendingLeaves& leaves = state.leaves;
    // Reports for devices no longer listed are dropped; a success removes the entry, a failure
    // makes it due again after kLeaveRetryDelay.
    while (auto report = leaves.receiver.try_recv()) {
        auto entry = std::ranges::find_if(leaves.entries,
                                          [&](const PendingLeaves::Entry& e) { return e.leave.device == report->device; });
        if (entry == leaves.entries.end()) continue;
        if (report->result) {
            leaves.entries.erase(entry);
        } else {
            entry->running = false;
            entry->due = now + kLeaveRetryDelay;
        }
    }
    std::optional<SyncClock::duration> wait;
    // Due entries are started; for the rest the shortest wait is returned, e.g. entries due in 5 s
    // and 2 s give 2 s. None comes back when every entry is running or was just started, or when
    // the list is empty.
    for (PendingLeaves::Entry& entry : leaves.entries) {
        if (entry.running) continue;
        if (entry.due <= now) {
            start_leave(state, entry, nullptr, jobs, wake);
            continue;
        }
        const SyncClock::duration left = entry.due - now;
        if (!wait || left < *wait) wait = left;
    }
    return wait;
}

}  // namespace sf::sync
