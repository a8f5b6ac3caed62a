// The side panel over a window of fakes: what a private window offers, and a profile made
// through the real list file and profile folders.
#include <gtest/gtest.h>

#include <set>

#include "../browsing/harness.hpp"
#include "sf/storage/profiles.hpp"
#include "support/temp_dir.hpp"
#include "chrome/side_panel.hpp"
#include "platform/picker.hpp"
#include "ui_harness.hpp"

namespace sf::test {
namespace {

using application::Action;
using application::ProfileAction;

// A fake profile storage. create always succeeds and stores nothing, remove records the id it was
// given, and is_in_use answers from the set passed to the constructor.
class LockedStorage final : public domain::ProfileStorage {
public:
    explicit LockedStorage(std::set<std::string, std::less<>> locked) : locked_(std::move(locked)) {}
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view id) override {
        removed.emplace_back(id);
        return {};
    }
    bool is_in_use(std::string_view id) override { return locked_.contains(id); }
    std::vector<std::string> removed;

private:
    // std::less<> lets contains() look up a string_view without building a std::string.
    std::set<std::string, std::less<>> locked_;
};

// Create through the real list file and profile folders: the list gets the id made from
// the name, the folder is made, and the new profile's window is asked for.
TEST(ProfileActions, CreatingMyWorkWritesTheListAndItsFolder) {
    Harness h;
    // A fresh folder, so profiles.json does not exist yet and the load below has to succeed
    // without it.
    const std::filesystem::path root = h.folder / "data";
    std::filesystem::create_directories(root);
    auto repository = std::make_unique<storage::FileProfileRepository>(root / "profiles.json");
    auto loaded = repository->load();
    ASSERT_TRUE(loaded);
    // value() throws if open fails, which ends the test at this point.
    h.state().profiles.emplace(domain::ProfileService::open(*loaded, "default", std::move(repository),
                                                            std::make_unique<storage::ProfileDirs>(root))
                                   .value());

    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{"My Work!"}}});
    // The streamed text runs only when the check fails, that is, when a notice exists to read it
    // from.
    EXPECT_FALSE(h.state().notice) << h.state().notice->text;
    // The new entry takes the id "my-work", made from the name, and colour 1. The default profile
    // stays first and unchanged.
    EXPECT_EQ(read_file(root / "profiles.json"),
              "{\n  \"profiles\": [\n    {\n      \"id\": \"default\",\n      \"name\": \"Default\",\n"
              "      \"color\": 0\n    },\n    {\n      \"id\": \"my-work\",\n      \"name\": \"My Work!\",\n"
              "      \"color\": 1\n    }\n  ]\n}");
    EXPECT_TRUE(std::filesystem::is_directory(root / "profiles" / "my-work"));
    // Creating the profile also asks the launcher for a window of the new profile.
    EXPECT_EQ(h.launcher->started, (std::vector<std::string>{"profile my-work"}));

    // The same name again is refused; nothing more is started.
    h.apply(Action::Profile{ProfileAction{ProfileAction::Create{" my work! "}}});
    ASSERT_TRUE(h.state().notice);
    EXPECT_EQ(h.state().notice->text, "another profile has this name");
    // The refused create starts nothing new, so only the window from the first create remains.
    EXPECT_EQ(h.launcher->started.size(), 1u);
}

// The actions other than the header's section toggles.
std::vector<std::string> section_actions(const std::vector<std::string>& seen) {
    // Every scan also runs over the header tabs, so their TogglePanel actions are dropped. What
    // remains is the chosen section's own actions.
    std::vector<std::string> out;
    for (const auto& s : seen) {
        if (!s.starts_with("TogglePanel")) out.push_back(s);
    }
    return out;
}

TEST(SidePanel, APrivateWindowOffersNoSyncExtensionsOrProfilesButHistoryAndBookmarks) {
    for (auto kind : {application::WindowKind::Normal, application::WindowKind::Private}) {
        const bool is_private = kind == application::WindowKind::Private;
        Harness h(kind);
        auto& state = h.state();
        ASSERT_EQ(state.is_private(), is_private);
        // Nothing is locked, so both profiles are free, and any difference between the two window
        // kinds comes from the window kind alone.
        state.profiles.emplace(
            domain::ProfileService::open({{"default", "Default", 0}, {"work", "Work", 1}}, "default",
                                         std::make_unique<storage::MemoryStore<std::vector<domain::Profile>>>(),
                                         std::make_unique<LockedStorage>(std::set<std::string, std::less<>>{}))
                .value());
        h.history->value = {{url("https://a.test/"), "A", 1}};
        h.bookmarks->value.bookmarks = {{url("https://b.test/"), "B", 1}};
        // Copies the fakes' history and bookmarks into the browser state that side_panel draws
        // from.
        ASSERT_TRUE(h.browser().load_history());
        ASSERT_TRUE(h.browser().load_bookmarks());
        PanelHarness ui;
        const PanelHarness::Draw draw = [&](application::ActionQueue& q) { side_panel(state, state.chrome, q); };
        // Each scan draws a different section of the same state. Clearing the profile inputs after
        // every click keeps one click's confirmation or typing from reaching the next.
        auto scan = [&](application::PanelSection section) {
            state.panel_section = section;
            return section_actions(ui.scan(draw, {0, 0}, {320, 400}, 5, app::platform::PointerButton::Primary,
                                           [&] { state.chrome.panel_inputs.profiles = {}; }));
        };
        const auto history = scan(application::PanelSection::History);
        EXPECT_TRUE(std::find(history.begin(), history.end(), "Open https://a.test/") != history.end());
        const auto bookmarks = scan(application::PanelSection::Bookmarks);
        EXPECT_TRUE(std::find(bookmarks.begin(), bookmarks.end(), "RemoveBookmark https://b.test/") !=
                    bookmarks.end());
        const auto profiles = scan(application::PanelSection::Profiles);
        EXPECT_EQ(std::find(profiles.begin(), profiles.end(), "Profile OpenWindow work") != profiles.end(),
                  !is_private);
        if (is_private) {
            // In a private window the Profiles section offers nothing at all. front() is read only
            // when the list is non-empty.
            EXPECT_TRUE(profiles.empty()) << profiles.front();
        }
        // Sync offers to turn on only in a normal window; About offers its check in both.
        const auto sync = scan(application::PanelSection::Sync);
        EXPECT_EQ(std::find(sync.begin(), sync.end(), "CreateSyncGroup") != sync.end(), !is_private);
        if (is_private) {
            EXPECT_TRUE(sync.empty()) << sync.front();
        }
        // About offers exactly one action, and it is the same in both window kinds.
        EXPECT_EQ(scan(application::PanelSection::About), std::vector<std::string>{"CheckForUpdates"});
        // GTK does not run in this test: the pickers the scan opens refuse, and none shows.
        state.chrome.panel_inputs.picker = std::make_shared<app::platform::DesktopPicker>();
        const auto extensions = scan(application::PanelSection::Extensions);
        // The extension store link opens in a new tab, and it appears only in a normal window.
        EXPECT_EQ(std::find(extensions.begin(), extensions.end(), "Open https://chromewebstore.google.com/ new_tab") !=
                      extensions.end(),
                  !is_private);
        if (is_private) {
            EXPECT_TRUE(extensions.empty()) << extensions.front();
        }
    }
}

}  // namespace
}  // namespace sf::test
