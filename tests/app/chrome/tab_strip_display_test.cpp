// The title bar with many tabs, in the real program under Xvfb, driven with xdotool on the
// rectangles the window reports through its test hook: the tabs shrink and then scroll
// between two arrows, never under the new-tab button or the window controls, the active
// tab is scrolled into view, and the wheel and the arrows scroll the strip. Also the side
// panel's visible edge, which resizes it, and tooltips kept clear of their item.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
constexpr std::size_t kTabs = 30;

std::string page(std::size_t n) {
    return "<!doctype html><html><head><title>Page number " + std::to_string(n) +
           " with a long title</title></head><body style='margin:0;height:100vh;background:#eee'>" + std::to_string(n) +
           "</body></html>";
}

// The indices of the tabs the strip shows (wholly or in part), from the widgets reported.
std::vector<std::size_t> shown_tabs(const HookWindow& w) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < w.tabs.size(); ++i) {
        if (w.box("tab " + std::to_string(i))) shown.push_back(i);
    }
    return shown;
}

class TabStrip : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kTabs; ++i) server_.serve("/p" + std::to_string(i), page(i));
    }

    // A session of `count` tabs with the one at `active` active; restored tabs load only
    // when shown, so only the active one loads.
    void seed_session(std::size_t count, std::size_t active) {
        std::string tabs;
        for (std::size_t i = 0; i < count; ++i) {
            tabs += (tabs.empty() ? "\"" : ",\"") + server_.url("/p" + std::to_string(i)) + "\"";
        }
        write_file(env_path("SF_PROFILE_DIR") / "session.json",
                   "{\"tabs\":[" + tabs + "],\"active\":" + std::to_string(active) + "}");
    }

    std::unique_ptr<Process> start(int width) {
        auto browser = std::make_unique<Process>(
            std::vector<std::string>{kBinary, "--geometry=0,0," + std::to_string(width) + ",700"},
            std::vector<std::string>{hook_.env()});
        EXPECT_TRUE(hook_.wait_event("window")) << browser->stderr_text();
        return browser;
    }

    // Waits until the strip is laid out for `count` tabs (with the active tab wholly in
    // view, unless the strip was scrolled away from it) and checks that every tab shown lies
    // inside the strip, left of the new-tab button and of the window controls.
    void expect_tabs_inside_the_strip(std::size_t count, bool active_in_view = true) {
        const auto active_inside = [](const HookWindow& w) {
            const auto strip = w.box("tab strip"), active = w.box("active tab");
            return strip && active && active->x >= strip->x && active->right() <= strip->right();
        };
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
            return w.tabs.size() == count && w.settled("tab strip") && w.settled("active tab") && w.settled("new tab") &&
                   w.settled("minimize") && (!active_in_view || active_inside(w));
        })) << "the strip was not laid out with the active tab in view";
        const HookWindow& w = *hook_.window();
        const Box strip = *w.box("tab strip");
        const Box new_tab = *w.box("new tab");
        const Box minimize = *w.box("minimize");
        EXPECT_LE(strip.right(), new_tab.x);
        EXPECT_LT(new_tab.right(), minimize.x);
        const std::vector<std::size_t> shown = shown_tabs(w);
        EXPECT_FALSE(shown.empty());
        for (const std::size_t i : shown) {
            const Box tab = *w.box("tab " + std::to_string(i));
            EXPECT_GE(tab.x, strip.x) << i;
            EXPECT_LE(tab.right(), strip.right()) << i;
            EXPECT_LE(tab.right(), new_tab.x) << i;
            EXPECT_LT(tab.right(), minimize.x) << i;
        }
        if (!active_in_view) return;
        ASSERT_TRUE(w.active);
        EXPECT_TRUE(w.box("tab " + std::to_string(*w.active))) << "the active tab is shown";
        // The active tab keeps its close button however narrow the tabs are.
        EXPECT_TRUE(w.box("tab close " + std::to_string(*w.active)));
    }

    void screenshot(const std::string& name, int width) {
        save_screenshot(artifact(name + ".png"));
        // The window's top-left part, for a look at the strip (the window sits at 0, 0).
        command_output("convert " + artifact(name + ".png") + " -crop " + std::to_string(width) + "x700+0+0 +repage " +
                       artifact(name + "-window.png") + " 2>/dev/null");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("tab-strip-failed-") + test->name() + ".png"));
        }
    }

    TestServer server_;
    WindowHook hook_;
};

