/*
 * Hands a page's posted text to the extensions' dispatcher, together with the window's per-run
 * token, its blocker, and a reply hook that posts JSON back to a page through the browser engine.
 */
#include "chrome/page_messages.hpp"

#include "sf/extensions/page_messages.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

void handle_page_message(AppState& state, const webengine::PageOwner& page, const std::string& text) {
    BrowserEngine& engine = state.browser->engine();
    const extensions::PageMessageContext context{
        state.token, &state.blocker.blocker,
        [&engine](const webengine::PageOwner& to, const std::string& json) { engine.post_to_page(to, json); }};
    extensions::dispatch_page_message(page, text, context);
}

}  // namespace sf::app::chrome
