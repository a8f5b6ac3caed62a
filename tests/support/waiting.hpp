#pragma once
// Waiting for something outside the test (a file, a process, a server's log, a window) that
// has no event of its own to wait on: the one place tests poll, always with a deadline.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace sf::test {

// Asks `done` every `interval` until it holds or `timeout` has passed; its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Whether the process is gone from /proc within `timeout`: ended and reaped (a zombie
// keeps its entry).
bool gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace sf::test
