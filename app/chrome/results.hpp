#pragma once
// Results of background work taken in by the frame loop: finished extension and user-script
// installs, updater messages and the stores' notices. Each install or updater result is
// taken at most once per frame; a burst is worked off over a few frames.

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

// A finished extension install: the status line, and on success the list (in memory, in
// the engine, in its file); then the next waiting install starts.
void take_extension_install_result(AppState& state);
// The same for user scripts.
void take_user_script_install_result(AppState& state);
// The file or folder the Extensions section's picker answered with, installed whatever the
// side panel shows by then; a cancelled picker starts nothing.
void take_picker_answer(AppState& state);
// One updater message, turned into the notice it calls for.
void take_updater_message(AppState& state);
// An updater result: its notice, if it calls for one, in place of the notice of the
// result before it (a failure, then a release found: the failure's notice goes).
void take_update_event(AppState& state, const updater::UpdateEvent& event);
// Texts the stores want shown (a damaged file set aside), as a plain notice.
void take_store_notices(AppState& state);
// The start's load of history and bookmarks once it has ended: the browser takes it (the
// bookmark edits made meanwhile are saved), the address field's rows are computed again.
void take_loaded_data(AppState& state);
// When the window closes before the load ended: waits for it, so that the last save holds
// the loaded data with what the window added meanwhile.
void finish_loading_data(AppState& state);

}  // namespace sf::app::chrome
