// The window's side of the ad blocker without a display: the pop-ups' controls in headless
// frames, the lists line, the reload that waits for the new rules, and the settings that
// reach the blocker only once they are saved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../browsing/harness.hpp"
#include "../panels/ui_harness.hpp"
#include "window/blocker_frame.hpp"
#include "chrome/blocker_popup.hpp"
#include "chrome/site_info.hpp"
#include "sf/sync/sync_round.hpp"

namespace sf::test {
namespace {

using namespace app;
using namespace app::chrome;
using namespace app::platform;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Turns an action into a string that tests can compare: the two blocker actions carry their
// fields, and any other action is just its name. For example, SetSiteBlocking{"example.com",
// false} becomes "SetSiteBlocking example.com false".
std::string detail(const application::Action& action) {
    if (const auto* site = action.get<application::Action::SetSiteBlocking>())
        return fmt::format("SetSiteBlocking {} {}", site->host, site->enabled);
    if (const auto* blocker = action.get<application::Action::SetBlockerEnabled>())
        return fmt::format("SetBlockerEnabled {}", blocker->enabled);
    return std::string(action.name());
}

// Draws the blocker pop-up into a headless 640 by 100 frame. Each test sets state, site and
// has_host first, then reads the actions that clicks produce.
class BlockerPopupUi : public ::testing::Test {
protected:
    // Clicks over the whole pop-up; every distinct action seen, and whether it closed.
    Strings scan() {
        // The grid has 22 rows (y from 2 to 86 in steps of 4) and 107 columns (x from 2 to 638 in
        // steps of 6), so it reaches every control that the 640-wide frame can show.
        Strings seen;
        for (float y = 2; y < 90; y += 4) {
            for (float x = 2; x < 640; x += 6) {
                for (const application::Action& a : ui.click(draw, ImVec2(x, y))) {
                    const std::string d = detail(a);
                    if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d);
                }
                // When a click closes the pop-up, the fixture reopens it at once, so the clicks
                // after it still hit a drawn pop-up. The repeated "closed" entries are merged
                // below.
                if (!open) seen.push_back("closed"), open = true;
            }
        }
        // After sort and unique, each entry appears once and in byte order. Lowercase "closed"
        // therefore sorts after the capitalised action names, which is the order the expected
        // lists use.
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        return seen;
    }

    BlockerPopupState state{std::nullopt, true, true};
    std::string site = "example.com";
    bool has_host = true;
    bool open = true;
    PanelHarness ui{ImVec2(640, 100)};
    PanelHarness::Draw draw = [this](application::ActionQueue& q) {
        // The pop-up returns false once it should close; open records this for scan.
        if (!blocker_popup(state, site, has_host, WallTime{}, q)) open = false;
    };
};

TEST_F(BlockerPopupUi, BothSwitchesQueueTheirActions) {
    EXPECT_EQ(scan(), (Strings{"SetBlockerEnabled false", "SetSiteBlocking example.com false", "closed"}));
    state.active = false;  // an allowlisted site
    // An allowlisted site turns its switch the other way, so the same control now queues true.
    EXPECT_EQ(scan(), (Strings{"SetBlockerEnabled false", "SetSiteBlocking example.com true", "closed"}));
}

TEST_F(BlockerPopupUi, TheSiteBoxIsDisabledWithTheBlockerOffOrWithoutAHost) {
    // With the blocker off, only its main switch reacts. The site box queues nothing.
    state = {std::nullopt, false, false};
    EXPECT_EQ(scan(), (Strings{"SetBlockerEnabled true", "closed"}));
    // A file address: no allowlist entry could stand for it.
    state = {std::nullopt, true, true};
    site = "file:///home/me/page.html";
    has_host = false;
    EXPECT_EQ(scan(), (Strings{"SetBlockerEnabled false", "closed"}));
}

TEST(SiteInfoUi, OnlyTheCloseButtonActs) {
    PanelHarness ui(ImVec2(640, 60));
    // Each address has to close the pop-up through some click on the y = 12 row, and no draw may
    // queue an action.
    for (const char* address : {"https://example.com/", "http://example.com/", "file:///tmp/a.html"}) {
        application::SiteInfo info{
            *domain::parse_navigable_url(address),
            {application::CertificateStatus::Kind::Unavailable, std::string(kCertificateUnavailable)}};
        bool open = true;
        int queued = 0;
        const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
            if (!site_info_popup(info, domain::is_https_url(info.url))) open = false;
            queued += static_cast<int>(q.size());
        };
        // The loop stops at the first click that closes the pop-up, so later clicks never draw a
        // closed pop-up.
        for (float x = 2; x < 640 && open; x += 6) ui.click(draw, ImVec2(x, 12));
        EXPECT_FALSE(open) << address;
        EXPECT_EQ(queued, 0) << address;
    }
}

