#include "reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sf/base/log.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/process/child.hpp"

namespace sf::process {

namespace {

// The children this process started and must wait for, and the one thread that does.
//
// Why one thread of the process and not a job of a window: the children are further
// windows, which keep running when the window that started them closes, so no window can
// wait for them to end; and a job per child would hold a place of its window's bounded
// job runner for as long as that other window stays open. The thread sleeps in poll() on
// a pidfd per child and an eventfd that wakes it for a new child or the stop; it is
// joined when the process's statics go (a process that ends through _exit leaves its
// remaining children to init, which reaps them).
class Reaper {
public:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    // The thread goes first; the children's pidfds are closed before the eventfd.
    ~Reaper() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }

    void watch(pid_t pid) {
        // Without pidfds (kernels before 5.3) the child is looked at once a second.
        // (glibc's wrapper is declared without C linkage in some versions: the system call.)
        base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        std::lock_guard lock(mutex_);
        children_.push_back(Child{pid, std::move(fd)});
        if (!thread_.joinable()) {
            try {
                thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
            } catch (const std::system_error& e) {
                base::logger("infrastructure::profiles")->warn("new window {}: no thread to wait for it: {}", pid, e.what());
                return;
            }
        }
        wake();
    }

private:
    struct Child {
        pid_t pid;
        base::UniqueFd fd;  // its pidfd, or none
    };

    void wake() const {
        if (!wake_) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }

    // Reaps the children that ended; keeps the others.
    void reap() {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](const Child& child) {
            int status = 0;
            pid_t got;
            do {
                got = ::waitpid(child.pid, &status, WNOHANG);
            } while (got < 0 && errno == EINTR);
            if (got == 0) return false;  // still running
            // A window that crashed leaves no word of its own: its opener's log tells.
            if (got > 0 && WIFSIGNALED(status))
                base::logger("infrastructure::profiles")
                    ->warn("window {} ended by signal {}", child.pid, WTERMSIG(status));
            return true;  // reaped, or no longer our child: its pidfd is closed with it
        });
    }

    void run(std::stop_token stop) {
        std::stop_callback on_stop(stop, [this] { wake(); });
        std::vector<pollfd> fds;
        while (!stop.stop_requested()) {
            bool unwatched = false;
            fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
            {
                std::lock_guard lock(mutex_);
                for (const Child& child : children_) {
                    if (child.fd) {
                        fds.push_back(pollfd{child.fd.get(), POLLIN, 0});
                    } else {
                        unwatched = true;
                    }
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), unwatched || !wake_ ? 1000 : -1);
            if (ready < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
            }
            reap();
        }
    }

    const base::UniqueFd wake_;
    std::mutex mutex_;
    std::vector<Child> children_;
    std::jthread thread_;
};

Reaper& reaper() {
    static Reaper instance;
    return instance;
}

}  // namespace

void reap_when_done(pid_t pid) { reaper().watch(pid); }

}  // namespace sf::process
