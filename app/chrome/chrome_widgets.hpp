#pragma once
// Small widgets of the title bar, the tab strip and the toolbar: icon-font glyph buttons,
// the hover dot, hover texts, and the translucent whites the title bar paints with.

#include <optional>
#include <string_view>

#include <imgui.h>

#include "chrome/style.hpp"

namespace sf::app::chrome {

// The highlight colour of the toolbar (secure connection, blocker on, bookmarked).
inline constexpr Color kHighlight = Color::rgb(0x5ADCFF);

// The premultiplied white of alpha `alpha` whose channels are the sRGB encoding of the
// linear value alpha / 255 (alpha 28 is (93, 93, 93, 28), 36 is (105, ...), 46 is (118, ...)).
Color translucent_white(std::uint8_t alpha) noexcept;

// Shows `text` as a tooltip while the last item is hovered, below the pointer and clear of
// the item (of everything above `clear_below` too, when given: a tab's close button keeps
// its tooltip off the whole tab).
void hover_text(std::string_view text, std::optional<float> clear_below = std::nullopt);
// Shows `text` as a tooltip in this frame, below the pointer and below `clear_below`.
void show_tooltip(std::string_view text, float clear_below);

// Where a tooltip of `size` goes: its top-left corner at the pointer's x, below both the
// pointer's arrow and `clear_below` (the item's bottom); above the item (`item_top`) when
// there is no room below; moved left to stay inside the window.
ImVec2 tooltip_position(ImVec2 pointer, float item_top, float clear_below, ImVec2 size, ImVec2 display);

// While the last item is hovered: a filled circle of radius 0.55 × its larger side in the
// translucent white of alpha 46 behind where its glyph goes, and the pointing hand.
void hover_dot();

// Draws `text` centred in the rectangle, in `points`-sized text of the interface font.
void centred_text(ImDrawList* draw_list, ImVec2 min, ImVec2 max, std::string_view text, float points, Color color);

// The size `text` takes at `points`.
ImVec2 text_extent(std::string_view text, float points);

// A glyph without a frame, with the hover dot; true when clicked.
bool dot_button(const char* id, std::string_view glyph, float points, Color color);

// A toolbar button: the glyph at 16 points in a square that is filled while hovered;
// a disabled one shows a dimmed glyph and answers no click. The hover text shows either way.
bool toolbar_button(const char* id, std::string_view glyph, std::string_view hover, bool enabled,
                    Color color = Color::transparent());

}  // namespace sf::app::chrome
