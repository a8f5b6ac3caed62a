// The core window's actions over fakes: what each does to the window and its browser, what
// it asks of the chrome and of the parts behind the window's ports, what a private window
// refuses, and the texts of the failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "window_fakes.hpp"

namespace sf::test {
namespace {

using application::Action;
using application::ProfileAction;
using application::WindowKind;
using domain::TabId;
using Calls = std::vector<std::string>;

const std::string kRefused = "Not available in a private window.";

// The names of the actions whose traits say they write profile data, in declared order.
std::vector<std::string_view> actions_writing_profile_data() {
    std::vector<std::string_view> names;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::variant_alternative_t<I, Action::Variant>::traits.writes_profile_data
              ? names.push_back(std::variant_alternative_t<I, Action::Variant>::traits.name)
              : void()),
         ...);
    }(std::make_index_sequence<Action::kCount>{});
    return names;
}

// Another device of a sync group, as a sync cycle would have brought it.
void learn_of_a_phone(application::Browser& browser) {
    struct Merge {
        bool visits_changed = false;
        std::vector<domain::OtherDevice> other_devices;
        bool settings_changed = false;
    };
    browser.merge_synced([](domain::Bookmarks&, std::vector<domain::Visit>&, domain::Settings&,
                            std::optional<std::uint64_t>) {
        return std::optional(Merge{false, {domain::OtherDevice{"phone", "Phone", {}, 1}}, false});
    });
}

TEST(PrivateWindow, RefusesBookmarksSyncExtensionsScriptsAndProfiles) {
    const std::vector<Action> refused = {
        Action::ToggleBookmark{},
        Action::RemoveBookmark{url("https://a.test/")},
        Action::CreateSyncGroup{},
        Action::JoinSyncGroup{"AAAA"},
        Action::LeaveSyncGroup{},
        Action::SyncNow{},
        Action::InstallExtension{"hello"},
        Action::SetExtensionEnabled{"x", true},
        Action::RemoveExtension{"x"},
        Action::InstallUserScript{"https://a.test/x.user.js"},
        Action::SetUserScriptEnabled{"x", true},
        Action::RemoveUserScript{"x"},
        Action::Profile{ProfileAction{ProfileAction::Create{"Work"}}},
    };
    // The table holds one of every action whose traits say it writes profile data, and
    // nothing else: the refusal is by trait, not by a list kept beside the actions.
    std::vector<std::string_view> table_names;
    for (const Action& action : refused) table_names.push_back(action.name());
    EXPECT_EQ(table_names, actions_writing_profile_data());
    for (const Action& action : refused) {
        WindowOverFakes h(WindowKind::Private);
        h.open_loaded("https://a.test/");
        h.browser().sync_started();
        h.apply(action);
        ASSERT_TRUE(h.window().notice) << action.name();
        EXPECT_EQ(h.window().notice->text, kRefused) << action.name();
        EXPECT_FALSE(h.window().notice->is_error) << action.name();
        EXPECT_EQ(h.bookmarks->saves, 0) << action.name();
        EXPECT_FALSE(h.browser().sync_pending()) << action.name();
        EXPECT_TRUE(h.launcher->started.empty()) << action.name();
        EXPECT_EQ(h.window().extension_install_status, application::InstallStatus::none()) << action.name();
        EXPECT_EQ(h.window().profiles->profiles().size(), 1u) << action.name();
        // Neither sync nor the extension runtime hears of it.
        EXPECT_EQ(h.services.calls, Calls{}) << action.name();
        EXPECT_EQ(h.profile_list->list.size(), 1u) << action.name();
    }
}

// A window whose web data lives in a temporary folder refuses as a private window does,
// whatever its kind.
TEST(PrivateWindow, PrivateDataRefusesAsAPrivateWindowDoes) {
    WindowOverFakes h;
    h.window().private_data = true;
    h.apply(Action::JoinSyncGroup{"AAAA"});
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, kRefused);
    EXPECT_EQ(h.services.calls, Calls{});
}

