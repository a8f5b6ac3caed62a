// The ad blocker in the real program under Xvfb, with small lists served by the local
// server: the first start downloads and caches them, a private window downloads nothing,
// pages lose their ad images and ad elements (also under a strict style-src policy), and
// allowlisting the site from the blocker pop-up brings them back once the new rules are
// in force. The pointer goes to the rectangles the window reports through its test hook.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

constexpr std::string_view kEasyList = "[Adblock Plus 2.0]\n! Title: fixture\n/ads/*$image\n127.0.0.1##.ad-slot\n";
constexpr std::string_view kEasyPrivacy = "! Title: privacy fixture\n||127.0.0.1^*/track.gif\n";

// The page reports, for each change, whether its ad element is shown, and whether the
// page itself can reach the window's message bridge.
constexpr std::string_view kReportScript = R"(
const page = location.pathname.slice(1);
new Image().src = '/report/' + page + '/bridge-' + typeof window.ipc;
let shown = '';
setInterval(() => {
  const now = getComputedStyle(document.getElementById('slot')).display;
  if (now !== shown) { shown = now; new Image().src = '/report/' + page + '/' + now; }
}, 50);
)";

std::string page_html(const std::string& title) {
    return "<!doctype html><title>" + title +
           "</title><div class='ad-slot' id=slot>ad</div><img src=/ads/banner.gif><img src=/t/track.gif>"
           "<img src=/pics/photo.gif><script src=/report.js></script>";
}

class BlockerApp : public ::testing::Test {
protected:
    void SetUp() override {
        server.serve("/easylist/easylist.txt", std::string(kEasyList), "text/plain");
        server.serve("/easylist/easyprivacy.txt", std::string(kEasyPrivacy), "text/plain");
        server.serve("/report.js", std::string(kReportScript), "text/javascript");
        server.serve("/page", page_html("News"));
        server.on("/strict", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self'");
            res.set_content(page_html("Strict"), "text/html");
        });
        for (const std::string image : {"/ads/banner.gif", "/t/track.gif", "/pics/photo.gif"}) {
            server.on(image, [](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-store");
                res.set_content("GIF89a", "image/gif");
            });
        }
        for (const std::string page : {"page", "strict"}) {
            for (const std::string report : {"none", "block", "bridge-undefined", "bridge-object"})
                server.serve("/report/" + page + "/" + report, "", "image/gif");
        }
        setenv("SF_FILTER_LISTS", server.origin().c_str(), 1);
    }

    std::unique_ptr<Process> start(std::vector<std::string> arguments, const std::string& title = "Sailing Fireflies") {
        arguments.insert(arguments.begin(), kBinary);
        auto browser = std::make_unique<Process>(arguments, std::vector<std::string>{hook_.env()});
        EXPECT_TRUE(wait_for_window(title, 60s)) << browser->stderr_text();
        return browser;
    }

    // The latest report of the page: its ad element's display ("none" or "block").
    std::string last_report(const std::string& page) {
        std::string last;
        for (const RecordedRequest& r : server.requests()) {
            const std::string prefix = "/report/" + page + "/";
            if (r.path.starts_with(prefix) && !r.path.starts_with(prefix + "bridge")) last = r.path.substr(prefix.size());
        }
        return last;
    }
    // Reloads with the toolbar's button until the page shows without its ads (the rules
    // are compiled a moment after the start).
    bool reload_until_blocked(const std::string& page) {
        return wait_until(
            [&] {
                server.clear_log();
                hook_.click("reload");
                return wait_until([&] { return !last_report(page).empty(); }, 5s) && last_report(page) == "none" &&
                       server.count("/ads/banner.gif") == 0 && server.count("/t/track.gif") == 0 &&
                       server.count("/pics/photo.gif") == 1;
            },
            20s);
    }

    TestServer server;
    WindowHook hook_;
};

