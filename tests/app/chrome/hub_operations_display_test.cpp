// The extension hub's operations in the real program, driven by an extension page in a tab
// (sf-ext://<id>/page.html): tabs and windows, a message and a port to a content script,
// executeScript, a cross-origin fetch with the page's forbidden headers left out, and a
// dynamic block rule that keeps the next load from requesting the blocked file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sf/base/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/hub-ops";
constexpr std::string_view kId = "pobcdefghijklmnopabcdefghijklmno";

fs::path install_fixture() {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    fs::create_directories(profile / "extensions");
    fs::copy(kFixture, profile / "extensions" / std::string(kId), fs::copy_options::recursive);
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Hub operations","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
    return profile;
}

std::string wait_title(WindowHook& hook, std::string_view prefix, std::string_view or_prefix) {
    std::string title;
    hook.wait_until(
        [&](const HookWindow& w) {
            for (const auto& tab : w.tabs) {
                const std::string t = tab.value("title", "");
                if (t.starts_with(prefix) || t.starts_with(or_prefix)) {
                    title = t;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(90));
    return title;
}

TEST(HubOperations, AnExtensionPageDrivesTabsScriptsMessagesFetchAndRules) {
    TestServer server;
    // The page replaces JSON.stringify before any script of the extension runs there.
    server.serve("/content",
                 "<!doctype html><html><head><title>content</title><script>"
                 "JSON.stringify = function () { document.documentElement.dataset.stringified = 'yes'; return '{}'; };"
                 "</script></head><body>c</body></html>");
    server.serve("/data", "fetched body", "text/plain");
    server.serve("/blocked.js", "document.documentElement.dataset.ran = 1;", "text/javascript");
    server.serve("/guarded",
                 "<!doctype html><html><head><title>guarded</title>"
                 "<script src='/blocked.js' onload=\"document.title='guarded:loaded'\" "
                 "onerror=\"document.title='guarded:blocked'\"></script></head><body>g</body></html>");
    const fs::path profile = install_fixture();

    WindowHook hook;
    const std::string page = "sf-ext://" + std::string(kId) + "/page.html?server=" + server.origin();
    Process browser({kBinary, page}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const std::string title = wait_title(hook, "ops:", "ops-error:");
    ASSERT_TRUE(title.starts_with("ops:")) << title << "\n" << browser.stderr_text();
    const json::Value out = json::parse_value(title.substr(4)).value();
    for (const char* key : {"query", "windows", "missing", "pong", "exec", "pageStringify", "noTab", "badFile", "port",
                            "disconnected", "fetched", "duplicate", "badRuleset", "window", "blocked"})
        ASSERT_TRUE(out.contains(key)) << key << " missing from " << title;

    EXPECT_EQ(json::dump(out["query"]), R"([[0,1,true]])");
    EXPECT_EQ(json::dump(out["windows"]), "[1]");
    EXPECT_EQ(out["missing"], "Could not establish connection. Receiving end does not exist.");
    EXPECT_EQ(json::dump(out["pong"]), R"({"pong":1})");
    EXPECT_EQ(json::dump(out["exec"]), R"([{"frameId":0,"result":2}])");
    EXPECT_EQ(json::dump(out["pageStringify"]), R"([{"frameId":0,"result":"never"}])");
    EXPECT_EQ(out["noTab"], "No tab with id: 999999.");
    EXPECT_EQ(out["badFile"], "Could not load file: '../x.js'.");
    EXPECT_EQ(out["port"], "hi");
    EXPECT_EQ(out["disconnected"], true);
    EXPECT_EQ(json::dump(out["fetched"]), R"([200,"fetched body"])");
    EXPECT_EQ(out["duplicate"], "Rule with id 1 does not have a unique ID.");
    EXPECT_EQ(out["badRuleset"], "Invalid ruleset id: nope.");
    EXPECT_EQ(json::dump(out["window"]), "[2,1]");
    EXPECT_EQ(out["blocked"], true);

    // The fetch left without the page's cookies, origin and referrer.
    bool fetched = false;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != "/data") continue;
        fetched = true;
        EXPECT_EQ(request.header("Cookie"), "");
        EXPECT_EQ(request.header("Origin"), "");
        EXPECT_EQ(request.header("Referer"), "");
        EXPECT_EQ(request.header("X-Test"), "1");
    }
    EXPECT_TRUE(fetched);
    // The last load of the guarded page asked nothing for the blocked file.
    EXPECT_LT(server.count("/blocked.js"), server.count("/guarded"));
}


// tabs.executeScript's code is a script: its answer is the script's completion value, a
// promise's settled value, or null for a throw and for what JSON cannot hold; the same in a
// page whose policy forbids eval to its own scripts.
TEST(HubOperations, ExecuteScriptCodeAnswersItsCompletionValue) {
    TestServer server;
    server.serve("/plain", "<!doctype html><title>plain</title><body>p</body>");
    server.on("/strict", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Security-Policy", "default-src 'none'; script-src 'self'");
        response.set_content("<!doctype html><title>strict</title><body>s</body>", "text/html; charset=utf-8");
    });
    install_fixture();
    WindowHook hook;
    const std::string page = "sf-ext://" + std::string(kId) + "/code.html?target=" + server.url("/plain") +
                             "&target=" + server.url("/strict");
    Process browser({kBinary, page}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const std::string title = wait_title(hook, "code:", "code-error:");
    ASSERT_TRUE(title.starts_with("code:")) << title << "\n" << browser.stderr_text();
    const json::Value out = json::parse_value(title.substr(5)).value();
    ASSERT_EQ(out.size(), 2U) << title;
    for (std::size_t page_index = 0; page_index < 2; ++page_index) {
        const std::string name = page_index == 0 ? "plain" : "strict";
        SCOPED_TRACE(name);
        const std::vector<std::string> expected = {
            "2",  "\"" + name + "\"", "6", "\"yes\"", "7", "\"later\"", "null", "null", "null", "null", "null", "null",
            "null", R"({"a":[1,"b",null]})", "\"function\""};
        const json::Value& answers = out[page_index];
        ASSERT_EQ(answers.size(), expected.size()) << title;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(json::dump(answers[i]), expected[i]) << "case " << i;
    }
}

}  // namespace
}  // namespace sf::test
