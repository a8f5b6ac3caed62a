#include "ui/bookmarks_bar.hpp"

namespace sf::app::ui {

// The bar's buttons come with the chrome.
void bookmarks_bar(PanelContext&) {}

}  // namespace sf::app::ui
