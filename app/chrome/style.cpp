/*
 * Builds the chrome's dark, light and bar visual settings, converts their premultiplied colours
 * into ImGui's straight-alpha form, and writes them into an ImGuiStyle. build_visuals produces a
 * Visuals table, apply_visuals maps it onto ImGui colours, roundings and border sizes, and
 * apply_theme does both and records the table for the widget helpers. Two file-level globals hold
 * the visuals in force: the theme's copy, and a pointer that a live BarStyle sets to its own table
 * and restores on destruction. current_visuals reads the pointer first, so widget code inside a
 * BarStyle sees the bar's colours while the theme's copy stays untouched.
 */
#include "chrome/style.hpp"

#include <algorithm>
#include <cmath>

namespace sf::app::chrome {
namespace {

// Multiplies then rounds and clamps to 0..255, so a factor above 1 saturates at 255 rather than
// wrapping. For example, a channel of 90 at f = 0.6 gives 54.
std::uint8_t scale_channel(std::uint8_t c, float f) {
    const float v = std::round(static_cast<float>(c) * f);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Share of the background blended into text for weak_text: 0.3 keeps 70 % of the text colour.
constexpr float kWeakTextMix = 0.3f;

// The theme's visuals, dark until apply_theme or set_current_visuals replaces them; built at
// static initialisation so current_visuals has a valid table before any theme is applied.
Visuals g_current = build_visuals(false);
// Non-null only while a BarStyle is alive; it then points at that BarStyle's own table and takes
// precedence over g_current.
const Visuals* g_current_ptr = nullptr;

// Every state gets rounding 8; weak_fill falls back to fill, so only a state given `weak` paints
// its buttons differently from its fill.
WidgetVisuals widget(Stroke outline, Stroke fg, Color fill, float expansion = 0, std::optional<Color> weak = {}) {
    WidgetVisuals w;
    w.outline = outline;
    w.fg_stroke = fg;
    w.fill = fill;
    w.weak_fill = weak.value_or(fill);
    w.rounding = 8;
    w.expansion = expansion;
    return w;
}

// Channel-wise linear blend, alpha included: t = 0 gives `a`, t = 1 gives `b`. For example,
// channels 200 and 100 at t = 0.3 give 170.
Color mix(Color a, Color b, float t) {
    auto ch = [&](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) * (1 - t) + static_cast<float>(y) * t));
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

}  // namespace

// Because the colour is premultiplied, scaling all four channels by the same factor keeps it a
// valid premultiplied colour that is simply more transparent.
Color Color::times(float f) const {
    return {scale_channel(r, f), scale_channel(g, f), scale_channel(b, f), scale_channel(a, f)};
}

ImVec4 Color::to_imvec4() const {
    // A fully transparent colour is returned as all zeros; this also avoids dividing by a zero
    // alpha below.
    if (a == 0) return ImVec4(0, 0, 0, 0);
    const float alpha = static_cast<float>(a) / 255.0f;
    // Undoes the premultiplication: for example (64, 0, 0, 128) gives red 0.251 / 0.502 = 0.5. A
    // channel larger than the alpha would exceed 1 and is clamped to full intensity.
    auto straight = [&](std::uint8_t c) { return std::min(1.0f, static_cast<float>(c) / 255.0f / alpha); };
    return ImVec4(straight(r), straight(g), straight(b), alpha);
}

ImU32 Color::to_u32() const { return ImGui::ColorConvertFloat4ToU32(to_imvec4()); }

// Re-multiplies the straight colour by its alpha and adds the bottom weighted by 1 − alpha, so the
// result matches what ImGui shows. It is always opaque, and a fully transparent `top` leaves
// `bottom` unchanged.
Color composite(Color top, Color bottom) {
    const ImVec4 straight = top.to_imvec4();
    const float a = straight.w;
    auto ch = [&](float c, std::uint8_t under) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(c * a * 255.0f + under * (1 - a), 0.0f, 255.0f)));
    };
    return {ch(straight.x, bottom.r), ch(straight.y, bottom.g), ch(straight.z, bottom.b), 255};
}

