// Element hiding and network blocking in real tab views: the bundle's blocker script asks
// the window for its page's style sheet over the page-message path, and the blocker's
// rules, compiled by WebKit, block requests until the site is allowlisted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>

#include "engine_fixture.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/blocker/blocker_lists.hpp"
#include "sf/blocker/blocker_rules.hpp"
#include "sf/extensions/page_messages.hpp"
#include "sf/webengine/page_scripts.hpp"

using namespace sf::webengine;
using namespace sf::blocker;
using namespace sf::extensions;
using namespace std::chrono_literals;
using sf::domain::TabId;
using sf::test::pump_until;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// A list with a network filter for the ad images and a hiding filter for the local
// server's site; the generic filter is left to the content rules, not to the page.
constexpr std::string_view kEasyList =
    "[Adblock Plus 2.0]\n! Title: fixture\n/ads/*$image\n127.0.0.1##.ad-slot\n127.0.0.1##div#sponsor\n";
constexpr std::string_view kEasyPrivacy = "! Title: privacy fixture\n||127.0.0.1^*/track.gif\n";

std::string page_html() {
    return "<title>news</title><p id=text>news</p>"
           "<img src='/ads/banner.gif'><img src='/pics/photo.gif'><img src='/t/track.gif'>"
           "<div class='ad-slot' id=slot>ad</div><div id=sponsor>sponsor</div>";
}

class BlockerView : public sf::test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WebEngineConfig config;
        config.runtime = std::make_shared<PageScriptRuntime>(std::string(kToken));
        make_engine(std::move(config));
        ASSERT_TRUE(engine);
        // The start-up hands the engine its lists, which builds the bundle.
        engine->set_extensions({});

        folder = dir / "blocker";
        std::filesystem::create_directories(folder);
        write_lists(kEasyList, kEasyPrivacy);
        auto loaded = build_engine(folder, filter_lists());
        ASSERT_TRUE(loaded);
        blocker.install(std::move(*loaded));

        for (const std::string name : {"/ads/banner.gif", "/pics/photo.gif", "/t/track.gif"}) {
            server.on(name, [](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-store");
                res.set_content("GIF89a", "image/gif");
            });
        }
        server.serve("/page", page_html());
        server.on("/strict", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self'");
            res.set_header("Cache-Control", "no-store");
            res.set_content(page_html(), "text/html");
        });
    }

    // The rules worker reads these files each time it runs.
    void write_lists(std::string_view easylist, std::string_view easyprivacy) {
        sf::test::write_file(folder / "easylist.txt", easylist);
        sf::test::write_file(folder / "easyprivacy.txt", easyprivacy);
    }

    // What the frame loop does with page messages: every one that arrived is dispatched.
    void serve_messages() {
        drain();
        for (; served_ < events.size(); ++served_) {
            if (const auto* message = events[served_].get<EngineEvent::PageMessage>()) {
                ++messages;
                dispatch_page_message(message->owner, message->body, context());
            }
        }
    }
    PageMessageContext context() {
        return PageMessageContext{kToken, &blocker, [this](const PageOwner& page, const std::string& json) {
                                      ++replies;
                                      engine->post_to_page(page, json, engine->tab_world());
                                  }};
    }
    bool pump_serving(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return pump_until(
            [&] {
                serve_messages();
                return done();
            },
            timeout);
    }

    // Compiles the blocker's rules for the current settings as the frame loop would, and
    // waits until the slot has taken the outcome.
    void compile_rules() {
        ContentFilterSlot& slot = engine->blocker_filter();
        BlockerRulesJob job{slot.sender(), blocker.settings(), folder, engine->hook(), slot.next_generation()};
        start_blocker_rules(std::move(job), job_runner);
        ASSERT_TRUE(pump_until([&] {
            engine->poll_filters();
            return slot.settled_generation() == slot.generation();
        }));
    }

    // Loads the page and waits for this load to finish (the events of earlier loads of the
    // same address do not count).
    void open(TabId tab, const std::string& path) {
        const std::string url = server.url(path);
        drain();
        const std::size_t earlier = events.size();
        if (engine->has_view(tab)) {
            ASSERT_TRUE(engine->load_url(tab, url));
        } else {
            ASSERT_TRUE(engine->create_view(tab, url));
        }
        ASSERT_TRUE(pump_until([&] {
            drain();
            for (std::size_t i = earlier; i < events.size(); ++i) {
                const auto* done = events[i].get<EngineEvent::LoadFinished>();
                if (done && done->tab == tab && done->url.text() == url) return true;
            }
            return false;
        }));
    }
    std::string display_of(TabId tab, const std::string& id) {
        return eval(tab, fmt::format("getComputedStyle(document.getElementById('{}')).display", id));
    }
    bool hidden(TabId tab) {
        return display_of(tab, "slot") == "\"none\"" && display_of(tab, "sponsor") == "\"none\"";
    }

    std::filesystem::path folder;
    Blocker blocker;
    int messages = 0;
    int replies = 0;

