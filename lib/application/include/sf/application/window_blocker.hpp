#pragma once
// The window's ad-blocker rules over the browser: how far the blocker's network filter is
// in the window, and the reload of the active tab that waits for a changed blocker
// decision to be in force. The blocker itself (its lists, engine and rule workers) stays
// with the window, which hands in what the rules need of it; main thread only, the time
// is passed in.

#include <chrono>
#include <cstdint>
#include <optional>

#include "sf/application/browser.hpp"
#include "sf/application/browser_engine.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// How far the blocker's network filter is: on the pages, being prepared (read, converted
// or compiled), or with no lists to prepare it from. Until it is in force nothing is
// blocked, and the window must not say otherwise.
enum class FilterReadiness { InForce, Preparing, NoLists };

// `in_force`: the blocker's content filter is on the views; `has_engine`: the lists are
// loaded; `busy`: a filter is being restored or a rules worker's outcome is still awaited.
FilterReadiness filter_readiness(bool in_force, bool has_engine, bool busy) noexcept;
// The same from the engine's content filter (an engine without content filters counts as
// in force) and whether the blocker has its lists loaded.
FilterReadiness filter_readiness(const std::optional<FilterProgress>& filter, bool has_engine) noexcept;

// A reload that waits for the blocker's new rules: after a change of the blocker's
// settings, the tab that was active is reloaded in the frame in which the blocker's
// content-filter slot takes the outcome (a filter, a removal or a refusal) of a worker
// started after the change, or when the wait is over.
struct BlockerReload {
    domain::TabId tab;
    std::uint64_t after_generation = 0;  // the first slot generation started after the change
    SteadyClock::time_point deadline;
    bool operator==(const BlockerReload&) const = default;
};
inline constexpr std::chrono::seconds kBlockerReloadWait{10};

// Whether the reload may happen now, given the slot's newest started and settled
// generations (read after this frame's rule step): the outcome is in, no worker was
// started for the change (its settings were already compiled), or the wait is over.
bool blocker_reload_due(const BlockerReload& reload, std::uint64_t started, std::uint64_t settled,
                        SteadyClock::time_point now);

// After the settings were saved: reloads the active tab now, or, when the blocker's
// decision changed and the engine has a content filter, leaves `waiting` holding the
// reload for once the rules for the change are in force. Nothing without an active tab.
void reload_for_blocker_decision(Browser& browser, std::optional<BlockerReload>& waiting, bool blocker_changed,
                                 SteadyClock::time_point now);
// Frame step, after the content-filter slots were polled: the waiting reload, when due.
void reload_after_blocker_change(Browser& browser, std::optional<BlockerReload>& waiting,
                                 SteadyClock::time_point now);

}  // namespace sf::application
