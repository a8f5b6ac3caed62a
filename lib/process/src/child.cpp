#include "sf/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <thread>

#include "sf/base/text.hpp"
#include "spawn_setup.hpp"

extern char** environ;

namespace sf::process {

namespace fs = std::filesystem;

namespace {

// Through syscall(2): glibc 2.36 declares its wrappers without C linkage for C++.
int open_pidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int pidfd, int signal) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !reaped_) {
            kill();
            reap();
        }
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        reaped_ = other.reaped_;
    }
    return *this;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill();
        reap();
    }
}

bool Child::wait_for_exit(std::chrono::milliseconds timeout) noexcept {
    if (pid_ <= 0 || reaped_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pidfd_) {
            pollfd entry{pidfd_.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready > 0) return true;
            if (ready < 0 && errno == EINTR) continue;
            return false;
        }
        // Without a process file descriptor: look without collecting, a few times a second.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (left.count() <= 0) return false;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
}

void Child::kill() noexcept {
    if (pid_ <= 0 || reaped_) return;
    if (pidfd_) {
        signal_pidfd(pidfd_.get(), SIGKILL);
    } else {
        // Not collected yet, so the pid still names this child.
        ::kill(pid_, SIGKILL);
    }
}

std::optional<int> Child::reap() noexcept {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (got != pid_) return std::nullopt;
    return status;
}

bool Child::try_reap() noexcept {
    if (pid_ <= 0 || reaped_) return true;
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

namespace {

// Pipe ends land at 3 or above, so that placing them on 0 and 1 in the child can never
// overwrite one with the other, even when this process runs with a standard stream closed.
base::UniqueFd lift(int fd) noexcept {
    base::UniqueFd held(fd);
    if (fd >= 3) return held;
    return base::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));  // `held` then closes the low one
}

std::expected<std::pair<base::UniqueFd, base::UniqueFd>, int> make_pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    base::UniqueFd read_end = lift(ends[0]);
    base::UniqueFd write_end = lift(ends[1]);
    if (!read_end || !write_end) return std::unexpected(EMFILE);
    return std::pair{std::move(read_end), std::move(write_end)};
}

}  // namespace

std::expected<PipedChild, ProcessError> spawn_piped(const fs::path& program, const std::vector<std::string>& arguments,
                                                    const fs::path& working_folder) {
    detail::Argv argv(program, arguments);

    auto input = make_pipe();
    if (!input) return std::unexpected(ProcessError(input.error()));
    auto output = make_pipe();
    if (!output) return std::unexpected(ProcessError(output.error()));
    auto& [child_in, our_in] = *input;
    auto& [our_out, child_out] = *output;

    detail::SpawnSetup setup;
    setup.step(posix_spawn_file_actions_adddup2(setup.actions(), child_in.get(), 0));
    setup.step(posix_spawn_file_actions_adddup2(setup.actions(), child_out.get(), 1));
    setup.step(posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0));
    if (!working_folder.empty()) setup.step(posix_spawn_file_actions_addchdir_np(setup.actions(), working_folder.c_str()));
    setup.close_the_rest();
    int error = setup.error();
    pid_t pid = -1;
    if (error == 0) error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return std::unexpected(ProcessError(error));

    // Until the pid is collected nobody else can be given it, so the descriptor names this
    // child for sure.
    base::UniqueFd pidfd(open_pidfd(pid));
    PipedChild child{Child(pid, std::move(pidfd)), std::move(our_in), std::move(our_out)};
    // Only this side of the pipe: the child's end is its own open file and stays blocking.
    const int flags = ::fcntl(child.input.get(), F_GETFL);
    if (flags >= 0) ::fcntl(child.input.get(), F_SETFL, flags | O_NONBLOCK);
    return child;
}

ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) noexcept {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t written = 0;
    while ((written = ::write(fd, data, size)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    if (written < 0 && error == EPIPE && !was_pending) {
        // The SIGPIPE this write raised waits on this thread: take it before unblocking.
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

}  // namespace sf::process
