// A sync cycle from start to merge: the due check and the record, the job that pushes and
// pulls, and the outcome taken into a window's data; against a scripted transport and
// against the test relay, with the relay failing in every way it can.
#include "sf/sync/sync_round.hpp"

#include "sf/net/http.hpp"
#include "sf/sync/sync_seal.hpp"
#include "support/log_capture.hpp"
#include "sync/test_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

using namespace sf::sync;
using namespace std::chrono_literals;
namespace domain = sf::domain;

namespace {

// A transport's failure whose text is `text`.
SyncError failure(std::string text) { return SyncError::of(SyncErrorKind::Failed, std::move(text)); }

// Only addresses meant to parse are passed in; `.value()` is not checked first.
domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }
// The parse result is dereferenced without a check; the tests pass only short fixed ids.
DeviceId id(std::string text) { return *DeviceId::parse(std::move(text)); }

DeviceRecord record(std::string device, std::string name = "Device") {
    // Name defaults to "Device". The time 1'700'000'000 returns as the OtherDevice time in the
    // merge test. The three empty braces and the default settings give a record with no data of
    // its own.
    return DeviceRecord{id(std::move(device)), std::move(name), 1'700'000'000, {}, {}, {}, domain::Settings::defaults()};
}

// The history holds the addresses in order, with the current index on the last one.
domain::BrowserTab tab(std::uint64_t tab_id, std::vector<std::string_view> addresses, std::string title) {
    domain::BrowserTab t;
    t.id = domain::TabId{tab_id};
    t.title = std::move(title);
    for (auto a : addresses) t.history.entries.push_back(url(a));
    // With no addresses the index keeps its default, because `size() - 1` on an empty list would
    // wrap around.
    if (!t.history.entries.empty()) t.history.index = t.history.entries.size() - 1;
    return t;
}

// A transport whose answers the test sets, which notes every call.
class ScriptedTransport final : public SyncTransport {
public:
    // By default push and leave succeed and pull returns no records; each test replaces only the
    // answers it needs.
    std::function<std::expected<void, SyncError>(const DeviceRecord&)> on_push = [](const DeviceRecord&) {
        return std::expected<void, SyncError>();
    };
    std::function<std::expected<std::vector<DeviceRecord>, SyncError>()> on_pull = [] {
        return std::vector<DeviceRecord>();
    };
    std::function<std::expected<void, SyncError>(std::string_view)> on_leave = [](std::string_view) {
        return std::expected<void, SyncError>();
    };

    // The call is noted before its script runs, so a script that throws still shows up in
    // `calls()`.
    std::expected<void, SyncError> push(const DeviceRecord& r) const override {
        note("push " + r.device.text());
        return on_push(r);
    }
    std::expected<std::vector<DeviceRecord>, SyncError> pull() const override {
        note("pull");
        return on_pull();
    }
    std::expected<void, SyncError> leave(std::string_view device) const override {
        note("leave " + std::string(device));
        return on_leave(device);
    }

    // Returns a copy taken under the lock, so the caller holds nothing that a later note could
    // change.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Both members are mutable because the overrides are const, yet each call must be recorded.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// Gives the device ids in record order, so tests can check both which records are kept and their
// order.
std::vector<std::string> devices_of(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> out;
    for (const DeviceRecord& r : records) out.push_back(r.device.text());
    return out;
}

}  // namespace

// ---- the job ------------------------------------------------------------------------------

TEST(RunSyncRound, AFailedPushIsTheOutcomeAndNothingIsPulled) {
    // The push is refused. `run_sync_round` stops there, and the outcome holds the push's error
    // text.
    auto transport = std::make_shared<ScriptedTransport>();
    transport->on_push = [](const DeviceRecord&) -> std::expected<void, SyncError> {
        return std::unexpected(failure("relay: 403 this token does not open the group"));
    };
    const SyncOutcome outcome = run_sync_round(transport, record("me"));
    EXPECT_EQ(outcome.device, id("me"));
    ASSERT_FALSE(outcome.records);
    EXPECT_EQ(outcome.records.error().text, "relay: 403 this token does not open the group");
    // Only the push was made: a failed push never leads to a pull.
    EXPECT_EQ(transport->calls(), std::vector<std::string>{"push me"});
}

// The relay hands back two copies of this device's own record among the others.
TEST(RunSyncRound, EveryCopyOfThisDevicesRecordIsDroppedAndTheOthersKeepTheirOrder) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->on_pull = [] {
        return std::vector<DeviceRecord>{record("me"), record("phone"), record("me"), record("laptop")};
    };
    const SyncOutcome outcome = run_sync_round(transport, record("me"));
    ASSERT_TRUE(outcome.records);
    // Both copies of "me" are gone, and "phone" stays ahead of "laptop" as the relay sent them. By
    // default the push comes before the pull.
    EXPECT_EQ(devices_of(*outcome.records), (std::vector<std::string>{"phone", "laptop"}));
    EXPECT_EQ(transport->calls(), (std::vector<std::string>{"push me", "pull"}));
}

