#pragma once
// The store sets of the three kinds of window:
// - a normal window: every store on its file in the profile folder (`open_file_stores`);
// - a torn-off tab window: the same, but its session only in memory
//   (`open_tab_window_stores`), so it never reads or writes session.json;
// - a normal window without the profile's lock: the same, but its session read from
//   session.json and then kept in memory (`open_unlocked_window_stores`);
// - a private window: settings, visits and session in memory, the profile's bookmarks
//   read but never written (`open_private_stores`); it writes no file of the profile.
// None of them touches a file when it is made.

#include <cstdint>
#include <filesystem>

#include "sf/application/stores.hpp"
#include "sf/domain/settings.hpp"
#include "sf/storage/history_files.hpp"

namespace sf::storage {

class SystemClock : public application::Clock {
public:
    // The real-time clock's whole seconds since 1970; 0 before it.
    std::uint64_t now() const override;
};

// bookmarks.json read like FileBookmarkRepository; every save fails with "Not available
// in a private window." and writes nothing.
class ReadOnlyBookmarkRepository : public application::BookmarkRepository {
public:
    explicit ReadOnlyBookmarkRepository(std::filesystem::path path) : file_(std::move(path)) {}
    std::expected<domain::Bookmarks, base::RepositoryError> load() override { return file_.load(); }
    std::expected<void, base::RepositoryError> save(const domain::Bookmarks&) override;

private:
    FileBookmarkRepository file_;
};

// history.json, bookmarks.json and session.json in the profile folder, the settings at
// `settings_path` (elsewhere for the default profile).
application::ProfileStores open_file_stores(const std::filesystem::path& profile_dir,
                                            std::filesystem::path settings_path);
application::ProfileStores open_tab_window_stores(const std::filesystem::path& profile_dir,
                                                  std::filesystem::path settings_path);
// A normal window that could not take the profile's lock: another window of the profile
// holds it and owns session.json. This window restores the saved tabs from the file but
// keeps its own session in memory, so that whichever of the two closes last, the file
// holds the session of the window that holds the lock.
application::ProfileStores open_unlocked_window_stores(const std::filesystem::path& profile_dir,
                                                       std::filesystem::path settings_path);
// Run at start by the window that holds the profile's lock: removes the temporary files
// that interrupted saves left in the folders where the profile's files are written (the
// profile folder, its extension-state and blocker folders, the settings file's folder); see
// remove_interrupted_writes. Returns how many were removed.
std::size_t remove_interrupted_saves(const std::filesystem::path& profile_dir,
                                     const std::filesystem::path& settings_path);

// `settings`: a copy of the settings the window loaded at start.
application::ProfileStores open_private_stores(domain::Settings settings, const std::filesystem::path& profile_dir);

}  // namespace sf::storage
