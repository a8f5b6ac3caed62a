#pragma once
// What the side panel keeps across frames: its text inputs and the profiles section's view.
// Written by the panel itself while it draws, and by a few actions.

#include <memory>
#include <optional>
#include <string>

#include "sf/application/profiles_view.hpp"
#include "sf/application/window.hpp"

namespace sf::app::platform {
class DesktopPicker;
}

namespace sf::app::chrome {

// The profiles section's state: what its refresh keeps (application::ProfilesRefresh), and
// its fields.
struct ProfilesView : application::ProfilesRefresh {
    std::string new_name;
    std::optional<std::string> rename;          // none: not filled yet
    std::optional<std::string> confirm_remove;  // the id whose removal awaits confirmation
    std::optional<std::string> editing;         // the profile whose editor is open
};

struct PanelInputs {
    std::string filter;  // shared by the History and Bookmarks sections
    std::string sync_code;
    bool show_code = false;
    std::string extension_source;
    std::string script_source;
    // The file or folder picker of the Extensions section (open or not; the frame loop takes
    // its answer), and why the last one could not be opened.
    std::shared_ptr<platform::DesktopPicker> picker;
    std::optional<std::string> picker_error;
    ProfilesView profiles;
};

}  // namespace sf::app::chrome
