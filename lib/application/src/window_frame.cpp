#include "sf/application/window_frame.hpp"

#include <fmt/format.h>

namespace sf::application {

std::string window_title(std::size_t profile_count, std::string_view profile_name,
                         std::optional<std::string_view> active_tab_title, bool private_window) {
    std::string title = profile_count < 2 ? std::string(kWindowTitle) : fmt::format("{} ({})", kWindowTitle, profile_name);
    if (active_tab_title) title = fmt::format("{} — {}", *active_tab_title, title);
    if (private_window) title += " (private)";
    return title;
}

SaveDecision decide_save(bool needs_save, SteadyClock::time_point now, SteadyClock::time_point last_save) {
    if (!needs_save) return {};
    const auto passed = now - last_save;
    if (passed >= kSaveSpacing) return {true, std::nullopt};
    return {false, SteadyClock::duration(kSaveSpacing) - passed};
}

}  // namespace sf::application
