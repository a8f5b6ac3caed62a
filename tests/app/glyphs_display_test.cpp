// Glyphs beyond Latin-1 are rasterised only once a text needs them: a letter that appears
// only in a page's title still draws in its tab, in the real program under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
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

// The page takes the title the test sets on the server (it asks again every 100 ms).
const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Start</title></head><body style='margin:0'>"
    "<script>setInterval(async () => { const t = await (await fetch('/title')).text();"
    " if (t && document.title != t) document.title = t; }, 100);</script></body></html>";

// How the title's text inks its tab: the rows of the part left of the close button where a
// pixel differs from the most common colour there (the tab's fill).
struct Ink {
    int pixels = 0;
    int rows = 0;
};

Ink title_ink(WindowHook& hook) {
    hook.read();
    const HookWindow& w = *hook.window();
    const auto tab = w.box("tab 0"), close = w.box("tab close 0");
    if (!tab || !close || close->x <= tab->x + 8) return {};
    const Box title{tab->x + 6, tab->y + 3, close->x - 2 - (tab->x + 6), tab->height - 6};
    const std::vector<Pixel> pixels = hook.pixels(title);
    std::map<std::tuple<int, int, int>, int> counts;
    for (const Pixel& p : pixels) ++counts[{p.r, p.g, p.b}];
    const auto fill = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    Ink ink;
    std::set<int> rows;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        const int d = std::abs(p.r - std::get<0>(fill)) + std::abs(p.g - std::get<1>(fill)) +
                      std::abs(p.b - std::get<2>(fill));
        if (d < 60) continue;
        ++ink.pixels;
        rows.insert(static_cast<int>(i) / title.width);
    }
    ink.rows = static_cast<int>(rows.size());
    return ink;
}

class Glyphs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(env_path("SF_PROFILE_DIR"));
        server_.serve("/page", kPage);
        server_.on("/title", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(title_, "text/plain; charset=utf-8");
        });
    }

    void TearDown() override {
        if (HasFailure()) save_screenshot(artifact("glyphs-failed.png"));
    }

    void set_title(const std::string& title) {
        std::lock_guard lock(mutex_);
        title_ = title;
    }

    bool tab_titled(const std::string& title) {
        return hook_.wait_until([&](const HookWindow& w) {
            return w.tabs.size() == 1 && w.tabs[0].value("title", std::string()) == title && w.settled("tab 0") &&
                   w.settled("tab close 0");
        });
    }

    WindowHook hook_;
    std::mutex mutex_;
    std::string title_;
    // Last, so that it stops (and its handlers return) before what they read goes.
    TestServer server_;
};

TEST_F(Glyphs, ALetterOnlyInAPagesTitleDrawsInItsTab) {
    Process browser({kBinary, "--geometry=0,0,900,600", server_.url("/page")}, {hook_.env()});
    ASSERT_TRUE(hook_.wait_event("page loaded")) << browser.stderr_text();

    // The replacement character, which every atlas holds (and which a missing glyph would
    // be drawn as): tall marks over most of the line.
    const std::string replacement = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD";
    set_title(replacement);
    ASSERT_TRUE(tab_titled(replacement)) << browser.stderr_text();
    Ink ink;
    EXPECT_TRUE(wait_until([&] { return (ink = title_ink(hook_)).rows >= 6; }, 20s))
        << "the replacement characters ink " << ink.rows << " rows";

    // Box drawing's horizontal line, in no block the atlas holds at start: a thin stroke
    // once rasterised.
    const std::string lines = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
    set_title(lines);
    ASSERT_TRUE(tab_titled(lines)) << browser.stderr_text();
    EXPECT_TRUE(wait_until(
        [&] {
            ink = title_ink(hook_);
            return ink.rows >= 1 && ink.rows <= 3 && ink.pixels >= 20;
        },
        20s))
        << "the lines ink " << ink.pixels << " pixels in " << ink.rows << " rows";
}

}  // namespace
}  // namespace sf::test
