#include "sf/application/window_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/browser_fakes.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::Browser;
using application::SteadyClock;
using Wait = std::optional<SteadyClock::duration>;

// Starts a cycle when told to, and records what it was asked.
class FakeCycles final : public application::SyncCycles {
public:
    bool start_if_due(SteadyClock::time_point now, const Browser& browser) override {
        starts.push_back({now, browser.sync_pending()});
        return due;
    }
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
    bool due = false;
    Wait cycle, leave;
    std::vector<Asked> starts;
    mutable std::vector<Asked> waits;
    std::vector<SteadyClock::time_point> leaves_at;
};

const SteadyClock::time_point kNow = SteadyClock::time_point{} + 1000s;

TEST(WindowSync, ACycleThatStartsTakesWhatWasOwedAndTheWaitCountsFromIt) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    b.record_visit(url("https://a.test/"), "A");
    ASSERT_TRUE(b.sync_pending());
    FakeCycles cycles;
    cycles.due = true;
    cycles.cycle = 300s;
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

TEST(WindowSync, WhatAMergeChangedIsWrittenBookmarksFirst) {
    struct Case {
        const char* name;
        application::MergedParts changed;
        std::optional<std::string> bookmarks_fail, settings_fail;
        int bookmark_saves, settings_saves;
        std::optional<std::string> error;
    };
    for (const Case& c : {
             Case{"nothing", {false, false}, std::nullopt, std::nullopt, 0, 0, std::nullopt},
             Case{"bookmarks", {true, false}, std::nullopt, std::nullopt, 1, 0, std::nullopt},
             Case{"settings", {false, true}, std::nullopt, std::nullopt, 0, 1, std::nullopt},
             Case{"both", {true, true}, std::nullopt, std::nullopt, 1, 1, std::nullopt},
             // The settings wait for their next change.
             Case{"bookmarks failing", {true, true}, "bookmarks.json: disk full", std::nullopt, 1, 0,
                  "storage: bookmarks.json: disk full"},
             Case{"settings failing", {true, true}, std::nullopt, "settings.json: read-only", 1, 1,
                  "storage: settings.json: read-only"},
             Case{"an unchanged part failing", {false, true}, "bookmarks.json: disk full", std::nullopt, 0, 1,
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
        f.bookmarks->fail_save = c.bookmarks_fail;
        f.settings->fail_save = c.settings_fail;
        auto saved = application::save_merged(b, c.changed);
        EXPECT_EQ(f.bookmarks->saves, c.bookmark_saves);
        EXPECT_EQ(f.settings->saves, c.settings_saves);
        if (c.error) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().display(), *c.error);
        } else {
            EXPECT_TRUE(saved);
        }
        if (c.bookmark_saves && !c.bookmarks_fail) {
            EXPECT_EQ(f.bookmarks->value, b.bookmarks());
        }
        if (c.settings_saves && !c.settings_fail) {
            EXPECT_EQ(f.settings->value, b.settings());
        }
    }
}

TEST(WindowSync, TheSpinnerTurnsOnlyWhileTheSectionShowsARunningCycle) {
    EXPECT_EQ(application::sync_spinner_wait(true, true), Wait(33ms));
    EXPECT_EQ(application::sync_spinner_wait(true, false), std::nullopt);
    EXPECT_EQ(application::sync_spinner_wait(false, true), std::nullopt);
    EXPECT_EQ(application::sync_spinner_wait(false, false), std::nullopt);
}

}  // namespace
}  // namespace sf::test
