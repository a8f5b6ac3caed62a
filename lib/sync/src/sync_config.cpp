#include "sf/sync/sync_config.hpp"

#include "sf/base/codec.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"

#include <cerrno>
#include <unistd.h>

namespace sf::sync {

std::optional<DeviceId> DeviceId::parse(std::string text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    return DeviceId(std::move(text));
}

SyncKey generate_sync_key() {
    SyncKey key{};
    base::random_fill(key.data(), key.size());
    return key;
}

DeviceId DeviceId::generate() { return DeviceId(base::random_hex(8)); }

std::string format_pairing_code(const SyncKey& key) {
    const std::string plain = base::base32_encode(base::Bytes(key.begin(), key.end()));
    std::string code;
    code.reserve(plain.size() + plain.size() / 4);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && i % 4 == 0) code += '-';
        code += plain[i];
    }
    return code;
}

std::string pairing_qr_payload(const SyncKey& key) { return std::string(kPairingQrPrefix) + format_pairing_code(key); }

std::optional<SyncKey> parse_pairing_code(std::string_view text) {
    std::string_view rest = base::trim(text);
    if (base::starts_with(rest, kPairingQrPrefix)) rest.remove_prefix(kPairingQrPrefix.size());
    std::string symbols;
    symbols.reserve(rest.size());
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(rest, pos);
        if (c == U'-' || base::is_white_space(c)) continue;
        if (c >= U'a' && c <= U'z') {
            symbols += static_cast<char>(c - U'a' + U'A');
        } else {
            // Anything else stays as it is and makes the decoding fail unless it is base32.
            symbols.append(rest.substr(start, pos - start));
        }
    }
    const auto bytes = base::base32_decode(symbols);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    SyncKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace sf::sync

template <>
struct sf::base::json::Record<sf::sync::ConfigDto> {
    using T = sf::sync::ConfigDto;
    static constexpr std::string_view name = "ConfigDto";
    static constexpr auto fields = std::make_tuple(field("code", &T::code), field("device", &T::device),
                                                   field("device_name", &T::device_name),
                                                   field("relay_url", &T::relay_url));
};

namespace sf::sync {

std::string sync_config_text(const SyncConfig& config) {
    const ConfigDto dto{format_pairing_code(config.key), config.device.text(), config.device_name, config.relay_url};
    return base::json::to_pretty_text(dto);
}

namespace {

// The settings in `sync.json`'s text, or why there are none: the reader's error for a
// malformed file, none for an invalid code or device (which are not logged).
std::expected<SyncConfig, std::optional<std::string>> parse_sync_config(std::string_view text) {
    const auto document = base::json::parse(text);
    if (document && document->kind == base::json::Kind::String) {
        // The reader would quote the string, which may well be the pairing code.
        return std::unexpected(
            base::json::at_position("invalid type: string, expected struct ConfigDto", document->end));
    }
    auto dto = document ? base::json::read<ConfigDto>(*document) : std::unexpected(document.error());
    if (!dto) return std::unexpected(dto.error().message);
    const auto key = parse_pairing_code(dto->code);
    if (!key) return std::unexpected(std::nullopt);
    auto device = DeviceId::parse(std::move(dto->device));
    if (!device) return std::unexpected(std::nullopt);
    return SyncConfig{std::move(*device), std::move(dto->device_name), std::move(dto->relay_url), *key};
}

}  // namespace

std::optional<SyncConfig> load_sync_config(const std::filesystem::path& path, const storage::StoreContext& context) {
    static const auto log = base::logger("infrastructure::sync::config");
    if (context.set_aside_on_load) {
        // A folder in its place is set aside; a file that cannot be read is told and left.
        auto bytes = storage::read_for_load(path, context);
        if (!bytes) {
            log->warn("sync settings: {}", bytes.error().message());
            return std::nullopt;
        }
        if (!*bytes) return std::nullopt;
        std::string problem;
        if (!base::is_valid_utf8(**bytes)) {
            problem = base::format_io_error(path, base::kInvalidUtf8Message);
        } else {
            auto config = parse_sync_config(**bytes);
            if (config) return std::move(*config);
            problem = base::format_io_error(path, config.error().value_or("not a valid pairing code or device"));
        }
        // It may hold the only copy of a group's code: kept aside (owner-only) and told,
        // before anything can replace it. Without a copy it stays where it is.
        if (auto kept = storage::set_aside_on_load(path, **bytes, context, problem); !kept) {
            log->warn("sync settings: {}", kept.error().message());
        }
        return std::nullopt;
    }
    const auto text = base::read_text_if_exists(path);
    if (!text) {
        log->warn("sync settings: {}", text.error());
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    auto config = parse_sync_config(**text);
    if (!config) {
        if (config.error()) log->warn("sync settings: {}", *config.error());
        return std::nullopt;
    }
    return std::move(*config);
}

std::expected<void, base::RepositoryError> save_sync_config(const std::filesystem::path& path, const SyncConfig& config,
                                                            const storage::StoreContext& context) {
    // A file that holds no usable settings may still hold a group's code the user wants
    // back: it is kept aside before it is replaced.
    const auto problem = [&](std::string_view bytes) -> std::optional<std::string> {
        if (!base::is_valid_utf8(bytes)) return base::format_io_error(path, base::kInvalidUtf8Message);
        auto parsed = parse_sync_config(bytes);
        if (parsed) return std::nullopt;
        return base::format_io_error(path, parsed.error().value_or("not a valid pairing code or device"));
    };
    if (auto kept = storage::set_aside_if_damaged(path, problem, context); !kept) return std::unexpected(std::move(kept.error()));
    // Owner-only: the file holds the group's key.
    if (auto written = base::write_atomically(path, sync_config_text(config), base::FileMode::OwnerOnly); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return {};
}

std::expected<void, base::RepositoryError> remove_sync_config(const std::filesystem::path& path) {
    // unlink, not remove: a folder in the file's place is an error, not something to delete.
    if (::unlink(path.c_str()) == 0) return {};
    const int error = errno;
    if (error == ENOENT) return {};
    return std::unexpected(base::RepositoryError(base::os_error_text(error)));
}

}  // namespace sf::sync
