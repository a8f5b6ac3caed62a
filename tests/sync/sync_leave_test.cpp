// Leaving a sync group until the relay confirms it: the kept leave in the profile (what it
// holds, what a damaged one does), the window's leave that the relay refuses, and the next
// window of the profile that finishes it; against the test relay.
#include "sf/sync/sync_leave.hpp"

#include "sf/base/text.hpp"
#include "sf/net/http.hpp"
#include "sf/sync/sync_round.hpp"
#include "sf/sync/sync_seal.hpp"
#include "sf/sync/sync_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "sync/test_relay.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

using namespace sf::sync;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Dereferences the parse result without checking it, so pass only names the parser accepts, such
// as "laptop-1".
DeviceId id(std::string text) { return *DeviceId::parse(std::move(text)); }

// Gives the relay something to delete: the config's device and name, a fixed time of
// 1'700'000'000, empty bookmarks, visits and tabs, and default settings.
DeviceRecord record_of(const SyncConfig& config) {
    return DeviceRecord{config.device, config.device_name, 1'700'000'000, {}, {}, {},
                        sf::domain::Settings::defaults()};
}

// The wake-up call of the leaves' jobs, which the test waits for.
class Wakes {
public:
    // Each call of the returned hook adds one to the count under the mutex and wakes every waiter;
    // the lambda captures `this`, so this object must outlive every job that may still call the
    // hook.
    sf::base::RepaintHook hook() {
        return sf::base::RepaintHook([this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        });
    }
    // Waits until `n` wake-ups have come in all.
    bool wait_for(int n) {
        // The predicate form also counts wake-ups that came before the wait began. After 20 s it
        // returns false, so a job that never reports fails the test instead of hanging it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Cumulative and never reset, which is why the second wait in the refused-leave test asks for
    // 2.
    int count_ = 0;
};

class SyncLeaveTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any request reaches the test relay.
    static void SetUpTestSuite() { sf::net::http::global_init(); }

    // The tests expect `SyncState::load(dir / "sync.json")` to find kept leaves in this folder,
    // next to the settings file.
    fs::path folder() const { return dir / "sync-leaving"; }

    sf::test::TestRelay relay;
    sf::test::TempDir dir;
    // Last: its jobs end before the relay goes.
    sf::base::JobRunner jobs;
};

}  // namespace

// A kept leave holds only the relay address, the group and token derived from the key, and the
// device; never text of the key itself.
TEST_F(SyncLeaveTest, AKeptLeaveHoldsTheCredentialsButNeverTheKey) {
    const SyncKey key = generate_sync_key();
    const SyncConfig config{id("laptop-1"), "Laptop", relay.url(), key};
    // The group and token must equal the values derived from the key, so a later window can send
    // the delete without knowing the key.
    const PendingLeave leave = pending_leave_of(config);
    EXPECT_EQ(leave.credentials.group, relay_group_id(key));
    EXPECT_EQ(leave.credentials.token, relay_token(key));
    ASSERT_TRUE(keep_pending_leave(folder(), leave));

    // Each leave is kept in its own file, named after the device with ".json" appended.
    const fs::path file = folder() / "laptop-1.json";
    const std::string text = sf::test::read_file(file);
    // The exact compact text, with members in the order relay_url, group, token, device.
    EXPECT_EQ(text, R"({"relay_url":")" + relay.url() + R"(","group":")" + relay_group_id(key) + R"(","token":")" +
                        relay_token(key) + R"(","device":"laptop-1"})");
    // Uses the first four characters of the pairing code plus its hyphen as a probe for key text
    // in the file.
    EXPECT_EQ(text.find(format_pairing_code(key).substr(0, 4) + "-"), std::string::npos);
    // Masking with `perms::all` leaves only the permission bits, which must be read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto loaded = load_pending_leaves(folder());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].relay_url, relay.url());
    EXPECT_EQ(loaded[0].credentials.group, leave.credentials.group);
    EXPECT_EQ(loaded[0].credentials.token, leave.credentials.token);
    EXPECT_EQ(loaded[0].device, config.device);

    ASSERT_TRUE(forget_pending_leave(folder(), config.device));
    EXPECT_FALSE(fs::exists(file));
    // Forgetting is idempotent: a missing file is not an error.
    EXPECT_TRUE(forget_pending_leave(folder(), config.device)) << "one that is not there counts as forgotten";
    EXPECT_TRUE(load_pending_leaves(folder()).empty());
    // A folder that does not exist loads as no leaves, not as a failure.
    EXPECT_TRUE(load_pending_leaves(dir / "nowhere").empty());
}

