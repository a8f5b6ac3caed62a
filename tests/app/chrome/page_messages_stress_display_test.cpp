// The real program, repeatedly, with an extension and a user script installed whose scripts
// post to the window from every page (and keep a request waiting there, the events' long
// poll): a page opened in a new tab, that tab torn off into a window of its own, that window
// closed, a page loaded in the tab that stayed; at the end the window closes. Every path
// that lets a waiting request go (a tab leaving, a window closing, a page replaced) runs
// again and again, and nothing may crash: the window ends with status 0 and no window it
// started ended by a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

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
constexpr std::string_view kId = "sabcdefghijklmnopabcdefghijklmno";
constexpr std::string_view kScriptId = "poster-1234abcd";
constexpr int kRounds = 50;

void install(const fs::path& profile) {
    const fs::path folder = profile / "extensions" / std::string(kId);
    fs::create_directories(folder);
    write_file(folder / "manifest.json",
               R"({"manifest_version":2,"name":"Poster","version":"1.0","permissions":["storage"],)"
               R"("background":{"scripts":["background.js"]},)"
               R"("content_scripts":[{"matches":["<all_urls>"],"js":["content.js"],"run_at":"document_start"}]})");
    write_file(folder / "background.js",
               "chrome.runtime.onMessage.addListener((m, sender, answer) => { answer({ got: m }); });\n");
    // A request answered at once, one answered by the background page, and the listeners
    // that keep the events' request waiting in the window.
    write_file(folder / "content.js",
               "chrome.storage.onChanged.addListener(() => {});\n"
               "chrome.runtime.onMessage.addListener(() => {});\n"
               "chrome.storage.local.set({ seen: location.href });\n"
               "chrome.runtime.sendMessage({ from: location.href }).catch(() => {});\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Poster","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");

    fs::create_directories(profile / "userscripts");
    write_file(profile / "userscripts" / (std::string(kScriptId) + ".user.js"),
               "// ==UserScript==\n// @name Poster\n// @match *://*/*\n// @grant GM_setValue\n"
               "// @grant GM_getValue\n// ==/UserScript==\n"
               "GM_setValue('visits', (GM_getValue('visits', 0) || 0) + 1);\n");
    write_file(profile / "userscripts.json", R"({"scripts":[{"id":")" + std::string(kScriptId) +
                                                 R"(","source_url":"http://127.0.0.1/poster.user.js","enabled":true}]})");
}

// Whether the process is gone (reaped by the window that started it).
bool gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0; }

TEST(PageMessagesStress, TabsTornOffAndWindowsClosedWhilePagesPostNeverCrash) {
    TestServer server;
    server.serve("/page", "<!doctype html><title>Page</title><body>page</body>");
    const fs::path profile = env_path("SF_PROFILE_DIR");
    install(profile);
    // New tabs open a home page that cannot be reached, as without a network: its failure
    // races the address typed into the tab.
    const std::string unreachable = [] {
        TestServer gone;
        return gone.url("/home");
    }();
    const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
    fs::create_directories(config);
    write_file(config / "settings.toml", "home_page = \"" + unreachable + "\"\n");
    write_file(profile / "session.json", "{\"tabs\":[\"" + server.url("/page?start") + "\"],\"active\":0}");

    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const long main = hook.pids().at(0);
    ASSERT_TRUE(hook.wait_event("page loaded", {}, 60s, main)) << browser.stderr_text();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A page in a new tab.
        const std::string torn = server.url("/page?torn=" + std::to_string(round));
        const auto plus = hook.widget("new tab", WindowHook::kTimeout, main);
        ASSERT_TRUE(plus);
        hook.click_at(plus->centre_x(), plus->centre_y(), 1, main);
        ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.tabs.size() == 2 && w.active == 1u; },
                                    WindowHook::kTimeout, main));
        ASSERT_TRUE(hook.enter_address(torn, main));
        ASSERT_TRUE(hook.wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == torn; },
                                    30s, main))
            << browser.stderr_text();

        // Torn off: it leaves once its window shows it.
        const Box tab = hook.widget("tab 1", WindowHook::kTimeout, main).value_or(Box{});
        hook.drag(tab.centre_x(), tab.centre_y(), 500, 400, 8, main);
        ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.tabs.size() == 1; }, 60s, main))
            << browser.stderr_text();
        long window = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                for (long pid : hook.pids()) {
                    const HookWindow* w = hook.window(pid);
                    if (pid != main && w && !w->exited && w->xid != 0 && !gone(pid)) window = pid;
                }
                return window != 0;
            },
            30s));

        // Its window closed, as the window manager's close button does.
        ask_to_close(hook.window(window)->xid);
        ASSERT_TRUE(wait_until([&] { return gone(window); }, 30s)) << "window " << window << " did not end";

        // A page loaded in the tab that stayed, the keyboard given back to the window by a
        // click on its empty tab strip.
        const auto minimize = hook.widget("minimize", WindowHook::kTimeout, main);
        ASSERT_TRUE(minimize);
        hook.click_at((plus->right() + minimize->x) / 2, plus->centre_y(), 1, main);
        const std::string stayed = server.url("/page?stayed=" + std::to_string(round));
        ASSERT_TRUE(hook.enter_address(stayed, main));
        ASSERT_TRUE(hook.wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == stayed; },
                                    30s, main));
        ASSERT_TRUE(browser.running()) << browser.stderr_text();
    }

    ask_to_close(hook.window(main)->xid);
    EXPECT_EQ(browser.wait(60s), 0) << browser.stderr_text();
    EXPECT_EQ(browser.stderr_text().find("ended by signal"), std::string::npos) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
