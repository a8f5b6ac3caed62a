// The action dispatcher over fakes: what each action does, what a private window
// refuses, and the texts of the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "harness.hpp"
#include "support/waiting.hpp"
#include "support/temp_dir.hpp"
#include "chrome/results.hpp"
#include "disk_probe.hpp"

namespace sf::test {
namespace {

using app::chrome::Action;
using app::chrome::ProfileAction;
using domain::TabId;

const std::string kRefused = "Not available in a private window.";

// An action is what it was made from, under that type's name: dispatch and logs find it by
// type, never by its place in the list.
template <typename T>
void expect_holds(T alternative, std::string_view name) {
    const Action action(alternative);
    const T* held = action.get<T>();
    ASSERT_NE(held, nullptr) << name;
    EXPECT_EQ(*held, alternative) << name;
    EXPECT_EQ(action.name(), name);
}

TEST(Actions, HoldTheirTypeUnderItsName) {
    expect_holds(Action::NewTab{}, "NewTab");
    expect_holds(Action::SubmitAddress{"x"}, "SubmitAddress");
    expect_holds(Action::ToggleBookmark{}, "ToggleBookmark");
    expect_holds(Action::CreateSyncGroup{}, "CreateSyncGroup");
    expect_holds(Action::RemoveUserScript{"x"}, "RemoveUserScript");
    expect_holds(Action::Profile{}, "Profile");
    expect_holds(Action::ToggleExtensionPopup{}, "ToggleExtensionPopup");
    EXPECT_EQ(Action(Action::NewTab{}).get<Action::CloseActiveTab>(), nullptr);
}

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
        Harness h(app::WindowKind::Private);
        h.open_loaded("https://a.test/");
        h.browser().sync_started();
        h.apply(action);
        ASSERT_TRUE(h.state().notice) << action.name();
        EXPECT_EQ(h.state().notice->text, kRefused) << action.name();
        EXPECT_FALSE(h.state().notice->is_error) << action.name();
        EXPECT_EQ(h.bookmarks->saves, 0) << action.name();
        EXPECT_FALSE(h.browser().sync_pending()) << action.name();
        EXPECT_TRUE(h.launcher->started.empty()) << action.name();
        EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::none()) << action.name();
        EXPECT_EQ(h.state().profiles->profiles().size(), 1u) << action.name();
        EXPECT_FALSE(std::filesystem::exists(h.folder / "sync.json")) << action.name();
    }
}

TEST(PrivateWindow, OtherActionsWork) {
    Harness h(app::WindowKind::Private);
    h.open_loaded("https://a.test/");
    h.apply(Action::NewTab{});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    h.apply(Action::ClearHistory{});
    EXPECT_TRUE(h.browser().visits().empty());
    h.apply(Action::SetBlockerEnabled{false});
    EXPECT_FALSE(h.browser().settings().blocker);
    EXPECT_FALSE(h.state().notice);
    // Tearing a tab off is ignored without a word.
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, h.browser().session().tabs[0].id});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_TRUE(h.launcher->started.empty());
    EXPECT_FALSE(h.state().notice);
}

TEST(NewTab, OpensTheHomePageAndAsksForTheAddressField) {
    Harness h;
    h.apply(Action::NewTab{});
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_EQ(h.engine->views.begin()->second, "http://home.test/");
    EXPECT_TRUE(h.state().chrome.address_field.focus_request);
    EXPECT_EQ(h.engine->focus_calls, 1);
    h.engine->fail_create = true;
    h.state().chrome.address_field.focus_request = false;
    h.apply(Action::NewTab{});
    EXPECT_EQ(h.state().notice->text, "web engine: no view could be made");
    EXPECT_FALSE(h.state().chrome.address_field.focus_request);
}

