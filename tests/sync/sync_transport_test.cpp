// Two devices of one group syncing through the test relay, and turning sync on.
#include "sf/sync/sync_state.hpp"

#include "sf/base/log.hpp"
#include "sf/net/http.hpp"
#include "sf/sync/sync_seal.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "sync/test_relay.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace sf::sync;
using namespace std::chrono_literals;
namespace domain = sf::domain;

namespace {

// Unwraps the parse result directly; every address these tests pass is valid.
domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }

// Puts one bookmark, one visit and one tab on the same page with fixed timestamps, so two calls
// with the same arguments compare equal after a round trip through the relay.
DeviceRecord record_of(const SyncConfig& config, std::string_view page) {
    DeviceRecord record{config.device, config.device_name, 1'700'000'000, {}, {}, {}, domain::Settings::defaults()};
    record.bookmarks.apply_bookmark(domain::Bookmark{url(page), "Page", 5});
    record.visits = {domain::Visit{url(page), "Page", 6}};
    record.tabs = {SyncedTab{url(page), "Tab"}};
    return record;
}

// Collects what one logger writes, so a test can wait for a message from another thread.
class LogWatch : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Runs under the sink's own mutex_, and the predicate is tested before the first wait, so a
    // line logged before the call still counts; returns false once the limit passes without a
    // match.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return lines_.find(text) != std::string::npos; });
    }
    // Returns a copy taken under the lock, since sink_it_ may be appending from another thread.
    std::string lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // spdlog's base_sink calls this with mutex_ already held, so the append needs no lock of its
    // own; notify_all wakes any wait_for so it can test the new text.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.append(msg.payload.data(), msg.payload.size());
        lines_ += '\n';
        changed_.notify_all();
    }
    void flush_() override {}

private:
    std::string lines_;
    std::condition_variable_any changed_;
};

// The logger and the test share the sink; the test keeps its pointer so it can read what the
// logger wrote.
std::shared_ptr<LogWatch> watch(std::string_view target) {
    auto sink = std::make_shared<LogWatch>();
    sf::base::logger(target)->sinks().push_back(sink);
    return sink;
}

class SyncTransportTest : public ::testing::Test {
protected:
    // HTTP is set up once for the whole suite, before any client is created.
    static void SetUpTestSuite() { sf::net::http::global_init(); }

    // Each device gets its id followed by " name" as its display name and points at this fixture's
    // relay.
    SyncConfig config(std::string device, const SyncKey& key) const {
        return SyncConfig{*DeviceId::parse(std::move(device)), device + " name", relay.url(), key};
    }

    // Members are destroyed in reverse order, so the relay and the temp folder outlive the jobs.
    sf::test::TestRelay relay;
    sf::test::TempDir dir;
    // Last: its jobs end before the relay goes.
    sf::base::JobRunner jobs;
};

}  // namespace

// The two devices share one key, so they land in the same relay group.
TEST_F(SyncTransportTest, TwoDevicesPushAndPullEachOthersRecords) {
    const SyncKey key = generate_sync_key();
    const SyncConfig laptop = config("laptop", key);
    const SyncConfig phone = config("phone", key);
    const SharedTransport laptop_relay = RelayClient::create(laptop);
    const SharedTransport phone_relay = RelayClient::create(phone);

    ASSERT_TRUE(laptop_relay->push(record_of(laptop, "https://laptop.example/")));
    ASSERT_TRUE(phone_relay->push(record_of(phone, "https://phone.example/")));
    // A pull returns the records of every device in the group, the puller's own included.
    const auto seen_by_phone = phone_relay->pull();
    ASSERT_TRUE(seen_by_phone) << seen_by_phone.error().text;
    ASSERT_EQ(seen_by_phone->size(), 2u);
    EXPECT_EQ((*seen_by_phone)[0], record_of(laptop, "https://laptop.example/"));
    EXPECT_EQ((*seen_by_phone)[1], record_of(phone, "https://phone.example/"));
    // Both devices must see the very same list.
    EXPECT_EQ(laptop_relay->pull().value(), *seen_by_phone);

    // What the relay keeps is sealed: no address or name of the record is readable there.
    const std::string stored = relay.blob(relay_group_id(key), "laptop").value();
    EXPECT_EQ(stored.find("laptop.example"), std::string::npos);
    EXPECT_EQ(stored.find("laptop name"), std::string::npos);

    // Leaving removes the phone's record, so the laptop then pulls only its own.
    ASSERT_TRUE(phone_relay->leave("phone"));
    ASSERT_EQ(laptop_relay->pull()->size(), 1u);
}

