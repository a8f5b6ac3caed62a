#pragma once
// The window's ad blocker: the shared `Blocker`, the filter-list job, and what the frame
// loop does for them: recompiling the WebKit rules when the engine or the settings
// changed, checking the lists when a normal window regains the focus, and reloading the
// tab whose page should show a changed blocker decision once that decision is in force.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "sf/application/window_blocker.hpp"
#include "sf/base/repaint.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/blocker/blocker_lists.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"

namespace sf::app {

struct AppState;

struct WindowBlocker {
    blocker::Blocker blocker;
    // Starts the window's list updates; shares `blocker`.
    blocker::ListUpdater lists;
    // The shared blocker folder; none without a data root.
    std::optional<std::filesystem::path> folder;
    std::vector<blocker::FilterList> filter_lists = blocker::filter_lists();
    // The engine generation and settings the rules were last compiled for; none before
    // the first frame, so the first frame always compiles.
    std::optional<std::pair<std::uint64_t, blocker::BlockerSettings>> compiled_for;
    std::optional<application::BlockerReload> reload;
};

// The blocker of a window that starts with `settings`: a normal window (`may_download`)
// downloads the lists when they are due; every window loads the cached engine. The list
// origin comes from SF_FILTER_LISTS when that is set.
WindowBlocker make_window_blocker(const domain::Settings& settings, bool may_download, base::RepaintHook hook);

// Frame step: starts a rules worker when the engine's generation or the settings differ
// from those last compiled.
void recompile_blocker_rules(AppState& state);
// Frame step, after the content-filter slots were polled: the waiting reload, when due.
void reload_after_blocker_change(AppState& state, std::chrono::steady_clock::time_point now);
// Frame step: a normal window that has just regained the focus starts the list job when
// the lists are due (and not while a failed download's back-off lasts).
void check_filter_lists(AppState& state, bool focused);

// Hands the settings' switch and allowlist to the blocker when they differ from its own;
// true when they did.
bool push_blocker_settings(AppState& state);

// How far the blocker's content filter is in this window (an engine without content
// filters counts as in force).
application::FilterReadiness blocker_filter_readiness(const AppState& state);
// After settings were saved: reloads the active tab now, or once the rules for a changed
// blocker decision are in force.
void reload_for_blocker_decision(AppState& state, bool blocker_changed, std::chrono::steady_clock::time_point now);

}  // namespace sf::app