TEST(TearOff, TheTabLeavesOnlyOnceItsWindowShowsIt) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});  // one tab: nothing
    EXPECT_TRUE(h.launcher->started.empty());
    const TabId b = h.open_loaded("https://b.test/");
    h.launcher->fail = ENOENT;  // "No such file or directory (os error 2)"
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_EQ(h.state().notice->text, "Could not open a new window: No such file or directory (os error 2)");
    EXPECT_TRUE(h.state().notice->is_error);
    h.launcher->fail.reset();
    h.state().notice.reset();

    // Started: the tab stays until its window reports; dragging it out again meanwhile
    // starts no second window.
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    EXPECT_EQ(h.launcher->started, std::vector<std::string>{"tab default https://a.test/ 10,20,800,600"});
    EXPECT_EQ(h.state().take_tab_window_reports(), 0u);
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);
    h.launcher->report(a);
    EXPECT_EQ(h.state().take_tab_window_reports(), 1u);
    EXPECT_FALSE(h.browser().session().find_tab(a));
    EXPECT_FALSE(h.state().notice);

    // A window that fails before it shows the tab leaves the tab here, and says so.
    const TabId c = h.open_loaded("https://c.test/");
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.launcher->report(c, "the new window ended before it showed the tab");
    EXPECT_EQ(h.state().take_tab_window_reports(), 1u);
    ASSERT_TRUE(h.browser().session().find_tab(c));
    EXPECT_EQ(h.browser().session().find_tab(c)->current_url()->text(), "https://c.test/");
    ASSERT_TRUE(h.state().notice);
    EXPECT_EQ(h.state().notice->text, "Could not open a new window: the new window ended before it showed the tab");
    EXPECT_EQ(h.browser().session().tabs.size(), 2u);

    // A tab closed here while its window started: the report closes nothing else.
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.browser().close_tab(c);
    h.launcher->report(c);
    EXPECT_EQ(h.state().take_tab_window_reports(), 1u);
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_TRUE(h.browser().session().find_tab(b));
}

// A tab whose window is starting is as good as gone: the tab left behind is the window's
// last one and stays, so the window does not close itself once both windows show theirs.
TEST(TearOff, TheLastTabStayingCannotFollowATabStillLeaving) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    const TabId b = h.open_loaded("https://b.test/");
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, a});
    h.apply(Action::TearOffTab{{10, 20, 800, 600}, b});
    EXPECT_EQ(h.launcher->started, std::vector<std::string>{"tab default https://a.test/ 10,20,800,600"});
    h.launcher->report(a);
    EXPECT_EQ(h.state().take_tab_window_reports(), 1u);
    ASSERT_EQ(h.browser().session().tabs.size(), 1u);
    EXPECT_TRUE(h.browser().session().find_tab(b));

    // Once the first window has failed, the tab came back and the other may go.
    const TabId c = h.open_loaded("https://c.test/");
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, c});
    h.launcher->report(c, "the new window ended before it showed the tab");
    EXPECT_EQ(h.state().take_tab_window_reports(), 1u);
    h.apply(Action::TearOffTab{{0, 0, 800, 600}, b});
    EXPECT_EQ(h.launcher->started.size(), 3u);
    EXPECT_EQ(h.launcher->started.back(), "tab default https://b.test/ 0,0,800,600");
}

TEST(Navigation, BackForwardCycleAndClose) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::Back{});  // index 0: nothing
    h.apply(Action::Forward{});
    EXPECT_TRUE(h.engine->backs.empty());
    EXPECT_TRUE(h.engine->forwards.empty());
    // The buttons follow the view's own list, not the addresses loaded.
    h.send({webengine::EngineEvent::LoadFinished{url("https://a2.test/"), a}});
    h.apply(Action::Back{});
    EXPECT_TRUE(h.engine->backs.empty());
    h.send({webengine::EngineEvent::BackForwardChanged{a, true, false}});
    h.apply(Action::Back{});
    EXPECT_EQ(h.engine->backs, std::vector<TabId>{a});
    h.apply(Action::Forward{});  // the current entry is the last: nothing
    EXPECT_TRUE(h.engine->forwards.empty());
    h.send({webengine::EngineEvent::BackForwardChanged{a, false, true}});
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
}

TEST(Navigation, GoHomeSubmitAndOpen) {
    Harness h;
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
    Harness h;
    h.apply(Action::TogglePanel{app::chrome::kPanelHistory});
    EXPECT_EQ(h.state().panel_section, app::chrome::kPanelHistory);
    h.apply(Action::TogglePanel{app::chrome::kPanelBookmarks});
    EXPECT_EQ(h.state().panel_section, app::chrome::kPanelBookmarks);
    h.apply(Action::TogglePanel{app::chrome::kPanelBookmarks});
    EXPECT_EQ(h.state().panel_section, app::chrome::kPanelClosed);
}

