#include "ui/site_info.hpp"

namespace sf::app::ui {

// Drawn by the chrome; until then nothing opens it.
bool site_info_popup(PanelContext&, const SiteInfo&) { return true; }

}  // namespace sf::app::ui