// Linearises each sRGB channel, weights it into relative luminance and divides the lighter
// colour's luminance plus 0.05 by the darker's. The argument order does not matter; white against
// black gives 1.05 / 0.05 = 21, and identical colours give 1. Alpha is ignored.
double contrast_ratio(Color a, Color b) {
    auto linear = [](std::uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto luminance = [&](Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Visuals build_visuals(bool light) {
    Visuals v;
    v.dark = !light;
    const Color accent = light ? kLightAccent : kDarkAccent;
    const Color black = Color::rgb(0x000000);
    const Color white = Color::rgb(0xFFFFFF);
    // A zero-width transparent outline: the dark inactive state uses it, so that state draws no
    // outline.
    const Stroke none{0, Color::transparent()};
    // Only the palette differs between the themes; the settings after the branch are shared and
    // derive from what the branch chose.
    if (!light) {
        v.panel_fill = Color::rgb(0x1C1430);
        v.extreme_bg = Color::rgb(0x140E24);
        v.faint_bg = Color::rgb(0x2A1F47);
        v.code_bg = Color::rgb(0x404040);
        v.text = Color::rgb(0xECE7FF);
        v.warn_text = Color::rgb(0xFF8F00);
        // Red text on the dark panels needs more light than #FF0000 to be read.
        v.error_text = Color::rgb(0xFF5C5C);
        v.noninteractive = widget({1, Color::rgb(0x2F2350)}, {1, Color::rgb(0x8C8C8C)}, Color::rgb(0x1B1B1B));
        v.inactive = widget(none, {1, Color::rgb(0xB4B4B4)}, Color::rgb(0x2A1F47));
        v.hovered = widget({1, accent.times(0.6f)}, {1.5f, Color::rgb(0xF0F0F0)}, Color::rgb(0x2A1F47), 1);
        v.active = widget({1, white}, {2, white}, accent.times(0.5f), 1);
        v.open = widget({1, Color::rgb(0x3C3C3C)}, {1, Color::rgb(0xD2D2D2)}, Color::rgb(0x1B1B1B), 0,
                        Color::rgb(0x2D2D2D));
        v.window_shadow = {{10, 20}, 15, {0, 0, 0, 96}};
        v.text_cursor = Color::rgb(0xC0DEFF);
    } else {
        v.panel_fill = Color::rgb(0xFAF8FF);
        v.extreme_bg = Color::rgb(0xFFFFFF);
        v.faint_bg = Color::rgb(0xEFEAFF);
        v.code_bg = Color::rgb(0xE6E6E6);
        v.text = Color::rgb(0x241B3D);
        // Orange and red dark enough to be read on the light panels.
        v.warn_text = Color::rgb(0xA34000);
        v.error_text = Color::rgb(0xC40000);
        v.noninteractive = widget({1, Color::rgb(0xE6E0F5)}, {1, Color::rgb(0x505050)}, Color::rgb(0xF8F8F8));
        v.inactive = widget({1, Color::rgb(0xE0D9F3)}, {1, Color::rgb(0x3C3C3C)}, Color::rgb(0xEFEAFF));
        v.hovered = widget({1, accent.times(0.6f)}, {1.5f, black}, Color::rgb(0xEFEAFF), 1);
        v.active = widget({1, black}, {2, black}, accent.times(0.5f), 1);
        v.open = widget({1, Color::rgb(0xA0A0A0)}, {1, black}, Color::rgb(0xDCDCDC));
        v.window_shadow = {{10, 20}, 15, {0, 0, 0, 25}};
        v.text_cursor = Color::rgb(0x00537D);
    }
    v.hyperlink = accent;
    v.selection_fill = accent.times(0.35f);
    v.selection_outline = {1, accent};
    // Dimmed text: towards the panel, but still readable on it and on the faint rows.
    v.weak_text = mix(v.text, v.panel_fill, kWeakTextMix);
    v.window_rounding = 10;
    v.menu_rounding = 8;
    // Panels share the non-interactive widgets' outline, and the popup shadow below reuses the
    // window shadow's colour with a smaller offset and blur.
    v.window_outline = v.noninteractive.outline;
    v.popup_shadow = {{6, 10}, 8, v.window_shadow.color};
    v.text_cursor_width = 2;
    v.text_cursor_on = 0.5f;
    v.resize_grip = 12;
    v.clip_margin = 3;
    return v;
}

void apply_visuals(const Visuals& v, ImGuiStyle& style) {
    // What the table leaves open keeps ImGui's own value for the theme.
    style = ImGuiStyle();
    if (v.dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    auto set = [&](ImGuiCol col, Color c) { style.Colors[col] = c.to_imvec4(); };
    set(ImGuiCol_Text, v.text);
    set(ImGuiCol_TextDisabled, v.weak_text);
    set(ImGuiCol_WindowBg, v.panel_fill);
    set(ImGuiCol_ChildBg, Color::transparent());
    set(ImGuiCol_PopupBg, v.panel_fill);
    // ImGui draws every frame's border in one colour: the resting widgets' outline where
    // they have one, else the panels' outline.
    const Color border = v.inactive.outline.width > 0 ? v.inactive.outline.color : v.window_outline.color;
    set(ImGuiCol_Border, border);
    set(ImGuiCol_BorderShadow, Color::transparent());
    set(ImGuiCol_FrameBg, v.extreme_bg);
    set(ImGuiCol_FrameBgHovered, v.extreme_bg);
    set(ImGuiCol_FrameBgActive, v.extreme_bg);
    set(ImGuiCol_TitleBg, v.panel_fill);
    set(ImGuiCol_TitleBgActive, v.panel_fill);
    set(ImGuiCol_TitleBgCollapsed, v.panel_fill);
    set(ImGuiCol_MenuBarBg, v.panel_fill);
    set(ImGuiCol_ScrollbarBg, Color::transparent());
    set(ImGuiCol_ScrollbarGrab, v.inactive.fill);
    set(ImGuiCol_ScrollbarGrabHovered, v.hovered.fill);
    set(ImGuiCol_ScrollbarGrabActive, v.active.fill);
    set(ImGuiCol_CheckMark, v.inactive.fg_stroke.color);
    set(ImGuiCol_SliderGrab, v.inactive.fg_stroke.color);
    set(ImGuiCol_SliderGrabActive, v.active.fill);
    // Buttons paint their weak fill; it equals the fill except in the open state.
    set(ImGuiCol_Button, v.inactive.weak_fill);
    set(ImGuiCol_ButtonHovered, v.hovered.weak_fill);
    set(ImGuiCol_ButtonActive, v.active.weak_fill);
    set(ImGuiCol_Header, v.selection_fill);
    set(ImGuiCol_HeaderHovered, v.hovered.fill);
    set(ImGuiCol_HeaderActive, v.active.fill);
    set(ImGuiCol_Separator, v.noninteractive.outline.color);
    set(ImGuiCol_SeparatorHovered, v.hovered.outline.color);
    set(ImGuiCol_SeparatorActive, v.active.outline.color);
    set(ImGuiCol_ResizeGrip, v.inactive.fill);
    set(ImGuiCol_ResizeGripHovered, v.hovered.fill);
    set(ImGuiCol_ResizeGripActive, v.active.fill);
    set(ImGuiCol_Tab, v.inactive.fill);
    set(ImGuiCol_TabHovered, v.hovered.fill);
    set(ImGuiCol_TabActive, v.active.fill);
    set(ImGuiCol_TabUnfocused, v.inactive.fill);
    set(ImGuiCol_TabUnfocusedActive, v.panel_fill);
    set(ImGuiCol_TableHeaderBg, v.faint_bg);
    set(ImGuiCol_TableBorderStrong, v.noninteractive.outline.color);
    set(ImGuiCol_TableBorderLight, v.noninteractive.outline.color);
    set(ImGuiCol_TableRowBg, Color::transparent());
    set(ImGuiCol_TableRowBgAlt, v.faint_bg);
    set(ImGuiCol_TextSelectedBg, v.selection_fill);
    set(ImGuiCol_DragDropTarget, v.hyperlink);
    set(ImGuiCol_NavHighlight, v.selection_outline.color);

    // Frames, child windows, scrollbars, grabs and tabs all take the inactive state's rounding,
    // which widget() fixes at 8.
    style.WindowRounding = v.window_rounding;
    style.ChildRounding = v.inactive.rounding;
    style.PopupRounding = v.menu_rounding;
    style.FrameRounding = v.inactive.rounding;
    style.ScrollbarRounding = v.inactive.rounding;
    style.GrabRounding = v.inactive.rounding;
    style.TabRounding = v.inactive.rounding;
    style.WindowBorderSize = v.window_outline.width;
    style.PopupBorderSize = v.window_outline.width;
    style.ChildBorderSize = v.noninteractive.outline.width;
    // A zero inactive outline width (the dark theme) turns frame and tab borders off entirely, not
    // merely makes them transparent.
    style.FrameBorderSize = v.inactive.outline.width;
    style.TabBorderSize = v.inactive.outline.width;
}

// Returns a reference into a global or into a BarStyle, so it is only valid until the theme is set
// again or that BarStyle ends.
const Visuals& current_visuals() { return g_current_ptr ? *g_current_ptr : g_current; }

void set_current_visuals(const Visuals& visuals) {
    g_current = visuals;
    // Clears the bar pointer as well, so a theme set while a BarStyle is alive takes effect at
    // once. That BarStyle's destructor then restores the pointer it saved.
    g_current_ptr = nullptr;
}

Visuals bar_visuals(Color fill, Color hover_fill) {
    // Always starts from the dark table, whichever theme is in force, and overrides only the text,
    // fields, outlines and fills the bar needs.
    Visuals v = build_visuals(false);
    const Color field = Color::rgb(0x171126);
    const Stroke outline{1, Color::rgb(0x3F3270)};
    v.text = Color::rgb(0xE9E4FF);
    v.weak_text = mix(v.text, fill, kWeakTextMix);
    v.noninteractive.fg_stroke = {1, Color::rgb(0xB9B0D8)};
    v.panel_fill = fill;
    v.extreme_bg = field;
    v.inactive.fill = field;
    // Resting buttons paint nothing, so the bar's fill shows through until hover paints
    // `hover_fill`.
    v.inactive.weak_fill = Color::transparent();
    v.inactive.outline = outline;
    v.hovered.fill = field;
    v.hovered.weak_fill = hover_fill;
    v.hovered.outline = outline;
    v.active.outline = {1, kDarkAccent};
    v.selection_outline = {1, kDarkAccent};
    return v;
}

// Members initialise in declaration order: the style and the previous pointer are saved before
// bar_ is built, and g_current_ptr is set only after the style is written.
BarStyle::BarStyle(Color fill, Color hover_fill)
    : saved_(ImGui::GetStyle()), saved_visuals_(g_current_ptr), bar_(bar_visuals(fill, hover_fill)) {
    apply_visuals(bar_, ImGui::GetStyle());
    // Points at the member, which is why copying is deleted: a copy would leave the global
    // pointing at a table that may no longer exist.
    g_current_ptr = &bar_;
}

BarStyle::~BarStyle() {
    // Restores the exact saved style and pointer, so nested BarStyles unwind correctly only when
    // they are destroyed in reverse order of construction, as scoped objects are.
    ImGui::GetStyle() = saved_;
    g_current_ptr = saved_visuals_;
}

void apply_theme(bool light) {
    // ImGui's style and the recorded visuals are set from the same table, so helpers that read
    // current_visuals agree with what ImGui paints.
    const Visuals visuals = build_visuals(light);
    apply_visuals(visuals, ImGui::GetStyle());
    set_current_visuals(visuals);
}

}  // namespace sf::app::chrome
