#pragma once
// Child processes that this process talks to over pipes and ends itself (native-messaging
// hosts): started without a shell in a working folder of the caller's choice, standard
// input and output piped, standard error to /dev/null, no descriptor of this process
// other than those three (not the profile lock, not the X connection, not WebKit's
// sockets), default signal dispositions and an empty signal mask. Each child is ended and
// reaped by its own pid, never with waitpid(-1) and never through a SIGCHLD handler: GLib
// reaps WebKit's children by pid and must keep finding them.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sf/base/unique_fd.hpp"
#include "sf/process/errors.hpp"

namespace sf::process {

// A started child process. Dropping one that has not been reaped kills and reaps it, so no
// zombie outlives its owner.
class Child {
public:
    Child() = default;
    Child(pid_t pid, base::UniqueFd pidfd) noexcept : pid_(pid), pidfd_(std::move(pidfd)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), reaped_(other.reaped_) {}
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    // The process file descriptor: readable once the process has ended; -1 where the
    // kernel gives none.
    int pidfd() const noexcept { return pidfd_.get(); }
    bool reaped() const noexcept { return reaped_; }

    // Whether the process has ended (reaped or not) within the time; checks without
    // waiting for a zero time.
    bool wait_for_exit(std::chrono::milliseconds timeout) noexcept;
    // SIGKILL, through the process file descriptor when there is one; nothing once reaped
    // (the pid may then name another process). Failures are ignored.
    void kill() noexcept;
    // Waits for the process to end and collects it; its wait status, or none when it was
    // collected before.
    std::optional<int> reap() noexcept;
    // Collects the process if it has ended; true once it is collected.
    bool try_reap() noexcept;

private:
    pid_t pid_ = -1;
    base::UniqueFd pidfd_;
    bool reaped_ = false;
};

// A child with this process's ends of its standard input (write end, non-blocking) and
// standard output (read end, blocking), both close-on-exec.
struct PipedChild {
    Child process;
    base::UniqueFd input;
    base::UniqueFd output;
};

// Starts `program` with `arguments` (without the program name) in `working_folder`
// (this process's own when empty), with this process's environment. The error is the
// operating system's ("No such file or directory (os error 2)"), also when the working
// folder cannot be entered.
std::expected<PipedChild, ProcessError> spawn_piped(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const std::filesystem::path& working_folder);

// write(2) for a pipe whose reader may be gone: that case is the error EPIPE alone,
// whatever this process does with SIGPIPE (the signal it raises is blocked and taken
// back on this thread). Returns the bytes written or -1 with errno set.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) noexcept;

}  // namespace sf::process
