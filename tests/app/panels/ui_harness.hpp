#pragma once
// Draws one panel function in a headless ImGui frame and drives it with pointer and key
// events, collecting the actions it queues: the panels' behaviour without a display.

#include <imgui.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/headless_imgui.hpp"
#include "sf/application/actions.hpp"
#include "platform/input.hpp"

namespace sf::test {

// "Open https://a.test/ new_tab", "TogglePanel 3", "Profile Remove work"...: enough to
// tell the actions of a panel apart in test messages.
std::string describe(const application::Action& action);
std::vector<std::string> describe(const std::vector<application::Action>& actions);

class PanelHarness {
public:
    using Draw = std::function<void(application::ActionQueue&)>;

    // Where the drawing goes: into a window of the harness's size at the origin, or onto a
    // bare screen of that size, for drawing that places windows of its own (the frame's bars).
    enum class Surface { Window, Screen };

    // A window (or a screen) of `size` points, in the dark theme.
    explicit PanelHarness(ImVec2 size = ImVec2(320, 700), Surface surface = Surface::Window);
    PanelHarness(const PanelHarness&) = delete;
    PanelHarness& operator=(const PanelHarness&) = delete;

    // One frame with these events; returns the actions queued in it.
    std::vector<application::Action> frame(const Draw& draw, std::vector<app::platform::InputEvent> events = {});
    // Moves to `at`, presses and releases `button` (three frames and a quiet one after).
    std::vector<application::Action> click(const Draw& draw, ImVec2 at,
                                           app::platform::PointerButton button = app::platform::PointerButton::Primary);
    // Types the text into whatever has the keyboard focus, one frame.
    std::vector<application::Action> type(const Draw& draw, std::u32string_view text);
    std::vector<application::Action> key(const Draw& draw, app::platform::Key key);

    // Clicks every `step` points over the rectangle, `after` running after each click
    // (to put back what a click changed), and returns every distinct description of the
    // actions seen, in order of first appearance.
    std::vector<std::string> scan(const Draw& draw, ImVec2 min, ImVec2 max, float step,
                                  app::platform::PointerButton button = app::platform::PointerButton::Primary,
                                  const std::function<void()>& after = {});

    // The first point of the column at `x` from `from_y` towards `to_y` (either way) whose
    // click gives a text field the keyboard focus; it keeps the focus.
    std::optional<ImVec2> find_text_field(const Draw& draw, float x, float from_y, float to_y);

    // The characters the last frame painted, window by window in drawing order, read back
    // from the glyphs in the draw lists: what the user sees, without the spaces (no glyph
    // is painted for them); "?" for a character the font lacks.
    static std::string drawn_text();

    // A glyph the last frame painted: its character, the window it was painted in, its quad in
    // points, and whether all of it shows (inside the clip rectangle it was painted with).
    struct Glyph {
        char32_t code_point = 0;
        std::string window;
        ImVec2 min, max;
        bool shown = false;
    };
    static std::vector<Glyph> drawn_glyphs();

private:
    ImVec2 size_;
    Surface surface_;
    HeadlessImGui imgui_;
    app::platform::ImGuiFeed feed_;
};

}  // namespace sf::test
