/*
 * Helpers the file stores use for files they cannot parse or read: copying a damaged file aside
 * with a reason, choosing at load time whether damage comes back as an error or the file is moved
 * out of the way, and naming the data for notices. read_for_load and set_aside_on_load both follow
 * StoreContext::set_aside_on_load. When it is false, read failures and damage are returned as
 * errors and the file stays where it is. When it is true, a folder in the file's place is moved
 * aside, and a damaged file is copied aside and then removed, so the load can go on with an empty
 * record.
 */
#include "sf/storage/damaged_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "sf/base/log.hpp"

#include "sf/base/files.hpp"
#include "store_files.hpp"

namespace sf::storage {

// Gives detail::set_aside's plain string error the Io kind, so callers see the same error type as
// from the other store functions.
std::expected<void, base::RepositoryError> set_aside_damaged(const std::filesystem::path& path, std::string_view bytes,
                                                             const StoreContext& context, std::string_view reason) {
    if (auto kept = detail::set_aside(path, bytes, context, reason); !kept) {
        return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(kept.error())));
    }
    return {};
}

// A missing file, or one whose bytes `problem` finds no fault in, is left alone and counts as
// success. Only a reported fault leads to a set-aside, and that fault becomes the reason. A read
// failure is returned as Io.
std::expected<void, base::RepositoryError> set_aside_if_damaged(const std::filesystem::path& path,
                                                                const FileProblem& problem, const StoreContext& context) {
    auto bytes = base::read_bytes_if_exists(path);
    if (!bytes) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(bytes.error())));
    if (!bytes->has_value()) return {};
    const std::optional<std::string> fault = problem(**bytes);
    if (!fault) return {};
    return set_aside_damaged(path, **bytes, context, *fault);
}

// Returns the bytes, or none for a missing file. Whether a read failure is fatal depends on
// set_aside_on_load.
std::expected<std::optional<std::string>, base::RepositoryError> read_for_load(const std::filesystem::path& path,
                                                                               const StoreContext& context) {
    auto bytes = base::read_bytes_if_exists(path);
    if (bytes) return std::move(*bytes);
    const auto failed = [&](std::string error) {
        // A window that writes the profile starts without the file and is told why.
        if (context.set_aside_on_load) detail::tell_unreadable(path, context, error);
        return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(error)));
    };
    // Without set_aside_on_load, every read failure is an error, and nothing is told or moved.
    if (!context.set_aside_on_load) return failed(std::move(bytes.error()));
    // Not followed: a link to a folder is the user's own doing and stays.
    struct stat st {};
    // Only a real folder at the path is moved aside; lstat keeps a symbolic link from being
    // followed. Any other read failure stays an error and, in this mode, is reported through
    // tell_unreadable first.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(std::move(bytes.error()));
    if (auto moved = detail::set_aside_folder(path, context, bytes.error()); !moved) return failed(std::move(moved.error()));
    // With the folder gone, the load goes on as if there were no file.
    return std::optional<std::string>();
}

// Without set_aside_on_load, the damage is returned as a Damaged error carrying `reason`, and the
// file is not touched. With it, a copy is made first, and only then may the original be removed.
std::expected<void, base::RepositoryError> set_aside_on_load(const std::filesystem::path& path, std::string_view bytes,
                                                           const StoreContext& context, std::string_view reason) {
    if (!context.set_aside_on_load) return std::unexpected(base::RepositoryError(base::ErrorKind::Damaged, std::string(reason)));
    if (auto kept = detail::copy_aside(path, bytes, context, reason); !kept) {
        // No copy, so the file must stay as it is: the window goes on without it.
        detail::tell_not_set_aside(path, context, reason, kept.error());
        return std::unexpected(base::RepositoryError(base::ErrorKind::Io, detail::not_set_aside_error(path, kept.error())));
    }
    // Another window may have replaced the file since it was read: its new file stays.
    auto now = base::read_bytes_if_exists(path);
    // The file is removed only if it still holds exactly the bytes that were judged damaged; a
    // failed re-read also leaves it in place. A failed removal is only logged, because the copy
    // exists and the load still succeeds.
    if (now && now->has_value() && **now == bytes) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) {
            base::logger("storage::stores")->warn("{}", base::format_io_error(path, ec));
        }
    }
    return {};
}

// The context's label function wins whenever it returns a name. Otherwise a known file name maps
// to a fixed label, for example "history.json" to "History", and any other name gives "Data of the
// profile".
std::string data_label(const std::filesystem::path& path, const StoreContext& context) {
    if (context.label) {
        if (auto label = context.label(path)) return std::move(*label);
    }
    const std::string name = path.filename().string();
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"session.json", "Open tabs"},
        {"history.json", "History"},
        {"bookmarks.json", "Bookmarks"},
        {"settings.toml", "Settings"},
        {"extensions.json", "List of extensions"},
        {"userscripts.json", "List of user scripts"},
        {"sync.json", "Sync settings"},
        {"profiles.json", "List of profiles"},
    };
    for (const auto& [file, label] : kLabels) {
        if (name == file) return std::string(label);
    }
    return "Data of the profile";
}

// Looks for any entry in the same folder whose name starts with the file's name plus ".corrupt-".
// A folder that cannot be listed, or an error while listing, ends the search with false.
bool has_set_aside_copy(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".corrupt-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace sf::storage
