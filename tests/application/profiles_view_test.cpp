/*
 * Checks the profiles section's refresh against a fake profile store, and the trimming rules for
 * the rename and create fields. service_over opens a ProfileService whose repository and storage
 * both wrap the same ProfileFiles. A test can then change the stored list, the locks or load
 * failures behind the service, and count loads to see whether refresh_profiles_view read the list
 * again. The refresh takes the frame's shown and private flags and a time. It answers how long
 * until the next refresh is due, or nullopt when it does nothing. ProfilesRefresh carries
 * last_refresh and the open_profiles marks between calls.
 */
#include "sf/application/profiles_view.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "support/profile_files.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Wait = std::optional<Clock::duration>;

// Opens the service over the normalized stored list with "default" as the current profile; later
// edits to f are what the service reads on its next load.
domain::ProfileService service_over(ProfileFiles& f) {
    auto s = domain::ProfileService::open(domain::normalize_profiles(f.stored), "default",
                                          std::make_unique<ProfileFilesRepository>(f),
                                          std::make_unique<ProfileFilesStorage>(f));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

// One hour past the clock's zero, so kNow minus the largest since_last in the table (1h) is still
// a valid time point.
const Clock::time_point kNow = Clock::time_point{} + 1h;

TEST(ProfilesView, TheListIsReadAgainAtMostOnceASecondWhileShownInANormalWindow) {
    struct Case {
        const char* name;
        bool shown, private_window;
        std::optional<Clock::duration> since_last;  // none: never refreshed, or cleared
        Wait wait;
        bool refreshed;
    };
    // The wait is the time left until the next refresh: with 400ms since the last one, 1s minus
    // 400ms gives 600ms. A refresh answers a full 1s, and hidden or private windows answer nullopt
    // whatever the time.
    const Case cases[] = {
        {"hidden", false, false, std::nullopt, std::nullopt, false},
        {"hidden, long after", false, false, 1h, std::nullopt, false},
        {"shown in a private window", true, true, std::nullopt, std::nullopt, false},
        {"first shown", true, false, std::nullopt, Wait(1s), true},
        {"just refreshed", true, false, 0s, Wait(1s), false},
        {"not due yet", true, false, 400ms, Wait(600ms), false},
        {"due", true, false, 1s, Wait(1s), true},
        {"long due", true, false, 1h, Wait(1s), true},
    };
    for (const Case& c : cases) {
        ProfileFiles files;
        files.stored.push_back({"work", "Work", 1});
        domain::ProfileService service = service_over(files);
        // Loads made while opening the service are taken off, so only the refresh's own read is
        // counted.
        const int loads_before = files.loads;
        // Locked only after the service opened, so a fresh read alone can see it, and the work
        // mark appears exactly when refreshed is true.
        files.locked.insert("work");  // another window took it meanwhile
        application::ProfilesRefresh view;
        if (c.since_last) view.last_refresh = kNow - *c.since_last;
        // Kept to check that a call that does not refresh leaves the time as it was, empty
        // included.
        const std::optional<Clock::time_point> last_before = view.last_refresh;
        EXPECT_EQ(application::refresh_profiles_view(view, service, c.shown, c.private_window, kNow), c.wait) << c.name;
        EXPECT_EQ(files.loads - loads_before, c.refreshed ? 1 : 0) << c.name;
        EXPECT_EQ(view.last_refresh, c.refreshed ? std::optional(kNow) : last_before) << c.name;
        // default is marked although nothing locks it; without a refresh the marks stay as a new
        // view left them, empty.
        const std::set<std::string> marks =
            c.refreshed ? std::set<std::string>{"default", "work"} : std::set<std::string>{};
        EXPECT_EQ(view.open_profiles, marks) << c.name;
    }
}

TEST(ProfilesView, TheMarksFollowTheProfilesThatAreGone) {
    ProfileFiles files;
    files.stored.push_back({"work", "Work", 1});
    domain::ProfileService service = service_over(files);
    application::ProfilesRefresh view;
    // "removed" names no stored profile at all; the refresh rebuilds the marks from the list it
    // reads rather than editing the old set.
    view.open_profiles = {"default", "work", "removed"};
    files.stored.pop_back();  // another window removed the work profile
    // last_refresh is empty, so this first shown call in a normal window refreshes and answers a
    // wait.
    ASSERT_TRUE(application::refresh_profiles_view(view, service, true, false, kNow));
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default"}));
    // The service's own list shrank too: the refresh reloads the profiles, not only the marks.
    EXPECT_EQ(service.profiles().size(), 1u);
}

TEST(ProfilesView, TheFieldsAskOnlyForAChange) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> rename;
        std::optional<std::string> create;
    };
    // Each case gives the typed text, what rename_request returns against the current name
    // Default, and what create_request returns. Trimming covers Unicode spaces such as NBSP and
    // the ideographic space, and inner runs of spaces are kept. Only a trimmed text equal to the
    // current name, case included, asks for no rename.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},  // the rename field not filled yet
        {"", std::nullopt, std::nullopt},
        {"\t\n ", std::nullopt, std::nullopt},
        {"\u00a0\u3000", std::nullopt, std::nullopt},
        {"Default", std::nullopt, "Default"},
        {" Default ", std::nullopt, "Default"},
        {"DEFAULT", "DEFAULT", "DEFAULT"},
        {"  Work  Home ", "Work  Home", "Work  Home"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.value_or("(none)");
        EXPECT_EQ(application::rename_request(c.text, "Default"), c.rename) << shown;
        // create_request takes a plain string, so the unfilled case has nothing to check here.
        if (c.text) {
            EXPECT_EQ(application::create_request(*c.text), c.create) << shown;
        }
    }
}

