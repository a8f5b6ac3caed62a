#include "sf/domain/session.hpp"

#include "url_helpers.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

using testing::url;

std::vector<std::string> texts(const NavigationHistory& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries) out.push_back(e.text());
    return out;
}

TEST(NavigationHistory, Navigate) {
    const auto a = url("https://a.test/"), b = url("https://b.test/"), c = url("https://c.test/"),
               d = url("https://d.test/");
    NavigationHistory h;
    EXPECT_EQ(h.current(), nullptr);
    EXPECT_FALSE(h.can_go_back());
    EXPECT_FALSE(h.can_go_forward());
    for (const auto& u : {a, b, c}) h.navigate(u);
    EXPECT_EQ(h.index, 2u);

    h.navigate(c);  // the current one: nothing
    EXPECT_EQ(h.entries.size(), 3u);
    h.navigate(b);  // back
    EXPECT_EQ(h.index, 1u);
    EXPECT_EQ(h.entries.size(), 3u);
    EXPECT_TRUE(h.can_go_back());
    EXPECT_TRUE(h.can_go_forward());
    h.navigate(c);  // forward
    EXPECT_EQ(h.index, 2u);
    h.navigate(a);  // not a neighbour: appended
    EXPECT_EQ(texts(h), (std::vector<std::string>{a.text(), b.text(), c.text(), a.text()}));
    EXPECT_EQ(h.index, 3u);

    NavigationHistory g;
    for (const auto& u : {a, b, c}) g.navigate(u);
    g.index = 0;
    g.navigate(d);  // forward entries dropped
    EXPECT_EQ(texts(g), (std::vector<std::string>{a.text(), d.text()}));
    EXPECT_EQ(g.index, 1u);
    EXPECT_EQ(*g.current(), d);
}

TEST(TabId, Display) {
    EXPECT_EQ(TabId{12}.display(), "#12");
    EXPECT_EQ(fmt::format("{}", TabId{0}), "#0");
}

TEST(BrowserTab, DisplayTitle) {
    BrowserTab tab;
    EXPECT_EQ(tab.display_title(), "New tab");
    tab.history.navigate(url("about:blank"));
    EXPECT_EQ(tab.display_title(), "New tab");
    tab.history.navigate(url("file:///tmp/a.html"));
    EXPECT_EQ(tab.display_title(), "New tab");
    tab.history.navigate(url("https://example.com/page"));
    tab.title = " \t\xe2\x80\x83 ";
    EXPECT_EQ(tab.display_title(), "example.com");
    tab.title = "  Example Domain ";
    EXPECT_EQ(tab.display_title(), "Example Domain");
}

Session make_session(std::initializer_list<std::string_view> addresses) {
    Session s;
    for (const auto address : addresses) {
        BrowserTab tab;
        tab.id = s.new_tab_id();
        if (!address.empty()) tab.history.navigate(url(address));
        s.tabs.push_back(std::move(tab));
    }
    return s;
}

std::vector<std::uint64_t> order(const Session& s) {
    std::vector<std::uint64_t> out;
    for (const auto& t : s.tabs) out.push_back(t.id.value);
    return out;
}

TEST(Session, NewTabIdsGrow) {
    Session s;
    EXPECT_EQ(s.new_tab_id(), TabId{1});
    EXPECT_EQ(s.new_tab_id(), TabId{2});
    EXPECT_EQ(s.next_tab_id, 2u);
}

TEST(Session, MoveTab) {
    struct Case {
        std::uint64_t id;
        std::size_t target;
        std::vector<std::uint64_t> want;
    };
    const Case cases[] = {
        {1, 1000, {2, 3, 1}}, {3, 0, {3, 1, 2}}, {2, 1, {1, 2, 3}}, {9, 0, {1, 2, 3}}, {1, 1, {2, 1, 3}},
    };
    for (const auto& c : cases) {
        Session s = make_session({"https://a.test/", "https://b.test/", "https://c.test/"});
        s.active = TabId{2};
        s.move_tab(TabId{c.id}, c.target);
        EXPECT_EQ(order(s), c.want) << c.id << " -> " << c.target;
        EXPECT_EQ(s.active, TabId{2});
    }
}

TEST(Session, CloseTab) {
    struct Case {
        std::uint64_t active, close;
        bool removed;
        std::optional<TabId> want_active;
    };
    const Case cases[] = {
        {2, 2, true, TabId{3}},   // middle: right-hand neighbour
        {3, 3, true, TabId{2}},   // last: the new last tab
        {1, 3, true, TabId{1}},   // another tab: active stays
        {1, 9, false, TabId{1}},  // not open
    };
    for (const auto& c : cases) {
        Session s = make_session({"https://a.test/", "https://b.test/", "https://c.test/"});
        s.active = TabId{c.active};
        EXPECT_EQ(s.close_tab(TabId{c.close}), c.removed);
        EXPECT_EQ(s.active, c.want_active) << c.active << " close " << c.close;
    }
    Session one = make_session({"https://a.test/"});
    one.active = TabId{1};
    EXPECT_TRUE(one.close_tab(TabId{1}));
    EXPECT_FALSE(one.active);
    EXPECT_TRUE(one.tabs.empty());
}