TEST(PrivateWindow, OtherActionsWork) {
    WindowOverFakes h(WindowKind::Private);
    h.open_loaded("https://a.test/");
    h.apply(Action::NewTab{});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    h.apply(Action::ClearHistory{});
    EXPECT_TRUE(h.browser().visits().empty());
    h.apply(Action::SetBlockerEnabled{false});
    EXPECT_FALSE(h.browser().settings().blocker);
    EXPECT_EQ(h.services.take(), (Calls{"push_blocker_settings", "reload_for_blocker_decision unchanged"}));
    EXPECT_FALSE(h.window().notice);
    // Tearing a tab off is ignored without a word.
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, h.browser().session().tabs[0].id});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_TRUE(h.launcher->started.empty());
    EXPECT_FALSE(h.window().notice);
}

TEST(NewTab, OpensTheHomePageAndAsksForTheAddressField) {
    WindowOverFakes h;
    h.apply(Action::NewTab{});
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_EQ(h.engine->views.begin()->second, "http://home.test/");
    EXPECT_TRUE(h.take_requests().focus_address_field);
    EXPECT_EQ(h.engine->focus_calls, 1);
    h.engine->fail_create = true;
    h.apply(Action::NewTab{});
    EXPECT_EQ(h.window().notice->text, "web engine: no view could be made");
    EXPECT_FALSE(h.take_requests().focus_address_field);
    EXPECT_EQ(h.engine->focus_calls, 1);
}

TEST(FocusAddressBar, TakesTheKeyboardFromThePageForTheAddressField) {
    WindowOverFakes h;
    h.open_loaded("https://a.test/");
    h.apply(Action::FocusAddressBar{});
    EXPECT_TRUE(h.take_requests().focus_address_field);
    EXPECT_EQ(h.engine->focus_calls, 1);
}

TEST(TearOff, TheTabLeavesOnlyOnceItsWindowShowsIt) {
    WindowOverFakes h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});  // one tab: nothing
    EXPECT_TRUE(h.launcher->started.empty());
    const TabId b = h.open_loaded("https://b.test/");
    h.launcher->fail = ENOENT;  // "No such file or directory (os error 2)"
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_EQ(h.window().notice->text, "Could not open a new window: No such file or directory (os error 2)");
    EXPECT_TRUE(h.window().notice->is_error);
    h.launcher->fail.reset();
    h.window().notice.reset();

    // Started: the tab stays until its window reports; dragging it out again meanwhile
    // starts no second window.
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    EXPECT_EQ(h.launcher->started, std::vector<std::string>{"tab default https://a.test/ 10,20,800,600"});
    EXPECT_EQ(h.window().take_tab_window_reports(), 0u);
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    h.launcher->report(a);
    EXPECT_EQ(h.window().take_tab_window_reports(), 1u);
    EXPECT_FALSE(h.browser().session().find_tab(a));
    EXPECT_FALSE(h.window().notice);

    // A window that fails before it shows the tab leaves the tab here, and says so.
    const TabId c = h.open_loaded("https://c.test/");
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.launcher->report(c, "the new window ended before it showed the tab");
    EXPECT_EQ(h.window().take_tab_window_reports(), 1u);
    ASSERT_TRUE(h.browser().session().find_tab(c));
    EXPECT_EQ(h.browser().session().find_tab(c)->current_url()->text(), "https://c.test/");
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Could not open a new window: the new window ended before it showed the tab");
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);

    // A tab closed here while its window started: the report closes nothing else.
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.browser().close_tab(c);
    h.launcher->report(c);
    EXPECT_EQ(h.window().take_tab_window_reports(), 1u);
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_TRUE(h.browser().session().find_tab(b));
}

// A tab whose window is starting is as good as gone: the tab left behind is the window's
// last one and stays, so the window does not close itself once both windows show theirs.
TEST(TearOff, TheLastTabStayingCannotFollowATabStillLeaving) {
    WindowOverFakes h;
    const TabId a = h.open_loaded("https://a.test/");
    const TabId b = h.open_loaded("https://b.test/");
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, b});
    EXPECT_EQ(h.launcher->started, std::vector<std::string>{"tab default https://a.test/ 10,20,800,600"});
    h.launcher->report(a);
    EXPECT_EQ(h.window().take_tab_window_reports(), 1u);
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_TRUE(h.browser().session().find_tab(b));

    // Once the first window has failed, the tab came back and the other may go.
    const TabId c = h.open_loaded("https://c.test/");
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.launcher->report(c, "the new window ended before it showed the tab");
    EXPECT_EQ(h.window().take_tab_window_reports(), 1u);
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, b});
    EXPECT_EQ(h.launcher->started.size(), 3u);
    EXPECT_EQ(h.launcher->started.back(), "tab default https://b.test/ 0,0,800,600");
}

