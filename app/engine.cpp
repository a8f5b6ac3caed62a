/*
 * Releases the views a real WebKit engine is holding, and only logs when that fails; any other
 * engine is left untouched.
 */
#include "engine.hpp"

#include "sf/base/log.hpp"

namespace sf::app {

void release_held_views(BrowserEngine& engine) {
    auto* webkit = dynamic_cast<WebKitEngine*>(&engine);
    if (!webkit || !webkit->holding_views()) return;
    if (auto made = webkit->release_views(); !made) {
        base::logger("sailingFireflies::bootstrap")->error("could not open the first tab: {}", made.error().display());
    }
}

}  // namespace sf::app
