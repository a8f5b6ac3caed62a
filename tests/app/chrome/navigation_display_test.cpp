// Moving between pages in the real program under Xvfb, driven with xdotool on what the
// window reports through its test hook: Back and Forward as the view's own list has them, a
// download typed into the address field, the site information of a refused certificate, the
// field when the tab changes under it, a torn-off tab that leaves only once its new window
// shows it, and navigations and redirects to an extension's page that leave no tab there,
// from web pages, from a web page framed in the extension's page and from the extension's
// own page.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

// A page whose whole area is a link to `href` (a click anywhere on it follows the link).
std::string linked_page(const std::string& title, const std::string& href) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body style='margin:0'>" +
           "<a href='" + href + "' style='display:block;position:fixed;inset:0;background:#2e8b57'>" + title +
           "</a></body></html>";
}

class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
        server_.serve("/home", linked_page("Home", "/page4"));
        server_.serve("/page4", linked_page("Page four", "/home"));
        server_.serve("/alpha", linked_page("Alpha", "/home"));
        server_.serve("/beta", linked_page("Beta", "/home"));
        server_.on("/report.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"report.bin\"");
            res.set_content(std::string(2048, 'x'), "application/octet-stream");
        });
    }

    void seed_session(const std::vector<std::string>& addresses, int active) {
        std::string tabs;
        for (const std::string& a : addresses) tabs += (tabs.empty() ? "\"" : ",\"") + a + "\"";
        write_file(env_path("SF_PROFILE_DIR") / "session.json",
                   "{\"tabs\":[" + tabs + "],\"active\":" + std::to_string(active) + "}");
    }

    std::unique_ptr<Process> start(std::vector<std::string> env = {}) {
        env.push_back(hook_.env());
        auto browser = std::make_unique<Process>(std::vector<std::string>{kBinary}, env);
        EXPECT_TRUE(hook_.wait_event("window")) << browser->stderr_text();
        return browser;
    }

    bool loaded(const std::string& path) {
        const std::string address = server_.url(path);
        return hook_.wait_event("page loaded", [&](const nlohmann::json& e) { return e.at("url") == address; })
            .has_value();
    }

    // What the toolbar reports of a button: "enabled" or "disabled".
    bool buttons(const std::string& back, const std::string& forward) {
        return hook_.wait_until(
            [&](const HookWindow& w) { return w.text("back") == back && w.text("forward") == forward; });
    }

    // A click on the page, once its link is there.
    void click_page() {
        const Box page = hook_.widget("page").value_or(Box{});
        hook_.click_at(page.centre_x(), page.centre_y());
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("navigation-failed-") + test->name() + ".png"));
        }
    }

    TestServer server_;
    WindowHook hook_;
};

