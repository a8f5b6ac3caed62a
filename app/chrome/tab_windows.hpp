#pragma once
// Torn-off tabs: the window's launcher starts a window for a tab the core lets leave, and
// hands the core the windows' reports (sf/application/tab_windows.hpp).

#include <cstddef>

#include "chrome/actions.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

// Starts the new window for the tab (a normal window with two tabs or more; a tab whose
// window is already starting is left alone).
void tear_off(AppState& state, const Action::TearOffTab& action);

// Closes the tabs whose new windows show them and tells of those that failed; the number of
// reports taken.
std::size_t take_tab_window_reports(AppState& state);

}  // namespace sf::app::chrome
