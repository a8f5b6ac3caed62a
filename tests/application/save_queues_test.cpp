/*
 * Drives the save queues by hand, over fakes. The queues start no work themselves. The caller asks
 * them whether to start a save, tells them whether the runner took the job, and feeds back the
 * job's result. What nothing has written yet is left for the write at close, through take_last or
 * the browser's dirty flags. FakeJobs records the visits it is handed without running anything.
 * InlineJobs runs each job at once, so SaveJobs can be checked writing a store and waking the
 * window.
 */
#include "sf/application/save_queues.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "support/browser_fakes.hpp"

namespace sf::test {
namespace {

using application::Browser;
using application::BookmarkSaveQueue;
using application::HistorySaveQueue;
using application::SteadyClock;

TEST(BookmarkSaveQueue, ABurstOfChangesWhileOneSaveRunsCostsOneMore) {
    BookmarkSaveQueue queue;
    // An idle queue answers true: the caller should start a save now.
    ASSERT_TRUE(queue.changed());
    // started(true) means the runner took the job; the queue runs until ended is called.
    queue.started(true);
    EXPECT_TRUE(queue.running);
    // Changes while running return false and only set again, so two changes still cost one further
    // save.
    EXPECT_FALSE(queue.changed());
    EXPECT_FALSE(queue.changed());
    EXPECT_TRUE(queue.again);
    ASSERT_TRUE(queue.ended(true)) << "the newest copy is written next";
    // Starting that save clears again; with no change during it, ended returns false and the queue
    // goes idle.
    queue.started(true);
    EXPECT_FALSE(queue.again);
    EXPECT_FALSE(queue.ended(true));
    EXPECT_FALSE(queue.running);
    // Every change was covered by a save that landed, so nothing is left for the close.
    EXPECT_FALSE(queue.take_last());
    // Idle again: the next change saves at once.
    EXPECT_TRUE(queue.changed());
}

TEST(BookmarkSaveQueue, ASaveTheRunnerRefusedIsLeftToTheLastSave) {
    BookmarkSaveQueue queue;
    ASSERT_TRUE(queue.changed());
    // A refused start leaves the queue idle and the change unwritten; take_last answers true for
    // it once, then clears it.
    queue.started(false);
    EXPECT_FALSE(queue.running);
    EXPECT_TRUE(queue.take_last());
    EXPECT_FALSE(queue.take_last()) << "written once";
}

// A failed save leaves the bookmarks owed: the window's retry starts the next save, and
// the close writes them when no save has landed since.
TEST(BookmarkSaveQueue, AFailedSaveLeavesTheBookmarksOwedUntilOneLands) {
    BookmarkSaveQueue queue;
    ASSERT_TRUE(queue.changed());
    queue.started(true);
    EXPECT_FALSE(queue.owes()) << "nothing has failed yet";
    // A failed save starts nothing itself and returns false; owes turns true so the window's retry
    // can start the next one.
    EXPECT_FALSE(queue.ended(false));
    EXPECT_TRUE(queue.owes());
    // The retry starts a save; while it runs nothing more is owed to the retry.
    queue.started(true);
    EXPECT_FALSE(queue.owes());
    EXPECT_FALSE(queue.ended(false));
    EXPECT_TRUE(queue.owes());
    // A change while it is owed saves at once, as any change of an idle queue does.
    ASSERT_TRUE(queue.changed());
    queue.started(true);
    // This save landed, so owes and take_last both clear.
    EXPECT_FALSE(queue.ended(true));
    EXPECT_FALSE(queue.owes());
    EXPECT_FALSE(queue.take_last());
}

TEST(BookmarkSaveQueue, AtCloseOnlyWhatNoSaveWroteIsWrittenAgain) {
    struct Case {
        const char* name;
        bool changed_meanwhile;
        bool reported;  // the running save reported within the wait
        bool saved;     // what it reported: it landed
        bool last_save;
    };
    // take_last is false only when the running save reported success and nothing changed during
    // it. A failure, a change meanwhile, or a save given up at close without a report all leave
    // the bookmarks for the last save.
    for (const Case& c : {Case{"ended, nothing new", false, true, true, false},
                          Case{"ended, changed meanwhile", true, true, true, true},
                          Case{"failed, nothing new", false, true, false, true},
                          Case{"failed, changed meanwhile", true, true, false, true},
                          Case{"no report, nothing new", false, false, false, true},
                          Case{"no report, changed meanwhile", true, false, false, true}}) {
        SCOPED_TRACE(c.name);
        BookmarkSaveQueue queue;
        ASSERT_TRUE(queue.changed());
        queue.started(true);
        // The answer is ignored: while running, changed only sets again.
        if (c.changed_meanwhile) (void)queue.changed();
        if (c.reported) {
            (void)queue.ended(c.saved);
        } else {
            // abandoned stands for the close giving up on a save that never reported; it ends
            // running as a report would.
            queue.abandoned();
        }
        EXPECT_FALSE(queue.running);
        EXPECT_EQ(queue.take_last(), c.last_save);
        // again is cleared either way: at close the pending change is carried by take_last, not by
        // another queued save.
        EXPECT_FALSE(queue.again);
        EXPECT_FALSE(queue.take_last()) << "written once";
    }
}

// Starts no job itself: keeps what it was handed and answers as the test says.
struct FakeJobs {
    bool accept = true;
    std::vector<std::vector<domain::Visit>> handed;
    // The callable captures this, so the FakeJobs must outlive every call the queue makes through
    // it; each call records the visits and answers accept as the runner's acceptance.
    HistorySaveQueue::StartJob start() {
        return [this](std::vector<domain::Visit> visits) {
            handed.push_back(std::move(visits));
            return accept;
        };
    }
};

// One hour past the clock's zero, used as the time of each due save.
const SteadyClock::time_point kNow = SteadyClock::time_point{} + std::chrono::hours(1);

TEST(HistorySaveQueue, ADueSaveWritesTheSessionAndHandsTheChangedVisitsToAJob) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    ASSERT_TRUE(b.open_tab(url("https://a.test/")));
    b.record_visit(url("https://a.test/"), "A");
    HistorySaveQueue queue;
    FakeJobs jobs;
    // due writes the session first and stamps last_save with the given time. It then hands the
    // dirty visits to a job and clears history_dirty.
    auto due = queue.due(b, jobs.start(), kNow);
    ASSERT_TRUE(due);
    EXPECT_FALSE(*due) << "done only when the job ends";
    EXPECT_EQ(f.session->saves, 1);
    EXPECT_EQ(b.last_save(), kNow);
    ASSERT_EQ(jobs.handed.size(), 1u);
    ASSERT_EQ(jobs.handed[0].size(), 1u);
    EXPECT_EQ(jobs.handed[0][0].url.text(), "https://a.test/");
    EXPECT_FALSE(b.history_dirty());
    EXPECT_TRUE(queue.running);