TEST(Session, TabAtOffset) {
    Session s = make_session({"https://a.test/", "https://b.test/", "https://c.test/"});
    EXPECT_FALSE(s.tab_at_offset(1));  // no active tab
    s.active = TabId{1};
    EXPECT_EQ(s.tab_at_offset(-1), TabId{3});
    EXPECT_EQ(s.tab_at_offset(1), TabId{2});
    EXPECT_EQ(s.tab_at_offset(0), TabId{1});
    EXPECT_EQ(s.tab_at_offset(-7), TabId{3});
    EXPECT_EQ(s.tab_at_offset(INT64_MIN), TabId{2});  // -2^63 mod 3 is 1 below the first
    EXPECT_EQ(s.tab_at_offset(INT64_MAX), TabId{2});
    s.active = TabId{3};
    EXPECT_EQ(s.tab_at_offset(1), TabId{1});
    s.active = TabId{9};
    EXPECT_FALSE(s.tab_at_offset(1));

    Session one = make_session({"https://a.test/"});
    one.active = TabId{1};
    for (std::int64_t off : {-5, -1, 0, 1, 42}) EXPECT_EQ(one.tab_at_offset(off), TabId{1});
}

TEST(Session, Snapshot) {
    Session s = make_session({"", "https://b.test/", "https://c.test/"});
    s.active = TabId{3};
    EXPECT_EQ(s.snapshot(), (SessionSnapshot{{url("https://b.test/"), url("https://c.test/")}, 1}));
    s.active = TabId{1};  // active tab without an address
    EXPECT_EQ(s.snapshot(), (SessionSnapshot{{url("https://b.test/"), url("https://c.test/")}, std::nullopt}));
    EXPECT_EQ(Session{}.snapshot(), SessionSnapshot{});
    EXPECT_NE(s.snapshot(), (SessionSnapshot{{url("https://b.test/"), url("https://c.test/")}, 0}));
}

// A load a page started is not where the tab is until it shows its page: the session keeps
// the page before it (a page sending its tab to an extension's page, refused when the answer
// comes, must never be saved there for a restart to open), while an address the window asked
// for stands for the tab from the start.
TEST(Session, SnapshotKeepsThePageShownWhileAPagesLoadHasShownNothing) {
    Session s = make_session({"https://a.test/", "https://b.test/"});
    s.active = TabId{1};
    for (BrowserTab& tab : s.tabs) tab.before_load = BrowserTab::BeforeLoad{tab.history, tab.title};
    s.tabs[0].history.navigate(url("sf-ext://abcdefghijklmnopabcdefghijklmnop/page.html?from=evil"));
    s.tabs[1].history.navigate(url("https://typed.test/"));
    s.tabs[1].pending = url("https://typed.test/");
    EXPECT_EQ(s.snapshot(), (SessionSnapshot{{url("https://a.test/"), url("https://typed.test/")}, 0}));
    EXPECT_EQ(s.tabs[0].address()->text(), "sf-ext://abcdefghijklmnopabcdefghijklmnop/page.html?from=evil");
    // Once a page shows, it is where the tab is.
    s.tabs[0].history.navigate(url("https://c.test/"));
    s.tabs[0].before_load.reset();
    EXPECT_EQ(s.snapshot().tabs[0], url("https://c.test/"));
    // A tab that stood nowhere before keeps the load's address.
    Session fresh = make_session({""});
    fresh.tabs[0].before_load = BrowserTab::BeforeLoad{};
    fresh.tabs[0].history.navigate(url("https://d.test/"));
    EXPECT_EQ(fresh.snapshot().tabs, std::vector<NavigableUrl>{url("https://d.test/")});
}

// A tab counts with the address it was asked to load before its page reports anything,
// and that address stands for the tab until the load is over, even over an older page.
TEST(Session, SnapshotHoldsTabsStillLoadingTheirFirstAddress) {
    Session s = make_session({"", "", "https://c.test/"});
    s.tabs[0].pending = url("https://a.test/");
    s.tabs[2].pending = url("https://typed.test/");
    s.active = TabId{2};  // no address at all: left out, as before
    EXPECT_EQ(s.snapshot(), (SessionSnapshot{{url("https://a.test/"), url("https://typed.test/")}, std::nullopt}));
    s.active = TabId{3};
    EXPECT_EQ(s.snapshot(), (SessionSnapshot{{url("https://a.test/"), url("https://typed.test/")}, 1}));
    EXPECT_EQ(s.tabs[0].display_title(), "a.test");
    EXPECT_EQ(s.tabs[2].current_url()->text(), "https://c.test/");  // back and forward still see the page
    s.tabs[2].pending.reset();
    EXPECT_EQ(s.tabs[2].address()->text(), "https://c.test/");
}

TEST(Session, OpenedTabPosition) {
    Session s = make_session({"https://a.test/", "https://a1.test/", "https://a2.test/", "https://b.test/"});
    s.tabs[1].opener = TabId{1};
    s.tabs[2].opener = TabId{1};
    EXPECT_EQ(s.opened_tab_position(TabId{1}), 3u);  // between A2 and B
    EXPECT_EQ(s.opened_tab_position(TabId{4}), 4u);  // no children: right after
    EXPECT_EQ(s.opened_tab_position(TabId{2}), 2u);
    EXPECT_FALSE(s.opened_tab_position(TabId{9}));
}

}  // namespace
}  // namespace sf::domain
