// The real program under Xvfb with its profile on a small disk of the test's own, which the
// test fills and empties: a bookmark made while the disk is full is written once there is
// room, and its notice goes then; a user script that waits for GM_setValue on the full
// disk hears that the value was not stored.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const std::string kNoSpace = "No space left on device (os error 28)";

class FullDiskWindow : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        fs::create_directories(profile_);
        const std::string checked = read_file(profile_ / "last_update_check");
        disk_ = SmallDisk::mount(profile_, 64 << 20);
        if (!disk_) GTEST_SKIP() << "no small file system can be mounted here";
        // What the test's environment put in the folder the disk now hides.
        write_file(profile_ / "last_update_check", checked);
        server_.serve("/one", "<!doctype html><title>One</title>One");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("full-disk-failed-") + test->name() + ".png"));
        }
        if (browser_ && browser_->running()) {
            const HookWindow* window = hook_.window(browser_->pid());
            if (window && window->xid) ask_to_close(window->xid);
            browser_->wait(30s);
        }
    }

    void start() {
        browser_ = std::make_unique<Process>(std::vector<std::string>{kBinary, server_.url("/one")},
                                             std::vector<std::string>{hook_.env()});
        ASSERT_TRUE(hook_.wait_event("page loaded")) << browser_->stderr_text();
    }

    std::string notice() {
        const HookWindow* window = hook_.window(browser_->pid());
        return window && window->notice ? window->notice->value("text", "") : std::string();
    }

    std::string title() {
        const HookWindow* window = hook_.window(browser_->pid());
        if (!window || window->tabs.empty() || !window->active) return {};
        return window->tabs[*window->active].value("title", "");
    }

    void close() {
        const HookWindow* window = hook_.window(browser_->pid());
        ASSERT_TRUE(window && window->xid);
        ask_to_close(window->xid);
        EXPECT_EQ(browser_->wait(30s), 0) << browser_->stderr_text();
    }

    fs::path profile_;
    std::unique_ptr<SmallDisk> disk_;
    TestServer server_;
    WindowHook hook_;
    std::unique_ptr<Process> browser_;
};

bool file_holds(const fs::path& file, const std::string& text) {
    return fs::exists(file) && read_file(file).find(text) != std::string::npos;
}

// The bookmark is not lost: once there is room the retry writes it, the notice goes, and
// the file holds it after the window closed.
TEST_F(FullDiskWindow, ABookmarkMadeOnAFullDiskIsWrittenOnceThereIsRoom) {
    start();
    const fs::path file = profile_ / "bookmarks.json";
    const std::string page = server_.url("/one");
    disk_->fill();
    xdo("key --delay 60 ctrl+d");
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) {
        return notice() == "Bookmarks not saved: " + file.string() + ": " + kNoSpace;
    })) << notice();
    EXPECT_FALSE(file_holds(file, page));

    disk_->make_room();
    ASSERT_TRUE(wait_until([&] { return file_holds(file, page); }, 20s)) << "never written";
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return !w.notice; })) << notice();
    close();
    EXPECT_TRUE(file_holds(file, page));
}

// `await GM_setValue(…)` rejects with the cause while the disk is full, and resolves again
// once there is room.
TEST_F(FullDiskWindow, AUserScriptHearsThatAValueWasNotStored) {
    write_file(profile_ / "userscripts" / "keeper.user.js",
               "// ==UserScript==\n// @name Keeper\n// @match *://*/*\n// @grant GM_setValue\n// ==/UserScript==\n"
               "let n = 0;\n"
               "setInterval(async () => {\n"
               "  n++;\n"
               "  try {\n"
               "    await GM_setValue('n', n);\n"
               "    document.title = 'stored';\n"
               "  } catch (e) {\n"
               "    document.title = 'refused ' + n + ': ' + e.message;\n"
               "  }\n"
               "}, 200);\n");
    write_file(profile_ / "userscripts.json",
               R"({"scripts":[{"id":"keeper","source_url":"https://s.test/keeper.user.js","enabled":true}]})");
    start();
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) { return title() == "stored"; })) << title();

    disk_->fill();
    std::string refused;
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) {
        refused = title();
        return refused.starts_with("refused ");
    })) << title();
    EXPECT_TRUE(refused.ends_with(": " + (profile_ / "script-storage" / "us-keeper.local.json").string() + ": " + kNoSpace))
        << refused;

    disk_->make_room();
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) { return title() == "stored"; })) << title();
    close();
}

}  // namespace
}  // namespace sf::test
