/*
 * Tests spawn_piped and write_without_sigpipe. A child starts in a given folder with a pipe to its
 * input and one from its output. Its `process` member waits for exit, reaps, kills and gives the
 * pid. A reap yields a wait status only the first time. Writing to a pipe whose reader is gone
 * gives EPIPE instead of a signal.
 */
#include "sf/process/child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace fs = std::filesystem;
using namespace sf::process;
using namespace std::chrono_literals;

namespace {

// Reads until read returns 0 (end of pipe) or -1. An error ends the loop just like the end does,
// so the result is whatever arrived before it.
std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST(PipedChild, RunsInItsFolderWithItsOwnPipes) {
    sf::test::TempDir dir;
    // "pwd; cat" prints the working folder and then echoes its input until that input closes, so
    // one output shows both the folder and the pipes working.
    auto child = spawn_piped("/bin/sh", {"-c", "pwd; cat"}, dir.path());
    ASSERT_TRUE(child) << child.error().message();
    // Our end of its input does not block; its own end does.
    EXPECT_NE(::fcntl(child->input.get(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(write_without_sigpipe(child->input.get(), "hello\n", 6), 6);
    // Closing our end of its input gives cat its end of file. Without this the child never exits
    // and read_all blocks forever.
    child->input.reset();
    // The expected folder is put in canonical form, since the temporary folder's path may pass
    // through symbolic links.
    EXPECT_EQ(read_all(child->output.get()), fs::canonical(dir.path()).string() + "\nhello\n");
    EXPECT_TRUE(child->process.wait_for_exit(30s));
    const auto status = child->process.reap();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(child->process.reap());  // collected once
}

TEST(PipedChild, AStartThatFailsIsTheSystemsError) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"/nonexistent/host", ""},
        {"/bin/sh", "/nonexistent/folder"},
    };
    // Both cases fail with ENOENT: first a missing program, then an existing program with a
    // missing working folder.
    for (const auto& [program, folder] : cases) {
        auto child = spawn_piped(program, {}, folder);
        ASSERT_FALSE(child) << program;
        EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)") << program;
    }
}

TEST(PipedChild, DroppingAChildKillsAndReapsIt) {
    pid_t pid = -1;
    {
        // The child is dropped at the end of this block while sleep still runs. gone then needs
        // the pid to vanish within 30 s, which takes both a kill and a reap.
        auto child = spawn_piped("/bin/sleep", {"600"}, "");
        ASSERT_TRUE(child) << child.error().message();
        pid = child->process.pid();
        // A zero wait and try_reap both report a running child without blocking.
        EXPECT_FALSE(child->process.wait_for_exit(0ms));
        EXPECT_FALSE(child->process.try_reap());
    }
    EXPECT_TRUE(sf::test::gone(pid, 30s));
}

TEST(PipedChild, KillThenReap) {
    auto child = spawn_piped("/bin/sleep", {"600"}, "");
    ASSERT_TRUE(child) << child.error().message();
    child->process.kill();
    EXPECT_TRUE(child->process.wait_for_exit(30s));
    const auto status = child->process.reap();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    child->process.kill();  // collected: nothing is sent
}

TEST(WriteWithoutSigpipe, AReaderGoneIsEpipeEvenWithTheDefaultDisposition) {
    // With SIG_DFL a raised SIGPIPE would end the test process, so passing shows the signal was
    // kept from it. The old disposition is put back at the end.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    errno = 0;
    EXPECT_EQ(write_without_sigpipe(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    // Nothing is left pending for later.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ::close(ends[1]);
    std::signal(SIGPIPE, previous);
}
