// The web engine with the real WebKit under Xvfb: tab views embedded in a host window,
// what they report, scripts and worlds, downloads, TLS failures, focus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "support/gate.hpp"

using namespace sf::webengine;
using namespace std::chrono_literals;
using sf::domain::TabId;
using sf::test::EngineTest;
using sf::test::Gate;
using sf::test::pump_for;
using sf::test::pump_until;
using sf::test::run_command;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr TabId kA{1};
constexpr TabId kB{2};

// Waits until the view's X window has the geometry (GTK settles its own idea of it
// asynchronously), then checks that it stays.
void expect_geometry(Display* display, unsigned long xid, ViewRect rect, bool viewable, const std::string& step) {
    auto matches = [&] {
        auto g = sf::test::x_geometry(display, xid);
        return g.x == rect.x && g.y == rect.y && g.width == rect.width && g.height == rect.height &&
               g.viewable == viewable;
    };
    pump_until(matches, 3s);
    pump_for(30ms);
    auto g = sf::test::x_geometry(display, xid);
    EXPECT_TRUE(matches()) << step << ": " << g.width << "x" << g.height << "+" << g.x << "+" << g.y
                           << (g.viewable ? " viewable" : " hidden") << ", expected " << rect.width << "x"
                           << rect.height << "+" << rect.x << "+" << rect.y << (viewable ? " viewable" : " hidden");
}

void click(int x, int y) { run_command(fmt::format("xdotool mousemove {} {} click 1", x, y)); }

// A page's request for a new window at an address that ends with `suffix`.
auto new_window_to(std::string suffix) {
    return [suffix = std::move(suffix)](const EngineEvent& e) {
        auto* n = e.get<EngineEvent::NewWindow>();
        return n && n->url.text().ends_with(suffix);
    };
}

TEST_F(EngineTest, ATabViewLivesInTheWindowAtTheCentralAreaAndReportsItsLoadOnce) {
    server.serve("/", "<title>First page</title><p>hello</p>");
    engine->resize(0, 80, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    // The title may come after the load's end when the machine is busy.
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::TitleChanged>() != nullptr; }));
    pump_for(100ms);
    drain();

    WebView* view = engine->page(PageOwner::tab(kA));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(sf::test::is_descendant(host.display(), view->host_xid(), host.xid()));
    const std::string tree = run_command(fmt::format("xwininfo -tree -id {}", host.xid()));
    const std::string id = fmt::format("0x{:x} ", view->host_xid());
    auto line_start = tree.find(id);
    ASSERT_NE(line_start, std::string::npos) << tree;
    const std::string line = tree.substr(line_start, tree.find('\n', line_start) - line_start);
    EXPECT_THAT(line, HasSubstr("1280x720+0+80")) << tree;

    const auto url = *sf::domain::parse_navigable_url(server.url("/"));
    EXPECT_THAT(all<EngineEvent::LoadStarted>(), ElementsAre(EngineEvent::LoadStarted{url, kA}));
    EXPECT_THAT(all<EngineEvent::LoadCommitted>(), ElementsAre(EngineEvent::LoadCommitted{url, kA}));
    EXPECT_THAT(all<EngineEvent::LoadFinished>(), ElementsAre(EngineEvent::LoadFinished{url, kA, true}));
    auto titles = all<EngineEvent::TitleChanged>();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), EngineEvent::TitleChanged{"First page", kA}), 1);
    EXPECT_GE(wakes, static_cast<int>(events.size()));
    EXPECT_FALSE(engine->tls_status(kA)->bad());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "profile" / "webview"));
}

// A view holds its WebKit view and its host window until it is dropped, and they go with
// it: neither is left to a reference that no one releases, nor to one that is not its own.
TEST_F(EngineTest, ADroppedViewTakesItsWebKitViewAndHostWindowWithIt) {
    server.serve("/", "<p>hello</p>");
    auto context = WebContext::create(dir / "views");
    ASSERT_TRUE(context) << context.error();
    ViewAttributes attributes;
    attributes.visible = true;
    attributes.bounds = {0, 80, 640, 400};
    attributes.load = server.url("/");
    bool committed = false;
    attributes.handlers.on_load = [&](LoadPhase phase, const std::string&) { committed |= phase == LoadPhase::Committed; };
    auto view = WebView::build(**context, host.native(), std::move(attributes));
    ASSERT_TRUE(view) << view.error();
    ASSERT_TRUE(pump_until([&] { return committed; }));

    struct Watched {
        GObject* object;
        bool gone = false;
    };
    Watched webkit_view{G_OBJECT((*view)->webkit())};
    Watched host_window{G_OBJECT((*view)->host())};
    EXPECT_FALSE(g_object_is_floating(webkit_view.object));
    const GWeakNotify mark_gone = [](gpointer data, GObject*) { static_cast<Watched*>(data)->gone = true; };
    for (Watched* w : {&webkit_view, &host_window}) g_object_weak_ref(w->object, mark_gone, w);
    // A view held by too few references would go at the next turn of the main loop: there
    // is no event to wait for that says it stayed, so the loop runs for a moment.
    pump_for(50ms);
    EXPECT_FALSE(webkit_view.gone);
    EXPECT_FALSE(host_window.gone);

    view->reset();
    EXPECT_TRUE(pump_until([&] { return webkit_view.gone && host_window.gone; }, 5s));
    // Not a free: a weak reference is taken back from an object that outlived the view (the
    // failure reported above), so that its later end does not write into this frame.
    for (Watched* w : {&webkit_view, &host_window}) {
        if (!w->gone) g_object_weak_unref(w->object, mark_gone, w);
    }
}

