#pragma once
// The updater's results, as the core window shows them: each message the window's
// updater sends is turned into the notice it calls for.

#include "window/app_state.hpp"

namespace sf::app {

// One updater message, turned into the notice it calls for.
void take_updater_message(AppState& state);
// An updater result: its notice, if it calls for one, in place of the notice of the
// result before it (a failure, then a release found: the failure's notice goes).
void take_update_event(AppState& state, const updater::UpdateEvent& event);

}  // namespace sf::app
