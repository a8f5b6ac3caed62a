/*
 * Tests two things: how `refresh_profiles_view` paces reloads of a `ProfileService`, and the text
 * rules of `rename_request` and `create_request`. The service reads and writes through an
 * in-memory `ProfileFiles`. The tests then change that object's stored list, locked set and
 * failure flag between calls. They check the view's `open_profiles` and `last_refresh`, the count
 * of loads, and the wait the call returns before the next refresh is due.
 */
#include "chrome/profiles_view.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/profile_files.hpp"

namespace sf::app::chrome {
namespace {

using std::chrono::milliseconds;
using test::ProfileFiles;
using test::ProfileFilesRepository;
using test::ProfileFilesStorage;

// The repository and storage both refer to `f`, so a test's later edits to `f.stored` or
// `f.locked` show in the service's next reload; "default" is passed as the service's own profile.
domain::ProfileService service_over(ProfileFiles& f) {
    auto s = domain::ProfileService::open(domain::normalize_profiles(f.stored), "default",
                                          std::make_unique<ProfileFilesRepository>(f),
                                          std::make_unique<ProfileFilesStorage>(f));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

TEST(ProfilesRefresh, OnlyWhileShownInANormalWindowAndAtMostOnceASecond) {
    ProfileFiles files;
    files.stored.push_back({"work", "Work", 1});
    auto service = service_over(files);
    ProfilesView view;
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));

    // With the third argument false, or the fourth true, nothing loads, no wait is returned and
    // `last_refresh` stays empty.
    EXPECT_EQ(refresh_profiles_view(view, service, false, false, t0), std::nullopt);
    EXPECT_EQ(refresh_profiles_view(view, service, true, true, t0), std::nullopt);
    EXPECT_EQ(files.loads, 0);
    EXPECT_FALSE(view.last_refresh);

    // The first due refresh returns a full second to wait; only "default", the service's own
    // profile, is marked open since nothing is locked yet.
    EXPECT_EQ(refresh_profiles_view(view, service, true, false, t0), std::chrono::seconds(1));
    EXPECT_EQ(files.loads, 1);
    EXPECT_EQ(view.last_refresh, t0);
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default"}));

    // Another window takes the work profile: the mark follows within a second.
    files.locked.insert("work");
    // Not due yet: the caller is told when it will be, on every frame.
    EXPECT_EQ(refresh_profiles_view(view, service, true, false, t0 + milliseconds(250)), milliseconds(750));
    // The wait is one second minus the time since `last_refresh`: 1000 − 999 = 1 ms.
    EXPECT_EQ(refresh_profiles_view(view, service, true, false, t0 + milliseconds(999)), milliseconds(1));
    EXPECT_EQ(files.loads, 1);
    // Exactly 1000 ms after counts as due, so the lock taken at 250 ms shows now.
    EXPECT_EQ(refresh_profiles_view(view, service, true, false, t0 + milliseconds(1000)), std::chrono::seconds(1));
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default", "work"}));

    // A profile action clears the time: the next frame refreshes at once.
    files.locked.clear();
    files.stored.push_back({"play", "Play", 2});
    view.last_refresh.reset();
    // Only 1 ms after the last refresh, yet it runs because `last_refresh` was reset.
    EXPECT_EQ(refresh_profiles_view(view, service, true, false, t0 + milliseconds(1001)), std::chrono::seconds(1));
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default"}));
    // Three profiles: the two from before plus "play", picked up by this reload.
    EXPECT_EQ(service.profiles().size(), 3u);
}

TEST(ProfilesRefresh, AFailedReloadKeepsTheOldListAndStillRebuildsTheMarks) {
    ProfileFiles files;
    files.stored.push_back({"work", "Work", 1});
    auto service = service_over(files);
    ProfilesView view;
    files.load_fails = true;
    files.locked.insert("work");
    const auto now = std::chrono::steady_clock::now();
    // A failed load still returns a wait and stamps the time.
    EXPECT_TRUE(refresh_profiles_view(view, service, true, false, now));
    EXPECT_EQ(files.loads, 1);
    // Still the two profiles the service opened with.
    EXPECT_EQ(service.profiles().size(), 2u);
    EXPECT_EQ(view.open_profiles, (std::set<std::string>{"default", "work"}));
    EXPECT_EQ(view.last_refresh, now);
}

TEST(ProfileFields, RenameAndCreateRules) {
    // Rename yields a name only when the trimmed text is non-empty and differs from the current
    // name; trimming also strips U+3000, and in the create rules it strips U+00A0.
    EXPECT_EQ(rename_request(std::nullopt, "Default"), std::nullopt);
    EXPECT_EQ(rename_request(std::string(" \t "), "Default"), std::nullopt);
    EXPECT_EQ(rename_request(std::string("Default"), "Default"), std::nullopt);
    EXPECT_EQ(rename_request(std::string("  Default\u3000"), "Default"), std::nullopt);
    EXPECT_EQ(rename_request(std::string(" Home "), "Default"), "Home");
    EXPECT_EQ(rename_request(std::string("default"), "Default"), "default");  // a case change is a rename

    EXPECT_EQ(create_request(""), std::nullopt);
    EXPECT_EQ(create_request("\u00a0 "), std::nullopt);
    EXPECT_EQ(create_request("  Work  "), "Work");
}

}  // namespace
}  // namespace sf::app::chrome
