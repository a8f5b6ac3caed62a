#pragma once
// The profiles section's rules: the once-a-second refresh of the list and of the marks of
// the profiles open in some window, and the rules of its rename and new-profile fields.
// Main thread only; the time is passed in.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sf/domain/profile_service.hpp"

namespace sf::application {

inline constexpr std::chrono::seconds kProfilesRefreshInterval{1};

// What the section shows besides the profile service's list, and when it last looked.
struct ProfilesRefresh {
    std::optional<std::chrono::steady_clock::time_point> last_refresh;  // none: refresh on the next frame
    std::set<std::string> open_profiles;                  // ids open in some window
};

// The refresh step of each frame: while the section is shown in a window that is not
// private, at most once a second, reloads the list (a failure is logged and the old list
// stays) and rebuilds the open marks. Returns, while the section is shown there, the time
// until the next refresh is due, for the caller to ask for a frame then; it asks on every
// frame, since the window keeps only its earliest repaint request and a shorter one
// overtakes it. None while there is nothing to refresh.
std::optional<std::chrono::steady_clock::duration> refresh_profiles_view(ProfilesRefresh& view,
                                                                        domain::ProfileService& service,
                                                                        bool section_shown, bool private_window,
                                                                        std::chrono::steady_clock::time_point now);

// The trimmed rename text when the Rename button is enabled: not blank and not the
// current name.
std::optional<std::string> rename_request(const std::optional<std::string>& rename, std::string_view current_name);
// The trimmed new-profile name when the Add button is enabled: not blank.
std::optional<std::string> create_request(std::string_view new_name);

}  // namespace sf::application
