#pragma once
// The frame loop's small decisions that are not drawing: the window title and when to
// save. The window hands in what they depend on and acts on the answer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sf/application/browser.hpp"

namespace sf::application {

inline constexpr std::string_view kWindowTitle = "Sailing Fireflies";

// "Sailing Fireflies", with " ({profile})" once there are two profiles or more, after
// "{tab} — " when a tab is active, and " (private)" appended in a private window.
std::string window_title(std::size_t profile_count, std::string_view profile_name,
                         std::optional<std::string_view> active_tab_title, bool private_window);

inline constexpr std::chrono::seconds kSaveSpacing{5};

struct SaveDecision {
    bool save_now = false;
    // Ask for a frame after this long, so that the save happens then without input.
    std::optional<SteadyClock::duration> retry_after;
    bool operator==(const SaveDecision&) const = default;
};
// Something to save is written at most every 5 seconds after the last save.
SaveDecision decide_save(bool needs_save, SteadyClock::time_point now, SteadyClock::time_point last_save);

}  // namespace sf::application
