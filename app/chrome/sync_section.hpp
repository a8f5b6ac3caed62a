#pragma once
// The side panel's Sync section: turning sync on or joining a group by its code while sync
// is off; this device, the status line, "Sync now", "Turn off", the pairing code with its
// QR code and the other devices with their open tabs while it is on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sf/domain/sync.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_qr.hpp"
#include "sf/sync/sync_state.hpp"
#include "sf/application/actions.hpp"
#include "chrome/side_panel_state.hpp"

namespace sf::app::chrome {

// The pairing code and its QR code, made again only when the key changes (encoding is far
// too slow for every frame).
class PairingCodeCache {
public:
    struct Entry {
        std::string code;
        std::expected<sync::QrMatrix, std::string> qr;
    };
    const Entry& get(const sync::SyncKey& key);

private:
    std::optional<sync::SyncKey> key_;
    Entry entry_{{}, std::unexpected(std::string())};
};

struct SyncSectionState {
    const std::optional<sync::SyncConfig>& config;
    const sync::SyncStatus& status;
    std::span<const domain::OtherDevice> devices;
    std::uint64_t unix_now;              // for the other devices' ages
    sync::SyncClock::time_point now;     // for the age of the last cycle
    // Groups this device left whose relay has not confirmed the deletion of its record yet.
    std::size_t leaves_pending = 0;
};

// The line shown while a leave waits for its relay.
inline constexpr std::string_view kLeavePendingText =
    "Turning off is waiting for the relay: this device's data there is deleted as soon as it answers.";

// The status line's text ("Not synced yet.", "Syncing…", "Synced {}." or the error).
std::string sync_status_text(const sync::SyncStatus& status, sync::SyncClock::time_point now);
// "{glyph} {name} · {n} tabs · {age}" of another device's header.
std::string other_device_header(const domain::OtherDevice& device, std::uint64_t unix_now);
// Whether "Join" takes the typed code: anything but white space.
bool can_join(std::string_view code);

void sync_section(const SyncSectionState& state, PanelInputs& inputs, PairingCodeCache& codes,
                  application::ActionQueue& actions);

}  // namespace sf::app::chrome
