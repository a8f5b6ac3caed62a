/*
 * Tests of the Browser core, each built on a fresh fixture of fakes. A test acts only through the
 * browser's public calls, then checks both the browser's own state and what reached the engine and
 * the stores. The tests cover how visits and history clears are stamped, saved, retried and
 * merged; how bookmark removals are timed; how a background load joins what the window did
 * meanwhile; how revisions move; and how tabs open, close, restore and save. Many checks hinge on
 * the dirty, owed and needs_save flags. A failed write leaves its flag set for the next save() to
 * retry, and save() writes the history before the session.
 */
#include "sf/application/browser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/browser_fakes.hpp"

namespace sf::test {
namespace {

using application::Browser;
using domain::TabId;

// at() throws on an index past the end, so a missing visit fails the test instead of reading out
// of bounds.
std::string visited(const Browser& b, std::size_t i) { return b.visits().at(i).url.text(); }

// A visit counts only when it is a web address that differs from the last visit. Only a visit that
// counts sets the history-dirty, sync-pending and needs-save flags together.
TEST(BrowserVisits, AVisitMarksTheHistoryForSaveAndSyncOnlyWhenItCounts) {
    struct Case {
        const char* name;
        const char* before;  // the last visit, if any
        const char* address;
        bool counts;
    };
    for (const Case& c : {Case{"a web page", nullptr, "https://a.test/", true},
                          Case{"another page", "https://a.test/", "https://b.test/", true},
                          Case{"the same page again", "https://a.test/", "https://a.test/", false},
                          Case{"not a web page", nullptr, "about:blank", false}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        // Saving and then starting a sync clear the flags left by the first visit, so the checks
        // below see only what the second visit set.
        if (c.before) {
            b.record_visit(url(c.before), "");
            ASSERT_TRUE(b.save());
            b.sync_started();
        }
        const std::size_t count = b.visits().size();
        b.record_visit(url(c.address), "Title");
        EXPECT_EQ(b.visits().size(), count + (c.counts ? 1 : 0));
        EXPECT_EQ(b.history_dirty(), c.counts);
        EXPECT_EQ(b.sync_pending(), c.counts);
        EXPECT_EQ(b.needs_save(), c.counts);
        if (c.counts) {
            EXPECT_EQ(b.visits().back().title, "Title");
            // A visit that counts is stamped with the clock's current time.
            EXPECT_EQ(b.visits().back().at, *f.clock.value);
        }
    }
}

TEST(BrowserVisits, AFullHistoryDropsItsOldestVisit) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    for (std::size_t i = 0; i < domain::kMaxVisits; ++i) {
        b.record_visit(url("https://site.test/" + std::to_string(i)), "");
    }
    ASSERT_EQ(b.visits().size(), domain::kMaxVisits);
    b.record_visit(url("https://last.test/"), "");
    EXPECT_EQ(b.visits().size(), domain::kMaxVisits);
    EXPECT_EQ(visited(b, 0), "https://site.test/1");
    EXPECT_EQ(b.visits().back().url.text(), "https://last.test/");
}

// fail_writes makes every store write fail. The error reaches the caller with the "storage: "
// prefix, and the history stays dirty so the next save retries it.
TEST(BrowserVisits, AFailedSaveIsRetriedByTheNextOne) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    ASSERT_TRUE(b.open_tab(url("https://a.test/")));
    b.record_visit(url("https://a.test/"), "A");
    f.fail_writes("history.json: disk full");
    auto failed = b.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "storage: history.json: disk full");
    EXPECT_TRUE(b.history_dirty());
    EXPECT_TRUE(b.needs_save());
    EXPECT_EQ(f.session->saves, 0) << "the session waits for the history";

    // With writes working again, one save writes both the history and the session, and last_saved
    // becomes the snapshot that was stored.
    f.fail_writes(std::nullopt);
    ASSERT_TRUE(b.save());
    EXPECT_FALSE(b.history_dirty());
    EXPECT_FALSE(b.needs_save());
    ASSERT_EQ(f.history->value.size(), 1u);
    EXPECT_EQ(f.session->value.tabs.size(), 1u);
    EXPECT_EQ(b.last_saved(), f.session->value);
    // Write counts taken before a save with nothing changed; they must be the same afterwards.
    const int saves = f.history->saves + f.session->saves;
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.history->saves + f.session->saves, saves) << "nothing changed: nothing written";
}

