#pragma once
// The private window's temporary data folder and the sweep of folders that earlier
// private windows left behind. Log target `infrastructure::private_data`.
//
// The folder lies in TMPDIR (else /tmp) and is named
// "sailing-fireflies-private-{pid}-{16 lower-case hex digits}", the digits from the OS's
// random source. It is made exclusively with mode 0700 (never an existing folder, which
// someone else could have prepared), and checked to be a real folder of this user.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "sf/application/actions.hpp"
#include "sf/application/extension_lists.hpp"

namespace sf::storage {

using application::kNotInPrivateWindow;

// The installer of a private window's extension and user-script lists: installs are
// refused with "Not available in a private window." (Refused); removing and pruning do
// nothing.
class PrivateInstaller final : public application::ExtensionInstaller, public application::UserScriptInstaller {
public:
    std::expected<domain::InstalledExtension, application::InstallError> install(const application::InstallSource&) override {
        return std::unexpected(refusal());
    }
    std::expected<domain::UserScript, application::InstallError> install(std::string_view) override {
        return std::unexpected(refusal());
    }
    std::expected<void, application::InstallError> remove(std::string_view) override { return {}; }
    void prune(std::span<const domain::InstalledExtension>) override {}
    void prune(std::span<const domain::UserScript>) override {}

private:
    static application::InstallError refusal() {
        return application::InstallError(application::InstallErrorKind::Refused, std::string(kNotInPrivateWindow));
    }
};

inline constexpr std::string_view kPrivateDirPrefix = "sailing-fireflies-private-";

// TMPDIR when set and not empty, else "/tmp".
std::filesystem::path system_temp_dir();

// How the folder is removed; tests inject failures. Returns the failure, if any; a folder
// that does not exist is no failure.
using Remover = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_recursively(const std::filesystem::path& path);

class PrivateDataDir {
public:
    // Makes a new folder (retrying with a new suffix when the name exists). The error is
    // the I/O error's text (Io; Refused when the name turned out to be someone else's
    // folder or no folder); the start-up puts "no temporary folder for the private window"
    // around it.
    static std::expected<PrivateDataDir, base::RepositoryError> create();
    // Makes it in `temp_dir` (tests).
    static std::expected<PrivateDataDir, base::RepositoryError> create_in(const std::filesystem::path& temp_dir);

    // No folder (a window that is not private).
    PrivateDataDir() = default;
    PrivateDataDir(PrivateDataDir&& other) noexcept;
    PrivateDataDir& operator=(PrivateDataDir&& other) noexcept;
    PrivateDataDir(const PrivateDataDir&) = delete;
    PrivateDataDir& operator=(const PrivateDataDir&) = delete;
    // Removes the folder: up to 21 attempts `retry_delay` apart (100 ms), then the warning
    // "private data {}: {}". A folder already gone is no failure and logs nothing.
    ~PrivateDataDir();

    const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

    // Tests shorten the wait and inject failures.
    void set_removal(Remover remover, std::chrono::milliseconds retry_delay);

private:
    explicit PrivateDataDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove_now();

    std::optional<std::filesystem::path> path_;
    Remover remover_ = remove_recursively;
    std::chrono::milliseconds retry_delay_{100};
};

// Removes the folders in the temporary folder whose name has the prefix and a process id
// that no longer runs (0 and negative ids never run; this process's id and running ones
// stay; names that are not of the form "{prefix}{u32}-..." are left alone). Only entries
// of this user are touched. Each failure logs "private data {}: {}" and the sweep goes on.
void remove_stale_private_dirs();
void remove_stale_private_dirs_in(const std::filesystem::path& temp_dir);

// Whether a process with that id exists (a signal-0 probe succeeds or fails only for
// lack of permission); ids of 0 or below never do.
bool process_exists(pid_t pid) noexcept;

}  // namespace sf::storage
