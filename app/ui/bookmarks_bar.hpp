#pragma once
// The bookmarks bar, shown while there is at least one bookmark.

#include "ui/panel.hpp"

namespace sf::app::ui {

// Drawn inside the third bar at the top of the window.
void bookmarks_bar(PanelContext& panel);

}  // namespace sf::app::ui
