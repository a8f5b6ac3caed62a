// The real program under Xvfb on a profile with damaged files: it starts, sets every damaged
// file it reads aside while it starts, and says so in its first frames; a damaged extension
// or user-script list leaves the installed extensions' and scripts' files in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/damaged_files.hpp"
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
const std::string kExtensionId = "abcdefghijklmnopabcdefghijklmnop";

const std::vector<Damage> kDamages = damages("{\"extensions\":[{\"id\":\"abc");

bool has_copy(const fs::path& path) {
    for (const auto& e : fs::directory_iterator(path.parent_path())) {
        if (e.path().filename().string().starts_with(path.filename().string() + ".corrupt-")) return true;
    }
    return false;
}

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        config_ = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        server_.serve("/one", "<!doctype html><title>One</title>One");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("damaged-files-failed-") + test->name() + ".png"));
        }
    }

    // Starts the window on a page of this computer (so no home page is fetched), waits
    // until its notice names every file of `damaged`, then closes it.
    void start_and_see(const std::vector<fs::path>& damaged) {
        fs::create_directories(profile_);
        fs::create_directories(config_);
        WindowHook hook;
        Process browser({kBinary, server_.url("/one")}, {hook.env()});
        const bool shown = hook.wait_until([&](const HookWindow& w) {
            if (w.xid == 0 || !w.notice) return false;
            const std::string text = w.notice->value("text", "");
            for (const fs::path& p : damaged) {
                if (text.find(p.string() + " could not be read") == std::string::npos) return false;
            }
            return true;
        });
        const HookWindow* window = hook.window(browser.pid());
        EXPECT_TRUE(shown) << (window && window->notice ? window->notice->dump() : "no notice") << "\n"
                           << browser.stderr_text();
        // Set aside while the window starts, not at its first save of each file.
        for (const fs::path& p : damaged) EXPECT_TRUE(has_copy(p)) << p;
        if (window && window->xid) ask_to_close(window->xid);
        EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
    }

    fs::path profile_;
    fs::path config_;
    TestServer server_;
};

// A damaged list of extensions or of user scripts does not keep the window from starting.
TEST_F(DamagedFiles, ExtensionAndUserScriptListsOfEveryDamage) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        fs::remove_all(profile_);
        const fs::path manifest = profile_ / "extensions" / kExtensionId / "manifest.json";
        const fs::path script = profile_ / "userscripts" / "hello-1.user.js";
        write_file(manifest, R"({"name":"A","version":"1","manifest_version":3})");
        write_file(script, "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// ==/UserScript==\n");
        damage(profile_ / "extensions.json", d);
        damage(profile_ / "userscripts.json", d);
        start_and_see({profile_ / "extensions.json", profile_ / "userscripts.json"});
        EXPECT_TRUE(fs::exists(manifest));
        EXPECT_TRUE(fs::exists(script));
    }
}

// The session, the history, the bookmarks and the settings: all four are told of at start,
// the history and bookmarks read off the first frame's path included.
TEST_F(DamagedFiles, EveryFileReadAtStartIsSetAsideThenAndTold) {
    fs::create_directories(profile_);
    fs::create_directories(config_);
    write_file(profile_ / "session.json", R"({"tabs":["https://a.example/")");
    write_file(profile_ / "history.json", std::string("\xff\xfe\0", 3));
    write_file(profile_ / "bookmarks.json", "");
    write_file(config_ / "settings.toml", "home_page = \"https://");
    start_and_see({profile_ / "session.json", profile_ / "history.json", profile_ / "bookmarks.json",
                   config_ / "settings.toml"});
}

}  // namespace
}  // namespace sf::test
