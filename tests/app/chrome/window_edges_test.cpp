// Which edge of the window the pointer resizes from.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chrome/window_edges.hpp"

namespace sf::test {
namespace {

using app::platform::ResizeDirection;

// Corners are tested before edges: (8,2) is near both the top and the left and gives NorthWest,
// while (20,2) is near the top only and gives North. (990,590) shows that the corner zones reach
// further in than the plain edge bands.
TEST(ResizeEdges, CornersThenEdges) {
    const ImVec2 size(1000, 600);
    struct Case {
        ImVec2 pointer;
        std::optional<ResizeDirection> direction;
    };
    // (500,4) shows that the top band is narrower than 4 points away from the corners, and
    // (-1,300) shows that a pointer outside the window gives no direction.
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
        EXPECT_EQ(app::chrome::edge_direction(c.pointer, size), c.direction) << c.pointer.x << "," << c.pointer.y;
    }
}

}  // namespace
}  // namespace sf::test
