// The core window's saves and notices over fakes: bookmarks and visits written by jobs one
// at a time with nothing lost, what a failed write shows, and the notices of the stores and
// the updater.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/gate.hpp"
#include "support/waiting.hpp"
#include "window_fakes.hpp"

namespace sf::test {
namespace {

using application::Action;
using application::Notice;
using application::WindowKind;
using domain::TabId;

TEST(Bookmarks, ToggleRemovesThenAddsAtTheEnd) {
    WindowOverFakes h;
    h.bookmarks->value.bookmarks = {{url("https://a.test/"), "A", 5}, {url("https://z.test/"), "Z", 6}};
    ASSERT_TRUE(h.browser().load_bookmarks());
    const TabId a = h.open_loaded("https://a.test/");
    h.browser().page_title_changed(a, "  Page A  ");
    h.apply(Action::ToggleBookmark{});
    EXPECT_FALSE(h.browser().bookmarks().contains("https://a.test/"));
    ASSERT_EQ(h.browser().bookmarks().removals.size(), 1u);
    h.window().finish_bookmark_saves();
    EXPECT_EQ(h.bookmarks->saves, 1);
    EXPECT_TRUE(h.browser().sync_pending());
    // Again within the same second: back, at the end, and the removal is gone.
    h.apply(Action::ToggleBookmark{});
    ASSERT_EQ(h.browser().bookmarks().bookmarks.size(), 2u);
    EXPECT_EQ(h.browser().bookmarks().bookmarks[1], (domain::Bookmark{url("https://a.test/"), "Page A", *h.clock.value}));
    EXPECT_TRUE(h.browser().bookmarks().removals.empty());
    h.window().finish_bookmark_saves();
    EXPECT_EQ(h.bookmarks->value, h.browser().bookmarks());
    // Removed again in the second it was made: the removal is later than the bookmark, so
    // a merge with the file keeps it removed.
    h.apply(Action::ToggleBookmark{});
    ASSERT_EQ(h.browser().bookmarks().removals.size(), 1u);
    EXPECT_EQ(h.browser().bookmarks().removals[0].at, *h.clock.value + 1);
    domain::Bookmarks file;
    file.bookmarks = {{url("https://a.test/"), "Page A", *h.clock.value}};
    file.merge(h.browser().bookmarks());
    EXPECT_FALSE(file.contains("https://a.test/"));
    // A failed save is shown; the change stays.
    h.window().finish_bookmark_saves();
    h.bookmarks->fail_save = "bookmarks.json: read-only";
    h.apply(Action::RemoveBookmark{url("https://z.test/")});
    EXPECT_FALSE(h.browser().bookmarks().contains("https://z.test/"));
    h.window().finish_bookmark_saves();
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Bookmarks not saved: bookmarks.json: read-only");
}

// The frame only queues a save: it runs as a job on a copy, one at a time, and changes
// made while one runs are written by one more save of the newest bookmarks.
TEST(Bookmarks, SavesRunOffTheFrameOneAtATimeAndKeepTheNewest) {
    WindowOverFakes h;
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleBookmark{});
    EXPECT_TRUE(h.window().bookmark_saves.running);
    h.apply(Action::RemoveBookmark{url("https://a.test/")});
    h.apply(Action::ToggleBookmark{});
    EXPECT_TRUE(h.window().bookmark_saves.again);
    // The first save's result starts the second, with the bookmarks as they are now.
    EXPECT_TRUE(wait_until([&] {
        h.window().take_bookmark_save_result();
        return !h.window().bookmark_saves.running;
    }));
    EXPECT_EQ(h.bookmarks->saves, 2);
    EXPECT_EQ(h.bookmarks->value, h.browser().bookmarks());
    EXPECT_TRUE(h.bookmarks->value.contains("https://a.test/"));
    EXPECT_FALSE(h.window().notice);
}

// A failed save leaves its data owed: the frame's tick tries it again on a back-off (1, 2
// and 4 s, then every 5 s), never in between, and asks the loop to wake it when the next
// try is due. A failure is told once per cause; its notice goes once a save has landed,
// but never takes another notice with it.
TEST(FailedSaves, AreTriedAgainOnABackOffAndToldOncePerCause) {
    using namespace std::chrono_literals;
    using application::SteadyClock;
    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    h.open_loaded("https://a.test/");
    h.bookmarks->fail_save = "bookmarks.json: disk full";
    h.apply(Action::ToggleBookmark{});
    SteadyClock::time_point at = SteadyClock::now();
    h.window().take_bookmark_save_result(at);
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Bookmarks not saved: bookmarks.json: disk full");
    h.window().notice.reset();  // dismissed

    auto tick = [&](SteadyClock::time_point now) { return h.window().tick(now, true).update_after; };
    std::vector<SteadyClock::duration> waits;
    for (int i = 0; i < 5; ++i) {
        // Takes the last try's result; how long until the next one.
        const auto wait = tick(at);
        ASSERT_TRUE(wait);
        waits.push_back(*wait);
        const int saves = h.bookmarks->saves;
        EXPECT_EQ(tick(at + *wait - 1ms), SteadyClock::duration(1ms)) << "not before it is due";
        EXPECT_EQ(h.bookmarks->saves, saves);
        at += *wait;
        (void)tick(at);
        EXPECT_EQ(h.bookmarks->saves, saves + 1);
    }
    EXPECT_EQ(waits, (std::vector<SteadyClock::duration>{1s, 2s, 4s, 5s, 5s}));
    (void)tick(at);
    EXPECT_FALSE(h.window().notice) << "the same failure is told once";

    // Another cause is told.
    h.bookmarks->fail_save = "bookmarks.json: read-only";
    at += 5s;
    (void)tick(at);
    (void)tick(at);
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Bookmarks not saved: bookmarks.json: read-only");

    // The landing takes the failure's notice away, and ends the retries.
    h.bookmarks->fail_save.reset();
    at += 5s;
    (void)tick(at);
    EXPECT_FALSE(tick(at)) << "nothing waits any more";
    EXPECT_FALSE(h.window().notice);
    EXPECT_EQ(h.bookmarks->value, h.browser().bookmarks());
    EXPECT_FALSE(h.window().owes_saves());

    // A notice shown after the failure's stays when the save lands.
    h.bookmarks->fail_save = "bookmarks.json: disk full";
    h.apply(Action::ToggleBookmark{});
    h.window().take_bookmark_save_result(at);
    h.window().show_info("Something else.");
    h.bookmarks->fail_save.reset();
    at += 5s;
    (void)tick(at);
    (void)tick(at);
    EXPECT_FALSE(h.window().owes_saves());
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Something else.");
}

// A list's next change writes what its failed one left owed: the failure's notice goes then.
TEST(FailedSaves, AListChangeThatLandsWhatWasOwedTakesItsNoticeAway) {
    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    domain::InstalledExtension a;
    a.id = std::string(32, 'a');
    a.name = "A";
    a.version = "1";
    a.enabled = true;
    domain::InstalledExtension b = a;
    b.id = std::string(32, 'b');
    h.extension_file->items = {a, b};
    h.window().extensions.emplace(application::ExtensionService::open(
        std::make_unique<FakeExtensionRepository>(h.extension_file), h.installer, false));
    h.extension_file->save_error = base::RepositoryError("extensions.json: disk full");
    h.apply(Action::SetExtensionEnabled{a.id, false});
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "extensions.json: disk full");
    EXPECT_TRUE(h.window().owes_saves());
    h.extension_file->save_error.reset();
    h.apply(Action::SetExtensionEnabled{b.id, false});
    EXPECT_FALSE(h.window().notice);
    EXPECT_FALSE(h.window().owes_saves());
    ASSERT_EQ(h.extension_file->items.size(), 2u);
    EXPECT_FALSE(h.extension_file->items[0].enabled);
    EXPECT_FALSE(h.extension_file->items[1].enabled);
}

