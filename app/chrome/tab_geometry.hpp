#pragma once
// Where a dragged tab goes: the slot between tabs under the pointer, the position the
// tab moves to, the insertion line, and the window a tab torn off the strip opens in.
// Positions and sizes in points, window coordinates unless said otherwise.

#include <cstddef>
#include <optional>
#include <span>

#include "command_line.hpp"
#include "platform/runner.hpp"

namespace sf::app::chrome {

// How far below the dragged tab the pointer may go and still reorder.
inline constexpr float kReorderReach = 90;
// The torn-off window's top-left corner sits this far left of and above the pointer.
inline constexpr float kTearOffGrabX = 90;
inline constexpr float kTearOffGrabY = 18;
// The insertion line: its width and its distance from the tab edge it stands beside.
inline constexpr float kInsertionLineWidth = 3;
inline constexpr float kInsertionLineGap = 1.5f;

// The number of tabs whose horizontal centre lies strictly left of `pointer_x`.
std::size_t drop_slot(std::span<const platform::Rect> tabs, float pointer_x);

// The position the dragged tab moves to when dropped at `slot` (the slots right of the
// tab count one less, since the tab leaves its own place).
std::size_t drop_target(std::size_t slot, std::size_t dragged_position);

// The x of the insertion line's centre for `slot`: just left of the tab at that slot, or
// just right of the last tab when the slot is past the end. None without tabs.
std::optional<float> insertion_line_x(std::span<const platform::Rect> tabs, std::size_t slot);

enum class DropZone { Reorder, TearOff };

// Reorder while the pointer is inside the content area (`content` is its size) and not
// more than kReorderReach below the dragged tab's bottom; otherwise the tab would tear off.
DropZone drop_zone(ImVec2 pointer, ImVec2 content, float dragged_tab_bottom);

// The torn-off tab's window: the size of this window's outer rectangle (of the content
// area when the window system gives no rectangle), placed so that the pointer holds the
// new window near its top-left corner, as the tab was held.
WindowGeometry tear_off_geometry(ImVec2 pointer, std::optional<platform::Rect> outer, ImVec2 content);

}  // namespace sf::app::chrome
