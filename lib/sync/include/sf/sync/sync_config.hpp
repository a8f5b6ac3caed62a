#pragma once
// This device's membership in a sync group: its identity, the relay address and the
// group's 32-byte pairing key, kept in `sync.json` in the profile folder, and the pairing
// code through which the key travels from one device to another.
//
// The key is the group's only secret: `sync.json` is written readable by its owner alone,
// and neither the key, its pairing code nor anything derived from it is ever logged.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sf/base/errors.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::sync {

// The pairing key shared by every device of a group.
using SyncKey = std::array<std::uint8_t, 32>;
// A new group's key: 32 bytes from the operating system's random source.
SyncKey generate_sync_key();

// A device's identifier within its group: 1 to 64 bytes, each an ASCII letter, digit,
// "-" or "_". Identifiers made here are 16 lower-case hexadecimal characters.
class DeviceId {
public:
    static std::optional<DeviceId> parse(std::string text);
    // 8 bytes from the operating system's random source, in hexadecimal.
    static DeviceId generate();

    const std::string& text() const noexcept { return text_; }
    bool operator==(const DeviceId&) const = default;

private:
    explicit DeviceId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct SyncConfig {
    DeviceId device;
    std::string device_name;
    std::string relay_url;  // kept exactly as given; checked before every relay request
    SyncKey key{};
};

// What a QR code of the pairing code holds before the code itself.
inline constexpr std::string_view kPairingQrPrefix = "sailingfireflies-sync:";

// The key in base32 (A-Z, 2-7, no padding), in 13 groups of 4 joined by "-".
std::string format_pairing_code(const SyncKey& key);
// kPairingQrPrefix followed by the pairing code: the text of the QR code.
std::string pairing_qr_payload(const SyncKey& key);
// Reads a typed, pasted or scanned code: trimmed, one leading QR prefix (exact case)
// removed, white space and "-" dropped anywhere, ASCII letters upper-cased; none unless
// it decodes to exactly 32 bytes.
std::optional<SyncKey> parse_pairing_code(std::string_view text);

// The stored form of `sync.json`.
struct ConfigDto {
    std::string code;
    std::string device;
    std::string device_name;
    std::string relay_url;
};

// `sync.json`'s text: indented by two spaces, no final line break.
std::string sync_config_text(const SyncConfig& config);

// The saved settings, or none when sync is off: a missing file silently; an unreadable or
// malformed file with the warning "sync settings: {}"; an invalid code or device silently.
// With `context.set_aside_on_load` (a window that writes the profile) a file that holds no
// usable settings, or a folder in its place, is set aside at once and the user told; one
// that cannot be read is told and left as it is (turning sync on then refuses to replace it).
std::optional<SyncConfig> load_sync_config(const std::filesystem::path& path,
                                           const storage::StoreContext& context = {});

// Writes `sync.json` atomically with mode 0600; the error (Io) is "{path}: {error}". A file
// there that holds no usable settings is first set aside as damaged (with a notice through
// `context`, see sf/storage/damaged_files.hpp); when that copy fails nothing is written.
std::expected<void, base::RepositoryError> save_sync_config(const std::filesystem::path& path, const SyncConfig& config,
                                                  const storage::StoreContext& context = {});

// Deletes `sync.json`; a missing file counts as deleted. The error is the system's text (Io).
std::expected<void, base::RepositoryError> remove_sync_config(const std::filesystem::path& path);

}  // namespace sf::sync