// The clear marker is moved only by clear_history, only forward, and even when the store write
// fails.
TEST(BrowserHistory, OnlyClearingSetsTheMarkerAndItNeverGoesBack) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {{url("https://old.test/"), "Old", 5}};
    ASSERT_TRUE(b.load_history());
    b.record_visit(url("https://a.test/"), "A");
    ASSERT_TRUE(b.save());
    EXPECT_FALSE(b.history_cleared_at()) << "visits and saves leave it alone";

    *f.clock.value = 2'000;
    // The marker takes the clock's time at the clear. The store was already emptied, so the
    // history is not left dirty.
    ASSERT_TRUE(b.clear_history());
    EXPECT_EQ(b.history_cleared_at(), 2'000u);
    EXPECT_TRUE(b.visits().empty());
    EXPECT_EQ(f.history->clears, 1);
    EXPECT_FALSE(b.history_dirty()) << "the store was cleared: nothing left to save";

    *f.clock.value = 1'000;  // the clock went back
    // With the clock at 1'000, below the marker of 2'000, the marker stays where it is.
    ASSERT_TRUE(b.clear_history());
    EXPECT_EQ(b.history_cleared_at(), 2'000u);

    f.fail_writes("history.json: gone");
    b.record_visit(url("https://b.test/"), "B");
    *f.clock.value = 3'000;
    // The store rejects the clear, so clear_history reports failure, yet the marker here still
    // moves to 3'000.
    EXPECT_FALSE(b.clear_history());
    EXPECT_EQ(b.history_cleared_at(), 3'000u) << "remembered here even when the store failed";
    EXPECT_TRUE(b.history_dirty());
    // A save of the (empty) visits would merge the stored ones back: the clear itself is
    // owed, and the next save writes it first, at the time it was made, so that a visit
    // made since stays.
    EXPECT_TRUE(b.history_owed());
    EXPECT_TRUE(b.needs_save());
    *f.clock.value = 3'500;
    // A visit made after the owed clear, at 3'500. It must survive when the clear is finally
    // written.
    b.record_visit(url("https://c.test/"), "C");
    EXPECT_FALSE(b.save()) << "still failing";
    EXPECT_TRUE(b.history_owed());
    f.fail_writes(std::nullopt);
    // The retried save first writes the clear stamped 3'000, then the visits. b.test was dropped
    // by that clear, so only c.test reaches the store.
    ASSERT_TRUE(b.save());
    EXPECT_FALSE(b.history_owed());
    EXPECT_EQ(f.history->clear_times.back(), 3'000u);
    ASSERT_EQ(f.history->value.size(), 1u);
    EXPECT_EQ(f.history->value[0].url.text(), "https://c.test/");
}

// Loading adopts the marker the store reports and does not mark the history dirty.
TEST(BrowserHistory, LoadingTakesTheStoredMarker) {
    BrowserOverFakes f;
    f.history->cleared = 150;
    ASSERT_TRUE(f.browser->load_history());
    EXPECT_EQ(f.browser->history_cleared_at(), 150u);
    EXPECT_FALSE(f.browser->history_dirty());
}

TEST(BrowserHistory, RemovingVisitsHereAndInTheStore) {
    // a.test appears twice, at 100 and 300. A removal matches a visit by address and time,
    // whatever its title.
    const std::vector<domain::Visit> stored = {{url("https://a.test/"), "A", 100},
                                               {url("https://b.test/"), "B", 200},
                                               {url("https://a.test/"), "A", 300}};
    struct Case {
        const char* name;
        std::vector<domain::Visit> removed;
        std::size_t count;             // visits that went
        std::vector<std::string> left;  // addresses, oldest first
    };
    // Example: removing b.test at 201 matches nothing, because the stored visit is at 200, so all
    // three stay and no store call is made.
    for (const Case& c : {Case{"one", {{url("https://b.test/"), "", 200}}, 1, {"https://a.test/", "https://a.test/"}},
                          Case{"one of two of an address", {{url("https://a.test/"), "A", 300}}, 1,
                               {"https://a.test/", "https://b.test/"}},
                          Case{"every visit of an address",
                               {{url("https://a.test/"), "", 100}, {url("https://a.test/"), "", 300}}, 2,
                               {"https://b.test/"}},
                          Case{"absent: another time", {{url("https://b.test/"), "B", 201}}, 0,
                               {"https://a.test/", "https://b.test/", "https://a.test/"}},
                          Case{"absent: nothing named", {}, 0, {"https://a.test/", "https://b.test/", "https://a.test/"}},
                          Case{"all", stored, 3, {}}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        f.history->value = stored;
        ASSERT_TRUE(b.load_history());
        b.record_visit(url("https://new.test/"), "New");  // unsaved: it stays owed to the next save
        ASSERT_TRUE(b.save());
        // A second unsaved visit, and a sync start that clears the pending flag, so sync_pending
        // below reflects only the removal.
        b.record_visit(url("https://newer.test/"), "Newer");
        b.sync_started();

        auto removed = b.remove_visits(c.removed);
        ASSERT_TRUE(removed);
        EXPECT_EQ(*removed, c.count);
        std::vector<std::string> left;
        for (const domain::Visit& v : b.visits()) left.push_back(v.url.text());
        std::vector<std::string> expected = c.left;
        expected.push_back("https://new.test/");
        expected.push_back("https://newer.test/");
        EXPECT_EQ(left, expected);
        EXPECT_EQ(b.sync_pending(), c.count > 0) << "this device's record changed";
        EXPECT_TRUE(b.history_dirty()) << "the unsaved visit is still owed";
        EXPECT_EQ(f.history->removes, c.count > 0 ? 1 : 0) << "nothing removed: nothing written";

        // What a restart finds.
        ASSERT_TRUE(b.save());
        BrowserOverFakes restarted;
        *restarted.history = *f.history;
        ASSERT_TRUE(restarted.browser->load_history());
        EXPECT_EQ(restarted.browser->visits(), b.visits());
    }
}

// Removing a visit and loading the same page in the same second stamps the new visit one second
// later, so it is not taken for the removed one.
TEST(BrowserHistory, APageLoadedAgainInTheSecondOfItsRemovalIsAVisitLaterThanIt) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    b.record_visit(url("https://a.test/"), "A");
    // A copy of the list is passed, so the visits being removed are not read from the same list
    // that is being changed.
    ASSERT_TRUE(b.remove_visits(std::vector<domain::Visit>(b.visits())));
    b.record_visit(url("https://a.test/"), "A");
    b.record_visit(url("https://b.test/"), "B");
    ASSERT_EQ(b.visits().size(), 2u);
    EXPECT_EQ(b.visits()[0].at, *f.clock.value + 1) << "the store keeps out the removed one's time";
    EXPECT_EQ(b.visits()[1].at, *f.clock.value) << "other addresses keep the time now";
}

TEST(BrowserHistory, APageVisitedNoLaterThanTheLastClearIsAVisitAfterIt) {
    // The stores drop every visit at or before the clear mark, so a visit stamped so would
    // be shown here but never reach the file.
    struct Case {
        const char* name;
        std::optional<std::uint64_t> stored_mark;  // a clear of an earlier run
        std::optional<std::uint64_t> clear_at;     // a clear in this run
        std::uint64_t visit_at;
        std::uint64_t expected_at;
    };
    // Examples: a clear at 2'000 followed by a visit at 2'000 or at 1'500 gives 2'001. A stored
    // mark of 3'000 and a visit at 2'500 gives 3'001. A visit at 2'001 keeps its own time.
    for (const Case& c : {Case{"in the second of the clear", std::nullopt, 2'000, 2'000, 2'001},
                          Case{"after the clock went back", std::nullopt, 2'000, 1'500, 2'001},
                          Case{"before a clear of an earlier run", 3'000, std::nullopt, 2'500, 3'001},
                          Case{"after the clear", std::nullopt, 2'000, 2'001, 2'001}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        f.history->cleared = c.stored_mark;
        ASSERT_TRUE(b.load_history());
        if (c.clear_at) {
            *f.clock.value = *c.clear_at;
            ASSERT_TRUE(b.clear_history());
        }
        *f.clock.value = c.visit_at;
        b.record_visit(url("https://a.test/"), "A");
        ASSERT_EQ(b.visits().size(), 1u);
        EXPECT_EQ(b.visits()[0].at, c.expected_at);
    }
}

// A removal the store rejects still takes effect here and stays owed: the next successful save
// writes it once, and later saves do not repeat it.
TEST(BrowserHistory, AFailedRemovalIsRetriedByTheNextSave) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {{url("https://a.test/"), "A", 100}, {url("https://b.test/"), "B", 200}};
    ASSERT_TRUE(b.load_history());
    f.fail_writes("history.json: disk full");
    auto failed = b.remove_visits(std::vector<domain::Visit>{{url("https://a.test/"), "A", 100}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "storage: history.json: disk full");
    ASSERT_EQ(b.visits().size(), 1u) << "gone here all the same";
    EXPECT_TRUE(b.needs_save());
    EXPECT_FALSE(b.save());

    f.fail_writes(std::nullopt);
    ASSERT_TRUE(b.save());
    EXPECT_FALSE(b.needs_save());
    // After the retry, the store holds exactly the visits the browser shows.
    EXPECT_EQ(f.history->value, b.visits());
    const int removes = f.history->removes;
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.history->removes, removes) << "done once";
}

TEST(BrowserHistory, ARemovedVisitDoesNotComeBackFromAnotherDevice) {
    // The result type the merge callback returns, naming what the merge changed and the other
    // devices it found.
    struct Merge {
        bool visits_changed = false;
        std::vector<domain::OtherDevice> other_devices;
        bool settings_changed = false;
    };
    const domain::Visit removed{url("https://a.test/"), "A", 100};
    // A callback with the shape merge_synced expects. It brings back the removed visit along with
    // a new one from another device, and reports the visits as changed.
    auto bring_back = [&](domain::Bookmarks&, std::vector<domain::Visit>& visits, domain::Settings&,
                          std::optional<std::uint64_t>) {
        visits.push_back(removed);
        visits.push_back({url("https://phone.test/"), "Phone", 150});
        return std::optional(Merge{true, {}, false});
    };
    // Removed in this run, or in an earlier one (the store remembers it).
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "removed in an earlier run" : "removed now");
        BrowserOverFakes f;
        Browser& b = *f.browser;
        // In the earlier-run case the store only lists the visit as removed, and it is not among
        // the loaded visits.
        if (earlier) f.history->removed = {removed};
        else f.history->value = {removed};
        ASSERT_TRUE(b.load_history());
        if (!earlier) {
            ASSERT_TRUE(b.remove_visits(std::vector<domain::Visit>{removed}));
        }
        // Whichever run removed it, only the other device's visit survives the merge, and the
        // history is marked dirty to be saved.
        ASSERT_TRUE(b.merge_synced(bring_back));
        ASSERT_EQ(b.visits().size(), 1u);
        EXPECT_EQ(b.visits()[0].url.text(), "https://phone.test/");
        EXPECT_TRUE(b.history_dirty());
    }
}

// Each bookmark operation reports whether it changed anything. Only a change marks the sync
// pending, and a removal leaves a record in `removals`.
TEST(BrowserBookmarks, ChangesAskForASaveAndMarkTheSyncPending) {
    enum class Op { Toggle, Add, Remove };
    struct Case {
        const char* name;
        bool bookmarked_before;
        Op op;
        bool changed;
        bool bookmarked_after;
    };
    for (const Case& c : {Case{"toggle adds", false, Op::Toggle, true, true},
                          Case{"toggle removes", true, Op::Toggle, true, false},
                          Case{"add", false, Op::Add, true, true},
                          Case{"add again", true, Op::Add, false, true},
                          Case{"remove", true, Op::Remove, true, false},
                          Case{"remove what is not there", false, Op::Remove, false, false}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        const TabId tab = b.open_tab(url("https://a.test/")).value();
        b.page_committed(tab, url("https://a.test/"));
        // The page's title has surrounding spaces. A toggle uses the active page's title, and the
        // check below expects it stored as "A".
        b.page_title_changed(tab, " A ");
        if (c.bookmarked_before) {
            ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
        }
        // Starting a sync clears the pending flag, so the check below sees only this operation's
        // effect.
        b.sync_started();

        bool changed = false;
        switch (c.op) {
            case Op::Toggle: changed = b.toggle_bookmark(); break;
            case Op::Add: changed = b.add_bookmark(url("https://a.test/"), "A"); break;
            case Op::Remove: changed = b.remove_bookmark(url("https://a.test/")); break;
        }
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(b.sync_pending(), c.changed);
        EXPECT_EQ(b.bookmarks().contains("https://a.test/"), c.bookmarked_after);
        if (c.bookmarked_after) {
            EXPECT_EQ(b.bookmarks().bookmarks.at(0).title, "A");
        } else if (c.changed) {
            EXPECT_EQ(b.bookmarks().removals.size(), 1u);
        }
    }
}

// A removal made in the same second as its bookmark is stamped later than that second. Adding the
// bookmark again drops the removal record.
TEST(BrowserBookmarks, ARemovalIsLaterThanTheBookmarkAndAddingAgainForgetsIt) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
    ASSERT_TRUE(b.remove_bookmark(url("https://a.test/")));  // in the same second
    ASSERT_EQ(b.bookmarks().removals.size(), 1u);
    EXPECT_GT(b.bookmarks().removals[0].at, *f.clock.value);
    ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
    EXPECT_TRUE(b.bookmarks().removals.empty());
}

TEST(BrowserBookmarks, ABookmarkAddedAgainOutlivesTheRemovalTheStoreStillHolds) {
    // The store merges a save into what it holds, where the removal saved before is
    // still recorded: the bookmark added again must not be older than it.
    struct Case {
        const char* name;
        std::uint64_t add_again_at;
    };
    for (const Case& c : {Case{"in the second of the removal", 1'000}, Case{"after the clock went back", 900}}) {
        SCOPED_TRACE(c.name);
        BrowserOverFakes f;
        Browser& b = *f.browser;
        *f.clock.value = 1'000;
        ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
        ASSERT_TRUE(b.remove_bookmark(url("https://a.test/")));
        // A copy standing for what the store holds after saving the removal.
        domain::Bookmarks stored = b.bookmarks();  // the save after the removal

        *f.clock.value = c.add_again_at;
        ASSERT_TRUE(b.add_bookmark(url("https://a.test/"), "A"));
        // Merging the later state into the stored one must keep the bookmark and drop the removal.
        // This holds both at 1'000 and after the clock went back to 900.
        stored.merge(b.bookmarks());
        EXPECT_TRUE(stored.contains("https://a.test/"));
        EXPECT_TRUE(stored.removals.empty());
    }
}

// With no tab open, toggling changes nothing and marks no sync pending.
TEST(BrowserBookmarks, NoActivePageNothingToToggle) {
    BrowserOverFakes f;
    EXPECT_FALSE(f.browser->toggle_bookmark());
    EXPECT_FALSE(f.browser->sync_pending());
}

// The start reads history and bookmarks off the main thread; here the load reads the
// stores first and the window acts before the browser takes what it read.
TEST(BrowserStartLoad, WhatTheWindowDidMeanwhileJoinsTheLoadedData) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {domain::Visit{url("https://old.test/"), "Old", 100}};
    f.bookmarks->value.bookmarks = {domain::Bookmark{url("https://kept.test/"), "Kept", 10},
                                     domain::Bookmark{url("https://toggled.test/"), "Toggled", 10},
                                     domain::Bookmark{url("https://gone.test/"), "Gone", 10}};
    // begin_loading returns the read as a callable. Running it here reads the stores before the
    // window does anything, and the data stays unapplied until take_loaded_data.
    auto load = b.begin_loading();
    EXPECT_FALSE(b.data_loaded());
    Browser::LoadedData data = load();

    // Committing a page records a visit; with its title it becomes visits[1] after the load is
    // taken.
    const TabId tab = b.open_tab(url("https://new.test/")).value();
    b.page_committed(tab, url("https://new.test/"));
    b.page_title_changed(tab, "New");
    // Bookmarked or not is known only once the bookmarks are there: nothing to save yet.
    EXPECT_FALSE(b.toggle_bookmark());
    EXPECT_FALSE(b.add_bookmark(url("https://added.test/"), "Added"));
    EXPECT_FALSE(b.remove_bookmark(url("https://gone.test/")));
    const TabId second = b.open_tab(url("https://toggled.test/")).value();
    b.page_committed(second, url("https://toggled.test/"));
    EXPECT_FALSE(b.toggle_bookmark());
    EXPECT_TRUE(b.bookmarks().bookmarks.empty());
    // The session is saved; the visits wait, so that no save stands for a history unread.
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.session->saves, 1);
    EXPECT_EQ(f.history->saves, 0);
    EXPECT_FALSE(b.needs_save());

    // The loaded bookmarks are merged with what the window did meanwhile. toggled.test was stored
    // as bookmarked, so the early toggle on it counts as a removal, and gone.test is removed as
    // well.
    const Browser::DataArrival arrival = b.take_loaded_data(std::move(data));
    EXPECT_TRUE(b.data_loaded());
    EXPECT_TRUE(arrival.errors.empty());
    EXPECT_TRUE(arrival.bookmarks_changed);
    std::vector<std::string> marked;
    for (const domain::Bookmark& m : b.bookmarks().bookmarks) marked.push_back(m.url.text() + " " + m.title);
    // The loaded bookmark comes first, then the two made meanwhile, in the order they were made.
    EXPECT_EQ(marked, (std::vector<std::string>{"https://kept.test/ Kept", "https://new.test/ New",
                                                "https://added.test/ Added"}));
    // The loaded visit comes before the two made meanwhile, and the history is now owed to the
    // store.
    ASSERT_EQ(b.visits().size(), 3u);
    EXPECT_EQ(b.visits()[0].url.text(), "https://old.test/");
    EXPECT_EQ(b.visits()[1].title, "New");
    EXPECT_EQ(b.visits()[2].url.text(), "https://toggled.test/");
    EXPECT_TRUE(b.needs_save());
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.history->value.size(), 3u);
}

// Data read before a clear must not bring the cleared visits back, while a visit made after the
// clear stays.
TEST(BrowserStartLoad, AClearMadeMeanwhileKeepsTheLoadedVisitsOut) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {domain::Visit{url("https://old.test/"), "Old", 100}};
    auto load = b.begin_loading();
    Browser::LoadedData data = load();  // read before the clear reached the store
    ASSERT_TRUE(b.clear_history());
    *f.clock.value += 5;
    b.record_visit(url("https://after.test/"), "After");
    b.take_loaded_data(std::move(data));
    ASSERT_EQ(b.visits().size(), 1u);
    EXPECT_EQ(b.visits()[0].url.text(), "https://after.test/");
}

// A restored tab has no title until the history arrives, and then takes the title the history
// knows for its address.
TEST(BrowserStartLoad, RestoredTabsTakeTheirTitlesFromTheHistoryWhenItArrives) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {domain::Visit{url("https://a.test/"), "A", 100}, domain::Visit{url("https://b.test/"), "B", 101}};
    f.session->value.tabs = {url("https://a.test/"), url("https://b.test/")};
    f.session->value.active = 1;
    auto load = b.begin_loading();
    ASSERT_EQ(b.restore_session(false).value(), 2u);
    EXPECT_EQ(b.session().tabs[0].title, "");
    b.take_loaded_data(load());
    EXPECT_EQ(b.session().tabs[0].title, "A");
}

// What the window derives from the visits and bookmarks (the address field's index, the
// star) is kept until their revision moves: every change must move it.
TEST(BrowserRevisions, EveryChangeOfVisitsOrBookmarksMovesItsRevision) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    f.history->value = {domain::Visit{url("https://old.test/"), "Old", 100}};
    f.bookmarks->value.bookmarks = {domain::Bookmark{url("https://kept.test/"), "Kept", 10}};
    auto load = b.begin_loading();
    // The revisions are read before the load is taken. `moved` compares against the last values
    // seen and then records the new ones.
    std::uint64_t visits = b.visits_revision();
    std::uint64_t bookmarks = b.bookmarks_revision();
    EXPECT_FALSE(b.bookmarked("https://kept.test/")) << "not loaded yet";
    const auto moved = [&](const char* what, bool visits_move, bool bookmarks_move) {
        EXPECT_EQ(b.visits_revision() != visits, visits_move) << what;
        EXPECT_EQ(b.bookmarks_revision() != bookmarks, bookmarks_move) << what;
        visits = b.visits_revision();
        bookmarks = b.bookmarks_revision();
    };
    b.take_loaded_data(load());
    moved("the loaded data", true, true);
    EXPECT_TRUE(b.bookmarked("https://kept.test/"));

    const TabId tab = b.open_tab(url("https://a.test/")).value();
    b.page_committed(tab, url("https://a.test/"));
    b.record_visit(url("https://a.test/"), "");
    moved("a visit", true, false);
    // A title arriving after the visit changes the stored visit, so the visits revision moves. The
    // same title again moves nothing.
    b.page_title_changed(tab, "A");
    moved("a late title", true, false);
    b.page_title_changed(tab, "A");
    moved("the same title", false, false);
    EXPECT_FALSE(b.bookmarked("https://a.test/"));
    ASSERT_TRUE(b.toggle_bookmark());
    moved("a bookmark", false, true);
    EXPECT_TRUE(b.bookmarked("https://a.test/"));
    ASSERT_TRUE(b.remove_bookmark(url("https://kept.test/")));
    moved("a removed bookmark", false, true);
    EXPECT_FALSE(b.bookmarked("https://kept.test/"));
    ASSERT_TRUE(b.remove_visits(std::vector<domain::Visit>{b.visits().front()}));
    moved("a removed visit", true, false);
    ASSERT_TRUE(b.clear_history());
    moved("a clear", true, false);
}

// A failed view removes its tab again and leaves the active and shown tab as before. The error
// reaches the caller with the "web engine: " prefix.
TEST(BrowserTabs, AViewThatCannotBeMadeTakesItsTabAway) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId first = b.open_tab(url("https://a.test/")).value();
    f.engine->fail_create = true;
    auto opened = b.open_tab(url("https://b.test/"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "web engine: no view could be made");
    ASSERT_EQ(b.session().tabs.size(), 1u);
    EXPECT_EQ(b.session().active, first);
    EXPECT_EQ(f.engine->shown, first);

    // A page's new window after its opener: not activated, and gone again just as well.
    EXPECT_FALSE(b.open_for_opener(first, url("https://c.test/")));
    EXPECT_EQ(b.session().tabs.size(), 1u);
    EXPECT_EQ(b.session().active, first);
}

// A background tab is appended and gets a view loading its page, while the active and shown tab
// stay the same.
TEST(BrowserTabs, ABackgroundTabOpensBehindTheActiveOne) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId first = b.open_tab(url("https://a.test/")).value();
    const TabId behind = b.open_background_tab(url("https://b.test/")).value();
    ASSERT_EQ(b.session().tabs.size(), 2u);
    EXPECT_EQ(b.session().tabs[1].id, behind);
    EXPECT_EQ(b.session().active, first);
    EXPECT_EQ(f.engine->shown, first);
    // Its page loads although it is not shown.
    EXPECT_EQ(f.engine->views.at(behind), "https://b.test/");

    // Without an address: the home page, behind as well.
    const TabId home = b.open_background_tab(std::nullopt).value();
    EXPECT_EQ(f.engine->views.at(home), "http://home.test/");
    EXPECT_EQ(b.session().active, first);
}

