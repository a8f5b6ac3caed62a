/*
 * Checks the rules for tearing a tab off into its own window, against a browser built on fakes.
 * tear_off_address decides whether a new window should start, and with which address. It works
 * from the tab, the private flag and the tabs whose windows are already starting, given through
 * PendingTabWindows, and it closes nothing. tab_window_reported then applies the new window's
 * report, closing the tab only once that window showed it.
 */
#include "sf/application/tab_windows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/browser_fakes.hpp"

namespace sf::test {
namespace {

using application::Browser;
using domain::TabId;

class FakePending final : public application::PendingTabWindows {
public:
    // Answers from a set the test fills by hand, standing in for the window's record of tab
    // windows being started.
    bool tab_window_pending(TabId tab) const override { return tabs.contains(tab); }
    std::set<TabId> tabs;
};

// Tabs opened at a.test, b.test, ... in this order.
std::vector<TabId> open_tabs(Browser& browser, int count) {
    // value() throws if a tab cannot be opened, which fails the test.
    std::vector<TabId> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(browser.open_tab(url("https://" + std::string(1, static_cast<char>('a' + i)) + ".test/")).value());
    return ids;
}

TEST(TabWindows, ATabLeavesOnlyWhileTwoTabsStayBesidesThoseLeaving) {
    struct Case {
        const char* name;
        int tabs;
        std::vector<int> pending;  // indexes of the tabs whose windows are starting
        int torn;                  // index of the tab torn off (-1: one not in the window)
        bool private_window;
        std::optional<std::string> address;
    };
    // An address is given only in a normal window with at least two tabs that have no starting
    // window, the torn one included. Five tabs with 0 and 3 pending leave a, c and e, so a may go.
    // Three tabs with 0 and 1 pending leave only c, so c stays.
    const Case cases[] = {
        {"two tabs", 2, {}, 0, false, "https://a.test/"},
        {"the last of two", 2, {}, 1, false, "https://b.test/"},
        {"the only tab", 1, {}, 0, false, std::nullopt},
        {"the tab left behind by one leaving", 2, {0}, 1, false, std::nullopt},
        {"its window already starts", 3, {0}, 0, false, std::nullopt},
        {"three tabs, one leaving", 3, {0}, 2, false, "https://c.test/"},
        {"three tabs, two leaving", 3, {0, 1}, 2, false, std::nullopt},
        {"four tabs, two leaving", 4, {0, 1}, 3, false, "https://d.test/"},
        {"five tabs, two leaving", 5, {0, 3}, 1, false, "https://b.test/"},
        {"a private window", 3, {}, 0, true, std::nullopt},
        {"a tab not in the window", 3, {}, -1, false, std::nullopt},
    };
    for (const Case& c : cases) {
        BrowserOverFakes f;
        const std::vector<TabId> ids = open_tabs(*f.browser, c.tabs);
        FakePending pending;
        for (int i : c.pending) pending.tabs.insert(ids[static_cast<std::size_t>(i)]);
        // 9999 stands for a tab this window does not hold.
        const TabId torn = c.torn < 0 ? TabId{9999} : ids[static_cast<std::size_t>(c.torn)];
        EXPECT_EQ(application::tear_off_address(*f.browser, pending, torn, c.private_window), c.address) << c.name;
        // Deciding never closes a tab: the session keeps all its tabs in every case.
        EXPECT_EQ(f.browser->session().tabs.size(), static_cast<std::size_t>(c.tabs)) << c.name << ": none left yet";
    }
}

TEST(TabWindows, ATabLeavesOnceItsWindowShowsItAndStaysWhenItFailed) {
    struct Case {
        const char* name;
        bool shown;
        bool closed_meanwhile;
        bool left;
        std::size_t staying;
    };
    // left is true only when the window showed the tab and it was still here; a tab closed
    // meanwhile gives false and closes none of the others, leaving two.
    const Case cases[] = {
        {"shown", true, false, true, 2},
        {"failed", false, false, false, 3},
        {"shown, closed here meanwhile", true, true, false, 2},
        {"failed, closed here meanwhile", false, true, false, 2},
    };
    for (const Case& c : cases) {
        BrowserOverFakes f;
        Browser& b = *f.browser;
        const std::vector<TabId> ids = open_tabs(b, 3);
        if (c.closed_meanwhile) {
            ASSERT_TRUE(b.close_tab(ids[1]));
        }
        EXPECT_EQ(application::tab_window_reported(b, ids[1], c.shown), c.left) << c.name;
        EXPECT_EQ(b.session().tabs.size(), c.staying) << c.name;
        // A shown tab must be gone afterwards, whichever way it went.
        EXPECT_FALSE(c.shown && b.session().find_tab(ids[1])) << c.name;
        // The others stay as they were.
        for (const TabId other : {ids[0], ids[2]}) EXPECT_TRUE(b.session().find_tab(other)) << c.name;
    }
}

TEST(TabWindows, AFailedWindowLeavesTheTabWithItsHistory) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const std::vector<TabId> ids = open_tabs(b, 2);
    // A failed window returns false, and the tab keeps its address and its engine view.
    EXPECT_FALSE(application::tab_window_reported(b, ids[0], false));
    const domain::BrowserTab* tab = b.session().find_tab(ids[0]);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(tab->address());
    EXPECT_EQ(tab->address()->text(), "https://a.test/");
    EXPECT_TRUE(f.engine->closed.empty()) << "its view stays";
}

}  // namespace
}  // namespace sf::test