TEST(Navigation, BackForwardCycleAndClose) {
    WindowOverFakes h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::Back{});  // index 0: nothing
    h.apply(Action::Forward{});
    EXPECT_TRUE(h.engine->backs.empty());
    EXPECT_TRUE(h.engine->forwards.empty());
    // The buttons follow the view's own list, not the addresses loaded.
    h.browser().page_finished(a, url("https://a2.test/"), false);
    h.apply(Action::Back{});
    EXPECT_TRUE(h.engine->backs.empty());
    h.browser().page_back_forward(a, true, false);
    h.apply(Action::Back{});
    EXPECT_EQ(h.engine->backs, std::vector<TabId>{a});
    h.apply(Action::Forward{});  // the current entry is the last: nothing
    EXPECT_TRUE(h.engine->forwards.empty());
    h.browser().page_back_forward(a, false, true);
    h.apply(Action::Forward{});
    EXPECT_EQ(h.engine->forwards, std::vector<TabId>{a});

    const TabId b = h.open_loaded("https://b.test/");
    const TabId c = h.open_loaded("https://c.test/");
    h.browser().activate_tab(a);
    h.apply(Action::CycleTab{-1});  // from the first to the last
    EXPECT_EQ(h.browser().session().active, c);
    h.apply(Action::CycleTab{1});
    EXPECT_EQ(h.browser().session().active, a);
    h.apply(Action::ActivateTab{b});
    h.apply(Action::Reload{});
    EXPECT_EQ(h.engine->reloads, std::vector<TabId>{b});
    h.apply(Action::MoveTab{b, 0});
    EXPECT_EQ(h.browser().session().tabs[0].id, b);
    h.apply(Action::CloseActiveTab{});
    EXPECT_FALSE(h.browser().session().find_tab(b));
    h.apply(Action::CloseTab{a});
    h.apply(Action::CloseTab{c});
    EXPECT_TRUE(h.browser().session().tabs.empty());
    // Without a tab these do nothing.
    h.apply(Action::Reload{});
    h.apply(Action::OpenDevTools{});
    EXPECT_TRUE(h.engine->devtools.empty());
    EXPECT_FALSE(h.window().notice);
}

TEST(Navigation, GoHomeSubmitAndOpen) {
    WindowOverFakes h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::GoHome{});
    h.apply(Action::SubmitAddress{"red apples"});
    h.apply(Action::Open{url("https://o.test/"), true});
    ASSERT_EQ(h.engine->loads.size(), 2u);
    EXPECT_EQ(h.engine->loads[0], std::make_pair(a, std::string("http://home.test/")));
    EXPECT_EQ(h.engine->loads[1], std::make_pair(a, std::string("http://search.test/?q=red+apples")));
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_EQ(h.browser().session().active, h.browser().session().tabs[1].id);
}

TEST(TogglePanel, ClosesTheShownSectionOrSwitches) {
    WindowOverFakes h;
    h.apply(Action::TogglePanel{application::PanelSection::History});
    EXPECT_EQ(h.window().panel_section, application::PanelSection::History);
    h.apply(Action::TogglePanel{application::PanelSection::Bookmarks});
    EXPECT_EQ(h.window().panel_section, application::PanelSection::Bookmarks);
    h.apply(Action::TogglePanel{application::PanelSection::Bookmarks});
    EXPECT_EQ(h.window().panel_section, std::nullopt);
}

// A change the blocker has to know of is handed on only once it is saved, and the window
// says whether its decision changed, so that the reload waits for the new rules.
TEST(Settings, BlockerChangesAreSavedAndHandedToTheBlocker) {
    WindowOverFakes h;
    h.open_loaded("https://a.test/");
    *h.clock.value = 1'800'000'000;
    h.services.blocker_changed = true;
    h.apply(Action::SetBlockerEnabled{false});
    EXPECT_FALSE(h.settings->value.blocker);
    EXPECT_EQ(h.settings->value.updated_at, 1'800'000'000u);
    EXPECT_TRUE(h.browser().sync_pending());
    EXPECT_EQ(h.services.take(), (Calls{"push_blocker_settings", "reload_for_blocker_decision changed"}));
    h.services.blocker_changed = false;
    h.apply(Action::SetSiteBlocking{"www.Example.com", false});
    EXPECT_EQ(h.settings->value.blocker_allowlist, std::vector<std::string>{"example.com"});
    EXPECT_EQ(h.services.take(), (Calls{"push_blocker_settings", "reload_for_blocker_decision unchanged"}));
    // A failed save keeps the settings in this window and hands the blocker nothing.
    h.settings->fail_save = "settings.toml: denied";
    h.apply(Action::SetSiteBlocking{"example.com", true});
    EXPECT_TRUE(h.browser().settings().blocker_allowlist.empty());
    EXPECT_EQ(h.services.take(), Calls{});
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "Settings not saved: settings.toml: denied");
    EXPECT_TRUE(h.window().notice->is_error);
}

