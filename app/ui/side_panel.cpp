#include "ui/side_panel.hpp"

namespace sf::app::ui {

// The sections come with the chrome.
void side_panel(PanelContext&) {}

}  // namespace sf::app::ui