TEST_F(SyncTransportTest, TamperedMovedOrForeignRecordsAreLeftOutAndTheRestStillOpen) {
    const SyncKey key = generate_sync_key();
    const std::string group = relay_group_id(key);
    std::vector<SyncConfig> devices = {config("a", key), config("b", key), config("c", key)};
    for (const SyncConfig& d : devices) ASSERT_TRUE(RelayClient::create(d)->push(record_of(d, "https://x.example/")));
    const SharedTransport reader = RelayClient::create(devices[0]);

    // Corrupts b's stored blob so that it fails to open; the pull still succeeds with a and c.
    relay.flip_byte(group, "b", 30);
    auto pulled = reader->pull();
    ASSERT_TRUE(pulled);
    ASSERT_EQ(pulled->size(), 2u);
    EXPECT_EQ((*pulled)[0].device.text(), "a");
    EXPECT_EQ((*pulled)[1].device.text(), "c");

    relay.copy_blob(group, "c", "b");  // b's slot now holds c's record
    // a's blob is stored under a name it was not sealed for, so opening it as "mallory" fails.
    relay.copy_blob(group, "a", "mallory");
    // Sealed under a different key, so it belongs to no device of this group.
    relay.put_blob(group, "foreign", seal_record(generate_sync_key(), record_of(config("foreign", key), "https://x.example/")).value());
    relay.put_data_text(group, "unpadded", "AAE");
    // Records that are left out must not print anything to stderr.
    testing::internal::CaptureStderr();
    pulled = reader->pull();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(pulled);
    ASSERT_EQ(pulled->size(), 2u);
    EXPECT_EQ((*pulled)[0].device.text(), "a");
    EXPECT_EQ((*pulled)[1].device.text(), "c");
}

TEST_F(SyncTransportTest, ARefusedPushGivesTheRelaysText) {
    const SyncConfig me = config("me", generate_sync_key());
    // The relay's error field is joined after the status code, giving "relay: 403 …".
    relay.refuse(403, R"({"error":"this token does not open the group"})");
    const auto pushed = RelayClient::create(me)->push(record_of(me, "https://x.example/"));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text, "relay: 403 this token does not open the group");
}

// COMPUTERNAME holds only whitespace, so the name comes from HOSTNAME with its spaces and newline
// trimmed, which gives "workstation".
TEST_F(SyncTransportTest, EnablingWritesAnOwnerOnlyFileAndMakesACycleDue) {
    ::setenv("SF_SYNC_RELAY", relay.url().c_str(), 1);
    ::setenv("COMPUTERNAME", " \t ", 1);
    ::setenv("HOSTNAME", "  workstation \n", 1);
    SyncState state = SyncState::load(dir / "sync.json");
    EXPECT_FALSE(state.config);
    // Sets a failed status, a result time and a later due time, so the test can see that enabling
    // resets all three.
    state.status = SyncStatus::failed("relay: 500 ");
    state.last_result = SyncClock::now();
    state.next_due = SyncClock::now() + 1h;

    const SyncKey key = generate_sync_key();
    ASSERT_TRUE(enable_sync(state, key, jobs));
    ASSERT_TRUE(state.config);
    ASSERT_TRUE(state.transport);
    EXPECT_EQ(state.config->device_name, "workstation");
    EXPECT_EQ(state.config->relay_url, relay.url());
    EXPECT_EQ(state.config->key, key);
    EXPECT_EQ(state.config->device.text().size(), 16u);
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::NotYet);
    EXPECT_FALSE(state.last_result);
    // A due time no later than now means the next cycle runs at once.
    EXPECT_LE(state.next_due, SyncClock::now());

    // Masking with perms::all drops the special bits; only owner read and write may remain.
    const auto perms = std::filesystem::status(dir / "sync.json").permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Loading the saved file must rebuild a working transport from the stored config alone.
    const SyncState reopened = SyncState::load(dir / "sync.json");
    ASSERT_TRUE(reopened.config);
    EXPECT_EQ(reopened.config->device, state.config->device);
    EXPECT_EQ(reopened.config->key, key);
    EXPECT_TRUE(reopened.transport);
    ASSERT_TRUE(reopened.transport->push(record_of(*reopened.config, "https://x.example/")));
    EXPECT_EQ(relay.devices(relay_group_id(key)), std::vector<std::string>{state.config->device.text()});
}