TEST(Windows, PrivateAndProfileWindowsStartThroughTheLauncher) {
    WindowOverFakes h;
    h.apply(Action::NewPrivateWindow{});
    h.apply(Action::Profile{ProfileAction{ProfileAction::OpenWindow{"work"}}});
    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{"Travel Plans"}}});
    EXPECT_EQ(h.launcher->started,
              (std::vector<std::string>{"private default", "profile work", "profile travel-plans"}));
    EXPECT_EQ(h.folders->created, std::vector<std::string>{"travel-plans"});
    h.launcher->fail = EACCES;  // "Permission denied (os error 13)"
    h.apply(Action::NewPrivateWindow{});
    EXPECT_EQ(h.window().notice->text, "Could not open a private window: Permission denied (os error 13)");
    h.apply(Action::Profile{ProfileAction{ProfileAction::OpenWindow{"work"}}});
    EXPECT_EQ(h.window().notice->text, "Permission denied (os error 13)");
}

TEST(Profiles, ServiceErrorsAreShownAndRenameClearsItsField) {
    WindowOverFakes h;
    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{"  "}}});
    EXPECT_EQ(h.window().notice->text, "a profile needs a name");
    EXPECT_FALSE(h.take_requests().profile_renamed);
    h.apply(Action::Profile{ProfileAction{ProfileAction::Rename{"nope", "X"}}});
    EXPECT_EQ(h.window().notice->text, "no such profile");
    EXPECT_TRUE(h.take_requests().profile_renamed);
    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"default"}}});
    EXPECT_TRUE(h.window().notice);
    h.apply(Action::Profile{ProfileAction{ProfileAction::SetColor{"default", 3}}});
    EXPECT_EQ(h.window().profiles->current().color, 3);
    EXPECT_EQ(h.profile_list->list.at(0).color, 3);
}

TEST(ProfileActions, AProfileOpenInAWindowIsNotRemoved) {
    WindowOverFakes h;
    const std::vector<domain::Profile> list = {{"default", "Default", 0}, {"work", "Work", 1}, {"play", "Play", 2}};
    h.use_profiles(list, {"work"});

    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"work"}}});
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "this profile is open in a window: close it first");
    EXPECT_TRUE(h.window().notice->is_error);
    EXPECT_EQ(h.window().profiles->profiles(), list);
    EXPECT_TRUE(h.folders->removed.empty());
    // Every profile action has the section read the list and the marks again at once.
    EXPECT_TRUE(h.take_requests().profile_edited);

    // This window's own profile counts as open too.
    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"default"}}});
    EXPECT_EQ(h.window().notice->text, "this profile is open in a window: close it first");

    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"play"}}});
    EXPECT_EQ(h.window().profiles->profiles().size(), 2u);
    EXPECT_EQ(h.profile_list->list.size(), 2u);
    EXPECT_EQ(h.folders->removed, (std::vector<std::string>{"play"}));
}

// Each of the profile actions closes the editor and has the list read again, failed or not.
TEST(ProfileActions, EveryOneAsksTheSectionToReadTheListAgain) {
    const std::vector<ProfileAction> actions = {
        ProfileAction{ProfileAction::Create{"Work"}},           ProfileAction{ProfileAction::Create{""}},
        ProfileAction{ProfileAction::OpenWindow{"default"}},    ProfileAction{ProfileAction::Rename{"default", "D"}},
        ProfileAction{ProfileAction::SetColor{"default", 2}},   ProfileAction{ProfileAction::Remove{"nope"}},
    };
    for (const ProfileAction& action : actions) {
        WindowOverFakes h;
        h.apply(Action::Profile{action});
        EXPECT_TRUE(h.take_requests().profile_edited) << Action(Action::Profile{action}).name();
    }
}

