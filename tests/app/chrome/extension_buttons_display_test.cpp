// An extension with a background page, a pop-up and an options page in the real program:
// its row in the Extensions section offers Popup, Options and Inspect; Options opens its
// page on its origin in a new tab, Popup opens its pop-up (where the window's shortcuts
// still work); switched off, its background page stops, its toolbar button goes and Popup
// and Options are disabled.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

nlohmann::json listed() {
    const fs::path file = env_path("SF_PROFILE_DIR") / "extensions.json";
    if (!fs::exists(file)) return nlohmann::json::array();
    auto json = nlohmann::json::parse(read_file(file), nullptr, false);
    return json.is_object() && json.contains("extensions") ? json.at("extensions") : nlohmann::json::array();
}

TEST(ExtensionButtons, PopupOptionsAndInspectFollowTheExtension) {
    TestServer server;
    server.serve("/page", "<!doctype html><title>Page</title><body>page</body>");
    write_file(env_path("SF_PROFILE_DIR") / "session.json", "{\"tabs\":[\"" + server.url("/page") + "\"],\"active\":0}");
    TempDir source;
    const fs::path folder = source / "buttons";
    write_file(folder / "manifest.json",
               R"({"manifest_version":3,"name":"Buttons","version":"1.0","background":{"service_worker":"bg.js"},
                   "action":{"default_popup":"popup.html"},"options_page":"options.html"})");
    write_file(folder / "bg.js", "chrome.runtime.onInstalled.addListener(() => {});");
    write_file(folder / "popup.html", "<!doctype html><html><head><title>Pop</title></head>"
                                      "<body style='background:#30a050;width:240px;height:120px'>pop-up</body></html>");
    write_file(folder / "options.html", "<!doctype html><html><head><title>Buttons options</title></head>"
                                        "<body>options</body></html>");

    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("page loaded"));
    ASSERT_TRUE(hook.show_section("extensions"));
    ASSERT_TRUE(hook.type_into("extension source", folder.string()));
    xdo("key Return");
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.text("extension message").ends_with("."); }, 60s));
    ASSERT_EQ(listed().size(), 1u);
    const std::string id = listed()[0].at("id");
    const std::string row = "extension " + id + " ";
    const std::string owner = "ext:" + id;

    // Its toolbar button shows the first letter of its name (it has no icon).
    ASSERT_TRUE(hook.widget("extension " + id));
    EXPECT_EQ(hook.window()->text("extension " + id), "B");
    // Inspect while its background page runs.
    ASSERT_TRUE(hook.widget(row + "inspect"));
    EXPECT_EQ(hook.window()->text(row + "popup"), "enabled");
    EXPECT_EQ(hook.window()->text(row + "options"), "enabled");

    // Options: its page on its origin, in a new tab, with its runtime.
    ASSERT_TRUE(hook.click(row + "options"));
    const std::string options = "sf-ext://" + id + "/options.html";
    EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) {
        for (const auto& tab : w.tabs)
            if (tab.value("url", "") == options && tab.value("title", "") == "Buttons options") return true;
        return false;
    })) << browser.stderr_text();

    // Popup: the pop-up under the button, which said hello as the extension's page.
    ASSERT_TRUE(hook.click(row + "popup"));
    EXPECT_TRUE(hook.wait_event("extension pages", [&](const nlohmann::json& d) {
        return d.at("popup") == owner && d.at("panel").is_array();
    }, 30s)) << browser.stderr_text();
    save_screenshot(artifact("extension-buttons-popup.png"));
    ASSERT_TRUE(hook.click(row + "popup"));
    EXPECT_TRUE(hook.wait_event("extension pages", [](const nlohmann::json& d) { return d.at("panel").is_null(); }));

    // Open again, the pop-up has the keyboard, and the window's shortcuts work there: Ctrl+T
    // opens a tab, which takes the pop-up away (it belongs to the tab it opened on). (A click
    // within half a second of the press that closed it is still taken for that press's own
    // click, and opens nothing: the click is repeated until one opens it.)
    std::optional<HookEvent> reopened;
    for (int attempt = 0; attempt < 4 && !reopened; ++attempt) {
        ASSERT_TRUE(hook.click(row + "popup"));
        reopened = hook.wait_event("extension pages", [](const nlohmann::json& d) { return d.at("panel").is_array(); },
                                   5s);
    }
    ASSERT_TRUE(reopened) << browser.stderr_text();
    if (reopened->data.at("popup") != owner) {
        ASSERT_TRUE(hook.wait_event("extension pages", [&](const nlohmann::json& d) {
            return d.at("popup") == owner && d.at("panel").is_array();
        }, 30s)) << browser.stderr_text();
    }
    const std::size_t tabs = hook.window()->tabs.size();
    xdo("key ctrl+t");
    EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) { return w.tabs.size() == tabs + 1; }))
        << "the pop-up kept Ctrl+T";
    EXPECT_TRUE(hook.wait_event("extension pages", [](const nlohmann::json& d) { return d.at("panel").is_null(); }));

    // Switched off: no background page, no toolbar button, Popup and Options disabled.
    ASSERT_TRUE(hook.click(row + "enabled"));
    EXPECT_TRUE(hook.wait_event("extension pages", [](const nlohmann::json& d) {
        return d.at("backgrounds").empty() && d.at("background hellos").empty();
    }));
    EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) {
        return !w.box(row + "inspect") && !w.box("extension " + id) && w.text(row + "popup") == "disabled" &&
               w.text(row + "options") == "disabled";
    }));

    // Switched on again, its page starts anew.
    ASSERT_TRUE(hook.click(row + "enabled"));
    EXPECT_TRUE(hook.wait_event("extension pages", [&](const nlohmann::json& d) {
        const auto& b = d.at("background hellos");
        return std::find(b.begin(), b.end(), owner) != b.end();
    }));
    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
