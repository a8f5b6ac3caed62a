/*
 * Maps a pointer position inside the window to the edge or corner it would resize from, and each
 * resize direction to its pointer cursor; neither draws, so both can be called on their own.
 */
#include "chrome/window_edges.hpp"

namespace sf::app::chrome {

using platform::Cursor;
using platform::ResizeDirection;

std::optional<ResizeDirection> edge_direction(ImVec2 pointer, ImVec2 size) {
    const float left = pointer.x;
    const float right = size.x - pointer.x;
    const float top = pointer.y;
    const float bottom = size.y - pointer.y;
    // Distances from each side; a negative one means the pointer lies outside on that side, which
    // `within` refuses.
    auto within = [](float d, float zone) { return d >= 0 && d < zone; };
    constexpr float kCorner = 12;
    constexpr float kEdge = 4;
    // Example: in an 800 by 600 window, (790, 5) is 10 from the right and 5 from the top, so
    // north-east; (400, 3) is near no corner, so north.
    if (within(top, kCorner) && (within(left, kCorner) || within(right, kCorner))) {
        return within(left, kCorner) ? ResizeDirection::NorthWest : ResizeDirection::NorthEast;
    }
    if (within(bottom, kCorner) && (within(left, kCorner) || within(right, kCorner))) {
        return within(left, kCorner) ? ResizeDirection::SouthWest : ResizeDirection::SouthEast;
    }
    if (within(top, kEdge)) return ResizeDirection::North;
    if (within(bottom, kEdge)) return ResizeDirection::South;
    if (within(left, kEdge)) return ResizeDirection::West;
    if (within(right, kEdge)) return ResizeDirection::East;
    return std::nullopt;
}

Cursor resize_cursor(ResizeDirection direction) {
    switch (direction) {
        case ResizeDirection::North: return Cursor::ResizeNorth;
        case ResizeDirection::South: return Cursor::ResizeSouth;
        case ResizeDirection::East: return Cursor::ResizeEast;
        case ResizeDirection::West: return Cursor::ResizeWest;
        case ResizeDirection::NorthEast: return Cursor::ResizeNorthEast;
        case ResizeDirection::NorthWest: return Cursor::ResizeNorthWest;
        case ResizeDirection::SouthEast: return Cursor::ResizeSouthEast;
        case ResizeDirection::SouthWest: return Cursor::ResizeSouthWest;
    }
    // Reached only for a value outside the eight enumerators.
    return Cursor::Default;
}

}  // namespace sf::app::chrome
