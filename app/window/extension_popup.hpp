#pragma once
// What the frame loop decides about the extension pop-up in every frame: the panel's page
// is measured early in the frame; after the frame's actions the pop-up closes when its page
// lost the focus (remembering when, so that the click on its own button does not open it
// again) or when another tab became active, and is otherwise placed under its button; a
// closed pop-up leaves no panel and no page record in the hub.

#include <chrono>

namespace sf::app {

struct AppState;

// Early in the frame: measures the panel's page (at most every 400 ms). With the test hook
// on it also reports what the page shows when that changed:
//   {"event":"popup text","text":T}   (the body's innerText)
void probe_extension_popup(AppState& state, std::chrono::steady_clock::time_point now);

// After the frame's actions. `right` is the window's right edge in points, `scale` its
// pixels per point.
void place_extension_popup(AppState& state, float right, float scale, std::chrono::steady_clock::time_point now);

// A mouse button was pressed outside the pop-up (on the chrome or on a tab's page): it
// closes, whatever its page does, and the click's own toggle of its button, if that is what
// was clicked, does not open it again. Decided here rather than by its page's loss of focus,
// which a page that failed to load never reports.
void close_extension_popup_on_press(AppState& state, std::chrono::steady_clock::time_point now);

// Its page asked to close (window.close()) or Escape was pressed in it: it closes as its
// button would close it.
void close_extension_popup(AppState& state);

// The test hook's report of the extensions' pages, when it changed:
//   {"event":"extension pages","backgrounds":[ID],"hellos":{OWNER:[TAB]},
//    "background hellos":[OWNER],"popup":OWNER|null,"panel":[x,y,w,h]|null}
// (the background pages running, which owners' content scripts said hello in which tabs'
// top frames, which background pages and which pop-up page said hello, and the panel's
// rectangle in the window's pixels).
void report_extension_pages(const AppState& state);

}  // namespace sf::app
