#include "sf/extensions/extension_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "extension_files.hpp"
#include "sf/base/codec.hpp"
#include "sf/base/fd_io.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/base/files.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;

namespace {

const auto& log() {
    static const auto logger = base::logger("infrastructure::extensions");
    return logger;
}

std::string digest_id(std::string_view bytes) { return domain::ExtensionId::from_hash(base::sha256(bytes)); }

std::unexpected<InstallError> fail(InstallErrorKind kind, std::string text) {
    return std::unexpected(InstallError(kind, std::move(text)));
}
std::unexpected<InstallError> refused(std::string text) { return fail(InstallErrorKind::Refused, std::move(text)); }
std::unexpected<InstallError> io(std::string text) { return fail(InstallErrorKind::Io, std::move(text)); }
// A path the user gave: missing is the user's to hear as such.
std::unexpected<InstallError> path_error(const fs::path& path, const std::error_code& error) {
    const auto kind = error == std::errc::no_such_file_or_directory ? InstallErrorKind::NotFound : InstallErrorKind::Io;
    return fail(kind, base::format_io_error(path, error));
}

}  // namespace

std::string store_download_url(std::string_view origin, std::string_view id) {
    return fmt::format("{}/service/update2/crx?{}", origin,
                       url::form_serialize({{"response", "redirect"},
                                            {"prodversion", "140.0.0.0"},
                                            {"acceptformat", "crx2,crx3"},
                                            {"x", fmt::format("id={}&uc", id)}}));
}

namespace {

std::string too_large_text(const UnpackLimits& limits) {
    if (limits.max_bytes == UnpackLimits{}.max_bytes) return "the folder holds more than 1 GiB";
    return fmt::format("the folder holds more than {} bytes", limits.max_bytes);
}

struct FolderKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderKey&) const = default;
};

// One copy of a chosen folder. Links are followed, as the user chose the folder as it
// looks (Debian's extension folders are made of links into other packages), so what is
// read is bounded as a package is: in bytes and in entries, and a folder reached again
// from inside itself ends the copy instead of nesting copies without end.
class FolderCopy {
public:
    // `root`: the top of the copy; `top`: the folder copied from.
    FolderCopy(const UnpackLimits& limits, FolderKey root, FolderKey top) : limits_(limits), root_(root), open_{top} {}

    std::expected<void, InstallError> folder(const fs::path& source, const fs::path& destination) {
        std::error_code error;
        fs::directory_iterator it(source, error);
        if (error) return io(base::format_io_error(source, error));
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) return io(base::format_io_error(source, error));
            const fs::path& from = it->path();
            const fs::path name = from.filename();
            if (name == ".git" || name == ".svn" || name == ".hg") continue;
            struct stat st {};
            if (::stat(from.c_str(), &st) != 0) return io(base::format_io_error(from, errno));
            const fs::path to = destination / name;
            if (S_ISDIR(st.st_mode)) {
                const FolderKey key{st.st_dev, st.st_ino};
                // The folder being installed may hold the profile, and so the copy itself.
                if (key == root_) continue;
                if (std::ranges::find(open_, key) != open_.end()) {
                    return refused(fmt::format("{} leads back to a folder it is in", base::path_text(from)));
                }
                if (auto counted = count_entry(); !counted) return counted;
                fs::create_directory(to, error);
                if (error) return io(base::format_io_error(to, error));
                open_.push_back(key);
                auto copied = folder(from, to);
                open_.pop_back();
                if (!copied) return copied;
            } else if (S_ISREG(st.st_mode)) {
                if (auto counted = count_entry(); !counted) return counted;
                if (auto copied = file(from, to); !copied) return copied;
            } else {
                return refused(fmt::format("{} is not a file or a folder", base::path_text(from)));
            }
        }
        if (error) return io(base::format_io_error(source, error));
        return {};
    }

