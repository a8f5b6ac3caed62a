/*
 * Tests how browser windows are started. It checks the argument lists for profile, private and tab
 * windows, and how geometry floats become integers. It checks that a spawned window gets its
 * arguments, descriptors 0 to 2 (plus 3 for a reporting tab window) and the test's working folder.
 * The program spawned is the probe built as SF_SPAWN_PROBE, chosen with set_window_program; it
 * writes its report to the file named in SF_SPAWN_PROBE_OUT. Start failures are ProcessErrors
 * carrying the system's text and a kind.
 */
#include "sf/process/windows.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

#include "sf/base/text.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace fs = std::filesystem;
using namespace sf::process;
using namespace std::chrono_literals;

namespace {

using Args = std::vector<std::string>;

// Waits for the probe's report (it renames it into place when complete).
std::string wait_for_report(const fs::path& path) {
    // Checks every 10 ms, up to 1000 times, so about 10 s. A report that never appears gives an
    // empty string, which the caller's expectation then fails on.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(path) ? sf::test::read_file(path) : std::string();
}

}  // namespace

TEST(WindowArguments, EachKindOfWindow) {
    EXPECT_EQ(profile_window_arguments("work"), (Args{"--profile", "work"}));
    EXPECT_EQ(private_window_arguments("default"), (Args{"--profile", "default", "--private"}));
    // Geometry rounds halves away from zero: 10.5 gives 11, -3.5 gives -4, 800.4 gives 800 and
    // 600.6 gives 601. The URL stays one argument, space included.
    EXPECT_EQ(tab_window_arguments("work", "https://example.com/a?b=c d", 10.5f, -3.5f, 800.4f, 600.6f),
              (Args{"--profile", "work", "--tab-window", "--geometry=11,-4,800,601", "https://example.com/a?b=c d"}));
}

TEST(WindowArguments, GeometryNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    // Halves round away from zero (2.5 gives 3, -2.5 gives -3), and -0.4 gives 0. Values past the
    // int64 range and infinities saturate at its limits, and NaN gives 0.
    const std::pair<float, std::int64_t> cases[] = {
        {0.0f, 0},
        {2.5f, 3},
        {-2.5f, -3},
        {-0.4f, 0},
        {1e30f, std::numeric_limits<std::int64_t>::max()},
        {-1e30f, std::numeric_limits<std::int64_t>::min()},
        {inf, std::numeric_limits<std::int64_t>::max()},
        {-inf, std::numeric_limits<std::int64_t>::min()},
        {std::nanf(""), 0},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(geometry_number(value), expected) << value;
}

TEST(SpawnWindow, TheChildGetsItsArgumentsAndOnlyTheStandardStreams) {
    sf::test::TempDir dir;
    const fs::path report = dir / "report";
    ::setenv("SF_SPAWN_PROBE_OUT", report.c_str(), 1);
    // A descriptor some library opened without close-on-exec.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // The descriptor must lie above the standard streams, so that its absence from the probe's
    // list shows it was closed in the child.
    ASSERT_GE(leaky, 3);

    set_window_program(SF_SPAWN_PROBE);
    ASSERT_TRUE(open_tab_window("work", "https://example.com/", 10.5f, -3.5f, 800.4f, 600.6f));
    const std::string text = wait_for_report(report);
    ::close(leaky);
    // The probe leaves its own directory descriptor out of the list, so only 0, 1 and 2 remain.
    // The cwd line shows the window runs in the test's current folder.
    EXPECT_EQ(text,
              "arg --profile\narg work\narg --tab-window\narg --geometry=11,-4,800,601\narg https://example.com/\n"
              "fd 0\nfd 1\nfd 2\ncwd " +
                  fs::current_path().string() + "\nend\n");
}

// Everything the pipe gives until its end (or none after 10 s).
std::optional<std::string> read_to_end(int fd) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll timeout lets the loop check the deadline even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read of 0 means every write end is closed: the child finished without holding the pipe
        // open.
        if (n == 0) return got;
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EAGAIN && errno != EINTR) return got;
    }
    return std::nullopt;
}