TEST(Bookmarks, ToggleRemovesThenAddsAtTheEnd) {
    Harness h;
    h.bookmarks->value.bookmarks = {{url("https://a.test/"), "A", 5}, {url("https://z.test/"), "Z", 6}};
    ASSERT_TRUE(h.browser().load_bookmarks());
    const TabId a = h.open_loaded("https://a.test/");
    h.browser().page_title_changed(a, "  Page A  ");
    h.apply(Action::ToggleBookmark{});
    EXPECT_FALSE(h.browser().bookmarks().contains("https://a.test/"));
    ASSERT_EQ(h.browser().bookmarks().removals.size(), 1u);
    h.state().finish_bookmark_saves();
    EXPECT_EQ(h.bookmarks->saves, 1);
    EXPECT_TRUE(h.browser().sync_pending());
    // Again within the same second: back, at the end, and the removal is gone.
    h.apply(Action::ToggleBookmark{});
    ASSERT_EQ(h.browser().bookmarks().bookmarks.size(), 2u);
    EXPECT_EQ(h.browser().bookmarks().bookmarks[1], (domain::Bookmark{url("https://a.test/"), "Page A", *h.clock.value}));
    EXPECT_TRUE(h.browser().bookmarks().removals.empty());
    h.state().finish_bookmark_saves();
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
    h.state().finish_bookmark_saves();
    h.bookmarks->fail_save = "bookmarks.json: read-only";
    h.apply(Action::RemoveBookmark{url("https://z.test/")});
    EXPECT_FALSE(h.browser().bookmarks().contains("https://z.test/"));
    h.state().finish_bookmark_saves();
    ASSERT_TRUE(h.state().notice);
    EXPECT_EQ(h.state().notice->text, "Bookmarks not saved: bookmarks.json: read-only");
}

// The frame only queues a save: it runs as a job on a copy, one at a time, and changes
// made while one runs are written by one more save of the newest bookmarks.
TEST(Bookmarks, SavesRunOffTheFrameOneAtATimeAndKeepTheNewest) {
    Harness h;
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleBookmark{});
    EXPECT_TRUE(h.state().bookmark_saves.running);
    h.apply(Action::RemoveBookmark{url("https://a.test/")});
    h.apply(Action::ToggleBookmark{});
    EXPECT_TRUE(h.state().bookmark_saves.again);
    // The first save's result starts the second, with the bookmarks as they are now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.state().bookmark_saves.running && std::chrono::steady_clock::now() < deadline) {
        h.state().take_bookmark_save_result();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(h.state().bookmark_saves.running);
    EXPECT_EQ(h.bookmarks->saves, 2);
    EXPECT_EQ(h.bookmarks->value, h.browser().bookmarks());
    EXPECT_TRUE(h.bookmarks->value.contains("https://a.test/"));
    EXPECT_FALSE(h.state().bookmark_saves.running);
}

TEST(History, ClearEmptiesTheStore) {
    Harness h;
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
    EXPECT_EQ(h.state().notice->text, "storage: history.json: gone");
}

TEST(Settings, BlockerChangesAreSavedAndReloadTheActiveTab) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    *h.clock.value = 1'800'000'000;
    h.apply(Action::SetBlockerEnabled{false});
    EXPECT_FALSE(h.settings->value.blocker);
    EXPECT_EQ(h.settings->value.updated_at, 1'800'000'000u);
    EXPECT_EQ(h.engine->reloads, std::vector<TabId>{a});
    EXPECT_TRUE(h.browser().sync_pending());
    h.apply(Action::SetSiteBlocking{"www.Example.com", false});
    EXPECT_EQ(h.settings->value.blocker_allowlist, std::vector<std::string>{"example.com"});
    // A failed save keeps the settings in this window and reloads nothing.
    h.settings->fail_save = "settings.toml: denied";
    h.apply(Action::SetSiteBlocking{"example.com", true});
    EXPECT_TRUE(h.browser().settings().blocker_allowlist.empty());
    EXPECT_EQ(h.engine->reloads.size(), 2u);
    EXPECT_EQ(h.state().notice->text, "Settings not saved: settings.toml: denied");
}

TEST(Windows, PrivateAndProfileWindowsStartThroughTheLauncher) {
    Harness h;
    h.apply(Action::NewPrivateWindow{});
    h.apply(Action::Profile{ProfileAction{ProfileAction::OpenWindow{"work"}}});
    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{"Travel Plans"}}});
    EXPECT_EQ(h.launcher->started,
              (std::vector<std::string>{"private default", "profile work", "profile travel-plans"}));
    h.launcher->fail = EACCES;  // "Permission denied (os error 13)"
    h.apply(Action::NewPrivateWindow{});
    EXPECT_EQ(h.state().notice->text, "Could not open a private window: Permission denied (os error 13)");
    h.apply(Action::Profile{ProfileAction{ProfileAction::OpenWindow{"work"}}});
    EXPECT_EQ(h.state().notice->text, "Permission denied (os error 13)");
}

