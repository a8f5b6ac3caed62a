#include "launcher.hpp"

#include "sf/process/windows.hpp"

namespace sf::app {

std::expected<void, std::string> ProcessWindowLauncher::open_profile_window(std::string_view profile_id) {
    return process::open_profile_window(profile_id);
}

std::expected<void, std::string> ProcessWindowLauncher::open_private_window(std::string_view profile_id) {
    return process::open_private_window(profile_id);
}

std::expected<void, std::string> ProcessWindowLauncher::open_tab_window(std::string_view profile_id,
                                                                        std::string_view url,
                                                                        const WindowGeometry& geometry) {
    return process::open_tab_window(profile_id, url, geometry.x, geometry.y, geometry.width, geometry.height);
}

}  // namespace sf::app
