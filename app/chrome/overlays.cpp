/*
 * Turns this frame's floating ImGui windows into pixel rectangles that the web view must leave
 * uncovered. `float_over_page` records the current window's id in a set shared by the whole frame.
 * `collect_overlays` then walks every active, visible top-level window and keeps the tooltips, the
 * pop-ups and the marked windows. It hands each of them to `rounded_cover`, which splits the
 * window into strips around its rounded corners and clips them to the page. `collect_overlays`
 * empties the set, so a window must mark itself again in every frame before that call.
 */
#include "chrome/overlays.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace sf::app::chrome {

namespace {

// The windows marked in this frame (ImGui ids, which stay the same from frame to frame).
std::unordered_set<ImGuiID>& marked() {
    static std::unordered_set<ImGuiID> ids;
    return ids;
}

// Whole pixels that cover the window: its edge pixels must not show the page.
std::int32_t pixels(double value) {
    // NaN is the only value unequal to itself, and it maps to 0; every other value, infinities
    // included, is clamped to the int32 range first, since casting an out-of-range double is
    // undefined.
    if (!(value == value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// A pixel rectangle from its edges, when it is not empty.
void add_rect(std::vector<webengine::ViewRect>& out, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    // A zero or negative width or height adds nothing, so a strip that clipping leaves without
    // overlap is dropped.
    if (x1 <= x0 || y1 <= y0) return;
    out.push_back(webengine::ViewRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                      static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
}

}  // namespace

std::vector<webengine::ViewRect> rounded_cover(ImVec2 min, ImVec2 max, float rounding, ImVec2 page_min,
                                               ImVec2 page_max, float scale) {
    std::vector<webengine::ViewRect> out;
    const std::int64_t x0 = pixels(std::floor(double{min.x} * scale)), y0 = pixels(std::floor(double{min.y} * scale));
    const std::int64_t x1 = pixels(std::ceil(double{max.x} * scale)), y1 = pixels(std::ceil(double{max.y} * scale));
    const std::int64_t left = pixels(std::floor(double{page_min.x} * scale));
    const std::int64_t top = pixels(std::floor(double{page_min.y} * scale));
    const std::int64_t right = pixels(std::ceil(double{page_max.x} * scale));
    const std::int64_t bottom = pixels(std::ceil(double{page_max.y} * scale));
    // A window that is still empty after its edges are rounded outward to whole pixels has nothing
    // to cover.
    if (x1 <= x0 || y1 <= y0) return out;
    const auto clipped = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        add_rect(out, std::max(a, left), std::max(b, top), std::min(c, right), std::min(d, bottom));
    };
    // The radius is capped at half the shorter side, so the rows from the top and the bottom never
    // cross. Example: rounding 6 at scale 2 on a window 100 by 40 pixels gives radius 12, hence 12
    // rounded rows at each end.
    const double radius = std::clamp(double{rounding} * scale, 0.0, static_cast<double>(std::min(x1 - x0, y1 - y0)) / 2);
    const auto rows = static_cast<std::int64_t>(radius);
    for (std::int64_t i = 0; i < rows; ++i) {
        // How far in from the side the rounded edge runs at the middle of this pixel row.
        const double dy = radius - (static_cast<double>(i) + 0.5);
        // For radius 12, row 0 has dy 11.5 and inset round(12 − √(144 − 132.25)) = round(8.57) = 9
        // pixels on each side.
        const auto inset = static_cast<std::int64_t>(std::lround(radius - std::sqrt(radius * radius - dy * dy)));
        clipped(x0 + inset, y0 + i, x1 - inset, y0 + i + 1);
        clipped(x0 + inset, y1 - i - 1, x1 - inset, y1 - i);
    }
    // The straight middle between the rounded rows spans the full width; with no rounding it is
    // the whole window.
    clipped(x0, y0 + rows, x1, y1 - rows);
    return out;
}

void float_over_page() {
    if (ImGuiWindow* window = ImGui::GetCurrentWindowRead()) marked().insert(window->ID);
}

std::vector<webengine::ViewRect> collect_overlays(ImVec2 page_min, ImVec2 page_max, float scale) {
    std::vector<webengine::ViewRect> out;
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return out;
    for (ImGuiWindow* window : context->Windows) {
        // Child windows are skipped; only top-level windows are counted.
        if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        const bool floating = (window->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) != 0 ||
                              marked().contains(window->ID);
        if (!floating) continue;
        const ImRect r = window->Rect();
        const std::vector<webengine::ViewRect> cover =
            rounded_cover(r.Min, r.Max, window->WindowRounding, page_min, page_max, scale);
        out.insert(out.end(), cover.begin(), cover.end());
    }
    // The marks are cleared here, so a window counts only in the frames in which it called
    // `float_over_page`.
    marked().clear();
    return out;
}

}  // namespace sf::app::chrome