// Three kinds of failure: a returned error keeps its text, and a thrown std::exception gives its
// `what()` text. A throw of a non-exception (an int) still gives some non-empty text, whose
// wording the test leaves open.
TEST(RunSyncRound, APullFailureOrAnExceptionBecomesTheErrorText) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->on_pull = []() -> std::expected<std::vector<DeviceRecord>, SyncError> {
        return std::unexpected(failure("relay answer: missing field `devices`"));
    };
    SyncOutcome outcome = run_sync_round(transport, record("me"));
    ASSERT_FALSE(outcome.records);
    EXPECT_EQ(outcome.records.error().text, "relay answer: missing field `devices`");

    transport->on_pull = []() -> std::expected<std::vector<DeviceRecord>, SyncError> {
        throw std::runtime_error("out of sockets");
    };
    outcome = run_sync_round(transport, record("me"));
    ASSERT_FALSE(outcome.records);
    EXPECT_EQ(outcome.records.error().text, "out of sockets");

    // `on_pull` still throws, but the push throws first, so the int is what `run_sync_round` has
    // to turn into text.
    transport->on_push = [](const DeviceRecord&) -> std::expected<void, SyncError> { throw 42; };
    outcome = run_sync_round(transport, record("me"));
    ASSERT_FALSE(outcome.records);
    EXPECT_FALSE(outcome.records.error().text.empty());
}

// With stop already requested, no transport call is made and the outcome is an error.
TEST(RunSyncRound, AStopBeforeThePushOrThePullEndsIt) {
    auto transport = std::make_shared<ScriptedTransport>();
    std::stop_source stop;
    stop.request_stop();
    SyncOutcome outcome = run_sync_round(transport, record("me"), stop.get_token());
    EXPECT_FALSE(outcome.records);
    EXPECT_TRUE(transport->calls().empty());

    std::stop_source later;
    // Here stop is requested while the push runs: the push is kept and the pull is skipped.
    transport->on_push = [&](const DeviceRecord&) {
        later.request_stop();  // the window closes while the push runs
        return std::expected<void, SyncError>();
    };
    outcome = run_sync_round(transport, record("me"), later.get_token());
    EXPECT_FALSE(outcome.records);
    EXPECT_EQ(transport->calls(), std::vector<std::string>{"push me"});
}

// A window that does not speak for the device's tabs sends those the relay keeps for it:
// it pulls first, and a failed pull ends the cycle before anything is pushed.
TEST(RunSyncRound, AWindowKeepingTheRelaysTabsPullsThemFirst) {
    // In KeptAtRelay mode the round pulls first, finds the relay's record for its own device and
    // pushes that record's tabs in place of the window's own tabs.
    auto transport = std::make_shared<ScriptedTransport>();
    DeviceRecord kept = record("me");
    kept.tabs = {{url("https://main-window.example/"), "Main"}};
    std::vector<DeviceRecord> pushed;
    transport->on_push = [&](const DeviceRecord& r) {
        pushed.push_back(r);
        return std::expected<void, SyncError>();
    };
    transport->on_pull = [&] { return std::vector<DeviceRecord>{record("phone"), kept}; };
    DeviceRecord mine = record("me");
    mine.tabs = {{url("https://torn-off.example/"), "Torn off"}};
    // `{}` is an empty stop token, one that never asks to stop.
    SyncOutcome outcome = run_sync_round(transport, mine, {}, RecordTabs::KeptAtRelay);
    ASSERT_TRUE(outcome.records) << outcome.records.error().text;
    // The relay's copy of "me" supplied the tabs, yet it is still left out of the outcome like any
    // own record.
    EXPECT_EQ(devices_of(*outcome.records), std::vector<std::string>{"phone"});
    EXPECT_EQ(transport->calls(), (std::vector<std::string>{"pull", "push me"}));
    ASSERT_EQ(pushed.size(), 1u);
    // The push carries the relay's "Main" tab, not this window's torn-off tab.
    EXPECT_EQ(pushed[0].tabs, kept.tabs);

    // No record of the device at the relay yet: no tabs.
    transport->on_pull = [&] { return std::vector<DeviceRecord>{record("phone")}; };
    // The relay holds no record for "me", so the push carries no tabs at all.
    outcome = run_sync_round(transport, mine, {}, RecordTabs::KeptAtRelay);
    ASSERT_TRUE(outcome.records);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_TRUE(pushed[1].tabs.empty());

    transport->on_pull = []() -> std::expected<std::vector<DeviceRecord>, SyncError> {
        return std::unexpected(failure("relay: 503 busy"));
    };
    // The pull fails, so the cycle ends with its text before any push.
    outcome = run_sync_round(transport, mine, {}, RecordTabs::KeptAtRelay);
    ASSERT_FALSE(outcome.records);
    EXPECT_EQ(outcome.records.error().text, "relay: 503 busy");
    EXPECT_EQ(pushed.size(), 2u) << "nothing pushed after a failed pull";
}

