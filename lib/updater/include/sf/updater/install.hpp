#pragma once
// Downloading a release's asset, verifying it by SHA-256 and putting it in the place of
// the program (its executable or its AppImage) with one rename.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sf/base/channel.hpp"
#include "sf/base/repaint.hpp"
#include "sf/updater/config.hpp"
#include "sf/updater/errors.hpp"
#include "sf/updater/release.hpp"

namespace sf::updater {

// A folder in the system's temporary folder, removed with its content when dropped unless
// kept.
class StagingDir {
public:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingDir& operator=(StagingDir&&) = delete;
    StagingDir(const StagingDir&) = delete;
    ~StagingDir();

    const std::filesystem::path& path() const noexcept { return path_; }
    // Leaves the folder in place and gives its path.
    std::filesystem::path keep() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

// "{prefix}" and 6 random letters and digits, made with mode 0700 in the temporary folder;
// "creating staging directory: {}" (Io) on failure.
std::expected<StagingDir, UpdateError> create_staging_dir(std::string_view prefix);

// Whether `expected` (hexadecimal, either case, not trimmed) is the SHA-256 of `body`;
// the error is "checksum mismatch" (Damaged) or, for an empty digest, "no sha256"
// (Refused).
std::expected<void, UpdateError> verify_sha256(std::string_view body, std::string_view expected);

// Puts the verified file in the place of `executable` (a symbolic link is followed to
// its target): a copy beside it with its permission bits, renamed over it, so the path
// names the old or the new program and never a half-written one. The copy is named by
// `prefix` and 6 random characters; a file already beside the target is renamed without
// copying. On failure (Io) the target is as it was and no copy is left beside it.
std::expected<void, UpdateError> replace_executable(const std::filesystem::path& verified,
                                                    const std::filesystem::path& executable, std::string_view prefix);

// Steps after the download: check the digest, then install by the release's kind.
InstallResult install_downloaded(const UpdaterConfig& config, const Release& release, std::string_view body);

// The whole install: download (config.fetch, else the program's HTTP layer), verify,
// install. Nothing replaces the program until the verified file is complete.
InstallResult download_and_install(const UpdaterConfig& config, const Release& release);

// The body of an install thread: install, send InstallFinished (dropped when the window is
// gone), then call the repaint hook either way.
void run_update_install(const UpdaterConfig& config, Release release, const base::Sender<UpdaterMessage>& sender,
                        const base::RepaintHook& repaint);

}  // namespace sf::updater