private:
    std::expected<void, InstallError> count_entry() {
        if (++entries_ > limits_.max_entries) {
            return refused(fmt::format("the folder holds more than {} entries", limits_.max_entries));
        }
        return {};
    }

    // Content and permission bits. What is read is checked again once open: the entry may
    // have been replaced (by a pipe, say, that would never end) since it was looked at.
    std::expected<void, InstallError> file(const fs::path& from, const fs::path& to) {
        const base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!in) return io(base::format_io_error(from, errno));
        return [&]() -> std::expected<void, InstallError> {
            struct stat st {};
            if (::fstat(in.get(), &st) != 0) return io(base::format_io_error(from, errno));
            if (!S_ISREG(st.st_mode)) {
                return refused(fmt::format("{} is not a file or a folder", base::path_text(from)));
            }
            if (static_cast<std::uint64_t>(st.st_size) > limits_.max_bytes - std::min(bytes_, limits_.max_bytes)) {
                return refused(too_large_text(limits_));
            }
            base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!out) return io(base::format_io_error(to, errno));
            auto written = [&]() -> std::expected<void, InstallError> {
                char buffer[65536];
                for (;;) {
                    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        return io(base::format_io_error(from, errno));
                    }
                    if (n == 0) break;
                    // A file may grow while it is read.
                    bytes_ += static_cast<std::uint64_t>(n);
                    if (bytes_ > limits_.max_bytes) return refused(too_large_text(limits_));
                    if (int e = base::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); e != 0) {
                        return io(base::format_io_error(to, e));
                    }
                }
                if (::fchmod(out.get(), st.st_mode & 0777) != 0) return io(base::format_io_error(to, errno));
                return {};
            }();
            if (int e = out.close(); e != 0 && written) return io(base::format_io_error(to, e));
            return written;
        }();
    }

    const UnpackLimits& limits_;
    FolderKey root_;
    std::vector<FolderKey> open_;
    std::uint64_t entries_ = 0, bytes_ = 0;
};

}  // namespace

std::expected<void, InstallError> copy_extension_folder(const fs::path& source, const fs::path& destination,
                                                        const UnpackLimits& limits) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return io(base::os_error_text(error.value()));
    struct stat root {};
    if (::stat(destination.c_str(), &root) != 0) return io(base::format_io_error(destination, errno));
    struct stat top {};
    if (::stat(source.c_str(), &top) != 0) return io(base::format_io_error(source, errno));
    FolderCopy copy(limits, FolderKey{root.st_dev, root.st_ino}, FolderKey{top.st_dev, top.st_ino});
    return copy.folder(source, destination);
}

std::string unpacked_extension_id(const fs::path& canonical_folder) {
    if (auto manifest = read_manifest(canonical_folder)) {
        if (auto key = manifest_str(*manifest, {"key"})) {
            if (auto decoded = base::base64_decode(*key)) return digest_id(*decoded);
        }
    }
    return digest_id(base::lossy_utf8(canonical_folder.native()));
}

FileExtensionInstaller::FileExtensionInstaller(fs::path extensions_folder, net::HttpFetch fetch, std::string store_origin,
                                               UnpackLimits limits)
    : folder_(std::move(extensions_folder)),
      fetch_(std::move(fetch)),
      store_origin_(std::move(store_origin)),
      limits_(limits) {}

std::expected<domain::InstalledExtension, InstallError> FileExtensionInstaller::install(
    const application::InstallSource& source) {
    if (const std::error_code error = base::create_private_folders(folder_)) return io(base::os_error_text(error.value()));
    switch (source.kind) {
        case application::InstallSource::Kind::Store: return install_from_store(source.text);
        case application::InstallSource::Kind::Package: return install_package(source.text);
        case application::InstallSource::Kind::Folder: return install_folder(source.text);
    }
    return refused("unknown install source");
}

std::expected<domain::InstalledExtension, InstallError> FileExtensionInstaller::install_from_store(std::string_view text) {
    const auto id = domain::ExtensionId::parse(text);
    if (!id) return refused(fmt::format("{} is not an extension id", text));
    auto body = fetch_(store_download_url(store_origin_, id->text()));
    if (!body) return fail(detail::download_failure_kind(body.error()), "Chrome Web Store: " + body.error().message);
    if (body->empty()) return fail(InstallErrorKind::NotFound, "the Chrome Web Store has no extension with this id");
    return unpack_crx(folder_, *body, id->text(), limits_);
}

std::expected<domain::InstalledExtension, InstallError> FileExtensionInstaller::install_package(const fs::path& path) {
    auto bytes = detail::read_file_bytes(path);
    if (!bytes) {
        const auto kind = bytes.error().kind() == base::ErrorKind::NotFound ? InstallErrorKind::NotFound : InstallErrorKind::Io;
        return fail(kind, base::format_io_error(path, bytes.error().message()));
    }
    return unpack_crx(folder_, *bytes, std::nullopt, limits_);
}