TEST_F(BlockerApp, ListsOnceThenPagesWithoutAdsUntilTheSiteIsAllowlisted) {
    auto browser = start({server.url("/page")});
    const fs::path folder = env_path("SF_PROFILE_DIR") / "blocker";

    // The first start fetches each list once and caches them.
    ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "state.json") && fs::exists(folder / "engine.dat"); },
                           20s))
        << browser->stderr_text();
    EXPECT_EQ(server.count("/easylist/easylist.txt"), 1u);
    EXPECT_EQ(server.count("/easylist/easyprivacy.txt"), 1u);
    EXPECT_EQ(read_file(folder / "easylist.txt"), kEasyList);
    EXPECT_EQ(read_file(folder / "easyprivacy.txt"), kEasyPrivacy);

    // The page loses its ad images and its ad element; its own scripts have no bridge.
    ASSERT_TRUE(reload_until_blocked("page")) << browser->stderr_text();
    // The page's script reports the bridge after its images have been asked for.
    EXPECT_TRUE(wait_until([&] { return server.count("/report/page/bridge-undefined") >= 1; }, 10s));
    EXPECT_EQ(server.count("/report/page/bridge-undefined"), 1u);

    // The same under a strict style-src policy.
    xdo("key ctrl+l");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
    xdo("type --delay 20 '" + server.url("/strict") + "'");
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address").starts_with(server.url("/strict")); }))
        << hook_.window()->text("address");
    xdo("key Return");
    ASSERT_TRUE(wait_until([&] { return last_report("strict") == "none"; }, 10s)) << last_report("strict");
    EXPECT_EQ(server.count("/ads/banner.gif"), 0u);

    // Allowlisting the site in the blocker pop-up: the page is reloaded by itself once the
    // new rules are in force, and shows everything.
    ASSERT_TRUE(hook_.click("shield"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.popups.contains("blocker"); }));
    const std::optional<Box> site_box = hook_.widget("blocker site");
    ASSERT_TRUE(site_box);
    save_screenshot(artifact("blocker-popup.png"));
    server.clear_log();
    hook_.click_at(site_box->centre_x(), site_box->centre_y());
    EXPECT_TRUE(wait_until([&] { return last_report("strict") == "block" && server.count("/ads/banner.gif") == 1; },
                           15s))
        << last_report("strict");
    EXPECT_EQ(server.count("/t/track.gif"), 1u);
    EXPECT_TRUE(wait_until(
        [&] {
            const fs::path settings = env_path("XDG_CONFIG_HOME") / "sailing-fireflies" / "settings.toml";
            return fs::exists(settings) && read_file(settings).find("\"127.0.0.1\"") != std::string::npos;
        },
        5s));
    // Nothing was downloaded again.
    EXPECT_EQ(server.count("/easylist/easylist.txt"), 0u);
}

// The checksum file the window writes beside WebKit's compiled blocker filter once that
// filter is in force; none before.
std::optional<fs::path> stored_blocker_filter() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(env_path("SF_PROFILE_DIR"), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == "sf-blocker.rules-sha256") return it->path();
    return std::nullopt;
}

// A restart with unchanged lists: the first load of the new start is filtered already,
// by the compiled filter the last run kept, not only once WebKit compiled the rules again;
// in a private window too.
// The list is long enough that compiling it takes WebKit longer than loading the page.
TEST_F(BlockerApp, TheFirstPageAfterARestartIsFiltered) {
    std::string easylist(kEasyList);
    for (int i = 0; i < 40'000; ++i) easylist += "||ads" + std::to_string(i) + ".example^$third-party\n";
    server.serve("/easylist/easylist.txt", easylist, "text/plain");
    {
        auto browser = start({server.url("/page")});
        ASSERT_TRUE(wait_until([] { return stored_blocker_filter().has_value(); }, 120s)) << browser->stderr_text();
        ASSERT_TRUE(reload_until_blocked("page")) << browser->stderr_text();
        kill(browser->pid(), SIGTERM);
        ASSERT_TRUE(browser->wait(20s)) << browser->stderr_text();
    }

    // A normal window restores its own store's filter; a private one, whose store is new at
    // every start, the profile's.
    for (const bool private_window : {false, true}) {
        SCOPED_TRACE(private_window ? "private window" : "normal window");
        server.clear_log();
        auto browser = private_window ? start({"--private", server.url("/page")}, "(private)")
                                      : start({server.url("/page")});
        ASSERT_TRUE(
            wait_until([&] { return server.count("/pics/photo.gif") >= 1 && !last_report("page").empty(); }, 15s))
            << browser->stderr_text();
        EXPECT_EQ(server.count("/ads/banner.gif"), 0u) << "the first load after the start went unfiltered";
        EXPECT_EQ(server.count("/t/track.gif"), 0u);
        EXPECT_EQ(server.count("/easylist/easylist.txt"), 0u) << "the lists are not due";
        kill(browser->pid(), SIGTERM);
        ASSERT_TRUE(browser->wait(20s)) << browser->stderr_text();
    }
}

TEST_F(BlockerApp, APrivateWindowDownloadsNothing) {
    auto browser = start({"--private", server.url("/page")}, "(private)");
    // The page is shown (and asked for its style sheet) before the check.
    ASSERT_TRUE(wait_until([&] { return !last_report("page").empty(); }, 15s)) << browser->stderr_text();
    // Nothing is what this waits for, so the wait is bounded: it ends early only when a list
    // is asked for.
    EXPECT_FALSE(wait_until(
        [&] { return server.count("/easylist/easylist.txt") + server.count("/easylist/easyprivacy.txt") > 0; }, 1s));
    EXPECT_EQ(server.count("/easylist/easylist.txt"), 0u);
    EXPECT_EQ(server.count("/easylist/easyprivacy.txt"), 0u);
    EXPECT_FALSE(fs::exists(env_path("SF_PROFILE_DIR") / "blocker" / "state.json"));
    EXPECT_FALSE(fs::exists(env_path("SF_PROFILE_DIR") / "blocker" / "engine.dat"));
    EXPECT_EQ(last_report("page"), "block") << "no lists, nothing to hide";
}

}  // namespace
}  // namespace sf::test
