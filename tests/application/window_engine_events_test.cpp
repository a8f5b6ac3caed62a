// What the web views report, applied by the core window to the tabs, the visits and the
// notice, and handed to the parts behind its ports (the extension runtime, the pop-up
// panel, the chrome's shortcut table).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window_fakes.hpp"

namespace sf::test {
namespace {

using application::EngineEvent;
using application::PageKey;
using domain::PageOwner;
using domain::TabId;
using Calls = std::vector<std::string>;

EngineEvent started(std::string_view u, TabId t) { return {EngineEvent::LoadStarted{url(u), t}}; }
EngineEvent committed(std::string_view u, TabId t) { return {EngineEvent::LoadCommitted{url(u), t}}; }
EngineEvent finished(std::string_view u, TabId t) { return {EngineEvent::LoadFinished{url(u), t}}; }
EngineEvent finished_after_commit(std::string_view u, TabId t) { return {EngineEvent::LoadFinished{url(u), t, true}}; }
EngineEvent titled(std::string title, TabId t) { return {EngineEvent::TitleChanged{std::move(title), t}}; }
EngineEvent key(PageKey k, std::optional<TabId> t) { return {EngineEvent::WindowKey{k, t}}; }

constexpr PageKey kCtrlT{.keysym = 't', .ctrl = true};
constexpr PageKey kCtrlL{.keysym = 'l', .ctrl = true};
constexpr PageKey kCtrlW{.keysym = 'w', .ctrl = true};
constexpr PageKey kCtrlR{.keysym = 'r', .ctrl = true};

// Opens a tab whose view reports the load of `address`, so that the tab has it as its
// current entry; what the ports were asked meanwhile is dropped.
TabId open_loaded(WindowOverFakes& h, std::string_view address) {
    const TabId id = h.browser().open_tab(url(address)).value();
    h.send(started(address, id));
    h.send(finished(address, id));
    h.services.take();
    return id;
}

TEST(LoadStarted, ANewAddressEmptiesTheTitleAReloadKeepsIt) {
    WindowOverFakes h;
    const TabId tab = open_loaded(h, "https://a.test/");
    h.send(titled("A", tab));
    h.send(started("https://a.test/", tab));
    EXPECT_EQ(h.browser().session().find_tab(tab)->title, "A");
    EXPECT_TRUE(h.browser().session().find_tab(tab)->loading);
    h.send(started("https://b.test/", tab));
    EXPECT_EQ(h.browser().session().find_tab(tab)->title, "");
    EXPECT_EQ(h.browser().session().find_tab(tab)->current_url()->text(), "https://b.test/");
}

TEST(LoadStarted, ATabWithoutHistoryGetsItsFirstEntry) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    h.browser().page_title_changed(tab, "stale");
    h.send(started("https://a.test/", tab));
    const auto* t = h.browser().session().find_tab(tab);
    EXPECT_EQ(t->title, "");
    ASSERT_EQ(t->history.entries.size(), 1u);
}

// Back and Forward are what the view says of its own list. Home, a page, then Home again by
// a link: the view has a page behind it and none ahead, although the addresses would read
// as a step back.
TEST(BackForwardChanged, TheButtonsFollowTheViewNotTheAddresses) {
    WindowOverFakes h;
    const TabId tab = open_loaded(h, "https://home.test/");
    const auto* t = h.browser().session().find_tab(tab);
    EXPECT_FALSE(t->can_go_back);
    EXPECT_FALSE(t->can_go_forward);
    h.send(started("https://home.test/page4", tab));
    h.send(finished("https://home.test/page4", tab));
    h.send({EngineEvent::BackForwardChanged{tab, true, false}});
    h.send(started("https://home.test/", tab));
    h.send(finished("https://home.test/", tab));
    h.send({EngineEvent::BackForwardChanged{tab, true, false}});
    EXPECT_TRUE(t->can_go_back);
    EXPECT_FALSE(t->can_go_forward);
    EXPECT_EQ(t->current_url()->text(), "https://home.test/");
    h.send({EngineEvent::BackForwardChanged{tab, false, true}});
    EXPECT_FALSE(t->can_go_back);
    EXPECT_TRUE(t->can_go_forward);
    // A report for a tab closed meanwhile changes nothing.
    h.send({EngineEvent::BackForwardChanged{TabId{999}, true, true}});
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
}

// A tab whose page's process ended keeps its address, history, title and Back and Forward:
// the page stands there to be loaded again, and what the extension runtime kept for its
// page goes. A report for a tab closed meanwhile is dropped.
TEST(PageEnded, TheTabKeepsItsAddressAndHistory) {
    WindowOverFakes h;
    const TabId tab = open_loaded(h, "https://a.test/");
    h.send(started("https://a.test/next", tab));
    h.send(finished("https://a.test/next", tab));
    h.send(titled("Next", tab));
    h.send({EngineEvent::BackForwardChanged{tab, true, false}});
    h.services.take();
    const auto* t = h.browser().session().find_tab(tab);
    const auto history = t->history;
    const std::size_t visits = h.browser().visits().size();
    for (auto reason : {domain::PageProcessEnd::crashed, domain::PageProcessEnd::memory_limit}) {
        h.send({EngineEvent::PageEnded{tab, reason}});
        EXPECT_EQ(t->current_url()->text(), "https://a.test/next");
        EXPECT_EQ(t->history, history);
        EXPECT_EQ(t->title, "Next");
        EXPECT_TRUE(t->can_go_back);
        EXPECT_FALSE(t->loading);
        EXPECT_EQ(h.browser().visits().size(), visits);
        EXPECT_EQ(h.services.take(), Calls{"page_gone " + tab.display()});
    }
    h.send({EngineEvent::PageEnded{TabId{999}, domain::PageProcessEnd::crashed}});
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_EQ(h.services.take(), Calls{});
}

TEST(LoadFinished, ConsecutiveLoadsOfOneAddressAreOneVisit) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    h.send(finished("https://a.test/", a));  // a reload
    EXPECT_EQ(h.browser().visits().size(), 1u);
    h.send(finished("https://b.test/", a));
    h.send(finished("https://a.test/", a));
    EXPECT_EQ(h.browser().visits().size(), 3u);
    // Another tab finishing the newest visit's address adds nothing either.
    const TabId b = h.browser().open_tab().value();
    h.send(finished("https://a.test/", b));
    EXPECT_EQ(h.browser().visits().size(), 3u);
    EXPECT_EQ(h.browser().visits().back().at, *h.clock.value);
    EXPECT_FALSE(h.browser().session().find_tab(a)->loading);
}

