// The start's order, in the real program under Xvfb: the chrome's first frame is drawn
// before the first tab's view exists, so the window never waits for a web process or a
// page to show itself; the page then loads as usual.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

TEST(FirstFrame, IsDrawnBeforeTheFirstPageIsAsked) {
    fs::create_directories(env_path("SF_PROFILE_DIR"));
    WindowHook hook;
    const std::string hook_file = hook.env().substr(hook.env().find('=') + 1);
    // Read when the view asks for its page: the hook's lines are written as they happen.
    std::atomic<int> asked{0}, drawn_before{0};
    TestServer server;
    server.on("/first", [&](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(hook_file, std::ios::binary);
        const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ++asked;
        if (lines.find("\"event\":\"frame\"") != std::string::npos) ++drawn_before;
        res.set_content("<!doctype html><title>First</title><body>first</body>", "text/html; charset=utf-8");
    });
    Process browser({kBinary, server.url("/first")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("page loaded")) << browser.stderr_text();
    EXPECT_GE(asked.load(), 1);
    EXPECT_EQ(drawn_before.load(), asked.load()) << "the page was asked for before the chrome was drawn";
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) {
        return w.tabs.size() == 1 && w.tabs[0].value("title", std::string()) == "First";
    })) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
