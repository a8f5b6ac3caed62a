// A full disk under the window's real stores: every part of its data whose save fails
// stays owed. Once there is room it is written by the retry when that falls due (or by the
// next due save, for the visits, the session and the history's clear), or at the close,
// and the notice of the failure goes once a save of it has landed. A profile edit is
// refused whole instead, and nothing of it waits. The profile lies on a small file system
// of the test's own, which it fills and empties.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sf/extensions/extension_list_file.hpp"
#include "sf/extensions/user_script_files.hpp"
#include "sf/storage/history_files.hpp"
#include "sf/storage/profile_stores.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "window_fakes.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using application::Action;
using application::SteadyClock;

const std::string kExtension(32, 'c');
const std::string kScript = "greeter";
const std::string kNoSpace = "No space left on device (os error 28)";

// A window of the profile on the small disk, its browser and lists on the real stores.
// Open to the table's steps below.
class FullDisk : public ::testing::Test {
public:
    void SetUp() override {
        profile_ = dir_ / "profile";
        fs::create_directories(profile_);
        disk_ = SmallDisk::mount(profile_, 1 << 20);
        if (!disk_) GTEST_SKIP() << "no small file system can be mounted here";
        // What the lists hold before the window starts.
        write_file(profile_ / "extensions.json",
                   R"({"extensions":[{"id":")" + kExtension + R"(","name":"C","version":"1","enabled":true}]})");
        fs::create_directories(profile_ / "userscripts");
        write_file(profile_ / "userscripts" / (kScript + ".user.js"),
                   "// ==UserScript==\n// @name Greeter\n// @match https://*/*\n// ==/UserScript==\n");
        write_file(profile_ / "userscripts.json",
                   R"({"scripts":[{"id":")" + kScript + R"(","source_url":"https://s.test/g.user.js","enabled":true}]})");

        window_ = std::make_unique<WindowOverFakes>(application::WindowKind::Normal, WindowOverFakes::Jobs::Inline);
        application::Window& w = window_->window();
        w.browser = std::make_unique<application::Browser>(std::make_unique<FakeEngine>(),
                                                           storage::open_file_stores(profile_, profile_ / "settings.toml"),
                                                           domain::Settings::defaults());
        w.extensions.emplace(application::ExtensionService::open(
            std::make_unique<extensions::FileExtensionRepository>(profile_ / "extensions.json"), installer_, false));
        w.user_scripts.emplace(application::UserScriptService::open(
            std::make_unique<extensions::FileUserScriptRepository>(profile_ / "userscripts.json", profile_ / "userscripts"),
            window_->script_installer, false));
        ASSERT_EQ(w.extensions->items().size(), 1u);
        ASSERT_EQ(w.user_scripts->items().size(), 1u);
        w.profiles.emplace(domain::ProfileService::open({}, "default",
                                                        std::make_unique<storage::FileProfileRepository>(profile_ / "profiles.json"),
                                                        std::make_unique<storage::ProfileDirs>(profile_))
                               .value());
        ASSERT_TRUE(w.profiles->create("Work"));
    }

    application::Window& window() { return window_->window(); }
    application::Browser& browser() { return *window().browser; }
    std::string notice() const {
        const auto& shown = window_->window().notice;
        return shown ? shown->text : std::string();
    }
    // The frame's steps at `now` (the shell's are the fakes'); how soon the window must look again.
    std::optional<SteadyClock::duration> tick(SteadyClock::time_point now) {
        return window().tick(now, true).update_after;
    }
    // What the window does when it closes, as the shell runs it.
    void close() {
        window().finish_bookmark_saves();
        window().finish_history_saves();
        window().finish_owed_saves();
        ASSERT_TRUE(browser().save());
    }

    TempDir dir_;
    fs::path profile_;
    std::unique_ptr<SmallDisk> disk_;
    std::shared_ptr<FakeExtensionInstaller> installer_ = std::make_shared<FakeExtensionInstaller>();
    std::unique_ptr<WindowOverFakes> window_;
};

std::optional<bool> listed_enabled(const fs::path& file, const std::string& id) {
    auto text = read_file(file);
    const auto at = text.find("\"id\":\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto flag = text.find("\"enabled\":", at);
    return text.compare(flag + 10, 4, "true") == 0;
}

// One part of the data: the change that fails on the full disk, how its failure is told
// (a prefix, then the file and the cause), and whether the stores hold the change.
struct Part {
    const char* name;
    std::function<void(FullDisk&)> change;
    const char* told;
    const char* file;
    std::function<bool(FullDisk&)> stored;
    bool by_due_save = false;  // written again by the frame's due save rather than the retry
};

void PrintTo(const Part& part, std::ostream* out) { *out << part.name; }

const Part kParts[] = {
    {"Bookmarks",
     [](FullDisk& f) {
         f.window_->open_loaded("https://a.test/");
         f.window().apply(Action::ToggleBookmark{});
     },
     "Bookmarks not saved: ", "bookmarks.json",
     [](FullDisk& f) {
         auto stored = storage::FileBookmarkRepository(f.profile_ / "bookmarks.json").load();
         return stored && stored->contains("https://a.test/");
     }},
    {"Settings", [](FullDisk& f) { f.window().apply(Action::SetBlockerEnabled{false}); }, "Settings not saved: ",
     "settings.toml",
     [](FullDisk& f) {
         auto stored = storage::FileSettingsRepository(f.profile_ / "settings.toml").load();
         return stored && !stored->blocker;
     }},
    {"ExtensionEnabled", [](FullDisk& f) { f.window().apply(Action::SetExtensionEnabled{kExtension, false}); }, "",
     "extensions.json",
     [](FullDisk& f) { return listed_enabled(f.profile_ / "extensions.json", kExtension) == false; }},
    {"ExtensionRemoved", [](FullDisk& f) { f.window().apply(Action::RemoveExtension{kExtension}); }, "",
     "extensions.json",
     [](FullDisk& f) {
         // Its files go only once the list no longer names it.
         return !listed_enabled(f.profile_ / "extensions.json", kExtension) &&
                f.installer_->removed == std::vector<std::string>{kExtension};
     }},
    {"UserScriptEnabled", [](FullDisk& f) { f.window().apply(Action::SetUserScriptEnabled{kScript, false}); }, "",
     "userscripts.json",
     [](FullDisk& f) { return listed_enabled(f.profile_ / "userscripts.json", kScript) == false; }},
    {"Visits",
     [](FullDisk& f) {
         f.browser().record_visit(url("https://visited.test/"), "Visited");
         // The session has not changed: only the visits' job runs, and fails.
         ASSERT_TRUE(f.window().start_due_save());
         (void)f.tick(SteadyClock::now());
     },
     "History not saved: ", "history.json",
     [](FullDisk& f) {
         auto stored = storage::FileHistoryRepository(f.profile_ / "history.json").load();
         return stored && !stored->empty() && stored->back().url.text() == "https://visited.test/";
     },
     true},
    {"OpenTabs",
     [](FullDisk& f) {
         f.window_->open_loaded("https://tab.test/");
         EXPECT_FALSE(f.window().start_due_save());
     },
     "Open tabs and history not saved: ", "session.json",
     [](FullDisk& f) {
         auto stored = storage::FileSessionRepository(f.profile_ / "session.json").load();
         return stored && stored->tabs.size() == 2 && stored->tabs[1].text() == "https://tab.test/";
     },
     true},
    {"HistoryCleared", [](FullDisk& f) { f.window().apply(Action::ClearHistory{}); }, "storage: ", "history.json",
     [](FullDisk& f) {
         auto stored = storage::FileHistoryRepository(f.profile_ / "history.json").load();
         return stored && stored->empty();
     },
     true},
};

}  // namespace