TEST(ProfilesRefresh, OnlyWhileShownInANormalWindowAndAtMostOnceASecond) {
    ProfileFiles files;
    files.stored.push_back({"work", "Work", 1});
    auto service = service_over(files);
    application::ProfilesRefresh view;
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));

    // Neither a hidden nor a private window reads the list or sets the time, so the next shown
    // normal frame still counts as the first.
    EXPECT_EQ(application::refresh_profiles_view(view, service, false, false, t0), std::nullopt);
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, true, t0), std::nullopt);
    EXPECT_EQ(files.loads, 0);
    EXPECT_FALSE(view.last_refresh);

    // Nothing is locked yet, so only the current profile carries a mark.
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, false, t0), std::chrono::seconds(1));
    EXPECT_EQ(files.loads, 1);
    EXPECT_EQ(view.last_refresh, t0);
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default"}));

    // Another window takes the work profile: the mark follows within a second.
    files.locked.insert("work");
    // Not due yet: the caller is told when it will be, on every frame.
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, false, t0 + std::chrono::milliseconds(250)), std::chrono::milliseconds(750));
    // At 999ms the wait is 1ms and there is still no load; at exactly 1000ms the refresh runs, so
    // it is due at equality, not only after it.
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, false, t0 + std::chrono::milliseconds(999)), std::chrono::milliseconds(1));
    EXPECT_EQ(files.loads, 1);
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, false, t0 + std::chrono::milliseconds(1000)), std::chrono::seconds(1));
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default", "work"}));

    // A profile action clears the time: the next frame refreshes at once.
    files.locked.clear();
    // The stored list now holds three profiles and nothing is locked, so the next read sees both
    // changes.
    files.stored.push_back({"play", "Play", 2});
    view.last_refresh.reset();
    // Only 1ms after the last refresh, yet it reloads because last_refresh is empty.
    EXPECT_EQ(application::refresh_profiles_view(view, service, true, false, t0 + std::chrono::milliseconds(1001)), std::chrono::seconds(1));
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default"}));
    EXPECT_EQ(service.profiles().size(), 3u);
}

TEST(ProfilesRefresh, AFailedReloadKeepsTheOldListAndStillRebuildsTheMarks) {
    ProfileFiles files;
    files.stored.push_back({"work", "Work", 1});
    auto service = service_over(files);
    application::ProfilesRefresh view;
    // Every load now fails, yet the refresh still counts as done: it answers a wait and stamps the
    // time.
    files.load_fails = true;
    files.locked.insert("work");
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(application::refresh_profiles_view(view, service, true, false, now));
    EXPECT_EQ(files.loads, 1);
    // default and work remain from the load made at opening.
    EXPECT_EQ(service.profiles().size(), 2u);
    // The locks are read although the list load failed, so work is marked.
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default", "work"}));
    EXPECT_EQ(view.last_refresh, now);
}

TEST(ProfileFields, RenameAndCreateRules) {
    EXPECT_EQ(application::rename_request(std::nullopt, "Default"), std::nullopt);
    EXPECT_EQ(application::rename_request(std::string(" \t "), "Default"), std::nullopt);
    EXPECT_EQ(application::rename_request(std::string("Default"), "Default"), std::nullopt);
    // The ideographic space trims like ASCII whitespace, leaving the current name, so nothing is
    // asked.
    EXPECT_EQ(application::rename_request(std::string("  Default\u3000"), "Default"), std::nullopt);
    EXPECT_EQ(application::rename_request(std::string(" Home "), "Default"), "Home");
    EXPECT_EQ(application::rename_request(std::string("default"), "Default"), "default");  // a case change is a rename

    EXPECT_EQ(application::create_request(""), std::nullopt);
    EXPECT_EQ(application::create_request("\u00a0 "), std::nullopt);
    EXPECT_EQ(application::create_request("  Work  "), "Work");
}

}  // namespace
}  // namespace sf::test