TEST(LoadFinished, TheVisitTakesTheTitleTheTabHas) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    h.send(started("https://a.test/", tab));
    h.send(titled("  Page A ", tab));
    h.send(finished("https://a.test/", tab));
    ASSERT_EQ(h.browser().visits().size(), 1u);
    EXPECT_EQ(h.browser().visits()[0].title, "Page A");
    EXPECT_TRUE(h.browser().history_dirty());
    EXPECT_TRUE(h.browser().sync_pending());
}

TEST(LoadFinished, OnlyHttpAndHttpsPagesAreVisits) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    h.send(finished("about:blank", tab));
    h.send(finished("file:///tmp/a.html", tab));
    EXPECT_TRUE(h.browser().visits().empty());
    EXPECT_FALSE(h.browser().history_dirty());
    EXPECT_FALSE(h.browser().sync_pending());
}

TEST(LoadFinished, TheListKeepsTheNewestTenThousand) {
    WindowOverFakes h;
    for (std::size_t i = 0; i < domain::kMaxVisits; ++i) {
        h.history->value.push_back({url("https://v.test/" + std::to_string(i)), "", i});
    }
    ASSERT_TRUE(h.browser().load_history());
    const TabId tab = h.browser().open_tab().value();
    h.send(finished("https://new.test/", tab));
    ASSERT_EQ(h.browser().visits().size(), domain::kMaxVisits);
    EXPECT_EQ(h.browser().visits().front().url.text(), "https://v.test/1");
    EXPECT_EQ(h.browser().visits().back().url.text(), "https://new.test/");
}