// With no other tab, a background tab becomes the active, shown one.
TEST(BrowserTabs, ABackgroundTabOfAnEmptyWindowIsItsActiveTab) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId only = b.open_background_tab(url("https://a.test/")).value();
    EXPECT_EQ(b.session().active, only);
    EXPECT_EQ(f.engine->shown, only);
}

// A failed background view removes its tab, like a failed foreground one.
TEST(BrowserTabs, ABackgroundTabWithoutAViewGoesAgain) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId first = b.open_tab(url("https://a.test/")).value();
    f.engine->fail_create = true;
    auto opened = b.open_background_tab(url("https://b.test/"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "web engine: no view could be made");
    EXPECT_EQ(b.session().tabs.size(), 1u);
    EXPECT_EQ(b.session().active, first);
    EXPECT_EQ(f.engine->shown, first);
}

TEST(BrowserPages, CommandsGoToTheActiveTabOnlyWhereItsListHasAPage) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    // No tab: nothing to step, reload or inspect.
    b.go_back();
    b.go_forward();
    b.reload();
    b.open_devtools();
    EXPECT_TRUE(f.engine->backs.empty() && f.engine->forwards.empty() && f.engine->reloads.empty());
    EXPECT_TRUE(f.engine->devtools.empty());

    const TabId first = b.open_tab(url("https://a.test/")).value();
    const TabId active = b.open_tab(url("https://b.test/")).value();
    // No back or forward list has been reported for the active tab yet, so neither command reaches
    // the engine.
    b.go_back();
    b.go_forward();
    EXPECT_TRUE(f.engine->backs.empty() && f.engine->forwards.empty());
    // The page reports that it can go back but not forward, so only go_back is passed on.
    b.page_back_forward(active, true, false);
    b.go_back();
    b.go_forward();
    EXPECT_EQ(f.engine->backs, std::vector<TabId>{active});
    EXPECT_TRUE(f.engine->forwards.empty());
    // Another tab's list says nothing for the active one.
    b.page_back_forward(first, false, true);
    b.go_forward();
    EXPECT_TRUE(f.engine->forwards.empty());

    b.reload();
    // reload with a tab reloads that tab, and without one reloads the active tab. The engine
    // receives them in call order.
    b.reload(first);
    EXPECT_EQ(f.engine->reloads, (std::vector<TabId>{active, first}));
    b.open_devtools();
    b.open_devtools(domain::PageOwner::panel());
    EXPECT_EQ(f.engine->devtools, (std::vector<domain::PageOwner>{domain::PageOwner::tab(active),
                                                                   domain::PageOwner::panel()}));
}

