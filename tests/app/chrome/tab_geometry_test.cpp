// The strip's layout (tabs shrinking, then scrolling, never under the new-tab button or the
// window controls), and where a dragged tab goes: slot, target position, insertion line,
// reorder or tear-off, and the torn-off window's rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "chrome/tab_geometry.hpp"

namespace sf::app::chrome {

using platform::Rect;

namespace {

// Three tabs of 100 points from x = 10, 2 points apart: centres 60, 162, 264.
const std::vector<Rect> kTabs = {{10, 6, 100, 30}, {112, 6, 100, 30}, {214, 6, 100, 30}};

TEST(TabGeometry, SlotTargetAndLine) {
    struct Case {
        float pointer_x;
        std::size_t dragged;
        std::size_t slot;
        std::size_t target;
        float line_x;
    };
    const std::vector<Case> cases = {
        {163, 0, 2, 1, 212.5f},  // the first past the centre of the second: before the third
        {265, 0, 3, 2, 315.5f},  // past the centre of the third: after the last tab
        {60, 0, 0, 0, 8.5f},     // exactly on its own centre: not strictly left, stays
        {61, 0, 1, 0, 110.5f},   // just past its own centre: still its own place
        {0, 2, 0, 0, 8.5f},      // the last dragged to the very left
        {162, 2, 1, 1, 110.5f},  // on the second's centre: before the second
        {1000, 1, 3, 2, 315.5f},
    };
    for (const Case& c : cases) {
        const std::size_t slot = drop_slot(kTabs, c.pointer_x);
        EXPECT_EQ(slot, c.slot) << c.pointer_x;
        EXPECT_EQ(drop_target(slot, c.dragged), c.target) << c.pointer_x;
        EXPECT_FLOAT_EQ(*insertion_line_x(kTabs, slot), c.line_x) << c.pointer_x;
    }
    EXPECT_FALSE(insertion_line_x({}, 0));
}

// A scrolled strip: a view from x = 100 to 300, the tabs 56 wide and 3 apart, scrolled so
// that the third tab (index 2) is half out of view on the left and the seventh on the right.
TEST(TabGeometry, HeldOverAScrollingEndTheTabGoesToTheEndShown) {
    std::vector<Rect> tabs;
    for (int i = 0; i < 10; ++i) tabs.push_back(Rect{100 - 150 + static_cast<float>(i) * 59, 6, 56, 30});
    // Tab 2 spans 68..124, tab 6 spans 304..360: 2 is partly shown, 6 is not; 5 spans 245..301.
    const float view_left = 100, view_width = 200, zone = 24;
    struct Case {
        float pointer_x;
        StripEnd end;
        std::size_t slot;
    };
    const std::vector<Case> cases = {
        {101, StripEnd::Left, 2},   // over the left end: before the first tab shown, however little of it shows
        {50, StripEnd::Left, 2},    // past the view, over the arrow
        {123.9f, StripEnd::Left, 2},
        {124, StripEnd::None, 3},   // out of the zone: the slot under the pointer (tab 2's centre is 96)
        {200, StripEnd::None, 4},   // between the centres of tabs 3 (155) and 4 (214)
        {276, StripEnd::None, 6},   // just past tab 5's centre (273), still out of the zone
        {276.1f, StripEnd::Right, 6},  // over the right end: after the last tab shown
        {400, StripEnd::Right, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_end_under(c.pointer_x, view_left, view_width, zone), c.end) << c.pointer_x;
        EXPECT_EQ(drop_slot_in_view(tabs, c.pointer_x, view_left, view_width, zone), c.slot) << c.pointer_x;
    }
    // Scrolled fully to the left: the first slot of all.
    std::vector<Rect> start;
    for (int i = 0; i < 10; ++i) start.push_back(Rect{100 + static_cast<float>(i) * 59, 6, 56, 30});
    EXPECT_EQ(drop_slot_in_view(start, 101, view_left, view_width, zone), 0u);
    // The line beside a tab half out of view shows at the view's edge, inside it.
    EXPECT_FLOAT_EQ(*insertion_line_x(tabs, 2, view_left, view_width), view_left + kInsertionLineWidth / 2);
    EXPECT_FLOAT_EQ(*insertion_line_x(tabs, 6, view_left, view_width), view_left + view_width - kInsertionLineWidth / 2);
    EXPECT_FLOAT_EQ(*insertion_line_x(tabs, 4, view_left, view_width), *insertion_line_x(tabs, 4));
    EXPECT_FALSE(insertion_line_x({}, 0, view_left, view_width));
}

TEST(TabGeometry, ReorderWithin90PointsBelowTheTab) {
    const ImVec2 content(800, 600);
    const float bottom = 36;
    EXPECT_EQ(drop_zone(ImVec2(300, bottom + 90), content, bottom), DropZone::Reorder);
    EXPECT_EQ(drop_zone(ImVec2(300, bottom + 91), content, bottom), DropZone::TearOff);
    EXPECT_EQ(drop_zone(ImVec2(300, 0), content, bottom), DropZone::Reorder);
    EXPECT_EQ(drop_zone(ImVec2(300, -1), content, bottom), DropZone::TearOff);  // above the window
    EXPECT_EQ(drop_zone(ImVec2(-5, 20), content, bottom), DropZone::TearOff);
    EXPECT_EQ(drop_zone(ImVec2(800, 20), content, bottom), DropZone::TearOff);
}

TEST(TabGeometry, TornOffWindowHeldNearItsCorner) {
    EXPECT_EQ(tear_off_geometry(ImVec2(400, 300), Rect{100, 50, 1280, 800}, ImVec2(1280, 800)),
              (application::WindowGeometry{410, 332, 1280, 800}));
    // Without a rectangle from the window system, the content area's size at the origin.
    EXPECT_EQ(tear_off_geometry(ImVec2(400, 300), std::nullopt, ImVec2(1000, 700)),
              (application::WindowGeometry{310, 282, 1000, 700}));
    EXPECT_EQ(tear_off_geometry(ImVec2(-20, 900), Rect{5, 6, 0, 0}, ImVec2(1000, 700)),
              (application::WindowGeometry{-105, 888, 1000, 700}));
}

// Where the tab is dropped decides, and the new window stays whole inside the work area.
TEST(TabGeometry, TornOffWindowOpensWhereDroppedInsideTheWorkArea) {
    const Rect window{100, 50, 800, 600};       // this window, on the screen
    const Rect work{0, 27, 1920, 1053};         // a 1920 x 1080 screen less a top panel
    const Rect right_screen{1920, 0, 1280, 1024};  // a second screen on its right
    struct Case {
        const char* what;
        ImVec2 pointer;  // in this window
        std::optional<Rect> area;
        application::WindowGeometry expected;
    };
    const std::vector<Case> cases = {
        {"well inside", {700, 400}, work, {710, 432, 800, 600}},
        {"no work area known", {-300, -200}, std::nullopt, {-290, -168, 800, 600}},
        {"off the left and top", {-300, -200}, work, {0, 27, 800, 600}},
        {"off the right and bottom", {1900, 1100}, work, {1120, 480, 800, 600}},
        {"on the edge exactly", {1110, 448}, work, {1120, 480, 800, 600}},
        {"on the second screen", {2500, 300}, right_screen, {2400, 332, 800, 600}},
        {"larger than the work area", {10, 10}, Rect{0, 0, 640, 480}, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tear_off_geometry(c.pointer, window, ImVec2(800, 600), c.area), c.expected) << c.what;
    }
}

TEST(TabGeometry, WidestTabsGiveWayFirst) {
    struct Case {
        std::vector<float> natural, minimum;
        float gap, room;
        std::vector<float> widths;
    };
    const std::vector<Case> cases = {
        {{200, 100}, {50, 50}, 0, 400, {200, 100}},             // fits: own widths
        {{200, 100}, {50, 50}, 0, 300, {200, 100}},             // exactly fits
        {{200, 100}, {50, 50}, 0, 250, {150, 100}},             // the wide one gives way alone
        {{200, 100}, {50, 50}, 10, 210, {100, 100}},            // then both, to one width
        {{200, 200, 200}, {50, 80, 50}, 0, 180, {50, 80, 50}},  // below the minimums: the minimums
        {{200, 200, 200}, {50, 80, 50}, 0, 200, {60, 80, 60}},  // the active one's minimum holds
        {{200, 200, 200}, {50, 50, 50}, 0, 301, {100, 100, 100}},  // whole points, never more than the room
        {{}, {}, 3, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_tab_widths(c.natural, c.minimum, c.gap, c.room), c.widths) << c.room;
    }
}

TEST(TabGeometry, ScrollKeepsAnItemInView) {
    struct Case {
        float scroll, view, left, right, shown;
    };
    const std::vector<Case> cases = {
        {0, 100, 20, 60, 0},      // already in view
        {0, 100, 150, 200, 100},  // right of the view: its right end at the view's right
        {120, 100, 20, 60, 20},   // left of the view: its left end at the view's left
        {0, 100, 50, 300, 50},    // wider than the view: its left end wins
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scroll_to_show(c.scroll, c.view, c.left, c.right), c.shown);
    EXPECT_FLOAT_EQ(clamp_scroll(-5, 500, 100), 0);
    EXPECT_FLOAT_EQ(clamp_scroll(450, 500, 100), 400);
    EXPECT_FLOAT_EQ(clamp_scroll(50, 80, 100), 0);  // content narrower than the view
    EXPECT_FLOAT_EQ(tab_offset(std::vector<float>{100, 50, 70}, 3, 2), 156);  // two tabs and two gaps before it
    EXPECT_FLOAT_EQ(tab_offset(std::vector<float>{100, 50, 70}, 3, 0), 0);
}

// Many windows and tab counts: the tabs never reach the new-tab button or the window
// controls, shrink before they scroll, and the active tab can always be scrolled into view.
TEST(TabGeometry, StripNeverOverlapsTheButtons) {
    constexpr float kControls = 3 * 46, kMargin = 8, kNewTab = 22, kDragRoom = 16, kGap = 3, kArrow = 20;
    constexpr float kMin = 56, kActiveMin = 84;
    for (const float window : {2000.0f, 1200.0f, 800.0f, 480.0f, 320.0f}) {
        for (const std::size_t count : {1u, 2u, 3u, 7u, 8u, 12u, 30u, 100u}) {
            for (const std::size_t active : {std::size_t{0}, count / 2, count - 1}) {
                std::vector<float> natural;
                for (std::size_t i = 0; i < count; ++i) natural.push_back(130 + static_cast<float>(i * 37 % 80));
                StripRequest request;
                request.natural = natural;
                request.active = active;
                request.left = kMargin;
                request.controls_left = window - kMargin - kControls;
                request.new_tab_width = kNewTab;
                request.drag_room = kDragRoom;
                request.gap = kGap;
                request.arrow_width = kArrow;
                request.min_width = kMin;
                request.min_active_width = kActiveMin;
                const StripLayout out = lay_out_strip(request);
                const std::string where = std::to_string(window) + " px, " + std::to_string(count) + " tabs, active " +
                                          std::to_string(active);
                ASSERT_EQ(out.widths.size(), count) << where;
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_LE(out.widths[i], natural[i]) << where;
                    EXPECT_GE(out.widths[i], i == active ? kActiveMin : kMin) << where;
                }
                const float room = request.controls_left - kDragRoom - kNewTab - 2 * kGap - kMargin;
                const float sum = std::accumulate(out.widths.begin(), out.widths.end(), 0.0f) +
                                  kGap * static_cast<float>(count - 1);
                EXPECT_FLOAT_EQ(out.content_width, sum) << where;
                // Nothing right of the new-tab button but the drag room and the controls.
                EXPECT_GE(out.view_left, kMargin) << where;
                EXPECT_LE(out.view_left + out.view_width + kGap, out.new_tab_x + 0.01f) << where;
                EXPECT_LE(out.new_tab_x + kNewTab, request.controls_left - kDragRoom + 0.01f) << where;
                if (out.scrolls) {
                    // Only when even the narrowest tabs do not fit; the arrows frame the view.
                    EXPECT_GT(kMin * static_cast<float>(count - 1) + kActiveMin + kGap * static_cast<float>(count - 1),
                              room)
                        << where;
                    EXPECT_FLOAT_EQ(out.left_arrow_x, kMargin) << where;
                    EXPECT_GE(out.right_arrow_x, out.view_left + out.view_width) << where;
                    EXPECT_LE(out.right_arrow_x + kArrow + kGap, out.new_tab_x + 0.01f) << where;
                } else {
                    EXPECT_LE(out.content_width, room) << where;
                    EXPECT_FLOAT_EQ(out.view_width, out.content_width) << where;
                    // Shrunk tabs use the room up to less than a point per tab.
                    if (out.widths != natural) {
                        EXPECT_GT(out.content_width, room - static_cast<float>(count)) << where;
                    }
                }
                // The active tab scrolled into view lies wholly inside the view.
                const float left = tab_offset(out.widths, kGap, active);
                const float right = left + out.widths[active];
                const float scroll = clamp_scroll(scroll_to_show(0, out.view_width, left, right), out.content_width,
                                                  out.view_width);
                if (out.view_width >= out.widths[active]) {
                    EXPECT_GE(left - scroll, -0.01f) << where;
                    EXPECT_LE(right - scroll, out.view_width + 0.01f) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sf::app::chrome
