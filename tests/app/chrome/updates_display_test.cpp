// The update banner and the About section of the real program under Xvfb, against a
// release feed served on 127.0.0.1: a manual check, the banner of a newer version,
// skipping that version (also for the next automatic check), and a check without a feed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/fonts.hpp"
#include "support/scoped_env.hpp"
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

constexpr const char* kFeed = R"({"version":"v9.9.9","notes":"Faster.","page_url":"https://releases.example/9.9.9",
  "assets":[{"name":"sailingFireflies-linux-x64","url":"https://releases.example/a","sha256":"00"}]})";

// Holds the feed's answer back until the test lets it go, so that the check is seen
// while it runs.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        server_.serve("/page", "<!doctype html><title>Page</title><body></body>");
        server_.on("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            gate_.wait();
            res.set_content(kFeed, "application/json");
        });
        write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/page") + "\"],\"active\":0}");
    }

    void TearDown() override {
        gate_.open();
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("updates-failed-") + test->name() + ".png"));
        }
    }

    static fs::path profile() { return env_path("SF_PROFILE_DIR"); }

    // The window inherits the test's environment, where the feed is set to a closed port.
    std::unique_ptr<Process> start(const std::string& feed) {
        const ScopedEnv env("SF_UPDATE_FEED", feed);
        auto browser = std::make_unique<Process>(std::vector<std::string>{kBinary}, std::vector<std::string>{hook_.env()});
        const auto shown = hook_.wait_event("window");
        EXPECT_TRUE(shown) << browser->stderr_text();
        pid_ = shown ? shown->pid : 0;
        return browser;
    }

    void stop(Process& browser) {
        ::kill(browser.pid(), SIGTERM);
        EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
    }

    // Opens the side panel on its About section.
    void open_about() {
        ASSERT_TRUE(hook_.wait_event("page loaded", {}, WindowHook::kTimeout, pid_));
        command_output("xdotool key --delay 60 ctrl+h");
        ASSERT_TRUE(hook_.widget("section about", WindowHook::kTimeout, pid_));
        ASSERT_TRUE(hook_.click("section about", 1, pid_));
        // The section is reported when it opens, its widgets with the frame that draws it.
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.section == "about" && !w.text("about version").empty(); },
                                     WindowHook::kTimeout, pid_));
    }

    bool shows(std::string_view name, std::string_view text) {
        return hook_.wait_until([&](const HookWindow& w) { return w.text(name) == text; }, WindowHook::kTimeout, pid_);
    }

    // What this window shows now (the current window of the test).
    const HookWindow& window() { return *hook_.window(pid_); }

    Gate gate_;
    WindowHook hook_;
    long pid_ = 0;
    // Last, so that it stops (and its held handler returns) before the gate goes.
    TestServer server_;
};

TEST_F(Updates, ManualCheckShowsTheBannerAndASkippedVersionStaysAway) {
    auto browser = start(server_.url("/latest.json"));
    open_about();
    EXPECT_EQ(window().text("about version"), "Version 0.12.3");
    EXPECT_EQ(window().text("check for updates"), "enabled");
    EXPECT_EQ(window().text("about status"), "") << "no check has run yet";

    ASSERT_TRUE(hook_.click("check for updates", 1, pid_));
    ASSERT_TRUE(shows("about status", "Checking for updates\u2026")) << window().text("about status");
    EXPECT_EQ(window().text("check for updates"), "disabled");
    ASSERT_TRUE(wait_until([&] { return server_.count("/latest.json") == 1; }, 10s));
    save_screenshot(artifact("updates-checking.png"));

    gate_.open();
    ASSERT_TRUE(shows("update text", app::platform::glyph(0xE030) + " sailingFireflies 9.9.9 is available."));
    EXPECT_TRUE(shows("about status", "Version 9.9.9 is available."));
    EXPECT_EQ(window().text("check for updates"), "enabled");
    for (const char* button : {"update install", "update later", "update skip", "update whats new"}) {
        EXPECT_TRUE(hook_.widget(button, WindowHook::kTimeout, pid_)) << button;
    }
    save_screenshot(artifact("updates-banner.png"));

    ASSERT_TRUE(hook_.click("update skip", 1, pid_));
    EXPECT_TRUE(shows("update text", ""));
    EXPECT_TRUE(shows("about status", ""));
    EXPECT_TRUE(wait_until([&] { return fs::exists(profile() / "skipped_version"); }, 5s));
    EXPECT_EQ(read_file(profile() / "skipped_version"), "9.9.9");
    EXPECT_EQ(window().notice, std::nullopt) << "a found update is told by the banner alone";
    stop(*browser);

    // The next start's automatic check finds the skipped version and offers nothing.
    fs::remove(profile() / "last_update_check");
    hook_.skip();
    browser = start(server_.url("/latest.json"));
    open_about();
    ASSERT_TRUE(wait_until([&] { return server_.count("/latest.json") == 2; }, 10s));
    EXPECT_TRUE(shows("about status", "Up to date."));
    EXPECT_EQ(window().text("update text"), "");
    EXPECT_TRUE(wait_until([&] { return fs::exists(profile() / "last_update_check"); }, 5s));
    stop(*browser);
}

TEST_F(Updates, ACheckWithoutAFeedTellsWhyAndCanBeRepeated) {
    // A port nothing listens on.
    auto browser = start("http://127.0.0.1:9/latest.json");
    open_about();
    ASSERT_TRUE(hook_.click("check for updates", 1, pid_));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("about status").starts_with("Update check failed: request to http://127.0.0.1:9/latest.json");
    })) << window().text("about status");
    EXPECT_TRUE(shows("check for updates", "enabled"));
    const auto notice = hook_.wait_event("notice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->data.at("text").get<std::string>().starts_with("Update: ")) << notice->data;
    EXPECT_EQ(notice->data.at("error"), true);
    EXPECT_EQ(window().text("update text"), "");
    save_screenshot(artifact("updates-failed-check.png"));
    stop(*browser);
}

TEST_F(Updates, TheAboutSectionIsShownInAPrivateWindow) {
    auto browser = std::make_unique<Process>(std::vector<std::string>{kBinary, "--private", server_.url("/page")},
                                             std::vector<std::string>{hook_.env()});
    ASSERT_TRUE(hook_.wait_event("window")) << browser->stderr_text();
    open_about();
    EXPECT_TRUE(shows("about version", "Version 0.12.3"));
    EXPECT_TRUE(shows("check for updates", "enabled"));
    stop(*browser);
}

}  // namespace
}  // namespace sf::test