// Each part, with the two ways to get it written once there is room: the retry (or the due
// save) while the window runs, and the close.
class FullDiskParts : public FullDisk, public ::testing::WithParamInterface<Part> {
protected:
    void SetUp() override {
        FullDisk::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Before the disk fills: a tab, its visit and the session are saved.
        window_->open_loaded("https://old.test/");
        ASSERT_TRUE(window().start_due_save());
        window().finish_history_saves();
        ASSERT_TRUE(browser().save());
        ASSERT_FALSE(window().notice);
    }

    // Fills the disk and makes the part's change; the time of its failure.
    SteadyClock::time_point fail() {
        const Part& part = GetParam();
        disk_->fill();
        part.change(*this);
        const SteadyClock::time_point failed = SteadyClock::now();
        window().take_bookmark_save_result(failed);
        EXPECT_EQ(notice(), part.told + (profile_ / part.file).string() + ": " + kNoSpace);
        EXPECT_FALSE(part.stored(*this));
        return failed;
    }
};

TEST_P(FullDiskParts, IsWrittenOnceThereIsRoomAndItsNoticeGoes) {
    const Part& part = GetParam();
    const SteadyClock::time_point failed = fail();
    if (!part.by_due_save) {
        // Owed, and tried again only when the back-off says: the frame asks to be woken then.
        EXPECT_TRUE(window().owes_saves());
        const auto wait = tick(failed);
        ASSERT_TRUE(wait);
        EXPECT_GT(*wait, 0s);
        EXPECT_LE(*wait, application::SaveRetry::kFirst);
        // Still full at the retry: the notice stays as it was, and the next retry waits longer.
        const std::string told = notice();
        (void)tick(failed + 10s);
        (void)tick(failed + 10s);
        const auto later = tick(failed + 10s);
        ASSERT_TRUE(later);
        EXPECT_GT(*later, application::SaveRetry::kFirst);
        EXPECT_EQ(notice(), told);
        EXPECT_FALSE(part.stored(*this));
    }

    disk_->make_room();
    if (part.by_due_save) {
        ASSERT_TRUE(window().start_due_save());
        window().finish_history_saves();
    } else {
        // Nothing is written before the retry is due; then it lands (a bookmark save's job
        // reports at the frame after).
        (void)tick(failed + 10s);
        EXPECT_FALSE(part.stored(*this));
        (void)tick(failed + 60s);
        (void)tick(failed + 60s);
        EXPECT_FALSE(window().owes_saves());
        EXPECT_FALSE(tick(failed + 60s)) << "nothing waits any more";
    }
    EXPECT_TRUE(part.stored(*this));
    EXPECT_EQ(notice(), "") << "the failure's notice goes once the save has landed";
    EXPECT_TRUE(window().save_failures.empty());
}

TEST_P(FullDiskParts, IsWrittenAtTheClose) {
    (void)fail();
    // Room again, and the window closes before any retry.
    disk_->make_room();
    close();
    EXPECT_TRUE(GetParam().stored(*this));
}

INSTANTIATE_TEST_SUITE_P(Data, FullDiskParts, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<Part>& part) { return std::string(part.param.name); });

// A profile edit is made whole or not at all: on a full disk it is refused and told, the
// list stays as it was, and nothing of it waits to be written.
TEST_F(FullDisk, AProfileEditIsRefusedAndNothingOfItWaits) {
    const std::string before = read_file(profile_ / "profiles.json");
    disk_->fill();
    const std::string work = window().profiles->profiles().back().id;
    window().apply(Action::Profile{application::ProfileAction{application::ProfileAction::Rename{work, "Travel"}}});
    EXPECT_TRUE(notice().ends_with(kNoSpace)) << notice();
    EXPECT_EQ(window().profiles->profiles().back().name, "Work");
    EXPECT_FALSE(window().owes_saves());
    disk_->make_room();
    (void)tick(SteadyClock::now() + 60s);
    EXPECT_EQ(read_file(profile_ / "profiles.json"), before);
}

}  // namespace sf::test