// Applied settings take effect and are stamped with the clock even when saving fails. The sync is
// marked pending and the settings stay owed until one save lands.
TEST(BrowserSettings, AppliedSettingsAreStampedSavedAndOwedToTheGroup) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    domain::Settings settings = b.settings();
    settings.blocker = !settings.blocker;
    f.fail_writes("settings.json: read-only");
    EXPECT_FALSE(b.apply_settings(settings));
    EXPECT_EQ(b.settings().blocker, settings.blocker) << "in effect although not saved";
    EXPECT_EQ(b.settings().updated_at, *f.clock.value);
    EXPECT_TRUE(b.sync_pending());
    // Owed to the store until a save lands.
    EXPECT_TRUE(b.settings_owed());
    EXPECT_FALSE(b.save_owed_settings());
    EXPECT_TRUE(b.settings_owed());
    f.fail_writes(std::nullopt);
    const int saves = f.settings->saves;
    ASSERT_TRUE(b.save_owed_settings());
    EXPECT_FALSE(b.settings_owed());
    EXPECT_EQ(f.settings->value, b.settings());
    ASSERT_TRUE(b.save_owed_settings());
    EXPECT_EQ(f.settings->saves, saves + 1) << "written once";
    // When the store works, apply_settings writes the settings right away.
    ASSERT_TRUE(b.apply_settings(settings));
    EXPECT_EQ(f.settings->value, b.settings());
}

