#pragma once
// Start-up timings for the debug log.

#include <string_view>

namespace sf::base {

// Milliseconds since the process was started (exec), from /proc; -1 when unknown.
double ms_since_exec();

// Logs "{step} {ms} ms after exec" at debug level under `sailingFireflies::startup`, so
// that where the start goes can be read from one run (SF_LOG=sailingFireflies::startup=debug).
// Costs nothing more than a level check when that target logs less.
void startup_step(std::string_view step);

}  // namespace sf::base
