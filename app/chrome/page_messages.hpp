#pragma once
// The window's side of the page-message path: each text a page posted, in arrival order,
// is read, checked against the per-run token and answered through the page's reply hook.
// The window answers the blocker's element-hiding requests; everything else is dropped
// until the extension runtime answers it.

#include <string>

#include "sf/webengine/web_engine_events.hpp"

namespace sf::app::chrome {

struct AppState;

void handle_page_message(AppState& state, const webengine::PageOwner& page, const std::string& text);

}  // namespace sf::app::chrome