TEST(History, ClearEmptiesTheStore) {
    WindowOverFakes h;
    h.open_loaded("https://a.test/");
    h.browser().sync_started();
    h.apply(Action::ClearHistory{});
    EXPECT_TRUE(h.history->value.empty());
    // The store's own clear, not a save of the empty list, which would merge nothing away.
    EXPECT_EQ(h.history->clears, 1);
    EXPECT_EQ(h.history->saves, 0);
    EXPECT_FALSE(h.browser().history_dirty());
    EXPECT_FALSE(h.browser().sync_pending());
    h.open_loaded("https://b.test/");
    h.history->fail_save = "history.json: gone";
    h.apply(Action::ClearHistory{});
    EXPECT_TRUE(h.browser().history_dirty());
    EXPECT_EQ(h.window().notice->text, "storage: history.json: gone");
    // The clear is owed: the next due save writes it, and its notice goes then.
    EXPECT_TRUE(h.browser().history_owed());
    h.history->fail_save.reset();
    ASSERT_TRUE(h.window().start_due_save());
    h.window().finish_history_saves();
    EXPECT_EQ(h.history->clears, 3);
    EXPECT_FALSE(h.browser().history_owed());
    EXPECT_FALSE(h.window().notice);
}

// A due save writes the session at once and hands the visits to a job, which writes a copy
// of them while the frame goes on; one such job runs at a time, a failed one is shown and
// leaves the visits for the next save, and the window's last save writes what is left.
TEST(Save, VisitsAreWrittenByAJobFromACopyAndNoneIsLost) {
    WindowOverFakes h;
    Gate release;  // never leaves the job waiting, whatever failed
    h.history->before_save = [released = release.opened()] { released.wait(); };

    h.open_loaded("https://a.test/");
    auto first = h.window().start_due_save();
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first) << "the visits are still being written";
    EXPECT_EQ(h.session->saves, 1);
    EXPECT_TRUE(h.window().history_saves.running);
    EXPECT_FALSE(h.browser().history_dirty());

    // While it runs, a new visit waits for the next due save.
    const TabId b = h.open_loaded("https://b.test/");
    auto second = h.window().start_due_save();
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    EXPECT_TRUE(h.browser().history_dirty());

    release.open();
    h.window().finish_history_saves();
    EXPECT_FALSE(h.window().history_saves.running);
    EXPECT_EQ(h.history->saves, 1);
    ASSERT_EQ(h.history->value.size(), 1u);
    EXPECT_EQ(h.history->value[0].url.text(), "https://a.test/");

    // A failed job is shown, and the next save writes the visits again.
    h.history->fail_save = "history.json: disk full";
    ASSERT_TRUE(h.window().start_due_save());
    h.window().finish_history_saves();
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "History not saved: history.json: disk full");
    EXPECT_TRUE(h.browser().history_dirty());
    h.history->fail_save.reset();
    h.browser().page_title_changed(b, "B");

    // The close: the running job first, then the window's own last save.
    ASSERT_TRUE(h.window().start_due_save());
    h.window().finish_history_saves();
    ASSERT_TRUE(h.browser().save());
    EXPECT_FALSE(h.browser().history_dirty());
    EXPECT_EQ(h.history->value, h.browser().visits());
    ASSERT_EQ(h.history->value.size(), 2u);
    EXPECT_EQ(h.history->value[1].title, "B");
}

