// Opening, activating and closing tabs, restoring and saving the session, over a fake
// engine and stores in memory.
#include <gtest/gtest.h>

#include <optional>

#include "bootstrap.hpp"
#include "harness.hpp"
#include "window/extension_runtime.hpp"

namespace sf::test {
namespace {

using domain::TabId;

std::vector<std::string> tab_views(const Harness& h, const app::Browser& b) {
    std::vector<std::string> out;
    for (const auto& tab : b.session().tabs) out.push_back(h.engine->views.at(tab.id));
    return out;
}

TEST(OpenTab, AppendsActivatesAndShows) {
    Harness h;
    const TabId first = h.browser().open_tab(url("http://a.test/")).value();
    const TabId second = h.browser().open_tab().value();
    EXPECT_EQ(h.browser().session().active, second);
    EXPECT_EQ(h.engine->shown, second);
    EXPECT_EQ(h.engine->views.at(first), "http://a.test/");
    EXPECT_EQ(h.engine->views.at(second), "http://home.test/");  // none: the home page
    EXPECT_LT(first, second);
}

// The engine keeps showing the tab that was active; the session must say the same.
TEST(OpenTab, AFailedViewLeavesTheTabsAndTheActiveTabAsTheyWere) {
    Harness h;
    const TabId first = h.browser().open_tab(url("http://a.test/")).value();
    h.browser().open_tab(url("http://b.test/")).value();
    h.browser().activate_tab(first);
    h.engine->fail_create = true;
    auto failed = h.browser().open_tab(url("http://c.test/"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "web engine: no view could be made");
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_EQ(h.browser().session().active, first);
    EXPECT_EQ(h.engine->shown, first);
}

TEST(OpenUrl, LoadsInTheActiveTabOrOpensOne) {
    Harness h;
    ASSERT_TRUE(h.browser().open_url(url("http://a.test/"), false));  // no tab yet: a new one
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    const TabId tab = *h.browser().session().active;
    ASSERT_TRUE(h.browser().open_url(url("http://b.test/"), false));
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    ASSERT_EQ(h.engine->loads.size(), 1u);
    EXPECT_EQ(h.engine->loads[0], std::make_pair(tab, std::string("http://b.test/")));
    ASSERT_TRUE(h.browser().open_url(url("http://c.test/"), true));
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    // A tab without a view is the engine's error.
    h.engine->views.clear();
    auto failed = h.browser().open_url(url("http://d.test/"), false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_engine());
}

TEST(SubmitAddress, OpensNothingForBlankText) {
    Harness h;
    EXPECT_EQ(h.browser().submit_address("   ", false).value(), false);
    EXPECT_TRUE(h.browser().session().tabs.empty());
    EXPECT_EQ(h.browser().submit_address("red apples", true).value(), true);
    EXPECT_EQ(h.engine->views.begin()->second, "http://search.test/?q=red+apples");
}

TEST(CloseTab, ShowsTheNewActiveTab) {
    Harness h;
    const TabId a = h.browser().open_tab().value();
    const TabId b = h.browser().open_tab().value();
    const TabId c = h.browser().open_tab().value();
    h.browser().activate_tab(b);
    EXPECT_TRUE(h.browser().close_tab(b));
    EXPECT_EQ(h.browser().session().active, c);
    EXPECT_EQ(h.engine->shown, c);
    EXPECT_FALSE(h.engine->views.contains(b));
    EXPECT_FALSE(h.browser().close_tab(b));
    h.browser().close_tab(c);
    h.browser().close_tab(a);
    EXPECT_TRUE(h.browser().session().tabs.empty());
    EXPECT_EQ(h.engine->shown, std::nullopt);
}

TEST(RestoreSession, OpensTheSavedTabsAndTheActiveOne) {
    struct Case {
        std::optional<std::size_t> active;
        std::size_t expected_active;
    };
    for (const Case& c : {Case{1, 1}, Case{5, 2}, Case{std::nullopt, 2}}) {
        Harness h;
        h.session->value = {{url("http://a.test/"), url("http://b.test/"), url("http://c.test/")}, c.active};
        EXPECT_EQ(h.browser().restore_session(false).value(), 3u);
        std::vector<std::string> addresses;
        for (const auto& tab : h.browser().session().tabs) addresses.push_back(tab.address()->text());
        EXPECT_EQ(addresses, (std::vector<std::string>{"http://a.test/", "http://b.test/", "http://c.test/"}));
        EXPECT_EQ(h.browser().session().active, h.browser().session().tabs[c.expected_active].id);
        EXPECT_EQ(h.engine->shown, h.browser().session().active);
        // Only the active tab's page started.
        ASSERT_EQ(h.engine->views.size(), 1u);
        EXPECT_EQ(h.engine->views.begin()->first, h.browser().session().tabs[c.expected_active].id);
        // Restored as saved: nothing to write until something changes.
        EXPECT_EQ(h.browser().last_saved(), h.session->value);
    }
}

// The tabs not shown keep their saved address and the title the history knows for it,
// are saved as they were, and load when first shown; closing the active tab starts the
// page of the tab that becomes active.
TEST(RestoreSession, BackgroundTabsLoadWhenFirstShown) {
    Harness h;
    h.history->value = {{url("http://b.test/"), "Old B", 1}, {url("http://b.test/"), "B", 2},
                        {url("http://c.test/"), "", 3}};
    ASSERT_TRUE(h.browser().load_history());
    h.session->value = {{url("http://a.test/"), url("http://b.test/"), url("http://c.test/")}, 0};
    ASSERT_EQ(h.browser().restore_session(false).value(), 3u);
    const auto& tabs = h.browser().session().tabs;
    const TabId a = tabs[0].id, b = tabs[1].id, c = tabs[2].id;
    EXPECT_EQ(tabs[1].display_title(), "B");
    EXPECT_EQ(tabs[2].display_title(), "c.test");
    EXPECT_FALSE(h.browser().needs_save());
    EXPECT_EQ(h.browser().session().snapshot(), h.session->value);

    ASSERT_TRUE(h.browser().activate_tab(b));
    EXPECT_EQ(h.engine->views.at(b), "http://b.test/");
    EXPECT_EQ(h.engine->shown, b);
    EXPECT_FALSE(h.engine->views.contains(c));
    ASSERT_TRUE(h.browser().activate_tab(a));
    EXPECT_EQ(h.engine->views.size(), 2u);  // shown before: not made again

    // A page that cannot start leaves the tab with its address and the active tab as it was.
    h.engine->fail_create = true;
    EXPECT_FALSE(h.browser().activate_tab(c));
    EXPECT_EQ(h.browser().session().active, a);
    EXPECT_EQ(h.browser().session().tabs.size(), 3u);
    h.engine->fail_create = false;

    h.browser().activate_tab(b);
    h.browser().close_tab(b);  // c becomes active and starts
    EXPECT_EQ(h.browser().session().active, c);
    EXPECT_EQ(h.engine->views.at(c), "http://c.test/");
    EXPECT_EQ(h.engine->shown, c);
}

// Restored tabs not shown yet are open at their saved addresses for extensions too (a
// tab-list extension must not take them for blank tabs); a new tab whose view has not
// reported a load yet is still about:blank.
TEST(RestoreSession, ExtensionsSeeBackgroundTabsAtTheirSavedAddresses) {
    Harness h;
    h.history->value = {{url("http://b.test/"), "B", 1}};
    ASSERT_TRUE(h.browser().load_history());
    h.session->value = {{url("http://a.test/"), url("http://b.test/")}, 0};
    ASSERT_EQ(h.browser().restore_session(false).value(), 2u);
    const TabId fresh = h.browser().open_tab(url("http://c.test/")).value();
    app::WindowBrowserHost host(h.state());
    const auto tabs = host.tabs();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[1].url, "http://b.test/");
    EXPECT_EQ(tabs[1].title, "B");
    EXPECT_EQ(tabs[2].id, fresh);
    EXPECT_EQ(tabs[2].url, "about:blank");
    std::vector<extensions::TabInfo> into;
    host.tabs_into(into);
    ASSERT_EQ(into.size(), 3u);
    EXPECT_EQ(into[1].url, "http://b.test/");
    EXPECT_EQ(into[2].url, "about:blank");
}

// An extension sends a restored tab that was never shown elsewhere: the tab goes there when
// it is shown (at once when asked to be active), and the session keeps the new address.
TEST(RestoreSession, ABackgroundTabSentElsewhereGoesThere) {
    for (bool active : {false, true}) {
        Harness h;
        h.session->value = {{url("http://a.test/"), url("http://b.test/")}, 0};
        ASSERT_EQ(h.browser().restore_session(false).value(), 2u);
        const TabId b = h.browser().session().tabs[1].id;
        app::WindowBrowserHost host(h.state());
        host.update_tab(b, "http://elsewhere.test/", active);
        if (!active) {
            EXPECT_FALSE(h.engine->views.contains(b));
            ASSERT_TRUE(h.browser().activate_tab(b));
        }
        EXPECT_EQ(h.engine->views.at(b), "http://elsewhere.test/") << active;
        EXPECT_EQ(h.engine->shown, b);
        EXPECT_EQ(h.browser().session().snapshot().tabs[1].text(), "http://elsewhere.test/") << active;
    }
}

// An extension's script runs in the tab's page; a restored tab not shown yet has no page to
// run it in, and whoever waits for its value hears so at once.
TEST(RestoreSession, ExtensionScriptsRunOnlyInTabsWithAPage) {
    Harness h;
    h.session->value = {{url("http://a.test/"), url("http://b.test/")}, 0};
    ASSERT_EQ(h.browser().restore_session(false).value(), 2u);
    const TabId a = h.browser().session().tabs[0].id;
    const TabId b = h.browser().session().tabs[1].id;
    h.engine->script_result = std::string("42");
    app::WindowBrowserHost host(h.state());
    std::vector<webengine::ScriptResult> results;
    const auto record = [&](webengine::ScriptResult result) { results.push_back(std::move(result)); };
    host.run_script(a, "6 * 7", webengine::ScriptWorld::page(), record);
    host.run_script(b, "6 * 7", webengine::ScriptWorld::page(), record);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], webengine::ScriptResult("42"));
    EXPECT_EQ(results[1], webengine::ScriptResult(std::unexpected("No tab with id: " + std::to_string(b.value) + ".")));
    EXPECT_EQ(h.engine->scripts_run, (std::vector<std::pair<TabId, std::string>>{{a, "6 * 7"}}));
}

