// The shell's side of the window's actions over fakes: what its answers to the core
// window's ports (sync, the updater, the ad blocker, the disk) and to the chrome's requests
// do to the real parts it keeps. The actions' own rules are the core's, tested there.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "support/waiting.hpp"
#include "support/temp_dir.hpp"
#include "window/updates.hpp"
#include "disk_probe.hpp"

namespace sf::test {
namespace {

using application::Action;
using domain::TabId;

// The blocker's answer reaches the page: a change reloads the active tab (the fake engine
// has no content filters, so the new decision is in force at once); a change that could
// not be saved reaches neither the blocker nor the page.
TEST(Settings, BlockerChangesAreSavedAndReloadTheActiveTab) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::SetBlockerEnabled{false});
    EXPECT_FALSE(h.settings->value.blocker);
    EXPECT_EQ(h.engine->reloads, std::vector<TabId>{a});
    h.apply(Action::SetSiteBlocking{"www.Example.com", false});
    EXPECT_EQ(h.settings->value.blocker_allowlist, std::vector<std::string>{"example.com"});
    EXPECT_EQ(h.engine->reloads.size(), 2u);
    h.settings->fail_save = "settings.toml: denied";
    h.apply(Action::SetSiteBlocking{"example.com", true});
    EXPECT_EQ(h.engine->reloads.size(), 2u);
    EXPECT_EQ(h.state().notice->text, "Settings not saved: settings.toml: denied");
}

TEST(Sync, AnInvalidCodeIsShownAndAValidOneTurnsSyncOn) {
    Harness h;
    h.apply(Action::JoinSyncGroup{"not a code"});
    EXPECT_EQ(h.state().notice->text, "This code is not valid: check it on the other device.");
    EXPECT_FALSE(h.state().sync.config);
    h.apply(Action::CreateSyncGroup{});
    ASSERT_TRUE(h.state().sync.config);
    EXPECT_TRUE(std::filesystem::exists(h.folder / "sync.json"));
    h.state().sync.config.reset();  // leave without a relay to tell
    h.state().sync.transport.reset();
    h.apply(Action::LeaveSyncGroup{});
    EXPECT_FALSE(std::filesystem::exists(h.folder / "sync.json"));
    EXPECT_EQ(h.state().sync.status.kind, sync::SyncStatus::Kind::NotYet);
}

