#include "sf/storage/history_files.hpp"

#include <algorithm>

#include "sf/base/text.hpp"
#include "sf/storage/files.hpp"
#include "store_files.hpp"

namespace sf::storage {

namespace fs = std::filesystem;
using base::RepositoryError;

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

std::vector<domain::Visit> visits_from_dtos(std::vector<VisitDto> dtos) {
    std::vector<domain::Visit> out;
    out.reserve(dtos.size());
    for (VisitDto& dto : dtos) {
        if (auto url = try_parse_navigable_url(dto.url)) out.push_back(domain::Visit{std::move(*url), std::move(dto.title), dto.at});
    }
    return out;
}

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

domain::Bookmarks BookmarksDto::into_bookmarks() && {
    std::vector<domain::Bookmark> kept;
    for (BookmarkDto& b : bookmarks) {
        if (auto url = try_parse_navigable_url(b.url)) kept.push_back(domain::Bookmark{std::move(*url), std::move(b.title), b.added_at});
    }
    std::vector<domain::Removal> removals;
    for (RemovalDto& r : removed) {
        if (auto url = try_parse_navigable_url(r.url)) removals.push_back(domain::Removal{std::move(*url), r.at});
    }
    domain::Bookmarks out;
    for (domain::Bookmark& b : kept) out.apply_bookmark(std::move(b));
    for (domain::Removal& r : removals) out.apply_removal(std::move(r));
    return out;
}

std::string BookmarksDto::serialize() const { return base::json::to_text(*this); }

namespace {

void drop_cleared(std::vector<domain::Visit>& visits, std::optional<std::uint64_t> cleared_at) {
    if (!cleared_at) return;
    std::erase_if(visits, [&](const domain::Visit& v) { return v.at <= *cleared_at; });
}

std::vector<domain::Visit> stored_visits(HistoryFile file) {
    auto visits = visits_from_dtos(std::move(file.visits));
    drop_cleared(visits, file.cleared_at);
    return domain::normalize_visits(std::move(visits));
}

std::string history_text(std::span<const domain::Visit> visits, std::optional<std::uint64_t> cleared_at) {
    std::string out = "{";
    serialize_visit_list(out, "visits", visits_to_dtos(visits), true);
    if (cleared_at) {
        out += ",\"cleared_at\":";
        out += std::to_string(*cleared_at);
    }
    out += '}';
    return out;
}

}  // namespace

std::expected<std::vector<domain::Visit>, RepositoryError> FileHistoryRepository::load() {
    auto file = detail::load_file<HistoryFile>(path_);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!file->has_value()) return std::vector<domain::Visit>();
    return stored_visits(std::move(**file));
}

std::optional<std::uint64_t> FileHistoryRepository::cleared_at() {
    auto file = detail::load_file<HistoryFile>(path_);
    if (!file || !file->has_value()) return std::nullopt;
    return (**file).cleared_at;
}

std::expected<void, RepositoryError> FileHistoryRepository::save(std::span<const domain::Visit> visits) {
    auto stored = detail::load_for_save<HistoryFile>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!stored->has_value()) return detail::write_file(path_, history_text(visits, std::nullopt));
    const std::optional<std::uint64_t> cleared_at = (*stored)->cleared_at;
    std::vector<domain::Visit> merged = stored_visits(std::move(**stored));
    domain::merge_visits(merged, visits);
    drop_cleared(merged, cleared_at);
    return detail::write_file(path_, history_text(merged, cleared_at));
}

std::expected<void, RepositoryError> FileHistoryRepository::clear() {
    auto stored = detail::load_for_save<HistoryFile>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Remembered, so that windows still holding the old visits cannot put them back with
    // their next merging save. A mark from a clock that ran ahead is not moved back.
    std::uint64_t cleared_at = detail::context_now(context_);
    if (stored->has_value() && (*stored)->cleared_at) cleared_at = std::max(cleared_at, *(*stored)->cleared_at);
    return detail::write_file(path_, history_text({}, cleared_at));
}

std::expected<domain::Bookmarks, RepositoryError> FileBookmarkRepository::load() {
    auto file = detail::load_file<BookmarksDto>(path_);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!file->has_value()) return domain::Bookmarks();
    return std::move(**file).into_bookmarks();
}

std::expected<void, RepositoryError> FileBookmarkRepository::save(const domain::Bookmarks& bookmarks) {
    auto stored = detail::load_for_save<BookmarksDto>(path_, context_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!stored->has_value()) return detail::write_file(path_, BookmarksDto::from_bookmarks(bookmarks).serialize());
    domain::Bookmarks merged = std::move(**stored).into_bookmarks();
    merged.merge(bookmarks);
    return detail::write_file(path_, BookmarksDto::from_bookmarks(merged).serialize());
}

}  // namespace sf::storage