// Home, page4 by a link, Home again by typing: the view has page4 behind it and nothing
// ahead, so Back is lit and goes to page4, and Forward then brings Home back.
TEST_F(Navigation, BackAndForwardFollowTheViewsOwnList) {
    seed_session({server_.url("/home")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/home"));
    ASSERT_TRUE(buttons("disabled", "disabled"));

    click_page();
    ASSERT_TRUE(loaded("/page4"));
    ASSERT_TRUE(buttons("enabled", "disabled"));
    ASSERT_TRUE(hook_.enter_address(server_.url("/home")));
    ASSERT_TRUE(loaded("/home"));
    EXPECT_TRUE(buttons("enabled", "disabled"));
    // A link to the page before is a new entry as well.
    click_page();
    ASSERT_TRUE(loaded("/page4"));
    EXPECT_TRUE(buttons("enabled", "disabled"));

    ASSERT_TRUE(hook_.click("back"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/home"); }));
    EXPECT_TRUE(buttons("enabled", "enabled"));
    ASSERT_TRUE(hook_.click("forward"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/page4"); }));
    EXPECT_TRUE(buttons("enabled", "disabled"));
    save_screenshot(artifact("navigation-back-forward.png"));
}

// The download starts, the tab stays on its page with its title, and nothing is ahead of it.
TEST_F(Navigation, ADownloadTypedIntoTheFieldLeavesTheTabOnItsPage) {
    seed_session({server_.url("/alpha")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/alpha"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return !w.tabs.empty() && w.tabs[0].at("title") == "Alpha"; }));
    ASSERT_TRUE(hook_.enter_address(server_.url("/report.bin")));
    ASSERT_TRUE(hook_.wait_event("notice", [](const nlohmann::json& n) {
        return n.at("text").get<std::string>().ends_with(".bin downloaded.");
    }));
    // The load is over once the tab stops loading; the field shows it in the frame drawn
    // after that, whose widgets are reported after the tab's state.
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 1 && !w.tabs[0].at("loading").get<bool>() && w.text("address") == server_.url("/alpha");
    }));
    const HookWindow& w = *hook_.window();
    ASSERT_EQ(w.tabs.size(), 1u);
    EXPECT_EQ(w.tabs[0].at("title"), "Alpha");
    EXPECT_EQ(w.tab_url(0), server_.url("/alpha"));
    EXPECT_EQ(w.text("address"), server_.url("/alpha"));
    EXPECT_EQ(w.text("forward"), "disabled");
    EXPECT_EQ(w.text("back"), "disabled");
    EXPECT_FALSE(w.tabs[0].at("loading").get<bool>());
}

// What the toolbar says and what the pop-up says agree: not secure.
TEST_F(Navigation, TheSiteInformationOfARefusedCertificateSaysNotSecure) {
    TempDir dir;
    const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
    command_output("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key.string() +
                   " -out " + cert.string() + " 2>/dev/null");
    httplib::SSLServer https(cert.c_str(), key.c_str());
    ASSERT_TRUE(https.is_valid());
    https.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    const int port = https.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { https.listen_after_bind(); });
    seed_session({"https://127.0.0.1:" + std::to_string(port) + "/"}, 0);
    auto browser = start();

    ASSERT_TRUE(hook_.wait_event("page loaded"));
    ASSERT_TRUE(hook_.widget("connection"));
    ASSERT_TRUE(hook_.click("connection"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.popups.contains("site info"); }));
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("site info connection") == "Connection is not secure: what you send or see can be read on the way.";
    })) << hook_.window()->text("site info connection");
    save_screenshot(artifact("navigation-site-info-refused.png"));
    https.stop();
    thread.join();
}

// An edit belongs to its tab: Ctrl+Tab while typing shows the next tab's address.
TEST_F(Navigation, SwitchingTabsWhileTypingShowsTheNewTabsAddress) {
    seed_session({server_.url("/alpha"), server_.url("/beta")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/alpha"));
    xdo("key ctrl+l");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
    xdo("type --delay 20 unfinished");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("address") == "unfinished"; }));
    xdo("key ctrl+Tab");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.active == 1u && w.text("address") == server_.url("/beta");
    })) << hook_.window()->text("address");
    // And back: the first tab's own address, not the edit.
    xdo("key ctrl+Tab");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.active == 0u && w.text("address") == server_.url("/alpha");
    })) << hook_.window()->text("address");
}

// Letters typed at once after the shortcut, in one go with it: the field takes them all,
// in place of the address, though it takes the keyboard only a frame or two later.
TEST_F(Navigation, LettersTypedWithTheShortcutReplaceTheAddress) {
    seed_session({server_.url("/alpha")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/alpha"));
    for (const std::string keys : {"ctrl+l", "F6"}) {
        SCOPED_TRACE(keys);
        xdo("key --delay 1 " + keys + " type --delay 1 fireflies");
        EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
            return w.focus == "address" && w.text("address") == "fireflies";
        })) << hook_.window()->text("address");
        xdo("key Escape Escape");
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/alpha"); }))
            << hook_.window()->text("address");
    }
}

