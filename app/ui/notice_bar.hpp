#pragma once
// The notice bar along the bottom edge: the window's single message (an error, a refusal,
// an update message, a download's progress or result).

#include "ui/panel.hpp"

namespace sf::app::ui {

// Drawn inside the bar at the bottom of the window while a notice is set; true when the
// user dismissed it.
bool notice_bar(PanelContext& panel, const Notice& notice);

}  // namespace sf::app::ui
