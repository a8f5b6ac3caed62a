#pragma once
// What every panel of the chrome is given while it draws, and the panel frames the frame
// loop puts around the panels.
//
// A panel is one function in a file of its own under app/chrome/, called by the frame loop
// inside the frame it owns (a bar at the top, the notice bar at the bottom, the side
// panel, or a floating pop-up):
//
//     void title_bar(PanelContext& panel);
//
// It reads the window's state (`panel.app`, read-only), may write only its own inputs
// (`panel.chrome`), and queues the user's commands on `panel.actions`; it never changes
// the browser itself. Window commands (move, maximise, close...) go through
// `panel.window`.

#include <array>
#include <string_view>

#include <imgui.h>

#include "sf/application/actions.hpp"
#include "window/app_state.hpp"
#include "platform/runner.hpp"
#include "chrome/style.hpp"

namespace sf::app::chrome {

// The chrome's five colours for this kind of window; entry 4 fills the toolbar, the
// bookmarks bar, the suggestion pop-up and the central area, entry 5 is their hover fill.
struct Palette {
    std::array<Color, 5> entries;
    // 1 to 5.
    Color entry(int number) const { return entries[static_cast<std::size_t>(number - 1)]; }
    bool operator==(const Palette&) const = default;
};
Palette palette_for(bool private_window) noexcept;

struct PanelContext {
    const AppState& app;
    ChromeState& chrome;
    const Palette& palette;
    platform::Context& window;
    application::ActionQueue& actions;
};

// Inner margins of a panel frame, points.
struct Margins {
    float left = 0, right = 0, top = 0, bottom = 0;
};

// The rectangle still free in this frame, cut down by each bar and panel in turn.
class FrameLayout {
public:
    explicit FrameLayout(ImVec2 size) : max_(size) {}

    // A full-width bar at the top of what is left, as tall as what `body` draws.
    template <typename Body>
    void top_bar(const char* id, Color fill, Margins margins, Body&& body) {
        begin_bar(id, fill, margins, min_.y, false);
        body();
        min_.y += end_bar(margins);
    }
    // A full-width bar at the bottom of what is left.
    template <typename Body>
    void bottom_bar(const char* id, Color fill, Margins margins, Body&& body) {
        begin_bar(id, fill, margins, max_.y, true);
        body();
        max_.y -= end_bar(margins);
    }
    // A panel along the right edge of what is left, `width` points wide; the user drags
    // its left edge (the new width is written back, at least `min_width`).
    template <typename Body>
    void right_panel(const char* id, float& width, float min_width, Body&& body) {
        begin_right(id, width, min_width);
        body();
        end_right();
    }

    ImVec2 min() const noexcept { return min_; }
    ImVec2 max() const noexcept { return max_; }

private:
    void begin_bar(const char* id, Color fill, Margins margins, float y, bool bottom);
    float end_bar(Margins margins);
    void begin_right(const char* id, float& width, float min_width);
    void end_right();

    ImVec2 min_{0, 0};
    ImVec2 max_;
};

}  // namespace sf::app::chrome
