#pragma once
// Where the tabs go: their widths when they do not all fit at their own width, the strip
// that scrolls sideways when even their smallest widths do not fit, and where a dragged
// tab goes: the slot between tabs under the pointer, the position the tab moves to, the
// insertion line, and the window a tab torn off the strip opens in.
// Positions and sizes in points, window coordinates unless said otherwise.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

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

// What the title bar's row holds, for laying out the strip.
struct StripRequest {
    std::span<const float> natural;  // each tab's own width, its frame's margins included
    std::optional<std::size_t> active;
    float left = 0;            // where the strip starts
    float controls_left = 0;   // the left edge of the window controls
    float new_tab_width = 0;   // the new-tab button
    float drag_room = 0;       // kept free before the controls, to drag the window by
    float gap = 0;             // between the row's items, and between tabs
    float arrow_width = 0;     // each of the two scroll buttons
    float min_width = 0;       // the narrowest a tab gets
    float min_active_width = 0;  // the narrowest the active tab gets (its close button stays)
};

struct StripLayout {
    std::vector<float> widths;  // each tab's width
    float content_width = 0;    // the tabs side by side with their gaps
    bool scrolls = false;       // the tabs do not fit: the arrows show and the tabs scroll
    float view_left = 0;        // the part of the row the tabs show in
    float view_width = 0;
    float left_arrow_x = 0;     // the scroll buttons, when the strip scrolls
    float right_arrow_x = 0;
    float new_tab_x = 0;        // the new-tab button, right after the strip
};

// Tabs keep their own width while they all fit; then the widest give way first, all
// shrinking towards one common width, down to their minimum; past that the strip scrolls
// between two arrows. The new-tab button always follows the strip, and nothing reaches
// into the drag room and the window controls.
StripLayout lay_out_strip(const StripRequest& request);

// Each tab's width: its own width, capped at one common width chosen so that the tabs and
// the gaps between them fill at most `room`, but never below its minimum.
std::vector<float> fit_tab_widths(std::span<const float> natural, std::span<const float> minimum, float gap,
                                  float room);

// A scroll offset kept between 0 and the most the content can scroll.
float clamp_scroll(float scroll, float content_width, float view_width);
// The scroll offset nearest to `scroll` that shows the whole of [item_left, item_right)
// (content coordinates) in the view; the item's left end wins when it is wider than the view.
float scroll_to_show(float scroll, float view_width, float item_left, float item_right);
// The left end of the tab at `index` in content coordinates.
float tab_offset(std::span<const float> widths, float gap, std::size_t index);

// The number of tabs whose horizontal centre lies strictly left of `pointer_x`.
std::size_t drop_slot(std::span<const platform::Rect> tabs, float pointer_x);

// The end of a scrolling strip's view a dragged tab is held over: within `zone` of the
// view's left or right edge (or past it), where the strip scrolls under the tab.
enum class StripEnd { None, Left, Right };
StripEnd strip_end_under(float pointer_x, float view_left, float view_width, float zone);

// The slot a tab held over one end of the view drops into: before the first tab the view
// shows (any part of it), or after the last. Where the pointer is, rather than how far the
// strip has scrolled under it, decides: over the end, the tab goes to the end the strip
// shows there, whichever tab is half out of view at the release. `slot` otherwise.
std::size_t drop_slot_in_view(std::span<const platform::Rect> tabs, float pointer_x, float view_left,
                              float view_width, float zone);

// The position the dragged tab moves to when dropped at `slot` (the slots right of the
// tab count one less, since the tab leaves its own place).
std::size_t drop_target(std::size_t slot, std::size_t dragged_position);

// The x of the insertion line's centre for `slot`: just left of the tab at that slot, or
// just right of the last tab when the slot is past the end. None without tabs.
std::optional<float> insertion_line_x(std::span<const platform::Rect> tabs, std::size_t slot);
// The same, kept inside the view [view_left, view_left + view_width] (a slot beside a tab
// half out of view shows at the view's edge).
std::optional<float> insertion_line_x(std::span<const platform::Rect> tabs, std::size_t slot, float view_left,
                                      float view_width);

enum class DropZone { Reorder, TearOff };

// Reorder while the pointer is inside the content area (`content` is its size) and not
// more than kReorderReach below the dragged tab's bottom; otherwise the tab would tear off.
DropZone drop_zone(ImVec2 pointer, ImVec2 content, float dragged_tab_bottom);

// The torn-off tab's window: the size of this window's outer rectangle (of the content
// area when the window system gives no rectangle), placed so that the pointer holds the
// new window near its top-left corner, as the tab was held: the pointer plus the
// rectangle's left and top edges, less kTearOffGrabX and kTearOffGrabY. Then held inside
// `work_area` (the screen less the desktop's panels), when one is known: moved in, and no
// larger than it.
application::WindowGeometry tear_off_geometry(ImVec2 pointer, std::optional<platform::Rect> outer, ImVec2 content,
                                              std::optional<platform::Rect> work_area = std::nullopt);

}  // namespace sf::app::chrome
