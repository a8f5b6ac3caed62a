/*
 * Paints a profile's avatar: a filled disc in one of eight colours, with the name's first
 * character upper-cased and centred on it, over an invisible button that reports clicks, hovering
 * and the square's screen rectangle. profile_color chooses the colour, avatar_fill darkens it
 * while hovered, avatar_initial takes the first character, and paint_profile_avatar puts them
 * together.
 */
#include "chrome/avatar.hpp"

#include <array>

#include "sf/base/text.hpp"
#include "platform/fonts.hpp"

namespace sf::app::chrome {


namespace {

constexpr std::array<Color, 8> kProfileColors = {
    Color::rgb(0x7c5cd6), Color::rgb(0xd64f8c), Color::rgb(0x2e9cca), Color::rgb(0x3fa86b),
    Color::rgb(0xe08a2c), Color::rgb(0xc9483c), Color::rgb(0x4b6cd1), Color::rgb(0x6b7280),
};

}  // namespace

// Masking with 7 keeps the low three bits, so any byte is a valid index: 10 gives entry 2 and 255
// gives entry 7.
Color profile_color(std::uint8_t color) noexcept { return kProfileColors[color & 7u]; }

Color avatar_fill(std::uint8_t color, bool hovered) noexcept {
    const Color c = profile_color(color);
    return hovered ? c.times(0.85f) : c;
}

std::string avatar_initial(std::string_view name) {
    if (name.empty()) return {};
    std::size_t end = 0;
    // end is advanced past the first code point, so a character of several bytes is kept whole
    // instead of being cut at its first byte.
    base::next_code_point(name, end);
    return base::unicode_upper(name.substr(0, end));
}

AvatarResponse paint_profile_avatar(const domain::Profile& profile, float size) {
    AvatarResponse response;
    // The profile id scopes the shared "##avatar" label, so several avatars in one window get
    // distinct IDs; the item queries below still refer to the button after PopID.
    ImGui::PushID(profile.id.c_str());
    response.clicked = ImGui::InvisibleButton("##avatar", ImVec2(size, size));
    ImGui::PopID();
    response.hovered = ImGui::IsItemHovered();
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    // A clipped avatar still reports its click, hover and rectangle, but draws nothing.
    if (!ImGui::IsItemVisible()) return response;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
    dl->AddCircleFilled(centre, size * 0.5f, avatar_fill(profile.color, response.hovered).to_u32(), 32);
    const std::string initial = avatar_initial(profile.name);
    if (!initial.empty()) {
        const float text_points = size * 0.55f;
        ImFont* face = platform::font(platform::TextStyle::Body);
        if (!face) face = ImGui::GetFont();
        // For example, a 32-point square gives 17.6-point text, centred on the disc by half its
        // measured extent.
        const ImVec2 extent = face->CalcTextSizeA(text_points, FLT_MAX, 0, initial.c_str());
        dl->AddText(face, text_points, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2),
                    IM_COL32(255, 255, 255, 255), initial.c_str());
    }
    return response;
}

}  // namespace sf::app::chrome
