/*
 * Tests how the window blocker's use of the content-filter progress decides two things. One is
 * whether the filter counts as in force. The other is whether a tab reload for a changed blocker
 * decision happens at once or waits in a BlockerReload. reload_for_blocker_decision either reloads
 * the active tab or stores the waiting reload, and reload_after_blocker_change later carries out
 * that stored reload once, when it is due. Each case builds fresh fakes, sets the engine's filter
 * progress and reads the reloads the fake engine recorded.
 */
#include "sf/application/window_blocker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/browser_fakes.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::BlockerReload;
using application::FilterProgress;
using application::FilterReadiness;
using application::SteadyClock;

// A fixed instant, so every deadline below is an exact sum such as kNow + 10s.
const SteadyClock::time_point kNow = SteadyClock::time_point{} + 1000s;

// Read together, the table gives this order: no progress, or its fourth flag set, gives InForce;
// otherwise the third flag gives Preparing. Past that, a first count above the second, or
// has_engine, also gives Preparing. Equal counts with neither give NoLists; for example
// {2,2,false,false} with no engine gives NoLists.
TEST(WindowBlocker, TheFilterIsReadyOnlyOnceItsRulesAreOnThePages) {
    using F = FilterReadiness;
    struct Case {
        const char* name;
        std::optional<FilterProgress> filter;
        bool has_engine;
        F expected;
    };
    const Case cases[] = {
        {"an engine without content filters", std::nullopt, false, F::InForce},
        {"in force", FilterProgress{3, 3, false, true}, true, F::InForce},
        {"in force while a newer worker runs", FilterProgress{4, 3, false, true}, true, F::InForce},
        {"the stored filter, lists still loading", FilterProgress{0, 0, false, true}, false, F::InForce},
        {"restoring the stored filter", FilterProgress{0, 0, true, false}, false, F::Preparing},
        {"a worker runs before the lists are in", FilterProgress{1, 0, false, false}, false, F::Preparing},
        {"compiling the loaded lists", FilterProgress{1, 0, false, false}, true, F::Preparing},
        {"lists loaded, no worker yet", FilterProgress{0, 0, false, false}, true, F::Preparing},
        {"every worker settled without lists", FilterProgress{2, 2, false, false}, false, F::NoLists},
    };
    // The case name is streamed so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(application::filter_readiness(c.filter, c.has_engine), c.expected) << c.name;
}

// A changed decision under a content filter waits for the worker one past the first count: {4,4}
// waits for 5 and {6,4} for 7. The deadline is now plus kBlockerReloadWait.
TEST(WindowBlocker, ASavedDecisionReloadsNowOrWaitsForTheWorkerOfTheChange) {
    struct Case {
        const char* name;
        bool active_tab;
        bool blocker_changed;
        std::optional<FilterProgress> filter;
        bool reloaded_now;
        // Unset when the case expects no waiting reload at all.
        std::optional<std::uint64_t> waits_for;  // the generation the waiting reload wants
    };
    const Case cases[] = {
        {"no active tab", false, true, FilterProgress{4, 4, false, true}, false, std::nullopt},
        {"no active tab, nothing changed", false, false, std::nullopt, false, std::nullopt},
        {"the blocker's decision is the same", true, false, FilterProgress{4, 4, false, true}, true, std::nullopt},
        {"no content filter: in force at once", true, true, std::nullopt, true, std::nullopt},
        {"a changed decision waits for the next worker", true, true, FilterProgress{4, 4, false, true}, false, 5},
        {"the next worker, not the running one", true, true, FilterProgress{6, 4, false, true}, false, 7},
    };
    for (const Case& c : cases) {
        BrowserOverFakes f;
        application::Browser& b = *f.browser;
        std::optional<domain::TabId> tab;
        // Without an active tab, *tab is never read, because reloaded_now and waits_for are both
        // unset in those rows.
        if (c.active_tab) tab = b.open_tab(url("https://a.test/")).value();
        f.engine->filter = c.filter;
        std::optional<BlockerReload> waiting;
        application::reload_for_blocker_decision(b, waiting, c.blocker_changed, kNow);
        EXPECT_EQ(f.engine->reloads, c.reloaded_now ? std::vector{*tab} : std::vector<domain::TabId>{}) << c.name;
        if (c.waits_for) {
            EXPECT_EQ(waiting, (BlockerReload{*tab, *c.waits_for, kNow + application::kBlockerReloadWait})) << c.name;
        } else {
            EXPECT_EQ(waiting, std::nullopt) << c.name;
        }
    }
}