// Many tabs at a wide window: scrolled to the active last tab at start, then scrolled back
// with the wheel and forward with the arrow, always inside the strip.
TEST_F(TabStrip, ManyTabsScrollInsideTheStripAtAWideWindow) {
    seed_session(kTabs, kTabs - 1);
    auto browser = start(1200);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    expect_tabs_inside_the_strip(kTabs);
    const HookWindow& w = *hook_.window();
    // Thirty tabs do not fit at 1200 pixels even at their narrowest: the strip scrolls.
    ASSERT_TRUE(w.box("scroll tabs left"));
    ASSERT_TRUE(w.box("scroll tabs right"));
    EXPECT_FALSE(w.box("tab 0")) << "the strip starts scrolled to the active last tab";
    screenshot("tab-strip-1200", 1200);

    // The wheel over the strip scrolls back towards the first tab...
    const Box strip = *w.box("tab strip");
    hook_.move_to(strip.centre_x(), strip.centre_y());
    // Three steps, each seen before the next: a step moves the strip further than the
    // narrowest tab is wide, and none may still be on its way when the arrow is clicked.
    for (int step = 0; step < 3; ++step) {
        const std::size_t first_before = shown_tabs(*hook_.window()).front();
        command_output("xdotool click 4");
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& now) {
            const auto shown = shown_tabs(now);
            return !shown.empty() && shown.front() < first_before;
        })) << "the wheel did not scroll the strip, step " << step;
    }
    expect_tabs_inside_the_strip(kTabs, false);
    EXPECT_FALSE(hook_.window()->box("tab " + std::to_string(kTabs - 1))) << "scrolled away from the active tab";

    // ...and the right arrow forward again.
    const std::size_t first_scrolled = shown_tabs(*hook_.window()).front();
    ASSERT_TRUE(hook_.click("scroll tabs right"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& now) {
        const auto shown = shown_tabs(now);
        return !shown.empty() && shown.front() > first_scrolled;
    })) << "the arrow did not scroll the strip";
    expect_tabs_inside_the_strip(kTabs, false);

    // Activating a tab shown at the strip's end brings it wholly into view.
    const std::size_t last_shown = shown_tabs(*hook_.window()).back();
    ASSERT_TRUE(hook_.click("tab " + std::to_string(last_shown)));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& now) { return now.active == last_shown; }));
    expect_tabs_inside_the_strip(kTabs);
}

// At a narrow window, from the middle: the left arrow held down scrolls to the first tab.
TEST_F(TabStrip, ManyTabsScrollInsideTheStripAtANarrowWindow) {
    seed_session(kTabs, kTabs / 2);
    auto browser = start(480);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    expect_tabs_inside_the_strip(kTabs);
    const HookWindow& w = *hook_.window();
    ASSERT_TRUE(w.box("scroll tabs left"));
    EXPECT_FALSE(w.box("tab 0"));
    EXPECT_FALSE(w.box("tab " + std::to_string(kTabs - 1)));
    screenshot("tab-strip-480", 480);

    // The left arrow, click by click, scrolls to the first tab.
    for (int click = 0; click < static_cast<int>(kTabs) && !hook_.window()->box("tab 0"); ++click) {
        const std::size_t first = shown_tabs(*hook_.window()).front();
        ASSERT_TRUE(hook_.click("scroll tabs left"));
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& now) {
            const auto shown = shown_tabs(now);
            return !shown.empty() && shown.front() < first;
        })) << "the left arrow did not scroll at click " << click;
    }
    ASSERT_TRUE(hook_.window()->box("tab 0"));
    expect_tabs_inside_the_strip(kTabs, false);
}

