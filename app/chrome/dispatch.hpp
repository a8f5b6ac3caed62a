#pragma once
// Carrying out the user's actions, and the window operations they share with the frame
// loop. Main thread only; nothing here returns a failure to the code that queued the
// action: failures become the window's notice or an install status line.

#include <optional>
#include <string_view>

#include "sf/application/extension_lists.hpp"
#include "sf/domain/settings.hpp"
#include "chrome/actions.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

// Carries out one action completely. A private window refuses the bookmark, sync,
// extension, user-script and profile actions with "Not available in a private window."
// (a plain notice, not logged) and ignores tear-off.
void apply_action(AppState& state, Action action);

// Where an extension install starts, from the text of the install field: a .crx package,
// an existing folder, or a store id or link; none when the text is none of them.
std::optional<application::InstallSource> extension_install_source(std::string_view text);
// Starts installing from `source_text` (trimmed) as a job whose result the frame takes; the
// status line is left as it is. The caller sees that no other install runs.
void start_extension_install(AppState& state, const std::string& source_text);
// The status line shown when extension_install_source finds nothing.
inline constexpr std::string_view kExtensionSourceHint =
    "Paste a Chrome Web Store link, an extension id, or the path of a .crx file or of an unpacked extension's "
    "folder.";

// Replaces the settings in force (with a new change time), saves them and, when that
// worked, hands the blocker's part on and reloads the active tab (once a changed blocker
// decision is in force). A failed save leaves the blocker and the page alone.
std::expected<void, base::AppError> apply_settings(AppState& state, domain::Settings settings);

}  // namespace sf::app::chrome
