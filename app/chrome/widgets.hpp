#pragma once
// Drawing helpers for what ImGui 1.86's style cannot say: per-state outlines and the
// one-point expansion of hovered and pressed widgets, soft shadows under windows and
// pop-ups, hyperlinks and dimmed text. They paint with the visuals in force
// (current_visuals(), which a BarStyle switches for its bar).

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "chrome/style.hpp"

namespace sf::app::chrome {

// The visuals of a widget in the state ImGui reports for the last item.
const WidgetVisuals& item_visuals(bool hovered, bool active, bool open = false);

// A button painted with the state's weak fill, outline, corner radius and expansion, its
// label in `text_color` or the theme's text colour. `size` 0 on an axis: fit the label
// with the style's frame padding. Returns true when clicked.
bool button(std::string_view label, ImVec2 size = ImVec2(0, 0), std::optional<Color> text_color = std::nullopt);

// Outlines the last item (a text field, a combo box) in the outline of its state.
void outline_last_item(bool open = false);

// A soft shadow under a rectangle, drawn before (under) it on the same draw list.
void draw_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, const Shadow& shadow, float rounding);

// Text in the hyperlink colour, underlined and with the pointing hand while hovered.
// Returns true when clicked.
bool hyperlink(std::string_view text);

// Text in the dimmed text colour.
void weak_text(std::string_view text);

// A single-line text field editing `text`, which grows as the user types; `hint` shows
// while it is empty. Outlined by its state. Returns what ImGui's field returns (with
// ImGuiInputTextFlags_EnterReturnsTrue: whether Enter was pressed in it).
bool text_field(const char* id, std::string& text, const char* hint = "", ImGuiInputTextFlags flags = 0);

// Which pointer button clicked a widget.
enum class Click { Nothing, Primary, Middle };

// A button without fill or outline until hovered or pressed, `text_color` or the theme's
// text colour for its label. Senses the primary and the middle button (a keyboard
// activation counts as primary); other buttons do nothing. `size` 0 on an axis: fit the
// label with `padding`. The whole label is shown ("##" hides nothing); a caller that paints
// its own text passes an empty label.
Click frameless_button(std::string_view label, ImVec2 size = ImVec2(0, 0),
                       std::optional<Color> text_color = std::nullopt, ImVec2 padding = ImVec2(4, 2));

// An arc of three quarters turning with the time, `size` points across, centred on
// `centre`. Whoever draws one asks for repaints while it shows.
void spinner(ImDrawList* draw_list, ImVec2 centre, float size, Color color);
// The spinner as an item of the current line, in the text colour, as high as a line of text.
void spinner_item(float size = 12);

}  // namespace sf::app::chrome