// A tab dragged to the left end of a scrolled strip scrolls it to the first tab and, released
// there, goes to the front: held over the strip's end, a tab drops before the first tab
// shown, however far the last frames scrolled it.
TEST_F(TabStrip, DraggingATabToTheStripsEndScrollsIt) {
    seed_session(kTabs, kTabs - 1);
    auto browser = start(1200);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    expect_tabs_inside_the_strip(kTabs);
    const HookWindow& w = *hook_.window();
    const Box strip = *w.box("tab strip");
    const Box last = *w.box("tab " + std::to_string(kTabs - 1));
    // Pressed left of the active tab's close button, moved to the strip's left end.
    hook_.press_and_move(last.centre_x() - 10, last.centre_y(), strip.x + 4, last.centre_y());
    const bool scrolled = hook_.wait_until([](const HookWindow& now) { return now.box("tab 0").has_value(); });
    hook_.release();
    ASSERT_TRUE(scrolled) << "the strip did not scroll under the dragged tab";
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& now) {
        return now.tabs.size() == kTabs && now.tab_url(0).ends_with("/p" + std::to_string(kTabs - 1));
    })) << "the dragged tab did not move to the front";
    const HookWindow& after = *hook_.window();
    EXPECT_TRUE(after.tab_url(1).ends_with("/p0")) << after.tab_url(1);
    EXPECT_EQ(after.active, 0u) << "the dragged tab stays the active one";
}

// Three tabs at 480 pixels shrink to fit without scrolling.
TEST_F(TabStrip, AFewTabsShrinkBeforeTheyScroll) {
    seed_session(3, 0);
    auto browser = start(480);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    expect_tabs_inside_the_strip(3);
    const HookWindow& w = *hook_.window();
    EXPECT_FALSE(w.box("scroll tabs left"));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(w.box("tab " + std::to_string(i))) << i;
}

// Under the light theme the title bar runs straight into the toolbar (no light seam
// between them) and the frame around the page takes the light panels' colour.
TEST_F(TabStrip, LightThemeHasNoSeamAndALightPageFrame) {
    // A GTK theme that something chose and that is not dark: the window goes light.
    write_file(env_path("XDG_CONFIG_HOME") / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=HighContrast\n");
    seed_session(kTabs, 3);
    auto browser = start(1200);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.light == true; })) << "the theme did not turn light";
    expect_tabs_inside_the_strip(kTabs);
    const HookWindow& w = *hook_.window();
    const Box bar = *w.box("title bar"), address = *w.box("address"), page = *w.box("page");
    const Box new_tab = *w.box("new tab"), minimize = *w.box("minimize");
    screenshot("tab-strip-light-1200", 1200);
    // From the title bar's top down to the address field, in the empty room before the
    // window controls and over the strip: nothing near white.
    for (const int x : {(new_tab.right() + minimize.x) / 2, w.box("tab strip")->centre_x(), 2}) {
        for (int y = std::max(bar.y, 0); y < address.y; ++y) {
            const Pixel p = hook_.pixel(x, y);
            EXPECT_FALSE(p.r > 200 && p.g > 200 && p.b > 200) << "a light pixel at " << x << ", " << y;
        }
    }
    // The page's frame, left of the page: the light panel colour #FAF8FF.
    EXPECT_EQ(hook_.pixel(page.x - 2, page.centre_y()), (Pixel{0xFA, 0xF8, 0xFF}));
}

// The side panel's visible left edge is its resize handle; the tooltip of a tab's close
// button shows below the pointer, clear of the tab.
TEST_F(TabStrip, PanelEdgeDragsAndTooltipsKeepClear) {
    seed_session(3, 0);
    auto browser = start(1200);
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    ASSERT_TRUE(hook_.click("history"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.section == "history"; }));
    const std::optional<Box> panel = hook_.widget("panel");
    ASSERT_TRUE(panel);
    // Pressed on the panel's first pixel column, where its edge is drawn.
    hook_.drag(panel->x, panel->centre_y(), panel->x - 100, panel->centre_y());
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        const auto now = w.box("panel");
        return now && now->width >= panel->width + 90 && now->x <= panel->x - 90;
    })) << "the panel's edge did not drag";

    const std::optional<Box> close = hook_.widget("tab close 1");
    const std::optional<Box> tab = hook_.widget("tab 1");
    ASSERT_TRUE(close && tab);
    hook_.move_to(close->centre_x(), close->centre_y());
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.settled("tooltip"); }));
    const Box tip = *hook_.window()->box("tooltip");
    EXPECT_GE(tip.y, tab->bottom()) << "the tooltip covers the tab";
    EXPECT_GE(tip.y, close->centre_y() + 10) << "the tooltip is not below the pointer";
}

}  // namespace
}  // namespace sf::test