private:
    std::size_t served_ = 0;
};

TEST_F(BlockerView, HidesAndBlocksUntilTheSiteIsAllowlisted) {
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());

    open(TabId{1}, "/page");
    EXPECT_TRUE(pump_serving([&] { return hidden(TabId{1}); })) << display_of(TabId{1}, "slot");
    EXPECT_EQ(display_of(TabId{1}, "text"), "\"block\"");
    EXPECT_EQ(server.count("/ads/banner.gif"), 0u);
    EXPECT_EQ(server.count("/t/track.gif"), 0u);
    EXPECT_EQ(server.count("/pics/photo.gif"), 1u);

    // A strict style-src refuses inline style elements; the style sheet still applies.
    open(TabId{2}, "/strict");
    EXPECT_TRUE(pump_serving([&] { return hidden(TabId{2}); })) << display_of(TabId{2}, "slot");
    EXPECT_EQ(server.count("/ads/banner.gif"), 0u);

    // Allowlisting the site: once the new rules are in force, a reload shows everything.
    blocker.set_settings(BlockerSettings{{"127.0.0.1"}, true});
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());
    const int before = replies;
    open(TabId{1}, "/page");

    ASSERT_TRUE(pump_serving([&] { return replies > before; }));
    EXPECT_EQ(display_of(TabId{1}, "slot"), "\"block\"");
    EXPECT_EQ(display_of(TabId{1}, "sponsor"), "\"block\"");
    EXPECT_EQ(server.count("/ads/banner.gif"), 1u);
    EXPECT_EQ(server.count("/t/track.gif"), 1u);

    // Blocker off: the filter goes away.
    blocker.set_settings(BlockerSettings{{}, false});
    compile_rules();
    EXPECT_FALSE(engine->blocker_filter().filter());
}

// A restart with unchanged lists: the new window's engine puts the filter of the last run
// on its first view before the first page loads, and the rules worker of the new start
// compiles nothing. Without the stored filter the same first load goes unfiltered.
TEST_F(BlockerView, TheFirstPageAfterARestartIsFiltered) {
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());
    const auto checksum = engine->blocker_filter().checksum();
    ASSERT_TRUE(checksum);
    EXPECT_EQ(sf::test::read_file(engine->filter_store_dir() / "sf-blocker.rules-sha256"), *checksum + "\n");

    // A window whose blocker is off restores nothing: its first page is not filtered.
    make_engine();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/false), 0);
    EXPECT_FALSE(engine->blocker_filter().filter());
    open(TabId{1}, "/page");
    EXPECT_EQ(server.count("/ads/banner.gif"), 1u);
    EXPECT_EQ(server.count("/t/track.gif"), 1u);

    make_engine();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/true), 1);
    ASSERT_TRUE(engine->blocker_filter().filter());
    const ContentFilter restored = *engine->blocker_filter().filter();
    open(TabId{1}, "/page");
    EXPECT_EQ(server.count("/ads/banner.gif"), 1u) << "no new request for the listed image";
    EXPECT_EQ(server.count("/t/track.gif"), 1u);
    EXPECT_EQ(server.count("/pics/photo.gif"), 2u);

    // The worker of the start brings the same rules: the restored filter stays in force.
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());
    EXPECT_TRUE(*engine->blocker_filter().filter() == restored) << "compiled again";

    // Changed lists are compiled, and the next start restores the new filter.
    write_lists("[Adblock Plus 2.0]\n/pics/*$image\n", "! Title: privacy fixture\n");
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());
    EXPECT_FALSE(*engine->blocker_filter().filter() == restored);
    make_engine();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/true), 1);
    open(TabId{1}, "/page");
    EXPECT_EQ(server.count("/ads/banner.gif"), 2u);
    EXPECT_EQ(server.count("/pics/photo.gif"), 2u) << "blocked by the new filter from the first load";

    // A store file damaged behind the window's back: nothing is restored, nothing fails,
    // and the worker's rules are compiled.
    const auto stored = engine->filter_store_dir();
    for (const auto& entry : std::filesystem::directory_iterator(stored))
        if (entry.path().filename().string().find("sf-blocker") != std::string::npos &&
            entry.path().extension() != ".rules-sha256")
            sf::test::write_file(entry.path(), "not a compiled filter");
    make_engine();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/true), 0);
    compile_rules();
    EXPECT_TRUE(engine->blocker_filter().filter());
}

