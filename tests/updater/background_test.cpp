// The window's updater: states, events, memory files and exit actions, with a fetcher
// answering from memory and a clock the test sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "sf/base/codec.hpp"
#include "sf/updater/background.hpp"
#include "sf/updater/memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sf::updater;
using sf::test::read_file;
using sf::test::TempDir;
using sf::test::write_file;

// Fixed clock value returned by the fixture's clock unless a test moves now_; the check-file
// timestamps below are derived from it.
constexpr std::uint64_t kNow = 1'700'000'000;
// Asset bytes served by the fetcher. The default feed's sha256 is computed from them, so an
// install of them passes the checksum and writes them over program_.
const std::string kNewProgram = "new program";

// Counts the repaint calls, which each thread makes after its message.
struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void operator()() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits up to twenty seconds for the nth hook call overall, not the nth since the last wait;
    // returns false on timeout.
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
    }
};

class Background : public ::testing::Test {
protected:
    // Clears the AppImage variables so the updater takes the plain executable path and installs
    // over program_.
    void SetUp() override {
        unsetenv("APPIMAGE");
        unsetenv("APPDIR");
        program_ = dir_ / "bin" / "sailing-fireflies";
        fs::create_directories(program_.parent_path());
        write_file(program_, "old program");
        data_ = dir_ / "profile";
        auto config = std::make_shared<UpdaterConfig>();
        config->version = "0.12.3";
        config->feed_url = "https://releases.example/sailingFireflies/latest.json";
        config->executable = program_;
        // The fetcher captures the shared state by value, so the state lives as long as the
        // fetcher does, whichever thread runs it. Each call records its url, blocks while hold is
        // on, then answers the feed for the manifest address and the asset for any other address.
        config->fetch = [state = state_](const FetchRequest& r) -> std::expected<std::string, FetchError> {
            std::unique_lock lock(state->mutex);
            state->urls.push_back(r.url);
            state->released.wait(lock, [&] { return !state->hold; });
            if (r.url.ends_with("latest.json")) return state->feed;
            return state->asset;
        };
        config_ = config;
        set_feed("0.13.0");
    }
    // Releases any blocked fetcher so that jobs_, destroyed first as the last member, can let its
    // jobs end.
    void TearDown() override { hold(false); }

    struct FetchState {
        std::mutex mutex;
        std::condition_variable released;
        bool hold = false;
        std::expected<std::string, FetchError> feed;
        std::expected<std::string, FetchError> asset = kNewProgram;
        std::vector<std::string> urls;
    };

    // Rewrites the manifest the fetcher serves. Passing another digest, such as 64 zeros, makes
    // the install's checksum fail.
    void set_feed(std::string_view version, std::string sha256 = sf::base::hex_lower(sf::base::sha256(kNewProgram))) {
        std::lock_guard lock(state_->mutex);
        state_->feed = fmt::format(
            R"({{"version":"{}","page_url":"https://releases.example/v","assets":[{{"name":"sailingFireflies-linux-x64","url":"https://releases.example/bin","sha256":"{}"}}]}})",
            version, sha256);
    }
    // notify_all wakes every fetcher waiting in its predicate, which then rechecks hold.
    void hold(bool on) {
        std::lock_guard lock(state_->mutex);
        state_->hold = on;
        state_->released.notify_all();
    }
    std::size_t fetches() {
        std::lock_guard lock(state_->mutex);
        return state_->urls.size();
    }

    // The repaint hook holds its own share of wakes_, so a thread that outlives its updater can
    // still call it. The clock reads now_ at call time, so later changes to now_ are seen.
    std::unique_ptr<BackgroundUpdater> make(std::optional<fs::path> data_dir) {
        return std::make_unique<BackgroundUpdater>(config_, sf::base::RepaintHook([w = wakes_] { (*w)(); }),
                                                   std::move(data_dir), jobs_, [this] { return now_; });
    }
    std::unique_ptr<BackgroundUpdater> make() { return make(data_); }

