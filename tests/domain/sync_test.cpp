/*
 * Tests the sync rules as pure functions over plain values. These cover when a cycle falls due and
 * how long to wait, which open tabs are sent, when incoming settings replace ours, how incoming
 * visits merge with a clear time, and how other devices are ordered. Timing uses a fixed `now` so
 * each case is given as offsets from it.
 */
#include "sf/domain/sync.hpp"

#include "url_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sf::domain {
namespace {

using namespace std::chrono_literals;
using testing::url;

Visit visit(std::string_view address, std::uint64_t at, std::string title = {}) {
    return Visit{url(address), std::move(title), at};
}

// ---- when a cycle falls due -------------------------------------------------------------

struct DueCase {
    const char* what;
    bool has_settings;
    bool syncing;
    bool pending;
    // A negative offset means the planned time has already passed.
    std::chrono::seconds next_due;                    // relative to now
    std::optional<std::chrono::seconds> last_result;  // age of the last result
    bool due;
    std::chrono::seconds wait;  // sync_wait, when there are settings
};

// From the table: with no last result, a cycle is due once `next_due` is reached, and the wait is
// the time left, at least 1 s. After a result, it is due 15 s later if changes are pending, or 300
// s later if not. The wait then runs to 15 s after the result, at least 1 s: 1 s ago waits 14 s,
// and 3 s ago waits 12 s. A running cycle is never due.
TEST(SyncDue, FollowsTheTimingRules) {
    const DueCase cases[] = {
        {"no settings", false, false, true, -10s, std::nullopt, false, 0s},
        {"first cycle before its time", true, false, false, 4s, std::nullopt, false, 4s},
        {"first cycle on the dot", true, false, false, 0s, std::nullopt, true, 1s},
        {"first cycle late", true, false, false, -30s, std::nullopt, true, 1s},
        {"a cycle is running", true, true, true, -10s, std::nullopt, false, 1s},
        {"running, long after the last", true, true, false, -10s, 900s, false, 1s},
        {"just synced, nothing changed", true, false, false, -10s, 1s, false, 14s},
        {"299 s after, nothing changed", true, false, false, -10s, 299s, false, 1s},
        {"300 s after", true, false, false, -10s, 300s, true, 1s},
        {"changes 14 s after", true, false, true, -10s, 14s, false, 1s},
        {"changes 15 s after", true, false, true, -10s, 15s, true, 1s},
        {"changes 3 s after", true, false, true, -10s, 3s, false, 12s},
        {"long after, but the next sync lies ahead", true, false, true, 20s, 900s, false, 1s},
        {"sync now: next due now, last result forgotten", true, false, false, 0s, std::nullopt, true, 1s},
    };
    // Offsetting `now` by 10 000 s keeps `now - 900s` and the other past instants after the
    // clock's zero.
    const SyncInstant now = SyncInstant{} + 10'000s;
    for (const DueCase& c : cases) {
        SyncTiming timing{c.has_settings, c.syncing, c.pending, now + c.next_due, std::nullopt};
        if (c.last_result) timing.last_result = now - *c.last_result;
        EXPECT_EQ(sync_due(timing, now), c.due) << c.what;
        const auto wait = sync_wait(timing, now);
        if (!c.has_settings) {
            EXPECT_FALSE(wait) << c.what;
        } else {
            ASSERT_TRUE(wait) << c.what;
            EXPECT_EQ(*wait, std::chrono::steady_clock::duration(c.wait)) << c.what;
        }
    }
}

// The wait keeps sub-second precision. 13.5 s after a result leaves 1.5 s to the 15 s mark, while
// 14.5 s after leaves 0.5 s, which is raised to the 1 s floor.
TEST(SyncDue, WaitsWhatIsLeftToTheSubsecond) {
    const SyncInstant now = SyncInstant{} + 10'000s;
    SyncTiming timing{true, false, false, now + 2500ms, std::nullopt};
    EXPECT_EQ(*sync_wait(timing, now), std::chrono::steady_clock::duration(2500ms));
    timing.last_result = now - 13500ms;
    EXPECT_EQ(*sync_wait(timing, now), std::chrono::steady_clock::duration(1500ms));
    timing.last_result = now - 14500ms;
    EXPECT_EQ(*sync_wait(timing, now), std::chrono::steady_clock::duration(1s));
}

// ---- what is sent -------------------------------------------------------------------------

TEST(OpenTabsForSync, GivesEachLoadedTabsCurrentAddressAndTrimmedTitle) {
    Session session;
    BrowserTab loaded;
    loaded.id = TabId{1};
    loaded.title = " \t Example\u3000\n";
    loaded.history.entries = {url("https://a.example/"), url("https://b.example/"), url("https://c.example/")};
    // The address sent is the entry at `history.index`, not the last one.
    loaded.history.index = 1;  // went back once
    BrowserTab fresh;          // has loaded nothing yet
    fresh.id = TabId{2};
    fresh.title = "New tab";
    BrowserTab untitled;
    untitled.id = TabId{3};
    untitled.history.entries = {url("about:blank")};
    session.tabs = {loaded, fresh, untitled};

    const std::vector<SyncedTab> tabs = open_tabs_for_sync(session);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0], (SyncedTab{url("https://b.example/"), "Example"}));
    EXPECT_EQ(tabs[1], (SyncedTab{url("about:blank"), ""}));
    EXPECT_TRUE(open_tabs_for_sync(Session{}).empty());

    // A tab whose page has not reported yet counts with the address it was opened with.
    session.tabs[1].pending = url("https://restored.example/");
    session.tabs[1].title = "Restored";
    // A pending address makes the tab count. It keeps its place in session order.
    ASSERT_EQ(open_tabs_for_sync(session).size(), 3u);
    EXPECT_EQ(open_tabs_for_sync(session)[1], (SyncedTab{url("https://restored.example/"), "Restored"}));
}