std::expected<domain::InstalledExtension, InstallError> FileExtensionInstaller::install_folder(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error) return path_error(path, error);
    if (!fs::is_regular_file(canonical / "manifest.json", error)) {
        return fail(InstallErrorKind::NotFound,
                    fmt::format("{} has no manifest.json: choose the extension's folder", base::path_text(canonical)));
    }
    const std::string id = unpacked_extension_id(canonical);
    auto lock = InstallLock::take(folder_, id);
    if (!lock) return std::unexpected(std::move(lock.error()));
    const fs::path staging = staging_folder(folder_, id);
    detail::remove_quietly(staging);
    if (auto copied = copy_extension_folder(canonical, staging, limits_); !copied) {
        detail::remove_quietly(staging);
        return std::unexpected(std::move(copied.error()));
    }
    auto installed = replace_installed_version(folder_, staging, id);
    if (!installed) detail::remove_quietly(staging);
    return installed;
}

std::expected<void, InstallError> FileExtensionInstaller::remove(std::string_view id) {
    // Only ever a folder named by an id, never a path made of whatever was passed.
    const auto parsed = domain::ExtensionId::parse(id);
    if (!parsed || parsed->text() != id) return refused(fmt::format("{} is not an extension id", id));
    std::error_code error;
    fs::remove_all(folder_ / std::string(id), error);
    if (error && error != std::errc::no_such_file_or_directory) return io(base::os_error_text(error.value()));
    // What the extension changed at run time (its rulesets, dynamic rules, registered
    // scripts) goes with it: a new install of the id starts afresh.
    if (auto removed = remove_extension_state(folder_.parent_path() / kExtensionStateFolder, id); !removed) {
        return io(removed.error().message());
    }
    return {};
}

namespace {

// The id an entry of the extensions folder belongs to: its own name, or the name of the
// staging folder, set-aside copy or lock file of an install of that id.
std::optional<std::string> owner_id(std::string_view name) {
    for (const std::string_view prefix : {std::string_view(".install-"), std::string_view(".replaced-")}) {
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    }
    if (name.ends_with(".lock")) name.remove_suffix(5);
    const auto id = domain::ExtensionId::parse(name);
    if (!id || id->text() != name) return std::nullopt;
    return std::string(name);
}

}  // namespace

void FileExtensionInstaller::prune(std::span<const domain::InstalledExtension> listed) {
    std::error_code error;
    fs::directory_iterator it(folder_, error);
    if (error) return;
    const std::vector<domain::InstalledExtension> list(listed.begin(), listed.end());
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        entries.push_back(it->path());
    }
    for (const fs::path& path : entries) {
        const std::string name = base::lossy_utf8(path.filename().native());
        if (const auto id = domain::ExtensionId::parse(name); id && domain::find_extension(list, id->text())) continue;
        const std::optional<std::string> owner = owner_id(name);
        std::error_code type_error;
        const bool folder = fs::is_directory(path, type_error);
        const bool lock_file = !folder && owner && name.ends_with(".lock");
        if (!folder && !lock_file) continue;
        // What an install of this id is working on right now stays. Otherwise the lock is
        // held while the folder goes, so that no install starts on it meanwhile; a lock
        // file left by an install that died goes with the lock.
        std::optional<InstallLock> lock;
        if (owner) {
            auto taken = InstallLock::take(folder_, *owner);
            if (!taken) continue;
            lock.emplace(std::move(*taken));
        }
        if (lock_file) continue;
        // An update that stopped between moving the working version aside and moving the
        // new one in left the set-aside copy as the only one of a listed extension.
        std::error_code installed_error;
        if (owner && name == ".replaced-" + *owner && domain::find_extension(list, *owner) &&
            fs::symlink_status(folder_ / *owner, installed_error).type() == fs::file_type::not_found) {
            std::error_code back;
            fs::rename(path, folder_ / *owner, back);
            if (back) {
                log()->warn("extensions: putting back {}: {}", base::path_text(path), base::os_error_text(back.value()));
            }
            continue;
        }
        std::error_code removal;
        fs::remove_all(path, removal);
        if (removal) {
            log()->warn("extensions: removing {}: {}", base::path_text(path), base::os_error_text(removal.value()));
        }
    }
}

}  // namespace sf::extensions
