#pragma once
// The command line of one window process. Every window of the browser is a process of its
// own; other windows are started with the same options (profile, private, torn-off tab).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sf/application/window_geometry.hpp"

namespace sf::app {

struct CommandLine {
    std::optional<std::string> profile;  // not checked here: the start-up judges it
    bool private_window = false;         // --private
    bool tab_window = false;             // --tab-window
    std::optional<application::WindowGeometry> geometry;
    std::optional<std::string> start;    // an address or search text to open
    // --ready-fd=N: a torn-off tab's window tells the window it came from, on this
    // descriptor, once it shows the tab (a number from 3 up; anything else is none).
    std::optional<int> ready_fd;
    bool operator==(const CommandLine&) const = default;
};

// Largest magnitude a coordinate may have: X11 keeps positions and sizes in 16 bits.
inline constexpr float kGeometryLimit = 32767.0f;

// The value of --geometry= ("x,y,width,height"): four decimal numbers, each trimmed of
// white space. Valid only when all four are finite and width and height are above 0;
// values are clamped to +/-kGeometryLimit so that no later conversion overflows.
std::optional<application::WindowGeometry> parse_geometry(std::string_view value);

// The arguments after the program name, in order; the last occurrence of an option wins.
// Text that is not UTF-8 is read lossily, so the rest of the program only sees UTF-8.
CommandLine parse_command_line(std::span<const std::string_view> args);
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace sf::app
