// What an idle window costs, in the real program under Xvfb: a window showing a static page
// sleeps (its loop never wakes), and a page's own animation, which its view paints, never
// makes the window update or draw its chrome. Counted through the window's test hook.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body style='margin:0'>" + body +
           "</body></html>";
}

// A canvas redrawn in every animation frame; it fetches /mark?n=N at frames 60, 120, ...
// so that the test can tell the animation runs (a fetch goes to the network process, never
// through the window).
const char* kAnimation =
    "<canvas id=c width=600 height=400></canvas><script>"
    "const g = document.getElementById('c').getContext('2d'); let n = 0;"
    "function step(t) { n++; g.fillStyle = `hsl(${n % 360},80%,50%)`; g.fillRect(0, 0, 600, 400);"
    " g.fillStyle = '#000'; g.fillRect((n * 7) % 600, 100, 40, 40);"
    " if (n % 60 == 0) fetch('/mark?n=' + n); requestAnimationFrame(step); }"
    "requestAnimationFrame(step);</script>";

class Idle : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(env_path("SF_PROFILE_DIR"));
        server_.serve("/static", page("Still", "<p>Nothing moves here.</p>"));
        server_.serve("/animated", page("Moving", kAnimation));
        server_.on("/mark", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("idle-failed-") + test->name() + ".png"));
        }
    }

    // Starts the window on `path` and waits until it loaded the page and wrote its first
    // save (which falls due a few seconds after the start): after that nothing is due.
    std::unique_ptr<Process> start_settled(const std::string& path) {
        auto browser = std::make_unique<Process>(std::vector<std::string>{kBinary, server_.url(path)},
                                                 std::vector<std::string>{hook_.env()});
        EXPECT_TRUE(hook_.wait_event("page loaded")) << browser->stderr_text();
        EXPECT_TRUE(hook_.wait_event("session saved")) << browser->stderr_text();
        // The loop's report as it goes to sleep after the save: the counts from here on.
        EXPECT_TRUE(hook_.wait_event("sleep")) << browser->stderr_text();
        return browser;
    }

    TestServer server_;
    WindowHook hook_;
};

TEST_F(Idle, AWindowOnAStaticPageNeverWakes) {
    auto browser = start_settled("/static");
    // The quantity under test is what happens in this time: nothing. So the wait is for the
    // loop's next report of going to sleep, which only a loop that woke writes: bounded by
    // 5 s, it ends early on a wake and runs its whole time only when the window stays quiet.
    // A late answer of the page's load (an icon, a title) may still wake the loop once on a
    // busy machine, so one of three windows of 5 s must be quiet; a loop that ticks never is.
    unsigned long woke = 0, updated = 0, drew = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        hook_.read();
        hook_.skip();
        const HookWindow before = *hook_.window();
        hook_.wait_event("sleep", {}, 5s);
        hook_.read();
        const HookWindow& after = *hook_.window();
        woke = after.wakes - before.wakes;
        updated = after.updates - before.updates;
        drew = after.frame - before.frame;
        if (woke == 0 && updated == 0 && drew == 0) break;
    }
    EXPECT_EQ(woke, 0u) << "the loop woke " << woke << " times in 5 s";
    EXPECT_EQ(updated, 0u);
    EXPECT_EQ(drew, 0u);
    // Still alive and answering: input wakes it, and it draws.
    const auto mark = hook_.frame_mark();
    hook_.move_to(300, 20);
    EXPECT_TRUE(hook_.wait_frames_since(mark, 1)) << browser->stderr_text();
}

TEST_F(Idle, APagesAnimationDrawsNoChromeFrames) {
    auto browser = start_settled("/animated");
    auto marks = [&] { return server_.count("/mark"); };
    // The animation runs (one mark every 60 of its frames).
    ASSERT_TRUE(wait_until([&] { return marks() >= 1; }, 20s));
    hook_.read();
    const std::size_t first = marks();
    const HookWindow before = *hook_.window();
    ASSERT_TRUE(wait_until([&] { return marks() >= first + 3; }, 30s));
    hook_.read();
    const HookWindow& after = *hook_.window();
    EXPECT_EQ(after.frame, before.frame) << "chrome frames drawn while only the page moved";
    EXPECT_EQ(after.updates, before.updates);
}

}  // namespace
}  // namespace sf::test
