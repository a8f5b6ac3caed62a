#include "sf/sync/sync_transport.hpp"

#include <algorithm>

namespace sf::sync {

RelayClient::RelayClient(const SyncConfig& config, RelayLimits limits)
    : key_(config.key), blobs_(config.relay_url, config.key, limits) {}

SharedTransport RelayClient::create(const SyncConfig& config, RelayLimits limits) {
    return std::make_shared<const RelayClient>(config, limits);
}

namespace {

constexpr std::string_view kLeftText = "this device has left the sync group";

}  // namespace

bool RelayClient::has_left(std::string_view device) const {
    std::lock_guard lock(left_mutex_);
    return std::ranges::find(left_, device) != left_.end();
}

std::expected<void, SyncError> RelayClient::push(const DeviceRecord& record) const {
    const std::string& device = record.device.text();
    if (has_left(device)) return std::unexpected(SyncError::of(SyncErrorKind::Left, std::string(kLeftText)));
    auto blob = seal_record(key_, record);
    if (!blob) return std::unexpected(std::move(blob.error()));
    auto pushed = blobs_.push(device, std::move(*blob));
    if (has_left(device)) {
        // The device left while its record was on its way, and the relay may have taken
        // the delete before the record, which would then stay there for good.
        (void)blobs_.leave(device);
        return std::unexpected(SyncError::of(SyncErrorKind::Left, std::string(kLeftText)));
    }
    if (!pushed) return std::unexpected(SyncError::of(std::move(pushed.error())));
    return {};
}

std::expected<std::vector<DeviceRecord>, SyncError> RelayClient::pull() const {
    auto blobs = blobs_.pull();
    if (!blobs) return std::unexpected(SyncError::of(std::move(blobs.error())));
    return open_sealed_record(key_, *blobs);
}

std::expected<void, SyncError> RelayClient::leave(std::string_view device) const {
    {
        // Marked before the request goes, so that a push that ends after it deletes again.
        std::lock_guard lock(left_mutex_);
        if (std::ranges::find(left_, device) == left_.end()) left_.emplace_back(device);
    }
    auto left = blobs_.leave(device);
    if (!left) return std::unexpected(SyncError::of(std::move(left.error())));
    return {};
}

}  // namespace sf::sync
