#pragma once
// A profile's `history.json` and `bookmarks.json`: their stored records (shared with the
// sync record, which stores bookmarks and visits the same way) and the file stores on them
// (`session.json` is in sf/storage/session_file.hpp).
//
// The files are compact JSON in declared key order:
//   history.json    {"visits":[{"url":..,"title":..,"at":..}...]}  plus "cleared_at" after
//                   "visits" once the history was cleared, then "removed":[{"url","at"}...]
//                   once single visits were removed (older readers ignore the member)
//   bookmarks.json  {"bookmarks":[{"url","title","added_at"}...],"removed":[{"url","at"}...]}
// Reading is strict (see sf/base/json.hpp): a repeated, missing or mistyped member fails
// the whole file; records may also be written as arrays of their values; an entry whose
// address is not navigable is dropped alone.
//
// Saves of history and bookmarks re-read the file and merge, so windows of one profile do
// not lose each other's entries. A file that cannot be parsed is copied to
// "<name>.corrupt-<unix time>" before a save replaces it (a warning and a notice name the
// copy), or already by the load when the context says so (StoreContext::set_aside_on_load);
// a file that cannot be read at all (other than missing) makes the save fail without
// writing anything.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/stores.hpp"
#include "sf/base/json.hpp"
#include "sf/domain/bookmarks.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/visits.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage {

struct VisitDto {
    std::string url;
    std::string title;
    std::uint64_t at = 0;
    bool operator==(const VisitDto&) const = default;
};

struct BookmarkDto {
    std::string url;
    std::string title;
    std::uint64_t added_at = 0;
    bool operator==(const BookmarkDto&) const = default;
};

struct RemovalDto {
    std::string url;
    std::uint64_t at = 0;
    bool operator==(const RemovalDto&) const = default;
};

struct BookmarksDto {
    std::vector<BookmarkDto> bookmarks;
    std::vector<RemovalDto> removed;

    static BookmarksDto from_bookmarks(const domain::Bookmarks& bookmarks);
    // Addresses that are not navigable are dropped; bookmarks are applied in order, then
    // removals, so per address the later wins and at most 1,000 removals stay.
    domain::Bookmarks into_bookmarks() &&;
    // The compact JSON object (the whole of bookmarks.json).
    std::string serialize() const;

    bool operator==(const BookmarksDto&) const = default;
};

struct HistoryFile {
    std::vector<VisitDto> visits;
    // When the history was last cleared (Unix seconds): visits at or before it are
    // dropped by every merge, so another window's save cannot bring them back. Written
    // only after a clear; not part of the positional form.
    std::optional<std::uint64_t> cleared_at;
    // Visits removed one by one (address and time), newest 10,000: every merge drops
    // them. Written only when not empty; not part of the positional form.
    std::vector<RemovalDto> removed;
    bool operator==(const HistoryFile&) const = default;
};

// The address, or none when it is not navigable.
std::optional<domain::NavigableUrl> try_parse_navigable_url(std::string_view text);
std::vector<VisitDto> visits_to_dtos(std::span<const domain::Visit> visits);
// Entries whose address is not navigable are dropped; order kept; no sorting or cutting.
std::vector<domain::Visit> visits_from_dtos(std::vector<VisitDto> dtos);
// Writes `"key":[visits]` as one member of an object being written, with a leading
// comma unless it is the object's first member.
void serialize_visit_list(std::string& out, std::string_view key, std::span<const VisitDto> visits, bool first);