// Typed fast into a new tab: the field, the star and the connection icon follow its page.
TEST_F(Navigation, ANewTabTypedIntoFastFollowsItsPage) {
    seed_session({server_.url("/alpha")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/alpha"));
    xdo("key ctrl+t");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2 && w.focus == "address"; }));
    xdo("type --delay 0 " + server_.url("/beta"));
    xdo("key Return");
    ASSERT_TRUE(loaded("/beta"));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.active == 1u && w.tab_url(1) == server_.url("/beta") && w.text("address") == server_.url("/beta") &&
               w.tabs[1].at("title") == "Beta" && w.text("star") == "enabled" && w.text("connection") == "enabled" &&
               w.text("forward") == "disabled";
    })) << hook_.window()->text("address");
    // Back, when lit, goes to what the tab showed before (the home page it opened with).
    if (hook_.window()->text("back") == "enabled") {
        ASSERT_TRUE(hook_.click("back"));
        EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/home"); }));
    }
}

// The tab leaves only once the new window shows it.
TEST_F(Navigation, ATornOffTabLeavesOnceItsWindowShowsIt) {
    seed_session({server_.url("/alpha"), server_.url("/beta"), server_.url("/home")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/alpha"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    const long parent = hook_.pids().front();
    const Box second = hook_.widget("tab 1").value_or(Box{});
    hook_.drag(second.centre_x(), second.centre_y(), 500, 400);

    // The new window reports itself through the same hook, showing the tab.
    const auto shown = hook_.wait_event("window", [&](const nlohmann::json&) { return true; });
    ASSERT_TRUE(shown);
    const long child = shown->pid;
    ASSERT_NE(child, parent);
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.tabs.size() == 1 && w.tab_url(0) == server_.url("/beta"); },
                                 WindowHook::kTimeout, child));
    EXPECT_TRUE(hook_.wait_until(
        [&](const HookWindow& w) {
            return w.tabs.size() == 2 && w.tab_url(0) == server_.url("/alpha") && w.tab_url(1) == server_.url("/home");
        },
        WindowHook::kTimeout, parent));
    ::kill(static_cast<pid_t>(child), SIGTERM);
}

// A new window that fails before it shows the tab: the tab stays, and the user is told.
TEST_F(Navigation, ATornOffTabStaysWhenItsWindowFails) {
    seed_session({server_.url("/alpha"), server_.url("/beta")}, 0);
    auto browser = start({"SF_TEST_TAB_WINDOW_FAILS=1"});
    ASSERT_TRUE(loaded("/alpha"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2; }));
    const Box second = hook_.widget("tab 1").value_or(Box{});
    hook_.drag(second.centre_x(), second.centre_y(), 500, 400);
    const auto notice = hook_.wait_event("notice", [](const nlohmann::json& n) {
        return n.at("text").get<std::string>().starts_with("Could not open a new window:");
    });
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->data.at("text"), "Could not open a new window: the new window ended before it showed the tab");
    const HookWindow& w = *hook_.window();
    ASSERT_EQ(w.tabs.size(), 2u);
    EXPECT_EQ(w.tab_url(1), server_.url("/beta"));
    EXPECT_EQ(hook_.pids().size(), 1u);
}