// "Active" and the lit shield only while the blocker's filter is on the pages: not while it
// is restored, converted or compiled, and not without lists.
TEST(BlockerPopup, ClaimsBlockingOnlyWithTheFilterInForce) {
    using F = application::FilterReadiness;
    struct Readiness {
        bool in_force, has_engine, busy;
        F expected;
    };
    // The table reads as follows: in_force alone gives InForce; otherwise, an engine or a busy
    // worker gives Preparing; with neither, the result is NoLists.
    const Readiness readiness[] = {
        {true, true, false, F::InForce},   {true, false, true, F::InForce},    // the stored filter, lists still loading
        {false, true, true, F::Preparing}, {false, true, false, F::Preparing},  // compiling
        {false, false, true, F::Preparing},                                      // restoring, or the worker runs
        {false, false, false, F::NoLists},
    };
    for (const Readiness& r : readiness)
        EXPECT_EQ(application::filter_readiness(r.in_force, r.has_engine, r.busy), r.expected)
            << r.in_force << r.has_engine << r.busy;

    struct Case {
        bool enabled, active;
        F filter;
        std::string status;
        bool lit;
        std::string hover;
    };
    // Only enabled, active and InForce together light the shield. When the site is not active, the
    // hover text ignores the filter state.
    const Case cases[] = {
        {true, true, F::InForce, "Active: blocking ads and trackers.", true, "Ad blocker: on for this site"},
        {true, true, F::Preparing, "Preparing the filters\u2026", false, "Ad blocker: preparing the filters\u2026"},
        {true, true, F::NoLists, "Not blocking: the lists are not downloaded yet.", false,
         "Ad blocker: the lists are not downloaded yet"},
        {true, false, F::InForce, "Not blocking on this site.", false, "Ad blocker: off for this site"},
        {true, false, F::Preparing, "Not blocking on this site.", false, "Ad blocker: off for this site"},
        {false, false, F::InForce, "The ad blocker is off.", false, "Ad blocker: off for this site"},
        {false, false, F::NoLists, "The ad blocker is off.", false, "Ad blocker: off for this site"},
    };
    for (const Case& c : cases) {
        const BlockerPopupState state{std::nullopt, c.enabled, c.active, c.filter};
        EXPECT_EQ(blocker_status(state), c.status);
        // The toolbar's "active" is the settings' decision for the site, the switch included.
        const BlockerShield shield = blocker_shield(c.enabled && c.active, c.filter);
        EXPECT_EQ(shield.lit, c.lit) << c.status;
        EXPECT_EQ(shield.hover, c.hover);
    }
}

TEST(BlockerPopup, ListsLine) {
    // Now lies far past WallTime{}, so subtracting up to 25 h still gives a valid earlier time.
    const WallTime now = WallTime{} + std::chrono::hours(1'000'000);
    struct Case {
        std::optional<WallTime> updated;
        std::string line;
    };
    // Hours and days are rounded down: 3 h 5 min shows as "3 h" and 25 h as "1 d". Anything under
    // a minute, or a time in the future, shows as "just now".
    const Case cases[] = {
        {std::nullopt, "Lists: EasyList, EasyPrivacy \u00b7 not downloaded yet"},
        {now - 30s, "Lists: EasyList, EasyPrivacy \u00b7 updated just now"},
        {now - 59min, "Lists: EasyList, EasyPrivacy \u00b7 updated 59 min ago"},
        {now - 3h - 5min, "Lists: EasyList, EasyPrivacy \u00b7 updated 3 h ago"},
        {now - 25h, "Lists: EasyList, EasyPrivacy \u00b7 updated 1 d ago"},
        {now + 10min, "Lists: EasyList, EasyPrivacy \u00b7 updated just now"},
    };
    for (const Case& c : cases) EXPECT_EQ(lists_line(c.updated, now), c.line);
}