TEST(TitleChanged, UpdatesTheTabAndTheNewestVisitOfItsAddress) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    h.send(titled("Early", tab));  // before any load: the tab only
    EXPECT_EQ(h.browser().session().find_tab(tab)->title, "Early");
    EXPECT_FALSE(h.browser().history_dirty());

    h.send(started("https://a.test/", tab));
    h.send(finished("https://a.test/", tab));
    ASSERT_TRUE(h.browser().save());
    h.send(titled(" Late ", tab));
    EXPECT_EQ(h.browser().session().find_tab(tab)->title, " Late ");  // untrimmed in the tab
    EXPECT_EQ(h.browser().visits().back().title, "Late");
    EXPECT_TRUE(h.browser().history_dirty());
    ASSERT_TRUE(h.browser().save());
    h.browser().sync_started();
    h.send(titled("Late", tab));  // the same title after trimming
    EXPECT_FALSE(h.browser().history_dirty());
    EXPECT_FALSE(h.browser().sync_pending());
}

TEST(NewWindow, OpensAfterTheOpenerAndItsEarlierChildren) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    const TabId b = open_loaded(h, "https://b.test/");
    h.browser().activate_tab(a);
    h.send({EngineEvent::NewWindow{a, url("https://a1.test/")}});
    h.send({EngineEvent::NewWindow{a, url("https://a2.test/")}});
    h.send({EngineEvent::NewWindow{b, url("https://b1.test/")}});
    std::vector<std::string> strip;
    for (const auto& tab : h.browser().session().tabs) strip.push_back(h.engine->views.at(tab.id));
    EXPECT_EQ(strip, (std::vector<std::string>{"https://a.test/", "https://a1.test/", "https://a2.test/",
                                               "https://b.test/", "https://b1.test/"}));
    EXPECT_EQ(h.browser().session().active, a);
    EXPECT_EQ(h.engine->shown, a);
    EXPECT_EQ(h.browser().session().tabs[1].opener, a);
}

TEST(NewWindow, WithoutAnOpenOpenerATabIsAppendedAndActive) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    const TabId gone = open_loaded(h, "https://gone.test/");
    h.browser().close_tab(gone);
    open_loaded(h, "https://c.test/");
    h.browser().activate_tab(a);
    h.send({EngineEvent::NewWindow{gone, url("https://x.test/")}});
    h.send({EngineEvent::NewWindow{std::nullopt, url("https://y.test/")}});
    ASSERT_EQ(h.browser().session().tabs.size(), 4u);
    EXPECT_EQ(h.engine->views.at(h.browser().session().tabs[2].id), "https://x.test/");
    EXPECT_EQ(h.engine->views.at(h.browser().session().tabs[3].id), "https://y.test/");
    EXPECT_EQ(h.browser().session().active, h.browser().session().tabs[3].id);
}

TEST(NewWindow, AViewThatCannotBeMadeLeavesNoTabAndShowsTheError) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    h.engine->fail_create = true;
    h.send({EngineEvent::NewWindow{a, url("https://a1.test/")}});
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "web engine: no view could be made");
    EXPECT_TRUE(h.window().notice->is_error);
}

// window.close() in a tab closes it only when a page opened the tab, whether or not its
// opener is still open; a tab the user opened, or one restored, stays. A background page
// has nothing to close, and none of these is the pop-up's to close.
TEST(CloseRequested, APageClosesOnlyATabThatAPageOpened) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    const TabId gone = open_loaded(h, "https://gone.test/");
    h.browser().activate_tab(a);
    h.send({EngineEvent::NewWindow{a, url("https://child.test/")}});
    h.send({EngineEvent::NewWindow{gone, url("https://orphan.test/")}});
    h.browser().close_tab(gone);
    h.send({EngineEvent::NewWindow{gone, url("https://late.test/")}});
    ASSERT_EQ(h.browser().session().tabs.size(), 4u);
    const TabId child = h.browser().session().tabs[1].id;
    const TabId orphan = h.browser().session().tabs[2].id;
    const TabId late = h.browser().session().tabs[3].id;
    h.services.take();

    const auto close = [&](TabId tab) { h.send({EngineEvent::CloseRequested{PageOwner::tab(tab)}}); };
    close(a);
    EXPECT_TRUE(h.browser().session().find_tab(a)) << "the user's own tab";
    close(child);
    EXPECT_FALSE(h.browser().session().find_tab(child));
    close(late);
    EXPECT_FALSE(h.browser().session().find_tab(late)) << "opened by a page whose tab had closed";
    h.send({EngineEvent::CloseRequested{PageOwner::background(*domain::ExtensionId::parse(std::string(32, 'b')))}});
    close(TabId{999});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_TRUE(h.browser().session().find_tab(orphan));
    EXPECT_EQ(h.services.take(), Calls{});
}

