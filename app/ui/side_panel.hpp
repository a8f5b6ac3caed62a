#pragma once
// The side panel along the right edge: history, bookmarks, sync, extensions, profiles
// and about, one section at a time.

#include "ui/panel.hpp"

namespace sf::app::ui {

// Drawn inside the side panel while a section is shown (app.panel_section != kPanelClosed).
void side_panel(PanelContext& panel);

}  // namespace sf::app::ui
