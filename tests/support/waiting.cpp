#include "support/waiting.hpp"

#include <thread>

namespace sf::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        // What is waited for tells no one: looking again is the only way to see it.
        std::this_thread::sleep_for(interval);
    }
    return done();
}

}  // namespace sf::test