// The files of a folder with their sizes and times of change.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files_of(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return files;
}

// A private window starts with the filter its profile's windows compiled, read only: its
// first page is filtered, and what it compiles itself stays in its own folder.
TEST_F(BlockerView, APrivateWindowStartsWithTheProfilesFilterAndWritesNothingThere) {
    compile_rules();
    const auto profile_filters = engine->filter_store_dir();
    const auto before = files_of(profile_filters);
    ASSERT_FALSE(before.empty());

    const auto private_window = [&] {
        WebEngineConfig config;
        config.data_dir = dir / "private";
        config.stored_filters_dir = profile_filters;
        make_engine(std::move(config));
    };
    private_window();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/false), 0) << "the blocker is off";
    private_window();
    EXPECT_EQ(engine->restore_filters(/*blocker=*/true), 1);
    ASSERT_TRUE(engine->blocker_filter().filter());
    open(TabId{1}, "/page");
    EXPECT_EQ(server.count("/ads/banner.gif"), 0u) << "the first page is filtered";
    EXPECT_EQ(server.count("/pics/photo.gif"), 1u);

    // Changed lists: compiled into the private window's own folder.
    write_lists("[Adblock Plus 2.0]\n/pics/*$image\n", "! Title: privacy fixture\n");
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());
    const auto checksum = engine->blocker_filter().checksum();
    ASSERT_TRUE(checksum);
    EXPECT_EQ(sf::test::read_file(dir / "private" / "content-filters" / "sf-blocker.rules-sha256"), *checksum + "\n");
    open(TabId{1}, "/page");
    EXPECT_EQ(server.count("/pics/photo.gif"), 1u) << "blocked by the private window's own filter";
    engine.reset();
    EXPECT_EQ(files_of(profile_filters), before) << "the profile's filters were written";
}

// The second name of the local server: what a page on 127.0.0.1 loads from it is a
// third party's.
std::string third_party(const sf::test::TestServer& server, const std::string& path) {
    return fmt::format("http://localhost:{}{}", server.port(), path);
}