// Data from a merge is marked for saving but not marked pending for sync, since it came from the
// group. The merge's list of other devices replaces the browser's.
TEST(BrowserSync, MergedDataIsSavedButNotOwedToTheGroup) {
    struct Merge {
        bool visits_changed = false;
        std::vector<domain::OtherDevice> other_devices;
        bool settings_changed = false;
    };
    BrowserOverFakes f;
    Browser& b = *f.browser;
    auto merged = b.merge_synced([](domain::Bookmarks&, std::vector<domain::Visit>& visits, domain::Settings&,
                                    std::optional<std::uint64_t>) {
        visits.push_back({url("https://phone.test/"), "Phone", 1});
        return std::optional(Merge{true, {domain::OtherDevice{"phone", "Phone", {}, 1}}, false});
    });
    ASSERT_TRUE(merged);
    EXPECT_TRUE(b.history_dirty());
    EXPECT_FALSE(b.sync_pending());
    ASSERT_EQ(b.other_devices().size(), 1u);
    EXPECT_EQ(b.other_devices()[0].name, "Phone");
}

// Opening, activating and closing tabs, restoring and saving the session.

// Opens a tab whose page has loaded `address` as its view reports it, so that the tab has it
// as its current entry.
TabId open_loaded(BrowserOverFakes& f, std::string_view address) {
    const TabId id = f.browser->open_tab(url(address)).value();
    f.browser->page_load_started(id, url(address));
    f.browser->page_finished(id, url(address), false);
    return id;
}

