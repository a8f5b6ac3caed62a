#pragma once
// The start-up of a window: from the command line to a complete App, or a start-up error
// (a context sentence and its cause) that ends the process before any frame is drawn.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "command_line.hpp"
#include "sf/updater/post_exit.hpp"
#include "window/app_state.hpp"
#include "platform/runner.hpp"

namespace sf::app {

// Builds the window's App in the runner's creator: decides the profile and the kind of
// window, takes the profile's lock, loads its data, makes the web engine and the other
// services, opens the first tabs and starts the work due at start.
std::expected<std::unique_ptr<platform::Application>, platform::StartError> create_app(platform::Context& context,
                                                                          updater::PostExitSlot slot,
                                                                          CommandLine line);

// --private wins over --tab-window.
application::WindowKind window_kind(const CommandLine& line) noexcept;
// The profile asked for, or "default" (with the warning "--profile {}: not a profile id,
// the default profile opens" for a text that is not a profile id).
std::string choose_profile_id(const std::optional<std::string>& asked);

// Opens the first tabs of a window whose Browser was just made: the saved session (a
// normal window), then the start argument in a new tab, then the home page when still no
// tab is open. A failure here stops the start ("could not open the first tab").
std::expected<void, platform::StartError> open_first_tabs(AppState& state, const std::optional<std::string>& start);

}  // namespace sf::app
