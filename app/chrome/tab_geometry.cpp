#include "chrome/tab_geometry.hpp"

#include <algorithm>

namespace sf::app::chrome {

using platform::Rect;

std::size_t drop_slot(std::span<const Rect> tabs, float pointer_x) {
    return static_cast<std::size_t>(
        std::ranges::count_if(tabs, [&](const Rect& r) { return r.x + r.width / 2 < pointer_x; }));
}

std::size_t drop_target(std::size_t slot, std::size_t dragged_position) {
    return slot > dragged_position ? slot - 1 : slot;
}

std::optional<float> insertion_line_x(std::span<const Rect> tabs, std::size_t slot) {
    if (tabs.empty()) return std::nullopt;
    if (slot < tabs.size()) return tabs[slot].x - kInsertionLineGap;
    const Rect& last = tabs.back();
    return last.x + last.width + kInsertionLineGap;
}

DropZone drop_zone(ImVec2 pointer, ImVec2 content, float dragged_tab_bottom) {
    const bool inside = pointer.x >= 0 && pointer.y >= 0 && pointer.x < content.x && pointer.y < content.y;
    return inside && pointer.y - dragged_tab_bottom <= kReorderReach ? DropZone::Reorder : DropZone::TearOff;
}

WindowGeometry tear_off_geometry(ImVec2 pointer, std::optional<Rect> outer, ImVec2 content) {
    Rect frame = outer.value_or(Rect{0, 0, content.x, content.y});
    if (!(frame.width > 0 && frame.height > 0)) frame = Rect{frame.x, frame.y, content.x, content.y};
    return WindowGeometry{pointer.x + frame.x - kTearOffGrabX, pointer.y + frame.y - kTearOffGrabY, frame.width,
                          frame.height};
}

}  // namespace sf::app::chrome
