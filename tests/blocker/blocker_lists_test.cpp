// The filter lists in the blocker folder, their state file, the engine cache and the list
// update, with the lists served by a fake download function or the local test server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include <fmt/format.h>

#include "sf/blocker/blocker_lists.hpp"
#include "sf/base/files.hpp"
#include "support/damaged_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/unreadable.hpp"

using namespace sf::net;
using namespace sf::blocker;
using namespace std::chrono_literals;
using sf::test::read_file;
using sf::test::write_file;

namespace {

constexpr std::string_view kEasyList = "[Adblock Plus 2.0]\n! Title: EasyList\n/banner/*$image\nexample.com##.ad\n";
constexpr std::string_view kEasyPrivacy = "! Title: EasyPrivacy\n||tracker.example^\nexample.com##.tracker\n";

TEST(ListState, StrictReading) {
    struct Case {
        std::string_view text;
        ListState state;
    };
    const Case cases[] = {
        {R"({"last_check":5,"updated":7})", {5, 7}},
        {R"({"updated":7,"last_check":5,"other":[1,2]})", {5, 7}},
        {R"({"updated":5})", {std::nullopt, 5}},
        {R"({"last_check":null,"updated":18446744073709551615})", {std::nullopt, 18446744073709551615ull}},
        {R"({})", {}},
        // Everything below reads as both absent.
        {R"({"last_check":5,"last_check":6,"updated":7})", {}},
        {R"({"last_check":5,"updated":-1})", {}},
        {R"({"last_check":5,"updated":1.0})", {}},
        {R"({"last_check":"5","updated":7})", {}},
        {R"({"last_check":5,"updated":18446744073709551616})", {}},
        {R"([5,7])", {}},
        {R"("5")", {}},
        {R"({"last_check":5)", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_state(c.text), c.state) << c.text;
    EXPECT_EQ(state_text(1700000000), R"({"last_check":1700000000,"updated":1700000000})");
    EXPECT_EQ(parse_state(state_text(42)), (ListState{42, 42}));
}

TEST(ListState, ListsAreDueOnceADay) {
    const std::uint64_t now = 1'700'000'000;
    EXPECT_TRUE(lists_due(ListState{}, now)) << "never checked";
    EXPECT_TRUE(lists_due(ListState{std::nullopt, 5}, now)) << "only `updated`";
    EXPECT_FALSE(lists_due(ListState{now - 100, now - 100}, now));
    EXPECT_FALSE(lists_due(ListState{now - 86'399, std::nullopt}, now));
    EXPECT_TRUE(lists_due(ListState{now - 86'400, std::nullopt}, now));
    // A check "in the future" waits until the clock is a full day past it.
    EXPECT_FALSE(lists_due(ListState{now + 500, std::nullopt}, now));
    EXPECT_FALSE(lists_due(ListState{now + 500, std::nullopt}, now + 86'400));
    EXPECT_TRUE(lists_due(ListState{now + 500, std::nullopt}, now + 500 + 86'400));
    EXPECT_FALSE(lists_due(ListState{5, 5}, std::nullopt)) << "a clock before the epoch";

    sf::test::TempDir dir;
    EXPECT_TRUE(lists_due(dir.path())) << "no state file";
    write_file(dir / "state.json", state_text(*unix_now() - 100));
    EXPECT_FALSE(lists_due(dir.path()));
    write_file(dir / "state.json", "{broken");
    EXPECT_TRUE(lists_due(dir.path()));
}

// After a failed try the next one waits: 5 minutes, doubling with each failure in a row,
// never more than a day.
TEST(ListState, TheBackOffAfterAFailedTry) {
    const std::pair<std::uint32_t, std::uint64_t> delays[] = {
        {0, 0},          {1, 300},        {2, 600},        {3, 1'200},      {4, 2'400},       {5, 4'800},
        {6, 9'600},      {7, 19'200},     {8, 38'400},     {9, 76'800},     {10, 86'400},     {11, 86'400},
        {64, 86'400},    {4'000'000'000u, 86'400},
    };
    for (const auto& [failures, delay] : delays) EXPECT_EQ(retry_delay(failures), delay) << failures;

    const std::uint64_t now = 1'700'000'000;
    const std::uint64_t long_ago = now - 2 * 86'400;  // a last check that makes the lists due
    struct Case {
        ListState state;
        std::optional<std::uint64_t> now;
        bool due;
        std::string_view what;
    };
    const Case cases[] = {
        {{long_ago, long_ago, ListRetry{1, now - 299}}, now, false, "within the first wait"},
        {{long_ago, long_ago, ListRetry{1, now - 300}}, now, true, "the first wait over"},
        {{std::nullopt, std::nullopt, ListRetry{1, now - 10}}, now, false, "never checked, just failed"},
        {{std::nullopt, std::nullopt, ListRetry{1, now - 300}}, now, true, "never checked, the wait over"},
        {{long_ago, long_ago, ListRetry{4, now - 2'399}}, now, false, "the fourth wait"},
        {{long_ago, long_ago, ListRetry{4, now - 2'400}}, now, true, "the fourth wait over"},
        {{long_ago, long_ago, ListRetry{30, now - 86'399}}, now, false, "at most a day, but a day"},
        {{long_ago, long_ago, ListRetry{30, now - 86'400}}, now, true, "a day after the last failure"},
        {{long_ago, long_ago, ListRetry{1, now + 1'000}}, now, false, "a failure in the future counts as now"},
        {{long_ago, long_ago, ListRetry{1, now + 1'000}}, now + 1'300, true, "and waits from then"},
        {{long_ago, long_ago, ListRetry{0, now}}, now, true, "no failure counted: no wait"},
        {{now - 100, now - 100, ListRetry{1, long_ago}}, now, false, "the wait over, the lists fresh anyway"},
        {{long_ago, long_ago, ListRetry{1, long_ago}}, std::nullopt, false, "a clock before the epoch"},
    };
    for (const Case& c : cases) EXPECT_EQ(lists_due(c.state, c.now), c.due) << c.what;

    // A failure counts one more and keeps the times of the last update.
    EXPECT_EQ(after_failure(ListState{5, 7}, now), (ListState{5, 7, ListRetry{1, now}}));
    EXPECT_EQ(after_failure(ListState{5, 7, ListRetry{3, 9}}, now), (ListState{5, 7, ListRetry{4, now}}));
    EXPECT_EQ(after_failure(ListState{}, now), (ListState{std::nullopt, std::nullopt, ListRetry{1, now}}));
    EXPECT_EQ(after_failure(ListState{5, 7, ListRetry{4'294'967'295u, 9}}, now),
              (ListState{5, 7, ListRetry{4'294'967'295u, now}}));
}

// The retry goes into state.json beside the times, which every reader keeps reading.
TEST(ListState, TheRetryInTheStateFile) {
    struct Case {
        ListState state;
        std::string_view text;
    };
    const Case written[] = {
        {{5, 7, ListRetry{2, 9}}, R"({"last_check":5,"updated":7,"failures":2,"failed_at":9})"},
        {{std::nullopt, 7, ListRetry{1, 9}}, R"({"updated":7,"failures":1,"failed_at":9})"},
        {{std::nullopt, std::nullopt, ListRetry{1, 9}}, R"({"failures":1,"failed_at":9})"},
        {{5, 5}, R"({"last_check":5,"updated":5})"},
        {{}, R"({})"},
    };
    for (const Case& c : written) {
        EXPECT_EQ(state_text(c.state), c.text);
        EXPECT_EQ(parse_state(c.text), c.state) << c.text;
    }
    // What a success writes has no retry: the back-off ends with it.
    EXPECT_EQ(parse_state(state_text(42)), (ListState{42, 42}));
    // Members this version does not know stay as they were; its own are written anew.
    EXPECT_EQ(state_text(ListState{5, 7, ListRetry{1, 9}}, R"({"updated":3,"mirror":"x","failures":8,"z":[1,{"a":null}]})"),
              R"({"last_check":5,"updated":7,"failures":1,"failed_at":9,"mirror":"x","z":[1,{"a":null}]})");
    EXPECT_EQ(state_text(ListState{}, R"({"mirror":"x"})"), R"({"mirror":"x"})");
    EXPECT_EQ(state_text(ListState{5, 5}, "{broken"), R"({"last_check":5,"updated":5})");
    EXPECT_EQ(state_text(ListState{5, 5}, "[1]"), R"({"last_check":5,"updated":5})");

    // A damaged retry is no retry; the times read as they always did, and a damaged time
    // keeps a good retry.
    const Case read[] = {
        {{5, 7}, R"({"last_check":5,"updated":7,"failures":-1,"failed_at":9})"},
        {{5, 7}, R"({"last_check":5,"updated":7,"failures":4294967296,"failed_at":9})"},
        {{5, 7}, R"({"last_check":5,"updated":7,"failures":"2","failed_at":9})"},
        {{5, 7}, R"({"last_check":5,"updated":7,"failures":2})"},
        {{5, 7}, R"({"last_check":5,"updated":7,"failed_at":9})"},
        {{5, 7}, R"({"last_check":5,"updated":7,"failures":2,"failures":3,"failed_at":9})"},
        {{5, 7, ListRetry{4'294'967'295u, 18446744073709551615ull}},
         R"({"failed_at":18446744073709551615,"updated":7,"last_check":5,"failures":4294967295})"},
        {{std::nullopt, std::nullopt, ListRetry{2, 9}}, R"({"last_check":"5","updated":7,"failures":2,"failed_at":9})"},
    };
    for (const Case& c : read) EXPECT_EQ(parse_state(c.text), c.state) << c.text;

    sf::test::TempDir dir;
    write_file(dir / "state.json", state_text(ListState{5, 7, ListRetry{1, *unix_now()}}));
    EXPECT_EQ(read_state(dir.path()), (ListState{5, 7, ListRetry{1, *unix_now()}}));
    EXPECT_FALSE(lists_due(dir.path())) << "a failure just now";
}

TEST(FilterLists, WhatCountsAsARule) {
    EXPECT_FALSE(has_rules(""));
    EXPECT_FALSE(has_rules("[Adblock Plus 2.0]\n! only comments\r\n\n   \n!#if env_firefox\n!#endif\n"));
    EXPECT_TRUE(has_rules("! header\r\n||ads.example^\r\n"));
    EXPECT_TRUE(has_rules("! header\nexample.com##.ad"));  // the last line without a line feed
    EXPECT_TRUE(has_rules("##.ad\n"));
    // A page sent in the list's place is no list, though its lines read as filters.
    EXPECT_FALSE(has_rules("<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n</html>\n"));
    EXPECT_FALSE(has_rules("\xEF\xBB\xBF\r\n  <HTML>\n<body>Bad gateway</body>\n</html>"));
    EXPECT_TRUE(has_rules("<html-ads.example^\n"));  // a filter that only begins alike
}

class ListsTest : public ::testing::Test {
protected:
    void write_lists(std::string_view easylist, std::string_view easyprivacy) {
        write_file(dir / "easylist.txt", easylist);
        write_file(dir / "easyprivacy.txt", easyprivacy);
    }
    std::vector<FilterList> lists = filter_lists("https://lists.test");
    sf::test::TempDir dir;
};

TEST_F(ListsTest, TheEngineCache) {
    // No list file with a rule: no engine, nothing written.
    write_lists("! nothing\n", "");
    EXPECT_FALSE(load_engine(dir.path(), lists, true));
    EXPECT_FALSE(std::filesystem::exists(dir / "engine.dat"));

    write_lists(kEasyList, kEasyPrivacy);
    // A damaged cache is refused and built again; rewritten only when asked.
    write_file(dir / "engine.dat", "not an engine");
    auto loaded = load_engine(dir.path(), lists, /*rewrite=*/false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read_file(dir / "engine.dat"), "not an engine");
    EXPECT_EQ(loaded->engine().selector_count(), 2u) << "both lists' hiding filters";
    loaded = load_engine(dir.path(), lists, /*rewrite=*/true);
    ASSERT_TRUE(loaded);
    const std::string cache = read_file(dir / "engine.dat");
    EXPECT_NE(cache, "not an engine");

    // A cache of another engine version is refused the same way.
    std::string other = cache;
    const std::size_t version = other.find("0.13.5");
    ASSERT_NE(version, std::string::npos);
    other[version + 5] = '6';
    write_file(dir / "engine.dat", other);
    ASSERT_TRUE(load_engine(dir.path(), lists, true));
    EXPECT_EQ(read_file(dir / "engine.dat"), cache);

    // A valid cache is used as it is, even when the lists are gone; without state.json its
    // time is the cache's modification time.
    write_lists("", "");
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
    std::filesystem::last_write_time(dir / "engine.dat", stamp);
    loaded = load_engine(dir.path(), lists, true);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->engine().selector_count(), 2u);
    EXPECT_EQ(loaded->updated, std::chrono::time_point_cast<LoadedBlocker::Time::duration>(
                                   std::chrono::file_clock::to_sys(stamp)));
    EXPECT_EQ(read_file(dir / "engine.dat"), cache) << "not written again";

    // state.json's `updated` wins; the lists are then due (no `last_check`).
    write_file(dir / "state.json", R"({"updated":5})");
    loaded = load_engine(dir.path(), lists, true);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->updated, LoadedBlocker::Time{} + std::chrono::seconds(5));
    EXPECT_TRUE(lists_due(dir.path()));
}

// Serves the lists from a table of answers and counts the fetches.
struct FakeLists {
    HttpFetch fetch() {
        return HttpFetch([this](std::string_view url) -> FetchResult {
            std::lock_guard lock(mutex);
            ++fetches[std::string(url)];
            auto it = answers.find(std::string(url));
            if (it == answers.end()) {
                return std::unexpected(sf::net::http::Error{.kind = sf::net::http::ErrorKind::Status,
                                                            .message = "http status: 404",
                                                            .status = 404});
            }
            return it->second;
        });
    }
    std::map<std::string, FetchResult> answers;
    std::map<std::string, int> fetches;
    std::mutex mutex;
};

class ListUpdateTest : public ListsTest {
protected:
    void run(bool load_cached, bool may_download, bool download = true) {
        auto job = std::make_shared<const ListJob>(ListJob{dir.path(), lists, served.fetch()});
        auto running = std::make_shared<std::atomic<bool>>(true);
        update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job, running, load_cached, may_download, {},
                     download);
        EXPECT_FALSE(running->load()) << "cleared at the end";
    }
    void serve_both() {
        served.answers[lists[0].url] = std::string(kEasyList);
        served.answers[lists[1].url] = std::string(kEasyPrivacy);
    }

    FakeLists served;
    Blocker blocker;
    int wakes = 0;
};

TEST_F(ListUpdateTest, FirstRunOfANormalWindow) {
    serve_both();
    run(/*load_cached=*/true, /*may_download=*/true);
    EXPECT_EQ(served.fetches, (std::map<std::string, int>{{lists[0].url, 1}, {lists[1].url, 1}}));
    EXPECT_EQ(blocker.generation(), 1u) << "nothing cached, one install after the download";
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(read_file(dir / "easylist.txt"), kEasyList);
    EXPECT_EQ(read_file(dir / "easyprivacy.txt"), kEasyPrivacy);
    const ListState state = read_state(dir.path());
    ASSERT_TRUE(state.last_check);
    EXPECT_EQ(state.updated, state.last_check);
    EXPECT_NEAR(static_cast<double>(*state.last_check), static_cast<double>(*unix_now()), 5);
    EXPECT_TRUE(load_engine(dir.path(), lists, false)) << "engine.dat written";
    EXPECT_TRUE(std::filesystem::exists(dir / "engine.dat"));
    EXPECT_NE(blocker.cosmetic_css("https://example.com/"), "");

    // Not due any more: the next start loads the cache and fetches nothing.
    Blocker next;
    blocker = next;
    run(true, true);
    EXPECT_EQ(served.fetches[lists[0].url], 1);
    EXPECT_EQ(blocker.generation(), 1u);
}

// A normal window's start loads the cache at once and leaves the due download for later:
// the damaged cache is still written anew, and nothing is fetched.
TEST_F(ListUpdateTest, TheStartsCacheLoadFetchesNothingButRewritesTheCache) {
    serve_both();
    write_lists(kEasyList, kEasyPrivacy);
    write_file(dir / "engine.dat", "damaged");
    ASSERT_TRUE(lists_due(dir.path()));
    run(/*load_cached=*/true, /*may_download=*/true, /*download=*/false);
    EXPECT_TRUE(served.fetches.empty());
    EXPECT_EQ(blocker.generation(), 1u);
    EXPECT_NE(read_file(dir / "engine.dat"), "damaged");
    EXPECT_TRUE(lists_due(dir.path())) << "the download is still to come";
}

TEST_F(ListUpdateTest, PrivateAndTabWindowsNeverDownloadOrWrite) {
    serve_both();
    run(true, /*may_download=*/false);
    EXPECT_TRUE(served.fetches.empty());
    EXPECT_EQ(blocker.generation(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // With list files but no usable cache, the engine is built in memory only.
    write_lists(kEasyList, kEasyPrivacy);
    write_file(dir / "engine.dat", "damaged");
    run(true, false);
    EXPECT_EQ(blocker.generation(), 1u);
    EXPECT_EQ(read_file(dir / "engine.dat"), "damaged");
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
}

TEST_F(ListUpdateTest, AListWithoutRulesKeepsTheCachedCopy) {
    write_lists("! old\nold.example##.old\n", "! old privacy\n");
    served.answers[lists[0].url] = std::string("[Adblock Plus 2.0]\n! only comments\n");
    served.answers[lists[1].url] = std::string(kEasyPrivacy);
    sf::test::LogCapture logs("infrastructure::blocker");
    run(false, true);
    EXPECT_NE(logs.text().find("warning blocker: https://lists.test/easylist/easylist.txt has no rule, the cached "
                               "copy is kept"),
              std::string::npos)
        << logs.text();
    EXPECT_EQ(read_file(dir / "easylist.txt"), "! old\nold.example##.old\n");
    EXPECT_EQ(read_file(dir / "easyprivacy.txt"), kEasyPrivacy);
    EXPECT_EQ(blocker.generation(), 1u);
    EXPECT_NE(blocker.cosmetic_css("https://old.example/"), "") << "built from the old EasyList";
    EXPECT_NE(blocker.cosmetic_css("https://example.com/"), "") << "and the new EasyPrivacy";
}

// Both downloads fail: the cached engine stays, the failure is logged once and recorded
// beside the times of the last update, and the lists are not due again until the back-off
// has passed; each failure in a row doubles it, and a success ends it.
TEST_F(ListUpdateTest, AFailedTryWaitsForItsBackOffAndKeepsTheCachedEngine) {
    write_lists(kEasyList, kEasyPrivacy);
    write_file(dir / "state.json", R"({"updated":5,"of_a_later_version":[1]})");
    served.answers[lists[1].url] = std::string("\xff\xfe not text");
    sf::test::LogCapture logs("infrastructure::blocker");
    sf::test::LogCapture ui_logs("sailingFireflies::ui::blocker");
    run(/*load_cached=*/true, /*may_download=*/true);
    EXPECT_NE(logs.text().find("warning blocker: https://lists.test/easylist/easylist.txt: http status: 404"),
              std::string::npos)
        << logs.text();
    EXPECT_NE(logs.text().find("warning blocker: https://lists.test/easylist/easyprivacy.txt: "), std::string::npos);
    EXPECT_NE(logs.text().find("info blocker: the filter lists are tried again in 5 minutes"), std::string::npos)
        << logs.text();
    EXPECT_EQ(ui_logs.text(), "warning ad blocker lists: no list could be downloaded\n");
    EXPECT_EQ(blocker.generation(), 1u) << "the cached engine, installed once";
    EXPECT_NE(blocker.cosmetic_css("https://example.com/"), "");
    ListState state = read_state(dir.path());
    ASSERT_TRUE(state.retry);
    EXPECT_EQ(state.retry->failures, 1u);
    EXPECT_NEAR(static_cast<double>(state.retry->failed_at), static_cast<double>(*unix_now()), 5);
    EXPECT_EQ(state.updated, 5u) << "the time of the last update stays";
    EXPECT_FALSE(state.last_check);
    EXPECT_NE(read_file(dir / "state.json").find(R"("of_a_later_version":[1])"), std::string::npos)
        << read_file(dir / "state.json");
    EXPECT_FALSE(lists_due(dir.path()));

    // The state as a failure `seconds` ago left it.
    const auto back_dated = [](std::uint32_t failures, std::uint64_t seconds) {
        return state_text(ListState{std::nullopt, 5, ListRetry{failures, *unix_now() - seconds}}, R"({"of_a_later_version":[1]})");
    };

    // Within the back-off nothing is fetched, and nothing more is logged.
    run(false, true);
    EXPECT_EQ(served.fetches[lists[0].url], 1);
    EXPECT_EQ(ui_logs.text(), "warning ad blocker lists: no list could be downloaded\n");

    // Once it has passed, the next try fails again and waits twice as long.
    write_file(dir / "state.json", back_dated(1, 300));
    ASSERT_TRUE(lists_due(dir.path()));
    run(false, true);
    EXPECT_EQ(served.fetches[lists[0].url], 2);
    state = read_state(dir.path());
    ASSERT_TRUE(state.retry);
    EXPECT_EQ(state.retry->failures, 2u);
    EXPECT_EQ(state.updated, 5u);
    write_file(dir / "state.json", back_dated(2, 300));
    EXPECT_FALSE(lists_due(dir.path())) << "10 minutes after the second failure";
    EXPECT_EQ(blocker.generation(), 1u);

    // A success ends the back-off.
    write_file(dir / "state.json", back_dated(2, 600));
    serve_both();
    run(false, true);
    EXPECT_EQ(blocker.generation(), 2u);
    state = read_state(dir.path());
    EXPECT_FALSE(state.retry);
    ASSERT_TRUE(state.last_check);
    EXPECT_EQ(read_file(dir / "state.json"),
              fmt::format(R"({{"last_check":{0},"updated":{0},"of_a_later_version":[1]}})", *state.last_check));
}

// The state file is written only over a file that could be read: a normal window sets a
// damaged one aside as it starts (a copy, or the folder in its place renamed) and tells the
// user, and leaves one it cannot read exactly as it is (and downloads nothing, as it could
// not record the try); another window's damage met later is set aside before the write.
TEST_F(ListUpdateTest, AStateFileThatCannotBeReadIsNeverWrittenOver) {
    const std::string good = R"({"last_check":1,"updated":1})";
    for (const sf::test::Damage& d : sf::test::every_damage(R"({"last_check":17)", good)) {
        SCOPED_TRACE(d.name);
        const std::filesystem::path folder = dir / d.name;
        const std::filesystem::path path = folder / "state.json";
        sf::test::damage(path, d);
        auto notices = std::make_shared<sf::application::StoreNotices>();
        auto job = std::make_shared<const ListJob>(
            ListJob{folder, lists, served.fetch(), sf::storage::StoreContext{notices, nullptr, true}});
        std::optional<sf::test::NoFileOverride> no_override;
        if (d.unreadable) {
            no_override.emplace();
            if (!sf::test::NoFileOverride::works(path)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        const auto fetched_before = served.fetches;
        update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job, std::make_shared<std::atomic<bool>>(true),
                     /*load_cached=*/true, /*may_download=*/true);
        const std::vector<std::string> told = notices->take();
        ASSERT_EQ(told.size(), 1u);
        if (d.unreadable) {
            EXPECT_EQ(told[0], "Ad blocker's list update times: " + path.string() +
                                   " cannot be read (Permission denied (os error 13)); the window starts without it "
                                   "and does not write over it.");
            EXPECT_FALSE(lists_due(folder));
            EXPECT_EQ(served.fetches, fetched_before) << "nothing is downloaded that could not be recorded";
            no_override.reset();
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0u);
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(read_file(path), good);
            continue;
        }
        EXPECT_TRUE(told[0].starts_with("Ad blocker's list update times: " + path.string() + " is")) << told[0];
        std::optional<std::filesystem::path> copy;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().filename().string().starts_with("state.json.corrupt-")) copy = e.path();
        }
        ASSERT_TRUE(copy);
        EXPECT_NE(told[0].find(" was set aside as " + copy->string() + "."), std::string::npos) << told[0];
        EXPECT_EQ(d.folder ? read_file(*copy / "inside") : read_file(*copy), d.folder ? "kept" : d.bytes);
        // The try failed and is recorded in a new file.
        const ListState state = read_state(folder);
        ASSERT_TRUE(state.retry) << read_file(path);
        EXPECT_EQ(state.retry->failures, 1u);
    }

    // Damage another window left after this one started is set aside by the write itself.
    const std::filesystem::path folder = dir / "later";
    write_file(folder / "state.json", "junk");
    auto notices = std::make_shared<sf::application::StoreNotices>();
    auto job = std::make_shared<const ListJob>(
        ListJob{folder, lists, served.fetch(), sf::storage::StoreContext{notices, nullptr, true}});
    update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job, std::make_shared<std::atomic<bool>>(true),
                 /*load_cached=*/false, /*may_download=*/true);
    const std::vector<std::string> told = notices->take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Ad blocker's list update times: " + (folder / "state.json").string() +
                                    " is damaged ("))
        << told[0];
    ASSERT_TRUE(read_state(folder).retry);
}

// A window that closes during a try ends its downloads: that is no failure of the server.
TEST_F(ListUpdateTest, ATryEndedByItsWindowRecordsNoFailure) {
    write_file(dir / "state.json", R"({"updated":5})");
    std::stop_source stop;
    auto job = std::make_shared<const ListJob>(ListJob{dir.path(), lists, HttpFetch([&](std::string_view) -> FetchResult {
        stop.request_stop();
        return std::unexpected(sf::net::http::Error{.kind = sf::net::http::ErrorKind::Status, .message = "stopped"});
    })});
    update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job, std::make_shared<std::atomic<bool>>(true),
                 false, true, stop.get_token());
    EXPECT_EQ(read_file(dir / "state.json"), R"({"updated":5})");
    EXPECT_TRUE(lists_due(dir.path()));
}

// Runs every job at once on the caller's thread, and counts them.
struct InlineJobs final : sf::base::JobStarter {
    bool start(sf::base::JobKind, sf::base::Job job) override {
        ++started;
        job(std::stop_token{});
        return true;
    }
    int started = 0;
};

// The frame's check on every focus gain: the first gain with the lists due tries, and
// fails; the gains after it, within the back-off, start nothing.
TEST_F(ListUpdateTest, FocusGainsWithinTheBackOffStartNoDownload) {
    ListUpdater updater{sf::base::RepaintHook([this] { ++wakes; }), blocker,
                        std::make_shared<const ListJob>(ListJob{dir.path(), lists, served.fetch()})};
    updater.may_download = true;
    InlineJobs jobs;
    EXPECT_FALSE(check_lists_on_focus(updater, true, jobs)) << "focused from the first frame: no gain";
    EXPECT_FALSE(check_lists_on_focus(updater, false, jobs));
    EXPECT_TRUE(check_lists_on_focus(updater, true, jobs));
    EXPECT_EQ(served.fetches[lists[0].url], 1);
    ASSERT_TRUE(read_state(dir.path()).retry);

    for (int i = 0; i < 31; ++i) {
        EXPECT_FALSE(check_lists_on_focus(updater, false, jobs));
        EXPECT_FALSE(check_lists_on_focus(updater, true, jobs));
    }
    EXPECT_EQ(jobs.started, 1);
    EXPECT_EQ(served.fetches[lists[0].url], 1);
    EXPECT_EQ(served.fetches[lists[1].url], 1);

    // Past the back-off, the next gain tries again; keeping the focus starts nothing.
    write_file(dir / "state.json", state_text(after_failure(ListState{}, *unix_now() - 300)));
    EXPECT_FALSE(check_lists_on_focus(updater, true, jobs));
    EXPECT_FALSE(check_lists_on_focus(updater, false, jobs));
    EXPECT_TRUE(check_lists_on_focus(updater, true, jobs));
    EXPECT_EQ(served.fetches[lists[0].url], 2);
    EXPECT_EQ(read_state(dir.path()).retry->failures, 2u);

    // A private window never starts one.
    write_file(dir / "state.json", "{}");
    updater.may_download = false;
    EXPECT_FALSE(check_lists_on_focus(updater, false, jobs));
    EXPECT_FALSE(check_lists_on_focus(updater, true, jobs));
    EXPECT_EQ(jobs.started, 2);
}

TEST_F(ListUpdateTest, AListThatCannotBeWrittenStopsTheUpdate) {
    serve_both();
    std::filesystem::create_directories(dir / "easyprivacy.txt" / "in-the-way");
    sf::test::LogCapture ui_logs("sailingFireflies::ui::blocker");
    run(false, true);
    EXPECT_NE(ui_logs.text().find("warning ad blocker lists: "), std::string::npos);
    EXPECT_EQ(read_file(dir / "easylist.txt"), kEasyList) << "a list written before stays written";
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "engine.dat"));
    EXPECT_EQ(blocker.generation(), 0u);
}

// The lists served by the local server at whatever path ends in their file name.
void serve_lists_anywhere(sf::test::TestServer& server) {
    server.otherwise([](const httplib::Request& request, httplib::Response& res) {
        if (request.path.ends_with("/easylist.txt")) res.set_content(std::string(kEasyList), "text/plain");
        else if (request.path.ends_with("/easyprivacy.txt")) res.set_content(std::string(kEasyPrivacy), "text/plain");
        else res.status = 404;
    });
}

HttpFetch short_connect_agent() {
    http::Limits limits;
    limits.connect = 2s;
    limits.total = 20s;
    return build_http_agent(limits);
}

TEST_F(ListUpdateTest, ListsAreFetchedFromTheAddressAsOurParserReadsIt) {
    sf::test::TestServer server;
    serve_lists_anywhere(server);
    // libcurl alone would read "127.0.0.1:PORT\" as a login for the host 192.0.2.1.
    const std::string tricky = server.origin() + "\\@192.0.2.1";
    EXPECT_EQ(filter_list_origin(tricky.c_str()), server.origin());
    // Even a list address built from the raw text goes only where the parser reads it.
    auto job = std::make_shared<const ListJob>(ListJob{dir.path(), filter_lists(tricky), short_connect_agent()});
    update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job,
                 std::make_shared<std::atomic<bool>>(true), false, true);
    EXPECT_EQ(server.count("/@192.0.2.1/easylist/easylist.txt"), 1u);
    EXPECT_EQ(server.count("/@192.0.2.1/easylist/easyprivacy.txt"), 1u);
    EXPECT_EQ(blocker.generation(), 1u);
}

TEST_F(ListUpdateTest, ARedirectAwayFromThisComputerOverPlainHttpIsRefused) {
    sf::test::TestServer server;
    server.redirect("/easylist/easylist.txt", "http://192.0.2.1/easylist/easylist.txt");
    server.redirect("/easylist/easyprivacy.txt", "//192.0.2.1/easylist/easyprivacy.txt", 301);
    sf::test::LogCapture logs("infrastructure::blocker");
    auto job = std::make_shared<const ListJob>(ListJob{dir.path(), filter_lists(server.origin()), short_connect_agent()});
    const auto start = std::chrono::steady_clock::now();
    update_lists(sf::base::RepaintHook([this] { ++wakes; }), blocker, job,
                 std::make_shared<std::atomic<bool>>(true), false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "refused before connecting";
    const std::string text = logs.text();
    EXPECT_NE(text.find("easylist.txt: redirect refused: http://192.0.2.1/easylist/easylist.txt: plain http goes "
                        "only to this computer"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("easyprivacy.txt: redirect refused: "), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "easylist.txt"));
    EXPECT_EQ(blocker.generation(), 0u);
}

TEST_F(ListUpdateTest, OneUpdateAtATimeOverTheHttpLayer) {
    // The real download function against the local server, held until released.
    sf::test::TestServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    server.on("/easylist/easylist.txt", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
        res.set_content(std::string(kEasyList), "text/plain");
    });
    server.serve("/easylist/easyprivacy.txt", std::string(kEasyPrivacy), "text/plain");

    std::atomic<int> wakes_seen{0};
    ListUpdater updater{sf::base::RepaintHook([&] { ++wakes_seen; }), blocker,
                        std::make_shared<const ListJob>(ListJob{dir.path(), filter_lists(server.origin()),
                                                                build_http_agent()})};
    updater.may_download = true;
    sf::base::JobRunner jobs;
    EXPECT_TRUE(start_list_update(updater, true, jobs));
    EXPECT_FALSE(start_list_update(updater, false, jobs)) << "one update per window at a time";
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    for (int i = 0; i < 500 && updater.running->load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(updater.running->load());
    EXPECT_EQ(blocker.generation(), 1u);
    EXPECT_EQ(server.count("/easylist/easylist.txt"), 1u);
    EXPECT_EQ(server.count("/easylist/easyprivacy.txt"), 1u);
    EXPECT_EQ(wakes_seen.load(), 1);

    // Without a job (no data root) nothing starts.
    ListUpdater none{sf::base::RepaintHook(), blocker, nullptr};
    EXPECT_FALSE(start_list_update(none, true, jobs));
}

}  // namespace

namespace {

TEST(FilterLists, WhereTheyComeFrom) {
    EXPECT_EQ(filter_lists()[0].url, "https://easylist.to/easylist/easylist.txt");
    EXPECT_EQ(filter_lists()[1].url, "https://easylist.to/easylist/easyprivacy.txt");
    struct Case {
        const char* configured;
        std::string_view origin;
    };
    const Case cases[] = {
        {nullptr, "https://easylist.to"},
        {"", "https://easylist.to"},
        {"https://mirror.example/some/path?q", "https://mirror.example"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"http://localhost:80/", "http://localhost"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"http://mirror.example", "https://easylist.to"},
        {"file:///tmp/lists", "https://easylist.to"},
        {"not an address", "https://easylist.to"},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_list_origin(c.configured), c.origin) << (c.configured ? c.configured : "none");
}

}  // namespace