// at() throws for a tab without a view, so the helper expects every listed tab to have one.
std::vector<std::string> tab_views(const BrowserOverFakes& f) {
    std::vector<std::string> out;
    for (const auto& tab : f.browser->session().tabs) out.push_back(f.engine->views.at(tab.id));
    return out;
}

TEST(OpenTab, AppendsActivatesAndShows) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId first = b.open_tab(url("http://a.test/")).value();
    const TabId second = b.open_tab().value();
    EXPECT_EQ(b.session().active, second);
    EXPECT_EQ(f.engine->shown, second);
    EXPECT_EQ(f.engine->views.at(first), "http://a.test/");
    EXPECT_EQ(f.engine->views.at(second), "http://home.test/");  // none: the home page
    // Tab ids grow with each open.
    EXPECT_LT(first, second);
}

// The engine keeps showing the tab that was active; the session must say the same.
TEST(OpenTab, AFailedViewLeavesTheTabsAndTheActiveTabAsTheyWere) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId first = b.open_tab(url("http://a.test/")).value();
    b.open_tab(url("http://b.test/")).value();
    // The earlier tab is made active first, so the failure is seen to keep that tab rather than
    // the last one opened.
    b.activate_tab(first);
    f.engine->fail_create = true;
    auto failed = b.open_tab(url("http://c.test/"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "web engine: no view could be made");
    EXPECT_EQ(b.session().tabs.size(), 2u);
    EXPECT_EQ(b.session().active, first);
    EXPECT_EQ(f.engine->shown, first);
}