// Calls may come from any thread (a background job of the window), one at a time.
class FileHistoryRepository : public application::HistoryRepository {
public:
    explicit FileHistoryRepository(std::filesystem::path path, StoreContext context = {})
        : path_(std::move(path)), context_(std::move(context)) {}
    // Sorted by time, the newest 10,000.
    std::expected<std::vector<domain::Visit>, base::RepositoryError> load() override;
    // The visits as `load` gives them, "cleared_at" and "removed", from one reading.
    std::expected<application::HistoryContents, base::RepositoryError> load_contents() override;
    // Merges the visits into the file's (an empty list leaves the file's visits as they are).
    std::expected<void, base::RepositoryError> save(std::span<const domain::Visit> visits) override;
    // Writes the empty list with "cleared_at" set to `at` (never moved back).
    std::expected<void, base::RepositoryError> clear(std::uint64_t at) override;
    // Rewrites the file without the visits and adds them to its "removed" list, which
    // keeps them out of every later merge.
    std::expected<void, base::RepositoryError> remove(std::span<const domain::Visit> visits) override;
    // The file's "cleared_at".
    std::optional<std::uint64_t> cleared_at() override;
    // The file's "removed", as the last load read it.
    std::vector<domain::Visit> removed_visits() override {
        std::lock_guard lock(mutex_);
        return loaded_removed_;
    }

private:
    std::filesystem::path path_;
    StoreContext context_;
    // One call at a time: the window's saves run as background jobs, while a clear or a
    // removal comes from the window's own thread; each reads, merges and replaces the file.
    std::mutex mutex_;
    std::vector<domain::Visit> loaded_removed_;
};

// Keeps the collection it last read from or wrote to the file, with the file's text: while
// the file still holds exactly that text, a save merges into the kept collection instead
// of parsing the whole file again, so that a save of a big collection stays cheap. Loads
// and saves may come from any thread (a background job of the window), one at a time.
class FileBookmarkRepository : public application::BookmarkRepository {
public:
    explicit FileBookmarkRepository(std::filesystem::path path, StoreContext context = {})
        : path_(std::move(path)), context_(std::move(context)) {}
    std::expected<domain::Bookmarks, base::RepositoryError> load() override;
    // Merges the collection into the file's.
    std::expected<void, base::RepositoryError> save(const domain::Bookmarks& bookmarks) override;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct Known {
        std::string text;
        domain::Bookmarks bookmarks;
    };
    std::filesystem::path path_;
    StoreContext context_;
    std::mutex mutex_;
    std::optional<Known> known_;  // what the file held when this store last read or wrote it
};

// The compact text of bookmarks.json, the same as BookmarksDto::from_bookmarks followed by
// BookmarksDto::serialize, written without the copies.
std::string bookmarks_text(const domain::Bookmarks& bookmarks);

}  // namespace sf::storage

template <>
struct sf::base::json::Record<sf::storage::VisitDto> {
    using T = sf::storage::VisitDto;
    static constexpr std::string_view name = "VisitDto";
    static constexpr auto fields =
        std::make_tuple(field("url", &T::url), field("title", &T::title, Default), field("at", &T::at));
};

template <>
struct sf::base::json::Record<sf::storage::BookmarkDto> {
    using T = sf::storage::BookmarkDto;
    static constexpr std::string_view name = "BookmarkDto";
    static constexpr auto fields = std::make_tuple(field("url", &T::url), field("title", &T::title, Default),
                                                   field("added_at", &T::added_at, Default));
};

template <>
struct sf::base::json::Record<sf::storage::RemovalDto> {
    using T = sf::storage::RemovalDto;
    static constexpr std::string_view name = "RemovalDto";
    static constexpr auto fields = std::make_tuple(field("url", &T::url), field("at", &T::at));
};

template <>
struct sf::base::json::Record<sf::storage::BookmarksDto> {
    using T = sf::storage::BookmarksDto;
    static constexpr std::string_view name = "BookmarksDto";
    static constexpr auto fields =
        std::make_tuple(field("bookmarks", &T::bookmarks), field("removed", &T::removed, Default));
};

template <>
struct sf::base::json::Record<sf::storage::HistoryFile> {
    using T = sf::storage::HistoryFile;
    static constexpr std::string_view name = "HistoryFile";
    static constexpr auto fields =
        std::make_tuple(field("visits", &T::visits), field("cleared_at", &T::cleared_at, ObjectOnly),
                        field("removed", &T::removed, ObjectOnly));
};
