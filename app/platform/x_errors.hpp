#pragma once
// X errors never end the browser: Xlib's default handler prints the error and exits, and
// GLFW puts it back after each call it traps.

namespace sf::app::platform {

// Installs the handler that logs X errors and goes on. Call it at points where no GDK trap
// is pushed (GDK pushes and pops its traps within one call), after every GLFW call that may
// have reset the handler; GDK installs its own handler while one of its traps is pushed, so
// errors it expects still reach it.
void install_x_error_handler();

}  // namespace sf::app::platform