TEST(Extensions, TheInstallSourceIsChosenFromTheText) {
    TempDir dir;
    using Kind = application::InstallSource::Kind;
    const std::string id(32, 'a');
    struct Case {
        std::string text;
        std::optional<application::InstallSource> source;
    };
    const std::vector<Case> cases = {
        {" \"/tmp/Ext.CRX\" ", application::InstallSource{Kind::Package, "/tmp/Ext.CRX"}},
        {dir.path().string(), application::InstallSource{Kind::Folder, dir.path().string()}},
        {"https://chromewebstore.google.com/detail/name/" + id, application::InstallSource{Kind::Store, id}},
        {id, application::InstallSource{Kind::Store, id}},
        {"hello", std::nullopt},
        {"crx", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(application::extension_install_source(c.text, app::disk_probe()), c.source) << c.text;
}

// The updater's actions reach the window's updater: a manual check runs (here against a
// feed that offers a release), a dismissal hides its banner, and a restart with nothing
// installed closes the window and leaves nothing to run after the exit.
TEST(Updates, TheActionsReachTheWindowsUpdater) {
    Harness h;
    auto config = std::make_shared<updater::UpdaterConfig>(updater::default_config());
    config->version = "0.12.3";
    config->fetch = [](const updater::FetchRequest&) -> std::expected<std::string, updater::FetchError> {
        return R"({"version":"0.13.0","page_url":"https://releases.example/v","assets":[{"name":"sailingFireflies-linux-x64","url":"https://releases.example/bin","sha256":"00"}]})";
    };
    auto& state = h.state();
    state.updater = std::make_unique<updater::BackgroundUpdater>(config, base::RepaintHook(), std::nullopt, state.jobs);
    h.apply(Action::DismissUpdate{});  // idle: nothing
    EXPECT_FALSE(state.updater->banner_dismissed());
    h.apply(Action::CheckForUpdates{});
    EXPECT_TRUE(wait_until([&] {
        app::take_updater_message(state);
        return state.updater->state().is<updater::UpdateState::Available>();
    }));
    EXPECT_TRUE(state.updater->banner_visible());
    h.apply(Action::DismissUpdate{});
    EXPECT_TRUE(state.updater->banner_dismissed());
    EXPECT_FALSE(state.updater->banner_visible());
    h.apply(Action::RestartToUpdate{});
    EXPECT_TRUE(state.close_request);
    EXPECT_FALSE(state.updater->post_exit());
}

// What the core asks of the chrome reaches the chrome's own inputs before it draws.
TEST(ChromeRequests, ReachTheChromesOwnInputs) {
    Harness h;
    auto& state = h.state();
    auto& field = state.chrome.address_field;
    auto& profiles = state.chrome.panel_inputs.profiles;
    const std::string id(32, 'b'), other(32, 'c');
    state.toolbar_icons.insert(id, "1.2", nullptr);
    state.toolbar_icons.insert(id, "1.1", nullptr);
    state.toolbar_icons.insert(other, "1.2", nullptr);
    field.focused = true;
    field.typed = "red";
    field.computed_for = "red";
    profiles.editing = "work";
    profiles.rename = "Work 2";
    profiles.last_refresh = std::chrono::steady_clock::now();

    // Nothing asked: nothing changes.
    state.take_chrome_requests();
    EXPECT_FALSE(field.focus_request);
    EXPECT_EQ(field.computed_for, "red");
    EXPECT_TRUE(profiles.editing && profiles.rename && profiles.last_refresh);
    EXPECT_TRUE(state.toolbar_icons.find(id, "1.2"));

    state.chrome_requests = {.focus_address_field = true,
                             .suggestions_stale = true,
                             .profile_edited = true,
                             .profile_renamed = true,
                             .stale_icons = {id}};
    state.take_chrome_requests();
    EXPECT_TRUE(field.focus_request);
    EXPECT_TRUE(field.computed_for.empty()) << "the rows are computed again";
    EXPECT_FALSE(profiles.editing);
    EXPECT_FALSE(profiles.last_refresh) << "the list is read again on the next frame";
    EXPECT_FALSE(profiles.rename);
    // Every version of that extension's icons, and no other's.
    EXPECT_FALSE(state.toolbar_icons.find(id, "1.2"));
    EXPECT_FALSE(state.toolbar_icons.find(id, "1.1"));
    EXPECT_TRUE(state.toolbar_icons.find(other, "1.2"));
    EXPECT_FALSE(state.chrome_requests.focus_address_field) << "taken once";

    // Rows computed for nothing typed, or while the field is not focused, are left alone.
    field.computed_for = "x";
    field.typed.clear();
    state.chrome_requests.suggestions_stale = true;
    state.take_chrome_requests();
    EXPECT_EQ(field.computed_for, "x");
}

// A manual check that fails (the feed answers 404), then one that finds a release: the
// failure's notice goes, and the banner stands alone. Another notice shown meanwhile stays.
TEST(UpdateNotices, ANewerResultReplacesTheOlderOne) {
    Harness h;
    auto answers = std::make_shared<std::vector<std::expected<std::string, updater::FetchError>>>();
    auto config = std::make_shared<updater::UpdaterConfig>(updater::default_config());
    config->version = "0.12.3";
    config->fetch = [answers](const updater::FetchRequest&) -> std::expected<std::string, updater::FetchError> {
        auto answer = answers->front();
        answers->erase(answers->begin());
        return answer;
    };
    answers->push_back(std::unexpected(updater::FetchError{updater::FetchError::Stage::Request, "http status: 404"}));
    answers->push_back(
        R"({"version":"0.13.0","page_url":"https://releases.example/v","assets":[{"name":"sailingFireflies-linux-x64","url":"https://releases.example/bin","sha256":"00"}]})");
    answers->push_back(std::unexpected(updater::FetchError{updater::FetchError::Stage::Request, "http status: 503"}));
    auto& state = h.state();
    state.updater = std::make_unique<updater::BackgroundUpdater>(config, base::RepaintHook(), std::nullopt, state.jobs);
    const auto check = [&] {
        state.updater->check(true, std::nullopt);
        EXPECT_TRUE(wait_until([&] {
            app::take_updater_message(state);
            return !state.updater->state().is<updater::UpdateState::Checking>();
        }));
    };

    check();
    ASSERT_TRUE(state.notice);
    EXPECT_TRUE(state.notice->is_error);
    EXPECT_TRUE(state.notice->text.starts_with("Update: request to ")) << state.notice->text;
    check();
    EXPECT_TRUE(state.updater->state().is<updater::UpdateState::Available>());
    EXPECT_TRUE(state.updater->banner_visible());
    EXPECT_EQ(state.notice, std::nullopt);

    // A notice of something else, shown after the updater's, is not the updater's to take.
    check();
    ASSERT_TRUE(state.notice);
    state.show_info("Saved as report.pdf");
    app::take_update_event(state, updater::UpdateEvent{updater::UpdateEvent::Available{
                                              *updater::Version::parse("0.13.0")}});
    EXPECT_EQ(state.notice, (application::Notice{"Saved as report.pdf", std::nullopt, false}));
}

}  // namespace
}  // namespace sf::test
