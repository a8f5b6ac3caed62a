#include "sf/storage/profiles.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sf/base/codec.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/profile_service.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/damaged_files.hpp"

namespace fs = std::filesystem;

namespace {

struct ProfileDto {
    std::string id;
    std::string name;
    std::uint8_t color = 0;
};

struct ProfilesFile {
    std::vector<ProfileDto> profiles;
};

}  // namespace

template <>
struct sf::base::json::Record<ProfileDto> {
    static constexpr std::string_view name = "ProfileDto";
    static constexpr auto fields = std::make_tuple(field("id", &ProfileDto::id), field("name", &ProfileDto::name),
                                                   field("color", &ProfileDto::color, Default));
};

template <>
struct sf::base::json::Record<ProfilesFile> {
    static constexpr std::string_view name = "ProfilesFile";
    static constexpr auto fields = std::make_tuple(field("profiles", &ProfilesFile::profiles));
};

namespace sf::storage {

namespace {

auto log() {
    static const auto logger = base::logger("infrastructure::profiles");
    return logger;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Opens a lock file close-on-exec; `create` makes it when missing.
int open_lock_file(const fs::path& path, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int flock_retrying(int fd, int operation) {
    int r;
    do {
        r = ::flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

// What an exclusive, non-blocking lock attempt on a lock file found.
struct LockProbe {
    enum Kind { Free, Held, Unknown } kind = Free;
    int error = 0;  // for Unknown: why the file could not be opened or locked
};

LockProbe probe_result(int flock_result, int error_number) {
    if (flock_result == 0) return {LockProbe::Free};
    if (error_number == EWOULDBLOCK) return {LockProbe::Held};
    return {LockProbe::Unknown, error_number};
}

// Takes an exclusive, non-blocking lock on `path` (creating the file) and keeps it in
// `lock` when it was free.
LockProbe lock_exclusively(const fs::path& path, HeldLock& lock) {
    lock = HeldLock(open_lock_file(path, true));
    if (!lock.held()) return {LockProbe::Unknown, errno};
    const int result = flock_retrying(lock.fd(), LOCK_EX | LOCK_NB);
    return probe_result(result, errno);
}

// Whether another open file holds a lock on `path` that an exclusive lock would conflict
// with. A missing file is free; a free lock is taken and dropped at once.
LockProbe probe_elsewhere(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (ec) return {LockProbe::Unknown, ec.value()};
        return {LockProbe::Free};
    }
    HeldLock probe;
    return lock_exclusively(path, probe);
}

// For display: anything unexpected counts as free.
bool held_elsewhere(const fs::path& path) { return probe_elsewhere(path).kind == LockProbe::Held; }

// Whether the open file is still the one at `path`.
bool still_at(int fd, const fs::path& path) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto home = env("HOME")) return fs::path(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_data_root() {
    if (auto dir = env("SF_PROFILE_DIR")) return fs::path(*dir);
    if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg) / "sailing-fireflies";
    if (auto home = home_dir()) return *home / ".local" / "share" / "sailing-fireflies";
    return std::nullopt;
}

fs::path resolve_profile_dir(const fs::path& data_root, std::string_view id) {
    if (id == domain::kDefaultProfileId) return data_root;
    return data_root / "profiles" / std::string(id);
}

namespace {

// The list the file's bytes hold, or their damage ("{path}: {cause}").
std::expected<std::vector<domain::Profile>, std::string> parse_profiles(const fs::path& path, std::string_view bytes) {
    if (!base::is_valid_utf8(bytes)) return std::unexpected(base::format_io_error(path, base::kInvalidUtf8Message));
    auto file = base::json::from_text<ProfilesFile>(bytes);
    if (!file) return std::unexpected(base::format_json_error(path, file.error()));
    std::vector<domain::Profile> stored;
    for (ProfileDto& dto : file->profiles) {
        if (!domain::is_profile_id(dto.id)) continue;
        stored.push_back(domain::Profile{std::move(dto.id), std::move(dto.name), dto.color});
    }
    return domain::normalize_profiles(std::move(stored));
}

}  // namespace

std::expected<std::vector<domain::Profile>, base::RepositoryError> FileProfileRepository::load() {
    auto bytes = base::read_bytes_if_exists(path_);
    if (!bytes) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(bytes.error())));
    if (!bytes->has_value()) return domain::normalize_profiles({});
    auto profiles = parse_profiles(path_, **bytes);
    if (!profiles) return std::unexpected(base::RepositoryError(base::ErrorKind::Damaged, std::move(profiles.error())));
    return std::move(*profiles);
}

StartProfiles load_profiles_at_start(const fs::path& path, const StoreContext& context) {
    StartProfiles start{domain::normalize_profiles({}), std::nullopt};
    const fs::path folders = path.parent_path() / "profiles";
    // Follows what the stores told of the file: what that means for the other profiles.
    const auto tell = [&](std::string_view what) {
        if (!context.notices || !context.set_aside_on_load) return;
        context.notices->push(
            fmt::format("{} Their folders in {} are kept as they were.", what, base::path_text(folders)));
    };
    const auto unread = [&](std::string why) {
        log()->warn("profiles: {}: only the default profile and this window's are listed", why);
        tell("Other profiles are not listed, and none can be added, renamed or removed, until the list of profiles "
             "can be read.");
        start.unread = std::move(why);
        return std::move(start);
    };
    std::error_code ec;
    const bool there = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    // A folder in the file's place is set aside here, and the file then counts as missing.
    auto bytes = read_for_load(path, context);
    if (!bytes) return unread(std::move(bytes.error()).message());
    const auto set_aside = [&] {
        tell("Other profiles are not listed until the list of profiles is repaired from its copy.");
        return std::move(start);
    };
    if (!bytes->has_value()) return there ? set_aside() : std::move(start);
    auto profiles = parse_profiles(path, **bytes);
    if (profiles) {
        start.profiles = std::move(*profiles);
        return start;
    }
    if (auto kept = set_aside_on_load(path, **bytes, context, profiles.error()); !kept) {
        return unread(std::move(kept.error()).message());
    }
    return set_aside();
}

std::expected<void, base::RepositoryError> FileProfileRepository::save(std::span<const domain::Profile> profiles) {
    ProfilesFile file;
    for (const domain::Profile& p : profiles) file.profiles.push_back(ProfileDto{p.id, p.name, p.color});
    return base::write_atomically(path_, base::json::to_pretty_text(file));
}

std::expected<void, base::RepositoryError> ProfileDirs::create(std::string_view id) {
    const fs::path dir = resolve_profile_dir(root_, id);
    if (const std::error_code ec = base::create_private_folders(dir)) {
        return std::unexpected(base::RepositoryError(base::ErrorKind::Io, base::format_io_error(dir, ec)));
    }
    return {};
}

std::expected<void, base::RepositoryError> ProfileDirs::remove(std::string_view id) {
    if (id == domain::kDefaultProfileId) return std::unexpected(base::RepositoryError(base::ErrorKind::Refused, "the default profile is kept"));
    const fs::path dir = resolve_profile_dir(root_, id);

    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::remove_all(dir, ec);  // nothing there, or not a folder: nothing can use it
        if (ec) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, base::format_io_error(dir, ec)));
        return {};
    }
    // A check that cannot run refuses like a held lock: deleting a folder that a window
    // may still be writing into loses that window's data.
    const auto refusal = [&](const fs::path& lock_file, const LockProbe& probe) -> std::optional<base::RepositoryError> {
        if (probe.kind == LockProbe::Held) return base::RepositoryError(base::ErrorKind::Refused, std::string(domain::kProfileInUseMessage));
        if (probe.kind == LockProbe::Unknown) return base::RepositoryError(base::ErrorKind::Io, base::format_io_error(lock_file, probe.error));
        return std::nullopt;
    };
    // Both locks are held until the folder has left its place, so that no window can start
    // working in it in between. Moved away first, then deleted: a window that was waiting
    // for a lock meanwhile starts in a new, empty folder of that name, and a deletion that
    // fails leaves no data there for a new profile of the same name to take up.
    HeldLock in_use;
    const fs::path in_use_file = dir / kProfileInUseFile;
    if (auto refused = refusal(in_use_file, lock_exclusively(in_use_file, in_use))) return std::unexpected(*refused);
    HeldLock window;
    const fs::path lock_file = dir / kProfileLockFile;
    if (auto refused = refusal(lock_file, lock_exclusively(lock_file, window))) return std::unexpected(*refused);
    const fs::path removed =
        dir.parent_path() / fmt::format("{}{}.{}", kRemovedFolderPrefix, dir.filename().string(), base::random_hex(8));
    fs::rename(dir, removed, ec);
    if (ec) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, base::format_io_error(dir, ec)));
    window = HeldLock();
    in_use = HeldLock();
    fs::remove_all(removed, ec);
    if (ec) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, base::format_io_error(removed, ec)));
    return {};
}

