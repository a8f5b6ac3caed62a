// Where a dragged tab goes: slot, target position, insertion line, reorder or tear-off,
// and the torn-off window's rectangle.
#include <gtest/gtest.h>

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
              (WindowGeometry{410, 332, 1280, 800}));
    // Without a rectangle from the window system, the content area's size at the origin.
    EXPECT_EQ(tear_off_geometry(ImVec2(400, 300), std::nullopt, ImVec2(1000, 700)),
              (WindowGeometry{310, 282, 1000, 700}));
    EXPECT_EQ(tear_off_geometry(ImVec2(-20, 900), Rect{5, 6, 0, 0}, ImVec2(1000, 700)),
              (WindowGeometry{-105, 888, 1000, 700}));
}

}  // namespace
}  // namespace sf::app::chrome