// ---- what is taken in ---------------------------------------------------------------------

TEST(TakeNewerSettings, OnlyStrictlyNewerSettingsReplaceOursWhole) {
    Settings ours = Settings::defaults();
    ours.updated_at = 100;
    Settings theirs = ours;
    theirs.home_page = url("https://home.example/");
    theirs.search_engine = SearchEngine{"Other", "https://search.example/?q={query}"};
    theirs.blocker = false;
    theirs.blocker_allowlist = {"news.example"};

    const Settings before = ours;
    // Equal stamps do not replace ours. When nothing is taken, `ours` is left exactly as it was.
    EXPECT_FALSE(take_newer_settings(ours, theirs)) << "same time";
    EXPECT_EQ(ours, before);
    theirs.updated_at = 99;
    EXPECT_FALSE(take_newer_settings(ours, theirs)) << "older";
    EXPECT_EQ(ours, before);
    theirs.updated_at = 101;
    EXPECT_TRUE(take_newer_settings(ours, theirs));
    // When taken, every field comes across, not only the ones that changed.
    EXPECT_EQ(ours, theirs);
}

TEST(TakeNewerSettings, SettingsStampedBeyondWhatTheFileHoldsAreNotTaken) {
    // The settings file holds times up to 2^63-1: settings taken with a later time could
    // not be saved, and would beat every change made here afterwards.
    Settings ours = Settings::defaults();
    ours.updated_at = 100;
    Settings theirs = ours;
    theirs.home_page = url("https://home.example/");
    const Settings before = ours;
    // Both 2^63 and the largest `uint64` are refused, while 2^63-1 is taken.
    for (std::uint64_t at : {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}) {
        theirs.updated_at = at;
        EXPECT_FALSE(take_newer_settings(ours, theirs)) << at;
        EXPECT_EQ(ours, before) << at;
    }
    theirs.updated_at = (std::uint64_t{1} << 63) - 1;
    EXPECT_TRUE(take_newer_settings(ours, theirs));
    EXPECT_EQ(ours, theirs);
}

TEST(MergeSyncedVisits, VisitsUpToTheClearNeverComeBack) {
    std::vector<Visit> ours = {visit("https://after.example/", 500)};
    const std::vector<Visit> theirs = {visit("https://old.example/", 100), visit("https://at-clear.example/", 300),
                                       visit("https://newer.example/", 301), visit("https://after.example/", 500, "T")};

    // Visits stamped at or before the clear time (300) are dropped. A visit at the same address
    // and time as one of ours fills in our empty title instead of adding a row. The result stays
    // ordered by time.
    EXPECT_TRUE(merge_synced_visits(ours, theirs, 300));
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0], visit("https://newer.example/", 301));
    EXPECT_EQ(ours[1], visit("https://after.example/", 500, "T"));  // the empty title filled in
    // Returns false when the merge adds or changes nothing.
    EXPECT_FALSE(merge_synced_visits(ours, theirs, 300)) << "nothing new the second time";

    // Only cleared visits: nothing changes.
    std::vector<Visit> cleared;
    // Both of these visits (100 and 300) lie at or before the clear.
    EXPECT_FALSE(merge_synced_visits(cleared, std::span(theirs).first(2), 300));
    EXPECT_TRUE(cleared.empty());

    // Never cleared: everything is taken in, oldest first.
    std::vector<Visit> never;
    EXPECT_TRUE(merge_synced_visits(never, theirs, std::nullopt));
    EXPECT_EQ(never.size(), 4u);
    EXPECT_EQ(never.front().at, 100u);
}

TEST(SortOtherDevices, ByNameBytesStablyWithoutFoldingCase) {
    const auto device = [](std::string id, std::string name) { return OtherDevice{std::move(id), std::move(name), {}, 0}; };
    std::vector<OtherDevice> devices = {device("1", "laptop"), device("2", "Laptop"), device("3", "Lap"),
                                        device("4", "\xc3\xa9t\xc3\xa9"),  // "été": after every ASCII name
                                        device("5", "laptop"), device("6", ""), device("7", "Zed")};
    sort_other_devices(devices);
    std::vector<std::string> ids;
    for (const OtherDevice& d : devices) ids.push_back(d.device);
    // Plain byte order puts "" first and "Lap" before "Laptop". Upper-case letters sort before
    // lower-case, so "Zed" precedes "laptop", and the two "laptop" devices keep their input order.
    EXPECT_EQ(ids, (std::vector<std::string>{"6", "3", "2", "7", "1", "5", "4"}));
}

}  // namespace
}  // namespace sf::domain
