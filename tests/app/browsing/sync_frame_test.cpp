// The window's sync steps over a scripted relay: a cycle starts as a job when due, its
// outcome is merged on the next frames (bookmarks, visits a clear removed staying removed,
// newer settings only) and saved in order; failures change nothing but the status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "window/sync_frame.hpp"
#include "harness.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A relay double: each test scripts its answers through the public fields below, and it records
// what the cycle sent. push keeps every record, even one it then fails. pull counts each call,
// failing ones too, and returns `records` or the set error. leave only runs `on_leave`.
class ScriptedTransport final : public sync::SyncTransport {
public:
    std::expected<void, sync::SyncError> push(const sync::DeviceRecord& record) const override {
        std::lock_guard lock(mutex);
        pushed.push_back(record);
        if (push_error) return std::unexpected(sync::SyncError::of(sync::SyncErrorKind::Failed, *push_error));
        return {};
    }
    std::expected<std::vector<sync::DeviceRecord>, sync::SyncError> pull() const override {
        std::lock_guard lock(mutex);
        ++pulls;
        if (pull_error) return std::unexpected(sync::SyncError::of(sync::SyncErrorKind::Failed, *pull_error));
        return records;
    }
    std::expected<void, sync::SyncError> leave(std::string_view) const override {
        if (on_leave) on_leave();
        return {};
    }

    // The transport methods are const, so the state they change is mutable; the mutex guards
    // `pushed` and `pulls` against the job that calls push and pull.
    mutable std::mutex mutex;
    mutable std::vector<sync::DeviceRecord> pushed;
    mutable int pulls = 0;
    // When set, the matching call fails with SyncErrorKind::Failed carrying this text, which the
    // failure test expects to find as the status error.
    std::optional<std::string> push_error, pull_error;
    std::vector<sync::DeviceRecord> records;
    std::function<void()> on_leave;
};

// value() throws if the text does not parse, so a bad id stops the test at the line that made it.
sync::DeviceId device(std::string text) { return sync::DeviceId::parse(std::move(text)).value(); }

// A normal window with inline jobs, a fresh outcome channel and a config for "this0device" that
// talks to `relay`. The config's address is never dialled, because the scripted transport answers
// instead.
struct SyncWindow {
    Harness h{application::WindowKind::Normal, Harness::Jobs::Inline};
    std::shared_ptr<ScriptedTransport> relay = std::make_shared<ScriptedTransport>();
    Clock::time_point now = Clock::now();

    SyncWindow() {
        auto& s = h.state();
        s.sync_outcomes = application::JobChannel<sync::SyncOutcome>::make({});
        s.sync.config = sync::SyncConfig{device("this0device"), "Laptop", "http://127.0.0.1:1/", sync::SyncKey{}};
        s.sync.transport = relay;
        // The first cycle is due at once, so run_cycle can start it without waiting.
        s.sync.next_due = now;
    }
    // The destructor body runs before the members are destroyed, so the state's jobs are stopped
    // while `relay` and the harness still exist.
    ~SyncWindow() { h.state().stop_jobs(); }

    // A cycle, and the frame that takes its outcome in (the cycle ran at once, as the
    // harness's jobs do).
    void run_cycle() {
        // start_sync_when_due must return a value here. The status still reads Syncing after the
        // inline job ran, because the outcome only lands when take_sync_outcome takes it from the
        // channel.
        auto& s = h.state();
        ASSERT_TRUE(app::start_sync_when_due(s, now));
        ASSERT_EQ(s.sync.status.kind, sync::SyncStatus::Kind::Syncing);
        app::take_sync_outcome(s, now);
        ASSERT_NE(s.sync.status.kind, sync::SyncStatus::Kind::Syncing);
    }
};

// A record of another device with no bookmarks, visits or tabs and default settings; each test
// adds only what it checks.
sync::DeviceRecord other(std::string id, std::string name, std::uint64_t updated_at) {
    sync::DeviceRecord r{device(std::move(id)), std::move(name), updated_at, {}, {}, {}, domain::Settings::defaults()};
    return r;
}