TEST(RestoreSession, AnEmptyOrUnreadableSnapshotOpensTheHomePage) {
    for (bool unreadable : {false, true}) {
        Harness h;
        if (unreadable) h.session->fail_load = "session.json: bad";
        EXPECT_EQ(h.browser().restore_session(false).value(), 0u);
        EXPECT_EQ(tab_views(h, h.browser()), std::vector<std::string>{"http://home.test/"});
    }
}

TEST(RestoreSession, AFailedTabStopsTheRestoreAndKeepsTheLastSaved) {
    Harness h;
    h.session->value = {{url("http://a.test/")}, 0};
    h.engine->fail_create = true;
    EXPECT_FALSE(h.browser().restore_session(false));
    EXPECT_EQ(h.browser().last_saved(), domain::SessionSnapshot{});
}

// A window given a start argument opens that argument alone, not the home page beside it.
TEST(FirstTabs, AStartArgumentReplacesTheHomePageOfAnEmptySession) {
    {
        Harness h;
        ASSERT_TRUE(app::open_first_tabs(h.state(), "example.com"));
        EXPECT_EQ(tab_views(h, h.browser()), std::vector<std::string>{"https://example.com/"});
    }
    {
        // Saved tabs stay, the argument comes after them and is active.
        Harness h;
        h.session->value = {{url("http://a.test/")}, 0};
        ASSERT_TRUE(app::open_first_tabs(h.state(), "example.com"));
        EXPECT_EQ(tab_views(h, h.browser()), (std::vector<std::string>{"http://a.test/", "https://example.com/"}));
        EXPECT_EQ(h.browser().session().active, h.browser().session().tabs[1].id);
    }
    {
        // An argument that opens nothing: the home page.
        Harness h;
        ASSERT_TRUE(app::open_first_tabs(h.state(), "  "));
        EXPECT_EQ(tab_views(h, h.browser()), std::vector<std::string>{"http://home.test/"});
    }
}

