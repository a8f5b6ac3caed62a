#pragma once
// The profiles section's state kept by the window, its once-a-second refresh of the list
// and the open marks, and the rules of its rename and new-profile fields.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sf/domain/profile_service.hpp"

namespace sf::app::ui {

struct ProfilesView {
    // When the list and the marks were last read; none: read them on the next frame.
    std::optional<std::chrono::steady_clock::time_point> last_refresh;
    // Profiles open in some window: this one, and those whose lock another window holds.
    std::set<std::string, std::less<>> open_profiles;
    std::string new_name;
    // The rename field; none until it is first filled with the current name.
    std::optional<std::string> rename;
    // The profile whose removal waits for its confirmation.
    std::optional<std::string> confirm_remove;
};

inline constexpr std::chrono::seconds kProfilesRefreshInterval{1};

// The refresh step of each frame: while the section is shown in a window that is not
// private, at most once a second, reloads the list (a failure is logged and the old list
// stays) and rebuilds the open marks. True when it refreshed: the caller then asks for a
// frame after kProfilesRefreshInterval, so the marks follow other windows.
bool refresh_profiles_view(ProfilesView& view, domain::ProfileService& service, bool section_shown,
                           bool private_window, std::chrono::steady_clock::time_point now);

// The trimmed rename text when the Rename button is enabled: not blank and not the
// current name.
std::optional<std::string> rename_request(const std::optional<std::string>& rename, std::string_view current_name);
// The trimmed new-profile name when the Add button is enabled: not blank.
std::optional<std::string> create_request(std::string_view new_name);

}  // namespace sf::app::ui
