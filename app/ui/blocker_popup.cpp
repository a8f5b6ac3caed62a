#include "ui/blocker_popup.hpp"

namespace sf::app::ui {

// Drawn with the ad blocker; until then nothing opens it.
bool blocker_popup(PanelContext&, const BlockerPopupState&, std::string_view) { return true; }

}  // namespace sf::app::ui