// A web page that sends its tab to an extension's page is refused, and the tab stays on the
// page it came from: nothing of the refused load, not even an error page, stands at the
// extension's address, so the tab's address, its back and forward and the saved session
// name that page, and a reload loads that page again, never the extension's page with the
// web page's query.
TEST_F(Navigation, ARefusedNavigationToAnExtensionPageLeavesTheTabWhereItWas) {
    constexpr std::string_view kId = "pagepagepagepagepagepagepagepage";
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kId);
    write_file(folder / "manifest.json", R"({"manifest_version":3,"name":"Target","version":"1.0"})");
    write_file(folder / "page.html", "<!doctype html><title>Extension page</title><body>extension</body>");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Target","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
    const std::string target = "sf-ext://" + std::string(kId) + "/page.html?from=evil#x";
    // Once only: its reload must come back to it and stay.
    server_.on("/evil", [&](const httplib::Request&, httplib::Response& res) {
        const bool first = server_.count("/evil") <= 1;
        res.set_content("<!doctype html><title>Evil</title><body>evil<script>" +
                            std::string(first ? "addEventListener('load', () => { location.href = '" + target + "'; });"
                                              : "") +
                            "</script></body>",
                        "text/html; charset=utf-8");
    });
    seed_session({server_.url("/evil")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/evil"));

    // The refused load ends (it never showed a page), reported at the page the tab shows.
    const auto ended = hook_.wait_event("page loaded");
    ASSERT_TRUE(ended) << browser->stderr_text();
    EXPECT_EQ(ended->data.at("url"), server_.url("/evil"));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 1 && !w.tabs[0].at("loading").get<bool>() && w.tab_url(0) == server_.url("/evil") &&
               w.text("address") == server_.url("/evil") && w.text("back") == "disabled" &&
               w.text("forward") == "disabled";
    })) << hook_.window()->tab_url(0);

    // A reload loads the page the tab shows.
    xdo("key ctrl+r");
    const auto reloaded = hook_.wait_event("page loaded");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->data.at("url"), server_.url("/evil"));
    EXPECT_EQ(server_.count("/evil"), 2u);
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tab_url(0) == server_.url("/evil") && w.tabs[0].at("title") == "Evil";
    }));

    // The window's own request for the extension's page is no page's navigation: typed into
    // a new tab, it loads.
    xdo("key ctrl+t");
    ASSERT_TRUE(loaded("/home"));
    const std::string own = "sf-ext://" + std::string(kId) + "/page.html";
    ASSERT_TRUE(hook_.enter_address(own));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 2 && w.tab_url(1) == own && w.tabs[1].at("title") == "Extension page";
    })) << hook_.window()->tab_url(1);

    // The session the window leaves behind.
    ::kill(browser->pid(), SIGTERM);
    ASSERT_EQ(browser->wait(20s), 0) << browser->stderr_text();
    const std::string session = read_file(profile / "session.json");
    EXPECT_NE(session.find(server_.url("/evil")), std::string::npos) << session;
    EXPECT_EQ(session.find("from=evil"), std::string::npos) << session;
}

// An enabled extension whose page, when it runs with the extension's powers, keeps in the
// extension's storage the address it was opened at.
constexpr std::string_view kRecorder = "pageonholdpageonholdpageonholdpa";

std::string install_recorder(const fs::path& profile) {
    const fs::path folder = profile / "extensions" / std::string(kRecorder);
    write_file(folder / "manifest.json", R"({"manifest_version":3,"name":"Recorder","version":"1.0"})");
    write_file(folder / "page.html",
               "<!doctype html><html><head><title>Extension page</title><script src=\"page.js\"></script></head>"
               "<body>extension</body></html>");
    write_file(folder / "page.js", "chrome.storage.local.set({opened: location.href});");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kRecorder) +
                   R"(","name":"Recorder","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
    return "sf-ext://" + std::string(kRecorder);
}

fs::path recorder_storage(const fs::path& profile) {
    return profile / "script-storage" / ("ext-" + std::string(kRecorder) + ".local.json");
}