TEST(Profiles, ServiceErrorsAreShownAndRenameClearsItsField) {
    Harness h;
    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{"  "}}});
    EXPECT_EQ(h.state().notice->text, "a profile needs a name");
    h.state().chrome.panel_inputs.profiles.rename = "Default 2";
    h.apply(Action::Profile{ProfileAction{ProfileAction::Rename{"nope", "X"}}});
    EXPECT_EQ(h.state().notice->text, "no such profile");
    EXPECT_FALSE(h.state().chrome.panel_inputs.profiles.rename);
    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"default"}}});
    EXPECT_TRUE(h.state().notice);
    h.apply(Action::Profile{ProfileAction{ProfileAction::SetColor{"default", 3}}});
    EXPECT_EQ(h.state().profiles->current().color, 3);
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

TEST(Extensions, AnUnusableSourceSetsTheStatusLineAndStartsNothing) {
    Harness h;
    h.apply(Action::InstallExtension{"hello"});
    EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::error(std::string(application::kExtensionSourceHint)));
    EXPECT_FALSE(h.state().extension_install_queue.running());
    EXPECT_FALSE(h.state().notice);
}

// The install runs on a thread; its result is taken by the frame, which puts the
// extension in the list, in the engine and in the list's store.
TEST(Extensions, AnInstallRunsOffTheMainThreadAndItsResultIsTakenLater) {
    Harness h;
    const std::string id(32, 'b');
    h.installer->answer = domain::InstalledExtension{id, "Blocker", "1.2", "", std::nullopt, std::nullopt, true};
    h.apply(Action::InstallExtension{" \"" + id + "\" "});
    EXPECT_EQ(h.state().extension_install_queue.running(), "\"" + id + "\"");
    // The install runs as a job; its result is taken as the frame would take it.
    wait_until([&] {
        h.state().take_extension_install_result();
        return !h.state().extension_install_queue.running();
    });
    EXPECT_FALSE(h.state().extension_install_queue.running());
    EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::message("Blocker 1.2 installed."));
    ASSERT_EQ(h.engine->extensions.size(), 1u);
    EXPECT_EQ(h.state().extensions->items().size(), 1u);

    h.apply(Action::SetExtensionEnabled{id, false});
    EXPECT_FALSE(h.engine->extensions.at(0).enabled);
    h.apply(Action::RemoveExtension{id});
    EXPECT_TRUE(h.engine->extensions.empty());
    EXPECT_FALSE(h.state().notice);

    h.installer->answer = std::unexpected(std::string("the store did not answer"));
    h.apply(Action::InstallExtension{id});
    // The install runs as a job; its result is taken as the frame would take it.
    wait_until([&] {
        h.state().take_extension_install_result();
        return !h.state().extension_install_queue.running();
    });
    EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::error("the store did not answer"));
}

// An install of the version already installed brings its files anew: its toolbar icon is
// read again at once, other extensions' stay.
TEST(Extensions, AnInstallDropsTheExtensionsCachedToolbarIcons) {
    Harness h(app::WindowKind::Normal, Harness::Jobs::Inline);
    const std::string id(32, 'b'), other(32, 'c');
    auto& icons = h.state().toolbar_icons;
    icons.insert(id, "1.2", nullptr);
    icons.insert(id, "1.1", nullptr);
    icons.insert(other, "1.2", nullptr);
    h.installer->answer = domain::InstalledExtension{id, "Blocker", "1.2", "", std::nullopt, std::nullopt, true};
    h.apply(Action::InstallExtension{id});
    // The install ran at once; its result is taken as the frame would take it, and the
    // chrome takes what that asked of it before it draws.
    h.state().take_extension_install_result();
    h.state().take_chrome_requests();
    ASSERT_EQ(h.state().extension_install_status, app::InstallStatus::message("Blocker 1.2 installed."));
    EXPECT_FALSE(icons.find(id, "1.2"));
    EXPECT_FALSE(icons.find(id, "1.1"));
    EXPECT_TRUE(icons.find(other, "1.2"));
}

