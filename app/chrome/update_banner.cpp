#include "chrome/update_banner.hpp"

namespace sf::app::chrome {

// The banner's texts and buttons come with the chrome.
void update_banner(PanelContext&) {}

}  // namespace sf::app::chrome
