#include "ui/update_banner.hpp"

namespace sf::app::ui {

// The banner's texts and buttons come with the chrome.
void update_banner(PanelContext&) {}

}  // namespace sf::app::ui
