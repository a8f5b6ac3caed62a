/*
 * Writes every byte to a descriptor, continuing after partial writes and retrying EINTR; returns
 * 0, or the errno of the failing write.
 */
#include "sf/base/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sf::base {

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace sf::base
