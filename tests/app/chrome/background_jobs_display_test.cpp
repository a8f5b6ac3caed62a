// The window's background work in the real program: an extension's background page keeps
// more requests hanging at a server that never answers than the window runs at once, and
// a bookmark made meanwhile still reaches the disk at once. Saves of the user's data never
// wait behind network jobs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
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
constexpr std::string_view kId = "fabcdefghijklmnopabcdefghijklmno";
// As many requests as the hub lets one extension have at once: more than the window ever
// ran side by side.
constexpr int kRequests = 16;

// A server whose /stall requests are held, unanswered, until the test lets them go.
class StallingServer {
public:
    StallingServer() {
        server_.on("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait_for(lock, 120s, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
    }
    ~StallingServer() { release(); }

    std::string origin() const { return server_.origin(); }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    bool wait_for_arrivals(int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return arrived_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
    // Last: it stops answering before the state its handler uses goes.
    TestServer server_;
};

// An enabled extension whose background page sends kRequests requests to `stall` at once.
void install_stalling_extension(const fs::path& profile, const std::string& stall) {
    const fs::path folder = profile / "extensions" / std::string(kId);
    write_file(folder / "manifest.json",
               R"({"manifest_version":2,"name":"Stalling","version":"1.0","permissions":["http://127.0.0.1/*"],)"
               R"("background":{"scripts":["background.js"]}})");
    write_file(folder / "background.js", "for (let i = 0; i < " + std::to_string(kRequests) + "; i++) fetch(\"" + stall +
                                             "/stall?\" + i).catch(() => {});\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Stalling","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
}

std::string file_or_empty(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_file(path) : std::string();
}

TEST(BackgroundJobs, ABookmarkIsSavedWhileAnExtensionsRequestsHang) {
    TestServer pages;
    pages.serve("/page", "<!doctype html><html><head><title>Page</title></head><body>page</body></html>");
    StallingServer stall;
    const fs::path profile = env_path("SF_PROFILE_DIR");
    install_stalling_extension(profile, stall.origin());

    WindowHook hook;
    Process browser({kBinary, pages.url("/page")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("page loaded")) << browser.stderr_text();
    // The requests hang in the window's jobs: at least as many as it runs of them at once.
    ASSERT_TRUE(stall.wait_for_arrivals(4, 60s)) << stall.arrived() << " arrived\n" << browser.stderr_text();

    // The keyboard to the window's chrome, then Ctrl+D.
    const auto plus = hook.widget("new tab");
    const auto minimize = hook.widget("minimize");
    ASSERT_TRUE(plus && minimize);
    hook.click_at((plus->right() + minimize->x) / 2, plus->centre_y());
    command_output("xdotool key --delay 60 ctrl+d");
    // Each request holds its job for up to two minutes: a save behind them would come that late.
    EXPECT_TRUE(wait_until([&] { return file_or_empty(profile / "bookmarks.json").find(pages.url("/page")) !=
                                        std::string::npos; },
                           15s))
        << file_or_empty(profile / "bookmarks.json");

    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
