#include "sf/sync/sync_transport.hpp"

namespace sf::sync {

RelayClient::RelayClient(const SyncConfig& config, RelayLimits limits)
    : blobs_(config.relay_url, config.key, limits) {}

SharedTransport RelayClient::create(const SyncConfig& config, RelayLimits limits) {
    return std::make_shared<const RelayClient>(config, limits);
}

std::expected<void, std::string> RelayClient::push(const DeviceRecord& record) const {
    auto blob = seal_record(blobs_.key(), record);
    if (!blob) return std::unexpected(std::move(blob.error()));
    return blobs_.push(record.device.text(), std::move(*blob));
}

std::expected<std::vector<DeviceRecord>, std::string> RelayClient::pull() const {
    auto blobs = blobs_.pull();
    if (!blobs) return std::unexpected(std::move(blobs.error()));
    return open_sealed_record(blobs_.key(), *blobs);
}

std::expected<void, std::string> RelayClient::leave(std::string_view device) const { return blobs_.leave(device); }

}  // namespace sf::sync
