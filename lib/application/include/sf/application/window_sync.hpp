#pragma once
// The window's sync rules over the browser: when the frame starts a cycle, what a merged
// cycle's data writes, and how soon the window looks again. The cycles themselves (the
// relay, the records, the leaves the relay has not confirmed) belong to the window's sync,
// which the rules reach through SyncCycles. Main thread only; the time is passed in.

#include <chrono>
#include <expected>
#include <optional>

#include "sf/application/browser.hpp"
#include "sf/application/window.hpp"
#include "sf/base/errors.hpp"

namespace sf::application {

// What the window's sync does when the rules ask it to.
class SyncCycles {
public:
    virtual ~SyncCycles() = default;
    // Starts a cycle over the browser's data (its record pushed, then the group's pulled, as
    // a job) when one is due at `now`, the browser's `sync_pending` counting; whether one
    // started.
    virtual bool start_if_due(SteadyClock::time_point now, const Browser& browser) = 0;
    // How long the window may wait before it looks again whether a cycle is due; none when
    // it does not sync.
    virtual std::optional<SteadyClock::duration> cycle_wait(SteadyClock::time_point now, bool sync_pending) const = 0;
    // Starts the jobs of the group leaves that are due; how long until the next one falls
    // due, when one waits.
    virtual std::optional<SteadyClock::duration> run_due_leaves(SteadyClock::time_point now) = 0;
};

// Once per frame: starts a cycle when one is due (what changes from then on is owed to the
// next one), then the leaves that are due. Returns how long the window may wait before it
// must look again: the sooner of the next cycle and the next leave, none when neither waits.
std::optional<SteadyClock::duration> start_sync_when_due(Browser& browser, SyncCycles& cycles,
                                                         SteadyClock::time_point now);

// What a merge of the group's data changed of what has a store of its own (the visits go
// with the browser's next save).
struct MergedParts {
    bool bookmarks = false;
    bool settings = false;
};
// Saves what the merge changed, each part as the window saves its own changes: the
// bookmarks by the bookmark saves' job, the settings at once. A failure of either is told
// and leaves that part owed to its store, retried until it lands; neither waits for the
// other.
void save_merged(Window& window, MergedParts changed);

// How often the Sync section's spinner turns while it shows a running cycle.
inline constexpr std::chrono::milliseconds kSyncSpinnerFrame{33};
// How soon to draw again for the spinner: only while the section is shown and a cycle runs.
std::optional<SteadyClock::duration> sync_spinner_wait(bool sync_section_shown, bool cycle_running);

}  // namespace sf::application
