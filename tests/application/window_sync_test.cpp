/*
 * Drives the window's sync helpers with a recording FakeCycles in place of the real cycles.
 * start_sync_when_due is checked for when it starts a cycle, what stays owed and which wait it
 * returns. save_merged is checked for which stores a merge writes and what a failure leaves, and
 * sync_spinner_wait for when the spinner asks for repaints. Each fake call records the time and
 * the browser's pending flag it saw, so the order of calls can be read from what the browser
 * showed at each one.
 */
#include "sf/application/window_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/browser_fakes.hpp"
#include "window_fakes.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::Browser;
using application::SteadyClock;
using Wait = std::optional<SteadyClock::duration>;

// Starts a cycle when told to, and records what it was asked.
class FakeCycles final : public application::SyncCycles {
public:
    // Records whether changes were still owed when asked to start. In the first test that is true
    // here and false by the cycle_wait call, which shows the started cycle took them.
    bool start_if_due(SteadyClock::time_point now, const Browser& browser) override {
        starts.push_back({now, browser.sync_pending()});
        return due;
    }
    // A const override, so the record it appends to is mutable.
    Wait cycle_wait(SteadyClock::time_point now, bool sync_pending) const override {
        waits.push_back({now, sync_pending});
        return cycle;
    }
    Wait run_due_leaves(SteadyClock::time_point now) override {
        leaves_at.push_back(now);
        return leave;
    }

    struct Asked {
        SteadyClock::time_point now;
        bool sync_pending = false;
        bool operator==(const Asked&) const = default;
    };
    // No cycle starts and no wait is given unless a test sets these.
    bool due = false;
    Wait cycle, leave;
    std::vector<Asked> starts;
    mutable std::vector<Asked> waits;
    std::vector<SteadyClock::time_point> leaves_at;
};

// A fixed time, so each recorded call can be compared with exact equality.
const SteadyClock::time_point kNow = SteadyClock::time_point{} + 1000s;

TEST(WindowSync, ACycleThatStartsTakesWhatWasOwedAndTheWaitCountsFromIt) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    b.record_visit(url("https://a.test/"), "A");
    ASSERT_TRUE(b.sync_pending());
    FakeCycles cycles;
    cycles.due = true;
    cycles.cycle = 300s;
    // With a cycle due and a 300 s wait, the result is that wait, asked for after the start at the
    // same time.
    EXPECT_EQ(application::start_sync_when_due(b, cycles, kNow), Wait(300s));
    EXPECT_FALSE(b.sync_pending());
    EXPECT_EQ(cycles.starts, (std::vector<FakeCycles::Asked>{{kNow, true}}));
    EXPECT_EQ(cycles.waits, (std::vector<FakeCycles::Asked>{{kNow, false}}));
    EXPECT_EQ(cycles.leaves_at, std::vector{kNow});
}

TEST(WindowSync, WhileNoCycleIsDueTheChangesStayOwed) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    b.record_visit(url("https://a.test/"), "A");
    FakeCycles cycles;
    cycles.cycle = 15s;
    EXPECT_EQ(application::start_sync_when_due(b, cycles, kNow), Wait(15s));
    EXPECT_TRUE(b.sync_pending());
    EXPECT_EQ(cycles.waits, (std::vector<FakeCycles::Asked>{{kNow, true}}));
}