// A picker can answer while an install started from the field still runs: the chosen source
// waits for it, and each install's outcome reaches the status line in turn.
TEST(Extensions, ASourceAskedForDuringAnInstallStartsWhenThatInstallEnds) {
    Harness h;
    const std::string first(32, 'c'), second(32, 'd');
    // Let go at the latest when the test ends, before the harness joins the install's job.
    struct Release {
        std::promise<void> promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    h.installer->answer_for = [&, released](const application::InstallSource& source)
        -> std::expected<domain::InstalledExtension, std::string> {
        if (source.text == first) {
            released.wait();
            return domain::InstalledExtension{first, "First", "1.0", "", std::nullopt, std::nullopt, true};
        }
        return domain::InstalledExtension{second, "Second", "2.0", "", std::nullopt, std::nullopt, true};
    };
    const auto take_until_idle = [&] {
        wait_until([&] {
            h.state().take_extension_install_result();
            return !h.state().extension_install_queue.running();
        });
    };

    h.apply(Action::InstallExtension{first});
    h.apply(Action::InstallExtension{second});
    // The second has not started: the section still shows the first as running.
    EXPECT_EQ(h.state().extension_install_queue.running(), first);
    h.state().take_extension_install_result();
    EXPECT_EQ(h.state().extension_install_queue.running(), first);

    release.now();
    wait_until([&] {
        h.state().take_extension_install_result();
        return h.state().extension_install_queue.running() != first;
    });
    // The first's outcome stays on the line while the second runs.
    EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::message("First 1.0 installed."));
    take_until_idle();
    EXPECT_EQ(h.state().extension_install_status, app::InstallStatus::message("Second 2.0 installed."));
    EXPECT_EQ(h.state().extensions->items().size(), 2u);
    std::lock_guard lock(h.installer->mutex);
    ASSERT_EQ(h.installer->sources.size(), 2u);
    EXPECT_EQ(h.installer->sources[0].text, first);
    EXPECT_EQ(h.installer->sources[1].text, second);
}

TEST(Popups, SiteInfoAndBlockerPopupReplaceEachOther) {
    Harness h;
    h.apply(Action::ToggleSiteInfo{});  // no tab: nothing
    EXPECT_FALSE(h.state().site_info);
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleSiteInfo{});
    ASSERT_TRUE(h.state().site_info);
    EXPECT_EQ(h.state().site_info->certificate.kind, app::CertificateStatus::Kind::Reading);
    h.apply(Action::ToggleBlockerPopup{});
    EXPECT_TRUE(h.state().blocker_popup);
    EXPECT_FALSE(h.state().site_info);
    h.apply(Action::ToggleSiteInfo{});
    EXPECT_TRUE(h.state().site_info);
    EXPECT_FALSE(h.state().blocker_popup);
    h.apply(Action::ToggleSiteInfo{});
    EXPECT_FALSE(h.state().site_info);
}

TEST(Popups, AnExtensionPopupToggleWithin500MsOfItsCloseIsIgnored) {
    app::chrome::ExtensionPopup popup;
    const auto t0 = std::chrono::steady_clock::now();
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0);
    ASSERT_TRUE(popup.open);
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0);
    EXPECT_FALSE(popup.open);
    popup.last_closed = app::chrome::ExtensionPopup::Closed{"e", t0};
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0 + std::chrono::milliseconds(499));
    EXPECT_FALSE(popup.open);
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0 + std::chrono::milliseconds(501));
    EXPECT_TRUE(popup.open);
}

TEST(DevTools, OfTheActiveTabOrTheGivenPage) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::OpenDevTools{});
    h.apply(Action::OpenPageDevTools{webengine::PageOwner::panel()});
    EXPECT_EQ(h.engine->devtools,
              (std::vector<webengine::PageOwner>{webengine::PageOwner::tab(a), webengine::PageOwner::panel()}));
}

TEST(Updates, RestartAsksTheWindowToClose) {
    Harness h;
    h.apply(Action::DismissUpdate{});  // idle: nothing
    EXPECT_FALSE(h.state().updater->banner_dismissed());
    h.apply(Action::RestartToUpdate{});
    EXPECT_TRUE(h.state().close_request);
}

}  // namespace
}  // namespace sf::test

namespace sf::test {
namespace {

// A damaged file set aside by a store is shown as a plain notice.
TEST(StoreNotices, AreShownAsPlainNotices) {
    Harness h;
    h.browser().stores().notices->push("history.json was damaged: kept as history.json.corrupt-1");
    h.state().take_store_notices();
    EXPECT_EQ(h.state().notice,
              (app::Notice{"history.json was damaged: kept as history.json.corrupt-1", std::nullopt, false}));
    h.state().notice.reset();
    h.state().take_store_notices();
    EXPECT_FALSE(h.state().notice);
}

}  // namespace
}  // namespace sf::test

namespace sf::test {
namespace {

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
            app::chrome::take_updater_message(state);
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
    app::chrome::take_update_event(state, updater::UpdateEvent{updater::UpdateEvent::Available{
                                              *updater::Version::parse("0.13.0")}});
    EXPECT_EQ(state.notice, (app::Notice{"Saved as report.pdf", std::nullopt, false}));
}

}  // namespace
}  // namespace sf::test
