#include "sf/sync/sync_state.hpp"

#include "sf/sync/sync_round.hpp"

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

#include <cstdlib>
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

SyncState SyncState::load(std::filesystem::path config_path, SyncClock::time_point now) {
    SyncState state;
    state.config = load_sync_config(config_path);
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
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const auto value = environment_text(name);
        if (!value) continue;
        const std::string_view trimmed = base::trim(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "Desktop";
}

std::expected<void, std::string> enable_sync(SyncState& state, const SyncKey& key, base::JobStarter& jobs) {
    SyncConfig config{DeviceId::generate(), device_name_from_environment(), sync_relay_from_environment(), key};
    if (auto saved = save_sync_config(state.config_path, config, state.store_context); !saved) return std::unexpected(saved.error());

    SharedTransport transport = RelayClient::create(config);
    if (state.config && state.transport) {
        // The earlier identity would otherwise stay at its relay for good.
        start_leave_job(std::move(state.transport), state.config->device, jobs);
    }
    state.config = std::move(config);
    state.transport = std::move(transport);
    state.status = SyncStatus{};
    state.last_result.reset();
    state.next_due = SyncClock::now();
    return {};
}

void start_leave_job(SharedTransport transport, DeviceId device, base::JobStarter& jobs) {
    jobs.start(base::JobKind::Sync, [transport = std::move(transport), device = std::move(device)](std::stop_token) mutable {
        (void)run_leave_sync(std::move(transport), std::move(device));
    });
}

}  // namespace sf::sync
