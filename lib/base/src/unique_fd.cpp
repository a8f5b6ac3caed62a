/*
 * Closes the held descriptor on reset or close, with any negative value meaning no descriptor is
 * held.
 */
#include "sf/base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace sf::base {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    // fd_ becomes -1 before closing, so a failed close is not retried; the error is returned as
    // errno.
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

}  // namespace sf::base
