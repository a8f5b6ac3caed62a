#pragma once
// Start-up timings for the debug log.

namespace sf::app::platform {

// Milliseconds since the process was started (exec), from /proc; -1 when unknown.
double ms_since_exec();

}  // namespace sf::app::platform
