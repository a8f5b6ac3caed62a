/*
 * JSON stores for a profile's history and bookmarks, which several windows may write. Each history
 * write first reads the file through load_for_save and rebuilds a StoredHistory from it: the
 * visits without the cleared and removed ones, the clear mark, and the normalized removals. It
 * then writes the combined result back, so one window's save, clear or remove does not undo
 * another window's clear or removal. The repository's mutex serializes its calls within the
 * process. Bookmarks keep the text last read or written in known_, so a save over an unchanged
 * file merges into the cached collection without parsing. Entries whose address is not navigable
 * are dropped whenever DTOs become domain objects.
 */
#include "sf/storage/history_files.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "store_files.hpp"

namespace sf::storage {

namespace fs = std::filesystem;
using base::RepositoryError;

// The parse error is discarded; callers only need to know whether to skip the entry.
std::optional<domain::NavigableUrl> try_parse_navigable_url(std::string_view text) {
    auto url = domain::parse_navigable_url(text);
    if (!url) return std::nullopt;
    return std::move(*url);
}

std::vector<VisitDto> visits_to_dtos(std::span<const domain::Visit> visits) {
    std::vector<VisitDto> out;
    out.reserve(visits.size());
    for (const domain::Visit& v : visits) out.push_back(VisitDto{v.url.text(), v.title, v.at});
    return out;
}

// Each entry whose address fails to parse is dropped on its own; the rest keep their order.
std::vector<domain::Visit> visits_from_dtos(std::vector<VisitDto> dtos) {
    std::vector<domain::Visit> out;
    out.reserve(dtos.size());
    for (VisitDto& dto : dtos) {
        if (auto url = try_parse_navigable_url(dto.url)) out.push_back(domain::Visit{std::move(*url), std::move(dto.title), dto.at});
    }
    return out;
}

// Appends `"key":[...]` to an object being built. `first` leaves out the leading comma, so only
// the object's first member may pass true.
void serialize_visit_list(std::string& out, std::string_view key, std::span<const VisitDto> visits, bool first) {
    if (!first) out += ',';
    base::json::detail::write_string(out, key);
    out += ':';
    out += '[';
    for (std::size_t i = 0; i < visits.size(); ++i) {
        if (i) out += ',';
        base::json::write(out, visits[i]);
    }
    out += ']';
}

BookmarksDto BookmarksDto::from_bookmarks(const domain::Bookmarks& bookmarks) {
    BookmarksDto dto;
    dto.bookmarks.reserve(bookmarks.bookmarks.size());
    for (const domain::Bookmark& b : bookmarks.bookmarks) dto.bookmarks.push_back(BookmarkDto{b.url.text(), b.title, b.added_at});
    dto.removed.reserve(bookmarks.removals.size());
    for (const domain::Removal& r : bookmarks.removals) dto.removed.push_back(RemovalDto{r.url.text(), r.at});
    return dto;
}

// Bookmarks and removals with addresses that are not navigable are filtered separately. rebuild
// then receives both surviving lists.
domain::Bookmarks BookmarksDto::into_bookmarks() && {
    std::vector<domain::Bookmark> kept;
    for (BookmarkDto& b : bookmarks) {
        if (auto url = try_parse_navigable_url(b.url)) kept.push_back(domain::Bookmark{std::move(*url), std::move(b.title), b.added_at});
    }
    std::vector<domain::Removal> removals;
    for (RemovalDto& r : removed) {
        if (auto url = try_parse_navigable_url(r.url)) removals.push_back(domain::Removal{std::move(*url), r.at});
    }
    return domain::Bookmarks::rebuild(std::move(kept), std::move(removals));
}

std::string BookmarksDto::serialize() const { return base::json::to_text(*this); }

namespace {

// The comparison is <=, so a visit at exactly the mark counts as cleared. For example, a mark of
// 100 drops visits at 90 and 100 and keeps one at 101.
void drop_cleared(std::vector<domain::Visit>& visits, std::optional<std::uint64_t> cleared_at) {
    if (!cleared_at) return;
    std::erase_if(visits, [&](const domain::Visit& v) { return v.at <= *cleared_at; });
}

// As many removed visits are remembered as the history holds visits at most.
constexpr std::size_t kMaxRemovedVisits = domain::kMaxVisits;

// What the history file holds, as the merges use it: the visits without the cleared and
// the removed ones, and the removed visits (untitled) that still matter.
struct StoredHistory {
    // Already without cleared and removed visits, and normalized by domain::normalize_visits.
    std::vector<domain::Visit> visits;
    std::optional<std::uint64_t> cleared_at;
    // Kept as visits so domain::remove_visits can match against them; only address and time are
    // written back.
    std::vector<domain::Visit> removed;
};

// Once each, oldest first, the newest kMaxRemovedVisits; those a clear covers are dropped,
// as no merge brings them back anyway.
void normalize_removed(std::vector<domain::Visit>& removed, std::optional<std::uint64_t> cleared_at) {
    drop_cleared(removed, cleared_at);
    // history_text writes a removal's address and time only, so a title would never reach the
    // file.
    for (domain::Visit& v : removed) v.title.clear();
    // Sorting by time, then address, puts duplicates next to each other for unique and places the
    // oldest first for the trim below.
    std::ranges::sort(removed, [](const domain::Visit& a, const domain::Visit& b) {
        return std::tie(a.at, a.url.text()) < std::tie(b.at, b.url.text());
    });
    const auto repeated = std::ranges::unique(removed, [](const domain::Visit& a, const domain::Visit& b) {
        return a.at == b.at && a.url.text() == b.url.text();
    });
    removed.erase(repeated.begin(), repeated.end());
    // Trims from the front, so the newest survive. With the limit N and N+3 entries, the three
    // oldest are erased.
    if (removed.size() > kMaxRemovedVisits) {
        removed.erase(removed.begin(), removed.end() - static_cast<std::ptrdiff_t>(kMaxRemovedVisits));
    }
}

// Order matters. Removals are normalized first, so those covered by the clear are gone and the
// list is bounded. Visits are then cleared, have the removals subtracted, and are normalized last.
StoredHistory stored_history(HistoryFile file) {
    StoredHistory out;
    out.cleared_at = file.cleared_at;
    std::vector<VisitDto> removed;
    removed.reserve(file.removed.size());
    for (RemovalDto& r : file.removed) removed.push_back(VisitDto{std::move(r.url), std::string(), r.at});
    out.removed = visits_from_dtos(std::move(removed));
    normalize_removed(out.removed, out.cleared_at);
    out.visits = visits_from_dtos(std::move(file.visits));
    drop_cleared(out.visits, out.cleared_at);
    domain::remove_visits(out.visits, out.removed);
    out.visits = domain::normalize_visits(std::move(out.visits));
    return out;
}

// The visits array is always written, even when empty; the clear mark and the removals appear only
// when present. A clear with no removals writes {"visits":[],"cleared_at":T}.
std::string history_text(std::span<const domain::Visit> visits, std::optional<std::uint64_t> cleared_at,
                         std::span<const domain::Visit> removed) {
    std::string out = "{";
    serialize_visit_list(out, "visits", visits_to_dtos(visits), true);
    if (cleared_at) {
        out += ",\"cleared_at\":";
        out += std::to_string(*cleared_at);
    }
    if (!removed.empty()) {
        out += ",\"removed\":[";
        for (std::size_t i = 0; i < removed.size(); ++i) {
            if (i) out += ',';
            base::json::write(out, RemovalDto{removed[i].url.text(), removed[i].at});
        }
        out += ']';
    }
    out += '}';
    return out;
}

}  // namespace

// A missing file gives empty contents. The removals returned are also kept in loaded_removed_.
std::expected<application::HistoryContents, RepositoryError> FileHistoryRepository::load_contents() {
    std::lock_guard lock(mutex_);
    auto file = detail::load_file<HistoryFile>(path_, context_);
    if (!file) return std::unexpected(std::move(file.error()));
    application::HistoryContents contents;
    if (file->has_value()) {
        StoredHistory history = stored_history(std::move(**file));
        contents = {std::move(history.visits), history.cleared_at, std::move(history.removed)};
    }
    loaded_removed_ = contents.removed;
    return contents;
}

std::expected<std::vector<domain::Visit>, RepositoryError> FileHistoryRepository::load() {
    auto contents = load_contents();
    if (!contents) return std::unexpected(std::move(contents.error()));
    return std::move(contents->visits);
}

// Reads the file again with a default StoreContext, so nothing is set aside and no notice is sent.
// A failure or a missing file both give none.
std::optional<std::uint64_t> FileHistoryRepository::cleared_at() {
    std::lock_guard lock(mutex_);
    auto file = detail::load_file<HistoryFile>(path_, StoreContext{});
    if (!file || !file->has_value()) return std::nullopt;
    return (**file).cleared_at;
}

std::expected<void, RepositoryError> FileHistoryRepository::save(std::span<const domain::Visit> visits) {
    std::lock_guard lock(mutex_);
    auto stored = detail::load_for_save<HistoryFile>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // With no stored record, the window's visits are written as they stand, with no clear mark and
    // no removals.
    if (!stored->has_value()) return detail::write_file(path_, history_text(visits, std::nullopt, {}));
    StoredHistory history = stored_history(std::move(**stored));
    // The saving window may still hold visits that another window removed or cleared. They
    // are left out before the merge: merged in, they would take room in a full history and
    // push out the oldest visits the file keeps.
    std::span<const domain::Visit> incoming = visits;
    std::vector<domain::Visit> kept;
    // The visits are copied only when something must be filtered: a clear mark that covers at
    // least one incoming visit, or stored removals. Otherwise the caller's span is merged
    // directly.
    const bool clears = history.cleared_at && std::ranges::any_of(visits, [&](const domain::Visit& v) {
                            return v.at <= *history.cleared_at;
                        });
    if (clears || !history.removed.empty()) {
        kept.assign(visits.begin(), visits.end());
        drop_cleared(kept, history.cleared_at);
        domain::remove_visits(kept, history.removed);
        incoming = kept;
    }
    // history.visits is merged in place and then written along with the stored mark and removals.
    domain::merge_visits(history.visits, incoming);
    return detail::write_file(path_, history_text(history.visits, history.cleared_at, history.removed));
}

std::expected<void, RepositoryError> FileHistoryRepository::clear(std::uint64_t at) {
    std::lock_guard lock(mutex_);
    auto stored = detail::load_for_save<HistoryFile>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Remembered, so that windows still holding the old visits cannot put them back with
    // their next merging save. A mark from a clock that ran ahead is not moved back.
    std::uint64_t cleared_at = at;
    std::vector<domain::Visit> removed;
    if (stored->has_value()) {
        StoredHistory history = stored_history(std::move(**stored));
        if (history.cleared_at) cleared_at = std::max(cleared_at, *history.cleared_at);
        // Removals after the mark (a clock that went back) still matter.
        removed = std::move(history.removed);
        normalize_removed(removed, cleared_at);
    }
    // The visits list is written empty; only the mark and the surviving removals remain.
    return detail::write_file(path_, history_text({}, cleared_at, removed));
}

// A missing file starts from an empty history. The given visits join the removals, lose their
// titles in normalize_removed, and are subtracted from the stored visits.
std::expected<void, RepositoryError> FileHistoryRepository::remove(std::span<const domain::Visit> visits) {
    std::lock_guard lock(mutex_);
    auto stored = detail::load_for_save<HistoryFile>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    StoredHistory history;
    if (stored->has_value()) history = stored_history(std::move(**stored));
    history.removed.insert(history.removed.end(), visits.begin(), visits.end());
    normalize_removed(history.removed, history.cleared_at);
    domain::remove_visits(history.visits, history.removed);
    return detail::write_file(path_, history_text(history.visits, history.cleared_at, history.removed));
}

// The reserve figures are only a capacity estimate: 32 bytes, plus address, title and 48 bytes per
// bookmark, plus 64 bytes per removal. Both arrays are always written.
std::string bookmarks_text(const domain::Bookmarks& bookmarks) {
    std::string out;
    std::size_t size = 32;
    for (const domain::Bookmark& b : bookmarks.bookmarks) size += b.url.text().size() + b.title.size() + 48;
    out.reserve(size + bookmarks.removals.size() * 64);
    out += "{\"bookmarks\":[";
    for (std::size_t i = 0; i < bookmarks.bookmarks.size(); ++i) {
        const domain::Bookmark& b = bookmarks.bookmarks[i];
        out += i ? ",{\"url\":" : "{\"url\":";
        base::json::detail::write_string(out, b.url.text());
        out += ",\"title\":";
        base::json::detail::write_string(out, b.title);
        out += ",\"added_at\":";
        out += std::to_string(b.added_at);
        out += '}';
    }
    out += "],\"removed\":[";
    for (std::size_t i = 0; i < bookmarks.removals.size(); ++i) {
        const domain::Removal& r = bookmarks.removals[i];
        out += i ? ",{\"url\":" : "{\"url\":";
        base::json::detail::write_string(out, r.url.text());
        out += ",\"at\":";
        out += std::to_string(r.at);
        out += '}';
    }
    out += "]}";
    return out;
}

// Unparsable text goes to set_aside_on_load. When that succeeds, which happens only with
// set_aside_on_load set, the load returns empty bookmarks and known_ is left unset.
std::expected<domain::Bookmarks, RepositoryError> FileBookmarkRepository::load() {
    auto bytes = read_for_load(path_, context_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!bytes->has_value()) return domain::Bookmarks();
    auto file = detail::parse_file<BookmarksDto>(path_, **bytes);
    if (!file) {
        if (auto kept = set_aside_on_load(path_, **bytes, context_, file.error()); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
        return domain::Bookmarks();
    }
    domain::Bookmarks loaded = std::move(*file).into_bookmarks();
    // The lock guards only known_; reading and parsing happen outside it.
    std::lock_guard lock(mutex_);
    // Keeps the exact bytes read, so save can tell whether the file changed since.
    known_ = Known{std::move(**bytes), loaded};
    return loaded;
}

std::expected<void, RepositoryError> FileBookmarkRepository::save(const domain::Bookmarks& bookmarks) {
    std::lock_guard lock(mutex_);
    // Taken out: it describes the file again only once the write has succeeded.
    std::optional<Known> known = std::exchange(known_, std::nullopt);
    auto bytes = base::read_bytes_if_exists(path_);
    if (!bytes) return std::unexpected(RepositoryError(base::ErrorKind::Io, std::move(bytes.error())));
    domain::Bookmarks merged;
    if (known && bytes->has_value() && **bytes == known->text) {
        // Nobody replaced the file since: comparing its text is far cheaper than parsing it.
        merged = std::move(known->bookmarks);
        merged.merge(bookmarks);
    } else {
        // Gives none for a damaged file that has been kept aside, and an error when the file
        // cannot be kept aside.
        auto stored = detail::record_for_save<BookmarksDto>(path_, *bytes, context_);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (stored->has_value()) {
            merged = std::move(**stored).into_bookmarks();
            merged.merge(bookmarks);
        } else {
            merged = bookmarks;  // a damaged file, kept aside: the window's collection replaces it
        }
    }
    std::string text = bookmarks_text(merged);
    if (auto written = detail::write_file(path_, text); !written) return std::unexpected(std::move(written.error()));
    // Set only after a successful write, so the next save skips parsing if no one else has written
    // in the meantime.
    known_ = Known{std::move(text), std::move(merged)};
    return {};
}

}  // namespace sf::storage