// The sync actions go to sync behind the window's port; a group joined or left is no longer
// the group whose devices the window lists, and a failure is shown as the port said it.
TEST(Sync, TheGroupActionsGoToSyncAndItsFailuresAreShown) {
    WindowOverFakes h;
    h.services.sync_answer = std::unexpected(std::string("This code is not valid: check it on the other device."));
    learn_of_a_phone(h.browser());
    h.apply(Action::JoinSyncGroup{"not a code"});
    EXPECT_EQ(h.services.take(), Calls{"join_sync_group not a code"});
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "This code is not valid: check it on the other device.");
    EXPECT_TRUE(h.window().notice->is_error);
    EXPECT_EQ(h.browser().other_devices().size(), 1u) << "still in the group it was in";
    h.window().notice.reset();

    h.services.sync_answer = {};
    h.apply(Action::CreateSyncGroup{});
    EXPECT_EQ(h.services.take(), Calls{"create_sync_group"});
    EXPECT_TRUE(h.browser().other_devices().empty()) << "the old group's devices";
    learn_of_a_phone(h.browser());
    h.apply(Action::JoinSyncGroup{"ABCD-EFGH"});
    EXPECT_EQ(h.services.take(), Calls{"join_sync_group ABCD-EFGH"});
    EXPECT_TRUE(h.browser().other_devices().empty());
    h.apply(Action::SyncNow{});
    EXPECT_EQ(h.services.take(), Calls{"sync_now"});
    EXPECT_FALSE(h.window().notice);

    // Left, even when the settings could not be removed: the devices go, the failure shows.
    learn_of_a_phone(h.browser());
    h.services.sync_answer = std::unexpected(std::string("sync.json: denied"));
    h.apply(Action::LeaveSyncGroup{});
    EXPECT_EQ(h.services.take(), Calls{"leave_sync_group"});
    EXPECT_TRUE(h.browser().other_devices().empty());
    ASSERT_TRUE(h.window().notice);
    EXPECT_EQ(h.window().notice->text, "sync.json: denied");
}

TEST(Popups, SiteInfoAndBlockerPopupReplaceEachOther) {
    WindowOverFakes h;
    h.apply(Action::ToggleSiteInfo{});  // no tab: nothing
    EXPECT_FALSE(h.window().site_info);
    h.apply(Action::ToggleBlockerPopup{});
    EXPECT_FALSE(h.window().blocker_popup);
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleSiteInfo{});
    ASSERT_TRUE(h.window().site_info);
    EXPECT_EQ(h.window().site_info->url, url("https://a.test/"));
    EXPECT_EQ(h.window().site_info->certificate.kind, application::CertificateStatus::Kind::Reading);
    h.apply(Action::ToggleBlockerPopup{});
    ASSERT_TRUE(h.window().blocker_popup);
    EXPECT_EQ(h.window().blocker_popup->url, url("https://a.test/"));
    EXPECT_FALSE(h.window().site_info);
    h.apply(Action::ToggleSiteInfo{});
    EXPECT_TRUE(h.window().site_info);
    EXPECT_FALSE(h.window().blocker_popup);
    h.apply(Action::ToggleSiteInfo{});
    EXPECT_FALSE(h.window().site_info);
}

TEST(DevTools, OfTheActiveTabOrTheGivenPage) {
    WindowOverFakes h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::OpenDevTools{});
    h.apply(Action::OpenPageDevTools{domain::PageOwner::panel()});
    EXPECT_EQ(h.engine->devtools,
              (std::vector<domain::PageOwner>{domain::PageOwner::tab(a), domain::PageOwner::panel()}));
}

// Each updater action goes to the updater behind the window's port; only the restart closes
// the window.
TEST(Updates, RestartAsksTheWindowToClose) {
    WindowOverFakes h;
    h.apply(Action::CheckForUpdates{});
    h.apply(Action::InstallUpdate{});
    h.apply(Action::DismissUpdate{});
    h.apply(Action::SkipUpdate{});
    EXPECT_EQ(h.services.take(), (Calls{"check_for_updates", "install_update", "dismiss_update", "skip_update"}));
    EXPECT_FALSE(h.window().close_request);
    h.apply(Action::RestartToUpdate{});
    EXPECT_EQ(h.services.take(), Calls{"restart_to_update"});
    EXPECT_TRUE(h.window().close_request);
}

}  // namespace
}  // namespace sf::test
