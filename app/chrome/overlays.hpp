#pragma once
// What the chrome draws over the page area this frame. A tab's view is a native window
// that covers whatever the GL window draws in its area, so the frame loop hands these
// rectangles to the engine, which cuts them out of the visible view while they are shown
// (the page stays live around them and takes clicks there again once they are gone).
//
// Counted automatically: tooltips and ImGui pop-ups (menus, combo lists, context menus).
// A floating window of our own that may hang over the page (the suggestion list, the
// site-information and blocker pop-ups) calls `float_over_page()` between its Begin and End.

#include <vector>


#include <imgui.h>

#include "sf/webengine/webkit_view.hpp"

namespace sf::app::chrome {

// Marks the current ImGui window as one drawn over the page for this frame.
void float_over_page();

// The rectangles of this frame's floating windows that reach into the page area (points,
// window coordinates), clipped to it and converted to pixels at `scale`; call after every
// panel was drawn, before the frame ends. Also forgets this frame's marks.
std::vector<webengine::ViewRect> collect_overlays(ImVec2 page_min, ImVec2 page_max, float scale);

// The whole pixels that a window of `rounding` corner radius covers (points in, pixels at
// `scale` out), clipped to the page: one rectangle for its straight part and one per pixel
// row of its rounded ends, each as wide as the row is drawn, so that the page still shows
// outside the rounded corners (a plain rectangle would leave the area behind the page
// there, dark squares around a rounded pop-up).
std::vector<webengine::ViewRect> rounded_cover(ImVec2 min, ImVec2 max, float rounding, ImVec2 page_min,
                                               ImVec2 page_max, float scale);

}  // namespace sf::app::chrome
