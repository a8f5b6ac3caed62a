#pragma once
// The logging facade: one spdlog logger per module, named after the module path
// ("infrastructure::blocker", "sailingFireflies::ui::app"). Levels come from SF_LOG in
// spdlog's syntax ("warn", "info,infrastructure::blocker=debug"); the default is info.
// SF_LOG_STYLE chooses colours: "auto" (default), "always" or "never".
//
// Every message is passed through `escape_controls` (text.hpp) before it reaches a sink:
// values from outside may be logged as they are, and no message can hold a line break,
// a terminal control or a bidi control.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace sf::base::log {

// Reads SF_LOG and SF_LOG_STYLE once; later calls do nothing. Loggers made before the
// call are set up when it runs.
void init_from_env();

// The logger of one target, made on first use and shared afterwards; thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Writes out what the loggers hold; called before the process ends without running
// static destructors.
void flush_all();

}  // namespace sf::base::log

namespace sf::base {
using log::flush_all;
inline std::shared_ptr<spdlog::logger> logger(std::string_view target) { return log::get(target); }
}  // namespace sf::base