// A web server's redirect to an extension's page, reached by a link, by the page's own
// location.href and by the typed address: WebKit refuses the redirect, and nothing of it,
// not even WebKit's error page, stands at the extension's address. The tab stays on the page
// it came from, a reload and Back and Forward load the web pages it went through, the
// session names none of it, and the extension's page never runs.
TEST_F(Navigation, ARedirectToAnExtensionPageLeavesTheTabWhereItWas) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const std::string target = install_recorder(profile) + "/page.html?from=evil";
    server_.redirect("/redirect", target);
    server_.serve("/evil-link", linked_page("Evil link", "/redirect"));
    // Once only: Back and Forward come back to it.
    server_.on("/evil-script", [&](const httplib::Request&, httplib::Response& res) {
        const bool first = server_.count("/evil-script") <= 1;
        res.set_content(std::string("<!doctype html><title>Evil script</title><body>evil<script>") +
                            (first ? "addEventListener('load', () => { location.href = '/redirect'; });" : "") +
                            "</script></body>",
                        "text/html; charset=utf-8");
    });
    seed_session({server_.url("/evil-link")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/evil-link"));

    // The refused load ends at the page the tab shows, which stays.
    const auto stays = [&](const std::string& path, const std::string& title, std::size_t redirects) {
        EXPECT_TRUE(wait_until([&] { return server_.count("/redirect") >= redirects; })) << server_.count("/redirect");
        EXPECT_TRUE(loaded(path));
        return hook_.wait_until([&](const HookWindow& w) {
            return w.tabs.size() == 1 && !w.tabs[0].at("loading").get<bool>() && w.tab_url(0) == server_.url(path) &&
                   w.text("address") == server_.url(path) && w.tabs[0].at("title") == title;
        });
    };
    click_page();
    ASSERT_TRUE(stays("/evil-link", "Evil link", 1)) << hook_.window()->tab_url(0);
    EXPECT_TRUE(buttons("disabled", "disabled"));
    xdo("key ctrl+r");
    ASSERT_TRUE(stays("/evil-link", "Evil link", 1)) << hook_.window()->tab_url(0);
    EXPECT_EQ(server_.count("/evil-link"), 2u);

    ASSERT_TRUE(hook_.enter_address(server_.url("/evil-script")));
    ASSERT_TRUE(loaded("/evil-script"));
    ASSERT_TRUE(stays("/evil-script", "Evil script", 2)) << hook_.window()->tab_url(0);
    EXPECT_TRUE(buttons("enabled", "disabled"));

    // Back and Forward: the two web pages, nothing between them.
    ASSERT_TRUE(hook_.click("back"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.text("address") == server_.url("/evil-link") && w.tabs[0].at("title") == "Evil link";
    })) << hook_.window()->tab_url(0);
    ASSERT_TRUE(buttons("disabled", "enabled"));
    ASSERT_TRUE(hook_.click("forward"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.text("address") == server_.url("/evil-script") && w.tabs[0].at("title") == "Evil script" &&
               !w.tabs[0].at("loading").get<bool>();
    })) << hook_.window()->tab_url(0);
    EXPECT_TRUE(buttons("enabled", "disabled"));

    // The typed address of the redirect: the tab stays where it was.
    ASSERT_TRUE(hook_.enter_address(server_.url("/redirect")));
    ASSERT_TRUE(stays("/evil-script", "Evil script", 3)) << hook_.window()->tab_url(0);
    EXPECT_TRUE(buttons("enabled", "disabled"));

    ::kill(browser->pid(), SIGTERM);
    ASSERT_EQ(browser->wait(20s), 0) << browser->stderr_text();
    const std::string session = read_file(profile / "session.json");
    EXPECT_NE(session.find(server_.url("/evil-script")), std::string::npos) << session;
    EXPECT_EQ(session.find("sf-ext"), std::string::npos) << session;
    EXPECT_FALSE(fs::exists(recorder_storage(profile)));
}