TEST(SyncFrame, ACycleMergesTheOtherDevicesAndSavesBookmarksThenSettings) {
    SyncWindow w;
    application::Browser& b = w.h.browser();
    w.h.history->value = {{url("http://kept.test/"), "kept", 100}};
    w.h.history->cleared = 150;
    ASSERT_TRUE(b.load_history());
    // Settings of this device changed at 10: owed to the group, older than the phone's.
    const std::uint64_t start = *w.h.clock.value;
    *w.h.clock.value = 10;
    ASSERT_TRUE(b.apply_settings(b.settings()));
    *w.h.clock.value = start;
    // Saves are counted from here, so the merge's settings save shows as exactly one more.
    const int settings_saves = w.h.settings->saves;

    // The phone's visit to cleared.test at 120 falls before the clear at 150 and stays removed,
    // while new.test at 200 is kept. The relay also hands back this device's own record, whose
    // stale bookmark must not be merged.
    sync::DeviceRecord phone = other("phone", "phone", 500);
    phone.bookmarks.bookmarks.push_back({url("http://shared.test/"), "Shared", 400});
    phone.visits = {{url("http://cleared.test/"), "gone", 120}, {url("http://new.test/"), "new", 200}};
    phone.tabs = {{url("http://tab.test/"), "Tab"}};
    phone.settings.updated_at = 20;
    phone.settings.home_page = url("http://phone-home.test/");
    sync::DeviceRecord own = other("this0device", "Laptop", 1);
    own.bookmarks.bookmarks.push_back({url("http://own-stale.test/"), "stale", 1});
    sync::DeviceRecord desk = other("desk", "Desk", 300);
    w.relay->records = {own, phone, desk};

    w.run_cycle();
    EXPECT_EQ(w.h.state().sync.status.kind, sync::SyncStatus::Kind::Synced);
    EXPECT_FALSE(b.sync_pending()) << "merged changes are not this device's own";
    ASSERT_EQ(w.relay->pushed.size(), 1u);
    EXPECT_EQ(w.relay->pushed[0].device, device("this0device"));
    // Only the one local visit, kept.test, is pushed; visits merged from others are not sent back.
    EXPECT_EQ(w.relay->pushed[0].visits.size(), 1u);

    ASSERT_EQ(b.bookmarks().bookmarks.size(), 1u) << "this device's own copy at the relay is not merged";
    EXPECT_EQ(b.bookmarks().bookmarks[0].url.text(), "http://shared.test/");
    EXPECT_EQ(w.h.bookmarks->saves, 1);
    EXPECT_EQ(b.settings().home_page.text(), "http://phone-home.test/");
    EXPECT_EQ(w.h.settings->saves, settings_saves + 1);
    EXPECT_TRUE(b.history_dirty());
    std::vector<std::string> visits;
    for (const auto& v : b.visits()) visits.push_back(v.url.text());
    EXPECT_EQ(visits, (std::vector<std::string>{"http://kept.test/", "http://new.test/"}));

    ASSERT_EQ(b.other_devices().size(), 2u);
    // Names sort by byte value, so "Desk" ('D') comes before "phone" ('p').
    EXPECT_EQ(b.other_devices()[0].name, "Desk") << "upper case sorts first";
    EXPECT_EQ(b.other_devices()[1].name, "phone");
    EXPECT_EQ(b.other_devices()[1].tabs.size(), 1u);
    EXPECT_EQ(b.other_devices()[1].updated_at, 500u);
}

// A failed save of the merged bookmarks is told and leaves them owed to their store (the
// retry writes them); the merged settings are saved all the same. (They used to wait, unsaved,
// for their next change.)
TEST(SyncFrame, AFailedBookmarkSaveIsToldAndOwedAndTheSettingsAreSavedAllTheSame) {
    SyncWindow w;
    application::Browser& b = w.h.browser();
    w.h.bookmarks->fail_save = "disk full";
    sync::DeviceRecord phone = other("phone", "Phone", 500);
    phone.bookmarks.bookmarks.push_back({url("http://shared.test/"), "Shared", 400});
    phone.settings.updated_at = 20;
    w.relay->records = {phone};

    w.run_cycle();
    // The notice appears only once the bookmark save result is taken in this step.
    w.h.state().take_bookmark_save_result();
    ASSERT_TRUE(w.h.state().notice);
    EXPECT_TRUE(w.h.state().notice->is_error);
    EXPECT_EQ(w.h.state().notice->text, "Bookmarks not saved: disk full");
    EXPECT_TRUE(w.h.state().owes_saves());
    EXPECT_EQ(w.h.settings->saves, 1);
    EXPECT_EQ(w.h.settings->value.updated_at, 20u);
    EXPECT_EQ(b.settings().updated_at, 20u) << "the merged settings are in force";
}

TEST(SyncFrame, AFailedCycleOnlyChangesTheStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> push_error, pull_error;
        int pulls;
    };
    // A failed push ends the cycle before any pull (0 pulls); a failed pull comes after its push
    // (1 pull).
    for (const Case& c : {Case{"push", "relay: 500", std::nullopt, 0}, Case{"pull", std::nullopt, "relay: garbage", 1}}) {
        SCOPED_TRACE(c.name);
        SyncWindow w;
        application::Browser& b = w.h.browser();
        // The device list is seeded with "desk" first, so a list that still holds one entry after
        // the failed cycle shows the merge left it alone.
        b.merge_synced([](auto&...) {
            sync::SyncMerge merged;
            merged.other_devices = {domain::OtherDevice{"desk", "Desk", {}, 1}};
            return std::optional(std::move(merged));
        });
        w.relay->push_error = c.push_error;
        w.relay->pull_error = c.pull_error;
        sync::DeviceRecord phone = other("phone", "Phone", 500);
        phone.bookmarks.bookmarks.push_back({url("http://shared.test/"), "Shared", 400});
        w.relay->records = {phone};

        w.run_cycle();
        const auto& status = w.h.state().sync.status;
        EXPECT_EQ(status.kind, sync::SyncStatus::Kind::Failed);
        EXPECT_EQ(status.error, c.push_error ? *c.push_error : *c.pull_error);
        EXPECT_EQ(w.relay->pulls, c.pulls);
        EXPECT_TRUE(b.bookmarks().bookmarks.empty());
        ASSERT_EQ(b.other_devices().size(), 1u);
        EXPECT_EQ(w.h.bookmarks->saves, 0);
    }
}

