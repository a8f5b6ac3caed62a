#include "ui/tab_strip.hpp"

namespace sf::app::ui {

void title_bar(PanelContext&) {
    // The tab strip and the window's controls come with the chrome; until then the bar is
    // empty.
}

}  // namespace sf::app::ui
