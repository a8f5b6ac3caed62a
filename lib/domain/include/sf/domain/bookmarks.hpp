#pragma once
// Bookmarks with a record of recent removals, so that a removal survives a merge with
// another copy: per address the later of bookmark and removal wins, and on equal times
// the bookmark.

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/visits.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sf::domain {

struct Bookmark {
    NavigableUrl url;
    std::string title;
    std::uint64_t added_at = 0;  // Unix seconds

    bool operator==(const Bookmark&) const = default;
};

struct Removal {
    NavigableUrl url;
    std::uint64_t at = 0;  // Unix seconds when the bookmark was removed

    bool operator==(const Removal&) const = default;
};

inline constexpr std::size_t kMaxRemovals = 1'000;

// At most one bookmark and one removal per address text, never both for one address,
// and at most 1,000 removals (the newest are kept).
struct Bookmarks {
    std::vector<Bookmark> bookmarks;  // display order
    std::vector<Removal> removals;

    // Dropped when a removal of the address is strictly newer; replaces an older bookmark
    // of the address in place; else appended.
    void apply_bookmark(Bookmark bookmark);
    // Dropped when a bookmark of the address is as new or newer; else removes the
    // bookmark and records the removal.
    void apply_removal(Removal removal);
    // Applies the other's bookmarks, then its removals; true when anything changed.
    // Linear in the sizes of both (addresses are looked up, not searched for).
    bool merge(const Bookmarks& other);
    // Stored or received entries as a collection: every bookmark, then every removal,
    // applied in turn to an empty one, so that duplicates and conflicts resolve by the
    // rules above. Linear in the number of entries.
    static Bookmarks rebuild(std::vector<Bookmark> bookmarks, std::vector<Removal> removals);
    // Removes the address's bookmark and records a removal at `at`; false (and no record)
    // when the address was not bookmarked.
    bool remove(const NavigableUrl& url, std::uint64_t at);
    bool contains(std::string_view url) const noexcept;

    bool operator==(const Bookmarks&) const = default;

private:
    void record_removal(Removal removal);
    // merge with the addresses indexed; `Other` is const Bookmarks& or Bookmarks&&.
    template <typename Other>
    bool merge_indexed(Other&& other);
    // merge, entry by entry through apply_bookmark and apply_removal, for a collection
    // that breaks the one-entry-per-address rule.
    bool merge_by_scanning(const Bookmarks& other);
};

inline std::string display_label(const Bookmark& b) { return display_label(b.url, b.title); }

}  // namespace sf::domain
