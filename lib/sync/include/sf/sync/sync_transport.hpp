#pragma once
// The relay as the window and its sync jobs see it. One transport is shared by reference
// count between the window and every running job; its operations may run on any thread,
// at the same time, and block until the relay has answered.

#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_error.hpp"
#include "sf/sync/sync_record.hpp"
#include "sf/sync/sync_relay_client.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

class SyncTransport {
public:
    virtual ~SyncTransport() = default;

    // Seals this device's record and stores it at the relay under its device identifier.
    virtual std::expected<void, SyncError> push(const DeviceRecord& record) const = 0;
    // Every record of the group that opens, this device's own included, in the relay's
    // order; blobs that do not open are left out without a message.
    virtual std::expected<std::vector<DeviceRecord>, SyncError> pull() const = 0;
    // Deletes the device's record at the relay.
    virtual std::expected<void, SyncError> leave(std::string_view device) const = 0;
};

using SharedTransport = std::shared_ptr<const SyncTransport>;

// The transport over HTTPS. Its settings never change once built; it touches the network
// only when an operation is called. The error texts are those of RelayBlobClient.
//
// A device that has left through a client stays left for it: a later push is refused
// ("this device has left the sync group"), and a push that was already on its way when
// the device left deletes its record again once it has arrived, since the relay may have
// taken the leave first.
class RelayClient final : public SyncTransport {
public:
    explicit RelayClient(const SyncConfig& config, RelayLimits limits = {});

    // The window's transport for its settings.
    static SharedTransport create(const SyncConfig& config, RelayLimits limits = {});

    std::expected<void, SyncError> push(const DeviceRecord& record) const override;
    std::expected<std::vector<DeviceRecord>, SyncError> pull() const override;
    std::expected<void, SyncError> leave(std::string_view device) const override;

private:
    bool has_left(std::string_view device) const;

    SyncKey key_;
    RelayBlobClient blobs_;
    mutable std::mutex left_mutex_;
    mutable std::vector<std::string> left_;
};

}  // namespace sf::sync
