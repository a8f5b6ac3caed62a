/*
 * Puts a downloaded release asset, after its SHA-256 matches, in place of the running program or
 * its AppImage. download_and_install fetches the body, and install_downloaded verifies it and
 * picks the installer by release kind. Each installer writes a temporary file, fsyncs and chmods
 * it, then renames it over the target, so the target is replaced in one step or not at all.
 * TempFile and StagingDir remove what they made unless released. run_update_install is the body of
 * an install thread and sends its outcome as InstallFinished.
 */
#include "sf/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "sf/base/codec.hpp"
#include "sf/base/fd_io.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/updater/platform.hpp"
#include "sf/updater/staging.hpp"

namespace sf::updater {

namespace {

// Random names tried before giving up, for files and staging folders alike.
constexpr int kNameAttempts = 1000;

// Six characters from 62 letters and digits, one per random byte.
std::string random_suffix() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t bytes[6];
    base::random_fill(bytes, sizeof bytes);
    std::string out;
    for (std::uint8_t b : bytes) out += alphabet[b % alphabet.size()];
    return out;
}

std::string errno_text(int e) { return base::os_error_text(e); }

std::unexpected<UpdateError> io_error(std::string text) {
    return std::unexpected(UpdateError(UpdateErrorKind::Io, std::move(text)));
}

// A new file of ours, removed again unless released.
class TempFile {
public:
    TempFile() = default;
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)) {}
    // Move assignment swaps, so the file this object held is closed and unlinked when the
    // moved-from object is destroyed.
    TempFile& operator=(TempFile&& o) noexcept {
        std::swap(path_, o.path_);
        std::swap(fd_, o.fd_);
        return *this;
    }
    // Closes before unlinking; an empty path, after release or a move, leaves the file on disk.
    ~TempFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    int close() { return fd_.close(); }
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
    base::UniqueFd fd_;
};

