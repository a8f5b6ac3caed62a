/*
 * Tests the sets of stores a window opens, which depend on the kind of window. A normal window
 * reads and writes the profile's files. A torn-off tab window and a window without the profile
 * lock keep only their session in memory. A private window writes no file at all. Each set carries
 * a notice queue and a clock. The tests also check that damaged files are set aside with a notice
 * before a save replaces them, and which folders the cleanup of interrupted saves searches.
 */
#include "sf/storage/profile_stores.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <tuple>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::domain::Bookmark;
using sf::domain::Bookmarks;
using sf::domain::SessionSnapshot;
using sf::domain::Settings;
using sf::domain::Visit;

namespace {

// Parses a URL the test knows to be navigable and dereferences the result without checking it.
sf::domain::NavigableUrl url(std::string_view text) { return *sf::domain::parse_navigable_url(text); }

// Counts regular files at any depth under dir. The tests use it to show that opening stores, or
// using a private window, writes nothing.
std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace

TEST(ProfileStores, NormalWindowWorksOnTheProfilesFilesAndTouchesNothingAtFirst) {
    sf::test::TempDir dir;
    // Opening the stores creates no file. Each file appears at its store's first save.
    auto stores = open_file_stores(dir / "profile", dir / "config/settings.toml");
    EXPECT_EQ(count_files(dir.path()), 0u);
    ASSERT_TRUE(stores.history->save(std::vector<Visit>{{url("https://a.example/"), "A", 1}}));
    ASSERT_TRUE(stores.session->save(SessionSnapshot{{url("https://a.example/")}, 0}));
    ASSERT_TRUE(stores.settings->save(Settings::defaults()));
    Bookmarks b;
    b.apply_bookmark(Bookmark{url("https://a.example/"), "A", 1});
    ASSERT_TRUE(stores.bookmarks->save(b));
    // History, session and bookmarks go into the profile folder, while settings go to the separate
    // config path given to open_file_stores.
    for (const char* name : {"profile/history.json", "profile/session.json", "profile/bookmarks.json", "config/settings.toml"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    ASSERT_TRUE(stores.notices);
    // Saves over files that did not exist leave no notice.
    EXPECT_TRUE(stores.notices->take().empty());

    // Every file the window replaces is kept aside when it was damaged, with a notice.
    const std::tuple<const char*, const char*, std::function<bool()>> saves[] = {
        {"profile/history.json", "History", [&] { return stores.history->save(std::vector<Visit>{}).has_value(); }},
        {"profile/session.json", "Open tabs", [&] { return stores.session->save(SessionSnapshot{}).has_value(); }},
        {"profile/bookmarks.json", "Bookmarks", [&] { return stores.bookmarks->save(b).has_value(); }},
        {"config/settings.toml", "Settings", [&] { return stores.settings->save(Settings::defaults()).has_value(); }},
    };
    for (const auto& [name, label, save] : saves) {
        // This text parses as neither JSON nor TOML, so every store finds its file damaged just
        // before saving.
        sf::test::write_file(dir / name, "{= damaged");
        ASSERT_TRUE(save()) << name;
        const auto notices = stores.notices->take();
        ASSERT_EQ(notices.size(), 1u) << name;
        // A notice starts with "<label>: <path> is damaged (", and the parse error follows inside
        // the parentheses.
        EXPECT_TRUE(notices[0].starts_with(std::string(label) + ": " + (dir / name).string() + " is damaged ("))
            << notices[0];
    }

    // Wall-clock seconds since the epoch. The store clock must read no later than this, and at
    // most 5 seconds earlier.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_LE(stores.clock->now(), now);
    EXPECT_GE(stores.clock->now() + 5, now);
}

TEST(ProfileStores, TornOffTabWindowKeepsOnlyItsSessionInMemory) {
    sf::test::TempDir dir;
    sf::test::write_file(dir / "session.json", R"({"tabs":["https://saved.example/"],"active":0})");
    // The torn-off window ignores the existing session.json: its session loads empty, while
    // history is still written to the profile folder.
    auto stores = open_tab_window_stores(dir.path(), dir / "settings.toml");
    auto empty = stores.session->load();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SessionSnapshot{});
    const SessionSnapshot mine{{url("https://torn.example/")}, 0};
    ASSERT_TRUE(stores.session->save(mine));
    EXPECT_EQ(*stores.session->load(), mine);
    // The saved session stays in memory only, so the file on disk is byte-for-byte unchanged.
    EXPECT_EQ(sf::test::read_file(dir / "session.json"), R"({"tabs":["https://saved.example/"],"active":0})");
    ASSERT_TRUE(stores.history->save(std::vector<Visit>{{url("https://a.example/"), "", 1}}));
    EXPECT_TRUE(fs::exists(dir / "history.json"));
}

// A second normal window of the profile restores the saved tabs, but what it saves stays
// in memory: session.json is the lock holder's.
TEST(ProfileStores, AWindowWithoutTheLockReadsTheSessionButKeepsItsOwn) {
    sf::test::TempDir dir;
    const std::string saved = R"({"tabs":["https://saved.example/"],"active":0})";
    sf::test::write_file(dir / "session.json", saved);
    // Unlike the torn-off window, this one loads the saved tabs from session.json.
    auto stores = open_unlocked_window_stores(dir.path(), dir / "settings.toml");
    EXPECT_EQ(*stores.session->load(), (SessionSnapshot{{url("https://saved.example/")}, 0}));
    const SessionSnapshot mine{{url("https://saved.example/"), url("https://second.example/")}, 1};
    ASSERT_TRUE(stores.session->save(mine));
    EXPECT_EQ(*stores.session->load(), mine);
    // Its own save did not reach the file, which still holds what the lock holder saved.
    EXPECT_EQ(sf::test::read_file(dir / "session.json"), saved);
    ASSERT_TRUE(stores.bookmarks->save(Bookmarks{}));
    EXPECT_TRUE(fs::exists(dir / "bookmarks.json"));  // the other files are shared as before
}

TEST(ProfileStores, PrivateWindowWritesNothing) {
    sf::test::TempDir dir;
    const std::string bookmarks = R"({"bookmarks":[{"url":"https://kept.example/","title":"K","added_at":1}],"removed":[]})";
    sf::test::write_file(dir / "bookmarks.json", bookmarks);
    sf::test::write_file(dir / "settings.toml", "blocker = false\n");
    Settings loaded = Settings::defaults();
    loaded.blocker = false;
    // The private stores start from settings the caller already loaded, not from settings.toml.
    auto stores = open_private_stores(loaded, dir.path());

    Settings changed = loaded;
    changed.blocker = true;
    // Settings, history and session saves succeed and load back from memory.
    ASSERT_TRUE(stores.settings->save(changed));
    EXPECT_EQ(*stores.settings->load(), changed);
    ASSERT_TRUE(stores.history->save(std::vector<Visit>{{url("https://secret.example/"), "", 1}}));
    EXPECT_EQ(stores.history->load()->size(), 1u);
    ASSERT_TRUE(stores.session->save(SessionSnapshot{{url("https://secret.example/")}, 0}));

    auto shown = stores.bookmarks->load();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->bookmarks.size(), 1u);
    // Bookmarks can be shown but not saved, with the same refusal message as the private
    // installer.
    auto refused = stores.bookmarks->save(*shown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Not available in a private window.");

    EXPECT_EQ(sf::test::read_file(dir / "bookmarks.json"), bookmarks);
    EXPECT_EQ(sf::test::read_file(dir / "settings.toml"), "blocker = false\n");
    // Only the two files the test itself wrote exist, so none of the saves above created a file.
    EXPECT_EQ(count_files(dir.path()), 2u);
}

TEST(ProfileStores, InterruptedSavesAreRemovedFromEveryFolderTheProfileWritesIn) {
    sf::test::TempDir dir;
    const fs::path profile = dir / "profile";
    const fs::path settings = dir / "config/settings.toml";
    // Writes a file named "." + name + ".<16 hex digits>.tmp" into folder, then sets its
    // modification time back by an hour.
    const auto left_behind = [](const fs::path& folder, const std::string& name) {
        const fs::path p = folder / ("." + name + ".0123456789abcdef.tmp");
        sf::test::write_file(p, "half");
        // UTIME_OMIT leaves the access time untouched. The second entry sets the modification time
        // to one hour before now.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        return p;
    };
    // The searched folders are the profile folder, its extension-state and blocker subfolders, and
    // the folder holding the settings file.
    const fs::path removed[] = {
        left_behind(profile, "history.json"),
        left_behind(profile / "extension-state", "abcdefghijklmnopabcdefghijklmnop.json"),
        left_behind(profile / "blocker", "engine.dat"),
        left_behind(dir / "config", "settings.toml"),
    };
    // Folders the profile does not write its files into are left alone.
    const fs::path kept = left_behind(profile / "extensions/abcdefghijklmnopabcdefghijklmnop", "manifest.json");

    // The return value is the number of files removed, four here. The stale file under extensions
    // is not among them.
    EXPECT_EQ(remove_interrupted_saves(profile, settings), std::size(removed));
    for (const fs::path& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(kept));
    // The default profile keeps its settings elsewhere; another profile in its own folder.
    EXPECT_EQ(remove_interrupted_saves(profile, profile / "settings.toml"), 0u);
}
