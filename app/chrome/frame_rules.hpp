#pragma once
// The frame loop's small decisions, kept apart from the drawing so that they can be
// tested: which edge of the window the pointer may resize from. The window title and
// when to save are the core's.

#include <optional>

#include "sf/application/window_frame.hpp"
#include "platform/runner.hpp"

namespace sf::app::chrome {

// The resize direction for a pointer at `pointer` (points) in a window of `size`:
// corners within 12 points (left before right), then edges within 4 points (top, bottom,
// left, right); none elsewhere or outside.
std::optional<platform::ResizeDirection> edge_direction(ImVec2 pointer, ImVec2 size);
platform::Cursor resize_cursor(platform::ResizeDirection direction);

}  // namespace sf::app::chrome
