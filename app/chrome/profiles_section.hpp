#pragma once
// The side panel's Profiles section: this window's profile with its rename field and
// colour swatches, the other profiles with their open marks, Open and Remove (after a
// confirmation), and a new profile. It only queues profile actions; the window's `apply`
// runs the profile service and starts the windows.

#include "sf/domain/profile_service.hpp"
#include "sf/application/actions.hpp"
#include "chrome/side_panel_state.hpp"

namespace sf::app::chrome {

void profiles_section(const domain::ProfileService& profiles, ProfilesView& view, application::ActionQueue& actions);

}  // namespace sf::app::chrome
