#pragma once
// The update banner, shown while an update is available, installing or installed.

#include "chrome/panel.hpp"

namespace sf::app::chrome {

// Drawn inside a bar at the top of the window, under the bookmarks bar.
void update_banner(PanelContext& panel);

}  // namespace sf::app::chrome
