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
    if (!(value == value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

void float_over_page() {
    if (ImGuiWindow* window = ImGui::GetCurrentWindowRead()) marked().insert(window->ID);
}

std::vector<webengine::ViewRect> collect_overlays(ImVec2 page_min, ImVec2 page_max, float scale) {
    std::vector<webengine::ViewRect> out;
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return out;
    for (ImGuiWindow* window : context->Windows) {
        if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        const bool floating = (window->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) != 0 ||
                              marked().contains(window->ID);
        if (!floating) continue;
        const ImRect r = window->Rect();
        const float left = std::max(r.Min.x, page_min.x), top = std::max(r.Min.y, page_min.y);
        const float right = std::min(r.Max.x, page_max.x), bottom = std::min(r.Max.y, page_max.y);
        if (right <= left || bottom <= top) continue;
        const std::int32_t x0 = pixels(std::floor(double{left} * scale));
        const std::int32_t y0 = pixels(std::floor(double{top} * scale));
        const std::int32_t x1 = pixels(std::ceil(double{right} * scale));
        const std::int32_t y1 = pixels(std::ceil(double{bottom} * scale));
        if (x1 <= x0 || y1 <= y0) continue;
        out.push_back(webengine::ViewRect{x0, y0, static_cast<std::uint32_t>(std::int64_t{x1} - x0),
                                               static_cast<std::uint32_t>(std::int64_t{y1} - y0)});
    }
    marked().clear();
    return out;
}

}  // namespace sf::app::chrome