// On a full disk turning sync on is refused whole: the window keeps nothing of it to be
// written later, and once there is room it can be turned on.
TEST_F(SyncTransportTest, OnAFullDiskTurningSyncOnIsRefusedWhole) {
    ::setenv("SF_SYNC_RELAY", relay.url().c_str(), 1);
    const std::filesystem::path folder = dir / "profile";
    std::filesystem::create_directories(folder);
    // A 1 MiB file system is mounted over the profile folder so that it can be filled.
    auto disk = sf::test::SmallDisk::mount(folder, 1 << 20);
    if (!disk) GTEST_SKIP() << "no small file system can be mounted here";
    SyncState state = SyncState::load(folder / "sync.json");
    disk->fill();
    auto enabled = enable_sync(state, generate_sync_key(), jobs);
    ASSERT_FALSE(enabled);
    // The message names the file and gives the system's error text and code.
    EXPECT_EQ(enabled.error().message(), (folder / "sync.json").string() + ": No space left on device (os error 28)");
    EXPECT_FALSE(state.config);
    EXPECT_FALSE(state.transport);
    disk->make_room();
    // Nothing half-written is left behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "sync.json"));
    ASSERT_TRUE(enable_sync(state, generate_sync_key(), jobs));
    EXPECT_TRUE(SyncState::load(folder / "sync.json").config);
}

TEST_F(SyncTransportTest, DeviceNameAndRelayComeFromTheEnvironment) {
    ::unsetenv("COMPUTERNAME");
    ::unsetenv("HOSTNAME");
    ::unsetenv("SF_SYNC_RELAY");
    // With both variables unset the name falls back to "Desktop".
    EXPECT_EQ(device_name_from_environment(), "Desktop");
    EXPECT_EQ(sync_relay_from_environment(), kDefaultRelayUrl);
    EXPECT_TRUE(kDefaultRelayUrl.starts_with("https://"));
    ::setenv("COMPUTERNAME", " Office PC ", 1);
    ::setenv("HOSTNAME", "host", 1);
    // A trimmed COMPUTERNAME wins over HOSTNAME.
    EXPECT_EQ(device_name_from_environment(), "Office PC");
    ::setenv("COMPUTERNAME", "\xff", 1);
    // 0xFF is never valid UTF-8, so COMPUTERNAME is passed over and HOSTNAME is used.
    EXPECT_EQ(device_name_from_environment(), "host");
    ::setenv("SF_SYNC_RELAY", " https://r.example/ ", 1);
    // Unlike the device name, the relay address is kept exactly as given, spaces included.
    EXPECT_EQ(sync_relay_from_environment(), " https://r.example/ ");
    ::setenv("SF_SYNC_RELAY", "\xff", 1);
    // A value that is not valid UTF-8 falls back to the default relay.
    EXPECT_EQ(sync_relay_from_environment(), kDefaultRelayUrl);

    // An empty relay is kept, and then every request fails.
    ::setenv("SF_SYNC_RELAY", "", 1);
    SyncState state = SyncState::load(dir / "sync.json");
    ASSERT_TRUE(enable_sync(state, generate_sync_key(), jobs));
    EXPECT_EQ(state.config->relay_url, "");
    const auto pushed = state.transport->push(record_of(*state.config, "https://x.example/"));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text, "relay unreachable: no relay address is set");
}

