#include "sf/domain/bookmarks.hpp"

#include "sf/base/stable_sort.hpp"

#include <algorithm>

namespace sf::domain {

void Bookmarks::apply_bookmark(Bookmark bookmark) {
    const std::string& url = bookmark.url.text();
    const bool removed_later = std::ranges::any_of(
        removals, [&](const Removal& r) { return r.url.text() == url && r.at > bookmark.added_at; });
    if (removed_later) return;
    std::erase_if(removals, [&](const Removal& r) { return r.url.text() == url; });
    const auto it = std::ranges::find_if(bookmarks, [&](const Bookmark& b) { return b.url.text() == url; });
    if (it == bookmarks.end()) {
        bookmarks.push_back(std::move(bookmark));
    } else if (it->added_at < bookmark.added_at) {
        *it = std::move(bookmark);
    }
}

void Bookmarks::apply_removal(Removal removal) {
    const std::string& url = removal.url.text();
    const bool kept = std::ranges::any_of(
        bookmarks, [&](const Bookmark& b) { return b.url.text() == url && b.added_at >= removal.at; });
    if (kept) return;
    std::erase_if(bookmarks, [&](const Bookmark& b) { return b.url.text() == url; });
    record_removal(std::move(removal));
}

void Bookmarks::record_removal(Removal removal) {
    const auto it = std::ranges::find_if(removals, [&](const Removal& r) { return r.url == removal.url; });
    if (it != removals.end()) {
        it->at = std::max(it->at, removal.at);
        return;
    }
    removals.push_back(std::move(removal));
    if (removals.size() > kMaxRemovals) {
        base::stable_sort(removals, std::greater<>{}, &Removal::at);
        removals.resize(kMaxRemovals);
    }
}

bool Bookmarks::merge(const Bookmarks& other) {
    if (&other == this) {
        const Bookmarks copy = other;
        return merge(copy);
    }
    const Bookmarks before = *this;
    for (const Bookmark& b : other.bookmarks) apply_bookmark(b);
    for (const Removal& r : other.removals) apply_removal(r);
    return *this != before;
}

bool Bookmarks::remove(const NavigableUrl& url, std::uint64_t at) {
    const auto erased = std::erase_if(bookmarks, [&](const Bookmark& b) { return b.url == url; });
    if (erased == 0) return false;
    record_removal(Removal{url, at});
    return true;
}

bool Bookmarks::contains(std::string_view url) const noexcept {
    return std::ranges::any_of(bookmarks, [&](const Bookmark& b) { return b.url.text() == url; });
}

}  // namespace sf::domain
