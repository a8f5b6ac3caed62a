// Errors of scripts that run inside web pages reach the log under the script they came
// from: a content script that throws, under its extension's id; a user script whose body
// rejects, under the script's id. The page's own errors are the page's and never appear.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "sf/domain/page_scripts.hpp"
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
constexpr std::string_view kId = "lkjhgfedcbaponmlkjihgfedcbaponml";

TEST(ScriptErrors, AreLoggedUnderTheirScriptAndNeverThePagesOwn) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    // The profile folder comes from the environment; an empty path means the test was started
    // without the environment it needs, so it stops here before writing anywhere.
    ASSERT_FALSE(profile.empty()) << "run through tools/test-env";

    const fs::path extension = profile / "extensions" / std::string(kId);
    fs::create_directories(extension);
    write_file(extension / "manifest.json",
               R"({"manifest_version":2,"name":"Thrower","version":"1.0",)"
               R"("content_scripts":[{"matches":["<all_urls>"],"js":["throw.js"]}]})");
    // The error is thrown at the script's top level, as soon as the content script runs on a page.
    write_file(extension / "throw.js", "throw new Error('content script failed');\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Thrower","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");

    // The id comes from the script's name and namespace; the same id names the script's file, its
    // userscripts.json entry and the log lines the test looks for.
    const std::string script = domain::user_script_id("Failing Script", "test");
    fs::create_directories(profile / "userscripts");
    write_file(profile / "userscripts" / (script + ".user.js"),
               "// ==UserScript==\n// @name Failing Script\n// @namespace test\n// @match http://127.0.0.1/*\n"
               "// ==/UserScript==\nreturn (async () => { await null; throw new Error('user script rejected'); })();\n");
    write_file(profile / "userscripts.json",
               R"({"scripts":[{"id":")" + script + R"(","source_url":"http://127.0.0.1:9/failing.user.js","enabled":true}]})");

    TestServer server;
    // Both of the page's errors come from its own inline script, one from a timer and one as a
    // rejection, so they must not be logged under either script's prefix.
    server.serve("/page", "<!doctype html><title>Page</title><body><script>"
                          "setTimeout(() => { throw new Error('the page failed'); }, 0);"
                          "Promise.reject(new Error('the page rejected'));</script></body>");
    WindowHook hook;
    Process browser({kBinary, server.url("/page")}, {hook.env(), "SF_LOG=info"});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    const std::string from_extension = "extensions: content script of " + std::string(kId) + " in tab ";
    const std::string from_script = "extensions: user script " + script + " in tab ";
    // The line that names `who` and says `what`, a warning as an extension page's errors are.
    const auto logged = [&](const std::string& who, const std::string& what) {
        const std::string log = browser.stderr_text();
        // Each place `who` appears is widened to its whole line: begin is just past the previous
        // newline, or 0. On the last line, find returns npos and substr clamps the length to the
        // log's end.
        for (auto at = log.find(who); at != std::string::npos; at = log.find(who, at + 1)) {
            const auto begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            const std::string line = log.substr(begin, log.find('\n', at) - begin);
            // A line counts only if it carries both the message and the warning level, so an info
            // line naming the same script does not match.
            if (line.find(what) != std::string::npos && line.find(" warning ") != std::string::npos) return true;
        }
        return false;
    };
    // The log grows while the browser runs, so wait_until reads it again on each poll.
    EXPECT_TRUE(wait_until([&] { return logged(from_extension, "Error: content script failed"); }, 30s))
        << browser.stderr_text();
    EXPECT_TRUE(wait_until([&] { return logged(from_script, "Error: user script rejected"); }, 30s))
        << browser.stderr_text();
    // The page's errors are checked only after both script errors have been logged.
    const std::string log = browser.stderr_text();
    EXPECT_EQ(log.find("the page failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("the page rejected"), std::string::npos) << log;

    ::kill(browser.pid(), SIGTERM);
    // The browser is sent SIGTERM and must still end with status 0.
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
