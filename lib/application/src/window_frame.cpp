/*
 * Builds the window's title, decides when an owed save may be written, and runs one tick of the
 * window's periodic work. The tick calls its steps in a fixed order and keeps, for each kind of
 * wake-up, the earliest wait any step reports. It marks the session touched when it took at least
 * one engine event, and asks for a repaint only when the save steps changed the notice.
 */
#include "sf/application/window_frame.hpp"

#include <fmt/format.h>

#include "sf/application/window.hpp"

namespace sf::application {

std::string window_title(std::size_t profile_count, std::string_view profile_name,
                         std::optional<std::string_view> active_tab_title, bool private_window) {
    // Example: with one profile the title is kWindowTitle alone; with two or more, "kWindowTitle
    // (name)". A private window with a tab titled "News" then gives "News — kWindowTitle (name)
    // (private)".
    std::string title = profile_count < 2 ? std::string(kWindowTitle) : fmt::format("{} ({})", kWindowTitle, profile_name);
    if (active_tab_title) title = fmt::format("{} — {}", *active_tab_title, title);
    if (private_window) title += " (private)";
    return title;
}

// Gives no save and no wait when nothing is owed. Otherwise it saves now once kSaveSpacing has
// passed since last_save, or else returns what is left of the spacing: with a spacing of 2 s and
// 0.5 s passed, the wait is 1.5 s.
SaveDecision decide_save(bool needs_save, SteadyClock::time_point now, SteadyClock::time_point last_save) {
    if (!needs_save) return {};
    const auto passed = now - last_save;
    if (passed >= kSaveSpacing) return {true, std::nullopt};
    return {false, SteadyClock::duration(kSaveSpacing) - passed};
}

namespace {

// Keeps the shorter wait: an absent wait never replaces one in the slot, and the first present
// wait fills an empty slot.
void sooner(std::optional<SteadyClock::duration>& slot, std::optional<SteadyClock::duration> wait) {
    if (wait && (!slot || *wait < *slot)) slot = wait;
}

}  // namespace

TickWaits Window::tick(SteadyClock::time_point now, bool focused) {
    TickWaits waits;
    services->recompile_blocker_rules();
    browser->poll_filters();
    sooner(waits.update_after, services->reload_after_blocker_change(now));
    sooner(waits.update_after, services->probe_extension_popup(now));
    // Any event taken may have changed tabs or pages, so the caller is told the session changed.
    if (drain_engine_events() > 0) waits.session_touched = true;
    sooner(waits.repaint_after, services->sync_step(now));
    services->check_filter_lists(focused);
    services->push_blocker_settings();
    take_extension_install_result();
    take_user_script_install_result();
    sooner(waits.update_after, services->drain_extension_answers(now));
    services->take_updater_message();
    take_loaded_data();
    take_store_notices();
    // The saves wake the window with an update, not a frame: only a failure or a landing,
    // which changes the notice, has anything to draw.
    const std::optional<Notice> before = notice;
    take_bookmark_save_result(now);
    waits.history_saved = take_history_save_result();
    sooner(waits.update_after, retry_owed_saves(now));
    waits.repaint = notice != before;
    return waits;
}

}  // namespace sf::application