    // An empty expected is a successful store write; ended then reports the due save done with
    // true.
    auto ended = queue.ended(b, {});
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    EXPECT_FALSE(queue.running);
    EXPECT_EQ(f.history->saves, 0) << "the job writes the store, not the queue";
}

TEST(HistorySaveQueue, WithoutChangedVisitsADueSaveIsDoneAtOnce) {
    BrowserOverFakes f;
    HistorySaveQueue queue;
    FakeJobs jobs;
    // With no dirty visits no job is needed, so due reports done at once and the queue never runs.
    EXPECT_EQ(queue.due(*f.browser, jobs.start(), kNow), true);
    EXPECT_TRUE(jobs.handed.empty());
    EXPECT_FALSE(queue.running);
}

TEST(HistorySaveQueue, VisitsMadeWhileAJobRunsWaitForTheNextDueSave) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    HistorySaveQueue queue;
    FakeJobs jobs;
    b.record_visit(url("https://a.test/"), "A");
    // A job took the visit, so the save is not done yet.
    ASSERT_EQ(queue.due(b, jobs.start(), kNow), false);
    b.record_visit(url("https://b.test/"), "B");
    // A job is already running: this due hands nothing new and answers true, leaving b.test dirty
    // for a later job.
    EXPECT_EQ(queue.due(b, jobs.start(), kNow), true);
    EXPECT_EQ(jobs.handed.size(), 1u);
    EXPECT_TRUE(b.history_dirty());

    // The first job's end reports the due save that started it, once.
    EXPECT_EQ(queue.ended(b, {}), true);
    // With the first job ended, the next due starts a second job, and that job is handed two
    // visits.
    EXPECT_EQ(queue.due(b, jobs.start(), kNow), false);
    ASSERT_EQ(jobs.handed.size(), 2u);
    EXPECT_EQ(jobs.handed[1].size(), 2u);
}

TEST(HistorySaveQueue, AFailedJobIsReturnedAndItsVisitsAreWrittenAgain) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    HistorySaveQueue queue;
    FakeJobs jobs;
    b.record_visit(url("https://a.test/"), "A");
    ASSERT_EQ(queue.due(b, jobs.start(), kNow), false);
    // The job's failure comes back as an error prefixed with "storage:". The queue stops running
    // and drops its done report. The visits turn dirty again, so the next due hands them to a new
    // job.
    auto ended = queue.ended(b, std::unexpected(base::RepositoryError("history.json: disk full")));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().display(), "storage: history.json: disk full");
    EXPECT_FALSE(queue.running);
    EXPECT_FALSE(queue.report_when_done);
    EXPECT_TRUE(b.history_dirty());
    EXPECT_EQ(queue.due(b, jobs.start(), kNow), false);
    EXPECT_EQ(jobs.handed.size(), 2u);
}

