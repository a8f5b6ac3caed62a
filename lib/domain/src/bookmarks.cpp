#include "sf/domain/bookmarks.hpp"

#include "sf/base/stable_sort.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sf::domain {
namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
// Address text to a time.
using TimeIndex = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

}  // namespace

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
    // A sync merges each other device's whole collection, mostly what this one holds
    // already, on the main thread: the times of our addresses are indexed once, so that
    // an entry that changes nothing costs one lookup instead of scans of both lists.
    TimeIndex bookmark_at;
    TimeIndex removal_at;
    bookmark_at.reserve(bookmarks.size() + other.bookmarks.size());
    removal_at.reserve(removals.size() + other.removals.size());
    bool one_entry_per_address = true;
    for (const Bookmark& b : bookmarks) one_entry_per_address &= bookmark_at.try_emplace(b.url.text(), b.added_at).second;
    for (const Removal& r : removals) {
        one_entry_per_address &= !bookmark_at.contains(r.url.text()) && removal_at.try_emplace(r.url.text(), r.at).second;
    }
    if (!one_entry_per_address) return merge_by_scanning(other);

    std::optional<Bookmarks> before;  // taken at the first change
    const auto changing = [&] {
        if (!before) before = *this;
    };
    for (const Bookmark& b : other.bookmarks) {
        const std::string& url = b.url.text();
        const auto removal = removal_at.find(url);
        const auto bookmark = bookmark_at.find(url);
        if (removal != removal_at.end() && removal->second > b.added_at) continue;  // removed later
        if (removal == removal_at.end() && bookmark != bookmark_at.end() && bookmark->second >= b.added_at) continue;
        changing();
        if (removal == removal_at.end() && bookmark == bookmark_at.end()) {
            bookmarks.push_back(b);
        } else {
            apply_bookmark(b);
            if (removal != removal_at.end()) removal_at.erase(removal);
        }
        bookmark_at.insert_or_assign(url, b.added_at);
    }
    for (const Removal& r : other.removals) {
        const std::string& url = r.url.text();
        const auto bookmark = bookmark_at.find(url);
        const auto removal = removal_at.find(url);
        if (bookmark != bookmark_at.end() && bookmark->second >= r.at) continue;  // bookmarked as late or later
        if (bookmark == bookmark_at.end() && removal != removal_at.end() && removal->second >= r.at) continue;
        changing();
        if (bookmark == bookmark_at.end() && removal == removal_at.end() && removals.size() < kMaxRemovals) {
            removals.push_back(r);
            removal_at.emplace(url, r.at);
            continue;
        }
        const bool recorded_before = removal != removal_at.end();
        const std::size_t count = removals.size();
        apply_removal(r);
        if (bookmark != bookmark_at.end()) bookmark_at.erase(bookmark);
        if (recorded_before) {
            removal->second = std::max(removal->second, r.at);
        } else if (count < kMaxRemovals) {
            removal_at.emplace(url, r.at);
        } else {
            // The oldest removals were cut, maybe this one: index what is left.
            removal_at.clear();
            for (const Removal& kept : removals) removal_at.try_emplace(kept.url.text(), kept.at);
        }
    }
    return before && *this != *before;
}

bool Bookmarks::merge_by_scanning(const Bookmarks& other) {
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