TEST(OpenUrl, LoadsInTheActiveTabOrOpensOne) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    // The second argument asks for a new tab. With no tab open, a new tab is made either way.
    ASSERT_TRUE(b.open_url(url("http://a.test/"), false));  // no tab yet: a new one
    ASSERT_EQ(b.session().tabs.size(), 1u);
    const TabId tab = *b.session().active;
    ASSERT_TRUE(b.open_url(url("http://b.test/"), false));
    EXPECT_EQ(b.session().tabs.size(), 1u);
    ASSERT_EQ(f.engine->loads.size(), 1u);
    EXPECT_EQ(f.engine->loads[0], std::make_pair(tab, std::string("http://b.test/")));
    ASSERT_TRUE(b.open_url(url("http://c.test/"), true));
    EXPECT_EQ(b.session().tabs.size(), 2u);
    // A tab without a view is the engine's error.
    f.engine->views.clear();
    auto failed = b.open_url(url("http://d.test/"), false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_engine());
}

TEST(SubmitAddress, OpensNothingForBlankText) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    // Text of only spaces opens nothing and reports false. Words are submitted as a search, with
    // spaces joined by "+".
    EXPECT_EQ(b.submit_address("   ", false).value(), false);
    EXPECT_TRUE(b.session().tabs.empty());
    EXPECT_EQ(b.submit_address("red apples", true).value(), true);
    EXPECT_EQ(f.engine->views.begin()->second, "http://search.test/?q=red+apples");
}

TEST(CloseTab, ShowsTheNewActiveTab) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    const TabId a = b.open_tab().value();
    const TabId bb = b.open_tab().value();
    const TabId c = b.open_tab().value();
    b.activate_tab(bb);
    // Closing the active middle tab activates and shows the tab after it. Closing a tab that is
    // already closed reports false.
    EXPECT_TRUE(b.close_tab(bb));
    EXPECT_EQ(b.session().active, c);
    EXPECT_EQ(f.engine->shown, c);
    EXPECT_FALSE(f.engine->views.contains(bb));
    EXPECT_FALSE(b.close_tab(bb));
    b.close_tab(c);
    b.close_tab(a);
    EXPECT_TRUE(b.session().tabs.empty());
    // When the last tab closes, the engine is told to show nothing.
    EXPECT_EQ(f.engine->shown, std::nullopt);
}

