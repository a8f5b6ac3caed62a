#pragma once
// The profiles section's refresh and field rules are the core's, over the section's
// ProfilesView; the section and the frame loop name them from here.

#include "sf/application/profiles_view.hpp"
#include "chrome/side_panel_state.hpp"

namespace sf::app::chrome {

using application::create_request;
using application::kProfilesRefreshInterval;
using application::refresh_profiles_view;
using application::rename_request;

}  // namespace sf::app::chrome
