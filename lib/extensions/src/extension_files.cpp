/*
 * Reads whole files and descriptors into strings, turning errno into a RepositoryError that
 * carries only the system's text. read_file_text adds a UTF-8 check on top of read_file_bytes,
 * which opens the file and passes the descriptor to read_descriptor_bytes. The other helpers stand
 * alone: they map HTTP client failures to install error kinds, skip leading byte-order marks,
 * remove a tree while ignoring errors, and take a FileStamp from stat.
 */
#include "extension_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"

namespace sf::extensions::detail {

namespace {

// ENOENT becomes NotFound, so callers can tell a missing file from one that failed to read; every
// other errno becomes Io.
base::RepositoryError read_error(int e) {
    return base::RepositoryError(e == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Io, base::os_error_text(e));
}

}  // namespace

std::expected<std::string, base::RepositoryError> read_descriptor_bytes(int fd) {
    std::string bytes;
    struct stat st {};
    // For a regular file the size only sizes the first allocation; reading still runs to the end
    // of the file, so a file that grows or shrinks meanwhile is read as it is. Pipes and empty
    // files start with no reservation.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        // Reads 64 KiB at a time; a read interrupted by a signal is retried, and any other failure
        // ends the read with that errno.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_error(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<std::string, base::RepositoryError> read_file_bytes(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(read_error(errno));
    return read_descriptor_bytes(fd.get());
}

std::expected<std::string, base::RepositoryError> read_file_text(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    // The check covers the whole content, so one bad byte anywhere gives Damaged, and no partial
    // text is returned.
    if (!base::is_valid_utf8(*bytes)) {
        return std::unexpected(base::RepositoryError(base::ErrorKind::Damaged, std::string(base::kInvalidUtf8Message)));
    }
    return bytes;
}

application::InstallErrorKind download_failure_kind(const net::http::Error& error) noexcept {
    using K = net::http::ErrorKind;
    switch (error.kind) {
        case K::InvalidAddress:
        case K::UnsupportedScheme:
        case K::InsecureAddress:
        // These four kinds mean the client declined the address itself; every other kind counts as
        // a failed download.
        case K::RedirectRefused: return application::InstallErrorKind::Refused;
        default: return application::InstallErrorKind::Download;
    }
}


std::string_view strip_leading_boms(std::string_view text) noexcept {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    // Errors go into ignored, so a missing path or a failed removal is never reported to the
    // caller.
    std::filesystem::remove_all(path, ignored);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so the stamp describes the link's target.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<unsigned long long>(st.st_size);
    // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
    stamp.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace sf::extensions::detail
