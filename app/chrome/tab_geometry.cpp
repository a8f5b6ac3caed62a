/*
 * Pure layout arithmetic for the tab strip: tab widths, scrolling, drop positions for dragged tabs
 * and the placement of a torn-off window. lay_out_strip shrinks tabs with fit_tab_widths to the
 * room before the window controls, and, when even the minimums do not fit, switches to a scrolling
 * view between two arrows. The drop functions map a pointer to a slot between tabs from the tabs'
 * on-screen rects, and drop_target then converts that slot into an index once the dragged tab is
 * removed. None of the functions keep state; callers pass in the rects and scroll offset from the
 * frame being drawn.
 */
#include "chrome/tab_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sf::app::chrome {

using platform::Rect;

namespace {

float row_width(std::span<const float> widths, float gap) {
    const float sum = std::accumulate(widths.begin(), widths.end(), 0.0f);
    // Gaps lie only between tabs: n tabs have n − 1 gaps, and an empty row is 0 wide.
    return widths.empty() ? 0 : sum + gap * static_cast<float>(widths.size() - 1);
}

}  // namespace

std::vector<float> fit_tab_widths(std::span<const float> natural, std::span<const float> minimum, float gap,
                                  float room) {
    std::vector<float> widths(natural.begin(), natural.end());
    const auto at_cap = [&](float cap) {
        // Each tab gets the cap but never more than its natural width or less than its minimum, so
        // short tabs keep their size while the others shrink to a common width.
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(minimum[i], std::min(natural[i], cap));
        return row_width(widths, gap);
    };
    if (row_width(natural, gap) <= room) return widths;
    // The common width: the largest whole number of points at which the row still fits,
    // searched among whole numbers so that no rounding of a halved interval can miss it.
    long low = 0, high = static_cast<long>(std::ceil(*std::ranges::max_element(natural)));
    while (low < high) {
        // Rounds the midpoint up so that setting low = mid always shrinks the interval. For
        // example, natural {100, 100, 100}, gap 4 and room 200 settle on 64, since 3 × 64 + 8 =
        // 200 while 65 gives 203.
        const long mid = low + (high - low + 1) / 2;
        if (at_cap(static_cast<float>(mid)) <= room) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // Re-applies the chosen cap because the last probe may have been a cap that failed. At cap 0
    // every tab sits at its minimum, which can still overflow the room; the strip then scrolls.
    at_cap(static_cast<float>(low));
    return widths;
}

StripLayout lay_out_strip(const StripRequest& r) {
    StripLayout out;
    std::vector<float> minimum(r.natural.size(), r.min_width);
    // Only the active tab may have a larger minimum; an active index outside the tabs is ignored.
    if (r.active && *r.active < minimum.size()) minimum[*r.active] = r.min_active_width;
    // Everything between the strip's start and the drag room before the controls, less the
    // new-tab button and the gaps on either side of it.
    const float room = std::max(r.controls_left - r.drag_room - r.new_tab_width - 2 * r.gap - r.left, 1.0f);
    out.widths = fit_tab_widths(r.natural, minimum, r.gap, room);
    out.content_width = row_width(out.widths, r.gap);
    out.scrolls = out.content_width > room;
    if (!out.scrolls) {
        out.view_left = r.left;
        out.view_width = out.content_width;
        // With no tabs, the new-tab button sits at the strip's start instead of one gap after an
        // empty row.
        out.new_tab_x = r.left + (out.widths.empty() ? 0 : out.content_width + r.gap);
        return out;
    }
    out.left_arrow_x = r.left;
    out.view_left = r.left + r.arrow_width + r.gap;
    // The arrows and their gaps come out of the same room, so the new-tab button still ends where
    // it would without scrolling.
    out.view_width = std::max(room - 2 * (r.arrow_width + r.gap), 1.0f);
    out.right_arrow_x = out.view_left + out.view_width + r.gap;
    out.new_tab_x = out.right_arrow_x + r.arrow_width + r.gap;
    return out;
}

float clamp_scroll(float scroll, float content_width, float view_width) {
    // The upper limit is floored at 0, so content narrower than the view always scrolls to 0.
    return std::clamp(scroll, 0.0f, std::max(content_width - view_width, 0.0f));
}

float scroll_to_show(float scroll, float view_width, float item_left, float item_right) {
    if (item_right - scroll > view_width) scroll = item_right - view_width;
    // Checked after the right edge, so an item wider than the view is aligned to its left edge.
    if (item_left < scroll) scroll = item_left;
    return scroll;
}

float tab_offset(std::span<const float> widths, float gap, std::size_t index) {
    // An index past the end gives the offset just after the last tab, including one trailing gap.
    index = std::min(index, widths.size());
    return std::accumulate(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(index), 0.0f) +
           gap * static_cast<float>(index);
}

std::size_t drop_slot(std::span<const Rect> tabs, float pointer_x) {
    return static_cast<std::size_t>(
        std::ranges::count_if(tabs, [&](const Rect& r) { return r.x + r.width / 2 < pointer_x; }));
}

StripEnd strip_end_under(float pointer_x, float view_left, float view_width, float zone) {
    if (pointer_x < view_left + zone) return StripEnd::Left;
    if (pointer_x > view_left + view_width - zone) return StripEnd::Right;
    return StripEnd::None;
}

std::size_t drop_slot_in_view(std::span<const Rect> tabs, float pointer_x, float view_left, float view_width,
                              float zone) {
    const float view_right = view_left + view_width;
    const auto shown = [&](const Rect& r) { return r.x + r.width > view_left && r.x < view_right; };
    switch (strip_end_under(pointer_x, view_left, view_width, zone)) {
        case StripEnd::Left: {
            const auto first = std::ranges::find_if(tabs, shown);
            if (first != tabs.end()) return static_cast<std::size_t>(first - tabs.begin());
            break;
        }
        case StripEnd::Right: {
            const auto last = std::ranges::find_if(tabs.rbegin(), tabs.rend(), shown);
            // rend() − it is the index after the last shown tab, so dropping at the right end
            // inserts after that tab rather than before it.
            if (last != tabs.rend()) return static_cast<std::size_t>(tabs.rend() - last);
            // If no tab is visible at that end, the ordinary centre rule below decides.
            break;
        }
        case StripEnd::None:
            break;
    }
    return drop_slot(tabs, pointer_x);
}

std::size_t drop_target(std::size_t slot, std::size_t dragged_position) {
    // Slots after the dragged tab shift down by one once it is removed: for example, dragging tab
    // 1 to slot 3 lands it at index 2, while slots 1 and 2 both leave it in place.
    return slot > dragged_position ? slot - 1 : slot;
}

std::optional<float> insertion_line_x(std::span<const Rect> tabs, std::size_t slot) {
    if (tabs.empty()) return std::nullopt;
    // The line sits just before the tab at the slot, or just after the last tab for the end slot.
    if (slot < tabs.size()) return tabs[slot].x - kInsertionLineGap;
    const Rect& last = tabs.back();
    return last.x + last.width + kInsertionLineGap;
}

std::optional<float> insertion_line_x(std::span<const Rect> tabs, std::size_t slot, float view_left,
                                      float view_width) {
    const std::optional<float> x = insertion_line_x(tabs, slot);
    if (!x) return x;
    const float half = kInsertionLineWidth / 2;
    // Keeps the whole line inside the view; the max guards a view narrower than the line, where
    // both bounds fall back to its left end.
    return std::clamp(*x, view_left + half, std::max(view_left + view_width - half, view_left + half));
}

DropZone drop_zone(ImVec2 pointer, ImVec2 content, float dragged_tab_bottom) {
    const bool inside = pointer.x >= 0 && pointer.y >= 0 && pointer.x < content.x && pointer.y < content.y;
    // The pointer is in content coordinates. Only a pointer inside the content and no more than
    // kReorderReach below the dragged tab reorders; a pointer above the tab stays within the
    // reach.
    return inside && pointer.y - dragged_tab_bottom <= kReorderReach ? DropZone::Reorder : DropZone::TearOff;
}

application::WindowGeometry tear_off_geometry(ImVec2 pointer, std::optional<Rect> outer, ImVec2 content,
                                              std::optional<Rect> work_area) {
    Rect frame = outer.value_or(Rect{0, 0, content.x, content.y});
    // An outer frame with zero or negative size keeps its position but takes the content size.
    if (!(frame.width > 0 && frame.height > 0)) frame = Rect{frame.x, frame.y, content.x, content.y};
    // Places the new window so the pointer holds it at the kTearOffGrabX/Y offset from the
    // window's top-left corner, as if grabbed by its tab.
    application::WindowGeometry placed{pointer.x + frame.x - kTearOffGrabX, pointer.y + frame.y - kTearOffGrabY,
                                       frame.width, frame.height};
    if (!work_area || !(work_area->width > 0 && work_area->height > 0)) return placed;
    // A tab dropped near an edge (or beyond it) still opens a window whole on the screen.
    const Rect& area = *work_area;
    // The window is shrunk to the work area first, which keeps both clamp ranges below valid,
    // since their upper bounds cannot fall below area.x or area.y.
    placed.width = std::min(placed.width, area.width);
    placed.height = std::min(placed.height, area.height);
    placed.x = std::clamp(placed.x, area.x, area.x + area.width - placed.width);
    placed.y = std::clamp(placed.y, area.y, area.y + area.height - placed.height);
    return placed;
}

}  // namespace sf::app::chrome
