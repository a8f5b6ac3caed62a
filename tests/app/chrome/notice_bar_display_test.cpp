// The notice bar of the real program under Xvfb at the window's smallest size, in the dark
// and the light theme: a notice of several damaged files, whose paths run longer than the
// window is wide, wraps inside the window above its OK button, the page moves up for it and
// comes back down once it is dismissed. With a screenshot of each theme for a person to look
// at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

constexpr Pixel kPageGreen{0x2e, 0x8b, 0x57};
constexpr Pixel kBarFill{0x24, 0x1a, 0x3d};  // the normal window's palette entry 4, in both themes
constexpr int kWidth = 480, kHeight = 320;   // the window's smallest size

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class NoticeBarDisplay : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (light()) {
            write_file(env_path("XDG_CONFIG_HOME") / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=HighContrast\n");
        }
        server_.serve("/green", "<!doctype html><html><head><title>Green</title></head>"
                                "<body style='margin:0;height:100vh;background:#2e8b57'></body></html>");
    }
    void TearDown() override {
        if (HasFailure()) save_screenshot(artifact(std::string("notice-bar-failed-") + theme() + ".png"));
    }
    bool light() const { return GetParam(); }
    const char* theme() const { return light() ? "light" : "dark"; }

    TestServer server_;
    WindowHook hook_;
};

TEST_P(NoticeBarDisplay, ALongNoticeWrapsAboveItsButtonAtTheSmallestSize) {
    // A profile folder of some length, as users have: every path the notice names is longer
    // than the window is wide.
    const fs::path profile = env_path("SF_PROFILE_DIR") / "a-profile-folder-with-a-rather-long-name";
    const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
    write_file(profile / "session.json", R"({"tabs":["https://a.example/")");
    write_file(profile / "history.json", std::string("\xff\xfe\0", 3));
    write_file(profile / "bookmarks.json", "{\"bookmarks\":[{\"url\":\"ht");
    write_file(config / "settings.toml", "home_page = \"https://");
    const std::string kept = env_path("SF_PROFILE_DIR").string();
    setenv("SF_PROFILE_DIR", profile.c_str(), 1);
    Process browser({kBinary, "--geometry=0,0," + std::to_string(kWidth) + "," + std::to_string(kHeight),
                     server_.url("/green")},
                    {hook_.env()});
    setenv("SF_PROFILE_DIR", kept.c_str(), 1);
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.light == light(); })) << browser.stderr_text();

    // The four files, told in one notice as each is read.
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        if (!w.notice) return false;
        const std::string text = lowered(w.notice->value("text", ""));
        for (const char* name : {"session", "history", "bookmarks", "settings"}) {
            if (text.find(name) == std::string::npos) return false;
        }
        return true;
    })) << browser.stderr_text();
    const HookWindow* window = hook_.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(placement(window->xid), (Placement{0, 0, kWidth, kHeight}));

    // The page ends where the bar begins, the text and the OK button inside the window.
    Box page, text, ok;
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        if (!w.settled("notice ok") || !w.settled("notice text") || !w.settled("page")) return false;
        page = *w.box("page");
        text = *w.box("notice text");
        ok = *w.box("notice ok");
        return page.bottom() <= text.y;
    })) << page.bottom() << " " << text.y;
    for (const Box& b : {text, ok}) {
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.right(), kWidth);
        EXPECT_LE(b.bottom(), kHeight);
    }
    EXPECT_GE(text.height, 2 * ok.height) << "the text wraps over several lines";
    EXPECT_GE(page.height, kHeight / 4) << "the page keeps its room";
    // The page shows right above the bar, and the bar's fill right below the page.
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(page.centre_x(), page.bottom() - 3) == kPageGreen; }, 10s));
    EXPECT_EQ(hook_.pixel(2, text.y + 1), kBarFill);
    save_screenshot(artifact(std::string("notice-bar-smallest-") + theme() + ".png"));
    // The rest of the text, under the wheel (for the person who looks at the screenshots).
    for (int i = 0; i < 10; ++i) {
        const auto mark = hook_.frame_mark();
        hook_.click_at(text.centre_x(), text.centre_y(), 5);
        EXPECT_TRUE(hook_.wait_frames_since(mark, 2));
    }
    save_screenshot(artifact(std::string("notice-bar-scrolled-") + theme() + ".png"));

    // OK is in reach, and the page takes the bar's place again.
    ASSERT_TRUE(hook_.click("notice ok"));
    EXPECT_TRUE(hook_.wait_event("notice closed"));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.box("page") && w.box("page")->bottom() > ok.y; }));
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(page.centre_x(), ok.centre_y()) == kPageGreen; }, 10s));

    ask_to_close(window->xid);
    EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Themes, NoticeBarDisplay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& theme) { return theme.param ? "Light" : "Dark"; });

}  // namespace
}  // namespace sf::test