TEST_F(BlockerView, BlocksWhatTheFiltersNameAndNothingMore) {
    // The page's own site is listed: a link to it (or typing its address) must still open
    // it. Only a $document filter blocks a page.
    write_lists("[Adblock Plus 2.0]\n||127.0.0.1^\n/ads?id=\n||localhost^*/ga.js$script,redirect=noop.js\n"
                "||localhost^*/closed-page$document\n",
                "! Title: privacy fixture\n/beacon-only/$ping,third-party\n");
    compile_rules();
    ASSERT_TRUE(engine->blocker_filter().filter());

    server.otherwise([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("Cache-Control", "no-store");
        res.set_content("x", "text/plain");
    });
    server.serve("/listed", "<title>listed</title><p>a page of a listed site</p>");
    server.serve("/closed-page", "<title>closed</title>");
    server.serve("/types",
                 fmt::format("<title>types</title>"
                             "<iframe src='{ad}'></iframe><img src='{photo}'><script src='{ga}'></script>"
                             "<a id=ping href='#pinged' ping='{beacon} {control}'>ping</a>"
                             "<a id=listed href='{listed}'>listed</a>"
                             "<script>"
                             "fetch('{api}').then(r => r.text()).then(t => {{ window.fetched = t; }});"
                             "const x = new XMLHttpRequest(); x.open('GET', '{as_xhr}');"
                             "x.onload = () => {{ window.xhr = x.status; }}; x.send();"
                             "</script>",
                             fmt::arg("ad", third_party(server, "/ads?id=7")),
                             fmt::arg("photo", third_party(server, "/pics/photo.gif")),
                             fmt::arg("ga", third_party(server, "/lib/ga.js")),
                             fmt::arg("beacon", third_party(server, "/beacon-only/hit")),
                             fmt::arg("control", third_party(server, "/control-ping")),
                             fmt::arg("listed", server.url("/listed")),
                             fmt::arg("api", third_party(server, "/api/data")),
                             fmt::arg("as_xhr", third_party(server, "/beacon-only/read"))));

    // A listed site's page opens, with its frames, images and scripts done.
    open(TabId{1}, "/types");
    EXPECT_EQ(eval(TabId{1}, "document.title"), "\"types\"");
    EXPECT_EQ(server.count("/types"), 1u);
    EXPECT_EQ(server.count("/pics/photo.gif"), 1u);
    EXPECT_EQ(server.count("/ads"), 0u) << "a path filter without types blocks frames";
    EXPECT_EQ(server.count("/lib/ga.js"), 0u) << "a $redirect filter blocks";

    // Third-party XMLHttpRequest and fetch() go through, also to an address that only a
    // $ping filter names.
    EXPECT_TRUE(pump_until([&] { return eval(TabId{1}, "String(window.fetched)") == "\"x\""; }));
    EXPECT_TRUE(pump_until([&] { return eval(TabId{1}, "String(window.xhr)") == "\"200\""; }));
    EXPECT_EQ(server.count("/api/data"), 1u);
    EXPECT_EQ(server.count("/beacon-only/read"), 1u);

    // The ping itself is blocked; the other address of the same click is pinged.
    eval(TabId{1}, "document.getElementById('ping').click(); true");
    EXPECT_TRUE(pump_until([&] { return server.count("/control-ping") == 1; }));
    EXPECT_EQ(server.count("/beacon-only/hit"), 0u);

    // Following a link to a listed site opens its page.
    const std::string listed = server.url("/listed");
    eval(TabId{1}, "document.getElementById('listed').click(); true");
    EXPECT_TRUE(wait_loaded(TabId{1}, listed));
    EXPECT_EQ(server.count("/listed"), 1u);
    EXPECT_EQ(eval(TabId{1}, "document.title"), "\"listed\"");

    // A $document filter does block the page.
    const std::string closed = third_party(server, "/closed-page");
    ASSERT_TRUE(engine->load_url(TabId{1}, closed));
    EXPECT_TRUE(wait_loaded(TabId{1}, closed));
    EXPECT_EQ(server.count("/closed-page"), 0u);
    EXPECT_NE(eval(TabId{1}, "document.title"), "\"closed\"");
}

TEST_F(BlockerView, ForgedRequestsGetNoAnswer) {
    open(TabId{1}, "/page");
    ASSERT_TRUE(pump_serving([&] { return replies == 1; }));

    // A script in the bundle's world that knows everything but the token.
    const std::string forge = fmt::format(
        "window.__sfReply.register('forged', (r) => {{ window.__answers = (window.__answers || []).concat([r.id]); }});"
        "for (const [id, t] of [[1, '{}'], [2, ''], [3, 'ABCDEF']])"
        "  window.ipc.postMessage(JSON.stringify({{t, ch: 'forged', id, owner: 'blocker', op: 'blocker.cosmetic',"
        "                                         url: location.href}}));"
        "window.ipc.postMessage('{{\"t\":\"{}\",\"t\":\"{}\",\"ch\":\"forged\",\"id\":4,\"owner\":\"blocker\","
        "\"op\":\"blocker.cosmetic\"}}');",
        std::string(32, '0'), kToken, kToken);
    engine->run_script(TabId{1}, forge, engine->tab_world());
    ASSERT_TRUE(pump_serving([&] { return messages >= 5; }));
    sf::test::pump_for(200ms);
    serve_messages();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(eval(TabId{1}, "String(window.__answers)", engine->tab_world()), "\"undefined\"");

    // The same script with the token is answered: the forged ones failed on the token.
    engine->run_script(TabId{1},
                       fmt::format("window.ipc.postMessage(JSON.stringify({{t: '{}', ch: 'forged', id: 5, "
                                   "owner: 'blocker', op: 'blocker.cosmetic', url: location.href}}))",
                                   kToken),
                       engine->tab_world());
    ASSERT_TRUE(pump_serving([&] { return eval(TabId{1}, "String(window.__answers)", engine->tab_world()) == "\"5\""; }));

    // The page's own scripts have no bridge and cannot reach the hook of the bundle.
    EXPECT_EQ(eval(TabId{1}, "typeof window.ipc + ' ' + typeof window.__sfReply"), "\"undefined undefined\"");
}

}  // namespace
