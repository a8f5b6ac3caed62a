#pragma once
// Writing to a file descriptor, the one loop every module's file code shares.

#include <string_view>

namespace sf::base {

// Writes all of `bytes`, again after a short write or an interrupted call. Returns 0, or
// the errno of the write that failed.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace sf::base