TEST(SpawnWindow, AReportingTabWindowGetsTheReadyDescriptorAndNothingElse) {
    sf::test::TempDir dir;
    const fs::path report = dir / "report";
    ::setenv("SF_SPAWN_PROBE_OUT", report.c_str(), 1);
    ::setenv("SF_SPAWN_PROBE_SAY", "shown\n", 1);
    set_window_program(SF_SPAWN_PROBE);
    // A reporting tab window gets "--ready-fd=3" before the URL, and the probe writes
    // SF_SPAWN_PROBE_SAY to descriptor 3. The variable is unset right after this spawn, so the
    // second window below says nothing.
    auto ready = open_reporting_tab_window("work", "https://example.com/", 1, 2, 800, 600);
    ::unsetenv("SF_SPAWN_PROBE_SAY");
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(read_to_end(ready->get()), std::optional<std::string>("shown\n"));
    EXPECT_EQ(wait_for_report(report),
              "arg --profile\narg work\narg --tab-window\narg --geometry=1,2,800,600\narg --ready-fd=3\n"
              "arg https://example.com/\nfd 0\nfd 1\nfd 2\nfd 3\ncwd " +
                  fs::current_path().string() + "\nend\n");

    // A window that ends without a word: the end of the pipe, empty.
    fs::remove(report);
    auto silent = open_reporting_tab_window("work", "https://example.com/", 1, 2, 800, 600);
    ASSERT_TRUE(silent) << silent.error().message();
    // A silent window still closes the pipe, so the result is an empty string rather than nullopt
    // from a timeout.
    EXPECT_EQ(read_to_end(silent->get()), std::optional<std::string>(""));
    // The report shows the second probe did run, so the empty pipe was its real end.
    EXPECT_FALSE(wait_for_report(report).empty());
}

TEST(SpawnWindow, ChildrenAreReapedWithoutASignalHandler) {
    sf::test::TempDir dir;
    ::setenv("SF_SPAWN_PROBE_OUT", (dir / "report").c_str(), 1);
    // gone within 5 s shows the detached child was waited for, though the test installs no SIGCHLD
    // handler.
    auto pid = spawn_detached(SF_SPAWN_PROBE, {"--profile", "default"});
    ASSERT_TRUE(pid) << pid.error().message();
    EXPECT_FALSE(wait_for_report(dir / "report").empty());
    // Its zombie would stay in /proc until someone waits for it.
    EXPECT_TRUE(sf::test::gone(*pid, 5s));
}

TEST(SpawnWindow, AProgramThatCannotStartIsTheSystemsError) {
    // The missing program gives ENOENT, whose message carries the system's text and number.
    set_window_program("/nonexistent/sailing-fireflies");
    auto failed = open_profile_window("work");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

TEST(SpawnWindow, TheRunningProgramIsRememberedAtStart) {
    // Records the test binary itself, so the program is this test executable, stored as an
    // absolute path.
    remember_running_executable();
    auto program = window_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->filename(), "process_tests");
    EXPECT_TRUE(program->is_absolute());
}

namespace {

// A missing program and a path that runs through a regular file both count as NotFound. A script
// with mode 0600, which has no execute permission, counts as Refused.
TEST(SpawnWindow, AStartFailureHasTheKindOfItsCause) {
    sf::test::TempDir dir;
    sf::test::write_file(dir / "not-executable", "#!/bin/sh\n");
    fs::permissions(dir / "not-executable", fs::perms(0600));
    sf::test::write_file(dir / "file", "x");
    const struct {
        fs::path program;
        sf::base::ErrorKind expected;
    } cases[] = {
        {"/nonexistent/sailing-fireflies", sf::base::ErrorKind::NotFound},
        {dir / "file" / "sailing-fireflies", sf::base::ErrorKind::NotFound},
        {dir / "not-executable", sf::base::ErrorKind::Refused},
    };
    for (const auto& c : cases) {
        set_window_program(c.program);
        auto failed = open_profile_window("work");
        ASSERT_FALSE(failed) << c.program;
        EXPECT_EQ(failed.error().kind(), c.expected) << c.program << ": " << failed.error().message();
    }
    // Other errors such as EIO are of kind Io, and their message is the same text os_error_text
    // gives.
    EXPECT_EQ(ProcessError(EIO).kind(), sf::base::ErrorKind::Io);
    EXPECT_EQ(ProcessError(EIO).message(), sf::base::os_error_text(EIO));
}

}  // namespace
