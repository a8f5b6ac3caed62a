#pragma once
// The stores through which a window reads and writes its profile's data, so that the
// shell never knows whether it talks to a file in the profile folder or to a value held in
// memory (private and torn-off tab windows), and the record that hands one window's set
// over at start-up.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sf/base/errors.hpp"
#include "sf/domain/bookmarks.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

using base::RepositoryError;

class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;
    virtual std::expected<domain::Settings, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(const domain::Settings& settings) = 0;
};

// Everything a history store holds, as one load reads it.
struct HistoryContents {
    std::vector<domain::Visit> visits;
    std::optional<std::uint64_t> cleared_at;
    std::vector<domain::Visit> removed;
};

// Saves merge with what the store holds, so windows of one profile keep each other's
// visits; saving an empty list is such a save too and removes nothing. Only `clear`
// empties the history.
class HistoryRepository {
public:
    virtual ~HistoryRepository() = default;
    virtual std::expected<std::vector<domain::Visit>, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(std::span<const domain::Visit> visits) = 0;
    // Empties the history and remembers `at` (Unix seconds) as the time of the clear, so
    // that no later merge (another window's save, another device's visits) brings back a
    // visit from then or before; a later time the store holds already stays.
    virtual std::expected<void, RepositoryError> clear(std::uint64_t at) = 0;
    // Removes the visits (matched by address and time, whatever their titles) and
    // remembers them, so that no later merge (another window's save of the visits it
    // still holds) brings them back. Visits the store does not hold are remembered too.
    virtual std::expected<void, RepositoryError> remove(std::span<const domain::Visit> visits) = 0;
    // When the history was last cleared (Unix seconds), if the store knows: visits at or
    // before it must not come back, not even from another device through sync. None when
    // it was never cleared or cannot be read.
    virtual std::optional<std::uint64_t> cleared_at() { return std::nullopt; }
    // The visits removed one by one that the store keeps out of its merges, as its last
    // load found them (untitled): they must not come back from another device either.
    virtual std::vector<domain::Visit> removed_visits() { return {}; }
    // `load`, `cleared_at` and `removed_visits` in one; a store on a file reads it once.
    virtual std::expected<HistoryContents, RepositoryError> load_contents() {
        auto visits = load();
        if (!visits) return std::unexpected(std::move(visits.error()));
        return HistoryContents{std::move(*visits), cleared_at(), removed_visits()};
    }
};

// Saves merge with what the store holds (per address the later of bookmark and removal).
class BookmarkRepository {
public:
    virtual ~BookmarkRepository() = default;
    virtual std::expected<domain::Bookmarks, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(const domain::Bookmarks& bookmarks) = 0;
};

class SessionRepository {
public:
    virtual ~SessionRepository() = default;
    virtual std::expected<domain::SessionSnapshot, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(const domain::SessionSnapshot& snapshot) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch; 0 before it.
    virtual std::uint64_t now() const = 0;
};

// Texts the stores want the user to see as a plain notice, such as a damaged file that a
// save set aside before replacing it. Filled by the stores (any thread), drained by the
// window.
class StoreNotices {
public:
    void push(std::string text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    // Pushes the text unless the same text was pushed before: a file that stays unreadable
    // is told once, however often the window tries it again.
    void push_once(std::string text) {
        std::lock_guard lock(mutex_);
        if (!told_.insert(text).second) return;
        texts_.push_back(std::move(text));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::set<std::string, std::less<>> told_;
};

// One window's stores, handed over at start-up; the shell moves them into its own state.
struct ProfileStores {
    std::unique_ptr<SettingsRepository> settings;
    // Shared: the start's load and the window's history saves run as jobs that hold the store.
    std::shared_ptr<HistoryRepository> history;
    // Shared: the window's bookmark saves run as jobs that hold the store while they write.
    std::shared_ptr<BookmarkRepository> bookmarks;
    std::unique_ptr<SessionRepository> session;
    std::unique_ptr<Clock> clock;
    // Shared with the file stores of the set.
    std::shared_ptr<StoreNotices> notices;
};

}  // namespace sf::application