// "Turn off": the group's devices go from the list at once, not at a next cycle that never
// comes; the leave is kept in the profile until the relay confirmed it. Joining another
// group forgets the listed devices too.
TEST(SyncFrame, LeavingForgetsTheGroupsDevicesAtOnceAndKeepsTheLeaveUntilConfirmed) {
    SyncWindow w;
    auto& s = w.h.state();
    application::Browser& b = w.h.browser();
    w.relay->records = {other("phone", "Phone", 500)};
    w.run_cycle();
    ASSERT_EQ(b.other_devices().size(), 1u);

    // The pending leave is kept as sync-leaving/<device id>.json, beside the sync config file.
    const std::filesystem::path kept = s.sync.config_path.parent_path() / "sync-leaving" / "this0device.json";
    std::atomic<bool> leave_seen{false};
    // The callback may run on a job thread, so its finding goes through an atomic.
    w.relay->on_leave = [&] {
        // The leave is kept before its request goes.
        leave_seen = std::filesystem::exists(kept);
    };
    w.h.apply(application::Action::LeaveSyncGroup{});
    EXPECT_TRUE(b.other_devices().empty());
    EXPECT_FALSE(s.sync.config);
    ASSERT_EQ(s.sync.leaves.entries.size(), 1u);
    const auto deadline = Clock::now() + 20s;
    // The pending leave is retried by the normal scheduling step; frames are driven every 2 ms for
    // up to 20 s until the relay has confirmed it.
    while (!s.sync.leaves.entries.empty() && Clock::now() < deadline) {
        app::start_sync_when_due(s, Clock::now());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(s.sync.leaves.entries.empty());
    EXPECT_TRUE(leave_seen.load());
    EXPECT_FALSE(std::filesystem::exists(kept)) << "forgotten once the relay confirmed";

    // The list is seeded again so that joining a new group with a fresh pairing code visibly
    // empties it.
    b.merge_synced([](auto&...) {
        sync::SyncMerge merged;
        merged.other_devices = {domain::OtherDevice{"desk", "Desk", {}, 1}};
        return std::optional(std::move(merged));
    });
    w.h.apply(application::Action::JoinSyncGroup{sync::format_pairing_code(sync::generate_sync_key())});
    ASSERT_TRUE(s.sync.config);
    EXPECT_TRUE(b.other_devices().empty());
}

TEST(SyncFrame, CyclesStartOnlyWhenDueAndSyncNowStartsOneAtOnce) {
    SyncWindow w;
    auto& s = w.h.state();
    s.sync.next_due = w.now + 5s;
    // The returned value is the time left until the cycle is due: 5 s, with the status untouched.
    auto wait = app::start_sync_when_due(s, w.now);
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, 5s);
    EXPECT_EQ(s.sync.status.kind, sync::SyncStatus::Kind::NotYet);

    s.sync.next_due = w.now;
    w.run_cycle();
    // Just after a cycle nothing is due, not even with a local change, until 15 s passed.
    w.h.browser().record_visit(url("http://later.test/"), "later");
    ASSERT_TRUE(w.h.browser().sync_pending());
    wait = app::start_sync_when_due(s, w.now + 1s);
    EXPECT_EQ(s.sync.status.kind, sync::SyncStatus::Kind::Synced);
    ASSERT_TRUE(wait);
    // A local change does not cut the 15 s gap after a cycle: 15 s minus the 1 s already passed
    // leaves 14 s.
    EXPECT_EQ(*wait, 14s);

    w.h.apply(application::Action::SyncNow{});
    // SyncNow makes a cycle start at once: run_cycle asserts that it starts, which is the second
    // push counted below.
    w.now = Clock::now();
    w.run_cycle();
    EXPECT_EQ(w.relay->pushed.size(), 2u);
    EXPECT_FALSE(w.h.browser().sync_pending());
}

TEST(SyncFrame, WithoutSettingsNothingStartsAndClearingHistoryIsRemembered) {
    SyncWindow w;
    auto& s = w.h.state();
    s.sync.config.reset();
    s.sync.transport.reset();
    // Without a config or transport nothing starts and no wait is returned, so the status stays
    // NotYet.
    EXPECT_FALSE(app::start_sync_when_due(s, w.now));
    EXPECT_EQ(s.sync.status.kind, sync::SyncStatus::Kind::NotYet);

    w.h.history->value = {{url("http://a.test/"), "a", 5}};
    ASSERT_TRUE(w.h.browser().load_history());
    w.h.apply(application::Action::ClearHistory{});
    ASSERT_TRUE(w.h.browser().history_cleared_at());
    // The clear is stamped with the harness clock's current value, the time that decides which
    // synced visits stay removed.
    EXPECT_EQ(*w.h.browser().history_cleared_at(), *w.h.clock.value);
}

}  // namespace
}  // namespace sf::test
