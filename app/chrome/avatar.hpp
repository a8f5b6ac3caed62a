#pragma once
// A profile's avatar: a disc in the profile's colour with the first letter of its name,
// used by the toolbar's profile button and the profiles section.

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "sf/domain/profiles.hpp"
#include "chrome/style.hpp"

namespace sf::app::chrome {

// The profile colours, by the profile's colour number (masked to 0-7).
Color profile_color(std::uint8_t color) noexcept;
// The disc's fill: the profile colour, each channel times 0.85 while hovered.
Color avatar_fill(std::uint8_t color, bool hovered) noexcept;
// The first character of the name, upper-cased by the Unicode rules (maybe more than one
// character); empty for an empty name.
std::string avatar_initial(std::string_view name);

struct AvatarResponse {
    bool clicked = false;
    bool hovered = false;
    ImVec2 min, max;  // the square, screen points
};

// Takes a size × size square at the cursor (it senses clicks and hovering) and paints the
// avatar in it; callers attach the click and a hover text.
AvatarResponse paint_profile_avatar(const domain::Profile& profile, float size);

}  // namespace sf::app::chrome