TEST(Events, ForClosedTabsAreDropped) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    h.browser().close_tab(a);
    h.send(started("https://b.test/", a));
    h.send(finished("https://b.test/", a));
    h.send(titled("B", a));
    EXPECT_EQ(h.browser().visits().size(), 1u);
}

// Each event is handed to the test hook before it is applied, in the order sent.
TEST(Events, TheChannelIsDrainedInOrder) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    h.events.send(started("https://a.test/", tab));
    h.events.send(titled("A", tab));
    h.events.send(finished("https://a.test/", tab));
    EXPECT_EQ(h.window().drain_engine_events(), 3u);
    EXPECT_EQ(h.browser().visits().at(0).title, "A");
    EXPECT_EQ(h.services.events_taken, 3);
    EXPECT_EQ(h.window().drain_engine_events(), 0u);
    EXPECT_EQ(h.services.events_taken, 3);
}

// What the extension runtime hears of a tab's loads and of its pages: a load's start and
// end hold its activeTab grants back meanwhile; only a new document (a commit) or the end
// of the page's process drops what it kept for the page, never a load that showed nothing.
TEST(Events, TheExtensionRuntimeHearsOfTheTabsLoadsAndPages) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    const std::string n = tab.display();
    const auto ext = *domain::ExtensionId::parse(std::string(32, 'e'));
    struct Case {
        const char* what;
        EngineEvent event;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"start", started("https://a.test/", tab), {"tab_load_started " + n}},
        {"commit", committed("https://a.test/", tab), {"page_gone " + n}},
        {"end", finished_after_commit("https://a.test/", tab), {"tab_load_ended " + n}},
        {"end of a load that showed nothing", finished("https://a.test/", tab), {"tab_load_ended " + n}},
        {"title", titled("A", tab), {}},
        {"page message", {EngineEvent::PageMessage{"{}", PageOwner::tab(tab), "ipc", "https://a.test/", 0}}, {"page_message"}},
        {"resource", {EngineEvent::Resource{tab, {}}}, {"resource_load"}},
        {"background page closed", {EngineEvent::PageClosed{PageOwner::background(ext)}}, {"extension_page_closed"}},
        {"pop-up closed", {EngineEvent::PageClosed{PageOwner::panel()}}, {"extension_page_closed"}},
        {"dialog", {EngineEvent::PageDialog{tab, application::PageDialogKind::alert}}, {}},
        {"download", {EngineEvent::DownloadStarted{"/tmp/x"}}, {}},
    };
    for (const Case& c : cases) {
        h.send(c.event);
        EXPECT_EQ(h.services.take(), c.calls) << c.what;
    }
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
}

// The pop-up closes as its button would close it: on its page's window.close() or Escape,
// on a press on a tab's page, and on a shortcut typed in it that takes the keyboard to the
// address field. A shortcut typed in a tab's page, or one that leaves the keyboard where it
// is, leaves it open.
TEST(Events, ThePopUpClosesOnItsPagesRequestAndAPressOutsideIt) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    h.send({EngineEvent::CloseRequested{PageOwner::panel()}});
    EXPECT_EQ(h.services.take(), Calls{"close_extension_popup"});
    h.send({EngineEvent::PagePressed{a}});
    EXPECT_EQ(h.services.take(), Calls{"close_extension_popup"});

    h.send(key(kCtrlL, std::nullopt));
    EXPECT_EQ(h.services.take(), Calls{"close_extension_popup"});
    EXPECT_TRUE(h.take_requests().focus_address_field);
    h.send(key(kCtrlL, a));
    EXPECT_EQ(h.services.take(), Calls{});
    EXPECT_TRUE(h.take_requests().focus_address_field);
    h.send(key(kCtrlR, std::nullopt));
    EXPECT_EQ(h.services.take(), Calls{});
    EXPECT_EQ(h.engine->reloads, std::vector<TabId>{a});
}