// A successful leave writes nothing to the sync log. A failed one writes one warning line with the
// error text and returns that error.
TEST(RunLeaveSync, AFailureIsLoggedAndReturned) {
    sf::test::LogCapture log(kSyncLogTarget);
    auto transport = std::make_shared<ScriptedTransport>();
    EXPECT_TRUE(run_leave_sync(transport, id("old")));
    EXPECT_EQ(log.text(), "");

    transport->on_leave = [](std::string_view) -> std::expected<void, SyncError> {
        return std::unexpected(failure("relay unreachable: Couldn't connect to server"));
    };
    const auto left = run_leave_sync(transport, id("old"));
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().text, "relay unreachable: Couldn't connect to server");
    EXPECT_EQ(log.text(), "warning leaving the sync group: relay unreachable: Couldn't connect to server\n");
    // Both runs made the leave call; only the second one failed.
    EXPECT_EQ(transport->calls(), (std::vector<std::string>{"leave old", "leave old"}));
}

// ---- the record ---------------------------------------------------------------------------

TEST(BuildDeviceRecord, SendsTheNewestVisitsTheLoadedTabsAndCopies) {
    // The config holds the device id, the display name, the relay address and the key.
    const SyncConfig config{id("laptop"), "My laptop", "https://relay.example", generate_sync_key()};
    domain::Bookmarks bookmarks;
    // The bookmark and the removal both travel: the record's bookmarks compare equal to the
    // window's whole bookmark set.
    bookmarks.apply_bookmark(domain::Bookmark{url("https://b.example/"), "B", 3});
    bookmarks.apply_removal(domain::Removal{url("https://gone.example/"), 4});
    std::vector<domain::Visit> visits;
    // 2500 visits, timed 0 to 2499.
    for (std::uint64_t i = 0; i < 2'500; ++i) visits.push_back(domain::Visit{url("https://v.example/"), "", i});
    domain::Session session;
    // Tab 2 has no history and is left out. Tab 1's title "  One \n" is trimmed to "One", and tab
    // 3 keeps its empty title.
    session.tabs = {tab(1, {"https://one.example/"}, "  One \n"), tab(2, {}, ""), tab(3, {"https://three.example/"}, "")};
    domain::Settings settings = domain::Settings::defaults();
    settings.updated_at = 77;

    const DeviceRecord r = build_device_record(config, 1'234, bookmarks, visits, session, settings);
    EXPECT_EQ(r.device, config.device);
    EXPECT_EQ(r.name, "My laptop");
    EXPECT_EQ(r.updated_at, 1'234u);
    EXPECT_EQ(r.bookmarks, bookmarks);
    // The record keeps the newest 2000 visits: 2500 − 2000 = 500, so the first one kept is at 500
    // and the last at 2499.
    ASSERT_EQ(r.visits.size(), 2'000u);
    EXPECT_EQ(r.visits.front().at, 500u);
    EXPECT_EQ(r.visits.back().at, 2'499u);
    EXPECT_EQ(r.tabs, (std::vector<SyncedTab>{{url("https://one.example/"), "One"}, {url("https://three.example/"), ""}}));
    EXPECT_EQ(r.settings, settings);

    // Three visits are under the cap, so all of them go in unchanged and in order.
    visits.resize(3);
    EXPECT_EQ(build_device_record(config, 1, bookmarks, visits, session, settings).visits, visits);
}

// ---- the merge ----------------------------------------------------------------------------

TEST(MergeDeviceRecords, BookmarksVisitsAndNewerSettingsComeInAndTheDevicesAreListed) {
    // Our own side: two bookmarks at time 10, one visit at 50 and settings stamped 100.
    domain::Bookmarks bookmarks;
    bookmarks.apply_bookmark(domain::Bookmark{url("https://mine.example/"), "Mine", 10});
    bookmarks.apply_bookmark(domain::Bookmark{url("https://removed-there.example/"), "R", 10});
    std::vector<domain::Visit> visits = {domain::Visit{url("https://mine.example/"), "Mine", 50}};
    domain::Settings settings = domain::Settings::defaults();
    settings.updated_at = 100;

    DeviceRecord phone = record("phone", "phone");
    phone.bookmarks.apply_bookmark(domain::Bookmark{url("https://added-on-phone.example/"), "New", 20});
    // The phone's removal at 30 is later than our bookmark at 10, so the bookmark goes.
    phone.bookmarks.apply_removal(domain::Removal{url("https://removed-there.example/"), 30});
    phone.visits = {domain::Visit{url("https://phone.example/"), "P", 60}, domain::Visit{url("file:///tmp/x"), "", 61}};
    phone.tabs = {SyncedTab{url("https://phone.example/"), "P"}};
    phone.settings.updated_at = 100;  // as old as ours: stays out
    phone.settings.home_page = url("https://phone-home.example/");
    DeviceRecord laptop = record("laptop", "Laptop");
    // The laptop's settings at 150 beat both ours at 100 and the tablet's at 120, so ours become
    // the laptop's.
    laptop.settings.updated_at = 150;
    laptop.settings.home_page = url("https://laptop-home.example/");
    laptop.settings.blocker = false;
    DeviceRecord tablet = record("tablet", "Laptop");  // same name as the laptop: relay order stays
    tablet.settings.updated_at = 120;                  // newer than ours was, older than the laptop's
    tablet.settings.home_page = url("https://tablet-home.example/");

    const std::vector<DeviceRecord> records = {phone, laptop, tablet};
    // The merge changes bookmarks, visits and settings in place and reports which of them changed.
    // `std::nullopt` means history was never cleared here.
    const SyncMerge merge = merge_device_records(records, bookmarks, visits, settings, std::nullopt);
    EXPECT_TRUE(merge.bookmarks_changed);
    EXPECT_TRUE(merge.visits_changed);
    EXPECT_TRUE(merge.settings_changed);
    EXPECT_TRUE(bookmarks.contains("https://added-on-phone.example/"));
    EXPECT_TRUE(bookmarks.contains("https://mine.example/"));
    EXPECT_FALSE(bookmarks.contains("https://removed-there.example/"));
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].url.text(), "https://phone.example/");
    EXPECT_EQ(settings, laptop.settings);

    // Other devices are ordered by name, so "Laptop" comes before "phone". The laptop and tablet
    // share the name "Laptop" and keep the order the relay gave.
    ASSERT_EQ(merge.other_devices.size(), 3u);
    // An OtherDevice holds the id, the name, the tabs and the record's time.
    EXPECT_EQ(merge.other_devices[0], (domain::OtherDevice{"laptop", "Laptop", {}, 1'700'000'000}));
    EXPECT_EQ(merge.other_devices[1].device, "tablet");
    EXPECT_EQ(merge.other_devices[2], (domain::OtherDevice{"phone", "phone", phone.tabs, 1'700'000'000}));

    // The same records again change nothing.
    const SyncMerge again = merge_device_records(records, bookmarks, visits, settings, std::nullopt);
    EXPECT_FALSE(again.bookmarks_changed || again.visits_changed || again.settings_changed);
    EXPECT_EQ(again.other_devices, merge.other_devices);
}

// With cleared_at 1000, visits timed at or before 1000 are kept out; only the one at 1001 comes
// in.
TEST(MergeDeviceRecords, VisitsClearedHereNeverComeBack) {
    std::vector<domain::Visit> visits;  // cleared at 1000
    domain::Bookmarks bookmarks;
    domain::Settings settings = domain::Settings::defaults();
    DeviceRecord other = record("other");
    other.visits = {domain::Visit{url("https://before.example/"), "", 999},
                    domain::Visit{url("https://at.example/"), "", 1000},
                    domain::Visit{url("https://after.example/"), "", 1001}};
    // `std::span(&other, 1)` passes a single record without building a vector.
    const SyncMerge merge = merge_device_records(std::span(&other, 1), bookmarks, visits, settings, 1000);
    EXPECT_TRUE(merge.visits_changed);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].url.text(), "https://after.example/");
}

// ---- the window's side: start and outcome -------------------------------------------------

namespace {

// Bundles everything a merge may change, and its defaulted `==` lets a test check all of it at
// once.
struct WindowData {
    domain::Bookmarks bookmarks;
    std::vector<domain::Visit> visits;
    domain::Settings settings = domain::Settings::defaults();
    std::optional<std::uint64_t> cleared_at;
    bool operator==(const WindowData&) const = default;
};

// The state starts configured and first becomes due kFirstSyncDelay after the moment it is built.
SyncState state_for(const SyncConfig& config, SharedTransport transport) {
    SyncState state;
    state.config = config;
    state.transport = std::move(transport);
    state.next_due = SyncClock::now() + kFirstSyncDelay;
    return state;
}

}  // namespace

// `start` is taken after the state is built, so the first call is early and the second call, at
// start + kFirstSyncDelay, is due. The fifth argument (1, then 99) becomes the record's
// updated_at.
TEST(BeginSyncRound, StartsOnlyWhenDueAndMarksTheCycleRunning) {
    const SyncConfig config{id("me"), "Me", "https://relay.example", generate_sync_key()};
    auto transport = std::make_shared<ScriptedTransport>();
    SyncState state = state_for(config, transport);
    WindowData data;
    domain::Session session;
    session.tabs = {tab(1, {"https://t.example/"}, "T")};
    const SyncClock::time_point start = SyncClock::now();

    EXPECT_FALSE(begin_sync_round(state, start, true, 1, data.bookmarks, data.visits, session, data.settings));
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::NotYet);
    // The first cycle is still at least 4 s away.
    EXPECT_GE(*sync_wait(state, start, false), 4s);

    auto round = begin_sync_round(state, start + kFirstSyncDelay, false, 99, data.bookmarks, data.visits, session,
                                  data.settings);
    ASSERT_TRUE(round);
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::Syncing);
    EXPECT_EQ(round->transport, transport);
    EXPECT_EQ(round->record.device, config.device);
    EXPECT_EQ(round->record.updated_at, 99u);
    EXPECT_EQ(round->record.tabs.size(), 1u);
    // Never two at once.
    EXPECT_FALSE(begin_sync_round(state, start + 1h, true, 99, data.bookmarks, data.visits, session, data.settings));

    // A default state has no config: no cycle ever begins, and `sync_wait` reports no wait.
    SyncState off;
    EXPECT_FALSE(begin_sync_round(off, start + 1h, true, 99, data.bookmarks, data.visits, session, data.settings));
    EXPECT_FALSE(sync_wait(off, start, true));
}

// A failed outcome sets status Failed with the error text, sets last_result to `now` and writes
// one warning line. The window's data is left exactly as before.
TEST(TakeSyncOutcome, AFailureIsLoggedAndShownAndChangesNothingElse) {
    sf::test::LogCapture log(kSyncLogTarget);
    const SyncConfig config{id("me"), "Me", "https://relay.example", generate_sync_key()};
    SyncState state = state_for(config, std::make_shared<ScriptedTransport>());
    state.status = SyncStatus::syncing();
    WindowData data;
    data.bookmarks.apply_bookmark(domain::Bookmark{url("https://kept.example/"), "K", 1});
    data.visits = {domain::Visit{url("https://kept.example/"), "K", 2}};
    const WindowData before = data;
    const SyncClock::time_point now = SyncClock::now();

    const auto merge = take_sync_outcome(state, SyncOutcome{config.device, std::unexpected(failure("relay: 500 down"))},
                                         now, data.bookmarks, data.visits, data.settings, data.cleared_at);
    EXPECT_FALSE(merge);
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::Failed);
    EXPECT_EQ(state.status.error, "relay: 500 down");
    EXPECT_EQ(state.last_result, now);
    EXPECT_EQ(data, before);
    EXPECT_EQ(log.text(), "warning sync: relay: 500 down\n");
}

// The outcome's device "old-me" differs from the current config's. The outcome is dropped: status
// stays Syncing, last_result stays unset and the data is untouched.
TEST(TakeSyncOutcome, AnOutcomeOfAnEarlierConfigurationIsDropped) {
    const SyncConfig config{id("new-me"), "Me", "https://relay.example", generate_sync_key()};
    SyncState state = state_for(config, std::make_shared<ScriptedTransport>());
    state.status = SyncStatus::syncing();
    WindowData data;
    DeviceRecord other = record("other");
    other.bookmarks.apply_bookmark(domain::Bookmark{url("https://old-group.example/"), "", 1});

    EXPECT_FALSE(take_sync_outcome(state, SyncOutcome{id("old-me"), std::vector<DeviceRecord>{other}}, SyncClock::now(),
                                   data.bookmarks, data.visits, data.settings, data.cleared_at));
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::Syncing);
    EXPECT_FALSE(state.last_result);
    EXPECT_EQ(data, WindowData{});

    // After leaving the group, no outcome is taken at all.
    SyncState off;
    // A state with no config drops even an outcome whose device matches, and its status stays
    // NotYet.
    EXPECT_FALSE(take_sync_outcome(off, SyncOutcome{id("new-me"), std::vector<DeviceRecord>{other}}, SyncClock::now(),
                                   data.bookmarks, data.visits, data.settings, data.cleared_at));
    EXPECT_EQ(off.status.kind, SyncStatus::Kind::NotYet);
    EXPECT_EQ(data, WindowData{});

    // The same records under the configured device are merged, and the status becomes Synced.
    const auto merge = take_sync_outcome(state, SyncOutcome{config.device, std::vector<DeviceRecord>{other}},
                                         SyncClock::now(), data.bookmarks, data.visits, data.settings, data.cleared_at);
    ASSERT_TRUE(merge);
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::Synced);
    EXPECT_TRUE(data.bookmarks.contains("https://old-group.example/"));
}

// ---- through the test relay ---------------------------------------------------------------

namespace {

// One window's part in sync: its settings and data, and what the last cycle listed.
struct Window {
    // `sync` is this window's sync state and `data` is what merges change. `session` supplies the
    // tabs, and `other_devices` keeps what the last successful cycle listed.
    SyncState sync;
    WindowData data;
    domain::Session session;
    std::vector<domain::OtherDevice> other_devices;
};

class SyncThroughRelay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sf::net::http::global_init(); }

    // Every window gets its own RelayClient for the fixture's relay and shared key. Two windows
    // with one device id therefore push over the same device's record.
    Window window(std::string device, std::string name) {
        const SyncConfig config{id(std::move(device)), std::move(name), relay->url(), key};
        return Window{state_for(config, RelayClient::create(config)), {}, {}, {}};
    }

    // A cycle as "Sync now" runs it; the status it ends with.
    SyncStatus cycle(Window& w, std::uint64_t unix_now = 1'700'000'000) {
        // Clearing the last result and making the round due now lets `begin_sync_round` start a
        // cycle at once, whatever earlier cycles did.
        w.sync.last_result.reset();
        w.sync.next_due = SyncClock::now();
        auto round = begin_sync_round(w.sync, SyncClock::now(), false, unix_now, w.data.bookmarks, w.data.visits,
                                      w.session, w.data.settings);
        EXPECT_TRUE(round);
        if (!round) return w.sync.status;
        // The stop token is empty, and `round->tabs` is the tabs mode `begin_sync_round` chose for
        // this window.
        SyncOutcome outcome = run_sync_round(std::move(round->transport), std::move(round->record), {}, round->tabs);
        auto merge = take_sync_outcome(w.sync, std::move(outcome), SyncClock::now(), w.data.bookmarks, w.data.visits,
                                       w.data.settings, w.data.cleared_at);
        // The list is replaced only when a merge came back, so a failed cycle keeps the previous
        // list.
        if (merge) w.other_devices = std::move(merge->other_devices);
        return w.sync.status;
    }

public:
    // The faults of a table reach these.
    SyncKey key = generate_sync_key();
    // The relay is optional so that a fault can destroy it and a test can rebuild it later;
    // `relay_port` keeps the port for the rebuild.
    std::optional<sf::test::TestRelay> relay{std::in_place};
    std::uint16_t relay_port = 0;
};

// Gives the display names, in the order the merge listed the devices.
std::vector<std::string> names_of(const std::vector<domain::OtherDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

}  // namespace

// Windows a and b are two devices in one group, each syncing in turn through the test relay.
TEST_F(SyncThroughRelay, TwoWindowsShareBookmarksHistoryTabsAndSettings) {
    Window a = window("aaaa", "Desk");
    Window b = window("bbbb", "Couch");
    a.data.bookmarks.apply_bookmark(domain::Bookmark{url("https://from-a.example/"), "From A", 100});
    a.data.visits = {domain::Visit{url("https://seen-on-a.example/"), "Seen", 100}};
    a.session.tabs = {tab(1, {"https://tab-a.example/"}, "Tab A")};
    b.session.tabs = {tab(1, {"https://tab-b.example/"}, " Tab B ")};

    // Nobody else has pushed yet, so a lists no other devices.
    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
    EXPECT_TRUE(a.other_devices.empty());
    ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
    EXPECT_TRUE(b.data.bookmarks.contains("https://from-a.example/"));
    ASSERT_EQ(b.data.visits.size(), 1u);
    ASSERT_EQ(names_of(b.other_devices), std::vector<std::string>{"Desk"});
    // b sees a's tab with the title a's session gave it.
    EXPECT_EQ(b.other_devices[0].tabs, (std::vector<SyncedTab>{{url("https://tab-a.example/"), "Tab A"}}));

    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(names_of(a.other_devices), std::vector<std::string>{"Couch"});
    // b's title " Tab B " arrives at a trimmed.
    EXPECT_EQ(a.other_devices[0].tabs, (std::vector<SyncedTab>{{url("https://tab-b.example/"), "Tab B"}}));

    // "Clear history" in A: B still holds the visit and sends it, A never takes it back.
    a.data.visits.clear();
    // b's visit is timed 100, before the clear at 200. b sends it in both cycles, and a keeps it
    // out both times.
    a.data.cleared_at = 200;
    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
    EXPECT_TRUE(a.data.visits.empty());
    EXPECT_EQ(b.data.visits.size(), 1u);
    // Visits made after the clear still travel.
    b.data.visits.push_back(domain::Visit{url("https://later.example/"), "", 300});
    ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(a.data.visits.size(), 1u);
    EXPECT_EQ(a.data.visits[0].url.text(), "https://later.example/");

    // A settings change in A reaches B when it is newer; B's older change does not come back.
    a.data.settings.home_page = url("https://a-home.example/");
    a.data.settings.updated_at = 500;
    b.data.settings.home_page = url("https://b-home.example/");
    b.data.settings.updated_at = 400;
    // Each window pushes its settings stamp. A merge takes settings only when they are newer than
    // its own, so a at 500 ignores b's 400, and b's next cycle takes a's 500.
    ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);  // pushes B's 400
    ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);  // pushes A's 500, ignores B's 400
    EXPECT_EQ(a.data.settings.home_page.text(), "https://a-home.example/");
    ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
    EXPECT_EQ(b.data.settings, a.data.settings);

    // A leaves: B no longer lists it after its next cycle.
    ASSERT_TRUE(run_leave_sync(a.sync.transport, a.sync.config->device));
    ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
    EXPECT_TRUE(b.other_devices.empty());
}

