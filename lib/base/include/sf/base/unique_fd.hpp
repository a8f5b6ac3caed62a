#pragma once
// One owned file descriptor, closed when dropped: the one way descriptors are held here,
// so that no path out of a function (an early return, a failed step) leaks one.

#include <utility>

namespace sf::base {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over (to fdopendir, say), leaving this one empty.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor, if any, and takes `fd`; a failed close goes unreported.
    void reset(int fd = -1) noexcept;
    // Closes now and reports how that went: 0, or the errno of close(2); 0 when empty.
    // For a file just written, where a failed close can be the write's own late failure.
    // The descriptor is gone either way (Linux frees it even when close fails).
    int close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace sf::base
