#pragma once
// Broken invariants are programming errors: report and stop, as there is nothing sound
// to go on with.

#include <cstdio>
#include <cstdlib>

namespace sf::domain::detail {

[[noreturn]] inline void invariant_broken(const char* message) noexcept {
    std::fprintf(stderr, "invariant broken: %s\n", message);
    std::abort();
}

}  // namespace sf::domain::detail
