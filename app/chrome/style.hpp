#pragma once
// The chrome's look: the dark and light visual settings mapped onto ImGui's style, the
// extra settings ImGui's style has no place for (kept here for the widget helpers), and the
// bar style of the toolbar, bookmarks bar and suggestion pop-up.

#include <imgui.h>

#include <cstdint>
#include <optional>

namespace sf::app::chrome {

// An 8-bit colour with premultiplied alpha, the form the chrome's colours are given in.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    static constexpr Color rgb(std::uint32_t hex) {
        return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex), 255};
    }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    // Each channel multiplied by f and rounded: an opaque colour becomes translucent.
    Color times(float f) const;
    // Straight (not premultiplied) alpha, as ImGui blends: channels above the alpha
    // (additive colours) are clamped to full intensity.
    ImVec4 to_imvec4() const;
    ImU32 to_u32() const;
    bool operator==(const Color&) const = default;
};

// `top` painted over the opaque `bottom` as ImGui blends it (straight alpha, additive
// channels clamped as in to_imvec4): the colour that shows.
Color composite(Color top, Color bottom);
// The WCAG contrast ratio of two opaque colours (1 to 21): body text needs 4.5.
double contrast_ratio(Color a, Color b);
inline constexpr double kBodyTextContrast = 4.5;

struct Stroke {
    float width = 0;
    Color color = Color::transparent();
    bool operator==(const Stroke&) const = default;
};

// One widget state: its outline, its foreground stroke (check marks, arrows, icon lines),
// its fill and weak fill, and its corner radius and expansion.
struct WidgetVisuals {
    Stroke outline;
    Stroke fg_stroke;
    Color fill;
    Color weak_fill;
    float rounding = 8;
    float expansion = 0;
};

struct Shadow {
    ImVec2 offset{0, 0};
    float blur = 0;
    Color color = Color::transparent();
};

struct Visuals {
    bool dark = true;
    Color panel_fill;         // panels and windows
    Color extreme_bg;         // text fields and other recessed areas
    Color faint_bg;           // alternate rows
    Color code_bg;
    Color text;               // every text
    Color weak_text;          // dimmed text
    Color hyperlink;
    Color selection_fill;
    Stroke selection_outline;
    Color warn_text;
    Color error_text;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    float window_rounding = 10;
    float menu_rounding = 8;
    Stroke window_outline;
    Shadow window_shadow;
    Shadow popup_shadow;
    Color text_cursor;
    float text_cursor_width = 2;
    float text_cursor_on = 0.5f;   // seconds shown, then hidden as long
    float resize_grip = 12;
    float clip_margin = 3;
};

// The accent of each theme.
inline constexpr Color kDarkAccent = Color::rgb(0x5ADCFF);
inline constexpr Color kLightAccent = Color::rgb(0x5B3FA6);

Visuals build_visuals(bool light);

// Writes the visuals into an ImGui style: colours (premultiplied converted), roundings,
// border sizes. Sizes are in points.
void apply_visuals(const Visuals& visuals, ImGuiStyle& style);

// The visuals in force (dark or light, or a bar's inside a BarStyle), for the widget
// helpers; set_current_visuals is the theme's, when it switches.
const Visuals& current_visuals();
void set_current_visuals(const Visuals& visuals);

// The bar style for one panel's contents: the dark visuals (in either theme) with the bar's
// fill F and hover fill H. Restores the previous style when it goes out of scope.
class BarStyle {
public:
    BarStyle(Color fill, Color hover_fill);
    ~BarStyle();
    BarStyle(const BarStyle&) = delete;
    BarStyle& operator=(const BarStyle&) = delete;

private:
    ImGuiStyle saved_;
    const Visuals* saved_visuals_;
    Visuals bar_;
};
Visuals bar_visuals(Color fill, Color hover_fill);

// Puts the dark or light visuals in force: ImGui's style and the current visuals. What the
// window calls when the desktop's preference is known or changes.
void apply_theme(bool light);

}  // namespace sf::app::chrome