TEST(BlockerReload, WaitsForTheOutcomeOfAWorkerStartedAfterTheChange) {
    const auto now = std::chrono::steady_clock::now();
    // The change was made when the worker counter stood at 5. Tab 3 is reloaded once a count of 5
    // has settled, when no worker was started after that count, or when the deadline passes. The 9
    // s case assumes kBlockerReloadWait is longer than 9 s.
    const application::BlockerReload reload{domain::TabId{3}, 5, now + application::kBlockerReloadWait};
    struct Case {
        std::uint64_t started, settled;
        std::chrono::steady_clock::time_point at;
        bool due;
    };
    const Case cases[] = {
        {5, 4, now, false},                                   // the worker of the change runs
        {6, 5, now, true},                                    // its outcome is in (a newer one runs)
        {5, 5, now, true},                                    // filter, removal or refusal: all settle
        {4, 4, now, true},                                    // no worker started: the rules were already right
        {6, 4, now + 9s, false},                              // a newer one runs, the wait is not over
        {6, 4, now + application::kBlockerReloadWait, true},  // but it does not last for ever
    };
    for (const Case& c : cases)
        EXPECT_EQ(application::blocker_reload_due(reload, c.started, c.settled, c.at), c.due)
            << c.started << " " << c.settled;
}

TEST(BlockerSettings, ReachTheBlockerOnlyWhenSaved) {
    Harness h;
    const blocker::Blocker& blocker = h.state().blocker.blocker;
    const domain::TabId a = h.open_loaded("https://a.test/");
    h.apply(application::Action::SetSiteBlocking{"www.Example.com", false});
    EXPECT_EQ(blocker.settings(), (blocker::BlockerSettings{{"example.com"}, true}));
    h.apply(application::Action::SetBlockerEnabled{false});
    EXPECT_EQ(blocker.settings(), (blocker::BlockerSettings{{"example.com"}, false}));
    // Each saved change reloads the loaded tab, which gives two reloads of a.
    EXPECT_EQ(h.engine->reloads, (std::vector<domain::TabId>{a, a}));

    // When saving fails, the window keeps the new value, but the blocker is not told and no tab is
    // reloaded.
    h.settings->fail_save = "settings.toml: denied";
    h.apply(application::Action::SetBlockerEnabled{true});
    EXPECT_TRUE(h.browser().settings().blocker) << "in force in this window";
    EXPECT_EQ(blocker.settings(), (blocker::BlockerSettings{{"example.com"}, false})) << "the blocker not told";
    EXPECT_EQ(h.engine->reloads.size(), 2u) << "no reload";

    // The frame hands settings that reached the window by other ways (a sync merge) over.
    h.browser().merge_synced([](domain::Bookmarks&, std::vector<domain::Visit>&, domain::Settings& settings,
                                std::optional<std::uint64_t>) {
        settings.blocker_allowlist = {"b.test", "a.test"};
        sync::SyncMerge merged;
        merged.settings_changed = true;
        return std::optional(std::move(merged));
    });
    EXPECT_TRUE(push_blocker_settings(h.state()));
    EXPECT_FALSE(push_blocker_settings(h.state()));
    EXPECT_EQ(blocker.settings(), (blocker::BlockerSettings{{"b.test", "a.test"}, true}));
}

TEST(WindowBlocker, ListsComeFromTheConfiguredOriginIntoTheDataRoot) {
    const char* root = std::getenv("SF_PROFILE_DIR");
    ASSERT_TRUE(root);
    // Nothing is downloaded in this test. The origin only has to show up at the start of the list
    // URLs.
    setenv("SF_FILTER_LISTS", "http://127.0.0.1:9", 1);
    domain::Settings settings = domain::Settings::defaults();
    settings.blocker = false;
    settings.blocker_allowlist = {"x.test"};
    WindowBlocker made = make_window_blocker(settings, true, {});
    EXPECT_EQ(made.folder, std::filesystem::path(root) / "blocker");
    EXPECT_EQ(made.blocker.settings(), (blocker::BlockerSettings{{"x.test"}, false}));
    ASSERT_TRUE(made.lists.job);
    EXPECT_EQ(made.lists.job->folder, *made.folder);
    EXPECT_EQ(made.filter_lists[0].url, "http://127.0.0.1:9/easylist/easylist.txt");
    EXPECT_EQ(made.lists.job->lists, made.filter_lists);
    EXPECT_TRUE(made.lists.may_download);
    // Clearing the settings through the job's blocker also changes made.blocker, which shows that
    // both names refer to one object.
    made.lists.blocker.set_settings({});
    EXPECT_EQ(made.blocker.settings(), blocker::BlockerSettings{}) << "the job's blocker is the window's";
}

}  // namespace
}  // namespace sf::test
