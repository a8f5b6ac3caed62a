#pragma once
// Carrying out the user's actions, and the window operations they share with the frame
// loop. Main thread only; nothing here returns a failure to the code that queued the
// action: failures become the window's notice or an install status line.

#include <optional>
#include <string_view>

#include "sf/application/extension_installs.hpp"
#include "sf/domain/settings.hpp"
#include "chrome/actions.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

// Carries out one action completely. A private window refuses the bookmark, sync,
// extension, user-script and profile actions with "Not available in a private window."
// (a plain notice, not logged) and ignores tear-off.
void apply_action(AppState& state, Action action);

// application::extension_install_source over the disk.
std::optional<application::InstallSource> extension_install_source(std::string_view text);
// Does what the install queue said: sets the status line and starts the install it names as
// a job whose result the frame takes.
void take_install_step(AppState& state, application::ExtensionInstallQueue::Step step);
using application::kExtensionSourceHint;

// Replaces the settings in force (with a new change time), saves them and, when that
// worked, hands the blocker's part on and reloads the active tab (once a changed blocker
// decision is in force). A failed save leaves the blocker and the page alone.
std::expected<void, base::AppError> apply_settings(AppState& state, domain::Settings settings);

}  // namespace sf::app::chrome