// The start's load of history and bookmarks is taken by the frame once it has ended: a
// bookmark edit made meanwhile is saved then, and the address field's rows are computed
// again with what came in. At the close, a load still running is waited for.
TEST(DataLoad, IsTakenOnceItHasEndedAndTheEditsMeanwhileAreSaved) {
    for (const bool at_close : {false, true}) {
        WindowOverFakes h;
        h.history->value = {domain::Visit{url("https://old.test/"), "Old", 100}};
        h.bookmarks->value.bookmarks = {domain::Bookmark{url("https://kept.test/"), "Kept", 10}};
        auto load = h.browser().begin_loading();
        h.open_loaded("https://new.test/");
        h.apply(Action::ToggleBookmark{});
        h.window().take_loaded_data();  // not ended yet
        EXPECT_FALSE(h.browser().data_loaded()) << at_close;
        EXPECT_FALSE(h.take_requests().suggestions_stale) << at_close;
        EXPECT_FALSE(h.window().bookmark_saves.running) << at_close;

        h.window().data_load.sender.send(load());
        if (at_close) {
            h.window().finish_loading_data();
        } else {
            h.window().take_loaded_data();
        }
        EXPECT_TRUE(h.browser().data_loaded()) << at_close;
        EXPECT_TRUE(h.take_requests().suggestions_stale) << at_close;
        EXPECT_EQ(h.browser().visits().size(), 2u) << at_close;
        h.window().finish_bookmark_saves();
        EXPECT_EQ(h.bookmarks->saves, 1) << at_close;
        EXPECT_TRUE(h.bookmarks->value.contains("https://kept.test/")) << at_close;
        EXPECT_TRUE(h.bookmarks->value.contains("https://new.test/")) << at_close;

        // Taken once: the frames after it find nothing more.
        h.window().take_loaded_data();
        h.window().finish_loading_data();
        EXPECT_FALSE(h.take_requests().suggestions_stale) << at_close;
    }
}