TEST(RestoreSession, OpensTheSavedTabsAndTheActiveOne) {
    struct Case {
        std::optional<std::size_t> active;
        std::size_t expected_active;
    };
    // A saved active index of 1 is kept. An index of 5 is out of range for three tabs, and no
    // index at all, and both fall back to the last tab, index 2.
    for (const Case& c : {Case{1, 1}, Case{5, 2}, Case{std::nullopt, 2}}) {
        BrowserOverFakes f;
        Browser& b = *f.browser;
        f.session->value = {{url("http://a.test/"), url("http://b.test/"), url("http://c.test/")}, c.active};
        EXPECT_EQ(b.restore_session(false).value(), 3u);
        std::vector<std::string> addresses;
        for (const auto& tab : b.session().tabs) addresses.push_back(tab.address()->text());
        EXPECT_EQ(addresses, (std::vector<std::string>{"http://a.test/", "http://b.test/", "http://c.test/"}));
        EXPECT_EQ(b.session().active, b.session().tabs[c.expected_active].id);
        EXPECT_EQ(f.engine->shown, b.session().active);
        // Only the active tab's page started.
        ASSERT_EQ(f.engine->views.size(), 1u);
        EXPECT_EQ(f.engine->views.begin()->first, b.session().tabs[c.expected_active].id);
        // Restored as saved: nothing to write until something changes.
        EXPECT_EQ(b.last_saved(), f.session->value);
    }
}

// The tabs not shown keep their saved address and the title the history knows for it,
// are saved as they were, and load when first shown; closing the active tab starts the
// page of the tab that becomes active.
TEST(RestoreSession, BackgroundTabsLoadWhenFirstShown) {
    BrowserOverFakes f;
    Browser& br = *f.browser;
    // b.test has two visits, and the later title "B" is the one shown. c.test's visit has no
    // title, so the tab shows its host.
    f.history->value = {{url("http://b.test/"), "Old B", 1}, {url("http://b.test/"), "B", 2},
                        {url("http://c.test/"), "", 3}};
    ASSERT_TRUE(br.load_history());
    f.session->value = {{url("http://a.test/"), url("http://b.test/"), url("http://c.test/")}, 0};
    ASSERT_EQ(br.restore_session(false).value(), 3u);
    const auto& tabs = br.session().tabs;
    const TabId a = tabs[0].id, b = tabs[1].id, c = tabs[2].id;
    EXPECT_EQ(tabs[1].display_title(), "B");
    EXPECT_EQ(tabs[2].display_title(), "c.test");
    // Restored exactly as saved, so there is nothing to save.
    EXPECT_FALSE(br.needs_save());
    EXPECT_EQ(br.session().snapshot(), f.session->value);

    ASSERT_TRUE(br.activate_tab(b));
    EXPECT_EQ(f.engine->views.at(b), "http://b.test/");
    EXPECT_EQ(f.engine->shown, b);
    EXPECT_FALSE(f.engine->views.contains(c));
    ASSERT_TRUE(br.activate_tab(a));
    EXPECT_EQ(f.engine->views.size(), 2u);  // shown before: not made again

    // A page that cannot start leaves the tab with its address and the active tab as it was.
    f.engine->fail_create = true;
    EXPECT_FALSE(br.activate_tab(c));
    EXPECT_EQ(br.session().active, a);
    EXPECT_EQ(br.session().tabs.size(), 3u);
    f.engine->fail_create = false;

    br.activate_tab(b);
    br.close_tab(b);  // c becomes active and starts
    EXPECT_EQ(br.session().active, c);
    EXPECT_EQ(f.engine->views.at(c), "http://c.test/");
    EXPECT_EQ(f.engine->shown, c);
}

// An empty snapshot and one that cannot be read both report 0 restored tabs and open a single tab
// on the home page.
TEST(RestoreSession, AnEmptyOrUnreadableSnapshotOpensTheHomePage) {
    for (bool unreadable : {false, true}) {
        BrowserOverFakes f;
        if (unreadable) f.session->fail_load = "session.json: bad";
        EXPECT_EQ(f.browser->restore_session(false).value(), 0u);
        EXPECT_EQ(tab_views(f), std::vector<std::string>{"http://home.test/"});
    }
}

// A tab whose view cannot be made fails the restore, and last_saved stays the empty snapshot.
TEST(RestoreSession, AFailedTabStopsTheRestoreAndKeepsTheLastSaved) {
    BrowserOverFakes f;
    f.session->value = {{url("http://a.test/")}, 0};
    f.engine->fail_create = true;
    EXPECT_FALSE(f.browser->restore_session(false));
    EXPECT_EQ(f.browser->last_saved(), domain::SessionSnapshot{});
}

// One loaded tab makes one history write and one session write. The next save writes nothing.
TEST(Save, WritesWhatChangedOnce) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    open_loaded(f, "https://a.test/");
    EXPECT_TRUE(b.needs_save());
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.history->saves, 1);
    EXPECT_EQ(f.session->saves, 1);
    EXPECT_EQ(f.session->value, (domain::SessionSnapshot{{url("https://a.test/")}, 0}));
    EXPECT_FALSE(b.needs_save());
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.history->saves, 1);
    EXPECT_EQ(f.session->saves, 1);
}

TEST(Save, AFailedHistorySaveLeavesTheSessionForLater) {
    BrowserOverFakes f;
    Browser& b = *f.browser;
    open_loaded(f, "https://a.test/");
    // Only the history write fails. The session is not written until a save of the history
    // succeeds.
    f.history->fail_save = "history.json: disk full";
    auto failed = b.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "storage: history.json: disk full");
    EXPECT_EQ(f.session->saves, 0);
    EXPECT_TRUE(b.history_dirty());
    f.history->fail_save.reset();
    ASSERT_TRUE(b.save());
    EXPECT_EQ(f.session->saves, 1);
    EXPECT_FALSE(b.history_dirty());
}

}  // namespace
}  // namespace sf::test
