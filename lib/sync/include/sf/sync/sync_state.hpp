#pragma once
// A window's sync: its settings with their transport, the status the sync panel shows and
// the timing of the cycles, and turning sync on.
//
// Environment read by enable_sync: SF_SYNC_RELAY (the relay address, taken exactly as it
// is, even empty), else the built-in default relay (the build's SF_DEFAULT_RELAY_URL);
// COMPUTERNAME, then HOSTNAME (the device name, trimmed), else "Desktop".

#include "sf/base/jobs.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_transport.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

struct SyncState {
    std::filesystem::path config_path;  // `sync.json` of the profile (or private) folder
    std::optional<SyncConfig> config;   // none: sync is off
    SharedTransport transport;          // set exactly when `config` is
    SyncStatus status;
    std::optional<SyncClock::time_point> last_result;  // when the last cycle's result arrived
    SyncClock::time_point next_due{};                  // no cycle starts before it
    // Where the notice goes when turning sync on finds a damaged `sync.json` to set aside.
    storage::StoreContext store_context;

    // A window's state at start-up: the saved settings (load_sync_config) with their
    // transport, the first cycle due kFirstSyncDelay from `now`.
    static SyncState load(std::filesystem::path config_path, SyncClock::time_point now = SyncClock::now());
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
// configuration is replaced; its device's record is then deleted at the relay by a
// leave job on `jobs`, with the earlier transport.
std::expected<void, std::string> enable_sync(SyncState& state, const SyncKey& key, base::JobStarter& jobs);

// Deletes the device's record at the relay as a job on `jobs`; a failure is only logged,
// as the warning "leaving the sync group: {}".
void start_leave_job(SharedTransport transport, DeviceId device, base::JobStarter& jobs);

}  // namespace sf::sync