// The result is the smaller of whichever waits are present, or none when both are absent: a 300 s
// cycle and a 5 s leave give 5 s.
TEST(WindowSync, TheWindowLooksAgainAtTheSoonerOfCycleAndLeave) {
    struct Case {
        const char* name;
        Wait cycle, leave, expected;
    };
    for (const Case& c : {Case{"neither", std::nullopt, std::nullopt, std::nullopt},
                          Case{"a cycle only", 300s, std::nullopt, 300s},
                          Case{"a leave only (sync is off)", std::nullopt, 120s, 120s},
                          Case{"the leave sooner", 300s, 5s, 5s},
                          Case{"the cycle sooner", 1s, 300s, 1s},
                          Case{"both at once", 7s, 7s, 7s}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        FakeCycles cycles;
        cycles.cycle = c.cycle;
        cycles.leave = c.leave;
        EXPECT_EQ(application::start_sync_when_due(*f.browser, cycles, kNow), c.expected);
    }
}

// What a merge changed is saved as the window saves its own changes: a part whose save
// fails is told and stays owed to its store (the retry writes it), and neither part waits
// for the other. (Until now a failed bookmark save left the merged settings unwritten until
// they next changed.)
TEST(WindowSync, WhatAMergeChangedIsSavedAndAFailedPartStaysOwed) {
    struct Case {
        const char* name;
        application::MergedParts changed;
        std::optional<std::string> bookmarks_fail, settings_fail;
        int bookmark_saves, settings_saves;
        std::optional<std::string> notice;
    };
    for (const Case& c : {
             Case{"nothing", {false, false}, std::nullopt, std::nullopt, 0, 0, std::nullopt},
             Case{"bookmarks", {true, false}, std::nullopt, std::nullopt, 1, 0, std::nullopt},
             Case{"settings", {false, true}, std::nullopt, std::nullopt, 0, 1, std::nullopt},
             Case{"both", {true, true}, std::nullopt, std::nullopt, 1, 1, std::nullopt},
             Case{"bookmarks failing", {true, true}, "bookmarks.json: disk full", std::nullopt, 1, 1,
                  "Bookmarks not saved: bookmarks.json: disk full"},
             Case{"settings failing", {true, true}, std::nullopt, "settings.json: read-only", 1, 1,
                  "Settings not saved: settings.json: read-only"},
             Case{"an unchanged part failing", {false, true}, "bookmarks.json: disk full", std::nullopt, 0, 1,
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // Inline jobs let the bookmark save finish before take_bookmark_save_result reads its
        // result below.
        WindowOverFakes h(application::WindowKind::Normal, WindowOverFakes::Jobs::Inline);
        Browser& b = h.browser();
        // Shaped like the result merge_synced expects from its callback; the callback reports as
        // changed just the parts it edited.
        struct Merged {
            bool visits_changed = false, bookmarks_changed = false, settings_changed = false;
            std::vector<domain::OtherDevice> other_devices;
        };
        b.merge_synced([&](domain::Bookmarks& bookmarks, std::vector<domain::Visit>&, domain::Settings& settings,
                           std::optional<std::uint64_t>) {
            if (c.changed.bookmarks) bookmarks.bookmarks.push_back({url("https://a.test/"), "A", 1});
            if (c.changed.settings) settings.blocker = false;
            return std::optional<Merged>(Merged{false, c.changed.bookmarks, c.changed.settings, {}});
        });
        // The failures are set after the merge, so only the saves meet them.
        h.bookmarks->fail_save = c.bookmarks_fail;
        h.settings->fail_save = c.settings_fail;
        application::save_merged(h.window(), c.changed);
        h.window().take_bookmark_save_result();
        EXPECT_EQ(h.bookmarks->saves, c.bookmark_saves);
        EXPECT_EQ(h.settings->saves, c.settings_saves);
        // In the last case bookmarks fail to save but were not changed, so no bookmark save runs
        // and nothing is told.
        EXPECT_EQ(h.window().notice ? std::optional(h.window().notice->text) : std::nullopt, c.notice);
        // In every case a save is owed exactly when a failure notice shows.
        EXPECT_EQ(h.window().owes_saves(), c.notice.has_value());
        if (c.bookmark_saves && !c.bookmarks_fail) {
            EXPECT_EQ(h.bookmarks->value, b.bookmarks());
        }
        if (c.settings_saves && !c.settings_fail) {
            EXPECT_EQ(h.settings->value, b.settings());
        }
    }
}

// A 33 ms repaint wait comes only when both flags are true; any false flag gives none.
TEST(WindowSync, TheSpinnerTurnsOnlyWhileTheSectionShowsARunningCycle) {
    EXPECT_EQ(application::sync_spinner_wait(true, true), Wait(33ms));
    EXPECT_EQ(application::sync_spinner_wait(true, false), std::nullopt);
    EXPECT_EQ(application::sync_spinner_wait(false, true), std::nullopt);
    EXPECT_EQ(application::sync_spinner_wait(false, false), std::nullopt);
}

}  // namespace
}  // namespace sf::test