TEST(Downloads, NoticesOfStartAndEnd) {
    WindowOverFakes h;
    h.send({EngineEvent::DownloadStarted{"/home/u/Downloads/report.pdf"}});
    EXPECT_EQ(h.window().notice, (application::Notice{"Downloading report.pdf…", std::nullopt, false}));
    h.send({EngineEvent::DownloadFinished{"https://a.test/report.pdf", "/home/u/Downloads/report.pdf"}});
    EXPECT_EQ(h.window().notice, (application::Notice{"report.pdf downloaded.",
                                                      std::filesystem::path("/home/u/Downloads/report.pdf"), false}));
    h.send({EngineEvent::DownloadFinished{"https://a.test/x", std::nullopt}});
    EXPECT_EQ(h.window().notice, (application::Notice{"Download failed: https://a.test/x", std::nullopt, true}));
}

TEST(Downloads, LabelOfPaths) {
    EXPECT_EQ(application::download_label("/a/b.txt"), "b.txt");
    EXPECT_EQ(application::download_label("/"), "/");
    EXPECT_EQ(application::download_label("/a/.."), "/a/..");
    EXPECT_EQ(application::download_label(std::string("/a/b\xff.txt")), "b\xEF\xBF\xBD.txt");
}

// A shortcut typed in a page does what the chrome's table says; any other key was typed
// ahead into the page and waits for the frame's input.
TEST(WindowKey, AShortcutFromAPageDoesWhatItDoesInTheChrome) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    h.send(key(kCtrlT, a));
    ASSERT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_NE(h.browser().session().active, a);
    // The keyboard goes back to the chrome, to the address field.
    EXPECT_EQ(h.engine->focus_calls, 1);
    EXPECT_TRUE(h.take_requests().focus_address_field);
    h.send(key(kCtrlW, a));
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    // A key outside the table acts on nothing: it is the frame's to take.
    const PageKey ctrl_q{.keysym = 'q', .ctrl = true};
    h.send(key(ctrl_q, a));
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_EQ(h.window().keys_typed_ahead, std::vector<PageKey>{ctrl_q});
    EXPECT_FALSE(h.take_requests().focus_address_field);
    EXPECT_EQ(h.services.take(), Calls{});
}

// Keys typed into a page reach the window in order; one typed into a page whose tab has
// closed meanwhile (Ctrl+W pressed twice before the window took the first) belongs to no
// tab, and must not close or reload the one that is shown now, nor wait as typed ahead.
TEST(WindowKey, AKeyFromAPageWhoseTabClosedDoesNothing) {
    WindowOverFakes h;
    const TabId a = open_loaded(h, "https://a.test/");
    const TabId b = open_loaded(h, "https://b.test/");
    ASSERT_EQ(h.browser().session().active, b);
    h.events.send(key(kCtrlW, b));
    h.events.send(key(kCtrlW, b));
    h.events.send(key(kCtrlR, b));
    h.events.send(key({.keysym = 'x', .text = U'x'}, b));
    EXPECT_EQ(h.window().drain_engine_events(), 4u);
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_EQ(h.browser().session().active, a);
    EXPECT_TRUE(h.engine->reloads.empty());
    EXPECT_TRUE(h.window().keys_typed_ahead.empty());
    // The pop-up's keys come from no tab and still act on the window.
    h.events.send(key(kCtrlR, std::nullopt));
    h.window().drain_engine_events();
    EXPECT_EQ(h.engine->reloads, std::vector<TabId>{a});
}

// An address typed right after a new tab opened: the home page's load is overtaken, yet the
// tab keeps the typed address all along, and the visit counts once its page commits.
TEST(PendingLoads, AnAddressTypedWhileTheFirstPageLoadsIsKeptAndVisited) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab().value();
    EXPECT_EQ(h.browser().session().snapshot().tabs.size(), 1u);  // before any report
    h.send(started("https://home.test/", tab));
    ASSERT_TRUE(h.browser().submit_address("typed.test", false).value());
    const auto address = [&] { return h.browser().active_url() ? h.browser().active_url()->text() : std::string(); };
    EXPECT_EQ(address(), "https://typed.test/");
    EXPECT_EQ(address(), "https://typed.test/");
    EXPECT_EQ(h.browser().session().snapshot().tabs[0].text(), "https://typed.test/");
    EXPECT_TRUE(h.browser().visits().empty());
    h.send(started("https://typed.test/", tab));
    h.send(committed("https://typed.test/", tab));
    ASSERT_EQ(h.browser().visits().size(), 1u);
    EXPECT_EQ(h.browser().visits()[0].url.text(), "https://typed.test/");
    EXPECT_FALSE(h.browser().session().find_tab(tab)->pending);
    EXPECT_TRUE(h.browser().session().find_tab(tab)->loading);
    // Another tab's visit comes between the commit and the end: still one visit here.
    const TabId other = open_loaded(h, "https://other.test/");
    h.send(finished_after_commit("https://typed.test/", tab));
    EXPECT_EQ(h.browser().visits().size(), 2u);
    EXPECT_FALSE(h.browser().session().find_tab(tab)->loading);
    EXPECT_EQ(h.browser().session().snapshot().tabs.size(), 2u);
    EXPECT_NE(other, tab);
}