// "{prefix}XXXXXX" in `dir`, created exclusively; an errno-style failure text.
std::expected<TempFile, std::string> create_temp_file(const std::filesystem::path& dir, std::string_view prefix) {
    // Only a name collision (EEXIST) leads to another try; O_EXCL never opens an existing file,
    // and mode 0600 keeps the file private until fill.
    for (int i = 0; i < kNameAttempts; ++i) {
        auto path = dir / (std::string(prefix) + random_suffix());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile(std::move(path), fd);
        if (errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    return std::unexpected(std::string("too many temporary files exist"));
}

int write_all(int fd, std::string_view bytes) {
    if (const int e = base::write_all(fd, bytes); e != 0) return e;
    // The rename that follows must not expose a file whose blocks are not on disk yet.
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes, closes and sets mode 0755.
std::expected<void, std::string> fill(TempFile& file, std::string_view body) {
    if (int e = write_all(file.fd(), body); e != 0) return std::unexpected(fmt::format("writing {}: {}", file.path().string(), errno_text(e)));
    if (int e = file.close(); e != 0) return std::unexpected(fmt::format("writing {}: {}", file.path().string(), errno_text(e)));
    // 0755 makes the staged file executable; replace_executable later sets the target's own mode.
    if (::chmod(file.path().c_str(), 0755) != 0) {
        return std::unexpected(fmt::format("chmod {}: {}", file.path().string(), errno_text(errno)));
    }
    return {};
}

InstallResult install_executable(const UpdaterConfig& config, const Release& release, std::string_view body) {
    // The target is config.executable when set, else the program path recorded at start-up.
    std::optional<std::filesystem::path> exe = config.executable;
    if (!exe) {
        if (auto recorded = program_path()) exe = *recorded;
    }
    std::optional<TempFile> file;
    // A file beside the executable comes first, since a rename within one folder needs no copy.
    if (exe && exe->has_parent_path()) {
        if (auto made = create_temp_file(exe->parent_path(), release.staging_prefix)) file = std::move(*made);
    }
    // A program folder we cannot write to: stage in the temporary folder instead.
    std::optional<StagingDir> staging;
    if (!file) {
        auto dir = create_staging_dir(release.staging_prefix);
        if (!dir) return std::unexpected(dir.error());
        staging.emplace(std::move(*dir));
        auto made = create_temp_file(staging->path(), release.staging_prefix);
        if (!made) return io_error("creating staging file: " + made.error());
        file = std::move(*made);
    }
    if (auto filled = fill(*file, body); !filled) return io_error(std::move(filled.error()));
    // When no executable path is known, program_path's error is returned only after the body was
    // written; on every failure return the staged file and folder are removed.
    if (!exe) return std::unexpected(program_path().error().prefixed("replacing executable: "));
    if (auto replaced = replace_executable(file->path(), *exe, release.staging_prefix); !replaced) {
        return std::unexpected(replaced.error().prefixed("replacing executable: "));
    }
    // An empty path means no installer to run at exit.
    return std::optional<std::filesystem::path>{};
}

InstallResult install_appimage(const UpdaterConfig& config, const Release& release, std::string_view body) {
    // A given executable path is mapped to its AppImage, else the running AppImage is used; having
    // none refuses the install as Unsupported.
    auto appimage = config.executable ? appimage_path_for(*config.executable) : appimage_path();
    if (!appimage) return std::unexpected(UpdateError(UpdateErrorKind::Unsupported, "not running from an AppImage"));
    if (!appimage->has_parent_path()) return io_error(fmt::format("bad AppImage path {}", appimage->string()));
    const auto dir = appimage->parent_path();
    auto file = create_temp_file(dir, release.staging_prefix);
    if (!file) return io_error(fmt::format("creating a file in {}: {}", dir.string(), file.error()));
    if (auto filled = fill(*file, body); !filled) return io_error(std::move(filled.error()));
    // The temporary file was made in the AppImage's own folder, so the rename replaces it in one
    // step.
    if (::rename(file->path().c_str(), appimage->c_str()) != 0) {
        return io_error(fmt::format("replacing {}: {}", appimage->string(), errno_text(errno)));
    }
    // After the rename the temporary name no longer exists; releasing stops the destructor from
    // unlinking that path.
    file->release();
    return std::optional<std::filesystem::path>{};
}

}  // namespace

StagingDir::~StagingDir() {
    // Removal errors are ignored.
    if (!path_.empty()) (void)remove_tree(path_);
}

std::expected<StagingDir, UpdateError> create_staging_dir(std::string_view prefix) {
    std::error_code ec;
    const auto root = std::filesystem::temp_directory_path(ec);
    if (ec) return io_error("creating staging directory: " + errno_text(ec.value()));
    for (int i = 0; i < kNameAttempts; ++i) {
        auto path = root / (std::string(prefix) + random_suffix());
        // Mode 0700; as with files, only a name collision leads to another try.
        if (::mkdir(path.c_str(), 0700) == 0) return StagingDir(std::move(path));
        if (errno != EEXIST) return io_error("creating staging directory: " + errno_text(errno));
    }
    return io_error("creating staging directory: too many temporary files exist");
}

std::expected<void, UpdateError> verify_sha256(std::string_view body, std::string_view expected) {
    // An empty digest refuses the install rather than skipping the check.
    if (expected.empty()) {
        return std::unexpected(UpdateError(UpdateErrorKind::Refused, "release asset has no sha256; refusing to install"));
    }
    const std::string actual = base::hex_lower(base::sha256(body));
    // The computed digest is 64 lower-case hex characters; the expected text must have the same
    // length and match ignoring case, so upper-case text of the right length passes.
    if (expected.size() != actual.size() || !base::ascii_iequals(expected, actual)) {
        return std::unexpected(
            UpdateError(UpdateErrorKind::Damaged, fmt::format("checksum mismatch (expected {}, got {})", expected, actual)));
    }
    return {};
}

std::expected<void, UpdateError> replace_executable(const std::filesystem::path& verified,
                                                    const std::filesystem::path& executable, std::string_view prefix) {
    std::error_code ec;
    // canonical resolves symbolic links, so the real file is replaced rather than a link to it,
    // and its permission bits (mode & 07777) carry over to the new file.
    const auto target = std::filesystem::canonical(executable, ec);
    if (ec) return io_error(fmt::format("{}: {}", executable.string(), errno_text(ec.value())));
    struct stat target_stat {};
    if (::stat(target.c_str(), &target_stat) != 0) return io_error(fmt::format("{}: {}", target.string(), errno_text(errno)));
    const mode_t mode = target_stat.st_mode & 07777;
    const auto dir = target.parent_path();

    // Already beside the target: one rename is all it takes.
    std::filesystem::path source = verified;
    std::optional<TempFile> copy;
    const auto verified_dir = std::filesystem::canonical(verified.parent_path(), ec);
    // rename works only within one file system, so a file staged in another folder is first copied
    // into a new temporary file beside the target.
    if (ec || verified_dir != dir) {
        base::UniqueFd in(::open(verified.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return io_error(fmt::format("{}: {}", verified.string(), errno_text(errno)));
        auto made = create_temp_file(dir, prefix);
        if (!made) return io_error(fmt::format("{}: {}", dir.string(), made.error()));
        copy = std::move(*made);
        char buffer[1 << 16];
        int failure = 0;
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            // Reads interrupted by a signal are retried; a read error or end of file ends the
            // loop, with any error kept in failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = errno;
            if (n <= 0) break;
            if (int e = write_all(copy->fd(), std::string_view(buffer, static_cast<std::size_t>(n))); e != 0) {
                failure = e;
                break;
            }
        }
        in.reset();
        // The close result is checked as well when the copy itself succeeded.
        if (failure == 0) failure = copy->close();
        if (failure != 0) return io_error(fmt::format("{}: {}", copy->path().string(), errno_text(failure)));
        source = copy->path();
    }
    if (::chmod(source.c_str(), mode) != 0) return io_error(fmt::format("{}: {}", source.string(), errno_text(errno)));
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return io_error(fmt::format("{}: {}", target.string(), errno_text(errno)));
    }
    // Once renamed, the copy is kept; the verified file passed in is left to its owner.
    if (copy) copy->release();
    return {};
}

InstallResult install_downloaded(const UpdaterConfig& config, const Release& release, std::string_view body) {
    // The checksum is verified before any file is written.
    if (auto verified = verify_sha256(body, release.asset.sha256); !verified) return std::unexpected(std::move(verified.error()));
    switch (release.kind) {
        case InstallKind::Executable: return install_executable(config, release, body);
        case InstallKind::AppImage: return install_appimage(config, release, body);
        // Msi falls through to the Unsupported error below.
        case InstallKind::Msi: break;
    }
    return std::unexpected(UpdateError(UpdateErrorKind::Unsupported, "installer packages are not supported on this platform"));
}

InstallResult download_and_install(const UpdaterConfig& config, const Release& release) {
    const Fetcher fetch = config.fetch ? config.fetch : http_fetcher();
    auto body = fetch(FetchRequest{release.asset.url, config.user_agent(), config.install_limits});
    if (!body) {
        const FetchError& e = body.error();
        // Request-stage failures name the URL, body failures the asset name.
        if (e.stage == FetchError::Stage::Request) {
            return std::unexpected(UpdateError(e.net, fmt::format("request to {} failed: {}", release.asset.url, e.message)));
        }
        return std::unexpected(UpdateError(e.net, fmt::format("downloading {}: {}", release.asset.name, e.message)));
    }
    // Checked again after the fetch, since a fetcher from config.fetch need not honour max_body.
    if (config.install_limits.max_body != 0 && body->size() > config.install_limits.max_body) {
        return std::unexpected(UpdateError(net::http::ErrorKind::TooLarge,
                                           fmt::format("downloading {}: the response body is larger than {} bytes",
                                                       release.asset.name, config.install_limits.max_body)));
    }
    return install_downloaded(config, release, *body);
}

void run_update_install(const UpdaterConfig& config, Release release, const base::Sender<UpdaterMessage>& sender,
                        const base::RepaintHook& repaint) {
    // The hook is called after sending, whether the install worked or not.
    sender.send(UpdaterMessage{UpdaterMessage::InstallFinished{download_and_install(config, release)}});
    repaint();
}

}  // namespace sf::updater
