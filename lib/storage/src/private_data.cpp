/*
 * Throwaway folders for private browsing data, kept in the system temporary folder.
 * PrivateDataDir::create_in makes a folder named from the private prefix, this process's id and
 * random hex, checks that this user owns it, and sets mode 0700. The object owns the path: its
 * destructor, and assignment over it, remove the folder with retries, and a move hands ownership
 * to the new object. remove_stale_private_dirs_in clears folders of the same name form left by
 * processes that are no longer running and that belong to this user.
 */
#include "sf/storage/private_data.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "sf/base/codec.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"

namespace sf::storage {

namespace fs = std::filesystem;

namespace {

auto log() {
    static const auto logger = base::logger("infrastructure::private_data");
    return logger;
}

// Up to 21 tries with retry_delay_ between them, so at most 20 sleeps.
constexpr int kRemovalAttempts = 21;

// The process id in a folder name: "{prefix}{digits}-...", digits a u32 with an optional
// leading "+". None for names of any other form.
std::optional<std::uint32_t> pid_in_name(std::string_view name) {
    if (!base::is_valid_utf8(name) || name.size() < kPrivateDirPrefix.size() || !name.starts_with(kPrivateDirPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(kPrivateDirPrefix.size());
    const auto dash = rest.find('-');
    // A dash at position 0 means there are no digits at all.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    std::string_view digits = rest.substr(0, dash);
    // One leading '+' is allowed: "{prefix}+123-ab" gives 123, while "{prefix}12x-ab" gives none
    // because from_chars stops before 'x'. A value too large for u32 also gives none.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// TMPDIR is used when it is set and not empty; otherwise "/tmp".
fs::path system_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

std::error_code remove_recursively(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
}

// Signal 0 only checks whether the process exists. EPERM means it exists but belongs to another
// user. A pid of zero or below would address process groups, so it gives false.
bool process_exists(pid_t pid) noexcept {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::expected<PrivateDataDir, base::RepositoryError> PrivateDataDir::create() { return create_in(system_temp_dir()); }

std::expected<PrivateDataDir, base::RepositoryError> PrivateDataDir::create_in(const fs::path& temp_dir) {
    using base::RepositoryError;
    std::error_code ec;
    fs::create_directories(temp_dir, ec);
    if (ec) return std::unexpected(RepositoryError(base::format_io_error(temp_dir, ec)));
    // Only a name that already exists leads to a new random try; any other mkdir error ends the
    // search.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const fs::path path =
            temp_dir / (std::string(kPrivateDirPrefix) + std::to_string(::getpid()) + "-" + base::random_hex(8));
        // Exclusive: a folder of that name made by anyone else is never taken over.
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(RepositoryError(base::format_io_error(path, errno)));
        }
        // Constructed before the checks so that an early return removes the new folder in its
        // destructor, except when path_ is reset below.
        PrivateDataDir dir(path);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(RepositoryError(base::format_io_error(path, errno)));
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            dir.path_.reset();  // not ours to remove
            return std::unexpected(
                RepositoryError(base::ErrorKind::Refused, base::format_io_error(path, "not a folder of this user")));
        }
        // The umask may have taken bits away; the folder is for this user alone.
        if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(RepositoryError(base::format_io_error(path, errno)));
        return dir;
    }
    // All 64 generated names were taken.
    return std::unexpected(RepositoryError(base::format_io_error(temp_dir, EEXIST)));
}

// The moved-from object has no path left, so its destructor removes nothing.
PrivateDataDir::PrivateDataDir(PrivateDataDir&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)),
      remover_(std::move(other.remover_)),
      retry_delay_(other.retry_delay_) {}

// This object's own folder is removed before it takes over the other's.
PrivateDataDir& PrivateDataDir::operator=(PrivateDataDir&& other) noexcept {
    if (this != &other) {
        remove_now();
        path_ = std::exchange(other.path_, std::nullopt);
        remover_ = std::move(other.remover_);
        retry_delay_ = other.retry_delay_;
    }
    return *this;
}

PrivateDataDir::~PrivateDataDir() { remove_now(); }

void PrivateDataDir::set_removal(Remover remover, std::chrono::milliseconds retry_delay) {
    remover_ = std::move(remover);
    retry_delay_ = retry_delay;
}

// path_ is cleared before the attempts, so a later call or the destructor does not try again. A
// set remover replaces remove_recursively. Failure after every attempt is only logged.
void PrivateDataDir::remove_now() {
    if (!path_) return;
    const fs::path path = std::move(*path_);
    path_.reset();
    std::error_code last;
    for (int attempt = 1; attempt <= kRemovalAttempts; ++attempt) {
        last = remover_ ? remover_(path) : remove_recursively(path);
        if (!last) return;
        if (attempt < kRemovalAttempts) std::this_thread::sleep_for(retry_delay_);
    }
    log()->warn("private data {}: {}", base::path_text(path), base::describe_io_error(last));
}

void remove_stale_private_dirs() { remove_stale_private_dirs_in(system_temp_dir()); }

void remove_stale_private_dirs_in(const fs::path& temp_dir) {
    std::error_code ec;
    fs::directory_iterator it(temp_dir, ec);
    if (ec) return;
    // This process's own folders are never touched.
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const auto pid = pid_in_name(path.filename().native());
        if (!pid || *pid == self) continue;
        // A value above the int32 range becomes negative, which process_exists reports as not
        // running.
        const auto signed_pid = static_cast<std::int32_t>(*pid);
        if (process_exists(signed_pid)) continue;
        // Another user's folder in a shared temporary folder is none of our business.
        struct stat st {};
        // lstat judges a link by itself rather than by its target. Entries that cannot be examined
        // are skipped.
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (auto failed = remove_recursively(path)) {
            log()->warn("private data {}: {}", base::path_text(path), base::describe_io_error(failed));
        }
    }
}

}  // namespace sf::storage
