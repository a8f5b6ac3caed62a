#pragma once
// Starting further windows, which are new processes of this program: a window for a
// profile, a private window, a window for a torn-off tab. An interface so that the
// dispatcher's decisions can be tested without starting processes.

#include <expected>
#include <string>
#include <string_view>

#include "command_line.hpp"

namespace sf::app {

class WindowLauncher {
public:
    virtual ~WindowLauncher() = default;
    // Each fails with the operating system's error text.
    virtual std::expected<void, std::string> open_profile_window(std::string_view profile_id) = 0;
    virtual std::expected<void, std::string> open_private_window(std::string_view profile_id) = 0;
    virtual std::expected<void, std::string> open_tab_window(std::string_view profile_id, std::string_view url,
                                                             const WindowGeometry& geometry) = 0;
};

// Starts the processes (`process::open_*_window`).
class ProcessWindowLauncher final : public WindowLauncher {
public:
    std::expected<void, std::string> open_profile_window(std::string_view profile_id) override;
    std::expected<void, std::string> open_private_window(std::string_view profile_id) override;
    std::expected<void, std::string> open_tab_window(std::string_view profile_id, std::string_view url,
                                                     const WindowGeometry& geometry) override;
};

}  // namespace sf::app