// The view tells when its back-forward list gains or loses a page before or after the
// current one; a page loaded again by address is a new entry, not a step back.
TEST_F(EngineTest, TheBackForwardListIsReportedWhenItChanges) {
    server.serve("/a", "<title>a</title>");
    server.serve("/b", "<title>b</title>");
    using BF = EngineEvent::BackForwardChanged;
    std::vector<BF> reports;
    // Keeps the reports, then forgets the events (each step waits on its own load).
    const auto next_step = [&] {
        drain();
        for (const BF& r : all<BF>()) reports.push_back(r);
        events.clear();
    };
    const auto now = [&]() -> std::optional<BF> {
        drain();
        for (const BF& r : all<BF>()) reports.push_back(r);
        events.erase(std::remove_if(events.begin(), events.end(), [](const EngineEvent& e) { return e.get<BF>(); }),
                     events.end());
        if (reports.empty()) return std::nullopt;
        return reports.back();
    };
    ASSERT_TRUE(engine->create_view(kA, server.url("/a")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/a")));
    ASSERT_TRUE(pump_until([&] { return now() == BF{kA, false, false}; }, 5s));
    next_step();
    ASSERT_TRUE(engine->load_url(kA, server.url("/b")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/b")));
    ASSERT_TRUE(pump_until([&] { return now() == BF{kA, true, false}; }, 5s));
    next_step();
    ASSERT_TRUE(engine->load_url(kA, server.url("/a")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/a")));
    EXPECT_EQ(now(), (BF{kA, true, false}));
    next_step();
    engine->go_back(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/b")));
    EXPECT_TRUE(pump_until([&] { return now() == BF{kA, true, true}; }, 5s));
    // Each report says something new.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]) << i;
}

TEST_F(EngineTest, ShowHideAndPlaceFollowTheVisibleTab) {
    ASSERT_TRUE(engine->create_view(kA, "about:blank"));
    ASSERT_TRUE(engine->create_view(kB, "about:blank"));
    auto xid = [&](TabId t) { return engine->page(PageOwner::tab(t))->host_xid(); };
    const unsigned long first_a = xid(kA);

    struct Expect {
        ViewRect rect;
        bool viewable;
    };
    const struct Step {
        const char* what;
        std::function<void()> act;
        Expect a, b;
    } steps[] = {
        {"created hidden at the empty bounds", [] {}, {{0, 0, 1, 1}, false}, {{0, 0, 1, 1}, false}},
        {"resize while nothing is shown touches no view",
         [&] { engine->resize(10.5f, 20.2f, 110.5f, 220.2f, 1.5f); },
         {{0, 0, 1, 1}, false},
         {{0, 0, 1, 1}, false}},
        {"show A at the bounds (scale 1.5)", [&] { engine->show_tab(kA); }, {{16, 30, 150, 300}, true},
         {{0, 0, 1, 1}, false}},
        {"resize moves the visible view", [&] { engine->resize(0, 80, 1280, 800, 1.0f); },
         {{0, 80, 1280, 720}, true},
         {{0, 0, 1, 1}, false}},
        {"show B hides A and gives B the bounds", [&] { engine->show_tab(kB); }, {{0, 80, 1280, 720}, false},
         {{0, 80, 1280, 720}, true}},
        {"showing the visible tab again changes nothing", [&] { engine->show_tab(kB); },
         {{0, 80, 1280, 720}, false},
         {{0, 80, 1280, 720}, true}},
        {"a collapsed page area gives height 1", [&] { engine->resize(0, 100, 800, 100, 1.0f); },
         {{0, 80, 1280, 720}, false},
         {{0, 100, 800, 1}, true}},
        {"show none hides B", [&] { engine->show_tab(std::nullopt); }, {{0, 80, 1280, 720}, false},
         {{0, 100, 800, 1}, false}},
        {"show none again does nothing", [&] { engine->show_tab(std::nullopt); }, {{0, 80, 1280, 720}, false},
         {{0, 100, 800, 1}, false}},
        {"hidden views keep their bounds; A gets the current ones when shown", [&] { engine->show_tab(kA); },
         {{0, 100, 800, 1}, true},
         {{0, 100, 800, 1}, false}},
        {"a tab without a view hides A and shows nothing", [&] { engine->show_tab(TabId{3}); },
         {{0, 100, 800, 1}, false},
         {{0, 100, 800, 1}, false}},
    };
    for (const auto& step : steps) {
        step.act();
        expect_geometry(host.display(), xid(kA), step.a.rect, step.a.viewable, std::string(step.what) + " (A)");
        expect_geometry(host.display(), xid(kB), step.b.rect, step.b.viewable, std::string(step.what) + " (B)");
    }
    EXPECT_EQ(engine->visible(), TabId{3});
    engine->focus_page();  // no view: nothing

    // A second view for the same tab replaces the first, whose window goes.
    ASSERT_TRUE(engine->create_view(kA, "about:blank"));
    EXPECT_NE(xid(kA), first_a);
    EXPECT_FALSE(sf::test::x_window_exists(host.display(), first_a));

    // A closed tab: loading reports it, everything else does nothing.
    const unsigned long b = xid(kB);
    engine->close_view(kB);
    EXPECT_FALSE(sf::test::x_window_exists(host.display(), b));
    auto loaded = engine->load_url(kB, "about:blank");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "no view for tab #2");
    engine->reload(kB);
    engine->go_back(kB);
    engine->go_forward(kB);
    engine->run_script(kB, "1", engine->tab_world());
    EXPECT_FALSE(engine->tls_status(kB));
}

TEST_F(EngineTest, PageRequestsForNewWindowsAreReportedOnceAndOpenNothing) {
    // Five buttons 100 px high; clicks are real input, as pop-up rules want.
    server.serve("/",
                 "<style>body{margin:0} a,button{display:block;height:100px;width:100%}</style>"
                 "<a href='/next' target='_blank'>blank</a>"
                 "<button onclick=\"window.open('file:///etc/passwd')\">file</button>"
                 "<button onclick=\"window.open('javascript:void(document.title=1)')\">js</button>"
                 "<button onclick=\"window.open('ftp://127.0.0.1/x')\">ftp</button>"
                 "<button onclick=\"window.open('/popup')\">popup</button>");
    engine->resize(0, 0, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    for (int row : {0, 1, 2, 3}) {
        click(640, 50 + 100 * row);
        pump_for(150ms);
    }
    click(640, 450);
    ASSERT_TRUE(wait_event(new_window_to("/popup")));
    pump_for(300ms);
    drain();
    const auto next = *sf::domain::parse_navigable_url(server.url("/next"));
    const auto popup = *sf::domain::parse_navigable_url(server.url("/popup"));
    EXPECT_THAT(all<EngineEvent::NewWindow>(),
                ElementsAre(EngineEvent::NewWindow{kA, next}, EngineEvent::NewWindow{kA, popup}));
    EXPECT_EQ(server.count("/next"), 0u);
    EXPECT_EQ(server.count("/popup"), 0u);
    EXPECT_EQ(eval(kA, "location.pathname"), "\"/\"");
}

TEST_F(EngineTest, TwoClicksTakenBeforeThePageAsksForItsFirstWindowEachGetOne) {
    // The first button keeps the page busy before it asks for its window, so that this
    // process takes the second click before the first request comes; a handler that asks
    // twice still gets one window.
    server.serve("/",
                 "<style>body{margin:0} button{display:block;height:100px;width:100%}</style>"
                 "<button onclick=\"const end = Date.now() + 1500; while (Date.now() < end) {}"
                 " window.open('/one')\">slow</button>"
                 "<button onclick=\"window.open('/two'); window.open('/three')\">twice</button>");
    engine->resize(0, 0, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    click(640, 50);
    click(640, 150);
    ASSERT_TRUE(wait_event(new_window_to("/two")));
    pump_for(300ms);
    drain();
    EXPECT_THAT(all<EngineEvent::NewWindow>(),
                ElementsAre(EngineEvent::NewWindow{kA, *sf::domain::parse_navigable_url(server.url("/one"))},
                            EngineEvent::NewWindow{kA, *sf::domain::parse_navigable_url(server.url("/two"))}));
}

TEST_F(EngineTest, FtpAndDataAddressesGiveNoLoadEvents) {
    server.serve("/", "<title>start</title>");
    server.serve("/end", "<title>end</title>");
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    ASSERT_TRUE(engine->load_url(kA, "data:text/html,<title>data page</title>"));
    ASSERT_TRUE(wait_event([](const EngineEvent& e) {
        auto* t = e.get<EngineEvent::TitleChanged>();
        return t && t->title == "data page";
    }));
    ASSERT_TRUE(engine->load_url(kA, "ftp://127.0.0.1:9/file"));
    pump_for(500ms);
    ASSERT_TRUE(engine->load_url(kA, server.url("/end")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/end")));
    std::vector<std::string> started, finished;
    for (const auto& s : all<EngineEvent::LoadStarted>()) started.push_back(s.url.text());
    for (const auto& f : all<EngineEvent::LoadFinished>()) finished.push_back(f.url.text());
    EXPECT_THAT(started, ElementsAre(server.url("/"), server.url("/end")));
    EXPECT_THAT(finished, ElementsAre(server.url("/"), server.url("/end")));
}

// A page still loading (shown, an image outstanding) when the window asks for another
// address ends under WebKit's newer address; that end is the shown page's, and the newer
// address is reported finished only once it has loaded.
TEST_F(EngineTest, APageLeftBeforeItFinishedEndsUnderItsOwnAddress) {
    // The held image is let go of however the test ends.
    Gate release;
    std::shared_future<void> released = release.opened();
    server.serve("/slow", "<title>slow</title><img src='/held.png'>");
    server.on("/held.png", [released](const httplib::Request&, httplib::Response& response) {
        released.wait_for(std::chrono::seconds(20));
        response.status = 404;
    });
    server.serve("/next", "<title>next</title>");
    ASSERT_TRUE(engine->create_view(kA, server.url("/slow")));
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::LoadCommitted>() != nullptr; }));
    ASSERT_TRUE(engine->load_url(kA, server.url("/next")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/next")));

    std::vector<std::string> order;
    for (const auto& e : events) {
        if (auto* c = e.get<EngineEvent::LoadCommitted>()) order.push_back("commit " + c->url.text());
        if (auto* f = e.get<EngineEvent::LoadFinished>()) order.push_back("finish " + f->url.text());
    }
    const std::string slow = server.url("/slow"), next = server.url("/next");
    EXPECT_THAT(order, AnyOf(ElementsAre("commit " + slow, "finish " + slow, "commit " + next, "finish " + next),
                             ElementsAre("commit " + slow, "commit " + next, "finish " + next)));
}

// An address asked for while a new view's first load has not started yet (WebKit may still
// be starting the page's process, when a second navigation can stall for good) waits until
// that load started, then replaces it; the view ends on it. So it does when the first load
// fails at once (a home page that cannot be reached): WebKit's error page for it, which may
// come after the waiting address went, never takes that address's place.
TEST_F(EngineTest, AnAddressAskedForBeforeTheFirstLoadStartedWaitsForIt) {
    server.serve("/home", "<title>home</title>");
    server.serve("/typed", "<title>typed</title>");
    // A port no one listens on any longer (WebKit refuses the well-known ones itself).
    const std::string refused = [] {
        sf::test::TestServer gone;
        return gone.url("/home");
    }();
    // The failure may come before or after the waiting address went: a few tabs try both.
    const std::pair<TabId, std::string> firsts[] = {
        {kA, server.url("/home")}, {kB, refused}, {TabId{3}, refused}, {TabId{4}, refused}, {TabId{5}, refused}};
    for (const auto& [tab, first] : firsts) {
        SCOPED_TRACE(first);
        drain();
        events.clear();
        ASSERT_TRUE(engine->create_view(tab, first));
        engine->show_tab(tab);
        ASSERT_TRUE(engine->load_url(tab, server.url("/typed")));
        ASSERT_TRUE(wait_loaded(tab, server.url("/typed")));
        std::vector<std::string> started, committed;
        for (const auto& s : all<EngineEvent::LoadStarted>()) started.push_back(s.url.text());
        for (const auto& c : all<EngineEvent::LoadCommitted>()) committed.push_back(c.url.text());
        EXPECT_EQ(started.front(), first);
        // WebKit may fold the replaced load and the typed one into one load that started,
        // and commit an empty document on its way; never an error page for the first.
        if (first == refused) {
            EXPECT_THAT(committed, Not(Contains(refused)));
            EXPECT_EQ(committed.back(), server.url("/typed"));
        } else {
            EXPECT_THAT(started, ElementsAre(first, server.url("/typed")));
        }
        EXPECT_EQ(all<EngineEvent::LoadFinished>().back().url.text(), server.url("/typed"));
        // Nothing of the first load comes after: the view stays on the typed page.
        ASSERT_TRUE(engine->load_url(tab, server.url("/home")));
        ASSERT_TRUE(wait_loaded(tab, server.url("/home")));
        EXPECT_EQ(all<EngineEvent::LoadFinished>().back().url.text(), server.url("/home"));
    }
}

// The web process behind a tab's page ends (here at the engine's own request; a crash is the
// window's display test): the tab hears why, after the end of the load that was under way;
// its view leaves the screen though it is the visible tab, and the other tab's page goes
// on. A reload brings the page back in a new process and the view onto the screen.
TEST_F(EngineTest, APageWhoseProcessEndedLeavesTheScreenUntilItLoadsAgain) {
    Gate release;
    std::shared_future<void> released = release.opened();
    server.serve("/slow", "<title>slow</title><img src='/held.png'>");
    server.on("/held.png", [released](const httplib::Request&, httplib::Response& response) {
        released.wait_for(std::chrono::seconds(20));
        response.status = 404;
    });
    server.serve("/other", "<title>other</title><script>let n = 0; setInterval(() => document.title = 'n' + (++n), 50);</script>");
    engine->resize(0, 80, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kB, server.url("/other")));
    ASSERT_TRUE(wait_loaded(kB, server.url("/other")));
    ASSERT_TRUE(engine->create_view(kA, server.url("/slow")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_event([](const EngineEvent& e) {
        const auto* c = e.get<EngineEvent::LoadCommitted>();
        return c && c->tab == kA;
    }));
    WebView* view = engine->page(PageOwner::tab(kA));
    ASSERT_NE(view, nullptr);
    expect_geometry(host.display(), view->host_xid(), {0, 80, 1280, 720}, true, "shown");
    EXPECT_FALSE(engine->page_ended(kA));
    drain();
    events.clear();

    webkit_web_view_terminate_web_process(view->webkit());
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::PageEnded>() != nullptr; }));
    EXPECT_THAT(all<EngineEvent::PageEnded>(), ElementsAre(EngineEvent::PageEnded{kA, PageProcessEnd::ended}));
    const auto slow = *sf::domain::parse_navigable_url(server.url("/slow"));
    EXPECT_THAT(all<EngineEvent::LoadFinished>(), ElementsAre(EngineEvent::LoadFinished{slow, kA, true}));
    EXPECT_EQ(engine->page_ended(kA), PageProcessEnd::ended);
    EXPECT_FALSE(engine->page_ended(kB));
    expect_geometry(host.display(), view->host_xid(), {0, 80, 1280, 720}, false, "its process ended");
    // Showing another tab and this one again keeps it off the screen.
    engine->show_tab(kB);
    engine->show_tab(kA);
    expect_geometry(host.display(), view->host_xid(), {0, 80, 1280, 720}, false, "shown again, still ended");
    // The other page goes on.
    events.clear();
    ASSERT_TRUE(wait_event([](const EngineEvent& e) {
        const auto* t = e.get<EngineEvent::TitleChanged>();
        return t && t->tab == kB;
    }));

    release.open();
    engine->reload(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/slow")));
    EXPECT_FALSE(engine->page_ended(kA));
    expect_geometry(host.display(), view->host_xid(), {0, 80, 1280, 720}, true, "reloaded");
    EXPECT_EQ(eval(kA, "document.title"), "\"slow\"");
}

TEST_F(EngineTest, BackAndForwardUseTheViewsHistoryNotThePagesScript) {
    const std::string hijack =
        "<script>history.back = () => { document.title = 'hijacked'; };"
        "history.forward = () => { document.title = 'hijacked'; };</script>";
    server.serve("/a", "<title>a</title>" + hijack);
    server.serve("/b", "<title>b</title>" + hijack);
    ASSERT_TRUE(engine->create_view(kA, server.url("/a")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/a")));
    ASSERT_TRUE(engine->load_url(kA, server.url("/b")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/b")));
    events.clear();
    engine->go_back(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/a")));
    engine->go_forward(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/b")));
    for (const auto& t : all<EngineEvent::TitleChanged>()) EXPECT_NE(t.title, "hijacked");
}

// Makes "dl" in the test's home its download folder, as the desktop's user-dirs.dirs says;
// none when the test has no home of its own.
std::filesystem::path use_download_folder() {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!home || !config) return {};
    sf::test::write_file(std::filesystem::path(config) / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    return std::filesystem::path(home) / "dl";
}

TEST_F(EngineTest, DownloadsGoToASafeNewFileAndReportTheirEnd) {
    const auto folder = use_download_folder();
    ASSERT_FALSE(folder.empty());
    sf::test::write_file(folder / "evil.txt", "mine");

    server.on("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"../../evil.txt\"");
        res.set_content("payload", "application/octet-stream");
    });
    server.on("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"broken.bin\"");
        res.set_content_provider(1000000, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            return false;  // the connection drops
        });
    });
    ASSERT_TRUE(engine->create_view(kA, server.url("/file")));
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::DownloadFinished>() != nullptr; }));
    EXPECT_THAT(all<EngineEvent::DownloadStarted>(), ElementsAre(EngineEvent::DownloadStarted{folder / "evil (1).txt"}));
    EXPECT_THAT(all<EngineEvent::DownloadFinished>(),
                ElementsAre(EngineEvent::DownloadFinished{server.url("/file"), folder / "evil (1).txt"}));
    EXPECT_EQ(sf::test::read_file(folder / "evil (1).txt"), "payload");
    EXPECT_EQ(sf::test::read_file(folder / "evil.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path().parent_path() / "evil.txt"));

    events.clear();
    ASSERT_TRUE(engine->load_url(kA, server.url("/broken")));
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::DownloadFinished>() != nullptr; }));
    pump_for(200ms);
    drain();
    EXPECT_THAT(all<EngineEvent::DownloadStarted>(), ElementsAre(EngineEvent::DownloadStarted{folder / "broken.bin"}));
    EXPECT_THAT(all<EngineEvent::DownloadFinished>(),
                ElementsAre(EngineEvent::DownloadFinished{server.url("/broken"), std::nullopt}));
}

// WebKit writes through "<destination>.wkdownload": a file of that name in the download
// folder (an earlier download's) stays as it was.
TEST_F(EngineTest, ADownloadLeavesFilesNamedLikeWebKitsWorkingFilesAlone) {
    const auto folder = use_download_folder();
    ASSERT_FALSE(folder.empty());
    sf::test::write_file(folder / "keep.bin.wkdownload", "mine");
    server.on("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"keep.bin\"");
        res.set_content("payload", "application/octet-stream");
    });
    ASSERT_TRUE(engine->create_view(kA, server.url("/file")));
    ASSERT_TRUE(wait_event([](const EngineEvent& e) { return e.get<EngineEvent::DownloadFinished>() != nullptr; }));
    EXPECT_THAT(all<EngineEvent::DownloadFinished>(),
                ElementsAre(EngineEvent::DownloadFinished{server.url("/file"), folder / "keep (1).bin"}));
    EXPECT_EQ(sf::test::read_file(folder / "keep (1).bin"), "payload");
    EXPECT_EQ(sf::test::read_file(folder / "keep.bin.wkdownload"), "mine");
    EXPECT_FALSE(std::filesystem::exists(folder / "keep.bin.wkdownload~"));
}

// A runtime whose bundle has one script in the tab world.
class BundleRuntime : public PageRuntime {
public:
    SchemeResponse serve(const SchemeRequest&) override { return SchemeResponse::not_found(); }
    void set_extensions(const std::vector<sf::domain::InstalledExtension>&) override {}
    std::vector<PageScript> build_page_scripts(const std::vector<sf::domain::InstalledExtension>&,
                                               const std::vector<sf::domain::UserScript>&,
                                               const ScriptWorld& world) override {
        return {{"window.__bundleSecret = 'bundle-secret';"
                 "window.__sfReply = (v) => window.ipc.postMessage('reply:' + typeof v + ' ' + v);"
                 "document.addEventListener('DOMContentLoaded', () => window.ipc.postMessage('bundle:' + location.pathname));",
                 world}};
    }
};

TEST_F(EngineTest, TheBundleAndTheIpcHandlerLiveInAWorldThePageCannotReach) {
    WebEngineConfig config;
    config.runtime = std::make_shared<BundleRuntime>();
    make_engine(std::move(config));
    engine->set_user_scripts({});
    ASSERT_EQ(engine->page_scripts().size(), 1u);

    server.serve("/", R"(<script>
        window.__sfReply = () => { document.title = 'the page got the reply'; };
        const seen = { secret: typeof window.__bundleSecret, ipc: typeof window.ipc,
                       handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                        window.webkit.messageHandlers.ipc) };
        let posted = 'not posted';
        try { window.webkit.messageHandlers.ipc.postMessage('from the page'); posted = 'posted'; } catch (e) {}
        try { window.ipc.postMessage('from the page'); posted = 'posted'; } catch (e) {}
        document.title = JSON.stringify(seen) + ' ' + posted;
        </script>)");
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    auto message = [](const std::string& body) {
        return [body](const EngineEvent& e) {
            auto* m = e.get<EngineEvent::PageMessage>();
            return m && m->body == body && m->owner == PageOwner::tab(kA);
        };
    };
    ASSERT_TRUE(wait_event(message("bundle:/")));
    EXPECT_EQ(eval(kA, "document.title"),
              R"("{\"secret\":\"undefined\",\"ipc\":\"undefined\",\"handler\":\"undefined\"} not posted")");

    engine->post_to_page(PageOwner::tab(kA), R"({"a":1})", engine->tab_world());
    ASSERT_TRUE(wait_event(message(R"(reply:string {"a":1})")));
    engine->run_script(kA, "window.ipc.postMessage(window.__bundleSecret)", engine->tab_world());
    ASSERT_TRUE(wait_event(message("bundle-secret")));
    // The page's own world has neither.
    engine->run_script(kA, "window.ipc.postMessage('page world')", ScriptWorld::page());
    EXPECT_FALSE(wait_event(message("page world"), 500ms));
    EXPECT_NE(eval(kA, "document.title"), "\"the page got the reply\"");
    for (const auto& m : all<EngineEvent::PageMessage>()) EXPECT_NE(m.body, "from the page");
}

TEST_F(EngineTest, ScriptsRunInThePageOnceItHasCommitted) {
    server.serve("/", "<title>t</title>");
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    // The view has no page yet: the script waits for it instead of running in the blank one.
    engine->run_script(kA, "window.__early = 'ran'", ScriptWorld::page());
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    EXPECT_EQ(eval(kA, "window.__early"), "\"ran\"");
}

TEST_F(EngineTest, TheExtensionSchemeAnswersNotFoundUntilTheRuntimeExists) {
    const std::string address = "sf-ext://abcdefghijklmnopabcdefghijklmnop/popup.html";
    ASSERT_TRUE(engine->create_view(kA, address));
    ASSERT_TRUE(wait_loaded(kA, address));
    EXPECT_EQ(eval(kA, "document.body.innerText"), "\"not found\"");
    // A second view relies on the registration made for the window.
    ASSERT_TRUE(engine->create_view(kB, address));
    ASSERT_TRUE(wait_loaded(kB, address));
}

TEST_F(EngineTest, ACertificateErrorMarksTheTab) {
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    run_command(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                            "-keyout {} -out {} 2>/dev/null",
                            key.string(), cert.string()));
    httplib::SSLServer https(cert.c_str(), key.c_str());
    ASSERT_TRUE(https.is_valid());
    https.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    const int port = https.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { https.listen_after_bind(); });
    const std::string address = fmt::format("https://127.0.0.1:{}/", port);

    server.serve("/", "<title>plain</title>");
    // The first load of the view: when a page is already shown, WebKit sometimes moves
    // the navigation to another web process and reports the refusal as a cancelled load.
    ASSERT_TRUE(engine->create_view(kA, address));
    // WebKit shows its error page at the refused address.
    ASSERT_TRUE(wait_loaded(kA, address));
    EXPECT_TRUE(engine->tls_status(kA)->failed);
    EXPECT_EQ(eval(kA, "document.body.innerText.includes('secret')"), "false");
    EXPECT_EQ(engine->tls_status(kA)->uri, address);
    EXPECT_NE(engine->tls_status(kA)->errors, 0u);

    // The next load starts over.
    events.clear();
    ASSERT_TRUE(engine->load_url(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    EXPECT_FALSE(engine->tls_status(kA)->bad());
    https.stop();
    thread.join();
}

TEST_F(EngineTest, TheInspectorOpensForATabAndNotForAMissingPage) {
    server.serve("/", "<title>t</title>");
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    engine->open_devtools(PageOwner::background(*sf::domain::ExtensionId::parse("abcdefghijklmnopabcdefghijklmnop")));
    engine->open_devtools(PageOwner::tab(kA));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(engine->page(PageOwner::tab(kA))->webkit());
    EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
}

TEST_F(EngineTest, KeyboardFocusMovesToAClickedPageAndBackToTheChrome) {
    server.serve("/", "<style>body{margin:0}</style><input id=field style='width:600px;height:100px'>");
    engine->resize(0, 100, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    engine->show_tab(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    const unsigned long view = engine->page(PageOwner::tab(kA))->host_xid();

    click(100, 150);
    EXPECT_TRUE(pump_until([&] { return host.focus() == view; }, 3s));
    EXPECT_TRUE(pump_until([&] { return eval(kA, "document.activeElement.id") == "\"field\""; }, 3s));
    run_command("xdotool type --delay 20 abc");
    EXPECT_TRUE(pump_until([&] { return eval(kA, "document.getElementById('field').value") == "\"abc\""; }, 5s));

    // The chrome takes the keys back, also while the pointer stays over the page.
    host.listen_for_keys();
    engine->focus();
    EXPECT_TRUE(pump_until([&] { return host.focus() == host.xid(); }, 3s));
    run_command("xdotool type --delay 20 xyz");
    int keys = 0;
    pump_until([&] {
        keys += host.take_key_presses();
        return keys == 3;
    }, 3s);
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(eval(kA, "document.getElementById('field').value"), "\"abc\"");
}

TEST_F(EngineTest, CookiesOutliveTheEngine) {
    server.on("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "sfcookie=kept; Max-Age=3600; Path=/");
        res.set_content("<title>set</title>", "text/html");
    });
    server.serve("/check", "<title>check</title>");
    ASSERT_TRUE(engine->create_view(kA, server.url("/set")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/set")));
    const auto database = dir / "profile" / "webview" / "cookies.sqlite";
    EXPECT_TRUE(pump_until(
        [&] { return std::filesystem::exists(database) && sf::test::read_file(database).find("sfcookie") != std::string::npos; }));

    make_engine();
    ASSERT_TRUE(engine->create_view(kA, server.url("/check")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/check")));
    bool sent = false;
    for (const auto& r : server.requests())
        if (r.path == "/check") sent = r.header("Cookie").find("sfcookie=kept") != std::string::npos;
    EXPECT_TRUE(sent);
}

// A private window's folder is removed as the window's process ends: WebKit's processes,
// which write site storage and cookies into it as their connection closes, must have ended
// (and been reaped) by then, or they bring the folder back.
TEST_F(EngineTest, WebKitsProcessesEndWithTheEngineAndLeaveTheDataFolderAlone) {
    server.on("/store", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "sfcookie=kept; Max-Age=3600; Path=/");
        res.set_content("<title>store</title><script>localStorage.setItem('k', 'v'.repeat(1000))</script>",
                        "text/html");
    });
    ASSERT_TRUE(engine->create_view(kA, server.url("/store")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/store")));
    EXPECT_EQ(eval(kA, "localStorage.getItem('k').length"), "1000");
    EXPECT_FALSE(web_engine_processes().empty());

    engine.reset();
    // Only a bound for a failure: on a machine busy with builds the network process has
    // taken more than ten seconds to write its storage and end.
    EXPECT_TRUE(wait_for_web_engine_processes(60s));
    EXPECT_THAT(web_engine_processes(), ::testing::IsEmpty());  // none left as a zombie either

    const auto folder = dir / "profile";
    std::filesystem::remove_all(folder);
    // Nothing is what this waits for: a process left behind would bring the folder back, and
    // the wait ends early only then.
    EXPECT_FALSE(pump_until([&] { return std::filesystem::exists(folder); }, 1s));
}

}  // namespace

namespace {

// A runtime that numbers its bundles and remembers the list it serves.
class CountingRuntime : public PageRuntime {
public:
    SchemeResponse serve(const SchemeRequest&) override { return SchemeResponse::not_found(); }
    void set_extensions(const std::vector<sf::domain::InstalledExtension>& extensions) override { served = extensions; }
    std::vector<PageScript> build_page_scripts(const std::vector<sf::domain::InstalledExtension>& extensions,
                                               const std::vector<sf::domain::UserScript>& user_scripts,
                                               const ScriptWorld& world) override {
        ++builds;
        return {{fmt::format("window.ipc.postMessage('bundle {} for {} extensions, {} scripts')", builds,
                             extensions.size(), user_scripts.size()),
                 world}};
    }
    int builds = 0;
    std::vector<sf::domain::InstalledExtension> served;
};

TEST_F(EngineTest, NewListsRestartTheRulesWorkerAndReplaceTheBundleInEveryTab) {
    auto runtime = std::make_shared<CountingRuntime>();
    std::vector<ExtensionRulesJob> jobs;
    WebEngineConfig config;
    config.runtime = runtime;
    config.extension_rules = [&](ExtensionRulesJob job) { jobs.push_back(std::move(job)); };
    make_engine(std::move(config));

    sf::domain::InstalledExtension extension;
    extension.id = "abcdefghijklmnopabcdefghijklmnop";
    extension.name = "Ext";
    engine->set_extensions({extension});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].generation, 1u);
    EXPECT_EQ(engine->extension_filter().generation(), 1u);
    EXPECT_EQ(jobs[0].extensions, std::vector{extension});
    EXPECT_EQ(jobs[0].extensions_dir, dir / "profile" / "extensions");
    EXPECT_EQ(jobs[0].extension_state_dir, dir / "profile" / "extension-state");
    EXPECT_EQ(runtime->served, std::vector{extension});
    EXPECT_EQ(engine->extensions(), std::vector{extension});

    server.serve("/", "<title>t</title>");
    auto bundle_messages = [&] {
        std::vector<std::string> out;
        for (const auto& m : all<EngineEvent::PageMessage>())
            if (m.body.starts_with("bundle")) out.push_back(m.body);
        return out;
    };
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    pump_for(100ms);
    drain();
    EXPECT_THAT(bundle_messages(), ElementsAre("bundle 1 for 1 extensions, 0 scripts"));

    // A new user-script list replaces the bundle: the next load runs only the new one.
    sf::domain::UserScript script;
    script.id = "s1";
    engine->set_user_scripts({script});
    EXPECT_EQ(engine->user_scripts(), std::vector{script});
    EXPECT_EQ(jobs.size(), 1u) << "user scripts do not touch the network rules";
    events.clear();
    engine->reload(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    pump_for(100ms);
    drain();
    EXPECT_THAT(bundle_messages(), ElementsAre("bundle 2 for 1 extensions, 1 scripts"));

    // A later list supersedes the rules of the earlier worker.
    engine->set_extensions({});
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].generation, 2u);
    jobs[0].sender.send(RuleSetRequest{jobs[0].generation, "[{\"trigger\":{\"url-filter\":\"x\"},\"action\":{\"type\":\"block\"}}]"});
    jobs[1].sender.send(RuleSetRequest{jobs[1].generation, std::nullopt});
    EXPECT_FALSE(engine->poll_filters());
    EXPECT_FALSE(engine->extension_filter().filter());
}

}  // namespace

namespace {

TEST_F(EngineTest, OverlaysOfTheChromeAreCutOutOfTheVisibleView) {
    engine->resize(0, 100, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, "about:blank"));
    ASSERT_TRUE(engine->create_view(kB, "about:blank"));
    engine->show_tab(kA);
    const unsigned long a = engine->page(PageOwner::tab(kA))->host_xid();
    const unsigned long b = engine->page(PageOwner::tab(kB))->host_xid();
    auto covers = [&](unsigned long xid, int x, int y) { return sf::test::shape_covers(host.display(), xid, x, y); };

    // A pop-up at 100,150 (window pixels), 200 x 300: in the view that is 100,50.
    engine->set_overlays({{100, 150, 200, 300}});
    EXPECT_FALSE(covers(a, 150, 100));
    EXPECT_FALSE(covers(a, 299, 349));
    EXPECT_TRUE(covers(a, 99, 100));
    EXPECT_TRUE(covers(a, 150, 350));
    EXPECT_TRUE(covers(a, 1000, 600));

    // The view moves down 100 px: the hole follows the window, not the view.
    engine->resize(0, 200, 1280, 800, 1.0f);
    EXPECT_FALSE(covers(a, 150, 10));
    EXPECT_TRUE(covers(a, 150, 260));
    EXPECT_TRUE(covers(a, 1200, 550)) << "the shape follows the new size";

    // The other tab gets the holes when it is shown.
    engine->show_tab(kB);
    EXPECT_FALSE(covers(b, 150, 10));

    engine->set_overlays({});
    EXPECT_TRUE(covers(b, 150, 10));
    EXPECT_TRUE(covers(b, 1279, 599));
}

}  // namespace