    // Waits for the running thread's message and takes it.
    std::optional<UpdateEvent> finish(BackgroundUpdater& u) {
        // Every started thread calls the hook once, so each call of finish must match one started
        // thread; with none running it fails after twenty seconds.
        EXPECT_TRUE(wakes_->wait_for(++expected_wakes_));
        return u.poll();
    }

    TempDir dir_;
    fs::path program_;
    fs::path data_;
    std::shared_ptr<FetchState> state_ = std::make_shared<FetchState>();
    std::shared_ptr<const UpdaterConfig> config_;
    std::shared_ptr<Wakes> wakes_ = std::make_shared<Wakes>();
    int expected_wakes_ = 0;
    std::uint64_t now_ = kNow;
    // Last, so that its jobs end before the folder and the fetcher's state go.
    sf::base::JobRunner jobs_;
};

// A check is due when more than 86,400 seconds have passed since the stored time, when the stored
// time lies in the future, or when no time can be read. E.g. kNow - 86,400 is exactly a day and
// not due, kNow - 86,401 is due, and a trailing newline still parses.
TEST_F(Background, AutomaticCheckIsDueOncePerDay) {
    const struct {
        std::optional<std::string> last;
        bool due;
    } cases[] = {
        {std::nullopt, true},
        {"letters", true},
        {std::to_string(kNow - 86'400) + "\n", false},  // exactly a day: not yet
        {std::to_string(kNow - 86'401), true},
        {std::to_string(kNow - 5), false},
        {std::to_string(kNow), false},
        {std::to_string(kNow + 1), true},  // the clock was set back
    };
    for (const auto& c : cases) {
        // Each case starts with no memory files. Due cases call finish so that expected_wakes_
        // stays in step with the hook count.
        fs::remove_all(data_);
        if (c.last) write_memory_file(data_, kLastUpdateCheckFile, *c.last);
        auto u = make();
        u->check_if_due();
        EXPECT_EQ(u->state().is<UpdateState::Checking>(), c.due) << c.last.value_or("(none)");
        EXPECT_EQ(u->auto_check_pending(), c.due);
        if (c.due) finish(*u);
    }
}

TEST_F(Background, AnAutomaticCheckOffersTheReleaseAndWritesItsEnd) {
    hold(true);  // the feed answers only once the test has looked at the checking state
    auto u = make();
    u->check_if_due();
    EXPECT_FALSE(u->manual());
    EXPECT_EQ(u->poll(), std::nullopt);  // still checking: nothing written yet
    EXPECT_FALSE(fs::exists(data_ / "last_update_check"));
    // Moving the clock before the release shows that the stored time is read when the check ends,
    // not when it starts: kNow + 7 is written.
    now_ = kNow + 7;
    hold(false);
    auto event = finish(*u);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (UpdateEvent{UpdateEvent::Available{*Version::parse("0.13.0")}}));
    ASSERT_TRUE(u->state().is<UpdateState::Available>());
    EXPECT_EQ(u->state().get<UpdateState::Available>()->release.page_url, "https://releases.example/v");
    EXPECT_TRUE(u->banner_visible());
    EXPECT_EQ(read_file(data_ / "last_update_check"), std::to_string(kNow + 7));
    EXPECT_FALSE(u->auto_check_pending());
}

// An automatic failure sends no event. It still leaves the Failed state with install false and
// stamps the check time, so the next window waits a day.
TEST_F(Background, AFailedAutomaticCheckIsQuietButStillWritten) {
    {
        std::lock_guard lock(state_->mutex);
        state_->feed = std::unexpected(FetchError{FetchError::Stage::Request, "http status: 500"});
    }
    auto u = make();
    u->check_if_due();
    EXPECT_EQ(finish(*u), std::nullopt);
    ASSERT_TRUE(u->state().is<UpdateState::Failed>());
    EXPECT_EQ(u->state().get<UpdateState::Failed>()->error,
              "request to https://releases.example/sailingFireflies/latest.json failed: http status: 500");
    EXPECT_FALSE(u->state().get<UpdateState::Failed>()->install);
    EXPECT_EQ(read_file(data_ / "last_update_check"), std::to_string(kNow));
    // A manual check reports the same failure.
    u->check(true, std::nullopt);
    auto event = finish(*u);
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<UpdateEvent::Failed>(event->value));
}

// The second request is ignored while checking: manual stays false and only one fetch happens.
TEST_F(Background, AManualCheckDuringTheAutomaticOneDoesNothing) {
    hold(true);
    auto u = make();
    u->check_if_due();
    u->check(true, std::nullopt);
    EXPECT_FALSE(u->manual());
    EXPECT_EQ(u->poll(), std::nullopt);
    hold(false);
    EXPECT_TRUE(finish(*u));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_TRUE(fs::exists(data_ / "last_update_check"));
}

// Automatic checks end silently in UpToDate; only the manual check yields an event and a notice.
TEST_F(Background, UpToDateIsReportedOnlyToManualChecks) {
    set_feed("0.12.3");
    auto u = make();
    u->check_if_due();
    EXPECT_EQ(finish(*u), std::nullopt);
    EXPECT_TRUE(u->state().is<UpdateState::UpToDate>());
    u->check(true, std::nullopt);
    EXPECT_TRUE(u->manual());
    const auto event = finish(*u);
    ASSERT_EQ(event, (UpdateEvent{UpdateEvent::UpToDate{}}));
    EXPECT_EQ(notice_for(*event, u->config()), (UpdateNotice{false, "sailingFireflies is up to date."}));
}

// skip_and_remember returns the skipped version, writes it to skipped_version and goes back to
// Idle; a later window reads that file.
TEST_F(Background, ASkippedVersionStaysSkippedForAutomaticChecksOnly) {
    auto u = make();
    u->check(true, std::nullopt);
    finish(*u);
    EXPECT_EQ(u->skip_and_remember(), "0.13.0");
    EXPECT_TRUE(u->state().is<UpdateState::Idle>());
    EXPECT_FALSE(u->manual());
    EXPECT_EQ(read_file(data_ / "skipped_version"), "0.13.0");
    EXPECT_EQ(u->skip(), std::nullopt);  // nothing available any more

    // The next window's automatic check finds exactly that version: nothing to report.
    auto next = make();
    next->check_if_due();
    EXPECT_EQ(finish(*next), std::nullopt);
    EXPECT_TRUE(next->state().is<UpdateState::UpToDate>());
    // A manual check still offers it; a newer one is offered to automatic checks too.
    next->check(true, "0.13.0");
    EXPECT_TRUE(finish(*next));
    EXPECT_TRUE(next->state().is<UpdateState::Available>());
    set_feed("0.13.1");
    // Removing the check file makes the third window's automatic check due again.
    fs::remove(data_ / "last_update_check");
    auto third = make();
    third->check_if_due();
    EXPECT_TRUE(finish(*third));
    EXPECT_TRUE(third->state().is<UpdateState::Available>());
}

// Without a data folder, check_if_due starts no thread, so there is no finish after it. Skipping
// and installing still work, but nothing is written and the folder is never created.
TEST_F(Background, WindowsWithoutADataFolderCheckOnlyWhenAsked) {
    auto u = make(std::nullopt);
    u->check_if_due();
    EXPECT_TRUE(u->state().is<UpdateState::Idle>());
    u->check(true, std::nullopt);
    EXPECT_TRUE(finish(*u));
    EXPECT_EQ(u->skip_and_remember(), "0.13.0");
    u->check(true, std::nullopt);
    finish(*u);
    u->install();
    EXPECT_EQ(finish(*u), (UpdateEvent{UpdateEvent::Installed{}}));
    EXPECT_FALSE(fs::exists(data_));
}

// check(false, ...) clears the dismissal at once, before its thread ends.
TEST_F(Background, LaterHidesTheBannerUntilTheNextCheck) {
    auto u = make();
    u->check(true, std::nullopt);
    finish(*u);
    u->dismiss();
    EXPECT_TRUE(u->banner_dismissed());
    EXPECT_FALSE(u->banner_visible());
    u->check(false, std::nullopt);
    EXPECT_FALSE(u->banner_dismissed());
    finish(*u);
    EXPECT_TRUE(u->banner_visible());
}

// Holding the fetch keeps the updater in Installing long enough to show that dismiss and check are
// ignored there.
TEST_F(Background, InstallThenRestartHandsARelaunchToTheEntry) {
    auto u = make();
    u->check(false, std::nullopt);
    finish(*u);
    u->restart_now();  // not installed yet
    EXPECT_EQ(u->post_exit(), std::nullopt);
    hold(true);
    u->install();
    ASSERT_TRUE(u->state().is<UpdateState::Installing>());
    EXPECT_TRUE(u->banner_visible());
    u->dismiss();  // "Later" does nothing while installing
    EXPECT_TRUE(u->banner_visible());
    u->check(true, std::nullopt);  // nor does a check
    EXPECT_TRUE(u->state().is<UpdateState::Installing>());
    hold(false);
    EXPECT_EQ(finish(*u), (UpdateEvent{UpdateEvent::Installed{}}));
    ASSERT_TRUE(u->state().is<UpdateState::Installed>());
    EXPECT_EQ(u->state().get<UpdateState::Installed>()->installer, std::nullopt);
    EXPECT_EQ(read_file(program_), kNewProgram);
    u->check(true, std::nullopt);
    EXPECT_TRUE(u->state().is<UpdateState::Installed>());

    // "Later" on an installed update: no installer here, so no action.
    u->dismiss();
    EXPECT_FALSE(u->banner_visible());
    EXPECT_EQ(u->post_exit(), std::nullopt);

    // Seeds the slot with a stale action to show that on_exit writes the slot even when it has
    // nothing to hand over.
    PostExitSlot slot;
    slot.put(PostExitAction::run_msi("/stale"));
    u->on_exit(slot);
    EXPECT_EQ(slot.take(), std::nullopt);  // an empty hand-over replaces what was there
    u->restart_now();
    u->on_exit(slot);
    EXPECT_EQ(slot.take(), PostExitAction::relaunch());
}

// Sixty-four zeros do not match the digest of kNewProgram, so the install fails and program_ keeps
// its old bytes.
TEST_F(Background, AFailedInstallIsAlwaysReported) {
    set_feed("0.13.0", std::string(64, '0'));
    auto u = make();
    u->check_if_due();
    finish(*u);
    u->install();
    auto event = finish(*u);
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<UpdateEvent::Failed>(event->value));
    EXPECT_THAT(std::get<UpdateEvent::Failed>(event->value).error, testing::StartsWith("checksum mismatch"));
    const auto notice = notice_for(*event, u->config());
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->error);
    EXPECT_THAT(notice->text, testing::StartsWith("Update: checksum mismatch (expected 0000"));
    // A successful install produces no notice.
    EXPECT_EQ(notice_for(UpdateEvent{UpdateEvent::Installed{}}, u->config()), std::nullopt);
    ASSERT_TRUE(u->state().is<UpdateState::Failed>());
    // The window names it a failed install, not a failed check.
    EXPECT_TRUE(u->state().get<UpdateState::Failed>()->install);
    EXPECT_EQ(read_file(program_), "old program");
    // A new check may start from the failed state.
    u->check(true, std::nullopt);
    EXPECT_TRUE(u->state().is<UpdateState::Checking>());
    finish(*u);
}

// The updater is destroyed while its fetch is blocked; releasing the fetch lets the thread finish
// after its window is gone.
TEST_F(Background, AThreadOutlivingItsWindowEndsQuietly) {
    hold(true);
    {
        auto u = make();
        u->check(true, std::nullopt);
    }
    hold(false);
    EXPECT_TRUE(wakes_->wait_for(1));  // the send failed, the hook was still called
}

}  // namespace
