#pragma once
// The frame loop's sync steps: take in what a finished cycle brought from the group's
// other devices, then start the next cycle when it falls due, as a job of the window's
// runner. Main thread only; the cycle itself never touches the window. When to start, what
// to save and how long to wait are the core's rules (sf/application/window_sync.hpp);
// these steps hand them the window's sync state, jobs and Sync section.

#include <chrono>
#include <optional>

#include "window/app_state.hpp"

namespace sf::app {

// At most one outcome per frame: the status, then the other devices' bookmarks, visits and
// settings merged into the window's, the list of other devices replaced, and the merged
// bookmarks, then settings, saved (a failed bookmark save leaves the settings unsaved in
// this frame). Visits are saved by the frame's save step.
void take_sync_outcome(AppState& state, std::chrono::steady_clock::time_point now);

// Starts a cycle when one is due (clearing `sync_pending`), and the jobs of the profile's
// kept leaves that are due (sync::run_pending_leaves). Returns how long the window may wait
// before it must look again, or none when it neither syncs nor has a leave waiting.
std::optional<std::chrono::steady_clock::duration> start_sync_when_due(AppState& state,
                                                                        std::chrono::steady_clock::time_point now);

// While the Sync section shows a running cycle its spinner turns: how soon to draw again.
std::optional<std::chrono::steady_clock::duration> sync_spinner_wait(const AppState& state);

// With the test hook on, reports {"event":"sync","on":B,"status":S,"error":E,
// "devices":[{"name","tabs"}],"leaving":N} whenever one of them changed (S: "not yet",
// "syncing", "synced" or "failed"; N: the leaves the relay has not confirmed yet).
void report_sync_state(const AppState& state);

}  // namespace sf::app