namespace {

// Builds a pull answer listing 10,000 devices, each with the same short data. The failing cycle
// reports it against a limit of 1000.
std::string ten_thousand_devices() {
    std::string body = R"({"devices":[)";
    for (int i = 0; i < 10'000; ++i) {
        if (i) body += ',';
        body += R"({"id":"d)" + std::to_string(i) + R"(","data":"AAAA"})";
    }
    return body + "]}";
}

}  // namespace

// A torn-off tab window syncs under its profile's device too: the other devices still see
// the tabs of the window that holds the profile's lock, whichever of the two pushed last,
// and what the torn-off window bookmarked still travels.
TEST_F(SyncThroughRelay, ATornOffWindowLeavesTheDevicesTabsToTheLockHolder) {
    // `main` and `torn` share the device id "laptop"; only `torn` is set not to send its own tabs.
    Window main = window("laptop", "Laptop");
    Window torn = window("laptop", "Laptop");
    torn.sync.sends_tabs = false;
    Window phone = window("phone", "Phone");
    main.session.tabs = {tab(1, {"https://main.example/"}, "Main")};
    torn.session.tabs = {tab(2, {"https://torn.example/"}, "Torn")};
    torn.data.bookmarks.apply_bookmark(domain::Bookmark{url("https://from-torn.example/"), "From torn", 100});
    const std::vector<SyncedTab> main_tabs{{url("https://main.example/"), "Main"}};

    // Before the lock holder ever pushed, the torn-off window sends no tabs at all.
    ASSERT_EQ(cycle(torn).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(cycle(phone).kind, SyncStatus::Kind::Synced);
    ASSERT_EQ(phone.other_devices.size(), 1u);
    EXPECT_TRUE(phone.other_devices[0].tabs.empty());
    EXPECT_TRUE(phone.data.bookmarks.contains("https://from-torn.example/"));

    // `main` and `torn` push in turn. After each push the phone sees main's tabs, because `torn`
    // pulls the laptop record first and pushes its tabs back.
    for (Window* last : {&main, &torn, &main, &torn}) {
        ASSERT_EQ(cycle(*last).kind, SyncStatus::Kind::Synced);
        ASSERT_EQ(cycle(phone).kind, SyncStatus::Kind::Synced);
        ASSERT_EQ(phone.other_devices.size(), 1u);
        EXPECT_EQ(phone.other_devices[0].tabs, main_tabs) << (last == &main ? "after main" : "after torn");
    }
}

// For each fault, two windows first sync normally, then b's cycle fails. That failure must leave
// b's data and device list untouched, and b's next cycle, once the relay answers again, must bring
// a's later bookmark.
TEST_F(SyncThroughRelay, AFailingRelayLosesNothingAndTheNextCycleWorks) {
    struct Fault {
        const char* what;
        std::function<void(SyncThroughRelay&)> set;
        std::string error_start;
    };
    const std::vector<Fault> faults = {
        {"refuses", [](SyncThroughRelay& t) { t.relay->refuse(503, R"({"error":"down for maintenance"})"); },
         "relay: 503 down for maintenance"},
        {"answers garbage", [](SyncThroughRelay& t) { t.relay->answer_pull("<html>Bad gateway</html>"); },
         "relay answer: "},
        {"answers 10,000 devices", [](SyncThroughRelay& t) { t.relay->answer_pull(ten_thousand_devices()); },
         "relay answer: 10000 devices, more than 1000"},
        {"cuts its answers", [](SyncThroughRelay& t) { t.relay->cut_answers(); }, "relay"},
        {"is unreachable",
         [](SyncThroughRelay& t) {
             const std::string address = t.relay->url();
             t.relay.reset();  // nobody listens on its port any more
             // The port is the number after the last ':' of the relay's address; the rebuilt relay
             // reuses it, so the windows' transports still reach it.
             t.relay_port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
         },
         "relay unreachable: "},
    };

    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // A new key per fault gives a new group, so records from the earlier rounds do not show
        // up.
        key = generate_sync_key();
        Window a = window("aaaa", "A");
        Window b = window("bbbb", "B");
        a.data.bookmarks.apply_bookmark(domain::Bookmark{url("https://first.example/"), "", 1});
        a.session.tabs = {tab(1, {"https://a.example/"}, "A")};
        ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);
        b.data.visits = {domain::Visit{url("https://b.example/"), "B", 5}};
        ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
        ASSERT_EQ(b.other_devices.size(), 1u);
        a.data.bookmarks.apply_bookmark(domain::Bookmark{url("https://second.example/"), "", 2});
        // a's second bookmark reaches the relay before the fault, so only b's recovery cycle can
        // bring it.
        ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);

        fault.set(*this);
        const WindowData before = b.data;
        const auto listed = b.other_devices;
        // The cycle must fail and start with the fault's text, without touching b's data or device
        // list.
        const SyncStatus failed = cycle(b);
        EXPECT_EQ(failed.kind, SyncStatus::Kind::Failed);
        EXPECT_TRUE(failed.error.starts_with(fault.error_start)) << failed.error;
        EXPECT_EQ(b.data, before);
        EXPECT_EQ(b.other_devices, listed);

        // The relay is back.
        if (!relay) {
            // A rebuilt relay starts empty, so a pushes again before b pulls.
            relay.emplace(relay_port);
            ASSERT_EQ(cycle(a).kind, SyncStatus::Kind::Synced);  // a fresh relay knows nobody yet
        }
        // Clears the relay's faults so that b's next cycle gets normal answers.
        relay->clear_faults();
        ASSERT_EQ(cycle(b).kind, SyncStatus::Kind::Synced);
        EXPECT_TRUE(b.data.bookmarks.contains("https://second.example/"));
        // b still has only its own visit; a pushed no visits.
        EXPECT_EQ(b.data.visits.size(), 1u);
        ASSERT_EQ(b.other_devices.size(), 1u);
    }
}