TEST(FirstTabs, PrivateAndTornOffWindowsRestoreNothing) {
    for (auto kind : {app::WindowKind::Private, app::WindowKind::TabWindow}) {
        Harness h(kind);
        h.session->value = {{url("http://a.test/")}, 0};
        ASSERT_TRUE(app::open_first_tabs(h.state(), std::nullopt));
        EXPECT_EQ(tab_views(h, h.browser()), std::vector<std::string>{"http://home.test/"});
        Harness with_start(kind);
        ASSERT_TRUE(app::open_first_tabs(with_start.state(), "http://b.test/"));
        EXPECT_EQ(tab_views(with_start, with_start.browser()), std::vector<std::string>{"http://b.test/"});
    }
}

TEST(FirstTabs, NoTabAtAllStopsTheStart) {
    Harness h;
    h.engine->fail_create = true;
    auto failed = app::open_first_tabs(h.state(), std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "could not open the first tab: web engine: no view could be made");
}

TEST(Save, WritesWhatChangedOnce) {
    Harness h;
    h.open_loaded("https://a.test/");
    EXPECT_TRUE(h.browser().needs_save());
    ASSERT_TRUE(h.browser().save());
    EXPECT_EQ(h.history->saves, 1);
    EXPECT_EQ(h.session->saves, 1);
    EXPECT_EQ(h.session->value, (domain::SessionSnapshot{{url("https://a.test/")}, 0}));
    EXPECT_FALSE(h.browser().needs_save());
    ASSERT_TRUE(h.browser().save());
    EXPECT_EQ(h.history->saves, 1);
    EXPECT_EQ(h.session->saves, 1);
}

TEST(Save, AFailedHistorySaveLeavesTheSessionForLater) {
    Harness h;
    h.open_loaded("https://a.test/");
    h.history->fail_save = "history.json: disk full";
    auto failed = h.browser().save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "storage: history.json: disk full");
    EXPECT_EQ(h.session->saves, 0);
    EXPECT_TRUE(h.browser().history_dirty());
    h.history->fail_save.reset();
    ASSERT_TRUE(h.browser().save());
    EXPECT_EQ(h.session->saves, 1);
    EXPECT_FALSE(h.browser().history_dirty());
}

}  // namespace
}  // namespace sf::test
