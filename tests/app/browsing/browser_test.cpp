// The shell's part in opening the first tabs and in a restored session: the start's
// argument beside the saved tabs, and what the extensions see of tabs not shown yet, over a
// fake engine and stores in memory. The browser's own rules are the core's (tests/application).
#include <gtest/gtest.h>

#include <optional>

#include "bootstrap.hpp"
#include "harness.hpp"
#include "window/extension_runtime.hpp"

namespace sf::test {
namespace {

using domain::TabId;

std::vector<std::string> tab_views(const Harness& h, const application::Browser& b) {
    std::vector<std::string> out;
    for (const auto& tab : b.session().tabs) out.push_back(h.engine->views.at(tab.id));
    return out;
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
    for (auto kind : {application::WindowKind::Private, application::WindowKind::TabWindow}) {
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

}  // namespace
}  // namespace sf::test
