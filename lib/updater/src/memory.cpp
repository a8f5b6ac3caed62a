/*
 * Keeps small text values in files under a data folder: reading gives the trimmed UTF-8 contents
 * or none, and writing replaces a file's contents and only logs failures. read_last_update_check
 * builds on read_memory_file to read a stored count of seconds, the kind of value unix_now gives
 * for the current time.
 */
#include "sf/updater/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "sf/base/unique_fd.hpp"

namespace sf::updater {

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0 rather than wrapped
    // into a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Gives none when the file cannot be opened or read, holds more than 65536 bytes, is not UTF-8 or
// is blank after trimming; a file holding "  42\n" gives "42".
std::optional<std::string> read_memory_file(const std::filesystem::path& data_dir, std::string_view name) {
    const auto path = data_dir / name;
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // These files hold a number or a version; anything much larger is not ours.
        if (bytes.size() > 65536) return std::nullopt;
    }
    fd.reset();
    if (!base::is_valid_utf8(bytes)) return std::nullopt;
    const auto trimmed = base::trim(bytes);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A leading '+' is accepted, so "+42" and "42" both give 42; the remaining digits go to
// base::parse_u64.
std::optional<std::uint64_t> read_last_update_check(const std::filesystem::path& data_dir) {
    auto text = read_memory_file(data_dir, kLastUpdateCheckFile);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    return base::parse_u64(digits);
}

// Errors are logged at debug level and not returned. The file is created owner-only (0600) and
// truncated on open, so a write that fails midway leaves only the part already written.
void write_memory_file(const std::filesystem::path& data_dir, std::string_view name, std::string_view text) {
    static const auto log = base::logger("updater::memory");
    const auto path = data_dir / name;
    if (const std::error_code ec = base::create_private_folders(data_dir)) {
        log->debug("writing {}: {}", path.string(), base::os_error_text(ec.value()));
        return;
    }
    const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        log->debug("writing {}: {}", path.string(), base::os_error_text(errno));
        return;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked; the loop resumes from done until all of text is
    // written or an error other than EINTR stops it.
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log->debug("writing {}: {}", path.string(), base::os_error_text(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace sf::updater