// An unchanged decision reloads the active tab at once and keeps the earlier waiting entry,
// deadline included.
TEST(WindowBlocker, AReloadNowLeavesTheOneThatWaitsAlone) {
    BrowserOverFakes f;
    application::Browser& b = *f.browser;
    const domain::TabId a = b.open_tab(url("https://a.test/")).value();
    const BlockerReload earlier{a, 5, kNow + 3s};
    std::optional<BlockerReload> waiting = earlier;
    f.engine->filter = FilterProgress{5, 4, false, true};
    application::reload_for_blocker_decision(b, waiting, false, kNow);
    EXPECT_EQ(f.engine->reloads, std::vector{a});
    EXPECT_EQ(waiting, earlier);
}

// The waiting reload wants generation 5. It is not due while the second count is below 5 and the
// first count still reaches 5. The {6,4} rows differ only by the clock: not due at 9s, due at 10s,
// so the deadline, not the worker, decides them. Losing the filter makes it due at once.
TEST(WindowBlocker, TheWaitingReloadHappensOnceWhenDue) {
    struct Case {
        const char* name;
        std::optional<FilterProgress> filter;
        SteadyClock::time_point at;
        bool due;
    };
    const Case cases[] = {
        {"the worker of the change runs", FilterProgress{5, 4, false, true}, kNow, false},
        {"its outcome is in", FilterProgress{5, 5, false, false}, kNow, true},
        {"no worker was started for it", FilterProgress{4, 4, false, true}, kNow, true},
        {"a newer one runs, the wait is not over", FilterProgress{6, 4, false, true}, kNow + 9s, false},
        {"the wait is over", FilterProgress{6, 4, false, true}, kNow + 10s, true},
        {"the engine's filter went", std::nullopt, kNow, true},
    };
    for (const Case& c : cases) {
        BrowserOverFakes f;
        application::Browser& b = *f.browser;
        const domain::TabId a = b.open_tab(url("https://a.test/")).value();
        // Opening b makes the active tab differ from a, so the expected reload of a shows that the
        // stored tab is used.
        ASSERT_TRUE(b.open_tab(url("https://b.test/")));  // the reload is of the tab that was active
        f.engine->filter = c.filter;
        std::optional<BlockerReload> waiting = BlockerReload{a, 5, kNow + application::kBlockerReloadWait};
        application::reload_after_blocker_change(b, waiting, c.at);
        EXPECT_EQ(f.engine->reloads, c.due ? std::vector{a} : std::vector<domain::TabId>{}) << c.name;
        EXPECT_EQ(waiting.has_value(), !c.due) << c.name;
        // A second call on the same state must not reload again: the due call cleared the waiting
        // entry.
        application::reload_after_blocker_change(b, waiting, c.at);
        EXPECT_EQ(f.engine->reloads.size(), c.due ? 1u : 0u) << c.name;
    }
}

// With nothing stored, the call reloads nothing, even with a tab open.
TEST(WindowBlocker, NothingWaitsNothingReloads) {
    BrowserOverFakes f;
    application::Browser& b = *f.browser;
    ASSERT_TRUE(b.open_tab(url("https://a.test/")));
    std::optional<BlockerReload> waiting;
    application::reload_after_blocker_change(b, waiting, kNow);
    EXPECT_TRUE(f.engine->reloads.empty());
}

}  // namespace
}  // namespace sf::test
