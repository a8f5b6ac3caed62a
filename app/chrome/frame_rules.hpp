#pragma once
// The frame loop's small decisions, kept apart from the drawing so that they can be
// tested: the window title, when to save, and which edge of the window the pointer may
// resize from.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runner.hpp"

namespace sf::app::chrome {

inline constexpr std::string_view kWindowTitle = "Sailing Fireflies";

// "Sailing Fireflies", with " ({profile})" once there are two profiles or more, after
// "{tab} — " when a tab is active, and " (private)" appended in a private window.
std::string window_title(std::size_t profile_count, std::string_view profile_name,
                         std::optional<std::string_view> active_tab_title, bool private_window);

inline constexpr std::chrono::seconds kSaveSpacing{5};

struct SaveDecision {
    bool save_now = false;
    // Ask for a frame after this long, so that the save happens then without input.
    std::optional<std::chrono::steady_clock::duration> retry_after;
    bool operator==(const SaveDecision&) const = default;
};
// Something to save is written at most every 5 seconds after the last save.
SaveDecision decide_save(bool needs_save, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point last_save);

// The resize direction for a pointer at `pointer` (points) in a window of `size`:
// corners within 12 points (left before right), then edges within 4 points (top, bottom,
// left, right); none elsewhere or outside.
std::optional<platform::ResizeDirection> edge_direction(ImVec2 pointer, ImVec2 size);
platform::Cursor resize_cursor(platform::ResizeDirection direction);

}  // namespace sf::app::chrome