bool ProfileDirs::is_in_use(std::string_view id) {
    const fs::path dir = resolve_profile_dir(root_, id);
    return held_elsewhere(dir / kProfileLockFile) || held_elsewhere(dir / kProfileInUseFile);
}

}  // namespace sf::storage

namespace sf::storage {

std::error_code prepare_profile_folders(const fs::path& data_root, const fs::path& profile_dir,
                                        const fs::path& settings_file) {
    const std::error_code made = base::create_private_folders(profile_dir);
    for (const fs::path& folder : {data_root, data_root / "profiles", data_root / "blocker", profile_dir,
                                   profile_dir / "webview", profile_dir / "content-filters", profile_dir / "extensions",
                                   profile_dir / domain::kExtensionStateFolder, settings_file.parent_path()}) {
        if (!folder.empty()) base::tighten_folder(folder);
    }
    return made;
}

std::expected<HeldLock, int> detail::take_window_lock(const fs::path& dir, std::string_view name, int operation,
                                                      bool create_folder, const std::function<void()>& on_busy) {
    const fs::path path = dir / name;
    // Others hold a window's lock file only for an instant (the profiles section showing
    // which profiles are open, a removal's check), or while they move the folder away: a
    // lock found taken is tried again for about 30 ms before it counts as another window's.
    constexpr int kTries = 6;
    auto wait = std::chrono::milliseconds(1);
    for (int attempt = 1;; ++attempt) {
        if (create_folder) {
            if (const std::error_code made = base::create_private_folders(dir)) return std::unexpected(made.value());
        }
        HeldLock lock(open_lock_file(path, true));
        if (!lock.held()) {
            // The folder made above was moved away again before the file could be made.
            if (errno == ENOENT && create_folder && attempt < kTries) continue;
            return std::unexpected(errno);
        }
        if (flock_retrying(lock.fd(), operation | LOCK_NB) == 0) {
            // Got after a removal moved the folder away: that file is no longer the profile's.
            if (still_at(lock.fd(), path)) return lock;
            if (attempt == kTries) return std::unexpected(ENOENT);
            continue;
        }
        const int error = errno;
        if (error != EWOULDBLOCK || attempt == kTries) return std::unexpected(error);
        lock = HeldLock();
        if (on_busy) {
            on_busy();
        } else {
            std::this_thread::sleep_for(wait);
            wait *= 2;
        }
    }
}

std::optional<ProfileLock> acquire_profile_lock(const fs::path& profile_dir) {
    auto taken = detail::take_window_lock(profile_dir, kProfileLockFile, LOCK_EX, true);
    if (!taken) {
        if (taken.error() != EWOULDBLOCK) {
            log()->warn("profile lock in {}: {}", base::path_text(profile_dir), base::os_error_text(taken.error()));
        }
        return std::nullopt;
    }
    return std::move(*taken);
}

std::optional<ProfileInUse> hold_profile_in_use(const fs::path& profile_dir) {
    auto taken = detail::take_window_lock(profile_dir, kProfileInUseFile, LOCK_SH, false);
    if (!taken) {
        log()->warn("profile in use mark in {}: {}", base::path_text(profile_dir), base::os_error_text(taken.error()));
        return std::nullopt;
    }
    return std::move(*taken);
}

}  // namespace sf::storage
