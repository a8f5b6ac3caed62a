#pragma once
// Leaving a sync group outlives the window that leaves: until the relay has confirmed that
// it deleted the device's record, the leave is kept in the profile, one file per device in
// the folder "sync-leaving" (written atomically, readable by its owner alone), and the
// profile's next windows try it again. Were a closing window to cut the DELETE off, the
// sealed record would otherwise stay at the relay for good and the other devices would go
// on listing this one.
//
// A kept leave holds what the DELETE needs and nothing more: the relay's address, the
// group's identifier and bearer token, and the device. Never the pairing key, which the
// user has just asked this device to forget, and from which the records could be read.
//
// File form (compact JSON, members in this order):
//   {"relay_url":"…","group":"<32 hex>","token":"<64 hex>","device":"<device id>"}

#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_relay_client.hpp"
#include "sf/sync/sync_transport.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

inline constexpr std::string_view kPendingLeavesFolder = "sync-leaving";

struct PendingLeave {
    std::string relay_url;
    RelayCredentials credentials;
    DeviceId device;
};

// The leave of a configuration's device.
PendingLeave pending_leave_of(const SyncConfig& config);

// Keeps the leave in `folder` ("{device}.json"); the error (Io) is write_atomically's
// "{path}: {cause}".
std::expected<void, base::RepositoryError> keep_pending_leave(const std::filesystem::path& folder, const PendingLeave& leave);
// The kept leaves, in the order of their device identifiers. A missing folder holds none;
// a file that cannot be read or holds no valid leave is left where it is and skipped with
// the warning "sync: kept leave {}" (target sailingFireflies::ui::sync).
std::vector<PendingLeave> load_pending_leaves(const std::filesystem::path& folder);
// Forgets the device's kept leave; one that is not there counts as forgotten.
std::expected<void, base::RepositoryError> forget_pending_leave(const std::filesystem::path& folder, const DeviceId& device);

// The body of a leave's job: the relay's DELETE, through `transport` when it is given (the
// window's own, which also deletes again a record whose push was on its way when the device
// left) and straight with the kept credentials otherwise; once the relay confirmed, the
// kept leave is forgotten. A failure is logged as the warning "leaving the sync group: {}"
// and returned; the leave then stays kept.
std::expected<void, SyncError> run_pending_leave(const std::filesystem::path& folder, const PendingLeave& leave,
                                                 const SharedTransport& transport, RelayLimits limits = {}) noexcept;

}  // namespace sf::sync
