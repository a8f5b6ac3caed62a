// Several processes on one profile's files, and processes killed in the middle of a save:
// every file left behind must still load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "sf/storage/history_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using namespace std::chrono_literals;

namespace {

// Each writer and index give a distinct address, so the two writers' visits never coincide; the
// time is 1000 plus the index.
sf::domain::Visit visit(int writer, int i) {
    auto url = sf::domain::parse_navigable_url("https://w" + std::to_string(writer) + ".example/" + std::to_string(i));
    return sf::domain::Visit{*url, "visit " + std::to_string(i), static_cast<std::uint64_t>(1000 + i)};
}

sf::domain::Bookmark bookmark(int i) {
    auto url = sf::domain::parse_navigable_url("https://b.example/" + std::to_string(i));
    return sf::domain::Bookmark{*url, "bookmark", static_cast<std::uint64_t>(i)};
}

// Runs `body` in a child process; its exit status is the number of failures (capped).
template <typename Body>
pid_t run_child(Body body) {
    // The child leaves by _exit, so the test framework's state and exit handlers in the copied
    // process never run. The failure count is capped at 100 so that it fits in the exit status
    // byte.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int failures = body();
        ::_exit(failures > 100 ? 100 : failures);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed or did not exit normally counts as 1000, above any capped count, so
    // it can never pass as zero failures.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

// An empty variable counts as unset. A non-numeric value reads as 0 through atof.
double seconds_from_env(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

}  // namespace

TEST(StoreStress, TwoWindowsSaveWhileAThirdLoads) {
    sf::test::TempDir dir;
    const fs::path path = dir / "history.json";
    // Each writer saves 150 times, and each list is one visit longer than the last.
    constexpr int kSaves = 150;
    int pipe_fds[2];
    // The pipe carries no data. Its read end reports end-of-file once every write end is closed,
    // and that tells the loader that the writers are done.
    ASSERT_EQ(::pipe(pipe_fds), 0);

    auto writer = [&](int id) {
        return run_child([&, id] {
            ::close(pipe_fds[0]);  // the forked child ends by _exit, which runs no destructor
            FileHistoryRepository repo(path);
            std::vector<sf::domain::Visit> mine;
            int failures = 0;
            for (int i = 0; i < kSaves; ++i) {
                mine.push_back(visit(id, i));
                failures += repo.save(mine) ? 0 : 1;
            }
            return failures;
        });
    };
    const pid_t a = writer(1);
    const pid_t b = writer(2);
    ::close(pipe_fds[1]);  // the loader sees end-of-file once both writers are gone

    const pid_t loader = run_child([&] {
        FileHistoryRepository repo(path);
        int failures = 0;
        int loads = 0;
        for (;;) {
            // Any failed load means a reader met a half-written or invalid file while the writers
            // were saving.
            failures += repo.load() ? 0 : 1;
            ++loads;
            pollfd p{pipe_fds[0], POLLIN, 0};
            // A timeout of 0 makes this a check that does not block. It reports readiness only
            // once the writers have exited.
            if (::poll(&p, 1, 0) == 1) break;  // writers done
        }
        return loads > 0 ? failures : 1;
    });
    ::close(pipe_fds[0]);

    EXPECT_EQ(exit_status(a), 0);
    EXPECT_EQ(exit_status(b), 0);
    EXPECT_EQ(exit_status(loader), 0);
    auto final_list = FileHistoryRepository(path).load();
    ASSERT_TRUE(final_list) << final_list.error().message();
    // Each writer's last save held 150 visits, and saves merge with the file, so at least that
    // many remain.
    EXPECT_GE(final_list->size(), static_cast<std::size_t>(kSaves));
    // After clean exits, no temporary file may be left beside the history file.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "history.json");
}

TEST(StoreStress, FilesSurviveAKillAtAnyMoment) {
    sf::test::TempDir dir;
    const fs::path history = dir / "history.json";
    const fs::path bookmarks = dir / "bookmarks.json";
    // 20 seconds of kill rounds unless SF_STORE_CRASH_SECONDS sets another length.
    const auto budget = std::chrono::duration<double>(seconds_from_env("SF_STORE_CRASH_SECONDS", 20));
    // The seed comes from the clock and is printed through SCOPED_TRACE, so a failing run can be
    // repeated.
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    // A pause of 0 to 60 ms before SIGKILL lets the kill land at a random point of a save.
    std::uniform_int_distribution<int> pause_us(0, 60'000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - start < budget) {
        const pid_t child = run_child([&] {
            FileHistoryRepository h(history);
            FileBookmarkRepository b(bookmarks);
            // Each round continues from what the earlier rounds left. A failed load would start
            // from empty.
            std::vector<sf::domain::Visit> visits = h.load().value_or(std::vector<sf::domain::Visit>{});
            sf::domain::Bookmarks marks = b.load().value_or(sf::domain::Bookmarks{});
            // The loop never ends by itself. The only way out is the kill, so the return is never
            // reached.
            for (int i = static_cast<int>(visits.size());; ++i) {
                visits.push_back(visit(0, i));
                (void)h.save(visits);
                marks.apply_bookmark(bookmark(i));
                (void)b.save(marks);
            }
            return 0;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ++rounds;

        // After every kill, both files must still load.
        auto h = FileHistoryRepository(history).load();
        ASSERT_TRUE(h) << "round " << rounds << ": " << h.error().message();
        auto b = FileBookmarkRepository(bookmarks).load();
        ASSERT_TRUE(b) << "round " << rounds << ": " << b.error().message();
    }
    EXPECT_GT(rounds, 10);
    // At least one history save must have finished in some round.
    EXPECT_FALSE(FileHistoryRepository(history).load()->empty());
    // Besides the two files only temporary files of killed saves may remain.
    const std::regex temporary(R"(\.(history|bookmarks)\.json\.[0-9a-f]{16}\.tmp)");
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "history.json" || name == "bookmarks.json" || std::regex_match(name, temporary)) << name;
    }
}
