#pragma once
// The title bar of the undecorated window with the tab strip.

#include "chrome/panel.hpp"

namespace sf::app::chrome {

// Drawn inside the first bar at the top of the window (transparent, margins 8, 8, 6, 0).
void title_bar(PanelContext& panel);

}  // namespace sf::app::chrome
