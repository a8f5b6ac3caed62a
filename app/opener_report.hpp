#pragma once
// A torn-off tab's window and the window it came from: that window keeps the tab until
// this one says, on the descriptor it was given (--ready-fd), that it shows the tab. A
// window that fails before then says nothing; its end closes the descriptor, and the tab
// stays where it was.

#include <optional>

#include "command_line.hpp"
#include "window/app_state.hpp"

namespace sf::app {

// Takes over the descriptor of --ready-fd when it is a pipe, marked close-on-exec at once
// so that no process this one starts inherits it; anything else is left alone (logged).
void adopt_ready_fd(std::optional<int> fd);

// Called once per frame: the first time the active tab's view is shown, writes the line
// and closes the descriptor. Nothing without one.
void tell_opener_when_shown(const AppState& state);

// Whether a display test asked this tab window to fail before it shows anything
// (SF_TEST_TAB_WINDOW_FAILS, honoured only with the test hook's SF_TEST_HOOK set).
bool tab_window_fails_for_test(const CommandLine& line);

}  // namespace sf::app
