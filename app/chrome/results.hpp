#pragma once
// Results of the chrome's own background work taken in by the frame loop: the Extensions
// section's file picker and the updater's messages (the core window takes the rest).

#include "window/app_state.hpp"

namespace sf::app::chrome {

// The file or folder the Extensions section's picker answered with, installed whatever the
// side panel shows by then; a cancelled picker starts nothing.
void take_picker_answer(AppState& state);
// One updater message, turned into the notice it calls for.
void take_updater_message(AppState& state);
// An updater result: its notice, if it calls for one, in place of the notice of the
// result before it (a failure, then a release found: the failure's notice goes).
void take_update_event(AppState& state, const updater::UpdateEvent& event);

}  // namespace sf::app::chrome
