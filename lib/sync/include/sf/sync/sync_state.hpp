#pragma once
// A window's sync: its settings with their transport, the status the sync panel shows and
// the timing of the cycles, and turning sync on.
//
// Environment read by enable_sync: SF_SYNC_RELAY (the relay address, taken exactly as it
// is, even empty), else the built-in default relay (the build's SF_DEFAULT_RELAY_URL);
// COMPUTERNAME, then HOSTNAME (the device name, trimmed), else "Desktop".

#include "sf/base/channel.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_leave.hpp"
#include "sf/sync/sync_transport.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

using SyncClock = std::chrono::steady_clock;

struct SyncStatus {
    enum class Kind {
        NotYet,   // no cycle has ended yet
        Syncing,  // a cycle runs
        Synced,   // the last cycle succeeded, at `finished`
        Failed,   // the last cycle failed with `error`
    };
    Kind kind = Kind::NotYet;
    SyncClock::time_point finished{};
    std::string error;

    static SyncStatus syncing() { return SyncStatus{Kind::Syncing, {}, {}}; }
    static SyncStatus synced(SyncClock::time_point at) { return SyncStatus{Kind::Synced, at, {}}; }
    static SyncStatus failed(std::string error) { return SyncStatus{Kind::Failed, {}, std::move(error)}; }
};

// The first cycle after a window opens falls due this long after start-up.
inline constexpr std::chrono::seconds kFirstSyncDelay{5};
// A leave the relay refused or did not answer is tried again this long after.
inline constexpr std::chrono::seconds kLeaveRetryDelay{300};

// What a leave's job tells the window.
struct LeaveReport {
    DeviceId device;
    std::expected<void, SyncError> result;
};

// The leaves of this profile the relay has not confirmed yet (sync_leave.hpp), whether
// started by this window or kept by an earlier one; each runs as a job until it is
// confirmed, again kLeaveRetryDelay after each failure.
struct PendingLeaves {
    struct Entry {
        PendingLeave leave;
        bool running = false;
        SyncClock::time_point due{};  // when it is tried again, while it is not running
    };
    std::vector<Entry> entries;
    base::Sender<LeaveReport> sender;
    base::Receiver<LeaveReport> receiver;

    PendingLeaves();
};

struct SyncState {
    std::filesystem::path config_path;  // `sync.json` of the profile (or private) folder
    std::optional<SyncConfig> config;   // none: sync is off
    SharedTransport transport;          // set exactly when `config` is
    SyncStatus status;
    std::optional<SyncClock::time_point> last_result;  // when the last cycle's result arrived
    SyncClock::time_point next_due{};                  // no cycle starts before it
    // Where the notice goes when turning sync on finds a damaged `sync.json` to set aside.
    storage::StoreContext store_context;
    // Whether this window's cycles send its open tabs. Other devices see one tab list per
    // device: that of the window holding the profile's lock. The profile's other windows
    // (torn-off tabs, a second window) send the tabs the relay already keeps for the device.
    bool sends_tabs = true;
    PendingLeaves leaves;

    // Where the profile keeps its leaves: "sync-leaving" beside `sync.json`.
    std::filesystem::path leaves_folder() const { return config_path.parent_path() / kPendingLeavesFolder; }

    // A window's state at start-up: the saved settings (load_sync_config) with their
    // transport, the first cycle due kFirstSyncDelay from `now`, and the profile's kept
    // leaves (in the folder of `config_path`), due at once. Settings whose device has a
    // kept leave are those of a turn-off that was cut short: sync stays off, and their
    // file is removed.
    // `context` reads the settings (load_sync_config) and is kept as `store_context`.
    static SyncState load(std::filesystem::path config_path, SyncClock::time_point now = SyncClock::now(),
                          storage::StoreContext context = {});
};

// The relay address of a new configuration: SF_SYNC_RELAY when set and valid UTF-8, else
// kDefaultRelayUrl.
std::string sync_relay_from_environment();
// The device name of a new configuration.
std::string device_name_from_environment();
// The built-in relay, fixed when the program is built.
extern const std::string_view kDefaultRelayUrl;

// Makes this device a new member of the group of `key`: a new device identifier, saved
// to `sync.json` (owner-only), a new transport, the status cleared and a cycle due at
// once. When writing fails the error text is returned and nothing changes. An earlier
// configuration is replaced: its device leaves its group (leave_sync_group).
std::expected<void, base::RepositoryError> enable_sync(SyncState& state, const SyncKey& key, base::JobStarter& jobs,
                                             base::RepaintHook wake = {});

// Turns sync off in the window (no settings, no transport, the status back to NotYet) and
// has the device leave its group: the leave is kept in the profile first, then its job
// deletes the record at the relay with the window's transport; `wake` is called when it
// reports. Nothing without settings. The error is that of keeping the leave, which still
// goes ahead (without being kept).
std::expected<void, base::RepositoryError> leave_sync_group(SyncState& state, base::JobStarter& jobs, base::RepaintHook wake);

// Once per frame: takes the leaves' reports in (a confirmed leave is dropped, a failed one
// falls due again after kLeaveRetryDelay) and starts a job for every kept leave that is
// due and not running. Returns how long until the next one falls due, if any is waiting.
std::optional<SyncClock::duration> run_pending_leaves(SyncState& state, SyncClock::time_point now,
                                                      base::JobStarter& jobs, base::RepaintHook wake);

}  // namespace sf::sync