TEST(HistorySaveQueue, AFailedSessionSaveHandsNoVisitsOn) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    ASSERT_TRUE(b.open_tab(url("https://a.test/")));
    b.record_visit(url("https://a.test/"), "A");
    // The session write fails before any job starts, so due returns that error and the visits stay
    // dirty.
    f.session->fail_save = "session.json: read-only";
    HistorySaveQueue queue;
    FakeJobs jobs;
    auto due = queue.due(b, jobs.start(), kNow);
    ASSERT_FALSE(due);
    EXPECT_EQ(due.error().display(), "storage: session.json: read-only");
    EXPECT_TRUE(jobs.handed.empty());
    EXPECT_TRUE(b.history_dirty());
    EXPECT_FALSE(queue.running);
}

TEST(HistorySaveQueue, VisitsTheRunnerRefusedOrThatNeverReportedStayForTheLastSave) {
    // Both paths end idle with the visits still dirty and a save needed. A refused job makes due
    // answer done at once; an accepted job is given up by closing and abandoned without ever
    // clearing them.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "no report at close");
        BrowserOverFakes f;
        Browser& b = *f.browser;
        HistorySaveQueue queue;
        FakeJobs jobs;
        jobs.accept = !refused;
        b.record_visit(url("https://a.test/"), "A");
        auto due = queue.due(b, jobs.start(), kNow);
        EXPECT_EQ(due, refused);
        if (!refused) {
            // closing drops the pending done report before the job is abandoned.
            queue.closing();
            EXPECT_FALSE(queue.report_when_done);
            queue.abandoned(b);
        }
        EXPECT_FALSE(queue.running);
        EXPECT_TRUE(b.history_dirty());
        EXPECT_TRUE(b.needs_save());
    }
}

// A runner that runs each job at once on the caller's thread, or refuses it once stopped.
class InlineJobs final : public base::JobStarter {
public:
    // The kind is recorded before the stop check, so refused jobs show in kinds too. An accepted
    // job runs to its end before start returns, with a stop_token that can never be stopped.
    bool start(base::JobKind kind, base::Job job) override {
        kinds.push_back(kind);
        if (stopped) return false;
        job(std::stop_token());
        return true;
    }
    bool stopped = false;
    std::vector<base::JobKind> kinds;
};

TEST(SaveJobs, AJobWritesItsCopyReportsOnceAndWakesTheWindow) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the store fails" : "the store writes");
        auto store = std::make_shared<ScriptedBookmarks>();
        if (fails) store->fail_save = "bookmarks.json: read-only";
        int woken = 0;
        // The hook counts wake-ups; as the job runs inline, the store is written and the window
        // woken once by the time start returns.
        application::SaveJobs saves(base::RepaintHook([&woken] { ++woken; }));
        InlineJobs jobs;
        domain::Bookmarks copy;
        copy.apply_bookmark(domain::Bookmark{url("https://a.test/"), "A", 1});
        ASSERT_TRUE(saves.start(jobs, store, copy));
        EXPECT_EQ(jobs.kinds, std::vector<base::JobKind>{base::JobKind::Save});
        EXPECT_EQ(store->saves, 1);
        EXPECT_EQ(woken, 1);
        // take hands over the job's result once, an expected holding the store's error when the
        // write failed.
        auto result = saves.take();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->has_value(), !fails);
        if (fails) {
            EXPECT_EQ(result->error().message(), "bookmarks.json: read-only");
        } else {
            EXPECT_EQ(store->value, copy);
        }
        EXPECT_FALSE(saves.take()) << "one report per job";
    }
}

TEST(SaveJobs, AStoppedRunnerStartsNothingAndNothingReports) {
    auto store = std::make_shared<ScriptedHistory>();
    // An empty hook: with a stopped runner nothing runs, so nothing would be woken.
    application::SaveJobs saves{base::RepaintHook()};
    InlineJobs jobs;
    jobs.stopped = true;
    // The runner refuses the job, so start returns false, the store is never written and take has
    // nothing.
    EXPECT_FALSE(saves.start(jobs, store, std::vector<domain::Visit>{}));
    EXPECT_EQ(store->saves, 0);
    EXPECT_FALSE(saves.take());
}

}  // namespace
}  // namespace sf::test
