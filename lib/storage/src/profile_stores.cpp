/*
 * Builds the set of stores a window works with, chosen by kind of window. open_file_stores gives
 * file repositories for settings, history, bookmarks and session, all sharing one notice list,
 * clock and load context. open_tab_window_stores swaps the session for one kept in memory.
 * open_unlocked_window_stores reads the session file until the window's first save and keeps it in
 * memory after that. open_private_stores keeps settings, history and session in memory and only
 * reads bookmarks. remove_interrupted_saves clears leftovers of unfinished writes from the
 * profile's folders, and from the settings file's folder when it lies elsewhere.
 */
#include "sf/storage/profile_stores.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "sf/base/log.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/memory_store.hpp"
#include "sf/storage/private_data.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"

namespace sf::storage {

namespace fs = std::filesystem;

// Whole seconds since the system clock's epoch, truncated toward zero.
std::uint64_t SystemClock::now() const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives a negative count, which becomes 0 instead of wrapping to
    // a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Every save is refused with a Refused error, and nothing is written to the bookmarks file.
std::expected<void, base::RepositoryError> ReadOnlyBookmarkRepository::save(const domain::Bookmarks&) {
    return std::unexpected(base::RepositoryError(base::ErrorKind::Refused, std::string(kNotInPrivateWindow)));
}

application::ProfileStores open_file_stores(const fs::path& profile_dir, fs::path settings_path) {
    application::ProfileStores stores;
    stores.notices = std::make_shared<application::StoreNotices>();
    // These windows write the profile's files: a damaged one is set aside as soon as it is read.
    const StoreContext context{stores.notices, std::make_shared<SystemClock>(), /*set_aside_on_load=*/true};
    stores.settings = std::make_unique<FileSettingsRepository>(std::move(settings_path), context);
    stores.history = std::make_unique<FileHistoryRepository>(profile_dir / "history.json", context);
    stores.bookmarks = std::make_unique<FileBookmarkRepository>(profile_dir / "bookmarks.json", context);
    stores.session = std::make_unique<FileSessionRepository>(profile_dir / "session.json", context);
    // This clock is a separate instance from the one inside the context.
    stores.clock = std::make_unique<SystemClock>();
    return stores;
}

application::ProfileStores open_tab_window_stores(const fs::path& profile_dir, fs::path settings_path) {
    application::ProfileStores stores = open_file_stores(profile_dir, std::move(settings_path));
    // The file session repository built above is dropped, so session.json is never written through
    // these stores.
    stores.session = std::make_unique<MemoryStore<domain::SessionSnapshot>>();
    return stores;
}

namespace {

// Reads session.json until the window saves its own session, which then stays in memory.
class ReadOnceSessionRepository final : public application::SessionRepository {
public:
    explicit ReadOnceSessionRepository(std::unique_ptr<application::SessionRepository> file)
        : file_(std::move(file)) {}

    std::expected<domain::SessionSnapshot, base::RepositoryError> load() override {
        // Once any save has happened, load returns a copy of that snapshot and no longer reads the
        // file. Before that, a file error is passed on as is.
        if (saved_) return *saved_;
        return file_->load();
    }
    std::expected<void, base::RepositoryError> save(const domain::SessionSnapshot& snapshot) override {
        // Saving only replaces the kept snapshot: it cannot fail and never writes session.json.
        saved_ = snapshot;
        return {};
    }

private:
    std::unique_ptr<application::SessionRepository> file_;
    std::optional<domain::SessionSnapshot> saved_;
};

}  // namespace

application::ProfileStores open_unlocked_window_stores(const fs::path& profile_dir, fs::path settings_path) {
    application::ProfileStores stores = open_file_stores(profile_dir, std::move(settings_path));
    stores.session = std::make_unique<ReadOnceSessionRepository>(std::move(stores.session));
    return stores;
}

std::size_t remove_interrupted_saves(const fs::path& profile_dir, const fs::path& settings_path) {
    std::vector<fs::path> folders = {profile_dir, profile_dir / "extension-state", profile_dir / "blocker"};
    // The settings file's folder is swept only when it differs from the profile folder, as it does
    // for the default profile, whose settings live under the config directory.
    if (settings_path.has_parent_path() && settings_path.parent_path() != profile_dir) {
        folders.push_back(settings_path.parent_path());
    }
    std::size_t removed = 0;
    for (const fs::path& folder : folders) removed += base::remove_interrupted_writes(folder);
    // Counts are summed over all folders, and a line is logged only when at least one file went.
    if (removed > 0) {
        base::logger("storage::stores")
            ->info("removed {} temporary files of interrupted saves in {}", removed, base::path_text(profile_dir));
    }
    return removed;
}

application::ProfileStores open_private_stores(domain::Settings settings, const fs::path& profile_dir) {
    application::ProfileStores stores;
    stores.notices = std::make_shared<application::StoreNotices>();
    // The settings passed in are held in memory, so changes made in this window never reach a
    // file.
    stores.settings = std::make_unique<MemoryStore<domain::Settings>>(std::move(settings));
    stores.history = std::make_unique<MemoryStore<std::vector<domain::Visit>>>();
    // Bookmarks come from the profile's file, but this repository refuses every save.
    stores.bookmarks = std::make_unique<ReadOnlyBookmarkRepository>(profile_dir / "bookmarks.json");
    stores.session = std::make_unique<MemoryStore<domain::SessionSnapshot>>();
    stores.clock = std::make_unique<SystemClock>();
    return stores;
}

}  // namespace sf::storage
