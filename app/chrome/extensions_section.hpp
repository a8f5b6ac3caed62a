#pragma once
// The Extensions section of the side panel: the extension install field and its
// progress and outcome, the installed extensions with their switches, then the same for
// user scripts. It only queues actions; the installs run as jobs of the window.

#include <string_view>

#include "sf/application/actions.hpp"
#include "window/app_state.hpp"

namespace sf::app::chrome {

void extensions_section(const AppState& app, PanelInputs& inputs, application::ActionQueue& actions);

// Whether an install field's text may start an install: something besides white space,
// and no install of that kind under way.
bool can_start_install(std::string_view source, bool install_running) noexcept;

// Whether the section needs frames while it shows: a spinner turns (an install is under
// way).
bool extensions_section_animates(const AppState& app) noexcept;

}  // namespace sf::app::chrome
