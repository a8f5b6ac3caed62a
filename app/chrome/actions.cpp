/*
 * Gives each of the core's actions a printable name, looked up by the position of the alternative
 * the action holds.
 */
#include "chrome/actions.hpp"

#include <array>

namespace sf::app::chrome {

std::string_view Action::name() const noexcept {
    // The names must stay in the same order as the action's alternatives, because the lookup goes
    // by position: the fifth entry, "ActivateTab", names alternative index 4.
    static constexpr std::array<std::string_view, kCount> names = {
        "NewTab",          "NewPrivateWindow",     "CloseTab",         "CloseActiveTab",   "ActivateTab",
        "MoveTab",         "TearOffTab",           "CycleTab",         "Back",             "Forward",
        "Reload",          "GoHome",               "SubmitAddress",    "FocusAddressBar",  "Open",
        "ToggleBookmark",  "RemoveBookmark",       "ClearHistory",     "TogglePanel",      "CheckForUpdates",
        "InstallUpdate",   "DismissUpdate",        "SkipUpdate",       "RestartToUpdate",  "CreateSyncGroup",
        "JoinSyncGroup",   "LeaveSyncGroup",       "SyncNow",          "InstallExtension", "SetExtensionEnabled",
        "RemoveExtension", "InstallUserScript",    "SetUserScriptEnabled", "RemoveUserScript", "Profile",
        "ToggleSiteInfo",  "ToggleBlockerPopup",   "SetSiteBlocking",  "SetBlockerEnabled", "OpenDevTools",
        "OpenPageDevTools", "ToggleExtensionPopup"};
    // An action holding its first alternative has index 0 and so yields "NewTab".
    return names[value.index()];
}

}  // namespace sf::app::chrome
