#pragma once
// Files that cannot be read, as a user meets them: mode 000. Tests run as root in CI, and
// root reads every file while it holds the capabilities that override file permissions;
// without them its open() fails with EACCES like anybody's. Capabilities belong to a
// thread, so a test drops them only where the reading happens:
// - `NoFileOverride` for the calling thread while it lives (the reads must run on it);
// - `without_file_override` for a program the test starts, through setpriv.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "sf/base/unique_fd.hpp"

namespace sf::test {

inline void make_unreadable(const std::filesystem::path& path) { ::chmod(path.c_str(), 0); }

class NoFileOverride {
public:
    NoFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~NoFileOverride() {
        // Raised again from the permitted set, which was never touched.
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    NoFileOverride(const NoFileOverride&) = delete;
    NoFileOverride& operator=(const NoFileOverride&) = delete;

    // Whether a mode 000 file now fails to open on this thread, as it must for the test to
    // mean anything (false where even that cannot be arranged).
    static bool works(const std::filesystem::path& unreadable_file) {
        if (sf::base::UniqueFd(::open(unreadable_file.c_str(), O_RDONLY | O_CLOEXEC))) return false;
        return errno == EACCES;
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// `argv` started without the capabilities that override file permissions (for root; any
// other user has none to drop).
inline std::vector<std::string> without_file_override(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> out = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace sf::test
