#pragma once
// The engine's tables. They are kept exactly as they are serialised (offsets into one
// text blob, index ranges), plus lookup structures rebuilt by finish() after building
// or loading.

#include <sf/blocker/filters/hiding_engine.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sf::blocker::filters::detail {

struct Str {
    std::uint32_t off = 0;
    std::uint32_t len = 0;
};

struct Range {
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
};

// What a host-index entry says about a page on that host.
enum class EntryKind : std::uint8_t {
    Include = 0,         // a site-specific filter applies (value: specific filter)
    Exclude = 1,         // a site-specific filter does not apply (value: specific filter)
    ExcludeGeneric = 2,  // a generic filter with excluded sites does not apply (value: its filter)
    Unhide = 3,          // "site#@#selector" (value: selector)
};

// Marks an Unhide value filed under a site its exception excludes ("a.com,~b.a.com#@#sel"
// under b.a.com): on pages there the selector stays hidden unless an Unhide entry of a
// more specific key shows it. Exceptions for every site but some are filed under the
// empty key, which every page consults last.
inline constexpr std::uint32_t kRehide = 1u << 29;

inline constexpr std::uint8_t kHostAnchor = 1;
inline constexpr std::uint8_t kLeftAnchor = 2;
inline constexpr std::uint8_t kRightAnchor = 4;
inline constexpr std::uint8_t kMatchCase = 8;

// An exception request filter with element-hiding switches.
struct PageException {
    std::uint8_t switches = 0;  // CosmeticSwitches
    std::uint8_t flags = 0;     // kHostAnchor | ...
    std::uint8_t party = 0;     // Party
    Str pattern;                // lower-cased unless kMatchCase
    Range domains;              // into exception_domains
    Range excluded;
};

}  // namespace sf::blocker::filters::detail

namespace sf::blocker::filters {

struct Engine::Data {
    static constexpr std::uint8_t kUnconditional = 1;
    static constexpr std::uint8_t kConditional = 2;

    std::string blob;
    std::vector<detail::Str> selectors;              // ascending byte order, unique
    std::vector<std::uint32_t> generic;              // selectors of generic filters, ascending
    std::vector<std::uint32_t> conditional_generic;  // per generic filter with excluded sites: its selector
    std::vector<std::uint32_t> specific;             // per site-specific filter: its selector
    std::vector<detail::Str> keys;                   // host keys, ascending
    std::vector<detail::Range> key_entries;          // per key, into entries
    std::vector<std::uint32_t> entries;              // EntryKind << 30 | value
    std::vector<detail::PageException> exceptions;
    std::vector<detail::Str> exception_domains;
    std::vector<detail::Str> exception_keys;
    std::vector<detail::Range> exception_key_entries;
    std::vector<std::uint32_t> exception_entries;     // exception ids
    std::vector<std::uint32_t> unindexed_exceptions;  // exception ids tried on every page

    // Rebuilt by finish().
    std::vector<std::string_view> selector_views;
    std::vector<std::string_view> generic_views;
    std::vector<std::uint8_t> selector_flags;
    std::vector<std::uint32_t> conditional_count;
    std::unordered_map<std::string_view, std::uint32_t> key_index;
    std::unordered_map<std::string_view, std::uint32_t> exception_key_index;

    void finish();
    std::string_view text(detail::Str s) const noexcept;
};

}  // namespace sf::blocker::filters
