// sf-test-relay, the program a person starts to try sync by hand: it prints its address
// first, serves two devices of a group, and stops cleanly on SIGTERM.
#include "sf/base/unique_fd.hpp"
#include "sf/net/http.hpp"
#include "sf/sync/sync_round.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

using namespace sf::sync;

namespace {

// The program with its standard output on a pipe; stopped and reaped when the object goes.
class RelayProgram {
public:
    // Starts the built relay with its standard output on a pipe and keeps the read end in out_. If
    // the pipe cannot be made, no process is started and pid_ stays -1. If posix_spawn fails, pid_
    // is reset to -1.
    explicit RelayProgram(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        out_.reset(fds[0]);
        // The parent's copy of the write end closes when the constructor returns, leaving the
        // child's dup2'd standard output as the only writer. After that, a read on out_ sees end
        // of file once the program exits, instead of blocking forever.
        const sf::base::UniqueFd child_end(fds[1]);  // the child's stdout, only the child's once it runs
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_end.get(), STDOUT_FILENO);
        // posix_spawn does not search PATH, so argv[0] must be the built program's full path.
        args.insert(args.begin(), SF_BINARY_DIR "/tests/sync/sf-test-relay");
        std::vector<char*> argv;
        // The argv pointers point into args, which stays alive until posix_spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RelayProgram() {
        // The process is killed and reaped only if stop() has not already reaped it, because
        // stop() sets pid_ to -1.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The first line it writes, waiting at most 20 s.
    std::string first_line() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each poll waits at most 100 ms, so the 20 s deadline is checked even when the program
        // writes nothing.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
            // End of file or a read error means no more output will come, so whatever was gathered
            // is returned.
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        // With no newline, find gives npos and substr returns everything read, possibly empty. The
        // caller's starts_with check then fails and prints it.
        return line.substr(0, line.find('\n'));
    }

    // Sends SIGTERM and gives the exit status, or -1.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Only a normal exit gives a status. Death by a signal gives -1, so 0 proves the relay's
        // sigwait returned and main ended normally.
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    sf::base::UniqueFd out_;
};

}  // namespace

TEST(RelayProgram, PrintsItsAddressServesAGroupAndStopsOnSigterm) {
    sf::net::http::global_init();
    RelayProgram program({});
    const std::string address = program.first_line();
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;

    // A and B share the key and the address, so B can open the record that A sealed.
    const SyncKey key = generate_sync_key();
    const SyncConfig a{*DeviceId::parse("a"), "A", address, key};
    const SyncConfig b{*DeviceId::parse("b"), "B", address, key};
    DeviceRecord record{a.device, "A", 1, {}, {}, {}, sf::domain::Settings::defaults()};
    record.bookmarks.apply_bookmark(
        sf::domain::Bookmark{sf::domain::parse_navigable_url("https://shared.example/").value(), "Shared", 1});
    ASSERT_TRUE(run_sync_round(RelayClient::create(a), record).records);
    const SyncOutcome seen_by_b = run_sync_round(RelayClient::create(b), DeviceRecord{b.device, "B", 1, {}, {}, {}, sf::domain::Settings::defaults()});
    ASSERT_TRUE(seen_by_b.records) << seen_by_b.records.error().text;
    // A round returns the other devices' records only, so B sees just A's.
    ASSERT_EQ(seen_by_b.records->size(), 1u);
    EXPECT_TRUE((*seen_by_b.records)[0].bookmarks.contains("https://shared.example/"));

    EXPECT_EQ(program.stop(), 0);
}

TEST(RelayProgram, RefusesEveryRequestWhenAsked) {
    sf::net::http::global_init();
    RelayProgram program({"--refuse", "503"});
    const std::string address = program.first_line();
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    const SyncConfig a{*DeviceId::parse("a"), "A", address, generate_sync_key()};
    const SyncOutcome outcome =
        run_sync_round(RelayClient::create(a), DeviceRecord{a.device, "A", 1, {}, {}, {}, sf::domain::Settings::defaults()});
    ASSERT_FALSE(outcome.records);
    // The expected text shows the error joins "relay:", the refused status and the error message
    // from the relay's JSON body.
    EXPECT_EQ(outcome.records.error().text, "relay: 503 refused by sf-test-relay");
    EXPECT_EQ(program.stop(), 0);
}
