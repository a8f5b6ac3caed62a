#pragma once
// The side panel along the right edge: history, bookmarks, sync, extensions, profiles
// and about, one section at a time, under a header of section tabs and a close button.

#include <cstdint>

#include "sf/application/actions.hpp"
#include "chrome/panel.hpp"

namespace sf::app::chrome {

// Drawn inside the side panel while a section is shown (app.panel_section holds one).
void side_panel(PanelContext& panel);
// What side_panel draws, from the parts of the panel context it needs.
void side_panel(const AppState& app, ChromeState& chrome, application::ActionQueue& actions);

// The header: the six section tabs (wrapping when the panel is narrow) and the close
// button, then a separator. A click on another tab, or on the close button, queues
// TogglePanel.
void side_panel_header(application::PanelSection section, application::ActionQueue& actions);

}  // namespace sf::app::chrome
