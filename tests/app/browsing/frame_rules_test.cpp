// The frame's decisions: the window title, the save schedule, the resize edges.
#include <gtest/gtest.h>

#include "chrome/frame_rules.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using app::platform::ResizeDirection;

// The cases show the page title placed before the program name, the profile name in parentheses
// when the first argument is above 1, and "(private)" added last.
TEST(WindowTitle, Rules) {
    using application::window_title;
    EXPECT_EQ(window_title(1, "Default", std::nullopt, false), "Sailing Fireflies");
    EXPECT_EQ(window_title(1, "Default", "News", false), "News — Sailing Fireflies");
    EXPECT_EQ(window_title(2, "Work", "News", false), "News — Sailing Fireflies (Work)");
    EXPECT_EQ(window_title(1, "Default", "News", true), "News — Sailing Fireflies (private)");
    EXPECT_EQ(window_title(3, "Work", std::nullopt, true), "Sailing Fireflies (Work) (private)");
}

TEST(SaveSchedule, AtMostEveryFiveSeconds) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // With nothing to save, no save and no retry are asked for, even a minute after the last save.
    EXPECT_EQ(application::decide_save(false, t0, t0 - 60s), application::SaveDecision{});
    // Exactly five seconds since the last save already counts as due.
    EXPECT_EQ(application::decide_save(true, t0, t0 - 5s), (application::SaveDecision{true, std::nullopt}));
    // A load finished 2 s after the last save is saved 3 s later.
    const auto decision = application::decide_save(true, t0, t0 - 2s);
    EXPECT_FALSE(decision.save_now);
    EXPECT_EQ(decision.retry_after, std::chrono::steady_clock::duration(3s));
}

// A pointer near a corner reports the diagonal, not the edge it also touches. At the middle of the
// top edge, 4 px in is already outside the band. A pointer left of the window reports nothing.
TEST(ResizeEdges, CornersThenEdges) {
    const ImVec2 size(1000, 600);
    struct Case {
        ImVec2 pointer;
        std::optional<ResizeDirection> direction;
    };
    const std::vector<Case> cases = {
        {{8, 2}, ResizeDirection::NorthWest},
        {{20, 2}, ResizeDirection::North},
        {{995, 2}, ResizeDirection::NorthEast},
        {{5, 595}, ResizeDirection::SouthWest},
        {{990, 590}, ResizeDirection::SouthEast},
        {{500, 598}, ResizeDirection::South},
        {{1, 300}, ResizeDirection::West},
        {{997, 300}, ResizeDirection::East},
        {{500, 300}, std::nullopt},
        {{500, 4}, std::nullopt},
        {{-1, 300}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The pointer's coordinates are printed so a failing case can be told apart within the
        // loop.
        EXPECT_EQ(app::chrome::edge_direction(c.pointer, size), c.direction) << c.pointer.x << "," << c.pointer.y;
    }
}

}  // namespace
}  // namespace sf::test
