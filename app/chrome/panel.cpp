#include "chrome/panel.hpp"

#include <algorithm>
#include <cfloat>

#include "platform/test_hook.hpp"

namespace sf::app::chrome {


Palette palette_for(bool private_window) noexcept {
    if (private_window) {
        return Palette{{Color::rgb(0x2b2b33), Color::rgb(0x3a3a46), Color::rgb(0x2b2b33), Color::rgb(0x1f1f26),
                        Color::rgb(0x34343f)}};
    }
    // The gradient's right end is a deep teal: tab titles stay readable over it.
    return Palette{{Color::rgb(0x3a246e), Color::rgb(0x5b3fa6), Color::rgb(0x186078), Color::rgb(0x241a3d),
                    Color::rgb(0x3a2c63)}};
}

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

// A bar's left and right margins are equal in every panel frame, so ImGui's horizontal
// window padding carries them; the top and bottom margins are laid out by hand, since
// ImGui pads both ends alike.
void FrameLayout::begin_bar(const char* id, Color fill, Margins margins, float y, bool bottom) {
    const float width = std::max(max_.x - min_.x, 1.0f);
    ImGui::SetNextWindowPos(ImVec2(min_.x, y), ImGuiCond_Always, ImVec2(0, bottom ? 1.0f : 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margins.left, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.to_imvec4());
    ImGui::Begin(id, nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::SetCursorPosY(margins.top);
}

float FrameLayout::end_bar(Margins margins) {
    // Extends the content to the bottom margin below the last item.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY() - spacing + margins.bottom, margins.top));
    ImGui::Dummy(ImVec2(0, 0));
    const float height = ImGui::GetWindowHeight();
    ImGui::End();
    return height;
}

void FrameLayout::begin_right(const char* id, float& width, float min_width) {
    const float available = std::max(max_.x - min_.x, 1.0f);
    width = std::clamp(width, std::min(min_width, available), available);
    const ImVec2 pos(max_.x - width, min_.y);
    const ImVec2 size(width, std::max(max_.y - min_.y, 1.0f));
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    // Not resizable by ImGui: its own resize borders would sit over the handle below and
    // swallow presses on the visible edge, only to be undone by the size set above.
    ImGui::Begin(id, nullptr, kPanelFlags | ImGuiWindowFlags_NoResize);
    ImGui::PopStyleVar();

    // The left edge is a drag handle. Its zone lies in the window's padding, outside the
    // clip rectangle of the window's content, which would leave only its last point
    // hoverable: it gets a clip rectangle of its own.
    constexpr float kHandle = 5;
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::PushClipRect(pos, ImVec2(pos.x + kHandle, pos.y + size.y), false);
    ImGui::SetCursorScreenPos(pos);
    ImGui::InvisibleButton("##resize", ImVec2(kHandle, size.y));
    platform::test_hook::rect("panel", pos, ImVec2(pos.x + size.x, pos.y + size.y));
    platform::test_hook::item("panel edge");
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The width follows the pointer's distance from where the drag began, not the sum of
    // the frames' movements, so a movement that arrives with the press is not lost.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID handle = ImGui::GetID("##resize");
    if (ImGui::IsItemActivated()) storage->SetFloat(handle, width);
    // The release counts too: the last movement may come with it, in the frame that ends
    // the drag. A frame without a known pointer position leaves the width as it is.
    const ImGuiIO& io = ImGui::GetIO();
    if ((ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && ImGui::IsMousePosValid(&io.MousePos) &&
        ImGui::IsMousePosValid(&io.MouseClickedPos[ImGuiMouseButton_Left])) {
        const float moved = io.MousePos.x - io.MouseClickedPos[ImGuiMouseButton_Left].x;
        width = std::clamp(storage->GetFloat(handle, width) - moved, std::min(min_width, available), available);
    }
    ImGui::PopClipRect();
    ImGui::SetCursorPos(cursor);
    max_.x -= size.x;
}

void FrameLayout::end_right() { ImGui::End(); }

}  // namespace sf::app::chrome
