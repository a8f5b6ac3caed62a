/*
 * Keeps a record of a sync-group leave that has not reached the relay yet, as one JSON file per
 * device in a given folder, so the leave can be tried again later. keep_pending_leave writes the
 * relay address, group, token and device atomically with owner-only permissions.
 * load_pending_leaves reads the files back, skipping temporaries and logging and dropping any file
 * that fails to read or validate. run_pending_leave sends the leave, and calls
 * forget_pending_leave to delete the file only after the relay has accepted it, so a failed
 * attempt leaves the file for the next try.
 */
#include "sf/sync/sync_leave.hpp"

#include "sf/base/file_errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "sf/sync/sync_round.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

namespace sf::sync {
namespace {

// The on-disk shape of a pending leave. Every field is a plain string here and is checked only
// when parse_pending_leave turns it into a PendingLeave.
struct PendingLeaveDto {
    std::string relay_url;
    std::string group;
    std::string token;
    std::string device;
};

}  // namespace
}  // namespace sf::sync

template <>
struct sf::base::json::Record<sf::sync::PendingLeaveDto> {
    using T = sf::sync::PendingLeaveDto;
    static constexpr std::string_view name = "PendingLeaveDto";
    static constexpr auto fields = std::make_tuple(field("relay_url", &T::relay_url), field("group", &T::group),
                                                   field("token", &T::token), field("device", &T::device));
};

namespace sf::sync {
namespace {

// Used both to name a device's file and to choose which directory entries load_pending_leaves
// reads.
constexpr std::string_view kFileSuffix = ".json";

// The logger is created on the first call and reused by every later call.
auto log() {
    static auto logger = base::logger(kSyncLogTarget);
    return logger;
}

// True only when the text is exactly length characters, each one 0-9 or a-f. Uppercase hex fails,
// so "ABCD" with length 4 is rejected.
bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path file_of(const std::filesystem::path& folder, const DeviceId& device) {
    // A device identifier is letters, digits, "-" and "_": a plain file name.
    return folder / (device.text() + std::string(kFileSuffix));
}

// The group must be 32 lowercase hex characters and the token 64, the lengths relay_group_id and
// relay_token produce. Any other value makes the whole file an error that names its path.
std::expected<PendingLeave, std::string> parse_pending_leave(const std::filesystem::path& path, std::string_view text) {
    auto dto = base::json::from_text<PendingLeaveDto>(text);
    if (!dto) return std::unexpected(base::path_text(path) + ": " + dto.error().message);
    auto device = DeviceId::parse(dto->device);
    // The file is found by its device: one whose name names another is not this device's.
    if (!device || file_of(path.parent_path(), *device) != path || !is_lower_hex(dto->group, 32) ||
        !is_lower_hex(dto->token, 64)) {
        return std::unexpected(base::path_text(path) + ": not a leave of a sync group");
    }
    return PendingLeave{std::move(dto->relay_url), RelayCredentials{std::move(dto->group), std::move(dto->token)},
                        std::move(*device)};
}

}  // namespace

// Copies from the config only what a later leave needs: the relay address, the group and token
// derived from the key, and the device. The leave can then run without the config.
PendingLeave pending_leave_of(const SyncConfig& config) {
    return PendingLeave{config.relay_url, RelayCredentials::of(config.key), config.device};
}

std::expected<void, base::RepositoryError> keep_pending_leave(const std::filesystem::path& folder,
                                                              const PendingLeave& leave) {
    const PendingLeaveDto dto{leave.relay_url, leave.credentials.group, leave.credentials.token, leave.device.text()};
    // Owner-only: the token lets whoever holds it replace or delete the group's records.
    if (auto written = base::write_atomically(file_of(folder, leave.device), base::json::to_text(dto),
                                                 base::FileMode::OwnerOnly);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return {};
}

// Returns the leaves sorted by device text, so the order does not depend on the order of the
// directory listing. A missing folder gives an empty list without a warning. Any other error
// opening the folder is logged and also gives an empty list.
std::vector<PendingLeave> load_pending_leaves(const std::filesystem::path& folder) {
    std::vector<PendingLeave> leaves;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) {
            log()->warn("sync: kept leave {}: {}", base::path_text(folder), base::describe_io_error(ec));
        }
        return leaves;
    }
    // increment(ec) reports failures through ec instead of throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        // write_atomically's temporary files begin with a dot.
        if (name.starts_with('.') || !name.ends_with(kFileSuffix)) continue;
        auto text = base::read_text_if_exists(path);
        // An empty inner result is skipped quietly. Only a read error is logged.
        if (!text || !*text) {
            if (!text) log()->warn("sync: kept leave {}", text.error());
            continue;
        }
        auto leave = parse_pending_leave(path, **text);
        if (!leave) {
            log()->warn("sync: kept leave {}", leave.error());
            continue;
        }
        leaves.push_back(std::move(*leave));
    }
    // Sorting by device text puts, for example, devices "b" and "a" in the order a, b.
    std::ranges::sort(leaves, {}, [](const PendingLeave& leave) { return leave.device.text(); });
    return leaves;
}

// A file that is already gone counts as success, so forgetting the same device twice does no harm.
std::expected<void, base::RepositoryError> forget_pending_leave(const std::filesystem::path& folder,
                                                                const DeviceId& device) {
    const std::filesystem::path path = file_of(folder, device);
    if (::unlink(path.c_str()) == 0) return {};
    // errno is saved straight after unlink, before any other call can overwrite it.
    const int error = errno;
    if (error == ENOENT) return {};
    return std::unexpected(base::RepositoryError(base::path_text(path) + ": " + base::os_error_text(error)));
}

// Declared noexcept: an exception from the transport, the client or the file removal becomes a
// Failed SyncError. With a transport, the leave goes through run_leave_sync, which logs its own
// failure. Without one, a client built from the stored address and credentials sends the DELETE,
// and its failure is logged here.
std::expected<void, SyncError> run_pending_leave(const std::filesystem::path& folder, const PendingLeave& leave,
                                                 const SharedTransport& transport, RelayLimits limits) noexcept {
    try {
        std::expected<void, SyncError> left;
        if (transport) {
            left = run_leave_sync(transport, leave.device);
        } else {
            auto deleted = RelayBlobClient(leave.relay_url, leave.credentials, limits).leave(leave.device.text());
            if (!deleted) {
                log()->warn("leaving the sync group: {}", deleted.error().text);
                left = std::unexpected(SyncError::of(std::move(deleted.error())));
            }
        }
        // On failure the file stays, so the next load_pending_leaves offers this leave again.
        if (!left) return left;
        if (auto forgotten = forget_pending_leave(folder, leave.device); !forgotten) {
            // The relay has deleted the record: another DELETE later does no harm.
            log()->warn("sync: kept leave {}", forgotten.error());
        }
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(SyncError::of(SyncErrorKind::Failed, e.what()));
    } catch (...) {
        return std::unexpected(SyncError::of(SyncErrorKind::Failed, "unknown failure"));
    }
}

}  // namespace sf::sync