// A damaged file set aside by a store is shown as a plain notice.
TEST(StoreNotices, AreShownAsPlainNotices) {
    WindowOverFakes h;
    h.browser().stores().notices->push("history.json was damaged: kept as history.json.corrupt-1");
    h.window().take_store_notices();
    EXPECT_EQ(h.window().notice,
              (Notice{"history.json was damaged: kept as history.json.corrupt-1", std::nullopt, false}));
    h.window().notice.reset();
    h.window().take_store_notices();
    EXPECT_FALSE(h.window().notice);
}

// Files found damaged at different frames add to the stores' notice while it still shows;
// once something else has taken its place, the next one stands alone.
TEST(StoreNotices, AddToTheirNoticeWhileItShows) {
    WindowOverFakes h;
    const auto notices = h.browser().stores().notices;
    notices->push("settings.toml was damaged: kept as settings.toml.corrupt-1");
    h.window().take_store_notices();
    notices->push("history.json was damaged: kept as history.json.corrupt-1");
    h.window().take_store_notices();
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text,
              "settings.toml was damaged: kept as settings.toml.corrupt-1\n"
              "history.json was damaged: kept as history.json.corrupt-1");
    h.window().show_info("Saved as report.pdf");
    notices->push("bookmarks.json was damaged: kept as bookmarks.json.corrupt-1");
    h.window().take_store_notices();
    EXPECT_EQ(h.window().notice->text, "bookmarks.json was damaged: kept as bookmarks.json.corrupt-1");
}

// The updater's result replaces the notice of its result before, and only that notice.
TEST(UpdateNotices, ANewerResultReplacesOnlyTheUpdatersOwn) {
    WindowOverFakes h;
    const Notice failed{"Update: request failed", std::nullopt, true};
    h.window().take_update_notice(failed);
    EXPECT_EQ(h.window().notice, failed);
    // A release found: nothing to say beside the banner, and the failure goes.
    h.window().take_update_notice(std::nullopt);
    EXPECT_EQ(h.window().notice, std::nullopt);

    h.window().take_update_notice(failed);
    h.window().show_info("Saved as report.pdf");
    h.window().take_update_notice(std::nullopt);
    EXPECT_EQ(h.window().notice, (Notice{"Saved as report.pdf", std::nullopt, false}));
    // Nor does a later result of the updater take it.
    h.window().take_update_notice(std::nullopt);
    EXPECT_EQ(h.window().notice, (Notice{"Saved as report.pdf", std::nullopt, false}));
    const Notice again{"Update: no answer", std::nullopt, true};
    h.window().take_update_notice(again);
    EXPECT_EQ(h.window().notice, again);
}

}  // namespace
}  // namespace sf::test
