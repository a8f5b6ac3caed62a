#pragma once
// The site-information pop-up of the active tab's page.

#include "ui/panel.hpp"

namespace sf::app::ui {

// Draws the pop-up; false when its close button was clicked.
bool site_info_popup(PanelContext& panel, const SiteInfo& info);

}  // namespace sf::app::ui
