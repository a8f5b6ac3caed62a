#pragma once
// Which edge of the window the pointer may resize from, kept apart from the drawing so
// that it can be tested.

#include <optional>

#include "platform/runner.hpp"

namespace sf::app::chrome {

// The resize direction for a pointer at `pointer` (points) in a window of `size`:
// corners within 12 points (left before right), then edges within 4 points (top, bottom,
// left, right); none elsewhere or outside.
std::optional<platform::ResizeDirection> edge_direction(ImVec2 pointer, ImVec2 size);
platform::Cursor resize_cursor(platform::ResizeDirection direction);

}  // namespace sf::app::chrome
