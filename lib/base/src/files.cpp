#include "sf/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sf/base/codec.hpp"
#include "sf/base/fd_io.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"

namespace sf::base {

namespace fs = std::filesystem;

namespace {


// Longer names would overflow NAME_MAX once the prefix and suffix are added.
constexpr std::size_t kMaxNameInTemp = 200;

constexpr std::size_t kTempRandomBytes = 8;
constexpr std::string_view kTempSuffix = ".tmp";

fs::path temporary_path(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.size() > kMaxNameInTemp) name.resize(kMaxNameInTemp);
    return target.parent_path() / ("." + name + "." + random_hex(kTempRandomBytes) + std::string(kTempSuffix));
}

// Whether `name` is one that temporary_path gives: "." name "." random lower-case hex ".tmp".
bool is_temporary_name(std::string_view name) {
    constexpr std::size_t hex = kTempRandomBytes * 2;
    if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
    name.remove_prefix(1);
    name.remove_suffix(kTempSuffix.size());
    if (name.size() < hex + 2) return false;  // a name of at least one byte, a dot, the hex
    const std::string_view random = name.substr(name.size() - hex);
    const bool all_hex = std::ranges::all_of(random, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return all_hex && name[name.size() - hex - 1] == '.';
}

}  // namespace

std::string format_json_error(const fs::path& path, const json::Error& error) {
    return fmt::format("{}: {}", path_text(path), error.message);
}

std::expected<std::optional<std::string>, std::string> read_bytes_if_exists(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(format_io_error(path, errno));
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(format_io_error(path, errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<std::string>, std::string> read_text_if_exists(const fs::path& path) {
    auto bytes = read_bytes_if_exists(path);
    if (bytes && bytes->has_value() && !is_valid_utf8(**bytes)) {
        return std::unexpected(format_io_error(path, kInvalidUtf8Message));
    }
    return bytes;
}

std::error_code create_private_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (const std::error_code made = create_private_folders(parent)) return made;
    }
    // The umask can only take bits away from 0700, never add any.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
    if (!fs::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

void tighten_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 077) == 0) return;
    (void)::chmod(folder.c_str(), st.st_mode & 0700);
}

std::expected<void, RepositoryError> write_atomically(const fs::path& target, std::string_view bytes,
                                                           FileMode mode, Flush flush) {
    const auto failed = [](std::string message) {
        return std::unexpected(RepositoryError(ErrorKind::Io, std::move(message)));
    };
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        if (const std::error_code ec = create_private_folders(parent)) return failed(format_io_error(target, ec));
    }

    // A name of its own per save: two processes saving the same file at once must never
    // rename each other's half-written bytes into place.
    fs::path temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = temporary_path(target);
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode));
        if (raw < 0 && errno != EEXIST) break;
    }
    // Every failure names the file the user knows, never the hidden temporary one: what was
    // not saved is the target's data.
    if (raw < 0) return failed(format_io_error(target, errno));
    UniqueFd fd(raw);

    auto fail = [&](int error_number) -> std::expected<void, RepositoryError> {
        ::unlink(temporary.c_str());
        return failed(format_io_error(target, error_number));
    };
    if (const int e = write_all(fd.get(), bytes); e != 0) return fail(e);
    // Without this a crash soon after the rename can leave an empty or partial file under
    // the target's name on file systems that delay the data behind the metadata.
    if (flush == Flush::Yes && ::fsync(fd.get()) != 0) return fail(errno);
    if (const int e = fd.close(); e != 0) return fail(e);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

    // Makes the rename itself durable. The new file is already in place for every reader,
    // so a file system that cannot flush folders is no reason to report a failure.
    if (flush == Flush::No) return {};
    base::UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {};
}

std::size_t remove_interrupted_writes(const fs::path& folder, std::chrono::seconds min_age) {
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    // fdopendir takes over a descriptor of its own, so that `dir` stays ours to close.
    base::UniqueFd listing_fd(::dup(dir.get()));
    if (!listing_fd) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd.get()), ::closedir);
    if (!listing) return 0;
    listing_fd.release();  // closedir closes it
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!is_temporary_name(entry->d_name)) continue;
        // The entry itself, never what a symbolic link of that name points at; only a
        // plain file that no save can still be writing.
        struct stat st {};
        if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - modified < min_age) continue;
        if (::unlinkat(dir.get(), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace sf::base