// The same redirect in a tab a link with a target opens: the new tab never stands at the
// extension's address, and neither does it after a restart, which restores it at the web
// address it was opened with; the extension's page runs only where the user opens it.
TEST_F(Navigation, ATabOpenedForARedirectToAnExtensionPageNeverShowsIt) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const std::string origin = install_recorder(profile);
    server_.redirect("/redirect", origin + "/page.html?from=evil");
    server_.serve("/evil-blank", "<!doctype html><title>Evil blank</title><body style='margin:0'><a href='/redirect' "
                                 "target='_blank' style='display:block;position:fixed;inset:0'>open</a></body>");
    seed_session({server_.url("/evil-blank")}, 0);
    auto browser = start();
    ASSERT_TRUE(loaded("/evil-blank"));

    // (Of the window that runs now: the hook keeps what an earlier one reported.)
    long pid = browser->pid();
    const auto never_there = [&](std::size_t redirects) {
        EXPECT_TRUE(wait_until([&] { return server_.count("/redirect") >= redirects; })) << server_.count("/redirect");
        EXPECT_TRUE(loaded("/redirect"));
        return hook_.wait_until(
            [&](const HookWindow& w) {
                return w.tabs.size() == 2 && !w.tabs[1].at("loading").get<bool>() &&
                       w.tab_url(1) == server_.url("/redirect") && w.tabs[1].at("title") != "Extension page";
            },
            WindowHook::kTimeout, pid);
    };
    click_page();
    ASSERT_TRUE(never_there(1)) << hook_.window(pid)->tab_url(1);

    ::kill(browser->pid(), SIGTERM);
    ASSERT_EQ(browser->wait(20s), 0) << browser->stderr_text();
    const std::string session = read_file(profile / "session.json");
    EXPECT_EQ(session.find("sf-ext"), std::string::npos) << session;

    // Restored, the tab loads the web address it was saved with, and again is refused.
    browser = start();
    pid = browser->pid();
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2; }, WindowHook::kTimeout, pid));
    ASSERT_TRUE(hook_.click("tab 1", 1, pid));
    ASSERT_TRUE(never_there(2)) << hook_.window(pid)->tab_url(1);
    EXPECT_FALSE(fs::exists(recorder_storage(profile)));

    // Where the user asks for it, the extension's page opens with its powers.
    ASSERT_TRUE(hook_.enter_address(origin + "/page.html", pid));
    EXPECT_TRUE(hook_.wait_until(
        [&](const HookWindow& w) {
            return w.tab_url(1) == origin + "/page.html" && w.tabs[1].at("title") == "Extension page";
        },
        WindowHook::kTimeout, pid))
        << hook_.window(pid)->tab_url(1);
    EXPECT_TRUE(wait_until([&] { return read_file(recorder_storage(profile)).find("page.html") != std::string::npos; }));
    EXPECT_EQ(read_file(recorder_storage(profile)).find("evil"), std::string::npos);
}

// An enabled extension whose page keeps in the extension's storage every address it ran at
// (with the extension's powers); its other pages frame a web page, and link to a web
// address.
constexpr std::string_view kKeeper = "keephomekeephomekeephomekeephome";

std::string install_keeper(const fs::path& profile, const std::string& web_origin) {
    const fs::path folder = profile / "extensions" / std::string(kKeeper);
    write_file(folder / "manifest.json", R"({"manifest_version":3,"name":"Keeper","version":"1.0"})");
    write_file(folder / "page.html",
               "<!doctype html><html><head><title>Kept</title><script src=\"page.js\"></script></head>"
               "<body>kept</body></html>");
    write_file(folder / "page.js",
               "chrome.storage.local.get('opened', (v) => chrome.storage.local.set("
               "{opened: ((v && v.opened) || '') + ' ' + location.href}));");
    write_file(folder / "framer.html",
               "<!doctype html><html><head><title>Framer</title></head><body style=\"margin:0\"><iframe src=\"" +
                   web_origin + "/bust\" style=\"width:100%;height:300px;border:0\"></iframe></body></html>");
    write_file(folder / "links.html",
               "<!doctype html><html><head><title>Links</title></head><body style=\"margin:0\"><a href=\"" +
                   web_origin + "/redirect\" style=\"display:block;position:fixed;inset:0;background:#2e8b57\">"
                   "web</a></body></html>");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kKeeper) +
                   R"(","name":"Keeper","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
    return "sf-ext://" + std::string(kKeeper);
}