TEST_F(SyncLeaveTest, ADamagedKeptLeaveIsSkippedAndLeftWhereItIs) {
    const SyncKey key = generate_sync_key();
    // One good leave, so a count of 1 shows that the damaged files were skipped one by one rather
    // than the whole folder being given up.
    ASSERT_TRUE(keep_pending_leave(folder(), pending_leave_of(SyncConfig{id("good"), "", relay.url(), key})));
    const std::string group = relay_group_id(key);
    const std::string token = relay_token(key);
    const auto leave_text = [&](std::string g, std::string t, std::string device) {
        return R"({"relay_url":"http://127.0.0.1:1","group":")" + g + R"(","token":")" + t + R"(","device":")" +
               device + R"("})";
    };
    struct Case {
        const char* file;
        std::string text;
    };
    // Each of these must be refused: a cut-off text, an empty file, bytes that are not JSON, a
    // device that differs from its file name, a token one character short, an upper-cased group,
    // and a device name that does not parse.
    const std::vector<Case> cases = {
        {"truncated.json", leave_text(group, token, "truncated").substr(0, 40)},
        {"empty.json", ""},
        {"junk.json", "\x01\x02 not json"},
        {"other.json", leave_text(group, token, "someone-else")},
        {"short-token.json", leave_text(group, token.substr(1), "short-token")},
        {"upper-group.json", leave_text(sf::base::ascii_upper(group), token, "upper-group")},
        {"bad device!.json", leave_text(group, token, "bad device!")},
    };
    for (const Case& c : cases) sf::test::write_file(folder() / c.file, c.text);
    // A directory whose name ends in ".json" must be passed over as well; it is not in `cases`, so
    // its logging is not checked.
    fs::create_directories(folder() / "folder.json");

    sf::test::LogCapture log(kSyncLogTarget);
    const auto loaded = load_pending_leaves(folder());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].device, id("good"));
    // Damaged files stay on disk, and each is named in the log.
    for (const Case& c : cases) {
        EXPECT_TRUE(fs::exists(folder() / c.file)) << c.file;
        EXPECT_NE(log.text().find(c.file), std::string::npos) << c.file << "\n" << log.text();
    }
    // Every damaged case except the short one carries the full token, yet the token must not
    // appear in any log line.
    EXPECT_EQ(log.text().find(token), std::string::npos) << "the token is never logged";
}

