// Page messages are taken in without drawing the chrome, and what an extension's operation
// changes in the window is drawn without other input (fixtures/quiet-messages). The test's
// server holds the scripts' start (/go, /switch) until the window has settled after the load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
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
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/quiet-messages";
constexpr std::string_view kId = "kabcdefghijklmnopabcdefghijklmno";

void install_fixture(const std::string& server, bool switch_tabs) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kId);
    fs::create_directories(profile / "extensions");
    fs::copy(kFixture, folder, fs::copy_options::recursive);
    write_file(folder / "config.js", "const SERVER = \"" + server + "\";\nconst SWITCH = " +
                                         (switch_tabs ? "true" : "false") + ";\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Quiet messages","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
}

// What the server was asked as /report?<key>=<value>, by the last such request.
std::string reported(const TestServer& server, const std::string& key) {
    std::string value;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != "/report" || !request.target.contains("?" + key + "=")) continue;
        value = request.target.substr(request.target.find('=') + 1);
    }
    return value;
}

std::string asked(const TestServer& server) {
    std::string paths;
    for (const RecordedRequest& request : server.requests()) paths += request.target + " ";
    return paths;
}

// Holds every request of `path` until `released` is set.
void hold(TestServer& server, const std::string& path, const std::atomic<bool>& released) {
    server.on(path, [&released](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return released.load(); }, 120s);
        res.set_content("go", "text/plain");
    });
}

TEST(QuietPageMessages, StorageRoundTripsOfAContentScriptDrawNoFrames) {
    TestServer server;
    std::atomic<bool> go{false};
    server.serve("/quiet", "<!doctype html><html><head><title>quiet</title></head><body>q</body></html>");
    hold(server, "/go", go);
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), false);

    WindowHook hook;
    Process browser({kBinary, server.url("/quiet")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    // The page has loaded and its content script waits for /go.
    ASSERT_TRUE(wait_until([&] { return server.count("/go") > 0; }, 60s)) << browser.stderr_text();
    ASSERT_TRUE(
        hook.wait_until([](const HookWindow& w) { return w.tabs.size() == 1 && !w.tabs[0].value("loading", true); }, 60s));

    const unsigned long mark = hook.frame_mark();
    go = true;
    ASSERT_TRUE(wait_until([&] { return !reported(server, "rounds").empty(); }, 60s)) << browser.stderr_text();
    EXPECT_EQ(reported(server, "rounds"), "40");
    // 80 messages, each answered in the page; drawn frames only for what the load left to
    // settle (and a caret's blink, should a text field have the keyboard): drawing every
    // message's frame, as before, makes at least one per message.
    hook.read();
    const unsigned long drawn = hook.frame_mark() - mark;
    EXPECT_LE(drawn, 10u) << "focus: " << hook.window()->focus;
}

TEST(QuietPageMessages, ATabClosedByABackgroundPageIsDrawnWithoutOtherInput) {
    TestServer server;
    std::atomic<bool> switch_now{false};
    server.serve("/first", "<!doctype html><html><head><title>first</title></head><body>1</body></html>");
    server.serve("/second", "<!doctype html><html><head><title>second</title></head><body>2</body></html>");
    hold(server, "/switch", switch_now);
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), true);

    WindowHook hook;
    Process browser({kBinary, server.url("/first")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    // The background page opened the second tab, which shows, and waits for /switch; both
    // pages have loaded (before that the hub knows no address of theirs).
    ASSERT_TRUE(wait_until([&] { return server.count("/switch") > 0; }, 60s)) << browser.stderr_text();
    std::set<std::string> loaded;
    while (!loaded.contains(server.url("/first")) || !loaded.contains(server.url("/second"))) {
        const auto event = hook.wait_event("page loaded", {}, 60s);
        ASSERT_TRUE(event) << browser.stderr_text();
        loaded.insert(event->data.value("url", std::string()));
    }
    ASSERT_TRUE(hook.wait_until(
        [&](const HookWindow& w) { return w.box("tab 1") && w.text("address") == server.url("/second"); }, 60s))
        << hook.window()->text("address");

    switch_now = true;
    ASSERT_TRUE(wait_until([&] { return !reported(server, "switched").empty(); }, 60s))
        << asked(server) << browser.stderr_text();
    // The tab strip, as a drawn frame laid it out, has lost the first tab; closing a tab that
    // does not show makes no event of the page's view that would draw it.
    EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) { return w.box("tab 0") && !w.box("tab 1"); }, 30s))
        << hook.window()->tabs.dump();
}

}  // namespace
}  // namespace sf::test
