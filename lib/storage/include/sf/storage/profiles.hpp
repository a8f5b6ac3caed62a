#pragma once
// Where each profile's data lives, the profile list file, and the locks by which windows
// mark a profile as in use.
//
// Layout under the data root: the default profile's files, `profiles.json`, the shared
// `blocker` folder, and `profiles/<id>/` for every other profile. In each profile folder:
// - `profile.lock`: the one normal window of the profile holds an exclusive flock on it;
// - `profile.inuse`: every other window working in the folder (a second normal window, a
//   torn-off tab window, a private window) holds a shared flock on it.
// A profile is in use while either is held; `ProfileDirs::remove` refuses such a profile.
// Both locks die with their process, also after a crash. Log target
// `infrastructure::profiles`.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/base/errors.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/domain/profiles.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage {

// SF_PROFILE_DIR when set and not empty (unchanged, even when relative); else
// XDG_DATA_HOME/sailing-fireflies when that is absolute; else
// <home>/.local/share/sailing-fireflies (HOME when set and not empty, else the user
// database). None when no home can be found.
std::optional<std::filesystem::path> resolve_data_root();

// The user's home: HOME when set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir();

// "default" is the data root itself; any other id is <root>/profiles/<id> (not validated).
std::filesystem::path resolve_profile_dir(const std::filesystem::path& data_root, std::string_view id);

// `profiles.json`: {"profiles":[{"id","name","color"}...]}, two-space indented, no final
// line break. Entries with an invalid id are dropped on reading; the list is normalised.
class FileProfileRepository : public domain::ProfileRepository {
public:
    explicit FileProfileRepository(std::filesystem::path path) : path_(std::move(path)) {}
    std::expected<std::vector<domain::Profile>, base::RepositoryError> load() override;
    std::expected<void, base::RepositoryError> save(std::span<const domain::Profile> profiles) override;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// What a window's start found in `profiles.json`.
struct StartProfiles {
    // Normalised, the default profile first.
    std::vector<domain::Profile> profiles;
    // Why the file could not be read, when it could not: it stays exactly as it is, and the
    // window must never write it (domain::ProfileService::open_unread).
    std::optional<std::string> unread;
};

// The profile list for a window's start, which a damaged list never stops. A missing file
// is the default profile alone. With `context.set_aside_on_load`, a damaged file (not UTF-8,
// not the list's JSON: junk, empty, cut short) or a folder in its place is set aside and
// told (sf/storage/damaged_files.hpp), and the list is the default profile alone; a file
// that cannot be read is told and left as it is (`unread`), and so is a damaged one whose
// copy cannot be written. Without it, any failure is `unread`, untold. What is told is
// followed by a notice that other profiles are not listed (and, for an unread list, cannot
// be changed) and that their folders, which nothing here touches, are kept.
StartProfiles load_profiles_at_start(const std::filesystem::path& path, const StoreContext& context);

// The profile folders under the data root.
class ProfileDirs : public domain::ProfileStorage {
public:
    explicit ProfileDirs(std::filesystem::path data_root) : root_(std::move(data_root)) {}
    // Creates the folder with its parents; an existing folder is fine.
    std::expected<void, base::RepositoryError> create(std::string_view id) override;
    // Deletes the folder recursively (a missing folder counts as done). Refuses "default"
    // ("the default profile is kept") and a profile in use by any window
    // (domain::kProfileInUseMessage), which it checks by taking `profile.inuse` and
    // `profile.lock` exclusively. Holding both, it renames the folder away
    // (kRemovedFolderPrefix), so that no window can start using it in between; then it
    // deletes it. When a lock file cannot be opened or locked for any reason but another
    // holder, it refuses too, with "{lock file}: {cause}"; a failed deletion names the
    // renamed folder.
    std::expected<void, base::RepositoryError> remove(std::string_view id) override;
    // Whether a window holds `profile.lock` or `profile.inuse`; anything unexpected is no.
    bool is_in_use(std::string_view id) override;

private:
    std::filesystem::path root_;
};

// An open file whose flock this window holds; released when destroyed (or when the
// process ends). Move-only. The descriptor is close-on-exec, so windows and helper
// programs this one starts never inherit the lock.
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(int fd) noexcept : fd_(fd) {}
    bool held() const noexcept { return static_cast<bool>(fd_); }
    int fd() const noexcept { return fd_.get(); }

private:
    base::UniqueFd fd_;
};

using ProfileLock = HeldLock;
using ProfileInUse = HeldLock;

inline constexpr std::string_view kProfileLockFile = "profile.lock";
inline constexpr std::string_view kProfileInUseFile = "profile.inuse";
// A removed profile's folder is renamed ".removed-{id}.{16 random hex}" beside the others
// before it is deleted; one stays only where the deletion failed.
inline constexpr std::string_view kRemovedFolderPrefix = ".removed-";

// The start-up's preparation of a window's folders: makes the profile's folder (0700, with
// its missing ancestors) and takes group and other access away from the folders of
// earlier runs that hold the profile's data: the data root with its `profiles` and
// `blocker` folders, the profile's folder with its `webview`, `content-filters`,
// `extensions` and `extension-state` folders, and the folder of the settings file.
std::error_code prepare_profile_folders(const std::filesystem::path& data_root, const std::filesystem::path& profile_dir,
                                        const std::filesystem::path& settings_file);

// A normal window's exclusive lock on <folder>/profile.lock (the folder is created first,
// 0700; the file is 0600). A lock found taken is tried again for about 30 ms: the profiles
// section and a removal hold it for an instant. None when another process holds it or the
// file cannot be made; an unexpected failure also logs "profile lock in {}: {}".
std::optional<ProfileLock> acquire_profile_lock(const std::filesystem::path& profile_dir);

// The shared lock on <folder>/profile.inuse that every window without `profile.lock`
// holds for as long as it works in the folder, tried again as `acquire_profile_lock` does.
// The folder is not created. None when the file cannot be opened or a removal is under
// way (then logged).
std::optional<ProfileInUse> hold_profile_in_use(const std::filesystem::path& profile_dir);

namespace detail {
// The two functions above: `operation` (LOCK_EX or LOCK_SH) on <dir>/<name>, non-blocking,
// tried up to six times while another open file holds a conflicting lock, waiting 1, 2, 4,
// 8 and 16 ms in between (or calling `on_busy` instead, for tests). The file is created when
// missing, its folder only with `create_folder`. Each try opens the file at its path again, and a lock got on a file that is no longer there (its folder moved
// away by a removal) is not kept. The error is an errno value, EWOULDBLOCK when the lock
// stayed taken.
std::expected<HeldLock, int> take_window_lock(const std::filesystem::path& dir, std::string_view name, int operation,
                                              bool create_folder, const std::function<void()>& on_busy = {});
}  // namespace detail

}  // namespace sf::storage
