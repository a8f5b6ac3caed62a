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
// Address text to a time or a position.
using TextIndex = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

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
        return merge_indexed(copy);
    }
    return merge_indexed(other);
}

Bookmarks Bookmarks::rebuild(std::vector<Bookmark> stored_bookmarks, std::vector<Removal> stored_removals) {
    Bookmarks out;
    out.merge_indexed(Bookmarks{std::move(stored_bookmarks), std::move(stored_removals)});
    return out;
}

// `Other` is `const Bookmarks&` (entries copied) or `Bookmarks&&` (entries moved).
template <typename Other>
bool Bookmarks::merge_indexed(Other&& other) {
    // A save merges the window's whole collection into the file's, mostly the same
    // entries, and a sync each other device's: every address is looked up in an index
    // instead of searched for, and removed bookmarks are dropped in one pass at the end,
    // so that a merge stays linear in the sizes of the two collections.
    TextIndex bookmark_pos;  // address to the position of its bookmark
    TextIndex removal_at;    // address to the time of its removal
    bookmark_pos.reserve(bookmarks.size() + other.bookmarks.size());
    removal_at.reserve(removals.size() + other.removals.size());
    bool one_entry_per_address = true;
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        one_entry_per_address &= bookmark_pos.try_emplace(bookmarks[i].url.text(), i).second;
    }
    for (const Removal& r : removals) {
        one_entry_per_address &= !bookmark_pos.contains(r.url.text()) && removal_at.try_emplace(r.url.text(), r.at).second;
    }
    if (!one_entry_per_address) return merge_by_scanning(other);

    // What changed, kept without a copy of the bookmarks: the list differs exactly when a
    // bookmark it had was replaced or removed, or an added one is still there at the end
    // (an address removed here is not bookmarked again by the same merge).
    const std::size_t original = bookmarks.size();
    bool original_changed = false;
    std::size_t added_alive = 0;
    std::vector<bool> gone;
    // The removals are few: they are compared with a copy taken at their first change.
    std::optional<std::vector<Removal>> removals_before;
    const auto changing_removals = [&] {
        if (!removals_before) removals_before = removals;
    };
    const auto removal_of = [&](std::string_view url) {
        return std::ranges::find_if(removals, [&](const Removal& r) { return r.url.text() == url; });
    };
    // Newest first, as a cut leaves them, until a time changes in place.
    bool removals_newest_first = false;

    for (auto& b : other.bookmarks) {
        const std::string& url = b.url.text();
        const std::uint64_t added_at = b.added_at;
        if (const auto removal = removal_at.find(url); removal != removal_at.end()) {
            if (removal->second > added_at) continue;  // removed later
            changing_removals();
            removals.erase(removal_of(url));
            removal_at.erase(removal);
        } else if (const auto found = bookmark_pos.find(url); found != bookmark_pos.end()) {
            Bookmark& existing = bookmarks[found->second];
            if (existing.added_at >= added_at) continue;
            original_changed |= found->second < original;
            existing = std::move(b);
            continue;
        }
        bookmark_pos.emplace(url, bookmarks.size());
        bookmarks.push_back(std::move(b));
        ++added_alive;
    }

    for (auto& r : other.removals) {
        const std::string& url = r.url.text();
        const std::uint64_t at = r.at;
        if (const auto found = bookmark_pos.find(url); found != bookmark_pos.end()) {
            const std::size_t pos = found->second;
            if (bookmarks[pos].added_at >= at) continue;  // bookmarked as late or later
            if (gone.empty()) gone.resize(bookmarks.size());
            gone[pos] = true;
            if (pos < original) {
                original_changed = true;
            } else {
                --added_alive;
            }
            bookmark_pos.erase(found);
        } else if (const auto removal = removal_at.find(url); removal != removal_at.end()) {
            if (removal->second >= at) continue;
            changing_removals();
            removal_of(url)->at = at;
            removal->second = at;
            removals_newest_first = false;
            continue;
        }
        changing_removals();
        if (removals.size() < kMaxRemovals) {
            removal_at.emplace(url, at);
            removals.push_back(std::move(r));
            continue;
        }
        // Over the limit: the oldest goes, as record_removal's stable sort newest first and
        // cut would decide, whether it is this one or another.
        if (!removals_newest_first) {
            base::stable_sort(removals, std::greater<>{}, &Removal::at);
            if (removals.size() > kMaxRemovals) removals.resize(kMaxRemovals);
            removal_at.clear();
            for (const Removal& kept : removals) removal_at.emplace(kept.url.text(), kept.at);
            removals_newest_first = true;
        }
        const auto place = std::ranges::partition_point(removals, [&](const Removal& kept) { return kept.at >= at; });
        if (place == removals.end()) continue;  // the oldest of all: cut at once
        const auto index = place - removals.begin();
        removal_at.erase(removals.back().url.text());
        removals.pop_back();
        removal_at.emplace(url, at);
        removals.insert(removals.begin() + index, std::move(r));
    }

    if (!gone.empty()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < bookmarks.size(); ++i) {
            if (gone[i]) continue;
            if (kept != i) bookmarks[kept] = std::move(bookmarks[i]);
            ++kept;
        }
        bookmarks.resize(kept);
    }
    return original_changed || added_alive > 0 || (removals_before && *removals_before != removals);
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