// The extension's page in a tab frames a web page that sends the tab to the extension's
// page with its own query, at once and again on every load of the tab (a reload, a restart);
// in another tab the extension's page links to, and the user types, a web address whose
// server redirects to the extension's page with its own query. The tabs stay on the pages
// the user opened, Reload, Back and Forward and a restart bring those back, the session
// names them alone, and the extension's page runs only where the user opens it.
TEST_F(Navigation, AnExtensionsPageHoldsAgainstItsWebFrameAndRedirects) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const std::string origin = install_keeper(profile, server_.origin());
    const fs::path storage = profile / "script-storage" / ("ext-" + std::string(kKeeper) + ".local.json");
    server_.on("/bust", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><body>web<script>try { top.location.href = '" + origin +
                            "/page.html?from=framebust'; } catch (e) {} navigator.sendBeacon('/busted');</script></body>",
                        "text/html; charset=utf-8");
    });
    server_.serve("/busted", "", "text/plain");
    server_.redirect("/redirect", origin + "/page.html?from=evil", 302);
    seed_session({server_.url("/home")}, 0);
    auto browser = start();
    long pid = browser->pid();
    ASSERT_TRUE(loaded("/home"));

    const std::string framer = origin + "/framer.html";
    const std::string links = origin + "/links.html";
    const auto shows = [&](std::size_t tab, const std::string& address, const std::string& title) {
        return hook_.wait_until(
            [&](const HookWindow& w) {
                return w.tabs.size() > tab && w.tab_url(tab) == address && w.tabs[tab].at("title") == title &&
                       !w.tabs[tab].at("loading").get<bool>();
            },
            WindowHook::kTimeout, pid);
    };
    // The framed web page tried, and the tab stays.
    const auto holds = [&](std::size_t busts) {
        EXPECT_TRUE(wait_until([&] { return server_.count("/busted") >= busts; })) << server_.count("/busted");
        return shows(0, framer, "Framer");
    };
    ASSERT_TRUE(hook_.enter_address(framer));
    ASSERT_TRUE(holds(1)) << hook_.window()->tab_url(0);
    xdo("key ctrl+r");
    ASSERT_TRUE(holds(2)) << hook_.window()->tab_url(0);

    // Another tab: the extension's link, then the typed address, to the redirect.
    xdo("key ctrl+t");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2 && w.active == 1u; }));
    ASSERT_TRUE(hook_.enter_address(links));
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window()->tab_url(1);
    const Box page = hook_.widget("page").value_or(Box{});
    hook_.click_at(page.centre_x(), page.centre_y());
    ASSERT_TRUE(wait_until([&] { return server_.count("/redirect") >= 1; }));
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window()->tab_url(1);
    ASSERT_TRUE(hook_.enter_address(server_.url("/redirect")));
    ASSERT_TRUE(wait_until([&] { return server_.count("/redirect") >= 2; }));
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window()->tab_url(1);
    xdo("key ctrl+r");
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window()->tab_url(1);
    // Back to the page the tab opened with, and Forward to the extension's page again.
    ASSERT_TRUE(hook_.click("back"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/home"); }));
    ASSERT_TRUE(hook_.click("forward"));
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window()->tab_url(1);
    EXPECT_TRUE(buttons("enabled", "disabled"));

    ::kill(browser->pid(), SIGTERM);
    ASSERT_EQ(browser->wait(20s), 0) << browser->stderr_text();
    const std::string session = read_file(profile / "session.json");
    EXPECT_NE(session.find(framer), std::string::npos) << session;
    EXPECT_NE(session.find(links), std::string::npos) << session;
    EXPECT_EQ(session.find("from="), std::string::npos) << session;

    // Restored: both tabs stand where they stood, and the framed page is refused again.
    browser = start();
    pid = browser->pid();
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2; }, WindowHook::kTimeout, pid));
    ASSERT_TRUE(shows(1, links, "Links")) << hook_.window(pid)->tab_url(1);
    ASSERT_TRUE(hook_.click("tab 0", 1, pid));
    ASSERT_TRUE(holds(3)) << hook_.window(pid)->tab_url(0);
    EXPECT_FALSE(fs::exists(storage)) << read_file(storage);

    // Where the user opens it, the extension's page runs with its powers.
    ASSERT_TRUE(hook_.enter_address(origin + "/page.html", pid));
    ASSERT_TRUE(shows(0, origin + "/page.html", "Kept")) << hook_.window(pid)->tab_url(0);
    EXPECT_TRUE(wait_until([&] { return read_file(storage).find("page.html") != std::string::npos; }));
    EXPECT_EQ(read_file(storage).find("from="), std::string::npos) << read_file(storage);
}

}  // namespace
}  // namespace sf::test
