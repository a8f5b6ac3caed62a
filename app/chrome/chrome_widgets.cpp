/*
 * Small drawing helpers that the title bar, tab strip and toolbar build on, over Dear ImGui. Each
 * tooltip goes through tooltip_at, which measures the text and places it with tooltip_position
 * before the tooltip window opens. The glyph buttons are invisible ImGui buttons: they take the
 * click and hover state, then draw their own dot or frame and a glyph through centred_text.
 * Colours come from the current visuals, or from translucent_white, which turns an alpha into a
 * grey.
 */
#include "chrome/chrome_widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/fonts.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


namespace {

// Standard sRGB transfer curve, rounded to a byte; for example linear 0.002 is below the knee, so
// 0.002 × 12.92 × 255 ≈ 6.6 gives 7.
std::uint8_t srgb_encode(double linear) {
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0), 0L, 255L));
}

// Falls back to the current ImGui font when the platform has no font of that size, so callers
// never get null.
ImFont* font_for(float points) {
    ImFont* f = platform::font_of_size(points);
    return f ? f : ImGui::GetFont();
}

constexpr float kToolbarGlyph = 16;
constexpr float kToolbarButton = 30;
// A tooltip keeps clear of the pointer's arrow (about this tall) and this far from the item.
constexpr float kPointerHeight = 22;
constexpr float kTooltipGap = 4;

}  // namespace

Color translucent_white(std::uint8_t alpha) noexcept {
    const std::uint8_t v = srgb_encode(alpha / 255.0);
    return Color{v, v, v, alpha};
}

ImVec2 tooltip_position(ImVec2 pointer, float item_top, float clear_below, ImVec2 size, ImVec2 display) {
    // Example: pointer (100, 50), clear_below 60, size (80, 20) gives y = max(72, 64) = 72.
    ImVec2 at(pointer.x, std::max(pointer.y + kPointerHeight, clear_below + kTooltipGap));
    if (at.y + size.y > display.y - kTooltipGap) {
        // In that example, with a display 90 high, 92 > 86 flips it above: min(item_top 40, 50) −
        // 4 − 20 = 16.
        at.y = std::min(item_top, pointer.y) - kTooltipGap - size.y;
    }
    at.x = std::min(at.x, display.x - kTooltipGap - size.x);
    // Whole pixels keep the text sharp; the clamps keep the corner on screen even when the tooltip
    // is wider or taller than the display.
    return ImVec2(std::round(std::max(at.x, kTooltipGap)), std::round(std::max(at.y, 0.0f)));
}

namespace {

void tooltip_at(std::string_view text, float item_top, float clear_below) {
    // The text is noted before the pointer check, so it is recorded even when no tooltip can be
    // placed.
    platform::note_text(text);
    const ImGuiIO& io = ImGui::GetIO();
    if (!ImGui::IsMousePosValid(&io.MousePos)) return;
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // The size is worked out ahead because SetNextWindowPos needs it before the tooltip window
    // exists.
    const ImVec2 size(extent.x + 2 * padding.x, extent.y + 2 * padding.y);
    ImGui::SetNextWindowPos(tooltip_position(io.MousePos, item_top, clear_below, size, io.DisplaySize));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    platform::test_hook::item("tooltip");
    ImGui::EndTooltip();
}

}  // namespace

void hover_text(std::string_view text, std::optional<float> clear_below) {
    if (!ImGui::IsItemHovered()) return;
    const float bottom = ImGui::GetItemRectMax().y;
    // An item reached from above never gets a tooltip over itself: the larger of the item's bottom
    // and the caller's line wins.
    tooltip_at(text, ImGui::GetItemRectMin().y, clear_below ? std::max(*clear_below, bottom) : bottom);
}

void show_tooltip(std::string_view text, float clear_below) {
    // Passing the pointer's y as the item top means a flipped tooltip sits just above the pointer.
    tooltip_at(text, ImGui::GetIO().MousePos.y, clear_below);
}

void hover_dot() {
    if (!ImGui::IsItemHovered()) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float radius = 0.55f * std::max(max.x - min.x, max.y - min.y);
    // Drawn before the glyph, so the glyph stays on top of the dot.
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), radius,
                                                translucent_white(46).to_u32(), 24);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

ImVec2 text_extent(std::string_view text, float points) {
    return font_for(points)->CalcTextSizeA(points, FLT_MAX, 0, text.data(), text.data() + text.size());
}

void centred_text(ImDrawList* draw_list, ImVec2 min, ImVec2 max, std::string_view text, float points, Color color) {
    const ImVec2 extent = text_extent(text, points);
    const ImVec2 at(std::round((min.x + max.x - extent.x) / 2), std::round((min.y + max.y - extent.y) / 2));
    draw_list->AddText(font_for(points), points, at, color.to_u32(), text.data(), text.data() + text.size());
}

bool dot_button(const char* id, std::string_view glyph, float points, Color color) {
    const ImVec2 size = text_extent(glyph, points);
    // The hit area is exactly the glyph's extent at this size.
    const bool clicked = ImGui::InvisibleButton(id, size);
    hover_dot();
    centred_text(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), glyph, points, color);
    return clicked;
}

bool toolbar_button(const char* id, std::string_view glyph, std::string_view hover, bool enabled, Color color) {
    // At least 30 pixels square, or larger when the style's frame height is larger.
    const float side = std::max(kToolbarButton, ImGui::GetFrameHeight());
    // The caller's id scopes the shared "##button" label, so buttons sharing a window stay
    // distinct.
    ImGui::PushID(id);
    bool clicked = ImGui::InvisibleButton("##button", ImVec2(side, side));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Visuals& visuals = current_visuals();
    if (enabled && (hovered || ImGui::IsItemActive())) {
        const WidgetVisuals& w = item_visuals(hovered, ImGui::IsItemActive());
        const Color fill = ImGui::IsItemActive() ? w.fill : w.weak_fill;
        if (fill.a > 0) dl->AddRectFilled(min, max, fill.to_u32(), w.rounding);
        if (w.outline.width > 0 && w.outline.color.a > 0) {
            dl->AddRect(min, max, w.outline.color.to_u32(), w.rounding, 0, w.outline.width);
        }
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    Color ink = color.a > 0 ? color : visuals.text;
    // A disabled button ignores the caller's colour.
    if (!enabled) ink = visuals.noninteractive.fg_stroke.color.times(0.6f);
    centred_text(dl, min, max, glyph, kToolbarGlyph, ink);
    hover_text(hover);
    // A click on a disabled button is swallowed here, even though ImGui registered it.
    return enabled && clicked;
}

}  // namespace sf::app::chrome