TEST_F(SyncTransportTest, EveryFailureHasItsKind) {
    const SyncConfig me = config("me", generate_sync_key());
    const SharedTransport transport = RelayClient::create(me);
    // A refusal is typed as a relay error of kind Refused and keeps the HTTP status.
    relay.refuse(403, R"({"error":"no"})");
    const auto refused = transport->push(record_of(me, "https://x.example/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SyncErrorKind::Relay);
    ASSERT_TRUE(refused.error().relay);
    EXPECT_EQ(refused.error().relay->kind, RelayErrorKind::Refused);
    EXPECT_EQ(refused.error().relay->status, 403);
    EXPECT_EQ(refused.error().text, refused.error().relay->text);
    // The fault is removed so that the following leave reaches the relay.
    relay.clear_faults();

    ASSERT_TRUE(transport->leave(me.device.text()));
    const auto after_leaving = transport->push(record_of(me, "https://x.example/"));
    ASSERT_FALSE(after_leaving);
    // Once the device has left, the same transport refuses to push and reports the Left kind.
    EXPECT_EQ(after_leaving.error(), SyncError::of(SyncErrorKind::Left, "this device has left the sync group"));
}

TEST_F(SyncTransportTest, EnablingAgainLeavesWithTheOldIdentity) {
    ::setenv("SF_SYNC_RELAY", relay.url().c_str(), 1);
    SyncState state = SyncState::load(dir / "sync.json");
    const SyncKey key = generate_sync_key();
    ASSERT_TRUE(enable_sync(state, key, jobs));
    const SyncConfig first = *state.config;
    ASSERT_TRUE(state.transport->push(record_of(first, "https://x.example/")));
    const std::string group = relay_group_id(key);
    ASSERT_EQ(relay.devices(group).size(), 1u);

    // Joining the same group again gives a new identity; the old record goes.
    ASSERT_TRUE(enable_sync(state, key, jobs));
    EXPECT_NE(state.config->device, first.device);
    // The old identity leaves in the background on the job runner, so this polls for up to 500 ×
    // 10 ms = 5 s.
    for (int i = 0; i < 500 && !relay.devices(group).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(relay.devices(group).empty());
    const auto requests = relay.requests();
    // Exactly two requests arrive: the first push and the delete; enabling a second time pushes
    // nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "DELETE");
    // The delete is addressed with the old device id, not the new one.
    EXPECT_EQ(requests[1].path, "/v1/groups/" + group + "/devices/" + first.device.text());
}

// Turning sync off while a cycle's record is still on its way: the relay may take the
// delete first and the record after it, and nothing would ever delete it again.
TEST_F(SyncTransportTest, ARecordStillOnItsWayWhenTheDeviceLeavesDoesNotStayAtTheRelay) {
    const SyncConfig me = config("me", generate_sync_key());
    const std::string group = relay_group_id(me.key);
    const SharedTransport transport = RelayClient::create(me);

    // Holds the push inside the relay, so the leave is sure to arrive while the record is still on
    // its way.
    relay.hold_pushes();
    std::thread cycle([&] { (void)transport->push(record_of(me, "https://x.example/")); });
    const bool held = relay.wait_for_held_push(10s);
    EXPECT_TRUE(held);
    const auto left = transport->leave(me.device.text());
    relay.release_pushes();
    cycle.join();
    ASSERT_TRUE(left) << left.error().text;
    EXPECT_TRUE(relay.devices(group).empty());

    // Nor does a push that starts after leaving put the record back.
    EXPECT_FALSE(transport->push(record_of(me, "https://x.example/")));
    EXPECT_TRUE(relay.devices(group).empty());
}

TEST_F(SyncTransportTest, AFailedLeaveIsLoggedAndKept) {
    // Attached before any work starts, so the leave's log line cannot be missed.
    const auto log = watch("sailingFireflies::ui::sync");
    relay.refuse(500, "down for maintenance", "text/plain");
    SyncState state = SyncState::load(dir / "sync.json");
    state.config = config("old", generate_sync_key());
    state.transport = RelayClient::create(*state.config);
    const SyncKey key = state.config->key;
    // Succeeds locally even though the relay fails: config and transport are cleared at once.
    ASSERT_TRUE(leave_sync_group(state, jobs, {}));
    EXPECT_FALSE(state.config);
    EXPECT_FALSE(state.transport);
    // The leave runs on the job runner, so the log line is waited for; the relay token must never
    // appear in the log.
    EXPECT_TRUE(log->wait_for("leaving the sync group: relay: 500 down for maintenance", 10s)) << log->lines();
    EXPECT_EQ(log->lines().find(relay_token(key)), std::string::npos);
    // The failed leave is kept both in memory and in the "sync-leaving" file, so it can be tried
    // again later.
    ASSERT_EQ(state.leaves.entries.size(), 1u);
    EXPECT_EQ(load_pending_leaves(dir / "sync-leaving").size(), 1u);
}

TEST_F(SyncTransportTest, AFailedWriteChangesNothing) {
    ::setenv("SF_SYNC_RELAY", relay.url().c_str(), 1);
    SyncState state = SyncState::load(dir / "sync.json");
    ASSERT_TRUE(enable_sync(state, generate_sync_key(), jobs));
    const SyncConfig before = *state.config;
    const SharedTransport transport = state.transport;
    // A status that enabling would change, so the test can see it was left as it was.
    state.status = SyncStatus::syncing();

    // A folder where the new file's temporary sibling or the file itself must go.
    std::filesystem::remove(dir / "sync.json");
    // A folder with a child in it stands where the file must go, so the write fails.
    std::filesystem::create_directories(dir / "sync.json" / "x");
    const auto enabled = enable_sync(state, generate_sync_key(), jobs);
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().message().starts_with((dir / "sync.json").string() + ": ")) << enabled.error().message();
    EXPECT_EQ(state.config->device, before.device);
    EXPECT_EQ(state.config->key, before.key);
    EXPECT_EQ(state.transport, transport);
    EXPECT_EQ(state.status.kind, SyncStatus::Kind::Syncing);
    // Gives any background leave time to run; the relay seeing no requests shows that the old
    // identity was not left.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(relay.requests().empty());  // no leave either
}