// A redirect commits elsewhere than the address asked for; that page is the tab's.
TEST(PendingLoads, ARedirectedLoadLeavesNothingPending) {
    WindowOverFakes h;
    const TabId tab = h.browser().open_tab(url("http://a.test/")).value();
    h.send(started("http://a.test/", tab));
    h.send(committed("https://a.test/", tab));
    h.send(finished_after_commit("https://a.test/", tab));
    const auto* t = h.browser().session().find_tab(tab);
    EXPECT_FALSE(t->pending);
    EXPECT_EQ(t->address()->text(), "https://a.test/");
    ASSERT_EQ(h.browser().visits().size(), 1u);
    EXPECT_EQ(h.browser().visits()[0].url.text(), "https://a.test/");
}

// A load that ends without showing a page (a download typed into the field) leaves the tab
// on its page: the view reports the end at the address it still shows.
TEST(PendingLoads, ALoadThatShowsNoPageLeavesTheTabAsItWas) {
    WindowOverFakes h;
    const TabId tab = open_loaded(h, "https://a.test/");
    h.send(titled("Alpha", tab));
    const auto* t = h.browser().session().find_tab(tab);
    const domain::NavigationHistory before = t->history;
    ASSERT_TRUE(h.browser().submit_address("https://a.test/report.bin", false).value());
    EXPECT_EQ(h.browser().active_url()->text(), "https://a.test/report.bin");
    h.send(started("https://a.test/report.bin", tab));
    EXPECT_EQ(t->title, "");
    h.send(finished("https://a.test/", tab));
    EXPECT_EQ(t->history, before);
    EXPECT_EQ(t->title, "Alpha");
    EXPECT_FALSE(t->pending);
    EXPECT_FALSE(t->loading);
    EXPECT_EQ(h.browser().active_url()->text(), "https://a.test/");
    EXPECT_EQ(h.browser().visits().size(), 1u);

    // Two loads started before either showed a page: the tab goes back to where it stood
    // before the first.
    h.send(started("https://b.test/", tab));
    h.send(started("https://b.test/file.zip", tab));
    h.send(finished("https://a.test/", tab));
    EXPECT_EQ(t->history, before);
    EXPECT_EQ(t->title, "Alpha");

    // A load that showed its page keeps it, whatever came before.
    h.send(started("https://b.test/file.zip", tab));
    h.send(committed("https://c.test/", tab));
    h.send(finished_after_commit("https://c.test/", tab));
    EXPECT_EQ(t->current_url()->text(), "https://c.test/");
    EXPECT_FALSE(t->before_load);
    // An end where the load started (a load of its own address, as the tests' views report
    // it) is an ordinary end.
    h.send(started("https://d.test/", tab));
    h.send(finished("https://d.test/", tab));
    EXPECT_EQ(t->current_url()->text(), "https://d.test/");
}

// A tab a page asked for is in the session before its page reports anything.
TEST(PendingLoads, ATabAPageOpenedIsSavedBeforeItLoads) {
    WindowOverFakes h;
    const TabId opener = open_loaded(h, "https://a.test/");
    h.send({EngineEvent::NewWindow{opener, url("https://child.test/")}});
    EXPECT_EQ(h.browser().session().snapshot(),
              (domain::SessionSnapshot{{url("https://a.test/"), url("https://child.test/")}, 0}));
}

}  // namespace
}  // namespace sf::test