// Turning off while the relay refuses: the leave stays kept, and the profile's next window
// deletes the record once the relay answers again, then forgets the leave.
TEST_F(SyncLeaveTest, ARefusedLeaveStaysKeptUntilALaterWindowFinishesIt) {
    const SyncConfig config{id("laptop-2"), "Laptop", relay.url(), generate_sync_key()};
    const std::string group = relay_group_id(config.key);
    ASSERT_TRUE(save_sync_config(dir / "sync.json", config));
    Wakes wakes;
    {
        // The first window syncs normally and pushes a record, so the relay holds a device that
        // the leave must delete.
        SyncState window = SyncState::load(dir / "sync.json");
        ASSERT_TRUE(window.config);
        ASSERT_TRUE(window.transport->push(record_of(config)));
        // From here on the relay answers 503 until `clear_faults`.
        relay.refuse(503, R"({"error":"busy"})");

        // Leaving keeps the leave, clears the window's config and starts the delete as a job, so
        // the entry is marked running before the job reports.
        ASSERT_TRUE(leave_sync_group(window, jobs, wakes.hook()));
        ASSERT_TRUE(remove_sync_config(dir / "sync.json"));
        EXPECT_FALSE(window.config);
        ASSERT_EQ(window.leaves.entries.size(), 1u);
        EXPECT_TRUE(window.leaves.entries[0].running);
        ASSERT_TRUE(wakes.wait_for(1));
        const auto now = SyncClock::now();
        // Collecting the failed job keeps the entry, clears `running` and returns the retry delay
        // instead of starting the job again at once.
        const auto wait = run_pending_leaves(window, now, jobs, wakes.hook());
        ASSERT_EQ(window.leaves.entries.size(), 1u);
        EXPECT_FALSE(window.leaves.entries[0].running);
        // Tried again later, not at once.
        ASSERT_TRUE(wait);
        EXPECT_EQ(*wait, kLeaveRetryDelay);
        // The refused delete left the device in the group.
        EXPECT_EQ(relay.devices(group), std::vector<std::string>{"laptop-2"});
    }
    // The kept file outlives the window and is what the next window finds.
    ASSERT_EQ(load_pending_leaves(folder()).size(), 1u);

    relay.clear_faults();
    // With sync.json gone the next window has no config, but it loads the kept leave from the
    // folder.
    SyncState next = SyncState::load(dir / "sync.json");
    EXPECT_FALSE(next.config);
    ASSERT_EQ(next.leaves.entries.size(), 1u);
    // The first run starts the job and asks for no wait; the second run, after the job's wake-up,
    // collects its success and drops the entry and the kept file.
    EXPECT_FALSE(run_pending_leaves(next, SyncClock::now(), jobs, wakes.hook()));
    EXPECT_TRUE(next.leaves.entries[0].running);
    ASSERT_TRUE(wakes.wait_for(2));
    EXPECT_FALSE(run_pending_leaves(next, SyncClock::now(), jobs, wakes.hook()));
    EXPECT_TRUE(next.leaves.entries.empty());
    EXPECT_TRUE(relay.devices(group).empty());
    EXPECT_TRUE(load_pending_leaves(folder()).empty());
    // The delete is the last request the relay saw, addressed to the leaving device's path in the
    // group.
    const auto requests = relay.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().path, "/v1/groups/" + group + "/devices/laptop-2");
}

// A window that ended between keeping the leave and removing `sync.json`: the next one
// finishes the turn-off rather than syncing on under the device that left.
TEST_F(SyncLeaveTest, SettingsOfATurnOffCutShortAreDropped) {
    const SyncConfig config{id("laptop-3"), "Laptop", relay.url(), generate_sync_key()};
    ASSERT_TRUE(save_sync_config(dir / "sync.json", config));
    // The settings and a kept leave for the same device mean the turn-off was cut short: loading
    // drops the config and transport and deletes sync.json.
    ASSERT_TRUE(keep_pending_leave(folder(), pending_leave_of(config)));
    const SyncState state = SyncState::load(dir / "sync.json");
    EXPECT_FALSE(state.config);
    EXPECT_FALSE(state.transport);
    EXPECT_EQ(state.leaves.entries.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "sync.json"));

    // Settings of another device stay.
    const SyncConfig joined{id("laptop-4"), "Laptop", relay.url(), generate_sync_key()};
    // A new config for a different device is kept, while the old leave stays pending beside it.
    ASSERT_TRUE(save_sync_config(dir / "sync.json", joined));
    const SyncState later = SyncState::load(dir / "sync.json");
    ASSERT_TRUE(later.config);
    EXPECT_EQ(later.config->device, joined.device);
    EXPECT_EQ(later.leaves.entries.size(), 1u);
}
