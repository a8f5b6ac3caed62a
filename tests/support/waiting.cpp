#include "support/waiting.hpp"

#include <filesystem>
#include <string>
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

bool gone(pid_t pid, std::chrono::milliseconds timeout) {
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    return wait_until([&] { return !std::filesystem::exists(entry); }, timeout, std::chrono::milliseconds(10));
}

}  // namespace sf::test
