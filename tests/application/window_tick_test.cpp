// The frame's steps before the chrome reads the window: the shell's steps run in the frame's
// order among the core's, and what they ask of the loop comes back as one set of waits.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "window_fakes.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::EngineEvent;

TEST(WindowTick, RunsTheShellsStepsInTheFramesOrderAndGathersWhatTheyAskOfTheLoop) {
    WindowOverFakes w;
    const domain::TabId tab = w.open_loaded("https://a.test/");
    auto [events, receiver] = base::channel<EngineEvent>();
    w.window().engine_events = std::move(receiver);
    w.services.take();

    // An idle frame: every step runs once, in order, and nothing is asked of the loop.
    application::TickWaits waits = w.window().tick(application::SteadyClock::now(), true);
    const std::vector<std::string> order = {
        "recompile_blocker_rules",  "reload_after_blocker_change", "probe_extension_popup", "sync_step",
        "check_filter_lists focused", "push_blocker_settings",     "drain_extension_answers",
        "take_updater_message",
    };
    EXPECT_EQ(w.services.take(), order);
    EXPECT_FALSE(waits.update_after);
    EXPECT_FALSE(waits.repaint_after);
    EXPECT_FALSE(waits.repaint);
    EXPECT_FALSE(waits.session_touched);
    EXPECT_FALSE(waits.history_saved);

    // The engine's events are taken after the pop-up's probe and before sync: what they
    // start (a load in a tab) is seen by the extension runtime before the sync step reads
    // the session.
    events.send({EngineEvent::LoadStarted{url("https://b.test/"), tab}});
    w.services.sync_wait = 33ms;
    waits = w.window().tick(application::SteadyClock::now(), false);
    const std::vector<std::string> calls = w.services.take();
    const std::vector<std::string> with_event = {
        "recompile_blocker_rules", "reload_after_blocker_change", "probe_extension_popup",
        "tab_load_started " + tab.display(), "sync_step", "check_filter_lists", "push_blocker_settings",
        "drain_extension_answers", "take_updater_message",
    };
    EXPECT_EQ(calls, with_event);
    EXPECT_TRUE(waits.session_touched);
    EXPECT_EQ(waits.repaint_after, application::SteadyClock::duration(33ms));
    EXPECT_FALSE(waits.update_after);
}

}  // namespace
}  // namespace sf::test
